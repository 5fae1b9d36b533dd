// The login of the local administration object and the rights it collects:
// the individual found by login name (in the extent, or among the objects
// the open levels of the transaction made; the resource's access checks
// suspended), its password checked against the stored form (clear text in
// this process, the client's transformed value on a server), an older
// stored form rewritten once in the new form, the user's and its groups'
// rights kept per client, and the lookup of the item that governs a class
// (its own, a base class's, or the default one for user classes).
#include <string>
#include <vector>

#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuflst.h"
#include "zrbuckl.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrobjmgrcodes.h"
#include "zrinherit.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrpwhash.h"
#include "zrrights.h"
#include "zrsessioncodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zruser.h"

namespace {

// The extent of individuals.
class Individuals : public ZrAllSet {
 public:
  explicit Individuals(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override;
};

const ZrClassIdentifier& Individuals::GetDescIdentifier() const {
  static const ZrClassIdentifier identifier(0, ZR_CLASS_INDIVIDUAL, nullptr);
  return identifier;
}

std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// Suspends the access checks of a resource for a scope.
class ChecksSuspended {
 public:
  explicit ChecksSuspended(ZrTransactionResource* resource) : resource_(resource) {
    if (resource_ == nullptr) return;
    wasAuthorized_ = (resource_->GetModelFlags() & ZR_MODEL_AUTHORIZED) != 0;
    resource_->MarkAuthorized();
  }
  ~ChecksSuspended() {
    if (resource_ != nullptr && !wasAuthorized_) resource_->ClearAuthorized();
  }
  ChecksSuspended(const ChecksSuspended&) = delete;
  ChecksSuspended& operator=(const ChecksSuspended&) = delete;

 private:
  ZrTransactionResource* resource_;
  bool wasAuthorized_ = false;
};

// The individuals whose login name is `login`, each with one link.
int FindIndividuals(ZrBase* base, const std::string& login, std::vector<ZrIndividual*>& found) {
  Individuals extent(base);
  ZrObject* object = nullptr;
  for (int result = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);; ) {
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result != 0) return result;
    auto* individual = dynamic_cast<ZrIndividual*>(object);
    if (individual != nullptr && Text(individual->GetLoginName()) == login) {
      individual->Remember();
      found.push_back(individual);
    }
    extent.Unget(object, nullptr, nullptr);
    result = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr);
  }
}

// The individuals of that login name that the open levels of `resource`
// made: the extent knows them only after the outermost commit, so they are
// read from the levels' queued stores (one link each, once per object).
int FindQueuedIndividuals(ZrBase* base, ZrMgr* mgr, ZrTransactionResource* resource, const std::string& login,
                          std::vector<ZrIndividual*>& found) {
  ZrStoreDeleteQueue* queue =
      resource != nullptr && resource->GetLevelCount() > 0 ? resource->GetStoreDeleteQueue() : nullptr;
  if (queue == nullptr || mgr == nullptr) return 0;
  std::vector<ZrObjId> seen;
  for (uint32_t i = 0; i < queue->GetCount(); ++i) {
    ZrUpdateOp* op = queue->At(i);
    if (op == nullptr || op->Kind() != ZR_OP_NEW) continue;
    ZrRef ref = op->GetRef();
    if (ref.classId.number != ZR_CLASS_INDIVIDUAL) continue;
    bool twice = false;
    for (const ZrObjId& id : seen) twice = twice || (id.low == ref.id.low && id.high == ref.id.high);
    if (twice) continue;
    seen.push_back(ref.id);
    ZrObject* object = nullptr;
    const int got = mgr->Get(&object, ref, base, nullptr, nullptr, nullptr, resource, 0);
    // Deleted again at a later level.
    if (got == ERR_ZR_DELETED_OBJECT) continue;
    if (got < 0) return got;
    auto* individual = dynamic_cast<ZrIndividual*>(object);
    if (individual != nullptr && Text(individual->GetLoginName()) == login) {
      found.push_back(individual);
    } else if (object != nullptr) {
      object->Forget(nullptr, nullptr);
    }
  }
  return 0;
}

// The older stored form of a password is replaced by the new one in a
// store of its own (the -2304 test of a user store does not apply to it:
// the resource's checks are suspended). On a read-only database or when
// the store fails the old value stays.
void RewriteOldForm(ZrBase* base, ZrIndividual* individual, const ZrString& transformed) {
  if (!ZrPasswordStore::IsOldForm(Text(individual->GetStoredPassword()))) return;
  if (base == nullptr || (base->GetOpenMode() & 0x6) == 0) return;  // opened read-only
  const std::string fresh = ZrPasswordStore::Make(Text(transformed));
  if (fresh.empty()) return;
  individual->RewritePassword(ZrString(fresh.c_str()));
}

}  // namespace

// ---- The rights per client

void ZrAdmin::SetClientRights(const ZrClient* client, ZrLinkedList* items) {
  DropClientRights(client);
  if (items != nullptr) clientRights_.emplace_back(client, items);
}

int ZrAdmin::CheckClassRight(const ZrClient* client, const ZrClassId& classId, uint16_t kind) {
  if (!AuthorizationEnabled()) return 0;
  ZrMetaType* desc = nullptr;
  if (dict_ == nullptr || dict_->GetDesc(desc, static_cast<unsigned long>(classId.number)) != 0 || desc == nullptr)
    return ERR_ZR_NO_RIGHT;
  bool loggedIn = false;
  const ZrClientClassRight* item = FindClientRight(client, desc->Cast2ZrMetaClass(), loggedIn);
  return item != nullptr ? item->CheckAccess(kind) : ERR_ZR_NO_RIGHT;
}

int ZrAdmin::CheckAdministrationRight(const ZrClient* client) const {
  if (!AuthorizationEnabled()) return 0;
  for (const ZrClient* administrator : administrators_)
    if (administrator == client) return 0;
  return ERR_ZR_NO_RIGHT;
}

int ZrAdmin::CheckReplicationRight(const ZrClient* client) const {
  if (!AuthorizationEnabled()) return ERR_ZR_NO_RIGHT;
  return CheckAdministrationRight(client);
}

void ZrAdmin::DropClientRights(const ZrClient* client) {
  std::vector<ZrLinkedList*> dropped;
  for (size_t i = clientRights_.size(); i-- > 0;) {
    if (clientRights_[i].first != client) continue;
    dropped.push_back(clientRights_[i].second);
    clientRights_.erase(clientRights_.begin() + static_cast<long>(i));
  }
  for (size_t i = administrators_.size(); i-- > 0;)
    if (administrators_[i] == client) administrators_.erase(administrators_.begin() + static_cast<long>(i));
  // The class-access entries the buckets cached for the client point into
  // its lists: they go before the lists, and the next access loads anew.
  DropCachedAccess(client);
  for (ZrLinkedList* items : dropped) delete items;
}

void ZrAdmin::DropCachedAccess(const ZrClient* client) {
  if (mgr_ == nullptr || mgr_->GetBucketMap() == nullptr) return;
  // A copy of the registry, taken under its section: a bucket's own
  // section may not be entered under that one.
  ZrBucketMap buckets;
  mgr_->GetAllBuckets(buckets);
  ZrBucket* bucket = nullptr;
  for (uint16_t position = 0; buckets.GetBucketAt(bucket, position) == 0; ++position)
    if (auto* local = dynamic_cast<ZrLocalBucket*>(bucket)) local->DropClientAccess(client);
}

const ZrClientClassRight* ZrAdmin::FindClientRight(const ZrClient* client, ZrMetaClass* cls, bool& loggedIn) const {
  loggedIn = false;
  ZrLinkedList* items = nullptr;
  for (const auto& entry : clientRights_)
    if (entry.first == client) items = entry.second;
  if (items == nullptr || cls == nullptr) return nullptr;
  loggedIn = true;
  const bool userClass = cls->GetClassId().number >= 100;
  // The class itself, then its bases breadth first.
  std::vector<ZrMetaClass*> pending{cls};
  for (size_t next = 0; next < pending.size() && next < 0x7fff; ++next) {
    ZrMetaClass* at = pending[next];
    ZrClassId id = at->GetDatabaseClassId();
    if (const ZrClientClassRight* item = ZrClientClassRight::Find(items, id)) return item;
    for (long i = 0;; ++i) {
      ZrInherit* inherit = nullptr;
      if (at->GetInherit(inherit, i, ZrSTART) != 0 || inherit == nullptr) break;
      ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
      ZrMetaType* base = handle != nullptr ? handle->GetClassDesc() : nullptr;
      ZrMetaClass* baseClass = base != nullptr ? base->Cast2ZrMetaClass() : nullptr;
      if (baseClass != nullptr) pending.push_back(baseClass);
    }
  }
  // The default group's right on {0, 0} covers every user class.
  return userClass ? ZrClientClassRight::Find(items, ZrClassId(0, 0)) : nullptr;
}

// ---- The login

int ZrLocalAdmin::LogIn(ZrString& login, ZrString& password, ZrClient* client) {
  ZrBase* base = GetBase();
  if (base == nullptr) return ERR_ZR_NOT_OPEN;
  int result = 0;
  {
    ZrTransactionResource* resource = base->CurrentTransactionResource();
    ChecksSuspended suspended(resource);
    std::vector<ZrIndividual*> found;
    result = FindIndividuals(base, Text(login), found);
    if (result >= 0 && found.empty()) result = FindQueuedIndividuals(base, GetZrMgr(), resource, Text(login), found);
    if (result >= 0 && found.empty()) result = ERR_ZR_LOGIN_NOT_FOUND;
    if (result >= 0 && found.size() > 1) result = ERR_ZR_USER_NOT_UNIQUE;
    if (result >= 0) result = LogInFound(base, found.front(), password, client);
    for (ZrIndividual* individual : found) individual->Forget(nullptr, nullptr);
  }
  flags_ = static_cast<uint16_t>(flags_ | ZR_ADMIN_AUTHORIZATION);
  return result;
}

int ZrLocalAdmin::LogInFound(ZrBase* base, ZrIndividual* user, ZrString& password, ZrClient* client) {
  // The password: clear text in this process, the transformed value a
  // client sent on a server. Nothing of it is kept or written.
  ZrString transformed;
  if (client == nullptr) {
    if (password.Len() > ZR_PASSWORD_MAX) return ERR_ZR_WRONG_PASSWORD;
    transformed = ZrAdmin::Crypt(password);
  } else {
    transformed = password;
  }
  if (transformed.IsEmpty() || user->IsTransformedPassword(transformed) == 0) return ERR_ZR_WRONG_PASSWORD;
  // The rights of the user and its groups.
  auto* items = new (std::nothrow) ZrLinkedList;
  int result = items != nullptr ? user->AccumulateRights(items) : ERR_ZR_OUT_OF_MEMORY;
  if (result < 0) {
    delete items;
    return result;
  }
  for (ZrLinkedListItem* at = items->First(); at != nullptr; at = at->Next())
    static_cast<ZrClientClassRight*>(at)->SetOwner(client);
  SetClientRights(client, items);
  if (user->GetUserId() == ZR_USER_ADMIN || user->IsInGroupWithId(ZR_USER_ADMIN_GROUP) != 0)
    administrators_.push_back(client);
  // In local mode the administration's user becomes current; a server's
  // client keeps its user in the communication layer's client record.
  lastLoginName_ = user->GetLoginName();
  lastLoginId_ = static_cast<int16_t>(user->GetUserId());
  if (client == nullptr || base->GetCommMode() == ZrCommLocal) {
    userName_ = user->GetLoginName();
    userId_ = user->GetUserId();
  }
  RewriteOldForm(base, user, transformed);
  return 0;
}
