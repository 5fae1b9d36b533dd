// The transport's trace gate and delivery through the event dispatcher.
#include "nettrace.h"

bool NetTracing(uint32_t bit) {
  smp_debug* debugger = GetDebugger();
  return debugger != nullptr && (static_cast<uint32_t>(debugger->flags) & bit) != 0;
}

void NetSend(ZrDebugEvent& event) {
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher())
    dispatcher->Dispatch(&event);
}
