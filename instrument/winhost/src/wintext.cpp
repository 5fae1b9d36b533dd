// Text conversions and transforms of winhost.
#include "wintext.h"

#include "port/hostport.h"

namespace winhost {

// Converts text between Latin-1, UTF-8, modified UTF-8 and UTF-16, and holds two small transforms
// for licence text and scrambled values. The UTF-8 conversions share EachCodePoint for decoding,
// and PutModified writes the modified form. SecureValueKey supplies a key of the length
// Unscrambled relies on, from the registry or else from the built-in default.
const char kSecureKeyPath[] = "Software\\orvn\\winhost";
const char kSecureKeyValue[] = "secureValKey";
const char kDefaultSecureKey[] = "q7Lx2Rp9Vz4Mk8Tq7Lx2Rp9Vz4Mk8T";  // a 15-character pattern twice

namespace {
const size_t kSecureKeyLength = 30;

// Code points of a UTF-8 text (a bad sequence gives U+FFFD).
template <typename Visit>
void EachCodePoint(const std::string& text, Visit visit) {
  for (size_t k = 0; k < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[k]);
    // The number of continuation bytes the lead byte announces, or -1 when it cannot start a
    // sequence.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t code = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    bool good = extra >= 0 && k + static_cast<size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
    for (int e = 1; good && e <= extra; ++e) {
      unsigned char c = static_cast<unsigned char>(text[k + static_cast<size_t>(e)]);
      good = (c & 0xC0) == 0x80;
      code = code << 6 | (c & 0x3F);
    }
    if (!good) {
      visit(0xFFFDu);
      // Only one byte is skipped, so decoding resumes at the next one: E2 82 at the end of a text
      // gives two U+FFFD.
      ++k;
      continue;
    }
    visit(code);
    k += static_cast<size_t>(extra) + 1;
  }
}

void PutModified(std::string& out, uint32_t code) {
  // Zero takes the two-byte form C0 80, so the output never contains a zero byte. Codes above
  // 0xFFFF must be split by the caller, as three bytes cannot hold them.
  if (code != 0 && code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}
}  // namespace

bool NarrowModifiedUtf8(const std::string& in, std::string& out, bool* cut) {
  out.clear();
  if (cut != nullptr) *cut = false;
  for (size_t k = 0; k < in.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(in[k]);
    if (b >= 0xE0) {
      out.clear();
      return false;
    }
    if (b >= 0xC0) {
      if (k + 1 >= in.size() || static_cast<unsigned char>(in[k + 1]) >= 0xC0) {
        out.clear();
        return false;
      }
      uint32_t code = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(in[++k]) & 0x3Fu);
      if (code > 0xFF && cut != nullptr) *cut = true;
      out += static_cast<char>(code & 0xFF);
    } else {
      out += static_cast<char>(b);
    }
  }
  return true;
}

std::string Latin1ToModifiedUtf8(const std::string& text) {
  std::string out;
  for (char c : text) PutModified(out, static_cast<unsigned char>(c));
  return out;
}

std::string Utf8ToModifiedUtf8(const std::string& text) {
  std::string out;
  EachCodePoint(text, [&](uint32_t code) {
    if (code > 0xFFFF) {  // a surrogate pair, each half in three bytes
      // U+1F600 leaves 0xF600, which splits into D83D and DE00, six bytes in all.
      code -= 0x10000;
      PutModified(out, 0xD800 + (code >> 10));
      PutModified(out, 0xDC00 + (code & 0x3FF));
    } else {
      PutModified(out, code);
    }
  });
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  EachCodePoint(text, [&](uint32_t code) {
    if (code > 0xFFFF) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  });
  return out;
}

uint16_t FirstCodePoint(const std::string& utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  // For a character above U+FFFF this is the high surrogate, not the code point.
  return wide.empty() ? 0 : static_cast<uint16_t>(wide[0]);
}

// "ABCD" becomes "OARBVCD", and an empty text "ORV".
std::string DecoratedLicence(const std::string& text) {
  std::string out = "O";
  if (!text.empty()) out += text[0];
  out += "R";
  if (text.size() > 1) out += text[1];
  out += "V";
  if (text.size() > 2) out += text.substr(2);
  return out;
}

std::string Unscrambled(const std::string& text, const std::string& key) {
  if (text.size() < 3) return "";
  // Drops the first two characters and the last one; the key must be at least as long as what
  // remains, up to 30.
  std::string body = text.substr(2, text.size() - 3);
  if (body.size() > kSecureKeyLength) body.resize(kSecureKeyLength);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    // At i = 2, key byte 0x41 and body byte 0x23 give 0x62, plus 2 is 0x64, "d". A zero result
    // ends the text early.
    char c = static_cast<char>(((static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(body[i])) + i) & 0xFF);
    if (c == 0) break;
    out += c;
  }
  return out;
}

std::string SecureValueKey() {
  std::string directory, data;
  uint32_t type = 0;
  if (RegistryKey(0, kSecureKeyPath, false, directory) && RegistryQuery(directory, kSecureKeyValue, type, data) &&
      type == kRegSz) {
    size_t end = data.find('\0');
    if (end != std::string::npos) data.resize(end);
    // Anything but exactly 30 printable ASCII characters is passed over, which keeps Unscrambled's
    // index within the key.
    bool printable = data.size() == kSecureKeyLength;
    for (char c : data) printable = printable && c >= 0x20 && c < 0x7F;
    if (printable) return data;
  }
  return kDefaultSecureKey;
}

}  // namespace winhost
