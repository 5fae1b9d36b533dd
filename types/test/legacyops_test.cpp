// Comparison, hashing, translation and index key evaluation of the legacy
// strings: the legacy collations, patterns, cut images, the key form in
// collation form and the bounds of a prefix.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "zridxbounds.h"
#include "zristring.h"
#include "zrtypecmp.h"
#include "zrtypeeval.h"
#include "zrtypehash.h"
#include "zrtypeimage.h"
#include "zrtypetrans.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class Legacy>
Bytes Image(const std::vector<Legacy>& values) {
  Bytes image(1024);
  image.resize((std::is_same<Legacy, ZrIString>::value ? IStringStore : CaseIStringStore)(
      image.data(), values.data(), 1, static_cast<uint32_t>(values.size())));
  return image;
}

TEST(LegacyCompare, CollationsAndPatterns) {
  int status = -1;
  const ZrIString abc("abc");
  const ZrIString abd("abd");
  const ZrIString star("a*c");
  EXPECT_LT(ZrIStringCompare(8, 0, &abc, 0, &abd, 0x10, 1, status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ZrIStringCompare(8, 0, &abc, 0, &star, 0, 1, status), 0);
  EXPECT_NE(ZrIStringCompare(8, 0, &abc, 0, &star, 0x10, 1, status), 0);
  // A mismatch orders by the characters before the first wildcard, or 1.
  const ZrIString other("b*");
  EXPECT_LT(ZrIStringCompare(8, 0, &abc, 0, &other, 0, 1, status), 0);
  const ZrIString same("a*x");
  EXPECT_EQ(ZrIStringCompare(8, 0, &abc, 0, &same, 0, 1, status), 1);
  // ZrCaseIString folds case; ZrIString ties are broken by the bytes.
  const ZrCaseIString upper("ABC");
  const ZrCaseIString lower("abc");
  EXPECT_EQ(ZrCaseIStringCompare(8, 0, &upper, 0, &lower, 0x10, 1, status), 0);
  const ZrIString iUpper("ABC");
  EXPECT_NE(ZrIStringCompare(8, 0, &iUpper, 0, &abc, 0x10, 1, status), 0);
}

TEST(LegacyCompare, ImagesArraysAndCutOperands) {
  const Bytes one = Image<ZrIString>({ZrIString("ab"), ZrIString("cd")});
  const Bytes two = Image<ZrIString>({ZrIString("ab"), ZrIString("ce")});
  int status = -1;
  EXPECT_LT(ZrIStringCompare(1, 0, one.data(), 0, two.data(), 0x10, 2, status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ZrIStringCompare(1, 0, one.data(), 0, two.data(), 0x10, 1, status), 0);
  // The first operand's image holds "ab" and "c": equal so far, 2101.
  EXPECT_EQ(ZrIStringCompare(1, 7, one.data(), 0, two.data(), 0x10, 2, status), 0);
  EXPECT_EQ(status, 2101);
  // Only one text there for two values.
  EXPECT_EQ(ZrIStringCompare(1, 6, one.data(), 0, one.data(), 0x10, 2, status), 0);
  EXPECT_EQ(status, 2101);
  // A cut second operand of more than 253 bytes is not compared.
  std::vector<ZrIString> longValue = {ZrIString(std::string(300, 'x').c_str())};
  const Bytes longImage = Image(longValue);
  EXPECT_EQ(ZrIStringCompare(1, 0, longImage.data(), 260, longImage.data(), 0x10, 1, status), -1);
  EXPECT_EQ(status, -2999);
}

TEST(LegacyHash, AlwaysZero) {
  const ZrIString abc("abc");
  int code = -1;
  EXPECT_EQ(IStringHash(8, 0, &abc, 1, code), 0u);
  EXPECT_EQ(code, 0);
}

TEST(LegacyTranslate, KeyFormHoldsTheCollationForm) {
  const ZrCaseIString value("Abc");
  Bytes key(16, 0xEE);
  const uint32_t n = CaseIStringTranslate(key.data(), 0x81, 16, &value, 8, 0, 1);
  std::vector<char> form(16);
  const unsigned int formBytes = ZrCaseIString::ToCollationForm(form.data(), "Abc", 0);
  EXPECT_EQ(n, 3 + formBytes);
  EXPECT_EQ(key[0], 0xC0);
  EXPECT_EQ(key[1] + 256 * key[2], static_cast<int>(formBytes));
  EXPECT_EQ(std::memcmp(key.data() + 3, form.data(), formBytes), 0);
  // Cut to a destination of 5 bytes: one collation byte and the 0x00.
  Bytes small(8, 0xEE);
  EXPECT_EQ(CaseIStringTranslate(small.data(), 0x81, 5, &value, 8, 0, 1), 5u);
  EXPECT_EQ(small[3], static_cast<unsigned char>(form[0]));
  EXPECT_EQ(small[4], 0x00);
  EXPECT_EQ(small[5], 0xEE);
  // From an image the marker keeps its bits and takes 0xC0.
  const Bytes image = Image<ZrCaseIString>({value});
  Bytes fromImage(16);
  CaseIStringTranslate(fromImage.data(), 0x81, 16, image.data(), 1,
                       static_cast<uint32_t>(image.size()), 1);
  EXPECT_EQ(fromImage[0], 0xC0 | 0x40);
  // Images load and store.
  ZrCaseIString back;
  EXPECT_EQ(
      CaseIStringTranslate(&back, 8, 0, image.data(), 1, static_cast<uint32_t>(image.size()), 1),
      image.size());
  EXPECT_STREQ(back.StrGet(), "Abc");
  Bytes stored(16, 0xEE);
  EXPECT_EQ(CaseIStringTranslate(stored.data(), 1, 16, &value, 8, 0, 1), image.size());
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + image.size()), image);
}

TEST(LegacyEval, BoundsOfThePrefixInCollationForm) {
  const Bytes value = Image<ZrIString>({ZrIString("ab*")});
  ZrIdxBounds bounds;
  unsigned short flags = 1;
  EXPECT_EQ(IStringEvalAndBound(nullptr, flags, value.data(), 1, 1, &bounds), 0.0f);
  ASSERT_NE(bounds.lower, nullptr);
  std::vector<char> form(8);
  const unsigned int formBytes = ZrIString::ToCollationForm(form.data(), "ab", 0);
  ASSERT_EQ(bounds.lowerLength, 3 + formBytes);
  EXPECT_EQ(static_cast<unsigned char>(bounds.lower[0]), 0x01);
  EXPECT_EQ(std::memcmp(bounds.lower + 3, form.data(), formBytes), 0);
  // Against a range the prefix selects part of it.
  ZrIdxBounds range;
  ZrIdxBounds low;
  ZrIdxBounds high;
  const Bytes a = Image<ZrIString>({ZrIString("a")});
  const Bytes z = Image<ZrIString>({ZrIString("z")});
  IStringEvalAndBound(nullptr, flags, a.data(), 1, 1, &low);
  IStringEvalAndBound(nullptr, flags, z.data(), 1, 1, &high);
  std::swap(range.lower, low.lower);
  range.lowerLength = low.lowerLength;
  std::swap(range.upper, high.upper);
  range.upperLength = high.upperLength;
  const float fraction = IStringEvalAndBound(&range, flags, value.data(), 1, 1, nullptr);
  EXPECT_GT(fraction, 0.0f);
  EXPECT_LT(fraction, 1.0f);
}

}  // namespace
