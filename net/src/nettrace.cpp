// The transport's trace gate and delivery through the event dispatcher.
#include "nettrace.h"

void NetSend(ZrDebugEvent& event) {
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher())
    dispatcher->Dispatch(&event);
}
