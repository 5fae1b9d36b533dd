// The nullable basic values ZrNull_char to ZrNull_ZrInt64 (type ids 28 to
// 38): a value of a base type with a null flag, so that a persistent member
// can hold no value at all, distinct from 0. One definition over the base
// type; a new value is null with value 0.
#ifndef ZRNULLABLE_H
#define ZRNULLABLE_H

#include <cstdint>

#include "zrint64.h"

// Id is the type identifier, so that members of the same base type (int
// and the 32-bit long) stay distinct types.
template <typename T, int Id>
class ZrNullValue {
 public:
  ZrNullValue() = default;
  // A value that is not null.
  ZrNullValue(T v) : value(v), isNull(0) {}

  int IsNullValue() const { return isNull != 0; }
  // Value 0 and the flag set; returns 0.
  int SetNullValue() {
    value = T();
    isNull = 1;
    return 0;
  }

  T value = T();
  unsigned char isNull = 1;  // 1 when the value is null
};

using ZrNull_char = ZrNullValue<signed char, 28>;
using ZrNull_uchar = ZrNullValue<unsigned char, 29>;
using ZrNull_short = ZrNullValue<int16_t, 30>;
using ZrNull_ushort = ZrNullValue<uint16_t, 31>;
using ZrNull_int = ZrNullValue<int32_t, 32>;
using ZrNull_unsigned = ZrNullValue<uint32_t, 33>;
using ZrNull_long = ZrNullValue<int32_t, 34>;
using ZrNull_ulong = ZrNullValue<uint32_t, 35>;
using ZrNull_float = ZrNullValue<float, 36>;
using ZrNull_double = ZrNullValue<double, 37>;
using ZrNull_ZrInt64 = ZrNullValue<ZrInt64, 38>;

// The record is padded to its base type's alignment.
static_assert(sizeof(ZrNull_char) == 2 && sizeof(ZrNull_short) == 4 && sizeof(ZrNull_int) == 8 &&
                  sizeof(ZrNull_float) == 8 && sizeof(ZrNull_double) == 16 &&
                  sizeof(ZrNull_ZrInt64) == 12,
              "memory sizes of the nullable values");

#endif
