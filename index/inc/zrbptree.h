// The parts of the generic B+-tree layer built so far: the compare
// parameters of nodes (type 3) and trees (type 2) with their flag byte; the
// node iterator, which holds a link on its node and walks, searches and
// changes the node's entries through the foundation's iterator interface;
// the tree container, whose nodes come from its own NewNode and GetNode, with
// its Clear; and the tree iterator over a stack of node iterators.
#ifndef ZRBPTREE_H
#define ZRBPTREE_H

#include <cstdint>

#include "zrbptnode.h"
#include "zrcontainer.h"
#include "zrentrycache.h"

class ZrBPTreeNodeParameter : public ZrVParameter {
 public:
  // Flag bits.
  static const uint8_t kTakeChild = 0x01;    // an entry written from a source takes its child pointer
  static const uint8_t kTakeBlockId = 0x02;  // ... or the block id of the source's node
  static const uint8_t kPairLow = 0x04;      // the pair of bits 2 and 3
  static const uint8_t kPrefix = 0x08;       // index keys compare in prefix mode

  ZrBPTreeNodeParameter() = default;
  ZrBPTreeNodeParameter(const ZrBPTreeNodeParameter& other) : ZrVParameter(other), flags_(other.flags_) {}
  ZrBPTreeNodeParameter& operator=(const ZrBPTreeNodeParameter& other) {
    ZrVParameter::operator=(other);
    flags_ = other.flags_;
    return *this;
  }
  ~ZrBPTreeNodeParameter() override;
  int GetType() const override;  // 3

  uint8_t Flags() const { return flags_; }
  bool TakesChild() const { return (flags_ & kTakeChild) != 0; }
  bool TakesBlockId() const { return (flags_ & kTakeBlockId) != 0; }
  bool PairLow() const { return (flags_ & kPairLow) != 0; }
  bool Prefix() const { return (flags_ & kPrefix) != 0; }
  void ClearTake() { flags_ &= static_cast<uint8_t>(~(kTakeChild | kTakeBlockId)); }
  void ClearPair() { flags_ &= static_cast<uint8_t>(~(kPairLow | kPrefix)); }
  void SetTakeChild() { flags_ = static_cast<uint8_t>((flags_ | kTakeChild) & ~kTakeBlockId); }
  void SetTakeBlockId() { flags_ = static_cast<uint8_t>((flags_ | kTakeBlockId) & ~kTakeChild); }
  void SetPrefix() { flags_ = static_cast<uint8_t>((flags_ | kPrefix) & ~kPairLow); }
  void SetPairLow() { flags_ = static_cast<uint8_t>((flags_ | kPairLow) & ~kPrefix); }

 private:
  uint8_t flags_ = 0;
};

// The compare parameter of tree operations.
class ZrBPTreeParameter : public ZrBPTreeNodeParameter {
 public:
  ~ZrBPTreeParameter() override;
  int GetType() const override;  // 2
};

// Positions of a node iterator besides entry positions.
const int32_t X_ITER_UNPOSITIONED = -2;

class ZrBPTreeNodeIterator : public ZrVIterator {
 public:
  explicit ZrBPTreeNodeIterator(ZrTransactionContext* context);
  // Bound to a node (a link is added).
  ZrBPTreeNodeIterator(ZrTransactionContext* context, ZrBPTreeNode* node);
  ZrBPTreeNodeIterator(const ZrBPTreeNodeIterator& other);
  ZrBPTreeNodeIterator& operator=(const ZrBPTreeNodeIterator& other);
  ~ZrBPTreeNodeIterator() override;

  // Binds a node (null: unbinds), releasing the old one; the base's status
  // becomes a position.
  void Bind(ZrBPTreeNode* node);

  int GetType() const override;  // 3
  ZrVIterator* Clone(ZrVIterator* into) override;
  int First() override;
  int Next() override;
  int Prior() override;
  int Last() override;
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override;
  int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override;
  int UpdateElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override;
  int DeleteElement(uint16_t flags, ZrVParameter* parameter) override;
  void Destroy() override;
  const void* GetEntry(int& status, ZrVParameter* parameter) const override;
  const void* GetKey(int& status, ZrVParameter* parameter) const override;
  const void* GetDat(int& status, ZrVParameter* parameter) const override;

  // The child of the current entry.
  int ChildAt(uint32_t& child) const;
  ZrBPTreeNode* GetNode() const { return node_; }
  int32_t GetPosition() const { return position_; }
  // Sets position and status (the node search's result).
  void Place(int32_t position, int status);

 private:
  void PositionFromStatus();

  ZrBPTreeNode* node_ = nullptr;
  int32_t position_ = X_ITER_UNPOSITIONED;
};

class ZrBPTree : public ZrVContainer {
 public:
  // Tree flags.
  static const uint16_t kKeyed = 0x200;     // elements are keyed
  static const uint16_t kEqual = 0x002;     // equal elements admitted
  static const uint16_t kDuplicates = 0x001;

  ZrBPTree(uint32_t elementSize, uint16_t flags);
  ~ZrBPTree() override;
  int GetType() const override;  // 2
  // Frees every node, counts the elements freed, calls the change hook,
  // then root and element count become 0.
  int Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container) override;
  // Clear of a tree that nothing names any longer: a node whose record
  // cannot be freed leaves the tree all the same, its record left over,
  // and the clear goes on; the tree ends empty, and the answer is the first
  // free that failed.
  int ClearLeavingOver(ZrTransactionContext* context, uint32_t* removed);
  ZrVIterator* CreateIterator(ZrTransactionContext* context) override;
  // Descends from the root and leaves the result (a tree iterator, else a
  // local one) on the element's place: 0 found, -510 not (-511 by its
  // beginning); -525 for a compare parameter that is not a tree's.
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter, ZrVIterator* result) override;

  // ---- Slots 9 to 16.
  // Kind 0 an inner node, 1 a leaf.
  virtual ZrBPTreeNode* NewNode(ZrTransactionContext* context, int kind, uint8_t level, int& error) = 0;
  // `belowLeaf`: the node of a structure below a leaf entry.
  virtual ZrBPTreeNode* GetNode(ZrTransactionContext* context, uint32_t id, bool belowLeaf, int& error) = 0;
  virtual int Changed(ZrTransactionContext* context);  // 0
  // A node that an update's merge (or a shrink) emptied and took out of the
  // tree in memory: its record is freed at the update's end, once
  // WriteChange has written the nodes that named it; until then it must
  // not be written. Nothing by default.
  virtual void SetAside(ZrTransactionContext* context, ZrBPTreeNode* node);
  // Writes the nodes the update changed, before the records of the nodes it
  // emptied are freed; 0 by default (the owner writes its nodes).
  virtual int WriteChange(ZrTransactionContext* context);
  // Writes a node that one step of an update (a split, a hand-over of
  // entries, a merge, a root's growth or shrink) changed, where its owner
  // writes such nodes at once: the step writes its nodes in an order that
  // keeps every element reachable from the root after each write. 0 by
  // default (the owner writes its nodes).
  virtual int WriteNode(ZrTransactionContext* context, ZrBPTreeNode* node);
  // An emptied node whose record stays, as WriteChange failed: a node of the
  // file may still name it, so the node is never written over it. Where the
  // update `stands` in memory, no node of memory names the record. Nothing
  // by default.
  virtual void LeaveOver(ZrTransactionContext* context, ZrBPTreeNode* node, bool stands);
  virtual int PrintNode(ZrBPTreeNode* node, int depth);
  virtual int PrintPrev(ZrBPTreeNode* node, int depth);
  virtual int PrintNext(ZrBPTreeNode* node, int depth);
  virtual int PrintEntry(ZrBPTreeNode* node, uint16_t position, int depth);
  virtual void* ReportSink();  // null

  // Merges the sorted elements of `source` into the tree: the flags of each
  // element (GetFlags) ask to insert it (bit 0) or delete it (bit 1). A tree
  // without root gets a leaf. Full nodes hand entries to a sibling or split,
  // a root split keeps the root's block id; nodes below their minimum fill
  // borrow from a sibling or merge into one, and a root left with one child
  // hands its block id down. 0, or 1802 when one element is left in a root
  // leaf; -512 an equal element refused, -510 a delete of an absent element,
  // -518 neither insert nor delete, -525 a compare parameter not a tree's.
  int BulkUpdate(ZrTransactionContext* context, ZrVIterator* source, ZrVParameter* sourceParameter,
                 ZrVParameter* parameter);

  uint32_t GetRoot() const { return root_; }
  void SetRoot(uint32_t root) { root_ = root; }
  void SetElementCount(uint32_t count) { count_ = count; }
  // Per role bit 0 to 3; a given 0 is stored as 1.
  void SetMinimumFill(int role, uint32_t fill) { if (role >= 0 && role < 4) minimum_[role] = fill == 0 ? 1 : fill; }
  uint32_t GetMinimumFill(int role) const { return role >= 0 && role < 4 ? minimum_[role] : 0; }

 protected:
  uint32_t root_ = 0;
  uint32_t minimum_[4] = {1, 1, 1, 1};

 private:
  // With `unfreed` the clear goes past records left over (ClearLeavingOver).
  int ClearFrom(ZrTransactionContext* context, uint32_t* removed, int* unfreed);
};

// The node iterators of a path from the root, at most 100.
class ZrBPTreeNodeIteratorStack {
 public:
  static const uint16_t kDepth = 100;
  explicit ZrBPTreeNodeIteratorStack(ZrTransactionContext* context) : context_(context) {}
  ~ZrBPTreeNodeIteratorStack();
  ZrBPTreeNodeIteratorStack(const ZrBPTreeNodeIteratorStack&) = delete;
  ZrBPTreeNodeIteratorStack& operator=(const ZrBPTreeNodeIteratorStack&) = delete;

  // Constructs or destroys iterators to the new count (releasing their nodes).
  int Resize(uint16_t count);
  // Iterator i, growing the stack to i + 1; null (-1805) from 100 on.
  ZrBPTreeNodeIterator* At(uint16_t index, int& error);
  uint16_t Count() const { return count_; }

 private:
  ZrTransactionContext* context_;
  ZrBPTreeNodeIterator* iterators_[kDepth] = {};
  uint16_t count_ = 0;
};

// One level of a path from the root: the node's iterator (on the entry that
// leads down), its left and right neighbours on the level and the node after
// the right one, and the upper bound below which elements belong under the node.
struct ZrBPTreeNodeStackEntry {
  explicit ZrBPTreeNodeStackEntry(ZrTransactionContext* context)
      : iterators{ZrBPTreeNodeIterator(context), ZrBPTreeNodeIterator(context), ZrBPTreeNodeIterator(context),
                  ZrBPTreeNodeIterator(context)} {}
  // Destroys the four iterators (their nodes are released); the bound is nulled.
  void Clear();

  static const int kNode = 0, kLeft = 1, kRight = 2, kAfterRight = 3;
  ZrBPTreeNodeIterator iterators[4];
  const void* bound = nullptr;
};

// The storage of a node stack's entries (a base, so that it outlives the
// entry stack over it).
struct ZrBPTreeNodeStackBuffer {
  static const uint16_t kDepth = 100;
  alignas(ZrBPTreeNodeStackEntry) char entries[kDepth * sizeof(ZrBPTreeNodeStackEntry)];
};

// The path of a bulk update, at most 100 entries from the root down, over
// the foundation's entry stack: entering an entry constructs it, leaving it
// releases the nodes of its four iterators.
class ZrBPTreeNodeStack : private ZrBPTreeNodeStackBuffer, public ZrEntryStack {
 public:
  static const uint16_t kDepth = ZrBPTreeNodeStackBuffer::kDepth;
  explicit ZrBPTreeNodeStack(ZrTransactionContext* context);
  ~ZrBPTreeNodeStack();
  ZrBPTreeNodeStack(const ZrBPTreeNodeStack&) = delete;
  ZrBPTreeNodeStack& operator=(const ZrBPTreeNodeStack&) = delete;

  // A new entry below the last one, made current; null (-1805) beyond 100.
  ZrBPTreeNodeStackEntry* Push(int& error);
  // Clears the entries from `count` on; they leave the path.
  void PopTo(uint16_t count);
  // Entry i of the path; null (-1804) when there is none.
  ZrBPTreeNodeStackEntry* At(uint16_t index, int& error);
  // The current entry, and the entries after and before it on the path;
  // null (-1804) when there is none.
  ZrBPTreeNodeStackEntry* Current(int& error);
  ZrBPTreeNodeStackEntry* NextOf(int& error);
  ZrBPTreeNodeStackEntry* PriorOf(int& error);
  // Makes an entry of the path current; -1805 for one that is not.
  int MakeCurrent(ZrBPTreeNodeStackEntry* entry);
  uint16_t Count() const { return count_; }

 private:
  ZrBPTreeNodeStackEntry* Slot(uint16_t index) {
    return reinterpret_cast<ZrBPTreeNodeStackEntry*>(entries + index * sizeof(ZrBPTreeNodeStackEntry));
  }
  int IndexOf(const ZrBPTreeNodeStackEntry* entry) const;

  uint16_t count_ = 0;  // entries on the path
};

// The bulk update's working set: six node iterators, each made on first use.
class ZrBPTreeBulkSet {
 public:
  static const int kSlots = 6;
  explicit ZrBPTreeBulkSet(ZrTransactionContext* context) : context_(context) {}
  ~ZrBPTreeBulkSet();
  ZrBPTreeBulkSet(const ZrBPTreeBulkSet&) = delete;
  ZrBPTreeBulkSet& operator=(const ZrBPTreeBulkSet&) = delete;

  // The iterator of a slot (null for a slot out of range).
  ZrBPTreeNodeIterator* At(int slot);
  // ... bound to a node.
  ZrBPTreeNodeIterator* Bound(int slot, ZrBPTreeNode* node);
  // ... assigned from another iterator.
  ZrBPTreeNodeIterator* From(int slot, const ZrBPTreeNodeIterator& other);

 private:
  ZrTransactionContext* context_;
  ZrBPTreeNodeIterator* slots_[kSlots] = {};
};

class ZrBPTreeIterator : public ZrVIterator {
 public:
  ZrBPTreeIterator(ZrTransactionContext* context, ZrBPTree* tree);
  ~ZrBPTreeIterator() override;
  // Empties the stack; both depths -1; status -521.
  void Bind(ZrBPTree* tree);

  int GetType() const override;  // 2
  int First() override;
  int Next() override;
  int Prior() override;
  int Last() override;
  void Destroy() override;
  const void* GetEntry(int& status, ZrVParameter* parameter) const override;
  // The key at the keyed-leaf depth (the leaf entry above a duplicate structure).
  const void* GetKey(int& status, ZrVParameter* parameter) const override;
  const void* GetDat(int& status, ZrVParameter* parameter) const override;

  int16_t GetDepth() const { return depth_; }
  // Pushes the node iterator of the next level (the tree search's descent).
  ZrBPTreeNodeIterator* Push(ZrBPTreeNode* node, bool belowLeaf, int& error);
  int16_t GetKeyedDepth() const { return keyed_; }
  ZrBPTreeNodeIterator* Current() const;

 private:
  friend class ZrBPTree;
  int Edge(bool last);
  int Step(bool forward);
  // Descends from node id along first (last) entries, pushing iterators from `depth` on.
  int DescendFrom(uint32_t id, int16_t depth, bool last, bool belowLeaf);
  int Fail(int status);

  ZrBPTree* tree_;
  ZrBPTreeNodeIteratorStack stack_;
  int16_t depth_ = -1;
  int16_t keyed_ = -1;
  uint32_t word_ = 0;
};

#endif
