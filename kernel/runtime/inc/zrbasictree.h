// ZrBasicTree: the balanced-tree kind of the basic containers, a red-black
// tree of pool nodes with a header (root, leftmost, rightmost; also the end
// position) and a nil node shared by every missing child. The tree compares
// nothing: its own insertion appends after the last element; callers with
// an order of their own link nodes through AdjustInsert and unlink them
// through AdjustDelete before Delete.
#ifndef ZRBASICTREE_H
#define ZRBASICTREE_H

#include <cstdint>

#include "zrbasiccont.h"

class ZrMemPool;
class ZrBasicTree;

class ZrBTNode : public ZrBasicNode {
 public:
  static constexpr int32_t kRed = 0;
  static constexpr int32_t kBlack = 1;

  int32_t color = kRed;
  ZrBTNode* parent = nullptr;
  ZrBTNode* left = nullptr;
  ZrBTNode* right = nullptr;
  void* data = nullptr;
};

class ZrBTIterator : public ZrBasicIterator {
 public:
  ZrBTIterator(ZrBTNode* node, ZrBasicTree* tree) : node_(node), tree_(tree) {}
  int Next() override;
  int Prev() override;
  // To the header (the end position); 1 without tree or header.
  int Reset() override;
  void* Current() override;
  int NotDone() override;
  // Next or Prev until the first failure; always 0.
  int Advance(long steps) override;
  // Not supported: raises the assertion "0".
  long Difference(ZrBasicIterator* a, ZrBasicIterator* b) override;
  ZrBasicIterator* Clone() override;

  ZrBTNode* Node() const { return node_; }

 protected:
  ZrBasicNode* CurrentNode() override { return node_; }
  ZrBasicContainer* AssociatedContainer() override;

 private:
  ZrBTNode* node_;
  ZrBasicTree* tree_;
};

class ZrBasicTree : public ZrBasicContainer {
 public:
  explicit ZrBasicTree(ZrMemPool* pool = nullptr);
  // Returns the header to the pool.
  // The pool node size for elements of that size: the node header plus
  // the element, rounded up so that every node of the pool stays aligned.
  static uint32_t NodeSizeFor(uint32_t elementSize) {
    const uint32_t align = alignof(ZrBTNode);
    return (uint32_t(sizeof(ZrBTNode)) + elementSize + align - 1) / align * align;
  }
  ~ZrBasicTree() override;
  ZrBasicTree(const ZrBasicTree&) = delete;
  ZrBasicTree& operator=(const ZrBasicTree&) = delete;

  // Takes the pool when there is none yet; then nil node and empty header.
  void Init(ZrMemPool* pool);
  // Returns the header; with all set also the nil node, and forgets the pool.
  void Cleanup(int all);

  int PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator* position) override;
  // The position is ignored: the new node goes after the rightmost one once
  // PostInsert links it. -1 when the pool has no node.
  int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode* position) override;
  // Links a pending insertion; null when none is pending.
  ZrBasicNode* PostInsert(ZrBasicNode* node) override;
  // Both expect a node unlinked by AdjustDelete; -1 for null.
  int Delete(ZrBasicIterator* at) override;
  int Delete(ZrBasicNode* node) override;
  void* Get(ZrBasicIterator* at) override;
  // Not supported: raises the assertion "0".
  void* Get(ZrBasicNode* node) override;
  uint32_t GetNum() override { return count_; }
  int Clear() override;
  ZrBasicIterator* Begin() override;
  ZrBasicIterator* End() override;

  // Links z under y (left when y is the header, x is not nil, or left is
  // set) and rebalances; z.
  ZrBTNode* AdjustInsert(ZrBTNode* x, ZrBTNode* y, ZrBTNode* z, int left);
  // Unlinks z and rebalances; the node to release.
  ZrBTNode* AdjustDelete(ZrBTNode* z);

  void Swap(ZrBasicTree& other);

  // The node pool the structure was initialised with (not owned).
  ZrMemPool* GetPool() const { return pool_; }
  ZrBTNode* Header() const { return header_; }
  ZrBTNode* Nil() const { return nil_; }
  ZrBTNode* Root() const { return header_ != nullptr ? header_->parent : nullptr; }
  ZrBTNode* Leftmost() const { return header_ != nullptr ? header_->left : nullptr; }
  ZrBTNode* Rightmost() const { return header_ != nullptr ? header_->right : nullptr; }

  ZrBTNode* minimum(ZrBTNode* node) const;
  ZrBTNode* maximum(ZrBTNode* node) const;

  // A cleared, counted pool node with its zero-filled data block behind
  // the header, for a caller that links it through AdjustInsert; -1 when
  // the pool has none.
  int _PrepareInsert(void*& data, ZrBasicNode*& node);

 private:
  void RotateLeft(ZrBTNode* x);
  void RotateRight(ZrBTNode* x);
  static void SwapColors(ZrBTNode* a, ZrBTNode* b);
  void SetRoot(ZrBTNode* node) { header_->parent = node; }
  void ResetHeader();

  ZrBTNode* nil_ = nullptr;
  ZrBTNode* header_ = nullptr;
  uint32_t nodeSize_ = 0;
  uint32_t count_ = 0;
  ZrBTNode* insertParent_ = nullptr;
  int insertPending_ = 0;
  ZrMemPool* pool_ = nullptr;  // not owned
};

#endif
