// The process-wide guard setting and the calling thread's current process.
#include "zrchecker.h"

#include <atomic>

#include "zrtls.h"

namespace {
std::atomic<unsigned long> useCS{0};
}  // namespace

unsigned long UseCS(unsigned long value) { return useCS.exchange(value); }

ZrProcess*& GetThreadLocalCurrentProcess() {
  // A thread whose record cannot be made gets a slot of its own, so that the
  // caller always has a place to read and write.
  thread_local ZrProcess* withoutRecord = nullptr;
  ZrTLS* record = ZrTLS::GetThreadLocalStorage();
  return record != nullptr ? record->currentProcess : withoutRecord;
}
