// The operations that every array shares through its compare function:
// binary search, sorted insert and an in-place quicksort whose partition
// keeps the first element of a range as pivot. Storage is reached only
// through the virtual element operations.
#include "zrvarray.h"

#include <cstring>

#include "zrerrcodes.h"
#include "zrmemory.h"

ZrVArray::ZrVArray(uint16_t elementSize) : elementSize_(elementSize) {}

// The marks of a destroyed array stay in its memory (volatile, so that the
// compiler keeps the stores of a dying object).
ZrVArray::~ZrVArray() {
  *const_cast<volatile uint32_t*>(&count_) = 0xFFFFFFFFu;
  *const_cast<volatile uint16_t*>(&elementSize_) = 0xFFFF;
}

uint32_t ZrVArray::GetMaxCount() const { return 0xFFFFFFFFu; }

int ZrVArray::Search(const void* key, uint32_t* position, void* out) {
  if (compare_ == nullptr) return ERR_ZR_NO_COMPARE_FUNCTION;
  uint32_t local = 0;
  if (position == nullptr) position = &local;
  // 1. Nothing to search.
  if (count_ == 0) {
    *position = 0;
    return ERR_ZR_NOT_FOUND;
  }
  // 2. Halve lo..hi until an equal element is met or the range is empty.
  int64_t lo = 0;
  int64_t hi = int64_t{count_} - 1;
  for (;;) {
    const int64_t mid = (lo + hi) / 2;
    void* element = Element(static_cast<uint32_t>(mid));
    const int r = compare_(this, const_cast<void*>(key), element);
    if (r < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    if (r == 0) {
      *position = static_cast<uint32_t>(mid);
      if (out != nullptr) std::memmove(out, element, elementSize_);
      return 0;
    }
    if (lo > hi) {
      *position = static_cast<uint32_t>(r > 0 ? mid + 1 : mid);
      return ERR_ZR_NOT_FOUND;
    }
  }
}

int ZrVArray::SearchAt(uint32_t index, void* key, void* out) {
  if (index >= count_) return ERR_ZR_NOT_FOUND;
  if (compare_ == nullptr) return ERR_ZR_NO_COMPARE_FUNCTION;
  void* element = Element(index);
  const int r = compare_(this, key, element);
  if (r == 0 && out != nullptr) std::memmove(out, element, elementSize_);
  return r;
}

int ZrVArray::SortedInsert(const void* key, uint32_t* position, int allowDuplicates, int copy) {
  uint32_t local = 0;
  if (position == nullptr) position = &local;
  const int found = Search(key, position, nullptr);
  if (found == 0) {
    if (allowDuplicates == 0) return ERR_ZR_ARRAY_DUPLICATE;
    ++*position;
  } else if (found != ERR_ZR_NOT_FOUND) {
    return found;
  }
  return Insert(*position, copy != 0 ? key : nullptr);
}

int ZrVArray::Sort(uint16_t) {
  if (compare_ == nullptr) return ERR_ZR_NO_COMPARE_FUNCTION;
  void* spare = nullptr;
  if (elementSize_ != 0 && mmResize(&spare, elementSize_) != 0) return ERR_ZR_OUT_OF_MEMORY;
  QuickSort(0, count_ == 0 ? 0 : int64_t{count_} - 1, spare);
  mmResize(&spare, 0);
  return 0;
}

int ZrVArray::Merge(const ZrVArray*, uint16_t) { return ERR_ZR_ARRAY_MERGE; }

// Sorts the smaller part of each partition first and loops on the larger,
// so that the depth of the recursion stays logarithmic.
void ZrVArray::QuickSort(int64_t lo, int64_t hi, void* spare) {
  while (lo < hi) {
    const int64_t pivot = Partition(lo, hi, spare);
    if (pivot - lo < hi - pivot) {
      QuickSort(lo, pivot - 1, spare);
      lo = pivot + 1;
    } else {
      QuickSort(pivot + 1, hi, spare);
      hi = pivot - 1;
    }
  }
}

int64_t ZrVArray::Partition(int64_t lo, int64_t hi, void* spare) {
  // 1. Element lo is the pivot, compared in place; it stays put until the end.
  void* pivot = Element(static_cast<uint32_t>(lo));
  auto above = [&](int64_t k) {
    return compare_(this, Element(static_cast<uint32_t>(k)), pivot) > 0;
  };
  int64_t i = lo;
  int64_t j = hi;
  while (i < j) {
    while (i < hi && !above(i)) ++i;
    while (j > lo && above(j)) --j;
    if (i >= j) break;
    Swap(i, j, spare);
  }
  // 2. The pivot goes to its place j.
  Swap(lo, j, spare);
  return j;
}

void ZrVArray::Swap(int64_t i, int64_t j, void* spare) {
  if (i == j || elementSize_ == 0) return;
  void* a = Element(static_cast<uint32_t>(i));
  void* b = Element(static_cast<uint32_t>(j));
  std::memcpy(spare, a, elementSize_);
  std::memcpy(a, b, elementSize_);
  std::memcpy(b, spare, elementSize_);
}
