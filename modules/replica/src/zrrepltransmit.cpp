// Bringing a buffering replica online: the primary buffer log is sent in
// passes while writers go on; the pass whose tail fits under the threshold
// keeps the lock, so that nothing new reaches the log before the target
// goes online.
#include <memory>
#include <string>

#include "zrbase.h"
#include "zrexcept.h"
#include "zrreplica.h"
#include "zrreplops.h"
#include "zrthread.h"

using namespace zrreplica;

namespace {

// A value out of range is replaced by the fallback, not clamped: a maxTransmitBufferSize of 150
// becomes 20, not 100.
int32_t InRange(int32_t value, int32_t low, int32_t high, int32_t fallback) {
  return value < low || value > high ? fallback : value;
}

bool IsCommit(ZrReplicationBaseOperation* operation) {
  const unsigned long code = operation->OpCode();
  return code == zrreplop::kCommitted || code == zrreplop::kAsyncCommitted || code == zrreplop::kDeferredCommitted;
}

}  // namespace

// A setting that ConfigLong does not deliver keeps the value the caller's structure already had.
void ZrReplicatorAgent::ReadSettings(ZrTransmitSettings& settings) {
  int32_t value = 0;
  if (ConfigLong("maxTransmitBufferSize", value, true))
    settings.maxTransmitBufferSize = InRange(value, 0, 100, 20);
  if (ConfigLong("minTransmitBufferSizeKB", value, true))
    settings.minTransmitBufferSizeKB = InRange(value, 0, 0x7FFFFFFF, 5000);
  if (ConfigLong("addReplicaTransmitThresholdIncInPercent", value, false))
    settings.thresholdIncInPercent = InRange(value, 1, 100, 100);
  if (ConfigLong("addReplicaTransmitNumLowRounds", value, false))
    settings.numLowRounds = InRange(value, 0, 100, 10);
  if (ConfigLong("addReplicaVerbose", value, false)) settings.verbose = value != 0;
}

// Called with the caller's lock held, which is given up for the connection and the transmission
// and taken again before the return. A negative result is an error, a positive one a warning from
// the replica.
int ZrReplicatorAgent::SynchronizeReplicaOnline() {
  if (target_ == nullptr) return kNotBuffering;
  // 1.
  if (target_->GetState() != ZrReplicatorTarget::kBuffering) {
    if (connected_ != 0 || (qos_ & kBufferedScenario) == 0) return kNotBuffering;
    if (ActivateImplicitBuffering(0) < 0) return kImplicitFailed;
    // Implicit buffering may answer success and still leave no buffering target, so target and
    // state are read again.
    if (target_ == nullptr || target_->GetState() != ZrReplicatorTarget::kBuffering) return kImplicitFailed;
  }
  // 2.
  if (connected_ != 0) return kConnected;
  // 3.
  handler_->Enter();
  ReleaseCallerLock("ZrReplicatorAgent::SynchronizeReplicaOnline");
  // 4.
  int result = ConnectReplica();
  if (result >= 0) {
    result = TransmitBufferedOperations(1, 1);
    // Only an error drops the connection; a warning leaves the replica online and connected.
    if (result < 0) DisconnectReplicaServer();
  }
  Information(result < 0 ? "Synchronizing replica database failed" : "Synchronizing replica database finished",
              result);
  // 5.
  TakeCallerLock("ZrReplicatorAgent::SynchronizeReplicaOnline");
  // Pairs with handler_->Enter(). When the agent was released during the transmission, this last
  // step frees it, so after Destroy() only the local result may be used.
  if (EndOfStep()) {
    Destroy();
    return result < 0 ? result : kStopRequested;
  }
  return result;
}

// Joins a replica that is already past the buffer's init. Operations are pulled until the one at
// the replica's tid and sid; if that is a commit, a copy of the init stamped with this position is
// sent. With transactions 1 to 3 of four operations each and the replica at 2/4, the caller goes
// on with 3/1. At 2/2, inside a transaction, the answer is kOrder. The iterator, remaining and
// position are the caller's, so its loop continues behind the commit.
int ZrReplicatorAgent::Skip(ZrOperationQueueIterator* iterator, ZrReplicationInitOperation* init,
                            uint32_t& remaining, uint32_t& position, ZrRemoteReplicatorTarget* remote, int& synced) {
  const uint32_t tid = init->replicaTid;
  const uint32_t sid = init->replicaSid;
  ZrDateTime stamp = init->replicaModified;
  for (;;) {
    const int pulled = iterator->Next(remaining, position);
    if (pulled == ZR_OPQUEUE_END) return 0;  // not found: still unsynchronised
    if (pulled < 0) return pulled;
    ZrReplicationBaseOperation* operation = iterator->Current();
    if (operation == nullptr) return 0;
    // Follows the stamps on the way, so that the copied init carries the modification time valid
    // at the commit.
    if (operation->OpCode() == zrreplop::kSetModifyStamp)
      stamp = static_cast<ZrReplicationSetModifyStampOperation*>(operation)->modStamp;
    const bool found = operation->tid == tid && operation->sid == sid;
    const bool commit = found && IsCommit(operation);
    // Both tests above read the operation, so they must come before its release.
    iterator->ReleaseOperation(operation);
    if (!found) continue;
    if (!commit) return kOrder;
    // The clone owns the object; base and copy only point into it.
    std::unique_ptr<ZrShellOperation> clone(init->Clone(1));
    ZrReplicationBaseOperation* base = clone ? clone->cast2ReplicationOperation() : nullptr;
    ZrReplicationInitOperation* copy = base != nullptr ? base->cast2ZrReplicationInitOperation() : nullptr;
    if (copy == nullptr) return kNoMemory;
    copy->tid = tid;
    copy->sid = sid;
    copy->modified = stamp;
    copy->replicaId = 0;
    const int result = remote->Execute(copy);
    if (result >= 0) synced = 1;
    return result < 0 ? result : 0;
  }
}

// Takes and releases the pass lock itself and returns without it. The result is the first error,
// or else the first warning the replica gave.
int ZrReplicatorAgent::TransmitBufferedOperations(int keepBufferOnFailure, int applySizeLimit) {
  // 1.
  if (primary_ != nullptr && primary_->GetExcept() != nullptr) primary_->GetExcept()->ResetPending(0);
  ZrTransmitSettings settings;
  ReadSettings(settings);
  int32_t priority = 0;
  if (applySizeLimit != 0 && ConfigLong("synchronizeReplicaOnlineThreadPriority", priority, false) &&
      priority >= ZrThreadPriorityNone && priority <= ZrThreadPriorityHighest)
    ZrThreadPriority(long2ZrThreadPriority(priority));
  // 2.
  uint32_t clusterSize = 0;
  uint32_t clusterCount = 0;
  DataFileInfo(clusterSize, clusterCount);
  // The larger of a share of the data file and a minimum in KB: 1000 clusters of 4096 bytes at 20
  // percent give 819200, so a minimum of 5000 KB wins with 5120000.
  transmitLimit_ = TransmitLimit(clusterSize, clusterCount, settings.maxTransmitBufferSize,
                                 settings.minTransmitBufferSizeKB);
  passThresholds_.clear();
  exclusivePass_ = -1;
  // 3. A stop asked for at the message ends the transmission before it
  // starts.
  int error = Information("Transmitting buffered operations", 0);
  ZrPersistentOperationQueue* log = target_ != nullptr ? target_->GetBufferLog() : nullptr;
  if (log == nullptr) return kNotBuffering;
  ZrOperationQueueIterator* iterator = error >= 0 ? log->CreateIterator(error, GetEncryption()) : nullptr;
  ZrRemoteReplicatorTarget* remote = nullptr;
  if (iterator != nullptr) error = target_->RemoteTarget(remote);
  else if (error >= 0) error = kNoMemory;
  int warning = 0;
  int synced = 0;
  int lastPercent = -1;
  uint32_t sent = 0;
  uint32_t threshold = kFirstThreshold;
  bool locked = false;
  // 4.
  for (int pass = 0; error >= 0; ++pass) {
    if (pass > kMaxPasses) break;
    // The threshold grows only after the low rounds. With 10 of them and 100 percent, passes 0 to
    // 10 use 150, pass 11 uses 300 and pass 12 uses 600. The product is formed in 64 bits so that
    // it cannot overflow.
    if (pass > settings.numLowRounds)
      threshold += static_cast<uint32_t>(static_cast<uint64_t>(threshold) * settings.thresholdIncInPercent / 100);
    passThresholds_.push_back(threshold);
    // 5.
    if (!locked) {
      TakePassLock();
      locked = true;
    }
    // Asked after the lock is taken, so a stop that came during the wait is seen.
    if (handler_->IsStopRequested()) {
      error = kStopRequested;
      break;
    }
    // 6.
    uint32_t remaining = 0;
    uint32_t position = 0;
    int pulled = iterator->Next(remaining, position);
    // An empty log ends here in pass 0 as well; synced is then still 0 and the result becomes
    // kNotSynchronised.
    if (pulled == ZR_OPQUEUE_END) {
      // Nothing new since the last pass: this pass holds the lock with an
      // empty tail, so it is the exclusive one.
      exclusivePass_ = pass;
      break;
    }
    if (pulled < 0) {
      error = pulled;
      break;
    }
    if (settings.verbose != 0) {
      error = Information(("numRounds:" + std::to_string(pass) + " exclusiveThreshold:" + std::to_string(threshold) +
                           " originalRemain:" + std::to_string(remaining))
                              .c_str(),
                          0);
      if (error < 0) break;
    }
    remainingSize_ = static_cast<int32_t>(remaining);
    remainingValid_ = 1;
    // Checked in each pass, since writers can make the tail grow. A limit of 0 refuses any tail
    // that is not empty.
    if (applySizeLimit != 0 && static_cast<int64_t>(remaining) > transmitLimit_) {
      error = kOverLimit;
      break;
    }
    // 7.
    const bool exclusive = pass != 0 && remaining <= threshold;
    if (exclusive) {
      exclusivePass_ = pass;
      // Makes the loop end after this pass, with the lock still held.
      pass = kMaxPasses;
    } else {
      ReleasePassLock();
      locked = false;
    }
    // 8.
    const uint64_t end = static_cast<uint64_t>(position) + remaining;
    for (;;) {
      ZrReplicationBaseOperation* operation = iterator->Current();
      if (operation == nullptr) break;
      ZrReplicationInitOperation* init = operation->cast2ZrReplicationInitOperation();
      if (init != nullptr) {
        // From the buffer, with the primary's encryption description,
        // dictionary stamps and the agent's identifier.
        init->flags |= 1;
        FillInit(*init);
      }
      int result = remote->Execute(operation);
      if (result > 0 && warning == 0) warning = result;
      // Until the replica has accepted an init, a refusal for order is passed to Skip, but only
      // when the replica is ahead of the buffer. Other errors end the transmission.
      if (synced == 0) {
        if (result >= 0) {
          synced = 1;
        } else if (init != nullptr && ((result == kOrder && init->tid < init->replicaTid) ||
                                       (result == kOrderByTime &&
                                        init->modified.Compare(init->replicaModified) < 0))) {
          result = Skip(iterator, init, remaining, position, remote, synced);
        }
      } else if (result > 0) {
        result = 0;
      }
      // Must follow Skip, which still reads the init held in this operation.
      iterator->ReleaseOperation(operation);
      if (result < 0) {
        error = result;
        break;
      }
      if (handler_->IsStopRequested()) {
        error = kStopRequested;
        break;
      }
      // 9.
      if (!exclusive && sent % kProgressStep == 0) {
        // The added 1 avoids a division by zero for a short log and keeps the value below 100 up
        // to the end: 650 of 650 gives 92. The 100 is reported only once the target is online.
        const int percent = static_cast<int>(position / (end / 100 + 1));
        if (percent != lastPercent && percent < 100) {
          lastPercent = percent;
          const int answer = Progress(percent);
          if (answer < 0) {
            error = answer;
            break;
          }
        }
      }
      ++sent;
      if (position >= end) break;
      pulled = iterator->Next(remaining, position);
      if (pulled == ZR_OPQUEUE_END) break;
      if (pulled < 0) {
        error = pulled;
        break;
      }
      remainingSize_ = static_cast<int32_t>(remaining);
    }
    // 10.
    if (error < 0) break;
  }
  // An error during an unlocked pass arrives here without the lock, which the state change and the
  // closing of the log need.
  if (!locked) {
    TakePassLock();
    locked = true;
  }
  // 11.
  if (iterator != nullptr) iterator->Close();
  const bool stop = handler_->IsStopRequested() != 0;
  if (synced != 0 && error >= 0) {
    // Set before the lock is released, so the next writer's changes go straight to the replica.
    target_->SetState(ZrReplicatorTarget::kOnline);
    Progress(100);
    target_->CloseBufferLog(primary_, bufferLogName_, 0);
    remainingSize_ = 0;
  } else {
    // No error, but no init was accepted either, as when Skip did not find the replica's position.
    if (error >= 0) error = kNotSynchronised;
    if (keepBufferOnFailure != 0 && !stop) {
      // Writers go on filling the log, and a later synchronisation can start from it.
      target_->SetState(ZrReplicatorTarget::kBuffering);
    } else if (keepBufferOnFailure != 0) {
      // Released while synchronising: the buffer log keeps what the
      // replica has not received, for the next start in buffering.
      target_->SetState(ZrReplicatorTarget::kDisabled);
    } else {
      // Without keepBufferOnFailure the log is given up together with the target.
      target_->SetState(ZrReplicatorTarget::kDisabled);
      target_->CloseBufferLog(primary_, bufferLogName_, 0);
    }
  }
  // 12.
  ReleasePassLock();
  if (error < 0) return error;
  return warning;
}
