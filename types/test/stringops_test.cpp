// Comparison and hashing of ZrString values and images: whole, old and cut
// images, the truncation mark of ordering-form keys, the "*" limit, the tie
// rules, arrays, the short-length rule, and hashes alike in memory and in
// both byte orders; crafted 16-bit images whose character bytes are no
// whole number of units.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zrcodeset.h"
#include "zrfixedvalue.h"
#include "zrstring.h"
#include "zrtypecmp.h"
#include "zrtypehash.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

namespace {

using Bytes = std::vector<unsigned char>;

ZrString Text(const char* text, unsigned char codeSet = 1, unsigned char language = 1) {
  ZrString s(codeSet, language);
  s += ZrString(text);
  return s;
}

Bytes Image(const std::vector<ZrString>& strings, unsigned char format = 1) {
  Bytes image(8 * 1024);
  image.resize(
      StringStore(image.data(), strings.data(), format, static_cast<uint32_t>(strings.size())));
  return image;
}

int32_t Compare(const Bytes& a, uint32_t len1, const Bytes& b, uint32_t len2, unsigned short op,
                int& status, uint32_t count = 1, unsigned char format = 1) {
  return StringCompare(format, len1, a.data(), len2, b.data(), op, count, status);
}

TEST(StringCompare, CutImagesAreComparedOverWhatIsThere) {
  const Bytes abc = Image({Text("abc")});
  int status = -1;
  EXPECT_EQ(Compare(abc, 0, abc, 0, 0x10, status), 0);
  EXPECT_EQ(status, 0);
  // len2 = 6: two characters of the second image are there.
  EXPECT_EQ(Compare(abc, 0, abc, 6, 0x10, status), 0);
  EXPECT_EQ(status, 2101);
  // With 0x80 the result is the partial result of the string comparison.
  ZrString full = Text("abc");
  ZrString two = Text("ab");
  int partial = 0;
  ZrStrCmp(1, 1, full.StrGet(), 1, 1, two.StrGet(), 0x90, 2, 1, &partial);
  EXPECT_EQ(Compare(abc, 0, abc, 6, 0x90, status), partial);
  EXPECT_EQ(status, 2101);
  // The first operand cut after two characters against "ab": the tie goes to
  // the longer string.
  const Bytes ab = Image({Text("ab")});
  EXPECT_EQ(Compare(abc, 6, ab, 0, 0x10, status), 1);
  EXPECT_EQ(status, 2101);
  EXPECT_EQ(Compare(ab, 0, abc, 6, 0x10, status), -1);
  // Only the closing 0xFF missing: all characters are there, the comparison
  // decides.
  EXPECT_GT(Compare(abc, static_cast<uint32_t>(abc.size()) - 1, ab, 0, 0x10, status), 0);
  EXPECT_EQ(status, 0);
}

TEST(StringCompare, AStarLimitsTheComparisonOfACutOperand) {
  const Bytes value = Image({Text("abcdef")});
  const Bytes pattern = Image({Text("ab*")});
  int status = -1;
  // Three characters of the value against the pattern "ab*": the trailing
  // star decides.
  EXPECT_EQ(Compare(value, 7, pattern, 0, 0, status), 0);
  EXPECT_EQ(status, 0);
  // A star that is not last leaves the comparison undecided.
  const Bytes inner = Image({Text("ab*f")});
  EXPECT_EQ(Compare(value, 7, inner, 0, 0, status), 0);
  EXPECT_EQ(status, 2101);
  // Without wildcards the star is a character.
  EXPECT_NE(Compare(value, 7, pattern, 0, 0x10, status), 0);
}

TEST(StringCompare, LongCutImagesAreNotCompared) {
  std::string text(300, 'x');
  const Bytes image = Image({Text(text.c_str())});
  int status = 0;
  EXPECT_EQ(Compare(image, 258, image, 0, 0x10, status), -1);
  EXPECT_EQ(status, -2999);
  EXPECT_EQ(Compare(image, 0, image, 0, 0x10, status), 0);
  EXPECT_EQ(status, 0);
}

TEST(StringCompare, TruncationMarkOfAnOrderingFormKey) {
  // A key of one order value 0x700C, language 1 with the mark, and 00 FF.
  const Bytes marked = {0x06, 0x00, 254, 0x81, 0x0C, 0x70, 0x00, 0xFF};
  const Bytes plain = {0x06, 0x00, 254, 0x01, 0x0C, 0x70, 0x00, 0xFF};
  int status = -1;
  EXPECT_EQ(Compare(plain, 0, plain, 0, 0x10, status, 1, 0x81), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Compare(plain, 0, marked, 0, 0x10, status, 1, 0x81), 0);
  EXPECT_EQ(status, 2101);
  EXPECT_EQ(Compare(marked, 0, plain, 0, 0x10, status, 1, 0x81), 0);
  EXPECT_EQ(status, 2101);
}

TEST(StringCompare, EmptyOldShortAndMemoryOperands) {
  int status = -1;
  const Bytes empty = Image({Text("")});
  EXPECT_EQ(Compare(empty, 0, empty, 0, 0x10, status), 0);
  EXPECT_EQ(status, 0);
  // A current image with L below 4 is an empty string.
  const Bytes shortImage = {0x02, 0x00, 0x01, 0x07};
  EXPECT_EQ(Compare(shortImage, 0, empty, 0, 0x10, status), 0);
  EXPECT_EQ(Compare(shortImage, 0, Image({Text("a")}), 0, 0x10, status), -1);
  // An old image: code set 0, texts terminated.
  const Bytes old = {0x04, 0x00, 'a', 'b', 'c', 0x00};
  const Bytes current = Image({ZrString("abc")});
  EXPECT_EQ(Compare(old, 0, current, 0, 0x10, status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_LT(Compare(old, 0, Image({ZrString("abd")}), 0, 0x10, status), 0);
  // Values in memory step by the size of a string.
  ZrString one[2] = {Text("a"), Text("b")};
  ZrString two[2] = {Text("a"), Text("c")};
  EXPECT_LT(StringCompare(8, 0, one, 0, two, 0x10, 2, status), 0);
  EXPECT_EQ(StringCompare(8, 0, one, 0, two, 0x10, 1, status), 0);
  EXPECT_EQ(StringCompare(8, 0, one, 0, two, 0x10, 0, status), 0);
}

TEST(StringCompare, ArraysEndWhenAnOperandRunsShort) {
  const Bytes three = Image({Text("a"), Text("b"), Text("c")});
  int status = -1;
  EXPECT_EQ(Compare(three, 0, three, 0, 0x10, status, 3), 0);
  EXPECT_EQ(status, 0);
  // len1 covers the first two images and two bytes of the third.
  EXPECT_EQ(Compare(three, 16, three, 0, 0x10, status, 3), 0);
  EXPECT_EQ(status, 2101);
}

TEST(StringCompareOld, CutImagesWithoutTheKeyFormAreOld) {
  const Bytes old = {0x07, 0x00, 'a', 'b', 0x00, 'c', 'd', 'e', 0x00};
  int status = -1;
  // The old table reads the cut image as old: "ab" and then "c" of "cde".
  EXPECT_EQ(StringCompareOld(1, 0, old.data(), 0, old.data(), 0x10, 2, status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(StringCompareOld(1, 6, old.data(), 0, old.data(), 0x10, 2, status), 0);
  EXPECT_EQ(status, 2101);
}

const uint32_t M = kZrHashMultiplier;

TEST(StringHash, MemoryAndImagesHashAlike) {
  const std::vector<ZrString> strings = {Text("abc"), Text("x", 253, 2), ZrString("raw"), Text("")};
  int code = -1;
  const uint32_t inMemory = StringHash(8, 0, strings.data(), 4, code);
  EXPECT_EQ(code, 0);
  uint32_t expected = 0;
  for (const ZrString& s : strings)
    expected ^= HashString(s.GetCodeSet(), s.GetLanguage(), s.StrGet(), -1, 8);
  EXPECT_EQ(inMemory, expected * M);
  for (unsigned char format : {1, 2}) {
    const Bytes image = Image(strings, format);
    EXPECT_EQ(StringHash(format, static_cast<uint32_t>(image.size()), image.data(), 4, code),
              inMemory);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(StringHash(format, 0, image.data(), 4, code), inMemory);
  }
}

TEST(StringHash, NullOldCutAndShortImages) {
  int code = -1;
  ZrString null;
  null.SetNullValue();
  const Bytes nullImage = Image({null});
  EXPECT_EQ(StringHash(1, 0, nullImage.data(), 1, code), 0xFEFE7575u * M);
  // An old image hashes its texts with code set 0 and language 0.
  const Bytes old = {0x07, 0x00, 'a', 'b', 0x00, 'c', 'd', 'e', 0x00};
  EXPECT_EQ(StringHash(1, 0, old.data(), 2, code),
            (HashString(0, 0, "ab", -1, 1) ^ HashString(0, 0, "cde", -1, 1)) * M);
  EXPECT_EQ(code, 0);
  // Two images where the length holds one.
  const Bytes two = Image({Text("ab"), Text("cd")});
  const uint32_t first = StringHash(1, 0, two.data(), 1, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(StringHash(1, 8, two.data(), 2, code), first);
  EXPECT_EQ(code, 2101);
  // A cut image over the characters inside.
  const Bytes abc = Image({Text("abc")});
  EXPECT_EQ(StringHash(1, 6, abc.data(), 1, code), HashString(1, 1, "ab", 2, 1) * M);
  // More than 253 character bytes cut: not hashed.
  std::string text(300, 'y');
  const Bytes longImage = Image({Text(text.c_str())});
  EXPECT_EQ(StringHash(1, 260, longImage.data(), 1, code), 0u);
  EXPECT_EQ(code, -2999);
  // A current image with L below 4 hashes as an empty string.
  const Bytes shortImage = {0x02, 0x00, 0x01, 0x07};
  EXPECT_EQ(StringHash(1, 0, shortImage.data(), 1, code), 0u);
  EXPECT_EQ(code, 0);
}

// A current image in format 2 (most significant byte first) of a 16-bit
// code set whose L claims `bytes` character bytes: L, code set, language,
// the bytes, 00 FF.
Bytes Crafted(unsigned char codeSet, const Bytes& characters) {
  const uint16_t length = static_cast<uint16_t>(characters.size() + kZrStringImageLengthOverhead);
  Bytes image;
  image.reserve(characters.size() + 6);
  image = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), codeSet, 1};
  for (unsigned char c : characters) image.push_back(c);
  image.push_back(0x00);
  image.push_back(kZrStringImageEnd);
  return image;
}

// `bytes` character bytes of 16-bit 'a', 'b', ... (the last unit cut when odd).
Bytes Long(size_t bytes) {
  Bytes characters(bytes, 0);
  for (size_t i = 1; i < bytes; i += 2) characters[i] = static_cast<unsigned char>('a' + i / 2 % 26);
  return characters;
}

// An odd count of character bytes is cut to whole units: the image hashes,
// compares and translates as the image of the whole units alone, and no
// routine reads past its scratch copy (ASan watches).
TEST(StringCrafted, OddByteCountsAreCutToWholeUnits) {
  ZrTypeMgr manager(5);
  struct Case { unsigned char codeSet; Bytes odd; Bytes whole; } cases[] = {
      {ZrCODESET_UNICODE, {0x00}, {}},
      {ZrCODESET_UNICODE, {0x00, 0x61, 0x00}, {0x00, 0x61}},
      {ZrCODESET_UNICODE, {0x00, 0x61, 0x00, 0x62, 0x63}, {0x00, 0x61, 0x00, 0x62}},
      {ZrCODESET_ORDERING, {0x12}, {}},
      {ZrCODESET_ORDERING, {0x34, 0x12, 0x56}, {0x34, 0x12}},
      {ZrCODESET_UNICODE, Long(301), Long(300)},  // the scratch copy on the heap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.codeSet} << " " << c.odd.size());
    const Bytes odd = Crafted(c.codeSet, c.odd);
    const Bytes whole = Crafted(c.codeSet, c.whole);
    const uint32_t oddLength = static_cast<uint32_t>(odd.size());
    const uint32_t wholeLength = static_cast<uint32_t>(whole.size());
    // The hash, bounded and unbounded.
    int code = -1;
    const uint32_t hash = manager.Hash(kZrTypeString, wholeLength, whole.data(), 1, 2, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(manager.Hash(kZrTypeString, oddLength, odd.data(), 1, 2, code), hash);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(manager.Hash(kZrTypeString, 0, odd.data(), 1, 2, code), hash);
    // Compared with the whole units, either way round, and with itself.
    for (unsigned short operation : {0x10, 0x11}) {
      EXPECT_EQ(manager.Cmp(kZrTypeString, oddLength, odd.data(), wholeLength, whole.data(), operation, 1, 2, code), 0);
      EXPECT_EQ(code, 0);
      EXPECT_EQ(manager.Cmp(kZrTypeString, wholeLength, whole.data(), oddLength, odd.data(), operation, 1, 2, code), 0);
      EXPECT_EQ(manager.Cmp(kZrTypeString, oddLength, odd.data(), oddLength, odd.data(), operation, 1, 2, code), 0);
    }
    // Translated into memory, into an image and into the key form.
    ZrString fromOdd, fromWhole;
    EXPECT_EQ(manager.Translate(kZrTypeString, &fromOdd, 8, 0, odd.data(), 2, oddLength, 1), oddLength);
    EXPECT_EQ(manager.Translate(kZrTypeString, &fromWhole, 8, 0, whole.data(), 2, wholeLength, 1), wholeLength);
    EXPECT_EQ(fromOdd.GetSize(), fromWhole.GetSize());
    EXPECT_EQ(fromOdd.GetCodeSet(), c.codeSet);
    EXPECT_EQ(Bytes(fromOdd.StrGet(), fromOdd.StrGet() + fromOdd.GetSize()),
              Bytes(fromWhole.StrGet(), fromWhole.StrGet() + fromWhole.GetSize()));
    for (unsigned char format : {2, 0x81}) {
      Bytes a(1024, 0xEE), b(1024, 0xEE);
      const uint32_t sizeA = manager.Translate(kZrTypeString, a.data(), format, 1000, odd.data(), 2, oddLength, 1);
      const uint32_t sizeB = manager.Translate(kZrTypeString, b.data(), format, 1000, whole.data(), 2, wholeLength, 1);
      EXPECT_EQ(sizeA, sizeB) << int{format};
      EXPECT_EQ(a, b) << int{format};
    }
    // The bounded load takes whole units too.
    ZrString loaded;
    EXPECT_EQ(manager.LoadBounded(kZrTypeString, &loaded, odd.data(), oddLength, 2, 1), static_cast<int32_t>(oddLength));
    EXPECT_EQ(loaded.GetSize(), fromWhole.GetSize());
  }
}

}  // namespace

// Whole 8-bit images compare as the same strings in memory do, whether the
// byte behind their characters is the image's 0x00 or, in a crafted image,
// another byte (the characters end where the image's length says).
TEST(StringCompare, WholeImagesCompareAsTheirStringsInMemory) {
  struct Case { const char* a; const char* b; unsigned short op; } cases[] = {
      {"000123pppp", "142857", 0x10}, {"142857", "142857", 0x10}, {"1428570", "142857", 0x10},
      {"abc", "abd", 0x10},           {"abc", "ab*", 0},          {"abc", "a?c", 0},
      {"ABC", "abc", 0x11},           {"b", "abcdef", 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.op);
    const ZrString a = Text(c.a), b = Text(c.b);
    int status = -1;
    const int32_t inMemory = StringCompare(8, 0, &a, 0, &b, c.op, 1, status);
    ASSERT_EQ(status, 0);
    const Bytes imageA = Image({a}), imageB = Image({b});
    const auto sign = [](int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    EXPECT_EQ(sign(Compare(imageA, static_cast<uint32_t>(imageA.size()), imageB,
                           static_cast<uint32_t>(imageB.size()), c.op, status)),
              sign(inMemory));
    EXPECT_EQ(status, 0);
    // The 0x00 behind the characters replaced: the same answer.
    Bytes craftedA = imageA, craftedB = imageB;
    craftedA[kZrStringImageText + std::strlen(c.a)] = 'z';
    craftedB[kZrStringImageText + std::strlen(c.b)] = '*';
    EXPECT_EQ(sign(Compare(craftedA, static_cast<uint32_t>(craftedA.size()), craftedB,
                           static_cast<uint32_t>(craftedB.size()), c.op, status)),
              sign(inMemory));
    EXPECT_EQ(status, 0);
  }
}
