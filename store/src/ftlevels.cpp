// The levels of an attached file: sorted runs of after-images, read through
// from the innermost level down to the file, written into the innermost
// level, grown at its end, and committed into the level below or into the
// file. Outside transactions every access goes straight to the file.
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "ftinternal.h"
#include "ftrans.h"
#include "port/bksport.h"
#include "tbcache.h"
#include "tbinternal.h"
#include "zrerrcodes.h"

using namespace ft;

namespace {

// Run contents are carved from slabs of 2 MB, aligned to their size, with
// a header at the start: a transaction of many small records makes few
// allocations and touches few pages for the first time. A slab keeps plain
// pages: a fresh huge page costs the kernel a free block of its size, often
// one it must first take back from the host, and the first touch of one
// takes several times as long as that of the same bytes in plain pages
// (every page of a large transaction's slabs is touched once, written in
// order). A slab counts its live contents, plus one while it is the
// level's current slab, and goes when the count drops to zero; contents of
// more than a quarter slab get a slab of their own.
const size_t kSlab = 2 * 1024 * 1024;
const size_t kSlabHeader = 64;
const size_t kOwnSlab = kSlab / 4;

struct Slab {
  void* allocation;  // as the allocator handed it out
  size_t size;       // usable bytes from the slab's start
  size_t used;
  size_t live;
};

Slab* SlabOf(const unsigned char* contents) {
  return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(contents) & ~(uintptr_t{kSlab} - 1));
}

// Slabs of the standard size whose contents have all gone are kept for the
// next level, a few for the process: a transaction that begins after
// another's commit finds pages that are already in place instead of
// faulting in (and clearing) fresh pages under the committer's lock.
const size_t kKeptSlabs = 4;
std::mutex keptMutex;
Slab* keptSlabs[kKeptSlabs];  // reachable, so never reported as leaked
size_t keptCount = 0;

// One of the slabs kept here, else one the block cache keeps (a slab of
// an earlier level it adopted, or of an ended cache), its pages present.
Slab* KeptSlab() {
  Slab* slab = nullptr;
  {
    std::lock_guard<std::mutex> hold(keptMutex);
    if (keptCount != 0) slab = keptSlabs[--keptCount];
  }
  if (slab == nullptr) {
    unsigned char* cached = tb::BlockCache::TakeKeptSlab();
    if (cached == nullptr) return nullptr;
    slab = reinterpret_cast<Slab*>(cached);
    slab->allocation = cached;
    slab->size = kSlab;
  }
  slab->used = kSlabHeader;
  slab->live = 0;
  return slab;
}

bool KeepSlab(Slab* slab) {
  std::lock_guard<std::mutex> hold(keptMutex);
  if (keptCount == kKeptSlabs) return false;
  keptSlabs[keptCount++] = slab;
  return true;
}

// A slab of the standard size is a block of its own size and alignment,
// so that the block cache can take it over when it goes; a larger one lies
// on the first boundary inside a block a slab longer.
Slab* NewSlab(size_t size, bool populate) {
  void* allocation = nullptr;
  uintptr_t start = 0;
  if (size == kSlab) {
    if (Slab* kept = KeptSlab()) return kept;
    allocation = zrport::AllocateAligned(kSlab, kSlab);
    start = reinterpret_cast<uintptr_t>(allocation);
    // A further slab of a level that outgrew its first one is filled
    // whole: its pages are made present in one call, not at a fault each.
    if (allocation != nullptr && populate) bksport::PopulatePages(allocation, kSlab);
  } else {
    allocation = zrport::Allocate(size + kSlab);
    start = (reinterpret_cast<uintptr_t>(allocation) + kSlab - 1) & ~(uintptr_t{kSlab} - 1);
  }
  if (allocation == nullptr) return nullptr;
  Slab* slab = reinterpret_cast<Slab*>(start);
  *slab = Slab{allocation, size, kSlabHeader, 0};
  return slab;
}

// A slab of the standard size goes to the block cache first, its pages
// present: a commit's writes into the file take their cached pages there
// as its slabs empty, instead of memory that the kernel clears anew, and
// a later level takes back what the caches leave. Only a slab the cache
// does not take is kept here.
void Drop(Slab* slab) {
  if (--slab->live != 0) return;
  if (slab->size == kSlab && (tb::BlockCache::AdoptSlab(reinterpret_cast<unsigned char*>(slab)) || KeepSlab(slab)))
    return;
  zrport::Free(slab->allocation);
}

}  // namespace

unsigned char* FileTransaction::AllocateContents(size_t bytes) {
  bytes = (bytes + 15) & ~size_t{15};
  if (bytes > kOwnSlab) {
    Slab* own = NewSlab(kSlabHeader + bytes, false);
    if (own == nullptr) return nullptr;
    own->live = 1;
    return reinterpret_cast<unsigned char*>(own) + kSlabHeader;
  }
  Slab* slab = static_cast<Slab*>(slab_);
  // A current slab whose contents have all gone is used again from its start.
  if (slab != nullptr && slab->live == 1) slab->used = kSlabHeader;
  if (slab == nullptr || slab->used + bytes > slab->size) {
    Slab* fresh = NewSlab(kSlab, slab != nullptr);
    if (fresh == nullptr) return nullptr;
    fresh->live = 1;
    if (slab != nullptr) Drop(slab);
    slab_ = slab = fresh;
  }
  unsigned char* contents = reinterpret_cast<unsigned char*>(slab) + slab->used;
  slab->used += bytes;
  ++slab->live;
  return contents;
}

void FileTransaction::FreeContents(unsigned char* contents) {
  if (contents != nullptr) Drop(SlabOf(contents));
}

FileTransaction::FileTransaction() = default;

FileTransaction::FileTransaction(tbh_t* file, FileTransactionManager* manager, FileTransaction* previous)
    : file_(file),
      runStep_(previous != nullptr ? 10 : 100),
      topLevel_(previous != nullptr ? nullptr : this),
      previousLevel_(previous),
      manager_(manager) {}

FileTransaction::~FileTransaction() {
  ReleaseRuns();
  if (slab_ != nullptr) Drop(static_cast<Slab*>(slab_));
  zrport::Free(runs_);
  if (previousLevel_ == nullptr && topLevel_ != nullptr) {
    while (topLevel_ != this) {
      FileTransaction* level = topLevel_;
      topLevel_ = level->previousLevel_;
      Destroy(level);
    }
    if (spareLevel_ != nullptr) Destroy(spareLevel_);
    delete callback_;
  }
}

namespace {

// A kept level gives back a run table larger than this many runs.
const uint32_t kKeptRuns = 1024;

}  // namespace

void FileTransaction::Park() {
  ReleaseRuns();
  if (runCapacity_ > kKeptRuns) {
    zrport::Free(runs_);
    runs_ = nullptr;
    runCapacity_ = 0;
  }
}

void FileTransaction::Reuse(FileTransaction* previous) {
  previousLevel_ = previous;
  position_ = 0;
  errorState_ = 0;
}

void FileTransaction::LinkFile(tbh_t* file) {
  for (FileTransaction* level = topLevel_; level != nullptr; level = level->previousLevel_) level->file_ = file;
  if (spareLevel_ != nullptr) spareLevel_->file_ = file;
}

FileTransaction* FileTransaction::BaseOf() {
  FileTransaction* level = this;
  while (level->previousLevel_ != nullptr) level = level->previousLevel_;
  return level;
}

bool FileTransaction::Direct() const {
  return manager_ == nullptr ||
         (manager_->state_ == FileTransactionManager::NORMAL && manager_->GetTransactionLevel() == 0);
}

bool FileTransaction::ReadsFile() { return Base()->errorState_ == 0 && Direct(); }

uint32_t FileTransaction::BlockSize() const { return file_->blockSize; }

// ---- The physical layer's calls

int FileTransaction::Read(uint32_t first, uint32_t count, void* buffer, ZrTransactionContext*) {
  FileTransaction* base = Base();
  if (base->errorState_ != 0) return base->errorState_;
  if (Direct()) return TbReadPhysical(file_, first, count, buffer);
  FileTransaction* top = base->topLevel_;
  int result = top->LevelRange(first, count);
  if (result == BKS_AT_END) return BKS_END_OF_FILE;
  if (result != 0) return result;
  result = count == 1 ? top->LevelReadBlock(first, static_cast<unsigned char*>(buffer))
                      : top->LevelRead(first, count, static_cast<unsigned char*>(buffer));
  if (result < 0) manager_->Report(result, 1, kOpRead, kStepCache, top);
  return result;
}

int FileTransaction::Write(uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext*) {
  FileTransaction* base = Base();
  if (base->errorState_ != 0) return base->errorState_;
  if (Direct()) return TbWritePhysical(file_, first, count, buffer);
  FileTransaction* top = base->topLevel_;
  int result = top->LevelRange(first, count);
  if (result == BKS_AT_END) return BKS_END_OF_FILE;
  if (result != 0) return result;
  result = top->LevelWriteChanged(first, count, static_cast<const unsigned char*>(buffer));
  if (result < 0) manager_->Report(result, 0, kOpWrite, kStepCache, top);
  return result;
}

int FileTransaction::CheckRange(uint32_t first, uint32_t count) {
  FileTransaction* base = Base();
  if (base->errorState_ != 0) return base->errorState_;
  if (Direct()) return TbCheckRange(file_, first, count);
  return base->topLevel_->LevelRange(first, count);
}

int FileTransaction::Grow(uint32_t& position, uint32_t count) {
  if (Direct()) return TbGrowPhysical(file_, position, count);
  return Base()->topLevel_->LevelGrow(position, count);
}

uint32_t FileTransaction::GetPosition() { return Base()->topLevel_->position_; }

void FileTransaction::SetPosition(uint32_t position) { Base()->topLevel_->position_ = position; }

void FileTransaction::SetCallback(TransactionCallback* callback) {
  FileTransaction* base = Base();
  if (base->callback_ != callback) delete base->callback_;
  base->callback_ = callback;
}

FileTransactionManager* FileTransaction::Manager() { return manager_; }

// ---- One level

uint32_t FileTransaction::LevelBlocks() {
  if (cachedBlkanz_ == 0) {
    uint32_t below = previousLevel_ != nullptr ? previousLevel_->LevelBlocks() : tb::RecomputeTotal(file_);
    uint32_t last = runCount_ > 0 ? runs_[runCount_ - 1].first + runs_[runCount_ - 1].count - 1 : 0;
    cachedBlkanz_ = below > last ? below : last;
  }
  return cachedBlkanz_;
}

int FileTransaction::LevelRange(uint32_t first, uint32_t count) {
  if (first == 0) return BKS_BLOCK_ZERO;
  uint64_t end = static_cast<uint64_t>(first) + count - 1;
  uint32_t blocks = LevelBlocks();
  if (end <= blocks) return 0;
  if (previousLevel_ == nullptr && grown_ == 0) {
    // The base level follows the file, which may have grown beneath it.
    cachedBlkanz_ = 0;
    blocks = LevelBlocks();
    if (end <= blocks) return 0;
  }
  return first == static_cast<uint64_t>(blocks) + 1 ? BKS_AT_END : BKS_END_OF_FILE;
}

// The index of the first run that ends behind `block` (the run count when
// none does).
uint32_t FileTransaction::FirstRunEndingAfter(uint64_t block) const {
  uint32_t low = 0;
  uint32_t high = runCount_;
  // A file grown record by record writes past its last run, and every
  // commit rewrites the file's header, its first block: both answered
  // without the search.
  if (high == 0 || static_cast<uint64_t>(runs_[0].first) + runs_[0].count > block) return 0;
  if (static_cast<uint64_t>(runs_[high - 1].first) + runs_[high - 1].count <= block) return high;
  while (low < high) {
    uint32_t middle = (low + high) / 2;
    if (static_cast<uint64_t>(runs_[middle].first) + runs_[middle].count <= block) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The blocks the level below holds, the file's own count when this is the
// base level (recounted only when it is short of `last`).
uint32_t FileTransaction::BlocksBelow(uint64_t last) {
  if (previousLevel_ != nullptr) return previousLevel_->LevelBlocks();
  return file_->totalBlocks >= last ? file_->totalBlocks : tb::RecomputeTotal(file_);
}

int FileTransaction::LevelRead(uint32_t first, uint32_t count, unsigned char* buffer) {
  const uint32_t size = BlockSize();
  uint64_t block = first;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (uint32_t i = FirstRunEndingAfter(block); block < end;) {
    if (i < runCount_ && runs_[i].first <= block) {
      uint64_t runEnd = static_cast<uint64_t>(runs_[i].first) + runs_[i].count;
      uint64_t take = (runEnd < end ? runEnd : end) - block;
      std::memcpy(buffer, runs_[i].contents + (block - runs_[i].first) * size, take * size);
      buffer += take * size;
      block += take;
      ++i;
      continue;
    }
    // A stretch not held here comes from below, up to the next run held.
    uint64_t stop = i < runCount_ && runs_[i].first < end ? runs_[i].first : end;
    if (stop <= block) {
      Check(false, "0", __LINE__);
      manager_->Report(ERR_ZR_ILLEGAL_CALL, 1, kOpRead, kStepCache, this);
      return ERR_ZR_ILLEGAL_CALL;
    }
    uint32_t take = static_cast<uint32_t>(stop - block);
    // Blocks this level grew beyond the level below have no contents yet.
    uint32_t below = BlocksBelow(stop - 1);
    uint32_t held = block > below ? 0 : static_cast<uint32_t>(below - block + 1 < take ? below - block + 1 : take);
    if (held > 0) {
      int result = previousLevel_ != nullptr
                       ? previousLevel_->LevelRead(static_cast<uint32_t>(block), held, buffer)
                       : TbReadPhysical(file_, static_cast<uint32_t>(block), held, buffer);
      if (result < 0) return result;
    }
    std::memset(buffer + static_cast<size_t>(held) * size, 0, static_cast<size_t>(take - held) * size);
    buffer += static_cast<size_t>(take) * size;
    block += take;
  }
  return 0;
}

// One block, what a record's head takes: the highest level holding it
// gives it, the levels without it are passed in one walk down. The same
// bytes and answers as LevelRead of one block.
int FileTransaction::LevelReadBlock(uint32_t block, unsigned char* buffer) {
  for (FileTransaction* level = this;;) {
    const uint32_t i = level->FirstRunEndingAfter(block);
    const size_t size = level->BlockSize();
    if (i < level->runCount_ && level->runs_[i].first <= block) {
      std::memcpy(buffer, level->runs_[i].contents + (block - level->runs_[i].first) * size, size);
      return 0;
    }
    // A block this level grew beyond the level below has no contents yet.
    FileTransaction* below = level->previousLevel_;
    if (block > level->BlocksBelow(block)) {
      std::memset(buffer, 0, size);
      return 0;
    }
    if (below == nullptr) {
      const int result = TbReadPhysical(level->file_, block, 1, buffer);
      return result < 0 ? result : 0;
    }
    level = below;
  }
}

// A level's runs lie within the blocks it knows of, and each level knows of
// at least the blocks of the level below: a block grown beyond the level
// below is found in no run beneath, so the walk needs no count of blocks.
const unsigned char* FileTransaction::HeldBlock(uint32_t block) {
  for (FileTransaction* level = this; level != nullptr; level = level->previousLevel_) {
    const uint32_t i = level->FirstRunEndingAfter(block);
    if (i < level->runCount_ && level->runs_[i].first <= block)
      return level->runs_[i].contents + static_cast<size_t>(block - level->runs_[i].first) * level->BlockSize();
  }
  return nullptr;
}

namespace {

// Writes of up to this many bytes are compared with the blocks the levels
// hold: a header rewritten whole by every commit changes in a block or two.
const size_t kComparedWrite = 4096;

// The levels whose runs a compared write follows with a position each;
// the levels below them are asked block by block.
const int kFollowedLevels = 8;

}  // namespace

// A block written with the bytes a level already holds for it leaves the
// level's contents as they are: it stays out of this level, and so out of
// the commit's recovery entry and the group's write to the file. Only bytes
// held in memory are compared; a block read from the file or beyond the
// level below is written as it comes.
//
// The blocks rise one by one, so each level's runs are searched once, for
// the first block, and the position then moves on along them (a group
// level holds the runs of many commits). The blocks that one level holds
// in one run, where no level above holds any of them, are compared in one
// stretch (a header of many small blocks, of which one changed). This
// level's position is searched again behind each stretch written into it,
// which changes its runs.
int FileTransaction::LevelWriteChanged(uint32_t first, uint32_t count, const unsigned char* buffer) {
  const size_t size = BlockSize();
  if (static_cast<size_t>(count) * size > kComparedWrite) return LevelWrite(first, count, buffer);
  FileTransaction* levels[kFollowedLevels];
  uint32_t positions[kFollowedLevels];
  int followed = 0;
  FileTransaction* rest = this;
  for (; rest != nullptr && followed < kFollowedLevels; rest = rest->previousLevel_) {
    // A level below without runs holds none of the blocks (the write
    // changes only this level's runs): it is passed over.
    if (rest != this && rest->runCount_ == 0) continue;
    levels[followed] = rest;
    positions[followed++] = rest->FirstRunEndingAfter(first);
  }
  const uint64_t end = static_cast<uint64_t>(first) + count;
  // The bytes of `block` in the highest level holding it, and in
  // `stretch` how many blocks from it on that level holds there in one
  // run with none of them held above it (1 for a level not followed).
  auto held = [&](uint32_t block, uint32_t& stretch) -> const unsigned char* {
    uint64_t limit = end;
    for (int k = 0; k < followed; ++k) {
      const FileTransaction* level = levels[k];
      uint32_t& i = positions[k];
      while (i < level->runCount_ && static_cast<uint64_t>(level->runs_[i].first) + level->runs_[i].count <= block) ++i;
      if (i == level->runCount_) continue;
      const ZrRecoveryRun& run = level->runs_[i];
      if (run.first <= block) {
        const uint64_t runEnd = static_cast<uint64_t>(run.first) + run.count;
        stretch = static_cast<uint32_t>((runEnd < limit ? runEnd : limit) - block);
        return run.contents + static_cast<size_t>(block - run.first) * size;
      }
      // The levels below give blocks only up to this level's next run.
      if (run.first < limit) limit = run.first;
    }
    stretch = 1;
    return rest != nullptr ? rest->HeldBlock(block) : nullptr;
  };
  // Each stretch of changed blocks is written once it ends.
  uint32_t start = count;
  for (uint32_t n = 0; n < count;) {
    uint32_t stretch = 1;
    const unsigned char* bytes = held(first + n, stretch);
    if (bytes != nullptr && start == count &&
        std::memcmp(bytes, buffer + static_cast<size_t>(n) * size, static_cast<size_t>(stretch) * size) == 0) {
      n += stretch;
      continue;
    }
    bool wrote = false;
    for (uint32_t j = 0; j < stretch && !wrote; ++j, ++n) {
      const bool changed = bytes == nullptr || std::memcmp(bytes + static_cast<size_t>(j) * size,
                                                           buffer + static_cast<size_t>(n) * size, size) != 0;
      if (changed && start == count) start = n;
      if (changed || start == count) continue;
      const int result = LevelWrite(first + start, n - start, buffer + static_cast<size_t>(start) * size);
      if (result != 0) return result;
      start = count;
      wrote = true;
    }
    if (wrote && n < count) positions[0] = FirstRunEndingAfter(first + n);
  }
  if (start == count) return 0;
  return LevelWrite(first + start, count - start, buffer + static_cast<size_t>(start) * size);
}

int FileTransaction::EnsureRunRoom() {
  if (runCount_ < runCapacity_) return 0;
  // The table at least doubles, so that a transaction of many records does
  // not copy it once per step.
  uint32_t capacity = runCapacity_ + (runCapacity_ > runStep_ ? runCapacity_ : runStep_);
  void* grown = zrport::Reallocate(runs_, static_cast<size_t>(capacity) * sizeof(ZrRecoveryRun));
  if (grown == nullptr) return BKS_NO_MEMORY;
  runs_ = static_cast<ZrRecoveryRun*>(grown);
  runCapacity_ = capacity;
  return 0;
}

// Blocks inside the run that holds `first` are overwritten in it; the rest
// becomes a new run, which absorbs the runs it covers wholly and joins the
// one it covers in part (taking its old tail).
int FileTransaction::LevelWrite(uint32_t first, uint32_t count, const unsigned char* buffer) {
  const size_t size = BlockSize();
  uint64_t block = first;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  uint32_t i = FirstRunEndingAfter(block);
  if (i < runCount_ && runs_[i].first <= block) {
    uint64_t runEnd = static_cast<uint64_t>(runs_[i].first) + runs_[i].count;
    uint64_t take = (runEnd < end ? runEnd : end) - block;
    std::memcpy(runs_[i].contents + (block - runs_[i].first) * size, buffer, take * size);
    buffer += take * size;
    block += take;
    ++i;
  }
  if (block >= end) return 0;
  // The runs from i on that start inside [block, end).
  uint32_t j = i;
  uint64_t tailEnd = end;
  while (j < runCount_ && runs_[j].first < end) {
    uint64_t runEnd = static_cast<uint64_t>(runs_[j].first) + runs_[j].count;
    if (runEnd > end) tailEnd = runEnd;
    ++j;
  }
  uint64_t blocks = tailEnd - block;
  unsigned char* contents = AllocateContents(static_cast<size_t>(blocks * size));
  if (contents == nullptr) return BKS_NO_MEMORY;
  if (j == i && EnsureRunRoom() != 0) {
    FreeContents(contents);
    return BKS_NO_MEMORY;
  }
  std::memcpy(contents, buffer, static_cast<size_t>((end - block) * size));
  if (tailEnd > end) {
    const ZrRecoveryRun& tail = runs_[j - 1];
    std::memcpy(contents + (end - block) * size, tail.contents + (end - tail.first) * size,
                static_cast<size_t>((tailEnd - end) * size));
  }
  for (uint32_t k = i; k < j; ++k) {
    cachedBlocks_ -= runs_[k].count;
    FreeContents(runs_[k].contents);
  }
  if (j == i) {
    std::memmove(runs_ + i + 1, runs_ + i, (runCount_ - i) * sizeof(ZrRecoveryRun));
    ++runCount_;
  } else {
    std::memmove(runs_ + i + 1, runs_ + j, (runCount_ - j) * sizeof(ZrRecoveryRun));
    runCount_ -= j - i - 1;
  }
  runs_[i] = ZrRecoveryRun{static_cast<uint32_t>(block), static_cast<uint32_t>(blocks), contents};
  cachedBlocks_ += static_cast<uint32_t>(blocks);
  return 0;
}

// A run of the level above, committed into this one: its contents move
// here when they replace a run of exactly its blocks (the replaced contents
// go back to the run given, and leave with it) or fill a gap that no run
// here touches (the run given keeps none); any other run is written as
// LevelWrite writes it. Either way this level ends with the same runs and
// bytes, without a copy of the blocks.
int FileTransaction::LevelTake(ZrRecoveryRun& run) {
  if (run.count == 0) return 0;
  const uint64_t end = static_cast<uint64_t>(run.first) + run.count;
  const uint32_t i = FirstRunEndingAfter(run.first);
  if (i < runCount_ && runs_[i].first == run.first && runs_[i].count == run.count) {
    std::swap(runs_[i].contents, run.contents);
    return 0;
  }
  if (i < runCount_ && runs_[i].first < end) return LevelWrite(run.first, run.count, run.contents);
  if (EnsureRunRoom() != 0) return BKS_NO_MEMORY;
  std::memmove(runs_ + i + 1, runs_ + i, (runCount_ - i) * sizeof(ZrRecoveryRun));
  ++runCount_;
  runs_[i] = run;
  run.contents = nullptr;
  cachedBlocks_ += run.count;
  return 0;
}

int FileTransaction::LevelGrow(uint32_t& position, uint32_t count) {
  uint32_t blocks = LevelBlocks();
  if (position != blocks + 1) {
    position = blocks + 1;
    return BKS_NOT_AT_END;
  }
  cachedBlkanz_ = blocks + count;
  grown_ = 1;
  position = cachedBlkanz_ + 1;
  return 0;
}

void FileTransaction::ReleaseRuns() {
  for (uint32_t i = 0; i < runCount_; ++i) FreeContents(runs_[i].contents);
  runCount_ = 0;
  cachedBlocks_ = 0;
  cachedBlkanz_ = 0;
  grown_ = 0;
}

namespace {

// Neighbouring runs are gathered into writes of up to this many bytes.
const size_t kGatheredWrite = 1024 * 1024;
// Neighbours that lie one after the other in memory as well go out from
// there, without a copy, once they make this many bytes.
const size_t kDirectWrite = 64 * 1024;
// New blocks of a commit from this many bytes on go to the file before the
// commit's entry, not into it: beneath it one sync of the file costs less
// than writing them twice.
const size_t kWrittenAhead = 4 * 1024 * 1024;

}  // namespace

// The runs in block order, neighbours gathered into one write: a
// transaction that wrote many small records in a row reaches the file in
// few writes, not one per record. Runs whose contents follow each other in
// memory (records appended one after the other) are written from there.
// Each run's contents go once written, so that the slabs emptied serve
// the block cache's pages of the same writes.
int FileTransaction::WriteRunsToFile(uint32_t from, bool writeback) {
  const size_t size = BlockSize();
  // Every byte of a gathered write is copied in before it goes: the buffer
  // is not cleared first.
  std::unique_ptr<unsigned char[]> gathered;
  size_t room = 0;
  for (uint32_t i = from; i < runCount_;) {
    uint32_t k = i + 1;
    size_t bytes = static_cast<size_t>(runs_[i].count) * size;
    bool direct = true;
    while (k < runCount_ && runs_[k].first == runs_[k - 1].first + runs_[k - 1].count &&
           bytes + static_cast<size_t>(runs_[k].count) * size <= kGatheredWrite) {
      if (direct && runs_[k].contents != runs_[k - 1].contents + static_cast<size_t>(runs_[k - 1].count) * size) {
        if (bytes >= kDirectWrite) break;
        direct = false;
      }
      bytes += static_cast<size_t>(runs_[k].count) * size;
      ++k;
    }
    int result = 0;
    if (direct) {
      result = TbWritePhysical(file_, runs_[i].first, static_cast<uint32_t>(bytes / size), runs_[i].contents);
    } else {
      if (bytes > room) {
        gathered.reset(new unsigned char[bytes]);
        room = bytes;
      }
      size_t at = 0;
      for (uint32_t r = i; r < k; ++r) {
        std::memcpy(gathered.get() + at, runs_[r].contents, static_cast<size_t>(runs_[r].count) * size);
        at += static_cast<size_t>(runs_[r].count) * size;
      }
      result = TbWritePhysical(file_, runs_[i].first, static_cast<uint32_t>(bytes / size), gathered.get());
    }
    if (result != 0) return result;
    if (writeback) TbStartWriteback(file_, runs_[i].first, static_cast<uint32_t>(bytes / size));
    for (; i < k; ++i) {
      FreeContents(runs_[i].contents);
      runs_[i].contents = nullptr;
    }
  }
  return 0;
}

int FileTransaction::WriteAhead(uint32_t old, bool& written) {
  written = false;
  // A file without blocks before the commit has no store header in it yet
  // that would leave the blocks beyond its end.
  if (old == 0) return 0;
  uint32_t from = runCount_;
  uint64_t blocks = 0;
  while (from > 0 && runs_[from - 1].first > old) {
    --from;
    blocks += runs_[from].count;
  }
  if (blocks * BlockSize() < kWrittenAhead) return 0;
  // The disk takes each write while the next ones are copied, so that the
  // sync before the entry finds most of them on their way.
  const int result = WriteRunsToFile(from, true);
  if (result != 0) return result;
  runCount_ = from;
  cachedBlocks_ -= static_cast<uint32_t>(blocks);
  written = true;
  return 0;
}

// Into the file: grown to the level's size (flushed when it grew), then the
// runs in block order. Into the level below: its size follows, then the
// runs. The runs are released either way; a failure names its step.
int FileTransaction::CommitInto(bool toFile, int& step) {
  int result = 0;
  if (runCount_ == 0 && grown_ == 0) {
    ReleaseRuns();
    return 0;
  }
  uint32_t blocks = LevelBlocks();
  if (toFile) {
    uint32_t total = tb::RecomputeTotal(file_);
    if (blocks > total) {
      uint32_t position = total + 1;
      step = kStepGrowth;
      result = TbGrowPhysical(file_, position, blocks - total);
    }
    // A failed growth ends the commit with its own code; the runs are not
    // written into a file shorter than the level.
    if (result == 0 && grown_) result = TbFlush(file_);
    if (result == 0) {
      step = kStepFile;
      result = WriteRunsToFile();
    }
  } else {
    FileTransaction* below = previousLevel_;
    step = kStepLower;
    if (blocks > below->LevelBlocks()) below->cachedBlkanz_ = blocks;
    if (grown_) below->grown_ = 1;
    if (below->runCount_ == 0) {
      // Into a level without runs the runs move as they are: written one by
      // one they would become the same runs with copies of the same bytes.
      std::swap(runs_, below->runs_);
      std::swap(runCapacity_, below->runCapacity_);
      below->runCount_ = runCount_;
      below->cachedBlocks_ += cachedBlocks_;
      runCount_ = 0;
    }
    for (uint32_t i = 0; result == 0 && i < runCount_; ++i) result = below->LevelTake(runs_[i]);
  }
  if (result != 0) manager_->Report(result, 1, kOpLevelCommit, step, this);
  ReleaseRuns();
  return result;
}
