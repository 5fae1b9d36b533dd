// The transport's own condition for job completions and the pipes'
// "JobsCond": the counter, its logic and its lock as in every condition, but
// its waiters sleep on a futex word instead of a condition variable, and a
// Set wakes them only after it has given the lock up. A woken thread so
// finds the lock free instead of blocking on it again (a second sleep and
// wake-up per hand-off between the callers and the pipe's threads), and a
// Set with nobody asleep makes no system call. A condition made with a spin
// time lets its waiter watch the word that long before it sleeps.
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

// The processor's hint that this thread is spinning (it gives the core to
// a sibling hyperthread and saves power).
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Only the address is handed to the kernel: a condition that its waiter
// deleted as soon as the lock was free costs at most a stray wake-up of
// whatever waits at that address now, which every futex user tolerates.
void FutexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

class WakeCondition : public Condition {
 public:
  WakeCondition(const char* name, uint32_t spinMicroseconds)
      : Condition(name), spinNanoseconds_(static_cast<int64_t>(spinMicroseconds) * 1000) {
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
    const bool changed = Changed();
    Release();
    if (changed && sleepers_.load() != 0) FutexWakeAll(sequence_);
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
    const bool changed = wake != 0 && Changed();
    Release();
    if (changed && sleepers_.load() != 0) FutexWakeAll(sequence_);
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
      if (!SpinFor(seen, left)) {
        // A Set that counted no sleeper has changed the word already, so
        // the futex does not sleep.
        sleepers_.fetch_add(1);
        FutexWait(sequence_, seen, left);
        sleepers_.fetch_sub(1);
      }
      Acquire();
      --waiters_;
    }
    if (keepLocked == 0) Release();
    return 0;
  }

 private:
  // Under the lock: a new sequence number for the waiters, true when there
  // are any.
  bool Changed() {
    if (waiters_ == 0) return false;
    sequence_.fetch_add(1);
    return true;
  }

  // Watches the word for a change for the condition's spin time (within
  // `left` nanoseconds, -1: no limit) before the waiter goes to sleep: a
  // Set that comes soon then costs neither the sleep nor the wake-up, which
  // on a round trip of a few tens of microseconds is a large part of it.
  // True when the word changed.
  bool SpinFor(uint32_t seen, int64_t left) const {
    if (spinNanoseconds_ == 0) return false;
    const int64_t budget = left >= 0 && left < spinNanoseconds_ ? left : spinNanoseconds_;
    const int64_t end = MonotonicNanoseconds() + budget;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (sequence_.load(std::memory_order_acquire) != seen) return true;
        SpinPause();
      }
      if (MonotonicNanoseconds() >= end) return false;
    }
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
  std::atomic<int> sleepers_{0};  // waiters inside the futex (or about to be)
  const int64_t spinNanoseconds_;
};

}  // namespace

Condition* MakeJobCondition(const char* name, uint32_t spinMicroseconds) {
  auto* condition = new (std::nothrow) WakeCondition(name, spinMicroseconds);
  if (condition != nullptr && !condition->Made()) {
    delete condition;
    condition = nullptr;
  }
  return condition;
}
