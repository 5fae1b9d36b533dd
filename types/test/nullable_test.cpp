// The nullable basic values: their images with the flag before the value
// (after it in memory), loads that take only the flag byte 1 for null,
// compare and hash with nulls, the eval-and-bound measure with nulls, the
// text forms with the null print string and the conversions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zridxbounds.h"
#include "zrnullable.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The length comes from Len, so a comparison covers the whole text and does not stop at a zero
// byte.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// The multiplier of the hash. The expected hashes are products in 32-bit unsigned arithmetic,
// which wraps.
const uint32_t M = 1103515245u;

// A short takes 3 bytes, one for the flag and two for the value. Format 1 stores the low byte
// first, format 2 the high byte first, and format 8 is the layout in memory with the flag last.
TEST(Nullable, ImagesInEachFormat) {
  ZrTypeMgr manager(5);
  ZrNull_short null;
  const ZrNull_short value(0x1234);
  Bytes image(3);
  EXPECT_EQ(manager.Store(30, image.data(), &null, 1, 1), 3u);
  EXPECT_EQ(image, (Bytes{1, 0, 0}));
  manager.Store(30, image.data(), &value, 2, 1);
  EXPECT_EQ(image, (Bytes{0, 0x12, 0x34}));
  manager.Store(30, image.data(), &value, 8, 1);
  EXPECT_EQ(image, (Bytes{0x34, 0x12, 0}));
  // A flag byte other than 1 is not null.
  const Bytes two = {2, 0x05, 0x00};
  ZrNull_short loaded;
  EXPECT_EQ(manager.Load(30, &loaded, two.data(), 1, 1), 3u);
  EXPECT_FALSE(loaded.IsNullValue());
  EXPECT_EQ(loaded.value, 5);
  const Bytes one = {1, 0x05, 0x00};
  manager.Load(30, &loaded, one.data(), 1, 1);
  // With the flag at 1 the stored 5 is ignored and the value is loaded as 0.
  EXPECT_TRUE(loaded.IsNullValue());
  EXPECT_EQ(loaded.value, 0);
  // Three values of one flag byte and eight value bytes make 27.
  EXPECT_EQ(manager.DiskLenGet(38, nullptr, 1, 3, 8), 27u);
  // In memory the flag after an 8-byte double is padded to the double's alignment, so the size is
  // 16 and not 9.
  EXPECT_EQ(manager.MemLenGet(37, 1), 16);
}

TEST(Nullable, CompareAndHashWithNulls) {
  ZrTypeMgr manager(5);
  // Default values are null, so element 0 of both arrays stays null and only element 1 gets a
  // number.
  ZrNull_int a[2];
  ZrNull_int b[2];
  a[1] = ZrNull_int(5);
  b[1] = ZrNull_int(7);
  int code = -1;
  // The two nulls count as equal, so the result comes from 5 against 7.
  EXPECT_EQ(manager.Cmp(32, 0, a, 0, b, 0, 2, 8, code), -1);
  EXPECT_EQ(manager.Cmp(32, 0, a, 0, b, 0, 1, 8, code), 0);
  // A null sorts before any number, which makes 5 the greater operand.
  EXPECT_EQ(manager.Cmp(32, 0, &a[1], 0, &b[0], 0, 1, 8, code), 1);
  // Three equal values whose first image holds two.
  ZrNull_int three[3] = {ZrNull_int(1), ZrNull_int(1), ZrNull_int(1)};
  Bytes image(15);
  manager.Store(32, image.data(), three, 1, 3);
  // A length of 10 covers two of the 5-byte images. The values present are equal, so the result is
  // 0 and the code reports the early end; a length of 0 sets no limit.
  EXPECT_EQ(manager.Cmp(32, 10, image.data(), 0, image.data(), 0, 3, 1, code), 0);
  EXPECT_EQ(code, 2101);

  ZrNull_long null;
  EXPECT_EQ(manager.Hash(34, 0, &null, 1, 8, code), 0xFEFE7575u);
  ZrNull_long nulls[2];
  // Two nulls cancel out, as an exclusive or of two equal hashes does.
  EXPECT_EQ(manager.Hash(34, 0, nulls, 2, 8, code), 0u);
  const ZrNull_long one(1);
  EXPECT_EQ(manager.Hash(34, 0, &one, 1, 8, code), M);
  // The unsigned members hash as their signed bases.
  const ZrNull_uchar e9(0xE9);
  // The byte 0xE9 is extended with its sign to 0xFFFFFFE9 before the multiplication.
  EXPECT_EQ(manager.Hash(29, 0, &e9, 1, 8, code), 0xFFFFFFE9u * M);
}

// The copy is made with zrport::Allocate because it becomes a bound of a ZrIdxBounds; the tests do
// not free it themselves.
char* Copy(const Bytes& image) {
  char* block = static_cast<char*>(zrport::Allocate(image.size()));
  std::memcpy(block, image.data(), image.size());
  return block;
}

// The range 3 to 9 holds seven integers, hence the divisor 7. Flag 1 asks for equality and counts
// one value, or a tenth of one for null. Flag 4 asks for greater values: 6, 7, 8 and 9 for the
// operand 5.
TEST(Nullable, EvalAndBoundWithNulls) {
  ZrTypeMgr manager(5);
  ZrIdxBounds range;
  range.lower = Copy({0, 3, 0, 0, 0});
  range.lowerLength = 5;
  range.upper = Copy({0, 9, 0, 0, 0});
  range.upperLength = 5;
  const Bytes nullValue = {1, 0, 0, 0, 0};
  unsigned short flags = 1;
  ZrIdxBounds scan;
  EXPECT_FLOAT_EQ(manager.EvalAndBound(32, &range, flags, nullValue.data(), 1, 1, &scan, nullptr),
                  0.1f / 7);
  // The same call also fills the scan bounds, and a null gets a full 5-byte image there.
  EXPECT_EQ(scan.lowerLength, 5);
  const Bytes five = {0, 5, 0, 0, 0};
  EXPECT_FLOAT_EQ(manager.EvalAndBound(32, &range, flags, five.data(), 1, 1, nullptr, nullptr),
                  1.0f / 7);
  flags = 4;
  EXPECT_FLOAT_EQ(manager.EvalAndBound(32, &range, flags, five.data(), 1, 1, nullptr, nullptr),
                  4.0f / 7);
  // The flags are passed by a non-const reference, so they are set again before the next call.
  flags = 4;
  EXPECT_FLOAT_EQ(manager.EvalAndBound(32, &range, flags, nullValue.data(), 1, 1, nullptr, nullptr),
                  0.5f / 7);
}

// The stored image (format 1) of one nullable value of type `type`.
template <class N>
Bytes ImageOf(ZrTypeMgr& manager, char type, const N& value) {
  Bytes image(16);
  image.resize(manager.Store(type, image.data(), &value, 1, 1));
  return image;
}

// Where the index's lowest key is null (nulls sort first) or 64-bit
// neighbours are one double apart, a comparison that keys between the
// bounds may satisfy still measures at least one key, so that it does not
// read as an empty range; one beyond the bounds measures nothing, and a
// null lower bound above a negative upper one leaves a span of one.
TEST(Nullable, EvalAndBoundMeasuresWhatTheBoundsMayHold) {
  ZrTypeMgr manager(5);
  const ZrNull_long null;
  const ZrNull_ZrInt64 top(ZrInt64(0xFFFFFFFFu, 0x7FFFFFFF)), belowTop(ZrInt64(0xFFFFFFFEu, 0x7FFFFFFF));
  const struct {
    const char* name;
    Bytes lower, upper, value;
    char type;
    unsigned short flags;
    float want;
  } cases[] = {
      {"[null, 9]: = 5", ImageOf(manager, 34, null), ImageOf(manager, 34, ZrNull_long(9)),
       ImageOf(manager, 34, ZrNull_long(5)), 34, 1, 1.0f / 10},
      {"[null, 9]: < 5", ImageOf(manager, 34, null), ImageOf(manager, 34, ZrNull_long(9)),
       ImageOf(manager, 34, ZrNull_long(5)), 34, 2, 1.0f / 10},
      {"[null, 9]: = null", ImageOf(manager, 34, null), ImageOf(manager, 34, ZrNull_long(9)),
       ImageOf(manager, 34, null), 34, 1, 1.0f / 10},
      {"[null, 9]: > null", ImageOf(manager, 34, null), ImageOf(manager, 34, ZrNull_long(9)),
       ImageOf(manager, 34, null), 34, 4, 1.0f / 10},
      {"[null, 9]: > 9", ImageOf(manager, 34, null), ImageOf(manager, 34, ZrNull_long(9)),
       ImageOf(manager, 34, ZrNull_long(9)), 34, 4, 0.0f},
      {"[null, -3]: = -5", ImageOf(manager, 34, null), ImageOf(manager, 34, ZrNull_long(-3)),
       ImageOf(manager, 34, ZrNull_long(-5)), 34, 1, 1.0f},
      {"[max - 1, max]: = max", ImageOf(manager, 38, belowTop), ImageOf(manager, 38, top),
       ImageOf(manager, 38, top), 38, 1, 1.0f},
      {"[max - 1, max]: > max - 1", ImageOf(manager, 38, belowTop), ImageOf(manager, 38, top),
       ImageOf(manager, 38, belowTop), 38, 4, 1.0f},
      {"[max - 1, max]: > max", ImageOf(manager, 38, belowTop), ImageOf(manager, 38, top),
       ImageOf(manager, 38, top), 38, 4, 0.0f},
      // Doubles whose span overflows or dwarfs the measure keep the least
      // fraction a plain double's measure keeps, and nothing beyond them.
      {"[-DBL_MAX, DBL_MAX]: = 5", ImageOf(manager, 37, ZrNull_double(-DBL_MAX)),
       ImageOf(manager, 37, ZrNull_double(DBL_MAX)), ImageOf(manager, 37, ZrNull_double(5)), 37, 1,
       1.1920928955078125e-7f},
      {"[-1e300, 1e300]: > 1e299", ImageOf(manager, 37, ZrNull_double(-1e300)),
       ImageOf(manager, 37, ZrNull_double(1e300)), ImageOf(manager, 37, ZrNull_double(1e299)), 37, 4,
       0.45f},
      {"[null, 1e300]: = 5", ImageOf(manager, 37, ZrNull_double()), ImageOf(manager, 37, ZrNull_double(1e300)),
       ImageOf(manager, 37, ZrNull_double(5)), 37, 1, 1.1920928955078125e-7f},
      {"[-DBL_MAX, DBL_MAX]: < DBL_MAX", ImageOf(manager, 37, ZrNull_double(-DBL_MAX)),
       ImageOf(manager, 37, ZrNull_double(DBL_MAX)), ImageOf(manager, 37, ZrNull_double(DBL_MAX)), 37, 2, 1.0f},
      {"[-1e300, 1e300]: > 1e300", ImageOf(manager, 37, ZrNull_double(-1e300)),
       ImageOf(manager, 37, ZrNull_double(1e300)), ImageOf(manager, 37, ZrNull_double(1e300)), 37, 4, 0.0f},
  };
  for (const auto& c : cases) {
    ZrIdxBounds range;
    range.lower = Copy(c.lower);
    range.lowerLength = static_cast<uint8_t>(c.lower.size());
    range.upper = Copy(c.upper);
    range.upperLength = static_cast<uint8_t>(c.upper.size());
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(manager.EvalAndBound(c.type, &range, flags, c.value.data(), 1, 1, nullptr, nullptr), c.want)
        << c.name;
  }
}

TEST(Nullable, TextFormsAndConversions) {
  ZrTypeMgr manager(5);
  ZrNull_short null;
  ZrString out;
  manager.PrintToZrString(30, out, &null, nullptr, 1);
  EXPECT_EQ(Text(out), "{NULL}");
  const ZrNull_short value(-12);
  // A format that fits the type is used as given, here with its width of 5.
  manager.PrintToZrString(30, out, &value, "%5hd", 1);
  EXPECT_EQ(Text(out), "  -12");
  manager.PrintToZrString(30, out, &value, "%s", 1);  // the default "%hd"
  EXPECT_EQ(Text(out), "-12");
  for (const char* text : {"{NULL}", "{NULL}x", ""}) {
    // The value starts as 3, so a null afterwards must come from the scan. Text after "{NULL}"
    // does not matter, and an empty text also counts as null.
    ZrNull_short v(3);
    manager.ScanFromZrString(30, &v, ZrString(text), nullptr, 1);
    EXPECT_TRUE(v.IsNullValue()) << text;
  }
  ZrNull_char c;
  // Despite "%c" the text is read as a number, so 0x41 gives 65 and not the character '0'.
  manager.ScanFromZrString(28, &c, ZrString("0x41"), "%c", 1);
  EXPECT_EQ(c.value, 65);
  EXPECT_FALSE(c.IsNullValue());
  ZrNull_double d;
  manager.ScanFromZrString(37, &d, ZrString("ldexp(0.75,4)"), "ldexp(%lf,%d)", 1);
  // The two parts are combined as 0.75 times 2 to the power 4, which is 12.
  EXPECT_EQ(d.value, 12.0);
  ZrNull_ZrInt64 big;
  manager.ScanFromZrString(38, &big, ZrString("-0x10"), "%x", 1);
  // The sign is accepted in front of the hex prefix, and the default print below shows the value
  // in decimal.
  EXPECT_TRUE(big.value == ZrInt64(-16L));
  manager.PrintToZrString(38, out, &big, nullptr, 1);
  EXPECT_EQ(Text(out), "-16");

  // Through strings: a null value gives the null string and back null.
  ZrNull_long values[2];
  values[1] = ZrNull_long(-7);
  ZrTypeConvertData* data = manager.ConvertTo(34, values, 2);
  EXPECT_TRUE(data->GetString(0)->IsNullValue());
  EXPECT_EQ(Text(*data->GetString(1)), "-7");
  // Three values are requested from data that holds two; the extra one comes back null.
  auto* back = static_cast<ZrNull_long*>(manager.ConvertFrom(34, data, 3));
  EXPECT_TRUE(back[0].IsNullValue());
  EXPECT_EQ(back[1].value, -7);
  EXPECT_TRUE(back[2].IsNullValue());
  // The count given to Delete matches the three values that ConvertFrom made.
  manager.Delete(34, back, 3);
  delete data;
  // Memory: created null, set null, default values null.
  auto* made = static_cast<ZrNull_float*>(manager.Create(36, 2));
  EXPECT_TRUE(made[1].IsNullValue());
  made[0] = ZrNull_float(1.5f);
  EXPECT_EQ(manager.IsNullValue(36, &made[0]), 0);
  // The result 0 means success here, and the number is cleared together with the flag being set.
  EXPECT_EQ(manager.SetNullValue(36, &made[0]), 0);
  EXPECT_TRUE(made[0].IsNullValue());
  EXPECT_EQ(made[0].value, 0.0f);
  manager.Delete(36, made, 2);
  auto* defaults = static_cast<ZrNull_int*>(manager.DefaultValue(32, 2, 0));
  EXPECT_TRUE(defaults[1].IsNullValue());
  manager.Delete(32, defaults, 2);
}

}  // namespace
