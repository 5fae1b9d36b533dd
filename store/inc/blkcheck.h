// Tools that inspect a block file without trusting its counters: the
// FreeStoreWalker, a visitor over every node and entry of the free-space
// management; BlkCheck, which counts the free space and repairs the
// free-block counter; and BlkAnalyseObj, the full analysis that marks every
// block as free area, node, record head or tail and reports overlapping
// areas (conflicts) and blocks that belong to nothing (leaks).
#ifndef BLKCHECK_H
#define BLKCHECK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "blk.h"

class ZrMTObj;
class _ZrBitString;

// The kinds of chain a walker reports.
const int BLK_WALK_STACK = 1;     // the stack of spare nodes
const int BLK_WALK_FIXED = 2;     // a list of areas of one size
const int BLK_WALK_CLASS = 3;     // the class index node of a variable class
const int BLK_WALK_VARIABLE = 4;  // a variable sub-list (version 1: the list of all larger sizes)

// Walks the spare stack, the fixed lists 1 .. 63 and the variable classes
// with their sub-lists (version 1: every root item's chain). Each chain
// keeps the nodes it met; a node met again ends that chain. Any nonzero
// handler answer ends the walk and is its result.
class FreeStoreWalker {
 public:
  FreeStoreWalker(blkh_t* blkh, ZrTransactionContext* context);
  FreeStoreWalker(const FreeStoreWalker&) = delete;
  FreeStoreWalker& operator=(const FreeStoreWalker&) = delete;
  virtual ~FreeStoreWalker();
  // A node could not be read. Answering 0 goes on at `next` (0 on entry:
  // the chain ends); the default answers the error.
  virtual int HandleReadError(uint32_t node, int error, uint32_t& next);
  // `node` was met a second time in one chain, which is left; default 0.
  virtual int HandleFreeNodeCycle(uint32_t node, int kind, uint32_t lower, uint32_t upper);
  // Every node read; default 0.
  virtual int HandleInternalNode(uint32_t node, int kind, uint32_t next, uint32_t previous, uint32_t count,
                                 uint32_t lower, uint32_t upper);
  // Every entry: a free area of `size` blocks listed by `node`; for a
  // variable list `outOfRange` tells that the size lies outside the
  // sub-list's range. Default 0.
  virtual int HandleFreeNode(uint32_t id, uint32_t size, int fixed, uint32_t node, int outOfRange);
  // Runs the walk.
  virtual int HandleFSM();

 protected:
  blkh_t* blkh_;
  ZrTransactionContext* context_;

 private:
  int WalkChain(uint32_t head, int kind, uint32_t lower, uint32_t upper);
};

// Counts the free space with a walker and repairs the store header's count
// of free blocks when it differs (one more problem). Entries outside their
// list's range and unreadable nodes count as problems; on an unreadable
// node the I/O callback is asked (Report with the error, "error while
// reading internal fsm node" and "block id <node>"): answers 2 to 5 stop
// with the error, 6 ignores it, others count it and go on. Version-1 files
// first get their root items' counts recomputed from their nodes.
int BlkCheck(blkh_t* blkh, uint32_t& freeAreas, uint32_t& freeBlocks, uint32_t& problems, ZrIOCallback* callback,
             ZrTransactionContext* context);

// ---- Kind words of the analysis items.
const uint32_t BLK_AI_FREE = 0x1;                // free
const uint32_t BLK_AI_NODE = 0x2;                // free-space node
const uint32_t BLK_AI_HEAD = 0x4;                // record head
const uint32_t BLK_AI_TAIL = 0x8;                // record tail
const uint32_t BLK_AI_RECORD_WALK = 0x10;        // found by the record walk
const uint32_t BLK_AI_FREE_WALK = 0x20;          // found by the free-space walk
const uint32_t BLK_AI_PLAIN = 0x100;             // plain area
const uint32_t BLK_AI_DISTRIBUTED = 0x200;       // head of a distributed record
const uint32_t BLK_AI_MERGEABLE = 0x400;         // a listed free area right behind another one
const uint32_t BLK_AI_CONFLICT = 0x800;          // blocks that two areas claim
const uint32_t BLK_AI_LISTED = 0x1000;           // listed free area
const uint32_t BLK_AI_IN_CONFLICT = 0x2000;      // an area attached to a conflict
const uint32_t BLK_AI_CYCLE = 0x4000;            // node met twice in its chain
const uint32_t BLK_AI_UNREADABLE = 0x1000000;    // node that cannot be read
const uint32_t BLK_AI_BAD_CHECKSUM = 0x8000000;  // node with a bad checksum
const uint32_t BLK_AI_LEAK_AT_STEP = 0x10000000; // leak ending on a growth-step boundary
const uint32_t BLK_AI_LEAK = 0x20000000;         // leak
const uint32_t BLK_AI_LEAK_MORE = 0x40000000;    // continuation of a leak
// The areas marked.
const uint32_t BLK_AI_BEYOND = 0x111;            // behind the highest id in use; a free area of the record walk
const uint32_t BLK_AI_NODE_AREA = 0x122;
const uint32_t BLK_AI_CYCLIC_NODE = 0x4102;
const uint32_t BLK_AI_BAD_NODE = 0x102;          // with BLK_AI_UNREADABLE or BLK_AI_BAD_CHECKSUM
const uint32_t BLK_AI_LISTED_AREA = 0x1121;
const uint32_t BLK_AI_COMPACT = 0x114;
const uint32_t BLK_AI_DIST_HEAD = 0x214;         // one block
const uint32_t BLK_AI_DIST_TAIL = 0x28;          // linked to its head

// Option bits of the analysis (0 means all but 0x8).
const uint32_t BLK_AO_FREE_SPACE = 0x1;          // walk the free space
const uint32_t BLK_AO_RECORDS = 0x2;             // walk the records
const uint32_t BLK_AO_LEAKS = 0x4;               // search leaks (with both walks)
const uint32_t BLK_AO_MERGEABLE = 0x8;           // free areas touching free areas; the record walk sees free areas
const uint32_t BLK_AO_CLASS_2 = 0x20000000;      // walk class-0x20 records too

// One area of the analysis.
class BlkAnalyseItem {
 public:
  BlkAnalyseItem(uint32_t first = 0, uint32_t count = 0, uint32_t kind = 0, uint32_t linked = 0)
      : first(first), count(count), kind(kind), linked(linked) {}
  BlkAnalyseItem(const BlkAnalyseItem&) = default;
  BlkAnalyseItem& operator=(const BlkAnalyseItem&) = default;
  virtual ~BlkAnalyseItem();

  bool Contains(uint32_t id) const { return id >= first && uint64_t{id} < uint64_t{first} + count; }

  uint32_t first;   // first block id
  uint32_t count;   // blocks
  uint32_t kind;    // BLK_AI_* bits
  uint32_t linked;  // a related block id: a tail's head, a conflict's other party
};

class BlkAnalyseObj {
 public:
  struct Counters {
    uint32_t conflicts = 0;          // conflict items
    uint32_t recordsInConflict = 0;  // records and nodes attached to conflicts
    uint32_t leaks = 0;
    uint32_t leakedBlocks = 0;
    uint32_t nodes = 0;
    uint32_t freeAreas = 0;
    uint32_t freeBlocks = 0;
    uint32_t cycles = 0;
    uint32_t readErrors = 0;
    uint32_t mergeable = 0;          // with BLK_AO_MERGEABLE
  };

  // `blocks`: the block ids covered (0: the file's data blocks at Analyse);
  // the passes over the free space and the conflicts hold `lock` (may be null).
  BlkAnalyseObj(uint32_t blocks, uint32_t options, ZrMTObj* lock, ZrTransactionContext* context);
  BlkAnalyseObj(const BlkAnalyseObj&) = delete;
  BlkAnalyseObj& operator=(const BlkAnalyseObj&) = delete;
  virtual ~BlkAnalyseObj();

  // 0, -2000 when cancelled, -389 when free areas were to be marked after
  // records, or an error of the file.
  int Analyse(blkh_t* blkh);
  // 0 with an item containing block `id` and its index; -502 with the index
  // where an item starting at `id` would go.
  int Search(uint32_t id, BlkAnalyseItem& item, uint32_t& index) const;
  // Flag 0: inserted in the order of first blocks, `index` receives the
  // place; otherwise inserted at `index`.
  int SortInsert(const BlkAnalyseItem& item, uint32_t& index, int flag);
  // 0, or -502 for an index beyond the items.
  int Get(BlkAnalyseItem& item, uint32_t index) const;
  uint32_t GetNum() const { return static_cast<uint32_t>(items_.size()); }
  int AppendItem(const BlkAnalyseItem& item);
  // Splits the unmarked run first .. first + count - 1 into leak items by
  // the headers it holds (free areas, nodes, other blocks) and counts it.
  int HandleLeak(blkh_t* blkh, uint32_t first, uint32_t count);

  const Counters& GetCounters() const { return counters_; }
  uint32_t GetOptions() const { return options_; }

 private:
  friend class BlkAnalyseFreeWalk;
  friend class BlkAnalyseConflictWalk;

  int FreeSpacePass(blkh_t* blkh);
  int RecordPass(blkh_t* blkh);
  int ConflictPass(blkh_t* blkh);
  int LeakPass(blkh_t* blkh);
  // Sets the blocks of an area; blocks set already become conflict items.
  int Mark(uint32_t first, uint32_t count, uint32_t kind, uint32_t linked);
  void AddItem(const BlkAnalyseItem& item);
  // Attaches an area that overlaps conflicts to each of them.
  void Attach(uint32_t first, uint32_t count, uint32_t kind, bool& counted);
  void Report(blkh_t* blkh, int code, const char* step, const char* format, ...) __attribute__((format(printf, 5, 6)));

  uint32_t blocks_;
  uint32_t options_;
  ZrMTObj* lock_;
  ZrTransactionContext* context_;
  std::unique_ptr<_ZrBitString> bits_;
  std::vector<BlkAnalyseItem> items_;
  std::vector<BlkAnalyseItem> conflicts_;  // during the conflict pass, by first block
  std::vector<uint64_t> reach_;            // the farthest conflict end up to each of them
  Counters counters_;
  bool recordsMarked_ = false;
};

#endif
