// ZrInt64: two's-complement arithmetic on the word pair, done on the
// unsigned 64-bit image of the pair so that every result wraps modulo 2^64
// as the hardware would; the division follows the sign rules of truncation
// and asserts on a zero divisor. Also the type-table routines of type 26.
#include "zrint64.h"

#include <cmath>
#include <cstdio>

#include "zrassert.h"
#include "zrimage.h"
#include "zrtypearray.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

namespace {

// The complement of this bit, 2^63 - 1, is the largest positive value, to which the double
// constructor clamps.
const uint64_t kSignBit = uint64_t{1} << 63;
// The largest double below 2^63.
const double kLargestBelow2To63 = 9223372036854774784.0;

}  // namespace

// The step through int64_t extends the sign before the value turns unsigned, so -1 fills both
// words even where long has only 32 bits.
ZrInt64::ZrInt64(long value) : ZrInt64(FromBits(static_cast<uint64_t>(int64_t{value}))) {}

ZrInt64::ZrInt64(int value) : ZrInt64(FromBits(static_cast<uint64_t>(int64_t{value}))) {}

// No sign is extended here; where unsigned long has 64 bits, a value from 2^63 up reads back as
// negative.
ZrInt64::ZrInt64(unsigned long value) : ZrInt64(FromBits(uint64_t{value})) {}

// Works on the magnitude and sets the sign last. Only the seven significant digits that "%E"
// prints survive: 1234567.89 prints as 1.234568E+06 and becomes 1234568.
ZrInt64::ZrInt64(double x) {
  const double magnitude = std::fabs(x);
  // Larger magnitudes have no positive image, so they are clamped before the digit loop could
  // wrap. The largest one let through prints as 9.223372E+18, which still lies below 2^63.
  if (magnitude > kLargestBelow2To63) {
    *this = FromBits(~kSignBit);
  } else if (magnitude >= 1.0) {
    // "d.ddddddE+xx": the leading digit and six more, scaled by the
    // exponent; digits that would fall behind the point are dropped.
    char text[32];
    std::snprintf(text, sizeof text, "%E", magnitude);
    const char* e = text;
    while (*e != '\0' && *e != 'E') ++e;
    int exponent = 0;
    // The magnitude is at least 1 here, so the exponent is never negative and its sign can be
    // skipped.
    if (*e == 'E') {
      const char* digit = e + 1;
      if (*digit == '+' || *digit == '-') ++digit;
      for (; *digit >= '0' && *digit <= '9'; ++digit) exponent = exponent * 10 + (*digit - '0');
    }
    ZrInt64 value(0);
    const ZrInt64 ten(10);
    bool afterPoint = false;
    for (const char* p = text; p < e; ++p) {
      if (*p == '.') {
        afterPoint = true;
        continue;
      }
      // Each digit behind the point uses up one power of ten. With 12.5, printed as 1.250000E+01,
      // the 2 takes the exponent to 0 and the loop stops at the 5, leaving 12.
      if (afterPoint) {
        if (exponent == 0) break;
        --exponent;
      }
      value = value * ten + ZrInt64(*p - '0');
    }
    // Powers that the six decimals did not use: 1E+10 leaves four, so four more multiplications
    // follow.
    for (; exponent > 0; --exponent) value = value * ten;
    *this = value;
  }
  // A clamped negative number therefore ends at -(2^63 - 1), one above the smallest value.
  if (!(x >= 0.0)) *this = -*this;
}

ZrInt64& ZrInt64::operator=(long value) { return *this = ZrInt64(value); }

ZrInt64& ZrInt64::operator=(int value) { return *this = ZrInt64(value); }

ZrInt64& ZrInt64::operator=(unsigned long value) { return *this = ZrInt64(value); }

// The high word turns unsigned before it is widened; otherwise its sign would be copied into the
// upper bits.
uint64_t ZrInt64::Bits() const {
  return (uint64_t{static_cast<uint32_t>(high_)} << 32) | low_;
}

ZrInt64 ZrInt64::FromBits(uint64_t bits) {
  return ZrInt64(static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}

// ---- Comparison

int ZrInt64::operator==(const ZrInt64& b) const { return low_ == b.low_ && high_ == b.high_; }

int ZrInt64::operator!=(const ZrInt64& b) const { return !(*this == b); }

// The signed high words decide, and the unsigned low words count only when those are equal. For -1
// and 0 the high words -1 and 0 settle it, although the low word of -1 is the larger.
int ZrInt64::operator>(const ZrInt64& b) const {
  if (high_ != b.high_) return high_ > b.high_;
  return low_ > b.low_;
}

int ZrInt64::operator<(const ZrInt64& b) const { return !(*this > b) && !(*this == b); }

int ZrInt64::operator>=(const ZrInt64& b) const { return !(*this < b); }

int ZrInt64::operator<=(const ZrInt64& b) const { return !(*this > b); }

// ---- Arithmetic

ZrInt64 ZrInt64::operator-() const { return FromBits(~Bits() + 1); }

ZrInt64 ZrInt64::operator+(const ZrInt64& b) const { return FromBits(Bits() + b.Bits()); }

// Also right when b is MIN: its negation is MIN again, and the sum is taken modulo 2^64.
ZrInt64 ZrInt64::operator-(const ZrInt64& b) const { return *this + -b; }

// The product modulo 2^64; MIN times an odd number is MIN, times an even
// number 0, which the wrapping product gives as well.
ZrInt64 ZrInt64::operator*(const ZrInt64& b) const { return FromBits(Bits() * b.Bits()); }

// Divides the magnitudes and then sets the signs, so the quotient is cut toward zero and the
// remainder follows the dividend: -7 by 2 gives -3 and -1. The outputs are written after the last
// read of the operands, so they may be the same objects.
void ZrInt64::Divide(const ZrInt64& divisor, ZrInt64& quotient, ZrInt64& remainder) const {
  const bool negativeDividend = high_ < 0;
  const bool negativeDivisor = divisor.high_ < 0;
  // Magnitudes as unsigned numbers: MIN has the magnitude 2^63.
  const uint64_t dividendMagnitude = negativeDividend ? ~Bits() + 1 : Bits();
  const uint64_t divisorMagnitude = negativeDivisor ? ~divisor.Bits() + 1 : divisor.Bits();
  if (divisorMagnitude == 0) {
    // If the assertion returns, both results are 0 and the division below is not reached.
    ZARN_assert("0 && \"ZrInt64 divide by zero\"", "src\\zrint64", 737);
    quotient = ZrInt64(0);
    remainder = ZrInt64(0);
    return;
  }
  const ZrInt64 q = FromBits(dividendMagnitude / divisorMagnitude);
  const ZrInt64 r = FromBits(dividendMagnitude % divisorMagnitude);
  // MIN by -1 has the magnitude 2^63 and equal signs, so the quotient wraps to MIN.
  quotient = negativeDividend != negativeDivisor ? -q : q;
  remainder = negativeDividend ? -r : r;
}

ZrInt64 ZrInt64::operator/(const ZrInt64& b) const {
  ZrInt64 quotient, remainder;
  Divide(b, quotient, remainder);
  return quotient;
}

ZrInt64 ZrInt64::operator%(const ZrInt64& b) const {
  ZrInt64 quotient, remainder;
  Divide(b, quotient, remainder);
  return remainder;
}

// C++ does not define a shift of a 64-bit number by 64 or more, hence the separate case.
ZrInt64 ZrInt64::operator<<(unsigned int n) const {
  return n >= 64 ? ZrInt64(0) : FromBits(Bits() << n);
}

// Copies of the sign fill the vacated bits, so -8 >> 1 is -4 and a shift by 64 or more leaves 0 or
// -1.
ZrInt64 ZrInt64::operator>>(unsigned int n) const {
  const uint64_t sign = high_ < 0 ? ~uint64_t{0} : 0;
  if (n >= 64) return FromBits(sign);
  // Without this return the sign below would be shifted by 64, which is undefined.
  if (n == 0) return *this;
  return FromBits((Bits() >> n) | (sign << (64 - n)));
}

ZrInt64 ZrInt64::operator|(const ZrInt64& b) const { return FromBits(Bits() | b.Bits()); }

ZrInt64 ZrInt64::operator&(const ZrInt64& b) const { return FromBits(Bits() & b.Bits()); }

ZrInt64 ZrInt64::operator~() const { return FromBits(~Bits()); }

// MIN has no positive counterpart and comes back unchanged.
ZrInt64 ZrInt64::Abs() const { return *this > ZrInt64(0) ? *this : -*this; }

// The compound operators change this object but return a copy, so a further operation on the
// result does not reach it.
ZrInt64 ZrInt64::operator+=(const ZrInt64& b) { return *this = *this + b; }

ZrInt64 ZrInt64::operator-=(const ZrInt64& b) { return *this = *this - b; }

ZrInt64 ZrInt64::operator*=(const ZrInt64& b) { return *this = *this * b; }

ZrInt64 ZrInt64::operator/=(const ZrInt64& b) { return *this = *this / b; }

ZrInt64 ZrInt64::operator%=(const ZrInt64& b) { return *this = *this % b; }

ZrInt64 ZrInt64::operator<<=(unsigned int n) { return *this = *this << n; }

ZrInt64 ZrInt64::operator>>=(unsigned int n) { return *this = *this >> n; }

ZrInt64 ZrInt64::operator++() { return *this = *this + ZrInt64(1); }

ZrInt64 ZrInt64::operator--() { return *this = *this - ZrInt64(1); }

// ---- Text

ZrString& ZrInt64::PrintToZrString(ZrString& s, const char* format) const {
  ZrTypeMgr manager(5);
  return manager.PrintToZrString(kZrTypeInt64, s, this, format, 1);
}

void ZrInt64::ScanFromZrString(const ZrString& s, const char* format) {
  ZrTypeMgr manager(5);
  manager.ScanFromZrString(kZrTypeInt64, this, s, format, 1);
}

// ---- Type-table routines

void* Int64Create(uint32_t count) { return ZrTypeArray<ZrInt64>::Create(count); }

int Int64Delete(void* values, uint32_t count) { return ZrTypeArray<ZrInt64>::Delete(values, count); }

// Writes each value as two words at fixed offsets, which Int64Load must share, and returns the
// bytes written.
uint32_t Int64Store(void* image, const void* values, unsigned char format, uint32_t count) {
  auto* to = static_cast<unsigned char*>(image);
  const auto* from = static_cast<const ZrInt64*>(values);
  for (uint32_t i = 0; i < count; ++i, to += kZrInt64ImageSize) {
    const uint32_t low = from[i].GetLow();
    const int32_t high = from[i].GetHigh();
    LongStore(to + kZrInt64ImageLow, &low, format, 1);
    LongStore(to + kZrInt64ImageHigh, &high, format, 1);
  }
  return count * kZrInt64ImageSize;
}

uint32_t Int64Load(void* values, const void* image, unsigned char format, uint32_t count) {
  auto* to = static_cast<ZrInt64*>(values);
  const auto* from = static_cast<const unsigned char*>(image);
  for (uint32_t i = 0; i < count; ++i, from += kZrInt64ImageSize) {
    uint32_t low = 0;
    int32_t high = 0;
    // LongStore also serves for loading: the image is the source here and the local word the
    // target.
    LongStore(&low, from + kZrInt64ImageLow, format, 1);
    LongStore(&high, from + kZrInt64ImageHigh, format, 1);
    to[i] = ZrInt64(low, high);
  }
  return count * kZrInt64ImageSize;
}

uint32_t Int64NullSizeGet(uint32_t count) { return count * kZrInt64ImageSize; }

// Every value takes the same space, so neither the values nor the formats are looked at.
uint32_t Int64SizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrInt64ImageSize;
}

uint32_t Int64SizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrInt64ImageSize;
}
