// The query language's doubly linked lists.
#include "zroqlvlist.h"

#include "zrassert.h"

namespace {
const char kFile[] = "src\\oqlvlist";
}

// Only unlinks. An owner that wants its elements deleted has to call Clear(true) first.
VList::~VList() { Clear(false); }

// Offsets count inward from the chosen end: from the front 0, 1, 2, from the back 0, -1, -2. With
// three elements, -1 from the back is the middle one, and -3 gives null because 3 >= count_. An
// empty list gives null for offset 0.
VListObj* VList::Get(int32_t offset, int end) const {
  if (end == kFront) {
    if (offset < 0) {
      ZARN_assert("OffSet >= 0", kFile, __LINE__);
      return nullptr;
    }
    if (offset >= count_) return nullptr;
    VListObj* at = first_;
    while (offset-- > 0) at = at->next_;
    return at;
  }
  if (offset > 0) {
    ZARN_assert("OffSet <= 0", kFile, __LINE__);
    return nullptr;
  }
  if (-offset >= count_) return nullptr;
  VListObj* at = last_;
  while (offset++ < 0) at = at->prev_;
  return at;
}

// The element must not be in a list yet, because its links are overwritten, and the successor must
// be in this one. Without a successor the element goes to the end.
void VList::InsertBefore(VListObj* element, VListObj* before) {
  if (element == nullptr) return;
  if (before == nullptr) {
    Add(element, kBack);
    return;
  }
  element->next_ = before;
  element->prev_ = before->prev_;
  if (before->prev_ != nullptr)
    before->prev_->next_ = element;
  else
    first_ = element;
  before->prev_ = element;
  ++count_;
}

void VList::Add(VListObj* element, int end) {
  if (element == nullptr) return;
  if (end == kFront) {
    element->prev_ = nullptr;
    element->next_ = first_;
    if (first_ != nullptr) first_->prev_ = element;
    first_ = element;
    if (last_ == nullptr) last_ = element;
  } else {
    element->next_ = nullptr;
    element->prev_ = last_;
    if (last_ != nullptr) last_->next_ = element;
    last_ = element;
    if (first_ == nullptr) first_ = element;
  }
  ++count_;
}

// With destroy set the result is null even when an element was removed; Count() tells the
// difference.
VListObj* VList::Remove(int end, bool destroy) {
  VListObj* element = end == kFront ? first_ : last_;
  if (element == nullptr) return nullptr;
  Unlink(element);
  if (destroy) {
    delete element;
    return nullptr;
  }
  return element;
}

void VList::Clear(bool destroy) {
  while (first_ != nullptr) Remove(kFront, destroy);
}

VListObj* VList::Find(const ZrOqlListElement* key) const {
  for (VListObj* at = first_; at != nullptr; at = at->next_)
    if (at->Compare(key) == 0) return at;
  return nullptr;
}

// The caller must pass an element of this list. One without a predecessor that is not the first is
// recognised as unlinked and ignored.
void VList::Unlink(VListObj* element) {
  if (element == nullptr) return;
  if (element->prev_ != nullptr)
    element->prev_->next_ = element->next_;
  else if (first_ == element)
    first_ = element->next_;
  else
    return;  // not in this list
  if (element->next_ != nullptr)
    element->next_->prev_ = element->prev_;
  else
    last_ = element->prev_;
  // Cleared links make a second Unlink of the same element end at the membership test above, so
  // the count is not lowered twice.
  element->next_ = element->prev_ = nullptr;
  --count_;
}
