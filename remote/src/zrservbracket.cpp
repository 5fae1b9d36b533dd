// The transaction bracket of the server's object operations and the
// last-change stamp of their replies.
#include "zrservbracket.h"

#include "zrchecker.h"

#include "transact.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrerror.h"
#include "zrobjcodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"

// Begin and End form a pair around one object operation: Begin records in kind_ what it opened,
// and End reads it to commit or abort that same thing. kind_ stays kDirect until the whole opening
// has worked, so End after a failed Begin touches nothing. ZrLastChangeOf stands apart and reads
// the stamp for the replies.
int ZrServBracket::Begin(Kind kind) {
  kind_ = kDirect;
  if (kind == kNested) {
    const int begun = transaction_->Begin();
    if (begun < 0) return begun;
  } else if (kind == kInternal) {
    TransactionManager* manager = resource_ != nullptr ? resource_->InternalTransaction() : nullptr;
    if (manager == nullptr) return ERR_ZR_NO_RESOURCE;
    const int begun = manager->Begin(resource_, 1, 1);
    if (begun < 0) return begun;
    const int collecting = admin_ != nullptr ? admin_->BeginSessionCollect() : 0;
    if (collecting < 0) {
      // The internal transaction is already open here, so it is taken back before the failure is
      // returned; otherwise it would stay open with no End to close it.
      manager->Abort(resource_, 1, 1);
      return collecting;
    }
  }
  kind_ = kind;
  return 0;
}

int ZrServBracket::End(bool succeeded) {
  const Kind kind = kind_;
  // Cleared first, so a second End finds kDirect and returns 0 without closing twice.
  kind_ = kDirect;
  if (kind == kNested) {
    if (!succeeded) {
      transaction_->Abort();
      return 0;
    }
    const int committed = transaction_->Commit();
    return committed > 0 ? 0 : committed;
  }
  if (kind != kInternal) return 0;
  TransactionManager* manager = resource_->InternalTransaction();
  if (!succeeded) {
    if (manager != nullptr) manager->Abort(resource_, 1, 1);
    if (admin_ != nullptr) admin_->CancelSessionCollect();
    return 0;
  }
  // A result of 0 or more counts as committed; a missing manager is handled like a failed commit,
  // so the session collect is cancelled.
  const int committed = manager != nullptr ? manager->Commit(resource_, 1, 1) : ERR_ZR_NO_RESOURCE;
  if (committed < 0) {
    if (admin_ != nullptr) admin_->CancelSessionCollect();
    ZrBase* base = resource_->GetBase();
    return base != nullptr ? base->MapOperationalErrorCodes(committed) : committed;
  }
  if (admin_ != nullptr) admin_->EndSessionCollect();
  return 0;
}

ZrLastChange ZrLastChangeOf(ZrBase* base) {
  ZrLastChange stamp;
  if (base == nullptr) return stamp;
  ZrAdmin* admin = base->GetAdmin();
  // The replicator switch writes the stamp data under the base's writer
  // lock (a commit, another client's surrogate fetch): read under the
  // reader lock.
  MTXChecker guard("ZrLastChangeOf", 0, base);
  if (ZrAdminStampData* data = admin != nullptr ? admin->GetAdminStampDataPtr() : nullptr) {
    stamp.time = data->time2;
    stamp.logNumber = data->word1;
  }
  return stamp;
}
