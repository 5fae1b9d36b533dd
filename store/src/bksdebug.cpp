// The run-time debug printer of the storage library, switched by the key
// "access" of section "debug", and the optional outside debug module
// "zrideb", loaded at library start when the environment names ZRIDEB.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bks.h"
#include "zrconsole.h"
#include "zrconfiglookup.h"
#include "zrmodule.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace {

const int kDebugTextSize = 1024;  // 1,023 characters and the terminator
const int kDebugModuleMissing = -2032;

std::mutex debugModuleLock;
int debugModuleCount = 0;
ZrModuleHandle* debugModule = nullptr;

bool AccessDebugOn() {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return false;
  const char* section[] = {"debug", nullptr};
  unsigned short on = 0;
  config->Get("access", on, section);
  return on != 0;
}

struct LoadAtStart {
  LoadAtStart() {
    if (std::getenv("ZRIDEB") != nullptr) bksLoadDebugModule();
  }
} loadAtStart;

}  // namespace

void RunTimeDebug(const char* format, ...) {
  if (!AccessDebugOn()) return;
  char text[kDebugTextSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  ZrMessage()->Message(nullptr, ZR_MSG_ALWAYS, "%s", text);
  if (smp_io* console = GetConsole()) console->Print(text, -1);
}

int bksLoadDebugModule() {
  std::lock_guard<std::mutex> guard(debugModuleLock);
  if (debugModuleCount++ > 0) return 0;
  zrport::DebugOutput("Loading Korvex Debug dll\n");
  if (ZrDynamicLoader::LoadModule("zrideb", 0, debugModule) != 0) {
    zrport::DebugOutput("Loading Korvex Debug failed\n");
    return kDebugModuleMissing;
  }
  return 0;
}

int bksUnloadDebugModule() {
  std::lock_guard<std::mutex> guard(debugModuleLock);
  if (debugModuleCount == 0 || --debugModuleCount > 0) return 0;
  if (debugModule == nullptr) return 0;
  ZrDynamicLoader::UnloadModule(debugModule);
  return 1;
}
