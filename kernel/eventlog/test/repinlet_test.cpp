// A replica database fed through its administration's replication inlet:
// a stream of operations (an init, transactions storing, updating and
// deleting objects, a modification stamp, a first user surrogate, an
// aborted transaction) is applied to the database on disk and read back
// after a reopen; a second pass of the same stream changes nothing; the
// checks of the stream's start; the buffer's hand-over to a queue.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "bufresource.h"
#include "localdb.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrdbshell.h"
#include "zrinlet.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zropqueue.h"
#include "zrrepldesc.h"
#include "zrreplops.h"
#include "zrswitchrb.h"

namespace {

constexpr uint16_t kPerson = 123;

ZrDateTime Day(long day) { return ZrDateTime(ZrDate(2460311 + day), ZrTime(7200)); }

class ReplicaBucket : public ZrLocalBucket {
 public:
  using ZrLocalBucket::ZrLocalBucket;
};

// A queue that keeps deep copies of what it is given.
class CopyingQueue : public ZrOperationQueue {
 public:
  ~CopyingQueue() override {
    for (ZrShellOperation* operation : kept) delete operation;
  }
  int Execute(ZrReplicationBaseOperation* operation) override {
    if (failAt >= 0 && static_cast<int>(kept.size()) == failAt) return -7201;
    kept.push_back(operation->Clone(1));
    names.push_back(operation->OpName());
    return 0;
  }
  ZrOperationQueueIterator* CreateIterator(int& result, ZrEncryption*) override {
    result = -2999;
    return nullptr;
  }
  int Clear() override { return 0; }
  void Release() override {}
  int Open(ZrBase*, const ZrString&, int) override { return 0; }
  int GetCount(uint32_t& count) override {
    count = static_cast<uint32_t>(kept.size());
    return 0;
  }

  std::vector<ZrShellOperation*> kept;
  std::vector<std::string> names;
  int failAt = -1;
};

class ReplicaInletTest : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    auto* desc = new ZrMetaPersClass();
    desc->SetName(ZrString("Person"));
    desc->SetClassId(ZrClassId(kPerson, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, kPerson, 0));
    person_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(kPerson, 0), desc, Dict()));
    desc->SetOwnHandle(person_.get());
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.EnableRecovery(), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  void TearDown() override {
    CloseDb();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    person_.reset();
    DatabaseDirectory::TearDown();
  }
  ZrClassDict* Dict() const { return dictionary_->GetBase(); }

  int OpenDb() {
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    int result = db_->Open(Dict(), 0);
    if (result < 0) return result;
    ZrMetaPersClass* cls = person_->GetClassDesc()->Cast2ZrMetaPersClass();
    ZrClassId id = cls->GetClassId();
    result = db_->Admin()->GetZrMgr()->RegisterBucket(id, new ReplicaBucket(cls, db_->GetBase()));
    if (result != 0) return result;
    ADAM* file = db_->Switch()->GetDataFile();
    resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
    return 0;
  }
  int CloseDb() {
    int result = db_ != nullptr ? db_->Close() : 0;
    db_.reset();  // the administration frees its inlet
    resource_.reset();
    return result;
  }
  // The database's inlet, as the shell hands it out, applying with the
  // test's transaction resource.
  ZrInlet* Inlet() {
    ZrInlet* inlet = nullptr;
    ZrDatabaseShell* shell = db_->Admin()->GetDatabaseShell();
    EXPECT_NE(shell, nullptr);
    if (shell == nullptr) return nullptr;
    EXPECT_EQ(shell->GetReplicationInlet(inlet), 0);
    if (inlet == nullptr) return nullptr;
    ZrReplicatorInletBuffer* buffer = inlet->cast2ReplicatorInletBuffer();
    EXPECT_NE(buffer, nullptr);
    if (buffer != nullptr) buffer->GetInlet()->SetResource(resource_.get());
    return inlet;
  }

  static ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kPerson, 0)); }
  // A record image as the primary's buffer holds it: the data file's
  // record prefix, the object's record header, the payload.
  std::unique_ptr<MemFile> Image(uint32_t low, const std::string& payload) {
    const int32_t prefix = static_cast<int32_t>(db_->Switch()->GetDataFile()->GetRecordHeaderSize());
    unsigned char header[ZrRecordHeader::kSize];
    ZrRecordHeader(Ref(low), ZrProperties{0}).Store(header);
    std::unique_ptr<MemFile> image(new MemFile());
    image->SizeSet(static_cast<int32_t>(prefix + sizeof(header) + payload.size()));
    const std::vector<unsigned char> zeros(prefix, 0);
    if (prefix > 0) image->Put(zeros.data(), 0, prefix);
    image->Put(header, prefix, sizeof(header));
    image->Put(reinterpret_cast<const unsigned char*>(payload.data()), prefix + sizeof(header),
               static_cast<int32_t>(payload.size()));
    return image;
  }
  // The payload stored for the object; empty with the read's error.
  // The class has no extent index here: the record is looked for among
  // the first record ids, the record's header telling its object.
  std::string Read(uint32_t low, int& error) {
    for (uint32_t record = 2; record < 64; ++record) {
      const std::string payload = ReadRecord(low, record, error);
      if (error == 0) return payload;
    }
    return "";
  }
  uint32_t RecordOf(uint32_t low) {
    int error = 0;
    for (uint32_t record = 2; record < 64; ++record) {
      ReadRecord(low, record, error);
      if (error == 0) return record;
    }
    return 0;
  }
  std::string ReadRecord(uint32_t low, uint32_t record, int& error) {
    ZrRef ref = Ref(low);
    ref.id.base = record;
    BufResource own(db_->GetBase(), static_cast<uint16_t>(db_->Switch()->GetDataFile()->GetRecordHeaderSize()));
    ZrPersClassBuffer* buffer = nullptr;
    ZrBucket* bucket = nullptr;
    error = db_->Admin()->GetBuf(&own, buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr, 0x408, bucket, nullptr);
    std::string image;
    if (error == 0 && buffer != nullptr && buffer->GetBufInfo() != nullptr) {
      ZrBufInfo* info = buffer->GetBufInfo();
      image.assign(reinterpret_cast<const char*>(info->ImageAt(0, info->dataLength)), info->dataLength);
    }
    delete buffer;
    return image.size() >= ZrRecordHeader::kSize ? image.substr(ZrRecordHeader::kSize) : "";
  }
  std::string Read(uint32_t low) {
    int error = 0;
    return Read(low, error);
  }

  // The stream of the test: transaction 1 stores objects 1000, 1001 and
  // 1002; transaction 2 updates 1000, deletes 1001, sends a modification
  // stamp and a first user surrogate; transaction 3 stores 1003 and is
  // aborted. Each operation's result is written down.
  std::vector<int> Stream(ZrInlet* inlet, uint32_t base) {
    std::vector<int> results;
    ZrObjId counter;
    db_->Switch()->GetHighWaterMark(counter);
    firstUser_ = ZrObjId(counter.base, counter.low + 100, counter.high);
    auto run = [&](ZrReplicationBaseOperation&& operation) { results.push_back(operation.ExecuteOnInlet(inlet)); };
    const uint32_t t1 = base + 1, t2 = base + 2, t3 = base + 3;
    auto a = Image(1000, "first object");
    auto b = Image(1001, "second object");
    auto c = Image(1002, "third object");
    run(ZrReplicationStartedOperation(t1, 1));
    run(ZrReplicationStoreBufferOperation(t1, 2, Ref(1000), a.get(), a->GetSize()));
    run(ZrReplicationStoreBufferOperation(t1, 3, Ref(1001), b.get(), b->GetSize()));
    run(ZrReplicationStoreBufferOperation(t1, 4, Ref(1002), c.get(), c->GetSize()));
    run(ZrReplicationStartCommittingOperation(t1, 5));
    run(ZrReplicationCommittedOperation(t1, 6));
    // The primary's references of stored objects carry their records.
    ZrRef first = Ref(1000), second = Ref(1001);
    first.id.base = RecordOf(1000);
    second.id.base = RecordOf(1001);
    auto changed = Image(1000, "first object, changed");
    run(ZrReplicationStartedOperation(t2, 1));
    run(ZrReplicationStoreBufferOperation(t2, 2, first, changed.get(), changed->GetSize()));
    run(ZrReplicationDeleteBufferOperation(t2, 3, second, FLAT));
    run(ZrReplicationSetModifyStampOperation(t2, 4, Day(9)));
    run(ZrReplicationSetFirstUserSurrOperation(t2, 5, firstUser_));
    run(ZrReplicationStartCommittingOperation(t2, 6));
    run(ZrReplicationCommittedOperation(t2, 7));
    auto d = Image(1003, "never stored");
    run(ZrReplicationStartedOperation(t3, 1));
    run(ZrReplicationStoreBufferOperation(t3, 2, Ref(1003), d.get(), d->GetSize()));
    run(ZrReplicationAbortedOperation(t3, 3));
    return results;
  }
  // The init operation that starts the stream where the database stands.
  int Init(ZrInlet* inlet, uint32_t& tid, uint32_t& sid, uint32_t qos = 0) {
    ZrDateTime modified;
    EXPECT_EQ(inlet->GetModifyStamp(tid, sid, modified), 0);
    ZrReplicationInitOperation init(tid, sid, db_->Switch()->GetCreationTime(), modified, qos, ZrString("db"), 0,
                                    nullptr, 0, 0);
    const int result = init.ExecuteOnInlet(inlet);
    EXPECT_EQ(init.replicaTid, tid);
    EXPECT_EQ(init.replicaSid, sid);
    return result;
  }

  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<ZrMetaTypeHandle> person_;
  std::unique_ptr<DatabaseSession> db_;
  std::unique_ptr<BufResource> resource_;
  ZrObjId firstUser_;
};

TEST_F(ReplicaInletTest, AStreamOfOperationsIsAppliedToTheDatabaseAndReadsBackAfterAReopen) {
  ASSERT_EQ(OpenDb(), 0);
  ZrInlet* inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  ZrInlet* again = nullptr;
  ASSERT_EQ(db_->Admin()->GetReplicationInlet(again, 1), 0);
  EXPECT_EQ(again, inlet);  // one inlet per database
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(Init(inlet, tid, sid), 0);
  EXPECT_EQ(std::vector<int>(16, 0), Stream(inlet, tid));
  int error = 0;
  EXPECT_EQ(Read(1000, error), "first object, changed");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Read(1001, error), "");
  EXPECT_NE(error, 0);
  EXPECT_EQ(Read(1002), "third object");
  EXPECT_EQ(Read(1003, error), "");
  EXPECT_NE(error, 0);
  // The stamp and the surrogate counter were applied at the commit of
  // transaction 2; the aborted transaction moved the position on, as it
  // moved the primary's.
  EXPECT_EQ(db_->Switch()->GetRootBlock()->GetModificationTime().Compare(Day(9)), 0);
  ZrObjId counter;
  db_->Switch()->GetHighWaterMark(counter);
  EXPECT_EQ(counter.low, firstUser_.low);
  EXPECT_EQ(inlet->GetLastTid(), tid + 3);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), tid + 3);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetSid(), 3u);
  ASSERT_EQ(CloseDb(), 0);

  ASSERT_EQ(OpenDb(), 0);
  EXPECT_EQ(Read(1000), "first object, changed");
  EXPECT_EQ(Read(1002), "third object");
  EXPECT_EQ(Read(1001, error), "");
  EXPECT_NE(error, 0);
  // The surrogate counter and the runtime record are on disk too.
  db_->Switch()->GetHighWaterMark(counter);
  EXPECT_EQ(counter.low, firstUser_.low);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), tid + 3);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetSid(), 3u);
}

TEST_F(ReplicaInletTest, ASecondPassOfTheStreamIsSkippedAndChangesNothing) {
  ASSERT_EQ(OpenDb(), 0);
  ZrInlet* inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(Init(inlet, tid, sid), 0);
  Stream(inlet, tid);
  ASSERT_EQ(CloseDb(), 0);
  const std::string before = SlurpFile(Path("db/objects.dat"));

  ASSERT_EQ(OpenDb(), 0);
  inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  // The replica stands at the abort of transaction 3 now: a stream that
  // starts where it started before is refused; one whose start the
  // replica already holds is skipped call by call.
  uint32_t now = 0, nowSid = 0;
  ZrDateTime modified;
  inlet->GetModifyStamp(now, nowSid, modified);
  EXPECT_EQ(now, tid + 3);
  EXPECT_EQ(nowSid, 3u);
  ZrReplicationInitOperation init(now, nowSid, db_->Switch()->GetCreationTime(), modified, 0, ZrString("db"), 0,
                                  nullptr, 0, 0);
  ASSERT_EQ(init.ExecuteOnInlet(inlet), 0);
  const std::vector<int> second = Stream(inlet, tid);
  // All three are held: the commits and the abort answer 2650.
  EXPECT_EQ(second[5], 2650);
  EXPECT_EQ(second[12], 2650);
  EXPECT_EQ(second[15], 2650);
  EXPECT_EQ(Read(1000), "first object, changed");
  ASSERT_EQ(CloseDb(), 0);
  EXPECT_EQ(SlurpFile(Path("db/objects.dat")), before);
}

// A transaction held back up to its start of committing is in doubt until
// settled by where the primary's next stream starts: at the position before
// it (the primary never wrote it) it is dropped, and the primary's next
// transaction, which comes with the same tid, is applied; one past its
// commit's position (the primary aborted it after its start of committing)
// it is aborted, and the replica stands there; at its commit's position (the
// sid after the start of committing's) it is committed whole, and the
// replica then stands where that stream starts.
TEST_F(ReplicaInletTest, ATransactionInDoubtIsSettledByWhereThePrimarysNextStreamStarts) {
  ASSERT_EQ(OpenDb(), 0);
  ZrInlet* inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(Init(inlet, tid, sid), 0);
  const uint32_t t = tid + 1;
  uint32_t doubtTid = 0, doubtSid = 0;
  auto heldBack = [&](uint32_t held, uint32_t low, const char* payload) {
    auto image = Image(low, payload);
    EXPECT_EQ(ZrReplicationStartedOperation(held, 1).ExecuteOnInlet(inlet), 0);
    EXPECT_EQ(
        ZrReplicationStoreBufferOperation(held, 2, Ref(low), image.get(), image->GetSize()).ExecuteOnInlet(inlet), 0);
    EXPECT_EQ(inlet->InDoubt(doubtTid, doubtSid), 0) << "not before its start of committing";
    EXPECT_EQ(ZrReplicationStartCommittingOperation(held, 3).ExecuteOnInlet(inlet), 0);
    ASSERT_EQ(inlet->InDoubt(doubtTid, doubtSid), 1);
    EXPECT_EQ(doubtTid, held);
    EXPECT_EQ(doubtSid, 4u);
  };

  heldBack(t, 1000, "never written");
  EXPECT_EQ(inlet->SettleInDoubt(tid, sid), 0);
  EXPECT_EQ(inlet->InDoubt(doubtTid, doubtSid), 0);
  int error = 0;
  EXPECT_EQ(Read(1000, error), "");
  EXPECT_NE(error, 0);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), tid);

  heldBack(t, 1002, "aborted by the primary");
  EXPECT_EQ(inlet->SettleInDoubt(t, 5), 0);
  EXPECT_EQ(inlet->InDoubt(doubtTid, doubtSid), 0);
  EXPECT_EQ(Read(1002, error), "");
  EXPECT_NE(error, 0);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), t);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetSid(), 5u);
  uint32_t now = 0, nowSid = 0;
  ASSERT_EQ(Init(inlet, now, nowSid), 0);
  EXPECT_EQ(now, t);
  EXPECT_EQ(nowSid, 5u);

  heldBack(t + 1, 1001, "committed by the primary");
  EXPECT_EQ(inlet->SettleInDoubt(t + 1, 4), 0);
  EXPECT_EQ(inlet->InDoubt(doubtTid, doubtSid), 0);
  EXPECT_EQ(Read(1001), "committed by the primary");
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), t + 1);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetSid(), 4u);
  ASSERT_EQ(Init(inlet, now, nowSid), 0);
  EXPECT_EQ(now, t + 1);
  EXPECT_EQ(inlet->SettleInDoubt(t + 1, 4), 0) << "nothing left to settle";
  ASSERT_EQ(CloseDb(), 0);
  ASSERT_EQ(OpenDb(), 0);
  EXPECT_EQ(Read(1001), "committed by the primary");
  EXPECT_EQ(Read(1002, error), "");
}

// Whether an init would be taken once it has settled the transaction in
// doubt is told without settling it: a commit or an abort (the commit's
// position or one past it) brings the held transaction's stamp, a drop
// leaves the replica's; another creation time or a start the replica does
// not hold is refused. The init that the check takes is taken after the
// settling.
TEST_F(ReplicaInletTest, AnInitIsCheckedAgainstATransactionInDoubtWithoutSettlingIt) {
  ASSERT_EQ(OpenDb(), 0);
  ZrInlet* inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(Init(inlet, tid, sid), 0);
  const ZrDateTime created = db_->Switch()->GetCreationTime();
  const ZrDateTime stamp = db_->Switch()->GetRootBlock()->GetModificationTime();
  const uint32_t t = tid + 1;
  auto image = Image(1000, "in doubt");
  EXPECT_EQ(ZrReplicationStartedOperation(t, 1).ExecuteOnInlet(inlet), 0);
  EXPECT_EQ(ZrReplicationStoreBufferOperation(t, 2, Ref(1000), image.get(), image->GetSize()).ExecuteOnInlet(inlet), 0);
  EXPECT_EQ(ZrReplicationSetModifyStampOperation(t, 3, Day(20)).ExecuteOnInlet(inlet), 0);
  EXPECT_EQ(ZrReplicationStartCommittingOperation(t, 4).ExecuteOnInlet(inlet), 0);
  uint32_t doubtTid = 0, doubtSid = 0;
  ASSERT_EQ(inlet->InDoubt(doubtTid, doubtSid), 1);
  ASSERT_EQ(doubtSid, 5u);
  ZrDateTime otherCreation = created;
  otherCreation.AddSeconds(1);
  const struct {
    const char* what;
    uint32_t tid, sid;
    ZrDateTime creation, modification;
    int expected;
  } cases[] = {
      {"committed, with its stamp", t, 5, created, Day(20), 0},
      {"committed, with the replica's stamp", t, 5, created, stamp, -2619},
      {"aborted after its start of committing", t, 6, created, Day(20), 0},
      {"never written", tid, sid, created, stamp, 0},
      {"never written, with its stamp", tid, sid, created, Day(20), -2619},
      {"a start the replica does not hold", tid, sid + 1, created, stamp, -2654},
      {"another database", t, 5, otherCreation, Day(20), -2618},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inlet->CheckInDoubtInit(c.tid, c.sid, c.creation, c.modification, 0), c.expected);
    // Flags that let the init pass over an error while opening let it pass.
    EXPECT_EQ(inlet->CheckInDoubtInit(c.tid, c.sid, c.creation, c.modification, 0x1 | 0x2), 0);
    EXPECT_EQ(inlet->InDoubt(doubtTid, doubtSid), 1);
  }
  int error = 0;
  EXPECT_EQ(Read(1000, error), "");
  EXPECT_EQ(inlet->SettleInDoubt(t, 5), 0);
  ZrReplicationInitOperation init(t, 5, created, Day(20), 0, ZrString("db"), 0, nullptr, 0, 0);
  EXPECT_EQ(init.ExecuteOnInlet(inlet), 0);
  EXPECT_EQ(Read(1000), "in doubt");
  EXPECT_EQ(inlet->CheckInDoubtInit(tid, sid + 1, otherCreation, stamp, 0), 0) << "nothing in doubt";
}

// A primary that aborts a transaction stands at the abort's tid and sid (one
// past the sid after its start of committing): its switch took the abort's
// sequence number, and its close writes that position. The replica applies
// nothing of the transaction but stands there too, also once opened again,
// and takes the primary's next init there, with the abort in the middle of
// the transaction or after its start of committing. A primary killed before
// it wrote its position starts from before the abort: the replica takes that
// start as well, also once opened again. The primary's next transaction
// follows.
TEST_F(ReplicaInletTest, AStreamStartsAgainWhereTheAbortedTransactionLeftThePrimary) {
  const struct {
    const char* what;
    bool startCommitting;
    bool replicaReopened;
    bool primaryKilled;
  } cases[] = {
      {"aborted in the middle", false, false, false},
      {"aborted after its start of committing", true, false, false},
      {"aborted in the middle, the replica opened again", false, true, false},
      {"aborted after its start of committing, the replica opened again", true, true, false},
      {"aborted in the middle, the primary killed", false, false, true},
      {"aborted after its start of committing, the primary killed", true, false, true},
      {"aborted in the middle, the primary killed, the replica opened again", false, true, true},
      {"aborted after its start of committing, the primary killed, the replica opened again", true, true, true},
  };
  uint32_t low = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(OpenDb(), 0);
    ZrInlet* inlet = Inlet();
    ASSERT_NE(inlet, nullptr);
    uint32_t tid = 0, sid = 0;
    ASSERT_EQ(Init(inlet, tid, sid), 0);
    const ZrDateTime modified = db_->Switch()->GetRootBlock()->GetModificationTime();
    const uint32_t t = tid + 1;
    auto image = Image(low, "never stored");
    EXPECT_EQ(ZrReplicationStartedOperation(t, 1).ExecuteOnInlet(inlet), 0);
    EXPECT_EQ(ZrReplicationStoreBufferOperation(t, 2, Ref(low), image.get(), image->GetSize()).ExecuteOnInlet(inlet),
              0);
    uint32_t abortSid = 3;
    uint32_t primarySid = 3;
    if (c.startCommitting) {
      EXPECT_EQ(ZrReplicationStartCommittingOperation(t, 3).ExecuteOnInlet(inlet), 0);
      abortSid = 4;
      primarySid = 5;
    }
    EXPECT_EQ(ZrReplicationAbortedOperation(t, abortSid).ExecuteOnInlet(inlet), 0);
    int error = 0;
    EXPECT_EQ(Read(low, error), "");
    EXPECT_NE(error, 0);
    if (c.replicaReopened) {
      ASSERT_EQ(CloseDb(), 0);
      ASSERT_EQ(OpenDb(), 0);
      inlet = Inlet();
      ASSERT_NE(inlet, nullptr);
    }
    const uint32_t initTid = c.primaryKilled ? tid : t;
    const uint32_t initSid = c.primaryKilled ? sid : primarySid;
    ZrReplicationInitOperation init(initTid, initSid, db_->Switch()->GetCreationTime(), modified, 0, ZrString("db"), 0,
                                    nullptr, 0, 0);
    EXPECT_EQ(init.ExecuteOnInlet(inlet), 0);
    const uint32_t next = initTid + 1;
    auto stored = Image(low + 1, "stored next");
    EXPECT_EQ(ZrReplicationStartedOperation(next, 1).ExecuteOnInlet(inlet), 0);
    EXPECT_EQ(
        ZrReplicationStoreBufferOperation(next, 2, Ref(low + 1), stored.get(), stored->GetSize()).ExecuteOnInlet(inlet),
        0);
    EXPECT_EQ(ZrReplicationStartCommittingOperation(next, 3).ExecuteOnInlet(inlet), 0);
    EXPECT_EQ(ZrReplicationCommittedOperation(next, 4).ExecuteOnInlet(inlet), 0);
    EXPECT_EQ(Read(low + 1), "stored next");
    EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), next);
    EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetSid(), 4u);
    ASSERT_EQ(CloseDb(), 0);
    low += 2;
  }
}

// One transaction storing object 1000 and an object of a class the replica
// does not know: the answer of its commit.
int ReplicaInletTest_FailingTransaction(ZrInlet* inlet, uint32_t tid, std::unique_ptr<MemFile> good) {
  MemFile bad;
  bad.SizeSet(good->GetSize());
  ZrRef unknown(ZrObjId(0, 2000, 0), 0, ZrClassId(999, 0));
  ZrReplicationStartedOperation(tid + 1, 1).ExecuteOnInlet(inlet);
  ZrReplicationStoreBufferOperation(tid + 1, 2, ZrRef(ZrObjId(0, 1000, 0), 0, ZrClassId(kPerson, 0)), good.get(),
                                    good->GetSize())
      .ExecuteOnInlet(inlet);
  ZrReplicationStoreBufferOperation(tid + 1, 3, unknown, &bad, bad.GetSize()).ExecuteOnInlet(inlet);
  ZrReplicationStartCommittingOperation(tid + 1, 4).ExecuteOnInlet(inlet);
  return ZrReplicationCommittedOperation(tid + 1, 5).ExecuteOnInlet(inlet);
}

TEST_F(ReplicaInletTest, AFailedChangeAbortsItsTransactionAndKeepsTheReplicaThere) {
  ASSERT_EQ(OpenDb(), 0);
  ZrInlet* inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(Init(inlet, tid, sid), 0);
  const int committed = ReplicaInletTest_FailingTransaction(inlet, tid, Image(1000, "first object"));
  EXPECT_LT(committed, 0);
  EXPECT_EQ(inlet->GetPendingError(), committed);
  int error = 0;
  EXPECT_EQ(Read(1000, error), "");
  EXPECT_NE(error, 0);
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), tid);
  // The replica does not go on behind a transaction it lost.
  auto next = Image(1002, "third object");
  ZrReplicationStartedOperation(tid + 2, 1).ExecuteOnInlet(inlet);
  ZrReplicationStoreBufferOperation(tid + 2, 2, Ref(1002), next.get(), next->GetSize()).ExecuteOnInlet(inlet);
  ZrReplicationStartCommittingOperation(tid + 2, 3).ExecuteOnInlet(inlet);
  EXPECT_LT(ZrReplicationCommittedOperation(tid + 2, 4).ExecuteOnInlet(inlet), 0);
  EXPECT_EQ(Read(1002, error), "");
}

TEST_F(ReplicaInletTest, WithQos8AFailedChangeIsIgnoredAndTheRestCommits) {
  ASSERT_EQ(OpenDb(), 0);
  ZrInlet* inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(Init(inlet, tid, sid, ZR_QOS_IGNORE_ALL), 0);
  EXPECT_EQ(ReplicaInletTest_FailingTransaction(inlet, tid, Image(1000, "first object")), 0);
  EXPECT_EQ(Read(1000), "first object");
  EXPECT_EQ(db_->Switch()->GetRBRuntime()->GetTid(), tid + 1);
}

TEST_F(ReplicaInletTest, TheStartOfAStreamMustMatchTheReplica) {
  ASSERT_EQ(OpenDb(), 0);
  uint32_t tid = 0, sid = 0;
  ZrDateTime modified;
  ZrReplicatorSwitch* sw = db_->Switch();
  const ZrDateTime created = sw->GetCreationTime();
  const struct {
    const char* what;
    ZrDateTime created;
    ZrDateTime modified;
    int32_t tidShift;
    uint32_t qos;
    int expected;
  } cases[] = {
      {"another creation", Day(-400), ZrDateTime::Null(), 0, 0, -2618},
      {"another modification", created, Day(-300), 0, 0, -2619},
      {"another position", created, ZrDateTime::Null(), 5, 0, -2654},
      {"another position ignored", created, ZrDateTime::Null(), 5, ZR_QOS_IGNORE_ORDER, 0},
      {"a matching start", created, ZrDateTime::Null(), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZrReplicatorInlet inlet(sw, 0, 0);
    inlet.SetResource(resource_.get());
    inlet.GetModifyStamp(tid, sid, modified);
    // A case without a modification of its own starts at the replica's.
    const ZrDateTime start = c.modified.Compare(ZrDateTime::Null()) == 0 ? modified : c.modified;
    ZrReplicatorDesc descriptor(0);
    descriptor.SetFlags(c.qos);
    EXPECT_EQ(inlet.Init(nullptr, &descriptor, tid + c.tidShift, sid, c.created, start, 0, 0), c.expected);
    // A refused inlet applies nothing.
    if (c.expected < 0) { EXPECT_EQ(inlet.Started(tid + 1, 1), 2650); }
    inlet.Deinit();
  }
  // The init operation of where an inlet stands.
  ZrReplicationInitOperation* init = nullptr;
  {
    ZrReplicatorInlet inlet(sw, 0, 0);
    init = inlet.CreateInitOperation();
    ASSERT_NE(init, nullptr);
  }
  EXPECT_EQ(init->created.Compare(created), 0);
  EXPECT_TRUE(init->databaseName.IsEmpty());
  EXPECT_EQ(init->encryption, nullptr);
  EXPECT_EQ(init->flags, 0u);
  delete init;
}

TEST_F(ReplicaInletTest, TheBufferHandsItsOperationsToAQueueInOrder) {
  ASSERT_EQ(OpenDb(), 0);
  ZrInlet* inlet = Inlet();
  ASSERT_NE(inlet, nullptr);
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(Init(inlet, tid, sid), 0);
  auto a = Image(1000, "first object");
  ZrReplicationStartedOperation(tid + 1, 1).ExecuteOnInlet(inlet);
  ZrReplicationStoreBufferOperation(tid + 1, 2, Ref(1000), a.get(), a->GetSize()).ExecuteOnInlet(inlet);
  ZrReplicationStartCommittingOperation(tid + 1, 3).ExecuteOnInlet(inlet);
  ZrReplicatorInletBuffer* buffer = inlet->cast2ReplicatorInletBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetBufferedCount(), 3u);
  // The queue's copy of the image outlives the caller's.
  a.reset();
  {
    CopyingQueue failing;
    failing.failAt = 1;
    EXPECT_EQ(inlet->MoveOperations2Log(&failing), -7201);
    EXPECT_EQ(failing.names, (std::vector<std::string>{"rpl txn started"}));
    EXPECT_EQ(buffer->GetBufferedCount(), 0u);
  }
  ZrReplicationStartedOperation(tid + 1, 1).ExecuteOnInlet(inlet);
  auto b = Image(1000, "first object");
  ZrReplicationStoreBufferOperation(tid + 1, 2, Ref(1000), b.get(), b->GetSize()).ExecuteOnInlet(inlet);
  CopyingQueue queue;
  EXPECT_EQ(inlet->MoveOperations2Log(&queue), 0);
  EXPECT_EQ(queue.names, (std::vector<std::string>{"rpl txn started", "rpl store buffer"}));
  b.reset();
  auto* store = static_cast<ZrReplicationStoreBufferOperation*>(queue.kept[1]);
  ASSERT_NE(store->image, nullptr);
  EXPECT_EQ(store->image->GetSize(), Image(1000, "first object")->GetSize());
  // Nothing reached the database.
  int error = 0;
  EXPECT_EQ(Read(1000, error), "");
  EXPECT_NE(error, 0);
  EXPECT_EQ(inlet->GetLastTid(), tid);
}

}  // namespace
