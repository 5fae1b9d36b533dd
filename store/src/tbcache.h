// The read cache of a logical block file: whole pages of blocks (4 KB, or
// one block where blocks are larger) that reads fill and serve, kept equal to
// the file by every write through the handle, bounded by a byte budget with
// the clock's second chance. A handle keeps one only while no other opener
// may write the file (its share field denies writing to others), so that
// nothing changes the file beneath it.
#ifndef TBCACHE_H
#define TBCACHE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zrplainlock.h"

struct tbh_t;

namespace tb {

const uint32_t kNoFrame = 0xFFFFFFFFu;
const uint32_t kChunkShift = 10;
const uint32_t kChunkPages = 1u << kChunkShift;

// The records of a cached page whose checksums a reader found right, a bit
// for the block each starts at: cleared whenever the frame's bytes change,
// so that a record read again from the same bytes is not summed again. A
// page's marks are two words: those bits, then kCrossedInto, set while
// the record that runs on into the page from the page before was found
// right with this page's bytes as they stand (its own bit in the page
// before tells the same of that page's bytes).
using CheckMarks = std::atomic<uint64_t>;
const uint64_t kCrossedInto = 1;

class BlockCache {
 public:
  // The page transfer of the physical layer: `count` blocks from `first`.
  using Transfer = int (*)(tbh_t* tbh, uint32_t first, uint32_t count, unsigned char* buffer);

  BlockCache(uint32_t blockSize, uint64_t budget);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // Blocks first .. first + count - 1, all of them existing: pages that lie
  // wholly within the file's `total` blocks come from the cache (a missing
  // one is read whole through `read` first), the rest straight through it.
  int Read(tbh_t* tbh, uint32_t first, uint32_t count, unsigned char* buffer, uint32_t total, Transfer read);
  // After the blocks reached the file: the cached pages they touch take them,
  // and a page they cover whole that is not held is taken in while the
  // budget has room for it without evicting another, so that a read soon
  // after a write finds its pages here.
  void Update(uint32_t first, uint32_t count, const unsigned char* buffer);
  // After a failed write, whose blocks the file may or may not hold now.
  void Drop(uint32_t first, uint32_t count);
  void Clear();
  // Asks the processor to fetch the cached bytes of `count` blocks from
  // `first`, when their page is held, and the page's check marks, which a
  // read of a record there looks at and sets; a hint that reads nothing
  // itself.
  void Prefetch(uint32_t first, uint32_t count);
  // The same for the first `size` bytes from block `first`, as far as its
  // page reaches: a reader of a record of known size asks for its lines.
  void PrefetchBytes(uint32_t first, uint64_t size);
  // An earlier hint: the index entry of the page of block `first`, which
  // Prefetch and Read look up, is fetched meanwhile.
  void PrefetchEntry(uint32_t first);
  // The page of block `first`, wholly inside the file's `total` blocks, held
  // where it lies for a reader that looks at its bytes after the call (read
  // in through `read` when missing): until Unpin of `frame` its bytes stay
  // as they are and its frame is not given to another page; a write to the
  // page meanwhile takes it out of the cache instead of changing it, so the
  // next read brings the new bytes from the file. Null, holding nothing,
  // where the page reaches past the file, no frame is free or the read failed.
  // A missing page is read together with up to `ahead` pages after it
  // that the reader will want, as far as they are missing and inside the
  // file: a reader going through the file takes its pages in few reads.
  // `marks`, when asked for, are the page's check marks, to be looked at
  // and set only while it is pinned (null for pages of over 64 blocks).
  // Without `read` only a page held already is pinned: nothing is read.
  const unsigned char* Pin(tbh_t* tbh, uint32_t first, uint32_t total, Transfer read, uint32_t& frame,
                           uint32_t ahead = 0, CheckMarks** marks = nullptr);
  // Pin without `read`, taken in by its caller: only a page held already
  // is pinned, as Pin pins it then.
  const unsigned char* PinHeld(uint32_t first, uint32_t total, uint32_t& frame, CheckMarks** marks = nullptr) {
    std::lock_guard<ZrPlainLock> hold(lock_);
    const uint64_t page = PageOf(first);
    if (FirstBlockOf(page) + uint64_t{pageBlocks_} - 1 > total) return nullptr;
    Entry* entry = Find(page);
    if (entry == nullptr || entry->frame == kNoFrame) return nullptr;
    entry->referenced = true;
    return Take(*entry, frame, marks);
  }
  void Unpin(const uint32_t* frames, size_t count);
  // A reader's look at the bytes of a page held already: `bytes` is the
  // address of the block asked for, `marks` the page's check marks (null for
  // pages of over 64 blocks); both only to be used during the call.
  using Look = bool (*)(const unsigned char* bytes, CheckMarks* marks, void* arg);
  // Shows the block `first` of a page the cache holds, the page wholly
  // inside the file's `total` blocks, to `look` while the cache is held
  // still, so that no write changes the bytes meanwhile and no pin is
  // taken and given back: look's answer (1 or 0), or -1 with look not
  // called where the page is not held. Nothing is read from the file
  // without `read`; with it a missing page is read in first, as Read takes
  // it in (-1 when that finds no frame or fails), together with the missing
  // ones of the `ahead` pages after it as Pin reads them.
  int LookHeld(uint32_t first, uint32_t total, Look look, void* arg, tbh_t* tbh = nullptr, Transfer read = nullptr,
               uint32_t ahead = 0);
  // LookHeld without `read` for a look the caller's code takes in: `look`
  // (bytes, marks) -> bool is called where it stands, not through a
  // pointer, so that a hit costs the lock and the look alone.
  template <typename Looker>
  int LookHeldWith(uint32_t first, uint32_t total, Looker&& look) {
    std::lock_guard<ZrPlainLock> hold(lock_);
    const uint64_t page = PageOf(first);
    const uint64_t pageFirst = FirstBlockOf(page);
    if (pageFirst + uint64_t{pageBlocks_} - 1 > total) return -1;
    Entry* entry = Find(page);
    if (entry == nullptr || entry->frame == kNoFrame) return -1;
    // A hit as Pin takes it.
    entry->referenced = true;
    return look(entry->bytes + (first - pageFirst) * blockSize_, PageMarks(entry->frame)) ? 1 : 0;
  }

  uint32_t PageBlocks() const { return pageBlocks_; }
  // Pages held now.
  size_t Pages();
  // Slabs of ended caches kept for the caches made next.
  static size_t KeptSlabs();
  // A block of 2 MB on a 2 MB boundary that std::free takes back, whose
  // pages are present, joins the kept slabs for the caches' growth; false
  // (the block stays the caller's) when as many are kept as may be.
  static bool AdoptSlab(unsigned char* slab);
  // One of the kept slabs, taken out for another use (null when none is
  // kept): a block of 2 MB on a 2 MB boundary, its pages present, that
  // std::free takes back.
  static unsigned char* TakeKeptSlab();

 private:
  struct Frame {
    uint32_t page;
    bool held;             // the index maps `page` to this frame
    unsigned char* bytes;  // inside one of the slabs
    uint32_t pins;         // readers looking at the bytes in place
  };
  // The index entry of a page. A held page's entry carries its frame's
  // bytes and the clock's mark, so that a hit (and a prefetch) reads the
  // entry and the page and never the frame table; the page's check marks
  // are found by the frame's number alone.
  struct Entry {
    unsigned char* bytes;  // null while no frame holds the page
    uint32_t frame;        // kNoFrame then
    bool referenced;
  };
  // A whole slab of 2 MB (`keep`) is kept for a later cache while there
  // is room, any other one freed.
  struct FreeSlab {
    bool keep = false;
    void operator()(unsigned char* slab) const;
  };
  struct FreeMarks {
    void operator()(CheckMarks* marks) const;
  };
  // A pin of the held page of `entry`: its frame and marks, and its bytes.
  const unsigned char* Take(const Entry& entry, uint32_t& frame, CheckMarks** marks) {
    frame = entry.frame;
    ++frames_[frame].pins;
    if (marks != nullptr) *marks = PageMarks(frame);
    return entry.bytes;
  }

  // Every read and hint finds its page: a shift where the page holds a
  // power of two of blocks (any block size that divides a page), else a
  // division.
  uint64_t PageOf(uint32_t block) const {
    const uint64_t offset = static_cast<uint64_t>(block) - 1;
    return pageShift_ >= 0 ? offset >> pageShift_ : offset / pageBlocks_;
  }
  uint32_t FirstBlockOf(uint64_t page) const { return static_cast<uint32_t>(page * pageBlocks_ + 1); }
  // A frame for a new page, not held: a fresh one while the budget allows,
  // else the first one the clock finds free or unreferenced (null when
  // memory ran out before the first).
  // Pinned frames are never taken.
  Frame* TakeFrame();
  // A frame never used yet while the budget allows one, else null.
  Frame* FreshFrame();
  // The entry of `page` holding it, read in through `read` when missing
  // (with the missing ones of the `ahead` pages after it inside the file's
  // `total` blocks): null without a frame (`result` 0) or when the read
  // failed (`result`).
  Entry* Load(tbh_t* tbh, uint64_t page, Transfer read, int& result, uint32_t ahead = 0, uint32_t total = 0);
  // The missing pages after `page` up to `ahead` of them, read into frames
  // of their own in as few transfers as the frames' places allow; the
  // first failure ends them, leaving its pages out. A miss at the page
  // behind them reads at least kWalkAhead pages after it.
  // `slot` is the index entry of `page`.
  void LoadAhead(tbh_t* tbh, uint64_t page, Entry* slot, Transfer read, uint32_t ahead, uint32_t total);
  void Release(Frame& frame);
  // The index entry of `page`. Find answers null for a page whose part of
  // the index was never made; Slot makes it (null when memory ran out).
  Entry* Find(uint64_t page) {
    const uint64_t chunk = page >> kChunkShift;
    if (chunk >= index_.size() || index_[chunk] == nullptr) return nullptr;
    return &index_[chunk][page & (kChunkPages - 1)];
  }
  Entry* Slot(uint64_t page);

  // Every read and hint of a record takes it: a lock of one word, in line.
  ZrPlainLock lock_;
  const uint32_t blockSize_;
  const uint32_t pageBlocks_;
  const int pageShift_;  // log2 of pageBlocks_, -1 when it is no power of two
  const size_t pageBytes_;
  const size_t maxFrames_;
  std::vector<Frame> frames_;
  // Frames' memory in slabs of up to 2 MB, taken as the cache grows.
  std::vector<std::unique_ptr<unsigned char, FreeSlab>> slabs_;
  // The frames' check marks by frame, two words each, room for the
  // budget's frames taken with the first one (each made with its frame),
  // so that they never move.
  std::unique_ptr<CheckMarks, FreeMarks> marks_;
  // The check marks of a frame's bytes, cleared when they change.
  CheckMarks* MarksOf(uint32_t frame) { return marks_.get() + 2 * static_cast<size_t>(frame); }
  void ClearMarks(const Frame& frame) {
    CheckMarks* marks = MarksOf(static_cast<uint32_t>(&frame - frames_.data()));
    marks[0].store(0, std::memory_order_relaxed);
    marks[1].store(0, std::memory_order_relaxed);
  }
  // Those a reader of the frame's page gets: none where a page holds
  // more blocks than a mark word has bits.
  CheckMarks* PageMarks(uint32_t frame) { return pageBlocks_ <= 64 ? MarksOf(frame) : nullptr; }
  size_t slabFree_ = 0;             // frames left in the last slab
  unsigned char* slabNext_ = nullptr;  // the next of them
  // page -> entry, in chunks of kChunkPages made on first use
  std::vector<std::unique_ptr<Entry[]>> index_;
  size_t held_ = 0;
  size_t hand_ = 0;
  // The page right behind the pages the last miss read ahead (kNoWalk:
  // none).
  static constexpr uint64_t kNoWalk = ~uint64_t{0};
  uint64_t walkNext_ = kNoWalk;
  std::vector<uint32_t> run_;  // LoadAhead's frames, kept for their memory
  std::vector<Entry*> runEntries_;  // and their pages' index entries
};

}  // namespace tb

#endif
