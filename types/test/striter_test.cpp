// The string iterator: walking characters with the overflow list, the
// weight walk with language variants, contractions and expansions, the
// script of characters without collation data, and the decoding of weights
// into their parts, names and representative bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrchar.h"
#include "zrintllist.h"
#include "zrstring.h"
#include "zrstriter.h"

namespace {

std::vector<unsigned short> Weights(const char* text, unsigned char language) {
  ZrStringIterator it(text, 1, language, 1);
  std::vector<unsigned short> weights;
  for (unsigned short w = it.GetNextOrder(1); w != 0; w = it.GetNextOrder(1)) weights.push_back(w);
  return weights;
}

const unsigned char kEnglish = 1, kGerman = 2, kSpanish = 5, kDanish = 6, kSwedish = 14;

TEST(GetNextOrder, LanguageRulesOverIso8859_1) {
  const unsigned short r = 0x7050, g = 0x7024, e = 0x701C;
  struct Case {
    const char* text;
    unsigned char language;
    std::vector<unsigned short> weights;
  };
  // The same text gives different weights by language. In German \xC4 expands to the weights of A
  // and E, in Swedish it is a letter of its own after z (0x70 in the low byte), and in English it
  // is A with accent 6, 0x400C | (6 << 7) = 0x430C. Spanish "ch" is c with the lowest bit set,
  // 0x7014 + 1, and the capital C changes only the case bits, 0x5015.
  const std::vector<Case> cases = {
      {"\xC4rger", kGerman, {0x400C, 0x401C, r, g, e, r}},
      {"\xC4rger", kSwedish, {0x4078, r, g, e, r}},
      {"\xC4rger", kEnglish, {0x430C, r, g, e, r}},
      {"Chico", kSpanish, {0x5015, 0x702C, 0x7014, 0x7044}},
      {"cx", kSpanish, {0x7014, 0x7068}},
      {"ch", kSpanish, {0x7015}},
      {"c", kSpanish, {0x7014}},
      {"aa", kDanish, {0x717D}},
      {"aa", kEnglish, {0x700C, 0x700C}},
      {"\xDF", kEnglish, {0x7054, 0x7054}},
      {"a-1", kEnglish, {0x700C, 0x0074, 0x3F0A}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Weights(c.text, c.language), c.weights) << c.text << " in " << int(c.language);
}

TEST(GetNextOrder, ContractionConsumesBothCharacters) {
  const char text[] = "chico";
  ZrStringIterator it(text, 1, kSpanish, 1);
  EXPECT_EQ(it.GetNextOrder(1), 0x7015);
  // The position shows how much was consumed: a contraction takes two characters for one weight,
  // whereas the look at the x after a plain c must not move past it.
  EXPECT_EQ(it.GetData(), text + 2);
  const char other[] = "cx";
  ZrStringIterator it2(other, 1, kSpanish, 1);
  EXPECT_EQ(it2.GetNextOrder(1), 0x7014);
  EXPECT_EQ(it2.GetData(), other + 1);  // x is still to come
}

TEST(GetNextOrder, ExpansionKeepsThePosition) {
  const unsigned short text[] = {0x00DF, 'a', 0};
  ZrStringIterator it(const_cast<unsigned short*>(text), 253, 0, 1);
  // GetData returns a char pointer, so the offsets below are bytes: one 16-bit unit of code set
  // 253 is 2. During an expansion the iterator itself has to remember that one weight is already
  // delivered, as the position does not change.
  const char* start = it.GetData();
  EXPECT_EQ(it.GetNextOrder(1), 0x7054);
  EXPECT_EQ(it.GetData(), start);  // the second weight is still to come
  EXPECT_EQ(it.GetNextOrder(1), 0x7054);
  EXPECT_EQ(it.GetData(), start + 2);
  EXPECT_EQ(it.GetNextOrder(1), 0x700C);
  EXPECT_EQ(it.GetNextOrder(1), 0);
  EXPECT_EQ(it.GetNextOrder(1), 0);  // the end stays
  EXPECT_EQ(it.GetData(), start + 4);
}

TEST(GetNextOrder, CharactersWithoutCollationData) {
  const unsigned short han[] = {0x4E00, 0};
  ZrStringIterator it(const_cast<unsigned short*>(han), 253, 0, 1);
  EXPECT_EQ(it.GetScript(), 1);
  // A character without collation data is its own weight. With the argument 1 the call also moves
  // the script from 1 to 20, which callers use to notice that later weights are not comparable
  // with the earlier ones.
  EXPECT_EQ(it.GetNextOrder(1), 0x4E00);
  EXPECT_EQ(it.GetScript(), 20);
  // Without tracking the script stays.
  ZrStringIterator quiet(const_cast<unsigned short*>(han), 253, 0, 1);
  EXPECT_EQ(quiet.GetNextOrder(0), 0x4E00);
  EXPECT_EQ(quiet.GetScript(), 1);
  // A character of the star's weight does not switch the script.
  ZrString::SetAsterisk(ZrChar(static_cast<unsigned short>(0x4E01), 253, 0));
  const unsigned short star[] = {0x4E01, 0};
  ZrStringIterator starIt(const_cast<unsigned short*>(star), 253, 0, 1);
  EXPECT_EQ(starIt.GetNextOrder(1), 0x4E01);
  EXPECT_EQ(starIt.GetScript(), 1);
  // U+0300 has no page; U+01CD has the weight of the undefined ones.
  const unsigned short others[] = {0x0300, 0x01CD, 0};
  ZrStringIterator o(const_cast<unsigned short*>(others), 253, 0, 1);
  EXPECT_EQ(o.GetNextOrder(1), 0x0300);
  EXPECT_EQ(o.GetNextOrder(1), 0x000D);
  // The asterisk is shared by the whole process, so leaving 0x4E01 in place would change the
  // results of later tests.
  ZrString::SetAsterisk(ZrChar('*', 1, 0));  // the process's star again
}

TEST(GetNextOrder, OtherCodeSetsAndTheOrderingForm) {
  // CP_1252 has its own table; the euro sign is its own weight.
  ZrStringIterator euro("\x80", 9, 0, 1);
  EXPECT_EQ(euro.GetNextOrder(1), 0x20AC);
  // ISO8859_5 has none: its characters are looked up in Unicode.
  ZrStringIterator cyrillic("a", 15, 0, 1);
  EXPECT_EQ(cyrillic.GetNextOrder(1), 0x700C);
  // The ordering form holds weights low byte first, whatever the format.
  const char form[] = {0x0C, 0x70, 0x74, 0x00, 0, 0};
  // Format 2 is passed on purpose: 0C 70 is still read as 0x700C. A weight of 0 ends the form, and
  // asking again gives 0 again.
  ZrStringIterator weights(form, 254, 1, 2);
  EXPECT_EQ(weights.GetNextOrder(1), 0x700C);
  EXPECT_EQ(weights.GetNextOrder(1), 0x0074);
  EXPECT_EQ(weights.GetNextOrder(1), 0);
  EXPECT_EQ(weights.GetNextOrder(1), 0);
  // 16-bit units in the swapped order.
  const char swapped[] = {0x00, 0x61, 0, 0};
  // The leading zero byte is half of the unit 00 61, not a terminator; the end is a unit whose two
  // bytes are both zero.
  ZrStringIterator big(swapped, 253, 0, 2);
  EXPECT_EQ(big.GetNextOrder(1), 0x700C);
}

TEST(StringIterator, OverflowListIsHandedOutFirst) {
  const unsigned short values[] = {'X', 'Y', 0};
  const ZrWCharList list(values);
  char text[] = "a";
  ZrStringIterator it(text, 1, 0, 1);
  ++it;  // at the terminator
  EXPECT_EQ(it.IsEOS(), 1);
  it.SetOverflow(&list, 255);
  // The text stands at its terminator, but the pending list makes the iterator report that there
  // is more.
  EXPECT_EQ(it.IsEOS(), 0);
  ZrChar x = *it;
  EXPECT_EQ(x.Value(), 'X');
  EXPECT_EQ(x.GetCodeSet(), 1);  // 255: the iterator's own code set
  // A character from the list has no place in the text, so there is no target to write back to.
  EXPECT_EQ(x.Target(), nullptr);
  ++it;
  EXPECT_EQ(it.GetData(), text + 1);  // still on the character in parts
  EXPECT_EQ((*it).Value(), 'Y');
  // The last listed value is current and the text has nothing after it, so IsEOS is already 1
  // while the iterator still yields 'Y'.
  EXPECT_EQ(it.IsEOS(), 1);
}

TEST(StringIterator, WalkingAndCopies) {
  char text[] = "abc";
  ZrStringIterator it(text, 1, 255, 255);
  EXPECT_EQ(it.GetLanguage(), ZrString::GetDefaultLanguage());
  EXPECT_EQ(it.GetFormat(), 1);
  ZrStringIterator before = it++;
  EXPECT_EQ(before.GetData(), text);
  EXPECT_EQ(it.GetData(), text + 1);
  it.Step(1);
  EXPECT_EQ(it.GetData(), text + 2);
  // Step(0) moves back one character: from text + 2 to text + 1, and the decrement then reaches
  // the start, where before still stands.
  it.Step(0);
  --it;
  EXPECT_TRUE(it == before);
  // Assigning through the iterator writes into the text.
  *it = ZrChar('x', 1, 0);
  EXPECT_STREQ(text, "xbc");

  ZrChar c('q', 1, 0);
  ZrStringIterator own(c);
  EXPECT_EQ((*own).Value(), 'q');
  // Since the copy only points into the buffer of own, own has to outlive it; here it is declared
  // first and so destroyed last.
  ZrStringIterator copy(own);  // a copy never owns the buffer
  ++copy;
  EXPECT_EQ(copy.IsEOS(), 1);
  ZrStringIterator assigned;
  assigned = own;
  EXPECT_EQ(assigned.GetNextOrder(0), 0x704C);

  ZrStringIterator none;
  EXPECT_EQ(none.IsEOS(), 1);
  EXPECT_EQ(none.GetNextOrder(1), 0);
}

TEST(WeightDecoding, SymbolsDigitsAndLetters) {
  unsigned short symbol = 0, digit = 0, expand = 0;
  // Symbol weights start at 0x50, so 0x74 is number 36. The weight 0x4F lies just below that range
  // and 0x3F00 belongs to the digits, and both return -2002.
  EXPECT_EQ(ZrExtractSymbolFromOrder(0x74, symbol), 0);
  EXPECT_EQ(symbol, 36);
  EXPECT_EQ(ZrExtractSymbolFromOrder(0x4F, symbol), -2002);
  EXPECT_EQ(ZrExtractSymbolFromOrder(0x3F00, symbol), -2002);
  // The low byte is ten times the digit plus the expand value: 0x0B = 11 gives digit 1 and expand
  // 1, 0x5A = 90 gives 9 and 0.
  EXPECT_EQ(ZrExtractDigitFromOrder(0x3F0B, digit, expand), 0);
  EXPECT_EQ(digit, 1);
  EXPECT_EQ(expand, 1);
  EXPECT_EQ(ZrExtractDigitFromOrder(0x3F5A, digit, expand), 0);
  EXPECT_EQ(digit, 9);
  EXPECT_EQ(expand, 0);
  EXPECT_EQ(ZrExtractDigitFromOrder(0x4000, digit, expand), -2002);
  unsigned short letterCase = 0, accent = 0, letter = 0, extension = 0;
  // The fields sit in bits 12-13 (case), 7-10 (accent), 2-6 (letter) and 0-1 (extension). For
  // 0x7744 that is 3, 14, 0x11 and 0; the letters count from a = 3, so 0x11 is o.
  EXPECT_EQ(SplitLetterWeight(0x7744, letterCase, accent, letter, extension), 0);  // ő
  EXPECT_EQ(letterCase, 3);
  EXPECT_EQ(accent, 14);
  EXPECT_EQ(letter, 0x11);
  EXPECT_EQ(extension, 0);
  EXPECT_EQ(SplitLetterWeight(0x8000, letterCase, accent, letter, extension), -2002);
}

// The check inside the helper means that each use of it also requires a return value of 0.
std::string Text(unsigned short w, unsigned char script = 1) {
  ZrString text;
  EXPECT_EQ(ZrConvertOrderToString(w, script, text), 0);
  return text.StrGet();
}

TEST(WeightDecoding, TextOfEveryKindOfWeight) {
  EXPECT_EQ(Text(0x700C), "lower letter a");
  EXPECT_EQ(Text(0x400C), "upper letter A");
  EXPECT_EQ(Text(0x5015), "lower letter c with extension");  // Spanish Ch
  EXPECT_EQ(Text(0x7070), "lower letter z");
  // The letter field is 0x74 >> 2 = 29, one more than z, and the name simply continues the
  // character codes, where '{' follows 'z'.
  EXPECT_EQ(Text(0x7074), "lower letter {");  // thorn: the letter after z
  EXPECT_EQ(Text(0x7019), "lower letter d with extension");  // eth
  EXPECT_EQ(Text(0x0D), "undefined ordering indicator");
  EXPECT_EQ(Text(0x4A), "space");
  EXPECT_EQ(Text(0x3F0B), "digit 1 with expand");
  EXPECT_EQ(Text(0x3F00), "digit 0");
  // Number 1 has no name, so the text ends after the blank.
  EXPECT_EQ(Text(0x0051), "symbol ");
  EXPECT_EQ(Text(0x8001), "HAN character 0x8001\n");
  // The script decides before the weight does: 0x700C would be a lower a in script 1. 0x94 is 20
  // with the top bit set and is treated like 20.
  EXPECT_EQ(Text(0x700C, 20), "HAN character 0x700c\n");
  EXPECT_EQ(Text(0x700C, 0x94), "HAN character 0x700c\n");
}

TEST(WeightDecoding, EveryAccentName) {
  const char* const accents[] = {
      "cedilla",      "accent acute",  "accent grave", "accent circumflex", "tilde",
      "diaeresis",    "ring above",    "stroke",       "accent caron",      "accent macron",
      "accent breve", "dot above",     "ogonek",       "accent double acute"};
  for (unsigned short accent = 1; accent <= 14; ++accent)
    EXPECT_EQ(Text(static_cast<unsigned short>(0x400C | (accent << 7))),
              std::string("upper letter A with ") + accents[accent - 1]);
  // The four bits can also hold 15, which names no accent, so the text falls back to the plain
  // letter.
  EXPECT_EQ(Text(0x400C | (15 << 7)), "upper letter A");
}

TEST(WeightDecoding, EverySymbolNameAndByte) {
  struct Symbol {
    unsigned short number;
    const char* name;
    unsigned char ch;
  };
  const std::vector<Symbol> symbols = {
      {32, "_", '_'}, {34, "macron sign", '.'}, {35, "soft hyphen", '.'}, {36, "-", '-'},
      {37, ",", ','}, {38, ";", ';'}, {39, ":", ':'}, {40, "!", '!'},
      {41, "inverted exclamation mark", '.'}, {42, "?", '?'}, {44, "solidus", '/'},
      {46, "full stop", '.'}, {49, "middle dot", '.'}, {50, "cedilla", '.'},
      {52, "apostrophe", '\''}, {55, "\"", '"'},
      {58, "left pointing double angle quotation mark", '.'},
      {59, "right pointing double angle quotation mark", '.'}, {60, "(", '('}, {62, ")", ')'},
      {64, "[", '['}, {65, "]", ']'}, {66, "{", '{'}, {67, "}", '}'},
      {68, "section sign", '.'}, {69, "pilcrow sign", '.'}, {70, "copyright sign", '.'},
      {71, "registered sign", '.'}, {73, "@", '@'}, {74, "currency sign", '.'},
      {75, "cent sign", '.'}, {76, "$", '$'}, {77, "pound sign", '.'}, {78, "yen sign", '.'},
      {79, "*", '*'}, {80, "reverse solidus", '.'}, {81, "&", '&'}, {82, "#", '#'},
      {83, "%", '%'}, {85, "+", '+'}, {87, "plus minus sign", '.'}, {88, "'", '\''},
      {89, "`", '`'}, {91, "^", '^'}, {94, "diaeresis", '.'}, {96, "~", '~'},
      {98, "division sign", '.'}, {99, "multiplication sign", '.'}, {101, "<", '<'},
      {103, "=", '='}, {105, ">", '>'}, {106, "not sign", '.'}, {107, "|", '|'},
      {108, "broken bar", '.'}, {109, "degree sign", '.'}, {110, "micron sign", '.'},
      {139, "inverted question mark", '.'}};
  for (const Symbol& s : symbols) {
    const unsigned short w = static_cast<unsigned short>(0x50 + s.number);
    EXPECT_EQ(Text(w), std::string("symbol ") + s.name) << s.number;
    // Reset for each symbol, so that a byte left from the one before cannot pass the comparison.
    // Passing nullptr for the name means that only the byte is wanted.
    unsigned char ch = 0;
    EXPECT_EQ(ZrConvertOrderToChar(w, 1, ch, 1, nullptr), 0);
    EXPECT_EQ(ch, s.ch) << s.number;
  }
  unsigned char ch = 0;
  ZrConvertOrderToChar(0x50 + 33, 1, ch, 0, nullptr);
  EXPECT_EQ(ch, 7);  // a number without a name
}

TEST(WeightDecoding, RepresentativeBytes) {
  unsigned char ch = 0;
  const char* name = "unset";
  ZrConvertOrderToChar(0x8000, 1, ch, 0, &name);
  EXPECT_EQ(ch, 127);
  ZrConvertOrderToChar(0x4A, 1, ch, 0, nullptr);
  EXPECT_EQ(ch, ' ');
  ZrConvertOrderToChar(0x3F5A, 1, ch, 0, nullptr);
  EXPECT_EQ(ch, '9');
  ZrConvertOrderToChar(0x400C, 1, ch, 1, nullptr);
  EXPECT_EQ(ch, 'A');
  // é: the ISO8859_1 byte and its escape spelling when accented is set.
  ZrConvertOrderToChar(0x710C | 0x10, 1, ch, 1, &name);  // 0x711C
  EXPECT_EQ(ch, 0xE9);
  EXPECT_STREQ(name, "\\'e");
  // The same weight with accented at 0 loses its accent and gives the plain letter.
  ZrConvertOrderToChar(0x711C, 1, ch, 0, &name);
  EXPECT_EQ(ch, 'e');
  struct Spelling {
    unsigned char byte;
    const char* name;
  };
  // Every accented letter of ISO8859_1 finds its byte and spelling.
  const std::vector<Spelling> spellings = {
      {0xC0, "\\`A"}, {0xC1, "\\'A"}, {0xC2, "\\^A"}, {0xC3, "\\~A"}, {0xC5, "\\AA"},
      {0xC7, "\\,C"}, {0xC8, "\\`E"}, {0xCB, "\\\"E"}, {0xCC, "\\`I"}, {0xCF, "\\\"I"},
      {0xD1, "\\~N"}, {0xD2, "\\`O"}, {0xD5, "\\~O"}, {0xD8, "\\-O"}, {0xD9, "\\`U"},
      {0xDD, "\\'Y"}, {0xE0, "\\`a"}, {0xE5, "\\aa"}, {0xE7, "\\,c"}, {0xF1, "\\~n"},
      {0xF8, "\\-o"}, {0xFD, "\\'y"}, {0xFF, "\\\"y"}};
  // A round trip: the iterator turns the byte into its weight, and the conversion has to find the
  // same byte again from the accent and letter in it. Language 1 keeps each of these letters to a
  // single weight.
  for (const Spelling& s : spellings) {
    const char text[2] = {static_cast<char>(s.byte), 0};
    ZrStringIterator it(text, 1, 1, 1);
    const unsigned short w = it.GetNextOrder(0);
    ZrConvertOrderToChar(w, 1, ch, 1, &name);
    EXPECT_EQ(ch, s.byte) << std::hex << w;
    EXPECT_STREQ(name, s.name) << std::hex << w;
  }
  // An accented letter no ISO8859_1 byte has: the plain letter, no name.
  ZrConvertOrderToChar(0x4494, 1, ch, 1, &name);  // Č
  EXPECT_EQ(ch, 'C');
  // The name is set to an empty string instead of keeping the spelling of the last letter in the
  // loop. The weight is accent 9 on C: 0x4014 | (9 << 7) = 0x4494.
  EXPECT_STREQ(name, "");
}

}  // namespace
