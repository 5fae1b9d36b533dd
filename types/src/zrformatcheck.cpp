// The format checks: every directive of the format is parsed; a directive
// that no value could fit (a positional argument, a width or precision taken
// from an argument, %n, %p, sets, suppressed assignments) refuses the whole
// format, and the conversions found must be exactly those of the kind.
#include "zrformatcheck.h"

#include <climits>
#include <cstring>

namespace {

const int kMostConversions = 2;

struct Conversion {
  char length[3] = {};  // "", "h", "hh", "l", "ll", ...
  char conversion = 0;
  int width = 0;
};

// A width or precision; one beyond the int range stays at INT_MAX, so that
// no digits wrap into a width that a one-byte destination would take.
const char* ReadDigits(const char* p, int& value) {
  value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    value = value > (INT_MAX - (*p - '0')) / 10 ? INT_MAX : value * 10 + (*p - '0');
  return p;
}

const char* ReadLength(const char* p, char* length) {
  static const char* const kLengths[] = {"hh", "h", "ll", "l", "L", "j", "z", "t", "q", "Z"};
  for (const char* candidate : kLengths) {
    const size_t n = std::strlen(candidate);
    if (std::strncmp(p, candidate, n) == 0) {
      std::memcpy(length, candidate, n);
      length[n] = '\0';
      return p + n;
    }
  }
  length[0] = '\0';
  return p;
}

// Collects the conversions of `format`; false when a directive is of no use
// or there are more than two.
bool Parse(const char* format, bool scan, Conversion* found, int& count) {
  count = 0;
  for (const char* p = format; *p != '\0';) {
    if (*p++ != '%') continue;
    if (*p == '%') {
      ++p;
      continue;
    }
    Conversion c;
    if (scan) {
      if (*p == '*') return false;
    } else {
      while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    }
    if (*p == '*') return false;
    p = ReadDigits(p, c.width);
    if (*p == '$') return false;
    if (!scan && *p == '.') {
      int precision = 0;
      if (*++p == '*') return false;
      p = ReadDigits(p, precision);
    }
    p = ReadLength(p, c.length);
    if (*p == '\0' || std::strchr("diouxXeEfFgGaAcs", *p) == nullptr) return false;
    c.conversion = *p++;
    if (count == kMostConversions) return false;
    found[count++] = c;
  }
  return true;
}

bool Is(const Conversion& c, const char* conversions, const char* length) {
  return std::strchr(conversions, c.conversion) != nullptr && std::strcmp(c.length, length) == 0;
}

const char kIntegers[] = "diouxX";
const char kFloating[] = "fFeEgGaA";

// A double mantissa, then an int exponent; printf takes the double with or
// without "l", scanf needs "l".
bool LdexpPairFits(const Conversion* c, int count, bool printing) {
  if (count != 2 || !Is(c[1], "di", "")) return false;
  return Is(c[0], kFloating, "l") || (printing && Is(c[0], kFloating, ""));
}

}  // namespace

bool ZrIsLdexpFormat(const char* format) {
  return format != nullptr && format[0] != '%' && std::strncmp(format, "ldex", 4) == 0;
}

bool ZrPrintFormatFits(const char* format, ZrPrintKind kind) {
  if (format == nullptr) return false;
  Conversion c[kMostConversions];
  int count = 0;
  if (!Parse(format, false, c, count)) return false;
  if (kind == ZrPrintKind::kDoubleOrLdexp && ZrIsLdexpFormat(format))
    return LdexpPairFits(c, count, true);
  if (count != 1) return false;
  switch (kind) {
    case ZrPrintKind::kChar:
      return Is(c[0], "cdiouxX", "") || Is(c[0], "cdiouxX", "hh");
    case ZrPrintKind::kShort:
      return Is(c[0], "cdiouxX", "") || Is(c[0], "cdiouxX", "h") || Is(c[0], "cdiouxX", "hh");
    case ZrPrintKind::kInt:
      return Is(c[0], "cdiouxX", "");
    case ZrPrintKind::kLong:
      return Is(c[0], kIntegers, "l");
    case ZrPrintKind::kDouble:
    case ZrPrintKind::kDoubleOrLdexp:
      return Is(c[0], kFloating, "") || Is(c[0], kFloating, "l");
    case ZrPrintKind::kString:
      return Is(c[0], "s", "");
  }
  return false;
}

bool ZrTextFormatFits(const char* format, int count) {
  if (format == nullptr || count < 1 || count > kMostConversions) return false;
  Conversion c[kMostConversions];
  int found = 0;
  if (!Parse(format, false, c, found) || found != count) return false;
  for (int i = 0; i < found; ++i)
    if (!Is(c[i], "s", "")) return false;
  return true;
}

bool ZrScanFormatFits(const char* format, ZrScanKind kind) {
  if (format == nullptr) return false;
  Conversion c[kMostConversions];
  int count = 0;
  if (!Parse(format, true, c, count)) return false;
  if (kind == ZrScanKind::kLdexp) return ZrIsLdexpFormat(format) && LdexpPairFits(c, count, false);
  if (count != 1) return false;
  switch (kind) {
    case ZrScanKind::kByte:
      return (Is(c[0], "c", "") && c[0].width <= 1) || Is(c[0], kIntegers, "hh");
    case ZrScanKind::kShort:
      return Is(c[0], kIntegers, "h");
    case ZrScanKind::kInt:
      return Is(c[0], kIntegers, "");
    case ZrScanKind::kLong:
      return Is(c[0], kIntegers, "l");
    case ZrScanKind::kFloat:
      return Is(c[0], kFloating, "");
    case ZrScanKind::kDouble:
      return Is(c[0], kFloating, "l");
    case ZrScanKind::kLdexp:
      break;
  }
  return false;
}
