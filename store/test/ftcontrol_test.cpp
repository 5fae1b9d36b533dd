// Recovery control: the recovery file's names, switching recovery on, off
// and reconfiguring it, consistency points, raising the modification stamp
// (and repairing a raise a crash cut short), the external backup, and the
// chunked backup transfer.
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <thread>

#include "port/bksport.h"
#include "childrun.h"
#include "ftinternal.h"
#include "fttest.h"
#include "testclock.h"
#include "zrerrcodes.h"
#include "zrrcyfile.h"

namespace {

using Ft = FileTransactionManager;

class FtControl : public FtTest {
 protected:
  tbh_t* Recovered(Ft& manager, uint32_t threshold = 0, uint32_t memoryKB = 1024) {
    Name(manager);
    tbh_t* tbh = CreateFile(manager);
    EXPECT_EQ(manager.EnableRecovery(10, 0, "", threshold, memoryKB, 0), 0);
    return tbh;
  }
  // The data and index files of a database, created under `manager`.
  void CreateTwoFiles(Ft& manager, tbh_t* (&files)[2], const std::string& companion = "") {
    Name(manager, companion);
    for (int f = 0; f < 2; ++f) {
      files[f] = CreateFile(manager, kTwoFiles[f]);
      ASSERT_NE(files[f], nullptr);
    }
  }
  // With writes recorded from here on, a commit of a block in each file:
  // block 2 of the first filled with 'a', block 3 of the second with 'b'.
  void CommitABlockOfEach(Ft& manager, tbh_t* (&files)[2]) {
    bksport::RecordWrites(true);
    ASSERT_EQ(manager.Begin(Context(0), 0, 0), 1);
    for (int f = 0; f < 2; ++f) ASSERT_EQ(Put(files[f], 2 + f, static_cast<char>('a' + f)), 0);
    ASSERT_EQ(manager.Commit(Context(0), 0, 0), 0);
  }
  // The file's modification stamp set on disk, without a manager.
  void SetStamp(const char* name, const TbStamp& stamp) {
    tbh_t* raw = nullptr;
    uint32_t blockSize = 0;
    uint32_t flags = 0;
    ASSERT_EQ(TbOpen(Path(name).c_str(), BKS_READ | BKS_WRITE, blockSize, flags, nullptr, raw), 0);
    ASSERT_EQ(TbSetModificationStamp(raw, stamp), 0);
    TbClose(raw);
  }
  static constexpr const char* kTwoFiles[2] = {"objects.dat", "objects.idx"};
  RcyHeader RecoveryHeader() const {
    std::string bytes = ReadFile(RecoveryPath());
    RcyHeader header{};
    EXPECT_EQ(RcyDecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), header), 0);
    return header;
  }
};

TEST_F(FtControl, RecoveryFileNames) {
  Ft manager;
  ASSERT_EQ(manager.RecoveryFileNameEx(Path("objects.dat").c_str(), 1, 1, ""), 0);
  EXPECT_EQ(manager.VerifyNoOldRecoveryFile(), 0);
  // A data file's name: its directory, "recovery", and the file's name; a
  // plain file there is a recovery file of the old layout.
  std::filesystem::create_directories(dir_ / "recovery");
  WriteFile(dir_ / "recovery/objects.dat", "old");
  EXPECT_EQ(manager.VerifyNoOldRecoveryFile(), ERR_RCY_VERSION);
  // A database directory: "recovery" below it, the old file "objects.dat"
  // (data) or "_objects.dat" (dictionary) inside.
  ASSERT_EQ(manager.RecoveryFileNameEx(dir_.path().c_str(), 0, 0, ""), 0);
  EXPECT_EQ(manager.VerifyNoOldRecoveryFile(), 0);
  WriteFile(dir_ / "recovery/_objects.dat", "old");
  EXPECT_EQ(manager.VerifyNoOldRecoveryFile(), ERR_RCY_VERSION);
  // One file's recovery file lies in its own directory under "recovery".
  std::filesystem::remove(dir_ / "recovery/objects.dat");
  ASSERT_EQ(manager.RecoveryFileNameEx(Path("objects.dat").c_str(), 1, 1, ""), 0);
  tbh_t* tbh = CreateFile(manager, "objects.dat", 4, TB_FLAG_BLOCK_FILE | TB_FLAG_SINGLE_FILE);
  ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "recovery/objects.dat/data0000.rcy"));
  EXPECT_EQ(manager.VerifyNoOldRecoveryFile(), 0);  // a directory now
  TbClose(tbh);
  Ft again;
  ASSERT_EQ(again.RecoveryFileNameEx(Path("objects.dat").c_str(), 1, 1, ""), 0);
  ASSERT_EQ(OpenFile(again, tbh), 0);
  EXPECT_EQ(again.GetRecoveryFile()->FileCount(), 1u);
  TbClose(tbh);
}

TEST_F(FtControl, SwitchingRecoveryOnAndOff) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager);
  uint32_t initial, maximum, actual, threshold, memory;
  uint16_t include;
  char path[BKS_MAX_PATH];
  char redirection[BKS_MAX_PATH];
  EXPECT_EQ(manager.RecoveryState(initial, maximum, actual, path, redirection, threshold, memory, include),
            ERR_RCY_NOT_ON);
  EXPECT_EQ(manager.DisableRecovery(0), ERR_RCY_NOT_ON);
  EXPECT_EQ(manager.ConfigureRecovery(10, 0, "", 0, 0, 0), ERR_RCY_NOT_ON);
  ASSERT_EQ(manager.EnableRecovery(10, 0, "", 2, 64, 1), 0);
  EXPECT_EQ(manager.GetRecoveryMode(), Ft::RECOVERY_ON);
  EXPECT_TRUE(tbh->flags & TB_FLAG_RECOVERY);
  EXPECT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), ERR_RCY_ALREADY_ON);
  ASSERT_EQ(manager.RecoveryState(initial, maximum, actual, path, redirection, threshold, memory, include), 0);
  EXPECT_EQ(actual, 12u);
  EXPECT_EQ(threshold, 2u);
  EXPECT_EQ(memory, 64u);
  EXPECT_EQ(include, 1);
  EXPECT_EQ(std::string(path), dir_ / "recovery");
  EXPECT_EQ(std::string(redirection), ".");
  // Reconfiguring takes a consistency point first.
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a', 1), 0);
  ASSERT_EQ(manager.ConfigureRecovery(20, 0, "", 0, 64, 1), 0);
  EXPECT_TRUE(BodyEmpty());
  EXPECT_EQ(RecoveryHeader().actualKB, 20u);
  EXPECT_EQ(RecoveryHeader().transactionThreshold, 0u);
  ASSERT_EQ(manager.DisableRecovery(0), 0);
  EXPECT_FALSE(std::filesystem::exists(RecoveryPath()));
  EXPECT_FALSE(tbh->flags & TB_FLAG_RECOVERY);
  EXPECT_EQ(manager.GetRecoveryMode(), 0);
  TbClose(tbh);
  // The flag is on the disk: the next attach finds no recovery to open.
  Ft again;
  Name(again);
  ASSERT_EQ(OpenFile(again, tbh), 0);
  EXPECT_EQ(again.GetRecoveryFile(), nullptr);
  TbClose(tbh);
}

TEST_F(FtControl, EnableLeavesAnExistingFileAlone) {
  std::filesystem::create_directories(dir_ / "recovery");
  WriteFile(RecoveryPath(), "someone's");
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager);
  EXPECT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), ERR_RCY_EXISTS);
  EXPECT_EQ(ReadFile(RecoveryPath()), "someone's");
  EXPECT_EQ(manager.GetRecoveryMode(), 0);
  EXPECT_FALSE(tbh->flags & TB_FLAG_RECOVERY);
  TbClose(tbh);
}

// A recovery file that the data file does not name, as a power loss while
// recovery was switched on or off leaves one: switching recovery on
// replaces it when it holds nothing to replay (its creation stopped before
// its header, a body with no record, a link file naming such a file or
// none, the notice of a stamp raise: one stamp change alone), and
// otherwise answers -2260 and leaves it as it was.
TEST_F(FtControl, EnableReplacesAFileLeftWithNothingToReplayAndKeepsOneHoldingEntries) {
  std::string emptyBody;
  std::string withEntry;
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager);
    emptyBody = ReadFile(RecoveryPath());
    ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
    ASSERT_FALSE(BodyEmpty());
    withEntry = ReadFile(RecoveryPath());
    ASSERT_EQ(manager.DisableRecovery(0), 0);
    TbClose(tbh);
  }
  const std::string elsewhere = dir_ / "elsewhere";
  unsigned char image[RCY_LINK_SIZE];
  ASSERT_EQ(RcyEncodeLink(kFileStamp, kFileStamp, elsewhere.c_str(), image), 0);
  const std::string link(reinterpret_cast<const char*>(image), RCY_LINK_SIZE);
  // The header with one stamp change behind it (the notice of a raise of
  // the modification stamp), then `next`.
  auto stampChange = [&](uint32_t next) {
    std::string file = emptyBody;
    auto* body = reinterpret_cast<unsigned char*>(&file[RCY_HEADER_SIZE]);
    RcyPutWord(body, RCY_TAG_STAMP);
    RcyPutWord(body + RCY_STAMP_RECORD_SIZE, next);
    return file;
  };
  const struct {
    const char* what;
    std::string left;   // at the recovery file's place
    bool linked;        // a link file, naming `named` in another directory
    std::string named;  // "-" for no file
    int answer;
  } cases[] = {
      {"an empty file", "", false, "", 0},
      {"zeros where the header goes", std::string(4096, '\0'), false, "", 0},
      {"a header with no record behind it", emptyBody, false, "", 0},
      {"a header with an entry behind it", withEntry, false, "", ERR_RCY_EXISTS},
      {"a stamp change alone", stampChange(RCY_TAG_END), false, "", 0},
      {"a stamp change and a record", stampChange(RCY_TAG_STAMP), false, "", ERR_RCY_EXISTS},
      {"a link naming no file", link, true, "-", 0},
      {"a link naming a file with no record", link, true, emptyBody, 0},
      {"a link naming a file with an entry", link, true, withEntry, ERR_RCY_EXISTS},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "recovery");
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(dir_ / "recovery");
    WriteFile(RecoveryPath(), c.left);
    if (c.linked && c.named != "-") {
      std::filesystem::create_directories(elsewhere);
      WriteFile(elsewhere + "/data0000.rcy", c.named);
    }
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    ASSERT_EQ(OpenFile(manager, tbh), 0) << c.what;
    EXPECT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), c.answer) << c.what;
    if (c.answer == 0) {
      EXPECT_EQ(manager.GetRecoveryMode(), 1) << c.what;
      EXPECT_TRUE(tbh->flags & TB_FLAG_RECOVERY) << c.what;
      EXPECT_EQ(RecoveryHeader().version, RCY_VERSION) << c.what;
      EXPECT_TRUE(BodyEmpty()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(elsewhere)) << c.what;
      EXPECT_EQ(manager.DisableRecovery(0), 0) << c.what;
    } else {
      EXPECT_EQ(manager.GetRecoveryMode(), 0) << c.what;
      EXPECT_FALSE(tbh->flags & TB_FLAG_RECOVERY) << c.what;
      EXPECT_EQ(ReadFile(RecoveryPath()), c.left) << c.what;
      if (c.linked) {
        EXPECT_EQ(ReadFile(elsewhere + "/data0000.rcy"), c.named) << c.what;
      }
    }
    TbClose(tbh);
  }
}

// A header write or sync that fails while recovery is switched on may still
// leave the flag on the disk (the pages stay in the cache and may be written
// later). The process then ends without closing, its writes kept: whatever
// the header says, the next attach must find what it names.
TEST_F(FtControl, AFailedEnableNeverLeavesTheFlagWithoutItsFile) {
  for (bksport::Call kind : {bksport::Call::kWrite, bksport::Call::kSync}) {
    for (int nth = 1;; ++nth) {
      std::filesystem::remove_all(dir_ / "recovery");
      std::filesystem::remove(Path());
      {
        Ft manager;
        Name(manager);
        tbh_t* made = CreateFile(manager);
        TbClose(made);
      }
      ChildResult child = RunChild([&](int out) {
        Ft* manager = new Ft;
        Name(*manager);
        tbh_t* tbh = nullptr;
        if (OpenFile(*manager, tbh) < 0) _exit(2);
        long before = bksport::CallCount(kind);
        bksport::FailCall(kind, nth, EIO);
        Say(out, manager->EnableRecovery(10, 0, "", 0, 0, 0));
        Say(out, static_cast<int>(bksport::CallCount(kind) - before));
        _exit(0);
      });
      ASSERT_EQ(child.words.size(), 2u) << nth;
      Ft manager;
      Name(manager);
      tbh_t* tbh = nullptr;
      int reopened = OpenFile(manager, tbh);
      EXPECT_GE(reopened, 0) << "call " << nth << " of kind " << static_cast<int>(kind) << " failed, the enable answered "
                             << child.words[0];
      if (reopened >= 0) TbClose(tbh);
      if (nth > child.words[1]) break;  // the fault was not met: every call was tried
    }
  }
}

TEST_F(FtControl, DisablingUnderGroupCommitKeepsTheCollectedCommits) {
  Ft manager;
  tbh_t* tbh = Recovered(manager, 5);
  ASSERT_EQ(Transaction(manager, tbh, 2, 'g', 0), 0);
  EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
  ASSERT_EQ(manager.DisableRecovery(0), 0);
  EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL);
  EXPECT_EQ(OnDisk(2), Fill('g'));
  EXPECT_EQ(Get(tbh, 2), Fill('g'));
  TbClose(tbh);
}

// Under durable group commit a commit can wait in the pending level for an
// entry: behind an entry still on its way to the disk, or left for the
// next entry. Switching recovery off writes it to the file as well.
TEST_F(FtControl, DisablingUnderDurableGroupCommitKeepsThePendingCommits) {
  struct Case {
    const char* what;
    bool secondLogsNow;
  };
  const Case cases[] = {{"behind an entry on its way", true}, {"left for the next entry", false}};
  for (const Case& c : cases) {
    UseDirectory(c.what[0] == 'b' ? "behind" : "left");
    Ft manager;
    tbh_t* tbh = Recovered(manager, 0);
    ASSERT_EQ(manager.UseDurableGroupCommit(), 0) << c.what;
    uint64_t ticket = 0;
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1) << c.what;
    ASSERT_EQ(Put(tbh, 2, 'g'), 0) << c.what;
    ASSERT_EQ(manager.CommitDurably(Context(0), ticket), 0) << c.what;
    ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1) << c.what;
    ASSERT_EQ(Put(tbh, 3, 'h'), 0) << c.what;
    ASSERT_EQ(manager.CommitDurably(Context(0), ticket, c.secondLogsNow), 0) << c.what;
    EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT) << c.what;
    ASSERT_EQ(manager.DisableRecovery(0), 0) << c.what;
    EXPECT_EQ(manager.GetTransactionState(), Ft::NORMAL) << c.what;
    EXPECT_EQ(OnDisk(2), Fill('g')) << c.what;
    EXPECT_EQ(OnDisk(3), Fill('h')) << c.what;
    EXPECT_EQ(Get(tbh, 3), Fill('h')) << c.what;
    TbClose(tbh);
  }
}

TEST_F(FtControl, ConsistencyPoints) {
  Ft manager;
  tbh_t* tbh = Recovered(manager, 5);
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a', 0), 0);
  ASSERT_EQ(Transaction(manager, tbh, 2, 'b', 0), 0);
  EXPECT_EQ(OnDisk(1), std::string(kBlock, '\0'));
  EXPECT_FALSE(BodyEmpty());
  ASSERT_EQ(manager.ConsistencyPoint(), 0);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(2), Fill('b'));
  EXPECT_TRUE(BodyEmpty());
  EXPECT_EQ(manager.PendingCommits(), 0u);
  // Group commit goes on from there.
  ASSERT_EQ(Transaction(manager, tbh, 3, 'c', 0), 0);
  EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
  EXPECT_EQ(Get(tbh, 3), Fill('c'));
  TbClose(tbh);
  EXPECT_EQ(OnDisk(3), Fill('c'));
}

// Under group commit a consistency point whose sync of the recovery file
// fails reports that step (write recovery), not a write of the database.
TEST_F(FtControl, AConsistencyPointReportsAFailedRecoverySyncAsItsStep) {
  Ft manager;
  tbh_t* tbh = Recovered(manager, 5);
  FailureCapture failures;
  tbh->ioCallback = &failures;
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a', 0), 0);
  ASSERT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
  bksport::FailCall(bksport::Call::kSync, 1, EIO);
  EXPECT_LT(manager.ConsistencyPoint(), 0);
  bksport::ClearFaults();
  EXPECT_TRUE(failures.Has(10, 4101, 1));
  EXPECT_FALSE(failures.Has(10, 4099, 1));
  tbh->ioCallback = nullptr;
  TbClose(tbh);
}

// A consistency point syncs both files a recovery file covers, the second
// beside the first or after it, before it empties the recovery file, and
// answers a failed sync: a failure of one file's sync neither goes
// unanswered nor leaves the other file unsynced. A power loss right after
// the point keeps the commit's block in each file whose sync succeeded.
TEST_F(FtControl, AConsistencyPointSyncsEveryFileAndAnswersAFailedOne) {
  struct Case {
    const char* name;
    int failing;  // the file whose sync fails, -1 for none
  };
  const Case cases[] = {{"every sync succeeds", -1}, {"the first file's", 0}, {"the second's", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseDirectory(std::string("case") + std::to_string(c.failing + 1));
    Ft manager;
    tbh_t* files[2] = {};
    ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files));
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 5, 1024, 0), 0);
    ASSERT_NO_FATAL_FAILURE(CommitABlockOfEach(manager, files));
    if (c.failing >= 0)
      bksport::InjectFaultOnFile(bksport::Call::kSync, 1, bksport::Fault::kFail, EIO, kTwoFiles[c.failing]);
    const int point = manager.ConsistencyPoint();
    if (c.failing < 0) {
      EXPECT_EQ(point, 0);
      EXPECT_TRUE(BodyEmpty());
    } else {
      EXPECT_LT(point, 0);
      EXPECT_FALSE(BodyEmpty());  // the recovery file still holds the commit
    }
    bksport::ClearFaults();
    bksport::DropUnsyncedWrites();
    bksport::RecordWrites(false);
    for (int f = 0; f < 2; ++f) {
      if (f != c.failing) {
        EXPECT_EQ(OnDisk(2 + f, kTwoFiles[f]), Fill(static_cast<char>('a' + f))) << kTwoFiles[f];
      }
    }
    for (tbh_t* tbh : files) TbClose(tbh);
  }
}

// While a test counts the file calls, a consistency point syncs its two
// files one after another in their order, so that the nth sync meets the
// same file in every run: with the first file's sync held up the second's
// has not begun, and the nth sync failed loses, after a power loss, the
// commit's block of the nth file alone.
TEST_F(FtControl, AConsistencyPointSyncsItsFilesInTheirOrderWhileCallsAreCounted) {
  for (int failing = -1; failing < 2; ++failing) {
    SCOPED_TRACE(failing);
    UseDirectory(std::string("order") + std::to_string(failing + 1));
    Ft manager;
    tbh_t* files[2] = {};
    ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files));
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 1024, 0), 0);
    ASSERT_NO_FATAL_FAILURE(CommitABlockOfEach(manager, files));
    const long before = bksport::CallCount(bksport::Call::kSync);
    if (failing < 0) {
      bksport::InjectFault(bksport::Call::kSync, 1, bksport::Fault::kStall, 20000);
      std::atomic<int> point{1000};
      std::thread pointing([&] { point = manager.ConsistencyPoint(); });
      for (int i = 0; i < 2000 && bksport::Stalled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(bksport::Stalled(), 1);
      // Time for syncs on other threads to begin, were there any.
      for (int i = 0; i < 100 && bksport::CallCount(bksport::Call::kSync) == before + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(bksport::CallCount(bksport::Call::kSync), before + 1);
      bksport::ReleaseStalled();
      pointing.join();
      EXPECT_EQ(point.load(), 0);
    } else {
      bksport::FailCall(bksport::Call::kSync, failing + 1, EIO);
      EXPECT_LT(manager.ConsistencyPoint(), 0);
    }
    bksport::ClearFaults();
    bksport::DropUnsyncedWrites();
    bksport::RecordWrites(false);
    for (int f = 0; f < 2; ++f)
      EXPECT_EQ(OnDisk(2 + f, kTwoFiles[f]),
                f == failing ? std::string(kBlock, '\0') : Fill(static_cast<char>('a' + f)))
          << kTwoFiles[f];
    for (tbh_t* tbh : files) TbClose(tbh);
  }
}

// Without a recovery file nothing brings back what a failed sync lost: a
// consistency point syncs the files one after another in their order and
// the first failure ends it, so that after a power loss a commit over both
// files is in both or in neither, or in the first file alone (the data file
// before the index that names its objects), never in the second alone.
TEST_F(FtControl, AConsistencyPointWithoutARecoveryFileStopsAtTheFirstFailedSync) {
  const struct {
    const char* name;
    int failing;      // the nth sync of the point that fails, 0 for none
    int answer;       // the point's answer
    long syncs;       // the sync calls it made
    bool kept[2];     // each file's block after the power loss
  } cases[] = {{"every sync succeeds", 0, 0, 2, {true, true}},
               {"the first file's", 1, -2032, 1, {false, false}},
               {"the second's", 2, -2032, 2, {true, false}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseDirectory(std::string("plain") + std::to_string(c.failing));
    Ft manager;
    tbh_t* files[2] = {};
    ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files));
    ASSERT_EQ(manager.GetRecoveryFile(), nullptr);
    ASSERT_NO_FATAL_FAILURE(CommitABlockOfEach(manager, files));
    const long before = bksport::CallCount(bksport::Call::kSync);
    if (c.failing > 0) bksport::FailCall(bksport::Call::kSync, c.failing, EIO);
    EXPECT_EQ(manager.ConsistencyPoint(), c.answer);
    EXPECT_EQ(bksport::CallCount(bksport::Call::kSync) - before, c.syncs);
    bksport::ClearFaults();
    bksport::DropUnsyncedWrites();
    bksport::RecordWrites(false);
    for (int f = 0; f < 2; ++f)
      EXPECT_EQ(OnDisk(2 + f, kTwoFiles[f]), c.kept[f] ? Fill(static_cast<char>('a' + f)) : std::string(kBlock, '\0'))
          << kTwoFiles[f];
    for (tbh_t* tbh : files) TbClose(tbh);
  }
}

TEST_F(FtControl, TheModificationStampRisesBySecondsAtLeast) {
  TestClock clock(1789000000);
  Ft manager;
  tbh_t* tbh = Recovered(manager);
  TbStamp before = tbh->modified;
  ASSERT_EQ(manager.IncreaseModificationStamp(), 0);
  TbStamp first = tbh->modified;
  ASSERT_EQ(manager.IncreaseModificationStamp(), 0);
  TbStamp second = tbh->modified;
  EXPECT_FALSE(first == before);
  EXPECT_TRUE(second == ft::StampPlusSecond(first));
  EXPECT_TRUE(RecoveryHeader().modified == second);
  EXPECT_TRUE(BodyEmpty());
  TbClose(tbh);
  Ft again;
  Name(again);
  ASSERT_EQ(OpenFile(again, tbh), 0);
  EXPECT_TRUE(tbh->modified == second);
  TbClose(tbh);
}

TEST_F(FtControl, AStampChangeCutShortIsRepairedAtTheNextAttach) {
  const TbStamp later{2026, 5, 6, 7, 8, 10};
  struct Case {
    const char* what;
    bool dataNew;   // the data file carries the new stamp
    bool indexNew;  // the index file carries it
    int answer;     // of the attach
  };
  const Case cases[] = {
      {"no file changed yet: back to the old stamp", false, false, WARN_FT_RECOVERED},
      {"one file changed: the other follows", true, false, WARN_RCY_STAMP_ONLY},
      {"both changed", true, true, WARN_FT_RECOVERED},
  };
  int n = 0;
  for (const Case& c : cases) {
    UseDirectory("case" + std::to_string(++n));
    {
      Ft manager;
      Name(manager);
      tbh_t* data = CreateFile(manager);
      tbh_t* index = CreateFile(manager, "objects.idx");
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
      // The stamp change logged, then the crash.
      ASSERT_EQ(manager.GetRecoveryFile()->DbVersionUpdate(later), 0);
      if (c.dataNew) {
        ASSERT_EQ(TbSetModificationStamp(data, later), 0);
      }
      if (c.indexNew) {
        ASSERT_EQ(TbSetModificationStamp(index, later), 0);
      }
      TbClose(index);
      TbClose(data);
    }
    TbStamp expected = c.dataNew || c.indexNew ? later : kFileStamp;
    Ft manager;
    Name(manager, "objects.idx");
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data), c.answer) << c.what;
    EXPECT_TRUE(data->modified == expected) << c.what;
    EXPECT_TRUE(RecoveryHeader().modified == expected) << c.what;
    EXPECT_TRUE(BodyEmpty()) << c.what;
    tbh_t* index = nullptr;
    ASSERT_EQ(OpenFile(manager, index, "objects.idx"), 0) << c.what;
    EXPECT_TRUE(index->modified == expected) << c.what;
    TbClose(index);
    TbClose(data);
  }
}

// Without a recovery file the raise rewrites each file's header in place
// and syncs the files one after the other. A power loss at any write or
// sync of it (the pages not yet durable lost, or some of them kept) leaves
// files that open together again, both at the old stamp or both at the new
// one, and are raised again; an uncut raise leaves no file behind it.
TEST_F(FtControl, APowerLossInARaiseWithoutRecoveryLeavesTheFilesAtOneStamp) {
  struct Loss {
    const char* name;
    bksport::Call call;
    long value;
    const char* kept;  // the file whose pages not yet durable stay written (none: all lost)
  };
  const Loss losses[] = {
      {"a power loss tearing a write", bksport::Call::kWrite, 100, nullptr},
      {"a power loss at a sync", bksport::Call::kSync, 0, nullptr},
      {"a power loss at a sync keeping the index file's writes", bksport::Call::kSync, 0, "objects.idx"},
      {"a power loss at a sync keeping the data file's writes", bksport::Call::kSync, 0, "objects.dat"},
  };
  auto stampOf = [](const TbStamp& stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", stamp.year, stamp.month, stamp.day,
                  stamp.hour, stamp.minute, stamp.second);
    return std::string(text);
  };
  TestClock clock(1789000000);
  const std::string old = stampOf(kFileStamp);
  const std::string fresh = stampOf(ft::StampNow());
  int n = 0;
  for (const Loss& loss : losses) {
    for (int nth = 0;; ++nth) {
      const std::string what = std::string(loss.name) + " at call " + std::to_string(nth);
      UseDirectory("loss" + std::to_string(++n));
      std::string raised;
      bool met = false;
      {
        Ft manager;
        tbh_t* files[2] = {};
        ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1]));
        for (tbh_t* file : files) ASSERT_EQ(TbSyncBuffers(file), 0);
        bksport::RecordWrites(true);
        if (nth > 0) bksport::InjectFault(loss.call, nth, bksport::Fault::kPowerLoss, loss.value);
        const int answer = manager.IncreaseModificationStamp();
        met = bksport::PowerLost();
        raised = stampOf(files[0]->modified);
        bksport::ClearFaults();
        if (loss.kept == nullptr) {
          bksport::DropUnsyncedWrites();
        } else {
          const std::string kept = std::string("/") + loss.kept;
          bksport::DropUnsyncedWritesKeeping(kBlock, [&](const std::string& path, size_t) {
            return path.size() >= kept.size() && path.compare(path.size() - kept.size(), kept.size(), kept) == 0;
          });
        }
        bksport::RecordWrites(false);
        EXPECT_EQ(answer < 0, met) << what;
        for (tbh_t* file : files) TbClose(file);
      }
      if (!met) {
        EXPECT_EQ(raised, fresh) << what;
        EXPECT_FALSE(std::filesystem::exists(base_ + "/recovery")) << what;
      }
      std::string stamps[2];
      for (int again = 0; again < 2; ++again) {
        Ft manager;
        Name(manager, kTwoFiles[1]);
        tbh_t* files[2] = {};
        for (int f = 0; f < 2; ++f) {
          ASSERT_EQ(OpenFile(manager, files[f], kTwoFiles[f]), 0) << what << (again ? ", raised again" : "");
          stamps[f] = stampOf(files[f]->modified);
        }
        EXPECT_EQ(stamps[0], stamps[1]) << what;
        if (again == 0) {
          EXPECT_TRUE(stamps[0] == old || stamps[0] == fresh) << what << ": " << stamps[0];
          EXPECT_EQ(manager.IncreaseModificationStamp(), 0) << what;
        }
        for (tbh_t* file : files) TbClose(file);
      }
      if (nth > 0 && !met) break;
    }
  }
}

// A raise without recovery while the index file is not attached: the
// index file follows the new stamp when it is attached later in the
// session, durably before a power loss; attached in no later session, it
// follows at the next open. So it does after a second raise of the
// session, and with recovery switched on after the raise. Either way both
// files open together.
TEST_F(FtControl, AnIndexFileNotAttachedAtARaiseWithoutRecoveryFollowsItsStamp) {
  const struct {
    const char* what;
    bool attachedLater;
    int raises;
    bool recovery;  // switched on after the raises
  } cases[] = {
      {"attached later in the session", true, 1, false},
      {"not attached in the session", false, 1, false},
      {"attached later in a session raised twice", true, 2, false},
      {"not attached in a session raised twice", false, 2, false},
      {"attached later, recovery switched on after the raise", true, 1, true},
      {"not attached, recovery switched on after the raise", false, 1, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    UseDirectory("late" + std::to_string(++n));
    {
      Ft creating;
      tbh_t* files[2] = {};
      ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(creating, files, kTwoFiles[1]));
      for (tbh_t* file : files) TbClose(file);
    }
    TbStamp raised{};
    {
      Ft manager;
      Name(manager, kTwoFiles[1]);
      tbh_t* data = nullptr;
      ASSERT_EQ(OpenFile(manager, data), 0) << c.what;
      bksport::RecordWrites(true);
      for (int r = 0; r < c.raises; ++r) ASSERT_EQ(manager.IncreaseModificationStamp(), 0) << c.what;
      raised = data->modified;
      if (c.recovery) {
        ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0) << c.what;
      }
      tbh_t* index = nullptr;
      if (c.attachedLater) {
        ASSERT_EQ(OpenFile(manager, index, kTwoFiles[1]), 0) << c.what;
        EXPECT_EQ(std::filesystem::exists(RecoveryPath()), c.recovery) << c.what;
      }
      bksport::DropUnsyncedWrites();
      if (index != nullptr) TbClose(index);
      bksport::RecordWrites(false);
      TbClose(data);
    }
    Ft manager;
    Name(manager, kTwoFiles[1]);
    tbh_t* files[2] = {};
    for (int f = 0; f < 2; ++f) {
      ASSERT_EQ(OpenFile(manager, files[f], kTwoFiles[f]), 0) << c.what;
      EXPECT_TRUE(files[f]->modified == raised) << c.what << " " << kTwoFiles[f];
    }
    EXPECT_EQ(std::filesystem::exists(RecoveryPath()), c.recovery) << c.what;
    for (tbh_t* file : files) TbClose(file);
  }
}

// A pair that a raise without recovery cut short left apart, as its notice
// explains (the index file behind, or the data file), opens read-only at
// the new stamp and writes nothing: the files and the notice stay as they
// were, and the next writable open brings the file behind along. Files
// apart that the notice does not explain are refused either way.
TEST_F(FtControl, AReadOnlyOpenTakesAPairItsRaiseNoticeExplains) {
  const TbStamp other{2020, 1, 2, 3, 4, 5};
  const struct {
    const char* what;
    const char* behind;     // the file taken back to the stamp before the raise
    const TbStamp* stamp;   // and to which stamp (null: the one before the raise)
    int answer;
  } cases[] = {
      {"the index file behind", kTwoFiles[1], nullptr, 0},
      {"the data file behind", kTwoFiles[0], nullptr, 0},
      {"the index file at a stamp the notice does not name", kTwoFiles[1], &other, ERR_FT_STAMP},
  };
  int n = 0;
  for (const auto& c : cases) {
    UseDirectory("readonly" + std::to_string(++n));
    TbStamp raised{};
    std::string notice;
    {
      Ft manager;
      tbh_t* files[2] = {};
      ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1]));
      TbClose(files[1]);
      ASSERT_EQ(manager.IncreaseModificationStamp(), 0) << c.what;
      raised = files[0]->modified;
      notice = ReadFile(RecoveryPath());
      TbClose(files[0]);
    }
    // Both files at the new stamp, then the one named taken back.
    SetStamp(kTwoFiles[1], raised);
    SetStamp(c.behind, c.stamp != nullptr ? *c.stamp : kFileStamp);
    const std::string before[] = {ReadFile(Path(kTwoFiles[0])), ReadFile(Path(kTwoFiles[1]))};
    for (const int mode : {BKS_READ, BKS_READ | BKS_WRITE}) {
      const std::string what = std::string(c.what) + (mode == BKS_READ ? ", read-only" : ", writable");
      Ft manager;
      Name(manager, kTwoFiles[1]);
      tbh_t* files[2] = {};
      int answer = 0;
      for (int f = 0; f < 2 && answer == 0; ++f) {
        uint32_t blockSize = 0;
        uint32_t flags = 0;
        answer = TbOpen(Path(kTwoFiles[f]).c_str(), mode, blockSize, flags, &manager, files[f]);
      }
      EXPECT_EQ(answer, c.answer) << what;
      if (answer == 0) {
        for (int f = 0; f < 2; ++f) EXPECT_TRUE(files[f]->modified == raised) << what << " " << kTwoFiles[f];
      }
      for (tbh_t* file : files) {
        if (file != nullptr) TbClose(file);
      }
      const bool wrote = mode != BKS_READ && c.answer == 0;
      EXPECT_EQ(ReadFile(Path(kTwoFiles[0])) == before[0] && ReadFile(Path(kTwoFiles[1])) == before[1], !wrote)
          << what;
      EXPECT_EQ(std::filesystem::exists(RecoveryPath()), !wrote) << what;
      if (!wrote) {
        EXPECT_TRUE(ReadFile(RecoveryPath()) == notice) << what;
      }
    }
  }
}

// The notice of a raise whose index file was not attached, left on disk
// for the next open, meets a session whose attach skips its checks or
// leaves the recovery file alone, and that raises the stamp or switches
// recovery on with the index file still not attached: the file behind
// follows first, a raise goes on from the stamp the notice named, and the
// database opens together afterwards.
TEST_F(FtControl, ANoticeLeftForTheNextOpenOutlivesASessionThatSkippedIt) {
  const struct {
    const char* what;
    int mode;
    bool recovery;    // the session switches recovery on instead of raising
    bool dataBehind;  // the data file at the notice's old stamp, the index file at its new one
  } cases[] = {
      {"skipping the checks, raising", Ft::SKIP_CHECKS, false, false},
      {"leaving the recovery file alone, raising", Ft::LEAVE_RECOVERY_FILE, false, false},
      {"skipping the checks, switching recovery on", Ft::SKIP_CHECKS, true, false},
      {"the data file behind, skipping the checks, raising", Ft::SKIP_CHECKS, false, true},
  };
  TestClock clock(1789000000);
  int n = 0;
  for (const auto& c : cases) {
    UseDirectory("skipped" + std::to_string(++n));
    TbStamp noticed{};
    {
      Ft manager;
      tbh_t* files[2] = {};
      ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1]));
      TbClose(files[1]);
      ASSERT_EQ(manager.IncreaseModificationStamp(), 0) << c.what;
      noticed = files[0]->modified;
      TbClose(files[0]);
    }
    ASSERT_TRUE(std::filesystem::exists(RecoveryPath())) << c.what;
    if (c.dataBehind) {
      SetStamp(kTwoFiles[0], kFileStamp);
      SetStamp(kTwoFiles[1], noticed);
    }
    TbStamp stamp{};
    {
      Ft manager;
      Name(manager, kTwoFiles[1]);
      manager.SetRecoveryMode(c.mode);
      tbh_t* data = nullptr;
      ASSERT_EQ(OpenFile(manager, data), 0) << c.what;
      if (c.recovery) {
        EXPECT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0) << c.what;
      } else {
        EXPECT_EQ(manager.IncreaseModificationStamp(), 0) << c.what;
      }
      stamp = data->modified;
      EXPECT_TRUE(stamp == (c.recovery ? noticed : ft::StampPlusSecond(noticed))) << c.what;
      TbClose(data);
    }
    Ft manager;
    Name(manager, kTwoFiles[1]);
    tbh_t* files[2] = {};
    for (int f = 0; f < 2; ++f) {
      const int opened = OpenFile(manager, files[f], kTwoFiles[f]);
      EXPECT_EQ(opened, 0) << c.what << " " << kTwoFiles[f];
      if (opened >= 0) {
        EXPECT_TRUE(files[f]->modified == stamp) << c.what << " " << kTwoFiles[f];
      }
    }
    for (tbh_t* file : files) {
      if (file != nullptr) TbClose(file);
    }
  }
}

// The recovery file of a database whose attach leaves it alone (the first
// file's header names it, no recovery file is taken into use) stays as it
// was through a raise: the raise writes no notice in its place.
TEST_F(FtControl, ARaiseBesideARecoveryFileLeftAloneKeepsIt) {
  {
    Ft manager;
    tbh_t* files[2] = {};
    ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1]));
    ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
    for (tbh_t* file : files) TbClose(file);
  }
  const std::string before = ReadFile(RecoveryPath());
  Ft manager;
  Name(manager, kTwoFiles[1]);
  manager.SetRecoveryMode(Ft::LEAVE_RECOVERY_FILE);
  tbh_t* files[2] = {};
  for (int f = 0; f < 2; ++f) ASSERT_EQ(OpenFile(manager, files[f], kTwoFiles[f]), 0);
  ASSERT_EQ(manager.GetRecoveryFile(), nullptr);
  ASSERT_EQ(manager.IncreaseModificationStamp(), 0);
  EXPECT_TRUE(ReadFile(RecoveryPath()) == before);
  for (tbh_t* file : files) TbClose(file);
}

// The notice of a raise held open by a reader, as a read-only attach of
// another process opens it to read it, is written over by a raise meanwhile:
// the reader lets others write it, the writable attach and the raise get
// in, the raise answers 0 and the notice names its new stamp; once the
// reader is gone the next writable open brings the index file along and
// drops the notice. (The reader denied writing: the old notice could be
// neither removed nor replaced, and the raise answered -2260.)
TEST_F(FtControl, ARaiseWritesItsNoticeOverOneAReaderHolds) {
  {
    Ft manager;
    tbh_t* files[2] = {};
    ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1]));
    TbClose(files[1]);
    ASSERT_EQ(manager.IncreaseModificationStamp(), 0);
    TbClose(files[0]);
  }
  ASSERT_TRUE(std::filesystem::exists(RecoveryPath()));
  ZrRecoveryFile reader((dir_ / "recovery").c_str(), 0, 0, nullptr, nullptr, TbStamp{}, TbStamp{});
  reader.ShareWriting();
  ASSERT_EQ(reader.Open(kFileStamp, TbStamp{}, 1), WARN_RCY_STAMP_ONLY);
  TbStamp raised{};
  {
    Ft manager;
    Name(manager, kTwoFiles[1]);
    tbh_t* data = nullptr;
    ASSERT_EQ(OpenFile(manager, data, kTwoFiles[0]), 0);
    EXPECT_EQ(manager.IncreaseModificationStamp(), 0);
    raised = data->modified;
    TbClose(data);
  }
  EXPECT_TRUE(RecoveryHeader().modified == raised);
  EXPECT_EQ(ReadFile(RecoveryPath()).size(), RCY_PAGE_SIZE);
  reader.Close();
  Ft manager;
  Name(manager, kTwoFiles[1]);
  tbh_t* files[2] = {};
  for (int f = 0; f < 2; ++f) ASSERT_EQ(OpenFile(manager, files[f], kTwoFiles[f]), 0);
  for (tbh_t* file : files) EXPECT_TRUE(file->modified == raised);
  EXPECT_FALSE(std::filesystem::exists(RecoveryPath()));
  for (tbh_t* file : files) TbClose(file);
}

// While a backup holds the files the recovery file cannot be emptied: a
// commit it has no more room for is refused with -2256 and leaves nothing
// in it, so the manager stays consistent, smaller commits go on, and the
// end of the backup writes what the backup level collected.
TEST_F(FtControl, ACommitBeyondTheRecoveryFileDuringABackupIsRefusedAlone) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager, "objects.dat", 60);
  ASSERT_EQ(manager.EnableRecovery(8, 16, "", 0, 0, 0), 0);
  ASSERT_EQ(manager.ExternalBackup(1), 0);
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
  // 40 blocks of 512 bytes: 20 KB and more, beyond the maximum of 16 KB.
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(Put(tbh, 10, 'x', 40), 0);
  EXPECT_EQ(manager.Commit(Context(0), 0, 1), ZrSecMapErrorCodes(ERR_RCY_SPACE));
  EXPECT_EQ(manager.GetRecoveryMode() & Ft::INCONSISTENT, 0);
  EXPECT_TRUE(Get(tbh, 10, 40) == Fill('\0', 40));
  ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);
  EXPECT_EQ(Get(tbh, 1) + Get(tbh, 2), Fill('a') + Fill('b'));
  ASSERT_EQ(manager.ExternalBackup(0), 0);
  EXPECT_EQ(OnDisk(1) + OnDisk(2) + OnDisk(10), Fill('a') + Fill('b') + Fill('\0'));
  TbClose(tbh);
}

TEST_F(FtControl, ExternalBackupHoldsTheFilesStill) {
  Ft manager;
  tbh_t* tbh = Recovered(manager);
  EXPECT_EQ(manager.ExternalBackup(0), ERR_FT_NO_BACKUP);
  ASSERT_EQ(manager.ExternalBackup(1), 0);
  EXPECT_EQ(manager.IsExternalBackupRunning(), 1);
  EXPECT_EQ(manager.ExternalBackup(1), ERR_FT_BACKUP_RUNNING);
  EXPECT_EQ(manager.DisableRecovery(0), ERR_FT_BACKUP_RUNNING);
  EXPECT_EQ(manager.ConfigureRecovery(10, 0, "", 0, 0, 0), ERR_FT_BACKUP_RUNNING);
  EXPECT_EQ(manager.IncreaseModificationStamp(), ERR_ZR_INTERNAL);
  std::string data = ReadFile(Path());
  // Commits reach the recovery file and the backup level, not the file.
  ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
  uint32_t position = 13;
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  ASSERT_EQ(_TbGrow(tbh, position, 2), 0);
  ASSERT_EQ(Put(tbh, 14, 'z'), 0);
  ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0);
  EXPECT_EQ(Get(tbh, 1), Fill('a'));
  EXPECT_EQ(ReadFile(Path()), data);
  std::string recovery = ReadFile(RecoveryPath());
  EXPECT_EQ(manager.ConsistencyPoint(), 0);
  EXPECT_EQ(ReadFile(RecoveryPath()), recovery);
  // Another process may read the file, not write it.
  int answers = InChild([&]() {
    int error = 0;
    int reader = bksopen(Path().c_str(), BKS_READ | BKS_DENY_NONE, error);
    int readError = error;
    if (reader >= 0) bksclose(reader);
    int writer = bksopen(Path().c_str(), BKS_READ | BKS_WRITE | BKS_DENY_NONE, error);
    if (writer >= 0) bksclose(writer);
    return (readError == 0 && reader >= 0 ? 1000 : 0) + (writer < 0 ? -error : 0);
  });
  EXPECT_EQ(answers, 1000 + 305);
  ASSERT_EQ(manager.ExternalBackup(0), 0);
  EXPECT_EQ(manager.IsExternalBackupRunning(), 0);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(14), Fill('z'));
  EXPECT_TRUE(BodyEmpty());
  ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);  // writable again
  EXPECT_EQ(OnDisk(2), Fill('b'));
  TbClose(tbh);
}

// While a backup holds the files still no consistency point can empty the
// recovery file behind an entry whose write failed: a commit after it
// answers success only when a power loss keeps it. Each write of the
// three-page entry fails in turn.
TEST_F(FtControl, ACommitAfterAFailedEntryDuringABackupIsKeptOrRefused) {
  for (int nth = 1; nth <= 3; ++nth) {
    UseDirectory("write" + std::to_string(nth));
    const int answer = InChild([&] {
      // The child ends without closing anything, as a crash would.
      Ft* manager = new Ft;
      Name(*manager);
      tbh_t* tbh = CreateFile(*manager, "objects.dat", 24);
      if (tbh == nullptr || manager->EnableRecovery(64, 0, "", 0, 0, 0) != 0) return 10;
      bksport::RecordWrites(true);
      if (manager->ExternalBackup(1) != 0 || Transaction(*manager, tbh, 1, 'a') != 0) return 11;
      if (manager->Begin(Context(0), 0, 1) != 1 || Put(tbh, 2, 'b', 20) != 0) return 12;
      bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, "data0000.rcy");
      if (manager->Commit(Context(0), 0, 1) >= 0) return 13;
      bksport::ClearFaults();
      // The commit answers 0 or a negative code.
      const int last = Transaction(*manager, tbh, 23, 'c');
      bksport::DropUnsyncedWrites();
      return last;
    });
    ASSERT_LE(answer, 0) << nth;
    Ft manager;
    Name(manager);
    tbh_t* tbh = nullptr;
    ASSERT_GE(OpenFile(manager, tbh), 0) << nth;
    EXPECT_EQ(Get(tbh, 1), Fill('a')) << nth;
    EXPECT_NE(Get(tbh, 2), Fill('b')) << nth;  // its commit failed
    if (answer >= 0) {
      EXPECT_EQ(Get(tbh, 23), Fill('c')) << nth;
    }
    TbClose(tbh);
  }
}

// A file closed while a backup holds commits of it (the files cannot be
// written before its end) keeps them: an open of the file during the backup
// reads them, the backup's end writes them, and a close of the last file
// leaves them to the replay of the next attach. A file that cannot be
// opened again at the end keeps them in the recovery file, and the manager
// asks for that recovery.
TEST_F(FtControl, AFileClosedDuringABackupKeepsTheCommitsTheBackupHeld) {
  enum class Road { kEnded, kReopened, kInATransaction, kLastClosed, kGoneAtTheEnd };
  struct Case {
    const char* what;
    Road road;
    int ended;    // the backup's end
    int opened;   // the next attach of the data file
  };
  const Case cases[] = {
      {"ended", Road::kEnded, 0, 0},
      {"reopened", Road::kReopened, 0, 0},
      {"in a transaction", Road::kInATransaction, 0, 0},
      {"last closed", Road::kLastClosed, ERR_FT_NO_BACKUP, WARN_FT_RECOVERED},
      {"gone at the end", Road::kGoneAtTheEnd, ERR_FT_RECOVERY_REQUIRED, WARN_FT_RECOVERED},
  };
  const std::string gone = "objects.gone";
  for (const Case& c : cases) {
    UseDirectory(std::to_string(static_cast<int>(c.road)));
    {
      Ft manager;
      tbh_t* files[2] = {};
      ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1])) << c.what;
      ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 1024, 0), 0) << c.what;
      ASSERT_EQ(manager.ExternalBackup(1), 0) << c.what;
      CommitABlockOfEach(manager, files);
      if (c.road == Road::kInATransaction) {
        ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1) << c.what;
        ASSERT_EQ(Put(files[1], 6, 'x'), 0) << c.what;
      }
      EXPECT_EQ(TbClose(files[1]), 0) << c.what;
      if (c.road == Road::kInATransaction) {
        ASSERT_EQ(Put(files[0], 4, 'c'), 0) << c.what;
        ASSERT_EQ(manager.Commit(Context(0), 0, 1), 0) << c.what;
      } else {
        ASSERT_EQ(Transaction(manager, files[0], 4, 'c'), 0) << c.what;
      }
      if (c.road == Road::kReopened) {
        ASSERT_EQ(OpenFile(manager, files[1], kTwoFiles[1]), 0) << c.what;
        EXPECT_EQ(Get(files[1], 3), Fill('b')) << c.what;
        ASSERT_EQ(Transaction(manager, files[1], 5, 'e'), 0) << c.what;
      }
      if (c.road == Road::kGoneAtTheEnd) std::filesystem::rename(Path(kTwoFiles[1]), Path(gone));
      if (c.road == Road::kLastClosed) {
        EXPECT_EQ(TbClose(files[0]), 0) << c.what;
      }
      EXPECT_EQ(manager.ExternalBackup(0), c.ended) << c.what;
      if (c.ended == 0) {
        EXPECT_EQ(OnDisk(3, kTwoFiles[1]), Fill('b')) << c.what;
        EXPECT_TRUE(BodyEmpty()) << c.what;
      } else {
        EXPECT_FALSE(BodyEmpty()) << c.what;
      }
      if (c.road == Road::kReopened) TbClose(files[1]);
      if (c.road != Road::kLastClosed) TbClose(files[0]);
      if (c.road == Road::kGoneAtTheEnd) std::filesystem::rename(Path(gone), Path(kTwoFiles[1]));
    }
    Ft manager;
    Name(manager, kTwoFiles[1]);
    tbh_t* files[2] = {};
    ASSERT_EQ(OpenFile(manager, files[0], kTwoFiles[0]), c.opened) << c.what;
    ASSERT_EQ(OpenFile(manager, files[1], kTwoFiles[1]), 0) << c.what;
    EXPECT_EQ(Get(files[0], 2), Fill('a')) << c.what;
    EXPECT_EQ(Get(files[1], 3), Fill('b')) << c.what;
    EXPECT_EQ(Get(files[0], 4), Fill('c')) << c.what;
    if (c.road == Road::kReopened) {
      EXPECT_EQ(Get(files[1], 5), Fill('e')) << c.what;
    }
    // The file closed inside a transaction stayed with it: the commit took
    // the file's write along.
    if (c.road == Road::kInATransaction) {
      EXPECT_EQ(Get(files[1], 6), Fill('x')) << c.what;
    }
    TbClose(files[1]);
    TbClose(files[0]);
  }
}

// A file opened during a backup is held still with the others, and the
// backup's end gives it back its own open mode.
TEST_F(FtControl, AFileOpenedDuringABackupEndsItWithTheOthers) {
  Ft manager;
  tbh_t* files[2] = {};
  ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1]));
  ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 1024, 0), 0);
  ASSERT_EQ(TbClose(files[1]), 0);
  ASSERT_EQ(manager.ExternalBackup(1), 0);
  ASSERT_EQ(OpenFile(manager, files[1], kTwoFiles[1]), 0);
  const std::string index = ReadFile(Path(kTwoFiles[1]));
  ASSERT_EQ(Transaction(manager, files[1], 3, 'b'), 0);
  EXPECT_EQ(ReadFile(Path(kTwoFiles[1])), index);
  EXPECT_EQ(manager.ExternalBackup(0), 0);
  EXPECT_EQ(OnDisk(3, kTwoFiles[1]), Fill('b'));
  ASSERT_EQ(Transaction(manager, files[1], 4, 'd'), 0);  // writable again
  EXPECT_EQ(OnDisk(4, kTwoFiles[1]), Fill('d'));
  TbClose(files[1]);
  TbClose(files[0]);
}

// A file deleted during a backup leaves nothing for the backup's end.
TEST_F(FtControl, AFileDeletedDuringABackupLeavesNothingForItsEnd) {
  Ft manager;
  tbh_t* files[2] = {};
  ASSERT_NO_FATAL_FAILURE(CreateTwoFiles(manager, files, kTwoFiles[1]));
  ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 1024, 0), 0);
  ASSERT_EQ(manager.ExternalBackup(1), 0);
  CommitABlockOfEach(manager, files);
  ASSERT_EQ(TbDelete(files[1]), 0);
  EXPECT_EQ(manager.ExternalBackup(0), 0);
  EXPECT_EQ(OnDisk(2), Fill('a'));
  EXPECT_TRUE(BodyEmpty());
  ASSERT_EQ(Transaction(manager, files[0], 4, 'c'), 0);  // consistent
  TbClose(files[0]);
}

TEST_F(FtControl, ExternalBackupNeedsRecoveryExactlyOnAndNoTransaction) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager);
  EXPECT_EQ(manager.ExternalBackup(1), ERR_RCY_NOT_ON);
  ASSERT_EQ(manager.EnableRecovery(10, 0, "", 0, 0, 0), 0);
  ASSERT_EQ(manager.Begin(Context(0), 0, 1), 1);
  EXPECT_EQ(manager.ExternalBackup(1), ERR_ZR_ILLEGAL_CALL);
  manager.Abort(Context(0), 0, 1);
  // Under group commit the collected commits go to the file first.
  ASSERT_EQ(manager.ConfigureRecovery(10, 0, "", 4, 1024, 0), 0);
  ASSERT_EQ(Transaction(manager, tbh, 3, 'c', 0), 0);
  EXPECT_EQ(manager.GetTransactionState(), Ft::GROUP_COMMIT);
  ASSERT_EQ(manager.ExternalBackup(1), 0);
  EXPECT_EQ(OnDisk(3), Fill('c'));
  ASSERT_EQ(manager.ExternalBackup(0), 0);
  TbClose(tbh);
}

TEST_F(FtControl, ARecoveryFileInAnotherDirectory) {
  std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  {
    Ft manager;
    Name(manager);
    tbh_t* tbh = CreateFile(manager);
    ASSERT_EQ(manager.EnableRecovery(10, 0, elsewhere.c_str(), 0, 0, 0), 0);
    EXPECT_EQ(std::filesystem::file_size(RecoveryPath()), 4096u);  // the link file
    ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
    // A later stamp: the link file keeps the one of its writing.
    ASSERT_EQ(manager.IncreaseModificationStamp(), 0);
    ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);
    TbClose(tbh);
  }
  PutOnDisk(2, 'x');
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(2), Fill('b'));
  ASSERT_EQ(manager.DisableRecovery(1), 0);
  EXPECT_FALSE(std::filesystem::exists(RecoveryPath()));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  TbClose(tbh);
}

TEST_F(FtControl, HeaderMarkersOfTheAttachedFiles) {
  Ft empty;
  EXPECT_EQ(empty.ControlCompleteMarker(0), 0);  // no file attached
  {
    Ft manager;
    tbh_t* tbh = Recovered(manager);
    EXPECT_EQ(manager.ConvertTBHeader(kFileStamp), 388);  // already of the newest version
    ASSERT_EQ(Transaction(manager, tbh, 1, 'a'), 0);
    ASSERT_EQ(manager.ControlCompleteMarker(0), 0);
    EXPECT_TRUE(tbh->flags & TB_FLAG_COMPLETE);
    ASSERT_EQ(Transaction(manager, tbh, 2, 'b'), 0);
    TbClose(tbh);
  }
  // The marker changed the header flags between the entries: the replay
  // still finds the file of both.
  PutOnDisk(1, 'x');
  PutOnDisk(2, 'x');
  Ft manager;
  Name(manager);
  tbh_t* tbh = nullptr;
  ASSERT_EQ(OpenFile(manager, tbh), WARN_FT_RECOVERED);
  EXPECT_EQ(OnDisk(1), Fill('a'));
  EXPECT_EQ(OnDisk(2), Fill('b'));
  ASSERT_EQ(manager.ControlCompleteMarker(1), 0);
  EXPECT_FALSE(tbh->flags & TB_FLAG_COMPLETE);
  TbClose(tbh);
}

TEST_F(FtControl, BackupTransferInChunks) {
  Ft manager;
  Name(manager);
  tbh_t* tbh = CreateFile(manager, "objects.dat", 1000);
  EXPECT_EQ(manager.CalculateNumberOfTBChunks(65536), 8u);  // 1,000 / 128 = 7, and 1
  ASSERT_EQ(Put(tbh, 1, 'a'), 0);
  ASSERT_EQ(Put(tbh, 1000, 'z'), 0);
  std::string chunk(65536, '?');
  uint32_t first = 1;
  ASSERT_EQ(manager.ReadFromTB(0, first, &chunk[0], 65536), 65536);
  EXPECT_EQ(first, 129u);
  EXPECT_EQ(chunk.substr(0, kBlock), Fill('a'));
  first = 961;
  ASSERT_EQ(manager.ReadFromTB(0, first, &chunk[0], 65536), 40 * static_cast<int>(kBlock));  // cut at the end
  EXPECT_EQ(chunk.substr(39 * kBlock, kBlock), Fill('z'));
  EXPECT_EQ(manager.ReadFromTB(0, first, &chunk[0], 65536), 0);
  EXPECT_EQ(manager.ReadFromTB(1, first, &chunk[0], 65536), ZrSecMapErrorCodes(-331));
  // Writing grows the file as far as the chunk reaches.
  Ft target;
  Name(target);
  tbh_t* copy = CreateFile(target, "copy.dat", 1);
  std::string blocks = Fill('q', 4);
  ASSERT_EQ(target.WriteToTB(0, 3, blocks.data(), 4 * kBlock), 0);
  EXPECT_EQ(std::filesystem::file_size(Path("copy.dat")), 7u * kBlock);
  EXPECT_EQ(OnDisk(6, "copy.dat"), Fill('q'));
  EXPECT_EQ(target.WriteToTB(2, 1, blocks.data(), kBlock), ZrSecMapErrorCodes(-331));
  TbClose(copy);
  TbClose(tbh);
}

}  // namespace
