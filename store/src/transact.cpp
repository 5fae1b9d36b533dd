// The base behaviour of the transaction interface: the callback chain that
// hands every event on, and the guard that wraps a short piece of work in a
// transaction of its own when the manager runs none.
#include "transact.h"

#include "ftrans.h"

TransactionManager::~TransactionManager() = default;

// Null tells a caller that this manager offers no file transactions; ZrAutoTxn::CheckCoveredLater
// then falls back to the plain commit of Check.
FileTransactionManager* TransactionManager::cast2FileTransactionManager() { return nullptr; }

// A callback owns the one after it, so deleting the head deletes the whole chain.
TransactionCallback::~TransactionCallback() { delete next_; }

int TransactionCallback::Starting(ZrTransactionContext* context) {
  return next_ != nullptr ? next_->Starting(context) : 0;
}

int TransactionCallback::Started(ZrTransactionContext* context) {
  return next_ != nullptr ? next_->Started(context) : 0;
}

int TransactionCallback::Committed(ZrTransactionContext* context) {
  return next_ != nullptr ? next_->Committed(context) : 0;
}

int TransactionCallback::Aborted(ZrTransactionContext* context) {
  return next_ != nullptr ? next_->Aborted(context) : 0;
}

int TransactionCallback::StartCommitting(ZrTransactionContext* context, int result) {
  return next_ != nullptr ? next_->StartCommitting(context, result) : 0;
}

bool TransactionCallback::AnnouncesCommit(ZrTransactionContext* context) {
  return next_ != nullptr && next_->AnnouncesCommit(context);
}

void TransactionCallback::RemoveReferenceTo(void* object) {
  if (next_ != nullptr) next_->RemoveReferenceTo(object);
}

int TransactionCallback::Terminated(ZrTransactionContext* context) {
  return next_ != nullptr ? next_->Terminated(context) : 0;
}

// The old successor is handed back, not deleted. The caller must link it behind the new callback
// or delete it, as the chain no longer reaches it.
TransactionCallback* TransactionCallback::SetNext(TransactionCallback* next) {
  TransactionCallback* previous = next_;
  next_ = next;
  return previous;
}

ZrAutoTxn::ZrAutoTxn(ZrTransactionContext* context, TransactionManager* manager)
    : context_(context), manager_(manager) {
  // Inside a running transaction the guard stays inactive, so neither Check nor the destructor
  // ends a transaction that it did not begin.
  if (manager_ != nullptr && manager_->GetTransactionLevel() == 0 && manager_->Begin(context_, 0, 1) >= 0)
    active_ = 1;
}

ZrAutoTxn::~ZrAutoTxn() {
  if (active_) manager_->Abort(context_, 0, 1);
}

int ZrAutoTxn::Check(int result) {
  // A failed result leaves the guard active, and its destructor then aborts the work.
  if (!active_ || result < 0) return result;
  // Cleared before the commit, so that the destructor does not abort after Commit has been called,
  // even when it fails.
  active_ = 0;
  int committed = manager_->Commit(context_, 0, 1);
  return committed < 0 ? committed : result;
}

int ZrAutoTxn::CheckCoveredLater(int result) {
  FileTransactionManager* files = manager_ != nullptr ? manager_->cast2FileTransactionManager() : nullptr;
  if (!active_ || result < 0 || files == nullptr) return Check(result);
  active_ = 0;
  uint64_t ticket = 0;
  // The ticket is dropped here; the caller learns only whether the commit failed.
  int committed = files->CommitDurably(context_, ticket, false);
  return committed < 0 ? committed : result;
}
