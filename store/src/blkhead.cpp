// The block store's view of its file: results and last errors, blocks by
// block id, the store header image and its dynamic fields, record headers,
// how a record lies over its blocks, and the core read of a record's data.
#include <climits>
#include <cstring>

#include "blkinternal.h"
#include "ftrans.h"
#include "tbcache.h"
#include "zrimage.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace blk {

// Keeps the precise code in lastError before folding it, so a caller that gets BLK_CORRUPT can
// still learn from BlkErr that, say, the block was a free area. The handle may be null; then only
// the folding happens.
int Finish(blkh_t* blkh, int code) {
  // lastError holds 16 bits, so a code outside that range is pinned to the nearest limit: 40000 is
  // stored as 32767. The answer itself is not pinned.
  if (blkh != nullptr) blkh->lastError = static_cast<int16_t>(code < SHRT_MIN ? SHRT_MIN : code > SHRT_MAX ? SHRT_MAX : code);
  // The range test relies on the kind codes lying next to each other between BLK_IS_HEADER_ONLY
  // and BKS_BLOCK_ZERO. A new code placed between them is folded too.
  if ((code <= BKS_BLOCK_ZERO && code >= BLK_IS_HEADER_ONLY) || code == BLK_CLASS_MISMATCH || code == BLK_IS_FREE_TAIL)
    return BLK_CORRUPT;
  return code;
}

int FinishExact(blkh_t* blkh, int code) {
  if (blkh != nullptr) blkh->lastError = static_cast<int16_t>(code < SHRT_MIN ? SHRT_MIN : code > SHRT_MAX ? SHRT_MAX : code);
  return code;
}

int KindError(uint8_t kind) {
  // The checksum flag says nothing about the kind and would spoil the whole-value compare with the
  // tail marker below.
  uint8_t k = kind & static_cast<uint8_t>(~BLK_KIND_CHECKSUM);
  // The order decides when several bits are set. The tail marker is compared whole before the
  // single bits are tested, and header-only comes last, so a user record with that flag answers
  // BLK_IS_USER.
  if (k == BLK_KIND_FREE_TAIL) return BLK_IS_FREE_TAIL;
  if (k & BLK_KIND_FREE) return BLK_IS_FREE;
  if (k & BLK_KIND_INTERNAL) return BLK_IS_INTERNAL;
  if (k & BLK_KIND_USER) return BLK_IS_USER;
  if (k & BLK_KIND_HEADER_ONLY) return BLK_IS_HEADER_ONLY;
  return BLK_CORRUPT;
}

Scratch::Scratch(uint32_t size, Unfilled) {
  // A small request points bytes_ into the object itself, which is why a Scratch must not be
  // copied. Size 0 gets no buffer, so Ok() is false for it.
  if (size > 0 && size <= sizeof small_) {
    bytes_ = small_;
    return;
  }
  uint32_t length = size;
  // SizeSet takes a signed 32-bit size; a larger request leaves bytes_ null instead of turning
  // negative in the cast.
  if (size == 0 || size > INT32_MAX) return;
  file_.emplace();
  if (file_->SizeSet(static_cast<int32_t>(size)) == 0) bytes_ = file_->GetPtr(0, &length);
}

Scratch::Scratch(uint32_t size) {
  if (size > 0 && size <= sizeof small_) {
    bytes_ = small_;
    std::memset(bytes_, 0, size);
    return;
  }
  uint32_t length = size;
  if (size == 0 || size > INT32_MAX) return;
  file_.emplace();
  if (file_->SizeSet(static_cast<int32_t>(size)) == 0) {
    bytes_ = file_->GetPtr(0, &length);
    if (bytes_ != nullptr) std::memset(bytes_, 0, size);
  }
}

int ReadBlocks(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t count, void* buffer) {
  // File blocks count from 1 and the store header takes the first headerBlocks of them. With one
  // header block, id 1 is file block 2, and id 0 would be the header itself.
  if (id == 0) return BKS_BLOCK_ZERO;
  return TbRead(blkh->tbh, id + blkh->headerBlocks, count, buffer, context);
}

int WriteBlocks(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint32_t count, const void* buffer) {
  // Without this test a write to id 0 would overwrite the last block of the store header.
  if (id == 0) return BKS_BLOCK_ZERO;
  return TbWrite(blkh->tbh, id + blkh->headerBlocks, count, buffer, context);
}

uint32_t HeaderGet32(const blkh_t* blkh, int offset) {
  uint32_t value = 0;
  LongStore(&value, blkh->header + offset, BlkFormatOrder(blkh->storageFormat), 1);
  return value;
}

void HeaderPut32(blkh_t* blkh, int offset, uint32_t value) {
  const unsigned char order = BlkFormatOrder(blkh->storageFormat);
  // The native order's word is put as it stands, as LongStore does.
  if (order == kZrFormatNative) std::memcpy(blkh->header + offset, &value, sizeof value);
  else LongStore(blkh->header + offset, &value, order, 1);
}

int ReadStoreHeader(blkh_t* blkh, ZrTransactionContext* context, int* failure) {
  int result = TbRead(blkh->tbh, 1, blkh->headerBlocks, blkh->header, context);
  // Both lock results become one code and return before `failure` is touched. `failure` is not set
  // on success either, so the caller must initialise it.
  if (result == BKS_LOCK_VIOLATION || result == BKS_DRIVE_LOCKED) return BKS_DRIVE_LOCKED;
  if (result < 0 && failure != nullptr) *failure = result;
  return result < 0 ? BLK_HEADER_UNREADABLE : 0;
}

void TakeDynamicFields(blkh_t* blkh) {
  blkh->dataBlocks = HeaderGet32(blkh, BLK_SH_DATA_BLOCKS);
  blkh->highest = HeaderGet32(blkh, BLK_SH_HIGHEST);
  blkh->freeBlocks = HeaderGet32(blkh, BLK_SH_FREE_BLOCKS);
  // In an older file the field is not taken from the image, and the handle keeps the value it had.
  // WriteStoreHeader has the same version limits, and the two must stay in step.
  if (blkh->version >= 2) blkh->freeAreas = HeaderGet32(blkh, BLK_SH_FREE_AREAS);
  if (blkh->version >= 6) blkh->lastRecoded = HeaderGet32(blkh, BLK_SH_RECODED);
  if (blkh->version >= 7) blkh->storeFlags = HeaderGet32(blkh, BLK_SH_FLAGS);
}

int WriteStoreHeader(blkh_t* blkh, ZrTransactionContext* context) {
  // The interrupted mark stays in the image only while this handle has its mode flag set;
  // otherwise each header write clears it.
  if (!(blkh->mode & BLK_HANDLE_INTERRUPTED)) blkh->header[BLK_SH_INTERRUPTED] = 0;
  HeaderPut32(blkh, BLK_SH_DATA_BLOCKS, blkh->dataBlocks);
  HeaderPut32(blkh, BLK_SH_HIGHEST, blkh->highest);
  HeaderPut32(blkh, BLK_SH_FREE_BLOCKS, blkh->freeBlocks);
  if (blkh->version >= 2) HeaderPut32(blkh, BLK_SH_FREE_AREAS, blkh->freeAreas);
  if (blkh->version >= 6) HeaderPut32(blkh, BLK_SH_RECODED, blkh->lastRecoded);
  if (blkh->version >= 7) HeaderPut32(blkh, BLK_SH_FLAGS, blkh->storeFlags);
  int result = TbWrite(blkh->tbh, 1, blkh->headerBlocks, blkh->header, context);
  if (result == BKS_LOCK_VIOLATION) return BKS_DRIVE_LOCKED;
  // The pending flag falls only after a successful write. After a failed one it stays, which keeps
  // BlkHdAkt from reading the old header over the handle's newer fields.
  if (result == 0) blkh->mode &= static_cast<uint16_t>(~BLK_HANDLE_HEADER_PENDING);
  return result;
}

int ReadHead(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, rechead& head, unsigned char* block) {
  if (id == 0) return BKS_BLOCK_ZERO;
  int result = ReadBlocks(blkh, context, id, 1, block);
  if (result != 0) return result;
  BlkGetRecordHeader(block, head, blkh->storageFormat);
  // Each head block stores its own id, so a block that holds continuation data or belongs
  // elsewhere is normally caught here. `head` has been filled even when the answer is BLK_CORRUPT.
  return head.id == id ? 0 : BLK_CORRUPT;
}

uint32_t ReadAhead(const blkh_t* blkh, uint32_t id) {
  // From a file's read cache each block costs a copy and no system call:
  // a few blocks of the first one's page, what a small record takes.
  uint32_t most = 1;
  if (blkh->tbh->cache != nullptr) {
    // Example: pages of 8 blocks, one header block, 64-byte blocks and id 6. The offset in the
    // page is 6, so 2 blocks remain to its end; CachedAhead allows 4, and the answer is 2 unless
    // the highest id cuts it further.
    const uint32_t page = blkh->tbh->cache->PageBlocks();
    const uint32_t offset = id + blkh->headerBlocks - 1;
    const uint32_t inPage = (page & (page - 1)) == 0 ? offset & (page - 1) : offset % page;
    const uint32_t toPageEnd = page - inPage;
    const uint32_t ahead = CachedAhead(blkh);
    most = ahead < toPageEnd ? ahead : toPageEnd;
  } else if (blkh->blockSize < 1024) {
    most = BlocksIn(1024u, blkh->blockSize);
  }
  // An id outside the used region still answers 1, leaving the error to the read itself. It also
  // keeps the subtraction below from wrapping.
  if (id == 0 || id > blkh->highest) return 1;
  const uint32_t left = blkh->highest - id + 1;
  return left < most ? left : most;
}

int ReadHeadAhead(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, rechead& head, unsigned char* block,
                  uint32_t ahead, uint32_t& held) {
  // `held` is raised only after the larger read succeeds, so it stays 1 on failure. `block` must
  // have room for `ahead` blocks, which ReadAheadRoom gives.
  held = 1;
  if (id == 0) return BKS_BLOCK_ZERO;
  if (ahead <= 1) return ReadHead(blkh, context, id, head, block);
  int result = ReadBlocks(blkh, context, id, ahead, block);
  if (result != 0) return result;
  held = ahead;
  BlkGetRecordHeader(block, head, blkh->storageFormat);
  return head.id == id ? 0 : BLK_CORRUPT;
}

int ReadData(blkh_t* blkh, ZrTransactionContext* context, const rechead& head, const unsigned char* block,
             unsigned char* destination, uint32_t want, uint32_t held) {
  const uint32_t size = blkh->blockSize;
  const uint32_t offset = DataOffset(blkh, head);
  // Example: 128-byte blocks, data offset 20, 500 bytes wanted, 3 blocks held and a continuation
  // that follows directly. The first block gives 108 bytes, the held ones 256, and the remaining
  // 136 come from a read of two blocks. A header-only record has its offset at the block size, so
  // its first block gives nothing.
  uint32_t piece = offset < size ? size - offset : 0;
  if (piece > want) piece = want;
  std::memcpy(destination, block + offset, piece);
  uint32_t rest = want - piece;
  if (rest == 0) return 0;
  unsigned char* out = destination + piece;
  uint32_t run = TailStart(head);
  // For a continuation that lies elsewhere, the blocks after the first belong to something else
  // and must not be copied.
  if (held > 1 && run == head.id + 1) {
    // The blocks read with the first one.
    const uint64_t have = static_cast<uint64_t>(held - 1) * size;
    const uint32_t take = rest < have ? rest : static_cast<uint32_t>(have);
    std::memcpy(out, block + size, take);
    out += take;
    rest -= take;
    if (rest == 0) return 0;
    // Reached only when all held blocks were used up, so the next block to read lies right behind
    // them.
    run += held - 1;
  }
  uint32_t whole = rest / size;
  uint32_t part = rest % size;
  // `destination` need only have room for `want` bytes, so the last block cannot be read straight
  // into it. Going through a scratch buffer saves a second read, and the limit keeps that buffer
  // to at most 16 blocks.
  if (part != 0 && whole > 0 && whole < 16) {
    // A short rest in one read, the last block's tail left out.
    Scratch all((whole + 1) * size);
    if (!all.Ok()) return BKS_NO_MEMORY;
    int result = ReadBlocks(blkh, context, run, whole + 1, all.Bytes());
    if (result != 0) return result;
    std::memcpy(out, all.Bytes(), rest);
    return 0;
  }
  // Whole blocks go straight to the destination without a copy; just the partial last block needs
  // a buffer of its own.
  if (whole > 0) {
    int result = ReadBlocks(blkh, context, run, whole, out);
    if (result != 0) return result;
  }
  if (part == 0) return 0;
  Scratch last(size);
  if (!last.Ok()) return BKS_NO_MEMORY;
  int result = ReadBlocks(blkh, context, run + whole, 1, last.Bytes());
  if (result != 0) return result;
  std::memcpy(out + static_cast<size_t>(whole) * size, last.Bytes(), part);
  return 0;
}

bool Distributed(const blkh_t* blkh, const rechead& head) {
  // A tail of id + 1 is the same layout as no tail at all. A tail in a record that fits its first
  // block does not count either, as there is nothing to continue.
  return head.tail != 0 && head.tail != head.id + 1 && FurtherBlocks(blkh, head.length, DataOffset(blkh, head)) > 0;
}

uint32_t HeadRunBlocks(const blkh_t* blkh, const rechead& head) {
  if ((head.kind & 0x0F) == BLK_KIND_FREE) {
    if (head.kind & 0x80) return 1;
    uint32_t blocks = head.length / blkh->blockSize;
    // At least one block, so that a scan stepping by this count always moves on, even over a free
    // area with a length of 0.
    return blocks == 0 ? 1 : blocks;
  }
  if (Distributed(blkh, head)) return 1;
  // Example: 300 data bytes at offset 20 in 128-byte blocks give (300 + 20 - 1) / 128 = 2 further
  // blocks, 3 in all. The sum is taken in 64 bits and pinned to the largest 32-bit value.
  uint64_t blocks = FurtherBlocks(blkh, head.length, DataOffset(blkh, head)) + 1;
  return blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
}

Progress::Progress(blkh_t* blkh, uint64_t total) : callback_(blkh->tbh->ioCallback), total_(total) {}

int Progress::Step(uint64_t done) {
  // An empty run counts as complete, which also avoids a division by zero; `done` beyond the total
  // is held at 100.
  int64_t percent = total_ == 0 ? 100 : static_cast<int64_t>((done > total_ ? total_ : done) * 100 / total_);
  // An unchanged percentage is passed over 31 times and goes through on the 32nd, so a slow run
  // can still be cancelled. last_ starts at -1, so the first call always reports.
  if (percent == last_ && ++steps_ < 32) return 0;
  steps_ = 0;
  last_ = percent;
  if ((callback_ != nullptr && callback_->Progress(percent) != 0) || ZARN_Service_hasStopped()) return BLK_CANCELLED;
  return 0;
}

void Progress::End() {
  if (callback_ != nullptr) callback_->Progress(100);
}

int WriteMarkBlock(blkh_t* blkh, ZrTransactionContext* context, const rechead& head) {
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return BKS_NO_MEMORY;
  // The fill must come before the header, which is then written over the start of the block.
  std::memset(block.Bytes(), BLK_FILL_FREE, blkh->blockSize);
  BlkPutRecordHeader(block.Bytes(), head, blkh->storageFormat);
  return WriteBlocks(blkh, context, head.id, 1, block.Bytes());
}

}  // namespace blk

using namespace blk;

int _blkrhdrd(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, rechead& head) {
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return BKS_NO_MEMORY;
  // Answers the code of ReadHead unfolded and leaves lastError alone, unlike the reads that end in
  // Finish.
  return ReadHead(blkh, context, id, head, block.Bytes());
}

namespace {

// The range check of data blocks 1 .. `blocks` in the logical file (through
// the manager's link, if any): 0 when it holds them.
int RangeOf(blkh_t* blkh, uint32_t blocks) {
  if (blocks == 0) return 0;
  tbh_t* tbh = blkh->tbh;
  const uint32_t first = uint32_t{blkh->headerBlocks} + 1;
  return tbh->transaction != nullptr ? tbh->transaction->CheckRange(first, blocks) : TbCheckRange(tbh, first, blocks);
}

bool Holds(blkh_t* blkh, uint32_t blocks) { return RangeOf(blkh, blocks) == 0; }

// A store header read again may claim a highest id or a data block count
// beyond the file's end (a hostile hand or a torn header wrote it): both are
// cut to the blocks the file holds, found by halving, so that no scan walks
// ids that no block has.
void BoundToFile(blkh_t* blkh) {
  const uint32_t claimed = blkh->highest > blkh->dataBlocks ? blkh->highest : blkh->dataBlocks;
  // Another failure of the check (a manager in its error state) is left to
  // the reads, which report it.
  const int range = RangeOf(blkh, claimed);
  if (range != BKS_END_OF_FILE && range != BKS_AT_END) return;
  // `claimed` has just failed the check and cannot be 0, since RangeOf answers 0 for no blocks;
  // the search can therefore start one below it.
  uint32_t low = 0, high = claimed - 1;  // low is held, high + 1 is not
  while (low < high) {
    // Rounded up, so that `low = middle` always makes progress when two candidates are left. With
    // 100 claimed and 60 held, the search tries 50, 75, 63, 57, 60, 62 and 61 and ends at 60.
    uint32_t middle = low + (high - low) / 2 + 1;
    if (Holds(blkh, middle)) low = middle;
    else high = middle - 1;
  }
  if (blkh->highest > low) blkh->highest = low;
  if (blkh->dataBlocks > low) blkh->dataBlocks = low;
}

}  // namespace

int BlkHdAkt(blkh_t* blkh, ZrTransactionContext* context) {
  // A pending header means the handle holds changes not yet in the file, and reading now would
  // lose them.
  if (blkh->headerCached || (blkh->mode & BLK_HANDLE_HEADER_PENDING)) return 0;
  int result = ReadStoreHeader(blkh, context);
  if (result != 0) return result;
  TakeDynamicFields(blkh);
  // Must follow TakeDynamicFields, which sets the claimed values. The node cache is dropped
  // afterwards because its nodes may date from before the header just read.
  BoundToFile(blkh);
  ForgetNodes(blkh);
  return 0;
}

namespace {

// Steps 1 to 3 of the core read: the header, the data offset, the kind.
// Kind 0 takes any internal or user record, but no free area, tail marker
// or freed head: their length and tail are no record's run.
int CheckKind(const rechead& head, uint8_t kind) {
  uint8_t actual = head.kind & static_cast<uint8_t>(~BLK_KIND_CHECKSUM);
  bool record = (actual & (BLK_KIND_FREE | 0x80)) == 0 && (actual & (BLK_KIND_INTERNAL | BLK_KIND_USER)) != 0;
  // A nonzero `kind` must match in every bit but the checksum flag, header-only included.
  if (record && (kind == 0 || actual == kind)) return 0;
  return KindError(head.kind);
}

// The handle's record buffer, at least `size` bytes.
int RecordBuffer(blkh_t* blkh, uint32_t size) {
  // The buffer only grows and may move when it does, so a pointer taken from it earlier must not
  // be kept across a call. Pointer and size change only once the memory is there.
  if (blkh->recordBufferSize >= size) return 0;
  void* grown = zrport::Reallocate(blkh->recordBuffer, size);
  if (grown == nullptr) return BKS_NO_MEMORY;
  blkh->recordBuffer = static_cast<unsigned char*>(grown);
  blkh->recordBufferSize = size;
  return 0;
}

}  // namespace

namespace blk {

int ReadRecordData(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint8_t kind, unsigned char* buffer,
                   uint32_t size, uint32_t& length, rechead& head) {
  length = 0;
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return Finish(blkh, BKS_NO_MEMORY);
  int result = ReadHead(blkh, context, id, head, block.Bytes());
  if (result != 0) return Finish(blkh, result);
  if ((result = CheckKind(head, kind)) != 0) return Finish(blkh, result);
  // Checked before the buffer grows or data is read, so that a damaged length or tail cannot lead
  // past the highest block id in use.
  if (CheckRun(blkh, head) != 0) return Finish(blkh, BLK_CORRUPT);
  // Set before the size test, so that a caller answered with BLK_BUFFER_SHORT knows how much room
  // to bring.
  length = head.length;
  bool compressed = Compressed(head);
  if (!compressed && size < head.length) return Finish(blkh, BLK_BUFFER_SHORT);
  if (compressed) {
    // Compressed data goes into the handle's own buffer, not the caller's, and is left compressed.
    // The answer 4 tells the caller to look there; `size` is not compared in this case.
    if ((result = RecordBuffer(blkh, head.length)) != 0) return Finish(blkh, result);
    buffer = blkh->recordBuffer;
  }
  if ((result = ReadData(blkh, context, head, block.Bytes(), buffer, head.length)) != 0) return Finish(blkh, result);
  // Verified only when the handle asks for it and the record carries a checksum. The data is
  // already in the buffer when a mismatch is answered.
  if (blkh->checksums && (head.kind & BLK_KIND_CHECKSUM) && ZrChecksum(buffer, head.length) != head.check)
    return Finish(blkh, BLK_CHECKSUM);
  return Finish(blkh, compressed ? 4 : 0);
}

}  // namespace blk

int BlkReadRecordData(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint8_t kind, unsigned char* buffer,
                      uint32_t size, uint32_t& length, rechead& head) {
  int result = ReadRecordData(blkh, context, id, kind, buffer, size, length, head);
  // With the flag gone, DataOffset would answer the header size for a header-only record, so its
  // blocks can no longer be counted from this header. ReadRecordData serves callers that need to.
  if (result == 0 || result == 4) head.kind &= static_cast<uint8_t>(~BLK_KIND_HEADER_ONLY);
  return result;
}

uint32_t BlkRecHdSize(const blkh_t* blkh) { return blkh->recHdSize; }
uint32_t BlkGetVersion(const blkh_t* blkh) { return blkh->version; }
uint16_t BlkGetMode(const blkh_t* blkh) { return blkh->mode; }
uint8_t BlkStorFmt(const blkh_t* blkh) { return blkh->storageFormat; }
uint8_t BlkGetCompress(const blkh_t* blkh) { return blkh->compress; }

uint8_t BlkSetCompress(blkh_t* blkh, uint8_t compress) {
  uint8_t previous = blkh->compress;
  // Any other value changes nothing, so passing 2, for example, just asks for the current setting.
  if (compress == 0 || compress == 1) blkh->compress = compress;
  return previous;
}

uint32_t BlkGetSeqPos(const blkh_t* blkh) { return blkh->seqPos; }
void BlkSetSeqPos(blkh_t* blkh, uint32_t position) { blkh->seqPos = position; }
int BlkErr(const blkh_t* blkh) { return blkh->lastError; }

uint8_t BlkGetRecordCheckSum(const rechead& head) {
  // Without the flag, the check field may hold the compression marker instead of a checksum, so 0
  // is answered. A real checksum of 0 looks the same to the caller.
  return (head.kind & BLK_KIND_CHECKSUM) ? head.check : 0;
}
