// The character value: detached and referring characters, assignment with
// mapping, byte orders, classification by weight, case conversion with the
// overflow of expansions, and comparison as a one-character text.
#include <gtest/gtest.h>

#include <cstring>

#include "saveddefaults.h"
#include "zrchar.h"
#include "zrlngcxt.h"
#include "zrstring.h"
#include "zrstriter.h"

namespace {

ZrChar Unicode(unsigned short c) { return ZrChar(c, 253, 0); }

TEST(Char, DetachedAndReferring) {
  // The default language set next is shared by the whole program, so the old defaults have to be
  // saved before it changes.
  SavedDefaults defaults;
  ZrLanguageContext::SetDefaultLanguage(4);
  // 255 asks for a default: a 16-bit character gets code set 253, a char gets code set 0, and the
  // language comes from the context.
  const ZrChar wide(static_cast<unsigned short>(0x0152), 255, 255);
  EXPECT_EQ(wide.GetCodeSet(), 253);
  EXPECT_EQ(wide.GetLanguage(), 4);
  EXPECT_EQ(wide.Value(), 0x0152);
  const ZrChar narrow(static_cast<unsigned short>(0x0152), 1, 0);
  EXPECT_EQ(narrow.Value(), 0x52);  // the low byte in an 8-bit code set
  const ZrChar c('\xE9', 255, 255);
  EXPECT_EQ(c.GetCodeSet(), 0);
  EXPECT_EQ(c.Value(), 0xE9);

  char text[] = "ab";
  ZrChar ref(text + 1, 1, 0, 255);
  EXPECT_EQ(ref.Target(), text + 1);
  EXPECT_EQ(ref.GetFormat(), 1);
  // A copy of a referring character is detached: it takes the value 'b' and has no target, so it
  // does not depend on the text any more.
  ZrChar copy(ref);
  EXPECT_EQ(copy.Target(), nullptr);
  EXPECT_EQ(copy.Value(), 'b');

  // A detached character takes another's character without mapping.
  ZrChar held('x', 1, 0);
  held = Unicode(0x0152);
  EXPECT_EQ(held.GetCodeSet(), 253);
  EXPECT_EQ(held.Value(), 0x0152);
}

TEST(Char, AssignmentWritesInTheTargetsOrder) {
  char text[] = "ab";
  ZrChar ref(text, 1, 0, 1);
  // Assigning a character through a reference maps it to the target's code set and overwrites the
  // text itself, here with one byte.
  ref = Unicode(0x00E4);
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 0xE4);
  ref = 'z';  // no mapping
  EXPECT_EQ(text[0], 'z');

  unsigned char units[4] = {};
  // Format 2 puts the high byte first. The 8-bit 0xE9 is mapped to 0x00E9 and written as 00 E9,
  // and Value turns the bytes back.
  ZrChar swapped(reinterpret_cast<char*>(units), 253, 0, 2);
  swapped = ZrChar('\xE9', 1, 0);
  EXPECT_EQ(units[0], 0x00);
  EXPECT_EQ(units[1], 0xE9);
  EXPECT_EQ(swapped.Value(), 0x00E9);
  swapped = static_cast<unsigned short>(0x1234);
  EXPECT_EQ(units[0], 0x12);
  EXPECT_EQ(units[1], 0x34);

  // Format 8 (values in memory) is the memory order, as readers take it.
  ZrChar memory(reinterpret_cast<char*>(units + 2), 253, 0, 8);
  memory = Unicode(0x0152);
  unsigned short unit;
  std::memcpy(&unit, units + 2, 2);
  EXPECT_EQ(unit, 0x0152);
  EXPECT_EQ(memory.Value(), 0x0152);
}

TEST(Char, MapTo) {
  EXPECT_EQ(ZrChar('\xE4', 1, 0).MapTo(2).Value(), 0x8A);
  // 0x7F stands in for a character that the target code set does not have.
  EXPECT_EQ(Unicode(0x00E9).MapTo(15).Value(), 0x7F);
  EXPECT_EQ(ZrChar('\xE4', 0, 0).MapTo(253).Value(), 0x00E4);  // 0: native
  // Code set 0 as the target leaves both the character and its own code set, 1, as they are.
  const ZrChar same = ZrChar('\xE4', 1, 0).MapTo(0);
  EXPECT_EQ(same.Value(), 0xE4);
  EXPECT_EQ(same.GetCodeSet(), 1);
}

// Each character in the table belongs to exactly one of the five classes. The class follows the
// weight and not the Unicode block, which is why 0x9000 is expected as Han but 0x4E00 as
// alphabetic.
TEST(Char, ClassificationByWeight) {
  struct Case {
    ZrChar c;
    unsigned short space, symbol, digit, alpha, han;
  };
  const Case cases[] = {
      {Unicode(0), 1, 0, 0, 0, 0},
      {Unicode(0x0180), 1, 0, 0, 0, 0},
      {ZrChar(' ', 1, 0), 1, 0, 0, 0, 0},
      {ZrChar('-', 1, 0), 0, 1, 0, 0, 0},
      {ZrChar('7', 0, 0), 0, 0, 1, 0, 0},
      {ZrChar('\xBD', 1, 0), 0, 0, 1, 0, 0},  // ½
      {ZrChar('\xE9', 1, 0), 0, 0, 0, 1, 0},
      {ZrChar('a', 15, 0), 0, 0, 0, 1, 0},    // through Unicode
      {Unicode(0x9000), 0, 0, 0, 0, 1},
      {Unicode(0x4E00), 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.c.IsSpace(), c.space) << std::hex << c.c.Value();
    EXPECT_EQ(c.c.IsSymbol(), c.symbol) << std::hex << c.c.Value();
    EXPECT_EQ(c.c.IsDigit(), c.digit) << std::hex << c.c.Value();
    EXPECT_EQ(c.c.IsAlpha(), c.alpha) << std::hex << c.c.Value();
    EXPECT_EQ(c.c.IsHan(), c.han) << std::hex << c.c.Value();
  }
  // In code set 254 the value 0x74 is a symbol, although in ASCII it would be the letter t.
  EXPECT_EQ(ZrChar(static_cast<unsigned short>(0x0074), 254, 1).IsSymbol(), 1);
}

TEST(Char, CaseConversion) {
  const unsigned short text[] = {0x00DF, 0};
  ZrStringIterator it(const_cast<unsigned short*>(text), 253, 0, 1);
  const ZrChar upper = Unicode(0x00DF).ToUpper(&it);
  EXPECT_EQ(upper.Value(), 'S');
  EXPECT_EQ(it.IsEOS(), 0);
  EXPECT_EQ((*it).Value(), 'S');  // the expansion comes next
  EXPECT_EQ(Unicode(0x00DF).ToUpper(nullptr).Value(), 'S');
  EXPECT_EQ(Unicode(0x00DF).ToLower(nullptr).Value(), 0x00DF);
  EXPECT_EQ(ZrChar('A', 0, 0).ToLower(nullptr).Value(), 'a');
  EXPECT_EQ(ZrChar('a', 0, 0).ToUpper(nullptr).GetCodeSet(), 0);
  EXPECT_EQ(ZrChar('\xFF', 1, 0).ToUpper(nullptr).Value(), 0xFF);  // Ÿ is not in ISO8859_1
  EXPECT_EQ(ZrChar('\xFF', 9, 0).ToUpper(nullptr).Value(), 0x9F);  // but in CP_1252
  EXPECT_EQ(ZrChar('\xC4', 1, 2).ToLower(nullptr).Value(), 0xE4);
  EXPECT_EQ(ZrChar('1', 1, 0).ToUpper(nullptr).Value(), '1');
}

// A letter whose counterpart the code set lacks stays as it is: the mapping
// into the code set would give 0x7F (DEL) in its place.
TEST(Char, CaseCounterpartOutsideTheCodeSetKeepsTheLetter) {
  struct Case {
    unsigned char codeSet;
    unsigned char language;
    unsigned char byte;
    bool upper;
    unsigned short expected;
  };
  const Case cases[] = {
      {1, 0, 0xFF, true, 0xFF},   // ÿ: Ÿ is not in ISO8859_1
      {1, 2, 0xFF, true, 0xFF},   // nor in German
      {19, 0, 0xFF, true, 0xFF},  // ISO8859_9
      {5, 0, 0x83, true, 0x83},   // â in OS/2: no Â
      {5, 0, 0x8A, true, 0x8A},   // è: no È
      {5, 0, 0xA0, true, 0xA0},   // á: no Á
      {6, 2, 0x96, true, 0x96},   // û in OS/2 (german): no Û
      {5, 0, 0x84, true, 0x8E},   // ä: Ä is there
      {5, 0, 0x8E, false, 0x84},  // Ä: ä is there
      {9, 0, 0xFF, true, 0x9F},   // ÿ in CP_1252: Ÿ is there
      {1, 0, 0xDF, true, 'S'},    // ß: S
  };
  for (const Case& c : cases) {
    const ZrChar ch(static_cast<char>(c.byte), c.codeSet, c.language);
    const ZrChar mapped = c.upper ? ch.ToUpper(nullptr) : ch.ToLower(nullptr);
    EXPECT_EQ(mapped.Value(), c.expected)
        << "code set " << int(c.codeSet) << " byte " << std::hex << int(c.byte);
    EXPECT_EQ(mapped.GetCodeSet(), c.codeSet);
  }
  // The kept letter hands out no expansion either.
  const char text[] = {'\xFF', 0};
  ZrStringIterator it(text, 1, 0, 1);
  EXPECT_EQ(ZrChar('\xFF', 1, 0).ToUpper(&it).Value(), 0xFF);
  EXPECT_EQ((*it).Value(), 0xFF);
}

TEST(Char, ComparisonByCollation) {
  SavedDefaults defaults;
  // The collation decides and not the byte values, by which 'a' (0x61) would come after 'B'
  // (0x42). Case still separates 'a' from 'A' unless the flags 0x30 are given.
  EXPECT_TRUE(ZrChar('a', 1, 1) < ZrChar('B', 1, 1));
  EXPECT_FALSE(ZrChar('a', 1, 1) == ZrChar('A', 1, 1));
  EXPECT_EQ(ZrChar('a', 1, 1).Compare(ZrChar('A', 1, 1), 0x30), 0);
  EXPECT_TRUE(ZrChar('\xE9', 1, 0) == Unicode(0x00E9));
  // The plain characters compared from here on carry no code set of their own, so the default is
  // fixed to match the left operands.
  ZrLanguageContext::SetDefaultCodeSet(1);
  EXPECT_TRUE(ZrChar('-', 1, 0) == '-');
  EXPECT_TRUE(ZrChar('b', 1, 0) > 'a');
  EXPECT_TRUE(Unicode('b') >= static_cast<unsigned short>('b'));
  EXPECT_NE(ZrChar('b', 1, 0) != 'a', 0);
  // A referring character in swapped order is compared by its value.
  const char swapped[] = {0x00, 0x61, 0, 0};
  // In format 2 the bytes 00 61 are 0x0061. Read in the other order they would be 0x6100 and not
  // equal to 'a'.
  EXPECT_TRUE(ZrChar(swapped, 253, 0, 2) == ZrChar('a', 1, 0));
}

}  // namespace
