// The exception and action hub: dispatch along the fallback chain, and the
// installation of handlers (the Change forms under named lock 2 of the
// process thread manager).
#include "zrexcmgr.h"

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrconfiglookup.h"
#include "zrroot.h"
#include "zrthrmgr.h"

namespace {

ZrThreadMgr* Locks() { return ZrRoot::ThreadMgr(); }

int32_t ConfiguredPendingRate() {
  if (ZrBase::ZARN() == nullptr) return 0;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  int32_t rate = 0;
  if (config != nullptr) config->Get("actionPendingRate", rate, nullptr);
  return rate;
}

}  // namespace

ZrExcMgr::ZrExcMgr(ZrBase* base) : base_(base), pendingRate_(ConfiguredPendingRate()) {}

ZrExcMgr::ZrExcMgr(const ZrExcMgr& databaseHub)
    : ZrCallback(databaseHub), base_(databaseHub.base_), pendingRate_(databaseHub.pendingRate_) {}

ZrExcMgr::~ZrExcMgr() = default;

ZrExcMgr* ZrExcMgr::Fallback() const {
  ZrExcMgr* fallback = base_ != nullptr ? base_->GetBaseImpl() : nullptr;
  return fallback == this ? nullptr : fallback;
}

void ZrExcMgr::RaisePendingRate() {
  if (pendingRate_ == 0) pendingRate_ = 1;
}

// ---- Dispatch

int ZrExcMgr::ActionStarting() {
  if (actionStarting_.IsInstalled()) return actionStarting_.Call();
  if (actionCallback_ != nullptr) return actionCallback_->ActionStarting();
  ZrExcMgr* fallback = Fallback();
  return fallback != nullptr ? fallback->ActionStarting() : 0;
}

int ZrExcMgr::ActionPending(int count) {
  if (actionPending_.IsInstalled()) return actionPending_.Call(count);
  if (actionCallback_ != nullptr) return actionCallback_->ActionPending(count);
  ZrExcMgr* fallback = Fallback();
  return fallback != nullptr ? fallback->ActionPending(count) : 0;
}

int ZrExcMgr::ActionTerminated() {
  if (actionTerminated_.IsInstalled()) return actionTerminated_.Call();
  if (actionCallback_ != nullptr) return actionCallback_->ActionTerminated();
  ZrExcMgr* fallback = Fallback();
  return fallback != nullptr ? fallback->ActionTerminated() : 0;
}

int ZrExcMgr::Error(int code) {
  if (error_.IsInstalled()) return error_.Call(code);
  if (exceptionCallback_ != nullptr) return exceptionCallback_->Error(code);
  ZrExcMgr* fallback = Fallback();
  return fallback != nullptr ? fallback->Error(code) : 0;
}

int ZrExcMgr::Information(ZrInformation& information) {
  if (exceptionCallback_ != nullptr) return exceptionCallback_->Information(information);
  ZrExcMgr* fallback = Fallback();
  return fallback != nullptr ? fallback->Information(information) : 0;
}

int ZrExcMgr::DetermineObjectConversion(ZrVersionInfo& information) {
  if (exceptionCallback_ != nullptr) return exceptionCallback_->DetermineObjectConversion(information);
  ZrExcMgr* fallback = Fallback();
  if (fallback != nullptr) return fallback->DetermineObjectConversion(information);
  return ZrExceptionCallback::DefaultObjectConversion(information);
}

int ZrExcMgr::StartProfiling(ZrProfileInfo& information) {
  for (const ZrExcMgr* hub = this; hub != nullptr; hub = hub->Fallback()) {
    if (hub->profilingCallback_ != nullptr) return hub->profilingCallback_->StartProfiling(information);
  }
  return 0;
}

int ZrExcMgr::EndProfiling(ZrProfileInfo& information) {
  for (const ZrExcMgr* hub = this; hub != nullptr; hub = hub->Fallback()) {
    if (hub->profilingCallback_ != nullptr) return hub->profilingCallback_->EndProfiling(information);
  }
  return 0;
}

// ---- Installing handlers

ZrActionCallback* ZrExcMgr::ChangeActionCallback(ZrActionCallback* callback) {
  CSChecker guard("ZrExcMgr::ChangeActionCallback", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrActionCallback* previous = actionCallback_;
  SetActionCallback(callback);
  return previous;
}

ZrMethodRef ZrExcMgr::ChangeActionStarting(const ZrMethodRef& method) {
  CSChecker guard("ZrExcMgr::ChangeActionStarting", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrMethodRef previous = actionStarting_;
  actionStarting_ = method;
  return previous;
}

ZrMethodRef ZrExcMgr::ChangeActionPending(const ZrMethodRef& method) {
  CSChecker guard("ZrExcMgr::ChangeActionPending", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrMethodRef previous = actionPending_;
  actionPending_ = method;
  if (method.IsInstalled()) RaisePendingRate();
  return previous;
}

ZrMethodRef ZrExcMgr::ChangeActionTerminated(const ZrMethodRef& method) {
  CSChecker guard("ZrExcMgr::ChangeActionTerminated", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrMethodRef previous = actionTerminated_;
  actionTerminated_ = method;
  return previous;
}

ZrMethodRef ZrExcMgr::ChangeError(const ZrMethodRef& method) {
  CSChecker guard("ZrExcMgr::ChangeError", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrMethodRef previous = error_;
  error_ = method;
  return previous;
}

ZrExceptionCallback* ZrExcMgr::ChangeExceptionCallback(ZrExceptionCallback* callback) {
  CSChecker guard("ZrExcMgr::ChangeExceptionCallback", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrExceptionCallback* previous = exceptionCallback_;
  exceptionCallback_ = callback;
  return previous;
}

ZrProfilingCallback* ZrExcMgr::ChangeProfilingCallback(ZrProfilingCallback* callback) {
  CSChecker guard("ZrExcMgr::ChangeProfilingCallback", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrProfilingCallback* previous = profilingCallback_;
  profilingCallback_ = callback;
  return previous;
}

void ZrExcMgr::SetActionCallback(ZrActionCallback* callback) {
  actionCallback_ = callback;
  if (callback != nullptr) RaisePendingRate();
}

void ZrExcMgr::SetActionStarting(ZrCallbackBase* object, ZrMethodRef::Plain method) {
  actionStarting_.Set(object, method);
}

void ZrExcMgr::SetActionPending(ZrCallbackBase* object, ZrMethodRef::WithInt method) {
  actionPending_.Set(object, method);
  if (object != nullptr) RaisePendingRate();
}

void ZrExcMgr::SetActionTerminated(ZrCallbackBase* object, ZrMethodRef::Plain method) {
  actionTerminated_.Set(object, method);
}

void ZrExcMgr::SetError(ZrCallbackBase* object, ZrMethodRef::WithInt method) {
  error_.Set(object, method);
}

void ZrExcMgr::SetExceptionCallback(ZrExceptionCallback* callback) { exceptionCallback_ = callback; }

void ZrExcMgr::SetProfilingCallback(ZrProfilingCallback* callback) { profilingCallback_ = callback; }

// ---- ZrBaseImpl

ZrBaseImpl::ZrBaseImpl(ZrBase* base) : ZrExcMgr(base) {}

ZrBaseImpl::~ZrBaseImpl() = default;
