// The transport's own condition for job completions and the pipes'
// "JobsCond": the counter, its logic and its lock as in every condition, but
// its waiters sleep on a futex word instead of a condition variable, and a
// Set wakes them only after it has given the lock up. A woken thread so
// finds the lock free instead of blocking on it again (a second sleep and
// wake-up per hand-off between the callers and the pipe's threads), and a
// Set with nobody waiting makes no system call.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <new>

#include "job.h"
#include "zrassert.h"
#include "zrcond.h"
#include "zrerrcodes.h"

namespace {

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Sleeps while the word still holds `seen`, at most `nanoseconds` (-1: no
// limit). A wake-up, a changed word or a signal all return.
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, int64_t nanoseconds) {
  timespec limit{};
  if (nanoseconds >= 0) {
    limit.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    limit.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
          nanoseconds >= 0 ? &limit : nullptr, nullptr, 0);
}

// Only the address is handed to the kernel: a condition that its waiter
// deleted as soon as the lock was free costs at most a stray wake-up of
// whatever waits at that address now, which every futex user tolerates.
void FutexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

class WakeCondition : public Condition {
 public:
  explicit WakeCondition(const char* name) : Condition(name) {
    made_ = pthread_mutex_init(&mutex_, nullptr) == 0;
  }
  ~WakeCondition() override {
    if (made_) pthread_mutex_destroy(&mutex_);
  }
  bool Made() const { return made_; }

  int Set() override {
    Acquire();
    logic->SafeSet(&value);
    const int now = value;
    const bool wake = Changed();
    Release();
    if (wake) FutexWakeAll(sequence_);
    return now;
  }

  int Clear() override {
    Acquire();
    if (value < 0) {
      Release();
      return -1;
    }
    logic->SafeClear(&value);
    const int now = value;
    Release();
    return now;
  }

  int SetApp(void* a, void* b) override {
    Acquire();
    const int wake = logic->SafeSetApp(&value, a, b);
    const bool waking = wake != 0 && Changed();
    Release();
    if (waking) FutexWakeAll(sequence_);
    return wake;
  }

  int Lock() override {
    Acquire();
    return value;
  }

  int Unlock() override {
    const int now = value;
    Release();
    return now;
  }

  int Wait(unsigned short keepLocked, uint32_t timeout) override {
    const bool limited = timeout != ZR_WAIT_FOREVER;
    const int64_t deadline = limited ? MonotonicNanoseconds() + static_cast<int64_t>(timeout) * 1000000LL : 0;
    Acquire();
    if (depth_ > 1) {
      Release();
      ZARN_assert("Condition::Wait with its lock held more than once", "src\\port\\wakecond", __LINE__);
      return ERR_ZR_CALL_ORDER;
    }
    while (logic->SafeTest(&value)) {
      int64_t left = -1;
      if (limited) {
        left = deadline - MonotonicNanoseconds();
        if (left <= 0) {
          Release();
          return ERR_ZR_CS_TIMEOUT;
        }
      }
      const uint32_t seen = sequence_.load(std::memory_order_relaxed);
      ++waiters_;
      Release();
      FutexWait(sequence_, seen, left);
      Acquire();
      --waiters_;
    }
    if (keepLocked == 0) Release();
    return 0;
  }

 private:
  // Under the lock: a new sequence number for the sleepers, true when
  // there are any to wake.
  bool Changed() {
    if (waiters_ == 0) return false;
    sequence_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // Recursive for its owner, as the conditions of the platform are.
  void Acquire() {
    const pthread_t self = pthread_self();
    if (pthread_equal(owner_.load(), self)) {
      ++depth_;
      return;
    }
    pthread_mutex_lock(&mutex_);
    owner_.store(self);
    depth_ = 1;
  }

  void Release() {
    if (!pthread_equal(owner_.load(), pthread_self()) || depth_ <= 0) return;
    if (--depth_ > 0) return;
    owner_.store(pthread_t{});
    pthread_mutex_unlock(&mutex_);
  }

  pthread_mutex_t mutex_;
  bool made_ = false;
  std::atomic<pthread_t> owner_{};
  int depth_ = 0;    // touched by the owner only
  int waiters_ = 0;  // under the lock
  std::atomic<uint32_t> sequence_{0};
};

}  // namespace

Condition* MakeJobCondition(const char* name) {
  auto* condition = new (std::nothrow) WakeCondition(name);
  if (condition != nullptr && !condition->Made()) {
    delete condition;
    condition = nullptr;
  }
  return condition;
}
