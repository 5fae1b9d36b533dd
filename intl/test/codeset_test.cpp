// Mapping characters between code sets: the built-in to-Unicode lists
// against the C library's iconv (and NEXT against its published list), the
// reverse tables against the filling rule (the highest byte wins), and the
// special sources: the same code set, the ordering form, 0 and uninstalled
// numbers.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <map>
#include <vector>

#include "ownprocess.h"
#include "zrcodeset.h"
#include "zrlngcxt.h"

namespace {

// Callers use the result without a null check. That holds because a number with no code set yields
// the ISO8859_1 object, as the 111 case further down shows before its own set is made.
const ZrCodeSet* Set(unsigned char code) { return ZrLanguageContext::QueryCodeSet(code); }

// The object asked is the target and the number passed is the source, so mapping into Unicode goes
// to the Unicode set and names `code` as where the byte comes from.
unsigned short ToUnicode(unsigned char code, unsigned char byte) {
  return Set(ZrCODESET_UNICODE)->MapFrom(byte, code);
}

// The reverse direction, asked of the 8-bit set itself. A character with no place in it comes back
// as 0x7F, which can't be told from a real 0x7F by the result alone.
unsigned short FromUnicode(unsigned char code, unsigned short u) {
  return Set(code)->MapFrom(u, ZrCODESET_UNICODE);
}

// The Unicode value that iconv gives for one byte, 0x007F where it refuses
// the byte.
unsigned short IconvToUnicode(iconv_t converter, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  // Room for two UTF-16 units, so a character outside the basic plane would convert and then be
  // turned down by the length test below, not fail for lack of space.
  unsigned char out[4] = {};
  char* inPointer = in;
  char* outPointer = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  // Null buffers put the converter back in its initial state, so a byte refused in an earlier call
  // can't affect this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  size_t done = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  // Two things count as unmapped: an error from iconv, and output that is not exactly one two-byte
  // unit.
  if (done == static_cast<size_t>(-1) || sizeof out - outLeft != 2) return 0x007F;
  // The converter is opened as UTF-16LE, so the low byte comes first: AC 20 becomes 0x20AC.
  return static_cast<unsigned short>(out[0] | (out[1] << 8));
}

// One code set, the iconv table nearest to it, and the bytes where the two disagree on purpose. A
// byte missing from the map must agree with iconv.
struct Differences {
  unsigned char code;
  const char* iconvName;
  std::map<int, unsigned short> differences;  // byte -> our Unicode value
};

TEST(BuiltInCodeSets, ToUnicodeListsEqualIconvWhereTheyShould) {
  // Code sets 5 and 6 are both held against IBM437 and differ from each other at 0xE1 alone: 5
  // lists 0x03B2 there, while 6 has no entry and so must give iconv's own value.
  const std::vector<Differences> sets = {
      {1, "ISO-8859-1", {}},
      {12, "ISO-8859-2", {}},
      {13, "ISO-8859-3", {}},
      {14, "ISO-8859-4", {}},
      {15, "ISO-8859-5", {}},
      {16, "ISO-8859-6", {}},
      // Without the additions of 2003 (euro, drachma, ypogegrammeni).
      {17, "ISO-8859-7", {{0xA4, 0x007F}, {0xA5, 0x007F}, {0xAA, 0x007F}}},
      {18, "ISO-8859-8", {}},
      {19, "ISO-8859-9", {}},
      {20, "ISO-8859-10", {}},
      {21, "ISO-8859-11", {}},
      {23, "ISO-8859-13", {}},
      {24, "ISO-8859-14", {}},
      {25, "ISO-8859-15", {}},
      {26, "ISO-8859-16", {}},
      {7, "CP1250", {}},
      {8, "CP1251", {}},
      {9, "CP1252", {}},
      {10, "CP1253", {}},
      {5, "IBM437",
       {{0xE1, 0x03B2}, {0xE6, 0x03BC}, {0xED, 0x2205}, {0xF8, 0x2218}, {0xF9, 0x00B7},
        {0xFA, 0x2022}}},
      {6, "IBM437",
       {{0xE6, 0x03BC}, {0xED, 0x2205}, {0xF8, 0x2218}, {0xF9, 0x00B7}, {0xFA, 0x2022}}},
      {2, "MACINTOSH",
       {{0xD0, 0x2014}, {0xD1, 0x2013}, {0xD7, 0x25C6}, {0xDB, 0x00A4}, {0xF6, 0x02DC},
        {0xF7, 0x02C6}}},
  };
  for (const Differences& set : sets) {
    iconv_t converter = iconv_open("UTF-16LE", set.iconvName);
    // iconv_open reports failure as -1, not as null. The check has to end the test, because the
    // loop below would hand the bad converter to iconv.
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << set.iconvName;
    for (int byte = 0; byte < 256; ++byte) {
      auto difference = set.differences.find(byte);
      // A listed difference takes the place of iconv's answer. For set 17, byte 0xA4 is expected
      // as 0x007F whatever the installed iconv says, so the test doesn't depend on which edition
      // of the table it carries.
      unsigned short expected = difference != set.differences.end()
                                    ? difference->second
                                    : IconvToUnicode(converter, static_cast<unsigned char>(byte));
      EXPECT_EQ(ToUnicode(set.code, static_cast<unsigned char>(byte)), expected)
          << "code set " << int(set.code) << " byte " << std::hex << byte;
    }
    iconv_close(converter);
  }
}

TEST(BuiltInCodeSets, NextMapsAsItsPublishedList) {
  // Indexed by byte minus 0x80, so the first entry belongs to 0x80 and the last to 0xFF. The final
  // two are both 0xFFFD, which makes that character a case for the highest-byte rule in the next
  // test.
  const unsigned short high[128] = {
      0x00A0, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C7, 0x00C8, 0x00C9, 0x00CA,
      0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5,
      0x00D6, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00B5, 0x00D7, 0x00F7, 0x00A9,
      0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192, 0x00A7, 0x00A4, 0x2019, 0x201C, 0x00AB,
      0x2039, 0x203A, 0xFB01, 0xFB02, 0x00AE, 0x2013, 0x2020, 0x2021, 0x00B7, 0x00A6, 0x00B6,
      0x2022, 0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0x00AC, 0x00BF, 0x00B9, 0x02CB,
      0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x00A8, 0x00B2, 0x02DA, 0x00B8, 0x00B3,
      0x02DD, 0x02DB, 0x02C7, 0x2014, 0x00B1, 0x00BC, 0x00BD, 0x00BE, 0x00E0, 0x00E1, 0x00E2,
      0x00E3, 0x00E4, 0x00E5, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00C6, 0x00ED,
      0x00AA, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x0141, 0x00D8, 0x0152, 0x00BA, 0x00F2, 0x00F3,
      0x00F4, 0x00F5, 0x00F6, 0x00E6, 0x00F9, 0x00FA, 0x00FB, 0x0131, 0x00FC, 0x00FD, 0x0142,
      0x00F8, 0x0153, 0x00DF, 0x00FE, 0x00FF, 0xFFFD, 0xFFFD};
  // The lower half must map to itself; from 0x80 on the list decides, so 0x80 is expected as
  // high[0], 0x00A0.
  for (int byte = 0; byte < 256; ++byte)
    EXPECT_EQ(ToUnicode(4, static_cast<unsigned char>(byte)), byte < 0x80 ? byte : high[byte - 0x80])
        << std::hex << byte;
}

// The expected reverse table is worked out from the forward mapping, so this test proves only that
// the two agree. Whether the forward values are right is left to the tests above.
TEST(BuiltInCodeSets, ReverseTablesKeepTheHighestByte) {
  // The same 8-bit sets that the two tests above cover. A new built-in set has to be added here by
  // hand.
  const unsigned char codes[] = {1, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23,
                                 24, 25, 26, 7,  8,  9,  10, 4,  5,  2,  6};
  for (unsigned char code : codes) {
    // Bytes are taken in ascending order and each assignment overwrites the one before, so the
    // highest byte with a given value stays. In set 4, 0xFE and 0xFF both give 0xFFFD, and the map
    // ends with 0xFF for it.
    std::map<unsigned short, unsigned short> expected;
    for (int byte = 0; byte < 256; ++byte)
      expected[ToUnicode(code, static_cast<unsigned char>(byte))] = static_cast<unsigned short>(byte);
    // The counter is an int because an unsigned short would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (int u = 0; u <= 0xFFFF; ++u) {
      auto found = expected.find(static_cast<unsigned short>(u));
      unsigned short want = found != expected.end() ? found->second : 0x007F;
      // Stops at the first mismatch, since a broken table could otherwise print tens of thousands
      // of lines. The sets after it in the list then go unchecked in that run.
      ASSERT_EQ(FromUnicode(code, static_cast<unsigned short>(u)), want)
          << "code set " << int(code) << " U+" << std::hex << u;
    }
  }
}

TEST(BuiltInCodeSets, ValuesNamedForTheRepertoire) {
  // Written out by hand, so these hold even if iconv or its tables change. Many sit at the edges:
  // bytes with no character (0x007F), or places where related sets part, such as 0xE1 in sets 5
  // and 6.
  struct Case { unsigned char code; unsigned char byte; unsigned short unicode; } toUnicode[] = {
      {13, 0xA5, 0x007F}, {13, 0xA6, 0x0124}, {16, 0xA1, 0x007F}, {16, 0xAC, 0x060C},
      {17, 0xA1, 0x2018}, {17, 0xA2, 0x2019}, {17, 0xA4, 0x007F}, {17, 0xA6, 0x00A6},
      {18, 0xA1, 0x007F}, {18, 0xAA, 0x00D7}, {18, 0xFD, 0x200E}, {18, 0xFE, 0x200F},
      {21, 0xA0, 0x00A0}, {21, 0xDB, 0x007F}, {21, 0xDF, 0x0E3F}, {10, 0xAA, 0x007F},
      {8, 0x98, 0x007F},  {9, 0x80, 0x20AC},  {9, 0x81, 0x007F},  {4, 0xFE, 0xFFFD},
      {5, 0xE1, 0x03B2},  {6, 0xE1, 0x00DF},  {2, 0xDB, 0x00A4},  {2, 0xC6, 0x0394},
      {2, 0xF0, 0xE01E},  {5, 0x01, 0x0001},  {6, 0x7F, 0x007F},  {1, 0x85, 0x0085},
  };
  for (const Case& c : toUnicode)
    EXPECT_EQ(ToUnicode(c.code, c.byte), c.unicode) << int(c.code) << " " << std::hex << int(c.byte);

  // Unmapped bytes take part in the highest-byte rule too. In set 9, U+007F comes back as 0x9D,
  // the last byte without a character, and not as 0x7F. U+00DF has no place in set 5, whose 0xE1
  // is U+03B2, but returns to 0xE1 in set 6.
  struct Back { unsigned char code; unsigned short unicode; unsigned short byte; } fromUnicode[] = {
      {9, 0x007F, 0x9D},  {4, 0xFFFD, 0xFF}, {5, 0x00DF, 0x7F}, {2, 0x20AC, 0x7F},
      {21, 0x0E01, 0xA1}, {14, 0x0100, 0xC0}, {1, 0x0100, 0x7F}, {15, 0x00E9, 0x7F},
      {6, 0x00DF, 0xE1},
  };
  for (const Back& c : fromUnicode)
    EXPECT_EQ(FromUnicode(c.code, c.unicode), c.byte) << int(c.code) << " U+" << std::hex << c.unicode;
}

TEST(MapFrom, BetweenTwoEightBitCodeSetsAndSpecialSources) {
  EXPECT_EQ(Set(2)->MapFrom(0xE4, 1), 0x8A);  // ä from ISO8859_1 into MAC
  EXPECT_EQ(Set(1)->MapFrom(0x8A, 2), 0xE4);
  EXPECT_EQ(Set(15)->MapFrom(0xE9, 1), 0x7F);  // é has no place in ISO8859_5

  // The same number: unchanged, even when it is no character of the set.
  EXPECT_EQ(Set(1)->MapFrom(0x1234, 1), 0x1234);
  // 0xFFFF is no character, so an unchanged result shows that equal source and target skip the
  // tables.
  EXPECT_EQ(Set(ZrCODESET_UNICODE)->MapFrom(0xFFFF, ZrCODESET_UNICODE), 0xFFFF);

  // A collation weight has no character.
  for (unsigned char code : {1, 2, 9, 12, 253})
    EXPECT_EQ(Set(code)->MapFrom(0x400C, ZrCODESET_ORDERING), 0) << int(code);

  // Uninstalled numbers are ISO8859_1; so is 0, the native code set.
  for (unsigned char from : {3, 11, 22, 27, 100, 252, 255, 0}) {
    // Only the upper half is compared: below 0x80 these sets agree, so a wrong source set would go
    // unnoticed there.
    for (int byte = 0x80; byte < 0x100; ++byte) {
      ASSERT_EQ(Set(2)->MapFrom(static_cast<unsigned short>(byte), from),
                Set(2)->MapFrom(static_cast<unsigned short>(byte), 1))
          << int(from) << " " << byte;
      // ISO8859_1 bytes equal their Unicode values, so the byte itself is the expected result.
      ASSERT_EQ(Set(ZrCODESET_UNICODE)->MapFrom(static_cast<unsigned short>(byte), from), byte);
    }
  }
  // Into ISO8859_1 from source 0 is the identity on bytes.
  EXPECT_EQ(Set(1)->MapFrom(0xE4, 0), 0xE4);
}

// MapFrom takes 16 bits even when the source set has 8, so a caller can pass more than a byte.
TEST(MapFrom, EightBitTablesUseTheLowByteOnly) {
  // A to-Unicode table ignores the high byte of what it is given.
  EXPECT_EQ(Set(ZrCODESET_UNICODE)->MapFrom(0x01E4, 1), 0x00E4);
  // 0x0180 is read as byte 0x80, the euro sign in set 9.
  EXPECT_EQ(Set(ZrCODESET_UNICODE)->MapFrom(0x0180, 9), 0x20AC);
}

TEST(SpecialCodeSets, PlaceholderAndOrderingForm) {
  // As a query, 0 yields this placeholder with its own code 0, although MapFrom treats a source of
  // 0 as ISO8859_1. The two uses of the number must be kept apart.
  const ZrCodeSet* none = Set(ZrCODESET_NONE);
  const ZrCodeSet* ordering = Set(ZrCODESET_ORDERING);
  EXPECT_EQ(none->GetCode(), 0);
  EXPECT_EQ(ordering->GetCode(), 254);
  EXPECT_EQ(none->GetScript(1), 0);
  // Both values fit an answer taken from the argument with its top bit dropped: 0x85 gives 0x05,
  // and 0x14 stays as it is. The built-in character sets answer 1 instead.
  EXPECT_EQ(ordering->GetScript(0x85), 0x05);
  EXPECT_EQ(ordering->GetScript(0x14), 0x14);
  // Source 2 matters here: a real mapping from MAC would change 0xE4, so getting it back shows
  // that these two sets convert nothing.
  for (unsigned char from : {0, 1, 2, 253, 254}) {
    EXPECT_EQ(none->MapFrom(0xE4, from), 0xE4);
    EXPECT_EQ(ordering->MapFrom(0x400C, from), 0x400C);
  }
  // These getters can return null, so code that walks the tables of an arbitrary set has to check
  // first.
  EXPECT_EQ(none->GetOrderingTable(), nullptr);
  EXPECT_EQ(ordering->GetToUnicode(), nullptr);
  EXPECT_EQ(ordering->GetFromUnicode(), nullptr);
}

TEST(SpecialCodeSets, ScriptOfEveryBuiltInCodeSet) {
  const unsigned char codes[] = {1,  2,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14,
                                 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 253};
  for (unsigned char code : codes) {
    const ZrCodeSet* set = Set(code);
    EXPECT_EQ(set->GetCode(), code);
    // Two different arguments with one answer: for these sets the script does not depend on what
    // is passed.
    EXPECT_EQ(set->GetScript(0), 1) << int(code);
    EXPECT_EQ(set->GetScript(7), 1) << int(code);
    ASSERT_NE(set->GetScriptObject(), nullptr);
    // Compared by address, so the script must refer to the registered object for language 1, not
    // to an equal copy.
    EXPECT_EQ(set->GetScriptObject()->GetLanguage(), ZrLanguageContext::QueryLanguage(1));
  }
  // Unicode is the form the other sets map to and from, so it has no tables of its own.
  EXPECT_EQ(Set(ZrCODESET_UNICODE)->GetToUnicode(), nullptr);
  EXPECT_EQ(Set(ZrCODESET_UNICODE)->GetFromUnicode(), nullptr);
}

// A code set that an application makes enters itself under its number and
// maps through its own tables; like the built-in ones it lives on.
TEST(ApplicationCodeSet, EntersItselfAndMapsThroughItsTables) {
  // The new set stays registered under 111 until the process ends, which would change what later
  // tests get for that number.
  IN_OWN_PROCESS();
  // The list, both tables and the set are static because the registry keeps the set's address
  // after the test body returns.
  static unsigned short list[256];
  // Gives 0x90 the value 0x0490, so all characters lie on the pages 0x00 and 0x04.
  for (int i = 0; i < 256; ++i) list[i] = static_cast<unsigned short>(i < 0x80 ? i : 0x0400 + i);
  list[0xFF] = 0x0041;  // a second byte for 'A': the higher one maps back
  static ZrDoubleMappingTable reverse;
  // The forward table is handed the reverse one, and nothing in the test fills the reverse by
  // hand. It must therefore be constructed first.
  static ZrSimpleMappingTable forward(list, &reverse);
  // Has to run before `own` is constructed; from then on 111 no longer falls back to set 1.
  EXPECT_EQ(Set(111), Set(1));
  static ZrCodeSet own("Test", 111, nullptr, &forward, &reverse, nullptr);
  EXPECT_EQ(Set(111), &own);
  EXPECT_EQ(own.GetScript(0), 0);
  EXPECT_EQ(ToUnicode(111, 0x90), 0x0490);
  EXPECT_EQ(FromUnicode(111, 0x0490), 0x90);
  // Both 0x41 and 0xFF stand for 'A' in the list, so the higher byte comes back, as with the
  // built-in sets.
  EXPECT_EQ(FromUnicode(111, 0x0041), 0xFF);
  EXPECT_EQ(FromUnicode(111, 0x0500), 0x7F);   // page 0x05 was never made
  EXPECT_EQ(Set(1)->MapFrom(0x41, 111), 0x41);
  EXPECT_EQ(Set(1)->MapFrom(0xC4, 111), 0x7F);  // U+04C4 has no place in ISO8859_1
}

TEST(MappingTables, PlainTablesStartAsUnmappable) {
  ZrSimpleMappingTable simple;
  ZrDoubleMappingTable paged;
  for (unsigned short ch : {0x0000, 0x0041, 0x00FF, 0x1234})
    EXPECT_EQ(simple.Map(ch), 0x7F);
  EXPECT_EQ(paged.Map(0x0041), 0x7F);
  // Asking for a page creates it when there is none. The second request must return the same
  // object, or values set through the first pointer would be lost.
  ZrMapping* page = paged.Page(0x12);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(paged.Page(0x12), page);
  page->Set(0x34, 0x99);
  // 0x1234 is split into page 0x12 and place 0x34. The next two checks cover an unset place on an
  // existing page and a page that was not created; both read as 0x7F.
  EXPECT_EQ(paged.Map(0x1234), 0x99);
  EXPECT_EQ(paged.Map(0x1235), 0x7F);
  EXPECT_EQ(paged.Map(0x1334), 0x7F);
}

}  // namespace
