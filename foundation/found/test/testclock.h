// A clock for tests: while a TestClock lives, the platform door reads the
// wall clock and the tick count from it, and its local-time reading can be
// made to fail. The values are static because the door's hooks are plain
// functions.
#ifndef TESTCLOCK_H
#define TESTCLOCK_H

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "zrport.h"

class TestClock {
 public:
  explicit TestClock(std::time_t now = 0, uint32_t ticks = 0) {
    now_ = now;
    ticks_ = ticks;
    failLocalTime_ = false;
    previousClock_ = zrport::SetClockFunction(&Now);
    previousTick_ = zrport::SetTickFunction(&Ticks);
    previousLocalTime_ = zrport::SetLocalTimeFunction(&LocalTime);
  }
  ~TestClock() {
    zrport::SetClockFunction(previousClock_);
    zrport::SetTickFunction(previousTick_);
    zrport::SetLocalTimeFunction(previousLocalTime_);
  }

  static void SetNow(std::time_t now) { now_ = now; }
  static void SetTicks(uint32_t ticks) { ticks_ = ticks; }
  // Moves the tick count on, wrapping as the real one does.
  static void Advance(uint32_t milliseconds) { ticks_ += milliseconds; }
  static void FailLocalTime(bool fail) { failLocalTime_ = fail; }

 private:
  static std::time_t Now() { return now_; }
  static uint32_t Ticks() { return ticks_; }
  static bool LocalTime(std::time_t when, std::tm& local) {
    return !failLocalTime_ && localtime_r(&when, &local) != nullptr;
  }

  static inline std::time_t now_ = 0;
  static inline uint32_t ticks_ = 0;
  static inline bool failLocalTime_ = false;
  zrport::ClockFunction previousClock_;
  zrport::TickFunction previousTick_;
  zrport::LocalTimeFunction previousLocalTime_;
};

// The seconds since 1970-01-01 UTC of a universal calendar time.
inline std::time_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return timegm(&when);
}

// Makes the process read its local time in `zone`, a TZ value; for a child.
inline void UseTimeZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

#endif
