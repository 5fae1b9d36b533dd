// Crash safety of the file transaction manager on a record store: a child
// process killed for real at each debug stop point, every file call and
// allocation of a commit, a replay and a consistency point failed in turn
// with the unsynced writes dropped as by a power loss, and a child killed
// at random moments while it commits. After each, the store is reopened and
// must hold every commit it returned, whole, and no half of another.
#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "blkmaint.h"
#include "childrun.h"
#include "ftstore.h"
#include "ownprocess.h"
#include "port/bksport.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrmemory.h"
#include "zrport.h"

namespace {

namespace fs = std::filesystem;

// A store holding the commits 1 .. commits; 0 or the first failure.
int CreateStore(const std::string& directory, uint32_t threshold, uint32_t commits) {
  fs::create_directories(directory);
  RecordStore store(directory);
  int result = store.Create(threshold, 1024);
  if (result >= 0) result = store.Open();
  for (uint32_t seq = 1; result >= 0 && seq <= commits; ++seq) result = store.Add(seq, 0);
  store.Close();
  return result < 0 ? result : 0;
}

// The stop points' keys are read once per process, at the first stop point
// reached, and a commit reaches one: where a test sets them, the store is
// made and checked in children, so that the test's own process reaches none.
struct Check {
  int answer = -1;  // of the open
  int held = -1;    // commits the store holds, -1 when a record is wrong
  int headerValid = 0;
};

Check CheckInChild(const std::string& directory) {
  ChildResult child = RunChild([&](int out) {
    RecordStore store(directory);
    int answer = store.Open();
    std::string why;
    Say(out, answer);
    Say(out, answer >= 0 ? store.Verify(why) : -1);
    Say(out, store.RecoveryHeaderValid() ? 1 : 0);
    store.Close();
    _exit(0);
  });
  Check check;
  if (child.words.size() == 3) check = Check{child.words[0], child.words[1], child.words[2]};
  return check;
}

int CreateInChild(const std::string& directory, uint32_t threshold, uint32_t commits) {
  ChildResult child = RunChild([&](int out) {
    Say(out, CreateStore(directory, threshold, commits));
    _exit(0);
  });
  return child.words.size() == 1 ? child.words[0] : -1;
}

class FtCrash : public ::testing::Test {
 protected:
  void TearDown() override {
    bksport::ClearFaults();
    zrport::FailAllocationAfter(-1);
  }
  // A store holding the commits 1 .. commits.
  void MakeStore(const std::string& directory, uint32_t threshold, uint32_t commits) {
    ASSERT_EQ(CreateStore(directory, threshold, commits), 0);
  }
  // Reopens without faults: the answer of the open and the commits held.
  int Reopen(const std::string& directory, int& answer) {
    RecordStore store(directory);
    answer = store.Open();
    if (answer < 0) return -1;
    std::string why;
    int count = store.Verify(why);
    EXPECT_GE(count, 0) << why;
    EXPECT_TRUE(store.RecoveryHeaderValid());
    return count;
  }

  TempDir dir_;
};

// ---- Stop points

struct StopCase {
  const char* what;
  const char* key;           // the stop key set
  uint32_t threshold;        // of group commit, 0 for none
  int countDown;
  std::vector<int> returned; // commits that returned before the kill
  int held;                  // commits the store holds afterwards
};

void RunStopCase(const std::string& directory, const StopCase& c) {
  ChildResult child = RunChild([&](int out) {
    TestConfig config;
    config.Set("debug", "CheckStopFlags", "true");
    config.Set("debug", c.key, "true");
    config.Set("debug", "StopGroupCommitAfterNCommitsNumber", "2");
    config.Set("debug", "StopCountDown", std::to_string(c.countDown));
    config.Set("debug", "KillProgram", "kill -KILL " + std::to_string(getpid()));
    PublishedConfig published(&config);
    RecordStore store(directory);
    if (store.Open() < 0) _exit(2);
    for (uint32_t seq = 1; seq <= 10; ++seq) {
      if (store.Add(seq, 0) < 0) _exit(3);
      Say(out, static_cast<int>(seq));
    }
    _exit(4);  // never stopped
  });
  EXPECT_TRUE(child.Killed()) << c.what << ": " << child.status;
  EXPECT_EQ(child.words, c.returned) << c.what;
  Check check = CheckInChild(directory);
  EXPECT_EQ(check.answer, WARN_FT_RECOVERED) << c.what;
  EXPECT_EQ(check.held, c.held) << c.what;
  EXPECT_EQ(check.headerValid, 1) << c.what;
}

TEST_F(FtCrash, StopPointsKillTheChildWhereTheyStand) {
  IN_OWN_PROCESS();
  const StopCase cases[] = {
      {"after logging, threshold 0", "StopAfterLogging", 0, 3, {1, 2}, 3},
      {"while logging, threshold 0: the entry is not there", "StopWhileLogging", 0, 3, {1, 2}, 2},
      {"physical group commit after logging", "StopPhysicalGroupCommitAfterLogging", 2, 1, {1}, 2},
      {"after the second collected commit", "StopGroupCommitAfterNCommits", 5, 1, {1}, 2},
      {"a count-down of 2: the second commit stops", "StopAfterLogging", 0, 2, {1}, 2},
  };
  int n = 0;
  for (const StopCase& c : cases) {
    std::string directory = dir_ / ("case" + std::to_string(++n));
    ASSERT_EQ(CreateInChild(directory, c.threshold, 0), 0);
    RunStopCase(directory, c);
  }
}

TEST_F(FtCrash, WithoutCheckStopFlagsNothingStops) {
  IN_OWN_PROCESS();
  std::string directory = dir_ / "store";
  MakeStore(directory, 0, 0);
  ChildResult child = RunChild([&](int out) {
    TestConfig config;
    config.Set("debug", "StopAfterLogging", "true");
    config.Set("debug", "KillProgram", "kill -KILL " + std::to_string(getpid()));
    PublishedConfig published(&config);
    RecordStore store(directory);
    if (store.Open() < 0) _exit(2);
    for (uint32_t seq = 1; seq <= 3; ++seq) {
      if (store.Add(seq, 0) < 0) _exit(3);
      Say(out, static_cast<int>(seq));
    }
    store.Close();
    _exit(0);
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
  EXPECT_EQ(child.words, (std::vector<int>{1, 2, 3}));
}

TEST_F(FtCrash, WhatAKillProgramThatFailsPrints) {
  IN_OWN_PROCESS();
  struct Case {
    const char* program;
    const char* printed;
  };
  const Case cases[] = {
      {"false", "WARNING: system call: KillServer, err = 1\n"},  // its exit status
      {"/nonexistent/kill -9", "WARNING: system call: KillServer, err = 2\n"},  // the start's error
      {"", ""},  // nothing to run
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string directory = dir_ / ("case" + std::to_string(++n));
    ASSERT_EQ(CreateInChild(directory, 0, 0), 0);
    std::string log = dir_ / ("stderr" + std::to_string(n));
    ChildResult child = RunChild([&](int out) {
      (void)!freopen(log.c_str(), "w", stderr);
      TestConfig config;
      config.Set("debug", "CheckStopFlags", "1");
      config.Set("debug", "StopAfterLogging", "1");
      config.Set("debug", "KillProgram", c.program);
      PublishedConfig published(&config);
      RecordStore store(directory);
      if (store.Open() < 0) _exit(2);
      Say(out, store.Add(1, 0));
      store.Close();
      _exit(0);
    });
    EXPECT_EQ(child.words, (std::vector<int>{0})) << c.program;
    EXPECT_EQ(ReadFile(log), c.printed) << c.program;
  }
}

// ---- Faults in turn, then a power loss

struct FaultRun {
  int answer = 0;  // of the operation under faults
  long used = 0;   // calls (or allocations) it made
  bool inconsistent = false;  // the manager asks for recovery afterwards
};

enum class Fault { kFileCall, kAllocation };

// In a child: `prepare` runs without faults, then `operation` with the nth
// call of the kind failed; the unsynced writes are dropped as the child
// ends, leaving the files as a power loss would.
template <typename Prepare, typename Operation>
FaultRun RunFaulted(const std::string& directory, Fault fault, int nth, Prepare prepare, Operation operation,
                    bksport::Call kind = bksport::Call::kAny) {
  ChildResult child = RunChild([&](int out) {
    // Memory that cannot be had is a failure of the call, not the end.
    mmZrSetHandler([](unsigned long) { return 0; });
    RecordStore store(directory);
    bksport::RecordWrites(true);
    if (!prepare(store)) _exit(2);
    long before = fault == Fault::kFileCall ? bksport::CallCount(kind) : zrport::AllocationCount();
    if (fault == Fault::kFileCall) bksport::FailCall(kind, nth, EIO);
    else zrport::FailAllocationAfter(nth - 1);
    int answer = operation(store);
    long used = (fault == Fault::kFileCall ? bksport::CallCount(kind) : zrport::AllocationCount()) -
                before;
    bksport::ClearFaults();
    zrport::FailAllocationAfter(-1);
    Say(out, answer);
    Say(out, static_cast<int>(used));
    FileTransactionManager* manager = store.Manager();
    Say(out, manager != nullptr && (manager->GetRecoveryMode() & FileTransactionManager::INCONSISTENT) ? 1 : 0);
    bksport::DropUnsyncedWrites();
    store.Abandon();
    _exit(0);
  });
  FaultRun run;
  if (child.words.size() == 3) {
    run.answer = child.words[0];
    run.used = child.words[1];
    run.inconsistent = child.words[2] != 0;
  } else {
    run.used = -1;
  }
  return run;
}

// Copies the template store for one run.
std::string Fresh(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  return to;
}

struct FaultSetting {
  const char* what;
  uint32_t threshold;
  Fault fault;
};

const FaultSetting kSettings[] = {
    {"file calls, threshold 0", 0, Fault::kFileCall},
    {"allocations, threshold 0", 0, Fault::kAllocation},
    {"file calls, group commit", 3, Fault::kFileCall},
    {"allocations, group commit", 3, Fault::kAllocation},
};

TEST_F(FtCrash, ACommitFailedAtEachCallInTurn) {
  for (const FaultSetting& setting : kSettings) {
    std::string base = dir_ / "template";
    fs::remove_all(base);
    // Three commits: under group commit the third was physical.
    MakeStore(base, setting.threshold, 3);
    int runs = 0;
    for (int nth = 1;; ++nth) {
      std::string directory = Fresh(base, dir_ / "run");
      FaultRun run = RunFaulted(
          directory, setting.fault, nth,
          [&](RecordStore& store) {
            // Under group commit one commit is collected first.
            return store.Open() >= 0 && (setting.threshold == 0 || store.Add(4, 0) == 0);
          },
          [&](RecordStore& store) { return store.Add(setting.threshold == 0 ? 4 : 5, 0); });
      ASSERT_GE(run.used, 0) << setting.what << " " << nth;
      int answer = 0;
      int held = Reopen(directory, answer);
      ASSERT_GE(answer, 0) << setting.what << " " << nth;
      if (setting.threshold == 0) {
        // Every returned commit survives, the interrupted one whole or not at all.
        EXPECT_TRUE(held == 3 || held == 4) << setting.what << " " << nth << ": " << held;
        if (run.answer >= 0) {
          EXPECT_EQ(held, 4) << setting.what << " " << nth;
        }
      } else {
        // A prefix that reaches the last physical group commit.
        EXPECT_TRUE(held >= 3 && held <= 5) << setting.what << " " << nth << ": " << held;
      }
      ++runs;
      if (nth > run.used) break;  // the fault was no longer reached
    }
    EXPECT_GE(runs, 2) << setting.what;  // the fault was met at least once
  }
}

// A commit whose new blocks make megabytes: they reach the file and its
// sync before the entry, which holds only the blocks that were there. With
// each file call failed in turn and the unsynced writes dropped, the store
// holds the commits before it and the whole commit or nothing of it; one
// that returned holds after the power loss too.
TEST_F(FtCrash, ACommitOfManyNewBlocksFailedAtEachCallInTurn) {
  const uint32_t kRecords = 30000;  // some 5 MB of records in 64-byte blocks
  std::string base = dir_ / "template";
  MakeStore(base, 0, 3);
  int runs = 0;
  for (int nth = 1;; ++nth) {
    std::string directory = Fresh(base, dir_ / "run");
    FaultRun run = RunFaulted(
        directory, Fault::kFileCall, nth, [](RecordStore& store) { return store.Open() >= 0; },
        [&](RecordStore& store) { return store.AddMany(4, kRecords); });
    ASSERT_GE(run.used, 0) << nth;
    int answer = 0;
    int held = Reopen(directory, answer);
    ASSERT_GE(answer, 0) << nth;
    EXPECT_TRUE(held == 3 || held == static_cast<int>(3 + kRecords)) << nth << ": " << held;
    if (run.answer >= 0) {
      EXPECT_EQ(held, static_cast<int>(3 + kRecords)) << nth;
    }
    ++runs;
    if (nth > run.used) break;  // the fault was no longer reached
  }
  EXPECT_GE(runs, 2);
}

// The sync of the new blocks written ahead of a commit's entry covers the
// pages of the commits before it as well, which only their entries bring
// back once a failed sync lost them. With each sync failed in turn, then
// a consistency point and a power loss, the commit that returned before
// stays.
TEST_F(FtCrash, AFailedSyncAheadOfTheEntryKeepsTheCommitsBefore) {
  const uint32_t kRecords = 30000;  // some 5 MB of records in 64-byte blocks
  std::string base = dir_ / "template";
  MakeStore(base, 0, 3);
  for (int nth = 1;; ++nth) {
    std::string directory = Fresh(base, dir_ / "run");
    FaultRun run = RunFaulted(
        directory, Fault::kFileCall, nth, [](RecordStore& store) { return store.Open() >= 0 && store.Add(4, 0) >= 0; },
        [&](RecordStore& store) {
          const int answer = store.AddMany(5, kRecords);
          store.Manager()->ConsistencyPoint();  // as the database's close takes one
          return answer;
        },
        bksport::Call::kSync);
    ASSERT_GE(run.used, 0) << nth;
    int answer = 0;
    int held = Reopen(directory, answer);
    ASSERT_GE(answer, 0) << nth;
    EXPECT_TRUE(held == 4 || held == static_cast<int>(4 + kRecords)) << nth << ": " << held;
    if (run.answer >= 0) {
      EXPECT_EQ(held, static_cast<int>(4 + kRecords)) << nth;
    }
    if (nth > run.used) break;  // the fault was no longer reached
  }
}

// A physical truncation cuts off blocks that entries still in the recovery
// file name. A commit that grows the file again writes its many new blocks
// ahead of its entry into that room; a replay of the older entries after a
// power loss must not put their bytes over the new records.
TEST_F(FtCrash, ACommitOfManyNewBlocksAfterATruncationSurvivesTheReplay) {
  const uint32_t kRecords = 30000;  // some 5 MB of records in 64-byte blocks
  std::string directory = dir_ / "store";
  MakeStore(directory, 0, 3);
  ChildResult child = RunChild([&](int out) {
    RecordStore store(directory);
    bksport::RecordWrites(true);
    int result = store.Open();
    if (result >= 0) result = store.AddMany(4, kRecords);
    if (result >= 0) result = store.AddAndDropAtEnd(10000);
    if (result >= 0) result = BlkTruncateLogical(store.Handle(), nullptr);
    if (result >= 0) result = BlkTruncatePhysical(store.Handle(), nullptr);
    if (result >= 0) result = store.AddMany(4 + kRecords, kRecords);
    Say(out, result);
    bksport::DropUnsyncedWrites();
    store.Abandon();
    _exit(0);
  });
  ASSERT_EQ(child.words, (std::vector<int>{0}));
  int answer = 0;
  EXPECT_EQ(Reopen(directory, answer), static_cast<int>(3 + 2 * kRecords));
  EXPECT_GE(answer, 0);
}

TEST_F(FtCrash, AReplayFailedAtEachCallInTurn) {
  // A store whose last commits are only in the recovery file.
  std::string base = dir_ / "template";
  MakeStore(base, 0, 2);
  RunChild([&](int) {
    RecordStore store(base);
    bksport::RecordWrites(true);
    if (store.Open() < 0) _exit(2);
    for (uint32_t seq = 3; seq <= 5; ++seq) store.Add(seq, 0);
    bksport::DropUnsyncedWrites();  // the database writes were never synced
    store.Abandon();
    _exit(0);
  });
  for (Fault fault : {Fault::kFileCall, Fault::kAllocation}) {
    for (int nth = 1;; ++nth) {
      std::string directory = Fresh(base, dir_ / "run");
      FaultRun run = RunFaulted(
          directory, fault, nth, [](RecordStore&) { return true; },
          [](RecordStore& store) { return store.Open(); });
      ASSERT_GE(run.used, 0) << nth;
      int answer = 0;
      EXPECT_EQ(Reopen(directory, answer), 5) << nth;
      EXPECT_GE(answer, 0) << nth;
      if (nth > run.used) {
        EXPECT_EQ(run.answer, WARN_FT_RECOVERED);
        break;
      }
    }
  }
}

TEST_F(FtCrash, AConsistencyPointFailedAtEachCallInTurn) {
  for (const FaultSetting& setting : kSettings) {
    std::string base = dir_ / "template";
    fs::remove_all(base);
    MakeStore(base, setting.threshold == 0 ? 0 : 10, 3);
    for (int nth = 1;; ++nth) {
      std::string directory = Fresh(base, dir_ / "run");
      FaultRun run = RunFaulted(
          directory, setting.fault, nth,
          [&](RecordStore& store) { return store.Open() >= 0 && store.Add(4, 0) == 0 && store.Add(5, 0) == 0; },
          [](RecordStore& store) { return store.Manager()->ConsistencyPoint(); });
      ASSERT_GE(run.used, 0) << setting.what << " " << nth;
      int answer = 0;
      int held = Reopen(directory, answer);
      ASSERT_GE(answer, 0) << setting.what << " " << nth;
      if (setting.threshold == 0 || run.answer >= 0) {
        EXPECT_EQ(held, 5) << setting.what << " " << nth;
      } else {
        EXPECT_TRUE(held >= 3 && held <= 5) << setting.what << " " << nth << ": " << held;
      }
      if (nth > run.used) {
        EXPECT_EQ(run.answer, 0) << setting.what;
        break;
      }
    }
  }
}

// Every failed read, write, sync or size change of a commit, a physical
// group commit, a replay at open or a consistency point reaches its caller
// as a negative code, and the store holds its commits afterwards. Only a
// failed write of the database files behind a synchronised entry lets a
// commit stand: the manager asks for recovery, and the reopen replays it.
TEST_F(FtCrash, EveryFailedTransferReachesTheCallerAsANegativeCode) {
  struct Operation {
    const char* what;
    uint32_t threshold;
    int held;   // commits the store holds after a reopen, at least
    int after;  // and after the operation
    std::function<bool(RecordStore&)> prepare;
    std::function<int(RecordStore&)> run;
  };
  const Operation operations[] = {
      {"commit", 0, 3, 4, [](RecordStore& store) { return store.Open() >= 0; },
       [](RecordStore& store) { return store.Add(4, 0); }},
      {"physical group commit", 2, 3, 5,
       [](RecordStore& store) { return store.Open() >= 0 && store.Add(4, 0) == 0; },
       [](RecordStore& store) { return store.Add(5, 0); }},
      {"replay at open", 0, 5, 5, [](RecordStore&) { return true; },
       [](RecordStore& store) { return store.Open(); }},
      {"consistency point", 10, 3, 4,
       [](RecordStore& store) { return store.Open() >= 0 && store.Add(4, 0) == 0; },
       [](RecordStore& store) { return store.Manager()->ConsistencyPoint(); }},
  };
  const bksport::Call kinds[] = {bksport::Call::kRead, bksport::Call::kWrite, bksport::Call::kSync,
                                 bksport::Call::kSize};
  for (const Operation& operation : operations) {
    std::string base = dir_ / "template";
    fs::remove_all(base);
    MakeStore(base, operation.threshold, 3);
    if (operation.held == 5) {
      // Commits 4 and 5 only in the recovery file: the database writes were never synced.
      RunChild([&](int) {
        RecordStore store(base);
        bksport::RecordWrites(true);
        if (store.Open() < 0) _exit(2);
        for (uint32_t seq = 4; seq <= 5; ++seq) store.Add(seq, 0);
        bksport::DropUnsyncedWrites();
        store.Abandon();
        _exit(0);
      });
    }
    for (bksport::Call kind : kinds) {
      for (int nth = 1;; ++nth) {
        std::string directory = Fresh(base, dir_ / "run");
        FaultRun run = RunFaulted(directory, Fault::kFileCall, nth, operation.prepare, operation.run, kind);
        const std::string where = std::string(operation.what) + ", kind " +
                                  std::to_string(static_cast<int>(kind)) + ", call " + std::to_string(nth);
        ASSERT_GE(run.used, 0) << where;
        if (nth > run.used) {
          EXPECT_GE(run.answer, 0) << where;
          break;
        }
        int answer = 0;
        const int held = Reopen(directory, answer);
        EXPECT_GE(answer, 0) << where;
        if (run.answer >= 0 && run.inconsistent && kind == bksport::Call::kWrite) {
          EXPECT_EQ(held, operation.after) << where;
          continue;
        }
        EXPECT_LT(run.answer, 0) << where;
        EXPECT_GE(held, operation.held) << where;
      }
    }
  }
}

TEST_F(FtCrash, ATornLastWrite) {
  struct Case {
    uint32_t threshold;
    size_t keep;   // bytes of the last write that reached the disk
    bool drop;     // the other unsynced writes are lost too
    int least;     // commits the store must hold
  };
  const Case cases[] = {
      // Threshold 0: the recovery file is written through; the torn write
      // is the database's, which the replay writes again.
      {0, 0, false, 6}, {0, 100, false, 6}, {0, 512, true, 6},
      // Group commit: the torn write is the last entry's first page.
      {3, 0, false, 3}, {3, 20, false, 3}, {3, 512, false, 3}, {3, 1000, false, 3}, {3, 2048, true, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string directory = dir_ / ("case" + std::to_string(++n));
    MakeStore(directory, c.threshold, 3);
    RunChild([&](int) {
      RecordStore store(directory);
      if (store.Open() < 0) _exit(2);
      bksport::RecordWrites(true);
      for (uint32_t seq = 4; seq <= 6; ++seq) store.Add(seq, 0);
      bksport::TearLastWrite(c.keep);
      if (c.drop) bksport::DropUnsyncedWrites();
      store.Abandon();
      _exit(0);
    });
    int answer = 0;
    int held = Reopen(directory, answer);
    EXPECT_GE(answer, 0) << n;
    EXPECT_GE(held, c.least) << n;
    EXPECT_LE(held, 6) << n;
  }
}

// A consistency point that empties the recovery file writes its first page
// anew over the first entries of the fill before, and a power loss keeps
// any of the 512-byte sectors written since the last sync. Here the power
// fails at each call of the point in turn, and of the recovery file's
// sectors not synchronised the first one written is lost and the others
// kept: had the whole page been written at once, the old first sector (the
// header and the old first entry's head) would stay beside the new zeros,
// the old first entry end short with the old second one whole behind it,
// and the open fail with -2263. The files were synchronised before the
// emptying: the store opens and holds every commit.
TEST_F(FtCrash, APowerLossInAConsistencyPointKeepingSomeSectorsLeavesAStoreThatOpens) {
  for (uint32_t threshold : {0u, 4u}) {
    const std::string base = dir_ / ("template" + std::to_string(threshold));
    MakeStore(base, threshold, 3);
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("threshold " + std::to_string(threshold) + ", power lost at call " + std::to_string(nth));
      const std::string directory = Fresh(base, dir_ / "run");
      ChildResult child = RunChild([&](int out) {
        RecordStore store(directory);
        if (store.Open() < 0) _exit(2);
        // A first entry larger than a page, so that the second begins
        // behind the first page.
        if (store.AddMany(4, 100) < 0 || store.Add(104, 0) < 0 || store.Add(105, 0) < 0) _exit(3);
        bksport::RecordWrites(true);
        const long before = bksport::CallCount(bksport::Call::kAny);
        bksport::InjectFault(bksport::Call::kAny, nth, bksport::Fault::kPowerLoss, 0);
        store.Manager()->ConsistencyPoint();
        Say(out, static_cast<int>(bksport::CallCount(bksport::Call::kAny) - before));
        bool first = true;
        bksport::DropUnsyncedWritesKeeping(512, [&](const std::string& path, size_t) {
          if (path.size() < 4 || path.compare(path.size() - 4, 4, ".rcy") != 0) return true;
          const bool lost = first;
          first = false;
          return !lost;
        });
        store.Abandon();
        _exit(0);
      });
      ASSERT_EQ(child.status, 0);
      ASSERT_EQ(child.words.size(), 1u);
      int answer = 0;
      EXPECT_EQ(Reopen(directory, answer), 105);
      EXPECT_GE(answer, 0);
      if (nth > child.words[0]) break;
    }
  }
}

// ---- Killed at random moments

void KillRounds(const std::string& directory, uint32_t threshold, int rounds, uint32_t seed) {
  std::mt19937 random(seed);
  int held = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round % 25 == 0) {
      fs::remove_all(directory);
      fs::create_directories(directory);
      RecordStore store(directory);
      ASSERT_EQ(store.Create(threshold, 1024), 0);
      held = 0;
    }
    int start = held + 1;
    ChildResult child = RunChild(
        [&](int out) {
          RecordStore store(directory);
          if (store.Open() < 0) _exit(2);
          for (int seq = start;; ++seq) {
            if (store.Add(static_cast<uint32_t>(seq), 0) < 0) _exit(3);
            Say(out, seq);
          }
        },
        static_cast<int>(random() % 30000));
    ASSERT_TRUE(child.Killed()) << "round " << round << ": " << child.status;
    int last = child.words.empty() ? held : child.words.back();
    RecordStore store(directory);
    int answer = store.Open();
    ASSERT_GE(answer, 0) << "round " << round;
    std::string why;
    int count = store.Verify(why);
    ASSERT_GE(count, 0) << "round " << round << ": " << why;
    // Every commit named on the pipe is there, at most the one in flight more.
    EXPECT_GE(count, last) << "round " << round;
    EXPECT_LE(count, last + 1) << "round " << round;
    held = count;
  }
}

int Rounds() {
  const char* rounds = std::getenv("ZR_KILL_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 200;
}

// The kill points' seed: ZR_KILL_SEED, else a fresh one, so that repeated
// runs try new points; a failure names it for the rerun.
uint32_t Seed() {
  const char* seed = std::getenv("ZR_KILL_SEED");
  if (seed != nullptr && *seed != 0) return static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
  return std::random_device{}();
}

// A session's last entry torn where it crossed into its next page, with an
// earlier session's entries still behind it in the file: those entries sit
// at the same places with the same contents, and must not pass for entries
// that followed the torn one (which would make the replay report damage) or
// be replayed themselves.
TEST_F(FtCrash, ATornLastEntryBeforeAnEarlierSessionsEntriesEndsTheReplay) {
  for (uint32_t threshold : {0u, 4u}) {
    SCOPED_TRACE("threshold " + std::to_string(threshold));
    const std::string store = dir_ / ("store" + std::to_string(threshold));
    const std::string before = dir_ / ("before" + std::to_string(threshold));
    fs::create_directories(store);
    {
      RecordStore made(store);
      ASSERT_EQ(made.Create(threshold, 1024), 0);
    }
    fs::copy(store, before, fs::copy_options::recursive);
    const std::string recovery = RecordStore(store).RecoveryPath();
    const std::string empty = ReadFile(recovery);
    auto fresh = [&] {
      fs::remove_all(store);
      fs::copy(before, store, fs::copy_options::recursive);
    };
    // The last page of the recovery file that differs from the fresh one.
    auto lastPage = [&](const std::string& bytes) {
      size_t last = 0;
      for (size_t page = 0; page * RCY_PAGE_SIZE < bytes.size(); ++page)
        if (bytes.compare(page * RCY_PAGE_SIZE, RCY_PAGE_SIZE, empty, page * RCY_PAGE_SIZE, RCY_PAGE_SIZE) != 0)
          last = page;
      return last;
    };
    // A session of `commits` commits from the fresh files, then a crash (a
    // child that ends without closing anything).
    auto session = [&](uint32_t commits) {
      fresh();
      return RunChild([&](int) {
        RecordStore crashing(store);
        if (crashing.Open() < 0) _exit(2);
        for (uint32_t seq = 1; seq <= commits; ++seq)
          if (crashing.Add(seq, 0) < 0) _exit(3);
        _exit(0);
      });
    };
    // Session B's commits: the fewest whose last entry crosses into a page
    // that one commit less did not reach.
    uint32_t commits = 1;
    for (size_t reached = 0;; ++commits) {
      ASSERT_LT(commits, 64u);
      ASSERT_EQ(session(commits).status, 0);
      const size_t last = lastPage(ReadFile(recovery));
      if (last > reached) break;
      reached = last;
    }
    // Session A: six commits more.
    ASSERT_EQ(session(commits + 6).status, 0);
    const std::string earlier = ReadFile(recovery);
    // Session B again: the same first commits, written to the same places.
    ASSERT_EQ(session(commits).status, 0);
    std::string bytes = ReadFile(recovery);
    // The last page B wrote goes back to what session A left there.
    const size_t last = lastPage(bytes);
    ASSERT_GT(last, 0u);
    ASSERT_GE(earlier.size(), (last + 1) * RCY_PAGE_SIZE);
    bytes.replace(last * RCY_PAGE_SIZE, RCY_PAGE_SIZE, earlier, last * RCY_PAGE_SIZE, RCY_PAGE_SIZE);
    WriteFile(recovery, bytes);
    int answer = 0;
    int held = Reopen(store, answer);
    EXPECT_GE(answer, 0);
    EXPECT_LE(held, static_cast<int>(commits));
  }
}

TEST_F(FtCrash, KilledAtRandomMomentsWithoutGroupCommit) {
  uint32_t seed = Seed();
  SCOPED_TRACE("ZR_KILL_SEED=" + std::to_string(seed));
  KillRounds(dir_ / "store", 0, Rounds(), seed);
}

TEST_F(FtCrash, KilledAtRandomMomentsUnderGroupCommit) {
  uint32_t seed = Seed();
  SCOPED_TRACE("ZR_KILL_SEED=" + std::to_string(seed));
  KillRounds(dir_ / "store", 4, Rounds(), seed);
}

}  // namespace
