// How a value of each number kind becomes a string and comes back from one
// in the conversions between basic types: the decimal texts of the ZrString
// number constructors and conversions, 8-bit values as one character, the
// 32-bit long of the stored formats, read through the native long and kept in range, a
// float narrowed without leaving the float range undefined.
#ifndef ZRCONVTEXT_H
#define ZRCONVTEXT_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zrint64.h"
#include "zrstring.h"
#include "zrtypetext.h"

// char, ZrByte: one character holding the byte; back as a short number cut
// to 8 bits.
template <typename T>
struct ZrCharText {
  static void To(T v, ZrString& s) { s = ZrString(static_cast<char>(v)); }
  static T From(const ZrString& s) { return static_cast<T>(static_cast<short>(s)); }
};

// short, ZrWord: as short.
template <typename T>
struct ZrShortText {
  static void To(T v, ZrString& s) { s = ZrString(static_cast<short>(v)); }
  static T From(const ZrString& s) { return static_cast<T>(static_cast<short>(s)); }
};

// int, enum, unsigned: as int.
template <typename T>
struct ZrIntText {
  static void To(T v, ZrString& s) { s = ZrString(static_cast<int>(v)); }
  static T From(const ZrString& s) { return static_cast<T>(static_cast<int>(s)); }
};

// long, ZrDWord, BlockId: as the 32-bit long; the native long read back is
// held to the 32-bit range, as the 32-bit conversion saturates.
template <typename T>
struct ZrLongText {
  static void To(T v, ZrString& s) { s = ZrString(static_cast<long>(static_cast<int32_t>(v))); }
  static T From(const ZrString& s) {
    const long v = static_cast<long>(s);
    const long held = v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v);
    return static_cast<T>(static_cast<int32_t>(held));
  }
};

// float: through the double text; a double beyond the float range narrows
// to an infinity.
struct ZrFloatText {
  static void To(float v, ZrString& s) { s = ZrString(static_cast<double>(v)); }
  static float From(const ZrString& s) {
    const double d = static_cast<double>(s);
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }
};

struct ZrDoubleText {
  static void To(double v, ZrString& s) { s = ZrString(v); }
  static double From(const ZrString& s) { return static_cast<double>(s); }
};

// ZrInt64: its decimal print "%S" and scan.
struct ZrInt64Text {
  static void To(const ZrInt64& v, ZrString& s) { Int64Print(s, &v, "%S", 1); }
  static ZrInt64 From(const ZrString& s) {
    ZrInt64 v;
    Int64Scan(&v, s, "%S", 1);
    return v;
  }
};

#endif
