// The free-space walker, the checker that counts the free space and repairs
// the free-block counter, and the analysis of a whole block file: a bit per
// block marked by the free-space walk and the record walk, conflict items
// where two areas claim a block, the records and nodes behind each conflict,
// and the unmarked runs split into leaks.
#include "blkcheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "blkinternal.h"
#include "blkscan.h"
#include "zrbitstring.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrthrmgr.h"

using namespace blk;

namespace {

// Entry `index` of a node read whole, counted from the first entry.
uint32_t RawEntry(const blkh_t* blkh, const unsigned char* node, uint32_t index) {
  // Entries follow the record header and the fixed node header at four bytes apiece and are
  // converted from the file's byte order. The index is not checked, so the caller must keep it
  // within the node.
  uint32_t value = 0;
  LongStore(&value, node + blkh->recHdSize + BLK_NODE_ENTRIES + 4 * index, BlkFormatOrder(blkh->storageFormat), 1);
  return value;
}

// The size range of sub-list `e` of variable class `cls`.
void SubListRange(uint32_t cls, uint32_t e, uint32_t& lower, uint32_t& upper) {
  // Sub-lists cut a class into steps of equal width: with a start of 65 and a width of 16,
  // sub-list 2 covers 97 to 112. The sums are made in 64 bits and capped, because the top class
  // may reach beyond 32 bits.
  const BlkVariableClass& c = kBlkVariableClasses[cls];
  uint64_t from = c.from + uint64_t{e} * c.width;
  uint64_t to = from + c.width - 1;
  lower = from > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(from);
  upper = to > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(to);
}

}  // namespace

// ---- The walker.

FreeStoreWalker::FreeStoreWalker(blkh_t* blkh, ZrTransactionContext* context) : blkh_(blkh), context_(context) {}
FreeStoreWalker::~FreeStoreWalker() = default;

// The default handlers end the walk at an unreadable node and pass over everything else. A nonzero
// return from a handler stops the whole walk and becomes the result of HandleFSM.
int FreeStoreWalker::HandleReadError(uint32_t, int error, uint32_t&) { return error; }
int FreeStoreWalker::HandleFreeNodeCycle(uint32_t, int, uint32_t, uint32_t) { return 0; }
int FreeStoreWalker::HandleInternalNode(uint32_t, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int FreeStoreWalker::HandleFreeNode(uint32_t, uint32_t, int, uint32_t, int) { return 0; }

// Follows one chain to a zero link, reporting a node before its entries. Variable chains hold
// pairs of block and size; fixed chains hold block numbers alone, so `lower` serves as their size;
// for stack chains the nodes themselves are the content and no entries are read.
int FreeStoreWalker::WalkChain(uint32_t head, int kind, uint32_t lower, uint32_t upper) {
  // One buffer serves the whole chain, so a node's entries have to be handled before the next node
  // is loaded over them.
  Scratch bytes(HeaderArea(blkh_));
  if (!bytes.Ok()) return BKS_NO_MEMORY;
  const bool variable = kind == BLK_WALK_VARIABLE;
  Visited visited;
  uint32_t previous = 0;
  for (uint32_t node = head; node != 0;) {
    int seen = visited.Add(node);
    if (seen < 0) return seen;
    // Without this a looped chain would never end. The chain stops here even if the handler
    // returns 0, and HandleFSM then goes on with the next one.
    if (seen == 1) return HandleFreeNodeCycle(node, kind, lower, upper);
    BlkFspNodeInfo info;
    int result = blkh_->_fspload(context_, node, bytes.Bytes(), info, variable ? 1 : 0);
    if (result != 0) {
      // Zero ends the chain unless the handler supplies a successor. A handler that returns 0 and
      // leaves `next` alone thus gives up the rest of this chain but not the walk.
      uint32_t next = 0;
      if ((result = HandleReadError(node, result, next)) != 0) return result;
      previous = node;
      node = next;
      continue;
    }
    if ((result = HandleInternalNode(node, kind, info.next, previous, info.count, lower, upper)) != 0) return result;
    for (uint32_t i = 0; kind != BLK_WALK_STACK && i < info.count; ++i) {
      if (variable) {
        BlkFspPair pair;
        if ((result = blkh_->_fspVget(bytes.Bytes(), info, i, pair)) != 0) return result;
        // An area whose size does not belong in this list is still reported, with the last
        // argument set.
        result = HandleFreeNode(pair.id, pair.size, 0, node, pair.size < lower || pair.size > upper);
      } else {
        uint32_t id = 0;
        if ((result = blkh_->_fspget(bytes.Bytes(), info, i, id)) != 0) return result;
        result = HandleFreeNode(id, lower, 1, node, 0);
      }
      if (result != 0) return result;
    }
    ZrThreadSwitch();
    previous = node;
    node = info.next;
  }
  return 0;
}

// Walks whichever of two layouts the file has. Version 1 has one table of root items. The other
// has a stack of spare nodes, a chain for each small size, and classes of larger sizes whose index
// node leads to sub-lists.
int FreeStoreWalker::HandleFSM() {
  if (blkh_ == nullptr) return BKS_NOT_FOUND;
  int result = 0;
  if (blkh_->fspKind == BLK_FSP_V1) {
    for (uint32_t i = 0; i <= blkh_->fixedLimit; ++i) {
      BlkFspRootItem item;
      int last = 0;
      if ((result = blkh_->_fspgetrootitem(static_cast<int>(i), item, last)) != 0) return result;
      // Item i lists areas of i + 1 blocks, and the item flagged last takes the larger ones with
      // their sizes. With a limit of 10, item 9 holds areas of 10 blocks and the last item those
      // from 11 up.
      result = last ? WalkChain(item.head, BLK_WALK_VARIABLE, blkh_->fixedLimit + 1u, 0xFFFFFFFFu)
                    : WalkChain(item.head, BLK_WALK_FIXED, i + 1, i + 1);
      if (result != 0) return result;
    }
    return 0;
  }
  uint32_t head = 0;
  blkh_->_fspGetRootItemN(BLK_ROOT_SPARE, head);
  if ((result = WalkChain(head, BLK_WALK_STACK, 0, 0)) != 0) return result;
  for (uint32_t size = 1; size <= BLK_FIXED_LIMIT; ++size) {
    blkh_->_fspGetRootItemN(static_cast<int>(size), head);
    if ((result = WalkChain(head, BLK_WALK_FIXED, size, size)) != 0) return result;
  }
  Scratch bytes(HeaderArea(blkh_));
  if (!bytes.Ok()) return BKS_NO_MEMORY;
  for (uint32_t cls = 0; cls < BLK_VARIABLE_CLASSES; ++cls) {
    uint32_t index = 0;
    blkh_->_fspGetRootItemN(BLK_ROOT_CLASSES + static_cast<int>(cls), index);
    if (index == 0) continue;
    uint32_t lower = 0, upper = 0, ignored = 0;
    // Two calls give the range of the whole class: the lower bound of its first sub-list and the
    // upper bound of its last.
    SubListRange(cls, 0, lower, ignored);
    SubListRange(cls, kBlkVariableClasses[cls].subLists - 1, ignored, upper);
    BlkFspNodeInfo info;
    result = blkh_->_fspload(context_, index, bytes.Bytes(), info, 0);
    if (result != 0) {
      uint32_t next = 0;
      if ((result = HandleReadError(index, result, next)) != 0) return result;
      // A class has a single index node, so a successor from the handler has no use here; its
      // sub-lists are skipped and the next class follows.
      continue;
    }
    if ((result = HandleInternalNode(index, BLK_WALK_CLASS, info.next, 0, info.count, lower, upper)) != 0)
      return result;
    // The class index node's own bytes: the walk of a sub-list reads others.
    std::vector<uint32_t> heads(kBlkVariableClasses[cls].subLists);
    // Reads a head for each sub-list of the class, not info.count of them; a zero head marks an
    // empty sub-list.
    for (uint32_t e = 0; e < heads.size(); ++e) heads[e] = RawEntry(blkh_, bytes.Bytes(), e);
    for (uint32_t e = 0; e < heads.size(); ++e) {
      if (heads[e] == 0) continue;
      SubListRange(cls, e, lower, upper);
      if ((result = WalkChain(heads[e], BLK_WALK_VARIABLE, lower, upper)) != 0) return result;
    }
  }
  return 0;
}

// ---- The checker.

namespace {

// Adds up what the walk reports and keeps going past damage where it can, counting it in
// `problems`. BlkCheck reads the totals afterwards.
class CheckWalker : public FreeStoreWalker {
 public:
  CheckWalker(blkh_t* blkh, ZrTransactionContext* context, ZrIOCallback* callback)
      : FreeStoreWalker(blkh, context), callback_(callback) {}

  int HandleReadError(uint32_t node, int error, uint32_t&) override {
    int answer = 0;
    if (callback_ != nullptr) {
      char step[64];
      std::snprintf(step, sizeof step, "block id %lu", static_cast<unsigned long>(node));
      answer = callback_->Report(error, "error while reading internal fsm node", step);
    }
    // Answers 2 to 5 abort the walk with the error, 6 goes on without counting a problem, and
    // other answers, or no callback, count one and go on. `next` stays zero, so areas listed
    // behind the bad node are missing from the totals.
    if (answer >= 2 && answer <= 5) return error;
    if (answer != 6) ++problems;
    return 0;
  }
  int HandleFreeNodeCycle(uint32_t, int, uint32_t, uint32_t) override {
    ++problems;
    return 0;
  }
  int HandleFreeNode(uint32_t, uint32_t size, int, uint32_t, int outOfRange) override {
    // An area in the wrong list is still free space, so it is added to the totals as well as
    // counted as a problem.
    ++areas;
    blocks += size;
    if (outOfRange) ++problems;
    return 0;
  }

  // Summed in 64 bits, since damaged lists can name the same blocks repeatedly; BlkCheck caps the
  // results at 32 bits.
  uint64_t areas = 0, blocks = 0;
  uint32_t problems = 0;

 private:
  ZrIOCallback* callback_;
};

// Version 1: each root item's count becomes the number of entries its chain holds.
void RecountVersionOneItems(blkh_t* blkh, ZrTransactionContext* context) {
  // Returns nothing: without memory or a readable root item it simply stops, and items already
  // corrected stay corrected.
  Scratch bytes(HeaderArea(blkh));
  if (!bytes.Ok()) return;
  for (uint32_t i = 0; i <= blkh->fixedLimit; ++i) {
    BlkFspRootItem item;
    int last = 0;
    if (blkh->_fspgetrootitem(static_cast<int>(i), item, last) != 0) return;
    uint64_t entries = 0;
    Visited visited;
    bool readable = true;
    // A repeated node ends the loop, so a looped chain counts each of its nodes once.
    for (uint32_t node = item.head; node != 0 && visited.Add(node) == 0;) {
      BlkFspNodeInfo info;
      if (blkh->_fspload(context, node, bytes.Bytes(), info, last) != 0) {
        readable = false;
        break;
      }
      entries += info.count;
      node = info.next;
    }
    // A chain that cannot be read to its end keeps its stored count, because a partial count would
    // be no better.
    if (!readable || entries == item.count) continue;
    HeaderPut32(blkh, BLK_SH_V1_ROOTS + BLK_V1_ITEM_SIZE * static_cast<int>(i),
                entries > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(entries));
    MarkPending(blkh);
  }
}

}  // namespace

// The three outputs are set even when the walk fails, and then hold what was counted up to that
// point.
int BlkCheck(blkh_t* blkh, uint32_t& freeAreas, uint32_t& freeBlocks, uint32_t& problems, ZrIOCallback* callback,
             ZrTransactionContext* context) {
  freeAreas = freeBlocks = problems = 0;
  if (blkh->fspKind == BLK_FSP_V1) RecountVersionOneItems(blkh, context);
  CheckWalker walker(blkh, context, callback);
  int result = walker.HandleFSM();
  freeAreas = walker.areas > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(walker.areas);
  freeBlocks = walker.blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(walker.blocks);
  problems = walker.problems;
  // Counters are corrected after a walk that ran through; an aborted one has seen just part of the
  // lists. A wrong block counter counts as a problem, a wrong area counter is corrected without
  // one, and version 1 skips the area counter.
  if (result == 0) {
    if (freeBlocks != blkh->freeBlocks) {
      blkh->freeBlocks = freeBlocks;
      MarkPending(blkh);
      ++problems;
    }
    if (blkh->fspKind != BLK_FSP_V1 && freeAreas != blkh->freeAreas) {
      blkh->freeAreas = freeAreas;
      MarkPending(blkh);
    }
  }
  // Reached after a failed walk too, since the recount above may already have marked header
  // changes as pending.
  return Finish(blkh, result);
}

// ---- The analysis.

BlkAnalyseItem::~BlkAnalyseItem() = default;

// The free-space pass: nodes and listed areas are marked, cycles and
// unreadable nodes become items and events.
class BlkAnalyseFreeWalk : public FreeStoreWalker {
 public:
  BlkAnalyseFreeWalk(BlkAnalyseObj* analysis, blkh_t* blkh, ZrTransactionContext* context)
      : FreeStoreWalker(blkh, context), analysis_(analysis) {}

  // The unreadable node's extent is marked all the same, so the leak pass does not take it for
  // unclaimed. Returning 0 with `next` untouched drops the rest of the chain, and areas listed
  // there can later come out as leaks.
  int HandleReadError(uint32_t node, int error, uint32_t&) override {
    ++analysis_->counters_.readErrors;
    uint32_t kind = BLK_AI_BAD_NODE | (error == BLK_FSP_NODE_CHECKSUM ? BLK_AI_BAD_CHECKSUM : BLK_AI_UNREADABLE);
    analysis_->Report(blkh_, error, "HandleReadError", "corrupted free store management record; (%d) blk_id: %lu",
                      error, static_cast<unsigned long>(node));
    int result = analysis_->Mark(node, blkh_->nodeBlocks, kind, 0);
    analysis_->AddItem(BlkAnalyseItem(node, blkh_->nodeBlocks, kind));
    return result < 0 ? result : 0;
  }
  // Nothing is marked here, because the node was marked at its first visit. Cycles are seen within
  // one chain; a node shared by two chains is marked twice and shows up as a conflict instead.
  int HandleFreeNodeCycle(uint32_t node, int kind, uint32_t lower, uint32_t upper) override {
    ++analysis_->counters_.cycles;
    const char* step = "HandleFreeNodeCycle";
    if (kind == BLK_WALK_STACK)
      analysis_->Report(blkh_, BLK_FSP_CYCLE, step, "free node cycle (%d) blk_id: %lu, (stacked node)", BLK_FSP_CYCLE,
                        static_cast<unsigned long>(node));
    else if (kind == BLK_WALK_FIXED)
      analysis_->Report(blkh_, BLK_FSP_CYCLE, step, "free node cycle (%d) blk_id: %lu, (direct node [%li])",
                        BLK_FSP_CYCLE, static_cast<unsigned long>(node), static_cast<long>(lower));
    else
      analysis_->Report(blkh_, BLK_FSP_CYCLE, step, "free node cycle (%d) blk_id: %lu, (indirect node [%li:%li])",
                        BLK_FSP_CYCLE, static_cast<unsigned long>(node), static_cast<long>(lower),
                        static_cast<long>(upper));
    analysis_->AddItem(BlkAnalyseItem(node, blkh_->nodeBlocks, BLK_AI_CYCLIC_NODE));
    return 0;
  }
  int HandleInternalNode(uint32_t node, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
    ++analysis_->counters_.nodes;
    int result = analysis_->Mark(node, blkh_->nodeBlocks, BLK_AI_NODE_AREA, 0);
    return result < 0 ? result : 0;
  }
  int HandleFreeNode(uint32_t id, uint32_t size, int, uint32_t node, int) override {
    ++analysis_->counters_.freeAreas;
    analysis_->counters_.freeBlocks += size;
    // Collected in list order; FreeSpacePass sorts them by block before it looks for neighbours.
    if (analysis_->options_ & BLK_AO_MERGEABLE) areas.push_back(BlkAnalyseItem(id, size, BLK_AI_LISTED_AREA, node));
    // The listing node is passed as the link, so a conflict item can name the node that made the
    // claim.
    int result = analysis_->Mark(id, size, BLK_AI_LISTED_AREA, node);
    return result < 0 ? result : 0;
  }

  std::vector<BlkAnalyseItem> areas;  // the listed areas, with BLK_AO_MERGEABLE

 private:
  BlkAnalyseObj* analysis_;
};

// The conflict pass over the free space: nodes and listed areas that
// overlap a conflict are attached to it.
class BlkAnalyseConflictWalk : public FreeStoreWalker {
 public:
  BlkAnalyseConflictWalk(BlkAnalyseObj* analysis, blkh_t* blkh, ZrTransactionContext* context)
      : FreeStoreWalker(blkh, context), analysis_(analysis) {}

  // The free-space pass has already reported unreadable nodes, so this second walk passes over
  // them.
  int HandleReadError(uint32_t, int, uint32_t&) override { return 0; }
  int HandleInternalNode(uint32_t node, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
    // Starts false for this area, so Attach counts it once however many conflicts it touches.
    bool counted = false;
    analysis_->Attach(node, blkh_->nodeBlocks, BLK_AI_NODE_AREA, counted);
    return 0;
  }
  int HandleFreeNode(uint32_t id, uint32_t size, int, uint32_t, int) override {
    bool counted = false;
    analysis_->Attach(id, size, BLK_AI_LISTED_AREA, counted);
    return 0;
  }

 private:
  BlkAnalyseObj* analysis_;
};

// Options of 0 select the free-space, record and leak passes. A block count of 0 makes Analyse use
// the file's own number of data blocks.
BlkAnalyseObj::BlkAnalyseObj(uint32_t blocks, uint32_t options, ZrMTObj* lock, ZrTransactionContext* context)
    : blocks_(blocks),
      options_(options == 0 ? BLK_AO_FREE_SPACE | BLK_AO_RECORDS | BLK_AO_LEAKS : options),
      lock_(lock),
      context_(context) {}

BlkAnalyseObj::~BlkAnalyseObj() = default;

// Does nothing without a callback. Text beyond 255 characters is cut by vsnprintf.
void BlkAnalyseObj::Report(blkh_t* blkh, int code, const char* step, const char* format, ...) {
  ZrIOCallback* callback = blkh->tbh->ioCallback;
  if (callback == nullptr) return;
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  callback->Report(code, text, step);
}

// Flag 0 makes SortInsert choose the place, which keeps items_ ordered by first block, as Search
// and ConflictPass require.
void BlkAnalyseObj::AddItem(const BlkAnalyseItem& item) {
  uint32_t index = 0;
  SortInsert(item, index, 0);
}

// Claims a run of blocks. Clear stretches are set, and each stretch already set becomes a conflict
// item. Marking 10 blocks from 10 while 13 to 15 are set claims 10 to 12, records a conflict of 3
// blocks at 13, then claims 16 to 19.
int BlkAnalyseObj::Mark(uint32_t first, uint32_t count, uint32_t kind, uint32_t linked) {
  // Free-space marks must all come before record marks, so that the later claim, whose kind a
  // conflict item carries, is known to be the record's.
  if ((kind & (BLK_AI_FREE | BLK_AI_NODE)) && recordsMarked_) return BLK_DISTRIBUTED;
  if (kind & (BLK_AI_HEAD | BLK_AI_TAIL)) recordsMarked_ = true;
  const uint32_t length = bits_->Length();
  // Block 0 and blocks outside the map are ignored without an error; an area that runs past the
  // end is cut on the next line, in 64 bits so that the sum cannot wrap.
  if (first == 0 || first >= length || count == 0) return 0;
  const uint32_t end = uint64_t{first} + count > length ? length : first + count;
  for (uint32_t pos = first; pos < end;) {
    // Preset to the map's length, so that finding no set bit means the rest of the area is clear.
    uint32_t set = length;
    bits_->Find(pos, 1, set);
    uint32_t clearEnd = set < end ? set : end;
    uint32_t offending = 0;
    if (clearEnd > pos) bits_->TestAndSetArea(pos, clearEnd - pos, offending);
    if (clearEnd >= end) break;
    uint32_t clear = length;
    bits_->Find(clearEnd, 0, clear);
    uint32_t overlapEnd = clear < end ? clear : end;
    ++counters_.conflicts;
    // Links the overlap to what claimed it: a record's head for a tail, the listing node for a
    // free area, otherwise the area's own first block.
    AddItem(BlkAnalyseItem(clearEnd, overlapEnd - clearEnd, BLK_AI_CONFLICT | kind, linked != 0 ? linked : first));
    pos = overlapEnd;
  }
  return 0;
}

// Needs conflicts_ and reach_ as ConflictPass fills them. With conflicts at 5 (20 blocks) and 8 (2
// blocks), reach_ is 25 and 25. An area of 4 blocks at 12 passes over the second, which ends at
// 10, and is attached to the first.
void BlkAnalyseObj::Attach(uint32_t first, uint32_t count, uint32_t kind, bool& counted) {
  const uint64_t end = uint64_t{first} + count;
  // The conflicts that start before the area's end, back to the first whose
  // reach (the farthest end up to it) no longer covers the area's start.
  size_t upto = std::upper_bound(conflicts_.begin(), conflicts_.end(), end,
                                 [](uint64_t block, const BlkAnalyseItem& c) { return block <= c.first; }) -
                conflicts_.begin();
  for (size_t i = upto; i > 0 && reach_[i - 1] > first;) {
    const BlkAnalyseItem& conflict = conflicts_[--i];
    if (uint64_t{conflict.first} + conflict.count <= first) continue;
    // The flag belongs to the caller, so a record whose head and tail are attached in separate
    // calls is counted once.
    if (!counted) {
      ++counters_.recordsInConflict;
      counted = true;
    }
    if (conflict.first == first && conflict.count == count) continue;  // the conflict's own area
    AddItem(BlkAnalyseItem(first, count, kind | BLK_AI_IN_CONFLICT, conflict.first));
  }
}

// The lock is held for the whole pass, so the lists stay still under other users of the same lock.
int BlkAnalyseObj::FreeSpacePass(blkh_t* blkh) {
  ZrAutoSync sync(lock_);
  // Blocks above the highest one in use are marked first, so a list entry up there turns into a
  // conflict. With a length of 101 and a highest block of 90, this marks the 10 blocks from 91 to
  // 100.
  if (uint64_t{blkh->highest} + 1 < bits_->Length())
    Mark(blkh->highest + 1, bits_->Length() - 1 - blkh->highest, BLK_AI_BEYOND, 0);
  BlkAnalyseFreeWalk walk(this, blkh, context_);
  int result = walk.HandleFSM();
  if (result != 0) return result;
  if (options_ & BLK_AO_MERGEABLE) {
    std::sort(walk.areas.begin(), walk.areas.end(),
              [](const BlkAnalyseItem& a, const BlkAnalyseItem& b) { return a.first < b.first; });
    for (size_t i = 1; i < walk.areas.size(); ++i) {
      const BlkAnalyseItem& before = walk.areas[i - 1];
      // Two areas can merge when one ends exactly where the next begins. The item describes the
      // later of the pair, so three areas in a row give two items.
      if (uint64_t{before.first} + before.count != walk.areas[i].first) continue;
      ++counters_.mergeable;
      BlkAnalyseItem item = walk.areas[i];
      item.kind |= BLK_AI_MERGEABLE;
      AddItem(item);
    }
  }
  return 0;
}

namespace {

// A limit for the whole pass; successful reads in between do not reset the count.
const int kMaxRecordErrors = 100;

// Chooses the record kinds the iterator delivers. Free areas come along just for the mergeable
// analysis, where RecordPass compares them with the lists.
uint8_t RecordMask(uint32_t options) {
  uint8_t mask = BLK_KIND_USER | BLK_KIND_CLASS_1;
  if (options & BLK_AO_CLASS_2) mask |= BLK_KIND_CLASS_2;
  if (options & BLK_AO_MERGEABLE) mask |= BLK_KIND_FREE;
  return mask;
}

}  // namespace

// Marks the blocks of user records on top of the free-space marks, so a block claimed by both
// sides becomes a conflict.
int BlkAnalyseObj::RecordPass(blkh_t* blkh) {
  BlkRecordIterator it(context_, blkh, RecordMask(options_));
  Progress progress(blkh, blkh->highest);
  int errors = 0;
  for (;;) {
    int result;
    {
      // The lock covers one step of the iterator, not the pass, so other threads can get in
      // between records.
      ZrAutoSync sync(lock_);
      result = it.Next();
    }
    // An end reported at or below the highest block does not finish the walk.
    if (result == BKS_END_OF_FILE && it.GetPosition() > blkh->highest) break;
    if (result < 0) {
      ++counters_.readErrors;
      Report(blkh, result, "BlkAnalyseRecords", "Error when reading record at %ld",
             static_cast<long>(it.GetPosition()));
      if (++errors >= kMaxRecordErrors) {
        Report(blkh, result, "BlkAnalyseRecords", "Fatal: more than %d errors; aborting check!", kMaxRecordErrors);
        return result;
      }
      continue;
    }
    if ((result = progress.Step(it.id)) != 0) return result;
    const rechead head{it.id, it.tail, it.length, it.check, it.kind};
    if ((it.kind & 0x0F) == BLK_KIND_FREE) {
      // A free area the record walk sees: an item unless a list holds it.
      int marked = 0;
      // The bit is read but not set, so the leak pass still finds these blocks unclaimed.
      if (it.kind == BLK_KIND_FREE && bits_->Get(it.id, marked) == 0 && marked == 0)
        AddItem(BlkAnalyseItem(it.id, HeadRunBlocks(blkh, head), BLK_AI_BEYOND));
      continue;
    }
    if ((it.kind & 0x0F) != BLK_KIND_USER) continue;
    // A distributed record claims two places: one block for its head and a separate run for its
    // tail. The tail is linked to the head, so a conflict on it can be traced to the record.
    if (Distributed(blkh, head)) {
      if ((result = Mark(it.id, 1, BLK_AI_DIST_HEAD, 0)) < 0) return result;
      if ((result = Mark(it.tail, it.GetTailNumCluster(), BLK_AI_DIST_TAIL, it.id)) < 0) return result;
    } else if ((result = Mark(it.id, it.GetNumCluster(), BLK_AI_COMPACT, 0)) < 0) {
      return result;
    }
  }
  progress.End();
  return 0;
}

// Walks the free space and the records a second time, because a conflict is known only after the
// later claim, when the earlier one has already gone by. This time nothing is marked.
int BlkAnalyseObj::ConflictPass(blkh_t* blkh) {
  ZrAutoSync sync(lock_);
  conflicts_.clear();
  reach_.clear();
  // The conflicts are copied out because Attach inserts into items_ as it goes. items_ is sorted
  // by first block, so the copy has the order that Attach's binary search needs.
  for (const BlkAnalyseItem& item : items_) {
    if (!(item.kind & BLK_AI_CONFLICT)) continue;
    uint64_t end = uint64_t{item.first} + item.count;
    // A running maximum of the ends: conflicts ending at 25, 10 and 40 give 25, 25 and 40. It lets
    // Attach stop as soon as no earlier conflict can reach its area.
    reach_.push_back(reach_.empty() || reach_.back() < end ? end : reach_.back());
    conflicts_.push_back(item);
  }
  Report(blkh, 0, "BlkAnalyseConflicts", "\n%ld areas found, analysing  ...", static_cast<long>(conflicts_.size()));
  BlkAnalyseConflictWalk walk(this, blkh, context_);
  int result = walk.HandleFSM();
  if (result != 0) return result;
  // Without the mergeable option the mask leaves out free areas; the listed ones were attached by
  // the walk above.
  BlkRecordIterator it(context_, blkh, RecordMask(options_ & ~BLK_AO_MERGEABLE));
  Progress progress(blkh, blkh->highest);
  while ((result = it.Next()) != BKS_END_OF_FILE || it.GetPosition() <= blkh->highest) {
    if (result < 0) continue;  // reported by the record pass
    if ((result = progress.Step(it.id)) != 0) return result;
    const rechead head{it.id, it.tail, it.length, it.check, it.kind};
    bool counted = false;
    if (Distributed(blkh, head)) {
      Attach(it.id, 1, BLK_AI_DIST_HEAD, counted);
      Attach(it.tail, it.GetTailNumCluster(), BLK_AI_DIST_TAIL, counted);
    } else {
      Attach(it.id, it.GetNumCluster(), BLK_AI_COMPACT, counted);
    }
  }
  progress.End();
  conflicts_.clear();
  reach_.clear();
  return 0;
}

// Needs the marks of both earlier passes, or claimed blocks would look unclaimed. The search
// starts at block 1, since Mark ignores block 0, and ends at the highest block in use or the end
// of the map, whichever comes first.
int BlkAnalyseObj::LeakPass(blkh_t* blkh) {
  const uint32_t length = bits_->Length();
  const uint64_t end = std::min<uint64_t>(uint64_t{blkh->highest} + 1, length);
  for (uint64_t pos = 1; pos < end;) {
    uint32_t start = 0;
    if (bits_->Find(static_cast<uint32_t>(pos), 0, start) != 0 || start >= end) break;
    uint32_t stop = length;
    bits_->Find(start, 1, stop);
    if (stop > end) stop = static_cast<uint32_t>(end);
    int result = HandleLeak(blkh, start, stop - start);
    if (result < 0) return result;
    pos = stop;
  }
  return 0;
}

// Splits one unclaimed run by what its blocks look like. With 8 blocks from 10 and a free area of
// 2 at 13, the items are 10 to 12 plain, 13 to 14 free and 15 to 17 plain, all linked to 10, the
// later two flagged as continuations.
int BlkAnalyseObj::HandleLeak(blkh_t* blkh, uint32_t first, uint32_t count) {
  if (count == 0) return 0;
  ++counters_.leaks;
  counters_.leakedBlocks += count;
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return BKS_NO_MEMORY;
  // Converts the growth step from header areas to blocks: a step of 8 with a header area of four
  // blocks gives 32.
  uint32_t step = static_cast<uint32_t>(uint64_t{blkh->growthStep} * BLK_HEADER_AREA / blkh->blockSize);
  const uint64_t end = uint64_t{first} + count;
  // What starts at a block: a free area, a node, or nothing known.
  auto known = [&](uint64_t id, uint32_t& kind, uint64_t& blocks) {
    rechead head;
    if (ReadHead(blkh, context_, static_cast<uint32_t>(id), head, block.Bytes()) != 0) return false;
    // A free length below one block is not accepted, since it would give zero blocks and the loop
    // below would not advance.
    if (head.kind == BLK_KIND_FREE && head.length >= blkh->blockSize) {
      kind = BLK_AI_FREE;
      blocks = head.length / blkh->blockSize;
    } else if ((head.kind & static_cast<uint8_t>(~BLK_KIND_CHECKSUM)) == BLK_KIND_INTERNAL) {
      kind = BLK_AI_NODE;
      blocks = blkh->nodeBlocks;
    } else {
      return false;
    }
    // A length read from disk may reach past the run, so it is cut to keep the items inside it.
    if (blocks > end - id) blocks = end - id;
    return true;
  };
  bool continuation = false;
  for (uint64_t id = first; id < end;) {
    uint32_t kind = BLK_AI_PLAIN;
    uint64_t blocks = 0;
    if (!known(id, kind, blocks)) {
      kind = BLK_AI_PLAIN;
      // Nothing known starts here, so the piece grows block by block until a known head or the end
      // of the run.
      blocks = 1;
      uint32_t ignoredKind = 0;
      uint64_t ignoredBlocks = 0;
      while (id + blocks < end && !known(id + blocks, ignoredKind, ignoredBlocks)) ++blocks;
    }
    uint32_t word = BLK_AI_LEAK | kind | (continuation ? BLK_AI_LEAK_MORE : 0);
    // Flags a last piece that ends on a growth boundary, such as block 64 with a step of 32.
    // Testing the step first also avoids a division by zero when it is 0.
    if (id + blocks == end && step > 1 && end % step == 0) word |= BLK_AI_LEAK_AT_STEP;
    AddItem(BlkAnalyseItem(static_cast<uint32_t>(id), static_cast<uint32_t>(blocks), word, first));
    continuation = true;
    id += blocks;
  }
  return 0;
}

// Starts by resetting the results, so one object can analyse again. A failing pass ends the
// analysis at once, and the items found so far stay available.
int BlkAnalyseObj::Analyse(blkh_t* blkh) {
  if (blkh == nullptr) return BKS_NOT_FOUND;
  int result = BlkHdAkt(blkh, context_);
  if (result != 0) return result;
  items_.clear();
  counters_ = Counters{};
  recordsMarked_ = false;
  uint32_t covered = blocks_ != 0 ? blocks_ : blkh->dataBlocks;
  // One more than the largest 32-bit number would wrap to 0, so the map gives up its last block
  // instead.
  if (covered == 0xFFFFFFFFu) --covered;
  // The extra bit lets block numbers index the map directly, with bit 0 unused.
  bits_.reset(new (std::nothrow) _ZrBitString(covered + 1));
  if (bits_ == nullptr || bits_->Length() != covered + 1) return BKS_NO_MEMORY;
  // 1, 2. The walks that mark.
  if ((options_ & BLK_AO_FREE_SPACE) && (result = FreeSpacePass(blkh)) != 0) return result;
  if ((options_ & BLK_AO_RECORDS) && (result = RecordPass(blkh)) != 0) return result;
  // 4. The records and nodes behind each conflict.
  if (counters_.conflicts > 0 && (result = ConflictPass(blkh)) != 0) return result;
  // 5. The blocks nothing claims.
  const uint32_t leaks = BLK_AO_FREE_SPACE | BLK_AO_RECORDS | BLK_AO_LEAKS;
  // Compares against all three options, because without both marking passes an unmarked block says
  // nothing.
  if ((options_ & leaks) == leaks && (result = LeakPass(blkh)) != 0) return result;
  return 0;
}

// Finds the containing item that starts closest before `id`, going back because a longer, earlier
// item may still cover it. With items at 5 (20 blocks) and 8 (2 blocks), block 12 misses the
// second and finds the first. On failure `index` is where an item starting at `id` would go.
int BlkAnalyseObj::Search(uint32_t id, BlkAnalyseItem& item, uint32_t& index) const {
  auto after = std::upper_bound(items_.begin(), items_.end(), id,
                                [](uint32_t block, const BlkAnalyseItem& i) { return block < i.first; });
  index = static_cast<uint32_t>(after - items_.begin());
  for (auto it = after; it != items_.begin();) {
    --it;
    if (it->Contains(id)) {
      item = *it;
      index = static_cast<uint32_t>(it - items_.begin());
      return 0;
    }
  }
  auto at = std::lower_bound(items_.begin(), items_.end(), id,
                             [](const BlkAnalyseItem& i, uint32_t block) { return i.first < block; });
  index = static_cast<uint32_t>(at - items_.begin());
  return ERR_ZR_NOT_FOUND;
}

// With flag 0 the position is chosen by first block, after equal ones, and returned in `index`.
// Otherwise the caller's index is used as given, up to the size, which appends; keeping the order
// is then up to the caller.
int BlkAnalyseObj::SortInsert(const BlkAnalyseItem& item, uint32_t& index, int flag) {
  if (flag != 0 && index > items_.size()) return ERR_ZR_NOT_FOUND;
  if (flag == 0) {
    auto at = std::upper_bound(items_.begin(), items_.end(), item.first,
                               [](uint32_t block, const BlkAnalyseItem& i) { return block < i.first; });
    index = static_cast<uint32_t>(at - items_.begin());
  }
  items_.insert(items_.begin() + index, item);
  return 0;
}

// On failure `item` is left as it was.
int BlkAnalyseObj::Get(BlkAnalyseItem& item, uint32_t index) const {
  if (index >= items_.size()) return ERR_ZR_NOT_FOUND;
  item = items_[index];
  return 0;
}

int BlkAnalyseObj::AppendItem(const BlkAnalyseItem& item) {
  // Does not sort: Search relies on ascending first blocks, so append in that order.
  items_.push_back(item);
  return 0;
}
