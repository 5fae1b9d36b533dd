// Text forms of winhost: Java's modified UTF-8 narrowed to 8-bit text and
// back, UTF-8 to UTF-16, and the two text transforms getDL and getSecureVal.
#ifndef WINHOST_WINTEXT_H
#define WINHOST_WINTEXT_H

#include <cstdint>
#include <string>

namespace winhost {

// One-byte sequences give their byte, two-byte ones the low 8 bits of their
// code point; a lead byte of 0xE0 or more (a character above U+07FF) or a
// bad continuation empties the text and answers false. When cut is given it
// tells whether a character above U+00FF lost its high bits.
bool NarrowModifiedUtf8(const std::string& in, std::string& out, bool* cut = nullptr);
std::string Latin1ToModifiedUtf8(const std::string& text);
std::string Utf8ToModifiedUtf8(const std::string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// The first character of a UTF-8 text as a Java char (0 for an empty text).
uint16_t FirstCodePoint(const std::string& utf8);

// "ab123" gives "OaRbV123".
std::string DecoratedLicence(const std::string& text);
// Drops the first 2 and the last character, cuts at 30, and unscrambles each
// character i as ((key[i] XOR c[i]) + i) mod 256; a 0 ends the result.
std::string Unscrambled(const std::string& text, const std::string& key);
// The value "secureValKey" of HKEY_LOCAL_MACHINE\Software\orvn\winhost when
// it holds 30 printable characters, else the built-in key of that form.
std::string SecureValueKey();
extern const char kSecureKeyPath[];
extern const char kSecureKeyValue[];
extern const char kDefaultSecureKey[];

}  // namespace winhost

#endif
