// The compare routines of the basic types: element comparisons by type and
// byte order, the floating NaN rule, the common element loop with its
// warning 2101 when an operand ends before count values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrboolean.h"
#include "zrint64.h"
#include "zrtypecmp.h"

namespace {

using Bytes = std::vector<unsigned char>;
using CompareRoutine = int32_t (*)(unsigned char, uint32_t, const void*, uint32_t, const void*,
                                   unsigned short, uint32_t, int&);

struct NumberCase {
  const char* name;
  CompareRoutine compare;
  unsigned char format;
  Bytes one;
  Bytes two;
  int32_t expected;
};

TEST(TypeCompare, NumbersBySignednessAndByteOrder) {
  const std::vector<NumberCase> cases = {
      {"char signed", CharCompare, 1, {0xFF}, {0x01}, -1},
      {"byte unsigned", ByteCompare, 1, {0xFF}, {0x01}, 1},
      {"char equal", CharCompare, 8, {0x41}, {0x41}, 0},
      {"short lsb first", ShortCompare, 1, {0x00, 0xFF}, {0xFF, 0x00}, -1},
      {"short msb first", ShortCompare, 2, {0x00, 0xFF}, {0xFF, 0x00}, 1},
      {"word unsigned", WordCompare, 1, {0x00, 0xFF}, {0xFF, 0x00}, 1},
      {"int", IntCompare, 1, {0, 0, 0, 0x80}, {1, 0, 0, 0}, -1},
      {"unsigned", UnsignedCompare, 1, {0, 0, 0, 0x80}, {1, 0, 0, 0}, 1},
      {"long msb first", LongCompare, 2, {0, 0, 0, 2}, {0, 0, 0, 1}, 1},
      {"long other nibble reads lsb first", LongCompare, 0x81, {2, 0, 0, 0}, {1, 0, 0, 0}, 1},
      {"dword", DwordCompare, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, 1},
      {"long less", LongCompare, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, -1},
  };
  for (const NumberCase& c : cases) {
    int status = -1;
    EXPECT_EQ(c.compare(c.format, 0, c.one.data(), 0, c.two.data(), 0, 1, status), c.expected)
        << c.name;
    EXPECT_EQ(status, 0) << c.name;
  }
}

TEST(TypeCompare, FloatingNaNOrdersFirstOnBothSides) {
  const float nan = std::nanf("");
  const float one = 1.0f;
  int status = 0;
  EXPECT_EQ(FloatCompare(8, 0, &nan, 0, &one, 0, 1, status), -1);
  EXPECT_EQ(FloatCompare(8, 0, &one, 0, &nan, 0, 1, status), -1);
  EXPECT_EQ(FloatCompare(8, 0, &one, 0, &one, 0, 1, status), 0);
  const double dnan = std::nan("");
  const double two = 2.0;
  const double dOne = 1.0;
  EXPECT_EQ(DoubleCompare(8, 0, &dnan, 0, &dOne, 0, 1, status), -1);
  EXPECT_EQ(DoubleCompare(8, 0, &dOne, 0, &dnan, 0, 1, status), -1);
  EXPECT_EQ(DoubleCompare(8, 0, &two, 0, &dOne, 0, 1, status), 1);
  // An image most significant byte first: 2.0 is 40 00 00 00 00 00 00 00.
  const unsigned char image[8] = {0x40, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DoubleCompare(2, 0, image, 0, &dOne, 0, 1, status), 1);
}

TEST(TypeCompare, ElementLoopStopsAtTheFirstDifferenceOrTheEndOfAnOperand) {
  const int32_t a[3] = {1, 2, 3};
  const int32_t b[3] = {1, 2, 4};
  const int32_t c[3] = {1, 5, 0};
  int status = -1;
  EXPECT_EQ(LongCompare(8, 0, a, 0, b, 0, 0, status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(LongCompare(8, 0, a, 0, b, 0, 3, status), -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(LongCompare(8, 0, a, 0, c, 0, 3, status), -1);
  EXPECT_EQ(status, 0);
  // len1 covers two elements: the third is never compared.
  EXPECT_EQ(LongCompare(8, 8, a, 0, b, 0, 3, status), 0);
  EXPECT_EQ(status, 2101);
  EXPECT_EQ(LongCompare(8, 0, a, 8, b, 0, 3, status), 0);
  EXPECT_EQ(status, 2101);
}

// Byte arrays (the keys of byte-array index members) as the element loop
// orders them: unsigned, the first difference decides, a cut operand
// compares what both hold and warns.
TEST(TypeCompare, ByteArraysOrderUnsignedUpToTheShorterOperand) {
  struct ByteCase {
    const char* name;
    CompareRoutine compare;
    Bytes one;
    Bytes two;
    uint32_t len1, len2, count;
    int32_t expected;
    int status;
  };
  const std::vector<ByteCase> cases = {
      {"equal", ByteCompare, {1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0, 4, 0, 0},
      {"last byte unsigned", ByteCompare, {1, 2, 3, 0x80}, {1, 2, 3, 0x7F}, 0, 0, 4, 1, 0},
      {"first byte decides", ByteCompare, {0, 0xFF, 0xFF}, {1, 0, 0}, 0, 0, 3, -1, 0},
      {"beyond count not compared", ByteCompare, {1, 2, 9}, {1, 2, 0}, 0, 0, 2, 0, 0},
      {"no values", ByteCompare, {1}, {2}, 0, 0, 0, 0, 0},
      {"first cut, equal so far", ByteCompare, {1, 2, 9}, {1, 2, 3}, 2, 0, 3, 0, 2101},
      {"second cut, equal so far", ByteCompare, {1, 2, 3}, {1, 9, 9}, 0, 1, 3, 0, 2101},
      {"cut after a difference", ByteCompare, {1, 3}, {1, 2, 3}, 2, 0, 3, 1, 0},
      {"length beyond count", ByteCompare, {5, 6, 7}, {5, 6, 8}, 3, 3, 2, 0, 0},
      {"char signed at a later byte", CharCompare, {1, 0x80}, {1, 0x7F}, 0, 0, 2, -1, 0},
      {"char cut", CharCompare, {1, 2}, {1, 2, 3}, 2, 0, 3, 0, 2101},
  };
  for (const ByteCase& c : cases) {
    int status = -1;
    EXPECT_EQ(c.compare(1, c.len1, c.one.data(), c.len2, c.two.data(), 0, c.count, status), c.expected) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

TEST(TypeCompare, CutOperandsAreNotReadBeyondTheirLength) {
  // Six bytes hold one long and a part of the next: only the whole one is
  // compared, and the heap block of six bytes is never read beyond.
  std::vector<unsigned char> cut = {1, 0, 0, 0, 2, 0};
  const int32_t full[2] = {1, 2};
  int status = 0;
  EXPECT_EQ(LongCompare(1, static_cast<uint32_t>(cut.size()), cut.data(), 0, full, 0, 2, status),
            0);
  EXPECT_EQ(status, 2101);
  std::vector<unsigned char> tiny = {1, 0};
  EXPECT_EQ(LongCompare(1, 2, tiny.data(), 0, full, 0, 1, status), 0);
  EXPECT_EQ(status, 2101);
}

TEST(TypeCompare, Int64AndBoolean) {
  int status = -1;
  const ZrInt64 minusOne(-1L);
  const ZrInt64 big(0xFFFFFFFFul);
  EXPECT_EQ(Int64Compare(8, 0, &minusOne, 0, &big, 0, 1, status), -1);
  EXPECT_EQ(Int64Compare(8, 0, &big, 0, &minusOne, 0, 1, status), 1);
  // Images keep the low word first, also most significant byte first.
  const unsigned char one[8] = {0, 0, 0, 1, 0, 0, 0, 0};
  const unsigned char two[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(Int64Compare(2, 0, one, 0, two, 0, 1, status), -1);
  EXPECT_EQ(status, 0);
  ZrBoolean null;
  null.SetNullValue();
  const ZrBoolean no(0L);
  const ZrBoolean yes(1L);
  EXPECT_EQ(BooleanCompare(8, 0, &null, 0, &null, 0, 1, status), 0);
  EXPECT_EQ(BooleanCompare(8, 0, &null, 0, &no, 0, 1, status), -1);
  EXPECT_EQ(BooleanCompare(8, 0, &no, 0, &yes, 0, 1, status), -1);
  EXPECT_EQ(BooleanCompare(1, 0, &yes, 0, &null, 0, 1, status), 1);
}

}  // namespace
