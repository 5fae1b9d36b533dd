// ZrSeal: its conversions from identifiers and 64-bit integers, the order
// of its words, the image that is most significant byte first in every
// format, its compare and index estimate, and its text through the print
// and scan routines of ZrInt64 (replaced here by stand-ins of the table).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zridxbounds.h"
#include "zrint64.h"
#include "zrobjid.h"
#include "zrport.h"
#include "zrseal.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Copies by Len rather than up to a terminating zero, so the comparison sees the string's own
// length.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

ZrSeal Seal(uint16_t high, uint16_t middle, uint16_t low) {
  ZrSeal seal;
  seal.high = high;
  seal.middle = middle;
  seal.low = low;
  return seal;
}

TEST(Seal, ConversionsFromIdentifiersAndIntegers) {
  ZrSeal seal;
  // The OR is zero only if all three words are, so one check covers the default constructor.
  EXPECT_EQ(seal.high | seal.middle | seal.low, 0);
  // The 32-bit part is split over two words, 0x1234 into middle and 0x5678 into low, and the
  // 16-bit part becomes high. The 77 reaches no word.
  seal.ConvertFrom(ZrObjId(77, 0x12345678u, 0x9abc));
  EXPECT_EQ(seal.high, 0x9abc);
  EXPECT_EQ(seal.middle, 0x1234);
  EXPECT_EQ(seal.low, 0x5678);
  ZrInt64 value;
  seal.ConvertTo(value);
  EXPECT_TRUE(value == ZrInt64(0x9abc12345678L));

  // The seal holds 48 bits, so only the lower half of the integer's high part fits: 0x00010002
  // becomes 2, and converting back gives 2, not the original.
  ZrSeal fromInteger;
  fromInteger.ConvertFrom(ZrInt64(0xdeadbeefu, 0x00010002));
  EXPECT_EQ(fromInteger.high, 2);
  EXPECT_EQ(fromInteger.middle, 0xdead);
  EXPECT_EQ(fromInteger.low, 0xbeef);
  fromInteger.ConvertTo(value);
  EXPECT_EQ(value.GetHigh(), 2);
  EXPECT_EQ(value.GetLow(), 0xdeadbeefu);
}

// The operator != returns the difference of the first unequal words, high before middle before
// low, so its sign gives the order. It is wider than 16 bits: 0xffff - 0 stays positive. The
// operator == returns plain 1 or 0.
TEST(Seal, OrderByWordDifferences) {
  EXPECT_EQ(Seal(1, 2, 10) != Seal(1, 2, 3), 7);
  EXPECT_EQ(Seal(1, 2, 3) != Seal(1, 5, 3), -3);
  EXPECT_EQ(Seal(0xffff, 0, 0) != Seal(0, 0xffff, 0xffff), 0xffff);
  EXPECT_EQ(Seal(4, 5, 6) == Seal(4, 5, 6), 1);
  EXPECT_EQ(Seal(4, 5, 6) == Seal(4, 5, 7), 0);
}

TEST(Seal, ImagesAreMostSignificantByteFirstInEveryFormat) {
  ZrSeal seal;
  seal.ConvertFrom(ZrObjId(0, 0x12345678u, 0x9abc));
  const std::vector<unsigned char> want{0x9a, 0xbc, 0x12, 0x34, 0x56, 0x78};
  for (unsigned char format : {1, 2}) {
    unsigned char image[6];
    EXPECT_EQ(SealStore(image, &seal, format, 1), 6u);
    EXPECT_EQ(std::vector<unsigned char>(image, image + 6), want) << int(format);
    ZrSeal back;
    EXPECT_EQ(SealLoad(&back, image, format, 1), 6u);
    EXPECT_EQ(back == seal, 1);
  }
  // Sizes are six bytes for each seal, whatever the format: 4 * 6 = 24. The null data pointers
  // show that the size depends on the count alone.
  EXPECT_EQ(SealNullSizeGet(4), 24u);
  EXPECT_EQ(SealSizeGet(nullptr, 8, 1, 2), 12u);
  EXPECT_EQ(SealSizeGetFromMemFile(nullptr, 1, 3), 18u);
  ZrSeal* made = static_cast<ZrSeal*>(SealCreate(3));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made[2].high | made[2].middle | made[2].low, 0);
  // The count passed here matches the one given to SealCreate.
  SealDelete(made, 3);
}

TEST(Seal, CompareImagesAndValues) {
  // The first elements are equal, so the result must come from the second. Their low words 0x0100
  // and 0x00ff would sort the other way if the low byte were compared first.
  const ZrSeal a[2] = {Seal(1, 2, 3), Seal(1, 2, 0x0100)};
  const ZrSeal b[2] = {Seal(1, 2, 3), Seal(1, 2, 0x00ff)};
  unsigned char ia[12], ib[12];
  SealStore(ia, a, 1, 2);
  SealStore(ib, b, 1, 2);
  int warning = -1;
  EXPECT_EQ(SealCompare(1, 0, ia, 0, ib, 0, 2, warning), 1);  // 0x01 - 0x00
  EXPECT_EQ(warning, 0);
  EXPECT_EQ(SealCompare(8, 0, a, 0, b, 0, 2, warning), 1);  // 0x100 - 0xff
  EXPECT_EQ(SealCompare(8, 0, b, 0, a, 0, 2, warning), -1);
  // The arrays differ, yet the result is 0, so a caller must look at the warning to tell this from
  // equality.
  EXPECT_EQ(SealCompare(1, 9, ia, 0, ib, 0, 2, warning), 0);
  EXPECT_EQ(warning, 2101);
}

// The image lies in a block from zrport::Allocate, which passes to the caller, here the bounds of
// the range.
char* Image(const ZrSeal& seal) {
  char* block = static_cast<char*>(zrport::Allocate(6));
  SealStore(block, &seal, 1, 1);
  return block;
}

TEST(Seal, IndexEstimateOverTheValues) {
  ZrIdxBounds range;
  range.lower = Image(Seal(0, 0, 0));
  range.lowerLength = 6;
  range.upper = Image(Seal(0, 0, 9));
  range.upperLength = 6;
  unsigned char five[6];
  const ZrSeal fiveSeal = Seal(0, 0, 5);
  SealStore(five, &fiveSeal, 1, 1);
  // The range 0 to 9 holds ten values. For key 5, flag 1 (equal) takes one of them, 2 (less) takes
  // 0 to 4, and 4 (greater) takes 6 to 9. Flag 6 joins the last two: 0.5 + 0.4 = 0.9.
  struct Case {
    unsigned short flags;
    float want;
  } cases[] = {{1, 0.1f}, {2, 0.5f}, {4, 0.4f}, {6, 0.9f}};
  for (const Case& c : cases) {
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(SealEvalAndBound(&range, flags, five, 1, 1, nullptr), c.want) << c.flags;
  }
  // A key at the top of the range: less-or-equal measures it, greater
  // measures nothing but still counts the one value inside the bounds.
  unsigned char nine[6];
  const ZrSeal nineSeal = Seal(0, 0, 9);
  SealStore(nine, &nineSeal, 1, 1);
  unsigned short flags = 4;
  EXPECT_FLOAT_EQ(SealEvalAndBound(&range, flags, nine, 1, 1, nullptr), 0.1f);

  ZrIdxBounds bounds;
  flags = 1;
  // Without a range but with a bounds object, the call fills in the bounds from the key. Equality
  // sets both ends.
  SealEvalAndBound(nullptr, flags, five, 1, 1, &bounds);
  ASSERT_NE(bounds.lower, nullptr);
  ASSERT_NE(bounds.upper, nullptr);
  EXPECT_EQ(bounds.lowerLength, 6);
  EXPECT_EQ(std::memcmp(bounds.upper, five, 6), 0);
}

ZrString& PrintInteger(ZrString& out, const void* value, const char* format, uint32_t) {
  const ZrInt64& n = *static_cast<const ZrInt64*>(value);
  // The high part is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const long long whole = static_cast<long long>(static_cast<uint64_t>(n.GetHigh()) << 32 | n.GetLow());
  out += ZrString((std::string(format) + ":" + std::to_string(whole)).c_str());
  return out;
}

void* ScanInteger(void* value, const ZrString& text, const char* format, uint32_t) {
  // An empty text makes strtoull return 0.
  const uint64_t whole = std::strtoull(text.StrGet(), nullptr, 10);
  *static_cast<ZrInt64*>(value) =
      ZrInt64(static_cast<uint32_t>(whole), static_cast<int32_t>(whole >> 32));
  EXPECT_STREQ(format, "%S");
  return value;
}

TEST(Seal, TextGoesThroughTheIntegerRoutines) {
  ZrTypeMgr manager(5);
  // Each exchange returns the routine it replaces, kept for the end. Only EXPECT checks follow, so
  // a failed one does not return before the restore.
  const ZrTypePrintFunc print = manager.ExchangePrintToZrStringFunc(kZrTypeInt64, PrintInteger);
  const ZrTypeScanFunc scan = manager.ExchangeScanFromZrStringFunc(kZrTypeInt64, ScanInteger);
  ZrSeal seal;
  seal.ConvertFrom(ZrObjId(0, 0x12345678u, 0x9abc));
  ZrString out;
  EXPECT_EQ(Text(seal.PrintToZrString(out)), "%S:170132549949048");

  // Starting from nonzero words shows that the scan overwrites all three.
  ZrSeal scanned = Seal(1, 1, 1);
  scanned.ScanFromZrString(ZrString("170132549949048"));
  EXPECT_EQ(scanned == seal, 1);
  scanned.ScanFromZrString(ZrString(""));
  EXPECT_EQ(scanned == ZrSeal(), 1);
  // The routines are the process's: put back.
  manager.ExchangePrintToZrStringFunc(kZrTypeInt64, print);
  manager.ExchangeScanFromZrStringFunc(kZrTypeInt64, scan);
}

}  // namespace
