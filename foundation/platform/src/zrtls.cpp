// The per-thread records: one per thread, kept in a thread-specific slot
// and destroyed by the slot's destructor when the thread ends.
#include "zrtls.h"

#include <new>
#include <pthread.h>
#include <unistd.h>

#include "zrassert.h"

struct ZrTLSFactory {
  static ZrTLS* Make() { return new (std::nothrow) ZrTLS; }
  static void Destroy(void* record) { delete static_cast<ZrTLS*>(record); }
};

namespace {

pthread_key_t recordSlot;
pthread_once_t recordSlotOnce = PTHREAD_ONCE_INIT;
bool recordSlotMade = false;

void MakeRecordSlot() { recordSlotMade = pthread_key_create(&recordSlot, ZrTLSFactory::Destroy) == 0; }

}  // namespace

ZrTLS* ZrTLS::GetThreadLocalStorage() {
  pthread_once(&recordSlotOnce, MakeRecordSlot);
  if (!recordSlotMade) {
    ZARN_assert("ZrTLSkey != 0xffffffff", "src\\zrtls", 409);
    return nullptr;
  }
  if (void* record = pthread_getspecific(recordSlot)) return static_cast<ZrTLS*>(record);
  ZrTLS* record = ZrTLSFactory::Make();
  if (record != nullptr) {
    record->threadId = static_cast<uint32_t>(gettid());
    if (pthread_setspecific(recordSlot, record) != 0) {
      delete record;
      record = nullptr;
    }
  }
  if (record == nullptr) ZARN_assert("retval", "src\\zrtls", 397);
  return record;
}

// Stack traces are not taken on this platform yet: the report goes on
// without them.
void ZrTLSPrepareStackTrace(smp_io*) {}
void ZrTLSStackTrace(ZrTLS*, smp_io*) {}
void ZrTLSTerminateStackTrace() {}
