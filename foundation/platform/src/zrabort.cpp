// The list of abortion handlers and the console control handler that walks
// it. The lock "AbortionHandler" is made once for the process and never
// destroyed: making, counting, destroying and walking the list all run
// under it, so a first registration in two threads makes one list and a
// Ctrl+C during the last removal finds a living lock.
#include "zrabort.h"

#include <mutex>
#include <new>

#include "port/platformport.h"
#include "zrcrits.h"
#include "zrlinkedlist.h"
#include "zrsectionguard.h"

namespace {

struct AbortItem : ZrLinkedListItem {
  AbortItem(ZrAbortionHandler handler, void* handlerData) : function(handler), data(handlerData) {}
  ZrAbortionHandler function;
  void* data;
};

std::once_flag lockMade;
ZrCritSect* lock = nullptr;
ZrLinkedList* handlers = nullptr;  // in order of registration
int references = 0;
int reentered = 0;

ZrCritSect* Lock() {
  std::call_once(lockMade, [] { lock = ZrCritSect::MakeImplementation("AbortionHandler"); });
  return lock;
}


// The first non-zero answer, 0 when every handler answered 0 or there are
// none. Handlers run with the lock held.
int CallHandlers() {
  ZrSectionGuard held(Lock());
  if (!held.Holds() || handlers == nullptr) return 0;
  int result = 0;
  for (ZrLinkedListItem* item = handlers->First(); item != nullptr && result == 0; item = item->Next()) {
    auto* handler = static_cast<AbortItem*>(item);
    if (handler->function != nullptr) result = handler->function(handler->data);
  }
  return result;
}

// Called by the platform layer for every console event.
int ConsoleControl(int event) {
  if (event != zrplatform::kCtrlC) return 0;
  if (reentered != 0) return 1;
  reentered = 1;
  int result = CallHandlers();
  reentered = 0;
  return result != 0 ? 1 : 0;
}

}  // namespace

void ZrAddAbortionHandler(ZrAbortionHandler handler, void* data) {
  ZrSectionGuard held(Lock());
  if (!held.Holds()) return;
  if (handlers == nullptr) {
    handlers = new (std::nothrow) ZrLinkedList;
    if (handlers == nullptr) return;
    zrplatform::InstallConsoleHandler(ConsoleControl);
  }
  ++references;
  if (handler == nullptr) return;
  if (auto* item = new (std::nothrow) AbortItem(handler, data)) handlers->Append(item);
}

void ZrRemoveAbortionHandler(ZrAbortionHandler handler, void* data) {
  ZrSectionGuard held(Lock());
  if (!held.Holds() || handlers == nullptr) return;
  for (ZrLinkedListItem* item = handlers->First(); item != nullptr; item = item->Next()) {
    auto* registered = static_cast<AbortItem*>(item);
    if (registered->function == handler && registered->data == data) {
      handlers->DeleteItem(item);
      break;
    }
  }
  if (--references == 0) {
    delete handlers;
    handlers = nullptr;
  }
}
