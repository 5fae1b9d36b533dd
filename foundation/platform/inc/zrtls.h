// The per-thread record ZrTLS of every thread that touches the runtime, and
// the stack traces of the deadlock report. The record holds the thread's
// identity and the detecting section it is about to wait for.
#ifndef ZRTLS_H
#define ZRTLS_H

#include <cstdint>

class ZrDLDCritSect;
class smp_io;

class ZrTLS {
 public:
  // The calling thread's record, made at the thread's first use; the
  // record goes when the thread ends.
  static ZrTLS* GetThreadLocalStorage();

  uint32_t threadId = 0;               // the system's thread identifier
  ZrDLDCritSect* waitingFor = nullptr;  // changed under the detection lock

 private:
  ZrTLS() = default;
  ZrTLS(const ZrTLS&) = delete;
  ZrTLS& operator=(const ZrTLS&) = delete;
  friend struct ZrTLSFactory;
};

// The stack traces of the deadlock report: prepare the walker, trace one
// thread, release the walker.
void ZrTLSPrepareStackTrace(smp_io* out);
void ZrTLSStackTrace(ZrTLS* thread, smp_io* out);
void ZrTLSTerminateStackTrace();

#endif
