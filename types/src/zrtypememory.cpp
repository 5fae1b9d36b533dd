// The memory routines of the fixed-width numbers and the default value
// routines: count values converted from empty strings, or from null strings
// when the flag asks for the null values of a type that has them.
#include "zrtypememory.h"

#include <algorithm>

#include "zrtypeconvert.h"

void* ZrFixedCreate(uint32_t count, size_t width, bool zeroed) {
  const size_t bytes = std::max<size_t>(count, 1) * width;
  void* values = zrport::Allocate(bytes);
  if (values == nullptr) {
    ZrCallMemoryHandler(bytes);
    return nullptr;
  }
  if (zeroed) std::memset(values, 0, bytes);
  return values;
}

#define ZR_DEFAULT_FROM(name, convertFrom) \
  ZR_DEFAULT_ROUTINE(name) { return ZrDefaultValues(count, flag, convertFrom); }

ZR_DEFAULT_FROM(CharDefault, CharConvertFrom)
ZR_DEFAULT_FROM(ShortDefault, ShortConvertFrom)
ZR_DEFAULT_FROM(WordDefault, WordConvertFrom)
ZR_DEFAULT_FROM(IntDefault, IntConvertFrom)
ZR_DEFAULT_FROM(UnsignedDefault, UnsignedConvertFrom)
ZR_DEFAULT_FROM(LongDefault, LongConvertFrom)
ZR_DEFAULT_FROM(DwordDefault, DwordConvertFrom)
ZR_DEFAULT_FROM(FloatDefault, FloatConvertFrom)
ZR_DEFAULT_FROM(DoubleDefault, DoubleConvertFrom)
ZR_DEFAULT_FROM(StringDefault, StringConvertFrom)
ZR_DEFAULT_FROM(IStringDefault, IStringConvertFrom)
ZR_DEFAULT_FROM(CaseIStringDefault, CaseIStringConvertFrom)
ZR_DEFAULT_FROM(BlobDefault, BlobConvertFrom)
ZR_DEFAULT_FROM(Int64Default, Int64ConvertFrom)
ZR_DEFAULT_FROM(BooleanDefault, BooleanConvertFrom)
