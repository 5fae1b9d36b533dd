// The string value: its buffer, the one edit step through which every change
// of the characters goes, the conversion of whole texts between code sets,
// number conversions and trimming. The shared empty string is made when the
// library loads. Buffers are exactly sized and never grow beyond 0xFFFD bytes;
// small ones come from pools by size.
#include "zrstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zrassert.h"
#include "zrblockpool.h"
#include "zrchar.h"
#include "zrcodeset.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrlngcxt.h"
#include "zrstriter.h"
#include "zrtypeopts.h"

// With 8-byte pointers, the 12 bytes of members are padded to 16. A further member or a virtual
// method can change the size of every handle and stops the build here.
static_assert(sizeof(ZrString) == 16, "a string handle is a pointer and four bytes of fields");

namespace {

// What StrGet answers for a string without buffer; two bytes, so that a
// 16-bit reader finds its terminator too.
char emptyText[2] = {0, 0};

// Built by the default constructor at load time, so it keeps the code set and language that were
// the defaults at that moment, whatever is set later.
const ZrString emptyString;

unsigned char Default8() { return ZrLanguageContext::GetDefault8CodeSet(); }
unsigned char Default16() { return ZrLanguageContext::GetDefault16CodeSet(); }
unsigned char DefaultLanguage() { return ZrLanguageContext::GetDefaultLanguage(); }

// Passed on as the line argument of the assertion, to tell an overflow in CopyMapped from one in
// the other changes. They are fixed numbers and do not follow the lines of this file.
const int kEditOverflowLine = 1361;
const int kCopyMappedOverflowLine = 1150;

// The report of an edit that would need a buffer above 0xFFFD bytes: raised
// when "stringOverflow" of section "debug" is true (read once, at the first
// report) or when there is no process configuration.
void ReportOverflow(int line) {
  static bool keyRead = false;
  static unsigned short reportOverflow = 0;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (!keyRead) {
    keyRead = true;
    const char* debug[] = {"debug", nullptr};
    if (config != nullptr) config->Get("stringOverflow", reportOverflow, debug);
  }
  // Without a configuration the report is raised whatever the key would say; with one, the key
  // must be non-zero.
  if (reportOverflow != 0 || config == nullptr)
    ZARN_assert("\"String overflow\" && 0", "src\\zrstring", line);
}

// The largest buffer of whole characters of `width` within the limit.
uint32_t LargestBuffer(unsigned short width) { return kZrStringMaxSize / width * width; }

// Code set 0 stands for the native code set wherever characters are mapped.
unsigned char MappingCodeSet(unsigned char codeSet) {
  return codeSet == 0 ? ZrLanguageContext::GetNativeCodeSet() : codeSet;
}

// Copied with memcpy because a text may start at an odd address, where a direct 16-bit read is not
// allowed on every platform.
unsigned short ReadUnit(const char* p) {
  unsigned short unit;
  std::memcpy(&unit, p, 2);
  return unit;
}

// ---- String buffers
//
// A batch of a thousand loads makes a thousand strings and its release frees
// them again, more than the heap's per-thread cache holds, so that every
// buffer would take the heap's slow path. Buffers of up to kBufferPoolCount *
// kBufferStep bytes therefore come from pools by size, in steps of
// kBufferStep, and go back there; larger ones take the heap. The pool follows
// from the size alone: a string's size_ is always the byte count its buffer
// was made with, so that the buffer goes back where it came from.

constexpr uint32_t kBufferStep = 16;
constexpr uint32_t kBufferPoolCount = 16;

struct StringBuffers;
using BufferPools = ZrSizeClassPools<kBufferStep, kBufferPoolCount, StringBuffers>;

// A new buffer of `size` bytes, uninitialised. Memory running short is met
// as a new expression meets it: the new handler, then std::bad_alloc.
char* NewBuffer(uint32_t size) {
  const size_t pool = BufferPools::ClassOf(size);
  if (!BufferPools::Pooled(pool)) return new char[size];
  for (;;) {
    if (void* block = BufferPools::Take(pool)) return static_cast<char*>(block);
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

char* NewZeroedBuffer(uint32_t size) {
  char* buffer = NewBuffer(size);
  std::memset(buffer, 0, size);
  return buffer;
}

// Gives back a buffer of NewBuffer made with `size` bytes; null is none.
void FreeBuffer(char* buffer, uint32_t size) noexcept {
  if (buffer == nullptr) return;
  const size_t pool = BufferPools::ClassOf(size);
  if (!BufferPools::Pooled(pool))
    delete[] buffer;
  else
    BufferPools::Give(pool, buffer);
}

// Converts the text at `source` (up to its terminator, at most `maxChars`
// characters) from one code set into another, character by character
// through ZrChar assignment. Returns a zero-filled buffer (of NewBuffer) of
// (characters + 1) x target width bytes; `chars` receives the character
// count.
char* ConvertText(const char* source, unsigned char sourceCodeSet, unsigned char language,
                  unsigned char format, unsigned char targetCodeSet, uint32_t maxChars,
                  uint32_t& chars) {
  const unsigned char from = MappingCodeSet(sourceCodeSet);
  const unsigned char to = MappingCodeSet(targetCodeSet);
  const unsigned short sourceWidth = ZrString::WidthOf(from);
  const unsigned short targetWidth = ZrString::WidthOf(to);
  uint32_t length = 0;
  while (length < maxChars &&
         (sourceWidth == 1 ? source[length] != 0 : ReadUnit(source + 2 * length) != 0))
    ++length;
  chars = length;
  char* buffer = NewZeroedBuffer((length + 1) * targetWidth);
  ZrStringIterator in(source, from, language, format);
  ZrStringIterator out(buffer, to, language, 1);
  for (uint32_t i = 0; i < length; ++i, ++in, ++out) *out = *in;
  return buffer;
}

// Copies bytes into a new buffer without writing at or beyond `limit`.
void PutBytes(char* buffer, uint32_t limit, uint64_t offset, const char* source, uint64_t count,
              unsigned char format, unsigned short width) {
  // This test must come first: with an offset beyond the limit, the subtraction in the next step
  // would wrap to a huge count.
  if (offset >= limit || count == 0) return;
  count = std::min<uint64_t>(count, limit - offset);
  // Only 16-bit text stored high byte first goes through ShortStore, which is given a count of
  // units and not of bytes. Bytes in memory order are copied as they are.
  if (width == 2 && (format & kZrFormatIntOrderMask) == kZrFormatMsbFirst)
    ShortStore(buffer + offset, source, format, static_cast<uint32_t>(count / 2));
  else
    std::memcpy(buffer + offset, source, count);
}

}  // namespace

// ---- Construction

ZrString::ZrString()
    : ZrString(ZrLanguageContext::GetDefaultCodeSet(), DefaultLanguage()) {}

// A null text_ with size_ 0 is the state without a buffer. The methods test for it, and StrGet
// answers it with the shared empty text, so no allocation is made for an empty string.
ZrString::ZrString(unsigned char codeSet, unsigned char language)
    : text_(nullptr), size_(0), codeSet_(codeSet), language_(language) {}

// Len stops at the terminator, so the copy gets a buffer of the exact size even when the other one
// is larger. A string without buffer gives a copy without buffer.
ZrString::ZrString(const ZrString& other) : ZrString(other.codeSet_, other.language_) {
  if (other.text_ != nullptr) SetText(other.text_, other.codeSet_, other.Len());
}

// The character is handed over with a terminator, so that the edit's look at
// its first unit never reads past it.
ZrString::ZrString(char c) : ZrString(Default8(), DefaultLanguage()) {
  const char text[2] = {c, 0};
  if (c != 0) SetText(text, codeSet_, 1);
}

ZrString::ZrString(unsigned short c) : ZrString(Default16(), DefaultLanguage()) {
  if (c != 0) SetText(reinterpret_cast<const char*>(&c), codeSet_, 1);
}

ZrString::ZrString(const char* s) : ZrString(Default8(), DefaultLanguage()) {
  if (s != nullptr) SetText(s, codeSet_, TextLength(s, 1));
}

ZrString::ZrString(const char* s, unsigned short n) : ZrString(Default8(), DefaultLanguage()) {
  // 0xFFFF asks for the length to be measured. Any other n is taken at its word, so s must hold n
  // readable characters but needs no terminator.
  if (s != nullptr && n != 0) SetText(s, codeSet_, n == 0xFFFF ? TextLength(s, 1) : n);
}

ZrString::ZrString(const unsigned short* s) : ZrString(Default16(), DefaultLanguage()) {
  const char* text = reinterpret_cast<const char*>(s);
  if (s != nullptr) SetText(text, codeSet_, TextLength(text, 2));
}

ZrString::ZrString(const unsigned short* s, unsigned short n)
    : ZrString(Default16(), DefaultLanguage()) {
  const char* text = reinterpret_cast<const char*>(s);
  if (s != nullptr && n != 0) SetText(text, codeSet_, n == 0xFFFF ? TextLength(text, 2) : n);
}

// Number texts, set as 8-bit text in the default 8-bit code set.
ZrString::ZrString(short value) : ZrString(Default8(), DefaultLanguage()) {
  SetNumberText("%d", static_cast<int>(value));
}

ZrString::ZrString(int value) : ZrString(Default8(), DefaultLanguage()) {
  SetNumberText("%d", value);
}

// Unsigned values have their own format, so that values above the signed range do not come out
// negative.
ZrString::ZrString(unsigned int value) : ZrString(Default8(), DefaultLanguage()) {
  SetNumberText("%u", value);
}

ZrString::ZrString(long value) : ZrString(Default8(), DefaultLanguage()) {
  SetNumberText("%ld", value);
}

ZrString::ZrString(unsigned long value) : ZrString(Default8(), DefaultLanguage()) {
  SetNumberText("%lu", value);
}

ZrString::ZrString(double value) : ZrString(Default8(), DefaultLanguage()) {
  // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 becomes "0.3". In return, not
  // every double can be read back exactly from its text.
  SetNumberText("%.15g", value);
}

void ZrString::SetNumberText(const char* format, ...) {
  char number[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(number, sizeof number, format, arguments);
  va_end(arguments);
  SetText(number, codeSet_, TextLength(number, 1));
}

ZrString::~ZrString() { Destroy(); }

// Sets the fields without releasing anything, so it is meant for a handle that owns no buffer at
// that time; Destroy is the one that releases.
void ZrString::Init() {
  text_ = nullptr;
  size_ = 0;
  codeSet_ = ZrLanguageContext::GetDefaultCodeSet();
  language_ = DefaultLanguage();
}

void ZrString::Destroy() {
  FreeBuffer(text_, size_);
  text_ = nullptr;
  size_ = 0;
  codeSet_ = 0;
  language_ = 0;
}

void ZrString::Destruct(ZrString& other) {
  if (&other == this) return;
  FreeBuffer(text_, size_);
  text_ = other.text_;
  size_ = other.size_;
  codeSet_ = other.codeSet_;
  language_ = other.language_;
  other.text_ = nullptr;
  other.size_ = 0;
}

const ZrString& ZrString::EmptyString() { return emptyString; }

// ---- Assignment and appending

ZrString& ZrString::operator=(const ZrString& s) {
  // Destroy would otherwise free the very text that is about to be copied.
  if (&s == this) return *this;
  if (text_ != nullptr) Destroy();
  // Set after Destroy, which clears it, and before SetText, so that Edit sees equal code sets and
  // copies the bytes without conversion.
  codeSet_ = s.codeSet_;
  if (s.text_ != nullptr) SetText(s.text_, s.codeSet_, s.Len());
  language_ = s.language_;
  return *this;
}

// The text is made into a new string first, which also holds when it lies
// inside this string's own buffer.
ZrString& ZrString::operator=(const char* s) {
  ZrString made(s);
  Destruct(made);
  return *this;
}

ZrString& ZrString::operator=(const unsigned short* s) {
  ZrString made(s);
  Destruct(made);
  return *this;
}

void ZrString::operator+=(const ZrString& s) {
  // Writing starts at the old terminator, so "ab" and "cd" give 2 + 2 + 1 = 5 bytes. The added
  // text is converted to this string's code set. Appending a string to itself works because Edit
  // reads the source before it frees the old buffer.
  Edit(kOverwrite, s.StrGet(), s.codeSet_, Len(), 0, s.Len(), 1, 1);
}

// The sum takes code set and language from the left operand; the right one is converted if its
// code set differs.
ZrString operator+(const ZrString& a, const ZrString& b) {
  ZrString sum(a.GetCodeSet(), a.GetLanguage());
  sum += a;
  sum += b;
  return sum;
}

ZrString& ZrString::operator<<(char c) { *this += ZrString(c); return *this; }
ZrString& ZrString::operator<<(const char* s) { *this += ZrString(s); return *this; }
ZrString& ZrString::operator<<(const unsigned short* s) { *this += ZrString(s); return *this; }
ZrString& ZrString::operator<<(const ZrString& s) { *this += s; return *this; }
ZrString& ZrString::operator<<(short value) { *this += ZrString(value); return *this; }
ZrString& ZrString::operator<<(int value) { *this += ZrString(value); return *this; }
ZrString& ZrString::operator<<(unsigned int value) { *this += ZrString(value); return *this; }
ZrString& ZrString::operator<<(long value) { *this += ZrString(value); return *this; }
ZrString& ZrString::operator<<(unsigned long value) { *this += ZrString(value); return *this; }
// Widening shows the float's real value in fifteen digits: 0.1f is appended as
// "0.100000001490116".
ZrString& ZrString::operator<<(float value) {
  *this += ZrString(static_cast<double>(value));
  return *this;
}
ZrString& ZrString::operator<<(double value) { *this += ZrString(value); return *this; }

ZrString& ZrString::operator<<(unsigned short c) {
  // The argument is a character for a 16-bit string and a number for an 8-bit one: 65 is appended
  // as the single unit 65 in the first case and as the text "65" in the second.
  if (Width() == 2)
    *this += ZrString(c);
  else
    *this += ZrString(static_cast<unsigned int>(c));
  return *this;
}

// ---- Access

char* ZrString::StrGet() const { return text_ != nullptr ? text_ : emptyText; }

uint32_t ZrString::TextLength(const char* s, unsigned short width) {
  if (width == 1) return static_cast<uint32_t>(std::strlen(s));
  uint32_t n = 0;
  while (ReadUnit(s + 2 * n) != 0) ++n;
  return n;
}

unsigned short ZrString::Len() const {
  if (text_ == nullptr) return 0;
  // Bounded by the buffer, so that an overwritten terminator is no overrun.
  const unsigned short units = size_ / Width();
  if (Width() == 1) return static_cast<unsigned short>(strnlen(text_, units));
  unsigned short n = 0;
  while (n < units && ReadUnit(text_ + 2 * n) != 0) ++n;
  return n;
}

unsigned short ZrString::IsEmpty() const {
  if (text_ == nullptr) return 1;
  return (Width() == 1 ? text_[0] == 0 : ReadUnit(text_) == 0) ? 1 : 0;
}

ZrChar ZrString::operator[](int i) {
  // A string without buffer has no terminator of its own to refer to.
  if (text_ == nullptr || i > Len())
    return ZrChar(static_cast<unsigned short>(0), Default16(), DefaultLanguage());
  // An index equal to the length passes the test above and addresses the terminator. The character
  // is located by its byte offset, hence the multiplication.
  return ZrChar(*this, i * Width());
}

// ---- Number conversions

bool ZrString::DecimalNumbers() {
  // The option decides how 8-bit texts are read by the integer operators: with it "010" is 10,
  // without it strtol with base 0 takes the leading zero as octal and gives 8, and "0x10" gives
  // 16.
  return (___ZrTypeMgrOptions() & ZR_TYPEOPT_DECIMAL_STRINGS) != 0;
}

// The 16-bit digit reader: every unit a decimal digit, no sign, no checks.
uint32_t ZrString::ReadDigits() const {
  // Unsigned, so that a number too long for 32 bits wraps in a defined way. "123" runs through 1,
  // 12 and 123.
  uint32_t value = 0;
  const unsigned short length = Len();
  for (unsigned short i = 0; i < length; ++i)
    value = value * 10 + static_cast<uint32_t>(ReadUnit(text_ + 2 * i) - '0');
  return value;
}

ZrString::operator int() const {
  if (text_ == nullptr) return 0;
  if (Width() == 2) return static_cast<int>(ReadDigits());
  if (DecimalNumbers()) return std::atoi(text_);
  return static_cast<int>(std::strtol(text_, nullptr, 0));
}

ZrString::operator short() const {
  if (text_ == nullptr) return 0;
  if (Width() == 2) return static_cast<short>(ReadDigits());
  if (DecimalNumbers()) return static_cast<short>(std::atoi(text_));
  // Only the low 16 bits are kept, so "70000" becomes 70000 - 65536 = 4464.
  return static_cast<short>(std::strtol(text_, nullptr, 0));
}

ZrString::operator long() const {
  if (text_ == nullptr) return 0;
  // The detour through 32 bits gives the same result as the conversion to int, also where long has
  // 64 bits.
  if (Width() == 2) return static_cast<long>(static_cast<int32_t>(ReadDigits()));
  if (DecimalNumbers()) return std::atol(text_);
  return std::strtol(text_, nullptr, 0);
}

ZrString::operator double() const {
  if (text_ == nullptr) return 0;
  if (Width() == 1) return std::atof(text_);
  double value = 0;
  // The scale also serves as the state of the reader. For "2.5" the value is 2 at the full stop,
  // the scale becomes 0.1, and the 5 adds 0.5.
  double scale = 0;  // 0 before the full stop, then 1/10, 1/100, ...
  const unsigned short length = Len();
  for (unsigned short i = 0; i < length; ++i) {
    const unsigned short unit = ReadUnit(text_ + 2 * i);
    if (scale == 0 && unit == '.') {
      scale = 0.1;
    } else if (scale == 0) {
      value = value * 10 + (static_cast<int>(unit) - '0');
    } else {
      value += (static_cast<int>(unit) - '0') * scale;
      scale /= 10;
    }
  }
  return value;
}

// Unlike the operators, this reports failure: -1 with v set to 0 when the text does not start with
// a digit or a minus sign. Leading blanks and a plus sign are refused too, though strtol would
// accept them.
int ZrString::ReadLong(long& v, bool withBase) const {
  v = 0;
  ZrChar first(StrGet(), codeSet_, language_, 1);
  if (!first.IsDigit() && !(first == '-')) return -1;
  if (Width() == 2)
    v = static_cast<int32_t>(ReadDigits());
  else
    v = withBase ? std::strtol(StrGet(), nullptr, 0) : std::atol(StrGet());
  return 0;
}

int ZrString::Atol(long& v) const { return ReadLong(v, false); }

int ZrString::Strtol(long& v) const { return ReadLong(v, true); }

// ---- The edit step

void ZrString::SetText(const char* s, unsigned char sourceCodeSet, uint32_t length) {
  // Overwriting from position 0 drops all of the old text. The length is in characters of the
  // source.
  Edit(kOverwrite, s, sourceCodeSet, 0, 0, length, 1, 1);
}

void ZrString::Edit(EditMode mode, const char* source, unsigned char sourceCodeSet, uint32_t pos,
                    uint32_t start, uint32_t length, uint32_t repeat, unsigned char format) {
  const unsigned short width = Width();
  // Text of the string's own code set, in memory order, into a string that
  // has none (how stored strings load): the text and the terminator are
  // written once into a buffer of their size.
  if (mode == kOverwrite && text_ == nullptr && pos == 0 && repeat == 1 && source != nullptr &&
      sourceCodeSet == codeSet_ && (width == 1 || (format & kZrFormatIntOrderMask) != kZrFormatMsbFirst) &&
      (uint64_t(length) + 1) * width <= kZrStringMaxSize) {
    const uint32_t bytes = length * width;
    char* buffer = NewBuffer(bytes + width);
    std::memcpy(buffer, source + uint64_t(start) * width, bytes);
    std::memset(buffer + bytes, 0, width);
    text_ = buffer;
    size_ = static_cast<unsigned short>(bytes + width);
    return;
  }
  const unsigned short sourceWidth = WidthOf(sourceCodeSet);

  // 1. Replacing and inserting nothing changes nothing.
  const bool sourceEmpty =
      source == nullptr || (sourceWidth == 1 ? source[0] == 0 : ReadUnit(source) == 0);
  if (mode != kOverwrite && sourceEmpty) return;

  // 2. Text in another code set is converted first; the offsets then refer
  // to the converted text, which is in memory order.
  char* converted = nullptr;
  uint32_t convertedSize = 0;
  if (source != nullptr && sourceCodeSet != codeSet_ && !(sourceCodeSet == 0 && width == 1)) {
    uint32_t chars = 0;
    converted = ConvertText(source, sourceCodeSet, language_, format, codeSet_, UINT32_MAX, chars);
    convertedSize = (chars + 1) * WidthOf(MappingCodeSet(codeSet_));
    source = converted;
    format = 1;
    start = std::min(start, chars);
    length = std::min(length, chars - start);
  }
  if (source == nullptr) length = 0;

  // 3. Byte offsets.
  const uint64_t P = uint64_t(pos) * width;
  const uint64_t E = (uint64_t(pos) + length) * width;
  const uint64_t S = uint64_t(start) * width;
  const uint64_t T = (uint64_t(start) + length) * width;
  const uint64_t old = size_;
  const uint64_t added = uint64_t(repeat) * (T - S);

  // 4. The new size.
  uint64_t newSize = 0;
  switch (mode) {
    case kReplace: newSize = P + added + (old > E ? old - E : 0); break;
    case kInsert: newSize = (old != 0 ? old : width) + added; break;
    case kOverwrite: newSize = P + added + width; break;
  }

  // 5. Beyond the limit: the report, then the result is cut to the whole
  // characters that fit, with the terminator.
  uint32_t bufferSize = static_cast<uint32_t>(newSize);
  uint32_t limit = bufferSize;
  if (newSize > kZrStringMaxSize) {
    ReportOverflow(kEditOverflowLine);
    bufferSize = LargestBuffer(width);
    limit = bufferSize - width;
  }

  // 6. A new zero-filled buffer with the old bytes around the new text.
  char* buffer = NewZeroedBuffer(bufferSize);
  const char* oldText = text_;
  if (oldText != nullptr) {
    switch (mode) {
      case kReplace:
        PutBytes(buffer, limit, 0, oldText, P, 1, width);
        if (old > E) PutBytes(buffer, limit, P + added, oldText + E, old - E, 1, width);
        break;
      case kInsert:
        PutBytes(buffer, limit, 0, oldText, std::min(P, old), 1, width);
        if (old > P) PutBytes(buffer, limit, P + added, oldText + P, old - P, 1, width);
        break;
      case kOverwrite:
        PutBytes(buffer, limit, 0, oldText, std::min(P, old), 1, width);
        break;
    }
  }

  // 7. The new text: the source bytes, or `repeat` copies of its first
  // character. 8. The terminator of an overwrite is the zero fill.
  if (source != nullptr && added != 0) {
    if (repeat == 1) {
      PutBytes(buffer, limit, P, source + S, T - S, format, width);
    } else {
      for (uint64_t i = 0; i < repeat && P + i * width < limit; ++i)
        PutBytes(buffer, limit, P + i * width, source, width, format, width);
    }
  }

  // 9. The old buffer and a converted source go.
  FreeBuffer(text_, size_);
  FreeBuffer(converted, convertedSize);
  text_ = buffer;
  size_ = static_cast<unsigned short>(bufferSize);
}

// ---- Editing

ZrString& ZrString::Insert(const ZrString& s, unsigned short pos) {
  // A position equal to the length appends; one beyond it leaves the string as it is.
  if (pos <= Len()) Edit(kInsert, s.StrGet(), s.codeSet_, pos, 0, s.Len(), 1, 1);
  return *this;
}

ZrString& ZrString::Replace(const ZrString& s, unsigned short pos) {
  const unsigned short length = Len();
  if (pos >= length || s.IsEmpty()) return *this;
  // The replacement is cut at the end of the old text, so the length does not change: "XYZ" at 2
  // in "abcd" gives "abXY".
  Edit(kReplace, s.StrGet(), s.codeSet_, pos, 0, std::min<unsigned short>(s.Len(), length - pos),
       1, 1);
  return *this;
}

ZrString& ZrString::Fill(unsigned short n, char c) {
  // The second element is a terminator, which Edit needs when it has to convert the character to
  // this string's code set.
  const char source[2] = {c, 0};
  // The old text is dropped. With n equal to 0 nothing is added and an empty, terminated text
  // remains.
  Edit(kOverwrite, source, Default8(), 0, 0, 1, n, 1);
  return *this;
}

ZrString& ZrString::Fill(unsigned short n, unsigned short c) {
  const unsigned short source[2] = {c, 0};
  Edit(kOverwrite, reinterpret_cast<const char*>(source), Default16(), 0, 0, 1, n, 1);
  return *this;
}

ZrString& ZrString::Expand(unsigned short n, char c) {
  const unsigned short length = Len();
  const char source[2] = {c, 0};
  // Pads up to n characters and leaves longer texts alone: "ab" with n = 5 gets three copies from
  // position 2 on.
  if (length < n) Edit(kOverwrite, source, Default8(), length, 0, 1, n - length, 1);
  return *this;
}

ZrString& ZrString::Expand(unsigned short n, unsigned short c) {
  const unsigned short length = Len();
  const unsigned short source[2] = {c, 0};
  if (length < n)
    Edit(kOverwrite, reinterpret_cast<const char*>(source), Default16(), length, 0, 1,
         n - length, 1);
  return *this;
}

namespace {

// The counts of Cut, Copy and CopyMapped are 16-bit values read unsigned:
// -1 (0xFFFF) is more than any string holds and so reaches the end, and a
// count above 32767, which a long string can have, counts as itself.
unsigned short CountTo(short n, unsigned short remaining) {
  return std::min(static_cast<unsigned short>(n), remaining);
}

}  // namespace

ZrString& ZrString::Cut(unsigned short pos, short n) {
  const unsigned short length = Len();
  if (pos >= length) return *this;
  const unsigned short count = CountTo(n, length - pos);
  if (count == 0) return *this;
  Edit(kOverwrite, text_, codeSet_, pos, pos + count, length - pos - count, 1, 1);
  return *this;
}

ZrString ZrString::Copy(unsigned short pos, short n) const {
  const unsigned short length = Len();
  if (pos >= length) return ZrString("");
  const unsigned short count = CountTo(n, length - pos);
  ZrString copy(codeSet_, language_);
  copy.Edit(kOverwrite, text_, codeSet_, 0, pos, count, 1, 1);
  return copy;
}

ZrString ZrString::Left(unsigned short n) const {
  return Copy(0, static_cast<short>(std::min(n, Len())));
}

ZrString ZrString::Right(unsigned short n) const {
  const unsigned short length = Len();
  const unsigned short m = std::min(n, length);
  // A count above 32767 turns negative in the cast, which Copy takes as the rest of the text. That
  // is the same range, since the copy starts at length - m.
  return Copy(length - m, static_cast<short>(m));
}

ZrString& ZrString::LeftTrim() {
  const unsigned short length = Len();
  unsigned short blanks = 0;
  while (blanks < length && ZrChar(*this, blanks * Width()).IsSpace()) ++blanks;
  // The blanks are counted first and removed in one edit, so the buffer is rebuilt once at most. A
  // text of blanks alone leaves just the terminator.
  if (blanks > 0) Edit(kOverwrite, text_, codeSet_, 0, blanks, length - blanks, 1, 1);
  return *this;
}

ZrString& ZrString::RightTrim() {
  const unsigned short length = Len();
  unsigned short end = length;
  while (end > 0 && ZrChar(*this, (end - 1) * Width()).IsSpace()) --end;
  if (end < length) Cut(end, -1);
  return *this;
}

ZrString& ZrString::Trim() {
  LeftTrim();
  return RightTrim();
}

ZrString& ZrString::Transform(ZrCharOperation& op) {
  if (size_ == 0) return *this;
  const unsigned short width = Width();
  // Counted in 32 bits, so that strings above 0x7FFF bytes work too.
  const uint32_t workSize = 2u * size_;
  char* work = new char[workSize]();
  ZrStringIterator in(text_, codeSet_, language_, 1);
  ZrStringIterator out(work, codeSet_, language_, 1);
  in.Transform(out, op, work + workSize);
  uint32_t written = static_cast<uint32_t>(out.GetData() - work);
  if (written > kZrStringMaxSize) {
    ReportOverflow(kEditOverflowLine);
    written = LargestBuffer(width);
    std::memset(work + written - width, 0, width);
  }
  // The result keeps an exactly sized buffer.
  char* result = NewBuffer(written);
  std::memcpy(result, work, written);
  delete[] work;
  FreeBuffer(text_, size_);
  text_ = result;
  size_ = static_cast<unsigned short>(written);
  return *this;
}

namespace {

// Adapts the case mapping to the operation that Transform takes. The iterator is passed along, so
// the mapping has access to the source and not just to the one character.
class UpperCase : public ZrCharOperation {
 public:
  ZrChar operator()(const ZrChar& c, ZrStringIterator& source) override {
    return c.ToUpper(&source);
  }
};

class LowerCase : public ZrCharOperation {
 public:
  ZrChar operator()(const ZrChar& c, ZrStringIterator& source) override {
    return c.ToLower(&source);
  }
};

}  // namespace

ZrString& ZrString::ToUpper() {
  UpperCase op;
  return Transform(op);
}

ZrString& ZrString::ToLower() {
  LowerCase op;
  return Transform(op);
}

// ---- Code sets

void ZrString::TakeBuffer(char* buffer, uint32_t size) {
  FreeBuffer(text_, size_);
  text_ = buffer;
  size_ = static_cast<unsigned short>(size);
}

int ZrString::SetCodeSetCode(unsigned char codeSet) {
  // Only the label changes and the bytes stay. The width must agree, because length and offsets
  // are derived from the code set.
  if (WidthOf(codeSet) != Width()) return ERR_ZR_INVALID_PARAMETER;
  codeSet_ = codeSet;
  return 0;
}

void ZrString::SetCodeSet(unsigned char codeSet) {
  // Text is converted only when the width changes; between code sets of equal width the bytes are
  // just relabelled. MapToCodeSet is the one that converts in that case too.
  if (text_ != nullptr && WidthOf(codeSet) != Width()) {
    const unsigned short width = WidthOf(codeSet);
    const uint32_t length = Len();
    // One character is reserved for the terminator, which leaves 65532 characters at width 1 and
    // 32765 at width 2. Longer texts are cut there.
    const uint32_t fits = LargestBuffer(width) / width - 1;
    if (length > fits) ReportOverflow(kEditOverflowLine);
    uint32_t chars = 0;
    char* converted = ConvertText(text_, codeSet_, language_, 1, codeSet, std::min(length, fits),
                                  chars);
    TakeBuffer(converted, (chars + 1) * width);
  }
  codeSet_ = codeSet;
}

int ZrString::MapToCodeSet(unsigned char codeSet) {
  if (codeSet == 0) return ERR_ZR_INVALID_PARAMETER;
  // Nothing to map, so the buffer stays and pointers obtained from StrGet remain valid.
  if (codeSet == codeSet_) return 0;
  if (text_ != nullptr) {
    const unsigned short width = WidthOf(codeSet);
    const uint32_t length = Len();
    const uint32_t fits = LargestBuffer(width) / width - 1;
    if (length > fits) ReportOverflow(kEditOverflowLine);
    uint32_t chars = 0;
    char* converted = ConvertText(text_, codeSet_, language_, 1, codeSet, std::min(length, fits),
                                  chars);
    TakeBuffer(converted, (chars + 1) * width);
  }
  // Changed last, because Len and the conversion above still need the old code set to read the old
  // text.
  codeSet_ = codeSet;
  return 0;
}

int ZrString::CopyMapped(const ZrString& src, unsigned char codeSet, short n) {
  if (&src == this) return ERR_ZR_INVALID_PARAMETER;
  const unsigned short width = WidthOf(codeSet);
  const unsigned short available = src.Len();
  uint32_t count = CountTo(n, available);
  if ((count + 1) * width > kZrStringMaxSize) {
    ReportOverflow(kCopyMappedOverflowLine);
    count = LargestBuffer(width) / width - 1;
  }
  const uint32_t needed = (count + 1) * width;
  codeSet_ = codeSet;
  language_ = src.language_;
  if (size_ < needed) TakeBuffer(NewZeroedBuffer(needed), needed);

  const unsigned char from = MappingCodeSet(src.codeSet_);
  const unsigned char to = MappingCodeSet(codeSet);
  ZrStringIterator in(src.StrGet(), from, src.language_, 1);
  ZrStringIterator out(text_, to, language_, 1);
  for (uint32_t i = 0; i < count; ++i, ++in, ++out) *out = *in;
  // The terminator, and nothing of the old text behind it.
  std::memset(text_ + count * width, 0, size_ - count * width);
  return static_cast<unsigned short>(count);
}

// ---- Null value

int ZrString::IsNullValue() const {
  // Either mark is enough: language 254, or code set 254 with language 0. Comparison and
  // HashString use the same test, so the two must be changed together.
  return (language_ == 254 || (codeSet_ == 254 && language_ == 0)) ? 1 : 0;
}

int ZrString::SetNullValue() {
  // Must come before the mark is set, as it resets the language to 0.
  Destroy();
  language_ = 254;
  return 0;
}

// ---- Process defaults

unsigned char ZrString::GetDefaultCodeSet() { return ZrLanguageContext::GetDefaultCodeSet(); }
unsigned char ZrString::GetDefaultLanguage() { return ZrLanguageContext::GetDefaultLanguage(); }
unsigned char ZrString::GetDefault8CodeSet() { return ZrLanguageContext::GetDefault8CodeSet(); }
unsigned char ZrString::GetDefault16CodeSet() { return ZrLanguageContext::GetDefault16CodeSet(); }
unsigned short ZrString::GetDefaultCmpOp() { return ZrLanguageContext::GetDefaultCmpOp(); }
void ZrString::SetDefaultCodeSet(unsigned char codeSet) {
  // Affects strings made from now on; existing ones carry their own code set and keep it.
  ZrLanguageContext::SetDefaultCodeSet(codeSet);
}
void ZrString::SetDefaultLanguage(unsigned char language) {
  ZrLanguageContext::SetDefaultLanguage(language);
}
// The comparison operators look this value up at every call, so a change also affects how existing
// strings compare.
void ZrString::SetDefaultCmpOp(unsigned short op) { ZrLanguageContext::SetDefaultCmpOp(op); }
