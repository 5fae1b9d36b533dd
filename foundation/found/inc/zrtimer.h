// The timer interface for progress estimates and time-outs. MakeTimer gives a
// millisecond timer on the system tick count (32 bits, wrapping); the base's
// own operations do nothing, and the two estimates are shared by all timers.
#ifndef ZRTIMER_H
#define ZRTIMER_H

#include <cstdint>

class ZrTimer {
 public:
  // A new tick timer owned by the caller; null when memory is short.
  static ZrTimer* MakeTimer();

  virtual ~ZrTimer();
  virtual uint32_t TicksPerSecond();
  virtual void Start();
  virtual void Stop();
  virtual void Reset();
  // 1 when `seconds` have passed since the start (then, with `restart`, the
  // start moves to now), else 0.
  virtual int IsTimeOver(uint32_t seconds, int restart);
  // The accumulated time of the stopped intervals.
  virtual double Seconds();
  virtual uint32_t MilliSeconds();
  // Milliseconds since the start.
  virtual uint32_t ElapsedTime();
  // The whole run time extrapolated from the elapsed time when percentDone
  // per cent are done (0 < percentDone < 100), else 0.
  virtual uint32_t EstimatedTimeLeft(uint32_t percentDone);
  // Splits `milliseconds` (0xffffffff: the elapsed time) into hours, minutes
  // and seconds and returns the milliseconds left over.
  virtual uint32_t HourMinSec(uint32_t& hours, uint32_t& minutes, uint32_t& seconds,
                              uint32_t milliseconds);
};

#endif
