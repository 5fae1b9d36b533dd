// The module entries of zr95platform and its context entry. Attach makes the
// process-wide objects in their order and switches registration in the
// chain of synchronisation objects on; detach takes them down in reverse.
// The thread-end hook of the per-thread records stands for the entry
// point's thread detach; nothing else needs the load notifications here.
#include "zrextcontext.h"

#include "zrcontext.h"
#include "zrcrits.h"
#include "zrmoduleentry.h"
#include "zrqasem.h"
#include "zrtls.h"
#include "zrtlsintern.h"

ZR_MODULE_ENTRIES("zr95platform", "Korvex Extended Algorithms", GETZRSMPINFO)

namespace {

// The attach marker: a record of no thread, there while attached.
ZrTLS* marker = nullptr;

void Attach() {
  ZrMakeSynchroChain();
  ZrGetCritSectCritSect() = ZrMakeCritSectCritSect();
  marker = ZrTLSAccess::Make();
  ZrMakeProcessConsole();
  ZrMakeDebugger();
  ZrSetSynchroRegistration(0);
  ZrMakeInterlocked();
  ZrMakeDispatcher();
  ZrQaSemaphore::SetSemaphore(nullptr);
}

void Detach() {
  ZrDestroyDispatcher();
  ZrDestroyInterlocked();
  ZrDestroyDebugger();
  ZrDestroyProcessConsole();
  delete marker;
  marker = nullptr;
  ZrSetSynchroRegistration(1);
  ZrCritSect* detectionLock = ZrGetCritSectCritSect();
  ZrGetCritSectCritSect() = nullptr;
  delete detectionLock;
  ZrDestroySynchroChain();
}

}  // namespace

extern "C" int ___ZrExtendedContext(int attach) {
  if (attach != 0 && marker == nullptr) Attach();
  else if (attach == 0 && marker != nullptr) Detach();
  return 0;
}
