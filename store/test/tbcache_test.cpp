// The read cache of a block file: what it serves always equals the file,
// after writes, failed writes, truncation, transactions and their aborts; a
// file others may write is read from the file each time; the budget bounds
// the pages held.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fttest.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tbcache.h"
#include "tbfile.h"
#include "zrerrcodes.h"

namespace {

// 512-byte blocks: a page holds 8 of them.
const uint32_t kPage = 8;
// A frame number no pin gives.
const uint32_t kNoPin = 0xFFFFFFFFu;

class BlockCacheTest : public FtTest {
 protected:
  // A file of `blocks` blocks, block n holding the letter 'a' + n % 26.
  tbh_t* Patterned(FileTransactionManager& manager, uint32_t blocks) {
    tbh_t* tbh = CreateFile(manager, "objects.dat", blocks);
    for (uint32_t n = 1; tbh != nullptr && n <= blocks; ++n) EXPECT_EQ(Put(tbh, n, Letter(n)), 0);
    return tbh;
  }
  static char Letter(uint32_t n) { return static_cast<char>('a' + n % 26); }
  // Every block through the handle against the file's bytes.
  void ExpectSameAsDisk(tbh_t* tbh, uint32_t blocks) {
    for (uint32_t n = 1; n <= blocks; ++n) EXPECT_EQ(Get(tbh, n), OnDisk(n)) << "block " << n;
  }
};

// Writes over cached pages, inside one page, across two, over a whole one,
// into the file's last partial page and over everything: each read after
// them, and the file, hold the written bytes.
TEST_F(BlockCacheTest, WritesReachTheCachedPagesAndTheFile) {
  FileTransactionManager manager;
  const uint32_t blocks = 4 * kPage + 3;
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  ASSERT_NE(tbh->cache, nullptr);
  struct Case {
    uint32_t first;
    uint32_t count;
    char c;
  };
  const Case cases[] = {{3, 1, 'K'}, {7, 4, 'L'}, {kPage + 1, kPage, 'M'}, {4 * kPage - 1, 4, 'N'}, {1, blocks, 'O'}};
  std::string expected;
  for (uint32_t n = 1; n <= blocks; ++n) expected += Fill(Letter(n));
  for (const Case& c : cases) {
    ASSERT_EQ(Get(tbh, 1, blocks), expected);  // every page cached that can be
    ASSERT_EQ(Put(tbh, c.first, c.c, c.count), 0);
    expected.replace((c.first - 1) * kBlock, c.count * kBlock, Fill(c.c, c.count));
    EXPECT_EQ(Get(tbh, 1, blocks), expected) << c.first;
    ExpectSameAsDisk(tbh, blocks);
  }
  // The whole pages come from memory now; the partial last page from the file.
  const long reads = bksport::CallCount(bksport::Call::kRead);
  EXPECT_EQ(Get(tbh, 1, 4 * kPage), expected.substr(0, 4 * kPage * kBlock));
  EXPECT_EQ(bksport::CallCount(bksport::Call::kRead), reads);
  EXPECT_EQ(Get(tbh, blocks, 1), Fill('O'));
  EXPECT_EQ(bksport::CallCount(bksport::Call::kRead), reads + 1);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A write that failed part of the way leaves the file holding some of its
// bytes: the pages it touched are read from the file again, not served as
// they were before it, nor as if it had succeeded.
TEST_F(BlockCacheTest, AFailedWriteIsReadBackAsTheFileHoldsIt) {
  FileTransactionManager manager;
  tbh_t* tbh = Patterned(manager, 3 * kPage);
  ASSERT_NE(tbh, nullptr);
  ASSERT_EQ(Get(tbh, 1, 3 * kPage).size(), 3 * kPage * kBlock);
  bksport::InjectFault(bksport::Call::kWrite, 1, bksport::Fault::kPowerLoss, kBlock + 100);
  EXPECT_LT(Put(tbh, kPage - 1, 'Z', 4), 0);
  bksport::ClearFaults();
  EXPECT_EQ(OnDisk(kPage - 1), Fill('Z'));
  std::string second = OnDisk(kPage);
  EXPECT_EQ(second.substr(0, 100), std::string(100, 'Z'));
  EXPECT_EQ(second.substr(100), Fill(Letter(kPage)).substr(100));
  ExpectSameAsDisk(tbh, 3 * kPage);
  ASSERT_EQ(TbClose(tbh), 0);
}

// Blocks cut off and grown again hold what the file holds there now, not
// what a page held before the cut.
TEST_F(BlockCacheTest, ATruncatedAndRegrownFileReadsItsNewBlocks) {
  FileTransactionManager manager;
  tbh_t* tbh = Patterned(manager, 3 * kPage);
  ASSERT_NE(tbh, nullptr);
  ASSERT_EQ(Get(tbh, 1, 3 * kPage).size(), 3 * kPage * kBlock);
  ASSERT_EQ(TbTruncate(tbh, kPage + 2), 0);
  uint32_t position = kPage + 3;
  ASSERT_EQ(_TbGrow(tbh, position, 2 * kPage - 2), 0);
  EXPECT_EQ(Get(tbh, 1), Fill(Letter(1)));
  EXPECT_EQ(Get(tbh, 2 * kPage), Fill('\0'));
  ExpectSameAsDisk(tbh, 3 * kPage);
  ASSERT_EQ(TbClose(tbh), 0);
}

// Inside a transaction the levels hold the written blocks; an abort leaves
// the pages as the file holds them, a commit brings the blocks to both.
TEST_F(BlockCacheTest, TransactionsWriteThePagesOnlyWhenTheyCommit) {
  FileTransactionManager manager;
  tbh_t* tbh = Patterned(manager, 2 * kPage);
  ASSERT_NE(tbh, nullptr);
  ASSERT_EQ(Get(tbh, 1, 2 * kPage).size(), 2 * kPage * kBlock);
  ASSERT_GE(manager.Begin(Context(0), 0, 1), 0);
  ASSERT_EQ(Put(tbh, 2, 'T', 2), 0);
  EXPECT_EQ(Get(tbh, 3), Fill('T'));
  manager.Abort(Context(0), 0, 1);
  EXPECT_EQ(Get(tbh, 3), Fill(Letter(3)));
  ASSERT_EQ(Transaction(manager, tbh, 3, 'U'), 0);
  EXPECT_EQ(Get(tbh, 3), Fill('U'));
  EXPECT_EQ(OnDisk(3), Fill('U'));
  ExpectSameAsDisk(tbh, 2 * kPage);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A page pinned for a reader keeps its bytes while writes reach it, from
// outside transactions and from a commit: the reader sees the bytes of the
// pin, every read the written ones. Inside a transaction level, or for a
// page reaching past the file, nothing is pinned (those reads go through
// the levels or the file).
TEST_F(BlockCacheTest, APinnedPageKeepsItsBytesWhileWritesReachTheFile) {
  FileTransactionManager manager;
  const uint32_t blocks = 3 * kPage + 2;
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  uint32_t frame = 0, again = 0;
  const unsigned char* pinned = TbPinBlocks(tbh, kPage + 2, 3, frame);
  ASSERT_NE(pinned, nullptr);
  const std::string before(reinterpret_cast<const char*>(pinned), 3 * kBlock);
  EXPECT_EQ(before, Get(tbh, kPage + 2, 3));
  ASSERT_EQ(Put(tbh, kPage + 3, 'P'), 0);
  ASSERT_EQ(Transaction(manager, tbh, kPage + 4, 'Q'), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pinned), 3 * kBlock), before);
  EXPECT_EQ(Get(tbh, kPage + 3), Fill('P'));
  EXPECT_EQ(Get(tbh, kPage + 4), Fill('Q'));
  ExpectSameAsDisk(tbh, blocks);
  // Pinned again: the page as the file holds it now.
  const unsigned char* now = TbPinBlocks(tbh, kPage + 3, 2, again);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(now), 2 * kBlock), Fill('P') + Fill('Q'));
  TbUnpinBlocks(tbh, &frame, 1);
  TbUnpinBlocks(tbh, &again, 1);
  // Blocks of two pages, a partial last page, an open level.
  uint32_t unused = 0;
  EXPECT_EQ(TbPinBlocks(tbh, kPage, 2, unused), nullptr);
  EXPECT_EQ(TbPinBlocks(tbh, 3 * kPage + 1, 1, unused), nullptr);
  ASSERT_GE(manager.Begin(Context(0), 0, 1), 0);
  ASSERT_EQ(Put(tbh, 2, 'T'), 0);
  EXPECT_EQ(TbPinBlocks(tbh, 2, 1, unused), nullptr);
  EXPECT_EQ(Get(tbh, 2), Fill('T'));
  manager.Abort(Context(0), 0, 1);
  const unsigned char* after = TbPinBlocks(tbh, 2, 1, frame);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after), kBlock), Fill(Letter(2)));
  TbUnpinBlocks(tbh, &frame, 1);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A pin of held pages alone holds a held page's blocks where they lie and
// positions the file after them, as the pin that may read does; blocks of
// a page not held (which it leaves out of the cache), of two pages, of the
// partial last page, none, block 0 and blocks past the end give nothing,
// with the position kept.
TEST_F(BlockCacheTest, APinOfHeldPagesAlonePinsAndPositionsAsAPinThatMayRead) {
  FileTransactionManager manager;
  const uint32_t blocks = 3 * kPage + 2;
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  ASSERT_NE(tbh->transaction, nullptr);
  // The second page comes into the cache by a read, the third does not.
  ASSERT_EQ(Get(tbh, kPage + 1), Fill(Letter(kPage + 1)));
  const size_t pages = tbh->cache->Pages();
  struct Case {
    const char* what;
    uint32_t first, count;
    bool pinned;
  };
  const Case cases[] = {{"inside a held page", kPage + 2, 3, true},     {"its first block", kPage + 1, 1, true},
                        {"all of it", kPage + 1, kPage, true},          {"its last block", 2 * kPage, 1, true},
                        {"a page not held", 2 * kPage + 1, 1, false},   {"two pages", 2 * kPage, 2, false},
                        {"the partial last page", 3 * kPage + 1, 1, false}, {"no blocks", kPage + 2, 0, false},
                        {"block 0", 0, 1, false},                       {"past the end", 4 * kPage + 1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A position that no pin leaves, by a read of the partial last page,
    // which the cache does not take.
    ASSERT_EQ(Get(tbh, 3 * kPage + 1), Fill(Letter(3 * kPage + 1)));
    const uint32_t before = tbh->transaction->GetPosition();
    ASSERT_EQ(before, 3 * kPage + 2);
    uint32_t frame = kNoPin;
    std::atomic<uint64_t>* marks = nullptr;
    const unsigned char* pinned = TbPinBlocks(tbh, c.first, c.count, frame, 0, &marks, true);
    ASSERT_EQ(pinned != nullptr, c.pinned);
    if (pinned == nullptr) {
      EXPECT_EQ(frame, kNoPin);
      EXPECT_EQ(marks, nullptr);
      EXPECT_EQ(tbh->transaction->GetPosition(), before);
      continue;
    }
    std::string expected;
    for (uint32_t n = c.first; n < c.first + c.count; ++n) expected += Fill(Letter(n));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pinned), c.count * kBlock), expected);
    EXPECT_NE(marks, nullptr);
    EXPECT_EQ(tbh->transaction->GetPosition(), c.first + c.count);
    // The pin that may read holds the same frame and marks.
    uint32_t again = kNoPin;
    std::atomic<uint64_t>* same = nullptr;
    EXPECT_EQ(TbPinBlocks(tbh, c.first, c.count, again, 0, &same), pinned);
    EXPECT_EQ(again, frame);
    EXPECT_EQ(same, marks);
    TbUnpinBlocks(tbh, &again, 1);
    // Held by the pin: a write to the page meanwhile leaves its bytes.
    ASSERT_EQ(Put(tbh, c.first, 'X'), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pinned), c.count * kBlock), expected);
    TbUnpinBlocks(tbh, &frame, 1);
    ASSERT_EQ(Put(tbh, c.first, Letter(c.first)), 0);
    ASSERT_EQ(Get(tbh, kPage + 1), Fill(Letter(kPage + 1)));
  }
  // Nothing was read in.
  EXPECT_EQ(tbh->cache->Pages(), pages);
  ExpectSameAsDisk(tbh, blocks);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A look at held blocks answers where a pin of held pages does, sees the
// bytes and marks the pin sees, and sees a write's bytes at once: a page not
// held yet, blocks of two pages, a partial last page and an open level are
// left to the general read, with look not called.
TEST_F(BlockCacheTest, ALookAtHeldBlocksSeesWhatAPinOfHeldPagesSees) {
  FileTransactionManager manager;
  const uint32_t blocks = 3 * kPage + 2;
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  // The second page comes into the cache by a read, the third does not.
  ASSERT_EQ(Get(tbh, kPage + 1), Fill(Letter(kPage + 1)));
  struct Seen {
    uint32_t count = 0;
    std::string bytes;
    std::atomic<uint64_t>* marks = nullptr;
    bool answer = true;
  };
  const TbLook look = [](const unsigned char* bytes, std::atomic<uint64_t>* marks, void* arg) {
    Seen& seen = *static_cast<Seen*>(arg);
    seen.bytes.assign(reinterpret_cast<const char*>(bytes), seen.count * kBlock);
    seen.marks = marks;
    return seen.answer;
  };
  struct Case {
    const char* what;
    uint32_t first, count;
    bool level;  // inside an open transaction level
  };
  const Case cases[] = {{"a held page", kPage + 2, 3, false},      {"its first block", kPage + 1, 1, false},
                        {"a page not held", 2 * kPage + 1, 1, false}, {"two pages", kPage, 2, false},
                        {"a partial last page", 3 * kPage + 1, 1, false}, {"an open level", kPage + 2, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.level) {
      ASSERT_GE(manager.Begin(Context(0), 0, 1), 0);
    }
    uint32_t frame = 0;
    std::atomic<uint64_t>* marks = nullptr;
    const unsigned char* pinned = TbPinBlocks(tbh, c.first, c.count, frame, 0, &marks, true);
    EXPECT_EQ(pinned != nullptr, c.first > kPage && c.first <= 2 * kPage && !c.level);
    std::string expected;
    if (pinned != nullptr) {
      expected.assign(reinterpret_cast<const char*>(pinned), c.count * kBlock);
      TbUnpinBlocks(tbh, &frame, 1);
    }
    for (const bool answer : {true, false}) {
      Seen seen;
      seen.count = c.count;
      seen.answer = answer;
      const int looked = TbLookHeldBlocks(tbh, c.first, c.count, look, &seen);
      EXPECT_EQ(looked, pinned == nullptr ? -1 : answer ? 1 : 0);
      EXPECT_EQ(seen.bytes, expected);
      EXPECT_EQ(seen.marks, pinned == nullptr ? nullptr : marks);
    }
    if (c.level) manager.Abort(Context(0), 0, 1);
  }
  // A write reaches the held page: the next look sees its bytes.
  ASSERT_EQ(Put(tbh, kPage + 3, 'W'), 0);
  Seen seen;
  seen.count = 2;
  ASSERT_EQ(TbLookHeldBlocks(tbh, kPage + 3, 2, look, &seen), 1);
  EXPECT_EQ(seen.bytes, Fill('W') + Fill(Letter(kPage + 4)));
  ASSERT_EQ(TbClose(tbh), 0);
}

// A look that may read reads a page not held into the cache and shows it
// with the file's bytes, held afterwards as a read leaves it; blocks of two
// pages, a partial last page and an open level are still left to the
// general read, with look not called and nothing read in.
TEST_F(BlockCacheTest, ALookThatMayReadTakesInAMissingPageAsAReadDoes) {
  FileTransactionManager manager;
  const uint32_t blocks = 3 * kPage + 2;
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  ASSERT_EQ(Get(tbh, kPage + 1), Fill(Letter(kPage + 1)));
  tbh->cache->Clear();
  struct Seen {
    uint32_t count = 0;
    std::string bytes;
    int calls = 0;
  };
  const TbLook look = [](const unsigned char* bytes, std::atomic<uint64_t>* marks, void* arg) {
    Seen& seen = *static_cast<Seen*>(arg);
    seen.bytes.assign(reinterpret_cast<const char*>(bytes), seen.count * kBlock);
    ++seen.calls;
    return marks != nullptr;
  };
  struct Case {
    const char* what;
    uint32_t first, count;
    bool level;
    bool shown;  // look called, the page held after it
  };
  const Case cases[] = {{"a page not held", kPage + 2, 3, false, true},
                        {"the same page, held now", kPage + 1, 1, false, true},
                        {"the first page", 1, 2, false, true},
                        {"two pages", 2 * kPage, 2, false, false},
                        {"a partial last page", 3 * kPage + 1, 1, false, false},
                        {"an open level", 2 * kPage + 1, 1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.level) {
      ASSERT_GE(manager.Begin(Context(0), 0, 1), 0);
    }
    Seen seen;
    seen.count = c.count;
    const size_t pages = tbh->cache->Pages();
    uint32_t frame = 0;
    const bool held = TbPinBlocks(tbh, c.first, 1, frame, 0, nullptr, true) != nullptr;
    if (held) TbUnpinBlocks(tbh, &frame, 1);
    const int looked = TbLookHeldBlocks(tbh, c.first, c.count, look, &seen, false);
    EXPECT_EQ(looked, c.shown ? 1 : -1);
    EXPECT_EQ(seen.calls, c.shown ? 1 : 0);
    std::string expected;
    for (uint32_t n = c.first; c.shown && n < c.first + c.count; ++n) expected += Fill(Letter(n));
    EXPECT_EQ(seen.bytes, expected);
    EXPECT_EQ(tbh->cache->Pages(), pages + (c.shown && !held ? 1 : 0));
    if (c.level) manager.Abort(Context(0), 0, 1);
  }
  // The page read in by the look stays held for the next pin of held pages.
  uint32_t frame = 0;
  const unsigned char* pinned = TbPinBlocks(tbh, kPage + 4, 1, frame, 0, nullptr, true);
  ASSERT_NE(pinned, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pinned), kBlock), Fill(Letter(kPage + 4)));
  TbUnpinBlocks(tbh, &frame, 1);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A file opened so that others may write it keeps no cache: what another
// process writes shows at the next read. One that others may not write
// keeps them out while it is open.
TEST_F(BlockCacheTest, AFileOthersMayWriteIsReadFromTheFileEachTime) {
  {
    FileTransactionManager manager;
    tbh_t* tbh = Patterned(manager, 2 * kPage);
    ASSERT_NE(tbh, nullptr);
    ASSERT_EQ(TbClose(tbh), 0);
  }
  uint32_t blockSize = 0, flags = 0;
  tbh_t* reader = nullptr;
  ASSERT_EQ(TbOpen(Path().c_str(), BKS_READ | BKS_DENY_NONE, blockSize, flags, nullptr, reader), 0);
  EXPECT_EQ(reader->cache, nullptr);
  EXPECT_EQ(Get(reader, 2), Fill(Letter(2)));
  const std::string path = Path();
  EXPECT_EQ(InChild([&] {
              tbh_t* writer = nullptr;
              uint32_t size = 0, bits = 0;
              int result = TbOpen(path.c_str(), BKS_READ | BKS_WRITE | BKS_DENY_NONE, size, bits, nullptr, writer);
              if (result == 0) result = Put(writer, 2, 'W');
              if (writer != nullptr) TbClose(writer);
              return result;
            }),
            0);
  EXPECT_EQ(Get(reader, 2), Fill('W'));
  ASSERT_EQ(TbClose(reader), 0);

  tbh_t* cached = nullptr;
  ASSERT_EQ(TbOpen(Path().c_str(), BKS_READ, blockSize, flags, nullptr, cached), 0);
  EXPECT_NE(cached->cache, nullptr);
  EXPECT_EQ(Get(cached, 2), Fill('W'));
  EXPECT_EQ(InChild([&] {
              tbh_t* writer = nullptr;
              uint32_t size = 0, bits = 0;
              int result = TbOpen(path.c_str(), BKS_READ | BKS_WRITE | BKS_DENY_NONE, size, bits, nullptr, writer);
              if (writer != nullptr) TbClose(writer);
              return result;
            }),
            BKS_ACCESS_DENIED);
  ASSERT_EQ(TbClose(cached), 0);
}

// With a budget of 16 pages a walk over 40 pages holds no more than 16,
// reads every block right, and a page read again at once costs no read.
TEST_F(BlockCacheTest, TheBudgetBoundsThePagesHeld) {
  const uint64_t previous = TbSetBlockCacheBudget(16 * kPage * kBlock);
  FileTransactionManager manager;
  const uint32_t blocks = 40 * kPage;
  tbh_t* tbh = Patterned(manager, blocks);
  TbSetBlockCacheBudget(previous);
  ASSERT_NE(tbh, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t n = 1; n <= blocks; n += 3) {
      ASSERT_EQ(Get(tbh, n), Fill(Letter(n))) << n;
      const long reads = bksport::CallCount(bksport::Call::kRead);
      ASSERT_EQ(Get(tbh, n), Fill(Letter(n))) << n;
      EXPECT_EQ(bksport::CallCount(bksport::Call::kRead), reads) << n;
    }
    EXPECT_LE(tbh->cache->Pages(), 16u);
  }
  ASSERT_EQ(TbClose(tbh), 0);
}

// The clock gives a page read again since its last sweep a second chance:
// with 16 pages held, a new page takes the first one's place after a sweep
// over all of them; of the rest, a page read meanwhile then stays held
// while the next new page takes the place of the page after it.
TEST_F(BlockCacheTest, APageReadAgainOutlivesTheNextEviction) {
  const uint64_t previous = TbSetBlockCacheBudget(16 * kPage * kBlock);
  FileTransactionManager manager;
  tbh_t* tbh = Patterned(manager, 20 * kPage);
  TbSetBlockCacheBudget(previous);
  ASSERT_NE(tbh, nullptr);
  // Reads the first block of the page; whether that went to the file.
  auto readsFile = [&](uint32_t page) {
    const uint32_t n = page * kPage + 1;
    const long reads = bksport::CallCount(bksport::Call::kRead);
    EXPECT_EQ(Get(tbh, n), Fill(Letter(n))) << "page " << page;
    return bksport::CallCount(bksport::Call::kRead) != reads;
  };
  for (uint32_t page = 0; page < 16; ++page) ASSERT_TRUE(readsFile(page)) << page;
  ASSERT_TRUE(readsFile(16));
  ASSERT_FALSE(readsFile(1));
  ASSERT_TRUE(readsFile(17));
  EXPECT_EQ(tbh->cache->Pages(), 16u);
  EXPECT_FALSE(readsFile(1));
  EXPECT_FALSE(readsFile(16));
  EXPECT_TRUE(readsFile(2));
  ASSERT_EQ(TbClose(tbh), 0);
}

// A page pinned for a reader that announces the pages it takes next comes
// in one read with those of them that are missing: up to a page already
// held, and up to the file's last whole page. Those pages are then served
// without reading, the ones after them are not held. A failed read of the
// run holds none of its pages; the pinned page is then read alone.
TEST_F(BlockCacheTest, APinnedPageComesInOneReadWithThePagesAnnouncedAfterIt) {
  FileTransactionManager manager;
  const uint32_t pages = 10;
  const uint32_t blocks = pages * kPage + 3;  // and a partial last page
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  ASSERT_NE(tbh->cache, nullptr);
  const uint32_t none = UINT32_MAX;
  struct Case {
    uint32_t held;    // the page read beforehand, or none
    uint32_t pinned;  // the page pinned, with `ahead` pages announced
    uint32_t ahead;
    bool fails;       // the first read from the file fails
    uint32_t last;    // the last page the pin brings in
  };
  const Case cases[] = {
      {none, 0, 3, false, 3}, {4, 2, 5, false, 3}, {none, 7, 8, false, pages - 1},
      {none, 1, 0, false, 1}, {none, 1, 3, true, 1},
  };
  auto readsFile = [&](uint32_t page) {
    const uint32_t n = page * kPage + 1;
    const long reads = bksport::CallCount(bksport::Call::kRead);
    EXPECT_EQ(Get(tbh, n), Fill(Letter(n))) << "page " << page;
    return bksport::CallCount(bksport::Call::kRead) != reads;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pinned " + std::to_string(c.pinned) + " ahead " + std::to_string(c.ahead));
    tbh->cache->Clear();
    if (c.held != none) {
      ASSERT_TRUE(readsFile(c.held));
    }
    if (c.fails) bksport::FailCall(bksport::Call::kRead, 1, EIO);
    const long reads = bksport::CallCount(bksport::Call::kRead);
    uint32_t frame = 0;
    const uint32_t first = c.pinned * kPage + 1;
    const unsigned char* pinned = TbPinBlocks(tbh, first, kPage, frame, c.ahead);
    bksport::ClearFaults();
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(bksport::CallCount(bksport::Call::kRead) - reads, c.fails ? 2 : 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pinned), kPage * kBlock), Get(tbh, first, kPage));
    TbUnpinBlocks(tbh, &frame, 1);
    EXPECT_EQ(tbh->cache->Pages(), c.last - c.pinned + 1 + (c.held != none && c.held > c.last ? 1 : 0));
    for (uint32_t page = c.pinned; page <= c.last; ++page) EXPECT_FALSE(readsFile(page)) << page;
    if (c.last + 1 < pages && c.last + 1 != c.held) {
      EXPECT_TRUE(readsFile(c.last + 1));
    }
  }
  ExpectSameAsDisk(tbh, blocks);
  ASSERT_EQ(TbClose(tbh), 0);
}

// Pages announced beyond a quarter of the budget are left to later reads:
// those read ahead are not taken for the ones after them before their
// reader comes.
TEST_F(BlockCacheTest, PagesReadAheadTakeAQuarterOfTheBudgetAtMost) {
  const uint64_t previous = TbSetBlockCacheBudget(16 * kPage * kBlock);
  FileTransactionManager manager;
  tbh_t* tbh = Patterned(manager, 40 * kPage);
  TbSetBlockCacheBudget(previous);
  ASSERT_NE(tbh, nullptr);
  uint32_t frame = 0;
  ASSERT_NE(TbPinBlocks(tbh, 1, 1, frame, 31), nullptr);
  TbUnpinBlocks(tbh, &frame, 1);
  EXPECT_EQ(tbh->cache->Pages(), 1u + 16 / 4);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A page's check marks are clear whenever its frame takes new bytes: a
// write into the cached page, a page read into a frame that held another
// one, alone or with the pages read ahead with it.
TEST_F(BlockCacheTest, CheckMarksAreClearWheneverAFrameTakesNewBytes) {
  const uint64_t previous = TbSetBlockCacheBudget(16 * kPage * kBlock);
  FileTransactionManager manager;
  const uint32_t pages = 20;
  tbh_t* tbh = Patterned(manager, pages * kPage);
  TbSetBlockCacheBudget(previous);
  ASSERT_NE(tbh, nullptr);
  // Pins the page, answers its marks as found and marks every record.
  auto marked = [&](uint32_t page, uint32_t ahead) {
    uint32_t frame = 0;
    std::atomic<uint64_t>* marks = nullptr;
    EXPECT_NE(TbPinBlocks(tbh, page * kPage + 1, kPage, frame, ahead, &marks), nullptr) << page;
    if (marks == nullptr) return ~uint64_t{0};
    const uint64_t found = marks->load();
    marks->store(~uint64_t{0});
    TbUnpinBlocks(tbh, &frame, 1);
    return found;
  };
  for (uint32_t page = 0; page < 16; ++page) ASSERT_EQ(marked(page, 0), 0u) << page;
  EXPECT_EQ(marked(5, 0), ~uint64_t{0});  // kept while the bytes stay
  ASSERT_EQ(Put(tbh, 3 * kPage + 2, 'W'), 0);
  EXPECT_EQ(marked(3, 0), 0u);
  EXPECT_EQ(marked(16, 0), 0u);  // every frame held a marked page
  EXPECT_EQ(marked(17, 2), 0u);
  EXPECT_EQ(marked(18, 0), 0u);
  EXPECT_EQ(marked(19, 0), 0u);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A write that covers pages whole leaves them held with its bytes, while the
// budget has room: reads of them then cost no read of the file. A page the
// write covers in part, or that is written only when the budget is used up,
// is not taken in, and no page read before is evicted for a written one.
TEST_F(BlockCacheTest, PagesWrittenWholeAreHeldWhileTheBudgetHasRoom) {
  const uint64_t previous = TbSetBlockCacheBudget(16 * kPage * kBlock);
  FileTransactionManager manager;
  const uint32_t blocks = 40 * kPage;
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  ASSERT_EQ(TbClose(tbh), 0);
  tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), 0);  // with a new, empty cache
  TbSetBlockCacheBudget(previous);
  ASSERT_NE(tbh->cache, nullptr);
  ASSERT_EQ(tbh->cache->Pages(), 0u);
  // Reads blocks from `first`; whether that went to the file.
  auto readsFile = [&](uint32_t first, uint32_t count, char c) {
    const long reads = bksport::CallCount(bksport::Call::kRead);
    EXPECT_EQ(Get(tbh, first, count), Fill(c, count)) << first;
    return bksport::CallCount(bksport::Call::kRead) != reads;
  };
  struct Case {
    uint32_t first;
    uint32_t count;
    char c;
    size_t held;  // pages held after the write
  };
  const Case cases[] = {
      {2, 3, 'A', 0},                        // inside one page
      {kPage - 1, 4, 'B', 0},                // across two pages, neither whole
      {kPage + 1, kPage, 'C', 1},            // page 1 whole
      {2 * kPage + 2, kPage, 'D', 1},        // page 2 in part, page 3 in part
      {3 * kPage + 1, 2 * kPage + 1, 'E', 3},  // pages 3 and 4 whole, page 5 in part
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Put(tbh, c.first, c.c, c.count), 0);
    EXPECT_EQ(tbh->cache->Pages(), c.held) << c.first;
    for (uint32_t n = c.first; n < c.first + c.count; ++n) EXPECT_EQ(OnDisk(n), Fill(c.c)) << n;
  }
  EXPECT_FALSE(readsFile(kPage + 1, kPage, 'C'));
  EXPECT_FALSE(readsFile(3 * kPage + 1, 2 * kPage, 'E'));
  EXPECT_TRUE(readsFile(2, 3, 'A'));
  // Pages 0, 1, 3 and 4 held now. A page read, then 20 pages written
  // whole: 11 of them are taken in, up to the budget's 16; the pages held
  // before stay, the rest of the written ones are read from the file.
  const uint32_t read = 30 * kPage + 1;
  EXPECT_TRUE(readsFile(read, 1, Letter(read)));
  ASSERT_EQ(tbh->cache->Pages(), 5u);
  ASSERT_EQ(Put(tbh, 8 * kPage + 1, 'F', 20 * kPage), 0);
  EXPECT_EQ(tbh->cache->Pages(), 16u);
  EXPECT_FALSE(readsFile(read, 1, Letter(read)));
  EXPECT_FALSE(readsFile(kPage + 1, kPage, 'C'));
  EXPECT_FALSE(readsFile(3 * kPage + 1, 2 * kPage, 'E'));
  EXPECT_FALSE(readsFile(8 * kPage + 1, 11 * kPage, 'F'));
  EXPECT_TRUE(readsFile(19 * kPage + 1, kPage, 'F'));
  ExpectSameAsDisk(tbh, blocks);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A read that fails on its way to the file answers the failure and leaves
// no page behind: the next read goes to the file and succeeds.
TEST_F(BlockCacheTest, AFailedPageReadCachesNothing) {
  FileTransactionManager manager;
  tbh_t* tbh = Patterned(manager, 2 * kPage);
  ASSERT_NE(tbh, nullptr);
  std::string buffer = Fill('?');
  bksport::FailCall(bksport::Call::kRead, 1, EIO);
  EXPECT_LT(TbRead(tbh, 2, 1, &buffer[0], nullptr), 0);
  bksport::ClearFaults();
  EXPECT_EQ(tbh->cache->Pages(), 0u);
  EXPECT_EQ(Get(tbh, 2), Fill(Letter(2)));
  ASSERT_EQ(TbClose(tbh), 0);
}

}  // namespace

namespace {

// A prefetch, of the blocks, of a count of bytes or of their page's entry,
// is a hint: over pages held and not held, across a page's end, at block 0
// and past the file it reads nothing from the file, holds no new page, and
// what is read afterwards is what the file holds.
TEST_F(BlockCacheTest, APrefetchReadsNothingAndChangesNothing) {
  FileTransactionManager manager;
  const uint32_t blocks = 3 * kPage;
  tbh_t* tbh = Patterned(manager, blocks);
  ASSERT_NE(tbh, nullptr);
  ASSERT_NE(tbh->cache, nullptr);
  ASSERT_EQ(Get(tbh, 1, kPage).size(), kPage * kBlock);  // the first page held
  const size_t pages = tbh->cache->Pages();
  const long reads = bksport::CallCount(bksport::Call::kRead);
  struct Case {
    uint32_t first;
    uint32_t count;
  };
  const Case cases[] = {{1, 1}, {kPage - 1, 4}, {kPage + 2, 1}, {0, 1}, {1, 0}, {blocks + kPage, 2}, {UINT32_MAX, 1}};
  for (const Case& c : cases) {
    tbh->cache->Prefetch(c.first, c.count);
    tbh->cache->PrefetchEntry(c.first);
    // Byte counts end inside a block or reach far past the page's end.
    tbh->cache->PrefetchBytes(c.first, uint64_t{c.count} * kBlock + 1);
    tbh->cache->PrefetchBytes(c.first, UINT64_MAX);
    EXPECT_EQ(tbh->cache->Pages(), pages) << c.first;
    EXPECT_EQ(bksport::CallCount(bksport::Call::kRead), reads) << c.first;
  }
  ExpectSameAsDisk(tbh, blocks);
  ASSERT_EQ(TbClose(tbh), 0);
}

// A file of patterned blocks read through a cache alone: block n of the
// block size holds the byte n % 251 throughout.
uint32_t patternBlockSize = 0;
int PatternBlocks(tbh_t*, uint32_t first, uint32_t count, unsigned char* buffer) {
  for (uint32_t n = 0; n < count; ++n)
    std::memset(buffer + static_cast<size_t>(n) * patternBlockSize, static_cast<int>((first + n) % 251),
                patternBlockSize);
  return 0;
}

// Block sizes whose pages hold a power of two of blocks and ones whose pages
// do not: every run read, across page bounds and into the partial last page,
// holds its own blocks, from the file and again from the cache.
TEST(BlockCachePages, EveryBlockSizeReadsItsOwnBlocks) {
  const uint32_t sizes[] = {64, 512, 4096, 8192, 96, 100, 1000, 3000, 5000};
  for (uint32_t size : sizes) {
    patternBlockSize = size;
    tb::BlockCache cache(size, 1u << 20);
    const uint32_t perPage = cache.PageBlocks();
    const uint32_t total = 5 * perPage + perPage / 2 + 1;
    struct Run {
      uint32_t first;
      uint32_t count;
    };
    const Run runs[] = {{1, 1},       {perPage, 2},     {perPage + 1, perPage}, {2 * perPage - 1, perPage + 3},
                        {total, 1},   {total - 2, 3},   {1, total}};
    for (int round = 0; round < 2; ++round) {
      for (const Run& run : runs) {
        std::string read(static_cast<size_t>(run.count) * size, '\0');
        ASSERT_EQ(cache.Read(nullptr, run.first, run.count, reinterpret_cast<unsigned char*>(&read[0]), total,
                             PatternBlocks),
                  0);
        for (uint32_t n = 0; n < run.count; ++n)
          EXPECT_EQ(read.find_first_not_of(static_cast<char>((run.first + n) % 251), size_t{n} * size),
                    n + 1 == run.count ? std::string::npos : size_t{n + 1} * size)
              << "block size " << size << ", block " << run.first + n << ", round " << round;
        cache.Prefetch(run.first, run.count);
      }
    }
    EXPECT_GT(cache.Pages(), 0u) << size;
  }
}

// Blocks of patternBlockSize bytes holding (patternSeed + block) % 251, and
// a transfer that fails, for pages that must come from the cache's memory.
uint32_t patternSeed = 0;
int SeededBlocks(tbh_t*, uint32_t first, uint32_t count, unsigned char* buffer) {
  for (uint32_t n = 0; n < count; ++n)
    std::memset(buffer + static_cast<size_t>(n) * patternBlockSize, static_cast<int>((patternSeed + first + n) % 251),
                patternBlockSize);
  return 0;
}
int NoBlocks(tbh_t*, uint32_t, uint32_t, unsigned char*) { return -1; }

// A look that may read takes a missing page in with the missing ones of
// the pages announced after it in one transfer, up to a page held and up
// to the file's last whole page, and pins nothing; a page held is looked
// at without a transfer, a page reaching past the file is not looked at,
// and a failed run (tried again for its page alone, as a pin tries it)
// holds nothing. Every page held then holds its own blocks without
// another transfer.
int transfers = 0;
bool failTransfers = false;
int CountedBlocks(tbh_t* tbh, uint32_t first, uint32_t count, unsigned char* buffer) {
  ++transfers;
  return failTransfers ? -1 : SeededBlocks(tbh, first, count, buffer);
}

TEST(BlockCacheLookAhead, AMissingPageComesInWithTheMissingPagesAfterItInOneTransfer) {
  const uint32_t none = UINT32_MAX;
  struct Case {
    uint32_t held;    // the page read beforehand, or none
    uint32_t looked;  // the page looked at, with `ahead` pages announced
    uint32_t ahead;
    bool fails;
    int answer;       // the look's
    int transfers;    // of the look
    size_t pages;     // held after it
  };
  // Pages of 8 blocks of 512 bytes: the file's 43 blocks hold 5 whole
  // pages and 3 blocks of a sixth.
  const Case cases[] = {
      {none, 0, 3, false, 1, 1, 4}, {2, 0, 5, false, 1, 1, 3}, {2, 2, 3, false, 1, 0, 1},
      {none, 3, 8, false, 1, 1, 2}, {none, 5, 1, false, -1, 0, 0}, {none, 1, 2, true, -1, 2, 0},
  };
  patternBlockSize = 512;
  patternSeed = 0;
  const uint32_t total = 5 * 8 + 3;
  for (const Case& c : cases) {
    SCOPED_TRACE("looked " + std::to_string(c.looked) + " ahead " + std::to_string(c.ahead));
    tb::BlockCache cache(512, 1u << 20);
    std::string block(512, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(&block[0]);
    failTransfers = false;
    if (c.held != none) {
      ASSERT_EQ(cache.Read(nullptr, c.held * 8 + 1, 1, bytes, total, CountedBlocks), 0);
    }
    transfers = 0;
    failTransfers = c.fails;
    // The look sees the page's second block.
    const auto look = [](const unsigned char* bytes, tb::CheckMarks*, void* arg) {
      return std::memcmp(bytes, static_cast<const std::string*>(arg)->data(), 512) == 0;
    };
    const std::string second(512, static_cast<char>((c.looked * 8 + 2) % 251));
    EXPECT_EQ(cache.LookHeld(c.looked * 8 + 2, total, look, const_cast<std::string*>(&second), nullptr,
                             CountedBlocks, c.ahead),
              c.answer);
    EXPECT_EQ(transfers, c.transfers);
    EXPECT_EQ(cache.Pages(), c.pages);
    // Each page held shows its blocks without a transfer; none is pinned,
    // so every one can leave the cache.
    failTransfers = true;
    size_t shown = 0;
    for (uint32_t n = 1; n <= 5 * 8; ++n) {
      if (cache.Read(nullptr, n, 1, bytes, total, NoBlocks) != 0) continue;
      EXPECT_EQ(block, std::string(512, static_cast<char>(n % 251))) << n;
      ++shown;
    }
    EXPECT_EQ(shown, c.pages * 8);
    cache.Clear();
    EXPECT_EQ(cache.Pages(), 0u);
  }
  failTransfers = false;
}

// A run read ahead over the end of the index's first part of 1024 pages
// (the part after it made by the run, or already there for a page held):
// each page of the run holds its own blocks without another transfer, the
// page after the run is missing.
TEST(BlockCacheLookAhead, ARunOverTheIndexsPartsHoldsEachPageOfIt) {
  struct Case {
    uint32_t held;    // a page read beforehand, or 0
    uint32_t looked;  // with 6 pages announced
    uint32_t last;    // the run's last page
  };
  const Case cases[] = {{0, 1021, 1027}, {1025, 1021, 1024}, {1023, 1020, 1022}, {0, 1024, 1030}};
  patternBlockSize = 512;
  patternSeed = 3;
  const uint32_t total = 1040 * 8;
  for (const Case& c : cases) {
    SCOPED_TRACE("held " + std::to_string(c.held) + " looked " + std::to_string(c.looked));
    tb::BlockCache cache(512, 16u << 20);
    std::string block(512, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(&block[0]);
    failTransfers = false;
    if (c.held != 0) {
      ASSERT_EQ(cache.Read(nullptr, c.held * 8 + 1, 1, bytes, total, CountedBlocks), 0);
    }
    transfers = 0;
    const auto look = [](const unsigned char* bytes, tb::CheckMarks*, void* arg) {
      return std::memcmp(bytes, static_cast<const std::string*>(arg)->data(), 512) == 0;
    };
    const std::string first(512, static_cast<char>((3 + c.looked * 8 + 1) % 251));
    EXPECT_EQ(cache.LookHeld(c.looked * 8 + 1, total, look, const_cast<std::string*>(&first), nullptr,
                             CountedBlocks, 6),
              1);
    EXPECT_EQ(transfers, 1);
    EXPECT_EQ(cache.Pages(), c.last - c.looked + 1 + (c.held != 0 ? 1 : 0));
    failTransfers = true;
    for (uint32_t page = c.looked; page <= c.last; ++page)
      for (uint32_t n = page * 8 + 1; n <= page * 8 + 8; ++n) {
        ASSERT_EQ(cache.Read(nullptr, n, 1, bytes, total, NoBlocks), 0) << n;
        EXPECT_EQ(block, std::string(512, static_cast<char>((3 + n) % 251))) << n;
      }
    if (c.held != c.last + 1) {
      EXPECT_NE(cache.Read(nullptr, (c.last + 1) * 8 + 1, 1, bytes, total, NoBlocks), 0);
    }
  }
  failTransfers = false;
  patternSeed = 0;
}

// A look that may read, at the page right behind the pages the last miss
// read ahead, reads on with the 63 pages after it (as far as the file's
// last whole page) while the budget has fresh frames for them; any other
// miss, one right behind a miss read without pages announced, and one in a
// cache too small for them read what they announce. Every page held holds
// its own blocks.
TEST(BlockCacheLookAhead, AMissRightBehindTheLastRunReadsOnFurther) {
  struct Case {
    const char* what;
    uint64_t budget;
    uint32_t firstAhead;  // announced by the look at page 0
    uint32_t looked;      // the second look's page, with 3 pages announced
    uint32_t total;       // blocks of the file
    size_t pages;         // held after both looks
    int transfers;        // of the second look at most, one for each slab its frames lie in
  };
  // The cache's slabs hold 16, 16, 32 and 64 pages.
  const Case cases[] = {{"right behind", 16u << 20, 3, 4, 200 * 8, 4 + 64, 4},
                        {"right behind, near the file's end", 16u << 20, 3, 4, 30 * 8 + 5, 30, 2},
                        {"a page further on", 16u << 20, 3, 5, 200 * 8, 4 + 4, 1},
                        {"behind a page read alone", 16u << 20, 0, 1, 200 * 8, 1 + 4, 1},
                        {"a cache of 64 pages", 64 * 4096, 3, 4, 200 * 8, 4 + 4, 1}};
  patternBlockSize = 512;
  patternSeed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tb::BlockCache cache(512, c.budget);
    const auto look = [](const unsigned char* bytes, tb::CheckMarks*, void* arg) {
      return bytes[0] == *static_cast<const unsigned char*>(arg);
    };
    unsigned char first = static_cast<unsigned char>((5 + 1) % 251);
    failTransfers = false;
    ASSERT_EQ(cache.LookHeld(1, c.total, look, &first, nullptr, CountedBlocks, c.firstAhead), 1);
    transfers = 0;
    unsigned char second = static_cast<unsigned char>((5 + c.looked * 8 + 1) % 251);
    EXPECT_EQ(cache.LookHeld(c.looked * 8 + 1, c.total, look, &second, nullptr, CountedBlocks, 3), 1);
    // Slabs that the allocator placed one after the other take their
    // frames in one transfer (as in the sanitizers' builds).
    EXPECT_GE(transfers, 1);
    EXPECT_LE(transfers, c.transfers);
    EXPECT_EQ(cache.Pages(), c.pages);
    failTransfers = true;
    std::string block(512, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(&block[0]);
    size_t shown = 0;
    for (uint32_t n = 1; n + 7 <= c.total; n += 8) {
      if (cache.Read(nullptr, n, 1, bytes, c.total, NoBlocks) != 0) continue;
      EXPECT_EQ(block, std::string(512, static_cast<char>((5 + n) % 251))) << n;
      ++shown;
    }
    EXPECT_EQ(shown, c.pages);
  }
  failTransfers = false;
  patternSeed = 0;
}

// Caches of 8 MB whose pages are all read: their slabs grow from 16 pages
// to 2 MB, and the slabs of 2 MB are kept for later caches when they end.
class BlockCacheSlabs : public ::testing::Test {
 protected:
  static constexpr uint64_t kBudget = 8u << 20;
  // The blocks of a file of `blocks` blocks read through the cache, as the
  // file holds them with `seed`: the number of blocks not holding theirs.
  static uint32_t WrongBlocks(tb::BlockCache& cache, uint32_t blocks, uint32_t seed, tb::BlockCache::Transfer read) {
    patternSeed = seed;
    std::string bytes(static_cast<size_t>(blocks) * patternBlockSize, '?');
    if (cache.Read(nullptr, 1, blocks, reinterpret_cast<unsigned char*>(&bytes[0]), blocks, read) != 0) return blocks;
    uint32_t wrong = 0;
    for (uint32_t n = 0; n < blocks; ++n) {
      const size_t end = size_t{n + 1} * patternBlockSize;
      wrong += bytes.find_first_not_of(static_cast<char>((seed + n + 1) % 251), end - patternBlockSize) < end ? 1 : 0;
    }
    return wrong;
  }
  // A cache of 4 KB blocks holding `pages` pages, each read.
  static std::unique_ptr<tb::BlockCache> Filled(uint32_t pages, uint32_t seed, uint64_t budget = kBudget) {
    patternBlockSize = 4096;
    auto cache = std::make_unique<tb::BlockCache>(4096, budget);
    EXPECT_EQ(WrongBlocks(*cache, pages, seed, SeededBlocks), 0u);
    return cache;
  }
  // While the test runs a cache holds every slab kept before it (32 at
  // most, after slabs of 512 pages in all): the counts start from none.
  void SetUp() override {
    holder_ = Filled(512 + 32 * 512, 7, uint64_t{512 + 32 * 512} * 4096);
    ASSERT_EQ(tb::BlockCache::KeptSlabs(), 0u);
  }
  std::unique_ptr<tb::BlockCache> holder_;
};

// An ended cache keeps its whole slabs of 2 MB: those of pages of 4 KB and
// 8 KB, not the whole slabs of pages that fill 2 MB unevenly nor those of
// pages that are no multiple of 4 KB. The next caches take them, each its
// own: two caches living at once read their own blocks from the file and
// then from their memory.
TEST_F(BlockCacheSlabs, AnEndedCachesSlabsServeTheNextCachesEachItsOwn) {
  struct Case {
    uint32_t blockSize;
    uint32_t blocks;  // every page the budget holds
    size_t kept;      // the slabs kept when it ends
  };
  // 4 KB: slabs of 16, 16, 32, 64, 128 and 256 pages, then 3 of 512.
  // 8 KB: 16, 16, 32, 64 and 128, then 3 of 256. 12 KB: 16, 16, 32, 64,
  // 128, two whole slabs of 170 pages (2,088,960 bytes) and one of 86.
  // Blocks of 1000 bytes: 2,097 pages of 4 of them, 4,000 bytes.
  const Case cases[] = {{4096, 2048, 3}, {8192, 1024, 3}, {12288, 682, 0}, {1000, 8388, 0}};
  // All of them live until each has read its pages, so that none takes
  // the slabs of another; then they end one by one.
  std::vector<std::unique_ptr<tb::BlockCache>> caches;
  for (const Case& c : cases) {
    patternBlockSize = c.blockSize;
    caches.push_back(std::make_unique<tb::BlockCache>(c.blockSize, kBudget));
    EXPECT_EQ(WrongBlocks(*caches.back(), c.blocks, 1, SeededBlocks), 0u) << c.blockSize;
    EXPECT_EQ(WrongBlocks(*caches.back(), c.blocks, 1, NoBlocks), 0u) << c.blockSize;
  }
  EXPECT_EQ(tb::BlockCache::KeptSlabs(), 0u);
  size_t kept = 0;
  for (size_t i = 0; i < caches.size(); ++i) {
    caches[i].reset();
    kept += cases[i].kept;
    EXPECT_EQ(tb::BlockCache::KeptSlabs(), kept) << cases[i].blockSize;
  }
  ASSERT_EQ(kept, 6u);
  {
    std::unique_ptr<tb::BlockCache> first = Filled(2048, 2);
    std::unique_ptr<tb::BlockCache> second = Filled(2048, 3);
    EXPECT_EQ(tb::BlockCache::KeptSlabs(), 0u);
    EXPECT_EQ(WrongBlocks(*first, 2048, 2, NoBlocks), 0u);
    EXPECT_EQ(WrongBlocks(*second, 2048, 3, NoBlocks), 0u);
  }
  EXPECT_EQ(tb::BlockCache::KeptSlabs(), 6u);
}

// A whole slab of 2 MB lies on a 2 MB boundary, so that its pages can
// share one huge page's address translation: those a cache makes and those
// it takes back from an ended one. Pages of 4 KB read in order fill slabs
// of 16, 16, 32, 64, 128 and 256 pages, then whole ones from page 512 on;
// page n of a whole slab lies n % 512 pages past its start.
TEST_F(BlockCacheSlabs, WholeSlabsLieOnTwoMegabyteBoundaries) {
  const auto offsets = [](tb::BlockCache& cache) {
    std::vector<uintptr_t> found;
    for (uint32_t page : {512u, 513u, 1000u, 1023u, 1024u, 1536u, 2047u}) {
      uint32_t frame = 0;
      const unsigned char* bytes = cache.Pin(nullptr, page + 1, 2048, nullptr, frame);
      EXPECT_NE(bytes, nullptr) << page;
      if (bytes == nullptr) continue;
      found.push_back(reinterpret_cast<uintptr_t>(bytes) % (uintptr_t{2} << 20));
      cache.Unpin(&frame, 1);
    }
    return found;
  };
  const std::vector<uintptr_t> expected = {0, 4096, 488 * 4096, 511 * 4096, 0, 0, 511 * 4096};
  std::unique_ptr<tb::BlockCache> made = Filled(2048, 5);
  EXPECT_EQ(offsets(*made), expected);
  made.reset();
  ASSERT_EQ(tb::BlockCache::KeptSlabs(), 3u);
  std::unique_ptr<tb::BlockCache> taken = Filled(2048, 6);
  EXPECT_EQ(tb::BlockCache::KeptSlabs(), 0u);
  EXPECT_EQ(offsets(*taken), expected);
}

// At most 32 slabs (64 MB, one cache's default budget) are kept: the
// 33 whole slabs of 11 caches ending leave 32.
TEST_F(BlockCacheSlabs, ThirtyTwoSlabsAreKeptAtMost) {
  {
    std::unique_ptr<tb::BlockCache> caches[11];
    for (auto& cache : caches) cache = Filled(2048, 4);
    EXPECT_EQ(tb::BlockCache::KeptSlabs(), 0u);
  }
  EXPECT_EQ(tb::BlockCache::KeptSlabs(), 32u);
}

// Threads reading runs through a cache of far fewer frames than the file
// has pages, so that their pages push each other out while others look at
// them, and threads writing pages again with the bytes they hold: every
// run read holds its own blocks, whole.
TEST(BlockCacheThreads, ReadersAndWritersAtOnceSeeTheirOwnBlocks) {
  patternBlockSize = 512;
  tb::BlockCache cache(512, 0);
  const uint32_t perPage = cache.PageBlocks();
  const uint32_t total = 64 * perPage;
  std::atomic<int> wrong{0};
  auto check = [&](const std::string& read, uint32_t first, uint32_t count) {
    for (uint32_t n = 0; n < count; ++n)
      if (read.find_first_not_of(static_cast<char>((first + n) % 251), size_t{n} * 512) !=
          (n + 1 == count ? std::string::npos : size_t{n + 1} * 512))
        ++wrong;
  };
  auto reader = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::string read;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t first = 1 + random() % total;
      const uint32_t count = 1 + random() % std::min(2 * perPage, total - first + 1);
      read.assign(size_t{count} * 512, '\0');
      if (cache.Read(nullptr, first, count, reinterpret_cast<unsigned char*>(&read[0]), total, PatternBlocks) != 0)
        ++wrong;
      else
        check(read, first, count);
      cache.Prefetch(first, count);
      cache.PrefetchEntry(first);
      // A look at the block where the cache holds its page.
      const int looked = cache.LookHeldWith(first, total, [&](const unsigned char* bytes, tb::CheckMarks*) {
        return bytes[0] == (first % 251) && bytes[511] == (first % 251);
      });
      if (looked == 0) ++wrong;
    }
  };
  auto writer = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t first = 1 + random() % total;
      const uint32_t count = 1 + random() % std::min(perPage, total - first + 1);
      bytes.assign(size_t{count} * 512, '\0');
      PatternBlocks(nullptr, first, count, reinterpret_cast<unsigned char*>(&bytes[0]));
      cache.Update(first, count, reinterpret_cast<const unsigned char*>(bytes.data()));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned n = 0; n < 3; ++n) threads.emplace_back(reader, 11 + n);
  for (unsigned n = 0; n < 2; ++n) threads.emplace_back(writer, 31 + n);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(cache.Pages(), 0u);
}

}  // namespace
