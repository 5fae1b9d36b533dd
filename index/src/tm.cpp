// The tree maintenance of one index tree: creation and drop, insert and
// delete with the recursive update (balancing, splitting, merging), data
// updates, and the cursor operations Locate, Search, First, Last and Step.
#include "tm.h"

#include <cstring>
#include <new>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "idxerrcodes.h"
#include "im.h"
#include "xobj.h"
#include "xobjmgr.h"
#include "zrimage.h"
#include "xnodeformat.h"
#include "zrthrmgr.h"

namespace {

// Room for one entry record of any tree.
const uint32_t kRecordRoom = XEntrySize(255, 255);
// The most blocks between two leaves of a walk from which the leaves after
// them are guessed to lie as far on each, and how many are guessed.
const uint32_t kLeafStrideGuess = 64;
const uint32_t kLeavesGuessed = 2;

}  // namespace

// The entry records of one operation: the tree's shared buffers in a
// single-threaded process, else records of its own on the stack (or the
// heap, zeroed). An operation fills a record (XEntrySet) before anything
// reads it and reads only what it filled, as it does with the shared
// buffers, which keep the bytes of the operation before.
class TM::Scratch {
 public:
  explicit Scratch(TM& tm) {
    if (ZrIsSingleThreaded()) {
      for (int i = 0; i < 3; ++i) record[i] = tm.buffers_[i];
    } else if (tm.recordSize_ <= X_SCRATCH_SIZE) {
      for (int i = 0; i < 3; ++i) record[i] = local_[i];
    } else {
      heap_.assign(3u * tm.recordSize_, 0);
      for (int i = 0; i < 3; ++i) record[i] = heap_.data() + i * tm.recordSize_;
    }
  }
  bool Ok() const { return record[0] != nullptr; }
  // Whether an operation's records would be there (Ok), asked before the
  // records are made: only a full leaf's insert takes them.
  static bool Available(const TM& tm) { return !ZrIsSingleThreaded() || tm.buffers_[0] != nullptr; }

  // These point into the tree's buffers, into local_ or into heap_, so they end with this object,
  // and a copy of the object would still point into the original's local_.
  unsigned char* record[3] = {nullptr, nullptr, nullptr};

 private:
  unsigned char local_[3][X_SCRATCH_SIZE];
  std::vector<unsigned char> heap_;
};

TM::TM(idxmgm_t* tree)
    : tree_(tree), keys_(*tree), recordSize_(XEntrySize(tree->keyLength, tree->leafDataWidth)) {
  for (auto& buffer : buffers_) buffer = new (std::nothrow) unsigned char[recordSize_]();
}

TM::~TM() {
  for (auto& buffer : buffers_) delete[] buffer;
}

IndObj* TM::Fetch(ZrTransactionContext* context, uint32_t id, int& error) {
  // A node of the index class is an IndObj (the fetch checked it).
  XObj* node = tree_->cache->GetObj(context, id, X_CLASS_INDEX, XN_KIND_LEAF, error);
  return static_cast<IndObj*>(node);
}

void TM::Put(ZrTransactionContext* context, XObj* node) {
  // The node's own cache, as XObj::Release asks it, without the hop through the node.
  if (node != nullptr) node->GetManager()->Release(context, node);
}

void TM::ReleaseHeld(ZrTransactionContext* context) {
  for (uint32_t i = 0; i < heldCount_; ++i) {
    Put(context, held_[i]);
    held_[i] = nullptr;
  }
  heldCount_ = 0;
}

IndObj* TM::TakeHeld(uint32_t id) {
  for (uint32_t i = 0; i < heldCount_; ++i) {
    IndObj* node = held_[i];
    if (node != nullptr && node->GetId() == id) {
      held_[i] = nullptr;
      return node;
    }
  }
  return nullptr;
}

void TM::Take(tmcru_t& cursor, IndObj* leaf, uint16_t position, int16_t status) {
  int error = 0;
  TakeEntry(cursor, leaf->GetId(), position, status, status == 0 ? leaf->KeyAt(position, error) : nullptr);
}

void TM::TakeEntry(tmcru_t& cursor, uint32_t leaf, uint16_t position, int16_t status, const unsigned char* entry) {
  cursor.leaf = leaf;
  cursor.position = position;
  cursor.status = status;
  cursor.changes = tree_->cache->ChangeCounter();
  if (status == 0 && entry != nullptr) {
    std::memcpy(cursor.key, entry, tree_->keyLength);
    cursor.keyLength = tree_->keyLength;
  }
}

int TM::CopyOut(IndObj* leaf, uint16_t position, unsigned char* key, uint32_t& keyLength, unsigned char* data,
                uint32_t& dataLength) {
  int error = 0;
  unsigned char* entry = leaf->EntryAt(position, error);
  if (entry == nullptr) return error;
  return CopyEntry(entry, key, keyLength, data, dataLength);
}

// A leaf entry's key and data (the tree's key length and leaf data width).
int TM::CopyEntry(const unsigned char* entry, unsigned char* key, uint32_t& keyLength, unsigned char* data,
                  uint32_t& dataLength) const {
  const uint32_t keyBytes = tree_->keyLength, dataBytes = tree_->leafDataWidth;
  int result = 0;
  if (keyLength != 0) {
    if (keyLength < keyBytes) {
      result = ERR_X_BUFFER_SHORT;
    } else {
      std::memcpy(key, entry, keyBytes);
    }
    keyLength = keyBytes;
  }
  if (dataLength != 0) {
    if (dataLength < dataBytes) {
      result = ERR_X_BUFFER_SHORT;
    } else {
      std::memcpy(data, entry + keyBytes, dataBytes);
    }
    dataLength = dataBytes;
  }
  return result;
}

// ---- Create and drop

int TM::Create(ZrTransactionContext* context) {
  // A tree that already has a root is left alone and counts as success. A new one starts with two
  // nodes, an empty leaf and a level 1 root above it.
  if (tree_->root != 0) return 0;
  Scratch scratch(*this);
  if (!scratch.Ok()) return ERR_X_NO_MEMORY;
  XObjMgr* cache = tree_->cache;
  int error = 0;
  XObj* leaf = cache->GetObj(context, 0, X_CLASS_INDEX, XN_KIND_LEAF, error);
  if (leaf == nullptr) return error;
  // The leaf is stored before the root is built, because the root's entry has to carry the leaf's
  // id.
  int result = leaf->Store(context);
  if (result < 0) {
    Put(context, leaf);
    return result;
  }
  XObj* root = cache->GetObj(context, 0, X_CLASS_INDEX, 1, error);
  if (root == nullptr) {
    // The leaf is already stored but no root refers to it yet, so it must be freed here or its
    // block would be lost.
    leaf->Free(context);
    Put(context, leaf);
    return error;
  }
  // The first entry has an empty key. Descend and Update take the entry before a miss, so an inner
  // node needs a first entry that does not lie above the searched key.
  XEntrySet(scratch.record[0], leaf->GetId(), nullptr, 0, nullptr, 0);
  result = root->AsIndObj()->Insert(0, scratch.record[0], 0);
  if (result == 0) result = root->Store(context);
  if (result < 0) {
    leaf->Free(context);
  } else {
    // The root id is published only after both nodes are stored; after a failure it is still 0 and
    // Create can be called again.
    tree_->root = root->GetId();
    cache->Touch();
  }
  Put(context, root);
  Put(context, leaf);
  return result < 0 ? result : 0;
}

int TM::DropNode(ZrTransactionContext* context, uint32_t id, int level, int& unfreed) {
  int error = 0;
  IndObj* node = Fetch(context, id, error);
  if (node == nullptr) return error;
  if (level >= 0 && node->GetLevel() != level) {
    Put(context, node);
    return ERR_X_NOT_IN_TREE;
  }
  if (node->IsInner()) {
    for (uint16_t i = 0; i < node->GetEntryCount(); ++i) {
      uint32_t child = 0;
      int result = node->ChildAt(i, child);
      if (result == 0) result = DropNode(context, child, node->GetLevel() - 1, unfreed);
      if (result < 0) {
        Put(context, node);
        return result;
      }
    }
  }
  const int freed = node->FreeOut(context);
  if (freed < 0 && unfreed == 0) unfreed = freed;
  Put(context, node);
  return 0;
}

int TM::Drop(ZrTransactionContext* context) {
  if (tree_->root == 0) return 0;
  int unfreed = 0;
  int result = DropNode(context, tree_->root, -1, unfreed);
  if (result < 0) return result;
  tree_->root = 0;
  tree_->cache->Touch();
  return unfreed;
}

// ---- Descent

// The hinted leaf stands for the tree as it was when it was noted: no
// change, no reset of the cache and the same root since.
bool TM::HintHolds() const {
  const XObjMgr* cache = tree_->cache;
  return hint_.leaf != 0 && hint_.root == tree_->root && hint_.changes == cache->ChangeCounter() &&
         hint_.resets == cache->Resets();
}

void TM::FollowCount(uint32_t before) {
  if (hint_.leaf != 0 && hint_.changes == before) hint_.changes = tree_->cache->ChangeCounter();
  if (end_.known && end_.changes == before) end_.changes = tree_->cache->ChangeCounter();
}

bool TM::BeyondLast(const unsigned char* key, uint32_t keyLength) {
  XObjMgr::Hold hold(tree_->cache);
  const XObjMgr* cache = tree_->cache;
  // Every key of the tree is before the noted one (or is it, when it is the
  // tree's last), which is not after this one (is before it).
  if (!end_.known || end_.root != tree_->root || end_.changes != cache->ChangeCounter() ||
      end_.resets != cache->Resets())
    return false;
  const int order = keys_(key, keyLength, end_.key, end_.keyLength, false);
  return end_.last ? order > 0 : order >= 0;
}

void TM::NoteEnd(const unsigned char* key, uint32_t keyLength, bool last) {
  const XObjMgr* cache = tree_->cache;
  end_.known = true;
  end_.last = last;
  end_.changes = cache->ChangeCounter();
  end_.resets = cache->Resets();
  end_.root = tree_->root;
  end_.keyLength = static_cast<uint8_t>(keyLength);
  std::memcpy(end_.key, key, keyLength);
}

void TM::NoteLeaf(uint32_t leaf, bool last) {
  if (!last) {
    hint_.leaf = 0;
    return;
  }
  hint_.leaf = leaf;
  hint_.changes = tree_->cache->ChangeCounter();
  hint_.resets = tree_->cache->Resets();
  hint_.root = tree_->root;
}

namespace {

// Whether a key searched in one leaf belongs to that leaf: found there,
// or above its first entry (or the leaf is the first) and below its last
// (or the leaf is the last). The leaf's keys lie between the separators
// that lead to it, so such a key would be led there from the root too.
bool KeyWithin(int found, uint16_t position, uint32_t count, uint32_t prev, uint32_t next) {
  return found == 0 || ((position > 0 || prev == 0) && (position < count || next == 0));
}

// Whether a node of `level` met through a child pointer of an inner node
// of `parent` level is where the pointer leads in a sound tree: one level
// below. A damaged file's pointer may lead anywhere, even back up.
inline bool ChildLevel(uint8_t parent, uint8_t level) { return level + 1 == parent; }

}  // namespace

IndObj* TM::Reach(ZrTransactionContext* context, uint32_t id, bool& linked, int& error) {
  // A node of the index class is an IndObj (Parked checked it).
  if (XObj* parked = tree_->cache->Parked(id)) {
    linked = false;
    error = 0;
    return static_cast<IndObj*>(parked);
  }
  linked = true;
  return Fetch(context, id, error);
}

void TM::Leave(ZrTransactionContext* context, IndObj* node, bool linked) {
  if (linked) Put(context, node);
}

int TM::Descend(ZrTransactionContext* context, const unsigned char* key, uint32_t keyLength, int prefix,
                int lookAhead, IndObj*& leaf, uint16_t& position, bool onward, bool hinted, bool* linked) {
  int error = 0;
  // The way down is kept only for a caller that holds the cache.
  const bool keep = hinted;
  if (keep) path_.complete = false;
  // A caller that asks whether the leaf is linked takes the parked nodes
  // of the way down without a link (Reach), as their fetch and release
  // would change nothing.
  const bool reach = linked != nullptr && tree_->cache->Parks();
  bool nodeLinked = true;
  // The compare of the tree (each node's), for every node of the way down.
  const XKeyCompare& keys = keys_;
  if (hinted && prefix == 0 && lookAhead == 0 && HintHolds()) {
    IndObj* hinted = reach ? Reach(context, hint_.leaf, nodeLinked, error) : Fetch(context, hint_.leaf, error);
    if (hinted != nullptr && hinted->IsLeaf()) {
      const int found = hinted->SearchBehindLast(keys, key, keyLength, position);
      uint32_t prev = 0, next = 0;
      hinted->GetPrev(prev);
      hinted->GetNext(next);
      if (KeyWithin(found, position, hinted->GetEntryCount(), prev, next)) {
        leaf = hinted;
        if (linked != nullptr) *linked = nodeLinked;
        return found;
      }
    }
    if (hinted != nullptr) Leave(context, hinted, nodeLinked);
    error = 0;
  }
  IndObj* node = reach ? Reach(context, tree_->root, nodeLinked, error) : Fetch(context, tree_->root, error);
  if (node == nullptr) return error;
  const unsigned char order = XByteOrder(tree_->file->byteOrder);
  while (node->IsInner()) {
    uint16_t at = 0;
    int found = node->Search(keys, key, keyLength, false, false, at);
    if (keep && node->GetLevel() < kPathLevels) {
      path_.id[node->GetLevel()] = node->GetId();
      path_.at[node->GetLevel()] = at;
      path_.found[node->GetLevel()] = found;
    }
    uint32_t child = 0;
    bool childLinked = true;
    int result = node->InnerChildAt(found == 0 ? at : static_cast<uint16_t>(at - 1), order, child);
    IndObj* next = result == 0 ? (reach ? Reach(context, child, childLinked, result) : Fetch(context, child, result))
                               : nullptr;
    if (next != nullptr && !ChildLevel(node->GetLevel(), next->GetLevel())) {
      Leave(context, next, childLinked);
      next = nullptr;
      result = ERR_X_NOT_IN_TREE;
    }
    // An insert's way down keeps its inner nodes until it knows whether the
    // leaf takes the entry: a full leaf's update goes down the same nodes
    // (and fetches those it passed without a link).
    if (!nodeLinked) {
    } else if (keep && heldCount_ < kPathLevels) {
      held_[heldCount_++] = node;
    } else {
      Put(context, node);
    }
    if (next == nullptr) {
      ReleaseHeld(context);
      return result;
    }
    node = next;
    nodeLinked = childLinked;
  }
  int result = node->Search(keys, key, keyLength, prefix != 0, lookAhead != 0, position);
  if (keep) {
    path_.id[XN_KIND_LEAF] = node->GetId();
    path_.at[XN_KIND_LEAF] = position;
    path_.found[XN_KIND_LEAF] = result;
    path_.complete = true;
  }
  // A miss behind the last entry of a leaf lands on the first entry of the
  // next leaf (not for an insert, which belongs into the leaf found).
  XChainGuard chain(node->GetId());
  while (onward && result != 0 && position == node->GetEntryCount()) {
    uint32_t next = 0;
    node->GetNext(next);
    if (next == 0) break;
    IndObj* following = nullptr;
    if (chain.Passed(next)) {
      error = ERR_X_NOT_IN_TREE;
    } else if ((following = Fetch(context, next, error)) != nullptr && !following->IsLeaf()) {
      Put(context, following);
      following = nullptr;
      error = ERR_X_NOT_IN_TREE;
    }
    if (following == nullptr) {
      Leave(context, node, nodeLinked);
      return error;
    }
    Leave(context, node, nodeLinked);
    node = following;
    nodeLinked = true;
    result = node->Search(keys, key, keyLength, prefix != 0, lookAhead != 0, position);
  }
  leaf = node;
  if (linked != nullptr) *linked = nodeLinked;
  return result;
}

int TM::DescendEdge(ZrTransactionContext* context, bool last, IndObj*& leaf) {
  int error = 0;
  IndObj* node = Fetch(context, tree_->root, error);
  if (node == nullptr) return error;
  while (node->IsInner()) {
    uint32_t child = 0;
    int result = node->ChildAt(last ? static_cast<uint16_t>(node->GetEntryCount() - 1) : 0, child);
    IndObj* next = result == 0 ? Fetch(context, child, result) : nullptr;
    if (next != nullptr && !ChildLevel(node->GetLevel(), next->GetLevel())) {
      Put(context, next);
      next = nullptr;
      result = ERR_X_NOT_IN_TREE;
    }
    Put(context, node);
    if (next == nullptr) return result;
    node = next;
  }
  leaf = node;
  return 0;
}

// Moves to the next (previous) leaf; 1 when there is none (the leaf stays).
// A link to a node that is no leaf, or back to a leaf the walk passed, is
// refused.
int TM::NextLeaf(ZrTransactionContext* context, IndObj*& leaf, bool forward, XChainGuard& chain) {
  uint32_t id = 0;
  if (forward)
    leaf->GetNext(id);
  else
    leaf->GetPrev(id);
  if (id == 0) return 1;
  if (chain.Passed(id)) return ERR_X_NOT_IN_TREE;
  int error = 0;
  IndObj* node = Fetch(context, id, error);
  if (node == nullptr) return error;
  // A step of one entry per call never comes back to the leaf it set out
  // from, so a ring is told by each step alone: the leaf reached must name
  // the one left as its neighbour.
  uint32_t back = 0;
  if (node->IsLeaf()) {
    if (forward)
      node->GetPrev(back);
    else
      node->GetNext(back);
  }
  if (!node->IsLeaf() || back != leaf->GetId()) {
    Put(context, node);
    return ERR_X_NOT_IN_TREE;
  }
  Put(context, leaf);
  leaf = node;
  return 0;
}

// ---- Locate

int TM::Locate(ZrTransactionContext* context, tmcru_t& cursor, IndObj*& node) {
  XObjMgr* cache = tree_->cache;
  if (node != nullptr && node->GetId() != cursor.leaf) {
    Put(context, node);
    node = nullptr;
  }
  if (cursor.leaf != 0 && node == nullptr) {
    int error = 0;
    XObj* fetched = cache->GetObj(context, cursor.leaf, X_CLASS_INDEX, XN_KIND_LEAF, error);
    if (fetched == nullptr && error != ERR_X_WRONG_NODE_KIND && error != ERR_X_NOT_IN_TREE) return error;
    if (fetched != nullptr && !fetched->AsIndObj()->IsLeaf()) {
      Put(context, fetched);
      fetched = nullptr;
    }
    node = fetched != nullptr ? fetched->AsIndObj() : nullptr;
  }
  if (node != nullptr) {
    if (cursor.changes == cache->ChangeCounter()) return 0;
    if (cursor.status == X_BEFORE_FIRST || cursor.status == X_AFTER_LAST) {
      const bool forward = cursor.status == X_AFTER_LAST;
      XChainGuard chain(node->GetId());
      int result;
      while ((result = NextLeaf(context, node, forward, chain)) == 0) {
      }
      if (result < 0) return result;
      Take(cursor, node, forward ? node->GetEntryCount() : 0, cursor.status);
      return 0;
    }
    uint16_t position = 0;
    int found = node->Search(keys_, cursor.key, cursor.keyLength, false, false, position);
    uint32_t prev = 0, next = 0;
    node->GetPrev(prev);
    node->GetNext(next);
    const bool boundary = (position == 0 && prev != 0) || (position == node->GetEntryCount() && next != 0);
    if (found == 0 || !boundary) {
      int16_t status = found == 0 ? 0 : position == node->GetEntryCount() ? X_AFTER_LAST : ERR_X_NOT_FOUND;
      Take(cursor, node, position, status);
      return 0;
    }
    Put(context, node);
    node = nullptr;
  }
  // The leaf is gone or the key lies at its boundary: search from the root.
  if (cursor.status == X_BEFORE_FIRST || cursor.status == X_AFTER_LAST) {
    const bool last = cursor.status == X_AFTER_LAST;
    int result = DescendEdge(context, last, node);
    if (result < 0) return result;
    Take(cursor, node, last ? node->GetEntryCount() : 0, cursor.status);
    return 0;
  }
  uint16_t position = 0;
  int found = Descend(context, cursor.key, cursor.keyLength, 0, 0, node, position);
  if (found < 0 && found != ERR_X_NOT_FOUND) return found;
  uint32_t next = 0;
  node->GetNext(next);
  int16_t status = found == 0 ? 0 : (position == node->GetEntryCount() && next == 0) ? X_AFTER_LAST : ERR_X_NOT_FOUND;
  Take(cursor, node, position, status);
  return 0;
}

// ---- Insert and delete

int TM::Insert(ZrTransactionContext* context, tmcru_t& cursor, uint32_t keyLength, const unsigned char* key,
               uint32_t dataLength, const unsigned char* data, unsigned char* present, uint32_t* presentLength) {
  XObjMgr::Hold hold(tree_->cache);
  stood_ = false;
  failed_ = 0;
  // The present entry's data is handed over only where the way down found
  // the key (a key found further on, in a damaged tree, hands nothing).
  const uint32_t room = presentLength != nullptr ? *presentLength : 0;
  if (presentLength != nullptr) *presentLength = 0;
  if (tree_->root == 0) return ERR_X_NOT_FOUND;
  if (keyLength > tree_->keyLength || dataLength > tree_->leafDataWidth) return ERR_ZR_INVALID_PARAMETER;
  if (!Scratch::Available(*this)) return ERR_X_NO_MEMORY;
  XObjMgr* cache = tree_->cache;
  std::memcpy(cursor.key, key, keyLength);
  cursor.keyLength = static_cast<uint8_t>(keyLength);
  IndObj* leaf = nullptr;
  uint16_t position = 0;
  heldCount_ = 0;
  // The leaf found, linked or (parked) not: each let-go below is Leave.
  bool linked = true;
  int found = Descend(context, key, keyLength, 0, 0, leaf, position, false, true, &linked);
  if (found < 0 && found != ERR_X_NOT_FOUND) {
    ReleaseHeld(context);
    return found;
  }
  const bool fromRoot = path_.complete && leaf->GetId() == path_.id[XN_KIND_LEAF];
  if (found == 0) {
    ReleaseHeld(context);
    Take(cursor, leaf, position, 0);
    if (present != nullptr && presentLength != nullptr) {
      // What a search of the key would answer, without its way down again.
      uint32_t none = 0, length = room;
      if (CopyOut(leaf, position, nullptr, none, present, length) == 0) {
        *presentLength = length;
        NoteLeaf(leaf->GetId(), position + 1u == leaf->GetEntryCount());
      }
    }
    Leave(context, leaf, linked);
    return ERR_X_KEY_PRESENT;
  }
  int result = leaf->InsertLeaf(position, key, keyLength, data, dataLength);
  // The way down's inner nodes are let go in their order, unless the full
  // leaf's update follows them.
  if (result != ERR_X_NODE_FULL || !fromRoot) ReleaseHeld(context);
  if (result == 0) {
    // A parked leaf is changed already inside the file transaction: its
    // write is deferred as it stands (WriteOrDefer would find it dirty).
    result = linked ? cache->WriteOrDefer(context, leaf) : 0;
    if (result < 0) {
      leaf->Remove(position);
    } else {
      cache->Touch();
      Take(cursor, leaf, position, 0);
      const bool lastInLeaf = position + 1u == leaf->GetEntryCount();
      NoteLeaf(leaf->GetId(), lastInLeaf);
      // A whole key that went behind the tree's last entry is the tree's
      // last now: an ascending run's next key is known absent without a
      // search.
      uint32_t next = 0;
      if (lastInLeaf && keyLength == tree_->keyLength && leaf->GetNext(next) == 0 && next == 0)
        NoteEnd(key, keyLength, true);
    }
    Leave(context, leaf, linked);
    return result < 0 ? result : 0;
  }
  if (result != ERR_X_NODE_FULL) {
    Leave(context, leaf, linked);
    return result;
  }
  // The full leaf's way: the entry goes down the recursive update as a
  // record, through the nodes of the way down, which the update takes over
  // (the leaf with them) and lets go as it leaves each; it fetches those
  // taken without a link.
  if (!linked) {
  } else if (fromRoot && heldCount_ < kPathLevels + 1) {
    held_[heldCount_++] = leaf;
  } else {
    Put(context, leaf);
  }
  Scratch scratch(*this);
  unsigned char* record = scratch.record[0];
  XEntrySet(record, 0, key, static_cast<uint8_t>(keyLength), data, static_cast<uint8_t>(dataLength));
  unsigned char* separator = scratch.record[1];
  landed_.leaf = 0;
  // A way down from the root (not from the hinted leaf) serves this insert's
  // update: the full leaf refused the entry, so nothing changed in between.
  path_.usable = fromRoot;
  for (auto& done : splits_) done.valid = false;
  result = Update(context, tree_->root, nullptr, 0, record, X_UPDATE_INSERT, separator);
  path_.usable = false;
  ReleaseHeld(context);
  if (result == X_NODE_SPLIT) {
    result = Grow(context, separator);
    // A root that cannot grow takes its split back (and those below it).
    if (result < 0)
      for (uint8_t level = kPathLevels; level > 0; --level)
        if (splits_[level].valid && splits_[level].node == tree_->root) {
          Unsplit(context, level, record);
          break;
        }
  }
  cache->Touch();
  if (result < 0) return result;
  result = Kept(result);
  if (landed_.leaf != 0) {
    // The update saw where the key went: no way down from the root again.
    TakeEntry(cursor, landed_.leaf, landed_.position, 0, landed_.key);
    NoteLeaf(landed_.leaf, landed_.last);
    return result;
  }
  leaf = nullptr;
  if (Descend(context, key, keyLength, 0, 0, leaf, position) == 0) Take(cursor, leaf, position, 0);
  Put(context, leaf);
  return result;
}

void TM::Keep(ZrTransactionContext* context, XObj* node) {
  XObjMgr* cache = tree_->cache;
  const int result = cache->WriteOrDefer(context, node);
  if (result < 0) {
    cache->SetDirty(context, node);
    if (failed_ == 0) failed_ = result;
  }
}

int TM::Kept(int result) {
  if (failed_ == 0) return result;
  stood_ = true;
  return failed_;
}

int TM::Delete(ZrTransactionContext* context, tmcru_t& cursor) {
  XObjMgr::Hold hold(tree_->cache);
  stood_ = false;
  failed_ = 0;
  if (cursor.status != 0) return ERR_X_NOT_FOUND;
  Scratch scratch(*this);
  if (!scratch.Ok()) return ERR_X_NO_MEMORY;
  XObjMgr* cache = tree_->cache;
  IndObj* leaf = nullptr;
  int result = Locate(context, cursor, leaf);
  if (result < 0) return result;
  if (cursor.status != 0) {
    Put(context, leaf);
    return ERR_X_NOT_FOUND;
  }
  if (leaf->GetUsed() - leaf->EntrySize() > static_cast<uint32_t>(tree_->nodeSize / 4)) {
    // A leaf that cannot be written takes its entry back, as an insert's
    // leaf gives it up: the tree stays as the file holds it.
    unsigned char* record = scratch.record[0];
    const bool wasDirty = leaf->IsDirty();
    result = leaf->GetEntry(cursor.position, record);
    if (result == 0) result = leaf->RemoveAt(context, cursor.position);
    if (result == 0) {
      result = cache->WriteOrDefer(context, leaf);
      if (result < 0) {
        leaf->Insert(cursor.position, record, X_INSERT_NO_CHECK);
        if (!wasDirty) cache->Cleaned(leaf);
        Put(context, leaf);
        return result;
      }
    }
    Put(context, leaf);
  } else {
    Put(context, leaf);
    unsigned char* record = scratch.record[0];
    XEntrySet(record, 0, cursor.key, cursor.keyLength, nullptr, 0);
    emptiedCount_ = 0;
    result = Update(context, tree_->root, nullptr, 0, record, X_UPDATE_DELETE, scratch.record[1]);
    if (result == ERR_X_UNDERFLOW) result = Shrink(context);
    // The records of the nodes that merges emptied go once every node that
    // named them is written.
    const int freed = FreeEmptied(context, result >= 0 && failed_ == 0, result >= 0);
    if (result >= 0 && freed < 0 && failed_ == 0) failed_ = freed;
    if (result >= 0) result = Kept(result);
  }
  cache->Touch();
  cursor.status = ERR_X_NOT_FOUND;
  return result < 0 ? result : 0;
}

int TM::Grow(ZrTransactionContext* context, const unsigned char* separator) {
  XObjMgr* cache = tree_->cache;
  int error = 0;
  IndObj* root = Fetch(context, tree_->root, error);
  if (root == nullptr) return error;
  XObj* fresh = cache->GetObj(context, 0, X_CLASS_INDEX, static_cast<uint8_t>(root->GetLevel() + 1), error);
  if (fresh == nullptr) {
    Put(context, root);
    return error;
  }
  root->Exchange(fresh);
  int result = fresh->Store(context);
  if (result < 0) {
    root->Exchange(fresh);
    Put(context, fresh);
    Put(context, root);
    return result;
  }
  unsigned char record[kRecordRoom];
  XEntrySet(record, fresh->GetId(), nullptr, 0, nullptr, 0);
  result = root->Insert(0, record, 0);
  if (result == 0) result = root->Insert(1, separator, 0);
  if (result == 0) {
    // The halves of the old root are written under their own ids: the new
    // root cannot be taken back. A root that cannot be written now stays
    // changed (dirty), so that the next write-back of the tree writes it.
    Keep(context, root);
  }
  Put(context, fresh);
  Put(context, root);
  return result < 0 ? result : 0;
}

int TM::Shrink(ZrTransactionContext* context) {
  XObjMgr* cache = tree_->cache;
  int error = 0;
  IndObj* root = Fetch(context, tree_->root, error);
  if (root == nullptr) return error;
  uint32_t only = 0;
  if (root->GetEntryCount() != 1 || root->GetLevel() <= 1 || root->ChildAt(0, only) != 0) {
    Put(context, root);
    return 0;
  }
  IndObj* child = Fetch(context, only, error);
  if (child != nullptr && !ChildLevel(root->GetLevel(), child->GetLevel())) {
    Put(context, child);
    child = nullptr;
    error = ERR_X_NOT_IN_TREE;
  }
  if (child == nullptr) {
    Put(context, root);
    return error;
  }
  // The root takes the child's entries under its own id and is written
  // before the child's record is freed: until the root is written the file
  // leads through the old root to the child's record. A root that cannot be
  // written stays changed (dirty), so that the tree's next write-back writes
  // it, and the child's record goes once every node is written; its node,
  // holding the old root's entries now, is never written.
  root->Exchange(child);
  int result = cache->WriteOrDefer(context, root);
  if (result < 0) {
    cache->SetDirty(context, root);
    cache->FreeWhenWritten(context, child);
  } else {
    // A record that cannot be freed is freed again later, where it is whole.
    result = child->FreeOut(context);
  }
  if (result < 0 && failed_ == 0) failed_ = result;
  Put(context, child);
  Put(context, root);
  return 0;
}

// ---- The recursive update

int TM::Update(ZrTransactionContext* context, uint32_t id, IndObj* parent, uint16_t position,
               const unsigned char* record, int operation, unsigned char* separator) {
  int error = 0;
  // A node the way down did not hold: without a link when it is parked
  // (Reach).
  bool linked = true;
  IndObj* node = TakeHeld(id);
  if (node == nullptr) node = tree_->cache->Parks() ? Reach(context, id, linked, error) : Fetch(context, id, error);
  if (node == nullptr) return error;
  if (parent != nullptr && !ChildLevel(parent->GetLevel(), node->GetLevel())) {
    Leave(context, node, linked);
    return ERR_X_NOT_IN_TREE;
  }
  uint16_t at = 0;
  int found = SearchOnPath(node, id, record, at);
  // The leaf's entry count with the inserted entry, before it settled.
  uint32_t inserted = 0;
  // Where an inner node took the separator of its child's split (0: none).
  uint16_t tookSeparator = 0;
  // Whether the child split (its split stands written when this node
  // cannot take the separator: Unsplit then takes it back).
  bool childSplit = false;
  // The entry a leaf gave up to a delete, and the leaf's count after it
  // (kNone: no entry taken).
  constexpr uint32_t kNone = UINT32_MAX;
  unsigned char removed[kRecordRoom];
  uint32_t removedCount = kNone;
  bool removedDirty = false;
  if (node->IsInner()) {
    const uint16_t childPosition = found == 0 ? at : static_cast<uint16_t>(at - 1);
    uint32_t child = 0;
    int result = node->InnerChildAt(childPosition, XByteOrder(tree_->file->byteOrder), child);
    unsigned char childSeparator[kRecordRoom];
    if (result == 0) result = Update(context, child, node, childPosition, record, operation, childSeparator);
    if (result == X_NODE_EMPTIED) {
      result = node->RemoveAt(context, childPosition);
    } else if (result == X_NODE_SPLIT) {
      childSplit = true;
      result = node->Insert(static_cast<uint16_t>(childPosition + 1), childSeparator, X_INSERT_NO_CHECK);
      if (result == 0) tookSeparator = static_cast<uint16_t>(childPosition + 1);
      if (result == 0) tree_->cache->SetDirty(context, node);
    } else if (result == X_NODE_BALANCED) {
      result = 0;
    } else {
      Leave(context, node, linked);
      return result < 0 ? result : 0;
    }
    if (result < 0) {
      if (childSplit) Unsplit(context, static_cast<uint8_t>(node->GetLevel() - 1), record);
      Leave(context, node, linked);
      return result;
    }
  } else if (operation == X_UPDATE_INSERT) {
    if (found == 0) {
      Leave(context, node, linked);
      return ERR_X_KEY_PRESENT;
    }
    int result = node->Insert(at, record, X_INSERT_NO_CHECK);
    if (result < 0) {
      Leave(context, node, linked);
      return result;
    }
    inserted = node->GetEntryCount();
    tree_->cache->SetDirty(context, node);
  } else {
    if (found != 0) {
      Leave(context, node, linked);
      return ERR_X_NOT_FOUND;
    }
    removedDirty = node->IsDirty();
    if (node->GetEntry(at, removed) == 0) removedCount = node->GetEntryCount() - 1u;
    node->RemoveAt(context, at);
  }
  // A node that settles by balancing or splitting may leave the tree (or
  // change as a fetched node does): it takes its link now, as its fetch
  // would have.
  if (!linked && (operation == X_UPDATE_DELETE || node->GetUsed() > node->GetNodeSize())) {
    tree_->cache->AddRef(node);
    linked = true;
  }
  int result = Settle(context, node, parent, position, operation, separator);
  if (result < 0 && node->GetUsed() > node->GetNodeSize()) {
    // A node that took an entry could not settle (a sibling or a new node
    // failed): the entry leaves it again, so that the cache neither holds
    // nor later writes a node beyond its size. The node is as it was
    // before; a child's completed split stays as written.
    uint16_t back = 0;
    if (node->IsLeaf() && node->Search(keys_, XEntryKey(record), XEntryKeyLength(record), false, false, back) == 0)
      node->Remove(back);
    else if (tookSeparator != 0 && tookSeparator < node->GetEntryCount())
      node->Remove(tookSeparator);
  } else if (result < 0 && removedCount != kNone && node->GetEntryCount() == removedCount) {
    // A leaf that gave up an entry and could not be written, its entries
    // moved nowhere: the entry goes back, so that the leaf is as the file
    // holds it.
    node->Insert(at, removed, X_INSERT_NO_CHECK);
    if (!removedDirty) tree_->cache->Cleaned(node);
  }
  if (result < 0 && childSplit) Unsplit(context, static_cast<uint8_t>(node->GetLevel() - 1), record);
  if (result == X_NODE_SPLIT && node->GetLevel() <= kPathLevels) {
    SplitDone& done = splits_[node->GetLevel()];
    done.valid = true;
    done.node = node->GetId();
    done.fresh = XEntryPointer(separator);
    done.took = tookSeparator;
    done.keyLength = XEntryKeyLength(separator);
    std::memcpy(done.key, XEntryKey(separator), done.keyLength);
  }
  if (operation == X_UPDATE_INSERT && node->IsLeaf() && result >= 0 && result != X_NODE_EMPTIED)
    NoteLanded(context, node, record, at, inserted);
  Leave(context, node, linked);
  return result;
}

// A split of this insert whose separator the parent could not take (the
// parent's own split, or the root's growth, found no new record): the new
// node's entry goes back, the entry the node took leaves it (the inserted
// record, or the separator of its child's split, which is taken back in
// turn), and the new node's record is freed. The nodes are written from
// the top down; one that cannot be written stays dirty.
void TM::Unsplit(ZrTransactionContext* context, uint8_t level, const unsigned char* record) {
  if (level > kPathLevels || !splits_[level].valid) return;
  SplitDone& done = splits_[level];
  done.valid = false;
  int error = 0;
  IndObj* node = Fetch(context, done.node, error);
  IndObj* fresh = node != nullptr ? Fetch(context, done.fresh, error) : nullptr;
  if (fresh == nullptr || fresh->GetLevel() != node->GetLevel()) {
    Put(context, fresh);
    Put(context, node);
    return;
  }
  unsigned char entry[kRecordRoom];
  if (node->IsLeaf()) {
    for (uint16_t i = 0; i < fresh->GetEntryCount(); ++i)
      if (fresh->GetEntry(i, entry) == 0) node->Insert(node->GetEntryCount(), entry, X_INSERT_NO_CHECK);
    uint16_t back = 0;
    if (node->Search(keys_, XEntryKey(record), XEntryKeyLength(record), false, false, back) == 0) node->Remove(back);
    uint32_t next = 0;
    fresh->GetNext(next);
    IndObj* right = next != 0 ? Fetch(context, next, error) : nullptr;
    node->SetNext(context, next);
    Keep(context, node);
    if (right != nullptr) {
      right->SetPrev(context, node->GetId());
      Keep(context, right);
    }
    Put(context, right);
  } else {
    uint32_t child = 0;
    fresh->ChildAt(0, child);
    XEntrySet(entry, child, done.key, done.keyLength, nullptr, 0);
    node->Insert(node->GetEntryCount(), entry, X_INSERT_NO_CHECK);
    if (done.took != 0 && done.took < node->GetEntryCount()) node->Remove(done.took);
    tree_->cache->SetDirty(context, node);
    Keep(context, node);
    Unsplit(context, static_cast<uint8_t>(level - 1), record);
  }
  // A record that cannot be freed is left over.
  fresh->Free(context);
  Put(context, fresh);
  Put(context, node);
}

// After a leaf took an insert and settled: the key is in the leaf, or in
// the previous leaf (balanced towards the left) when it would stand before
// the leaf's first entry, else in the next leaf (balanced towards the right
// or split off).
void TM::NoteLanded(ZrTransactionContext* context, IndObj* node, const unsigned char* record, uint16_t place,
                    uint32_t inserted) {
  const unsigned char* key = XEntryKey(record);
  const uint32_t keyLength = XEntryKeyLength(record);
  // Entries that left the leaf as it settled went from its front (to the
  // left sibling) or from its back (to the right sibling or a new leaf):
  // a key still in the leaf stands at its place, or as many places before
  // it. Its bytes tell (keys are unique); else the leaf is searched.
  const uint32_t count = node->GetEntryCount();
  const uint32_t gone = inserted > count ? inserted - count : 0;
  const uint32_t width = node->GetKeyLength();
  const uint32_t given = keyLength < width ? keyLength : width;
  const auto holds = [&](IndObj* in, uint32_t position) {
    if (position >= in->GetEntryCount()) return false;
    int error = 0;
    const unsigned char* entry = in->KeyAt(static_cast<uint16_t>(position), error);
    if (entry == nullptr || std::memcmp(entry, key, given) != 0) return false;
    for (uint32_t i = given; i < width; ++i)
      if (entry[i] != 0) return false;
    return true;
  };
  uint16_t at = 0;
  int found = ERR_X_NOT_FOUND;
  IndObj* leaf = node;
  if (inserted != 0 && holds(node, place)) {
    at = place;
    found = 0;
  } else if (inserted != 0 && gone > 0 && place >= gone && holds(node, place - gone)) {
    at = static_cast<uint16_t>(place - gone);
    found = 0;
  } else if (inserted != 0 && gone > 0 && (place < gone || place >= count)) {
    // Gone with the entries before it to the end of the left sibling, or
    // with those behind it to the front of the right one (or a new leaf).
    uint32_t id = 0;
    if (place < gone)
      node->GetPrev(id);
    else
      node->GetNext(id);
    // The search below would go to the same sibling: without it, the key's
    // place is not known either.
    int error = 0;
    IndObj* sibling = id != 0 ? Fetch(context, id, error) : nullptr;
    if (sibling == nullptr) return;
    const uint32_t siblingCount = sibling->GetEntryCount();
    const uint32_t there = place < gone ? siblingCount + place - gone : place - count;
    if ((place >= gone || siblingCount >= gone) && holds(sibling, there)) {
      leaf = sibling;
      at = static_cast<uint16_t>(there);
      found = 0;
    } else {
      Put(context, sibling);
    }
  }
  if (found != 0) found = node->Search(keys_, key, keyLength, false, false, at);
  if (found != 0) {
    uint32_t id = 0;
    if (at == 0)
      node->GetPrev(id);
    else
      node->GetNext(id);
    int error = 0;
    leaf = id != 0 ? Fetch(context, id, error) : nullptr;
    if (leaf == nullptr) return;
    found = leaf->Search(keys_, key, keyLength, false, false, at);
  }
  int error = 0;
  const unsigned char* entry = found == 0 ? leaf->KeyAt(at, error) : nullptr;
  if (entry != nullptr) {
    landed_.leaf = leaf->GetId();
    landed_.position = at;
    landed_.last = at + 1u == leaf->GetEntryCount();
    std::memcpy(landed_.key, entry, tree_->keyLength);
  }
  if (leaf != node) Put(context, leaf);
}

int TM::SearchOnPath(IndObj* node, uint32_t id, const unsigned char* record, uint16_t& at) {
  const uint8_t level = node->GetLevel();
  if (path_.usable && level < kPathLevels && path_.id[level] == id) {
    at = path_.at[level];
    return path_.found[level];
  }
  return node->Search(keys_, XEntryKey(record), XEntryKeyLength(record), false, false, at);
}

int TM::Settle(ZrTransactionContext* context, IndObj* node, IndObj* parent, uint16_t position, int operation,
               unsigned char* separator) {
  XObjMgr* cache = tree_->cache;
  const uint32_t size = node->GetNodeSize();
  const bool over = node->GetUsed() > size;
  // A leaf is the change's first node: where it alone changes, a write
  // that fails is answered and the leaf's change taken back (Update). An
  // inner node's write comes after its child's.
  const auto write = [&]() {
    if (!node->IsLeaf()) {
      Keep(context, node);
      return 0;
    }
    int result = cache->WriteOrDefer(context, node);
    return result < 0 ? result : 0;
  };
  if (parent == nullptr) {
    if (over) return Split(context, node, separator);
    if (node->GetLevel() > 1 && node->GetEntryCount() == 1) return ERR_X_UNDERFLOW;
    return write();
  }
  const bool under = operation == X_UPDATE_DELETE && node->GetUsed() < size / 4;
  if (!over && !under) return write();
  int error = 0;
  unsigned char newSeparator[256];
  // A sibling parked inside the file transaction is taken without a link
  // (Reach) and is changed already: balancing empties the node, never the
  // sibling, and the sibling's write stays deferred as it stands.
  const bool parks = cache->Parks();
  bool linked = true;
  // A sibling is of the node's level (a damaged link may lead elsewhere).
  const auto sibling = [&](uint32_t id) {
    linked = true;
    IndObj* found = id == 0 ? nullptr : parks ? Reach(context, id, linked, error) : Fetch(context, id, error);
    if (found != nullptr && found->GetLevel() != node->GetLevel()) {
      Leave(context, found, linked);
      found = nullptr;
      error = ERR_X_NOT_IN_TREE;
    }
    return found;
  };
  // The left sibling first.
  if (position > 0) {
    uint32_t id = 0;
    if (node->IsLeaf())
      node->GetPrev(id);
    else
      parent->ChildAt(static_cast<uint16_t>(position - 1), id);
    IndObj* left = sibling(id);
    if (left == nullptr && id != 0) return error;
    const unsigned char* key = parent->KeyAt(position, error);
    int balanced = left != nullptr && key != nullptr
                       ? IndObj::Balance(context, left, node, key, X_TOWARDS_LEFT, newSeparator)
                       : ERR_X_NOT_FOUND;
    if (balanced == 0 || balanced == X_NODE_EMPTIED) {
      // Both nodes changed: the balance stands, a node that cannot be
      // written stays dirty (Keep).
      if (linked) Keep(context, left);
      if (balanced == 0) Keep(context, node);
      int result = balanced == 0 ? parent->SetKeyAt(context, position, newSeparator) : 0;
      if (left != nullptr) Leave(context, left, linked);
      if (result < 0) return result;
      return balanced == 0 ? X_NODE_BALANCED : TakeOut(context, node);
    }
    if (left != nullptr) Leave(context, left, linked);
  }
  // Then the right sibling.
  if (position + 1 < parent->GetEntryCount()) {
    uint32_t id = 0;
    if (node->IsLeaf())
      node->GetNext(id);
    else
      parent->ChildAt(static_cast<uint16_t>(position + 1), id);
    IndObj* right = sibling(id);
    if (right == nullptr && id != 0) return error;
    const unsigned char* key = parent->KeyAt(static_cast<uint16_t>(position + 1), error);
    int balanced = right != nullptr && key != nullptr
                       ? IndObj::Balance(context, node, right, key, X_TOWARDS_RIGHT, newSeparator)
                       : ERR_X_NOT_FOUND;
    if (balanced == 0 || balanced == X_NODE_EMPTIED) {
      if (linked) Keep(context, right);
      if (balanced == 0) Keep(context, node);
      int result = balanced == 0 ? parent->SetKeyAt(context, static_cast<uint16_t>(position + 1), newSeparator) : 0;
      if (result == 0 && balanced == X_NODE_EMPTIED && position > 0) {
        // The right sibling's entry takes the emptied node's separator.
        const unsigned char* own = parent->KeyAt(position, error);
        if (own != nullptr) result = parent->SetKeyAt(context, static_cast<uint16_t>(position + 1), own);
      }
      if (right != nullptr) Leave(context, right, linked);
      if (result < 0) return result;
      return balanced == 0 ? X_NODE_BALANCED : TakeOut(context, node);
    }
    if (right != nullptr) Leave(context, right, linked);
  }
  if (over) return Split(context, node, separator);
  return write();
}

// A node emptied by balancing leaves the tree: a leaf is unlinked from its
// neighbours, then its record is freed; the parent deletes its entry.
int TM::TakeOut(ZrTransactionContext* context, IndObj* node) {
  if (node->IsLeaf()) {
    uint32_t prev = 0, next = 0;
    node->GetPrev(prev);
    node->GetNext(next);
    int error = 0;
    IndObj* left = prev != 0 ? Fetch(context, prev, error) : nullptr;
    if (left == nullptr && prev != 0) return error;
    IndObj* right = next != 0 ? Fetch(context, next, error) : nullptr;
    if (right == nullptr && next != 0) {
      Put(context, left);
      return error;
    }
    // The neighbours link past the node; they hold the tree's entries as
    // written already, so that a neighbour not written stays dirty (Keep).
    if (left != nullptr) {
      left->SetNext(context, next);
      Keep(context, left);
    }
    if (right != nullptr) {
      right->SetPrev(context, prev);
      Keep(context, right);
    }
    Put(context, right);
    Put(context, left);
  }
  // The parent that names the node is written only after this: the record
  // is freed once the delete's nodes are written (FreeEmptied), so that
  // until then the file's parent leads to the node's old record.
  if (emptiedCount_ < kPathLevels) {
    tree_->cache->AddRef(node);
    emptied_[emptiedCount_++] = node;
    return X_NODE_EMPTIED;
  }
  int result = node->Free(context);
  return result < 0 ? result : X_NODE_EMPTIED;
}

int TM::FreeEmptied(ZrTransactionContext* context, bool written, bool stands) {
  XObjMgr* cache = tree_->cache;
  int result = 0;
  for (uint32_t i = 0; i < emptiedCount_; ++i) {
    IndObj* node = emptied_[i];
    emptied_[i] = nullptr;
    if (written) {
      const int freed = node->FreeOut(context);
      if (freed < 0 && result == 0) result = freed;
    } else if (stands) {
      // The delete stands in memory, a node that names the record on file
      // left unwritten: the emptied node, which holds nothing the tree
      // needs, is never written over it, and the record goes once every
      // node is written.
      cache->FreeWhenWritten(context, node);
    } else {
      // The update failed on the way: a node may still name the record,
      // which is kept (left over), the emptied node never written over it.
      cache->Cleaned(node);
      cache->Drop(node, 1);
    }
    Put(context, node);
  }
  emptiedCount_ = 0;
  return result;
}

// Overflow that balancing did not cure: the node's last entry moves to a new
// node of the same level; the separator goes up with the new block id.
int TM::Split(ZrTransactionContext* context, IndObj* node, unsigned char* separator) {
  XObjMgr* cache = tree_->cache;
  int error = 0;
  XObj* made = cache->GetObj(context, 0, X_CLASS_INDEX, node->GetLevel(), error);
  if (made == nullptr) return error;
  IndObj* fresh = made->AsIndObj();
  unsigned char record[kRecordRoom];
  const uint16_t last = static_cast<uint16_t>(node->GetEntryCount() - 1);
  int result = node->GetEntry(last, record);
  if (result == 0) result = fresh->Insert(0, record, 0);
  if (result == 0) result = node->Remove(last);
  if (result < 0) {
    Put(context, fresh);
    return result;
  }
  // The new node's record comes first: until it is written, nothing of the
  // split is. Once it is, the split stands, and a node that cannot be
  // written stays dirty (Keep).
  if (node->IsLeaf()) {
    uint32_t next = 0;
    node->GetNext(next);
    IndObj* right = next != 0 ? Fetch(context, next, error) : nullptr;
    result = right == nullptr && next != 0 ? error : fresh->StoreBetween(context, node, right);
    if (result == 0) {
      node->SetNext(context, fresh->GetId());
      Keep(context, node);
      if (right != nullptr) {
        right->SetPrev(context, fresh->GetId());
        Keep(context, right);
      }
    }
    Put(context, right);
  } else {
    result = fresh->Store(context);
    if (result == 0) Keep(context, node);
  }
  if (result < 0) {
    node->Insert(last, record, X_INSERT_NO_CHECK);
    Put(context, fresh);
    return result;
  }
  XEntrySet(separator, fresh->GetId(), XEntryKey(record), XEntryKeyLength(record), nullptr, 0);
  Put(context, fresh);
  return X_NODE_SPLIT;
}

// ---- Cursor operations

int TM::UpdateData(ZrTransactionContext* context, tmcru_t& cursor, uint32_t dataLength, const unsigned char* data) {
  if (dataLength > tree_->leafDataWidth) return ERR_ZR_INVALID_PARAMETER;
  IndObj* leaf = nullptr;
  int result = Locate(context, cursor, leaf);
  if (result < 0) return result;
  if (cursor.status != 0) {
    Put(context, leaf);
    return ERR_X_KEY_PRESENT;
  }
  int error = 0;
  unsigned char* entry = leaf->EntryAt(cursor.position, error);
  if (entry == nullptr) {
    Put(context, leaf);
    return error;
  }
  unsigned char* at = entry + leaf->GetKeyLength();
  // A leaf that cannot be written takes its data back: the entry stays as
  // the file holds it (a list or tree the new data names may go again).
  const uint32_t width = leaf->GetEntryWidth();
  unsigned char old[kRecordRoom];
  std::memcpy(old, at, width);
  const bool wasDirty = leaf->IsDirty();
  std::memcpy(at, data, dataLength);
  std::memset(at + dataLength, 0, width - dataLength);
  tree_->cache->SetDirty(context, leaf);
  result = tree_->cache->WriteOrDefer(context, leaf);
  if (result < 0) {
    std::memcpy(at, old, width);
    if (!wasDirty) tree_->cache->Cleaned(leaf);
  }
  tree_->cache->Touch();
  cursor.changes = tree_->cache->ChangeCounter();
  Put(context, leaf);
  return result < 0 ? result : 0;
}

// If the entry has vanished, the result is ERR_X_NOT_FOUND and neither the buffers nor the lengths
// are changed.
int TM::Get(ZrTransactionContext* context, tmcru_t& cursor, unsigned char* key, uint32_t& keyLength,
            unsigned char* data, uint32_t& dataLength) {
  IndObj* leaf = nullptr;
  int result = Locate(context, cursor, leaf);
  if (result < 0) return result;
  result = cursor.status != 0 ? ERR_X_NOT_FOUND : CopyOut(leaf, cursor.position, key, keyLength, data, dataLength);
  Put(context, leaf);
  return result;
}

// A node on a search's way down: a node of the cache (held, or glanced at
// without a link when `linked` is false), or the image of a node the cache
// does not hold, read for this search only.
struct TM::Seen {
  IndObj* node = nullptr;
  const unsigned char* image = nullptr;
  uint32_t id = 0, prev = 0, next = 0;
  uint16_t count = 0;
  uint8_t level = 0;
  bool linked = false;
  const unsigned char* Entry(uint16_t position, uint32_t size) const {
    return position < count ? image + XN_LEAF_HEADER + static_cast<uint32_t>(position) * size : nullptr;
  }
};

// The levels, from the leaves up, whose nodes surely outnumber the nodes
// the cache keeps: every node holds at most a full node's entries, so the
// tree's entries give the least number of nodes on each level. A search
// that meets an uncached node of such a level reads it in place: loading
// it would push out a node of the upper levels, which every search
// passes, for one that the cache cannot keep for long anyway. Inside a
// file transaction none is: a search there mostly comes before a change of
// the leaf it finds, which the change then finds in the cache. An inner
// node of such a level is loaded all the same while the cache has room
// for it (DescendSeen): it pushes nothing out, and each inner node is
// passed by many more searches than a leaf.
uint8_t TM::CrowdedLevels() const {
  XObjMgr* cache = tree_->cache;
  const uint32_t key = tree_->keyLength;
  if (tree_->nodeSize <= XN_INNER_ENTRIES) return 0;
  if (BlkTransactionLevel(tree_->file->adam->GetBlkh()) != 0) return 0;
  // The answer of the last count, while its entries, limit and shape hold.
  const uint32_t limit = cache->GetLimit();
  const uint32_t entries = cache->GetStat(X_STAT_ENTRIES);
  Crowded& last = crowded_;
  if (last.known && last.entries == entries && last.limit == limit && last.nodeSize == tree_->nodeSize &&
      last.keyLength == key && last.leafDataWidth == tree_->leafDataWidth)
    return last.levels;
  const uint32_t leafFan = (tree_->nodeSize - XN_LEAF_HEADER) / (key + tree_->leafDataWidth);
  const uint32_t innerFan = (tree_->nodeSize - XN_INNER_ENTRIES) / (key + 4) + 1;
  if (leafFan == 0) return 0;
  uint8_t levels = 0;
  for (uint64_t nodes = entries / leafFan; nodes > limit && levels < 255; nodes /= innerFan) ++levels;
  last = Crowded{true, entries, limit, tree_->nodeSize, static_cast<uint8_t>(key), tree_->leafDataWidth, levels};
  return levels;
}

int TM::See(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, bool inPlace, Seen& seen,
            bool passing) {
  XObj* held = nullptr;
  int result = 0;
  if (passing && !inPlace) {
    // An inner node that the cache holds is searched for the child's id
    // only, before the next fetch: it needs no link. A node of the index
    // class is an IndObj (the glance checked it).
    XObj* cached = tree_->cache->Glance(id);
    if (cached != nullptr && cached->GetLevel() != XN_KIND_LEAF) {
      IndObj* node = static_cast<IndObj*>(cached);
      seen = Seen{node, node->Image(), id, 0, 0, node->GetEntryCount(), node->GetLevel(), false};
      return 0;
    }
  }
  if (inPlace) {
    result = tree_->cache->PeekNode(context, id, buffer, held);
  } else {
    held = tree_->cache->GetObj(context, id, X_CLASS_INDEX, XN_KIND_LEAF, result);
  }
  if (result < 0) return result;
  if (held != nullptr) {
    // Of the index class, as the fetch checked.
    IndObj* node = static_cast<IndObj*>(held);
    uint32_t prev = 0, next = 0;
    node->GetPrev(prev);
    node->GetNext(next);
    seen = Seen{node, node->Image(), id, prev, next, node->GetEntryCount(), node->GetLevel(), true};
    return 0;
  }
  // The image passed the checks of a node's load.
  const unsigned char order = XByteOrder(tree_->file->byteOrder);
  const unsigned char* image = buffer + tree_->file->recHdSize;
  const uint8_t level = image[XN_KIND];
  const bool leaf = level == XN_KIND_LEAF;
  seen = Seen{nullptr,
              image,
              id,
              leaf ? XImageLong(image + XN_PREV, order) : 0u,
              leaf ? XImageLong(image + XN_NEXT, order) : 0u,
              XImageShort(image + XN_COUNT, order),
              level,
              false};
  return 0;
}

int TM::SearchSeen(const Seen& seen, const XKeyCompare& nodes, const unsigned char* key, uint32_t keyLength,
                   bool prefix, bool lookAhead, uint16_t& position) const {
  if (seen.node != nullptr) return seen.node->Search(nodes, key, keyLength, prefix, lookAhead, position);
  const bool leaf = seen.level == XN_KIND_LEAF;
  const uint32_t size = tree_->keyLength + (leaf ? tree_->leafDataWidth : 4u);
  // The cache's tree is this one: its compare serves an image as well.
  const idxmgm_t& tree = *tree_;
  const auto ahead = [&](const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                         uint32_t rightLength, bool inPrefix) {
    return XCompareKeys(tree, left, leftLength, right, rightLength, inPrefix);
  };
  return XSearchEntriesBy(nodes, seen.image, seen.count, leaf, size, tree_->keyLength, key, keyLength, prefix,
                          lookAhead, ahead, position);
}

// Descend for a search that only reads: the same way and answer, with the
// nodes of crowded levels that the cache does not hold read in place.
int TM::DescendSeen(ZrTransactionContext* context, const unsigned char* key, uint32_t keyLength, int prefix,
                    int lookAhead, unsigned char* buffer, Seen& leaf, uint16_t& position) {
  const uint8_t crowded = CrowdedLevels();
  const XKeyCompare& nodes = keys_;
  Seen node;
  int result = 0;
  if (prefix == 0 && lookAhead == 0 && HintHolds()) {
    Seen hinted;
    if (See(context, hint_.leaf, buffer, crowded > 0, hinted) == 0) {
      if (hinted.level == XN_KIND_LEAF) {
        result = SearchSeen(hinted, nodes, key, keyLength, false, false, position);
        if (KeyWithin(result, position, hinted.count, hinted.prev, hinted.next)) {
          leaf = hinted;
          return result;
        }
      }
      Put(context, hinted.node);
    }
  }
  // The inner nodes from the root down are passed while the cache holds
  // them: each is left before its child is fetched.
  result = See(context, tree_->root, buffer, false, node, true);
  if (result < 0) return result;
  const unsigned char order = XByteOrder(tree_->file->byteOrder);
  while (node.level != XN_KIND_LEAF) {
    uint16_t at = 0;
    const int found = SearchSeen(node, nodes, key, keyLength, false, false, at);
    const uint16_t taken = found == 0 ? at : static_cast<uint16_t>(at - 1);
    uint32_t child = 0;
    if (node.node != nullptr) {
      // An inner node of the index class: its child read in line.
      result = node.node->InnerChildAt(taken, order, child);
    } else if (taken >= node.count) {
      result = ERR_X_POSITION;
    } else {
      const uint32_t size = tree_->keyLength + 4u;
      const unsigned char* from = taken == 0 ? node.image + XN_LEADING
                                             : node.image + XN_INNER_ENTRIES + (taken - 1u) * size + tree_->keyLength;
      child = XImageLong(from, order);
      result = 0;
    }
    Seen next;
    const int level = node.level - 1;
    const bool inPlace = level < crowded && (level == XN_KIND_LEAF || !tree_->cache->HasRoom());
    // A child passed while its parent's release is still to come would go
    // on the released list before the parent.
    const bool passing = level != XN_KIND_LEAF && !node.linked;
    if (result == 0) result = See(context, child, buffer, inPlace, next, passing);
    if (result == 0 && !ChildLevel(node.level, next.level)) {
      if (next.linked) Put(context, next.node);
      result = ERR_X_NOT_IN_TREE;
    }
    if (node.linked) Put(context, node.node);
    if (result < 0) return result;
    node = next;
  }
  result = SearchSeen(node, nodes, key, keyLength, prefix != 0, lookAhead != 0, position);
  // A miss behind the last entry of a leaf lands on the first entry of the
  // next leaf.
  XChainGuard chain(node.id);
  while (result != 0 && position == node.count && node.next != 0) {
    Seen following;
    int got = chain.Passed(node.next) ? ERR_X_NOT_IN_TREE : See(context, node.next, buffer, crowded > 0, following);
    if (got == 0 && following.level != XN_KIND_LEAF) {
      if (following.linked) Put(context, following.node);
      got = ERR_X_NOT_IN_TREE;
    }
    Put(context, node.node);
    if (got < 0) return got;
    node = following;
    result = SearchSeen(node, nodes, key, keyLength, prefix != 0, lookAhead != 0, position);
  }
  leaf = node;
  return result;
}

int TM::Search(ZrTransactionContext* context, tmcru_t& cursor, uint32_t keyLength, const unsigned char* key,
               unsigned char* keyOut, uint32_t& keyOutLength, unsigned char* dataOut, uint32_t& dataOutLength,
               int prefix, int lookAhead) {
  return SearchAt(context, &cursor, keyLength, key, keyOut, keyOutLength, dataOut, dataOutLength, prefix, lookAhead);
}

int TM::Find(ZrTransactionContext* context, uint32_t keyLength, const unsigned char* key, unsigned char* keyOut,
             uint32_t& keyOutLength, unsigned char* dataOut, uint32_t& dataOutLength, bool* pastLast) {
  return SearchAt(context, nullptr, keyLength, key, keyOut, keyOutLength, dataOut, dataOutLength, 0, 0, pastLast);
}

int TM::SearchAt(ZrTransactionContext* context, tmcru_t* cursor, uint32_t keyLength, const unsigned char* key,
                 unsigned char* keyOut, uint32_t& keyOutLength, unsigned char* dataOut, uint32_t& dataOutLength,
                 int prefix, int lookAhead, bool* pastLast) {
  XObjMgr::Hold hold(tree_->cache);
  if (keyLength > tree_->keyLength) return ERR_ZR_INVALID_PARAMETER;
  // The image of a node read in place: on the stack, unless the tree's
  // nodes are larger.
  unsigned char local[2048];
  std::vector<unsigned char> heap;
  uint32_t room = room_.load(std::memory_order_relaxed);
  if (room == 0) room_.store(room = tree_->cache->LeafRoom(), std::memory_order_relaxed);
  if (room > sizeof local) heap.resize(room);
  unsigned char* buffer = room > sizeof local ? heap.data() : local;
  Seen leaf;
  uint16_t position = 0;
  int found = DescendSeen(context, key, keyLength, prefix, lookAhead, buffer, leaf, position);
  if (found < 0 && found != ERR_X_NOT_FOUND) return found;
  if (prefix == 0 && lookAhead == 0) NoteLeaf(leaf.id, found == 0 ? position + 1u == leaf.count : position == leaf.count);
  if (pastLast != nullptr) *pastLast = found != 0 && position == leaf.count && leaf.next == 0;
  const uint32_t size = tree_->keyLength + tree_->leafDataWidth;
  int result = 0;
  if (found == 0) {
    const unsigned char* entry = leaf.Entry(position, size);
    if (cursor != nullptr) TakeEntry(*cursor, leaf.id, position, 0, entry);
    result = entry != nullptr ? CopyEntry(entry, keyOut, keyOutLength, dataOut, dataOutLength) : ERR_X_READ_RANGE;
  } else {
    if (cursor != nullptr) {
      std::memcpy(cursor->key, key, keyLength);
      cursor->keyLength = static_cast<uint8_t>(keyLength);
      int16_t status = position == leaf.count && leaf.next == 0 ? X_AFTER_LAST
                       : position == 0 && leaf.prev == 0        ? X_BEFORE_FIRST
                                                                : ERR_X_NOT_FOUND;
      // A whole key behind the tree's end, on a cursor that asks for the note.
      if (status == X_AFTER_LAST && cursor->noteEnd && prefix == 0 && lookAhead == 0 &&
          keyLength == tree_->keyLength)
        NoteEnd(key, keyLength, false);
      TakeEntry(*cursor, leaf.id, position, status, nullptr);
    }
    if (position < leaf.count) CopyEntry(leaf.Entry(position, size), keyOut, keyOutLength, dataOut, dataOutLength);
    result = ERR_X_NOT_FOUND;
  }
  Put(context, leaf.node);
  return result;
}

int TM::First(ZrTransactionContext* context, tmcru_t& cursor, unsigned char* key, uint32_t& keyLength,
              unsigned char* data, uint32_t& dataLength) {
  IndObj* leaf = nullptr;
  int result = DescendEdge(context, false, leaf);
  if (result < 0) return result;
  XChainGuard chain(leaf->GetId());
  while (leaf->GetEntryCount() == 0 && (result = NextLeaf(context, leaf, true, chain)) == 0) {
  }
  if (result < 0) {
    Put(context, leaf);
    return result;
  }
  if (leaf->GetEntryCount() == 0) {
    Take(cursor, leaf, 0, X_AFTER_LAST);
    Put(context, leaf);
    return X_AFTER_LAST;
  }
  Take(cursor, leaf, 0, 0);
  result = CopyOut(leaf, 0, key, keyLength, data, dataLength);
  Put(context, leaf);
  return result;
}

int TM::Last(ZrTransactionContext* context, tmcru_t& cursor, unsigned char* key, uint32_t& keyLength,
             unsigned char* data, uint32_t& dataLength) {
  IndObj* leaf = nullptr;
  int result = DescendEdge(context, true, leaf);
  if (result < 0) return result;
  XChainGuard chain(leaf->GetId());
  while (leaf->GetEntryCount() == 0 && (result = NextLeaf(context, leaf, false, chain)) == 0) {
  }
  if (result < 0) {
    Put(context, leaf);
    return result;
  }
  if (leaf->GetEntryCount() == 0) {
    Take(cursor, leaf, 0, X_BEFORE_FIRST);
    Put(context, leaf);
    return X_BEFORE_FIRST;
  }
  const uint16_t position = static_cast<uint16_t>(leaf->GetEntryCount() - 1);
  Take(cursor, leaf, position, 0);
  result = CopyOut(leaf, position, key, keyLength, data, dataLength);
  Put(context, leaf);
  return result;
}

int TM::Walk(ZrTransactionContext* context, tmcru_t& cursor, const XRunVisitor& visit) {
  if (cursor.status == X_AFTER_LAST) return X_AFTER_LAST;
  IndObj* leaf = nullptr;
  int result = Locate(context, cursor, leaf);
  if (result < 0) return result;
  if (cursor.status == X_AFTER_LAST) {
    Put(context, leaf);
    return X_AFTER_LAST;
  }
  int32_t position = cursor.position;
  if (cursor.status == 0) ++position;
  // The leaf walked: a node of the cache (`leaf`, held), or the image of
  // a leaf the cache does not hold, read into `record` and only copied
  // out of, so that a walk over more leaves than the cache holds neither
  // makes nodes nor pushes others out.
  XObjMgr* cache = tree_->cache;
  std::vector<unsigned char> record;
  const unsigned char order = XByteOrder(tree_->file->byteOrder);
  const uint32_t keyLength = tree_->keyLength, dataLength = tree_->leafDataWidth;
  const unsigned char* image = nullptr;
  uint32_t id = 0, next = 0;
  int32_t count = 0;
  const auto from = [&](IndObj* node) {
    id = node->GetId();
    node->GetNext(next);
    count = node->GetEntryCount();
  };
  from(leaf);
  XChainGuard chain(id);
  // The next leaf's bytes are asked for while this one's entries are
  // visited: a walk over leaves that lie outside the processor's caches
  // waits for each one's record otherwise.
  if (next != 0) cache->PrefetchLeaf(next);
  for (;;) {
    while (position >= count) {
      if (next == 0) {
        Put(context, leaf);
        return X_AFTER_LAST;
      }
      if (record.empty()) record.resize(cache->LeafRoom());
      XObj* held = nullptr;
      result = chain.Passed(next) ? ERR_X_NOT_IN_TREE : cache->PeekLeaf(context, next, record.data(), held, id);
      if (result == 0 && held != nullptr && !held->AsIndObj()->IsLeaf()) {
        Put(context, held);
        result = ERR_X_NOT_IN_TREE;
      }
      if (result < 0) {
        Put(context, leaf);
        return result;
      }
      Put(context, leaf);
      leaf = held != nullptr ? held->AsIndObj() : nullptr;
      if (leaf != nullptr) {
        image = nullptr;
        from(leaf);
      } else {
        id = next;
        image = record.data() + tree_->file->recHdSize;
        count = XImageShort(image + XN_COUNT, order);
        next = XImageLong(image + XN_NEXT, order);
      }
      if (next != 0) {
        cache->PrefetchLeaf(next);
        // Leaves written one after another lie one after another in the
        // file: the two leaves as far beyond the next one, each beyond the
        // one before, as the next one lies beyond this one are asked for
        // too, so that their bytes come while two or three leaves are
        // visited instead of one (a wrong guess fetches a few lines for
        // nothing).
        if (next > id && next - id <= kLeafStrideGuess)
          for (uint32_t further = 1; further <= kLeavesGuessed; ++further)
            cache->PrefetchLeaf(next + further * (next - id));
      }
      position = 0;
    }
    const unsigned char* entry = nullptr;
    if (leaf != nullptr) {
      int error = 0;
      entry = leaf->EntryAt(static_cast<uint16_t>(position), error);
      if (entry == nullptr) {
        Put(context, leaf);
        return error;
      }
    } else {
      entry = image + XN_LEAF_HEADER + static_cast<uint32_t>(position) * (keyLength + dataLength);
    }
    // The rest of the leaf in one run; the cursor is taken once per run,
    // onto the last entry visited.
    XEntryRun run;
    run.first = entry;
    run.count = static_cast<uint32_t>(count - position);
    run.keyLength = leaf != nullptr ? leaf->GetKeyLength() : keyLength;
    run.dataLength = leaf != nullptr ? leaf->GetEntryWidth() : dataLength;
    run.stride = run.keyLength + run.dataLength;
    uint32_t visited = 0;
    const bool more = visit(run, visited);
    if (more || visited > run.count) visited = run.count;
    if (visited > 0) {
      const uint16_t last = static_cast<uint16_t>(position + static_cast<int32_t>(visited) - 1);
      if (leaf != nullptr) {
        Take(cursor, leaf, last, 0);
      } else {
        cursor.leaf = id;
        cursor.position = last;
        cursor.status = 0;
        cursor.changes = cache->ChangeCounter();
        std::memcpy(cursor.key, run.first + static_cast<size_t>(visited - 1) * run.stride, keyLength);
        cursor.keyLength = keyLength;
      }
    }
    if (!more) break;
    position += static_cast<int32_t>(visited);
  }
  Put(context, leaf);
  return 0;
}

int TM::Step(ZrTransactionContext* context, tmcru_t& cursor, int32_t& steps, unsigned char* key,
             uint32_t& keyLength, unsigned char* data, uint32_t& dataLength) {
  IndObj* leaf = nullptr;
  int result = Locate(context, cursor, leaf);
  if (result < 0) return result;
  int32_t remaining = steps, done = 0;
  int32_t position = cursor.position;
  // The leaves a step passes, all in the one direction of the steps.
  XChainGuard chain(leaf->GetId());
  auto finish = [&](int16_t status, int answer) {
    Take(cursor, leaf, static_cast<uint16_t>(position), status);
    steps = done;
    if (status == 0) answer = CopyOut(leaf, static_cast<uint16_t>(position), key, keyLength, data, dataLength);
    Put(context, leaf);
    return answer;
  };
  if (cursor.status == X_BEFORE_FIRST && remaining < 0) return finish(X_BEFORE_FIRST, X_BEFORE_FIRST);
  if (cursor.status == X_AFTER_LAST && remaining > 0) return finish(X_AFTER_LAST, X_AFTER_LAST);
  if ((cursor.status == ERR_X_NOT_FOUND || cursor.status == X_BEFORE_FIRST) && remaining > 0) {
    // After a vanished key (or before the first entry) the first forward step lands on the entry at the position.
    --remaining;
    ++done;
    while (position >= leaf->GetEntryCount()) {
      int moved = NextLeaf(context, leaf, true, chain);
      if (moved < 0) {
        Put(context, leaf);
        return moved;
      }
      if (moved > 0) {
        position = leaf->GetEntryCount();
        --done;
        return finish(X_AFTER_LAST, X_AFTER_LAST);
      }
      position = 0;
    }
  }
  while (remaining > 0) {
    const int32_t available = leaf->GetEntryCount() - 1 - position;
    if (remaining <= available) {
      position += remaining;
      done += remaining;
      remaining = 0;
      break;
    }
    if (available > 0) {
      done += available;
      remaining -= available;
    }
    int moved;
    do {
      moved = NextLeaf(context, leaf, true, chain);
    } while (moved == 0 && leaf->GetEntryCount() == 0);
    if (moved < 0) {
      Put(context, leaf);
      return moved;
    }
    if (moved > 0) {
      position = leaf->GetEntryCount();
      return finish(X_AFTER_LAST, X_AFTER_LAST);
    }
    position = 0;
    --remaining;
    ++done;
  }
  while (remaining < 0) {
    const int32_t available = position;
    if (-remaining <= available) {
      position += remaining;
      done += remaining;
      remaining = 0;
      break;
    }
    done -= available;
    remaining += available;
    int moved;
    do {
      moved = NextLeaf(context, leaf, false, chain);
    } while (moved == 0 && leaf->GetEntryCount() == 0);
    if (moved < 0) {
      Put(context, leaf);
      return moved;
    }
    if (moved > 0) {
      position = 0;
      return finish(X_BEFORE_FIRST, X_BEFORE_FIRST);
    }
    position = leaf->GetEntryCount() - 1;
    ++remaining;
    --done;
  }
  // A cursor before the first entry stays there on no step, also where the
  // first leaf holds no entries (its position is then at the leaf's count).
  const bool staysBefore = steps == 0 && cursor.status == X_BEFORE_FIRST;
  if (position >= leaf->GetEntryCount() && !staysBefore) return finish(X_AFTER_LAST, X_AFTER_LAST);
  if (steps == 0 && cursor.status != 0) {
    // No step: the cursor stays where it stood (after a vanished key, before or after all entries).
    const int16_t status = cursor.status;
    Take(cursor, leaf, static_cast<uint16_t>(position), status);
    if (position < leaf->GetEntryCount())
      CopyOut(leaf, static_cast<uint16_t>(position), key, keyLength, data, dataLength);
    Put(context, leaf);
    return status;
  }
  return finish(0, 0);
}
