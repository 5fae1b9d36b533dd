// Fixtures of the transaction and object tests: a process root installed
// for a scope with a transaction behaviour, an open base without thread
// manager, an administration object with a settable authorization switch,
// and a resource whose levels count and report their calls in one log.
#ifndef TRFIXTURE_H
#define TRFIXTURE_H

#include <string>
#include <vector>

#include "zradminl.h"
#include "zrbase.h"
#include "zrerrdetail.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrtrares.h"
#include "zrtransaction.h"

class TestRoot {
 public:
  explicit TestRoot(ZrTransactionBehavior behaviour = ZrSingleTransaction) : root_(nullptr) {
    root_.SetTransactionBehavior(behaviour);
    ZrBase::ZARN() = &root_;
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails()) details->Clear();
  }
  ~TestRoot() {
    root_.SetTransactionBehavior(ZrMultipleTransactions);
    root_.SetCurrentTransaction(nullptr);
    ZrBase::ZARN() = nullptr;
  }
  ZrRoot* operator->() { return &root_; }

 private:
  ZrRoot root_;
};

class AuthAdmin : public ZrLocalAdmin {
 public:
  explicit AuthAdmin(bool on) : ZrLocalAdmin(nullptr, 0) {
    if (on) flags_ |= ZR_ADMIN_AUTHORIZATION;
  }
};

class OpenBase : public ZrBase {
 public:
  explicit OpenBase(ZrCommMode mode = ZrCommLocal, ZrAdmin* admin = nullptr) {
    commMode_ = mode;
    admin_ = admin;
    delete threadMgr_;
    threadMgr_ = nullptr;
    state_ = ZrBaseOpened;
  }
  ~OpenBase() override {
    admin_ = nullptr;
    state_ = ZrBaseUnconnected;
  }
};

// Levels that count up and down; every call goes to the log with the
// resource's name.
class LevelResource : public ZrTransactionResource {
 public:
  LevelResource(ZrBase* base, const char* name, std::vector<std::string>* log = nullptr,
                unsigned short kind = kShadow)
      : ZrTransactionResource(base, kind), name_(name), log_(log) {}
  int Clean() override { return 0; }
  int _Begin() override {
    Note("begin");
    if (beginAnswer != 0) return beginAnswer;
    return ++level_;
  }
  int _Prepare() override {
    Note("prepare");
    return vote;
  }
  int _Commit() override {
    Note("commit");
    if (level_ > 0) --level_;
    return commitAnswer != 0 ? commitAnswer : level_;
  }
  int _Abort() override {
    Note("abort");
    if (level_ > 0) --level_;
    return level_;
  }
  int _CheckPoint() override {
    Note("checkpoint");
    ++checkpoints;
    return level_;
  }
  void SetShadowBatch() { SetShadowState(2); }

  int beginAnswer = 0;
  int commitAnswer = 0;
  int vote = 0;
  int checkpoints = 0;

 private:
  void Note(const char* what) {
    if (log_ != nullptr) log_->push_back(name_ + " " + what);
  }
  std::string name_;
  std::vector<std::string>* log_;
};

#endif
