// The parts of the generic B+-tree layer built so far: the compare
// parameters of nodes (type 3) and trees (type 2) with their flag byte, and
// the node iterator, which holds a link on its node and walks, searches and
// changes the node's entries through the foundation's iterator interface.
#ifndef ZRBPTREE_H
#define ZRBPTREE_H

#include <cstdint>

#include "zrbptnode.h"
#include "zrcontainer.h"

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

#endif
