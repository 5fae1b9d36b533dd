// Conversion between basic types through their texts, and the memory, null
// and default routines of the fixed-width numbers and the value classes,
// all through the type manager's table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "zrblob.h"
#include "zrboolean.h"
#include "zrint64.h"
#include "zrobjid.h"
#include "zristring.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Takes Len() bytes instead of stopping at a terminator, so a wrong length shows up in the
// comparison as well as wrong characters.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// Converts one value of type `from` into a new value of type `to`.
void* Convert(ZrTypeMgr& manager, char from, const void* value, char to) {
  // ConvertTo writes the one value as a text into a new ZrTypeConvertData, which belongs to this
  // function until the delete below. The count of 1 has to be the same in both halves of the
  // conversion.
  ZrTypeConvertData* data = manager.ConvertTo(from, value, 1);
  // An ASSERT returns without a value, which a function with a result does not allow, so the check
  // here only records a failure and goes on.
  EXPECT_NE(data, nullptr);
  // The new value belongs to the caller, who gives it back through manager.Delete with the id
  // passed as `to` and a count of 1.
  void* made = manager.ConvertFrom(to, data, 1);
  delete data;
  return made;
}

TEST(TypeConvert, NumbersThroughTheirTexts) {
  ZrTypeMgr manager(5);
  const int16_t threeHundred = 300;
  auto* c = static_cast<signed char*>(Convert(manager, 1, &threeHundred, 0));
  // 300 is 0x012C, and only the low byte 0x2C, which is 44, stays in a char.
  EXPECT_EQ(static_cast<unsigned char>(*c), 44);
  manager.Delete(0, c, 1);
  const char a = 'A';
  auto* s = static_cast<int16_t*>(Convert(manager, 0, &a, 1));
  // A char is not written as its code: the text "65" would have given 65 here. Since the short
  // holds 0, the way back to a char cannot restore 'A' either.
  EXPECT_EQ(*s, 0);
  auto* back = static_cast<signed char*>(Convert(manager, 1, s, 0));
  EXPECT_NE(*back, 'A');
  manager.Delete(1, s, 1);
  manager.Delete(0, back, 1);
  // The 32-bit long: ZrDWord values come back whole, texts beyond the range
  // are held to it.
  const uint32_t all = 0xFFFFFFFF;
  // 0xFFFFFFFF lies above INT32_MAX, so a scan that held the text to the signed range would give
  // 0x7FFFFFFF instead.
  auto* dword = static_cast<uint32_t*>(Convert(manager, 6, &all, 6));
  EXPECT_EQ(*dword, all);
  manager.Delete(6, dword, 1);
  const ZrString big("5000000000");
  auto* held = static_cast<int32_t*>(Convert(manager, 11, &big, 2));
  // Merely dropping the upper bits of 5000000000 would leave 705032704 (5000000000 - 4294967296);
  // the scan stops at 2147483647 instead.
  EXPECT_EQ(*held, INT32_MAX);
  manager.Delete(2, held, 1);
  const ZrString huge("1e300");
  auto* f = static_cast<float*>(Convert(manager, 11, &huge, 4));
  EXPECT_TRUE(std::isinf(*f));
  manager.Delete(4, f, 1);
  const double d = 2.5;
  auto* i64 = static_cast<ZrInt64*>(Convert(manager, 3, &d, 26));
  EXPECT_TRUE(*i64 == ZrInt64(-1L));  // the ZrInt64 scan refuses the full stop of "2.5"
  manager.Delete(26, i64, 1);
}

TEST(TypeConvert, BooleansBlobsAndStrings) {
  ZrTypeMgr manager(5);
  const ZrBoolean yes(1L);
  auto* one = static_cast<int32_t*>(Convert(manager, 27, &yes, 2));
  EXPECT_EQ(*one, 1);
  manager.Delete(2, one, 1);
  const int32_t two = 2;
  auto* no = static_cast<ZrBoolean*>(Convert(manager, 2, &two, 27));
  // The text "2" does not count as true the way a nonzero number does in C++; the state becomes 0.
  EXPECT_EQ(no->GetState(), 0);
  manager.Delete(27, no, 1);
  ZrBoolean null;
  null.SetNullValue();
  auto* stillNull = static_cast<ZrBoolean*>(Convert(manager, 27, &null, 27));
  EXPECT_TRUE(stillNull->IsNullValue());
  manager.Delete(27, stillNull, 1);

  const ZrBlob body("\x01\x02", 2);
  ZrTypeConvertData* data = manager.ConvertTo(18, &body, 1);
  // The lines below dereference this string, so the test has to stop here if there is none.
  ASSERT_NE(data->GetString(0), nullptr);
  EXPECT_TRUE(data->GetString(0)->IsEmpty());
  EXPECT_FALSE(data->GetString(0)->IsNullValue());
  // One value was converted, so index 1 is past the end and yields a null pointer.
  EXPECT_EQ(data->GetString(1), nullptr);
  auto* empty = static_cast<ZrBlob*>(manager.ConvertFrom(18, data, 1));
  EXPECT_FALSE(empty->IsNullValue());
  // The two bytes are lost on the way, because the blob's text was empty; the result is an empty
  // blob and not a null one.
  EXPECT_EQ(empty->Length(), 0);
  manager.Delete(18, empty, 1);
  delete data;

  const ZrIString legacy("text");
  auto* asString = static_cast<ZrString*>(Convert(manager, 20, &legacy, 11));
  EXPECT_EQ(Text(*asString), "text");
  // This conversion reads asString, which therefore may be deleted only after it.
  auto* asCaseI = static_cast<ZrCaseIString*>(Convert(manager, 11, asString, 21));
  EXPECT_STREQ(asCaseI->StrGet(), "text");
  manager.Delete(11, asString, 1);
  manager.Delete(21, asCaseI, 1);
  const ZrInt64 minus(-12L);
  auto* printed = static_cast<ZrString*>(Convert(manager, 26, &minus, 11));
  EXPECT_EQ(Text(*printed), "-12");
  manager.Delete(11, printed, 1);
}

// A text beyond the 32-bit range of the stored types' long converts into type
// id as the text that names the end of the range it passes: both make the
// same stored image.
void ExpectHeld(ZrTypeMgr& manager, char id, const char* beyond, const char* held) {
  const ZrString text(beyond);
  const ZrString end(held);
  void* converted = Convert(manager, 11, &text, id);
  void* expected = Convert(manager, 11, &end, id);
  ASSERT_NE(converted, nullptr);
  ASSERT_NE(expected, nullptr);
  unsigned char image[16] = {};
  unsigned char expectedImage[16] = {};
  const uint32_t size = manager.Store(id, image, converted, 1, 1);
  ASSERT_EQ(manager.Store(id, expectedImage, expected, 1, 1), size);
  EXPECT_EQ(std::memcmp(image, expectedImage, size), 0) << int{id} << " " << beyond;
  manager.Delete(id, converted, 1);
  manager.Delete(id, expected, 1);
}

struct HeldCase {
  const char* beyond;
  const char* held;
};

// The "day:seconds" texts of the dates with times: a day or a number of
// seconds beyond the 32-bit range converts as the end of the range it
// passes, so that a text from an older member never wraps a date.
TEST(TypeConvert, DaySecondsHeldToThe32BitRange) {
  ZrTypeMgr manager(5);
  const HeldCase cases[] = {
      {"9223372036854775807:0", "2147483647:0"},
      {"99999999999999999999:5", "2147483647:5"},
      {"-9223372036854775807:0", "-2147483648:0"},
      {"2440588:9223372036854775807", "2440588:2147483647"},
      {"2440588:-99999999999999999999", "2440588:-2147483648"},
  };
  for (char id : {char{19}, char{24}})
    for (const HeldCase& c : cases) ExpectHeld(manager, id, c.beyond, c.held);
}

// The dates and times that convert from a day number or a number of
// seconds: a number beyond the 32-bit range is the end of the range.
TEST(TypeConvert, DayNumbersAndSecondsHeldToThe32BitRange) {
  ZrTypeMgr manager(5);
  const HeldCase cases[] = {
      {"9223372036854775807", "2147483647"},
      {"99999999999999999999", "2147483647"},
      {"-9223372036854775807", "-2147483648"},
      {"-99999999999999999999", "-2147483648"},
  };
  // ZrDate, ZrTime, d_Date, d_Time.
  for (char id : {char{12}, char{13}, char{22}, char{23}})
    for (const HeldCase& c : cases) ExpectHeld(manager, id, c.beyond, c.held);
}

TEST(TypeMemory, FixedWidthArraysAndDefaults) {
  ZrTypeMgr manager(5);
  auto* chars = static_cast<char*>(manager.Create(0, 3));
  EXPECT_EQ(std::string(chars, 3), std::string(3, '\0'));
  manager.Delete(0, chars, 3);
  auto* shorts = static_cast<int16_t*>(manager.Create(1, 3));
  manager.ConstructorPtrGet(1)(shorts, 3, 0);
  // The or of the three elements is 0 only if each of them is 0, so one check covers the array.
  EXPECT_EQ(shorts[0] | shorts[1] | shorts[2], 0);
  const int16_t seven = 7;
  // The source is a single value. With the last argument 1 it is written to all three elements;
  // stepping through the source as an array would read past `seven`.
  manager.AssignmentPtrGet(1)(shorts, &seven, 3, 1);
  EXPECT_EQ(shorts[2], 7);
  manager.Delete(1, shorts, 3);
  auto* longs = static_cast<int32_t*>(manager.DefaultValue(2, 2, 0));
  EXPECT_EQ(longs[0], 0);
  EXPECT_EQ(longs[1], 0);
  manager.Delete(2, longs, 2);
  EXPECT_EQ(manager.IsNullValue(2, &seven), 0);
  EXPECT_EQ(manager.SupportsNullValue(2), 0);

  // The last argument asks for nulls: 1 gives null strings, 0 further down gives empty strings
  // that are not null. Looking at the second element shows that the routine went through the whole
  // array.
  auto* nulls = static_cast<ZrString*>(manager.DefaultValue(11, 2, 1));
  EXPECT_TRUE(nulls[0].IsNullValue());
  EXPECT_TRUE(nulls[1].IsNullValue());
  manager.Delete(11, nulls, 2);
  auto* empties = static_cast<ZrString*>(manager.DefaultValue(11, 2, 0));
  EXPECT_TRUE(empties[1].IsEmpty());
  EXPECT_FALSE(empties[1].IsNullValue());
  manager.Delete(11, empties, 2);
  auto* booleans = static_cast<ZrBoolean*>(manager.DefaultValue(27, 2, 1));
  EXPECT_TRUE(booleans[1].IsNullValue());
  manager.Delete(27, booleans, 2);
  auto* blobs = static_cast<ZrBlob*>(manager.DefaultValue(18, 1, 0));
  EXPECT_FALSE(blobs->IsNullValue());
  manager.Delete(18, blobs, 1);
}

// The identity, date-time and ODMG types have a default value too: the
// conversion of an empty string (an identifier of all parts 0).
TEST(TypeMemory, EveryTypeWithoutANullHasADefaultValue) {
  ZrTypeMgr manager(5);
  const struct {
    char id;
    const char* name;
  } types[] = {{15, "ZrObjId"}, {16, "ZrClassId"},  {17, "ZrRef"},         {19, "ZrDateTime"},
               {22, "d_Date"},  {23, "d_Time"},     {24, "d_Timestamp"},   {25, "d_Interval"}};
  const ZrString empty("");
  for (const auto& t : types) {
    SCOPED_TRACE(t.name);
    void* defaults = manager.DefaultValue(t.id, 2, 0);
    ASSERT_NE(defaults, nullptr);
    void* converted = Convert(manager, 11, &empty, t.id);
    ASSERT_NE(converted, nullptr);
    const uint16_t size = manager.MemLenGet(t.id, 1);
    EXPECT_EQ(manager.Cmp(t.id, defaults, converted, 0, 1, 8), 0);
    EXPECT_EQ(manager.Cmp(t.id, static_cast<char*>(defaults) + size, converted, 0, 1, 8), 0);
    manager.Delete(t.id, converted, 1);
    manager.Delete(t.id, defaults, 2);
  }
  auto* ids = static_cast<ZrObjId*>(manager.DefaultValue(15, 1, 0));
  ASSERT_NE(ids, nullptr);
  EXPECT_TRUE(*ids == ZrObjId(0, 0, 0));
  manager.Delete(15, ids, 1);
}

}  // namespace
