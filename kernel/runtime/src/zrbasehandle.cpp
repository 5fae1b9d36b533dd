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

ZrBaseHandle ZrBaseHandle::OfEntry(ZrBaseListEntry* entry) {
  ZrBaseHandle handle;
  handle.entry_ = entry;
  handle.serial_ = entry != nullptr ? entry->serial : 0;
  return handle;
}

// The entry is read only while it lives: one that was freed may lie in
// memory that another entry, or anything else, took.
ZrBase* ZrBaseHandle::GetBase() const {
  if (entry_ == nullptr) return nullptr;
  CSChecker guard("ZrBaseHandle::GetBase", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
  return ZrCheckedListItem::Lives(entry_, serial_) ? entry_->base : nullptr;
}
