// What zr95platform itself needs of the per-thread records beyond the public
// interface: the current record without attaching in a signal handler, a
// count word looked up without making one, and the stack trace's hand-over
// fields.
#ifndef ZRTLSINTERN_H
#define ZRTLSINTERN_H

#include <cstdint>

#include "zrtls.h"

// The calling thread's record, null when it has none; never attaches, so a
// signal handler may call it.
ZrTLS* ZrTLSCurrent();

// The record of `me` for `mutex`, null when it holds none.
inline _ZrRW_Record* ZrTLSFindRecord(ZrTLS* me, const ZrRW_Mutex* mutex) {
  for (ZrSimpleLinkedListItem* item = me->readerWriterRecords.First(); item != nullptr; item = item->Next()) {
    auto* record = static_cast<_ZrRW_Record*>(item);
    if (record->mutex == mutex) return record;
  }
  return nullptr;
}

// A new record of `me` for `mutex` with count word 0 (the spare one when
// there is one); null when no memory can be had.
_ZrRW_Record* ZrTLSAddRecord(ZrTLS* me, const ZrRW_Mutex* mutex);
// Unlinks a record of `me`; it becomes the spare one or is freed.
void ZrTLSDropRecord(ZrTLS* me, _ZrRW_Record* record);
// A record of `me` whose count word fell to 0 stays listed as the idle one,
// so that the next access of its mutex finds it instead of making one; the
// record idle before goes, unless an access took it again meanwhile.
inline void ZrTLSIdleRecord(ZrTLS* me, _ZrRW_Record* record) {
  _ZrRW_Record* before = me->idleRecord;
  me->idleRecord = record;
  if (before != nullptr && before != record && before->countWord == 0) ZrTLSDropRecord(me, before);
}

// The calling thread's count word for `mutex`, null when it holds none.
uint32_t* ZrTLSFindReaderWriterRecord(const ZrRW_Mutex* mutex);

struct ZrTLSAccess {
  static std::atomic<int>& TraceWanted(ZrTLS* record) { return record->traceWanted_; }
  static std::atomic<int>& TraceAnswered(ZrTLS* record) { return record->traceAnswered_; }
  static int& TraceFrameCount(ZrTLS* record) { return record->traceFrameCount_; }
  static void** TraceFrames(ZrTLS* record) { return record->traceFrames_; }
  static int TraceFrameCapacity() { return ZrTLS::kTraceFrames; }
  static ZrTLS* Make();
};

#endif
