// What the block store's sources share: results and last errors, block
// transfers by block id, the store header image in the handle, record
// placement, the free-space management's entry points and its event sender.
#ifndef BLKINTERNAL_H
#define BLKINTERNAL_H

#include <cstdint>
#include <cstring>
#include <optional>

#include "blk.h"
#include "zrimage.h"
#include "zrhash.h"
#include "zrmemfile.h"

namespace blk {

// ---- Results. Stores `code` as the handle's last error and answers it,
// the precise kind codes (-325 .. -330, -334, -335) as -324.
int Finish(blkh_t* blkh, int code);
// Stores `code` as the last error and answers it unfolded: the scans, the
// iterators and the merge answer -325 and -326 as they are.
int FinishExact(blkh_t* blkh, int code);
// The last error for a record of the wrong kind.
int KindError(uint8_t kind);
inline bool IsUser(uint8_t kind) { return (kind & (BLK_KIND_FREE | BLK_KIND_INTERNAL | BLK_KIND_USER | 0x80)) == BLK_KIND_USER; }
inline bool IsWritable(const blkh_t* blkh) { return (blkh->mode & BLK_WRITE) != 0; }
inline bool IsStandard(const blkh_t* blkh) { return (blkh->mode & BLK_STORE_KIND_MASK) == BLK_STORE_STANDARD; }

// max(512, block size): the store header, a node and the header area.
inline uint32_t HeaderArea(const blkh_t* blkh) { return uint32_t{blkh->headerBlocks} * blkh->blockSize; }

// A scratch buffer of whole bytes, zeroed; Ok() false when the memory could
// not be had (the memory handler has been called). Up to 512 bytes live in
// the object itself, and only a larger one makes a MemFile.
class Scratch {
 public:
  explicit Scratch(uint32_t size);
  // Not zeroed: for a buffer that a block read fills before it is looked at.
  enum Unfilled { kUnfilled };
  Scratch(uint32_t size, Unfilled);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool Ok() const { return bytes_ != nullptr; }
  unsigned char* Bytes() { return bytes_; }
  const unsigned char* Bytes() const { return bytes_; }

 private:
  std::optional<MemFile> file_;
  unsigned char* bytes_ = nullptr;
  unsigned char small_[512];
};

// ---- Blocks by block id (logical block id + S).
int ReadBlocks(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t count, void* buffer);
int WriteBlocks(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t count, const void* buffer);

// ---- The store header image held in the handle.
uint32_t HeaderGet32(const blkh_t* blkh, int offset);
void HeaderPut32(blkh_t* blkh, int offset, uint32_t value);
// BLK_HEADER_UNREADABLE for a failed read, whose own code then goes to
// `failure` when given (BKS_DRIVE_LOCKED for a lock violation).
int ReadStoreHeader(blkh_t* blkh, ZrTransactionContext* context, int* failure = nullptr);
// Takes the dynamic fields from the header image into the handle.
void TakeDynamicFields(blkh_t* blkh);
// Puts the handle's dynamic fields into the image and writes it.
int WriteStoreHeader(blkh_t* blkh, ZrTransactionContext* context);
inline void MarkPending(blkh_t* blkh) { blkh->mode |= BLK_HANDLE_HEADER_PENDING; }

// ---- Record placement.
// Offset of the data in the first block.
inline uint32_t DataOffset(const blkh_t* blkh, const rechead& head) {
  return (head.kind & BLK_KIND_HEADER_ONLY) ? blkh->blockSize : blkh->recHdSize;
}
// Blocks after the first, for a record of `length` data bytes.
// `bytes` / `blockSize`: a shift for a power-of-two block size, as every
// read's sizing takes it.
template <typename Count>
inline Count BlocksIn(Count bytes, uint32_t blockSize) {
  return blockSize != 0 && (blockSize & (blockSize - 1)) == 0 ? bytes >> __builtin_ctz(blockSize) : bytes / blockSize;
}
inline uint64_t FurtherBlocks(const blkh_t* blkh, uint32_t length, uint32_t dataOffset) {
  return BlocksIn(uint64_t{length} + dataOffset - 1, blkh->blockSize);
}
// Blocks a new or rewritten record of `length` bytes (header room included) takes.
inline uint32_t BlocksFor(const blkh_t* blkh, uint32_t length) { return (length - 1) / blkh->blockSize + 1; }
// A record whose data is run-length compressed (read, never written here).
inline bool Compressed(const rechead& head) {
  return !(head.kind & BLK_KIND_CHECKSUM) && head.check == BLK_CHECK_COMPRESSED;
}
// The first continuation block.
inline uint32_t TailStart(const rechead& head) { return head.tail != 0 ? head.tail : head.id + 1; }
// Reads the first block of the record at `id` into `block` (one block) and
// converts its header; -325 for id 0, -324 when the stored id differs.
int ReadHead(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, rechead& head, unsigned char* block);
// The blocks a record read takes in at once from `id` on: the first and the
// following ones up to 1024 bytes, within the highest block id in use (from
// a file with a read cache, up to CachedAhead within the first one's page).
uint32_t ReadAhead(const blkh_t* blkh, uint32_t id);
// From a file with a read cache: at most 256 bytes, within the page of the
// first block (one lookup and a short copy).
inline uint32_t CachedAhead(const blkh_t* blkh) {
  return blkh->blockSize <= 64 ? BlocksIn(256u, blkh->blockSize) : 1;
}
// The bytes of the most blocks ReadAhead answers.
inline uint32_t ReadAheadRoom(const blkh_t* blkh) {
  if (blkh->tbh->cache != nullptr) return CachedAhead(blkh) * blkh->blockSize;
  return blkh->blockSize < 1024 ? BlocksIn(1024u, blkh->blockSize) * blkh->blockSize : blkh->blockSize;
}
// ReadHead that reads `ahead` blocks from `id` on into `block` in one read;
// `held` tells how many it holds.
int ReadHeadAhead(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, rechead& head, unsigned char* block,
                  uint32_t ahead, uint32_t& held);
// -324 when the continuation run of the record does not end within the
// highest block id in use; the second form also gives the blocks after
// the first (FurtherBlocks).
inline int CheckRun(const blkh_t* blkh, const rechead& head, uint64_t& further) {
  further = FurtherBlocks(blkh, head.length, DataOffset(blkh, head));
  if (further == 0) return 0;
  const uint64_t start = head.tail != 0 ? head.tail : uint64_t{head.id} + 1;
  return start + further - 1 <= blkh->highest ? 0 : BLK_CORRUPT;
}
inline int CheckRun(const blkh_t* blkh, const rechead& head) {
  uint64_t further = 0;
  return CheckRun(blkh, head, further);
}
// Reads the first `want` data bytes (at most the data length) of a record
// whose first block is `block` into `destination`. `block` may hold `held`
// blocks from the record's id on: a record whose continuation follows its
// first block takes what they hold from them.
int ReadData(blkh_t* blkh, ZrTransactionContext* context, const rechead& head, const unsigned char* block,
             unsigned char* destination, uint32_t want, uint32_t held = 1);
// BlkReadRecordData, with the header as it stands: the header-only flag
// kept, so that the record's blocks can still be counted from it.
int ReadRecordData(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint8_t kind, unsigned char* buffer,
                   uint32_t size, uint32_t& length, rechead& head);
// Writes a header and '_' up to the end of its block at `id`.
int WriteMarkBlock(blkh_t* blkh, ZrTransactionContext* context, const rechead& head);

// ---- Free-space management.
const int FSP_ANYWHERE = 0;  // free lists first, else appended
const int FSP_APPEND = 2;    // only appended at the end
int Allocate(blkh_t* blkh, ZrTransactionContext* context, uint32_t blocks, int mode, uint32_t& id);
// Returns a run to the free space, merging neighbours. `noMergeBefore`
// keeps the block before the run out (it belongs to a run just handed out).
int Free(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, bool noMergeBefore = false);
// Lengthens the run id .. id + blocks - 1 to `newBlocks` where it stands,
// when it ends at the highest block id in use; `done` tells whether it did.
int ExtendAtEnd(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t newBlocks,
                bool& done);
// True when the free area at `id` of `blocks` blocks is an entry of node `node`.
int IsListed(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t node, bool& listed);
// Forgets the node cache (after an abort or a re-read of the store header).
void ForgetNodes(blkh_t* blkh);

// ---- A free-space node in memory: the whole node, header included.
class Node {
 public:
  explicit Node(blkh_t* blkh) : blkh_(blkh), memory_(HeaderArea(blkh)) {}
  bool Ok() const { return memory_.Ok(); }
  unsigned char* Bytes() { return memory_.Bytes(); }

  // An empty node with the given id.
  void Clear(uint32_t nodeId) {
    std::memset(memory_.Bytes(), 0, HeaderArea(blkh_));
    id = nodeId;
  }
  uint32_t Count() const { return Get(BLK_NODE_COUNT); }
  void SetCount(uint32_t value) { Put(BLK_NODE_COUNT, value); }
  uint32_t Next() const { return Get(BLK_NODE_NEXT); }
  void SetNext(uint32_t value) { Put(BLK_NODE_NEXT, value); }
  uint32_t Id(uint32_t index) const { return Get(BLK_NODE_ENTRIES + 4 * static_cast<int>(index)); }
  void SetId(uint32_t index, uint32_t value) { Put(BLK_NODE_ENTRIES + 4 * static_cast<int>(index), value); }
  BlkFspPair Pair(uint32_t index) const {
    return {Get(BLK_NODE_ENTRIES + 8 * static_cast<int>(index)), Get(BLK_NODE_ENTRIES + 8 * static_cast<int>(index) + 4)};
  }
  void SetPair(uint32_t index, BlkFspPair pair) {
    Put(BLK_NODE_ENTRIES + 8 * static_cast<int>(index), pair.size);
    Put(BLK_NODE_ENTRIES + 8 * static_cast<int>(index) + 4, pair.id);
  }

  uint32_t id = 0;

 private:
  uint32_t Get(int offset) const {
    uint32_t value = 0;
    LongStore(&value, memory_.Bytes() + blkh_->recHdSize + offset, BlkFormatOrder(blkh_->storageFormat), 1);
    return value;
  }
  void Put(int offset, uint32_t value) {
    LongStore(memory_.Bytes() + blkh_->recHdSize + offset, &value, BlkFormatOrder(blkh_->storageFormat), 1);
  }

  blkh_t* blkh_;
  Scratch memory_;
};

// The free-space management's own steps, for the maintenance runs.
uint32_t FspRoot(const blkh_t* blkh, int index);
// Sets a root entry and marks the store header pending.
void FspSetRoot(blkh_t* blkh, int index, uint32_t value);
BlkFspRootItem FspItem(const blkh_t* blkh, uint32_t index);
uint32_t FspCapacity(const blkh_t* blkh, bool variable);
// Reads a node (through the cache) and refuses one that is no node.
int FspLoad(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, bool variable, Node& node);
// Writes a node with its header and checksum.
int FspWrite(blkh_t* blkh, ZrTransactionContext* context, Node& node);
// Gives back a node no list uses: cut off at the end of the used region,
// otherwise cleared onto the spare stack.
int FspRelease(blkh_t* blkh, ZrTransactionContext* context, uint32_t id);
// -342 with the "fsp references" event unless the area a list names starts
// with a free-area header of its own id and size.
int CheckListedArea(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks);
// Takes the free area out of the entries of `node` with the counters:
// 0, 1 when the node does not list it, or an error.
int Unlist(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t blocks, uint32_t node);

// ---- The installed transaction callback.
// Makes `next` the callback that the store's installed one forwards to and
// hands back the previous one, not destroyed; null (and nothing changed)
// when no callback is installed.
TransactionCallback* ChainCallback(blkh_t* blkh, TransactionCallback* next);

// ---- The maintenance runs.

// The file transactions of a run: begun at the first change when the file's
// manager runs none (inside a caller's transaction the work is part of
// that), committed with the store header at the end of a piece of work and
// whenever the manager holds more than the commit interval. A transaction
// still open at the end is aborted. Without the store's transaction callback
// the handle reads its store header again after an abort.
class RunTransaction {
 public:
  RunTransaction(blkh_t* blkh, ZrTransactionContext* context, uint32_t commitKB);
  RunTransaction(const RunTransaction&) = delete;
  RunTransaction& operator=(const RunTransaction&) = delete;
  ~RunTransaction();
  int Begin();
  int Commit();
  void Abort();
  // Commits and begins again when the manager holds more than the interval.
  int Interval();

 private:
  void Forget();

  blkh_t* blkh_;
  ZrTransactionContext* context_;
  uint32_t commitKB_;
  bool active_ = false;
};

// A list of the free-space management: a fixed size 1 .. 63, or (size 0)
// sub-list `subList` of variable class `cls`.
struct FspList {
  uint32_t size;
  uint32_t cls;
  uint32_t subList;
};
// One step of the compaction of a list: the node pairs from `position`
// (node index in the chain, BLK_COMPRESS_FROM_END for its end) back by at
// most `step` nodes; `position` receives where the step stopped, `finished`
// whether the list is done.
int CompactStep(blkh_t* blkh, ZrTransactionContext* context, const FspList& list, uint32_t& position, uint32_t step,
                RunTransaction& transaction, bool& finished);
// Turns the version-1 root items into the root table of version 3 (kind
// 103) and recounts the free space.
int ConvertVersionOne(blkh_t* blkh, ZrTransactionContext* context);
// Rewrites the headers of every listed area for free-space kind 104 and
// makes the file version 5.
int TagFreeAreas(blkh_t* blkh, ZrTransactionContext* context, RunTransaction& transaction);

// The one sender of the block store's texts to the file's I/O callback: a
// text-message event carrying the text and its code mapped to the system's
// code.
void FspEvent(blkh_t* blkh, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Block ids met in one walk, for the cycle protections.
class Visited {
 public:
  Visited() : table_(ZrHashTable::kWordKey) {}
  // 0 when new, 1 when met before, or -322.
  int Add(uint32_t id) {
    int result = table_.ChangeValue(Key(id), reinterpret_cast<void*>(1), 1, 0, nullptr);
    if (result == 0) return 0;
    return result == -2005 ? 1 : BKS_NO_MEMORY;
  }
  bool Has(uint32_t id) { return table_.GetValueFast(Key(id)) != nullptr; }

 private:
  static const char* Key(uint32_t id) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(id)); }
  ZrHashTable table_;
};

// Blocks a record, node or free area whose header is `head` takes from its
// first block on: a free area its length in blocks (at least 1), a tail
// marker 1, a distributed record only its head block, else header and data.
uint32_t HeadRunBlocks(const blkh_t* blkh, const rechead& head);
// True for a record of a distributed layout: its continuation lies elsewhere.
bool Distributed(const blkh_t* blkh, const rechead& head);

// Progress of a long run to the file's I/O callback: reported when the
// percentage changes or after 32 steps; a nonzero answer or a stopped
// service cancels (-2000). End reports 100.
class Progress {
 public:
  Progress(blkh_t* blkh, uint64_t total);
  int Step(uint64_t done);
  void End();

 private:
  ZrIOCallback* callback_;
  uint64_t total_;
  int64_t last_ = -1;
  int steps_ = 0;
};

}  // namespace blk

#endif
