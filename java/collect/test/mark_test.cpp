// The mark stack and the mark bitmap over a swap space kept in memory: frames
// leave memory at the 1025th push and come back when the stack shrinks;
// pages 256 slots apart displace each other and are saved only when changed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zrjmark.h"

namespace {

// A swap space in memory that counts its operations and fails on request.
class MemorySwap : public ZrJSwap {
 public:
  ZrJPage* LoadPage(uint64_t number) override {
    if (status < 0) return nullptr;
    ++pagesLoaded;
    auto found = pages.find(number);
    if (found == pages.end()) return nullptr;
    auto* page = new ZrJPage(number, static_cast<int32_t>(found->second.size()));
    std::copy(found->second.begin(), found->second.end(), page->GetWords());
    return page;
  }
  void SavePage(ZrJPage& page) override {
    if (status < 0) return;
    ++pagesSaved;
    pages[page.GetPageNo()].assign(page.GetWords(), page.GetWords() + page.GetWordCount());
  }
  void LoadFrame(ZrJStackFrame& frame) override {
    if (status < 0) return;
    ++framesLoaded;
    auto found = frames.find(frame.GetFrameNo());
    if (found == frames.end()) {
      status = -2026;
      return;
    }
    std::copy(found->second.begin(), found->second.end(), frame.GetRefs());
  }
  void SaveFrame(ZrJStackFrame& frame) override {
    if (failFrameSave) status = -2999;
    if (status < 0) return;
    ++framesSaved;
    frames[frame.GetFrameNo()].assign(frame.GetRefs(), frame.GetRefs() + frame.GetFrameSize());
  }
  int32_t GetStatus() const override { return status; }
  std::map<uint64_t, std::vector<uint32_t>> pages;
  std::map<int32_t, std::vector<ZrRef>> frames;
  int pagesLoaded = 0, pagesSaved = 0, framesLoaded = 0, framesSaved = 0;
  int32_t status = 0;
  bool failFrameSave = false;
};

class Owner : public ZrJMarkOwner {
 public:
  ZrJSwap* GetSwap(bool create) override {
    if (!swap && create) swap = std::make_unique<MemorySwap>();
    return swap.get();
  }
  void InvariantFailed(const char* text, int line) override {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, text, line);
    failures.push_back(buffer);
  }
  std::unique_ptr<MemorySwap> swap;
  std::vector<std::string> failures;
};

ZrRef RefOf(uint32_t low, uint16_t high = 0) { return ZrRef(ZrObjId(7, low, high), 0, ZrClassId(100, 0)); }

}  // namespace

TEST(MarkStack, DeepStackSavesFrameZeroAtTheOverflowingPushAndLoadsItBack) {
  Owner owner;
  ZrJStackOfRef stack(owner);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_TRUE(stack.Push(RefOf(i + 1)));
  EXPECT_EQ(owner.swap, nullptr);  // 1024 entries fit into memory
  ASSERT_TRUE(stack.Push(RefOf(1025)));
  ASSERT_NE(owner.swap, nullptr);
  EXPECT_EQ(owner.swap->framesSaved, 1);
  ASSERT_EQ(owner.swap->frames.count(0), 1u);
  EXPECT_EQ(owner.swap->frames[0][1023].id.low, 1024u);
  EXPECT_EQ(stack.IsEmpty(), 1025);
  EXPECT_EQ(stack.GetMaxDepth(), 1025);
  for (uint32_t i = 1025; i >= 1; --i) {
    ZrRef out;
    ASSERT_TRUE(stack.Pop(out));
    ASSERT_EQ(out.id.low, i);
    ASSERT_EQ(out.id.base, 7u);
    ASSERT_EQ(out.classId.number, 100);
  }
  EXPECT_EQ(owner.swap->framesLoaded, 1);
  EXPECT_EQ(stack.IsEmpty(), 0);
  // Refilling frame 0 and overflowing again overwrites the stored record.
  for (uint32_t i = 0; i < 1025; ++i) ASSERT_TRUE(stack.Push(RefOf(5000 + i)));
  EXPECT_EQ(owner.swap->framesSaved, 2);
  EXPECT_EQ(owner.swap->frames.size(), 1u);
  EXPECT_EQ(owner.swap->frames[0][0].id.low, 5000u);
  EXPECT_TRUE(owner.failures.empty());
}

TEST(MarkStack, AFailedFrameSaveLeavesTheFrameUnusedAndAPopOfAnEmptyStackIsReported) {
  Owner owner;
  owner.GetSwap(true);
  owner.swap->failFrameSave = true;
  ZrJStackOfRef stack(owner);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_TRUE(stack.Push(RefOf(i + 1)));
  EXPECT_FALSE(stack.Push(RefOf(2000)));
  EXPECT_EQ(owner.swap->GetStatus(), -2999);
  EXPECT_EQ(stack.IsEmpty(), 1024);
  ZrRef out;
  ASSERT_TRUE(stack.Pop(out));
  EXPECT_EQ(out.id.low, 1024u);  // the frame's entries are untouched
  ZrJStackOfRef empty(owner);
  EXPECT_FALSE(empty.Pop(out));
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0], "src\\ZrJStackOfRef(74): ASSERT failed: this->m_nTopOfStack > 0\n");
}

TEST(MarkBitmap, BitsPagesAndCounts) {
  Owner owner;
  ZrJMarkBitmap bitmap(owner);
  EXPECT_EQ(bitmap.IsMarked(RefOf(5)), 0);
  bitmap.Mark(RefOf(5));
  bitmap.Mark(RefOf(5));
  bitmap.Mark(RefOf(32768 * 255 + 31));  // the last slot of the table
  EXPECT_EQ(bitmap.IsMarked(RefOf(5)), 1);
  EXPECT_EQ(bitmap.IsMarked(RefOf(4)), 0);
  EXPECT_EQ(bitmap.IsMarked(RefOf(32768 * 255 + 31)), 1);
  EXPECT_EQ(bitmap.GetMarkedCount(), 2u);
  EXPECT_EQ(owner.swap, nullptr);  // below 32,768 x 256 no page leaves memory
  struct Case {
    uint32_t low;
    uint16_t high;
    uint64_t page;
  } pages[] = {{0, 0, 0}, {32767, 0, 0}, {32768, 0, 1}, {0xFFFFFFFF, 0, 131071}, {0, 1, 131072},
               {0, 0x8000, 0x8000ull << 17}, {0, 0xFFFF, 0xFFFFull << 17}};
  for (const Case& c : pages) EXPECT_EQ(bitmap.PageNumber(ZrObjId(0, c.low, c.high)), c.page) << c.low << " " << c.high;
}

TEST(MarkBitmap, PagesOfOneSlotDisplaceEachOtherAndComeBackFromTheSwap) {
  Owner owner;
  ZrJMarkBitmap bitmap(owner);
  const uint32_t apart = 32768u * 256u;
  bitmap.Mark(RefOf(3));
  bitmap.Mark(RefOf(apart + 9));  // same slot: page 0 (changed) is saved
  ASSERT_NE(owner.swap, nullptr);
  EXPECT_EQ(owner.swap->pagesSaved, 1);
  EXPECT_EQ(bitmap.IsMarked(RefOf(3)), 1);  // loaded back; page 256 saved
  EXPECT_EQ(owner.swap->pagesLoaded, 1);
  EXPECT_EQ(owner.swap->pagesSaved, 2);
  EXPECT_EQ(bitmap.IsMarked(RefOf(apart + 9)), 1);  // page 0 unchanged since loading: not saved
  EXPECT_EQ(owner.swap->pagesSaved, 2);
  EXPECT_EQ(owner.swap->pagesLoaded, 2);
  EXPECT_EQ(bitmap.IsMarked(RefOf(4)), 0);
  EXPECT_EQ(bitmap.GetMarkedCount(), 2u);
  // High words 0 and 1 never share a bit.
  bitmap.Mark(RefOf(77, 1));
  EXPECT_EQ(bitmap.IsMarked(RefOf(77, 0)), 0);
  EXPECT_EQ(bitmap.IsMarked(RefOf(77, 1)), 1);
  // A failing swap makes lookups answer "not marked" and sets the status.
  owner.swap->status = -2999;
  EXPECT_EQ(bitmap.IsMarked(RefOf(apart + 9)), 0);
  EXPECT_EQ(bitmap.GetSwapStatus(), -2999);
}
