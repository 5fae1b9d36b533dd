// The node objects of the B+-tree engine: XObj, a node shared through the
// tree's node cache with its record in the index file; IndObj, a node of an
// index tree (leaf or inner node); IndDupObj, an inner node of a duplicate
// tree; DupNode, a duplicate list node. They hold one node image each and
// give the tree algorithms entry-level access: search, insert and remove,
// keys, child pointers and data, balancing of siblings, leaf links, and the
// load, store and discard of their records.
#ifndef XOBJ_H
#define XOBJ_H

#include <cstdint>

#include "idxerrcodes.h"
#include "xfile.h"
#include "xnodeformat.h"
#include "zrbptnode.h"

class XObjMgr;
class IndObj;
class IndDupObj;
class DupNode;

// ---- The entry record: the exchange form of one entry between nodes and
// algorithms, also the layout of an index node's entry-0 holder.
const int XE_POINTER = 0;     // 4: child or duplicate pointer, in memory order
const int XE_KEY_LENGTH = 4;  // 1: key bytes held
const int XE_DATA_LENGTH = 5; // 1: data bytes held
const int XE_KEY = 6;         // the key, then the data
// Bytes of an entry record for a key length and a data width.
inline uint32_t XEntrySize(uint32_t keyLength, uint32_t dataWidth) { return keyLength + dataWidth + 8; }
uint32_t XEntryPointer(const unsigned char* record);
uint8_t XEntryKeyLength(const unsigned char* record);
uint8_t XEntryDataLength(const unsigned char* record);
inline const unsigned char* XEntryKey(const unsigned char* record) { return record + XE_KEY; }
inline const unsigned char* XEntryData(const unsigned char* record) {
  return record + XE_KEY + record[XE_KEY_LENGTH];
}
// Fills a record; key or data may be null with length 0.
void XEntrySet(unsigned char* record, uint32_t pointer, const unsigned char* key, uint8_t keyLength,
               const unsigned char* data, uint8_t dataLength);

// Node classes of the cache's fetch.
const uint8_t X_CLASS_INDEX = 1;   // an index node (IndObj or IndDupObj)
const uint8_t X_CLASS_DUP = 255;   // a node of a duplicate structure (DupNode or IndDupObj)

// Flags of IndObj::Insert.
const int X_INSERT_NO_CHECK = 0x1;  // skip the space check (the node may exceed its size by one entry)
const int X_INSERT_GAP_ONLY = 0x2;  // only open the gap

// Directions of the balancing.
const int X_TOWARDS_RIGHT = 1;  // left to right
const int X_TOWARDS_LEFT = 2;   // right to left

// Reads node record `id` whole into `buffer` (record-header length + `size`
// bytes) and maps the block file's answers: -324 -1507, -314 -1508, -336
// -1513 after the corrupted-record event; a tree id other than the tree's
// gives -1507 for an existing node, else -1506 (not tested without
// `checkTree`). `check` gets the record's check byte; a reader that keeps
// none passes null and the header is not parsed for it.
// `pagesAhead` is BlkCRead's, for a reader going through the file in its
// order.
int XReadNodeRecord(idxmgm_t* tree, ZrTransactionContext* context, uint32_t id, unsigned char* buffer,
                    uint16_t size, bool existing, uint8_t* check, bool checkTree = true, uint32_t pagesAhead = 0);
inline int XReadNodeRecord(idxmgm_t* tree, ZrTransactionContext* context, uint32_t id, unsigned char* buffer,
                           uint16_t size, bool existing, uint8_t& check, bool checkTree = true) {
  return XReadNodeRecord(tree, context, id, buffer, size, existing, &check, checkTree);
}

// After a delete of record `id` that failed, under the file's section that
// the delete held: whether the record is still allocated as it was. The
// block file's delete marks the record free before it lists any of its
// blocks, so a failure before that mark leaves the record whole, and a
// record that is not whole may have been handed out again.
struct blkh_t;
bool XRecordWhole(blkh_t* blkh, uint32_t id, ZrTransactionContext* context);

// The bisection of a node image's entries for a key: 0 at the found
// position, or -1501 with the position of the first entry greater than the
// key. `leaf` entries start behind the leaf header, an inner node's behind
// its leading pointer (entry 0, never compared); `size` is the bytes of one
// entry, `nodeKey` its key bytes. `compare` orders an entry's key against
// the key in the search's prefix mode, `ahead` in prefix mode for a
// look-ahead past the place found.
template <typename Compare, typename Ahead>
int XSearchEntries(const unsigned char* image, uint32_t count, bool leaf, uint32_t size, uint32_t nodeKey,
                   const unsigned char* key, uint32_t keyLength, bool prefix, bool lookAhead, const Compare& compare,
                   const Ahead& ahead, uint16_t& position) {
  if (count == 0 || (!leaf && count == 1)) {
    position = static_cast<uint16_t>(count);
    return ERR_X_NOT_FOUND;
  }
  const auto at = [&](int32_t n) {
    return image + (leaf ? XN_LEAF_HEADER + static_cast<uint32_t>(n) * size
                    : n == 0 ? XN_LEADING
                             : XN_INNER_ENTRIES + static_cast<uint32_t>(n - 1) * size);
  };
  int32_t low = leaf ? 0 : 1;
  int32_t high = static_cast<int32_t>(count) - 1;
  int32_t mid = low;
  int result = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    result = compare(at(mid), nodeKey, key, keyLength, prefix);
    if (result > 0) {
      high = mid - 1;
    } else if (result == 0) {
      position = static_cast<uint16_t>(mid);
      return 0;
    } else {
      low = mid + 1;
    }
  }
  position = static_cast<uint16_t>(result < 0 ? mid + 1 : mid);
  if (lookAhead && !prefix && position < count && ahead(at(position), nodeKey, key, keyLength, true) < 0) return 0;
  return ERR_X_NOT_FOUND;
}

// The same bisection over keys that order as numbers: the searched key's
// number is taken once and each step reads only the entry's (`number`),
// with the steps, answer and position of XSearchEntries.
template <typename Number, typename Ahead>
int XSearchNumbers(const Number& number, bool descending, const unsigned char* image, uint32_t count, bool leaf,
                   uint32_t size, uint32_t nodeKey, const unsigned char* key, uint32_t keyLength, bool prefix,
                   bool lookAhead, const Ahead& ahead, uint16_t& position) {
  if (count == 0 || (!leaf && count == 1)) {
    position = static_cast<uint16_t>(count);
    return ERR_X_NOT_FOUND;
  }
  // Entry n (n >= 1 in an inner node) at `base` + n x `size`.
  const int32_t base = leaf ? XN_LEAF_HEADER : XN_INNER_ENTRIES - static_cast<int32_t>(size);
  const int32_t stride = static_cast<int32_t>(size);
  const int64_t wanted = number(key);
  int32_t low = leaf ? 0 : 1;
  int32_t high = static_cast<int32_t>(count) - 1;
  int32_t mid = low;
  int result = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    const int64_t at = number(image + (base + mid * stride));
    result = at < wanted ? -1 : (wanted < at ? 1 : 0);
    if (descending) result = -result;
    if (result > 0) {
      high = mid - 1;
    } else if (result == 0) {
      position = static_cast<uint16_t>(mid);
      return 0;
    } else {
      low = mid + 1;
    }
  }
  position = static_cast<uint16_t>(result < 0 ? mid + 1 : mid);
  if (lookAhead && !prefix && position < count &&
      ahead(image + (base + static_cast<int32_t>(position) * stride), nodeKey, key, keyLength, true) < 0)
    return 0;
  return ERR_X_NOT_FOUND;
}

// The same bisection through a tree's compare, chosen once for all its
// steps: keys of one whole member compare in place.
template <typename Ahead>
int XSearchEntriesBy(const XKeyCompare& keys, const unsigned char* image, uint32_t count, bool leaf, uint32_t size,
                     uint32_t nodeKey, const unsigned char* key, uint32_t keyLength, bool prefix, bool lookAhead,
                     const Ahead& ahead, uint16_t& position) {
  if (keys.WholeFor(nodeKey, keyLength)) {
    if (keys.Numbered()) {
      if (keys.LongNumbers()) {
        const auto number = [&keys](const unsigned char* at) { return keys.LongNumber(at); };
        return XSearchNumbers(number, keys.Descending(), image, count, leaf, size, nodeKey, key, keyLength, prefix,
                              lookAhead, ahead, position);
      }
      const auto number = [](const unsigned char* at) { return XKeyCompare::IdNumber(at); };
      return XSearchNumbers(number, keys.Descending(), image, count, leaf, size, nodeKey, key, keyLength, prefix,
                            lookAhead, ahead, position);
    }
    const auto whole = [&keys](const unsigned char* left, uint32_t, const unsigned char* right, uint32_t, bool) {
      return keys.CompareWhole(left, right);
    };
    return XSearchEntries(image, count, leaf, size, nodeKey, key, keyLength, prefix, lookAhead, whole, ahead, position);
  }
  return XSearchEntries(image, count, leaf, size, nodeKey, key, keyLength, prefix, lookAhead, keys, ahead, position);
}

class XObj : public ZrBPTreeNode {
 public:
  // State bits.
  static const uint8_t kDirty = 0x01;
  static const uint8_t kKeyHeld = 0x04;  // inner node: the entry-0 key is held

  ~XObj() override;

  // Final, so that the tree algorithms' calls through a node of theirs
  // take no virtual call.
  int IsDirty() const final { return (state_ & kDirty) != 0 ? 1 : 0; }
  // Deletes the record through the cache; the block id becomes 0.
  int Free(ZrTransactionContext* context) override;
  // The same; where the free fails and leaves the record whole, the cache
  // frees it again later (XObjMgr::Discard).
  int FreeOut(ZrTransactionContext* context) override;
  int AddRef() override;
  int Release(ZrTransactionContext* context) final;
  int GetBlockId(uint32_t& id) const override;
  int SwapIds(ZrTransactionContext* context, ZrBPTreeNode* other) override;
  int GetPrev(uint32_t& id) const final {
    id = prev_;
    return 0;
  }
  int SetPrev(ZrTransactionContext* context, uint32_t id) override;
  int GetNext(uint32_t& id) const final {
    id = next_;
    return 0;
  }
  int SetNext(ZrTransactionContext* context, uint32_t id) override;

  virtual IndObj* AsIndObj();
  virtual DupNode* AsDupNode();
  virtual IndDupObj* AsIndDupObj();
  // With `read`, reads the record first; decodes the header. A failure
  // restores the header fields of before.
  virtual int Load(ZrTransactionContext* context, int read) = 0;
  // Encodes the header and writes the record (a new node gets its record
  // and enters the cache).
  virtual int Store(ZrTransactionContext* context) = 0;
  // Deletes the record; the node leaves the cache and is destroyed unless kept.
  virtual int Discard(ZrTransactionContext* context, int keep);
  // Swaps images and every header field with another node of the same
  // class, keeping block ids and cache state.
  virtual int Exchange(XObj* other) = 0;
  virtual int Compare(const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                      uint32_t rightLength, bool prefix) = 0;

  // ---- Leaf links (index leaves and duplicate lists). Puts this new node
  // between left and right (either may be null), stores it, then links and
  // writes the neighbours; a failure undoes the links and frees the record.
  int LinkBetween(ZrTransactionContext* context, XObj* left, XObj* right);
  // Stores this new node with links to left and right (either may be
  // null); their links are left as they are.
  int StoreBetween(ZrTransactionContext* context, XObj* left, XObj* right);
  // Links left and right past this node (either may be null), with the same undo.
  int Unlink(ZrTransactionContext* context, XObj* left, XObj* right);

  uint32_t GetId() const { return blockId_; }
  uint8_t GetLevel() const { return level_; }
  uint16_t GetLinkCount() const { return links_; }
  uint8_t GetState() const { return state_; }
  uint32_t GetStamp() const { return stamp_; }
  uint8_t GetCheck() const { return check_; }
  ZrTransactionContext* GetContext() const { return context_; }
  XObjMgr* GetManager() const { return mgr_; }
  unsigned char* Image() const { return buffer_ + recHd_; }
  unsigned char* Buffer() const { return buffer_; }
  // The node's image size (node size or duplicate node size).
  uint16_t GetSize() const { return size_; }
  bool Allocated() const { return buffer_ != nullptr; }

 protected:
  friend class XObjMgr;
  friend class XObjCacheImpl;

  XObj(XObjMgr* mgr, uint8_t level, uint32_t elementSize, uint16_t size, uint32_t slack, unsigned char fill);
  idxmgm_t* Tree() const;
  unsigned char Order() const;
  void MarkDirty(ZrTransactionContext* context);
  // Writes the whole record: an update, or a new record registered in the cache.
  int WriteRecord(ZrTransactionContext* context);
  // Deletes the record; where that fails, `whole` tells whether the record
  // is still allocated as it was (XRecordWhole).
  int DeleteRecord(ZrTransactionContext* context, bool& whole);
  void SwapContents(XObj& other);

  XObjMgr* mgr_;
  ZrTransactionContext* context_ = nullptr;
  unsigned char* buffer_ = nullptr;
  uint32_t bufferSize_ = 0;
  uint8_t recHd_ = 0;
  uint16_t size_ = 0;
  uint8_t level_ = 0;
  uint8_t state_ = 0;
  uint8_t check_ = 0;
  uint16_t links_ = 1;
  uint32_t blockId_ = 0;
  uint32_t prev_ = 0;
  uint32_t next_ = 0;
  uint32_t stamp_ = 0;
  XObj* lruPrev_ = nullptr;
  XObj* lruNext_ = nullptr;
  bool listed_ = false;  // on the released list
  bool parked_ = false;  // released while dirty inside a file transaction: kept off the released list
  XObj* dirtyPrev_ = nullptr;
  XObj* dirtyNext_ = nullptr;
  bool dirtyListed_ = false;  // on the cache's list of dirty nodes
  // Held by the cache's table under its block id: kept by the table's Put
  // and Remove, so that a release need not look the node up again.
  bool tabled_ = false;
  // An IndObj (or IndDupObj): what AsIndObj answers, without the call.
  bool indexNode_ = false;
};

class IndObj : public XObj {
 public:
  // A new node of the tree's key length and node size: level 0 a leaf, else
  // an inner node of that level; image filled with 0x50, no entries.
  IndObj(XObjMgr* mgr, uint8_t level);
  ~IndObj() override;

  int MakeRoom(uint16_t position) override;
  int RemoveAt(ZrTransactionContext* context, uint16_t position) override;
  unsigned char* EntryAt(uint16_t position, int& error) override;
  unsigned char* KeyAt(uint16_t position, int& error) override;
  int SetKeyAt(ZrTransactionContext* context, uint16_t position, const unsigned char* key) override;
  int ChildAt(uint16_t position, uint32_t& child) override;
  int SetChildAt(ZrTransactionContext* context, uint16_t position, uint32_t child) override;
  unsigned char* DataAt(uint16_t position, int& error) override;
  int SetDataAt(ZrTransactionContext* context, uint16_t position, const unsigned char* data) override;
  int CompareAt(uint16_t position, const void* key, const void* data, ZrVParameter* parameter, int& order,
                int& beginning) override;

  IndObj* AsIndObj() override;
  int Load(ZrTransactionContext* context, int read) override;
  int Store(ZrTransactionContext* context) override;
  int Exchange(XObj* other) override;
  int Compare(const unsigned char* left, uint32_t leftLength, const unsigned char* right, uint32_t rightLength,
              bool prefix) override;

  // 0 at the found position, or -1501 with the position of the first entry
  // greater than the key.
  int Search(const unsigned char* key, uint32_t keyLength, bool prefix, bool lookAhead, uint16_t& position);
  // The same through the compare of the node's tree made by the caller, who
  // searches several nodes of one tree with it.
  int Search(const XKeyCompare& keys, const unsigned char* key, uint32_t keyLength, bool prefix, bool lookAhead,
             uint16_t& position);
  // The search of a key that may follow the leaf's last entry (an
  // ascending run's next key in the leaf the run's last key went to): the
  // last entry is searched first, and a key behind it stands at the end,
  // where the bisection of the sorted entries puts it; any other key is
  // searched as Search does.
  int SearchBehindLast(const XKeyCompare& keys, const unsigned char* key, uint32_t keyLength, uint16_t& position);
  // Inserts an entry record at a position (X_INSERT_* flags).
  int Insert(uint16_t position, const unsigned char* record, int flags);
  // Inserts a leaf entry from its key and data as Insert (with the room
  // check) puts the entry record that holds them, without the record.
  int InsertLeaf(uint16_t position, const unsigned char* key, uint32_t keyLength, const unsigned char* data,
                 uint32_t dataLength);
  // Removes the entry at a position (without marking the node dirty).
  int Remove(uint16_t position);
  // The entry at a position as an entry record (entry 0 of an inner node
  // with the held key, when there is one).
  int GetEntry(uint16_t position, unsigned char* record);
  // Balances two siblings; `separator` is the parent's key between them,
  // `direction` the preferred one. 0 with the new separator (key length
  // bytes) in `newSeparator`, 1504 when a node became empty, or an error.
  static int Balance(ZrTransactionContext* context, IndObj* left, IndObj* right, const unsigned char* separator,
                     int direction, unsigned char* newSeparator);

  // The child pointer of entry `position` of an inner node, read in line
  // under the file's byte order `order` as ChildAt reads it: the descent's
  // step to the next level.
  int InnerChildAt(uint16_t position, unsigned char order, uint32_t& child) const {
    if (position >= GetEntryCount()) return ERR_X_POSITION;
    const uint32_t at = position == 0 ? XN_LEADING : XN_INNER_ENTRIES + (position - 1u) * EntrySize() + keyLength_;
    child = XImageLong(Image() + at, order);
    return 0;
  }

  uint16_t GetUsed() const { return used_; }
  uint16_t GetNodeSize() const { return size_; }
  uint8_t GetKeyLength() const { return keyLength_; }
  uint8_t GetEntryWidth() const { return width_; }
  uint32_t EntrySize() const { return static_cast<uint32_t>(keyLength_) + width_; }
  uint16_t HeaderLength() const { return IsLeaf() ? XN_LEAF_HEADER : XN_INNER_HEADER; }
  bool HoldsKey() const { return (state_ & kKeyHeld) != 0; }
  const unsigned char* Holder() const { return holder_; }

 protected:
  IndObj(XObjMgr* mgr, uint8_t level, uint8_t keyLength, uint16_t nodeSize);
  void InitImage(uint8_t level);
  uint32_t EntryOffset(uint16_t position) const;
  void SetRoles(uint8_t level);
  // Balance's moves between two leaves as one run (false: move singly).
  static bool MoveLeafRun(IndObj* left, IndObj* right, int direction, bool merge, uint32_t& moves);
  // The search of a duplicate tree's node, through the node's own compare.
  int SearchDup(const unsigned char* key, uint32_t keyLength, bool prefix, bool lookAhead, uint16_t& position);

  uint8_t keyLength_;
  uint8_t width_ = 0;
  uint16_t used_ = 0;
  unsigned char* holder_ = nullptr;  // entry record: leading pointer and held key
  bool dup_ = false;                 // an IndDupObj: searched through its own compare
};

// An inner node of a duplicate tree: key length 14, the duplicate node size,
// its keys data values ordered by the duplicate compare.
class IndDupObj : public IndObj {
 public:
  IndDupObj(XObjMgr* mgr, uint8_t level);
  ~IndDupObj() override;
  IndDupObj* AsIndDupObj() override;
  bool InDuplicateStructure() const override;
  int Compare(const unsigned char* left, uint32_t leftLength, const unsigned char* right, uint32_t rightLength,
              bool prefix) override;
};

// A duplicate list node: count values of the tree's data length.
class DupNode : public XObj {
 public:
  explicit DupNode(XObjMgr* mgr);
  ~DupNode() override;

  int MakeRoom(uint16_t position) override;
  int RemoveAt(ZrTransactionContext* context, uint16_t position) override;
  unsigned char* EntryAt(uint16_t position, int& error) override;
  unsigned char* KeyAt(uint16_t position, int& error) override;
  int SetKeyAt(ZrTransactionContext* context, uint16_t position, const unsigned char* key) override;
  int ChildAt(uint16_t position, uint32_t& child) override;
  int SetChildAt(ZrTransactionContext* context, uint16_t position, uint32_t child) override;
  unsigned char* DataAt(uint16_t position, int& error) override;
  int SetDataAt(ZrTransactionContext* context, uint16_t position, const unsigned char* data) override;
  int SetElementAt(ZrTransactionContext* context, uint16_t position, const unsigned char* value) override;
  int CompareAt(uint16_t position, const void* key, const void* data, ZrVParameter* parameter, int& order,
                int& beginning) override;

  DupNode* AsDupNode() override;
  bool InDuplicateStructure() const override;
  int Load(ZrTransactionContext* context, int read) override;
  int Store(ZrTransactionContext* context) override;
  int Exchange(XObj* other) override;
  int Compare(const unsigned char* left, uint32_t leftLength, const unsigned char* right, uint32_t rightLength,
              bool prefix) override;

  // 0 at the found position, or -1501 with the position of the first greater value.
  int Search(const unsigned char* value, uint16_t& position);
  // Inserts a value at a position (-1: at the end); -1509 at capacity.
  int Insert(int32_t position, const unsigned char* value);
  int Remove(uint16_t position);

  uint32_t GetCapacity() const { return capacity_; }
  uint8_t GetWidth() const { return width_; }

 private:
  unsigned char* ValueAt(uint16_t position) const { return Image() + XD_HEADER + position * width_; }

  uint8_t width_;
  uint32_t capacity_;
};

#endif
