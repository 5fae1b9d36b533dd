// The plain lock: threads that contend for it, long enough to sleep on it,
// are inside one at a time and all get in; an uncontended one is taken and
// given back again and again by one thread; std::lock_guard holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platformfixture.h"
#include "zrplainlock.h"

namespace {

TEST(PlainLock, ContendingThreadsAreInsideOneAtATimeAndAllGetIn) {
  ZrPlainLock lock;
  const int kThreads = 8;
  const int kRounds = 20000;
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  RunTogether(kThreads, [&] {
    for (int round = 0; round < kRounds; ++round) {
      std::lock_guard<ZrPlainLock> hold(lock);
      if (inside.fetch_add(1) != 0) ++overlaps;
      counter = counter + 1;
      // Now and then a holder stays a while, so that others sleep.
      if (round % 512 == 0) std::this_thread::yield();
      inside.fetch_sub(1);
    }
  });
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kThreads * kRounds);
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

}  // namespace
