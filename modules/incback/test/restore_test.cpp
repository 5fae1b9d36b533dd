// Replaying backups: the chain of headers, switch times and modification
// stamps, the progress reports, unknown entities, bodies decrypted on the
// way, and the log dump's replica logs with their checks.
#include "backuptest.h"
#include "zrcipher.h"
#include "zrencdesc.h"

namespace {

class RestoreTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    ASSERT_GE(log_.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_CREATE), 0);
  }
  void TearDown() override {
    log_.Close();
    BackupTest::TearDown();
  }
  void Dump(std::vector<ZrBinaryLoggable*> entities) {
    for (ZrBinaryLoggable* entity : entities) ASSERT_GE(log_.Dump(entity), 0);
  }
  ZrFileLog log_{0};
  ZrDateTime creation_ = Time(2026, 1, 1);
  ZrDateTime modification_ = Time(2026, 1, 2);
};

// Records the percentages the handler reports.
class ProgressHandler : public ZrRestoreBackupHandler {
 public:
  using ZrRestoreBackupHandler::ZrRestoreBackupHandler;
  std::vector<int> reports;

 protected:
  int NotifyProgress(int percent) override {
    reports.push_back(percent);
    return 0;
  }
};

TEST_F(RestoreTest, ALaterSwitchTimeContinuesAndAnOlderOneNeedsFlagBit1) {
  struct Case {
    ZrDateTime second;
    uint32_t flags;
    int result;
  } cases[] = {{Time(2026, 3, 1), 0, 0}, {Time(2026, 1, 15), 0, -2654}, {Time(2026, 1, 15), 2, 0}};
  for (const Case& c : cases) {
    TempDir fresh;
    ZrFileLog log(0);
    ASSERT_GE(log.Open(ZrString((fresh / "b").c_str()), 0, ZR_LOG_CREATE), 0);
    ZrReplicationBackupFileHeader first(creation_, modification_, ZrDateTime::Null());
    ZrReplicationTransactionStarted started(1, 1);
    ZrReplicationTransactionCommitted committed(1, 2);
    ZrReplicationSwitchMediumStamp medium;
    medium.time = Time(2026, 2, 1);
    ZrReplicationBackupFileHeader second(creation_, modification_, c.second);
    ZrReplicationTransactionStarted next(2, 3);
    for (ZrBinaryLoggable* e : std::vector<ZrBinaryLoggable*>{&first, &started, &committed, &medium, &second, &next})
      ASSERT_GE(log.Dump(e), 0);
    RecordingTarget target;
    ZrRestoreBackupHandler handler(&log, &target, c.flags, creation_, modification_, 0, 0, nullptr);
    EXPECT_EQ(c.result, ZrRestoreBackupLog(&log, handler, 0)) << c.flags;
    EXPECT_EQ(1, handler.GetSwitchCount());
    if (c.result == 0) {
      EXPECT_EQ(target.calls.back(), "started 2/3");
    } else {
      EXPECT_EQ(target.calls.back(), "committed 1/2");
      EXPECT_STREQ(handler.GetLastReport().StrGet(),
                   "RestoreBackupHandler Inconsistent time stamp sequence of backup file .");
    }
    log.Close();
  }
}

TEST_F(RestoreTest, StampChecksOfHeadersTrailersAndInitEntities) {
  ZrReplicationBackupFileHeader otherCreation(Time(2020, 1, 1), modification_, ZrDateTime::Null());
  Dump({&otherCreation});
  RecordingTarget target;
  ZrRestoreBackupHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  EXPECT_EQ(-2617, ZrRestoreBackupLog(&log_, handler, 0));

  TempDir fresh;
  ZrFileLog log(0);
  ASSERT_GE(log.Open(ZrString((fresh / "b").c_str()), 0, ZR_LOG_CREATE), 0);
  ZrReplicationInitLoggable init(creation_, modification_, 1, 1, 0, ZrString("db"));
  ZrReplicationBackupFileTrailer trailer(creation_, Time(2026, 9, 9));
  ASSERT_GE(log.Dump(&init), 0);
  ASSERT_GE(log.Dump(&trailer), 0);
  ZrRestoreBackupHandler second(&log, &target, 0, creation_, modification_, 0, 0, nullptr);
  EXPECT_EQ(-2654, ZrRestoreBackupLog(&log, second, 0));
  log.Close();
}

TEST_F(RestoreTest, ASecondInitEntityIsRefused) {
  ZrReplicationInitLoggable init(creation_, modification_, 1, 1, 0, ZrString("db"));
  Dump({&init, &init});
  RecordingTarget target;
  ZrRestoreBackupHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  EXPECT_EQ(-2615, ZrRestoreBackupLog(&log_, handler, 0));
}

TEST_F(RestoreTest, ProgressIsTheTidAgainstTheReferenceTid) {
  EXPECT_EQ(50, ZrRestoreBackupHandler::Percentage(500, 1000));
  EXPECT_EQ(0, ZrRestoreBackupHandler::Percentage(500, 0));
  EXPECT_EQ(100, ZrRestoreBackupHandler::Percentage(5000, 1000));
  EXPECT_EQ(99, ZrRestoreBackupHandler::Percentage(999, 1000));

  // The same percentage is reported again after 32 more commits and aborts.
  std::vector<ZrReplicationTransactionCommitted> commits;
  for (uint32_t tid = 500; tid < 540; ++tid) commits.emplace_back(tid < 534 ? 500 : 510, tid);
  for (auto& commit : commits) ASSERT_GE(log_.Dump(&commit), 0);
  RecordingTarget target;
  ProgressHandler handler(&log_, &target, 0, creation_, modification_, 1000, 0, nullptr);
  ASSERT_EQ(0, ZrRestoreBackupLog(&log_, handler, 0));
  EXPECT_EQ(handler.reports, (std::vector<int>{50, 50, 51}));
  EXPECT_EQ(target.calls.size(), 40u);
}

TEST_F(RestoreTest, ProgressAgainstAFreshTargetIsZero) {
  ZrReplicationTransactionCommitted commit(500, 1);
  Dump({&commit});
  RecordingTarget target;
  ProgressHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  ASSERT_EQ(0, ZrRestoreBackupLog(&log_, handler, 0));
  EXPECT_EQ(handler.reports, std::vector<int>{0});
}

class Foreign : public ZrBinaryLoggable {
 public:
  uint32_t EntityType() const override { return 0x6099; }
  ZrShellOperation* CreateOperation() override { return nullptr; }
  void GetDesc(ZrBinaryLoggableDesc**& desc) override {
    static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &word)};
    static ZrBinaryLoggableDesc* list[] = {&fields[0], nullptr};
    desc = list;
  }
  uint32_t word = 0;
};

TEST_F(RestoreTest, AnUnknownEntityStopsTheRestoreWith42) {
  ZrReplicationTransactionStarted started(1, 1);
  Foreign foreign;
  ZrReplicationTransactionCommitted committed(1, 2);
  Dump({&started, &foreign, &committed});
  RecordingTarget target;
  ZrRestoreBackupHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  ASSERT_EQ(0, handler.PrepareScan());
  ASSERT_EQ(0, log_.RegisterScanHandler(0x6099, &handler));
  EXPECT_EQ(-42, log_.Scan(ZrScanFromStart));
  log_.RegisterScanHandler(0x6099, nullptr);
  EXPECT_EQ(target.calls, std::vector<std::string>{"started 1/1"});
}

// The agent with the database's cipher, as the switch would give it.
class CipheredAgent : public ZrIncrBackupAgent {
 public:
  void SetCipher(ZrEncryption* cipher) { encryption_ = cipher; }
};

TEST_F(RestoreTest, BodiesAreEncryptedInTheBackupAndDecryptedOnRestore) {
  for (const char* kind : {"XOR", "BF"}) {
    int err = 1;
    ZrEncryption* cipher = EncryptionFactory(ZrString(kind), nullptr, err);
    ASSERT_NE(nullptr, cipher);
    ZrEncryptionKey key("secret", 6);
    ASSERT_EQ(0, cipher->SetKey(&key));
    TempDir fresh;
    CipheredAgent agent;
    ZrReplicatorDesc descriptor = Descriptor(fresh.path());
    ASSERT_GE(agent.Init(nullptr, &descriptor, 0, 1, creation_, modification_, 2, 0), 0);
    agent.SetCipher(cipher);
    MemFile image(0, 8);
    image.SizeSet(13);
    image.Put(reinterpret_cast<const unsigned char*>("Hello, World!"), 0, 13);
    ASSERT_EQ(0, agent.Started(1, 1));
    ASSERT_EQ(0, agent.StoreBuffer(1, 2, ZrRef(), &image, 13));
    ASSERT_EQ(0, agent.StoreInternalRecord(1, 3, 6, &image, 13));
    ASSERT_EQ(0, agent.Committed(1, 4));
    agent.SetCipher(nullptr);
    ASSERT_EQ(0, agent.Deinit());
    // The stored bytes are not the plain ones.
    const std::string stored = ReadText(fresh / "backup/f0000000.zrd");
    EXPECT_EQ(std::string::npos, stored.find("Hello, World!")) << kind;

    ZrFileLog log(0);
    ASSERT_GE(log.Open(ZrString((fresh / "backup").c_str()), 0, ZR_LOG_READ), 0);
    RecordingTarget target;
    ZrRestoreBackupHandler handler(&log, &target, 0, creation_, modification_, 0, 0, cipher);
    ASSERT_EQ(0, ZrRestoreBackupLog(&log, handler, 0));
    log.Close();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"started 1/1", "store 0 Hello, World! 1/2",
                                                      "internal 6 Hello, World! 1/3", "committed 1/4"}))
        << kind;
    cipher->Release(nullptr);
  }
}

// ---- The log dump

TEST_F(RestoreTest, ALogDumpWritesOneInitEntityAndFlushesInsteadOfTrailers) {
  ZrReplicatorInterface* dump = CreateLogDumpInIncrBackupDll(&log_, nullptr);
  ASSERT_NE(nullptr, dump);
  ZrReplicatorDesc descriptor = Descriptor("replica");
  ASSERT_EQ(0, dump->Init(nullptr, &descriptor, 1, 1, creation_, modification_, 0, 0x5));
  for (uint32_t tid : {2u, 5002u, 5003u}) {
    ASSERT_EQ(0, dump->Started(tid, tid));
    ASSERT_EQ(0, dump->Committed(tid, tid));
  }
  EXPECT_EQ(5002u, static_cast<ZrLogDump*>(dump)->GetTrailerTid());
  ASSERT_EQ(0, dump->Deinit());
  const std::vector<uint32_t> types = TypesOf(&log_);
  EXPECT_EQ(1, Count(types, ZR_ENT_REPLICATION_INIT));
  EXPECT_EQ(1, Count(types, ZR_ENT_REPLICATION_DEINIT));
  EXPECT_EQ(0, Count(types, ZR_ENT_BACKUP_FILE_TRAILER));
  dump->CallDestructor(nullptr);
  // The log is the caller's and still open.
  EXPECT_EQ(ZR_LOG_CREATE, log_.GetOpenMode());

  // The replica log replays in file order; the init and deinit pass the
  // restore's checks.
  RecordingTarget target;
  ZrRestoreBackupHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  ASSERT_EQ(0, ZrRestoreBackupLog(&log_, handler, 0));
  EXPECT_EQ(target.calls, (std::vector<std::string>{"started 2/2", "committed 2/2", "started 5002/5002",
                                                    "committed 5002/5002", "started 5003/5003",
                                                    "committed 5003/5003"}));
}

TEST_F(RestoreTest, AnExistingReplicaLogMustContinueWhereTheDatabaseStands) {
  {
    ZrLogDump dump(&log_, nullptr);
    ZrReplicatorDesc descriptor = Descriptor("replica");
    ASSERT_EQ(0, dump.Init(nullptr, &descriptor, 1, 1, creation_, modification_, 0, 0));
    ASSERT_EQ(0, dump.Started(2, 2));
    ASSERT_EQ(0, dump.Committed(2, 3));
  }
  log_.Close();
  ZrFileLog log(0);
  ASSERT_GE(log.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_WRITE), 0);
  ZrReplicatorDesc descriptor = Descriptor("replica");
  {
    ZrLogDump dump(&log, nullptr);
    EXPECT_EQ(-2654, dump.Init(nullptr, &descriptor, 7, 7, creation_, modification_, 0, 0));
    EXPECT_EQ(0, dump.Init(nullptr, &descriptor, 2, 3, creation_, modification_, 0, 0));
    // Now the init entity is the newest: its creation time counts.
    EXPECT_EQ(-2617, dump.Init(nullptr, &descriptor, 2, 3, Time(2020, 1, 1), modification_, 0, 0));
    EXPECT_EQ(-2614, dump.Init(nullptr, &descriptor, 2, 3, creation_, Time(2020, 1, 1), 0, 0));
  }
  // A backup file given as a replica log.
  ZrReplicationBackupFileTrailer trailer(creation_, modification_);
  ASSERT_GE(log.Dump(&trailer), 0);
  ZrLogDump dump(&log, nullptr);
  EXPECT_EQ(-2616, dump.Init(nullptr, &descriptor, 2, 3, creation_, modification_, 0, 0));
  log.Close();
}

TEST_F(RestoreTest, TheRestorerAndTheInletEntriesAreNotBuilt) {
  ZrOperationQueueIterator* iterator = reinterpret_cast<ZrOperationQueueIterator*>(1);
  EXPECT_EQ(-2999, CreateLogDumpRestorerInIncrBackupDll(&log_, iterator, nullptr));
  EXPECT_EQ(nullptr, iterator);
}

}  // namespace
