// The hub through which the kernel tells an application about long actions
// (starting, pending, terminated), errors, information, object conversions
// and profiling points. Every base's implementation record is one, and
// every transaction resource owns another that falls back to its base's.
// Handlers are callback objects or bound member functions; the hub owns
// none of them.
#ifndef ZREXCMGR_H
#define ZREXCMGR_H

#include <atomic>
#include <cstdint>

#include "zrcallbk.h"

class ZrBase;

class ZrExcMgr : public ZrCallback {
 public:
  // The hub of a base: the pending rate from "actionPendingRate" (top
  // level) when the process root exists, else 0.
  explicit ZrExcMgr(ZrBase* base);
  // The hub of a transaction resource: the base and the pending rate of the
  // database's hub, no handlers.
  ZrExcMgr(const ZrExcMgr& databaseHub);
  ZrExcMgr& operator=(const ZrExcMgr&) = delete;
  ~ZrExcMgr() override;

  // Dispatch: this hub's method, then its callback, then the fallback hub
  // (the base's implementation record); 0 when no handler is found.
  virtual int ActionStarting();
  virtual int ActionPending(int count);
  virtual int ActionTerminated();
  virtual int Error(int code);
  virtual int Information(ZrInformation& information);
  // At the end of the chain the default rule of ZrExceptionCallback.
  virtual int DetermineObjectConversion(ZrVersionInfo& information);
  int StartProfiling(ZrProfileInfo& information);
  int EndProfiling(ZrProfileInfo& information);

  // Installing handlers. The Change forms hold named lock 2 and return the
  // previous handler; the Set forms take no lock. An action callback or a
  // pending method turns a pending rate of 0 into 1.
  ZrActionCallback* ChangeActionCallback(ZrActionCallback* callback);
  ZrMethodRef ChangeActionStarting(const ZrMethodRef& method);
  ZrMethodRef ChangeActionPending(const ZrMethodRef& method);
  ZrMethodRef ChangeActionTerminated(const ZrMethodRef& method);
  ZrMethodRef ChangeError(const ZrMethodRef& method);
  ZrExceptionCallback* ChangeExceptionCallback(ZrExceptionCallback* callback);
  ZrProfilingCallback* ChangeProfilingCallback(ZrProfilingCallback* callback);

  void SetActionCallback(ZrActionCallback* callback);
  void SetActionStarting(ZrCallbackBase* object, ZrMethodRef::Plain method);
  void SetActionPending(ZrCallbackBase* object, ZrMethodRef::WithInt method);
  void SetActionTerminated(ZrCallbackBase* object, ZrMethodRef::Plain method);
  void SetError(ZrCallbackBase* object, ZrMethodRef::WithInt method);
  void SetExceptionCallback(ZrExceptionCallback* callback);
  void SetProfilingCallback(ZrProfilingCallback* callback);

  // The interval of pending steps that reach the application: 0 none, 1
  // every step, n every n-th.
  int32_t GetPendingRate() const { return pendingRate_; }
  void SetPendingRate(int32_t rate) { pendingRate_ = rate; }
  // 0, or 4 once a cancel of the running action was decided; while it is 4
  // no further pending or information callback is made.
  int GetPendingState() const { return pendingState_; }
  void SetPendingState(int state) { pendingState_ = state; }
  ZrBase* GetBase() const { return base_; }
  ZrActionCallback* GetActionCallback() const { return actionCallback_; }
  // The exception callback an application installed on this hub or, when
  // none, on the fallback hub; null for none.
  ZrExceptionCallback* FindExceptionCallback() const;
  const ZrMethodRef& GetActionPendingMethod() const { return actionPending_; }

 private:
  // The base's implementation record; null when it is this hub or absent.
  ZrExcMgr* Fallback() const;
  void RaisePendingRate();

  ZrBase* base_;
  int32_t pendingRate_ = 0;
  ZrMethodRef actionStarting_;
  ZrMethodRef actionPending_;
  ZrMethodRef actionTerminated_;
  ZrMethodRef error_;
  ZrActionCallback* actionCallback_ = nullptr;
  ZrExceptionCallback* exceptionCallback_ = nullptr;
  ZrProfilingCallback* profilingCallback_ = nullptr;
  uint32_t reserved_ = 0;
  // Shared by every thread that runs an action on the base.
  std::atomic<int> pendingState_{0};
};

#endif
