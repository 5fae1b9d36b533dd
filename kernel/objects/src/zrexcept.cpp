// The exception hub of a base and its local form, which hands every report
// to the base's callback hub in the calling thread: pending steps counted
// against the hub's interval, a stop answer kept until the next action
// starts, watch notes through the bucket registry and broadcasts by their
// flags.
#include "zrexcept.h"

#include "zradmin.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrcond.h"
#include "zrerrcodes.h"
#include "zrexcmgr.h"
#include "zrmgr.h"
#include "zrtrares.h"
#include "zrtransaction.h"

namespace {

// The answer of a pending step that stops the running action; it stays
// until the next reset.
const int kStopAnswer = 4;

ZrExcMgr* Hub(ZrBase* base) { return base != nullptr ? base->GetExcMgr(1) : nullptr; }

}  // namespace

// ---- ZrExcept

ZrExcept::ZrExcept(ZrBase* base) : ZrComReg(base, kRegistration), base_(base) {}

ZrExcept::~ZrExcept() { delete eventSource_; }

void ZrExcept::GetName1(ZrString&) {}

void ZrExcept::ResetPending(uint32_t value) {
  ZrExcMgr* hub = Hub(base_);
  if (hub != nullptr) hub->SetPendingState(0);
  resetValue_ = value;
  pendingCounter_ = 0;
  const int32_t rate = hub != nullptr ? hub->GetPendingRate() : 0;
  pendingInterval_ = rate > 0 ? static_cast<uint32_t>(rate) : 0;
}

int32_t ZrExcept::TakePendingAsyncError() {
  int32_t error = pendingAsyncError_.load();
  while (error < 0 && !pendingAsyncError_.compare_exchange_weak(error, 0)) {
  }
  return error;
}

unsigned short ZrExcept::TestIfPending() {
  if (pendingInterval_ == 0) return 0;
  if (pendingInterval_ == 1) return 1;
  return pendingCounter_++ % pendingInterval_ == 0 ? 1 : 0;
}

int ZrExcept::DisableFurtherEvents() {
  return eventSource_ != nullptr ? eventSource_->WaitForZero(static_cast<uint32_t>(-1)) : 0;
}

int ZrExcept::EnableFurtherEvents() { return eventSource_ != nullptr ? eventSource_->Reset() : 0; }

void ZrExcept::SetEventSource(ZrResourceWatcher* source) {
  if (source == eventSource_) return;
  delete eventSource_;
  eventSource_ = source;
}

// ---- ZrLocalExcept

ZrLocalExcept::ZrLocalExcept(ZrBase* base) : ZrExcept(base) {}

ZrLocalExcept::~ZrLocalExcept() = default;

int ZrLocalExcept::ActionStarting() {
  if ((flags_ & kDeliveryOn) == 0) return 0;
  ResetPending(0);
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->ActionStarting() : 0;
}

int ZrLocalExcept::ActionPending(short percent) {
  if ((flags_ & kDeliveryOn) == 0) return 0;
  ZrExcMgr* hub = Hub(base_);
  if (hub == nullptr) return 0;
  if (hub->GetPendingState() == kStopAnswer) return kStopAnswer;
  const int answer = TestIfPending() != 0 ? hub->ActionPending(percent) : 0;
  hub->SetPendingState(answer);
  return answer;
}

int ZrLocalExcept::ActionTerminated() {
  if ((flags_ & kDeliveryOn) == 0) return 0;
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->ActionTerminated() : 0;
}

namespace {

// Makes a transaction the base's current one and puts the previous one back.
class CurrentTransactionScope {
 public:
  CurrentTransactionScope(ZrBase* base, const ZrTransaction* transaction)
      : base_(base), previous_(base->SetCurrentTransaction(transaction)) {}
  ~CurrentTransactionScope() { base_->SetCurrentTransaction(previous_); }
  CurrentTransactionScope(const CurrentTransactionScope&) = delete;
  CurrentTransactionScope& operator=(const CurrentTransactionScope&) = delete;

 private:
  ZrBase* base_;
  ZrTransaction* previous_;
};

}  // namespace

int ZrLocalExcept::Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
                         ZrPersClassBuffer*) {
  if ((flags_ & kDeliveryOn) == 0 || base_ == nullptr) return 0;
  ZrAdmin* admin = base_->GetAdmin();
  ZrMgr* mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (mgr == nullptr) return 0;
  // The bucket registry takes its own critical section inside the lock.
  MTXChecker guard("ZrLocalExcept::Watch", 0, base_);
  CurrentTransactionScope current(base_, transaction);
  return mgr->Watch(const_cast<ZrTransaction*>(transaction), note, watch);
}

int ZrLocalExcept::Information(ZrInformation& information) {
  if ((flags_ & kDeliveryOn) == 0) return 0;
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->Information(information) : 0;
}

int ZrLocalExcept::Broadcast(ZrDBBroadcast& broadcast) {
  if ((flags_ & kDeliveryOn) == 0) return 0;
  // 1. What the base itself does with it.
  if ((broadcast.flags & ZR_BROADCAST_HANDLE) != 0) {
    if (broadcast.kind == ZR_BROADCAST_KIND_ADMIN) {
      ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
      if (admin != nullptr) admin->HandleBroadcast(broadcast.text);
    } else if (broadcast.kind != ZR_BROADCAST_KIND_NONE) {
      broadcast.code = ERR_ZR_INVALID_PARAMETER;
    }
  }
  // 2. and 3.
  if ((broadcast.flags & ZR_BROADCAST_NO_DELIVERY) != 0 || base_ == nullptr) return 0;
  MTXChecker guard("ZrLocalExcept::Broadcast", 0, base_);
  // 4. The base's own callbacks.
  if ((broadcast.flags & ZR_BROADCAST_BASE) != 0) {
    ZrExcMgr* hub = base_->GetExcMgr(0);
    const int answer = hub != nullptr ? hub->Information(broadcast) : 0;
    if (answer < 0) return answer;
  }
  // 5. The callbacks of every transaction working on the base.
  if ((broadcast.flags & ZR_BROADCAST_TRANSACTIONS) != 0) {
    ZrTransactionResource* resource = nullptr;
    for (int index = 0; base_->GetTransactionResource(resource, index) == 0 && resource != nullptr; ++index) {
      ZrTransaction* transaction = resource->GetTransaction();
      if (transaction == nullptr) continue;
      CurrentTransactionScope current(base_, transaction);
      ZrExcMgr* hub = base_->GetExcMgr(1);
      const int answer = hub != nullptr ? hub->Information(broadcast) : 0;
      if (answer < 0) return answer;
    }
  }
  return 0;
}
