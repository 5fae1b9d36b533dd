// Tests of the replication operations: the registered codes with their
// names and marshalled fields, the earlier init versions, the deferred
// commit, the clones, the asynchronous error handling at an inlet, the
// checks of the peer and the database before a request is executed, and
// the encryption description of an init that travels only over a secure
// channel and is never traced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recjob.h"
#include "repltest.h"
#include "runtimechild.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrdbidxlist.h"
#include "zrdbshell.h"
#include "zrencdesc.h"
#include "zridxstr.h"
#include "zrinlet.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrmemfile.h"
#include "zrreplops.h"
#include "zrreplmgr.h"
#include "zrshopreg.h"
#include "zrsyslog.h"
#include "zrtypemgr.h"
#include "zruser.h"

namespace {

using Texts = std::vector<std::string>;

// Walks the linked list of registrations to the first one with this code. The answer is null for a
// code nobody registered, so check it before calling where that can happen.
ZrShellOperationCallback Registered(unsigned long code) {
  for (ZrShellOperationReg* at = ZrShellOperations(); at != nullptr; at = at->GetNext())
    if (at->GetOperationCode() == code) return at->GetCallback();
  return nullptr;
}

// "name type" of every entry of a table.
std::string Fields(const ZrStreamDesc* const* table) {
  std::string text;
  char type[16];
  // The table ends with a null pointer, and a null table gives an empty text, which is what
  // operations without reply fields are compared with. Two fields read, for example, "tid 6 sid
  // 6".
  for (; table != nullptr && *table != nullptr; ++table) {
    std::snprintf(type, sizeof type, "%x", (*table)->type);
    text += std::string(text.empty() ? "" : " ") + (*table)->name + " " + type;
  }
  return text;
}

// A job that only notes the kinds of what is read or written; a read
// encryption description gets the key `key`.
class KindJob : public RecordingJob {
 public:
  int StreamR(unsigned short kind, void* member, ZrShellOperation*) override {
    kinds.push_back(kind);
    if (kind == (zrstream::kPointer | zrstream::kEncryptionDesc) && !key.empty()) {
      // The member is the address of the operation's pointer, so the description has to exist
      // before it is filled. The factory of the init allocates an empty one for this.
      auto* desc = *static_cast<ZrEncryptionDesc**>(member);
      *desc = ZrEncryptionDesc(ZrString("cipher"), ZrString("aes"), key.data(), key.size(), nullptr);
    }
    // Every string read becomes "replica". That is the database name NotingReplicaManager holds,
    // so an init read through this job passes the check of its database.
    if (kind == kZrTypeString) *static_cast<ZrString*>(member) = ZrString("replica");
    return 0;
  }
  int StreamW(unsigned short kind, void*, ZrShellOperation*) override {
    kinds.push_back(kind);
    return 0;
  }
  int IsSecureChannel() override { return secure; }
  std::vector<unsigned short> kinds;
  std::string key;
  int secure = 0;
};

// An inlet that writes its calls down.
class NotingInlet : public ZrInlet {
 public:
  NotingInlet() : ZrInlet(nullptr, 0) {}
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t tid, uint32_t sid, const ZrDateTime&, const ZrDateTime&,
           uint32_t, uint32_t flags) override {
    // The flags are noted as the inlet receives them, after the operation has converted them.
    return Note("Init " + std::to_string(tid) + " " + std::to_string(sid) + " " + std::to_string(flags));
  }
  int Started(uint32_t tid, uint32_t) override { return Note("Started " + std::to_string(tid)); }
  int StartCommitting(uint32_t tid, uint32_t) override { return Note("StartCommitting " + std::to_string(tid)); }
  int Committed(uint32_t tid, uint32_t) override { return Note("Committed " + std::to_string(tid)); }
  int Aborted(uint32_t tid, uint32_t) override { return Note("Aborted " + std::to_string(tid)); }
  // Notes the given length beside the real size of the image, with -1 for a null image, so
  // "StoreBuffer 5 3 3" shows that both agree.
  int StoreBuffer(uint32_t tid, uint32_t, const ZrRef&, MemFile* image, uint32_t length) override {
    return Note("StoreBuffer " + std::to_string(tid) + " " + std::to_string(length) + " " +
                std::to_string(image != nullptr ? image->GetSize() : -1));
  }
  // Hands the error back unchanged, so what the tests see is the operations' own treatment of
  // errors.
  int _handleErr(uint32_t, uint32_t, int error, uint32_t, int&, int) override { return error; }
  int Note(const std::string& call) {
    calls.push_back(call);
    return answer;
  }
  Texts calls;
  int answer = 0;
};

class NotingReplicaManager : public ZrReplicaManager {
 public:
  int InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell*) override {
    calls.push_back("init " + std::string(operation->databaseName.StrGet()));
    return 0;
  }
  int DeinitReplica(ZrReplica*, ZrServerAdminShell*, int close, int remove, int recovery) override {
    // The three digits are close, remove and recovery, so "deinit 101" closes with recovery and
    // does not remove.
    calls.push_back("deinit " + std::to_string(close) + std::to_string(remove) + std::to_string(recovery));
    return 0;
  }
  // A single name is held; any other must be refused before InitReplica or DeinitReplica is
  // reached.
  int HoldsReplica(const ZrString& name) override { return std::string(name.StrGet()) == held; }
  Texts calls;
  std::string held = "replica";
};

class NotingReplica : public ZrReplica {
 public:
  // Notes the name and leaves the operation to its owner. The tests pass operations that live on
  // the stack, so it must not be kept or freed here.
  int AddOperation(ZrReplicationBaseOperation* operation) override {
    calls.push_back(operation->OpName());
    return 0;
  }
  Texts calls;
};

// A console that keeps what is written.
class Writer : public _ZrServCons {
 public:
  void write(const ZrString& text) override { out += text.StrGet(); }
  void write(const char* text, int length) override {
    // A negative length means that the text ends at its terminating zero.
    if (length < 0) out += text;
    else out.append(text, length);
  }
  void terminateLine() override { out += "\n"; }
  void flush() override {}
  std::string out;
};

// A server whose peer check, replica and replica manager the test sets.
class Server : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 1; }
  ZrServCons* GetConsole() override { return &console; }
  int GetVerboseMode() override { return verbose; }
  int GetClientName(ZrString&) override { return 0; }
  int CheckReplicationPeer() override { return peer; }
  // The call succeeds also without a replica; its absence shows in the null pointer alone, so
  // callers must test that.
  int GetReplica(ZrReplica*& out) override {
    out = withReplica ? &replica : nullptr;
    return 0;
  }
  int GetReplicaManager(ZrReplicaManager*& out) override {
    out = &manager;
    return 0;
  }
  int peer = 0;
  int verbose = 0;
  bool withReplica = false;
  NotingReplica replica;
  NotingReplicaManager manager;
  Writer writer;
  // The console writes to writer, so writer has to be declared before it: it is then built earlier
  // and destroyed later.
  ZrServCons console{&writer};
};

struct Entry {
  unsigned long code;
  const char* name;
  const char* request;
};

const char kTidSid[] = "tid 6 sid 6";

}  // namespace

TEST(ReplicationOperations, EveryCodeIsRegisteredWithItsNameAndFields) {
  const std::string t = kTidSid;
  // Each request lists the fields in marshalling order, each as its name and its type in
  // hexadecimal, so swapping two fields in an operation fails here. 0x4000001F and 0x4800001F
  // differ in 0x8000000 alone, which sets the asynchronous form apart from the one with a reply.
  const Entry table[] = {
      {0x4800001E, "rpl txn started", kTidSid},
      {0x4000001F, "rpl txn start committing", kTidSid},
      {0x4800001F, "rpl async txn start committing", kTidSid},
      {0x40000020, "rpl txn committed", kTidSid},
      {0xC400003F, "rpl txn committed after reply", kTidSid},
      {0x48000020, "rpl async txn committed", kTidSid},
      {0x48000021, "rpl txn aborted", kTidSid},
      {0x48000022, "rpl store buffer", "tid 6 sid 6 ref 11 mf 2100 length 6"},
      {0x48000023, "rpl delete buffer", "tid 6 sid 6 ref 11 depthMode 7"},
      {0x48000024, "rpl index member", "tid 6 sid 6 ref 11 member b keys 2118 data 2118"},
      {0x48000025, "rpl unindex member", "tid 6 sid 6 ref 11 member b data 2118"},
      {0x48000026, "rpl repair update", "tid 6 sid 6 ref 11 mf 2100 length 6"},
      {0x48000027, "rpl repair delete", "tid 6 sid 6 ref 11"},
      {0x48000028, "rpl usr surr", "tid 6 sid 6 objId f"},
      {0x48000029, "rpl store internal recored", "tid 6 sid 6 recordType 5 mf 2100 length 6"},
      {0x4800002A, "rpl mod stamp", "tid 6 sid 6 modStamp 13"},
      {0x4002002B, "rpl init",
       "databaseName b tid 6 sid 6 created 13 modified 13 QoS 6 enableRecovery 7 mode 7 flags 6 encryption 211e "
       "schemaName b schemaCreated 13 schemaModified 13 schemaRevision 5 major 6 minor 6 ifc 6 build 6 agentId 6"},
      {0x4400003C, "rpl deinit", "tid 6 sid 6 createStamp 13 modStamp 13 qos 6 databaseName b"},
      {0x48000045, "rpl adjust dbidxdesc list", "tid 6 sid 6 recordType 5 mf 2100 length 6 options 6"},
  };
  RecordingJob job;
  for (const Entry& entry : table) {
    SCOPED_TRACE(entry.name);
    ZrShellOperationCallback callback = Registered(entry.code);
    ASSERT_NE(callback, nullptr);
    ZrShellOperation* operation = nullptr;
    // The last argument selects what the callback does. A pointer to null makes an empty
    // operation, a pointer to an existing operation deletes it and sets it to null, and a null
    // argument reads, executes and answers a request, as the later tests use it.
    ASSERT_EQ(0, callback(entry.code, nullptr, nullptr, job, job, &operation));
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(entry.code, operation->OpCode());
    EXPECT_STREQ(entry.name, operation->OpName());
    ASSERT_NE(operation->cast2ReplicationOperation(), nullptr);
    // Of the operations that await no reply only the start of committing
    // has its sender wait until it left: it must reach the replica before
    // the primary's commit reaches its disk. A clone, as the agent's
    // transaction buffer keeps, waits as well.
    EXPECT_EQ(entry.code == 0x4800001F, operation->WaitsUntilSent());
    // Clone may answer null, as a deep clone of a repair update does, so the comparison is made
    // just where there is a clone.
    if (ZrShellOperation* clone = operation->Clone(1)) {
      EXPECT_EQ(operation->WaitsUntilSent(), clone->WaitsUntilSent());
      delete clone;
    }
    const ZrStreamDesc* const* results = nullptr;
    const ZrStreamDesc* const* arguments = nullptr;
    // The reply fields come first and the request fields second; swapped arguments would compare
    // the wrong tables.
    operation->StreamDescs(results, arguments);
    EXPECT_EQ(entry.request, Fields(arguments));
    EXPECT_EQ(entry.code == 0x4002002B ? std::string("replicaId 6 replicaState 6 schemaModified 13 schemaRevision 5 "
                                                     "backupMajor 6 backupMinor 6 backupIfc 6 backupBuild 6 "
                                                     "replicaTid 6 replicaSid 6 replicaModified 13")
                                       : std::string(),
              Fields(results));
    // A request is read in the order of its table.
    KindJob reader;
    EXPECT_EQ(0, operation->StreamR(reader, 1));
    // A request of n fields has 2n words and 2n - 1 spaces. "tid 6 sid 6" has 3 spaces, and (3 +
    // 1) / 2 gives its 2 fields.
    EXPECT_EQ(static_cast<size_t>(std::count(entry.request, entry.request + std::strlen(entry.request), ' ') + 1) / 2,
              reader.kinds.size());
    if (entry.code == 0x48000029) {
      // An internal record, not a store buffer: a record type, no reference.
      EXPECT_EQ((std::vector<unsigned short>{6, 6, 5, 0x2100, 6}), reader.kinds);
    }
    // The operation is set by now, so the same call deletes it and clears the pointer.
    EXPECT_EQ(0, callback(entry.code, nullptr, nullptr, job, job, &operation));
    EXPECT_EQ(operation, nullptr);
  }
}

TEST(ReplicationOperations, TheFactoriesMakeEmptyOperations) {
  RecordingJob job;
  ZrShellOperation* made = nullptr;
  // The code decides the class, which is what makes the static_cast below valid. Change both
  // together.
  ASSERT_EQ(0, Registered(0x48000023)(0x48000023, nullptr, nullptr, job, job, &made));
  auto* erase = static_cast<ZrReplicationDeleteBufferOperation*>(made);
  EXPECT_EQ(128000, erase->depthMode);
  EXPECT_EQ(0u, erase->tid);
  // Frees the operation and resets made to null. Without that the next callback would delete again
  // and make nothing.
  Registered(0x48000023)(0x48000023, nullptr, nullptr, job, job, &made);
  ASSERT_EQ(0, Registered(0x48000024)(0x48000024, nullptr, nullptr, job, job, &made));
  auto* index = static_cast<ZrReplicationIndexMemberOperation*>(made);
  ASSERT_NE(index->keys, nullptr);
  ASSERT_NE(index->data, nullptr);
  EXPECT_EQ(0u, index->keys->GetCount());
  Registered(0x48000024)(0x48000024, nullptr, nullptr, job, job, &made);
  ASSERT_EQ(0, Registered(0x4002002B)(0x4002002B, nullptr, nullptr, job, job, &made));
  auto* init = static_cast<ZrReplicationInitOperation*>(made);
  // The description is allocated but empty. A reader fills it in place, and HasEncryption tells
  // the empty one from one that was sent.
  ASSERT_NE(init->encryption, nullptr);
  EXPECT_EQ(0, init->HasEncryption());
  EXPECT_EQ(0, init->schemaCreated.Compare(ZrDateTime::Null()));
  // The version fields of the replica start out equal to the sender's.
  EXPECT_EQ(init->major, init->backupMajor);
  EXPECT_EQ(init->build, init->backupBuild);
  EXPECT_EQ(0u, init->replicaId);
  Registered(0x4002002B)(0x4002002B, nullptr, nullptr, job, job, &made);
}

TEST(ReplicationOperations, InitRequestsOfVersionsZeroAndOneAnswerAMismatch) {
  RecordingJob job;
  // The version of the init sits in the upper half of the code: 0x4000002B is version 0,
  // 0x4001002B version 1 and 0x4002002B the one that is carried out.
  for (unsigned long code : {0x4000002BUL, 0x4001002BUL}) {
    ZrShellOperationCallback callback = Registered(code);
    ASSERT_NE(callback, nullptr);
    // Executing the older requests answers -2509 without a server being needed. Asked for an
    // operation, they succeed and make none, so callers must allow for null after a result of 0.
    EXPECT_EQ(-2509, callback(code, nullptr, nullptr, job, job, nullptr));
    ZrShellOperation* operation = nullptr;
    EXPECT_EQ(0, callback(code, nullptr, nullptr, job, job, &operation));
    EXPECT_EQ(operation, nullptr);
  }
}

TEST(ReplicationOperations, ADeferredCommitCommitsOnItsSecondExecution) {
  Texts calls;
  RecordingAgent agent(calls);
  ZrReplicationDeferredCommittedOperation deferred(7, 3);
  // The first execution sets executed and leaves the agent alone; the second passes the commit on.
  // Code that runs the operation once has not committed anything.
  EXPECT_EQ(0, deferred.ExecuteOnReplicatorInterface(&agent));
  EXPECT_EQ(1, deferred.executed);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(0, deferred.ExecuteOnReplicatorInterface(&agent));
  EXPECT_EQ((Texts{"Committed 7 3"}), calls);
  // On an inlet the first execution gives a pending error back.
  NotingInlet inlet;
  inlet.SetPendingError(-2034, 6);
  ZrReplicationDeferredCommittedOperation onInlet(7, 3);
  // The first execution answers the pending error and commits nothing. The second still commits,
  // so it is up to the caller to stop after the error.
  EXPECT_EQ(-2034, onInlet.ExecuteOnInlet(&inlet));
  EXPECT_TRUE(inlet.calls.empty());
  EXPECT_EQ(0, onInlet.ExecuteOnInlet(&inlet));
  EXPECT_EQ((Texts{"Committed 7"}), inlet.calls);
  EXPECT_NE(nullptr, onInlet.cast2ZrReplicationDeferredCommittedOperation());
}

TEST(ReplicationOperations, ClonesOfImagesAndStreams) {
  // The image is on the heap so that the test can delete it while the deep clone is still in use.
  auto* image = new MemFile;
  const unsigned char bytes[] = "object image";
  image->Put(bytes, 0, sizeof bytes);
  ZrRef ref;
  ref.id.low = 42;
  auto original = std::make_unique<ZrReplicationStoreBufferOperation>(1, 2, ref, image, sizeof bytes);
  // The argument 1 asks for a copy of the image and 0 for sharing it. A shared image has to
  // outlive the clone.
  std::unique_ptr<ZrShellOperation> deep(original->Clone(1));
  std::unique_ptr<ZrShellOperation> shallow(original->Clone(0));
  ASSERT_NE(deep, nullptr);
  ASSERT_NE(shallow, nullptr);
  auto* deepStore = static_cast<ZrReplicationStoreBufferOperation*>(deep.get());
  auto* shallowStore = static_cast<ZrReplicationStoreBufferOperation*>(shallow.get());
  EXPECT_NE(image, deepStore->image);
  EXPECT_EQ(image, shallowStore->image);
  // The shallow clone leaves the image to its owner.
  shallow.reset();
  // The operation built from the caller's image does not free it either. If it or the shallow
  // clone did, the delete below would free the image twice.
  original.reset();
  delete image;
  unsigned char back[sizeof bytes] = {};
  // Get answers the number of bytes read, 13 here: 12 letters and the terminating zero, which the
  // comparison as a string relies on.
  ASSERT_EQ(static_cast<int32_t>(sizeof bytes), deepStore->image->Get(back, 0, sizeof bytes));
  EXPECT_STREQ("object image", reinterpret_cast<const char*>(back));
  EXPECT_EQ(42u, deepStore->ref.id.low);

  MemFile repairImage;
  ZrReplicationRepairUpdateOperation repair(1, 2, ref, &repairImage, 0);
  // A repair update cannot be cloned deeply, so a caller that asks for it must be ready for null.
  EXPECT_EQ(nullptr, repair.Clone(1));
  std::unique_ptr<ZrShellOperation> repairShallow(repair.Clone(0));
  ASSERT_NE(repairShallow, nullptr);
  EXPECT_EQ(&repairImage, static_cast<ZrReplicationRepairUpdateOperation*>(repairShallow.get())->image);

  // Internal records are always copied.
  MemFile record;
  record.Put(bytes, 0, 4);
  ZrReplicationStoreInternalRecordOperation internal(1, 2, 7, &record, 4);
  // The argument is 0, yet the clone gets an image of its own with the same 4 bytes. Sharing, as
  // the store buffer does for 0, does not apply to this class.
  std::unique_ptr<ZrShellOperation> internalClone(internal.Clone(0));
  auto* copied = static_cast<ZrReplicationStoreInternalRecordOperation*>(internalClone.get());
  EXPECT_NE(&record, copied->image);
  EXPECT_EQ(4, copied->image->GetSize());
  EXPECT_EQ(7, copied->recordType);

  // Index streams: deep clones own copies.
  ZrMultipleIndexDataStream keys(1), data(1);
  char key[] = "key";
  keys.Append(key, 3);
  ZrReplicationIndexMemberOperation index(1, 2, ref, ZrString("byName"), &keys, &data);
  std::unique_ptr<ZrShellOperation> indexDeep(index.Clone(1));
  auto* indexCopy = static_cast<ZrReplicationIndexMemberOperation*>(indexDeep.get());
  ASSERT_NE(indexCopy, nullptr);
  EXPECT_NE(&keys, indexCopy->keys);
  EXPECT_EQ(1u, indexCopy->keys->GetCount());
  // The shallow clone points to the caller's streams, which live on the stack here, so neither it
  // nor the original operation may free them.
  std::unique_ptr<ZrShellOperation> indexShallow(index.Clone(0));
  EXPECT_EQ(&keys, static_cast<ZrReplicationIndexMemberOperation*>(indexShallow.get())->keys);
}

TEST(ReplicationOperations, AnInitCloneOwnsACopyOfItsEncryption) {
  const char key[] = "0123456789abcdef";
  // The length is given as 16 because sizeof key would count the terminating zero and make it 17.
  ZrEncryptionDesc encryption(ZrString("cipher"), ZrString("aes"), key, 16, nullptr);
  ZrReplicationInitOperation init(3, 4, ZrDateTime::Null(), ZrDateTime::Null(), 0x8, ZrString("sales"), 1,
                                  &encryption, 1, 0x2);
  // These two are not constructor arguments, so Clone has to copy them on its own; the checks
  // below catch a clone that just repeats the constructor call.
  init.agentId = 9;
  init.schemaName = ZrString("schema");
  std::unique_ptr<ZrShellOperation> clone(init.Clone(1));
  auto* copy = static_cast<ZrReplicationInitOperation*>(clone.get());
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->encryption, nullptr);
  EXPECT_NE(&encryption, copy->encryption);
  // The pointers differ and the contents agree, so the clone stays valid after the sender's
  // description is gone.
  EXPECT_TRUE(*copy->encryption == encryption);
  EXPECT_EQ(9u, copy->agentId);
  EXPECT_STREQ("schema", copy->schemaName.StrGet());
  EXPECT_STREQ("sales", copy->databaseName.StrGet());
  EXPECT_EQ(0x8u, copy->qos);
}

TEST(ReplicationOperations, InitOnAnAgentAndOnAnInlet) {
  Texts calls;
  RecordingAgent agent(calls);
  ZrReplicationInitOperation init(3, 4, ZrDateTime::Null(), ZrDateTime::Null(), 0x8, ZrString("sales"), 1, nullptr,
                                  1, 0x2);
  // The agent gets recovery, mode and flags packed into one number, which the record shows in
  // decimal as 2147483650.
  EXPECT_EQ(0, init.ExecuteOnReplicatorInterface(&agent));
  // Recovery enabled and mode set: 0x80000002.
  EXPECT_EQ((Texts{"Init 3 4 " + std::to_string(0x80000002u)}), calls);
  NotingInlet inlet;
  EXPECT_EQ(0, init.ExecuteOnInlet(&inlet));
  // Flags bit 0x2 moves to 0x1.
  EXPECT_EQ((Texts{"Init 3 4 1"}), inlet.calls);
}

TEST(ReplicationOperations, AsynchronousErrorsStayPendingAndAreReportedOnce) {
  NotingInlet inlet;
  ZrReplicationStoreBufferOperation async;  // 0x48000022: asynchronous
  // A positive result is no error: it is returned as it is and does not become pending.
  EXPECT_EQ(5, async.handleAsyncError(5, &inlet, 1));
  // With 0 as the last argument the error is kept on the inlet and the operation answers 0, since
  // an asynchronous operation has no reply to carry it.
  EXPECT_EQ(0, async.handleAsyncError(-2034, &inlet, 0));
  EXPECT_EQ(-2034, inlet.GetPendingError());
  // With 1 the first error is returned and the inlet marked as reported. The -2017 that follows
  // finds the mark and gives 0, so a broken stream is reported a single time.
  EXPECT_EQ(-2034, async.handleAsyncError(-2034, &inlet, 1));
  EXPECT_EQ(1, inlet.IsReported());
  EXPECT_EQ(0, async.handleAsyncError(-2017, &inlet, 1));
  // A negative pending error is kept.
  EXPECT_EQ(-2034, inlet.GetPendingError());
  // A synchronous operation clears it and answers its own error.
  ZrReplicationCommittedOperation sync(1, 1);
  // A synchronous operation has a reply, so its own -2017 goes back even with 0 as the last
  // argument, and the old -2034 is removed from the inlet.
  EXPECT_EQ(-2017, sync.handleAsyncError(-2017, &inlet, 0));
  EXPECT_EQ(0, inlet.GetPendingError());
}

TEST(ReplicationOperations, ModificationsHoldTheWriterLockOfTheDatabase) {
  // Stands in for the real lock and notes the mask, the begin or end value and the name of each
  // Synchronize call. The mask 2147483648 is 0x80000000.
  class Shell : public ZrLocalDatabaseShell {
   public:
    Shell() : ZrLocalDatabaseShell(nullptr, nullptr) {}
    int Synchronize(unsigned long mask, ZrBeginEnd what, const char* name) override {
      calls.push_back(std::to_string(mask) + " " + std::to_string(what) + " " + name);
      return 0;
    }
    Texts calls;
  } shell;
  ZrReplicationDeleteBufferOperation erase(1, 1, ZrRef(), 3);
  // PostCall releases the lock with a Synchronize that answers 0. The result set here has to
  // survive that, or the failure of the operation would be lost.
  erase.SetResult(-2017);
  EXPECT_EQ(0, erase.PreCall(&shell));
  EXPECT_EQ(-2017, erase.PostCall(&shell));
  EXPECT_EQ((Texts{"2147483648 0 replication", "2147483648 1 replication"}), shell.calls);
  ZrReplicationStartedOperation started(1, 1);
  shell.calls.clear();
  // Starting a transaction changes no object, so PreCall takes no lock.
  EXPECT_EQ(0, started.PreCall(&shell));
  EXPECT_TRUE(shell.calls.empty());
}

TEST(ReplicationOperations, TheServerPathChecksThePeerAndTheReplica) {
  Server server;
  MemFile image;
  ZrReplicationStoreBufferOperation store(1, 1, ZrRef(), &image, 0);
  ZrReplicationInitOperation init(1, 1, ZrDateTime::Null(), ZrDateTime::Null(), 0, ZrString("replica"), 0, nullptr,
                                  0, 0);
  ZrReplicationDeinitOperation deinit(1, 1, ZrDateTime::Null(), ZrDateTime::Null(), 0x80000000u,
                                      ZrString("replica"));
  // The caller is linked to a replica from the start, so the first refusals can come from the peer
  // check alone.
  server.withReplica = true;
  // A peer without the right.
  server.peer = -2310;
  // The -2310 of the peer check is turned into -2040, the same answer a database that is not held
  // gets, so the caller cannot tell the two apart.
  EXPECT_EQ(-2040, init.Execute(&server, nullptr));
  EXPECT_EQ(-2040, store.Execute(&server, nullptr));
  EXPECT_EQ(-2040, deinit.Execute(&server, nullptr));
  // A database the replica manager does not hold.
  server.peer = 0;
  ZrReplicationInitOperation other(1, 1, ZrDateTime::Null(), ZrDateTime::Null(), 0, ZrString("other"), 0, nullptr,
                                   0, 0);
  // The peer passes now, so it is the name that is refused. The empty lists after it show that
  // neither the manager nor the replica was reached in any refusal so far.
  EXPECT_EQ(-2040, other.Execute(&server, nullptr));
  EXPECT_TRUE(server.manager.calls.empty());
  EXPECT_TRUE(server.replica.calls.empty());
  // Init and deinit name their database.
  EXPECT_EQ(0, init.Execute(&server, nullptr));
  EXPECT_EQ(0, deinit.Execute(&server, nullptr));
  EXPECT_EQ((Texts{"init replica", "deinit 101"}), server.manager.calls);
  // The changes name none: those of a caller that its init linked to a
  // replica reach that replica, whatever the server's configuration marks;
  // without the link they are refused.
  EXPECT_EQ(0, store.Execute(&server, nullptr));
  EXPECT_EQ((Texts{"rpl store buffer"}), server.replica.calls);
  server.withReplica = false;
  // The peer still passes; just the link is missing. The count of 1 afterwards is the earlier
  // store.
  EXPECT_EQ(-2040, store.Execute(&server, nullptr));
  EXPECT_EQ(1u, server.replica.calls.size());
}

TEST(ReplicationOperations, AnEncryptedInitTravelsOnlyOverASecureChannel) {
  const std::string key = "KEYBYTES-0123456";
  ZrEncryptionDesc encryption(ZrString("cipher"), ZrString("aes"), key.data(), key.size(), nullptr);
  ZrReplicationInitOperation init(1, 1, ZrDateTime::Null(), ZrDateTime::Null(), 0, ZrString("replica"), 0,
                                  &encryption, 0, 0);
  // The sender writes nothing over a plain channel.
  KindJob plain;
  // The channel is checked before the first field goes out. Checking at the encryption field
  // itself would leave half a request on the channel.
  EXPECT_EQ(-2040, init.StreamW(plain, 0));
  EXPECT_TRUE(plain.kinds.empty());
  KindJob secure;
  secure.secure = 1;
  EXPECT_EQ(0, init.StreamW(secure, 0));
  // All 19 request fields are written, the description among them.
  EXPECT_EQ(19u, secure.kinds.size());
  // Without a description the init goes over any channel.
  ZrReplicationInitOperation bare(1, 1, ZrDateTime::Null(), ZrDateTime::Null(), 0, ZrString("replica"), 0, nullptr,
                                  0, 0);
  EXPECT_EQ(0, bare.StreamW(plain, 0));

  // The receiver answers -2040 and executes nothing.
  Server server;
  // The server is verbose from the start, so whatever the executions below write to the console is
  // also covered by the final search for the key.
  server.verbose = 8;
  KindJob request;
  // Makes the job fill in the description on reading, as if the sender had written it to a plain
  // channel after all.
  request.key = key;
  RecordingJob reply;
  // A null last argument makes the callback read the request, execute it and write the reply. Here
  // it ends after reading: the manager is not called and the reply stays empty.
  EXPECT_EQ(-2040, Registered(0x4002002B)(0x4002002B, &server, nullptr, request, reply, nullptr));
  EXPECT_TRUE(server.manager.calls.empty());
  EXPECT_TRUE(reply.values.empty());
  KindJob secureRequest, secureReply;
  secureRequest.key = key;
  secureRequest.secure = 1;
  EXPECT_EQ(0, Registered(0x4002002B)(0x4002002B, &server, nullptr, secureRequest, secureReply, nullptr));
  // The 11 fields are those of the init's reply, from replicaId to replicaModified.
  EXPECT_EQ(11u, secureReply.kinds.size());
  EXPECT_EQ((Texts{"init replica"}), server.manager.calls);
  // The trace of a verbose server names the field, never its bytes.
  ZrTypeMgr types(5);
  init.DebugPreExecute(&server.console, &types);
  init.DebugPostExecute(&server.console, &types, 0);
  EXPECT_NE(std::string::npos, server.writer.out.find("rpl init"));
  EXPECT_NE(std::string::npos, server.writer.out.find("encryption"));
  // The search is for the first part of the key, so a trace that prints a shortened key is caught
  // as well.
  EXPECT_EQ(std::string::npos, server.writer.out.find("KEYBYTES"));
}

// The real check of a peer: a client logged in with the administrator
// right, on a database configured as a replica.
TEST(ReplicationOperations, AStoreIsAppliedOnlyForAnAdministratorOnAReplica) {
  // The steps are collected in one text that is compared at the end. A setup step that fails makes
  // the lambda return "open" with its code, so the cause shows in the comparison.
  const std::string out = InRuntime([](const std::string& dir) {
    ZrClassDict dict;
    ZrBase base;
    std::string text;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    // Each step runs only if all before it succeeded, so result keeps the first error.
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    const ZrString name((dir + "/db").c_str());
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Open(name, 2, &dict, 0);
    if (result != 0) return "open " + std::to_string(result);

    class Shell : public ZrLocalDatabaseShell {
     public:
      // Replaces nothing but the inlet. The check of the login and of the replica setting is the
      // real one, made with the admin of the opened database.
      explicit Shell(ZrBase* base) : ZrLocalDatabaseShell(base, static_cast<ZrLocalAdmin*>(base->GetAdmin())) {}
      int GetReplicationInlet(ZrInlet*& out) override {
        out = &inlet;
        return 0;
      }
      NotingInlet inlet;
    } shell(&base);
    MemFile image;
    image.Put(reinterpret_cast<const unsigned char*>("abc"), 0, 3);
    ZrReplicationStoreBufferOperation store(5, 1, ZrRef(), &image, 3);
    auto run = [&](const char* step) {
      // The server argument is null and the shell is given, so this is the path through the
      // database. The count is cumulative: "user -2040 1" means that the refused store added
      // nothing to the one before.
      const int executed = store.Execute(nullptr, &shell);
      text += std::string(step) + " " + std::to_string(executed) + " " + std::to_string(shell.inlet.calls.size()) +
              "; ";
    };
    ZrConfig* config = static_cast<ZrConfig*>(DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)));
    // The setting belongs to a single database and is found under its logical name.
    const ZrString path[] = {ZrString("databases"), base.GetLogicalName(), ZrString("")};
    config->Set(ZrString("isReplicaDb"), static_cast<int32_t>(1), path);
    // The database is marked as a replica already, so the missing login alone causes the refusal.
    run("unauthenticated");
    // From here on the session has the administrator right; the step "administrator" succeeds
    // without a separate login.
    text += "enabled " + std::to_string(base.EnableAuthorization(ZrString("secret"), 1, 1, 1)) + "; ";
    // Takes away the other condition: an administrator on a database that is not a replica is
    // refused too. The setting is changed while the database is open and the next store obeys it,
    // so it must not be cached when opening.
    config->Set(ZrString("isReplicaDb"), static_cast<int32_t>(0), path);
    run("not a replica");
    config->Set(ZrString("isReplicaDb"), static_cast<int32_t>(1), path);
    run("administrator");
    // An individual without the administrator right.
    ZrString annaName("anna"), annaPassword("pw"), annaReal("");
    auto* anna = new ZrIndividual(annaName, 0, annaPassword, annaReal);
    anna->Assign(&base, nullptr);
    text += "stored " + std::to_string(anna->Store(FLAT, nullptr, nullptr)) + "; ";
    anna->Forget(nullptr, nullptr);
    ZrString login("anna"), password("pw");
    // The login replaces the administrator in the same session, and the setting still marks a
    // replica, so the last refusal depends on the missing right alone.
    text += "login " + std::to_string(base.GetAdmin()->LogIn(login, password, nullptr)) + "; ";
    run("user");
    text += shell.inlet.calls.empty() ? "" : shell.inlet.calls.front();
    base.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(
      "unauthenticated -2040 0; enabled 0; not a replica -2040 0; administrator 0 1; stored 0; login 0; user -2040 1; "
      "StoreBuffer 5 3 3",
      out);
}

namespace {

// A job whose index data streams hold one key each; other fields are
// taken as read.
class StreamJob : public RecordingJob {
 public:
  // The mask strips the flags from the kind, so streams marked with kPointer match too. They go to
  // the adapter's StreamR, which fetches each one through GetDataStream; other fields keep the
  // values of the empty operation.
  int StreamR(unsigned short kind, void* member, ZrShellOperation* operation) override {
    if ((kind & zrstream::kKindMask) == zrstream::kIndexDataStream)
      return ZrJobAdapter::StreamR(kind, member, operation);
    return 0;
  }
  // Makes a new stream for each call and gives it away. Index member asks twice, for its keys and
  // for its data, and must get two separate streams, since both are freed with the operation.
  int GetDataStream(ZrIndexDataStream*& stream) override {
    auto* made = new ZrMultipleIndexDataStream(1);
    char key[] = "k";
    made->Append(key, 1);
    stream = made;
    return 0;
  }
};

}  // namespace

TEST(ReplicationOperations, IndexStreamsReadOnTheServerBelongToTheOperation) {
  RecordingJob job;
  for (unsigned long code : {0x48000024UL, 0x48000025UL}) {
    ZrShellOperation* made = nullptr;
    ASSERT_EQ(0, Registered(code)(code, nullptr, nullptr, job, job, &made));
    StreamJob reader;
    ASSERT_EQ(0, made->StreamR(reader, 1));
    // The two codes make different classes, so the cast has to follow the code.
    ZrIndexDataStream* data = code == 0x48000024UL ? static_cast<ZrReplicationIndexMemberOperation*>(made)->data
                                                   : static_cast<ZrReplicationUnIndexMemberOperation*>(made)->data;
    ASSERT_NE(data, nullptr);
    // An empty index member starts with streams that count 0, so a count of 1 shows that the
    // stream read is the one the operation now holds.
    EXPECT_EQ(1u, data->GetCount());
    if (code == 0x48000024UL) {
      EXPECT_EQ(1u, static_cast<ZrReplicationIndexMemberOperation*>(made)->keys->GetCount());
    }
    // Freed with the operation (the sanitizer sees a leak or a double free).
    EXPECT_EQ(0, Registered(code)(code, nullptr, nullptr, job, job, &made));
  }
  // A plain job reads the stream into the pointer the member holds.
  StreamJob reader;
  // There is no operation here to own the stream, so the one stored in slot belongs to the test,
  // which deletes it.
  ZrIndexDataStream* slot = nullptr;
  ASSERT_EQ(0, reader.ZrJobAdapter::StreamR(zrstream::kPointer | zrstream::kIndexDataStream, &slot, nullptr));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(1u, slot->GetCount());
  delete slot;
}

TEST(ReplicationOperations, AnIndexListThatCannotBeStoredIsSentWithAnEmptyImage) {
  // Drops the other fields and notes the size of the image beside the length sent with it.
  // Overriding PutData hides the other overloads of the base class, which the using declaration
  // brings back.
  class ImageJob : public RecordingJob {
   public:
    int StreamR(unsigned short, void*, ZrShellOperation*) override { return 0; }
    int PutData(const void*, char, uint32_t) override { return 0; }
    int PutDataMf(MemFile& file, uint32_t length, uint32_t) override {
      values.push_back("mf " + std::to_string(file.GetSize()) + " " + std::to_string(length));
      return 0;
    }
    using RecordingJob::PutData;
  } job;
  // The cast picks the constructor that takes a list. With a null list there is nothing to store,
  // so image stays null and length 0.
  ZrReplicationUpdateDBIdxDescListOperation list(1, 2, nullptr, static_cast<ZrDBIdxDescList*>(nullptr), 0x2);
  EXPECT_EQ(nullptr, list.image);
  EXPECT_EQ(0u, list.length);
  // PutDataMf takes a reference, so StreamW cannot pass the null image on and sends an empty file
  // in its place. The length of 0 agrees with it.
  EXPECT_EQ(0, list.StreamW(job, 0));
  EXPECT_EQ((Texts{"mf 0 0"}), job.values);
  // Executing it loads no list and makes no call.
  Texts calls;
  RecordingAgent agent(calls);
  // The result has to be negative; its exact code is left open.
  EXPECT_GT(0, list.ExecuteOnReplicatorInterface(&agent));
  EXPECT_TRUE(calls.empty());
}

// The database's own inlet behind its shell: an administrator's stream on a
// replica changes the database, anyone else's changes nothing.
TEST(ReplicationOperations, OnAReplicaTheAdministratorsStreamReachesTheDatabaseThroughItsInlet) {
  const std::string out = InRuntime([](const std::string& dir) {
    ZrClassDict dict;
    ZrBase base;
    std::string text;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    const ZrString name((dir + "/db").c_str());
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Open(name, 2, &dict, 0);
    if (result != 0) return "open " + std::to_string(result);
    auto* admin = static_cast<ZrLocalAdmin*>(base.GetAdmin());
    // This is the shell the admin itself keeps, with the database's real inlet, so an accepted
    // operation does change the database.
    ZrDatabaseShell* shell = admin->GetDatabaseShell();
    ZrInlet* inlet = nullptr;
    if (shell == nullptr || shell->GetReplicationInlet(inlet) != 0 || inlet == nullptr) return std::string("no inlet");
    ZrReplicatorSwitch* sw = admin->GetReplicatorSwitch();
    // The replica manager's part: the init on the inlet.
    uint32_t tid = 0, sid = 0;
    ZrDateTime modified;
    // The init has to name the state the replica is in, so the transaction number, the step number
    // and the time are taken from the inlet and the creation time from the switch. They also give
    // the base for the transactions below.
    inlet->GetModifyStamp(tid, sid, modified);
    ZrReplicationInitOperation init(tid, sid, sw->GetCreationTime(), modified, 0, ZrString(""), 0, nullptr, 0, 0);
    text += "init " + std::to_string(init.ExecuteOnInlet(inlet)) + "; ";
    ZrObjId before;
    sw->GetHighWaterMark(before);
    // Far above what the database's own stores reserve meanwhile.
    const ZrObjId wanted(before.base, before.low + 100000, before.high);
    // Compares the low part of the mark: "moved" if it is exactly the wanted value, "kept" if it
    // is below and "other" if it is above. The distance of 100000 keeps the stores of
    // EnableAuthorization from being taken for the stream's effect.
    auto counter = [&] {
      ZrObjId now;
      sw->GetHighWaterMark(now);
      return std::string(now.low == wanted.low ? "moved" : now.low < wanted.low ? "kept" : "other");
    };
    // Sends one whole transaction, numbered tid + 1 with steps 1 to 4. Each operation is executed
    // even if the one before was refused, so all four results appear and each has to be refused
    // for itself.
    auto stream = [&](const char* step) {
      text += step;
      ZrReplicationStartedOperation started(tid + 1, 1);
      ZrReplicationSetFirstUserSurrOperation surrogate(tid + 1, 2, wanted);
      ZrReplicationStartCommittingOperation committing(tid + 1, 3);
      ZrReplicationCommittedOperation committed(tid + 1, 4);
      for (ZrReplicationBaseOperation* operation :
           std::vector<ZrReplicationBaseOperation*>{&started, &surrogate, &committing, &committed})
        text += " " + std::to_string(operation->Execute(nullptr, shell));
      text += " " + counter() + "; ";
    };
    ZrConfig* config = static_cast<ZrConfig*>(DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)));
    const ZrString path[] = {ZrString("databases"), base.GetLogicalName(), ZrString("")};
    config->Set(ZrString("isReplicaDb"), static_cast<int32_t>(1), path);
    // The replica setting is on and nobody is logged in, so four times -2040 and "kept" come from
    // the missing right.
    stream("unauthenticated");
    text += "enabled " + std::to_string(base.EnableAuthorization(ZrString("secret"), 1, 1, 1)) + "; ";
    config->Set(ZrString("isReplicaDb"), static_cast<int32_t>(0), path);
    stream("not a replica");
    config->Set(ZrString("isReplicaDb"), static_cast<int32_t>(1), path);
    stream("administrator");
    // The runtime has taken over the stamp of the commit: the transaction number is 1 above the
    // starting one and the step is 4, that of the committed operation.
    text += "runtime " + std::to_string(sw->GetRBRuntime()->GetTid() - tid) + " " +
            std::to_string(sw->GetRBRuntime()->GetSid()) + "; ";
    // The same stream again is held already.
    stream("again");
    base.Close();
    dict.Close();
    return text;
  });
  // In the repeated stream the first three operations succeed and the commit answers 2650. That is
  // positive, so it is a notice and not an error, and the mark stays at the wanted value.
  EXPECT_EQ(
      "init 0; unauthenticated -2040 -2040 -2040 -2040 kept; enabled 0; not a replica -2040 -2040 -2040 -2040 kept; "
      "administrator 0 0 0 0 moved; runtime 1 4; again 0 0 0 2650 moved; ",
      out);
}
