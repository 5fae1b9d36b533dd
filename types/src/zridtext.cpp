// Print and scan of the identity values' format language (zridtext.h).
// Numbers are printed widened ("%lu" of an unsigned long, "%hu" of an
// unsigned) and read through an unsigned long that is range-checked into
// its part, so a 32-bit part never receives a native long.
#include "zridtext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zrscantext.h"
#include "zrstring.h"

namespace {

// The printed text is at most this many characters; the rest is cut.
constexpr size_t kPrintLimit = 511;

// A 16-bit ("h") or 32-bit ("l") part.
char WidthOf(ZrIdPart part) { return part == kZrIdBase || part == kZrIdLow ? 'l' : 'h'; }

uint32_t MaximumOf(char width) { return width == 'l' ? 0xffffffffu : 0xffffu; }

bool PartOfLetter(const ZrIdLanguage& language, char letter, ZrIdPart& part) {
  if (letter == 0 || std::strchr(language.letters, letter) == nullptr) return false;
  switch (letter) {
    case 'B': part = kZrIdBase; return true;
    case 'L': part = kZrIdLow; return true;
    case 'H': part = kZrIdHigh; return true;
    case 'D': part = kZrIdDatabase; return true;
    case 'C': part = kZrIdNumber; return true;
    case 'V': part = kZrIdVersion; return true;
    default: return false;
  }
}

bool IsPositional(const ZrIdLanguage& language, char letter) {
  return letter == 'h' || (letter == 'l' && language.hasLongForm);
}

// The next positional part when its width is the conversion's; false for a
// position that does not fit (or does not exist). The position moves on.
bool NextPosition(const ZrIdLanguage& language, int& position, char width, ZrIdPart& part) {
  const int at = position++;
  if (at >= language.orderLength || WidthOf(language.order[at]) != width) return false;
  part = language.order[at];
  return true;
}

class PrintBuffer {
 public:
  void Put(char c) {
    if (used_ < kPrintLimit) text_[used_++] = c;
  }
  void PutNumber(char width, uint32_t value) {
    char number[16];
    if (width == 'l') {
      std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(value));
    } else {
      std::snprintf(number, sizeof number, "%hu", static_cast<unsigned short>(value));
    }
    for (const char* c = number; *c != 0; ++c) Put(*c);
  }
  const char* Text() {
    text_[used_] = 0;
    return text_;
  }

 private:
  char text_[kPrintLimit + 1];
  size_t used_ = 0;
};

// A decimal number at `at` (with the run-time library's leading white space
// and sign), when there is one and it fits the width.
bool ReadNumber(const char* at, char width, uint32_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(at, &end, 10);
  if (end == at || errno == ERANGE || number > MaximumOf(width)) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

ZrString& ZrIdPrint(ZrString& out, const ZrIdLanguage& language, const ZrIdParts& parts,
                    const char* format) {
  PrintBuffer buffer;
  int position = 0;
  for (const char* f = format; *f != 0;) {
    if (*f != '%') {
      buffer.Put(*f++);
      continue;
    }
    const char letter = f[1];
    if (letter == 0) break;  // a closing "%" ends the text
    ZrIdPart part;
    if (PartOfLetter(language, letter, part)) {
      buffer.PutNumber(WidthOf(part), parts.value[part]);
      f += 2;
    } else if (IsPositional(language, letter)) {
      const bool fits = NextPosition(language, position, letter, part);
      buffer.PutNumber(letter, fits ? parts.value[part] : 0);
      f += f[2] != 0 ? 3 : 2;
    } else {
      buffer.Put(letter);
      f += 2;
    }
  }
  out = buffer.Text();
  return out;
}

bool ZrIdScan(const ZrString& text, const ZrIdLanguage& language, const char* format,
              ZrIdParts& parts) {
  ZrString scratch;
  const ZrString& source = ZrEightBitText(text, scratch);
  const char* chars = source.StrGet();
  const size_t length = source.Len();
  if (ZrBeginsWithNullText(chars, length)) return false;

  parts = ZrIdParts();
  size_t at = 0;
  int position = 0;
  // The number read does not move the text; the digits after it are
  // skipped, so white space or a sign in front of a number stays unread.
  auto skipDigits = [&] {
    while (at < length && chars[at] >= '0' && chars[at] <= '9') ++at;
  };
  for (const char* f = format; *f != 0 && at < length;) {
    if (*f != '%') {  // a literal takes one character, unexamined
      ++at;
      ++f;
      continue;
    }
    const char letter = f[1];
    if (letter == 0) break;
    ZrIdPart part;
    uint32_t value = 0;
    if (PartOfLetter(language, letter, part)) {
      if (ReadNumber(chars + at, WidthOf(part), value)) parts.value[part] = value;
      if (part == kZrIdVersion) parts.versionRead = true;
      skipDigits();
      f += 2;
    } else if (IsPositional(language, letter)) {
      const bool read = ReadNumber(chars + at, letter, value);
      if (NextPosition(language, position, letter, part) && read) parts.value[part] = value;
      skipDigits();
      f += f[2] != 0 ? 3 : 2;
    } else {
      ++at;
      f += 2;
    }
  }
  return true;
}
