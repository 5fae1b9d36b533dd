// The memory routines of the fixed-width numbers (plain arrays, char and
// ZrByte zero-filled when made, the others once constructed; no null
// value) and the default value routines of the types of this library.
#ifndef ZRTYPEMEMORY_H
#define ZRTYPEMEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrmemory.h"
#include "zrport.h"

// count values of `width` bytes (one at least); zero-filled with `zeroed`.
// Null when memory is short, after the memory handler.
void* ZrFixedCreate(uint32_t count, size_t width, bool zeroed);

template <typename T, bool Zeroed>
struct ZrFixedMemory {
  static void* Create(uint32_t count) { return ZrFixedCreate(count, sizeof(T), Zeroed); }
  static int Delete(void* values, uint32_t) {
    zrport::Free(values);
    return 0;
  }
  static void Construct(void* values, uint32_t count, int) {
    std::memset(values, 0, size_t{count} * sizeof(T));
  }
  static void Destruct(void*, uint32_t, int) {}
  // With `fill` every destination takes the first source value.
  static void Assign(void* destination, const void* source, uint32_t count, int fill) {
    if (fill == 0) {
      std::memmove(destination, source, size_t{count} * sizeof(T));
      return;
    }
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(static_cast<char*>(destination) + size_t{i} * sizeof(T), source, sizeof(T));
  }
  static int IsNull(const void*) { return 0; }
};

#define ZR_DEFAULT_ROUTINE(name) void* name(uint32_t count, int flag)

ZR_DEFAULT_ROUTINE(CharDefault);
ZR_DEFAULT_ROUTINE(ShortDefault);
ZR_DEFAULT_ROUTINE(WordDefault);
ZR_DEFAULT_ROUTINE(IntDefault);
ZR_DEFAULT_ROUTINE(UnsignedDefault);
ZR_DEFAULT_ROUTINE(LongDefault);
ZR_DEFAULT_ROUTINE(DwordDefault);
ZR_DEFAULT_ROUTINE(FloatDefault);
ZR_DEFAULT_ROUTINE(DoubleDefault);
// With `flag` count null strings, else count empty ones.
ZR_DEFAULT_ROUTINE(StringDefault);
ZR_DEFAULT_ROUTINE(IStringDefault);
ZR_DEFAULT_ROUTINE(CaseIStringDefault);
ZR_DEFAULT_ROUTINE(BlobDefault);
ZR_DEFAULT_ROUTINE(Int64Default);
ZR_DEFAULT_ROUTINE(BooleanDefault);
ZR_DEFAULT_ROUTINE(DateDefault);
ZR_DEFAULT_ROUTINE(TimeDefault);
ZR_DEFAULT_ROUTINE(SealDefault);

// The memory and null routines of ZrDate and ZrTime (array form; a new
// value is the current date or time of day).
void* DateCreate(uint32_t count);
int DateDelete(void* values, uint32_t count);
int DateIsNull(const void* value);
int DateSetNull(void* value);
void* TimeCreate(uint32_t count);
int TimeDelete(void* values, uint32_t count);
int TimeIsNull(const void* value);
int TimeSetNull(void* value);

#endif
