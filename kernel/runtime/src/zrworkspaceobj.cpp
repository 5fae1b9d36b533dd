// A workspace's part in the check-out operations of single objects: the
// write-back of one object (ZrObject::UpdateSource) inside the write-back
// frame of the workspace, and the end of one object's check-in
// (ZrObject::CheckIn), which takes the written-back objects out of the
// workspace and releases their check-out locks in the parent.
#include "zrworkspace.h"

#include "zradmin.h"
#include "zrallset.h"
#include "zrcheckout.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrfootprint.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrpropquery.h"
#include "zrsessioncodes.h"
#include "zrsysclass.h"
#include "zrsysclassids.h"

namespace {

// The deleted-object marks of a workspace.
class MarkExtent : public ZrAllSet {
 public:
  explicit MarkExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return ZrDeletedProperty::Identifier(); }
};

ZrMgr* ManagerOf(ZrBase* base) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  return admin != nullptr ? admin->GetZrMgr() : nullptr;
}

// The mode of the persistent lock `base` holds for the object of `ref`;
// the check-out lock mode when it holds none that can be read, 0 when it
// holds none at all.
unsigned short StoredLockMode(ZrBase* base, const ZrRef& ref) {
  ZrPersistentLockAllSet locks(base);
  ZrPersistentProperty* found[1] = {nullptr};
  int count = 0;
  if (ZrFindPersistentProperties(locks, ref, found, 1, count) < 0) return ZrWorkspace::kCheckOutLockMode;
  if (count == 0) return 0;
  auto* lock = dynamic_cast<ZrPersistentLock*>(found[0]);
  const unsigned short mode = lock != nullptr ? lock->GetMode() : ZrWorkspace::kCheckOutLockMode;
  if (found[0] != nullptr) found[0]->Forget(nullptr, nullptr);
  return mode;
}

// Whether the foot prints of a write-back name the object of `ref` as
// written (its identifier as a source).
bool Written(ZrFootPrintList* prints, const ZrRef& ref) {
  ZrFootPrint print;
  for (unsigned long position = 0; prints != nullptr && prints->Get(position, print) == 0; ++position)
    if (print.source.id.low == ref.id.low && print.source.id.high == ref.id.high) return true;
  return false;
}

}  // namespace

int ZrWorkspace::UpdateSourceObject(ZrObject* object, ZrDepthMode depth, unsigned short lockMode) {
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  stateFlags_ |= kSingleUpdate;
  const int result = WriteBack(object, depth, lockMode);
  stateFlags_ &= static_cast<uint16_t>(~kSingleUpdate);
  return result;
}

int ZrWorkspace::UpdateSourceOne(ZrObject* object, ZrDepthMode depth) {
  ZrMgr* parentMgr = ManagerOf(parent_);
  if (parentMgr == nullptr || ManagerOf(this) == nullptr) return ERR_ZR_NOT_OPEN;
  // An object deleted here (one mark names it) is deleted in the parent,
  // where one gone already counts as deleted, and then its mark.
  ZrRef ref;
  object->GetRef(ref);
  MarkExtent marks(this);
  ZrPersistentProperty* found[2] = {nullptr, nullptr};
  int count = 0;
  int result = ZrFindPersistentProperties(marks, ref, found, 2, count);
  if (result >= 0 && count == 1 && found[0] != nullptr) {
    ZrRef named = found[0]->GetObjRef();
    result = parentMgr->DeleteObject(parent_->CurrentTransactionResource(), named, parent_, FLAT, nullptr, nullptr);
    if (result >= 0 || result == ERR_ZR_DELETED_OBJECT) result = found[0]->Delete(FLAT, nullptr, nullptr);
  } else if (result >= 0) {
    DropList(checkOutList_);
    const unsigned short flags = (stateFlags_ & kSingleCheckIn) != 0 ? kTransferCheckIn : kTransferWrittenBack;
    result = parentMgr->TransferObjects(object, depth, updateList_, flags, nullptr, nullptr);
    // Objects that already are in the parent and not checked out there are
    // not copied (2401). For the referenced objects of a deep write-back
    // that is as it should be; the object itself not written back means
    // that its check-out in the parent is gone, and its changes would be
    // lost without a word: the write-back fails instead.
    if (result == WRN_ZR_ALREADY_IN_DESTINATION) result = Written(updateList_, ref) ? 0 : ERR_ZR_OBJECT_NOT_COPIED;
  }
  for (int i = 0; i < count && i < 2; ++i)
    if (found[i] != nullptr) found[i]->Forget(nullptr, nullptr);
  return result < 0 ? result : 0;
}

int ZrWorkspace::EndSingleCheckIn() {
  ZrMgr* parentMgr = ManagerOf(parent_);
  ZrMgr* ownMgr = ManagerOf(this);
  int result = 0;
  if (checkOutList_ != nullptr && checkOutList_->GetCount() > 0) {
    if (parentMgr == nullptr || ownMgr == nullptr) {
      result = ERR_ZR_NOT_OPEN;
    } else {
      // The workspace's copies go; with the check-in flag set they leave
      // no deleted-object marks.
      ZrFootPrint print;
      for (unsigned long position = 0; result >= 0 && checkOutList_->Get(position, print) == 0; ++position) {
        ZrRef copy = print.target;
        copy.database = 0;
        const int deleted = ownMgr->DeleteObject(CurrentTransactionResource(), copy, this, FLAT, nullptr, nullptr);
        if (deleted < 0 && deleted != ERR_ZR_DELETED_OBJECT) result = deleted;
      }
      // The parent gives up the check-outs: their locks, persistent locks
      // and check-out properties. Each lock is released in the mode it was
      // taken in, which its persistent lock records.
      ZrCheckOutRecord record;
      record.time.Now();
      record.first = GetClientName();
      short user = kNoUser;
      if (parent_->GetAdmin() != nullptr) parent_->GetAdmin()->GetCurrentUser(record.second, user);
      for (unsigned long position = 0; checkOutList_->Get(position, print) == 0; ++position) {
        // The reference may carry the workspace's record id: the parent's
        // record is found by the identifier.
        ZrRef inParent = print.source;
        inParent.id.base = 0;
        inParent.database = 0;
        const unsigned short mode = StoredLockMode(parent_, inParent);
        if (mode == 0) continue;
        ZrFootPrintList one;
        one.Append(ZrFootPrint(inParent, print.target));
        const int released = parentMgr->CheckInObjects(&one, ZrUserLockSpec::Make(mode, FLAT), &record);
        if (result >= 0 && released < 0) result = released;
      }
    }
  }
  DropList(checkOutList_);
  DropList(updateList_);
  return result;
}
