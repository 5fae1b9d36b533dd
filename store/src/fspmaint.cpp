// The free-space management's part of the maintenance runs: compacting the
// nodes of one list from the end of its chain towards its head, turning the
// version-1 root items into the root table, and tagging the listed areas of
// old files with their first-block and tail-marker headers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "blkcheck.h"
#include "blkinternal.h"
#include "blkmaint.h"

namespace blk {

namespace {

const size_t kChainLimit = 500;  // nodes of one chain a compaction reads

// ---- The head of a list: a root entry, or an entry of a class index node.
class ListHead {
 public:
  ListHead(blkh_t* blkh, ZrTransactionContext* context, const FspList& list)
      : blkh_(blkh), context_(context), list_(list), index_(blkh) {}

  int Get(uint32_t& head) {
    head = 0;
    if (list_.size != 0) {
      head = FspRoot(blkh_, static_cast<int>(list_.size));
      return 0;
    }
    uint32_t indexId = FspRoot(blkh_, BLK_ROOT_CLASSES + static_cast<int>(list_.cls));
    if (indexId == 0) return 0;
    int result = FspLoad(blkh_, context_, indexId, false, index_);
    if (result == 0) head = index_.Id(list_.subList);
    return result;
  }

  int Set(uint32_t head) {
    if (list_.size != 0) {
      FspSetRoot(blkh_, static_cast<int>(list_.size), head);
      return 0;
    }
    uint32_t before = index_.Id(list_.subList);
    index_.SetId(list_.subList, head);
    if (before == 0 && head != 0) index_.SetCount(index_.Count() + 1);
    if (before != 0 && head == 0 && index_.Count() > 0) index_.SetCount(index_.Count() - 1);
    return FspWrite(blkh_, context_, index_);
  }

  bool Variable() const { return list_.size == 0; }
  // The fixed size, or the smallest size of the sub-list.
  uint32_t Size() const {
    if (list_.size != 0) return list_.size;
    const BlkVariableClass& c = kBlkVariableClasses[list_.cls];
    uint64_t from = c.from + uint64_t{list_.subList} * c.width;
    return from > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(from);
  }

 private:
  blkh_t* blkh_;
  ZrTransactionContext* context_;
  FspList list_;
  Node index_;
};

int ChainCycle(blkh_t* blkh, const ListHead& head, uint32_t node) {
  FspEvent(blkh, BLK_FSP_CYCLE,
           head.Variable() ? "fsp for variable size [%ld] has cycle to record %lu (%d)"
                           : "fsp for fixed size [%ld] has cycle to record %lu (%d)",
           static_cast<long>(head.Size()), static_cast<unsigned long>(node), BLK_FSP_CYCLE);
  return BLK_FSP_CYCLE;
}

// The first-block header of an area and, with tail markers, its last block.
int WriteAreaHeaders(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t node) {
  rechead head{id, node, blocks * blkh->blockSize, 0, BLK_KIND_FREE};
  int result = WriteMarkBlock(blkh, context, head);
  if (result != 0 || blocks < 2 || blkh->fspKind != BLK_FSP_MERGING) return result;
  head.id = id + blocks - 1;
  head.kind = BLK_KIND_FREE_TAIL;
  return WriteMarkBlock(blkh, context, head);
}

// Moves the last entries of M behind those of N until N is full or M is
// empty. M is written first: a crash between the two writes leaves areas
// in no list, never in two.
int MoveEntries(blkh_t* blkh, ZrTransactionContext* context, bool variable, uint32_t fixedSize, Node& m, Node& n) {
  const uint32_t capacity = FspCapacity(blkh, variable);
  std::vector<BlkFspPair> moved;
  while (n.Count() + moved.size() < capacity && m.Count() > moved.size()) {
    uint32_t from = m.Count() - 1 - static_cast<uint32_t>(moved.size());
    BlkFspPair pair = variable ? m.Pair(from) : BlkFspPair{fixedSize, m.Id(from)};
    // The area must carry its own free-area header before the compaction
    // writes over its first block.
    int result = pair.id != 0 && uint64_t{pair.id} + pair.size - 1 <= blkh->highest
                     ? CheckListedArea(blkh, context, pair.id, pair.size)
                     : BLK_FSP_INCONSISTENT;
    if (result != 0) return result;
    moved.push_back(pair);
  }
  if (moved.empty()) return 0;
  uint32_t left = m.Count() - static_cast<uint32_t>(moved.size());
  for (uint32_t i = left; i < m.Count(); ++i) {
    if (variable) m.SetPair(i, {0, 0});
    else m.SetId(i, 0);
  }
  m.SetCount(left);
  int result = FspWrite(blkh, context, m);
  if (result != 0) return result;
  // Behind N's entries in their order in M.
  uint32_t count = n.Count();
  for (auto it = moved.rbegin(); it != moved.rend(); ++it, ++count) {
    if (variable) n.SetPair(count, *it);
    else n.SetId(count, it->id);
  }
  n.SetCount(count);
  if ((result = FspWrite(blkh, context, n)) != 0) return result;
  for (const BlkFspPair& pair : moved)
    if ((result = WriteAreaHeaders(blkh, context, pair.id, pair.size, n.id)) != 0) return result;
  return 0;
}

}  // namespace

int CompactStep(blkh_t* blkh, ZrTransactionContext* context, const FspList& list, uint32_t& position, uint32_t step,
                RunTransaction& transaction, bool& finished) {
  finished = false;
  ListHead head(blkh, context, list);
  const bool variable = head.Variable();
  uint32_t first = 0;
  int result = head.Get(first);
  if (result != 0) return result;
  if (first == 0) {
    finished = true;
    return 0;
  }
  // The chain from its head, at most kChainLimit nodes.
  std::vector<uint32_t> chain;
  Visited visited;
  for (uint32_t id = first; id != 0 && chain.size() < kChainLimit;) {
    int seen = visited.Add(id);
    if (seen < 0) return seen;
    if (seen == 1) return ChainCycle(blkh, head, id);
    Node node(blkh);
    if ((result = FspLoad(blkh, context, id, variable, node)) != 0) return result;
    chain.push_back(id);
    id = node.Next();
  }
  size_t at = position == BLK_COMPRESS_FROM_END || position >= chain.size() ? chain.size() - 1 : position;
  const size_t stop = at > step ? at - step : 0;
  if (at > stop && (result = transaction.Begin()) != 0) return result;
  // Pairs of N and the node M before it, from the end towards the head.
  Node n(blkh);
  if ((result = FspLoad(blkh, context, chain[at], variable, n)) != 0) return result;
  while (at > stop) {
    Node m(blkh);
    if ((result = FspLoad(blkh, context, chain[at - 1], variable, m)) != 0) return result;
    if ((result = MoveEntries(blkh, context, variable, list.size, m, n)) != 0) return result;
    if (m.Count() == 0) {
      // The emptied M leaves the chain: its predecessor points to N.
      if (at - 1 == 0) {
        result = head.Set(n.id);
      } else {
        Node before(blkh);
        result = FspLoad(blkh, context, chain[at - 2], variable, before);
        if (result == 0) {
          before.SetNext(n.id);
          result = FspWrite(blkh, context, before);
        }
      }
      if (result == 0) result = FspRelease(blkh, context, m.id);
      if (result != 0) return result;
      chain.erase(chain.begin() + static_cast<long>(at - 1));
    } else {
      // N is full: M is the next N.
      std::memcpy(n.Bytes(), m.Bytes(), HeaderArea(blkh));
      n.id = m.id;
    }
    --at;
    if ((result = transaction.Interval()) != 0) return result;
  }
  position = static_cast<uint32_t>(at);
  if (at != 0) return 0;
  // At the head: an empty head leaves the list.
  if (n.Count() == 0) {
    if ((result = transaction.Begin()) != 0) return result;
    if ((result = head.Set(n.Next())) != 0) return result;
    if ((result = FspRelease(blkh, context, n.id)) != 0) return result;
  }
  finished = true;
  return 0;
}

namespace {

// The nodes of a version-1 chain and the entries they hold.
int ReadVersionOneChain(blkh_t* blkh, ZrTransactionContext* context, uint32_t head, bool variable, uint32_t size,
                        std::vector<uint32_t>& nodes, std::vector<BlkFspPair>& entries) {
  Visited visited;
  for (uint32_t id = head; id != 0;) {
    int seen = visited.Add(id);
    if (seen < 0) return seen;
    if (seen == 1) break;
    Node node(blkh);
    int result = FspLoad(blkh, context, id, variable, node);
    if (result != 0) return result;
    nodes.push_back(id);
    for (uint32_t i = 0; i < node.Count(); ++i)
      entries.push_back(variable ? node.Pair(i) : BlkFspPair{size, node.Id(i)});
    id = node.Next();
  }
  return 0;
}

}  // namespace

int ConvertVersionOne(blkh_t* blkh, ZrTransactionContext* context) {
  // The items are read before the root table takes their place.
  const uint32_t limit = blkh->fixedLimit;
  std::vector<BlkFspRootItem> items(limit + 1);
  for (uint32_t i = 0; i <= limit; ++i) items[i] = FspItem(blkh, i);
  // Entries to free again: the variable list's, and those of fixed lists
  // whose size is beyond the new fixed limit; their nodes are released.
  std::vector<uint32_t> oldNodes;
  std::vector<BlkFspPair> again;
  for (uint32_t i = 0; i <= limit; ++i) {
    if (i < limit && i + 1 <= BLK_FIXED_LIMIT) continue;
    int result = ReadVersionOneChain(blkh, context, items[i].head, i == limit, i + 1, oldNodes, again);
    if (result != 0) return result;
  }
  // The new layout.
  std::memset(blkh->header + BLK_SH_V1_ROOTS, 0, HeaderArea(blkh) - BLK_SH_V1_ROOTS);
  blkh->version = 3;
  blkh->fspKind = BLK_FSP_PLAIN;
  blkh->fixedLimit = BLK_FIXED_LIMIT;
  HeaderPut32(blkh, BLK_SH_VERSION, blkh->version);
  HeaderPut32(blkh, BLK_SH_FSP_KIND, blkh->fspKind);
  MarkPending(blkh);
  ForgetNodes(blkh);
  int result = 0;
  for (uint32_t size = 1; size <= limit && size <= BLK_FIXED_LIMIT; ++size) {
    uint32_t head = items[size - 1].head;
    if (head == 0) continue;
    Node node(blkh);
    if ((result = FspLoad(blkh, context, head, false, node)) != 0) return result;
    if (node.Count() == 0) {
      FspSetRoot(blkh, static_cast<int>(size), node.Next());
      if ((result = FspRelease(blkh, context, head)) != 0) return result;
    } else {
      FspSetRoot(blkh, static_cast<int>(size), head);
    }
  }
  // Freed again without merging: a neighbour may still be listed in an old
  // node, and an area taken from there would then be listed twice. Areas
  // outside the used region or overlapping one before them are left out.
  std::sort(again.begin(), again.end(), [](const BlkFspPair& a, const BlkFspPair& b) { return a.id < b.id; });
  const uint32_t behaviour = blkh->behaviour;
  blkh->behaviour |= BLK_BEHAVIOUR_NO_MERGE;
  uint64_t covered = 0;
  for (const BlkFspPair& pair : again) {
    if (pair.id == 0 || pair.size == 0 || uint64_t{pair.id} + pair.size - 1 > blkh->highest || pair.id < covered)
      continue;
    covered = uint64_t{pair.id} + pair.size;
    if ((result = Free(blkh, context, pair.id, pair.size)) != 0) break;
  }
  blkh->behaviour = behaviour;
  if (result != 0) return result;
  for (uint32_t node : oldNodes)
    if ((result = FspRelease(blkh, context, node)) != 0) return result;
  uint32_t areas = 0, blocks = 0, problems = 0;
  return BlkCheck(blkh, areas, blocks, problems, nullptr, context);
}

namespace {

class AreaCollector : public FreeStoreWalker {
 public:
  using FreeStoreWalker::FreeStoreWalker;
  int HandleFreeNode(uint32_t id, uint32_t size, int, uint32_t node, int) override {
    areas.push_back({id, size, node});
    return 0;
  }
  struct Area {
    uint32_t id, size, node;
  };
  std::vector<Area> areas;
};

}  // namespace

int TagFreeAreas(blkh_t* blkh, ZrTransactionContext* context, RunTransaction& transaction) {
  AreaCollector collector(blkh, context);
  int result = collector.HandleFSM();
  if (result != 0) return result;
  std::sort(collector.areas.begin(), collector.areas.end(),
            [](const AreaCollector::Area& a, const AreaCollector::Area& b) { return a.id < b.id; });
  // The headers are those of the merging kind.
  blkh->fspKind = BLK_FSP_MERGING;
  uint64_t covered = 0;
  for (const AreaCollector::Area& area : collector.areas) {
    if (area.id == 0 || area.size == 0 || uint64_t{area.id} + area.size - 1 > blkh->highest || area.id < covered)
      continue;
    covered = uint64_t{area.id} + area.size;
    if ((result = transaction.Begin()) != 0) return result;
    if ((result = WriteAreaHeaders(blkh, context, area.id, area.size, area.node)) != 0) return result;
    if ((result = transaction.Interval()) != 0) return result;
  }
  blkh->version = 5;
  HeaderPut32(blkh, BLK_SH_VERSION, blkh->version);
  HeaderPut32(blkh, BLK_SH_FSP_KIND, blkh->fspKind);
  MarkPending(blkh);
  uint32_t areas = 0, blocks = 0, problems = 0;
  return BlkCheck(blkh, areas, blocks, problems, nullptr, context);
}

}  // namespace blk
