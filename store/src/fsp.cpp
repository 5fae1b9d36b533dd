// Free-space management of the block store: where a new run of blocks goes,
// how freed runs return to the lists and merge with free neighbours, the
// nodes that hold the lists (fixed sizes 1 .. 63, variable classes with their
// sub-lists, the spare-node stack, the version-1 root items), growth of the
// file and the checks that keep a damaged list from being followed blindly.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "blkinternal.h"
#include "zrconfiglookup.h"
#include "zrhash.h"
#include "zrimage.h"
#include "zrport.h"
#include "zrstorageevents.h"

namespace blk {

namespace {

const int kFound = 0;
const int kNotFound = 1;
const uint32_t kNodesPerBatch = 10;          // nodes allocated at once for an empty spare stack
const uint32_t kVariableNodesWalked = 3;     // nodes with entries searched per sub-list
const uint32_t kVariableEntriesWalked = 50;  // entries searched per sub-list

bool Variable(const blkh_t* blkh, uint32_t blocks) { return blocks > blkh->fixedLimit; }
uint32_t Capacity(const blkh_t* blkh, bool variable) {
  return variable ? BlkVariableCapacity(blkh->blockSize, blkh->recHdSize)
                  : BlkFixedCapacity(blkh->blockSize, blkh->recHdSize);
}

// ---- Root table and version-1 items, in the store header image.
uint32_t Root(const blkh_t* blkh, int index) { return HeaderGet32(blkh, BLK_SH_ROOTS + 4 * index); }
void SetRoot(blkh_t* blkh, int index, uint32_t value) {
  HeaderPut32(blkh, BLK_SH_ROOTS + 4 * index, value);
  MarkPending(blkh);
}
BlkFspRootItem Item(const blkh_t* blkh, uint32_t index) {
  int offset = BLK_SH_V1_ROOTS + BLK_V1_ITEM_SIZE * static_cast<int>(index);
  return {HeaderGet32(blkh, offset), HeaderGet32(blkh, offset + 4)};
}
void SetItem(blkh_t* blkh, uint32_t index, BlkFspRootItem item) {
  int offset = BLK_SH_V1_ROOTS + BLK_V1_ITEM_SIZE * static_cast<int>(index);
  HeaderPut32(blkh, offset, item.count);
  HeaderPut32(blkh, offset + 4, item.head);
  MarkPending(blkh);
}
// The version-1 item of areas of `blocks` blocks.
uint32_t ItemIndex(const blkh_t* blkh, uint32_t blocks) {
  return blocks <= blkh->fixedLimit ? blocks - 1 : blkh->fixedLimit;
}

// ---- The node cache: slot 0 holds the node used last.
BlkNodeCacheEntry* Cached(blkh_t* blkh, uint32_t id) {
  for (int slot = 0; slot < 2; ++slot) {
    if (blkh->nodeCache[slot].id == id && blkh->nodeCache[slot].bytes != nullptr) {
      if (slot == 1) std::swap(blkh->nodeCache[0], blkh->nodeCache[1]);
      return &blkh->nodeCache[0];
    }
  }
  return nullptr;
}

void Cache(blkh_t* blkh, uint32_t id, const unsigned char* bytes) {
  BlkNodeCacheEntry* entry = Cached(blkh, id);
  if (entry == nullptr) {
    std::swap(blkh->nodeCache[0], blkh->nodeCache[1]);
    entry = &blkh->nodeCache[0];
    if (entry->bytes == nullptr) {
      entry->bytes = static_cast<unsigned char*>(zrport::Allocate(HeaderArea(blkh)));
      if (entry->bytes == nullptr) {
        entry->id = 0;
        return;  // the cache only saves reads
      }
    }
  }
  std::memcpy(entry->bytes, bytes, HeaderArea(blkh));
  entry->id = id;
}

void Uncache(blkh_t* blkh, uint32_t id) {
  for (BlkNodeCacheEntry& entry : blkh->nodeCache) {
    if (entry.id == id) entry.id = 0;
  }
}

// ---- Nodes on disk.
int BadNode(blkh_t* blkh, uint32_t id, int code) {
  Uncache(blkh, id);
  FspEvent(blkh, code, "fsp corrupted. node %lu is no valid fsp node (%d)", static_cast<unsigned long>(id), code);
  return code;
}

// Reads node `id`; refuses it when it lies beyond the highest id in use, when
// its count exceeds its capacity or its next node lies beyond the highest id,
// and with checksums on when its id, kind or checksum is wrong.
int LoadNode(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, bool variable, Node& node) {
  if (!node.Ok()) return BKS_NO_MEMORY;
  if (id == 0 || uint64_t{id} + blkh->nodeBlocks - 1 > blkh->highest) return BadNode(blkh, id, BLK_FSP_BAD_NODE);
  node.id = id;
  if (BlkNodeCacheEntry* entry = Cached(blkh, id)) {
    std::memcpy(node.Bytes(), entry->bytes, HeaderArea(blkh));
  } else {
    int result = ReadBlocks(blkh, context, id, blkh->nodeBlocks, node.Bytes());
    if (result != 0) return result;
    if (blkh->checksums) {
      rechead head;
      BlkGetRecordHeader(node.Bytes(), head, blkh->storageFormat);
      if (head.id != id || (head.kind & static_cast<uint8_t>(~BLK_KIND_CHECKSUM)) != BLK_KIND_INTERNAL)
        return BadNode(blkh, id, BLK_FSP_BAD_NODE);
      if ((head.kind & BLK_KIND_CHECKSUM) && ZrChecksum(node.Bytes() + blkh->recHdSize, blkh->nodeLength) != head.check)
        return BadNode(blkh, id, BLK_FSP_NODE_CHECKSUM);
    }
  }
  // Checked with and without checksums: the entries are indexed by the count
  // and the walk follows the next node.
  if (node.Count() > Capacity(blkh, variable) || node.Next() > blkh->highest) return BadNode(blkh, id, BLK_FSP_BAD_NODE);
  Cache(blkh, id, node.Bytes());
  return 0;
}

int WriteNode(blkh_t* blkh, ZrTransactionContext* context, Node& node) {
  rechead head{node.id, 0, blkh->nodeLength, 0, BLK_KIND_INTERNAL};
  if (blkh->checksums) {
    head.check = ZrChecksum(node.Bytes() + blkh->recHdSize, blkh->nodeLength);
    head.kind |= BLK_KIND_CHECKSUM;
  }
  BlkPutRecordHeader(node.Bytes(), head, blkh->storageFormat);
  int result = WriteBlocks(blkh, context, node.id, blkh->nodeBlocks, node.Bytes());
  if (result != 0) {
    Uncache(blkh, node.id);
    return result;
  }
  Cache(blkh, node.id, node.Bytes());
  return 0;
}

// ---- Growth and appending.

// The block after the file's last block as the physical layer reports it.
uint32_t ReportedEnd(blkh_t* blkh) {
  uint32_t position = 0;
  return _TbGrow(blkh->tbh, position, 0) == BKS_NOT_AT_END ? position : 0;
}

void TakeReportedEnd(blkh_t* blkh, uint32_t position) {
  blkh->dataBlocks = position > uint32_t{blkh->headerBlocks} + 1u ? position - 1 - blkh->headerBlocks : 0;
}

// Grows the file until it holds `needed` data blocks, by whole growth steps.
int GrowTo(blkh_t* blkh, uint64_t needed) {
  uint64_t step = uint64_t{blkh->growthStep} * BLK_HEADER_AREA / blkh->blockSize;
  if (step == 0) step = 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (blkh->dataBlocks >= needed) return 0;
    uint64_t shortfall = needed - blkh->dataBlocks;
    uint64_t blocks = (shortfall + step - 1) / step * step;
    if (uint64_t{blkh->headerBlocks} + blkh->dataBlocks + blocks >= 0xFFFFFFFFu) blocks = shortfall;
    if (uint64_t{blkh->headerBlocks} + blkh->dataBlocks + blocks >= 0xFFFFFFFFu) return BKS_DISK_FULL;
    uint32_t position = blkh->headerBlocks + blkh->dataBlocks + 1;
    int result = _TbGrow(blkh->tbh, position, static_cast<uint32_t>(blocks));
    if (result == 0) {
      blkh->dataBlocks += static_cast<uint32_t>(blocks);
      MarkPending(blkh);
      return 0;
    }
    if (result == BKS_NOT_AT_END) {
      // The file ends elsewhere: take the reported end and grow again.
      TakeReportedEnd(blkh, position);
      MarkPending(blkh);
      continue;
    }
    if (result == BKS_DISK_FULL) {
      uint32_t end = ReportedEnd(blkh);
      if (end != 0 && end - 1 >= blkh->headerBlocks && end - 1 - blkh->headerBlocks >= needed) {
        TakeReportedEnd(blkh, end);
        MarkPending(blkh);
        return BLK_NEARLY_FULL;
      }
    }
    return result;
  }
  return blkh->dataBlocks >= needed ? 0 : BKS_NOT_AT_END;
}

int Append(blkh_t* blkh, uint32_t blocks, uint32_t& id) {
  uint64_t end = uint64_t{blkh->highest} + blocks;
  if (end + blkh->headerBlocks >= 0xFFFFFFFFu) return BKS_DISK_FULL;
  int note = 0;
  if (end > blkh->dataBlocks) {
    note = GrowTo(blkh, end);
    if (note < 0) return note;
  }
  id = blkh->highest + 1;
  blkh->highest = static_cast<uint32_t>(end);
  MarkPending(blkh);
  return note;
}

// ---- Getting and releasing nodes.

// A node for a list, cleared and not yet written: from the spare stack, or
// with an empty stack from ten appended at once (version 1: one appended).
int GetNode(blkh_t* blkh, ZrTransactionContext* context, Node& node) {
  if (!node.Ok()) return BKS_NO_MEMORY;
  uint32_t id = 0;
  if (blkh->fspKind == BLK_FSP_V1) {
    int result = Append(blkh, blkh->nodeBlocks, id);
    if (result < 0) return result;
    node.Clear(id);
    return 0;
  }
  if (uint32_t top = Root(blkh, BLK_ROOT_SPARE)) {
    int result = LoadNode(blkh, context, top, false, node);
    if (result != 0) return result;
    if (node.Count() != 0) {
      FspEvent(blkh, BLK_FSP_INCONSISTENT, "fsp stack corrupted. fsp node %lu has %lu entries (%d)",
               static_cast<unsigned long>(top), static_cast<unsigned long>(node.Count()), BLK_FSP_INCONSISTENT);
      return BLK_FSP_INCONSISTENT;
    }
    SetRoot(blkh, BLK_ROOT_SPARE, node.Next());
    node.Clear(top);
    return 0;
  }
  int result = Append(blkh, kNodesPerBatch * blkh->nodeBlocks, id);
  if (result < 0) return result;
  Node spare(blkh);
  if (!spare.Ok()) return BKS_NO_MEMORY;
  for (uint32_t k = kNodesPerBatch - 1; k >= 1; --k) {
    spare.Clear(id + k * blkh->nodeBlocks);
    spare.SetNext(Root(blkh, BLK_ROOT_SPARE));
    if ((result = WriteNode(blkh, context, spare)) != 0) return result;
    SetRoot(blkh, BLK_ROOT_SPARE, spare.id);
  }
  node.Clear(id);
  return 0;
}

// A node no list uses any more: cut off when it ends the used region,
// otherwise cleared and pushed on the spare stack (version 1: freed).
int ReleaseNode(blkh_t* blkh, ZrTransactionContext* context, uint32_t id) {
  if (uint64_t{id} + blkh->nodeBlocks - 1 == blkh->highest) {
    Uncache(blkh, id);
    blkh->highest = id - 1;
    MarkPending(blkh);
    return 0;
  }
  Node node(blkh);
  if (!node.Ok()) return BKS_NO_MEMORY;
  node.Clear(id);
  if (blkh->fspKind == BLK_FSP_V1) {
    // Cleared first: an area just taken from it still names it in its header
    // and must not be found listed when the node's blocks merge with it.
    int result = WriteNode(blkh, context, node);
    Uncache(blkh, id);
    return result != 0 ? result : Free(blkh, context, id, blkh->nodeBlocks);
  }
  node.SetNext(Root(blkh, BLK_ROOT_SPARE));
  int result = WriteNode(blkh, context, node);
  if (result != 0) return result;
  SetRoot(blkh, BLK_ROOT_SPARE, id);
  return 0;
}

// ---- The key "fspCheckFreeAreas" of section "debug", read once per process.
int32_t checkFreeAreas = -1;

bool CheckFreeAreas() {
  if (checkFreeAreas < 0) {
    int32_t value = 0;
    const char* section[] = {"debug", nullptr};
    if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
      config->Get("fspCheckFreeAreas", value, section);
    checkFreeAreas = value != 0 ? 1 : 0;
  }
  return checkFreeAreas == 1;
}

}  // namespace

int CheckListedArea(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks) {
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return BKS_NO_MEMORY;
  rechead head;
  int result = ReadHead(blkh, context, id, head, block.Bytes());
  char why[64] = "";
  if (result != 0) std::snprintf(why, sizeof why, "is no record (%d)", result);
  else if (head.kind != BLK_KIND_FREE) std::snprintf(why, sizeof why, "is not free");
  else if (head.length != uint64_t{blocks} * blkh->blockSize)
    std::snprintf(why, sizeof why, "has size %lu", static_cast<unsigned long>(head.length / blkh->blockSize));
  if (why[0] == 0) return 0;
  FspEvent(blkh, BLK_FSP_INCONSISTENT, "fsp references %lu as free block of size %lu (%d), %s",
           static_cast<unsigned long>(id), static_cast<unsigned long>(blocks), BLK_FSP_INCONSISTENT, why);
  return BLK_FSP_INCONSISTENT;
}

namespace {

// With "fspCheckFreeAreas": the area taken from a list must start with a
// free-area header of its own id and the expected size.
int VerifyTaken(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks) {
  return CheckFreeAreas() ? CheckListedArea(blkh, context, id, blocks) : 0;
}

// Counters and the remainder after an area of `blocks` blocks at `id` left
// its list to serve `wanted` blocks.
int Taken(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t wanted) {
  blkh->freeBlocks -= blocks <= blkh->freeBlocks ? blocks : blkh->freeBlocks;
  if (blkh->fspKind != BLK_FSP_V1 && blkh->freeAreas > 0) --blkh->freeAreas;
  MarkPending(blkh);
  int result = VerifyTaken(blkh, context, id, blocks);
  if (result != 0) return result;
  if (blocks > wanted) return Free(blkh, context, id + wanted, blocks - wanted, true);
  return 0;
}

// Removes entry `index` of a fixed node by moving the last entry into it.
void RemoveId(Node& node, uint32_t index) {
  uint32_t last = node.Count() - 1;
  node.SetId(index, node.Id(last));
  node.SetId(last, 0);
  node.SetCount(last);
}

void RemovePair(Node& node, uint32_t index) {
  uint32_t last = node.Count() - 1;
  node.SetPair(index, node.Pair(last));
  node.SetPair(last, {0, 0});
  node.SetCount(last);
}

int Cycle(blkh_t* blkh, bool variable, uint32_t size, uint32_t id) {
  FspEvent(blkh, BLK_FSP_CYCLE, variable ? "fsp for variable size [%ld] has cycle to record %lu (%d)"
                                         : "fsp for fixed size [%ld] has cycle to record %lu (%d)",
           static_cast<long>(size), static_cast<unsigned long>(id), BLK_FSP_CYCLE);
  return BLK_FSP_CYCLE;
}

// ---- A fixed-size list, whose head is kept in a root entry or a version-1 item.
struct ListHead {
  int root;        // root table entry (versions 2 to 7), or -1
  int item;        // version-1 item, or -1
};

uint32_t HeadOf(const blkh_t* blkh, ListHead list) {
  return list.root >= 0 ? Root(blkh, list.root) : Item(blkh, static_cast<uint32_t>(list.item)).head;
}
void SetHeadOf(blkh_t* blkh, ListHead list, uint32_t head) {
  if (list.root >= 0) {
    SetRoot(blkh, list.root, head);
  } else {
    BlkFspRootItem item = Item(blkh, static_cast<uint32_t>(list.item));
    item.head = head;
    SetItem(blkh, static_cast<uint32_t>(list.item), item);
  }
}
void CountItem(blkh_t* blkh, ListHead list, int change) {
  if (list.item < 0) return;
  BlkFspRootItem item = Item(blkh, static_cast<uint32_t>(list.item));
  if (change < 0 && item.count == 0) return;
  item.count += static_cast<uint32_t>(change);
  SetItem(blkh, static_cast<uint32_t>(list.item), item);
}

// Takes the area with the smallest block id from the list of areas of
// exactly `size` blocks, unlinking empty head nodes on the way.
int TakeFromFixedList(blkh_t* blkh, ZrTransactionContext* context, ListHead list, uint32_t size, uint32_t wanted,
                      uint32_t& id) {
  Visited visited;
  for (;;) {
    uint32_t head = HeadOf(blkh, list);
    if (head == 0) return kNotFound;
    Node node(blkh);
    int result = LoadNode(blkh, context, head, false, node);
    if (result != 0) return result;
    uint32_t count = node.Count();
    uint32_t next = node.Next();
    if (count == 0) {
      if ((result = visited.Add(head)) < 0) return result;
      if (result == 1 || (next != 0 && visited.Has(next))) return Cycle(blkh, false, size, next != 0 ? next : head);
      SetHeadOf(blkh, list, next);
      if ((result = ReleaseNode(blkh, context, head)) != 0) return result;
      continue;
    }
    uint32_t smallest = 0;
    for (uint32_t i = 1; i < count; ++i) {
      if (node.Id(i) < node.Id(smallest)) smallest = i;
    }
    uint32_t area = node.Id(smallest);
    RemoveId(node, smallest);
    CountItem(blkh, list, -1);
    if (count == 1) {
      SetHeadOf(blkh, list, next);
      result = ReleaseNode(blkh, context, head);
    } else {
      result = WriteNode(blkh, context, node);
    }
    if (result != 0) return result;
    if (area == 0 || uint64_t{area} + size - 1 > blkh->highest) return BadNode(blkh, head, BLK_FSP_BAD_NODE);
    if ((result = Taken(blkh, context, area, size, wanted)) != 0) return result;
    id = area;
    return kFound;
  }
}

// The variable lists of one sub-list: its head lives in entry `subList` of
// the class index node `index` (versions 2 to 7) or in the last version-1 item.
struct SubList {
  Node* index;          // null for version 1
  uint32_t subList;
  ListHead item;        // version 1
};

uint32_t SubListHead(const blkh_t* blkh, const SubList& list) {
  return list.index != nullptr ? list.index->Id(list.subList) : HeadOf(blkh, list.item);
}

int SetSubListHead(blkh_t* blkh, ZrTransactionContext* context, SubList& list, uint32_t head) {
  if (list.index == nullptr) {
    SetHeadOf(blkh, list.item, head);
    return 0;
  }
  uint32_t before = list.index->Id(list.subList);
  list.index->SetId(list.subList, head);
  uint32_t count = list.index->Count();
  if (before == 0 && head != 0) list.index->SetCount(count + 1);
  if (before != 0 && head == 0 && count > 0) list.index->SetCount(count - 1);
  return WriteNode(blkh, context, *list.index);
}

// Best fit in one variable sub-list for `wanted` blocks. Versions 2 to 7
// search at most three nodes with entries and fifty entries; version 1 the
// whole list. Empty nodes met on the way are unlinked.
int TakeFromSubList(blkh_t* blkh, ZrTransactionContext* context, SubList& list, uint32_t wanted, uint32_t& id) {
  const bool bounded = blkh->fspKind != BLK_FSP_V1;
  Visited visited;
  uint32_t previous = 0, current = SubListHead(blkh, list);
  uint32_t nodesWithEntries = 0, entries = 0;
  uint32_t bestNode = 0, bestIndex = 0;
  BlkFspPair best{0, 0};
  bool exact = false;
  while (current != 0 && !exact &&
         (!bounded || (nodesWithEntries < kVariableNodesWalked && entries < kVariableEntriesWalked))) {
    Node node(blkh);
    int result = LoadNode(blkh, context, current, true, node);
    if (result != 0) return result;
    uint32_t next = node.Next();
    if ((result = visited.Add(current)) < 0) return result;
    if (result == 1 || (next != 0 && visited.Has(next))) return Cycle(blkh, true, wanted, next != 0 ? next : current);
    if (node.Count() == 0) {
      if (previous == 0) {
        result = SetSubListHead(blkh, context, list, next);
      } else {
        Node before(blkh);
        result = LoadNode(blkh, context, previous, true, before);
        if (result == 0) {
          before.SetNext(next);
          result = WriteNode(blkh, context, before);
        }
      }
      if (result == 0) result = ReleaseNode(blkh, context, current);
      if (result != 0) return result;
      current = next;
      continue;
    }
    ++nodesWithEntries;
    for (uint32_t i = 0; i < node.Count() && (!bounded || entries < kVariableEntriesWalked); ++i) {
      ++entries;
      BlkFspPair pair = node.Pair(i);
      if (pair.size >= wanted && (bestNode == 0 || pair.size < best.size)) {
        bestNode = current;
        bestIndex = i;
        best = pair;
        if (pair.size == wanted) {
          exact = true;
          break;
        }
      }
    }
    previous = current;
    current = next;
  }
  if (bestNode == 0) return kNotFound;
  if (best.id == 0 || uint64_t{best.id} + best.size - 1 > blkh->highest) return BadNode(blkh, bestNode, BLK_FSP_BAD_NODE);

  Node node(blkh);
  int result = LoadNode(blkh, context, bestNode, true, node);
  if (result != 0) return result;
  uint32_t remainder = best.size - wanted;
  if (!bounded && remainder > blkh->fixedLimit) {
    // Version 1: a large remainder keeps its entry with a reduced size.
    node.SetPair(bestIndex, {remainder, best.id + wanted});
    if ((result = WriteNode(blkh, context, node)) != 0) return result;
    rechead rest{best.id + wanted, bestNode, remainder * blkh->blockSize, 0, BLK_KIND_FREE};
    if ((result = WriteMarkBlock(blkh, context, rest)) != 0) return result;
    blkh->freeBlocks -= wanted <= blkh->freeBlocks ? wanted : blkh->freeBlocks;
    MarkPending(blkh);
    if ((result = VerifyTaken(blkh, context, best.id, best.size)) != 0) return result;
    id = best.id;
    return kFound;
  }
  RemovePair(node, bestIndex);
  if (list.index == nullptr) CountItem(blkh, list.item, -1);
  if (node.Count() == 0 && SubListHead(blkh, list) == bestNode) {
    if ((result = SetSubListHead(blkh, context, list, node.Next())) != 0) return result;
    result = ReleaseNode(blkh, context, bestNode);
  } else {
    result = WriteNode(blkh, context, node);
  }
  if (result != 0) return result;
  if ((result = Taken(blkh, context, best.id, best.size, wanted)) != 0) return result;
  id = best.id;
  return kFound;
}

// Searches the variable classes from the class and sub-list of `wanted` on.
int TakeVariable(blkh_t* blkh, ZrTransactionContext* context, uint32_t wanted, uint32_t& id) {
  uint32_t firstClass = 0, firstSubList = 0;
  BlkVariableSlot(wanted < 64 ? 64 : wanted, firstClass, firstSubList);
  for (uint32_t cls = firstClass; cls < BLK_VARIABLE_CLASSES; ++cls) {
    uint32_t indexId = Root(blkh, BLK_ROOT_CLASSES + static_cast<int>(cls));
    if (indexId == 0) continue;
    Node index(blkh);
    int result = LoadNode(blkh, context, indexId, false, index);
    if (result != 0) return result;
    for (uint32_t e = cls == firstClass ? firstSubList : 0; e < kBlkVariableClasses[cls].subLists; ++e) {
      if (index.Id(e) == 0) continue;
      SubList list{&index, e, {-1, -1}};
      result = TakeFromSubList(blkh, context, list, wanted, id);
      if (result != kNotFound) return result;
    }
  }
  return kNotFound;
}

int TakeFromLists(blkh_t* blkh, ZrTransactionContext* context, uint32_t wanted, uint32_t& id) {
  const bool v1 = blkh->fspKind == BLK_FSP_V1;
  for (uint32_t size = wanted; size <= blkh->fixedLimit; ++size) {
    ListHead list = v1 ? ListHead{-1, static_cast<int>(size - 1)} : ListHead{static_cast<int>(size), -1};
    int result = TakeFromFixedList(blkh, context, list, size, wanted, id);
    if (result != kNotFound) return result;
  }
  if (v1) {
    SubList list{nullptr, 0, {-1, static_cast<int>(blkh->fixedLimit)}};
    return TakeFromSubList(blkh, context, list, wanted, id);
  }
  if (blkh->freeBlocks < wanted || blkh->freeBlocks <= BLK_FIXED_LIMIT) return kNotFound;
  return TakeVariable(blkh, context, wanted, id);
}

// ---- Entering and removing free areas.

// Enters the area into its list; `node` receives the node that lists it.
int Insert(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t& nodeId) {
  const bool variable = Variable(blkh, blocks);
  Node index(blkh);
  SubList sub{nullptr, 0, {-1, -1}};
  ListHead list{-1, -1};
  int result = 0;
  if (blkh->fspKind == BLK_FSP_V1) {
    list.item = static_cast<int>(ItemIndex(blkh, blocks));
  } else if (!variable) {
    list.root = static_cast<int>(blocks);
  } else {
    uint32_t cls = 0, e = 0;
    BlkVariableSlot(blocks, cls, e);
    int root = BLK_ROOT_CLASSES + static_cast<int>(cls);
    if (Root(blkh, root) == 0) {
      // The class gets its index node.
      if ((result = GetNode(blkh, context, index)) != 0) return result;
      if ((result = WriteNode(blkh, context, index)) != 0) return result;
      SetRoot(blkh, root, index.id);
    } else if ((result = LoadNode(blkh, context, Root(blkh, root), false, index)) != 0) {
      return result;
    }
    sub = SubList{&index, e, {-1, -1}};
  }
  uint32_t head = sub.index != nullptr ? SubListHead(blkh, sub) : HeadOf(blkh, list);
  Node node(blkh);
  if (head != 0) {
    if ((result = LoadNode(blkh, context, head, variable, node)) != 0) return result;
    uint32_t count = node.Count();
    if (count < Capacity(blkh, variable)) {
      if (variable) node.SetPair(count, {blocks, id});
      else node.SetId(count, id);
      node.SetCount(count + 1);
      if ((result = WriteNode(blkh, context, node)) != 0) return result;
      CountItem(blkh, list, 1);
      nodeId = head;
      return 0;
    }
  }
  // No node, or a full head: a new head in front of the old one.
  if ((result = GetNode(blkh, context, node)) != 0) return result;
  node.SetNext(head);
  node.SetCount(1);
  if (variable) node.SetPair(0, {blocks, id});
  else node.SetId(0, id);
  if ((result = WriteNode(blkh, context, node)) != 0) return result;
  if (sub.index != nullptr) {
    if ((result = SetSubListHead(blkh, context, sub, node.id)) != 0) return result;
  } else {
    SetHeadOf(blkh, list, node.id);
    CountItem(blkh, list, 1);
  }
  nodeId = node.id;
  return 0;
}

// Finds the entry of the area in node `nodeId`; `index` receives its position.
int FindEntry(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t nodeId, Node& node,
              uint32_t& index) {
  if (nodeId == 0 || uint64_t{nodeId} + blkh->nodeBlocks - 1 > blkh->highest) return kNotFound;
  const bool variable = Variable(blkh, blocks);
  int result = LoadNode(blkh, context, nodeId, variable, node);
  if (result != 0) return result;
  for (uint32_t i = 0; i < node.Count(); ++i) {
    if (variable ? (node.Pair(i).id == id && node.Pair(i).size == blocks) : node.Id(i) == id) {
      index = i;
      return kFound;
    }
  }
  return kNotFound;
}

// Takes a free neighbour out of its list for a merge. A node that is left
// empty stays where it is; the next allocation that meets it unlinks it.
int RemoveListed(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t nodeId) {
  Node node(blkh);
  uint32_t index = 0;
  int result = FindEntry(blkh, context, id, blocks, nodeId, node, index);
  if (result == BLK_FSP_BAD_NODE || result == BLK_FSP_NODE_CHECKSUM) return kNotFound;
  if (result != kFound) return result;
  if (Variable(blkh, blocks)) RemovePair(node, index);
  else RemoveId(node, index);
  if ((result = WriteNode(blkh, context, node)) != 0) return result;
  if (blkh->fspKind == BLK_FSP_V1) CountItem(blkh, ListHead{-1, static_cast<int>(ItemIndex(blkh, blocks))}, -1);
  blkh->freeBlocks -= blocks <= blkh->freeBlocks ? blocks : blkh->freeBlocks;
  if (blkh->fspKind != BLK_FSP_V1 && blkh->freeAreas > 0) --blkh->freeAreas;
  MarkPending(blkh);
  return kFound;
}

// A free area ending right before block `id`: a one-block free area or a tail
// marker whose area start carries the matching header.
int Preceding(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t& start, uint32_t& blocks,
              uint32_t& nodeId) {
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return BKS_NO_MEMORY;
  rechead head;
  int result = ReadHead(blkh, context, id - 1, head, block.Bytes());
  if (result == BLK_CORRUPT) return kNotFound;
  if (result != 0) return result;
  if (head.kind == BLK_KIND_FREE && head.length == blkh->blockSize) {
    start = id - 1;
    blocks = 1;
    nodeId = head.tail;
    return kFound;
  }
  if (head.kind != BLK_KIND_FREE_TAIL || head.length % blkh->blockSize != 0) return kNotFound;
  uint32_t count = head.length / blkh->blockSize;
  if (count < 2 || count > id - 1) return kNotFound;
  rechead first;
  result = ReadHead(blkh, context, id - count, first, block.Bytes());
  if (result == BLK_CORRUPT) return kNotFound;
  if (result != 0) return result;
  if (first.kind != BLK_KIND_FREE || first.length != head.length || first.tail != head.tail) return kNotFound;
  start = id - count;
  blocks = count;
  nodeId = head.tail;
  return kFound;
}

// A free area starting at block `id`.
int Following(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t& blocks, uint32_t& nodeId) {
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return BKS_NO_MEMORY;
  rechead head;
  int result = ReadHead(blkh, context, id, head, block.Bytes());
  if (result == BLK_CORRUPT) return kNotFound;
  if (result != 0) return result;
  if (head.kind != BLK_KIND_FREE || head.length == 0 || head.length % blkh->blockSize != 0) return kNotFound;
  blocks = head.length / blkh->blockSize;
  if (uint64_t{id} + blocks - 1 > blkh->highest) return kNotFound;
  nodeId = head.tail;
  return kFound;
}

// Codes met while freeing are reported as -324.
int FreeResult(int code) {
  if (code == BLK_IS_FREE_TAIL || code == BLK_IS_USER || code == BLK_IS_FREE || code == BKS_END_OF_FILE ||
      code == BKS_BLOCK_ZERO)
    return BLK_CORRUPT;
  return code;
}

}  // namespace

int Allocate(blkh_t* blkh, ZrTransactionContext* context, uint32_t blocks, int mode, uint32_t& id) {
  id = 0;
  if (blocks == 0) return BLK_BAD_LENGTH;
  if (mode != FSP_APPEND && blkh->freeBlocks >= blocks) {
    int result = TakeFromLists(blkh, context, blocks, id);
    if (result != kNotFound) return result;
  }
  return Append(blkh, blocks, id);
}

int Free(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, bool noMergeBefore) {
  if (blocks == 0) return 0;
  if (id == 0 || uint64_t{id} + blocks - 1 > blkh->highest) return BLK_CORRUPT;
  const bool merge = !(blkh->behaviour & BLK_BEHAVIOUR_NO_MERGE);
  uint32_t start = id, size = blocks;
  int result = 0;
  // 2. The preceding free area (management kind 104 only).
  if (merge && !noMergeBefore && blkh->fspKind == BLK_FSP_MERGING && id > 1) {
    uint32_t before = 0, count = 0, node = 0;
    result = Preceding(blkh, context, id, before, count, node);
    if (result < 0) return FreeResult(result);
    if (result == kFound && (result = RemoveListed(blkh, context, before, count, node)) < 0) return FreeResult(result);
    if (result == kFound) {
      start = before;
      size += count;
    }
  }
  // 3. The following free area.
  if (merge && uint64_t{id} + blocks <= blkh->highest) {
    uint32_t count = 0, node = 0;
    result = Following(blkh, context, id + blocks, count, node);
    if (result < 0) return FreeResult(result);
    if (result == kFound && (result = RemoveListed(blkh, context, id + blocks, count, node)) < 0)
      return FreeResult(result);
    if (result == kFound) size += count;
  }
  // 4. At the end of the used region the area leaves it; 5. else it is listed.
  uint32_t node = 0;
  if (uint64_t{start} + size - 1 == blkh->highest) {
    blkh->highest = start - 1;
  } else {
    if ((result = Insert(blkh, context, start, size, node)) != 0) return FreeResult(result);
    blkh->freeBlocks += size;
    if (blkh->fspKind != BLK_FSP_V1) ++blkh->freeAreas;
  }
  MarkPending(blkh);
  // 6. Headers of the area; a freed first block inside it loses its record header.
  rechead head{start, node, size * blkh->blockSize, 0, BLK_KIND_FREE};
  if ((result = WriteMarkBlock(blkh, context, head)) != 0) return result;
  if (blkh->fspKind == BLK_FSP_MERGING && size > 1) {
    head.id = start + size - 1;
    head.kind = BLK_KIND_FREE_TAIL;
    if ((result = WriteMarkBlock(blkh, context, head)) != 0) return result;
  }
  if (id > start && id < start + size - 1) {
    rechead freed{id, 0, 0, 0, BLK_KIND_FREED_HEAD};
    if ((result = WriteMarkBlock(blkh, context, freed)) != 0) return result;
  }
  return 0;
}

int ExtendAtEnd(blkh_t* blkh, ZrTransactionContext*, uint32_t id, uint32_t blocks, uint32_t newBlocks, bool& done) {
  done = false;
  if (newBlocks <= blocks || uint64_t{id} + blocks - 1 != blkh->highest) return 0;
  uint32_t added = 0;
  int result = Append(blkh, newBlocks - blocks, added);
  if (result < 0) return result;
  done = true;
  return result;
}

int IsListed(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t nodeId,
             bool& listed) {
  listed = false;
  Node node(blkh);
  uint32_t index = 0;
  int result = FindEntry(blkh, context, id, blocks, nodeId, node, index);
  if (result == BLK_FSP_BAD_NODE || result == BLK_FSP_NODE_CHECKSUM || result == kNotFound) return 0;
  if (result < 0) return result;
  listed = true;
  return 0;
}

uint32_t FspRoot(const blkh_t* blkh, int index) { return Root(blkh, index); }
void FspSetRoot(blkh_t* blkh, int index, uint32_t value) { SetRoot(blkh, index, value); }
BlkFspRootItem FspItem(const blkh_t* blkh, uint32_t index) { return Item(blkh, index); }
uint32_t FspCapacity(const blkh_t* blkh, bool variable) { return Capacity(blkh, variable); }
int FspLoad(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, bool variable, Node& node) {
  return LoadNode(blkh, context, id, variable, node);
}
int FspWrite(blkh_t* blkh, ZrTransactionContext* context, Node& node) { return WriteNode(blkh, context, node); }
int FspRelease(blkh_t* blkh, ZrTransactionContext* context, uint32_t id) { return ReleaseNode(blkh, context, id); }

int Unlist(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t node) {
  int result = RemoveListed(blkh, context, id, blocks, node);
  return result == kFound ? 0 : result == kNotFound ? 1 : FreeResult(result);
}

void ForgetNodes(blkh_t* blkh) {
  blkh->nodeCache[0].id = 0;
  blkh->nodeCache[1].id = 0;
}

void FspEvent(blkh_t* blkh, int code, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // The text and the mapped code go to the file's I/O callback.
  ZrIOCallback* callback = blkh->tbh != nullptr ? blkh->tbh->ioCallback : nullptr;
  if (callback == nullptr) return;
  ZrTextMessageEvent event(ZrString(text), ZrSecMapErrorCodes(code));
  callback->Event(&event);
}

}  // namespace blk

using namespace blk;

int blkh_t::_fspGetRootItemN(int index, uint32_t& value) const {
  value = 0;
  if (index < 0 || index >= BLK_ROOT_ENTRIES || fspKind == BLK_FSP_V1) return BLK_BAD_LENGTH;
  value = Root(this, index);
  return 0;
}

int blkh_t::_fspgetrootitem(int index, BlkFspRootItem& item, int& last) const {
  item = {0, 0};
  last = 0;
  if (index < 0 || static_cast<uint32_t>(index) > fixedLimit || fspKind != BLK_FSP_V1) return BLK_BAD_LENGTH;
  item = Item(this, static_cast<uint32_t>(index));
  last = static_cast<uint32_t>(index) == fixedLimit;
  return 0;
}

int blkh_t::_fspload(ZrTransactionContext* context, uint32_t id, unsigned char* node, BlkFspNodeInfo& info,
                     int variable) {
  info = {0, 0};
  Node loaded(this);
  int result = LoadNode(this, context, id, variable != 0, loaded);
  if (result != 0) return result;
  std::memcpy(node, loaded.Bytes(), HeaderArea(this));
  info = {loaded.Count(), loaded.Next()};
  return 0;
}

int blkh_t::_fspget(const unsigned char* node, const BlkFspNodeInfo& info, uint32_t index, uint32_t& id) const {
  id = 0;
  if (index >= info.count || index >= BlkFixedCapacity(blockSize, recHdSize)) return BLK_FSP_BAD_NODE;
  LongStore(&id, node + recHdSize + BLK_NODE_ENTRIES + 4 * index, BlkFormatOrder(storageFormat), 1);
  return 0;
}

int blkh_t::_fspVget(const unsigned char* node, const BlkFspNodeInfo& info, uint32_t index, BlkFspPair& pair) const {
  pair = {0, 0};
  if (index >= info.count || index >= BlkVariableCapacity(blockSize, recHdSize)) return BLK_FSP_BAD_NODE;
  const unsigned char* entry = node + recHdSize + BLK_NODE_ENTRIES + 8 * index;
  LongStore(&pair.size, entry, BlkFormatOrder(storageFormat), 1);
  LongStore(&pair.id, entry + 4, BlkFormatOrder(storageFormat), 1);
  return 0;
}

int BlkBeginStorageCluster(blkh_t* blkh, uint32_t blocks, ZrTransactionContext* context) {
  if (blkh->clusterStart != 0 || blkh->clusterRemaining != 0) return Finish(blkh, BLK_CLUSTER_MISUSE);
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  uint32_t id = 0;
  int result = Allocate(blkh, context, blocks, FSP_ANYWHERE, id);
  if (result < 0) return Finish(blkh, result);
  blkh->clusterStart = id;
  blkh->clusterRemaining = blocks;
  return Finish(blkh, result);
}

int BlkEndStorageCluster(blkh_t* blkh, ZrTransactionContext* context) {
  if (blkh->clusterStart == 0) return Finish(blkh, BLK_CLUSTER_MISUSE);
  uint32_t start = blkh->clusterStart, left = blkh->clusterRemaining;
  blkh->clusterStart = blkh->clusterRemaining = 0;
  if (left == 0) return Finish(blkh, 0);
  // Reserved blocks no record took go back to the free space.
  int result = Free(blkh, context, start, left);
  return Finish(blkh, result < 0 ? result : BLK_CLUSTER_MISUSE);
}
