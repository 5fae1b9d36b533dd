// The duplicates manager: inline values and duplicate lists of a key, the
// duplicate compare, and the cursor among a key's values. Lists are linked
// next before previous; the first node's previous is the list's last node
// (0 while there is one node), and the first node's block id, held in the
// leaf data, never changes while values come and go.
#include "idm.h"

#include <cstring>
#include <vector>

#include "idxerrcodes.h"
#include "xnodeformat.h"
#include "xobj.h"
#include "xobjmgr.h"
#include "zrimage.h"

// Orders values by bytes 9 down to 4, the highest index weighing most. Bytes 0 to 3 and those from
// 10 on have no say, so values that differ only there are equal. With length 6 just bytes 5 and 4
// count, and with length 4 or less any two values are equal.
int XDupCompare(const unsigned char* left, const unsigned char* right, uint32_t length) {
  for (int at = 9; at >= 4; --at) {
    if (static_cast<uint32_t>(at) >= length) continue;
    if (left[at] != right[at]) return left[at] < right[at] ? -1 : 1;
  }
  return 0;
}

namespace {
// The buffer a thread's list walks read list nodes into, kept from walk to
// walk instead of one allocation per list.
thread_local std::vector<unsigned char> walkRecord;
}  // namespace

IDM::IDM(idxmgm_t* tree) : tree_(tree) {}

// Whether a key may hold values that compare equal; without the flag adding such a value gives
// ERR_X_EQUAL_VALUE.
bool IDM::Equal() const { return (tree_->flags & X_TREE_FLAG_EQUAL) != 0; }

uint32_t IDM::ListId(const unsigned char* leafData) const {
  return XImageLong(leafData + 1, XByteOrder(tree_->file->byteOrder));
}

void IDM::SetList(unsigned char* leafData, uint8_t marker, uint32_t id) const {
  // The whole width is cleared, so nothing of a former inline value stays behind the id.
  std::memset(leafData, 0, tree_->leafDataWidth);
  leafData[0] = marker;
  LongStore(leafData + 1, &id, XByteOrder(tree_->file->byteOrder), 1);
}

DupNode* IDM::Fetch(ZrTransactionContext* context, uint32_t id, int& error) {
  // GetObj takes id 0 as a request for a new node, as AddValue and Split use it, so a broken link
  // must be stopped here.
  if (id == 0) {
    error = ERR_X_BLOCK_ZERO;
    return nullptr;
  }
  XObj* node = tree_->cache->GetObj(context, id, X_CLASS_DUP, 0, error);
  if (node == nullptr) return nullptr;
  // A node of another kind is released here, because the caller gets null and has nothing to
  // release. A node that is returned stays held until the caller's Put.
  if (node->AsDupNode() == nullptr) {
    tree_->cache->Release(context, node);
    error = ERR_X_WRONG_NODE_KIND;
    return nullptr;
  }
  return node->AsDupNode();
}

// Null is allowed, so error paths can release without knowing how far they got.
void IDM::Put(ZrTransactionContext* context, DupNode* node) {
  if (node != nullptr) tree_->cache->Release(context, node);
}

int IDM::Write(ZrTransactionContext* context, XObj* node) {
  tree_->cache->SetDirty(context, node);
  return tree_->cache->WriteOrDefer(context, node);
}

// Records where a cursor stands together with the cache's change counter and the node's check.
// Later calls use the place directly only while both still agree, and otherwise search for the
// saved value.
void IDM::Take(idmcru_t& cursor, uint32_t list, DupNode* node, int16_t position) {
  cursor.list = list;
  cursor.node = node != nullptr ? node->GetId() : 0;
  cursor.position = position;
  cursor.changes = tree_->cache->ChangeCounter();
  cursor.check = node != nullptr ? node->GetCheck() : 0;
  if (node != nullptr && position >= 0) {
    int error = 0;
    const unsigned char* at = node->EntryAt(static_cast<uint16_t>(position), error);
    // At most 14 bytes are kept. XDupCompare reads nothing beyond byte 9, so that is enough to
    // find the value again.
    if (at != nullptr) std::memcpy(cursor.value, at, tree_->dataLength < 14 ? tree_->dataLength : 14);
  }
}

// ---- Adding.

int IDM::AddValue(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData,
                  const unsigned char* value, idmcru_t* cursor) {
  stood_ = false;
  collapsed_ = false;
  const uint8_t width = tree_->leafDataWidth;
  if (length == 0) {
    NewValue(length, leafData, value, cursor);
    return X_WRITE_LEAF_DATA;
  }
  if (!tree_->Duplicates() || width < 5) return ERR_X_NO_DUPLICATES;
  switch (leafData[0]) {
    case XN_MARK_INLINE: {
      const unsigned char* stored = leafData + 1;
      const int order = XDupCompare(value, stored, tree_->dataLength);
      if (order == 0 && !Equal()) return ERR_X_EQUAL_VALUE;
      int error = 0;
      XObj* fresh = tree_->cache->GetObj(context, 0, X_CLASS_DUP, XN_KIND_DUP, error);
      if (fresh == nullptr) return error;
      DupNode* node = fresh->AsDupNode();
      // A node too small for two values refuses the second one.
      int result = node->Insert(-1, order < 0 ? value : stored);
      if (result >= 0) result = node->Insert(-1, order < 0 ? stored : value);
      if (result >= 0) result = node->Store(context);
      if (result < 0) {
        Put(context, node);
        return result;
      }
      SetList(leafData, XN_MARK_DUP_LIST, node->GetId());
      length = width;
      if (cursor != nullptr) Take(*cursor, node->GetId(), node, order < 0 ? 0 : 1);
      Put(context, node);
      return X_WRITE_LEAF_DATA;
    }
    case XN_MARK_DUP_LIST: {
      int result = AddToList(context, ListId(leafData), value);
      if (result == ERR_X_LIST_TO_TREE && !Equal()) {
        // An equal value further on is refused before the list becomes a
        // tree: a refusal leaves the key's values and leaf data as they were.
        DupNode* node = nullptr;
        uint16_t position = 0;
        const int found = Find(context, ListId(leafData), value, node, position);
        Put(context, node);
        if (found == 0) return ERR_X_EQUAL_VALUE;
        if (found != ERR_X_NOT_FOUND) return found;
      }
      if (result == ERR_X_LIST_TO_TREE) {
        // The list becomes a tree first, and the value goes into the tree.
        result = ListToTree(context, leafData, false);
        if (result < 0) return result;
        result = TreeInsert(context, ListId(leafData), value);
        if (result < 0) {
          // The tree goes again: the key keeps its list as it was.
          RevertReplaced(context, length, leafData);
          stood_ = false;
          return result;
        }
        result = X_WRITE_LEAF_DATA;
      }
      if (result >= 0 && cursor != nullptr) PositionValue(context, value, leafData, *cursor, 0);
      return result;
    }
    case XN_MARK_DUP_TREE: {
      int result = TreeInsert(context, ListId(leafData), value);
      if (result >= 0 && cursor != nullptr) PositionValue(context, value, leafData, *cursor, 0);
      return result;
    }
    default:
      return ERR_X_BAD_DUP_NODE;
  }
}

int IDM::AddToList(ZrTransactionContext* context, uint32_t first, const unsigned char* value) {
  int error = 0;
  DupNode* node = Fetch(context, first, error);
  if (node == nullptr) return error;
  const int32_t limit = tree_->file->convert2DupTree;
  int32_t walked = 1;
  XChainGuard chain(first);
  for (;;) {
    uint16_t place = 0;
    int found = node->Search(value, place);
    if (found == 0 && !Equal()) {
      Put(context, node);
      return ERR_X_EQUAL_VALUE;
    }
    // Equal values go behind the ones present.
    while (place < node->GetEntryCount() && XDupCompare(node->EntryAt(place, error), value, tree_->dataLength) <= 0)
      ++place;
    uint32_t next = 0;
    node->GetNext(next);
    if (place < node->GetEntryCount() || next == 0) {
      if (node->GetEntryCount() < node->GetCapacity()) {
        // A node that cannot be written gives the value up again: the list
        // stays as the file holds it.
        const bool wasDirty = node->IsDirty();
        node->Insert(place, value);
        int result = Write(context, node);
        if (result < 0) {
          node->Remove(place);
          if (!wasDirty) tree_->cache->Cleaned(node);
        }
        Put(context, node);
        return result;
      }
      if (limit == 1) {
        Put(context, node);
        return ERR_X_LIST_TO_TREE;
      }
      int result = Split(context, node, place, value, first);
      Put(context, node);
      return result;
    }
    if (limit >= 1 && walked >= limit) {
      Put(context, node);
      return ERR_X_LIST_TO_TREE;
    }
    Put(context, node);
    if (chain.Passed(next)) return ERR_X_NOT_IN_TREE;
    node = Fetch(context, next, error);
    if (node == nullptr) return error;
    ++walked;
  }
}

// A new node after `node` takes its values from max(place, count / 2) on;
// the value goes into the old node at its place, or into the new node when
// it belongs at the end. Outside a file transaction each node reaches the
// file as it is written, so the order keeps every value once on the list's
// walk: the new node first, whole and linked to both neighbours while
// neither names it; then the old node, trimmed and naming it (and naming it
// as the last node too where the old node is the list's only one); then the
// node that links back to it, the next one or the list's first node naming
// the new last one. A power failure before that last write leaves only that
// link back naming the old node.
int IDM::Split(ZrTransactionContext* context, DupNode* node, uint16_t place, const unsigned char* value,
               uint32_t first) {
  int error = 0;
  uint32_t nextId = 0, prevId = 0;
  node->GetNext(nextId);
  node->GetPrev(prevId);
  const uint32_t backId = nextId != 0 ? nextId : node->GetId() != first ? first : 0;
  DupNode* back = nullptr;
  if (backId != 0 && (back = Fetch(context, backId, error)) == nullptr) return error;
  XObj* made = tree_->cache->GetObj(context, 0, X_CLASS_DUP, XN_KIND_DUP, error);
  if (made == nullptr) {
    Put(context, back);
    return error;
  }
  DupNode* fresh = made->AsDupNode();
  const uint16_t count = node->GetEntryCount();
  const uint16_t from = place > count / 2 ? place : static_cast<uint16_t>(count / 2);
  for (uint16_t i = from; i < count; ++i) fresh->Insert(-1, node->EntryAt(i, error));
  const bool atEnd = place >= count;
  if (atEnd) fresh->Insert(-1, value);
  // Until the new node is written nothing of the split is.
  int result = fresh->StoreBetween(context, node, nextId != 0 ? back : nullptr);
  if (result < 0) {
    Put(context, fresh);
    Put(context, back);
    return result;
  }
  const bool wasDirty = node->IsDirty();
  while (node->GetEntryCount() > from) node->Remove(static_cast<uint16_t>(node->GetEntryCount() - 1));
  if (!atEnd) node->Insert(place, value);
  node->SetNext(context, fresh->GetId());
  if (nextId == 0 && back == nullptr) node->SetPrev(context, fresh->GetId());
  result = Write(context, node);
  if (result < 0) {
    // The file's list does not reach the new node: the split is taken back
    // and the new node's record goes.
    if (!atEnd) node->Remove(place);
    const uint16_t moved = static_cast<uint16_t>(fresh->GetEntryCount() - (atEnd ? 1 : 0));
    for (uint16_t i = 0; i < moved; ++i) node->Insert(-1, fresh->EntryAt(i, error));
    node->SetNext(context, nextId);
    node->SetPrev(context, prevId);
    if (!wasDirty) tree_->cache->Cleaned(node);
    fresh->Free(context);
    Put(context, fresh);
    Put(context, back);
    return result;
  }
  // The split stands: a link back that cannot be written stays dirty (Write
  // marks it first), and the answer is its failure, the value standing.
  if (back != nullptr) {
    back->SetPrev(context, fresh->GetId());
    result = Write(context, back);
    if (result < 0) stood_ = true;
  }
  Put(context, back);
  Put(context, fresh);
  return result;
}

// ---- Removing.

int IDM::FirstEqual(DupNode* node, const unsigned char* value, uint16_t& position) {
  // The search may answer any one of several equal entries, so the loop steps back to the first of
  // them. It stays within this node.
  int found = node->Search(value, position);
  int error = 0;
  while (found == 0 && position > 0 &&
         XDupCompare(node->EntryAt(static_cast<uint16_t>(position - 1), error), value, tree_->dataLength) == 0)
    --position;
  return found;
}

int IDM::Find(ZrTransactionContext* context, uint32_t first, const unsigned char* value, DupNode*& node,
              uint16_t& position, bool limited) {
  int error = 0;
  node = Fetch(context, first, error);
  if (node == nullptr) return error;
  const int32_t limit = limited ? tree_->file->convert2DupTree : 0;
  XChainGuard chain(first);
  for (int32_t walked = 1;; ++walked) {
    int found = FirstEqual(node, value, position);
    uint32_t next = 0;
    node->GetNext(next);
    if (found == 0 || position < node->GetEntryCount() || next == 0) return found;
    if (limit >= 1 && walked >= limit) {
      // Walked the limit without reaching the place, with more nodes after.
      Put(context, node);
      node = nullptr;
      return ERR_X_LIST_TO_TREE;
    }
    Put(context, node);
    node = nullptr;
    if (chain.Passed(next)) return ERR_X_NOT_IN_TREE;
    if ((node = Fetch(context, next, error)) == nullptr) return error;
  }
}

int IDM::Locate(ZrTransactionContext* context, const unsigned char* leafData, const idmcru_t& cursor,
                DupNode*& node, uint16_t& position) {
  node = nullptr;
  position = 0;
  const uint8_t marker = Marker(leafData);
  if (cursor.position == X_VALUE_POS_BEFORE) return X_VALUE_BEFORE_FIRST;
  if (cursor.position < 0) return X_VALUE_AFTER_LAST;
  if (marker == XN_MARK_DUP_TREE) return TreeFind(context, ListId(leafData), cursor.value, node, position);
  if (marker != XN_MARK_DUP_LIST) return ERR_X_BAD_DUP_NODE;
  // As RemoveValue finds it: at the cursor while it holds, else by value.
  int error = 0;
  node = Fetch(context, cursor.node, error);
  const bool valid = node != nullptr && cursor.changes == tree_->cache->ChangeCounter() &&
                     cursor.check == node->GetCheck() && cursor.position < node->GetEntryCount();
  if (valid) {
    position = static_cast<uint16_t>(cursor.position);
    return 0;
  }
  Put(context, node);
  node = nullptr;
  return Find(context, ListId(leafData), cursor.value, node, position);
}

int IDM::CursorValue(ZrTransactionContext* context, const unsigned char* leafData, const idmcru_t& cursor,
                     unsigned char* value) {
  if (Marker(leafData) == XN_MARK_INLINE) {
    std::memcpy(value, InlineValue(leafData), tree_->dataLength);
    return 0;
  }
  DupNode* node = nullptr;
  uint16_t position = 0;
  const int found = Locate(context, leafData, cursor, node, position);
  int error = 0;
  const unsigned char* at = found == 0 && node != nullptr ? node->EntryAt(position, error) : nullptr;
  if (at != nullptr) std::memcpy(value, at, tree_->dataLength);
  Put(context, node);
  return found != 0 ? found : at == nullptr ? error : 0;
}

int IDM::OverwriteValue(ZrTransactionContext* context, const unsigned char* leafData, const idmcru_t& cursor,
                        const unsigned char* value) {
  DupNode* node = nullptr;
  uint16_t position = 0;
  const int found = Locate(context, leafData, cursor, node, position);
  int error = 0;
  unsigned char* at = found == 0 && node != nullptr ? node->EntryAt(position, error) : nullptr;
  if (at == nullptr) {
    Put(context, node);
    return found != 0 ? found : error;
  }
  if (XDupCompare(at, value, tree_->dataLength) != 0) {
    Put(context, node);
    return ERR_X_NOT_FOUND;
  }
  unsigned char old[256];
  std::memcpy(old, at, tree_->dataLength);
  std::memcpy(at, value, tree_->dataLength);
  const int result = Write(context, node);
  if (result < 0) std::memcpy(at, old, tree_->dataLength);
  Put(context, node);
  return result < 0 ? result : 0;
}

int IDM::RemoveValue(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData,
                     const unsigned char* value, idmcru_t* cursor) {
  stood_ = false;
  collapsed_ = false;
  if (length == 0) return X_NOTHING_REMOVED;
  const uint8_t marker = Marker(leafData);
  if (marker == XN_MARK_INLINE) {
    if (value != nullptr && XDupCompare(value, InlineValue(leafData), tree_->dataLength) != 0) return ERR_X_NOT_FOUND;
    if (value == nullptr && cursor != nullptr && cursor->position < 0)
      return cursor->position == X_VALUE_POS_BEFORE ? X_VALUE_BEFORE_FIRST : X_VALUE_AFTER_LAST;
    // A cursor positioned on a value before the tree changed (its key's
    // list shrank to one value, or the key came again) removes the value
    // held only when it is the cursor's, as a list re-finds the cursor's.
    if (value == nullptr && cursor != nullptr && cursor->changes != 0 &&
        cursor->changes != tree_->cache->ChangeCounter() &&
        XDupCompare(cursor->value, InlineValue(leafData),
                    tree_->dataLength < sizeof cursor->value ? tree_->dataLength : sizeof cursor->value) != 0)
      return X_NOTHING_REMOVED;
    length = 0;
    return X_WRITE_LEAF_DATA;
  }
  if (marker == XN_MARK_DUP_TREE) {
    if (value == nullptr && cursor != nullptr && cursor->position == X_VALUE_POS_BEFORE) return X_VALUE_BEFORE_FIRST;
    if (value == nullptr && cursor != nullptr && cursor->position == X_VALUE_POS_AFTER) return X_VALUE_AFTER_LAST;
    if (value == nullptr && cursor != nullptr) value = cursor->value;
    if (value == nullptr) return ERR_X_NO_VALUE;
    int result = TreeRemove(context, ListId(leafData), value);
    if (result < 0) return result;
    if (result == X_WRITE_LEAF_DATA) {
      // The tree's last value went: the key goes.
      length = 0;
      return X_WRITE_LEAF_DATA;
    }
    return result == X_ONE_LEFT ? TreeCollapse(context, length, leafData) : 0;
  }
  if (marker != XN_MARK_DUP_LIST) return ERR_X_BAD_DUP_NODE;
  const uint32_t first = ListId(leafData);
  DupNode* node = nullptr;
  uint16_t position = 0;
  int error = 0;
  if (value != nullptr) {
    int found = Find(context, first, value, node, position, true);
    if (found == ERR_X_LIST_TO_TREE) {
      // The list becomes a tree first, and the value leaves the tree; a
      // value that is not there leaves the list as it is.
      found = Find(context, first, value, node, position);
      Put(context, node);
      if (found != 0) return found;
      int result = ListToTree(context, leafData, false);
      if (result < 0) return result;
      result = RemoveValue(context, length, leafData, value, cursor);
      if (result < 0) {
        RevertReplaced(context, length, leafData);
        stood_ = false;
        return result;
      }
      return X_WRITE_LEAF_DATA;
    }
    if (found != 0) {
      Put(context, node);
      return found;
    }
  } else {
    if (cursor == nullptr) return X_NOTHING_REMOVED;
    const unsigned char* at = cursor->value;
    int16_t was = cursor->position;
    if (was == X_VALUE_POS_BEFORE) return X_VALUE_BEFORE_FIRST;
    if (was == X_VALUE_POS_AFTER) return X_VALUE_AFTER_LAST;
    node = Fetch(context, cursor->node, error);
    bool valid = node != nullptr && cursor->changes == tree_->cache->ChangeCounter() &&
                 cursor->check == node->GetCheck() && was < node->GetEntryCount();
    if (valid) {
      position = static_cast<uint16_t>(was);
    } else {
      Put(context, node);
      if (Find(context, first, at, node, position) != 0) {
        Put(context, node);
        return X_NOTHING_REMOVED;
      }
    }
  }
  int result = RemoveAt(context, first, node, position);
  if (result < 0) return result;
  return Collapse(context, length, leafData);
}

int IDM::RemoveAt(ZrTransactionContext* context, uint32_t first, DupNode* node, uint16_t position) {
  int error = 0;
  unsigned char removed[256];
  const unsigned char* at = node->EntryAt(position, error);
  if (at == nullptr) {
    Put(context, node);
    return error;
  }
  std::memcpy(removed, at, tree_->dataLength);
  const bool wasDirty = node->IsDirty();
  node->Remove(position);
  if (node->GetEntryCount() > 0) {
    // A node that cannot be written takes the value back: the list stays
    // as the file holds it.
    int result = Write(context, node);
    if (result < 0) {
      node->Insert(position, removed);
      if (!wasDirty) tree_->cache->Cleaned(node);
    }
    Put(context, node);
    return result;
  }
  uint32_t prevId = 0, nextId = 0;
  node->GetPrev(prevId);
  node->GetNext(nextId);
  // A node that loses its last value leaves the list. Until the file's
  // list passes it by, nothing of that is on file: a write that fails
  // before gives the value back. Once it is passed by, the removal stands:
  // a node that cannot be written stays dirty (Write marks it first), the
  // gone node's record, which the file's list may name until then, goes
  // once every node is written, a record that cannot be freed is left
  // over, and the answer is the failure.
  const auto giveBack = [&]() {
    node->Insert(position, removed);
    if (!wasDirty) tree_->cache->Cleaned(node);
  };
  if (node->GetId() != first) {
    // A node other than the first: the node before it is written first.
    DupNode* left = Fetch(context, prevId, error);
    DupNode* right = nextId != 0 ? Fetch(context, nextId, error) : nullptr;
    int result = left == nullptr || (nextId != 0 && right == nullptr) ? error : 0;
    // The first node left alone names no last node: its one write unlinks
    // the node and clears that link, so that no power failure finds it
    // naming a node that is gone.
    const bool alone = left != nullptr && nextId == 0 && left->GetId() == first;
    bool passed = false;
    // Whether the first node, naming the gone one as the last, is left
    // changed (its write failed) rather than unread.
    bool headLeft = false;
    if (result >= 0) {
      uint32_t leftPrev = 0;
      left->GetPrev(leftPrev);
      if (alone) left->SetPrev(context, 0);
      result = node->Unlink(context, left, right);
      if (result < 0 && alone) left->SetPrev(context, leftPrev);
      passed = result >= 0;
    }
    if (passed && nextId == 0 && !alone) {
      // The last node changed: the first node names the new last one.
      DupNode* head = Fetch(context, first, error);
      if (head == nullptr) {
        result = error;
      } else {
        head->SetPrev(context, left->GetId());
        result = Write(context, head);
        headLeft = result < 0;
        Put(context, head);
      }
    }
    Put(context, left);
    Put(context, right);
    if (!passed) {
      giveBack();
      Put(context, node);
      return result;
    }
    if (result >= 0)
      result = node->FreeOut(context);
    else if (headLeft)
      tree_->cache->FreeWhenWritten(context, node);
    if (result < 0) stood_ = true;
    Put(context, node);
    return result;
  }
  if (nextId == 0) {
    // The only node lost its last value.
    int result = node->Free(context);
    Put(context, node);
    return result;
  }
  // The first node takes its successor's contents and keeps the list's id;
  // the node after the successor, linking back to the first one, is
  // written first.
  DupNode* successor = Fetch(context, nextId, error);
  uint32_t after = 0;
  if (successor != nullptr) successor->GetNext(after);
  DupNode* third = successor != nullptr && after != 0 ? Fetch(context, after, error) : nullptr;
  if (successor == nullptr || (after != 0 && third == nullptr)) {
    Put(context, successor);
    giveBack();
    Put(context, node);
    return error;
  }
  const uint32_t last = prevId;
  node->Exchange(successor);
  node->SetPrev(context, after == 0 ? 0 : last);
  // Where nothing of the removal is on file the contents go back.
  const auto takeBack = [&]() {
    node->SetPrev(context, node->GetId());
    node->Exchange(successor);
    giveBack();
    Put(context, successor);
    Put(context, node);
  };
  if (third != nullptr) {
    const bool thirdWasDirty = third->IsDirty();
    third->SetPrev(context, node->GetId());
    const int result = Write(context, third);
    if (result < 0) {
      third->SetPrev(context, nextId);
      if (!thirdWasDirty) tree_->cache->Cleaned(third);
      Put(context, third);
      takeBack();
      return result;
    }
    Put(context, third);
  }
  int result = Write(context, node);
  if (result < 0 && third == nullptr) {
    takeBack();
    return result;
  }
  if (result >= 0)
    result = successor->FreeOut(context);
  else
    tree_->cache->FreeWhenWritten(context, successor);
  if (result < 0) stood_ = true;
  Put(context, successor);
  Put(context, node);
  return result;
}

// A list left with one value goes back into the leaf data.
int IDM::Collapse(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData) {
  const uint32_t first = ListId(leafData);
  int error = 0;
  DupNode* node = Fetch(context, first, error);
  if (node == nullptr) {
    // The only node was freed with its last value.
    length = 0;
    return X_WRITE_LEAF_DATA;
  }
  uint32_t next = 0;
  node->GetNext(next);
  if (next != 0 || node->GetEntryCount() != 1) {
    Put(context, node);
    return 0;
  }
  unsigned char value[256];
  std::memcpy(value, node->EntryAt(0, error), tree_->dataLength);
  Put(context, node);
  // The node goes once the key's entry holds the value instead of naming
  // it (ReleaseReplaced); where the entry cannot be written the list stays
  // the key's, one value short (RevertReplaced).
  replaced_ = first;
  replacedMarker_ = XN_MARK_DUP_LIST;
  collapsed_ = true;
  std::memset(leafData, 0, tree_->leafDataWidth);
  leafData[0] = XN_MARK_INLINE;
  std::memcpy(leafData + 1, value, tree_->dataLength);
  length = tree_->leafDataWidth;
  return X_WRITE_LEAF_DATA;
}

// ---- Counting and freeing.

int IDM::CountValues(ZrTransactionContext* context, const unsigned char* leafData, uint32_t& count) {
  return WalkList(context, leafData, count, false);
}

int IDM::FreeValues(ZrTransactionContext* context, unsigned char* leafData, uint32_t& count) {
  int result = WalkList(context, leafData, count, true);
  if (result < 0) return result;
  // The nodes are gone, so the marker must no longer lead to them. The answer is the number of
  // values freed.
  leafData[0] = XN_MARK_INLINE;
  return static_cast<int>(count);
}

// Counts the values of a key, walking the list along its next links, and
// frees each node on the way when asked. A node whose record cannot be
// freed leaves the cache all the same: the walk goes on to free the nodes
// after it, and answers the first such failure.
int IDM::WalkList(ZrTransactionContext* context, const unsigned char* leafData, uint32_t& count, bool free) {
  count = 0;
  const uint8_t marker = Marker(leafData);
  if (marker == XN_MARK_INLINE) {
    count = 1;
    return 0;
  }
  if (marker == XN_MARK_DUP_TREE && free) {
    IDMBPTree values(tree_, ListId(leafData));
    return values.ClearLeavingOver(context, &count);
  }
  if (marker != XN_MARK_DUP_LIST && marker != XN_MARK_DUP_TREE) return ERR_X_BAD_DUP_NODE;
  uint32_t id = ListId(leafData);
  int error = 0;
  if (marker == XN_MARK_DUP_TREE) {
    DupNode* leaf = nullptr;
    int result = TreeEdge(context, id, false, leaf);
    if (result < 0) return result;
    id = leaf->GetId();
    Put(context, leaf);
  }
  XChainGuard chain(id);
  int unfreed = 0;
  while (id != 0) {
    DupNode* node = Fetch(context, id, error);
    if (node == nullptr) return error;
    count += node->GetEntryCount();
    node->GetNext(id);
    const int result = free ? node->FreeOut(context) : 0;
    Put(context, node);
    if (result < 0 && unfreed == 0) unfreed = result;
    if (id != 0 && chain.Passed(id)) return ERR_X_NOT_IN_TREE;
  }
  return unfreed;
}

// ---- The cursor among values.

int IDM::PositionValue(ZrTransactionContext* context, const unsigned char* value, const unsigned char* leafData,
                       idmcru_t& cursor, int) {
  const uint8_t marker = Marker(leafData);
  if (marker == XN_MARK_INLINE) {
    cursor = idmcru_t();
    cursor.changes = tree_->cache->ChangeCounter();
    std::memcpy(cursor.value, InlineValue(leafData), tree_->dataLength < 14 ? tree_->dataLength : 14);
    const int order = value != nullptr ? XDupCompare(value, InlineValue(leafData), tree_->dataLength) : 0;
    // Against the only value, a greater one puts the cursor behind it, and a smaller one puts it
    // on the stored value, the next greater. Both answer ERR_X_NOT_FOUND. A null `value` asks for
    // the first value and always matches.
    cursor.position = order > 0 ? X_VALUE_POS_AFTER : 0;
    return order == 0 ? 0 : ERR_X_NOT_FOUND;
  }
  if (marker != XN_MARK_DUP_LIST && marker != XN_MARK_DUP_TREE) return ERR_X_BAD_DUP_NODE;
  const bool tree = marker == XN_MARK_DUP_TREE;
  const uint32_t first = ListId(leafData);
  DupNode* node = nullptr;
  uint16_t position = 0;
  int found = 0;
  if (value == nullptr) {
    int error = 0;
    if (tree) {
      if ((found = TreeEdge(context, first, false, node)) < 0) return found;
    } else if ((node = Fetch(context, first, error)) == nullptr) {
      return error;
    }
  } else {
    found = tree ? TreeFind(context, first, value, node, position) : Find(context, first, value, node, position);
    // A miss is not an error here: the cursor is still set, to the value that would follow, and
    // ERR_X_NOT_FOUND goes back to the caller.
    if (found != 0 && found != ERR_X_NOT_FOUND) {
      Put(context, node);
      return found;
    }
  }
  // A place equal to the entry count has no value, so it becomes the code for behind the last.
  Take(cursor, first, node, position < node->GetEntryCount() ? static_cast<int16_t>(position) : X_VALUE_POS_AFTER);
  Put(context, node);
  return found;
}

int IDM::StepValue(ZrTransactionContext* context, const unsigned char* leafData, int32_t& steps, idmcru_t& cursor,
                   unsigned char* value) {
  const uint8_t marker = Marker(leafData);
  if (marker != XN_MARK_DUP_LIST && marker != XN_MARK_DUP_TREE) return ERR_X_NO_LIST;
  const bool tree = marker == XN_MARK_DUP_TREE;
  const uint32_t first = ListId(leafData);
  int32_t wanted = steps, done = 0;
  steps = 0;
  int error = 0;
  DupNode* node = nullptr;
  int32_t position = cursor.position;
  // A cursor on a value of another list (or of the key's entry, before the
  // key had a list) is re-found in this one by its value, below.
  const bool otherList = cursor.list != first;
  if (otherList && position < 0) position = X_VALUE_POS_BEFORE;
  if (position == X_VALUE_POS_BEFORE) {
    if (wanted <= 0) return X_VALUE_BEFORE_FIRST;
    if (tree) {
      if ((error = TreeEdge(context, first, false, node)) < 0) return error;
    } else if ((node = Fetch(context, first, error)) == nullptr) {
      return error;
    }
    position = 0;
    done = 1;
  } else if (position == X_VALUE_POS_AFTER) {
    if (wanted >= 0) return X_VALUE_AFTER_LAST;
    if (tree) {
      if ((error = TreeEdge(context, first, true, node)) < 0) return error;
    } else {
      if ((node = Fetch(context, first, error)) == nullptr) return error;
      uint32_t last = 0;
      node->GetPrev(last);
      if (last != 0) {
        Put(context, node);
        if ((node = Fetch(context, last, error)) == nullptr) return error;
      }
    }
    position = node->GetEntryCount() - 1;
    done = -1;
  } else {
    node = otherList ? nullptr : Fetch(context, cursor.node, error);
    bool valid = node != nullptr && cursor.changes == tree_->cache->ChangeCounter() &&
                 cursor.check == node->GetCheck() && position < node->GetEntryCount();
    if (!valid) {
      // The node changed under the cursor: re-found by its value.
      Put(context, node);
      uint16_t at = 0;
      int found = tree ? TreeFind(context, first, cursor.value, node, at) : Find(context, first, cursor.value, node, at);
      if (found != 0 && found != ERR_X_NOT_FOUND) {
        Put(context, node);
        return found;
      }
      // After a vanished value the cursor stands just before the next
      // greater one, which a forward step reaches first; behind the last
      // value that step goes beyond the end.
      position = found != 0 && wanted > 0 ? static_cast<int32_t>(at) - 1 : at;
    }
  }
  int answer = 0;
  // The nodes a step passes, all in the one direction of the steps.
  XChainGuard chain(node->GetId());
  while (done != wanted) {
    const int32_t direction = wanted > done ? 1 : -1;
    position += direction;
    if (position >= 0 && position < node->GetEntryCount()) {
      done += direction;
      continue;
    }
    uint32_t id = 0;
    if (direction > 0) {
      node->GetNext(id);
    } else if (tree || node->GetId() != first) {
      node->GetPrev(id);  // a list's first node names the last one instead
    }
    if (id == 0) {
      answer = direction > 0 ? X_VALUE_AFTER_LAST : X_VALUE_BEFORE_FIRST;
      break;
    }
    // The value at the edge left, which the next node's values must not
    // pass the wrong way.
    const uint32_t from = node->GetId();
    unsigned char edge[256];
    const int32_t count = node->GetEntryCount();
    const unsigned char* left =
        count > 0 ? node->EntryAt(static_cast<uint16_t>(direction > 0 ? count - 1 : 0), error) : nullptr;
    const bool edged = left != nullptr;
    if (edged) std::memcpy(edge, left, tree_->dataLength);
    Put(context, node);
    if (chain.Passed(id)) return ERR_X_NOT_IN_TREE;
    // A step of one value per call never comes back to the node it set out
    // from, so a ring is told by each step alone: a list's link back to its
    // first node, a next node that does not name this one as its
    // predecessor (or a previous one as its successor), or values that
    // descend.
    if (!tree && direction > 0 && id == first) return ERR_X_NOT_IN_TREE;
    if ((node = Fetch(context, id, error)) == nullptr) return error;
    if (!tree) {
      uint32_t back = 0;
      if (direction > 0) {
        node->GetPrev(back);
      } else {
        node->GetNext(back);
      }
      if (back != from) {
        Put(context, node);
        return ERR_X_NOT_IN_TREE;
      }
    }
    const int32_t reached = node->GetEntryCount();
    const unsigned char* near =
        edged && reached > 0 ? node->EntryAt(static_cast<uint16_t>(direction > 0 ? 0 : reached - 1), error) : nullptr;
    if (near != nullptr) {
      const int order = XDupCompare(near, edge, tree_->dataLength);
      if (direction > 0 ? order < 0 : order > 0) {
        Put(context, node);
        return ERR_X_NOT_IN_TREE;
      }
    }
    position = direction > 0 ? 0 : node->GetEntryCount() - 1;
    done += direction;
  }
  steps = done;
  if (answer != 0) {
    Take(cursor, first, nullptr, answer == X_VALUE_AFTER_LAST ? X_VALUE_POS_AFTER : X_VALUE_POS_BEFORE);
  } else {
    Take(cursor, first, node, static_cast<int16_t>(position));
    if (value != nullptr) std::memcpy(value, cursor.value, tree_->dataLength < 14 ? tree_->dataLength : 14);
  }
  Put(context, node);
  return answer;
}

int IDM::WalkValues(ZrTransactionContext* context, const unsigned char* leafData, idmcru_t& cursor, bool resume,
                    const ListVisitor& visit, bool& stopped) {
  stopped = false;
  const uint8_t marker = Marker(leafData);
  if (marker != XN_MARK_DUP_LIST && marker != XN_MARK_DUP_TREE) return ERR_X_NO_LIST;
  const uint32_t first = ListId(leafData);
  int error = 0;
  DupNode* node = nullptr;
  int32_t position = 0;
  if (resume) {
    // The checks of a step from the cursor's value; where they fail the
    // step re-finds the value.
    if (cursor.list != first || cursor.position < 0) return 1;
    if ((node = Fetch(context, cursor.node, error)) == nullptr) return 1;
    if (cursor.changes != tree_->cache->ChangeCounter() || cursor.check != node->GetCheck() ||
        cursor.position >= node->GetEntryCount()) {
      Put(context, node);
      return 1;
    }
    position = cursor.position + 1;
  } else if (marker == XN_MARK_DUP_TREE) {
    if ((error = TreeEdge(context, first, false, node)) < 0) return error;
  } else if (first == 0 && (node = Fetch(context, first, error)) == nullptr) {
    return error;
  }
  // The list node to read next (0: none).
  uint32_t pending = node == nullptr ? first : 0;
  // The node and position of the last value visited, for the cursor: a
  // node held, or (`peeked`) a node read into `record` past the cache,
  // whose id, check byte and value are kept.
  DupNode* held = nullptr;
  int32_t last = -1;
  bool peeked = false;
  uint32_t lastId = 0, peekId = 0;
  uint8_t lastCheck = 0, peekCheck = 0;
  unsigned char lastValue[14] = {};
  const uint32_t kept = tree_->dataLength < 14 ? tree_->dataLength : 14;
  XObjMgr* cache = tree_->cache;
  // The thread's buffer for list nodes read past the cache, taken for this
  // walk (a walk begun from inside `visit` finds none and makes its own);
  // the thread's one is found once for both swaps.
  std::vector<unsigned char>& spare = walkRecord;
  std::vector<unsigned char> record;
  record.swap(spare);
  const unsigned char order = XByteOrder(tree_->file->byteOrder);
  // Hands the values from `position` (at `from`) to `count` over; `last`
  // becomes the position of the last one taken.
  auto hand = [&](const unsigned char* from, int32_t count, uint32_t stride) {
    const uint32_t offered = static_cast<uint32_t>(count - position);
    uint32_t visited = offered;
    stopped = !visit(from, offered, stride, visited);
    if (!stopped || visited > offered) visited = offered;
    if (visited == 0) visited = 1;
    last = position + static_cast<int32_t>(visited) - 1;
    position = last + 1;
  };
  XChainGuard chain(node != nullptr ? node->GetId() : first);
  for (;;) {
    if (pending != 0) {
      if (record.size() < cache->DupRoom()) record.resize(cache->DupRoom());
      XObj* got = nullptr;
      uint8_t check = 0;
      if ((error = cache->PeekDup(context, pending, record.data(), check, got)) < 0) break;
      if (got != nullptr && (node = got->AsDupNode()) == nullptr) {
        cache->Release(context, got);
        error = ERR_X_WRONG_NODE_KIND;
        break;
      }
      if (node == nullptr) peekId = pending, peekCheck = check;
      position = 0;
    }
    uint32_t next = 0;
    if (node != nullptr) {
      const int32_t count = node->GetEntryCount();
      const unsigned char* from = position < count ? node->EntryAt(static_cast<uint16_t>(position), error) : nullptr;
      const bool here = from != nullptr;
      if (here) {
        hand(from, count, node->GetWidth());
        peeked = false;
        if (held != node) {
          Put(context, held);
          held = node;
        }
      }
      if (error < 0 || stopped) break;
      node->GetNext(next);
      if (node != held) Put(context, node);
      node = nullptr;
    } else {
      // The values of the record read in.
      const unsigned char* image = record.data() + tree_->file->recHdSize;
      const uint16_t count = XImageShort(image + XD_COUNT, order);
      if (position < count) {
        hand(image + XD_HEADER + static_cast<uint32_t>(position) * tree_->dataLength, count, tree_->dataLength);
        peeked = true;
        lastId = peekId, lastCheck = peekCheck;
        std::memcpy(lastValue, image + XD_HEADER + static_cast<uint32_t>(last) * tree_->dataLength, kept);
      }
      if (stopped) break;
      next = XImageLong(image + XD_NEXT, order);
    }
    if (next == 0) break;
    if (chain.Passed(next)) {
      error = ERR_X_NOT_IN_TREE;
      break;
    }
    pending = next;
  }
  record.swap(spare);
  if (node != nullptr && node != held) Put(context, node);
  if (peeked) {
    // Where a step onto the last value visited leaves the cursor.
    cursor.list = first;
    cursor.node = lastId;
    cursor.position = static_cast<int16_t>(last);
    cursor.changes = cache->ChangeCounter();
    cursor.check = lastCheck;
    std::memcpy(cursor.value, lastValue, kept);
  } else if (held != nullptr) {
    Take(cursor, first, held, static_cast<int16_t>(last));
  }
  Put(context, held);
  return error < 0 ? error : 0;
}

// Before the first ranks below any value and behind the last above any; two cursors off the same
// end are equal. Between values the saved copies decide. The list ids are not compared, so the
// answer makes sense only for cursors of the same key.
int IDM::CompareCursors(const idmcru_t& a, const idmcru_t& b) const {
  auto rank = [](const idmcru_t& c) { return c.position == X_VALUE_POS_BEFORE ? -1 : c.position == X_VALUE_POS_AFTER ? 1 : 0; };
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (rank(a) != 0) return 0;
  return XDupCompare(a.value, b.value, tree_->dataLength < 14 ? tree_->dataLength : 14);
}

