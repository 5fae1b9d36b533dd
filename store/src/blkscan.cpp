// The sequential scan of a block file and its record iterator. The scan
// moves the handle's position record by record, reading each record reached
// with the core read and expanding compressed ones; the iterator tests every
// block id for a record header of the kinds and classes it was asked for.
#include "blkscan.h"

#include <cstring>
#include <new>

#include "blkinternal.h"
#include "zrcompress.h"

using namespace blk;

namespace {

const uint8_t kIgnoredFilterBits = BLK_KIND_CHECKSUM | BLK_KIND_HEADER_ONLY;

bool ValidFilter(uint8_t filter) {
  return filter == 0 || filter == BLK_KIND_INTERNAL ||
         (filter & static_cast<uint8_t>(~BLK_KIND_CLASSES)) == BLK_KIND_USER;
}

bool AllZero(const unsigned char* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// The blocks that a forward step passes from the record at `id`: its run, or
// its head block when it is distributed; 1 when no record starts there.
uint32_t StepFrom(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, unsigned char* block) {
  if (id == 0) return 1;
  rechead head;
  if (ReadHead(blkh, context, id, head, block) != 0) return 1;
  uint8_t kind = head.kind & static_cast<uint8_t>(~BLK_KIND_CHECKSUM);
  if ((kind & (BLK_KIND_FREE | 0x80)) != 0 || (kind & (BLK_KIND_INTERNAL | BLK_KIND_USER)) == 0) return 1;
  if (CheckRun(blkh, head) != 0) return 1;
  return HeadRunBlocks(blkh, head);
}

// A compressed record's raw bytes (in the handle's record buffer) expanded
// into the caller's buffer: 0 or 301, or 302 with the expanded length.
int Expand(blkh_t* blkh, uint32_t raw, unsigned char* buffer, uint32_t size, uint32_t& length) {
  int expanded = DSlen(blkh->recordBuffer, static_cast<int>(raw));
  length = expanded < 0 ? 0 : static_cast<uint32_t>(expanded);
  if (length > size) return BLK_BUFFER_SHORT;
  int produced = static_cast<int>(size);
  if (DSdecomp(blkh->recordBuffer, static_cast<int>(raw), buffer, &produced) != 0) return BLK_BUFFER_SHORT;
  length = static_cast<uint32_t>(produced);
  return length < size ? BLK_BUFFER_LONGER : 0;
}

}  // namespace

int BlkStep(blkh_t* blkh, int32_t& steps, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind,
            uint32_t& position, uint32_t& lastBlock, ZrTransactionContext* context) {
  const int64_t wanted = steps;
  steps = 0;
  length = 0;
  lastBlock = 0;
  position = blkh->seqPos;
  const uint8_t filter = kind & static_cast<uint8_t>(~kIgnoredFilterBits);
  if (!ValidFilter(filter)) return FinishExact(blkh, BLK_BAD_LENGTH);
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  const bool forward = wanted >= 0;
  uint64_t pos = blkh->seqPos;
  // 1. Nothing behind the first or after the last record.
  if (!forward && pos == 0) return FinishExact(blkh, BKS_BLOCK_ZERO);
  if (forward && pos > blkh->highest) return FinishExact(blkh, BKS_END_OF_FILE);
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return Finish(blkh, BKS_NO_MEMORY);
  uint64_t remaining = forward ? static_cast<uint64_t>(wanted) : static_cast<uint64_t>(-wanted);
  uint32_t advance = forward ? StepFrom(blkh, context, static_cast<uint32_t>(pos), block.Bytes()) : 1;
  uint64_t zero = 0;
  int last = 0;
  while (remaining > 0) {
    // 2. The next position to try.
    if (forward) {
      pos += advance;
      if (pos > blkh->highest) {
        pos = uint64_t{blkh->highest} + 1;
        last = BKS_END_OF_FILE;
        break;
      }
    } else {
      if (pos <= 1) {
        pos = 0;
        last = BKS_BLOCK_ZERO;
        break;
      }
      --pos;
    }
    advance = 1;
    // 3. The record there, under the kind filter; anything else is passed over.
    rechead head;
    uint32_t got = 0;
    const uint32_t id = static_cast<uint32_t>(pos);
    // The header as it stands: its blocks are counted with the header-only flag.
    int read = ReadRecordData(blkh, context, id, filter, buffer, size, got, head);
    if (read == BLK_CORRUPT) {
      if (forward && zero == 0 && ReadBlocks(blkh, context, id, 1, block.Bytes()) == 0 &&
          AllZero(block.Bytes(), blkh->recHdSize))
        zero = pos;
      continue;
    }
    // 4. A record read, or a lock violation, counts as a step.
    if (read == BKS_LOCK_VIOLATION) {
      ++steps;
      --remaining;
      last = read;
      continue;
    }
    if (read < 0) {
      blkh->seqPos = id;
      position = id;
      return FinishExact(blkh, read);
    }
    ++steps;
    --remaining;
    zero = 0;
    advance = HeadRunBlocks(blkh, head);
    kind = head.kind & static_cast<uint8_t>(~(BLK_KIND_CHECKSUM | BLK_KIND_HEADER_ONLY));
    uint64_t further = FurtherBlocks(blkh, head.length, DataOffset(blkh, head));
    lastBlock = static_cast<uint32_t>(further == 0 ? id : uint64_t{TailStart(head)} + further - 1);
    if (read == 4) {
      last = Expand(blkh, head.length, buffer, size, length);
    } else if (read == BLK_BUFFER_SHORT) {
      length = got;
      last = BLK_BUFFER_SHORT;
    } else {
      length = got;
      last = got < size ? BLK_BUFFER_LONGER : 0;
    }
  }
  // 5. Where the walk stopped.
  blkh->seqPos = static_cast<uint32_t>(pos);
  position = static_cast<uint32_t>(last == BKS_END_OF_FILE && zero != 0 ? zero : pos);
  return FinishExact(blkh, last);
}

int BlkFirst(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
             ZrTransactionContext* context) {
  blkh->seqPos = 0;
  int32_t steps = 1;
  uint32_t lastBlock = 0;
  return BlkStep(blkh, steps, size, buffer, length, kind, position, lastBlock, context);
}

int BlkLast(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
            ZrTransactionContext* context) {
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  blkh->seqPos = blkh->highest + 1;
  int32_t steps = -1;
  uint32_t lastBlock = 0;
  return BlkStep(blkh, steps, size, buffer, length, kind, position, lastBlock, context);
}

int BlkNext(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
            ZrTransactionContext* context) {
  int32_t steps = 1;
  uint32_t lastBlock = 0;
  return BlkStep(blkh, steps, size, buffer, length, kind, position, lastBlock, context);
}

int BlkPrev(blkh_t* blkh, uint32_t size, unsigned char* buffer, uint32_t& length, uint8_t& kind, uint32_t& position,
            ZrTransactionContext* context) {
  int32_t steps = -1;
  uint32_t lastBlock = 0;
  return BlkStep(blkh, steps, size, buffer, length, kind, position, lastBlock, context);
}

// ---- The iterator.

BlkRecordIterator::BlkRecordIterator(ZrTransactionContext* context, blkh_t* blkh, uint8_t mask)
    : blkh_(blkh), context_(context), mask_(mask) {
  TbStatusInfo status;
  if (blkh != nullptr && TbStatus(blkh->tbh, status) == 0) physicalFlags_ = status.flags;
}

BlkRecordIterator::~BlkRecordIterator() = default;

BlkRecordIterator* BlkRecordIterator::Clone() { return new (std::nothrow) BlkRecordIterator(*this); }

// Steps 3 to 6 of the walk: kind, old-version skips, class filter, used
// region and the mask.
bool BlkRecordIterator::Wanted(const rechead& head) const {
  const uint8_t kind = head.kind;
  const uint8_t low = kind & 0x0F;
  if (low != BLK_KIND_FREE && low != BLK_KIND_INTERNAL && low != BLK_KIND_USER) return false;
  if (blkh_->version < 5 && ((kind & BLK_KIND_CHECKSUM) || blkh_->compress)) return false;
  const uint8_t cls = kind & BLK_KIND_CLASSES;
  if (kind & 0x80) {
    if (low != BLK_KIND_FREE) return false;
  } else if (cls == 0) {
    if ((physicalFlags_ & TB_FLAG_SIGNATURE) && !unclassed_) return false;
  } else if (cls == BLK_KIND_CLASS_1 || cls == BLK_KIND_CLASS_2) {
    if (!(physicalFlags_ & cls)) return false;
  } else {
    return false;
  }
  // The record's blocks lie within the used region.
  if (low != BLK_KIND_FREE && CheckRun(blkh_, head) != 0) return false;
  if (uint64_t{head.id} + HeadRunBlocks(blkh_, head) - 1 > blkh_->highest) return false;
  if ((kind & 0x8F & mask_) == 0) return false;
  const uint8_t maskClass = mask_ & BLK_KIND_CLASSES;
  return maskClass == 0 || (cls & maskClass) != 0 || (cls == 0 && (mask_ & BLK_KIND_CLASS_1));
}

int BlkRecordIterator::Next() {
  if (blkh_ == nullptr) return BKS_NOT_FOUND;
  int result = BlkHdAkt(blkh_, context_);
  if (result != 0) return result;
  Scratch block(blkh_->blockSize);
  if (!block.Ok()) return BKS_NO_MEMORY;
  for (uint64_t pos = uint64_t{position_} + 1; pos <= blkh_->highest; ++pos) {
    position_ = static_cast<uint32_t>(pos);
    rechead head;
    result = ReadHead(blkh_, context_, position_, head, block.Bytes());
    if (result == BLK_CORRUPT) continue;
    if (result != 0) return result;
    if (!Wanted(head)) continue;
    id = head.id;
    tail = head.tail;
    length = head.length;
    check = head.check;
    kind = head.kind;
    return 0;
  }
  // Beyond the used region: a read error of a block inside it can be told
  // from the end by the position.
  if (position_ <= blkh_->highest && blkh_->highest < 0xFFFFFFFFu) position_ = blkh_->highest + 1;
  return BKS_END_OF_FILE;
}

uint32_t BlkRecordIterator::GetRecordLength() const {
  if (id == 0 || blkh_ == nullptr) return 0;
  uint64_t total = uint64_t{blkh_->recHdSize} + length;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

namespace {

rechead HeadOf(const BlkRecordProperties& p) { return rechead{p.id, p.tail, p.length, p.check, p.kind}; }

}  // namespace

uint32_t BlkRecordIterator::GetNumCluster() const {
  if (id == 0 || blkh_ == nullptr) return 0;
  rechead head = HeadOf(*this);
  if ((kind & 0x0F) == BLK_KIND_FREE) return HeadRunBlocks(blkh_, head);
  uint64_t blocks = FurtherBlocks(blkh_, length, DataOffset(blkh_, head)) + 1;
  return blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
}

uint32_t BlkRecordIterator::GetTailLength() const {
  if (id == 0 || blkh_ == nullptr || (kind & 0x0F) == BLK_KIND_FREE || !Distributed(blkh_, HeadOf(*this))) return 0;
  uint64_t total = uint64_t{blkh_->recHdSize} + length;
  return total > blkh_->blockSize ? static_cast<uint32_t>(total - blkh_->blockSize) : 0;
}

uint32_t BlkRecordIterator::GetTailNumCluster() const {
  if (id == 0 || blkh_ == nullptr || (kind & 0x0F) == BLK_KIND_FREE) return 0;
  rechead head = HeadOf(*this);
  if (!Distributed(blkh_, head)) return 0;
  return static_cast<uint32_t>(FurtherBlocks(blkh_, length, DataOffset(blkh_, head)));
}
