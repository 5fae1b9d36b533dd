// The open tree: its descriptor and node cache, the tree-level operations
// over TM and IDM with the statistics triple and the change counter, the
// recount, the status and the tree print (OutTree).
#include "im.h"

#include <cstdio>
#include <cstring>

#include "bkserrcodes.h"
#include "idxerrcodes.h"
#include "xnodeformat.h"
#include "xobj.h"
#include "xobjmgr.h"
#include "zrimage.h"
#include "zrstring.h"

namespace {

const uint32_t kLeafMax = 256;
const uint32_t kKeyMax = 254;  // keys are at most 254 bytes
// The lists of a leaf's keys whose first nodes a walk asks for ahead.
const uint32_t kListsAhead = 8;
// Five spaces; Line repeats them once per level, so depth 2 is indented by ten.
const char kIndent[] = "     ";  // per depth level

// The markers of leaf data before and after a change, as statistics deltas.
void Deltas(uint8_t before, uint8_t after, bool grew, int& values, int& keys) {
  // Example: a key with one inline value gains a second, and both now count as duplicate values:
  // +2 values, +1 key. A third value adds +1 and 0. Going from two values back to one inline value
  // gives -2 and -1. A key that is inline before and after leaves both at 0.
  values = keys = 0;
  const bool was = before != XN_MARK_INLINE, is = after != XN_MARK_INLINE;
  if (!was && is) values = 2, keys = 1;
  else if (was && !is) values = -2, keys = -1;
  else if (was && is) values = grew ? 1 : -1;
}

}  // namespace

IM::IM() : ZrBPTree(0, kKeyed) {}
IM::~IM() { Destroy(); }

// Drops the users before what they point to: idm_ and tm_ were built on tree_, and tree_ holds
// plain pointers to cache_ and into members_. It may run on an object that is already empty, as
// Build does before it sets up a new tree.
void IM::Destroy() {
  idm_.reset();
  tm_.reset();
  cache_.reset();
  tree_.reset();
  members_.clear();
  count_ = 0;
  root_ = 0;
}

// Sets up the objects shared by Create and Open without choosing a root. A null tree_ marks a
// closed object, and the public operations test for it.
int IM::Build(filemgm_t* file, uint16_t treeId, uint16_t nodeSize, uint16_t dupNodeSize, uint16_t flags,
              uint8_t dataLength, uint32_t memberCount, const membdsc_t* members, uint32_t cacheLimit) {
  if (file == nullptr || memberCount == 0 || members == nullptr) return ERR_X_KEY_TOO_LONG;
  Destroy();
  // The descriptors are copied, so the caller's array need not live on. tree_->members points into
  // this vector, which therefore must not be resized while the tree is open.
  members_.assign(members, members + memberCount);
  tree_ = std::make_unique<idxmgm_t>();
  // The first descriptor's width serves as the width of the whole key. KeyText shows why this
  // works for several members: the first entry is then a header that stands before the real
  // members.
  XTreeInit(*tree_, file, treeId, members_[0].width, dataLength, flags, nodeSize, dupNodeSize);
  tree_->members = members_.data();
  tree_->memberCount = static_cast<uint8_t>(memberCount);
  tree_->types = file->types;
  cache_ = std::make_unique<XObjMgr>(file, tree_.get(), cacheLimit);
  // tree_ and cache_ refer to each other. IDM reaches its nodes through tree_->cache, so the
  // pointer has to be set before a value operation runs.
  tree_->cache = cache_.get();
  tm_ = std::make_unique<TM>(tree_.get());
  tm_->owner = this;
  idm_ = std::make_unique<IDM>(tree_.get());
  // 0 without duplicates, 1 with duplicates, 2 when X_TREE_FLAG_EQUAL is set as well. The equal
  // flag alone, without duplicates, still gives 0.
  containerFlags_ = !tree_->Duplicates() ? 0 : (flags & X_TREE_FLAG_EQUAL) ? 2 : 1;
  return 0;
}

// What the nodes of a tree must hold, where a tree is made and where a
// stored one is opened: a key of at most 254 bytes (-1601); a leaf with its
// header and one entry (-1509); with duplicates, leaf data with a marker
// and a block id (-1602), and list nodes with their header (-1509).
int IM::Fits(uint16_t nodeSize, uint16_t dupNodeSize, uint16_t flags, uint8_t dataLength, uint32_t memberCount,
             const membdsc_t* members) {
  if (memberCount == 0 || members == nullptr || members[0].width > kKeyMax) return ERR_X_KEY_TOO_LONG;
  const bool duplicates = (flags & X_TREE_FLAG_DUPLICATES) != 0;
  const uint32_t width = XLeafDataWidth(dataLength, duplicates);
  if (nodeSize < XN_LEAF_HEADER + members[0].width + width) return ERR_X_NODE_FULL;
  if (duplicates && width < 5) return ERR_X_DATA_TOO_LONG;
  if (duplicates && dupNodeSize < XD_HEADER) return ERR_X_NODE_FULL;
  return 0;
}

int IM::Create(ZrTransactionContext* context, filemgm_t* file, uint16_t treeId, uint16_t nodeSize,
               uint16_t dupNodeSize, uint16_t flags, uint8_t dataLength, uint32_t memberCount,
               const membdsc_t* members, uint32_t cacheLimit, uint32_t& root) {
  int result = Fits(nodeSize, dupNodeSize, flags, dataLength, memberCount, members);
  if (result < 0) return result;
  // A second value of a key makes a list node of both values, so a new
  // tree's list nodes hold two values at least. A stored tree is opened
  // with the sizes it was made with.
  if ((flags & X_TREE_FLAG_DUPLICATES) != 0 && XDupCapacity(dupNodeSize, dataLength) < 2) return ERR_X_NODE_FULL;
  result = Build(file, treeId, nodeSize, dupNodeSize, flags, dataLength, memberCount, members, cacheLimit);
  if (result < 0) return result;
  cache_->SetStamp(1);
  result = tm_->Create(context);
  if (result == BKS_LOCK_VIOLATION || result == -312) result = ERR_X_CREATE_FAILED;
  if (result == BKS_DISK_FULL) result = ERR_X_NO_SPACE;
  if (result < 0) {
    Destroy();
    return result;
  }
  root = root_ = tree_->root;
  return 0;
}

int IM::Open(ZrTransactionContext*, filemgm_t* file, uint16_t treeId, uint16_t nodeSize, uint16_t dupNodeSize,
             uint16_t flags, uint8_t dataLength, uint32_t memberCount, const membdsc_t* members,
             uint32_t cacheLimit, uint32_t root) {
  // A stored tree that no create makes is a damaged dictionary entry.
  if (Fits(nodeSize, dupNodeSize, flags, dataLength, memberCount, members) < 0) return ERR_X_DAMAGED;
  int result = Build(file, treeId, nodeSize, dupNodeSize, flags, dataLength, memberCount, members, cacheLimit);
  if (result < 0) return result;
  tree_->root = root_ = root;
  return 0;
}

int IM::Close(uint32_t* unwritten) {
  int result = WriteBack();
  if (result < 0 && unwritten != nullptr && cache_ != nullptr) *unwritten = cache_->FirstUnwritten();
  Destroy();
  return result;
}

int IM::WriteBack() { return cache_ != nullptr ? cache_->WriteBackAll() : 0; }

// Visits every key with its leaf data (and the cursor on it); the first
// negative answer of the visit ends the walk.
template <typename Visit>
int IM::ForEachKey(ZrTransactionContext* context, Visit visit) {
  tmcru_t cursor;
  unsigned char leaf[kLeafMax];
  uint32_t none = 0, length = sizeof leaf;
  // A positive answer, such as the one for an empty tree or for the end, ends the loop as well and
  // becomes 0 below.
  int result = tm_->First(context, cursor, nullptr, none, leaf, length);
  while (result == 0) {
    // The visit works on a copy of the leaf data. To change the key's entry it has to write the
    // copy back with UpdateData on the cursor it is given.
    if ((result = visit(cursor, leaf)) < 0) return result;
    int32_t steps = 1;
    // The length goes in as the buffer's capacity and is passed by reference, so it is set again
    // before each step.
    length = sizeof leaf;
    result = tm_->Step(context, cursor, steps, nullptr, none, leaf, length);
  }
  return result < 0 ? result : 0;
}

int IM::Drop(ZrTransactionContext* context, bool* gone) {
  if (gone != nullptr) *gone = false;
  if (tree_ == nullptr) return 0;
  // A key's list or tree whose nodes cannot all be freed (the cache frees
  // those records again where they are whole) does not stop the drop: the
  // other keys' values and the tree's nodes go too, and the answer is the
  // first such failure. A walk of the keys that fails stops it, and a drop
  // that freed no record at all leaves the tree as it was (the file's
  // nodes are all there).
  const XObjMgr::Marks mark = cache_->Mark();
  const uint32_t root = tree_->root;
  int unfreed = 0;
  int result = 0;
  if (tree_->Duplicates()) {
    result = ForEachKey(context, [&](tmcru_t&, unsigned char* leaf) {
      uint32_t freed = 0;
      const int answer = idm_->Marker(leaf) != XN_MARK_INLINE ? idm_->FreeValues(context, leaf, freed) : 0;
      if (answer < 0 && unfreed == 0) unfreed = answer;
      return 0;
    });
  }
  if (result >= 0) result = tm_->Drop(context);
  if (result >= 0 && unfreed < 0) result = unfreed;
  if (result < 0 && cache_->Undone(mark)) {
    tree_->root = root;
    return result;
  }
  // A record freed: the file's tree is no longer whole.
  if (gone != nullptr) *gone = true;
  // The records the cache keeps to free go with the tree, none of whose
  // nodes is left to name them; a tree whose records are not all freed
  // stays, so that its cache frees them again.
  if (result >= 0) result = cache_->FreeKept(context);
  if (result >= 0) Destroy();
  return result;
}

// Applies signed changes to the unsigned statistics and keeps count_ in step with the entries
// figure. The cache must exist. Touch runs even when the three changes are 0.
void IM::CountChange(int entries, int dupValues, int dupKeys) {
  auto move = [&](int index, int delta) {
    if (delta > 0) cache_->AddStat(index, static_cast<uint32_t>(delta));
    if (delta < 0) cache_->SubStat(index, static_cast<uint32_t>(-delta));
  };
  move(X_STAT_ENTRIES, entries);
  move(X_STAT_DUP_VALUES, dupValues);
  move(X_STAT_DUP_KEYS, dupKeys);
  count_ = static_cast<uint32_t>(static_cast<int64_t>(count_) + entries);
  cache_->Touch();
}

// The count of a key the tree took: the leaf it went to stays the tree's
// hint for the next key. Called inside the insert's hold of the cache, and
// inline there: CountChange(1, 0, 0) spelt out.
inline void IM::CountInsert() {
  const uint32_t before = cache_->ChangeCounter();
  cache_->AddStat(X_STAT_ENTRIES, 1);
  ++count_;
  cache_->Touch();
  tm_->FollowCount(before);
}

// ---- The generic container.

ZrBPTreeNode* IM::NewNode(ZrTransactionContext*, int, uint8_t, int& error) {
  // The generic layer cannot create nodes through this container; key changes go through TM, and
  // the nodes of a value tree are made by IDMBPTree.
  error = ERR_ZR_NOT_IMPLEMENTED;
  return nullptr;
}

// The flag belowLeaf tells the two kinds of node apart: block ids found in leaf data lead to value
// nodes, the others to nodes of the key tree.
ZrBPTreeNode* IM::GetNode(ZrTransactionContext* context, uint32_t id, bool belowLeaf, int& error) {
  if (id == 0 || cache_ == nullptr) {
    error = id == 0 ? ERR_X_BLOCK_ZERO : ERR_ZR_ILLEGAL_CALL;
    return nullptr;
  }
  return cache_->GetObj(context, id, belowLeaf ? X_CLASS_DUP : X_CLASS_INDEX, 0, error);
}

int IM::Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer*) {
  if (removed != nullptr) *removed = 0;
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Duplicate lists are no structures of the generic layer: each key keeps
  // one inline value for the count, and its list goes once the entry no
  // longer names it; a leaf that cannot be written stops the clear, the
  // key keeping its list. A list node whose record cannot be freed (the
  // cache frees it again where it is whole) does not stop it: the rest
  // goes too, and the answer is the first such failure. A clear of the
  // tree's nodes that freed no record at all leaves them as they were.
  uint32_t listed = 0;
  int unfreed = 0;
  if (tree_->Duplicates()) {
    int result = ForEachKey(context, [&](tmcru_t& cursor, unsigned char* leaf) {
      if (idm_->Marker(leaf) != XN_MARK_DUP_LIST) return 0;
      unsigned char list[kLeafMax];
      std::memcpy(list, leaf, tree_->leafDataWidth);
      leaf[0] = XN_MARK_INLINE;
      std::memset(leaf + 1, 0, tree_->leafDataWidth - 1u);
      int answer = tm_->UpdateData(context, cursor, tree_->leafDataWidth, leaf);
      if (answer < 0) return answer;
      uint32_t freed = 0;
      answer = idm_->FreeValues(context, list, freed);
      if (freed > 0) listed += freed - 1;
      if (answer < 0 && unfreed == 0) unfreed = answer;
      return 0;
    });
    if (result < 0) return result;
  }
  root_ = tree_->root;
  const uint32_t elements = count_;
  const XObjMgr::Marks mark = cache_->Mark();
  uint32_t count = 0;
  int result = ClearLeavingOver(context, &count);
  if (result < 0 && cache_->Undone(mark)) {
    root_ = tree_->root;
    count_ = elements;
    return result;
  }
  if (removed != nullptr) *removed = count + listed;
  // Every node reached: the tree's root is gone, and the tree is empty as a
  // new one is made, its new root noted where the old one was named (a
  // tree without a root takes no insert, and a freed root named would be
  // read at the next open).
  if (root_ != 0) return result;
  tree_->root = 0;
  const uint32_t zero[3] = {0, 0, 0};
  SetStats(zero);
  cache_->Touch();
  int made = tm_->Create(context);
  if (made == BKS_DISK_FULL) made = ERR_X_NO_SPACE;
  root_ = tree_->root;
  if (made >= 0 && rootSink_) made = rootSink_(context, tree_->root);
  if (result < 0) return result;
  return unfreed < 0 ? unfreed : made < 0 ? made : 0;
}

// ---- Changes.

int IM::Insert(ZrTransactionContext* context, mimcru_t& cursor, uint32_t keyLength, const unsigned char* key,
               uint32_t dataLength, const unsigned char* data) {
  stood_ = false;
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (keyLength > tree_->keyLength) return ERR_X_KEY_TOO_LONG;
  if (dataLength > tree_->dataLength) return ERR_X_DATA_TOO_LONG;
  // Values are held at the tree's value width, zero-filled behind the
  // value. A new key's leaf data reads exactly that width of it, so a value
  // of the full width goes in as given and is copied only for the other
  // additions, which take the zero-filled form.
  unsigned char value[kLeafMax];
  const unsigned char* padded = nullptr;
  auto pad = [&]() {
    if (padded == nullptr) {
      std::memset(value, 0, sizeof value);
      std::memcpy(value, data, dataLength);
      padded = value;
    }
    return padded;
  };
  const unsigned char* fresh = dataLength == tree_->dataLength && data != nullptr ? data : pad();
  // The leaf data is filled by AddValue (or the search) before it is read.
  unsigned char leaf[kLeafMax];
  uint32_t length = 0;
  if (tree_->Duplicates()) {
    // Most keys are new: the key goes in with its value inline in one
    // descent. A key already present leaves the tree as it was, and the
    // insert's descent hands over its entry's data (the value list) with
    // the cursor on it, as a search of the key would. Where it could not,
    // the cursor, of which a refused insert changed no more than its place
    // and the key bytes of the tree's key length, is put back and the key
    // searched. The value cursor is set only once the key went in.
    tmcru_t& at = cursor.key;
    const uint32_t leafBefore = at.leaf, changesBefore = at.changes;
    const uint16_t positionBefore = at.position;
    const int16_t statusBefore = at.status;
    const uint8_t keyLengthBefore = at.keyLength;
    unsigned char keyBefore[sizeof at.key];
    std::memcpy(keyBefore, at.key, tree_->keyLength);
    idm_->NewValue(length, leaf, fresh, nullptr);
    // The present entry's data, into `leaf` once the new value's is no
    // longer needed.
    unsigned char present[kLeafMax];
    uint32_t presentLength = sizeof present;
    {
      // One hold of the cache for the insert and its count (as below).
      XObjMgr::Hold hold(cache_.get());
      const int inserted = tm_->Insert(context, at, keyLength, key, length, leaf, present, &presentLength);
      if (inserted != ERR_X_KEY_PRESENT) {
        idm_->TakeNew(cursor.value, fresh);
        // A key that stood although a node write failed is counted.
        stood_ = inserted < 0 && tm_->Stood();
        if (inserted < 0 && !stood_) return inserted;
        CountInsert();
        cursor.value.changes = cache_->ChangeCounter();
        return inserted;
      }
    }
    int found = 0;
    if (presentLength != 0) {
      length = presentLength;
      std::memcpy(leaf, present, length);
    } else {
      at.leaf = leafBefore;
      at.changes = changesBefore;
      at.position = positionBefore;
      at.status = statusBefore;
      at.keyLength = keyLengthBefore;
      std::memcpy(at.key, keyBefore, tree_->keyLength);
      uint32_t none = 0;
      length = sizeof leaf;
      found = tm_->Search(context, cursor.key, keyLength, key, nullptr, none, leaf, length, 0, 0);
    }
    if (found < 0 && found != ERR_X_NOT_FOUND) return found;
    if (found == 0) {
      const uint8_t before = idm_->Marker(leaf);
      const bool converting = before == XN_MARK_DUP_LIST;
      int result = idm_->AddValue(context, length, leaf, pad(), &cursor.value);
      // A value that stood in the key's list although a node write failed
      // is counted.
      stood_ = result < 0 && idm_->Stood();
      if (result < 0 && !stood_) return result;
      int answer = result < 0 ? result : 0;
      if (result == X_WRITE_LEAF_DATA) {
        bool written = false;
        answer = WriteEntry(context, cursor.key, length, leaf, written);
        if (!written) {
          // A list made of the inline value goes again (its record with
          // it, as the entry never named it); a converted list is the
          // key's again already.
          if (!converting) {
            idm_->RemoveValue(context, length, leaf, pad(), nullptr);
            if (idm_->Replaced()) idm_->ReleaseReplaced(context);
          }
          return answer;
        }
      }
      int values = 0, keys = 0;
      Deltas(before, idm_->Marker(leaf), true, values, keys);
      CountChange(1, values, keys);
      // Counted with a failure to answer (a list's record not freed, a
      // node left dirty): the change stands.
      stood_ = answer < 0;
      return answer;
    }
    length = 0;
  }
  idm_->NewValue(length, leaf, fresh, &cursor.value);
  // One hold of the cache for the insert and its count: the two nest in it
  // and take the cache's lock once.
  XObjMgr::Hold hold(cache_.get());
  int result = tm_->Insert(context, cursor.key, keyLength, key, length, leaf);
  stood_ = result < 0 && tm_->Stood();
  if (result < 0 && !stood_) return result;
  CountInsert();
  cursor.value.changes = cache_->ChangeCounter();
  return result;
}

// Fetches the leaf data of the cursor's key afresh. The buffer must hold kLeafMax bytes, because
// that capacity is passed on whatever length contained before.
int IM::LeafData(ZrTransactionContext* context, mimcru_t& cursor, unsigned char* leaf, uint32_t& length) {
  uint32_t none = 0;
  length = kLeafMax;
  return tm_->Get(context, cursor.key, nullptr, none, leaf, length);
}

int IM::Delete(ZrTransactionContext* context, mimcru_t& cursor, int mode) {
  stood_ = false;
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  unsigned char leaf[kLeafMax];
  uint32_t length = 0;
  int result = LeafData(context, cursor, leaf, length);
  if (result < 0) return result;
  if (mode == X_DELETE_KEY || !tree_->Duplicates()) {
    // The key's values are counted, and their list or tree freed only once
    // the key's entry is gone: until then the entry names them.
    uint32_t freed = 1;
    if (tree_->Duplicates() && (result = idm_->CountValues(context, leaf, freed)) < 0) return result;
    result = tm_->Delete(context, cursor.key);
    // A delete that stood although a node write failed is counted.
    stood_ = result < 0 && tm_->Stood();
    if (result < 0 && !stood_) return result;
    CountChange(-static_cast<int>(freed), freed > 1 ? -static_cast<int>(freed) : 0, freed > 1 ? -1 : 0);
    if (tree_->Duplicates()) {
      // Nodes that cannot be freed are left over.
      uint32_t counted = 0;
      const int released = idm_->FreeValues(context, leaf, counted);
      if (released < 0 && result >= 0) result = released;
    }
    stood_ = result < 0;
    return result < 0 ? result : 0;
  }
  const uint8_t before = idm_->Marker(leaf);
  result = idm_->RemoveValue(context, length, leaf, nullptr, &cursor.value);
  if (result < 0 && idm_->Stood()) {
    // A value gone from the key's tree although a node write failed.
    CountChange(-1, -1, 0);
    stood_ = true;
    return result;
  }
  if (result < 0 || result == X_NOTHING_REMOVED || result == X_VALUE_BEFORE_FIRST || result == X_VALUE_AFTER_LAST)
    return result;
  int answer = 0;
  if (result == X_WRITE_LEAF_DATA) {
    bool written = false;
    answer = WriteEntry(context, cursor.key, length, leaf, written);
    // A list that could not go back into the entry keeps the key's values
    // but the one removed: the removal is counted.
    stood_ = !written && idm_->Stood();
    if (!written && !stood_) return answer;
  }
  int values = 0, keys = 0;
  if (length != 0) {
    Deltas(before, idm_->Marker(leaf), false, values, keys);
  } else if (before != XN_MARK_INLINE) {
    // The last value of a list or tree left with one (a collapse whose
    // entry could not be written) goes with the key.
    values = -1;
    keys = -1;
  }
  CountChange(-1, values, keys);
  stood_ = answer < 0;
  return answer;
}

// The key's entry is rewritten with `length` bytes of `leaf`, or deleted
// for length 0. A list that a conversion replaced by a tree goes only once
// the entry names the tree, so that a failure at any step leaves the key
// with its values; freeing it may fail after the entry stood (its nodes
// are left over, the answer is the failure). Where the entry cannot be
// written, the tree goes and the entry is written back naming the list, so
// that the cached leaf holds what the file holds.
int IM::WriteEntry(ZrTransactionContext* context, tmcru_t& cursor, uint32_t length, unsigned char* leaf,
                   bool& written) {
  int result = length == 0 ? tm_->Delete(context, cursor) : tm_->UpdateData(context, cursor, length, leaf);
  written = result >= 0;
  if (!idm_->Replaced()) return result;
  if (written) return idm_->ReleaseReplaced(context);
  idm_->RevertReplaced(context, length, leaf);
  tm_->UpdateData(context, cursor, length, leaf);
  return result;
}

int IM::ReplaceValue(ZrTransactionContext* context, mimcru_t& cursor, uint32_t dataLength, const unsigned char* data) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (dataLength > tree_->dataLength) return ERR_X_DATA_TOO_LONG;
  unsigned char value[kLeafMax] = {};
  std::memcpy(value, data, dataLength);
  unsigned char leaf[kLeafMax];
  uint32_t length = 0;
  int result = LeafData(context, cursor, leaf, length);
  if (result < 0) return result;
  if (!tree_->Duplicates()) {
    std::memcpy(leaf, value, tree_->dataLength);
    result = tm_->UpdateData(context, cursor.key, length, leaf);
    if (result >= 0) cache_->Touch();
    return result;
  }
  if (idm_->Marker(leaf) == XN_MARK_INLINE) {
    // The key's one value: the entry alone changes, in one write.
    result = idm_->RemoveValue(context, length, leaf, nullptr, &cursor.value);
    if (result >= 0) result = idm_->AddValue(context, length, leaf, value, &cursor.value);
    if (result < 0) {
      // A list converted on the way stays the key's.
      if (idm_->Replaced()) idm_->RevertReplaced(context, length, leaf);
      return result;
    }
    bool written = false;
    result = WriteEntry(context, cursor.key, length, leaf, written);
    if (written) cache_->Touch();
    return result;
  }
  // A value of a list or tree. One that compares equal to the new value
  // keeps its place: it is overwritten there, in one write.
  unsigned char old[kLeafMax] = {};
  result = idm_->CursorValue(context, leaf, cursor.value, old);
  if (result != 0) return result;
  if (XDupCompare(old, value, tree_->dataLength) == 0) {
    result = idm_->OverwriteValue(context, leaf, cursor.value, value);
    if (result < 0) return result;
    std::memcpy(cursor.value.value, value, tree_->dataLength < 14 ? tree_->dataLength : 14);
    cache_->Touch();
    return 0;
  }
  // Else outside a file transaction the addition and the removal each
  // write their nodes: the new value comes first, as an insert puts it,
  // and the old one goes after it, as a value delete takes it, each
  // counted where it stands. Cut between the two the key holds both,
  // never neither; where the old value cannot go, the new one goes again,
  // so that a failure leaves the key's values as they were (unless that
  // write fails too: then the key holds both, as counted).
  mimcru_t was;
  CopyCursor(was, cursor);
  unsigned char key[sizeof cursor.key.key];
  const uint8_t keyLength = cursor.key.keyLength;
  std::memcpy(key, cursor.key.key, keyLength);
  const int added = Insert(context, cursor, keyLength, key, tree_->dataLength, value);
  if (added < 0 && !stood_) return added;
  const bool addition = added < 0;
  const int removed = Delete(context, was, 0);
  if (removed < 0 && !stood_) {
    Delete(context, cursor, 0);
    stood_ = true;
    return removed;
  }
  stood_ = addition || removed < 0;
  return addition ? added : removed < 0 ? removed : 0;
}

// ---- Positioning.

int IM::CopyValue(const mimcru_t& cursor, unsigned char* valueOut, uint32_t& valueOutLength) const {
  return CopyValue(cursor.value.value, valueOut, valueOutLength);
}

int IM::CopyValue(const unsigned char* value, unsigned char* valueOut, uint32_t& valueOutLength) const {
  if (valueOutLength == 0) return 0;
  if (valueOutLength < tree_->dataLength) {
    valueOutLength = tree_->dataLength;
    return ERR_X_BUFFER_SHORT;
  }
  std::memcpy(valueOut, value, tree_->dataLength < 14 ? tree_->dataLength : 14);
  valueOutLength = tree_->dataLength;
  return 0;
}

int IM::FirstValue(ZrTransactionContext* context, mimcru_t& cursor, const unsigned char* leaf, bool last,
                   unsigned char* valueOut, uint32_t& valueOutLength) {
  if (!tree_->Duplicates()) {
    cursor.value = idmcru_t();
    cursor.value.position = 0;
    std::memcpy(cursor.value.value, leaf, tree_->dataLength < 14 ? tree_->dataLength : 14);
  } else {
    // Without a value to look for, the cursor goes to the key's first value.
    int result = idm_->PositionValue(context, nullptr, leaf, cursor.value, 0);
    if (result < 0) return result;
    if (last && idm_->Marker(leaf) != XN_MARK_INLINE) {
      // The last value is reached from behind: the cursor is set after the end and steps back by
      // one. An inline value is first and last at once and needs no step.
      cursor.value.position = X_VALUE_POS_AFTER;
      int32_t steps = -1;
      result = idm_->StepValue(context, leaf, steps, cursor.value, nullptr);
      if (result < 0) return result;
    }
  }
  return CopyValue(cursor, valueOut, valueOutLength);
}

int IM::Search(ZrTransactionContext* context, mimcru_t& cursor, uint32_t keyLength, const unsigned char* key,
               const unsigned char* value, int mode, int prefix, int lookAhead, unsigned char* keyOut,
               uint32_t& keyOutLength, unsigned char* valueOut, uint32_t& valueOutLength) {
  // Only a search that deletes changes the tree; the others run on several
  // threads at once and leave the mark alone.
  if (mode & X_SEARCH_DELETE_VALUE) stood_ = false;
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (keyLength > tree_->keyLength) return ERR_X_KEY_TOO_LONG;
  unsigned char leaf[kLeafMax];
  uint32_t length = sizeof leaf;
  int found = tm_->Search(context, cursor.key, keyLength, key, keyOut, keyOutLength, leaf, length, prefix, lookAhead);
  if (found < 0 && found != ERR_X_NOT_FOUND) return found;
  if (cursor.key.status == X_AFTER_LAST || cursor.key.status == X_BEFORE_FIRST) return found;
  if ((mode & X_SEARCH_POSITION_VALUE) && value != nullptr && tree_->Duplicates()) {
    int result = idm_->PositionValue(context, value, leaf, cursor.value, mode);
    if (result < 0 && result != ERR_X_NOT_FOUND) return result;
    int copied = CopyValue(cursor, valueOut, valueOutLength);
    if (found < 0) AfterMissingKey(cursor);
    return found < 0 ? found : result < 0 ? result : copied;
  }
  // A key of a tree without duplicates has one value: a value searched
  // with the key must be that one, told apart as values are.
  const bool otherValue = found == 0 && value != nullptr && !tree_->Duplicates() &&
                          (mode & (X_SEARCH_POSITION_VALUE | X_SEARCH_DELETE_VALUE)) != 0 &&
                          XDupCompare(value, idm_->InlineValue(leaf), tree_->dataLength) != 0;
  if (otherValue) {
    int result = FirstValue(context, cursor, leaf, false, valueOut, valueOutLength);
    return result < 0 ? result : ERR_X_NOT_FOUND;
  }
  if ((mode & X_SEARCH_DELETE_VALUE) && found == 0) {
    if (tree_->Duplicates() && value != nullptr) {
      int result = idm_->PositionValue(context, value, leaf, cursor.value, mode);
      if (result < 0) return result;
    } else {
      cursor.value = idmcru_t();
      cursor.value.position = 0;
    }
    return Delete(context, cursor, 0);
  }
  int result = FirstValue(context, cursor, leaf, false, valueOut, valueOutLength);
  if (found < 0) AfterMissingKey(cursor);
  return found < 0 ? found : result;
}

// A cursor after a searched key that is not there stands on none of its
// values: the values copied out are the next entry's, and a step goes on
// from the key's place in the tree.
void IM::AfterMissingKey(mimcru_t& cursor) const {
  if (tree_->Duplicates()) cursor.value.position = X_VALUE_POS_BEFORE;
}

int IM::FindExact(ZrTransactionContext* context, uint32_t keyLength, const unsigned char* key, unsigned char* keyOut,
                  uint32_t& keyOutLength, unsigned char* valueOut, uint32_t& valueOutLength, bool* pastLast) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (tree_->Duplicates()) return ERR_ZR_ILLEGAL_CALL;
  if (keyLength > tree_->keyLength) return ERR_X_KEY_TOO_LONG;
  unsigned char leaf[kLeafMax];
  uint32_t length = sizeof leaf;
  const int found = tm_->Find(context, keyLength, key, keyOut, keyOutLength, leaf, length, pastLast);
  if (found != 0) return found;
  // The key's one value, as FirstValue gives it from the leaf.
  return CopyValue(leaf, valueOut, valueOutLength);
}

bool IM::BeyondLast(uint32_t keyLength, const unsigned char* key) {
  return tm_ != nullptr && tm_->BeyondLast(key, keyLength);
}

int IM::First(ZrTransactionContext* context, mimcru_t& cursor, unsigned char* keyOut, uint32_t& keyOutLength,
              unsigned char* valueOut, uint32_t& valueOutLength) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  unsigned char leaf[kLeafMax];
  uint32_t length = sizeof leaf;
  int result = tm_->First(context, cursor.key, keyOut, keyOutLength, leaf, length);
  // A positive answer for a tree without keys is returned as well, since there is no leaf data to
  // take a value from.
  if (result != 0) return result;
  return FirstValue(context, cursor, leaf, false, valueOut, valueOutLength);
}

int IM::Last(ZrTransactionContext* context, mimcru_t& cursor, unsigned char* keyOut, uint32_t& keyOutLength,
             unsigned char* valueOut, uint32_t& valueOutLength) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  unsigned char leaf[kLeafMax];
  uint32_t length = sizeof leaf;
  int result = tm_->Last(context, cursor.key, keyOut, keyOutLength, leaf, length);
  if (result != 0) return result;
  return FirstValue(context, cursor, leaf, true, valueOut, valueOutLength);
}

// The cursor stands on a key whose single value is held in the leaf, and
// the tree has not changed since that value was taken: a step cannot stay
// among the key's values, so its leaf data need not be read.
bool IM::InlineUnchanged(const mimcru_t& cursor) const {
  const uint32_t now = cache_->ChangeCounter();
  return cursor.value.list == 0 && cursor.value.changes != 0 && cursor.value.changes == now &&
         cursor.key.changes == now;
}

// The key of the entry under the cursor, as TM::Get copies it out.
int IM::CopyCursorKey(const mimcru_t& cursor, unsigned char* keyOut, uint32_t& keyOutLength) const {
  if (keyOutLength == 0) return 0;
  const uint32_t keyBytes = tree_->keyLength;
  const bool room = keyOutLength >= keyBytes;
  if (room) std::memcpy(keyOut, cursor.key.key, keyBytes);
  keyOutLength = keyBytes;
  return room ? 0 : ERR_X_BUFFER_SHORT;
}

// One step: among the key's values, else to the next (previous) key's
// first (last) value. 0, or 1501 / 1502 at the tree's ends.
int IM::StepOne(ZrTransactionContext* context, mimcru_t& cursor, int direction) {
  unsigned char leaf[kLeafMax];
  uint32_t length = sizeof leaf, none = 0;
  // A cursor whose key went (with its value, under this cursor or
  // another) still stands on that value: where the key came again, its
  // values beyond the cursor's in the step's direction come first.
  const bool onValue = cursor.key.status == 0 ||
                       (cursor.key.status == ERR_X_NOT_FOUND && cursor.value.position >= 0);
  if (onValue && tree_->Duplicates() && !InlineUnchanged(cursor)) {
    // A key deleted since the cursor stood on it has no values left to
    // step among: the step goes on from the key's place in the tree.
    int result = LeafData(context, cursor, leaf, length);
    if (result < 0 && result != ERR_X_NOT_FOUND) return result;
    if (result == 0 && idm_->Marker(leaf) != XN_MARK_INLINE) {
      int32_t steps = direction;
      result = idm_->StepValue(context, leaf, steps, cursor.value, nullptr);
      if (result < 0) return result;
      if (steps == direction) return 0;
    } else if (result == 0 && cursor.value.position >= 0) {
      // The key's one value, held in its entry, may have taken the place
      // of the cursor's (the key's list shrank to it, or another value
      // took the key): the step lands on it when it lies beyond the
      // cursor's value in the step's direction.
      const uint32_t compared = tree_->dataLength < sizeof cursor.value.value ? tree_->dataLength
                                                                               : sizeof cursor.value.value;
      const int order = XDupCompare(idm_->InlineValue(leaf), cursor.value.value, compared);
      if (direction > 0 ? order > 0 : order < 0) return idm_->PositionValue(context, nullptr, leaf, cursor.value, 0);
    }
  }
  int32_t steps = direction;
  length = sizeof leaf;
  int result = tm_->Step(context, cursor.key, steps, nullptr, none, leaf, length);
  if (result != 0) return result;
  uint32_t valueNone = 0;
  return FirstValue(context, cursor, leaf, direction < 0, nullptr, valueNone);
}

int IM::Step(ZrTransactionContext* context, mimcru_t& cursor, int32_t& steps, unsigned char* keyOut,
             uint32_t& keyOutLength, unsigned char* valueOut, uint32_t& valueOutLength) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const int32_t wanted = steps;
  int32_t done = 0;
  int result = 0;
  while (done != wanted) {
    const int direction = wanted > done ? 1 : -1;
    result = StepOne(context, cursor, direction);
    if (result != 0) break;
    done += direction;
  }
  steps = done;
  if (result != 0) return result;
  if (done != 0) {
    // The last step left the cursor on its entry with the entry's key.
    result = CopyCursorKey(cursor, keyOut, keyOutLength);
  } else {
    unsigned char leaf[kLeafMax];
    uint32_t length = sizeof leaf;
    result = tm_->Get(context, cursor.key, keyOut, keyOutLength, leaf, length);
  }
  if (result < 0) return result;
  return CopyValue(cursor, valueOut, valueOutLength);
}

int IM::Walk(ZrTransactionContext* context, mimcru_t& cursor, const XRunVisitor& visit) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (tree_->Duplicates()) return ERR_ZR_NOT_IMPLEMENTED;
  // Without duplicates the value is the leaf data's head, as FirstValue
  // takes it; the cursor's value is the last visited entry's.
  const uint32_t kept = tree_->dataLength < 14 ? tree_->dataLength : 14;
  return tm_->Walk(context, cursor.key, [&](const XEntryRun& run, uint32_t& visited) {
    XEntryRun values = run;
    values.dataLength = kept < run.dataLength ? kept : run.dataLength;
    const bool more = visit(values, visited);
    const uint32_t taken = more || visited > run.count ? run.count : visited;
    if (taken > 0) {
      cursor.value = idmcru_t();
      cursor.value.position = 0;
      std::memcpy(cursor.value.value, run.first + static_cast<size_t>(taken - 1) * run.stride + run.keyLength,
                  values.dataLength);
    }
    return more;
  });
}

// The cursor stands on a value of a key's list, and the tree has not
// changed since it was taken: the rest of the list can be read on.
bool IM::ListUnchanged(const mimcru_t& cursor) const {
  const uint32_t now = cache_->ChangeCounter();
  return cursor.value.list != 0 && cursor.value.position >= 0 && cursor.value.changes == now &&
         cursor.key.changes == now;
}

int IM::WalkValues(ZrTransactionContext* context, mimcru_t& cursor, const XValueVisitor& visit, XWalkHold* hold) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const bool duplicates = tree_->Duplicates();
  if (tree_->dataLength > 14) return ERR_ZR_NOT_IMPLEMENTED;
  if (cursor.key.status != 0) return 0;
  // The walk's hold, given back however the walk ends.
  struct Held {
    XWalkHold* hold;
    ~Held() {
      if (hold != nullptr) hold->Give();
    }
  } held{hold};
  if (hold != nullptr) hold->Take(cache_.get());
  // A stretch of a key's list goes to `visit` with the list's key. The
  // receiver is made once per walk and holds one reference, small enough
  // for the function object to keep without an allocation.
  struct List {
    const XValueVisitor* visit;
    const unsigned char* key;
    bool any;
  } list{&visit, nullptr, false};
  const IDM::ListVisitor visitList = [&list](const unsigned char* first, uint32_t count, uint32_t stride,
                                             uint32_t& visited) {
    list.any = true;
    XValueRun values;
    values.key = list.key;
    values.value = first;
    values.count = count;
    values.stride = stride;
    return (*list.visit)(values, visited);
  };
  bool stopped = false;
  if (duplicates && !InlineUnchanged(cursor)) {
    // Among a key's list of values the rest of the list comes first; on
    // a key that may have changed a step goes first.
    if (!ListUnchanged(cursor)) return 0;
    unsigned char leaf[kLeafMax];
    uint32_t length = sizeof leaf;
    int result = LeafData(context, cursor, leaf, length);
    if (result < 0) return result;
    if (idm_->Marker(leaf) == XN_MARK_INLINE) return 0;
    list.key = cursor.key.key;
    result = idm_->WalkValues(context, leaf, cursor.value, true, visitList, stopped);
    if (result != 0) return result < 0 ? result : 0;
    if (stopped) return 0;
  }
  // The value of the last entry visited, when it was held in the leaf.
  unsigned char last[14];
  bool inlineLast = false;
  int failed = 0;
  const uint32_t kept = tree_->dataLength;
  const int result = tm_->Walk(context, cursor.key, [&](const XEntryRun& run, uint32_t& visited) {
    visited = 0;
    uint32_t i = 0;
    // The list nodes of the run's keys lie apart in the file: the first
    // node of each of the next kListsAhead lists is asked for ahead of its
    // walk, so that the walk does not wait for each one in turn. `ahead`
    // is the entry the next hint looks from, `hinted` the lists hinted
    // and not walked yet.
    uint32_t ahead = 0, hinted = 0;
    const auto hint = [&] {
      for (; duplicates && hinted < kListsAhead && ahead < run.count; ++ahead) {
        const unsigned char* data = run.first + static_cast<size_t>(ahead) * run.stride + run.keyLength;
        if (idm_->Marker(data) != XN_MARK_DUP_LIST) continue;
        cache_->PrefetchDup(idm_->ListId(data));
        ++hinted;
      }
    };
    hint();
    while (i < run.count) {
      const unsigned char* entry = run.first + static_cast<size_t>(i) * run.stride;
      const unsigned char* leaf = entry + run.keyLength;
      if (duplicates && idm_->Marker(leaf) != XN_MARK_INLINE) {
        if (ahead <= i) ahead = i + 1;
        else if (idm_->Marker(leaf) == XN_MARK_DUP_LIST) --hinted;
        hint();
        // The key's list of values, read on node by node; the value
        // cursor ends on the last value visited.
        list.key = entry;
        list.any = false;
        failed = idm_->WalkValues(context, leaf, cursor.value, false, visitList, stopped);
        if (list.any) {
          visited = i + 1;
          inlineLast = false;
        }
        if (failed != 0 || stopped || !list.any) return false;
        ++i;
        continue;
      }
      // The entries from here whose values the leaf holds, handed over
      // at once.
      uint32_t end = i + 1;
      if (duplicates) {
        while (end < run.count &&
               idm_->Marker(run.first + static_cast<size_t>(end) * run.stride + run.keyLength) == XN_MARK_INLINE)
          ++end;
      } else {
        end = run.count;
      }
      XValueRun values;
      values.key = entry;
      values.value = idm_->InlineValue(leaf);
      values.count = end - i;
      values.stride = run.stride;
      values.keyStride = run.stride;
      uint32_t taken = values.count;
      const bool more = visit(values, taken);
      if (more || taken > values.count) taken = values.count;
      if (taken == 0) taken = 1;
      std::memcpy(last, values.value + static_cast<size_t>(taken - 1) * run.stride, kept);
      inlineLast = true;
      visited = i + taken;
      if (!more) return false;
      i = end;
    }
    return true;
  });
  if (inlineLast) {
    // Where a step onto the last entry visited leaves the value cursor.
    cursor.value = idmcru_t();
    cursor.value.position = 0;
    if (duplicates) cursor.value.changes = cache_->ChangeCounter();
    std::memcpy(cursor.value.value, last, kept);
  }
  if (failed < 0) return failed;
  return result;
}

void IM::CopyCursor(mimcru_t& to, const mimcru_t& from) {
  if (&to != &from) to = from;
}

void IM::ResetCursor(mimcru_t& cursor) { cursor = mimcru_t(); }

// Gives the size of the cursor's whole key array when the longest key is asked for or no tree is
// open, otherwise this tree's key width.
uint32_t IM::CursorKeySize(bool longest) const {
  if (longest || tree_ == nullptr) return sizeof(tmcru_t::key);
  return tree_->keyLength;
}

int IM::CompareCursors(const mimcru_t& a, const mimcru_t& b) const {
  // Before the first key ranks below any key, after the last key above. Two cursors beyond the
  // same end are equal, and their key bytes are not compared. Equal keys are decided by the value
  // position in a tree with duplicates.
  auto rank = [](const tmcru_t& c) { return c.status == X_BEFORE_FIRST ? -1 : c.status == X_AFTER_LAST ? 1 : 0; };
  if (rank(a.key) != rank(b.key)) return rank(a.key) < rank(b.key) ? -1 : 1;
  if (rank(a.key) != 0) return 0;
  int order = XCompareKeys(*tree_, a.key.key, a.key.keyLength, b.key.key, b.key.keyLength, false);
  if (order != 0) return order;
  return tree_->Duplicates() ? idm_->CompareCursors(a.value, b.value) : 0;
}

// ---- Statistics, status, cache limit, recount.

void IM::AddStats(const uint32_t stats[3]) {
  CountChange(static_cast<int>(stats[0]), static_cast<int>(stats[1]), static_cast<int>(stats[2]));
}
void IM::SubStats(const uint32_t stats[3]) {
  CountChange(-static_cast<int>(stats[0]), -static_cast<int>(stats[1]), -static_cast<int>(stats[2]));
}
void IM::SetStats(const uint32_t stats[3]) {
  for (int i = 0; i < 3; ++i) cache_->SetStat(i, stats[i]);
  count_ = stats[X_STAT_ENTRIES];
}

void IM::SetRoot(uint32_t root) {
  if (tree_ == nullptr || tree_->root == root) return;
  tree_->root = root_ = root;
  cache_->Touch();
}

int IM::Status(XTreeStatus& status, uint32_t* count, membdsc_t* members) const {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  status.treeId = tree_->treeId;
  status.nodeSize = tree_->nodeSize;
  status.dupNodeSize = tree_->dupNodeSize;
  status.flags = static_cast<uint8_t>(tree_->flags);
  status.dataLength = tree_->dataLength;
  status.root = tree_->root;
  status.memberCount = static_cast<uint16_t>(members_.size());
  // Members are fetched in two calls: the first learns the number needed, the second brings an
  // array of that size. The status fields are filled in even when the answer is X_MORE_NEEDED.
  if (count == nullptr) return X_MORE_NEEDED;
  if (*count < members_.size() || members == nullptr) {
    *count = static_cast<uint32_t>(members_.size());
    return X_MORE_NEEDED;
  }
  std::copy(members_.begin(), members_.end(), members);
  *count = static_cast<uint32_t>(members_.size());
  return 0;
}

int IM::SetCacheLimit(uint32_t limit) { return cache_ != nullptr ? cache_->SetLimit(limit) : ERR_ZR_ILLEGAL_CALL; }

int IM::Recount(ZrTransactionContext* context) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  uint32_t stats[3] = {0, 0, 0};
  int result = ForEachKey(context, [&](tmcru_t&, unsigned char* leaf) {
    uint32_t count = 1;
    if (tree_->Duplicates() && idm_->Marker(leaf) != XN_MARK_INLINE) {
      int answer = idm_->CountValues(context, leaf, count);
      if (answer < 0) return answer;
    }
    stats[X_STAT_ENTRIES] += count;
    // Example: keys with 1, 3 and 2 values give 6 entries, 5 duplicate values and 2 duplicate
    // keys. The figures are collected aside, so an error leaves the old statistics in place.
    if (count > 1) stats[X_STAT_DUP_VALUES] += count, stats[X_STAT_DUP_KEYS] += 1;
    return 0;
  });
  if (result < 0) return result;
  SetStats(stats);
  return 0;
}

int IM::ConvertDupLists(ZrTransactionContext* context, const std::function<int()>& converted) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (!tree_->Duplicates()) return 0;
  return ForEachKey(context, [&](tmcru_t& cursor, unsigned char* leaf) {
    if (idm_->Marker(leaf) != XN_MARK_DUP_LIST) return 0;
    unsigned char list[kLeafMax];
    std::memcpy(list, leaf, tree_->leafDataWidth);
    int result = idm_->ListToTree(context, leaf);
    const bool inPlace = result == X_WRITE_LEAF_DATA && !idm_->Replaced();
    bool written = true;
    if (result == X_WRITE_LEAF_DATA) result = WriteEntry(context, cursor, tree_->leafDataWidth, leaf, written);
    // A list of one node, made a tree in place, is named as a list again.
    if (!written && inPlace) tm_->UpdateData(context, cursor, tree_->leafDataWidth, list);
    if (result < 0) return result;
    cache_->Touch();
    return converted();
  });
}

// ---- The print.

int IM::Line(int depth, const std::string& text) {
  std::string line;
  for (int i = 0; i < depth; ++i) line += kIndent;
  line += text;
  line += "\n";
  return output_(user_, line.c_str());
}

// A member prints through the type manager when its value is a plain
// number; other members print as hex bytes.
std::string IM::KeyText(const unsigned char* key) const {
  const membdsc_t* members = tree_->members;
  uint32_t count = 1;
  if (members[0].type & X_MEMBER_HEADER) {
    count = XHeaderMembers(members, tree_->memberCount);
    ++members;
  }
  const ZrTypeMgr* types = tree_->types;
  const unsigned char format = static_cast<unsigned char>(XByteOrder(tree_->file->byteOrder) | kZrFormatKey);
  std::string text = count > 1 ? "{" : "";
  for (uint32_t m = 0; m < count; ++m) {
    const membdsc_t& member = members[m];
    if (m > 0) text += ",";
    const uint8_t type = member.type;
    const uint32_t elements = member.parameter > 0 ? member.parameter : 1;
    alignas(8) unsigned char memory[64];
    bool printed = false;
    if (types != nullptr && type <= kZrTypeDWord && types->MemLenGet(static_cast<char>(type), elements) <= sizeof memory &&
        types->LoadBounded(static_cast<char>(type), memory, key, member.width, format, elements) >= 0) {
      ZrString out;
      types->PrintToZrString(static_cast<char>(type), out, memory, nullptr, elements);
      text += out.StrGet();
      printed = true;
    }
    if (!printed) text += ValueText(key, member.width);
    key += member.width;
  }
  if (count > 1) text += "}";
  return text;
}

// `length` bytes as hex: a value, a key member or a key, never more than
// the caller's bytes hold.
std::string IM::ValueText(const unsigned char* value, uint32_t length) const {
  std::string text;
  char hex[3];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", value[i]);
    text += hex;
  }
  return text;
}

// A duplicate list (node after node along its chain) or a duplicate tree
// node of `level` (-1: any, the structure's first node; 0: a list node).
int IM::PrintDup(ZrTransactionContext* context, uint32_t id, int depth, bool chain, int level) {
  int result = 0;
  XChainGuard passed(id);
  while (result >= 0 && id != 0) {
    int error = 0;
    XObj* object = cache_->GetObj(context, id, X_CLASS_DUP, 0, error);
    if (object == nullptr) return error;
    // A child one level down only: a pointer that leads back up ends the print.
    if (level >= 0 && (level == 0 ? object->AsDupNode() == nullptr
                                  : object->AsIndDupObj() == nullptr || object->GetLevel() != level)) {
      cache_->Release(context, object);
      return ERR_X_NOT_IN_TREE;
    }
    result = output_(user_, "\n");
    if (result >= 0) result = Line(depth, "DBlock " + std::to_string(id));
    uint32_t next = 0;
    if (DupNode* node = object->AsDupNode()) {
      uint32_t prev = 0;
      node->GetPrev(prev);
      node->GetNext(next);
      if (result >= 0) result = Line(depth, "Prev -> " + std::to_string(prev));
      for (uint16_t i = 0; result >= 0 && i < node->GetEntryCount(); ++i)
        result = Line(depth, ValueText(node->EntryAt(i, error), tree_->dataLength));
      if (result >= 0) result = Line(depth, "Next -> " + std::to_string(next));
    } else {
      IndObj* inner = object->AsIndObj();
      for (uint16_t i = 0; result >= 0 && i < inner->GetEntryCount(); ++i) {
        uint32_t child = 0;
        inner->ChildAt(i, child);
        const unsigned char* key = i == 0 ? nullptr : inner->KeyAt(i, error);
        std::string text = key == nullptr ? std::string("NILREF") : ValueText(key, tree_->dataLength);
        result = Line(depth, text + " -> D" + std::to_string(child));
        if (result >= 0) result = PrintDup(context, child, depth + 1, false, inner->GetLevel() - 1);
      }
    }
    cache_->Release(context, object);
    id = chain ? next : 0;
    if (id != 0 && passed.Passed(id)) return ERR_X_NOT_IN_TREE;
  }
  return result;
}

int IM::PrintIndex(ZrTransactionContext* context, uint32_t id, int depth, int level) {
  int error = 0;
  XObj* object = cache_->GetObj(context, id, X_CLASS_INDEX, 0, error);
  if (object == nullptr) return error;
  IndObj* node = object->AsIndObj();
  if (level >= 0 && node->GetLevel() != level) {
    cache_->Release(context, object);
    return ERR_X_NOT_IN_TREE;
  }
  int result = output_(user_, "\n");
  if (result >= 0) result = Line(depth, "Block " + std::to_string(id));
  if (node->IsLeaf()) {
    uint32_t prev = 0, next = 0;
    node->GetPrev(prev);
    node->GetNext(next);
    if (result >= 0) result = Line(depth, "Prev -> " + std::to_string(prev));
    for (uint16_t i = 0; result >= 0 && i < node->GetEntryCount(); ++i) {
      const unsigned char* key = node->KeyAt(i, error);
      const unsigned char* leaf = key + tree_->keyLength;
      uint32_t child = 0;
      if (node->ChildAt(i, child) == 0) {
        result = Line(depth, KeyText(key) + " -> D" + std::to_string(child));
        if (result >= 0) result = PrintDup(context, child, depth + 1, idm_->Marker(leaf) == XN_MARK_DUP_LIST, -1);
      } else {
        result = Line(depth, KeyText(key) + " : " +
                                 ValueText(idm_->InlineValue(leaf), tree_->dataLength));
      }
    }
    if (result >= 0) result = Line(depth, "Next -> " + std::to_string(next));
  } else {
    for (uint16_t i = 0; result >= 0 && i < node->GetEntryCount(); ++i) {
      uint32_t child = 0;
      node->ChildAt(i, child);
      const unsigned char* key = i == 0 ? nullptr : node->KeyAt(i, error);
      result = Line(depth, (key == nullptr ? std::string("NILREF") : KeyText(key)) + " -> " + std::to_string(child));
      if (result >= 0) result = PrintIndex(context, child, depth + 1, node->GetLevel() - 1);
    }
  }
  cache_->Release(context, object);
  return result;
}

int IM::Print(ZrTransactionContext* context, XPrintFunc output, void* user) {
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (output == nullptr || tree_->root == 0) return 0;
  output_ = output;
  user_ = user;
  int result = PrintIndex(context, tree_->root, 0, -1);
  output_ = nullptr;
  user_ = nullptr;
  return result < 0 ? result : 0;
}
