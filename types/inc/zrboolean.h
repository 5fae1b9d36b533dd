// ZrBoolean, the truth value of the type table (type 27): one signed byte,
// 0 false, 1 true, -1 null, ordered null before false before true; and its
// type-table routines (create, delete, store, load and sizes).
#ifndef ZRBOOLEAN_H
#define ZRBOOLEAN_H

#include <cstdint>

class MemFile;

class ZrBoolean {
 public:
  static constexpr signed char kFalse = 0;
  static constexpr signed char kTrue = 1;
  static constexpr signed char kNull = -1;

  ZrBoolean() = default;
  ZrBoolean(const ZrBoolean& other) = default;
  ZrBoolean& operator=(const ZrBoolean& other) = default;
  // True when x is not 0.
  ZrBoolean(long x) : state_(x != 0 ? kTrue : kFalse) {}
  ZrBoolean& operator=(long x) { return *this = ZrBoolean(x); }

  // Both null, or both not null with the same truth.
  int operator==(const ZrBoolean& b) const { return state_ == b.state_; }
  // The order null < false < true.
  int operator>(const ZrBoolean& b) const;
  int operator<(const ZrBoolean& b) const { return !(*this > b) && !(*this == b); }
  int operator==(long x) const { return *this == ZrBoolean(x); }
  int operator>(long x) const { return *this > ZrBoolean(x); }
  int operator<(long x) const { return *this < ZrBoolean(x); }

  int IsNullValue() const { return state_ == kNull; }
  int SetNullValue() {
    state_ = kNull;
    return 0;
  }
  signed char GetState() const { return state_; }

 private:
  signed char state_ = kFalse;
};

// ---- Type-table routines of type 27.
void* BooleanCreate(uint32_t count);
int BooleanDelete(void* values, uint32_t count);
// One byte per value; the result is count.
uint32_t BooleanStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t BooleanLoad(void* values, const void* image, unsigned char format, uint32_t count);
uint32_t BooleanNullSizeGet(uint32_t count);
uint32_t BooleanSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t BooleanSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);

#endif
