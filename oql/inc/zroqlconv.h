// Conversion of a basic constant into the representation of the member it
// is compared with: the source is read by its type character into a 32-bit
// integer, a double and a 64-bit integer held side by side, and the target
// is written from one of them into a new buffer. The null-capable targets
// (28 to 38) are written as their stored records: the value, then a null
// flag 0, padded to the record's length.
#ifndef ZROQLCONV_H
#define ZROQLCONV_H

#include <cstdint>

// "error converting a value": a missing value, or a source or target type
// outside the tables.
constexpr int kZrOqlConvertError = -3034;

// Converts `value` of type `fromType` into a new buffer (delete[] it) of
// `length` bytes holding it as `toType`. The same type on both sides
// succeeds with a null buffer. A source type outside the table converts
// zero and answers -3034; a target outside the table answers -3034 with a
// null buffer.
int ConvertValue(char fromType, char toType, const void* value, unsigned char*& buffer, uint32_t& length);

#endif
