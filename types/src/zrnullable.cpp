// The routines of the nullable family (types 28 to 38), written once over
// the base type: the image is the flag byte and the base image (in memory
// the value, then the flag), compare and hash read each value through the
// family's load, and a null value prints as the null print string.
#include "zrnullable.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "zrconvertwalk.h"
#include "zrconvtext.h"
#include "zrerrcodes.h"
#include "zrevalrange.h"
#include "zrfixedtrans.h"
#include "zrfixedvalue.h"
#include "zrformatcheck.h"
#include "zrnullforms.h"
#include "zrstring.h"
#include "zrtypearray.h"
#include "zrtypeconvert.h"
#include "zrtypeeval.h"
#include "zrtypehash.h"
#include "zrtypemgr.h"
#include "zrtypescan.h"
#include "zrtypetext.h"
#include "zrvaluewalk.h"

namespace {

// A null element's part of a hash.
const uint32_t kNullHash = 0xFEFE7575u;
// Store writes this for any non-zero isNull, and Read accepts this value alone as null.
const unsigned char kNullFlag = 1;

// ---- The base types: image, hash, print, scan and text of each.

template <typename T, ZrImageTransfer Load, ZrImageTransfer Store, ZrTypeHashFunc BaseHash,
          ZrTypePrintFunc BasePrint, class Text>
struct Base {
  using Value = T;
  // The base image is as wide as the value itself, in memory and stored; the family's flag offset
  // and image size rest on this.
  static constexpr uint32_t kSize = sizeof(T);
  static uint32_t LoadImage(void* v, const void* image, unsigned char format) {
    return Load(v, image, format, 1);
  }
  static uint32_t StoreImage(void* image, const void* v, unsigned char format) {
    return Store(image, v, format, 1);
  }
  // Hashes one value in memory form. The base routine's code is dropped, as the element was
  // already checked by the family's walk.
  static uint32_t Hash(const T& v) {
    int code = 0;
    return BaseHash(kZrFormatInMemory, 0, &v, 1, code);
  }
  static void Print(ZrString& out, const T& v, const char* format) {
    BasePrint(out, &v, format, 1);
  }
  using Conversion = Text;
};

// The 8-bit members print the value under a checked format as printf does.
ZrString& PrintByte(ZrString& out, const void* value, const char* format, uint32_t) {
  // The format goes to snprintf with a single int argument, so one that does not fit that argument
  // is replaced by "%c".
  if (!ZrPrintFormatFits(format, ZrPrintKind::kChar)) format = "%c";
  char text[512];
  // Output beyond 511 characters is cut. The byte is read as plain char: where that is signed,
  // 0xC8 prints as -56 under "%d", while PrintUByte prints 200.
  std::snprintf(text, sizeof text, format, static_cast<int>(*static_cast<const char*>(value)));
  out = text;
  return out;
}

ZrString& PrintUByte(ZrString& out, const void* value, const char* format, uint32_t) {
  if (!ZrPrintFormatFits(format, ZrPrintKind::kChar)) format = "%c";
  char text[512];
  std::snprintf(text, sizeof text, format,
                static_cast<int>(*static_cast<const unsigned char*>(value)));
  out = text;
  return out;
}

using CharBase =
    Base<signed char, CharStore, CharStore, CharHash, PrintByte, ZrCharText<signed char>>;
using UCharBase =
    Base<unsigned char, CharStore, CharStore, CharHash, PrintUByte, ZrCharText<unsigned char>>;
using ShortBase =
    Base<int16_t, ShortStore, ShortStore, ShortHash, ShortPrint, ZrShortText<int16_t>>;
using UShortBase =
    Base<uint16_t, ShortStore, ShortStore, ShortHash, WordPrint, ZrShortText<uint16_t>>;
using IntBase = Base<int32_t, IntLoad, IntStore, IntHash, IntPrint, ZrIntText<int32_t>>;
using UnsignedBase = Base<uint32_t, IntLoad, IntStore, IntHash, UnsignedPrint, ZrIntText<uint32_t>>;
using LongBase = Base<int32_t, LongStore, LongStore, LongHash, LongPrint, ZrLongText<int32_t>>;
using ULongBase = Base<uint32_t, LongStore, LongStore, LongHash, DwordPrint, ZrLongText<uint32_t>>;
using FloatBase = Base<float, FloatStore, FloatStore, FloatHash, FloatPrint, ZrFloatText>;
using DoubleBase = Base<double, DoubleStore, DoubleStore, DoubleHash, DoublePrint, ZrDoubleText>;
using Int64Base = Base<ZrInt64, Int64Load, Int64Store, Int64Hash, Int64Print, ZrInt64Text>;

// The base scans: one value from an 8-bit text.
void ScanBase(signed char& v, const char* text, const char* format) { ZrScan8(text, format, &v); }
void ScanBase(unsigned char& v, const char* text, const char* format) { ZrScan8(text, format, &v); }
void ScanBase(int16_t& v, const char* text, const char* format) { ZrScan16(text, format, &v); }
void ScanBase(uint16_t& v, const char* text, const char* format) { ZrScan16(text, format, &v); }
void ScanBase(int32_t& v, const char* text, const char* format) { ZrScan32(text, format, &v); }
void ScanBase(uint32_t& v, const char* text, const char* format) { ZrScan32(text, format, &v); }
void ScanBase(float& v, const char* text, const char* format) { ZrScanFloat(text, format, &v); }
void ScanBase(double& v, const char* text, const char* format) { ZrScanDouble(text, format, &v); }
void ScanBase(ZrInt64& v, const char* text, const char* format) {
  // The 64-bit scan takes a ZrString and a count, unlike the others, so the text is wrapped and
  // one value is asked for.
  Int64Scan(&v, ZrString(text), format, 1);
}

// The overloads give EvalAndBound one number type for range arithmetic over all base types.
double Number(signed char v) { return v; }
double Number(unsigned char v) { return v; }
double Number(int16_t v) { return v; }
double Number(uint16_t v) { return v; }
double Number(int32_t v) { return v; }
double Number(uint32_t v) { return v; }
double Number(float v) { return v; }
double Number(double v) { return v; }
double Number(const ZrInt64& v) {
  // The high half counts in units of 2^32: high 1 and low 5 give 4294967301. Beyond 2^53 the
  // result is rounded, which an estimate can bear.
  return static_cast<double>(v.GetHigh()) * 4294967296.0 + static_cast<double>(v.GetLow());
}

// ---- The family

template <class N, class B>
struct Family {
  using T = typename B::Value;
  // One flag byte and the value without padding, so 5 bytes for a 32-bit base. Both layouts have
  // this size and differ only in where the flag lies.
  static constexpr uint32_t kImage = 1 + B::kSize;

  static bool InMemory(unsigned char format) { return (format & kZrFormatInMemory) != 0; }

  // For a 32-bit base the memory layout has the value in bytes 0 to 3 and the flag in byte 4; the
  // stored layout has the flag in byte 0 and the value in 1 to 4. The value is written for a null
  // element too, so the width stays fixed.
  static uint32_t Store(void* image, const void* values, unsigned char format, uint32_t count) {
    auto* to = static_cast<unsigned char*>(image);
    for (uint32_t i = 0; i < count; ++i, to += kImage) {
      const N& v = static_cast<const N*>(values)[i];
      // Any non-zero isNull becomes 1, because Read would take another number for a value that is
      // not null.
      const unsigned char flag = v.isNull != 0 ? kNullFlag : 0;
      if (InMemory(format)) {
        B::StoreImage(to, &v.value, format);
        to[B::kSize] = flag;
      } else {
        to[0] = flag;
        B::StoreImage(to + 1, &v.value, format);
      }
    }
    return count * kImage;
  }

  // One value from its image: the flag byte 1 alone makes it null.
  static N Read(const void* image, unsigned char format) {
    const auto* from = static_cast<const unsigned char*>(image);
    N v;
    // A new value may start out as null, so the flag is cleared before the image decides.
    v.isNull = 0;
    const unsigned char flag = InMemory(format) ? from[B::kSize] : from[0];
    B::LoadImage(&v.value, InMemory(format) ? from : from + 1, format);
    // Comes after the load, so that whatever SetNullValue does to the value is not overwritten by
    // the image.
    if (flag == kNullFlag) v.SetNullValue();
    return v;
  }

  static uint32_t Load(void* values, const void* image, unsigned char format, uint32_t count) {
    const auto* from = static_cast<const unsigned char*>(image);
    for (uint32_t i = 0; i < count; ++i, from += kImage)
      static_cast<N*>(values)[i] = Read(from, format);
    return count * kImage;
  }

  // A null takes as much room as any other value, so the size depends on count alone: 3 elements
  // over a 32-bit base take 15 bytes.
  static uint32_t NullSize(uint32_t count) { return count * kImage; }
  static uint32_t Size(const void*, unsigned char, unsigned char, uint32_t count) {
    return count * kImage;
  }
  // The file is not consulted, since the width is fixed.
  static uint32_t MemFileSize(MemFile*, unsigned char, uint32_t count) { return count * kImage; }

  // The stride of the elements: the memory size for values in memory.
  static uint32_t Stride(unsigned char format) {
    // sizeof(N) may include padding after the flag, while an image is packed. The whole low half
    // of the format is compared, so a format with another low bit beside the memory bit steps by
    // kImage.
    return (format & 0x0F) == kZrFormatInMemory ? sizeof(N) : kImage;
  }

  // The order of two values: null before every value.
  static int Order(const N& x, const N& y) {
    if (x.isNull && y.isNull) return 0;
    if (x.isNull) return -1;
    if (y.isNull) return 1;
    return ZrThreeWay(x.value, y.value);
  }

  static int32_t Compare(unsigned char format, uint32_t len1, const void* data1, uint32_t len2,
                         const void* data2, unsigned short, uint32_t count, int& status) {
    const uint32_t stride = Stride(format);
    return ZrCompareElements(len1, data1, len2, data2, count, stride, stride, status,
                             [format](const char* a, const char* b) {
                               return Order(Read(a, format), Read(b, format));
                             });
  }

  // The exclusive or of each value's base hash (with its multiplication),
  // 0xFEFE7575 for a null one; no multiplication of the whole.
  static uint32_t Hash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                       int& code) {
    code = 0;
    uint32_t h = 0;
    ZrElementWalk walk(values, length, count, Stride(format));
    for (uint32_t i = 0; i < count; ++i, walk.Next()) {
      // The data ended before count elements: the code tells the caller, and the hash so far is
      // returned.
      if (!walk.Holds()) {
        code = kZrNotComparable;
        break;
      }
      const N v = Read(walk.At(), format);
      // Exclusive or makes the result independent of the order of the elements, and two equal
      // elements cancel each other.
      h ^= v.isNull ? kNullHash : B::Hash(v.value);
    }
    return h;
  }

  // The range measure of the numbers extended by nulls.
  static float EvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                            unsigned char format, uint32_t count, ZrIdxBounds* scanBounds) {
    const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
    const N v = Read(value, format);
    const bool ranged = ZrRangeHolds(range, kImage);
    double s = 0;
    double lo = 0;
    double hi = 0;
    if (ranged) {
      const N low = Read(range->lower, format);
      const N high = Read(range->upper, format);
      lo = low.isNull ? 0 : Number(low.value);
      hi = high.isNull ? 0 : Number(high.value);
      const double x = v.isNull ? 0 : Number(v.value);
      if (op & ZR_EVAL_GREATER) {
        if (high.isNull || v.isNull) {
          if (!low.isNull) s = 0.5;
        } else if (!low.isNull && hi - std::max(x, lo - 1) > 0) {
          s = hi - std::max(x, lo - 1);
        }
      }
      if ((op & ZR_EVAL_LESS) && !high.isNull) {
        if (v.isNull) {
          if (!low.isNull) s += 0.5;
        } else if (!low.isNull && std::min(x, hi + 1) - lo > 0) {
          s += std::min(x, hi + 1) - lo;
        }
      }
      if (op & ZR_EVAL_EQUAL) {
        if (!high.isNull) {
          if (v.isNull) {
            if (!low.isNull) s += 0.1;
          } else if (!low.isNull && std::min(hi, x) + 1 - std::max(x, lo) > 0) {
            s += std::min(hi, x) + 1 - std::max(x, lo);
          }
        } else if (v.isNull) {
          s += 0.001;
        }
      }
      // The measure weighs nothing where the lower bound is null (the
      // index holds nulls, which sort first) and where 64-bit neighbours
      // are one double apart; a comparison that keys between the bounds
      // may satisfy still selects at least one, so that its measure does
      // not read as an empty range.
      const bool reachable = ((op & ZR_EVAL_GREATER) && Order(v, high) < 0) ||
                             ((op & ZR_EVAL_LESS) && Order(low, v) < 0) ||
                             ((op & ZR_EVAL_EQUAL) && Order(low, v) <= 0 && Order(v, high) <= 0);
      if (s == 0 && reachable) s = 1;
    }
    // Floating values as the plain ones: a measure or span beyond the
    // doubles stays finite, and a measure the span dwarfs keeps the least
    // fraction instead of reading as an empty range.
    constexpr bool floating = std::is_floating_point<T>::value;
    if (floating && !std::isfinite(s)) s = DBL_MAX;
    RecordScanBounds(scanBounds, value, op, count * kImage);
    // A null lower bound reads as 0, above a negative upper bound.
    return ranged ? ZrSelectivity(s, std::max(hi - lo, 0.0), floating) : 0.0f;
  }

  // The family's own Store and Load are handed to the common walk, so both flag positions are
  // handled there without further code.
  static uint32_t Translate(void* destination, unsigned char destinationFormat,
                            uint32_t destinationSize, const void* source,
                            unsigned char sourceFormat, uint32_t sourceSize, uint32_t count) {
    return ZrTranslateWalk<N>(destination, destinationFormat, destinationSize, source, sourceFormat,
                              sourceSize, count, Store, Load);
  }

  static int IsNull(const void* value) { return static_cast<const N*>(value)->IsNullValue(); }
  static int SetNull(void* value) { return static_cast<N*>(value)->SetNullValue(); }

  static ZrString& Print(ZrString& out, const void* value, const char* format, uint32_t) {
    const N& v = *static_cast<const N*>(value);
    // The given format applies to the base value only, so a null ignores it.
    if (v.isNull) {
      out = ZrTypeMgr::GetNullPrintString();
      return out;
    }
    B::Print(out, v.value, format);
    return out;
  }

  // An empty text, or one that begins with the null print string, gives
  // null; any other is read by the base type's scan.
  static void* Scan(void* value, const ZrString& text, const char* format, uint32_t) {
    if (value == nullptr) return nullptr;
    N& v = *static_cast<N*>(value);
    const ZrString narrow = ZrEightBitText(text);
    if (narrow.IsEmpty() || ZrIsNullPrintText(narrow)) {
      v.SetNullValue();
      return value;
    }
    ScanBase(v.value, narrow.StrGet(), format);
    // The scan returns no result to test, so any text that gets this far makes the value not null.
    v.isNull = 0;
    return value;
  }

  // A null value becomes a null string, not the null print string, so it stays distinct from a
  // text with the same characters.
  static ZrTypeConvertData* ConvertTo(const void* values, uint32_t count) {
    return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
      const N& v = static_cast<const N*>(values)[i];
      if (v.isNull)
        s.SetNullValue();
      else
        B::Conversion::To(v.value, s);
    });
  }

  static void* ConvertFrom(ZrTypeConvertData* data, uint32_t count) {
    return ZrValuesFrom<N>(data, count, ZrTypeArray<N>::Create, [](N& v, const ZrString* s) {
      // A missing string still goes through From, with EmptyString in its place, so the base value
      // is set even when the flag makes the element null.
      v.value = B::Conversion::From(s != nullptr ? *s : ZrString::EmptyString());
      v.isNull = s == nullptr ? kNullFlag : 0;
    });
  }

  // count new values, each null.
  static void* Default(uint32_t count, int) { return ZrTypeArray<N>::Create(count); }

  // Fills in the routine slots of one descriptor. N and B must belong together, because Store and
  // Read pass a pointer to N's value to routines that work on B's type. Slots not named here keep
  // what they had.
  static void Complete(ZrTypeDescriptor& d) {
    d.create = ZrTypeArray<N>::Create;
    d.del = ZrTypeArray<N>::Delete;
    d.store = Store;
    d.load = Load;
    d.nullSize = NullSize;
    d.sizeGet = Size;
    d.memFileSize = MemFileSize;
    d.compare = Compare;
    d.evalAndBound = EvalAndBound;
    d.hash = Hash;
    d.convertTo = ConvertTo;
    d.convertFrom = ConvertFrom;
    d.construct = ZrTypeArray<N>::Construct;
    d.destruct = ZrTypeArray<N>::Destruct;
    d.assign = ZrTypeArray<N>::Assign;
    d.copy = ZrTypeArray<N>::Copy;
    d.translate = Translate;
    d.isNull = IsNull;
    d.setNull = SetNull;
    d.print = Print;
    d.scan = Scan;
    d.defaultValue = Default;
  }
};

}  // namespace

// Needs eleven valid descriptors in exactly this order. A swapped pair would give a type the
// routines of another base, with a different width or sign.
void ZrCompleteNullables(ZrTypeDescriptor* const* descriptors) {
  Family<ZrNull_char, CharBase>::Complete(*descriptors[0]);
  Family<ZrNull_uchar, UCharBase>::Complete(*descriptors[1]);
  Family<ZrNull_short, ShortBase>::Complete(*descriptors[2]);
  Family<ZrNull_ushort, UShortBase>::Complete(*descriptors[3]);
  Family<ZrNull_int, IntBase>::Complete(*descriptors[4]);
  Family<ZrNull_unsigned, UnsignedBase>::Complete(*descriptors[5]);
  Family<ZrNull_long, LongBase>::Complete(*descriptors[6]);
  Family<ZrNull_ulong, ULongBase>::Complete(*descriptors[7]);
  Family<ZrNull_float, FloatBase>::Complete(*descriptors[8]);
  Family<ZrNull_double, DoubleBase>::Complete(*descriptors[9]);
  Family<ZrNull_ZrInt64, Int64Base>::Complete(*descriptors[10]);
}
