// The legacy strings: their text operations, their one-byte collation maps
// (primary and secondary byte per character, one table per class), the
// comparison by those bytes, and the conversions into and out of the
// collation form that the type manager uses for index keys.
#include "zristring.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Primary bytes of 0x40 to 0x7F in ZrIString.
const unsigned char kPrimary40[64] = {
    0x40,                                                        // @
    0x54, 0x5B, 0x5E, 0x61, 0x69, 0x6F, 0x71, 0x73, 0x79, 0x7F,  // A-J
    0x81, 0x83, 0x85, 0x87, 0x90, 0x97, 0x99, 0x9B, 0x9D, 0x9F,  // K-T
    0xA5, 0xAB, 0xAD, 0xAF, 0xB3, 0xB7,                          // U-Z
    0x42, 0x43, 0x44, 0x45, 0x46,                                // [ \ ] ^ _
    0x41,                                                        // `
    0x4E, 0x5A, 0x5C, 0x60, 0x64, 0x6E, 0x70, 0x72, 0x74, 0x7E,  // a-j
    0x80, 0x82, 0x84, 0x86, 0x8A, 0x96, 0x98, 0x9A, 0x9C, 0x9E,  // k-t
    0xA0, 0xAA, 0xAC, 0xAE, 0xB0, 0xB6,                          // u-z
    0x47, 0x48, 0x49, 0x4A, 0x4B,                                // { | } ~ DEL
};

// A secondary of 0 means the primary stands alone, a value up to kAccentCodeLimit is an accent
// code, and a larger one is the primary of a second letter. ß in ZrIString is {0x9C, 0x9C} and so
// sorts as two s.
struct Collation {
  unsigned char primary;
  unsigned char secondary;
};

// Primary and secondary bytes of 0xC0 to 0xFF in ZrIString.
const Collation kUpperHalf[64] = {
    {0x54, 0x03}, {0x54, 0x02}, {0x54, 0x04}, {0x54, 0x05},  // C0
    {0x54, 0x01}, {0xBD, 0x00}, {0xB9, 0x00}, {0x5E, 0x01},
    {0x69, 0x03}, {0x69, 0x02}, {0x69, 0x04}, {0x69, 0x01},  // C8
    {0x79, 0x03}, {0x79, 0x02}, {0x79, 0x04}, {0x79, 0x01},
    {0x63, 0x00}, {0x89, 0x00}, {0x90, 0x03}, {0x90, 0x02},  // D0
    {0x90, 0x04}, {0x90, 0x05}, {0x90, 0x01}, {0x4C, 0x00},
    {0xBB, 0x00}, {0xA5, 0x03}, {0xA5, 0x02}, {0xA5, 0x04},  // D8
    {0xA5, 0x01}, {0xB3, 0x02}, {0xBF, 0x00}, {0x9C, 0x9C},
    {0x4E, 0x03}, {0x4E, 0x02}, {0x4E, 0x04}, {0x4E, 0x05},  // E0
    {0x4E, 0x01}, {0xBC, 0x00}, {0xB8, 0x00}, {0x5C, 0x01},
    {0x64, 0x03}, {0x64, 0x02}, {0x64, 0x04}, {0x64, 0x01},  // E8
    {0x74, 0x03}, {0x74, 0x02}, {0x74, 0x04}, {0x74, 0x01},
    {0x62, 0x00}, {0x88, 0x00}, {0x8A, 0x03}, {0x8A, 0x02},  // F0
    {0x8A, 0x04}, {0x8A, 0x05}, {0x8A, 0x01}, {0x4D, 0x00},
    {0xBA, 0x00}, {0xA0, 0x03}, {0xA0, 0x02}, {0xA0, 0x04},  // F8
    {0xA0, 0x01}, {0xB0, 0x02}, {0xBE, 0x00}, {0xB0, 0x01},
};

const unsigned char kAccentCodeLimit = 8;  // secondaries above are second primaries

// The 16-bit total of a stored image counts the text and its terminator:
// a value holds at most this many bytes, so that Len() and the image's
// total always hold its whole text.
const unsigned int kMaxLength = 0xFFFE;

// The map of one byte; `folded` gives the ZrCaseIString map.
Collation Map(unsigned char c, bool folded) {
  // Kept as they are, so digits and punctuation sort before the letters, and a non-zero byte never
  // maps to the 0 that ends a text.
  if (c < 0x40) return {c, 0};
  if (c < 0x80) {
    // Folding comes before the table lookup, so 'a' takes the 0x54 of 'A' instead of its own 0x4E.
    if (folded && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 0x20);
    return {kPrimary40[c - 0x40], 0};
  }
  if (c < 0xA0) {
    if (c == 0x8C) return {0x90, 0x69};  // Œ: O then E
    if (c == 0x9C) return folded ? Collation{0x90, 0x69} : Collation{0x8A, 0x64};  // œ
    if (c == 0x9F) return {0xB3, 0x01};  // Ÿ
    // 0x80 to 0x9F move to 0xE0 to 0xFF, above the primaries of the letters. FromCollationForm
    // takes the same 0x60 off again.
    return {static_cast<unsigned char>(c + 0x60), 0};
  }
  if (c < 0xC0) return {static_cast<unsigned char>(c + 0x10), 0};
  if (folded) {
    // These three must be tested before the general step of 0x20, which would turn ÷ into × (0xD7)
    // and ÿ into ß (0xDF). ß gets 0x9D here because that is the folded primary of S; the table's
    // 0x9C belongs to the lower-case s.
    if (c == 0xDF) return {0x9D, 0x9D};  // ß: S then S
    if (c == 0xF7) return {0x4D, 0x00};  // ÷
    if (c == 0xFF) return {0xB3, 0x01};  // ÿ
    if (c >= 0xE0) c = static_cast<unsigned char>(c - 0x20);
  }
  return kUpperHalf[c - 0xC0];
}

template <class Derived>
constexpr bool IsFolded() {
  return false;
}
// The specialization selects the folded map for ZrCaseIString. It has to stand before the member
// functions that call IsFolded, and another case-blind class would need one of its own.
template <>
constexpr bool IsFolded<ZrCaseIString>() {
  return true;
}

// Yields the primary bytes of one side of a comparison.
class Yielder {
 public:
  // The text is neither copied nor owned: it must end with a zero byte and outlive the object.
  Yielder(const char* text, unsigned char flags, bool folded, bool accentsCount)
      : p_(reinterpret_cast<const unsigned char*>(text)),
        asIs_((flags & ZR_ISTRING_COLLATION_FORM) != 0),
        folded_(folded),
        accentsCount_(accentsCount) {}

  unsigned char Next() {
    // The second primary of the previous character goes out before the next character is read.
    if (pending_ != 0) {
      const unsigned char byte = pending_;
      pending_ = 0;
      return byte;
    }
    const unsigned char c = *p_;
    // p_ stays on the terminator, so further calls keep giving 0.
    if (c == 0) return 0;
    ++p_;
    // Text already in collation form holds primaries; mapping it again would give wrong bytes.
    if (asIs_) return c;
    const Collation map = Map(c, folded_);
    if (map.secondary == 0) return map.primary;
    // With accents counted the code is added to the primary: À gives 0x54 + 3 = 0x57, still below
    // the 0x5B of B. Without them À gives 0x54, the same as A.
    if (map.secondary <= kAccentCodeLimit)
      return accentsCount_ ? static_cast<unsigned char>(map.primary + map.secondary) : map.primary;
    // With accents counted a double letter yields one byte just below its first letter: ß gives
    // 0x9C, before the 0x9D of S, and no second byte follows.
    if (accentsCount_) return static_cast<unsigned char>(map.primary - 1);
    pending_ = map.secondary;
    return map.primary;
  }

 private:
  const unsigned char* p_;
  const bool asIs_;
  const bool folded_;
  const bool accentsCount_;
  unsigned char pending_ = 0;
};

// A zero byte that operator[] of an empty value refers to.
char noText = 0;

}  // namespace

// ---- Construction

template <class Derived>
void ZrLegacyString<Derived>::Set(const char* s, unsigned int n) {
  // The old text goes before the new one is copied, so s must not point into this value's own
  // text. An empty result is held as a null text_, which the other methods test for. The form
  // flags are left to the caller.
  delete[] text_;
  text_ = nullptr;
  if (s == nullptr || n == 0) return;
  if (n > kMaxLength) n = kMaxLength;
  text_ = new char[n + 1];
  std::memcpy(text_, s, n);
  text_[n] = 0;
}

template <class Derived>
void ZrLegacyString<Derived>::SetNumber(const char* format, ...) {
  // The longest text that "%f" makes of a finite double, about 317 characters, fits; vsnprintf
  // would cut anything longer.
  char number[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(number, sizeof number, format, arguments);
  va_end(arguments);
  Set(number, static_cast<unsigned int>(std::strlen(number)));
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(const ZrLegacyString& other) {
  if (other.text_ != nullptr)
    Set(other.text_, static_cast<unsigned int>(std::strlen(other.text_)));
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(char c) {
  if (c != 0) Set(&c, 1);
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(const char* s) {
  if (s != nullptr) Set(s, static_cast<unsigned int>(std::strlen(s)));
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(const char* s, unsigned short n) {
  if (s == nullptr) return;
  // Stops at a zero byte or after n characters, so s needs no terminator when it holds at least n
  // characters.
  unsigned short length = 0;
  while (length < n && s[length] != 0) ++length;
  Set(s, length);
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(short value) {
  SetNumber("%d", static_cast<int>(value));
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(int value) {
  SetNumber("%d", value);
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(long value) {
  SetNumber("%ld", value);
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(unsigned long value) {
  SetNumber("%lu", value);
}

template <class Derived>
ZrLegacyString<Derived>::ZrLegacyString(double value) {
  SetNumber("%f", value);
}

template <class Derived>
ZrLegacyString<Derived>::~ZrLegacyString() {
  delete[] text_;
}

// ---- Conversions and assignment

template <class Derived>
ZrLegacyString<Derived>::operator int() const {
  return text_ != nullptr ? std::atoi(text_) : 0;
}

template <class Derived>
ZrLegacyString<Derived>::operator short() const {
  // The int is narrowed to short, so "70000" gives 4464 with a 16-bit short.
  return static_cast<short>(text_ != nullptr ? std::atoi(text_) : 0);
}

template <class Derived>
ZrLegacyString<Derived>::operator long() const {
  return text_ != nullptr ? std::atol(text_) : 0;
}

template <class Derived>
ZrLegacyString<Derived>::operator double() const {
  return text_ != nullptr ? std::atof(text_) : 0;
}

template <class Derived>
Derived& ZrLegacyString<Derived>::operator=(const ZrLegacyString& s) {
  // Without this test Set would free the text it is about to copy.
  if (&s == this) return Self();
  Set(s.text_, s.text_ != nullptr ? static_cast<unsigned int>(std::strlen(s.text_)) : 0);
  // The flags travel with the text, because Compare uses such flags to decide whether bytes are
  // still to be mapped.
  formFlags_ = s.formFlags_;
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::operator=(const char* s) {
  // Copied first: s may lie in this value's own text.
  const ZrLegacyString copy(s);
  Set(copy.text_, copy.Len());
  // The new text is plain characters, whatever form the old one had.
  formFlags_ = 0;
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::operator+=(const ZrLegacyString& s) {
  // Adding a value to itself works, since Insert builds the new text before it frees the old one.
  return Insert(s, Len());
}

// The sum is subject to the limit in Insert: what goes beyond kMaxLength is dropped from the end
// of b.
ZrIString operator+(const ZrIString& a, const ZrIString& b) {
  ZrIString sum(a);
  sum += b;
  return sum;
}

ZrCaseIString operator+(const ZrCaseIString& a, const ZrCaseIString& b) {
  ZrCaseIString sum(a);
  sum += b;
  return sum;
}

// ---- Access and editing

template <class Derived>
char& ZrLegacyString<Derived>::operator[](int i) {
  if (text_ == nullptr) {
    // Reset on each call, because an earlier caller may have written through the reference, which
    // all empty values share.
    noText = 0;
    return noText;
  }
  // The index is not checked; i must lie within the text or on its terminator.
  return text_[i];
}

template <class Derived>
unsigned short ZrLegacyString<Derived>::Len() const {
  // Counted afresh on each call. The cast loses nothing as long as the text keeps to kMaxLength.
  return text_ != nullptr ? static_cast<unsigned short>(std::strlen(text_)) : 0;
}

template <class Derived>
Derived& ZrLegacyString<Derived>::Insert(const ZrLegacyString& s, unsigned short pos) {
  const unsigned int length = Len();
  // What does not fit below the limit is left out.
  unsigned int added = s.Len();
  // The length is at most kMaxLength, so the subtraction cannot wrap. The leading part of s is the
  // part that is kept.
  if (added > kMaxLength - length) added = kMaxLength - length;
  if (added == 0) return Self();
  if (pos > length) pos = static_cast<unsigned short>(length);
  char* text = new char[length + added + 1];
  // The guards here and below also keep memcpy away from the null text_ of an empty value.
  // Inserting "XY" at 1 into "abcd" copies "a", "XY" and "bcd".
  if (pos > 0) std::memcpy(text, text_, pos);
  std::memcpy(text + pos, s.text_, added);
  if (length > pos) std::memcpy(text + pos + added, text_ + pos, length - pos);
  text[length + added] = 0;
  delete[] text_;
  text_ = text;
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::Replace(const ZrLegacyString& s, unsigned short pos) {
  const unsigned int length = Len();
  if (pos > length || s.text_ == nullptr) return Self();
  unsigned int count = s.Len();
  // The text never grows: putting "XYZ" at 4 into "abcdef" gives "abcdXY". memmove is used since s
  // may be this same value.
  if (count > length - pos) count = length - pos;
  std::memmove(text_ + pos, s.text_, count);
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::Fill(unsigned short n, char c) {
  if (n == 0) return Self();
  if (n > kMaxLength) n = kMaxLength;
  // A shorter text is replaced by n characters, while a longer one keeps its tail: with 'x',
  // "abcdef" becomes "xxxdef" for n = 3 and "xxxxxxxx" for n = 8.
  if (Len() < n) {
    delete[] text_;
    text_ = new char[n + 1];
    text_[n] = 0;
  }
  std::memset(text_, c, n);
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::Expand(unsigned short n, char c) {
  if (n > kMaxLength) n = kMaxLength;
  const unsigned int length = Len();
  // n is the total length wanted, not the number to add: "ab" with n = 5 and '.' becomes "ab...",
  // and a text that is long enough stays unchanged.
  if (length >= n) return Self();
  char* text = new char[n + 1];
  if (length > 0) std::memcpy(text, text_, length);
  std::memset(text + length, c, n - length);
  text[n] = 0;
  delete[] text_;
  text_ = text;
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::Cut(unsigned short pos, unsigned short n) {
  const unsigned int length = Len();
  if (n == 0 || pos > length) return Self();
  const unsigned int count = n > length - pos ? length - pos : n;
  // Cutting everything returns to the null text_ of an empty value. An empty value also ends here,
  // so the memmove below never sees a null text.
  if (count == length) {
    Set(nullptr, 0);
    return Self();
  }
  // The + 1 takes the terminator along. Cut(1, 2) on "abcdef" moves the four bytes "def" and zero,
  // leaving "adef".
  std::memmove(text_ + pos, text_ + pos + count, length - pos - count + 1);
  return Self();
}

template <class Derived>
Derived ZrLegacyString<Derived>::Copy(unsigned short pos, unsigned short n) const {
  Derived copy;
  const unsigned int length = Len();
  if (n == 0 || pos > length) return copy;
  // A count past the end is cut to what remains: Copy(4, 5) of "abcdef" gives "ef".
  const unsigned int count = n > length - pos ? length - pos : n;
  copy.Set(text_ + pos, count);
  return copy;
}

template <class Derived>
int ZrLegacyString<Derived>::SubStringPos(const ZrLegacyString& s) const {
  const unsigned int length = Len();
  const unsigned int wanted = s.Len();
  // Written as a sum because length - wanted would wrap when s is the longer one. The bytes
  // themselves are compared, so case counts in ZrCaseIString too. An empty s is found at 0, even
  // in an empty value.
  for (unsigned int p = 0; p + wanted <= length; ++p) {
    if (wanted == 0 || std::memcmp(text_ + p, s.text_, wanted) == 0) return static_cast<int>(p);
  }
  return -1;
}

template <class Derived>
Derived& ZrLegacyString<Derived>::ToUpper() {
  for (char* p = text_; p != nullptr && *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The gap at 0xF7 leaves ÷ alone. œ and ÿ have capitals that are not 0x20 away and are handled
    // below. ß stays, so the length never changes.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE))
      *p = static_cast<char>(c - 0x20);
    else if (c == 0x9C)
      *p = static_cast<char>(0x8C);
    else if (c == 0xFF)
      *p = static_cast<char>(0x9F);
  }
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::ToLower() {
  for (char* p = text_; p != nullptr && *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The mirror of ToUpper: the gap at 0xD7 leaves × alone, and ß at 0xDF is already lower case.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE))
      *p = static_cast<char>(c + 0x20);
    else if (c == 0x8C)
      *p = static_cast<char>(0x9C);
    else if (c == 0x9F)
      *p = static_cast<char>(0xFF);
  }
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::SpaceToZero() {
  for (char* p = text_; p != nullptr && *p != 0; ++p) {
    // Replaces spaces anywhere in the text, not just leading ones: "1 2" becomes "102".
    if (*p == ' ') *p = '0';
  }
  return Self();
}

template <class Derived>
Derived& ZrLegacyString<Derived>::ZeroToSpace() {
  for (char* p = text_; p != nullptr && *p != 0; ++p) {
    // Zeros inside and at the end go too: "100" becomes "1" and two spaces.
    if (*p == '0') *p = ' ';
  }
  return Self();
}

// ---- The legacy collation form

template <class Derived>
void ZrLegacyString<Derived>::CollationMap(unsigned char c, unsigned char& primary,
                                           unsigned char& secondary) {
  const Collation map = Map(c, IsFolded<Derived>());
  primary = map.primary;
  secondary = map.secondary;
}

template <class Derived>
int ZrLegacyString<Derived>::Compare(const char* left, const char* right, unsigned int n,
                                     unsigned char leftFlags, unsigned char rightFlags) {
  // A null text sorts before any other, even an empty one. Callers may rely on the sign alone,
  // since the size of the result is just a byte difference.
  if (left == nullptr) return right == nullptr ? 0 : -1;
  if (right == nullptr) return 1;
  if (left[0] == 0 || right[0] == 0)
    return static_cast<unsigned char>(left[0]) - static_cast<unsigned char>(right[0]);
  const bool folded = IsFolded<Derived>();
  // The left flags alone decide about accents, for both sides, so that both yield comparable
  // bytes. ZrIString never counts them.
  const bool accentsCount = folded && (leftFlags & ZR_ISTRING_ACCENTS_COUNT) != 0;
  Yielder l(left, leftFlags, folded, accentsCount);
  Yielder r(right, rightFlags, folded, accentsCount);
  // n limits the bytes yielded, not the characters, and 0 means no limit. Without accents ß takes
  // two steps in ZrCaseIString and equals "ss", so a result of 0 does not mean identical texts.
  for (unsigned int step = 0; n == 0 || step < n; ++step) {
    const unsigned char a = l.Next();
    const unsigned char b = r.Next();
    if (a != b) return a - b;
    if (a == 0) break;
  }
  return 0;
}

template <class Derived>
unsigned int ZrLegacyString<Derived>::ToCollationForm(char* dest, const char* text,
                                                      unsigned int m) {
  unsigned int written = 0;
  auto put = [&](unsigned char byte) {
    // With m = 0 there is no limit, and dest must have room for CollationLength(text) + 1 bytes.
    if (m != 0 && written >= m) return false;
    dest[written++] = static_cast<char>(byte);
    return true;
  };
  for (const char* p = text; p != nullptr && *p != 0; ++p) {
    const Collation map = Map(static_cast<unsigned char>(*p), IsFolded<Derived>());
    if (!put(map.primary)) return written;
    // Accent codes are dropped and only second primaries are written. The limit may fall between
    // the two bytes of one character.
    if (map.secondary > kAccentCodeLimit && !put(map.secondary)) return written;
  }
  // The terminator is written, and counted in the result, only when it fits: "ab" with m = 2 gives
  // two bytes and no terminator.
  put(0);
  return written;
}

template <class Derived>
unsigned int ZrLegacyString<Derived>::CollationLength(const char* text) {
  unsigned int length = 0;
  for (const char* p = text; p != nullptr && *p != 0; ++p)
    length += Map(static_cast<unsigned char>(*p), IsFolded<Derived>()).secondary > kAccentCodeLimit
                  ? 2
                  : 1;
  return length;
}

template <class Derived>
unsigned int ZrLegacyString<Derived>::CollationFormSize(const Derived* values, unsigned int count,
                                                        unsigned char format) {
  unsigned int size = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const ZrLegacyString& value = values[i];
    // A value already in collation form is not expanded a second time, so its plain length counts.
    const bool keyForm =
        (format & 0x80) != 0 && (value.formFlags_ & ZR_ISTRING_COLLATION_FORM) == 0;
    size += (keyForm ? CollationLength(value.text_) : value.Len()) + 1;
  }
  return size;
}

// Works back from the folded map, so case and dropped accents do not return: Ä was written as 0x54
// and comes back as A. A null form gives just the terminator.
unsigned int ZrCaseIString::FromCollationForm(char* dest, const char* form, unsigned int m) {
  unsigned int written = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(form);
  while (p != nullptr && *p != 0 && (m == 0 || written < m)) {
    const unsigned char primary = p[0];
    const unsigned char next = p[1];
    int character = -1;
    unsigned int consumed = 1;
    // A letter of the upper half whose second byte follows.
    for (int c = 0xC0; c <= 0xFF && character < 0; ++c) {
      const Collation map = Map(static_cast<unsigned char>(c), true);
      // The last test keeps a doubled primary from being read as ß: 0x9D 0x9D comes back as "SS".
      if (map.primary == primary && map.secondary == next && next != primary) {
        character = c;
        // The terminator is never consumed as a second byte.
        consumed = next != 0 ? 2 : 1;
      }
    }
    // Else the ASCII character of that primary (letters in upper case).
    for (int c = 0x40; c <= 0x7F && character < 0; ++c) {
      // The search goes upwards, so the capital is found before the small letter that shares its
      // folded primary.
      if (Map(static_cast<unsigned char>(c), true).primary == primary) character = c;
    }
    // Else the inverse of the offset ranges.
    if (character < 0) {
      // Reached only when no ASCII character has this primary, so 0xB3 is already Y. 0xB1 gives
      // 0xA1, 0xE5 gives 0x85, and 0x31 stays the digit 1.
      if (primary >= 0xB0 && primary <= 0xCF)
        character = primary - 0x10;
      else if (primary >= 0xE0)
        character = primary - 0x60;
      else
        character = primary;
    }
    dest[written++] = static_cast<char>(character);
    p += consumed;
  }
  if (m == 0 || written < m) dest[written++] = 0;
  return written;
}

// The member functions are defined in this source file, so other files link against these two
// instantiations. A further class derived from the template would need its own line here.
template class ZrLegacyString<ZrIString>;
template class ZrLegacyString<ZrCaseIString>;
