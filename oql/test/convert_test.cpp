// Value conversion of condition constants: the target table's lengths and
// byte layouts, truncation of doubles, the low bytes of integers, the
// boolean target and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zroqlconv.h"

namespace {

// Feeds raw source bytes and numeric type codes to ConvertValue and compares the buffer it returns
// byte by byte. The helpers build source and expected bytes from ordinary values, in the byte
// order of the host. A converted value arrives in a new[] buffer that the caller must free, while
// a conversion to the same type succeeds without one. The return code alone therefore does not
// tell whether there is a buffer.
std::vector<unsigned char> Bytes(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + n);
}

template <typename T>
std::vector<unsigned char> Of(T v) {
  return Bytes(&v, sizeof v);
}

// The first vector is taken by value, so it can be extended without changing the caller's; the
// tables use it to put zero bytes behind a value.
std::vector<unsigned char> Cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  char from;
  std::vector<unsigned char> source;
  char to;
  std::vector<unsigned char> expected;
};

// Narrowing keeps the low bytes: 300 is 0x12C, so one byte holds 0x2C = 44, and 70000 - 65536
// leaves 4464 in a word. The boolean target sees a double after truncation, so 0.5 gives 0, unlike
// a C++ cast to bool.
TEST(ConvertValueTest, TargetTable) {
  const std::vector<unsigned char> z3(3, 0), z4(4, 0), z7(7, 0), z1(1, 0);
  const Case cases[] = {
      {"double 2.9 to long truncates", 3, Of(2.9), 2, Of<int32_t>(2)},
      {"double -2.9 to long truncates toward zero", 3, Of(-2.9), 2, Of<int32_t>(-2)},
      {"float 7.5 to short", 4, Of(7.5f), 1, Of<int16_t>(7)},
      {"300 to char is the low byte", 2, Of<int32_t>(300), 0, {44}},
      {"300 to byte", 2, Of<int32_t>(300), 10, {44}},
      {"70000 to word is the low half", 2, Of<int32_t>(70000), 5, Of<uint16_t>(4464)},
      {"char -1 to long sign-extends", 0, {0xFF}, 2, Of<int32_t>(-1)},
      {"byte 255 to long", 10, {0xFF}, 6, Of<int32_t>(255)},
      {"word 65535 to long", 5, Of<uint16_t>(65535), 2, Of<int32_t>(65535)},
      {"short -5 to double", 1, Of<int16_t>(-5), 3, Of(-5.0)},
      {"long 3 to float", 2, Of<int32_t>(3), 4, Of(3.0f)},
      {"long -3 to 64-bit", 2, Of<int32_t>(-3), 26, Of<int64_t>(-3)},
      {"64-bit 2^32+5 to long takes the low word", 26, Of<int64_t>((int64_t(1) << 32) + 5), 2, Of<int32_t>(5)},
      {"7 to boolean", 2, Of<int32_t>(7), 27, {1}},
      {"0 to boolean", 2, Of<int32_t>(0), 27, {0}},
      {"double 0.5 to boolean is 0", 3, Of(0.5), 27, {0}},
      {"5 to null char", 2, Of<int32_t>(5), 28, {5, 0}},
      {"5 to null uchar", 2, Of<int32_t>(5), 29, {5, 0}},
      {"5 to null short", 2, Of<int32_t>(5), 30, Cat(Of<int16_t>(5), {0, 0})},
      {"5 to null ushort", 2, Of<int32_t>(5), 31, Cat(Of<int16_t>(5), {0, 0})},
      {"5 to null int", 2, Of<int32_t>(5), 32, Cat(Of<int32_t>(5), z4)},
      {"5 to null ulong", 2, Of<int32_t>(5), 35, Cat(Of<int32_t>(5), z4)},
      {"5 to null float", 2, Of<int32_t>(5), 36, Cat(Of(5.0f), z4)},
      {"5 to null double", 2, Of<int32_t>(5), 37, Cat(Of(5.0), std::vector<unsigned char>(8, 0))},
      {"5 to null 64-bit", 2, Of<int32_t>(5), 38, Cat(Of<int64_t>(5), z4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* out = nullptr;
    // No row expects 99 bytes, so a length that ConvertValue leaves unset is noticed.
    uint32_t length = 99;
    ASSERT_EQ(ConvertValue(c.from, c.to, c.source.data(), out, length), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, c.expected.size());
    EXPECT_EQ(Bytes(out, length), c.expected);
    delete[] out;
  }
}

// The length covers the value and the bytes behind it: 1 + 1 for 28, 2 + 2 for 30, 4 + 4 for 32
// and 8 + 8 for 37. Type 38 is 8 + 4 = 12, without padding to 16.
TEST(ConvertValueTest, NullHolderLengthsAreTheStoredRecords) {
  // 28/29 2, 30/31 4, 32-35 8, 36 8, 37 16, 38 12.
  const std::pair<char, uint32_t> lengths[] = {{28, 2}, {29, 2}, {30, 4}, {31, 4}, {32, 8}, {33, 8},
                                               {34, 8}, {35, 8}, {36, 8}, {37, 16}, {38, 12}};
  int32_t v = 1;
  for (auto [type, expected] : lengths) {
    unsigned char* out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ConvertValue(2, type, &v, out, length), 0) << int(type);
    EXPECT_EQ(length, expected) << int(type);
    delete[] out;
  }
}

TEST(ConvertValueTest, SameTypeSucceedsWithoutBuffer) {
  int32_t v = 5;
  // Both outputs start with stale values to show that they are reset. The old pointer refers to a
  // local variable, so ConvertValue must overwrite it and never free it.
  unsigned char* out = reinterpret_cast<unsigned char*>(&v);
  uint32_t length = 7;
  EXPECT_EQ(ConvertValue(2, 2, &v, out, length), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(ConvertValueTest, Failures) {
  int32_t v = 5;
  unsigned char* out = nullptr;
  uint32_t length = 0;
  // A missing value.
  EXPECT_EQ(ConvertValue(2, 3, nullptr, out, length), -3034);
  EXPECT_EQ(out, nullptr);
  // Targets outside the table allocate nothing.
  for (char target : {char(39), char(9), char(11), char(25), char(100)}) {
    EXPECT_EQ(ConvertValue(2, target, &v, out, length), -3034) << int(target);
    EXPECT_EQ(out, nullptr);
  }
  // A source outside the table converts zero and answers -3034.
  char text[8] = "abc";
  // Unlike the failures above, this one does hand out a buffer, four zero bytes for target 2, so a
  // caller has to free it despite the error code.
  ASSERT_EQ(ConvertValue(11, 2, text, out, length), -3034);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out, length), Of<int32_t>(0));
  delete[] out;
}

}  // namespace
