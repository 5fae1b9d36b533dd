// Translation of ZrString values: the index key form with its order values
// and closing bytes, cut keys, destinations that are never written beyond,
// keys loaded back one by one, the old image upgraded, the plain copy, the
// Unicode narrowing of the old index order (one setting per process), the
// old table's translation and the format combination that is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"
#include "ownprocess.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrstring.h"
#include "zrstriter.h"
#include "zrtypeimage.h"
#include "zrtypetrans.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appending keeps the code set and language of the left side, so Text("abc", 1, 3) gives a string
// whose image carries 1 and 3 after its length.
ZrString Text(const char* text, unsigned char codeSet = 1, unsigned char language = 1) {
  ZrString s(codeSet, language);
  s += ZrString(text);
  return s;
}

std::vector<unsigned short> Orders(const ZrString& s) {
  std::vector<unsigned short> orders;
  ZrStringIterator it(s.StrGet(), s.GetCodeSet(), s.GetLanguage(), 8);
  for (unsigned short w; (w = it.GetNextOrder(1)) != 0;) orders.push_back(w);
  return orders;
}

// Only size of the size + 16 bytes are offered to StringTranslate. The result is cut to the
// returned length, so key.size() in the tests is the count the function reported.
Bytes Key(const ZrString& s, uint32_t size, unsigned char format = 0x81) {
  Bytes key(size + 16, 0xEE);
  key.resize(StringTranslate(key.data(), format, size, &s, 8, 0, 1));
  return key;
}

std::string Chars(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

TEST(StringTranslate, KeyFormHoldsTheOrderValuesAndClosingBytes) {
  const ZrString ab = Text("ab");
  const std::vector<unsigned short> orders = Orders(ab);
  ASSERT_GE(orders.size(), 2u);
  const Bytes key = Key(ab, 254);
  // Two length bytes, code set, language, two bytes per weight and two closing bytes: two weights
  // make 4 + 4 + 2 = 10. The length field leaves itself out and holds 8.
  ASSERT_EQ(key.size(), 4 + 2 * orders.size() + 2);
  EXPECT_EQ(key[0] + 256 * key[1], static_cast<int>(key.size()) - 2);
  EXPECT_EQ(key[2], 254);
  EXPECT_EQ(key[3], 1);
  for (size_t i = 0; i < orders.size(); ++i)
    EXPECT_EQ(key[4 + 2 * i] + 256 * key[5 + 2 * i], orders[i]);
  EXPECT_EQ(key[key.size() - 2], 0x00);
  EXPECT_EQ(key[key.size() - 1], 0xFF);
  // Most significant byte first in format 0x82.
  const Bytes big = Key(ab, 254, 0x82);
  EXPECT_EQ(big[4] * 256 + big[5], orders[0]);
  EXPECT_EQ(big[0] * 256 + big[1], static_cast<int>(big.size()) - 2);
}

TEST(StringTranslate, SmallDestinationsGetCutKeysAndNothingBeyond) {
  const ZrString ab = Text("ab");
  const Bytes six = Key(ab, 6);
  // Six bytes hold the header and one weight, with no room for the closing bytes. The length field
  // describes the cut key: 6 - 2 = 4.
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[0], 4);
  EXPECT_EQ(six[4] + 256 * six[5], Orders(ab)[0]);
  std::string text(300, 'k');
  const ZrString long300 = Text(text.c_str());
  for (uint32_t size = 5; size <= 254; ++size) {
    Bytes key(size + 8, 0xEE);
    const uint32_t written = StringTranslate(key.data(), 0x81, size, &long300, 8, 0, 1);
    // Weights are written whole, so an odd size leaves its last byte unused: size 5 gives 4, the
    // bare header with length 2, and size 7 gives 6.
    EXPECT_EQ(written, size - size % 2) << size;
    for (uint32_t i = size; i < key.size(); ++i) ASSERT_EQ(key[i], 0xEE) << size;
    EXPECT_EQ(key[0] + 256 * key[1], static_cast<int>(written) - 2) << size;
  }
}

TEST(StringTranslate, KeysLoadBackOneByOneWithoutOverrun) {
  // Three keys of 120 characters each: 3 x 246 bytes of source.
  std::vector<ZrString> strings = {Text(std::string(120, 'a').c_str()),
                                   Text(std::string(120, 'b').c_str()),
                                   Text(std::string(120, 'c').c_str())};
  Bytes source(3 * 254);
  const uint32_t size = StringTranslate(source.data(), 0x81, static_cast<uint32_t>(source.size()),
                                        strings.data(), 8, 0, 3);
  ASSERT_GT(size, 300u);
  source.resize(size);
  std::vector<ZrString> back(3);
  EXPECT_EQ(StringTranslate(back.data(), 8, 0, source.data(), 0x81, size, 3), size);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].GetCodeSet(), 254) << i;
    // Len counts weights in the key form, not bytes: 240 bytes are 120.
    EXPECT_EQ(back[i].Len(), 120) << i;
  }
  // A key cut by the source size loads what is there; the strings beyond
  // become empty with its code set and language.
  std::vector<ZrString> cut(3);
  // After the 4 header bytes 96 remain, which is 48 weights, although the length field announces
  // 244. The result counts the 100 bytes read plus 6, the size of an empty key, for each of the
  // two absent ones.
  EXPECT_EQ(StringTranslate(cut.data(), 8, 0, source.data(), 0x81, 100, 3), 100u + 2 * 6);
  EXPECT_EQ(cut[0].Len(), 48);
  EXPECT_EQ(cut[1].Len(), 0);
  EXPECT_EQ(cut[2].GetCodeSet(), 254);
}

TEST(StringTranslate, MemoryImagesAndOldImages) {
  const ZrString abc = Text("abc", 1, 3);
  Bytes image(9, 0xEE);
  EXPECT_EQ(StringTranslate(image.data(), 1, 9, &abc, 8, 0, 1), 9u);
  EXPECT_EQ(image, (Bytes{7, 0, 1, 3, 'a', 'b', 'c', 0x00, 0xFF}));
  Bytes small(5, 0xEE);
  // A plain image cut by its destination keeps the full length 7, unlike a key, whose length field
  // shrinks to what was written.
  EXPECT_EQ(StringTranslate(small.data(), 1, 5, &abc, 8, 0, 1), 5u);
  EXPECT_EQ(small, (Bytes{7, 0, 1, 3, 'a'}));
  ZrString back;
  EXPECT_EQ(StringTranslate(&back, 8, 0, image.data(), 1, 9, 1), 9u);
  EXPECT_EQ(Chars(back), "abc");
  EXPECT_EQ(back.GetLanguage(), 3);
  ZrString copy;
  EXPECT_EQ(StringTranslate(&copy, 8, 0, &abc, 8, 0, 1), sizeof(ZrString));
  EXPECT_EQ(Chars(copy), "abc");

  // The old image "ab" becomes a current image of code set 0, language 0.
  const Bytes old = {3, 0, 'a', 'b', 0};
  // The old length 3 counts the characters and the terminator. The new one adds code set, language
  // and 0xFF, giving 6, so 8 bytes are written and the last two of the ten are zeroed.
  Bytes current(10, 0xEE);
  EXPECT_EQ(StringTranslate(current.data(), 1, 10, old.data(), 1, 5, 1), 8u);
  EXPECT_EQ(current, (Bytes{6, 0, 0, 0, 'a', 'b', 0, 0xFF, 0, 0}));
  // With the native code set of format 0x41 it becomes a key.
  Bytes key(16, 0xEE);
  const uint32_t n = StringTranslate(key.data(), 0xC1, 16, old.data(), 1, 5, 1);
  EXPECT_EQ(n, 4u + 2 * Orders(Text("ab")).size() + 2);
  EXPECT_EQ(key[2], 254);
}

TEST(StringTranslate, AChangeOfScriptEndsTheKeyWithTheMark) {
  const unsigned short text[] = {'a', 0x4E00, 'b', 0};
  ZrString mixed(text);
  mixed.SetLanguage(1);
  const Bytes key = Key(mixed, 254);
  // 0x4E00 switches the iterator's script, so the key stops after the weight of 'a': 4 + 2 = 6
  // bytes, without 'b' and without the closing 00 FF. The mark is the top bit of the language
  // byte, 1 | 0x80 = 0x81.
  ASSERT_EQ(key.size(), 6u);
  EXPECT_EQ(key[0], 4);
  EXPECT_EQ(key[2], 254);
  EXPECT_EQ(key[3], 0x81);
  EXPECT_EQ(key[4] + 256 * key[5], Orders(Text("a"))[0]);
}

TEST(StringTranslate, ShortImagesTranslateAsEmptyStrings) {
  // L of 2: code set 1 and language 7, no characters.
  const Bytes shortImage = {0x02, 0x00, 0x01, 0x07};
  Bytes key(16, 0xEE);
  EXPECT_EQ(StringTranslate(key.data(), 0x81, 16, shortImage.data(), 1, 4, 1), 6u);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 6), (Bytes{4, 0, 254, 7, 0x00, 0xFF}));
}

TEST(StringTranslate, KeysCopyUnchangedBetweenByteOrders) {
  const Bytes key = Key(Text(std::string(100, 'q').c_str()), 254);
  Bytes copy(key.size(), 0);
  // A source already in key form is copied byte for byte, so its length and weights stay low byte
  // first although the destination format is 0x82.
  EXPECT_EQ(StringTranslate(copy.data(), 0x82, static_cast<uint32_t>(copy.size()), key.data(), 0x81,
                            static_cast<uint32_t>(key.size()), 1),
            key.size());
  EXPECT_EQ(copy, key);
}

std::vector<std::string> failures;

// The third argument is dropped so that the expected text does not depend on it. Returning from
// here lets StringTranslate go on to its result of 0.
void Record(const char* expression, const char* file, int) {
  failures.push_back(std::string(expression) + "|" + file);
}

TEST(StringTranslate, DifferentImageFormatsWithoutTheKeyFormAreRefused) {
  failures.clear();
  TestConfig config;
  config.Set("debug", "assertMode", "1");
  PublishedConfig published(&config);
  ZrFatalErrorCallback previous = SetFatalErrorCallback(Record);
  const ZrString abc = Text("abc");
  Bytes image(9);
  StringTranslate(image.data(), 1, 9, &abc, 8, 0, 1);
  Bytes other(9);
  EXPECT_EQ(StringTranslate(other.data(), 2, 9, image.data(), 1, 9, 1), 0u);
  // Restored before ASSERT_EQ, which leaves the test on failure and would otherwise keep Record
  // installed for later tests.
  SetFatalErrorCallback(previous);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "format combination not supported|src\\zrtypes");
}

Bytes UnicodeImage() {
  const unsigned short text[] = {'a', 0x0101, 0xE9, 0};
  ZrString wide(text);
  Bytes image(32);
  image.resize(StringTranslate(image.data(), 1, 32, &wide, 8, 0, 1));
  return image;
}

TEST(StringTranslate, UnicodeIsNarrowedWithoutTheOldIndexOrderKey) {
  IN_OWN_PROCESS();
  const Bytes image = UnicodeImage();
  ASSERT_EQ(image.size(), 12u);
  Bytes narrow(12, 0xEE);
  EXPECT_EQ(StringTranslate(narrow.data(), 1, 12, image.data(), 1, 12, 1), 9u);
  // 0x0101 does not fit in one byte and becomes 0x7F, while 0xE9 stays. The code set byte remains
  // 253 although the characters are now single bytes. The length drops from 10 to 7 and the three
  // bytes left over are zeroed.
  EXPECT_EQ(narrow, (Bytes{7, 0, 253, 253, 'a', 0x7F, 0xE9, 0x00, 0xFF, 0, 0, 0}));
}

TEST(StringTranslate, UnicodeIsCopiedWhenTheOldIndexOrderKeyIsSet) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("", "oldIndexUnicodeOrder", "1");
  PublishedConfig published(&config);
  // The configuration has to be published before this call, because UnicodeImage itself runs
  // StringTranslate and thereby settles the choice for the process.
  const Bytes image = UnicodeImage();
  Bytes copy(12, 0xEE);
  EXPECT_EQ(StringTranslate(copy.data(), 1, 12, image.data(), 1, 12, 1), 12u);
  EXPECT_EQ(copy, image);
}

TEST(StringTranslate, TheNarrowingChoiceIsMadeOnce) {
  IN_OWN_PROCESS();
  const Bytes image = UnicodeImage();  // decides: the key is absent
  TestConfig config;
  config.Set("", "oldIndexUnicodeOrder", "1");
  PublishedConfig published(&config);
  Bytes narrow(12, 0xEE);
  EXPECT_EQ(StringTranslate(narrow.data(), 1, 12, image.data(), 1, 12, 1), 9u);
}

TEST(StringTranslateOld, OldImagesInAndOut) {
  const std::vector<ZrString> strings = {ZrString("ab"), ZrString("c")};
  Bytes old(16, 0xEE);
  // Both strings share one length field: "ab" and "c" with their terminators are 5 bytes, 7 with
  // the field.
  EXPECT_EQ(StringTranslateOld(old.data(), 1, 16, strings.data(), 8, 0, 2), 7u);
  EXPECT_EQ(Bytes(old.begin(), old.begin() + 7), (Bytes{5, 0, 'a', 'b', 0, 'c', 0}));
  EXPECT_EQ(old[7], 0);  // the rest zeroed
  std::vector<ZrString> back(2);
  StringTranslateOld(back.data(), 8, 0, old.data(), 1, 7, 2);
  EXPECT_EQ(Chars(back[1]), "c");
  // A current image loses code set, language and the closing 0xFF.
  const ZrString abc = Text("abc");
  Bytes current(9);
  StringTranslate(current.data(), 1, 9, &abc, 8, 0, 1);
  Bytes converted(8, 0xEE);
  // Going from format 1 to format 2 is accepted here, while StringTranslate refuses it. The length
  // 4 covers three characters and the terminator and is written high byte first.
  EXPECT_EQ(StringTranslateOld(converted.data(), 2, 8, current.data(), 1, 9, 1), 6u);
  EXPECT_EQ(converted, (Bytes{0, 4, 'a', 'b', 'c', 0, 0, 0}));
}

}  // namespace
