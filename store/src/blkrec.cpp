// Records of an open block file without encryption: created, rewritten, read
// and deleted through a MemFile or a plain buffer. A record keeps its block id
// for life; an update that needs more blocks moves the rest of the record to a
// tail run, and the old blocks are freed only after the new ones are written.
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "blkinternal.h"
#include "ftrans.h"
#include "tbcache.h"
#include "tbpin.h"

using namespace blk;

namespace {

// A memory file read's answer for a record whose data are compressed.
const int kCompressedAnswer = 4;

// The kind byte of a record written now: the caller's class bits, user record,
// and the checksum flag when checksums are on.
uint8_t NewKind(const blkh_t* blkh, uint8_t kind) {
  uint8_t result = (kind & BLK_KIND_CLASSES) | BLK_KIND_USER;
  if (blkh->checksums) result |= BLK_KIND_CHECKSUM;
  return result;
}

// Header of the record `id` whose `length` data bytes start at `data`.
rechead NewHeader(const blkh_t* blkh, uint32_t id, uint32_t tail, const unsigned char* data, uint32_t length,
                  uint8_t kind) {
  rechead head{id, tail, length, 0, NewKind(blkh, kind)};
  if (blkh->checksums) head.check = ZrChecksum(data, length);
  return head;
}

// A length with header room that a record of this file can take.
bool GoodLength(const blkh_t* blkh, uint32_t length) { return length != 0 && length >= blkh->recHdSize; }

// The record must be a user record; with `exactClass` its class bits must
// equal the asked ones, otherwise only asked class bits must match.
int CheckUser(const rechead& head, uint8_t kind, bool exactClass) {
  if (!IsUser(head.kind)) return KindError(head.kind);
  uint8_t wanted = kind & BLK_KIND_CLASSES;
  if ((exactClass || wanted != 0) && (head.kind & BLK_KIND_CLASSES) != wanted) return BLK_CLASS_MISMATCH;
  return 0;
}

bool Compact(const rechead& head) { return head.tail == 0 || head.tail == head.id + 1; }

// The header of a user record marked free in place: a free area (keeping
// the header-only flag) with length, tail and checksum 0, in no list.
rechead Tagged(uint32_t id, uint8_t kind) {
  return rechead{id, 0, 0, 0, static_cast<uint8_t>(BLK_KIND_FREE | (kind & BLK_KIND_HEADER_ONLY))};
}

// Blocks of an existing record (its run was checked).
uint32_t RecordBlocks(const blkh_t* blkh, const rechead& head) {
  return static_cast<uint32_t>(FurtherBlocks(blkh, head.length, DataOffset(blkh, head)) + 1);
}

// The record's header: the one given, or read with its first block. The
// first block is read also when `block` is needed for a checker.
int Header(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, const rechead* given, rechead& head,
           Scratch& block, bool needBlock) {
  if (!block.Ok()) return BKS_NO_MEMORY;
  if (given != nullptr && !needBlock) {
    if (given->id != id) return BLK_CORRUPT;
    head = *given;
    return 0;
  }
  return ReadHead(blkh, context, id, head, block.Bytes());
}

// A record whose checksum a read verifies.
bool Checksummed(const blkh_t* blkh, const rechead& head) {
  return blkh->checksums && (head.kind & BLK_KIND_CHECKSUM);
}

// Whether Header must read the first block for a given header: for the
// checker and for the checksum of the record.
bool NeedsBlock(const blkh_t* blkh, const BlkAppChecker* checker, const rechead* given) {
  return checker != nullptr || (given != nullptr && Checksummed(blkh, *given));
}

// Whether the run that the header of a record names is the record's own:
// without a checksum it is taken as it stands; with one the data must match
// it, or match it less one (a record marked corrupt by BlkInvalidateCrc,
// whose header is as written). A header whose length or tail was damaged
// names blocks whose bytes fail the checksum.
int RunIntact(blkh_t* blkh, ZrTransactionContext* context, const rechead& head, const unsigned char* block,
              bool& intact) {
  intact = true;
  if (!Checksummed(blkh, head)) return 0;
  Scratch data(head.length == 0 ? 1 : head.length, Scratch::kUnfilled);
  if (!data.Ok()) return BKS_NO_MEMORY;
  int result = ReadData(blkh, context, head, block, data.Bytes(), head.length);
  if (result != 0) return result;
  const uint8_t check = ZrChecksum(data.Bytes(), head.length);
  intact = check == head.check || check == static_cast<uint8_t>(head.check + 1);
  return 0;
}

// Hands the checker the leading data bytes it wants.
int RunChecker(blkh_t* blkh, ZrTransactionContext* context, BlkAppChecker* checker, const rechead& head,
               const unsigned char* block) {
  if (checker == nullptr) return 0;
  uint32_t wanted = checker->WantedLength();
  if (wanted > head.length) wanted = head.length;
  Scratch leading(wanted == 0 ? 1 : wanted);
  if (!leading.Ok()) return BKS_NO_MEMORY;
  int result = ReadData(blkh, context, head, block, leading.Bytes(), wanted);
  if (result != 0) return result;
  result = checker->Check(leading.Bytes(), wanted);
  return result < 0 ? result : 0;
}

// The first block of a user record of the asked class, for a read, with
// the store header up to date; `compactOnly` refuses a distributed record.
int ReadUserHeadCurrent(blkh_t* blkh, ZrTransactionContext* context, uint32_t id, uint8_t kind, bool compactOnly,
                        rechead& head, Scratch& block, uint32_t& held) {
  held = 1;
  // The blocks that follow come with the first one: a small record is read
  // in one read.
  const uint32_t ahead = ReadAhead(blkh, id);
  if (!block.Ok()) return BKS_NO_MEMORY;
  int result = ReadHeadAhead(blkh, context, id, head, block.Bytes(), ahead, held);
  if (result != 0) return result;
  if ((result = CheckUser(head, kind, false)) != 0) return result;
  if (compactOnly && !Compact(head)) return BLK_DISTRIBUTED;
  return CheckRun(blkh, head);
}

// What ReadWholeFromCache's look at a cached page takes and answers.
// With `file` the record goes into the file's room, sized to it, and
// bufferSize is not looked at.
struct WholeLook {
  blkh_t* blkh;
  uint32_t id;
  uint8_t kind;
  uint32_t bufferSize;
  unsigned char* buffer;
  uint32_t inUse;
  uint64_t markFrom;
  uint64_t total;
  MemFile* file = nullptr;
  bool compressed = false;
};

unsigned char* EmptyRoom(MemFile* file, uint64_t size);

bool LookWhole(const unsigned char* bytes, std::atomic<uint64_t>* marks, void* arg) {
  WholeLook& look = *static_cast<WholeLook*>(arg);
  blkh_t* blkh = look.blkh;
  const uint32_t id = look.id;
  rechead head;
  BlkGetRecordHeader(bytes, head, blkh->storageFormat);
  uint64_t further = 0;
  bool whole = head.id == id && CheckUser(head, look.kind, false) == 0 && Compact(head) &&
               CheckRun(blkh, head, further) == 0 && further < look.inUse && DataOffset(blkh, head) == blkh->recHdSize;
  const uint64_t total = uint64_t{head.length} + blkh->recHdSize;
  whole = whole && (look.file != nullptr || total <= look.bufferSize) && total <= (further + 1) * blkh->blockSize;
  if (!whole) return false;
  if (look.file != nullptr && (look.buffer = EmptyRoom(look.file, total)) == nullptr) return false;
  std::memcpy(look.buffer, bytes, static_cast<size_t>(total));
  if (blkh->checksums && (head.kind & BLK_KIND_CHECKSUM)) {
    const uint64_t bit = marks != nullptr ? uint64_t{1} << (id - look.markFrom) : 0;
    if (bit == 0 || (marks->load(std::memory_order_relaxed) & bit) == 0) {
      if (ZrChecksum(look.buffer + blkh->recHdSize, head.length) != head.check) return false;
      if (bit != 0) marks->fetch_or(bit, std::memory_order_relaxed);
    }
  }
  look.total = total;
  look.compressed = Compressed(head);
  return true;
}

// A compact user record of the asked class that lies wholly in a page the
// file's read cache holds, its header and data in one piece, copied from
// the page into `buffer` (`length` bytes, no more than `bufferSize`) in one
// step. Its checksum is taken until the page's marks tell that it was found
// right, and marked then: a page whose bytes change loses its marks. false
// for anything else, a wrong checksum too: the general read then reads and
// reports the record as before (from the page, when it was read in here).
// With `file` (buffer and bufferSize unused) the record goes into the
// file, sized to it, and `compressed` tells whether its data are. A page
// read in comes with the missing ones of the `pagesAhead` pages after it.
bool ReadWholeFromCache(blkh_t* blkh, uint32_t id, uint8_t kind, uint32_t bufferSize, unsigned char* buffer,
                        uint32_t& length, MemFile* file = nullptr, bool* compressed = nullptr,
                        uint32_t pagesAhead = 0) {
  tb::BlockCache* cache = blkh->tbh->cache;
  if (cache == nullptr || blkh->encryption != nullptr || id == 0 || id > blkh->highest) return false;
  const uint32_t pageBlocks = cache->PageBlocks();
  const uint64_t block = uint64_t{id} + blkh->headerBlocks;
  const uint64_t first = (block - 1) / pageBlocks * pageBlocks + 1;
  // The blocks of the page from the record's first one that are in use,
  // and the record id the page's marks count from.
  const uint64_t last = first + pageBlocks - 1 - blkh->headerBlocks;
  WholeLook look{blkh, id, kind, bufferSize, buffer,
                 static_cast<uint32_t>((last < blkh->highest ? last : blkh->highest) - id + 1),
                 first > blkh->headerBlocks ? first - blkh->headerBlocks : 1, 0, file};
  // Positioned as the general read's first read of the record leaves it:
  // ReadAhead's blocks, which are CachedAhead's within the page's blocks in
  // use from the record's first one.
  const uint32_t most = CachedAhead(blkh);
  const uint32_t ahead = most < look.inUse ? most : look.inUse;
  // The page is looked at in place while the cache holds it still, without
  // a pin to take and give back; a page not held yet is read in first, as
  // the general read would read it, so that a miss costs no second look.
  if (TbLookHeldBlocks(blkh->tbh, static_cast<uint32_t>(block), ahead > 1 ? ahead : 1, LookWhole, &look, false,
                       pagesAhead) != 1)
    return false;
  length = static_cast<uint32_t>(look.total);
  if (compressed != nullptr) *compressed = look.compressed;
  return true;
}

// ReadWholeFromCache's hit for a plain buffer, taken before the general
// read's layers: a record whole in a page the cache holds already, of the
// asked class, whose checksum is right (as the page's marks tell, or as
// taken here and marked then, as ReadWholeFromCache takes and marks it;
// or that carries none), copied into `buffer` with the file positioned and
// the answer (`answer`) as the general read gives them. false, with
// nothing copied, for anything else: a page not held or without marks,
// an unread store header, a damaged record. The general read then takes
// the record as before, and checks and reports it. With `file` (buffer
// and bufferSize unused) the record goes into the file, sized to it, and
// is checked, as ReadWholeFromCache puts it there and checks it, and
// `compressed` tells whether its data are; the answer is then the memory
// file read's. Made for each of the two, so that each read takes only
// its own steps.
template <bool IntoFile>
bool ReadCheckedHeld(blkh_t* blkh, uint32_t id, uint32_t bufferSize, unsigned char* buffer, uint32_t& length,
                     uint8_t kind, int& answer, MemFile* file = nullptr, bool* compressed = nullptr) {
  if ((IntoFile ? file == nullptr : buffer == nullptr) || id == 0 || id > blkh->highest || blkh->encryption != nullptr)
    return false;
  if (!blkh->headerCached && !(blkh->mode & BLK_HANDLE_HEADER_PENDING)) return false;
  tbh_t* tbh = blkh->tbh;
  tb::BlockCache* cache = tbh->cache;
  if (cache == nullptr || (tbh->lowMode & (BKS_READ | BKS_WRITE)) == 0) return false;
  FileTransaction* transaction = tbh->transaction;
  if (transaction != nullptr && !transaction->ReadsFile()) return false;
  // The page, the record's blocks in use in it and the blocks the general
  // read's first read takes, as ReadWholeFromCache finds them.
  const uint32_t pageBlocks = cache->PageBlocks();
  const uint64_t block = uint64_t{id} + blkh->headerBlocks;
  const uint64_t first = (block - 1) / pageBlocks * pageBlocks + 1;
  const uint64_t last = first + pageBlocks - 1 - blkh->headerBlocks;
  const uint32_t inUse = static_cast<uint32_t>((last < blkh->highest ? last : blkh->highest) - id + 1);
  const uint64_t markFrom = first > blkh->headerBlocks ? first - blkh->headerBlocks : 1;
  const uint32_t most = CachedAhead(blkh);
  const uint32_t ahead = most < inUse ? most : inUse;
  const uint32_t count = ahead > 1 ? ahead : 1;
  // The page lies inside the file as the cache's look and the range check
  // ask; a file that may have grown is left to the general read.
  if (block + count > first + pageBlocks || first + pageBlocks - 1 > tbh->totalBlocks) return false;
  uint64_t total = 0;
  const auto look = [&](const unsigned char* bytes, tb::CheckMarks* marks) {
    rechead head;
    BlkGetRecordHeader(bytes, head, blkh->storageFormat);
    uint64_t further = 0;
    if (head.id != id || CheckUser(head, kind, false) != 0 || !Compact(head) || CheckRun(blkh, head, further) != 0 ||
        further >= inUse || DataOffset(blkh, head) != blkh->recHdSize)
      return false;
    const uint64_t size = uint64_t{head.length} + blkh->recHdSize;
    if ((!IntoFile && size > bufferSize) || size > (further + 1) * blkh->blockSize) return false;
    if (blkh->checksums && (head.kind & BLK_KIND_CHECKSUM)) {
      // A record not found right yet is checked here, on the page the cache
      // holds still, and marked, as the whole read's look checks and marks
      // it: a wrong one is left to that read, to be reported there. A plain
      // buffer's read wants the page's marks; a file's is checked without
      // them, as ReadWholeFromCache checks it.
      if (!IntoFile && marks == nullptr) return false;
      const uint64_t bit = marks != nullptr ? uint64_t{1} << (id - markFrom) : 0;
      if (bit == 0 || (marks->load(std::memory_order_relaxed) & bit) == 0) {
        if (ZrChecksum(bytes + blkh->recHdSize, head.length) != head.check) return false;
        if (bit != 0) marks->fetch_or(bit, std::memory_order_relaxed);
      }
    }
    if constexpr (!IntoFile) {
      std::memcpy(buffer, bytes, static_cast<size_t>(size));
    } else {
      unsigned char* into = EmptyRoom(file, size);
      if (into == nullptr) return false;
      std::memcpy(into, bytes, static_cast<size_t>(size));
      if (compressed != nullptr) *compressed = Compressed(head);
    }
    total = size;
    return true;
  };
  if (cache->LookHeldWith(static_cast<uint32_t>(block), tbh->totalBlocks, look) != 1) return false;
  const uint32_t position = static_cast<uint32_t>(block) + count;
  if (transaction != nullptr) transaction->SetPosition(position);
  else tbh->position = position;
  length = static_cast<uint32_t>(total);
  // Finish's last error for the answers, which it does not fold.
  if constexpr (IntoFile) answer = compressed != nullptr && *compressed ? kCompressedAnswer : 0;
  else answer = length < bufferSize ? BLK_BUFFER_LONGER : 0;
  blkh->lastError = static_cast<int16_t>(answer);
  return true;
}

// Copies header and data of a record, `total` bytes, from the `held` blocks
// read with its first one when they hold all of it in one piece; false when
// they do not, and nothing copied.
bool CopyHeld(const blkh_t* blkh, const rechead& head, const unsigned char* block, uint32_t held,
              unsigned char* destination, uint64_t total) {
  if (DataOffset(blkh, head) != blkh->recHdSize) return false;
  const uint32_t blocks = TailStart(head) == head.id + 1 ? held : 1;
  if (total > uint64_t{blocks} * blkh->blockSize) return false;
  std::memcpy(destination, block, static_cast<size_t>(total));
  return true;
}

// The most bytes of a new record put together apart from the caller's.
const uint64_t kPaddedRoom = 4096;

// The bytes of a MemFile as one block of at least `size` bytes.
unsigned char* Room(MemFile* file, uint64_t size) {
  if (size > INT32_MAX) return nullptr;
  if (static_cast<uint32_t>(file->GetSize()) < size && file->SizeSet(static_cast<int32_t>(size)) != 0) return nullptr;
  uint32_t length = static_cast<uint32_t>(size);
  return file->GetPtr(0, &length);
}

// Room for `size` bytes that the caller fills whole: a file with too little
// room is emptied first, so that its growth copies none of the old bytes.
unsigned char* EmptyRoom(MemFile* file, uint64_t size) {
  if (size > INT32_MAX) return nullptr;
  if (static_cast<uint64_t>(file->GetCapacity()) < size) {
    file->SizeSet(0);
    return Room(file, size);
  }
  // Room enough already (a buffer that is read into again and again): only
  // the logical size changes, without the segment arithmetic of a SizeSet.
  if (file->SetLogicalSize(static_cast<int32_t>(size)) != 0) return nullptr;
  uint32_t length = static_cast<uint32_t>(size);
  return file->GetPtr(0, &length);
}

// Gives back the run of a new record that could not be written: to the
// front of the storage cluster it was taken from, else to the free space.
void ReturnRun(blkh_t* blkh, ZrTransactionContext* context, uint32_t at, uint32_t blocks, bool fromCluster) {
  if (!fromCluster) {
    Free(blkh, context, at, blocks);
  } else if (blkh->clusterStart == at + blocks) {
    blkh->clusterStart = at;
    blkh->clusterRemaining += blocks;
  }
}

// Writes a new record of `length` bytes (header room included) from `bytes`,
// which hold `blocks` whole blocks, at a run of its own.
int StoreNew(blkh_t* blkh, ZrTransactionContext* context, uint32_t& id, uint32_t length, unsigned char* bytes,
             uint32_t blocks, uint32_t at, bool fromCluster, uint8_t kind) {
  const uint32_t h = blkh->recHdSize;
  std::memset(bytes + length, BlkFillNew(at), static_cast<size_t>(blocks) * blkh->blockSize - length);
  BlkPutRecordHeader(bytes, NewHeader(blkh, at, 0, bytes + h, length - h, kind), blkh->storageFormat);
  int result = WriteBlocks(blkh, context, at, blocks, bytes);
  if (result != 0) {
    ReturnRun(blkh, context, at, blocks, fromCluster);
    return result;
  }
  MarkPending(blkh);
  blkh->seqPos = at;
  id = at;
  return 0;
}

}  // namespace

uint32_t BlkCRecSize(const blkh_t* blkh, uint32_t dataLength) {
  uint64_t blocks = (uint64_t{dataLength} + blkh->recHdSize - 1) / blkh->blockSize + 1;
  uint64_t size = blocks * blkh->blockSize;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

int _BlkMfNew(blkh_t* blkh, uint32_t& id, uint32_t length, MemFile* file, uint8_t kind,
              ZrTransactionContext* context) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  if (id != 0) return Finish(blkh, BLK_ID_NOT_ZERO);
  if (file == nullptr || !GoodLength(blkh, length) || length > static_cast<uint32_t>(file->GetSize()))
    return Finish(blkh, BLK_BAD_LENGTH);
  // 2. The run: from an active storage cluster, else allocated.
  uint32_t blocks = BlocksFor(blkh, length);
  uint32_t at = 0;
  int note = 0;
  bool fromCluster = blkh->clusterStart != 0 && !(kind & BLK_KIND_CLASS_2);
  if (fromCluster) {
    if (blkh->clusterRemaining < blocks) return Finish(blkh, BLK_CLUSTER_MISUSE);
    at = blkh->clusterStart;
    blkh->clusterStart += blocks;
    blkh->clusterRemaining -= blocks;
  } else if ((note = Allocate(blkh, context, blocks, FSP_ANYWHERE, at)) < 0) {
    return Finish(blkh, note);
  }
  // 3. Fill, header and one write of all blocks. A small record shorter
  // than its blocks is put together in this thread's buffer rather than by
  // growing the caller's; the caller's bytes get the header all the same.
  const uint64_t whole = uint64_t{blocks} * blkh->blockSize;
  unsigned char* bytes = nullptr;
  unsigned char* caller = nullptr;
  if (whole > static_cast<uint32_t>(file->GetSize()) && whole <= kPaddedRoom) {
    thread_local unsigned char padded[kPaddedRoom];
    uint32_t have = length;
    caller = file->GetPtr(0, &have);
    if (caller != nullptr && have >= length) {
      std::memcpy(padded, caller, length);
      bytes = padded;
    } else {
      caller = nullptr;
    }
  }
  if (bytes == nullptr) bytes = Room(file, whole);
  if (bytes == nullptr) {
    ReturnRun(blkh, context, at, blocks, fromCluster);
    return Finish(blkh, BKS_NO_MEMORY);
  }
  int result = StoreNew(blkh, context, id, length, bytes, blocks, at, fromCluster, kind);
  if (caller != nullptr) std::memcpy(caller, bytes, blkh->recHdSize);
  return Finish(blkh, result < 0 ? result : note);
}

int _BlkCNew(blkh_t* blkh, uint32_t& id, uint32_t length, unsigned char* buffer, uint8_t kind,
             ZrTransactionContext* context) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  if (id != 0) return Finish(blkh, BLK_ID_NOT_ZERO);
  if (buffer == nullptr || !GoodLength(blkh, length)) return Finish(blkh, BLK_BAD_LENGTH);
  uint32_t blocks = BlocksFor(blkh, length);
  uint32_t at = 0;
  int note = Allocate(blkh, context, blocks, FSP_ANYWHERE, at);
  if (note < 0) return Finish(blkh, note);
  int result = StoreNew(blkh, context, id, length, buffer, blocks, at, false, kind);
  return Finish(blkh, result < 0 ? result : note);
}

int _BlkMfUpd(blkh_t* blkh, uint32_t id, uint32_t length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
              const rechead* given, ZrTransactionContext* context) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  if (file == nullptr || !GoodLength(blkh, length) || length > static_cast<uint32_t>(file->GetSize()))
    return Finish(blkh, BLK_BAD_LENGTH);
  // 1, 2. The old record: a user record of the same class, checked. The
  // block is looked at only after a read filled it.
  Scratch block(blkh->blockSize, Scratch::kUnfilled);
  rechead old;
  int result = Header(blkh, context, id, given, old, block, NeedsBlock(blkh, checker, given));
  if (result == 0) result = CheckUser(old, kind, true);
  if (result == 0) result = CheckRun(blkh, old);
  if (result == 0) result = RunChecker(blkh, context, checker, old, block.Bytes());
  // A record of more blocks than its head is rewritten over them and frees
  // some: its header must name its own.
  bool intact = true;
  if (result == 0 && RecordBlocks(blkh, old) > 1) result = RunIntact(blkh, context, old, block.Bytes(), intact);
  if (result != 0) return Finish(blkh, result);

  // 3, 4. Old and new block counts; the continuation run for the new size.
  // A record whose header may misstate its run keeps only its head: the
  // rest goes to a new tail, and no block the header names is freed.
  const uint32_t size = blkh->blockSize;
  const uint32_t oldBlocks = intact ? RecordBlocks(blkh, old) : 1;
  const uint32_t newBlocks = BlocksFor(blkh, length);
  const uint32_t continuation = TailStart(old);
  uint32_t tail = 0;
  uint32_t newRun = 0, newRunBlocks = 0;      // allocated here, freed again on failure
  uint32_t oldRun = 0, oldRunBlocks = 0;      // freed once the record is written
  bool extended = false;
  int note = 0;
  if (newBlocks > oldBlocks) {
    if (oldBlocks > 1) {
      note = ExtendAtEnd(blkh, context, continuation, oldBlocks - 1, newBlocks - 1, extended);
      if (note < 0) return Finish(blkh, note);
    }
    if (extended) {
      tail = continuation;
    } else {
      note = Allocate(blkh, context, newBlocks - 1, FSP_ANYWHERE, newRun);
      if (note < 0) return Finish(blkh, note);
      newRunBlocks = newBlocks - 1;
      tail = newRun;
      if (oldBlocks > 1) {
        oldRun = continuation;
        oldRunBlocks = oldBlocks - 1;
      }
    }
  } else {
    if (newBlocks > 1) tail = continuation;
    if (newBlocks < oldBlocks) {
      oldRun = continuation + newBlocks - 1;
      oldRunBlocks = oldBlocks - newBlocks;
    }
  }
  if (tail == id + 1) tail = 0;

  // 5, 6. Fill, header, and the blocks: the tail run first, the head last.
  unsigned char* bytes = Room(file, uint64_t{newBlocks} * size);
  if (bytes == nullptr) {
    result = BKS_NO_MEMORY;
  } else {
    const uint32_t h = blkh->recHdSize;
    std::memset(bytes + length, BlkFillUpdate(id), static_cast<size_t>(newBlocks) * size - length);
    BlkPutRecordHeader(bytes, NewHeader(blkh, id, tail, bytes + h, length - h, kind), blkh->storageFormat);
    if (tail == 0) {
      result = WriteBlocks(blkh, context, id, newBlocks, bytes);
    } else {
      result = WriteBlocks(blkh, context, tail, newBlocks - 1, bytes + size);
      if (result == 0) result = WriteBlocks(blkh, context, id, 1, bytes);
    }
  }
  if (result != 0) {
    if (newRunBlocks > 0) Free(blkh, context, newRun, newRunBlocks);
    if (extended) Free(blkh, context, continuation + oldBlocks - 1, newBlocks - oldBlocks);
    return Finish(blkh, result);
  }
  MarkPending(blkh);
  blkh->seqPos = id;
  if (oldRunBlocks > 0 && (result = Free(blkh, context, oldRun, oldRunBlocks)) < 0) return Finish(blkh, result);
  return Finish(blkh, note);
}

int _BlkCUpd(blkh_t* blkh, uint32_t id, uint32_t length, unsigned char* buffer, uint8_t kind,
             ZrTransactionContext* context) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  if (buffer == nullptr || !GoodLength(blkh, length)) return Finish(blkh, BLK_BAD_LENGTH);
  if (id == 0) return Finish(blkh, BKS_BLOCK_ZERO);
  // In place as a compact record; the caller's length needs no more blocks
  // than the record holds.
  const uint32_t h = blkh->recHdSize;
  uint32_t blocks = BlocksFor(blkh, length);
  std::memset(buffer + length, BlkFillUpdate(id), static_cast<size_t>(blocks) * blkh->blockSize - length);
  BlkPutRecordHeader(buffer, NewHeader(blkh, id, 0, buffer + h, length - h, kind), blkh->storageFormat);
  int result = WriteBlocks(blkh, context, id, blocks, buffer);
  if (result == 0) blkh->seqPos = id;
  return Finish(blkh, result);
}

int _BlkMfRead(blkh_t* blkh, uint32_t id, uint32_t& length, MemFile* file, uint8_t kind, BlkAppChecker* checker,
               const rechead*, ZrTransactionContext* context) {
  length = 0;
  if (file == nullptr) return Finish(blkh, BLK_BAD_LENGTH);
  // A record found right before in a page the cache holds goes into the
  // file as a plain buffer's would, with the store header known already;
  // any other one whole in a cached page and found right there goes into
  // the file in one copy, without the general read's header read ahead.
  bool compressed = false;
  uint32_t whole = 0;
  int answer = 0;
  const bool checked = ReadCheckedHeld<true>(blkh, id, 0, nullptr, whole, kind, answer, file, &compressed);
  int result = checked ? 0 : BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  const uint32_t h = blkh->recHdSize;
  if (checked || ReadWholeFromCache(blkh, id, kind, 0, nullptr, whole, file, &compressed)) {
    if (checker != nullptr) {
      uint32_t got = whole;
      const uint32_t wanted = checker->WantedLength(), data = whole - h;
      result = checker->Check(file->GetPtr(0, &got) + h, wanted < data ? wanted : data);
      if (result < 0) return Finish(blkh, result);
    }
    length = whole;
    return Finish(blkh, compressed ? kCompressedAnswer : 0);
  }
  // 1. The header: a user record of the class asked for.
  Scratch block(ReadAheadRoom(blkh), Scratch::kUnfilled);
  rechead head;
  uint32_t held = 1;
  result = ReadUserHeadCurrent(blkh, context, id, kind, false, head, block, held);
  if (result != 0) return Finish(blkh, result);
  // 2, 3. Header room and data; the out length is data plus header.
  uint64_t total = uint64_t{head.length} + h;
  unsigned char* bytes = total <= INT32_MAX ? EmptyRoom(file, total) : nullptr;
  if (bytes == nullptr) return Finish(blkh, BKS_NO_MEMORY);
  file->SetLogicalSize(static_cast<int32_t>(total));
  if (!CopyHeld(blkh, head, block.Bytes(), held, bytes, total)) {
    std::memcpy(bytes, block.Bytes(), h);
    if ((result = ReadData(blkh, context, head, block.Bytes(), bytes + h, head.length, held)) != 0)
      return Finish(blkh, result);
  }
  if (checker != nullptr) {
    uint32_t wanted = checker->WantedLength();
    result = checker->Check(bytes + h, wanted < head.length ? wanted : head.length);
    if (result < 0) return Finish(blkh, result);
  }
  // 5. The checksum.
  if (blkh->checksums && (head.kind & BLK_KIND_CHECKSUM) && ZrChecksum(bytes + h, head.length) != head.check)
    return Finish(blkh, BLK_CHECKSUM);
  length = static_cast<uint32_t>(total);
  return Finish(blkh, Compressed(head) ? kCompressedAnswer : 0);
}

void BlkPrefetchRecord(blkh_t* blkh, uint32_t id) {
  // It reads only what stays fixed while the file is open, and the cache
  // guards its own index and holds only pages inside the file, so no lock
  // of the file is needed.
  if (blkh == nullptr || blkh->tbh == nullptr || blkh->tbh->cache == nullptr || id == 0) return;
  blkh->tbh->cache->Prefetch(id + blkh->headerBlocks, CachedAhead(blkh));
}

void BlkPrefetchRecord(blkh_t* blkh, uint32_t id, uint32_t bytes) {
  if (blkh == nullptr || blkh->tbh == nullptr || blkh->tbh->cache == nullptr || id == 0 || bytes == 0) return;
  blkh->tbh->cache->PrefetchBytes(id + blkh->headerBlocks, bytes);
}

void BlkPrefetchRecordEntry(blkh_t* blkh, uint32_t id) {
  if (blkh == nullptr || blkh->tbh == nullptr || blkh->tbh->cache == nullptr || id == 0) return;
  blkh->tbh->cache->PrefetchEntry(id + blkh->headerBlocks);
}

int _BlkCRead(blkh_t* blkh, uint32_t id, uint32_t bufferSize, unsigned char* buffer, uint32_t& length, uint8_t kind,
              ZrTransactionContext* context, uint32_t pagesAhead) {
  int answer = 0;
  if (ReadCheckedHeld<false>(blkh, id, bufferSize, buffer, length, kind, answer)) return answer;
  length = 0;
  if (buffer == nullptr) return Finish(blkh, BLK_BAD_LENGTH);
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  if (ReadWholeFromCache(blkh, id, kind, bufferSize, buffer, length, nullptr, nullptr, pagesAhead))
    return Finish(blkh, length < bufferSize ? BLK_BUFFER_LONGER : 0);
  Scratch block(ReadAheadRoom(blkh), Scratch::kUnfilled);
  rechead head;
  uint32_t held = 1;
  result = ReadUserHeadCurrent(blkh, context, id, kind, true, head, block, held);
  if (result != 0) return Finish(blkh, result);
  // Only what the buffer holds is read into it, whatever its size.
  const uint32_t h = blkh->recHdSize;
  uint64_t total = uint64_t{head.length} + h;
  if (total > bufferSize || !CopyHeld(blkh, head, block.Bytes(), held, buffer, total)) {
    std::memcpy(buffer, block.Bytes(), bufferSize < h ? bufferSize : h);
    uint32_t room = bufferSize > h ? bufferSize - h : 0;
    uint32_t want = head.length < room ? head.length : room;
    if ((result = ReadData(blkh, context, head, block.Bytes(), buffer + h, want, held)) != 0)
      return Finish(blkh, result);
  }
  length = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  if (total > bufferSize) return Finish(blkh, BLK_BUFFER_SHORT);
  if (blkh->checksums && (head.kind & BLK_KIND_CHECKSUM) && ZrChecksum(buffer + h, head.length) != head.check)
    return Finish(blkh, BLK_CHECKSUM);
  return Finish(blkh, total < bufferSize ? BLK_BUFFER_LONGER : 0);
}

int _BlkDelet(blkh_t* blkh, uint32_t id, BlkAppChecker* checker, const rechead* given, ZrTransactionContext* context) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  // 1, 2. Only user records; the checker sees their leading bytes.
  Scratch block(blkh->blockSize);
  rechead head;
  int result = Header(blkh, context, id, given, head, block, NeedsBlock(blkh, checker, given));
  if (result == 0) result = CheckUser(head, 0, false);
  if (result == 0) result = CheckRun(blkh, head);
  if (result == 0) result = RunChecker(blkh, context, checker, head, block.Bytes());
  // A head past the used region is no block the free space could take back.
  if (result == 0 && id > blkh->highest) result = BLK_CORRUPT;
  bool intact = true;
  if (result == 0) result = RunIntact(blkh, context, head, block.Bytes(), intact);
  if (result != 0) return Finish(blkh, result);
  // The head stops being a record before any of its blocks is listed: a
  // failure on the way leaves its blocks over, as a tag delete leaves them,
  // and never a record whose blocks the free space hands out again or that
  // a second delete frees twice.
  if ((result = WriteMarkBlock(blkh, context, Tagged(id, head.kind))) != 0) return Finish(blkh, result);
  // 3. A compact record goes as one run; a distributed one tail first. Of a
  // record whose run its header may misstate only the head block goes.
  uint32_t blocks = RecordBlocks(blkh, head);
  if (!intact) {
    result = Free(blkh, context, id, 1);
  } else if (Compact(head)) {
    result = Free(blkh, context, id, blocks);
  } else {
    result = Free(blkh, context, head.tail, blocks - 1);
    if (result == 0) result = Free(blkh, context, id, 1);
  }
  if (result != 0) return Finish(blkh, result);
  // 4.
  MarkPending(blkh);
  blkh->seqPos = id;
  return Finish(blkh, 0);
}

int _BlkCDelet(blkh_t* blkh, uint32_t id, uint32_t, unsigned char*, ZrTransactionContext* context) {
  return _BlkDelet(blkh, id, nullptr, nullptr, context);
}

int BlkTagDelet(blkh_t* blkh, ZrTransactionContext* context, uint32_t id) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return Finish(blkh, BKS_NO_MEMORY);
  rechead head;
  int result = ReadHead(blkh, context, id, head, block.Bytes());
  if (result == 0 && !IsUser(head.kind)) result = KindError(head.kind);
  if (result != 0) return Finish(blkh, result);
  BlkPutRecordHeader(block.Bytes(), Tagged(id, head.kind), blkh->storageFormat);
  return Finish(blkh, WriteBlocks(blkh, context, id, 1, block.Bytes()));
}

int BlkRecordInfo(blkh_t* blkh, uint32_t id, BlkRecordProperties& properties, ZrTransactionContext* context) {
  int result = BlkHdAkt(blkh, context);
  rechead head;
  if (result == 0) result = _blkrhdrd(blkh, context, id, head);
  if (result != 0) return Finish(blkh, result);
  properties.id = head.id;
  properties.tail = head.tail;
  properties.length = head.length;
  properties.check = head.check;
  properties.kind = head.kind;
  blkh->seqPos = id;
  return Finish(blkh, 0);
}

int BlkInvalidateCrc(blkh_t* blkh, uint32_t id, ZrTransactionContext* context) {
  if (!blkh->checksums) return Finish(blkh, 0);
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return Finish(blkh, BKS_NO_MEMORY);
  rechead head;
  int result = ReadHead(blkh, context, id, head, block.Bytes());
  if (result != 0) return Finish(blkh, result);
  if (!(head.kind & BLK_KIND_CHECKSUM)) return Finish(blkh, 0);
  --head.check;
  BlkPutRecordHeader(block.Bytes(), head, blkh->storageFormat);
  return Finish(blkh, WriteBlocks(blkh, context, id, 1, block.Bytes()));
}

size_t BlkRecordBatch::Append(size_t more) {
  if (room_ - used_ < more) {
    size_t room = room_ > 0 ? room_ : 16384;
    while (room - used_ < more) room *= 2;
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[room]);
    if (bytes == nullptr) return SIZE_MAX;
    if (used_ > 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    bytes_ = std::move(bytes);
    room_ = room;
  }
  const size_t at = used_;
  used_ += more;
  return at;
}

void BlkRecordBatch::Release(const uint32_t* keep, size_t kept) {
  if (pins_.empty()) return;
  // The kept records move into the batch's memory in one step; when that
  // memory moves, the entries already in it are pointed at anew.
  size_t more = 0;
  for (size_t k = 0; k < kept; ++k)
    if (offsets_[keep[k]] == kInPlace) more += entries_[keep[k]].length;
  const unsigned char* before = bytes_.get();
  const size_t at = more > 0 ? Append(more) : SIZE_MAX;
  const uint32_t count = Count();
  if (at != SIZE_MAX && bytes_.get() != before)
    for (uint32_t i = 0; i < count; ++i)
      if (offsets_[i] != kInPlace && entries_[i].data != nullptr) entries_[i].data = bytes_.get() + offsets_[i];
  for (size_t k = 0, placed = at; more > 0 && k < kept; ++k) {
    Entry& entry = entries_[keep[k]];
    if (offsets_[keep[k]] != kInPlace) continue;
    if (at == SIZE_MAX) {
      entry.data = nullptr;  // no memory for it
      continue;
    }
    std::memcpy(bytes_.get() + placed, entry.data, entry.length);
    offsets_[keep[k]] = placed;
    entry.data = bytes_.get() + placed;
    placed += entry.length;
  }
  TbUnpinBlocks(file_, pins_.data(), pins_.size());
  pins_.clear();
}

// The reading of a batch, each record handed over to `sink` as it is read:
// sink.Found(i, data, place, length) with its place in bytes_ (kInPlace in
// a pinned page), sink.Failed(i, result) for one left to the single read.
// Records found whole in a pinned page go straight into the sink's slots:
// sink.Room(room) gives room (at least one) for the next of them, and
// sink.Took(n) tells it that the first n slots hold records now.
struct BlkRecordReader {
  static void Reset(BlkRecordBatch& batch) {
    batch.Release();
    batch.entries_.clear();
    batch.offsets_.clear();
    batch.used_ = 0;
  }
  static unsigned char* Bytes(BlkRecordBatch& batch) { return batch.bytes_.get(); }
  static constexpr size_t kInPlace = BlkRecordBatch::kInPlace;
  template <typename Sink>
  static int Read(blkh_t* blkh, const uint32_t* ids, uint32_t count, uint8_t kind, BlkRecordBatch& batch,
                  ZrTransactionContext* context, Sink& sink);
  static std::vector<size_t>& Offsets(BlkRecordBatch& batch) { return batch.offsets_; }
  static std::vector<BlkRecordBatch::Entry>& EntryList(BlkRecordBatch& batch) { return batch.entries_; }
  // The pinned page taken last, as the loop of Read holds it, for a file
  // of the native order and a power-of-two block size, with what InPage's
  // checks take from the file and the class asked for, the same for every
  // page of a batch (set once by Checks).
  struct PinnedPage {
    const unsigned char* bytes;  // its first block
    std::atomic<uint64_t>* marks;
    uint32_t start, span;        // its first record id and their number
    uint32_t recHdSize, size;
    // The kind checks on the check and kind bytes taken as one word.
    uint16_t kindBits, kindWanted, commonMask, commonWanted;
    bool checksums;
  };
  static PinnedPage Checks(uint32_t recHdSize, uint32_t size, uint8_t wanted, bool checksums);
  // Read's step for the records ids[i..stop) as long as each lies whole in
  // `page` and passes every check that step makes: each one found goes to
  // out[0], out[1], ... The first record left (stop after the last); the
  // general step takes it up as it stands, refusal and all. Apart from
  // Read's loop and without a call per record, so that the common record
  // takes few registers and instructions.
  // With kRecHdSize not 0 the record header's size is that constant (one
  // register more for the loop), else page.recHdSize; InPage takes the
  // one for the page's header size.
  template <uint32_t kRecHdSize>
  __attribute__((noinline)) static uint32_t InPageOf(const uint32_t* ids, uint32_t i, uint32_t stop,
                                                     const PinnedPage& page, BlkVisitedRecord* out);
  // InPageOf's step from the first record whose sum is to be taken on:
  // the records whose sums are to be taken are summed together (see
  // there). Apart, so that the step over records already summed keeps its
  // registers.
  template <uint32_t kRecHdSize>
  __attribute__((noinline)) static uint32_t SummedInPageOf(const uint32_t* ids, uint32_t i, uint32_t stop,
                                                           const PinnedPage& page, BlkVisitedRecord* out);
  // What InPageOf's checks find of the record ids[i] in `page`: kLeft for
  // one the general step takes up, kTaken for one that passes them all,
  // kToSum for one that does once its sum is found right (not yet known
  // right by `known`); its data, length, check byte and page place are
  // set for the last two. The order of the checks is free: a record
  // failing any of them is the general step's, which makes all of them in
  // its own order.
  enum Finding { kLeft, kTaken, kToSum };
  template <uint32_t kRecHdSize>
  __attribute__((always_inline)) static inline Finding Look(const PinnedPage& page, uint32_t id, uint64_t known,
                                                     const unsigned char*& data, uint32_t& length,
                                                     uint16_t& checkKind, uint32_t& at);
  static uint32_t InPage(const uint32_t* ids, uint32_t i, uint32_t stop, const PinnedPage& page,
                         BlkVisitedRecord* out) {
    switch (page.recHdSize) {
      case BLK_RH_SIZE: return InPageOf<BLK_RH_SIZE>(ids, i, stop, page, out);
      case BLK_RH_SIZE_NATIVE: return InPageOf<BLK_RH_SIZE_NATIVE>(ids, i, stop, page, out);
      default: return InPageOf<0>(ids, i, stop, page, out);
    }
  }
};

BlkRecordReader::PinnedPage BlkRecordReader::Checks(uint32_t recHdSize, uint32_t size, uint8_t wanted,
                                                    bool checksums) {
  // The check and kind bytes as one word in the native order, kind byte
  // high, for the kind checks in one comparison each: IsUser and the class
  // asked for (the class bits lie apart from the bits IsUser looks at), no
  // record of a header alone (the general step takes its data from the
  // next block), and no compressed data (no checksum flag, check byte 1).
  // The common record passes the first one: its checksum flag as the
  // file's checksums have it, with them summed, without them with a check
  // byte of 0 (so not compressed). Any other record that passes the second
  // one carries no sum to take: without checksums none is summed, and with
  // them it lacks the flag.
  static_assert(BLK_RH_KIND == BLK_RH_CHECK + 1, "the kind byte follows the check byte");
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the words are read in the host's order");
  static_assert(((BLK_KIND_FREE | BLK_KIND_INTERNAL | BLK_KIND_USER | 0x80) & BLK_KIND_CLASSES) == 0,
                "the class bits lie apart from the kind bits");
  PinnedPage page{};
  page.recHdSize = recHdSize;
  page.size = size;
  page.checksums = checksums;
  page.kindBits = static_cast<uint16_t>(
      (BLK_KIND_FREE | BLK_KIND_INTERNAL | BLK_KIND_USER | 0x80 | BLK_KIND_HEADER_ONLY |
       (wanted != 0 ? BLK_KIND_CLASSES : 0))
      << 8);
  page.kindWanted = static_cast<uint16_t>((BLK_KIND_USER | wanted) << 8);
  page.commonMask = static_cast<uint16_t>(page.kindBits | BLK_KIND_CHECKSUM << 8 | (checksums ? 0 : 0xFF));
  page.commonWanted = static_cast<uint16_t>(page.kindWanted | (checksums ? BLK_KIND_CHECKSUM << 8 : 0));
  return page;
}

template <uint32_t kRecHdSize>
BlkRecordReader::Finding BlkRecordReader::Look(const PinnedPage& page, uint32_t id, uint64_t known,
                                               const unsigned char*& data, uint32_t& length, uint16_t& checkKind,
                                               uint32_t& at) {
  const uint32_t recHdSize = kRecHdSize != 0 ? kRecHdSize : page.recHdSize;
  // A product costs no more than a shift and keeps the shift's register free.
  const size_t size = page.size;
  // The most a record's data may end at, from its page place on, in bytes:
  // its blocks after the first end inside the page, which lies within the
  // blocks in use.
  const uint64_t lastData = uint64_t{page.span} * size - recHdSize;
  // The kind check for compressed data.
  const uint16_t compressedMask = static_cast<uint16_t>(BLK_KIND_CHECKSUM << 8 | 0xFF);
  const uint16_t compressed = BLK_CHECK_COMPRESSED;
  static_assert(BLK_RH_TAIL == BLK_RH_ID + 4, "the tail word follows the id word");
  at = id - page.start;
  if (at >= page.span) return kLeft;
  const size_t headOffset = static_cast<size_t>(at) * size;
  const unsigned char* headBytes = page.bytes + headOffset;
  // The native order's words as they stand, as BlkGetRecordHeader takes
  // them; the id and tail words at once, the common own id and tail 0 in
  // one comparison.
  uint64_t idTail = 0;
  std::memcpy(&idTail, headBytes + BLK_RH_ID, sizeof idTail);
  std::memcpy(&length, headBytes + BLK_RH_LENGTH, sizeof length);
  std::memcpy(&checkKind, headBytes + BLK_RH_CHECK, sizeof checkKind);
  if (idTail != id && (static_cast<uint32_t>(idTail) != id || (idTail >> 32) != uint64_t{id} + 1)) return kLeft;
  if (headOffset + length > lastData) return kLeft;
  data = headBytes + recHdSize;
  if ((checkKind & page.commonMask) == page.commonWanted) return ((known >> (at & 63)) & 1) == 0 ? kToSum : kTaken;
  if ((checkKind & page.kindBits) != page.kindWanted || (checkKind & compressedMask) == compressed) return kLeft;
  return kTaken;
}

// The records whose sums are known right, a bit for each page place: the
// page's marks as they stand now (the pinned bytes do not change, so a mark
// set meanwhile by another reader only costs a sum taken again); none
// without marks (pages of over 64 blocks), all without checksums, where no
// record is summed.
static inline uint64_t KnownOf(const BlkRecordReader::PinnedPage& page) {
  return !page.checksums ? ~uint64_t{0} : page.marks != nullptr ? page.marks->load(std::memory_order_relaxed) : 0;
}

// How many records ahead of the one looked at the step asks for the
// lines of: a record's header and data lie in lines the step and the
// visitor after it would otherwise wait for one record at a time. Eight
// records checked take less time than a line takes to come from memory
// while other cores read too.
constexpr uint32_t kLinesAhead = 16;

// Asks for the first three lines of the record ids[j] when it lies in
// `page` or in the page after it (one further on, or past `stop`, is left
// alone). A record of the next page is asked for where that page's frame
// lies when the cache put it right behind this one's, as it does for
// pages read in their order: the step finds the first records of the next
// page in the processor's caches too, and a guess that misses only fetches
// lines for nothing. On x86 the instruction is written out: the compiler
// drops __builtin_prefetch from these steps. A prefetch never faults, past
// the frame's end included.
static inline void Prefetch(const BlkRecordReader::PinnedPage& page, const uint32_t* ids, uint32_t j,
                            uint32_t stop) {
  if (j >= stop) return;
  const uint32_t at = ids[j] - page.start;
  if (at >= 2 * page.span) return;
  const unsigned char* head = page.bytes + static_cast<size_t>(at) * page.size;
  for (size_t line = 0; line < 192; line += 64) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("prefetcht0 %0" : : "m"(head[line]));
#else
    __builtin_prefetch(head + line);
#endif
  }
}

template <uint32_t kRecHdSize>
uint32_t BlkRecordReader::InPageOf(const uint32_t* ids, uint32_t i, uint32_t stop, const PinnedPage& pinned,
                                   BlkVisitedRecord* out) {
  // The page's fields in a copy of its own, which the slots written cannot
  // touch: they stay in registers.
  const PinnedPage page = pinned;
  const uint64_t known = KnownOf(page);
  BlkVisitedRecord* next = out;
  for (uint32_t j = i; j < i + kLinesAhead; ++j) Prefetch(page, ids, j, stop);
  // The records that pass every check without a sum to take, in a loop
  // without calls; the first whose sum is to be taken goes on in the
  // summing step.
  for (; i < stop; ++i) {
    Prefetch(page, ids, i + kLinesAhead, stop);
    // The slot's index first, apart from its other fields: a slot of a
    // record left to the general step is not taken, and the stores are not
    // packed together through another register.
    next->i = i;
    const unsigned char* data = nullptr;
    uint32_t length = 0, at = 0;
    uint16_t checkKind = 0;
    const Finding finding = Look<kRecHdSize>(page, ids[i], known, data, length, checkKind, at);
    if (finding == kLeft) return i;
    if (finding == kToSum) return SummedInPageOf<kRecHdSize>(ids, i, stop, page, next);
    next->data = data;
    next->length = length;
    ++next;
  }
  return i;
}

template <uint32_t kRecHdSize>
uint32_t BlkRecordReader::SummedInPageOf(const uint32_t* ids, uint32_t i, uint32_t stop, const PinnedPage& pinned,
                                         BlkVisitedRecord* out) {
  const PinnedPage page = pinned;
  std::atomic<uint64_t>* const marks = page.marks;
  uint64_t known = KnownOf(page);
  BlkVisitedRecord* next = out;
  // The records whose sums are to be taken, up to a page's places at a
  // time: their data, length, check byte and page place bit, and their
  // slot. They are summed together once the loop below stops (several
  // sums at once cost less time than one after the other), and the first
  // one summed wrong ends the step there, as if the loop had stopped at
  // it: the slots after it are not taken.
  constexpr uint32_t kSummed = 64;
  const unsigned char* sumData[kSummed];
  uint32_t sumLength[kSummed];
  uint8_t sumCheck[kSummed];
  uint64_t sumBit[kSummed];
  BlkVisitedRecord* sumSlot[kSummed];
  for (;;) {
    uint32_t pending = 0;
    bool ended = true;
    for (; i < stop; ++i) {
      Prefetch(page, ids, i + kLinesAhead, stop);
      next->i = i;
      const unsigned char* data = nullptr;
      uint32_t length = 0, at = 0;
      uint16_t checkKind = 0;
      const Finding finding = Look<kRecHdSize>(page, ids[i], known, data, length, checkKind, at);
      if (finding == kLeft) break;
      if (finding == kToSum) {
        sumData[pending] = data;
        sumLength[pending] = length;
        sumCheck[pending] = static_cast<uint8_t>(checkKind);
        sumBit[pending] = uint64_t{1} << (at & 63);
        sumSlot[pending] = next;
        ++pending;
      }
      next->data = data;
      next->length = length;
      ++next;
      if (pending == kSummed) {
        ++i;
        ended = i == stop;
        break;
      }
    }
    if (pending == 0) return i;
    uint32_t sums[kSummed];
    CalcCheckSums(sumData, sumLength, pending, sums);
    // The sums found right before a wrong one are marked at once.
    uint64_t right = 0;
    uint32_t k = 0;
    while (k < pending && static_cast<uint8_t>(sums[k] >> 24) == sumCheck[k]) right |= sumBit[k++];
    if (marks != nullptr) {
      if (right != 0) marks->fetch_or(right, std::memory_order_relaxed);
      known |= right;
    }
    // A wrong sum is refused by the general step.
    if (k != pending) return sumSlot[k]->i;
    if (ended) return i;
  }
}

// The most pages a batch's read announces after the one it takes.
constexpr uint32_t kPagesAhead = 31;

template <typename Sink>
int BlkRecordReader::Read(blkh_t* blkh, const uint32_t* ids, uint32_t count, uint8_t kind, BlkRecordBatch& batch,
                          ZrTransactionContext* context, Sink& sink) {
  int result = BlkHdAkt(blkh, context);
  if (result != 0) {
    for (uint32_t i = 0; i < count; ++i) sink.Failed(i, result);
    return Finish(blkh, 0);
  }
  batch.file_ = blkh->tbh;
  const uint32_t size = blkh->blockSize;
  const uint32_t pageBlocks =
      blkh->tbh->cache != nullptr ? blkh->tbh->cache->PageBlocks() : (size < 4096 ? 4096 / size : 1);
  const bool native = BlkFormatOrder(blkh->storageFormat) == kZrFormatNative;
  // The page taken last: its first and last record id, and where its first
  // block lies: in the cache (`pinned`), else at `pageAt` in bytes_.
  uint32_t pageStart = 0, pageEnd = 0;
  size_t pageAt = 0;
  const unsigned char* pinned = nullptr;
  // The pinned page's marks of records found whole (null: none kept).
  std::atomic<uint64_t>* marks = nullptr;
  // The pages after the one ending at record id `end` that hold the
  // batch's records after the i-th, one after the other with none between
  // them left out, up to kPagesAhead: a page not cached yet is read
  // together with them. The records looked at stay counted for the next
  // page (`covered`, the last id of those pages, and `unseen`, the first
  // record not looked at).
  uint64_t covered = 0;
  uint32_t unseen = 0;
  auto pagesAhead = [&](uint32_t i, uint64_t end) {
    if (covered < end || unseen <= i) {
      covered = end;
      unseen = i + 1;
    }
    const uint64_t limit = end + uint64_t{kPagesAhead} * pageBlocks;
    while (unseen < count && covered < limit) {
      // Past the records within the pages counted, in a loop of its own.
      while (unseen < count && ids[unseen] <= covered) ++unseen;
      if (unseen == count || ids[unseen] > covered + pageBlocks) break;
      covered += pageBlocks;
      ++unseen;
    }
    return static_cast<uint32_t>(((covered < limit ? covered : limit) - end) / pageBlocks);
  };
  // Only a pin that reads its page in wants the count; a page the cache
  // holds already is pinned by a look that reads nothing (the same pin as
  // a held page's), and its count is put off: the counts put off are taken
  // in order before the next count wanted (or when too many wait), so that
  // every count wanted is the one a count at each pin would give.
  struct Deferred {
    uint32_t i;
    uint64_t end;
  };
  constexpr uint32_t kDeferred = 64;
  Deferred deferred[kDeferred];
  uint32_t deferredCount = 0;
  auto takeDeferred = [&] {
    for (uint32_t k = 0; k < deferredCount; ++k) pagesAhead(deferred[k].i, deferred[k].end);
    deferredCount = 0;
  };
  // Whether pins look for a held page first: not after a pin that failed
  // where no held page was found, which tells that this file's pages are
  // not pinned now (no cache, an open transaction level, no free frame);
  // from then on each pin counts at once, as without the look. Nor for a
  // page whose last block, `pageLast`, lies past the blocks the handle
  // knows of: the look would ask the file for its size as the pin does.
  bool lookFirst = true;
  tbh_t* const tbh = blkh->tbh;
  // Taken in place at both of its pins, without a call of its own.
  auto pin = [&](uint32_t i, uint64_t first, uint32_t blocks, uint64_t end, uint64_t pageLast, uint32_t& frame,
                 std::atomic<uint64_t>** pageMarks) __attribute__((always_inline)) {
    if (lookFirst && pageLast <= tbh->totalBlocks) {
      const unsigned char* held =
          TbPinPage<true>(tbh, static_cast<uint32_t>(first), blocks, frame, 0, pageMarks, nullptr);
      if (held != nullptr) {
        if (deferredCount == kDeferred) takeDeferred();
        deferred[deferredCount++] = Deferred{i, end};
        return held;
      }
    }
    takeDeferred();
    const unsigned char* bytes =
        TbPinBlocks(tbh, static_cast<uint32_t>(first), blocks, frame, pagesAhead(i, end), pageMarks);
    if (bytes == nullptr) lookFirst = false;
    return bytes;
  };
  // The handle's fields the loop reads stay as they are for the batch (the
  // file's lock is held and the callbacks take no other): taken once, so
  // that they are not loaded again after each call.
  const uint32_t highest = blkh->highest;
  const uint32_t headerBlocks = blkh->headerBlocks;
  const uint32_t recHdSize = blkh->recHdSize;
  const uint8_t format = blkh->storageFormat;
  const uint8_t wanted = kind & BLK_KIND_CLASSES;
  const bool checksums = blkh->checksums != 0;
  // BlocksIn's shift for a power-of-two block size (else -1: a division).
  const int shift = size != 0 && (size & (size - 1)) == 0 ? __builtin_ctz(size) : -1;
  // The records of the page taken last are those from pageStart on below
  // pageStart + pageSpan (none while pageSpan is 0); they are all within
  // 1..highest, so one comparison finds a record there.
  uint32_t pageSpan = 0;
  // Its first block's bytes (in bytes_, set again whenever bytes_ grows).
  const unsigned char* pageBytes = nullptr;
  // The records that lie whole in a pinned page go the short way.
  const bool shortWay = native && shift >= 0;
  PinnedPage page = Checks(recHdSize, size, wanted, checksums);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = ids[i];
    if (id - pageStart >= pageSpan) {
      if (id == 0 || id > highest) {
        sink.Failed(i, id == 0 ? BKS_BLOCK_ZERO : BLK_CORRUPT);
        continue;
      }
      // The page of the cache that holds the record's first block, within
      // the blocks in use.
      const uint64_t block = uint64_t{id} + headerBlocks;
      const uint64_t first = (block - 1) / pageBlocks * pageBlocks + 1;
      const uint64_t last = first + pageBlocks - 1;
      const uint64_t start = first > headerBlocks ? first - headerBlocks : 1;
      const uint64_t end = last - headerBlocks < highest ? last - headerBlocks : highest;
      const uint32_t blocks = static_cast<uint32_t>(end - start + 1);
      uint32_t frame = 0;
      marks = nullptr;
      pinned = pin(i, start + headerBlocks, blocks, end, last, frame, &marks);
      if (pinned != nullptr) {
        batch.pins_.push_back(frame);
      } else {
        const size_t at = batch.Append(static_cast<size_t>(blocks) * size);
        result = at == SIZE_MAX ? BKS_NO_MEMORY
                                : ReadBlocks(blkh, context, static_cast<uint32_t>(start), blocks,
                                             batch.bytes_.get() + at);
        if (result != 0) {
          if (at != SIZE_MAX) batch.used_ = at;
          pageStart = pageEnd = pageSpan = 0;
          sink.Failed(i, result);
          continue;
        }
        pageAt = at;
      }
      pageStart = static_cast<uint32_t>(start);
      pageEnd = static_cast<uint32_t>(end);
      pageSpan = pageEnd - pageStart + 1;
      pageBytes = pinned != nullptr ? pinned : batch.bytes_.get() + pageAt;
    }
    if (shortWay && pinned != nullptr) {
      page.bytes = pinned;
      page.marks = marks;
      page.start = pageStart;
      page.span = pageSpan;
      // As many records as the sink has room for at a time.
      uint32_t next = i;
      for (;;) {
        uint32_t room = 0;
        BlkVisitedRecord* slots = sink.Room(room);
        const uint32_t stop = count - next > room ? next + room : count;
        const uint32_t after = InPage(ids, next, stop, page, slots);
        if (after != next) sink.Took(after - next);
        next = after;
        if (next != stop || next == count) break;
      }
      if (next == count) break;
      i = next;
      id = ids[i];
      // A record of another page is taken up from the top; one of this
      // page that the step left goes the general way.
      if (id - pageStart >= pageSpan) {
        --i;
        continue;
      }
    }
    const size_t headOffset = static_cast<size_t>(id - pageStart) * size;
    const unsigned char* headBytes = pageBytes + headOffset;
    rechead head;
    if (native) {
      // The native order's words as they stand, as BlkGetRecordHeader takes them.
      std::memcpy(&head.id, headBytes + BLK_RH_ID, sizeof head.id);
      std::memcpy(&head.tail, headBytes + BLK_RH_TAIL, sizeof head.tail);
      std::memcpy(&head.length, headBytes + BLK_RH_LENGTH, sizeof head.length);
      head.check = headBytes[BLK_RH_CHECK];
      head.kind = headBytes[BLK_RH_KIND];
    } else {
      // Converted apart, so that the header taken natively stays in registers.
      rechead converted;
      BlkGetRecordHeader(headBytes, converted, format);
      head = converted;
    }
    // The checks of CheckUser, Compact, CheckRun and Compressed, in their
    // order, on the fields taken above.
    const uint32_t dataOffset = (head.kind & BLK_KIND_HEADER_ONLY) ? size : recHdSize;
    const uint64_t room = uint64_t{head.length} + dataOffset - 1;
    const uint64_t further = shift >= 0 ? room >> shift : room / size;
    if (head.id != id) {
      result = BLK_CORRUPT;
    } else if (!IsUser(head.kind)) {
      result = KindError(head.kind);
    } else if (wanted != 0 && (head.kind & BLK_KIND_CLASSES) != wanted) {
      result = BLK_CLASS_MISMATCH;
    } else if (head.tail != 0 && head.tail != head.id + 1) {
      result = BLK_DISTRIBUTED;
    } else if (further != 0 && (head.tail != 0 ? head.tail : uint64_t{head.id} + 1) + further - 1 > highest) {
      result = BLK_CORRUPT;
    } else if (Compressed(head)) {
      result = 4;
    } else {
      result = 0;
    }
    if (result != 0) {
      sink.Failed(i, result);
      continue;
    }
    const uint32_t blocks = static_cast<uint32_t>(further + 1);
    const unsigned char* data = headBytes + dataOffset;
    size_t dataAt = pinned != nullptr ? BlkRecordBatch::kInPlace : pageAt + headOffset + dataOffset;
    // Whether the record lies in the page it starts in, where its page's
    // mark tells that its sum was found right.
    bool inPage = true;
    // A record that runs on into the next page, in place: its bit in the
    // marks of the page it starts in (null without them) and the marks of
    // the next page, which tell together that its sum was found right.
    std::atomic<uint64_t>* headMarks = nullptr;
    uint64_t headBit = 0;
    if (uint64_t{id} + blocks - 1 > pageEnd) {
      // Past the page: the record's own blocks behind the pages read. In
      // place, a record that ends in the next page is put together from
      // the two, or read where it lies when their frames follow one
      // another in memory; the next page is the one taken last from then
      // on.
      inPage = false;
      const size_t at = batch.Append(static_cast<size_t>(blocks) * size);
      if (pinned == nullptr) pageBytes = batch.bytes_.get() + pageAt;
      const unsigned char* next = nullptr;
      uint32_t nextEnd = 0, frame = 0;
      bool inPlace = false;
      std::atomic<uint64_t>* nextMarks = nullptr;
      if (pinned != nullptr && at != SIZE_MAX && uint64_t{id} + blocks - 1 <= uint64_t{pageEnd} + pageBlocks) {
        nextEnd = pageEnd + pageBlocks < highest ? pageEnd + pageBlocks : highest;
        next = pin(i, uint64_t{pageEnd} + 1 + headerBlocks, nextEnd - pageEnd, nextEnd,
                   uint64_t{pageEnd} + headerBlocks + pageBlocks, frame, &nextMarks);
      }
      if (next != nullptr) {
        batch.pins_.push_back(frame);
        const size_t here = static_cast<size_t>(pageEnd - id + 1) * size;
        // Frames one right after the other hold the record whole: it stays
        // in place, pinned with them, and its room is given back.
        inPlace = reinterpret_cast<uintptr_t>(headBytes) + here == reinterpret_cast<uintptr_t>(next);
        if (inPlace && marks != nullptr && nextMarks != nullptr) {
          headMarks = marks;
          headBit = uint64_t{1} << (id - pageStart);
        }
        marks = nextMarks;
        if (inPlace) {
          batch.used_ = at;
        } else {
          std::memcpy(batch.bytes_.get() + at, headBytes, here);
          std::memcpy(batch.bytes_.get() + at + here, next, static_cast<size_t>(blocks) * size - here);
        }
        pinned = next;
        pageBytes = next;
        pageStart = pageEnd + 1;
        pageEnd = nextEnd;
        pageSpan = pageEnd - pageStart + 1;
        result = 0;
      } else {
        result = at == SIZE_MAX ? BKS_NO_MEMORY : ReadBlocks(blkh, context, id, blocks, batch.bytes_.get() + at);
      }
      if (result != 0) {
        if (at != SIZE_MAX) batch.used_ = at;
        sink.Failed(i, result);
        continue;
      }
      if (!inPlace) {
        dataAt = at + dataOffset;
        data = batch.bytes_.get() + dataAt;
      }
    }
    // The checksum byte is the CRC's high byte, as ZrChecksum gives it. A
    // record wholly in a pinned page is summed once while the page's bytes
    // stay as they are: its mark tells it was found right. So is one that
    // runs on into the next page, in place in both, while the bytes of
    // both stay: its bit in the page it starts in and the next page's
    // kCrossedInto tell it (each page's marks are cleared when its bytes
    // change, and only one record runs on into a page).
    if (checksums && (head.kind & BLK_KIND_CHECKSUM)) {
      const bool marked = inPage && dataAt == BlkRecordBatch::kInPlace && marks != nullptr;
      const uint64_t bit = marked ? uint64_t{1} << (id - pageStart) : 0;
      const bool crossed = headMarks != nullptr && dataAt == BlkRecordBatch::kInPlace;
      const bool known = marked   ? (marks->load(std::memory_order_relaxed) & bit) != 0
                         : crossed ? (headMarks->load(std::memory_order_relaxed) & headBit) != 0 &&
                                         (marks[1].load(std::memory_order_relaxed) & tb::kCrossedInto) != 0
                                   : false;
      if (!known) {
        if (static_cast<uint8_t>(CalcCheckSum(data, head.length, nullptr) >> 24) != head.check) {
          sink.Failed(i, BLK_CHECKSUM);
          continue;
        }
        if (marked) marks->fetch_or(bit, std::memory_order_relaxed);
        if (crossed) {
          headMarks->fetch_or(headBit, std::memory_order_relaxed);
          marks[1].fetch_or(tb::kCrossedInto, std::memory_order_relaxed);
        }
      }
    }
    sink.Found(i, data, dataAt, head.length);
  }
  return Finish(blkh, 0);
}

namespace {

// The most records a visit hands over in one run, and the most a listing
// read takes from a page at a time.
constexpr uint32_t kVisitedRun = 256;

// BlkReadRecords's sink: each record into its entry.
struct ListSink {
  ListSink(std::vector<BlkRecordBatch::Entry>& entries, std::vector<size_t>& offsets)
      : entries(entries), offsets(offsets) {}
  std::vector<BlkRecordBatch::Entry>& entries;
  std::vector<size_t>& offsets;
  BlkVisitedRecord slots[kVisitedRun];  // filled before they are read
  void Found(uint32_t i, const unsigned char* data, size_t dataAt, uint32_t length) {
    offsets[i] = dataAt;
    entries[i].length = length;
    if (dataAt == BlkRecordReader::kInPlace) entries[i].data = data;
  }
  void Failed(uint32_t i, int failure) { entries[i].result = failure; }
  BlkVisitedRecord* Room(uint32_t& room) {
    room = kVisitedRun;
    return slots;
  }
  void Took(uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) Found(slots[k].i, slots[k].data, BlkRecordReader::kInPlace, slots[k].length);
  }
};

}  // namespace

int BlkReadRecords(blkh_t* blkh, const uint32_t* ids, uint32_t count, uint8_t kind, BlkRecordBatch& batch,
                   ZrTransactionContext* context) {
  BlkRecordReader::Reset(batch);
  if (blkh == nullptr || blkh->encryption != nullptr) return 1;
  std::vector<BlkRecordBatch::Entry>& entries = BlkRecordReader::EntryList(batch);
  std::vector<size_t>& offsets = BlkRecordReader::Offsets(batch);
  entries.resize(count);
  offsets.assign(count, 0);
  ListSink sink(entries, offsets);
  const int result = BlkRecordReader::Read(blkh, ids, count, kind, batch, context, sink);
  // The places in bytes_ become addresses once every page is in.
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].result == 0 && offsets[i] != BlkRecordReader::kInPlace)
      entries[i].data = BlkRecordReader::Bytes(batch) + offsets[i];
  return result;
}

namespace {

// The run of `taken` records to the visitor, off the read's loop; none are
// left taken.
__attribute__((noinline)) uint32_t HandOver(BlkRecordVisitor& visitor, const BlkVisitedRecord* run, uint32_t taken) {
  if (taken != 0) visitor.Records(run, taken);
  return 0;
}

// BlkVisitRecords's sink. Records in pinned pages stay valid until the
// batch is released: they are collected into runs, so that the read's loop
// makes no call for them. Any other record, and a refusal, first hands
// over the run taken so far, which keeps the order of ids.
struct VisitSink {
  explicit VisitSink(BlkRecordVisitor& visitor) : visitor(visitor) {}
  BlkRecordVisitor& visitor;
  BlkVisitedRecord run[kVisitedRun];  // filled before they are read
  uint32_t taken = 0;
  void Found(uint32_t i, const unsigned char* data, size_t dataAt, uint32_t length) {
    if (dataAt == BlkRecordReader::kInPlace) {
      run[taken++] = {data, i, length};
      if (taken == kVisitedRun) taken = HandOver(visitor, run, taken);
    } else {
      taken = HandOver(visitor, run, taken);
      visitor.Record(i, data, length, 0);
    }
  }
  void Failed(uint32_t i, int failure) {
    taken = HandOver(visitor, run, taken);
    visitor.Record(i, nullptr, 0, failure);
  }
  // The rest of the run: never none, a full run is handed over at once.
  BlkVisitedRecord* Room(uint32_t& room) {
    room = kVisitedRun - taken;
    return run + taken;
  }
  void Took(uint32_t n) {
    taken += n;
    if (taken == kVisitedRun) taken = HandOver(visitor, run, taken);
  }
};

}  // namespace

int BlkVisitRecords(blkh_t* blkh, const uint32_t* ids, uint32_t count, uint8_t kind, BlkRecordBatch& batch,
                    BlkRecordVisitor& visitor, ZrTransactionContext* context) {
  BlkRecordReader::Reset(batch);
  if (blkh == nullptr || blkh->encryption != nullptr) return 1;
  VisitSink sink(visitor);
  const int result = BlkRecordReader::Read(blkh, ids, count, kind, batch, context, sink);
  HandOver(visitor, sink.run, sink.taken);
  return result;
}
