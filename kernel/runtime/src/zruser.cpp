// Users, groups and rights: group membership on both sides, the password
// checks over the stored PBKDF2 form (and the older login form, still
// readable), the two kinds of right with their Match and AddToList, and the
// collection of a user's rights through its groups.
#include "zruser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "zradmin.h"
#include "zrpwhash.h"
#include "zrrights.h"
#include "zrsysclassids.h"
#include "zrtypemgr.h"

namespace {

std::string Text(const ZrString& s) {
  const char* text = s.StrGet();
  return text != nullptr ? std::string(text) : std::string();
}

// The stored form of a clear-text password; "" for an empty one or one
// over 80 characters.
ZrString StoredFormOf(ZrString& password) {
  if (password.IsEmpty() || password.Len() > ZR_PASSWORD_MAX) return ZrString("");
  const ZrString transformed = ZrAdmin::Crypt(password);
  return ZrString(ZrPasswordStore::Make(Text(transformed)).c_str());
}

// The type manager's text form of one bound (count 1).
class BoundText : public ZrTypeMgr {
 public:
  BoundText() : ZrTypeMgr(5) {}
  using ZrTypeMgr::ConvertFromZrStringOld;
  using ZrTypeMgr::ConvertToZrStringOld;
};

BoundText& Bounds() {
  static BoundText* bounds = new BoundText;
  return *bounds;
}

ZrString ToText(const void* value, char typeId) {
  if (value == nullptr || ZrTypeMgr::IsValidType(typeId) == 0) return ZrString("");
  ZrString* text = Bounds().ConvertToZrStringOld(value, typeId, 1);
  if (text == nullptr) return ZrString("");
  ZrString result(*text);
  Bounds().Delete(kZrTypeString, text, 1);
  return result;
}

void* FromText(const ZrString& text, char typeId) {
  if (ZrTypeMgr::IsValidType(typeId) == 0) return nullptr;
  ZrString copy(text);  // the conversion consumes its text
  return Bounds().ConvertFromZrStringOld(&copy, typeId, 1);
}

}  // namespace

// ---- ZrUser

ZrUser::ZrUser(ZrString& loginName, short userId, ZrString& realName)
    : userId_(userId), loginName_(loginName), realName_(realName) {}

ZrUser::ZrUser(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}

ZrUser::~ZrUser() = default;

const ZrClassIdentifier& ZrUser::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_USER); }

int ZrUser::IsInGroup(ZrGroup* group) { return group != nullptr && group->IsMember(this) != 0 ? 1 : 0; }

int ZrUser::AddToGroup(ZrGroup* group) {
  if (group == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (group->IsMember(this) != 0) return 0;
  const int result = group->AddMember(this);
  if (result != 0) return result;
  memberOf_.push_back(group);
  return 0;
}

int ZrUser::RemoveFromGroup(ZrGroup* group) {
  auto at = std::find(memberOf_.begin(), memberOf_.end(), group);
  if (at == memberOf_.end()) return ERR_ZR_NOT_ALLOWED;
  const int result = group->DeleteMember(this);
  if (result != 0) return result;
  memberOf_.erase(at);
  return 0;
}

int ZrUser::AccumulateRights(ZrLinkedList* list) {
  std::vector<const ZrUser*> visited;
  return Accumulate(list, visited);
}

int ZrUser::Accumulate(ZrLinkedList* list, std::vector<const ZrUser*>& visited) {
  if (list == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A group reached twice (a cycle, or two paths) counts once.
  if (std::find(visited.begin(), visited.end(), this) != visited.end()) return 0;
  visited.push_back(this);
  // 1. The own rights.
  for (ZrRight* right : rights_) {
    if (right == nullptr) continue;
    const int result = right->AddToList(list);
    if (result != 0) return result;
  }
  // 2. The groups, and so the groups of groups.
  for (ZrGroup* group : memberOf_) {
    if (group == nullptr) continue;
    const int result = group->Accumulate(list, visited);
    if (result != 0) return result;
  }
  return 0;
}

// ---- ZrIndividual

ZrIndividual::ZrIndividual(ZrString& loginName, short userId, ZrString& password, ZrString& realName)
    : ZrUser(loginName, userId, realName), password_(StoredFormOf(password)) {}

ZrIndividual::ZrIndividual(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrUser(base, id, entry) {}

ZrIndividual::~ZrIndividual() = default;

const ZrClassIdentifier& ZrIndividual::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_INDIVIDUAL);
}

int ZrIndividual::IsTransformedPassword(const ZrString& transformed) {
  return ZrPasswordStore::Matches(Text(password_), Text(transformed));
}

int ZrIndividual::IsPassword(ZrString& password) {
  if (password.IsEmpty() || password.Len() > ZR_PASSWORD_MAX) return 0;
  return IsTransformedPassword(ZrAdmin::Crypt(password));
}

int ZrIndividual::SetPassword(ZrString& oldPassword, ZrString& newPassword) {
  if (!password_.IsEmpty() && IsPassword(oldPassword) == 0) return ERR_ZR_WRONG_PASSWORD;
  if (newPassword.Len() > ZR_PASSWORD_MAX) return ERR_ZR_INVALID_PARAMETER;
  const ZrString stored = StoredFormOf(newPassword);
  if (!newPassword.IsEmpty() && stored.IsEmpty()) return ERR_ZR_INVALID_PARAMETER;  // no random salt
  password_ = stored;
  return 0;
}

// ---- ZrGroup

ZrGroup::ZrGroup(ZrString& loginName, short userId, ZrString& realName) : ZrUser(loginName, userId, realName) {}

ZrGroup::ZrGroup(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrUser(base, id, entry) {}

ZrGroup::~ZrGroup() = default;

const ZrClassIdentifier& ZrGroup::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_GROUP); }

int ZrGroup::IsMember(ZrUser* user) {
  return std::find(members_.begin(), members_.end(), user) != members_.end() ? 1 : 0;
}

int ZrGroup::AddMember(ZrUser* user) {
  if (user == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (IsMember(user) != 0) return ERR_ZR_ALREADY_MEMBER;
  members_.push_back(user);
  return 0;
}

int ZrGroup::DeleteMember(ZrUser* user) {
  auto at = std::find(members_.begin(), members_.end(), user);
  if (at == members_.end()) return ERR_ZR_NOT_ALLOWED;
  members_.erase(at);
  return 0;
}

// ---- ZrRight

ZrRight::ZrRight(ZrUser* owner, ZrClassId& descId, unsigned short read, unsigned short update, unsigned short del)
    : descId_(descId), user_(owner) {
  SetRead(read);
  SetUpdate(update);
  SetDelete(del);
  if (user_ != nullptr) user_->Remember();
}

ZrRight::ZrRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}

ZrRight::~ZrRight() {
  if (user_ != nullptr) user_->Forget(nullptr, nullptr);
}

const ZrClassIdentifier& ZrRight::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_RIGHT); }

int ZrRight::AddToList(ZrLinkedList*) { return ERR_ZR_ILLEGAL_CALL; }

int ZrRight::Match(ZrClassId&, ZrClassId&, unsigned short, char) { return 0; }

int ZrRight::Match(ZrClassId&) { return 0; }

// ---- ZrClassRight

ZrClassRight::ZrClassRight(ZrUser* owner, ZrClassId& descId, unsigned short read, unsigned short update,
                           unsigned short del)
    : ZrRight(owner, descId, read, update, del) {}

ZrClassRight::ZrClassRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrRight(base, id, entry) {}

const ZrClassIdentifier& ZrClassRight::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_CLASS_RIGHT);
}

int ZrClassRight::Match(ZrClassId& descId) { return descId.number == descId_.number ? 1 : 0; }

int ZrClassRight::AddToList(ZrLinkedList* list) {
  if (list == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrClientClassRight* item = ZrClientClassRight::Find(list, descId_);
  if (item != nullptr) {
    item->Rights().Add(ZrRights(rights_));
    return 0;
  }
  list->InsertFirst(new ZrClientClassRight(CanRead(), CanUpdate(), CanDelete(), descId_, nullptr));
  return 0;
}

// ---- ZrAttributeRight

ZrAttributeRight::ZrAttributeRight(ZrUser* owner, ZrClassId& descId, ZrClassId& scope, unsigned short memberpos,
                                   char typeId, void* from, void* to, unsigned short negate, unsigned short read,
                                   unsigned short update, unsigned short del)
    : ZrRight(owner, descId, read, update, del) {
  SetMemberInfo(scope, memberpos, typeId);
  SetFrom(from);
  SetTo(to);
  if (negate != 0) rights_ |= 0x8000;
}

ZrAttributeRight::ZrAttributeRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrRight(base, id, entry) {}

const ZrClassIdentifier& ZrAttributeRight::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_ATTRIBUTE_RIGHT);
}

int ZrAttributeRight::Match(ZrClassId& descId, ZrClassId& scope, unsigned short memberpos, char typeId) {
  return descId.number == descId_.number && scope.number == scope_.number && scope.version == scope_.version &&
                 memberpos == memberpos_ && typeId == typeId_
             ? 1
             : 0;
}

int ZrAttributeRight::AddToList(ZrLinkedList* list) {
  if (list == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrClientClassRight* item = ZrClientClassRight::Find(list, descId_);
  if (item == nullptr) {
    // Reachable only through its attribute rights.
    item = new ZrClientClassRight(0, 0, 0, descId_, nullptr);
    list->InsertFirst(item);
  }
  return item->AddAttributeRight(static_cast<uint16_t>(CanRead()), static_cast<uint16_t>(CanUpdate()),
                                 static_cast<uint16_t>(CanDelete()), this);
}

void ZrAttributeRight::SetMemberInfo(ZrClassId& scope, unsigned short memberpos, char typeId) {
  scope_ = scope;
  memberpos_ = memberpos;
  typeId_ = typeId;
}

void ZrAttributeRight::SetFrom(void* value) { from_ = ToText(value, typeId_); }

void ZrAttributeRight::SetTo(void* value) { to_ = ToText(value, typeId_); }

void* ZrAttributeRight::GetFrom() { return FromText(from_, typeId_); }

void* ZrAttributeRight::GetTo() { return FromText(to_, typeId_); }

void ZrAttributeRight::FreeBound(void* value) const {
  if (value != nullptr) Bounds().Delete(typeId_, value, 1);
}
