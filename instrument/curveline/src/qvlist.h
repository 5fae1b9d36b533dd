// The pointer list: items of 8 bytes in one buffer, count and capacity as
// 16-bit integers (at most 32767 items). The list owns its items, which come
// from QvGetMem and go back through the door when the list is released. An
// index or capacity error writes a message to the trace, beeps and does
// nothing (false).
#ifndef QVLIST_H
#define QVLIST_H

#include <cstdint>

const int16_t qvListMaxItems = 32767;

class list0Obj {
 public:
  list0Obj() = default;
  list0Obj(const list0Obj&) = delete;
  list0Obj& operator=(const list0Obj&) = delete;
  ~list0Obj() { Release(); }

  int16_t Count() const { return count_; }
  int16_t Capacity() const { return capacity_; }

  bool SetCapacity(int32_t capacity);
  bool SetCount(int32_t count);
  bool InsertAt(int32_t i, void* item);
  bool Add(void* item) { return InsertAt(count_, item); }
  void* GetFrom(int32_t i) const;
  // Index of item searching from `from` to `to` (backward when from > to),
  // the bounds clamped to 0 .. count - 1; -1 when absent.
  int32_t IndexOf(const void* item, int32_t from, int32_t to) const;
  // Frees every item, then the buffer.
  void Release();

  // The capacity after the next growth of a full list.
  static int32_t GrownCapacity(int32_t capacity);

 private:
  bool IndexError(const char* operation) const;

  void** items_ = nullptr;
  int16_t count_ = 0;
  int16_t capacity_ = 0;
  int32_t bytes_ = 0;
};

// Zero-filled memory blocks: n = 0 gives no block; false when the memory
// cannot be had or n is negative.
bool QvGetMem(void** p, int32_t n);
// Frees the block and clears the reference; a negative size is refused.
bool QvFreeMem(void** p, int32_t n);

#endif
