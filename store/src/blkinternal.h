// What the block store's sources share: results and last errors, block
// transfers by block id, the store header image in the handle, record
// placement, the free-space management's entry points and its event sender.
#ifndef BLKINTERNAL_H
#define BLKINTERNAL_H

#include <cstdint>

#include "blk.h"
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
// not be had (the memory handler has been called).
class Scratch {
 public:
  explicit Scratch(uint32_t size);
  bool Ok() const { return bytes_ != nullptr; }
  unsigned char* Bytes() { return bytes_; }
  const unsigned char* Bytes() const { return bytes_; }

 private:
  MemFile file_;
  unsigned char* bytes_ = nullptr;
};

// ---- Blocks by block id (logical block id + S).
int ReadBlocks(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t count, void* buffer);
int WriteBlocks(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t count, const void* buffer);

// ---- The store header image held in the handle.
uint32_t HeaderGet32(const blkh_t* blkh, int offset);
void HeaderPut32(blkh_t* blkh, int offset, uint32_t value);
int ReadStoreHeader(blkh_t* blkh, ZrTransactionContext* context);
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
uint64_t FurtherBlocks(const blkh_t* blkh, uint32_t length, uint32_t dataOffset);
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
// -324 when the continuation run of the record does not end within the
// highest block id in use.
int CheckRun(const blkh_t* blkh, const rechead& head);
// Reads the first `want` data bytes (at most the data length) of a record
// whose first block is `block` into `destination`.
int ReadData(blkh_t* blkh, ZrTransactionContext* context, const rechead& head, const unsigned char* block,
             unsigned char* destination, uint32_t want);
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
