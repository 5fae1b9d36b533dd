// Run-length compression: the item layout of compressed streams, the
// capacity rules of both directions and the expanded length.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "zrcompress.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Compresses with the given capacity; the result code goes to *result.
Bytes Compress(Bytes source, int capacity, int* result) {
  // The 16 bytes past the capacity hold 0xEE as guards, so a write beyond the limit shows up in
  // the loop below. They also keep the buffer non-empty when the capacity is 0.
  Bytes out(static_cast<size_t>(capacity) + 16, 0xEE);
  // The length goes in as the room available and comes back as the size of the stream.
  int length = capacity;
  *result = DScomp(source.data(), static_cast<int>(source.size()), out.data(), &length);
  for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xEE) << "written beyond the capacity at " << i;
  }
  // A failed compression has to leave the length at the capacity it was given; the partial output
  // is dropped.
  if (*result != 0) {
    EXPECT_EQ(length, capacity);
    return Bytes();
  }
  out.resize(static_cast<size_t>(length));
  return out;
}

// A run is a count from 1 to 255 and its byte; a literal is 0x00, a count and that many bytes. In
// the first case 05 41 is five A, 00 03 42 43 44 is BCD and 03 45 is three E. Two equal bytes stay
// inside a literal, as in AAB, while a lone leftover byte becomes a run of one, which takes two
// bytes instead of three. Long runs are split at 255: 600 is 255 + 255 + 90 (0x5A).
TEST(RunLength, CompressesToTheItemsOfTheFormat) {
  Bytes literal256;
  for (int i = 0; i < 256; ++i) literal256.push_back(static_cast<unsigned char>(i));
  Bytes expected256(259);
  expected256[0] = 0x00;
  expected256[1] = 0xFF;
  // The literal takes the values 0 to 254 at indexes 2 to 256. The 256th byte, 0xFF, no longer
  // fits its count and follows as a run of one.
  for (int i = 0; i < 255; ++i) expected256[2 + i] = static_cast<unsigned char>(i);
  expected256[257] = 0x01;
  expected256[258] = 0xFF;

  struct Case {
    Bytes source;
    Bytes expected;
  } cases[] = {
      {Of("AAAAABCDEEE"), {0x05, 0x41, 0x00, 0x03, 0x42, 0x43, 0x44, 0x03, 0x45}},
      {Of("AAB"), {0x00, 0x03, 0x41, 0x41, 0x42}},
      {Of("ABB"), {0x00, 0x03, 0x41, 0x42, 0x42}},
      {Of("ABCCCD"), {0x00, 0x02, 0x41, 0x42, 0x03, 0x43, 0x01, 0x44}},
      {Of("A"), {0x01, 0x41}},
      {Of("AB"), {0x00, 0x02, 0x41, 0x42}},
      {Bytes(255, 'A'), {0xFF, 0x41}},
      {Bytes(256, 'A'), {0xFF, 0x41, 0x01, 0x41}},
      {Bytes(600, 'A'), {0xFF, 0x41, 0xFF, 0x41, 0x5A, 0x41}},
      {Bytes(1000, 'A'), {0xFF, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0xEB, 0x41}},
      {literal256, expected256},
  };
  for (const Case& c : cases) {
    int result = 1;
    Bytes stream = Compress(c.source, 1000, &result);
    EXPECT_EQ(result, 0) << c.source.size();
    EXPECT_EQ(stream, c.expected) << c.source.size();
  }
}

TEST(RunLength, LongLiteralsAreCutAt255Bytes) {
  // 300 bytes without three equal in a row: a literal of 255, then one of
  // the remaining 45.
  Bytes source;
  // Neighbours differ in this pattern, so no run can interrupt the literals.
  for (int i = 0; i < 300; ++i) source.push_back(static_cast<unsigned char>(i % 7));
  int result = 1;
  Bytes stream = Compress(source, 400, &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(stream.size(), 2u + 255u + 2u + 45u);
  EXPECT_EQ(stream[0], 0x00);
  EXPECT_EQ(stream[1], 0xFF);
  // The second literal's header starts at 257, after 2 header bytes and 255 data bytes.
  EXPECT_EQ(stream[257], 0x00);
  EXPECT_EQ(stream[258], 45);
  EXPECT_EQ(DSlen(stream.data(), static_cast<int>(stream.size())), 300);
}

// A stream that would just fill the room is refused: A compresses to 2 bytes and so needs a
// capacity of 3, and 1000 equal bytes give 8, which fit in 10 but not in 8. With the source size
// as capacity, success therefore means that at least one byte was saved.
TEST(RunLength, StreamMustStayStrictlyBelowTheCapacity) {
  struct Case {
    Bytes source;
    int capacity;
    int result;
  } cases[] = {
      {Of("A"), 2, -1},
      {Of("A"), 3, 0},
      {Bytes(1000, 'A'), 10, 0},
      {Bytes(1000, 'A'), 8, -1},
      {Bytes(1000, 'A'), 4, -1},
      {Of("AAAAABCDEEE"), 11, 0},
      {Of("AAAAABCDEEE"), 9, -1},
      {Of("ABCDEFG"), 7, -1},  // compression saves nothing
      {Of("AAAAABCDEEE"), 0, -1},
  };
  for (const Case& c : cases) {
    int result = 1;
    Compress(c.source, c.capacity, &result);
    EXPECT_EQ(result, c.result) << c.source.size() << " in " << c.capacity;
  }
  Bytes distinct;
  for (int i = 0; i < 256; ++i) distinct.push_back(static_cast<unsigned char>(i));
  int result = 1;
  // 256 distinct bytes would need 259, as in the format test.
  Compress(distinct, 256, &result);
  EXPECT_EQ(result, -1);
}

// Items are expanded whole or not at all. With room for 6, the run of five fits but the literal of
// three does not, so the result is 302 and the length 5. Room that is used up exactly gives 0 even
// though items remain, so 0 alone does not prove that everything was expanded; DSlen tells the
// full size.
TEST(RunLength, ExpandsWithinTheCapacity) {
  Bytes stream = {0x05, 0x41, 0x00, 0x03, 0x42, 0x43, 0x44, 0x03, 0x45};
  int streamLength = static_cast<int>(stream.size());
  EXPECT_EQ(DSlen(stream.data(), streamLength), 11);

  struct Case {
    int capacity;
    int result;
    std::string produced;
  } cases[] = {
      {11, 0, "AAAAABCDEEE"},
      {20, 0, "AAAAABCDEEE"},
      {6, 302, "AAAAA"},
      {5, 0, "AAAAA"},  // filled up exactly before the stream's end
      {8, 0, "AAAAABCD"},
      {10, 302, "AAAAABCD"},
      {4, 302, ""},
      {0, 302, ""},
  };
  for (const Case& c : cases) {
    Bytes out(static_cast<size_t>(c.capacity) + 8, 0xEE);
    int length = c.capacity;
    EXPECT_EQ(DSdecomp(stream.data(), streamLength, out.data(), &length), c.result) << c.capacity;
    ASSERT_EQ(length, static_cast<int>(c.produced.size())) << c.capacity;
    EXPECT_EQ(std::string(out.begin(), out.begin() + length), c.produced);
    for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  }
}

TEST(RunLength, EmptyStreamsAndEmptyLiterals) {
  unsigned char out[8];
  int length = 8;
  EXPECT_EQ(DSdecomp(out, 0, out, &length), 0);
  EXPECT_EQ(length, 0);

  unsigned char nothing[] = {0x00, 0x00};
  length = 8;
  // An empty literal is answered with 302 although there is room, whereas DSlen counts it as 0
  // bytes.
  EXPECT_EQ(DSdecomp(nothing, 2, out, &length), 302);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(DSlen(nothing, 2), 0);
}

TEST(RunLength, ItemsCutByTheStreamEndAreNotRead) {
  // A literal announcing 5 bytes with only 2 present, and a run without its
  // byte: expansion and length stop before them.
  unsigned char cutLiteral[] = {0x02, 0x41, 0x00, 0x05, 0x42, 0x43};
  unsigned char out[16];
  int length = 16;
  // A cut stream still gives 0; just the shorter length shows that something is missing.
  EXPECT_EQ(DSdecomp(cutLiteral, 6, out, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(DSlen(cutLiteral, 6), 2);

  unsigned char cutRun[] = {0x02, 0x41, 0x07};
  length = 16;
  EXPECT_EQ(DSdecomp(cutRun, 3, out, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(DSlen(cutRun, 3), 2);
}

// A stream of more long runs than an int counts (8,421,505 runs of 255):
// the length saturates at INT_MAX instead of wrapping, and the expansion
// stays within the room it is given.
TEST(RunLength, TheLengthOfAHugeStreamSaturates) {
  // 8,421,505 * 255 is 2,147,483,775, which is 128 above INT_MAX. One run fewer gives
  // 2,147,483,520, which still fits and must be exact.
  const size_t runs = 8421505;
  Bytes stream;
  stream.reserve(runs * 2);
  for (size_t i = 0; i < runs; ++i) {
    stream.push_back(0xFF);
    stream.push_back(0x41);
  }
  EXPECT_EQ(DSlen(stream.data(), static_cast<int>(stream.size())), INT_MAX);
  EXPECT_EQ(DSlen(stream.data(), 2 * 8421504), 8421504 * 255);
  unsigned char out[1000];
  int length = sizeof out;
  EXPECT_EQ(DSdecomp(stream.data(), static_cast<int>(stream.size()), out, &length), 302);
  // Three runs make 765 bytes; a fourth would need 1020 and is left out whole.
  EXPECT_EQ(length, 765);
}

TEST(RunLength, RoundTripsMixedData) {
  Bytes source;
  for (int i = 0; i < 5000; ++i) {
    // Every fifth block of 37 bytes is a run of x. In the others neighbours differ by 31 modulo
    // 256, so runs and literals alternate.
    int block = (i / 37) % 5;
    source.push_back(static_cast<unsigned char>(block == 0 ? 'x' : (i * 31 + block) % 256));
  }
  Bytes stream(6000);
  int length = static_cast<int>(stream.size());
  ASSERT_EQ(DScomp(source.data(), static_cast<int>(source.size()), stream.data(), &length), 0);
  EXPECT_EQ(DSlen(stream.data(), length), 5000);
  // The room equals the expanded size, so this also covers an exact fill at the stream's end.
  Bytes back(5000);
  int backLength = 5000;
  EXPECT_EQ(DSdecomp(stream.data(), length, back.data(), &backLength), 0);
  EXPECT_EQ(backLength, 5000);
  EXPECT_EQ(back, source);
}

}  // namespace
