// RangeMeasure, RecordScanBounds and the eval-and-bound routines of the
// fixed-width numbers, the 64-bit integer and the boolean.
#include "zrtypeeval.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "zrevalrange.h"
#include "zrfixedvalue.h"
#include "zrmemory.h"
#include "zrport.h"

namespace {

// 2^-23: the least selectivity of a condition that may select anything.
const double kLeastFraction = 1.1920928955078125e-7;

// NaN and infinities of either sign become DBL_MAX, so the differences of extreme floating bounds
// stay finite numbers.
double Finite(double x) { return std::isfinite(x) ? x : DBL_MAX; }

// A heap copy of the image in a zero-padded block of even size.
char* CopyKey(const void* image, uint32_t size) {
  // Rounds up to even with a minimum of 2: size 5 allocates 6 bytes, size 4 allocates 4, size 0
  // allocates 2.
  const size_t bytes = std::max<size_t>(2, (size_t{size} + 1) & ~size_t{1});
  char* block = static_cast<char*>(zrport::Allocate(bytes));
  if (block == nullptr) {
    ZrCallMemoryHandler(bytes);
    return nullptr;
  }
  std::memset(block, 0, bytes);
  std::memcpy(block, image, size);
  return block;
}

template <class V>
float EvalNumber(ZrIdxBounds* range, unsigned short flags, const void* value, unsigned char format,
                 uint32_t count, ZrIdxBounds* scanBounds, bool floating) {
  // Only the first value is weighed against the range, but the recorded scan bound covers the
  // image of all count values. Without a usable range the estimate is 0 and the scan bounds are
  // still recorded.
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  const double v = static_cast<double>(V::Read(value, format));
  const bool ranged = ZrRangeHolds(range, V::kWidth);
  double measure = 0;
  double span = 0;
  if (ranged) {
    const double hi = static_cast<double>(V::Read(range->upper, format));
    const double lo = static_cast<double>(V::Read(range->lower, format));
    measure = RangeMeasure(op, v, v, lo, hi, 1);
    span = hi - lo;
  }
  RecordScanBounds(scanBounds, value, op, count * V::kWidth);
  return ranged ? ZrSelectivity(measure, span, floating) : 0.0f;
}

// The 64-bit integer as a double: high x 2^32 + the low word unsigned.
double Int64Number(const ZrInt64& v) {
  // For -1 the high word is -1 and the low word 4294967295, so the sum is -4294967296 + 4294967295
  // = -1. Above 2^53 a double no longer separates neighbouring integers.
  return static_cast<double>(v.GetHigh()) * 4294967296.0 + static_cast<double>(v.GetLow());
}

}  // namespace

// Checked before a bound is read, because reading takes width bytes from both ends of the range.
bool ZrRangeHolds(const ZrIdxBounds* range, uint32_t width) {
  return range != nullptr && range->lower != nullptr && range->upper != nullptr &&
         range->lowerLength >= width && range->upperLength >= width;
}

float ZrSelectivity(double measure, double span, bool floating) {
  if (floating) span = Finite(span);
  // An integer range lo..hi holds span + 1 values: 9 matches in 0..99 give 9 / 100 = 0.09.
  double fraction = measure / (span + 1);
  if (floating && measure != 0 && fraction < kLeastFraction) fraction = kLeastFraction;
  // NaN must go before the clamp, which would not remove it. The clamp then keeps the conversion
  // to float within its range.
  if (std::isnan(fraction)) return 0.0f;
  return static_cast<float>(std::max(-double{FLT_MAX}, std::min(double{FLT_MAX}, fraction)));
}

// The operator bits add up. For value 90 in 0..99, greater gives 9, less gives 90 and equal gives
// 1, together the 100 values of the range.
double RangeMeasure(unsigned short op, double a, double b, double lo, double hi, double step) {
  double result = 0;
  if (op & ZR_EVAL_GREATER) {
    // A value below the range counts the whole of it: for -5 in 0..99 this is 99 - (0 - 1) = 100.
    const double t = Finite(hi - (lo > b ? lo - step : b));
    if (t > 0) result = t;
  }
  if (op & ZR_EVAL_LESS) {
    const double u = Finite((hi < a ? hi + step : a) - lo);
    if (u > 0) result += u;
  }
  if (op & ZR_EVAL_EQUAL) {
    // Outside the range w + step is not positive: 100 against 0..99 gives -1 + 1 = 0 and adds
    // nothing.
    const double w = Finite(std::min(b, hi) - std::max(a, lo));
    if (w + step > 0) result += w + step;
  }
  return result;
}

void RecordScanBounds(ZrIdxBounds* scanBounds, const void* image, unsigned short op,
                      uint32_t size) {
  if (scanBounds == nullptr) return;
  // The size comes from the count of a query's value, which a peer sends:
  // a longer image is cut to a key's length, never an abort.
  if (size > ZrINDEX_MAX_KEYLEN) size = ZrINDEX_MAX_KEYLEN;
  // Equal fills both ends, greater only the lower and less only the upper; greater and less
  // together fill neither. An end that is already set is kept. The bound does not tell > from >=.
  if (scanBounds->lower == nullptr && !(op & ZR_EVAL_LESS)) {
    scanBounds->lower = CopyKey(image, size);
    if (scanBounds->lower != nullptr) scanBounds->lowerLength = static_cast<uint8_t>(size);
  }
  if (scanBounds->upper == nullptr && !(op & ZR_EVAL_GREATER)) {
    scanBounds->upper = CopyKey(image, size);
    if (scanBounds->upper != nullptr) scanBounds->upperLength = static_cast<uint8_t>(size);
  }
}

#define ZR_NUMBER_EVAL(name, V, floating)                                           \
  ZR_EVAL_ROUTINE(name) {                                                           \
    return EvalNumber<V>(range, flags, value, format, count, scanBounds, floating); \
  }

ZR_NUMBER_EVAL(CharEvalAndBound, ZrCharValue, false)
ZR_NUMBER_EVAL(ByteEvalAndBound, ZrByteValue, false)
ZR_NUMBER_EVAL(ShortEvalAndBound, ZrShortValue, false)
ZR_NUMBER_EVAL(WordEvalAndBound, ZrWordValue, false)
ZR_NUMBER_EVAL(IntEvalAndBound, ZrIntValue, false)
ZR_NUMBER_EVAL(UnsignedEvalAndBound, ZrUnsignedValue, false)
ZR_NUMBER_EVAL(LongEvalAndBound, ZrLongValue, false)
ZR_NUMBER_EVAL(DwordEvalAndBound, ZrDwordValue, false)
ZR_NUMBER_EVAL(FloatEvalAndBound, ZrFloatValue, true)
ZR_NUMBER_EVAL(DoubleEvalAndBound, ZrDoubleValue, true)

ZR_EVAL_ROUTINE(Int64EvalAndBound) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  const ZrInt64 v = ZrInt64Value::Read(value, format);
  RecordScanBounds(scanBounds, value, op, count * ZrInt64Value::kWidth);
  if (!ZrRangeHolds(range, ZrInt64Value::kWidth)) return 0.0f;
  const ZrInt64 lo = ZrInt64Value::Read(range->lower, format);
  const ZrInt64 hi = ZrInt64Value::Read(range->upper, format);
  const double x = Int64Number(v);
  // Rounding to double can make distinct integers equal and the measure 0, so the check after this
  // compares the exact 64-bit values.
  double measure = RangeMeasure(op, x, x, Int64Number(lo), Int64Number(hi), 1);
  // A value within the bounds selects at least itself.
  if (measure == 0 && ((op & ZR_EVAL_GREATER) || lo <= v) && ((op & ZR_EVAL_LESS) || v <= hi))
    measure = 1;
  return ZrSelectivity(measure, Int64Number(hi) - Int64Number(lo), false);
}

ZR_EVAL_ROUTINE(BooleanEvalAndBound) {
  (void)format;
  RecordScanBounds(scanBounds, value, flags & ZR_EVAL_OPERATOR_MASK,
                   count * ZrBooleanValue::kWidth);
  // A fixed estimate: the contents of the range are not looked at, only whether there is one.
  return range != nullptr ? 1.0f / 3.0f : 0.0f;
}
