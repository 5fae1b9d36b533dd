// The virtual file table: replacement of real handles first in, first out,
// saved positions (all 64 bits), the sharing check among the process's own
// openers, the table's life, and the cluster transfers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bks.h"
#include "ownprocess.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tempdir.h"
#include "testconfig.h"
#include "vio.h"
#include "zrcrits.h"
#include "zrmemory.h"
#include "zrport.h"

namespace {

long Opens() { return bksport::CallCount(bksport::Call::kOpen); }

class Vio : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& bytes = "") {
    std::string path = dir_ / name;
    WriteFile(path, bytes);
    return path;
  }
  int Open(const std::string& path, int32_t mode = BKS_READ | BKS_WRITE | BKS_DENY_NONE) {
    int h = vioOpen(path.c_str(), mode);
    if (h >= 0) handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (int h : handles_) vioClose(h);
    vioSetMaxOpenFiles(32000);
    bksport::ClearFaults();
  }
  std::string Read(int h, uint32_t n) {
    std::string bytes(n, '\0');
    int got = vioRead(h, &bytes[0], n);
    return got >= 0 ? bytes.substr(0, static_cast<size_t>(got)) : "error";
  }

  UnfilledGrowth unfilled_;
  TempDir dir_;
  std::vector<int> handles_;
};

TEST_F(Vio, RealHandlesAreReplacedFirstInFirstOut) {
  EXPECT_EQ(vioSetMaxOpenFiles(2), 32000);
  int a = Open(File("a", "aaaaaa"));
  ASSERT_GE(a, 0);
  EXPECT_EQ(Read(a, 2), "aa");
  int b = Open(File("b", "bbbbbb"));
  int c = Open(File("c", "cccccc"));  // closes A's real handle
  ASSERT_GE(c, 0);
  EXPECT_EQ(vioTell(a), 2);  // the saved position

  long opens = Opens();
  EXPECT_EQ(Read(a, 1), "a");  // reopens A at its position, closes B
  EXPECT_EQ(Opens(), opens + 1);
  EXPECT_EQ(Read(a, 1), "a");
  EXPECT_EQ(Read(c, 1), "c");  // C stayed open
  EXPECT_EQ(Opens(), opens + 1);
  EXPECT_EQ(Read(b, 1), "b");  // B was the one closed; now C goes
  EXPECT_EQ(Opens(), opens + 2);
  EXPECT_EQ(Read(a, 1), "a");  // transfers do not reorder the queue
  EXPECT_EQ(Read(c, 1), "c");
  EXPECT_EQ(Opens(), opens + 3);
  // Across several replacements the position holds.
  EXPECT_EQ(Read(a, 9), "a");
  EXPECT_EQ(Read(b, 9), "bbbbb");
}

TEST_F(Vio, AFiveGigabytePositionSurvivesAReplacement) {
  int h = Open(File("big"));
  int32_t high = 1;
  EXPECT_EQ(vioXLseek(h, 0x40000000u, &high, 0), 0x40000000u);
  EXPECT_EQ(vioRelease(3), 0);
  EXPECT_EQ(vioTell(h), 0x40000000);  // low 32 bits of the saved position
  EXPECT_EQ(vioWrite(h, "x", 1), 1);  // reopened at 5 GB
  int32_t sizeHigh = 0;
  EXPECT_EQ(vioXFilesize(h, &sizeHigh), 0x40000001u);
  EXPECT_EQ(sizeHigh, 1);
}

TEST_F(Vio, SharingAmongTheProcesssOwnOpeners) {
  struct Case { int32_t first; int32_t second; bool conflict; } cases[] = {
      {BKS_READ | BKS_DENY_WRITE, BKS_WRITE | BKS_DENY_NONE, true},
      {BKS_READ | BKS_DENY_WRITE, BKS_READ | BKS_DENY_NONE, false},
      {BKS_READ | BKS_WRITE | BKS_DENY_NONE, BKS_READ | BKS_WRITE | BKS_DENY_NONE, false},
      {BKS_READ | BKS_DENY_ALL, BKS_READ | BKS_DENY_NONE, true},
      {BKS_READ | BKS_DENY_READ, BKS_READ | BKS_DENY_NONE, true},
      {BKS_READ | BKS_DENY_NONE, BKS_READ | BKS_DENY_WRITE, false},
      {BKS_WRITE | BKS_DENY_NONE, BKS_READ | BKS_DENY_WRITE, true},  // the new share against the old access
  };
  std::string path = File("shared", "x");
  for (const Case& c : cases) {
    int first = vioOpen(path.c_str(), c.first);
    ASSERT_GE(first, 0);
    long opens = Opens();
    int second = vioOpen(path.c_str(), c.second);
    if (c.conflict) {
      EXPECT_EQ(second, BKS_ACCESS_DENIED) << c.first << " " << c.second;
      EXPECT_EQ(Opens(), opens);  // refused before anything is opened
    } else {
      EXPECT_GE(second, 0) << c.first << " " << c.second;
      vioClose(second);
    }
    vioClose(first);
  }
}

TEST_F(Vio, TheTableLivesWhileAFileIsOpen) {
  EXPECT_EQ(vioClose(-1), 0);
  EXPECT_EQ(vioGetFilename(0), nullptr);
  vioSetMaxOpenFiles(2);
  std::vector<int> hs;
  for (int i = 0; i < 21; ++i) hs.push_back(vioOpen(File("f" + std::to_string(i)).c_str(), BKS_READ));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(hs[i], i);  // grown by 16 past 20
  EXPECT_EQ(vioGetFilename(20), dir_ / "f20");
  vioClose(5);
  vioClose(3);
  EXPECT_EQ(vioOpen(File("g").c_str(), BKS_READ), 5);  // the free list's head
  for (int h : hs) vioClose(h);
  EXPECT_EQ(vioGetFilename(0), nullptr);  // released with the last file
  EXPECT_EQ(vioTell(0), -1);
  int h = Open(File("h"));
  EXPECT_EQ(h, 0);  // a new table: not the free list of the old one
}

int handlerCalls = 0;
unsigned long handlerSize = 0;
int CountingHandler(unsigned long size) {
  ++handlerCalls;
  handlerSize = size;
  return 0;
}

TEST_F(Vio, MemoryFailuresCallTheHandlerAndCloseTheNewHandle) {
  handlerCalls = 0;
  ZrMemoryHandler previous = mmZrSetHandler(CountingHandler);
  std::string path = File("m");
  zrport::FailNextAllocations(1);  // the first table
  long closes = bksport::CallCount(bksport::Call::kClose);
  EXPECT_EQ(vioOpen(path.c_str(), BKS_READ), BKS_NO_MEMORY);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(bksport::CallCount(bksport::Call::kClose), closes + 1);

  int first = Open(path, BKS_READ | BKS_DENY_NONE);
  EXPECT_EQ(first, 0);
  zrport::FailNextAllocations(1);  // the name
  EXPECT_EQ(vioOpen(path.c_str(), BKS_READ | BKS_DENY_NONE), BKS_NO_MEMORY);
  EXPECT_EQ(handlerCalls, 2);
  EXPECT_EQ(handlerSize, path.size() + 1);
  for (int i = 1; i < 20; ++i) ASSERT_EQ(Open(path, BKS_READ | BKS_DENY_NONE), i);
  zrport::FailNextAllocations(1);  // the growth by 16
  EXPECT_EQ(vioOpen(path.c_str(), BKS_READ | BKS_DENY_NONE), BKS_NO_MEMORY);
  EXPECT_EQ(handlerCalls, 3);
  EXPECT_EQ(Open(path, BKS_READ | BKS_DENY_NONE), 20);  // the counters held
  mmZrSetHandler(previous);
}

TEST_F(Vio, OneRetryAfterTheSystemRanOutOfHandles) {
  int a = Open(File("a", "a"));
  bksport::FailCall(bksport::Call::kOpen, 1, EMFILE);
  int b = Open(File("b", "b"));
  EXPECT_GE(b, 0);  // A's real handle made room
  long opens = Opens();
  EXPECT_EQ(Read(a, 1), "a");
  EXPECT_EQ(Opens(), opens + 1);
}

TEST_F(Vio, ClusterTransfers) {
  int h = Open(File("clusters", std::string(1280, 'k')));  // 2.5 clusters of 512
  EXPECT_EQ(vioSetClusterSize(h, 0), 0);
  EXPECT_EQ(vioSetClusterSize(h, 512), 512);
  EXPECT_EQ(vioSetClusterSize(h, 0), 9);
  std::vector<char> buffer(4 * 512);
  EXPECT_EQ(vioCRead(h, 0, buffer.data(), 4), 2u);
  EXPECT_EQ(vioCRead(h, 1, buffer.data(), 1), 1u);
  EXPECT_EQ(vioCFilesize(h), 2u);
  EXPECT_EQ(vioTell(h), 1280);  // left at the end
  std::string block(512, 'w');
  EXPECT_EQ(vioCWrite(h, 3, block.data(), 1), 1u);
  EXPECT_EQ(vioCFilesize(h), 4u);
  EXPECT_EQ(vioCTruncate(h, 5), BKS_TRUNCATE_GROWS);
  EXPECT_EQ(vioCTruncate(h, 1), 0);
  EXPECT_EQ(vioCChSize(h, 6), 0);
  EXPECT_EQ(vioCFilesize(h), 6u);
  EXPECT_EQ(vioCPos(h, 2), 2u);
  EXPECT_EQ(vioTell(h), 1024);
  EXPECT_EQ(vioCRead(h, 1, buffer.data(), 1), 1u);
  EXPECT_EQ(std::string(buffer.data(), 512), std::string(512, '\0'));
}

TEST_F(Vio, OffsetTransfersAdvanceWithCarry) {
  int h = Open(File("x"));
  uint32_t low = 0xFFFFFFFEu;
  int32_t high = 0;
  EXPECT_EQ(vioXWrite(h, &low, &high, "abcd", 4), 0);
  EXPECT_EQ(low, 2u);
  EXPECT_EQ(high, 1);
  char bytes[8];
  low = 0xFFFFFFFEu;
  high = 0;
  EXPECT_EQ(vioXRead(h, &low, &high, bytes, 4), 0);
  EXPECT_EQ(std::string(bytes, 4), "abcd");
  EXPECT_EQ(vioXRead(h, &low, &high, bytes, 4), BKS_END_OF_FILE);
  EXPECT_EQ(low, 2u);  // unchanged at the end
  low = 0;
  EXPECT_EQ(vioXRead(h, &low, &high, bytes, 4), BKS_END_OF_FILE);  // meets the end part way
  EXPECT_EQ(low, 0u);
  bksport::FailCall(bksport::Call::kRead, 1, EIO);
  low = 0xFFFFFFFEu;
  high = 0;
  EXPECT_EQ(vioXRead(h, &low, &high, bytes, 4), BKS_DEVICE_FAILURE);
}

TEST_F(Vio, NeedFlushReopensBeforeEveryRead) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("", "needFlush", "true");
  PublishedConfig published(&config);
  int h = Open(File("n", "0123456789"));
  long opens = Opens();
  EXPECT_EQ(Read(h, 2), "01");
  EXPECT_EQ(Read(h, 2), "23");
  EXPECT_EQ(Opens(), opens + 2);
  char block[4];
  vioSetClusterSize(h, 4);
  EXPECT_EQ(vioCRead(h, 1, block, 1), 1u);
  EXPECT_EQ(Opens(), opens + 3);
  EXPECT_EQ(vioWrite(h, "w", 1), 1);  // writes do not flush
  EXPECT_EQ(Opens(), opens + 3);
}

TEST_F(Vio, BackupSwitchesTheModeAndRollsBackAFailedReopen) {
  int h = Open(File("b", "data"), BKS_READ | BKS_WRITE | BKS_DENY_ALL);
  EXPECT_EQ(vioBackup(h, 1, BKS_READ | BKS_DENY_NONE), 0);
  // Another opener may now read and write beside the backup.
  int error = 0;
  int other = bksopen((dir_ / "b").c_str(), BKS_READ | BKS_WRITE | BKS_DENY_NONE, error);
  EXPECT_GE(other, 0);
  bksclose(other);
  EXPECT_EQ(vioWrite(h, "x", 1), -1);  // read only
  EXPECT_EQ(vioBackup(h, 0, 0), 0);
  EXPECT_EQ(vioWrite(h, "x", 1), 1);
  EXPECT_EQ(vioBackup(h, 1, 0), BKS_NO_ACCESS_MODE);
  EXPECT_EQ(vioWrite(h, "y", 1), 1);  // the previous mode came back
  EXPECT_EQ(ReadFile(dir_ / "b"), "xyta");
  EXPECT_EQ(vioBackup(77, 1, BKS_READ), -1);
}

TEST_F(Vio, GrowthIsFilledUntilFullInitIsSwitchedOff) {
  bksSetGrowthFill(1);
  int h = Open(File("g"));
  EXPECT_EQ(vioXChsize(h, 100, nullptr), 0);
  EXPECT_EQ(vioSetFullInit(h, 0), 0);
  EXPECT_EQ(vioXChsize(h, 200, nullptr), 0);
  EXPECT_EQ(vioSetFullInit(h, 1), 0);
  EXPECT_EQ(vioXChsize(h, 300, nullptr), 0);
  EXPECT_EQ(ReadFile(dir_ / "g"), std::string(100, 'X') + std::string(100, '\0') + std::string(100, 'X'));
  bksSetGrowthFill(-1);
}

TEST_F(Vio, FlushSyncAndNames) {
  std::string path = File("f", "abc");
  int h = Open(path);
  EXPECT_EQ(Read(h, 1), "a");
  long opens = Opens();
  EXPECT_EQ(vioFlush(h), 0);
  EXPECT_EQ(Opens(), opens + 1);
  EXPECT_EQ(Read(h, 1), "b");
  EXPECT_EQ(vioSyncBuf(h), 0);
  EXPECT_EQ(vioGetFilename(h), path);
  EXPECT_EQ(vioFlush(99), -1);
  EXPECT_EQ(vioOpen(nullptr, BKS_READ), BKS_NOT_FOUND);
  EXPECT_EQ(vioOpen((dir_ / "missing").c_str(), BKS_READ), BKS_NOT_FOUND);
  // A failed reopen leaves the entry closed, and a later access tries again.
  vioRelease(1);
  bksport::FailCall(bksport::Call::kOpen, 1, EPERM);
  EXPECT_EQ(vioRead(h, nullptr, 0), BKS_ACCESS_DENIED);
  EXPECT_EQ(Read(h, 1), "c");
}

class CountingSection : public ZrCritSect {
 public:
  CountingSection() : ZrCritSect("vio table") {}
  void Begin() override { ++begins; }
  void Exit() override { ++exits; }
  int begins = 0;
  int exits = 0;
};

// The section guards the sharing check, the entries and the open queue;
// transfers run outside it.
TEST_F(Vio, TheSectionGuardsTheTableAndTheOpenQueueNotTransfers) {
  CountingSection section;
  EXPECT_EQ(vioSetCritSect(&section), nullptr);
  int h = vioOpen(File("s", "abc").c_str(), BKS_READ | BKS_WRITE);
  EXPECT_EQ(section.begins, 2);  // the sharing check, the entry
  EXPECT_EQ(Read(h, 2), "ab");
  EXPECT_EQ(section.begins, 2);  // a transfer on an open handle
  vioRelease(1);
  const int released = section.begins;
  EXPECT_GT(released, 2);
  EXPECT_EQ(Read(h, 1), "c");  // the reopen enters it, the transfer not
  EXPECT_GT(section.begins, released);
  const int reopened = section.begins;
  EXPECT_EQ(Read(h, 1), "");
  EXPECT_EQ(section.begins, reopened);
  EXPECT_EQ(vioClose(h), 0);
  EXPECT_GT(section.begins, reopened);
  EXPECT_EQ(section.exits, section.begins);
  EXPECT_EQ(vioSetCritSect(nullptr), &section);
}

// One thread reads through its handle while another opens and closes
// hundreds of files, growing the table past many steps: the reading
// thread's entry stays where it is and every read sees the file's bytes.
TEST_F(Vio, ReadsGoOnWhileAnotherThreadGrowsAndShrinksTheTable) {
  const int h = Open(File("steady", "0123456789"));
  ASSERT_GE(h, 0);
  std::unique_ptr<ZrCritSect> section(ZrCritSect::MakeLight("vio cs"));
  vioSetCritSect(section.get());
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back(File("f" + std::to_string(i), "x"));
  std::atomic<bool> done{false};
  int wrong = 0;
  std::thread reader([&] {
    char bytes[4];
    while (!done.load()) {
      int32_t high = 0;
      uint32_t low = 3;
      if (vioXRead(h, &low, &high, bytes, 4) != 0 || std::string(bytes, 4) != "3456") ++wrong;
    }
  });
  for (int round = 0; round < 5; ++round) {
    std::vector<int> opened;
    for (const std::string& path : paths) opened.push_back(vioOpen(path.c_str(), BKS_READ | BKS_DENY_NONE));
    for (int other : opened) EXPECT_EQ(vioClose(other), 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  vioSetCritSect(nullptr);
}

// Two threads open and close files of their own at once, as databases of
// one process do: each handle names its own file and every close succeeds
// (under the thread checker: the budget's count is read outside the
// section while the other thread's open counts up under it).
TEST_F(Vio, TwoThreadsOpeningAndClosingAtOnceKeepTheirOwnEntries) {
  std::unique_ptr<ZrCritSect> section(ZrCritSect::MakeLight("vio cs"));
  vioSetCritSect(section.get());
  std::vector<std::string> paths[2];
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 100; ++i) paths[t].push_back(File("t" + std::to_string(t) + "_" + std::to_string(i), "x"));
  int wrong[2] = {0, 0};
  auto work = [&](int t) {
    for (int round = 0; round < 3; ++round) {
      std::vector<int> opened;
      for (const std::string& path : paths[t]) {
        const int h = vioOpen(path.c_str(), BKS_READ | BKS_DENY_NONE);
        const char* name = h >= 0 ? vioGetFilename(h) : nullptr;
        if (name == nullptr || path != name) ++wrong[t];
        opened.push_back(h);
      }
      for (int h : opened)
        if (vioClose(h) != 0) ++wrong[t];
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  vioSetCritSect(nullptr);
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

// One thread switches the growth fill of its handle on and off, backs it
// up and closes it, as a recovery file's writer does, while another opens
// and closes files, whose sharing check reads every entry: the entries'
// state and mode change under the section only (under the thread checker:
// the sharing check met a state word changed outside it).
TEST_F(Vio, AnEntrysStateChangesWhileAnotherThreadOpensFiles) {
  std::unique_ptr<ZrCritSect> section(ZrCritSect::MakeLight("vio cs"));
  vioSetCritSect(section.get());
  const std::string own = File("own", "abc");
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) paths.push_back(File("o" + std::to_string(i), "x"));
  int wrong[2] = {0, 0};
  std::thread opener([&] {
    for (int round = 0; round < 20; ++round)
      for (const std::string& path : paths) {
        const int h = vioOpen(path.c_str(), BKS_READ | BKS_DENY_NONE);
        if (h < 0 || vioClose(h) != 0) ++wrong[1];
      }
  });
  for (int round = 0; round < 200; ++round) {
    const int h = vioOpen(own.c_str(), BKS_READ | BKS_WRITE | BKS_DENY_WRITE);
    if (h < 0) {
      ++wrong[0];
      continue;
    }
    if (vioSetFullInit(h, round % 2) != 0) ++wrong[0];
    if (vioBackup(h, 1, BKS_READ | BKS_DENY_NONE) != 0 || vioBackup(h, 0, 0) != 0) ++wrong[0];
    if (vioClose(h) != 0) ++wrong[0];
  }
  opener.join();
  vioSetCritSect(nullptr);
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
