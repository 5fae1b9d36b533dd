// The print and scan routines of the basic types. printf-style formats are
// checked before use (zrformatcheck.h) and every text is formatted with a
// size limit; the ordering form, ZrInt64 and ZrBlob are walked by their own
// directives here.
#include "zrtypetext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zrblob.h"
#include "zrboolean.h"
#include "zrformatcheck.h"
#include "zrint64.h"
#include "zristring.h"
#include "zrlngcxt.h"
#include "zrstring.h"
#include "zrstriter.h"
#include "zrtypemgr.h"
#include "zrtypescan.h"

namespace {

// One formatted number; longer texts are cut.
const size_t kNumberBuffer = 512;
// Room beyond the format and the text for a formatted string.
const size_t kTextSlack = 512;
// The most characters a text of this library may take.
const size_t kMostCharacters = kZrStringMaxSize - 1;
// StringPrint sends strings of this code set to PrintOrders, which reads them as two-byte order
// values and not as characters.
const unsigned char kOrderingCodeSet = 254;
// A bit of the language byte, not part of the script. PrintOrders masks it off before each
// conversion and shows it as "[MIX]" in the "%3M" form.
const unsigned char kTruncationMark = 0x80;

// The conversion character of a checked format.
char ConversionOf(const char* format) {
  // Steps over "%%", then over flags, width, precision and length letters up to the first
  // conversion letter, so "%%%-5ld" gives 'd'. A format without a conversion gives 0.
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    for (++p; *p != '\0' && std::strchr("diouxXeEfFgGaAcs", *p) == nullptr; ++p) {
    }
    return *p;
  }
  return '\0';
}

// 'c' counts as signed because printf takes its argument as an int.
bool SignedConversion(const char* format) {
  const char c = ConversionOf(format);
  return c == 'd' || c == 'i' || c == 'c';
}

// The result is one of the two pointers, not a copy, so the format passed in must outlive its use.
const char* Checked(const char* format, ZrPrintKind kind, const char* fallback) {
  return ZrPrintFormatFits(format, kind) ? format : fallback;
}

// The values go to snprintf unchecked, so callers must cast each one to the exact type the format
// names. The text ends at the first zero byte, which also drops whatever follows a zero written by
// "%c".
template <typename... Values>
std::string Formatted(size_t size, const char* format, Values... values) {
  std::vector<char> buffer(size);
  std::snprintf(buffer.data(), buffer.size(), format, values...);
  return std::string(buffer.data());
}

// Goes through c_str(), so the text is taken up to its first zero byte. The shortened copy lives
// until the end of the statement, long enough for the assignment to read it.
ZrString& Assign(ZrString& out, const std::string& text) {
  out = text.size() <= kMostCharacters ? text.c_str() : text.substr(0, kMostCharacters).c_str();
  return out;
}

// A 32-bit value through a checked format: signed conversions take it
// signed, unsigned ones unsigned, each widened to what the format names.
ZrString& PrintWord(ZrString& out, uint32_t bits, const char* format, ZrPrintKind kind,
                    const char* fallback, bool isShort) {
  // The fallback has to be settled first, since the signedness below is read from the format that
  // is really used.
  format = Checked(format, kind, fallback);
  const bool signedValue = SignedConversion(format);
  if (kind == ZrPrintKind::kLong) {
    // The step through int32_t extends the sign where long has 64 bits: 0xFFFFFFFF prints as -1
    // with "%ld" and as 4294967295 with "%lu".
    if (signedValue)
      return Assign(
          out, Formatted(kNumberBuffer, format, static_cast<long>(static_cast<int32_t>(bits))));
    return Assign(out, Formatted(kNumberBuffer, format, static_cast<unsigned long>(bits)));
  }
  // Brings the 16-bit value to the full word in the sense of the conversion: 0xFFFE becomes -2 for
  // a signed one and stays 65534 for an unsigned one.
  if (isShort)
    bits = signedValue ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(bits)))
                       : bits & 0xFFFF;
  if (signedValue) return Assign(out, Formatted(kNumberBuffer, format, static_cast<int>(bits)));
  return Assign(out, Formatted(kNumberBuffer, format, static_cast<unsigned int>(bits)));
}

// Copies the bytes, so value may be unaligned, but it must point to at least sizeof(T) readable
// bytes.
template <typename T>
T ValueAt(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The first code set of out, the default and the native one that holds
// 8-bit characters.
unsigned char EightBitTarget(const ZrString& out) {
  // Order matters: the code set out already has wins if it is in the range 1 to 224. The ordering
  // code set, 254, is outside that range and is passed over; 1 is the last resort.
  const unsigned char candidates[] = {out.GetCodeSet(), ZrString::GetDefaultCodeSet(),
                                      ZrString::GetDefault8CodeSet(),
                                      ZrLanguageContext::GetNativeCodeSet()};
  for (unsigned char c : candidates)
    if (c != 0 && c <= 224) return c;
  return 1;
}

// A text formatted with a checked "%s" format in strlen(format) + length +
// 512 bytes.
std::string FormatText(const char* format, const char* text, size_t length) {
  // The extra room takes the padding of a field width: "%20s" with "abc" needs 21 bytes and gets 4
  // + 3 + 512 = 519. Length only sizes the buffer; the text itself must end in a zero byte.
  return Formatted(std::strlen(format) + length + kTextSlack, format, text);
}

// ---- The ordering form

std::string Narrow(const ZrString& s) { return ZrEightBitText(s).StrGet(); }

// Forms 3 and 4 format every order on its own, while the others gather one character per order and
// format the whole once. A null format, or one without a directive, leaves kind at 0 and is
// treated like form 2.
ZrString& PrintOrders(ZrString& out, const ZrString& s, const char* format) {
  // The first of "%1M" to "%4M" in the format chooses the form; it is
  // formatted as "%s".
  int kind = 0;
  std::string pattern = format != nullptr ? format : "%s";
  // The search goes by number, not by position, so "%3M%2M" chooses form 2. Only one occurrence is
  // replaced.
  for (int k = 1; k <= 4 && kind == 0; ++k) {
    const std::string directive = "%" + std::to_string(k) + "M";
    const size_t at = pattern.find(directive);
    if (at != std::string::npos) {
      pattern.replace(at, directive.size(), "%s");
      kind = k;
    }
  }
  // May point into pattern, which therefore must not change from here on.
  const char* checked = Checked(pattern.c_str(), ZrPrintKind::kString, "%s");
  const unsigned char script = s.GetLanguage() & ~kTruncationMark;
  const char* units = s.StrGet();
  // Len() serves as the number of two-byte units, as orderAt reads at byte offset 2 * i.
  const size_t count = s.Len();
  auto orderAt = [units](size_t i) {
    unsigned short w;
    std::memcpy(&w, units + 2 * i, sizeof w);
    return w;
  };
  std::string text;
  if (kind == 3 || kind == 4) {
    // The format's literal text repeats with each order: "<%3M>" over two orders gives two
    // bracketed pieces. The loop stops once the text is over the limit, and Assign makes the final
    // cut.
    for (size_t i = 0; i < count && text.size() <= kMostCharacters; ++i) {
      std::string piece;
      if (kind == 3) {
        ZrString name;
        ZrConvertOrderToString(orderAt(i), script, name);
        piece = Narrow(name);
      } else {
        unsigned char ch = 0;
        const char* name = nullptr;
        ZrConvertOrderToChar(orderAt(i), script, ch, 1, &name);
        // A name is preferred; without one the single character stands for the order.
        piece = name != nullptr && name[0] != '\0' ? name : std::string(1, static_cast<char>(ch));
      }
      text += FormatText(checked, piece.c_str(), piece.size());
    }
    // Comes after the loop so that the mark ends the text, formatted like the pieces before it.
    if (kind == 3 && (s.GetLanguage() & kTruncationMark) != 0)
      text += FormatText(checked, "[MIX]", 5);
    return Assign(out, text);
  }
  std::string characters;
  for (size_t i = 0; i < count; ++i) {
    unsigned char ch = 0;
    ZrConvertOrderToChar(orderAt(i), script, ch, 1, nullptr);
    characters += static_cast<char>(ch);
  }
  text = FormatText(checked, characters.c_str(), characters.size());
  // Form 1 leaves here with the characters as converted; forms 2 and 0 are mapped to another code
  // set below.
  if (kind == 1) return Assign(out, text);
  // The characters are those of code set 1; out gets them in its own.
  ZrString latin;
  Assign(latin, text);
  latin.SetCodeSetCode(1);
  ZrString mapped;
  mapped.CopyMapped(latin, EightBitTarget(out), -1);
  // out is overwritten only now, because EightBitTarget had to read its old code set first.
  out = mapped;
  return out;
}

// ---- ZrInt64

std::string Digits(uint64_t magnitude, unsigned base, bool upper) {
  // Takes the lowest digit first and puts each next one in front, so 255 in base 16 gives "ff".
  // The loop runs at least once, which makes zero "0". The base must not exceed 16, the length of
  // the digit table.
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  return text;
}

// Joins the halves as an unsigned pattern: high -1 and low 0xFFFFFFFE give 0xFFFFFFFFFFFFFFFE, the
// two's complement form of -2.
uint64_t Bits(const ZrInt64& v) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(v.GetHigh())) << 32) | v.GetLow();
}

// The value of a digit or letter, or 99.
unsigned DigitValue(char c) {
  // Letters run on to 35 and 99 lies above every base in use, so the caller's single test against
  // the base refuses all foreign characters.
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
  return 99;
}

// One directive of Int64Scan: sign, base prefix, digits up to the end or
// the next literal of the format. false on any error.
bool ScanInt64Number(const char*& t, char directive, char literal, uint64_t& value) {
  // Moves the caller's t forward and leaves it on the literal or the end of the text. value is
  // written only on success.
  bool negative = false;
  if (*t == '-' || *t == '+') negative = *t++ == '-';
  unsigned base = 10;
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t += 2;
  } else if (t[0] == '0') {
    base = 8;
    ++t;
  }
  // Numeric directives insist on their own prefix, the one Int64Print writes. 'S' passes all three
  // tests and lets the prefix decide: "0x10" is 16, "010" is 8 and "10" is 10.
  if ((directive == 'x' || directive == 'X') && base != 16) return false;
  if ((directive == 'd' || directive == 'i') && base != 10) return false;
  if (directive == 'o' && base != 8) return false;
  uint64_t number = 0;
  // When the format ends after the directive, literal is the zero byte, and the number must then
  // fill the rest of the text.
  for (; *t != '\0' && *t != literal; ++t) {
    const unsigned digit = DigitValue(*t);
    if (digit >= base) return false;
    number = number * base + digit;
  }
  // Negating as unsigned is defined for every value, so "-9223372036854775808" gives the bit
  // pattern with only the top bit set.
  value = negative ? 0 - number : number;
  return true;
}

}  // namespace

// Returns by value. A caller that keeps a pointer into the result must hold it in a variable, as
// CharScan does; a direct StrGet() is good only until the statement ends.
ZrString ZrEightBitText(const ZrString& text) {
  if (text.Width() != 2) return text;
  unsigned char target = ZrString::GetDefault8CodeSet();
  if (target == 0) target = ZrLanguageContext::GetNativeCodeSet();
  ZrString narrow;
  narrow.CopyMapped(text, target, -1);
  return narrow;
}

// Lets the scan routines of strings, blobs and booleans turn the text that print writes for a null
// back into a null.
int ZrIsNullPrintText(const ZrString& text) {
  const ZrString& null = ZrTypeMgr::GetNullPrintString();
  return text.Compare(null, static_cast<short>(null.Len()), ZR_CMP_NO_WILDCARDS) == 0 ? 1 : 0;
}

// ---- Numbers

ZR_PRINT_ROUTINE(CharPrint) {
  // Here count is the number of characters, each formatted separately. Unprintable bytes ignore
  // the format: 'A' followed by 1 gives "A0x01" with "%c". Bytes are read as unsigned because
  // isprint is undefined for negative values other than EOF.
  format = Checked(format, ZrPrintKind::kChar, "%c");
  const auto* bytes = static_cast<const unsigned char*>(value);
  std::string text;
  for (uint32_t i = 0; i < count && text.size() <= kMostCharacters; ++i) {
    const unsigned char b = bytes[i];
    text += std::isprint(b) ? Formatted(kNumberBuffer, format, static_cast<int>(b))
                            : Formatted(kNumberBuffer, "0x%02x", static_cast<unsigned>(b));
  }
  return Assign(out, text);
}

ZR_SCAN_ROUTINE(CharScan) {
  if (value == nullptr) return nullptr;
  const ZrString narrow = ZrEightBitText(text);
  const char* t = narrow.StrGet();
  // The shorter of count and text sets the end; values beyond the text keep what they held.
  const uint32_t n = std::min<uint32_t>(count, narrow.Len());
  for (uint32_t i = 0; i < n; ++i) ZrScan8(t + i, format, static_cast<char*>(value) + i);
  return value;
}

ZR_PRINT_ROUTINE(ShortPrint) {
  (void)count;
  // The cast to uint16_t keeps the sign out of the upper half; PrintWord restores it if the
  // conversion is signed.
  return PrintWord(out, static_cast<uint16_t>(ValueAt<int16_t>(value)), format, ZrPrintKind::kShort,
                   "%hd", true);
}

ZR_PRINT_ROUTINE(WordPrint) {
  (void)count;
  return PrintWord(out, ValueAt<uint16_t>(value), format, ZrPrintKind::kShort, "%hu", true);
}

ZR_SCAN_ROUTINE(ShortScan) {
  (void)count;
  if (value == nullptr) return nullptr;
  ZrScan16(ZrEightBitText(text).StrGet(), format, value);
  return value;
}

ZR_PRINT_ROUTINE(IntPrint) {
  (void)count;
  // Only the fallback differs from UnsignedPrint; with a format that fits, its conversion letter
  // decides the sign.
  return PrintWord(out, ValueAt<uint32_t>(value), format, ZrPrintKind::kInt, "%d", false);
}

ZR_PRINT_ROUTINE(UnsignedPrint) {
  (void)count;
  return PrintWord(out, ValueAt<uint32_t>(value), format, ZrPrintKind::kInt, "%u", false);
}

ZR_SCAN_ROUTINE(IntScan) {
  (void)count;
  if (value == nullptr) return nullptr;
  ZrScan32(ZrEightBitText(text).StrGet(), format, value);
  return value;
}

ZR_PRINT_ROUTINE(LongPrint) {
  (void)count;
  // The stored value has four bytes whatever the size of the platform's long; PrintWord widens it
  // for the "l" conversions.
  return PrintWord(out, ValueAt<uint32_t>(value), format, ZrPrintKind::kLong, "%ld", false);
}

ZR_PRINT_ROUTINE(DwordPrint) {
  (void)count;
  return PrintWord(out, ValueAt<uint32_t>(value), format, ZrPrintKind::kLong, "%lu", false);
}

ZR_PRINT_ROUTINE(BlockIdPrint) {
  (void)count;
  return PrintWord(out, ValueAt<uint32_t>(value), format, ZrPrintKind::kLong, "#%lu", false);
}

ZR_SCAN_ROUTINE(LongScan) {
  (void)count;
  if (value == nullptr) return nullptr;
  ZrScan32(ZrEightBitText(text).StrGet(), format, value);
  return value;
}

ZR_PRINT_ROUTINE(FloatPrint) {
  (void)count;
  format = Checked(format, ZrPrintKind::kDouble, "%f");
  return Assign(out, Formatted(kNumberBuffer, format, static_cast<double>(ValueAt<float>(value))));
}

ZR_SCAN_ROUTINE(FloatScan) {
  (void)count;
  if (value == nullptr) return nullptr;
  ZrScanFloat(ZrEightBitText(text).StrGet(), format, value);
  return value;
}

ZR_PRINT_ROUTINE(DoublePrint) {
  (void)count;
  format = Checked(format, ZrPrintKind::kDoubleOrLdexp, "%lf");
  const double v = ValueAt<double>(value);
  // Such a format takes two arguments, the fraction and the power of two: 8.0 is passed as 0.5 and
  // 4. The test must follow Checked, as the fallback takes a single argument.
  if (ZrIsLdexpFormat(format)) {
    int exponent = 0;
    const double mantissa = std::frexp(v, &exponent);
    return Assign(out, Formatted(kNumberBuffer, format, mantissa, exponent));
  }
  return Assign(out, Formatted(kNumberBuffer, format, v));
}

ZR_SCAN_ROUTINE(DoubleScan) {
  (void)count;
  if (value == nullptr) return nullptr;
  ZrScanDouble(ZrEightBitText(text).StrGet(), format, value);
  return value;
}

// ---- Strings

ZR_PRINT_ROUTINE(StringPrint) {
  (void)count;
  const ZrString& s = *static_cast<const ZrString*>(value);
  // Null is tested first so that it gets its own text. An empty string is then assigned as it is,
  // without applying the format.
  if (s.IsNullValue()) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  if (s.IsEmpty()) {
    out = s;
    return out;
  }
  // Must come before the format check, since "%1M" to "%4M" are not printf directives.
  if (s.GetCodeSet() == kOrderingCodeSet) return PrintOrders(out, s, format);
  format = Checked(format, ZrPrintKind::kString, "%s");
  if (s.Width() == 2) {
    // Chosen before Assign touches out, then set on out afterwards so that the code set matches
    // the mapped bytes.
    const unsigned char target = EightBitTarget(out);
    ZrString narrow;
    narrow.CopyMapped(s, target, -1);
    Assign(out, FormatText(format, narrow.StrGet(), narrow.Len()));
    out.SetCodeSetCode(target);
    return out;
  }
  Assign(out, FormatText(format, s.StrGet(), s.Len()));
  out.SetCodeSetCode(s.GetCodeSet());
  return out;
}

ZR_SCAN_ROUTINE(StringScan) {
  (void)format, (void)count;
  if (value == nullptr) return nullptr;
  ZrString& s = *static_cast<ZrString*>(value);
  if (ZrIsNullPrintText(text))
    s.SetNullValue();
  else
    s = text;
  return value;
}

namespace {

// An empty value gives an empty text, whatever literals the format has. These string types get no
// null test here or in ScanLegacy.
template <class Legacy>
ZrString& PrintLegacy(ZrString& out, const void* value, const char* format) {
  const Legacy& v = *static_cast<const Legacy*>(value);
  if (v.Len() == 0) {
    out = "";
    return out;
  }
  format = Checked(format, ZrPrintKind::kString, "%s");
  return Assign(out, FormatText(format, v.StrGet(), v.Len()));
}

template <class Legacy>
void* ScanLegacy(void* value, const ZrString& text) {
  if (value == nullptr) return nullptr;
  *static_cast<Legacy*>(value) = ZrEightBitText(text).StrGet();
  return value;
}

}  // namespace

ZR_PRINT_ROUTINE(IStringPrint) {
  (void)count;
  return PrintLegacy<ZrIString>(out, value, format);
}

ZR_SCAN_ROUTINE(IStringScan) {
  (void)format, (void)count;
  return ScanLegacy<ZrIString>(value, text);
}

ZR_PRINT_ROUTINE(CaseIStringPrint) {
  (void)count;
  return PrintLegacy<ZrCaseIString>(out, value, format);
}

ZR_SCAN_ROUTINE(CaseIStringScan) {
  (void)format, (void)count;
  return ScanLegacy<ZrCaseIString>(value, text);
}

// ---- Other values

ZR_PRINT_ROUTINE(BlobPrint) {
  (void)count;
  const ZrBlob& b = *static_cast<const ZrBlob*>(value);
  if (b.IsNullValue()) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  if (format == nullptr) format = "[BLOB,len=%L]";
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      text += *p;
      continue;
    }
    // Takes the character after '%' in any case: "%%" gives "%", "%x" gives "x", and a lone '%' at
    // the end is dropped.
    const char next = *++p;
    if (next == '\0') break;
    if (next == 'L')
      text += std::to_string(b.Length());
    else
      text += next;
  }
  return Assign(out, text);
}

ZR_SCAN_ROUTINE(BlobScan) {
  (void)format, (void)count;
  if (value == nullptr) return nullptr;
  // Text other than the null text leaves the blob unchanged, and value is still returned.
  if (ZrIsNullPrintText(text)) static_cast<ZrBlob*>(value)->SetNullValue();
  return value;
}

ZR_PRINT_ROUTINE(BooleanPrint) {
  (void)format, (void)count;
  const ZrBoolean& b = *static_cast<const ZrBoolean*>(value);
  if (b.IsNullValue())
    out = ZrTypeMgr::GetNullPrintString();
  else
    out = b.GetState() == ZrBoolean::kTrue ? "TRUE" : "FALSE";
  return out;
}

ZR_SCAN_ROUTINE(BooleanScan) {
  (void)format, (void)count;
  if (value == nullptr) return nullptr;
  ZrBoolean& b = *static_cast<ZrBoolean*>(value);
  // Must precede the comparison below, which would otherwise read the null text as false.
  if (ZrIsNullPrintText(text)) {
    b.SetNullValue();
    return value;
  }
  const std::string t = ZrEightBitText(text).StrGet();
  // Only these exact spellings are true; anything else, such as "True" or " 1", gives false.
  const bool yes = t == "T" || t == "t" || t == "TRUE" || t == "true" || t == "1";
  b = ZrBoolean(yes ? 1L : 0L);
  return value;
}

ZR_PRINT_ROUTINE(Int64Print) {
  (void)count;
  const uint64_t bits = Bits(*static_cast<const ZrInt64*>(value));
  const bool negative = (bits >> 63) != 0;
  // Unsigned negation also covers the lowest value, whose magnitude 9223372036854775808 does not
  // fit a signed 64-bit integer.
  const uint64_t magnitude = negative ? 0 - bits : bits;
  const std::string sign = negative ? "-" : "";
  if (format == nullptr) format = "%S";
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      text += *p;
      continue;
    }
    const char next = p[1];
    switch (next) {
      case 'S':
      case 'd':
      case 'i':
        text += sign + Digits(magnitude, 10, false);
        break;
      // Hex and octal show sign and magnitude, not two's complement: -255 gives "-0xff", which
      // Int64Scan reads back with the same directive.
      case 'x':
        text += sign + "0x" + Digits(magnitude, 16, false);
        break;
      case 'X':
        text += sign + "0X" + Digits(magnitude, 16, true);
        break;
      case 'o':
        text += sign + "0" + Digits(magnitude, 8, false);
        break;
      // Unlike BlobPrint, an unknown directive keeps its '%', so "%%" stays "%%".
      default:
        text += '%';
        if (next != '\0') text += next;
        break;
    }
    // Stops at a lone '%' so that p is not moved past the terminator.
    if (next == '\0') break;
    ++p;
  }
  return Assign(out, text);
}

ZR_SCAN_ROUTINE(Int64Scan) {
  (void)count;
  if (value == nullptr) return nullptr;
  const ZrString narrow = ZrEightBitText(text);
  const char* t = narrow.StrGet();
  if (format == nullptr) format = "%S";
  // Each directive overwrites this, so the last one counts. Any mismatch stores -1 in the end,
  // which looks the same as a scanned -1.
  uint64_t result = 0;
  bool ok = true;
  for (const char* p = format; ok && *p != '\0';) {
    // The test of p[1] is needed because strchr also finds the terminator; a '%' at the end would
    // pass as a directive and p would jump beyond the format.
    if (p[0] == '%' && p[1] != '\0' && std::strchr("SXdiox", p[1]) != nullptr) {
      const char directive = p[1];
      p += 2;
      ok = ScanInt64Number(t, directive, *p, result);
      continue;
    }
    // A literal of the format must stand in the text.
    ok = *t == *p;
    // May step past the end of a text that is too short, but ok is false by then and t is not read
    // again.
    ++t;
    ++p;
  }
  *static_cast<ZrInt64*>(value) =
      ok ? ZrInt64(static_cast<uint32_t>(result), static_cast<int32_t>(result >> 32))
         : ZrInt64(-1L);
  return value;
}
