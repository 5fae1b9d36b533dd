// Tests of the object operations, the corrupted-record and index-member
// operations: registrations and codes, the locks of PreCall and PostCall,
// refresh of unbound references, delete inside a batch transaction, the
// key computation and the storage transaction of an index-member batch,
// the repair reads, and the requests on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recjob.h"
#include "trfixture.h"
#include "zrcrop.h"
#include "zrdbshell.h"
#include "zrparset.h"
#include "zrshellcodes.h"
#include "zrgetop.h"
#include "zridxmop.h"
#include "zridxstr.h"
#include "zrsealop.h"
#include "zrshcollop.h"
#include "zrshopreg.h"

namespace {

using Texts = std::vector<std::string>;

ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 1, ZrClassId(200, 0)); }

class Loaded : public ZrObject {
 public:
  explicit Loaded(uint32_t low) { SetObjectId(ZrObjId(0, low, 0)); }
  ZrRef& GetID(ZrRef& out) override {
    out = Ref(GetObjectId().low);
    return out;
  }
};

// A local shell that records its locks, buffer reads, reference locks,
// watch registrations, deletes and the index-member storage calls.
class Shell : public ZrLocalDatabaseShell {
 public:
  explicit Shell(ZrBase* base = nullptr) : ZrLocalDatabaseShell(base, nullptr) {}
  int Delete(_ZrExecutableCollection*, int, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    log.push_back("delete");
    return 0;
  }
  int PostDelete(int result, _ZrExecutableCollection*, int) override {
    log.push_back("post delete " + std::to_string(result));
    return result;
  }
  Texts log;
  std::vector<int> answers;  // per low word: buffer reads and index calls
  bool repair = true;

 protected:
  void BeginReader(const char* name) override { log.push_back(std::string("begin reader ") + name); }
  void EndReader(const char* name) override { log.push_back(std::string("end reader ") + name); }
  void BeginWriter(const char* name) override { log.push_back(std::string("begin writer ") + name); }
  void EndWriter(const char* name) override { log.push_back(std::string("end writer ") + name); }
  void BeginSection(unsigned long n, const char* name) override {
    log.push_back("begin " + std::to_string(n) + " " + name);
  }
  void EndSection(unsigned long n, const char* name) override { log.push_back("end " + std::to_string(n) + " " + name); }
  int FetchBuffer(ZrTransactionResource*, ZrRef& ref, const ZrLockSpec*, const ZrWatchSpec*, ZrPCBufCollection*,
                  unsigned) override {
    log.push_back("fetch " + std::to_string(ref.id.low));
    return 0;
  }
  int LockWatchRef(ZrRef& ref, const ZrLockSpec*, const ZrWatchSpec*) override {
    log.push_back("lock " + std::to_string(ref.id.low));
    return 0;
  }
  int UnlockWatchRef(ZrRef& ref, const ZrLockSpec*, const ZrWatchSpec*) override {
    log.push_back("unlock " + std::to_string(ref.id.low));
    return 0;
  }
  int RegisterWatch(const ZrWatchSpec& watch, ZrTransactionResource*, int unregister) override {
    log.push_back((unregister != 0 ? "unregister " : "register ") + std::to_string(watch.watched.id.low));
    return 0;
  }
  int BeginBatch(ZrTransactionResource*) override {
    log.push_back("begin batch");
    return 0;
  }
  int CommitBatch(ZrTransactionResource*) override {
    log.push_back("commit batch");
    return 0;
  }
  void AbortBatch(ZrTransactionResource*) override { log.push_back("abort batch"); }
  int IndexRef(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key, ZrIndexDataStream* refs) override {
    void* bytes = nullptr;
    uint32_t length = 0;
    if (key != nullptr) key->Get(bytes, length, 0);
    std::string keyText = bytes != nullptr ? std::string(static_cast<char*>(bytes), length) : "";
    uint32_t refLength = 0;
    if (refs != nullptr) refs->Get(bytes, refLength, 0);
    log.push_back("index " + std::to_string(ref.id.low) + " " + member.StrGet() + " " + keyText + " " +
                  std::to_string(refLength));
    return answers.size() > ref.id.low ? answers[ref.id.low] : 0;
  }
  int UnIndexRef(ZrRef& ref, const ZrString&, ZrIndexDataStream*) override {
    log.push_back("unindex " + std::to_string(ref.id.low));
    return answers.size() > ref.id.low ? answers[ref.id.low] : 0;
  }
  bool InRepair() override { return repair; }
  int FindCorruptedRecord(unsigned long identifier, unsigned long& block) override {
    block = identifier;
    return identifier == 7 ? 0 : ERR_ZR_NOT_CORRUPTED;
  }
  int ReadCorruptedRecord(unsigned long, MemFile& file, short& type) override {
    const unsigned char bytes[] = {1, 2, 3};
    file.SizeSet(3);
    file.Put(bytes, 0, 3);
    type = readType;
    return 0;
  }

 public:
  short readType = -2;
};

// The key of every object is its low word as text; object 4 fails.
class KeyedIndexMember : public ZrShellIndexMemberOperation {
 public:
  using ZrShellIndexMemberOperation::ZrShellIndexMemberOperation;
  Texts extracted;

 protected:
  int ExtractKey(ZrDatabaseShell*, ZrObject* object, ZrIndexKeyData& data) override {
    const std::string key = "k" + std::to_string(object->GetObjectId().low);
    extracted.push_back(key);
    if (object->GetObjectId().low == 4) return -7;
    data.GetKey()->Append(const_cast<char*>(key.data()), static_cast<uint32_t>(key.size()));
    return 0;
  }
};

Texts Codes(const _ZrExecutableCollection& collection) {
  Texts out;
  for (uint32_t i = 0; i < collection.GetCount(); ++i)
    out.push_back(std::to_string(collection.ExecElement(i)->GetErrCode()));
  return out;
}

// Collections need a transaction with a resource for their base.
struct Ops : ::testing::Test {
  Ops() {
    EXPECT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
    root->SetCurrentTransaction(&transaction);
  }
  ~Ops() override { root->SetCurrentTransaction(nullptr); }
  TestRoot root{ZrSingleTransaction};
  OpenBase base{ZrCommLocal, nullptr};
  ZrTransaction transaction;
};

ZrShellOperationReg* Registered(unsigned long code) {
  for (ZrShellOperationReg* at = ZrShellOperations(); at != nullptr; at = at->GetNext())
    if (at->GetOperationCode() == (code & ~zropcode::kStopOnError)) return at;
  return nullptr;
}

}  // namespace

// Every operation code of the object, corrupted-record and index-member
// operations is registered; its factory makes the operation of that name
// with the error behaviour of bit 28, and destroys it again.
TEST(ObjectOperations, RegisteredCodesNamesAndTheStopBit) {
  const struct {
    unsigned long received;
    const char* name;
  } cases[] = {
      {0x40000004, "LockWatch"},        {0x50000005, "UnLockWatch"},
      {0x40000006, "Delete"},           {0x50000006, "Delete"},
      {0x40000007, "Refresh"},          {0x50000007, "Refresh"},
      {0x40000008, "PreLoad"},          {0x4000002c, "ZrShellFailoverRefreshOperation"},
      {0x40000047, "VerifySeal"},       {0x40010009, "CRIdentifier"},
      {0x4001000a, "CR_Get"},           {0x4001000b, "CR_GetFromLog"},
      {0x4001000c, "CR_Store"},         {0x4001000d, "CR_Delete"},
      {0x4000000e, "CR_SupressTruncate"}, {0x4000000f, "IndexMember"},
      {0x5000000f, "IndexMember"},      {0x40000010, "UnIndexMember"},
  };
  RecordingJob job;
  Shell shell;
  for (const auto& c : cases) {
    ZrShellOperationReg* registration = Registered(c.received);
    ASSERT_NE(registration, nullptr) << std::hex << c.received;
    ZrShellOperation* slot = nullptr;
    ASSERT_EQ(registration->GetCallback()(c.received, nullptr, &shell, job, job, &slot), 0) << c.name;
    ASSERT_NE(slot, nullptr) << c.name;
    EXPECT_STREQ(slot->OpName(), c.name);
    EXPECT_EQ(slot->OpCode(), c.received) << c.name;
    EXPECT_EQ(slot->Clone(1), nullptr) << c.name;
    ZrShellOperation* copy = slot->Clone(0);
    ASSERT_NE(copy, nullptr) << c.name;
    EXPECT_EQ(copy->OpCode(), c.received) << c.name;
    delete copy;
    EXPECT_EQ(registration->GetCallback()(c.received, nullptr, &shell, job, job, &slot), 0);
    EXPECT_EQ(slot, nullptr);
  }
}

// Go-on mode: the unbound references get -4108 and the batch 4102; the
// bound one's buffer is still fetched. Stop mode: -4102 and no fetch.
TEST_F(Ops, RefreshOfReferencesNotBoundToLoadedObjects) {
  Loaded third(3);
  for (ZrErrorBehavior behaviour : {ZrContinueOnError, ZrStopOnError}) {
    _ZrIndexedExecutableCollection collection(&base, nullptr);
    ASSERT_EQ(collection.Add(Ref(1)), 0);
    ASSERT_EQ(collection.Add(Ref(2)), 0);
    ASSERT_EQ(collection.Add(&third), 0);
    Shell shell;
    ZrShellRefreshOperation refresh(behaviour, &collection, nullptr, nullptr);
    if (behaviour == ZrContinueOnError) {
      EXPECT_EQ(shell.ExecuteOperation(&refresh), 4102);
      EXPECT_EQ(Codes(collection), (Texts{"-4108", "-4108", "0"}));
      EXPECT_EQ(shell.log, (Texts{"begin reader Refresh", "begin 11 Refresh", "fetch 3", "end 11 Refresh",
                                  "end reader Refresh"}));
    } else {
      EXPECT_EQ(shell.ExecuteOperation(&refresh), -4102);
      EXPECT_EQ(Codes(collection), (Texts{"-4108", "-4108", "0"}));
      EXPECT_EQ(shell.log, (Texts{"begin reader Refresh", "begin 11 Refresh", "end 11 Refresh", "end reader Refresh"}));
    }
    EXPECT_EQ(refresh.GetBuffers()->GetCount(), 0u);
  }
}

// The fail-over refresh without its flag binds nothing and reads with
// mode 4; the references keep their codes.
TEST_F(Ops, FailoverRefreshWithoutTheFlagSkipsTheBinding) {
  _ZrIndexedExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(Ref(1)), 0);
  Shell shell;
  ZrShellFailoverRefreshOperation refresh(ZrContinueOnError, &collection, nullptr, nullptr, 0);
  EXPECT_EQ(shell.ExecuteOperation(&refresh), 0);
  EXPECT_EQ(Codes(collection), (Texts{"0"}));
  EXPECT_EQ(shell.log, (Texts{"begin reader ZrShellFailoverRefreshOperation", "begin 11 ZrShellFailoverRefreshOperation",
                              "fetch 1", "end 11 Refresh", "end reader Refresh"}));
}

// References that all carry negative pre-error codes are skipped; a lock
// of mode 1015 with a watch without flags touches nothing.
TEST_F(Ops, NothingToDoAnswersZero) {
  ZrLockSpec none;
  ZrWatchSpec empty;
  ZrLockSpec read(READvWRITE, FLAT);
  ZrWatchSpec watch(0x3, FLAT);
  const struct {
    const ZrLockSpec* lock;
    const ZrWatchSpec* watch;
    int pre;
  } cases[] = {{&none, &empty, 0}, {&read, &watch, -5}, {&read, &watch, 4103}};
  for (const auto& c : cases) {
    for (bool unlock : {false, true}) {
      _ZrExecutableCollection collection(&base, nullptr);
      ASSERT_EQ(collection.Add(Ref(1)), 0);
      ASSERT_EQ(collection.Add(Ref(2)), 0);
      for (uint32_t i = 0; i < 2; ++i) collection.ExecElement(i)->SetPreErrCode(c.pre);
      Shell shell;
      ZrShellLockWatchOperation lockWatch(ZrStopOnError, &collection, c.lock, c.watch);
      ZrShellUnLockWatchOperation unlockWatch(ZrStopOnError, &collection, c.lock, c.watch);
      ZrShellOperation* operation = unlock ? static_cast<ZrShellOperation*>(&unlockWatch) : &lockWatch;
      EXPECT_EQ(shell.ExecuteOperation(operation), 0) << c.pre;
      EXPECT_EQ(Codes(collection), (Texts{"0", "0"})) << c.pre;
      const std::string name = unlock ? "UnLockWatch" : "LockWatch";
      EXPECT_EQ(shell.log, (Texts{"begin reader " + name, "end reader " + name})) << c.pre;
    }
  }
}

// Lock-watch registers the watch callbacks before and takes them back
// when the batch failed; unlock-watch takes them back after success.
TEST_F(Ops, WatchCallbacksAroundTheBatch) {
  class Failing : public Shell {
   public:
    int LockWatch(_ZrExecutableCollection*, int, const ZrLockSpec*, const ZrWatchSpec*) override { return -9; }
  };
  ZrWatchSpec watch(0x3, FLAT);
  _ZrExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(Ref(5)), 0);
  Failing failing;
  ZrShellLockWatchOperation lockWatch(ZrContinueOnError, &collection, nullptr, &watch);
  EXPECT_EQ(failing.ExecuteOperation(&lockWatch), -9);
  EXPECT_EQ(failing.log, (Texts{"begin reader LockWatch", "register 5", "unregister 5", "end reader LockWatch"}));

  Shell shell;
  ZrShellUnLockWatchOperation unlockWatch(ZrContinueOnError, &collection, nullptr, &watch);
  EXPECT_EQ(shell.ExecuteOperation(&unlockWatch), 0);
  EXPECT_EQ(shell.log, (Texts{"begin reader UnLockWatch", "unlock 5", "unregister 5", "end reader UnLockWatch"}));
}

// Outside a batch transaction the delete runs under the writer lock and
// section 11; inside one PreCall hands the objects to the batch (4002),
// the shell's Delete is not called and the operation answers 0.
TEST_F(Ops, DeleteLocksAndBatchTransactions) {
  {
    _ZrExecutableCollection collection(&base, nullptr);
    ASSERT_EQ(collection.Add(Ref(1)), 0);
    Shell shell(&base);
    ZrShellDeleteOperation deletion(ZrContinueOnError, &collection, nullptr, nullptr, FLAT);
    EXPECT_EQ(shell.ExecuteOperation(&deletion), 0);
    EXPECT_EQ(shell.log, (Texts{"begin writer Delete", "begin 11 Delete", "delete", "post delete 0", "end 11 Delete",
                                "end writer Delete"}));
  }
  ZrTransaction batch;
  ASSERT_EQ(batch.AttachResource(new LevelResource(&base, "b", nullptr, ZrTransactionResource::kBatch)), 0);
  root->SetCurrentTransaction(&batch);
  for (ZrDepthMode depth : {FLAT, DEEP}) {
    _ZrExecutableCollection collection(&base, nullptr);
    ASSERT_EQ(collection.Add(Ref(1)), 0);
    ASSERT_EQ(collection.Add(Ref(2)), 0);
    collection.ExecElement(1)->SetPreErrCode(-3);
    Shell shell(&base);
    ZrShellDeleteOperation deletion(ZrContinueOnError, &collection, nullptr, nullptr, depth);
    EXPECT_EQ(shell.ExecuteOperation(&deletion), 0);
    EXPECT_EQ(collection.ExecElement(0)->GetErrCode(), depth == FLAT ? 0 : 9003);
    EXPECT_EQ(collection.ExecElement(1)->GetErrCode(), 0);  // skipped
    EXPECT_EQ(shell.log, (Texts{"begin writer Delete", "begin 11 Delete", "post delete 0", "end 11 Delete",
                                "end writer Delete"}));
  }
  // A lock, a watch or stop mode cannot join a batch.
  ZrLockSpec lock(WRITEvWRITE, FLAT);
  const struct {
    ZrErrorBehavior behaviour;
    const ZrLockSpec* lock;
  } refused[] = {{ZrStopOnError, nullptr}, {ZrContinueOnError, &lock}};
  for (const auto& c : refused) {
    _ZrExecutableCollection collection(&base, nullptr);
    ASSERT_EQ(collection.Add(Ref(1)), 0);
    Shell shell(&base);
    ZrShellDeleteOperation deletion(c.behaviour, &collection, c.lock, nullptr, FLAT);
    EXPECT_EQ(shell.ExecuteOperation(&deletion), -4012);
    EXPECT_EQ(shell.log, (Texts{"begin writer Delete", "end writer Delete"}));
  }
  root->SetCurrentTransaction(&transaction);
}

TEST(ObjectOperations, ReadersAndWritersOfTheOtherOperations) {
  Shell shell;
  ZrSealVerifyDataList list;
  ZrIntList results;
  ZrShellVerifySealOperation seal(&list, nullptr, nullptr, &results);
  // A shell without an administration object checks nothing.
  EXPECT_EQ(shell.ExecuteOperation(&seal), -2998);
  MemFile data;
  ZrShellCRStoreOperation store(7, &data);
  shell.ExecuteOperation(&store);
  ZrShellCRGetOperation get(7, &data);
  shell.ExecuteOperation(&get);
  EXPECT_EQ(shell.log, (Texts{"begin reader VerifySeal", "end reader VerifySeal", "begin writer CR_Store",
                              "end writer CR_Store", "begin reader CR_Get", "end reader CR_Get"}));
}

// The request of a delete carries its depth after the lock and watch.
TEST_F(Ops, DeleteRequestAndReply) {
  _ZrExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(Ref(5)), 0);
  ZrShellDeleteOperation deletion(ZrContinueOnError, &collection, nullptr, nullptr, DEEP);
  RecordingJob request, reply;
  EXPECT_EQ(deletion.StreamW(request, 0), 0);
  EXPECT_EQ(request.values, (Texts{"refs 1 5", "lock 1015 0", "watch 0 0", "depth 3"}));
  collection.ExecElement(0)->SetErrCode(-17);
  EXPECT_EQ(deletion.StreamW(reply, 1), 0);
  EXPECT_EQ(reply.values, (Texts{"codes -17"}));
}

// ---- Corrupted records

TEST(CorruptedRecords, ReadsNeedARepairTransactionAndACorruptedRecord) {
  Shell shell;
  MemFile file;
  const unsigned char old[] = {9, 9};
  file.SizeSet(2);
  file.Put(old, 0, 2);
  // Unknown to the administration object: -4016, the memory file empty.
  ZrShellCRGetOperation unknown(8, &file);
  EXPECT_EQ(shell.ExecuteOperation(&unknown), -4016);
  EXPECT_EQ(file.GetSize(), 0);
  // Known and corrupted: the record's bytes.
  ZrShellCRGetOperation known(7, &file);
  EXPECT_EQ(shell.ExecuteOperation(&known), 0);
  EXPECT_EQ(file.GetSize(), 3);
  // Known but not corrupted.
  shell.readType = 1;
  EXPECT_EQ(shell.GetCorruptedRecord(7, file), -4016);
  EXPECT_EQ(file.GetSize(), 0);
  // Outside a repair transaction every call is refused.
  shell.repair = false;
  ZrRecordIdentifierList identifiers;
  EXPECT_EQ(shell.GetCorruptedRecord(7, file), -2099);
  EXPECT_EQ(shell.GetCorruptedRecordIdentifiers(identifiers), -2099);
  EXPECT_EQ(shell.GetCorruptedRecordFromLog(7, file), -2099);
  EXPECT_EQ(shell.StoreRepairedRecord(7, file), -2099);
  EXPECT_EQ(shell.DeleteCorruptedRecord(7), -2099);
  EXPECT_EQ(shell.SupressTruncateLogFile(), -2099);
}

// ---- Index members

// The key of an object named twice is computed once: the second reference
// gets an empty stream and the first one's code; a reference without an
// object in memory gets -4108.
TEST_F(Ops, KeysAreComputedOncePerObject) {
  Loaded first(3), failing(4);
  _ZrIndexedExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(&first), 0);
  ASSERT_EQ(collection.Add(Ref(9)), 0);
  ASSERT_EQ(collection.Add(&first), 0);
  ASSERT_EQ(collection.Add(&failing), 0);
  ASSERT_EQ(collection.Add(&failing), 0);
  const ZrString member("name");
  ZrParameterSet parameters;
  Shell shell;
  KeyedIndexMember operation(ZrContinueOnError, &collection, &member, &parameters);
  EXPECT_EQ(operation.ComputeKeys(&shell), 4102);
  EXPECT_EQ(operation.extracted, (Texts{"k3", "k4"}));
  EXPECT_EQ(Codes(collection), (Texts{"0", "-4108", "0", "-7", "-7"}));
  auto key = [&](uint32_t i) {
    auto* data = static_cast<ZrIndexKeyData*>(collection.ExecElement(i)->GetData());
    return data != nullptr ? data->GetKey()->GetCount() : 99u;
  };
  EXPECT_EQ(key(0), 1u);
  EXPECT_EQ(key(1), 99u);  // no data without an object
  EXPECT_EQ(key(2), 0u);
  EXPECT_EQ(key(4), 0u);
  // 6 plus 4 and the length of each part.
  EXPECT_EQ(collection.ExecElement(0)->GetData()->GetStreamSize(), 6u + 4u + 2u);
  EXPECT_EQ(collection.ExecElement(2)->GetData()->GetStreamSize(), 6u);
  void* out = nullptr;
  EXPECT_EQ(collection.ExecElement(0)->GetData()->GetData(280, out), 0);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(collection.ExecElement(0)->GetData()->GetData(281, out), -2998);
  EXPECT_EQ(out, nullptr);

  // Stop mode: the first negative code makes the batch -4102.
  _ZrIndexedExecutableCollection stop(&base, nullptr);
  ASSERT_EQ(stop.Add(&failing), 0);
  ASSERT_EQ(stop.Add(&first), 0);
  KeyedIndexMember stopping(ZrStopOnError, &stop, &member, &parameters);
  EXPECT_EQ(stopping.ComputeKeys(&shell), -4102);
  // Without a persistent class the default extraction answers -2099.
  _ZrIndexedExecutableCollection plain(&base, nullptr);
  ASSERT_EQ(plain.Add(&first), 0);
  ZrShellIndexMemberOperation unclassed(ZrContinueOnError, &plain, &member, &parameters);
  EXPECT_EQ(unclassed.ComputeKeys(&shell), 4102);
  EXPECT_EQ(Codes(plain), (Texts{"-2099"}));
}

// One storage transaction per batch: every distinct object once, aborted
// when stop mode fails (no index entry of the batch stays), committed
// otherwise.
TEST_F(Ops, OneStorageTransactionPerBatch) {
  Loaded a(1), b(2), c(3);
  const ZrString member("name");
  ZrParameterSet parameters;
  for (ZrErrorBehavior behaviour : {ZrStopOnError, ZrContinueOnError}) {
    _ZrIndexedExecutableCollection collection(&base, nullptr);
    for (ZrObject* object : {static_cast<ZrObject*>(&a), static_cast<ZrObject*>(&b), static_cast<ZrObject*>(&c),
                             static_cast<ZrObject*>(&a)})
      ASSERT_EQ(collection.Add(object), 0);
    Shell shell;
    shell.answers = {0, 0, -6, 0};
    KeyedIndexMember operation(behaviour, &collection, &member, &parameters);
    const int result = shell.ExecuteOperation(&operation);
    const Texts work{"begin writer IndexMember", "begin batch", "index 1 name k1 14", "index 2 name k2 14",
                     "index 3 name k3 14"};
    Texts expected = work;
    if (behaviour == ZrStopOnError) {
      EXPECT_EQ(result, -4102);
      expected.push_back("abort batch");
    } else {
      EXPECT_EQ(result, 4102);
      expected.push_back("commit batch");
    }
    expected.push_back("end writer IndexMember");
    EXPECT_EQ(shell.log, expected);
    EXPECT_EQ(Codes(collection), (Texts{"0", "-6", "0", "0"}));
  }
}

// After the first object that fails to be removed, every later one gets
// that code without being worked on.
TEST_F(Ops, UnIndexStopsWorkingAfterTheFirstFailure) {
  _ZrIndexedExecutableCollection collection(&base, nullptr);
  for (uint32_t low : {1, 2, 3}) ASSERT_EQ(collection.Add(Ref(low)), 0);
  const ZrString member("name");
  Shell shell;
  shell.answers = {0, 0, -6, 0};
  EXPECT_EQ(shell.UnIndexMember(&collection, 0, &member), 4102);
  EXPECT_EQ(shell.log, (Texts{"begin batch", "unindex 1", "unindex 2", "commit batch"}));
  EXPECT_EQ(Codes(collection), (Texts{"0", "-6", "-6"}));
  // A reference without key data on the executing side: -2998.
  _ZrIndexedExecutableCollection keyless(&base, nullptr);
  ASSERT_EQ(keyless.Add(Ref(1)), 0);
  EXPECT_EQ(shell.IndexMember(&keyless, 0, &member), 4102);
  EXPECT_EQ(Codes(keyless), (Texts{"-2998"}));
}

// On a server the write right of the classes is checked first.
TEST_F(Ops, AServerChecksTheWriteRight) {
  class Refusing : public Shell {
   public:
    int CheckClassWrite(_ZrExecutableCollection*) override { return -2310; }
  } shell;
  class Server : public ZrLocalServerAdminShell {
   public:
    int IsServer() override { return 1; }
  } server;
  ZrLocalServerAdminShell local;
  _ZrIndexedExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(Ref(1)), 0);
  const ZrString member("name");
  ZrShellUnIndexMemberOperation unindex(ZrContinueOnError, &collection, &member, nullptr);
  EXPECT_EQ(unindex.Execute(&server, &shell), -2310);
  EXPECT_TRUE(shell.log.empty());
  EXPECT_EQ(unindex.Execute(&local, &shell), 0);
  EXPECT_EQ(shell.log, (Texts{"begin batch", "unindex 1", "commit batch"}));
}

// Go-on mode commits every reference's delete on its own: one failing
// reference leaves the others deleted. Stop mode spans the batch with one
// transaction and aborts it.
TEST_F(Ops, LocalDeleteTransactions) {
  class Deleting : public Shell {
   public:
    int Delete(_ZrExecutableCollection* collection, int behaviour, ZrDepthMode depth, const ZrLockSpec* lock,
               const ZrWatchSpec* watch) override {
      return ZrLocalDatabaseShell::Delete(collection, behaviour, depth, lock, watch);
    }

   protected:
    int DeleteRef(ZrRef& ref, ZrDepthMode depth, unsigned short) override {
      log.push_back("delete " + std::to_string(ref.id.low) + " " + std::to_string(depth));
      return ref.id.low == 2 ? -6 : 0;
    }
  };
  const struct {
    int behaviour;
    int result;
    Texts log;
    Texts codes;
  } cases[] = {
      {0, 4102,
       Texts{"begin batch", "delete 1 3", "commit batch", "begin batch", "delete 2 3", "abort batch", "begin batch",
             "delete 3 3", "commit batch"},
       Texts{"0", "-6", "0"}},
      {1, -4102, Texts{"begin batch", "delete 1 3", "delete 2 3", "abort batch"}, Texts{"0", "-6", "-4103"}},
  };
  for (const auto& c : cases) {
    _ZrExecutableCollection collection(&base, nullptr);
    for (uint32_t low : {1, 2, 3}) ASSERT_EQ(collection.Add(Ref(low)), 0);
    Deleting shell;
    EXPECT_EQ(shell.Delete(&collection, c.behaviour, DEEP, nullptr, nullptr), c.result);
    EXPECT_EQ(shell.log, c.log);
    EXPECT_EQ(Codes(collection), c.codes);
  }
}

// Preload reads with mode 2 when forced, else 1, under the reader lock.
TEST_F(Ops, PreLoadReadModes) {
  class Modes : public Shell {
   public:
    int GetObjectBuffer(_ZrIndexedExecutableCollection*, const ZrLockSpec*, const ZrWatchSpec*, int,
                        ZrPCBufCollection*, int mode) override {
      log.push_back("mode " + std::to_string(mode));
      return 0;
    }
  };
  const ZrString pattern("");
  for (unsigned short force : {0, 1}) {
    _ZrIndexedExecutableCollection collection(&base, nullptr);
    ASSERT_EQ(collection.Add(Ref(1)), 0);
    Modes shell;
    ZrShellPreLoadOperation preload(ZrContinueOnError, &collection, nullptr, nullptr, &pattern, force);
    EXPECT_EQ(shell.ExecuteOperation(&preload), 0);
    EXPECT_EQ(shell.log, (Texts{"begin reader PreLoad", force != 0 ? "mode 2" : "mode 1", "end reader PreLoad"}));
  }
}

// A failed registration in stop mode takes back the registrations made
// so far; the later references get -4103.
TEST_F(Ops, FailedWatchRegistrationInStopMode) {
  class Refusing : public Shell {
   protected:
    int RegisterWatch(const ZrWatchSpec& watch, ZrTransactionResource* resource, int unregister) override {
      Shell::RegisterWatch(watch, resource, unregister);
      return unregister == 0 && watch.watched.id.low == 2 ? -9 : 0;
    }
  } shell;
  _ZrExecutableCollection collection(&base, nullptr);
  for (uint32_t low : {1, 2, 3}) ASSERT_EQ(collection.Add(Ref(low)), 0);
  const ZrWatchSpec watch(0x3, FLAT);
  EXPECT_EQ(shell.ManageCallback(&collection, 1, &watch, 0), -4102);
  EXPECT_EQ(shell.log, (Texts{"register 1", "register 2", "unregister 1"}));
  EXPECT_EQ(Codes(collection), (Texts{"0", "-9", "-4103"}));
}
