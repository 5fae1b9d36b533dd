// ZrCList: the elements in one heap block of at most 0x7fff elements. The
// capacity doubles while it fits under the limit and then takes the largest
// halving that still fits; the block changes only through mmResize, which
// calls the memory handler once when the heap refuses.
#include <algorithm>
#include <cstring>

#include "zrerrcodes.h"
#include "zrmemory.h"
#include "zrstagedelement.h"
#include "zrvarray.h"

namespace {

int ResizeBlock(unsigned char** block, uint32_t elements, uint16_t elementSize) {
  return mmResize(reinterpret_cast<void**>(block), static_cast<int>(elements * elementSize));
}

}  // namespace

ZrCList::ZrCList(uint16_t elementSize, int count, int* err) : ZrVArray(elementSize) {
  const int result = Init(elementSize, count < 0 ? 0u : static_cast<uint32_t>(count));
  if (err != nullptr) *err = result;
}

ZrCList::ZrCList(const ZrCList& source) : ZrVArray(0), maxCount_(kMaxCount) {
  compare_ = source.compare_;
  Copy(&source);
}

ZrCList::~ZrCList() { ResizeBlock(&block_, 0, 0); }

int ZrCList::Init(uint16_t elementSize, uint32_t count) {
  ResizeBlock(&block_, 0, 0);
  capacity_ = 0;
  count_ = 0;
  elementSize_ = elementSize;
  if (elementSize == 0) {
    maxCount_ = 0;
    return ERR_ZR_ARRAY_ELEMENT_SIZE;
  }
  maxCount_ = kMaxCount;
  const uint32_t capacity = std::min<uint32_t>(count, kMaxCount);
  if (capacity == 0) return 0;
  if (ResizeBlock(&block_, capacity, elementSize) != 0) return ERR_ZR_ARRAY_FULL;
  capacity_ = static_cast<uint16_t>(capacity);
  return 0;
}

int ZrCList::SizeSet(uint32_t capacity) {
  if (capacity < count_) return ERR_ZR_NOT_FOUND;
  if (capacity == capacity_) return 0;
  if (capacity > maxCount_) return ERR_ZR_ARRAY_FULL;
  if (ResizeBlock(&block_, capacity, elementSize_) != 0) return ERR_ZR_ARRAY_FULL;
  capacity_ = static_cast<uint16_t>(capacity);
  return 0;
}

// Init releases the block.
int ZrCList::Clear() { return Init(elementSize_, 0); }

int ZrCList::Get(uint32_t index, void* out) {
  if (index >= count_) return ERR_ZR_NOT_FOUND;
  std::memmove(out, block_ + index * elementSize_, elementSize_);
  return 0;
}

void* ZrCList::Element(uint32_t index) {
  if (index >= count_) return nullptr;
  return block_ + index * elementSize_;
}

void* ZrCList::PrepareInsert(uint32_t index) {
  if (Insert(index, nullptr) != 0) return nullptr;
  return Element(index);
}

int ZrCList::Insert(uint32_t index, const void* element) {
  // 1. The slot must be inside the count and the limit.
  if (index > count_ || index >= maxCount_) return ERR_ZR_NOT_FOUND;
  StagedElement staged(element, block_, uint64_t{capacity_} * elementSize_, elementSize_);
  if (!staged.Ready()) return ERR_ZR_ARRAY_FULL;
  // 2. A full block doubles, or grows by the largest halving under the limit.
  if (count_ >= capacity_) {
    if (count_ == maxCount_) return ERR_ZR_ARRAY_FULL;
    uint32_t growth = capacity_ != 0 ? capacity_ : 1;
    while (capacity_ + growth > maxCount_) growth /= 2;
    if (ResizeBlock(&block_, capacity_ + growth, elementSize_) != 0) return ERR_ZR_ARRAY_FULL;
    capacity_ = static_cast<uint16_t>(capacity_ + growth);
  }
  // 3. The elements from the slot on move up by one.
  unsigned char* slot = block_ + index * elementSize_;
  std::memmove(slot + elementSize_, slot, (count_ - index) * elementSize_);
  // 4. The new bytes, when given.
  if (staged.Bytes() != nullptr) std::memcpy(slot, staged.Bytes(), elementSize_);
  // 5.
  ++count_;
  return 0;
}

int ZrCList::Update(uint32_t index, const void* element) {
  if (index >= count_) return ERR_ZR_NOT_FOUND;
  std::memmove(block_ + index * elementSize_, element, elementSize_);
  return 0;
}

int ZrCList::Delete(uint32_t index, int shrink) {
  if (index >= count_) return ERR_ZR_NOT_FOUND;
  unsigned char* slot = block_ + index * elementSize_;
  std::memmove(slot, slot + elementSize_, (count_ - index - 1) * elementSize_);
  --count_;
  const uint16_t half = capacity_ / 2;
  if (shrink != 0 && half >= count_) {
    capacity_ = half;
    ResizeBlock(&block_, half, elementSize_);  // a failure keeps the larger block
  }
  return 0;
}

int ZrCList::Copy(const ZrVArray* source) {
  const auto* list = dynamic_cast<const ZrCList*>(source);
  if (list == nullptr || source->GetType() != 1) return ERR_ZR_ARRAY_KIND;
  if (list == this) return 0;
  if (ResizeBlock(&block_, list->capacity_, list->elementSize_) != 0) return ERR_ZR_ARRAY_FULL;
  elementSize_ = list->elementSize_;
  maxCount_ = list->maxCount_;
  capacity_ = list->capacity_;
  count_ = list->count_;
  if (capacity_ != 0 && elementSize_ != 0)
    std::memcpy(block_, list->block_, size_t{capacity_} * elementSize_);
  return 0;
}
