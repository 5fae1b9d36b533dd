// Index key evaluation: for a condition that compares a member with a value,
// the eval-and-bound routine of the member's basic type estimates the
// fraction of the index's key range that the condition selects and records
// the key images that bound the index scan. The condition flags keep the
// operator in the bits 0x800F (1 equal, 2 less, 4 greater, 8 set for a
// prefix pattern) and the string compare operation in 0x7FF0.
#ifndef ZRTYPEEVAL_H
#define ZRTYPEEVAL_H

#include <cstdint>

#include "zridxbounds.h"

// Operator bits of the condition flags.
const unsigned short ZR_EVAL_EQUAL = 0x0001;
const unsigned short ZR_EVAL_LESS = 0x0002;
const unsigned short ZR_EVAL_GREATER = 0x0004;
const unsigned short ZR_EVAL_PREFIX = 0x0008;  // set by the string routines
const unsigned short ZR_EVAL_OPERATOR_MASK = 0x800F;
const unsigned short ZR_EVAL_CMPOP_MASK = 0x7FF0;

// The size of the part of [lo, hi] that the operator selects for the values
// [a, b], in units where one value takes `step`; a NaN or infinite part
// counts as the largest finite double.
double RangeMeasure(unsigned short op, double a, double b, double lo, double hi, double step);

// Copies the image of `size` bytes into the scan bounds: as the lower bound
// when that is not yet set and the operator lacks less, as the upper bound
// when that is not yet set and the operator lacks greater. Nothing without
// scan bounds. A size beyond ZrINDEX_MAX_KEYLEN is cut to it.
void RecordScanBounds(ZrIdxBounds* scanBounds, const void* image, unsigned short op, uint32_t size);

#define ZR_EVAL_ROUTINE(name)                                                                    \
  float name(ZrIdxBounds* range, unsigned short& flags, const void* value, unsigned char format, \
             uint32_t count, ZrIdxBounds* scanBounds)

// The fixed-width numbers: measure / (hi - lo + 1) over the range's images,
// 0 without a range; the value's image (count values) becomes the bounds.
ZR_EVAL_ROUTINE(CharEvalAndBound);
ZR_EVAL_ROUTINE(ByteEvalAndBound);
ZR_EVAL_ROUTINE(ShortEvalAndBound);
ZR_EVAL_ROUTINE(WordEvalAndBound);
ZR_EVAL_ROUTINE(IntEvalAndBound);  // int, enum
ZR_EVAL_ROUTINE(UnsignedEvalAndBound);
ZR_EVAL_ROUTINE(LongEvalAndBound);
ZR_EVAL_ROUTINE(DwordEvalAndBound);  // ZrDWord, BlockId
// float, d_Interval; double: a selective but possible condition gives at
// least 2^-23.
ZR_EVAL_ROUTINE(FloatEvalAndBound);
ZR_EVAL_ROUTINE(DoubleEvalAndBound);
// ZrInt64: a value within the range's bounds selects at least one value.
ZR_EVAL_ROUTINE(Int64EvalAndBound);
// ZrBoolean: 1/3 with a range, 0 without.
ZR_EVAL_ROUTINE(BooleanEvalAndBound);
// ZrDate: over the day numbers. ZrTime: over the seconds of the day, the
// operator taken from the low four bits of the flags.
ZR_EVAL_ROUTINE(DateEvalAndBound);
ZR_EVAL_ROUTINE(TimeEvalAndBound);

// ZrString: the bounds are keys of the value, or of its prefix before the
// first wildcard (which sets the operator bit 8), at most 254 bytes; an
// upper bound of a prefix ends in the order 0xFFFE (0xFF without code set),
// and case- or accent-blind conditions scan every variant. The selectivity
// compares sort numbers of the value and the range after their common
// start. `old` reads and builds the old images of the old table.
float StringEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char format, uint32_t count, ZrIdxBounds* scanBounds, bool old);
ZR_EVAL_ROUTINE(StringEvalAndBound);
ZR_EVAL_ROUTINE(StringEvalAndBoundOld);

// ZrIString, ZrCaseIString: the bounds are key images (marker 0x01) of the
// value's collation form, or of its part before the first wildcard; the
// selectivity maps the first collation bytes to numbers.
ZR_EVAL_ROUTINE(IStringEvalAndBound);
ZR_EVAL_ROUTINE(CaseIStringEvalAndBound);

#endif
