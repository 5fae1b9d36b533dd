// The fault door of the file services: injected failures, and the playback
// of a power loss from the writes recorded since each file's last sync.
#include <gtest/gtest.h>

#include <string>

#include "bks.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tempdir.h"

namespace {

class Door : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "f";
    int error = 0;
    h_ = bksopen(path_.c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW, error);
    ASSERT_GE(h_, 0);
  }
  void TearDown() override {
    bksclose(h_);
    bksport::RecordWrites(false);
    bksport::ClearFaults();
  }
  void Put(uint32_t offset, const std::string& bytes) {
    ASSERT_EQ(bksXwrite(h_, offset, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size())),
              bytes.size());
  }
  void Sync() { ASSERT_EQ(bksSyncBufOfFile(h_, nullptr, 0), 0); }

  TempDir dir_;
  std::string path_;
  int h_ = -1;
};

TEST_F(Door, TheNthCallOfAKindFailsWithTheChosenError) {
  bksport::FailCall(bksport::Call::kWrite, 2, EROFS);
  EXPECT_EQ(bkswrite(h_, "a", 1), 1);
  EXPECT_EQ(bkswrite(h_, "b", 1), -1);
  EXPECT_EQ(BsErr(nullptr), BKS_WRITE_PROTECTED);
  EXPECT_EQ(bkswrite(h_, "c", 1), 1);  // one failure only
  EXPECT_EQ(ReadFile(path_), "ac");

  bksport::FailCall(bksport::Call::kAny, 1, EMFILE);
  int error = 0;
  EXPECT_EQ(bksopen(path_.c_str(), BKS_READ | BKS_DENY_NONE, error), -1);
  EXPECT_EQ(error, BKS_TOO_MANY_FILES);
  bksport::FailCall(bksport::Call::kSync, 1, EIO);
  EXPECT_EQ(bksSyncBufOfFile(h_, nullptr, 0), BKS_DEVICE_FAILURE);
  bksport::FailCall(bksport::Call::kName, 1, EBUSY);
  WriteFile(dir_ / "free", "");
  EXPECT_EQ(bksrename((dir_ / "free").c_str(), (dir_ / "g").c_str()), BKS_DEVICE_FAILURE);
}

TEST_F(Door, DroppingUnsyncedWritesRestoresTheLastSyncedState) {
  bksport::RecordWrites(true);
  Put(0, "synced data");
  Sync();
  Put(0, "LOST");             // overwrites
  Put(11, " and more");       // extends
  ASSERT_EQ(bksXchsize(h_, 100, nullptr, 0), 0);
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 3);
  EXPECT_EQ(ReadFile(path_), "synced data");

  Put(0, "X");
  ASSERT_EQ(bksTruncate(h_, 4, 0), 0);  // a shrink is undone too
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 2);
  EXPECT_EQ(ReadFile(path_), "synced data");
}

TEST_F(Door, WritesThroughAWriteThroughHandleCountAsSynced) {
  int error = 0;
  std::string other = dir_ / "through";
  int h = bksopen(other.c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW | BKS_WRITE_THROUGH, error);
  ASSERT_GE(h, 0);
  bksport::RecordWrites(true);
  ASSERT_EQ(bksXwrite(h, 0, nullptr, "kept", 4), 4u);
  Put(0, "dropped");
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 1);
  EXPECT_EQ(ReadFile(other), "kept");
  EXPECT_EQ(ReadFile(path_), "");
  bksclose(h);
}

TEST_F(Door, TearingTheLastWriteKeepsItsFirstSector) {
  bksport::RecordWrites(true);
  Put(0, std::string(1000, 'o'));
  Sync();
  Put(200, std::string(2000, 'n'));
  EXPECT_EQ(bksport::TearLastWrite(), 0);
  EXPECT_EQ(ReadFile(path_), std::string(200, 'o') + std::string(512, 'n') + std::string(288, 'o'));
  EXPECT_EQ(bksport::TearLastWrite(), -1);  // nothing left to tear
  Sync();
  Put(1000, std::string(100, 'e'));
  EXPECT_EQ(bksport::TearLastWrite(50), 0);
  EXPECT_EQ(ReadFile(path_).size(), 1050u);
}

}  // namespace
