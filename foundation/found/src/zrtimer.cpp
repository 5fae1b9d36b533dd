// The timer base with its shared estimates, and the tick timer made by
// ZrTimer::MakeTimer, which measures with the platform door's 32-bit
// millisecond tick count; differences are taken in unsigned 32-bit
// arithmetic, so an interval across the wrap of the count stays right.
#include "zrtimer.h"

#include <new>

#include "zrport.h"

namespace {

class ZrTickTimer final : public ZrTimer {
 public:
  uint32_t TicksPerSecond() override { return 1000; }
  void Start() override { start_ = zrport::TickCount(); }
  void Stop() override { accumulated_ += zrport::TickCount() - start_; }
  void Reset() override {
    start_ = 0;
    accumulated_ = 0;
  }
  int IsTimeOver(uint32_t seconds, int restart) override {
    uint32_t now = zrport::TickCount();
    if (now - start_ < seconds * 1000u) return 0;
    if (restart != 0) start_ = now;
    return 1;
  }
  double Seconds() override { return accumulated_ / 1000.0; }
  uint32_t MilliSeconds() override { return accumulated_; }
  uint32_t ElapsedTime() override { return zrport::TickCount() - start_; }

 private:
  uint32_t start_ = 0;
  uint32_t accumulated_ = 0;
};

}  // namespace

ZrTimer* ZrTimer::MakeTimer() { return new (std::nothrow) ZrTickTimer; }

ZrTimer::~ZrTimer() = default;
uint32_t ZrTimer::TicksPerSecond() { return 0; }
void ZrTimer::Start() {}
void ZrTimer::Stop() {}
void ZrTimer::Reset() {}
int ZrTimer::IsTimeOver(uint32_t, int) { return 0; }
double ZrTimer::Seconds() { return 0.0; }
uint32_t ZrTimer::MilliSeconds() { return 0; }
uint32_t ZrTimer::ElapsedTime() { return 0; }

uint32_t ZrTimer::EstimatedTimeLeft(uint32_t percentDone) {
  if (percentDone == 0 || percentDone >= 100) return 0;
  // Widened so that runs longer than 12 hours do not overflow the product;
  // an estimate beyond 32 bits answers the largest value.
  uint64_t whole = static_cast<uint64_t>(ElapsedTime()) * 100u / percentDone;
  return whole > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(whole);
}

uint32_t ZrTimer::HourMinSec(uint32_t& hours, uint32_t& minutes, uint32_t& seconds,
                             uint32_t milliseconds) {
  if (milliseconds == 0xffffffffu) milliseconds = ElapsedTime();
  uint32_t totalSeconds = milliseconds / 1000;
  uint32_t totalMinutes = totalSeconds / 60;
  seconds = totalSeconds - 60 * totalMinutes;
  hours = totalMinutes / 60;
  minutes = totalMinutes - 60 * hours;
  return milliseconds % 1000;
}
