// The replication operations: their codes and names, the tables of their
// marshalled fields, the clones, the execution on an agent, an inlet, the
// server's replica or replica manager, and the registration of every code
// with the factory of its class.
#include "zrreplops.h"

#include <memory>
#include <new>

#include "zrbase.h"
#include "zrdbidxlist.h"
#include "zrdbshell.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zridxstr.h"
#include "zrinlet.h"
#include "zrmemfile.h"
#include "zrobjmgrcodes.h"
#include "zrrepldesc.h"
#include "zrreplmgr.h"
#include "zrreplint.h"
#include "zrrepswitch.h"
#include "zrshopreg.h"
#include "zrversion.h"

namespace {

// Negative, so Execute passes it on as an error when a class lacks an inlet execution.
constexpr int kUnsupported = -2998;  // the operation class does not serve the target
// PreCall and PostCall must use the same value and the same lock name, so that the end matches its
// begin.
constexpr unsigned long kWriterLock = 0x80000000;
constexpr const char* kLockName = "replication";

// Stream type codes of the fields.
constexpr unsigned short kWord = 5;
constexpr unsigned short kULong = 6;
constexpr unsigned short kInt = 7;
constexpr unsigned short kText = 11;
constexpr unsigned short kObjId = 15;
constexpr unsigned short kRef = 17;
constexpr unsigned short kTime = 19;
constexpr unsigned short kImage = zrstream::kPointer | zrstream::kMemFile;              // 0x2100
constexpr unsigned short kStream = zrstream::kPointer | zrstream::kIndexDataStream;     // 0x2118
constexpr unsigned short kEncryption = zrstream::kPointer | zrstream::kEncryptionDesc;  // 0x211E

// A list holding just the terminator, for operations whose reply carries no fields of its own.
const ZrStreamDesc* const kNoFields[] = {nullptr};

// Uses the copy constructor, which suits classes whose fields can be copied by value. A class that
// owns an image or a stream would end up with two owners, so those classes write their own Clone.
// Null means no memory.
template <typename Operation>
ZrShellOperation* CopyOf(const Operation& operation) {
  return new (std::nothrow) Operation(operation);
}

// An owned copy of an image; null only when the copy cannot be made.
MemFile* CopyImage(MemFile* image) {
  // A null image is not a failure. Callers have to look at their source as well, because a null
  // result means failure only when the source was not null.
  if (image == nullptr) return nullptr;
  auto* copy = new (std::nothrow) MemFile(*image);
  // The copy constructor cannot return an error, so a copy that was cut short is recognised by its
  // size.
  if (copy != nullptr && copy->GetSize() != image->GetSize()) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

// As with CopyImage, a null result is a failure only for a stream that is not null.
ZrIndexDataStream* CopyStream(ZrIndexDataStream* stream) { return stream != nullptr ? stream->Copy() : nullptr; }

}  // namespace

ZrReplica::~ZrReplica() = default;
ZrReplicaManager::~ZrReplicaManager() = default;

// ---- The base

int ZrReplicationBaseOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface*) { return kUnsupported; }
// A class that does not override this cannot run on an inlet; the code ends up in its result.
int ZrReplicationBaseOperation::ExecuteOnInlet(ZrInlet*) { return kUnsupported; }

int ZrReplicationBaseOperation::CheckPeer(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  const int right = database != nullptr ? database->CheckReplicationPeer()
                                        : server != nullptr ? server->CheckReplicationPeer() : ERR_ZR_NO_RIGHT;
  if (right != 0) return ZR_REPL_PEER_REFUSED;
  ZrBase* base = database != nullptr ? database->GetBase() : nullptr;
  const ZrString name = base != nullptr ? base->GetLogicalName() : TargetName();
  if (ZrDatabaseConfigFlag(name, "isReplicaDb")) return 0;
  ZrReplicaManager* manager = nullptr;
  if (server != nullptr && server->GetReplicaManager(manager) >= 0 && manager != nullptr &&
      !name.IsEmpty() && manager->HoldsReplica(name) != 0)
    return 0;
  // The changes of a stream name no database: they go to the replica that
  // the caller's accepted init linked it to.
  ZrReplica* linked = nullptr;
  if (TargetName().IsEmpty() && server != nullptr && server->GetReplica(linked) >= 0 && linked != nullptr) return 0;
  return ZR_REPL_PEER_REFUSED;
}

// After the peer check there are two ways. If the server has a replica, the operation goes to that
// replica and the inlet is not touched; otherwise it runs directly on the inlet of the database.
// The outcome is kept in result_, which PostCall hands back for the changes of objects.
int ZrReplicationBaseOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  int result = CheckPeer(server, database);
  if (result == 0 && server != nullptr) {
    ZrReplica* replica = nullptr;
    result = server->GetReplica(replica);
    if (result < 0) return result_ = result;
    if (replica != nullptr) return result_ = replica->AddOperation(this);
    // GetReplica may have answered with a positive value, and the next block runs only for exactly
    // 0.
    result = 0;
  }
  if (result == 0) {
    ZrInlet* inlet = nullptr;
    // Without a database there is no inlet to run on, so the call is illegal. An inlet that comes
    // back null is treated the same way.
    result = database != nullptr ? database->GetReplicationInlet(inlet) : ERR_ZR_ILLEGAL_CALL;
    if (result >= 0) result = inlet != nullptr ? ExecuteOnInlet(inlet) : ERR_ZR_ILLEGAL_CALL;
  }
  return result_ = result;
}

// A synchronous operation returns its error at once and clears the pending one. An asynchronous
// operation stores it in the inlet and lets it out at most once while the reported mark is set.
// With report set, error -5 is returned and a following -6 gives 0.
int ZrReplicationBaseOperation::handleAsyncError(int error, ZrInlet* inlet, int report) {
  if (error >= 0 || inlet == nullptr) return error;
  if (IsAsynchronous() == 0) {
    inlet->SetPendingError(0, 0);
    return error;
  }
  // Only the first error is kept, with its transaction. If -5 in transaction 7 is followed by -6
  // in transaction 8, the inlet still holds -5 and 7.
  if (inlet->GetPendingError() >= 0) inlet->SetPendingError(error, tid);
  if (report == 0 || inlet->IsReported() != 0) return 0;
  inlet->SetReported();
  return error;
}

// The first list describes the reply, the second the request, and both end with a null pointer.
// The descriptions are static, so the pointers given out stay valid after the return.
int ZrReplicationTransactionOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                   const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationTransactionOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationTransactionOperation, sid, kULong, "sid");
  static const ZrStreamDesc* const fields[] = {&t, &s, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

// ---- Transactions

#define ZR_REPL_TRANSACTION_CALLS(Class, code, name, call)                                             \
  const unsigned long Class::kCode = code;                                                             \
  ZrShellOperation* Class::Clone(unsigned short) { return CopyOf(*this); }                             \
  unsigned long Class::OpCode() { return kCode; }                                                      \
  const char* Class::OpName() { return name; }                                                         \
  int Class::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) { return agent->call(tid, sid); } \
  int Class::ExecuteOnInlet(ZrInlet* inlet) { return inlet->call(tid, sid); }

// Each use defines the code, the clone, the name and both executions of a class. The asynchronous
// classes call the same methods as their synchronous twins and differ here only in code and name.
ZR_REPL_TRANSACTION_CALLS(ZrReplicationStartedOperation, zrreplop::kStarted, "rpl txn started", Started)
ZR_REPL_TRANSACTION_CALLS(ZrReplicationStartCommittingOperation, zrreplop::kStartCommitting,
                          "rpl txn start committing", StartCommitting)
ZR_REPL_TRANSACTION_CALLS(ZrReplicationAsyncStartCommittingOperation, zrreplop::kAsyncStartCommitting,
                          "rpl async txn start committing", StartCommitting)
ZR_REPL_TRANSACTION_CALLS(ZrReplicationCommittedOperation, zrreplop::kCommitted, "rpl txn committed", Committed)
ZR_REPL_TRANSACTION_CALLS(ZrReplicationAsyncCommittedOperation, zrreplop::kAsyncCommitted,
                          "rpl async txn committed", Committed)
ZR_REPL_TRANSACTION_CALLS(ZrReplicationAbortedOperation, zrreplop::kAborted, "rpl txn aborted", Aborted)

ZrShellOperation* ZrReplicationDeferredCommittedOperation::Clone(unsigned short) { return CopyOf(*this); }
// Written out without the macro, because its executions keep a state between two runs.
unsigned long ZrReplicationDeferredCommittedOperation::OpCode() { return zrreplop::kDeferredCommitted; }
const char* ZrReplicationDeferredCommittedOperation::OpName() { return "rpl txn committed after reply"; }

// Meant to run twice: the first run only notes that it took place and answers 0, the second one
// commits. A clone copies this state, so a clone made after the first run commits straight away.
int ZrReplicationDeferredCommittedOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  if (executed == 0) {
    executed = 1;
    return 0;
  }
  return agent->Committed(tid, sid);
}

// The first run reports an error still pending in the inlet, so it can be answered before the
// commit itself. The second run commits.
int ZrReplicationDeferredCommittedOperation::ExecuteOnInlet(ZrInlet* inlet) {
  if (executed == 0) {
    executed = 1;
    return inlet->GetPendingError() < 0 ? inlet->GetPendingError() : 0;
  }
  return inlet->Committed(tid, sid);
}

// ---- Changes of objects

int ZrReplicationBaseModificationOperation::PreCall(ZrDatabaseShell* shell) {
  // Takes the writer lock around a change. PostCall must follow to release it, and without a
  // database there is nothing to lock.
  return shell != nullptr ? shell->Synchronize(kWriterLock, ZrBegin, kLockName) : 0;
}

// Releases the lock whether or not the change succeeded and returns the result that Execute
// stored. The outcome of the release itself is not looked at.
int ZrReplicationBaseModificationOperation::PostCall(ZrDatabaseShell* shell) {
  if (shell != nullptr) shell->Synchronize(kWriterLock, ZrEnd, kLockName);
  return result_;
}

// An image that was only borrowed stays with its owner. The ownership bit must therefore be set
// exactly when the operation is to delete the image.
ZrReplicationImageOperation::~ZrReplicationImageOperation() {
  if ((owned & ZR_REPL_OWNS) != 0) delete image;
}

// Serves the store and the repair update alike, since neither defines a table of its own. The
// image travels under the name "mf".
int ZrReplicationImageOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                             const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationImageOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationImageOperation, sid, kULong, "sid");
  static const ZrStreamDesc r = ZR_STREAM_DESC(ZrReplicationImageOperation, ref, kRef, "ref");
  static const ZrStreamDesc m = ZR_STREAM_DESC(ZrReplicationImageOperation, image, kImage, "mf");
  static const ZrStreamDesc l = ZR_STREAM_DESC(ZrReplicationImageOperation, length, kULong, "length");
  static const ZrStreamDesc* const fields[] = {&t, &s, &r, &m, &l, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

// Makes the empty operation that Factory needs. It starts with an empty image of its own, which
// the destructor frees.
ZrReplicationStoreBufferOperation::ZrReplicationStoreBufferOperation()
    : ZrReplicationImageOperation(0, 0, ZrRef(), new MemFile, 0, ZR_REPL_OWNS) {}

// A shallow clone borrows the image, so the original's image has to outlive it. A deep clone gets
// its own copy and the ownership bit. An image that cannot be copied gives null, not a clone
// without data.
ZrShellOperation* ZrReplicationStoreBufferOperation::Clone(unsigned short deep) {
  MemFile* image = this->image;
  if (deep != 0 && image != nullptr) {
    image = CopyImage(image);
    if (image == nullptr) return nullptr;
  }
  auto* clone = new (std::nothrow) ZrReplicationStoreBufferOperation(tid, sid, ref, image, length);
  if (clone == nullptr) {
    // No clone exists to take the copy, so it is freed here. In the shallow case the pointer still
    // belongs to someone else.
    if (deep != 0) delete image;
    return nullptr;
  }
  if (deep != 0) clone->owned = ZR_REPL_OWNS;
  return clone;
}

unsigned long ZrReplicationStoreBufferOperation::OpCode() { return zrreplop::kStoreBuffer; }
const char* ZrReplicationStoreBufferOperation::OpName() { return "rpl store buffer"; }
int ZrReplicationStoreBufferOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->StoreBuffer(tid, sid, ref, image, length);
}
int ZrReplicationStoreBufferOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->StoreBuffer(tid, sid, ref, image, length);
}

// Starts with an owned empty image, like the store operation.
ZrReplicationRepairUpdateOperation::ZrReplicationRepairUpdateOperation()
    : ZrReplicationImageOperation(0, 0, ZrRef(), new MemFile, 0, ZR_REPL_OWNS) {}

// Only a borrowing clone is offered. A caller who asks for a deep one gets null and must treat it
// as a failure.
ZrShellOperation* ZrReplicationRepairUpdateOperation::Clone(unsigned short deep) {
  if (deep != 0) return nullptr;
  return new (std::nothrow) ZrReplicationRepairUpdateOperation(tid, sid, ref, image, length);
}

unsigned long ZrReplicationRepairUpdateOperation::OpCode() { return zrreplop::kRepairUpdate; }
const char* ZrReplicationRepairUpdateOperation::OpName() { return "rpl repair update"; }
int ZrReplicationRepairUpdateOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->RepairUpdate(tid, sid, ref, image, length);
}
int ZrReplicationRepairUpdateOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->RepairUpdate(tid, sid, ref, image, length);
}

// The operation holds plain values only, so deep and shallow clones are the same and the argument
// is not used.
ZrShellOperation* ZrReplicationDeleteBufferOperation::Clone(unsigned short) { return CopyOf(*this); }
unsigned long ZrReplicationDeleteBufferOperation::OpCode() { return zrreplop::kDeleteBuffer; }
const char* ZrReplicationDeleteBufferOperation::OpName() { return "rpl delete buffer"; }

// Has its own table because a deletion carries no image; the depth mode takes its place.
int ZrReplicationDeleteBufferOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                    const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationDeleteBufferOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationDeleteBufferOperation, sid, kULong, "sid");
  static const ZrStreamDesc r = ZR_STREAM_DESC(ZrReplicationDeleteBufferOperation, ref, kRef, "ref");
  static const ZrStreamDesc d = ZR_STREAM_DESC(ZrReplicationDeleteBufferOperation, depthMode, kInt, "depthMode");
  static const ZrStreamDesc* const fields[] = {&t, &s, &r, &d, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

int ZrReplicationDeleteBufferOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->DeleteBuffer(tid, sid, ref, depthMode);
}
int ZrReplicationDeleteBufferOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->DeleteBuffer(tid, sid, ref, depthMode);
}

// The fields are copied by value, so the clone does not depend on the original.
ZrShellOperation* ZrReplicationRepairDeleteOperation::Clone(unsigned short) { return CopyOf(*this); }
unsigned long ZrReplicationRepairDeleteOperation::OpCode() { return zrreplop::kRepairDelete; }
const char* ZrReplicationRepairDeleteOperation::OpName() { return "rpl repair delete"; }

int ZrReplicationRepairDeleteOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                    const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationRepairDeleteOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationRepairDeleteOperation, sid, kULong, "sid");
  static const ZrStreamDesc r = ZR_STREAM_DESC(ZrReplicationRepairDeleteOperation, ref, kRef, "ref");
  static const ZrStreamDesc* const fields[] = {&t, &s, &r, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

int ZrReplicationRepairDeleteOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->RepairDelete(tid, sid, ref);
}
int ZrReplicationRepairDeleteOperation::ExecuteOnInlet(ZrInlet* inlet) { return inlet->RepairDelete(tid, sid, ref); }

// ---- Index members

int ZrReplicationIndexMemberBaseOperation::StreamR(ZrJobAdapter& job, int onServer) {
  // The read creates the streams it finds; the operation owns them.
  if (onServer != 0) {
    // The order matters: FreeStreams deletes only while the ownership bit is set. Setting the bit
    // first would delete streams that were merely borrowed. When a client reads the reply,
    // onServer is 0 and its streams are left alone.
    FreeStreams();
    owned = ZR_REPL_OWNS;
  }
  return ZrReplicationBaseModificationOperation::StreamR(job, onServer);
}

// The empty streams belong to the operation. StreamR on the server frees them before the request's
// own streams are read.
ZrReplicationIndexMemberOperation::ZrReplicationIndexMemberOperation()
    : ZrReplicationIndexMemberBaseOperation(0, 0, ZrRef(), ZrString(), ZR_REPL_OWNS),
      keys(new ZrMultipleIndexDataStream(1)),
      data(new ZrMultipleIndexDataStream(1)) {}

// Called here and not from the base class, because a base destructor no longer reaches this
// override and the streams would be left over.
ZrReplicationIndexMemberOperation::~ZrReplicationIndexMemberOperation() { FreeStreams(); }

// Setting the pointers to null makes a second call harmless, as happens when StreamR frees the
// streams and the read then fails to create new ones before the destructor runs.
void ZrReplicationIndexMemberOperation::FreeStreams() {
  if ((owned & ZR_REPL_OWNS) == 0) return;
  delete keys;
  delete data;
  keys = nullptr;
  data = nullptr;
}

// The shallow clone shares both streams and does not own them. The deep one copies both or fails
// as a whole.
ZrShellOperation* ZrReplicationIndexMemberOperation::Clone(unsigned short deep) {
  if (deep == 0) return new (std::nothrow) ZrReplicationIndexMemberOperation(tid, sid, ref, member, keys, data);
  // The guards free the copies on each early return. They let go only after the clone exists.
  std::unique_ptr<ZrIndexDataStream> keyCopy(CopyStream(keys));
  std::unique_ptr<ZrIndexDataStream> dataCopy(CopyStream(data));
  // A stream that was null to begin with stays null in the clone; only a missing copy of an
  // existing stream is a failure.
  if ((keys != nullptr && keyCopy == nullptr) || (data != nullptr && dataCopy == nullptr)) return nullptr;
  auto* clone =
      new (std::nothrow) ZrReplicationIndexMemberOperation(tid, sid, ref, member, keyCopy.get(), dataCopy.get());
  if (clone == nullptr) return nullptr;
  keyCopy.release();
  dataCopy.release();
  // Set last, once the guards have released the copies, so at no time do two owners exist for long
  // enough to delete a stream twice.
  clone->owned = ZR_REPL_OWNS;
  return clone;
}

unsigned long ZrReplicationIndexMemberOperation::OpCode() { return zrreplop::kIndexMember; }
const char* ZrReplicationIndexMemberOperation::OpName() { return "rpl index member"; }

// Both streams are pointer fields, so the read can create them, which is why StreamR clears the
// old ones first.
int ZrReplicationIndexMemberOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                   const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationIndexMemberOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationIndexMemberOperation, sid, kULong, "sid");
  static const ZrStreamDesc r = ZR_STREAM_DESC(ZrReplicationIndexMemberOperation, ref, kRef, "ref");
  static const ZrStreamDesc m = ZR_STREAM_DESC(ZrReplicationIndexMemberOperation, member, kText, "member");
  static const ZrStreamDesc k = ZR_STREAM_DESC(ZrReplicationIndexMemberOperation, keys, kStream, "keys");
  static const ZrStreamDesc d = ZR_STREAM_DESC(ZrReplicationIndexMemberOperation, data, kStream, "data");
  static const ZrStreamDesc* const fields[] = {&t, &s, &r, &m, &k, &d, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

int ZrReplicationIndexMemberOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->IndexMember(tid, sid, ref, member, keys, data);
}
int ZrReplicationIndexMemberOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->IndexMember(tid, sid, ref, member, keys, data);
}

// Removing a member carries one stream only, the data; there are no keys.
ZrReplicationUnIndexMemberOperation::ZrReplicationUnIndexMemberOperation()
    : ZrReplicationIndexMemberBaseOperation(0, 0, ZrRef(), ZrString(), ZR_REPL_OWNS),
      data(new ZrMultipleIndexDataStream(1)) {}

ZrReplicationUnIndexMemberOperation::~ZrReplicationUnIndexMemberOperation() { FreeStreams(); }

// Follows the rule of the index member: delete only what is owned, then forget the pointer.
void ZrReplicationUnIndexMemberOperation::FreeStreams() {
  if ((owned & ZR_REPL_OWNS) == 0) return;
  delete data;
  data = nullptr;
}

// Works like the clone of the index member with a single stream: shared when shallow, copied and
// owned when deep, null when the copy fails.
ZrShellOperation* ZrReplicationUnIndexMemberOperation::Clone(unsigned short deep) {
  if (deep == 0) return new (std::nothrow) ZrReplicationUnIndexMemberOperation(tid, sid, ref, member, data);
  std::unique_ptr<ZrIndexDataStream> dataCopy(CopyStream(data));
  if (data != nullptr && dataCopy == nullptr) return nullptr;
  auto* clone = new (std::nothrow) ZrReplicationUnIndexMemberOperation(tid, sid, ref, member, dataCopy.get());
  if (clone == nullptr) return nullptr;
  dataCopy.release();
  clone->owned = ZR_REPL_OWNS;
  return clone;
}

unsigned long ZrReplicationUnIndexMemberOperation::OpCode() { return zrreplop::kUnIndexMember; }
const char* ZrReplicationUnIndexMemberOperation::OpName() { return "rpl unindex member"; }

// The field list is that of the index member without the keys.
int ZrReplicationUnIndexMemberOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                     const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationUnIndexMemberOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationUnIndexMemberOperation, sid, kULong, "sid");
  static const ZrStreamDesc r = ZR_STREAM_DESC(ZrReplicationUnIndexMemberOperation, ref, kRef, "ref");
  static const ZrStreamDesc m = ZR_STREAM_DESC(ZrReplicationUnIndexMemberOperation, member, kText, "member");
  static const ZrStreamDesc d = ZR_STREAM_DESC(ZrReplicationUnIndexMemberOperation, data, kStream, "data");
  static const ZrStreamDesc* const fields[] = {&t, &s, &r, &m, &d, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

int ZrReplicationUnIndexMemberOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->UnIndexMember(tid, sid, ref, member, data);
}
int ZrReplicationUnIndexMemberOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->UnIndexMember(tid, sid, ref, member, data);
}

// ---- Internal records

ZrShellOperation* ZrReplicationSetFirstUserSurrOperation::Clone(unsigned short) { return CopyOf(*this); }
unsigned long ZrReplicationSetFirstUserSurrOperation::OpCode() { return zrreplop::kSetFirstUserSurr; }
const char* ZrReplicationSetFirstUserSurrOperation::OpName() { return "rpl usr surr"; }

// Besides the two transaction ids only the object id is sent; an agent or inlet gets exactly these
// three values.
int ZrReplicationSetFirstUserSurrOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                        const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationSetFirstUserSurrOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationSetFirstUserSurrOperation, sid, kULong, "sid");
  static const ZrStreamDesc o = ZR_STREAM_DESC(ZrReplicationSetFirstUserSurrOperation, objId, kObjId, "objId");
  static const ZrStreamDesc* const fields[] = {&t, &s, &o, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

int ZrReplicationSetFirstUserSurrOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->SetFirstUserSurr(tid, sid, objId);
}
int ZrReplicationSetFirstUserSurrOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->SetFirstUserSurr(tid, sid, objId);
}

// A copy by value is enough here too, as the stamp is no pointer.
ZrShellOperation* ZrReplicationSetModifyStampOperation::Clone(unsigned short) { return CopyOf(*this); }
unsigned long ZrReplicationSetModifyStampOperation::OpCode() { return zrreplop::kSetModifyStamp; }
const char* ZrReplicationSetModifyStampOperation::OpName() { return "rpl mod stamp"; }

int ZrReplicationSetModifyStampOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                      const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc t = ZR_STREAM_DESC(ZrReplicationSetModifyStampOperation, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(ZrReplicationSetModifyStampOperation, sid, kULong, "sid");
  static const ZrStreamDesc m = ZR_STREAM_DESC(ZrReplicationSetModifyStampOperation, modStamp, kTime, "modStamp");
  static const ZrStreamDesc* const fields[] = {&t, &s, &m, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

int ZrReplicationSetModifyStampOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->SetModifyStamp(tid, sid, modStamp);
}
int ZrReplicationSetModifyStampOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->SetModifyStamp(tid, sid, modStamp);
}

// Passes the ownership bit along with the new image, so the destructor frees it.
ZrReplicationStoreInternalRecordOperation::ZrReplicationStoreInternalRecordOperation()
    : ZrReplicationStoreInternalRecordOperation(0, 0, 0, new MemFile, 0, ZR_REPL_OWNS) {}

ZrReplicationStoreInternalRecordOperation::~ZrReplicationStoreInternalRecordOperation() {
  if ((owned & ZR_REPL_OWNS) != 0) delete image;
}

// Copies the image whatever the argument says, so the clone can outlive the original. The clone
// owns its copy from its construction on.
ZrShellOperation* ZrReplicationStoreInternalRecordOperation::Clone(unsigned short) {
  MemFile* copy = CopyImage(image);
  if (image != nullptr && copy == nullptr) return nullptr;
  auto* clone = new (std::nothrow)
      ZrReplicationStoreInternalRecordOperation(tid, sid, recordType, copy, length, ZR_REPL_OWNS);
  // Without a clone the copy has no owner and would be lost. When the image was null this deletes
  // nothing.
  if (clone == nullptr) delete copy;
  return clone;
}

unsigned long ZrReplicationStoreInternalRecordOperation::OpCode() { return zrreplop::kStoreInternalRecord; }
const char* ZrReplicationStoreInternalRecordOperation::OpName() { return "rpl store internal recored"; }

// The record type is a 16-bit value and therefore uses the word code, unlike the ids and the
// length.
int ZrReplicationStoreInternalRecordOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                           const ZrStreamDesc* const*& arguments) {
  using Op = ZrReplicationStoreInternalRecordOperation;
  static const ZrStreamDesc t = ZR_STREAM_DESC(Op, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(Op, sid, kULong, "sid");
  static const ZrStreamDesc r = ZR_STREAM_DESC(Op, recordType, kWord, "recordType");
  static const ZrStreamDesc m = ZR_STREAM_DESC(Op, image, kImage, "mf");
  static const ZrStreamDesc l = ZR_STREAM_DESC(Op, length, kULong, "length");
  static const ZrStreamDesc* const fields[] = {&t, &s, &r, &m, &l, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

int ZrReplicationStoreInternalRecordOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->StoreInternalRecord(tid, sid, recordType, image, length);
}
int ZrReplicationStoreInternalRecordOperation::ExecuteOnInlet(ZrInlet* inlet) {
  return inlet->StoreInternalRecord(tid, sid, recordType, image, length);
}

// The base class supplies the empty owned image; only the options and the admin pointer are added.
ZrReplicationUpdateDBIdxDescListOperation::ZrReplicationUpdateDBIdxDescListOperation()
    : ZrReplicationStoreInternalRecordOperation(), options(0), admin_(nullptr) {}

// Turns the list into an image at once, so the operation does not keep the list and the caller may
// change it afterwards. The base gets no image yet but already the ownership bit, so the image
// assigned below is freed by the base destructor.
ZrReplicationUpdateDBIdxDescListOperation::ZrReplicationUpdateDBIdxDescListOperation(uint32_t tid, uint32_t sid,
                                                                                     ZrAdmin* admin,
                                                                                     ZrDBIdxDescList* list,
                                                                                     uint32_t options)
    : ZrReplicationStoreInternalRecordOperation(tid, sid, 0, nullptr, 0, ZR_REPL_OWNS),
      options(options),
      admin_(admin) {
  auto* stored = new (std::nothrow) MemFile;
  // A constructor has no result, so a failure shows only as a null image with length 0. Call looks
  // for that before it does anything.
  if (stored == nullptr || list == nullptr || list->StoreToMemFile(admin, stored, 1) < 0) {
    delete stored;
    return;
  }
  image = stored;
  length = static_cast<uint32_t>(stored->GetSize());
}

// Needs its own version, because the clone of the base class would have the wrong code and lose
// the options. The image is copied whatever the argument says.
ZrShellOperation* ZrReplicationUpdateDBIdxDescListOperation::Clone(unsigned short) {
  MemFile* copy = CopyImage(image);
  if (image != nullptr && copy == nullptr) return nullptr;
  auto* clone = new (std::nothrow)
      ZrReplicationUpdateDBIdxDescListOperation(tid, sid, admin_, recordType, copy, length, options);
  if (clone == nullptr) {
    delete copy;
    return nullptr;
  }
  // This constructor is not told about ownership, so the bit is set once the clone holds the copy.
  clone->owned = ZR_REPL_OWNS;
  return clone;
}

unsigned long ZrReplicationUpdateDBIdxDescListOperation::OpCode() { return zrreplop::kUpdateDBIdxDescList; }
const char* ZrReplicationUpdateDBIdxDescListOperation::OpName() { return "rpl adjust dbidxdesc list"; }

// Repeats the fields of the internal record and adds the options at the end.
int ZrReplicationUpdateDBIdxDescListOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                           const ZrStreamDesc* const*& arguments) {
  using Op = ZrReplicationUpdateDBIdxDescListOperation;
  static const ZrStreamDesc t = ZR_STREAM_DESC(Op, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(Op, sid, kULong, "sid");
  static const ZrStreamDesc r = ZR_STREAM_DESC(Op, recordType, kWord, "recordType");
  static const ZrStreamDesc m = ZR_STREAM_DESC(Op, image, kImage, "mf");
  static const ZrStreamDesc l = ZR_STREAM_DESC(Op, length, kULong, "length");
  static const ZrStreamDesc o = ZR_STREAM_DESC(Op, options, kULong, "options");
  static const ZrStreamDesc* const fields[] = {&t, &s, &r, &m, &l, &o, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

// Shared by both executions, since an inlet can be used as a replicator interface. It is the
// counterpart of the constructor that stored the list.
int ZrReplicationUpdateDBIdxDescListOperation::Call(ZrReplicatorInterface* target) {
  if (image == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The rebuilt list lives only for the duration of the call. A list that cannot be loaded is not
  // handed to the target.
  ZrDBIdxDescList list;
  const int loaded = list.LoadFromMemFile(nullptr, image, 1);
  if (loaded < 0) return loaded;
  return target->UpdateDBIdxDescList(tid, sid, &list, options);
}

int ZrReplicationUpdateDBIdxDescListOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return Call(agent);
}
int ZrReplicationUpdateDBIdxDescListOperation::ExecuteOnInlet(ZrInlet* inlet) { return Call(inlet); }

// ---- Init and deinit

ZrReplicationInitOperation::ZrReplicationInitOperation()
    : ZrReplicationInitOperation(0, 0, ZrDateTime::Null(), ZrDateTime::Null(), 0, ZrString(), 0, new ZrEncryptionDesc, 0, 0) {
  // The constructor called above treats the encryption description as borrowed, so the ownership
  // of the new one is declared here.
  encryptionOwned = ZR_REPL_OWNS;
}

// The encryption pointer is kept as given, not copied. Unless the ownership bit is set afterwards,
// the caller's description must outlive the operation.
ZrReplicationInitOperation::ZrReplicationInitOperation(uint32_t tid, uint32_t sid, const ZrDateTime& created,
                                                       const ZrDateTime& modified, uint32_t qos,
                                                       const ZrString& databaseName, int32_t enableRecovery,
                                                       ZrEncryptionDesc* encryption, int32_t mode, uint32_t flags)
    : ZrReplicationInternalRecordBaseOperation(tid, sid),
      created(created),
      modified(modified),
      qos(qos),
      databaseName(databaseName),
      enableRecovery(enableRecovery),
      mode(mode),
      flags(flags),
      encryption(encryption) {
  unsigned values[4] = {};
  GetZrVersionNumber(&values[0], &values[1], &values[2], &values[3]);
  // Both sets start with the version of the running program. The request carries the first set and
  // the reply the backup set, so after reading a request the server holds the client's version in
  // the first and its own in the second.
  major = backupMajor = values[0];
  minor = backupMinor = values[1];
  ifc = backupIfc = values[2];
  build = backupBuild = values[3];
}

// Frees the description only with the ownership bit, as the other operations do with their images.
ZrReplicationInitOperation::~ZrReplicationInitOperation() {
  if ((encryptionOwned & ZR_REPL_OWNS) != 0) delete encryption;
}

// Copies the encryption description whatever the argument says. The constructor covers only part
// of the fields, so the others are assigned one by one; a field added to the class has to be added
// here as well or clones lose it.
ZrShellOperation* ZrReplicationInitOperation::Clone(unsigned short) {
  std::unique_ptr<ZrEncryptionDesc> key;
  if (encryption != nullptr) {
    key.reset(new (std::nothrow) ZrEncryptionDesc(*encryption));
    if (key == nullptr) return nullptr;
  }
  auto* clone = new (std::nothrow) ZrReplicationInitOperation(tid, sid, created, modified, qos, databaseName,
                                                              enableRecovery, key.get(), mode, flags);
  if (clone == nullptr) return nullptr;
  // Gives up the guard and sets the ownership bit in one step. Without a description there is
  // nothing to own and the bit stays unset.
  if (key.release() != nullptr) clone->encryptionOwned = ZR_REPL_OWNS;
  clone->schemaName = schemaName;
  clone->schemaCreated = schemaCreated;
  clone->schemaModified = schemaModified;
  clone->schemaRevision = schemaRevision;
  // The constructor has filled these with the version of this program. They are overwritten
  // because the original may hold the version of a peer.
  clone->major = major;
  clone->minor = minor;
  clone->ifc = ifc;
  clone->build = build;
  clone->agentId = agentId;
  clone->backupMajor = backupMajor;
  clone->backupMinor = backupMinor;
  clone->backupIfc = backupIfc;
  clone->backupBuild = backupBuild;
  clone->replicaState = replicaState;
  clone->replicaId = replicaId;
  clone->replicaTid = replicaTid;
  clone->replicaSid = replicaSid;
  clone->replicaModified = replicaModified;
  clone->owner = owner;
  clone->result_ = result_;
  return clone;
}

unsigned long ZrReplicationInitOperation::OpCode() { return zrreplop::kInit; }
const char* ZrReplicationInitOperation::OpName() { return "rpl init"; }

// The one operation here with fields in its reply. The schema's modification time and revision are
// in both lists, so the values sent may come back changed.
int ZrReplicationInitOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                            const ZrStreamDesc* const*& arguments) {
  using Op = ZrReplicationInitOperation;
  static const ZrStreamDesc databaseName_ = ZR_STREAM_DESC(Op, databaseName, kText, "databaseName");
  static const ZrStreamDesc tid_ = ZR_STREAM_DESC(Op, tid, kULong, "tid");
  static const ZrStreamDesc sid_ = ZR_STREAM_DESC(Op, sid, kULong, "sid");
  static const ZrStreamDesc created_ = ZR_STREAM_DESC(Op, created, kTime, "created");
  static const ZrStreamDesc modified_ = ZR_STREAM_DESC(Op, modified, kTime, "modified");
  static const ZrStreamDesc qos_ = ZR_STREAM_DESC(Op, qos, kULong, "QoS");
  static const ZrStreamDesc recovery_ = ZR_STREAM_DESC(Op, enableRecovery, kInt, "enableRecovery");
  static const ZrStreamDesc mode_ = ZR_STREAM_DESC(Op, mode, kInt, "mode");
  static const ZrStreamDesc flags_ = ZR_STREAM_DESC(Op, flags, kULong, "flags");
  static const ZrStreamDesc encryption_ = ZR_STREAM_DESC(Op, encryption, kEncryption, "encryption");
  static const ZrStreamDesc schemaName_ = ZR_STREAM_DESC(Op, schemaName, kText, "schemaName");
  static const ZrStreamDesc schemaCreated_ = ZR_STREAM_DESC(Op, schemaCreated, kTime, "schemaCreated");
  static const ZrStreamDesc schemaModified_ = ZR_STREAM_DESC(Op, schemaModified, kTime, "schemaModified");
  static const ZrStreamDesc schemaRevision_ = ZR_STREAM_DESC(Op, schemaRevision, kWord, "schemaRevision");
  static const ZrStreamDesc major_ = ZR_STREAM_DESC(Op, major, kULong, "major");
  static const ZrStreamDesc minor_ = ZR_STREAM_DESC(Op, minor, kULong, "minor");
  static const ZrStreamDesc ifc_ = ZR_STREAM_DESC(Op, ifc, kULong, "ifc");
  static const ZrStreamDesc build_ = ZR_STREAM_DESC(Op, build, kULong, "build");
  static const ZrStreamDesc agentId_ = ZR_STREAM_DESC(Op, agentId, kULong, "agentId");
  static const ZrStreamDesc replicaId_ = ZR_STREAM_DESC(Op, replicaId, kULong, "replicaId");
  static const ZrStreamDesc replicaState_ = ZR_STREAM_DESC(Op, replicaState, kULong, "replicaState");
  static const ZrStreamDesc backupMajor_ = ZR_STREAM_DESC(Op, backupMajor, kULong, "backupMajor");
  static const ZrStreamDesc backupMinor_ = ZR_STREAM_DESC(Op, backupMinor, kULong, "backupMinor");
  static const ZrStreamDesc backupIfc_ = ZR_STREAM_DESC(Op, backupIfc, kULong, "backupIfc");
  static const ZrStreamDesc backupBuild_ = ZR_STREAM_DESC(Op, backupBuild, kULong, "backupBuild");
  static const ZrStreamDesc replicaTid_ = ZR_STREAM_DESC(Op, replicaTid, kULong, "replicaTid");
  static const ZrStreamDesc replicaSid_ = ZR_STREAM_DESC(Op, replicaSid, kULong, "replicaSid");
  static const ZrStreamDesc replicaModified_ = ZR_STREAM_DESC(Op, replicaModified, kTime, "replicaModified");
  // The encryption description is part of the request only and is not sent back.
  static const ZrStreamDesc* const request[] = {
      &databaseName_, &tid_,        &sid_,          &created_,        &modified_,        &qos_,    &recovery_,
      &mode_,         &flags_,      &encryption_,   &schemaName_,     &schemaCreated_,   &schemaModified_,
      &schemaRevision_, &major_,    &minor_,        &ifc_,            &build_,           &agentId_, nullptr};
  // The replica fields tell the client where the replica stands; both executions below fill the
  // replica's ids and time from GetModifyStamp.
  static const ZrStreamDesc* const reply[] = {
      &replicaId_,   &replicaState_, &schemaModified_, &schemaRevision_, &backupMajor_,    &backupMinor_,
      &backupIfc_,   &backupBuild_,  &replicaTid_,     &replicaSid_,     &replicaModified_, nullptr};
  results = reply;
  arguments = request;
  return 0;
}

// An existing description does not mean encryption is in use, since the empty operation has one as
// well. Any of module, type, key or a following description counts as content.
int ZrReplicationInitOperation::HasEncryption() const {
  if (encryption == nullptr) return 0;
  return !encryption->GetModule().IsEmpty() || !encryption->GetType().IsEmpty() ||
         encryption->GetKey().GetLength() != 0 || encryption->GetNext() != nullptr;
}

// Answers with a refusal in each case, so callers can return it directly. The content is erased
// only when the operation owns the description; a borrowed one belongs to the caller and is left
// unchanged.
int ZrReplicationInitOperation::DropEncryption() {
  if (encryption != nullptr && (encryptionOwned & ZR_REPL_OWNS) != 0) *encryption = ZrEncryptionDesc();
  return ZR_REPL_PEER_REFUSED;
}

// The request goes from the client (onServer 0 writes it) to the server
// (onServer 1 reads it).
int ZrReplicationInitOperation::StreamW(ZrJobAdapter& job, int onServer) {
  // Checked before the base class writes, so that no part of the request goes out when a key would
  // travel over a channel that is not secure. A request without encryption content may use any
  // channel.
  if (onServer == 0 && HasEncryption() != 0 && job.IsSecureChannel() == 0) return ZR_REPL_PEER_REFUSED;
  return ZrReplicationInternalRecordBaseOperation::StreamW(job, onServer);
}

int ZrReplicationInitOperation::StreamR(ZrJobAdapter& job, int onServer) {
  // The request has to be read before it is known whether it holds a key. If it does and the
  // channel is not secure, the key is dropped and the refusal replaces the result of the read.
  const int result = ZrReplicationInternalRecordBaseOperation::StreamR(job, onServer);
  if (onServer != 0 && HasEncryption() != 0 && job.IsSecureChannel() == 0) return DropEncryption();
  return result;
}

// Replaces the general way through replica or inlet, because the replica is only being set up: the
// manager gets the operation instead. If there is no manager or no server, the peer check alone
// decides the result.
int ZrReplicationInitOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  int result = CheckPeer(server, database);
  if (result == 0 && server != nullptr) {
    ZrReplicaManager* manager = nullptr;
    result = server->GetReplicaManager(manager);
    if (result >= 0) result = manager != nullptr ? manager->InitReplica(this, server) : 0;
  }
  return result_ = result;
}

// Builds a temporary descriptor from the request, with fixed texts for the names that the request
// does not carry. It lives only until this method returns.
int ZrReplicationInitOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  ZrReplicatorDesc descriptor(0);
  descriptor.SetAgentId(agentId);
  descriptor.SetFlags(qos);
  descriptor.SetAgentName(ZrString("replicatorAgent"));
  descriptor.SetServerName(ZrString("<unknown>"));
  descriptor.SetReplicaId(0);
  descriptor.SetBaseName(databaseName);
  descriptor.SetLogNumber(0);
  // Recovery counts only when it is exactly 1, whereas any mode other than 0 sets its bit.
  // Recovery 1 with mode 3 gives 0x80000002; recovery 2 with mode 0 gives 0.
  const uint32_t modeWord = (enableRecovery == 1 ? 0x80000000u : 0) | (mode != 0 ? 0x2u : 0);
  const int result = agent->Init(owner, &descriptor, tid, sid, created, modified, modeWord, flags);
  // Asked even if the Init failed, so that the reply can carry the stamp. Its own result is
  // ignored and the Init result is returned.
  agent->GetModifyStamp(replicaTid, replicaSid, replicaModified);
  return result;
}

// An inlet gets only the QoS flags in its descriptor, no switch and mode 0.
int ZrReplicationInitOperation::ExecuteOnInlet(ZrInlet* inlet) {
  ZrReplicatorDesc descriptor(0);
  descriptor.SetFlags(qos);
  // The last argument is the second bit of the flags moved down: flags 0x3 give 1 and flags 0x5
  // give 0.
  const int result = inlet->Init(nullptr, &descriptor, tid, sid, created, modified, 0, (flags & 0x2) >> 1);
  inlet->GetModifyStamp(replicaTid, replicaSid, replicaModified);
  return result;
}

// Copied by value: the ids, stamps, flags and name need no ownership.
ZrShellOperation* ZrReplicationDeinitOperation::Clone(unsigned short) { return CopyOf(*this); }
unsigned long ZrReplicationDeinitOperation::OpCode() { return zrreplop::kDeinit; }
const char* ZrReplicationDeinitOperation::OpName() { return "rpl deinit"; }

// No result fields are listed, so the caller learns the outcome from the result code alone.
int ZrReplicationDeinitOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                              const ZrStreamDesc* const*& arguments) {
  using Op = ZrReplicationDeinitOperation;
  static const ZrStreamDesc t = ZR_STREAM_DESC(Op, tid, kULong, "tid");
  static const ZrStreamDesc s = ZR_STREAM_DESC(Op, sid, kULong, "sid");
  static const ZrStreamDesc c = ZR_STREAM_DESC(Op, createStamp, kTime, "createStamp");
  static const ZrStreamDesc m = ZR_STREAM_DESC(Op, modStamp, kTime, "modStamp");
  static const ZrStreamDesc q = ZR_STREAM_DESC(Op, qos, kULong, "qos");
  static const ZrStreamDesc n = ZR_STREAM_DESC(Op, databaseName, kText, "databaseName");
  static const ZrStreamDesc* const fields[] = {&t, &s, &c, &m, &q, &n, nullptr};
  results = kNoFields;
  arguments = fields;
  return 0;
}

// Goes to the manager like the init operation, but needs the replica too. If either is missing
// there is nothing to take down and the answer is 0.
int ZrReplicationDeinitOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  int result = CheckPeer(server, database);
  if (result == 0 && server != nullptr) {
    ZrReplicaManager* manager = nullptr;
    ZrReplica* replica = nullptr;
    result = server->GetReplicaManager(manager);
    if (result >= 0) result = server->GetReplica(replica);
    // The highest bit of the QoS flags becomes the last argument as 1 or 0. For example,
    // 0x80000010 gives 1 and 0x00000010 gives 0.
    if (result >= 0)
      result = manager != nullptr && replica != nullptr
                   ? manager->DeinitReplica(replica, server, 1, 0, (qos & 0x80000000u) != 0 ? 1 : 0)
                   : 0;
  }
  return result_ = result;
}

// Only the call itself counts here; the stamps, flags and name of the operation are not passed on.
int ZrReplicationDeinitOperation::ExecuteOnReplicatorInterface(ZrReplicatorInterface* agent) {
  return agent->Deinit();
}
int ZrReplicationDeinitOperation::ExecuteOnInlet(ZrInlet* inlet) { return inlet->Deinit(); }

// ---- Registration

namespace {

// Creates an empty operation of the class, frees one, or runs one on the
// stack through the server execution.
template <typename Operation>
int Factory(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
            ZrJobAdapter& reply, ZrShellOperation** slot) {
  // The slot selects the task. No slot means run a request, a slot holding an operation means free
  // it, and an empty slot means create one there. A caller must therefore clear a slot before
  // asking for a new operation.
  if (slot != nullptr) {
    if (*slot != nullptr) {
      delete *slot;
      *slot = nullptr;
      return 0;
    }
    *slot = new (std::nothrow) Operation();
    // The slot stays null when there is no memory, so it can be passed in again.
    return *slot != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
  }
  // The default constructor provides the empty images and streams that the request needs. The
  // operation and what it owns are gone when this function returns, after the reply has been
  // handled by ExecuteOnServer.
  Operation operation;
  return operation.ExecuteOnServer(server, database, request, reply);
}

// Defines an object at namespace level, whose constructor receives the code and the matching
// factory during static initialisation. The class name appears once, so the factory creates the
// same type that it runs.
#define ZR_REPL_REGISTER(name, code, Class) ZrShellOperationReg name(code, Factory<Class>)

// The code given here must be the one that the OpCode of the class returns. A new operation needs
// a line of its own in this list.
ZR_REPL_REGISTER(started, zrreplop::kStarted, ZrReplicationStartedOperation);
ZR_REPL_REGISTER(startCommitting, zrreplop::kStartCommitting, ZrReplicationStartCommittingOperation);
ZR_REPL_REGISTER(asyncStartCommitting, zrreplop::kAsyncStartCommitting, ZrReplicationAsyncStartCommittingOperation);
ZR_REPL_REGISTER(committed, zrreplop::kCommitted, ZrReplicationCommittedOperation);
// The deferred commit has its own code, so it is created as its own class with its own two-run
// state and not as a plain commit.
ZR_REPL_REGISTER(deferredCommitted, zrreplop::kDeferredCommitted, ZrReplicationDeferredCommittedOperation);
ZR_REPL_REGISTER(asyncCommitted, zrreplop::kAsyncCommitted, ZrReplicationAsyncCommittedOperation);
ZR_REPL_REGISTER(aborted, zrreplop::kAborted, ZrReplicationAbortedOperation);
ZR_REPL_REGISTER(storeBuffer, zrreplop::kStoreBuffer, ZrReplicationStoreBufferOperation);
ZR_REPL_REGISTER(deleteBuffer, zrreplop::kDeleteBuffer, ZrReplicationDeleteBufferOperation);
ZR_REPL_REGISTER(indexMember, zrreplop::kIndexMember, ZrReplicationIndexMemberOperation);
ZR_REPL_REGISTER(unIndexMember, zrreplop::kUnIndexMember, ZrReplicationUnIndexMemberOperation);
ZR_REPL_REGISTER(repairUpdate, zrreplop::kRepairUpdate, ZrReplicationRepairUpdateOperation);
ZR_REPL_REGISTER(repairDelete, zrreplop::kRepairDelete, ZrReplicationRepairDeleteOperation);
ZR_REPL_REGISTER(setFirstUserSurr, zrreplop::kSetFirstUserSurr, ZrReplicationSetFirstUserSurrOperation);
ZR_REPL_REGISTER(storeInternalRecord, zrreplop::kStoreInternalRecord, ZrReplicationStoreInternalRecordOperation);
ZR_REPL_REGISTER(setModifyStamp, zrreplop::kSetModifyStamp, ZrReplicationSetModifyStampOperation);
ZR_REPL_REGISTER(init, zrreplop::kInit, ZrReplicationInitOperation);
ZR_REPL_REGISTER(deinit, zrreplop::kDeinit, ZrReplicationDeinitOperation);
// Registered under its own class, although that class extends the internal record, because only
// its own table includes the options.
ZR_REPL_REGISTER(updateDBIdxDescList, zrreplop::kUpdateDBIdxDescList, ZrReplicationUpdateDBIdxDescListOperation);

}  // namespace
