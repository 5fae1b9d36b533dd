// Index key evaluation of the fixed-width numbers: the range measure of
// each operator, the selectivity over the index range, the least fraction of
// the floating types and the scan bounds that each operator records.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zrassert.h"
#include "zridxbounds.h"
#include "zrint64.h"
#include "zrport.h"
#include "zrtypeeval.h"

namespace {

// Copies the value into a block from zrport::Allocate, the form in which the tests fill a
// ZrIdxBounds. The tests do not free the block themselves.
char* Image(const void* value, uint32_t size) {
  char* block = static_cast<char*>(zrport::Allocate(size));
  std::memcpy(block, value, size);
  return block;
}

// Both bounds are stored in the byte order of memory, which is why the calls that use this range
// pass format 8.
void SetRange(ZrIdxBounds& range, int32_t lo, int32_t hi) {
  range.lower = Image(&lo, 4);
  range.lowerLength = 4;
  range.upper = Image(&hi, 4);
  range.upperLength = 4;
}

TEST(TypeEval, LongRangeZeroToNineWithValueFive) {
  ZrIdxBounds range;
  SetRange(range, 0, 9);
  const int32_t five = 5;
  struct {
    // Bit 1 is equal, 2 is less and 4 is greater. The range 0 to 9 holds 10 values: one equals 5,
    // five are less and four are greater. Combined bits add up, so 6 (less or greater) gives 5 + 4
    // = 9 of 10, or 0.9.
    unsigned short flags;
    float expected;
  } cases[] = {{1, 0.1f}, {2, 0.5f}, {4, 0.4f}, {3, 0.6f}, {5, 0.5f}, {6, 0.9f}};
  for (const auto& c : cases) {
    // A fresh variable for each case, so that a change made by the call would be seen in the
    // second check and could not reach the next case.
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(LongEvalAndBound(&range, flags, &five, 8, 1, nullptr), c.expected) << c.flags;
    EXPECT_EQ(flags, c.flags);
  }
}

TEST(TypeEval, OperatorsRecordTheirBounds) {
  const int32_t five = 5;
  ZrIdxBounds less;
  unsigned short flags = 2;
  // Without an index range there is nothing to measure against and the selectivity is 0, yet the
  // scan bound is still recorded. Less than sets only the upper end.
  EXPECT_EQ(LongEvalAndBound(nullptr, flags, &five, 1, 1, &less), 0.0f);
  EXPECT_EQ(less.lower, nullptr);
  ASSERT_NE(less.upper, nullptr);
  EXPECT_EQ(less.upperLength, 4);
  EXPECT_EQ(std::memcmp(less.upper, &five, 4), 0);

  ZrIdxBounds greater;
  flags = 4;
  LongEvalAndBound(nullptr, flags, &five, 1, 1, &greater);
  EXPECT_NE(greater.lower, nullptr);
  EXPECT_EQ(greater.upper, nullptr);

  ZrIdxBounds equal;
  flags = 1;
  // Equality limits the scan on both sides, so both ends are set.
  LongEvalAndBound(nullptr, flags, &five, 1, 1, &equal);
  EXPECT_NE(equal.lower, nullptr);
  EXPECT_NE(equal.upper, nullptr);

  // A bound already set stays.
  const int32_t seven = 7;
  char* before = equal.lower;
  LongEvalAndBound(nullptr, flags, &seven, 1, 1, &equal);
  // The same pointer shows that the block was not replaced, and its bytes show that 7 was not
  // written over the 5.
  EXPECT_EQ(equal.lower, before);
  EXPECT_EQ(std::memcmp(equal.lower, &five, 4), 0);
}

// A query's value carries its own count: an image longer than a key (here
// 300 one-byte values, or 26 references of 10 bytes) is recorded cut to 254
// bytes, with no assertion stopping the process (a fatal-error callback
// would see one).
int assertionsSeen = 0;
void CountAssertion(const char*, const char*, int) { ++assertionsSeen; }

TEST(TypeEval, AnImageLongerThanAKeyIsCutToTheKeyLength) {
  ZrFatalErrorCallback previous = SetFatalErrorCallback(CountAssertion);
  assertionsSeen = 0;
  unsigned char values[300];
  for (unsigned i = 0; i < sizeof values; ++i) values[i] = static_cast<unsigned char>(i);
  for (uint32_t size : {255u, 260u, 300u}) {
    ZrIdxBounds equal;
    RecordScanBounds(&equal, values, 1, size);
    ASSERT_NE(equal.lower, nullptr) << size;
    ASSERT_NE(equal.upper, nullptr) << size;
    EXPECT_EQ(equal.lowerLength, ZrINDEX_MAX_KEYLEN) << size;
    EXPECT_EQ(equal.upperLength, ZrINDEX_MAX_KEYLEN) << size;
    EXPECT_EQ(std::memcmp(equal.lower, values, ZrINDEX_MAX_KEYLEN), 0) << size;
  }
  ZrIdxBounds exact;
  RecordScanBounds(&exact, values, 2, ZrINDEX_MAX_KEYLEN);
  EXPECT_EQ(exact.upperLength, ZrINDEX_MAX_KEYLEN);
  EXPECT_EQ(exact.lower, nullptr);
  ZrIdxBounds chars;
  unsigned short flags = 4;
  CharEvalAndBound(nullptr, flags, values, 1, 300, &chars);
  EXPECT_EQ(chars.lowerLength, ZrINDEX_MAX_KEYLEN);
  EXPECT_EQ(chars.upper, nullptr);
  EXPECT_EQ(assertionsSeen, 0);
  SetFatalErrorCallback(previous);
}

TEST(TypeEval, RangeMeasureCountsNonFiniteAsTheLargestDouble) {
  // Greater than 5 within 0 to 9 leaves 6, 7, 8 and 9, hence 4. A value at or beyond the far end,
  // such as 12, leaves nothing.
  EXPECT_EQ(RangeMeasure(4, 5, 5, 0, 9, 1), 4.0);
  EXPECT_EQ(RangeMeasure(4, 12, 12, 0, 9, 1), 0.0);
  EXPECT_EQ(RangeMeasure(2, -3, -3, 0, 9, 1), 0.0);
  // Beyond the range on the other side the whole range is selected.
  EXPECT_EQ(RangeMeasure(2, 12, 12, 0, 9, 1), 10.0);
  EXPECT_EQ(RangeMeasure(4, -3, -3, 0, 9, 1), 10.0);
  EXPECT_EQ(RangeMeasure(4, 0, 0, 0, INFINITY, 1), DBL_MAX);
  EXPECT_EQ(RangeMeasure(1, NAN, NAN, 0, 9, 1), DBL_MAX);
}

TEST(TypeEval, FloatingSelectivityHasALeastValue) {
  ZrIdxBounds range;
  const double lo = 0;
  const double hi = 1e30;
  range.lower = Image(&lo, 8);
  range.lowerLength = 8;
  range.upper = Image(&hi, 8);
  range.upperLength = 8;
  const double v = 5;
  unsigned short flags = 1;
  // One value in 1e30 would be a fraction near 1e-30; the result is raised to 2^-23, the float
  // epsilon.
  EXPECT_EQ(DoubleEvalAndBound(&range, flags, &v, 8, 1, nullptr), 1.1920928955078125e-7f);
  // An integer range keeps its tiny fraction.
  ZrIdxBounds wide;
  // The range spans 4,000,000,001 values, more than an int32_t can count, so the width has to be
  // computed in a wider type. One value of it is about 2.5e-10.
  SetRange(wide, -2000000000, 2000000000);
  const int32_t zero = 0;
  EXPECT_LT(LongEvalAndBound(&wide, flags, &zero, 8, 1, nullptr), 1e-9f);
}

TEST(TypeEval, RangeImagesAreReadInTheFormat) {
  ZrIdxBounds range;
  const unsigned char lo[2] = {0x00, 0x00};
  const unsigned char hi[2] = {0x00, 0x09};  // 9, most significant byte first
  range.lower = Image(lo, 2);
  range.lowerLength = 2;
  range.upper = Image(hi, 2);
  range.upperLength = 2;
  const unsigned char five[2] = {0x00, 0x05};
  unsigned short flags = 2;
  // Read most significant byte first, 0 to 4 are five of ten values. In the other order the
  // numbers would be 1280 and 2304, and the result about 0.56.
  EXPECT_FLOAT_EQ(ShortEvalAndBound(&range, flags, five, 2, 1, nullptr), 0.5f);
}

TEST(TypeEval, Int64CountsAValueOnItsBound) {
  ZrIdxBounds range;
  const ZrInt64 lo(5L);
  const ZrInt64 hi(14L);
  range.lower = Image(&lo, 8);
  range.lowerLength = 8;
  range.upper = Image(&hi, 8);
  range.upperLength = 8;
  unsigned short flags = 1;
  const ZrInt64 ten(10L);
  // 5 to 14 are ten values, and 10 is one of them.
  EXPECT_FLOAT_EQ(Int64EvalAndBound(&range, flags, &ten, 8, 1, nullptr), 0.1f);
  // Less than the lower bound itself measures 0, counted as one value.
  flags = 2;
  EXPECT_FLOAT_EQ(Int64EvalAndBound(&range, flags, &lo, 8, 1, nullptr), 0.1f);
  const ZrInt64 below(2L);
  EXPECT_EQ(Int64EvalAndBound(&range, flags, &below, 8, 1, nullptr), 0.0f);
}

TEST(TypeEval, BooleanIsAThirdWithARange) {
  ZrIdxBounds range;
  SetRange(range, 0, 1);
  const signed char yes = 1;
  ZrIdxBounds scan;
  unsigned short flags = 1;
  // The fraction is a fixed third and is not worked out from the two bounds. The recorded scan
  // bounds are one byte long, whatever the length of the range images.
  EXPECT_FLOAT_EQ(BooleanEvalAndBound(&range, flags, &yes, 1, 1, &scan), 1.0f / 3.0f);
  EXPECT_EQ(scan.lowerLength, 1);
  EXPECT_EQ(scan.upperLength, 1);
  EXPECT_EQ(BooleanEvalAndBound(nullptr, flags, &yes, 1, 1, nullptr), 0.0f);
}

}  // namespace
