// Two small entry helpers of the basics library. ZrEntryCache hands out
// fixed-size entries from heap blocks and can drop all of them at once (the
// red-black tree's nodes, lists of the dictionary and the communication
// library); ZrEntryStack keeps a window of entries over a caller's ring
// buffer and tells the caller when entries enter and leave it.
#ifndef ZRENTRYCACHE_H
#define ZRENTRYCACHE_H

#include <cstdint>

class ZrTransactionContext;

class ZrEntryCache {
 public:
  // Runs Init.
  ZrEntryCache(uint32_t entrySize, uint32_t perBlock, uint16_t alignment);
  // Takes the other's settings, not its entries.
  ZrEntryCache(const ZrEntryCache& other);
  ZrEntryCache& operator=(const ZrEntryCache&) = delete;
  // Clear.
  virtual ~ZrEntryCache();

  // Clear, then the new settings: the entry size is at least the size of a
  // link (8 bytes) and, with an alignment above 1, a multiple of it; with
  // perBlock 0 a block holds 494 / entry size entries (at least 1).
  void Init(uint32_t entrySize, uint32_t perBlock, uint16_t alignment);

  // A given-back entry when there is one; else the next entry of the newest
  // block, taken from the block's end towards its start; else the last entry
  // of a spare or a new block. Null when no memory can be had.
  void* GetEntry();
  // Gives an entry back: its first 8 bytes become the link of the free
  // entries.
  void UngetEntry(void* entry);
  // Every block in use becomes a spare block; all entries handed out become
  // invalid at once.
  void UngetAllEntries();
  // UngetAllEntries, then every spare block goes back to the heap.
  void Clear();

  uint32_t GetEntrySize() const { return entrySize_; }
  uint32_t GetEntriesPerBlock() const { return perBlock_; }
  uint16_t GetAlignment() const { return alignment_; }

 private:
  // A block starts with the link to the next block of its chain.
  static const uint32_t kLinkSize = 8;

  static void* NextOf(void* linked);
  static void SetNext(void* linked, void* next);
  // A spare block, or a new one from the heap; null when none can be had.
  void* TakeBlock();

  void* inUse_ = nullptr;       // newest block in use first
  void* oldestInUse_ = nullptr;
  uint32_t remaining_ = 0;      // bytes of the newest block not handed out
  void* spare_ = nullptr;       // blocks kept for reuse
  void* free_ = nullptr;        // entries given back
  uint32_t entrySize_ = 0;
  uint32_t perBlock_ = 0;
  uint16_t alignment_ = 0;
};

using ZrEntryStackCallback = void (*)(ZrTransactionContext* context, void* entry);

class ZrEntryStack {
 public:
  // The window and the current entry are the buffer's first entry, for
  // which enter is called at once. The buffer is a ring of count entries.
  ZrEntryStack(ZrTransactionContext* context, char* buffer, uint16_t entrySize, uint16_t count,
               ZrEntryStackCallback enter, ZrEntryStackCallback leave);
  ZrEntryStack(const ZrEntryStack&) = delete;
  ZrEntryStack& operator=(const ZrEntryStack&) = delete;
  // Calls leave for every entry of the window, oldest first.
  ~ZrEntryStack();

  // The entry after the current one in ring order; null when that is the
  // oldest of the window (the ring is full). When the current entry is the
  // newest, the window grows by that entry and enter is called for it. The
  // current entry stays.
  char* GetNextEntry();
  // The mirror image: the entry before the current one; null when it is the
  // newest; the window grows backwards from its oldest entry.
  char* GetPrevEntry();
  // Makes `entry` current and returns it when it is an entry of the window;
  // null (and nothing changes) otherwise.
  char* SetCurrentEntryWithTest(void* entry);

  char* GetCurrentEntry() const { return current_; }

 private:
  char* After(char* entry) const;
  char* Before(char* entry) const;
  void Enter(char* entry);

  ZrTransactionContext* context_;
  char* first_;    // first entry of the buffer
  char* last_;     // last entry of the buffer
  char* oldest_;   // window from oldest to newest in ring order
  char* newest_;
  char* current_;
  uint16_t entrySize_;
  uint16_t count_;  // entries of the ring
  ZrEntryStackCallback enter_;
  ZrEntryStackCallback leave_;
};

#endif
