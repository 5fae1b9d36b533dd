// ZrSeal, the 48-bit stamp value (type 39): three 16-bit words, made from
// the surrogate of an object identifier or from a 64-bit integer and turned
// back into one; stored most significant byte first in every format, so
// that stored seals sort by value byte by byte. Also the routines of its
// type-table entry that belong to the class.
#ifndef ZRSEAL_H
#define ZRSEAL_H

#include <cstdint>

#include "zrdatefields.h"

class MemFile;
class ZrIdxBounds;
class ZrInt64;
class ZrObjId;
class ZrString;

class ZrSeal : public ZrSealFields {
 public:
  ZrSeal() : ZrSealFields{0, 0, 0} {}
  ZrSeal(const ZrSeal& other) = default;
  ZrSeal& operator=(const ZrSeal& other) = default;

  // low and middle from the identifier's low word, high from its high
  // word; base is not used.
  void ConvertFrom(const ZrObjId& id);
  // low and middle from the low word, high from the low 16 bits of the
  // high word.
  void ConvertFrom(const ZrInt64& value);
  // Low word middle x 65536 + low, high word `high`.
  void ConvertTo(ZrInt64& value) const;

  // The first difference of high, middle and low (this minus the other).
  int operator!=(const ZrSeal& other) const;
  int operator==(const ZrSeal& other) const { return (*this != other) == 0; }

  // The decimal value, through ZrInt64's format "%S".
  ZrString& PrintToZrString(ZrString& out) const;
  // 0 for an empty text; otherwise the text scanned as a ZrInt64 with "%S".
  void ScanFromZrString(const ZrString& text);
};

static_assert(sizeof(ZrSeal) == sizeof(ZrSealFields), "ZrSeal adds no fields");

// ---- Type-table routines of ZrSeal (image of 6 bytes, memory size 6).
void* SealCreate(uint32_t count);
int SealDelete(void* values, uint32_t count);
uint32_t SealNullSizeGet(uint32_t count);
uint32_t SealSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t SealSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
// The format's byte order is not used.
uint32_t SealStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t SealLoad(void* values, const void* image, unsigned char format, uint32_t count);
// Memory: operator!=; images: the first differing byte, as unsigned bytes.
int32_t SealCompare(unsigned char format, uint32_t length1, const void* values1, uint32_t length2,
                    const void* values2, unsigned short operation, uint32_t count, int& warning);
float SealEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                       unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);

#endif
