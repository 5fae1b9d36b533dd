// The physical-file layer's blocks: the range check, reads and writes of
// whole runs split at part borders, growth at the end (creating the next
// part when the current one is full), positioning, and the operations that
// apply to every part in turn.
#include <cstdio>
#include <cstring>

#include "port/bksport.h"
#include "tbcache.h"
#include "tbinternal.h"
#include "tbpin.h"
#include "vio.h"
#include "zrassert.h"

using namespace tb;

namespace {

// The key "flush" of section "debug", read once per process.
int flushDebug = -1;

// Only TbFlush asks this switch; TbSyncBuffers and TbSyncData reach the files whatever it says.
bool FlushOn() { return DebugSwitch("flush", 1, flushDebug); }

// Blocks count from 1, so with 1000 blocks per part block 1000 gives 999 / 1000 = part 0 and block
// 1001 gives part 1. Block 0 would wrap around and must be ruled out by the caller. Without a part
// size everything lies in part 0.
int PartIndex(const tbh_t* tbh, uint32_t block) {
  return tbh->blocksPerPart <= 0 ? 0 : static_cast<int>((block - 1) / static_cast<uint32_t>(tbh->blocksPerPart));
}

// Blocks of a part from its file size.
uint32_t PartBlocks(const tbh_t* tbh, const tbPart* part) {
  // The file size includes the header clusters. A file no longer than its header counts as holding
  // no blocks, where a plain subtraction would wrap to a huge number.
  uint32_t clusters = vioCFilesize(part->handle);
  return clusters > HeaderBlocks(tbh) ? clusters - HeaderBlocks(tbh) : 0;
}

// The error of a transfer that moved fewer clusters than asked.
int ShortTransfer(uint32_t moved) {
  // The count is unsigned, so a code below 0 arrives as a very large number and is recognised by
  // its sign.
  if (static_cast<int32_t>(moved) < 0) return static_cast<int32_t>(moved);  // the handle's own code
  return bksport::LastError() != 0 ? BsErr(nullptr) : BKS_END_OF_FILE;
}

// Runs `transfer` over the range, one call per part touched, and answers 0 or the first error.
// Pieces moved before an error stay moved, so after a failure the buffer or the file may hold part
// of the run. The range must already exist: nothing grows here.
template <typename Bytes, typename Transfer>
int Blocks(tbh_t* tbh, uint32_t first, uint32_t count, Bytes buffer, Transfer transfer) {
  int range = TbCheckRange(tbh, first, count);
  if (range == BKS_AT_END) return BKS_END_OF_FILE;
  if (range != 0) return range;
  for (uint32_t block = first, remaining = count; remaining > 0;) {
    int index = PartIndex(tbh, block);
    if (index >= tbh->partCount) return BKS_PART_NOT_OPEN;
    tbPart* part = tbh->parts[index];
    uint32_t piece = remaining;
    // A piece ends at the part's last block, which is inclusive. With a part ending at block 1000,
    // 20 blocks from 990 become 1000 - 990 + 1 = 11 here and 9 from block 1001 in the next part.
    if (part->lastBlock != TB_NO_LIMIT && part->lastBlock - block + 1 < piece) piece = part->lastBlock - block + 1;
    // ShortTransfer tells a system error from the plain end of the file by this value, so one left
    // by an earlier call must not survive.
    bksport::SetLastError(0);
    // Clusters count from the start of the part's own file: the part's first block lies right
    // behind its header clusters.
    uint32_t moved = transfer(part->handle, block - part->firstBlock + HeaderBlocks(tbh), buffer, piece);
    if (moved != piece) return ShortTransfer(moved);
    buffer += static_cast<size_t>(piece) << tbh->blockShift;
    block += piece;
    remaining -= piece;
  }
  return 0;
}

int MapCreateError(int code) {
  if (code == BKS_LOCK_VIOLATION) return BKS_WRITE_PROTECTED;
  if (code == BKS_NOT_FOUND) return BKS_NOT_DIRECTORY;
  return code;
}

// Creates the part after part `index`, holding blocks from `firstBlock`,
// and names it in that part's header.
int CreateNextPart(tbh_t* tbh, int index, uint32_t firstBlock) {
  tbPart* previous = tbh->parts[index];
  char path[BKS_MAX_PATH];
  int result = NextPartPath(previous->path, path);
  if (result != 0) return result;
  TbHeader header;
  std::memset(&header, 0, sizeof header);
  header.version = tbh->version;
  // The new part inherits the file's flags, but only one part may be marked as the first.
  header.flags = (tbh->flags & ~TB_FLAG_FIRST_PART) | TB_FLAG_CONTINUATION;
  header.blockSize = tbh->blockSize;
  header.headerExtra = tbh->headerExtra;
  header.signature = (header.flags & TB_FLAG_SIGNATURE) ? TB_SIGNATURE : 0;
  header.firstBlock = firstBlock;
  // The last block is inclusive: a part from block 1001 with 1000 blocks per part ends at 2000.
  header.lastBlock = tbh->blocksPerPart > 0 ? firstBlock + static_cast<uint32_t>(tbh->blocksPerPart) - 1 : TB_NO_LIMIT;
  if (bksCalculateBaseFileName(path, header.name) == nullptr) return BKS_NOT_FOUND;
  header.created = tbh->created;
  header.modified = tbh->modified;

  // Create-new refuses a path that is taken, and the return below comes before any deletion, so a
  // file already standing there is kept.
  int handle = vioOpen(path, (tbh->mode & (BKS_READ | BKS_WRITE)) | ShareOf(tbh->mode) | BKS_CREATE_NEW);
  if (handle < 0) return MapCreateError(handle);
  vioSetClusterSize(handle, tbh->blockSize);
  // The new part gets its complete header before the previous part names it; the other way round,
  // an interruption could leave a name leading to a part without a header.
  result = WriteHeader(handle, header);
  if (result == 0) result = vioFlush(handle);
  TbHeader before;
  // The header is read back so that only the name of the next part changes in it and the other
  // stored values stay as they are.
  if (result == 0) result = ReadHeader(previous->handle, before);
  if (result == 0) {
    std::snprintf(before.nextName, sizeof before.nextName, "%s", header.name);
    result = WriteHeader(previous->handle, before);
  }
  if (result == 0) result = AddPart(tbh, handle, path, header);
  if (result != 0) {
    vioClose(handle);
    bksdelet(path);
    return result;
  }
  std::snprintf(previous->nextName, sizeof previous->nextName, "%s", header.name);
  return 0;
}

}  // namespace

namespace tb {

// Asks every part's file for its size and stores the sum, so growth made through another handle
// becomes visible in totalBlocks.
uint32_t RecomputeTotal(tbh_t* tbh) {
  uint32_t total = 0;
  for (int i = 0; i < tbh->partCount; ++i) total += PartBlocks(tbh, tbh->parts[i]);
  tbh->totalBlocks = total;
  return total;
}

}  // namespace tb

// A range within the known total passes without asking for file sizes; only one reaching beyond it
// has them read again. With 10 blocks in total, 2 blocks from 11 give BKS_AT_END, while 3 blocks
// from 9 or any run from 12 give BKS_END_OF_FILE.
int TbCheckRange(tbh_t* tbh, uint32_t first, uint32_t count) {
  if (first == 0) return BKS_BLOCK_ZERO;
  // Computed in 64 bits, since a run near the highest block number would wrap in 32 and seem to
  // lie inside the file.
  uint64_t end = static_cast<uint64_t>(first) + count - 1;
  if (end <= tbh->totalBlocks) return 0;
  uint32_t total = RecomputeTotal(tbh);
  if (first == static_cast<uint64_t>(total) + 1) return BKS_AT_END;
  if (total < end) return BKS_END_OF_FILE;
  return 0;
}

namespace {

// Also handed to the block cache as the routine that reads from the parts.
int ReadThrough(tbh_t* tbh, uint32_t first, uint32_t count, unsigned char* buffer) {
  return Blocks(tbh, first, count, buffer, vioCRead);
}

}  // namespace

int TbReadPhysical(tbh_t* tbh, uint32_t first, uint32_t count, void* buffer) {
  if (tbh->cache == nullptr) return ReadThrough(tbh, first, count, static_cast<unsigned char*>(buffer));
  // The range is checked before the cache is asked, which also brings the total passed to it up to
  // date when the range reaches beyond the old one.
  int range = TbCheckRange(tbh, first, count);
  if (range == BKS_AT_END) return BKS_END_OF_FILE;
  if (range != 0) return range;
  return tbh->cache->Read(tbh, first, count, static_cast<unsigned char*>(buffer), tbh->totalBlocks, ReadThrough);
}

const unsigned char* TbPinBlocks(tbh_t* tbh, uint32_t first, uint32_t count, uint32_t& frame, uint32_t ahead,
                                 std::atomic<uint64_t>** marks, bool heldOnly) {
  return heldOnly ? TbPinPage<true>(tbh, first, count, frame, ahead, marks, nullptr)
                  : TbPinPage<false>(tbh, first, count, frame, ahead, marks, ReadThrough);
}

// Answers -1 whenever the look cannot be made, without moving the position; otherwise it passes on
// the answer of LookHeld.
int TbLookHeldBlocks(tbh_t* tbh, uint32_t first, uint32_t count, TbLook look, void* arg, bool heldOnly,
                     uint32_t ahead) {
  // The checks and the position of TbPinBlocks for a page held already.
  if (tbh == nullptr || tbh->cache == nullptr || count == 0) return -1;
  if ((tbh->lowMode & (BKS_READ | BKS_WRITE)) == 0) return -1;
  FileTransaction* transaction = tbh->transaction;
  if (transaction != nullptr && !transaction->ReadsFile()) return -1;
  tb::BlockCache& cache = *tbh->cache;
  const uint32_t pageBlocks = cache.PageBlocks();
  // With 8 blocks per page, block 11 gives 10 / 8 * 8 + 1 = 9, so its page is 9 to 16. Three
  // blocks from 15 would end at 17 and are refused below, as a look stays within one page.
  const uint64_t pageFirst = (uint64_t{first} - 1) / pageBlocks * pageBlocks + 1;
  if (first == 0 || uint64_t{first} + count > pageFirst + pageBlocks) return -1;
  // The whole page must lie in the file, not just the blocks wanted, so a page cut short by the
  // end of the file is refused.
  if (TbCheckRange(tbh, static_cast<uint32_t>(pageFirst), pageBlocks) != 0) return -1;
  const int looked =
      cache.LookHeld(first, tbh->totalBlocks, look, arg, tbh, heldOnly ? nullptr : ReadThrough, ahead);
  if (looked < 0) return -1;
  if (transaction != nullptr) transaction->SetPosition(first + count);
  else tbh->position = first + count;
  return looked;
}

void TbUnpinBlocks(tbh_t* tbh, const uint32_t* frames, size_t count) {
  if (tbh != nullptr && tbh->cache != nullptr) tbh->cache->Unpin(frames, count);
}

// The file is written first and the cache follows. After a failure some pieces may have reached
// the file, so the cached blocks are dropped rather than left with doubtful contents.
int TbWritePhysical(tbh_t* tbh, uint32_t first, uint32_t count, const void* buffer) {
  int result = Blocks(tbh, first, count, static_cast<const unsigned char*>(buffer), vioCWrite);
  if (tbh->cache != nullptr) {
    if (result == 0) tbh->cache->Update(first, count, static_cast<const unsigned char*>(buffer));
    else tbh->cache->Drop(first, count);
  }
  return result;
}

// Splits the run at part borders as Blocks does, but checks no range and reports nothing: `first`
// must be at least 1, and a part that is not open ends the work silently.
void TbStartWriteback(tbh_t* tbh, uint32_t first, uint32_t count) {
  for (uint32_t block = first, remaining = count; remaining > 0;) {
    int index = PartIndex(tbh, block);
    if (index >= tbh->partCount) return;
    tbPart* part = tbh->parts[index];
    uint32_t piece = remaining;
    if (part->lastBlock != TB_NO_LIMIT && part->lastBlock - block + 1 < piece) piece = part->lastBlock - block + 1;
    vioCStartWriteback(part->handle, block - part->firstBlock + HeaderBlocks(tbh), piece);
    block += piece;
    remaining -= piece;
  }
}

int TbRead(tbh_t* tbh, uint32_t first, uint32_t count, void* buffer, ZrTransactionContext* context) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  if ((tbh->lowMode & (BKS_READ | BKS_WRITE)) == 0) return BKS_ACCESS_DENIED;
  if (FileTransaction* transaction = tbh->transaction) {
    int result = transaction->Read(first, count, buffer, context);
    // A transaction's answer counts as success from 0 upwards, while the physical path knows only
    // 0. A failed read leaves the position alone.
    if (result >= 0) transaction->SetPosition(first + count);
    return result;
  }
  int result = TbReadPhysical(tbh, first, count, buffer);
  if (result == 0) tbh->position = first + count;
  return result;
}

int TbWrite(tbh_t* tbh, uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext* context) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  if ((tbh->lowMode & (BKS_READ | BKS_WRITE)) == 0) return BKS_ACCESS_DENIED;
  if (FileTransaction* transaction = tbh->transaction) {
    int result = transaction->Write(first, count, buffer, context);
    // Unlike a failed read, a failed write resets the position to 0.
    transaction->SetPosition(result >= 0 ? first + count : 0);
    return result;
  }
  int result = TbWritePhysical(tbh, first, count, buffer);
  tbh->position = result == 0 ? first + count : 0;
  return result;
}

int _TbGrow(tbh_t* tbh, uint32_t& position, uint32_t count) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  if (tbh->transaction != nullptr) return tbh->transaction->Grow(position, count);
  return TbGrowPhysical(tbh, position, count);
}

// `position` must name the block behind the last one and moves behind the new blocks on success. A
// wrong value is corrected before BKS_NOT_AT_END is returned, so the caller can see where growth
// would start.
int TbGrowPhysical(tbh_t* tbh, uint32_t& position, uint32_t count, bool fill) {
  // 1. Growth starts right after the last block.
  uint32_t total = RecomputeTotal(tbh);
  if (position != total + 1) {
    position = total + 1;
    return BKS_NOT_AT_END;
  }
  // 2. The part holding the last block takes what fits.
  tbh->position = 0;
  // An empty file is handled apart because PartIndex cannot take block 0.
  int index = total == 0 ? 0 : PartIndex(tbh, total);
  if (index >= tbh->partCount) return BKS_PART_NOT_OPEN;
  uint32_t next = total + 1;
  for (uint32_t remaining = count; remaining > 0;) {
    tbPart* part = tbh->parts[index];
    uint32_t held = PartBlocks(tbh, part);
    // The part must end exactly where growth goes on: one starting at 1001 and holding 200 blocks
    // fits only when `next` is 1201.
    if (part->firstBlock + held != next) return BKS_NOT_AT_END;
    // For a part ending at 2000, `next` 1951 leaves 50 blocks; `next` 2001 leaves 0, and the loop
    // moves on without resizing this part.
    uint32_t room = part->lastBlock == TB_NO_LIMIT ? remaining : part->lastBlock + 1 - next;
    uint32_t take = remaining < room ? remaining : room;
    if (take > 0) {
      bksport::SetLastError(0);
      int result = vioCChSize(part->handle, held + take + HeaderBlocks(tbh), fill ? 1 : 0);
      if (result == -1 || result == -2) result = bksport::LastError() != 0 ? BsErr(nullptr) : BKS_DISK_FULL;
      if (result != 0) return result;
      // The handle is closed and opened again; a part that cannot be
      // reached afterwards has no size to go on with.
      if (vioFlush(part->handle) != 0 && PartBlocks(tbh, part) != held + take) return BsErr(nullptr);
      next += take;
      remaining -= take;
    }
    // 3. What remains goes to a new part.
    if (remaining > 0) {
      if (part->lastBlock == TB_NO_LIMIT) return BKS_LIMIT_TOO_SMALL;
      // A following part that is already open is used; one is created only behind the last.
      if (index + 1 >= tbh->partCount) {
        int result = CreateNextPart(tbh, index, next);
        if (result != 0) return result;
      }
      ++index;
    }
  }
  // Total and position change only when all blocks are there. If a later part fails, blocks added
  // earlier remain and are counted at the next RecomputeTotal.
  tbh->totalBlocks = next - 1;
  position = next;
  return 0;
}

// Answers 1 when positioned, 0 when the handle did not reach the cluster, otherwise an error code.
// `count` serves the range check alone.
int __tbpos(tbh_t* tbh, uint32_t block, uint32_t count) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  int range = TbCheckRange(tbh, block, count);
  if (range == BKS_AT_END) {
    ZARN_assert("0 && \"__tbpos to end of file no longer supported. Use _TbGrow before writing.\"",
                "src\\_trbblk", 858);
    return BKS_AT_END;
  }
  if (range != 0) return range;
  int index = PartIndex(tbh, block);
  if (index >= tbh->partCount) return BKS_PART_NOT_OPEN;
  tbPart* part = tbh->parts[index];
  uint32_t cluster = block - part->firstBlock + HeaderBlocks(tbh);
  if (vioCPos(part->handle, cluster) != cluster) return 0;
  tbh->position = block;
  return 1;
}

int TbFlush(tbh_t* tbh) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  if (!FlushOn()) return 0;
  for (int i = 0; i < tbh->partCount; ++i) vioFlush(tbh->parts[i]->handle);
  return 0;
}

int TbBackup(tbh_t* tbh, int on, int32_t mode) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  for (int i = 0; i < tbh->partCount; ++i) {
    int result = vioBackup(tbh->parts[i]->handle, on, mode);
    if (result != 0) return result;
  }
  return 0;
}

namespace {

// Applies `sync` to the parts in order and stops at the first failure, leaving later parts
// unsynchronised.
int SyncParts(tbh_t* tbh, int (*sync)(int)) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  for (int i = 0; i < tbh->partCount; ++i) {
    int result = sync(tbh->parts[i]->handle);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int TbSyncBuffers(tbh_t* tbh) { return SyncParts(tbh, vioSyncBuf); }

int TbSyncData(tbh_t* tbh) { return SyncParts(tbh, vioSyncData); }

int TbSetFullInit(tbh_t* tbh, int on) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  for (int i = 0; i < tbh->partCount; ++i) {
    int result = vioSetFullInit(tbh->parts[i]->handle, on);
    if (result != 0) return result;
  }
  return 0;
}

int TbStatus(tbh_t* tbh, TbStatusInfo& status) {
  if (tbh == nullptr) return BKS_NOT_FOUND;
  // A known total is reported as it stands; the sizes are read only while it is 0.
  if (tbh->totalBlocks == 0) RecomputeTotal(tbh);
  status = TbStatusInfo{};
  status.blockSize = tbh->blockSize;
  status.headerSize = TB_HEADER_AREA;
  status.totalBlocks = tbh->totalBlocks;
  status.lowMode = tbh->lowMode;
  status.blockShift = tbh->blockShift;
  status.limitMB = tbh->limitMB;
  status.blocksPerPart = tbh->blocksPerPart;
  status.partCount = tbh->partCount;
  status.version = tbh->version;
  status.flags = tbh->flags;
  // For other versions the stamps keep the initial values set above.
  if (tbh->version == 3) {
    status.created = tbh->created;
    status.modified = tbh->modified;
  }
  return 0;
}
