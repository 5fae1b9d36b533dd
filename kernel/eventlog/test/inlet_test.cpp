// The restore inlet over a switch of a real data file: the order check of a
// replayed stream, what it skips, the break transaction, the application of
// changes through storage management, and the restore from a backup agent
// with its notices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mainthub.h"
#include "switchtest.h"
#include "zrexcept.h"
#include "zrinit.h"
#include "zrinform.h"
#include "zrinlet.h"
#include "zrrepldesc.h"
#include "zrrepldir.h"

namespace {

// Stamps a whole number of days apart at the same time of day, so Day(0) < Day(1) < Day(2). The
// fixtures give the database Day(1), which leaves room for an earlier and a later stamp.
ZrDateTime Day(long day) { return ZrDateTime(ZrDate(2460311 + day), ZrTime(3600)); }

// The inlet is driven call by call here, without a backup agent. What it applies is read back from
// `admin.writes`, and how far it got from the switch's runtime record.
class InletTest : public SwitchTest {
 protected:
  // The writes are cleared last, so that nothing recorded while the switch opened counts as a
  // replayed change.
  void SetUp() override {
    SwitchTest::SetUp();
    ZrRestoreInlet::SetBreakTid(0);
    OpenSwitch(false);
    root->modification = Day(1);
    admin.writes.clear();
  }
  // The inlet works on the switch of the base fixture, so it is shut down before that is torn
  // down. Some tests have called Deinit themselves by then, so a second call on the same inlet has
  // to be harmless.
  void TearDown() override {
    inlet.Deinit();
    // The break tid is the process's: the tests that follow restore whole.
    ZrRestoreInlet::SetBreakTid(0);
    SwitchTest::TearDown();
  }
  // Starts a new inlet on the same switch. The old one's first error and open transaction go with
  // it, while the runtime record stays in the switch; this is how a test replays a stream onto a
  // database already restored. Init gets the root block's own stamps, so the inlet begins active.
  void Open(uint32_t qos = 0) {
    // Rebuilt in place because the QoS is given to the constructor. The member must hold a live
    // object again afterwards, since the fixture's destructor destroys it once more.
    inlet.~ZrRestoreInlet();
    new (&inlet) ZrRestoreInlet(&replicatorSwitch, qos);
    inlet.SetResource(&resource);
    ASSERT_EQ(0, inlet.Init(&replicatorSwitch, nullptr, 0, 0, root->creation, root->modification, 0, 0));
  }
  // One transaction storing `object`: the answers of its four calls.
  std::vector<int> Transaction(uint32_t tid, uint32_t object) {
    ZrRef ref(ZrObjId(0, object, 0), 1, ZrClassId());
    MemFile image;
    image.SizeSet(8);
    // The elements of a braced list are evaluated from left to right, so the four calls run in the
    // order of their sids, 1 to 4. As arguments of an ordinary function call they would have no
    // fixed order.
    return {inlet.Started(tid, 1), inlet.StoreBuffer(tid, 2, ref, &image, 8), inlet.StartCommitting(tid, 3),
            inlet.Committed(tid, 4)};
  }

  // Only constructed, not initialised: a test has to call Open before it uses the inlet.
  ZrRestoreInlet inlet{&replicatorSwitch, 0};
};

TEST_F(InletTest, AStreamInOrderIsAppliedAndNumbersTheRuntimeRecord) {
  Open();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Transaction(1, 5));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Transaction(2, 6));
  EXPECT_EQ((std::vector<std::string>{"write 5", "write 6"}), admin.writes);
  EXPECT_EQ(2u, replicatorSwitch.GetRBRuntime()->GetTid());
  // The sid is that of the last commit: each transaction counts from 1 again, and Committed
  // carries 4.
  EXPECT_EQ(4u, replicatorSwitch.GetRBRuntime()->GetSid());
  EXPECT_EQ(2u, inlet.GetLastTid());
  uint32_t value = 0;
  EXPECT_EQ(0, inlet.GetInfo(1, value));
  EXPECT_EQ(2u, value);
  EXPECT_EQ(-5004, inlet.GetInfo(2, value));
}

TEST_F(InletTest, ReplayingAStreamTwiceSkipsTheSecondPass) {
  Open();
  Transaction(1, 5);
  Transaction(2, 6);
  // The restored database is opened again: the replay starts from its
  // runtime record.
  Open();
  // The record stands at tid 2, so tids 1 and 2 are already held. 2650 says skipped; it is
  // positive, unlike the order error -2654.
  EXPECT_EQ(2650, inlet.Started(1, 1));
  EXPECT_EQ(2650, inlet.Started(2, 1));
  EXPECT_EQ(2650, inlet.Committed(2, 4));
  Transaction(1, 5);
  Transaction(2, 6);
  EXPECT_EQ((std::vector<std::string>{"write 5", "write 6"}), admin.writes);
  EXPECT_EQ(2u, replicatorSwitch.GetRBRuntime()->GetTid());
  // What follows the held part is applied again.
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Transaction(3, 7));
  EXPECT_EQ("write 7", admin.writes.back());
}

TEST_F(InletTest, TheExpectedTransactionWrapsToOneAfterTheLastNumber) {
  // Set before Open, because the inlet takes its starting point from the record. After 0xFFFFFFFF
  // the next tid is 1, not 0, and this 1 must not be taken for a transaction already held, though
  // it is the smaller number.
  replicatorSwitch.GetRBRuntime()->Set(0xFFFFFFFFu, 4);
  Open();
  EXPECT_EQ(0xFFFFFFFFu, inlet.GetLastTid());
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Transaction(1, 5));
  EXPECT_EQ((std::vector<std::string>{"write 5"}), admin.writes);
  EXPECT_EQ(1u, replicatorSwitch.GetRBRuntime()->GetTid());
}

TEST_F(InletTest, AJumpInTheSequenceAbortsTheTransactionUnlessTheQosIgnoresOrder) {
  ZrRef ref(ZrObjId(0, 5, 0), 1, ZrClassId());
  // sid 3 to 5: the change is refused, the commit becomes an abort.
  Open();
  ASSERT_EQ(0, inlet.Started(1, 1));
  ASSERT_EQ(0, inlet.DeleteBuffer(1, 2, ref, 0));
  ASSERT_EQ(0, inlet.DeleteBuffer(1, 3, ref, 0));
  // The answer is 0 although sid 4 is missing. The error is kept for GetFirstError, and the two
  // deletions in `admin.writes` show that the third was not applied.
  EXPECT_EQ(0, inlet.DeleteBuffer(1, 5, ref, 0));
  EXPECT_EQ(-2654, inlet.GetFirstError());
  EXPECT_EQ((std::vector<std::string>{"delete 5", "delete 5"}), admin.writes);
  // With QoS 0x2 the stream goes on.
  admin.writes.clear();
  // The first pass never committed tid 1, so the record has not moved and the new inlet expects
  // tid 1 again.
  inlet.Deinit();
  Open(ZR_QOS_IGNORE_ORDER);
  ASSERT_EQ(0, inlet.Started(1, 1));
  ASSERT_EQ(0, inlet.DeleteBuffer(1, 2, ref, 0));
  ASSERT_EQ(0, inlet.DeleteBuffer(1, 3, ref, 0));
  EXPECT_EQ(0, inlet.DeleteBuffer(1, 5, ref, 0));
  EXPECT_EQ(0, inlet.GetFirstError());
  EXPECT_EQ(0, inlet.Committed(1, 6));
  EXPECT_EQ(3u, admin.writes.size());
}

TEST_F(InletTest, OrderErrorsAndSkips) {
  ZrRef ref(ZrObjId(0, 5, 0), 1, ZrClassId());
  Open();
  // A transaction that skips a tid.
  EXPECT_EQ(-2654, inlet.Started(2, 1));
  // A change outside a transaction.
  ASSERT_EQ(0, inlet.Started(1, 1));
  // The refused tid 2 did not move the expected number, so tid 1 could still begin and is
  // committed here. The surrogate that follows has the next sid, 3, but no transaction to belong
  // to.
  ASSERT_EQ(0, inlet.Committed(1, 2));
  EXPECT_EQ(-2654, inlet.SetFirstUserSurr(1, 3, ZrObjId(0, 100, 0)));
  // A surrogate below the counter is an order error.
  ASSERT_EQ(0, replicatorSwitch.UpdateHighWaterMark(ZrObjId(0, 50, 0)));
  ASSERT_EQ(0, inlet.Started(2, 1));
  // 40 lies below the counter's 50 and is refused, yet its sid is used up: the next call passes
  // with sid 3 and raises the counter to 60.
  EXPECT_EQ(-2654, inlet.SetFirstUserSurr(2, 2, ZrObjId(0, 40, 0)));
  EXPECT_EQ(0, inlet.SetFirstUserSurr(2, 3, ZrObjId(0, 60, 0)));
  ZrObjId counter;
  replicatorSwitch.GetHighWaterMark(counter);
  EXPECT_EQ(60u, counter.low);
  // A gone object counts as deleted; repairs are not replayed.
  admin.deleteAnswer = -2017;
  EXPECT_EQ(0, inlet.DeleteBuffer(2, 4, ref, 0));
  // The comparison gives 0 for every first error but -2017, so this checks that the answer for the
  // missing object was not kept as an error.
  EXPECT_EQ(0, inlet.GetFirstError() == -2017 ? 1 : 0);
  EXPECT_EQ(-2999, inlet.RepairUpdate(2, 5, ref, nullptr, 0));
  EXPECT_EQ(-2999, inlet.RepairDelete(2, 5, ref));
  EXPECT_EQ(-2654, inlet.Committed(2, 5));
}

// A transaction that begins while another one is open follows a stream
// that lost the open one's end: begun inside it, it would go with it. The
// replay stops there, unless the QoS ignores order errors; then the open
// one goes and the new one is applied and committed on its own.
TEST_F(InletTest, ATransactionBegunWhileAnotherIsOpenIsAnOrderError) {
  // `tid` is what the runtime record shows at the end: 0 when the replay stopped with nothing
  // committed, 2 when the second transaction was committed alone.
  const struct {
    uint32_t qos;
    int started;
    uint32_t tid;
  } cases[] = {{0, -2654, 0}, {ZR_QOS_IGNORE_ORDER, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qos);
    // Each case starts from an empty record, so that tid 1 is the expected transaction whatever
    // the case before left behind.
    replicatorSwitch.GetRBRuntime()->Set(0, 0);
    Open(c.qos);
    ZrRef ref(ZrObjId(0, 5, 0), 1, ZrClassId());
    MemFile image;
    image.SizeSet(8);
    ASSERT_EQ(0, inlet.Started(1, 1));
    ASSERT_EQ(0, inlet.StoreBuffer(1, 2, ref, &image, 8));
    EXPECT_EQ(c.started, inlet.Started(2, 1));
    if (c.started == 0) {
      EXPECT_EQ(0, inlet.StartCommitting(2, 2));
      EXPECT_EQ(0, inlet.Committed(2, 3));
    }
    EXPECT_EQ(c.tid, replicatorSwitch.GetRBRuntime()->GetTid());
    inlet.Deinit();
  }
}

TEST_F(InletTest, ADatabaseErrorAbortsTheTransactionAndQos8AbsorbsIt) {
  // `committed` is the answer to the last call of the transaction. The failed write shows up
  // there, while StoreBuffer answers 0 in both cases.
  const struct {
    uint32_t qos;
    int committed;
  } cases[] = {{0, -2025}, {ZR_QOS_IGNORE_ALL, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qos);
    replicatorSwitch.GetRBRuntime()->Set(0, 0);
    Open(c.qos);
    admin.writeAnswer = -2025;
    const std::vector<int> answers = Transaction(1, 5);
    EXPECT_EQ(0, answers[1]);
    EXPECT_EQ(c.committed, answers[3]);
  }
}

TEST_F(InletTest, ErrorsAreReportedAsReplicationEventsOfTheInlet) {
  ReplicationDispatcher events;
  admin.writeAnswer = -2025;
  replicatorSwitch.GetRBRuntime()->Set(0, 0);
  Open(ZR_QOS_IGNORE_ALL);
  Transaction(1, 5);
  // QoS 0x8 absorbs database and order errors; both are reported with it.
  EXPECT_EQ(0, inlet.Started(3, 1));
  // Each event carries the place, the code and the QoS in hexadecimal. Tid 3 is an order error
  // because tid 2 was never begun.
  EXPECT_EQ((std::vector<std::string>{"ZrInlet::_handleErr -2025 0x8", "ZrInlet::_handleErr -2654 0x8"}),
            events.events->heard);
  // Without it the order error stands.
  inlet.Deinit();
  events.events->heard.clear();
  Open();
  EXPECT_EQ(-2654, inlet.Started(5, 1));
  EXPECT_EQ((std::vector<std::string>{"ZrInlet::_handleErr -2654 0x0"}), events.events->heard);
}

TEST_F(InletTest, TheBreakTidStopsTheRestore) {
  ZrRestoreInlet::SetBreakTid(10);
  Open();
  // The object number equals the tid. Transactions 1 to 9 are applied; the break transaction
  // itself is refused at its start, so the record stays at 9.
  for (uint32_t tid = 1; tid < 10; ++tid) ASSERT_EQ((std::vector<int>{0, 0, 0, 0}), Transaction(tid, tid));
  EXPECT_EQ(-2772, inlet.Started(10, 1));
  EXPECT_EQ(9u, admin.writes.size());
  EXPECT_EQ(9u, replicatorSwitch.GetRBRuntime()->GetTid());
}

// The break transaction comes from the process configuration, read at the
// first question: in a child process of its own, started afresh.
TEST(RestoreBreakTid, IsReadFromTheConfigurationOncePerProcess) {
  // The flag is global to the program, so its value is saved here and put back at the end. The
  // "threadsafe" style runs the program again for the child, so no break tid read or set by an
  // earlier test is present in it.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reads 10, rewrites the file to 20 and must still get 10. Its exit code tells the
  // cases apart: 0 for both reads right, 1 for a wrong value, 2 when the runtime did not start.
  EXPECT_EXIT(
      {
        TempDir config;
        const std::string file = config.path() + "/test.cfg";
        std::ofstream(file) << "RestoreBreakTID = 10\n";
        setenv("ZRINIFILE", file.c_str(), 1);
        unsetenv("ZRPATH");
        if (InitZARN(ZrSingleTransaction, "app", 0) < 0) std::_Exit(2);
        const uint32_t first = ZrRestoreInlet::BreakTid();
        std::ofstream(file) << "RestoreBreakTID = 20\n";
        const uint32_t second = ZrRestoreInlet::BreakTid();
        DeinitZARN();
        std::_Exit(first == 10 && second == 10 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style.c_str());
}

TEST_F(InletTest, ModificationStampsDecideWhetherTheStreamIsApplied) {
  Open();
  // An earlier stamp: the database holds what follows.
  EXPECT_EQ(0, inlet.CheckModificationStamp(Day(0)));
  EXPECT_FALSE(inlet.IsActive());
  // While inactive, the calls that begin and end a transaction answer 2650, but the change itself
  // answers 0 and is dropped.
  EXPECT_EQ((std::vector<int>{2650, 0, 2650, 2650}), Transaction(1, 5));
  EXPECT_TRUE(admin.writes.empty());
  // The database's own stamp: active again.
  EXPECT_EQ(0, inlet.CheckModificationStamp(Day(1)));
  EXPECT_TRUE(inlet.IsActive());
  // A later one: changes are missing.
  EXPECT_EQ(-2654, inlet.CheckModificationStamp(Day(2)));
  // A stamp inside a transaction becomes the root block's.
  ASSERT_EQ(0, inlet.Started(1, 1));
  // The root block has the new stamp at once; the transaction is still open when it is compared.
  EXPECT_EQ(0, inlet.SetModifyStamp(1, 2, Day(3)));
  EXPECT_EQ(0, root->modification.Compare(Day(3)));
}

// A backup agent that replays a recorded stream into the inlet.
class ReplayAgent : public ZrBackupInterface {
 public:
  // The record belongs to the test and is held by reference, so it can still be read after the
  // agent is gone.
  explicit ReplayAgent(std::vector<std::string>& calls) : calls_(calls) {}
  // Notes the mode and the descriptor's log number, as in "Init 0 4", so that a test can tell an
  // agent opened for the restore from one reopened afterwards.
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc* descriptor, uint32_t, uint32_t, const ZrDateTime&,
           const ZrDateTime&, uint32_t mode, uint32_t) override {
    calls_.push_back("Init " + std::to_string(mode) + " " + std::to_string(descriptor->GetLogNumber()));
    return 0;
  }
  int Deinit() override {
    calls_.push_back("Deinit");
    return 0;
  }
  int Reinit(ZrReplicatorDesc*) override { return 0; }
  // The calls that would write a backup answer 0 and leave no trace in the record; the tests look
  // only at opening, restoring and closing.
  int Started(uint32_t, uint32_t) override { return 0; }
  int StartCommitting(uint32_t, uint32_t) override { return 0; }
  int Committed(uint32_t, uint32_t) override { return 0; }
  int Aborted(uint32_t, uint32_t) override { return 0; }
  int StoreBuffer(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int DeleteBuffer(uint32_t, uint32_t, const ZrRef&, int) override { return 0; }
  int IndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*,
                  ZrIndexDataStream*) override {
    return 0;
  }
  int UnIndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*) override { return 0; }
  int RepairUpdate(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int RepairDelete(uint32_t, uint32_t, const ZrRef&) override { return 0; }
  int UpdateDBIdxDescList(uint32_t, uint32_t, ZrDBIdxDescList*, uint32_t) override { return 0; }
  int SetFirstUserSurr(uint32_t, uint32_t, const ZrObjId&) override { return 0; }
  int StoreInternalRecord(uint32_t, uint32_t, uint16_t, MemFile*, uint32_t) override { return 0; }
  int SetModifyStamp(uint32_t, uint32_t, const ZrDateTime&) override { return 0; }
  int SwitchBackup(ZrString&, ZrString&, uint32_t&) override { return 0; }
  // Plays `transactions` transactions of four calls each, all deleting object 5. The inlet's
  // answers are ignored and 0 is returned, so any other result of a restore comes from the inlet
  // or the switch.
  int RestoreBackup(ZrRestoreDesc* description, ZrInlet* inlet) override {
    calls_.push_back("RestoreBackup " + std::to_string(description->GetLogNumber()));
    // The stamp goes first, since it decides whether the inlet applies what follows. Without one
    // the inlet stays as Init left it.
    if (stamp != nullptr) inlet->CheckModificationStamp(*stamp);
    ZrRef ref(ZrObjId(0, 5, 0), 1, ZrClassId());
    for (uint32_t tid = 1; tid <= transactions; ++tid) {
      inlet->Started(tid, 1);
      inlet->DeleteBuffer(tid, 2, ref, 0);
      inlet->StartCommitting(tid, 3);
      inlet->Committed(tid, 4);
    }
    // Moves the description past the files read: 4 with two files becomes 6. The reported count of
    // scanned files matches this step.
    description->SetLogNumber(description->GetLogNumber() + files);
    return 0;
  }

  uint32_t transactions = 0;
  int32_t files = 0;
  const ZrDateTime* stamp = nullptr;

 private:
  std::vector<std::string>& calls_;
};

// Every agent it makes comes from the test's factory.
class TestDirectory : public ZrReplicatorDirectory {
 public:
  TestDirectory(ZrReplicatorSwitch* owner, std::function<ZrReplicatorInterface*()> factory)
      : ZrReplicatorDirectory(owner), factory_(std::move(factory)) {}
  // The agent name is ignored, and each call runs the factory again, so a reopened agent is a new
  // object.
  ZrReplicatorInterface* CreateAgent(const ZrString&, int& result) override {
    result = 0;
    return factory_();
  }

 private:
  std::function<ZrReplicatorInterface*()> factory_;
};

// The callback hub: every information notice, text and value.
using NoticeHub = MaintenanceHub;

class RestoreBackupTest : public SwitchTest {
 protected:
  void SetUp() override {
    SwitchTest::SetUp();
    base.SetExcept(&hub);
    ZrRestoreInlet::SetBreakTid(0);
    OpenSwitch(false);
    root->modification = Day(1);
    admin.writes.clear();
    // The factory reads the fixture's fields when an agent is made, not here, so a test can set
    // them after SetUp.
    directory = new TestDirectory(&replicatorSwitch, [this]() -> ZrReplicatorInterface* {
      auto* made = new ReplayAgent(calls);
      made->transactions = transactions;
      made->files = files;
      made->stamp = stamp;
      return made;
    });
    replicatorSwitch.SetDirectory(directory);
  }
  // Returns the directory's own entry, not the local one, so that a test sees the log number the
  // switch moves on. Index 0 is right only while this is the directory's first descriptor.
  ZrReplicatorDesc* Backup(const char* baseName, int32_t logNumber) {
    ZrReplicatorDesc backup(1);
    backup.SetAgentName(ZrString("backupAgent"));
    backup.SetAgentId(1);
    backup.SetName(ZrString(baseName));
    backup.SetLogNumber(logNumber);
    EXPECT_GE(directory->AddDescriptor(backup), 0);
    ZrReplicatorDesc* stored = nullptr;
    directory->GetDescriptor(0, stored);
    return stored;
  }

  // What the agents replay.
  uint32_t transactions = 0;
  int32_t files = 0;
  const ZrDateTime* stamp = nullptr;
  TestDirectory* directory = nullptr;
  NoticeHub hub;
};

TEST_F(RestoreBackupTest, ARestoreAppliesTheBackupAndReportsTheCounts) {
  transactions = 3;
  files = 2;
  ZrRestoreDesc description(1);
  description.SetName(ZrString("restored"));
  description.SetLogNumber(4);
  EXPECT_EQ(0, replicatorSwitch.RestoreBackup(description));
  EXPECT_EQ(3u, replicatorSwitch.GetRBRuntime()->GetTid());
  EXPECT_EQ(6, description.GetLogNumber());
  EXPECT_EQ((std::vector<std::string>{"Init 0 4", "RestoreBackup 4", "Deinit"}), calls);
  EXPECT_EQ(3u, admin.writes.size());
  EXPECT_EQ(0u, replicatorSwitch.GetFlags() & ZrReplicatorSwitch::kStampWritten);
  EXPECT_EQ((std::vector<std::string>{"Number of scanned Logfiles      : 2", "Number of restored Transactions : 3"}),
            hub.notices);
  EXPECT_EQ((std::vector<int>{0, 0}), hub.values);
}

TEST_F(RestoreBackupTest, WithoutAMatchingStampNothingIsRestored) {
  transactions = 2;
  const ZrDateTime earlier = Day(0);
  stamp = &earlier;
  ZrRestoreDesc description(1);
  // A new description holds -1, which would ask for the number of a backup descriptor, and none
  // was added here.
  description.SetLogNumber(0);
  // The agent answered 0, so the 2650 comes from the stream having been skipped. Both counts are
  // still reported, and each notice carries the 2650 as its value.
  EXPECT_EQ(2650, replicatorSwitch.RestoreBackup(description));
  EXPECT_TRUE(admin.writes.empty());
  EXPECT_EQ(0u, replicatorSwitch.GetRBRuntime()->GetTid());
  EXPECT_EQ((std::vector<std::string>{"Warning: no matching time stamp found", "Number of scanned Logfiles      : 0",
                                      "Number of restored Transactions : 0"}),
            hub.notices);
  EXPECT_EQ((std::vector<int>{2650, 2650, 2650}), hub.values);
}

TEST_F(RestoreBackupTest, WithReplicationOnTheBackupAgentIsReopenedBehindTheRestoredFiles) {
  ZrReplicatorDesc* backup = Backup("elsewhere", 7);
  root->flags |= ZR_RB_REPLICATION;
  files = 2;
  transactions = 1;
  ZrRestoreDesc description(1);
  description.SetName(ZrString("restored"));
  EXPECT_EQ(0, replicatorSwitch.RestoreBackup(description));
  // The first agent runs in mode 0 from log 7 and is closed. Another is then opened in mode 1 at
  // 9, which is 7 plus the two files restored, so the descriptor had moved on before the
  // reopening.
  EXPECT_EQ((std::vector<std::string>{"Init 0 7", "RestoreBackup 7", "Deinit", "Init 1 9", "Deinit"}), calls);
  EXPECT_EQ(9, backup->GetLogNumber());
}

TEST_F(RestoreBackupTest, LogNumberMinusOneStartsAtTheBackupDescriptorsAndMovesItOn) {
  ZrReplicatorDesc* backup = Backup("elsewhere", 7);
  files = 1;
  ZrRestoreDesc description(1);
  description.SetName(ZrString("restored"));
  EXPECT_EQ(-1, description.GetLogNumber());
  EXPECT_EQ(0, replicatorSwitch.RestoreBackup(description));
  // Only Init, RestoreBackup and Deinit: with replication off no agent is opened again afterwards.
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("RestoreBackup 7", calls[1]);
  EXPECT_EQ(8, description.GetLogNumber());
  EXPECT_EQ(8, backup->GetLogNumber());
}

TEST_F(RestoreBackupTest, RefusedRestores) {
  // The backup being written into the database itself.
  Backup("restored", 0);
  ZrRestoreDesc description(1);
  description.SetName(ZrString("restored"));
  // The descriptor and the description share the name "restored". The refusal comes before an
  // agent is initialised, so the record stays empty.
  EXPECT_EQ(-2002, replicatorSwitch.RestoreBackup(description));
  EXPECT_TRUE(calls.empty());
  // No directory.
  replicatorSwitch.SetDirectory(nullptr);
  EXPECT_EQ(-2038, replicatorSwitch.RestoreBackup(description));
  // Switching the backup with replication off.
  ZrString medium("a"), name("b");
  EXPECT_EQ(-2651, replicatorSwitch.SwitchBackup(medium, name, 0));
}

TEST_F(RestoreBackupTest, AnAgentWithoutBackupInterfaceIsRefused) {
  std::vector<std::string> recorded;
  replicatorSwitch.SetDirectory(
      new TestDirectory(&replicatorSwitch, [&recorded]() { return new RecordingAgent(recorded); }));
  ZrRestoreDesc description(1);
  description.SetLogNumber(0);
  EXPECT_EQ(-2993, replicatorSwitch.RestoreBackup(description));
  // The agent had already been made when it turned out not to be a backup agent, so the refusal
  // also has to delete it. No counts are reported, as nothing was scanned.
  EXPECT_EQ("deleted", recorded.back());
  EXPECT_TRUE(hub.notices.empty());
}

}  // namespace
