// ZrPlainLock, a lock of one futex word for the short sections that a read
// takes many times: not recursive, no name, no deadlock detection; and
// ZrOwnedLock, the recursive one on it.
#ifndef ZRPLAINLOCK_H
#define ZRPLAINLOCK_H

#include <atomic>
#include <cstdint>
#include <thread>

// The word is 0 free, 1 held, 2 held with sleepers; the sleepers park on
// it. Taken and given back without a waiter it costs one atomic operation
// each way, in line. It meets the standard lock's lock/unlock, so that
// std::lock_guard holds it.
class ZrPlainLock {
 public:
  ZrPlainLock() = default;
  ZrPlainLock(const ZrPlainLock&) = delete;
  ZrPlainLock& operator=(const ZrPlainLock&) = delete;

  void lock() {
    int32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) Wait();
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) Wake();
  }

 private:
  // Marks the word as having sleepers and sleeps until it was free when
  // marked; the lock is then held (2, so that its unlock wakes the next).
  void Wait();
  void Wake();

  std::atomic<int32_t> state_{0};
};

// A recursive lock on a plain lock: the owner enters again by its thread's
// id alone, without the plain lock. It meets the standard lock's
// lock/unlock as well.
class ZrOwnedLock {
 public:
  ZrOwnedLock() = default;
  ZrOwnedLock(const ZrOwnedLock&) = delete;
  ZrOwnedLock& operator=(const ZrOwnedLock&) = delete;

  void lock() {
    const std::thread::id me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    plain_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    plain_.unlock();
  }

 private:
  ZrPlainLock plain_;
  // Only the owner finds its own id here: another thread reads none or the
  // owner's.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // read and changed by the owner only
};

#endif
