// The hex dump of records in the maintenance logs, one line of 16 bytes at
// a time.
#include "zrhexdump.h"

namespace {

const unsigned kBytesPerLine = 16;

void DumpLine(FILE* file, const unsigned char* bytes, unsigned count) {
  // A full line takes 16 * 3 + 2 + 16 + 2 = 68 bytes. The terminator each snprintf leaves is
  // overwritten by what follows, and fwrite gets the length, so the line needs none.
  char line[kBytesPerLine * 3 + 2 + kBytesPerLine + 3];
  unsigned at = 0;
  for (unsigned i = 0; i < kBytesPerLine; ++i) {
    if (i < count) {
      std::snprintf(line + at, sizeof line - at, "%02x ", bytes[i]);
    } else {
      // Keeps the text column aligned on a short last line: 5 bytes are followed by 11 blank
      // triples.
      std::snprintf(line + at, sizeof line - at, "   ");
    }
    at += 3;
  }
  line[at++] = ' ';
  line[at++] = ' ';
  for (unsigned i = 0; i < kBytesPerLine; ++i) {
    const unsigned char c = i < count ? bytes[i] : 0;
    line[at++] = c >= 0x20 && c <= 0x7F ? static_cast<char>(c) : '.';
  }
  line[at++] = ' ';
  line[at++] = '\n';
  std::fwrite(line, 1, at, file);
}

}  // namespace

extern "C" int _ZrFHexDump(FILE* file, char* data, unsigned length) {
  if (file == nullptr || data == nullptr) return 1;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  for (unsigned at = 0; at < length; at += kBytesPerLine) {
    // With a length of 20 the second line starts at 16 and has 4 bytes left.
    const unsigned left = length - at;
    DumpLine(file, bytes + at, left < kBytesPerLine ? left : kBytesPerLine);
  }
  return 1;
}
