// The compare, hash, translate and index-estimate walks of the class values (identities,
// date-times, the ODMG types, seals), built on the element walks of the
// fixed-width numbers (zrfixedvalue.h, zrfixedtrans.h): values in memory
// (the format's whole low nibble 8) or fixed-size images, read only while
// an operand holds the next value whole.
#ifndef ZRVALUEWALK_H
#define ZRVALUEWALK_H

#include <cstdint>

#include "zrevalrange.h"
#include "zrfixedtrans.h"
#include "zrfixedvalue.h"
#include "zrtypeeval.h"

// Compare and hash read values in memory only for the whole low nibble 8.
inline bool ZrValuesInMemory(unsigned char format) { return (format & 0x0F) == kZrFormatInMemory; }

inline const unsigned char* ZrBytes(const char* at) {
  return reinterpret_cast<const unsigned char*>(at);
}

// The order of two values in memory by the class's operator!=.
template <typename T>
int32_t ZrValueOrder(const char* a, const char* b) {
  return *reinterpret_cast<const T*>(a) != *reinterpret_cast<const T*>(b);
}

// count values of T compared in turn while the result is 0: in memory by
// operator!=, as images of imageSize bytes by compareImage(a, b).
template <typename T, typename ImageCompare>
int32_t ZrCompareWalk(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, uint32_t count, int& warning,
                      uint32_t imageSize, ImageCompare compareImage) {
  if (ZrValuesInMemory(format)) {
    return ZrCompareElements(length1, values1, length2, values2, count, sizeof(T), sizeof(T),
                             warning, ZrValueOrder<T>);
  }
  return ZrCompareElements(length1, values1, length2, values2, count, imageSize, imageSize,
                           warning, [&](const char* a, const char* b) {
                             return compareImage(ZrBytes(a), ZrBytes(b));
                           });
}

// The exclusive or of the keys of count values of T (keyOfValue on a value
// in memory, keyOfImage on an image of imageSize bytes), times the
// multiplier.
template <typename T, typename ValueKey, typename ImageKey>
uint32_t ZrHashWalk(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning, uint32_t imageSize, ValueKey keyOfValue, ImageKey keyOfImage) {
  if (ZrValuesInMemory(format)) {
    return ZrHashElements(length, values, count, sizeof(T), warning, [&](const char* at) {
      return keyOfValue(*reinterpret_cast<const T*>(at));
    });
  }
  return ZrHashElements(length, values, count, imageSize, warning,
                        [&](const char* at) { return keyOfImage(ZrBytes(at)); });
}

// The four directions of a translation of count values of T.
template <typename T>
uint32_t ZrTranslateWalk(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count,
                         ZrTypeTransfer store, ZrTypeTransfer load) {
  return ZrTranslateFixed(
      destination, destinationFormat, destinationLength, source, sourceFormat, sourceLength, count,
      sizeof(T),
      [](void* to, const void* from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) static_cast<T*>(to)[i] = static_cast<const T*>(from)[i];
      },
      load, store);
}

// The index estimate of a type whose images map to numbers: the key and
// the range's two images (0 and 0 without a range) mapped by number(image,
// format), the measure of RangeMeasure over [lower, upper] divided by
// upper - lower + 1; the key image of count values becomes the scan bounds.
template <typename Number>
float ZrEvalByNumber(ZrIdxBounds* range, unsigned short flags, const void* value,
                     unsigned char format, uint32_t count, ZrIdxBounds* scanBounds,
                     uint32_t imageSize, Number number) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  const double key = number(value, format);
  double lower = 0, upper = 0;
  if (ZrRangeHolds(range, imageSize)) {
    lower = number(range->lower, format);
    upper = number(range->upper, format);
  }
  const double measure = RangeMeasure(op, key, key, lower, upper, 1);
  RecordScanBounds(scanBounds, value, op, count * imageSize);
  return ZrSelectivity(measure, upper - lower, false);
}

#endif
