// IndObj and IndDupObj: the nodes of an index tree and the inner nodes of a
// duplicate tree over the index node image. Entry addressing, the entry-0
// holder of inner nodes, search, insert and remove, keys, child pointers and
// inline data, the balancing of two siblings, and the header's load and store.
#include "xobj.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "idm.h"
#include "zrbptree.h"
#include "idxerrcodes.h"
#include "xobjmgr.h"
#include "zrimage.h"

namespace {

// Room for one entry record of any tree (key length and data width are u8).
const uint32_t kRecordRoom = XEntrySize(255, 255);

// Spare bytes behind a node's size: a leaf entry takes key plus data, an inner entry key plus 4,
// so the larger of the two widths covers one entry of either kind. With a key of 10 and leaf data
// of 6 the result is 10 + 6 + 8 = 24. Insert with X_INSERT_NO_CHECK relies on this room.
uint32_t Slack(const idxmgm_t* tree, uint8_t keyLength) {
  return static_cast<uint32_t>(keyLength) + std::max<uint32_t>(tree->leafDataWidth, 4) + 8;
}

}  // namespace

IndObj::IndObj(XObjMgr* mgr, uint8_t level) : IndObj(mgr, level, mgr->Tree()->keyLength, mgr->Tree()->nodeSize) {}

// The holder keeps key and child of an inner node's entry 0, whose key has no place in the image.
// If it can't be had, the node buffer is given up too, so that a null buffer_ marks the failed
// construction; no exception is thrown. InitImage then still runs, as it sets fields and writes no
// image bytes.
IndObj::IndObj(XObjMgr* mgr, uint8_t level, uint8_t keyLength, uint16_t nodeSize)
    : XObj(mgr, level, keyLength, nodeSize, Slack(mgr->Tree(), keyLength), XN_FILL), keyLength_(keyLength) {
  indexNode_ = true;
  holder_ = new (std::nothrow) unsigned char[XEntrySize(keyLength, 4)]();
  if (holder_ == nullptr) {
    delete[] buffer_;
    buffer_ = nullptr;
  }
  InitImage(level);
}

IndObj::~IndObj() { delete[] holder_; }

// Roles and width follow from the level alone, so they must be set again whenever the level
// changes, as Load does with the level found in the block. An inner entry's width is that of a
// 4-byte child pointer.
void IndObj::SetRoles(uint8_t level) {
  level_ = level;
  if (level == XN_KIND_LEAF) {
    roles_ = kLeaf;
    width_ = Tree()->leafDataWidth;
  } else {
    roles_ = kInner;
    width_ = 4;
  }
}

// Makes the node empty in its fields only. The header bytes in the image follow when Store writes
// them.
void IndObj::InitImage(uint8_t level) {
  SetRoles(level);
  count_ = 0;
  used_ = HeaderLength();
  prev_ = next_ = 0;
}

// An inner node's entry 0 is a bare child pointer at XN_LEADING, so the full entries start with
// position 1. With a key of 10 an inner entry takes 14 bytes, and position 3 lies 28 bytes behind
// XN_INNER_ENTRIES. The position isn't checked; for a node that has entries, position count_ gives
// the end of the used bytes, which Insert needs to append.
uint32_t IndObj::EntryOffset(uint16_t position) const {
  if (IsLeaf()) return XN_LEAF_HEADER + static_cast<uint32_t>(position) * EntrySize();
  if (position == 0) return XN_LEADING;
  return XN_INNER_ENTRIES + static_cast<uint32_t>(position - 1) * EntrySize();
}

IndObj* IndObj::AsIndObj() { return this; }

int IndObj::Compare(const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                    uint32_t rightLength, bool prefix) {
  return XCompareKeys(*Tree(), left, leftLength, right, rightLength, prefix);
}

// ---- Search

int IndObj::Search(const unsigned char* key, uint32_t keyLength, bool prefix, bool lookAhead, uint16_t& position) {
  if (dup_) return SearchDup(key, keyLength, prefix, lookAhead, position);
  return Search(XKeyCompare(*Tree()), key, keyLength, prefix, lookAhead, position);
}

int IndObj::Search(const XKeyCompare& keys, const unsigned char* key, uint32_t keyLength, bool prefix,
                   bool lookAhead, uint16_t& position) {
  // A node of the tree's own keys compares through the tree's compare made
  // once for the search, chosen once for all its steps (a key of one whole
  // member in place); a duplicate tree's node through its own.
  if (dup_) return SearchDup(key, keyLength, prefix, lookAhead, position);
  const auto ahead = [&](const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                         uint32_t rightLength, bool inPrefix) {
    return Compare(left, leftLength, right, rightLength, inPrefix);
  };
  return XSearchEntriesBy(keys, Image(), count_, IsLeaf(), EntrySize(), keyLength_, key, keyLength, prefix, lookAhead,
                          ahead, position);
}

// Shortcut for keys that arrive in ascending order: a key greater than the last entry needs a look
// at that entry only. In a leaf of 50 entries it yields position 50 and ERR_X_NOT_FOUND. A key
// equal to or below the last entry, an inner node, a duplicate tree's node and a leaf of fewer
// than two entries take the full search.
int IndObj::SearchBehindLast(const XKeyCompare& keys, const unsigned char* key, uint32_t keyLength,
                             uint16_t& position) {
  if (!dup_ && IsLeaf() && count_ > 1) {
    const auto ahead = [&](const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                           uint32_t rightLength, bool inPrefix) {
      return Compare(left, leftLength, right, rightLength, inPrefix);
    };
    // The last entry alone, as the first entry of an image that starts its
    // length of entries before the leaf's.
    const uint32_t size = EntrySize();
    const unsigned char* last = Image() + (count_ - 1) * size;
    uint16_t at = 0;
    const int found = XSearchEntriesBy(keys, last, 1, true, size, keyLength_, key, keyLength, false, false, ahead, at);
    if (found != 0 && at == 1) {
      position = static_cast<uint16_t>(count_);
      return ERR_X_NOT_FOUND;
    }
  }
  return Search(keys, key, keyLength, false, false, position);
}

// The same compare is passed for both roles, since a duplicate tree's node has no use for the
// tree's own key compare.
int IndObj::SearchDup(const unsigned char* key, uint32_t keyLength, bool prefix, bool lookAhead, uint16_t& position) {
  const auto ahead = [&](const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                         uint32_t rightLength, bool inPrefix) {
    return Compare(left, leftLength, right, rightLength, inPrefix);
  };
  return XSearchEntries(Image(), count_, IsLeaf(), EntrySize(), keyLength_, key, keyLength, prefix, lookAhead, ahead,
                        ahead, position);
}

// ---- Insert and remove

int IndObj::Insert(uint16_t position, const unsigned char* record, int flags) {
  // Position count_ is valid and appends.
  if (position > count_) return ERR_X_POSITION;
  const bool check = !(flags & X_INSERT_NO_CHECK);
  // A gap is counted as an entry but its bytes are not set; the caller has to fill them before the
  // entry is read.
  const bool gapOnly = (flags & X_INSERT_GAP_ONLY) || record == nullptr;
  const uint32_t size = EntrySize();
  unsigned char* image = Image();
  const unsigned char order = Order();
  if (IsLeaf() || position >= 1) {
    // X_INSERT_NO_CHECK lifts the limit of the node size, so a node may be overfull for a while.
    // The limit of the buffer on the next line holds in either case, as the move below would write
    // past it.
    if (check && used_ + size > size_) return ERR_X_NODE_FULL;
    if (recHd_ + used_ + size > bufferSize_) return ERR_X_NODE_FULL;
    const uint32_t at = EntryOffset(position);
    std::memmove(image + at + size, image + at, used_ - at);
    if (!gapOnly) {
      // A longer key is cut to the node's key length and a shorter one is filled up with zeros, so
      // that no bytes of the entry that lay here before remain. The leaf data below is treated
      // alike.
      const uint32_t keyBytes = std::min<uint32_t>(XEntryKeyLength(record), keyLength_);
      std::memcpy(image + at, XEntryKey(record), keyBytes);
      std::memset(image + at + keyBytes, 0, keyLength_ - keyBytes);
      if (IsInner()) {
        uint32_t pointer = XEntryPointer(record);
        LongStore(image + at + keyLength_, &pointer, order, 1);
      } else {
        const uint32_t dataBytes = std::min<uint32_t>(XEntryDataLength(record), width_);
        std::memcpy(image + at + keyLength_, XEntryData(record), dataBytes);
        std::memset(image + at + keyLength_ + dataBytes, 0, width_ - dataBytes);
      }
    }
    used_ = static_cast<uint16_t>(used_ + size);
    ++count_;
    return 0;
  }
  // The first entry of an empty inner node costs 4 bytes instead of a full entry. Only the
  // record's child is taken, into the image and the holder; its key is left out and the held state
  // stays as it was.
  if (count_ == 0) {
    if (check && used_ + 4u > size_) return ERR_X_NODE_FULL;
    if (!gapOnly) {
      uint32_t pointer = XEntryPointer(record);
      LongStore(image + XN_LEADING, &pointer, order, 1);
      std::memcpy(holder_ + XE_POINTER, &pointer, sizeof pointer);
    }
    used_ = static_cast<uint16_t>(used_ + 4);
    count_ = 1;
    return 0;
  }
  // Position 0 of a non-empty inner node: the old entry 0 moves to position 1.
  if (check && used_ + size > size_) return ERR_X_NODE_FULL;
  // At position 1 the old entry 0 becomes a full entry with its key in the image, so that key must
  // be known. After a Load it isn't, until SetKeyAt has supplied it.
  if (!HoldsKey()) return ERR_X_NO_KEY;
  unsigned char old[kRecordRoom];
  uint32_t leading = 0;
  LongStore(&leading, image + XN_LEADING, order, 1);
  XEntrySet(old, leading, holder_ + XE_KEY, keyLength_, nullptr, 0);
  // The old entry is put in before the leading pointer is overwritten, so a failure here leaves
  // the node unchanged. The size was checked above if the caller wanted it, hence
  // X_INSERT_NO_CHECK; the buffer limit still applies.
  int result = Insert(1, old, X_INSERT_NO_CHECK);
  if (result < 0) return result;
  if (gapOnly) {
    // The held key now belongs to the entry at position 1 and must not pass for the key of the new
    // gap.
    state_ &= static_cast<uint8_t>(~kKeyHeld);
    return 0;
  }
  uint32_t pointer = XEntryPointer(record);
  LongStore(image + XN_LEADING, &pointer, order, 1);
  std::memcpy(holder_ + XE_POINTER, &pointer, sizeof pointer);
  if (XEntryKeyLength(record) > 0) {
    const uint32_t keyBytes = std::min<uint32_t>(XEntryKeyLength(record), keyLength_);
    std::memcpy(holder_ + XE_KEY, XEntryKey(record), keyBytes);
    std::memset(holder_ + XE_KEY + keyBytes, 0, keyLength_ - keyBytes);
    holder_[XE_KEY_LENGTH] = keyLength_;
    state_ |= kKeyHeld;
  } else {
    state_ &= static_cast<uint8_t>(~kKeyHeld);
  }
  return 0;
}

// Does what Insert does for a leaf, but from separate key and data without building a record
// first. Both the node size and the buffer limit always apply. A null key or null data leaves
// zeros in its part of the entry.
int IndObj::InsertLeaf(uint16_t position, const unsigned char* key, uint32_t keyLength, const unsigned char* data,
                       uint32_t dataLength) {
  if (!IsLeaf()) return ERR_X_WRONG_NODE_KIND;
  if (position > count_) return ERR_X_POSITION;
  const uint32_t size = EntrySize();
  if (used_ + size > size_ || recHd_ + used_ + size > bufferSize_) return ERR_X_NODE_FULL;
  unsigned char* image = Image();
  const uint32_t at = EntryOffset(position);
  std::memmove(image + at + size, image + at, used_ - at);
  const uint32_t keyBytes = key != nullptr ? std::min<uint32_t>(keyLength, keyLength_) : 0;
  if (keyBytes > 0) std::memcpy(image + at, key, keyBytes);
  if (keyBytes < keyLength_) std::memset(image + at + keyBytes, 0, keyLength_ - keyBytes);
  const uint32_t dataBytes = data != nullptr ? std::min<uint32_t>(dataLength, width_) : 0;
  if (dataBytes > 0) std::memcpy(image + at + keyLength_, data, dataBytes);
  if (dataBytes < width_) std::memset(image + at + keyLength_ + dataBytes, 0, width_ - dataBytes);
  used_ = static_cast<uint16_t>(used_ + size);
  ++count_;
  return 0;
}

int IndObj::Remove(uint16_t position) {
  if (position >= count_) return ERR_X_POSITION;
  unsigned char* image = Image();
  const uint32_t size = EntrySize();
  // The entries behind close the gap. The bytes behind the new used end are not cleared and keep a
  // copy of the last entry, which MoveLeafRun reproduces.
  if (IsLeaf() || position >= 1) {
    const uint32_t at = EntryOffset(position);
    std::memmove(image + at, image + at + size, used_ - at - size);
    used_ = static_cast<uint16_t>(used_ - size);
    --count_;
    return 0;
  }
  // The only entry of an inner node is the bare leading pointer, so 4 bytes go and not a full
  // entry.
  if (count_ < 2) {
    used_ = static_cast<uint16_t>(used_ - 4);
    count_ = 0;
    state_ &= static_cast<uint8_t>(~kKeyHeld);
    return 0;
  }
  // Entry 1's child becomes the leading pointer and its key is held.
  const unsigned char order = Order();
  // Child and key of entry 1 must be copied out before Remove(1) overwrites them. With children A,
  // (k1, B), (k2, C) the node ends as B with k1 held in the holder, followed by (k2, C).
  uint32_t child = 0;
  LongStore(&child, image + XN_INNER_ENTRIES + keyLength_, order, 1);
  LongStore(image + XN_LEADING, &child, order, 1);
  std::memcpy(holder_ + XE_POINTER, &child, sizeof child);
  std::memcpy(holder_ + XE_KEY, image + XN_INNER_ENTRIES, keyLength_);
  holder_[XE_KEY_LENGTH] = keyLength_;
  state_ |= kKeyHeld;
  return Remove(1);
}

// Copies the entry into a record with the child pointer in the machine's byte order; the caller
// provides room for the largest entry. For entry 0 of an inner node the key comes from the holder,
// or is passed as null when none is held.
int IndObj::GetEntry(uint16_t position, unsigned char* record) {
  if (position >= count_) return ERR_X_READ_RANGE;
  unsigned char* image = Image();
  const uint32_t at = EntryOffset(position);
  if (IsLeaf()) {
    XEntrySet(record, 0, image + at, keyLength_, image + at + keyLength_, width_);
    return 0;
  }
  uint32_t pointer = 0;
  if (position == 0) {
    LongStore(&pointer, image + XN_LEADING, Order(), 1);
    XEntrySet(record, pointer, HoldsKey() ? holder_ + XE_KEY : nullptr, keyLength_, nullptr, 0);
    return 0;
  }
  LongStore(&pointer, image + at + keyLength_, Order(), 1);
  XEntrySet(record, pointer, image + at, keyLength_, nullptr, 0);
  return 0;
}

// ---- The node operations

int IndObj::MakeRoom(uint16_t position) {
  // The limit of the node size applies here, since X_INSERT_NO_CHECK is not given. The node isn't
  // marked dirty by this; the calls that fill the gap, such as SetKeyAt and SetChildAt, do that,
  // except for the held key of entry 0.
  int result = Insert(position, nullptr, X_INSERT_GAP_ONLY);
  return result == ERR_X_NODE_FULL ? ERR_X_NO_ROOM : result;
}

int IndObj::RemoveAt(ZrTransactionContext* context, uint16_t position) {
  int result = Remove(position);
  if (result == 0) MarkDirty(context);
  return result;
}

// For entry 0 of an inner node without a held key the error is X_NO_KEY although the pointer
// returned is valid. In an inner node position 0 leads to the child pointer and not to a key, even
// when a key is held.
unsigned char* IndObj::EntryAt(uint16_t position, int& error) {
  if (position >= count_) {
    error = ERR_X_READ_RANGE;
    return nullptr;
  }
  error = IsInner() && position == 0 && !HoldsKey() ? X_NO_KEY : 0;
  return Image() + EntryOffset(position);
}

// The result points into the holder or the image and is good only until the node changes, because
// Insert and Remove shift the entries. Unlike EntryAt, this returns null when entry 0 of an inner
// node has no held key.
unsigned char* IndObj::KeyAt(uint16_t position, int& error) {
  if (position >= count_) {
    error = ERR_X_READ_RANGE;
    return nullptr;
  }
  error = 0;
  if (IsInner() && position == 0) {
    if (HoldsKey()) return holder_ + XE_KEY;
    error = ERR_X_NO_KEY;
    return nullptr;
  }
  return Image() + EntryOffset(position);
}

// The key of an inner node's entry 0 lives in memory only, so setting or dropping it doesn't mark
// the node dirty, and it works on an empty node too. For other entries a null key is refused. The
// key must have keyLength_ bytes and may lie inside this node, as the copy allows overlap.
int IndObj::SetKeyAt(ZrTransactionContext* context, uint16_t position, const unsigned char* key) {
  if (IsInner() && position == 0) {
    if (key == nullptr) {
      state_ &= static_cast<uint8_t>(~kKeyHeld);
      return 0;
    }
    std::memmove(holder_ + XE_KEY, key, keyLength_);
    holder_[XE_KEY_LENGTH] = keyLength_;
    state_ |= kKeyHeld;
    return 0;
  }
  if (position >= count_) return ERR_X_POSITION;
  if (key == nullptr) return ERR_X_NO_KEY;
  std::memmove(Image() + EntryOffset(position), key, keyLength_);
  MarkDirty(context);
  return 0;
}

int IndObj::ChildAt(uint16_t position, uint32_t& child) {
  if (position >= count_) return ERR_X_POSITION;
  const unsigned char* at = Image() + EntryOffset(position);
  // Read in line: the child pointer of every inner node on each way down.
  if (IsInner()) {
    child = XImageLong(position == 0 ? at : at + keyLength_, Order());
    return 0;
  }
  // Leaf data of a tree with duplicates starts with a marker byte, followed by either inline data
  // or a 4-byte block id. With a key of 10 the marker is byte 10 of the entry and the id bytes 11
  // to 14. The width is tested before the id is read, since a narrower entry has no room for it.
  if (!Tree()->Duplicates() || width_ < 5 || at[keyLength_] == XN_MARK_INLINE) return ERR_X_NO_POINTER;
  child = XImageLong(at + keyLength_ + 1, Order());
  return 0;
}

int IndObj::SetChildAt(ZrTransactionContext* context, uint16_t position, uint32_t child) {
  if (position >= count_) return ERR_X_POSITION;
  unsigned char* at = Image() + EntryOffset(position);
  if (IsInner()) {
    LongStore(position == 0 ? at : at + keyLength_, &child, Order(), 1);
    // The holder's copy of the leading pointer has to follow the image.
    if (position == 0) std::memcpy(holder_ + XE_POINTER, &child, sizeof child);
    MarkDirty(context);
    return 0;
  }
  // A marker and a block id need 5 bytes of leaf data; a narrower entry is
  // never written past.
  if (!Tree()->Duplicates() || width_ < 5) return ERR_X_NO_POINTER;
  // The marker changes along with the pointer: inline data that stood here is overwritten, and
  // from now on DataAt refuses the entry and ChildAt accepts it.
  at[keyLength_] = XN_MARK_DUP_TREE;
  LongStore(at + keyLength_ + 1, &child, Order(), 1);
  MarkDirty(context);
  return 0;
}

// Returns a pointer into the image just behind the marker byte, so width_ - 1 bytes belong to the
// caller. An entry that refers to a duplicate tree has no inline data and yields
// ERR_X_NO_INLINE_DATA.
unsigned char* IndObj::DataAt(uint16_t position, int& error) {
  if (position >= count_) {
    error = ERR_X_READ_RANGE;
    return nullptr;
  }
  unsigned char* at = Image() + EntryOffset(position);
  if (!IsLeaf() || !Tree()->Duplicates() || at[keyLength_] != XN_MARK_INLINE) {
    error = ERR_X_NO_INLINE_DATA;
    return nullptr;
  }
  error = 0;
  return at + keyLength_ + 1;
}

int IndObj::SetDataAt(ZrTransactionContext*, uint16_t, const unsigned char*) { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- Load, store, exchange

int IndObj::Load(ZrTransactionContext* context, int read) {
  // The fields are kept so that a refused block leaves them as they were. This covers the fields
  // only, not the bytes read into the buffer.
  const uint8_t level = level_, roles = roles_, width = width_, state = state_, check = check_;
  const uint32_t count = count_, prev = prev_, next = next_;
  const uint16_t used = used_;
  auto restore = [&](int error) {
    level_ = level;
    roles_ = roles;
    width_ = width;
    state_ = state;
    check_ = check;
    count_ = count;
    prev_ = prev;
    next_ = next;
    used_ = used;
    return error == ERR_X_OTHER_TREE ? ERR_X_NOT_IN_TREE : error;
  };
  // With read at zero the header already in the buffer is decoded, without any input.
  if (read) {
    int result = XReadNodeRecord(Tree(), context, blockId_, buffer_, size_, true, check_);
    if (result < 0) return restore(result);
  }
  const unsigned char* image = Image();
  const unsigned char order = Order();
  uint16_t treeId = 0, newUsed = 0, newCount = 0;
  ShortStore(&treeId, image + XN_TREE_ID, order, 1);
  if (treeId != Tree()->treeId) return restore(ERR_X_OTHER_TREE);
  const uint8_t newLevel = image[XN_KIND];
  ShortStore(&newUsed, image + XN_USED, order, 1);
  ShortStore(&newCount, image + XN_COUNT, order, 1);
  // A block must suit the object that loads it: the XN_KIND_DUP kind is never taken, and an
  // IndDupObj takes inner nodes only.
  if (newLevel == XN_KIND_DUP || (newLevel == XN_KIND_LEAF && AsIndDupObj() != nullptr))
    return restore(ERR_X_NOT_IN_TREE);
  // Must precede the length test below, since the size of an entry depends on the width that goes
  // with the level.
  SetRoles(newLevel);
  // The used bytes must match the entry count, so that no entry lies outside the node.
  uint32_t expected = newLevel == XN_KIND_LEAF ? XN_LEAF_HEADER + static_cast<uint32_t>(newCount) * EntrySize()
                      : newCount == 0         ? XN_INNER_HEADER
                                              : XN_INNER_ENTRIES + (newCount - 1u) * EntrySize();
  // The match has to be exact. An inner node with a key of 10 and 3 entries must use
  // XN_INNER_ENTRIES + 2 * 14 bytes, as its first entry is the leading pointer in front of them.
  // EntryOffset can then trust count_.
  if (newUsed > size_ || newUsed != expected) return restore(ERR_X_DAMAGED);
  count_ = newCount;
  used_ = newUsed;
  if (IsLeaf()) {
    LongStore(&prev_, image + XN_PREV, order, 1);
    LongStore(&next_, image + XN_NEXT, order, 1);
  } else {
    prev_ = next_ = 0;
    uint32_t leading = 0;
    if (count_ > 0) LongStore(&leading, image + XN_LEADING, order, 1);
    std::memcpy(holder_ + XE_POINTER, &leading, sizeof leading);
  }
  // The block doesn't contain the key of entry 0, and one held from earlier content would be wrong
  // for the new one. The caller supplies it with SetKeyAt where it is needed.
  state_ &= static_cast<uint8_t>(~kKeyHeld);
  mgr_->Cleaned(this);
  if (read) context_ = context;
  return 0;
}

// A node overfilled through X_INSERT_NO_CHECK can't be written and must be brought back to its
// size first. The entries already stand in the image in the tree's byte order, so only the header
// is filled in from the fields. Sibling links are written for leaves only; Load sets them to zero
// in inner nodes.
int IndObj::Store(ZrTransactionContext* context) {
  if (used_ > size_) return ERR_X_NODE_FULL;
  unsigned char* image = Image();
  const unsigned char order = Order();
  XPutImageShort(image + XN_TREE_ID, Tree()->treeId, order);
  image[XN_KIND] = level_;
  XPutImageShort(image + XN_USED, used_, order);
  XPutImageShort(image + XN_COUNT, static_cast<uint16_t>(count_), order);
  if (IsLeaf()) {
    XPutImageLong(image + XN_PREV, prev_, order);
    XPutImageLong(image + XN_NEXT, next_, order);
  }
  return WriteRecord(context);
}

int IndObj::Exchange(XObj* other) {
  IndObj* node = other != nullptr ? other->AsIndObj() : nullptr;
  if (node == nullptr) return ERR_X_WRONG_NODE_KIND;
  // The holder changes sides together with the image whose entry 0 it describes. Each object
  // afterwards owns, and frees, the holder it received.
  SwapContents(*node);
  std::swap(keyLength_, node->keyLength_);
  std::swap(width_, node->width_);
  std::swap(used_, node->used_);
  std::swap(holder_, node->holder_);
  return 0;
}

// ---- Balancing

namespace {

// One move between siblings: the giving node's last entry to the right
// node's position 0, or the right node's entry 0 to the end of the left node.
int Move(IndObj* left, IndObj* right, int direction, int flags) {
  // The entry is removed from the giver only after the taker has it, so a failed insert leaves
  // both nodes as they were.
  unsigned char record[kRecordRoom];
  if (direction == X_TOWARDS_RIGHT) {
    const uint16_t last = static_cast<uint16_t>(left->GetEntryCount() - 1);
    int result = left->GetEntry(last, record);
    if (result == 0) result = right->Insert(0, record, flags);
    if (result == 0) result = left->Remove(last);
    return result;
  }
  // Between inner nodes the key held for the right node's entry 0 goes along into the left node.
  // Remove(0) then holds the next entry's key, which makes the right node ready for the next move.
  int result = right->GetEntry(0, record);
  if (result == 0) result = left->Insert(left->GetEntryCount(), record, flags);
  if (result == 0) result = right->Remove(0);
  return result;
}

}  // namespace

// The moves of Balance between two leaves, worked out on the used bytes
// first and then made with one copy each way: the same entries move, and
// the bytes behind each node's used end are left as the single moves leave
// them (a leaf that gives from its front keeps copies of its last entry
// there). False when a move would fail: the single moves then run and undo
// (`moves` tells how many would have gone before the failing one).
bool IndObj::MoveLeafRun(IndObj* left, IndObj* right, int direction, bool merge, uint32_t& moves) {
  const uint32_t size = left->size_;
  const uint32_t entry = left->EntrySize();
  const bool towardsRight = direction == X_TOWARDS_RIGHT;
  IndObj* giver = towardsRight ? left : right;
  IndObj* taker = towardsRight ? right : left;
  uint32_t giverUsed = giver->used_, takerUsed = taker->used_, giverCount = giver->count_;
  uint32_t count = 0;
  while (giverCount > 0) {
    // Without a merge, entries move until the taker has at least as many used bytes as the giver.
    // From 100 and 40 with entries of 20 it goes to 80 and 60, then to 60 and 80, and stops after
    // two moves.
    if (!merge && takerUsed >= giverUsed) break;
    if (takerUsed + entry > taker->size_ || taker->recHd_ + takerUsed + entry > taker->bufferSize_) {
      const uint32_t leftUsed = towardsRight ? giverUsed : takerUsed;
      const uint32_t rightUsed = towardsRight ? takerUsed : giverUsed;
      // A full taker is an acceptable end as long as both leaves fit their size. If one is still
      // overfull the run is refused, with nothing moved so far.
      if (leftUsed <= size && rightUsed <= size) break;
      moves = count;
      return false;
    }
    giverUsed -= entry;
    takerUsed += entry;
    --giverCount;
    ++count;
  }
  moves = count;
  if (count == 0) return true;
  const uint32_t run = count * entry;
  unsigned char* giverImage = giver->Image();
  unsigned char* takerImage = taker->Image();
  if (towardsRight) {
    // The left leaf's last entries go in front of the right leaf's.
    std::memmove(takerImage + XN_LEAF_HEADER + run, takerImage + XN_LEAF_HEADER, taker->used_ - XN_LEAF_HEADER);
    // The run is copied as one block from the giver's used end, which keeps its entries in key
    // order.
    std::memcpy(takerImage + XN_LEAF_HEADER, giverImage + giver->used_ - run, run);
  } else {
    // The right leaf's first entries go behind the left leaf's; the right
    // leaf's rest moves to its front.
    std::memcpy(takerImage + taker->used_, giverImage + XN_LEAF_HEADER, run);
    const uint32_t total = giver->count_;
    const uint32_t rest = total - count;
    std::memmove(giverImage + XN_LEAF_HEADER, giverImage + XN_LEAF_HEADER + run, rest * entry);
    // Finds an intact copy of the giver's last entry to fill the freed places with. From A B C D
    // with two given, the move makes C D C D and the fill C D D D, just as two calls of Remove(0)
    // would. If all are given nothing was shifted, and the last entry still stands at total - 1.
    const uint32_t last = rest > 0 ? rest - 1 : total - 1;
    const unsigned char* from = giverImage + XN_LEAF_HEADER + last * entry;
    for (uint32_t at = rest; at < total; ++at) {
      if (at != last) std::memcpy(giverImage + XN_LEAF_HEADER + at * entry, from, entry);
    }
  }
  // The lengths and counts change only now, because the copies above work with the old ones.
  giver->used_ = static_cast<uint16_t>(giver->used_ - run);
  taker->used_ = static_cast<uint16_t>(taker->used_ + run);
  giver->count_ -= count;
  taker->count_ += count;
  return true;
}

int IndObj::Balance(ZrTransactionContext* context, IndObj* left, IndObj* right, const unsigned char* separator,
                    int direction, unsigned char* newSeparator) {
  const idxmgm_t* tree = left->Tree();
  const uint16_t size = left->size_;
  const bool rightInner = right->IsInner() && right->count_ > 0;
  // When the right inner node's entries go to the left one, its leading pointer becomes a full
  // entry and needs its key in the image. The merge test has to count these bytes.
  const uint32_t extra = rightInner ? left->keyLength_ + ((tree->flags & X_TREE_FLAG_EXTRA) ? 1u : 0u) : 0u;
  IndObj* receiver = direction == X_TOWARDS_RIGHT ? right : left;
  // Two headers are in the used bytes but only one survives a merge, so one is credited. With a
  // size of 1000 and a header of 20, leaves using 500 and 520 bytes just merge: 1020 against 1020.
  const bool merge = static_cast<uint32_t>(size) + receiver->HeaderLength() >=
                     static_cast<uint32_t>(left->used_) + right->used_ + extra;
  // The caller's direction counts for a merge only. Otherwise the fuller node gives; with equal
  // use nothing moves.
  if (!merge) direction = left->used_ > right->used_ ? X_TOWARDS_RIGHT : X_TOWARDS_LEFT;

  unsigned char heldBefore[kRecordRoom];
  const bool held = right->HoldsKey();
  // SetKeyAt below replaces the held key, so the holder is saved for the way back after a failure.
  if (held) std::memcpy(heldBefore, right->holder_, XEntrySize(right->keyLength_, 4));
  // The parent's separator comes down as the key of the right node's entry 0. Insert at position 0
  // fails without it, and a move to the left would lack the key of its entry.
  if (rightInner) right->SetKeyAt(context, 0, separator);

  uint32_t moves = 0;
  int failure = 0;
  if (left->IsLeaf() && right->IsLeaf() && MoveLeafRun(left, right, direction, merge, moves)) {
    // Moved as one run; the loop below has nothing left to do.
  } else if (left->IsLeaf() && right->IsLeaf() && moves == 0) {
    // Not even the first entry fits (a full sibling): the single move
    // would fail at once and leave both leaves as they are.
    return ERR_X_NODE_FULL;
  } else {
    // MoveLeafRun reported moves that it did not make. Counting starts afresh, or the undo below
    // would take back too many.
    moves = 0;
    for (;;) {
      IndObj* giver = direction == X_TOWARDS_RIGHT ? left : right;
      IndObj* taker = direction == X_TOWARDS_RIGHT ? right : left;
      if (giver->count_ == 0) break;
      if (!merge && taker->used_ >= giver->used_) break;
      int result = Move(left, right, direction, 0);
      if (result < 0) {
        // A full taker ends the balancing without an error if neither node is overfull; the moves
        // made so far stay.
        if (result == ERR_X_NODE_FULL && left->used_ <= size && right->used_ <= size) break;
        failure = result;
        break;
      }
      ++moves;
      if (direction == X_TOWARDS_LEFT && right->count_ == 0) break;
    }
  }
  if (failure < 0) {
    const int back = direction == X_TOWARDS_RIGHT ? X_TOWARDS_LEFT : X_TOWARDS_RIGHT;
    // As many single moves go back the other way, unchecked because a node may have been overfull
    // before. Neither node has been marked dirty up to here, so a failed balance adds no write.
    for (; moves > 0; --moves) Move(left, right, back, X_INSERT_NO_CHECK);
    if (held)
      std::memcpy(right->holder_, heldBefore, XEntrySize(right->keyLength_, 4));
    else
      right->SetKeyAt(context, 0, nullptr);
    if (held) right->state_ |= kKeyHeld;
    return failure;
  }
  if (moves > 0) {
    left->MarkDirty(context);
    right->MarkDirty(context);
  }
  // After a merge there is no separator between the two nodes any more, and newSeparator is left
  // unwritten. The caller learns from the result that one of them is empty.
  if (left->count_ == 0 || right->count_ == 0) return X_NODE_EMPTIED;
  if (right->IsLeaf()) {
    std::memcpy(newSeparator, right->Image() + right->EntryOffset(0), right->keyLength_);
  } else {
    // In an inner node the key of entry 0 goes up to become the separator and is no longer held
    // here. If nothing moved, it is the separator that was passed in.
    std::memcpy(newSeparator, right->holder_ + XE_KEY, right->keyLength_);
    right->SetKeyAt(context, 0, nullptr);
  }
  return 0;
}

// ---- IndDupObj

IndDupObj::IndDupObj(XObjMgr* mgr, uint8_t level)
    : IndObj(mgr, level == XN_KIND_LEAF ? 1 : level, XN_DUP_TREE_KEY_LENGTH, mgr->Tree()->dupNodeSize) {
  // From here on the searches go to SearchDup. A leaf level was turned into level 1 above because
  // this tree consists of inner nodes only; Load refuses a leaf block for it.
  dup_ = true;
}

IndDupObj::~IndDupObj() = default;

IndDupObj* IndDupObj::AsIndDupObj() { return this; }
bool IndDupObj::InDuplicateStructure() const { return true; }

// The duplicate compare (bytes 9 down to 4).
int IndDupObj::Compare(const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                     uint32_t rightLength, bool) {
  // Only the length both keys have is compared, and the prefix flag has no effect.
  return XDupCompare(left, right, leftLength < rightLength ? leftLength : rightLength);
}

// Compares a caller's key, which must have keyLength_ bytes, with the entry's key; order gets the
// result with the key on the left. beginning becomes 1 only if the keys differ but agree in a
// prefix compare. When the parameter itself asks for a prefix compare, such a match already gives
// order 0 and beginning stays 0. If the entry has no key, the error is returned and neither output
// is set.
int IndObj::CompareAt(uint16_t position, const void* key, const void*, ZrVParameter* parameter, int& order,
                      int& beginning) {
  int error = 0;
  const unsigned char* entry = KeyAt(position, error);
  if (entry == nullptr) return error;
  const int type = parameter != nullptr ? parameter->GetType() : 0;
  // The type is tested first, as the cast is valid only for a parameter of a matching class.
  const bool prefix = (type == 2 || type == 3) && static_cast<ZrBPTreeNodeParameter*>(parameter)->Prefix();
  const unsigned char* element = static_cast<const unsigned char*>(key);
  order = Compare(element, keyLength_, entry, keyLength_, prefix);
  beginning = order != 0 && Compare(element, keyLength_, entry, keyLength_, true) == 0 ? 1 : 0;
  return 0;
}
