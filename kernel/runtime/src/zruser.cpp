// Users, groups and rights as stored objects: group membership on both
// sides in sets of on-demand references, the store and delete hooks (unique
// login names and ids, the default group, the last individual taking the
// groups with it), the password checks over the stored PBKDF2 form (and the
// older login form, still readable), the two kinds of right with their
// Match and AddToList, and the collection of a user's rights through its
// groups.
#include "zruser.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "zradmin.h"
#include "zrpwhash.h"
#include "zrrights.h"
#include "zrsysclassids.h"
#include "zrbase.h"
#include "zrdictcodes.h"
#include "zrobjcodes.h"
#include "zrobjmgrcodes.h"
#include "zrsessioncodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

// A walk that met objects the user may not see.
const int kInaccessible = 2310;

// A null text pointer becomes an empty string, because building a std::string from null is
// undefined behaviour. The password and name comparisons below rely on this.
std::string Text(const ZrString& s) {
  const char* text = s.StrGet();
  return text != nullptr ? std::string(text) : std::string();
}

// The stored form of a clear-text password; "" for an empty one or one
// over 80 characters.
ZrString StoredFormOf(ZrString& password) {
  // The limit is inclusive: 80 characters are accepted, 81 give "". Callers must test for the
  // empty answer, which ZrIndividual::PreStore later refuses as a missing password.
  if (password.IsEmpty() || password.Len() > ZR_PASSWORD_MAX) return ZrString("");
  // The clear text goes through ZrAdmin::Crypt first, and only that result reaches the password
  // store. IsPassword applies the same transformation before it compares, so the two must change
  // together.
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

// Created on first use and never deleted, so it stays usable while other static objects are being
// destroyed.
BoundText& Bounds() {
  static BoundText* bounds = new BoundText;
  return *bounds;
}

// A null value and an invalid type both give "", so a bound that was not supplied is kept as empty
// text rather than reported as an error.
ZrString ToText(const void* value, char typeId) {
  if (value == nullptr || ZrTypeMgr::IsValidType(typeId) == 0) return ZrString("");
  ZrString* text = Bounds().ConvertToZrStringOld(value, typeId, 1);
  if (text == nullptr) return ZrString("");
  // The text is copied before it goes back to the type manager that allocated it; the pointer must
  // not be used after Delete.
  ZrString result(*text);
  Bounds().Delete(kZrTypeString, text, 1);
  return result;
}

// The returned value belongs to the caller, who gives it back with the same type id, as FreeBound
// does. Null means the type is invalid or the conversion gave nothing.
void* FromText(const ZrString& text, char typeId) {
  if (ZrTypeMgr::IsValidType(typeId) == 0) return nullptr;
  ZrString copy(text);  // the conversion consumes its text
  return Bounds().ConvertFromZrStringOld(&copy, typeId, 1);
}

// ---- Sets and extents

// Calls `visit` with each object of the set, loaded, in order; stops at
// the first non-zero answer. The end of the set is success. With
// `passDeleted` an element whose object was deleted (a group or right
// removed while a user still refers to it) is passed over.
int ForEach(ZrObjectSet& set, const std::function<int(ZrObject*)>& visit, bool passDeleted = false) {
  // The walk goes by position from the start, so a visitor that removes elements from the same set
  // would shift the later ones and make the walk skip some.
  for (long i = 0;; ++i) {
    ZrObject* object = nullptr;
    int result = set.baseGet(&object, i, ZrSTART, nullptr, nullptr);
    // Asking for a position past the last element answers ERR_ZR_NOT_ALLOWED, which is the normal
    // way out of this endless loop. An empty set ends here at once with 0.
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result == ERR_ZR_DELETED_OBJECT && passDeleted) continue;
    if (result != 0) return result;
    result = object != nullptr ? visit(object) : 0;
    // The element is given back before the visitor's answer is looked at, so an early stop leaves
    // no link behind. A visitor that keeps the pointer must call Remember on it first.
    set.Unget(object, nullptr, nullptr);
    if (result != 0) return result;
  }
}

// The extent of one of the user classes.
class UserExtent : public ZrAllSet {
 public:
  // The class number picks which extent the set walks, since GetDescIdentifier looks it up on each
  // call.
  UserExtent(ZrBase* base, unsigned short number) : ZrAllSet(base, nullptr), number_(number) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return *ZrSystemClassIdentifier(number_); }

 private:
  unsigned short number_;
};

// The stored users (individuals and groups) that `match` accepts, each
// with one link the caller gives back; the first error of a walk.
int FindUsers(ZrBase* base, const std::function<bool(ZrUser*)>& match, std::vector<ZrUser*>& found) {
  // Individuals are walked first, then groups, so `found` lists them in that order.
  for (unsigned short number : {ZR_CLASS_INDIVIDUAL, ZR_CLASS_GROUP}) {
    UserExtent extent(base, number);
    const int result = ForEach(extent, [&](ZrObject* object) {
      auto* user = dynamic_cast<ZrUser*>(object);
      if (user != nullptr && match(user)) {
        // The extra link keeps the user loaded after ForEach gives its own link back; Release
        // drops it.
        user->Remember();
        found.push_back(user);
      }
      return 0;
    });
    // A class without an index is treated as having no users. On another error `found` may already
    // hold users of the earlier steps, so the caller has to call Release on failure too.
    if (result < 0 && result != ERR_ZR_NO_INDEX) return result;
  }
  return 0;
}

void Release(std::vector<ZrUser*>& users) {
  for (ZrUser* user : users) user->Forget(nullptr, nullptr);
  users.clear();
}

// The comparison is exact, including upper and lower case, and a null text equals an empty one.
bool SameText(const ZrString& a, const ZrString& b) { return Text(a) == Text(b); }

// What a pre hook hands to its post hook: the locked extent of users and,
// for the last individual, the transaction the delete runs in.
struct HookContext {
  ZrUserAllSet* extent = nullptr;
  bool lastIndividual = false;
};

// Lock and unlock use this one object, so the mode given back is the mode taken. Being static, it
// also outlives each extent that was locked with it.
const ZrLockSpec& ExtentLock() {
  static const ZrLockSpec lock(WRITEvWRITE, FLAT);
  return lock;
}

// The extent of users locked with mode 4116 (WvW); null and the code when
// it cannot be.
ZrUserAllSet* LockedExtent(ZrBase* base, int& result) {
  auto* extent = new (std::nothrow) ZrUserAllSet(base, nullptr);
  if (extent == nullptr) {
    result = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  result = extent->Lock(&ExtentLock(), nullptr);
  if (result < 0) {
    delete extent;
    return nullptr;
  }
  // A positive answer from Lock is reduced to 0, so that callers can go on using `result` as a
  // plain success code.
  result = 0;
  return extent;
}

// Takes ownership of the extent: after this call the pointer is dead. Null is accepted and does
// nothing.
void UnlockExtent(ZrUserAllSet* extent) {
  if (extent == nullptr) return;
  extent->Unlock(&ExtentLock(), nullptr);
  delete extent;
}

// Whether the store of a user runs in a resource that checks authorization.
bool ChecksAuthorization(ZrObject* object) {
  ZrTransactionResource* resource = object->GetTransactionResource();
  return resource != nullptr && resource->NeedsAuthorization() != 0;
}

bool Assigned(ZrObject* object) { return object->GetBase() != nullptr && object->HasObjectId(); }

// The loading constructors take the entry by reference to a pointer, so a literal null cannot be
// passed; the samples for MemberOffset use this variable instead.
ZrPtr2SurrTuple* g_noEntry = nullptr;

// The byte offset of a member inside a sample made without a base, as a
// schema compiler's table answers it.
template <typename Sample, typename Member>
int OffsetIn(const Sample& sample, const Member& member) {
  // The distance is measured from the start of the whole sample. For a member inherited from a
  // base class it is therefore the offset inside the derived object, not inside the base part.
  return static_cast<int>(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&sample));
}

}  // namespace

// ---- Typed references and sets

namespace {

// The object a reference loaded, as the class: an object of another class
// goes back with the same lock and watch, and the result is -2027.
template <typename Class>
int LoadedAs(ZrOnDemand& reference, Class*& out, ZrLockSpec* lock, ZrWatchSpec* watch) {
  out = nullptr;
  ZrObject* object = nullptr;
  const int result = reference.Get(object, lock, watch, 1);
  // A non-negative result with no object is passed on as it is with `out` null, so callers must
  // test the pointer as well as the code.
  if (result < 0 || object == nullptr) return result;
  out = dynamic_cast<Class*>(object);
  if (out != nullptr) return result;
  reference.Unget(object, lock, watch);
  return ERR_ZR_CLASS_MISMATCH;
}

// The same for the element of a set.
template <typename Class>
int ElementAs(ZrObjectSet& set, Class*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
              const ZrWatchSpec* watch) {
  out = nullptr;
  ZrObject* object = nullptr;
  const int result = set.baseGet(&object, offset, mode, lock, watch);
  if (result < 0 || object == nullptr) return result;
  out = dynamic_cast<Class*>(object);
  if (out != nullptr) return result;
  set.Unget(object, lock, watch);
  return ERR_ZR_CLASS_MISMATCH;
}

}  // namespace

// In these reference and set classes GetClassIdentifier names the container itself, while
// GetDescIdentifier names the class of the objects it refers to.
const ZrClassIdentifier& ZrUserOnDemand::GetClassIdentifier() const { return *ZrSystemClassIdentifier(78); }
const ZrClassIdentifier& ZrUserOnDemand::GetDescIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_USER); }
int ZrUserOnDemand::Get(ZrUser*& user, ZrLockSpec* lock, ZrWatchSpec* watch) {
  return LoadedAs(*this, user, lock, watch);
}
const ZrClassIdentifier& ZrGroupOnDemand::GetClassIdentifier() const { return *ZrSystemClassIdentifier(72); }
const ZrClassIdentifier& ZrGroupOnDemand::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_GROUP);
}
int ZrGroupOnDemand::Get(ZrGroup*& group, ZrLockSpec* lock, ZrWatchSpec* watch) {
  return LoadedAs(*this, group, lock, watch);
}
const ZrClassIdentifier& ZrRightOnDemand::GetClassIdentifier() const { return *ZrSystemClassIdentifier(88); }
const ZrClassIdentifier& ZrRightOnDemand::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_RIGHT);
}
int ZrRightOnDemand::Get(ZrRight*& right, ZrLockSpec* lock, ZrWatchSpec* watch) {
  return LoadedAs(*this, right, lock, watch);
}

const ZrClassIdentifier& ZrTypedOnDemandCSet::GetClassIdentifier() const { return *ZrSystemClassIdentifier(own_); }
const ZrClassIdentifier& ZrTypedOnDemandCSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(element_);
}
// The typed Get functions add only a checked cast to baseGet. An element of another class is given
// back and reported as ERR_ZR_CLASS_MISMATCH with `out` null.
int ZrGroupOnDemandCSet::Get(ZrGroup*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                             const ZrWatchSpec* watch) {
  return ElementAs(*this, out, offset, mode, lock, watch);
}
int ZrUserOnDemandCSet::Get(ZrUser*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                            const ZrWatchSpec* watch) {
  return ElementAs(*this, out, offset, mode, lock, watch);
}
int ZrRightOnDemandCSet::Get(ZrRight*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                             const ZrWatchSpec* watch) {
  return ElementAs(*this, out, offset, mode, lock, watch);
}
const ZrClassIdentifier& ZrIndividualIndirectCSet::GetClassIdentifier() const { return *ZrSystemClassIdentifier(74); }
const ZrClassIdentifier& ZrIndividualIndirectCSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_INDIVIDUAL);
}
int ZrIndividualIndirectCSet::Get(ZrIndividual*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                                  const ZrWatchSpec* watch) {
  return ElementAs(*this, out, offset, mode, lock, watch);
}
const ZrClassIdentifier& ZrUserAllSet::GetClassIdentifier() const { return *ZrSystemClassIdentifier(76); }
const ZrClassIdentifier& ZrUserAllSet::GetDescIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_USER); }
int ZrUserAllSet::Get(ZrUser*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  return ElementAs(*this, out, offset, mode, lock, watch);
}

// ---- ZrUser

ZrUser::ZrUser(ZrString& loginName, short userId, ZrString& realName)
    : userId_(userId), loginName_(loginName), realName_(realName) {}

// Made to be loaded from its record.
ZrUser::ZrUser(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry), stored_(base != nullptr) {}

ZrUser::~ZrUser() = default;

const ZrClassIdentifier& ZrUser::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_USER); }

int ZrUser::MemberOffset(int index) {
  // Built once, without a base, and used only for measuring; an unknown index gives 0. Each class
  // counts its own members from 0, so index 0 means userId_ here but password_ in ZrIndividual.
  static const ZrGroup sample(nullptr, nullptr, g_noEntry);
  switch (index) {
    case 0: return OffsetIn(sample, sample.userId_);
    case 1: return OffsetIn(sample, sample.loginName_);
    case 2: return OffsetIn(sample, sample.realName_);
    case 3: return OffsetIn(sample, sample.memberOf_);
    case 4: return OffsetIn(sample, sample.rights_);
    default: return 0;
  }
}

// The answer comes from the group's member set, not from this user's memberOf_. If the two sides
// differ, the group's side decides.
int ZrUser::IsInGroup(ZrGroup* group) { return group != nullptr && group->IsMember(this) != 0 ? 1 : 0; }

// Changes the two sets in memory, the group's side first, but stores neither object. The caller
// has to store them, as ZrIndividual::PreStore does for the default group.
int ZrUser::AddToGroup(ZrGroup* group) {
  if (group == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (group->IsMember(this) != 0) return 0;
  const int result = group->AddMember(this);
  if (result != 0) return result;
  return memberOf_.Append(group, 0);
}

int ZrUser::RemoveFromGroup(ZrGroup* group) {
  if (group == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The user's own list is asked first, so a group the user does not list is refused before the
  // group is touched.
  int result = memberOf_.Find(group);
  if (result != 0) return result;
  result = group->DeleteMember(this);
  if (result != 0) return result;
  // Delete(0) works from the position that Find leaves, not from a pointer, so the search is
  // repeated directly before it. An entry that is no longer there counts as removed.
  if (memberOf_.Find(group) == 0) return memberOf_.Delete(0);
  return 0;
}

// Appends without looking for an equal right. Two rights for the same class are harmless
// duplicates, since AddToList merges them into one list entry.
int ZrUser::AddRight(ZrRight* right) {
  if (right == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return rights_.Append(right, 0);
}

// Each collection starts with its own empty list of visited objects, which the recursion then
// shares.
int ZrUser::AccumulateRights(ZrLinkedList* list) {
  std::vector<ZrObjId> visited;
  return Accumulate(list, visited);
}

int ZrUser::Accumulate(ZrLinkedList* list, std::vector<ZrObjId>& visited) {
  if (list == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A group reached twice (a cycle, or two paths) counts once.
  for (const ZrObjId& seen : visited)
    if (seen == GetObjectId()) return 0;
  // Recorded before any group is entered, which is what ends a cycle. If group A lists B and B
  // lists A, the walk visits A, then B, then finds A already seen and returns 0.
  visited.push_back(GetObjectId());
  // 1. The own rights; a deleted right grants nothing.
  int result = ForEach(rights_, [&](ZrObject* object) {
    // An object that is not a right is passed over. A non-zero answer from AddToList ends the
    // whole collection, and the list then holds only what was gathered so far.
    auto* right = dynamic_cast<ZrRight*>(object);
    return right != nullptr ? right->AddToList(list) : 0;
  }, true);
  if (result != 0) return result;
  // 2. The groups, and so the groups of groups; a deleted group (its
  // members still list it) grants nothing and locks nobody out.
  return ForEach(memberOf_, [&](ZrObject* object) {
    auto* group = dynamic_cast<ZrGroup*>(object);
    return group != nullptr ? group->Accumulate(list, visited) : 0;
  }, true);
}

// Only `found` is returned. A walk that breaks off with an error before the group turns up
// therefore reads as "not in the group".
int ZrUser::IsInGroupWithId(short id) {
  std::vector<ZrObjId> visited;
  int found = 0;
  FindGroup(id, visited, found);
  return found;
}

// The search is depth first, and a group's id is compared before the group is entered. The
// starting object's own id is not tested, so a group is in itself only if a cycle leads back to
// it.
int ZrUser::FindGroup(short id, std::vector<ZrObjId>& visited, int& found) {
  for (const ZrObjId& seen : visited)
    if (seen == GetObjectId()) return 0;
  visited.push_back(GetObjectId());
  return ForEach(memberOf_, [&](ZrObject* object) {
    auto* group = dynamic_cast<ZrGroup*>(object);
    if (group == nullptr) return 0;
    if (group->GetUserId() == id) {
      found = 1;
      return 1;  // stops the walk
    }
    const int result = group->FindGroup(id, visited, found);
    // Once the group is found, 1 is handed up through each level so that the outer walks stop too;
    // otherwise the inner code is passed on, with 0 continuing the walk.
    return found != 0 ? 1 : result;
  }, true);
}

// Relies on the caller holding the lock on the extent: the id chosen here must still be free when
// the record is written. The extent parameter itself is not read.
int ZrUser::CheckUnique(ZrUserAllSet*, bool& assigned) {
  ZrBase* base = GetBase();
  std::vector<ZrUser*> found;
  // 5. The next free id.
  if (userId_ == 0) {
    // Starting from 0 makes the first id 1 and ignores negative ids. With stored ids 1, 2 and 7
    // the new user gets 8; gaps are not filled.
    short highest = 0;
    int result = FindUsers(base, [&](ZrUser* user) {
      if (user->userId_ > highest) highest = user->userId_;
      // Nothing is accepted, so this walk only reads the ids and `found` stays empty for the
      // second one.
      return false;
    }, found);
    if (result < 0) return result;
    userId_ = static_cast<short>(highest + 1);
    // Tells PreStore that the id was made up here, so that it can be taken back if the store is
    // refused.
    assigned = true;
  }
  // 6. Nobody else with the name or the id.
  const int result = FindUsers(base, [&](ZrUser* user) {
    // The user itself is left out both by address and by object id; otherwise it would clash with
    // its own name and number.
    return user != this && user->GetObjectId() != GetObjectId() &&
           (SameText(user->loginName_, loginName_) || user->userId_ == userId_);
  }, found);
  // Noted before Release, which empties the list. The links are given back ahead of the error
  // tests so that no return path keeps them.
  const bool taken = !found.empty();
  Release(found);
  if (result == kInaccessible) return ERR_ZR_NO_RIGHT;
  if (result < 0) return result;
  return taken ? ERR_ZR_USER_NOT_UNIQUE : 0;
}

// The order matters: the refusals come before the lock, and a user that is already stored returns
// before the uniqueness check. Storing it again therefore takes no lock and hands on no context.
int ZrUser::PreStore(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void** context) {
  // 1.
  if (!Assigned(this)) return ERR_ZR_NOT_ASSIGNED;
  // 2.
  if (!ChecksAuthorization(this) && userId_ != ZR_USER_ADMIN && userId_ != ZR_USER_ADMIN_GROUP)
    return ERR_ZR_AUTHORIZATION_NOT_ON;
  // 3.
  if (stored_) return 0;
  // 4.
  HookContext* handed = context != nullptr ? static_cast<HookContext*>(*context) : nullptr;
  // Tells who cleans up after a refusal. A context made here is freed here; one handed in by
  // ZrIndividual::PreStore is left for that method, so nothing is unlocked or deleted twice.
  bool own = false;
  if (handed == nullptr) {
    int locked = 0;
    ZrUserAllSet* extent = LockedExtent(GetBase(), locked);
    if (extent == nullptr) return locked;
    handed = new (std::nothrow) HookContext;
    if (handed == nullptr) {
      UnlockExtent(extent);
      return ERR_ZR_OUT_OF_MEMORY;
    }
    handed->extent = extent;
    own = true;
  }
  // 5. and 6.
  bool assigned = false;
  const int result = CheckUnique(handed->extent, assigned);
  // 7.
  if (result != 0) {
    // Back to 0, so that a later attempt looks for a free id again instead of insisting on one
    // that may be taken by then.
    if (assigned) userId_ = 0;
    if (own) {
      UnlockExtent(handed->extent);
      delete handed;
    }
    return result;
  }
  // The extent stays locked past this return; PostStore unlocks it, so the lock covers the check
  // and the writing of the record together.
  if (context != nullptr) *context = handed;
  return 0;
}

// Runs after failures too: the lock is given back whatever the result was, but only a successful
// store marks the user as stored. A null context means that PreStore took no lock.
void ZrUser::PostStore(int result, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void* context) {
  if (result >= 0) stored_ = true;
  auto* handed = static_cast<HookContext*>(context);
  if (handed == nullptr) return;
  UnlockExtent(handed->extent);
  delete handed;
}

// Removes the user from the member sets of its groups and stores each changed group. The user's
// own memberOf_ is left as it is, because the user is about to be deleted.
int ZrUser::LeaveGroups() {
  std::vector<ZrGroup*> groups;
  int result = ForEach(memberOf_, [&](ZrObject* object) {
    if (auto* group = dynamic_cast<ZrGroup*>(object)) {
      // Groups are only gathered during the walk, each with its own link, and changed after it, so
      // no group is stored while the set is being read.
      group->Remember();
      groups.push_back(group);
    }
    return 0;
  }, true);
  // After an error the loop goes on, but only to give back the remaining links; no further group
  // is changed.
  for (ZrGroup* group : groups) {
    if (result == 0) {
      // A group that no longer lists the user (a delete that ended half
      // way) is left already.
      result = group->DeleteMember(this);
      if (result == ERR_ZR_INDEX_VALUE_NOT_FOUND) {
        result = 0;
      } else if (result == 0) {
        const int stored = group->Store(FLAT, nullptr, nullptr);
        if (stored < 0) result = stored;
      }
    }
    group->Forget(nullptr, nullptr);
  }
  return result;
}

int ZrUser::PreDelete(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) { return LeaveGroups(); }

// ---- ZrIndividual

ZrIndividual::ZrIndividual(ZrString& loginName, short userId, ZrString& password, ZrString& realName)
    : ZrUser(loginName, userId, realName), password_(StoredFormOf(password)) {}

ZrIndividual::ZrIndividual(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrUser(base, id, entry) {}

ZrIndividual::~ZrIndividual() = default;

const ZrClassIdentifier& ZrIndividual::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_INDIVIDUAL);
}

// Covers only the member that this class adds; those inherited from ZrUser are answered by
// ZrUser::MemberOffset.
int ZrIndividual::MemberOffset(int index) {
  static const ZrIndividual sample(nullptr, nullptr, g_noEntry);
  return index == 0 ? OffsetIn(sample, sample.password_) : 0;
}

int ZrIndividual::PreStore(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) {
  // 1.
  if (!Assigned(this)) return ERR_ZR_NOT_ASSIGNED;
  // This also catches a password over the length limit given to the constructor, since
  // StoredFormOf turned it into an empty one.
  if (password_.IsEmpty()) return ERR_ZR_PASSWORD_REQUIRED;
  // Set only while RewritePassword runs. The record exists and just the password form changes, so
  // the authorization and uniqueness checks are left out.
  if (kernelStore_ && HasStoredRecord()) return 0;
  // The test of ZrUser::PreStore is repeated here because the default group is changed and stored
  // before that method runs; a refusal there would come too late.
  if (!ChecksAuthorization(this) && GetUserId() != ZR_USER_ADMIN && GetUserId() != ZR_USER_ADMIN_GROUP)
    return ERR_ZR_AUTHORIZATION_NOT_ON;
  // 2.
  if (HasStoredRecord() || MemberOf().GetNum() > 0) return ZrUser::PreStore(depth, lock, watch, context);
  // 3. A new individual without groups joins the default group.
  int result = 0;
  ZrUserAllSet* extent = LockedExtent(GetBase(), result);
  if (extent == nullptr) return result;
  auto* handed = new (std::nothrow) HookContext;
  if (handed == nullptr) {
    UnlockExtent(extent);
    return ERR_ZR_OUT_OF_MEMORY;
  }
  handed->extent = extent;
  std::vector<ZrUser*> found;
  result = FindUsers(GetBase(), [](ZrUser* user) { return user->GetUserId() == ZR_USER_DEFAULT_GROUP; }, found);
  // Null when nobody has the default group's id or when its first holder is not a group. Both end
  // in ERR_ZR_NOT_ALLOWED below, so the individual is not stored.
  auto* group = !found.empty() ? dynamic_cast<ZrGroup*>(found.front()) : nullptr;
  if (result == kInaccessible) result = ERR_ZR_NO_RIGHT;
  if (result >= 0 && group == nullptr) result = ERR_ZR_NOT_ALLOWED;  // the empty result
  if (result >= 0) result = AddToGroup(group);
  if (result >= 0) {
    // The group is written before the individual. Being stored already, it passes through its own
    // PreStore without asking for the extent lock that is held here.
    const int stored = group->Store(FLAT, nullptr, nullptr);
    if (stored < 0) result = stored;
  }
  const bool joined = result >= 0;
  // Handing the context down makes ZrUser::PreStore use the extent already locked instead of
  // locking a second one, and leaves the cleanup to this method.
  void* chained = handed;
  if (result >= 0) result = ZrUser::PreStore(depth, lock, watch, &chained);
  if (result < 0 && joined) {
    // A refused individual leaves the default group again, so that the
    // group holds no reference to an object never stored.
    if (RemoveFromGroup(group) == 0) group->Store(FLAT, nullptr, nullptr);
  }
  // Comes after the group has been taken back, because `group` points at one of these users and
  // relies on its link.
  Release(found);
  if (result < 0) {
    UnlockExtent(extent);
    delete handed;
    // The context was just deleted, so the caller's pointer is cleared; PostStore then sees null
    // and does not free it again.
    if (context != nullptr) *context = nullptr;
    return result;
  }
  if (context != nullptr) *context = handed;
  return result;
}

int ZrIndividual::PreDelete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) {
  // 1.
  if (!Assigned(this)) return ERR_ZR_NOT_ASSIGNED;
  int result = 0;
  ZrUserAllSet* extent = LockedExtent(GetBase(), result);
  if (extent == nullptr) return result;
  // 2. Is this the last individual? Its transaction begins before it
  // leaves its groups: a process that ends inside the delete must not
  // leave an individual whose groups no longer list it.
  long individuals = 0;
  {
    // Counted while the extent of users is locked. The inner block ends the set's life before the
    // transaction below begins.
    UserExtent all(GetBase(), ZR_CLASS_INDIVIDUAL);
    result = ForEach(all, [&](ZrObject*) {
      ++individuals;
      return 0;
    });
  }
  auto* handed = result == 0 ? new (std::nothrow) HookContext : nullptr;
  if (result == 0 && handed == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
  if (result == 0 && individuals == 1) {
    result = GetBase()->BeginTransaction();
    if (result >= 0) {
      // A positive answer from BeginTransaction counts as success, but the tests below take
      // anything other than 0 as failure, so it is reduced to 0.
      result = 0;
      handed->lastIndividual = true;
    }
  }
  if (result == 0) result = ZrUser::PreDelete(depth, lock, watch, context);
  if (result != 0) {
    // Aborting undoes the group changes that ZrUser::PreDelete may already have stored. With two
    // or more individuals no transaction was begun here, so there is nothing to abort.
    if (handed != nullptr && handed->lastIndividual) GetBase()->AbortTransaction();
    delete handed;
    UnlockExtent(extent);
    return result;
  }
  // 3.
  handed->extent = extent;
  if (context != nullptr) *context = handed;
  return 0;
}

// Ends what PreDelete began. Ordinarily that is just the lock; after the last individual the
// remaining users are deleted first and the transaction is closed.
void ZrIndividual::PostDelete(int result, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void* context) {
  auto* handed = static_cast<HookContext*>(context);
  if (handed == nullptr) return;
  if (handed->lastIndividual) {
    // Every remaining user goes with the last individual. Inside the
    // transaction the extent may still show the deleted individual, so the
    // others are taken once and deleted in extent order.
    std::vector<ZrUser*> rest;
    // If the delete itself failed, its code is carried over, nobody else is deleted and the
    // transaction is aborted, so that either all users go or none do.
    int deleted = result < 0 ? result : FindUsers(GetBase(), [this](ZrUser* user) {
      return user != this && user->GetObjectId() != GetObjectId();
    }, rest);
    for (ZrUser* user : rest) {
      // The first failure ends the deleting, but the loop is only left, not the method: the links,
      // the transaction and the lock still have to be given back.
      if (deleted < 0) break;
      const int one = user->Delete(FLAT, nullptr, nullptr);
      if (one < 0) deleted = one;
    }
    Release(rest);
    if (deleted >= 0)
      GetBase()->CommitTransaction();
    else
      GetBase()->AbortTransaction();
  }
  // Released only after the commit or abort, so the extent stays locked until the outcome is
  // settled.
  UnlockExtent(handed->extent);
  delete handed;
}

// Expects the finished stored form, not a clear password, and checks nothing about it. A failed
// store puts the old value back, so the object in memory keeps agreeing with its record.
int ZrIndividual::RewritePassword(const ZrString& stored) {
  const ZrString old = password_;
  password_ = stored;
  kernelStore_ = true;
  const int result = Store(FLAT, nullptr, nullptr);
  // Reset directly after the store, whatever its result, so that later stores go through the
  // normal checks again.
  kernelStore_ = false;
  if (result < 0) password_ = old;
  return result < 0 ? result : 0;
}

// Takes a password that has already been through ZrAdmin::Crypt; a clear one must go through
// IsPassword.
int ZrIndividual::IsTransformedPassword(const ZrString& transformed) {
  return ZrPasswordStore::Matches(Text(password_), Text(transformed));
}

int ZrIndividual::IsPassword(ZrString& password) {
  // Refuses the same inputs for which StoredFormOf gives "", so an empty password does not match,
  // even for an individual that has none.
  if (password.IsEmpty() || password.Len() > ZR_PASSWORD_MAX) return 0;
  return IsTransformedPassword(ZrAdmin::Crypt(password));
}

int ZrIndividual::SetPassword(ZrString& oldPassword, ZrString& newPassword) {
  // The old password is asked for only if one is set; an individual without one can be given its
  // first password freely.
  if (!password_.IsEmpty() && IsPassword(oldPassword) == 0) return ERR_ZR_WRONG_PASSWORD;
  if (newPassword.Len() > ZR_PASSWORD_MAX) return ERR_ZR_INVALID_PARAMETER;
  const ZrString stored = StoredFormOf(newPassword);
  if (!newPassword.IsEmpty() && stored.IsEmpty()) return ERR_ZR_INVALID_PARAMETER;  // no random salt
  // Changes memory only; the caller has to store the individual. An empty new password is accepted
  // here, but the next ordinary store then fails with ERR_ZR_PASSWORD_REQUIRED.
  password_ = stored;
  return 0;
}

// ---- ZrGroup

ZrGroup::ZrGroup(ZrString& loginName, short userId, ZrString& realName) : ZrUser(loginName, userId, realName) {}

ZrGroup::ZrGroup(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrUser(base, id, entry) {}

ZrGroup::~ZrGroup() = default;

const ZrClassIdentifier& ZrGroup::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_GROUP); }

int ZrGroup::MemberOffset(int index) {
  static const ZrGroup sample(nullptr, nullptr, g_noEntry);
  return index == 0 ? OffsetIn(sample, sample.members_) : 0;
}

// Find answers 0 when the user is there. Any other code, an error included, reads as "not a
// member".
int ZrGroup::IsMember(ZrUser* user) { return user != nullptr && members_.Find(user) == 0 ? 1 : 0; }

// Touches only the group's side. ZrUser::AddToGroup calls this and then adds the group to the
// user, so calling it directly leaves the user unaware of the membership.
int ZrGroup::AddMember(ZrUser* user) {
  if (user == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (IsMember(user) != 0) return ERR_ZR_ALREADY_MEMBER;
  return members_.Append(user, 0);
}

int ZrGroup::DeleteMember(ZrUser* user) {
  if (user == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // For a user who is not a member the code of Find is returned; LeaveGroups depends on that to
  // recognise a group already left. On success Find leaves the position that Delete(0) uses.
  const int result = members_.Find(user);
  if (result != 0) return result;
  return members_.Delete(0);
}

// Takes the group out of the groups it belongs to, but does not touch its own members. They keep a
// reference to the deleted group, which is why the walks over memberOf_ pass over deleted objects.
int ZrGroup::PreDelete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) {
  if (!Assigned(this)) return ERR_ZR_NOT_ASSIGNED;
  int result = 0;
  ZrUserAllSet* extent = LockedExtent(GetBase(), result);
  if (extent == nullptr) return result;
  result = ZrUser::PreDelete(depth, lock, watch, context);
  auto* handed = result == 0 ? new (std::nothrow) HookContext : nullptr;
  if (result == 0 && handed == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
  if (result != 0) {
    UnlockExtent(extent);
    return result;
  }
  handed->extent = extent;
  if (context != nullptr) *context = handed;
  return 0;
}

// The result is not looked at: whether or not the delete worked, all that is left to do is give
// back the lock and the context.
void ZrGroup::PostDelete(int, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void* context) {
  auto* handed = static_cast<HookContext*>(context);
  if (handed == nullptr) return;
  UnlockExtent(handed->extent);
  delete handed;
}

// ---- ZrRight

ZrRight::ZrRight(ZrUser* owner, ZrClassId& descId, unsigned short read, unsigned short update, unsigned short del)
    : descId_(descId), user_(owner) {
  SetRead(read);
  SetUpdate(update);
  SetDelete(del);
  if (user_ != nullptr) {
    // Keeps the owner loaded as long as this right exists; the destructor gives the link back.
    // GetRef fills pUser_, the reference that MemberOffset lists among the members.
    user_->Remember();
    user_->GetRef(pUser_);
  }
}

ZrRight::ZrRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}

ZrRight::~ZrRight() {
  if (user_ != nullptr) user_->Forget(nullptr, nullptr);
}

const ZrClassIdentifier& ZrRight::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_RIGHT); }

int ZrRight::MemberOffset(int index) {
  static const ZrClassRight sample(nullptr, nullptr, g_noEntry);
  switch (index) {
    case 0: return OffsetIn(sample, sample.rights_);
    case 1: return OffsetIn(sample, sample.descId_);
    case 2: return OffsetIn(sample, sample.pUser_);
    default: return 0;
  }
}

// A plain right has no list form. If one turned up among a user's rights, this code would end the
// whole collection in Accumulate.
int ZrRight::AddToList(ZrLinkedList*) { return ERR_ZR_ILLEGAL_CALL; }

// Both defaults answer "no match". Each kind of right overrides only the form that suits it, so
// asking a class right about an attribute, or an attribute right about a class alone, gives 0.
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

// Only the class number counts, not the version, so the right holds across versions of the class.
// The scope of an attribute right is compared by both.
int ZrClassRight::Match(ZrClassId& descId) { return descId.number == descId_.number ? 1 : 0; }

int ZrClassRight::AddToList(ZrLinkedList* list) {
  if (list == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The list keeps one entry per class. If a user's own right allows reading and a group's right
  // on the same class allows updating, the first creates the entry and the second is added to it.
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
  // Must come before the two bounds: SetFrom and SetTo turn their values into text by typeId_,
  // which is set here.
  SetMemberInfo(scope, memberpos, typeId);
  SetFrom(from);
  SetTo(to);
  // Negation has no member of its own; it is kept as bit 0x8000 of rights_, next to the access
  // flags, and so is stored along with them.
  if (negate != 0) rights_ |= 0x8000;
}

ZrAttributeRight::ZrAttributeRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrRight(base, id, entry) {}

const ZrClassIdentifier& ZrAttributeRight::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_ATTRIBUTE_RIGHT);
}

int ZrAttributeRight::MemberOffset(int index) {
  static const ZrAttributeRight sample(nullptr, nullptr, g_noEntry);
  switch (index) {
    case 0: return OffsetIn(sample, sample.scope_);
    case 1: return OffsetIn(sample, sample.memberpos_);
    case 2: return OffsetIn(sample, sample.typeId_);
    case 3: return OffsetIn(sample, sample.from_);
    case 4: return OffsetIn(sample, sample.to_);
    default: return 0;
  }
}

// All five parts must agree. A right on the same class and member position but with another type
// id or scope version does not match.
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

// The bounds already held are not converted. After a change of type their text would be read as
// the new type, so both bounds have to be set again.
void ZrAttributeRight::SetMemberInfo(ZrClassId& scope, unsigned short memberpos, char typeId) {
  scope_ = scope;
  memberpos_ = memberpos;
  typeId_ = typeId;
}

void ZrAttributeRight::SetFrom(void* value) { from_ = ToText(value, typeId_); }

void ZrAttributeRight::SetTo(void* value) { to_ = ToText(value, typeId_); }

// Each call converts the stored text anew and hands out a separate value, which the caller returns
// through FreeBound.
void* ZrAttributeRight::GetFrom() { return FromText(from_, typeId_); }

void* ZrAttributeRight::GetTo() { return FromText(to_, typeId_); }

void ZrAttributeRight::FreeBound(void* value) const {
  // The value is released as the current typeId_, so the type must not be changed between GetFrom
  // or GetTo and this call. Null is accepted, since both can return it.
  if (value != nullptr) Bounds().Delete(typeId_, value, 1);
}
