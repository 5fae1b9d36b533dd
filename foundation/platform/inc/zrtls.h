// The per-thread record ZrTLS of every thread that touches the runtime:
// the thread's identity, the section it is about to wait for, its
// reader-writer counts, its wait condition and result slot, and the fields
// the kernel keeps per thread. Also the stack traces of the deadlock report.
#ifndef ZRTLS_H
#define ZRTLS_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "zrlinkedlist.h"

class Condition;
class ZrCollectList;
class ZrDLDCritSect;
class ZrExtendedBase;
class ZrProcess;
class ZrRef;
class ZrResult;
class ZrRW_Mutex;
class ZrTransaction;
class smp_io;

// What one thread holds of one reader-writer mutex.
class _ZrRW_Record : public ZrSimpleLinkedListItem {
 public:
  const ZrRW_Mutex* mutex = nullptr;
  uint32_t countWord = 0;  // low 16 bits: reads held; high 16 bits: write level
};

class ZrTLS {
 public:
  // The calling thread's record; a thread without one is attached first.
  static ZrTLS* GetThreadLocalStorage();

  // Records are not copied: the copy raises the assertion "0" and starts
  // empty, attached to nothing.
  ZrTLS(const ZrTLS&);
  // Destroys what the record owns: its condition, its spare and listed
  // reader-writer records, its references and its error details.
  ~ZrTLS();

  Condition* cond = nullptr;                // "TLS Cond", owned, made by TLSGetCondition
  ZrProcess* currentProcess = nullptr;      // the kernel's, not owned
  ZrExtendedBase* kernelThread = nullptr;   // the kernel's per-thread object, not owned
  ZrRef* references = nullptr;              // owned; released by the installed release
  int16_t referenceKind = 0;                // 0 none, 1 one value, more: an array
  uint16_t asyncWatcher = 0;                // 1: the thread delivers asynchronous events
  int32_t attachCount = 0;
  ZrSimpleLinkedList readerWriterRecords;   // of _ZrRW_Record, owned
  uint32_t threadId = 0;                    // the system's thread identifier (gettid)
  pthread_t threadHandle{};                 // the thread itself
  ZrDLDCritSect* waitingFor = nullptr;      // changed under the detection lock
  ZrTransaction* currentTransaction = nullptr;  // the kernel's, not owned
  _ZrRW_Record* spareRecord = nullptr;      // one free record kept for reuse, owned
  // A listed record whose count word fell to 0, left in the list for its
  // mutex's next access; a count word of 0 means the thread holds nothing.
  _ZrRW_Record* idleRecord = nullptr;
  ZrCollectList* collectList = nullptr;     // the kernel's, not owned
  ZrResult* concurrencyResult = nullptr;    // the open result of the concurrency helper
  ZrExtendedBase* errorDetails = nullptr;   // owned: destroyed with the record

 private:
  ZrTLS() = default;
  ZrTLS& operator=(const ZrTLS&) = delete;

  // Hand-over of the thread's frames to a thread that traces it: the
  // signal handler fills the frames when the request it answers is still
  // the one wanted.
  static const int kTraceFrames = 128;
  std::atomic<int> traceWanted_{0};
  std::atomic<int> traceAnswered_{0};
  int traceFrameCount_ = 0;
  void* traceFrames_[kTraceFrames] = {};

  friend struct ZrTLSAccess;
};

// The calling thread's record, null when it has none. Initial-exec, so that
// the locks and the kernel's per-thread questions read it with one load
// instead of a call.
extern __thread ZrTLS* zrCurrentRecord __attribute__((tls_model("initial-exec")));

// The calling thread's record, attaching it first when it has none: what
// GetThreadLocalStorage answers, without the call while the record exists.
inline ZrTLS* ZrTLSMine() {
  ZrTLS* me = zrCurrentRecord;
  return me != nullptr ? me : ZrTLS::GetThreadLocalStorage();
}

// Attaches the calling thread: counted; the first attach makes its record.
void ZrThreadAttach(void*);
// Detaches it once; the last detach destroys the record. A thread that ends
// loses its record whatever its count.
void ZrThreadDetach(void*);

// The calling thread's wait condition "TLS Cond", made at the first call.
Condition*& TLSGetCondition();

unsigned short ZrTLSisAsyncWatcherThread();
void ZrTLSSetAsyncWatcherThread();

// The calling thread's count word for `mutex`, made (0) when the thread has
// none; null only when no record can be had even after the memory handler.
uint32_t* ZrTLSReaderWriterRecord(const ZrRW_Mutex* mutex);
// 0 when the thread's record for `mutex` was removed, 1 when it had none (an
// idle record, left listed when its count word fell to 0, counts as none).
int ZrTLSRemoveReaderWriterRecord(const ZrRW_Mutex* mutex);

// Releases the references of a record (`kind` as in referenceKind). The
// library whose type the references are installs it; returns the previous.
using ZrTLSReferenceRelease = void (*)(ZrRef* references, int16_t kind);
ZrTLSReferenceRelease ZrTLSSetReferenceRelease(ZrTLSReferenceRelease release);

// The stack traces of the deadlock report: prepare the walker (and list the
// loaded modules), trace one thread, release the walker.
void ZrTLSPrepareStackTrace(smp_io* out);
void ZrTLSStackTrace(ZrTLS* thread, smp_io* out);
void ZrTLSTerminateStackTrace();

#endif
