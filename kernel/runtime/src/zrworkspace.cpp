// Check-out workspaces: opening one against its parent, the check-out
// rounds in internal storage transactions of both bases, the write-back of
// the workspace's changes into the parent under the transfer users, and
// the check-in. The guards of both bases are taken for every operation,
// the workspace's first, labelled "S" for the base the objects come from
// and "D" for the one they go to.
#include "zrworkspace.h"

#include <optional>
#include <vector>

#include "ftrans.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrfootprint.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrsysclass.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtxorder.h"
#include "zrwkspstore.h"

namespace {

// The internal storage transaction of a base on its current resource,
// through the resource's manager: the database's own for a local base, the
// connection's for a remote one, whose transaction then runs on the server.
TransactionManager* InternalManager(ZrBase* base, ZrTransactionResource*& resource) {
  resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  return resource != nullptr ? resource->InternalTransaction() : nullptr;
}

int BeginInternal(ZrBase* base) {
  ZrTransactionResource* resource = nullptr;
  TransactionManager* manager = InternalManager(base, resource);
  if (manager == nullptr) return ERR_ZR_NO_RESOURCE;
  const int level = manager->Begin(resource, 1, 0);
  return level < 0 ? level : 0;
}

int CommitInternal(ZrBase* base) {
  ZrTransactionResource* resource = nullptr;
  TransactionManager* manager = InternalManager(base, resource);
  if (manager == nullptr) return ERR_ZR_NO_RESOURCE;
  const int level = manager->Commit(resource, 1, 0);
  return level < 0 ? level : 0;
}

void AbortInternal(ZrBase* base) {
  ZrTransactionResource* resource = nullptr;
  TransactionManager* manager = InternalManager(base, resource);
  if (manager != nullptr) manager->Abort(resource, 1, 0);
}

bool OwnTransaction(ZrBase* base) {
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  return resource != nullptr && resource->GetLevel() > 0;
}

// The user a base's transaction resource works under, when it checks
// authorization; false otherwise.
bool RememberUser(ZrBase* base, ZrString& name, short& id) {
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (resource == nullptr || admin == nullptr || resource->NeedsAuthorization() == 0) return false;
  admin->GetCurrentUser(name, id);
  ZrString same = name;
  admin->SetCurrentUser(same, ZrWorkspace::kTransferUser);
  return true;
}

}  // namespace

ZrWorkspace::ZrWorkspace(ZrBase* parent) : parent_(parent) {}

ZrWorkspace::~ZrWorkspace() {
  DropList(checkOutList_);
  DropList(updateList_);
}

unsigned short ZrWorkspace::IsWorkspace() { return 1; }

ZrWorkspace* ZrWorkspace::cast2ZrWorkspace() { return this; }

void ZrWorkspace::DropList(ZrFootPrintList*& list) {
  if (list == nullptr) return;
  ZrAdmin* admin = parent_ != nullptr ? parent_->GetAdmin() : nullptr;
  if (admin != nullptr && admin->GetZrMgr() != nullptr) admin->GetZrMgr()->DropFootPrints(list);
  list = nullptr;
}

bool ZrWorkspace::InTransaction() const { return OwnTransaction(parent_) || OwnTransaction(const_cast<ZrWorkspace*>(this)); }

// ---- Opening and closing

namespace {

// Whether `parent` holds a workspace record whose identifier is `id`. The
// end of the extent without one gives false, as does a failing walk.
bool HoldsRecordOf(ZrBase* parent, const ZrDateTime& id) {
  ZrPersistentWorkspaceAllSet extent(parent, nullptr);
  ZrObject* object = nullptr;
  for (int walked = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); walked == 0;
       walked = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* record = dynamic_cast<ZrPersistentWorkspace*>(object);
    const bool found = record != nullptr && record->GetWorkspaceId().Compare(id) == 0;
    extent.Unget(object, nullptr, nullptr);
    if (found) return true;
  }
  return false;
}

}  // namespace

int ZrWorkspace::ParentIsValid(ZrBase* parent) {
  ZrBase* checked = parent != nullptr ? parent : parent_;
  if (checked == nullptr) return 0;
  ZrDateTime own;
  {
    MTXChecker workspace("ZrWorkspace::ParentIsValid_WS", 0, this);
    MTXChecker database("ZrWorkspace::ParentIsValid_DB", 0, checked);
    if (checked->GetState() != ZrBaseOpened) return 0;
    // Before this workspace is open only the parent's state can be told.
    if (GetState() != ZrBaseOpened || GetAdmin() == nullptr) return 1;
    ZrString parentName;
    ZrDateTime recorded, created;
    // An administration object that does not serve the parent record
    // (-2999) or holds no root block (-2008) leaves only the parent's state
    // to tell.
    const int read = GetAdmin()->GetParentBase(parentName, recorded);
    if (read == ERR_ZR_NOT_IMPLEMENTED || read == ERR_ZR_NOT_OPEN) return 1;
    if (read < 0) return 0;
    if (checked->GetCreationTime(created) < 0) return 0;
    if (recorded.Compare(created) != 0) return 0;
    if (GetCreationTime(own) < 0) return 0;
  }
  // The parent's record of this workspace carries the workspace
  // database's creation time as its identifier. The records are read
  // outside the guards: the walk takes the locks of the parent's objects.
  return HoldsRecordOf(checked, own) ? 1 : 0;
}

int ZrWorkspace::Open(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
                      unsigned short openDictWithFactory) {
  int result = 0;
  {
    // As in the base's open: the section of the new default transaction
    // comes before the workspace's mutex, which a transaction of the
    // workspace takes after its own section.
    ZrTransactionsFirst first(this, true);
    MTXChecker guard("ZrWorkspace::Open", 1, this);
    if (parent_ == nullptr) return ERR_ZR_WORKSPACE_NO_PARENT;
    result = OpenBase(name, openMode, dictionary, openDictWithFactory, nullptr, nullptr);
    if (result < 0) return result;
  }
  // The parent's lock is taken outside that section: a check-in holds the
  // parent's lock while it disconnects the workspace, which enters it.
  if (ParentIsValid(nullptr) == 0) {
    Close();
    return ERR_ZR_WORKSPACE_PARENT_MISMATCH;
  }
  return result;
}

int ZrWorkspace::Close() {
  ZrTransactionsFirst first(this, false);
  MTXChecker guard("ZrWorkspace::Close", 1, this);
  if ((stateFlags_ & kCheckOutRunning) != 0) return ERR_ZR_CHECK_OUT_RUNNING;
  return ZrBase::Close();
}

// ---- Check-out rounds

int ZrWorkspace::BeginCheckOut() {
  MTXChecker destination("ZrWorkspace::BeginCheckOutD", 1, this);
  MTXChecker source("ZrWorkspace::BeginCheckOutS", 1, parent_);
  // 1.
  if (InTransaction()) return ERR_ZR_CHECK_OUT_IN_TRANSACTION;
  if ((stateFlags_ & kCheckOutRunning) != 0) return ERR_ZR_CHECK_OUT_RUNNING;
  // 2.
  int result = BeginInternal(this);
  if (result >= 0) {
    result = BeginInternal(parent_);
    if (result < 0) AbortInternal(this);
  }
  // 3.
  if (result < 0) return result;
  stateFlags_ |= kCheckOutRunning;
  return 0;
}

int ZrWorkspace::CommitCheckOut() {
  MTXChecker destination("ZrWorkspace::CommitCheckOutD", 1, this);
  MTXChecker source("ZrWorkspace::CommitCheckOutS", 1, parent_);
  if ((stateFlags_ & kCheckOutRunning) == 0) return ERR_ZR_CHECK_OUT_NOT_RUNNING;
  int result = CommitInternal(parent_);
  if (result < 0) {
    AbortInternal(parent_);
    AbortInternal(this);
  } else {
    result = CommitInternal(this);
  }
  DropList(checkOutList_);
  stateFlags_ &= static_cast<uint16_t>(~kCheckOutRunning);
  return result < 0 ? result : 0;
}

int ZrWorkspace::AbortCheckOut() {
  MTXChecker destination("ZrWorkspace::AbortCheckOutD", 1, this);
  MTXChecker source("ZrWorkspace::AbortCheckOutS", 1, parent_);
  if ((stateFlags_ & kCheckOutRunning) == 0) return ERR_ZR_CHECK_OUT_NOT_RUNNING;
  int result = 0;
  if (checkOutList_ != nullptr) {
    ZrAdmin* admin = parent_ != nullptr ? parent_->GetAdmin() : nullptr;
    ZrMgr* manager = admin != nullptr ? admin->GetZrMgr() : nullptr;
    result = manager != nullptr ? manager->CheckInObjects(checkOutList_, ZrUserLockSpec::Make(kCheckOutLockMode, DEEP), nullptr)
                                : ERR_ZR_NOT_OPEN;
  }
  DropList(checkOutList_);
  AbortInternal(parent_);
  AbortInternal(this);
  stateFlags_ &= static_cast<uint16_t>(~kCheckOutRunning);
  return result;
}

// ---- Writing back

int ZrWorkspace::SwitchUsers() {
  parentUserId_ = kNoUser;
  workspaceUserId_ = kNoUser;
  if (!RememberUser(parent_, parentUserName_, parentUserId_)) parentUserId_ = kNoUser;
  if (!RememberUser(this, workspaceUserName_, workspaceUserId_)) workspaceUserId_ = kNoUser;
  return 0;
}

void ZrWorkspace::RestoreUsers() {
  if (parentUserId_ != kNoUser && parent_ != nullptr && parent_->GetAdmin() != nullptr)
    parent_->GetAdmin()->SetCurrentUser(parentUserName_, parentUserId_);
  if (workspaceUserId_ != kNoUser && GetAdmin() != nullptr) GetAdmin()->SetCurrentUser(workspaceUserName_, workspaceUserId_);
  parentUserId_ = kNoUser;
  workspaceUserId_ = kNoUser;
}

namespace {

// The kernel's system classes go up to the persistent foot print's number;
// a write-back passes them over.
const uint16_t kLastSystemClass = 99;

// The extent of one class of the workspace, by class number.
class ClassExtent : public ZrAllSet {
 public:
  ClassExtent(ZrBase* base, uint16_t number) : ZrAllSet(base, nullptr), id_(0, number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return id_; }

 private:
  ZrClassIdentifier id_;
};

// Loads and transfers that a write-back passes over: refused rights, a
// moved object, and objects locked or in use elsewhere.
bool PassedOver(int code) {
  return code == -2310 || code == -2204 || (code >= -2042 && code <= -2040);
}

bool ExtentEnded(int code) { return code == ERR_ZR_NOT_ALLOWED || code == ERR_ZR_NOT_FOUND; }

// -2408 when the base holds check-out properties (objects checked out of
// it), 0 when it holds none, else the walk's failure.
int HoldsCheckOuts(ZrBase* base) {
  ClassExtent extent(base, ZR_CLASS_CHECKOUT_PROPERTY);
  ZrObject* object = nullptr;
  const int first = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  if (first == 0 && object != nullptr) extent.Unget(object, nullptr, nullptr);
  if (first == 0) return ERR_ZR_CHECK_OUT_RUNNING;
  return ExtentEnded(first) ? 0 : first;
}

}  // namespace

unsigned short ZrWorkspace::MarksDeletes(ZrBase* base) {
  ZrWorkspace* workspace = base != nullptr && base->IsWorkspace() != 0 ? base->cast2ZrWorkspace() : nullptr;
  if (workspace == nullptr) return 0;
  return (workspace->GetStateFlags() & (kSingleUpdate | kSingleCheckIn)) == 0 ? 1 : 0;
}

int ZrWorkspace::DeleteMarkedObjects(ZrMgr* parentMgr) {
  // The marks are collected first: deleting them moves the extent's cursor.
  std::vector<ZrDeletedProperty*> marks;
  ClassExtent extent(this, ZR_CLASS_DELETED_PROPERTY);
  ZrObject* object = nullptr;
  int walked = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; walked == 0; walked = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* mark = dynamic_cast<ZrDeletedProperty*>(object)) {
      mark->Remember();
      marks.push_back(mark);
    }
    extent.Unget(object, nullptr, nullptr);
  }
  std::vector<ZrRef> done;
  for (ZrDeletedProperty* mark : marks) {
    ZrRef ref = mark->GetObjRef();
    bool seen = false;
    for (const ZrRef& other : done) seen = seen || other.id == ref.id;
    int deleted = 0;
    if (!seen) {
      done.push_back(ref);
      deleted = parentMgr->DeleteObject(parent_->CurrentTransactionResource(), ref, parent_, FLAT, nullptr, nullptr);
    }
    if (deleted >= 0 || deleted == ERR_ZR_DELETED_OBJECT) mark->Delete(FLAT, nullptr, nullptr);
    mark->Forget(nullptr, nullptr);
  }
  return ExtentEnded(walked) ? 0 : walked;
}

int ZrWorkspace::UpdateSourceAll() {
  ZrAdmin* parentAdmin = parent_ != nullptr ? parent_->GetAdmin() : nullptr;
  ZrMgr* parentMgr = parentAdmin != nullptr ? parentAdmin->GetZrMgr() : nullptr;
  ZrAdmin* own = GetAdmin();
  ZrClassDict* dictionary = GetDictionary();
  if (parentMgr == nullptr || own == nullptr || own->GetZrMgr() == nullptr || dictionary == nullptr)
    return ERR_ZR_NOT_OPEN;
  // 3.1 Objects deleted in the workspace, once each: deleted in the parent
  // (one gone there already counts as deleted), then their mark. These
  // deletes do not fail the write-back; a mark whose object could not be
  // deleted stays.
  int walked = DeleteMarkedObjects(parentMgr);
  if (walked < 0) return walked;
  // 3.2 Every object of the workspace's application classes, class by
  // class in the dictionary's order.
  DropList(checkOutList_);
  const unsigned short flags = (stateFlags_ & kCheckInRunning) != 0 ? kTransferCheckIn : kTransferWrittenBack;
  int recorded = 0;
  ZrMetaTypeHandle* handle = nullptr;
  for (unsigned long position = 0; dictionary->Get(handle, position, 0) == 0; ++position) {
    ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
    ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    if (cls == nullptr || cls->GetClassId().number <= kLastSystemClass) continue;
    ClassExtent extent(this, cls->GetDatabaseClassId().number);
    ZrObject* object = nullptr;
    walked = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
    for (;; walked = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      if (walked != 0) {
        if (PassedOver(walked)) continue;
        break;
      }
      int transferred = 0;
      if (own->GetZrMgr()->IsObjectCheckedOut(this, object) == 0)
        transferred = parentMgr->TransferObjects(object, FLAT, updateList_, flags, nullptr, nullptr);
      extent.Unget(object, nullptr, nullptr);
      if (transferred != 0 && transferred != WRN_ZR_ALREADY_IN_DESTINATION) {
        recorded = transferred;
        if (!PassedOver(transferred)) return transferred;
      }
    }
    if (!ExtentEnded(walked)) return walked;
  }
  return recorded;
}

int ZrWorkspace::RenewCheckOut(unsigned short lockMode) {
  ZrAdmin* parentAdmin = parent_ != nullptr ? parent_->GetAdmin() : nullptr;
  ZrMgr* parentMgr = parentAdmin != nullptr ? parentAdmin->GetZrMgr() : nullptr;
  ZrAdmin* own = GetAdmin();
  ZrMgr* ownMgr = own != nullptr ? own->GetZrMgr() : nullptr;
  if (parentMgr == nullptr || ownMgr == nullptr) return ERR_ZR_NOT_OPEN;
  if (updateList_ == nullptr) return 0;
  ZrTransactionResource* parentResource = parent_->CurrentTransactionResource();
  ZrString name = GetLogicalName();
  ZrFootPrint print;
  for (unsigned long position = 0; updateList_->Get(position, print) == 0; ++position) {
    // Only objects that still exist in the parent are checked out again.
    if (parentAdmin->IsStored(parentResource, print.target) == 0) continue;
    const bool sameObject = print.source.id == print.target.id;
    if ((stateFlags_ & kSingleCheckIn) != 0) {
      checkOutList_ = checkOutList_ != nullptr ? checkOutList_ : new ZrFootPrintList;
      checkOutList_->Append(ZrFootPrint(print.target, print.source));
      continue;
    }
    // The print's target carries the record number the object had in the
    // workspace; the parent finds its own record by the identifier.
    ZrRef target = print.target;
    target.id.base = 0;
    ZrObject* object = nullptr;
    int result = parentMgr->Get(&object, target, parent_, nullptr, nullptr, nullptr, parentResource, 0);
    if (result < 0) return result;
    unsigned short mode = lockMode;
    ZrFootPrintList* prints = checkOutList_;
    result = ownMgr->TransferObjects(object, FLAT, prints, kTransferCheckOutAgain, &mode, &name);
    checkOutList_ = prints;
    if (object != nullptr) object->Forget(nullptr, nullptr);
    if (result == WRN_ZR_ALREADY_IN_DESTINATION) {
      // Still checked out and held here: only the list learns of it.
      checkOutList_->Append(ZrFootPrint(print.target, print.source));
      continue;
    }
    if (result < 0) return result;
    // An object made here went to the parent under an id of the parent's
    // and came back checked out under it: the record under the
    // workspace's own id would be written back once more as another
    // object. It goes without a deletion mark, since the parent keeps the
    // object.
    if (!sameObject) {
      ZrRef original = print.source;
      original.database = 0;
      ZrBucket* bucket = nullptr;
      result = own->Delete(original, FLAT, nullptr, nullptr, 0, bucket);
      if (result < 0 && result != ERR_ZR_DELETED_OBJECT) return result;
    }
  }
  return 0;
}

int ZrWorkspace::UpdateSource(unsigned short lockMode) { return WriteBack(nullptr, FLAT, lockMode); }

int ZrWorkspace::WriteBack(ZrObject* single, ZrDepthMode depth, unsigned short lockMode) {
  // A remote write-back begins and ends a level of the current transaction,
  // or of each base's own, under the guards: the sections of the
  // transactions of both bases come before the mutexes, as in a check-in.
  std::optional<ZrTransactionsFirst> first;
  if (GetCommMode() == ZrCommRemote || (parent_ != nullptr && parent_->GetCommMode() == ZrCommRemote))
    first.emplace(this, parent_);
  MTXChecker source("ZrWorkspace::UpdateSourceS", 1, this);
  MTXChecker destination("ZrWorkspace::UpdateSourceD", 1, parent_);
  // 1.
  if (GetState() != ZrBaseOpened) return ERR_ZR_WORKSPACE_NOT_OPEN;
  if ((stateFlags_ & kCheckOutRunning) != 0) return ERR_ZR_CHECK_OUT_RUNNING;
  if (InTransaction()) return ERR_ZR_CHECK_OUT_IN_TRANSACTION;
  if (parent_ == nullptr) return ERR_ZR_WORKSPACE_NO_PARENT;
  // 2. Users, then the transactions of both bases.
  SwitchUsers();
  const bool remote = GetCommMode() == ZrCommRemote || parent_->GetCommMode() == ZrCommRemote;
  ZrRoot* root = ZARN();
  const bool behaviour = root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior;
  ZrTransaction* transaction = CurrentTransaction();
  int result = 0;
  if (!remote) {
    result = BeginInternal(this);
    if (result >= 0) {
      result = BeginInternal(parent_);
      if (result < 0) AbortInternal(this);
    }
  } else if (behaviour) {
    result = transaction != nullptr && transaction->GetResource(parent_) != nullptr ? transaction->Begin()
                                                                                   : ERR_ZR_NO_RESOURCE;
  } else {
    result = BeginTransaction();
    if (result >= 0) {
      result = parent_->BeginTransaction();
      if (result < 0) AbortTransaction();
    }
  }
  if (result < 0) {
    RestoreUsers();
    return result;
  }
  // 3. After a write-back without check-in the objects are checked out
  // again; a remote workspace does so after the write-back's commit.
  int written = single != nullptr ? UpdateSourceOne(single, depth) : UpdateSourceAll();
  if (written >= 0 && (stateFlags_ & kCheckInRunning) == 0 && !remote) {
    const int renewed = RenewCheckOut(lockMode);
    if (renewed < 0) written = renewed;
  }
  // 4.
  const int kLevelZero = -4011;
  if (written >= 0) {
    int committed = 0;
    if (!remote) {
      committed = CommitInternal(parent_);
      if (committed < 0 && committed != kLevelZero) AbortInternal(this);
      else committed = CommitInternal(this);
    } else if (behaviour) {
      committed = transaction->Commit();
    } else {
      committed = parent_->CommitTransaction();
      if (committed < 0 && committed != kLevelZero) AbortTransaction();
      else committed = CommitTransaction();
    }
    if (committed < 0 && committed != kLevelZero) written = committed;
  } else if (!remote) {
    AbortInternal(parent_);
    AbortInternal(this);
  } else if (behaviour) {
    transaction->Abort();
  } else {
    parent_->AbortTransaction();
    AbortTransaction();
  }
  // 3.3 for a remote workspace, in a transaction of the workspace: the
  // parent's server holds the records of the write-back once its level is
  // committed.
  if (written >= 0 && remote && (stateFlags_ & kCheckInRunning) == 0) {
    int renewed = behaviour ? transaction->Begin() : BeginTransaction();
    if (renewed >= 0) {
      renewed = RenewCheckOut(lockMode);
      if (renewed >= 0) {
        const int committed = behaviour ? transaction->Commit() : CommitTransaction();
        if (committed < 0 && committed != kLevelZero) renewed = committed;
      } else if (behaviour) {
        transaction->Abort();
      } else {
        AbortTransaction();
      }
    }
    if (renewed < 0) written = renewed;
  }
  RestoreUsers();
  // 5.
  DropList(updateList_);
  return written < 0 ? written : 0;
}

int ZrWorkspace::CheckIn() {
  // The check-in ends by disconnecting the workspace, which enters the
  // sections of its transactions, and its write-back may begin the
  // parent's own transaction: the sections of both bases' transactions
  // come before the mutexes.
  ZrTransactionsFirst first(this, parent_);
  MTXChecker source("ZrWorkspace::CheckInS", 1, this);
  MTXChecker destination("ZrWorkspace::CheckInD", 1, parent_);
  // 1.
  if (GetState() != ZrBaseOpened) return ERR_ZR_WORKSPACE_NOT_OPEN;
  if ((stateFlags_ & kCheckOutRunning) != 0) return ERR_ZR_CHECK_OUT_RUNNING;
  if (InTransaction()) return ERR_ZR_CHECK_OUT_IN_TRANSACTION;
  // 2. Exactly one record of this workspace in the parent, whose server
  // can be reached.
  if (parent_ != nullptr) {
    ZrPersistentWorkspace* record = nullptr;
    int count = 0;
    int found = ZrFindWorkspaceRecords(parent_, GetLogicalName(), record, count);
    if (found >= 0 && count == 0) found = ERR_ZR_WORKSPACE_NOT_FOUND;
    if (found >= 0 && count > 1) found = ERR_ZR_WORKSPACE_NOT_UNIQUE;
    if (found >= 0) {
      ZrBase server;
      found = server.Connect(record->GetWorkspaceServer());
      if (found >= 0) server.Disconnect();
    }
    if (record != nullptr) record->Forget(nullptr, nullptr);
    if (found < 0) return found;
  }
  // 3.
  if ((stateFlags_ & kCheckInRunning) != 0) return ERR_ZR_CHECK_IN_RUNNING;
  stateFlags_ |= kCheckInRunning;
  // 4. Objects checked out of the workspace itself keep it; otherwise it
  // is written back, closed and discarded from its parent under its
  // logical name.
  const ZrString name = GetLogicalName();
  int result = HoldsCheckOuts(this);
  if (result >= 0) result = UpdateSource(kCheckInLockMode);
  if (result >= 0) result = Disconnect();
  if (result >= 0 && parent_ != nullptr) result = parent_->DiscardWorkspace(name);
  // 5.
  stateFlags_ &= static_cast<uint16_t>(~kCheckInRunning);
  return result;
}
