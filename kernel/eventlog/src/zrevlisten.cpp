// The kernel start's listener: the configurable console listener, kept
// registered only when the configuration names something for it to hear.
#include "zrevlisten.h"

#include "zrconfig.h"
#include "zrdbevents.h"

int ZrInitEventListeners(ZrConfig* configuration, const ZrParameterSet&) {
  ZrConfigurableConsoleListener* console = new ZrConfigurableConsoleListener;
  const int result = console->EvalConfigAndRegister(configuration, nullptr);
  if (result == ZR_NO_LISTENER_REGISTERED) {
    if (console->GetLinkCount() == 0) delete console;
    return 0;
  }
  return result;
}
