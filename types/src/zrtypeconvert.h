// The convert routines of the basic types: every type's values become a
// carrier of strings (ZrTypeConvertData of type 11) and come back from one;
// a missing or null string gives the target's null value where it has one,
// else the conversion of an empty string (zrconvertwalk.h holds the walks
// over carriers).
#ifndef ZRTYPECONVERT_H
#define ZRTYPECONVERT_H

#include <cstdint>

class ZrString;
class ZrTypeConvertData;

using ZrConvertFromRoutine = void* (*)(ZrTypeConvertData* data, uint32_t count);

// count values made by a convert-from routine from count empty strings, or
// with `null` from count null strings (the null values of types that have
// one); the default value routines.
void* ZrDefaultValues(uint32_t count, int null, ZrConvertFromRoutine convertFrom);

ZrTypeConvertData* StringConvertTo(const void* strings, uint32_t count);
void* StringConvertFrom(ZrTypeConvertData* data, uint32_t count);

#define ZR_CONVERT_PAIR(prefix)                                           \
  ZrTypeConvertData* prefix##ConvertTo(const void* values, uint32_t count); \
  void* prefix##ConvertFrom(ZrTypeConvertData* data, uint32_t count)

ZR_CONVERT_PAIR(Char);      // char and ZrByte
ZR_CONVERT_PAIR(Short);     // short
ZR_CONVERT_PAIR(Word);      // ZrWord, as short
ZR_CONVERT_PAIR(Int);       // int, enum
ZR_CONVERT_PAIR(Unsigned);  // unsigned, as int
ZR_CONVERT_PAIR(Long);      // long
ZR_CONVERT_PAIR(Dword);     // ZrDWord, BlockId, as long
ZR_CONVERT_PAIR(Float);
ZR_CONVERT_PAIR(Double);
ZR_CONVERT_PAIR(IString);
ZR_CONVERT_PAIR(CaseIString);
// A blob with a body becomes an empty string (the body is not converted),
// and an empty (not null) blob comes back.
ZR_CONVERT_PAIR(Blob);
ZR_CONVERT_PAIR(Int64);
// "1" for true, "0" for false; back true when the first character is "1".
ZR_CONVERT_PAIR(Boolean);
// The day number of a date, the seconds of a time, a seal's decimal value.
ZR_CONVERT_PAIR(Date);
ZR_CONVERT_PAIR(Time);
ZR_CONVERT_PAIR(Seal);

#endif
