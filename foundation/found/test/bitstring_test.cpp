// The bit string: single bits and their count, ranges that change only as a
// whole, the searches and the bytes that SetAll fills.
#include <gtest/gtest.h>

#include "handlerrecorder.h"
#include "zrbitstring.h"
#include "zrerrcodes.h"

namespace {

TEST(BitString, RangesChangeNothingWhenABitIsInTheWay) {
  _ZrBitString bits(10);
  uint32_t offending = 77;
  // Bits 8 to 10 would pass the end of a 10-bit string. A range refused for its bounds leaves the
  // offending offset untouched, hence the 77.
  EXPECT_EQ(bits.TestAndSetArea(8, 3, offending), ERR_ZR_NOT_ALLOWED);
  EXPECT_EQ(offending, 77u);
  EXPECT_EQ(bits.TestAndSetArea(2, 3, offending), 0);
  // Bit 4 is already set by the range 2 to 4. The offset reported counts from the start of the
  // range, so it is 0 and not 4.
  EXPECT_EQ(bits.TestAndSetArea(4, 2, offending), -1);
  EXPECT_EQ(offending, 0u);
  EXPECT_EQ(bits.GetNum(), 3u);
  int value = 0;
  EXPECT_EQ(bits.Get(5, value), 0);
  EXPECT_EQ(value, 0);  // the failed range left bit 5 clear

  uint32_t position = 0;
  EXPECT_EQ(bits.Find(0, 1, position), 0);
  EXPECT_EQ(position, 2u);
  // A search without a hit sets the position to the length, here 10.
  EXPECT_EQ(bits.Find(5, 1, position), ERR_ZR_NOT_ALLOWED);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(bits.Find(2, 0, position), 0);
  EXPECT_EQ(position, 5u);

  // Resetting fails on the first clear bit, reporting its offset.
  EXPECT_EQ(bits.TestAndResetArea(1, 3, offending), -1);
  EXPECT_EQ(offending, 0u);
  // Bits 3 and 4 are set and bit 5 is clear, so the offset is 2. The count of 3 below shows that
  // bits 3 and 4 were not cleared on the way.
  EXPECT_EQ(bits.TestAndResetArea(3, 3, offending), -1);
  EXPECT_EQ(offending, 2u);
  EXPECT_EQ(bits.GetNum(), 3u);
  EXPECT_EQ(bits.TestAndResetArea(2, 3, offending), 0);
  EXPECT_EQ(bits.GetNum(), 0u);
  EXPECT_EQ(bits.TestAndSetArea(0, 10, offending), 0);  // the whole string
  EXPECT_EQ(bits.GetNum(), 10u);
  EXPECT_EQ(bits.TestAndSetArea(10, 0, offending), 0);  // empty range at the end
  // Start plus count wraps to 1 in 32 bits, so a bounds check on the plain sum would let this
  // range through.
  EXPECT_EQ(bits.TestAndSetArea(0xFFFFFFFFu, 2, offending), ERR_ZR_NOT_ALLOWED);
}

// The steps build on each other in one string. Setting a set bit or resetting a clear one succeeds
// without moving the count, and an index of 20 or more is refused. After the last step only bit 3
// is set.
TEST(BitString, SingleBitsKeepTheCount) {
  _ZrBitString bits(20);
  struct Step {
    const char* op;
    uint32_t index;
    int result;
    uint32_t count;
  } steps[] = {
      {"set", 3, 0, 1},   {"set", 3, 0, 1},    {"set", 19, 0, 2},  {"set", 20, ERR_ZR_NOT_ALLOWED, 2},
      {"reset", 7, 0, 2}, {"reset", 3, 0, 1},  {"flip", 3, 0, 2},  {"flip", 19, 0, 1},
      {"flip", 20, ERR_ZR_NOT_ALLOWED, 1},     {"reset", 25, ERR_ZR_NOT_ALLOWED, 1},
  };
  for (const Step& s : steps) {
    int result;
    int old = -1;
    std::string op = s.op;
    if (op == "set") {
      result = bits.Set(s.index);
    } else if (op == "reset") {
      result = bits.Reset(s.index);
    } else {
      result = bits.Flip(s.index, old);
    }
    EXPECT_EQ(result, s.result) << op << " " << s.index;
    EXPECT_EQ(bits.GetNum(), s.count) << op << " " << s.index;
  }
  int value = 0;
  EXPECT_EQ(bits.Get(3, value), 0);
  // Get gives the mask within the byte, 8 for bit 3, so callers should test for nonzero and not
  // for 1.
  EXPECT_EQ(value, 1 << 3);  // the bit's mask value
  // Bit 11 has the same place in the second byte as bit 3 has in the first, so this shows that the
  // right byte is read.
  EXPECT_EQ(bits.Get(11, value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(bits.Get(20, value), ERR_ZR_NOT_ALLOWED);
  int old = -1;
  EXPECT_EQ(bits.Flip(3, old), 0);
  // Flip reports the state before the change as 1 or 0, unlike the mask that Get returns.
  EXPECT_EQ(old, 1);
  EXPECT_EQ(bits.Flip(3, old), 0);
  EXPECT_EQ(old, 0);
  EXPECT_EQ(bits.Length(), 20u);
}

TEST(BitString, SetAllFillsTheSpareBitsButFindStopsAtTheLength) {
  _ZrBitString bits(12);
  EXPECT_EQ(bits.SetAll(), 0);
  // Twelve bits occupy two bytes, and SetAll fills all 16 bits, but the count stays at the length.
  EXPECT_EQ(bits.GetNum(), 12u);
  uint32_t position = 0;
  EXPECT_EQ(bits.Find(0, 0, position), ERR_ZR_NOT_ALLOWED);
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(bits.Find(11, 1, position), 0);
  EXPECT_EQ(position, 11u);
  EXPECT_EQ(bits.Find(12, 1, position), ERR_ZR_NOT_ALLOWED);  // a spare bit is not found
  EXPECT_EQ(position, 12u);
  // The spare bits stay out of every search: bit 11 is the first clear one.
  EXPECT_EQ(bits.Reset(11), 0);
  EXPECT_EQ(bits.GetNum(), 11u);
  EXPECT_EQ(bits.Find(0, 0, position), 0);
  EXPECT_EQ(position, 11u);
  EXPECT_EQ(bits.ResetAll(), 0);
  EXPECT_EQ(bits.GetNum(), 0u);
  EXPECT_EQ(bits.Find(0, 1, position), ERR_ZR_NOT_ALLOWED);
  EXPECT_EQ(position, 12u);
}

// Each case has a single odd bit, first one set among clear bits, then one clear among set bits.
// Between start and hit lie whole bytes, as from 9 to 500, or nothing at all, as with 640 and 640.
TEST(BitString, SearchesCrossWholeBytes) {
  const uint32_t length = 1000;
  _ZrBitString bits(length);
  struct Case {
    uint32_t bit;
    uint32_t from;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {500, 9}, {999, 16}, {640, 640}};
  for (const Case& c : cases) {
    bits.ResetAll();
    bits.Set(c.bit);
    uint32_t position = 0;
    EXPECT_EQ(bits.Find(c.from, 1, position), 0) << c.bit;
    EXPECT_EQ(position, c.bit);
    bits.SetAll();
    bits.Reset(c.bit);
    EXPECT_EQ(bits.Find(c.from, 0, position), 0) << c.bit;
    EXPECT_EQ(position, c.bit);
    uint32_t offending = 0;
    EXPECT_EQ(bits.TestAndResetArea(c.from, length - c.from, offending), -1);
    // For the bit 500 searched from 9 the offset is 491.
    EXPECT_EQ(offending, c.bit - c.from);
  }
}

TEST(BitString, NoMemoryGivesAnEmptyString) {
  HandlerRecorder recorder;
  // Must come before the constructor, whose request for storage is the one that is to fail.
  zrport::FailNextAllocations(1);
  _ZrBitString bits(64);
  ASSERT_EQ(HandlerRecorder::Sizes().size(), 1u);
  EXPECT_EQ(HandlerRecorder::Sizes()[0], 9u);  // 64 / 8 + 1 bytes
  // The length drops to 0 when the storage is missing, so each index is out of range, while SetAll
  // still succeeds with nothing to fill.
  EXPECT_EQ(bits.Length(), 0u);
  EXPECT_EQ(bits.Set(0), ERR_ZR_NOT_ALLOWED);
  EXPECT_EQ(bits.SetAll(), 0);
  EXPECT_EQ(bits.GetNum(), 0u);
}

}  // namespace
