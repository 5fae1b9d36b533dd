// The built-in collation data: the weights and expansions of the elements,
// the pages and 8-bit tables that find them, every cell of the language
// rules (variants, expansions, contractions) with the tailored flags they
// set, and the walks of whole strings that the string iterator makes of
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrcodeset.h"
#include "zrlngcxt.h"
#include "zrordering.h"

namespace {

// The code set is dereferenced unchecked, so `code` must be one that QueryCodeSet answers. The
// table it returns may still be null, which the 8-bit test relies on for code sets without
// collation.
const ZrOrderingTable* Table(unsigned char code) {
  return ZrLanguageContext::QueryCodeSet(code)->GetOrderingTable();
}

// Gives null for a character without an element. Tests that dereference the result directly depend
// on the character having one, as all below U+0200 do.
const ZrOrdering* Unicode(unsigned short ch) { return Table(ZrCODESET_UNICODE)->Lookup(ch); }

// Copies the expansion into a vector so that one EXPECT_EQ compares length and contents together.
// An element without expansion gives an empty vector.
std::vector<unsigned short> Expansion(const ZrOrdering* element) {
  std::vector<unsigned short> weights;
  for (uint32_t i = 0; i < element->GetExpansion().GetCount(); ++i)
    weights.push_back(element->GetExpansion().At(i));
  return weights;
}

// One row of expected data. Since 0 stands for no expansion, a row can describe at most one
// expansion weight, and not an expansion weight of 0.
struct Weight {
  unsigned short ch;
  unsigned short weight;
  unsigned short expansion;  // 0: none
};

// Checks plain elements only: no contractions, no script, no page table. Variants are deliberately
// absent from the checks, because letters such as 'A' and U+00C4 pass through here and do have
// them.
void ExpectWeights(const std::vector<Weight>& cases) {
  for (const Weight& c : cases) {
    const ZrOrdering* element = Unicode(c.ch);
    // A failing ASSERT leaves only this helper: the remaining cases are skipped, but the calling
    // test goes on after the call.
    ASSERT_NE(element, nullptr) << std::hex << c.ch;
    EXPECT_EQ(element->GetWeight(), c.weight) << "U+" << std::hex << c.ch;
    std::vector<unsigned short> expected;
    if (c.expansion != 0) expected.push_back(c.expansion);
    EXPECT_EQ(Expansion(element), expected) << "U+" << std::hex << c.ch;
    EXPECT_EQ(element->HasExpansion(), c.expansion != 0 ? 1 : 0) << "U+" << std::hex << c.ch;
    EXPECT_EQ(element->HasContractions(), 0);
    EXPECT_EQ(element->GetScript(), nullptr);
    EXPECT_EQ(element->GetPageTable(), nullptr);
  }
}

TEST(Collation, ControlsBlanksAndDigits) {
  std::vector<Weight> cases = {
      {0x0000, 0x0000, 0}, {0x0009, 0x004B, 0}, {0x000A, 0x004E, 0}, {0x000B, 0x004C, 0},
      {0x000C, 0x004F, 0}, {0x000D, 0x004D, 0}, {0x0020, 0x004A, 0}, {0x00A0, 0x004A, 0},
      {0x007F, 0x0020, 0}, {0x00B9, 0x3F0B, 0}, {0x00B2, 0x3F15, 0}, {0x00B3, 0x3F1F, 0},
      {0x00BC, 0x3F02, 0}, {0x00BD, 0x3F06, 0}, {0x00BE, 0x3F07, 0},
  };
  // These controls weigh their own code. 0x09 to 0x0D are left to the rows above, where they weigh
  // 0x4B to 0x4F, around the blank's 0x4A. That leaves weight 0x000D free for the characters that
  // weigh as blank.
  for (unsigned short c = 0x0001; c <= 0x0008; ++c) cases.push_back({c, c, 0});
  for (unsigned short c = 0x000E; c <= 0x001F; ++c) cases.push_back({c, c, 0});
  // 0x80 gives 0x21 and 0x9F gives 0x40, so the block continues directly after the 0x20 of U+007F.
  for (unsigned short c = 0x0080; c <= 0x009F; ++c)
    cases.push_back({c, static_cast<unsigned short>(c - 0x5F), 0});
  // Digits lie ten apart, which leaves room between them: superscript one, 0x3F0B, falls between 1
  // (0x3F0A) and 2 (0x3F14), and the three fractions fall between 0 and 1.
  for (unsigned short d = 0; d <= 9; ++d)
    cases.push_back({static_cast<unsigned short>(0x30 + d), static_cast<unsigned short>(0x3F00 + 10 * d), 0});
  ExpectWeights(cases);
  // The two ends are written out as literals, so a slip in the loop's formula cannot hide itself:
  // 0x3F00 + 10 * 9 is 0x3F5A.
  EXPECT_EQ(Unicode(0x0030)->GetWeight(), 0x3F00);
  EXPECT_EQ(Unicode(0x0039)->GetWeight(), 0x3F5A);
}

TEST(Collation, SymbolsInAscendingOrder) {
  // The rows must stay in ascending weight order, as the loop after the table demands; a new
  // symbol goes where its weight puts it, not where its code does.
  const Weight symbols[] = {
      {0x005F, 0x0070, 0}, {0x00AF, 0x0072, 0}, {0x00AD, 0x0073, 0}, {0x002D, 0x0074, 0},
      {0x002C, 0x0075, 0}, {0x003B, 0x0076, 0}, {0x003A, 0x0077, 0}, {0x0021, 0x0078, 0},
      {0x003F, 0x007A, 0}, {0x002F, 0x007C, 0}, {0x002E, 0x007E, 0}, {0x00B7, 0x0081, 0},
      {0x00B8, 0x0082, 0}, {0x0027, 0x0084, 0}, {0x0022, 0x0087, 0}, {0x00AB, 0x008A, 0},
      {0x00BB, 0x008B, 0}, {0x0028, 0x008C, 0}, {0x0029, 0x008E, 0}, {0x005B, 0x0090, 0},
      {0x005D, 0x0091, 0}, {0x007B, 0x0092, 0}, {0x007D, 0x0093, 0}, {0x00A7, 0x0094, 0},
      {0x00B6, 0x0095, 0}, {0x00A9, 0x0096, 0}, {0x00AE, 0x0097, 0}, {0x0040, 0x0099, 0},
      {0x00A4, 0x009A, 0}, {0x00A2, 0x009B, 0}, {0x0024, 0x009C, 0}, {0x00A3, 0x009D, 0},
      {0x00A5, 0x009E, 0}, {0x002A, 0x009F, 0}, {0x005C, 0x00A0, 0}, {0x0026, 0x00A1, 0},
      {0x0023, 0x00A2, 0}, {0x0025, 0x00A3, 0}, {0x002B, 0x00A5, 0}, {0x00B1, 0x00A7, 0},
      {0x00B4, 0x00A8, 0}, {0x0060, 0x00A9, 0}, {0x005E, 0x00AB, 0}, {0x00A8, 0x00AE, 0},
      {0x007E, 0x00B0, 0}, {0x00F7, 0x00B2, 0}, {0x00D7, 0x00B3, 0}, {0x003C, 0x00B5, 0},
      {0x003D, 0x00B7, 0}, {0x003E, 0x00B9, 0}, {0x00AC, 0x00BA, 0}, {0x007C, 0x00BB, 0},
      {0x00A6, 0x00BC, 0}, {0x00B0, 0x00BD, 0}, {0x00B5, 0x00BE, 0}, {0x00A1, 0x00D9, 0},
      {0x00BF, 0x00DB, 0},
  };
  std::vector<Weight> cases(std::begin(symbols), std::end(symbols));
  // Compares the expected rows with each other, not with the elements. ExpectWeights then ties the
  // rows to the elements, and the two checks together prove the order. Strict less-than also rules
  // out two symbols sharing a weight.
  for (size_t i = 1; i < cases.size(); ++i) EXPECT_LT(cases[i - 1].weight, cases[i].weight);
  // Spacing accents, and the characters of U+20xx that weigh their value.
  cases.push_back({0x02C6, 0x0316, 0});
  cases.push_back({0x02C7, 0x0317, 0});
  // Gives 0x0328 to 0x032D. Like the two rows above, each weight is the character's code plus
  // 0x50.
  for (unsigned short c = 0x02D8; c <= 0x02DD; ++c)
    cases.push_back({c, static_cast<unsigned short>(c - 0x02D8 + 0x0328), 0});
  // These thirty characters and the eight of U+02xx above are the same counts that
  // PagesOfTheUnicodeTable adds up, so an element added there has to be added here as well.
  for (unsigned short c : {0x2010, 0x2013, 0x2014, 0x2015, 0x2017, 0x2018, 0x2019, 0x201A,
                           0x201B, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022, 0x2023,
                           0x2026, 0x2030, 0x2032, 0x2033, 0x2039, 0x203A, 0x203C, 0x203E,
                           0x2043, 0x2044, 0x20A3, 0x20A4, 0x20A7, 0x20AC})
    cases.push_back({c, c, 0});
  ExpectWeights(cases);
}

// A letter weight has three parts. The low seven bits are the letter, four apart from A at 0x0C to
// Z at 0x70; bits 7 to 11 number the accent; the top is 0x4000 for upper and 0x7000 for lower
// case. For è that makes 0x7000 + (3 << 7) + 0x1C = 0x719C. The gaps of four leave room for
// letters that a language inserts.
TEST(Collation, LettersByRuleForEveryAccent) {
  ExpectWeights({
      {'A', 0x400C, 0},    {'a', 0x700C, 0},    {'Z', 0x4070, 0},    {'z', 0x7070, 0},
      {0x00C7, 0x4094, 0}, {0x015F, 0x70D4, 0}, {0x0122, 0x40A4, 0}, {0x0146, 0x70C0, 0},
      {0x00C1, 0x410C, 0}, {0x0179, 0x4170, 0}, {0x00C0, 0x418C, 0}, {0x00E8, 0x719C, 0},
      {0x00C2, 0x420C, 0}, {0x0175, 0x7264, 0}, {0x00C3, 0x428C, 0}, {0x00F1, 0x72C0, 0},
      {0x00C4, 0x430C, 0}, {0x0178, 0x436C, 0}, {0x00FF, 0x736C, 0}, {0x00C5, 0x438C, 0},
      {0x016F, 0x73DC, 0}, {0x00D8, 0x4444, 0}, {0x00F8, 0x7444, 0}, {0x0110, 0x4418, 0},
      {0x0127, 0x7428, 0}, {0x0141, 0x4438, 0}, {0x0167, 0x7458, 0}, {0x010C, 0x4494, 0},
      {0x017E, 0x74F0, 0}, {0x0100, 0x450C, 0}, {0x016B, 0x755C, 0}, {0x0102, 0x458C, 0},
      {0x011F, 0x75A4, 0}, {0x010A, 0x4614, 0}, {0x0130, 0x462C, 0}, {0x017C, 0x7670, 0},
      {0x0104, 0x468C, 0}, {0x0173, 0x76DC, 0}, {0x0150, 0x4744, 0}, {0x0151, 0x7744, 0},
      {0x0171, 0x775C, 0}, {0x01E4, 0x4424, 0}, {0x01E5, 0x7424, 0}, {0x01E6, 0x44A4, 0},
      {0x01E7, 0x74A4, 0}, {0x01E8, 0x44B4, 0}, {0x01E9, 0x74B4, 0}, {0x01F4, 0x4124, 0},
      {0x01F5, 0x7124, 0},
  });
}

// Ligatures weigh as their first letter and expand to the second: Æ is A (0x400C) followed by E
// (0x401C). Others take a place in the gaps, such as Ð at 0x4019 just after D, or Þ at 0x4074 just
// after Z. U+0149 gets the weight 0x000D of the characters that count as blank.
TEST(Collation, LettersOutsideTheRule) {
  ExpectWeights({
      {0x00C6, 0x400C, 0x401C}, {0x00E6, 0x700C, 0x701C}, {0x00D0, 0x4019, 0},
      {0x00F0, 0x7019, 0},      {0x00DE, 0x4074, 0},      {0x00FE, 0x7074, 0},
      {0x00DF, 0x7054, 0x7054}, {0x00AA, 0x708C, 0},      {0x00BA, 0x70C4, 0},
      {0x0131, 0x70AC, 0},      {0x0132, 0x402C, 0x4030}, {0x0133, 0x702C, 0x7030},
      {0x0138, 0x7034, 0x7034}, {0x013F, 0x4638, 0},      {0x0140, 0x7638, 0},
      {0x0149, 0x000D, 0},      {0x014A, 0x4040, 0x4024}, {0x014B, 0x7040, 0x7024},
      {0x0152, 0x4044, 0x401C}, {0x0153, 0x7044, 0x701C}, {0x017F, 0x7054, 0},
      {0x0192, 0x7020, 0},      {0x01C4, 0x4498, 0x4070}, {0x01C6, 0x7498, 0x7070},
      {0x01C7, 0x4038, 0x4030}, {0x01C9, 0x7038, 0x7030}, {0x01CA, 0x4040, 0x4030},
      {0x01CC, 0x7040, 0x7030}, {0x01F1, 0x4018, 0x4070}, {0x01F3, 0x7018, 0x7070},
      {0x01FC, 0x410C, 0x401C}, {0x01FD, 0x710C, 0x701C}, {0x207F, 0x4040, 0},
      {0x2122, 0x4058, 0x403C},
  });
}

TEST(Collation, RestOfLatinExtendedBWeighsAsBlank) {
  // The characters of this range that have weights of their own and are tested elsewhere. Each
  // must be listed once, because the count at the end subtracts exactly 19.
  const unsigned short own[] = {0x0192, 0x01C4, 0x01C6, 0x01C7, 0x01C9, 0x01CA, 0x01CC,
                                0x01E4, 0x01E5, 0x01E6, 0x01E7, 0x01E8, 0x01E9, 0x01F1,
                                0x01F3, 0x01F4, 0x01F5, 0x01FC, 0x01FD};
  int blank = 0;
  for (unsigned short c = 0x0180; c <= 0x01FF; ++c) {
    if (std::find(std::begin(own), std::end(own), c) != std::end(own)) continue;
    const ZrOrdering* element = Unicode(c);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetWeight(), 0x000D) << std::hex << c;
    EXPECT_EQ(element->HasExpansion(), 0);
    ++blank;
  }
  // Guards the list itself: an entry outside the range or entered twice would leave more than 109
  // characters in the loop.
  EXPECT_EQ(blank, 128 - 19);
  // The title-case digraphs among them.
  for (unsigned short c : {0x01C5, 0x01C8, 0x01CB, 0x01F2, 0x01CD})
    EXPECT_EQ(Unicode(c)->GetWeight(), 0x000D) << std::hex << c;
}

TEST(Collation, PagesOfTheUnicodeTable) {
  // Other code counts on this: Variant and the tests that run over the first 0x200 characters
  // dereference the element without a null check.
  for (int c = 0; c < 0x200; ++c)
    EXPECT_NE(Unicode(static_cast<unsigned short>(c)), nullptr) << std::hex << c;
  int found = 0;
  // The counter is an int because an unsigned short could never exceed 0xFFFF, and the loop would
  // not end.
  for (int c = 0x200; c <= 0xFFFF; ++c)
    if (Unicode(static_cast<unsigned short>(c)) != nullptr) ++found;
  EXPECT_EQ(found, 8 + 30 + 1 + 1);  // U+02xx, U+20xx, U+207F, U+2122
  // Mixes direct neighbours of characters that are found, such as U+2121 and U+2123 around U+2122,
  // with characters far from any of them, so both an empty slot and an empty page must give null.
  for (unsigned short absent : {0x0200, 0x02C5, 0x02C8, 0x02DE, 0x0300, 0x0400, 0x2011, 0x2016,
                                0x201F, 0x20AD, 0x2121, 0x2123, 0x2200, 0xFFFD, 0xFFFF})
    EXPECT_EQ(Unicode(absent), nullptr) << std::hex << absent;
}

TEST(Collation, EightBitTablesGiveTheElementOfTheByteCharacter) {
  for (unsigned char code : {1, 12, 25, 9}) {
    const ZrOrderingTable* table = Table(code);
    ASSERT_NE(table, nullptr) << int(code);
    const ZrCodeSet* set = ZrLanguageContext::QueryCodeSet(code);
    for (int byte = 0; byte < 256; ++byte) {
      // The Unicode set translates the byte of code set `code` into its Unicode character, whose
      // element is the expected one.
      unsigned short u =
          ZrLanguageContext::QueryCodeSet(ZrCODESET_UNICODE)->MapFrom(static_cast<unsigned short>(byte), code);
      const ZrOrdering* element = table->Lookup(static_cast<unsigned short>(byte));
      ASSERT_NE(element, nullptr) << int(code) << " " << byte;
      // Compares pointers, not weights: the 8-bit tables must share the element objects of the
      // Unicode table, so that the language rules attached to an element apply in each of these
      // code sets.
      EXPECT_EQ(element, Unicode(u)) << int(code) << " " << byte;
      // The high byte is not looked at.
      EXPECT_EQ(table->Lookup(static_cast<unsigned short>(0x3300 | byte)), element);
    }
    EXPECT_EQ(set->GetOrderingTable(), table);
  }
  // Fixed values that do not go through MapFrom. The loop above takes its expectation from that
  // mapping, so a wrong mapping with a table to match would pass there but fail here. Byte 0xFF of
  // code set 12, for example, is U+02D9, with weight 0x0329.
  EXPECT_EQ(Table(9)->Lookup(0x80)->GetWeight(), 0x20AC);
  EXPECT_EQ(Table(12)->Lookup(0xFF)->GetWeight(), 0x0329);
  EXPECT_EQ(Table(25)->Lookup(0xA4)->GetWeight(), 0x20AC);
  // ISO8859_1's table is page 0x00 of the Unicode table.
  for (int byte = 0; byte < 256; ++byte)
    EXPECT_EQ(Table(1)->Lookup(static_cast<unsigned short>(byte)), Unicode(static_cast<unsigned short>(byte)));
  // Code set 3 is not in the list: the case mapping tests expect it to behave as code set 1, so it
  // cannot be counted on to have no table.
  for (unsigned char code : {2, 4, 5, 6, 7, 8, 10, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 26})
    EXPECT_EQ(Table(code), nullptr) << int(code);
  EXPECT_NE(Table(ZrCODESET_UNICODE), nullptr);
}

// The variant of `ch` for `language`, null when the element has none.
const ZrOrdering* Variant(unsigned short ch, unsigned char language) {
  // `ch` must have an element, since it is not checked. Languages and variants are parallel lists:
  // the language found at index i owns the variant at index i. Languages are matched by the
  // identity of the object that QueryLanguage returns.
  const ZrOrdering* element = Unicode(ch);
  for (uint32_t i = 0; i < element->GetLanguages().GetCount(); ++i)
    if (element->GetLanguages().At(i) == ZrLanguageContext::QueryLanguage(language))
      return element->GetVariants().At(i);
  return nullptr;
}

// Numbers as QueryLanguage takes them. These seven are the languages expected to be tailored, so a
// further one needs its rows in the rules table and its place in LanguagesWithRulesAreTailored.
const unsigned char DE = 2, ES = 5, DA = 6, FI = 9, IS = 10, NO = 12, SV = 14;

// A zero in follow[0] means the variant has no contractions; otherwise both slots are used, and
// followWeight[i] is the weight of the pair formed with follow[i].
struct Rule {
  unsigned short ch;
  unsigned char language;
  unsigned short weight;
  unsigned short expansion;
  unsigned short follow[2];
  unsigned short followWeight[2];
};

TEST(Collation, EveryCellOfTheLanguageRules) {
  // Variants move a letter into the gaps or past Z (0x70): Spanish Ñ is 0x4041, just after N. Some
  // are an accented form of another letter: Danish Ä, 0x42F8, is Æ (0x4078) with accent 5. In
  // contraction weights the bit 0x2000 marks a lower-case first letter and 0x1000 a lower-case
  // second, so AA, Aa, aA and aa start with 4, 5, 6 and 7.
  const Rule rules[] = {
      {'A', DA, 0x400C, 0, {'A', 'a'}, {0x417D, 0x517D}},
      {'a', DA, 0x700C, 0, {'A', 'a'}, {0x617D, 0x717D}},
      {'A', NO, 0x400C, 0, {'A', 'a'}, {0x417D, 0x517D}},
      {'a', NO, 0x700C, 0, {'A', 'a'}, {0x617D, 0x717D}},
      {'C', ES, 0x4014, 0, {'H', 'h'}, {0x4015, 0x5015}},
      {'c', ES, 0x7014, 0, {'H', 'h'}, {0x6015, 0x7015}},
      {'L', ES, 0x4038, 0, {'L', 'l'}, {0x4039, 0x5039}},
      {'l', ES, 0x7038, 0, {'L', 'l'}, {0x6039, 0x7039}},
      {0x00D1, ES, 0x4041, 0, {}, {}}, {0x00F1, ES, 0x7041, 0, {}, {}},
      {0x00C1, IS, 0x400D, 0, {}, {}}, {0x00E1, IS, 0x700D, 0, {}, {}},
      {0x00C9, IS, 0x401D, 0, {}, {}}, {0x00E9, IS, 0x701D, 0, {}, {}},
      {0x00CD, IS, 0x402D, 0, {}, {}}, {0x00ED, IS, 0x702D, 0, {}, {}},
      {0x00D3, IS, 0x4045, 0, {}, {}}, {0x00F3, IS, 0x7045, 0, {}, {}},
      {0x00DA, IS, 0x405D, 0, {}, {}}, {0x00FA, IS, 0x705D, 0, {}, {}},
      {0x00DD, IS, 0x406D, 0, {}, {}}, {0x00FD, IS, 0x706D, 0, {}, {}},
      {0x00C4, DE, 0x400C, 0x401C, {}, {}}, {0x00E4, DE, 0x700C, 0x701C, {}, {}},
      {0x00C4, DA, 0x42F8, 0, {}, {}}, {0x00E4, DA, 0x72F8, 0, {}, {}},
      {0x00C4, NO, 0x42F8, 0, {}, {}}, {0x00E4, NO, 0x72F8, 0, {}, {}},
      {0x00C4, SV, 0x4078, 0, {}, {}}, {0x00E4, SV, 0x7078, 0, {}, {}},
      {0x00C4, FI, 0x4078, 0, {}, {}}, {0x00E4, FI, 0x7078, 0, {}, {}},
      {0x00C5, DA, 0x407D, 0, {}, {}}, {0x00E5, DA, 0x707D, 0, {}, {}},
      {0x00C5, NO, 0x407D, 0, {}, {}}, {0x00E5, NO, 0x707D, 0, {}, {}},
      {0x00C5, SV, 0x4074, 0, {}, {}}, {0x00E5, SV, 0x7074, 0, {}, {}},
      {0x00C5, FI, 0x4074, 0, {}, {}}, {0x00E5, FI, 0x7074, 0, {}, {}},
      {0x00C6, DA, 0x4078, 0, {}, {}}, {0x00E6, DA, 0x7078, 0, {}, {}},
      {0x00C6, NO, 0x4078, 0, {}, {}}, {0x00E6, NO, 0x7078, 0, {}, {}},
      {0x00C6, FI, 0x4178, 0, {}, {}}, {0x00E6, FI, 0x7178, 0, {}, {}},
      {0x00C6, IS, 0x4078, 0, {}, {}}, {0x00E6, IS, 0x7078, 0, {}, {}},
      {0x00D5, SV, 0x4084, 0, {}, {}}, {0x00F5, SV, 0x7184, 0, {}, {}},
      {0x00D5, FI, 0x4084, 0, {}, {}}, {0x00F5, FI, 0x7184, 0, {}, {}},
      {0x00D6, DE, 0x4044, 0x401C, {}, {}}, {0x00F6, DE, 0x7044, 0x701C, {}, {}},
      {0x00D6, DA, 0x41FC, 0, {}, {}}, {0x00F6, DA, 0x71FC, 0, {}, {}},
      {0x00D6, NO, 0x41FC, 0, {}, {}}, {0x00F6, NO, 0x71FC, 0, {}, {}},
      {0x00D6, SV, 0x407C, 0, {}, {}}, {0x00F6, SV, 0x707C, 0, {}, {}},
      {0x00D6, FI, 0x407C, 0, {}, {}}, {0x00F6, FI, 0x707C, 0, {}, {}},
      {0x00D6, IS, 0x407C, 0, {}, {}}, {0x00F6, IS, 0x707C, 0, {}, {}},
      {0x00D8, DA, 0x407C, 0, {}, {}}, {0x00F8, DA, 0x707C, 0, {}, {}},
      {0x00D8, NO, 0x407C, 0, {}, {}}, {0x00F8, NO, 0x707C, 0, {}, {}},
      {0x00D8, SV, 0x407D, 0, {}, {}}, {0x00F8, SV, 0x707D, 0, {}, {}},
      {0x00D8, FI, 0x407D, 0, {}, {}}, {0x00F8, FI, 0x707D, 0, {}, {}},
      {0x00D8, IS, 0x417C, 0, {}, {}}, {0x00F8, IS, 0x717C, 0, {}, {}},
      {0x00DC, DE, 0x405C, 0x401C, {}, {}}, {0x00FC, DE, 0x705C, 0x701C, {}, {}},
      {0x00DC, DA, 0x41EC, 0, {}, {}}, {0x00FC, DA, 0x71EC, 0, {}, {}},
      {0x00DC, NO, 0x41EC, 0, {}, {}}, {0x00FC, NO, 0x71EC, 0, {}, {}},
      {0x00DC, SV, 0x406D, 0, {}, {}}, {0x00FC, SV, 0x706D, 0, {}, {}},
      {0x00DC, FI, 0x406D, 0, {}, {}}, {0x00FC, FI, 0x706D, 0, {}, {}},
  };
  // Compared at the end with the number of variants that the elements hold. Each row must
  // therefore name a different pair of character and language; a row entered twice breaks the
  // total.
  uint32_t variantsSeen = 0;
  for (const Rule& rule : rules) {
    // The character appears in decimal: a failure for Ä in German reads "196 in 2".
    std::string where = std::to_string(rule.ch) + " in " + std::to_string(rule.language);
    const ZrOrdering* variant = Variant(rule.ch, rule.language);
    ASSERT_NE(variant, nullptr) << where;
    EXPECT_EQ(variant->GetWeight(), rule.weight) << where;
    std::vector<unsigned short> expansion;
    if (rule.expansion != 0) expansion.push_back(rule.expansion);
    EXPECT_EQ(Expansion(variant), expansion) << where;
    // A variant has no variants of its own, so choosing one is a single step. Walk depends on
    // this.
    EXPECT_EQ(variant->HasVariants(), 0) << where;
    uint32_t follows = rule.follow[0] != 0 ? 2 : 0;
    EXPECT_EQ(variant->HasContractions(), follows != 0 ? 1 : 0) << where;
    // Both lists must have the expected length before the loop indexes them, hence ASSERT and not
    // EXPECT.
    ASSERT_EQ(variant->GetFollowCharacters().GetCount(), follows) << where;
    ASSERT_EQ(variant->GetFollowElements().GetCount(), follows) << where;
    for (uint32_t i = 0; i < follows; ++i) {
      EXPECT_EQ(variant->GetFollowCharacters().At(i), rule.follow[i]) << where;
      const ZrOrdering* result = variant->GetFollowElements().At(i);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->GetWeight(), rule.followWeight[i]) << where;
      // The two-letter result contracts no further.
      EXPECT_EQ(result->HasContractions(), 0);
      EXPECT_EQ(result->HasVariants(), 0);
      EXPECT_EQ(result->HasExpansion(), 0);
    }
    ++variantsSeen;
  }
  // No element has a variant the table lacks.
  uint32_t variantsThere = 0;
  // Turns the check round: the rows prove that each expected variant exists, and this total proves
  // there is no other among the characters below 0x200.
  for (int c = 0; c < 0x200; ++c) {
    const ZrOrdering* element = Unicode(static_cast<unsigned short>(c));
    EXPECT_EQ(element->HasVariants(), element->GetLanguages().GetCount() > 0 ? 1 : 0);
    EXPECT_EQ(element->GetLanguages().GetCount(), element->GetVariants().GetCount());
    // Six is reached by Ö, which has rows for German, Danish, Norwegian, Swedish, Finnish and
    // Icelandic.
    EXPECT_LE(element->GetLanguages().GetCount(), 6u);
    variantsThere += element->GetLanguages().GetCount();
    // Plain elements carry no contractions; the variants do.
    EXPECT_EQ(element->HasContractions(), 0);
  }
  EXPECT_EQ(variantsThere, variantsSeen);
  // Swedish keeps the expansion of Æ; English has no rules at all.
  EXPECT_EQ(Variant(0x00C6, SV), nullptr);
  // Each of these has a variant for some other language, so null here means that English was not
  // matched, not that the element is plain.
  for (unsigned short c : {0x0041, 0x0061, 0x0043, 0x00C4, 0x00D6, 0x00E5})
    EXPECT_EQ(Variant(c, 1), nullptr);
}

TEST(Collation, LanguagesWithRulesAreTailored) {
  for (int code = 1; code <= 14; ++code) {
    // The expected flag comes from the constants above, so that a language with rules but no flag
    // fails, as does a flag without rules. Walk ignores variants when the flag is off.
    bool tailored = code == DE || code == ES || code == DA || code == FI || code == IS ||
                    code == NO || code == SV;
    EXPECT_EQ(ZrLanguageContext::QueryLanguage(static_cast<unsigned char>(code))->IsTailored(),
              tailored ? 1 : 0)
        << code;
  }
}

// The weights that the string iterator makes of a Unicode text by the walk
// the elements are laid out for: variant of a tailored language, then
// contractions, then the weight and its expansion.
std::vector<unsigned short> Walk(const std::u16string& text, unsigned char language) {
  const ZrLanguage* lang = ZrLanguageContext::QueryLanguage(language);
  std::vector<unsigned short> weights;
  for (size_t i = 0; i < text.size(); ++i) {
    const ZrOrdering* element = Unicode(text[i]);
    // A character without element weighs its own code: U+0300 gives 0x0300.
    if (element == nullptr) {
      weights.push_back(text[i]);
      continue;
    }
    // The variant has to be chosen before contractions are tried, because only variants carry
    // them. The loop's bound is read from `element`, which the body replaces; the variant lists no
    // languages, so the loop ends right after a match.
    if (element->HasVariants() && lang != nullptr && lang->IsTailored())
      for (uint32_t v = 0; v < element->GetLanguages().GetCount(); ++v)
        if (element->GetLanguages().At(v) == lang) element = element->GetVariants().At(v);
    // Joins following characters as long as they are listed. The length check keeps a final "c" in
    // Spanish from reading past the text; it then keeps its plain weight 0x7014.
    while (element->HasContractions() && i + 1 < text.size()) {
      const ZrOrdering* next = nullptr;
      for (uint32_t f = 0; f < element->GetFollowCharacters().GetCount(); ++f)
        if (element->GetFollowCharacters().At(f) == text[i + 1]) next = element->GetFollowElements().At(f);
      if (next == nullptr) break;
      element = next;
      // Marks the joined character as used, so the outer loop does not weigh it a second time.
      ++i;
    }
    // Taken from the element that is left after variant and contractions, so a contracted pair
    // yields one weight in place of two.
    weights.push_back(element->GetWeight());
    for (unsigned short w : Expansion(element)) weights.push_back(w);
  }
  return weights;
}

TEST(Collation, WalksOfWholeStrings) {
  using W = std::vector<unsigned short>;
  // The weights of "rger", which no language here changes, so the three Ärger cases differ only in
  // their head.
  const W rger = {0x7050, 0x7024, 0x701C, 0x7050};
  auto with = [](W head, const W& tail) { head.insert(head.end(), tail.begin(), tail.end()); return head; };
  // German splits Ä into A and E, Swedish has a letter of its own after Z and Å, and English keeps
  // A with accent 6.
  EXPECT_EQ(Walk(u"\u00C4rger", DE), with({0x400C, 0x401C}, rger));
  EXPECT_EQ(Walk(u"\u00C4rger", SV), with({0x4078}, rger));
  EXPECT_EQ(Walk(u"\u00C4rger", 1), with({0x430C}, rger));
  EXPECT_EQ(Walk(u"Chico", ES), (W{0x5015, 0x702C, 0x7014, 0x7044}));
  // The first c is followed by o, which is not in its list, and stays 0x7014; the second joins
  // with h to 0x7015.
  EXPECT_EQ(Walk(u"coch", ES), (W{0x7014, 0x7044, 0x7015}));
  EXPECT_EQ(Walk(u"cH", ES), (W{0x6015}));
  EXPECT_EQ(Walk(u"chico", 1), (W{0x7014, 0x7028, 0x702C, 0x7014, 0x7044}));
  EXPECT_EQ(Walk(u"c", ES), (W{0x7014}));
  EXPECT_EQ(Walk(u"llama", ES), (W{0x7039, 0x700C, 0x703C, 0x700C}));
  EXPECT_EQ(Walk(u"aa", DA), (W{0x717D}));
  // Pairs form from the left, and the result contracts no further, so the third a stands alone.
  EXPECT_EQ(Walk(u"aaa", NO), (W{0x717D, 0x700C}));
  EXPECT_EQ(Walk(u"Aa", DA), (W{0x517D}));
  EXPECT_EQ(Walk(u"aA", NO), (W{0x617D}));
  EXPECT_EQ(Walk(u"aa", 1), (W{0x700C, 0x700C}));
  // Swedish is tailored, but a has no Swedish variant, so the outcome is the same as in English,
  // which has no rules.
  EXPECT_EQ(Walk(u"aa", SV), (W{0x700C, 0x700C}));
  // ß and ss, Æ and AE, German Ä and AE weigh the same.
  for (unsigned char language : {1, 2, 5, 6, 14}) {
    EXPECT_EQ(Walk(u"\u00DF", language), Walk(u"ss", language)) << int(language);
    // Danish makes Æ a letter of its own, 0x4078, so it cannot equal AE there.
    if (language != 6 && language != 14) {
      EXPECT_EQ(Walk(u"\u00C6", language), Walk(u"AE", language)) << int(language);
    }
  }
  EXPECT_EQ(Walk(u"\u017F", 1), (W{0x7054}));
  EXPECT_EQ(Walk(u"\u00C4", DE), Walk(u"AE", DE));
  // Two different paths: U+0300 has no element and weighs its code, while U+01CD has one, with the
  // blank weight 0x000D.
  EXPECT_EQ(Walk(u"\u0300\u01CD", 1), (W{0x0300, 0x000D}));
  // Danish aa sorts right after å, and after z and ø.
  EXPECT_EQ(Walk(u"aa", DA)[0], Walk(u"\u00E5", DA)[0] | (2 << 7));
  // In a raw weight the accent bits stand above the letter bits, so accent 2 alone would decide
  // these two. The letter 0x7D agrees, being above z (0x70) and ø (0x7C).
  EXPECT_GT(Walk(u"aa", DA)[0], Walk(u"z", DA)[0]);
  EXPECT_GT(Walk(u"aa", DA)[0], Walk(u"\u00F8", DA)[0]);
}

// The key moves the letter to the top and puts case and accent into the low seven bits, so that
// masking them leaves the letter. Upper-case Ä in English, 0x430C, becomes 0x400C06, and
// lower-case ä, 0x730C, becomes 0x400C66.
TEST(Collation, CaseAndAccentLayoutOfLetterWeights) {
  // Comparison keys mask the case (0x60) or the accent (0x1F).
  auto key = [](unsigned short w) { return ((w & 0x407F) << 8) | ((w >> 7) & 0x7F); };
  // Whatever variant a language picks, the two cases of a letter may differ only in the case bits.
  // Only the first weight is compared, not the expansion German adds.
  for (unsigned char language = 1; language <= 14; ++language) {
    unsigned short upper = Walk(u"\u00C4", language)[0];
    unsigned short lower = Walk(u"\u00E4", language)[0];
    EXPECT_EQ(key(upper) & ~0x60, key(lower) & ~0x60) << int(language);
  }
  // ö is 0x7344 and Ø is 0x4444: with case masked they still differ by accent, 6 against 8, and
  // with accent masked too they are the same letter.
  unsigned short oUmlaut = Walk(u"\u00F6", 1)[0], oStroke = Walk(u"\u00D8", 1)[0];
  EXPECT_NE(key(oUmlaut) & ~0x60, key(oStroke) & ~0x60);
  EXPECT_EQ(key(oUmlaut) & ~0x7F, key(oStroke) & ~0x7F);
  EXPECT_EQ((oUmlaut >> 7) & 0x1F, 6);
  EXPECT_EQ((oStroke >> 7) & 0x1F, 8);
}

TEST(Collation, PageElements) {
  // The typed null makes the call pick the constructor that takes a page table, giving a page
  // element that has none.
  ZrSimpleOrderingTable* none = nullptr;
  ZrOrdering page(none);
  EXPECT_EQ(page.GetWeight(), 0);
  EXPECT_EQ(page.GetPageTable(), nullptr);
  // The empty braces set all slots to null, so pages not filled in below look up as absent.
  const ZrOrdering* pages[256] = {};
  pages[0x01] = &page;
  ZrDoubleOrderingTable table(pages);
  EXPECT_EQ(table.Lookup(0x0141), nullptr);  // a page element without table
  EXPECT_EQ(table.Lookup(0x0041), nullptr);

  const ZrOrdering* elements[256] = {};
  // Weight only, with null for everything else; the test needs it just for its address.
  ZrOrdering x(0x1234, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  elements[0x41] = &x;
  ZrSimpleOrderingTable simple(elements);
  ZrOrdering withTable(&simple);
  EXPECT_EQ(withTable.GetPageTable(), &simple);
  EXPECT_EQ(withTable.HasContractions() + withTable.HasVariants() + withTable.HasExpansion(), 0);
  // The changed array goes into a second table, so the test does not depend on whether the first
  // one sees later changes to it.
  pages[0x05] = &withTable;
  ZrDoubleOrderingTable paged(pages);
  // The high byte 0x05 picks the page element and the low byte 0x41 the slot in its table, where x
  // sits; the slot at 0x42 is empty.
  EXPECT_EQ(paged.Lookup(0x0541), &x);
  EXPECT_EQ(paged.Lookup(0x0542), nullptr);
}

}  // namespace
