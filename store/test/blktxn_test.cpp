// A block file under a file transaction manager: creation inside an automatic
// transaction, and the callback that BlkSetCallback installs, driven through
// a test manager whose per-file link keeps a transaction's blocks in memory.
#include <filesystem>
#include <map>
#include <random>

#include "blktest.h"
#include "fspwalk.h"
#include "ftrans.h"
#include "testmanager.h"

namespace {

// The caller's callback: records the events it hears.
class Probe : public TransactionCallback {
 public:
  explicit Probe(std::vector<std::string>& log) : log_(log) {}
  ~Probe() override { log_.push_back("destroyed"); }
  int Started(ZrTransactionContext* c) override { return Note("Started", TransactionCallback::Started(c)); }
  int Committed(ZrTransactionContext* c) override { return Note("Committed", TransactionCallback::Committed(c)); }
  int Aborted(ZrTransactionContext* c) override { return Note("Aborted", TransactionCallback::Aborted(c)); }
  int StartCommitting(ZrTransactionContext* c, int r) override {
    return Note("StartCommitting", TransactionCallback::StartCommitting(c, r));
  }
  void RemoveReferenceTo(void* object) override {
    log_.push_back("RemoveReferenceTo");
    TransactionCallback::RemoveReferenceTo(object);
  }

 private:
  // The argument of each call is evaluated first, so the base class has already handled the event
  // when its name is logged. The result passes through unchanged, which keeps the probe from
  // altering the outcome of a transaction.
  int Note(const char* what, int result) {
    log_.push_back(what);
    return result;
  }
  // Refers to the test's own vector, which must outlive the probe because the destructor still
  // writes to it.
  std::vector<std::string>& log_;
};

// The base fixture closes a handle left open only in its destructor, after the locals of the test
// body are gone. Tests with a local manager or log therefore call Close themselves before they
// end.
class Transactions : public BlockFile {};

TEST_F(Transactions, CreationRunsInOneAutomaticTransaction) {
  TestManager manager;
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  EXPECT_EQ(manager.begins, 1);
  EXPECT_EQ(manager.commits, 1);
  EXPECT_EQ(manager.GetTransactionLevel(), 0);
  EXPECT_EQ(BlkTransactionLevel(blkh_), 0);
  Close();
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_DATA_BLOCKS), 71u);
  // Inside a running transaction creation begins none of its own.
  manager.Begin(nullptr, 0, 1);
  std::filesystem::remove(Path());
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  // One begin from the first creation and one from the explicit Begin above; a transaction of the
  // second creation's own would make it 3.
  EXPECT_EQ(manager.begins, 2);
  EXPECT_EQ(BlkTransactionLevel(blkh_), 1);
  manager.Commit(nullptr, 0, 1);
  Close();  // before the manager goes
}

TEST_F(Transactions, AnAbortRestoresWhatTheStartSaved) {
  TestManager manager;
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  uint32_t kept = New(Data(10));
  // Puts the header with the kept record on disk before the transaction, so that disk and handle
  // agree on the state the abort must return to.
  FlushHeader();
  std::vector<std::string> log;
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);
  ASSERT_NE(BlkGetCallback(blkh_), nullptr);
  manager.Begin(nullptr, 0, 1);
  uint32_t a = New(Data(100));
  uint32_t b = New(Data(300));
  // The records of 10, 100 and 300 bytes take 1, 2 and 5 blocks.
  EXPECT_EQ(blkh_->highest, 1u + 2u + 5u);
  // The cluster is left open on purpose: the abort must also reset clusterStart.
  ASSERT_EQ(BlkBeginStorageCluster(blkh_, 3, nullptr), 0);
  manager.Abort(nullptr, 0, 1);
  EXPECT_EQ(blkh_->highest, 1u);  // as saved at Started
  EXPECT_EQ(blkh_->clusterStart, 0u);
  EXPECT_EQ(ReadBack(kept), Data(10));
  std::string data;
  EXPECT_EQ(Read(a, data), BLK_CORRUPT);
  // The next records take the same blocks again.
  EXPECT_EQ(New(Data(100)), a);
  EXPECT_EQ(New(Data(300)), b);
  // The two records added after the abort ran outside a begun transaction and left no event here.
  EXPECT_EQ(log, (std::vector<std::string>{"Started", "Aborted"}));
  Close();
  EXPECT_EQ(log.back(), "destroyed");
}

TEST_F(Transactions, TheCommitRewritesAPendingHeader) {
  TestManager manager;
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  std::vector<std::string> log;
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);
  manager.Begin(nullptr, 0, 1);
  New(Data(100));
  New(Data(100));
  EXPECT_NE(BlkGetMode(blkh_) & BLK_HANDLE_HEADER_PENDING, 0);
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_HIGHEST), 0u);  // still in the transaction
  manager.Commit(nullptr, 0, 1);
  EXPECT_EQ(BlkGetMode(blkh_) & BLK_HANDLE_HEADER_PENDING, 0);
  // Two records of two blocks each, now in the header on disk.
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_HIGHEST), 4u);
  EXPECT_EQ(log, (std::vector<std::string>{"Started", "StartCommitting", "Committed"}));
  // Closing tells the callback to drop the file; the link then ends the chain.
  Close();
  EXPECT_EQ(log, (std::vector<std::string>{"Started", "StartCommitting", "Committed", "RemoveReferenceTo",
                                           "destroyed"}));
}

TEST_F(Transactions, NestedLevelsRestoreTheirOwnStart) {
  TestManager manager;
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  std::vector<std::string> log;
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);
  manager.Begin(nullptr, 0, 1);
  uint32_t outer = New(Data(10));
  manager.Begin(nullptr, 1, 1);
  New(Data(10));
  EXPECT_EQ(blkh_->highest, 2u);
  manager.Abort(nullptr, 1, 1);
  // Back to the inner level's start, which already counted the outer record's block; the outer
  // level's start would give 0.
  EXPECT_EQ(blkh_->highest, 1u);
  manager.Commit(nullptr, 0, 1);
  EXPECT_EQ(ReadBack(outer), Data(10));
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_HIGHEST), 1u);
  Close();
}

// A block file closed inside a running transaction of its file transaction
// manager (a reorganisation closes its new file so before the commit): the
// records the transaction made and the store header the close writes reach
// the file with the commit, which answers success; after an abort the file
// is as it was. Either way the file is closed once the transaction ends.
TEST_F(Transactions, AFileClosedInsideATransactionKeepsItsWritesForTheCommit) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abort");
    std::string made;
    uint32_t kept = 0, id = 0, highest = 0, before = 0;
    {
      FileTransactionManager manager;
      Create(nullptr, BLK_READ | BLK_WRITE, &manager);
      kept = New(Data(10));
      FlushHeader();
      before = blkh_->highest;
      ASSERT_EQ(BlkSetCallback(blkh_, new TransactionCallback), 0);
      ASSERT_EQ(manager.Begin(nullptr, 0, 1), 1);
      made = Data(300);
      id = New(made);
      highest = blkh_->highest;
      ASSERT_GT(highest, before);
      ASSERT_EQ(BlkClose(blkh_), 0);
      EXPECT_EQ(blkh_, nullptr);
      EXPECT_EQ(manager.AttachedCount(), 1u);  // until the transaction ends
      if (commit) {
        EXPECT_EQ(manager.Commit(nullptr, 0, 1), 0);
      }
      else manager.Abort(nullptr, 0, 1);
      EXPECT_EQ(manager.AttachedCount(), 0u);
      // Closed: the file opens exclusively beside the manager.
      ASSERT_EQ(Open(BLK_READ | BLK_WRITE | BLK_SHARE_EXCLUSIVE), 0);
    }
    EXPECT_EQ(ReadBack(kept), Data(10));
    std::string data;
    if (commit) {
      EXPECT_EQ(Read(id, data), 0);
      EXPECT_EQ(data, made);
      EXPECT_EQ(blkh_->highest, highest);
    } else {
      EXPECT_EQ(Read(id, data), BLK_CORRUPT);
      EXPECT_EQ(blkh_->highest, before);
    }
    Close();
    std::filesystem::remove(Path());
  }
}

TEST_F(Transactions, ACallbackWithoutAManagerGoesWithTheHandle) {
  Create();
  std::vector<std::string> log;
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);  // replaces and destroys the first
  EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
  EXPECT_EQ(BlkTransactionLevel(blkh_), 0);
  Close();
  // The replaced probe logged only its destruction, while the one still installed at the close is
  // first told to drop the file.
  EXPECT_EQ(log, (std::vector<std::string>{"destroyed", "RemoveReferenceTo", "destroyed"}));
}

TEST_F(Transactions, ARandomRunUnderCommitsAndAbortsStaysConsistent) {
  TestManager manager;
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  ASSERT_EQ(BlkSetCallback(blkh_, new TransactionCallback), 0);
  std::mt19937 random(7);
  std::map<uint32_t, std::string> committed;
  for (int round = 0; round < 40; ++round) {
    // Each round works on a copy of the committed model, so an abort needs no undo here: the copy
    // is simply dropped.
    std::map<uint32_t, std::string> records = committed;
    manager.Begin(nullptr, 0, 1);
    for (int step = 0; step < 20; ++step) {
      uint32_t what = random() % 3;
      // An empty model forces an insertion, since the pick below takes a remainder by its size.
      if (what == 0 || records.empty()) {
        std::string data = Data(1 + random() % 700, static_cast<char>('A' + step));
        records[New(data)] = data;
      } else {
        auto it = records.begin();
        std::advance(it, random() % records.size());
        if (what == 1) {
          // The first byte runs from 'a' to 't' for updates and from 'A' to 'T' for new records,
          // so content left over from before an update shows in the comparison.
          std::string data = Data(1 + random() % 700, static_cast<char>('a' + step));
          ASSERT_EQ(Update(it->first, data), 0);
          it->second = data;
        } else {
          ASSERT_EQ(BlkDelet(blkh_, it->first, nullptr, nullptr, nullptr), 0);
          records.erase(it);
        }
      }
    }
    if (random() % 3 == 0) {
      manager.Abort(nullptr, 0, 1);
    } else {
      manager.Commit(nullptr, 0, 1);
      committed = records;
    }
  }
  Close();
  // The new handle has to find the records from the file, not from state the old one held in
  // memory.
  ASSERT_EQ(Open(), 0);
  for (auto& [id, data] : committed) ASSERT_EQ(ReadBack(id), data) << id;
  Close();
  FspImage image(Path());
  auto walk = image.WalkAll();
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
  uint64_t listed = 0;
  for (auto& [id, area] : walk.areas) listed += area.first;
  // The lengths of the listed free areas must add up to the free block count; an area missing from
  // the lists or listed at a wrong length would break the sum.
  EXPECT_EQ(image.freeBlocks, listed);
}

}  // namespace
