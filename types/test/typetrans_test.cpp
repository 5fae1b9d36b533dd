// The translate routines of the fixed-width numbers: memory to memory,
// image into memory, memory into an image in the destination's byte order,
// and image to image copied unchanged, cut or zero-filled.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zrint64.h"
#include "zrtypetrans.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(TypeTranslate, FixedWidthNumbersInTheFourCases) {
  const int32_t values[2] = {0x01020304, -2};
  int32_t copy[2] = {0, 0};
  EXPECT_EQ(LongTranslate(copy, 8, 0, values, 8, 0, 2), 8u);
  EXPECT_EQ(copy[1], -2);

  Bytes image(8);
  EXPECT_EQ(LongTranslate(image.data(), 0x82, 8, values, 8, 0, 2), 8u);
  EXPECT_EQ(image, (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE}));

  int32_t loaded[2] = {0, 0};
  EXPECT_EQ(LongTranslate(loaded, 8, 0, image.data(), 2, 8, 2), 8u);
  EXPECT_EQ(loaded[0], 0x01020304);
  EXPECT_EQ(loaded[1], -2);

  // Between images nothing is swapped: a larger destination is zero-filled,
  // a smaller one gets what fits.
  Bytes larger(10, 0xAA);
  EXPECT_EQ(LongTranslate(larger.data(), 1, 10, image.data(), 2, 8, 2), 8u);
  EXPECT_EQ(larger, (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0}));
  Bytes smaller(5, 0xAA);
  EXPECT_EQ(LongTranslate(smaller.data(), 1, 5, image.data(), 2, 8, 2), 5u);
  EXPECT_EQ(smaller, (Bytes{1, 2, 3, 4, 0xFF}));
}

TEST(TypeTranslate, FloatsAndShortsFollowTheirPrimitives) {
  const float f = 1.0f;
  Bytes image(4);
  EXPECT_EQ(FloatTranslate(image.data(), 2, 4, &f, 8, 0, 1), 4u);
  EXPECT_EQ(image, (Bytes{0x3F, 0x80, 0, 0}));
  const int16_t s = 0x1234;
  Bytes two(2);
  EXPECT_EQ(ShortTranslate(two.data(), 1, 2, &s, 8, 0, 1), 2u);
  EXPECT_EQ(two, (Bytes{0x34, 0x12}));
  int32_t e = 0;
  const Bytes enumImage = {0, 0, 0, 7};
  EXPECT_EQ(EnumTranslate(&e, 8, 0, enumImage.data(), 2, 4, 1), 4u);
  EXPECT_EQ(e, 7);
}

TEST(TypeTranslate, Int64KeepsTheLowWordFirst) {
  const ZrInt64 value(0x01020304u, 0x05060708);
  Bytes image(8);
  EXPECT_EQ(Int64Translate(image.data(), 2, 8, &value, 8, 0, 1), 8u);
  EXPECT_EQ(image, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  ZrInt64 back;
  EXPECT_EQ(Int64Translate(&back, 8, 0, image.data(), 2, 8, 1), 8u);
  EXPECT_TRUE(back == value);
}

}  // namespace
