// Record operations: the bytes of a record on disk, checksums, updates that
// move the tail and keep the head, deletes, the kinds refused with their
// precise last errors, crafted headers, plain buffers and checkers.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "blkcheck.h"
#include "blktest.h"
#include "fspwalk.h"
#include "port/bksport.h"
#include "tbcache.h"

namespace {

class Records : public BlockFile {
 protected:
  FspImage Image() {
    FlushHeader();
    return FspImage(Path());
  }
  // A new file in place of the one before.
  void Fresh() {
    if (blkh_ != nullptr) BlkClose(blkh_);
    blkh_ = nullptr;
    std::filesystem::remove(Path());
    Create();
  }
  // Runs `operation` with the nth call of `kind` failing, checks its answer
  // and opens the file again; true when the fault was met (false when the
  // operation made fewer calls of the kind).
  bool FailedAt(bksport::Call kind, int nth, const std::function<int()>& operation) {
    const long calls = bksport::CallCount(kind);
    bksport::FailCall(kind, nth, EIO);
    const int result = operation();
    const bool failed = nth <= bksport::CallCount(kind) - calls;
    bksport::ClearFaults();
    if (failed) {
      EXPECT_LT(result, 0);
    } else {
      EXPECT_EQ(result, 0);
    }
    BlkClose(blkh_);
    blkh_ = nullptr;
    EXPECT_EQ(Open(), 0);
    return failed;
  }
};

TEST_F(Records, AHundredBytesInTwoBlocksWithChecksumKindAndFill) {
  Create();
  const std::string data = Data(100);
  uint32_t id = New(data);
  ASSERT_EQ(id, 1u);
  EXPECT_EQ(BlkGetSeqPos(blkh_), 1u);
  EXPECT_EQ(blkh_->highest, 2u);
  Close();
  std::string bytes = Bytes();
  const size_t at = 1024;  // block id 1
  EXPECT_EQ(Word(bytes, at + BLK_RH_ID), 1u);
  EXPECT_EQ(Word(bytes, at + BLK_RH_TAIL), 0u);
  EXPECT_EQ(Word(bytes, at + BLK_RH_LENGTH), 100u);
  const uint8_t crc = ZrChecksum(reinterpret_cast<const unsigned char*>(data.data()), 100);
  EXPECT_EQ(static_cast<uint8_t>(bytes[at + BLK_RH_CHECK]), crc);
  EXPECT_EQ(static_cast<uint8_t>(bytes[at + BLK_RH_KIND]), 0x44);
  EXPECT_EQ(bytes.substr(at + 14, 100), data);
  EXPECT_EQ(bytes.substr(at + 114, 14), std::string(14, 'B'));  // 'A' + (1 mod 16)

  // A changed data byte whose checksum differs in its top byte.
  std::string changed = data;
  for (int delta = 1; delta < 256; ++delta) {
    changed[40] = static_cast<char>(data[40] + delta);
    if (ZrChecksum(reinterpret_cast<const unsigned char*>(changed.data()), 100) != crc) break;
  }
  ASSERT_NE(ZrChecksum(reinterpret_cast<const unsigned char*>(changed.data()), 100), crc);
  bytes[at + 14 + 40] = changed[40];
  WriteFile(Path(), bytes);
  ASSERT_EQ(Open(), 0);
  std::string read;
  EXPECT_EQ(Read(1, read), BLK_CHECKSUM);
  EXPECT_EQ(BlkErr(blkh_), BLK_CHECKSUM);
  // BlkInvalidateCrc spoils a good record in the same way.
  uint32_t other = New(data);
  EXPECT_EQ(ReadBack(other), data);
  EXPECT_EQ(BlkInvalidateCrc(blkh_, other, nullptr), 0);
  EXPECT_EQ(Read(other, read), BLK_CHECKSUM);
}

TEST_F(Records, ChecksumsOffBelowVersionFive) {
  BlkCreateParam param;
  param.version = 4;
  Create(&param);
  uint32_t id = New(Data(30));
  EXPECT_EQ(BlkInvalidateCrc(blkh_, id, nullptr), 0);  // nothing to spoil
  EXPECT_EQ(ReadBack(id), Data(30));
  Close();
  EXPECT_EQ(static_cast<uint8_t>(Bytes()[1024 + BLK_RH_KIND]), BLK_KIND_USER);
  EXPECT_EQ(static_cast<uint8_t>(Bytes()[1024 + BLK_RH_CHECK]), 0);
}

TEST_F(Records, ACompactRecordGrownBetweenUsedBlocksGetsATailRun) {
  Create();
  uint32_t before = New(Blocks(1));
  uint32_t id = New(Blocks(3));
  uint32_t after = New(Blocks(1));
  const std::string grown = Blocks(5, 'g').substr(0, 5 * 64 - 14 - 10);
  ASSERT_EQ(Update(id, grown), 0);
  EXPECT_EQ(ReadBack(id), grown);
  EXPECT_EQ(ReadBack(before), Blocks(1));
  EXPECT_EQ(ReadBack(after), Blocks(1));
  FspImage image = Image();
  rechead head = image.Head(id);
  EXPECT_EQ(head.id, id);
  EXPECT_NE(head.tail, 0u);
  EXPECT_GT(head.tail, after);
  // The four further blocks at the tail, filled behind the data with 'a' + (id mod 16).
  std::string& bytes = image.Bytes();
  EXPECT_EQ(bytes[image.At(head.tail + 3) + 63], static_cast<char>('a' + id % 16));
  // The old continuation of two blocks became a free area.
  auto walk = image.WalkAll();
  EXPECT_TRUE(walk.problems.empty());
  ASSERT_EQ(walk.areas.count(id + 1), 1u);
  EXPECT_EQ(walk.areas[id + 1].first, 2u);
  EXPECT_EQ(BlkGetSeqPos(blkh_), id);

  // Shrunk to one block: tail 0, the whole continuation freed.
  ASSERT_EQ(Update(id, Data(20)), 0);
  EXPECT_EQ(ReadBack(id), Data(20));
  image = Image();
  EXPECT_EQ(image.Head(id).tail, 0u);
  walk = image.WalkAll();
  EXPECT_TRUE(walk.problems.empty());
  // The tail run is free now, besides the old continuation.
  ASSERT_EQ(walk.areas.count(head.tail), 1u);
  EXPECT_EQ(walk.areas[head.tail].first, 4u);
  EXPECT_EQ(image.freeBlocks, 2u + 4u);
}

// A read takes the blocks behind a record's first one with it, up to 1024
// bytes and never past the highest block id in use: a record of up to 16
// blocks of 64 bytes is one read, a longer one reads the rest in one more
// (a short rest with its last block in the same read).
TEST_F(Records, ARecordsFollowingBlocksComeWithItsFirstOne) {
  // The reads that reach the file, as for a file others may write.
  NoBlockCache uncached;
  struct Case {
    uint32_t length;  // data bytes
    long reads;       // reads of the record
  };
  const Case cases[] = {{10, 1}, {50, 1}, {64 * 3 - 14, 1}, {64 * 16 - 14, 1}, {64 * 16 - 13, 2},
                        {64 * 17 + 5, 2}, {64 * 40 - 14, 2}, {64 * 40 + 30, 3}};
  for (const Case& c : cases) {
    for (bool followed : {false, true}) {
      // Alone the record ends at the highest block id; followed, the next
      // record lies in the blocks read ahead.
      Create();
      const std::string data = Data(c.length, 'k');
      const uint32_t id = New(data);
      if (followed) New(Data(2000, 'z'));
      long reads = bksport::CallCount(bksport::Call::kRead);
      EXPECT_EQ(ReadBack(id), data) << c.length;
      EXPECT_EQ(bksport::CallCount(bksport::Call::kRead) - reads, c.reads) << c.length << " " << followed;
      Close();
      std::filesystem::remove(Path());
    }
  }
}

// A record grown between used blocks gets a new tail run: the run is
// written first, the head last, and the old continuation is freed only
// after both. Each call of the update failed in turn, the file reopened:
// the record reads back whole, the old one while its head was not yet
// written (the first two writes are the new run and the head) and the new
// one after; no block is both free and in a record, and while the old
// record stands nothing leaks. (A failure while the old continuation is
// being freed can leave it over; the analysis reports it as a leak.)
TEST_F(Records, AGrowingUpdateFailedAtEachFileCallKeepsTheOldRecordWhole) {
  for (bksport::Call kind : {bksport::Call::kWrite, bksport::Call::kRead}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " " + std::to_string(nth));
      Fresh();
      const std::string old = Blocks(3);
      const std::string grown = Blocks(6, 'g');
      const uint32_t before = New(Blocks(1));
      const uint32_t id = New(old);
      const uint32_t after = New(Blocks(1));
      Reopen();
      const bool failed = FailedAt(kind, nth, [&] { return Update(id, grown); });
      ASSERT_NE(blkh_, nullptr);
      const std::string back = ReadBack(id);
      EXPECT_TRUE(back == old || back == grown);
      if (kind == bksport::Call::kWrite && nth <= 2) {
        EXPECT_EQ(back, old);
      }
      if (!failed) {
        EXPECT_EQ(back, grown);
      }
      EXPECT_EQ(ReadBack(before), Blocks(1));
      EXPECT_EQ(ReadBack(after), Blocks(1));
      uint32_t areas = 0, blocks = 0, problems = 0;
      EXPECT_EQ(BlkCheck(blkh_, areas, blocks, problems, nullptr, nullptr), 0);
      EXPECT_EQ(problems, 0u);
      BlkAnalyseObj analysis(0, 0, blkh_->lock, nullptr);
      ASSERT_EQ(analysis.Analyse(blkh_), 0);
      EXPECT_EQ(analysis.GetCounters().conflicts, 0u);
      EXPECT_EQ(analysis.GetCounters().cycles, 0u);
      if (back == old || !failed) {
        EXPECT_EQ(analysis.GetCounters().leaks, 0u);
      }
      if (!failed) break;
    }
  }
}

// A delete failed at each write in turn, the file reopened: the record is
// either whole or gone, and never gone from the free space's view while its
// header still stands, so no block is both listed free and in a record, and
// a second delete of a record that stands frees nothing twice. A compact
// record between a free area and a used block, and a distributed one.
TEST_F(Records, ADeleteFailedAtEachWriteLeavesNoRecordOnFreeBlocks) {
  for (bool distributed : {false, true}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(distributed ? "distributed " : "compact ") + std::to_string(nth));
      Fresh();
      const uint32_t before = New(Blocks(2));
      const std::string data = distributed ? Blocks(4, 'g') : Blocks(3);
      const uint32_t id = New(distributed ? Blocks(1) : data);
      const uint32_t after = New(Blocks(1));
      const uint32_t spare = New(Blocks(4));
      New(Blocks(1));
      if (distributed) {
        ASSERT_EQ(Update(id, data), 0);
      }
      ASSERT_EQ(Delete(before), 0);
      ASSERT_EQ(Delete(spare), 0);
      Reopen();
      const bool failed = FailedAt(bksport::Call::kWrite, nth, [&] { return Delete(id); });
      ASSERT_NE(blkh_, nullptr);
      std::string back;
      const int read = Read(id, back);
      if (read == 0) {
        EXPECT_EQ(back, data);
      } else {
        EXPECT_EQ(read, BLK_CORRUPT);
        EXPECT_TRUE(BlkErr(blkh_) == BLK_IS_FREE || BlkErr(blkh_) == BLK_IS_FREE_TAIL) << BlkErr(blkh_);
      }
      EXPECT_EQ(ReadBack(after), Blocks(1));
      auto conflicts = [&] {
        BlkAnalyseObj analysis(0, 0, blkh_->lock, nullptr);
        EXPECT_EQ(analysis.Analyse(blkh_), 0);
        EXPECT_EQ(analysis.GetCounters().cycles, 0u);
        return analysis.GetCounters().conflicts;
      };
      EXPECT_EQ(conflicts(), 0u);
      EXPECT_EQ(Delete(id), read == 0 ? 0 : BLK_CORRUPT);
      EXPECT_EQ(conflicts(), 0u);
      // What the free space hands out next holds no record.
      const uint32_t made = New(Blocks(4, 'n'));
      EXPECT_EQ(ReadBack(after), Blocks(1));
      EXPECT_EQ(ReadBack(made), Blocks(4, 'n'));
      EXPECT_EQ(conflicts(), 0u);
      if (!failed) break;
    }
  }
}

TEST_F(Records, UpdatesInPlaceAtTheEndAndDistributedShrinks) {
  Create();
  New(Blocks(1));
  uint32_t last = New(Blocks(2));
  // A compact record at the end grows where it stands.
  ASSERT_EQ(Update(last, Blocks(6)), 0);
  FspImage image = Image();
  EXPECT_EQ(image.Head(last).tail, 0u);
  EXPECT_EQ(image.highest, last + 5);
  // A one-block record followed by a used block: its new tail is allocated.
  uint32_t one = New(Blocks(1));
  New(Blocks(1));
  ASSERT_EQ(Update(one, Blocks(3)), 0);
  image = Image();
  uint32_t tail = image.Head(one).tail;
  EXPECT_NE(tail, 0u);
  // Shrinking the distributed record keeps its tail; the end of it is freed.
  ASSERT_EQ(Update(one, Blocks(2)), 0);
  image = Image();
  EXPECT_EQ(image.Head(one).tail, tail);
  EXPECT_EQ(ReadBack(one), Blocks(2));
  EXPECT_TRUE(image.WalkAll().problems.empty());
  // Deleting a distributed record frees the tail run and the head.
  ASSERT_EQ(BlkDelet(blkh_, one, nullptr, nullptr, nullptr), 0);
  image = Image();
  EXPECT_TRUE(image.WalkAll().problems.empty());
  EXPECT_EQ(image.Head(one).kind, BLK_KIND_FREE);
}

TEST_F(Records, NewRecordNeedsIdZeroAndALength) {
  Create();
  New(Data(10));
  Close();
  const std::string before = Bytes();
  ASSERT_EQ(Open(), 0);
  MemFile file;
  Put(file, Data(50));
  uint32_t id = 7;
  EXPECT_EQ(BlkMfNew(blkh_, id, 64, &file, 0, nullptr), BLK_ID_NOT_ZERO);
  EXPECT_EQ(id, 7u);
  id = 0;
  EXPECT_EQ(BlkMfNew(blkh_, id, 0, &file, 0, nullptr), BLK_BAD_LENGTH);
  EXPECT_EQ(BlkMfNew(blkh_, id, 65, &file, 0, nullptr), BLK_BAD_LENGTH);  // beyond the MemFile
  EXPECT_EQ(BlkMfNew(blkh_, id, 13, &file, 0, nullptr), BLK_BAD_LENGTH);  // not even the header room
  EXPECT_EQ(BlkMfNew(blkh_, id, 64, nullptr, 0, nullptr), BLK_BAD_LENGTH);
  EXPECT_EQ(blkh_->highest, 1u);
  Close();
  EXPECT_EQ(Bytes(), before);
}

TEST_F(Records, KindsAreRefusedWithTheirPreciseLastError) {
  Create();
  uint32_t user = New(Data(10));
  uint32_t classed = New(Data(10), BLK_KIND_CLASS_2);
  uint32_t twoBlocks = New(Blocks(2));
  New(Blocks(1));
  uint32_t freed = New(Blocks(3));
  New(Blocks(1));
  ASSERT_EQ(BlkDelet(blkh_, twoBlocks, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(BlkDelet(blkh_, freed, nullptr, nullptr, nullptr), 0);
  FspImage image = Image();
  uint32_t node = image.Root(2);
  struct Case { uint32_t id; uint8_t kind; int lastError; } cases[] = {
      {twoBlocks, 0, BLK_IS_FREE},
      {freed + 2, 0, BLK_IS_FREE_TAIL},
      {node, 0, BLK_IS_INTERNAL},
      {classed, BLK_KIND_CLASS_1, BLK_CLASS_MISMATCH},
      {user, BLK_KIND_CLASS_2, BLK_CLASS_MISMATCH},
      {0, 0, BKS_BLOCK_ZERO},
      {node + 1, 0, BLK_CORRUPT},  // no header of its own id
  };
  for (const Case& c : cases) {
    std::string data;
    EXPECT_EQ(Read(c.id, data, c.kind), BLK_CORRUPT) << c.id;
    EXPECT_EQ(BlkErr(blkh_), c.lastError) << c.id;
    uint32_t length = 0;
    unsigned char buffer[256];
    EXPECT_EQ(BlkCRead(blkh_, c.id, sizeof buffer, buffer, length, c.kind, nullptr), BLK_CORRUPT) << c.id;
    EXPECT_EQ(BlkErr(blkh_), c.lastError) << c.id;
  }
  // Updates compare the class exactly; deletes take only user records.
  EXPECT_EQ(Update(classed, Data(5)), BLK_CORRUPT);
  EXPECT_EQ(BlkErr(blkh_), BLK_CLASS_MISMATCH);
  EXPECT_EQ(Update(classed, Data(5), BLK_KIND_CLASS_2), 0);
  EXPECT_EQ(BlkDelet(blkh_, node, nullptr, nullptr, nullptr), BLK_CORRUPT);
  EXPECT_EQ(BlkErr(blkh_), BLK_IS_INTERNAL);
  EXPECT_EQ(BlkDelet(blkh_, twoBlocks, nullptr, nullptr, nullptr), BLK_CORRUPT);
  EXPECT_EQ(BlkErr(blkh_), BLK_IS_FREE);
  EXPECT_TRUE(Image().WalkAll().problems.empty());
}

TEST_F(Records, CraftedLengthsAndTailsAreRefusedBeforeAnythingIsSized) {
  Create();
  uint32_t id = New(Data(100));
  New(Data(10));
  Close();
  struct Case { uint32_t tail; uint32_t length; } cases[] = {
      {0xFFFFFFF0u, 5 * 64},     // the run would wrap past 2^32
      {0xFFFFFFFFu, 2 * 64},
      {0, 0xFFFFFFF0u},          // a length far beyond the file
      {2, 100 * 64},             // a run beyond the highest id
  };
  const std::string good = Bytes();
  for (const Case& c : cases) {
    std::string bytes = good;
    PutWord(bytes, 1024 + BLK_RH_TAIL, c.tail);
    PutWord(bytes, 1024 + BLK_RH_LENGTH, c.length);
    WriteFile(Path(), bytes);
    ASSERT_EQ(Open(), 0);
    std::string data;
    EXPECT_EQ(Read(id, data), BLK_CORRUPT) << c.tail << " " << c.length;
    EXPECT_EQ(BlkErr(blkh_), BLK_CORRUPT);
    EXPECT_EQ(Update(id, Data(10)), BLK_CORRUPT);
    EXPECT_EQ(BlkDelet(blkh_, id, nullptr, nullptr, nullptr), BLK_CORRUPT);
    unsigned char buffer[128];
    uint32_t length = 0;
    EXPECT_EQ(BlkCRead(blkh_, id, sizeof buffer, buffer, length, 0, nullptr), c.tail > 2 ? BLK_DISTRIBUTED : BLK_CORRUPT);
    Close();
  }
}

// A record header past the highest block id in use (a store header that
// lost the record's growth) names no blocks the free space could take back:
// the delete is refused and writes nothing.
TEST_F(Records, ADeleteOfAHeadPastTheUsedRegionWritesNothing) {
  Create();
  New(Data(10));
  const uint32_t past = New(Data(10, 'p'));
  Close();
  std::string bytes = Bytes();
  PutWord(bytes, 512 + BLK_SH_HIGHEST, past - 1);
  WriteFile(Path(), bytes);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Delete(past), BLK_CORRUPT);
  Close();
  EXPECT_EQ(Bytes(), bytes);
}

// A record whose header was damaged on disk (a length or a tail that names
// the blocks of the next record) fails its checksum; the free space must
// never get the next record's blocks back through it.
struct Damage {
  const char* what;
  bool distributed;
  bool tail;
};
const Damage kDamages[] = {
    {"compact, length over the next record", false, false},
    {"distributed, tail at the next record", true, true},
    {"distributed, length over the next record", true, false},
};

class DamagedRecords : public Records {
 protected:
  // A fresh file with the damaged record and the other record that its
  // header names, reopened. Compact: damaged 1-2, other 3-4. Distributed:
  // the damaged head 1 with its tail 5-6 behind other 2-3 and a used block,
  // or head 1, a used block, tail 3 and other 4-5.
  void Make(const Damage& c) {
    Fresh();
    if (!c.distributed) {
      damaged_ = New(Blocks(2, 'x'));
      other_ = New(Blocks(2, 'o'));
      New(Blocks(1));
    } else if (c.tail) {
      damaged_ = New(Blocks(1, 'x'));
      other_ = New(Blocks(2, 'o'));
      New(Blocks(1));
      ASSERT_EQ(Update(damaged_, Blocks(3, 'x')), 0);
    } else {
      damaged_ = New(Blocks(1, 'x'));
      New(Blocks(1));
      ASSERT_EQ(Update(damaged_, Blocks(2, 'x')), 0);
      other_ = New(Blocks(2, 'o'));
      New(Blocks(1));
    }
    Close();
    std::string bytes = Bytes();
    const size_t head = 1024 + (damaged_ - 1) * 64;
    const uint32_t tail = Word(bytes, head + BLK_RH_TAIL);
    ASSERT_EQ(c.distributed, tail != 0);
    if (c.tail) {
      PutWord(bytes, head + BLK_RH_TAIL, other_);
    } else {
      // Further blocks from the first continuation block up to the other
      // record's last one.
      const uint32_t further = other_ + 2 - (c.distributed ? tail : damaged_ + 1);
      PutWord(bytes, head + BLK_RH_LENGTH, (further + 1) * 64 - BLK_RH_SIZE);
    }
    WriteFile(Path(), bytes);
    ASSERT_EQ(Open(), 0);
    std::string data;
    ASSERT_EQ(Read(damaged_, data), BLK_CHECKSUM);
  }
  // New records take what the free space has; the other record stays whole.
  void OtherStaysWhole() {
    for (uint32_t blocks : {4u, 2u, 1u, 1u}) New(Blocks(blocks, 'n'));
    EXPECT_EQ(ReadBack(other_), Blocks(2, 'o'));
    BlkAnalyseObj analysis(0, 0, blkh_->lock, nullptr);
    ASSERT_EQ(analysis.Analyse(blkh_), 0);
    EXPECT_EQ(analysis.GetCounters().conflicts, 0u);
  }

  uint32_t damaged_ = 0;
  uint32_t other_ = 0;
};

// The delete takes the damaged record away but gives back only its head block.
TEST_F(DamagedRecords, ADeleteFreesNoBlockOfAnotherRecord) {
  for (const Damage& c : kDamages) {
    SCOPED_TRACE(c.what);
    Make(c);
    EXPECT_EQ(Delete(damaged_), 0);
    std::string data;
    EXPECT_EQ(Read(damaged_, data), BLK_CORRUPT);
    EXPECT_EQ(BlkErr(blkh_), BLK_IS_FREE);
    OtherStaysWhole();
  }
}

// A rewrite of the damaged record, shrunk, of the size it had or grown, is
// read back as written, neither writing over the other record nor freeing
// its blocks.
TEST_F(DamagedRecords, AnUpdateWritesAndFreesNoBlockOfAnotherRecord) {
  for (const Damage& c : kDamages) {
    for (uint32_t blocks : {1u, 2u, 3u, 5u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(blocks) + " blocks");
      Make(c);
      ASSERT_EQ(Update(damaged_, Blocks(blocks, 'u')), 0);
      EXPECT_EQ(ReadBack(damaged_), Blocks(blocks, 'u'));
      OtherStaysWhole();
      EXPECT_EQ(ReadBack(damaged_), Blocks(blocks, 'u'));
    }
  }
}

// A record marked corrupt on purpose (its checksum lowered by one) still has
// the header it was written with: its delete frees all its blocks.
TEST_F(Records, ADeleteOfARecordMarkedCorruptFreesItsWholeRun) {
  for (bool distributed : {false, true}) {
    SCOPED_TRACE(distributed ? "distributed" : "compact");
    Fresh();
    const uint32_t id = New(Blocks(distributed ? 1 : 3));
    New(Blocks(1));
    if (distributed) {
      ASSERT_EQ(Update(id, Blocks(3)), 0);
      New(Blocks(1));
    }
    ASSERT_EQ(BlkInvalidateCrc(blkh_, id, nullptr), 0);
    std::string data;
    ASSERT_EQ(Read(id, data), BLK_CHECKSUM);
    const uint32_t free = blkh_->freeBlocks;
    ASSERT_EQ(Delete(id), 0);
    EXPECT_EQ(blkh_->freeBlocks, free + 3);
    EXPECT_TRUE(Image().WalkAll().problems.empty());
  }
}

TEST_F(Records, PlainBuffersForCompactRecords) {
  Create();
  EXPECT_EQ(BlkCRecSize(blkh_, 100), 128u);
  EXPECT_EQ(BlkCRecSize(blkh_, 50), 64u);
  EXPECT_EQ(BlkCRecSize(blkh_, 51), 128u);
  std::vector<unsigned char> buffer(BlkCRecSize(blkh_, 100));
  const std::string data = Data(100);
  std::memcpy(buffer.data() + 14, data.data(), 100);
  uint32_t id = 0;
  ASSERT_EQ(BlkCNew(blkh_, id, 114, buffer.data(), 0, nullptr), 0);
  EXPECT_EQ(buffer[BLK_RH_KIND], 0x44);
  EXPECT_EQ(buffer[127], 'A' + id % 16);
  EXPECT_EQ(ReadBack(id), data);

  // Buffer sizes: longer (301), exact, shorter (302, the length tells the need);
  // sizes that are no multiple of the block size are never overrun.
  struct Case { uint32_t size; int result; } cases[] = {{200, BLK_BUFFER_LONGER}, {114, 0}, {70, BLK_BUFFER_SHORT},
                                                        {13, BLK_BUFFER_SHORT}};
  for (const Case& c : cases) {
    std::vector<unsigned char> into(c.size, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(BlkCRead(blkh_, id, c.size, into.data(), length, 0, nullptr), c.result) << c.size;
    EXPECT_EQ(length, 114u);
    size_t copied = c.size < 114 ? (c.size > 14 ? c.size - 14 : 0) : 100;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(into.data()) + (c.size < 14 ? c.size : 14), copied),
              data.substr(0, copied));
  }
  // An update in place and a distributed record refused.
  std::memcpy(buffer.data() + 14, Data(60, 'x').data(), 60);
  ASSERT_EQ(BlkCUpd(blkh_, id, 74, buffer.data(), 0, nullptr), 0);
  EXPECT_EQ(ReadBack(id), Data(60, 'x'));
  New(Blocks(1));
  ASSERT_EQ(Update(id, Blocks(3)), 0);
  std::vector<unsigned char> into(512);
  uint32_t length = 0;
  EXPECT_EQ(BlkCRead(blkh_, id, 512, into.data(), length, 0, nullptr), BLK_DISTRIBUTED);
  EXPECT_EQ(BlkCDelet(blkh_, id, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(Image().WalkAll().problems.empty());
}

// One memory file read into again and again, as a buffer of the object
// layer is: each read leaves exactly its record in it (size and bytes),
// whether the file's room sufficed, was larger, or had to grow.
TEST_F(Records, AMemFileReadIntoAgainHoldsExactlyEachRecord) {
  Create();
  const uint32_t h = BlkRecHdSize(blkh_);
  struct Case { uint32_t length; char seed; } cases[] = {
      {300, 'a'}, {20, 'b'}, {250, 'c'}, {300, 'd'}, {1, 'e'}, {3000, 'f'}, {40, 'g'}, {2999, 'h'}};
  std::vector<uint32_t> ids;
  for (const Case& c : cases) ids.push_back(New(Data(c.length, c.seed)));
  MemFile file;
  for (size_t i = 0; i < ids.size(); ++i) {
    const Case& c = cases[i];
    uint32_t length = 0;
    ASSERT_EQ(BlkMfRead(blkh_, ids[i], length, &file, 0, nullptr, nullptr, nullptr), 0) << c.length;
    EXPECT_EQ(length, c.length + h) << c.length;
    EXPECT_EQ(file.GetSize(), static_cast<int32_t>(c.length + h)) << c.length;
    std::vector<unsigned char> bytes(length);
    ASSERT_EQ(file.Get(bytes.data(), 0, static_cast<int32_t>(length)), static_cast<int32_t>(length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + h, c.length), Data(c.length, c.seed))
        << c.length;
  }
}

// Plain reads repeated while the records' pages stay in the read cache: a
// record inside a page, ending at a page's end, crossing into the next one,
// in the page that starts with the store header, of another class, and into
// longer, exact and short buffers, and into a memory file read into again
// and again. Every later read answers what the first one did, from the
// file, gave: result, last error, length, every buffer byte and the file's
// position. In both storage formats.
TEST_F(Records, PlainReadsFromCachedPagesAnswerAsTheFirstRead) {
  for (const uint8_t format : {BLK_FORMAT_LITTLE, BLK_FORMAT_SWAPPED}) {
    SCOPED_TRACE("storage format " + std::to_string(format));
    if (blkh_ != nullptr) {
      Close();
      std::filesystem::remove(Path());
    }
    BlkCreateParam param;
    param.storageFormat = format;
    Create(&param);
    ASSERT_NE(blkh_->tbh->cache, nullptr);
    const uint32_t size = blkh_->blockSize, h = BlkRecHdSize(blkh_);
    std::vector<uint32_t> ids, lengths;
    for (uint32_t i = 0; i < 150; ++i) {
      lengths.push_back((i * 7 % 5 + 1) * size - h - i % 3);
      ids.push_back(New(Data(lengths.back(), static_cast<char>('A' + i % 40)), i % 11 == 4 ? BLK_KIND_CLASS_2 : 0));
    }
    struct Case {
      const char* what;
      int32_t extra;  // buffer bytes beyond the record's
      uint8_t kind;
      uint32_t fixed;  // else a buffer of this size
    };
    const Case cases[] = {{"exact", 0, 0, 0},
                          {"longer", 37, 0, 0},
                          {"short", -5, 0, 0},
                          {"shorter than the header", -1, 0, h - 1},
                          {"of class 2", 0, BLK_KIND_CLASS_2, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      blkh_->tbh->cache->Clear();
      struct Answer {
        int result;
        int lastError;
        uint32_t length;
        std::vector<unsigned char> bytes;
        uint32_t position = 0;  // the file's block position after the read
      };
      std::vector<Answer> first, firstOfFile;
      MemFile file;
      for (int pass = 0; pass < 3; ++pass) {
        for (uint32_t i = 0; i < ids.size(); ++i) {
          const int64_t wanted = c.fixed != 0 ? int64_t{c.fixed} : int64_t{lengths[i]} + h + c.extra;
          Answer answer{0, 0, 0, std::vector<unsigned char>(wanted > 0 ? static_cast<size_t>(wanted) : 1, 0xEE)};
          answer.result = BlkCRead(blkh_, ids[i], wanted > 0 ? static_cast<uint32_t>(wanted) : 0, answer.bytes.data(),
                                   answer.length, c.kind, nullptr);
          answer.lastError = BlkErr(blkh_);
          answer.position = blkh_->tbh->position;
          Answer ofFile{0, 0, 0, {}};
          ofFile.result = BlkMfRead(blkh_, ids[i], ofFile.length, &file, c.kind, nullptr, nullptr, nullptr);
          ofFile.lastError = BlkErr(blkh_);
          ofFile.position = blkh_->tbh->position;
          ofFile.bytes.resize(static_cast<size_t>(file.GetSize()));
          if (!ofFile.bytes.empty()) file.Get(ofFile.bytes.data(), 0, file.GetSize());
          if (pass == 0) {
            first.push_back(answer);
            firstOfFile.push_back(ofFile);
            continue;
          }
          SCOPED_TRACE("pass " + std::to_string(pass) + " record " + std::to_string(ids[i]));
          EXPECT_EQ(answer.result, first[i].result);
          EXPECT_EQ(answer.lastError, first[i].lastError);
          EXPECT_EQ(answer.length, first[i].length);
          EXPECT_EQ(answer.bytes, first[i].bytes);
          EXPECT_EQ(ofFile.result, firstOfFile[i].result);
          EXPECT_EQ(ofFile.lastError, firstOfFile[i].lastError);
          EXPECT_EQ(ofFile.length, firstOfFile[i].length);
          EXPECT_EQ(answer.position, first[i].position);
          EXPECT_EQ(ofFile.position, firstOfFile[i].position);
          if (ofFile.result == 0) {
            EXPECT_EQ(ofFile.bytes, firstOfFile[i].bytes);
          }
        }
      }
      // The first reads themselves answer as a plain read always has.
      for (uint32_t i = 0; i < ids.size(); ++i) {
        const bool classed = i % 11 == 4;
        const int expected = c.kind != 0 && !classed ? BLK_CORRUPT  // kind 0 takes every class
                             : c.extra > 0            ? BLK_BUFFER_LONGER
                             : c.extra < 0            ? BLK_BUFFER_SHORT
                                                      : 0;
        EXPECT_EQ(first[i].result, expected) << ids[i];
        if (expected == 0 || expected == BLK_BUFFER_LONGER) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(first[i].bytes.data()) + h, lengths[i]),
                    Data(lengths[i], static_cast<char>('A' + i % 40)))
              << ids[i];
          ASSERT_EQ(firstOfFile[i].result, 0) << ids[i];
          EXPECT_EQ(firstOfFile[i].length, lengths[i] + h) << ids[i];
          EXPECT_EQ(std::vector<unsigned char>(firstOfFile[i].bytes.begin(), firstOfFile[i].bytes.begin() + h),
                    std::vector<unsigned char>(first[i].bytes.begin(), first[i].bytes.begin() + h))
              << ids[i];
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(firstOfFile[i].bytes.data()) + h, lengths[i]),
                    Data(lengths[i], static_cast<char>('A' + i % 40)))
              << ids[i];
        }
      }
    }
  }
}

// A record damaged on disk is refused by every plain read, however many of
// the records around it in its cached page were read and found right
// before, by plain reads or by a batch; a record found right and damaged
// afterwards through the cache, with its page held by a batch meanwhile or
// not, is refused from then on. A read into a memory file answers as the
// plain read does.
TEST_F(Records, ADamagedRecordIsRefusedByEveryPlainReadWhateverWasFoundRightBeforeIt) {
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  const uint32_t h = BlkRecHdSize(blkh_);
  // One block each, so that the first two pages hold many records.
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 100; ++i) ids.push_back(New(Data(40, static_cast<char>('a' + i % 20))));
  ASSERT_EQ(ids.back(), 100u);
  const uint32_t damaged[] = {5, 60};  // in the page with the store header, in the next one
  const uint32_t headerBlocks = blkh_->headerBlocks, blockSize = blkh_->blockSize;
  Close();
  std::string bytes = Bytes();
  for (const uint32_t id : damaged) {
    const size_t at = BLK_HEADER_AREA + static_cast<size_t>(id + headerBlocks - 1) * blockSize + h + 7;
    const std::string data = Data(40, static_cast<char>('a' + (id - 1) % 20));
    const uint8_t check = ZrChecksum(reinterpret_cast<const unsigned char*>(data.data()), 40);
    std::string changed = data;
    for (int delta = 1; delta < 256; ++delta) {
      changed[7] = static_cast<char>(data[7] + delta);
      if (ZrChecksum(reinterpret_cast<const unsigned char*>(changed.data()), 40) != check) break;
    }
    ASSERT_EQ(bytes.substr(at - 7, 40), data);
    bytes[at] = changed[7];
  }
  WriteFile(Path(), bytes);
  ASSERT_EQ(Open(), 0);
  auto read = [&](uint32_t id, std::string& data) {
    unsigned char buffer[128];
    uint32_t length = 0;
    const int result = BlkCRead(blkh_, id, 40 + h, buffer, length, 0, nullptr);
    data.assign(reinterpret_cast<const char*>(buffer) + h, result == 0 ? 40 : 0);
    const int lastError = BlkErr(blkh_);
    MemFile file;
    uint32_t fileLength = 0;
    EXPECT_EQ(BlkMfRead(blkh_, id, fileLength, &file, 0, nullptr, nullptr, nullptr), result) << id;
    EXPECT_EQ(BlkErr(blkh_), lastError) << id;
    if (result == 0) {
      std::string inFile(40, '\0');
      EXPECT_EQ(fileLength, 40 + h) << id;
      file.Get(reinterpret_cast<unsigned char*>(&inFile[0]), static_cast<int32_t>(h), 40);
      EXPECT_EQ(inFile, data) << id;
    }
    return result;
  };
  auto isDamaged = [&](uint32_t id) { return id == damaged[0] || id == damaged[1]; };
  BlkRecordBatch batch;
  ASSERT_EQ(BlkReadRecords(blkh_, ids.data(), static_cast<uint32_t>(ids.size()), 0, batch, nullptr), 0);
  for (uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(batch.At(i).result != 0, isDamaged(ids[i])) << ids[i];
  batch.Release();
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < ids.size(); ++i) {
      std::string data;
      const int result = read(ids[i], data);
      if (isDamaged(ids[i])) {
        EXPECT_EQ(result, BLK_CHECKSUM) << ids[i];
        EXPECT_EQ(BlkErr(blkh_), BLK_CHECKSUM) << ids[i];
      } else {
        EXPECT_EQ(result, 0) << ids[i];
        EXPECT_EQ(data, Data(40, static_cast<char>('a' + i % 20))) << ids[i];
      }
    }
  }
  struct Case {
    const char* what;
    uint32_t id;
    bool pinned;  // a batch holds the record's page while it is damaged
  };
  const Case cases[] = {{"through a cached page", 20, false}, {"while a batch holds the page", 80, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data;
    for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(read(c.id, data), 0);
    if (c.pinned) {
      ASSERT_EQ(BlkReadRecords(blkh_, ids.data(), static_cast<uint32_t>(ids.size()), 0, batch, nullptr), 0);
    }
    ASSERT_EQ(BlkInvalidateCrc(blkh_, c.id, nullptr), 0);
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(read(c.id, data), BLK_CHECKSUM) << pass;
    batch.Release();
    EXPECT_EQ(read(c.id, data), BLK_CHECKSUM);
  }
}

// A record found right in a cached page is read from the page again
// without its checksum. Once the page leaves the cache and is read in
// again with the record damaged on disk, the record is refused as a first
// read refuses it, again and again, while the records around it in the
// page still answer: a data byte changed fails the checksum, a changed
// record id or class is no record of the asked kind. In the page with
// the store header and in later ones, whatever frame the page comes back in.
TEST_F(Records, ARecordFoundRightIsRefusedWhenItsPageComesBackDamaged) {
  // A cache of few frames, so that a page read in again takes a frame
  // another page's records were found right in.
  struct Budget {
    uint64_t previous = TbSetBlockCacheBudget(16 * 4096);
    ~Budget() { TbSetBlockCacheBudget(previous); }
  } budget;
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  const uint32_t h = BlkRecHdSize(blkh_);
  const uint32_t classed = 70;  // of class 1, the others of none
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 1200; ++i)
    ids.push_back(New(Data(40, static_cast<char>('a' + i % 20)), i + 1 == classed ? BLK_KIND_CLASS_1 : 0));
  ASSERT_EQ(ids.back(), 1200u);
  ASSERT_GT(ids.size() / (4096 / blkh_->blockSize), 16u);
  FlushHeader();
  const uint32_t headerBlocks = blkh_->headerBlocks, blockSize = blkh_->blockSize;
  auto read = [&](uint32_t id, uint8_t kind, std::string& data) {
    unsigned char buffer[128];
    uint32_t length = 0;
    const int result = BlkCRead(blkh_, id, 40 + h, buffer, length, kind, nullptr);
    data.assign(reinterpret_cast<const char*>(buffer) + h, result == 0 ? 40 : 0);
    return result;
  };
  // Adds `delta` to the stored byte `offset` of the record's first block
  // on disk, beneath the open handle, whose cache then drops every page.
  auto damage = [&](uint32_t id, size_t offset, int delta) {
    const long at = static_cast<long>(BLK_HEADER_AREA + static_cast<size_t>(id + headerBlocks - 1) * blockSize + offset);
    FILE* file = std::fopen(Path().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, at, SEEK_SET), 0);
    const int old = std::fgetc(file);
    ASSERT_NE(old, EOF);
    ASSERT_EQ(std::fseek(file, at, SEEK_SET), 0);
    ASSERT_NE(std::fputc((old + delta) & 0xFF, file), EOF);
    ASSERT_EQ(std::fclose(file), 0);
    blkh_->tbh->cache->Clear();
  };
  struct Case {
    const char* what;
    uint32_t id;
    size_t offset;  // of the changed byte in the record's first block
    int delta;
    uint8_t kind;  // asked of every read of the record
    int refused;   // the answer then
    int lastError;
  };
  const Case cases[] = {
      {"a data byte, in the header's page", 5, h + 7, 1, 0, BLK_CHECKSUM, BLK_CHECKSUM},
      {"a data byte, in a later page", 60, h + 7, 1, 0, BLK_CHECKSUM, BLK_CHECKSUM},
      {"the record id", 30, BLK_RH_ID, 1, 0, BLK_CORRUPT, BLK_CORRUPT},
      {"the class", classed, BLK_RH_KIND, BLK_KIND_CLASS_1, BLK_KIND_CLASS_1, BLK_CORRUPT, BLK_CLASS_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data;
    // Every record found right, through every frame of the cache; then
    // those around this one read from their page as found right.
    for (const uint32_t id : ids) {
      if (std::none_of(cases, &c, [&](const Case& earlier) { return earlier.id == id; })) {
        ASSERT_EQ(read(id, 0, data), 0) << id;
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t id = c.id - 3; id <= c.id + 3; ++id) ASSERT_EQ(read(id, 0, data), 0) << id;
      ASSERT_EQ(read(c.id, c.kind, data), 0);
      EXPECT_EQ(data, Data(40, static_cast<char>('a' + (c.id - 1) % 20)));
    }
    damage(c.id, c.offset, c.delta);
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      EXPECT_EQ(read(c.id, c.kind, data), c.refused);
      EXPECT_EQ(BlkErr(blkh_), c.lastError);
      EXPECT_EQ(data, "");
      for (uint32_t id : {c.id - 1, c.id + 1}) {
        EXPECT_EQ(read(id, 0, data), 0) << id;
        EXPECT_EQ(data, Data(40, static_cast<char>('a' + (id - 1) % 20))) << id;
      }
    }
  }
}

// The hint before a read of a record of known size reads nothing and
// changes nothing, whatever it is asked: a record whose page the cache
// holds, one whose page it does not hold, more bytes than the page has
// left, no bytes, block 0, an id past the file's end. The records read
// afterwards are what was written, and the cache holds the same pages.
TEST_F(Records, APrefetchOfARecordsBytesReadsNothingAndChangesNothing) {
  Create();
  ASSERT_NE(blkh_->tbh->cache, nullptr);
  std::vector<uint32_t> ids;
  std::vector<std::string> written;
  for (uint32_t i = 0; i < 60; ++i) {
    written.push_back(Data((i % 9 + 1) * 41, static_cast<char>('a' + i % 20)));
    ids.push_back(New(written.back()));
  }
  // Only the first half read, so that the other half's pages are not held.
  for (uint32_t i = 0; i < ids.size() / 2; ++i) EXPECT_EQ(ReadBack(ids[i]), written[i]);
  const size_t pages = blkh_->tbh->cache->Pages();
  const long reads = bksport::CallCount(bksport::Call::kRead);
  const int lastError = BlkErr(blkh_);
  struct Case {
    const char* what;
    uint32_t id;
    uint32_t bytes;
  };
  const uint32_t h = BlkRecHdSize(blkh_);
  const Case cases[] = {{"held", ids[3], h + static_cast<uint32_t>(written[3].size())},
                        {"not held", ids.back(), h + static_cast<uint32_t>(written.back().size())},
                        {"beyond the page", ids[5], UINT32_MAX},
                        {"no bytes", ids[5], 0},
                        {"block 0", 0, 100},
                        {"past the end", blkh_->highest + 1000, 100},
                        {"the last id", UINT32_MAX, UINT32_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlkPrefetchRecord(blkh_, c.id, c.bytes);
    EXPECT_EQ(blkh_->tbh->cache->Pages(), pages);
    EXPECT_EQ(bksport::CallCount(bksport::Call::kRead), reads);
    EXPECT_EQ(BlkErr(blkh_), lastError);
  }
  BlkPrefetchRecord(nullptr, ids[0], 100);
  for (uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ReadBack(ids[i]), written[i]) << i;
}

TEST_F(Records, PlainCreationThroughAMemFileWithBehaviourBitOne) {
  BlkCreateParam param;
  param.behaviour = BLK_BEHAVIOUR_PLAIN_VIA_FILE;
  Create(&param);
  ASSERT_EQ(BlkBeginStorageCluster(blkh_, 4, nullptr), 0);
  New(Blocks(1));
  std::vector<unsigned char> buffer(64);
  std::memcpy(buffer.data() + 14, Data(20).data(), 20);
  uint32_t id = 0;
  ASSERT_EQ(BlkCNew(blkh_, id, 34, buffer.data(), 0, nullptr), 0);
  EXPECT_EQ(id, 2u);  // from the storage cluster, like a MemFile record
  EXPECT_EQ(buffer[BLK_RH_KIND], 0x44);
  EXPECT_EQ(buffer[BLK_RH_CHECK], ZrChecksum(buffer.data() + 14, 20));
  EXPECT_EQ(ReadBack(id), Data(20));
}

class Leading : public BlkAppChecker {
 public:
  explicit Leading(int answer) : answer_(answer) {}
  uint32_t WantedLength() override { return 4; }
  int Check(const unsigned char* data, uint32_t length) override {
    seen.assign(reinterpret_cast<const char*>(data), length);
    return answer_;
  }
  std::string seen;

 private:
  int answer_;
};

TEST_F(Records, CheckersSeeTheLeadingBytesAndCanStop) {
  Create();
  uint32_t id = New(Data(200));
  Leading refuse(-2017);
  std::string data;
  EXPECT_EQ(Read(id, data, 0, &refuse), -2017);
  EXPECT_EQ(refuse.seen, Data(200).substr(0, 4));
  MemFile file;
  Put(file, Data(10));
  Leading stop(-5);
  EXPECT_EQ(BlkMfUpd(blkh_, id, 24, &file, 0, &stop, nullptr, nullptr), -5);
  EXPECT_EQ(stop.seen, Data(200).substr(0, 4));
  EXPECT_EQ(BlkDelet(blkh_, id, &stop, nullptr, nullptr), -5);
  EXPECT_EQ(ReadBack(id), Data(200));
  Leading pass(0);
  EXPECT_EQ(BlkDelet(blkh_, id, &pass, nullptr, nullptr), 0);
  // A header given by the caller is used as it stands.
  uint32_t other = New(Data(10));
  rechead head;
  ASSERT_EQ(_blkrhdrd(blkh_, nullptr, other, head), 0);
  EXPECT_EQ(_BlkDelet(blkh_, other, nullptr, &head, nullptr), 0);
  EXPECT_EQ(_blkrhdrd(blkh_, nullptr, 0, head), BKS_BLOCK_ZERO);
}

TEST_F(Records, TagDeleteMarksTheRecordFreeInPlace) {
  Create();
  uint32_t id = New(Blocks(2));
  New(Blocks(1));
  ASSERT_EQ(BlkTagDelet(blkh_, nullptr, id), 0);
  std::string data;
  EXPECT_EQ(Read(id, data), BLK_CORRUPT);
  EXPECT_EQ(BlkErr(blkh_), BLK_IS_FREE);
  EXPECT_EQ(blkh_->freeBlocks, 0u);  // entered into no list
  EXPECT_EQ(BlkTagDelet(blkh_, nullptr, id), BLK_CORRUPT);
  FspImage image = Image();
  rechead head = image.Head(id);
  EXPECT_EQ(head.kind, BLK_KIND_FREE);
  EXPECT_EQ(head.length, 0u);
  EXPECT_EQ(head.tail, 0u);
  EXPECT_EQ(head.check, 0u);
  // Freeing the next record does not merge with the unlisted blocks.
  ASSERT_EQ(BlkDelet(blkh_, id + 2, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(blkh_->highest, id + 1);
}

TEST_F(Records, RecordInfoReportsTheHeader) {
  Create();
  New(Data(5));
  uint32_t id = New(Data(77), BLK_KIND_CLASS_1);
  BlkRecordProperties properties;
  ASSERT_EQ(BlkRecordInfo(blkh_, id, properties, nullptr), 0);
  EXPECT_EQ(properties.id, id);
  EXPECT_EQ(properties.tail, 0u);
  EXPECT_EQ(properties.length, 77u);
  EXPECT_EQ(properties.kind, 0x54);
  EXPECT_EQ(BlkGetSeqPos(blkh_), id);
  rechead head{id, 0, 77, properties.check, properties.kind};
  EXPECT_EQ(BlkGetRecordCheckSum(head), properties.check);
  head.kind = BLK_KIND_USER;
  EXPECT_EQ(BlkGetRecordCheckSum(head), 0);
}

TEST_F(Records, SwappedFormatStoresHeadersMostSignificantByteFirst) {
  BlkCreateParam param;
  param.storageFormat = BLK_FORMAT_SWAPPED;
  Create(&param);
  uint32_t id = New(Data(300));
  Reopen();
  EXPECT_EQ(ReadBack(id), Data(300));
  Close();
  std::string bytes = Bytes();
  EXPECT_EQ(Word(bytes, 1024 + BLK_RH_LENGTH, BLK_FORMAT_SWAPPED), 300u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1024 + BLK_RH_LENGTH + 2]), 0x01);
  EXPECT_EQ(Word(bytes, 512 + BLK_SH_FORMAT_NUMBER, BLK_FORMAT_SWAPPED), 500u);
}

TEST_F(Records, CoreReadOfInternalAndUserRecords) {
  Create();
  uint32_t id = New(Data(100));
  unsigned char buffer[200];
  uint32_t length = 0;
  rechead head;
  EXPECT_EQ(BlkReadRecordData(blkh_, nullptr, id, BLK_KIND_USER, buffer, sizeof buffer, length, head), 0);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 100), Data(100));
  EXPECT_EQ(BlkReadRecordData(blkh_, nullptr, id, BLK_KIND_USER, buffer, 50, length, head), BLK_BUFFER_SHORT);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(BlkReadRecordData(blkh_, nullptr, id, BLK_KIND_INTERNAL, buffer, sizeof buffer, length, head), BLK_CORRUPT);
  EXPECT_EQ(BlkErr(blkh_), BLK_IS_USER);
}

}  // namespace
