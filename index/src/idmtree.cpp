// The duplicate tree of a key: IndDupObj inner nodes (keys are values
// padded to 14 bytes) over DupNode leaves linked as a chain. Its root keeps
// its block id: a full root hands its contents to a new node under a new id
// (SwapIds) and becomes the inner node above it; a root left with one child
// takes that child's place the same way.
#include <cstring>

#include "idm.h"
#include "idxerrcodes.h"
#include "xnodeformat.h"
#include "xobj.h"
#include "xobjmgr.h"

namespace {

void Pad(unsigned char* key, const unsigned char* value, uint8_t length) {
  std::memset(key, 0, XN_DUP_TREE_KEY_LENGTH);
  std::memcpy(key, value, length < XN_DUP_TREE_KEY_LENGTH ? length : XN_DUP_TREE_KEY_LENGTH);
}

bool Full(XObj* node) {
  if (DupNode* leaf = node->AsDupNode()) return leaf->GetEntryCount() >= leaf->GetCapacity();
  IndObj* inner = node->AsIndObj();
  return inner->GetUsed() + inner->EntrySize() > inner->GetNodeSize();
}

bool SeparatorIs(IndObj* inner, uint16_t position, const unsigned char* key) {
  int error = 0;
  const unsigned char* at = inner->KeyAt(position, error);
  return at != nullptr && inner->Compare(at, XN_DUP_TREE_KEY_LENGTH, key, XN_DUP_TREE_KEY_LENGTH, false) == 0;
}

// The child to follow for a value in an inner node, and its position. With
// `leftmost` the child that may hold the first of equal values: the one
// before the first separator equal to the value.
int ChildFor(IndObj* inner, const unsigned char* value, uint8_t length, bool leftmost, uint16_t& position,
             uint32_t& child) {
  unsigned char key[XN_DUP_TREE_KEY_LENGTH];
  Pad(key, value, length);
  uint16_t at = 0;
  int found = inner->Search(key, XN_DUP_TREE_KEY_LENGTH, false, false, at);
  if (found == 0 && leftmost) {
    while (at > 1 && SeparatorIs(inner, static_cast<uint16_t>(at - 1), key)) --at;
    found = ERR_X_NOT_FOUND;
  }
  position = found == 0 ? at : static_cast<uint16_t>(at - 1);
  return inner->ChildAt(position, child);
}

}  // namespace

XObj* IDM::FetchAny(ZrTransactionContext* context, uint32_t id, int& error) {
  if (id == 0) {
    error = ERR_X_BLOCK_ZERO;
    return nullptr;
  }
  return tree_->cache->GetObj(context, id, X_CLASS_DUP, 0, error);
}

// A full root moves down under a new id; the root becomes an inner node
// one level up whose only child it is.
int IDM::TreeGrow(ZrTransactionContext* context, uint32_t root) {
  int error = 0;
  XObj* node = FetchAny(context, root, error);
  if (node == nullptr) return error;
  if (!Full(node)) {
    tree_->cache->Release(context, node);
    return 0;
  }
  const uint8_t level = node->AsDupNode() != nullptr ? 1 : static_cast<uint8_t>(node->GetLevel() + 1);
  XObj* top = tree_->cache->GetObj(context, 0, X_CLASS_DUP, level, error);
  int result = top == nullptr ? error : top->Store(context);
  if (result >= 0) result = tree_->cache->SwapIds(node, top);
  if (result >= 0) {
    unsigned char record[64];
    XEntrySet(record, node->GetId(), nullptr, 0, nullptr, 0);
    result = top->AsIndObj()->Insert(0, record, 0);
  }
  if (result >= 0) result = node->Store(context);
  if (result >= 0) result = top->Store(context);
  if (top != nullptr) tree_->cache->Release(context, top);
  tree_->cache->Release(context, node);
  return result;
}

int IDM::TreeInsert(ZrTransactionContext* context, uint32_t root, const unsigned char* value) {
  int result = TreeGrow(context, root);
  if (result < 0) return result;
  unsigned char separator[XN_DUP_TREE_KEY_LENGTH];
  uint32_t child = 0;
  result = TreeInsertAt(context, root, value, separator, child);
  return result < 0 ? result : 0;
}

// Inserts below `id`; 1 when the node split, with the separator and the
// new node to enter into the parent.
int IDM::TreeInsertAt(ZrTransactionContext* context, uint32_t id, const unsigned char* value,
                      unsigned char* separator, uint32_t& child) {
  int error = 0;
  XObj* object = FetchAny(context, id, error);
  if (object == nullptr) return error;
  const uint8_t length = tree_->dataLength;
  int result = 0;
  if (DupNode* leaf = object->AsDupNode()) {
    uint16_t place = 0;
    if (leaf->Search(value, place) == 0 && !Equal()) {
      tree_->cache->Release(context, object);
      return ERR_X_EQUAL_VALUE;
    }
    while (place < leaf->GetEntryCount() && XDupCompare(leaf->EntryAt(place, error), value, length) <= 0) ++place;
    if (leaf->GetEntryCount() < leaf->GetCapacity()) {
      leaf->Insert(place, value);
      result = Write(context, leaf);
      tree_->cache->Release(context, object);
      return result;
    }
    // A split: the upper half goes into a new leaf after this one.
    XObj* made = tree_->cache->GetObj(context, 0, X_CLASS_DUP, XN_KIND_DUP, error);
    if (made == nullptr) {
      tree_->cache->Release(context, object);
      return error;
    }
    DupNode* fresh = made->AsDupNode();
    const uint16_t count = leaf->GetEntryCount(), from = static_cast<uint16_t>(count / 2);
    for (uint16_t i = from; i < count; ++i) fresh->Insert(-1, leaf->EntryAt(i, error));
    uint32_t nextId = 0;
    leaf->GetNext(nextId);
    DupNode* right = nextId != 0 ? Fetch(context, nextId, error) : nullptr;
    result = nextId != 0 && right == nullptr ? error : fresh->LinkBetween(context, leaf, right);
    Put(context, right);
    if (result >= 0) {
      while (leaf->GetEntryCount() > from) leaf->Remove(static_cast<uint16_t>(leaf->GetEntryCount() - 1));
      if (place <= from)
        leaf->Insert(place, value);
      else
        fresh->Insert(place - from, value);
      result = Write(context, leaf);
      if (result >= 0) result = Write(context, fresh);
      Pad(separator, fresh->EntryAt(0, error), length);
      child = fresh->GetId();
    }
    Put(context, fresh);
    tree_->cache->Release(context, object);
    return result < 0 ? result : 1;
  }
  IndObj* inner = object->AsIndObj();
  uint16_t position = 0;
  uint32_t below = 0;
  result = ChildFor(inner, value, length, false, position, below);
  if (result >= 0) result = TreeInsertAt(context, below, value, separator, child);
  if (result != 1) {
    tree_->cache->Release(context, object);
    return result;
  }
  unsigned char record[64], moved[64];
  XEntrySet(record, child, separator, XN_DUP_TREE_KEY_LENGTH, nullptr, 0);
  const uint16_t at = static_cast<uint16_t>(position + 1);
  if (!Full(inner)) {
    result = inner->Insert(at, record, 0);
    if (result >= 0) result = Write(context, inner);
    tree_->cache->Release(context, object);
    return result;
  }
  // A split of the inner node: entry m's key goes up, its child leads the
  // new node, the entries after it follow.
  XObj* made = tree_->cache->GetObj(context, 0, X_CLASS_DUP, inner->GetLevel(), error);
  if (made == nullptr) {
    tree_->cache->Release(context, object);
    return error;
  }
  IndObj* fresh = made->AsIndObj();
  const uint16_t count = inner->GetEntryCount(), m = static_cast<uint16_t>(count / 2);
  unsigned char up[XN_DUP_TREE_KEY_LENGTH];
  inner->GetEntry(m, moved);
  std::memcpy(up, XEntryKey(moved), XN_DUP_TREE_KEY_LENGTH);
  XEntrySet(moved, XEntryPointer(moved), nullptr, 0, nullptr, 0);
  result = fresh->Insert(0, moved, 0);
  for (uint16_t i = static_cast<uint16_t>(m + 1); result >= 0 && i < count; ++i) {
    inner->GetEntry(i, moved);
    result = fresh->Insert(static_cast<uint16_t>(i - m), moved, 0);
  }
  while (result >= 0 && inner->GetEntryCount() > m) result = inner->Remove(static_cast<uint16_t>(inner->GetEntryCount() - 1));
  if (result >= 0) result = at <= m ? inner->Insert(at, record, 0) : fresh->Insert(static_cast<uint16_t>(at - m), record, 0);
  if (result >= 0) result = fresh->Store(context);
  if (result >= 0) result = Write(context, inner);
  if (result >= 0) {
    std::memcpy(separator, up, XN_DUP_TREE_KEY_LENGTH);
    child = fresh->GetId();
  }
  tree_->cache->Release(context, made);
  tree_->cache->Release(context, object);
  return result < 0 ? result : 1;
}

// ---- Removal.

int IDM::TreeRemove(ZrTransactionContext* context, uint32_t root, const unsigned char* value) {
  bool emptied = false;
  int result = TreeRemoveAt(context, root, true, value, emptied);
  if (result < 0) return result;
  return TreeShrink(context, root);
}

int IDM::TreeRemoveAt(ZrTransactionContext* context, uint32_t id, bool root, const unsigned char* value,
                      bool& emptied) {
  emptied = false;
  int error = 0;
  XObj* object = FetchAny(context, id, error);
  if (object == nullptr) return error;
  int result = 0;
  if (DupNode* leaf = object->AsDupNode()) {
    uint16_t position = 0;
    if (leaf->Search(value, position) != 0) {
      tree_->cache->Release(context, object);
      return ERR_X_NOT_FOUND;
    }
    leaf->Remove(position);
    if (leaf->GetEntryCount() > 0 || root) {
      result = Write(context, leaf);
    } else {
      // An empty leaf leaves the chain and the tree.
      uint32_t prevId = 0, nextId = 0;
      leaf->GetPrev(prevId);
      leaf->GetNext(nextId);
      DupNode* left = prevId != 0 ? Fetch(context, prevId, error) : nullptr;
      DupNode* right = nextId != 0 ? Fetch(context, nextId, error) : nullptr;
      result = (prevId != 0 && left == nullptr) || (nextId != 0 && right == nullptr) ? error
                                                                                     : leaf->Unlink(context, left, right);
      Put(context, left);
      Put(context, right);
      if (result >= 0) result = leaf->Free(context);
      emptied = result >= 0;
    }
    tree_->cache->Release(context, object);
    return result;
  }
  IndObj* inner = object->AsIndObj();
  uint16_t position = 0;
  uint32_t below = 0;
  bool gone = false;
  result = ChildFor(inner, value, tree_->dataLength, true, position, below);
  // Equal values may spread over the children of equal separators.
  unsigned char key[XN_DUP_TREE_KEY_LENGTH];
  Pad(key, value, tree_->dataLength);
  while (result >= 0) {
    result = TreeRemoveAt(context, below, false, value, gone);
    if (result != ERR_X_NOT_FOUND || position + 1 >= inner->GetEntryCount() ||
        !SeparatorIs(inner, static_cast<uint16_t>(position + 1), key))
      break;
    ++position;
    result = inner->ChildAt(position, below);
  }
  if (result >= 0 && gone) {
    result = inner->Remove(position);
    if (result >= 0 && inner->GetEntryCount() == 0 && !root) {
      result = inner->Free(context);
      emptied = result >= 0;
    } else if (result >= 0) {
      result = Write(context, inner);
    }
  }
  tree_->cache->Release(context, object);
  return result;
}

// A root left with one child takes the child's place under its block id.
int IDM::TreeShrink(ZrTransactionContext* context, uint32_t root) {
  for (;;) {
    int error = 0;
    XObj* top = FetchAny(context, root, error);
    if (top == nullptr) return error;
    IndObj* inner = top->AsIndObj();
    if (inner == nullptr || inner->GetEntryCount() != 1) {
      tree_->cache->Release(context, top);
      return 0;
    }
    uint32_t childId = 0;
    inner->ChildAt(0, childId);
    XObj* child = FetchAny(context, childId, error);
    int result = child == nullptr ? error : tree_->cache->SwapIds(top, child);
    if (result >= 0) result = child->Store(context);
    if (result >= 0) result = top->Free(context);
    if (child != nullptr) tree_->cache->Release(context, child);
    tree_->cache->Release(context, top);
    if (result < 0) return result;
  }
}

// A tree reduced to one value goes back inline; an empty one makes the key go.
int IDM::TreeCollapse(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData) {
  const uint32_t root = ListId(leafData);
  int error = 0;
  XObj* top = FetchAny(context, root, error);
  if (top == nullptr) return error;
  DupNode* leaf = top->AsDupNode();
  if (leaf == nullptr || leaf->GetEntryCount() > 1) {
    tree_->cache->Release(context, top);
    return 0;
  }
  unsigned char value[256] = {};
  const bool one = leaf->GetEntryCount() == 1;
  if (one) std::memcpy(value, leaf->EntryAt(0, error), tree_->dataLength);
  int result = leaf->Free(context);
  tree_->cache->Release(context, top);
  if (result < 0) return result;
  if (!one) {
    length = 0;
    return X_WRITE_LEAF_DATA;
  }
  std::memset(leafData, 0, tree_->leafDataWidth);
  leafData[0] = XN_MARK_INLINE;
  std::memcpy(leafData + 1, value, tree_->dataLength);
  length = tree_->leafDataWidth;
  return X_WRITE_LEAF_DATA;
}

// ---- Walks.

// Down from the root to a leaf: along first (last) entries without a
// value, else towards the first of the values equal to it.
int IDM::TreeDescend(ZrTransactionContext* context, uint32_t root, const unsigned char* value, bool last,
                     DupNode*& leaf) {
  leaf = nullptr;
  uint32_t id = root;
  for (int depth = 0; depth < 100; ++depth) {
    int error = 0;
    XObj* node = FetchAny(context, id, error);
    if (node == nullptr) return error;
    if ((leaf = node->AsDupNode()) != nullptr) return 0;
    IndObj* inner = node->AsIndObj();
    uint16_t at = 0;
    int result = value != nullptr ? ChildFor(inner, value, tree_->dataLength, true, at, id)
                                  : inner->ChildAt(last ? static_cast<uint16_t>(inner->GetEntryCount() - 1) : 0, id);
    tree_->cache->Release(context, node);
    if (result < 0) return result;
  }
  return ERR_X_STACK_ENTRY;
}

int IDM::TreeEdge(ZrTransactionContext* context, uint32_t root, bool last, DupNode*& leaf) {
  return TreeDescend(context, root, nullptr, last, leaf);
}

int IDM::TreeFind(ZrTransactionContext* context, uint32_t root, const unsigned char* value, DupNode*& leaf,
                  uint16_t& position) {
  int result = TreeDescend(context, root, value, false, leaf);
  if (result < 0) return result;
  int found = FirstEqual(leaf, value, position);
  uint32_t next = 0;
  leaf->GetNext(next);
  if (found != 0 && position >= leaf->GetEntryCount() && next != 0) {
    // The first equal value may open the next leaf.
    Put(context, leaf);
    int error = 0;
    if ((leaf = Fetch(context, next, error)) == nullptr) return error;
    position = 0;
    found = XDupCompare(leaf->EntryAt(0, error), value, tree_->dataLength) == 0 ? 0 : ERR_X_NOT_FOUND;
  }
  return found;
}

// ---- The tree as a container of the generic layer.

IDMBPTree::IDMBPTree(idxmgm_t* tree, uint32_t root)
    : ZrBPTree(tree->dataLength, kKeyed | ((tree->flags & X_TREE_FLAG_EQUAL) ? kEqual : 0) | kDuplicates),
      tree_(tree) {
  root_ = root;
  const uint32_t inner = tree->dataLength + 4u;
  SetMinimumFill(0, ((tree->dupNodeSize > 11 ? (tree->dupNodeSize - 11u) / inner : 0) + 1) / 2);
  SetMinimumFill(1, XDupCapacity(tree->dupNodeSize, tree->dataLength) / 2);
}

IDMBPTree::~IDMBPTree() = default;

ZrBPTreeNode* IDMBPTree::NewNode(ZrTransactionContext* context, int kind, uint8_t level, int& error) {
  if ((kind != 0 && kind != 1) || (kind == 0 && (level == 0 || level == XN_KIND_DUP))) {
    error = ERR_X_NODE_ROLE;
    return nullptr;
  }
  return tree_->cache->GetObj(context, 0, X_CLASS_DUP, kind == 1 ? XN_KIND_DUP : level, error);
}

ZrBPTreeNode* IDMBPTree::GetNode(ZrTransactionContext* context, uint32_t id, bool, int& error) {
  if (id == 0) {
    error = ERR_X_BLOCK_ZERO;
    return nullptr;
  }
  return tree_->cache->GetObj(context, id, X_CLASS_DUP, 0, error);
}

// ---- From a list to a tree.

int IDM::ListToTree(ZrTransactionContext* context, unsigned char* leafData) {
  if (Marker(leafData) != XN_MARK_DUP_LIST) return ERR_X_BAD_DUP_NODE;
  const uint32_t first = ListId(leafData);
  int error = 0;
  DupNode* head = Fetch(context, first, error);
  if (head == nullptr) return error;
  uint32_t next = 0;
  head->GetNext(next);
  Put(context, head);
  if (next == 0) {
    // One node is already a tree of one leaf.
    leafData[0] = XN_MARK_DUP_TREE;
    return X_WRITE_LEAF_DATA;
  }
  XObj* made = tree_->cache->GetObj(context, 0, X_CLASS_DUP, XN_KIND_DUP, error);
  if (made == nullptr) return error;
  int result = made->Store(context);
  const uint32_t root = made->GetId();
  tree_->cache->Release(context, made);
  for (uint32_t id = first; result >= 0 && id != 0;) {
    DupNode* node = Fetch(context, id, error);
    if (node == nullptr) return error;
    for (uint16_t i = 0; result >= 0 && i < node->GetEntryCount(); ++i)
      result = TreeInsert(context, root, node->EntryAt(i, error));
    node->GetNext(id);
    if (result >= 0) result = node->Free(context);
    Put(context, node);
  }
  if (result < 0) return result;
  SetList(leafData, XN_MARK_DUP_TREE, root);
  return X_WRITE_LEAF_DATA;
}
