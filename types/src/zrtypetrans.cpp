// The translate routines of the fixed-width numbers, the 64-bit integer and
// the boolean.
#include "zrtypetrans.h"

#include <cstring>

#include "zrfixedtrans.h"
#include "zrfixedvalue.h"
#include "zrvaluewalk.h"

namespace {

// V supplies the width and the routines that load and store one value; ZrTranslateFixed does the
// walking. The copy uses memmove, so the two ranges may overlap, and n is widened to size_t before
// the multiplication to keep the product from wrapping at 32 bits.
template <class V>
uint32_t TranslateNumbers(void* destination, unsigned char destinationFormat,
                          uint32_t destinationSize, const void* source, unsigned char sourceFormat,
                          uint32_t sourceSize, uint32_t count) {
  return ZrTranslateFixed(
      destination, destinationFormat, destinationSize, source, sourceFormat, sourceSize, count,
      V::kWidth,
      [](void* to, const void* from, uint32_t n) { std::memmove(to, from, size_t{n} * V::kWidth); },
      V::Load, V::Store);
}

// Class values in memory are assigned.
template <class V>
uint32_t TranslateValues(void* destination, unsigned char destinationFormat,
                         uint32_t destinationSize, const void* source, unsigned char sourceFormat,
                         uint32_t sourceSize, uint32_t count) {
  // Store is passed before Load here, the reverse of the order in TranslateNumbers.
  return ZrTranslateWalk<typename V::Value>(destination, destinationFormat, destinationSize, source,
                                            sourceFormat, sourceSize, count, V::Store, V::Load);
}

}  // namespace

// The body uses the parameter names that ZR_TRANSLATE_ROUTINE declares, so the two macros must
// agree on them.
#define ZR_NUMBER_TRANSLATE(name, V)                                                    \
  ZR_TRANSLATE_ROUTINE(name) {                                                          \
    return TranslateNumbers<V>(destination, destinationFormat, destinationSize, source, \
                               sourceFormat, sourceSize, count);                        \
  }

// V alone decides the width and the conversion. IntTranslate and EnumTranslate share ZrIntValue,
// so a change to it affects both.
ZR_NUMBER_TRANSLATE(CharTranslate, ZrCharValue)
ZR_NUMBER_TRANSLATE(ShortTranslate, ZrShortValue)
ZR_NUMBER_TRANSLATE(IntTranslate, ZrIntValue)
ZR_NUMBER_TRANSLATE(EnumTranslate, ZrIntValue)
ZR_NUMBER_TRANSLATE(UnsignedTranslate, ZrUnsignedValue)
ZR_NUMBER_TRANSLATE(LongTranslate, ZrLongValue)
ZR_NUMBER_TRANSLATE(FloatTranslate, ZrFloatValue)
ZR_NUMBER_TRANSLATE(DoubleTranslate, ZrDoubleValue)

ZR_TRANSLATE_ROUTINE(Int64Translate) {
  // Goes through V::Value objects and not a byte copy, so in-memory values must already be
  // constructed when they are assigned to.
  return TranslateValues<ZrInt64Value>(destination, destinationFormat, destinationSize, source,
                                       sourceFormat, sourceSize, count);
}

ZR_TRANSLATE_ROUTINE(BooleanTranslate) {
  return TranslateValues<ZrBooleanValue>(destination, destinationFormat, destinationSize, source,
                                         sourceFormat, sourceSize, count);
}
