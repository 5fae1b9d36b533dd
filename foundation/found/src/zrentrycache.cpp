// The entry cache and the entry stack. The cache's blocks and given-back
// entries are chained through their first 8 bytes; the links are copied
// with memcpy because an entry need only be aligned to the cache's
// alignment. Blocks come from the heap through mmResize, so a shortage
// reaches the memory handler.
#include "zrentrycache.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "zrassert.h"
#include "zrmemory.h"

namespace {

// Hands out entries of one size cut from larger blocks and, separately, runs a ring of entries
// with a current position inside a buffer the caller supplies. The cache serves a request from the
// given-back entries first, then from the newest block, then from a spare or new block. Giving
// back everything only moves the blocks to the spare chain; Clear releases them. In the ring,
// GetNextEntry and GetPrevEntry offer a neighbour and SetCurrentEntryWithTest makes the move.
const uint32_t kDefaultBlockBytes = 494;

}  // namespace

// ---- ZrEntryCache

ZrEntryCache::ZrEntryCache(uint32_t entrySize, uint32_t perBlock, uint16_t alignment) {
  Init(entrySize, perBlock, alignment);
}

// Only the sizes are copied: two caches chaining the same blocks would both release them.
ZrEntryCache::ZrEntryCache(const ZrEntryCache& other)
    : entrySize_(other.entrySize_), perBlock_(other.perBlock_), alignment_(other.alignment_) {}

ZrEntryCache::~ZrEntryCache() { Clear(); }

void ZrEntryCache::Init(uint32_t entrySize, uint32_t perBlock, uint16_t alignment) {
  // The old blocks must go first, since TakeBlock reuses a spare block without checking its size.
  Clear();
  uint64_t size = entrySize < kLinkSize ? kLinkSize : entrySize;
  // Rounds up to a multiple of the alignment: 20 bytes aligned to 8 become 24, and with perBlock 0
  // a block then holds 494 / 24 = 20 entries.
  if (alignment > 1) size = (size + alignment - 1) / alignment * alignment;
  entrySize_ = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  alignment_ = alignment;
  perBlock_ = perBlock;
  if (perBlock_ == 0) {
    perBlock_ = kDefaultBlockBytes / entrySize_;
    if (perBlock_ == 0) perBlock_ = 1;
  }
}

void* ZrEntryCache::NextOf(void* linked) {
  void* next;
  std::memcpy(&next, linked, sizeof next);
  return next;
}

void ZrEntryCache::SetNext(void* linked, void* next) { std::memcpy(linked, &next, sizeof next); }

void* ZrEntryCache::TakeBlock() {
  if (spare_ != nullptr) {
    void* block = spare_;
    spare_ = NextOf(block);
    return block;
  }
  uint64_t bytes = kLinkSize + static_cast<uint64_t>(perBlock_) * entrySize_;
  if (bytes > INT_MAX) return nullptr;
  void* block = nullptr;
  if (mmResize(&block, static_cast<int>(bytes)) != 0) return nullptr;
  return block;
}

void* ZrEntryCache::GetEntry() {
  if (free_ != nullptr) {
    void* entry = free_;
    free_ = NextOf(entry);
    return entry;
  }
  if (remaining_ < entrySize_) {
    void* block = TakeBlock();
    if (block == nullptr) return nullptr;
    SetNext(block, inUse_);
    if (inUse_ == nullptr) oldestInUse_ = block;
    inUse_ = block;
    // Entries are cut from the top down: with 20 entries of 24 bytes this starts at 480, the first
    // entry lies at offset 8 + 456 and the last at 8.
    remaining_ = perBlock_ * entrySize_;
  }
  remaining_ -= entrySize_;
  return static_cast<char*>(inUse_) + kLinkSize + remaining_;
}

// The link overwrites the start of the entry's content. An entry must not be given back again
// before it is handed out anew, or the chain would loop.
void ZrEntryCache::UngetEntry(void* entry) {
  if (entry == nullptr) return;
  SetNext(entry, free_);
  free_ = entry;
}

void ZrEntryCache::UngetAllEntries() {
  if (inUse_ != nullptr) {
    // The oldest block is the tail of the chain in use, so the whole chain joins the spare blocks
    // in one step.
    SetNext(oldestInUse_, spare_);
    spare_ = inUse_;
  }
  inUse_ = nullptr;
  oldestInUse_ = nullptr;
  // These entries lie in blocks that are now spare; keeping them would hand out the same memory
  // twice.
  free_ = nullptr;
  remaining_ = 0;
}

void ZrEntryCache::Clear() {
  UngetAllEntries();
  while (spare_ != nullptr) {
    void* block = spare_;
    spare_ = NextOf(block);
    mmResize(&block, 0);
  }
}

// ---- ZrEntryStack

ZrEntryStack::ZrEntryStack(ZrTransactionContext* context, char* buffer, uint16_t entrySize,
                           uint16_t count, ZrEntryStackCallback enter, ZrEntryStackCallback leave)
    : context_(context),
      first_(buffer),
      last_(buffer),
      oldest_(buffer),
      newest_(buffer),
      current_(buffer),
      entrySize_(entrySize),
      count_(count),
      enter_(enter),
      leave_(leave) {
  if (count == 0) {
    ZARN_assert("count > 0", "src\\zrentrystack", __LINE__);
    count = 1;  // the buffer must hold the first entry at least
  }
  count_ = count;
  last_ = buffer + static_cast<size_t>(count - 1) * entrySize;
  Enter(current_);
}

ZrEntryStack::~ZrEntryStack() {
  if (leave_ == nullptr) return;
  for (char* entry = oldest_;; entry = After(entry)) {
    leave_(context_, entry);
    // Tested after the callback, so that a ring with a single entry gets its call too.
    if (entry == newest_) break;
  }
}

char* ZrEntryStack::After(char* entry) const { return entry == last_ ? first_ : entry + entrySize_; }

char* ZrEntryStack::Before(char* entry) const { return entry == first_ ? last_ : entry - entrySize_; }

void ZrEntryStack::Enter(char* entry) {
  if (enter_ != nullptr) enter_(context_, entry);
}

// Leaves current_ alone. Past the newest entry the ring grows by one and the entry is entered;
// null means that the ring is full.
char* ZrEntryStack::GetNextEntry() {
  char* next = After(current_);
  if (next == oldest_) return nullptr;
  if (current_ == newest_) {
    newest_ = next;
    Enter(next);
  }
  return next;
}

char* ZrEntryStack::GetPrevEntry() {
  char* previous = Before(current_);
  if (previous == newest_) return nullptr;
  if (current_ == oldest_) {
    oldest_ = previous;
    Enter(previous);
  }
  return previous;
}

char* ZrEntryStack::SetCurrentEntryWithTest(void* entry) {
  char* candidate = static_cast<char*>(entry);
  if (candidate < first_ || candidate > last_) return nullptr;
  if (entrySize_ == 0) {
    current_ = candidate;  // a ring of empty entries has one place
    return candidate;
  }
  if ((candidate - first_) % entrySize_ != 0) return nullptr;
  // Ring distances from the oldest entry: the candidate must not lie
  // farther than the newest.
  auto distance = [this](const char* from, const char* to) {
    // With 4 places, oldest at 3 and newest at 1, the newest is at distance -2 + 4 = 2; place 0
    // (distance 1) passes, place 2 (distance 3) does not.
    ptrdiff_t steps = (to - from) / entrySize_;
    return steps < 0 ? steps + count_ : steps;
  };
  if (distance(oldest_, candidate) > distance(oldest_, newest_)) return nullptr;
  current_ = candidate;
  return candidate;
}
