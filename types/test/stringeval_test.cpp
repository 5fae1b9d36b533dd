// Index key evaluation of ZrString conditions: prefix patterns and their
// operator bit, the raised upper bound, bounds cut at 254 bytes, the bounds
// each operator records, case-blind normalization, the selectivity against
// a range (also of values alike to its bounds on their first characters),
// and the old images of the old table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zridxbounds.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrstriter.h"
#include "zrtypeeval.h"
#include "zrtypeimage.h"
#include "zrtypetrans.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Code set and language are fixed first and the text is appended, so they do not depend on the
// defaults for the result; the bytes of a code set 0 text are taken over unchanged.
ZrString Text(const char* text, unsigned char codeSet = 1, unsigned char language = 1) {
  ZrString s(codeSet, language);
  s += ZrString(text);
  return s;
}

// StringStore returns the number of bytes written, and the vector is cut to it. The 1024 bytes
// have to hold the largest image used here, that of 300 characters.
Bytes Image(const ZrString& s, unsigned char format = 1) {
  Bytes image(1024);
  image.resize(StringStore(image.data(), &s, format, 1));
  return image;
}

Bytes Bound(const char* image, uint8_t length) {
  return image == nullptr ? Bytes() : Bytes(image, image + length);
}

// Reads a unit with its low byte first, the order used in these keys: the bytes 0x00 0xFF are
// 0xFF00.
uint16_t Unit(const Bytes& key, size_t at) { return key[at] | (key[at + 1] << 8); }

// Takes the order values from the iterator, up to its closing 0, so that the tests need no fixed
// weights. The iterator reads the string's own buffer, so s must live as long as the loop.
std::vector<unsigned short> Orders(const ZrString& s) {
  std::vector<unsigned short> orders;
  ZrStringIterator it(s.StrGet(), s.GetCodeSet(), s.GetLanguage(), 8);
  for (unsigned short w; (w = it.GetNextOrder(1)) != 0;) orders.push_back(w);
  return orders;
}

TEST(StringEval, PrefixPatternRaisesTheUpperBound) {
  const Bytes value = Image(Text("abc*"));
  ZrIdxBounds bounds;
  // The flags go in and come out: 1 asks for equality, and the evaluation adds 8 when the
  // condition turns out to be a prefix search. Without a range to compare with, the returned
  // selectivity is 0.
  unsigned short flags = 1;
  EXPECT_EQ(StringEvalAndBound(nullptr, flags, value.data(), 1, 1, &bounds), 0.0f);
  EXPECT_EQ(flags, 1 | 8);
  // The star is not part of the key. A key has 2 length bytes, code set 254, the language, 2 bytes
  // for each order value and the closing 0x00 0xFF.
  const std::vector<unsigned short> abc = Orders(Text("abc"));
  const Bytes lower = Bound(bounds.lower, bounds.lowerLength);
  ASSERT_EQ(lower.size(), 4 + 2 * abc.size() + 2);
  EXPECT_EQ(lower[2], 254);
  EXPECT_EQ(Unit(lower, 4 + 2 * (abc.size() - 1)), abc.back());
  EXPECT_EQ(lower[lower.size() - 2], 0x00);
  EXPECT_EQ(lower[lower.size() - 1], 0xFF);
  // The upper bound is the same key with the closing unit raised from 0xFF00 to 0xFFFE, so that
  // longer values with this prefix sort below it. The size does not change, and the length field
  // still leaves out its own 2 bytes.
  const Bytes upper = Bound(bounds.upper, bounds.upperLength);
  ASSERT_EQ(upper.size(), lower.size());
  EXPECT_EQ(Unit(upper, upper.size() - 2), 0xFFFE);
  EXPECT_EQ(Unit(upper, 0), upper.size() - 2);
  // Without wildcards the star is a character and nothing is raised.
  ZrIdxBounds plain;
  // 0x10 turns the wildcards off.
  flags = 1 | 0x10;
  StringEvalAndBound(nullptr, flags, value.data(), 1, 1, &plain);
  EXPECT_EQ(flags, 1 | 0x10);
  const Bytes exact = Bound(plain.upper, plain.upperLength);
  EXPECT_EQ(exact[exact.size() - 1], 0xFF);
  EXPECT_EQ(exact[exact.size() - 2], 0x00);
}

TEST(StringEval, OperatorsRecordTheirBoundsAndLongValuesAreCut) {
  std::string text(300, 'w');
  const Bytes value = Image(Text(text.c_str()));
  ZrIdxBounds greater;
  // Operator 4 records a lower bound only and operator 2 an upper bound only; the open side stays
  // null.
  unsigned short flags = 4;
  StringEvalAndBound(nullptr, flags, value.data(), 1, 1, &greater);
  EXPECT_EQ(greater.upper, nullptr);
  ASSERT_NE(greater.lower, nullptr);
  EXPECT_EQ(greater.lowerLength, 254);
  const Bytes lower = Bound(greater.lower, greater.lowerLength);
  // The length field is 254 - 2 = 252. The last unit of the cut key, at offset 252 = 4 + 2 * 124,
  // is the 125th order value, where a complete key would have its closing bytes.
  EXPECT_EQ(Unit(lower, 0), 252);
  EXPECT_EQ(Unit(lower, 252), Orders(Text("w"))[0]);  // an order, no closing bytes
  ZrIdxBounds less;
  flags = 2;
  StringEvalAndBound(nullptr, flags, value.data(), 1, 1, &less);
  EXPECT_EQ(less.lower, nullptr);
  EXPECT_EQ(less.upperLength, 254);
  // Without scan bounds the operator bit is still set.
  flags = 1;
  const Bytes pattern = Image(Text("a?"));
  EXPECT_EQ(StringEvalAndBound(nullptr, flags, pattern.data(), 1, 1, nullptr), 0.0f);
  EXPECT_EQ(flags, 1 | 8);
}

TEST(StringEval, CaseBlindBoundsCoverEveryCase) {
  const Bytes value = Image(Text("Ab"));
  ZrIdxBounds bounds;
  // 0x20 asks for a case-blind search. The bits 0x3000 of an order value tell the case apart, so
  // clearing them in the lower and setting them in the upper bound encloses every case variant.
  unsigned short flags = 1 | 0x10 | 0x20;
  StringEvalAndBound(nullptr, flags, value.data(), 1, 1, &bounds);
  const Bytes lower = Bound(bounds.lower, bounds.lowerLength);
  const Bytes upper = Bound(bounds.upper, bounds.upperLength);
  const std::vector<unsigned short> orders = Orders(Text("Ab"));
  for (size_t i = 0; i < orders.size(); ++i) {
    EXPECT_EQ(Unit(lower, 4 + 2 * i), orders[i] & ~0x3000) << i;
    EXPECT_EQ(Unit(upper, 4 + 2 * i), orders[i] | 0x3000) << i;
  }
}

// The block comes from zrport::Allocate because it is handed over to a ZrIdxBounds, while the
// vector keeps its own memory.
char* Copy(const Bytes& key) {
  char* block = static_cast<char*>(zrport::Allocate(key.size()));
  std::memcpy(block, key.data(), key.size());
  return block;
}

void SetRange(ZrIdxBounds& range, const char* lo, const char* hi, unsigned char codeSet = 1) {
  Bytes key(254);
  ZrString low = Text(lo, codeSet, codeSet);
  ZrString high = Text(hi, codeSet, codeSet);
  key.resize(StringTranslate(key.data(), 0x81, 254, &low, 8, 0, 1));
  range.lower = Copy(key);
  range.lowerLength = static_cast<uint8_t>(key.size());
  key.resize(254);
  key.resize(StringTranslate(key.data(), 0x81, 254, &high, 8, 0, 1));
  range.upper = Copy(key);
  range.upperLength = static_cast<uint8_t>(key.size());
}

TEST(StringEval, SelectivityAgainstTheRange) {
  ZrIdxBounds range;
  SetRange(range, "a", "z");
  const Bytes m = Image(Text("m"));
  // Evaluation changes both flags and bounds, so every call starts with fresh ones.
  auto eval = [&](unsigned short op, const Bytes& value) {
    ZrIdxBounds scan;
    unsigned short flags = op;
    return StringEvalAndBound(&range, flags, value.data(), 1, 1, &scan);
  };
  // The exact shares depend on the order values, so only their relations are checked: m lies well
  // inside a to z, equality selects less than either side, and the two sides together do not
  // exceed the whole.
  const float equal = eval(1, m);
  const float less = eval(2, m);
  const float greater = eval(4, m);
  EXPECT_GT(equal, 0.0f);
  EXPECT_LT(equal, less);
  EXPECT_GT(less, 0.3f);
  EXPECT_GT(greater, 0.3f);
  EXPECT_LE(less + greater, 1.0f);
  // A pattern that begins with a wildcard selects the whole range.
  EXPECT_EQ(eval(1, Image(Text("*m"))), 1.0f);
}

// The sort numbers weigh a string's first characters only: a value that
// differs from the range's last (or first) key further on still weighs
// more than nothing when a key can pass the comparison, and nothing when
// none can.
TEST(StringEval, SelectivityOfValuesAlikeToTheBoundsOnTheirFirstCharacters) {
  struct Case {
    unsigned char codeSet;
    const char* lower;
    const char* upper;
    const char* value;
    unsigned short op;
    bool some;
  } cases[] = {
      {0, "a", "bzzzzz2", "bzzzzz1", 4, true},  {0, "bzzzzz1", "c", "bzzzzz2", 2, true},
      {0, "a", "bzzzzz2", "bzzzzz1", 5, true},  {0, "bzzzzz1", "c", "bzzzzz2", 3, true},
      {0, "a", "bzzzzz2", "bzzzzz3", 4, false}, {0, "bzzzzz2", "c", "bzzzzz1", 2, false},
      {1, "a", "bcdefg2", "bcdefg1", 4, true},  {1, "bcdefg1", "c", "bcdefg2", 2, true},
      {1, "a", "bcdefg2", "bcdefg3", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " .. " + c.upper + " op " + std::to_string(c.op) + " " + c.value);
    ZrIdxBounds range;
    SetRange(range, c.lower, c.upper, c.codeSet);
    const Bytes value = Image(Text(c.value, c.codeSet, c.codeSet));
    ZrIdxBounds scan;
    unsigned short flags = c.op | ZR_CMP_NO_WILDCARDS;
    const float weight = StringEvalAndBound(&range, flags, value.data(), 1, 1, &scan);
    if (c.some)
      EXPECT_GT(weight, 0.0f);
    else
      EXPECT_EQ(weight, 0.0f);
  }
}

TEST(StringEval, LeadingWildcardBoundsSpanEverything) {
  const Bytes value = Image(Text("*x"));
  ZrIdxBounds bounds;
  unsigned short flags = 1;
  StringEvalAndBound(nullptr, flags, value.data(), 1, 1, &bounds);
  EXPECT_EQ(flags, 1 | 8);
  const Bytes upper = Bound(bounds.upper, bounds.upperLength);
  // No character stands before the star, so the key has no order values: 4 bytes in front and the
  // raised closing unit.
  ASSERT_EQ(upper.size(), 6u);
  EXPECT_EQ(Unit(upper, 4), 0xFFFE);
}

TEST(StringEval, UpperBoundsWithoutCodeSetAndMinimalBounds) {
  // Without a code set the key is the plain image: its 0x00 becomes 0xFF.
  ZrString plain("abc*");
  // Relabelling makes the test independent of the default code set. L = 7 counts code set,
  // language, three characters and the two closing bytes, and here a single byte is raised instead
  // of a 16-bit unit.
  plain.SetCodeSetCode(0);
  const Bytes value = Image(plain);
  ZrIdxBounds bounds;
  unsigned short flags = 1;
  StringEvalAndBound(nullptr, flags, value.data(), 1, 1, &bounds);
  EXPECT_EQ(Bound(bounds.upper, bounds.upperLength),
            (Bytes{7, 0, 0, plain.GetLanguage(), 'a', 'b', 'c', 0xFF, 0xFF}));
  EXPECT_EQ(Bound(bounds.lower, bounds.lowerLength),
            (Bytes{7, 0, 0, plain.GetLanguage(), 'a', 'b', 'c', 0x00, 0xFF}));
  // A blank-blind condition on the empty string: the 6-byte bound becomes 8.
  const Bytes empty = Image(Text(""));
  ZrIdxBounds minimal;
  // 0x80 makes the comparison ignore blanks, so values of blanks only must match as well. The
  // upper bound therefore gets a further unit and L grows from 4 to 6, while the lower bound stays
  // the key of the empty string.
  flags = 1 | 0x10 | 0x80;
  StringEvalAndBound(nullptr, flags, empty.data(), 1, 1, &minimal);
  EXPECT_EQ(Bound(minimal.upper, minimal.upperLength),
            (Bytes{6, 0, 254, 1, 0xFE, 0xFF, 0xFE, 0xFF}));
  EXPECT_EQ(Bound(minimal.lower, minimal.lowerLength), (Bytes{4, 0, 254, 1, 0x00, 0xFF}));
}

TEST(StringEval, OldTableBuildsOldImages) {
  // An old image has no code set and language: 4 counts 'a', 'b', '*' and the terminator. Without
  // the star L is 3, and the upper bound raises the terminator itself to 0xFF.
  const Bytes value = {4, 0, 'a', 'b', '*', 0};  // the old image of "ab*"
  ZrIdxBounds bounds;
  unsigned short flags = 1;
  StringEvalAndBoundOld(nullptr, flags, value.data(), 1, 1, &bounds);
  EXPECT_EQ(flags, 1 | 8);
  EXPECT_EQ(Bound(bounds.lower, bounds.lowerLength), (Bytes{3, 0, 'a', 'b', 0}));
  EXPECT_EQ(Bound(bounds.upper, bounds.upperLength), (Bytes{3, 0, 'a', 'b', 0xFF}));
}

TEST(StringEval, KeysCutAtAChangeOfScriptArePrefixes) {
  // A key of language 2 with the truncation mark.
  const Bytes key = {6, 0, 254, 0x82, 0x0C, 0x70, 0x00, 0xFF};
  ZrIdxBounds bounds;
  unsigned short flags = 1 | 0x10;
  StringEvalAndBound(nullptr, flags, key.data(), 0x81, 1, &bounds);
  EXPECT_EQ(flags, 1 | 0x10 | 8);
  const Bytes upper = Bound(bounds.upper, bounds.upperLength);
  EXPECT_EQ(Unit(upper, upper.size() - 2), 0xFFFE);
}

}  // namespace
