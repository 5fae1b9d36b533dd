// ZrSeal: its conversions from identifiers and to and from 64-bit
// integers, its order, its text through ZrInt64, and the type-table
// routines of the class: the big-endian image whatever the format, the
// byte order of the images and the index estimate on the 48-bit value.
#include "zrseal.h"

#include "zrevalrange.h"
#include "zrint64.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrtypearray.h"
#include "zrtypeeval.h"
#include "zrtypeimage.h"
#include "zrvaluewalk.h"

namespace {

// Writing byte by byte fixes the image order on any host and needs no alignment: 0x1234 is stored
// as 12 34. SealCompare's byte comparison relies on this order.
void StoreBigEndian(unsigned char* at, uint16_t word) {
  at[0] = static_cast<unsigned char>(word >> 8);
  at[1] = static_cast<unsigned char>(word);
}

uint16_t LoadBigEndian(const unsigned char* at) {
  return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

// SealLoad and IntegerOf both read images through here, so the part offsets must stay the same as
// those SealStore writes to.
void LoadSeal(ZrSeal& seal, const unsigned char* image) {
  seal.high = LoadBigEndian(image + kZrSealImageHigh);
  seal.middle = LoadBigEndian(image + kZrSealImageMiddle);
  seal.low = LoadBigEndian(image + kZrSealImageLow);
}

// The 48-bit value of a seal image as a 64-bit integer.
ZrInt64 IntegerOf(const unsigned char* image) {
  ZrSeal seal;
  LoadSeal(seal, image);
  ZrInt64 value;
  seal.ConvertTo(value);
  return value;
}

// The high half counts units of 2^32, so high 1 and low 5 give 4294967301. A seal's 48 bits fit a
// double's 53-bit mantissa, so the sum is exact.
double NumberOf(const ZrInt64& value) {
  return value.GetLow() + value.GetHigh() * 4294967296.0;
}

}  // namespace

// The identifier's 32-bit low part is split in two: 0x12345678 gives middle 0x1234 and low 0x5678.
void ZrSeal::ConvertFrom(const ZrObjId& id) {
  low = static_cast<uint16_t>(id.low);
  middle = static_cast<uint16_t>(id.low >> 16);
  high = id.high;
}

// Keeps just the lowest 48 bits; the upper 16 bits of the high half are dropped. A value outside 0
// to 2^48 - 1 therefore does not come back from ConvertTo unchanged.
void ZrSeal::ConvertFrom(const ZrInt64& value) {
  low = static_cast<uint16_t>(value.GetLow());
  middle = static_cast<uint16_t>(value.GetLow() >> 16);
  high = static_cast<uint16_t>(value.GetHigh());
}

// The high part is widened without sign, so even 0xFFFF there gives a non-negative integer.
void ZrSeal::ConvertTo(ZrInt64& value) const {
  value = ZrInt64((uint32_t{middle} << 16) | low, int32_t{high});
}

// Gives an order as well as inequality: the first differing part, from the high one down, decides,
// and the sign tells which seal is larger. The parts are subtracted as int, so high parts 1 and 3
// give -2 without wrapping.
int ZrSeal::operator!=(const ZrSeal& other) const {
  if (high != other.high) return high - other.high;
  if (middle != other.middle) return middle - other.middle;
  return low - other.low;
}

ZrString& ZrSeal::PrintToZrString(ZrString& out) const {
  ZrInt64 value;
  ConvertTo(value);
  return value.PrintToZrString(out, "%S");
}

void ZrSeal::ScanFromZrString(const ZrString& text) {
  *this = ZrSeal();
  // The seal was reset above, so empty text leaves a default seal and not the previous value.
  if (text.IsEmpty()) return;
  ZrInt64 value(0);
  value.ScanFromZrString(text, "%S");
  ConvertFrom(value);
}

// ===================================================================
// Type-table routines

void* SealCreate(uint32_t count) { return ZrTypeArray<ZrSeal>::Create(count); }

int SealDelete(void* values, uint32_t count) { return ZrTypeArray<ZrSeal>::Delete(values, count); }

// A null takes as much room as a value, since the image size is fixed.
uint32_t SealNullSizeGet(uint32_t count) { return count * kZrSealImageSize; }

uint32_t SealSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrSealImageSize;
}

// The fixed size makes it unnecessary to read the file.
uint32_t SealSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrSealImageSize;
}

uint32_t SealStore(void* image, const void* values, unsigned char, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const ZrSeal* from = static_cast<const ZrSeal*>(values);
  for (uint32_t i = 0; i < count; ++i, to += kZrSealImageSize) {
    StoreBigEndian(to + kZrSealImageHigh, from[i].high);
    StoreBigEndian(to + kZrSealImageMiddle, from[i].middle);
    StoreBigEndian(to + kZrSealImageLow, from[i].low);
  }
  return count * kZrSealImageSize;
}

uint32_t SealLoad(void* values, const void* image, unsigned char, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  ZrSeal* to = static_cast<ZrSeal*>(values);
  for (uint32_t i = 0; i < count; ++i, from += kZrSealImageSize) LoadSeal(to[i], from);
  return count * kZrSealImageSize;
}

int32_t SealCompare(unsigned char format, uint32_t length1, const void* values1, uint32_t length2,
                    const void* values2, unsigned short, uint32_t count, int& warning) {
  return ZrCompareWalk<ZrSeal>(format, length1, values1, length2, values2, count, warning,
                               kZrSealImageSize, [](const unsigned char* x, const unsigned char* y) {
                                 // The first differing byte decides, taken as unsigned. With
                                 // big-endian parts 0x0100 sorts after 0x00FF, because 1 is
                                 // compared with 0 first.
                                 for (uint32_t i = 0; i < kZrSealImageSize; ++i) {
                                   if (x[i] != y[i]) return int{x[i]} - int{y[i]};
                                 }
                                 return 0;
                               });
}

// A measure of 0 for a key within the bounds counts one value.
float SealEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                       unsigned char, uint32_t count, ZrIdxBounds* scanBounds) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  // Only the first value is measured, whatever the count.
  const ZrInt64 key = IntegerOf(static_cast<const unsigned char*>(value));
  ZrInt64 lower(0), upper(0);
  // When the range does not hold, both bounds stay 0 and the divisor below becomes 1.
  if (ZrRangeHolds(range, kZrSealImageSize)) {
    lower = IntegerOf(reinterpret_cast<const unsigned char*>(range->lower));
    upper = IntegerOf(reinterpret_cast<const unsigned char*>(range->upper));
  }
  const double k = NumberOf(key), lo = NumberOf(lower), hi = NumberOf(upper);
  double measure = RangeMeasure(op, k, k, lo, hi, 1);
  // A greater operator waives the lower bound check and a less operator the upper one; with
  // neither, the key must lie between both bounds.
  const bool inside = ((op & ZR_EVAL_GREATER) || lower <= key) && ((op & ZR_EVAL_LESS) || key <= upper);
  if (measure == 0 && inside) measure = 1;
  RecordScanBounds(scanBounds, value, op, count * kZrSealImageSize);
  // Both bounds count, so 10 to 19 is 10 values and a measure of 1 gives 0.1. The added 1 also
  // keeps the divisor from being 0 when the bounds are equal.
  return static_cast<float>(measure / (hi - lo + 1));
}
