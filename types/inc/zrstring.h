// ZrString, the string value of the whole system: an owned character buffer
// with its size, a code-set byte and a language byte. Text entering a string
// in another code set is mapped into the string's own; comparison, search and
// hashing go by collation weights through ZrStrCmp. Also the free functions
// of string comparison, list splitting, hashing and wildcard positions.
#ifndef ZRSTRING_H
#define ZRSTRING_H

#include <cstdint>

class ZrChar;
class ZrStringIterator;

// The largest buffer of a string in bytes, terminator included.
const unsigned short kZrStringMaxSize = 0xFFFD;

// Flags of the compare operation of every string comparison.
const unsigned short ZR_CMP_NO_WILDCARDS = 0x0010;   // the second text is no pattern
const unsigned short ZR_CMP_IGNORE_CASE = 0x0020;
const unsigned short ZR_CMP_IGNORE_ACCENTS = 0x0040;
const unsigned short ZR_CMP_IGNORE_BLANKS = 0x0080;  // also asks for the partial result
const unsigned short ZR_CMP_PLAIN = 0x0100;          // keys position by position, no levels
const unsigned short ZR_CMP_IGNORE_SYMBOLS = 0x0200;
const unsigned short ZR_CMP_DEFAULT = 0xFFFF;        // the language context's default

// One step of ZrString::Transform: the new character for `c`, read from
// `source`, which the operation may give an overflow list to make one
// character produce several.
class ZrCharOperation {
 public:
  virtual ZrChar operator()(const ZrChar& c, ZrStringIterator& source) = 0;

 protected:
  ~ZrCharOperation() = default;
};

class ZrString {
 public:
  // How the one edit step places the new text (see Edit).
  enum EditMode { kReplace, kInsert, kOverwrite };

  // ---- Construction. Defaults are those of the language context at the
  // time of the call; number texts are set in the default 8-bit code set.
  ZrString();
  ZrString(unsigned char codeSet, unsigned char language);
  ZrString(const ZrString& other);
  explicit ZrString(char c);
  explicit ZrString(unsigned short c);
  ZrString(const char* s);
  // Exactly n characters of s (0: none; 0xFFFF: up to the terminator).
  ZrString(const char* s, unsigned short n);
  ZrString(const unsigned short* s);
  ZrString(const unsigned short* s, unsigned short n);
  explicit ZrString(short value);
  explicit ZrString(int value);
  explicit ZrString(unsigned int value);
  explicit ZrString(long value);
  explicit ZrString(unsigned long value);
  explicit ZrString(double value);
  ~ZrString();

  void d_deactivate() { Destroy(); }
  // No buffer (the old one is not freed), size 0, default code set and
  // language.
  void Init();
  // Frees the buffer; no code set, no language.
  void Destroy();
  // Moves other's buffer, code set and language into this string; other
  // keeps its code set and language but no buffer.
  void Destruct(ZrString& other);
  static const ZrString& EmptyString();

  // ---- Assignment and appending.
  ZrString& operator=(const ZrString& s);
  ZrString& operator=(const char* s);
  ZrString& operator=(const unsigned short* s);
  // Appends the characters of s, mapped into this string's code set.
  void operator+=(const ZrString& s);

  ZrString& operator<<(char c);
  ZrString& operator<<(const char* s);
  ZrString& operator<<(const unsigned short* s);
  ZrString& operator<<(const ZrString& s);
  ZrString& operator<<(short value);
  ZrString& operator<<(int value);
  ZrString& operator<<(unsigned int value);
  ZrString& operator<<(long value);
  ZrString& operator<<(unsigned long value);
  ZrString& operator<<(float value);
  ZrString& operator<<(double value);
  // On a 16-bit string the character c, on an 8-bit string its number.
  ZrString& operator<<(unsigned short c);

  // ---- Access.
  // The buffer, or an empty text when there is none; 16-bit strings hold
  // 16-bit units.
  char* StrGet() const;
  unsigned short Len() const;
  unsigned short IsEmpty() const;
  unsigned short operator!() const { return IsEmpty(); }
  // The character at i inside the buffer (i = Len(): the terminator);
  // beyond it a detached zero character.
  ZrChar operator[](int i);

  unsigned char GetCodeSet() const { return codeSet_; }
  unsigned char GetLanguage() const { return language_; }
  void SetLanguage(unsigned char language) { language_ = language; }
  // The buffer size in bytes, terminator included; 0 without buffer.
  unsigned short GetSize() const { return size_; }
  // 1 for code sets up to 224, else 2.
  unsigned short Width() const { return WidthOf(codeSet_); }
  static unsigned short WidthOf(unsigned char codeSet) { return codeSet > 224 ? 2 : 1; }

  // ---- Number conversions; 0 for a string without buffer.
  operator int() const;
  operator short() const;
  operator long() const;
  operator double() const;
  // 0, or -1 (v 0) unless the first character is a digit or '-'.
  int Atol(long& v) const;
  int Strtol(long& v) const;

  // ---- Editing; incoming text is mapped into this string's code set.
  ZrString& Insert(const ZrString& s, unsigned short pos);
  ZrString& Replace(const ZrString& s, unsigned short pos);
  ZrString& Fill(unsigned short n, char c);
  ZrString& Fill(unsigned short n, unsigned short c);
  ZrString& Expand(unsigned short n, char c);
  ZrString& Expand(unsigned short n, unsigned short c);
  // Removes n characters from pos (-1 or too many: to the end).
  ZrString& Cut(unsigned short pos, short n);
  ZrString Copy(unsigned short pos, short n) const;
  ZrString Left(unsigned short n) const;
  ZrString Right(unsigned short n) const;
  ZrString& LeftTrim();
  ZrString& RightTrim();
  ZrString& Trim();
  ZrString& Transform(ZrCharOperation& op);
  ZrString& ToUpper();
  ZrString& ToLower();

  // The one edit step behind every change of the characters: the source
  // text (in its code set, 16-bit units in `format` byte order) from
  // character `start`, `length` characters, repeated `repeat` times, placed
  // at `pos`. The stored-form loader passes the image's byte order; every
  // other caller passes the as-is order 1.
  void Edit(EditMode mode, const char* source, unsigned char sourceCodeSet, uint32_t pos,
            uint32_t start, uint32_t length, uint32_t repeat, unsigned char format);

  // ---- Code sets.
  // Relabels within the same width; -2002 across 224.
  int SetCodeSetCode(unsigned char codeSet);
  // Converts the characters when the width changes, else only relabels.
  void SetCodeSet(unsigned char codeSet);
  // Converts the characters into codeSet; -2002 for 0.
  int MapToCodeSet(unsigned char codeSet);
  // The first n characters of src (-1: all) mapped into codeSet; keeps a
  // buffer that is large enough. The characters written, or -2002 when src
  // is this string.
  int CopyMapped(const ZrString& src, unsigned char codeSet, short n);

  // ---- Comparison, search, hashing (by collation weights, ZrStrCmp).
  int32_t Compare(const ZrString& s, short n, unsigned short op) const;
  int operator==(const ZrString& s) const;
  int32_t operator!=(const ZrString& s) const;
  int operator<(const ZrString& s) const;
  int operator>(const ZrString& s) const;
  int operator<=(const ZrString& s) const;
  int operator>=(const ZrString& s) const;
  unsigned short EqualsIgnoreLanguage(const ZrString& s) const;
  short Find(const ZrString& p, unsigned short pos, unsigned short op) const;
  short Find(char c, unsigned short pos, unsigned short op) const;
  short Find(unsigned short c, unsigned short pos, unsigned short op) const;
  short SubStringPos(const ZrString& p, unsigned short op) const;
  ZrString& ReplaceAll(const ZrString& from, const ZrString& to, unsigned short pos);
  ZrString& ReplaceAll(char from, char to, unsigned short pos);
  ZrString& ReplaceAll(unsigned short from, unsigned short to, unsigned short pos);

  // The wildcard weights: star, question mark and escape (kept, never
  // consulted), each the first weight of c.
  static int SetAsterisk(const ZrChar& c);
  static int SetQuestion(const ZrChar& c);
  static int SetEscape(const ZrChar& c);
  static unsigned short AsteriskWeight();
  static unsigned short QuestionWeight();
  static unsigned short EscapeWeight();

  // ---- Null value: language 254, or code set 254 with language 0.
  int IsNullValue() const;
  int SetNullValue();

  // ---- Process defaults of the language context.
  static unsigned char GetDefaultCodeSet();
  static unsigned char GetDefaultLanguage();
  static unsigned char GetDefault8CodeSet();
  static unsigned char GetDefault16CodeSet();
  static unsigned short GetDefaultCmpOp();
  static void SetDefaultCodeSet(unsigned char codeSet);
  static void SetDefaultLanguage(unsigned char language);
  static void SetDefaultCmpOp(unsigned short op);

 private:
  void SetText(const char* s, unsigned char sourceCodeSet, uint32_t length);
  void SetNumberText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void TakeBuffer(char* buffer, uint32_t size);
  // The character count of a text of `width` up to its terminator.
  static uint32_t TextLength(const char* s, unsigned short width);
  // Bit 0 of the option word: decimal conversion of 8-bit texts.
  static bool DecimalNumbers();
  uint32_t ReadDigits() const;
  // Atol (decimal) or Strtol (with a base prefix).
  int ReadLong(long& v, bool withBase) const;

  char* text_;
  unsigned short size_;
  unsigned char codeSet_;
  unsigned char language_;
};

ZrString operator+(const ZrString& a, const ZrString& b);

// Compares the first n characters (-1: all) of s1 against s2, which is a
// pattern unless op forbids wildcards: 0 equal or matching, negative when s1
// sorts first. 16-bit units are read in `format` byte order; with op 0x80
// and partial given, the primary result of the last pass within n.
int32_t ZrStrCmp(unsigned char cs1, unsigned char lang1, const char* s1, unsigned char cs2,
                 unsigned char lang2, const char* s2, unsigned short op, short n,
                 unsigned char format, int* partial);

// The next item of a separated list from pos, trimmed; pos moves behind the
// separator. -2005 when no item is left.
int ZrSplitList(ZrString& list, ZrString& item, const ZrString& separator, unsigned short& pos);

// h = h * 9 + x over the comparison keys of the weights (code set 0: the
// unsigned bytes); 0xFEFE7575 for the null value, 0 for n 0.
uint32_t HashString(unsigned char codeSet, unsigned char language, const char* text, short n,
                    unsigned char format);
// h = h * 9 + x over the bytes taken as signed (code set 253: the units).
uint32_t HashZrString(const ZrString& s);
// The same over the low seven bits.
uint32_t HashZrString7(const ZrString& s);

// The characters before the first star (and, unless questionIsOrdinary, the
// first question mark) among the first `count` characters (-1: all), with
// the wildcard's byte offset in byteOffset; -1 (and -1) when there is none.
int WildcardPosition(unsigned char codeSet, unsigned char language, const char* text,
                     int questionIsOrdinary, int count, int& byteOffset, unsigned char format);
// A number that grows with the collation order of the text's start, from
// the first `count` weights at the iterator (which does not move).
double StringPositionEstimate(const ZrStringIterator& it, int count);

#endif
