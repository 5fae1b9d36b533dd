// The replicator target, the transaction buffer of the buffered scenarios
// and the inlet that records the last change while a replica is created.
#include <new>

#include "zrbase.h"
#include "zrreplica.h"
#include "zrreplops.h"
#include "zrrepswitch.h"

// ---- ZrInitRecordingInlet

ZrInitRecordingInlet::ZrInitRecordingInlet(uint32_t tid, uint32_t sid, const ZrDateTime& time)
    : ZrInlet(nullptr, 0), tid_(tid), sid_(sid), time_(time) {}

// Keeps the modification time, not the creation time passed before it, since SendPendingInit later
// copies the recorded values into the init operation.
int ZrInitRecordingInlet::Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t tid, uint32_t sid, const ZrDateTime&,
                               const ZrDateTime& modification, uint32_t, uint32_t) {
  time_ = modification;
  return Note(tid, sid);
}

int ZrInitRecordingInlet::SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  time_ = time;
  return Note(tid, sid);
}

// ---- ZrReplicatorTxnBuffer

ZrReplicatorTxnBuffer::ZrReplicatorTxnBuffer(uint32_t qos, ZrThreadMgr* manager) : scenario_(qos & ~0xF0000u) {
  // Confirmed deferred alternates between two transactions and needs both queues. Other scenarios
  // fill only queues_[0], so code that walks the array tests for null.
  const int count = (scenario_ & 0x0FF00000u) == zrreplica::kBufferedConfirmedDeferred ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    queues_[i] = new ZrTransientOperationQueue();
    queues_[i]->SetThreadMgr(manager);
  }
}

ZrReplicatorTxnBuffer::~ZrReplicatorTxnBuffer() {
  for (ZrTransientOperationQueue* queue : queues_) delete queue;
}

uint32_t ZrReplicatorTxnBuffer::Count(ZrTransientOperationQueue* queue) {
  uint32_t count = 0;
  if (queue != nullptr) queue->GetCount(count);
  return count;
}

void ZrReplicatorTxnBuffer::Clear() {
  for (ZrTransientOperationQueue* queue : queues_)
    if (queue != nullptr) queue->Clear();
}

// Files one operation under the current transaction. An operation with sid 1 opens a new
// transaction, and its stamp pairs the current time with the tid and sid of the operation before
// it, the point the replica must have reached for this transaction to follow.
int ZrReplicatorTxnBuffer::Add(ZrReplicationBaseOperation* operation, const ZrDateTime& now) {
  // The error-handling bits of the low word are no part of the scenario.
  const uint32_t scenario = scenario_ & 0x0FF00000u;
  if (operation == nullptr) return zrreplica::kNotSupported;
  if (scenario == zrreplica::kBufferedHighAvailability) {
    // One transaction is kept here: the previous one is dropped as soon as the next begins.
    if (operation->sid == 1) {
      queues_[0]->Clear();
      stamps_[0] = Stamp{now, lastTid_, lastSid_};
    }
    current_ = 0;
  } else if (scenario == zrreplica::kBufferedConfirmedDeferred) {
    if (operation->sid == 1) {
      const int other = 1 - current_;
      // With both queues filled, the one that is not current holds the older transaction and is
      // emptied for reuse. Starting from current_ 0 and empty queues, transactions A, B and C go
      // to queues 1, 0 and 1, and C displaces A.
      if (Count(queues_[0]) != 0 && Count(queues_[1]) != 0) queues_[other]->Clear();
      current_ = other;
      stamps_[current_] = Stamp{now, lastTid_, lastSid_};
    }
  } else {
    return zrreplica::kNotSupported;
  }
  const int result = queues_[current_]->Execute(operation);
  // Returning here leaves the last tid and sid at the previous operation, so they never name one
  // that was not queued.
  if (result < 0) return result;
  const unsigned long code = operation->OpCode();
  lastTid_ = operation->tid;
  // The switch moves one past an abort that took the commit's number.
  lastSid_ = code == zrreplop::kAborted && committing_ ? ZrRBRuntime::After(operation->sid) : operation->sid;
  // Set after lastSid_ is computed, because that line needs to know whether the previous operation
  // started a commit. Any other operation resets the flag.
  committing_ = code == zrreplop::kStartCommitting || code == zrreplop::kAsyncStartCommitting;
  return 0;
}

// Lists the filled queues, older transaction first, and returns how many entries of order are
// valid. With both filled and current_ 0, order becomes 1, 0.
int ZrReplicatorTxnBuffer::Ordered(int order[2]) const {
  int n = 0;
  if (queues_[1] != nullptr && Count(queues_[0]) != 0 && Count(queues_[1]) != 0) {
    order[0] = 1 - current_;
    order[1] = current_;
    return 2;
  }
  for (int i = 0; i < 2; ++i)
    if (queues_[i] != nullptr && Count(queues_[i]) != 0) order[n++] = i;
  return n;
}

// ---- ZrReplicatorTarget

ZrReplicatorTarget::ZrReplicatorTarget(ZrBase* base, uint32_t qos, ZrReplicatorAgent* agent)
    : base_(base), agent_(agent) {
  // If this allocation yields null, the target still works: ForwardOperation skips buffering when
  // there is no buffer.
  if ((qos & zrreplica::kBufferedScenario) != 0)
    txnBuffer_ = new (std::nothrow) ZrReplicatorTxnBuffer(qos, agent != nullptr ? agent->threadMgr_ : nullptr);
}

ZrReplicatorTarget::~ZrReplicatorTarget() {
  delete initInlet_;
  if (bufferLog_ != nullptr) bufferLog_->Release();
  delete remote_;
  delete pendingInit_;
  delete txnBuffer_;
  state_ = kIdle;
}

int ZrReplicatorTarget::SetState(int state) {
  // Disabled is final: later state changes are ignored, though the call still returns 0.
  if (state_ != kDisabled) state_ = state;
  return 0;
}

int ZrReplicatorTarget::IsStopRequested() {
  return agent_ != nullptr && agent_->handler_ != nullptr ? agent_->handler_->IsStopRequested() : 0;
}

void ZrReplicatorTarget::DisableReplicatorTxnBuffer(ZrReplicationBaseOperation* operation) {
  delete txnBuffer_;
  txnBuffer_ = nullptr;
  if (agent_ != nullptr)
    agent_->WriteEvent("ZrReplicatorTarget::DisableReplicatorTxnBuffer", zrreplica::kEventTxnBufferDropped,
                       operation->tid, operation->sid);
}

// Routes an operation by state: to the recording inlet while creating, to the log while buffering,
// and to the transaction buffer and then the remote while online. Halted fills the transaction
// buffer but sends nothing.
int ZrReplicatorTarget::ForwardOperation(ZrReplicationBaseOperation* operation) {
  switch (state_) {
    case kCreating:
      if (initInlet_ == nullptr) return zrreplica::kNotSupported;
      return operation->ExecuteOnInlet(initInlet_);
    case kBuffering: {
      if (bufferLog_ == nullptr) return zrreplica::kNotSupported;
      const int result = bufferLog_->Append(operation);
      if (result < 0) {
        // A log that missed an operation can't be replayed completely, so the target is disabled.
        // This caller gets the error; later operations return 0 from the disabled case.
        state_ = kDisabled;
        if (agent_ != nullptr && agent_->handler_ != nullptr) agent_->handler_->RequestStop();
      }
      return result;
    }
    case kOnline:
    case kHalted: {
      int result = 0;
      if (operation->OpCode() != zrreplop::kDeinit && txnBuffer_ != nullptr) {
        ZrDateTime now = ZrDateTime::Null();
        uint32_t tid = 0;
        uint32_t sid = 0;
        if (agent_ != nullptr) agent_->GetStamps(now, tid, sid);
        result = txnBuffer_->Add(operation, now);
        if (result < 0) {
          DisableReplicatorTxnBuffer(operation);
          // Losing the transaction buffer must not fail the operation, which still goes to the
          // remote when online.
          result = 0;
        }
      }
      if (state_ == kOnline && remote_ != nullptr) return remote_->Execute(operation);
      return result;
    }
    case kDisabled:
      return 0;
    default:
      return zrreplica::kNotSupported;
  }
}

// Unlike ForwardOperation, this creates the remote target on demand. Kind 4 joins the log while
// buffering, keeping its place among the logged operations.
int ZrReplicatorTarget::SendOperation(ZrReplicationBaseOperation* operation, ZrBase* base, int kind) {
  if (kind == 4 && state_ == kBuffering) return ForwardOperation(operation);
  if (base == nullptr) return 0;
  ZrRemoteReplicatorTarget* remote = nullptr;
  const int result = RemoteTarget(remote);
  if (result != 0) return result;
  return remote->Execute(operation);
}

int ZrReplicatorTarget::SendDeinit(ZrReplicationBaseOperation* operation) {
  // ForwardOperation would silently drop the operation in this state, so an existing remote is
  // called directly.
  if (state_ == kDisabled) return remote_ != nullptr ? remote_->Execute(operation) : 0;
  return ForwardOperation(operation);
}

int ZrReplicatorTarget::OpenBufferLog(ZrBase* base, const ZrString& name, int existingOnly) {
  if (bufferLog_ != nullptr) return zrreplica::kNotSupported;
  ZrPersistentOperationQueue* queue = agent_ != nullptr ? agent_->NewPersistentQueue() : nullptr;
  if (queue == nullptr) return zrreplica::kNoMemory;
  const int result = queue->Open(base, name, existingOnly);
  if (result < 0) {
    queue->Release();
    return result;
  }
  // Assigned only after a successful open, so a non-null bufferLog_ is always an open log.
  bufferLog_ = queue;
  return result;
}

int ZrReplicatorTarget::CloseBufferLog(ZrBase* base, const ZrString& name, int openFirst) {
  // Opens an existing log just so that it can be deleted below.
  if (openFirst != 0 && bufferLog_ == nullptr) {
    const int opened = OpenBufferLog(base, name, 1);
    if (opened < 0) return opened;
  }
  if (bufferLog_ == nullptr) return 0;
  const int result = bufferLog_->CloseAndDelete();
  // The reference is given up even when deletion fails; the caller learns of that only through the
  // result.
  bufferLog_->Release();
  bufferLog_ = nullptr;
  return result;
}

int ZrReplicatorTarget::CreateInitInlet(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  if (initInlet_ != nullptr) return zrreplica::kNotSupported;
  initInlet_ = new (std::nothrow) ZrInitRecordingInlet(tid, sid, time);
  return initInlet_ != nullptr ? 0 : zrreplica::kNoMemory;
}

// Creates the remote on first use and caches it. The target keeps ownership, and DropRemoteTarget
// invalidates pointers handed out here.
int ZrReplicatorTarget::RemoteTarget(ZrRemoteReplicatorTarget*& target) {
  target = remote_;
  if (remote_ != nullptr) return 0;
  if (agent_ == nullptr) return zrreplica::kNotSupported;
  int result = 0;
  remote_ = agent_->MakeRemoteTarget(result);
  if (remote_ == nullptr) return result != 0 ? result : zrreplica::kNoMemory;
  target = remote_;
  return 0;
}

void ZrReplicatorTarget::DropRemoteTarget() {
  delete remote_;
  remote_ = nullptr;
}

int ZrReplicatorTarget::BufferLogSize(uint32_t& size) {
  if (bufferLog_ == nullptr) return zrreplica::kNotBuffering;
  return bufferLog_->GetSize(size);
}

// Takes ownership of the operation and deletes any earlier one still pending.
void ZrReplicatorTarget::SetPendingInit(ZrReplicationInitOperation* operation) {
  delete pendingInit_;
  pendingInit_ = operation;
}

int ZrReplicatorTarget::SendPendingInit() {
  ZrReplicationInitOperation* init = pendingInit_;
  pendingInit_ = nullptr;
  if (init == nullptr) return 0;
  // The inlet's last recorded change replaces the operation's own stamp, so the init reflects
  // changes made during creation. The inlet has then done its work, and CreateInitInlet can be
  // called again.
  if (initInlet_ != nullptr) {
    init->tid = initInlet_->RecordedTid();
    init->sid = initInlet_->RecordedSid();
    init->modified = initInlet_->RecordedTime();
    delete initInlet_;
    initInlet_ = nullptr;
  }
  // Outside the buffering state the operation is discarded and 0 returned, so the state must be
  // set before this call.
  const int result = state_ == kBuffering ? ForwardOperation(init) : 0;
  delete init;
  return result;
}
