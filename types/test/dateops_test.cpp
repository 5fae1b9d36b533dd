// The type-table routines of ZrDate, ZrTime and ZrSeal beside their
// classes: date images with the "any" parts of the second operand, hashes
// alike in memory and as images, the index estimates over day numbers and
// seconds, conversions, memory and defaults, the seal's text slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zrdate.h"
#include "zridxbounds.h"
#include "zrint64.h"
#include "zrport.h"
#include "zrseal.h"
#include "zrstring.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Drives the routines of dates (12), times (13) and seals (39) mostly through ZrTypeMgr by type
// number, as a caller that knows no class would. Values are built directly, turned into byte
// images where a test needs them, and the results for images and for objects in memory are held
// against each other. The manager calls use format 8 for objects and 1 or 2 for images. Arrays
// obtained from the manager go back through its Delete with the same type and count, and
// conversion data is deleted directly.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// The hash multiplies the packed value by this number modulo 2^32, which is why the expectations
// are computed in uint32_t.
const uint32_t M = 1103515245u;

// Sets the fields unchecked, so -1 can be given for a part that is to be skipped.
ZrDate Date(int year, int month, int day) {
  ZrDate d(0L);
  d.year = static_cast<int16_t>(year);
  d.month = static_cast<signed char>(month);
  d.day = static_cast<signed char>(day);
  return d;
}

// A date image has 4 bytes: two for the year, one for the month, one for the day. Format 1 puts
// the low byte of the year first, format 2 the high byte.
Bytes DateImage(const ZrDate& d, unsigned char format = 1) {
  Bytes image(4);
  DateStore(image.data(), &d, format, 1);
  return image;
}

// A part whose bytes are all 0xFF, the value -1, matches anything. Against 2001-05-17 the pattern
// "month 5" gives 0, and day 18 gives -1 because 17 is less. With op 0x10 the same matching
// pattern gives 1 instead of 0.
TEST(DateSlots, AnyYearMonthAndDayOfTheSecondOperand) {
  ZrTypeMgr manager(5);
  const Bytes may17 = DateImage(Date(2001, 5, 17));
  struct Case {
    Bytes pattern;
    unsigned short op;
    int32_t expected;
  } cases[] = {
      {{0xFF, 0xFF, 5, 0xFF}, 0, 0},         {{0xFF, 0xFF, 5, 0xFF}, 0x10, 1},
      {{0xFF, 0xFF, 0xFF, 17}, 0, 0},        {{0xFF, 0xFF, 0xFF, 18}, 0, -1},
      {DateImage(Date(2001, -1, -1)), 0, 0}, {DateImage(Date(2001, 6, -1)), 0, -1},
      {DateImage(Date(2001, 5, 16)), 0, 1},  {DateImage(Date(2002, 1, 1)), 0, -1},
  };
  for (const Case& c : cases) {
    // Set to -1 so that the check below sees the 0 written by the call.
    int code = -1;
    EXPECT_EQ(manager.Cmp(12, 0, may17.data(), 0, c.pattern.data(), c.op, 1, 1, code), c.expected)
        << int(c.pattern[2]) << "/" << int(c.pattern[3]) << " op " << c.op;
    EXPECT_EQ(code, 0);
  }
  // In memory the date order, cut to -1, 0 and 1.
  const ZrDate later = Date(2024, 1, 1);
  const ZrDate earlier = Date(2020, 1, 1);
  int code = 0;
  // The years differ by 4, and ZrDate's own != would return that; the table routine returns only
  // the sign.
  EXPECT_EQ(manager.Cmp(12, 0, &later, 0, &earlier, 0, 1, 8, code), 1);
  const ZrDate anyMonth = Date(2024, -1, 5);
  const ZrDate july5 = Date(2024, 7, 5);
  // The skipped month stands in the first operand this time, and the dates still compare equal.
  EXPECT_EQ(manager.Cmp(12, 0, &anyMonth, 0, &july5, 0, 1, 8, code), 0);
}

TEST(DateSlots, HashesOfDatesTimesAndSeals) {
  ZrTypeMgr manager(5);
  const ZrDate d = Date(2005, 6, 28);
  int code = -1;
  // Year, month and day are packed as year * 65536 + month * 256 + day. The image in the other
  // byte order must give the same number, so a stored date and one in memory hash alike.
  const uint32_t expected = (2005u * 65536 + 6 * 256 + 28) * M;
  EXPECT_EQ(manager.Hash(12, 0, &d, 1, 8, code), expected);
  const Bytes image = DateImage(d, 2);
  EXPECT_EQ(manager.Hash(12, 4, image.data(), 1, 2, code), expected);
  const ZrTime t(3723L);  // 01:02:03
  // 3723 seconds are 01:02:03, packed like a date with the hour at 65536.
  EXPECT_EQ(manager.Hash(13, 0, &t, 1, 8, code), (65536u + 2 * 256 + 3) * M);
  ZrSeal seal;
  seal.ConvertFrom(ZrInt64(0x12345678u, 0x9abc));
  // The seal's three 16-bit words are joined by exclusive or: 0x9abc ^ 0x1234 = 0x8888, and 0x8888
  // ^ 0x5678 = 0xdef0. The two arguments of ZrInt64 are the low word and then the high word.
  EXPECT_EQ(manager.Hash(39, 0, &seal, 1, 8, code), (0x9abcu ^ 0x1234u ^ 0x5678u) * M);
  Bytes sealImage(6);
  manager.Translate(39, sealImage.data(), 1, 6, &seal, 8, 0, 1);
  // The image holds 6 bytes with the highest first, even though format 1 was asked for.
  EXPECT_EQ(sealImage, (Bytes{0x9a, 0xbc, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(manager.Hash(39, 6, sealImage.data(), 1, 1, code),
            manager.Hash(39, 0, &seal, 1, 8, code));
}

// Puts the bytes into a block from zrport::Allocate and hands that block to the caller, who stores
// it as an end of a ZrIdxBounds.
char* Copy(const Bytes& image) {
  char* block = static_cast<char*>(zrport::Allocate(image.size()));
  std::memcpy(block, image.data(), image.size());
  return block;
}

// Both ends count, so January 1 to 10 makes 10 days. For January 6, "equal" covers 1 of them and
// "less" the 5 days before it.
TEST(DateSlots, IndexEstimatesOverDayNumbersAndSeconds) {
  ZrTypeMgr manager(5);
  ZrIdxBounds range;
  range.lower = Copy(DateImage(Date(2024, 1, 1)));
  range.lowerLength = 4;
  range.upper = Copy(DateImage(Date(2024, 1, 10)));
  range.upperLength = 4;
  const Bytes value = DateImage(Date(2024, 1, 6));
  unsigned short flags = 1;
  ZrIdxBounds scan;
  EXPECT_FLOAT_EQ(manager.EvalAndBound(12, &range, flags, value.data(), 1, 1, &scan, nullptr),
                  0.1f);
  EXPECT_EQ(scan.lowerLength, 4);
  flags = 2;
  EXPECT_FLOAT_EQ(manager.EvalAndBound(12, &range, flags, value.data(), 1, 1, nullptr, nullptr),
                  0.5f);
  // With no range known the estimate is 0.
  EXPECT_EQ(manager.EvalAndBound(12, nullptr, flags, value.data(), 1, 1, nullptr, nullptr), 0.0f);

  ZrIdxBounds times;
  const Bytes zero = {0, 0, 0};
  const Bytes nine = {0, 0, 9};
  times.lower = Copy(zero);
  times.lowerLength = 3;
  times.upper = Copy(nine);
  times.upperLength = 3;
  const Bytes five = {0, 0, 5};
  // Of the seconds 0 to 9, four lie above 5, hence 0.4. The extra 0x10 must not disturb the choice
  // made by the 4.
  flags = 0x10 | 4;  // a compare operation beside the operator
  EXPECT_FLOAT_EQ(manager.EvalAndBound(13, &times, flags, five.data(), 1, 1, nullptr, nullptr),
                  0.4f);
}

// Dates travel as their day number and times as seconds of the day, both as decimal text; a null
// date becomes a null string and comes back null.
TEST(DateSlots, ConversionsMemoryAndDefaults) {
  ZrTypeMgr manager(5);
  ZrDate dates[2] = {Date(2024, 1, 1), Date(0, 0, 0)};
  dates[1].SetNullValue();
  ZrTypeConvertData* data = manager.ConvertTo(12, dates, 2);
  EXPECT_EQ(Text(*data->GetString(0)), "2460311");
  EXPECT_TRUE(data->GetString(1)->IsNullValue());
  auto* back = static_cast<ZrDate*>(manager.ConvertFrom(12, data, 2));
  EXPECT_TRUE(back[0] == dates[0]);
  EXPECT_TRUE(back[1].IsNullValue());
  manager.Delete(12, back, 2);
  delete data;
  const ZrTime t(43200L);
  ZrTypeConvertData* seconds = manager.ConvertTo(13, &t, 1);
  EXPECT_EQ(Text(*seconds->GetString(0)), "43200");
  delete seconds;
  // The last argument asks for null values: 1 gives null dates here, while 0 below gives a time of
  // 0 seconds.
  auto* nullDates = static_cast<ZrDate*>(manager.DefaultValue(12, 2, 1));
  EXPECT_TRUE(nullDates[1].IsNullValue());
  manager.Delete(12, nullDates, 2);
  auto* times = static_cast<ZrTime*>(manager.DefaultValue(13, 1, 0));
  EXPECT_EQ(static_cast<long>(*times), 0);
  manager.Delete(13, times, 1);
  EXPECT_EQ(manager.SupportsNullValue(12), 1);
  ZrDate d = Date(2024, 2, 2);
  EXPECT_EQ(manager.SetNullValue(12, &d), 0);
  EXPECT_EQ(manager.IsNullValue(12, &d), 1);

  ZrSeal seal;
  // Low word 77 and high word 1 make 4294967296 + 77 = 4294967373, a number that needs more than
  // 32 bits. Scanning the printed text must give the same seal back.
  seal.ConvertFrom(ZrInt64(77u, 1));
  ZrString out;
  manager.PrintToZrString(39, out, &seal, nullptr, 1);
  EXPECT_EQ(Text(out), "4294967373");
  ZrSeal scanned;
  manager.ScanFromZrString(39, &scanned, out, nullptr, 1);
  EXPECT_TRUE(scanned == seal);
  // Even when null is asked for, the result equals a default ZrSeal, unlike the dates above.
  auto* zeroSeals = static_cast<ZrSeal*>(manager.DefaultValue(39, 1, 1));
  EXPECT_TRUE(*zeroSeals == ZrSeal());
  manager.Delete(39, zeroSeals, 1);
}

}  // namespace
