// The replicator inlet of a replica database and the buffer that holds a
// whole transaction back until its commit.
#include <new>

#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zrinlet.h"
#include "zrmemfile.h"
#include "zropqueue.h"
#include "zrrepldesc.h"
#include "zrreplops.h"
#include "zrrepswitch.h"
#include "zrswitchrb.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

// The kinds sort errors for HandleError and handleErrQos: kKindOrder goes with a wrong stream
// position, kKindOpening with the cascading and time stamp checks of Init, and kKindDatabase with
// failures of the storage transaction.
const uint32_t kKindOrder = 0;
const uint32_t kKindOpening = 1;
const uint32_t kKindDatabase = 8;
const int kCascading = -2656;
const int kOtherCreation = -2618;
const int kOtherModification = -2619;
const int kOutOfMemory = -2030;
// The writer kind of the thread manager's checks.
const int kWriter = 1;

}  // namespace

// ---- ZrReplicatorInlet

ZrReplicatorInlet::ZrReplicatorInlet(ZrReplicatorSwitch* replicatorSwitch, uint32_t qos,
                                     uint16_t useTransactionObjects)
    : ZrRestoreInlet(replicatorSwitch, qos), useTransactionObjects_(useTransactionObjects) {
  name_ = ZrString("ZrReplicatorInlet");
}

ZrReplicatorInlet::~ZrReplicatorInlet() = default;

bool ZrReplicatorInlet::Synchronous() const {
  ZrTransaction* transaction = resource_ != nullptr ? resource_->GetTransaction() : nullptr;
  // Without a transaction the answer is false, and errors are then kept for the commit instead of
  // being returned by the failing call.
  return transaction != nullptr && (transaction->GetFlags() & kSynchronousErrors) != 0;
}

// Returns what HandleError leaves of the error. Callers stop when that is negative and otherwise
// go on as if the check had passed.
int ZrReplicatorInlet::_handleErr(uint32_t tid, uint32_t sid, int error, uint32_t kind, int& result, int noEvent) {
  const int left = HandleError(tid, sid, error, kind, result, noEvent);
  // Only a transaction that reports synchronously hears of it now.
  if (left < 0 && Synchronous() && result >= 0) result = left;
  return left;
}

// The switch passed in is not used; the inlet works with switch_ from its construction. Each
// mismatch goes through _handleErr, so a tolerated one lets the opening continue. CheckInDoubtInit
// repeats these checks in the same order, and a change to one belongs in the other.
int ZrReplicatorInlet::Init(ZrReplicatorSwitch*, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
                            const ZrDateTime& creation, const ZrDateTime& modification, uint32_t, uint32_t flags) {
  name_ = ZrString("ZrReplicatorInlet");
  if (descriptor != nullptr) qos_ = descriptor->GetFlags();
  SetTxRes();
  if (switch_ != nullptr) manager_ = switch_->GetInternalTransaction();
  if (switch_ == nullptr) return ERR_NOT_SUPPORTED;
  const int noEvent = (flags & 0x1) != 0 ? 1 : 0;
  int result = 0;
  // Cascading replication is not allowed.
  if (switch_->IsReplicating() != 0) {
    const int left = _handleErr(tid, sid, kCascading, kKindOpening, result, noEvent);
    if (left < 0) return left;
  }
  // The replica must be a copy of the primary at the stream's start.
  ZrSwitchRootBlock* root = switch_->GetRootBlock();
  const ZrDateTime modified = root != nullptr ? root->GetModificationTime() : ZrDateTime::Null();
  int refused = 0;
  // A different creation time means another database, so the modification time is compared only
  // when the creation times agree and at most one of the two errors is raised.
  if (switch_->GetCreationTime().Compare(creation) != 0) {
    refused = kOtherCreation;
  } else if (modified.Compare(modification) != 0) {
    refused = kOtherModification;
  }
  if (refused != 0) {
    const int left = _handleErr(tid, sid, refused, kKindOpening, result, noEvent);
    if (left < 0) return left;
  }
  ZrRBRuntime* runtime = switch_->GetRBRuntime();
  // A replica opened again since its aborts finds their start in its record.
  if (runtime != nullptr && aborted_ == 0 && runtime->GetBeforeAborts(abortedFromTid_, abortedFromSid_) != 0)
    aborted_ = 1;
  // Say the replica stood at 7/20 and an aborted transaction moved it to 8/6. A primary that
  // starts again from 7/20 would fail the position check below, so the runtime is first put back
  // to 7/20.
  if (runtime != nullptr && aborted_ != 0 && tid == abortedFromTid_ && sid == abortedFromSid_) {
    // Nothing of the aborted transactions is held: the stream goes on from
    // before them.
    runtime->Set(tid, sid);
    aborted_ = 0;
  }
  // This must follow the step back above, as it compares the position that step may have changed.
  if (runtime != nullptr && (runtime->GetTid() != tid || runtime->GetSid() != sid)) {
    const int left = _handleErr(tid, sid, ZR_REPL_ORDER_ERROR, kKindOrder, result, noEvent);
    if (left < 0) return left;
  }
  stamp_ = modification;
  flags_ |= kActive;
  if (SetLastTidSid() == 0) {
    lastTid_ = 1;
    lastSid_ = 1;
  }
  return 0;
}

// Answers whether Init would accept the position, without changing anything. The start before the
// aborts is read into local copies, so the fields and aborted_ stay as they are for the real Init.
int ZrReplicatorInlet::TakesStart(uint32_t tid, uint32_t sid) const {
  ZrRBRuntime* runtime = switch_ != nullptr ? switch_->GetRBRuntime() : nullptr;
  if (runtime == nullptr || (runtime->GetTid() == tid && runtime->GetSid() == sid)) return 1;
  uint32_t fromTid = abortedFromTid_;
  uint32_t fromSid = abortedFromSid_;
  const bool aborted = aborted_ != 0 || runtime->GetBeforeAborts(fromTid, fromSid) != 0;
  return aborted && tid == fromTid && sid == fromSid ? 1 : 0;
}

int ZrReplicatorInlet::Deinit() {
  // A stream that ends in the middle of a transaction must not leave its changes behind, so the
  // open storage transaction is rolled back.
  if (openTransactions_ > 0) {
    AbortTransaction();
    --openTransactions_;
  }
  return 0;
}

// Opens the storage transaction either on the resource's transaction object or directly on the
// file transaction manager. In both cases a positive result is turned into 0, since callers test
// only for negative ones.
int ZrReplicatorInlet::BeginTransaction() {
  if (useTransactionObjects_ != 0) {
    ZrTransaction* transaction = resource_ != nullptr ? resource_->GetTransaction() : nullptr;
    if (transaction == nullptr) return ERR_ZR_INTERNAL;
    const int begun = transaction->Begin();
    return begun > 0 ? 0 : begun;
  }
  int begun = manager_ != nullptr ? manager_->Begin(resource_, 0, 0) : 0;
  if (begun > 0) begun = 0;
  // The clusters were counted by the buffer while it collected the operations, so the room can be
  // reserved in one piece before the first change is applied. A failed reservation does not fail
  // the transaction; clusterOpen_ then stays 0 and no cluster is ended later.
  if (begun == 0 && storageClusters_ != 0 && resource_ != nullptr && resource_->IsStorageClustering() != 0) {
    if (switch_->BeginStorageCluster(resource_, storageClusters_) >= 0) clusterOpen_ = 1;
  }
  storageClusters_ = 0;
  return begun;
}

int ZrReplicatorInlet::CommitTransaction() {
  // The cluster is ended while the transaction is still open, and clusterOpen_ is cleared so that
  // a following abort does not end it again.
  if (clusterOpen_ != 0) {
    switch_->EndStorageCluster(resource_);
    clusterOpen_ = 0;
  }
  int committed = 0;
  if (useTransactionObjects_ != 0) {
    ZrTransaction* transaction = resource_ != nullptr ? resource_->GetTransaction() : nullptr;
    committed = transaction != nullptr ? transaction->Commit() : ERR_ZR_INTERNAL;
  } else {
    committed = manager_ != nullptr ? manager_->Commit(resource_, 0, 0) : 0;
  }
  return committed > 0 ? 0 : committed;
}

void ZrReplicatorInlet::AbortTransaction() {
  if (clusterOpen_ != 0) {
    switch_->EndStorageCluster(resource_);
    clusterOpen_ = 0;
  }
  if (useTransactionObjects_ != 0) {
    ZrTransaction* transaction = resource_ != nullptr ? resource_->GetTransaction() : nullptr;
    if (transaction != nullptr) transaction->Abort();
  } else if (manager_ != nullptr) {
    manager_->Abort(resource_, 0, 0);
  }
}

// Brings the received stamp to the root block, the admin's stamp data and stamp_, and then to
// disk. It does nothing without bit 0x1 in receivedFlags_. The bit is not cleared here; Committed
// and Aborted do that when the transaction is settled.
int ZrReplicatorInlet::ApplyReceivedStamp() {
  if ((receivedFlags_ & 0x1) == 0) return 0;
  ZrSwitchRootBlock* root = switch_->GetRootBlock();
  if (root != nullptr) {
    root->SetModificationTime(receivedStamp_);
    root->SetChanged();
  }
  ZrAdmin* admin = switch_->GetAdmin();
  if (admin != nullptr && admin->GetAdminStampDataPtr() != nullptr) admin->GetAdminStampDataPtr()->time2 = receivedStamp_;
  stamp_ = receivedStamp_;
  // The root record keeps the stamp on disk.
  const int written = switch_->WriteRootBlock();
  return written < 0 ? written : 0;
}

// Settles the errors once the last open transaction has ended; while others are open it only
// counts down. The count is set to 0 in case it fell below.
void ZrReplicatorInlet::Ended(uint32_t tid, bool aborted) {
  if (--openTransactions_ > 0) return;
  openTransactions_ = 0;
  // The first error is the cause and later ones may only follow from it, so it replaces the
  // pending one, together with its tid.
  if (pendingError_ != 0 && firstError_ != 0) {
    pendingError_ = firstError_;
    pendingErrorTid_ = firstErrorTid_;
  }
  if (aborted) {
    // An aborted transaction takes its own errors with it. If 12 is aborted, an error of 12 is
    // forgotten, but one kept from 11 stays pending.
    if (pendingErrorTid_ == tid) {
      pendingError_ = 0;
      pendingErrorTid_ = 0;
    }
    if (firstErrorTid_ == tid) {
      firstError_ = 0;
      firstErrorTid_ = 0;
    }
  }
}

int ZrReplicatorInlet::Started(uint32_t tid, uint32_t sid) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  if ((qos_ & ZR_QOS_IGNORE_ALL) != 0) {
    firstError_ = 0;
    firstErrorTid_ = 0;
  }
  if (pendingError_ < 0) {
    uint32_t reason = 0;
    // An error left from an earlier transaction is judged again by the present flags, and one that
    // they tolerate does not burden the new transaction.
    if (handleErrQos(pendingError_, qos_, kKindDatabase, reason) >= 0) {
      pendingError_ = 0;
      pendingErrorTid_ = 0;
    }
  }
  const uint32_t saved = lastTid_;
  const uint32_t savedSid = lastSid_;
  // CheckOrder compares with the position expected next, so the tid is moved on before the call
  // and put back on failure. The tid 0 is left out: after 0xFFFFFFFF comes 1.
  lastTid_ = lastTid_ + 1 == 0 ? 1 : lastTid_ + 1;
  lastSid_ = 0;
  const int order = CheckOrder(tid, sid);
  if (order != 0) {
    lastTid_ = saved;
    // A positive order is no error, and the old position is restored in full. A negative one
    // restores the tid but sets the sid to 0xFFFFFFFE.
    lastSid_ = order > 0 ? savedSid : static_cast<uint32_t>(-2);
    return order;
  }
  const int begun = BeginTransaction();
  if (begun < 0) {
    lastTid_ = saved;
    lastSid_ = static_cast<uint32_t>(-2);
    int result = 0;
    const int left = _handleErr(tid, sid, begun, kKindDatabase, result, 0);
    return left < 0 ? left : 0;
  }
  // The count and the position move only after the storage transaction has been opened, so that
  // Ended and Deinit find a transaction for each one counted.
  ++openTransactions_;
  lastTid_ = tid;
  lastSid_ = sid;
  return 0;
}

int ZrReplicatorInlet::StartCommitting(uint32_t tid, uint32_t sid) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  int result = 0;
  // When Admit returns 0 the call must not be carried out, and result is what the caller gets.
  // Committed and Aborted use it in the same way.
  if (Admit(tid, sid, result) == 0) return result;
  ZrRBRuntime* runtime = switch_->GetRBRuntime();
  if (runtime != nullptr) {
    // The runtime is moved to the commit's position before the commit is known to succeed. The
    // position before it is kept, so that Committed can restore it on failure and Aborted can use
    // it as the start before the abort.
    committing_ = 1;
    committingTid_ = runtime->GetTid();
    committingSid_ = runtime->GetSid();
    runtime->Set(tid, sid + 1);
  }
  return pendingError_ < 0 ? pendingError_ : 0;
}

// Decides the fate of the whole transaction. Errors of single changes were kept by Changed, so
// this is where they lead to a rollback; without one, the stamp and counter are applied before the
// storage transaction is committed.
int ZrReplicatorInlet::Committed(uint32_t tid, uint32_t sid) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  int outcome = pendingError_ < 0 ? pendingError_ : firstError_ < 0 ? firstError_ : 0;
  if (outcome == 0) {
    // The stamp and the surrogate counter go into the same storage
    // transaction as the changes.
    const bool inner = useTransactionObjects_ != 0 && manager_ != nullptr;
    if (inner) {
      const int begun = manager_->Begin(resource_, 0, 0);
      if (begun < 0) outcome = begun;
    }
    if (outcome == 0) outcome = ApplyReceivedStamp();
    if (outcome == 0 && hasPendingSurr_ != 0) {
      ZrObjId counter;
      switch_->GetHighWaterMark(counter);
      if ((pendingFirstUserSurr_ != counter) < 0) {
        outcome = ZR_REPL_ORDER_ERROR;
      } else {
        const int updated = switch_->UpdateHighWaterMark(pendingFirstUserSurr_);
        if (updated < 0) outcome = updated;
      }
    }
    if (inner) {
      if (outcome == 0) {
        const int ended = manager_->Commit(resource_, 0, 0);
        if (ended < 0) outcome = ended;
      } else {
        manager_->Abort(resource_, 0, 0);
      }
    }
    if (outcome == 0) {
      outcome = CommitTransaction();
    } else {
      AbortTransaction();
    }
    if (outcome < 0) {
      // A commit error that the flags tolerate becomes 0 here, and the code below then treats the
      // transaction as done.
      const int left = _handleErr(tid, sid, outcome, kKindDatabase, result, 0);
      outcome = left < 0 ? left : 0;
    }
  } else {
    AbortTransaction();
  }
  if (outcome == 0) {
    // A committed transaction ends the series of aborts, so their common start is no longer a
    // valid place to resume from. The received stamp and counter are used up as well.
    aborted_ = 0;
    receivedFlags_ &= ~0x1u;
    hasPendingSurr_ = 0;
    pendingFirstUserSurr_ = ZrObjId();
  } else if (committing_ != 0) {
    // The transaction is lost on the replica: its runtime record must not
    // claim it, or a later start from that position would skip it.
    ZrRBRuntime* runtime = switch_->GetRBRuntime();
    if (runtime != nullptr) runtime->Set(committingTid_, committingSid_);
  }
  committing_ = 0;
  Ended(tid, false);
  if (outcome < 0 && !Synchronous()) {
    // An error that is already pending is not overwritten. The outcome is returned in any case, so
    // the sender hears of a failed commit without synchronous reporting too.
    if (pendingError_ >= 0) SetPendingError(outcome, tid);
    return result < 0 ? result : outcome;
  }
  return outcome;
}

int ZrReplicatorInlet::Aborted(uint32_t tid, uint32_t sid) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  // The stamp moves on with the stream even when the changes do not: it
  // is written once the changes are rolled back.
  AbortTransaction();
  ApplyReceivedStamp();
  // The primary's switch took the abort's sequence number, and one more
  // after the start of committing, and starts its next stream there: the
  // replica stands there too, on disk with the stamp.
  ZrRBRuntime* runtime = switch_->GetRBRuntime();
  if (runtime != nullptr) {
    // Only the first abort of a series records its start. If the replica stood at 7/20 and
    // transactions 8 and 9 are both aborted, the start stays 7/20, because a primary may still
    // resume from there.
    if (aborted_ == 0) {
      // After StartCommitting the runtime already stands at the commit's position, so the start
      // has to come from the saved committing fields.
      abortedFromTid_ = committing_ != 0 ? committingTid_ : runtime->GetTid();
      abortedFromSid_ = committing_ != 0 ? committingSid_ : runtime->GetSid();
      aborted_ = 1;
    }
    runtime->Set(tid, committing_ != 0 ? ZrRBRuntime::After(sid) : sid);
    // On disk as well: a primary killed before it wrote the abort's
    // position starts from there, also after this replica is opened again.
    runtime->SetBeforeAborts(abortedFromTid_, abortedFromSid_);
    switch_->WriteRuntime();
  }
  committing_ = 0;
  receivedFlags_ &= ~0x1u;
  hasPendingSurr_ = 0;
  Ended(tid, true);
  return 0;
}

// Turns the result of a change into what the stream sees. A transaction without synchronous
// reporting gets 0 and goes on, while the error waits for Committed, which then rolls everything
// back. Only the first such error is kept.
int ZrReplicatorInlet::Changed(uint32_t tid, int result) {
  if (result >= 0) return result;
  if (Synchronous()) return result;
  if (pendingError_ >= 0) SetPendingError(result, tid);
  return 0;
}

// This and the following change methods let the base class apply the change and leave its errors
// to Changed, so none of them rolls back on its own.
int ZrReplicatorInlet::StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  return Changed(tid, ZrInlet::StoreBuffer(tid, sid, ref, image, length));
}

int ZrReplicatorInlet::DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  return Changed(tid, ZrInlet::DeleteBuffer(tid, sid, ref, depthMode));
}

int ZrReplicatorInlet::IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                   ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  return Changed(tid, ZrInlet::IndexMember(tid, sid, ref, indexName, keys, data));
}

int ZrReplicatorInlet::UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                     ZrIndexDataStream* data) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  return Changed(tid, ZrInlet::UnIndexMember(tid, sid, ref, indexName, data));
}

int ZrReplicatorInlet::UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  return Changed(tid, ZrInlet::UpdateDBIdxDescList(tid, sid, list, options));
}

int ZrReplicatorInlet::StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                           uint32_t length) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  return Changed(tid, ZrInlet::StoreInternalRecord(tid, sid, recordType, image, length));
}

// Only notes the counter. Committed applies it, so a transaction that is aborted leaves the
// replica's counter alone.
int ZrReplicatorInlet::SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  const int order = CheckOrder(tid, sid);
  if (order != 0) return order;
  lastSid_ = sid;
  pendingFirstUserSurr_ = id;
  hasPendingSurr_ = 1;
  return 0;
}

int ZrReplicatorInlet::SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  const int order = CheckOrder(tid, sid);
  if (order != 0) {
    // The stream reaches the state of the database: what follows is new.
    if (order > 0 && time.Compare(stamp_) == 0) flags_ |= kActive;
    return order;
  }
  // The stamp is only held here with its flag bit. It reaches the root block with the end of the
  // transaction, whether that is a commit or an abort.
  lastSid_ = sid;
  receivedStamp_ = time;
  receivedFlags_ |= 0x1;
  return 0;
}

// Takes the stamp without an order check and without moving lastSid_. It is written when the next
// transaction ends.
int ZrReplicatorInlet::SetModifyStampForce(const ZrDateTime& time) {
  receivedStamp_ = time;
  receivedFlags_ |= 0x1;
  return 0;
}

// Describes where this replica stands: its last position and both time stamps. The result is a new
// object for the caller, or null when memory runs out.
ZrReplicationInitOperation* ZrReplicatorInlet::CreateInitOperation() {
  ZrSwitchRootBlock* root = switch_ != nullptr ? switch_->GetRootBlock() : nullptr;
  const ZrDateTime created = switch_ != nullptr ? switch_->GetCreationTime() : ZrDateTime::Null();
  const ZrDateTime modified = root != nullptr ? root->GetModificationTime() : ZrDateTime::Null();
  return new (std::nothrow)
      ZrReplicationInitOperation(lastTid_, lastSid_, created, modified, qos_, ZrString(""), 0, nullptr, 0, 0);
}

// ---- ZrReplicatorInletBuffer

ZrReplicatorInletBuffer::ZrReplicatorInletBuffer(ZrReplicatorInlet* inlet)
    : ZrReplicatorInlet(inlet->GetSwitch(), inlet->GetQos(), inlet->UsesTransactionObjects()), inlet_(inlet) {
  // Room for 1000 operations avoids repeated growth in ordinary transactions; it is no limit.
  operations_.reserve(1000);
}

ZrReplicatorInletBuffer::~ZrReplicatorInletBuffer() {
  Clear();
  delete inlet_;
}

ZrReplicatorInletBuffer* CreateReplicatorInletBuffer(ZrReplicatorInlet* inlet) {
  if (inlet == nullptr) return nullptr;
  auto* buffer = new (std::nothrow) ZrReplicatorInletBuffer(inlet);
  // The inlet is taken over even when the buffer cannot be made, so the caller must not delete it
  // after a null result.
  if (buffer == nullptr) delete inlet;
  return buffer;
}

void ZrReplicatorInletBuffer::Clear() {
  for (ZrReplicationBaseOperation* operation : operations_) delete operation;
  operations_.clear();
}

// Takes ownership of the operation until Clear. Null stands for a failed allocation, which lets
// callers pass the result of new without testing it themselves.
int ZrReplicatorInletBuffer::Append(ZrReplicationBaseOperation* operation) {
  if (operation == nullptr) return kOutOfMemory;
  operations_.push_back(operation);
  return 0;
}

int ZrReplicatorInletBuffer::Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid,
                                  uint32_t sid, const ZrDateTime& creation, const ZrDateTime& modification,
                                  uint32_t mode, uint32_t flags) {
  const int result = inlet_->Init(replicatorSwitch, descriptor, tid, sid, creation, modification, mode, flags);
  // The buffer answers for flags and position itself, so these are copied from the inlet, whatever
  // the result of its Init was.
  qos_ = inlet_->GetQos();
  lastTid_ = inlet_->GetLastTid();
  lastSid_ = inlet_->GetLastSid();
  return result;
}

int ZrReplicatorInletBuffer::Deinit() {
  // Operations without a commit are dropped before the inlet is closed and never reach the
  // database.
  Clear();
  return inlet_->Deinit();
}

ZrReplicationInitOperation* ZrReplicatorInletBuffer::CreateInitOperation() { return inlet_->CreateInitOperation(); }

int ZrReplicatorInletBuffer::SetModifyStampForce(const ZrDateTime& time) { return inlet_->SetModifyStampForce(time); }

int ZrReplicatorInletBuffer::IsAsynchronous() const { return inlet_->IsAsynchronous(); }

int ZrReplicatorInletBuffer::GetInfo(uint32_t kind, uint32_t& value) const { return inlet_->GetInfo(kind, value); }

int ZrReplicatorInletBuffer::GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time) {
  return inlet_->GetModifyStamp(tid, sid, time);
}

int ZrReplicatorInletBuffer::Started(uint32_t tid, uint32_t sid) {
  // What is left of an earlier transaction must go first, or it would be replayed with the new
  // one. Order is not checked here; the wrapped inlet does so during the replay.
  Clear();
  return Append(new (std::nothrow) ZrReplicationStartedOperation(tid, sid));
}

int ZrReplicatorInletBuffer::StartCommitting(uint32_t tid, uint32_t sid) {
  return Append(new (std::nothrow) ZrReplicationStartCommittingOperation(tid, sid));
}

// Replays the held operations on the inlet and then commits there. The commit itself is not held
// as an operation, so a buffer that ends with StartCommitting means that the commit is still
// awaited.
int ZrReplicatorInletBuffer::Committed(uint32_t tid, uint32_t sid) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  // An error of one call does not stop the replay: the wrapped inlet keeps
  // it and its commit answers for the transaction.
  for (ZrReplicationBaseOperation* operation : operations_) operation->ExecuteOnInlet(inlet_);
  const int result = inlet_->Committed(tid, sid);
  Clear();
  // The replay moved the inlet, so position and pending error are copied back before the buffer is
  // asked for them.
  lastTid_ = inlet_->GetLastTid();
  lastSid_ = inlet_->GetLastSid();
  pendingError_ = inlet_->GetPendingError();
  return result;
}

int ZrReplicatorInletBuffer::Aborted(uint32_t tid, uint32_t sid) {
  MTXChecker check(kCheckName, kWriter, threadMgr_);
  // The replay moves the inlet's position on; its errors are of no interest.
  inlet_->SetReportEvents(0);
  for (ZrReplicationBaseOperation* operation : operations_) operation->ExecuteOnInlet(inlet_);
  const int result = inlet_->Aborted(tid, sid);
  inlet_->SetReportEvents(1);
  Clear();
  lastTid_ = inlet_->GetLastTid();
  lastSid_ = inlet_->GetLastSid();
  return result;
}

// A transaction is in doubt when its last held operation is the start of committing: the primary
// may have committed without this replica hearing of it. The outputs are left alone when 0 is
// returned.
int ZrReplicatorInletBuffer::InDoubt(uint32_t& tid, uint32_t& sid) const {
  if (operations_.empty() || operations_.back()->OpCode() != zrreplop::kStartCommitting) return 0;
  tid = operations_.back()->tid;
  // The commit comes with the sid after the start of committing's.
  sid = ZrRBRuntime::After(operations_.back()->sid);
  return 1;
}

// Uses the position from which the primary starts again to learn how the transaction ended. With a
// start of committing at 12/7 the commit is 12/8: a start from 12/8 means committed, 12/9 means
// aborted, and any other position drops the operations.
int ZrReplicatorInletBuffer::SettleInDoubt(uint32_t tid, uint32_t sid) {
  uint32_t heldTid = 0;
  uint32_t commitSid = 0;
  if (InDoubt(heldTid, commitSid) == 0) return 0;
  if (tid == heldTid && sid == commitSid) return Committed(heldTid, commitSid);
  // A primary that aborted the transaction stands one past the abort's sid.
  if (tid == heldTid && sid == ZrRBRuntime::After(commitSid)) return Aborted(heldTid, commitSid);
  // Never received, as far as the replica goes: the primary's next
  // transaction comes with the same tid.
  Clear();
  return 0;
}

// Tells in advance whether Init would refuse this primary once the transaction in doubt is
// settled, without settling it. A primary that is going to be refused must not decide about the
// held transaction. Returns 0 when nothing is in doubt.
int ZrReplicatorInletBuffer::CheckInDoubtInit(uint32_t tid, uint32_t sid, const ZrDateTime& creation,
                                              const ZrDateTime& modification, uint32_t qos) const {
  uint32_t heldTid = 0;
  uint32_t commitSid = 0;
  if (InDoubt(heldTid, commitSid) == 0 || switch_ == nullptr) return 0;
  // The checks of Init, in its order, against the replica as the settling
  // leaves it.
  uint32_t reason = 0;
  // True when the given flags do not tolerate the refusal. They come from the caller, not from
  // qos_, since the new opening may bring other flags.
  auto stands = [&](int refusal, uint32_t kind) { return handleErrQos(refusal, qos, kind, reason) < 0; };
  if (switch_->IsReplicating() != 0 && stands(kCascading, kKindOpening)) return kCascading;
  // True for the two positions that SettleInDoubt takes as a commit or an abort.
  const bool ends = tid == heldTid && (sid == commitSid || sid == ZrRBRuntime::After(commitSid));
  ZrSwitchRootBlock* root = switch_->GetRootBlock();
  ZrDateTime expected = root != nullptr ? root->GetModificationTime() : ZrDateTime::Null();
  // Both endings write the held stamp to the root block, so the replica will carry that one and
  // not its present one. With several stamps held, the last one counts, as it does in the replay.
  if (ends) {
    for (ZrReplicationBaseOperation* operation : operations_)
      if (operation->OpCode() == zrreplop::kSetModifyStamp)
        expected = static_cast<ZrReplicationSetModifyStampOperation*>(operation)->modStamp;
  }
  if (switch_->GetCreationTime().Compare(creation) != 0) {
    if (stands(kOtherCreation, kKindOpening)) return kOtherCreation;
  } else if (expected.Compare(modification) != 0 && stands(kOtherModification, kKindOpening)) {
    return kOtherModification;
  }
  // A settled transaction leaves the replica at the primary's position, so the order is checked
  // only when the operations are going to be dropped.
  if (!ends && inlet_->TakesStart(tid, sid) == 0 && stands(ZR_REPL_ORDER_ERROR, kKindOrder)) return ZR_REPL_ORDER_ERROR;
  return 0;
}

int ZrReplicatorInletBuffer::StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image,
                                         uint32_t length) {
  auto* copy = new (std::nothrow) MemFile();
  if (copy == nullptr) return kOutOfMemory;
  // A copy: the caller's operation may still be logged after this.
  if (image != nullptr) *copy = *image;
  auto* operation = new (std::nothrow) ZrReplicationStoreBufferOperation(tid, sid, ref, copy, length);
  if (operation == nullptr) {
    delete copy;
    return kOutOfMemory;
  }
  // From here on the copy belongs to the operation and goes with it. Before this point it had to
  // be deleted by hand.
  operation->owned = ZR_REPL_OWNS;
  // A new object needs room of its own on the replica.
  if (ref.id.base == 0) {
    ZrLocalAdmin* admin = switch_->GetLocalAdmin();
    const uint32_t unit = admin != nullptr ? admin->GetDataBlockSize() : 0;
    // The length is rounded up to whole blocks: with a block size of 4096, 5000 bytes need 2
    // blocks and 4096 bytes need 1. The inlet adds these up and reserves them when the replay
    // reaches Started.
    if (unit != 0) inlet_->AddStorageClusters((length + unit - 1) / unit);
  }
  return Append(operation);
}

int ZrReplicatorInletBuffer::DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) {
  return Append(new (std::nothrow) ZrReplicationDeleteBufferOperation(tid, sid, ref, depthMode));
}

namespace {

// Makes a copy that can outlive the caller's streams and images. A clone that is no replication
// operation is deleted, and the null result makes Append report that memory ran out.
ZrReplicationBaseOperation* DeepCopy(ZrShellOperation& operation) {
  ZrShellOperation* clone = operation.Clone(1);
  ZrReplicationBaseOperation* copy = clone != nullptr ? clone->cast2ReplicationOperation() : nullptr;
  if (copy == nullptr) delete clone;
  return copy;
}

}  // namespace

int ZrReplicatorInletBuffer::IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                         ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  // The local operation only wraps the caller's arguments for the cloning and ends with this call;
  // the buffer keeps the deep copy. The next three methods work in the same way.
  ZrReplicationIndexMemberOperation operation(tid, sid, ref, indexName, keys, data);
  return Append(DeepCopy(operation));
}

int ZrReplicatorInletBuffer::UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                           ZrIndexDataStream* data) {
  ZrReplicationUnIndexMemberOperation operation(tid, sid, ref, indexName, data);
  return Append(DeepCopy(operation));
}

int ZrReplicatorInletBuffer::UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list,
                                                 uint32_t options) {
  ZrReplicationUpdateDBIdxDescListOperation operation(tid, sid, nullptr, list, options);
  return Append(DeepCopy(operation));
}

int ZrReplicatorInletBuffer::StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                                 uint32_t length) {
  ZrReplicationStoreInternalRecordOperation operation(tid, sid, recordType, image, length);
  return Append(DeepCopy(operation));
}

int ZrReplicatorInletBuffer::SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) {
  return Append(new (std::nothrow) ZrReplicationSetFirstUserSurrOperation(tid, sid, id));
}

int ZrReplicatorInletBuffer::SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  return Append(new (std::nothrow) ZrReplicationSetModifyStampOperation(tid, sid, time));
}

// Hands the held operations to a queue instead of the replica, in the order of their arrival, and
// stops at the first error. The buffer is emptied in either case, so a failed move cannot be
// repeated. Without a queue the operations are just dropped.
int ZrReplicatorInletBuffer::MoveOperations2Log(ZrOperationQueue* queue) {
  int result = 0;
  if (queue != nullptr) {
    for (ZrReplicationBaseOperation* operation : operations_) {
      result = queue->Execute(operation);
      if (result < 0) break;
    }
  }
  Clear();
  return result < 0 ? result : 0;
}
