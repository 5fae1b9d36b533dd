// The kernel's persistent system classes, the property word of a stored
// object, and the spy over a transaction's object space. The spy reads the
// object space only under the space's own lock; an object whose only link
// is the one the spy just took has been released by everybody else, so its
// entry is dropped and it counts as not loaded.
#include "zrsysclass.h"

#include "zradmin.h"
#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobjspace.h"
#include "zrpropquery.h"
#include "zrsetaccess.h"
#include "zrsysclassids.h"

// These static accessors name a class without an instance, while the GetClassIdentifier methods
// hand out the same identifier for a given object. The looked-up pointer is dereferenced untested,
// so the class number has to be one that ZrSystemClassIdentifier answers with a non-null pointer.
const ZrClassIdentifier& ZrPersistentProperty::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_PERS_PROPERTY); }
const ZrClassIdentifier& ZrPersistentLock::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_PERS_LOCK); }
const ZrClassIdentifier& ZrCheckOutProperty::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_CHECKOUT_PROPERTY); }
const ZrClassIdentifier& ZrDeletedProperty::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_DELETED_PROPERTY); }
const ZrClassIdentifier& ZrPersistentWorkspace::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_PERS_WORKSPACE); }

// ---- Persistent classes

ZrPersistentProperty::~ZrPersistentProperty() = default;
const ZrClassIdentifier& ZrPersistentProperty::GetClassIdentifier() const { return Identifier(); }

// A lock made without an origin names the locked object itself as its origin.
ZrPersistentLock::ZrPersistentLock(ZrRef& obj, unsigned short mode, const ZrString& userName, short userId,
                                   const ZrString& clientName)
    : ZrPersistentProperty(obj), mode_(mode), userId_(userId), userName_(userName), clientName_(clientName),
      origin_(obj) {}

// Here the origin may be a different object from the locked one. The depth is stored as a 16-bit
// number, so a reader has to cast it back to ZrDepthMode.
ZrPersistentLock::ZrPersistentLock(ZrRef& obj, unsigned short mode, ZrDepthMode depth, ZrRef& origin,
                                   const ZrString& userName, short userId, const ZrString& clientName)
    : ZrPersistentProperty(obj), mode_(mode), userId_(userId), userName_(userName), clientName_(clientName),
      origin_(origin), depth_(static_cast<uint16_t>(depth)) {}

ZrPersistentLock::~ZrPersistentLock() = default;
const ZrClassIdentifier& ZrPersistentLock::GetClassIdentifier() const { return Identifier(); }

// The property takes its own link on the lock and holds it until its destructor runs, so the
// caller keeps whatever link it had. A null lock is accepted and leaves the property without one.
ZrCheckOutProperty::ZrCheckOutProperty(ZrRef& obj, ZrDateTime& workspaceId, const ZrString& userName,
                                       ZrPersistentLock* lock)
    : ZrPersistentProperty(obj), workspaceId_(workspaceId), userName_(userName), lock_(lock) {
  if (lock_ != nullptr) lock_->Remember();
}

// Gives back the link taken in the constructor. Links handed out by GetPersLock are separate and
// must be returned by whoever asked for them.
ZrCheckOutProperty::~ZrCheckOutProperty() {
  if (lock_ != nullptr) lock_->Forget(nullptr, nullptr);
}

const ZrClassIdentifier& ZrCheckOutProperty::GetClassIdentifier() const { return Identifier(); }

// The caller receives an additional link on the lock and owes one Forget, or one UngetPersLock,
// for it. The result is 0 even when the property has no lock, so test the pointer and not the
// return value.
int ZrCheckOutProperty::GetPersLock(ZrPersistentLock*& out) {
  out = lock_;
  if (out != nullptr) out->Remember();
  return 0;
}

// Returns a link obtained through GetPersLock. Calling it without such a Get would use up the link
// the property itself relies on, as lock_ stays set and the destructor forgets it again.
int ZrCheckOutProperty::UngetPersLock() {
  if (lock_ != nullptr) lock_->Forget(nullptr, nullptr);
  return 0;
}

ZrDeletedProperty::~ZrDeletedProperty() = default;
const ZrClassIdentifier& ZrDeletedProperty::GetClassIdentifier() const { return Identifier(); }

ZrPersistentWorkspace::~ZrPersistentWorkspace() = default;
const ZrClassIdentifier& ZrPersistentWorkspace::GetClassIdentifier() const { return Identifier(); }

// Offsets are measured on a real static instance, because offsetof is not guaranteed for classes
// that are not standard layout. The sample is built on the first call and represents no stored
// object.
int ZrPersistentWorkspace::MemberOffset(int index) {
  static ZrPtr2SurrTuple* noEntry = nullptr;
  static const ZrPersistentWorkspace sample(nullptr, nullptr, noEntry);
  auto at = [](const void* member) {
    return static_cast<int>(static_cast<const char*>(member) - reinterpret_cast<const char*>(&sample));
  };
  // The index numbers are a contract with the callers: reordering the cases changes which member
  // an index means, even if the class itself stays the same.
  switch (index) {
    case 0: return at(&sample.workspaceId_);
    case 1: return at(&sample.workspaceName_);
    case 2: return at(&sample.workspaceServer_);
    case 3: return at(&sample.creatorName_);
    default: return 0;
  }
}

namespace {

// The distance of a member from the start of its object.
int OffsetIn(const void* object, const void* member) {
  return static_cast<int>(static_cast<const char*>(member) - static_cast<const char*>(object));
}

// Null entry passed to the sample constructors below. It is constant-initialized, so it is ready
// before a MemberOffset call made from another static initializer.
ZrPtr2SurrTuple* noSampleEntry = nullptr;

}  // namespace

// The one listed member is obj_, which the derived classes inherit. Their own MemberOffset methods
// start again at 0 with their own members and do not list obj_.
int ZrPersistentProperty::MemberOffset(int index) {
  static const ZrPersistentProperty sample(nullptr, nullptr, noSampleEntry);
  return index == 0 ? OffsetIn(&sample, &sample.obj_) : 0;
}

// An unknown index gives 0. That cannot be mistaken for a member, since the members listed here
// lie behind the ZrPersistentProperty part of the object.
int ZrPersistentLock::MemberOffset(int index) {
  static const ZrPersistentLock sample(nullptr, nullptr, noSampleEntry);
  switch (index) {
    case 0: return OffsetIn(&sample, &sample.mode_);
    case 1: return OffsetIn(&sample, &sample.userId_);
    case 2: return OffsetIn(&sample, &sample.userName_);
    case 3: return OffsetIn(&sample, &sample.clientName_);
    case 4: return OffsetIn(&sample, &sample.origin_);
    case 5: return OffsetIn(&sample, &sample.depth_);
    default: return 0;
  }
}

int ZrCheckOutProperty::MemberOffset(int index) {
  static const ZrCheckOutProperty sample(nullptr, nullptr, noSampleEntry);
  switch (index) {
    case 0: return OffsetIn(&sample, &sample.workspaceId_);
    case 1: return OffsetIn(&sample, &sample.userName_);
    case 2: return OffsetIn(&sample, &sample.lock_);
    default: return 0;
  }
}

// ---- Properties

int ZrFindCheckOutProperties(ZrOnDemand& object, ZrCheckOutProperty** found, int room, int& count) {
  // The count is cleared before the first test, so a caller that loops up to count after a failure
  // finds nothing to release.
  count = 0;
  ZrBase* base = object.GetBase();
  if (base == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrCheckOutPropertyAllSet extent(base);
  ZrPersistentProperty* properties[2] = {nullptr, nullptr};
  // Two slots are enough to tell a single property from several. The count may be larger than the
  // array, which is why the loop below is bounded by both.
  const int result = ZrFindPersistentProperties(extent, object.GetRef(), properties, 2, count);
  if (result < 0) return result;
  for (int i = 0; i < count && i < 2; ++i) {
    // A property of another class gives a null slot and its link is returned at once. With room 1
    // and two matches, found[0] keeps its link, the second is forgotten, and count still says 2.
    auto* property = dynamic_cast<ZrCheckOutProperty*>(properties[i]);
    if (i < room && property != nullptr) {
      found[i] = property;
    } else {
      if (i < room) found[i] = nullptr;
      if (properties[i] != nullptr) properties[i]->Forget(nullptr, nullptr);
    }
  }
  return 0;
}

namespace {
// DeleteProperties accepts this one failure from the lock's own delete.
const int kObjectGone = -2017;
}  // namespace

int ZrProperties::DeleteProperties(ZrOnDemand& object) {
  // With both low bits clear there is nothing recorded to delete, and the caller gets a warning
  // code instead of a search.
  if ((flags & 0x3) == 0) return WRN_ZR_PROPERTIES_DELETED;
  ZrCheckOutProperty* found[2] = {nullptr, nullptr};
  int count = 0;
  const int searched = ZrFindCheckOutProperties(object, found, 2, count);
  int result = ERR_ZR_PROPERTY_NOT_DELETED;
  // Deletion needs exactly one match. No match, two matches, or a failed search all end in
  // ERR_ZR_PROPERTY_NOT_DELETED, so the search's own error code is not passed on.
  if (searched >= 0 && count == 1 && found[0] != nullptr) {
    // The lock goes with its property; one the deep delete did not reach
    // is deleted on its own (gone already: -2017).
    ZrPersistentLock* lock = nullptr;
    // The link on the lock is taken before the property is deleted, so the pointer stays usable
    // for the second delete even if the property lets go of it.
    found[0]->GetPersLock(lock);
    result = found[0]->Delete(static_cast<ZrDepthMode>(3), nullptr, nullptr);
    if (result >= 0 && lock != nullptr) {
      const int gone = lock->Delete(FLAT, nullptr, nullptr);
      if (gone < 0 && gone != kObjectGone) result = gone;
    }
    if (lock != nullptr) lock->Forget(nullptr, nullptr);
    if (result >= 0) {
      // Positive results are folded into 0, and the two bits are cleared only after success. For
      // example, flags 0x7 become 0x4, while a failed delete leaves 0x7 so that the call can be
      // repeated.
      result = 0;
      flags &= static_cast<uint16_t>(~0x3);
    }
  }
  // The search's links are returned on success and on failure alike, after the last use of
  // found[0].
  for (int i = 0; i < count && i < 2; ++i)
    if (found[i] != nullptr) found[i]->Forget(nullptr, nullptr);
  return result;
}

// Bit 0x2 alone decides here: flags 0x1 return 0 and stay as they are, while 0x2 or 0x3 go through
// DeleteProperties, which clears both bits.
int ZrProperties::DeleteIfCheckedOut(ZrOnDemand& object) {
  return (flags & 0x2) != 0 ? DeleteProperties(object) : 0;
}

// ---- Spy

using zrsetaccess::NoLock;
using zrsetaccess::NoWatch;

// The set is created without elements of its own. What it shows is looked up in the transaction's
// object space on each access.
ZrObjectSpy::ZrObjectSpy(ZrBase* base) : ZrObjectSet(ZrACCESS_POINTER, ZrSET_NONE, base, 0, nullptr) {}

ZrObjectSpy::~ZrObjectSpy() = default;

unsigned short ZrObjectSpy::IsAssigned() const {
  return GetTransactionResourceHandle().GetTransactionResource() != nullptr ? 1 : 0;
}

// The space is resolved anew for each call, so the spy keeps no pointer to it. Null means no
// transaction resource, base, administration object or manager; callers turn that into
// ERR_ZR_OBJECT_NOT_ASSIGNED, or into 0 for GetNum.
ZrObjectSpace* ZrObjectSpy::Space() const {
  if (IsAssigned() == 0 || base_ == nullptr) return nullptr;
  ZrAdmin* admin = base_->GetAdmin();
  ZrMgr* manager = admin != nullptr ? admin->GetZrMgr() : nullptr;
  return manager != nullptr ? &manager->GetObjectSpace(GetTransactionResourceHandle().GetTransactionResource()) : nullptr;
}

// The caller must hold the space's lock, as the count has to stay valid until the entry is read.
// From the end, offset 0 is the last entry: with 5 entries, offset 1 gives position 3. A target
// outside the range, or an empty space, fails and leaves position_ unchanged.
int ZrObjectSpy::nts_Seek(ZrObjectSpace& space, long offset, ZrSeekMode mode) {
  const long count = static_cast<long>(space.GetNum());
  long position = offset;
  if (mode == ZrCURRENT) position = position_ + offset;
  if (mode == ZrEND) position = count - offset - 1;
  if (position < 0 || position >= count) return ERR_ZR_NOT_ALLOWED;
  position_ = static_cast<int32_t>(position);
  return 0;
}

int ZrObjectSpy::Seek(long offset, ZrSeekMode mode) {
  ZrObjectSpace* space = Space();
  if (space == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  space->Lock();
  const int result = nts_Seek(*space, offset, mode);
  space->Unlock();
  return result;
}

uint32_t ZrObjectSpy::GetNum() {
  ZrObjectSpace* space = Space();
  return space != nullptr ? space->GetNum() : 0;
}

int ZrObjectSpy::GetCurrentPos() { return position_; }

int ZrObjectSpy::baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec*, const ZrWatchSpec*) {
  // Cleared first, so the caller sees null on each failing path.
  if (out != nullptr) *out = nullptr;
  ZrObjectSpace* space = Space();
  if (space == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  space->Lock();
  int result = nts_Seek(*space, offset, mode);
  ZrObject* object = result == 0 ? space->GetNth(static_cast<uint32_t>(position_)) : nullptr;
  if (result == 0 && object == nullptr) result = ERR_ZR_NOT_ALLOWED;
  // Remember returns the new number of links, and 1 means that the spy's link is the first. The
  // test must run under the lock, before the entry can be handed to someone else.
  if (object != nullptr && object->Remember() == 1) {
    // Nobody holds the object any longer.
    space->nts_Remove(object->GetObjectId(), object);
    space->Unlock();
    // The entry is removed under the lock, but the last link is given up after Unlock, so whatever
    // the release sets off does not run inside the space's lock.
    object->Forget(NoLock(), NoWatch());
    return ERR_ZR_NOT_ALLOWED;
  }
  space->Unlock();
  if (out != nullptr) *out = object;
  return result;
}

int ZrObjectSpy::odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec*, const ZrWatchSpec*) {
  ZrObjectSpace* space = Space();
  if (space == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  space->Lock();
  int result = nts_Seek(*space, offset, mode);
  if (result == 0) {
    ZrObject* object = space->GetNth(static_cast<uint32_t>(position_));
    // An entry without an object gives an empty reference and the result of SetRef, whereas
    // baseGet reports ERR_ZR_NOT_ALLOWED for the same position.
    if (object != nullptr)
      result = out.SetReference(object, 1);
    else
      result = out.SetRef(ZrRef());
  }
  space->Unlock();
  return result;
}

int ZrObjectSpy::Unget(ZrObject* element, const ZrLockSpec*, const ZrWatchSpec*) {
  if (element == nullptr) return 0;
  // Only the link: the spy's Get took no lock or watch to give back.
  const int result = element->Forget(NoLock(), NoWatch());
  return result < 0 ? result : 0;
}

int ZrObjectSpy::Unget(ZrOnDemand& element, const ZrLockSpec*, const ZrWatchSpec*) { return element.UnpinObject(); }

// A linear search by object id that moves the cursor to the match, so a following Get with
// ZrCURRENT and offset 0 starts from there. Without a match the cursor stays put.
int ZrObjectSpy::baseFind(ZrRef& reference) {
  ZrObjectSpace* space = Space();
  if (space == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  space->Lock();
  int result = ERR_ZR_NOT_ALLOWED;
  for (uint32_t n = 0; n < space->GetNum(); ++n) {
    ZrObject* object = space->GetNth(n);
    if (object != nullptr && object->GetObjectId() == reference.id) {
      position_ = static_cast<int32_t>(n);
      result = 0;
      break;
    }
  }
  space->Unlock();
  return result;
}

// The spy is a read-only view, so the calls from here on that would change, lock, watch or query
// the set are refused without looking at their arguments.
int ZrObjectSpy::nts_Append(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::nts_Append(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::SetReadAhead(unsigned short) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Insert(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Insert(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Append(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Append(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Put(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Put(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Insert(ZrObject*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Append(ZrObject*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Put(ZrObject*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Delete(int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Clear() { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Lock(const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Unlock(const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Watch(const ZrWatchSpec*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::UnsetWatch(const ZrWatchSpec*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::Query(ZrBasicQuery*, ZrObjectSet*, const ZrLockSpec*, const ZrWatchSpec*, const ZrParameterSet*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrObjectSpy::CheckOut(ZrWorkspace*, ZrDepthMode, unsigned short) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::UpdateSource(ZrDepthMode, unsigned short) { return ERR_ZR_ILLEGAL_CALL; }
int ZrObjectSpy::CheckIn(ZrDepthMode) { return ERR_ZR_ILLEGAL_CALL; }
