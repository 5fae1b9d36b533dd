// A transaction manager for the block store's tests: its per-file link keeps
// a transaction's blocks in memory until the outermost commit writes them
// (one block after the other, not atomically) and an abort drops them. The
// files' recovery mode can be set, and the blocks it holds are counted.
#ifndef TESTMANAGER_H
#define TESTMANAGER_H

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "blk.h"
#include "tbinternal.h"


// The link needs the manager's type and the manager holds the links, so the members that call into
// the manager are defined below both classes.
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
    // The sum is made in 64 bits, since a start near 0xFFFFFFFF would wrap in 32 bits and look
    // valid.
    return uint64_t{first} + count - 1 <= Total() ? 0 : BKS_END_OF_FILE;
  }
  int Grow(uint32_t& position, uint32_t count) override;
  uint32_t GetPosition() override { return position_; }
  void SetPosition(uint32_t position) override { position_ = position; }
  void SetCallback(TransactionCallback* callback) override {
    // The link owns its callback: a new one replaces and deletes the old one, and the destructor
    // deletes the last.
    delete callback_;
    callback_ = callback;
  }
  FileTransactionManager* Manager() override;

  TransactionCallback* Callback() { return callback_; }
  uint32_t CachedBlocks() const { return static_cast<uint32_t>(blocks_.size()); }
  void Commit() {
    // Growth comes first, because the blocks held in memory may lie behind the file's present end.
    // With 10 blocks on file and 3 grown, the file grows from position 11 before block 12 is
    // written.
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
  // Blocks grown inside the transaction count as existing although the file doesn't have them yet.
  uint32_t Total() { return tb::RecomputeTotal(tbh_) + grown_; }
  bool Inside() const;

  tbh_t* tbh_;
  TestManager* manager_;
  TransactionCallback* callback_ = nullptr;
  // Keyed by block number, one block of bytes per entry, so the commit writes in ascending order.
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
  // Deletes the link with its callback and any blocks not yet committed, and clears the handle's
  // pointer to it. An unknown handle gives -1.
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
    // Runs before the level and the counter change, so the hook still sees the state in front of
    // this begin.
    if (onBegin) onBegin(begins + 1);
    ++transactionLevel_;
    ++begins;
    // An inner begin is announced to the callbacks only if the nested argument is nonzero.
    if (transactionLevel_ == 1 || nested)
      for (auto& [tbh, link] : files_.links)
        if (link->Callback() != nullptr) link->Callback()->Started(context);
    return transactionLevel_;
  }
  int Commit(ZrTransactionContext* context, int, int) override {
    int result = 0;
    // The callbacks are asked before anything is written, and each receives the result of the one
    // before. The first negative result stops the round and turns the commit into an abort, which
    // also lowers the level.
    for (auto& [tbh, link] : files_.links)
      if (link->Callback() != nullptr && result >= 0) result = link->Callback()->StartCommitting(context, result);
    if (result < 0) {
      Abort(context, 0, 0);
      return result;
    }
    // Inner commits just lower the level; their blocks stay in memory until the outermost one
    // reaches 0.
    if (--transactionLevel_ == 0)
      for (auto& [tbh, link] : files_.links) link->Commit();
    for (auto& [tbh, link] : files_.links)
      if (link->Callback() != nullptr) link->Callback()->Committed(context);
    ++commits;
    return transactionLevel_;
  }
  void Abort(ZrTransactionContext* context, int, int) override {
    // Blocks are dropped when the outermost level ends, while the callbacks hear of aborts at any
    // level.
    if (--transactionLevel_ == 0)
      for (auto& [tbh, link] : files_.links) link->Drop();
    for (auto& [tbh, link] : files_.links)
      if (link->Callback() != nullptr) link->Callback()->Aborted(context);
    ++aborts;
  }
  // The bytes of the blocks the links hold.
  uint32_t MemoryInUse(unsigned short, int) override {
    uint64_t bytes = 0;
    for (auto& [tbh, link] : files_.links) bytes += uint64_t{link->CachedBlocks()} * tbh->blockSize;
    // The sum is kept in 64 bits and capped, so a large total can't wrap to a small number.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  }
  TestFiles& Files() { return files_; }
  FileTransactionManager* cast2FileTransactionManager() override { return &files_; }

  int begins = 0, commits = 0, aborts = 0;
  std::function<void(int)> onBegin;  // called with the number of the begin to come

 private:
  TestFiles files_;
};

inline bool TestLink::Inside() const { return manager_->GetTransactionLevel() > 0; }
inline FileTransactionManager* TestLink::Manager() { return manager_->cast2FileTransactionManager(); }

inline int TestLink::Read(uint32_t first, uint32_t count, void* buffer, ZrTransactionContext*) {
  if (first == 0) return BKS_BLOCK_ZERO;
  if (uint64_t{first} + count - 1 > Total()) return BKS_END_OF_FILE;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t physical = tb::RecomputeTotal(tbh_);
  // Each block comes from the newest source: memory, then the file, then zeros. With 10 blocks on
  // file, 3 grown and block 12 written, reading 10 to 13 gives file, zeros, memory, zeros.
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

inline int TestLink::Write(uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext*) {
  if (!Inside()) return TbWritePhysical(tbh_, first, count, buffer);
  if (first == 0) return BKS_BLOCK_ZERO;
  if (uint64_t{first} + count - 1 > Total()) return BKS_END_OF_FILE;
  const char* in = static_cast<const char*>(buffer);
  // Writing a block again replaces its earlier copy, so the commit sees just the last contents.
  for (uint32_t i = 0; i < count; ++i, in += tbh_->blockSize) blocks_[first + i].assign(in, tbh_->blockSize);
  return 0;
}

inline int TestLink::Grow(uint32_t& position, uint32_t count) {
  if (!Inside()) return TbGrowPhysical(tbh_, position, count);
  // A wrong start is corrected to the end that includes uncommitted growth, so the caller can
  // repeat the call.
  if (position != Total() + 1) {
    position = Total() + 1;
    return BKS_NOT_AT_END;
  }
  // Growth inside a transaction is only counted. From 10 blocks, growing by 3 at position 11 moves
  // the position to 14 and leaves the file alone.
  grown_ += count;
  position += count;
  return 0;
}

#endif
