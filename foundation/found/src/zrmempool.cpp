// The node pool: blocks hand out their nodes in address order, returned
// nodes wait on a free list of small heap records. All heap use goes through
// mmResize, so a shortage reaches the process's memory handler.
#include "zrmempool.h"

#include "zrmemory.h"

namespace {

const uint32_t kBlockBytes = 4096;

template <typename T>
T* AllocateRecord() {
  void* memory = nullptr;
  if (mmResize(&memory, static_cast<int>(sizeof(T))) != 0) return nullptr;
  return static_cast<T*>(memory);
}

void Release(void* memory) { mmResize(&memory, 0); }

}  // namespace

ZrMemPool::ZrMemPool(uint32_t nodeSize) : nodeSize_(nodeSize) {}

void* ZrMemPool::GetNode() {
  ++nodesTaken_;
  if (freeList_ != nullptr) {
    FreeRecord* record = freeList_;
    freeList_ = record->next;
    void* node = record->node;
    Release(record);
    return node;
  }
  if (cursor_ == end_) {
    AddNewBuffer();
    return cursor_;  // null when the block could not be had
  }
  cursor_ += nodeSize_;
  return cursor_;
}

void ZrMemPool::PutNode(void* node) {
  FreeRecord* record = AllocateRecord<FreeRecord>();
  if (record == nullptr) return;  // the node stays lost to the pool
  ++nodesReturned_;
  record->next = freeList_;
  record->node = node;
  freeList_ = record;
}

void ZrMemPool::AddNewBuffer() {
  uint32_t nodes = nodeSize_ == 0 ? 1 : kBlockBytes / nodeSize_;
  if (nodes == 0) nodes = 1;
  uint64_t bytes = static_cast<uint64_t>(nodes) * (nodeSize_ == 0 ? 1 : nodeSize_);
  BlockRecord* record = AllocateRecord<BlockRecord>();
  void* memory = nullptr;
  if (record == nullptr || bytes > 0x7FFFFFFF ||
      mmResize(&memory, static_cast<int>(bytes)) != 0) {
    if (record != nullptr) Release(record);
    cursor_ = end_ = nullptr;
    return;
  }
  ++blocksAllocated_;
  record->memory = static_cast<char*>(memory);
  record->next = blocks_;
  blocks_ = record;
  cursor_ = record->memory;
  end_ = record->memory + (nodes - 1) * static_cast<uint64_t>(nodeSize_);
}

void ZrMemPool::DeallocateBuffers() {
  while (blocks_ != nullptr) {
    BlockRecord* record = blocks_;
    blocks_ = record->next;
    Release(record->memory);
    Release(record);
    ++blocksFreed_;
  }
  while (freeList_ != nullptr) {
    FreeRecord* record = freeList_;
    freeList_ = record->next;
    Release(record);
  }
  cursor_ = end_ = nullptr;
}

uint32_t ZrMemPool::FreeNodeCount() const {
  uint32_t count = 0;
  for (FreeRecord* record = freeList_; record != nullptr; record = record->next) ++count;
  return count;
}

uint32_t ZrMemPool::UnusedNodeCount() const {
  if (cursor_ == nullptr || nodeSize_ == 0) return 0;
  return static_cast<uint32_t>((end_ - cursor_) / nodeSize_);
}
