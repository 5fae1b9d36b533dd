// ZrMemPool: fixed-size nodes handed out from 4096-byte blocks. Returned
// nodes go onto a free list and are reused last in, first out; memory goes
// back to the heap only through DeallocateBuffers (the destructor keeps it,
// so a pool that static objects still use at exit stays valid).
#ifndef ZRMEMPOOL_H
#define ZRMEMPOOL_H

#include <cstdint>

class ZrMemPool {
 public:
  explicit ZrMemPool(uint32_t nodeSize);
  ZrMemPool(const ZrMemPool&) = delete;
  ZrMemPool& operator=(const ZrMemPool&) = delete;

  // A node of node-size bytes: the last returned one, else the next of the
  // newest block, else the first of a new block. Null when memory is short
  // (after the memory handler has been called).
  void* GetNode();
  // Pushes the node on the free list; its bytes are not touched.
  void PutNode(void* node);
  // Adds a block of max(1, 4096 / node size) nodes; its first node becomes
  // the cursor.
  void AddNewBuffer();
  // Frees every block and free record; the pool is empty afterwards. The
  // counters of blocks allocated, nodes taken and nodes returned are kept.
  void DeallocateBuffers();

  // Nodes waiting on the free list.
  uint32_t FreeNodeCount() const;
  // Nodes of the newest block not handed out yet.
  uint32_t UnusedNodeCount() const;

  uint32_t NodeSize() const { return nodeSize_; }
  uint32_t BlocksAllocated() const { return blocksAllocated_; }
  uint32_t BlocksFreed() const { return blocksFreed_; }
  uint32_t NodesTaken() const { return nodesTaken_; }
  uint32_t NodesReturned() const { return nodesReturned_; }

 private:
  struct BlockRecord {
    BlockRecord* next;
    char* memory;
  };
  struct FreeRecord {
    FreeRecord* next;
    void* node;
  };

  BlockRecord* blocks_ = nullptr;
  FreeRecord* freeList_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  uint32_t nodeSize_;
  uint32_t blocksAllocated_ = 0;
  uint32_t blocksFreed_ = 0;
  uint32_t nodesTaken_ = 0;
  uint32_t nodesReturned_ = 0;
};

#endif
