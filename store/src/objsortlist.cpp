// The sorted list of fixed-size elements: the basics' list in a memory file
// ordered through a compare member of a comparer object, grown in steps.
#include "objsortlist.h"

#include <cstring>

#include "zrerrcodes.h"

// The defaults answer 0 for every pair, so a comparer left with one of them as its selected member
// gives the list no order.
int ZrSortable::Compare(const void*, const void*, uint32_t) { return 0; }
int ZrSortable::Compare1(const void*, const void*, uint32_t) { return 0; }
int ZrSortable::Compare2(const void*, const void*, uint32_t) { return 0; }
ZrSortable::~ZrSortable() = default;

ObjectSortList::ObjectSortList() : ZrLList(4) {}

ObjectSortList::ObjectSortList(uint16_t elementSize, ZrSortable* comparer, ZrSortableCompare compare,
                               uint32_t growth)
    : ZrLList(elementSize) {
  Init(elementSize, comparer, compare, growth);
}

int ObjectSortList::Init(uint16_t elementSize, ZrSortable* comparer, ZrSortableCompare compare, uint32_t growth) {
  int result = ZrLList::Init(elementSize, 0);
  comparer_ = comparer;
  compare_ = compare;
  // A step of 0 would leave a full list at its old size in SortedInsert, so it becomes 1.
  growth_ = growth == 0 ? 1 : growth;
  SetCompareFunction(comparer != nullptr && compare != nullptr ? &ObjectSortList::CompareThrough : nullptr);
  return result;
}

// The cast holds because Init installs this function on an ObjectSortList; the comparer is reached
// by pointer at each call and must outlive its use here.
int ObjectSortList::CompareThrough(const ZrVArray* array, void* key, void* element) {
  const ObjectSortList* list = static_cast<const ObjectSortList*>(array);
  return (list->comparer_->*list->compare_)(key, element, list->GetElementSize());
}

int ObjectSortList::SortedInsert(const void* element, uint32_t& position) {
  // Room is made before the insert: with 8 of 8 places used and a step of 4, the list is sized to
  // 12; a failed resize returns with nothing inserted.
  if (GetCount() >= GetCurMaxCount()) {
    int result = SizeSet(GetCurMaxCount() + growth_);
    if (result != 0) return result;
  }
  return ZrVArray::SortedInsert(element, &position, 1, 1);
}

int ObjectSortList::Search(const void* key, uint32_t& position, void* copy, uint32_t copyLength) {
  int result = ZrVArray::Search(key, &position, nullptr);
  if (result == 0 && copy != nullptr) {
    // The shorter length wins: a 12-byte element gives 8 bytes to an 8-byte buffer, and 12 to a
    // 16-byte one, whose last 4 stay untouched.
    uint32_t length = copyLength < GetElementSize() ? copyLength : GetElementSize();
    std::memcpy(copy, Element(position), length);
  }
  return result;
}
