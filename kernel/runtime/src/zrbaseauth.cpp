// What a base does for authorization, encryption and workspaces: switching
// user authorization on for its database (the administrator, its group and
// the default group with their rights), the answer whether authorization
// is on, the encryption and recoding descriptions of the implementation
// record (given, or read from the configured description manager), the
// secure channel to the server, and the creation and discarding of
// check-out workspaces.
#include "zrbase.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "zradmin.h"
#include "zradminname.h"
#include "zrbaseconfig.h"
#include "zrbaseimpl.h"
#include "zrbucket.h"
#include "zrconfiglookup.h"
#include "zrchecker.h"
#include "zrcomfac.h"
#include "zrconfig.h"
#include "zrencdesc.h"
#include "zrparset.h"
#include "zrpropquery.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zruser.h"
#include "zrbucklock.h"
#include "zrfootprint.h"
#include "zrmgr.h"
#include "zrsysclass.h"
#include "zrwkspstore.h"
#include "zrworkspace.h"

using namespace zrbasecfg;

namespace {

const int kAuthorizationOn = -2305;        // "User Authorization is already enabled."
const int kBatchNotSupported = -4012;      // "Batch transactions are not supported in the present context."
const int kDictionaryEncryption = -2646;   // "Dictionary encryption is not supported."
const int kDescriptionSet = -2632;         // "Encryption description is already set."
const int kParametersInvalid = -2634;      // "Parameter set for encryption or recoding description is not valid."

// Running-mode bits under which authorization counts as off.
const unsigned short kNoAuthorizationModes = 0x2 | 0x40;
const unsigned short kNoAuthorizationAfterOpen = 0x1000;

// Flag bits of LoadEncryptionDescriptions.
const unsigned kLoadEncryption = 0x1;
const unsigned kLoadRecoding = 0x2 | 0x20;

// Keeps the thread's current transaction for the call and puts the
// previous one back.
class CurrentFor {
 public:
  CurrentFor(ZrBase* base, ZrTransaction* transaction) : base_(base) {
    previous_ = base_->SetCurrentTransaction(transaction);
  }
  ~CurrentFor() { base_->SetCurrentTransaction(previous_); }

 private:
  ZrBase* base_;
  ZrTransaction* previous_ = nullptr;
};

}  // namespace

// ---- Authorization

int ZrBase::AuthorizationEnabled() {
  MTXChecker guard("ZrBase::AuthorizationEnabled", 1, this);
  if (IsMasterDict() != 0 || (runningMode_ & kNoAuthorizationModes) != 0) return 0;
  if (state_ != ZrBaseOpened || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  if ((runningMode_ & kNoAuthorizationAfterOpen) != 0) return 0;
  ZrBucket* bucket = nullptr;
  int result = admin_->GetBucket(ZrClassId(ZR_CLASS_INDIVIDUAL, 0), bucket);
  long count = 0;
  if (result >= 0 && bucket != nullptr) {
    int error = 0;
    count = bucket->GetNum(CurrentTransactionResource(), &error, -2);
    if (error < 0) result = error;
  }
  if (result == ERR_ZR_NO_INDEX) {
    ZrClassDict* dictionary = cast2ZrClassDict();
    return dictionary != nullptr ? 0 : ERR_ZR_NO_INDEX;
  }
  if (result < 0) return result;
  return count > 0 ? 1 : 0;
}

namespace {

// Persistent objects made here are given back with Forget (a right holds a
// link on its owner, a set may hold one on its elements).
class Made {
 public:
  ~Made() {
    for (auto at = objects_.rbegin(); at != objects_.rend(); ++at) (*at)->Forget(nullptr, nullptr);
  }
  template <typename Class>
  Class* Keep(Class* object) {
    if (object != nullptr) objects_.push_back(object);
    return object;
  }

 private:
  std::vector<ZrObject*> objects_;
};

}  // namespace

std::string ZrAdministratorName() {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  char buffer[1025] = "";
  const char* name = buffer;
  if (config == nullptr || config->Get("administratorName", name, nullptr) != 0 || name == nullptr || *name == 0)
    return "KELVOSU";
  return name;
}

int ZrBase::StoreAuthorizationObjects(const ZrString& password, unsigned short read, unsigned short update,
                                      unsigned short del, ZrTransaction* transaction) {
  ZrString groupName("KELVOSUTEAMS"), groupText("The Korvex Administrator Group");
  ZrString adminName(ZrAdministratorName().c_str()), adminText("The Korvex Administrator");
  ZrString secret = password;
  Made made;
  ZrGroup* group = made.Keep(new (std::nothrow) ZrGroup(groupName, ZR_USER_ADMIN_GROUP, groupText));
  ZrIndividual* administrator =
      made.Keep(new (std::nothrow) ZrIndividual(adminName, ZR_USER_ADMIN, secret, adminText));
  if (group == nullptr || administrator == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // 3.
  int result = group->Assign(this, transaction);
  if (result >= 0) result = administrator->Assign(this, transaction);
  if (result < 0) return result;
  ZrClassId rightClass(ZR_CLASS_RIGHT, 0), userClass(ZR_CLASS_USER, 0), anyClass(0, 0);
  ZrClassRight* onRights = made.Keep(new (std::nothrow) ZrClassRight(group, rightClass, 1, 1, 1));
  ZrClassRight* onUsers = made.Keep(new (std::nothrow) ZrClassRight(group, userClass, 1, 1, 1));
  if (onRights == nullptr || onUsers == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  result = onRights->Assign(this, transaction);
  if (result >= 0) result = onUsers->Assign(this, transaction);
  if (result >= 0) result = group->AddRight(onRights);
  if (result >= 0) result = group->AddRight(onUsers);
  if (result >= 0) result = administrator->AddToGroup(group);
  // Stored with depth: the group and its rights with the administrator
  // (each stored on its own, as an on-demand reference does not carry
  // the store).
  for (ZrObject* object : {static_cast<ZrObject*>(onRights), static_cast<ZrObject*>(onUsers),
                           static_cast<ZrObject*>(group), static_cast<ZrObject*>(administrator)})
    if (result >= 0) result = object->Store(DEEP, nullptr, nullptr);
  if (result < 0) return result;
  // 4. Inside an open level the individual waits for the commit and is
  // found among the level's stores: under behaviour 2 the login runs in
  // the objects' transaction (a server's login sees that transaction's
  // levels).
  {
    std::optional<ZrCurrentTransactionScope> current;
    if (transaction != nullptr) current.emplace(transaction);
    result = admin_->LogIn(adminName, secret, nullptr);
  }
  if (result < 0) return result;
  // 5.
  ZrString defaultName("ZrDefault"), defaultText("Default Group for all Korvex Users");
  ZrGroup* defaults = made.Keep(new (std::nothrow) ZrGroup(defaultName, ZR_USER_DEFAULT_GROUP, defaultText));
  if (defaults == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  result = defaults->Assign(this, transaction);
  if (result < 0) return result;
  ZrClassRight* onAll = made.Keep(new (std::nothrow) ZrClassRight(defaults, anyClass, read, update, del));
  if (onAll == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  result = onAll->Assign(this, transaction);
  if (result >= 0) result = defaults->AddRight(onAll);
  if (result >= 0) result = onAll->Store(DEEP, nullptr, nullptr);
  if (result < 0) return result;
  return defaults->Store(DEEP, nullptr, nullptr);
}

int ZrBase::EnableAuthorization(const ZrString& password, unsigned short read, unsigned short update,
                                unsigned short del) {
  MTXChecker guard("ZrBase::EnableAuthorization", 1, this);
  // 1.
  if (admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  if (admin_->AuthorizationEnabled() != 0) return kAuthorizationOn;
  if (password.IsEmpty()) return ERR_ZR_PASSWORD_REQUIRED;
  // 2.
  ZrRoot* root = ZARN();
  const ZrTransactionBehavior behaviour = root != nullptr ? root->GetTransactionBehavior() : ZrNoTransactionBehavior;
  if (behaviour == ZrNoTransactionBehavior) return StoreAuthorizationObjects(password, read, update, del, nullptr);
  ZrTransaction* transaction = CurrentTransaction();
  if (transaction != nullptr && transaction->GetLevel() > 0 && transaction->GetUseShadowIndexes() == 0)
    return kBatchNotSupported;
  if (behaviour == ZrSingleTransaction) {
    // 6. The thread's current transaction is put back afterwards.
    CurrentFor current(this, transaction);
    return StoreAuthorizationObjects(password, read, update, del, nullptr);
  }
  // Under behaviour 2 the objects are assigned with the transaction named,
  // which wants none current meanwhile; each store makes it current.
  ZrCurrentTransactionScope none(nullptr);
  return StoreAuthorizationObjects(password, read, update, del, transaction);
}

// ---- Encryption and recoding descriptions

int ZrBase::AddDescription(bool recoding, const ZrString& module, const ZrString& type, const void* key,
                           unsigned long length, const ZrParameterSet* parameters) {
  if (IsDictionary() != 0) return kDictionaryEncryption;
  if (baseImpl_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if ((recoding ? baseImpl_->GetRecodingDesc() : baseImpl_->GetEncryptionDesc()) != nullptr) return kDescriptionSet;
  if (parameters != nullptr && const_cast<ZrParameterSet*>(parameters)->HasDuplicates() != 0)
    return kParametersInvalid;
  ZrEncryptionDesc* description = new (std::nothrow) ZrEncryptionDesc(module, type, key, length, parameters);
  if (description == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (recoding)
    baseImpl_->SetRecodingDesc(description);
  else
    baseImpl_->SetEncryptionDesc(description);
  return 0;
}

int ZrBase::AddEncryptionDesc(const ZrString& module, const ZrString& type, const void* key, unsigned long length,
                              const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::AddEncryptionDesc", 1, this);
  return AddDescription(false, module, type, key, length, parameters);
}

int ZrBase::AddRecodingDesc(const ZrString& module, const ZrString& type, const void* key, unsigned long length,
                            const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::AddRecodingDesc", 1, this);
  return AddDescription(true, module, type, key, length, parameters);
}

void ZrBase::ClearEncryptionDesc() {
  MTXChecker guard("ZrBase::ClearEncryptionDesc", 1, this);
  if (baseImpl_ != nullptr) baseImpl_->SetEncryptionDesc(nullptr);
}

void ZrBase::ClearRecodingDesc() {
  MTXChecker guard("ZrBase::ClearRecodingDesc", 1, this);
  if (baseImpl_ != nullptr) baseImpl_->SetRecodingDesc(nullptr);
}

int ZrBase::LoadEncryptionDescriptions(unsigned flags) {
  ZrRoot* root = ZARN();
  ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
  if (config == nullptr) return 0;
  struct Slot {
    unsigned bits;
    const char* switchKey;
    bool recoding;
  } slots[] = {{kLoadEncryption, "useEncryptionDescManager", false}, {kLoadRecoding, "useRecodingDescManager", true}};
  for (const Slot& slot : slots) {
    if ((flags & slot.bits) == 0) continue;
    ZrString module, type;
    ZrParameterSet* managerParameters = nullptr;
    unsigned short mandatory = 0, endAfterOpen = 0;
    const int found = GetEncryptionDesc(config, ZrString("databases"), logicalName_, ZrString("encryptionDescManager"),
                                        ZrString(slot.switchKey), ZR_ENCDESC_MODULE, module, type, managerParameters,
                                        mandatory, endAfterOpen);
    if (found != 1) {
      delete managerParameters;
      continue;
    }
    int err = 0;
    ZrEncryptionDescManager* manager = ZrEncryptionFactory::CreateEncryptionDescManager(
        module, type, server_, logicalName_, managerParameters, err);
    delete managerParameters;
    if (manager == nullptr) return err < 0 ? err : ERR_ZR_NO_ENCRYPTION_DESC;
    ZrString descModule, descType;
    void* key = nullptr;
    uint32_t keyLength = 0;
    ZrParameterSet* parameters = nullptr;
    int result = manager->GetDesc(descModule, descType, key, keyLength, parameters);
    if (result >= 0) result = AddDescription(slot.recoding, descModule, descType, key, keyLength, parameters);
    // The description holds copies; the parameter set given out is ours.
    delete parameters;
    manager->FreeKey(key, keyLength);
    manager->Release(manager);
    if (result < 0) return result;
  }
  return 0;
}

int ZrBase::HandleCommEncryption(ZrBase* base) {
  ZrBase* target = base != nullptr ? base : this;
  if (target->commMode_ != ZrCommRemote || target->IsDictionary() != 0 || target->connection_ == nullptr) return 0;
  if (target->connection_->IsSecure() != 0) return 0;
  ZrRoot* root = ZARN();
  ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
  if (config == nullptr) return 0;
  ZrString module, type;
  ZrParameterSet* parameters = nullptr;
  unsigned short mandatory = 0, endAfterOpen = 0;
  const int found = GetEncryptionDesc(config, ZrString("servers"), target->server_, ZrString("securities"),
                                      ZrString("useSecurity"), ZR_ENCDESC_MODULE | ZR_ENCDESC_END_AFTER_OPEN, module,
                                      type, parameters, mandatory, endAfterOpen);
  int result = 0;
  if (found == 1) {
    ZrBaseImpl* impl = target->baseImpl_;
    if (impl != nullptr) {
      const uint32_t bits = impl->GetFlags() & ~ZR_BASEIMPL_END_SECURE_AFTER_OPEN;
      impl->SetFlags(endAfterOpen != 0 ? bits | ZR_BASEIMPL_END_SECURE_AFTER_OPEN : bits);
    }
    result = target->connection_->StartSecureCommunication(module, type, parameters);
  }
  delete parameters;
  return result;
}

int ZrBase::OpenWithEncryption() {
  int result = HandleCommEncryption(this);
  if (result < 0) return result;
  if (IsDictionary() != 0 || baseImpl_ == nullptr) return 0;
  if (baseImpl_->GetEncryptionDesc() != nullptr || baseImpl_->GetRecodingDesc() != nullptr) return 0;
  return LoadEncryptionDescriptions(kLoadEncryption | kLoadRecoding);
}

int ZrBase::PrepareRemoteEncryption(const ZrString& logicalName) {
  // The descriptions are looked up under the name the request is for.
  const ZrString previous = logicalName_;
  logicalName_ = logicalName;
  const int result = OpenWithEncryption();
  logicalName_ = previous;
  return result;
}

// ---- The secure channel

int ZrBase::StartSecureCommunication(const ZrString& module, const ZrString& type,
                                     const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::StartSecureCommunication", 1, this);
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  if (commMode_ != ZrCommRemote) return 0;
  if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
  return connection_->StartSecureCommunication(module, type, parameters);
}

int ZrBase::EndSecureCommunication() {
  MTXChecker guard("ZrBase::EndSecureCommunication", 1, this);
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  if (commMode_ != ZrCommRemote) return 0;
  if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
  return connection_->EndSecureCommunication();
}

// ---- Workspaces

namespace {

// The extent of check-out properties of `base`, as seen from the
// workspace code: 0 when it holds none, else the code that keeps a
// workspace from being discarded.
class CheckOutExtent : public ZrAllSet {
 public:
  explicit CheckOutExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return ZrCheckOutProperty::Identifier(); }
};

}  // namespace

ZrObjId ZrBase::WorkspaceFirstSurr(const ZrObjId& parentNext) {
  const unsigned depth = ((parentNext.high >> 8) & 0x7Fu) + 1u;
  return ZrObjId(parentNext.base, 0, static_cast<uint16_t>(0x8000u | ((depth & 0x7Fu) << 8)));
}

namespace {

// The objects checked out to a workspace, by the check-out properties of
// `base`: those whose lock names the workspace as its client, or, under a
// lock that names none, that carry the workspace's identity. Each gives a
// foot print of the object's reference; the walk's end gives 0.
int CollectCheckedOutObjects(ZrBase* base, const ZrPersistentWorkspace& workspace, ZrFootPrintList& prints) {
  CheckOutExtent extent(base);
  ZrObject* object = nullptr;
  int result = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; result == 0; result = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* property = dynamic_cast<ZrCheckOutProperty*>(object)) {
      // A lock that names its workspace decides: the identifiers are
      // creation times to the second, which two workspaces can share.
      ZrPersistentLock* lock = nullptr;
      const bool named = property->GetPersLock(lock) == 0 && lock != nullptr && !lock->GetClientName().IsEmpty();
      const bool ours = named ? lock->GetClientName() == workspace.GetWorkspaceName()
                              : property->GetWorkspaceId().Compare(workspace.GetWorkspaceId()) == 0;
      if (lock != nullptr) property->UngetPersLock();
      const ZrRef& ref = property->GetObjRef();
      if (ours) prints.Append(ZrFootPrint(ref, ref));
    }
    extent.Unget(object, nullptr, nullptr);
  }
  if (result == ERR_ZR_NOT_ALLOWED || result == ERR_ZR_NOT_FOUND) return 0;
  return result;
}

// Checks the objects of the workspace in: their check-out locks are
// released, and with them the persistent locks and check-out properties.
int CheckInCheckedOutObjects(ZrBase* base, const ZrPersistentWorkspace& workspace) {
  ZrFootPrintList prints;
  int result = CollectCheckedOutObjects(base, workspace, prints);
  if (result < 0 || prints.GetCount() == 0) return result;
  ZrAdmin* admin = base->GetAdmin();
  ZrMgr* manager = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (manager == nullptr) return ERR_ZR_NOT_OPEN;
  return manager->CheckInObjects(&prints, ZrUserLockSpec::Make(ZrWorkspace::kCheckOutLockMode, FLAT), nullptr);
}

}  // namespace


int ZrBase::CreateWorkspace(const ZrString& name, int32_t location, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::CreateWorkspace", 1, this);
  // 1.
  if (admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  ZrPersistentWorkspaceAllSet extent(this, nullptr);
  int result = extent.Lock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr);
  if (result == ERR_ZR_ALLSET_LOCKED) return ERR_ZR_WORKSPACE_LIST_LOCKED;
  if (result < 0) return result;
  // 2.
  ZrPersistentWorkspace* existing = nullptr;
  int count = 0;
  result = ZrFindWorkspaceRecords(this, name, existing, count);
  if (existing != nullptr) existing->Forget(nullptr, nullptr);
  if (result >= 0 && count > 0) result = ERR_ZR_WORKSPACE_NOT_UNIQUE;
  // 3. The workspace database is made as a clone is.
  ZrBase* made = nullptr;
  ZrString server;
  if (result >= 0) result = CloneWorker(name, location, parameters, made, server);
  // 4. to 6.
  if (made != nullptr) {
    ZrObjId first = WorkspaceFirstSurr(admin_->GetNextSurr());
    result = made->GetAdmin() != nullptr ? made->GetAdmin()->SetFirstUserSurr(first) : ERR_ZR_NOT_OPEN;
    ZrDateTime parentCreated = ZrDateTime::Null(), created = ZrDateTime::Null();
    if (result >= 0) result = GetCreationTime(parentCreated);
    if (result >= 0) {
      ZrString parentName = logicalName_;
      result = made->GetAdmin()->SetParentBase(parentName, parentCreated);
    }
    if (result >= 0) result = made->GetCreationTime(created);
    if (result >= 0) {
      ZrString user;
      short id = 0;
      admin_->GetCurrentUser(user, id);
      auto* record = new (std::nothrow) ZrPersistentWorkspace(created, name, server, user);
      if (record == nullptr) {
        result = ERR_ZR_OUT_OF_MEMORY;
      } else {
        // Assigned as the transaction behaviour wants it: with the current
        // transaction named (and none current meanwhile) under several
        // transactions, through the current one under a single one.
        ZrRoot* root = ZARN();
        const ZrTransactionBehavior behaviour =
            root != nullptr ? root->GetTransactionBehavior() : ZrNoTransactionBehavior;
        ZrTransaction* transaction = behaviour != ZrNoTransactionBehavior ? CurrentTransaction() : nullptr;
        {
          CurrentFor current(this, behaviour == ZrMultipleTransactions ? nullptr : transaction);
          result = record->Assign(this, behaviour == ZrMultipleTransactions ? transaction : nullptr);
          if (result >= 0) result = record->Store(static_cast<ZrDepthMode>(3), nullptr, nullptr);
        }
        record->Forget(nullptr, nullptr);
      }
    }
    // 7. A workspace that could not be recorded is deleted again.
    ZrRoot* root = ZARN();
    const int released = root != nullptr ? root->UngetBase(made) : 0;
    if (result >= 0 && released < 0) result = released;
    if (result < 0) DeleteCloned(server, name);
  }
  extent.Unlock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr);
  return result < 0 ? result : 0;
}

int ZrBase::IsCheckedOut(const ZrRef& ref) {
  MTXChecker guard("ZrBase::IsCheckedOut", 1, this);
  if (admin_ == nullptr) return 0;
  // The properties name their objects by the database's own references.
  ZrRef own = ref;
  own.database = 0;
  ZrCheckOutPropertyAllSet properties(this);
  ZrPersistentProperty* found[1] = {nullptr};
  int count = 0;
  const int searched = ZrFindPersistentProperties(properties, own, found, 1, count);
  if (found[0] != nullptr) found[0]->Forget(nullptr, nullptr);
  return searched >= 0 && count > 0 ? 1 : 0;
}

int ZrBase::DiscardWorkspace(const ZrString& name) {
  MTXChecker guard("ZrBase::DiscardWorkspace", 1, this);
  if (admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  // 1. Locked by another user: the discard goes on and unlocks nothing.
  ZrPersistentWorkspaceAllSet extent(this, nullptr);
  int result = extent.Lock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr);
  if (result < 0 && result != ERR_ZR_ALLSET_LOCKED) return result;
  const bool locked = result >= 0;
  // 2.
  ZrPersistentWorkspace* record = nullptr;
  int count = 0;
  result = ZrFindWorkspaceRecords(this, name, record, count);
  if (result >= 0 && count == 0) result = ERR_ZR_WORKSPACE_NOT_FOUND;
  if (result >= 0 && count > 1) result = ERR_ZR_WORKSPACE_NOT_UNIQUE;
  // 3. The objects checked out to the workspace are checked in.
  if (result >= 0) result = CheckInCheckedOutObjects(this, *record);
  // 4.
  if (result >= 0) result = record->Delete(FLAT, nullptr, nullptr);
  if (result >= 0) {
    ZrBase workspace;
    result = workspace.Connect(record->GetWorkspaceServer());
    if (result >= 0) {
      result = workspace.Delete(record->GetWorkspaceName(), 0, nullptr);
      workspace.Disconnect();
    }
  }
  // 5.
  if (record != nullptr) record->Forget(nullptr, nullptr);
  if (locked) extent.Unlock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr);
  return result;
}
