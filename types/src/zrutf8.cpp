// UTF-8 conversions by the encoding table of one to six bytes: each row a
// lead mask and value, the shift of the lead byte's bits, and the range of
// values that the row may carry (a smaller value is an overlong form).
#include "zrutf8.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "zrcodeset.h"
#include "zrstring.h"

namespace {

struct Row {
  unsigned char leadMask;
  unsigned char leadValue;
  int shift;
  uint32_t largest;
  uint32_t smallest;
};

const Row kRows[6] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
    {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
};

const int32_t kAttemptSize = 2048;
const int kPieceUnits = 256;
const int32_t kMaxDecodedBytes = 0x7FFF;
// The characters of a Unicode string of at most 0xFFFD bytes.
const int kMaxUnicodeChars = kZrStringMaxSize / 2 - 1;

// Code sets whose bytes below 0x80 are ASCII and are copied as they are.
bool AsciiCompatible(unsigned char codeSet) { return codeSet <= 5; }

bool HasHighByte(const ZrString& s) {
  const char* text = s.StrGet();
  for (unsigned short i = 0; i < s.Len(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

// The text of s in Unicode: s itself or a mapped copy in `copy`.
const ZrString& AsUnicode(const ZrString& s, ZrString& copy) {
  if (s.GetCodeSet() == ZrCODESET_UNICODE) return s;
  copy = s;
  copy.MapToCodeSet(ZrCODESET_UNICODE);
  return copy;
}

unsigned short UnitAt(const ZrString& s, unsigned short i) {
  unsigned short unit;
  std::memcpy(&unit, s.StrGet() + 2 * i, 2);
  return unit;
}

}  // namespace

int ZrMultiByte2WChar(unsigned short* out, const char* p, unsigned int n) {
  if (p == nullptr) return 0;
  if (n == 0) return -1;
  const unsigned char lead = static_cast<unsigned char>(p[0]);
  uint64_t value = lead;
  for (unsigned int row = 0; row < 6; ++row) {
    if ((lead & kRows[row].leadMask) == kRows[row].leadValue) {
      value &= kRows[row].largest;
      if (value < kRows[row].smallest) return -1;  // overlong
      if (out != nullptr) *out = static_cast<unsigned short>(value);
      return static_cast<int>(row + 1);
    }
    if (row + 1 >= n) return -1;
    const unsigned char next = static_cast<unsigned char>(p[row + 1]);
    if (next < 0x80 || next > 0xBF) return -1;
    value = (value << 6) | (next & 0x3F);
  }
  return -1;
}

int ZrMultiByteStr2WCharStr(unsigned short* out, int outCount, const char* p, int n) {
  if (n <= 0 || p == nullptr) return 0;
  int count = 0;
  for (int at = 0; at < n;) {
    unsigned short c = 0;
    const int length = ZrMultiByte2WChar(&c, p + at, static_cast<unsigned int>(n - at));
    if (length < 0) return length;
    if (out != nullptr && count < outCount) out[count] = c;
    ++count;
    at += length;
  }
  return count;
}

int ZrWChar2MultiByte(char* buf, unsigned short c) {
  if (buf == nullptr) return 0;
  int row = 0;
  while (kRows[row].largest < c) ++row;
  buf[0] = static_cast<char>((c >> kRows[row].shift) | kRows[row].leadValue);
  int length = 1;
  for (int k = kRows[row].shift - 6; k >= 0; k -= 6)
    buf[length++] = static_cast<char>(((c >> k) & 0x3F) | 0x80);
  return length;
}

int32_t ZrString2ZrMBS(const ZrString& s, char* dst, int32_t len) {
  // 1. ASCII bytes of the code sets that hold them are copied as they are.
  if (AsciiCompatible(s.GetCodeSet())) {
    const char* text = s.StrGet();
    for (int32_t i = 0;; ++i) {
      if (i >= len) return len;  // filled without terminator
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      if (byte == 0) {
        std::memset(dst + i, 0, static_cast<size_t>(len - i));
        return i;
      }
      if (byte >= 0x80) break;
      dst[i] = static_cast<char>(byte);
    }
  }
  // 2. Every other text goes through Unicode.
  ZrString copy;
  const ZrString& unicode = AsUnicode(s, copy);
  const unsigned short length = unicode.Len();
  int32_t written = 0;
  for (unsigned short i = 0; i < length; ++i) {
    const unsigned short unit = UnitAt(unicode, i);
    char encoded[4];
    int size = 1;
    if (unit <= 126)
      encoded[0] = static_cast<char>(unit);
    else
      size = ZrWChar2MultiByte(encoded, unit);
    if (written + size > len) return -written;
    std::memcpy(dst + written, encoded, static_cast<size_t>(size));
    written += size;
  }
  if (written < len) dst[written] = 0;
  return written;
}

int32_t ZrString2MultiByteString(const ZrString& s, char*& buf, int32_t& bufLen) {
  // 1. Without a buffer of the caller's, a local one serves for the attempt.
  char attempt[kAttemptSize];
  const bool own = bufLen <= 0 || buf == nullptr;
  if (own) {
    buf = nullptr;
    bufLen = 0;
  }
  // 2. The text fits at once. A buffer filled to its end, the caller's or the
  // local one, may hold only the start of a longer text and has no room for
  // the terminator: that goes the long way.
  const int32_t room = own ? kAttemptSize : bufLen;
  const int32_t result = ZrString2ZrMBS(s, own ? attempt : buf, room);
  if (result > 0 && result < room) {
    if (!own) return result;
    buf = new char[result + 1];
    std::memcpy(buf, attempt, static_cast<size_t>(result));
    buf[result] = 0;
    bufLen = result + 1;
    return result;
  }
  // 3. Encoded character by character, then copied when there is room.
  ZrString copy;
  const ZrString& unicode = AsUnicode(s, copy);
  std::string encoded;
  for (unsigned short i = 0; i < unicode.Len(); ++i) {
    char bytes[4];
    const int size = ZrWChar2MultiByte(bytes, UnitAt(unicode, i));
    if (size <= 0) return -1;
    encoded.append(bytes, static_cast<size_t>(size));
  }
  const int32_t length = static_cast<int32_t>(encoded.size());
  if (buf == nullptr) {
    buf = new char[length + 1];
    bufLen = length + 1;
  }
  if (length < bufLen) {
    std::memcpy(buf, encoded.data(), static_cast<size_t>(length));
    buf[length] = 0;
    return length;
  }
  bufLen = length + 1;  // what the text and its terminator need
  return -1;
}

int32_t ZrMBS2ZrString(const char* p, ZrString& out, int32_t n) {
  // A text inside out's own buffer is read from a copy, since out is
  // emptied first.
  std::string source;
  if (p != nullptr && out.GetSize() != 0 && p >= out.StrGet() && p < out.StrGet() + out.GetSize()) {
    source.assign(p, static_cast<size_t>(n > 0 ? n : 0));
    p = source.data();
  }
  out = ZrString(ZrCODESET_UNICODE, out.GetLanguage());
  if (n == 0) return 0;

  unsigned short piece[kPieceUnits];
  int units = 0;
  auto flush = [&]() {
    if (units == 0) return;
    out.Edit(ZrString::kOverwrite, reinterpret_cast<const char*>(piece), ZrCODESET_UNICODE,
             out.Len(), 0, static_cast<uint32_t>(units), 1, 1);
    units = 0;
  };
  int32_t consumed = 0;
  while (consumed < n) {
    unsigned short c = 0;
    const int length = ZrMultiByte2WChar(&c, p + consumed, static_cast<unsigned int>(n - consumed));
    if (length < 0) {
      flush();
      return -1;
    }
    if (length == 0 || c == 0) break;  // the end of the text
    // A text that a string cannot hold ends like one that is too long.
    if (out.Len() + units >= kMaxUnicodeChars) {
      flush();
      return -2;
    }
    consumed += length;
    piece[units++] = c;
    if (units == kPieceUnits) flush();
    if (consumed > kMaxDecodedBytes) {
      flush();
      return -2;
    }
  }
  flush();
  return consumed;
}

int32_t ZrMultiByteString2ZrString(const ZrString& utf8, ZrString& out) {
  if (&utf8 == &out) {
    const ZrString copy(utf8);
    return ZrMBS2ZrString(copy.StrGet(), out, copy.Len());
  }
  return ZrMBS2ZrString(utf8.StrGet(), out, utf8.Len());
}

int32_t ZrMultiByteString2ZrString(const char* p, ZrString& out, int32_t n) {
  return ZrMBS2ZrString(p, out, n);
}

int32_t ZrMBSLength(const ZrString& s, unsigned short count) {
  if (count == 0) return 0;
  if (AsciiCompatible(s.GetCodeSet()) && !HasHighByte(s)) return s.Len();
  ZrString copy;
  const ZrString& unicode = AsUnicode(s, copy);
  const unsigned short length = std::min(count, unicode.Len());
  int32_t total = 0;
  for (unsigned short i = 0; i < length; ++i) {
    char bytes[4];
    const int size = ZrWChar2MultiByte(bytes, UnitAt(unicode, i));
    if (size <= 0) return -1;
    total += size;
  }
  return total;
}
