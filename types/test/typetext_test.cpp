// The text forms of the basic values: checked caller formats with the
// type's default in their place, texts cut at their buffers, the directives
// of ZrInt64, ZrBlob and the ordering form, and the scans with the null
// print string.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zrblob.h"
#include "zrboolean.h"
#include "zrint64.h"
#include "zristring.h"
#include "zrstring.h"
#include "zrstriter.h"
#include "zrtypemgr.h"
#include "zrtypetext.h"

namespace {

// Prints basic values into a ZrString and scans them back, comparing the texts and states that
// come out. Print hands one value to a type's print function and Text turns the result into a
// std::string with its full length, so most tests are a table of calls and expected texts. Calls
// with several values, or those that check the output's code set, go to the print functions
// directly. The scan tests start each target at a value other than the expected one, so a scan
// that stores nothing is noticed. Orders builds the input for the ordering form directives.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// The print function gets the address of the single by-value parameter, so a count above 1 would
// read past it. The test with two characters therefore calls CharPrint on an array.
template <typename T>
std::string Print(ZrTypePrintFunc print, T value, const char* format, uint32_t count = 1) {
  ZrString out;
  print(out, &value, format, count);
  return Text(out);
}

TEST(TypeText, NumbersWithCheckedFormats) {
  // The prints run while the table is being built; the loop below only compares. In the ldexp row
  // 4.0 is split into 0.5 times 2 to the 3rd. Unfitting formats fall back to the type's own
  // default, which for a block id carries the leading "#".
  struct Case {
    std::string printed;
    std::string expected;
  } cases[] = {
      {Print(ShortPrint, int16_t{-1}, "%hd"), "-1"},
      {Print(WordPrint, uint16_t{0xFFFF}, "%hu"), "65535"},
      {Print(IntPrint, int32_t{-7}, "%5d"), "   -7"},
      {Print(UnsignedPrint, uint32_t{4000000000u}, "%u"), "4000000000"},
      {Print(LongPrint, int32_t{-5}, "%ld"), "-5"},
      // The 32-bit long under an unsigned conversion.
      {Print(LongPrint, int32_t{-1}, "%lu"), "4294967295"},
      {Print(DwordPrint, uint32_t{0xFFFFFFFF}, "%ld"), "-1"},
      {Print(DwordPrint, uint32_t{0xFFFFFFFF}, "%lx"), "ffffffff"},
      {Print(BlockIdPrint, uint32_t{7}, "#%lu"), "#7"},
      // A caller's "%s" for a long gives way to "%ld"; so does "%d".
      {Print(LongPrint, int32_t{42}, "%s"), "42"},
      {Print(LongPrint, int32_t{42}, "%d"), "42"},
      {Print(BlockIdPrint, uint32_t{7}, "%n"), "#7"},
      {Print(FloatPrint, 1.5f, "%.2f"), "1.50"},
      {Print(DoublePrint, 4.0, "ldexp(%f,%d)"), "ldexp(0.500000,3)"},
      {Print(DoublePrint, 4.0, "%s %s"), "4.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
  const unsigned char bytes[2] = {0x41, 0x07};
  ZrString chars;
  // Both characters go through one call: 0x41 is printable and appears as A, while the control
  // character 7 is written out as 0x07.
  CharPrint(chars, bytes, "%c", 2);
  EXPECT_EQ(Text(chars), "A0x07");
}

TEST(TypeText, LongTextsAreCutAtTheBuffer) {
  // A large width still passes the format check, so the buffer size is what bounds the text.
  const std::string printed = Print(LongPrint, int32_t{5}, "%600ld");
  // 599 blanks and the digit, cut to the 511 characters of 512 bytes.
  EXPECT_EQ(printed, std::string(511, ' '));
  ZrString text(std::string(1000, 'q').c_str());
  ZrString out;
  // The minus sign puts the padding behind the text, so the cut removes only blanks and all 1000
  // letters remain.
  StringPrint(out, &text, "%-2000s", 1);
  // strlen(format) + length + 512 bytes: 1518 characters of the 2000.
  EXPECT_EQ(out.Len(), 7 + 1000 + 512 - 1);
}

TEST(TypeText, Int64Directives) {
  // Hex and octal show the sign and then the magnitude, not the two's complement bits: 255 is ff,
  // or 377 in octal. Each form adds its prefix, and an unknown directive such as %q is copied as
  // it stands.
  const ZrInt64 minus(-255L);
  EXPECT_EQ(Print(Int64Print, minus, "%x"), "-0xff");
  EXPECT_EQ(Print(Int64Print, minus, "%S"), "-255");
  EXPECT_EQ(Print(Int64Print, minus, "[%X|%o|%q]"), "[-0XFF|-0377|%q]");
  // The smallest value has no positive counterpart in 64 signed bits, so its magnitude, 2 to the
  // 63rd, must be handled as unsigned. In octal that is a 1 followed by 21 zeros.
  const ZrInt64 min(0u, INT32_MIN);
  EXPECT_EQ(Print(Int64Print, min, nullptr), "-9223372036854775808");
  EXPECT_EQ(Print(Int64Print, min, "%x"), "-0x8000000000000000");
  EXPECT_EQ(Print(Int64Print, min, "%o"), "-01000000000000000000000");
  // %S takes decimal and 0x forms, while %o insists on the leading 0 and %d refuses a hex prefix.
  // Literal characters of the format must match the text, and nothing may be left over at the end.
  // A failed scan stores -1, which cannot be told from a scanned -1.
  struct Scan {
    const char* text;
    const char* format;
    int64_t expected;
  } scans[] = {{"-255", "%S", -255}, {"-0xff", "%x", -255}, {"0x1F", "%S", 31},
               {"017", "%o", 15},    {"12", "%o", -1},      {"0x10", "%d", -1},
               {"(42)", "(%d)", 42}, {"[42)", "(%d)", -1},  {"4z", "%S", -1},
               {"99", nullptr, 99}};
  for (const Scan& s : scans) {
    ZrInt64 v(7L);
    Int64Scan(&v, ZrString(s.text), s.format, 1);
    // Joins the two 32-bit halves: -255 has 0xFFFFFFFF as its high word and 0xFFFFFF01 as its low
    // one.
    const uint64_t bits =
        (static_cast<uint64_t>(static_cast<uint32_t>(v.GetHigh())) << 32) | v.GetLow();
    const int64_t native = static_cast<int64_t>(bits);
    EXPECT_EQ(native, s.expected) << s.text;
  }
}

TEST(TypeText, BooleansAndBlobs) {
  ZrBoolean null;
  null.SetNullValue();
  EXPECT_EQ(Print(BooleanPrint, null, "noop"), "{NULL}");
  EXPECT_EQ(Print(BooleanPrint, ZrBoolean(1L), "noop"), "TRUE");
  EXPECT_EQ(Print(BooleanPrint, ZrBoolean(0L), "noop"), "FALSE");
  for (const char* yes : {"T", "t", "TRUE", "true", "1"}) {
    ZrBoolean b(0L);
    BooleanScan(&b, ZrString(yes), nullptr, 1);
    EXPECT_EQ(b.GetState(), 1) << yes;
  }
  // Text that is not one of the accepted spellings counts as false instead of failing, even the
  // mixed-case "True" and the empty text.
  for (const char* no : {"yes", "True", "0", ""}) {
    ZrBoolean b(1L);
    BooleanScan(&b, ZrString(no), nullptr, 1);
    EXPECT_EQ(b.GetState(), 0) << no;
  }
  ZrBoolean b(1L);
  // The null string only has to start the text; what follows it is ignored.
  BooleanScan(&b, ZrString("{NULL} or so"), nullptr, 1);
  EXPECT_TRUE(b.IsNullValue());

  ZrBlob blob("\x01\x02\x03", 3);
  EXPECT_EQ(Print(BlobPrint, blob, "[BLOB,len=%L]"), "[BLOB,len=3]");
  // The length comes first, then one percent sign and a q; the lone percent sign at the end leaves
  // nothing.
  EXPECT_EQ(Print(BlobPrint, blob, "%L%%%q%"), "3%q");
  ZrBlob nullBlob;
  nullBlob.SetNullValue();
  EXPECT_EQ(Print(BlobPrint, nullBlob, nullptr), "{NULL}");
  // A blob has no text form to read back, so a scan changes it only when the text is the null
  // string.
  BlobScan(&blob, ZrString("anything"), nullptr, 1);
  EXPECT_EQ(blob.Length(), 3);
  BlobScan(&blob, ZrString("{NULL}"), nullptr, 1);
  EXPECT_TRUE(blob.IsNullValue());
}

TEST(TypeText, StringsNullAndCodeSets) {
  ZrString latin(1, 2);
  latin += ZrString("abc");
  ZrString out;
  StringPrint(out, &latin, "<%s>", 1);
  EXPECT_EQ(Text(out), "<abc>");
  // The empty output has taken over the code set of the printed string.
  EXPECT_EQ(out.GetCodeSet(), 1);
  // A format that does not fit a string gives way to "%s".
  StringPrint(out, &latin, "%d", 1);
  EXPECT_EQ(Text(out), "abc");
  const unsigned short wide[] = {'x', 0x0101, 0};
  ZrString unicode(wide);
  // Here the output already has code set 1, so the Unicode text is converted to it. The character
  // 0x0101 has no place there and becomes 0x7F.
  ZrString narrow(1, 0);
  StringPrint(narrow, &unicode, "%s", 1);
  EXPECT_EQ(narrow.GetCodeSet(), 1);
  EXPECT_EQ(Text(narrow), "x\x7F");
  ZrString null;
  null.SetNullValue();
  StringPrint(out, &null, "%s", 1);
  EXPECT_EQ(Text(out), "{NULL}");
  for (const char* text : {"{NULL}", "{NULL}x"}) {
    ZrString s("set");
    StringScan(&s, ZrString(text), nullptr, 1);
    EXPECT_TRUE(s.IsNullValue()) << text;
  }
  ZrString s;
  // One character short of the null string, so it is kept as ordinary text.
  StringScan(&s, ZrString("{NUL"), nullptr, 1);
  EXPECT_EQ(Text(s), "{NUL");
  EXPECT_EQ(StringScan(nullptr, ZrString("x"), nullptr, 1), nullptr);
  ZrIString legacy("M\xFCller");
  ZrString legacyOut;
  IStringPrint(legacyOut, &legacy, "[%s]", 1);
  EXPECT_EQ(Text(legacyOut), "[M\xFCller]");
  ZrIString scanned;
  IStringScan(&scanned, unicode, nullptr, 1);
  EXPECT_STREQ(scanned.StrGet(), "x\x7F");
}

// The ordering form of "ab" in code set 1, with a key's truncation mark.
ZrString Orders(bool marked) {
  ZrString s("ab");
  s.SetCodeSetCode(1);
  s.SetLanguage(1);
  std::vector<unsigned short> units;
  ZrStringIterator it(s.StrGet(), 1, 1, 8);
  for (unsigned short w; (w = it.GetNextOrder(1)) != 0;) units.push_back(w);
  // The string constructor gets no length and finds the end by this zero.
  units.push_back(0);
  ZrString orders(units.data());
  // Code set 254 tells the printing that the units are ordering codes and not characters. It is
  // set after construction, once the units are in the string.
  orders.SetCodeSetCode(254);
  // 0x81 is language 1 with the high bit added as the truncation mark.
  orders.SetLanguage(marked ? 0x81 : 1);
  return orders;
}

TEST(TypeText, OrderingFormDirectives) {
  const ZrString orders = Orders(false);
  ZrString out;
  StringPrint(out, &orders, "%1M", 1);
  EXPECT_EQ(Text(out), "ab");
  StringPrint(out, &orders, "<%2M>", 1);
  // With %2M the text behind the directive appears once, whereas %3M and %4M repeat it after each
  // unit, giving "a.b." below.
  EXPECT_EQ(Text(out), "<ab>");
  StringPrint(out, &orders, "%3M;", 1);
  EXPECT_EQ(Text(out), "lower letter a;lower letter b;");
  const ZrString marked = Orders(true);
  StringPrint(out, &marked, "%3M;", 1);
  // The truncation mark shows up as one more entry, with the separator behind it as well.
  EXPECT_EQ(Text(out), "lower letter a;lower letter b;[MIX];");
  StringPrint(out, &orders, "%4M.", 1);
  EXPECT_EQ(Text(out), "a.b.");
}

}  // namespace
