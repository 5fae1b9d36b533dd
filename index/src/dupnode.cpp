// DupNode: a node of a duplicate list (or a leaf of a duplicate tree) over
// the duplicate list node image: count values of the tree's data length in
// duplicate order, linked next before previous.
#include "xobj.h"

#include <algorithm>
#include <cstring>

#include "idm.h"
#include "idxerrcodes.h"
#include "xobjmgr.h"
#include "zrimage.h"

// Keeps fixed-width values in duplicate order inside one node image, with the count and the two
// neighbour links held in fields. Load takes those fields from the image and Store puts them back
// before the record is written, while the values themselves are changed in place. Search gives the
// position that keeps the order, and Insert takes a position without checking it against the
// neighbours. RemoveAt and the setters mark the node dirty; Insert, Remove and MakeRoom leave that
// to their caller.
DupNode::DupNode(XObjMgr* mgr)
    : XObj(mgr, XN_KIND_DUP, mgr->Tree()->dataLength, mgr->Tree()->dupNodeSize, 0, XD_FILL),
      width_(mgr->Tree()->dataLength),
      capacity_(XDupCapacity(mgr->Tree()->dupNodeSize, mgr->Tree()->dataLength)) {
  roles_ = kLeaf;
}

DupNode::~DupNode() = default;

DupNode* DupNode::AsDupNode() { return this; }
bool DupNode::InDuplicateStructure() const { return true; }

// The duplicate compare (bytes 9 down to 4).
int DupNode::Compare(const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                     uint32_t rightLength, bool) {
  // Only the shorter of the two lengths is compared, so neither value is read past its end.
  return XDupCompare(left, right, leftLength < rightLength ? leftLength : rightLength);
}

// Binary search that needs the values in ascending duplicate order. On a miss, `position` is where
// the value has to be inserted.
int DupNode::Search(const unsigned char* value, uint16_t& position) {
  int32_t low = 0, high = static_cast<int32_t>(count_) - 1, mid = 0;
  int result = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    result = Compare(ValueAt(static_cast<uint16_t>(mid)), width_, value, width_, false);
    if (result > 0) {
      high = mid - 1;
    } else if (result == 0) {
      position = static_cast<uint16_t>(mid);
      return 0;
    } else {
      low = mid + 1;
    }
  }
  // The last probe decides the side: with 10, 20, 30 and a search for 25, the probe of 30 comes
  // last and is greater, giving 2; a search for 35 gives 3, the append position.
  position = static_cast<uint16_t>(count_ == 0 ? 0 : result < 0 ? mid + 1 : mid);
  return ERR_X_NOT_FOUND;
}

// A negative position appends. A null value opens a zeroed slot that already counts as an entry.
int DupNode::Insert(int32_t position, const unsigned char* value) {
  if (position < 0) position = static_cast<int32_t>(count_);
  if (static_cast<uint32_t>(position) > count_) return ERR_X_BAD_DUP_NODE;
  if (count_ >= capacity_) return ERR_X_NODE_FULL;
  unsigned char* at = ValueAt(static_cast<uint16_t>(position));
  std::memmove(at + width_, at, (count_ - position) * width_);
  if (value != nullptr)
    std::memcpy(at, value, width_);
  else
    std::memset(at, 0, width_);
  ++count_;
  return 0;
}

int DupNode::Remove(uint16_t position) {
  if (position >= count_) return ERR_X_BAD_DUP_NODE;
  unsigned char* at = ValueAt(position);
  // With 4 values, removing position 1 moves two values down; the count drops to 3 first, so the
  // clearing below hits the vacated slot 3.
  std::memmove(at, at + width_, (count_ - position - 1) * width_);
  --count_;
  std::memset(ValueAt(static_cast<uint16_t>(count_)), 0, width_);
  return 0;
}

// The new slot stays zero, and thus out of order for Search, until SetElementAt fills it.
int DupNode::MakeRoom(uint16_t position) {
  int result = Insert(position, nullptr);
  return result == ERR_X_NODE_FULL ? ERR_X_NO_ROOM : result;
}

int DupNode::RemoveAt(ZrTransactionContext* context, uint16_t position) {
  int result = Remove(position);
  if (result == 0) MarkDirty(context);
  return result;
}

unsigned char* DupNode::EntryAt(uint16_t position, int& error) {
  if (position >= count_) {
    error = ERR_X_BAD_DUP_NODE;
    return nullptr;
  }
  error = 0;
  return ValueAt(position);
}

unsigned char* DupNode::KeyAt(uint16_t position, int& error) { return EntryAt(position, error); }

// Overwrites without reordering, so the new value must sort between its neighbours.
int DupNode::SetKeyAt(ZrTransactionContext* context, uint16_t position, const unsigned char* key) {
  if (position >= count_ || key == nullptr) return ERR_X_BAD_DUP_NODE;
  std::memmove(ValueAt(position), key, width_);
  MarkDirty(context);
  return 0;
}

int DupNode::SetElementAt(ZrTransactionContext* context, uint16_t position, const unsigned char* value) {
  return SetKeyAt(context, position, value);
}

// A bad position is reported before the lack of child pointers, and the output argument is left
// untouched.
int DupNode::ChildAt(uint16_t position, uint32_t&) {
  return position >= count_ ? ERR_X_POSITION : ERR_X_NO_POINTER;
}

int DupNode::SetChildAt(ZrTransactionContext*, uint16_t position, uint32_t) {
  return position >= count_ ? ERR_X_POSITION : ERR_X_NO_POINTER;
}

unsigned char* DupNode::DataAt(uint16_t, int& error) {
  error = ERR_X_NO_INLINE_DATA;
  return nullptr;
}

int DupNode::SetDataAt(ZrTransactionContext*, uint16_t, const unsigned char*) { return ERR_X_NO_INLINE_DATA; }

int DupNode::Load(ZrTransactionContext* context, int read) {
  const uint32_t count = count_, prev = prev_, next = next_;
  const uint8_t check = check_;
  // A failed load puts these four fields back; the buffer is not restored.
  auto restore = [&](int error) {
    count_ = count;
    prev_ = prev;
    next_ = next;
    check_ = check;
    return error;
  };
  if (read) {
    int result = XReadNodeRecord(Tree(), context, blockId_, buffer_, size_, true, check_, false);
    if (result < 0) return restore(result);
  }
  const unsigned char* image = Image();
  const unsigned char order = Order();
  uint16_t treeId = 0, newCount = 0;
  ShortStore(&treeId, image + XD_TREE_ID, order, 1);
  ShortStore(&newCount, image + XD_COUNT, order, 1);
  // Checked before any field is taken over; a count above the capacity would let later accesses
  // run past the value area.
  if (treeId != Tree()->treeId || image[XD_KIND] != XN_KIND_DUP || newCount > capacity_)
    return restore(ERR_X_BAD_DUP_NODE);
  LongStore(&next_, image + XD_NEXT, order, 1);
  LongStore(&prev_, image + XD_PREV, order, 1);
  count_ = newCount;
  mgr_->Cleaned(this);
  // With `read` zero the image already in the buffer is parsed and the node keeps its context.
  if (read) context_ = context;
  return 0;
}

int DupNode::Store(ZrTransactionContext* context) {
  unsigned char* image = Image();
  const unsigned char order = Order();
  const uint16_t treeId = Tree()->treeId;
  const uint16_t count = static_cast<uint16_t>(count_);
  ShortStore(image + XD_TREE_ID, &treeId, order, 1);
  image[XD_KIND] = XN_KIND_DUP;
  LongStore(image + XD_NEXT, &next_, order, 1);
  LongStore(image + XD_PREV, &prev_, order, 1);
  ShortStore(image + XD_COUNT, &count, order, 1);
  return WriteRecord(context);
}

int DupNode::Exchange(XObj* other) {
  DupNode* node = other != nullptr ? other->AsDupNode() : nullptr;
  if (node == nullptr) return ERR_X_WRONG_NODE_KIND;
  SwapContents(*node);
  // Width and capacity belong to the swapped contents; left behind, they would make value
  // positions wrong when the nodes differ in layout.
  std::swap(width_, node->width_);
  std::swap(capacity_, node->capacity_);
  return 0;
}

int DupNode::CompareAt(uint16_t position, const void* key, const void*, ZrVParameter*, int& order, int& beginning) {
  if (position >= count_) return ERR_X_BAD_DUP_NODE;
  // The sign is that of the key against the stored value, the reverse of the operand order in
  // Search.
  order = XDupCompare(static_cast<const unsigned char*>(key), ValueAt(position), width_);
  beginning = 0;
  return 0;
}
