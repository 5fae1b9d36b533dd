// The entry cache (entry sizes, blocks handed out from their end, reuse of
// given-back entries and spare blocks) and the entry stack's window over a
// ring with its enter and leave calls.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "handlerrecorder.h"
#include "zrentrycache.h"

namespace {

TEST(EntryCache, EntrySizesAndEntriesPerBlock) {
  struct Case {
    uint32_t entrySize;
    uint32_t perBlock;
    uint16_t alignment;
    uint32_t size;
    uint32_t entries;
  } cases[] = {
      {36, 0, 4, 36, 13},   // 494 / 36
      {2, 0, 0, 8, 61},     // at least a link
      {2, 0, 1, 8, 61},
      {13, 0, 8, 16, 30},
      {44, 0, 8, 48, 10},   // a tree node of 28-byte elements
      {600, 0, 4, 600, 1},  // at least one per block
      {10, 7, 4, 12, 7},
  };
  for (const Case& c : cases) {
    ZrEntryCache cache(c.entrySize, c.perBlock, c.alignment);
    EXPECT_EQ(cache.GetEntrySize(), c.size) << c.entrySize;
    EXPECT_EQ(cache.GetEntriesPerBlock(), c.entries) << c.entrySize;
    ZrEntryCache copy(cache);
    EXPECT_EQ(copy.GetEntrySize(), c.size);
    EXPECT_EQ(copy.GetEntriesPerBlock(), c.entries);
  }
}

TEST(EntryCache, BlockIsHandedOutFromItsEndAndSpareBlocksAreReused) {
  HandlerRecorder recorder;
  ZrEntryCache cache(36, 0, 4);
  char* first = static_cast<char*>(cache.GetEntry());
  ASSERT_NE(first, nullptr);
  // The block is an 8-byte link and 13 entries; the first entry is the last.
  char* block = first - 8 - 12 * 36;
  std::vector<char*> entries{first};
  for (int i = 1; i < 13; ++i) {
    entries.push_back(static_cast<char*>(cache.GetEntry()));
    EXPECT_EQ(entries.back(), first - i * 36);
  }
  EXPECT_EQ(entries.back(), block + 8);
  char* second = static_cast<char*>(cache.GetEntry());  // a new block
  EXPECT_TRUE(second < block || second >= block + 8 + 13 * 36);
  for (char* entry : entries) std::memset(entry, 0x5A, 36);  // all usable

  cache.UngetAllEntries();
  zrport::FailNextAllocations(2);  // the spare blocks need no allocation
  std::set<char*> again;
  for (int i = 0; i < 26; ++i) {
    char* entry = static_cast<char*>(cache.GetEntry());
    ASSERT_NE(entry, nullptr) << i;
    again.insert(entry);
  }
  EXPECT_TRUE(HandlerRecorder::Sizes().empty());
  EXPECT_EQ(again.size(), 26u);
  EXPECT_EQ(again.count(first), 1u);
  EXPECT_EQ(again.count(second), 1u);
  // The third block has to come from the heap, which now fails.
  EXPECT_EQ(cache.GetEntry(), nullptr);
  ASSERT_EQ(HandlerRecorder::Sizes().size(), 1u);
  EXPECT_EQ(HandlerRecorder::Sizes()[0], 8u + 13 * 36);
}

TEST(EntryCache, GivenBackEntriesComeFirstLastInFirstOut) {
  ZrEntryCache cache(12, 4, 4);  // entries 4-byte aligned: links are copied
  void* a = cache.GetEntry();
  void* b = cache.GetEntry();
  void* c = cache.GetEntry();
  cache.UngetEntry(a);
  cache.UngetEntry(c);
  EXPECT_EQ(cache.GetEntry(), c);
  EXPECT_EQ(cache.GetEntry(), a);
  void* d = cache.GetEntry();  // from the block again
  EXPECT_NE(d, a);
  EXPECT_NE(d, b);
  EXPECT_NE(d, c);
  cache.UngetEntry(b);
  cache.UngetAllEntries();  // forgets the given-back entries too
  std::set<void*> fresh;
  for (int i = 0; i < 4; ++i) fresh.insert(cache.GetEntry());
  EXPECT_EQ(fresh.size(), 4u);
  cache.Clear();
  EXPECT_EQ(cache.GetEntrySize(), 12u);  // the settings stay
  EXPECT_NE(cache.GetEntry(), nullptr);
}

struct Recorded {
  std::vector<char*> entered;
  std::vector<char*> left;
};
Recorded* recorded = nullptr;

void Enter(ZrTransactionContext*, void* entry) { recorded->entered.push_back(static_cast<char*>(entry)); }
void Leave(ZrTransactionContext*, void* entry) { recorded->left.push_back(static_cast<char*>(entry)); }

TEST(EntryStack, NextEntriesFillTheRing) {
  Recorded calls;
  recorded = &calls;
  char buffer[3 * 8];
  {
    ZrEntryStack stack(nullptr, buffer, 8, 3, Enter, Leave);
    EXPECT_EQ(calls.entered, (std::vector<char*>{buffer}));
    char* next = stack.GetNextEntry();
    EXPECT_EQ(next, buffer + 8);
    EXPECT_EQ(stack.GetCurrentEntry(), buffer);  // the current entry stays
    EXPECT_EQ(stack.GetNextEntry(), buffer + 8);  // already in the window
    EXPECT_EQ(calls.entered.size(), 2u);
    EXPECT_EQ(stack.SetCurrentEntryWithTest(next), next);
    EXPECT_EQ(stack.GetNextEntry(), buffer + 16);
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer + 16), buffer + 16);
    EXPECT_EQ(stack.GetNextEntry(), nullptr);  // would be the oldest: full
    EXPECT_EQ(calls.entered, (std::vector<char*>{buffer, buffer + 8, buffer + 16}));
    EXPECT_EQ(stack.GetPrevEntry(), buffer + 8);
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer), buffer);
    EXPECT_EQ(stack.GetPrevEntry(), nullptr);  // would be the newest
  }
  EXPECT_EQ(calls.left, (std::vector<char*>{buffer, buffer + 8, buffer + 16}));
  recorded = nullptr;
}

TEST(EntryStack, PreviousEntriesGrowTheWindowBackwardsAroundTheRing) {
  Recorded calls;
  recorded = &calls;
  char buffer[4 * 10];
  {
    ZrEntryStack stack(nullptr, buffer, 10, 4, Enter, Leave);
    EXPECT_EQ(stack.GetPrevEntry(), buffer + 30);  // before the first comes the last
    // Only the window's entries can become current.
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer + 10), nullptr);
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer + 5), nullptr);   // inside an entry
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer + 40), nullptr);  // behind the buffer
    EXPECT_EQ(stack.GetCurrentEntry(), buffer);
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer + 30), buffer + 30);
    EXPECT_EQ(stack.GetPrevEntry(), buffer + 20);
    EXPECT_EQ(stack.GetNextEntry(), buffer);  // in the window: no enter
    EXPECT_EQ(calls.entered, (std::vector<char*>{buffer, buffer + 30, buffer + 20}));
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer), buffer);
    EXPECT_EQ(stack.GetNextEntry(), buffer + 10);  // the window is the whole ring
    EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer + 10), buffer + 10);
    EXPECT_EQ(stack.GetNextEntry(), nullptr);
    EXPECT_EQ(stack.GetPrevEntry(), buffer);
  }
  // Oldest to newest: 20, 30, 0, 10.
  EXPECT_EQ(calls.left, (std::vector<char*>{buffer + 20, buffer + 30, buffer, buffer + 10}));
  recorded = nullptr;
}

TEST(EntryStack, OneEntryRingIsFullAtOnce) {
  char buffer[16];
  ZrEntryStack stack(nullptr, buffer, 16, 1, nullptr, nullptr);
  EXPECT_EQ(stack.GetNextEntry(), nullptr);
  EXPECT_EQ(stack.GetPrevEntry(), nullptr);
  EXPECT_EQ(stack.SetCurrentEntryWithTest(buffer), buffer);
}

}  // namespace
