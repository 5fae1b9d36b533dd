// The pointer list and the zero-filled memory blocks.
#include "qvlist.h"

#include <cstring>

#include "port/curvport.h"
#include "qvio.h"

// Manages an array of item pointers through the port's memory calls. Growth in InsertAt and
// SetCount goes through SetCapacity, which replaces the array, while SetCount and Release also
// free the items themselves. Refused indexes and capacities go through IndexError, whereas a
// failed allocation just returns false.
bool QvGetMem(void** p, int32_t n) {
  *p = nullptr;
  if (n < 0) return false;
  if (n == 0) return true;
  *p = curvport::MemGet(static_cast<size_t>(n));
  return *p != nullptr;
}

bool QvFreeMem(void** p, int32_t n) {
  // A refused size leaves the reference as it was.
  if (n < 0) return false;
  curvport::MemFree(*p, static_cast<size_t>(n));
  *p = nullptr;
  return true;
}

// Small lists grow by 4 or 16, larger ones by a quarter, rounded up to a multiple of 16: 8 gives
// 12, 9 gives 25, 65 gives 81 and then 96.
int32_t list0Obj::GrownCapacity(int32_t capacity) {
  int32_t grown;
  if (capacity < 65) {
    grown = capacity < 9 ? capacity + 4 : capacity + 16;
  } else {
    grown = capacity + capacity / 4;
    grown = (grown + 15) / 16 * 16;
  }
  return grown > qvListMaxItems ? qvListMaxItems : grown;
}

bool list0Obj::IndexError(const char* operation) const {
  QvDbg().WriteLn(std::string("QvList.") + operation + ": IndexError");
  curvport::Beep();
  return false;
}

bool list0Obj::SetCapacity(int32_t capacity) {
  if (capacity < count_ || capacity > qvListMaxItems) return IndexError("SetCapacity");
  if (capacity == capacity_) return true;
  void** fresh = nullptr;
  if (capacity > 0) {
    // The new array is obtained before the old one goes, so a failed allocation leaves the list
    // unchanged.
    fresh = static_cast<void**>(curvport::MemGet(static_cast<size_t>(capacity) * sizeof(void*)));
    if (fresh == nullptr) return false;
    if (count_ > 0) std::memcpy(fresh, items_, static_cast<size_t>(count_) * sizeof(void*));
  }
  curvport::MemFree(items_, static_cast<size_t>(bytes_));
  items_ = fresh;
  capacity_ = static_cast<int16_t>(capacity);
  bytes_ = capacity * static_cast<int32_t>(sizeof(void*));
  return true;
}

bool list0Obj::SetCount(int32_t count) {
  if (count < 0 || count > qvListMaxItems) return IndexError("SetCount");
  if (count > capacity_ && !SetCapacity(count)) return false;
  // Shrinking frees the items cut off, so pointers to them held elsewhere go stale.
  for (int32_t i = count; i < count_; ++i) {
    curvport::MemFree(items_[i], 0);
    items_[i] = nullptr;
  }
  for (int32_t i = count_; i < count; ++i) items_[i] = nullptr;
  count_ = static_cast<int16_t>(count);
  return true;
}

bool list0Obj::InsertAt(int32_t i, void* item) {
  if (i < 0 || i > count_ || count_ >= qvListMaxItems) return IndexError("InsertAt");
  if (count_ == capacity_ && !SetCapacity(GrownCapacity(capacity_))) return false;
  std::memmove(items_ + i + 1, items_ + i, static_cast<size_t>(count_ - i) * sizeof(void*));
  items_[i] = item;
  ++count_;
  return true;
}

void* list0Obj::GetFrom(int32_t i) const {
  if (i < 0 || i >= count_) {
    IndexError("GetFrom");
    return nullptr;
  }
  return items_[i];
}

int32_t list0Obj::IndexOf(const void* item, int32_t from, int32_t to) const {
  if (count_ == 0) return -1;
  auto clamp = [this](int32_t i) { return i < 0 ? 0 : (i > count_ - 1 ? count_ - 1 : i); };
  from = clamp(from);
  to = clamp(to);
  int32_t step = from <= to ? 1 : -1;
  // Both ends are searched: from 10 to 0 in a list of four visits 3, 2, 1, 0.
  for (int32_t i = from;; i += step) {
    if (items_[i] == item) return i;
    if (i == to) break;
  }
  return -1;
}

void list0Obj::Release() {
  // Items go before the array, since the array holds their addresses.
  for (int32_t i = 0; i < count_; ++i) curvport::MemFree(items_[i], 0);
  curvport::MemFree(items_, static_cast<size_t>(bytes_));
  items_ = nullptr;
  count_ = capacity_ = 0;
  bytes_ = 0;
}
