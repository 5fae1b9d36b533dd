// ZrInt64: construction from native numbers and words, arithmetic that
// wraps modulo 2^64, truncating division with its sign rules and the
// assertion on a zero divisor, shifts, the seven-digit conversion from
// double, and the image (low word first in both byte orders).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testconfig.h"
#include "zrassert.h"
#include "zrint64.h"
#include "zrtypeimage.h"

namespace {

// Checks a 64-bit integer kept as an unsigned low word and a signed high word. Native joins the
// two words into an int64_t, so that most results can be compared with plain literals. The cases
// gather where the words meet, at carries, borrows and sign extension, and at the ends of the
// range, where native signed arithmetic would be undefined. The zero-divisor test also installs a
// callback and a configuration, and puts the former callback back afterwards.
const ZrInt64 kMin(0u, static_cast<int32_t>(0x80000000u));
// The largest value: all bits of the low word set, and all but the sign bit of the high word.
const ZrInt64 kMax(0xFFFFFFFFu, 0x7FFFFFFF);

// The value as a native 64-bit number, for readable expectations.
int64_t Native(const ZrInt64& v) {
  // The high word is made unsigned before it is widened, so its sign does not spread and the shift
  // is well defined. For -5 the words 0xFFFFFFFF and 0xFFFFFFFB join to 0xFFFFFFFFFFFFFFFB.
  return static_cast<int64_t>((uint64_t{static_cast<uint32_t>(v.GetHigh())} << 32) | v.GetLow());
}

// An int of -1 fills the high word with ones, while the unsigned 0xFFFFFFFF leaves it 0. A native
// long here has 64 bits and must arrive in both words, by constructor and by assignment alike.
TEST(Int64, ConstructionSignExtendsAndTakesNativeLongsWhole) {
  EXPECT_EQ(ZrInt64(-1).GetHigh(), -1);
  EXPECT_EQ(ZrInt64(-1).GetLow(), 0xFFFFFFFFu);
  EXPECT_EQ(ZrInt64(0xFFFFFFFFul).GetHigh(), 0);
  EXPECT_EQ(ZrInt64(0xFFFFFFFFul).GetLow(), 0xFFFFFFFFu);
  EXPECT_EQ(Native(ZrInt64(-5L)), -5);
  EXPECT_EQ(Native(ZrInt64(0x123456789ABCDEF0L)), 0x123456789ABCDEF0L);
  EXPECT_EQ(Native(ZrInt64(0xFEDCBA9876543210ul)), static_cast<int64_t>(0xFEDCBA9876543210ul));
  EXPECT_EQ(Native(ZrInt64(7u, -2)), static_cast<int64_t>(0xFFFFFFFE00000007ull));
  ZrInt64 v;
  EXPECT_EQ(Native(v), 0);
  v = 0x100000000L;
  EXPECT_EQ(v.GetHigh(), 1);
  v = -3;
  EXPECT_EQ(Native(v), -3);
}

// The low words must be compared as unsigned: 0x80000000 is greater than 0x7FFFFFFF although its
// top bit is set. The high word carries the sign, which puts kMin below kMax.
TEST(Int64, ComparisonsOrderHighSignedThenLowUnsigned) {
  struct Case { ZrInt64 a, b; int less; } cases[] = {
      {ZrInt64(-1), ZrInt64(0), 1},
      {ZrInt64(0), ZrInt64(0xFFFFFFFFul), 1},
      {kMin, kMax, 1},
      {ZrInt64(0x7FFFFFFF), ZrInt64(0x80000000ul), 1},
      {ZrInt64(5), ZrInt64(5), 0},
      {kMax, kMin, 0},
  };
  // The flag for "less" and the equality of the native values settle all six operators, so each
  // row checks them against each other.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a < c.b, c.less) << Native(c.a) << " " << Native(c.b);
    EXPECT_EQ(c.b > c.a, c.less);
    EXPECT_EQ(c.a >= c.b, !c.less);
    EXPECT_EQ(c.a == c.b, Native(c.a) == Native(c.b));
    EXPECT_EQ(c.a != c.b, Native(c.a) != Native(c.b));
    EXPECT_EQ(c.a <= c.b, c.less || Native(c.a) == Native(c.b));
  }
}

// Only the low 64 bits of a result remain. Three times -2^63 differs from -2^63 by exactly 2^64,
// so kMin * 3 is kMin again, and twice kMin is 0. For the same reason the negative and the
// absolute value of kMin are kMin itself.
TEST(Int64, ArithmeticWrapsModulo2To64) {
  EXPECT_EQ(kMin - ZrInt64(1), kMax);
  EXPECT_EQ(kMax + ZrInt64(1), kMin);
  EXPECT_EQ(kMin * ZrInt64(3), kMin);
  EXPECT_EQ(Native(kMin * ZrInt64(2)), 0);
  EXPECT_EQ(-kMin, kMin);
  EXPECT_EQ(Native(ZrInt64(0xFFFFFFFFul) + ZrInt64(1)), 0x100000000L);  // the carry
  EXPECT_EQ(Native(ZrInt64(123456789) * ZrInt64(-1000)), -123456789000L);
  EXPECT_EQ(Native(ZrInt64(0x100000000L) * ZrInt64(0x100000000L)), 0);
  EXPECT_EQ(kMin.Abs(), kMin);
  EXPECT_EQ(Native(ZrInt64(-9).Abs()), 9);
  EXPECT_EQ(Native(ZrInt64(0).Abs()), 0);
  EXPECT_EQ(Native(ZrInt64(0x0F0F) | ZrInt64(0xF000)), 0xFF0F);
  EXPECT_EQ(Native(ZrInt64(0x0F0F) & ZrInt64(0x00FF)), 0x000F);
  EXPECT_EQ(Native(~ZrInt64(0)), -1);
}

// The quotient drops its fraction and the remainder takes the sign of the dividend, so a =
// quotient * b + remainder holds: -7 = -3 * 2 - 1.
TEST(Int64, DivisionTruncatesTowardZero) {
  struct Case { int64_t a, b, quotient, remainder; } cases[] = {
      {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {7, 2, 3, 1},
      {0, 5, 0, 0},    {5, 7, 0, 5},   {-5, 7, 0, -5},
      {std::numeric_limits<int64_t>::max(), 10, 922337203685477580L, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Native(ZrInt64(c.a) / ZrInt64(c.b)), c.quotient) << c.a << "/" << c.b;
    EXPECT_EQ(Native(ZrInt64(c.a) % ZrInt64(c.b)), c.remainder) << c.a << "%" << c.b;
  }
  // The true quotient 2^63 does not fit and wraps to kMin. The expected value is written out,
  // since the same native division is undefined.
  EXPECT_EQ(kMin / ZrInt64(-1), kMin);
  EXPECT_EQ(Native(kMin % ZrInt64(-1)), 0);
  EXPECT_EQ(Native(kMin / kMin), 1);
  EXPECT_EQ(Native(kMin % kMin), 0);
  EXPECT_EQ(Native(kMin / ZrInt64(10)), std::numeric_limits<int64_t>::min() / 10);
  EXPECT_EQ(Native(kMin % ZrInt64(10)), -8);
  EXPECT_EQ(Native(ZrInt64(5) / kMin), 0);
  EXPECT_EQ(Native(ZrInt64(-5) % kMin), -5);
}

// Shared by the test and the callback, which is a plain function and can carry no state of its
// own; the test clears it before use.
std::vector<std::string> failed;

void RecordFailure(const char* expression, const char* file, int line) {
  failed.push_back(std::string(expression) + "|" + file + "|" + std::to_string(line));
}

// In the mode set here the assertion returns, so the operators go on and must give a defined
// result, 0 for both quotient and remainder.
TEST(Int64, DivisionByZeroAssertsAndGivesZero) {
  failed.clear();
  TestConfig config;
  config.Set("debug", "assertMode", "1");  // report and return
  PublishedConfig published(&config);
  // The former callback is kept and set again right after the two divisions, so that later tests
  // do not record into this list.
  ZrFatalErrorCallback previous = SetFatalErrorCallback(RecordFailure);
  EXPECT_EQ(Native(ZrInt64(7) / ZrInt64(0)), 0);
  EXPECT_EQ(Native(ZrInt64(7) % ZrInt64(0)), 0);
  SetFatalErrorCallback(previous);
  // One report from the division and one from the remainder.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], "0 && \"ZrInt64 divide by zero\"|src\\zrint64|737");
}

// Counts of 64 and more are allowed here, though not for native shifts: to the left they give 0,
// to the right copies of the sign, -1 or 0. Bits must also pass between the words: 0x80000000 << 1
// sets bit 32, and 0x100000000 >> 1 brings it back to bit 31. Rounding goes down, so -1 >> 1 stays
// -1.
TEST(Int64, ShiftsCarryBetweenWordsAndSaturateAt64) {
  EXPECT_EQ(Native(ZrInt64(1) << 64), 0);
  EXPECT_EQ(Native(ZrInt64(1) << 63), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Native(ZrInt64(0x80000000ul) << 1), 0x100000000L);
  EXPECT_EQ(Native(ZrInt64(-1) >> 1), -1);
  EXPECT_EQ(Native(ZrInt64(-1) >> 64), -1);
  EXPECT_EQ(Native(ZrInt64(0x100000000L) >> 1), 0x80000000L);
  EXPECT_EQ(Native(kMin >> 63), -1);
  EXPECT_EQ(Native(kMax >> 70), 0);
  EXPECT_EQ(Native(ZrInt64(-8) >> 2), -2);
  EXPECT_EQ(Native(ZrInt64(6) >> 0), 6);
}

// Each step works on the result of the one before: 10, 15, -5, 15, 3, 1, then 2^40, 2, 3 and 2.
// The last check reads the object itself, to see that it was changed and not only the returned
// value.
TEST(Int64, AssigningFormsReturnTheNewValue) {
  ZrInt64 v(10);
  EXPECT_EQ(Native(v += ZrInt64(5)), 15);
  EXPECT_EQ(Native(v -= ZrInt64(20)), -5);
  EXPECT_EQ(Native(v *= ZrInt64(-3)), 15);
  EXPECT_EQ(Native(v /= ZrInt64(4)), 3);
  EXPECT_EQ(Native(v %= ZrInt64(2)), 1);
  EXPECT_EQ(Native(v <<= 40), 0x10000000000L);
  EXPECT_EQ(Native(v >>= 39), 2);
  EXPECT_EQ(Native(++v), 3);
  EXPECT_EQ(Native(--v), 2);
  EXPECT_EQ(Native(v), 2);
}

// The number is first rounded to seven significant digits and then cut toward zero: 123456789
// becomes 1.234568e8, that is 123456800. Values too large for the type stop at the largest number,
// and negative ones at its negative, which is one above the minimum. Not-a-number gives 0.
TEST(Int64, FromDoubleKeepsSevenDigits) {
  struct Case { double x; int64_t expected; } cases[] = {
      {123456789.0, 123456800},
      {1.5, 1},
      {-2.5, -2},
      {0.5, 0},
      {-0.5, 0},
      {1.0, 1},
      {99.99, 99},
      {1e19, std::numeric_limits<int64_t>::max()},
      {-1e19, -std::numeric_limits<int64_t>::max()},
      {9223372036854774784.0, 9223372000000000000L},
      {std::nan(""), 0},
      {1e15 + 123.0, 1000000000000000L},
  };
  for (const Case& c : cases) EXPECT_EQ(Native(ZrInt64(c.x)), c.expected) << c.x;
}

// Format 2 writes each 32-bit word with its high byte first but keeps the low word in front, so
// 0x0102030405060708 becomes 5 6 7 8 1 2 3 4. In format 1 all eight bytes run from lowest to
// highest.
TEST(Int64, ImageKeepsTheLowWordFirst) {
  const ZrInt64 values[2] = {ZrInt64(0x0102030405060708L), ZrInt64(-2)};
  unsigned char image[16] = {};
  EXPECT_EQ(Int64Store(image, values, 2, 2), 16u);
  const std::vector<unsigned char> msb(image, image + 16);
  EXPECT_EQ(msb, (std::vector<unsigned char>{5, 6, 7, 8, 1, 2, 3, 4,
                                             0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}));
  ZrInt64 back[2];
  EXPECT_EQ(Int64Load(back, image, 2, 2), 16u);
  EXPECT_EQ(back[0], values[0]);
  EXPECT_EQ(back[1], values[1]);
  EXPECT_EQ(Int64Store(image, values, 1, 1), 8u);
  EXPECT_EQ(std::vector<unsigned char>(image, image + 8),
            (std::vector<unsigned char>{8, 7, 6, 5, 4, 3, 2, 1}));
  // Each value takes 8 bytes, so three need 24; the size does not depend on the data, and a null
  // pointer will do.
  EXPECT_EQ(Int64NullSizeGet(3), 24u);
  EXPECT_EQ(Int64SizeGet(nullptr, 8, 1, 3), 24u);
}

}  // namespace
