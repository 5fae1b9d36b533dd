// The duplicate tree of a key: IndDupObj inner nodes (keys are values
// padded to 14 bytes) over DupNode leaves linked as a chain, changed through
// the generic layer's bulk update, which keeps the minimum fills and the
// root's block id. Here: the walks that position and step cursors, the
// collapse of a tree into one value, and the conversion of a list.
#include <cstring>

#include "adam.h"
#include "blk.h"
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

namespace {

// Runs one insert (1) or delete (2) of a value through the tree's bulk update.
int UpdateOne(ZrTransactionContext* context, IDMBPTree& tree, const unsigned char* value, uint32_t action) {
  ZrOneEntryContainer one(value, nullptr, action);
  ZrOneEntryIterator source(&one, context);
  return tree.BulkUpdate(context, &source, nullptr, nullptr);
}

}  // namespace

int IDM::TreeInsert(ZrTransactionContext* context, uint32_t root, const unsigned char* value) {
  IDMBPTree tree(tree_, root);
  int result = UpdateOne(context, tree, value, 1);
  if (result == ERR_X_EQUAL_ELEMENT) return ERR_X_EQUAL_VALUE;
  if (result < 0) NoteStanding(context, tree, root, value, true);
  return result < 0 ? result : 0;
}

// A change of the tree that failed on a node write may stand all the same
// (the node stays dirty): where the tree tells (no equal values, the same
// root), whether the value is there says so.
void IDM::NoteStanding(ZrTransactionContext* context, const IDMBPTree& tree, uint32_t root,
                       const unsigned char* value, bool inserted) {
  if (Equal() || tree.GetRoot() != root) return;
  DupNode* leaf = nullptr;
  uint16_t position = 0;
  const int found = TreeFind(context, root, value, leaf, position);
  Put(context, leaf);
  if (inserted ? found == 0 : found == ERR_X_NOT_FOUND) stood_ = true;
}

// 0, 1802 when one value is left in the root leaf, 1403 when the tree is
// gone (its root freed).
int IDM::TreeRemove(ZrTransactionContext* context, uint32_t root, const unsigned char* value) {
  if (replaced_ == 0) {
    // The last value of a root leaf: the key goes, and the leaf with its
    // value stays until the key's entry is gone (ReleaseReplaced); where the
    // entry cannot go the key keeps its tree as it was (RevertReplaced).
    int error = 0;
    XObj* top = FetchAny(context, root, error);
    if (top == nullptr) return error;
    DupNode* leaf = top->AsDupNode();
    const unsigned char* only = leaf != nullptr && leaf->GetEntryCount() == 1 ? leaf->EntryAt(0, error) : nullptr;
    const bool last = only != nullptr && XDupCompare(only, value, tree_->dataLength) == 0;
    tree_->cache->Release(context, top);
    if (last) {
      replaced_ = root;
      replacedMarker_ = XN_MARK_DUP_TREE;
      collapsed_ = false;
      return X_WRITE_LEAF_DATA;
    }
  }
  IDMBPTree tree(tree_, root);
  int result = UpdateOne(context, tree, value, 2);
  if (result == ERR_X_NOT_FOUND_ELEMENT) return ERR_X_NOT_FOUND;
  if (result < 0) {
    NoteStanding(context, tree, root, value, false);
    return result;
  }
  return tree.GetRoot() == 0 ? X_WRITE_LEAF_DATA : result;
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
  if (replaced_ != 0) {
    // A tree this change made of the key's list: the entry names the list
    // still, and the leaf goes at once.
    int result = leaf->Free(context);
    tree_->cache->Release(context, top);
    if (result < 0) return result;
  } else {
    tree_->cache->Release(context, top);
    // The root leaf goes once the key's entry no longer names it
    // (ReleaseReplaced); where the entry cannot be written the tree stays
    // the key's, one value short (RevertReplaced).
    replaced_ = root;
    replacedMarker_ = XN_MARK_DUP_TREE;
    collapsed_ = true;
  }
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
    // Searched, not only its head: a merge into it cut by a power failure
    // leaves it beginning with the values of the leaf before it, whose old
    // record the file's parent still names (a leaf without values, a
    // damaged one, holds no equal value either).
    found = leaf->GetEntryCount() > 0 ? FirstEqual(leaf, value, position) : ERR_X_NOT_FOUND;
  }
  return found;
}

// ---- The tree as a container of the generic layer.

IDMBPTree::IDMBPTree(idxmgm_t* tree, uint32_t root)
    : ZrBPTree(tree->dataLength, kKeyed | ((tree->flags & X_TREE_FLAG_EQUAL) ? kEqual : 0) | kDuplicates),
      tree_(tree) {
  root_ = root;
  // Inner entries hold 14-byte keys: a value of fewer bytes takes as much
  // room, so that two nodes at the minimum always fit into one.
  const uint32_t inner = (tree->dataLength > XN_DUP_TREE_KEY_LENGTH ? tree->dataLength : XN_DUP_TREE_KEY_LENGTH) + 4u;
  SetMinimumFill(0, ((tree->dupNodeSize > 11 ? (tree->dupNodeSize - 11u) / inner : 0) + 1) / 2);
  SetMinimumFill(1, XDupCapacity(tree->dupNodeSize, tree->dataLength) / 2);
}

IDMBPTree::~IDMBPTree() = default;

ZrBPTreeNode* IDMBPTree::NewNode(ZrTransactionContext* context, int kind, uint8_t level, int& error) {
  if ((kind != 0 && kind != 1) || (kind == 0 && (level == 0 || level == XN_KIND_DUP))) {
    error = ERR_X_NODE_ROLE;
    return nullptr;
  }
  XObj* node = tree_->cache->GetObj(context, 0, X_CLASS_DUP, kind == 1 ? XN_KIND_DUP : level, error);
  if (node == nullptr) return nullptr;
  // A new node gets its record (and block id) at once.
  int result = node->Store(context);
  if (result < 0) {
    tree_->cache->Release(context, node);
    error = result;
    return nullptr;
  }
  return node;
}

ZrBPTreeNode* IDMBPTree::GetNode(ZrTransactionContext* context, uint32_t id, bool, int& error) {
  if (id == 0) {
    error = ERR_X_BLOCK_ZERO;
    return nullptr;
  }
  return tree_->cache->GetObj(context, id, X_CLASS_DUP, 0, error);
}

void IDMBPTree::SetAside(ZrTransactionContext*, ZrBPTreeNode* node) { tree_->cache->Cleaned(static_cast<XObj*>(node)); }

int IDMBPTree::WriteChange(ZrTransactionContext*) {
  if (BlkTransactionLevel(tree_->file->adam->GetBlkh()) != 0) return 0;
  return tree_->cache->WriteBackAll();
}

int IDMBPTree::WriteNode(ZrTransactionContext* context, ZrBPTreeNode* node) {
  if (BlkTransactionLevel(tree_->file->adam->GetBlkh()) != 0) return 0;
  XObj* object = static_cast<XObj*>(node);
  return object->IsDirty() ? object->Store(context) : 0;
}

void IDMBPTree::LeaveOver(ZrTransactionContext* context, ZrBPTreeNode* node, bool stands) {
  XObj* object = static_cast<XObj*>(node);
  if (stands) {
    tree_->cache->FreeWhenWritten(context, object);
    return;
  }
  tree_->cache->Cleaned(object);
  tree_->cache->Drop(object, 1);
}

// ---- From a list to a tree.

// The list's nodes stay as they are while the tree is made: a failure on
// the way (of the file, or of a damaged list) frees what was made of the
// tree and leaves the key with its list. The list goes once the key's entry
// names the tree (ReleaseReplaced).
int IDM::ListToTree(ZrTransactionContext* context, unsigned char* leafData, bool inPlace) {
  if (Marker(leafData) != XN_MARK_DUP_LIST) return ERR_X_BAD_DUP_NODE;
  const uint32_t first = ListId(leafData);
  int error = 0;
  DupNode* head = Fetch(context, first, error);
  if (head == nullptr) return error;
  uint32_t next = 0;
  head->GetNext(next);
  Put(context, head);
  if (next == 0 && inPlace) {
    // One node is already a tree of one leaf.
    leafData[0] = XN_MARK_DUP_TREE;
    return X_WRITE_LEAF_DATA;
  }
  IDMBPTree values(tree_, 0);
  int result = 0;
  XChainGuard chain(first);
  for (uint32_t id = first; result >= 0 && id != 0;) {
    DupNode* node = Fetch(context, id, error);
    if (node == nullptr) {
      result = error;
      break;
    }
    {
      ZrBPTreeNodeIterator source(context, node);
      result = values.BulkUpdate(context, &source, nullptr, nullptr);
    }
    node->GetNext(id);
    Put(context, node);
    if (result >= 0 && id != 0 && chain.Passed(id)) result = ERR_X_NOT_IN_TREE;
  }
  if (result < 0) {
    values.ClearLeavingOver(context, nullptr);
    return result;
  }
  replaced_ = first;
  replacedMarker_ = XN_MARK_DUP_LIST;
  SetList(leafData, XN_MARK_DUP_TREE, values.GetRoot());
  return X_WRITE_LEAF_DATA;
}

int IDM::ReleaseReplaced(ZrTransactionContext* context) {
  const uint32_t first = replaced_;
  replaced_ = 0;
  collapsed_ = false;
  int error = 0;
  XChainGuard chain(first);
  // A record that cannot be freed is left over; the nodes after it go on
  // being freed, and the answer is the first failure.
  int unfreed = 0;
  for (uint32_t id = first; id != 0;) {
    DupNode* node = Fetch(context, id, error);
    if (node == nullptr) return error;
    node->GetNext(id);
    const int result = node->FreeOut(context);
    Put(context, node);
    if (result < 0 && unfreed == 0) unfreed = result;
    if (id != 0 && chain.Passed(id)) return ERR_X_NOT_IN_TREE;
  }
  return unfreed;
}

int IDM::RevertReplaced(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData) {
  const uint32_t first = replaced_;
  replaced_ = 0;
  // A list that collapsed into the entry keeps the removal it made.
  if (collapsed_) stood_ = true;
  collapsed_ = false;
  // What is left of the tree: nothing where it went with its last values.
  int result = 0;
  if (length != 0 && Marker(leafData) == XN_MARK_DUP_TREE) {
    IDMBPTree values(tree_, ListId(leafData));
    result = values.ClearLeavingOver(context, nullptr);
  }
  SetList(leafData, replacedMarker_, first);
  length = tree_->leafDataWidth;
  return result;
}
