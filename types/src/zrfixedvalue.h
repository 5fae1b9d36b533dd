// How the compare, hash, translate and eval-and-bound routines read the
// fixed-width numbers: one record per number type with its width and the
// stored-image primitive that reads it in a format's byte order, and the
// walk over the elements of one operand that stops where its bytes end.
#ifndef ZRFIXEDVALUE_H
#define ZRFIXEDVALUE_H

#include <cstdint>
#include <cstring>

#include "zrboolean.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrint64.h"

// The warning of a compare or hash whose data ended before count values.
constexpr int kZrNotComparable = WARN_ZR_NOT_COMPARABLE;  // "An object cannot be compared."
// The hash multiplier; every hash multiplies its exclusive-or by it.
constexpr uint32_t kZrHashMultiplier = 1103515245u;

using ZrImageTransfer = uint32_t (*)(void* destination, const void* source, unsigned char format,
                                     uint32_t count);

// A 16-bit field of an image (a length, a total, a year) in the byte order
// of the format; read in place, as ShortStore reads one value, since every
// string comparison reads several.
inline uint16_t ZrReadShort(const void* at, unsigned char format) {
  uint16_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return (format & kZrFormatIntOrderMask) == kZrFormatMsbFirst ? __builtin_bswap16(value) : value;
}

inline void ZrWriteShort(void* at, uint32_t value, unsigned char format) {
  const uint16_t field = static_cast<uint16_t>(value);
  ShortStore(at, &field, format, 1);
}

// A fixed-width number of C++ type T: its memory and image width, and the
// primitives that load it from and store it into an image. Values in memory
// (format 8) read through the same primitives, which copy them unchanged.
template <typename T, ZrImageTransfer LoadPrimitive, ZrImageTransfer StorePrimitive>
struct ZrFixedValue {
  using Value = T;
  static constexpr uint32_t kWidth = sizeof(T);
  static T Read(const void* at, unsigned char format) {
    T value;
    LoadPrimitive(&value, at, format, 1);
    return value;
  }
  static uint32_t Load(void* values, const void* image, unsigned char format, uint32_t count) {
    return LoadPrimitive(values, image, format, count);
  }
  static uint32_t Store(void* image, const void* values, unsigned char format, uint32_t count) {
    return StorePrimitive(image, values, format, count);
  }
};

// A one-byte number reads the same in every format: it is read in place
// rather than through the image primitive (a call per byte compared).
template <typename T>
struct ZrByteWideValue : ZrFixedValue<T, CharStore, CharStore> {
  static T Read(const void* at, unsigned char) { return *static_cast<const T*>(at); }
};

// A 16- or 32-bit integer is read in place as its image primitive reads
// it: reversed when the format's integers are most significant byte first
// (a key compare reads two at every step of a node search).
template <typename T, ZrImageTransfer LoadPrimitive, ZrImageTransfer StorePrimitive>
struct ZrIntegerValue : ZrFixedValue<T, LoadPrimitive, StorePrimitive> {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4, "a 16- or 32-bit integer");
  static T Read(const void* at, unsigned char format) {
    T value;
    std::memcpy(&value, at, sizeof value);
    if ((format & kZrFormatIntOrderMask) != kZrFormatMsbFirst) return value;
    if constexpr (sizeof(T) == 2) {
      const uint16_t swapped = __builtin_bswap16(static_cast<uint16_t>(value));
      std::memcpy(&value, &swapped, sizeof value);
    } else {
      const uint32_t swapped = __builtin_bswap32(static_cast<uint32_t>(value));
      std::memcpy(&value, &swapped, sizeof value);
    }
    return value;
  }
};

using ZrCharValue = ZrByteWideValue<signed char>;
using ZrByteValue = ZrByteWideValue<unsigned char>;
using ZrShortValue = ZrIntegerValue<int16_t, ShortStore, ShortStore>;
using ZrWordValue = ZrIntegerValue<uint16_t, ShortStore, ShortStore>;
using ZrIntValue = ZrIntegerValue<int32_t, IntLoad, IntStore>;
using ZrUnsignedValue = ZrIntegerValue<uint32_t, UnsignedLoad, UnsignedStore>;
using ZrLongValue = ZrIntegerValue<int32_t, LongStore, LongStore>;
using ZrDwordValue = ZrIntegerValue<uint32_t, LongStore, LongStore>;
using ZrFloatValue = ZrFixedValue<float, FloatStore, FloatStore>;
using ZrDoubleValue = ZrFixedValue<double, DoubleStore, DoubleStore>;
// The 64-bit integer (low word, then high word) and the boolean byte.
using ZrInt64Value = ZrFixedValue<ZrInt64, Int64Load, Int64Store>;
using ZrBooleanValue = ZrFixedValue<ZrBoolean, BooleanLoad, BooleanStore>;

// The elements of one operand of `count` values of `width` bytes: from
// `data` to data + length, or to data + count x width when length is 0.
// An element is read only when it lies wholly inside, so that a cut operand
// is never read beyond the bytes its caller gave.
class ZrElementWalk {
 public:
  ZrElementWalk(const void* data, uint32_t length, uint32_t count, uint32_t width)
      : at_(static_cast<const char*>(data)),
        end_(length != 0 ? uint64_t{length} : uint64_t{count} * width),
        offset_(0),
        width_(width) {}

  const char* At() const { return at_ + offset_; }
  // True while the current element lies inside the operand.
  bool Holds() const { return offset_ + width_ <= end_; }
  // Moves to the next element; false when it does not lie inside.
  bool Next() {
    offset_ += width_;
    return Holds();
  }

 private:
  const char* at_;
  uint64_t end_;
  uint64_t offset_;
  uint32_t width_;
};

// The common loop of the compare routines: the elements of both operands
// in turn, while `compare` gives 0. The warning 2101 ends the loop when an
// element to be compared is not inside its operand.
template <typename Compare>
int32_t ZrCompareElements(uint32_t length1, const void* data1, uint32_t length2, const void* data2,
                          uint32_t count, uint32_t width1, uint32_t width2, int& code,
                          Compare compare) {
  code = 0;
  if (count == 0) return 0;
  ZrElementWalk one(data1, length1, count, width1);
  ZrElementWalk two(data2, length2, count, width2);
  if (!one.Holds() || !two.Holds()) {
    code = kZrNotComparable;
    return 0;
  }
  int32_t result = 0;
  for (uint32_t i = 1;; ++i) {
    result = compare(one.At(), two.At());
    if (result != 0 || i == count) break;
    if (!one.Next() || !two.Next()) {
      code = kZrNotComparable;
      break;
    }
  }
  return result;
}

// The common loop of the hash routines: the exclusive or of the keys of the
// elements, times the multiplier. The warning 2101 ends the walk at the
// first element that is not inside the data.
template <typename Key>
uint32_t ZrHashElements(uint32_t length, const void* values, uint32_t count, uint32_t width,
                        int& code, Key key) {
  code = 0;
  uint32_t h = 0;
  ZrElementWalk walk(values, length, count, width);
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Holds()) {
      code = kZrNotComparable;
      break;
    }
    h ^= key(walk.At());
  }
  return h * kZrHashMultiplier;
}

// -1, 0 or 1.
template <typename T>
int32_t ZrThreeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

#endif
