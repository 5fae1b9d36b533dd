// The legacy pattern matches, the first wildcard, the format checks of
// callers' formats, the checked scans of simple values and the element step.
#include <gtest/gtest.h>

#include <cstring>

#include "zrformatcheck.h"
#include "zristring.h"
#include "zrtypescan.h"

namespace {

// Runs the pattern matchers, the check of print and scan formats against one kind of value, and
// the scans that replace an unfitting format by their own default. The tables give each input its
// expected result, and most rows stand at a boundary: an escape at the end of a pattern, a
// conversion one size too wide, a number beyond 32 bits. The scan tests also watch the target,
// since a scan must store exactly the width of its type and leave the value alone when no number
// is found. The tests share no state, but within a test a target often keeps its value from the
// scan before.
TEST(PatternMatch, PlainBytes) {
  // A backslash makes a following star literal, while \n and \t in a pattern stand for newline and
  // tab. A backslash at the very end matches nothing, not even a backslash. A star has to retry
  // later places: in "*b*d" against "abxbd" the match must still reach the last byte.
  struct Case { const char* pattern; const char* text; int match; } cases[] = {
      {"a*c", "abbc", 1},  {"a*c", "ac", 1},     {"a?c", "ac", 0},   {"a?c", "abc", 1},
      {"a\\*", "a*", 1},   {"a\\*", "ab", 0},    {"*", "", 1},       {"abc", "ab", 0},
      {"ab", "abc", 0},    {"ab\\", "ab\\", 0},  {"a\\n", "a\n", 1}, {"a\\t*", "a\tz", 1},
      {"*b*d", "abxbd", 1}, {"*bc", "abxbd", 0}, {"", "", 1},        {"A*", "abc", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IStringPatternMatch(c.pattern, c.text, 0, 0), c.match) << c.pattern << " " << c.text;
}

TEST(PatternMatch, CaseInsensitiveCollation) {
  EXPECT_EQ(CaseIStringPatternMatch("A*C", "abbc", 0, 0), 1);
  // The question mark takes exactly one byte, here the accented letter.
  EXPECT_EQ(CaseIStringPatternMatch("M?LLER", "m\xFCller", 0, 0), 1);
  EXPECT_EQ(CaseIStringPatternMatch("mu*", "MUxy", 0, 0), 1);
  EXPECT_EQ(CaseIStringPatternMatch("mu*", "M\xDC", 0, 0), 0);   // both plain: accents count
  EXPECT_EQ(CaseIStringPatternMatch("m\xFC", "mu", 0, 0), 0);   // accent codes differ
  EXPECT_EQ(CaseIStringPatternMatch("abc", "abd", 0, 0), 0);
  // A text in collation form against a plain pattern: an accent difference
  // matches, an expansion or a question mark matches the whole pattern.
  unsigned char u = 0, secondary = 0;
  ZrCaseIString::CollationMap('u', u, secondary);
  // Only the first code from CollationMap goes into the form and the secondary one is left out, so
  // the form no longer tells u from an accented u. The 0x80 passed below marks the text, not the
  // pattern, as being in this form.
  const char form[] = {static_cast<char>(u), 0};
  EXPECT_EQ(CaseIStringPatternMatch("\xFC", form, 0, 0x80), 1);
  EXPECT_EQ(CaseIStringPatternMatch("x", form, 0, 0x80), 0);
  // The text is used up after one unit, yet the x behind the question mark is not asked for.
  EXPECT_EQ(CaseIStringPatternMatch("?x", form, 0, 0x80), 1);
  unsigned char s = 0;
  ZrCaseIString::CollationMap('s', s, secondary);
  const char sForm[] = {static_cast<char>(s), 0};
  // The sharp s expands to two letters. Reaching it ends the comparison as a match, so the zz is
  // not looked at.
  EXPECT_EQ(CaseIStringPatternMatch("\xDFzz", sForm, 0, 0x80), 1);
}

// Positions count from 0, and a backslash counts as a wildcard because it needs the matcher's
// special handling. No wildcard and a null pattern both give -1.
TEST(PatternMatch, FirstWildcardPosition) {
  EXPECT_EQ(FirstWildcardPosition("ab?c", 0), 2);
  EXPECT_EQ(FirstWildcardPosition("abc", 0), -1);
  EXPECT_EQ(FirstWildcardPosition("\\x", 0), 0);
  EXPECT_EQ(FirstWildcardPosition("x*", 0x80), 1);
  EXPECT_EQ(FirstWildcardPosition(nullptr, 0), -1);
}

TEST(FormatCheck, PrintFormats) {
  // A format fits when it has exactly one conversion and its length modifier agrees with the kind;
  // "%%" is plain text and does not count. A star for width or precision would fetch a second
  // argument, and "%n" would write through one, so both are refused. "%lf" equals "%f" when
  // printing, but "%Lf" expects a long double.
  struct Case { const char* format; ZrPrintKind kind; bool fits; } cases[] = {
      {"%ld", ZrPrintKind::kLong, true},       {"%lu", ZrPrintKind::kLong, true},
      {"%lx", ZrPrintKind::kLong, true},       {"%d", ZrPrintKind::kLong, false},
      {"%s", ZrPrintKind::kLong, false},       {"<%08lX>", ZrPrintKind::kLong, true},
      {"%d", ZrPrintKind::kInt, true},         {"%ld", ZrPrintKind::kInt, false},
      {"%hd", ZrPrintKind::kShort, true},      {"%c", ZrPrintKind::kChar, true},
      {"%f", ZrPrintKind::kDouble, true},      {"%lf", ZrPrintKind::kDouble, true},
      {"%Lf", ZrPrintKind::kDouble, false},    {"%.3e", ZrPrintKind::kDouble, true},
      {"ldexp(%f,%d)", ZrPrintKind::kDoubleOrLdexp, true},
      {"ldexp(%f,%d)", ZrPrintKind::kDouble, false},
      {"ldexp(%f)", ZrPrintKind::kDoubleOrLdexp, false},
      {"%s", ZrPrintKind::kString, true},      {"%-20.5s", ZrPrintKind::kString, true},
      {"%n", ZrPrintKind::kInt, false},        {"%p", ZrPrintKind::kLong, false},
      {"%*d", ZrPrintKind::kInt, false},       {"%.*d", ZrPrintKind::kInt, false},
      {"%2$d", ZrPrintKind::kInt, false},      {"%%", ZrPrintKind::kInt, false},
      {"%% %d %%", ZrPrintKind::kInt, true},   {"%d%d", ZrPrintKind::kInt, false},
      {"%", ZrPrintKind::kInt, false},         {"%m", ZrPrintKind::kInt, false},
      {nullptr, ZrPrintKind::kInt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZrPrintFormatFits(c.format, c.kind), c.fits) << (c.format ? c.format : "null");
}

TEST(FormatCheck, ScanFormats) {
  struct Case { const char* format; ZrScanKind kind; bool fits; } cases[] = {
      {"%c", ZrScanKind::kByte, true},     {"%2c", ZrScanKind::kByte, false},
      {"%hhu", ZrScanKind::kByte, true},   {"%d", ZrScanKind::kByte, false},
      {"%hd", ZrScanKind::kShort, true},   {"%d", ZrScanKind::kShort, false},
      {"%d", ZrScanKind::kInt, true},      {"%ld", ZrScanKind::kInt, false},
      {"%ld", ZrScanKind::kLong, true},    {"#%lu", ZrScanKind::kLong, true},
      {"%f", ZrScanKind::kFloat, true},    {"%lf", ZrScanKind::kFloat, false},
      {"%lf", ZrScanKind::kDouble, true},  {"%f", ZrScanKind::kDouble, false},
      {"%*d", ZrScanKind::kInt, false},    {"%s", ZrScanKind::kInt, false},
      {"%[0-9]", ZrScanKind::kInt, false}, {"%d%n", ZrScanKind::kInt, false},
      {"ldexp(%lf,%d)", ZrScanKind::kLdexp, true},
      {"ldexp(%f,%d)", ZrScanKind::kLdexp, false},
      {"%lf,%d", ZrScanKind::kLdexp, false},
      // Widths beyond the int range are as wide as they read, never wrapped.
      {"%4294967297c", ZrScanKind::kByte, false},
      {"%2147483649c", ZrScanKind::kByte, false},
      {"%18446744073709551617c", ZrScanKind::kByte, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZrScanFormatFits(c.format, c.kind), c.fits) << c.format;
}

TEST(Scan, EightBitTriesHexFirst) {
  unsigned char byte = 0;
  for (const char* format : {"%c", "%hhu", "%d", static_cast<const char*>(nullptr)}) {
    // Cleared on each round, so that a value left by the previous format cannot pass for a new
    // one.
    byte = 0;
    EXPECT_EQ(ZrScan8("0x41", format, &byte), 0);
    EXPECT_EQ(byte, 65) << (format ? format : "null");
  }
  // A hex number too large for a byte is no error: the result stays 0 and the byte becomes 0xFF.
  EXPECT_EQ(ZrScan8("0x1FF", "%c", &byte), 0);
  EXPECT_EQ(byte, 0xFF);
  // Without the 0x prefix the format decides: "%c" takes the first character, '6', where "%hhu"
  // reads the number 65.
  ZrScan8("65", "%c", &byte);
  EXPECT_EQ(byte, '6');
  ZrScan8("65", "%hhu", &byte);
  EXPECT_EQ(byte, 65);
  ZrScan8("65", "%d", &byte);  // does not fit one byte: "%c"
  EXPECT_EQ(byte, '6');
}

TEST(Scan, WidthsAndFormats) {
  // Where long has 64 bits, a plain "%ld" would store eight bytes. The area is twice the size of
  // the value, so that the 0xEE fill shows a store that goes too far.
  unsigned char area[8];
  std::memset(area, 0xEE, sizeof area);
  EXPECT_EQ(ZrScan32("-5", "%ld", area), 0);
  int32_t value = 0;
  std::memcpy(&value, area, 4);
  EXPECT_EQ(value, -5);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(area[i], 0xEE);  // nothing beyond 32 bits
  ZrScan32("4000000000", "%lu", &value);
  // 4000000000 is above the signed 32-bit maximum, so the bits are compared as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(value), 4000000000u);
  value = 9;
  ZrScan32("99999999999", "%ld", &value);  // beyond 32 bits: unchanged
  EXPECT_EQ(value, 9);
  ZrScan32("12", "%d", &value);
  EXPECT_EQ(value, 12);
  // The default is decimal, so reading stops at the x and stores 0; the hex attempt of ZrScan8 is
  // not made here.
  ZrScan32("0x10", "%s", &value);  // does not fit: "%ld"
  EXPECT_EQ(value, 0);
  ZrScan32("x", "%d", &value);
  // This 0 is still the one from the scan before. The next scan starts from 3 and shows that a
  // text without a number leaves the target unchanged.
  EXPECT_EQ(value, 0);
  value = 3;
  ZrScan32("abc", "%d", &value);
  EXPECT_EQ(value, 3);

  short s = 0;
  ZrScan16("-12", "%hd", &s);
  EXPECT_EQ(s, -12);
  ZrScan16("65535", "%hu", &s);
  // 65535 fills all 16 bits and would read as -1 through the signed type.
  EXPECT_EQ(static_cast<unsigned short>(s), 65535);
  ZrScan16("7", "%ld", &s);
  EXPECT_EQ(s, 7);

  float f = 0;
  ZrScanFloat("2.5", "%f", &f);
  EXPECT_FLOAT_EQ(f, 2.5f);
  ZrScanFloat("3.5", "%lf", &f);  // a double into a float does not fit: "%f"
  EXPECT_FLOAT_EQ(f, 3.5f);

  double d = 0;
  ZrScanDouble("ldexp(0.750000,4)", "ldexp(%lf,%d)", &d);
  // The two parts are put together as 0.75 times 2 to the 4th, which is 12.
  EXPECT_DOUBLE_EQ(d, 12.0);
  ZrScanDouble("1.25", "%lf", &d);
  EXPECT_DOUBLE_EQ(d, 1.25);
  ZrScanDouble("2.5", "%f", &d);
  EXPECT_DOUBLE_EQ(d, 2.5);
}

TEST(NextElement, StepsWithinTheEnd) {
  const char data[8] = {};
  const char* position = data;
  EXPECT_EQ(NextElement(position, data + 8, 4), 0);
  EXPECT_EQ(position, data + 4);
  // A step succeeds only if the new position stays below the end. From 4 a step of 4 would land on
  // 8, the end itself, so it is refused and the position stays. A step of 3 reaches 7, and from
  // there even a step of 1 is too far.
  EXPECT_EQ(NextElement(position, data + 8, 4), 2101);
  EXPECT_EQ(position, data + 4);
  EXPECT_EQ(NextElement(position, data + 8, 3), 0);
  EXPECT_EQ(NextElement(position, data + 8, 1), 2101);
}

}  // namespace
