// The legacy strings: their one-byte collation (accents dropped, lower case
// just before upper case, expansions of ß and Œ, case folded in
// ZrCaseIString), the comparison flags, the collation form both ways, and
// the text operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zristring.h"
#include "zrtypemgr.h"

namespace {

// Equality here is that of the collation weights, so texts with different bytes can be equal,
// while a difference of case alone still separates them.
TEST(IString, CollationOrder) {
  EXPECT_TRUE(ZrIString("apple") < ZrIString("Apple"));
  EXPECT_TRUE(ZrIString("Apple") < ZrIString("banana"));
  EXPECT_TRUE(ZrIString("M\xFCller") == ZrIString("Muller"));
  // The literal is split because a hex escape takes every hex digit that follows; unsplit, the e
  // of Strasse would become part of the escape.
  EXPECT_TRUE(ZrIString("Stra\xDF" "e") == ZrIString("Strasse"));
  EXPECT_TRUE(ZrIString("\x8C") == ZrIString("OE"));  // Œ
  EXPECT_TRUE(ZrIString("\x9C") == ZrIString("oe"));  // œ
  EXPECT_FALSE(ZrIString("APPLE") == ZrIString("apple"));
  EXPECT_TRUE(ZrIString("Z") < ZrIString("\xC5"));  // Å after Z
  EXPECT_TRUE(ZrIString("") < ZrIString("a"));
  // A value built without a text compares like one built from an empty text.
  EXPECT_TRUE(ZrIString() == ZrIString(""));
  EXPECT_TRUE(ZrIString("ab") < ZrIString("abc"));
}

TEST(CaseIString, CollationFoldsCase) {
  EXPECT_TRUE(ZrCaseIString("APPLE") == ZrCaseIString("apple"));
  EXPECT_TRUE(ZrCaseIString("\xE9") == ZrCaseIString("e"));
  EXPECT_TRUE(ZrCaseIString("\x9C") == ZrCaseIString("OE"));
  EXPECT_TRUE(ZrCaseIString("\xFF") == ZrCaseIString("\x9F"));
  EXPECT_TRUE(ZrCaseIString("stra\xDF" "e") == ZrCaseIString("STRASSE"));
  // Bit 5 of the left operand: accents count.
  ZrCaseIString e("\xE9");
  e.SetFormFlags(ZR_ISTRING_ACCENTS_COUNT);
  EXPECT_TRUE(e > ZrCaseIString("e"));
  EXPECT_EQ(ZrCaseIString::Compare("\xE9", "e", 0, 0x20, 0), 2);
  // The expected value is -1: with accents counting, ß sorts just below a plain s instead of
  // comparing by its expansion.
  EXPECT_EQ(ZrCaseIString::Compare("\xDF", "s", 0, 0x20, 0), 0x9C - 0x9D);
}

// The secondary weight is 0 for a plain character, 1 for an accented letter, and otherwise the
// second weight of an expansion. Œ, for example, gives 0x90 and 0x69, the weights of O and E.
TEST(LegacyCollation, MapsAndComparisonRules) {
  struct Case {
    unsigned char c;
    unsigned char primary, secondary;        // ZrIString
    unsigned char casePrimary, caseSecondary;  // ZrCaseIString
  };
  // The last two columns show the case folding: a weighs 0x4E in the first map but 0x54, the
  // weight of A, in the second.
  const std::vector<Case> cases = {
      {0x20, 0x20, 0, 0x20, 0},     {0x40, 0x40, 0, 0x40, 0},     {'A', 0x54, 0, 0x54, 0},
      {'a', 0x4E, 0, 0x54, 0},      {'Z', 0xB7, 0, 0xB7, 0},      {'z', 0xB6, 0, 0xB7, 0},
      {'[', 0x42, 0, 0x42, 0},      {'`', 0x41, 0, 0x41, 0},      {0x7F, 0x4B, 0, 0x4B, 0},
      {0x80, 0xE0, 0, 0xE0, 0},     {0x8C, 0x90, 0x69, 0x90, 0x69}, {0x9C, 0x8A, 0x64, 0x90, 0x69},
      {0x9F, 0xB3, 1, 0xB3, 1},     {0xA0, 0xB0, 0, 0xB0, 0},     {0xC4, 0x54, 1, 0x54, 1},
      {0xD7, 0x4C, 0, 0x4C, 0},     {0xDF, 0x9C, 0x9C, 0x9D, 0x9D}, {0xE4, 0x4E, 1, 0x54, 1},
      {0xF7, 0x4D, 0, 0x4D, 0},     {0xFE, 0xBE, 0, 0xBF, 0},     {0xFF, 0xB0, 1, 0xB3, 1},
  };
  for (const Case& c : cases) {
    unsigned char p = 0, s = 0;
    ZrIString::CollationMap(c.c, p, s);
    // The cast to int makes a failure print the code in hex; an unsigned char would be streamed as
    // a character.
    EXPECT_EQ(p, c.primary) << std::hex << int(c.c);
    EXPECT_EQ(s, c.secondary) << std::hex << int(c.c);
    ZrCaseIString::CollationMap(c.c, p, s);
    EXPECT_EQ(p, c.casePrimary) << std::hex << int(c.c);
    EXPECT_EQ(s, c.caseSecondary) << std::hex << int(c.c);
  }
  EXPECT_EQ(ZrIString::Compare(nullptr, "a", 0, 0, 0), -1);
  EXPECT_EQ(ZrIString::Compare("a", nullptr, 0, 0, 0), 1);
  EXPECT_EQ(ZrIString::Compare(nullptr, nullptr, 0, 0, 0), 0);
  // Against an empty text the result is the negated raw byte, -97, and not the negated weight of
  // a, which would be -78.
  EXPECT_EQ(ZrIString::Compare("", "a", 0, 0, 0), -'a');
  // The third argument bounds the comparison: only "ab" is looked at on both sides. With 0 the
  // whole texts are compared.
  EXPECT_EQ(ZrIString::Compare("abc", "abd", 2, 0, 0), 0);
  // A text already in the collation form is taken as it is.
  EXPECT_EQ(ZrIString::Compare("\x4E", "a", 0, ZR_ISTRING_COLLATION_FORM, 0), 0);
}

TEST(LegacyCollation, FormBothWays) {
  char form[16] = {};
  // The count includes the closing zero byte: one weight for a, two for ß, one zero.
  EXPECT_EQ(ZrIString::ToCollationForm(form, "a\xDF", 0), 4u);
  // The explicit length of 4 keeps the zero byte in the expected string, which would otherwise end
  // before it.
  EXPECT_EQ(std::string(form, 4), std::string("\x4E\x9C\x9C\0", 4));
  // This length leaves out the zero byte: 1 for a, 2 for ß and 1 for é, whose secondary weight of
  // 1 takes no byte.
  EXPECT_EQ(ZrIString::CollationLength("a\xDF\xE9"), 4u);
  // A bound of m bytes; the zero byte only when room is left.
  char small[3] = {'x', 'x', 'x'};
  // The bound may fall inside an expansion: only the first of the two ß bytes is written, and the
  // x behind it must survive.
  EXPECT_EQ(ZrIString::ToCollationForm(small, "a\xDF", 2), 2u);
  EXPECT_EQ(std::string(small, 3), "\x4E\x9Cx");
  EXPECT_EQ(ZrIString::ToCollationForm(form, nullptr, 5), 1u);

  char text[16] = {};
  ZrCaseIString::ToCollationForm(form, "Stra\xDF" "e", 0);
  // The way back loses information: case is folded and ß returns as SS, so 7 letters and the zero
  // byte make 8.
  EXPECT_EQ(ZrCaseIString::FromCollationForm(text, form, 0), 8u);
  EXPECT_STREQ(text, "STRASSE");
  ZrCaseIString::ToCollationForm(form, "\xC6\xC5", 0);  // Æ in the middle, Å at the end
  EXPECT_EQ(ZrCaseIString::FromCollationForm(text, form, 0), 3u);
  EXPECT_STREQ(text, "\xA9\xC5");
  EXPECT_EQ(ZrCaseIString::FromCollationForm(text, "\x54\x54", 1), 1u);
  EXPECT_EQ(text[0], 'A');

  const ZrIString values[] = {ZrIString("a\xDF"), ZrIString(), ZrIString("x")};
  // Bit 0x80 selects the collation form, in which "a\xDF" takes 4 bytes; without it the plain text
  // takes 3. The null value counts 1 and "x" counts 2 either way.
  EXPECT_EQ(ZrIString::CollationFormSize(values, 3, 0x81), 4u + 1 + 2);
  EXPECT_EQ(ZrIString::CollationFormSize(values, 3, 0x01), 3u + 1 + 2);
}

TEST(IString, TextOperations) {
  ZrIString s("abcd");
  EXPECT_STREQ(ZrIString("abcd").Fill(2, 'x').StrGet(), "xxcd");
  EXPECT_STREQ(ZrIString("a").Fill(3, 'x').StrGet(), "xxx");
  // A count that runs past the end is clamped, and a start beyond the end leaves the text
  // unchanged.
  EXPECT_STREQ(ZrIString("abcd").Cut(1, 10).StrGet(), "a");
  EXPECT_STREQ(ZrIString("abcd").Cut(1, 2).StrGet(), "ad");
  // A result without characters is a null pointer, not an empty string, so StrGet must be checked
  // before it is used as a text.
  EXPECT_EQ(ZrIString("abcd").Cut(0, 4).StrGet(), nullptr);
  EXPECT_STREQ(ZrIString("abcd").Cut(5, 1).StrGet(), "abcd");
  EXPECT_EQ(ZrIString("abcd").Copy(4, 1).StrGet(), nullptr);
  EXPECT_STREQ(ZrIString("abcd").Copy(1, 2).StrGet(), "bc");
  EXPECT_STREQ(ZrIString("abcd").Copy(2, 9).StrGet(), "cd");
  EXPECT_STREQ(ZrIString("abcd").Insert(ZrIString("X"), 9).StrGet(), "abcdX");
  EXPECT_STREQ(ZrIString("abcd").Insert(ZrIString("X"), 1).StrGet(), "aXbcd");
  // Replace never lengthens the text here: from position 2 only X and Y fit into the four
  // characters.
  EXPECT_STREQ(ZrIString("abcd").Replace(ZrIString("XYZ"), 2).StrGet(), "abXY");
  EXPECT_STREQ(ZrIString("abcd").Expand(6, '.').StrGet(), "abcd..");
  EXPECT_STREQ(ZrIString("a b0").SpaceToZero().StrGet(), "a0b0");
  EXPECT_STREQ(ZrIString("a b0").ZeroToSpace().StrGet(), "a b ");
  EXPECT_EQ(s.SubStringPos(ZrIString("cd")), 2);
  EXPECT_EQ(s.SubStringPos(ZrIString("x")), -1);
  EXPECT_EQ(s.Len(), 4);
  EXPECT_EQ(s[1], 'b');
  ZrIString empty("");
  EXPECT_EQ(empty.StrGet(), nullptr);
  EXPECT_EQ(!empty, 1);
  EXPECT_EQ(empty[0], 0);
  s += ZrIString("e");
  EXPECT_STREQ(s.StrGet(), "abcde");
  EXPECT_STREQ((ZrIString("a") + ZrIString("b")).StrGet(), "ab");
  ZrIString t("x");
  t.SetFormFlags(0x80);
  ZrIString u;
  // Assignment from another value carries the form flags along, whereas copy construction and
  // assignment from a plain text leave them 0.
  u = t;
  EXPECT_EQ(u.GetFormFlags(), 0x80);
  EXPECT_EQ(ZrIString(t).GetFormFlags(), 0);
  u = "y";
  EXPECT_EQ(u.GetFormFlags(), 0);
  // The source is the value's own buffer, so the assignment must not release or overwrite it
  // before the text is taken.
  u = u.StrGet();
  EXPECT_STREQ(u.StrGet(), "y");
}

TEST(IString, CaseAndNumbers) {
  // Case pairs do not all lie 0x20 apart: ÿ (0xFF) goes to 0x9F and œ (0x9C) to 0x8C, while the
  // division sign 0xF7 must stay, although 0xD7 lies 0x20 below it.
  EXPECT_STREQ(ZrIString("az\xE0\xF6\xF7\xF8\xFE\xFF\x9C").ToUpper().StrGet(),
               "AZ\xC0\xD6\xF7\xD8\xDE\x9F\x8C");
  EXPECT_STREQ(ZrIString("AZ\xC0\xD6\xD7\xD8\xDE\x9F\x8C").ToLower().StrGet(),
               "az\xE0\xF6\xD7\xF8\xFE\xFF\x9C");
  EXPECT_STREQ(ZrCaseIString(-5).StrGet(), "-5");
  EXPECT_STREQ(ZrIString(static_cast<short>(7)).StrGet(), "7");
  EXPECT_STREQ(ZrIString(123456789012L).StrGet(), "123456789012");
  EXPECT_STREQ(ZrIString(42UL).StrGet(), "42");
  EXPECT_STREQ(ZrIString(1.5).StrGet(), "1.500000");
  EXPECT_STREQ(ZrIString("abcdef", 3).StrGet(), "abc");
  // An embedded zero ends the text even when the given length reaches further.
  EXPECT_STREQ(ZrIString("ab\0cd", 5).StrGet(), "ab");
  EXPECT_EQ(ZrIString('\0').StrGet(), nullptr);
  // The conversion reads decimal digits and stops at the x, so a hex prefix yields 0.
  EXPECT_EQ(static_cast<int>(ZrIString("0x10")), 0);
  EXPECT_EQ(static_cast<long>(ZrIString("-17")), -17);
  EXPECT_EQ(static_cast<short>(ZrIString("12")), 12);
  EXPECT_EQ(static_cast<double>(ZrIString("2.5")), 2.5);
  EXPECT_EQ(static_cast<int>(ZrIString()), 0);
}

// The 16-bit total of a legacy image counts the text and its terminator, so
// a value holds at most 65534 bytes: longer texts are cut when they are
// built or grown (a value keeps its own bytes and takes what fits of the
// added ones), and every value stores an image that its size and its
// load agree with.
template <class Legacy>
void CheckLengthLimit(char type) {
  const std::string a(40000, 'a');
  const std::string b(40000, 'b');
  struct Case {
    const char* what;
    Legacy value;
    std::string text;
  };
  Legacy grown(a.c_str());
  // 40000 bytes are kept and only 25534 of the b's fit, which makes 65534.
  grown += Legacy(b.c_str());
  Legacy twice(grown);
  twice += Legacy("Z");
  Legacy inserted(b.c_str());
  // The inserted text is cut, not the tail: 1 + 25534 + 39999 = 65534.
  inserted.Insert(Legacy(a.c_str()), 1);
  const std::vector<Case> cases = {
      {"filled to 65535", Legacy().Fill(65535, 'x'), std::string(65534, 'x')},
      {"expanded to 65535", Legacy("ab").Expand(65535, '.'), "ab" + std::string(65532, '.')},
      {"from a text of 80000", Legacy((a + b).c_str()), (a + b).substr(0, 65534)},
      {"appended", grown, (a + b).substr(0, 65534)},
      {"appended to a full value", twice, (a + b).substr(0, 65534)},
      {"inserted", inserted, "b" + std::string(65534 - 40000, 'a') + std::string(39999, 'b')},
      {"at the limit", Legacy(std::string(65534, 'y').c_str()), std::string(65534, 'y')},
  };
  ZrTypeMgr manager(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT returns from the whole function, so the remaining cases are then not run.
    ASSERT_EQ(c.value.Len(), c.text.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of up to 65534 bytes.
    EXPECT_TRUE(std::string(c.value.StrGet()) == c.text);
    // Store receives no buffer size, so the image has to be measured from the value first; the
    // same size is then expected from the stored image and from the load.
    const uint32_t size = manager.DiskLenGet(type, &c.value, 1, 1, 8);
    std::vector<unsigned char> image(size);
    ASSERT_EQ(manager.Store(type, image.data(), &c.value, 1, 1), size);
    EXPECT_EQ(manager.DiskLenGet(type, image.data(), 1, 1, 0), size);
    Legacy back;
    ASSERT_EQ(manager.LoadBounded(type, &back, image.data(), size, 1, 1), static_cast<int32_t>(size));
    // The null check comes first because a std::string must not be built from a null pointer.
    EXPECT_TRUE(back.StrGet() != nullptr && std::string(back.StrGet()) == c.text);
  }
}

// The manager learns the type only from this number, so it has to match the template argument.
TEST(IString, TextsStayWithinTheImageLimit) { CheckLengthLimit<ZrIString>(20); }

TEST(CaseIString, TextsStayWithinTheImageLimit) { CheckLengthLimit<ZrCaseIString>(21); }

}  // namespace
