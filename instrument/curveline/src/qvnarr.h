// Growable number lists indexed from -1: element i lives in slot i + 1, so
// element -1 is a spare border cell. A double list may carry a range record
// that every insertion updates. Index and capacity errors and failed
// allocations are faults (qvFault); every operation leaves the list as it
// was when it faults.
#ifndef QVNARR_H
#define QVNARR_H

#include <cstdint>
#include <cstring>
#include <utility>

#include "port/curvport.h"
#include "qvnum.h"

// Slots stay below this number, capacities below qvMaxCapacity.
const int32_t qvMaxSlot = 2097052;
const int32_t qvMaxCapacity = 2097050;
// Growth of a full list.
const int32_t qvListGrowth = 16;

template <typename T>
class qvMin1Arr {
 public:
  explicit qvMin1Arr(bool ranged = false) : ranged_(ranged) {}
  qvMin1Arr(const qvMin1Arr& other) : ranged_(other.ranged_), range_(other.range_) {
    if (other.buf_ != nullptr) {
      buf_ = NewSlots(other.capacity_ + 1, "Copy");
      std::memcpy(buf_, other.buf_, other.bytes_);
      count_ = other.count_;
      capacity_ = other.capacity_;
      bytes_ = other.bytes_;
    }
  }
  qvMin1Arr(qvMin1Arr&& other) noexcept { Swap(other); }
  qvMin1Arr& operator=(const qvMin1Arr& other) {
    qvMin1Arr copy(other);
    Swap(copy);
    return *this;
  }
  qvMin1Arr& operator=(qvMin1Arr&& other) noexcept {
    qvMin1Arr taken(std::move(other));
    Swap(taken);
    return *this;
  }
  ~qvMin1Arr() { Release(); }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  size_t Bytes() const { return bytes_; }
  bool Ranged() const { return ranged_; }
  const qvRangeRec& Range() const { return range_; }
  qvRangeRec& Range() { return range_; }

  // When n differs from the count: a new zero-filled buffer of n + 1 slots,
  // count 0, capacity n.
  void Allocate(int32_t n) {
    if (n < 0 || n >= qvMaxCapacity) QvFatal("QvNarr", "Allocate");
    if (n == count_ && buf_ != nullptr) return;
    T* fresh = NewSlots(n + 1, "Allocate");
    Release();
    buf_ = fresh;
    capacity_ = n;
    bytes_ = static_cast<size_t>(n + 1) * sizeof(T);
    count_ = 0;
    range_.Empty();
  }

  // Allocate(n) when n differs from the count, then n zero elements at
  // least: a list of exactly n elements that keeps them when n is the count.
  void SetSize(int32_t n) {
    Allocate(n);
    count_ = n;
  }

  // No elements; the buffer stays.
  void Clear() {
    count_ = 0;
    range_.Empty();
  }

  // Makes room for one more element, growing a full list by 16.
  void Reserve() {
    if (count_ >= capacity_) GrowAround(count_, T(), false);
  }

  void InsertAt(int32_t i, T v) {
    if (i < -1) QvFatal("QvNarr", "InsertAt");
    if (count_ < capacity_ && i < capacity_) {
      if (i < count_) {
        std::memmove(buf_ + i + 2, buf_ + i + 1, static_cast<size_t>(count_ - i) * sizeof(T));
      }
      buf_[i + 1] = v;
    } else {
      GrowAround(i, v, true);
    }
    count_ = i >= count_ ? i + 1 : count_ + 1;
    if (ranged_) range_.Include(static_cast<double>(v));
  }

  void Append(T v) { InsertAt(count_, v); }

  void PutAt(int32_t i, T v) {
    if (i < -1 || i > count_) QvFatal("QvNarr", "PutAt");
    if (i == count_) {
      Append(v);
      return;
    }
    T& slot = Ref(i);
    T old = slot;
    slot = v;
    if (!ranged_) return;
    double o = static_cast<double>(old);
    if (!(o > range_.min && o < range_.max)) {
      RecomputeRange();
    } else {
      // The old value lay inside: the range only widens to the new one.
      double d = static_cast<double>(v);
      if (d < range_.min) range_.min = d;
      if (d > range_.max) range_.max = d;
      range_.wid = range_.max - range_.min;
    }
  }

  void Fill(T v) {
    if (buf_ == nullptr) return;
    for (int32_t i = -1; i < count_; ++i) buf_[i + 1] = v;
  }

  // The i with element i <= x < element i + 1 by a half-open binary search
  // over elements 0 .. count - 1: -1 below element 0, count - 2 at or beyond
  // element count - 2.
  int32_t Find(double x) const {
    int32_t lo = 0;
    int32_t hi = count_ - 1;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (x >= static_cast<double>(buf_[mid + 1])) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo - 1;
  }

  // Element i, -1 <= i < count.
  // Element -1 exists once the list has a buffer.
  T At(int32_t i) const {
    if (i < -1 || i >= count_ || buf_ == nullptr) QvFatal("QvNarr", "At");
    return buf_[i + 1];
  }
  T& Ref(int32_t i) {
    if (i < -1 || i >= count_ || buf_ == nullptr) QvFatal("QvNarr", "Ref");
    return buf_[i + 1];
  }

  // Overwrites the buffer with 0xFF bytes, frees it and zeroes the record.
  void Release() {
    if (buf_ != nullptr) {
      std::memset(static_cast<void*>(buf_), 0xFF, bytes_);
      curvport::MemFree(buf_, bytes_);
    }
    buf_ = nullptr;
    count_ = capacity_ = 0;
    bytes_ = 0;
    range_.Empty();
  }

  void RecomputeRange() {
    range_.Empty();
    for (int32_t i = 0; i < count_; ++i) range_.Include(static_cast<double>(buf_[i + 1]));
  }

 private:
  static T* NewSlots(int32_t slots, const char* operation) {
    if (slots < 1 || slots > qvMaxSlot) QvFatal("QvNarr", operation);
    void* p = curvport::MemGet(static_cast<size_t>(slots) * sizeof(T));
    if (p == nullptr) QvFatal("QvNarr", operation);
    return static_cast<T*>(p);
  }

  // A buffer 16 larger; the elements are copied around element i, which
  // takes v when given.
  void GrowAround(int32_t i, T v, bool store) {
    int32_t capacity = capacity_ + qvListGrowth;
    if (capacity >= qvMaxCapacity || i >= capacity) QvFatal("QvNarr", "Grow");
    T* fresh = NewSlots(capacity + 1, "Grow");
    if (buf_ != nullptr) {
      if (i < count_) {
        std::memcpy(fresh, buf_, static_cast<size_t>(i + 1) * sizeof(T));
        std::memcpy(fresh + i + 2, buf_ + i + 1, static_cast<size_t>(count_ - i) * sizeof(T));
      } else {
        std::memcpy(fresh, buf_, static_cast<size_t>(count_ + 1) * sizeof(T));
      }
      std::memset(static_cast<void*>(buf_), 0xFF, bytes_);
      curvport::MemFree(buf_, bytes_);
    }
    buf_ = fresh;
    capacity_ = capacity;
    bytes_ = static_cast<size_t>(capacity + 1) * sizeof(T);
    if (store) buf_[i + 1] = v;
  }

  void Swap(qvMin1Arr& other) noexcept {
    std::swap(buf_, other.buf_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(bytes_, other.bytes_);
    std::swap(ranged_, other.ranged_);
    std::swap(range_, other.range_);
  }

  T* buf_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  size_t bytes_ = 0;
  bool ranged_ = false;
  qvRangeRec range_;
};

using fltMin1ArrObj = qvMin1Arr<double>;
using intMin1ArrObj = qvMin1Arr<int32_t>;

#endif
