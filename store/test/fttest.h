// Helpers of the file transaction manager's tests: block files of 512-byte
// blocks in a fresh directory, attached to a manager, their blocks read
// through the manager and straight from the disk, transaction contexts, and
// a capture of the failure reports a file's I/O callback receives.
#ifndef FTTEST_H
#define FTTEST_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blk.h"
#include "ftrans.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tbfile.h"
#include "tempdir.h"
#include "zrstorageevents.h"

inline ZrTransactionContext* Context(int n) {
  static char places[8];
  return reinterpret_cast<ZrTransactionContext*>(&places[n]);
}

const TbStamp kFileStamp{2026, 5, 6, 7, 8, 9};
const uint32_t kBlock = 512;

// The failure reports of one file.
class FailureCapture : public ZrIOCallback {
 public:
  struct Report {
    int32_t code;
    int32_t storage;
    int fatal;
    int operation;
    int step;
    uint32_t flags;
  };
  int Event(const ZrLoggableEvent* event) override {
    auto* failure = dynamic_cast<const ZrResourceFailureEvent*>(event);
    if (failure == nullptr) return 0;
    auto* loggable = dynamic_cast<ZrResourceFailureLoggable*>(const_cast<ZrResourceFailureEvent*>(failure)->GetLoggable());
    if (loggable != nullptr)
      reports.push_back({loggable->errorCode, loggable->storageCode, loggable->fatal, loggable->operation,
                         loggable->step, loggable->fileFlags});
    return 0;
  }
  bool Has(int operation, int step, int fatal) const {
    for (const Report& report : reports) {
      if (report.operation == operation && report.step == step && report.fatal == fatal) return true;
    }
    return false;
  }
  std::vector<Report> reports;
};

class FtTest : public ::testing::Test {
 protected:
  void TearDown() override {
    bksport::ClearFaults();
    bksport::RecordWrites(false);
  }

  std::string Path(const std::string& name = "objects.dat") const { return base_ + "/" + name; }
  std::string RecoveryPath() const { return base_ + "/recovery/data0000.rcy"; }
  // The database directory: the test directory, or a subdirectory of it.
  void UseDirectory(const std::string& name) {
    base_ = dir_ / name;
    std::filesystem::create_directories(base_);
  }

  // The recovery directory of the database.
  void Name(FileTransactionManager& manager, const std::string& companion = "") {
    ASSERT_EQ(manager.RecoveryFileNameEx(base_.c_str(), 1, 0, companion.empty() ? "" : Path(companion).c_str()), 0);
  }

  // A file of `blocks` blocks attached to `manager`.
  tbh_t* CreateFile(FileTransactionManager& manager, const std::string& name = "objects.dat", uint32_t blocks = 12,
                    uint32_t flags = TB_FLAG_BLOCK_FILE) {
    tbh_t* tbh = nullptr;
    EXPECT_EQ(TbCreate(Path(name).c_str(), BKS_READ | BKS_WRITE, kBlock, flags, -1, 3, kFileStamp, &manager, tbh), 0);
    if (tbh == nullptr) return nullptr;
    uint32_t position = 1;
    EXPECT_EQ(_TbGrow(tbh, position, blocks), 0);
    return tbh;
  }
  int OpenFile(FileTransactionManager& manager, tbh_t*& tbh, const std::string& name = "objects.dat") {
    uint32_t blockSize = 0;
    uint32_t flags = 0;
    return TbOpen(Path(name).c_str(), BKS_READ | BKS_WRITE, blockSize, flags, &manager, tbh);
  }

  static std::string Fill(char c, uint32_t blocks = 1) { return std::string(kBlock * blocks, c); }
  static int Put(tbh_t* tbh, uint32_t block, char c, uint32_t blocks = 1) {
    std::string bytes = Fill(c, blocks);
    return TbWrite(tbh, block, blocks, bytes.data(), nullptr);
  }
  static std::string Get(tbh_t* tbh, uint32_t block, uint32_t blocks = 1) {
    std::string bytes(kBlock * blocks, '?');
    int result = TbRead(tbh, block, blocks, &bytes[0], nullptr);
    return result == 0 ? bytes : "error " + std::to_string(result);
  }
  // Block n of a file as it is on disk (one header block of 512 bytes).
  std::string OnDisk(uint32_t block, const std::string& name = "objects.dat") const {
    std::string bytes = ReadFile(Path(name));
    return bytes.size() >= (block + 1) * kBlock ? bytes.substr(block * kBlock, kBlock) : "missing";
  }
  void PutOnDisk(uint32_t block, char c, const std::string& name = "objects.dat") const {
    std::string bytes = ReadFile(Path(name));
    bytes.replace(block * kBlock, kBlock, Fill(c));
    WriteFile(Path(name), bytes);
  }
  // One committed transaction writing `c` into `block`.
  static int Transaction(FileTransactionManager& manager, tbh_t* tbh, uint32_t block, char c, int user = 1) {
    int begun = manager.Begin(Context(0), 0, user);
    if (begun < 0) return begun;
    int written = Put(tbh, block, c);
    if (written < 0) {
      manager.Abort(Context(0), 0, user);
      return written;
    }
    return manager.Commit(Context(0), 0, user);
  }
  bool BodyEmpty() const { return ReadFile(RecoveryPath()).substr(128, 4) == std::string("\x01\x00\x61\x00", 4); }

  UnfilledGrowth unfilled_;
  TempDir dir_;
  std::string base_ = dir_.path();
};

#endif
