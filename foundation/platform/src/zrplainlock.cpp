// The sleeping side of the plain lock.
#include "zrplainlock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

void ZrPlainLock::Wait() {
  // Storing 2 marks possible sleepers; an old value of 0 means the lock is now ours. The futex
  // sleeps only while the word is still 2.
  while (state_.exchange(2, std::memory_order_acquire) != 0)
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void ZrPlainLock::Wake() {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
