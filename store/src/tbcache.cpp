// The read cache of a logical block file. Pages are numbered from block 1 in
// runs of PageBlocks() blocks; only a page wholly inside the file is held, so
// growth at the end never touches one. The cache is written through: a write
// reaches the file first and the cached pages after it, so any read may also
// go straight to the file and find the same bytes.
#include "tbcache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "port/bksport.h"

namespace tb {

namespace {

const size_t kPageBytes = 4096;
const size_t kSlabBytes = 2 * 1024 * 1024;
// Fewer pages than this make no cache worth its lookups.
const size_t kLeastFrames = 16;
// The pages after a missing one that a reader walking on through the file
// has read with it, at the least (256 KB of 4 KB pages).
const uint32_t kWalkAhead = 63;

// Whole slabs of caches that ended, and the slabs of a committed level's
// contents, their pages present still, for the caches made after them and
// the caches growing: a file opened again, or a commit's pages taken in,
// uses them instead of memory that the kernel clears and maps page by
// page, which cost more than reading the file's pages into it. As many as a cache's default budget
// (64 MB) holds, at most.
const size_t kKeptSlabs = 64u * 1024 * 1024 / kSlabBytes;
std::mutex keptMutex;
unsigned char* keptSlabs[kKeptSlabs];
size_t keptCount = 0;

unsigned char* KeptSlab() {
  std::lock_guard<std::mutex> hold(keptMutex);
  return keptCount != 0 ? keptSlabs[--keptCount] : nullptr;
}

bool KeepSlab(unsigned char* slab) {
  std::lock_guard<std::mutex> hold(keptMutex);
  if (keptCount == kKeptSlabs) return false;
  keptSlabs[keptCount++] = slab;
  return true;
}

// log2 of a power of two, else -1.
int ShiftOf(uint32_t count) {
  if (count == 0 || (count & (count - 1)) != 0) return -1;
  int shift = 0;
  while ((uint32_t{1} << shift) != count) ++shift;
  return shift;
}

}  // namespace

BlockCache::BlockCache(uint32_t blockSize, uint64_t budget)
    : blockSize_(blockSize),
      pageBlocks_(blockSize >= kPageBytes ? 1 : static_cast<uint32_t>(kPageBytes / blockSize)),
      pageShift_(ShiftOf(pageBlocks_)),
      pageBytes_(static_cast<size_t>(pageBlocks_) * blockSize),
      maxFrames_(budget / pageBytes_ > kLeastFrames ? static_cast<size_t>(budget / pageBytes_) : kLeastFrames) {}

BlockCache::Entry* BlockCache::Slot(uint64_t page) {
  const uint64_t chunk = page >> kChunkShift;
  if (chunk >= index_.size()) {
    try {
      index_.resize(chunk + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  if (index_[chunk] == nullptr) {
    Entry* entries = new (std::nothrow) Entry[kChunkPages];
    if (entries == nullptr) return nullptr;
    for (uint32_t i = 0; i < kChunkPages; ++i) entries[i] = Entry{nullptr, kNoFrame, false};
    index_[chunk].reset(entries);
  }
  return &index_[chunk][page & (kChunkPages - 1)];
}

void BlockCache::Release(Frame& frame) {
  if (frame.held) {
    *Find(frame.page) = Entry{nullptr, kNoFrame, false};
    --held_;
  }
  frame.held = false;
}

void BlockCache::FreeSlab::operator()(unsigned char* slab) const {
  if (!keep || !KeepSlab(slab)) std::free(slab);
}

// Marks are plain words: their room is given back without a destructor.
void BlockCache::FreeMarks::operator()(CheckMarks* marks) const { std::free(marks); }

bool BlockCache::AdoptSlab(unsigned char* slab) {
  // As a kept slab of its own, it asks for a huge page (a hint only).
  bksport::AdviseHugePages(slab, kSlabBytes);
  return KeepSlab(slab);
}

unsigned char* BlockCache::TakeKeptSlab() { return KeptSlab(); }

size_t BlockCache::KeptSlabs() {
  std::lock_guard<std::mutex> hold(keptMutex);
  return keptCount;
}

BlockCache::Frame* BlockCache::TakeFrame() {
  if (frames_.size() < maxFrames_) {
    if (Frame* fresh = FreshFrame()) return fresh;
    if (frames_.empty()) return nullptr;
  }
  // Two turns of the clock clear every mark: a frame is found unless all
  // are pinned.
  for (size_t turned = 0; turned < 2 * frames_.size(); ++turned) {
    if (hand_ >= frames_.size()) hand_ = 0;
    Frame& frame = frames_[hand_++];
    if (frame.pins != 0) continue;
    if (frame.held) {
      Entry* entry = Find(frame.page);
      if (entry->referenced) {
        entry->referenced = false;
        continue;
      }
    }
    Release(frame);
    return &frame;
  }
  return nullptr;
}

BlockCache::Frame* BlockCache::FreshFrame() {
  if (frames_.size() < maxFrames_) {
    // Room for every frame's marks; the pages of those never made stay
    // untouched.
    if (marks_ == nullptr) {
      marks_.reset(static_cast<CheckMarks*>(std::malloc(2 * maxFrames_ * sizeof(CheckMarks))));
      if (marks_ == nullptr) return nullptr;
    }
    if (slabFree_ == 0) {
      // The slabs grow with the cache, from 16 pages to 2 MB: a small file
      // takes little memory.
      const size_t most = std::max<size_t>(kSlabBytes / pageBytes_, 1);
      size_t frames = std::min(std::max(kLeastFrames, frames_.size()), most);
      frames = std::min(frames, maxFrames_ - frames_.size());
      // A whole slab, taken by a cache already large, is made present at
      // once: its frames fill soon, and one call costs less than a fault
      // at the first read into each page. One of 2 MB is taken back from
      // an ended cache where one is kept, and kept again at the end; it
      // lies on a 2 MB boundary. A fresh slab keeps plain pages: a fresh
      // huge page costs the kernel a free block of its size, often one it
      // must first take back from the host, and is made present several
      // times slower than the same bytes in plain pages.
      const size_t bytes = frames * pageBytes_;
      const bool whole = frames == most && bytes % kPageBytes == 0;
      const bool keep = whole && bytes == kSlabBytes;
      unsigned char* slab = keep ? KeptSlab() : nullptr;
      if (slab == nullptr) {
        slab = static_cast<unsigned char*>(keep    ? std::aligned_alloc(kSlabBytes, bytes)
                                           : whole ? std::aligned_alloc(kPageBytes, bytes)
                                                   : std::malloc(bytes));
        if (slab != nullptr && whole) bksport::PopulatePages(slab, bytes);
      }
      std::unique_ptr<unsigned char, FreeSlab> owned(slab, FreeSlab{keep});
      if (slab != nullptr) {
        try {
          slabs_.reserve(slabs_.size() + 1);
          slabFree_ = frames;
          slabNext_ = slab;
          slabs_.push_back(std::move(owned));
        } catch (const std::bad_alloc&) {
        }
      }
    }
    if (slabFree_ > 0) {
      CheckMarks* marks = MarksOf(static_cast<uint32_t>(frames_.size()));
      new (marks) CheckMarks(0);
      new (marks + 1) CheckMarks(0);
      frames_.push_back(Frame{0, false, slabNext_, 0});
      slabNext_ += pageBytes_;
      --slabFree_;
      return &frames_.back();
    }
  }
  return nullptr;
}

BlockCache::Entry* BlockCache::Load(tbh_t* tbh, uint64_t page, Transfer read, int& result, uint32_t ahead,
                                    uint32_t total) {
  result = 0;
  Entry* found = Find(page);
  if (found != nullptr && found->frame != kNoFrame) {
    found->referenced = true;
    return found;
  }
  Entry* slot = Slot(page);
  if (slot == nullptr) return nullptr;
  if (ahead != 0) {
    // A miss right behind the pages the last miss read in continues a walk
    // through the file: while the budget has fresh frames for them, it
    // reads on further than asked, so that the walk takes its pages in
    // fewer and larger reads and no page held gives way to them.
    if (page == walkNext_ && ahead < kWalkAhead && frames_.size() + kWalkAhead < maxFrames_) ahead = kWalkAhead;
    LoadAhead(tbh, page, slot, read, ahead, total);
    if (slot->frame != kNoFrame) return slot;
  }
  Frame* frame = TakeFrame();
  if (frame == nullptr) return nullptr;
  result = read(tbh, FirstBlockOf(page), pageBlocks_, frame->bytes);
  if (result != 0) return nullptr;  // the frame stays free
  ClearMarks(*frame);
  frame->page = static_cast<uint32_t>(page);
  frame->held = true;
  *slot = Entry{frame->bytes, static_cast<uint32_t>(frame - frames_.data()), true};
  ++held_;
  return slot;
}

void BlockCache::LoadAhead(tbh_t* tbh, uint64_t page, Entry* slot, Transfer read, uint32_t ahead,
                           uint32_t total) {
  // A quarter of the budget at most, so that pages read ahead are not
  // taken for the ones after them before their reader comes.
  const size_t most = std::min<size_t>(ahead, maxFrames_ / 4) + 1;
  // The run: `page` (missing) and the missing pages after it, each with a
  // frame pinned meanwhile, so that the clock hands none out twice, and
  // its index entry, found once (entries never move).
  std::vector<uint32_t>& run = run_;
  std::vector<Entry*>& entries = runEntries_;
  run.clear();
  entries.clear();
  for (uint64_t next = page; run.size() < most; ++next) {
    if (FirstBlockOf(next) + uint64_t{pageBlocks_} - 1 > total) break;
    Entry* entry = slot;
    if (next != page) {
      // A page held ends the run; Slot makes no part of the index there.
      if ((entry = Slot(next)) == nullptr || entry->frame != kNoFrame) break;
    }
    Frame* frame = TakeFrame();
    if (frame == nullptr) break;
    ++frame->pins;
    run.push_back(static_cast<uint32_t>(frame - frames_.data()));
    entries.push_back(entry);
  }
  // Frames lying one after the other in memory take their pages in one
  // transfer.
  bool failed = false;
  for (size_t at = 0; at < run.size();) {
    size_t end = at + 1;
    while (end < run.size() && frames_[run[end]].bytes == frames_[run[end - 1]].bytes + pageBytes_) ++end;
    if (!failed) failed = read(tbh, FirstBlockOf(page + at), static_cast<uint32_t>((end - at) * pageBlocks_),
                               frames_[run[at]].bytes) != 0;
    for (size_t k = at; k < end; ++k) {
      Frame& frame = frames_[run[k]];
      --frame.pins;
      if (failed) continue;  // the frame stays free
      ClearMarks(frame);
      frame.page = static_cast<uint32_t>(page + k);
      frame.held = true;
      *entries[k] = Entry{frame.bytes, run[k], true};
      ++held_;
    }
    at = end;
  }
  walkNext_ = failed ? kNoWalk : page + run.size();
}

int BlockCache::Read(tbh_t* tbh, uint32_t first, uint32_t count, unsigned char* buffer, uint32_t total,
                     Transfer read) {
  std::lock_guard<ZrPlainLock> hold(lock_);
  const uint64_t end = static_cast<uint64_t>(first) + count;
  uint64_t block = first;
  while (block < end) {
    const uint64_t page = PageOf(static_cast<uint32_t>(block));
    const uint64_t pageFirst = FirstBlockOf(page);
    const uint64_t pageEnd = pageFirst + pageBlocks_;
    // The file's last, partial page is read as it stands.
    if (pageEnd - 1 > total) return read(tbh, static_cast<uint32_t>(block), static_cast<uint32_t>(end - block), buffer);
    const uint64_t take = (pageEnd < end ? pageEnd : end) - block;
    int result = 0;
    const Entry* entry = Load(tbh, page, read, result);
    if (result != 0) return result;
    if (entry == nullptr) return read(tbh, static_cast<uint32_t>(block), static_cast<uint32_t>(end - block), buffer);
    const unsigned char* bytes = entry->bytes;
    std::memcpy(buffer, bytes + (block - pageFirst) * blockSize_, static_cast<size_t>(take) * blockSize_);
    buffer += static_cast<size_t>(take) * blockSize_;
    block += take;
  }
  return 0;
}

void BlockCache::Prefetch(uint32_t first, uint32_t count) { PrefetchBytes(first, uint64_t{count} * blockSize_); }

void BlockCache::PrefetchBytes(uint32_t first, uint64_t size) {
  std::lock_guard<ZrPlainLock> hold(lock_);
  if (held_ == 0 || first == 0 || size == 0) return;
  const uint64_t page = PageOf(first);
  const Entry* found = Find(page);
  if (found == nullptr || found->frame == kNoFrame) return;
  const uint64_t from = (first - FirstBlockOf(page)) * blockSize_;
  const unsigned char* bytes = found->bytes + from;
  const uint64_t rest = uint64_t{pageBlocks_} * blockSize_ - from;
  const uint64_t end = size < rest ? size : rest;
  for (uint64_t offset = 0; offset < end; offset += 64) __builtin_prefetch(bytes + offset);
  if (const CheckMarks* marks = PageMarks(found->frame)) __builtin_prefetch(marks, 1);
}

void BlockCache::PrefetchEntry(uint32_t first) {
  std::lock_guard<ZrPlainLock> hold(lock_);
  if (held_ == 0 || first == 0) return;
  const uint64_t page = PageOf(first);
  const uint64_t chunk = page >> kChunkShift;
  if (chunk < index_.size() && index_[chunk] != nullptr)
    __builtin_prefetch(&index_[chunk][page & (kChunkPages - 1)]);
}

const unsigned char* BlockCache::Pin(tbh_t* tbh, uint32_t first, uint32_t total, Transfer read, uint32_t& frame,
                                     uint32_t ahead, CheckMarks** marks) {
  // Without `read` a page not held is left alone.
  if (read == nullptr) return PinHeld(first, total, frame, marks);
  std::lock_guard<ZrPlainLock> hold(lock_);
  const uint64_t page = PageOf(first);
  if (FirstBlockOf(page) + uint64_t{pageBlocks_} - 1 > total) return nullptr;
  int result = 0;
  // A hit as Load takes it, without the call; a miss is loaded.
  Entry* entry = Find(page);
  if (entry != nullptr && entry->frame != kNoFrame)
    entry->referenced = true;
  else
    entry = Load(tbh, page, read, result, ahead, total);
  if (entry == nullptr) return nullptr;
  return Take(*entry, frame, marks);
}

int BlockCache::LookHeld(uint32_t first, uint32_t total, Look look, void* arg, tbh_t* tbh, Transfer read,
                         uint32_t ahead) {
  std::lock_guard<ZrPlainLock> hold(lock_);
  const uint64_t page = PageOf(first);
  const uint64_t pageFirst = FirstBlockOf(page);
  if (pageFirst + uint64_t{pageBlocks_} - 1 > total) return -1;
  Entry* entry = Find(page);
  if (entry != nullptr && entry->frame != kNoFrame) {
    // A hit as Pin takes it.
    entry->referenced = true;
  } else {
    // A miss is read in as Read reads it, so that the reader that would
    // read the blocks next finds them here at once.
    int result = 0;
    if (read == nullptr || (entry = Load(tbh, page, read, result, ahead, total)) == nullptr) return -1;
  }
  return look(entry->bytes + (first - pageFirst) * blockSize_, PageMarks(entry->frame), arg) ? 1 : 0;
}

void BlockCache::Unpin(const uint32_t* frames, size_t count) {
  if (count == 0) return;
  std::lock_guard<ZrPlainLock> hold(lock_);
  for (size_t i = 0; i < count; ++i) --frames_[frames[i]].pins;
}

void BlockCache::Update(uint32_t first, uint32_t count, const unsigned char* buffer) {
  std::lock_guard<ZrPlainLock> hold(lock_);
  const bool room = frames_.size() < maxFrames_;
  if (held_ == 0 && !room) return;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (uint64_t block = first; block < end;) {
    const uint64_t page = PageOf(static_cast<uint32_t>(block));
    const uint64_t pageFirst = FirstBlockOf(page);
    const uint64_t pageEnd = pageFirst + pageBlocks_;
    const uint64_t take = (pageEnd < end ? pageEnd : end) - block;
    Entry* found = Find(page);
    if ((found == nullptr || found->frame == kNoFrame) && room && take == pageBlocks_) {
      // The file holds the page whole now, as written.
      Entry* slot = found != nullptr ? found : Slot(page);
      Frame* frame = slot != nullptr ? FreshFrame() : nullptr;
      if (frame != nullptr) {
        std::memcpy(frame->bytes, buffer + (block - first) * blockSize_, pageBytes_);
        ClearMarks(*frame);
        frame->page = static_cast<uint32_t>(page);
        frame->held = true;
        *slot = Entry{frame->bytes, static_cast<uint32_t>(frame - frames_.data()), false};
        ++held_;
      }
    } else if (found != nullptr && found->frame != kNoFrame) {
      Frame& frame = frames_[found->frame];
      // A pinned page keeps its bytes for its readers: it leaves the cache.
      if (frame.pins != 0)
        Release(frame);
      else {
        std::memcpy(found->bytes + (block - pageFirst) * blockSize_, buffer + (block - first) * blockSize_,
                    static_cast<size_t>(take) * blockSize_);
        ClearMarks(frame);
      }
    }
    block += take;
  }
}

void BlockCache::Drop(uint32_t first, uint32_t count) {
  std::lock_guard<ZrPlainLock> hold(lock_);
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (uint64_t page = PageOf(first); FirstBlockOf(page) < end; ++page) {
    const Entry* found = Find(page);
    if (found != nullptr && found->frame != kNoFrame) Release(frames_[found->frame]);
  }
}

void BlockCache::Clear() {
  std::lock_guard<ZrPlainLock> hold(lock_);
  for (Frame& frame : frames_) Release(frame);
}

size_t BlockCache::Pages() {
  std::lock_guard<ZrPlainLock> hold(lock_);
  return held_;
}

}  // namespace tb
