// ZrChar: one character with its code set and language, either held by the
// object itself (detached) or referring to a character inside a string's
// buffer, so that assigning to it writes into the string. Characters are
// mapped between code sets, classified and case-converted here, and compared
// through ZrStrCmp.
#ifndef ZRCHAR_H
#define ZRCHAR_H

#include <cstdint>

class ZrString;
class ZrStringIterator;

class ZrChar {
 public:
  // 255 for a code set or a language means the language context's default.
  ZrChar(const ZrChar& c);
  ZrChar(unsigned short c, unsigned char codeSet, unsigned char language);
  ZrChar(char c, unsigned char codeSet, unsigned char language);
  // Refers to the character at p, 16-bit units stored in `format` order.
  ZrChar(const char* p, unsigned char codeSet, unsigned char language, unsigned char format);
  // Refers to the byte offset in s's buffer.
  ZrChar(ZrString& s, int offset);
  ~ZrChar() { target_ = nullptr; }

  // Referring: c mapped into this code set and written at the target.
  // Detached: takes c's character, code set and language as they are.
  ZrChar& operator=(const ZrChar& c);
  // Writes the byte or the unit as it is, without mapping.
  ZrChar& operator=(char c);
  ZrChar& operator=(unsigned short c);

  // ---- Comparison of exactly one character by collation weights.
  int32_t Compare(const ZrChar& c, unsigned short op) const;
  int operator==(const ZrChar& c) const { return Compare(c, 0xFFFF) == 0; }
  int32_t operator!=(const ZrChar& c) const { return Compare(c, 0xFFFF); }
  int operator<(const ZrChar& c) const { return Compare(c, 0xFFFF) < 0; }
  int operator>(const ZrChar& c) const { return Compare(c, 0xFFFF) > 0; }
  int operator<=(const ZrChar& c) const { return Compare(c, 0xFFFF) <= 0; }
  int operator>=(const ZrChar& c) const { return Compare(c, 0xFFFF) >= 0; }
  // A char is taken in the default 8-bit code set, an unsigned short in the
  // default 16-bit one, both in the default language.
  int operator==(char c) const { return *this == ZrChar(c, 255, 255); }
  int32_t operator!=(char c) const { return *this != ZrChar(c, 255, 255); }
  int operator<(char c) const { return *this < ZrChar(c, 255, 255); }
  int operator>(char c) const { return *this > ZrChar(c, 255, 255); }
  int operator<=(char c) const { return *this <= ZrChar(c, 255, 255); }
  int operator>=(char c) const { return *this >= ZrChar(c, 255, 255); }
  int operator==(unsigned short c) const { return *this == ZrChar(c, 255, 255); }
  int32_t operator!=(unsigned short c) const { return *this != ZrChar(c, 255, 255); }
  int operator<(unsigned short c) const { return *this < ZrChar(c, 255, 255); }
  int operator>(unsigned short c) const { return *this > ZrChar(c, 255, 255); }
  int operator<=(unsigned short c) const { return *this <= ZrChar(c, 255, 255); }
  int operator>=(unsigned short c) const { return *this >= ZrChar(c, 255, 255); }

  // ---- Mapping and case.
  // A detached copy in codeSet (0x7F where codeSet lacks the character).
  ZrChar MapTo(unsigned char codeSet) const;
  // The upper-case character; an expansion (ß: a second S) is handed to
  // `it`, when given, as its next characters.
  ZrChar ToUpper(ZrStringIterator* it) const;
  ZrChar ToLower(ZrStringIterator* it) const;

  // ---- Classification by the character's collation weight.
  unsigned short IsSpace() const;   // below 0x50, the terminator included
  unsigned short IsSymbol() const;  // 0x50 to 0x3EFF
  unsigned short IsDigit() const;   // 0x3F00 to 0x3FFF
  unsigned short IsAlpha() const;   // 0x4000 and bit 15 clear
  unsigned short IsHan() const;     // bit 15 set
  // The weight itself: the ordering element's, without language rules.
  unsigned short Weight() const;

  // The character: the unit at the target or the held value.
  unsigned short Value() const;
  unsigned char GetCodeSet() const { return codeSet_; }
  unsigned char GetLanguage() const { return language_; }
  unsigned char GetFormat() const { return format_; }
  // The target, null for a detached character.
  char* Target() const { return target_; }

 private:
  unsigned short Width() const { return codeSet_ > 224 ? 2 : 1; }
  ZrChar CaseMapped(bool upper, ZrStringIterator* it) const;

  char* target_;
  unsigned short value_;
  unsigned char codeSet_;
  unsigned char language_;
  unsigned char format_;
};

#endif
