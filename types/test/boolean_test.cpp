// ZrBoolean: three states ordered null < false < true, equality of states,
// the comparisons against numbers, and the one-byte image.
#include <gtest/gtest.h>

#include "zrboolean.h"

namespace {

// The default constructor gives false, so null needs its own call.
ZrBoolean Null() {
  ZrBoolean b;
  b.SetNullValue();
  return b;
}

// A nonzero number, negative ones included, becomes state 1. Null is state -1, which puts it below
// false and true, and two nulls are equal with neither one less.
TEST(Boolean, StatesAndOrder) {
  EXPECT_EQ(ZrBoolean().GetState(), 0);
  EXPECT_TRUE(ZrBoolean(5) == ZrBoolean(1));
  EXPECT_EQ(ZrBoolean(-3).GetState(), 1);
  EXPECT_TRUE(ZrBoolean(0) < ZrBoolean(1));
  EXPECT_TRUE(ZrBoolean(1) > ZrBoolean(0));
  const ZrBoolean null = Null();
  EXPECT_TRUE(null.IsNullValue());
  EXPECT_EQ(null.GetState(), -1);
  EXPECT_TRUE(null < ZrBoolean(0));
  EXPECT_TRUE(null < ZrBoolean(1));
  EXPECT_FALSE(null > ZrBoolean(0));
  EXPECT_TRUE(ZrBoolean(0) > null);
  EXPECT_TRUE(null == Null());
  EXPECT_FALSE(null == ZrBoolean(0));
  EXPECT_FALSE(null < Null());
  EXPECT_FALSE(null > Null());
  // The number is taken by its truth, not its size: 7 counts as true, so it equals state 1.
  EXPECT_TRUE(ZrBoolean(1) == 7L);
  EXPECT_TRUE(ZrBoolean(1) > 0L);
  EXPECT_TRUE(ZrBoolean(0) < 2L);
  ZrBoolean b;
  b = 9L;
  EXPECT_EQ(b.GetState(), 1);
}

TEST(Boolean, ImageIsTheStateByte) {
  const ZrBoolean values[3] = {Null(), ZrBoolean(0), ZrBoolean(1)};
  unsigned char image[3] = {};
  // Storing in format 2 and loading in format 1 must agree, since a single byte has no byte order.
  // Null, state -1, is stored as 0xFF.
  EXPECT_EQ(BooleanStore(image, values, 2, 3), 3u);
  EXPECT_EQ(image[0], 0xFF);
  EXPECT_EQ(image[1], 0x00);
  EXPECT_EQ(image[2], 0x01);
  ZrBoolean back[3];
  EXPECT_EQ(BooleanLoad(back, image, 1, 3), 3u);
  EXPECT_TRUE(back[0].IsNullValue());
  EXPECT_TRUE(back[1] == ZrBoolean(0));
  EXPECT_TRUE(back[2] == ZrBoolean(1));
  EXPECT_EQ(BooleanNullSizeGet(4), 4u);
  EXPECT_EQ(BooleanSizeGet(image, 8, 1, 4), 4u);
}

}  // namespace
