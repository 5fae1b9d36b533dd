// Tests of the file log manager: sharing by name and by directory with the
// count of users, independent logs for other modes, the maximum size of
// logs by directory, the probes, deletion, and the synchronised form.
#include <gtest/gtest.h>

#include <string>

#include "eventlogtest.h"
#include "zrevlogerrcodes.h"
#include "zrfilelog.h"

namespace {

int DumpNumber(ZrLogDestination* log, int32_t number) {
  NumberedLoggable entity(number);
  return log->Dump(&entity);
}

class FileLogMgrTest : public FileLogTest {
 protected:
  // Files 0 and 1 of the log by directory with key "k", given back: 0, or
  // the first code that differs from the notes of their creation.
  int MakeTwoFiles(const ZrString& directory) {
    ZrLogDestination* writer = nullptr;
    int result = manager.GetFileLog(directory, "k", 0, ZR_LOG_CREATE, writer, 0, 0);
    if (result != 380) return result;
    ZrString oldName, newName;
    uint32_t number = 0;
    result = writer->SwitchMedium(oldName, newName, number);
    const int given = manager.UngetFileLog(writer);
    return result != 380 ? result : given;
  }

  ZrFileLogMgr manager;
};

}  // namespace

TEST_F(FileLogMgrTest, AnEventLogIsSharedByNamePathFlagAndMode) {
  const ZrString path((dir / "base.pdb").c_str());
  const std::string file = dir / "eventlog/base.pdb/f0000000.zrd";
  ZrLogDestination* first = nullptr;
  ASSERT_EQ(380, manager.GetFileLog("eventlog", "base", path, 0, 0, ZR_LOG_CREATE, first, 0));
  ASSERT_NE(nullptr, first);
  EXPECT_NE(nullptr, dynamic_cast<ZrFileLog*>(first));
  EXPECT_TRUE(PathExists(file));
  ASSERT_EQ(0, DumpNumber(first, 1));

  ZrLogDestination* second = nullptr;
  EXPECT_EQ(0, manager.GetFileLog("eventlog", "other name", path, 0, 0, ZR_LOG_CREATE, second, 1));
  EXPECT_EQ(first, second);

  // Another mode, flag or name is another log object.
  ZrLogDestination* reader = nullptr;
  EXPECT_EQ(0, manager.GetFileLog("eventlog", "base", path, 0, 0, ZR_LOG_READ, reader, 0));
  EXPECT_NE(first, reader);
  ZrLogDestination* dictionary = nullptr;
  // (beside a database file the flag names the same directory)
  EXPECT_EQ(0, manager.GetFileLog("eventlog", "base", path, 1, 0, ZR_LOG_READ, dictionary, 0));
  EXPECT_NE(reader, dictionary);
  EXPECT_EQ(0, manager.UngetFileLog(dictionary));
  EXPECT_EQ(0, manager.UngetFileLog(reader));

  // The first release leaves the log open for the other user.
  EXPECT_EQ(0, manager.UngetFileLog(first));
  EXPECT_EQ(0, DumpNumber(second, 2));
  // A second writer is kept out while the file is open.
  ZrFileLog outside(ZrFileLog::kDefaultMaxSize);
  EXPECT_EQ(-2773, outside.Open(ZrString((dir / "eventlog/base.pdb").c_str()), 0, ZR_LOG_WRITE));
  EXPECT_EQ(0, manager.UngetFileLog(second));
  // Closed at the second release.
  EXPECT_EQ(0, outside.Open(ZrString((dir / "eventlog/base.pdb").c_str()), 0, ZR_LOG_WRITE));
  EXPECT_EQ(0, outside.Close());
  EXPECT_EQ(-2998, manager.UngetFileLog(second));
  EXPECT_EQ((std::vector<SeenEntity>{FileNameOf(file), Numbered(1), Numbered(2)}), ReadLogFile(file));
}

TEST_F(FileLogMgrTest, UnknownDestinationsAreRefused) {
  ZrFileLog stranger(ZrFileLog::kDefaultMaxSize);
  EXPECT_EQ(-2998, manager.UngetFileLog(&stranger));
  EXPECT_EQ(-2998, manager.UngetFileLog(nullptr));
  ZrLogDestination* log = nullptr;
  ASSERT_EQ(380, manager.GetFileLog(ZrString((dir / "a").c_str()), "key", 0, ZR_LOG_CREATE, log, 0, 0));
  EXPECT_EQ(-2998, manager.UngetFileLog(&stranger));
  EXPECT_EQ(0, manager.UngetFileLog(log));
}

TEST_F(FileLogMgrTest, AFailedOpenHandsOutNothing) {
  // The path is a directory, and outside mode 2 its log must exist.
  ASSERT_EQ(0, mkdir((dir / "db").c_str(), 0700));
  ZrLogDestination* log = reinterpret_cast<ZrLogDestination*>(this);
  EXPECT_EQ(-2771, manager.GetFileLog("eventlog", "base", ZrString((dir / "db").c_str()), 0, 0, ZR_LOG_READ, log, 0));
  EXPECT_EQ(nullptr, log);
  log = reinterpret_cast<ZrLogDestination*>(this);
  EXPECT_EQ(-2771, manager.GetFileLog(ZrString((dir / "missing").c_str()), "key", 0, ZR_LOG_READ, log, 1, 0));
  EXPECT_EQ(nullptr, log);
  // Nothing was entered: the probe opens the file itself.
  EXPECT_EQ(-2771, manager.IsLogAvailable(ZrString((dir / "missing").c_str()), "key", ZR_LOG_READ));
}

TEST_F(FileLogMgrTest, LogsByDirectoryAreSharedByDirectoryKeyAndMode) {
  const ZrString directory((dir / "replica").c_str());
  struct Case {
    uint32_t given, size;
  } sizes[] = {{0, 0x16000000}, {100, 100}, {0x7FFEFFFF, 0x7FFEFFFF}, {0x7FFF0000, 0x7FFF0000}, {0xFFFFFFFF, 0x7FFF0000}};
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.given);
    ZrLogDestination* log = nullptr;
    ASSERT_GE(manager.GetFileLog(directory, "phys", 0, ZR_LOG_CREATE, log, 0, c.given), 0);
    auto* fileLog = dynamic_cast<ZrFileLog*>(log);
    ASSERT_NE(nullptr, fileLog);
    EXPECT_EQ(c.size, fileLog->GetMaxSize());
    EXPECT_EQ(0, manager.UngetFileLog(log));
  }
  ZrLogDestination* a = nullptr;
  ZrLogDestination* b = nullptr;
  ZrLogDestination* c = nullptr;
  ASSERT_EQ(0, manager.GetFileLog(directory, "phys", 0, ZR_LOG_CREATE, a, 1, 0));
  EXPECT_NE(nullptr, dynamic_cast<ZrSynchronizedLogDestination*>(a));
  ASSERT_EQ(0, manager.GetFileLog(directory, "phys", 0, ZR_LOG_CREATE, b, 0, 5));
  EXPECT_EQ(a, b);
  // Keys are compared as the file system compares names.
  ASSERT_EQ(0, manager.GetFileLog(directory, "PHYS", 0, ZR_LOG_READ, c, 0, 0));
  EXPECT_NE(a, c);
  EXPECT_EQ(0, DumpNumber(a, 5));
  EXPECT_EQ(1, manager.IsLogAvailable(directory, "phys", ZR_LOG_CREATE));
  EXPECT_EQ(0, manager.UngetFileLog(c));
  EXPECT_EQ(0, manager.UngetFileLog(b));
  EXPECT_EQ(0, manager.UngetFileLog(a));
  EXPECT_EQ(-2998, manager.UngetFileLog(a));
}

TEST_F(FileLogMgrTest, IsLogAvailableProbesFileZero) {
  const ZrString directory((dir / "backup").c_str());
  EXPECT_EQ(-2771, manager.IsLogAvailable(directory, "k", ZR_LOG_READ));
  EXPECT_FALSE(PathExists(dir / "backup"));
  // Mode 2 makes the log, which is a note, not an answer of 1.
  EXPECT_EQ(380, manager.IsLogAvailable(directory, "k", ZR_LOG_CREATE));
  EXPECT_TRUE(PathExists(dir / "backup/f0000000.zrd"));
  EXPECT_EQ(1, manager.IsLogAvailable(directory, "k", ZR_LOG_READ));
  EXPECT_EQ(1, manager.IsLogAvailable(directory, "k", ZR_LOG_WRITE));
}

TEST_F(FileLogMgrTest, DeleteFileLog) {
  const ZrString directory((dir / "backup").c_str());
  EXPECT_EQ(-2771, manager.DeleteFileLog(directory, "k", 2));

  ASSERT_EQ(0, MakeTwoFiles(directory));
  ZrLogDestination* open = nullptr;
  ASSERT_EQ(0, manager.GetFileLog(directory, "k", 0, ZR_LOG_WRITE, open, 0, 0));
  EXPECT_EQ(-2773, manager.DeleteFileLog(directory, "k", 2));
  EXPECT_TRUE(PathExists(dir / "backup/f0000001.zrd"));
  EXPECT_EQ(0, manager.UngetFileLog(open));

  EXPECT_EQ(0, manager.DeleteFileLog(directory, "k", 2));
  EXPECT_FALSE(PathExists(dir / "backup"));
}

TEST_F(FileLogMgrTest, TheDestructorFreesWhatIsStillHandedOut) {
  auto* owner = new ZrFileLogMgr;
  ZrLogDestination* log = nullptr;
  ASSERT_EQ(380, owner->GetFileLog(ZrString((dir / "left").c_str()), "k", 0, ZR_LOG_CREATE, log, 1, 0));
  ASSERT_EQ(0, DumpNumber(log, 3));
  delete owner;
  // The file closed itself when it was freed.
  ZrFileLog writer(ZrFileLog::kDefaultMaxSize);
  EXPECT_EQ(0, writer.Open(ZrString((dir / "left").c_str()), 0, ZR_LOG_WRITE));
}

// A log of two files handed out in any mode keeps both: its holder has only
// the second open, and a deletion that went on would take the first.
TEST_F(FileLogMgrTest, DeleteFileLogRefusesALogHandedOutInAnyMode) {
  const ZrString directory((dir / "backup").c_str());
  ASSERT_EQ(0, MakeTwoFiles(directory));
  for (const ZrBinaryLogFileMode mode : {ZR_LOG_READ, ZR_LOG_WRITE, ZR_LOG_CREATE}) {
    SCOPED_TRACE(mode);
    ZrLogDestination* holder = nullptr;
    ASSERT_EQ(0, manager.GetFileLog(directory, "k", 1, mode, holder, 0, 0));
    EXPECT_EQ(-2773, manager.DeleteFileLog(directory, "k", ZrFileLogMgr::kDirectoryKind));
    EXPECT_TRUE(PathExists(dir / "backup/f0000000.zrd"));
    EXPECT_TRUE(PathExists(dir / "backup/f0000001.zrd"));
    EXPECT_EQ(0, manager.UngetFileLog(holder));
  }
  EXPECT_EQ(0, manager.DeleteFileLog(directory, "k", ZrFileLogMgr::kDirectoryKind));
  EXPECT_FALSE(PathExists(dir / "backup"));
}
