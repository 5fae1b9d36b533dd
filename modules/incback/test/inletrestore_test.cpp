// A backup written by the agent and replayed through the kernel's restore
// inlet into a database of the same creation: the objects come back in
// order, and a restore that meets the break transaction stops behind the
// last committed one. A replica log of the log dump restores the same way.
#include <cstdlib>
#include <fstream>

#include "switchtest.h"
#include "zrfilelog.h"
#include "zrincback.h"
#include "zrinit.h"
#include "zrinlet.h"
#include "zrrepldesc.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace {

class InletRestoreTest : public SwitchTest {
 protected:
  void SetUp() override {
    SwitchTest::SetUp();
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(logs / "test.cfg") << "defaultModulePath = " << ZR_INCBACK_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (logs / "test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
    ZrRestoreInlet::SetBreakTid(0);
    creation = ZrDateTime(ZrDate(2460311), ZrTime(3600));
    modification = ZrDateTime(ZrDate(2460312), ZrTime(3600));
  }
  void TearDown() override {
    // The break tid is the process's: the tests that follow restore whole.
    ZrRestoreInlet::SetBreakTid(0);
    SwitchTest::TearDown();
    DeinitZARN();
  }

  // The backup of three transactions storing objects 5, 6 and 7, each
  // with its own image.
  void WriteBackup() {
    ZrIncrBackupAgent agent;
    ZrReplicatorDesc descriptor(1);
    descriptor.SetAgentName(ZrString("backupAgent"));
    // The base name is the directory above the log: Restore finds the agent's files in its
    // "backup" subdirectory.
    descriptor.SetBaseName(ZrString(logs.path().c_str()));
    descriptor.SetLogNumber(-1);
    ASSERT_GE(agent.Init(nullptr, &descriptor, 0, 1, creation, modification, 2, 0), 0);
    for (uint32_t tid = 1; tid <= 3; ++tid) {
      MemFile image(0, 8);
      const std::string text = "object " + std::to_string(tid);
      image.SizeSet(static_cast<int32_t>(text.size()));
      image.Put(reinterpret_cast<const unsigned char*>(text.data()), 0, static_cast<int32_t>(text.size()));
      // The object id is 4 + tid, so tids 1, 2 and 3 store objects 5, 6 and 7, which come back as
      // "write 5" to "write 7".
      ZrRef ref(ZrObjId(0, 4 + tid, 0), 1, ZrClassId());
      ASSERT_EQ(0, agent.Started(tid, 1));
      ASSERT_EQ(0, agent.StoreBuffer(tid, 2, ref, &image, static_cast<uint32_t>(text.size())));
      ASSERT_EQ(0, agent.StartCommitting(tid, 3));
      ASSERT_EQ(0, agent.Committed(tid, 4));
    }
    ASSERT_EQ(0, agent.Deinit());
  }
  // The same three transactions as a replica log written by the log dump.
  void WriteReplicaLog() {
    ZrFileLog log(0);
    ASSERT_GE(log.Open(ZrString((logs / "backup").c_str()), 0, ZR_LOG_CREATE), 0);
    ZrLogDump dump(&log, nullptr);
    ZrReplicatorDesc descriptor(1);
    // Here the base name is no path, because the dump writes into the log opened above.
    descriptor.SetBaseName(ZrString("replica"));
    ASSERT_EQ(0, dump.Init(nullptr, &descriptor, 0, 1, creation, modification, 0, 0));
    for (uint32_t tid = 1; tid <= 3; ++tid) {
      MemFile image(0, 8);
      const std::string text = "object " + std::to_string(tid);
      image.SizeSet(static_cast<int32_t>(text.size()));
      image.Put(reinterpret_cast<const unsigned char*>(text.data()), 0, static_cast<int32_t>(text.size()));
      ZrRef ref(ZrObjId(0, 4 + tid, 0), 1, ZrClassId());
      ASSERT_EQ(0, dump.Started(tid, 1));
      ASSERT_EQ(0, dump.StoreBuffer(tid, 2, ref, &image, static_cast<uint32_t>(text.size())));
      ASSERT_EQ(0, dump.StartCommitting(tid, 3));
      ASSERT_EQ(0, dump.Committed(tid, 4));
    }
    ASSERT_EQ(0, dump.Deinit());
    // The dump leaves the log open for its caller, so it is closed here before Restore opens the
    // directory again.
    log.Close();
  }
  // The fresh database: the same creation and modification, no changes.
  int Restore() {
    OpenSwitch(false);
    root->creation = creation;
    root->modification = modification;
    // Drops what was recorded up to here, so that the tests see the writes of the restore alone.
    admin.writes.clear();
    ZrFileLog log(0);
    EXPECT_GE(log.Open(ZrString((logs / "backup").c_str()), 0, ZR_LOG_READ), 0);
    ZrRestoreInlet inlet(&replicatorSwitch, 0);
    inlet.SetResource(&resource);
    EXPECT_EQ(0, inlet.Init(&replicatorSwitch, nullptr, 0, 0, creation, modification, 0, 0));
    ZrRestoreDesc description(1);
    description.SetLogNumber(0);
    // The result is kept until the inlet and the log are closed, so a refused or stopped restore
    // ends the same way as a full one.
    const int result = RestoreLogDumpInIncrBackupDll(&log, &inlet, description);
    inlet.Deinit();
    log.Close();
    return result;
  }

  TempDir logs;
  ZrDateTime creation;
  ZrDateTime modification;
};

TEST_F(InletRestoreTest, TheRestoredDatabaseGetsEveryObjectOfTheBackup) {
  WriteBackup();
  EXPECT_EQ(0, Restore());
  EXPECT_EQ((std::vector<std::string>{"write 5", "write 6", "write 7"}), admin.writes);
  EXPECT_EQ(3u, replicatorSwitch.GetRBRuntime()->GetTid());
}

// With break tid 3, transactions 1 and 2 are applied and 3 is not, so object 7 is missing and the
// runtime stands at tid 2. The result -2772 is the value of ZR_SCAN_END.
TEST_F(InletRestoreTest, ARestoreStopsAtTheBreakTransaction) {
  WriteBackup();
  ZrRestoreInlet::SetBreakTid(3);
  EXPECT_EQ(-2772, Restore());
  EXPECT_EQ((std::vector<std::string>{"write 5", "write 6"}), admin.writes);
  EXPECT_EQ(2u, replicatorSwitch.GetRBRuntime()->GetTid());
}

TEST_F(InletRestoreTest, AReplicaLogOfTheLogDumpRestoresLikeABackup) {
  WriteReplicaLog();
  EXPECT_EQ(0, Restore());
  EXPECT_EQ((std::vector<std::string>{"write 5", "write 6", "write 7"}), admin.writes);
  EXPECT_EQ(3u, replicatorSwitch.GetRBRuntime()->GetTid());
}

// Two backup agents opened in one process to restore the same backup
// each read it on their own: the second one's opening, which looks for the
// newest entity from the end, does not move the first one's reading
// position, and giving one back leaves the other's log open.
TEST_F(InletRestoreTest, TwoRestoresOfOneBackupEachReadTheWholeBackup) {
  WriteBackup();
  ZrReplicatorDesc descriptor(1);
  descriptor.SetAgentName(ZrString("backupAgent"));
  descriptor.SetBaseName(ZrString(logs.path().c_str()));
  descriptor.SetLogNumber(-1);
  ZrTransaction replaying;
  replaying.SetFlags(0x40);
  ZrRoot* zarn = ZrBase::ZARN();
  ASSERT_NE(nullptr, zarn);
  ZrTransaction* previous = zarn->SetCurrentTransaction(&replaying);
  ZrIncrBackupAgent first, second;
  const int opened = first.Init(nullptr, &descriptor, 0, 1, creation, modification, 0, 0);
  const int alsoOpened = second.Init(nullptr, &descriptor, 0, 1, creation, modification, 0, 0);
  zarn->SetCurrentTransaction(previous);
  ASSERT_GE(opened, 0);
  ASSERT_GE(alsoOpened, 0);
  EXPECT_NE(first.GetLog(), second.GetLog());

  OpenSwitch(false);
  root->creation = creation;
  root->modification = modification;
  admin.writes.clear();
  ZrRestoreInlet inlet(&replicatorSwitch, 0);
  inlet.SetResource(&resource);
  ASSERT_EQ(0, inlet.Init(&replicatorSwitch, nullptr, 0, 0, creation, modification, 0, 0));
  ZrRestoreDesc description(1);
  description.SetLogNumber(0);
  EXPECT_EQ(0, second.Deinit());
  EXPECT_EQ(0, first.RestoreBackup(&description, &inlet));
  inlet.Deinit();
  EXPECT_EQ((std::vector<std::string>{"write 5", "write 6", "write 7"}), admin.writes);
  EXPECT_EQ(3u, replicatorSwitch.GetRBRuntime()->GetTid());
  EXPECT_EQ(0, first.Deinit());
}

// The log carries creation date 2460311 and the database gets 2460300. The mismatch has to be
// found before the first object is written.
TEST_F(InletRestoreTest, ABackupOfAnotherDatabaseIsRefused) {
  WriteBackup();
  creation = ZrDateTime(ZrDate(2460300), ZrTime(3600));
  EXPECT_EQ(-2617, Restore());
  EXPECT_TRUE(admin.writes.empty());
}

}  // namespace
