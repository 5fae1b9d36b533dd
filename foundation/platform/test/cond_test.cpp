// Conditions and resource watchers: time-outs counted from the call, every
// waiter woken, the lock kept by Wait(1, ...), the logics of Clear and
// SetApp, the closing of a lockable watcher, and the debug texts of flag
// bit 0x10000.
#include <gtest/gtest.h>

#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrcond.h"
#include "zrcontext.h"
#include "zrevent.h"

namespace {

struct Made {
  Condition* condition = Condition::MakeCondition("test");
  ~Made() { delete condition; }
  Condition* operator->() const { return condition; }
};

TEST(Condition, DefaultWaitTimesOutAfterItsTime) {
  Made made;
  ASSERT_NE(made.condition, nullptr);
  EXPECT_STREQ(made->GetName(), "test");
  EXPECT_EQ(made->Wait(0, 100), -2057);
  std::thread([&] { EXPECT_EQ(made->Set(), 1); }).join();  // the mutex is free again
  EXPECT_EQ(made->Wait(0, 100), 0);
}

// A logic that never lets a waiter pass and counts how often it is asked.
class NeverPasses : public ConditionLogic {
 public:
  int SafeTest(int*) override {
    ++tests;
    return 1;
  }
  std::atomic<int> tests{0};
};

// The setter wakes the waiter again as soon as it has tested the last
// wake-up, until the waiter says it has returned. A wait that counted its
// time from each wake-up instead of from the call would never end; the
// setter gives up after far more wake-ups than fit into the 100 ms hold (a
// wake-up and its test take a microsecond or more, so ten million of them
// take seconds). On a loaded machine the setter may not run at all within
// one hold, so the wait is repeated until a wake-up has reached the waiter
// during it.
TEST(Condition, WakeUpsThatStillFailDoNotExtendTheTimeOut) {
  Made made;
  NeverPasses logic;
  made->logic = &logic;
  const int kMostWakeUps = 10000000;
  bool reached = false;
  for (int attempt = 0; attempt < 20 && !reached; ++attempt) {
    std::atomic<bool> returned{false};
    std::atomic<int> wakeUps{0};
    int before = logic.tests;
    std::thread setter([&] {
      while (!returned && wakeUps < kMostWakeUps) {
        int tested = logic.tests;
        made->Set();
        ++wakeUps;
        while (!returned && logic.tests == tested) std::this_thread::yield();
      }
    });
    EXPECT_EQ(made->Wait(0, 100), -2057);
    returned = true;
    setter.join();
    EXPECT_LT(wakeUps, kMostWakeUps) << "the wait outlasted every wake-up";
    reached = logic.tests - before >= 2;
  }
  EXPECT_TRUE(reached) << "no wake-up reached the waiter";
}

TEST(Condition, SetWakesEveryWaiter) {
  Made made;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (made->Wait(0, ZR_WAIT_FOREVER) == 0) ++woken;
    });
  usleep(50000);  // let them reach the wait
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(made->Set(), 1);
  bool all = WaitUntil([&] { return woken.load() == 3; });
  EXPECT_TRUE(all);
  if (!all) made->value = 1;  // nothing more to wake them with: give up on them
  for (std::thread& waiter : waiters) {
    if (all) waiter.join();
    else waiter.detach();
  }
  if (!all) made.condition = nullptr;
}

TEST(Condition, WaitCanKeepTheLockUntilUnlock) {
  Made made;
  made->value = 1;
  EXPECT_EQ(made->Wait(1, ZR_WAIT_FOREVER), 0);
  std::atomic<bool> set{false};
  std::thread setter([&] {
    made->Set();
    set = true;
  });
  usleep(50000);
  EXPECT_FALSE(set);
  EXPECT_EQ(made->Lock(), 1);  // recursive for the holder
  EXPECT_EQ(made->Unlock(), 1);
  EXPECT_EQ(made->Unlock(), 1);
  setter.join();
  EXPECT_TRUE(set);
  EXPECT_EQ(made->value, 2);
}

TEST(Condition, WaitWithTheLockAlreadyHeldIsRefused) {
  AssertCapture assertions;
  Made made;
  made->value = 1;  // the test passes at once: the refusal does not depend on it
  EXPECT_EQ(made->Lock(), 1);
  EXPECT_EQ(made->Wait(0, ZR_WAIT_FOREVER), -2997);
  EXPECT_EQ(made->Wait(1, 100), -2997);
  EXPECT_EQ(AssertCapture::Texts().size(), 2u);
  EXPECT_EQ(AssertCapture::Last().rfind("Condition::Wait with its lock held more than once@src\\zrcond:", 0), 0u);
  // The lock is still held once: another thread's Set waits for the Unlock.
  std::atomic<bool> set{false};
  std::thread setter([&] {
    made->Set();
    set = true;
  });
  usleep(50000);
  EXPECT_FALSE(set);
  EXPECT_EQ(made->Unlock(), 1);
  setter.join();
  EXPECT_TRUE(set);
}

TEST(Condition, ClearSetAppAndInfoFollowTheLogic) {
  Made made;
  struct Case {
    int before;
    std::function<int()> call;
    int result, after;
  } cases[] = {
      {2, [&] { return made->Clear(); }, 1, 1},
      {0, [&] { return made->Clear(); }, -1, -1},
      {-3, [&] { return made->Clear(); }, -1, -3},  // negative: unchanged
      {4, [&] { return made->Set(); }, 5, 5},
      {-1, [&] { return made->SetApp(nullptr, nullptr); }, 1, 0},  // reaches 0: wake
      {5, [&] { return made->SetApp(nullptr, nullptr); }, 0, 6},
  };
  for (const Case& c : cases) {
    made->value = c.before;
    EXPECT_EQ(c.call(), c.result) << c.before;
    EXPECT_EQ(made->value, c.after) << c.before;
  }
  made->value = 3;
  char text[32];
  made->GetInfo(text, sizeof text);
  EXPECT_STREQ(text, "cond-val: 3");
  made->GetInfo(text, 5);
  EXPECT_STREQ(text, "cond");
}

TEST(ResourceWatcher, WaitersForZeroAllWakeAfterTheLastDecrement) {
  auto* watcher = new ZrResourceWatcher;
  EXPECT_EQ(watcher->IncrementCounter(), 1);
  EXPECT_EQ(watcher->IncrementCounter(), 2);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (watcher->WaitForZero(10) == 0) ++woken;
    });
  usleep(50000);
  EXPECT_EQ(watcher->DecrementCounter(), 1);
  usleep(20000);
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(watcher->DecrementCounter(), 0);
  bool both = WaitUntil([&] { return woken.load() == 2; });
  EXPECT_TRUE(both);
  for (std::thread& waiter : waiters) {
    if (both) waiter.join();
    else waiter.detach();  // one hangs for ever: leave it the watcher
  }
  EXPECT_EQ(watcher->Counter(), 0);
  EXPECT_EQ(watcher->Reset(), 0);
  if (both) delete watcher;
}

TEST(LockableResourceWatcher, ClosedByWaitForZeroUntilReset) {
  ZrLockableResourceWatcher watcher;
  EXPECT_EQ(watcher.IncrementCounter(), 1);
  std::atomic<int> waited{1};
  std::thread closer([&] { waited = watcher.WaitForZero(0); });
  ASSERT_TRUE(WaitUntil([&] { return watcher.Counter() == static_cast<int>(0x80000001u); }));
  EXPECT_EQ(watcher.IncrementCounter(), -1);  // closed: counts nothing
  EXPECT_EQ(watcher.Counter(), static_cast<int>(0x80000001u));
  EXPECT_EQ(watcher.DecrementCounter(), static_cast<int>(0x80000000u));
  closer.join();
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(watcher.IncrementCounter(), -1);  // stays closed
  EXPECT_EQ(watcher.Reset(), 0);
  EXPECT_EQ(watcher.Counter(), 0);
  EXPECT_EQ(watcher.IncrementCounter(), 1);
}

TEST(Condition, FailuresAreDebugEventsWhenFlagBit0x10000IsSet) {
  std::vector<std::string> texts;
  ZrMakeDispatcher();
  ZrEventMessageDispatcher::GetDispatcher()->RegisterListener(1, 0x800, new HeardTexts(texts));
  ZrMakeDebugger();
  Made made;
  made->Wait(0, 1);  // no debugger configuration yet: silent
  EXPECT_TRUE(texts.empty());
  TestConfig config;
  config.Set("debug", "mode", "0x10000");
  PublishedConfig published(&config);
  made->Wait(0, 1);
  std::thread([&] { made->Unlock(); }).join();  // not the holder
  EXPECT_EQ(texts, (std::vector<std::string>{"2048:WaitForMultipleObjects timed out\n",
                                             "2048:ReleaseMutex failed with 1\n"}));
  ZrDestroyDebugger();
  ZrDestroyDispatcher();
}

}  // namespace
