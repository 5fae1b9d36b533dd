// The per-thread records. The calling thread's record is held in a
// thread-local pointer; one process-wide key, made once, holds it too, so
// that the key's destructor destroys the record when the thread ends,
// whatever its attach count.
#include "zrtls.h"

#include <new>
#include <pthread.h>
#include <unistd.h>

#include "zrassert.h"
#include "zrcond.h"
#include "zrcontext.h"
#include "zrextbase.h"
#include "zrmemory.h"
#include "zrtlsintern.h"

ZrExtendedBase::~ZrExtendedBase() = default;

namespace {

pthread_key_t recordKey;
pthread_once_t recordKeyOnce = PTHREAD_ONCE_INIT;
bool recordKeyMade = false;

std::atomic<ZrTLSReferenceRelease> referenceRelease{nullptr};

// The thread ends: its console buffer goes, then its record, however often
// it was attached.
void ThreadEnds(void* record) {
  ZrFreeThreadConsoleBuffer();
  delete static_cast<ZrTLS*>(record);
}

void MakeRecordKey() { recordKeyMade = pthread_key_create(&recordKey, ThreadEnds) == 0; }

// A new reader-writer record; when memory is short the memory handler is
// called once and the allocation tried again.
_ZrRW_Record* MakeRecord() {
  auto* record = new (std::nothrow) _ZrRW_Record;
  if (record == nullptr && ZrCallMemoryHandler(sizeof(_ZrRW_Record)) != 0)
    record = new (std::nothrow) _ZrRW_Record;
  return record;
}

}  // namespace

__thread ZrTLS* zrCurrentRecord __attribute__((tls_model("initial-exec"))) = nullptr;

ZrTLS* ZrTLSAccess::Make() { return new (std::nothrow) ZrTLS; }

ZrTLS::ZrTLS(const ZrTLS&) { ZARN_assert("0", "src\\zrtls", 67); }

// The parts go while the thread still finds its record (destroying one may
// take a lock that asks for it); the thread loses it only at the end, before
// the memory is freed, so a signal handler never sees a freed record.
ZrTLS::~ZrTLS() {
  delete cond;
  cond = nullptr;
  delete spareRecord;
  spareRecord = nullptr;
  if (references != nullptr) {
    if (ZrTLSReferenceRelease release = referenceRelease.load()) release(references, referenceKind);
    references = nullptr;
    referenceKind = 0;
  }
  delete errorDetails;
  errorDetails = nullptr;
  while (ZrSimpleLinkedListItem* item = readerWriterRecords.RemoveFirst()) delete static_cast<_ZrRW_Record*>(item);
  if (zrCurrentRecord == this) zrCurrentRecord = nullptr;
}

ZrTLS* ZrTLSCurrent() { return zrCurrentRecord; }

void ZrThreadAttach(void*) {
  pthread_once(&recordKeyOnce, MakeRecordKey);
  if (!recordKeyMade) {
    ZARN_assert("ZrTLSkey != 0xffffffff", "src\\zrtls", 409);
    return;
  }
  if (zrCurrentRecord != nullptr) {
    ++zrCurrentRecord->attachCount;
    return;
  }
  ZrTLS* record = ZrTLSAccess::Make();
  if (record != nullptr && pthread_setspecific(recordKey, record) != 0) {
    delete record;
    record = nullptr;
  }
  if (record == nullptr) {
    ZARN_assert("ret", "src\\zrtls", 416);
    return;
  }
  record->threadId = static_cast<uint32_t>(gettid());
  record->threadHandle = pthread_self();
  record->attachCount = 1;
  zrCurrentRecord = record;
}

void ZrThreadDetach(void*) {
  ZrTLS* record = zrCurrentRecord;
  if (record == nullptr || --record->attachCount > 0) return;
  pthread_setspecific(recordKey, nullptr);
  delete record;
}

ZrTLS* ZrTLS::GetThreadLocalStorage() {
  if (zrCurrentRecord == nullptr) {
    ZrThreadAttach(nullptr);
    if (zrCurrentRecord == nullptr) ZARN_assert("retval", "src\\zrtls", 397);
  }
  return zrCurrentRecord;
}

Condition*& TLSGetCondition() {
  ZrTLS* me = ZrTLS::GetThreadLocalStorage();
  if (me == nullptr) {
    thread_local Condition* none = nullptr;  // no record: nothing to wait on
    none = nullptr;
    return none;
  }
  if (me->cond == nullptr) {
    me->cond = Condition::MakeCondition("TLS Cond");
    if (me->cond == nullptr) ZARN_assert("(myTLS->cond != 0)", "src\\zrtls", 111);
  }
  return me->cond;
}

unsigned short ZrTLSisAsyncWatcherThread() {
  ZrTLS* me = ZrTLS::GetThreadLocalStorage();
  return me != nullptr ? me->asyncWatcher : 0;
}

void ZrTLSSetAsyncWatcherThread() {
  if (ZrTLS* me = ZrTLS::GetThreadLocalStorage()) me->asyncWatcher = 1;
}

_ZrRW_Record* ZrTLSAddRecord(ZrTLS* me, const ZrRW_Mutex* mutex) {
  _ZrRW_Record* record = me->spareRecord;
  if (record != nullptr) me->spareRecord = nullptr;
  else record = MakeRecord();
  if (record == nullptr) return nullptr;
  record->mutex = mutex;
  record->countWord = 0;
  me->readerWriterRecords.InsertFirst(record);
  return record;
}

void ZrTLSDropRecord(ZrTLS* me, _ZrRW_Record* record) {
  if (me->idleRecord == record) me->idleRecord = nullptr;
  me->readerWriterRecords.RemoveItem(record);
  if (me->spareRecord == nullptr) {
    record->mutex = nullptr;
    record->countWord = 0;
    me->spareRecord = record;
  } else {
    delete record;
  }
}

uint32_t* ZrTLSReaderWriterRecord(const ZrRW_Mutex* mutex) {
  ZrTLS* me = ZrTLSMine();
  if (me == nullptr) return nullptr;
  _ZrRW_Record* record = ZrTLSFindRecord(me, mutex);
  if (record == nullptr) record = ZrTLSAddRecord(me, mutex);
  return record != nullptr ? &record->countWord : nullptr;
}

uint32_t* ZrTLSFindReaderWriterRecord(const ZrRW_Mutex* mutex) {
  ZrTLS* me = ZrTLSMine();
  if (me == nullptr) return nullptr;
  _ZrRW_Record* found = ZrTLSFindRecord(me, mutex);
  return found != nullptr ? &found->countWord : nullptr;
}

int ZrTLSRemoveReaderWriterRecord(const ZrRW_Mutex* mutex) {
  ZrTLS* me = ZrTLSMine();
  if (me == nullptr) return 1;
  _ZrRW_Record* record = ZrTLSFindRecord(me, mutex);
  if (record == nullptr) return 1;
  // The idle record stands for none.
  const bool idle = record == me->idleRecord && record->countWord == 0;
  ZrTLSDropRecord(me, record);
  return idle ? 1 : 0;
}

ZrTLSReferenceRelease ZrTLSSetReferenceRelease(ZrTLSReferenceRelease release) {
  return referenceRelease.exchange(release);
}
