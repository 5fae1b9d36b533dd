// The plain lock: threads that contend for it, long enough to sleep on it,
// are inside one at a time and all get in; an uncontended one is taken and
// given back again and again by one thread; std::lock_guard holds it. The
// owned lock on it: its owner enters again while others stay out until the
// owner's last exit.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platformfixture.h"
#include "zrplainlock.h"

namespace {

// Eight threads take the lock `rounds` times each (and, when `Nested`, once
// more inside each time), now and then staying a while so that others
// sleep on it: none finds another inside, and every increment counts.
template <typename Lock, bool Nested>
void ExpectInsideOneAtATime(Lock& lock, int rounds) {
  const int kThreads = 8;
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  RunTogether(kThreads, [&] {
    for (int round = 0; round < rounds; ++round) {
      std::lock_guard<Lock> outer(lock);
      if (inside.fetch_add(1) != 0) ++overlaps;
      if constexpr (Nested) {
        std::lock_guard<Lock> inner(lock);
        counter = counter + 1;
      } else {
        counter = counter + 1;
      }
      // An inner exit leaves the lock held: still alone.
      if (inside.load() != 1) ++overlaps;
      if (round % 512 == 0) std::this_thread::yield();
      inside.fetch_sub(1);
    }
  });
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kThreads * rounds);
}

TEST(PlainLock, ContendingThreadsAreInsideOneAtATimeAndAllGetIn) {
  ZrPlainLock lock;
  ExpectInsideOneAtATime<ZrPlainLock, false>(lock, 20000);
  // Free again: this thread takes it at once, twice in turn.
  lock.lock();
  lock.unlock();
  std::lock_guard<ZrPlainLock> again(lock);
}

TEST(PlainLock, AHolderKeepsAnotherThreadOutUntilItGivesTheLockBack) {
  ZrPlainLock lock;
  std::atomic<int> stage{0};
  lock.lock();
  std::thread other([&] {
    stage = 1;
    lock.lock();
    stage = 3;
    lock.unlock();
  });
  while (stage.load() != 1) {
  }
  // The other thread is waiting or about to: it cannot have got in.
  EXPECT_EQ(stage.load(), 1);
  stage = 2;
  lock.unlock();
  other.join();
  EXPECT_EQ(stage.load(), 3);
}

TEST(OwnedLock, NestedEntriesOfContendingThreadsExcludeEachOtherAndAllGetIn) {
  ZrOwnedLock lock;
  ExpectInsideOneAtATime<ZrOwnedLock, true>(lock, 10000);
}

TEST(OwnedLock, AnotherThreadGetsInOnlyAfterTheOwnersLastExit) {
  ZrOwnedLock lock;
  std::atomic<int> stage{0};
  lock.lock();
  lock.lock();
  std::thread other([&] {
    stage = 1;
    lock.lock();
    stage = stage.load() == 3 ? 4 : -1;
    lock.unlock();
  });
  while (stage.load() != 1) {
  }
  lock.unlock();
  // Held once still, and entered again by its owner.
  lock.lock();
  stage = 2;
  lock.unlock();
  stage = 3;
  lock.unlock();
  other.join();
  EXPECT_EQ(stage.load(), 4);
}

}  // namespace
