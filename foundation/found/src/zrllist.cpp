// ZrLList: the elements in a memory file, element i at byte i x element
// size, the file always sized to the capacity. The list grows by exactly one
// element and leaves the reallocations to the file's segment growth;
// SortList is the same list with a compare function from its start.
#include <algorithm>
#include <climits>
#include <new>

#include "zrerrcodes.h"
#include "zrstagedelement.h"
#include "zrvarray.h"

// The memory file starts with single-byte segments (segment size 0); Init
// gives it the room of `count` elements.
ZrLList::ZrLList(uint16_t elementSize, uint32_t count, int* err)
    : ZrVArray(elementSize), file_(0, 0) {
  const int result = Init(elementSize, count);
  if (err != nullptr) *err = result;
}

ZrLList::ZrLList(const ZrLList& source) : ZrVArray(0), file_(0, 0) {
  compare_ = source.compare_;
  Copy(&source);
}

int ZrLList::ResizeFile(uint32_t capacity) {
  const int64_t bytes = OffsetOf(capacity);
  if (bytes > INT32_MAX) return ERR_ZR_MEMFILE_NO_MEMORY;
  return file_.SizeSet(static_cast<int32_t>(bytes));
}

int ZrLList::Init(uint16_t elementSize, uint32_t count) {
  count_ = 0;
  elementSize_ = elementSize;
  if (elementSize != 0 && (capacity_ != 0 || count != 0)) {
    // A failed sizing is not reported: the capacity is then what the file
    // holds, and later inserts grow it.
    ResizeFile(count);
    capacity_ = std::min<uint32_t>(count, static_cast<uint32_t>(file_.GetSize()) / elementSize);
  } else {
    capacity_ = count;
  }
  return 0;
}

int ZrLList::SizeSet(uint32_t capacity) {
  if (capacity < count_) return ERR_ZR_NOT_FOUND;
  if (capacity == capacity_) return 0;
  const int result = ResizeFile(capacity);
  if (result == 0) capacity_ = capacity;
  return result;
}

int ZrLList::Clear() {
  file_.SizeSet(0);
  capacity_ = 0;
  return Init(elementSize_, 0);
}

int ZrLList::Get(uint32_t index, void* out) {
  if (index >= count_) return ERR_ZR_NOT_FOUND;
  file_.Get(static_cast<unsigned char*>(out), static_cast<int32_t>(OffsetOf(index)), elementSize_);
  return 0;
}

void* ZrLList::Element(uint32_t index) {
  if (index >= count_) return nullptr;
  uint32_t length = elementSize_;
  return file_.GetPtr(static_cast<int32_t>(OffsetOf(index)), &length);
}

void** ZrLList::PtrElement(uint32_t index) { return static_cast<void**>(Element(index)); }

void* ZrLList::PrepareInsert(uint32_t index) {
  // At the end of a list with room nothing moves and nothing is copied.
  if (index == count_ && count_ < capacity_) {
    ++count_;
    return Element(index);
  }
  if (Insert(index, nullptr) != 0) return nullptr;
  return Element(index);
}

int ZrLList::Insert(uint32_t index, const void* element) {
  // 1.
  if (index > count_) return ERR_ZR_NOT_FOUND;
  StagedElement staged(element, file_.GetPtr(0, nullptr), static_cast<uint64_t>(file_.GetSize()),
                       elementSize_);
  if (!staged.Ready()) return ERR_ZR_ARRAY_FULL;
  // 2. A full list grows by one element.
  if (count_ >= capacity_) {
    if (capacity_ == UINT32_MAX || ResizeFile(capacity_ + 1) != 0) return ERR_ZR_ARRAY_FULL;
    ++capacity_;
  }
  // 3. The elements from the slot on move up by one.
  const int32_t slot = static_cast<int32_t>(OffsetOf(index));
  if (index < count_)
    file_.Copy(slot + elementSize_, slot, static_cast<int32_t>(OffsetOf(count_ - index)));
  // 4.
  if (staged.Bytes() != nullptr)
    file_.Put(static_cast<const unsigned char*>(staged.Bytes()), slot, elementSize_);
  // 5.
  ++count_;
  return 0;
}

int ZrLList::Update(uint32_t index, const void* element) {
  if (index >= count_) return ERR_ZR_NOT_FOUND;
  file_.Put(static_cast<const unsigned char*>(element), static_cast<int32_t>(OffsetOf(index)),
            elementSize_);
  return 0;
}

int ZrLList::Delete(uint32_t index, int shrink) {
  if (index >= count_) return ERR_ZR_NOT_FOUND;
  const int32_t slot = static_cast<int32_t>(OffsetOf(index));
  file_.Copy(slot, slot + elementSize_, static_cast<int32_t>(OffsetOf(count_ - index - 1)));
  --count_;
  if (shrink != 0) {
    const uint32_t capacity = capacity_ - std::min<uint32_t>(capacity_, 10);
    if (count_ <= capacity) {
      capacity_ = capacity;
      ResizeFile(capacity);  // a failure keeps the larger file
    }
  }
  return 0;
}

int ZrLList::Copy(const ZrVArray* source) {
  const auto* list = dynamic_cast<const ZrLList*>(source);
  if (list == nullptr || source->GetType() != 2) return ERR_ZR_ARRAY_KIND;
  if (list == this) return 0;
  if (file_.SizeSet(list->file_.GetSize()) != 0) return ERR_ZR_ARRAY_FULL;
  // A list's file keeps its position at 0, so the whole source lands at 0.
  file_.Put(&list->file_, 0, 0);
  count_ = list->count_;
  elementSize_ = list->elementSize_;
  capacity_ = list->capacity_;
  return 0;
}

int ZrLList::Import(uint32_t count, MemFile* source) {
  if (count == 0) return 0;
  // The capacity grows by the new count, so that imports rarely reallocate.
  const uint64_t needed = uint64_t{count_} + count;
  if (needed > capacity_) {
    const uint64_t capacity = capacity_ + needed;
    if (capacity > UINT32_MAX || ResizeFile(static_cast<uint32_t>(capacity)) != 0)
      return ERR_ZR_ARRAY_FULL;
    capacity_ = static_cast<uint32_t>(capacity);
  }
  const int64_t target = OffsetOf(count_);
  const int64_t wanted = OffsetOf(count);
  const int64_t inSource = int64_t{source->GetSize()} - source->GetPosition();
  const int64_t inList = int64_t{file_.GetSize()} - target;
  if (wanted != 0) {
    if (inSource <= 0 || inList <= 0) return ERR_ZR_ARRAY_FULL;
    const int64_t bytes = std::min({wanted, inSource, inList});
    source->Get(&file_, static_cast<uint32_t>(bytes), static_cast<uint32_t>(target));
  }
  count_ += count;
  return 0;
}

ZrLList* ZrLList::CreateCopyAndClear() {
  ZrLList* list = dynamic_cast<SortList*>(this) != nullptr
                      ? new (std::nothrow) SortList(elementSize_, compare_, 0)
                      : new (std::nothrow) ZrLList(elementSize_, 0, nullptr);
  if (list == nullptr) return nullptr;
  list->compare_ = compare_;
  list->count_ = count_;
  list->elementSize_ = elementSize_;
  list->capacity_ = capacity_;
  list->file_.Exchange(&file_);
  capacity_ = 0;
  Init(elementSize_, 0);
  return list;
}

SortList::SortList(uint16_t elementSize, CompareFunction compare, uint32_t count)
    : ZrLList(4, 0, nullptr) {
  Init(elementSize, compare, count);
}

int SortList::Init(uint16_t elementSize, CompareFunction compare, uint32_t count) {
  compare_ = compare;
  return ZrLList::Init(elementSize, count);
}
