// Fixtures of the transaction and object tests: a process root installed
// for a scope with a transaction behaviour, an open base without thread
// manager, an administration object with a settable authorization switch,
// a resource whose levels count and report their calls in one log, a
// registry behind the bucket registry's object door that records what
// reaches it, and a base connection whose storage transactions and server
// registrations go to a log.
#ifndef TRFIXTURE_H
#define TRFIXTURE_H

#include <string>
#include <vector>

#include "transact.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrcomfac.h"
#include "zrerrdetail.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrtrares.h"
#include "zrtransaction.h"

// Publishes its own root through ZrBase::ZARN() for its lifetime. Declare it before the bases and
// transactions that use it, as TwoBases does, so that it is destroyed after them.
class TestRoot {
 public:
  explicit TestRoot(ZrTransactionBehavior behaviour = ZrSingleTransaction) : root_(nullptr) {
    root_.SetTransactionBehavior(behaviour);
    ZrBase::ZARN() = &root_;
    // Error details belong to the thread, so those of an earlier test would otherwise still be
    // there.
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails()) details->Clear();
  }
  ~TestRoot() {
    root_.SetTransactionBehavior(ZrMultipleTransactions);
    // The root holds just a pointer to a transaction that the test owns.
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
    // Or-ed in, so flags that the base constructor has set stay.
    if (on) flags_ |= ZR_ADMIN_AUTHORIZATION;
  }
};

// Reaches the opened state by setting the inherited members directly, with no Connect or Open. The
// administration object stays the caller's, and several bases may share one.
class OpenBase : public ZrBase {
 public:
  explicit OpenBase(ZrCommMode mode = ZrCommLocal, ZrAdmin* admin = nullptr) {
    commMode_ = mode;
    admin_ = admin;
    delete threadMgr_;
    // Cleared after the delete so that nothing later deletes or uses the freed manager.
    threadMgr_ = nullptr;
    state_ = ZrBaseOpened;
  }
  // Runs before ZrBase's destructor, which therefore finds an unconnected base with no
  // administration object or connection and cannot touch the borrowed ones.
  ~OpenBase() override {
    admin_ = nullptr;
    connection_ = nullptr;
    state_ = ZrBaseUnconnected;
  }
  // The connection stays the caller's.
  void SetConnection(ZrBaseConnection* connection) { connection_ = connection; }
  void SetState(ZrBaseState state) { state_ = state; }
};

// Storage transactions of one base, each call noted with the name.
class LogManager : public TransactionManager {
 public:
  LogManager(const char* name, std::vector<std::string>* log) : name_(name), log_(log) {}
  int Begin(ZrTransactionContext*, int, int) override {
    Note("begin");
    // The first successful begin returns 1. A non-zero beginAnswer is returned instead and leaves
    // the level alone, though the call is already in the log.
    return beginAnswer != 0 ? beginAnswer : ++transactionLevel_;
  }
  int Commit(ZrTransactionContext*, int, int) override {
    Note("commit");
    // A refused commit keeps the level; a successful one at level 1 returns 0.
    if (commitAnswer != 0) return commitAnswer;
    return --transactionLevel_;
  }
  // Lowers the level without checking for zero, so each call needs an earlier Begin that
  // succeeded.
  void Abort(ZrTransactionContext*, int, int) override {
    Note("abort");
    --transactionLevel_;
  }
  uint32_t MemoryInUse(unsigned short, int) override { return 0; }

  int beginAnswer = 0;
  int commitAnswer = 0;

 private:
  void Note(const char* what) { log_->push_back(name_ + " " + what); }
  std::string name_;
  std::vector<std::string>* log_;
};

// A remote base's connection: its transaction manager and the server's
// registration of transactions.
class LogConnection : public ZrBaseConnection {
 public:
  LogConnection(const char* name, std::vector<std::string>* log) : manager(name, log), name_(name), log_(log) {}
  void* MakeTransMgr() override {
    log_->push_back(name_ + " make manager");
    // The cast comes before the conversion to void*, so that a receiver casting back to
    // TransactionManager* gets the right address. The manager is a member and is not the
    // receiver's to delete.
    return static_cast<TransactionManager*>(&manager);
  }
  void DeleteTransMgr(void* made) override {
    // Compares through the same cast as MakeTransMgr. Nothing is freed, and a pointer to another
    // manager leaves no log entry.
    if (made == static_cast<TransactionManager*>(&manager)) log_->push_back(name_ + " delete manager");
  }
  int RegisterTransaction(ZrTransaction*) override {
    log_->push_back(name_ + " register");
    return registerAnswer;
  }
  int DeregisterTransaction(ZrTransaction*) override {
    log_->push_back(name_ + " deregister");
    return 0;
  }

  LogManager manager;
  int registerAnswer = 0;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Installed for its scope: records the calls of the object door.
class TestRegistry : public ZrObjectRegistry {
 public:
  // Keeps the registry that was installed before, for the destructor to put back; nested instances
  // must therefore end in reverse order.
  TestRegistry() : previous_(ZrSetObjectRegistry(this)) {}
  ~TestRegistry() override { ZrSetObjectRegistry(previous_); }

  int StoreObjects(ZrTransactionResource*, ZrObject*, ZrDepthMode depth, const ZrLockSpec* lock,
                   const ZrWatchSpec* watch, unsigned short onObject) override {
    calls.push_back("store " + std::to_string(depth));
    // Only the pointer is kept, so the lock specification may be gone when a test looks at it; the
    // watched reference below is copied. A call without a watch leaves the earlier lastWatched.
    lastLock = lock;
    lastOnObject = onObject;
    if (watch != nullptr) lastWatched = watch->watched;
    return storeAnswer;
  }
  int DeleteObjectOf(ZrTransactionResource*, ZrObject*, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    calls.push_back("delete");
    return 0;
  }
  int LockWatchObject(ZrTransactionResource*, const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*) override {
    calls.push_back("refresh");
    return 0;
  }
  int LockRef(const ZrRef&, const ZrLockSpec*, const ZrWatchSpec* watch, ZrTransactionResource*,
              unsigned short onObject) override {
    calls.push_back("lock");
    lastOnObject = onObject;
    if (watch != nullptr) lastCallback = watch->methodRef.GetObject();
    return 0;
  }
  int UnlockObject(const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*,
                   unsigned short) override {
    calls.push_back("unlock");
    return 0;
  }
  int AssignObjectId(ZrTransactionResource*, ZrObject*, ZrObjId& id) override {
    calls.push_back("assign");
    // Only an identifier with low and high both zero gets a number. The counter is raised first,
    // so the first object gets low 101; an identifier already given stays unchanged.
    if (id.low == 0 && id.high == 0) id = ZrObjId(0, ++next, 0);
    return 0;
  }
  int ReleaseObject(ZrTransactionResource*, ZrObject*) override {
    calls.push_back("release");
    return 0;
  }
  // Transfers: a foot-print list is a marker made on the first transfer.
  int TransferObjects(ZrBase* target, ZrObject*, ZrDepthMode depth, ZrFootPrintList*& prints,
                      uint32_t options) override {
    // Depth, then option word, both in decimal: a DEEP move is noted as "transfer 3 0".
    calls.push_back("transfer " + std::to_string(depth) + " " + std::to_string(options));
    lastTarget = target;
    // The marker is set even when transferAnswer is an error, so a failed transfer still ends with
    // "drop prints". It must never be dereferenced as a list.
    if (prints == nullptr) prints = reinterpret_cast<ZrFootPrintList*>(&footPrints);
    return transferAnswer;
  }
  int EndTransfer(ZrBase* source) override {
    calls.push_back("end transfer");
    lastSource = source;
    return 0;
  }
  int MoveObject(ZrBase*, ZrFootPrintList* prints) override {
    // Tells whether the list from TransferObjects reached the removal of the source copies.
    calls.push_back(prints == reinterpret_cast<ZrFootPrintList*>(&footPrints) ? "move" : "move without prints");
    return moveAnswer;
  }
  void DropFootPrints(ZrFootPrintList*& prints) override {
    // Silent without a list, so a move that stops before its transfer leaves calls empty. Clearing
    // the pointer makes a second drop silent too.
    if (prints != nullptr) calls.push_back("drop prints");
    prints = nullptr;
  }
  int IsObjectCheckedOut(ZrBase*, ZrObject*) override { return checkedOut; }

  std::vector<std::string> calls;
  int storeAnswer = 0;
  int transferAnswer = 0;
  int moveAnswer = 0;
  int checkedOut = 0;
  const ZrLockSpec* lastLock = nullptr;
  unsigned short lastOnObject = 0;
  ZrRef lastWatched;
  ZrCallbackBase* lastCallback = nullptr;
  ZrBase* lastTarget = nullptr;
  ZrBase* lastSource = nullptr;
  uint32_t next = 100;

 private:
  // Only its address matters, as the foot-print marker.
  int footPrints = 0;
  ZrObjectRegistry* previous_;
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
    // A refused begin is logged but does not raise the level.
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
    // Unlike LogManager, the level falls even when commitAnswer reports an error: from level 2, a
    // commit leaves 1 and returns 1, or commitAnswer if that is set.
    return commitAnswer != 0 ? commitAnswer : level_;
  }
  int _Abort() override {
    Note("abort");
    // Stops at zero, so an abort without a begin does no harm to the count.
    if (level_ > 0) --level_;
    return level_;
  }
  int _CheckPoint() override {
    Note("checkpoint");
    // Counted apart from the log, so that a resource made without one can still be checked; the
    // level stays as it is.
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
