// The compare routines of the fixed-width numbers, the 64-bit integer and
// the boolean: the common element loop over both operands with the element
// comparison of each type.
#include "zrtypecmp.h"

#include <algorithm>
#include <cstring>

#include "zrfixedvalue.h"

namespace {

template <class V>
int32_t CompareNumbers(unsigned char format, uint32_t len1, const void* data1, uint32_t len2,
                       const void* data2, uint32_t count, int& status) {
  return ZrCompareElements(len1, data1, len2, data2, count, V::kWidth, V::kWidth, status,
                           [format](const char* a, const char* b) {
                             return ZrThreeWay(V::Read(a, format), V::Read(b, format));
                           });
}

// -1 unless a >= b; a NaN on either side thus orders first.
template <class V>
int32_t CompareFloating(unsigned char format, uint32_t len1, const void* data1, uint32_t len2,
                        const void* data2, uint32_t count, int& status) {
  return ZrCompareElements(len1, data1, len2, data2, count, V::kWidth, V::kWidth, status,
                           [format](const char* a, const char* b) {
                             const auto x = V::Read(a, format);
                             const auto y = V::Read(b, format);
                             if (!(x >= y)) return -1;
                             return x > y ? 1 : 0;
                           });
}

// Unsigned bytes, which read alike in every format, order as memcmp orders
// them: the elements both operands hold are compared in one call (an index
// key of a byte array compares here at every node it passes), with the
// element loop's warning when an operand ends before count values.
int32_t CompareUnsignedBytes(uint32_t len1, const void* data1, uint32_t len2, const void* data2, uint32_t count,
                             int& status) {
  status = 0;
  if (count == 0) return 0;
  const uint32_t one = len1 != 0 ? std::min(len1, count) : count;
  const uint32_t two = len2 != 0 ? std::min(len2, count) : count;
  const uint32_t both = std::min(one, two);
  const int order = std::memcmp(data1, data2, both);
  if (order != 0) return order < 0 ? -1 : 1;
  if (both < count) status = kZrNotComparable;
  return 0;
}

}  // namespace

#define ZR_NUMBER_COMPARE(name, how, V)                             \
  ZR_COMPARE_ROUTINE(name) {                                        \
    (void)cmpOp;                                                    \
    return how<V>(format, len1, data1, len2, data2, count, status); \
  }

ZR_NUMBER_COMPARE(CharCompare, CompareNumbers, ZrCharValue)
ZR_COMPARE_ROUTINE(ByteCompare) {
  (void)format;
  (void)cmpOp;
  return CompareUnsignedBytes(len1, data1, len2, data2, count, status);
}
ZR_NUMBER_COMPARE(ShortCompare, CompareNumbers, ZrShortValue)
ZR_NUMBER_COMPARE(WordCompare, CompareNumbers, ZrWordValue)
ZR_NUMBER_COMPARE(IntCompare, CompareNumbers, ZrIntValue)
ZR_NUMBER_COMPARE(UnsignedCompare, CompareNumbers, ZrUnsignedValue)
ZR_NUMBER_COMPARE(LongCompare, CompareNumbers, ZrLongValue)
ZR_NUMBER_COMPARE(DwordCompare, CompareNumbers, ZrDwordValue)
ZR_NUMBER_COMPARE(FloatCompare, CompareFloating, ZrFloatValue)
ZR_NUMBER_COMPARE(DoubleCompare, CompareFloating, ZrDoubleValue)
// Signed 64-bit; two nulls are equal, null before false before true.
ZR_NUMBER_COMPARE(Int64Compare, CompareNumbers, ZrInt64Value)
ZR_NUMBER_COMPARE(BooleanCompare, CompareNumbers, ZrBooleanValue)
