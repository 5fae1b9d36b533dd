// The batch read of records where they lie in the read cache's pages: byte
// for byte what single reads give at a page's edges and across them, damaged
// records left to single reads, which report them as always, and the bytes a
// batch holds in place unchanged by stores to their pages from the same
// thread or another one until the batch gives them back. Every batch read
// is also made visiting each record as it is read, with the same findings.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "blktest.h"
#include "tbcache.h"

namespace {

class RecordBatch : public BlockFile {
 protected:
  // Records of one to five blocks, a few bytes short of them by turns, so
  // that some end right at a page's end and some cross into the next page.
  std::vector<uint32_t> Store(uint32_t count, int version = 0) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) ids.push_back(New(Data(Length(i), Seed(i, version))));
    return ids;
  }
  uint32_t Length(uint32_t i) const { return (i * 7 % 5 + 1) * blkh_->blockSize - BlkRecHdSize(blkh_) - i % 3; }
  static char Seed(uint32_t i, int version) { return static_cast<char>('A' + (i + 11 * version) % 40); }
  static std::string Of(const BlkRecordBatch& batch, uint32_t i) {
    const BlkRecordBatch::Entry& entry = batch.At(i);
    if (entry.data == nullptr) return "<none>";
    return std::string(reinterpret_cast<const char*>(entry.data), entry.length);
  }
  // The batch read of `ids`; first the same records visited as they are
  // read (through a batch of their own, given back at once), one by one
  // and in runs, which must find each as the listing read finds it: the
  // same bytes, as they stand during the call, or refused.
  int ReadAll(const std::vector<uint32_t>& ids, BlkRecordBatch& batch) {
    struct Seen : BlkRecordVisitor {
      std::vector<std::string> records;
      std::vector<int> results;
      uint32_t next = 0;
      bool inOrder = true;
      void Record(uint32_t i, const unsigned char* data, uint32_t length, int result) override {
        inOrder = inOrder && i == next++;
        results.push_back(result);
        records.push_back(result == 0 ? std::string(reinterpret_cast<const char*>(data), length) : "<none>");
      }
    };
    // Takes runs of records itself.
    struct Runs : Seen {
      uint32_t inRuns = 0;
      void Records(const BlkVisitedRecord* found, uint32_t count) override {
        EXPECT_GT(count, 0u);
        inRuns += count;
        for (uint32_t k = 0; k < count; ++k) Record(found[k].i, found[k].data, found[k].length, 0);
      }
    };
    Seen seen;
    Runs runs;
    int visited[2] = {};
    Seen* const visitors[2] = {&seen, &runs};
    for (int v = 0; v < 2; ++v) {
      BlkRecordBatch own;
      visited[v] = BlkVisitRecords(blkh_, ids.data(), static_cast<uint32_t>(ids.size()), 0, own, *visitors[v], nullptr);
      own.Release();
    }
    visitedInRuns_ = runs.inRuns;
    const int read = BlkReadRecords(blkh_, ids.data(), static_cast<uint32_t>(ids.size()), 0, batch, nullptr);
    for (int v = 0; v < 2; ++v) {
      const Seen* visitor = visitors[v];
      EXPECT_EQ(visited[v], read);
      EXPECT_TRUE(visitor->inOrder);
      EXPECT_EQ(visitor->records.size(), read == 0 ? ids.size() : 0u);
      for (uint32_t i = 0; read == 0 && i < visitor->records.size() && i < batch.Count(); ++i) {
        EXPECT_EQ(visitor->results[i], seen.results[i]) << ids[i];
        EXPECT_EQ(visitor->results[i] != 0, batch.At(i).result != 0) << ids[i];
        EXPECT_EQ(visitor->records[i], Of(batch, i)) << ids[i];
      }
    }
    return read;
  }
  // Rewrites the first block of record `id` with its header changed.
  void RewriteHeader(uint32_t id, void (*change)(rechead&)) {
    std::string block(blkh_->blockSize, '\0');
    ASSERT_EQ(blk::ReadBlocks(blkh_, nullptr, id, 1, &block[0]), 0);
    rechead head;
    BlkGetRecordHeader(reinterpret_cast<unsigned char*>(&block[0]), head, blkh_->storageFormat);
    change(head);
    BlkPutRecordHeader(reinterpret_cast<unsigned char*>(&block[0]), head, blkh_->storageFormat);
    ASSERT_EQ(blk::WriteBlocks(blkh_, nullptr, id, 1, block.data()), 0);
  }
  // Each record of a batch read of `ids` as the single read takes it: read
  // whole with the same bytes where the single read reads it, refused where
  // that refuses it. A record the batch finds distributed is the single
  // read's, whatever that finds.
  void ExpectAsSingleReads(const std::vector<uint32_t>& ids, const BlkRecordBatch& batch) {
    ASSERT_EQ(batch.Count(), ids.size());
    for (uint32_t i = 0; i < ids.size(); ++i) {
      if (batch.At(i).result == BLK_DISTRIBUTED) continue;
      std::string data;
      const int single = Read(ids[i], data);
      EXPECT_EQ(batch.At(i).result == 0, single == 0) << ids[i] << " single read " << single;
      if (single == 0) {
        EXPECT_EQ(Of(batch, i), data) << ids[i];
      }
    }
  }
  // A new file of blocks of `blockSize` (any earlier one removed) holding
  // `pages` pages of one-block records, their ids in `ids`.
  void OneBlockRecords(uint32_t blockSize, uint32_t pages, std::vector<uint32_t>& ids) {
    if (blkh_ != nullptr) {
      Close();
      std::filesystem::remove(Path());
    }
    BlkCreateParam param;
    param.blockSize = blockSize;
    Create(&param);
    ASSERT_NE(blkh_->tbh->cache, nullptr);
    ids.clear();
    for (uint32_t i = 0; i < pages * PageBlocks(); ++i) ids.push_back(New(Blocks(1, Seed(i, 0))));
  }
  // The page place of a record's block.
  uint32_t Place(uint32_t id) const { return (id + blkh_->headerBlocks - 1) % PageBlocks(); }
  // The records the last ReadAll's visit took in runs.
  uint32_t visitedInRuns_ = 0;
  // The cache page of a record's first and of its last block.
  uint32_t FirstPage(uint32_t id) const { return (id + blkh_->headerBlocks - 1) / PageBlocks(); }
  uint32_t LastPage(uint32_t id, uint32_t length) const {
    const uint32_t blocks = (length + BlkRecHdSize(blkh_) + blkh_->blockSize - 1) / blkh_->blockSize;
    return (id + blkh_->headerBlocks + blocks - 2) / PageBlocks();
  }
  uint32_t PageBlocks() const { return blkh_->tbh->cache->PageBlocks(); }
  void ReadsAtAndAcrossPageEdges();
  // From record `from` on, the first record inside one page and the first
  // crossing its page's end (indexes into `ids`, as Store made them).
  bool InsideAndAcross(const std::vector<uint32_t>& ids, uint32_t from, uint32_t& inside, uint32_t& across) const {
    inside = across = 0;
    for (uint32_t i = from; i < ids.size() && (inside == 0 || across == 0); ++i) {
      const bool crosses = FirstPage(ids[i]) != LastPage(ids[i], Length(i));
      if (crosses && across == 0) across = i;
      if (!crosses && inside == 0) inside = i;
    }
    return inside != 0 && across != 0;
  }
};

// Records inside a page, ending at its last byte, crossing into the next
// page and one longer than a page, asked in file order, backwards and
// again: each entry holds what a single read gives, read in place from
// pinned pages; after the pages are given back the kept entries still hold
// their records.
TEST_F(RecordBatch, RecordsAtAndAcrossPageEdgesHoldWhatSingleReadsRead) {
  for (const uint8_t format : {BLK_FORMAT_LITTLE, BLK_FORMAT_SWAPPED}) {
    SCOPED_TRACE("storage format " + std::to_string(format));
    if (blkh_ != nullptr) {
      Close();
      std::filesystem::remove(Path());
    }
    BlkCreateParam param;
    param.storageFormat = format;
    Create(&param);
    ReadsAtAndAcrossPageEdges();
  }
}

void RecordBatch::ReadsAtAndAcrossPageEdges() {
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids = Store(300);
  std::vector<uint32_t> lengths;
  for (uint32_t i = 0; i < ids.size(); ++i) lengths.push_back(Length(i));
  ids.push_back(New(Data(2 * PageBlocks() * blkh_->blockSize + 100, 'L')));
  lengths.push_back(2 * PageBlocks() * blkh_->blockSize + 100);
  for (uint32_t i = 0; i < 40; ++i) {  // backwards over a few pages, then the first again
    ids.push_back(ids[39 - i]);
    lengths.push_back(lengths[39 - i]);
  }
  ids.push_back(ids[0]);
  lengths.push_back(lengths[0]);
  // Warm the cache as a scan finds it after its first pass.
  BlkRecordBatch batch;
  ASSERT_EQ(ReadAll(ids, batch), 0);
  batch.Release();
  ASSERT_EQ(ReadAll(ids, batch), 0);
  ASSERT_EQ(batch.Count(), ids.size());
  EXPECT_GT(batch.Pinned(), 0u);
  // The native order's records inside pinned pages come in runs.
  if (blkh_->storageFormat == BLK_FORMAT_LITTLE) {
    EXPECT_GT(visitedInRuns_, ids.size() / 2);
  }
  uint32_t crossing = 0, atEnd = 0, beyond = 0;
  std::vector<uint32_t> keep;
  for (uint32_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(ids[i]));
    ASSERT_EQ(batch.At(i).result, 0);
    EXPECT_EQ(Of(batch, i), ReadBack(ids[i]));
    const uint32_t first = FirstPage(ids[i]), last = LastPage(ids[i], lengths[i]);
    if (last == first + 1) ++crossing;
    if (last > first + 1) ++beyond;
    const uint32_t blocks = (lengths[i] + BlkRecHdSize(blkh_) + blkh_->blockSize - 1) / blkh_->blockSize;
    if ((ids[i] + blkh_->headerBlocks + blocks - 1) % PageBlocks() == 0) ++atEnd;
    if (i % 3 == 0) keep.push_back(i);
  }
  EXPECT_GT(crossing, 0u);
  EXPECT_GT(atEnd, 0u);
  EXPECT_GT(beyond, 0u);
  batch.Release(keep.data(), keep.size());
  EXPECT_EQ(batch.Pinned(), 0u);
  for (uint32_t i : keep) EXPECT_EQ(Of(batch, i), ReadBack(ids[i])) << ids[i];
}

// Damaged records: a wrong checksum (inside a page and across its end), a
// header naming another record, a length reaching past the file, a freed
// record and a place inside another record. The batch gives none of them
// data and leaves each to the single read, which reports it as always;
// their neighbours read as before.
TEST_F(RecordBatch, DamagedRecordsAreLeftToTheSingleReadsReport) {
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids = Store(120);
  uint32_t inside = 0, across = 0;
  ASSERT_TRUE(InsideAndAcross(ids, 10, inside, across));
  auto damage = [&](uint32_t i, void (*change)(rechead&)) { RewriteHeader(ids[i], change); };
  struct Case {
    const char* what;
    uint32_t index;
    int single;  // the single read's answer
  };
  const uint32_t otherId = inside + 20, longId = inside + 40, freedId = inside + 60;
  ASSERT_LT(freedId, ids.size());
  // Records of several blocks inside one page, from freedId on: one whose
  // header names its continuation elsewhere, one marked compressed.
  std::vector<uint32_t> several;
  for (uint32_t i = freedId + 1; i < ids.size() && several.size() < 2; ++i)
    if (Length(i) > blkh_->blockSize && FirstPage(ids[i]) == LastPage(ids[i], Length(i))) several.push_back(i);
  ASSERT_EQ(several.size(), 2u);
  const uint32_t elsewhereId = several[0], compressedId = several[1];
  ASSERT_EQ(BlkInvalidateCrc(blkh_, ids[inside], nullptr), 0);
  ASSERT_EQ(BlkInvalidateCrc(blkh_, ids[across], nullptr), 0);
  damage(otherId, [](rechead& head) { ++head.id; });
  damage(longId, [](rechead& head) { head.length = 0x7FFFFFF0; });
  damage(elsewhereId, [](rechead& head) { head.tail = head.id + 2; });
  damage(compressedId, [](rechead& head) {
    head.kind = static_cast<uint8_t>(head.kind & ~BLK_KIND_CHECKSUM);
    head.check = BLK_CHECK_COMPRESSED;
  });
  ASSERT_EQ(Delete(ids[freedId]), 0);
  const Case cases[] = {{"checksum inside a page", inside, BLK_CHECKSUM},
                        {"checksum across a page's end", across, BLK_CHECKSUM},
                        {"header of another record", otherId, BLK_CORRUPT},
                        {"length past the file", longId, BLK_CORRUPT},
                        {"freed record", freedId, BLK_CORRUPT},
                        {"continuation elsewhere", elsewhereId, BLK_CHECKSUM},
                        {"compressed data", compressedId, 4}};
  std::vector<uint32_t> asked = ids;
  asked.push_back(ids[3] + 1);  // inside a record of several blocks
  ASSERT_GT(Length(3), blkh_->blockSize);
  BlkRecordBatch batch;
  for (int pass = 0; pass < 2; ++pass) {  // from the file, then from cached pages
    ASSERT_EQ(ReadAll(asked, batch), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_NE(batch.At(c.index).result, 0);
      EXPECT_EQ(batch.At(c.index).data, nullptr);
      std::string data;
      EXPECT_EQ(Read(ids[c.index], data), c.single);
    }
    EXPECT_NE(batch.At(static_cast<uint32_t>(ids.size())).result, 0);
    EXPECT_EQ(batch.At(static_cast<uint32_t>(ids.size())).data, nullptr);
    for (uint32_t i = 0; i < ids.size(); ++i) {
      bool damaged = false;
      for (const Case& c : cases) damaged = damaged || c.index == i;
      if (!damaged) {
        EXPECT_EQ(Of(batch, i), Data(Length(i), Seed(i, 0))) << ids[i];
      }
    }
    batch.Release();
  }
}

// Records found whole in cached pages are not summed again while the
// pages' bytes stay as they are; a record damaged afterwards, through a
// cached page or through a page pinned meanwhile (which then leaves the
// cache), is refused by the next batch as by the first one that met it.
TEST_F(RecordBatch, ARecordDamagedAfterItWasFoundWholeIsRefused) {
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids = Store(120);
  uint32_t inside = 0, across = 0;
  ASSERT_TRUE(InsideAndAcross(ids, 10, inside, across));
  struct Case {
    const char* what;
    bool pinned;  // a batch holds the pages while the record is damaged
    uint32_t index;
  };
  // A second record inside one page, on a page of its own.
  uint32_t later = inside + 30;
  while (later < ids.size() && FirstPage(ids[later]) != LastPage(ids[later], Length(later))) ++later;
  ASSERT_LT(later, ids.size());
  const Case cases[] = {{"through a cached page", false, inside}, {"while pinned", true, later}};
  BlkRecordBatch batch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int pass = 0; pass < 2; ++pass) {  // the second finds the marks
      ASSERT_EQ(ReadAll(ids, batch), 0);
      EXPECT_EQ(Of(batch, c.index), Data(Length(c.index), Seed(c.index, 0)));
      if (!c.pinned || pass == 0) batch.Release();
    }
    ASSERT_EQ(BlkInvalidateCrc(blkh_, ids[c.index], nullptr), 0);
    batch.Release();
    ASSERT_EQ(ReadAll(ids, batch), 0);
    EXPECT_NE(batch.At(c.index).result, 0);
    EXPECT_EQ(batch.At(c.index).data, nullptr);
    batch.Release();
  }
}

// Records crossing a page's end, found whole by two batches (the second
// meets every page's marks), then each damaged in one block alone: its
// first one (the next page's marks stay), or its last one, in the next
// page (the marks of the page it starts in stay). Each of them is refused
// all the same, while every other record reads as stored.
TEST_F(RecordBatch, RecordsAcrossPageEndsDamagedAfterTheyWereFoundWholeAreRefused) {
  struct Case {
    const char* what;
    bool lastBlock;
  };
  const Case cases[] = {{"first block", false}, {"last block, in the next page", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (blkh_ != nullptr) {
      Close();
      std::filesystem::remove(Path());
    }
    Create();
    ASSERT_NE(blkh_->tbh->cache, nullptr);
    std::vector<uint32_t> ids = Store(300);
    BlkRecordBatch batch;
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(ReadAll(ids, batch), 0);
      batch.Release();
    }
    std::vector<bool> crosses(ids.size());
    uint32_t crossing = 0;
    for (uint32_t i = 0; i < ids.size(); ++i) {
      crosses[i] = FirstPage(ids[i]) != LastPage(ids[i], Length(i));
      if (!crosses[i]) continue;
      ++crossing;
      if (!c.lastBlock) {
        ASSERT_EQ(BlkInvalidateCrc(blkh_, ids[i], nullptr), 0);
        continue;
      }
      // The last block's first byte is one of the record's data.
      const uint32_t last = ids[i] + (Length(i) + BlkRecHdSize(blkh_) - 1) / blkh_->blockSize;
      std::string block(blkh_->blockSize, '\0');
      ASSERT_EQ(blk::ReadBlocks(blkh_, nullptr, last, 1, &block[0]), 0);
      block[0] = static_cast<char>(block[0] ^ 0x5A);
      ASSERT_EQ(blk::WriteBlocks(blkh_, nullptr, last, 1, block.data()), 0);
    }
    ASSERT_GE(crossing, 5u);
    ASSERT_EQ(ReadAll(ids, batch), 0);
    for (uint32_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(ids[i]));
      if (crosses[i]) {
        EXPECT_EQ(batch.At(i).result, BLK_CHECKSUM);
        EXPECT_EQ(batch.At(i).data, nullptr);
      } else {
        EXPECT_EQ(Of(batch, i), Data(Length(i), Seed(i, 0)));
      }
    }
    batch.Release();
  }
}

// Stores from the same thread while a batch holds its pages in place: a
// record inside a page and one across a page's end rewritten, and one
// deleted. The batch still holds the records as it read them, single reads
// see the stores at once, and the next batch sees them too.
TEST_F(RecordBatch, StoresToPinnedPagesLeaveTheBatchAsItWasRead) {
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids = Store(100);
  BlkRecordBatch batch;
  ASSERT_EQ(ReadAll(ids, batch), 0);
  batch.Release();
  ASSERT_EQ(ReadAll(ids, batch), 0);
  ASSERT_GT(batch.Pinned(), 0u);
  uint32_t inside = 0, across = 0;
  ASSERT_TRUE(InsideAndAcross(ids, 1, inside, across));
  const uint32_t deleted = inside + 1 == across ? inside + 2 : inside + 1;
  ASSERT_EQ(Update(ids[inside], Data(Length(inside), Seed(inside, 1))), 0);
  ASSERT_EQ(Update(ids[across], Data(Length(across), Seed(across, 1))), 0);
  ASSERT_EQ(Delete(ids[deleted]), 0);
  for (uint32_t i : {inside, across, deleted}) EXPECT_EQ(Of(batch, i), Data(Length(i), Seed(i, 0))) << ids[i];
  EXPECT_EQ(ReadBack(ids[inside]), Data(Length(inside), Seed(inside, 1)));
  EXPECT_EQ(ReadBack(ids[across]), Data(Length(across), Seed(across, 1)));
  std::string gone;
  EXPECT_NE(Read(ids[deleted], gone), 0);
  std::vector<uint32_t> keep = {inside};
  batch.Release(keep.data(), keep.size());
  EXPECT_EQ(Of(batch, inside), Data(Length(inside), Seed(inside, 0)));
  ASSERT_EQ(ReadAll(ids, batch), 0);
  EXPECT_EQ(Of(batch, inside), Data(Length(inside), Seed(inside, 1)));
  EXPECT_EQ(Of(batch, across), Data(Length(across), Seed(across, 1)));
  EXPECT_NE(batch.At(deleted).result, 0);
  for (uint32_t i = 0; i < ids.size(); ++i)
    if (i != deleted) {
      EXPECT_EQ(Of(batch, i), ReadBack(ids[i])) << ids[i];
    }
}

// With room for 16 pages, a batch over many more pins what it can and
// copies the rest: every record reads right, no more than 16 pages are
// held, and once they are given back the cache serves others again.
TEST_F(RecordBatch, ABatchLargerThanTheCacheCopiesWhatItCannotPin) {
  const uint64_t previous = TbSetBlockCacheBudget(16 * 4096);
  Create();
  TbSetBlockCacheBudget(previous);
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids = Store(600);
  BlkRecordBatch batch;
  ASSERT_EQ(ReadAll(ids, batch), 0);
  EXPECT_GT(batch.Pinned(), 0u);
  EXPECT_LE(blkh_->tbh->cache->Pages(), 16u);
  for (uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Of(batch, i), Data(Length(i), Seed(i, 0))) << ids[i];
  // A single read meanwhile goes to the file and holds no new page.
  EXPECT_EQ(ReadBack(ids[ids.size() / 2]), Data(Length(ids.size() / 2), Seed(ids.size() / 2, 0)));
  batch.Release();
  EXPECT_EQ(batch.Pinned(), 0u);
  ASSERT_EQ(ReadAll(ids, batch), 0);
  for (uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Of(batch, i), Data(Length(i), Seed(i, 0))) << ids[i];
}

// Ids outside the file and records of another class than the one asked are
// each refused with their own answer wherever they fall among a page's
// records (first, between and after them, twice in a row), and the
// records around them are still read whole.
TEST_F(RecordBatch, IdsOutsideTheFileAndOtherClassesAreRefusedWhereverTheyFall) {
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 40; ++i)
    ids.push_back(New(Data(Length(i), Seed(i, 0)), i % 2 != 0 ? BLK_KIND_CLASS_2 : BLK_KIND_CLASS_1));
  const uint32_t past = blkh_->highest + 1;
  struct Case {
    const char* what;
    std::vector<uint32_t> asked;  // indexes into ids, or the id itself at or above kId
    uint8_t kind;
  };
  constexpr uint32_t kId = 1000;
  const Case cases[] = {
      {"id 0 first and between records of a page", {kId + 0, 0, 1, kId + 0, kId + 0, 2, 3}, 0},
      {"past the file after its last record", {38, 39, kId + past, kId + 0, 39, kId + past}, 0},
      {"past the file first", {kId + past, 0, 1}, 0},
      {"the first class asked", {0, 1, 2, 3, 30, 31}, BLK_KIND_CLASS_1},
      {"the second class asked", {0, 1, 2, 3, 30, 31}, BLK_KIND_CLASS_2},
  };
  struct Seen : BlkRecordVisitor {
    std::vector<int> results;
    std::vector<std::string> records;
    void Record(uint32_t, const unsigned char* data, uint32_t length, int result) override {
      results.push_back(result);
      records.push_back(result == 0 ? std::string(reinterpret_cast<const char*>(data), length) : "<none>");
    }
  };
  for (int pass = 0; pass < 2; ++pass) {  // from the file, then from cached pages
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint32_t> asked;
      for (const uint32_t at : c.asked) asked.push_back(at >= kId ? at - kId : ids[at]);
      Seen seen;
      BlkRecordBatch batch;
      ASSERT_EQ(BlkVisitRecords(blkh_, asked.data(), static_cast<uint32_t>(asked.size()), c.kind, batch, seen, nullptr),
                0);
      batch.Release();
      ASSERT_EQ(seen.results.size(), asked.size());
      for (uint32_t i = 0; i < asked.size(); ++i) {
        const uint32_t at = c.asked[i];
        int expected = 0;
        if (at >= kId) {
          expected = asked[i] == 0 ? BKS_BLOCK_ZERO : BLK_CORRUPT;
        } else if (c.kind != 0 && (at % 2 != 0 ? BLK_KIND_CLASS_2 : BLK_KIND_CLASS_1) != c.kind) {
          expected = BLK_CLASS_MISMATCH;
        }
        EXPECT_EQ(seen.results[i], expected) << i;
        if (expected == 0) {
          EXPECT_EQ(seen.records[i], Data(Length(at), Seed(at, 0))) << i;
        }
      }
    }
  }
}

// Pages full of one-block records, whose runs to the visitor fill inside a
// page: a record changed first, in the middle and last in a page, and the
// first after a full run, each refused or read whole as before and as the
// single read takes it (a distributed one left to it), with its neighbours
// read whole; in pages of 64 blocks, which keep marks of sums found right,
// and of 128, which keep none.
TEST_F(RecordBatch, ChangedRecordsAmongOneBlockRecordsReadAsSingleReadsWhereverTheyFall) {
  struct Change {
    const char* what;
    void (*change)(rechead&);
    bool refused;  // by the batch
  };
  const Change changes[] = {
      {"a wrong sum", [](rechead& head) { head.check = static_cast<uint8_t>(head.check + 1); }, true},
      {"the header of another record", [](rechead& head) { ++head.id; }, true},
      {"a tail elsewhere", [](rechead& head) { head.tail = head.id + 3; }, true},
      {"a free area's kind", [](rechead& head) { head.kind = BLK_KIND_FREE; }, true},
      {"compressed data",
       [](rechead& head) {
         head.kind = static_cast<uint8_t>(head.kind & ~BLK_KIND_CHECKSUM);
         head.check = BLK_CHECK_COMPRESSED;
       },
       true},
      {"a header alone", [](rechead& head) { head.kind |= BLK_KIND_HEADER_ONLY; }, true},
      {"no checksum flag", [](rechead& head) { head.kind = static_cast<uint8_t>(head.kind & ~BLK_KIND_CHECKSUM); },
       false},
      {"no checksum flag, another check byte",
       [](rechead& head) {
         head.kind = static_cast<uint8_t>(head.kind & ~BLK_KIND_CHECKSUM);
         head.check = 7;
       },
       false},
      {"a record class", [](rechead& head) { head.kind |= BLK_KIND_CLASS_2; }, false},
  };
  for (const uint32_t blockSize : {64u, 32u}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(blockSize));
      std::vector<uint32_t> ids;
      OneBlockRecords(blockSize, 5, ids);
      // The page place of each record's block: consecutive ids, one a block.
      auto place = [&](uint32_t i) { return Place(ids[i]); };
      uint32_t first = 70;
      while (place(first) != 0) ++first;
      ASSERT_LT(first + 2 * PageBlocks(), ids.size());
      const uint32_t changed[] = {64, first, first + PageBlocks() + PageBlocks() / 2, first + 3 * PageBlocks() - 1};
      ASSERT_EQ(place(changed[3]), PageBlocks() - 1);
      for (const uint32_t i : changed) RewriteHeader(ids[i], c.change);
      BlkRecordBatch batch;
      for (int pass = 0; pass < 2; ++pass) {  // from the file, then from cached pages with marks
        ASSERT_EQ(ReadAll(ids, batch), 0);
        ExpectAsSingleReads(ids, batch);
        for (const uint32_t i : changed) EXPECT_EQ(batch.At(i).result != 0, c.refused) << ids[i];
        for (uint32_t i = 0; i < ids.size(); ++i)
          if (std::find(std::begin(changed), std::end(changed), i) == std::end(changed)) {
            EXPECT_EQ(Of(batch, i), Blocks(1, Seed(i, 0))) << ids[i];
          }
        batch.Release();
      }
    }
  }
}

// Pages full of one-block records read in from the file, whose sums the
// batch takes together, a page's records at a time (in pages of 128
// blocks, which keep no marks, 64 at a time): wrong sums first in a page,
// side by side, at every place of a run of four, four in a row, last in a
// page and on both sides of the 64th place. Each is refused, from the file
// and again from the cached pages (no mark taken for it or for a record
// after it), and every other record reads whole, as the single read takes
// it.
TEST_F(RecordBatch, WrongSumsAmongRecordsSummedTogetherAreRefusedWhereverTheyFall) {
  struct Case {
    const char* what;
    std::vector<uint32_t> places;  // in the second page of records
  };
  const Case cases[] = {{"first in a page", {0}},
                        {"side by side", {1, 2}},
                        {"at each place of four", {3, 8, 13, 18}},
                        {"four in a row", {4, 5, 6, 7}},
                        {"last in a page", {~0u}},
                        {"around the 64th place", {62, 63, 64}},
                        {"one after the 64th place", {65}}};
  for (const uint32_t blockSize : {64u, 32u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(blockSize));
      std::vector<uint32_t> ids;
      OneBlockRecords(blockSize, 4, ids);
      uint32_t first = 1;
      while (Place(ids[first]) != 0) ++first;
      std::vector<uint32_t> changed;
      for (const uint32_t at : c.places) {
        const uint32_t i = first + PageBlocks() + (at == ~0u ? PageBlocks() - 1 : at % PageBlocks());
        ASSERT_LT(i, ids.size());
        changed.push_back(i);
        RewriteHeader(ids[i], [](rechead& head) { head.check = static_cast<uint8_t>(head.check + 1); });
      }
      // The pages come from the file, not from the cache the stores filled.
      Reopen();
      ASSERT_NE(blkh_->tbh->cache, nullptr);
      BlkRecordBatch batch;
      for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "from the file" : "from cached pages");
        ASSERT_EQ(ReadAll(ids, batch), 0);
        ExpectAsSingleReads(ids, batch);
        for (const uint32_t i : changed) {
          EXPECT_EQ(batch.At(i).result, BLK_CHECKSUM) << ids[i];
          EXPECT_EQ(batch.At(i).data, nullptr) << ids[i];
        }
        for (uint32_t i = 0; i < ids.size(); ++i)
          if (std::find(changed.begin(), changed.end(), i) == changed.end()) {
            EXPECT_EQ(Of(batch, i), Blocks(1, Seed(i, 0))) << ids[i];
          }
        batch.Release();
      }
    }
  }
}

// Records whose last byte is a page's last byte, one byte before it and
// one byte past it (the rest one block each), with checksums and without:
// each reads whole with its own bytes, as the single read takes it, from
// cached pages whose frames do not follow one another in memory (taken in
// from the last page to the first) and from the file.
TEST_F(RecordBatch, RecordsEndingAtAPagesLastByteOrOneByteAroundItReadAsSingleReads) {
  for (const uint8_t checksums : {1, 0}) {
    SCOPED_TRACE("checksums " + std::to_string(checksums));
    if (blkh_ != nullptr) {
      Close();
      std::filesystem::remove(Path());
    }
    BlkCreateParam param;
    param.checksums = checksums;
    Create(&param);
    ASSERT_NE(blkh_->tbh->cache, nullptr);
    const uint32_t size = blkh_->blockSize, header = BlkRecHdSize(blkh_);
    const int ends[] = {0, -1, 1};  // against the page's last byte
    std::vector<uint32_t> ids;
    std::vector<std::string> stored;
    for (uint32_t k = 0; ids.size() < 6 * PageBlocks();) {
      const uint32_t id = blkh_->highest + 1;
      const uint32_t left = PageBlocks() - (id + blkh_->headerBlocks - 1) % PageBlocks();
      const uint32_t length = left <= 3 ? left * size - header + ends[k++ % 3] : size - header;
      stored.push_back(Data(length, Seed(static_cast<uint32_t>(ids.size()), 0)));
      ids.push_back(New(stored.back()));
      ASSERT_EQ(ids.back(), id);
    }
    Close();
    BlkOpenParam open;
    open.mode = BLK_READ | BLK_WRITE;
    open.checksums = checksums;
    BlkOpenParam* block = &open;
    ASSERT_EQ(BlkOpen(blkh_, Path().c_str(), block, nullptr), 0);
    ASSERT_NE(blkh_->tbh->cache, nullptr);
    for (size_t i = ids.size(); i-- > 0;) EXPECT_EQ(ReadBack(ids[i]), stored[i]) << ids[i];
    BlkRecordBatch batch;
    for (int pass = 0; pass < 2; ++pass) {  // from the cached pages, then from the file
      ASSERT_EQ(ReadAll(ids, batch), 0);
      ExpectAsSingleReads(ids, batch);
      for (uint32_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(Of(batch, i), stored[i]) << ids[i];
      }
      batch.Release();
      blkh_->tbh->cache->Clear();
    }
  }
}

// Records written with checksums and without, the file opened with them
// and without: the batch reads each record as the single read takes it.
// Without checksums no sum is taken, a wrong one included; with them a
// record written without its flag carries none; data marked compressed is
// refused either way.
TEST_F(RecordBatch, RecordsWrittenAndOpenedWithOrWithoutChecksumsReadAsSingleReads) {
  struct Case {
    uint8_t writtenWith, openedWith;
  };
  const Case cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("written with checksums " + std::to_string(c.writtenWith) + ", opened with " +
                 std::to_string(c.openedWith));
    if (blkh_ != nullptr) {
      Close();
      std::filesystem::remove(Path());
    }
    BlkCreateParam param;
    param.checksums = c.writtenWith;
    Create(&param);
    std::vector<uint32_t> ids = Store(120);
    uint32_t inside = 0, across = 0;
    ASSERT_TRUE(InsideAndAcross(ids, 10, inside, across));
    if (c.writtenWith != 0) {
      ASSERT_EQ(BlkInvalidateCrc(blkh_, ids[inside], nullptr), 0);
      ASSERT_EQ(BlkInvalidateCrc(blkh_, ids[across], nullptr), 0);
    }
    const uint32_t compressedAt = inside + 5;
    RewriteHeader(ids[compressedAt], [](rechead& head) {
      head.kind = static_cast<uint8_t>(head.kind & ~BLK_KIND_CHECKSUM);
      head.check = BLK_CHECK_COMPRESSED;
    });
    Close();
    BlkOpenParam open;
    open.mode = BLK_READ | BLK_WRITE;
    open.checksums = c.openedWith;
    BlkOpenParam* block = &open;
    ASSERT_EQ(BlkOpen(blkh_, Path().c_str(), block, nullptr), 0);
    ASSERT_NE(blkh_->tbh->cache, nullptr);
    BlkRecordBatch batch;
    for (int pass = 0; pass < 2; ++pass) {  // from the file, then from cached pages
      ASSERT_EQ(ReadAll(ids, batch), 0);
      ExpectAsSingleReads(ids, batch);
      EXPECT_NE(batch.At(compressedAt).result, 0);
      EXPECT_EQ(batch.At(inside).result != 0, c.writtenWith != 0 && c.openedWith != 0);
      batch.Release();
    }
  }
}

// A writer thread rewrites records (same lengths, new versions) while a
// reader takes batches under the same lock of the file and looks at them
// in place outside it: every record a batch holds is one whole version of
// it and stays so while the writer goes on, and the last batch holds the
// last versions.
TEST_F(RecordBatch, AnotherThreadsStoresNeverShowInAPinnedBatch) {
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids = Store(150);
  const int kVersions = 30;
  std::mutex file;
  std::atomic<int> written{0};
  std::atomic<int> failures{0};
  std::atomic<int> updates{0};
  std::thread writer([&] {
    for (int version = 1; version <= kVersions; ++version) {
      for (uint32_t i = 0; i < ids.size(); ++i) {
        std::lock_guard<std::mutex> hold(file);
        if (Update(ids[i], Data(Length(i), Seed(i, version))) != 0) ++failures;
        ++updates;
      }
      written = version;
    }
  });
  BlkRecordBatch batch;
  bool mixed = false;
  for (int round = 0; round < 400 && written < kVersions && !mixed; ++round) {
    int read = 0;
    {
      std::lock_guard<std::mutex> hold(file);
      read = ReadAll(ids, batch);
    }
    EXPECT_EQ(read, 0);
    std::vector<std::string> seen;
    for (uint32_t i = 0; i < ids.size() && !mixed; ++i) {
      seen.push_back(Of(batch, i));
      bool whole = false;
      for (int version = 0; version <= kVersions && !whole; ++version)
        whole = seen.back() == Data(Length(i), Seed(i, version));
      mixed = batch.At(i).result != 0 || !whole;
      EXPECT_FALSE(mixed) << "record " << ids[i] << " in round " << round;
    }
    // Looked at again once the writer has stored more: the same bytes.
    const int stores = updates.load();
    while (updates.load() < stores + 40 && written < kVersions) std::this_thread::yield();
    for (uint32_t i = 0; i < seen.size() && !mixed; ++i) {
      mixed = Of(batch, i) != seen[i];
      EXPECT_FALSE(mixed) << "record " << ids[i] << " changed in round " << round;
    }
    batch.Release();
  }
  writer.join();
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(ReadAll(ids, batch), 0);
  for (uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Of(batch, i), Data(Length(i), Seed(i, kVersions))) << ids[i];
}

}  // namespace
