// The positional scan and the record iterator over real block files: steps
// forward and back with their notes and ends, the kind filter, distributed
// and compressed records, the all-zero header at the end, and the
// iterator's mask, class filter, old-version skips and accessors; a crafted
// header whose highest id lies far beyond the file's end.
#include <filesystem>
#include <set>

#include "blkcheck.h"
#include "blkscan.h"
#include "blktest.h"
#include "testmanager.h"
#include "zrcompress.h"

namespace {

class Scan : public BlockFile {
 protected:
  // Steps with a buffer of `size` bytes; the data read lands in `read_`.
  int Step(int32_t& steps, uint8_t kind = 0, uint32_t size = 4096) {
    read_.assign(size, '\0');
    kind_ = kind;
    return BlkStep(blkh_, steps, size, reinterpret_cast<unsigned char*>(&read_[0]), length_, kind_, position_,
                   lastBlock_, nullptr);
  }
  int First(uint8_t kind = 0, uint32_t size = 4096) {
    read_.assign(size, '\0');
    kind_ = kind;
    return BlkFirst(blkh_, size, reinterpret_cast<unsigned char*>(&read_[0]), length_, kind_, position_, nullptr);
  }
  using Move = int (*)(blkh_t*, uint32_t, unsigned char*, uint32_t&, uint8_t&, uint32_t&, ZrTransactionContext*);
  int Go(Move move, uint8_t kind = 0, uint32_t size = 4096) {
    read_.assign(size, '\0');
    kind_ = kind;
    return move(blkh_, size, reinterpret_cast<unsigned char*>(&read_[0]), length_, kind_, position_, nullptr);
  }
  std::string Got() const { return read_.substr(0, length_); }
  // Every user record id the iterator with `mask` visits.
  std::vector<uint32_t> Visit(uint8_t mask) {
    BlkRecordIterator it(nullptr, blkh_, mask);
    std::vector<uint32_t> ids;
    int result;
    while ((result = it.Next()) == 0) ids.push_back(it.id);
    EXPECT_EQ(result, BKS_END_OF_FILE);
    return ids;
  }

  std::string read_;
  uint32_t length_ = 0, position_ = 0, lastBlock_ = 0;
  uint8_t kind_ = 0;
};

TEST_F(Scan, StepsOverTwoRecordsAndTheirEnds) {
  Create();
  uint32_t a = New(Data(100, 'a'));
  uint32_t b = New(Data(20, 'b'));
  ASSERT_EQ(a, 1u);
  ASSERT_EQ(b, 3u);
  // Three steps forward pass two records and meet the end.
  BlkSetSeqPos(blkh_, 0);
  int32_t steps = 3;
  EXPECT_EQ(Step(steps), BKS_END_OF_FILE);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(Got(), Data(20, 'b'));  // the last record read
  EXPECT_EQ(BlkErr(blkh_), BKS_END_OF_FILE);
  EXPECT_EQ(position_, 4u);
  // Back from the first record: -325, not folded.
  EXPECT_EQ(First(), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, a);
  EXPECT_EQ(Got(), Data(100, 'a'));
  EXPECT_EQ(kind_, BLK_KIND_USER);
  EXPECT_EQ(Go(BlkPrev), BKS_BLOCK_ZERO);
  EXPECT_EQ(BlkErr(blkh_), BKS_BLOCK_ZERO);
  // Forward one by one, then back from the end.
  EXPECT_EQ(First(), BLK_BUFFER_LONGER);
  EXPECT_EQ(Go(BlkNext), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, b);
  EXPECT_EQ(Go(BlkNext), BKS_END_OF_FILE);
  EXPECT_EQ(Go(BlkNext), BKS_END_OF_FILE);
  EXPECT_EQ(Go(BlkLast), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, b);
  EXPECT_EQ(Go(BlkPrev), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, a);
  // Two steps back from the end, in one call.
  BlkSetSeqPos(blkh_, blkh_->highest + 1);
  steps = -2;
  EXPECT_EQ(Step(steps), BLK_BUFFER_LONGER);
  EXPECT_EQ(steps, 2);  // the records passed
  EXPECT_EQ(position_, a);
  // A buffer of exactly the length gives 0, a smaller one 302 with the length.
  EXPECT_EQ(First(0, 100), 0);
  EXPECT_EQ(First(0, 99), BLK_BUFFER_SHORT);
  EXPECT_EQ(length_, 100u);
  EXPECT_EQ(position_, a);
}

TEST_F(Scan, TheKindFilter) {
  Create();
  uint32_t plain = New(Data(10, 'p'));
  uint32_t classed = New(Data(10, 'c'), BLK_KIND_CLASS_1);
  uint32_t gone = New(Data(10, 'g'));
  New(Data(10, 'k'));
  ASSERT_EQ(BlkDelet(blkh_, gone, nullptr, nullptr, nullptr), 0);  // a free area and ten nodes
  struct Case { uint8_t filter; int result; uint32_t first; uint8_t kind; } cases[] = {
      {0, BLK_BUFFER_LONGER, plain, BLK_KIND_USER},
      {BLK_KIND_USER, BLK_BUFFER_LONGER, plain, BLK_KIND_USER},
      {BLK_KIND_USER | BLK_KIND_CHECKSUM | BLK_KIND_HEADER_ONLY, BLK_BUFFER_LONGER, plain, BLK_KIND_USER},
      {BLK_KIND_USER | BLK_KIND_CLASS_1, BLK_BUFFER_LONGER, classed, BLK_KIND_USER | BLK_KIND_CLASS_1},
      {BLK_KIND_INTERNAL, BLK_BUFFER_LONGER, 0, BLK_KIND_INTERNAL},
      {BLK_KIND_FREE, BLK_BAD_LENGTH, 0, 0},
      {BLK_KIND_USER | BLK_KIND_INTERNAL, BLK_BAD_LENGTH, 0, 0},
      {BLK_KIND_INTERNAL | BLK_KIND_CLASS_1, BLK_BAD_LENGTH, 0, 0},
      {0x80, BLK_BAD_LENGTH, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.filter));
    EXPECT_EQ(First(c.filter), c.result);
    if (c.result < 0) {
      EXPECT_EQ(BlkErr(blkh_), c.result);
      continue;
    }
    EXPECT_EQ(kind_, c.kind);
    if (c.first != 0) {
      EXPECT_EQ(position_, c.first);
    } else {
      EXPECT_GT(position_, gone);  // the nodes follow the records
    }
  }
  // Kind 0 reads no free area as a record: its length and tail are no run.
  rechead head;
  uint32_t got = 0;
  EXPECT_EQ(BlkReadRecordData(blkh_, nullptr, gone, 0, reinterpret_cast<unsigned char*>(&read_[0]), 4096, got, head),
            BLK_CORRUPT);
  EXPECT_EQ(BlkErr(blkh_), BLK_IS_FREE);
  // A walk with the plain user filter takes the records without class; the
  // classed record, the free area and the nodes are passed over.
  std::set<uint32_t> seen;
  int result = First(BLK_KIND_USER);
  while (result >= 0) {
    seen.insert(position_);
    result = Go(BlkNext, BLK_KIND_USER);
  }
  EXPECT_EQ(result, BKS_END_OF_FILE);
  EXPECT_EQ(seen, (std::set<uint32_t>{plain, gone + 1}));
}

// A record whose first block holds only its header (an older file's) takes
// its data from the next block on: the step reports its last block from
// there and passes all its blocks, also when its data hold what looks like
// a record header where a step counted without the flag would land.
TEST_F(Scan, AHeaderOnlyRecordIsSteppedOverWhole) {
  struct Case { uint32_t length; uint32_t blocks; } cases[] = {{30, 2}, {94, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    if (blkh_ != nullptr) Close();
    blkh_ = nullptr;
    std::filesystem::remove(Path());
    Create();
    const uint32_t id = New(Blocks(3));
    const uint32_t next = New(Data(10, 'n'));
    Close();
    std::string bytes = Bytes();
    const size_t at = 1024 + size_t{id - 1} * 64;
    // The data, with a user record header of its own id at the start of
    // the record's last block, where a step counted without the flag lands.
    std::string data = Data(c.length, 'q');
    const uint32_t fake = id + c.blocks - 1;
    rechead phantom{fake, 0, 0, 0, BLK_KIND_USER};
    BlkPutRecordHeader(reinterpret_cast<unsigned char*>(&data[(fake - id - 1) * 64]), phantom, BLK_FORMAT_LITTLE);
    bytes.replace(at + 64, c.length, data);
    PutWord(bytes, at + BLK_RH_LENGTH, c.length);
    bytes[at + BLK_RH_KIND] = static_cast<char>(BLK_KIND_USER | BLK_KIND_CHECKSUM | BLK_KIND_HEADER_ONLY);
    bytes[at + BLK_RH_CHECK] =
        static_cast<char>(ZrChecksum(reinterpret_cast<const unsigned char*>(data.data()), c.length));
    WriteFile(Path(), bytes);
    ASSERT_EQ(Open(), 0);
    BlkSetSeqPos(blkh_, 0);
    int32_t steps = 1;
    EXPECT_EQ(Step(steps), BLK_BUFFER_LONGER);
    EXPECT_EQ(position_, id);
    EXPECT_EQ(Got(), data);
    EXPECT_EQ(kind_, BLK_KIND_USER);
    EXPECT_EQ(lastBlock_, id + c.blocks - 1);
    EXPECT_EQ(Go(BlkNext), BLK_BUFFER_LONGER);
    EXPECT_EQ(position_, next);
    EXPECT_EQ(Got(), Data(10, 'n'));
    // Two steps in one call pass the record the same way.
    BlkSetSeqPos(blkh_, 0);
    steps = 2;
    EXPECT_EQ(Step(steps), BLK_BUFFER_LONGER);
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(position_, next);
    EXPECT_EQ(Got(), Data(10, 'n'));
  }
}

TEST_F(Scan, DistributedRecordsCompressedRecordsAndTheZeroHeader) {
  BlkCreateParam param;
  param.version = 4;  // no checksums: byte 12 may mark compression
  Create(&param);
  uint32_t grown = New(Blocks(1, 'x'));
  uint32_t wall = New(Blocks(1, 'w'));
  ASSERT_EQ(Update(grown, Blocks(3, 'y')), 0);  // the rest moves behind the wall
  uint32_t packed = New(Data(40, 'q'));
  uint32_t last = New(Data(5, 'z'));
  FlushHeader();
  Close();

  // The packed record gets a run-length stream: 200 x 'R', then "abc".
  std::string bytes = Bytes();
  const size_t at = 1024 + size_t{packed - 1} * 64;
  unsigned char stream[] = {200, 'R', 0, 3, 'a', 'b', 'c'};
  PutWord(bytes, at + BLK_RH_LENGTH, sizeof stream);
  bytes[at + BLK_RH_CHECK] = BLK_CHECK_COMPRESSED;
  std::memcpy(&bytes[at + 14], stream, sizeof stream);
  // The last record's header becomes all zero.
  const size_t lastAt = 1024 + size_t{last - 1} * 64;
  std::memset(&bytes[lastAt], 0, 14);
  WriteFile(Path(), bytes);
  ASSERT_EQ(Open(), 0);

  EXPECT_EQ(First(), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, grown);
  EXPECT_EQ(Got(), Blocks(3, 'y'));
  // The distributed record's last block is in its tail run.
  int32_t steps = 0;
  BlkSetSeqPos(blkh_, 0);
  steps = 1;
  EXPECT_EQ(Step(steps), BLK_BUFFER_LONGER);
  rechead head;
  ASSERT_EQ(_blkrhdrd(blkh_, nullptr, grown, head), 0);
  ASSERT_NE(head.tail, 0u);
  EXPECT_EQ(lastBlock_, head.tail + 1);
  // From a distributed record the step passes its head block alone.
  EXPECT_EQ(Go(BlkNext), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, wall);
  // The compressed record is expanded, or its expanded length told.
  EXPECT_EQ(Go(BlkNext), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, packed);
  EXPECT_EQ(Got(), std::string(200, 'R') + "abc");
  BlkSetSeqPos(blkh_, wall);
  EXPECT_EQ(Go(BlkNext, 0, 100), BLK_BUFFER_SHORT);
  EXPECT_EQ(length_, 203u);
  BlkSetSeqPos(blkh_, wall);
  EXPECT_EQ(Go(BlkNext, 0, 203), 0);
  // The tail run, then the zeroed header: the end names it.
  EXPECT_EQ(Go(BlkNext), BKS_END_OF_FILE);
  EXPECT_EQ(position_, last);
  EXPECT_EQ(BlkGetSeqPos(blkh_), blkh_->highest + 1);
}

class Iterate : public Scan {};

TEST_F(Iterate, MaskFourGivesUserRecordsOnly) {
  Create();
  std::vector<uint32_t> kept;
  std::vector<uint32_t> gone;
  for (int i = 0; i < 8; ++i) {
    uint32_t id = New(Data(30 + 70 * i));
    (i % 3 == 1 ? gone : kept).push_back(id);
  }
  kept.push_back(New(Data(10)));
  for (uint32_t id : gone) ASSERT_EQ(BlkDelet(blkh_, id, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Visit(BLK_KIND_USER), kept);
  // The other kinds are there too.
  std::vector<uint32_t> free = Visit(BLK_KIND_FREE);
  ASSERT_FALSE(free.empty());
  for (uint32_t id : free) {
    rechead head;
    ASSERT_EQ(_blkrhdrd(blkh_, nullptr, id, head), 0);
    EXPECT_EQ(head.kind & 0x0F, BLK_KIND_FREE) << id;
  }
  std::vector<uint32_t> nodes = Visit(BLK_KIND_INTERNAL);
  EXPECT_EQ(nodes.size(), 10u);
  // Before the first record and at the end.
  BlkRecordIterator it(nullptr, blkh_, BLK_KIND_USER);
  EXPECT_EQ(it.GetRecordLength(), 0u);
  ASSERT_EQ(it.Next(), 0);
  EXPECT_EQ(it.GetRecordLength(), 14u + 30);
  BlkRecordIterator* copy = it.Clone();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(it.Next(), 0);
  ASSERT_EQ(copy->Next(), 0);
  EXPECT_EQ(copy->id, it.id);
  delete copy;
}

TEST_F(Iterate, ClassesAgainstThePhysicalFlagsAndTheMask) {
  struct Case { uint32_t flags; uint8_t mask; std::vector<int> wanted; } cases[] = {
      // records: 0 none, 1 class 0x10, 2 class 0x20
      {0, BLK_KIND_USER, {0}},
      {0x10, BLK_KIND_USER, {0, 1}},
      {0x30, BLK_KIND_USER, {0, 1, 2}},
      {0x30, BLK_KIND_USER | BLK_KIND_CLASS_2, {2}},
      {0x30, BLK_KIND_USER | BLK_KIND_CLASS_1, {0, 1}},
      {0x70, BLK_KIND_USER, {1, 2}},  // with the signature flag, no record without class
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    if (blkh_ != nullptr) BlkClose(blkh_);
    std::filesystem::remove(Path());
    BlkCreateParam param;
    param.headerFlags = c.flags;
    Create(&param);
    uint32_t ids[3] = {New(Data(10)), New(Data(10), BLK_KIND_CLASS_1), New(Data(10), BLK_KIND_CLASS_2)};
    std::vector<uint32_t> wanted;
    for (int i : c.wanted) wanted.push_back(ids[i]);
    EXPECT_EQ(Visit(c.mask), wanted);
  }
}

TEST_F(Iterate, OldVersionsAndTheUsedRegion) {
  BlkCreateParam param;
  param.version = 4;
  Create(&param);
  uint32_t a = New(Data(10));
  uint32_t b = New(Blocks(1));
  ASSERT_EQ(Update(a, Blocks(4, 'd')), 0);  // distributed: head a, tail behind b
  EXPECT_EQ(Visit(BLK_KIND_USER), (std::vector<uint32_t>{a, b}));
  BlkRecordIterator it(nullptr, blkh_, BLK_KIND_USER);
  ASSERT_EQ(it.Next(), 0);
  EXPECT_EQ(it.GetNumCluster(), 4u);
  EXPECT_EQ(it.GetTailNumCluster(), 3u);
  EXPECT_EQ(it.GetTailLength(), 4u * 64 - 64);
  ASSERT_EQ(it.Next(), 0);
  EXPECT_EQ(it.GetNumCluster(), 1u);
  EXPECT_EQ(it.GetTailNumCluster(), 0u);
  EXPECT_EQ(it.GetTailLength(), 0u);
  // With the compression flag a version-4 file shows no record at all.
  BlkSetCompress(blkh_, 1);
  EXPECT_TRUE(Visit(BLK_KIND_USER | BLK_KIND_FREE | BLK_KIND_INTERNAL).empty());
  BlkSetCompress(blkh_, 0);
  // A header marked with a checksum flag is passed over below version 5, and
  // a record whose tail lies beyond the used region is no record.
  FlushHeader();
  Close();
  std::string bytes = Bytes();
  bytes[1024 + size_t{b - 1} * 64 + BLK_RH_KIND] = BLK_KIND_USER | BLK_KIND_CHECKSUM;
  PutWord(bytes, 1024 + size_t{a - 1} * 64 + BLK_RH_TAIL, 1000);
  WriteFile(Path(), bytes);
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(Visit(BLK_KIND_USER).empty());
}

// ---- A crafted store header: the highest id far beyond the file's end.

class Crafted : public Scan {
 protected:
  // A file of 167 data blocks in use, closed, whose highest id then gets the
  // high byte 0x20: 0x200000A7.
  void MakeCrafted() {
    BlkCreateParam param;
    param.initialSize = 2;
    Create(&param);
    for (int i = 0; i < 167; ++i) kept_.push_back(New(Data(20, static_cast<char>('a' + i % 20))));
    ASSERT_EQ(blkh_->highest, 167u);
    ASSERT_EQ(blkh_->dataBlocks, 167u);
    Close();
    std::string bytes = Bytes();
    ASSERT_EQ(Word(bytes, 512 + BLK_SH_HIGHEST), 167u);
    bytes[512 + BLK_SH_HIGHEST + 3] = 0x20;
    WriteFile(Path(), bytes);
  }
  std::vector<uint32_t> kept_;
};

TEST_F(Crafted, AHighestIdBeyondTheFileIsRefusedAtOpen) {
  MakeCrafted();
  for (uint16_t access : {uint16_t{BLK_READ}, uint16_t{BLK_READ | BLK_WRITE}}) {
    SCOPED_TRACE(access);
    EXPECT_EQ(Open(access), BLK_PHYSICAL_SHORT);
    EXPECT_EQ(blkh_, nullptr);
  }
}
TEST_F(Crafted, TheSizeRepairTakesTheFileAtItsRealSize) {
  MakeCrafted();
  struct Case { int mode; uint16_t access; } cases[] = {
      {0x10, BLK_READ},                // checks skipped, read only
      {0x20, BLK_READ | BLK_WRITE},    // recovery refused: read only at the physical size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestManager manager;
    manager.Files().SetRecoveryMode(c.mode);
    ASSERT_EQ(Open(c.access, &manager), 0);
    EXPECT_EQ(BlkGetMode(blkh_) & BLK_WRITE, 0);
    EXPECT_EQ(blkh_->highest, 167u);
    EXPECT_EQ(blkh_->dataBlocks, 167u);
    EXPECT_EQ(Go(BlkLast), BLK_BUFFER_LONGER);
    EXPECT_EQ(position_, 167u);
    EXPECT_EQ(Got(), Data(20, static_cast<char>('a' + 166 % 20)));
    EXPECT_EQ(Go(BlkNext), BKS_END_OF_FILE);
    Close();
  }
}

// A reader re-reads the store header at every call; a header written behind
// its back that claims 0x200000A7 blocks leaves every scan at the file's end.
TEST_F(Crafted, ScansStopAtTheFileEndWhateverTheHeaderClaims) {
  BlkCreateParam param;
  param.initialSize = 2;
  Create(&param);
  for (int i = 0; i < 167; ++i) New(Data(20, static_cast<char>('a' + i % 20)));
  Close();
  const std::string sound = Bytes();
  std::string crafted = sound;
  crafted[512 + BLK_SH_HIGHEST + 3] = 0x20;
  crafted[512 + BLK_SH_DATA_BLOCKS + 3] = 0x20;
  ASSERT_EQ(Open(BLK_READ), 0);
  WriteFile(Path(), crafted);
  const std::string last = Data(20, static_cast<char>('a' + 166 % 20));
  EXPECT_EQ(Go(BlkLast), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, 167u);
  EXPECT_EQ(Got(), last);
  EXPECT_EQ(blkh_->highest, 167u);
  EXPECT_EQ(blkh_->dataBlocks, 167u);
  EXPECT_EQ(Go(BlkNext), BKS_END_OF_FILE);
  EXPECT_EQ(BlkGetSeqPos(blkh_), 168u);
  EXPECT_EQ(Go(BlkPrev), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, 167u);
  EXPECT_EQ(Go(BlkPrev), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, 166u);
  EXPECT_EQ(First(), BLK_BUFFER_LONGER);
  EXPECT_EQ(position_, 1u);
  int32_t steps = 1000;
  EXPECT_EQ(Step(steps), BKS_END_OF_FILE);
  EXPECT_EQ(steps, 166);
  std::vector<uint32_t> ids = Visit(BLK_KIND_USER);
  EXPECT_EQ(ids.size(), 167u);
  uint32_t areas = 0, blocks = 0, problems = 0;
  EXPECT_GE(BlkCheck(blkh_, areas, blocks, problems, nullptr, nullptr), 0);
  EXPECT_EQ(problems, 0u);
}

}  // namespace
