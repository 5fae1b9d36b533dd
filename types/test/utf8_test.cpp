// UTF-8: the table-driven decoding with its overlong and continuation
// checks, encoding, and the conversions of whole strings in both directions
// with their buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrstring.h"
#include "zrutf8.h"

namespace {

// Checks UTF-8 decoding and encoding, first for single characters, then for arrays and whole
// ZrString values. Results are byte counts when a call succeeds and negative on most failures, so
// the tests compare both the count and what was written. The cases concentrate on the edges:
// sequences cut short, buffers with no room for the closing zero, and texts longer than a string
// can hold. Where a conversion allocates its buffer, the test frees it with delete[].
struct Decoding {
  std::string bytes;
  int result;
  unsigned short value;
};

TEST(Utf8, DecodeOneCharacter) {
  // The two bytes C3 A9 give 3 * 64 + 0x29 = 0xE9. In C3 29 the second byte lacks the continuation
  // bits, and 80 alone is a continuation without a start.
  const std::vector<Decoding> cases = {
      {"a", 1, 'a'},
      {"\xC3\xA9", 2, 0x00E9},
      {"\xC0\x80", -1, 0},  // overlong
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0xF600},  // cut to 16 bits
      {"\xC3", -1, 0},
      {"\xC3\x29", -1, 0},
      {"\x80", -1, 0},
      {"\xFE\x80\x80\x80\x80\x80\x80", -1, 0},
  };
  for (const Decoding& d : cases) {
    unsigned short out = 0;
    EXPECT_EQ(ZrMultiByte2WChar(&out, d.bytes.data(), static_cast<unsigned>(d.bytes.size())),
              d.result)
        << d.bytes;
    if (d.result > 0) {
      EXPECT_EQ(out, d.value) << d.bytes;
    }
  }
  unsigned short out = 0;
  EXPECT_EQ(ZrMultiByte2WChar(&out, nullptr, 4), 0);
  EXPECT_EQ(ZrMultiByte2WChar(&out, "a", 0), -1);
  EXPECT_EQ(ZrMultiByte2WChar(&out, "\xC3\xA9", 1), -1);
}

TEST(Utf8, DecodeArraysAndEncode) {
  unsigned short out[2] = {};
  // The result counts the bytes read, not the characters: a takes one and é two. The z finds no
  // free slot in the array and is not counted.
  EXPECT_EQ(ZrMultiByteStr2WCharStr(out, 2, "a\xC3\xA9z", 4), 3);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 0x00E9);
  EXPECT_EQ(ZrMultiByteStr2WCharStr(out, 2, "a\xC0\x80", 3), -1);
  EXPECT_EQ(ZrMultiByteStr2WCharStr(out, 2, "a", 0), 0);

  char buf[4] = {};
  EXPECT_EQ(ZrWChar2MultiByte(buf, 0x20AC), 3);
  EXPECT_EQ(std::string(buf, 3), "\xE2\x82\xAC");
  EXPECT_EQ(ZrWChar2MultiByte(buf, 0x7F), 1);
  // 0x80 is the first value that needs two bytes; 0x7F is the last that fits in one.
  EXPECT_EQ(ZrWChar2MultiByte(buf, 0x80), 2);
  EXPECT_EQ(std::string(buf, 2), "\xC2\x80");
  EXPECT_EQ(ZrWChar2MultiByte(nullptr, 'a'), 0);
}

TEST(Utf8, StringIntoABuffer) {
  ZrString latin("\xE9");
  latin.SetCodeSetCode(1);
  char dst[10];
  // The fill makes it visible that the conversion itself writes the closing zero and the zeros
  // after it.
  std::fill(dst, dst + 10, 'x');
  EXPECT_EQ(ZrString2ZrMBS(latin, dst, 10), 2);
  EXPECT_EQ(std::string(dst, 3), std::string("\xC3\xA9\0", 3));
  // The two bytes of é do not fit into one, so nothing is written and the result is 0.
  EXPECT_EQ(ZrString2ZrMBS(latin, dst, 1), 0);

  std::fill(dst, dst + 10, 'x');
  EXPECT_EQ(ZrString2ZrMBS(ZrString("abc"), dst, 6), 3);
  EXPECT_EQ(std::string(dst, 6), std::string("abc\0\0\0", 6));
  EXPECT_EQ(ZrString2ZrMBS(ZrString("abc"), dst, 2), 2);  // filled, not terminated
  ZrString mixed("a\xE9z");
  EXPECT_EQ(ZrString2ZrMBS(mixed, dst, 2), -1);  // é does not fit behind a
  // When the text does not fit, the result is minus the bytes written: 1 for the a and 2 for é,
  // with the z left out. Pure ASCII, as above, reports a positive count even when cut.
  EXPECT_EQ(ZrString2ZrMBS(mixed, dst, 3), -3);
  const unsigned short wide[] = {0x20AC, 0};
  EXPECT_EQ(ZrString2ZrMBS(ZrString(wide), dst, 3), 3);
}

TEST(Utf8, StringIntoANewBuffer) {
  ZrString text("a\xE9");
  text.SetCodeSetCode(1);
  char* buf = nullptr;
  int32_t bufLen = 0;
  EXPECT_EQ(ZrString2MultiByteString(text, buf, bufLen), 3);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(bufLen, 4);
  EXPECT_STREQ(buf, "a\xC3\xA9");
  delete[] buf;

  char small[2];
  buf = small;
  bufLen = 2;
  EXPECT_EQ(ZrString2MultiByteString(text, buf, bufLen), -1);
  EXPECT_EQ(bufLen, 4);

  // Plain ASCII text into a caller's buffer: what does not fit with its
  // terminator is too small as well, never cut without a word.
  struct Given {
    const char* text;
    int32_t bufLen;
    int32_t result;
    int32_t bufLenAfter;
    const char* written;
  };
  const Given given[] = {
      {"abc", 2, -1, 4, nullptr},
      {"abc", 3, -1, 4, nullptr},
      {"abc", 4, 3, 4, "abc"},
      {"abc", 10, 3, 10, "abc"},
  };
  for (const Given& g : given) {
    char caller[16];
    std::memset(caller, 'x', sizeof caller);
    buf = caller;
    bufLen = g.bufLen;
    EXPECT_EQ(ZrString2MultiByteString(ZrString(g.text), buf, bufLen), g.result)
        << g.text << " into " << g.bufLen;
    EXPECT_EQ(bufLen, g.bufLenAfter) << g.text << " into " << g.bufLen;
    EXPECT_EQ(buf, caller);
    if (g.written != nullptr) {
      EXPECT_STREQ(caller, g.written);
    }
  }

  // A text longer than the attempt is not cut.
  ZrString ascii("");
  ascii.Fill(3000, 'q');
  buf = nullptr;
  bufLen = 0;
  EXPECT_EQ(ZrString2MultiByteString(ascii, buf, bufLen), 3000);
  EXPECT_EQ(bufLen, 3001);
  EXPECT_EQ(std::string(buf), std::string(3000, 'q'));
  delete[] buf;

  buf = nullptr;
  bufLen = 0;
  EXPECT_EQ(ZrString2MultiByteString(ZrString(), buf, bufLen), 0);
  EXPECT_EQ(bufLen, 1);
  delete[] buf;
}

TEST(Utf8, IntoAUnicodeString) {
  const std::string ascii(600, 'k');
  ZrString out("old");
  // The conversion replaces the text and the code set of the target but keeps its language.
  out.SetLanguage(7);
  EXPECT_EQ(ZrMBS2ZrString(ascii.data(), out, 600), 600);
  EXPECT_EQ(out.GetCodeSet(), 253);
  EXPECT_EQ(out.GetLanguage(), 7);
  EXPECT_EQ(out.Len(), 600);

  EXPECT_EQ(ZrMBS2ZrString("a\xC3\xA9\0zz", out, 6), 3);  // a zero ends the text
  EXPECT_EQ(out.Len(), 2);
  EXPECT_EQ(ZrMBS2ZrString("ab\xC0\x80", out, 4), -1);
  EXPECT_EQ(out.Len(), 2);  // what came before the failure is kept
  EXPECT_EQ(ZrMBS2ZrString("ab", out, 0), 0);
  EXPECT_EQ(out.GetSize(), 0);

  // Beyond 0x7FFF bytes, or beyond what a string holds: -2, and what fits.
  std::string euros;
  // 0x2AAB characters of three bytes make 0x8001 bytes, just over the byte limit. All of them
  // still fit the string, so -2 does not by itself mean that text was lost.
  for (int i = 0; i < 0x2AAB; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(ZrMBS2ZrString(euros.data(), out, static_cast<int32_t>(euros.size())), -2);
  EXPECT_EQ(out.Len(), 0x2AAB);
  const std::string big(0x8001, 'b');
  EXPECT_EQ(ZrMBS2ZrString(big.data(), out, 0x8001), -2);
  EXPECT_EQ(out.Len(), 0x7FFD);
  // 0x7FFD characters and the closing zero, at two bytes each, make 0xFFFC bytes.
  EXPECT_EQ(out.GetSize(), 0xFFFC);

  ZrString utf8("\xE2\x82\xAC!");
  EXPECT_EQ(ZrMultiByteString2ZrString(utf8, out), 4);
  EXPECT_EQ(out.Len(), 2);
  // Source and target are the same object, so the old bytes must not be lost before they are
  // decoded.
  EXPECT_EQ(ZrMultiByteString2ZrString(utf8, utf8), 4);  // into itself
  EXPECT_EQ(utf8.GetCodeSet(), 253);
  EXPECT_EQ(utf8.Len(), 2);
  EXPECT_EQ(ZrMultiByteString2ZrString("x", out, 1), 1);
}

TEST(Utf8, Lengths) {
  EXPECT_EQ(ZrMBSLength(ZrString("abc"), 0), 0);
  EXPECT_EQ(ZrMBSLength(ZrString("abc"), 1), 3);  // ASCII: the whole length
  ZrString latin("a\xE9\xE9");
  latin.SetCodeSetCode(1);
  // The second argument counts characters and the result bytes: a and one é take 1 + 2. A count
  // beyond the end stops at the end of the text.
  EXPECT_EQ(ZrMBSLength(latin, 2), 3);
  EXPECT_EQ(ZrMBSLength(latin, 100), 5);
  const unsigned short wide[] = {0x20AC, 'a', 0};
  EXPECT_EQ(ZrMBSLength(ZrString(wide), 2), 4);
}

}  // namespace
