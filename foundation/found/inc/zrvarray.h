// Arrays of fixed-size elements copied in and out byte for byte: the
// abstract ZrVArray with binary search, sorted insert and quicksort on a
// compare function; ZrCList in one heap block of at most 0x7fff elements;
// ZrLList in a memory file without that limit; SortList kept in order.
#ifndef ZRVARRAY_H
#define ZRVARRAY_H

#include <cstdint>

#include "zrmemfile.h"

class ZrVArray {
 public:
  // Negative, zero or positive as `key` sorts before, equal to or after
  // `element`.
  using CompareFunction = int (*)(const ZrVArray* array, void* key, void* element);

  explicit ZrVArray(uint16_t elementSize);
  ZrVArray(const ZrVArray&) = delete;
  ZrVArray& operator=(const ZrVArray&) = delete;
  // Leaves count 0xFFFFFFFF and element size 0xFFFF behind.
  virtual ~ZrVArray();

  // 1 for ZrCList, 2 for ZrLList and SortList.
  virtual int GetType() const = 0;
  virtual uint32_t GetMaxCount() const;
  // The capacity in elements.
  virtual uint32_t GetCurMaxCount() const = 0;
  virtual int Init(uint16_t elementSize, uint32_t count) = 0;
  virtual int SizeSet(uint32_t capacity) = 0;
  // Releases the storage: count 0, capacity 0.
  virtual int Clear() = 0;
  virtual int Get(uint32_t index, void* out) = 0;
  // The element's bytes inside the array (null behind the count), valid
  // until the next operation that can resize the storage.
  virtual void* Element(uint32_t index) = 0;
  // Inserts an unfilled slot and returns it, null when that fails.
  virtual void* PrepareInsert(uint32_t index) = 0;
  // A null element reserves the slot and leaves its bytes to the caller.
  virtual int Insert(uint32_t index, const void* element) = 0;
  virtual int Update(uint32_t index, const void* element) = 0;
  virtual int Delete(uint32_t index, int shrink) = 0;
  // ERR_ZR_ARRAY_KIND from an array of another kind.
  virtual int Copy(const ZrVArray* source) = 0;
  // Inserts at the key's place in the order (behind an equal element when
  // duplicates are allowed, else ERR_ZR_ARRAY_DUPLICATE); with copy 0 the
  // slot's bytes are left for the caller.
  virtual int SortedInsert(const void* key, uint32_t* position, int allowDuplicates, int copy);
  // Binary search: 0 and the element's index, or ERR_ZR_NOT_FOUND and the
  // index where the key would be inserted; `out` gets the element found.
  virtual int Search(const void* key, uint32_t* position, void* out);
  // The compare result of the key against element `index`.
  virtual int SearchAt(uint32_t index, void* key, void* out);
  // Quicksort in place (not stable); the flags are not used.
  virtual int Sort(uint16_t flags);
  // Not provided: ERR_ZR_ARRAY_MERGE.
  virtual int Merge(const ZrVArray* other, uint16_t flags);

  uint32_t GetCount() const { return count_; }
  uint16_t GetElementSize() const { return elementSize_; }
  CompareFunction GetCompareFunction() const { return compare_; }
  void SetCompareFunction(CompareFunction compare) { compare_ = compare; }

 protected:
  CompareFunction compare_ = nullptr;
  uint32_t count_ = 0;
  uint16_t elementSize_ = 0;

 private:
  void QuickSort(int64_t lo, int64_t hi, void* spare);
  // Partitions lo..hi around element lo and returns the pivot's place.
  int64_t Partition(int64_t lo, int64_t hi, void* spare);
  void Swap(int64_t i, int64_t j, void* spare);
};

class ZrCList : public ZrVArray {
 public:
  static constexpr uint16_t kMaxCount = 0x7FFF;

  // *err (when given) receives Init's result.
  explicit ZrCList(uint16_t elementSize = 0, int count = 0, int* err = nullptr);
  // An empty list of the same kind, then Copy from the source.
  ZrCList(const ZrCList& source);
  ~ZrCList() override;

  int GetType() const override { return 1; }
  uint32_t GetMaxCount() const override { return maxCount_; }
  uint32_t GetCurMaxCount() const override { return capacity_; }
  // ERR_ZR_ARRAY_ELEMENT_SIZE for size 0; ERR_ZR_ARRAY_FULL when the block
  // for `count` elements cannot be had.
  int Init(uint16_t elementSize, uint32_t count) override;
  int SizeSet(uint32_t capacity) override;
  int Clear() override;
  int Get(uint32_t index, void* out) override;
  void* Element(uint32_t index) override;
  void* PrepareInsert(uint32_t index) override;
  int Insert(uint32_t index, const void* element) override;
  int Update(uint32_t index, const void* element) override;
  int Delete(uint32_t index, int shrink) override;
  int Copy(const ZrVArray* source) override;

 private:
  uint16_t maxCount_ = 0;            // 0x7fff once the element size is set
  uint16_t capacity_ = 0;            // elements the block has room for
  unsigned char* block_ = nullptr;   // capacity x element size bytes, owned
};

class ZrLList : public ZrVArray {
 public:
  explicit ZrLList(uint16_t elementSize = 4, uint32_t count = 0, int* err = nullptr);
  ZrLList(const ZrLList& source);
  ~ZrLList() override = default;

  int GetType() const override { return 2; }
  uint32_t GetCurMaxCount() const override { return capacity_; }
  int Init(uint16_t elementSize, uint32_t count) override;
  int SizeSet(uint32_t capacity) override;
  int Clear() override;
  int Get(uint32_t index, void* out) override;
  void* Element(uint32_t index) override;
  void* PrepareInsert(uint32_t index) override;
  int Insert(uint32_t index, const void* element) override;
  int Update(uint32_t index, const void* element) override;
  int Delete(uint32_t index, int shrink) override;
  int Copy(const ZrVArray* source) override;

  // For lists of pointers (element size sizeof(void*)): element `index`
  // taken as a pointer slot, null behind the count.
  void** PtrElement(uint32_t index);
  // Room for `count` new elements at the end, one behind the other in one
  // block, their bytes left to the caller and the count raised; null and
  // nothing changed when the capacity has not that room.
  void* PrepareAppend(uint32_t count) {
    if (count == 0 || count > capacity_ - count_) return nullptr;
    uint32_t length = static_cast<uint32_t>(OffsetOf(count));
    void* room = file_.GetPtr(static_cast<int32_t>(OffsetOf(count_)), &length);
    if (room != nullptr) count_ += count;
    return room;
  }
  // Appends `count` elements whose bytes lie in `source` at its position,
  // which does not move. ERR_ZR_ARRAY_FULL when memory or bytes are missing.
  int Import(uint32_t count, MemFile* source);
  // Moves everything into a new list of the same kind, which the caller
  // owns, and leaves this list empty; null when none can be made.
  ZrLList* CreateCopyAndClear();

 private:
  int64_t OffsetOf(uint32_t index) const { return int64_t{index} * elementSize_; }
  int ResizeFile(uint32_t capacity);

  uint32_t capacity_ = 0;
  MemFile file_;  // element i at byte i x element size
};

class SortList : public ZrLList {
 public:
  SortList(uint16_t elementSize, CompareFunction compare, uint32_t count = 0);
  SortList(const SortList& source) = default;

  int Init(uint16_t elementSize, CompareFunction compare, uint32_t count);
  using ZrLList::Init;
};

#endif
