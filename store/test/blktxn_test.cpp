// A block file under a file transaction manager: creation inside an automatic
// transaction, and the callback that BlkSetCallback installs, driven through
// a test manager whose per-file link keeps a transaction's blocks in memory.
#include <filesystem>
#include <map>
#include <random>

#include "blktest.h"
#include "fspwalk.h"
#include "tbinternal.h"

namespace {

class TestManager;

// The per-file link: outside a transaction blocks go to the file; inside one
// they stay in memory until the commit writes them, and an abort drops them.
class TestLink : public FileTransaction {
 public:
  TestLink(tbh_t* tbh, TestManager* manager) : tbh_(tbh), manager_(manager) {}
  ~TestLink() override { delete callback_; }

  int Read(uint32_t first, uint32_t count, void* buffer, ZrTransactionContext*) override;
  int Write(uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext*) override;
  int CheckRange(uint32_t first, uint32_t count) override {
    return uint64_t{first} + count - 1 <= Total() ? 0 : BKS_END_OF_FILE;
  }
  int Grow(uint32_t& position, uint32_t count) override;
  uint32_t GetPosition() override { return position_; }
  void SetPosition(uint32_t position) override { position_ = position; }
  void SetCallback(TransactionCallback* callback) override {
    delete callback_;
    callback_ = callback;
  }
  FileTransactionManager* Manager() override;

  TransactionCallback* Callback() { return callback_; }
  void Commit() {
    if (grown_ > 0) {
      uint32_t position = tb::RecomputeTotal(tbh_) + 1;
      TbGrowPhysical(tbh_, position, grown_);
    }
    for (auto& [block, bytes] : blocks_) TbWritePhysical(tbh_, block, 1, bytes.data());
    Drop();
  }
  void Drop() {
    blocks_.clear();
    grown_ = 0;
  }

 private:
  uint32_t Total() { return tb::RecomputeTotal(tbh_) + grown_; }
  bool Inside() const;

  tbh_t* tbh_;
  TestManager* manager_;
  TransactionCallback* callback_ = nullptr;
  std::map<uint32_t, std::string> blocks_;
  uint32_t grown_ = 0;
  uint32_t position_ = 0;
};

class TestFiles : public FileTransactionManager {
 public:
  explicit TestFiles(TestManager* manager) : manager_(manager) {}
  int Open(tbh_t* tbh, int) override {
    links[tbh] = new TestLink(tbh, manager_);
    tbh->transaction = links[tbh];
    return 0;
  }
  int Close(tbh_t* tbh) override {
    auto found = links.find(tbh);
    if (found == links.end()) return -1;
    delete found->second;
    links.erase(found);
    tbh->transaction = nullptr;
    return 0;
  }
  std::map<tbh_t*, TestLink*> links;

 private:
  TestManager* manager_;
};

class TestManager : public TransactionManager {
 public:
  TestManager() : files_(this) {}
  int Begin(ZrTransactionContext* context, int nested, int) override {
    ++transactionLevel_;
    ++begins;
    if (transactionLevel_ == 1 || nested)
      for (auto& [tbh, link] : files_.links)
        if (link->Callback() != nullptr) link->Callback()->Started(context);
    return transactionLevel_;
  }
  int Commit(ZrTransactionContext* context, int, int) override {
    int result = 0;
    for (auto& [tbh, link] : files_.links)
      if (link->Callback() != nullptr && result >= 0) result = link->Callback()->StartCommitting(context, result);
    if (result < 0) {
      Abort(context, 0, 0);
      return result;
    }
    if (--transactionLevel_ == 0)
      for (auto& [tbh, link] : files_.links) link->Commit();
    for (auto& [tbh, link] : files_.links)
      if (link->Callback() != nullptr) link->Callback()->Committed(context);
    ++commits;
    return transactionLevel_;
  }
  void Abort(ZrTransactionContext* context, int, int) override {
    if (--transactionLevel_ == 0)
      for (auto& [tbh, link] : files_.links) link->Drop();
    for (auto& [tbh, link] : files_.links)
      if (link->Callback() != nullptr) link->Callback()->Aborted(context);
    ++aborts;
  }
  uint32_t MemoryInUse(unsigned short, int) override { return 0; }
  FileTransactionManager* cast2FileTransactionManager() override { return &files_; }

  int begins = 0, commits = 0, aborts = 0;

 private:
  TestFiles files_;
};

bool TestLink::Inside() const { return manager_->GetTransactionLevel() > 0; }
FileTransactionManager* TestLink::Manager() { return manager_->cast2FileTransactionManager(); }

int TestLink::Read(uint32_t first, uint32_t count, void* buffer, ZrTransactionContext*) {
  if (first == 0) return BKS_BLOCK_ZERO;
  if (uint64_t{first} + count - 1 > Total()) return BKS_END_OF_FILE;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t physical = tb::RecomputeTotal(tbh_);
  for (uint32_t i = 0; i < count; ++i, out += tbh_->blockSize) {
    auto found = blocks_.find(first + i);
    if (found != blocks_.end()) {
      std::memcpy(out, found->second.data(), tbh_->blockSize);
    } else if (first + i <= physical) {
      int result = TbReadPhysical(tbh_, first + i, 1, out);
      if (result != 0) return result;
    } else {
      std::memset(out, 0, tbh_->blockSize);
    }
  }
  return 0;
}

int TestLink::Write(uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext*) {
  if (!Inside()) return TbWritePhysical(tbh_, first, count, buffer);
  if (first == 0) return BKS_BLOCK_ZERO;
  if (uint64_t{first} + count - 1 > Total()) return BKS_END_OF_FILE;
  const char* in = static_cast<const char*>(buffer);
  for (uint32_t i = 0; i < count; ++i, in += tbh_->blockSize) blocks_[first + i].assign(in, tbh_->blockSize);
  return 0;
}

int TestLink::Grow(uint32_t& position, uint32_t count) {
  if (!Inside()) return TbGrowPhysical(tbh_, position, count);
  if (position != Total() + 1) {
    position = Total() + 1;
    return BKS_NOT_AT_END;
  }
  grown_ += count;
  position += count;
  return 0;
}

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
  int Note(const char* what, int result) {
    log_.push_back(what);
    return result;
  }
  std::vector<std::string>& log_;
};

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
  EXPECT_EQ(manager.begins, 2);
  EXPECT_EQ(BlkTransactionLevel(blkh_), 1);
  manager.Commit(nullptr, 0, 1);
  Close();  // before the manager goes
}

TEST_F(Transactions, AnAbortRestoresWhatTheStartSaved) {
  TestManager manager;
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  uint32_t kept = New(Data(10));
  FlushHeader();
  std::vector<std::string> log;
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);
  ASSERT_NE(BlkGetCallback(blkh_), nullptr);
  manager.Begin(nullptr, 0, 1);
  uint32_t a = New(Data(100));
  uint32_t b = New(Data(300));
  EXPECT_EQ(blkh_->highest, 1u + 2u + 5u);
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
  EXPECT_EQ(blkh_->highest, 1u);
  manager.Commit(nullptr, 0, 1);
  EXPECT_EQ(ReadBack(outer), Data(10));
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_HIGHEST), 1u);
  Close();
}

TEST_F(Transactions, ACallbackWithoutAManagerGoesWithTheHandle) {
  Create();
  std::vector<std::string> log;
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);
  ASSERT_EQ(BlkSetCallback(blkh_, new Probe(log)), 0);  // replaces and destroys the first
  EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
  EXPECT_EQ(BlkTransactionLevel(blkh_), 0);
  Close();
  EXPECT_EQ(log, (std::vector<std::string>{"destroyed", "RemoveReferenceTo", "destroyed"}));
}

TEST_F(Transactions, ARandomRunUnderCommitsAndAbortsStaysConsistent) {
  TestManager manager;
  Create(nullptr, BLK_READ | BLK_WRITE, &manager);
  ASSERT_EQ(BlkSetCallback(blkh_, new TransactionCallback), 0);
  std::mt19937 random(7);
  std::map<uint32_t, std::string> committed;
  for (int round = 0; round < 40; ++round) {
    std::map<uint32_t, std::string> records = committed;
    manager.Begin(nullptr, 0, 1);
    for (int step = 0; step < 20; ++step) {
      uint32_t what = random() % 3;
      if (what == 0 || records.empty()) {
        std::string data = Data(1 + random() % 700, static_cast<char>('A' + step));
        records[New(data)] = data;
      } else {
        auto it = records.begin();
        std::advance(it, random() % records.size());
        if (what == 1) {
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
  ASSERT_EQ(Open(), 0);
  for (auto& [id, data] : committed) ASSERT_EQ(ReadBack(id), data) << id;
  Close();
  FspImage image(Path());
  auto walk = image.WalkAll();
  EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
  uint64_t listed = 0;
  for (auto& [id, area] : walk.areas) listed += area.first;
  EXPECT_EQ(image.freeBlocks, listed);
}

}  // namespace
