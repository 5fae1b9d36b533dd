// The stored images byte by byte: current and old ZrString images with
// their sizes (key-form bounds, memory files), short lengths, the legacy
// string images, dates and times; and one table test that every completed
// type comes back equal after store and load in both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "testconfig.h"
#include "zrblob.h"
#include "zrboolean.h"
#include "zrdate.h"
#include "zrdatefields.h"
#include "zrint64.h"
#include "zristring.h"
#include "zrlngcxt.h"
#include "zrmemfile.h"
#include "zrnullable.h"
#include "zrobjid.h"
#include "zrodmg.h"
#include "zrseal.h"
#include "zrstring.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Sizes the buffer from the values in memory (format 8), then requires StringStore to report
// exactly that size. A disagreement between the two routines therefore fails in every test that
// stores strings through here.
Bytes StoreStrings(const std::vector<ZrString>& strings, unsigned char format) {
  const uint32_t count = static_cast<uint32_t>(strings.size());
  Bytes image(StringSizeGet(strings.data(), 8, format, count));
  EXPECT_EQ(StringStore(image.data(), strings.data(), format, count), image.size());
  return image;
}

std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// Widens each character to a 16-bit unit. The + 1 takes the terminator along, which the ZrString
// constructor needs because it gets no length. Meant for 7-bit texts, since a char is widened with
// its sign.
ZrString Unicode(const char* ascii) {
  std::vector<unsigned short> units(ascii, ascii + std::strlen(ascii) + 1);
  return ZrString(units.data());
}

TEST(StringImage, EmptyAndNullStrings) {
  // The length word L counts code set, language, terminator and end byte, but not its own two
  // bytes: 4 for an empty string, 6 bytes in all. Code set 1 and language 7 are kept even without
  // characters.
  EXPECT_EQ(StoreStrings({ZrString(1, 7)}, 1), (Bytes{4, 0, 1, 7, 0, 0xFF}));
  EXPECT_EQ(StoreStrings({ZrString(1, 7)}, 2), (Bytes{0, 4, 1, 7, 0, 0xFF}));
  ZrString null;
  null.SetNullValue();
  const Bytes image = StoreStrings({null}, 1);
  // A null string has the same L as an empty one; the code set 0 and language 0xFE in front of the
  // terminator tell them apart.
  EXPECT_EQ(image, (Bytes{4, 0, 0, 0xFE, 0, 0xFF}));
  // Starts with a text, so that the null state seen afterwards must come from the load.
  ZrString back("x");
  EXPECT_EQ(StringLoad(&back, image.data(), 1, 1), 6u);
  EXPECT_TRUE(back.IsNullValue());
  // Three null images of 6 bytes each.
  EXPECT_EQ(StringNullSizeGet(3), 18u);
}

TEST(StringImage, CharactersInBothByteOrders) {
  ZrString ab("ab");
  ab.SetCodeSet(1);
  ab.SetLanguage(3);
  EXPECT_EQ(StoreStrings({ab}, 2), (Bytes{0, 6, 1, 3, 'a', 'b', 0, 0xFF}));
  const ZrString wide = Unicode("abc");
  // The byte lists below are written for code set 253, so there is no point in going on with
  // another one.
  ASSERT_EQ(wide.GetCodeSet(), 253);
  const Bytes lsb = StoreStrings({wide}, 1);
  // Three units take 6 bytes, which makes L 10 and the image 12 bytes. The terminator is a single
  // byte even after 16-bit characters.
  EXPECT_EQ(lsb, (Bytes{10, 0, 253, wide.GetLanguage(), 'a', 0, 'b', 0, 'c', 0, 0, 0xFF}));
  const Bytes msb = StoreStrings({wide}, 2);
  // Here the characters are turned along with the length word; for the 8-bit "ab" above only the
  // length word depends on the format.
  EXPECT_EQ(msb, (Bytes{0, 10, 253, wide.GetLanguage(), 0, 'a', 0, 'b', 0, 'c', 0, 0xFF}));
  for (unsigned char format : {1, 2}) {
    ZrString back;
    EXPECT_EQ(StringLoad(&back, (format == 1 ? lsb : msb).data(), format, 1), 12u);
    EXPECT_EQ(back.GetCodeSet(), 253);
    EXPECT_EQ(back.Len(), 3);
    // Eight bytes are three units and a full 16-bit terminator, so the load has to supply the
    // terminator's second byte, which the image does not carry.
    EXPECT_EQ(std::memcmp(back.StrGet(), wide.StrGet(), 8), 0);
  }
}

TEST(StringImage, OldImagesLoadAsTerminatedTexts) {
  // In the old form one length word covers all the texts together: 4 for "a" and "b" with their
  // terminators. There are no code set, language or end bytes.
  const Bytes old{4, 0, 'a', 0, 'b', 0};
  ZrString strings[2];
  EXPECT_EQ(StringLoad(strings, old.data(), 1, 2), 6u);
  EXPECT_EQ(Text(strings[0]), "a");
  EXPECT_EQ(Text(strings[1]), "b");
  // The size of an old image is its length word plus 2, whatever count is asked for, even 5 with
  // only two texts present.
  for (uint32_t count : {1u, 2u, 5u}) EXPECT_EQ(StringSizeGet(old.data(), 1, 1, count), 6u);
  const Bytes ab{3, 0, 'a', 'b', 0};
  EXPECT_EQ(StringLoad(strings, ab.data(), 1, 1), 5u);
  EXPECT_EQ(Text(strings[0]), "ab");
}

TEST(StringImage, ShortLengths) {
  // An L of 2 leaves room for the code set and language only. Both are taken over and the text
  // becomes empty.
  const Bytes two{2, 0, 1, 7};
  ZrString s("abc");
  EXPECT_EQ(StringLoad(&s, two.data(), 1, 1), 4u);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetCodeSet(), 1);
  EXPECT_EQ(s.GetLanguage(), 7);
  // A short image in an array: the next image follows L + 2 bytes on.
  const Bytes pair{1, 0, 5, 5, 0, 0, 0, 'z', 0, 0xFF};
  ZrString strings[2] = {ZrString("q"), ZrString("r")};
  EXPECT_EQ(StringLoad(strings, pair.data(), 1, 2), 10u);
  EXPECT_TRUE(strings[0].IsEmpty());
  EXPECT_EQ(Text(strings[1]), "z");
  EXPECT_EQ(StringSizeGet(pair.data(), 1, 1, 2), 10u);
  // An L of 0 is no image.
  const Bytes none{0, 0, 'x', 'y'};
  strings[0] = "q";
  strings[1] = "r";
  // The load stops after the two bytes of the length word and never reaches 'x' and 'y'. Both
  // strings are emptied, also the second one, for which nothing was read.
  EXPECT_EQ(StringLoad(strings, none.data(), 1, 2), 2u);
  EXPECT_TRUE(strings[0].IsEmpty());
  EXPECT_TRUE(strings[1].IsEmpty());
  EXPECT_EQ(StringSizeGet(none.data(), 1, 1, 2), 2u);
}

// A string at the buffer limit of 0xFFFD bytes has 0xFFFC character bytes,
// one more than the 16-bit L of its image can count beside the code set,
// language and end bytes: the image carries the first 65,531 of them. One of
// 0xFFFE bytes cannot be made; the limit cuts it to 0xFFFD first.
TEST(StringImage, StringsAtTheSizeLimitKeepTheirLengthWordInSixteenBits) {
  IN_OWN_PROCESS();  // the overflow key is read once per process
  TestConfig config;
  // Has to be in place before this process makes the string that overflows, because a value read
  // earlier would stay in force.
  config.Set("debug", "stringOverflow", "false");
  // Holds a pointer to config, so config is declared first and thereby destroyed last.
  PublishedConfig published(&config);
  struct Case {
    uint32_t size;     // the string's bytes with its terminator
    uint32_t carried;  // character bytes in the image and back
  } cases[] = {{0xFFFC, 0xFFFB}, {0xFFFD, 65531}, {0xFFFE, 65531}};
  // L can be at most 65,535 and 4 of that go to code set, language, terminator and end byte, which
  // leaves 65,531 characters. Size 0xFFFC has exactly that many and loses none; size 0xFFFD has
  // 65,532 and loses one.
  for (const Case& c : cases) {
    for (unsigned char format : {1, 2}) {
      ZrString s("");
      s.SetCodeSet(1);
      // Fill counts characters without the terminator, while size includes it.
      s.Fill(static_cast<unsigned short>(c.size - 1), 'a');
      ASSERT_EQ(s.GetSize(), std::min<uint32_t>(c.size, 0xFFFD)) << c.size;
      // The bytes past the expected end keep their 0xEE unless the store writes too far.
      Bytes image(c.carried + kZrStringImageOverhead + 16, 0xEE);
      StringStore(image.data(), &s, format, 1);
      ASSERT_EQ(image[c.carried + kZrStringImageOverhead], 0xEE) << c.size;  // nothing beyond
      image.resize(c.carried + kZrStringImageOverhead);
      // Put together by hand in the order of the format, so that the check does not depend on the
      // library's own field reader.
      const uint32_t length = format == 1 ? image[0] | image[1] << 8 : image[0] << 8 | image[1];
      EXPECT_EQ(length, c.carried + kZrStringImageLengthOverhead) << c.size;
      EXPECT_EQ(image.back(), kZrStringImageEnd) << c.size;
      ZrString back;
      StringLoad(&back, image.data(), format, 1);
      EXPECT_EQ(back.GetCodeSet(), 1);
      EXPECT_EQ(static_cast<uint32_t>(back.Len()), c.carried) << c.size;
      // Compares the carried part only, since the original may hold one character more than the
      // image.
      EXPECT_EQ(std::memcmp(back.StrGet(), s.StrGet(), c.carried), 0) << c.size;
    }
  }
}

TEST(StringImage, ArraysOfImages) {
  std::vector<ZrString> strings{ZrString("one"), ZrString(), ZrString("three")};
  const Bytes image = StoreStrings(strings, 1);
  // Each string adds 6 bytes to its characters: 3 + 6, 0 + 6 and 5 + 6.
  EXPECT_EQ(image.size(), 9u + 6u + 11u);
  EXPECT_EQ(StringSizeGet(image.data(), 1, 1, 3), image.size());
  std::vector<ZrString> back(3);
  EXPECT_EQ(StringLoad(back.data(), image.data(), 1, 3), image.size());
  EXPECT_EQ(Text(back[0]), "one");
  EXPECT_TRUE(back[1].IsEmpty());
  EXPECT_EQ(Text(back[2]), "three");
}

TEST(StringImage, KeyFormSizesAreUpperBounds) {
  ZrString ab("ab");
  ab.SetCodeSet(1);
  const ZrString wide = Unicode("ab");
  ZrString plain("ab");
  plain.SetCodeSet(0);
  ZrString ordering(254, 0);
  // Sizes of the values in memory and of their images (L 6 for the 8-bit
  // strings, 8 for the 16-bit one, 4 for the empty ordering-form one).
  struct Case { const ZrString* s; unsigned char format; uint32_t values, image; } cases[] = {
      {&ab, 1, 8, 8},                  // no key form
      {&ab, 0x81, 4 * 4 + 4, 6 * 4 + 2},  // 8-bit: x 4
      {&wide, 0x81, 6 * 2 + 4, 8 * 2 + 2},  // 16-bit: x 2
      {&ab, 0xA1, 8, 8},               // 0x20: its own code set counts as 0
      {&plain, 0x81, 8, 8},            // code set 0 stays
      {&plain, 0xC1, 4 * 4 + 4, 6 * 4 + 2},  // 0x40: code set 0 is the native one
      {&ordering, 0x81, 6, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringSizeGet(c.s, 8, c.format, 1), c.values) << int(c.format);
    // Always stored in the plain format 1. The key form is only asked for in the size call, which
    // estimates how far the image could grow on conversion.
    const Bytes image = StoreStrings({*c.s}, 1);
    EXPECT_EQ(StringSizeGet(image.data(), 1, c.format, 1), c.image) << int(c.format);
  }
}

TEST(StringImage, SizeFromAMemoryFile) {
  const Bytes image = StoreStrings({ZrString("ab"), ZrString("cd")}, 1);
  ASSERT_EQ(image.size(), 16u);
  // Each image takes 8 bytes, so the second length word lies at offset 8. Once a string cannot be
  // reached, the result is 0xFFFF for every string not yet passed: twice with 5 bytes, once with
  // 9. With 10 bytes the second length is readable and its missing text does not matter. One byte
  // does not hold even the first length, which gives 0.
  struct Case { int32_t held; uint32_t size; } cases[] = {
      {16, 16},
      {10, 16},            // the last length is there
      {5, 0xFFFF * 2u},    // the first string is not all there
      {9, 0xFFFF},         // the second length is not there
      {1, 0},
  };
  for (const Case& c : cases) {
    MemFile file;
    file.Put(image.data(), 0, c.held);
    EXPECT_EQ(StringSizeGetFromMemFile(&file, 1, 2), c.size) << c.held;
  }
  MemFile file;
  const Bytes old{4, 0, 'a', 0, 'b', 0};
  file.Put(old.data(), 0, 6);
  EXPECT_EQ(StringSizeGetFromMemFile(&file, 1, 2), 6u);
  file.Put(image.data(), 6, 16);
  // The second image starts at offset 6 behind the old one, and the size is worked out from where
  // the file stands.
  file.Seek(6, 0, nullptr);
  EXPECT_EQ(StringSizeGetFromMemFile(&file, 1, 2), 16u);  // from the position
}

TEST(StringImage, OldTableImage) {
  std::vector<ZrString> strings{ZrString("ab"), ZrString(), Unicode("c")};
  // Asked for format 1 although the store below writes format 2; the byte order has no influence
  // on the size.
  Bytes image(StringSizeGetOld(strings.data(), 8, 1, 3));
  EXPECT_EQ(image.size(), 2u + 3u + 1u + 2u);
  EXPECT_EQ(StringStoreOld(image.data(), strings.data(), 2, 3), image.size());
  // The length word 6 covers "ab" with 3 bytes, the empty string with 1 and "c" with 2. The 16-bit
  // "c" is narrowed to one byte per character here.
  EXPECT_EQ(image, (Bytes{0, 6, 'a', 'b', 0, 0, 'c', 0}));
  EXPECT_EQ(StringSizeGetOld(image.data(), 0, 2, 3), 8u);
  std::vector<ZrString> back(3);
  // The ordinary load also reads this form, so there is no separate load routine for old images.
  EXPECT_EQ(StringLoad(back.data(), image.data(), 2, 3), 8u);
  EXPECT_EQ(Text(back[0]), "ab");
  EXPECT_TRUE(back[1].IsEmpty());
  EXPECT_EQ(Text(back[2]), "c");
  MemFile file;
  file.Put(image.data(), 0, 1);
  EXPECT_EQ(StringSizeGetFromMemFileOld(&file, 2, 3), 0u);
  // The length word alone is enough: 6 + 2 is 8, although none of the texts are in the file yet.
  file.Put(image.data(), 0, 2);
  EXPECT_EQ(StringSizeGetFromMemFileOld(&file, 2, 3), 8u);
}

TEST(LegacyImage, HeaderMarkerAndTexts) {
  const ZrIString values[2] = {ZrIString("ab"), ZrIString()};
  unsigned char image[16] = {};
  EXPECT_EQ(IStringStore(image, values, 1, 2), 7u);
  // A marker byte, a length word and the texts with their terminators. The length 4 is 3 for "ab"
  // and 1 for the value without text, and 3 bytes of header make it 7.
  EXPECT_EQ(Bytes(image, image + 7), (Bytes{0x40, 4, 0, 'a', 'b', 0, 0}));
  EXPECT_EQ(IStringStore(image, values, 2, 2), 7u);
  EXPECT_EQ(Bytes(image, image + 3), (Bytes{0x40, 0, 4}));
  // The key-form marker: 0x80 alone for ZrIString, any of 0xF0 for
  // ZrCaseIString.
  IStringStore(image, values, 0x81, 2);
  EXPECT_EQ(image[0], 0x01);
  // The same format 0x21 leaves the plain marker 0x40 for this type but gives the key marker for
  // ZrCaseIString below.
  IStringStore(image, values, 0x21, 2);
  EXPECT_EQ(image[0], 0x40);
  const ZrCaseIString cases[1] = {ZrCaseIString("x")};
  CaseIStringStore(image, cases, 0x21, 1);
  EXPECT_EQ(image[0], 0x01);
  CaseIStringStore(image, cases, 0x01, 1);
  EXPECT_EQ(image[0], 0x40);

  // The buffer last held a ZrCaseIString image of "x", so the two values are stored again before
  // loading.
  IStringStore(image, values, 1, 2);
  // Both targets start with other texts, so that leftovers would be noticed, above all in the
  // second one, which must end up without text.
  ZrIString back[2] = {ZrIString("zz"), ZrIString("yy")};
  EXPECT_EQ(IStringLoad(back, image, 1, 2), 7u);
  EXPECT_STREQ(back[0].StrGet(), "ab");
  EXPECT_EQ(back[0].GetFormFlags(), 0);
  EXPECT_TRUE(!back[1]);
  image[0] = 0xC1;  // a key image in collation form
  // Only the marker was changed and the texts are as before, so the form flag 0x80 can come from
  // nowhere but the marker.
  IStringLoad(back, image, 1, 2);
  EXPECT_EQ(back[0].GetFormFlags(), 0x80);
  EXPECT_EQ(IStringNullSizeGet(3), 6u);
  EXPECT_EQ(CaseIStringNullSizeGet(3), 6u);
}

TEST(LegacyImage, Sizes) {
  // The literal is split because an 'e' directly after \xDF would be read as another hex digit of
  // the escape.
  const ZrIString values[2] = {ZrIString("Stra\xDF" "e"), ZrIString("a")};
  // Three header bytes, six characters with their terminator, and "a" with its own.
  EXPECT_EQ(IStringSizeGet(values, 8, 1, 2), 3u + 7u + 2u);
  EXPECT_EQ(IStringSizeGet(values, 8, 0x81, 2), 3u + 8u + 2u);  // ß counts two
  // Memory format 8 together with the key-form bit 0x80 describes no image, and the size is 0.
  EXPECT_EQ(IStringSizeGet(values, 8, 0x88, 2), 0u);
  EXPECT_EQ(CaseIStringSizeGet(values, 8, 0x88, 2), 0u);
  unsigned char image[16] = {};
  IStringStore(image, values, 1, 2);
  EXPECT_EQ(IStringSizeGet(image, 1, 1, 2), 12u);
  EXPECT_EQ(IStringSizeGet(image, 1, 0x81, 2), 13u);
  image[0] = 0xC1;  // the texts are the collation form already: 3 + T
  // The header's 3 bytes and 9 bytes of text. The \xDF is not counted twice again, unlike with the
  // plain marker just above, which gave 13.
  EXPECT_EQ(IStringSizeGet(image, 1, 0x81, 2), 12u);
  MemFile file;
  file.Put(image, 0, 2);
  // Two bytes are less than the 3-byte header, so no length can be read and the size is 0.
  EXPECT_EQ(IStringSizeGetFromMemFile(&file, 1, 2), 0u);
  file.Put(image, 0, 12);
  EXPECT_EQ(IStringSizeGetFromMemFile(&file, 1, 2), 12u);
  EXPECT_EQ(CaseIStringSizeGetFromMemFile(&file, 1, 2), 12u);
}

TEST(DateTimeImage, FieldsInOrder) {
  const ZrDateFields date{2005, 6, 28};
  unsigned char image[4];
  EXPECT_EQ(DateStore(image, &date, 1, 1), 4u);
  // 2005 is 0x07D5. Only the year has two bytes and follows the format; month and day are single
  // bytes.
  EXPECT_EQ(Bytes(image, image + 4), (Bytes{0xD5, 0x07, 6, 28}));
  EXPECT_EQ(DateStore(image, &date, 2, 1), 4u);
  EXPECT_EQ(Bytes(image, image + 4), (Bytes{0x07, 0xD5, 6, 28}));
  ZrDateFields back{};
  EXPECT_EQ(DateLoad(&back, image, 2, 1), 4u);
  EXPECT_EQ(back.year, 2005);
  EXPECT_EQ(back.month, 6);
  EXPECT_EQ(back.day, 28);
  const ZrTimeFields times[2] = {{13, 5, 9}, {-128, -128, -128}};
  unsigned char timeImage[6];
  for (unsigned char format : {1, 2}) {
    EXPECT_EQ(TimeStore(timeImage, times, format, 2), 6u);
    // All three fields are single bytes, so both formats give the same image, and -128 is stored
    // as 0x80.
    EXPECT_EQ(Bytes(timeImage, timeImage + 6), (Bytes{13, 5, 9, 0x80, 0x80, 0x80}));
  }
  ZrTimeFields timesBack[2] = {};
  EXPECT_EQ(TimeLoad(timesBack, timeImage, 1, 2), 6u);
  EXPECT_EQ(timesBack[1].second, -128);
  EXPECT_EQ(DateNullSizeGet(3), 12u);
  EXPECT_EQ(TimeNullSizeGet(3), 9u);
  // The sizes are fixed at 4 bytes a date and 3 bytes a time, so the values are not looked at and
  // a null pointer will do.
  EXPECT_EQ(DateSizeGet(nullptr, 8, 1, 2), 8u);
  EXPECT_EQ(TimeSizeGet(nullptr, 8, 1, 2), 6u);
}

// ---- Every completed type: store then load gives the values back.

struct Sample {
  // The type's number in the manager's table, through which every call of the test is routed.
  char id;
  bool plain;  // a fixed-width number in a plain buffer
  // Fills count values made by the manager.
  std::function<void(void*)> fill;
  // Compares two arrays of two values each; the first is the original, the second the loaded one.
  std::function<bool(const void*, const void*)> equal;
};

template <typename T>
std::function<bool(const void*, const void*)> Equal(std::function<bool(const T&, const T&)> same) {
  // Turns a typed comparison of one value into the untyped comparison of a whole sample. T must be
  // the type behind the sample's id, as the pointers are cast without a check.
  return [same](const void* a, const void* b) {
    // Each sample consists of two values, here as in the fill functions and in the counts passed
    // to the manager.
    for (int i = 0; i < 2; ++i)
      if (!same(static_cast<const T*>(a)[i], static_cast<const T*>(b)[i])) return false;
    return true;
  };
}

// A value that was never assigned may have no text at all, and std::string must not be built from
// a null pointer. Null and empty therefore count as equal.
std::string LegacyText(const char* text) { return text != nullptr ? text : ""; }

// A nullable type: a null value and a value.
template <typename N, typename T>
void AddNullable(std::vector<Sample>& samples, char id, T value) {
  samples.push_back({id, false,
                     [value](void* v) {
                       auto* n = static_cast<N*>(v);
                       // A null and a value side by side in one array show that the null state is
                       // kept for each element.
                       n[0].SetNullValue();
                       // T is deduced from the literal, so -5 arrives as an int and is converted
                       // to the member's type only here.
                       n[1] = N(value);
                     },
                     Equal<N>([](const N& a, const N& b) {
                       // Two nulls are equal whatever their value bytes hold; only values that are
                       // not null are compared, bit by bit.
                       return a.IsNullValue() == b.IsNullValue() &&
                              (a.IsNullValue() || std::memcmp(&a.value, &b.value, sizeof a.value) == 0);
                     })});
}

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  const ZrTypeMgr manager(5);
  for (char id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14}) {
    // Captured by copy in both functions below, because they run long after this loop variable has
    // gone.
    const uint16_t width = manager.MemLenGet(id, 1);
    samples.push_back({id, true,
                       [width](void* v) {
                         auto* bytes = static_cast<unsigned char*>(v);
                         // Neighbouring bytes differ by 7 (0x31, 0x38, 0x3F and so on), so a byte
                         // out of place or an order not turned back changes the value.
                         for (int i = 0; i < 2 * width; ++i) bytes[i] = static_cast<unsigned char>(0x31 + 7 * i);
                       },
                       [width](const void* a, const void* b) { return std::memcmp(a, b, 2 * width) == 0; }});
  }
  samples.push_back({11, false,
                     [](void* v) {
                       auto* s = static_cast<ZrString*>(v);
                       // One string of 8-bit and one of 16-bit characters in the same array, so
                       // the load has to go by the code set of each image.
                       s[0] = "stored";
                       s[1] = Unicode("wide");
                     },
                     Equal<ZrString>([](const ZrString& a, const ZrString& b) {
                       return a.GetCodeSet() == b.GetCodeSet() && a.GetLanguage() == b.GetLanguage() &&
                              a.GetSize() == b.GetSize() &&
                              std::memcmp(a.StrGet(), b.StrGet(), a.GetSize()) == 0;
                     })});
  samples.push_back({18, false,
                     [](void* v) {
                       auto* b = static_cast<ZrBlob*>(v);
                       // The zero byte in the middle would cut the value short if it were treated
                       // as a terminated text.
                       b[0].SetTo("\x01\x00\x02", 3);
                       b[1].SetNullValue();
                     },
                     Equal<ZrBlob>([](const ZrBlob& a, const ZrBlob& b) { return a == b; })});
  // Only the first element is set. The second stays as the manager made it and covers a value
  // without text; type 21 below does the same with the order reversed.
  samples.push_back({20, false,
                     [](void* v) { static_cast<ZrIString*>(v)[0] = "M\xFCller"; },
                     Equal<ZrIString>([](const ZrIString& a, const ZrIString& b) {
                       return LegacyText(a.StrGet()) == LegacyText(b.StrGet());
                     })});
  samples.push_back({21, false,
                     [](void* v) { static_cast<ZrCaseIString*>(v)[1] = "Case"; },
                     Equal<ZrCaseIString>([](const ZrCaseIString& a, const ZrCaseIString& b) {
                       return LegacyText(a.StrGet()) == LegacyText(b.StrGet());
                     })});
  samples.push_back({26, false,
                     [](void* v) {
                       auto* n = static_cast<ZrInt64*>(v);
                       // All eight bytes differ, so exchanged halves or a wrong byte order would
                       // show; the second value brings in a negative number.
                       n[0] = ZrInt64(0x0102030405060708L);
                       n[1] = ZrInt64(-77);
                     },
                     Equal<ZrInt64>([](const ZrInt64& a, const ZrInt64& b) { return a == b; })});
  samples.push_back({27, false,
                     [](void* v) {
                       auto* b = static_cast<ZrBoolean*>(v);
                       b[0].SetNullValue();
                       b[1] = 1L;
                     },
                     Equal<ZrBoolean>([](const ZrBoolean& a, const ZrBoolean& b) { return a == b; })});
  samples.push_back({12, false,
                     [](void* v) {
                       auto* d = static_cast<ZrDate*>(v);
                       d[0] = ZrDate(2460311L);
                       d[1].SetNullValue();
                     },
                     Equal<ZrDate>([](const ZrDate& a, const ZrDate& b) { return a == b; })});
  samples.push_back({13, false,
                     [](void* v) {
                       auto* t = static_cast<ZrTime*>(v);
                       t[0] = ZrTime(47229L);
                       t[1].SetNullValue();
                     },
                     Equal<ZrTime>([](const ZrTime& a, const ZrTime& b) { return a == b; })});
  samples.push_back({15, false,
                     [](void* v) {
                       auto* id = static_cast<ZrObjId*>(v);
                       id[0] = ZrObjId(0x01020304u, 0x05060708u, 0x090a);
                       id[1] = ZrObjId(9, 17, 0);
                     },
                     Equal<ZrObjId>([](const ZrObjId& a, const ZrObjId& b) {
                       // The base is compared on its own as well, so that losing it fails whatever
                       // operator== takes into account.
                       return a == b && a.base == b.base;
                     })});
  samples.push_back({16, false,
                     [](void* v) {
                       auto* c = static_cast<ZrClassId*>(v);
                       c[0] = ZrClassId(0xffff, 0xffff);
                       c[1] = ZrClassId(0x0102, 7);
                     },
                     Equal<ZrClassId>([](const ZrClassId& a, const ZrClassId& b) {
                       return a.number == b.number && a.version == b.version;
                     })});
  samples.push_back({17, false,
                     [](void* v) {
                       auto* r = static_cast<ZrRef*>(v);
                       r[0] = ZrRef(ZrObjId(9, 17, 0x0304), 3, ZrClassId(120, 0));
                       r[1] = ZrRef(ZrObjId(1, 2, 3), 0xffff, ZrClassId(0x0506, 0));
                     },
                     Equal<ZrRef>([](const ZrRef& a, const ZrRef& b) {
                       // Besides ==, the base and class number are compared separately. Both
                       // samples are made with class version 0, and the loaded value b must have
                       // it too.
                       return a == b && a.id.base == b.id.base &&
                              a.classId.number == b.classId.number && b.classId.version == 0;
                     })});
  samples.push_back({19, false,
                     [](void* v) {
                       auto* t = static_cast<ZrDateTime*>(v);
                       t[0] = ZrDateTime(ZrDate(2460311L), ZrTime(43200L));
                       t[1].SetNullValue();
                     },
                     Equal<ZrDateTime>([](const ZrDateTime& a, const ZrDateTime& b) {
                       return a.date == b.date && a.time == b.time;
                     })});
  samples.push_back({22, false,
                     [](void* v) {
                       auto* d = static_cast<d_Date*>(v);
                       d[0] = d_Date(2024, 5, 17);
                       // A year before zero makes sure that the sign survives.
                       d[1] = d_Date(-44, 3, 15);
                     },
                     Equal<d_Date>([](const d_Date& a, const d_Date& b) {
                       return a.year == b.year && a.month == b.month && a.day == b.day;
                     })});
  samples.push_back({23, false,
                     [](void* v) {
                       auto* t = static_cast<d_Time*>(v);
                       t[0] = d_Time(13, 7, 9.25f, 2, 0);
                       t[1] = d_Time(0, 0, 0.5f);
                     },
                     Equal<d_Time>([](const d_Time& a, const d_Time& b) {
                       // Compares the raw bytes of the whole object, so every field has to come
                       // back bit for bit.
                       return std::memcmp(&a, &b, sizeof a) == 0;
                     })});
  samples.push_back({24, false,
                     [](void* v) {
                       auto* t = static_cast<d_Timestamp*>(v);
                       t[0] = d_Timestamp(d_Date(2024, 1, 1), d_Time(12, 0, 0));
                       t[1] = d_Timestamp(d_Date(1582, 10, 4), d_Time(23, 59, 59.75f, -5, 30));
                     },
                     Equal<d_Timestamp>([](const d_Timestamp& a, const d_Timestamp& b) {
                       return a.date.year == b.date.year && a.date.month == b.date.month &&
                              a.date.day == b.date.day &&
                              std::memcmp(&a.time, &b.time, sizeof a.time) == 0;
                     })});
  samples.push_back({25, false,
                     [](void* v) {
                       auto* i = static_cast<d_Interval*>(v);
                       i[0] = d_Interval(1, 2, 3, 4.5f);
                       i[1] = d_Interval(0, -13);
                     },
                     Equal<d_Interval>([](const d_Interval& a, const d_Interval& b) {
                       return a.seconds == b.seconds;
                     })});
  samples.push_back({39, false,
                     [](void* v) {
                       auto* s = static_cast<ZrSeal*>(v);
                       s[0].ConvertFrom(ZrObjId(0, 0x12345678u, 0x9abc));
                       s[1].ConvertFrom(ZrObjId(0, 1, 0));
                     },
                     Equal<ZrSeal>([](const ZrSeal& a, const ZrSeal& b) { return a == b; })});
  // The signed types get a negative value and the integer types without sign one with its top bit
  // set, so that a wrong extension shows.
  AddNullable<ZrNull_char>(samples, 28, -5);
  AddNullable<ZrNull_uchar>(samples, 29, 0xE9);
  AddNullable<ZrNull_short>(samples, 30, -300);
  AddNullable<ZrNull_ushort>(samples, 31, 0xFFF0);
  AddNullable<ZrNull_int>(samples, 32, -70000);
  AddNullable<ZrNull_unsigned>(samples, 33, 4000000000u);
  AddNullable<ZrNull_long>(samples, 34, -123456);
  AddNullable<ZrNull_ulong>(samples, 35, 0x89ABCDEFu);
  AddNullable<ZrNull_float>(samples, 36, 2.5f);
  AddNullable<ZrNull_double>(samples, 37, -1.0e100);
  AddNullable<ZrNull_ZrInt64>(samples, 38, ZrInt64(0x0102030405060708L));
  return samples;
}

// The types whose compare, hash and translate routines are in the table.
bool Operated(char id) {
  // Of the sampled ids, 15, 16, 17, 19 and 22 to 25 are not listed; they go through the store,
  // load and size checks only.
  static const std::set<char> operated = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 18, 20, 21, 26, 27, 28, 29, 30, 31,
                                           32, 33, 34, 35, 36, 37, 38, 39};
  return operated.count(id) != 0;
}

TEST(TypeImages, EveryCompletedTypeComesBackAfterStoreAndLoad) {
  ZrTypeMgr manager(5);
  for (const Sample& sample : Samples()) {
    for (unsigned char format : {1, 2}) {
      // Fixed-width values live in plain buffers; class values are made by
      // the manager.
      const bool fixed = sample.plain;
      std::vector<unsigned char> plainIn(32), plainOut(32);
      void* in = fixed ? plainIn.data() : manager.Create(sample.id, 2);
      void* out = fixed ? plainOut.data() : manager.Create(sample.id, 2);
      sample.fill(in);
      // The expected size comes from the values in memory. Store, the size read back from the
      // image, both loads and the memory file must all arrive at the same number.
      const uint32_t size = manager.DiskLenGet(sample.id, in, format, 2, 8);
      // The 8 extra bytes are not part of the image and are cut off again before the comparison
      // with the translated bytes.
      Bytes image(size + 8, 0xEE);
      EXPECT_EQ(manager.Store(sample.id, image.data(), in, format, 2), size) << int(sample.id);
      // The last argument is 0 instead of 8: the data are now the image itself and no longer
      // values in memory.
      EXPECT_EQ(manager.DiskLenGet(sample.id, image.data(), format, 2, 0), size) << int(sample.id);
      EXPECT_EQ(manager.Load(sample.id, out, image.data(), format, 2), size) << int(sample.id);
      EXPECT_TRUE(sample.equal(in, out)) << int(sample.id) << " format " << int(format);
      if (Operated(sample.id)) {
        // The same values hash and compare alike in memory and as images,
        // and translate into the image that store writes.
        int code = -1;
        const uint32_t hash = manager.Hash(sample.id, 0, in, 2, 8, code);
        if (sample.id != 18) {  // a blob hashes its lengths in memory, its sizes as an image
          EXPECT_EQ(manager.Hash(sample.id, size, image.data(), 2, format, code), hash)
              << int(sample.id) << " format " << int(format);
        }
        EXPECT_EQ(code, 0) << int(sample.id);
        // Needs the load above, since it compares the original values with the loaded ones.
        EXPECT_EQ(manager.Cmp(sample.id, 0, in, 0, out, 0x10, 2, 8, code), 0) << int(sample.id);
        EXPECT_EQ(code, 0) << int(sample.id);
        EXPECT_EQ(manager.Cmp(sample.id, size, image.data(), size, image.data(), 0x10, 2, format,
                              code),
                  0)
            << int(sample.id);
        EXPECT_EQ(code, 0) << int(sample.id);
        Bytes translated(size, 0xEE);
        // Goes from memory to the image format in one call, with exactly size bytes of room, and
        // must produce the same bytes as Store.
        EXPECT_EQ(manager.Translate(sample.id, translated.data(), format, size, in, 8, 0, 2), size)
            << int(sample.id);
        EXPECT_EQ(translated, Bytes(image.begin(), image.begin() + size)) << int(sample.id);
      }
      // The bound is exactly the size of the image, the smallest with which the load can succeed;
      // the result is signed, hence the cast.
      EXPECT_EQ(manager.LoadBounded(sample.id, out, image.data(), size, format, 2),
                static_cast<int32_t>(size))
          << int(sample.id);
      EXPECT_TRUE(sample.equal(in, out)) << int(sample.id);
      MemFile file;
      file.Put(image.data(), 0, static_cast<int32_t>(size));
      EXPECT_EQ(manager.DiskLenGetFromMemFile(sample.id, &file, format, 2), size) << int(sample.id);
      // The plain buffers free themselves. Class values are made anew for each format and go back
      // to the manager with the count they were created with.
      if (!fixed) {
        manager.Delete(sample.id, in, 2);
        manager.Delete(sample.id, out, 2);
      }
    }
  }
}

TEST(TypeImages, IllegalWritesAndReadsNothing) {
  ZrTypeMgr manager(5);
  unsigned char image[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  int value = 7;
  // Numbers above the completed types and one below zero, which must not be used as an index into
  // the table.
  for (char id : {40, 100, 120, 41, 99, -1}) {
    // A count of 3 is passed although `value` is a single int, so the routines must return 0
    // before touching either buffer. The two checks after the loop confirm that nothing was
    // changed.
    EXPECT_EQ(manager.Store(id, image, &value, 1, 3), 0u);
    EXPECT_EQ(manager.Load(id, &value, image, 1, 3), 0u);
    EXPECT_EQ(manager.LoadBounded(id, &value, image, 0, 1, 3), 0);
    EXPECT_EQ(manager.DiskLenGet(id, &value, 1, 3, 8), 0u);
  }
  EXPECT_EQ(image[0], 0xEE);
  EXPECT_EQ(value, 7);
}

}  // namespace
