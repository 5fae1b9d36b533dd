// The hash routines of the basic types: the keys of each type, the
// exclusive-or accumulation times 1103515245, the same hash in memory and in
// both image byte orders, and the warning 2101 for data that run short.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zrboolean.h"
#include "zrfixedvalue.h"
#include "zrimage.h"
#include "zrint64.h"
#include "zrtypehash.h"

namespace {

// The routines multiply the accumulated key by this number in 32 bits, so the expected products
// below must wrap as uint32_t too.
const uint32_t M = 1103515245u;

using HashRoutine = uint32_t (*)(unsigned char, uint32_t, const void*, uint32_t, int&);

TEST(TypeHash, KeysOfTheNumbers) {
  // Starts at a value that is neither 0 nor 2101, so the check for 0 proves that the routine sets
  // the code itself.
  int code = -1;
  const int32_t one = 1;
  // Format 8 means values in memory, and with it a data length of 0 sets no limit. The key of 1 is
  // 1, which leaves just the multiplier.
  EXPECT_EQ(LongHash(8, 0, &one, 1, code), M);
  EXPECT_EQ(code, 0);
  const int16_t minusOne = -1;
  // The signed types extend their sign to 32 bits before hashing and the unsigned ones do not, so
  // the same two bytes 0xFFFF give the keys 0xFFFFFFFF and 0x0000FFFF.
  EXPECT_EQ(ShortHash(8, 0, &minusOne, 1, code), 0xFFFFFFFFu * M);
  EXPECT_EQ(WordHash(8, 0, &minusOne, 1, code), 0xFFFFu * M);
  const unsigned char e9 = 0xE9;
  EXPECT_EQ(CharHash(8, 0, &e9, 1, code), 0xFFFFFFE9u * M);
  EXPECT_EQ(ByteHash(8, 0, &e9, 1, code), 0xE9u * M);
  const double d = 2.0;  // bits 0x4000000000000000
  EXPECT_EQ(DoubleHash(8, 0, &d, 1, code), 0x40000000u * M);
  const float f = 1.0f;  // bits 0x3F800000
  EXPECT_EQ(FloatHash(8, 0, &f, 1, code), 0x3F800000u * M);
}

TEST(TypeHash, ExclusiveOrCancelsAndEmptyArraysHashZero) {
  int code = -1;
  const int32_t fives[2] = {5, 5};
  // 5 ^ 5 is 0, and 0 times the multiplier stays 0, the same as for no values at all.
  EXPECT_EQ(LongHash(8, 0, fives, 2, code), 0u);
  EXPECT_EQ(LongHash(8, 0, fives, 0, code), 0u);
  EXPECT_EQ(code, 0);
}

TEST(TypeHash, DataShorterThanCountGiveTheHashSoFarAnd2101) {
  int code = 0;
  const int32_t values[3] = {1, 2, 4};
  // Eight bytes hold two of the three longs, so the 4 never enters the key: 1 ^ 2 is 3.
  EXPECT_EQ(LongHash(8, 8, values, 3, code), (1u ^ 2u) * M);
  EXPECT_EQ(code, 2101);
  // Three bytes do not hold even one long; nothing is accumulated and the hash is 0.
  EXPECT_EQ(LongHash(8, 3, values, 1, code), 0u);
  EXPECT_EQ(code, 2101);
}

struct FormCase {
  const char* name;
  HashRoutine hash;
  ZrImageTransfer store;
  // Bytes per value; it must divide 16, because the test takes 16 / width values from one fixed
  // block.
  uint32_t width;
};

TEST(TypeHash, MemoryAndBothByteOrdersHashAlike) {
  // Several bytes have their top bit set, so that signed and unsigned keys differ, and no two are
  // equal, so that a wrong byte order cannot go unnoticed.
  const unsigned char memory[16] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x78,
                                    0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x01};
  const std::vector<FormCase> cases = {
      {"char", CharHash, CharStore, 1},    {"byte", ByteHash, CharStore, 1},
      {"short", ShortHash, ShortStore, 2}, {"word", WordHash, ShortStore, 2},
      {"int", IntHash, IntStore, 4},       {"unsigned", UnsignedHash, UnsignedStore, 4},
      {"long", LongHash, LongStore, 4},    {"dword", DwordHash, LongStore, 4},
      {"float", FloatHash, FloatStore, 4}, {"double", DoubleHash, DoubleStore, 8},
  };
  for (const FormCase& c : cases) {
    const uint32_t count = 16 / c.width;
    unsigned char one[16];
    unsigned char two[16];
    c.store(one, memory, 1, count);
    c.store(two, memory, 2, count);
    int code = -1;
    const uint32_t inMemory = c.hash(8, 0, memory, count, code);
    // Two zeros would compare equal without proving anything, so the reference hash must not be 0.
    EXPECT_NE(inMemory, 0u) << c.name;
    // The length 16 is exactly the size of the data; one byte less would end in code 2101.
    EXPECT_EQ(c.hash(1, 16, one, count, code), inMemory) << c.name;
    EXPECT_EQ(c.hash(2, 16, two, count, code), inMemory) << c.name;
    EXPECT_EQ(code, 0) << c.name;
  }
}

TEST(TypeHash, Int64AndBoolean) {
  int code = -1;
  const ZrInt64 value(0x12345678u, 0x0F0F0F0F);
  // The two 32-bit halves are folded into one key: 0x12345678 ^ 0x0F0F0F0F is 0x1D3B5977.
  EXPECT_EQ(Int64Hash(8, 0, &value, 1, code), (0x12345678u ^ 0x0F0F0F0Fu) * M);
  unsigned char image[8];
  Int64Store(image, &value, 2, 1);
  EXPECT_EQ(Int64Hash(2, 8, image, 1, code), (0x12345678u ^ 0x0F0F0F0Fu) * M);
  ZrBoolean null;
  null.SetNullValue();
  // A null has a key of its own, 0xFF, apart from the 1 of a true value.
  EXPECT_EQ(BooleanHash(8, 0, &null, 1, code), 0xFFu * M);
  const ZrBoolean yes(1L);
  EXPECT_EQ(BooleanHash(1, 1, &yes, 1, code), M);
}

// The 16-bit field reader of the string images reads as ShortStore does,
// in each format's byte order and at odd addresses.
TEST(ImageFields, ShortFieldsReadInTheFormatsByteOrder) {
  // The leading byte only shifts the fields to the offsets 1 and 3, both odd.
  const unsigned char image[5] = {0x00, 0x12, 0x34, 0x56, 0x78};
  struct Case {
    unsigned char format;
    uint16_t atOne;  // the field at image + 1
  };
  // The low four bits alone choose the order: 2 means most significant byte first, also in 0x12
  // and 0x82, while the key-form bits above them change nothing.
  const Case cases[] = {{0, 0x3412}, {1, 0x3412}, {8, 0x3412}, {0x81, 0x3412},
                        {2, 0x1234}, {0x12, 0x1234}, {0x82, 0x1234}};
  for (const Case& c : cases) {
    uint16_t stored = 0;
    ShortStore(&stored, image + 1, c.format, 1);
    EXPECT_EQ(ZrReadShort(image + 1, c.format), c.atOne) << int{c.format};
    EXPECT_EQ(ZrReadShort(image + 1, c.format), stored) << int{c.format};
    EXPECT_EQ(ZrReadShort(image + 3, c.format), (c.format & 0x0F) == 2 ? 0x5678 : 0x7856) << int{c.format};
  }
}

}  // namespace
