// Entering the transactions of a base before the base's mutex.
#include "zrtxorder.h"

#include <algorithm>
#include <functional>
#include <new>

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrreconnect.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

// The innermost guard of the thread that made a new default transaction.
thread_local ZrTransactionsFirst* innermost = nullptr;

}  // namespace

ZrTransactionResource* ZrResourceOf(const ZrBase* base, const ZrTransaction* transaction) {
  if (base == nullptr || transaction == nullptr) return nullptr;
  auto* own = const_cast<ZrBase*>(base);
  const int count = own->GetNumTransactionResources();
  for (int i = 0; i < count; ++i) {
    ZrTransactionResource* resource = nullptr;
    if (own->GetTransactionResource(resource, i) == 0 && resource != nullptr &&
        resource->GetTransaction() == transaction)
      return resource;
  }
  return nullptr;
}

void ZrTransactionsFirst::Collect(ZrBase* base, std::vector<ZrTransaction*>& out) {
  if (base == nullptr) return;
  // The base's list section covers the walk; a resource leaves the list
  // before its owner is cleared.
  const int count = base->GetNumTransactionResources();
  for (int i = 0; i < count; ++i) {
    ZrTransactionResource* resource = nullptr;
    if (base->GetTransactionResource(resource, i) != 0 || resource == nullptr) continue;
    if (ZrTransaction* transaction = resource->GetTransaction()) out.push_back(transaction);
  }
  // A base in reconnect mode holds no resource: the reconnect that goes on
  // attaches it to its default transaction and to those it recorded.
  ZrBaseImpl* impl = base->GetBaseImpl();
  const ZrBaseReConnectContext* held = impl != nullptr ? impl->GetReconnectContext() : nullptr;
  if (held == nullptr) return;
  if (ZrTransaction* transaction = base->GetDefaultTransaction()) out.push_back(transaction);
  held->ListedTransactions(out);
}

ZrTransactionsFirst::ZrTransactionsFirst(ZrBase* base, bool newDefault) : base_(base) {
  // An open enters only the transaction it makes: the base is not open and
  // holds no resource, and its old default transaction goes with the open.
  if (!newDefault) Collect(base, entered_);
  if (newDefault) {
    newDefault_ = new (std::nothrow) ZrTransaction;
    if (newDefault_ != nullptr) entered_.push_back(newDefault_);
  }
  Enter();
  if (newDefault_ != nullptr) {
    outer_ = innermost;
    innermost = this;
  }
}

ZrTransactionsFirst::ZrTransactionsFirst(ZrBase* base, ZrBase* other) : base_(base) {
  Collect(base, entered_);
  if (other != base) Collect(other, entered_);
  Enter();
}

void ZrTransactionsFirst::Enter() {
  std::sort(entered_.begin(), entered_.end(), std::less<ZrTransaction*>());
  entered_.erase(std::unique(entered_.begin(), entered_.end()), entered_.end());
  for (ZrTransaction* transaction : entered_) transaction->BeginCriticalSection();
}

ZrTransactionsFirst::~ZrTransactionsFirst() {
  if (newDefault_ != nullptr) innermost = outer_;
  for (auto it = entered_.rbegin(); it != entered_.rend(); ++it) (*it)->EndCriticalSection();
  if (newDefault_ != nullptr && !taken_) delete newDefault_;
}

bool ZrTransactionsFirst::Covers(ZrBase* base) const {
  std::vector<ZrTransaction*> now;
  Collect(base, now);
  for (ZrTransaction* transaction : now)
    if (!std::binary_search(entered_.begin(), entered_.end(), transaction, std::less<ZrTransaction*>())) return false;
  return true;
}

ZrTransaction* ZrTransactionsFirst::TakeNewDefault(const ZrBase* base) {
  for (ZrTransactionsFirst* guard = innermost; guard != nullptr; guard = guard->outer_) {
    if (guard->base_ != base) continue;
    if (guard->taken_) return nullptr;
    guard->taken_ = true;
    return guard->newDefault_;
  }
  return nullptr;
}
