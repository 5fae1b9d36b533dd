// The base node of the generic B+-tree layer: the node search over the node
// class's compare; node operations that a node class does not offer answer
// -2999, the data operations -519.
#include "zrbptnode.h"

#include "idxerrcodes.h"
#include "zrbptree.h"
#include "zrerrcodes.h"

// Gives the node search its shape and leaves storage to the node class: SearchElement takes the
// key and, on a leaf, the data from the source iterator, bisects the entries through CompareAt and
// places the result iterator on the outcome. CompareAt fails by default, so a node class needs its
// own before a search that has an entry to compare can succeed. The other defaults fail too or
// give a neutral answer, and their codes matter to callers: some end a walk, others mean that an
// entry merely lacks a part.
ZrBPTreeNode::ZrBPTreeNode(uint32_t elementSize, uint16_t flags) : ZrVContainer(elementSize, flags) {}
ZrBPTreeNode::~ZrBPTreeNode() = default;
int ZrBPTreeNode::GetType() const { return 3; }

int ZrBPTreeNode::MakeRoom(uint16_t) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::RemoveAt(ZrTransactionContext*, uint16_t) { return ERR_ZR_NOT_IMPLEMENTED; }
unsigned char* ZrBPTreeNode::EntryAt(uint16_t, int& error) {
  error = ERR_ZR_NOT_IMPLEMENTED;
  return nullptr;
}
unsigned char* ZrBPTreeNode::KeyAt(uint16_t, int& error) {
  error = ERR_ZR_NOT_IMPLEMENTED;
  return nullptr;
}
int ZrBPTreeNode::SetKeyAt(ZrTransactionContext*, uint16_t, const unsigned char*) { return ERR_ZR_NOT_IMPLEMENTED; }
// A node class whose entries point nowhere has to answer ERR_X_NO_POINTER itself: ClearAt and the
// tree descents take this default as a failure and stop.
int ZrBPTreeNode::ChildAt(uint16_t, uint32_t&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SetChildAt(ZrTransactionContext*, uint16_t, uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }
// Missing data is a normal answer to callers: SearchElement goes on to compare without data, and
// UpdateElement is content with the key alone.
unsigned char* ZrBPTreeNode::DataAt(uint16_t, int& error) {
  error = ERR_ZR_ELEMENT_NO_DATA;
  return nullptr;
}
int ZrBPTreeNode::SetDataAt(ZrTransactionContext*, uint16_t, const unsigned char*) { return ERR_ZR_ELEMENT_NO_DATA; }
int ZrBPTreeNode::SetElementAt(ZrTransactionContext*, uint16_t, const unsigned char*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBPTreeNode::IsDirty() const { return 0; }
bool ZrBPTreeNode::InDuplicateStructure() const { return false; }
int ZrBPTreeNode::Free(ZrTransactionContext*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::FreeOut(ZrTransactionContext* context) { return Free(context); }
int ZrBPTreeNode::AddRef() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::Release(ZrTransactionContext*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::GetBlockId(uint32_t&) const { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SwapIds(ZrTransactionContext*, ZrBPTreeNode*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::GetPrev(uint32_t&) const { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SetPrev(ZrTransactionContext*, uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::GetNext(uint32_t&) const { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SetNext(ZrTransactionContext*, uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrBPTreeNode::CompareAt(uint16_t, const void*, const void*, ZrVParameter*, int&, int&) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrBPTreeNode::SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                                ZrVParameter* parameter, ZrVIterator* result) {
  ZrBPTreeNodeIterator* out =
      result != nullptr && result->GetType() == 3 ? static_cast<ZrBPTreeNodeIterator*>(result) : nullptr;
  auto answer = [&](int code, int32_t position, int status) {
    if (out != nullptr) out->Place(position, status);
    return code;
  };
  // 1. The element, the data of a leaf's element, and the lower bound.
  int status = 0;
  const void* key = source != nullptr ? source->GetKey(status, sourceParameter) : nullptr;
  if (status < 0) return answer(status, X_ITER_UNPOSITIONED, ERR_ZR_ITERATOR_CHANGED);
  const void* data = nullptr;
  if (IsLeaf() && (flags & 0x200) == 0) {
    data = source->GetDat(status, sourceParameter);
    if (status < 0 && status != ERR_ZR_ELEMENT_NO_DATA) return answer(status, X_ITER_UNPOSITIONED, ERR_ZR_ITERATOR_CHANGED);
  }
  const int32_t count = static_cast<int32_t>(count_);
  // Entry 0 of an inner node may lack a key, so it is not compared. With entries (none), 20, 40 a
  // search for 5 misses with low at 1, and flag 0x20 turns that into position 0, the leftmost
  // child.
  int32_t low = IsInner() ? 1 : 0;
  if (out != nullptr && out->GetPosition() >= 0 && out->GetPosition() > low) low = out->GetPosition();
  // Keeps the start of the range, as low moves during the search; the walk back over equal entries
  // must not pass it.
  const int32_t bound = low;
  int32_t high = count - 1;
  int32_t found = -1;
  bool beginningOnly = false;
  int order = 0, beginning = 0;
  // 2. Fast append: the last entry first.
  if ((flags & 0x400) != 0 && count - 1 >= bound) {
    int failed = CompareAt(static_cast<uint16_t>(count - 1), key, data, parameter, order, beginning);
    if (failed < 0) return answer(failed, count - 1, ERR_ZR_ITERATOR_CHANGED);
    // An element greater than the last entry puts low behind high, so the bisection is skipped. A
    // smaller one falls through to the full search.
    if (order > 0) low = count;
    else if (order == 0) found = count - 1;
  }
  // 3. The binary search.
  while (found < 0 && low <= high) {
    const int32_t mid = (low + high) / 2;
    int failed = CompareAt(static_cast<uint16_t>(mid), key, data, parameter, order, beginning);
    if (failed < 0) return answer(failed, mid, ERR_ZR_ITERATOR_CHANGED);
    if (order == 0 || ((flags & 0x80) != 0 && beginning)) {
      found = mid;
      beginningOnly = order != 0;
    } else if (order > 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  if (found >= 0) {
    auto equal = [&](int32_t at) {
      // Starts at 1 so that an entry is not taken as equal unless the compare says so; a failing
      // compare just ends the walk over the equals.
      int o = 1, b = 0;
      return CompareAt(static_cast<uint16_t>(at), key, data, parameter, o, b) == 0 &&
             (o == 0 || ((flags & 0x80) != 0 && b));
    };
    // Bisection may hit the middle of a run of equals. In a leaf with 10, 20, 20, 20, 30 a search
    // for 20 hits position 2; flag 0x08 moves it to 1, flag 0x10 to 3.
    if ((flags & 0x08) != 0)
      while (found > bound && equal(found - 1)) --found;
    else if ((flags & 0x10) != 0)
      while (found < count - 1 && equal(found + 1)) ++found;
    return answer(beginningOnly ? ERR_X_BEGINNING : 0, found, 0);
  }
  // 4. A miss: low is the place of the first greater entry.
  if ((flags & 0x20) != 0)
    return answer(ERR_X_NOT_FOUND_ELEMENT, low - 1, low - 1 < 0 ? ERR_ZR_ITERATOR_BEFORE_FIRST : 0);
  // With 10, 20, 20, 20, 30 and 25 sought, low ends at 4: flag 0x20 gives 3, flag 0x40 gives 4,
  // the position where InsertElement keeps the order.
  if ((flags & 0x40) != 0)
    return answer(ERR_X_NOT_FOUND_ELEMENT, low, low >= count ? ERR_ZR_ITERATOR_BEHIND_LAST : 0);
  return answer(ERR_X_NOT_FOUND_ELEMENT, low, ERR_ZR_ITERATOR_CHANGED);
}
