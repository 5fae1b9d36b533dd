// The fault door of the file services: injected failures, short transfers,
// interruptions and power losses, and the playback of a power loss from the
// writes and names recorded since they were last made durable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// A fault bound to a file's name counts only the calls on that file: the
// writes to another file pass and do not count, and a name that merely
// ends the same way ("xf" for "f") is another file.
TEST_F(Door, AFaultOnOneFileCountsOnlyItsCalls) {
  int error = 0;
  int other = bksopen((dir_ / "xf").c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW, error);
  ASSERT_GE(other, 0);
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 2, bksport::Fault::kFail, EIO, "f");
  EXPECT_EQ(bkswrite(other, "1", 1), 1);
  EXPECT_EQ(bkswrite(h_, "a", 1), 1);
  EXPECT_EQ(bkswrite(other, "2", 1), 1);
  EXPECT_EQ(bkswrite(other, "3", 1), 1);
  EXPECT_EQ(bkswrite(h_, "b", 1), -1);
  EXPECT_EQ(BsErr(nullptr), BKS_DEVICE_FAILURE);
  EXPECT_EQ(bkswrite(h_, "c", 1), 1);  // one failure only
  EXPECT_EQ(ReadFile(path_), "ac");
  EXPECT_EQ(ReadFile(dir_ / "xf"), "123");
  // A sync of the file meets its fault too; one of another file does not.
  bksport::InjectFaultOnFile(bksport::Call::kSync, 1, bksport::Fault::kFail, EIO, "f");
  EXPECT_EQ(bksSyncBufOfFile(other, nullptr, 0), 0);
  EXPECT_EQ(bksSyncBufOfFile(h_, nullptr, 0), BKS_DEVICE_FAILURE);
  bksclose(other);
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

// A write past the page cache moves the same bytes as a plain one (an
// unaligned one goes as plain), leaves the handle's later writes plain, is
// recorded and undone by a power loss until synced, and meets the faults
// of a write.
TEST_F(Door, AWritePastThePageCacheIsAPlainWriteToEveryoneElse) {
  const size_t size = 2 * 4096;
  std::unique_ptr<char, decltype(&std::free)> pages(static_cast<char*>(std::aligned_alloc(4096, size)), &std::free);
  ASSERT_NE(pages, nullptr);
  std::memset(pages.get(), 'd', size);
  bksport::RecordWrites(true);
  Put(0, "synced");
  Sync();
  EXPECT_EQ(bksXwriteDirect(h_, 4096, nullptr, pages.get(), size), size);
  EXPECT_EQ(bksXwriteDirect(h_, 10, nullptr, "plain", 5), 5u);
  EXPECT_EQ(fcntl(h_, F_GETFL) & O_DIRECT, 0);
  Put(3, "x");
  std::string expected = std::string("synxed") + std::string(4, '\0') + "plain";
  expected.resize(4096, '\0');
  expected += std::string(size, 'd');
  EXPECT_EQ(ReadFile(path_), expected);
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 3);
  EXPECT_EQ(ReadFile(path_), "synced");

  bksport::FailCall(bksport::Call::kWrite, 1, EROFS);
  EXPECT_NE(bksXwriteDirect(h_, 4096, nullptr, pages.get(), size), size);
  EXPECT_EQ(BsErr(nullptr), BKS_WRITE_PROTECTED);
  EXPECT_EQ(ReadFile(path_), "synced");
}

// Writes past the page cache one after another, then a call through the
// cache at a byte offset: each call moves the bytes it would move on a
// handle never written past the cache, and leaves the handle's later
// transfers going through the cache.
TEST_F(Door, CallsAfterWritesPastThePageCacheGoThroughTheCache) {
  const size_t size = 4096;
  std::unique_ptr<char, decltype(&std::free)> pages(static_cast<char*>(std::aligned_alloc(4096, 2 * size)), &std::free);
  ASSERT_NE(pages, nullptr);
  std::memset(pages.get(), 'a', size);
  std::memset(pages.get() + size, 'b', size);
  struct Case {
    const char* name;
    // The call; true when it moved its bytes.
    bool (*call)(int h, std::string& read);
    std::string bytes;  // the file's bytes 4096 to 4106 after the call
    std::string read;   // what the call read
  };
  const Case cases[] = {
      {"positioned write",
       [](int h, std::string&) { return bksXwrite(h, 4099, nullptr, "xyz", 3) == 3u; }, "bbbxyzbbbb", ""},
      {"positioned read",
       [](int h, std::string& read) {
         read.assign(5, '\0');
         return bksXread(h, 4101, nullptr, &read[0], 5) == 5u;
       },
       "bbbbbbbbbb", "bbbbb"},
      {"sequential write",
       [](int h, std::string&) {
         return bksXpos(h, 4103, nullptr, 0) == 4103u && bkswrite(h, "pq", 2) == 2;
       },
       "bbbbbbbpqb", ""},
      {"sequential read",
       [](int h, std::string& read) {
         read.assign(3, '\0');
         return bksXpos(h, 4095, nullptr, 0) == 4095u && bksread(h, &read[0], 3) == 3;
       },
       "bbbbbbbbbb", "abb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(bksXwriteDirect(h_, 0, nullptr, pages.get(), 2 * size), 2 * size);
    ASSERT_EQ(bksXwriteDirect(h_, 4096, nullptr, pages.get() + size, size), size);
    std::string read;
    EXPECT_TRUE(c.call(h_, read));
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(ReadFile(path_).substr(4096, 10), c.bytes);
    EXPECT_EQ(fcntl(h_, F_GETFL) & O_DIRECT, 0);
    EXPECT_EQ(bksXwrite(h_, 1, nullptr, "u", 1), 1u);
    EXPECT_EQ(ReadFile(path_).substr(0, 3), "aua");
  }

  // A second write past the cache over a synchronised first one keeps the
  // first one's bytes for a power loss to bring back.
  bksport::RecordWrites(true);
  std::memset(pages.get(), 'c', size);
  ASSERT_EQ(bksXwriteDirect(h_, 0, nullptr, pages.get(), size), size);
  Sync();
  std::memset(pages.get(), 'd', size);
  ASSERT_EQ(bksXwriteDirect(h_, 0, nullptr, pages.get(), size), size);
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 1);
  EXPECT_EQ(ReadFile(path_), std::string(size, 'c') + std::string(size, 'b'));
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

TEST_F(Door, ErrorsOtherThanEioReachTheCallerAsTheirCodes) {
  struct Case {
    const char* what;
    bksport::Call kind;
    int error;
    int code;
  };
  const Case cases[] = {
      {"ENOSPC at a write", bksport::Call::kWrite, ENOSPC, BKS_DISK_FULL},
      {"EDQUOT at a write", bksport::Call::kWrite, EDQUOT, BKS_DISK_FULL},
      {"ENOSPC at posix_fallocate", bksport::Call::kReserve, ENOSPC, BKS_DISK_FULL},
      {"EDQUOT at posix_fallocate", bksport::Call::kReserve, EDQUOT, BKS_DISK_FULL},
      {"EIO at a sync", bksport::Call::kSync, EIO, BKS_DEVICE_FAILURE},
  };
  for (const Case& c : cases) {
    bksport::FailCall(c.kind, 1, c.error);
    int answer = 0;
    if (c.kind == bksport::Call::kWrite) {
      answer = bksXwrite(h_, 0, nullptr, "x", 1) == 1 ? 0 : BsErr(nullptr);
    } else if (c.kind == bksport::Call::kReserve) {
      answer = bksXchsize(h_, 1u << 20, nullptr, 0);
    } else {
      answer = bksSyncBufOfFile(h_, nullptr, 0);
    }
    EXPECT_EQ(answer, c.code) << c.what;
    EXPECT_EQ(bksport::LastError(), c.error) << c.what;
    bksport::ClearFaults();
  }
  EXPECT_EQ(ReadFile(path_), "");  // a refused call changes nothing
}

TEST_F(Door, AShortTransferMovesPartAndTheFileServicesContinueIt) {
  EXPECT_EQ(bksport::WriteAt(h_, "abcdefgh", 8, 0), 8);
  bksport::InjectFault(bksport::Call::kWrite, 1, bksport::Fault::kShort, 3);
  EXPECT_EQ(bksport::WriteAt(h_, "ABCDEFGH", 8, 0), 3);
  EXPECT_EQ(ReadFile(path_), "ABCdefgh");
  char buffer[8] = {};
  bksport::InjectFault(bksport::Call::kRead, 1, bksport::Fault::kShort, 100);
  EXPECT_EQ(bksport::ReadAt(h_, buffer, 8, 0), 7);  // always fewer than asked

  // The file services go on until every byte is moved.
  long writes = bksport::CallCount(bksport::Call::kWrite);
  bksport::InjectFault(bksport::Call::kWrite, 1, bksport::Fault::kShort, 2);
  ASSERT_EQ(bksXwrite(h_, 0, nullptr, "12345678", 8), 8u);
  EXPECT_EQ(bksport::CallCount(bksport::Call::kWrite) - writes, 2);
  bksport::InjectFault(bksport::Call::kRead, 1, bksport::Fault::kShort, 5);
  ASSERT_EQ(bksXread(h_, 0, nullptr, buffer, 8), 8u);
  EXPECT_EQ(std::string(buffer, 8), "12345678");
  // A write that moves nothing is a full disk.
  bksport::InjectFault(bksport::Call::kWrite, 1, bksport::Fault::kShort, 0);
  EXPECT_EQ(bksXwrite(h_, 0, nullptr, "zz", 2), 0xFFFFFFFFu);
  EXPECT_EQ(BsErr(nullptr), BKS_DISK_FULL);
}

TEST_F(Door, InterruptedCallsAreRetried) {
  struct Case {
    const char* what;
    bksport::Call kind;
  };
  const Case cases[] = {
      {"write", bksport::Call::kWrite},     {"read", bksport::Call::kRead},
      {"open", bksport::Call::kOpen},       {"fsync", bksport::Call::kSync},
      {"ftruncate", bksport::Call::kSize},  {"posix_fallocate", bksport::Call::kReserve},
  };
  for (const Case& c : cases) {
    long before = bksport::InterruptionsRetried();
    bksport::InjectFault(c.kind, 1, bksport::Fault::kInterrupt, 3);
    int answer = -1;
    int error = 0;
    switch (c.kind) {
      case bksport::Call::kOpen: {
        int h = bksopen((dir_ / "opened").c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW, error);
        answer = h >= 0 ? 0 : -1;
        bksclose(h);
        break;
      }
      case bksport::Call::kRead: {
        char byte = 0;
        answer = bksXread(h_, 0, nullptr, &byte, 1) == 1 ? 0 : -1;
        break;
      }
      case bksport::Call::kWrite: answer = bksXwrite(h_, 0, nullptr, "w", 1) == 1 ? 0 : -1; break;
      case bksport::Call::kSync: answer = bksSyncBufOfFile(h_, nullptr, 0); break;
      case bksport::Call::kSize: answer = bksTruncate(h_, 1, 0); break;
      default: answer = bksXchsize(h_, 4096, nullptr, 0); break;
    }
    EXPECT_EQ(answer, 0) << c.what;
    EXPECT_EQ(bksport::InterruptionsRetried() - before, 3) << c.what;
  }
  EXPECT_EQ(ReadFile(path_).size(), 4096u);
}

TEST_F(Door, AFailedSyncLosesThePagesWrittenSinceTheLastGoodSync) {
  bksport::RecordWrites(true);
  Put(0, "good");
  Sync();
  Put(4, " lost");
  bksport::FailCall(bksport::Call::kSync, 1, EIO);
  EXPECT_EQ(bksSyncBufOfFile(h_, nullptr, 0), BKS_DEVICE_FAILURE);
  Sync();  // succeeds, but the pages of before it are no longer known to be on the disk
  Put(0, "G");
  Sync();  // this write is durable
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 1);
  EXPECT_EQ(ReadFile(path_), "Good");
}

// The full sync and the data sync both make the writes and the growth
// before them durable, and both meet the faults of kSync.
TEST_F(Door, EitherSyncMakesTheWritesAndTheGrowthBeforeItDurable) {
  const struct {
    const char* name;
    int (*sync)(int& h);
  } syncs[] = {
      {"full", [](int& h) { return bksSyncBufOfFile(h, nullptr, 0); }},
      {"data", [](int& h) { return bksSyncDataOfFile(h); }},
  };
  for (const auto& kind : syncs) {
    SCOPED_TRACE(kind.name);
    bksport::RecordWrites(true);
    Put(0, std::string("kept ") + kind.name);
    Put(20, "end");  // the file grows
    ASSERT_EQ(kind.sync(h_), 0);
    Put(0, "LOST");
    EXPECT_EQ(bksport::DropUnsyncedWrites(), 1);
    const std::string bytes = ReadFile(path_);
    EXPECT_EQ(bytes.size(), 23u);
    EXPECT_EQ(bytes.substr(0, 5 + std::strlen(kind.name)), std::string("kept ") + kind.name);
    bksport::FailCall(bksport::Call::kSync, 1, EIO);
    EXPECT_EQ(kind.sync(h_), BKS_DEVICE_FAILURE);
    bksport::ClearFaults();
    bksport::RecordWrites(false);
  }
}

TEST_F(Door, NamesMadeSinceTheDirectoryWasSyncedVanishAtAPowerLoss) {
  bksport::RecordWrites(true);
  // Made in the test's directory without a sync of it, and in another
  // directory by the file services, which sync it.
  std::string bare = dir_ / "bare";
  std::string elsewhere = dir_ / "elsewhere";
  ASSERT_EQ(bksmkdir(elsewhere.c_str()), 0);
  std::string synced = elsewhere + "/synced";
  int fd = bksport::Open(bare.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bksport::WriteAt(fd, "data", 4, 0), 4);
  ASSERT_EQ(bksport::Sync(fd), 0);  // the contents are durable, the name is not
  bksport::Close(fd);
  int error = 0;
  int h = bksopen(synced.c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW, error);
  ASSERT_GE(h, 0);
  bksclose(h);
  Put(0, "named");
  Sync();
  std::string renamed = dir_ / "renamed";
  ASSERT_EQ(bksport::RenameNoReplace(path_.c_str(), renamed.c_str()), 0);  // no directory sync
  std::string moved = elsewhere + "/moved";
  ASSERT_EQ(bksrename(synced.c_str(), moved.c_str()), 0);  // syncs the directories
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 2);
  EXPECT_NE(access(bare.c_str(), F_OK), 0);
  EXPECT_NE(access(renamed.c_str(), F_OK), 0);
  EXPECT_EQ(ReadFile(path_), "named");  // back under its old name
  EXPECT_EQ(access(moved.c_str(), F_OK), 0);
  EXPECT_NE(access(synced.c_str(), F_OK), 0);
}

// A removal lasts once its directory is synced; before that a power loss
// brings the file back with what was durable of it.
TEST_F(Door, RemovalsNotFollowedByADirectorySyncComeBackAtAPowerLoss) {
  Put(0, "kept");
  Sync();
  std::string elsewhere = dir_ / "elsewhere";
  ASSERT_EQ(bksmkdir(elsewhere.c_str()), 0);
  std::string gone = elsewhere + "/gone";
  WriteFile(gone, "old");
  bksport::RecordWrites(true);
  Put(0, "K");  // not synced: taken back too
  ASSERT_EQ(bksport::Remove(path_.c_str()), 0);
  ASSERT_EQ(bksport::Remove(gone.c_str()), 0);
  ASSERT_EQ(bksport::SyncDirectoryOf(gone.c_str()), 0);
  EXPECT_NE(bksport::Remove(path_.c_str()), 0);  // nothing left to remove: nothing recorded
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 2);
  EXPECT_EQ(ReadFile(path_), "kept");
  EXPECT_NE(access(gone.c_str(), F_OK), 0);
}

// A removal made durable takes the removed file's writes along: a file
// made after it under the same name (which may get the removed file's
// inode) keeps what it made durable, also when the removed file had lost
// its last writes to a failed sync.
TEST_F(Door, AFileMadeAfterALastingRemovalKeepsItsSyncedWrites) {
  std::string elsewhere = dir_ / "elsewhere";
  ASSERT_EQ(bksmkdir(elsewhere.c_str()), 0);
  std::string name = elsewhere + "/log";
  WriteFile(name, "first file");
  bksport::RecordWrites(true);
  int fd = bksport::Open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bksport::WriteAt(fd, "FIRST", 5, 0), 5);
  bksport::FailCall(bksport::Call::kSync, 1, EIO);
  EXPECT_NE(bksport::Sync(fd), 0);
  bksport::Close(fd);
  ASSERT_EQ(bksport::Remove(name.c_str()), 0);
  ASSERT_EQ(bksport::SyncDirectoryOf(name.c_str()), 0);
  fd = bksport::Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bksport::WriteAt(fd, "second", 6, 0), 6);
  ASSERT_EQ(bksport::Sync(fd), 0);
  bksport::Close(fd);
  ASSERT_EQ(bksport::SyncDirectoryOf(name.c_str()), 0);
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 0);
  EXPECT_EQ(ReadFile(name), "second");
}

// A file replaced through a synced temporary and a rename: before the
// directory is synced a power loss brings the old file back under its
// name and takes the temporary away; once it is synced the new one stays.
// A temporary removed before at the same name stays removed.
TEST_F(Door, AReplacingRenameIsTakenBackUntilItsDirectoryIsSynced) {
  std::string target = dir_ / "target";
  std::string temporary = dir_ / "target.tmp";
  WriteFile(target, "old file");
  bksport::RecordWrites(true);
  auto replace = [&](const char* text) {
    int fd = bksport::Open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(bksport::Write(fd, text, strlen(text)), static_cast<long>(strlen(text)));
    EXPECT_EQ(bksport::Sync(fd), 0);
    EXPECT_EQ(bksport::Close(fd), 0);
    return bksport::Rename(temporary.c_str(), target.c_str());
  };
  WriteFile(temporary, "torn");
  ASSERT_EQ(bksport::Remove(temporary.c_str()), 0);
  ASSERT_EQ(replace("new"), 0);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_NE(access(temporary.c_str(), F_OK), 0);
  EXPECT_NE(bksport::Rename(temporary.c_str(), target.c_str()), 0);  // no temporary: nothing recorded
  bksport::DropUnsyncedWrites();
  EXPECT_EQ(ReadFile(target), "old file");
  EXPECT_EQ(ReadFile(temporary), "torn");  // the removal was not durable either

  ASSERT_EQ(bksport::Remove(temporary.c_str()), 0);
  ASSERT_EQ(replace("newer"), 0);
  ASSERT_EQ(bksport::SyncDirectoryOf(target.c_str()), 0);
  EXPECT_EQ(bksport::DropUnsyncedWrites(), 0);
  EXPECT_EQ(ReadFile(target), "newer");
  EXPECT_NE(access(temporary.c_str(), F_OK), 0);
}

TEST_F(Door, APowerLossTearsAWriteThroughWriteAndStopsEveryLaterCall) {
  int error = 0;
  std::string other = dir_ / "through";
  int h = bksopen(other.c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW | BKS_WRITE_THROUGH, error);
  ASSERT_GE(h, 0);
  bksport::RecordWrites(true);
  ASSERT_EQ(bksXwrite(h, 0, nullptr, "old old", 7), 7u);
  Put(0, "unsynced");
  bksport::InjectFault(bksport::Call::kWrite, 1, bksport::Fault::kPowerLoss, 3);
  EXPECT_EQ(bksXwrite(h, 0, nullptr, "NEW NEW", 7), 0xFFFFFFFFu);
  EXPECT_TRUE(bksport::PowerLost());
  EXPECT_EQ(bksSyncBufOfFile(h_, nullptr, 0), BKS_DEVICE_FAILURE);  // nothing works any more
  EXPECT_EQ(bksopen(other.c_str(), BKS_READ | BKS_DENY_NONE, error), -1);
  bksport::ClearFaults();
  bksport::DropUnsyncedWrites();
  EXPECT_EQ(ReadFile(other), "NEW old");  // torn: its first three bytes landed
  EXPECT_EQ(ReadFile(path_), "");
  bksclose(h);
}

// The power fails while another thread's sync waits on a slow disk: the
// sync fails and the writes before it are undone, or, with the keeping form,
// only the 4-byte pages not kept, and no call after the loss, on any thread,
// changes a file or a name until the faults are cleared.
TEST_F(Door, LosingThePowerFailsASyncUnderWayAndEveryLaterChange) {
  const struct {
    const char* name;
    int keptIndex;  // -1: the plain loss, keeping nothing
    const char* after;
    int answer;     // changes undone, or pages kept
  } cases[] = {
      {"plain", -1, "durable", 2},
      {"keeping the first page", 0, "LOSTble", 1},
      {"keeping the second page", 1, "duraGONE", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own: the loss leaves the handle failed.
    bksclose(h_);
    path_ = dir_ / c.name;
    int error = 0;
    h_ = bksopen(path_.c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW, error);
    ASSERT_GE(h_, 0);
    Put(0, "durable");
    Sync();
    bksport::RecordWrites(true);
    Put(0, "LOST");
    Put(4, "GONE");
    bksport::InjectFault(bksport::Call::kSync, 1, bksport::Fault::kStall, 60000);
    int synced = 0;
    std::thread syncer([&] { synced = bksSyncBufOfFile(h_, nullptr, 0); });
    for (int i = 0; i < 10000 && bksport::Stalled() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(bksport::Stalled(), 1);
    if (c.keptIndex < 0) {
      EXPECT_EQ(bksport::LosePower(), c.answer);
    } else {
      std::vector<std::string> paths;
      EXPECT_EQ(bksport::LosePowerKeeping(4,
                                          [&](const std::string& path, size_t index) {
                                            paths.push_back(path);
                                            return static_cast<int>(index) == c.keptIndex;
                                          }),
                c.answer);
      EXPECT_EQ(paths, std::vector<std::string>(2, path_));
    }
    syncer.join();
    EXPECT_EQ(synced, BKS_DEVICE_FAILURE);
    EXPECT_TRUE(bksport::PowerLost());
    EXPECT_EQ(ReadFile(path_), c.after);
    const std::string renamed = dir_ / "g";
    std::thread later([&] {
      EXPECT_EQ(bksXwrite(h_, 0, nullptr, "LATE", 4), 0xFFFFFFFFu);
      EXPECT_NE(bksXchsize(h_, 4096, nullptr, 0), 0);
      EXPECT_NE(bksSyncBufOfFile(h_, nullptr, 0), 0);
      EXPECT_NE(bksrename(path_.c_str(), renamed.c_str()), 0);
    });
    later.join();
    EXPECT_EQ(ReadFile(path_), c.after);
    EXPECT_NE(access(renamed.c_str(), F_OK), 0);
    bksport::RecordWrites(false);
    bksport::ClearFaults();
    Put(0, "D");
    EXPECT_EQ(ReadFile(path_), std::string("D") + (c.after + 1));
  }
}

}  // namespace
