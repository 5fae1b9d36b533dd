// Case mapping: the pairs of the built-in table with the mappings that
// differ from a plain pairwise rule (dotted and dotless i, long s, sharp s,
// y-umlaut), the German variants, characters without entry, the lookup
// through code sets, and the entering rule on a table of its own.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "zrcodeset.h"
#include "zrlngcxt.h"
#include "zrunicodeprops.h"

namespace {

ZrUnicodeProps* Props(unsigned short u, unsigned char language = 0) {
  return ZrLanguageContext::QueryCodeSet(ZrCODESET_UNICODE)->GetUnicodeProps(u, language);
}

std::vector<unsigned short> Expansion(const ZrUnicodeProps* entry) {
  std::vector<unsigned short> characters;
  for (uint32_t i = 0; i < entry->GetExpansion().GetCount(); ++i)
    characters.push_back(entry->GetExpansion().At(i));
  return characters;
}

// Every built-in pair: the lower case maps up, the upper case down.
TEST(CaseMapping, BuiltInPairs) {
  std::vector<std::pair<unsigned short, unsigned short>> pairs;
  for (unsigned short u = 0x41; u <= 0x5A; ++u) pairs.push_back({u, u + 0x20});
  for (unsigned short u = 0xC0; u <= 0xDE; ++u)
    if (u != 0xD7 && u != 0xC4 && u != 0xD6 && u != 0xDC) pairs.push_back({u, u + 0x20});
  auto range = [&](unsigned short from, unsigned short to) {
    for (unsigned short u = from; u <= to; u += 2) pairs.push_back({u, u + 1});
  };
  range(0x100, 0x12E);
  range(0x132, 0x136);
  range(0x139, 0x147);
  range(0x14A, 0x176);
  for (auto pair : std::vector<std::pair<unsigned short, unsigned short>>{
           {0x178, 0xFF}, {0x179, 0x17A}, {0x17B, 0x17C}, {0x17D, 0x17E}, {0x1C4, 0x1C6},
           {0x1C7, 0x1C9}, {0x1CA, 0x1CC}, {0x1E4, 0x1E5}, {0x1E6, 0x1E7}, {0x1E8, 0x1E9},
           {0x1F1, 0x1F3}, {0x1F4, 0x1F5}, {0x1FC, 0x1FD}})
    pairs.push_back(pair);
  for (auto [upper, lower] : pairs) {
    for (unsigned char language : {0, 1, 2, 3, 14}) {
      ZrUnicodeProps* down = Props(upper, language);
      ZrUnicodeProps* up = Props(lower, language);
      ASSERT_NE(down, nullptr) << std::hex << upper;
      ASSERT_NE(up, nullptr) << std::hex << lower;
      EXPECT_EQ(up->GetUpper(), upper) << std::hex << lower;
      EXPECT_EQ(up->GetLower(), 0) << std::hex << lower;
      EXPECT_TRUE(Expansion(up).empty());
      EXPECT_EQ(down->GetLower(), lower) << std::hex << upper;
      EXPECT_EQ(down->GetUpper(), 0) << std::hex << upper;
    }
  }
}

TEST(CaseMapping, UmlautsInGermanAndElsewhere) {
  struct Case { unsigned short lower, upper, germanUpper; } cases[] = {
      {0xE4, 0xC4, 'A'}, {0xF6, 0xD6, 'O'}, {0xFC, 0xDC, 'U'}};
  for (const Case& c : cases) {
    for (unsigned char language = 0; language <= 14; ++language) {
      ZrUnicodeProps* up = Props(c.lower, language);
      ASSERT_NE(up, nullptr);
      EXPECT_EQ(Props(c.upper, language)->GetLower(), c.lower);
      if (language == 2) {
        EXPECT_EQ(up->GetUpper(), c.germanUpper);
        EXPECT_EQ(Expansion(up), std::vector<unsigned short>{'E'});
        EXPECT_EQ(up->GetLower(), 0);  // ä stays ä
      } else {
        EXPECT_EQ(up->GetUpper(), c.upper) << int(language);
        EXPECT_TRUE(Expansion(up).empty());
        EXPECT_EQ(up, Props(c.lower, 0)) << int(language);  // the entry itself
      }
    }
  }
  ZrUnicodeProps* entry = Props(0xE4);
  EXPECT_EQ(entry->ForLanguage(3), entry);
  EXPECT_EQ(entry->GetLanguages().GetCount(), 1u);
  EXPECT_EQ(entry->GetLanguages().At(0), ZrLanguageContext::QueryLanguage(2));
  EXPECT_EQ(entry->ForLanguage(2), entry->GetVariants().At(0));
}

TEST(CaseMapping, MappingsThatDifferFromPlainPairs) {
  for (unsigned char language : {0, 1, 2, 5, 14}) {
    ZrUnicodeProps* sharpS = Props(0xDF, language);
    ASSERT_NE(sharpS, nullptr);
    EXPECT_EQ(sharpS->GetUpper(), 'S');
    EXPECT_EQ(Expansion(sharpS), std::vector<unsigned short>{'S'});
    EXPECT_EQ(sharpS->GetLower(), 0);
    EXPECT_EQ(Props('i', language)->GetUpper(), 'I');   // not U+0130
    EXPECT_EQ(Props('I', language)->GetLower(), 'i');   // not U+0131
    EXPECT_EQ(Props(0x130, language)->GetLower(), 'i');
    EXPECT_EQ(Props(0x130, language)->GetUpper(), 0);
    EXPECT_EQ(Props(0x131, language)->GetUpper(), 'I');
    EXPECT_EQ(Props(0x17F, language)->GetUpper(), 'S');
    EXPECT_EQ(Props('S', language)->GetLower(), 's');
    EXPECT_EQ(Props('s', language)->GetUpper(), 'S');
    EXPECT_EQ(Props(0xFF, language)->GetUpper(), 0x178);
    EXPECT_EQ(Props(0x178, language)->GetLower(), 0xFF);
  }
}

TEST(CaseMapping, CharactersWithoutEntry) {
  for (unsigned short u : {0x0000, 0x0030, 0x0039, 0x0021, 0x002E, 0x0020, 0x00D7, 0x00F7,
                           0x00AA, 0x0138, 0x0149, 0x0180, 0x01C5, 0x01C8, 0x01CB, 0x01CD,
                           0x01F2, 0x0250, 0x0391, 0x0410, 0x20AC, 0xFFFF})
    EXPECT_EQ(Props(u), nullptr) << std::hex << u;
}

TEST(CaseMapping, LookupThroughCodeSets) {
  const ZrCodeSet* latin1 = ZrLanguageContext::QueryCodeSet(1);
  ASSERT_NE(latin1->GetUnicodeProps(0x61, 0), nullptr);
  EXPECT_EQ(latin1->GetUnicodeProps(0x61, 0)->GetUpper(), 0x41);
  EXPECT_EQ(latin1->GetUnicodeProps(0x31, 0), nullptr);
  // Ÿ of CP_1252, ä of MAC in German, Ł of ISO8859_2.
  EXPECT_EQ(ZrLanguageContext::QueryCodeSet(9)->GetUnicodeProps(0x9F, 0)->GetLower(), 0xFF);
  ZrUnicodeProps* macUmlaut = ZrLanguageContext::QueryCodeSet(2)->GetUnicodeProps(0x8A, 2);
  ASSERT_NE(macUmlaut, nullptr);
  EXPECT_EQ(macUmlaut->GetUpper(), 'A');
  EXPECT_EQ(ZrLanguageContext::QueryCodeSet(12)->GetUnicodeProps(0xA3, 0)->GetLower(), 0x142);
  // Code set 0 is ISO8859_1; an uninstalled number too.
  EXPECT_EQ(ZrLanguageContext::QueryCodeSet(0)->GetUnicodeProps(0xE9, 0), latin1->GetUnicodeProps(0xE9, 0));
  EXPECT_EQ(ZrLanguageContext::QueryCodeSet(3)->GetUnicodeProps(0xE9, 0), latin1->GetUnicodeProps(0xE9, 0));
  // Weights of the ordering form are no characters.
  EXPECT_EQ(ZrLanguageContext::QueryCodeSet(254)->GetUnicodeProps(0x700C, 0), nullptr);
}

// A second table gets the built-in entries too, and entries made into it
// follow the entering rule; LeakSanitizer checks that the table frees them
// all, those that no slot took included.
TEST(CaseMapping, EnteringRuleOnATableOfItsOwn) {
  ZrUniPropTable table;
  EXPECT_NE(ZrUniPropTable::GetProcessTable(), &table);
  EXPECT_EQ(table.Find(0x61)->GetUpper(), 0x41);

  // Upper equal to lower: the entry maps down to itself.
  ZrUnicodeProps* same = new ZrUnicodeProps(&table, 0x3000, 0x3000, 0, 0, 0);
  EXPECT_EQ(table.Find(0x3000), same);
  EXPECT_EQ(same->GetUpper(), 0x3000);
  EXPECT_EQ(same->GetLower(), 0x3000);

  // A slot that is taken keeps its entry; the other slot still pairs.
  new ZrUnicodeProps(&table, 0x3101, 0x3000, 0, 0, 0);
  EXPECT_EQ(table.Find(0x3000), same);
  EXPECT_EQ(table.Find(0x3101)->GetLower(), 0x3000);

  // A variant without second character: its upper case gets a lower-case
  // entry too.
  ZrUnicodeProps* withVariant = new ZrUnicodeProps(&table, 0x3201, 0x3202, 3, 0x3203, 0);
  EXPECT_EQ(table.Find(0x3202), withVariant);
  ZrUnicodeProps* french = withVariant->ForLanguage(3);
  ASSERT_NE(french, withVariant);
  EXPECT_EQ(french->GetUpper(), 0x3203);
  EXPECT_TRUE(Expansion(french).empty());
  EXPECT_EQ(table.Find(0x3203)->GetLower(), 0x3202);
  EXPECT_EQ(table.Find(0x3201)->GetLower(), 0x3202);
  EXPECT_EQ(withVariant->ForLanguage(2), withVariant);

  // Without language, a second character ends the entry: no lower-case
  // entry for the upper case.
  ZrUnicodeProps* expanding = new ZrUnicodeProps(&table, 0x3301, 0x3302, 0, 0, 0x3303);
  EXPECT_EQ(table.Find(0x3302), expanding);
  EXPECT_EQ(Expansion(expanding), std::vector<unsigned short>{0x3303});
  EXPECT_EQ(table.Find(0x3301), nullptr);
  EXPECT_EQ(table.Find(0x3400), nullptr);
}

}  // namespace
