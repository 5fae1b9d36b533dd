// What the ODMG date, time and time-stamp routines share: the overlaps
// rule, and the images, image orders and hash keys of a d_Date and a
// d_Time, which the time stamp's routines put together.
#ifndef ZRODMGWALK_H
#define ZRODMGWALK_H

#include <cstdint>

#include "zrodmg.h"

// The whole part of x, as the routines count days and seconds. A value out
// of the 32-bit range (a stored image may hold any float) is held at its
// edge, and a NaN gives 0, so that no conversion leaves the range.
inline long ZrTrunc(double x) {
  if (!(x == x)) return 0;
  if (x <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (x >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<long>(x);
}

// 1 when b1 or b2 lies within [lo, hi], or the pair (either way round)
// spans it; cmp gives the sign of the order of two values.
template <typename T, typename Cmp>
int ZrOverlapsWithin(const T& lo, const T& hi, const T& b1, const T& b2, Cmp cmp) {
  auto within = [&](const T& x) { return cmp(lo, x) <= 0 && cmp(x, hi) <= 0; };
  return within(b1) || within(b2) || (cmp(b1, lo) <= 0 && cmp(b2, hi) >= 0) ||
         (cmp(b2, lo) <= 0 && cmp(b1, hi) >= 0);
}

// The first pair put in order (equal values count as ordered).
template <typename T, typename Cmp>
int ZrOverlaps(const T& a1, const T& a2, const T& b1, const T& b2, Cmp cmp) {
  const bool swap = cmp(a1, a2) > 0;
  return ZrOverlapsWithin(swap ? a2 : a1, swap ? a1 : a2, b1, b2, cmp);
}

// d_Date image: the year in the format's byte order, month, day.
void ZrStoreODMGDate(unsigned char* image, const d_Date& date, unsigned char format);
void ZrLoadODMGDate(d_Date& date, const unsigned char* image, unsigned char format);
// The order of two d_Date images (the years unsigned; the second operand's
// 0xffff year, 0xff month and 0xff day are wildcards unless the operation
// has 0x10).
int ZrCompareODMGDateImages(const unsigned char* x, const unsigned char* y, unsigned char format,
                            unsigned short operation);
// (year x 256 + month) x 256 + day.
uint32_t ZrODMGDateKey(const d_Date& date);

// d_Time images: the six bytes in order, compared as signed bytes.
int ZrCompareODMGTimeImages(const unsigned char* x, const unsigned char* y);
uint32_t ZrODMGTimeKey(const d_Time& time);
uint32_t ZrODMGTimeImageKey(const unsigned char* image);

#endif
