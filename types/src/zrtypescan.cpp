// The legacy pattern match (one remembered star, restarted one character
// further on each mismatch), the wildcard search, the checked scans of
// simple values and the element step.
#include "zrtypescan.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zrformatcheck.h"
#include "zristring.h"

namespace {

const int kCannotCompare = 2101;
const unsigned char kCollationForm = 0x80;
const unsigned char kLastAccentCode = 8;  // secondaries above are expansion letters

struct Key {
  unsigned char primary;
  unsigned char secondary;
};

// A character's key: raw for a text in collation form, else the class's map.
Key CaseIKey(unsigned char c, unsigned char flags) {
  // A byte in collation form gets secondary 0, so two such texts are compared on their raw bytes
  // alone.
  if ((flags & kCollationForm) != 0) return Key{c, 0};
  Key key{};
  ZrCaseIString::CollationMap(c, key.primary, key.secondary);
  return key;
}

// What the comparison of one pattern character with one text character
// gives: a match, a mismatch, or, for a collation-form text against a plain
// pattern, a match of the whole pattern at once.
enum class Outcome { kSame, kDifferent, kMatchAll };

struct PlainRule {
  bool MatchAllOnQuestion() const { return false; }
  Outcome Compare(unsigned char p, unsigned char t) const {
    return p == t ? Outcome::kSame : Outcome::kDifferent;
  }
};

struct CaseIRule {
  unsigned char patternFlags;
  unsigned char textFlags;
  // True for a collation-form text against a plain pattern. Such a text carries no accent code, so
  // differing secondaries cannot count as a mismatch.
  bool LooseText() const {
    return (textFlags & kCollationForm) != 0 && (patternFlags & kCollationForm) == 0;
  }
  bool MatchAllOnQuestion() const { return LooseText(); }
  Outcome Compare(unsigned char p, unsigned char t) const {
    const Key kp = CaseIKey(p, patternFlags);
    const Key kt = CaseIKey(t, textFlags);
    if (kp.primary != kt.primary) return Outcome::kDifferent;
    if (kp.secondary == kt.secondary) return Outcome::kSame;
    if (!LooseText()) return Outcome::kDifferent;
    // With equal primaries, a pattern secondary of 3 passes as the same character, while 9 lies
    // above kLastAccentCode and ends the whole match with success.
    return kp.secondary > kLastAccentCode ? Outcome::kMatchAll : Outcome::kSame;
  }
};

// A character without a case of its own stands for itself, which is how an escaped star, question
// mark or backslash becomes a literal.
unsigned char Escaped(unsigned char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;
  }
}

// Returns 1 or 0; a null pattern or text counts as empty. For "a*bc" against "abbc", "bc" is tried
// at offset 1, fails at offset 2 and is retried there with success. A later star replaces the
// remembered one.
template <class Rule>
int Match(const char* patternText, const char* textText, const Rule& rule) {
  const auto* p = reinterpret_cast<const unsigned char*>(patternText != nullptr ? patternText : "");
  const auto* t = reinterpret_cast<const unsigned char*>(textText != nullptr ? textText : "");
  const unsigned char* starPattern = nullptr;
  const unsigned char* starText = nullptr;
  for (;;) {
    // 1. Both at their ends.
    if (*p == 0 && *t == 0) return 1;
    // 2. A star: remember where matching resumes.
    if (*p == '*') {
      starPattern = ++p;
      starText = t;
      continue;
    }
    // 3. One character.
    if (*p == '?') {
      // Tested before the end of the text, so a loose question mark accepts even an empty rest.
      if (rule.MatchAllOnQuestion()) return 1;
      if (*t == 0) return 0;
      ++p;
      ++t;
      continue;
    }
    // 4. An escaped character.
    unsigned char c = *p;
    int length = 1;
    if (c == '\\') {
      if (p[1] == 0) return 0;
      c = Escaped(p[1]);
      length = 2;
    }
    // 5. The character itself, or a restart behind the star.
    const Outcome outcome = rule.Compare(c, *t);
    if (outcome == Outcome::kMatchAll) return 1;
    if (outcome == Outcome::kSame) {
      p += length;
      if (*t != 0) ++t;
      continue;
    }
    // With the text used up, a restart would have even less to match, so the answer is final. A
    // trailing star reaches the end by restarting once per remaining character.
    if (*t == 0 || starPattern == nullptr) return 0;
    t = ++starText;
    p = starPattern;
  }
}

// Copying bytes lets destination be unaligned; it must have room for sizeof value bytes.
template <typename Value>
void Put(void* destination, const Value& value) {
  std::memcpy(destination, &value, sizeof value);
}

const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int IStringPatternMatch(const char* pattern, const char* text, unsigned char, unsigned char) {
  return Match(pattern, text, PlainRule{});
}

int CaseIStringPatternMatch(const char* pattern, const char* text, unsigned char patternFlags,
                            unsigned char textFlags) {
  return Match(pattern, text, CaseIRule{patternFlags, textFlags});
}

int FirstWildcardPosition(const char* text, unsigned char) {
  if (text == nullptr) return -1;
  const char* found = std::strpbrk(text, "*?\\");
  return found != nullptr ? static_cast<int>(found - text) : -1;
}

// ---- Scans

int ZrScan8(const char* text, const char* format, void* destination) {
  unsigned int number = 0;
  // Hexadecimal text takes precedence over the format: "0x41" stores the byte 0x41, and "0x1FF"
  // keeps its low byte 0xFF.
  if (std::sscanf(Text(text), "0x%x", &number) == 1) {
    Put(destination, static_cast<unsigned char>(number & 0xFF));
    return 0;
  }
  // sscanf writes through a pointer of the type the format names, so a format that does not fit
  // value is replaced before the call.
  if (!ZrScanFormatFits(format, ZrScanKind::kByte)) format = "%c";
  unsigned char value = 0;
  if (std::sscanf(Text(text), format, &value) == 1) Put(destination, value);
  return 0;
}

int ZrScan16(const char* text, const char* format, void* destination) {
  if (!ZrScanFormatFits(format, ZrScanKind::kShort)) format = "%hd";
  short value = 0;
  if (std::sscanf(Text(text), format, &value) == 1) Put(destination, value);
  return 0;
}

int ZrScan32(const char* text, const char* format, void* destination) {
  if (ZrScanFormatFits(format, ZrScanKind::kInt)) {
    int32_t value = 0;
    if (std::sscanf(Text(text), format, &value) == 1) Put(destination, value);
    return 0;
  }
  if (!ZrScanFormatFits(format, ZrScanKind::kLong)) format = "%ld";
  long value = 0;
  // Signed and unsigned 32-bit values both pass: -1 and 4294967295 store the same four bytes,
  // while 4294967296 leaves destination unchanged.
  if (std::sscanf(Text(text), format, &value) == 1 && value >= INT32_MIN && value <= UINT32_MAX)
    Put(destination, static_cast<uint32_t>(value));
  return 0;
}

int ZrScanFloat(const char* text, const char* format, void* destination) {
  if (!ZrScanFormatFits(format, ZrScanKind::kFloat)) format = "%f";
  float value = 0;
  if (std::sscanf(Text(text), format, &value) == 1) Put(destination, value);
  return 0;
}

int ZrScanDouble(const char* text, const char* format, void* destination) {
  if (ZrScanFormatFits(format, ZrScanKind::kLdexp)) {
    double mantissa = 0;
    int exponent = 0;
    // Both numbers must be read: 0.5 and 3 give 0.5 x 2^3 = 4.
    if (std::sscanf(Text(text), format, &mantissa, &exponent) == 2)
      Put(destination, std::ldexp(mantissa, exponent));
    return 0;
  }
  if (!ZrScanFormatFits(format, ZrScanKind::kDouble)) format = "%lf";
  double value = 0;
  if (std::sscanf(Text(text), format, &value) == 1) Put(destination, value);
  return 0;
}

// Moves only if position stays before end: with 12 bytes and step 4 the offsets go 0, 4, 8, and
// the third call returns kCannotCompare without moving. Testing position first keeps the
// difference positive for the unsigned cast.
int NextElement(const char*& position, const char* end, uint32_t step) {
  if (position >= end || step >= static_cast<uintptr_t>(end - position)) return kCannotCompare;
  position += step;
  return 0;
}
