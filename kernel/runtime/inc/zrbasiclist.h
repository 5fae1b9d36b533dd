// ZrBasicList: the list kind of the basic containers, a circular doubly
// linked list of pool nodes with one sentinel. Each node carries its data
// block behind the node header; elements are opaque blocks of the pool's
// node size minus the header, zero-filled when created.
#ifndef ZRBASICLIST_H
#define ZRBASICLIST_H

#include <cstdint>

#include "zrbasiccont.h"

class ZrMemPool;
class ZrBasicList;

class ZrBLNode : public ZrBasicNode {
 public:
  ZrBLNode* next = nullptr;
  ZrBLNode* prev = nullptr;
  void* data = nullptr;
};

class ZrBLIterator : public ZrBasicIterator {
 public:
  ZrBLIterator(ZrBLNode* node, ZrBasicList* list) : node_(node), list_(list) {}
  int Next() override;
  int Prev() override;
  int Reset() override;
  void* Current() override;
  int NotDone() override;
  int Advance(long steps) override;
  // Not supported: raises the assertion "0".
  long Difference(ZrBasicIterator* a, ZrBasicIterator* b) override;
  ZrBasicIterator* Clone() override;

  ZrBLNode* Node() const { return node_; }

 protected:
  ZrBasicNode* CurrentNode() override { return node_; }
  ZrBasicContainer* AssociatedContainer() override;

 private:
  ZrBLNode* node_;
  ZrBasicList* list_;
};

class ZrBasicList : public ZrBasicContainer {
 public:
  // With a pool the sentinel is taken from it at once.
  explicit ZrBasicList(ZrMemPool* pool = nullptr);
  // The pool node size for elements of that size: the node header plus
  // the element, rounded up so that every node of the pool stays aligned.
  static uint32_t NodeSizeFor(uint32_t elementSize) {
    const uint32_t align = alignof(ZrBLNode);
    return (uint32_t(sizeof(ZrBLNode)) + elementSize + align - 1) / align * align;
  }
  ~ZrBasicList() override;
  ZrBasicList(const ZrBasicList&) = delete;
  ZrBasicList& operator=(const ZrBasicList&) = delete;

  // Takes the sentinel from the pool of a list built without one.
  void Init(ZrMemPool* pool);
  // Returns the sentinel to the pool and forgets the pool.
  void Cleanup();

  int PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator* position) override;
  // Links a new zero-filled node before position (null: at the end); -1
  // without sentinel or when the pool has no node.
  int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode* position) override;
  int Delete(ZrBasicIterator* at) override;
  // Null means the first element; -1 on an empty list.
  int Delete(ZrBasicNode* node) override;
  void* Get(ZrBasicIterator* at) override;
  // Null means the first element; null on an empty list.
  void* Get(ZrBasicNode* node) override;
  uint32_t GetNum() override { return count_; }
  int Clear() override;
  ZrBasicIterator* Begin() override;
  ZrBasicIterator* End() override;

  void Swap(ZrBasicList& other);
  // Moves first up to (not including) last in front of position.
  void Transfer(ZrBasicNode* position, ZrBasicNode* first, ZrBasicNode* last);

  // The node pool the structure was initialised with (not owned).
  ZrMemPool* GetPool() const { return pool_; }
  ZrBLNode* Sentinel() const { return sentinel_; }
  ZrBLNode* First() const { return sentinel_ != nullptr ? sentinel_->next : nullptr; }

 private:
  ZrBLNode* sentinel_ = nullptr;
  uint32_t nodeSize_ = 0;
  uint32_t count_ = 0;
  ZrMemPool* pool_ = nullptr;  // not owned
};

#endif
