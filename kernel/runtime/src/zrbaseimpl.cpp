// The implementation record of a base and the current-transaction scope.
#include "zrbaseimpl.h"

#include "zrbase.h"
#include "zrencdesc.h"
#include "zridserver.h"
#include "zrparset.h"
#include "zrreconnect.h"
#include "zrroot.h"
#include "zrsessioncodes.h"

// Holds the helper objects of a base and frees them with it; the setters take over what they are
// given and free what they replace. The recoding description goes before the encryption
// description until it is promoted to its place. The transaction scopes form a chain per thread,
// each putting back the root's transaction it found.
ZrBaseImpl::ZrBaseImpl(ZrBase* base) : ZrExcMgr(base) {}

ZrBaseImpl::~ZrBaseImpl() {
  ZrBaseReConnectContext* context = reconnectContext_;
  // The field is cleared first, so the record no longer points to the context while that is being
  // deleted.
  reconnectContext_ = nullptr;
  if (ownsReconnectContext_) delete context;
  delete encryptionDesc_;
  delete recodingDesc_;
  delete baseParams_;
  if (idServerSession_ != nullptr) idServerSession_->Release(nullptr);
}

void ZrBaseImpl::SetBaseParams(ZrParameterSet* parameters) {
  // Setting the same object again must do nothing, or it would be deleted and then kept.
  if (parameters == baseParams_) return;
  delete baseParams_;
  baseParams_ = parameters;
}

unsigned short ZrBaseImpl::IsEncrypted() const {
  if (recodingDesc_ != nullptr) return (recodingDesc_->GetFlags() & 0x1) != 0;
  if (encryptionDesc_ != nullptr) return (encryptionDesc_->GetFlags() & 0x1) != 0;
  return 0;
}

int ZrBaseImpl::MarkForRecoding() {
  ZrEncryptionDesc* description = recodingDesc_ != nullptr ? recodingDesc_ : encryptionDesc_;
  if (description == nullptr) return ERR_ZR_NO_ENCRYPTION_DESC;
  description->SetFlags(description->GetFlags() | 0x1);
  return 0;
}

// Unlike MarkForRecoding, a missing description is no error here, as there is no mark to take
// away.
int ZrBaseImpl::UnmarkForRecoding() {
  ZrEncryptionDesc* description = recodingDesc_ != nullptr ? recodingDesc_ : encryptionDesc_;
  if (description != nullptr) description->SetFlags(description->GetFlags() & ~0x1u);
  return 0;
}

void ZrBaseImpl::SetEncryptionDesc(ZrEncryptionDesc* description) {
  if (description == encryptionDesc_) return;
  delete encryptionDesc_;
  encryptionDesc_ = description;
}

void ZrBaseImpl::SetRecodingDesc(ZrEncryptionDesc* description) {
  if (description == recodingDesc_) return;
  delete recodingDesc_;
  recodingDesc_ = description;
}

void ZrBaseImpl::PromoteRecodingDesc() {
  if (recodingDesc_ == nullptr) return;
  delete encryptionDesc_;
  encryptionDesc_ = recodingDesc_;
  // The object now belongs to encryptionDesc_; left in both fields it would be deleted twice.
  recodingDesc_ = nullptr;
}

void ZrBaseImpl::SetReconnectContext(ZrBaseReConnectContext* context, bool owned) {
  if (context == reconnectContext_) {
    // The same context again changes only who owns it.
    if (context != nullptr) ownsReconnectContext_ = owned;
    return;
  }
  ZrBaseReConnectContext* previous = reconnectContext_;
  const bool ownedPrevious = ownsReconnectContext_;
  reconnectContext_ = context;
  ownsReconnectContext_ = owned;
  // Deleted last, when the new context is already in place, and only if this record owned it.
  if (ownedPrevious) delete previous;
}

void ZrBaseImpl::SetIdServerSession(ZrIdServerSessionInterface* session) {
  if (session == idServerSession_) return;
  if (idServerSession_ != nullptr) idServerSession_->Release(nullptr);
  idServerSession_ = session;
}

// ---- Current-transaction scope

thread_local ZrCurrentTransactionScope* ZrCurrentTransactionScope::innermost_ = nullptr;

ZrCurrentTransactionScope::ZrCurrentTransactionScope(const ZrTransaction* transaction)
    : root_(ZrBase::ZARN()), outer_(innermost_) {
  if (root_ != nullptr) previous_ = root_->SetCurrentTransaction(transaction);
  innermost_ = this;
}

// Scopes must end in the reverse order of their start on the same thread, or a wrong transaction
// becomes current.
ZrCurrentTransactionScope::~ZrCurrentTransactionScope() {
  innermost_ = outer_;
  if (root_ != nullptr) root_->SetCurrentTransaction(previous_);
}

// Clears the transaction from this thread's open scopes, so that none of them makes it current
// again when it ends. Scopes of other threads are not reached.
void ZrCurrentTransactionScope::Forget(const ZrTransaction* transaction) {
  for (ZrCurrentTransactionScope* scope = innermost_; scope != nullptr; scope = scope->outer_)
    if (scope->previous_ == transaction) scope->previous_ = nullptr;
}
