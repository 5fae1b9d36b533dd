// String comparison for the whole system: ZrStrCmp compares two texts by
// collation weights in levels (base letter, accent, case, then blanks and
// symbols) and doubles as the wildcard matcher; texts without code set are
// compared as bytes. On it rest the comparison operators of ZrString,
// search and replacement, list splitting, and the wildcard weights.
#include <algorithm>
#include <climits>
#include <limits>
#include <cstdint>
#include <cstring>

#include "zrchar.h"
#include "zrerrcodes.h"
#include "zrcodeset.h"
#include "zrlngcxt.h"
#include "zrordering.h"
#include "zrstring.h"
#include "zrstriter.h"

namespace {

// ---- The wildcard weights, filled on first use with the weights of '*',
// '?' and '\' in code set 1.

struct WildcardWeight {
  unsigned short weight;
  bool set;
  char character;
};

WildcardWeight asterisk = {0, false, '*'};
WildcardWeight question = {0, false, '?'};
WildcardWeight escape = {0, false, '\\'};

unsigned short FirstWeight(ZrChar c) {
  ZrStringIterator it(c);
  return it.GetNextOrder(0);
}

unsigned short Get(WildcardWeight& w) {
  if (!w.set) {
    w.weight = FirstWeight(ZrChar(w.character, 1, 0));
    w.set = true;
  }
  return w.weight;
}

int32_t Clamp(int64_t value) {
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

bool IsNull(unsigned char codeSet, unsigned char language) {
  return language == 254 || (codeSet == 254 && language == 0);
}

// ---- Texts without code set

// Byte comparison of the unsigned bytes over n bytes (-1: to the terminator).
int32_t CompareBytes(const char* s1, const char* s2, int32_t n) {
  if (s1 == nullptr || s2 == nullptr) {
    const bool empty1 = s1 == nullptr || s1[0] == 0;
    const bool empty2 = s2 == nullptr || s2[0] == 0;
    if (s1 == nullptr && !empty2) return -1;
    if (s2 == nullptr && !empty1) return 1;
    return 0;
  }
  for (int i = 0; n < 0 || i < n; ++i) {
    const unsigned char a = static_cast<unsigned char>(s1[i]);
    const unsigned char b = static_cast<unsigned char>(s2[i]);
    if (a != b) return a - b;
    if (a == 0) break;
  }
  return 0;
}

// The glob match of the value s1 against the pattern s2: '?' one byte, '*'
// any run; when the match behind a star fails, matching resumes one byte
// further in the value from that star. n limits the value bytes consumed.
int32_t MatchBytes(const char* s1, const char* s2, int32_t n) {
  const bool empty1 = s1 == nullptr || s1[0] == 0;
  const bool empty2 = s2 == nullptr || s2[0] == 0;
  if (s1 == nullptr && !empty2) return -1;
  if (s2 == nullptr && !empty1) return 1;
  if (s1 == nullptr) s1 = "";
  if (s2 == nullptr) s2 = "";

  auto byte = [](const char* p) { return static_cast<int32_t>(static_cast<unsigned char>(*p)); };
  const char* value = s1;
  const char* pattern = s2;
  const char* star = nullptr;       // the pattern behind the last star
  const char* starValue = nullptr;  // where the value met the byte behind it
  bool searching = false;           // looking for the byte behind the star
  for (;;) {
    if (n >= 0 && value - s1 >= n) return 0;
    if (searching) {
      if (byte(pattern) == '?') {
        if (byte(value) == 0) return -1;
      } else if (byte(value) == 0) {
        return -byte(pattern);
      } else if (byte(value) != byte(pattern)) {
        ++value;
        continue;
      }
      starValue = value++;
      ++pattern;
      searching = false;
      continue;
    }
    if (byte(pattern) == '*') {
      while (byte(pattern) == '*') ++pattern;
      if (byte(pattern) == 0) return 0;  // a final star matches the rest
      star = pattern;
      searching = true;
    } else if (byte(pattern) == '?') {
      if (byte(value) == 0) return -1;
      ++value;
      ++pattern;
    } else if (byte(value) == byte(pattern)) {
      if (byte(value) == 0) return 0;
      ++value;
      ++pattern;
    } else if (star != nullptr) {
      value = starValue + 1;
      pattern = star;
      searching = true;
    } else {
      return byte(value) - byte(pattern);
    }
  }
}

// ---- Texts with code sets

const char kEmptyText[2] = {0, 0};

// The comparison key of a weight: script, then base letter, case and accent.
int64_t Key(unsigned short w, unsigned char script) {
  if (w == 0) return 0;
  const int64_t s = static_cast<int64_t>(script) << 24;
  if ((w & 0xC000) == 0x4000 && script != ZrSCRIPT_NO_COLLATION)
    return s | (static_cast<int64_t>(w & 0x407F) << 8) | ((w >> 7) & 0x7F);
  return s | (static_cast<int64_t>(w) << 8);
}

// One side of a comparison: its iterator, where its text starts and how
// many characters it may yield.
struct Side {
  ZrStringIterator it;
  const char* start;
};

class Comparison {
 public:
  Comparison(unsigned short op, int32_t n, int* partial, bool orderingForm)
      : op_(op), n_(n), partial_(partial), orderingForm_(orderingForm),
        wildcards_((op & ZR_CMP_NO_WILDCARDS) == 0) {}
  ~Comparison() { DropAlignments(); }
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  int32_t Plain(Side& value, Side& pattern);
  int32_t Levels(Side& value, Side& pattern);

 private:
  enum Kind { kCounting, kStar, kQuestion };
  struct Read {
    unsigned short w;
    unsigned char script;
    Kind kind;
  };
  // A pending alignment behind a star: the pattern as it stands there.
  struct Alignment {
    ZrStringIterator pattern;
    Alignment* next;
  };

  static int64_t Characters(const ZrStringIterator& it, const char* start) {
    return (it.GetData() - start) / it.Width();
  }
  // The next weight; 0 once n characters have been read.
  unsigned short Next(ZrStringIterator& it, const char* start, bool track) const {
    if (n_ >= 0 && !it.OverflowPending() && Characters(it, start) >= n_) return 0;
    return it.GetNextOrder(track ? 1 : 0);
  }
  // Blanks and symbols of the scripts with collation data are set aside.
  static bool SetAside(unsigned short w, unsigned char script) {
    return w >= 1 && w <= 0x3EFF && script < ZrSCRIPT_NO_COLLATION;
  }
  bool Ignored(unsigned short w) const {
    return w < 0x50 ? (op_ & ZR_CMP_IGNORE_BLANKS) != 0 : (op_ & ZR_CMP_IGNORE_SYMBOLS) != 0;
  }
  Read ReadValue(Side& value, bool track, int& notes, unsigned short& lastNote);
  unsigned short NextNote(Side& replay, bool track);
  Read ReadPattern(Side& pattern, ZrStringIterator& it, bool track, Side* replay, int valueNotes,
                   unsigned short lastValueNote, int64_t* symbol);
  void WritePartial(const Side& value, const Side& pattern, const ZrStringIterator& at,
                    int64_t primary) const;
  void Append(const ZrStringIterator& pattern);
  void DropAlignments();
  int64_t Masked(int64_t key) const { return key & mask_; }

  const unsigned short op_;
  const int32_t n_;
  int* const partial_;
  const bool orderingForm_;  // either side in the ordering form
  const bool wildcards_;
  int64_t mask_ = ~int64_t(0);
  Alignment* first_ = nullptr;
  Alignment* last_ = nullptr;
};

// Plain weight comparison: keys position by position.
int32_t Comparison::Plain(Side& value, Side& pattern) {
  int64_t result = 0;
  for (int position = 0; n_ < 0 || position < n_; ++position) {
    const bool track = position == 0 || !orderingForm_;
    const unsigned short w1 = Next(value.it, value.start, track);
    const unsigned short w2 = Next(pattern.it, pattern.start, track);
    result = Key(w1, value.it.GetScript()) - Key(w2, pattern.it.GetScript());
    if (result != 0 || w1 == 0 || w2 == 0) break;
  }
  return Clamp(result);
}

Comparison::Read Comparison::ReadValue(Side& value, bool track, int& notes,
                                       unsigned short& lastNote) {
  for (;;) {
    const unsigned short w = Next(value.it, value.start, track);
    const unsigned char script = value.it.GetScript();
    if (SetAside(w, script)) {
      if (!Ignored(w)) {
        ++notes;
        lastNote = w;
      }
      continue;
    }
    return {w, script, kCounting};
  }
}

// The next noted weight of a value side read again from the pass's start.
unsigned short Comparison::NextNote(Side& replay, bool track) {
  for (;;) {
    const unsigned short w = Next(replay.it, replay.start, track);
    if (w == 0) return 0;
    if (SetAside(w, replay.it.GetScript())) {
      if (!Ignored(w)) return w;
      continue;
    }
    return 0;
  }
}

// Reads the pattern through `it` up to a counting character or a wildcard.
// With `replay` the noted characters are paired with the value's, and the
// difference of the last differing pair goes to *symbol; when the read stops
// at a star, the value's unpaired noted characters fall in the star's run.
Comparison::Read Comparison::ReadPattern(Side& pattern, ZrStringIterator& it, bool track,
                                         Side* replay, int valueNotes,
                                         unsigned short lastValueNote, int64_t* symbol) {
  int notes = 0;
  Read read{0, 0, kCounting};
  for (;;) {
    const unsigned short w = Next(it, pattern.start, track);
    const unsigned char script = it.GetScript();
    if (w != 0 && wildcards_ && w == ZrString::AsteriskWeight()) {
      read = {w, script, kStar};
      break;
    }
    if (w != 0 && wildcards_ && w == ZrString::QuestionWeight()) {
      read = {w, script, kQuestion};
      break;
    }
    if (SetAside(w, script)) {
      if (Ignored(w)) continue;
      if (replay != nullptr) {
        const unsigned short v = notes < valueNotes ? NextNote(*replay, track) : 0;
        if (v != w) *symbol = int64_t(v) - w;
      }
      ++notes;
      continue;
    }
    read = {w, script, kCounting};
    break;
  }
  if (replay != nullptr && read.kind != kStar && valueNotes > notes) *symbol = lastValueNote;
  return read;
}

void Comparison::WritePartial(const Side& value, const Side& pattern, const ZrStringIterator& at,
                              int64_t primary) const {
  if ((op_ & ZR_CMP_IGNORE_BLANKS) == 0 || partial_ == nullptr) return;
  if (n_ >= 0 && (Characters(value.it, value.start) > n_ || Characters(at, pattern.start) > n_))
    return;
  *partial_ = Clamp(primary);
}

void Comparison::Append(const ZrStringIterator& pattern) {
  Alignment* alignment = new Alignment{pattern, nullptr};
  if (last_ != nullptr)
    last_->next = alignment;
  else
    first_ = alignment;
  last_ = alignment;
}

void Comparison::DropAlignments() {
  while (first_ != nullptr) {
    Alignment* next = first_->next;
    delete first_;
    first_ = next;
  }
  last_ = nullptr;
}

// The level comparison with wildcards.
int32_t Comparison::Levels(Side& value, Side& pattern) {
  if ((op_ & ZR_CMP_IGNORE_CASE) != 0) mask_ &= ~int64_t(0x60);
  if ((op_ & ZR_CMP_IGNORE_ACCENTS) != 0) mask_ &= ~int64_t(0x1F);

  int64_t primary = 0;
  int64_t accent = 0;   // the last accent difference
  int64_t letterCase = 0;  // the first case difference
  int64_t symbol = 0;   // the last symbol difference

  // Behind a star: the anchor (the next counting pattern character, or any
  // character after a question mark), where the pattern stands behind it,
  // and whether the current alignment has passed the anchor.
  bool star = false;
  bool aligned = false;
  bool anchorAny = false;
  int64_t anchorKey = 0;
  ZrStringIterator afterAnchor;
  int64_t symbolAtStar = 0;
  ZrStringIterator& current = pattern.it;

  for (bool firstPass = true;; firstPass = false) {
    const bool track = firstPass || !orderingForm_;
    primary = 0;

    Side replay = value;
    int valueNotes = 0;
    unsigned short lastValueNote = 0;
    const Read v = ReadValue(value, track, valueNotes, lastValueNote);
    const bool valueEnded = v.w == 0;
    const int64_t valueKey = Key(v.w, v.script);
    const bool isAnchor = !valueEnded && (anchorAny || Masked(valueKey) == Masked(anchorKey));

    if (star && !aligned) {
      // The star takes value characters until one fits the anchor.
      if (valueEnded) {
        primary = anchorAny ? -1 : -(anchorKey & ~int64_t(0x7F));
        WritePartial(value, pattern, current, primary);
        break;
      }
      if (isAnchor) {
        aligned = true;
        current = afterAnchor;
      }
      WritePartial(value, pattern, current, primary);
      continue;
    }

    int64_t passSymbol = symbol;
    Read p = ReadPattern(pattern, current, track, &replay, valueNotes, lastValueNote, &passSymbol);

    if (p.kind == kStar) {
      // A new star: pending alignments go, further stars are read over, and
      // the next counting character (or a question mark) is the anchor.
      DropAlignments();
      symbol = passSymbol;
      symbolAtStar = symbol;
      star = true;
      while (p.kind == kStar) p = ReadPattern(pattern, current, track, nullptr, 0, 0, nullptr);
      if (p.kind == kCounting && p.w == 0) {
        WritePartial(value, pattern, current, 0);
        break;  // a star that ends the pattern: a match
      }
      anchorAny = p.kind == kQuestion;
      anchorKey = Key(p.w, p.script);
      afterAnchor = current;
      aligned = false;
      const bool fits = !valueEnded && (anchorAny || Masked(valueKey) == Masked(anchorKey));
      if (valueEnded) {
        primary = anchorAny ? -1 : -(anchorKey & ~int64_t(0x7F));
        WritePartial(value, pattern, current, primary);
        break;
      }
      aligned = fits;  // the pattern stands behind the anchor either way
      WritePartial(value, pattern, current, primary);
      continue;
    }

    if (star) {
      // Every pending alignment reads its next character and goes when it
      // does not fit the value's.
      Alignment** link = &first_;
      last_ = nullptr;
      while (*link != nullptr) {
        Alignment* alignment = *link;
        const Read a =
            ReadPattern(pattern, alignment->pattern, track, nullptr, 0, 0, nullptr);
        const bool fits =
            a.kind == kQuestion
                ? !valueEnded
                : a.kind == kCounting && Masked(Key(a.w, a.script)) == Masked(valueKey);
        if (fits) {
          last_ = alignment;
          link = &alignment->next;
        } else {
          *link = alignment->next;
          delete alignment;
        }
      }
      // The current alignment fails on a difference that the operation
      // counts; the oldest pending alignment, else the anchor, takes over.
      const bool fails = p.kind == kQuestion ? valueEnded
                                             : Masked(Key(p.w, p.script)) != Masked(valueKey);
      if (!fails) {
        symbol = passSymbol;
        if (valueEnded) {
          WritePartial(value, pattern, current, 0);
          break;  // value and pattern ended together
        }
      } else if (valueEnded) {
        primary = p.kind == kQuestion
                      ? -1
                      : (valueKey & ~int64_t(0x7F)) - (Key(p.w, p.script) & ~int64_t(0x7F));
        WritePartial(value, pattern, current, primary);
        break;
      } else {
        symbol = symbolAtStar;
        if (first_ != nullptr) {
          Alignment* next = first_;
          current = next->pattern;
          first_ = next->next;
          if (first_ == nullptr) last_ = nullptr;
          delete next;
        } else {
          aligned = false;
        }
      }
      // The value character may start an alignment of its own.
      if (isAnchor) {
        if (aligned) {
          Append(afterAnchor);
        } else {
          aligned = true;
          current = afterAnchor;
        }
      }
      WritePartial(value, pattern, current, primary);
      continue;
    }

    // Before any star: the levels of this position.
    symbol = passSymbol;
    bool patternEnded = false;
    if (p.kind == kQuestion) {
      primary = valueEnded ? -1 : 0;
    } else {
      const int64_t patternKey = Key(p.w, p.script);
      primary = (valueKey & ~int64_t(0x7F)) - (patternKey & ~int64_t(0x7F));
      const int64_t caseDifference = (patternKey & ~int64_t(0x1F)) - (valueKey & ~int64_t(0x1F));
      if (letterCase == 0) letterCase = caseDifference;
      const int64_t accentDifference = (valueKey & ~int64_t(0x60)) - (patternKey & ~int64_t(0x60));
      if (accentDifference != 0) accent = accentDifference;
      patternEnded = p.w == 0;
    }
    WritePartial(value, pattern, current, primary);
    if (primary != 0 || valueEnded || patternEnded) break;
  }

  DropAlignments();
  if (primary != 0) return Clamp(primary);
  if (accent != 0 && (op_ & ZR_CMP_IGNORE_ACCENTS) == 0) return Clamp(accent);
  if (letterCase != 0 && (op_ & ZR_CMP_IGNORE_CASE) == 0) return Clamp(letterCase);
  return Clamp(symbol);
}

// ZrStrCmp over a count of any length: a search compares a text of more
// characters than a short holds.
int32_t CompareTexts(unsigned char cs1, unsigned char lang1, const char* s1, unsigned char cs2,
                     unsigned char lang2, const char* s2, unsigned short op, int32_t n,
                     unsigned char format, int* partial) {
  // 1. Null values sort first.
  const bool null1 = IsNull(cs1, lang1);
  const bool null2 = IsNull(cs2, lang2);
  if (null1 && null2) return 0;
  if (null2) return 1;
  if (null1) {
    if ((op & (ZR_CMP_NO_WILDCARDS | ZR_CMP_PLAIN)) != 0) return -1;
    s1 = kEmptyText;
  }
  // 2.
  if (n == 0) return 0;
  // 3. Texts of bytes.
  if (cs1 == 0 && cs2 == 0) {
    if ((op & (ZR_CMP_NO_WILDCARDS | ZR_CMP_PLAIN)) != 0) return CompareBytes(s1, s2, n);
    return MatchBytes(s1, s2, n);
  }
  // 4. Weights, each side in its own code set.
  const unsigned char native = ZrLanguageContext::GetNativeCodeSet();
  if (cs1 == 0) cs1 = native;
  if (cs2 == 0) cs2 = native;
  if (s1 == nullptr) s1 = kEmptyText;
  if (s2 == nullptr) s2 = kEmptyText;
  Side value{ZrStringIterator(s1, cs1, lang1, format), s1};
  Side pattern{ZrStringIterator(s2, cs2, lang2, format), s2};
  Comparison comparison(op, n, partial, cs1 == ZrCODESET_ORDERING || cs2 == ZrCODESET_ORDERING);
  // 5. and 6.
  if ((op & ZR_CMP_PLAIN) != 0) return comparison.Plain(value, pattern);
  return comparison.Levels(value, pattern);
}

}  // namespace

int32_t ZrStrCmp(unsigned char cs1, unsigned char lang1, const char* s1, unsigned char cs2,
                 unsigned char lang2, const char* s2, unsigned short op, short n,
                 unsigned char format, int* partial) {
  return CompareTexts(cs1, lang1, s1, cs2, lang2, s2, op, n, format, partial);
}

// ---- ZrString comparison and search

int32_t ZrString::Compare(const ZrString& s, short n, unsigned short op) const {
  if (op == 0xFFFF) op = ZrLanguageContext::GetDefaultCmpOp();
  return ZrStrCmp(codeSet_, language_, StrGet(), s.codeSet_, s.language_, s.StrGet(), op, n, 1,
                  nullptr);
}

int ZrString::operator==(const ZrString& s) const {
  return (&s == this || Compare(s, -1, 0xFFFF) == 0) ? 1 : 0;
}

int32_t ZrString::operator!=(const ZrString& s) const { return Compare(s, -1, 0xFFFF); }
int ZrString::operator<(const ZrString& s) const { return Compare(s, -1, 0xFFFF) < 0; }
int ZrString::operator>(const ZrString& s) const { return Compare(s, -1, 0xFFFF) > 0; }
int ZrString::operator<=(const ZrString& s) const { return Compare(s, -1, 0xFFFF) <= 0; }
int ZrString::operator>=(const ZrString& s) const { return Compare(s, -1, 0xFFFF) >= 0; }

unsigned short ZrString::EqualsIgnoreLanguage(const ZrString& s) const {
  const unsigned char language = language_ == s.language_ ? language_ : 0;
  return ZrStrCmp(codeSet_, language, StrGet(), s.codeSet_, language, s.StrGet(), ZR_CMP_PLAIN,
                  -1, 1, nullptr) == 0
             ? 1
             : 0;
}

short ZrString::Find(const ZrString& p, unsigned short pos, unsigned short op) const {
  const unsigned short length = Len();
  if (size_ == 0 || p.size_ == 0 || pos > length) return -1;
  // Without 0x0010 p is a pattern, searched with a star behind it.
  const bool asPattern = (op & ZR_CMP_NO_WILDCARDS) == 0;
  ZrString wanted(p);
  if (asPattern) wanted += ZrString("*");
  if (op == 0xFFFF) op = ZrLanguageContext::GetDefaultCmpOp();
  const int32_t n = asPattern ? -1 : static_cast<int32_t>(p.Len());
  // A text needs as many characters as it has; a pattern one at least, as
  // its stars may take none. Counted in characters, so that texts of
  // different widths meet too.
  const uint32_t needed = asPattern ? 1 : p.Len();
  // The answer is a short: an occurrence from a position beyond its range
  // cannot be answered, and the search ends there as not found.
  const uint32_t most = std::numeric_limits<short>::max();
  for (uint32_t i = pos; i <= most && i + needed <= length; ++i) {
    if (CompareTexts(codeSet_, language_, text_ + i * Width(), wanted.codeSet_, wanted.language_,
                     wanted.StrGet(), op, n, 1, nullptr) == 0)
      return static_cast<short>(i);
  }
  return -1;
}

short ZrString::Find(char c, unsigned short pos, unsigned short op) const {
  return Find(ZrString(c), pos, op);
}

short ZrString::Find(unsigned short c, unsigned short pos, unsigned short op) const {
  return Find(ZrString(c), pos, op);
}

short ZrString::SubStringPos(const ZrString& p, unsigned short op) const { return Find(p, 0, op); }

ZrString& ZrString::ReplaceAll(const ZrString& from, const ZrString& to, unsigned short pos) {
  const unsigned short fromLength = from.Len();
  // An empty text would be found at every position, for ever.
  if (fromLength == 0) return *this;
  for (;;) {
    const short found = Find(from, pos, 0xFFFF);
    if (found < 0) break;
    Cut(static_cast<unsigned short>(found), static_cast<short>(fromLength));
    Insert(to, static_cast<unsigned short>(found));
    const uint32_t next = static_cast<uint32_t>(found) + to.Len();
    if (next > Len()) break;
    pos = static_cast<unsigned short>(next);
  }
  return *this;
}

ZrString& ZrString::ReplaceAll(char from, char to, unsigned short pos) {
  return ReplaceAll(ZrString(from), ZrString(to), pos);
}

ZrString& ZrString::ReplaceAll(unsigned short from, unsigned short to, unsigned short pos) {
  return ReplaceAll(ZrString(from), ZrString(to), pos);
}

// ---- Wildcard weights

int ZrString::SetAsterisk(const ZrChar& c) {
  asterisk.weight = FirstWeight(c);
  asterisk.set = true;
  return 0;
}

int ZrString::SetQuestion(const ZrChar& c) {
  question.weight = FirstWeight(c);
  question.set = true;
  return 0;
}

int ZrString::SetEscape(const ZrChar& c) {
  escape.weight = FirstWeight(c);
  escape.set = true;
  return 0;
}

unsigned short ZrString::AsteriskWeight() { return Get(asterisk); }
unsigned short ZrString::QuestionWeight() { return Get(question); }
unsigned short ZrString::EscapeWeight() { return Get(escape); }

// ---- Lists

int ZrSplitList(ZrString& list, ZrString& item, const ZrString& separator, unsigned short& pos) {
  short found = list.Find(separator, pos, 0xFFFF);
  if (found == 0) {
    pos = 1;
    found = list.Find(separator, pos, 0xFFFF);
  }
  if (found < 0) {
    if (pos >= list.Len()) return ERR_ZR_NOT_ALLOWED;
    found = static_cast<short>(list.Len());
  }
  item = list.Copy(pos, static_cast<short>(found - pos));
  item.Trim();
  pos = static_cast<unsigned short>(found + 1);
  return 0;
}

// ---- Hashes

uint32_t HashString(unsigned char codeSet, unsigned char language, const char* text, short n,
                    unsigned char format) {
  if (IsNull(codeSet, language)) return 0xFEFE7575u;
  if (n == 0) return 0;
  if (text == nullptr) text = kEmptyText;
  uint32_t h = 0;
  if (codeSet != 0) {
    ZrStringIterator it(text, codeSet, language, format);
    for (int i = 0; n < 0 || i < n; ++i) {
      const unsigned short w = it.GetNextOrder(1);
      if (w == 0 && n < 0) break;
      h = h * 9 + static_cast<uint32_t>(Key(w, it.GetScript()));
    }
  } else {
    for (int i = 0; n < 0 || i < n; ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      if (byte == 0 && n < 0) break;
      h = h * 9 + byte;
    }
  }
  return h;
}

namespace {

uint32_t HashCharacters(const ZrString& s, uint32_t mask) {
  uint32_t h = 0;
  const char* text = s.StrGet();
  if (s.GetCodeSet() == ZrCODESET_UNICODE) {
    const unsigned short length = s.Len();
    for (unsigned short i = 0; i < length; ++i) {
      unsigned short unit;
      std::memcpy(&unit, text + 2 * i, 2);
      h = h * 9 + (unit & mask);
    }
  } else {
    for (uint32_t i = 0; i < s.GetSize() && text[i] != 0; ++i)
      h = h * 9 + (static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i]))) &
                   mask);
  }
  return h;
}

}  // namespace

uint32_t HashZrString(const ZrString& s) { return HashCharacters(s, 0xFFFFFFFFu); }

uint32_t HashZrString7(const ZrString& s) { return HashCharacters(s, 0x7F); }

// ---- Positions for the type manager's index bounds

int WildcardPosition(unsigned char codeSet, unsigned char language, const char* text,
                     int questionIsOrdinary, int count, int& byteOffset, unsigned char format) {
  byteOffset = -1;
  if (text == nullptr) return -1;
  if (codeSet == 0) {
    for (int i = 0; count < 0 || i < count; ++i) {
      if (text[i] == 0) return -1;
      if (text[i] == '*' || (questionIsOrdinary == 0 && text[i] == '?')) {
        byteOffset = i;
        return i;
      }
    }
    return -1;
  }
  ZrStringIterator it(text, codeSet, language, format);
  for (;;) {
    const int at = static_cast<int>(it.GetData() - text);
    if (count >= 0 && !it.OverflowPending() && at / it.Width() >= count) return -1;
    const unsigned short w = it.GetNextOrder(1);
    if (w == 0) return -1;
    if (w == ZrString::AsteriskWeight() ||
        (questionIsOrdinary == 0 && w == ZrString::QuestionWeight())) {
      byteOffset = at;
      return at / it.Width();
    }
  }
}

double StringPositionEstimate(const ZrStringIterator& start, int count) {
  ZrStringIterator it(start);
  if (it.GetCodeSet() == 0) {
    const char* text = it.GetData();
    uint32_t value = 0;
    bool ended = text == nullptr;
    for (int i = 0; i < 4; ++i) {
      uint32_t b = 0;
      if (!ended && i < count) {
        b = static_cast<unsigned char>(text[i]);
        if (b == 0) ended = true;
        if (b >= 0x80) b = 127;
      }
      value = value * 128 + b;
    }
    return value;
  }
  uint32_t keys[3] = {0, 0, 0};
  int found = 0;
  unsigned char script = it.GetScript();
  for (int i = 0; i < count && found < 3; ++i) {
    const unsigned short w = it.GetNextOrder(1);
    if (w == 0) break;
    if (w <= 0x3EFF) continue;
    if (found == 0) script = it.GetScript();
    keys[found++] = static_cast<uint32_t>(Key(w, it.GetScript()) >> 8) & 0xFFFF;
  }
  const uint32_t high = (static_cast<uint32_t>(script & 0x7F) << 16) | keys[0];
  const uint32_t low = (keys[1] << 16) | keys[2];
  return static_cast<double>(high) * 4294967296.0 + low;
}
