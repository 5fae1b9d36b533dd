// The tick timer on the door's tick count (set by the test), the base
// timer's empty operations and the shared estimates.
#include <gtest/gtest.h>

#include <memory>

#include "testclock.h"
#include "zrtimer.h"

namespace {

TEST(Timer, BaseOperationsDoNothing) {
  ZrTimer base;
  base.Start();
  base.Stop();
  base.Reset();
  EXPECT_EQ(base.TicksPerSecond(), 0u);
  EXPECT_EQ(base.IsTimeOver(0, 1), 0);
  EXPECT_EQ(base.Seconds(), 0.0);
  EXPECT_EQ(base.MilliSeconds(), 0u);
  EXPECT_EQ(base.ElapsedTime(), 0u);
  EXPECT_EQ(base.EstimatedTimeLeft(50), 0u);
}

TEST(Timer, HourMinSecSplitsMilliseconds) {
  TestClock clock(0, 1000);
  std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
  ASSERT_NE(timer, nullptr);
  uint32_t h = 9, m = 9, s = 9;
  EXPECT_EQ(timer->HourMinSec(h, m, s, 3723456), 456u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(m, 2u);
  EXPECT_EQ(s, 3u);
  EXPECT_EQ(timer->HourMinSec(h, m, s, 0), 0u);
  EXPECT_EQ(h + m + s, 0u);
  // 0xffffffff takes the elapsed time
  timer->Start();
  TestClock::Advance(90061001);  // 25 h 1 min 1 s 1 ms
  EXPECT_EQ(timer->HourMinSec(h, m, s, 0xffffffff), 1u);
  EXPECT_EQ(h, 25u);
  EXPECT_EQ(m, 1u);
  EXPECT_EQ(s, 1u);
}

TEST(Timer, EstimateExtrapolatesTheWholeRun) {
  for (uint32_t startTicks : {1000u, 0xFFFFFC18u /* wraps past 0xFFFFFFFF */}) {
    TestClock clock(0, startTicks);
    std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
    timer->Start();
    TestClock::Advance(2000);
    EXPECT_EQ(timer->ElapsedTime(), 2000u) << startTicks;
    EXPECT_EQ(timer->EstimatedTimeLeft(25), 8000u) << startTicks;
    EXPECT_EQ(timer->EstimatedTimeLeft(1), 200000u) << startTicks;
    EXPECT_EQ(timer->EstimatedTimeLeft(99), 2020u) << startTicks;
    EXPECT_EQ(timer->EstimatedTimeLeft(0), 0u) << startTicks;
    EXPECT_EQ(timer->EstimatedTimeLeft(100), 0u) << startTicks;
    EXPECT_EQ(timer->EstimatedTimeLeft(250), 0u) << startTicks;
  }
}

TEST(Timer, EstimateOfALongRunDoesNotOverflow) {
  TestClock clock(0, 0);
  std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
  timer->Start();
  TestClock::Advance(50000000);  // nearly 14 hours: 100 times this exceeds 32 bits
  EXPECT_EQ(timer->EstimatedTimeLeft(50), 100000000u);
  EXPECT_EQ(timer->EstimatedTimeLeft(1), 0xffffffffu);  // 5e9 ms does not fit
}

TEST(Timer, StopAccumulatesIntervals) {
  TestClock clock(0, 5000);
  std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
  EXPECT_EQ(timer->TicksPerSecond(), 1000u);
  EXPECT_EQ(timer->MilliSeconds(), 0u);
  timer->Start();
  TestClock::Advance(1000);
  timer->Stop();
  TestClock::Advance(7000);  // not running: not counted
  timer->Start();
  TestClock::Advance(500);
  timer->Stop();
  EXPECT_EQ(timer->MilliSeconds(), 1500u);
  EXPECT_EQ(timer->Seconds(), 1.5);
  timer->Reset();
  EXPECT_EQ(timer->MilliSeconds(), 0u);
  EXPECT_EQ(timer->ElapsedTime(), 13500u);  // the start is 0 after Reset
}

TEST(Timer, IsTimeOverAndRestart) {
  TestClock clock(0, 0xFFFFFFFFu - 499);
  std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
  timer->Start();
  EXPECT_EQ(timer->IsTimeOver(0, 1), 1);  // always over, and restarts
  TestClock::Advance(2999);               // across the wrap of the count
  EXPECT_EQ(timer->IsTimeOver(3, 1), 0);
  TestClock::Advance(1);
  EXPECT_EQ(timer->IsTimeOver(3, 0), 1);
  EXPECT_EQ(timer->ElapsedTime(), 3000u);  // no restart without the flag
  EXPECT_EQ(timer->IsTimeOver(3, 1), 1);
  EXPECT_EQ(timer->ElapsedTime(), 0u);
  EXPECT_EQ(timer->IsTimeOver(3, 1), 0);
}

TEST(Timer, RealTickCountMovesForward) {
  uint32_t first = zrport::TickCount();
  std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
  timer->Start();
  EXPECT_LT(timer->ElapsedTime(), 0x80000000u);  // never behind the start
  EXPECT_LT(zrport::TickCount() - first, 0x80000000u);
}

}  // namespace
