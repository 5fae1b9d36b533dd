// The stored-image primitives: byte order by the format byte, unaligned
// images, sizes, and the big-endian float and space-padded field helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrimage.h"

namespace {

using Transfer = uint32_t (*)(void*, const void*, unsigned char, uint32_t);

// Copies the raw bytes into a vector, so that EXPECT_EQ compares whole images and prints them when
// they differ.
std::vector<unsigned char> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + n);
}

TEST(ImagePrimitives, LongByFormat) {
  // Four different bytes, so that any wrong order shows.
  const uint32_t value = 0x01020304;
  const std::vector<unsigned char> msb{1, 2, 3, 4}, lsb{4, 3, 2, 1};
  // The low four bits decide: 2 stores the most significant byte first whatever the high bits are
  // (0x82, 0x12, 0x42). Every other low nibble here, including the A of 0x0A, gives the least
  // significant byte first.
  struct Case { unsigned char format; std::vector<unsigned char> image; } cases[] = {
      {2, msb}, {0x82, msb}, {0x12, msb}, {0x42, msb},
      {1, lsb}, {0, lsb}, {8, lsb}, {0x0A, lsb}, {0x81, lsb}};
  for (const Case& c : cases) {
    for (Transfer store : {LongStore, IntStore, UnsignedStore}) {
      unsigned char image[4];
      EXPECT_EQ(store(image, &value, c.format, 1), 4u);
      EXPECT_EQ(Bytes(image, 4), c.image) << int(c.format);
    }
    // LongStore takes part in the loading direction too: reversing four bytes twice restores them,
    // so one function can serve both ways.
    for (Transfer load : {LongStore, IntLoad, UnsignedLoad}) {
      uint32_t back = 0;
      EXPECT_EQ(load(&back, c.image.data(), c.format, 1), 4u);
      EXPECT_EQ(back, value) << int(c.format);
    }
  }
}

TEST(ImagePrimitives, ShortReversesByLowNibbleFloatsByLowSevenBits) {
  const uint16_t s = 0x0102;
  const float f = 1.0f;  // 3F 80 00 00
  // Reversed means relative to a little-endian host. 0x12 separates the two rules: its low nibble
  // is 2, so shorts are reversed, but its low seven bits are 0x12, so floats are not. For 0x82
  // both come to 2.
  struct Case { unsigned char format; bool shortReversed; bool floatReversed; } cases[] = {
      {0x02, true, true}, {0x82, true, true}, {0x12, true, false},
      {0x01, false, false}, {0x08, false, false}, {0x80, false, false}};
  for (const Case& c : cases) {
    unsigned char si[2], fi[4];
    EXPECT_EQ(ShortStore(si, &s, c.format, 1), 2u);
    EXPECT_EQ(FloatStore(fi, &f, c.format, 1), 4u);
    EXPECT_EQ(Bytes(si, 2), (c.shortReversed ? std::vector<unsigned char>{1, 2}
                                             : std::vector<unsigned char>{2, 1}))
        << int(c.format);
    EXPECT_EQ(Bytes(fi, 4), (c.floatReversed ? std::vector<unsigned char>{0x3F, 0x80, 0, 0}
                                             : std::vector<unsigned char>{0, 0, 0x80, 0x3F}))
        << int(c.format);
  }
}

TEST(ImagePrimitives, DoubleMostSignificantFirstAndBack) {
  const double one = 1.0;
  unsigned char image[8];
  EXPECT_EQ(DoubleStore(image, &one, 2, 1), 8u);
  EXPECT_EQ(Bytes(image, 8), (std::vector<unsigned char>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  double back = 0;
  // The same function reads the image back. 0x82 counts as 2 once the top bit is masked off.
  DoubleStore(&back, image, 0x82, 1);
  EXPECT_EQ(back, 1.0);
  // Doubles follow the seven-bit rule of the floats, so 0x12 leaves the native order.
  EXPECT_EQ(DoubleStore(image, &one, 0x12, 1), 8u);
  EXPECT_EQ(Bytes(image, 8), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

// Several values at odd addresses on both sides, and a conversion in place.
TEST(ImagePrimitives, ArraysAtUnalignedAddressesAndInPlace) {
  const uint32_t values[3] = {0x11223344, 0xA0B0C0D0, 7};
  // Different offsets, 1 and 3, keep the two sides from sharing an alignment.
  unsigned char source[1 + sizeof values], image[3 + sizeof values];
  // memcpy, because writing through a uint32_t pointer at this address could be misaligned.
  std::memcpy(source + 1, values, sizeof values);
  EXPECT_EQ(LongStore(image + 3, source + 1, 2, 3), 12u);
  EXPECT_EQ(Bytes(image + 3, 12), (std::vector<unsigned char>{0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0,
                                                              0xC0, 0xD0, 0, 0, 0, 7}));
  // Source and target are the same bytes, so each value must be read completely before it is
  // written. The second reversal brings back the native values.
  EXPECT_EQ(LongStore(image + 3, image + 3, 2, 3), 12u);
  EXPECT_EQ(std::memcmp(image + 3, values, sizeof values), 0);

  const uint16_t shorts[2] = {0x0102, 0x0304};
  unsigned char si[5];
  EXPECT_EQ(ShortStore(si + 1, shorts, 2, 2), 4u);
  EXPECT_EQ(Bytes(si + 1, 4), (std::vector<unsigned char>{1, 2, 3, 4}));

  const double doubles[2] = {1.0, -2.0};
  unsigned char di[17];
  EXPECT_EQ(DoubleStore(di + 1, doubles, 2, 2), 16u);
  // Only the bytes within a value are reversed, not the order of the values: the leading byte of
  // 1.0 is at offset 1, that of -2.0 eight bytes further on.
  EXPECT_EQ(di[1], 0x3F);
  EXPECT_EQ(di[9], 0xC0);
  double back[2];
  DoubleStore(back, di + 1, 2, 2);
  EXPECT_EQ(back[0], 1.0);
  EXPECT_EQ(back[1], -2.0);
}

TEST(ImagePrimitives, CountZeroWritesNothingAndResultsAreCountTimesWidth) {
  struct Case { Transfer transfer; uint32_t width; } cases[] = {
      {CharStore, 1}, {ShortStore, 2}, {LongStore, 4}, {IntLoad, 4}, {IntStore, 4},
      {UnsignedLoad, 4}, {UnsignedStore, 4}, {FloatStore, 4}, {DoubleStore, 8}};
  // 24 bytes hold three values of the widest type; the image has one byte more as a guard.
  unsigned char source[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                              13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  for (const Case& c : cases) {
    for (unsigned char format : {1, 2}) {
      unsigned char image[25];
      std::memset(image, 0xEE, sizeof image);
      EXPECT_EQ(c.transfer(image, source, format, 0), 0u);
      EXPECT_EQ(image[0], 0xEE);
      EXPECT_EQ(c.transfer(image, source, format, 3), 3 * c.width);
      // The first byte behind the output must keep its fill: three shorts write bytes 0 to 5 and
      // leave byte 6 at 0xEE.
      EXPECT_EQ(image[3 * c.width], 0xEE) << c.width;
    }
  }
  unsigned char chars[3];
  // Single bytes have no order, so format 2 changes nothing.
  EXPECT_EQ(CharStore(chars, "xyz", 2, 3), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), 3), "xyz");
}

TEST(ImagePrimitives, SizeHelpers) {
  using SizeGet = uint32_t (*)(const void*, unsigned char, unsigned char, uint32_t);
  using NullSizeGet = uint32_t (*)(uint32_t);
  struct Case { SizeGet size; NullSizeGet nullSize; uint32_t width; } cases[] = {
      {CharSizeGet, CharNullSizeGet, 1},   {ShortSizeGet, ShortNullSizeGet, 2},
      {IntSizeGet, IntNullSizeGet, 4},     {LongSizeGet, LongNullSizeGet, 4},
      {FloatSizeGet, FloatNullSizeGet, 4}, {DoubleSizeGet, DoubleNullSizeGet, 8}};
  for (const Case& c : cases) {
    // The size comes from the count alone, which is why a null image is accepted: five doubles
    // give 40.
    EXPECT_EQ(c.size(nullptr, 2, 0x80, 5), 5 * c.width);
    EXPECT_EQ(c.size("whatever", 1, 0, 0), 0u);
    EXPECT_EQ(c.nullSize(7), 7 * c.width);
  }
}

TEST(ImageFieldHelpers, BigEndianFloatAndDouble) {
  char image[8];
  stfloat(1.0f, image);
  EXPECT_EQ(Bytes(image, 4), (std::vector<unsigned char>{0x3F, 0x80, 0, 0}));
  EXPECT_EQ(ldfloat(image), 1.0f);
  // -2.5 is -1.25 times 2: sign and exponent give 0xC00 and the fraction .25 gives 4, hence C0 04
  // followed by zeros.
  stdbl(-2.5, image);
  EXPECT_EQ(Bytes(image, 8), (std::vector<unsigned char>{0xC0, 0x04, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lddbl(image), -2.5);
}

TEST(ImageFieldHelpers, SpacePaddedFields) {
  char field[8];
  std::memset(field, 'X', sizeof field);
  // Two characters and three blanks fill the width of 5. No terminator is written, so the sixth
  // byte stays 'X'.
  stchar("ab", field, 5);
  EXPECT_EQ(std::string(field, 6), "ab   X");

  char out[8];
  std::memset(out, 'Y', sizeof out);
  // Loading drops the trailing blanks and terminates the text.
  ldchar(field, 5, out);
  EXPECT_STREQ(out, "ab");

  // A full field comes back without terminator.
  std::memset(out, 'Y', sizeof out);
  // With no blank to drop there is no room for a terminator within the width, so the sixth byte is
  // untouched and the caller must go by the length.
  ldchar("abcde", 5, out);
  EXPECT_EQ(std::string(out, 6), "abcdeY");

  // A longer text is cut to the width, and nothing is written behind it.
  std::memset(field, 'X', sizeof field);
  stchar("abcdefgh", field, 5);
  EXPECT_EQ(std::string(field, 6), "abcdeX");
}

}  // namespace
