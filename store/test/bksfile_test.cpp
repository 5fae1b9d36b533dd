// File handles of the basic file services: open modes, share modes between
// processes, positioned transfers, growth with the 0x58 fill, truncation.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "bks.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tempdir.h"
#include "zrport.h"

namespace {

// Joins the two results of bksopen in one number. This works because handles are never negative
// and error codes always are.
int Open(const std::string& path, int32_t mode) {
  int error = 0;
  int h = bksopen(path.c_str(), mode, error);
  return h >= 0 ? h : error;
}

TEST(BksOpen, ModesWithoutAccessAndMissingFiles) {
  TempDir dir;
  // The file is missing in every row, yet the first three report the mode: it is checked before
  // the file is looked for.
  struct Case { int32_t mode; int error; } cases[] = {
      {0, BKS_NO_ACCESS_MODE}, {0x70, BKS_NO_ACCESS_MODE}, {BKS_CREATE_NEW, BKS_NO_ACCESS_MODE},
      {BKS_READ, BKS_NOT_FOUND}, {BKS_READ | BKS_WRITE, BKS_NOT_FOUND},
  };
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_EQ(bksopen((dir / "missing").c_str(), c.mode, error), -1) << c.mode;
    EXPECT_EQ(error, c.error) << c.mode;
  }
  EXPECT_NE(bksisdir(dir.path().c_str()), 0);
  int error = 0;
  EXPECT_EQ(bksopen(dir.path().c_str(), BKS_READ, error), -1);
  EXPECT_EQ(error, BKS_ACCESS_DENIED);  // a directory is no file
  EXPECT_EQ(Open(dir / "missing", BKS_READ | BKS_WRITE | BKS_CREATE_NEW) >= 0, true);
  // BKS_CREATE_NEW never opens an existing file, so the file made by the call above now stands in
  // the way.
  EXPECT_EQ(Open(dir / "missing", BKS_READ | BKS_WRITE | BKS_CREATE_NEW), BKS_FILE_EXISTS);
}

TEST(BksOpen, AppendCreatesAndStartsAtTheEndOnce) {
  TempDir dir;
  std::string path = dir / "log";
  // No create bit is given: append makes the missing file by itself.
  int h = Open(path, BKS_APPEND);
  ASSERT_GE(h, 0);
  EXPECT_EQ(bkswrite(h, "abc", 3), 3);
  EXPECT_EQ(bksclose(h), 0);

  h = Open(path, BKS_APPEND | BKS_READ);  // the read bit is ignored with append
  ASSERT_GE(h, 0);
  EXPECT_EQ(bkswrite(h, "de", 2), 2);
  // Positioned writes land where asked: append is no O_APPEND.
  EXPECT_EQ(bksXwrite(h, 0, nullptr, "X", 1), 1u);
  EXPECT_EQ(bksclose(h), 0);
  EXPECT_EQ(ReadFile(path), "Xbcde");
}

TEST(BksShare, SecondProcessSeesTheSharing) {
  TempDir dir;
  std::string path = dir / "shared";
  WriteFile(path, "data");
  // Opens the file in a child process and brings back 0 or the error. The child's handle ends with
  // the child, so one probe does not disturb the next.
  auto other = [&](int32_t mode) {
    return InChild([&] {
      int h = Open(path, mode);
      return h >= 0 ? 0 : h;
    });
  };
  // BKS_DENY_WRITE shuts out other writers only: the read-and-write and the write-only open fail,
  // the plain reader gets in.
  int h = Open(path, BKS_READ | BKS_WRITE | BKS_DENY_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(other(BKS_READ | BKS_WRITE | BKS_DENY_NONE), BKS_ACCESS_DENIED);
  EXPECT_EQ(other(BKS_WRITE | BKS_DENY_NONE), BKS_ACCESS_DENIED);
  EXPECT_EQ(other(BKS_READ | BKS_DENY_NONE), 0);
  // Its own sharing is tested against the holder's access too.
  EXPECT_EQ(other(BKS_READ | BKS_DENY_WRITE), BKS_ACCESS_DENIED);
  bksclose(h);

  h = Open(path, BKS_READ | BKS_WRITE | BKS_DENY_NONE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(other(BKS_READ | BKS_WRITE | BKS_DENY_NONE), 0);
  EXPECT_EQ(other(BKS_READ | BKS_DENY_NONE), 0);
  // The newcomer wants to deny reading, but the holder already reads, so the newcomer is the one
  // refused.
  EXPECT_EQ(other(BKS_READ | BKS_DENY_ALL), BKS_ACCESS_DENIED);
  bksclose(h);

  // Any other share value lets nobody in, and closing releases the file.
  h = Open(path, BKS_READ);
  ASSERT_GE(h, 0);
  EXPECT_EQ(other(BKS_READ | BKS_DENY_NONE), BKS_ACCESS_DENIED);
  bksclose(h);
  EXPECT_EQ(other(BKS_READ | BKS_WRITE), 0);
}

// An open whose share locks cannot all be taken or tested (a lock call
// failing with EIO, each in turn) fails with the call's error and leaves
// the file free, instead of opening it unguarded; a file system without
// these locks (ENOLCK) still shares everything. For each call: the open's
// answer, then what a second process opening with deny-all gets.
TEST(BksShare, AnOpenWhoseShareLocksFailIsRefusedAndHoldsNothing) {
  TempDir dir;
  std::string path = dir / "guarded";
  WriteFile(path, "data");
  const int32_t mode = BKS_READ | BKS_WRITE | BKS_DENY_WRITE;
  auto other = [&] {
    return InChild([&] {
      int h = Open(path, BKS_READ | BKS_WRITE | BKS_DENY_ALL);
      return h >= 0 ? 0 : h;
    });
  };
  const long before = bksport::CallCount(bksport::Call::kLock);
  int h = Open(path, mode);
  ASSERT_GE(h, 0);
  const long calls = bksport::CallCount(bksport::Call::kLock) - before;
  bksclose(h);
  std::string text = "calls " + std::to_string(calls);
  for (int error : {EIO, ENOLCK}) {
    text += error == EIO ? " |" : " | nolock";
    for (long n = 1; n <= calls; ++n) {
      bksport::FailCall(bksport::Call::kLock, static_cast<int>(n), error);
      h = Open(path, mode);
      bksport::ClearFaults();
      text += " " + std::to_string(n) + ":" + (h >= 0 ? "open" : std::to_string(h)) + "/" + std::to_string(other());
      if (h >= 0) bksclose(h);
    }
  }
  EXPECT_EQ(text,
            "calls 6 | 1:-308/0 2:-308/0 3:-308/0 4:-308/0 5:-308/0 6:-308/0 | nolock 1:open/0 2:open/-305 "
            "3:open/-305 4:open/-305 5:open/-305 6:open/-305");
}

TEST(BksShare, DeleteAndRenameOfAHeldFileAreRefused) {
  TempDir dir;
  std::string path = dir / "held";
  WriteFile(path, "x");
  int h = Open(path, BKS_READ | BKS_DENY_NONE);
  ASSERT_GE(h, 0);
  // BKS_DENY_NONE shares reading and writing, but not the name: deleting and renaming wait until
  // the handle is closed.
  EXPECT_EQ(bksdelet(path.c_str()), BKS_ACCESS_DENIED);
  EXPECT_EQ(bksrename(path.c_str(), (dir / "moved").c_str()), BKS_ACCESS_DENIED);
  bksclose(h);
  EXPECT_EQ(bksrename(path.c_str(), (dir / "moved").c_str()), 0);
  EXPECT_EQ(bksdelet((dir / "moved").c_str()), 0);
  EXPECT_EQ(bksdelet((dir / "moved").c_str()), BKS_NOT_FOUND);
}

TEST(BksTransfer, PositionedTransfersLeaveThePositionBehindTheBytes) {
  TempDir dir;
  int h = Open(dir / "f", BKS_READ | BKS_WRITE | BKS_CREATE_NEW);
  ASSERT_GE(h, 0);
  // Five gigabytes and ten bytes: the high part travels behind the pointer.
  int32_t high = 1;
  EXPECT_EQ(bksXwrite(h, 0x40000000u, &high, "0123456789", 10), 10u);
  int32_t positionHigh = 0;
  // Moving by 0 from the current position, origin 1, is the way to ask where the handle stands:
  // ten bytes behind the start of the write.
  EXPECT_EQ(bksXpos(h, 0, &positionHigh, 1), 0x4000000Au);
  EXPECT_EQ(positionHigh, 1);
  char buffer[16] = {};
  // The read starts at byte 4 of the ten, so only 6 of the 16 bytes asked for exist. A short count
  // at the end of the file is not an error.
  EXPECT_EQ(bksXread(h, 0x40000004u, &high, buffer, 16), 6u);  // meets the end
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(bksXpos(h, 0, &positionHigh, 1), 0x4000000Au);
  int32_t sizeHigh = 0;
  EXPECT_EQ(bksXlen(h, &sizeHigh), 0x4000000Au);
  EXPECT_EQ(sizeHigh, 1);
  // Reading and writing at the current position continue from there.
  EXPECT_EQ(bksXpos(h, 2, nullptr, 0), 2u);
  EXPECT_EQ(bksread(h, buffer, 3), 3);
  // Nothing was ever written near the start of the file, and the gap before the ten bytes reads as
  // zeros.
  EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
  // The position was set to 2 and the read moved it by 3.
  EXPECT_EQ(bksXpos(h, 0, nullptr, 1), 5u);
  bksclose(h);
}

TEST(BksTransfer, FailedCallsAnswerMinusOneAndLeaveTheErrorToBsErr) {
  TempDir dir;
  int h = Open(dir / "f", BKS_READ | BKS_WRITE | BKS_CREATE_NEW);
  ASSERT_GE(h, 0);
  bksport::FailCall(bksport::Call::kWrite, 1, EIO);
  EXPECT_EQ(bkswrite(h, "abc", 3), -1);
  // Ask for the reason directly after the failed call, because a later call may replace the stored
  // error.
  EXPECT_EQ(BsErr(nullptr), BKS_DEVICE_FAILURE);
  bksport::FailCall(bksport::Call::kRead, 1, EBADF);
  char c;
  // The result is unsigned, so the -1 of a failure appears as 0xFFFFFFFF and must be tested before
  // it is used as a byte count.
  EXPECT_EQ(bksXread(h, 0, nullptr, &c, 1), 0xFFFFFFFFu);
  EXPECT_EQ(BsErr(nullptr), BKS_INVALID_HANDLE);
  bksclose(h);
}

// A write at the current position (from 2) and one at offset 7 move the
// position behind their bytes when every byte went, continued over short
// transfers; a failed write, also one that moved some bytes first, leaves
// the position where it was.
TEST(BksTransfer, OnlyAWholeWriteMovesThePosition) {
  const struct {
    bool positioned;
    bksport::Fault fault;
    long value;
    bool written;
  } cases[] = {
      {false, bksport::Fault::kShort, 0, true},    {true, bksport::Fault::kShort, 0, true},
      {false, bksport::Fault::kShort, 3, true},    {true, bksport::Fault::kShort, 3, true},
      {false, bksport::Fault::kFail, EIO, false},  {true, bksport::Fault::kFail, EIO, false},
      {false, bksport::Fault::kPowerLoss, 2, false}, {true, bksport::Fault::kPowerLoss, 2, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    int h = Open(dir / "f", BKS_READ | BKS_WRITE | BKS_CREATE_NEW);
    ASSERT_GE(h, 0);
    ASSERT_EQ(bksXwrite(h, 0, nullptr, "abcdefghijklmnop", 16), 16u);
    ASSERT_EQ(bksXpos(h, 2, nullptr, 0), 2u);
    if (c.value != 0) bksport::InjectFault(bksport::Call::kWrite, 1, c.fault, c.value);
    const char* bytes = "0123456789";
    const bool ok = c.positioned ? bksXwrite(h, 7, nullptr, bytes, 10) == 10u : bkswrite(h, bytes, 10) == 10;
    bksport::ClearFaults();
    EXPECT_EQ(ok, c.written) << c.positioned << " " << c.value;
    EXPECT_EQ(bksXpos(h, 0, nullptr, 1), !c.written ? 2u : c.positioned ? 17u : 12u) << c.positioned << " " << c.value;
    bksclose(h);
  }
}

class BksGrowth : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = Open(dir_ / "grow", BKS_READ | BKS_WRITE | BKS_CREATE_NEW);
    ASSERT_GE(h_, 0);
  }
  // Runs before the members are destroyed, so the handle is closed before dir_ goes.
  void TearDown() override { bksclose(h_); }
  long Writes() const { return bksport::CallCount(bksport::Call::kWrite); }

  UnfilledGrowth unfilled_;
  TempDir dir_;
  int h_ = -1;
};

TEST_F(BksGrowth, FillWritesChunksOfOneMegabyte) {
  // The call returns the previous setting, here the -1 under which growth is not filled.
  EXPECT_EQ(bksSetGrowthFill(1), -1);  // the switch starts at -1
  long before = Writes();
  EXPECT_EQ(bksXchsize(h_, 2500000, nullptr, 1), 0);
  EXPECT_EQ(Writes() - before, 3);  // 1,048,576 + 1,048,576 + 402,848
  EXPECT_EQ(ReadFile(dir_ / "grow"), std::string(2500000, 'X'));

  // The chunk borders: the third write fails after two whole chunks.
  EXPECT_EQ(bksXchsize(h_, 0, nullptr, 1), -2);  // smaller: refused
  EXPECT_EQ(bksTruncate(h_, 0, 0), 0);
  bksport::FailCall(bksport::Call::kWrite, 3, EIO);
  EXPECT_EQ(bksXchsize(h_, 2500000, nullptr, 1), -1);
  std::string bytes = ReadFile(dir_ / "grow");
  ASSERT_EQ(bytes.size(), 2500000u);  // reserved before the fill
  EXPECT_EQ(bytes.substr(0, 2097152), std::string(2097152, 'X'));
  // Two chunks of 1,048,576 bytes were filled before the failure. The size is not rolled back, so
  // the last 402,848 bytes read as zeros although the call answered -1.
  EXPECT_EQ(bytes.substr(2097152), std::string(402848, '\0'));
}

// Growths below, at and beyond a chunk, behind bytes already there: the
// fill covers exactly the new bytes, one write per chunk begun.
TEST_F(BksGrowth, FillCoversExactlyTheGrowthOfAnySize) {
  bksSetGrowthFill(1);
  struct Case {
    uint32_t growth;
    long writes;
  };
  const Case cases[] = {{1, 1}, {4095, 1}, {4096, 1}, {262144, 1}, {1048576, 1}, {1048577, 2}};
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_EQ(bksXpos(h_, static_cast<uint32_t>(expected.size()), nullptr, 0), expected.size());
    ASSERT_EQ(bkswrite(h_, "abc", 3), 3);
    expected += "abc";
    long before = Writes();
    EXPECT_EQ(bksXchsize(h_, static_cast<uint32_t>(expected.size() + c.growth), nullptr, 1), 0) << c.growth;
    EXPECT_EQ(Writes() - before, c.writes) << c.growth;
    expected += std::string(c.growth, 'X');
    EXPECT_EQ(ReadFile(dir_ / "grow"), expected) << c.growth;
  }
}

// Filling needs both the switch at 1 and the fill argument. Each growth here lacks one of them, so
// no write happens and the new bytes are zeros.
TEST_F(BksGrowth, NoFillWithoutTheSwitchOrTheArgument) {
  long before = Writes();
  EXPECT_EQ(bksXchsize(h_, 2500000, nullptr, 1), 0);  // switch at -1
  bksSetGrowthFill(1);
  EXPECT_EQ(bksXchsize(h_, 2600000, nullptr, 0), 0);  // no fill argument
  EXPECT_EQ(bksXchsize(h_, 2600000, nullptr, 1), 0);  // same size: nothing to do
  EXPECT_EQ(Writes(), before);
  EXPECT_EQ(ReadFile(dir_ / "grow"), std::string(2600000, '\0'));
  EXPECT_EQ(bksXchsize(h_, 2599999, nullptr, 1), -2);
  // The refused call left the size as it was.
  EXPECT_EQ(bksXlen(h_, nullptr), 2600000u);
}

TEST_F(BksGrowth, FillMemoryFallsBackToSmallChunks) {
  bksSetGrowthFill(1);
  long before = Writes();
  // The first allocation, for the large buffer, fails and a second, smaller one of 4,096 bytes
  // takes its place. The result is the same with more writes.
  zrport::FailNextAllocations(1);
  EXPECT_EQ(bksXchsize(h_, 10000, nullptr, 1), 0);
  EXPECT_EQ(Writes() - before, 3);  // 4,096 + 4,096 + 1,808
  EXPECT_EQ(ReadFile(dir_ / "grow"), std::string(10000, 'X'));
  // Now the small buffer fails too, and the call gives up with -1.
  zrport::FailNextAllocations(2);
  EXPECT_EQ(bksXchsize(h_, 20000, nullptr, 1), -1);
  // Clears what is left of the failure count so that it cannot hit a later allocation.
  zrport::FailNextAllocations(0);
}

TEST_F(BksGrowth, FullDiskShowsAtGrowth) {
  bksport::FailCall(bksport::Call::kReserve, 1, ENOSPC);
  // The space is reserved before anything is written, so a full disk is reported by the growth
  // itself and the size stays 0.
  EXPECT_EQ(bksXchsize(h_, 4096, nullptr, 0), BKS_DISK_FULL);
  EXPECT_EQ(bksXlen(h_, nullptr), 0u);
}

TEST_F(BksGrowth, TruncateOnlyShrinks) {
  ASSERT_EQ(bksXchsize(h_, 1000, nullptr, 0), 0);
  EXPECT_EQ(bksTruncate(h_, 1001, 0), BKS_TRUNCATE_GROWS);
  // The high half counts: 0 with high 1 is 4 GB, far above the 1,000 bytes present.
  EXPECT_EQ(bksTruncate(h_, 0, 1), BKS_TRUNCATE_GROWS);
  EXPECT_EQ(bksTruncate(h_, 600, 0), 0);
  EXPECT_EQ(bksXlen(h_, nullptr), 600u);
  // Truncation leaves the position at the new end of the file.
  EXPECT_EQ(bksXpos(h_, 0, nullptr, 1), 600u);
  int h = h_;
  EXPECT_EQ(bksSyncBufOfFile(h, "grow", 0), 0);
}

}  // namespace
