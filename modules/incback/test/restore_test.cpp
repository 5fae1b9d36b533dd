// Replaying backups: the chain of headers, switch times and modification
// stamps, the progress reports, unknown entities, bodies decrypted on the
// way, the log dump's replica logs with their checks, and their replay as
// replication operations.
#include <algorithm>
#include <memory>

#include "backuptest.h"
#include "bksport.h"
#include "zrdbidxlist.h"
#include "zrencbuffer.h"
#include "zrencrypt.h"
#include "zridxstr.h"
#include "zropqueue.h"
#include "zrreplops.h"
#include "zrcipher.h"
#include "zrencdesc.h"

namespace {

// Shares one log across a test: Dump writes entities to log_, a handler built on the same log
// replays them into a RecordingTarget, and the target's list of calls shows what arrived. Tests
// that need a second, empty log open their own in a TempDir.
class RestoreTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // The log is opened after the base's SetUp and closed before the base's TearDown, so it is
    // open only while the base fixture stands.
    ASSERT_GE(log_.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_CREATE), 0);
  }
  void TearDown() override {
    log_.Close();
    BackupTest::TearDown();
  }
  // Entities land in the log in the order given, and the same pointer may appear twice to write
  // two equal entities. A failed ASSERT_GE leaves only this helper; the calling test goes on.
  void Dump(std::vector<ZrBinaryLoggable*> entities) {
    for (ZrBinaryLoggable* entity : entities) ASSERT_GE(log_.Dump(entity), 0);
  }
  ZrFileLog log_{0};
  // The stamps of the database being restored. Handlers get these two as the expected values, so a
  // test provokes a mismatch by putting another time into one entity of the log.
  ZrDateTime creation_ = Time(2026, 1, 1);
  ZrDateTime modification_ = Time(2026, 1, 2);
};

// Records the percentages the handler reports.
class ProgressHandler : public ZrRestoreBackupHandler {
 public:
  using ZrRestoreBackupHandler::ZrRestoreBackupHandler;
  // Holds one element for each call of NotifyProgress, repeats included, so a test sees how often
  // a percentage was reported and not just which ones.
  std::vector<int> reports;

 protected:
  int NotifyProgress(int percent) override {
    reports.push_back(percent);
    return 0;
  }
};

// The medium stamp says 2026-02-01. A second header of 2026-03-01 is later and continues the
// chain; one of 2026-01-15 is earlier and ends with -2654 unless the value 2 is set in the flags.
// Flags 2 and 3 carry that bit, 0 and 1 do not.
TEST_F(RestoreTest, ALaterSwitchTimeContinuesAndAnOlderOneNeedsFlagBit1) {
  struct Case {
    ZrDateTime second;
    uint32_t flags;
    int result;
  } cases[] = {{Time(2026, 3, 1), 0, 0},
               {Time(2026, 1, 15), 0, -2654},
               {Time(2026, 1, 15), 2, 0},
               {Time(2026, 1, 15), 3, 0},
               {Time(2026, 1, 15), 0x1, -2654}};
  for (const Case& c : cases) {
    TempDir fresh;
    ZrFileLog log(0);
    ASSERT_GE(log.Open(ZrString((fresh / "b").c_str()), 0, ZR_LOG_CREATE), 0);
    // The first header has a null switch time, as nothing precedes it in the chain; only the
    // second header's time is compared with the medium stamp.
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
    // The flags are the restore description's word as the caller gave it.
    ZrRestoreDesc description(0);
    description.SetReplicationScenario(c.flags);
    ZrRestoreBackupHandler handler(&log, &target, ZrRestoreFlags(description), creation_, modification_, 0, 0,
                                   nullptr);
    EXPECT_EQ(c.result, ZrRestoreBackupLog(&log, handler, 0)) << c.flags;
    // The switch is counted in the refused cases too, so the count does not tell whether the
    // restore went on.
    EXPECT_EQ(1, handler.GetSwitchCount());
    if (c.result == 0) {
      // The second transaction lies behind the second header. Its start as the last call proves
      // that the header was passed; a refused header leaves the commit of the first transaction as
      // the last call.
      EXPECT_EQ(target.calls.back(), "started 2/3");
    } else {
      EXPECT_EQ(target.calls.back(), "committed 1/2");
      EXPECT_STREQ(handler.GetLastReport().StrGet(),
                   "RestoreBackupHandler Inconsistent time stamp sequence of backup file .");
    }
    log.Close();
  }
}

// Two mismatches with two results: a header created in 2020 against a database of 2026 gives
// -2617, while a trailer with the right creation but a modification of 2026-09-09 instead of
// 2026-01-02 gives -2654.
TEST_F(RestoreTest, StampChecksOfHeadersTrailersAndInitEntities) {
  ZrReplicationBackupFileHeader otherCreation(Time(2020, 1, 1), modification_, ZrDateTime::Null());
  Dump({&otherCreation});
  RecordingTarget target;
  ZrRestoreBackupHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  EXPECT_EQ(-2617, ZrRestoreBackupLog(&log_, handler, 0));

  TempDir fresh;
  ZrFileLog log(0);
  ASSERT_GE(log.Open(ZrString((fresh / "b").c_str()), 0, ZR_LOG_CREATE), 0);
  // This init carries the expected stamps and passes, so the result of the second replay comes
  // from the trailer behind it.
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
  // The share is cut down and not rounded, so 999 of 1000 is 99 and 100 appears only when the
  // reference is reached. A tid past the reference is held at 100, and a reference of 0 gives 0
  // instead of a division.
  EXPECT_EQ(50, ZrRestoreBackupHandler::Percentage(500, 1000));
  EXPECT_EQ(0, ZrRestoreBackupHandler::Percentage(500, 0));
  EXPECT_EQ(100, ZrRestoreBackupHandler::Percentage(5000, 1000));
  EXPECT_EQ(99, ZrRestoreBackupHandler::Percentage(999, 1000));

  // The same percentage is reported again after 32 more commits and aborts.
  std::vector<ZrReplicationTransactionCommitted> commits;
  // The loop counter is the sid; the tid is 500 for the first 34 commits and 510 for the last 6.
  // Commit 1 reports 50, commit 33 reports 50 again after 32 more, commit 34 reports nothing, and
  // commit 35 reports 51 because the percentage changed. The five behind it are too few for a
  // repeat.
  for (uint32_t tid = 500; tid < 540; ++tid) commits.emplace_back(tid < 534 ? 500 : 510, tid);
  for (auto& commit : commits) ASSERT_GE(log_.Dump(&commit), 0);
  RecordingTarget target;
  ProgressHandler handler(&log_, &target, 0, creation_, modification_, 1000, 0, nullptr);
  ASSERT_EQ(0, ZrRestoreBackupLog(&log_, handler, 0));
  EXPECT_EQ(handler.reports, (std::vector<int>{50, 50, 51}));
  EXPECT_EQ(target.calls.size(), 40u);
}

// With a reference tid of 0 the commit is still reported, once and as 0 percent, although its own
// tid is 500.
TEST_F(RestoreTest, ProgressAgainstAFreshTargetIsZero) {
  ZrReplicationTransactionCommitted commit(500, 1);
  Dump({&commit});
  RecordingTarget target;
  ProgressHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  ASSERT_EQ(0, ZrRestoreBackupLog(&log_, handler, 0));
  EXPECT_EQ(handler.reports, std::vector<int>{0});
}

// An entity with a type number that the restore has no case for. It can be written to a log like
// the others, but gives no operation.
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
  // The handler is registered by hand for the foreign type, so that the scan brings it the entity.
  // That has to happen between PrepareScan and Scan, which is why this test does not go through
  // ZrRestoreBackupLog.
  ASSERT_EQ(0, log_.RegisterScanHandler(0x6099, &handler));
  EXPECT_EQ(-42, log_.Scan(ZrScanFromStart));
  // log_ belongs to the fixture and outlives the local handler, so the registration is taken back
  // before the handler goes away.
  log_.RegisterScanHandler(0x6099, nullptr);
  EXPECT_EQ(target.calls, std::vector<std::string>{"started 1/1"});
}

// The agent with the database's cipher, as the switch would give it.
class CipheredAgent : public ZrIncrBackupAgent {
 public:
  // Sets the inherited member directly and takes no ownership: the tests set it back to null
  // before Deinit and keep charge of the cipher's life themselves.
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
    // An internal record takes another path than an object's body, so both are written with the
    // same 13 bytes and both must come back with exactly that text and length.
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
    // The handler gets the same cipher, with the same key, that the agent wrote with. It decrypts
    // before it calls the target, so the target records plain text.
    ZrRestoreBackupHandler handler(&log, &target, 0, creation_, modification_, 0, 0, cipher);
    ASSERT_EQ(0, ZrRestoreBackupLog(&log, handler, 0));
    log.Close();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"started 1/1", "store 0 Hello, World! 1/2",
                                                      "internal 6 Hello, World! 1/3", "committed 1/4"}))
        << kind;
    // Released only here, because both the agent and the restore handler of this round have used
    // the same cipher object.
    cipher->Release(nullptr);
  }
}

// ---- The log dump

TEST_F(RestoreTest, ALogDumpWritesOneInitEntityAndFlushesInsteadOfTrailers) {
  ZrReplicatorInterface* dump = CreateLogDumpInIncrBackupDll(&log_, nullptr);
  ASSERT_NE(nullptr, dump);
  ZrReplicatorDesc descriptor = Descriptor("replica");
  ASSERT_EQ(0, dump->Init(nullptr, &descriptor, 1, 1, creation_, modification_, 0, 0x5));
  // The tids leave a gap on purpose: 5002 is 5000 past the first one and moves the trailer tid,
  // while 5003 is only one further and leaves it at 5002. The counts below show that no trailer
  // entity was written for it.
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

// A commit whose entity found no room is owed, and the deinit writes it
// before itself: the replica log ends with the transaction whole.
TEST_F(RestoreTest, ALogDumpWritesAnOwedCommitBeforeItsDeinit) {
  ZrReplicatorInterface* dump = CreateLogDumpInIncrBackupDll(&log_, nullptr);
  ASSERT_NE(nullptr, dump);
  ZrReplicatorDesc descriptor = Descriptor("replica");
  ASSERT_EQ(0, dump->Init(nullptr, &descriptor, 1, 1, creation_, modification_, 0, 0x5));
  ASSERT_EQ(0, dump->Started(2, 1));
  // The fault is set after Started, so that the write it breaks is the commit's. It is cleared
  // before Deinit, which needs a working file to write the commit that is still owed.
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 1, bksport::Fault::kFail, ENOSPC, "f0000000.zrd");
  EXPECT_LT(dump->Committed(2, 2), 0);
  bksport::ClearFaults();
  ASSERT_EQ(0, dump->Deinit());
  dump->CallDestructor(nullptr);
  const std::vector<uint32_t> types = TypesOf(&log_);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(ZR_ENT_REPLICATION_DEINIT, types.back());
  RecordingTarget target;
  ZrRestoreBackupHandler handler(&log_, &target, 0, creation_, modification_, 0, 0, nullptr);
  ASSERT_EQ(0, ZrRestoreBackupLog(&log_, handler, 0));
  // The commit written late keeps its own tid and sid, 2/2, so the replay cannot tell it from one
  // written in time.
  EXPECT_EQ(target.calls, (std::vector<std::string>{"started 2/1", "committed 2/2"}));
}

TEST_F(RestoreTest, AnExistingReplicaLogMustContinueWhereTheDatabaseStands) {
  {
    // The block ends the dump's life before the log under it is closed. Without a Deinit the log
    // ends with the commit 2/3, which is the position the next Init is measured against.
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
    // The order of these calls matters. 7/7 does not meet the log's end at 2/3 and is refused with
    // -2654; 2/3 fits and writes a new init entity. The two calls after it are then compared with
    // that entity's stamps: a wrong creation gives -2617, a wrong modification -2614.
    EXPECT_EQ(-2654, dump.Init(nullptr, &descriptor, 7, 7, creation_, modification_, 0, 0));
    EXPECT_EQ(0, dump.Init(nullptr, &descriptor, 2, 3, creation_, modification_, 0, 0));
    // Now the init entity is the newest: its creation time counts.
    EXPECT_EQ(-2617, dump.Init(nullptr, &descriptor, 2, 3, Time(2020, 1, 1), modification_, 0, 0));
    EXPECT_EQ(-2614, dump.Init(nullptr, &descriptor, 2, 3, creation_, Time(2020, 1, 1), 0, 0));
  }
  // A backup file given as a replica log.
  ZrReplicationBackupFileTrailer trailer(creation_, modification_);
  // Written last so that the trailer is the newest entity, which is what Init looks at. The tid,
  // sid and stamps given below are right, so -2616 is about the kind of file alone.
  ASSERT_GE(log.Dump(&trailer), 0);
  ZrLogDump dump(&log, nullptr);
  EXPECT_EQ(-2616, dump.Init(nullptr, &descriptor, 2, 3, creation_, modification_, 0, 0));
  log.Close();
}

// ---- The log dump restorer

// A cipher that claims to work in place and makes the data 3 bytes longer.
class GrowingInPlace : public ZrEncryption {
 public:
  GrowingInPlace() { SetFlags(ZR_ENCRYPTION_IN_PLACE); }
  // Frees nothing, so an instance can live on the stack, as it does in the tests below.
  int Release(ZrEncryptionBufferInterface*) override { return 0; }
  int SetKey(ZrEncryptionKeyInterface*) override { return 0; }
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    return Grow(input, output);
  }
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    return Grow(input, output);
  }

 private:
  // Reserves 3 bytes, counts them as used and hands the input back as the output, as an in-place
  // cipher does. The data itself is not changed: a caller can notice only the length, 5 bytes
  // becoming 8. The cast holds only if the caller's buffer really is a ZrEncryptionBuffer.
  static int Grow(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output) {
    if (input->EnsureReserve(3) != 0 || input->SetReserveLen(3) != 0) return -1;
    output = static_cast<ZrEncryptionBuffer*>(input);
    return 0;
  }
};

// Plain copies of what a test compares later, since Walk gives each operation back to the iterator
// before it pulls the next one.
struct Pulled {
  unsigned long code;
  uint32_t tid, sid;
  uint32_t remaining, position;
};

// Every operation the iterator hands out, executed on the target; the
// result of the Next that ended the walk goes to `end`.
std::vector<Pulled> Walk(ZrOperationQueueIterator* iterator, RecordingTarget& target, int& end) {
  std::vector<Pulled> pulled;
  for (;;) {
    // Both words start at 7 and not at 0, so a remaining of 0 in the result was written by Next
    // and is not left over from here.
    uint32_t remaining = 7, position = 7;
    end = iterator->Next(remaining, position);
    if (end != 0) break;
    // A fetched operation waits until it is taken; the words stay.
    uint32_t again = remaining;
    EXPECT_EQ(-2099, iterator->Next(remaining, position));
    EXPECT_EQ(again, remaining);
    ZrReplicationBaseOperation* operation = iterator->Current();
    // Leaves the loop with end still 0. The callers expect a negative end, so a Next that succeeds
    // without an operation fails their test.
    if (operation == nullptr) break;
    pulled.push_back({operation->OpCode(), operation->tid, operation->sid, remaining, position});
    // The index descriptor list is noted in the result but not run on the target, so it has no
    // line in target.calls.
    if (operation->OpCode() != zrreplop::kUpdateDBIdxDescList) { EXPECT_GE(operation->ExecuteOnReplicatorInterface(&target), 0); }
    // Comes last: the operation's fields are read above, and until it is given back the next call
    // of Next would answer -2099.
    iterator->ReleaseOperation(operation);
  }
  return pulled;
}

TEST_F(RestoreTest, TheRestorerHandsOutTheOperationsOfALogDumpInFileOrder) {
  ZrReplicatorInterface* dump = CreateLogDumpInIncrBackupDll(&log_, nullptr);
  ASSERT_NE(nullptr, dump);
  ZrReplicatorDesc descriptor = Descriptor("replica");
  // The high bit of this word and the rest of it are kept apart: the replayed init shows
  // 0x80000000 as enableRecovery 1 with mode 0.
  ASSERT_EQ(0, dump->Init(nullptr, &descriptor, 1, 1, creation_, modification_, 0x80000000u, 0x5));
  MemFile image(0, 8);
  image.SizeSet(3);
  image.Put(reinterpret_cast<const unsigned char*>("abc"), 0, 3);
  ZrRef ref;
  ref.id.low = 7;
  ZrObjId first;
  first.low = 99;
  ZrMultipleIndexDataStream keys(1), data(1);
  keys.Append(const_cast<char*>("k1"), 2);
  data.Append(const_cast<char*>("d22"), 3);
  ZrReplicationBackupFileHeader header(creation_, modification_, ZrDateTime::Null());
  ZrReplicationBackupFileTrailer trailer(creation_, modification_);
  ZrDBIdxDescList list;
  ASSERT_EQ(0, dump->Started(2, 1));
  ASSERT_EQ(0, dump->StoreBuffer(2, 2, ref, &image, 3));
  // Written straight to the log, between two calls of the dump, to show that the restorer passes
  // over backup headers and trailers without handing out an operation.
  ASSERT_GE(log_.Dump(&header), 0);
  ASSERT_EQ(0, dump->DeleteBuffer(2, 3, ref, 1));
  ASSERT_EQ(0, dump->IndexMember(2, 4, ref, ZrString("idx"), &keys, &data));
  ASSERT_EQ(0, dump->UnIndexMember(2, 5, ref, ZrString("idx"), &data));
  ASSERT_EQ(0, dump->SetModifyStamp(2, 6, Time(2026, 1, 3)));
  ASSERT_GE(log_.Dump(&trailer), 0);
  ASSERT_EQ(0, dump->Committed(2, 7));
  ASSERT_EQ(0, dump->Started(3, 8));
  ASSERT_EQ(0, dump->RepairUpdate(3, 9, ref, &image, 3));
  ASSERT_EQ(0, dump->RepairDelete(3, 10, ref));
  ASSERT_EQ(0, dump->SetFirstUserSurr(3, 11, first));
  ASSERT_EQ(0, dump->StoreInternalRecord(3, 12, 6, &image, 3));
  ASSERT_EQ(0, dump->UpdateDBIdxDescList(3, 13, &list, 0x4));
  ASSERT_EQ(0, dump->Aborted(3, 14));
  ASSERT_EQ(0, dump->Deinit());
  dump->CallDestructor(nullptr);
  // The bodies written are gone before the replay: the operations own
  // copies.
  image.SizeSet(0);

  ZrOperationQueueIterator* iterator = nullptr;
  ASSERT_EQ(0, CreateLogDumpRestorerInIncrBackupDll(&log_, iterator, nullptr));
  ASSERT_NE(nullptr, iterator);
  // The init first, with what the log dump was given.
  ZrReplicationBaseOperation* operation = iterator->Current();
  ASSERT_NE(nullptr, operation);
  ZrReplicationInitOperation* init = operation->cast2ZrReplicationInitOperation();
  ASSERT_NE(nullptr, init);
  EXPECT_EQ(1u, init->tid);
  EXPECT_EQ(1u, init->sid);
  EXPECT_EQ(0, init->created.Compare(creation_));
  EXPECT_EQ(0, init->modified.Compare(modification_));
  EXPECT_STREQ("replica", init->databaseName.StrGet());
  EXPECT_EQ(1, init->enableRecovery);
  EXPECT_EQ(0, init->mode);
  EXPECT_EQ(0x5u, init->flags);
  EXPECT_EQ(nullptr, init->encryption);
  iterator->ReleaseOperation(operation);

  RecordingTarget target;
  int end = 0;
  const std::vector<Pulled> pulled = Walk(iterator, target, end);
  EXPECT_EQ(-2005, end);
  EXPECT_EQ(nullptr, iterator->Current());
  iterator->Close();

  // The header and the trailer gave nothing; the rest in file order.
  const std::vector<unsigned long> codes = {
      zrreplop::kStarted,          zrreplop::kStoreBuffer,    zrreplop::kDeleteBuffer,
      zrreplop::kIndexMember,      zrreplop::kUnIndexMember,  zrreplop::kSetModifyStamp,
      zrreplop::kCommitted,        zrreplop::kStarted,        zrreplop::kRepairUpdate,
      zrreplop::kRepairDelete,     zrreplop::kSetFirstUserSurr, zrreplop::kStoreInternalRecord,
      zrreplop::kUpdateDBIdxDescList, zrreplop::kAborted,     zrreplop::kDeinit};
  ASSERT_EQ(codes.size(), pulled.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(codes[i], pulled[i].code);
    if (i > 0) { EXPECT_GT(pulled[i].position, pulled[i - 1].position); }
  }
  // The deinit carries the last transaction's tid and sid; nothing is left
  // behind it.
  EXPECT_EQ(3u, pulled.back().tid);
  EXPECT_EQ(14u, pulled.back().sid);
  EXPECT_EQ(0u, pulled.back().remaining);
  // What is left is the bytes behind each operation's entity.
  for (const Pulled& p : pulled) EXPECT_EQ(pulled.back().position, p.position + p.remaining);
  // Fifteen operations give thirteen calls: the descriptor list is not executed by Walk, and the
  // deinit leaves no line in the target's record.
  EXPECT_EQ(target.calls,
            (std::vector<std::string>{"started 2/1", "store 7 abc 2/2", "delete 7 1 2/3", "index idx 2/4",
                                      "unindex idx 2/5", "stamp 2/6", "committed 2/7", "started 3/8",
                                      "repair 7 abc 3/9", "repair delete 3/10", "first 99 3/11",
                                      "internal 6 abc 3/12", "aborted 3/14"}));
}

TEST_F(RestoreTest, TheRestorerDecryptsBodiesAndStopsAtWhatItCannotRead) {
  int err = 1;
  ZrEncryption* cipher = EncryptionFactory(ZrString("BF"), nullptr, err);
  ASSERT_NE(nullptr, cipher);
  ZrEncryptionKey key("secret", 6);
  ASSERT_EQ(0, cipher->SetKey(&key));
  {
    ZrLogDump dump(&log_, cipher);
    ZrReplicatorDesc descriptor = Descriptor("replica");
    ASSERT_EQ(0, dump.Init(nullptr, &descriptor, 1, 1, creation_, modification_, 0, 0));
    MemFile image(0, 8);
    image.SizeSet(13);
    image.Put(reinterpret_cast<const unsigned char*>("Hello, World!"), 0, 13);
    ASSERT_EQ(0, dump.Started(2, 1));
    ASSERT_EQ(0, dump.StoreBuffer(2, 2, ZrRef(), &image, 13));
    ASSERT_EQ(0, dump.Committed(2, 3));
  }
  struct Case {
    const char* name;
    ZrEncryption* encryption;
    int end;
    bool plain;
  };
  GrowingInPlace growing;
  // One encrypted log read three ways. Without a cipher the walk still reaches the end, but the
  // body stays unreadable; with the growing cipher it stops with -2642 at the store, so only the
  // start before it arrives, 1 call instead of 3.
  const Case cases[] = {{"the log's cipher", cipher, -2005, true},
                        {"no cipher", nullptr, -2005, false},
                        {"a cipher growing in place", &growing, -2642, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrOperationQueueIterator* iterator = nullptr;
    ASSERT_EQ(0, CreateLogDumpRestorerInIncrBackupDll(&log_, iterator, c.encryption));
    RecordingTarget target;
    int end = 0;
    Walk(iterator, target, end);
    iterator->Close();
    EXPECT_EQ(c.end, end);
    const bool plain = std::find(target.calls.begin(), target.calls.end(), "store 0 Hello, World! 2/2") !=
                       target.calls.end();
    EXPECT_EQ(c.plain, plain);
    EXPECT_EQ(c.end == -2642 ? 1u : 3u, target.calls.size());
  }
  cipher->Release(nullptr);

  // An entity of a type outside the set stops the pull with -7203: the
  // transaction behind it is not reached.
  ZrReplicationTransactionStarted next(3, 4);
  Foreign foreign;
  ASSERT_GE(log_.Dump(&foreign), 0);
  ASSERT_GE(log_.Dump(&next), 0);
  ZrOperationQueueIterator* iterator = nullptr;
  // The log's cipher is already released, so this walk runs without one. The encrypted body does
  // not matter here; only the foreign entity behind the commit does.
  ASSERT_EQ(0, CreateLogDumpRestorerInIncrBackupDll(&log_, iterator, nullptr));
  RecordingTarget target;
  int end = 0;
  Walk(iterator, target, end);
  iterator->Close();
  EXPECT_EQ(-7203, end);
  EXPECT_EQ(std::find(target.calls.begin(), target.calls.end(), "started 3/4"), target.calls.end());
}

// The length is checked on writing as well as on reading, for objects' bodies and for internal
// records alike. A refused body does not spoil the agent: Deinit still succeeds.
TEST_F(RestoreTest, AnInPlaceCipherThatChangesTheLengthIsRefusedWhenBackingUp) {
  GrowingInPlace growing;
  TempDir fresh;
  CipheredAgent agent;
  ZrReplicatorDesc descriptor = Descriptor(fresh.path());
  ASSERT_GE(agent.Init(nullptr, &descriptor, 0, 1, creation_, modification_, 2, 0), 0);
  agent.SetCipher(&growing);
  MemFile image(0, 8);
  image.SizeSet(5);
  image.Put(reinterpret_cast<const unsigned char*>("plain"), 0, 5);
  ASSERT_EQ(0, agent.Started(1, 1));
  EXPECT_EQ(-2642, agent.StoreBuffer(1, 2, ZrRef(), &image, 5));
  EXPECT_EQ(-2642, agent.StoreInternalRecord(1, 3, 6, &image, 5));
  agent.SetCipher(nullptr);
  ASSERT_EQ(0, agent.Deinit());
}

}  // namespace

namespace {

TEST_F(RestoreTest, TheRestorersHandlerKeepsTheStampsAndCanStopAtTheFirstStart) {
  ZrReplicationBackupFileHeader header(creation_, modification_, ZrDateTime::Null());
  ZrReplicationInitLoggable init(creation_, Time(2026, 1, 3), 1, 1, 0, ZrString("db"));
  ZrReplicationSetModificationStamp before(1, 1, Time(2026, 1, 4));
  ZrReplicationTransactionStarted started(2, 2);
  ZrReplicationSetModificationStamp after(2, 3, Time(2026, 1, 5));
  ZrReplicationTransactionCommitted committed(2, 4);
  ZrReplicationTransactionStarted open(3, 5);
  // The order carries the test: one stamp lies before the first start and one inside the
  // transaction, and the last start has no commit, so it counts as open.
  Dump({&header, &init, &before, &started, &after, &committed, &open});
  struct Case {
    int stop;
    std::vector<unsigned long> codes;
    int end;
  } cases[] = {
      {0,
       {zrreplop::kInit, zrreplop::kSetModifyStamp, zrreplop::kStarted, zrreplop::kSetModifyStamp,
        zrreplop::kCommitted, zrreplop::kStarted},
       0},
      // Stopping at the first start: the init before it gives nothing.
      {1, {zrreplop::kSetModifyStamp}, -2772},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    ZrLogDumpRestoreHandler handler(&log_, nullptr, c.stop);
    ASSERT_EQ(0, handler.PrepareScan());
    ASSERT_GE(log_.StartPos(), 0);
    std::vector<unsigned long> codes;
    int result = 0;
    for (;;) {
      uint32_t remaining = 0, position = 0;
      result = log_.PullNextHandledEntry(remaining, position);
      // The caller owns what TakeOperation returns, and the header gives null. It is taken before
      // the loop's end is checked; otherwise the operation of the last entity, which comes with
      // remaining 0, would be missed.
      std::unique_ptr<ZrReplicationBaseOperation> operation(handler.TakeOperation());
      if (operation) codes.push_back(operation->OpCode());
      if (result < 0 || remaining == 0) break;
    }
    // A pull may return a positive value on success, so everything from 0 up is compared as 0.
    EXPECT_EQ(c.end, result < 0 ? result : 0);
    EXPECT_EQ(c.codes, codes);
    // These hold for both cases: the handler notes the first start, 2/2, before it stops there
    // with -2772.
    EXPECT_EQ(1, handler.IsStarted());
    EXPECT_EQ(2u, handler.GetFirstTid());
    EXPECT_EQ(2u, handler.GetFirstSid());
    EXPECT_EQ(0, handler.GetCreation().Compare(creation_));
    // The header, then the init, then the stamp before the first start set
    // the first modification; later ones only the current one.
    EXPECT_EQ(0, handler.GetFirstModification().Compare(Time(2026, 1, 4)));
    if (c.stop == 0) {
      EXPECT_EQ(0, handler.GetModification().Compare(Time(2026, 1, 5)));
      // The last tid and sid are those of the commit, 2/4. The start 3/5 behind it shows only in
      // the count of open transactions.
      EXPECT_EQ(2u, handler.GetLastTid());
      EXPECT_EQ(4u, handler.GetLastSid());
      EXPECT_EQ(1, handler.GetOpenTransactions());
    } else {
      // The stamp of 2026-01-04 has moved the first modification only; the current one is still
      // the init's 2026-01-03. No transaction is open, since the start that caused the stop is not
      // counted.
      EXPECT_EQ(0, handler.GetModification().Compare(Time(2026, 1, 3)));
      EXPECT_EQ(0, handler.GetOpenTransactions());
    }
  }
}

}  // namespace
