// The file transaction manager: levels and their runs, nested transactions,
// the owner of a transaction, commits with and without group commit, the
// replay at attach, the checks of an attach, failures after logging and the
// reports they make, and the callbacks' events.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture.h"
#include "fttest.h"
#include "ownprocess.h"
#include "port/bksport.h"
#include "rcytest.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrmemory.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace {

using Ft = FileTransactionManager;

class FtTransactions : public FtTest {};

std::vector<std::string> RunsOf(FileTransaction* level) {
  std::vector<std::string> runs;
  for (uint32_t i = 0; i < level->RunCount(); ++i)
    runs.push_back(std::to_string(level->Runs()[i].first) + "-" +
                   std::to_string(level->Runs()[i].first + level->Runs()[i].count - 1));
  return runs;
}

TEST_F(FtTransactions, WritesGatherInSortedRuns) {
  struct Case {
    uint32_t first;
    uint32_t count;
    std::vector<std::string> runs;  // after this write
  };
  const Case cases[] = {
      {5, 5, {"5-9"}},
      {7, 6, {"5-9", "10-12"}},          // 7-9 into the run holding 7, the rest a new run
      {14, 2, {"5-9", "10-12", "14-15"}},
      {3, 3, {"3-9", "10-12", "14-15"}},  // a new run joined with the run it covers in part
      {2, 13, {"2-15"}},                  // absorbing the runs it covers wholly, joining the last
      {16, 1, {"2-15", "16-16"}},
  };
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 16);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  char c = 'a';
  for (const Case& each : cases) {
    ASSERT_EQ(Put(tbh, each.first, c, each.count), 0);
    EXPECT_EQ(RunsOf(tbh->transaction), each.runs) << each.first;
    ++c;
  }
  EXPECT_EQ(tbh->transaction->CachedBlocks(), 15u);
  EXPECT_EQ(manager.MemoryInUse(0, 0), 15u * kBlock);
  // Read back: the last write of each block.
  EXPECT_EQ(Get(tbh, 1), std::string(kBlock, '\0'));
  EXPECT_EQ(Get(tbh, 2, 2), Fill('e', 2));
  EXPECT_EQ(Get(tbh, 16), Fill('f'));
  EXPECT_EQ(OnDisk(5), std::string(kBlock, '\0'));  // nothing on disk yet
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(OnDisk(2), Fill('e'));
  EXPECT_EQ(OnDisk(16), Fill('f'));
  EXPECT_EQ(tbh->transaction->RunCount(), 0u);
  TbClose(tbh);
}

TEST_F(FtTransactions, NeighbouringRunsReachTheFileInWritesOfAMegabyte) {
  // 2100 runs of one block each, in a row, and one apart from them: the
  // row goes in two writes (2048 blocks of 512 bytes, then 52), the last
  // run in one of its own.
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 2200);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  for (uint32_t block = 1; block <= 2100; ++block) ASSERT_EQ(Put(tbh, block, static_cast<char>('a' + block % 26)), 0);
  ASSERT_EQ(Put(tbh, 2150, 'z'), 0);
  ASSERT_EQ(tbh->transaction->RunCount(), 2101u);
  long writes = bksport::CallCount(bksport::Call::kWrite);
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(bksport::CallCount(bksport::Call::kWrite) - writes, 3);
  const std::string bytes = ReadFile(Path("objects.dat"));
  ASSERT_GE(bytes.size(), 2151u * kBlock);
  for (uint32_t block = 1; block <= 2100; ++block)
    ASSERT_EQ(bytes.substr(block * kBlock, kBlock), Fill(static_cast<char>('a' + block % 26))) << block;
  EXPECT_EQ(bytes.substr(2150 * kBlock, kBlock), Fill('z'));
  TbClose(tbh);
}

// Runs of neighbouring blocks reach the file with their own bytes whatever
// order their contents lie in memory: written in block order (across the
// end of a 2 MB slab of contents), backwards, and every other block first.
TEST_F(FtTransactions, NeighbouringRunsReachTheFileWithTheirBytesInAnyOrderOfTheirContents) {
  struct Case {
    const char* name;
    uint32_t blocks;
    std::vector<uint32_t> (*order)(uint32_t blocks);  // offsets from the first block
  };
  const Case cases[] = {
      {"in order", 5000,
       [](uint32_t blocks) {
         std::vector<uint32_t> order(blocks);
         for (uint32_t n = 0; n < blocks; ++n) order[n] = n;
         return order;
       }},
      {"backwards", 300,
       [](uint32_t blocks) {
         std::vector<uint32_t> order(blocks);
         for (uint32_t n = 0; n < blocks; ++n) order[n] = blocks - 1 - n;
         return order;
       }},
      {"every other first", 301,
       [](uint32_t blocks) {
         std::vector<uint32_t> order;
         for (uint32_t n = 0; n < blocks; n += 2) order.push_back(n);
         for (uint32_t n = 1; n < blocks; n += 2) order.push_back(n);
         return order;
       }},
  };
  auto fill = [](uint32_t block) { return static_cast<char>('a' + block % 23); };
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 5700);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  uint32_t first = 1;
  for (const Case& c : cases) {
    for (uint32_t offset : c.order(c.blocks)) ASSERT_EQ(Put(tbh, first + offset, fill(first + offset)), 0) << c.name;
    first += c.blocks + 1;  // one block apart from the next row
  }
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(tbh->transaction->RunCount(), 0u);
  const std::string bytes = ReadFile(Path("objects.dat"));
  first = 1;
  for (const Case& c : cases) {
    ASSERT_GE(bytes.size(), (first + c.blocks) * size_t{kBlock}) << c.name;
    for (uint32_t block = first; block < first + c.blocks; ++block)
      ASSERT_EQ(bytes.substr(block * size_t{kBlock}, kBlock), Fill(fill(block))) << c.name << ", " << block;
    first += c.blocks + 1;
  }
  // Read back through the cache as well.
  for (uint32_t block : {1u, 4095u, 4096u, 5000u, 5002u, 5301u, 5602u}) EXPECT_EQ(Get(tbh, block), Fill(fill(block))) << block;
  TbClose(tbh);
}

TEST_F(FtTransactions, TheCacheDumpShowsTheRuns) {
  Ft manager;
  tbh_t* tbh = CreateFile(manager);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 5, 'a', 5), 0);
  ASSERT_EQ(Put(tbh, 7, 'b', 6), 0);
  DebugCapture capture;
  EXPECT_EQ(manager.CACHE(tbh->transaction, 0, 0), 0);
  char head[64];
  std::snprintf(head, sizeof head, "FileTransaction 0x%lx : 2 cache entries\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tbh->transaction)));
  EXPECT_EQ(capture.texts, (std::vector<std::string>{head, " [0] id=5(0x5) len=5(0x5)\n",
                                                     " [1] id=10(0xa) len=3(0x3)\n"}));
  EXPECT_EQ(Get(tbh, 7), Fill('b'));
  capture.texts.clear();
  manager.CACHE(tbh->transaction, 0, 11);  // only the run holding block 11
  EXPECT_EQ(capture.texts.size(), 2u);
  EXPECT_EQ(capture.texts[1], " [1] id=10(0xa) len=3(0x3)\n");
  manager.Abort(Context(0), 0, 1);
  TbClose(tbh);
}

TEST_F(FtTransactions, TheCacheDumpWithContents) {
  Ft manager;
  tbh_t* tbh = nullptr;
  ASSERT_EQ(TbCreate(Path().c_str(), BKS_READ | BKS_WRITE, 16, TB_FLAG_BLOCK_FILE, -1, 3, kFileStamp, &manager, tbh),
            0);
  uint32_t position = 1;
  ASSERT_EQ(_TbGrow(tbh, position, 4), 0);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  const char bytes[17] = "Ab-9zzzzzzzzzzz!";
  ASSERT_EQ(TbWrite(tbh, 2, 1, bytes, nullptr), 0);
  DebugCapture capture;
  manager.CACHE(tbh->transaction, 1, 0);
  std::string text;
  for (size_t i = 1; i < capture.texts.size(); ++i) text += capture.texts[i];
  EXPECT_EQ(text,
            " [0] id=2(0x2) len=1(0x1)\n"
            "   <0x0000>   0x41 A  0x62 b  0x2d .  0x39 9  0x7a z  0x7a z  0x7a z  0x7a z\n"
            "   <0x0008>   0x7a z  0x7a z  0x7a z  0x7a z  0x7a z  0x7a z  0x7a z  0x21 .\n");
  manager.Abort(Context(0), 0, 1);
  TbClose(tbh);
}

TEST_F(FtTransactions, NestedLevels) {
  Ft manager;
  tbh_t* tbh = CreateFile(manager);
  // Nested with a level of its own: its abort leaves the parent's writes.
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 1, 'a'), 0);
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  ASSERT_EQ(Put(tbh, 1, 'b'), 0);
  ASSERT_EQ(Put(tbh, 2, 'b'), 0);
  EXPECT_EQ(manager.MemoryInUse(0, 0), 1u * kBlock);
  EXPECT_EQ(manager.MemoryInUse(1, 0), 3u * kBlock);
  manager.Abort(Context(0), 1, 1);
  EXPECT_EQ(manager.GetTransactionLevel(), 1);
  EXPECT_EQ(Get(tbh, 1), Fill('a'));
  // Its commit merges into the parent.
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  ASSERT_EQ(Put(tbh, 3, 'c'), 0);
  ASSERT_EQ(manager.Commit(Context(0), 1, 1), 1);
  EXPECT_EQ(OnDisk(3), std::string(kBlock, '\0'));
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(2), std::string(kBlock, '\0'));
  EXPECT_EQ(OnDisk(3), Fill('c'));

  // Nested without a level shares the parent's: aborting the parent
  // discards the child's committed writes too.
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 4, 'd'), 0);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 2);
  ASSERT_EQ(Put(tbh, 5, 'e'), 0);
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 1);
  manager.Abort(Context(0), 0, 1);
  EXPECT_EQ(manager.GetTransactionLevel(), 0);
  EXPECT_EQ(OnDisk(4), std::string(kBlock, '\0'));
  EXPECT_EQ(OnDisk(5), std::string(kBlock, '\0'));
  TbClose(tbh);
}

TEST_F(FtTransactions, RunsCommittedIntoALevelWithoutRunsStayItsOwn) {
  // A nested commit into a parent without runs leaves the parent the same
  // runs and bytes; the parent then writes inside them, beside them and
  // over them, and a second nested level merges into the runs it now has.
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 16);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  ASSERT_EQ(Put(tbh, 3, 'a', 2), 0);
  ASSERT_EQ(Put(tbh, 8, 'b', 3), 0);
  ASSERT_EQ(manager.Commit(Context(0), 1, 1), 1);
  FileTransaction* parent = tbh->transaction->TopLevel();
  EXPECT_EQ(RunsOf(parent), (std::vector<std::string>{"3-4", "8-10"}));
  EXPECT_EQ(parent->CachedBlocks(), 5u);
  EXPECT_EQ(manager.MemoryInUse(1, 0), 5u * kBlock);
  ASSERT_EQ(Put(tbh, 4, 'c'), 0);      // inside the first run
  ASSERT_EQ(Put(tbh, 6, 'd'), 0);      // between the runs
  ASSERT_EQ(Put(tbh, 10, 'e', 2), 0);  // over the second run's end
  EXPECT_EQ(RunsOf(parent), (std::vector<std::string>{"3-4", "6-6", "8-10", "11-11"}));
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  ASSERT_EQ(Put(tbh, 3, 'f'), 0);
  ASSERT_EQ(Put(tbh, 12, 'g'), 0);
  ASSERT_EQ(manager.Commit(Context(0), 1, 1), 1);
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  ASSERT_EQ(Put(tbh, 8, 'h'), 0);
  manager.Abort(Context(0), 1, 1);
  EXPECT_EQ(Get(tbh, 8), Fill('b'));
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  const struct {
    uint32_t block;
    char c;
  } blocks[] = {{3, 'f'}, {4, 'c'}, {6, 'd'}, {8, 'b'}, {9, 'b'}, {10, 'e'}, {11, 'e'}, {12, 'g'}};
  for (const auto& each : blocks) EXPECT_EQ(OnDisk(each.block), Fill(each.c)) << each.block;
  EXPECT_EQ(OnDisk(5), std::string(kBlock, '\0'));
  EXPECT_EQ(OnDisk(7), std::string(kBlock, '\0'));
  TbClose(tbh);
}

TEST_F(FtTransactions, ANestedCommitIntoALevelWithRunsKeepsEveryBlockItsBytes) {
  // The parent holds runs 3-4 ('a'), 8-10 ('b') and 14 ('c'); a nested
  // level's runs replace one of them exactly, fill gaps before, between and
  // after them, or meet them in part. After the nested commit the parent
  // has the runs and bytes that the writes made, its blocks stay its own
  // through a further write of each one, and the outermost commit puts them
  // on disk.
  struct Write {
    uint32_t first;
    uint32_t count;
    char c;
  };
  struct Case {
    const char* what;
    std::vector<Write> nested;
    std::vector<std::string> runs;  // the parent's, after the nested commit
  };
  const Case cases[] = {
      {"exactly a run", {{8, 3, 'x'}}, {"3-4", "8-10", "14-14"}},
      {"a gap between runs", {{6, 1, 'x'}}, {"3-4", "6-6", "8-10", "14-14"}},
      {"a gap before the first", {{1, 2, 'x'}}, {"1-2", "3-4", "8-10", "14-14"}},
      {"a gap after the last", {{16, 1, 'x'}}, {"3-4", "8-10", "14-14", "16-16"}},
      {"a whole gap between neighbours", {{11, 3, 'x'}}, {"3-4", "8-10", "11-13", "14-14"}},
      {"a run's end and beyond", {{4, 2, 'x'}}, {"3-4", "5-5", "8-10", "14-14"}},
      {"before a run and into it", {{7, 2, 'x'}}, {"3-4", "7-10", "14-14"}},
      {"inside a run", {{8, 2, 'x'}}, {"3-4", "8-10", "14-14"}},
      {"over every run", {{2, 14, 'x'}}, {"2-15"}},
      {"several at once", {{1, 1, 'x'}, {3, 2, 'y'}, {6, 1, 'z'}, {14, 1, 'w'}, {16, 1, 'v'}},
       {"1-1", "3-4", "6-6", "8-10", "14-14", "16-16"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    std::filesystem::remove(Path("objects.dat"));
    Ft manager;
    tbh_t* tbh = CreateFile(manager, "objects.dat", 16);
    std::string expected(17, '\0');  // by block, 1 to 16
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
    for (const Write& w : {Write{3, 2, 'a'}, Write{8, 3, 'b'}, Write{14, 1, 'c'}}) {
      ASSERT_EQ(Put(tbh, w.first, w.c, w.count), 0);
      for (uint32_t b = w.first; b < w.first + w.count; ++b) expected[b] = w.c;
    }
    ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
    for (const Write& w : each.nested) {
      ASSERT_EQ(Put(tbh, w.first, w.c, w.count), 0);
      for (uint32_t b = w.first; b < w.first + w.count; ++b) expected[b] = w.c;
    }
    ASSERT_EQ(manager.Commit(Context(0), 1, 1), 1);
    FileTransaction* parent = tbh->transaction->TopLevel();
    EXPECT_EQ(RunsOf(parent), each.runs);
    uint32_t held = 0;
    for (uint32_t i = 0; i < parent->RunCount(); ++i) held += parent->Runs()[i].count;
    EXPECT_EQ(parent->CachedBlocks(), held);
    for (uint32_t b = 1; b <= 16; ++b) EXPECT_EQ(Get(tbh, b), Fill(expected[b])) << b;
    // The parent writes each of its blocks again, one by one; a nested
    // level that is pushed and dropped leaves them.
    for (uint32_t b = 1; b <= 16; ++b) {
      if (expected[b] == 0) continue;
      expected[b] = static_cast<char>(expected[b] - 'a' + 'A');
      ASSERT_EQ(Put(tbh, b, expected[b]), 0);
    }
    ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
    ASSERT_EQ(Put(tbh, 8, 'q', 3), 0);
    manager.Abort(Context(0), 1, 1);
    EXPECT_EQ(RunsOf(parent), each.runs);
    ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
    for (uint32_t b = 1; b <= 16; ++b) EXPECT_EQ(OnDisk(b), Fill(expected[b])) << b;
    TbClose(tbh);
  }
}

TEST_F(FtTransactions, OneContextOwnsTheTransaction) {
  Ft manager;
  tbh_t* tbh = CreateFile(manager);
  ASSERT_EQ(manager.Begin(Context(1), 0, 1), 1);
  EXPECT_EQ(manager.Begin(Context(2), 0, 1), ERR_FT_OTHER_CONTEXT);
  EXPECT_EQ(manager.Commit(Context(2), 0, 1), ERR_FT_OTHER_CONTEXT);
  manager.Abort(Context(2), 0, 1);  // ignored
  EXPECT_EQ(manager.GetTransactionLevel(), 1);
  EXPECT_EQ(manager.Begin(Context(1), 0, 1), 2);
  EXPECT_EQ(manager.Commit(Context(1), 0, 1), 1);
  EXPECT_EQ(manager.Commit(Context(1), 0, 1), 0);
  EXPECT_EQ(manager.Begin(Context(2), 0, 1), 1);  // free again
  manager.Abort(Context(2), 0, 1);
  EXPECT_EQ(manager.Commit(Context(2), 0, 1), ERR_ZR_CALL_ORDER);
  TbClose(tbh);
}

TEST_F(FtTransactions, RangesAndGrowthInsideATransaction) {
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 4);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  char block[kBlock];
  EXPECT_EQ(TbRead(tbh, 0, 1, block, nullptr), BKS_BLOCK_ZERO);
  EXPECT_EQ(TbRead(tbh, 5, 1, block, nullptr), BKS_END_OF_FILE);
  EXPECT_EQ(tbh->transaction->CheckRange(5, 1), BKS_AT_END);
  EXPECT_EQ(tbh->transaction->CheckRange(4, 2), BKS_END_OF_FILE);
  uint32_t position = 3;
  EXPECT_EQ(_TbGrow(tbh, position, 2), BKS_NOT_AT_END);
  EXPECT_EQ(position, 5u);
  ASSERT_EQ(_TbGrow(tbh, position, 3), 0);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(std::filesystem::file_size(Path()), 5u * kBlock);  // grown only in the level
  ASSERT_EQ(Put(tbh, 7, 'g'), 0);
  EXPECT_EQ(Get(tbh, 4, 4), std::string(3 * kBlock, '\0') + Fill('g'));  // grown, unwritten: zeros
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(std::filesystem::file_size(Path()), 8u * kBlock);
  EXPECT_EQ(OnDisk(7), Fill('g'));
  TbClose(tbh);
}

// With the growth fill on (as "initializeFile" 1 sets it), the blocks a
// commit grows the file by hold 0x58 where the commit writes nothing, and
// the commit's bytes where it writes: a few blocks with a gap among them,
// and a megabyte and more of written blocks followed by a gap, a written
// block and unwritten ones.
TEST_F(FtTransactions, TheGrowthACommitLeavesUnwrittenHoldsTheFill) {
  struct Write {
    uint32_t first, count;
    char c;
  };
  struct Case {
    uint32_t grown;  // blocks after the 4 of the file
    std::vector<Write> writes;
  };
  const uint32_t kMegabyte = 1024 * 1024 / kBlock;
  const Case cases[] = {
      {8, {{5, 1, 'a'}, {6, 1, 'b'}, {9, 1, 'c'}}},
      {kMegabyte + 6, {{5, kMegabyte, 'a'}, {kMegabyte + 7, 1, 'c'}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++n);
    UseDirectory("case" + std::to_string(n));
    Ft manager;
    tbh_t* tbh = CreateFile(manager, "objects.dat", 4);
    bksSetGrowthFill(1);  // the fixture puts the value before back
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
    uint32_t position = 5;
    ASSERT_EQ(_TbGrow(tbh, position, c.grown), 0);
    std::string expected(static_cast<size_t>(c.grown) * kBlock, 'X');
    for (const Write& w : c.writes) {
      ASSERT_EQ(Put(tbh, w.first, w.c, w.count), 0);
      expected.replace(static_cast<size_t>(w.first - 5) * kBlock, static_cast<size_t>(w.count) * kBlock,
                       Fill(w.c, w.count));
    }
    ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
    TbClose(tbh);
    const std::string bytes = ReadFile(Path());
    ASSERT_EQ(bytes.size(), static_cast<size_t>(c.grown + 5) * kBlock);
    EXPECT_TRUE(bytes.substr(5 * kBlock) == expected);
  }
}

TEST_F(FtTransactions, AOneBlockReadGivesTheBlockOfTheHighestLevelHoldingIt) {
  // Blocks 1-8 on disk ('1'..'8'); the outer level writes 2, 5-6 and grows
  // the file by 9-10, writing 10; a nested level writes 3 and 6; a nested
  // level inside it writes nothing and grows by 11. Each block read alone
  // is the one a read of all eleven gives, and the one the levels hold.
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 8);
  for (uint32_t b = 1; b <= 8; ++b) ASSERT_EQ(Put(tbh, b, static_cast<char>('0' + b)), 0);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 2, 'a'), 0);
  ASSERT_EQ(Put(tbh, 5, 'b', 2), 0);
  uint32_t position = 9;
  ASSERT_EQ(_TbGrow(tbh, position, 2), 0);
  ASSERT_EQ(Put(tbh, 10, 'c'), 0);
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  ASSERT_EQ(Put(tbh, 3, 'd'), 0);
  ASSERT_EQ(Put(tbh, 6, 'e'), 0);
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 3);
  position = 11;
  ASSERT_EQ(_TbGrow(tbh, position, 1), 0);
  EXPECT_EQ(tbh->transaction->TopLevel()->RunCount(), 0u);
  const char expected[] = {'1', 'a', 'd', '4', 'b', 'e', '7', '8', '\0', 'c', '\0'};
  const std::string whole = Get(tbh, 1, 11);
  ASSERT_EQ(whole.size(), 11u * kBlock);
  for (uint32_t b = 1; b <= 11; ++b) {
    EXPECT_EQ(Get(tbh, b), Fill(expected[b - 1])) << b;
    EXPECT_EQ(Get(tbh, b), whole.substr((b - 1) * kBlock, kBlock)) << b;
  }
  char block[kBlock];
  EXPECT_EQ(TbRead(tbh, 12, 1, block, nullptr), BKS_END_OF_FILE);
  EXPECT_EQ(TbRead(tbh, 0, 1, block, nullptr), BKS_BLOCK_ZERO);
  // Once the levels end, the disk has what the outermost one held.
  ASSERT_EQ(manager.Commit(Context(0), 1, 1), 2);
  ASSERT_EQ(manager.Commit(Context(0), 1, 1), 1);
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  for (uint32_t b = 1; b <= 11; ++b) EXPECT_EQ(OnDisk(b), Fill(expected[b - 1])) << b;
  TbClose(tbh);
}

// A block written with the bytes a level already holds for it stays out of
// the level written: the commit's entry and the group's write leave it out.
// Bytes that come from the file are not compared. Blocks 1-8 hold '1'..'8'
// on disk; the outer level writes 'a' into 2-4; each write of the table
// goes into a nested level, whose runs are checked after it.
TEST_F(FtTransactions, ABlockWrittenWithTheBytesALevelHoldsStaysOutOfTheLevel) {
  struct Case {
    uint32_t first;
    const char* fills;               // one letter per block
    std::vector<std::string> runs;  // of the nested level after the write
  };
  const Case cases[] = {
      {2, "a", {}},                         // as the outer level holds it
      {5, "5", {"5-5"}},                    // as on disk: written
      {2, "aza", {"3-3", "5-5"}},           // the changed block alone
      {3, "z", {"3-3", "5-5"}},             // as the nested level holds it
      {1, "qaaa", {"1-1", "3-3", "5-5"}},   // block 3 back to 'a' in its run
  };
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 8);
  for (uint32_t b = 1; b <= 8; ++b) ASSERT_EQ(Put(tbh, b, static_cast<char>('0' + b)), 0);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 2, 'a', 3), 0);
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  for (const Case& each : cases) {
    std::string bytes;
    for (const char* c = each.fills; *c != 0; ++c) bytes += Fill(*c);
    const uint32_t count = static_cast<uint32_t>(std::strlen(each.fills));
    ASSERT_EQ(TbWrite(tbh, each.first, count, bytes.data(), nullptr), 0) << each.fills;
    EXPECT_EQ(RunsOf(tbh->transaction->TopLevel()), each.runs) << each.fills;
    EXPECT_EQ(Get(tbh, each.first, count), bytes) << each.fills;
  }
  const std::string nested = "qaaa5678";
  for (uint32_t b = 1; b <= 8; ++b) EXPECT_EQ(Get(tbh, b), Fill(nested[b - 1])) << b;
  manager.Abort(Context(0), 1, 1);
  const std::string outer = "1aaa5678";
  for (uint32_t b = 1; b <= 8; ++b) EXPECT_EQ(Get(tbh, b), Fill(outer[b - 1])) << b;
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  for (uint32_t b = 1; b <= 8; ++b) EXPECT_EQ(OnDisk(b), Fill(outer[b - 1])) << b;
  TbClose(tbh);
}

// One write compared block by block against the levels: a stretch of
// changed blocks written into the nested level joins its runs (here taking
// in two of them) before the blocks behind it are compared, and those are
// compared with what the nested level holds from then on, not with the
// outer level's bytes beneath. Blocks 1-8 hold '1'..'8' on disk; the outer
// level writes 'a' into 2-8; each case starts from there in a nested level
// of its own that writes 'q' into 1, 'b' into 3, 'x' into 5 and 'y' into 8.
TEST_F(FtTransactions, TheBlocksBehindAWrittenStretchAreComparedWithTheLevelWritten) {
  struct Case {
    uint32_t first;
    const char* fills;
    std::vector<std::string> runs;  // of the nested level after the write
    const char* after;              // blocks 1-8 as the nested level reads them
  };
  const Case cases[] = {
      // 2-6 changed, written as one run over 3-3 and 5-5; 7 as the outer
      // level holds it; 8 changed from the nested level's 'y' to the outer
      // level's 'a'.
      {2, "zzzzzaa", {"1-1", "2-6", "8-8"}, "qzzzzzaa"},
      // 2 and 4 changed, each written on its own before the next block.
      {2, "zbzx", {"1-1", "2-2", "3-3", "4-4", "5-5", "8-8"}, "qzbzxaay"},
      // Nothing changed: the nested level stays as it was.
      {1, "qabaxaay", {"1-1", "3-3", "5-5", "8-8"}, "qabaxaay"},
      // 6-7 as the outer level holds them, 8 back to the disk's bytes.
      {6, "aa8", {"1-1", "3-3", "5-5", "8-8"}, "qabaxaa8"},
      // 6-8 all the outer level's 'a': 6-7 match the outer level's run,
      // but 8 is compared with the nested level's 'y' above it, and
      // changes.
      {6, "aaa", {"1-1", "3-3", "5-5", "8-8"}, "qabaxaaa"},
      // 2-8 as the outer level holds them: 2, 4 and 6-7 match it, 3, 5
      // and 8 differ from the nested level's bytes and are written.
      {2, "aaaaaaa", {"1-1", "3-3", "5-5", "8-8"}, "qaaaaaaa"},
  };
  Ft manager;
  tbh_t* tbh = CreateFile(manager, "objects.dat", 8);
  for (uint32_t b = 1; b <= 8; ++b) ASSERT_EQ(Put(tbh, b, static_cast<char>('0' + b)), 0);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 2, 'a', 7), 0);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.fills);
    ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
    for (const auto& [block, fill] : {std::pair<uint32_t, char>{1, 'q'}, {3, 'b'}, {5, 'x'}, {8, 'y'}})
      ASSERT_EQ(Put(tbh, block, fill), 0);
    std::string bytes;
    for (const char* c = each.fills; *c != 0; ++c) bytes += Fill(*c);
    const uint32_t count = static_cast<uint32_t>(std::strlen(each.fills));
    ASSERT_EQ(TbWrite(tbh, each.first, count, bytes.data(), nullptr), 0);
    EXPECT_EQ(RunsOf(tbh->transaction->TopLevel()), each.runs);
    for (uint32_t b = 1; b <= 8; ++b) EXPECT_EQ(Get(tbh, b), Fill(each.after[b - 1])) << b;
    manager.Abort(Context(0), 1, 1);
  }
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  const std::string outer = "1aaaaaaa";
  for (uint32_t b = 1; b <= 8; ++b) EXPECT_EQ(OnDisk(b), Fill(outer[b - 1])) << b;
  TbClose(tbh);
}

class Recorder : public TransactionCallback {
 public:
  explicit Recorder(std::vector<std::string>* log, int committing = 0) : log_(log), committing_(committing) {}
  int Started(ZrTransactionContext*) override { return Note("started"); }
  int Committed(ZrTransactionContext*) override { return Note("committed"); }
  int Aborted(ZrTransactionContext*) override { return Note("aborted"); }
  int StartCommitting(ZrTransactionContext*, int result) override {
    log_->push_back("committing(" + std::to_string(result) + ")");
    return committing_;
  }
  int Terminated(ZrTransactionContext*) override { return Note("terminated"); }

 private:
  int Note(const char* what) {
    log_->push_back(what);
    return 0;
  }
  std::vector<std::string>* log_;
  int committing_;
};

TEST_F(FtTransactions, CallbacksHearTheEvents) {
  Ft manager;
  tbh_t* tbh = CreateFile(manager);
  std::vector<std::string> log;
  tbh->transaction->SetCallback(new Recorder(&log));
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"started", "committing(0)", "committed", "terminated"}));
  log.clear();
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(manager.Begin(Context(0), 1, 1), 2);
  ASSERT_EQ(manager.Commit(Context(0), 1, 1), 1);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 2);  // no level of its own: no events
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 1);
  manager.Abort(Context(0), 0, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"started", "started", "committing(0)", "committed", "terminated",
                                           "aborted"}));
  // A negative answer of StartCommitting turns the commit into an abort.
  log.clear();
  tbh->transaction->SetCallback(new Recorder(&log, -7));
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 2, 'b'), 0);
  EXPECT_EQ(manager.Commit(Context(0), 0, 1), -7);
  EXPECT_EQ(log, (std::vector<std::string>{"started", "committing(0)", "aborted", "terminated"}));
  EXPECT_EQ(OnDisk(2), std::string(kBlock, '\0'));
  TbClose(tbh);
}

class FtRecovery : public FtTest {
 protected:
  // A file under recovery with the given thresholds.
  tbh_t* Recovered(Ft& manager, uint32_t threshold = 0, uint32_t memoryKB = 1024) {
    Name(manager);
    tbh_t* tbh = CreateFile(manager);
    EXPECT_EQ(manager.EnableRecovery(10, 0, "", threshold, memoryKB, 0), 0);
    return tbh;
  }
  // One entry per fill, on blocks 1, 2, ... of a file under recovery, left
  // in the recovery file at the close; the database blocks then hold 'x',
  // as if their writes never reached the disk.
  void LogEntries(const std::string& fills) {
    {
      Ft manager;
      tbh_t* tbh = Recovered(manager);
      for (size_t i = 0; i < fills.size(); ++i) ASSERT_EQ(Transaction(manager, tbh, 1 + i, fills[i]), 0);
      TbClose(tbh);
    }
    for (size_t i = 0; i < fills.size(); ++i) PutOnDisk(1 + i, 'x');
  }
  // The recovery file with one byte of its body changed.
  std::string FlipInBody(size_t at, unsigned char mask) {
    std::string recovery = ReadFile(RecoveryPath());
    recovery[128 + at] ^= static_cast<char>(mask);
    WriteFile(RecoveryPath(), recovery);
    return recovery;
  }
  // The one event of a replay that found damage.
  void ExpectDamageLogged(const EventCapture& events) {
    EXPECT_EQ(events.events.size(), 1u);
    if (events.events.empty()) return;
    EXPECT_EQ(events.events[0].id & 0xFFFF, 4u);
    EXPECT_NE(events.events[0].text.find("SEC: checksum error in recovery file " + base_ + "/recovery"),
              std::string::npos);
  }
  // An attach whose replay finds damage fails, tells it, and keeps the
  // recovery file as it is for the repair.
  void ExpectReplayRefused(const std::string& recovery) {
    EventCapture events;
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    EXPECT_EQ(OpenFile(manager, tbh), ERR_RCY_DAMAGED);
    EXPECT_EQ(tbh, nullptr);
    EXPECT_TRUE(ReadFile(RecoveryPath()) == recovery);
    ExpectDamageLogged(events);
    if (tbh != nullptr) TbClose(tbh);
  }
};

TEST_F(FtRecovery, AReopenReplaysCommittedEntries) {
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager);
    EXPECT_TRUE(tbh->flags & TB_FLAG_RECOVERY);
    ASSERT_EQ(Transaction(manager, tbh, 3, 'a'), 0);
    ASSERT_EQ(Transaction(manager, tbh, 4, 'b'), 0);
    EXPECT_FALSE(BodyEmpty());
    TbClose(tbh);
  }
  // As if the database writes never reached the disk.
  PutOnDisk(3, 'x');
  PutOnDisk(4, 'x');
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(3), Fill('a'));
  EXPECT_EQ(OnDisk(4), Fill('b'));
  EXPECT_TRUE(BodyEmpty());
  EXPECT_EQ(manager.GetRecoveryMode(), Ft::RECOVERY_ON);
  ASSERT_EQ(Transaction(manager, tbh, 5, 'c'), 0);  // logging goes on
  EXPECT_FALSE(BodyEmpty());
  TbClose(tbh);
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  TbClose(tbh);
}

// Without group commit the recovery file is write-through: its writes are
// durable when they return, a size reserved is not. One transaction whose
// entry is larger than the whole 12 KB file makes it grow; the growth is
// synced before the start record that relies on it. After a power loss that
// drops whatever was never synced (the database writes among it), the
// replay finds the committed entry and brings every block back.
TEST_F(FtRecovery, AGrowthOfTheWriteThroughRecoveryFileOutlivesAPowerLoss) {
  const uint32_t blocks = 40;  // 20 KB of redo data
  {
    Ft manager;
    Name(manager);
    tbh_t* tbh = CreateFile(manager, "objects.dat", blocks + 2);
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 1024, 0), 0);
    TbClose(tbh);
  }
  const uint64_t initial = std::filesystem::file_size(RecoveryPath());
  const int grownKB = InChild([&] {
    // The child ends without closing anything, as a crash would.
    auto* manager = new Ft;
    Name(*manager);
    tbh_t* tbh = nullptr;
    if (OpenFile(*manager, tbh) < 0) return -1;
    bksport::RecordWrites(true);
    if (manager->Begin(Context(0), 0, 1) < 0) return -2;
    for (uint32_t block = 2; block < 2 + blocks; ++block)
      if (Put(tbh, block, static_cast<char>('A' + block % 26)) < 0) return -3;
    if (manager->Commit(Context(0), 0, 1) < 0) return -4;
    const int kilobytes = static_cast<int>(std::filesystem::file_size(RecoveryPath()) / 1024);
    bksport::DropUnsyncedWrites();
    return kilobytes;
  });
  ASSERT_GT(grownKB, 0);
  EXPECT_GT(static_cast<uint64_t>(grownKB) * 1024, initial + blocks * kBlock);
  EXPECT_EQ(std::filesystem::file_size(RecoveryPath()), static_cast<uint64_t>(grownKB) * 1024);
  for (uint32_t block = 2; block < 2 + blocks; ++block) EXPECT_EQ(OnDisk(block), Fill('\0')) << block;
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  for (uint32_t block = 2; block < 2 + blocks; ++block)
    EXPECT_EQ(OnDisk(block), Fill(static_cast<char>('A' + block % 26))) << block;
  TbClose(tbh);
}

TEST_F(FtRecovery, ATransactionWithoutWritesLogsNothing) {
  Ft manager;
  tbh_t* tbh = Recovered(manager);
  std::string before = ReadFile(RecoveryPath());
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  EXPECT_EQ(Get(tbh, 2), std::string(kBlock, '\0'));
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(ReadFile(RecoveryPath()), before);
  TbClose(tbh);
}

TEST_F(FtRecovery, GroupCommitWritesAtTheThreshold) {
  Ft manager;
  tbh_t* tbh = Recovered(manager, 3, 1024);
  std::string before = ReadFile(Path());
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(Transaction(manager, tbh, i, static_cast<char>('a' + i), 0), 0);
    if (i < 3) {
      EXPECT_EQ(ReadFile(Path()), before) << i;
      EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
      EXPECT_EQ(manager.PendingCommits(), i);
      EXPECT_EQ(Get(tbh, i), Fill(static_cast<char>('a' + i)));  // read through the group level
    }
  }
  EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
  EXPECT_EQ(OnDisk(1), Fill('b'));
  EXPECT_EQ(OnDisk(3), Fill('d'));
  // A user transaction makes the commit physical at once.
  ASSERT_EQ(Transaction(manager, tbh, 4, 'u', 0), 0);
  ASSERT_EQ(Transaction(manager, tbh, 5, 'v', 1), 0);
  EXPECT_EQ(OnDisk(4), Fill('u'));
  EXPECT_EQ(OnDisk(5), Fill('v'));
  TbClose(tbh);
}

TEST_F(FtRecovery, AMemoryThresholdOfZeroMakesEveryCommitPhysical) {
  Ft manager;
  tbh_t* tbh = Recovered(manager, 10, 0);
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a', 0), 0);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
  TbClose(tbh);
}

TEST_F(FtRecovery, ClosingAFileWritesWhatGroupCommitCollected) {
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager, 5, 1024);
    ASSERT_EQ(Transaction(manager, tbh, 1, 'a', 0), 0);
    EXPECT_EQ(OnDisk(1), std::string(kBlock, '\0'));
    TbClose(tbh);
    EXPECT_EQ(OnDisk(1), Fill('a'));
  }
}

// A file closed inside a running transaction stays attached until the
// outermost transaction ends: its commit writes (and logs) what the
// transaction wrote to the file, also inside a nested level and under group
// commit, an abort drops it, and then the file is closed.
TEST_F(FtRecovery, AFileClosedInsideATransactionIsClosedWhenTheTransactionEnds) {
  struct Case {
    const char* what;
    bool nested;
    uint32_t threshold;  // of group commit
    bool commit;
  };
  const Case cases[] = {{"commit", false, 0, true},
                        {"nested", true, 0, true},
                        {"group", false, 5, true},
                        {"abort", false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDirectory(c.what);
    {
      Ft manager;
      Name(manager, "objects.idx");
      tbh_t* data = CreateFile(manager);
      tbh_t* index = CreateFile(manager, "objects.idx");
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", c.threshold, 1024, 0), 0);
      const int user = c.threshold > 0 ? 0 : 1;
      const std::string was = OnDisk(3, "objects.idx");
      ASSERT_EQ(manager.Begin(Context(0), 0, user), 1);
      if (c.nested) {
        ASSERT_EQ(manager.Begin(Context(0), 1, user), 2);
      }
      ASSERT_EQ(Put(index, 3, 'i'), 0);
      uint32_t position = 13;
      ASSERT_EQ(_TbGrow(index, position, 1), 0);
      ASSERT_EQ(Put(index, 13, 'j'), 0);
      ASSERT_EQ(Put(data, 2, 'd'), 0);
      EXPECT_EQ(TbClose(index), 0);
      EXPECT_EQ(index, nullptr);
      EXPECT_EQ(manager.AttachedCount(), 2u);
      if (c.nested) {
        ASSERT_EQ(manager.Commit(Context(0), 1, user), 1);
      }
      EXPECT_EQ(manager.AttachedCount(), 2u);
      if (c.commit) {
        EXPECT_EQ(manager.Commit(Context(0), 0, user), 0);
      } else {
        manager.Abort(Context(0), 0, user);
      }
      EXPECT_EQ(manager.AttachedCount(), 1u);
      EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
      EXPECT_EQ(OnDisk(3, "objects.idx"), c.commit ? Fill('i') : was);
      EXPECT_EQ(OnDisk(13, "objects.idx"), c.commit ? Fill('j') : "missing");
      // Closed: the covered file attaches again.
      ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0);
      EXPECT_EQ(Get(index, 3), c.commit ? Fill('i') : was);
      TbClose(index);
      TbClose(data);
    }
    if (!c.commit) continue;
    // The entry carried the closed file's blocks: a replay brings them back.
    PutOnDisk(3, 'x', "objects.idx");
    PutOnDisk(13, 'x', "objects.idx");
    Ft manager;
    Name(manager, "objects.idx");
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data), WARN_FT_RECOVERED);
    EXPECT_EQ(OnDisk(3, "objects.idx"), Fill('i'));
    EXPECT_EQ(OnDisk(13, "objects.idx"), Fill('j'));
    TbClose(data);
  }
}

TEST_F(FtRecovery, ACutLastEntryIsNotReplayed) {
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager);
    ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
    ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);
    ASSERT_EQ(Transaction(manager, tbh, 3, 'c'), 0);
    TbClose(tbh);
  }
  for (uint32_t block = 1; block <= 3; ++block) PutOnDisk(block, 'x');
  // Each entry: 24 + 8 + 512 + 8 bytes; the third is cut inside its block.
  std::string recovery = ReadFile(RecoveryPath());
  const size_t entry = 552;
  std::memset(&recovery[128 + 2 * entry + 300], 0, entry - 300 + 4);
  WriteFile(RecoveryPath(), recovery);
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(2), Fill('b'));
  EXPECT_EQ(OnDisk(3), Fill('x'));
  TbClose(tbh);
}

TEST_F(FtRecovery, DamageFollowedByAnEntryFailsTheReplay) {
  LogEntries("ab");
  ExpectReplayRefused(FlipInBody(100, 1));  // inside the first entry's block
}

TEST_F(FtRecovery, ATornStartRecordEndsTheReplayWithoutGrowing) {
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager);
    ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
    ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);
    TbClose(tbh);
  }
  PutOnDisk(1, 'x');
  PutOnDisk(2, 'x');
  // The second start record names a huge minimal size and no longer
  // matches its checksum.
  std::string recovery = ReadFile(RecoveryPath());
  std::string huge(4, '\xF0');
  recovery.replace(128 + 552 + 16, 4, huge);
  WriteFile(RecoveryPath(), recovery);
  auto size = std::filesystem::file_size(Path());
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(std::filesystem::file_size(Path()), size);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(2), Fill('x'));
  TbClose(tbh);
}

// A start record that no longer matches its checksum, with the entry after
// its own behind it, is damage inside the file wherever the changed byte
// lies: the replay fails as for a damaged block and leaves the recovery
// file for a later attach. So is a run table that the damage sends beyond
// the file, or to lengths that lead past the next entry: the reader cannot
// follow the entry to where the next one begins, but the next one is there.
// The same damage in the last entry is where the writing stopped, also
// with older entries behind it: a consistency point empties the file and
// the entries after it are written over the old ones from the start of the
// body, and the old ones behind the last never pass for its successor.
TEST_F(FtRecovery, ADamagedStartRecordFollowedByAnEntryFailsTheReplay) {
  // Each entry: 24 + 8 + 512 + 8 bytes; the second at 552, the third at
  // 1104; a start record's run count at 12, its run's length at 28.
  const struct {
    const char* name;
    size_t at;  // the byte of the body changed
    unsigned char mask;
    int opened;
    const char* after;  // blocks 1 to 3 afterwards
    bool reused;        // twelve entries on blocks 4 to 10 and a consistency point first
  } cases[] = {
      {"second entry's minimal size", 552 + 16, 0x01, ERR_RCY_DAMAGED, "axx", false},
      {"second entry's number", 552 + 4, 0x01, ERR_RCY_DAMAGED, "axx", false},
      {"second entry's checksum", 552 + 20, 0x80, ERR_RCY_DAMAGED, "axx", false},
      {"first entry's file identifier", 8, 0x01, ERR_RCY_DAMAGED, "xxx", false},
      {"first entry's number", 4, 0x01, ERR_RCY_DAMAGED, "xxx", false},
      {"second entry's run count beyond the file", 552 + 14, 0x10, ERR_RCY_DAMAGED, "axx", false},
      {"second entry's run count 3, lengths beyond the file", 552 + 12, 0x02, ERR_RCY_DAMAGED, "axx", false},
      {"second entry's run length beyond the file", 552 + 31, 0x40, ERR_RCY_DAMAGED, "axx", false},
      {"second entry's run length past the third entry", 552 + 28, 0x03, ERR_RCY_DAMAGED, "axx", false},
      {"first entry's run count beyond the file", 14, 0x10, ERR_RCY_DAMAGED, "xxx", false},
      {"last entry's run count beyond the file", 1104 + 14, 0x10, WARN_FT_RECOVERED, "abx", false},
      {"last entry's run count 3, lengths beyond the file", 1104 + 12, 0x02, WARN_FT_RECOVERED, "abx", false},
      {"last entry's run length beyond the file", 1104 + 31, 0x40, WARN_FT_RECOVERED, "abx", false},
      {"last entry's run count beyond the file, older entries behind", 1104 + 14, 0x10, WARN_FT_RECOVERED, "abx", true},
      {"second entry's run count beyond the file, older entries behind", 552 + 14, 0x10, ERR_RCY_DAMAGED, "axx", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseDirectory("case" + std::to_string(n++));
    {
      Ft manager;
      tbh_t* tbh = Recovered(manager);
      // The old entries from 4,544 on lie wholly behind the first page,
      // which the consistency point writes empty.
      if (c.reused) {
        for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(Transaction(manager, tbh, 4 + i % 7, 'o'), 0);
        ASSERT_EQ(manager.ConsistencyPoint(), 0);
      }
      ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
      ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);
      ASSERT_EQ(Transaction(manager, tbh, 3, 'c'), 0);
      TbClose(tbh);
    }
    for (uint32_t block = 1; block <= 10; ++block) PutOnDisk(block, 'x');
    std::string recovery = ReadFile(RecoveryPath());
    if (c.reused) {
      ASSERT_EQ(RcyGetWord(reinterpret_cast<const unsigned char*>(&recovery[4544])), RCY_TAG_START);
    }
    recovery[128 + c.at] ^= static_cast<char>(c.mask);
    WriteFile(RecoveryPath(), recovery);
    EventCapture events;
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    EXPECT_EQ(OpenFile(manager, tbh), c.opened);
    for (uint32_t block = 1; block <= 10; ++block)
      EXPECT_EQ(OnDisk(block), Fill(block <= 3 ? c.after[block - 1] : 'x')) << block;
    if (c.opened < 0) {
      EXPECT_EQ(tbh, nullptr);
      EXPECT_TRUE(ReadFile(RecoveryPath()) == recovery);  // kept for the next attach
      ExpectDamageLogged(events);
    } else {
      EXPECT_TRUE(BodyEmpty());
    }
    if (tbh != nullptr) TbClose(tbh);
  }
}

// The first entry's start record lies in the first page with the header,
// which is written whole or not at all: when it no longer matches its
// checksum, or its tag is none of the format's, the entry was committed and
// damaged afterwards, also when it is the only one, and its number cannot
// tell its successor from older entries.
TEST_F(FtRecovery, ADamagedFirstStartRecordFailsTheReplayAlone) {
  const struct {
    const char* name;
    size_t at;  // the byte of the start record changed
    unsigned char mask;
  } cases[] = {
      {"number", 4, 0x01},
      {"minimal size", 16, 0x01},
      {"tag", 0, 0x08},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseDirectory("case" + std::to_string(n++));
    LogEntries("a");
    ExpectReplayRefused(FlipInBody(c.at, c.mask));
    EXPECT_EQ(OnDisk(1), Fill('x'));
  }
}

// A power loss that keeps the page holding the head of the last start
// record but not the next one leaves that record with its file table cut
// off: an identifier no attached file has, read before the checksum that
// shows the record torn. The replay ends there, also behind a damaged entry
// (a torn head shows no later entry); a start record whose checksum
// matches and that names an unknown file still refuses it.
TEST_F(FtRecovery, AStartRecordCutAfterItsHeadEndsTheReplay) {
  const struct {
    const char* name;
    size_t from;  // the bytes of the second start record overwritten
    std::string bytes;
    bool fixChecksum;
    bool damageFirst;  // a bit of the first entry's block flipped too
    int opened;
  } cases[] = {
      {"identifier zeroed", 8, std::string(4, '\0'), false, false, WARN_FT_RECOVERED},
      {"all behind the tag zeroed", 4, std::string(20, '\0'), false, false, WARN_FT_RECOVERED},
      {"identifier of another file", 8, std::string(4, '\x5A'), false, false, WARN_FT_RECOVERED},
      {"another file, checksum matching", 8, std::string(4, '\x5A'), true, false, ERR_RCY_FILES},
      {"after a damaged entry", 8, std::string(4, '\0'), false, true, WARN_FT_RECOVERED},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseDirectory("case" + std::to_string(n++));
    LogEntries("ab");
    // Each entry: 24 + 8 + 512 + 8 bytes; the second start record at 680.
    std::string recovery = ReadFile(RecoveryPath());
    const size_t start = 128 + 552;
    recovery.replace(start + c.from, c.bytes.size(), c.bytes);
    if (c.fixChecksum) {
      unsigned char* record = reinterpret_cast<unsigned char*>(&recovery[start]);
      RcyPutWord(record + 20, CalcCheckSum(record, 20, nullptr));
    }
    if (c.damageFirst) recovery[128 + 100] ^= 1;
    WriteFile(RecoveryPath(), recovery);
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    const int opened = OpenFile(manager, tbh);
    EXPECT_EQ(opened, c.opened);
    if (opened < 0 || tbh == nullptr) continue;
    EXPECT_EQ(OnDisk(1), Fill(c.damageFirst ? 'x' : 'a'));
    EXPECT_EQ(OnDisk(2), Fill('x'));
    TbClose(tbh);
  }
}

TEST_F(FtRecovery, TwoFilesReplayTogetherThroughTheCompanion) {
  {
    Ft manager;
    Name(manager);
    tbh_t* data = CreateFile(manager);
    tbh_t* index = CreateFile(manager, "objects.idx");
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
    ASSERT_EQ(Put(data, 2, 'd'), 0);
    ASSERT_EQ(Put(index, 3, 'i'), 0);
    uint32_t position = 13;
    ASSERT_EQ(_TbGrow(index, position, 2), 0);
    ASSERT_EQ(Put(index, 14, 'j'), 0);
    ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
    TbClose(index);
    TbClose(data);
  }
  RcyHeader header{};
  std::string recovery = ReadFile(RecoveryPath());
  ASSERT_EQ(RcyDecodeHeader(reinterpret_cast<const unsigned char*>(recovery.data()), header), 0);
  EXPECT_EQ(header.fileCount, 2u);
  PutOnDisk(2, 'x');
  std::filesystem::resize_file(Path("objects.idx"), 13 * kBlock);
  {
    Ft manager;
    Name(manager);  // no companion named: the entry's two files cannot be replayed
    tbh_t* data = nullptr;
    EXPECT_EQ(OpenFile(manager, data), ERR_RCY_FILES);
  }
  Ft manager;
  Name(manager, "objects.idx");
  tbh_t* data = nullptr;
  ASSERT_EQ(OpenFile(manager, data), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(2), Fill('d'));
  EXPECT_EQ(OnDisk(3, "objects.idx"), Fill('i'));
  EXPECT_EQ(OnDisk(14, "objects.idx"), Fill('j'));
  tbh_t* index = nullptr;
  ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0);
  TbClose(index);
  TbClose(data);
}

// A recovery file covers the files attached when recovery was switched
// on. While it logs, another file would be written outside its entries, so
// that a crash parts that file's blocks from the rest of their commit:
// without a companion named (which a replay could open) it is refused. A
// file the recovery file covers may leave and come back.
TEST_F(FtRecovery, WhileLoggingOnlyTheFilesOfTheRecoveryFileAttach) {
  auto attach = [&](Ft& manager, const std::string& name, tbh_t*& tbh) {
    if (std::filesystem::exists(Path(name))) {
      int result = OpenFile(manager, tbh, name);
      if (result < 0) tbh = nullptr;
      return result;
    }
    int result = TbCreate(Path(name).c_str(), BKS_READ | BKS_WRITE, kBlock, TB_FLAG_BLOCK_FILE, -1, 3, kFileStamp,
                          &manager, tbh);
    uint32_t position = 1;
    if (result >= 0) result = _TbGrow(tbh, position, 12);
    if (result < 0) {
      tbh = nullptr;
      std::filesystem::remove(Path(name));  // a refused create leaves its file
    }
    return result;
  };
  {
    Ft manager;
    tbh_t* data = Recovered(manager);  // covers the data file alone
    tbh_t* index = nullptr;
    EXPECT_EQ(attach(manager, "objects.idx", index), ERR_RCY_FILES);
    EXPECT_EQ(index, nullptr);
    EXPECT_EQ(manager.AttachedCount(), 1u);
    ASSERT_EQ(Transaction(manager, data, 3, 'a'), 0);
    TbClose(data);
  }
  {
    Ft manager;
    Name(manager);
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data), WARN_FT_RECOVERED);
    tbh_t* index = nullptr;
    EXPECT_EQ(attach(manager, "objects.idx", index), ERR_RCY_FILES);  // as after the reopen
    ASSERT_EQ(manager.DisableRecovery(0), 0);
    ASSERT_EQ(attach(manager, "objects.idx", index), 0);  // without logging any file joins
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);  // now over both
    TbClose(index);
    ASSERT_EQ(attach(manager, "objects.idx", index), 0);
    tbh_t* third = nullptr;
    EXPECT_EQ(attach(manager, "other.idx", third), ERR_RCY_FILES);
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
    ASSERT_EQ(Put(data, 2, 'd'), 0);
    ASSERT_EQ(Put(index, 3, 'i'), 0);
    ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
    TbClose(index);
    TbClose(data);
  }
  PutOnDisk(2, 'x');
  PutOnDisk(3, 'x', "objects.idx");
  Ft manager;
  Name(manager, "objects.idx");
  tbh_t* data = nullptr;
  ASSERT_EQ(OpenFile(manager, data), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(2), Fill('d'));
  EXPECT_EQ(OnDisk(3, "objects.idx"), Fill('i'));  // the companion's part of the commit was logged
  TbClose(data);
}

// The data file, which brought the recovery file, closes before the index
// file while recovery logs: the index file's later commits are still logged
// under its own identifier (also when both files carry the same header
// flags, so that only the recovery flag of the data file's slot tells them
// apart), and after a crash before the consistency point the replay brings
// them back into the index file and leaves the data file alone. The data
// file attaches again as the file of its slot.
TEST_F(FtRecovery, AFileClosingBeforeTheOtherLeavesTheOthersCommitsLogged) {
  struct Case {
    const char* what;
    uint32_t indexFlags;
  };
  const Case cases[] = {{"same flags", TB_FLAG_BLOCK_FILE}, {"own flags", TB_FLAG_BLOCK_FILE | 0x100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDirectory(c.what);
    {
      Ft manager;
      Name(manager, "objects.idx");
      tbh_t* data = CreateFile(manager);
      tbh_t* index = CreateFile(manager, "objects.idx", 12, c.indexFlags);
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
      ASSERT_EQ(Transaction(manager, data, 2, 'd'), 0);
      TbClose(data);
      const std::string before = ReadFile(RecoveryPath());
      ASSERT_EQ(Transaction(manager, index, 3, 'i'), 0);
      EXPECT_FALSE(ReadFile(RecoveryPath()) == before);  // an entry was logged
      // The data file comes back as the file of its slot, and both log.
      ASSERT_EQ(OpenFile(manager, data), 0);
      EXPECT_EQ(manager.AttachedCount(), 2u);
      ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
      ASSERT_EQ(Put(data, 4, 'e'), 0);
      ASSERT_EQ(Put(index, 5, 'j'), 0);
      ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
      // A crash: the recovery file keeps its entries, no consistency point.
      TbClose(data);
      TbClose(index);
    }
    // As if the database writes never reached the disk.
    PutOnDisk(2, 'x');
    PutOnDisk(4, 'x');
    PutOnDisk(3, 'x', "objects.idx");
    PutOnDisk(5, 'x', "objects.idx");
    PutOnDisk(3, 'x');  // not written by any commit: stays
    Ft manager;
    Name(manager, "objects.idx");
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data), WARN_FT_RECOVERED);
    EXPECT_EQ(OnDisk(2), Fill('d'));
    EXPECT_EQ(OnDisk(3), Fill('x'));
    EXPECT_EQ(OnDisk(4), Fill('e'));
    EXPECT_EQ(OnDisk(3, "objects.idx"), Fill('i'));
    EXPECT_EQ(OnDisk(5, "objects.idx"), Fill('j'));
    TbClose(data);
  }
}

// With the index file named as the companion, a file created while the
// recovery file covers the data file alone joins it: the table gains the
// file (with an empty body), the commits carry both files, and a reopen
// replays both. A third file finds no slot.
TEST_F(FtRecovery, TheNamedCompanionJoinsARunningRecovery) {
  {
    Ft manager;
    Name(manager, "objects.idx");
    tbh_t* data = CreateFile(manager);
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
    ASSERT_EQ(Transaction(manager, data, 5, 'a'), 0);  // logged for the data file alone
    tbh_t* index = CreateFile(manager, "objects.idx");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(manager.AttachedCount(), 2u);
    tbh_t* third = nullptr;
    EXPECT_EQ(TbCreate(Path("other.idx").c_str(), BKS_READ | BKS_WRITE, kBlock, TB_FLAG_BLOCK_FILE, -1, 3,
                       kFileStamp, &manager, third),
              ERR_RCY_FILES);
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
    ASSERT_EQ(Put(data, 2, 'd'), 0);
    ASSERT_EQ(Put(index, 3, 'i'), 0);
    ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
    ASSERT_EQ(Transaction(manager, index, 4, 'j'), 0);
    TbClose(index);
    TbClose(data);
  }
  RcyHeader header{};
  std::string recovery = ReadFile(RecoveryPath());
  ASSERT_EQ(RcyDecodeHeader(reinterpret_cast<const unsigned char*>(recovery.data()), header), 0);
  EXPECT_EQ(header.fileCount, 2u);
  EXPECT_EQ(header.clusterSizes[1], kBlock);
  PutOnDisk(2, 'x');
  PutOnDisk(3, 'x', "objects.idx");
  PutOnDisk(4, 'x', "objects.idx");
  Ft manager;
  Name(manager, "objects.idx");
  tbh_t* data = nullptr;
  ASSERT_EQ(OpenFile(manager, data), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(5), Fill('a'));
  EXPECT_EQ(OnDisk(2), Fill('d'));
  EXPECT_EQ(OnDisk(3, "objects.idx"), Fill('i'));
  EXPECT_EQ(OnDisk(4, "objects.idx"), Fill('j'));
  tbh_t* index = nullptr;
  ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0);  // a covered file
  TbClose(index);
  TbClose(data);
}

// A recovery file of the data file alone replays with a companion named
// that does not exist yet (a database before its first index file).
TEST_F(FtRecovery, ARecoveryOfTheDataFileAloneNeedsNoCompanion) {
  {
    Ft manager;
    tbh_t* data = Recovered(manager);
    ASSERT_EQ(Transaction(manager, data, 3, 'a'), 0);
    TbClose(data);
  }
  PutOnDisk(3, 'x');
  Ft manager;
  Name(manager, "objects.idx");
  tbh_t* data = nullptr;
  ASSERT_EQ(OpenFile(manager, data), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(3), Fill('a'));
  EXPECT_FALSE(std::filesystem::exists(Path("objects.idx")));
  TbClose(data);
}

TEST_F(FtRecovery, ChecksOfAnAttach) {
  Ft first;
  tbh_t* data = CreateFile(first);
  TbClose(data);
  {
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    ASSERT_EQ(OpenFile(manager, tbh), 0);
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
    // Another file of other stamps, and one of an older header version.
    tbh_t* other = nullptr;
    TbStamp later{2027, 1, 1, 1, 1, 1};
    ASSERT_EQ(TbCreate(Path("other.idx").c_str(), BKS_READ | BKS_WRITE, kBlock, TB_FLAG_BLOCK_FILE, -1, 3, later,
                       &manager, other),
              ERR_FT_CREATION_STAMP);
    ASSERT_EQ(TbCreate(Path("old.idx").c_str(), BKS_READ | BKS_WRITE, kBlock, TB_FLAG_BLOCK_FILE, -1, 2, later,
                       &manager, other),
              ERR_FT_HEADER_VERSION);
    TbClose(tbh);
  }
  // A manager that refuses files with recovery enabled.
  Ft manager;
  Name(manager);
  EXPECT_EQ(manager.SetRecoveryMode(Ft::REFUSE_RECOVERY), 0);
  tbh_t* tbh = nullptr;
  EXPECT_EQ(OpenFile(manager, tbh), ERR_RCY_REFUSED);
  // The mode keeps INCONSISTENT once set.
  Ft marked;
  marked.SetRecoveryMode(Ft::INCONSISTENT);
  EXPECT_EQ(marked.SetRecoveryMode(Ft::RECOVERY_ON), Ft::INCONSISTENT);
  EXPECT_EQ(marked.GetRecoveryMode(), Ft::RECOVERY_ON | Ft::INCONSISTENT);
}

// A file attached after the first, as an index file opened when its class
// is first used, missed the stamps raised since it was last attached: it
// takes the first file's stamp. One stamped later than the first file does
// not belong with it.
TEST_F(FtRecovery, AFileAttachedLateFollowsTheRaisedStampAndANewerOneIsRefused) {
  {
    Ft creating;
    tbh_t* data = CreateFile(creating);
    tbh_t* index = CreateFile(creating, "objects.idx");
    TbClose(index);
    TbClose(data);
  }
  {
    Ft manager;
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data), 0);
    ASSERT_EQ(manager.IncreaseModificationStamp(), 0);
    ASSERT_FALSE(TbGetModificationStamp(data) == kFileStamp);
    tbh_t* index = nullptr;
    ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0);
    EXPECT_TRUE(TbGetModificationStamp(index) == TbGetModificationStamp(data));
    TbClose(index);
    TbClose(data);
  }
  {
    // The stamp reached the index file's header: both open alike again.
    Ft manager;
    tbh_t* index = nullptr;
    ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0);
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data), 0);
    // An index file stamped later than the data file is refused.
    ASSERT_EQ(TbSetModificationStamp(index, TbStamp{2099, 1, 1, 0, 0, 0}), 0);
    TbClose(data);
    TbClose(index);
  }
  {
    Ft manager;
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data), 0);
    tbh_t* index = nullptr;
    EXPECT_EQ(OpenFile(manager, index, "objects.idx"), ERR_FT_STAMP);
    // An index file stamped earlier than the data file was before this
    // session raised it (an older copy) is refused as well.
    ASSERT_EQ(TbSetModificationStamp(data, TbStamp{2098, 1, 1, 0, 0, 0}), 0);
    TbClose(data);
  }
  {
    Ft manager;
    tbh_t* index = nullptr;
    ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0);
    ASSERT_EQ(TbSetModificationStamp(index, TbStamp{2097, 1, 1, 0, 0, 0}), 0);
    TbClose(index);
  }
  Ft manager;
  tbh_t* data = nullptr;
  ASSERT_EQ(OpenFile(manager, data), 0);
  ASSERT_EQ(manager.IncreaseModificationStamp(), 0);
  tbh_t* index = nullptr;
  EXPECT_EQ(OpenFile(manager, index, "objects.idx"), ERR_FT_STAMP);
  TbClose(data);
}

TEST_F(FtRecovery, AFailedLoggingLeavesNothingBehind) {
  Ft manager;
  tbh_t* tbh = Recovered(manager);
  FailureCapture failures;
  tbh->ioCallback = &failures;
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 1, 'a'), 0);
  bksport::FailCall(bksport::Call::kWrite, 1, EIO);  // the entry's page
  EXPECT_EQ(manager.Commit(Context(0), 0, 1), ZrSecMapErrorCodes(BKS_DEVICE_FAILURE));
  EXPECT_EQ(OnDisk(1), std::string(kBlock, '\0'));
  EXPECT_TRUE(BodyEmpty());
  EXPECT_EQ(manager.GetRecoveryMode() & Ft::INCONSISTENT, 0);
  EXPECT_TRUE(failures.Has(5, 4101, 1));
  ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);  // and the next one works
  EXPECT_EQ(OnDisk(2), Fill('b'));
  tbh->ioCallback = nullptr;
  TbClose(tbh);
}

// A database write that fails behind the synchronised entry cannot be
// undone (the entry holds only the new contents) and the next attach
// replays it: the commit stands, and the manager asks for that recovery.
TEST_F(FtRecovery, AFailureAfterLoggingMakesTheManagerInconsistent) {
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager);
    FailureCapture failures;
    tbh->ioCallback = &failures;
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
    ASSERT_EQ(Put(tbh, 1, 'a'), 0);
    bksport::FailCall(bksport::Call::kWrite, 2, EIO);  // the database write behind the entry
    EXPECT_EQ(manager.Commit(Context(0), 0, 1), 0);
    EXPECT_TRUE(manager.GetRecoveryMode() & Ft::INCONSISTENT);
    char block[kBlock];
    EXPECT_EQ(TbRead(tbh, 2, 1, block, nullptr), ERR_FT_RECOVERY_REQUIRED);
    EXPECT_EQ(TbWrite(tbh, 2, 1, block, nullptr), ERR_FT_RECOVERY_REQUIRED);
    EXPECT_EQ(tbh->transaction->CheckRange(1, 1), ERR_FT_RECOVERY_REQUIRED);
    ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1);
    EXPECT_EQ(manager.Begin(Context(0), 1, 0), ZrSecMapErrorCodes(ERR_FT_RECOVERY_REQUIRED));
    manager.Abort(Context(0), 0, 0);
    EXPECT_TRUE(failures.Has(3, 4099, 1));  // the level's commit, to the file
    EXPECT_TRUE(failures.Has(5, 4099, 1));  // the outermost commit
    EXPECT_FALSE(BodyEmpty());
    tbh->ioCallback = nullptr;
    TbClose(tbh);
  }
  // Closing and reopening recovers.
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  TbClose(tbh);
}

TEST_F(FtRecovery, WithoutLoggingAFailedWriteAsksForACheck) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 1, 'a'), 0);
  bksport::FailCall(bksport::Call::kWrite, 1, EIO);
  EXPECT_LT(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(Get(tbh, 1), "error " + std::to_string(ERR_FT_NEEDS_CHECK));
  TbClose(tbh);
}

TEST_F(FtRecovery, AnInconsistentManagerEntersNoGroupCommit) {
  Ft manager;
  tbh_t* tbh = Recovered(manager, 5);
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a', 0), 0);
  ASSERT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
  // The physical group commit's database write fails behind the
  // synchronised recovery file: the commit stands, for the replay.
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 2, 'b'), 0);
  bksport::FailCall(bksport::Call::kWrite, 2, EIO);  // behind the entry's page
  EXPECT_EQ(manager.Commit(Context(0), 0, 1), 0);
  bksport::ClearFaults();
  EXPECT_TRUE(manager.GetRecoveryMode() & Ft::INCONSISTENT);
  EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
  ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1);
  EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
  manager.Abort(Context(0), 0, 0);
  TbClose(tbh);
  // The reopen replays both commits.
  Ft reopened;
  Name(reopened);
  tbh_t* again = nullptr;
  ASSERT_EQ(OpenFile(reopened, again), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(2), Fill('b'));
  TbClose(again);
}

// Under group commit a commit's levels merge into the group level after
// its entry is appended to the recovery file. The group level holds ten
// runs (its first step of room), so the merge of one more run needs
// memory. Each allocation of the commit fails in turn: the commit either
// fails and block 2 stays as it was, or it stands and the reopen holds it.
// A merge that fails behind the entry is such a commit: it stands, and the
// manager asks for recovery.
TEST_F(FtRecovery, UnderGroupCommitEachFailedAllocationFailsTheCommitOrLetsItStand) {
  ZrMemoryHandler previous = mmZrSetHandler([](unsigned long) { return 0; });
  bool stoodForTheReplay = false;
  for (int nth = 1;; ++nth) {
    UseDirectory("run" + std::to_string(nth));
    int answer = 0;
    long used = 0;
    {
      Ft manager;
      Name(manager);
      tbh_t* tbh = CreateFile(manager, "objects.dat", 24);
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", 5, 1024, 0), 0);
      ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1);
      for (uint32_t block = 1; block < 21; block += 2) ASSERT_EQ(Put(tbh, block, 'a'), 0);
      ASSERT_EQ(manager.Commit(Context(0), 0, 0), 0);
      ASSERT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
      ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1);
      ASSERT_EQ(Put(tbh, 22, 'b'), 0);
      const long before = zrport::AllocationCount();
      zrport::FailAllocationAfter(nth - 1);
      answer = manager.Commit(Context(0), 0, 0);
      zrport::FailAllocationAfter(-1);
      used = zrport::AllocationCount() - before;
      if (answer >= 0 && (manager.GetRecoveryMode() & Ft::INCONSISTENT)) stoodForTheReplay = true;
      TbClose(tbh);  // writes what the group collected
    }
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    EXPECT_GE(OpenFile(manager, tbh), 0) << nth;
    for (uint32_t block = 1; block < 21; block += 2) EXPECT_EQ(OnDisk(block), Fill('a')) << nth << ", " << block;
    EXPECT_EQ(OnDisk(22), answer >= 0 ? Fill('b') : std::string(kBlock, '\0')) << nth << ", answer " << answer;
    if (tbh != nullptr) TbClose(tbh);
    if (nth > used) break;  // the fault was no longer reached
  }
  EXPECT_TRUE(stoodForTheReplay);
  mmZrSetHandler(previous);
}

// The same during an external backup, where a commit merges into the
// backup level: a merge that fails behind the logged entry lets the commit
// stand and asks for the replay; the end of the backup and the replay of
// the next attach keep every commit that stood, the earlier ones too.
TEST_F(FtRecovery, DuringABackupEachFailedAllocationFailsTheCommitOrLetsItStand) {
  ZrMemoryHandler previous = mmZrSetHandler([](unsigned long) { return 0; });
  bool stoodForTheReplay = false;
  for (int nth = 1;; ++nth) {
    UseDirectory("run" + std::to_string(nth));
    int answer = 0;
    long used = 0;
    {
      Ft manager;
      Name(manager);
      tbh_t* tbh = CreateFile(manager, "objects.dat", 24);
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 1024, 0), 0);
      ASSERT_EQ(manager.ExternalBackup(1), 0);
      ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
      for (uint32_t block = 1; block < 21; block += 2) ASSERT_EQ(Put(tbh, block, 'a'), 0);
      ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
      ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
      for (uint32_t block = 2; block < 22; block += 4) ASSERT_EQ(Put(tbh, block, 'b'), 0);
      const long before = zrport::AllocationCount();
      zrport::FailAllocationAfter(nth - 1);
      answer = manager.Commit(Context(0), 0, 1);
      zrport::FailAllocationAfter(-1);
      used = zrport::AllocationCount() - before;
      if (answer >= 0 && (manager.GetRecoveryMode() & Ft::INCONSISTENT)) stoodForTheReplay = true;
      manager.ExternalBackup(0);
      TbClose(tbh);
    }
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    EXPECT_GE(OpenFile(manager, tbh), 0) << nth;
    for (uint32_t block = 1; block < 21; block += 2) EXPECT_EQ(OnDisk(block), Fill('a')) << nth << ", " << block;
    for (uint32_t block = 2; block < 22; block += 4)
      EXPECT_EQ(OnDisk(block), answer >= 0 ? Fill('b') : std::string(kBlock, '\0')) << nth << ", answer " << answer;
    if (tbh != nullptr) TbClose(tbh);
    if (nth > used) break;  // the fault was no longer reached
  }
  EXPECT_TRUE(stoodForTheReplay);
  mmZrSetHandler(previous);
}

TEST_F(FtRecovery, TwoPhaseEntriesReplayOnlyWhenCommitted) {
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager);
    ZrRecoveryFile* file = manager.GetRecoveryFile();
    TestRuns committed;
    committed.Add(1, 1, 'c');
    TestRuns prepared;
    prepared.Add(2, 1, 'p');
    TestRuns aborted;
    aborted.Add(3, 1, 'a');
    const unsigned char data[4] = {1, 2, 3, 4};
    ASSERT_EQ(file->TwoPhaseTransaction(1, ListOf(committed), 4, data), 0);
    ASSERT_EQ(file->TwoPhaseCommit(1), 0);
    ASSERT_EQ(file->TwoPhaseTransaction(2, ListOf(aborted), 4, data), 0);
    ASSERT_EQ(file->TwoPhaseAbort(2), 0);
    ASSERT_EQ(file->TwoPhaseTransaction(3, ListOf(prepared), 4, data), 0);
    TbClose(tbh);
  }
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(1), Fill('c'));
  EXPECT_EQ(OnDisk(2), std::string(kBlock, '\0'));  // prepared, never committed
  EXPECT_EQ(OnDisk(3), std::string(kBlock, '\0'));  // aborted
  TbClose(tbh);
}

TEST_F(FtRecovery, TheTestHookFailsACommitBeforeLogging) {
  TestConfig config;
  config.Set("test", "growErrorCounter", "1");
  PublishedConfig published(&config);
  TestHandlerReset();
  Ft manager;
  tbh_t* tbh = Recovered(manager);
  std::string before = ReadFile(RecoveryPath());
  EXPECT_EQ(Transaction(manager, tbh, 1, 'a'), ZrSecMapErrorCodes(-313));
  EXPECT_EQ(ReadFile(RecoveryPath()), before);
  EXPECT_EQ(OnDisk(1), std::string(kBlock, '\0'));
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
  TbClose(tbh);
  TestHandlerReset();
}

TEST_F(FtRecovery, ARecoveryFileThatFillsUpIsEmptiedByAConsistencyPoint) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager, "objects.dat", 40);
  ASSERT_EQ(manager.EnableRecovery(8, 8, "", 0, 0, 0), 0);  // room for 14 entries
  for (uint32_t i = 1; i <= 40; ++i) ASSERT_EQ(Transaction(manager, tbh, i, static_cast<char>('0' + i)), 0) << i;
  EXPECT_EQ(std::filesystem::file_size(RecoveryPath()), 8u * 1024);
  for (uint32_t i = 1; i <= 40; ++i) EXPECT_EQ(OnDisk(i), Fill(static_cast<char>('0' + i)));
  TbClose(tbh);
}

}  // namespace

namespace {

TEST_F(FtTransactions, WithTransactionsSwitchedOffNothingIsBegun) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "transactions", "false");
  PublishedConfig published(&config);
  FileTransactionManager manager;
  tbh_t* tbh = CreateFile(manager);
  EXPECT_EQ(manager.Begin(Context(0), 0, 1), 0);
  EXPECT_EQ(manager.GetTransactionLevel(), 0);
  ASSERT_EQ(Put(tbh, 1, 'a'), 0);
  EXPECT_EQ(OnDisk(1), Fill('a'));  // straight to the file
  EXPECT_EQ(manager.Begin(Context(1), 0, 1), 0);
  EXPECT_EQ(manager.Commit(Context(2), 0, 1), 0);
  manager.Abort(Context(0), 0, 1);
  TbClose(tbh);
}

// Durable group commit: the commits that meet while an entry is on its
// way to the disk become one entry, and they wait for one synchronisation
// of the recovery file outside the lock that serialises them; the group's
// blocks reach the file only behind their entry.
class FtDurableGroup : public FtRecovery {
 protected:
  tbh_t* Durable(Ft& manager, uint32_t blocks = 12, uint32_t recoveryKB = 10) {
    Name(manager);
    tbh_t* tbh = CreateFile(manager, "objects.dat", blocks);
    EXPECT_EQ(manager.EnableRecovery(recoveryKB, 0, "", 0, 0, 0), 0);
    EXPECT_EQ(manager.UseDurableGroupCommit(), 0);
    return tbh;
  }
  // A file of `blocks` blocks with a recovery file, closed again: what a
  // power-loss child opens.
  void CreateRecoverable(uint32_t blocks = 12) {
    Ft manager;
    Name(manager);
    tbh_t* tbh = CreateFile(manager, "objects.dat", blocks);
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
    TbClose(tbh);
  }
  // In a power-loss child: the manager, never freed, as a crash leaves it,
  // with the file opened for durable group commit; null where that fails.
  Ft* OpenInChild(tbh_t*& tbh) {
    auto* manager = new Ft;
    Name(*manager);
    tbh = nullptr;
    if (OpenFile(*manager, tbh) < 0 || manager->UseDurableGroupCommit() != 0) return nullptr;
    return manager;
  }
  // One transaction writing `c` into `block`, committed without waiting.
  static int Append(Ft& manager, tbh_t* tbh, uint32_t block, char c, uint64_t& ticket,
                    ZrTransactionContext* context = Context(0)) {
    ticket = 0;
    int begun = manager.Begin(context, 0, 1);
    if (begun < 0) return begun;
    int written = Put(tbh, block, c);
    if (written < 0) {
      manager.Abort(context, 0, 1);
      return written;
    }
    return manager.CommitDurably(context, ticket);
  }
  // Holds up the next sync of the recovery file for `stall` milliseconds
  // and starts a waiter for `ticket`, its answer going to `held`: the
  // waiter, once its sync is held up (or after two seconds).
  static std::thread HeldUpWaiter(Ft& manager, uint64_t ticket, std::atomic<int>& held, int stall) {
    bksport::InjectFaultOnFile(bksport::Call::kSync, 1, bksport::Fault::kStall, stall, "data0000.rcy");
    std::thread slow([&manager, ticket, &held] { held = manager.WaitDurable(ticket); });
    for (int i = 0; i < 2000 && bksport::Stalled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return slow;
  }
  // A data file and its index file under recovery with the transaction
  // threshold, under durable group commit when asked.
  void CreateGrouped(Ft& manager, uint32_t threshold, bool durable, tbh_t*& data, tbh_t*& index) {
    Name(manager, "objects.idx");
    data = CreateFile(manager);
    index = CreateFile(manager, "objects.idx");
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", threshold, 1024, 0), 0);
    if (durable) {
      ASSERT_EQ(manager.UseDurableGroupCommit(), 0);
    }
  }
  // Waits for `ticket` as a committer does: when its commits' entry is
  // still to be written, it is written under `serialise` (when given).
  static int Wait(Ft& manager, uint64_t ticket, std::mutex* serialise = nullptr) {
    int result = manager.WaitDurable(ticket);
    while (result == Ft::kEntryWanted) {
      int logged = 0;
      if (serialise != nullptr) {
        std::lock_guard<std::mutex> hold(*serialise);
        logged = manager.LogPendingGroup();
      } else {
        logged = manager.LogPendingGroup();
      }
      result = logged < 0 ? logged : manager.WaitDurable(ticket);
    }
    return result;
  }
};

TEST_F(FtDurableGroup, BlocksReachTheFileOnlyAfterTheirEntriesAreSynchronised) {
  Ft manager;
  tbh_t* tbh = Durable(manager);
  uint64_t first = 0;
  uint64_t second = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'a', first), 0);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
  EXPECT_EQ(Get(tbh, 3), Fill('a'));  // read through the group level
  EXPECT_EQ(OnDisk(3), Fill('\0'));
  // Committed before the first entry was synchronised: it waits in the
  // pending level for an entry of its own, written once the first is
  // durable.
  ASSERT_EQ(Append(manager, tbh, 4, 'b', second), 0);
  EXPECT_GT(second, first);
  EXPECT_EQ(Get(tbh, 4), Fill('b'));
  EXPECT_EQ(OnDisk(3), Fill('\0'));
  EXPECT_EQ(manager.WaitDurable(second), Ft::kEntryWanted);
  EXPECT_EQ(manager.WaitDurable(first), 0);  // synchronised by that wait
  EXPECT_EQ(OnDisk(3), Fill('\0'));
  // Writing the second entry leaves a group of fewer than
  // kDurableGroupWrite commits in its level.
  EXPECT_EQ(manager.LogPendingGroup(), 0);
  EXPECT_EQ(OnDisk(3), Fill('\0'));
  EXPECT_EQ(OnDisk(4), Fill('\0'));
  EXPECT_EQ(manager.WaitDurable(second), 0);
  EXPECT_EQ(OnDisk(4), Fill('\0'));
  // The next begin writes the synchronised group; a plain commit is
  // synchronous and writes its own blocks too.
  ASSERT_EQ(Transaction(manager, tbh, 5, 'c'), 0);
  EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
  EXPECT_EQ(OnDisk(3), Fill('a'));
  EXPECT_EQ(OnDisk(4), Fill('b'));
  EXPECT_EQ(OnDisk(5), Fill('c'));
  TbClose(tbh);
}

// One writer committing and waiting in turn: its blocks stay in the group
// level until kDurableGroupWrite commits are in synchronised entries, and
// the next begin writes them all to the file. With no entry on its way at
// its commit, each commit writes its own entry: its wait only synchronises
// it, and is never sent to write it.
TEST_F(FtDurableGroup, ASynchronisedGroupGoesToTheFileOnceItHoldsItsCommits) {
  const uint32_t kCommits = Ft::kDurableGroupWrite;
  Ft manager;
  // A recovery file that holds every entry of the group (a kilobyte for
  // each entry of one block): no consistency point writes the group before
  // its time.
  tbh_t* tbh = Durable(manager, kCommits + 2, kCommits);
  for (uint32_t i = 1; i <= kCommits; ++i) {
    uint64_t ticket = 0;
    ASSERT_EQ(Append(manager, tbh, i, static_cast<char>('A' + i), ticket), 0) << i;
    ASSERT_EQ(manager.WaitDurable(ticket), 0) << i;
    EXPECT_EQ(OnDisk(1), Fill('\0')) << i;
    EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT) << i;
  }
  uint64_t ticket = 0;
  ASSERT_EQ(Append(manager, tbh, kCommits + 1, 'z', ticket), 0);
  for (uint32_t i = 1; i <= kCommits; ++i) EXPECT_EQ(OnDisk(i), Fill(static_cast<char>('A' + i))) << i;
  EXPECT_EQ(OnDisk(kCommits + 1), Fill('\0'));
  ASSERT_EQ(manager.WaitDurable(ticket), 0);
  TbClose(tbh);
  EXPECT_EQ(OnDisk(kCommits + 1), Fill('z'));
}

// A writer that waits for each commit only after beginning the next one
// finds an entry on its way at every begin, so its group goes to the files
// only when an entry is written: a recovery file that is almost full is
// emptied there and used again from its start, not grown; every commit
// reaches the file.
TEST_F(FtDurableGroup, ARecoveryFileFilledBetweenBeginsIsEmptiedNotGrown) {
  const uint32_t kCommits = 400;
  Ft manager;
  tbh_t* tbh = Durable(manager, 10);
  uint64_t previous = 0;
  ASSERT_EQ(Append(manager, tbh, 1, 'a', previous), 0);
  const uint64_t size = std::filesystem::file_size(RecoveryPath());
  for (uint32_t n = 1; n < kCommits; ++n) {
    uint64_t ticket = 0;
    ASSERT_EQ(Append(manager, tbh, 1 + n % 8, static_cast<char>('a' + n % 26), ticket), 0) << n;
    ASSERT_EQ(Wait(manager, previous), 0) << n;
    previous = ticket;
  }
  ASSERT_EQ(Wait(manager, previous), 0);
  EXPECT_EQ(std::filesystem::file_size(RecoveryPath()), size);
  TbClose(tbh);
  for (uint32_t n = kCommits - 8; n < kCommits; ++n)
    EXPECT_EQ(OnDisk(1 + n % 8), Fill(static_cast<char>('a' + n % 26))) << n;
}

// The lock holder writes a group that collected kDurableGroupCommits
// entries itself, behind one sync that covers every ticket.
TEST_F(FtDurableGroup, AFullGroupIsWrittenByItsLastCommit) {
  Ft manager;
  tbh_t* tbh = Durable(manager, Ft::kDurableGroupCommits + 2);
  std::vector<uint64_t> tickets;
  for (uint32_t i = 1; i <= Ft::kDurableGroupCommits; ++i) {
    uint64_t ticket = 0;
    ASSERT_EQ(Append(manager, tbh, i, static_cast<char>('A' + i % 26), ticket), 0) << i;
    tickets.push_back(ticket);
    if (i < Ft::kDurableGroupCommits) {
      EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT) << i;
      EXPECT_EQ(OnDisk(1), Fill('\0')) << i;
    }
  }
  EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
  for (uint32_t i = 1; i <= Ft::kDurableGroupCommits; ++i) EXPECT_EQ(OnDisk(i), Fill(static_cast<char>('A' + i % 26)));
  for (uint64_t ticket : tickets) EXPECT_EQ(Wait(manager, ticket), 0);
  TbClose(tbh);
}

// With a transaction threshold above 0 the switch changes nothing: the
// group collects unsynchronised until its threshold, and no begin writes it.
TEST_F(FtDurableGroup, AGroupOfAThresholdAboveZeroWaitsForItsThreshold) {
  Ft manager;
  tbh_t* tbh = Recovered(manager, 3, 1024);
  ASSERT_EQ(manager.UseDurableGroupCommit(), 0);
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a', 0), 0);
  ASSERT_EQ(Transaction(manager, tbh, 2, 'b', 0), 0);
  EXPECT_EQ(manager.PendingCommits(), 2u);
  EXPECT_EQ(OnDisk(1), Fill('\0'));
  ASSERT_EQ(Transaction(manager, tbh, 3, 'c', 0), 0);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(3), Fill('c'));
  TbClose(tbh);
}

// A commit's own callback may run a transaction of its own on the same
// files (the replication switch writes its agent directory when an agent
// is opened again at the end of a transaction). With a synchronised group
// of kDurableGroupWrite commits, that transaction's begin must not write
// the group while the committing transaction's blocks wait in the pending
// level: its commit's entry carries them with its own, and the committer's
// wait returns once they are durable. Before, the begin wrote the group and
// dropped the pending level, and the commit was acknowledged with its
// blocks nowhere.
TEST_F(FtDurableGroup, ATransactionACommitsCallbackRunsKeepsThatCommitsBlocks) {
  class Nested : public TransactionCallback {
   public:
    Nested(Ft& manager, tbh_t*& tbh) : manager_(manager), tbh_(tbh) {}
    int Terminated(ZrTransactionContext* context) override {
      if (armed && context == Context(0)) {
        armed = false;
        answer = manager_.Begin(Context(1), 0, 0);
        if (answer >= 0) answer = Put(tbh_, 2, 'n');
        answer = answer >= 0 ? manager_.Commit(Context(1), 0, 0) : answer;
      }
      return 0;
    }
    bool armed = false;
    int answer = 1;

   private:
    Ft& manager_;
    tbh_t*& tbh_;
  };
  const uint32_t kGroup = Ft::kDurableGroupWrite;
  Ft manager;
  tbh_t* tbh = Durable(manager, kGroup + 4, 64);
  auto* nested = new Nested(manager, tbh);
  tbh->transaction->SetCallback(nested);
  uint64_t ticket = 0;
  for (uint32_t i = 1; i < kGroup; ++i) {
    ASSERT_EQ(Append(manager, tbh, 3, 'a', ticket), 0) << i;
    ASSERT_EQ(Wait(manager, ticket), 0) << i;
  }
  // The group's last commit, its entry on its way when the next begins.
  uint64_t last = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'b', last), 0);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 4, 'c'), 0);
  ASSERT_EQ(Wait(manager, last), 0);
  nested->armed = true;
  ASSERT_EQ(manager.CommitDurably(Context(0), ticket), 0);
  EXPECT_EQ(nested->answer, 0);
  EXPECT_EQ(Get(tbh, 4), Fill('c'));
  // A later commit's entry covers it in any case.
  uint64_t after = 0;
  ASSERT_EQ(Append(manager, tbh, 5, 'd', after), 0);
  ASSERT_EQ(Wait(manager, after), 0);
  ASSERT_EQ(Wait(manager, ticket), 0);
  TbClose(tbh);
  EXPECT_EQ(OnDisk(2), Fill('n'));
  EXPECT_EQ(OnDisk(3), Fill('b'));
  EXPECT_EQ(OnDisk(4), Fill('c'));
  EXPECT_EQ(OnDisk(5), Fill('d'));
}

// A commit that a callback tells outside the process (a replica, a buffer
// of changes for one) is in a synchronised entry when the callbacks hear of
// it, with every commit before it: a power cut the moment it is told loses
// neither. The first commit, told to no one, leaves its entry unsynchronised
// on its way; the told one comes behind it. Under durable group commit and
// under a group commit of threshold 3 whose user commit is physical.
TEST_F(FtDurableGroup, ACommitToldOutsideIsOnDiskWhenItsCallbacksHearOfIt) {
  // Told of a commit, it leaves a mark beside the files and the power fails.
  class PowerCutWhenTold : public TransactionCallback {
   public:
    explicit PowerCutWhenTold(std::string mark) : mark_(std::move(mark)) {}
    bool AnnouncesCommit(ZrTransactionContext*) override { return telling; }
    int Committed(ZrTransactionContext* context) override {
      if (telling) {
        std::ofstream(mark_) << "told";
        bksport::DropUnsyncedWrites();
        _exit(0);
      }
      return TransactionCallback::Committed(context);
    }
    bool telling = false;

   private:
    std::string mark_;
  };
  struct Case {
    const char* name;
    uint32_t threshold;
  };
  for (const Case& c : {Case{"durable group", 0}, Case{"group of threshold 3", 3}}) {
    SCOPED_TRACE(c.name);
    UseDirectory(c.threshold == 0 ? "durable" : "threshold");
    {
      Ft manager;
      Name(manager);
      tbh_t* tbh = CreateFile(manager, "objects.dat", 12);
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", c.threshold, 1024, 0), 0);
      TbClose(tbh);
    }
    const int done = InChild([&] {
      auto* manager = new Ft;
      Name(*manager);
      tbh_t* tbh = nullptr;
      if (OpenFile(*manager, tbh) < 0) return -1;
      if (c.threshold == 0 && manager->UseDurableGroupCommit() != 0) return -2;
      auto* callback = new PowerCutWhenTold(Path("told"));
      tbh->transaction->SetCallback(callback);
      bksport::RecordWrites(true);
      const int user = c.threshold == 0 ? 1 : 0;
      uint64_t ticket = 0;
      if (manager->Begin(Context(0), 0, user) < 0 || Put(tbh, 2, 'a') < 0) return -3;
      if (c.threshold == 0 ? manager->CommitDurably(Context(0), ticket) : manager->Commit(Context(0), 0, 0)) return -4;
      callback->telling = true;
      if (manager->Begin(Context(0), 0, user) < 0 || Put(tbh, 3, 'b') < 0) return -5;
      if (c.threshold == 0 ? manager->CommitDurably(Context(0), ticket) : manager->Commit(Context(0), 0, 1)) return -6;
      return -7;  // the told commit never reached its callback
    });
    ASSERT_EQ(done, INT_MIN) << "the child ends in the callback";
    ASSERT_TRUE(std::filesystem::exists(Path("told")));
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    EXPECT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
    EXPECT_EQ(OnDisk(2), Fill('a'));
    EXPECT_EQ(OnDisk(3), Fill('b'));
    if (tbh != nullptr) TbClose(tbh);
  }
}

// A power loss keeps every commit whose wait returned (replayed from the
// recovery file: the written blocks of the group were never synchronised
// in the database file) and no commit that was not waited for.
TEST_F(FtDurableGroup, APowerLossKeepsEveryCommitThatWasWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(CreateRecoverable());
  const int done = InChild([&] {
    // The child ends without closing anything, as a crash would.
    tbh_t* tbh = nullptr;
    Ft* manager = OpenInChild(tbh);
    if (manager == nullptr) return -1;
    bksport::RecordWrites(true);
    uint64_t ticket = 0;
    for (uint32_t block : {2u, 3u}) {
      if (Append(*manager, tbh, block, static_cast<char>('a' + block), ticket) != 0) return -2;
      if (Wait(*manager, ticket) != 0) return -3;
    }
    // Its begin wrote the group of block 3 into the file, unsynchronised.
    if (Append(*manager, tbh, 4, 'e', ticket) != 0) return -4;
    bksport::DropUnsyncedWrites();
    return 0;
  });
  ASSERT_EQ(done, 0);
  EXPECT_EQ(OnDisk(2), Fill('\0'));
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(2), Fill('c'));
  EXPECT_EQ(OnDisk(3), Fill('d'));
  EXPECT_EQ(OnDisk(4), Fill('\0'));
  TbClose(tbh);
}

// Durable commits that each rewrite both of two blocks, one of them with
// the bytes the group already holds: each entry keeps the changed block
// alone, and after a power loss the replay of the entries brings both
// blocks back as the last commit left them.
TEST_F(FtDurableGroup, APowerLossKeepsBlocksThatCommitsRewroteUnchanged) {
  ASSERT_NO_FATAL_FAILURE(CreateRecoverable());
  const char fills[][3] = {"ab", "ac", "dc"};  // blocks 2 and 3 per commit
  const int done = InChild([&] {
    tbh_t* tbh = nullptr;
    Ft* manager = OpenInChild(tbh);
    if (manager == nullptr) return -1;
    bksport::RecordWrites(true);
    for (const char* fill : fills) {
      if (manager->Begin(Context(0), 0, 1) < 0) return -2;
      const std::string bytes = Fill(fill[0]) + Fill(fill[1]);
      if (TbWrite(tbh, 2, 2, bytes.data(), nullptr) != 0) return -3;
      uint64_t ticket = 0;
      if (manager->CommitDurably(Context(0), ticket) != 0) return -4;
      if (Wait(*manager, ticket) != 0) return -5;
    }
    bksport::DropUnsyncedWrites();
    return 0;
  });
  ASSERT_EQ(done, 0);
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(2), Fill('d'));
  EXPECT_EQ(OnDisk(3), Fill('c'));
  TbClose(tbh);
}

// One writer's durable commits through a small recovery file, whose
// consistency points (the group to the file, the file synced, the recovery
// file emptied) come every few commits, with a power loss at each sync in
// turn: the file that reopens holds the blocks of a prefix of the commits,
// at least every one whose wait returned.
TEST_F(FtDurableGroup, APowerLossAtAnySyncAcrossConsistencyPointsKeepsEveryCommitWaitedFor) {
  const uint32_t kCommits = 3 * Ft::kDurableGroupWrite;
  const uint32_t kBlocks = 6;
  auto letter = [](uint32_t commit) { return static_cast<char>('a' + commit % 26); };
  // The blocks 2 .. 2 + kBlocks - 1, one letter for a block filled with
  // it, as on disk and after the first `commits` commits.
  auto stateOnDisk = [&] {
    std::string state(kBlocks, '?');
    for (uint32_t b = 0; b < kBlocks; ++b) {
      const std::string bytes = OnDisk(2 + b);
      if (bytes == Fill(bytes[0])) state[b] = bytes[0];
    }
    return state;
  };
  std::string created;
  auto stateAfter = [&](uint32_t commits) {
    std::string state = created;
    for (uint32_t i = 0; i < commits; ++i) state[i % kBlocks] = letter(i);
    return state;
  };
  // The commits of a run without a fault, and the syncs they make.
  long syncs = 0;
  for (int nth = 0; nth == 0 || nth <= syncs; ++nth) {
    SCOPED_TRACE(nth);
    UseDirectory("run" + std::to_string(nth));
    ASSERT_NO_FATAL_FAILURE(CreateRecoverable(kBlocks + 2));
    created = stateOnDisk();
    const int done = InChild([&] {
      // The child ends without closing anything, as a crash would; it
      // answers the syncs it made (without a fault) or the commits waited
      // for and tried, as waited * 1000 + tried.
      tbh_t* tbh = nullptr;
      Ft* manager = OpenInChild(tbh);
      if (manager == nullptr) return -1;
      bksport::RecordWrites(true);
      const long before = bksport::CallCount(bksport::Call::kSync);
      if (nth > 0) bksport::InjectFault(bksport::Call::kSync, nth, bksport::Fault::kPowerLoss, 0);
      uint32_t waited = 0;
      uint32_t tried = 0;
      for (uint32_t i = 0; i < kCommits; ++i) {
        uint64_t ticket = 0;
        ++tried;
        if (Append(*manager, tbh, 2 + i % kBlocks, letter(i), ticket) != 0 || Wait(*manager, ticket) != 0) break;
        ++waited;
      }
      if (nth == 0) return waited == kCommits ? static_cast<int>(bksport::CallCount(bksport::Call::kSync) - before) : -2;
      bksport::DropUnsyncedWrites();
      bksport::ClearFaults();
      return static_cast<int>(waited * 1000 + tried);
    });
    ASSERT_GE(done, 0);
    if (nth == 0) {
      syncs = done;
      ASSERT_GT(syncs, static_cast<long>(kCommits));  // the consistency points' syncs too
      continue;
    }
    const uint32_t waited = static_cast<uint32_t>(done) / 1000;
    const uint32_t tried = static_cast<uint32_t>(done) % 1000;
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    const int opened = OpenFile(manager, tbh);
    ASSERT_TRUE(opened == 0 || opened == WARN_FT_RECOVERED) << opened;
    const std::string state = stateOnDisk();
    bool prefix = false;
    for (uint32_t commits = waited; commits <= tried && !prefix; ++commits) prefix = state == stateAfter(commits);
    EXPECT_TRUE(prefix) << "waited " << waited << ", tried " << tried << ", blocks \"" << state << "\"";
    TbClose(tbh);
  }
}

// Commits that meet while an entry is on its way to the disk are written
// as one entry, in commit order: a later commit's image of a block
// overrides an earlier one's, in the group and against the group before.
// A power loss that keeps any subset of the pages not synchronised (the
// entries, the earlier group's blocks in the data file) leaves a file that
// opens: the group's entry is whole and every commit of the group is
// there, or it is torn, the last entry, and none is; a commit whose wait
// returned is there either way.
TEST_F(FtDurableGroup, APowerLossKeepingAnyPagesOfAGroupKeepsAllOfItOrNone) {
  const int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    UseDirectory("round" + std::to_string(round));
    {
      Ft manager;
      Name(manager);
      tbh_t* tbh = CreateFile(manager);
      for (uint32_t block = 2; block <= 8; ++block) ASSERT_EQ(Transaction(manager, tbh, block, 'z'), 0);
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
      TbClose(tbh);
    }
    const int done = InChild([&] {
      // The child ends without closing anything, as a crash would.
      tbh_t* tbh = nullptr;
      Ft* manager = OpenInChild(tbh);
      if (manager == nullptr) return -1;
      bksport::RecordWrites(true);
      auto commit = [&](uint32_t block, char c, uint32_t blocks, uint64_t& ticket) {
        ticket = 0;
        if (manager->Begin(Context(0), 0, 1) < 0 || Put(tbh, block, c, blocks) < 0) return -1;
        return manager->CommitDurably(Context(0), ticket);
      };
      uint64_t first = 0;
      uint64_t ticket = 0;
      if (commit(2, 'a', 1, first) != 0) return -2;
      // The group: blocks 3-5, 6-8, then 4 and 2 again.
      if (commit(3, 'b', 3, ticket) != 0 || commit(6, 'c', 3, ticket) != 0 || commit(4, 'e', 1, ticket) != 0 ||
          commit(2, 'd', 1, ticket) != 0)
        return -3;
      // The power fails before any sync, or once the first commit is
      // durable and the group's entry written, before that one's sync.
      if (round % 2 == 1) {
        if (manager->WaitDurable(first) != 0) return -4;
        if (manager->WaitDurable(ticket) == Ft::kEntryWanted && manager->LogPendingGroup() != 0) return -5;
      }
      std::mt19937 random(static_cast<uint32_t>(round));
      return bksport::DropUnsyncedWritesKeeping(kBlock, [&](const std::string&, size_t) {
        return round == 0 ? false : round == 3 ? true : (random() & 1) != 0;
      });
    });
    ASSERT_GE(done, 0);
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    const int opened = OpenFile(manager, tbh);
    ASSERT_TRUE(opened == 0 || opened == WARN_FT_RECOVERED) << opened;
    // Blocks 2 to 8, one letter each for a block filled with it.
    std::string group;
    for (uint32_t block = 2; block <= 8; ++block) {
      const std::string bytes = OnDisk(block);
      group += bytes == Fill(bytes[0]) ? bytes[0] : '?';
    }
    const bool kept = group[1] == 'b';
    if (round == 3) {
      EXPECT_TRUE(kept);
    }
    if (kept) {
      EXPECT_EQ(group, "dbebccc");
    } else {
      // The first commit, answered in the odd rounds, is there then.
      EXPECT_EQ(group.substr(1), "zzzzzz");
      EXPECT_TRUE(group[0] == 'a' || (round % 2 == 0 && group[0] == 'z')) << group;
    }
    TbClose(tbh);
  }
}

// A commit failing in its own steps while others meet in the pending
// level fails alone with its error; the others are written as one entry
// and stand, on disk and after a replay.
TEST_F(FtDurableGroup, ACommitFailingInAGroupFailsAloneAndTheOthersStand) {
  Ft manager;
  tbh_t* tbh = Durable(manager);
  uint64_t first = 0;
  uint64_t second = 0;
  uint64_t third = 0;
  uint64_t failing = 0;
  ASSERT_EQ(Append(manager, tbh, 2, 'a', first), 0);
  ASSERT_EQ(Append(manager, tbh, 3, 'b', second), 0);
  {
    TestConfig config;
    config.Set("test", "growErrorCounter", "1");
    PublishedConfig published(&config);
    TestHandlerReset();
    EXPECT_EQ(Append(manager, tbh, 4, 'x', failing), ZrSecMapErrorCodes(ERR_ZR_TEST_INJECTED));
    EXPECT_EQ(failing, 0u);
    TestHandlerReset();
  }
  ASSERT_EQ(Append(manager, tbh, 5, 'c', third), 0);
  EXPECT_EQ(Get(tbh, 4), Fill('\0'));
  EXPECT_EQ(Wait(manager, second), 0);
  EXPECT_EQ(Wait(manager, third), 0);
  EXPECT_EQ(Wait(manager, first), 0);
  TbClose(tbh);
  EXPECT_EQ(OnDisk(2) + OnDisk(3) + OnDisk(4) + OnDisk(5), Fill('a') + Fill('b') + Fill('\0') + Fill('c'));
}

// A transaction whose entry the recovery file could never hold (beyond its
// maximum size) is refused with -2256 before it joins the commits waiting
// for their entry: they stand, the manager stays consistent, and the
// refused blocks reach neither the file nor a later read.
TEST_F(FtDurableGroup, ATransactionBeyondTheRecoveryFilesMaximumIsRefusedAlone) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager, "objects.dat", 60);
  ASSERT_EQ(manager.EnableRecovery(8, 16, "", 0, 0, 0), 0);
  ASSERT_EQ(manager.UseDurableGroupCommit(), 0);
  uint64_t first = 0;
  uint64_t second = 0;
  ASSERT_EQ(Append(manager, tbh, 1, 'a', first), 0);
  ASSERT_EQ(Append(manager, tbh, 2, 'b', second), 0);  // waits in the pending level
  // 40 blocks of 512 bytes: 20 KB and more, beyond the maximum of 16 KB.
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 10, 'x', 40), 0);
  uint64_t big = 0;
  EXPECT_EQ(manager.CommitDurably(Context(0), big), ZrSecMapErrorCodes(ERR_RCY_SPACE));
  EXPECT_EQ(big, 0u);
  EXPECT_EQ(manager.GetTransactionLevel(), 0);
  EXPECT_FALSE(manager.GetRecoveryMode() & Ft::INCONSISTENT);
  EXPECT_TRUE(Get(tbh, 10, 40) == Fill('\0', 40));
  EXPECT_EQ(Wait(manager, first), 0);
  EXPECT_EQ(Wait(manager, second), 0);
  uint64_t third = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'c', third), 0);
  EXPECT_EQ(Wait(manager, third), 0);
  TbClose(tbh);
  EXPECT_EQ(OnDisk(1) + OnDisk(2) + OnDisk(3) + OnDisk(10), Fill('a') + Fill('b') + Fill('c') + Fill('\0'));
}

// Commits that each fit the recovery file but not together: the pending
// commits become their entry before a commit joins them that would make it
// too large for the file, and every commit stands.
TEST_F(FtDurableGroup, CommitsTooLargeForOneEntryTogetherGetEntriesOfTheirOwn) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager, "objects.dat", 80);
  ASSERT_EQ(manager.EnableRecovery(8, 16, "", 0, 0, 0), 0);
  ASSERT_EQ(manager.UseDurableGroupCommit(), 0);
  // 20 blocks of 512 bytes each: 10 KB and more, two of them beyond 16 KB.
  const char fills[] = {'a', 'b', 'c'};
  uint64_t tickets[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1) << i;
    ASSERT_EQ(Put(tbh, 1 + 20 * i, fills[i], 20), 0) << i;
    ASSERT_EQ(manager.CommitDurably(Context(0), tickets[i]), 0) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Wait(manager, tickets[i]), 0) << i;
  EXPECT_FALSE(manager.GetRecoveryMode() & Ft::INCONSISTENT);
  uint64_t last = 0;
  ASSERT_EQ(Append(manager, tbh, 70, 'd', last), 0);
  EXPECT_EQ(Wait(manager, last), 0);
  TbClose(tbh);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(OnDisk(1 + 20 * i) == Fill(fills[i]) && OnDisk(20 + 20 * i) == Fill(fills[i])) << i;
  EXPECT_EQ(OnDisk(70), Fill('d'));
}

// A failed synchronisation fails every waiter it should have covered; the
// group's blocks never reach the file and the next begin finds the
// manager inconsistent.
TEST_F(FtDurableGroup, AFailedSynchronisationFailsTheCommitAndKeepsItsBlocksOffTheFile) {
  Ft manager;
  tbh_t* tbh = Durable(manager);
  uint64_t ticket = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'a', ticket), 0);
  bksport::InjectFaultOnFile(bksport::Call::kSync, 1, bksport::Fault::kFail, EIO, "data0000.rcy");
  EXPECT_LT(manager.WaitDurable(ticket), 0);
  EXPECT_LT(manager.WaitDurable(ticket), 0);
  EXPECT_EQ(manager.Begin(Context(0), 0, 1), ZrSecMapErrorCodes(ERR_FT_RECOVERY_REQUIRED));
  EXPECT_TRUE(manager.GetRecoveryMode() & Ft::INCONSISTENT);
  unsigned char block[kBlock];
  EXPECT_EQ(TbRead(tbh, 3, 1, block, nullptr), ERR_FT_RECOVERY_REQUIRED);
  EXPECT_EQ(OnDisk(3), Fill('\0'));
  bksport::ClearFaults();
  TbClose(tbh);
}

// Writers serialised by a lock of their own, as the base's lock serialises
// them, wait for their entries without it. Every wait returns 0, and each
// writer's block holds its last value in the file afterwards and after a
// replay.
// Once an entry is synchronised, the commits behind it need one more entry:
// one waiter is sent to write it, a second one waits for that entry instead
// of going to write it too, and synchronises it once it is written.
TEST_F(FtDurableGroup, OneWaiterWritesTheNextEntryWhileTheOthersWaitForIt) {
  Ft manager;
  tbh_t* tbh = Durable(manager);
  uint64_t first = 0, second = 0, third = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'a', first), 0);
  ASSERT_EQ(Append(manager, tbh, 4, 'b', second), 0);
  ASSERT_EQ(Append(manager, tbh, 5, 'c', third), 0);
  EXPECT_EQ(manager.WaitDurable(second), Ft::kEntryWanted);
  std::atomic<int> other{1000};
  std::thread waiter([&] { other = manager.WaitDurable(third); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(other.load(), 1000);  // not sent to write the entry as well
  EXPECT_EQ(manager.LogPendingGroup(), 0);
  waiter.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(manager.WaitDurable(second), 0);
  TbClose(tbh);
  EXPECT_EQ(OnDisk(5), Fill('c'));
}

// A waiter whose sync is held up by a slow disk keeps no other waiter of
// that entry waiting for long: once it is overdue the other runs a sync of
// its own, and both answer durable.
TEST_F(FtDurableGroup, AWaiterWhoseSyncIsHeldUpKeepsNoOtherWaiterWaiting) {
  Ft manager;
  tbh_t* tbh = Durable(manager);
  uint64_t ticket = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'a', ticket), 0);  // its entry is written at once
  ASSERT_NE(ticket, 0u);
  std::atomic<int> held{1000};
  std::thread slow = HeldUpWaiter(manager, ticket, held, 5000);
  ASSERT_EQ(bksport::Stalled(), 1);
  EXPECT_EQ(manager.WaitDurable(ticket), 0);
  EXPECT_EQ(bksport::Stalled(), 1);  // the other sync is still held up
  EXPECT_EQ(held.load(), 1000);
  bksport::ReleaseStalled();
  slow.join();
  EXPECT_EQ(held.load(), 0);
  bksport::ClearFaults();
  TbClose(tbh);
  EXPECT_EQ(OnDisk(3), Fill('a'));
}

// A sync that fails may leave the entry's pages lost but clean: a sync of
// the same entry that ends after it, here one that was held up, makes
// nothing durable. Every waiter of the entry fails, and the close that
// follows keeps the group's block off the file.
TEST_F(FtDurableGroup, ASyncEndingAfterAFailedOneAnswersNoWaiterDurable) {
  Ft manager;
  tbh_t* tbh = Durable(manager);
  uint64_t ticket = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'a', ticket), 0);  // its entry is written at once
  ASSERT_NE(ticket, 0u);
  std::atomic<int> held{1000};
  std::thread slow = HeldUpWaiter(manager, ticket, held, 5000);
  ASSERT_EQ(bksport::Stalled(), 1);
  bksport::InjectFaultOnFile(bksport::Call::kSync, 1, bksport::Fault::kFail, EIO, "data0000.rcy");
  EXPECT_LT(manager.WaitDurable(ticket), 0);
  bksport::ReleaseStalled();
  slow.join();
  EXPECT_LT(held.load(), 0);
  EXPECT_LT(manager.WaitDurable(ticket), 0);
  bksport::ClearFaults();
  TbClose(tbh);
  EXPECT_EQ(OnDisk(3), Fill('\0'));
}

// A consistency point that finds every byte of the recovery file covered by
// a finished sync goes on while another waiter's sync of the same entry is
// still held up; a power loss behind it finds the commit in the database
// file and nothing left to replay.
TEST_F(FtDurableGroup, AConsistencyPointDoesNotWaitForASyncThatIsNoLongerNeeded) {
  ASSERT_NO_FATAL_FAILURE(CreateRecoverable());
  const int done = InChild([&] {
    // The child ends without closing anything, as a crash would.
    tbh_t* tbh = nullptr;
    Ft* manager = OpenInChild(tbh);
    if (manager == nullptr) return -1;
    bksport::RecordWrites(true);
    uint64_t ticket = 0;
    if (Append(*manager, tbh, 3, 'a', ticket) != 0 || ticket == 0) return -2;
    std::atomic<int> held{1000};
    std::thread slow = HeldUpWaiter(*manager, ticket, held, 20000);
    if (bksport::Stalled() != 1 || manager->WaitDurable(ticket) != 0) {
      bksport::ReleaseStalled();
      slow.join();
      return -3;
    }
    std::atomic<int> point{1000};
    std::thread emptier([&] { point = manager->ConsistencyPoint(); });
    for (int i = 0; i < 5000 && point.load() == 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int emptied = point.load();
    const int stalled = bksport::Stalled();
    bksport::ReleaseStalled();
    slow.join();
    emptier.join();
    if (emptied != 0 || stalled != 1) return -4;  // it waited for the held sync
    if (held.load() != 0 || !manager->GetRecoveryFile()->IsBodyEmpty()) return -5;
    bksport::DropUnsyncedWrites();
    return 0;
  });
  ASSERT_EQ(done, 0);
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), 0);
  EXPECT_EQ(OnDisk(3), Fill('a'));
  TbClose(tbh);
}

// A sync the manager runs itself, here the close's, waits for the waiters'
// syncs still running on the descriptor it closes.
TEST_F(FtDurableGroup, ACloseWaitsForTheWaitersSyncsRunning) {
  Ft manager;
  tbh_t* tbh = Durable(manager);
  uint64_t ticket = 0;
  ASSERT_EQ(Append(manager, tbh, 3, 'a', ticket), 0);
  ASSERT_NE(ticket, 0u);
  std::atomic<int> held{1000};
  std::thread slow = HeldUpWaiter(manager, ticket, held, 20000);
  ASSERT_EQ(bksport::Stalled(), 1);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    TbClose(tbh);
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed.load());
  bksport::ReleaseStalled();
  slow.join();
  closer.join();
  EXPECT_EQ(held.load(), 0);
  EXPECT_TRUE(closed.load());
  bksport::ClearFaults();
  EXPECT_EQ(OnDisk(3), Fill('a'));
}

TEST_F(FtDurableGroup, WritersWaitingTogetherAllReturnDurable) {
  const int kWriters = 8;
  const int kCommits = 25;
  {
    Ft manager;
    tbh_t* tbh = Durable(manager, kWriters + 2);
    std::mutex serialise;
    std::vector<int> failures(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int n = 0; n < kCommits; ++n) {
          uint64_t ticket = 0;
          int result = 0;
          {
            std::lock_guard<std::mutex> hold(serialise);
            result = Append(manager, tbh, static_cast<uint32_t>(w + 1), static_cast<char>('a' + n % 26), ticket,
                            Context(w));
          }
          if (result == 0) result = Wait(manager, ticket, &serialise);
          if (result != 0) ++failures[w];
        }
      });
    }
    for (auto& writer : writers) writer.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << w;
    TbClose(tbh);
  }
  const char last = static_cast<char>('a' + (kCommits - 1) % 26);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(OnDisk(static_cast<uint32_t>(w + 1)), Fill(last)) << w;
}

}  // namespace

// An index file opened on first use, while group commit holds levels of
// the data file, gets levels of its own: the commit that writes both files
// reaches both through the group, and a consistency point writes both
// before it empties the recovery file.
TEST_F(FtDurableGroup, AFileAttachedDuringAGroupCommitsWithTheOthers) {
  struct Case {
    const char* what;
    uint32_t threshold;
    bool durable;
  };
  const Case cases[] = {{"group", 5, false}, {"durable", 0, true}};
  for (const Case& c : cases) {
    UseDirectory(c.what);
    Ft manager;
    tbh_t* data = nullptr;
    tbh_t* index = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateGrouped(manager, c.threshold, c.durable, data, index)) << c.what;
    TbClose(index);
    uint64_t ticket = 0;
    // An internal commit, collected by the group.
    auto commit = [&] {
      return c.durable ? manager.CommitDurably(Context(0), ticket) : manager.Commit(Context(0), 0, 0);
    };
    ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1) << c.what;
    ASSERT_EQ(Put(data, 3, 'a'), 0) << c.what;
    ASSERT_EQ(commit(), 0) << c.what;
    ASSERT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT) << c.what;
    index = nullptr;
    ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0) << c.what;
    ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1) << c.what;
    ASSERT_EQ(Put(data, 4, 'b'), 0) << c.what;
    ASSERT_EQ(Put(index, 5, 'c'), 0) << c.what;
    ASSERT_EQ(commit(), 0) << c.what;
    if (c.durable) {
      ASSERT_EQ(Wait(manager, ticket), 0) << c.what;
    }
    EXPECT_EQ(Get(index, 5), Fill('c')) << c.what;
    ASSERT_EQ(manager.ConsistencyPoint(), 0) << c.what;
    EXPECT_TRUE(BodyEmpty()) << c.what;
    EXPECT_EQ(OnDisk(3), Fill('a')) << c.what;
    EXPECT_EQ(OnDisk(4), Fill('b')) << c.what;
    EXPECT_EQ(OnDisk(5, "objects.idx"), Fill('c')) << c.what;
    TbClose(index);
    TbClose(data);
  }
}

// A file closed under group commit while a transaction runs takes what the
// group collected of it to the disk first: those commits were answered,
// and the group's level that held them goes with the file. Under durable
// group commit the commits still waiting for their entry (left for the
// next one) are logged first.
TEST_F(FtDurableGroup, AFileClosedInsideATransactionKeepsWhatTheGroupCollectedOfIt) {
  struct Case {
    const char* what;
    uint32_t threshold;
    bool durable;
    bool logNow;
  };
  const Case cases[] = {{"group", 5, false, false}, {"durable", 0, true, true}, {"pending", 0, true, false}};
  for (const Case& c : cases) {
    UseDirectory(c.what);
    {
      Ft manager;
      tbh_t* data = nullptr;
      tbh_t* index = nullptr;
      ASSERT_NO_FATAL_FAILURE(CreateGrouped(manager, c.threshold, c.durable, data, index)) << c.what;
      uint64_t ticket = 0;
      auto commit = [&](bool logNow) {
        return c.durable ? manager.CommitDurably(Context(0), ticket, logNow) : manager.Commit(Context(0), 0, 0);
      };
      ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1) << c.what;
      ASSERT_EQ(Put(data, 2, 'a'), 0) << c.what;
      ASSERT_EQ(Put(index, 3, 'b'), 0) << c.what;
      ASSERT_EQ(commit(c.logNow), 0) << c.what;
      ASSERT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT) << c.what;
      ASSERT_NE(OnDisk(3, "objects.idx"), Fill('b')) << c.what;
      ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1) << c.what;
      ASSERT_EQ(Put(index, 4, 'c'), 0) << c.what;
      EXPECT_EQ(TbClose(index), 0) << c.what;
      EXPECT_EQ(OnDisk(3, "objects.idx"), Fill('b')) << c.what;
      ASSERT_EQ(Put(data, 5, 'd'), 0) << c.what;
      ASSERT_EQ(commit(true), 0) << c.what;
      if (c.durable) {
        ASSERT_EQ(Wait(manager, ticket), 0) << c.what;
      }
      // The recovery file emptied: the blocks are in the files alone.
      ASSERT_EQ(manager.ConsistencyPoint(), 0) << c.what;
      EXPECT_TRUE(BodyEmpty()) << c.what;
      TbClose(data);
    }
    Ft manager;
    Name(manager, "objects.idx");
    tbh_t* data = nullptr;
    tbh_t* index = nullptr;
    ASSERT_EQ(OpenFile(manager, data), 0) << c.what;
    ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0) << c.what;
    EXPECT_EQ(Get(data, 2), Fill('a')) << c.what;
    EXPECT_EQ(Get(index, 3), Fill('b')) << c.what;
    EXPECT_EQ(Get(data, 5), Fill('d')) << c.what;
    TbClose(index);
    TbClose(data);
  }
}
