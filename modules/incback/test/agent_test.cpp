// The backup agent loaded by its module code: new backup files with one
// header, the trailer rule, medium switches, appending with its stamp
// checks, the refusals of Init, and the mapped log errors.
#include "backuptest.h"

#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bksport.h"
#include "zrrepldir.h"
#include "zrtransaction.h"

namespace {

class AgentTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    int result = 1;
    ZrReplicatorInterface* made = ZrReplicatorAgentFactory::CreateAgent(ZrString("backupAgent"), result);
    ASSERT_EQ(0, result);
    ASSERT_NE(nullptr, made);
    agent_ = dynamic_cast<ZrIncrBackupAgent*>(made);
    ASSERT_NE(nullptr, agent_);
  }
  void TearDown() override {
    if (agent_ != nullptr) agent_->CallDestructor(nullptr);
    BackupTest::TearDown();
  }

  int Open(uint32_t flags, uint32_t tid = 1, const ZrDateTime& modification = Time(2026, 1, 2)) {
    ZrReplicatorDesc descriptor = Descriptor(dir_.path());
    return agent_->Init(nullptr, &descriptor, tid, 1, creation_, modification, flags, 0);
  }

  // The entities of the backup, read after the agent gave its log back.
  std::vector<uint32_t> Types() {
    ZrFileLog log(0);
    EXPECT_GE(log.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_READ), 0);
    std::vector<uint32_t> types = TypesOf(&log);
    log.Close();
    return types;
  }

  // The operations of the backup as a restore hands them out, from a
  // database at (tid, sid), read after the agent gave its log back.
  std::vector<std::string> Replayed(uint32_t tid, uint32_t sid) {
    ZrFileLog log(0);
    EXPECT_GE(log.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_READ), 0);
    RecordingTarget target;
    ZrRestoreBackupHandler handler(&log, &target, 0, creation_, Time(2026, 1, 2), tid, sid, nullptr);
    EXPECT_EQ(0, ZrRestoreBackupLog(&log, handler, 0));
    log.Close();
    return target.calls;
  }

  void Commit(uint32_t tid, uint32_t sid) {
    ASSERT_EQ(0, agent_->Started(tid, sid));
    ASSERT_EQ(0, agent_->StartCommitting(tid, sid));
    ASSERT_EQ(0, agent_->Committed(tid, sid));
  }

  ZrIncrBackupAgent* agent_ = nullptr;
  ZrDateTime creation_ = Time(2026, 1, 1);
};

TEST_F(AgentTest, ANewBackupHasOneHeaderAndDeinitRightAfterWritesNoTrailer) {
  ASSERT_GE(Open(2), 0);
  uint32_t tid = 0, sid = 0;
  ZrDateTime time = ZrDateTime::Null();
  EXPECT_EQ(0, agent_->GetModifyStamp(tid, sid, time));
  EXPECT_EQ(0, time.Compare(Time(2026, 1, 2)));
  EXPECT_EQ(1u, tid);
  ASSERT_EQ(0, agent_->Deinit());
  EXPECT_EQ(Types(), std::vector<uint32_t>{ZR_ENT_BACKUP_FILE_HEADER});
}

TEST_F(AgentTest, ATrailerFollowsMoreThan5000TidsOrASidAbove10000) {
  struct Case {
    uint32_t tid, sid;
    int trailers;
  } cases[] = {{5001, 1, 1}, {5002, 1, 1}, {5000, 1, 0}, {2, 10001, 1}, {2, 10000, 0}};
  for (const Case& c : cases) {
    TempDir fresh;
    ZrReplicatorDesc descriptor = Descriptor(fresh.path());
    ASSERT_GE(agent_->Init(nullptr, &descriptor, 0, 1, creation_, Time(2026, 1, 2), 2, 0), 0);
    Commit(c.tid, c.sid);
    // The trailer of the commit, none more at Deinit (the trailer tid is the last tid).
    const uint32_t trailerTid = agent_->GetTrailerTid();
    ASSERT_EQ(0, agent_->Deinit());
    ZrFileLog log(0);
    ASSERT_GE(log.Open(ZrString((fresh / "backup").c_str()), 0, ZR_LOG_READ), 0);
    const std::vector<uint32_t> types = TypesOf(&log);
    log.Close();
    const int deinitTrailer = trailerTid != c.tid ? 1 : 0;
    EXPECT_EQ(c.trailers + deinitTrailer, Count(types, ZR_ENT_BACKUP_FILE_TRAILER)) << c.tid << "/" << c.sid;
    EXPECT_EQ(1, Count(types, ZR_ENT_BACKUP_FILE_HEADER));
  }
}

TEST_F(AgentTest, AppendingChecksTheStampsOfTheLastEntity) {
  ASSERT_GE(Open(2), 0);
  Commit(2, 2);
  ASSERT_EQ(0, agent_->Deinit());  // a trailer: tid 2 after the header's 1
  // The same stamps append.
  EXPECT_EQ(0, Open(0, 3));
  Commit(3, 3);
  ASSERT_EQ(0, agent_->Deinit());
  EXPECT_EQ(ZR_BACKUP_CREATION_STAMP, [&] {
    ZrReplicatorDesc descriptor = Descriptor(dir_.path());
    return agent_->Init(nullptr, &descriptor, 4, 1, Time(2025, 5, 5), Time(2026, 1, 2), 0, 0);
  }());
  EXPECT_EQ(nullptr, agent_->GetLog());
  EXPECT_EQ(ZR_BACKUP_MODIFICATION_STAMP, Open(0, 4, Time(2026, 3, 3)));
  EXPECT_EQ(nullptr, agent_->GetLog());
  EXPECT_EQ(-2998, agent_->Started(9, 9));
}

// A thread whose current transaction replays a backup (flag 0x40) opens the
// backup to read it: the stamps are not checked, the last tid and sid come
// from the newest entity, and nothing is written.
TEST_F(AgentTest, ATransactionReplayingABackupOpensItForReading) {
  ASSERT_GE(Open(2), 0);
  Commit(2, 2);
  Commit(3, 5);
  ASSERT_EQ(0, agent_->Deinit());
  const std::vector<uint32_t> before = Types();
  ZrTransaction replaying;
  replaying.SetFlags(0x40);
  ZrRoot* root = ZrBase::ZARN();
  ASSERT_NE(nullptr, root);
  ZrTransaction* previous = root->SetCurrentTransaction(&replaying);
  EXPECT_GE(Open(0, 9, Time(2026, 3, 3)), 0);
  root->SetCurrentTransaction(previous);
  uint32_t tid = 0, sid = 0;
  ZrDateTime time = ZrDateTime::Null();
  EXPECT_EQ(0, agent_->GetModifyStamp(tid, sid, time));
  EXPECT_EQ(3u, tid);
  EXPECT_EQ(5u, sid);
  EXPECT_EQ(0, time.Compare(Time(2026, 3, 3)));
  ASSERT_EQ(0, agent_->Deinit());
  EXPECT_EQ(before, Types());
  // Without the flag the same stamps are refused.
  EXPECT_EQ(ZR_BACKUP_MODIFICATION_STAMP, Open(0, 9, Time(2026, 3, 3)));
}

// The newest commit of a backup with its type word damaged into a type no
// entity has: the opening that replays the backup cannot read it and stops
// with -42, as the restore does there, instead of passing it over and
// taking its last tid and sid from the transaction's older entities.
TEST_F(AgentTest, AnUnknownEntityStopsTheOpeningForAReplayWith42) {
  ASSERT_GE(Open(2), 0);
  Commit(2, 2);
  Commit(3, 5);
  ASSERT_EQ(0, agent_->Deinit());
  // The backup's one file and the position of its newest commit.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(LogDir()))
    if (entry.path().extension() == ".zrd") files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string file = files[0];
  zr_log_entity_header_t commit{};
  {
    ZrFileLog log(0);
    ASSERT_GE(log.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_READ), 0);
    zr_log_entity_header_t header{};
    while (log.ReadEntityHeader(&header) >= 0) {
      if ((header.entityType & ~ZR_LOG_STAMPED) == ZR_ENT_COMMITTED) commit = header;
      if (log.Skip() < 0) break;
    }
    log.Close();
  }
  ASSERT_NE(commit.length, 0u);
  struct Case {
    uint32_t type;
    int opened;
    uint32_t tid, sid;
  };
  const Case cases[] = {{ZR_ENT_COMMITTED, 0, 3, 5}, {0x6099, -42, 0, 0}, {0x7003, -42, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    {
      std::fstream damaged(file, std::ios::binary | std::ios::in | std::ios::out);
      const char word[4] = {static_cast<char>(c.type), static_cast<char>(c.type >> 8),
                            static_cast<char>(c.type >> 16), static_cast<char>(c.type >> 24)};
      damaged.seekp(commit.position + ZR_LOG_ENT_OFF_TYPE);
      damaged.write(word, sizeof word);
      ASSERT_TRUE(static_cast<bool>(damaged));
    }
    ZrTransaction replaying;
    replaying.SetFlags(0x40);
    ZrTransaction* previous = ZrBase::ZARN()->SetCurrentTransaction(&replaying);
    const int opened = Open(0, 9, Time(2026, 3, 3));
    ZrBase::ZARN()->SetCurrentTransaction(previous);
    EXPECT_EQ(opened < 0 ? opened : 0, c.opened);
    if (opened < 0) {
      EXPECT_EQ(nullptr, agent_->GetLog());
      continue;
    }
    uint32_t tid = 0, sid = 0;
    ZrDateTime time = ZrDateTime::Null();
    EXPECT_EQ(0, agent_->GetModifyStamp(tid, sid, time));
    EXPECT_EQ(tid, c.tid);
    EXPECT_EQ(sid, c.sid);
    ASSERT_EQ(0, agent_->Deinit());
  }
}

TEST_F(AgentTest, AProcessKilledInACommitLeavesABackupThatInitAppendsTo) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Tid 2 committed, tid 3 killed between its object and its commit.
    MemFile image(0, 8);
    image.SizeSet(3);
    image.Put(reinterpret_cast<const unsigned char*>("abc"), 0, 3);
    bool ok = Open(2) >= 0;
    ok = ok && agent_->Started(2, 2) == 0 && agent_->StoreBuffer(2, 3, ZrRef(), &image, 3) == 0 &&
         agent_->StartCommitting(2, 4) == 0 && agent_->Committed(2, 5) == 0;
    ok = ok && agent_->Started(3, 6) == 0 && agent_->StoreBuffer(3, 7, ZrRef(), &image, 3) == 0;
    if (!ok) _exit(3);
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(0, Open(0, 2));
  Commit(4, 8);
  ASSERT_EQ(0, agent_->Deinit());
  const std::vector<uint32_t> types = Types();
  EXPECT_EQ(1, Count(types, ZR_ENT_BACKUP_FILE_HEADER));
  EXPECT_EQ(2, Count(types, ZR_ENT_COMMITTED));
  EXPECT_EQ(2, Count(types, ZR_ENT_STORE_BUFFER));

  // The restore replays the committed transactions and the open one's
  // operations, whose commit never comes.
  EXPECT_EQ(Replayed(4, 8), (std::vector<std::string>{"started 2/2", "store 0 abc 2/3", "start committing 2/4",
                                                    "committed 2/5", "started 3/6", "store 0 abc 3/7",
                                                    "started 4/8", "start committing 4/8", "committed 4/8"}));
}

// Each transaction sets a new modification time. Killed in the commit of
// its third transaction, the database still holds the second one's time:
// appending checks it against the stamp before the newest, whatever the
// older transactions were.
TEST_F(AgentTest, AfterAKillInACommitInitAppendsForTheLastCommittedModificationTime) {
  const ZrDateTime first = Time(2026, 1, 3), second = Time(2026, 1, 4), killed = Time(2026, 1, 5);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = Open(2) >= 0;
    ok = ok && agent_->Started(2, 2) == 0 && agent_->SetModifyStamp(2, 3, first) == 0 &&
         agent_->StartCommitting(2, 4) == 0 && agent_->Committed(2, 5) == 0;
    ok = ok && agent_->Started(3, 6) == 0 && agent_->SetModifyStamp(3, 7, second) == 0 &&
         agent_->StartCommitting(3, 8) == 0 && agent_->Committed(3, 9) == 0;
    ok = ok && agent_->Started(4, 10) == 0 && agent_->SetModifyStamp(4, 11, killed) == 0 &&
         agent_->StartCommitting(4, 12) == 0;
    if (!ok) _exit(3);
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const struct {
    ZrDateTime modification;
    int result;
  } cases[] = {{killed, ZR_BACKUP_MODIFICATION_STAMP},
               {first, ZR_BACKUP_MODIFICATION_STAMP},
               {Time(2026, 1, 2), ZR_BACKUP_MODIFICATION_STAMP},
               {second, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, Open(0, 3, c.modification)) << c.modification.date.day;
    EXPECT_EQ(c.result == 0, agent_->GetLog() != nullptr);
  }
  Commit(5, 13);
  ASSERT_EQ(0, agent_->Deinit());
  EXPECT_EQ(3, Count(Types(), ZR_ENT_COMMITTED));
}

// Killed after its start of committing reached the backup, a transaction
// is committed in the database exactly when the database's runtime tid,
// which Init gets, is that transaction's. The next Init writes the missing
// end, so that a restore replays what the database holds: a committed
// entity at the tid, else an aborted one, each with the sid the start of
// committing reserved. The stamp check follows that end: committed, the
// killed transaction's own stamp is the database's; not committed, the one
// before it (or, when that transaction set none, the newest).
TEST_F(AgentTest, AfterAKillBetweenTheStartOfCommittingAndTheCommitInitEndsTheTransactionAsTheDatabaseDid) {
  const ZrDateTime first = Time(2026, 1, 3), killed = Time(2026, 1, 5);
  const struct {
    const char* name;
    bool ownStamp;  // the killed transaction sets a stamp of its own
    uint32_t databaseTid;
    ZrDateTime modification;
    int result;
    const char* end;  // the entity the restore meets last
  } cases[] = {
      {"committed", true, 3, killed, 0, "committed 3/9"},
      {"not committed", true, 2, first, 0, "aborted 3/9"},
      {"not committed, database at the killed stamp", true, 2, killed, ZR_BACKUP_MODIFICATION_STAMP, nullptr},
      {"committed without a stamp of its own", false, 3, first, 0, "committed 3/8"},
      {"not committed without a stamp of its own", false, 2, first, 0, "aborted 3/8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(LogDir());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = Open(2) >= 0;
      ok = ok && agent_->Started(2, 2) == 0 && agent_->SetModifyStamp(2, 3, first) == 0 &&
           agent_->StartCommitting(2, 4) == 0 && agent_->Committed(2, 5) == 0;
      ok = ok && agent_->Started(3, 6) == 0;
      if (c.ownStamp) ok = ok && agent_->SetModifyStamp(3, 7, killed) == 0;
      ok = ok && agent_->StartCommitting(3, c.ownStamp ? 8 : 7) == 0;
      if (!ok) _exit(3);
      kill(getpid(), SIGKILL);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(c.result, Open(0, c.databaseTid, c.modification));
    if (c.end == nullptr) {
      EXPECT_EQ(nullptr, agent_->GetLog());
      continue;
    }
    ASSERT_EQ(0, agent_->Deinit());
    const std::vector<std::string> calls = Replayed(3, 8);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.end);
    // The end is written once: the first transaction's commit and that end.
    const bool committed = std::string(c.end).rfind("committed", 0) == 0;
    const std::vector<uint32_t> types = Types();
    EXPECT_EQ(committed ? 2 : 1, Count(types, ZR_ENT_COMMITTED));
    EXPECT_EQ(committed ? 0 : 1, Count(types, ZR_ENT_ABORTED));
  }
}

TEST_F(AgentTest, SwitchBackupContinuesInANewFileAndAppendingThereAfterIsRefused) {
  ASSERT_GE(Open(2), 0);
  Commit(2, 2);
  ZrString oldName, newName;
  uint32_t number = 0;
  ASSERT_EQ(0, agent_->SwitchBackup(oldName, newName, number));
  EXPECT_EQ(agent_->GetLastTid(), agent_->GetTrailerTid());
  // The caller learns which file was closed and which one goes on.
  EXPECT_STRNE("", oldName.StrGet());
  EXPECT_STRNE(oldName.StrGet(), newName.StrGet());
  EXPECT_TRUE(std::filesystem::exists(oldName.StrGet())) << oldName.StrGet();
  EXPECT_TRUE(std::filesystem::exists(newName.StrGet())) << newName.StrGet();
  EXPECT_EQ(1u, number);
  Commit(3, 3);
  ASSERT_EQ(0, agent_->Deinit());
  const std::vector<uint32_t> types = Types();
  EXPECT_EQ(2, Count(types, ZR_ENT_BACKUP_FILE_HEADER));
  EXPECT_EQ(1, Count(types, ZR_ENT_SWITCH_MEDIUM_STAMP));

  // A log that ends with a switch stamp (the switch did not finish) is not
  // the last file of its sequence.
  ASSERT_EQ(0, Open(0, 3));
  ZrReplicationSwitchMediumStamp stamp;
  ASSERT_GE(agent_->GetLog()->Dump(&stamp), 0);
  ASSERT_EQ(0, agent_->Deinit());
  EXPECT_EQ(ZR_BACKUP_NOT_LAST_FILE, Open(0, 3));
  EXPECT_EQ(nullptr, agent_->GetLog());
}

// A last backup file without a header (the switch that made it could not
// write one) whose every transaction the database lost: walking back over
// them reaches the file before, and the cut still goes into the last file,
// so that the backup goes on from what the database holds.
TEST_F(AgentTest, TransactionsTheDatabaseLostAreCutFromALastFileWithoutHeader) {
  {
    ZrFileLog log(0);
    ASSERT_GE(log.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_CREATE), 0);
    ZrReplicationBackupFileHeader header(creation_, Time(2026, 1, 2), ZrDateTime::Null());
    ZrReplicationTransactionStarted started(2, 2);
    ZrReplicationTransactionCommitted committed(2, 3);
    ZrReplicationSwitchMediumStamp medium;
    medium.time = Time(2026, 2, 1);
    for (ZrBinaryLoggable* e : std::vector<ZrBinaryLoggable*>{&header, &started, &committed, &medium})
      ASSERT_GE(log.Dump(e), 0);
    ZrString closed, opened;
    uint32_t number = 0;
    ASSERT_GE(log.SwitchMedium(closed, opened, number), 0);
    ZrReplicationTransactionStarted lost(3, 4);
    ZrReplicationTransactionStartCommitting committing(3, 5);
    ZrReplicationTransactionCommitted lostCommit(3, 6);
    for (ZrBinaryLoggable* e : std::vector<ZrBinaryLoggable*>{&lost, &committing, &lostCommit})
      ASSERT_GE(log.Dump(e), 0);
    ASSERT_EQ(0, log.Close());
  }
  // The database stands at tid 2.
  ASSERT_EQ(0, Open(0, 2));
  Commit(3, 4);
  ASSERT_EQ(0, agent_->Deinit());
  EXPECT_EQ(Replayed(2, 3),
            (std::vector<std::string>{"started 2/2", "committed 2/3", "started 3/4", "start committing 3/4",
                                      "committed 3/4"}));
}

TEST_F(AgentTest, InitRefusalsAndTheDisabledOpen) {
  EXPECT_EQ(0, Open(0x40000000));
  EXPECT_EQ(nullptr, agent_->GetLog());
  EXPECT_EQ(-2998, agent_->Started(1, 1));
  EXPECT_EQ(-2998, agent_->StoreBuffer(1, 1, ZrRef(), nullptr, 0));
  ZrReplicatorDesc remote = Descriptor(dir_.path(), "otherhost");
  EXPECT_EQ(-2002, agent_->Init(nullptr, &remote, 1, 1, creation_, creation_, 2, 0));
  ZrReplicatorDesc local = Descriptor(dir_.path(), "LOCAL");
  EXPECT_GE(agent_->Init(nullptr, &local, 1, 1, creation_, creation_, 2, 0), 0);
  EXPECT_EQ(-2650, agent_->Reinit(&local));
  EXPECT_EQ(agent_, agent_->cast2ZrBackupInterface());
}

TEST_F(AgentTest, MapErrorTurnsLogErrorsIntoReplicationCodes) {
  const int cases[][2] = {{-2774, -2653}, {-2773, -2653}, {-2771, -2653}, {-2770, -2655},
                          {-2772, -2772}, {-2775, -2775}, {0, 0},         {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(c[1], agent_->MapError(c[0])) << c[0];
  ZrLogDump dump(nullptr, nullptr);
  EXPECT_EQ(-7200, dump.MapError(-2770));
  EXPECT_EQ(-2774, dump.MapError(-2774));
}

}  // namespace

namespace {

// The next write of the backup file fails for want of room.
void NoRoomForTheNextWrite() { bksport::InjectFaultOnFile(bksport::Call::kWrite, 1, bksport::Fault::kFail, ENOSPC, "f0000000.zrd"); }

}  // namespace

// A disk without room for a while: transaction 3 loses its start and its
// abort, 4 its start and abort as well, 5 its commit, which the database
// made, 6 its second store. Each end the agent was told of reaches the log
// before the next transaction's start, after the start when even that is
// missing, so that the log goes on in tid order; an entity of a
// transaction after one that failed is not written, and its abort follows
// the newest entity the log holds of it.
TEST_F(AgentTest, EndsThatAFullDiskKeptFromTheLogFollowBeforeTheNextTransaction) {
  ASSERT_GE(Open(2), 0);
  MemFile image(0, 8);
  image.SizeSet(3);
  image.Put(reinterpret_cast<const unsigned char*>("abc"), 0, 3);
  NoRoomForTheNextWrite();
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->Started(3, 1));
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->StoreBuffer(3, 2, ZrRef(), &image, 3));
  NoRoomForTheNextWrite();
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->Aborted(3, 3));
  NoRoomForTheNextWrite();
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->Started(4, 1));
  NoRoomForTheNextWrite();
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->Aborted(4, 2));
  // Room again; transaction 5 loses only its commit.
  ASSERT_EQ(0, agent_->Started(5, 1));
  ASSERT_EQ(0, agent_->StoreBuffer(5, 2, ZrRef(), &image, 3));
  ASSERT_EQ(0, agent_->StartCommitting(5, 3));
  NoRoomForTheNextWrite();
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->Committed(5, 4));
  // 6 begins with its store in the log and is aborted; 7 commits.
  ASSERT_EQ(0, agent_->Started(6, 1));
  ASSERT_EQ(0, agent_->StoreBuffer(6, 2, ZrRef(), &image, 3));
  NoRoomForTheNextWrite();
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->StoreBuffer(6, 3, ZrRef(), &image, 3));
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->StartCommitting(6, 4));
  ASSERT_EQ(0, agent_->Aborted(6, 5));
  Commit(7, 1);
  bksport::ClearFaults();
  ASSERT_EQ(0, agent_->Deinit());

  EXPECT_EQ(Replayed(2, 1),
            (std::vector<std::string>{"started 3/1", "aborted 3/2", "started 4/1", "aborted 4/2", "started 5/1",
                                      "store 0 abc 5/2", "start committing 5/3", "committed 5/4", "started 6/1",
                                      "store 0 abc 6/2", "aborted 6/3", "started 7/1", "start committing 7/1",
                                      "committed 7/1"}));
}

// The end of a transaction owed when the agent is closed is written at
// the close, before the trailer.
TEST_F(AgentTest, AnEndOwedAtTheCloseIsWrittenThere) {
  ASSERT_GE(Open(2), 0);
  ASSERT_EQ(0, agent_->Started(3, 1));
  ASSERT_EQ(0, agent_->StartCommitting(3, 2));
  NoRoomForTheNextWrite();
  EXPECT_EQ(ZR_BACKUP_MAPPED_RESOURCE, agent_->Committed(3, 3));
  ASSERT_EQ(0, agent_->Deinit());
  const std::vector<uint32_t> types = Types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(1, Count(types, ZR_ENT_COMMITTED));
  EXPECT_EQ(ZR_ENT_BACKUP_FILE_TRAILER, types.back());
  EXPECT_EQ(ZR_ENT_COMMITTED, types[types.size() - 2]);
}
