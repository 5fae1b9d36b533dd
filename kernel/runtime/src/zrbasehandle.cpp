// The weak base handle over the root's list entries.
#include "zrbasehandle.h"

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrroot.h"
#include "zrthrmgr.h"

// Points the handle at the root's list entry instead of the base, so GetBase reads whatever base
// the entry holds at that moment. The entry comes from the base's own record or else from a search
// under the root's critical section. A null or unopened base leaves the handle empty.
ZrBaseHandle& ZrBaseHandle::operator=(const ZrBase* base) {
  entry_ = nullptr;
  if (base == nullptr || base->GetState() != ZrBaseOpened) return *this;
  if (base->GetBaseImpl() != nullptr && base->GetBaseImpl()->GetListEntry() != nullptr) {
    entry_ = base->GetBaseImpl()->GetListEntry();
    return *this;
  }
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr) return *this;
  CSChecker guard("ZrBaseHandle::operator=", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
  entry_ = root->GetBaseList().EntryOf(base);
  return *this;
}

ZrBase* ZrBaseHandle::GetBase() const { return entry_ != nullptr ? entry_->base : nullptr; }
