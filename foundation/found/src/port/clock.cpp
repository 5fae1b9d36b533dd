// The clock of zr95found: wall-clock seconds (also with their
// milliseconds), their local and universal calendar readings, the
// millisecond tick count and sleeping. Each goes through a replaceable
// function so that tests can set the time, move the tick count on, make the
// local-time reading fail or see and hold a sleep.
#include "zrport.h"

#include <atomic>
#include <cerrno>
#include <time.h>

namespace zrport {
namespace {

std::time_t RealNow() { return std::time(nullptr); }

bool RealLocalTime(std::time_t when, std::tm& local) {
  return localtime_r(&when, &local) != nullptr;
}

uint32_t RealTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u +
                          static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(milliseconds);
}

void RealNowPrecise(std::time_t& seconds, uint16_t& milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  seconds = now.tv_sec;
  milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

void RealSleep(int64_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

ClockFunction clockFunction = RealNow;
PreciseClockFunction preciseClockFunction = RealNowPrecise;
LocalTimeFunction localTimeFunction = RealLocalTime;
TickFunction tickFunction = RealTickCount;
// Threads sleep while a test replaces the function.
std::atomic<SleepFunction> sleepFunction{RealSleep};

template <typename Function>
Function Replace(Function& slot, Function replacement, Function real) {
  Function previous = slot;
  slot = replacement != nullptr ? replacement : real;
  return previous;
}

}  // namespace

std::time_t Now() { return clockFunction(); }

void NowPrecise(std::time_t& seconds, uint16_t& milliseconds) {
  preciseClockFunction(seconds, milliseconds);
}

bool LocalTime(std::time_t when, std::tm& local) { return localTimeFunction(when, local); }

bool UniversalTime(std::time_t when, std::tm& universal) {
  return gmtime_r(&when, &universal) != nullptr;
}

uint32_t TickCount() { return tickFunction(); }

ClockFunction SetClockFunction(ClockFunction clock) {
  return Replace(clockFunction, clock, &RealNow);
}

LocalTimeFunction SetLocalTimeFunction(LocalTimeFunction localTime) {
  return Replace(localTimeFunction, localTime, &RealLocalTime);
}

TickFunction SetTickFunction(TickFunction tick) {
  return Replace(tickFunction, tick, &RealTickCount);
}

PreciseClockFunction SetPreciseClockFunction(PreciseClockFunction clock) {
  return Replace(preciseClockFunction, clock, &RealNowPrecise);
}

void SleepMilliseconds(int64_t milliseconds) {
  if (milliseconds > 0) sleepFunction.load()(milliseconds);
}

SleepFunction SetSleepFunction(SleepFunction sleep) {
  return sleepFunction.exchange(sleep != nullptr ? sleep : &RealSleep);
}

}  // namespace zrport
