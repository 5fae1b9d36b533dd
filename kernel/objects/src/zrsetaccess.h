// The scopes that on-demand references, object sets and class extents take
// around their work: the "no request" lock and watch arguments, the set's
// (or reference's) transaction made current for a call, the base's reader
// lock with the bucket registry's section, and a set's own lock.
#ifndef ZRSETACCESS_H
#define ZRSETACCESS_H

#include "zradmin.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"

namespace zrsetaccess {

// The arguments that ask for no lock and no watch at all.
inline const ZrLockSpec* NoLock() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
inline const ZrWatchSpec* NoWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }
inline const ZrLockSpec* OrNoLock(const ZrLockSpec* lock) { return lock != nullptr ? lock : NoLock(); }
inline const ZrWatchSpec* OrNoWatch(const ZrWatchSpec* watch) { return watch != nullptr ? watch : NoWatch(); }

// Makes a transaction current for the call and restores the previous one.
// While the thread has a current transaction, only the behaviour of
// multiple transactions switches to another transaction than the base's
// current one (a dictionary's is its own): the others refuse that call
// with -4007. Without a current transaction the call runs in the wanted
// one, as the bases' own transactions have it. `always` switches under
// every behaviour, for the clean-up of a destructor, which cannot be
// refused.
class TransactionSwitch {
 public:
  TransactionSwitch(ZrBase* base, ZrTransaction* wanted, bool always = false) {
    ZrRoot* root = ZrBase::ZARN();
    if (root == nullptr || wanted == nullptr) return;
    ZrTransaction* current = root->CurrentTransaction();
    if (current == wanted) return;
    if (!always && current != nullptr && root->GetTransactionBehavior() != ZrMultipleTransactions) {
      ZrTransaction* baseCurrent = base != nullptr ? base->CurrentTransaction() : current;
      if (baseCurrent != wanted) {
        result_ = ERR_ZR_NOT_CURRENT;
        return;
      }
    }
    previous_ = current;
    root->SetCurrentTransaction(wanted);
    switched_ = true;
  }
  ~TransactionSwitch() {
    if (switched_ && ZrBase::ZARN() != nullptr) ZrBase::ZARN()->SetCurrentTransaction(previous_);
  }
  TransactionSwitch(const TransactionSwitch&) = delete;
  TransactionSwitch& operator=(const TransactionSwitch&) = delete;
  // 0, or -4007 when the transaction could not be made current.
  int Result() const { return result_; }

 private:
  ZrTransaction* previous_ = nullptr;
  bool switched_ = false;
  int result_ = 0;
};

// The base's reader (or writer) lock and the bucket registry's section.
class ObjectAccess {
 public:
  ObjectAccess(const char* name, int mode, ZrBase* base) : checker_(name, mode, base), mgr_(MgrOf(base)) {
    if (mgr_ != nullptr) mgr_->BeginCriticalSection();
  }
  ~ObjectAccess() {
    if (mgr_ != nullptr) mgr_->EndCriticalSection();
  }
  ObjectAccess(const ObjectAccess&) = delete;
  ObjectAccess& operator=(const ObjectAccess&) = delete;

 private:
  static ZrMgr* MgrOf(ZrBase* base) {
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    return admin != nullptr ? admin->GetZrMgr() : nullptr;
  }
  MTXChecker checker_;
  ZrMgr* mgr_;
};

// For a set that loads one of its elements under its own lock: the locks a
// load takes (the base's reader lock, section 11, in a dictionary its
// section 1, the object space's lock) taken first, in that order, since in
// the kernel's lock order they come before a set's.
class LoadAccess {
 public:
  LoadAccess(const char* name, ZrBase* base)
      : access_(name, 0, base),
        loading_(name, ZrThreadMgr::ZrCSLoadCD, base != nullptr && base->IsDictionary() ? base : nullptr),
        space_(SpaceOf(base)) {
    if (space_ != nullptr) space_->Lock();
  }
  ~LoadAccess() {
    if (space_ != nullptr) space_->Unlock();
  }
  LoadAccess(const LoadAccess&) = delete;
  LoadAccess& operator=(const LoadAccess&) = delete;

 private:
  static ZrObjectSpace* SpaceOf(ZrBase* base) {
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    ZrMgr* mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
    return mgr != nullptr ? &mgr->GetObjectSpace(base->CurrentTransactionResource()) : nullptr;
  }
  ObjectAccess access_;
  CSChecker loading_;
  ZrObjectSpace* space_;
};

// Anything with BeginCriticalSection/EndCriticalSection, for a scope.
template <typename Locked>
class Section {
 public:
  explicit Section(Locked* locked) : locked_(locked) { locked_->BeginCriticalSection(); }
  ~Section() { locked_->EndCriticalSection(); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  Locked* locked_;
};

inline bool TransactionsInUse() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior;
}

// The resource of a base in a transaction, else in its current one.
inline ZrTransactionResource* ResourceOf(ZrBase* base, ZrTransaction* transaction) {
  if (base == nullptr) return nullptr;
  if (transaction != nullptr) return transaction->GetResource(base);
  return base->CurrentTransactionResource();
}

}  // namespace zrsetaccess

#endif
