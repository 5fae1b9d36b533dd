// ZrStringIterator walks the characters of a text in any code set and turns
// them into collation weights (GetNextOrder): ordering tables, language
// variants, contractions and expansions are applied here and nowhere else.
// Its overflow list lets one character stand for several. Also the routines
// that decode a weight into its parts and into readable text.
#ifndef ZRSTRITER_H
#define ZRSTRITER_H

#include <cstdint>

#include "zrchar.h"

class ZrString;
class ZrWCharList;
class ZrCharOperation;

class ZrStringIterator {
 public:
  // 255 for a code set, a language or a format means the language
  // context's default (format 1).
  ZrStringIterator();
  explicit ZrStringIterator(ZrString& s);
  ZrStringIterator(const char* p, unsigned char codeSet, unsigned char language,
                   unsigned char format);
  ZrStringIterator(unsigned short* p, unsigned char codeSet, unsigned char language,
                   unsigned char format);
  // Walks a buffer of its own that holds c and a terminator.
  explicit ZrStringIterator(ZrChar& c);
  // Copies walk the same text but never own its buffer.
  ZrStringIterator(const ZrStringIterator& other);
  ZrStringIterator& operator=(const ZrStringIterator& other);
  ~ZrStringIterator();

  // Advances one character; while the overflow list still has entries the
  // position stays on the character being handed out in parts.
  ZrStringIterator& operator++();
  ZrStringIterator operator++(int);
  ZrStringIterator& operator--();
  ZrStringIterator operator--(int);
  void Step(unsigned short forward);
  unsigned short operator==(const ZrStringIterator& other) const { return data_ == other.data_; }

  // The next overflow entry (detached), or the character at the position.
  ZrChar operator*();
  unsigned short IsEOS() const;
  // The following characters come from `list` (code set 255: the
  // iterator's own) before the next character of the text.
  void SetOverflow(const ZrWCharList* list, unsigned char codeSet);
  // Writes op's result for every character through `out`, then the
  // terminator. With `outEnd` given, nothing is written at or beyond it
  // but the terminator, for which the last character's room is kept.
  void Transform(ZrStringIterator& out, ZrCharOperation& op, const char* outEnd = nullptr);
  // The next collation weight, 0 at the end of the text (where it stays).
  // With trackScript the script follows each character.
  unsigned short GetNextOrder(unsigned short trackScript);

  char* GetData() const { return data_; }
  unsigned char GetCodeSet() const { return codeSet_; }
  unsigned char GetLanguage() const { return language_; }
  unsigned char GetScript() const { return script_; }
  unsigned char GetFormat() const { return format_; }
  unsigned short Width() const { return codeSet_ > 224 ? 2 : 1; }
  // True while overflow entries are still to be handed out.
  bool OverflowPending() const;

 private:
  void Init(const char* p, unsigned char codeSet, unsigned char language, unsigned char format);
  // The character at the position, 16-bit units read in the format.
  unsigned short CurrentUnit() const;
  // The next character for GetNextOrder: an overflow entry or the one at
  // the position, with its code set.
  unsigned short TakeCharacter(unsigned char& codeSet, bool& fromOverflow);

  char* data_;
  unsigned char codeSet_;
  unsigned char language_;
  unsigned char script_;
  const ZrWCharList* overflow_;
  int16_t overflowIndex_;
  unsigned char overflowCodeSet_;
  unsigned char format_;
  char* ownedBuffer_;  // the one-character buffer this iterator made, else null
};

// ---- Weight decoding.
// Symbols 0x50 to 0x3EFF: symbol number w - 0x50; else -2002.
int ZrExtractSymbolFromOrder(unsigned short w, unsigned short& symbol);
// Digits 0x3F00 to 0x3FFF: the digit and its expand bit; else -2002.
int ZrExtractDigitFromOrder(unsigned short w, unsigned short& digit, unsigned short& expand);
// A letter's case, accent, base letter and extension bits; -2002 for an
// ideograph weight.
int SplitLetterWeight(unsigned short w, unsigned short& letterCase, unsigned short& accent,
                      unsigned short& letter, unsigned short& extension);
// A description of the weight ("lower letter a", "symbol -", ...).
int ZrConvertOrderToString(unsigned short w, unsigned char script, ZrString& text);
// A one-byte representative of the weight; with `accented`, the ISO8859_1
// byte of an accented letter and, in `name`, its escape spelling.
int ZrConvertOrderToChar(unsigned short w, unsigned char script, unsigned char& ch, int accented,
                         const char** name);

#endif
