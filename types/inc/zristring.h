// The two older string values of the type table, ZrIString and
// ZrCaseIString: plain 8-bit text in the Windows Latin-1 layout without code
// set or language, sorted by a fixed one-byte collation of their own (the
// legacy collation form) that puts accented letters with their base letter
// and expands ß and Œ into two letters; ZrCaseIString also folds case.
#ifndef ZRISTRING_H
#define ZRISTRING_H

#include <cstdint>

// formFlags bit 7: the text already holds the legacy collation form.
const unsigned char ZR_ISTRING_COLLATION_FORM = 0x80;
// formFlags bit 5, of the left operand of a ZrCaseIString comparison:
// accents count.
const unsigned char ZR_ISTRING_ACCENTS_COUNT = 0x20;

// The operations both classes share; Derived is the class itself.
template <class Derived>
class ZrLegacyString {
 public:
  ZrLegacyString() = default;
  ZrLegacyString(const ZrLegacyString& other);
  explicit ZrLegacyString(char c);
  ZrLegacyString(const char* s);
  // The first n bytes of s, stopping early at a zero byte (n 0: empty).
  ZrLegacyString(const char* s, unsigned short n);
  explicit ZrLegacyString(short value);
  explicit ZrLegacyString(int value);
  explicit ZrLegacyString(long value);
  explicit ZrLegacyString(unsigned long value);
  explicit ZrLegacyString(double value);
  ~ZrLegacyString();

  operator int() const;
  operator short() const;
  operator long() const;
  operator double() const;

  // Text and formFlags.
  Derived& operator=(const ZrLegacyString& s);
  // formFlags 0.
  Derived& operator=(const char* s);
  Derived& operator+=(const ZrLegacyString& s);

  // The legacy comparison of the whole texts.
  int operator==(const ZrLegacyString& s) const { return CompareTo(s) == 0; }
  int operator!=(const ZrLegacyString& s) const { return CompareTo(s) != 0; }
  int operator<(const ZrLegacyString& s) const { return CompareTo(s) < 0; }
  int operator>(const ZrLegacyString& s) const { return CompareTo(s) > 0; }
  int operator<=(const ZrLegacyString& s) const { return CompareTo(s) <= 0; }
  int operator>=(const ZrLegacyString& s) const { return CompareTo(s) >= 0; }
  unsigned short operator!() const { return text_ == nullptr ? 1 : 0; }
  // The byte at i, unchecked.
  char& operator[](int i);

  // The byte count. A value holds at most 65534 bytes, what its stored
  // image can count: longer texts are cut when a value is built or grown.
  unsigned short Len() const;
  const char* StrGet() const { return text_; }
  unsigned char GetFormFlags() const { return formFlags_; }
  void SetFormFlags(unsigned char flags) { formFlags_ = flags; }

  Derived& Insert(const ZrLegacyString& s, unsigned short pos);
  Derived& Replace(const ZrLegacyString& s, unsigned short pos);
  Derived& Fill(unsigned short n, char c);
  Derived& Expand(unsigned short n, char c);
  Derived& Cut(unsigned short pos, unsigned short n);
  Derived Copy(unsigned short pos, unsigned short n) const;
  int SubStringPos(const ZrLegacyString& s) const;
  Derived& ToUpper();
  Derived& ToLower();
  Derived& SpaceToZero();
  Derived& ZeroToSpace();

  // ---- The legacy collation form of the class.
  // The primary and secondary byte of c: a secondary of 1 to 8 is an accent
  // code, one above 8 a second primary byte.
  static void CollationMap(unsigned char c, unsigned char& primary, unsigned char& secondary);
  // left - right at the first differing collation byte of the texts (n 0:
  // no limit); a null text sorts first.
  static int Compare(const char* left, const char* right, unsigned int n, unsigned char leftFlags,
                     unsigned char rightFlags);
  // Writes the collation form of text and a zero byte into dest, at most m
  // bytes; the bytes written. m 0 (no limit) only for a destination sized
  // by CollationFormSize.
  static unsigned int ToCollationForm(char* dest, const char* text, unsigned int m);
  // The bytes of the collation form of text, terminator not counted.
  static unsigned int CollationLength(const char* text);
  // The bytes that count values in memory take: with the key-form bit 0x80
  // of the format their collation forms, else their texts, each with its
  // terminator.
  static unsigned int CollationFormSize(const Derived* values, unsigned int count,
                                        unsigned char format);

 protected:
  int CompareTo(const ZrLegacyString& s) const {
    return Compare(text_, s.text_, 0, formFlags_, s.formFlags_);
  }
  void Set(const char* s, unsigned int n);
  void SetNumber(const char* format, ...) __attribute__((format(printf, 2, 3)));
  Derived& Self() { return static_cast<Derived&>(*this); }

  char* text_ = nullptr;
  unsigned char formFlags_ = 0;
};

// Sorts accented letters with their base letter, each lower-case letter
// just before its upper-case one.
class ZrIString : public ZrLegacyString<ZrIString> {
 public:
  using ZrLegacyString<ZrIString>::ZrLegacyString;
  using ZrLegacyString<ZrIString>::operator=;
  ZrIString() = default;
  ZrIString(const ZrIString& other) = default;
  ZrIString& operator=(const ZrIString& s) { return ZrLegacyString<ZrIString>::operator=(s); }
};

// Folds case as well; accents count only when the left operand asks.
class ZrCaseIString : public ZrLegacyString<ZrCaseIString> {
 public:
  using ZrLegacyString<ZrCaseIString>::ZrLegacyString;
  using ZrLegacyString<ZrCaseIString>::operator=;
  ZrCaseIString() = default;
  ZrCaseIString(const ZrCaseIString& other) = default;
  ZrCaseIString& operator=(const ZrCaseIString& s) {
    return ZrLegacyString<ZrCaseIString>::operator=(s);
  }

  // The text of a collation form, letters in upper case: at most m
  // characters and a zero byte when room is left (m 0: no limit); the bytes
  // written.
  static unsigned int FromCollationForm(char* dest, const char* form, unsigned int m);
};

ZrIString operator+(const ZrIString& a, const ZrIString& b);
ZrCaseIString operator+(const ZrCaseIString& a, const ZrCaseIString& b);

extern template class ZrLegacyString<ZrIString>;
extern template class ZrLegacyString<ZrCaseIString>;

#endif
