// The service's query gives other threads a moment every
// `indexedQueryConcurrency` entries: the database's reader lock when the
// thread holds exactly one reader level, the process's one section when the
// thread entered it once; with a second level or a second entry nothing is
// given up and the waiting thread comes only after the query.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "querytestutil.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrcrits.h"
#include "zridxmod.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrmimidx.h"
#include "zrmimscan.h"
#include "zrobjid.h"
#include "zrprocess.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

namespace {

class YieldBase : public ZrBase {
 public:
  explicit YieldBase(const std::string& directory) {
    logicalName_ = "people";
    SetPhysicalName(ZrString(directory.c_str()));
  }
};

std::string Key(uint32_t number) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}

// Matches every key.
class EveryKey : public ZrQTree {
 public:
  int Match(ZrQueryComparison*, void*) override { return 1; }
  void PrintText(std::string& out, uint32_t) const override { out += "EveryKey"; }
  int ToQuery(ZrQuery*) override { return 0; }
  void SetCovered(unsigned short) override {}
};

// The process's lock set at the given level, in place before the base is
// made (the base takes its own manager's level from it).
class ProcessLocks {
 public:
  explicit ProcessLocks(uint32_t level) : previous_(ZrProcessThreadMgr()), own_(new ZrThreadMgr(nullptr, level, 0)) {
    ZrProcessThreadMgr() = own_.get();
  }
  ~ProcessLocks() { ZrProcessThreadMgr() = previous_; }
  ZrThreadMgr* Get() const { return own_.get(); }

 private:
  ZrThreadMgr* previous_;
  std::unique_ptr<ZrThreadMgr> own_;
};

// An index over more entries than one release period, queried whole while
// the test holds the lock and another thread waits for it.
class YieldingQuery : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    path.SetKeyLengthValue(8);
    ZrIndexSessionContext creating(&base, 1);
    ASSERT_EQ(service.OpenSession(&creating), 0);
    ZrIndexOpenContext open(&path, 14, 20);
    ASSERT_EQ(service.CreateIndex(ZrString("yield"), &open, spec), 0);
    const uint32_t entries = 2 * ZrMimQueryConcurrency() + 1;
    for (uint32_t n = 0; n < entries; ++n) {
      std::string image = Key(n);
      unsigned char stored[16];
      ZrRef ref(ZrObjId(0, n + 1, 0), 1, ZrClassId(7, 0));
      const uint32_t length = ZrRef::Store(stored, &ref, 0, 1);
      ZrSimpleIndexDataStream keys(1, &image[0], 8), data(1, stored, length);
      ASSERT_EQ(service.InsertData(spec, &keys, &data), 0);
    }
    entries_ = entries;
  }
  void TearDown() override {
    if (spec != nullptr) service.CloseIndex(spec);
    service.CloseSession(nullptr);
  }

  // The whole index; the number of results.
  int QueryAll(unsigned long& found) {
    ZrQList results(base.GetTypeMgr(), 100);
    ZrQSpec query(base.GetTypeMgr(), 0, nullptr, ZrClassId(7, 0));
    query.treeArgs = new ZrIdxTreeArgs(nullptr, 1, 10, 8);
    query.results = &results;
    ZrTreeBounds range;
    if (query.treeArgs->AppendRange(range) != 0) return -1;
    EveryKey filter;
    query.filter = &filter;
    const int answer = service.Query(spec, &query);
    found = results.GetNum();
    return answer;
  }

  ProcessLocks locks{GetParam()};
  TempDir dir;
  YieldBase base{dir.path()};
  ZrBPlusTreeIndexService service;
  ZrIndexTypeMP path{nullptr, nullptr, 0};
  ZrIndexSpec* spec = nullptr;
  uint32_t entries_ = 0;
};

class YieldingReaderQuery : public YieldingQuery {};
class YieldingSectionQuery : public YieldingQuery {};

}  // namespace

// A section a caller holds across the query: it counts its leaving and
// entering; one that cannot be left keeps the lock in place.
class CallerFrame : public ZrReleaseFrame {
 public:
  explicit CallerFrame(bool canLeave) : canLeave_(canLeave) {}
  bool CanLeave() override { return canLeave_; }
  void Leave() override { ++left; }
  void Enter() override { ++entered; }
  int left = 0;
  int entered = 0;

 private:
  bool canLeave_;
};

// The database's reader lock: with one reader level held (and every
// caller's section leavable) a writer already waiting when the query
// starts gets in before the query answers; with two levels, or a section
// that cannot be left, it comes only after the test has ended its levels.
// A thread holding no level gives nothing up and takes nothing.
TEST_P(YieldingReaderQuery, ASingleReaderLevelLetsAWaitingWriterIn) {
  ZrThreadMgr* threads = base.ThreadMgr();
  ASSERT_NE(threads, nullptr);
  ASSERT_FALSE(threads->HasOneCS());
  auto writerWaits = [&] {
    Traced traced;
    threads->PrintStatus();
    return traced.Text().find("wait_wr #1") != std::string::npos;
  };
  enum Frame { kNoFrame, kLeavable, kStuck };
  struct Case {
    const char* what;
    int levels;
    Frame frame;
    bool inDuringQuery;
  };
  const Case cases[] = {
      {"one reader level", 1, kNoFrame, true},
      {"two reader levels", 2, kNoFrame, false},
      {"one reader level and a section left for the moment", 1, kLeavable, true},
      {"one reader level and a section that cannot be left", 1, kStuck, false},
      {"no reader level", 0, kNoFrame, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(threads->HoldsNoReaderOrWriter());
    std::unique_ptr<CallerFrame> frame(c.frame == kNoFrame ? nullptr : new CallerFrame(c.frame == kLeavable));
    for (int i = 0; i < c.levels; ++i) threads->BeginReader("test");
    ASSERT_EQ(threads->HoldsOneReader(), c.levels == 1);
    std::atomic<bool> writerIn{false};
    std::thread writer;
    // Without a level held the writer would not wait: it comes afterwards.
    if (c.levels > 0) {
      writer = std::thread([&] {
        threads->BeginWriter("writer", 0);
        writerIn = true;
        threads->EndWriter("writer", 0);
      });
      while (!writerWaits()) ZrThreadSwitch();
    }
    unsigned long found = 0;
    const int answer = QueryAll(found);
    const bool inDuringQuery = writerIn;
    // The query took back what it gave up, and took nothing more.
    const bool stillOne = threads->HoldsOneReader();
    const bool holdsNothing = threads->HoldsNoReaderOrWriter();
    for (int i = 0; i < c.levels; ++i) threads->EndReader("test");
    if (writer.joinable()) writer.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(found, entries_);
    EXPECT_EQ(inDuringQuery, c.inDuringQuery);
    EXPECT_EQ(stillOne, c.levels == 1);
    EXPECT_EQ(holdsNothing, c.levels == 0);
    if (frame != nullptr) {
      EXPECT_EQ(frame->left, frame->entered);
      EXPECT_EQ(frame->left > 0, c.frame == kLeavable);
    }
    EXPECT_TRUE(threads->HoldsNoReaderOrWriter());
  }
}

// The process's one section: entered once, a thread waiting for it gets in
// before the query answers; entered twice, it stays held throughout.
TEST_P(YieldingSectionQuery, TheOneSectionEnteredOnceLetsAWaitingThreadIn) {
  ZrThreadMgr* process = locks.Get();
  ASSERT_TRUE(process->HasOneCS());
  ZrCritSect* one = process->GetCriticalSection(ZrThreadMgr::ZrCSZrMgr, 0);
  ASSERT_NE(one, nullptr);
  struct Case {
    const char* what;
    int entries;
    bool inDuringQuery;
  };
  const Case cases[] = {
      {"entered once", 1, true},
      {"entered twice", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.entries; ++i) process->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "test");
    ASSERT_EQ(process->HoldsTheOneSectionOnce(), c.entries == 1);
    std::atomic<bool> otherIn{false};
    std::thread other([&] {
      process->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "other");
      otherIn = true;
      process->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "other");
    });
    while (one->Waiting() == 0) ZrThreadSwitch();
    unsigned long found = 0;
    const int answer = QueryAll(found);
    const bool inDuringQuery = otherIn;
    // The query entered the section again: the test's entries are held.
    const int heldAfter = one->HeldByCaller();
    for (int i = 0; i < c.entries; ++i) process->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "test");
    other.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(found, entries_);
    EXPECT_EQ(inDuringQuery, c.inDuringQuery);
    EXPECT_GT(heldAfter, 0);
    EXPECT_TRUE(otherIn);
    EXPECT_EQ(one->HeldByCaller(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllNamedLocks, YieldingReaderQuery, ::testing::Values(ZrThreadMgr::GetAllCS()));
INSTANTIATE_TEST_SUITE_P(OneSection, YieldingSectionQuery, ::testing::Values(ZrThreadMgr::GetOneCS()));
