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

// Runs while a hub is being constructed, when there may be no ZARN or configuration yet; the rate
// is then 0.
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

// Yields the hub of the base, or null for a hub without a base and for that hub itself. Without
// the second case the dispatch would call itself without end.
ZrExcMgr* ZrExcMgr::Fallback() const {
  ZrExcMgr* fallback = base_ != nullptr ? base_->GetBaseImpl() : nullptr;
  return fallback == this ? nullptr : fallback;
}

// Looks at this hub and one step beyond, and returns the object itself where the dispatch methods
// would call it.
ZrExceptionCallback* ZrExcMgr::FindExceptionCallback() const {
  if (exceptionCallback_ != nullptr) return exceptionCallback_;
  ZrExcMgr* fallback = Fallback();
  return fallback != nullptr ? fallback->exceptionCallback_ : nullptr;
}

// A configured rate is kept: 0 becomes 1, while 5 stays 5. Nothing here lowers the rate when a
// handler is removed.
void ZrExcMgr::RaisePendingRate() {
  if (pendingRate_ == 0) pendingRate_ = 1;
}

// ---- Dispatch

int ZrExcMgr::ActionStarting() {
  // The order is installed method, then callback object, then fallback hub, and 0 if none is
  // found. The first one found answers alone, so a handler here hides those of the base.
  if (actionStarting_.IsInstalled()) return actionStarting_.Call();
  if (actionCallback_ != nullptr) return actionCallback_->ActionStarting();
  ZrExcMgr* fallback = Fallback();
  return fallback != nullptr ? fallback->ActionStarting() : 0;
}

int ZrExcMgr::ActionPending(int count) {
  // Decided separately for each event: a method installed for the start does not keep pending
  // calls from reaching the callback object or the fallback.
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
  // A connection's watcher thread reports the error of a lost link while
  // the application may be changing the handlers: they are read under the
  // lock that guards their change, and called outside it.
  ZrMethodRef method;
  ZrExceptionCallback* callback = nullptr;
  {
    CSChecker guard("ZrExcMgr::Error", ZrThreadMgr::ZrCSCallbackMgr, Locks());
    // Local copies outlast the guard, so a handler that itself calls ChangeError does not run
    // under this lock. The object behind the pointer must stay alive until its call returns.
    method = error_;
    callback = exceptionCallback_;
  }
  if (method.IsInstalled()) return method.Call(code);
  if (callback != nullptr) return callback->Error(code);
  // The fallback takes the lock anew for its own handlers; the guard above has already ended.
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
  // With no handler in the chain the built-in conversion answers here, where the other events
  // simply give 0.
  return ZrExceptionCallback::DefaultObjectConversion(information);
}

int ZrExcMgr::StartProfiling(ZrProfileInfo& information) {
  // Walks the chain and stops at the first hub with a profiling callback. EndProfiling searches
  // afresh, so a callback changed in between means that start and end reach different objects.
  for (const ZrExcMgr* hub = this; hub != nullptr; hub = hub->Fallback()) {
    if (hub->profilingCallback_ != nullptr) return hub->profilingCallback_->Started(information);
  }
  return 0;
}

int ZrExcMgr::EndProfiling(ZrProfileInfo& information) {
  for (const ZrExcMgr* hub = this; hub != nullptr; hub = hub->Fallback()) {
    if (hub->profilingCallback_ != nullptr) return hub->profilingCallback_->Terminated(information);
  }
  return 0;
}

// ---- Installing handlers

namespace {

// Replaces a handler under named lock 2 and hands back the previous one.
template <typename T>
T Exchange(const char* label, T& slot, const T& value) {
  // Reading the old value and writing the new one happen under one lock, so of two concurrent
  // changes each gets the handler it really replaced. The caller can put it back later.
  CSChecker guard(label, ZrThreadMgr::ZrCSCallbackMgr, Locks());
  T previous = slot;
  slot = value;
  return previous;
}

}  // namespace

// Passing null removes the handler, and the event goes to the fallback again. The rate is raised
// after the lock has been left.
ZrActionCallback* ZrExcMgr::ChangeActionCallback(ZrActionCallback* callback) {
  ZrActionCallback* previous = Exchange("ZrExcMgr::ChangeActionCallback", actionCallback_, callback);
  if (callback != nullptr) RaisePendingRate();
  return previous;
}

ZrMethodRef ZrExcMgr::ChangeActionStarting(const ZrMethodRef& method) {
  return Exchange("ZrExcMgr::ChangeActionStarting", actionStarting_, method);
}

ZrMethodRef ZrExcMgr::ChangeActionPending(const ZrMethodRef& method) {
  ZrMethodRef previous = Exchange("ZrExcMgr::ChangeActionPending", actionPending_, method);
  // The rate matters to pending calls, so the Change forms for start and end leave it alone.
  if (method.IsInstalled()) RaisePendingRate();
  return previous;
}

ZrMethodRef ZrExcMgr::ChangeActionTerminated(const ZrMethodRef& method) {
  return Exchange("ZrExcMgr::ChangeActionTerminated", actionTerminated_, method);
}

ZrMethodRef ZrExcMgr::ChangeError(const ZrMethodRef& method) {
  return Exchange("ZrExcMgr::ChangeError", error_, method);
}

ZrExceptionCallback* ZrExcMgr::ChangeExceptionCallback(ZrExceptionCallback* callback) {
  return Exchange("ZrExcMgr::ChangeExceptionCallback", exceptionCallback_, callback);
}

ZrProfilingCallback* ZrExcMgr::ChangeProfilingCallback(ZrProfilingCallback* callback) {
  return Exchange("ZrExcMgr::ChangeProfilingCallback", profilingCallback_, callback);
}

// The Set forms write without the lock and do not return the old handler. While another thread may
// be reporting an error, the Change forms are the ones that go with the lock in Error.
void ZrExcMgr::SetActionCallback(ZrActionCallback* callback) {
  actionCallback_ = callback;
  if (callback != nullptr) RaisePendingRate();
}

void ZrExcMgr::SetActionStarting(ZrCallbackBase* object, ZrMethodRef::Plain method) {
  actionStarting_.Set(object, method);
}

void ZrExcMgr::SetActionPending(ZrCallbackBase* object, ZrMethodRef::WithInt method) {
  actionPending_.Set(object, method);
  // Tests the object, not the method: setting a null object does not raise the rate.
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
