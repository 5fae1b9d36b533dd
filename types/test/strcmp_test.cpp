// String comparison: the levels of the collation keys (case, accents,
// symbols), the plain weight comparison, the wildcard matcher with and
// without code set, null values, and what rests on it: the operators, Find,
// ReplaceAll, list splitting, the hashes and the wildcard positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "saveddefaults.h"
#include "zrchar.h"
#include "zrlngcxt.h"
#include "zrstring.h"
#include "zrstriter.h"

namespace {

int32_t Cmp(unsigned char cs, const char* a, const char* b, unsigned short op, short n = -1,
            int* partial = nullptr) {
  return ZrStrCmp(cs, 0, a, cs, 0, b, op, n, 1, partial);
}

struct Case {
  unsigned char codeSet;
  const char* value;
  const char* pattern;
  unsigned short op;
  int32_t expected;
};

TEST(StrCmp, LevelsOfTheKeysInCodeSet1) {
  const std::vector<Case> cases = {
      // Lower case sorts first in the levels: the case difference is
      // pattern minus value.
      {1, "a", "A", 0x10, -0x60},
      {1, "a", "A", 0x20, 0},
      {1, "a", "A", 0x30, 0},
      {1, "A", "a", 0x10, 0x60},
      // The plain weight comparison takes the keys as they are.
      {1, "a", "A", 0x100, 0x60},
      // Base letters first, whatever the case.
      {1, "a", "B", 0x10, -0x400},
      // Accents count unless ignored; é carries accent code 2.
      {1, "\xE9", "e", 0x10, 2},
      {1, "\xE9", "e", 0x50, 0},
      // A symbol counts after everything else: 0 minus the hyphen's weight.
      {1, "ab", "a-b", 0x10, -0x74},
      {1, "ab", "a-b", 0x200, 0},
      {1, "ab", "a-b", 0x210, 0},
      {1, "a-b", "ab", 0x10, 0x74},
      // Blanks are symbols of their own class.
      {1, "a b", "ab", 0x10, 0x4A},
      {1, "a b", "ab", 0x90, 0},
      // An ending side compares through weight 0.
      {1, "ab", "abc", 0x10, -0x01401400},
      {1, "", "", 0x10, 0},
      // Code set 0 on both sides: bytes.
      {0, "abc", "abd", 0x10, -1},
      {0, "abc", "abc", 0x10, 0},
      {0, "b", "a", 0x100, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cmp(c.codeSet, c.value, c.pattern, c.op), c.expected)
        << c.value << " / " << c.pattern << " op " << std::hex << c.op;
}

TEST(StrCmp, WildcardsMatchInBothForms) {
  const std::vector<Case> cases = {
      {1, "abc", "a*c", 0, 0},
      {1, "abd", "a*c", 0, 1},
      {1, "abc", "a?c", 0, 0},
      {1, "ab", "a?c", 0, 1},
      {1, "abbc", "a*bc", 0, 0},
      {1, "abxbc", "a*bc", 0, 0},
      {1, "abxbd", "a*bc", 0, 1},
      {1, "abcd", "a*c", 0, 1},
      {1, "ab", "a*bc", 0, 1},
      {1, "abb", "a*b", 0, 0},
      {1, "abc", "*", 0, 0},
      {1, "abc", "a**c", 0, 0},
      {1, "abc", "a*?", 0, 0},
      {1, "a", "a*?", 0, 1},
      {1, "xAbc", "x*b?", 0x20, 0},
      {1, "abc", "a*c", 0x10, 1},  // no wildcards: the star is a symbol
      {0, "abxbc", "a*bc", 0, 0},
      {0, "abxbd", "a*bc", 0, 1},
      {0, "abc", "a?c", 0, 0},
      {0, "ab", "ab?", 0, 1},
      {0, "abc", "*", 0, 0},
  };
  for (const Case& c : cases) {
    const int32_t result = Cmp(c.codeSet, c.value, c.pattern, c.op);
    if (c.expected == 0)
      EXPECT_EQ(result, 0) << c.value << " / " << c.pattern << " in code set " << int(c.codeSet);
    else
      EXPECT_NE(result, 0) << c.value << " / " << c.pattern << " in code set " << int(c.codeSet);
  }
}

// Blanks and symbols of the value just before a star fall in the star's run;
// those the pattern asks for still count.
TEST(StrCmp, AStarTakesTheBlanksAndSymbolsBeforeIt) {
  const std::vector<Case> cases = {
      {1, "hello world", "hello*", 0, 0},
      {1, "hello world", "*world", 0, 0},
      {1, "ab-", "ab*", 0, 0},
      {1, "-", "*", 0, 0},
      {1, "x-y", "x*", 0, 0},
      {1, "a-b", "a*b", 0, 0},
      {1, "a--b", "a-*b", 0, 0},
      {1, "a. b", "a*", 0, 0},
      // A symbol of the pattern before the star pairs with the value's first
      // (full stop 0x7E, hyphen 0x74) or, missing there, with 0.
      {1, "a.-b", "a-*", 0, 0x7E - 0x74},
      {1, "ab", "a-*", 0, -0x74},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cmp(c.codeSet, c.value, c.pattern, c.op), c.expected)
        << c.value << " / " << c.pattern;
}

// A plain recursive glob as the reference of both matchers.
bool Glob(const char* value, const char* pattern) {
  if (*pattern == 0) return *value == 0;
  if (*pattern == '*') return Glob(value, pattern + 1) || (*value != 0 && Glob(value + 1, pattern));
  if (*value == 0) return false;
  return (*pattern == '?' || *pattern == *value) && Glob(value + 1, pattern + 1);
}

// Every text of up to `length` characters over `alphabet`.
std::vector<std::string> Texts(const std::string& alphabet, size_t length) {
  std::vector<std::string> texts = {""};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() == length) continue;
    for (char c : alphabet) texts.push_back(texts[i] + c);
  }
  return texts;
}

TEST(StrCmp, BothMatchersAgreeWithAGlob) {
  const std::vector<std::string> values = Texts("ab", 5);
  const std::vector<std::string> patterns = Texts("ab*?", 4);
  for (const std::string& pattern : patterns) {
    for (const std::string& value : values) {
      const bool expected = Glob(value.c_str(), pattern.c_str());
      EXPECT_EQ(Cmp(1, value.c_str(), pattern.c_str(), 0) == 0, expected)
          << value << " / " << pattern << " with weights";
      EXPECT_EQ(Cmp(0, value.c_str(), pattern.c_str(), 0) == 0, expected)
          << value << " / " << pattern << " as bytes";
    }
  }
}

TEST(StrCmp, ByteGlobReportsTheFailingBytes) {
  EXPECT_EQ(Cmp(0, "abxbd", "a*bc", 0), -'b');  // the end met while searching for b
  EXPECT_EQ(Cmp(0, "ax", "ay", 0), 'x' - 'y');
  EXPECT_EQ(Cmp(0, "", "?", 0), -1);
  EXPECT_EQ(Cmp(0, "abcdef", "abcx", 0, 3), 0);  // n bytes consumed: equal
  EXPECT_EQ(ZrStrCmp(0, 0, nullptr, 0, 0, "a", 0, -1, 1, nullptr), -1);
  EXPECT_EQ(ZrStrCmp(0, 0, "a", 0, 0, nullptr, 0, -1, 1, nullptr), 1);
  EXPECT_EQ(ZrStrCmp(0, 0, nullptr, 0, 0, "a", 0x10, -1, 1, nullptr), -1);
}

TEST(StrCmp, NullValuesSortFirst) {
  // Language 254, or code set 254 with language 0.
  EXPECT_EQ(ZrStrCmp(0, 254, "", 1, 0, "a", 0x10, -1, 1, nullptr), -1);
  EXPECT_EQ(ZrStrCmp(1, 0, "a", 0, 254, "", 0x10, -1, 1, nullptr), 1);
  EXPECT_EQ(ZrStrCmp(0, 254, "", 254, 0, "", 0x10, -1, 1, nullptr), 0);
  // Without 0x0010 and 0x0100 a null value is an empty text.
  EXPECT_EQ(ZrStrCmp(1, 254, "x", 1, 0, "*", 0, -1, 1, nullptr), 0);
  EXPECT_EQ(Cmp(1, "a", "b", 0x10, 0), 0);  // n 0
}

TEST(StrCmp, CodeSetsMeetThroughTheirWeights) {
  // é in ISO8859_1 and in Unicode.
  const unsigned short unicode[] = {0x00E9, 0};
  EXPECT_EQ(ZrStrCmp(1, 0, "\xE9", 253, 0, reinterpret_cast<const char*>(unicode), 0x10, -1, 1,
                     nullptr),
            0);
  // A side without code set reads in the native code set.
  EXPECT_EQ(ZrStrCmp(0, 0, "\xE9", 1, 0, "\xE9", 0x10, -1, 1, nullptr), 0);
  // 16-bit units in the swapped order.
  const char swapped[] = {0x00, static_cast<char>(0xE9), 0, 0};
  EXPECT_EQ(ZrStrCmp(253, 0, swapped, 1, 0, "\xE9", 0x10, -1, 2, nullptr), 0);
}

TEST(StrCmp, PartialResultOfThePassesWithinN) {
  int partial = 12345;
  EXPECT_NE(Cmp(1, "abd", "abc", 0x90, 2, &partial), 1);
  EXPECT_EQ(partial, 0);
  partial = 12345;
  Cmp(1, "abd", "abc", 0x90, -1, &partial);
  EXPECT_EQ(partial, 0x400);
  partial = 12345;
  Cmp(1, "abd", "abc", 0x10, -1, &partial);  // without 0x0080 nothing is written
  EXPECT_EQ(partial, 12345);
}

TEST(StringCompare, OperatorsUseTheDefaultOperation) {
  SavedDefaults defaults;
  ZrLanguageContext::SetDefaultCodeSet(1);
  const ZrString abc("abc"), pattern("a*c"), upper("ABC");
  EXPECT_FALSE(abc == pattern);  // the default 0x0010 forbids wildcards
  EXPECT_EQ(abc.Compare(pattern, -1, 0), 0);
  EXPECT_TRUE(abc < upper);
  EXPECT_TRUE(upper > abc);
  EXPECT_TRUE(abc <= abc);
  EXPECT_TRUE(abc == ZrString("abc"));
  EXPECT_EQ(abc != upper, abc.Compare(upper, -1, 0x10));
  EXPECT_EQ(abc != ZrString("abc"), 0);
  // An application default without 0x0010 makes every right operand a
  // pattern.
  ZrString::SetDefaultCmpOp(0);
  EXPECT_TRUE(abc == pattern);
}

TEST(StringCompare, EqualsIgnoreLanguageWantsTheSameWeights) {
  ZrString a("Ab"), b("Ab"), c("ab");
  a.SetLanguage(1);
  b.SetLanguage(2);
  EXPECT_EQ(a.EqualsIgnoreLanguage(b), 1);
  EXPECT_EQ(a.EqualsIgnoreLanguage(c), 0);
  // With different languages neither side's rules apply: Spanish "ch" is
  // two letters then.
  ZrString spanish("ch"), english("ch");
  spanish.SetCodeSetCode(1);
  english.SetCodeSetCode(1);
  spanish.SetLanguage(5);
  english.SetLanguage(1);
  EXPECT_EQ(spanish.EqualsIgnoreLanguage(english), 1);
}

TEST(StringSearch, FindAsTextAndAsPattern) {
  const ZrString abc("abc"), abcd("abcd");
  EXPECT_EQ(abc.Find(ZrString("b"), 0, 0xFFFF), 1);
  EXPECT_EQ(abc.Find(ZrString("b"), 2, 0xFFFF), -1);
  EXPECT_EQ(abc.Find(ZrString("bc"), 0, 0xFFFF), 1);
  EXPECT_EQ(abc.Find(ZrString("x"), 0, 0xFFFF), -1);
  EXPECT_EQ(abc.Find(ZrString("b"), 4, 0xFFFF), -1);
  EXPECT_EQ(abcd.Find(ZrString("b?"), 0, 0), 1);
  EXPECT_EQ(abcd.Find(ZrString("c*"), 0, 0), 2);
  EXPECT_EQ(abcd.Find(ZrString("cd"), 0, 0), 2);  // a pattern matches up to the end
  EXPECT_EQ(abcd.Find(ZrString("d*"), 0, 0), 3);
  // The appended star takes the blanks and symbols behind p too.
  ZrString hello("hello world"), dash("a-b");
  hello.SetCodeSetCode(1);
  dash.SetCodeSetCode(1);
  EXPECT_EQ(hello.Find(ZrString("hello"), 0, 0), 0);
  EXPECT_EQ(hello.Find(ZrString("wor"), 0, 0), 6);
  EXPECT_EQ(dash.Find(ZrString("a"), 0, 0), 0);
  EXPECT_EQ(dash.Find(ZrString("b"), 0, 0), 2);
  EXPECT_EQ(abc.Find('c', 0, 0xFFFF), 2);
  EXPECT_EQ(abc.SubStringPos(ZrString("c"), 0xFFFF), 2);
  EXPECT_EQ(ZrString().Find(ZrString("a"), 0, 0xFFFF), -1);
  // A 16-bit text is found at the end of an 8-bit one.
  EXPECT_EQ(abc.Find(static_cast<unsigned short>('c'), 0, 0xFFFF), 2);
}

// A string of 40,000 characters: a position is answered up to the largest
// short, an occurrence only beyond it is not found (-1), never a wrapped
// negative position.
TEST(StringSearch, FindInALongString) {
  struct Case {
    std::vector<unsigned> marks;  // positions of 'b' among the 'a's
    unsigned short from;
    unsigned short op;
    short found;
  } cases[] = {
      {{100}, 0, 0xFFFF, 100},
      {{32767}, 0, 0xFFFF, 32767},
      {{32767}, 0, 0, 32767},
      {{32768}, 0, 0xFFFF, -1},
      {{39990}, 0, 0xFFFF, -1},
      {{39990}, 0, 0, -1},
      {{39999}, 0, 0xFFFF, -1},
      {{32767, 39990}, 32767, 0xFFFF, 32767},
      {{32767, 39990}, 32768, 0xFFFF, -1},
      {{1000, 39990}, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first b at " << c.marks[0] << " from " << c.from << " op " << c.op);
    std::string text(40000, 'a');
    for (unsigned mark : c.marks) text[mark] = 'b';
    const ZrString narrow(text.c_str());
    ASSERT_EQ(40000, narrow.Len());
    EXPECT_EQ(c.found, narrow.Find(ZrString("b"), c.from, c.op));
    EXPECT_EQ(c.found, narrow.Find('b', c.from, c.op));
    if (c.from == 0) {
      EXPECT_EQ(c.found, narrow.SubStringPos(ZrString("b"), c.op));
    }
  }
}

// A text of more than 32767 characters is compared over all of its
// characters wherever it stands, with and without code set and as a
// pattern; one character off is not found.
TEST(StringSearch, FindALongText) {
  std::string wanted;
  while (wanted.size() < 40000) wanted += "abcdefg";
  std::string off = wanted;
  off[off.size() - 1] = 'z';
  struct Case {
    const char* what;
    std::string text;
    unsigned char codeSet;
    unsigned short op;
    short found;
  } cases[] = {
      {"behind a character", "x" + wanted + "y", 0, 0xFFFF, 1},
      {"behind a character, code set 1", "x" + wanted + "y", 1, 0xFFFF, 1},
      {"at the start", wanted + "yy", 0, 0xFFFF, 0},
      {"at the start, code set 1", wanted + "yy", 1, 0xFFFF, 0},
      {"alone", wanted, 0, 0xFFFF, 0},
      {"as a pattern", "x" + wanted + "y", 0, 0, 1},
      {"as a pattern, code set 1", "x" + wanted + "y", 1, 0, 1},
      {"its last character off", "x" + off + "y", 0, 0xFFFF, -1},
      {"its last character off, code set 1", "x" + off + "y", 1, 0xFFFF, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZrString text(c.text.c_str()), pattern(wanted.c_str());
    text.SetCodeSetCode(c.codeSet);
    pattern.SetCodeSetCode(c.codeSet);
    ASSERT_EQ(text.Len(), c.text.size());
    EXPECT_EQ(text.Find(pattern, 0, c.op), c.found);
    EXPECT_EQ(text.SubStringPos(pattern, c.op), c.found);
  }
}

TEST(StringSearch, ReplaceAllGoesOnBehindTheReplacement) {
  ZrString s("a.b.c");
  s.ReplaceAll('.', ',', 0);
  EXPECT_STREQ(s.StrGet(), "a,b,c");
  ZrString t("xaxa");
  t.ReplaceAll(ZrString("a"), ZrString("aa"), 0);
  EXPECT_STREQ(t.StrGet(), "xaaxaa");
  ZrString u("abab");
  u.ReplaceAll(ZrString("ab"), ZrString(""), 1);
  EXPECT_STREQ(u.StrGet(), "ab");
  // An empty text to replace changes nothing (and ends).
  ZrString v("abc");
  v.ReplaceAll(ZrString(""), ZrString("x"), 0);
  EXPECT_STREQ(v.StrGet(), "abc");
}

TEST(SplitList, ItemsAndPositions) {
  ZrString list("a,b,,c"), item, comma(",");
  unsigned short pos = 0;
  const std::vector<std::pair<std::string, unsigned short>> expected = {
      {"a", 2}, {"b", 4}, {"", 5}, {"c", 7}};
  for (const auto& [text, next] : expected) {
    ASSERT_EQ(ZrSplitList(list, item, comma, pos), 0);
    EXPECT_EQ(std::string(item.StrGet()), text);
    EXPECT_EQ(pos, next);
  }
  EXPECT_EQ(ZrSplitList(list, item, comma, pos), -2005);
  EXPECT_EQ(pos, 7);

  ZrString leading(",a"), blanks(" x , y ");
  pos = 0;
  ASSERT_EQ(ZrSplitList(leading, item, comma, pos), 0);
  EXPECT_STREQ(item.StrGet(), "a");
  pos = 0;
  ASSERT_EQ(ZrSplitList(blanks, item, comma, pos), 0);
  EXPECT_STREQ(item.StrGet(), "x");
  ASSERT_EQ(ZrSplitList(blanks, item, comma, pos), 0);
  EXPECT_STREQ(item.StrGet(), "y");
}

TEST(StringHash, HashStringOverKeysOrBytes) {
  EXPECT_EQ(HashString(0, 254, "a", -1, 1), 0xFEFE7575u);
  EXPECT_EQ(HashString(254, 0, "a", -1, 1), 0xFEFE7575u);
  EXPECT_EQ(HashString(1, 0, "a", 0, 1), 0u);
  EXPECT_EQ(HashString(0, 0, "ab", -1, 1), uint32_t('a') * 9 + 'b');
  EXPECT_EQ(HashString(0, 0, "\xE9", -1, 1), 0xE9u);
  // With a code set: the comparison keys, script 1.
  const uint32_t keyA = (1u << 24) | (0x400Cu << 8) | 0x60;
  EXPECT_EQ(HashString(1, 0, "a", -1, 1), keyA);
  EXPECT_EQ(HashString(1, 0, "a", 2, 1), keyA * 9);  // weight 0 gives key 0
  // Equal texts in different code sets hash alike.
  const unsigned short unicode[] = {'a', 0};
  EXPECT_EQ(HashString(253, 0, reinterpret_cast<const char*>(unicode), -1, 1), keyA);
}

TEST(StringHash, HashZrStringOverSignedBytesOrUnits) {
  ZrString latin("\xE9");
  latin.SetCodeSetCode(1);
  EXPECT_EQ(HashZrString(latin), static_cast<uint32_t>(-23));
  EXPECT_EQ(HashZrString7(latin), 0x69u);
  const unsigned short unicode[] = {0x00E9, 0x0101, 0};
  ZrString wide(unicode);
  EXPECT_EQ(HashZrString(wide), 0xE9u * 9 + 0x101);
  EXPECT_EQ(HashZrString7(wide), 0x69u * 9 + 0x01);
  EXPECT_EQ(HashZrString(ZrString("ab")), uint32_t('a') * 9 + 'b');
}

TEST(WildcardWeights, DefaultsAndSetters) {
  EXPECT_EQ(ZrString::AsteriskWeight(), 0x009F);
  EXPECT_EQ(ZrString::QuestionWeight(), 0x007A);
  EXPECT_EQ(ZrString::EscapeWeight(), 0x00A0);
  // Any character of the star's weight is a star; a set weight replaces it.
  EXPECT_NE(Cmp(1, "abc", "a%c", 0), 0);
  EXPECT_EQ(ZrString::SetAsterisk(ZrChar('%', 1, 0)), 0);
  EXPECT_EQ(ZrString::AsteriskWeight(), 0x00A3);
  EXPECT_EQ(Cmp(1, "abc", "a%c", 0), 0);
  EXPECT_EQ(ZrString::SetQuestion(ZrChar('_', 1, 0)), 0);
  EXPECT_EQ(Cmp(1, "abc", "a_c", 0), 0);
  EXPECT_EQ(ZrString::SetEscape(ZrChar('!', 1, 0)), 0);
  EXPECT_EQ(ZrString::EscapeWeight(), 0x0078);
  // The wildcards are the process's: back to the usual characters.
  ZrString::SetAsterisk(ZrChar('*', 1, 0));
  ZrString::SetQuestion(ZrChar('?', 1, 0));
  ZrString::SetEscape(ZrChar('\\', 1, 0));
  EXPECT_EQ(ZrString::AsteriskWeight(), 0x009F);
  EXPECT_EQ(ZrString::QuestionWeight(), 0x007A);
  EXPECT_EQ(ZrString::EscapeWeight(), 0x00A0);
}

TEST(WildcardPosition, WeightsOrBytes) {
  int offset = 0;
  EXPECT_EQ(WildcardPosition(1, 0, "ab*c", 0, -1, offset, 1), 2);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(WildcardPosition(1, 0, "a?b*", 0, -1, offset, 1), 1);
  EXPECT_EQ(WildcardPosition(1, 0, "a?b*", 1, -1, offset, 1), 3);
  EXPECT_EQ(WildcardPosition(1, 0, "ab*", 0, 2, offset, 1), -1);
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(WildcardPosition(0, 0, "abc", 0, -1, offset, 1), -1);
  EXPECT_EQ(WildcardPosition(0, 0, "x?", 0, 5, offset, 1), 1);
  const unsigned short unicode[] = {'a', 'b', '*', 0};
  EXPECT_EQ(WildcardPosition(253, 0, reinterpret_cast<const char*>(unicode), 0, -1, offset, 1), 2);
  EXPECT_EQ(offset, 4);
}

TEST(StringPositionEstimate, GrowsWithTheOrder) {
  const char* texts[] = {"a", "ab", "b", "ba", "z"};
  double previous = -1;
  for (const char* text : texts) {
    ZrStringIterator it(text, 1, 0, 1);
    const double estimate = StringPositionEstimate(it, 8);
    EXPECT_GT(estimate, previous) << text;
    previous = estimate;
    EXPECT_EQ(it.GetData(), text);  // the iterator did not move
  }
  ZrStringIterator a("a", 1, 0, 1);
  EXPECT_EQ(StringPositionEstimate(a, 8), (double)((1u << 16) | 0x400Cu) * 4294967296.0);
  ZrStringIterator bytes("ab", 0, 0, 1);
  EXPECT_EQ(StringPositionEstimate(bytes, 8), (('a' * 128.0 + 'b') * 128) * 128);
  ZrStringIterator high("\xE9", 0, 0, 1);
  EXPECT_EQ(StringPositionEstimate(high, 1), 127.0 * 128 * 128 * 128);
}

}  // namespace
