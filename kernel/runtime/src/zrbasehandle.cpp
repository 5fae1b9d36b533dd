// The weak base handle over the root's list entries.
#include "zrbasehandle.h"

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrroot.h"
#include "zrthrmgr.h"

ZrBaseHandle& ZrBaseHandle::operator=(const ZrBase* base) {
  entry_ = nullptr;
  serial_ = 0;
  if (base == nullptr || base->GetState() != ZrBaseOpened) return *this;
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr) return *this;
  CSChecker guard("ZrBaseHandle::operator=", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
  ZrBaseListEntry* entry = base->GetBaseImpl() != nullptr ? base->GetBaseImpl()->GetListEntry() : nullptr;
  if (entry == nullptr) entry = root->GetBaseList().EntryOf(base);
  if (entry != nullptr) {
    entry_ = entry;
    serial_ = entry->serial;
  }
  return *this;
}

// The entry is looked for in the root's list before it is read: one the
// list freed may lie in memory that another entry, or anything else, took.
ZrBase* ZrBaseHandle::GetBase() const {
  if (entry_ == nullptr) return nullptr;
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr) return nullptr;
  CSChecker guard("ZrBaseHandle::GetBase", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
  ZrBaseListEntry* entry = root->GetBaseList().Holding(entry_, serial_);
  return entry != nullptr ? entry->base : nullptr;
}
