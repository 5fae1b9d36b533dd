// Comparison and hashing of ZrString values and images: whole, old and cut
// images, the truncation mark of ordering-form keys, the "*" limit, the tie
// rules, arrays, the short-length rule, and hashes alike in memory and in
// both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zrfixedvalue.h"
#include "zrstring.h"
#include "zrtypecmp.h"
#include "zrtypehash.h"
#include "zrtypeimage.h"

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

}  // namespace
