// The object set of pointers: binding, members with one link each, the
// transaction and type checks, whole-set locks and watches kept as masks
// and passed to members, finding, the set's defaults and the workspace
// walks. Without an inner set (the extent, the dictionary's sets) the
// element operations answer -2998.
#include "zrobjset.h"

#include <new>

#include "zrassert.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrsetaccess.h"
#include "zrsetcodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"

using namespace zrsetaccess;

namespace {
// Class identifier given by the base implementations of GetClassIdentifier and GetDescIdentifier.
// CheckType reads the element number 0xFFFF as "no element class" and then admits a member of
// whatever class.
const ZrClassIdentifier kNoClass(0xFFFF, 0xFFFF, nullptr);

// The single bits of a mask, lowest first; only the bits set are visited
// (every element a set appends or lets go asks, mostly with no bit set).
template <typename Step>
int ForEachBit(uint32_t mask, Step step) {
  // Clearing the lowest set bit in each round makes the loop run once per set bit: a mask of
  // binary 1010 calls step with 2, then with 8. A negative answer stops the loop, a positive one
  // is dropped.
  for (; mask != 0; mask &= mask - 1) {
    // The two's complement of the mask shares with it just the lowest set bit: for binary 1100
    // this gives 0100. Step therefore receives the bit in its place in the mask, not its index.
    int result = step(mask & (~mask + 1u));
    if (result < 0) return result;
  }
  return 0;
}

}  // namespace

// A set may be made without a base; its transaction resource is then taken from the first member
// that has one, in CheckTransaction. A type other than C, L or H creates no inner set, and a
// failed allocation gives a null rep_, so the other methods test rep_ before using it.
ZrObjectSet::ZrObjectSet(ZrAccessMethod method, ZrSetType type, ZrBase* base, int expectedSize,
                         ZrTransaction* transaction)
    : base_(base), method_(method), type_(type),
      expected_(expectedSize > 0 ? static_cast<uint32_t>(expectedSize) : 0) {
  if (base != nullptr) {
    ZrTransactionResource* resource = ResourceOf(base, transaction);
    if (resource != nullptr) resource_ = resource;
  }
  // The slot size follows the access method: a whole ZrOnDemand lies in the slot, or a bare object
  // pointer. The casts of rep_->Element() further down choose by method_ in the same way, so the
  // two must stay in step.
  const uint16_t size =
      static_cast<uint16_t>(method == ZrACCESS_ONDEMAND ? sizeof(ZrOnDemand) : sizeof(ZrObject*));
  const uint32_t initial = expectedSize > 0 ? static_cast<uint32_t>(expectedSize) : 0;
  if (type == ZrSET_C) {
    rep_ = new (std::nothrow) ZrCSet(size, method, base, initial);
  } else if (type == ZrSET_L) {
    rep_ = new (std::nothrow) ZrLSet(size, method, base, initial);
  } else if (type == ZrSET_H) {
    int error = 0;
    rep_ = new (std::nothrow) ZrHSet(size, method, base, initial, error);
  }
}

// Sets are not meant to be copied: binding and kind are taken over, but neither the elements nor
// the masks, and the body asserts on each call.
ZrObjectSet::ZrObjectSet(const ZrObjectSet& other)
    : ZrCallback(other), base_(other.base_), method_(other.method_), type_(other.type_) {
  ZARN_assert("0", "src\\zrobjset", __LINE__);
}

ZrObjectSet::~ZrObjectSet() {
  // A pointer set owes each member one link, which Clear gives back before the inner set goes. The
  // qualified name states that this class's Clear runs, as the derived part no longer exists here.
  if (method_ == ZrACCESS_POINTER && rep_ != nullptr) ZrObjectSet::Clear();
  delete defaultLock_;
  delete defaultWatch_;
  delete rep_;
}

int ZrObjectSet::_Assign(ZrTransactionResource* resource) {
  if (resource == nullptr) return ERR_ZR_INVALID_PARAMETER;
  resource_ = resource;
  // The cached handles come from the dictionary of the old base, so a change of base must drop
  // them. The comparison has to come before base_ is overwritten on the next line.
  if (resource->GetBase() != base_) classHandle_ = descHandle_ = nullptr;
  base_ = resource->GetBase();
  if (rep_ != nullptr) rep_->Assign(base_);
  return 0;
}

int ZrObjectSet::Assign(ZrBase* base, ZrTransaction* transaction) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrTransactionResource* resource = ResourceOf(base, transaction);
  if (resource == nullptr) {
    // A set of the dictionary's kind is bound to the base alone.
    if (base != base_) classHandle_ = descHandle_ = nullptr;
    base_ = base;
    if (rep_ != nullptr) rep_->Assign(base);
    return 0;
  }
  return _Assign(resource);
}

int ZrObjectSet::SetMemorySize(uint32_t count) { return rep_ != nullptr ? rep_->SetMemorySize(count) : 0; }

uint32_t ZrObjectSet::GetMemorySize() const { return rep_ != nullptr ? rep_->GetMemorySize() : 0; }

// ---- Defaults and effective specifications

void ZrObjectSet::SetDefaultLock(const ZrLockSpec* lock) {
  Section<ZrObjectSet> section(this);
  delete defaultLock_;
  // The set owns a copy, so the caller's specification may go away afterwards. A null argument
  // removes the default, and EffectiveLock then falls back on the transaction resource.
  defaultLock_ = lock != nullptr ? new (std::nothrow) ZrLockSpec(*lock) : nullptr;
}

void ZrObjectSet::SetDefaultWatch(const ZrWatchSpec* watch) {
  Section<ZrObjectSet> section(this);
  delete defaultWatch_;
  defaultWatch_ = watch != nullptr ? new (std::nothrow) ZrWatchSpec(*watch) : nullptr;
}

const ZrLockSpec* ZrObjectSet::GetDefaultLock() {
  if (defaultLock_ != nullptr) return defaultLock_;
  return base_ != nullptr ? base_->GetDefaultLock() : nullptr;
}

const ZrWatchSpec* ZrObjectSet::GetDefaultWatch() {
  if (defaultWatch_ != nullptr) {
    // The default is handed out with a blank watched reference, so a reference left in it from an
    // earlier use does not travel on to the caller.
    defaultWatch_->watched = ZrRef();
    return defaultWatch_;
  }
  return base_ != nullptr ? base_->GetDefaultWatch() : nullptr;
}

// Turns a lock argument into the lock to take. NoLock() means none, null means the set's default
// or else the resource's specification, and a specification of mode NONE also counts as none. The
// answer null means "no lock", whereas a null argument means "use the default"; callers therefore
// send the answer through OrNoLock before they pass it on.
const ZrLockSpec* ZrObjectSet::EffectiveLock(const ZrLockSpec* lock) {
  if (lock == NoLock()) return nullptr;
  if (lock == nullptr) {
    lock = defaultLock_;
    if (lock == nullptr) {
      ZrTransactionResource* resource = resource_.GetTransactionResource();
      lock = resource != nullptr ? resource->GetLockSpec() : nullptr;
    }
  }
  return lock != nullptr && lock->GetMode() != NONE ? lock : nullptr;
}

// Same resolution as EffectiveLock, with a watchMode of 0 in the role of the mode NONE.
const ZrWatchSpec* ZrObjectSet::EffectiveWatch(const ZrWatchSpec* watch) {
  if (watch == NoWatch()) return nullptr;
  if (watch == nullptr) {
    watch = defaultWatch_;
    if (watch == nullptr) {
      ZrTransactionResource* resource = resource_.GetTransactionResource();
      watch = resource != nullptr ? resource->GetWatchSpec() : nullptr;
    }
  }
  return watch != nullptr && watch->watchMode != 0 ? watch : nullptr;
}

// Completes a watch that is to be placed on members: where the caller left them open, the set
// becomes the watched object and the receiver of the callback. Values already filled in are kept,
// and the work is done on a copy, so the caller's specification does not change.
ZrWatchSpec ZrObjectSet::SetWatch(const ZrWatchSpec& watch) {
  ZrWatchSpec copy = watch;
  if (!copy.watched.IsValid()) GetID(copy.watched);
  if (!copy.methodRef.IsInstalled()) copy.methodRef = ZrMethodRef(this);
  return copy;
}

// ---- Checks

int ZrObjectSet::CheckTransaction(ZrTransactionResource* member) {
  ZrTransactionResource* own = resource_.GetTransactionResource();
  // An unbound set takes over the resource of its first bound member, and through _Assign its base
  // as well. From then on a member with a different resource is refused while transactions are in
  // use. A member without a resource passes in both cases.
  if (own == nullptr) {
    if (member != nullptr) return _Assign(member);
    return 0;
  }
  if (member != nullptr && member != own && TransactionsInUse()) return ERR_ZR_OTHER_TRANSACTION;
  return 0;
}

int ZrObjectSet::CheckType(const ZrClassId& member) {
  // The cheap ways out come first: no base, type checking switched off, no element class, or a
  // member of exactly the element class. The dictionary is asked only for what remains, as this
  // runs for each member added.
  if (base_ == nullptr || base_->BeTypeSafe() == 0) return 0;
  const ZrClassId& element = GetDescIdentifier().GetLocalClassId();
  if (element.number == 0xFFFF || member.number == element.number) return 0;
  ZrClassDict* dictionary = base_->GetDictionary();
  if (dictionary == nullptr) return 0;
  // A dictionary that does not know the element class lets every member in.
  ZrMetaTypeHandle* handle = nullptr;
  if (dictionary->GetHandle(handle, element) < 0 || handle == nullptr || handle->GetClass() == nullptr) return 0;
  ZrMetaClass* memberClass = nullptr;
  // The handle variable is reused, as the element's handle has done its work. Unlike an unknown
  // element class, an unknown member class leads to a refusal: memberClass stays null and the
  // answer is ERR_ZR_WRONG_CLASS.
  if (dictionary->GetHandle(handle, member) == 0 && handle != nullptr) memberClass = handle->GetClass();
  ZrClassId wanted = element;
  return memberClass != nullptr && memberClass->IsDerivedFrom(wanted, 0) != 0 ? 0 : ERR_ZR_WRONG_CLASS;
}

// ---- Masks on members

namespace {

// Each lock and each watch of the masks, one bit at a time, requested from
// (or released at) an object or an on-demand reference; the first error
// stops.
template <typename Member, typename Origin>
int MaskRequests(uint32_t locks, uint32_t watches, Origin origin, Member& member, bool apply) {
  // Locks go before watches, and an error among the locks means that no watch is requested.
  // NoWatch() goes along with each lock so that the request concerns the lock bit alone.
  int result = ForEachBit(locks, [&](uint32_t bit) {
    ZrLockSpec lock;
    lock.Decode(bit);
    return apply ? member.Lock(&lock, NoWatch()) : member.Unlock(&lock, NoWatch());
  });
  if (result < 0) return result;
  return ForEachBit(watches, [&](uint32_t bit) {
    ZrWatchSpec watch;
    watch.Decode(bit);
    // A mask bit does not hold the watched object or the callback, so origin fills them in again
    // from the set. Applying and removing use the same origin, so both send the same specification
    // for a bit.
    watch = origin(watch);
    return apply ? member.Watch(&watch) : member.UnsetWatch(&watch);
  });
}

}  // namespace

// Gives a new member the locks and watches that Lock placed on the set as a whole. Without this a
// member added after Lock would be held more weakly than those already present.
int ZrObjectSet::ApplyMasks(ZrObject* object) {
  return MaskRequests(lockMask_, watchMask_, [this](const ZrWatchSpec& w) { return SetWatch(w); }, *object, true);
}

int ZrObjectSet::RemoveMasks(ZrObject* object) {
  return MaskRequests(lockMask_, watchMask_, [this](const ZrWatchSpec& w) { return SetWatch(w); }, *object, false);
}

int ZrObjectSet::ApplyMasks(ZrOnDemand& element) {
  // An element without a valid reference has no object to lock; that counts as success, here and
  // in RemoveMasks.
  if (!element.GetRef().IsValid()) return 0;
  return MaskRequests(lockMask_, watchMask_, [this](const ZrWatchSpec& w) { return SetWatch(w); }, element, true);
}

int ZrObjectSet::RemoveMasks(ZrOnDemand& element) {
  if (!element.GetRef().IsValid()) return 0;
  return MaskRequests(lockMask_, watchMask_, [this](const ZrWatchSpec& w) { return SetWatch(w); }, element, false);
}

// ---- Element access of a pointer set

int ZrObjectSet::baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                         const ZrWatchSpec* watch) {
  // Cleared before the first check, so the caller sees null after every failure. WalkMembers
  // relies on this to end its loop.
  if (out != nullptr) *out = nullptr;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  // Offset 0 from ZrCURRENT reads the current element without a Seek. In all other cases the
  // position moves first, and it stays moved even if a later step fails.
  if (!(offset == 0 && mode == ZrCURRENT)) {
    int sought = rep_->Seek(offset, mode);
    if (sought != 0) return sought;
  }
  ZrObject* element = nullptr;
  if (rep_->baseGet(&element) != 0) return ERR_ZR_NOT_ALLOWED;
  if (element == nullptr) return ERR_ZR_INVALID_REFERENCE;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  if (useLock != nullptr || useWatch != nullptr) {
    // Locked before the link is taken, so a refused lock can return without anything to undo.
    int locked = element->Lock(OrNoLock(useLock), OrNoWatch(useWatch));
    if (locked < 0) return locked;
  }
  // This link belongs to the caller, who gives it back with Unget.
  element->Remember();
  if (out != nullptr) *out = element;
  return 0;
}

int ZrObjectSet::odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                       const ZrWatchSpec* watch) {
  ZrObject* object = nullptr;
  // Fetched without lock or watch: the link is needed only to keep the object alive until the
  // on-demand refers to it. Locks are then taken through the on-demand itself.
  int result = baseGet(&object, offset, mode, NoLock(), NoWatch());
  if (result != 0) return result;
  result = out.SetReference(object, 0);
  // The link goes back before the result is looked at, so success and failure both release it.
  object->Forget(NoLock(), NoWatch());
  if (result < 0) return result;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  if (useLock != nullptr || useWatch != nullptr)
    return out.Lock(OrNoLock(useLock), OrNoWatch(useWatch));
  return 0;
}

int ZrObjectSet::Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (element == nullptr) return 0;
  // Arguments are resolved as in baseGet, so the same arguments release what was taken there. If a
  // default was changed in between, passing null releases by the new default, not by the one that
  // was used.
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  return element->Forget(OrNoLock(useLock), OrNoWatch(useWatch));
}

int ZrObjectSet::Unget(ZrOnDemand& element, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  int unlocked = 0;
  if (useLock != nullptr || useWatch != nullptr)
    unlocked = element.Unlock(OrNoLock(useLock), OrNoWatch(useWatch));
  // The object is unpinned even when the unlock failed. An unlock error is reported first, then a
  // nonzero answer from the unpin, and otherwise the result of the unlock.
  int unpinned = element.UnpinObject();
  if (unlocked < 0) return unlocked;
  if (unpinned == 0) return unlocked;
  return unpinned;
}

// ---- Members of a pointer set

int ZrObjectSet::AddPointer(ZrObject* object, bool insert) {
  // Common path of Append and Insert for pointers. The order is type, masks, slot, link: a refusal
  // by the first two leaves the elements untouched, and a failure to get the slot has just the
  // masks to take back. The caller has checked that object and rep_ are not null.
  int result = CheckType(object->GetClassId());
  if (result < 0) return result;
  result = ApplyMasks(object);
  if (result < 0) return result;
  if (insert) {
    result = rep_->baseInsert(&object);
  } else {
    void* slot = rep_->AppendElement();
    if (slot == nullptr)
      result = ERR_ZR_SET_RAM_LIMIT;
    else
      *static_cast<ZrObject**>(slot) = object;
  }
  if (result != 0) {
    RemoveMasks(object);
    return result;
  }
  // Taken last, once the slot holds the pointer. This is the one link per member that Delete and
  // Clear give back.
  object->Remember();
  return 0;
}

int ZrObjectSet::nts_Append(ZrObject* element, int) {
  if (element == nullptr) return ERR_ZR_INVALID_REFERENCE;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Neither the transaction check nor the set's section is done at this level; Append does both
  // before it calls here.
  return AddPointer(element, false);
}

int ZrObjectSet::nts_Append(ZrOnDemand& element) {
  ZrObject* object = nullptr;
  int result = element.Get(object, NoLock(), NoWatch(), 1);
  if (result != 0) return result;
  result = nts_Append(object, 0);
  // The set has its own link by now if the append succeeded, so the one from Get can go. After a
  // failure this returns the object to the state before the call.
  element.Unget(object, NoLock(), NoWatch());
  return result;
}

int ZrObjectSet::Append(ZrObject* element, int flag) {
  if (element == nullptr) return ERR_ZR_INVALID_REFERENCE;
  // Comes before the element is added because it may bind the set: an unbound set gets its base
  // here, and CheckType needs that base to find the dictionary.
  int result = CheckTransaction(element->GetTransactionResource());
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  return nts_Append(element, flag);
}

int ZrObjectSet::Insert(ZrObject* element, int) {
  if (element == nullptr) return ERR_ZR_INVALID_REFERENCE;
  int result = CheckTransaction(element->GetTransactionResource());
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  return AddPointer(element, true);
}

int ZrObjectSet::Put(ZrObject* element, int flag) {
  if (element == nullptr) return ERR_ZR_INVALID_REFERENCE;
  // Insert repeats this check, but by then Delete has removed the current element. Checking here
  // as well means that a member of another transaction does not cost the set its current one.
  int result = CheckTransaction(element->GetTransactionResource());
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Delete and Insert enter the section again while it is held here, so the critical section must
  // be able to nest within one thread. Holding it across both keeps other threads from seeing the
  // set between them.
  Section<ZrObjectSet> section(this);
  result = Delete(0);
  if (result != 0) return result;
  return Insert(element, flag);
}

// Through an on-demand: the object is loaded and held as a pointer.
int ZrObjectSet::Append(ZrOnDemand& element) {
  if (!element.GetRef().IsValid()) return ERR_ZR_INVALID_REFERENCE;
  int result = CheckTransaction(element.GetOwnHandle().GetTransactionResource());
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Loaded before the set's lock: a load takes the object space's lock,
  // which comes first in the kernel's lock order.
  ZrObject* object = nullptr;
  result = element.Get(object, NoLock(), NoWatch(), 1);
  if (result != 0) return result;
  Section<ZrObjectSet> section(this);
  result = nts_Append(object, 0);
  element.Unget(object, NoLock(), NoWatch());
  return result;
}

int ZrObjectSet::Insert(ZrOnDemand& element) {
  if (!element.GetRef().IsValid()) return ERR_ZR_INVALID_REFERENCE;
  int result = CheckTransaction(element.GetOwnHandle().GetTransactionResource());
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrObject* object = nullptr;
  result = element.Get(object, NoLock(), NoWatch(), 1);
  if (result != 0) return result;
  if (object == nullptr) return ERR_ZR_INVALID_REFERENCE;
  Section<ZrObjectSet> section(this);
  result = AddPointer(object, true);
  element.Unget(object, NoLock(), NoWatch());
  return result;
}

int ZrObjectSet::Put(ZrOnDemand& element) {
  if (!element.GetRef().IsValid()) return ERR_ZR_INVALID_REFERENCE;
  // Refused before the current element goes.
  int result = CheckTransaction(element.GetOwnHandle().GetTransactionResource());
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  result = Delete(0);
  if (result != 0) return result;
  return Insert(element);
}

int ZrObjectSet::Delete(int flag) {
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  ZrObject* element = nullptr;
  // The pointer is read before the slot goes, because it is still needed afterwards to give the
  // link back.
  if (rep_->baseGet(&element) != 0) return ERR_ZR_NOT_ALLOWED;
  if (element != nullptr && (lockMask_ != 0 || watchMask_ != 0)) {
    // An error here leaves the member in the set with its link.
    int removed = RemoveMasks(element);
    if (removed < 0) return removed;
  }
  int result = rep_->Delete(flag);
  if (result != 0) return result;
  // The link goes last: it may be the object's last one, and the object must not be used after it.
  if (element != nullptr) element->Forget(NoLock(), NoWatch());
  return 0;
}

int ZrObjectSet::Clear() {
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (base_ != nullptr && base_->GetState() != ZrBaseOpened) return ERR_ZR_ILLEGAL_CALL;
  if (rep_->GetNum() == 0) return 0;
  // A member whose last link goes leaves the object space under the base's
  // reader lock and the registry's section: they come before the set's lock.
  ObjectAccess access("ZrObjectSet::Clear", 0, base_);
  Section<ZrObjectSet> section(this);
  for (uint32_t i = 0; i < rep_->GetNum(); ++i) {
    // Element() gives the address of the slot, not the object, hence the second indirection.
    ZrObject* element = *static_cast<ZrObject**>(rep_->Element(i));
    if (element == nullptr) continue;
    // Unlike in Delete, a failed release does not stop the work: the remaining members still get
    // their links back, and the slots are dropped together after the loop.
    if (lockMask_ != 0 || watchMask_ != 0) RemoveMasks(element);
    element->Forget(NoLock(), NoWatch());
  }
  rep_->Clear();
  return 0;
}

// ---- Position and size

int ZrObjectSet::Seek(long offset, ZrSeekMode mode) {
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return rep_->Seek(offset, mode);
}
uint32_t ZrObjectSet::GetNum() { return rep_ != nullptr ? rep_->GetNum() : 0; }
int ZrObjectSet::GetCurrentPos() {
  return rep_ != nullptr ? static_cast<int>(rep_->GetCurrentPos()) : ERR_ZR_NOT_IMPLEMENTED;
}
void ZrObjectSet::SetExpectedNum(uint32_t count) {
  // Remembered in the set as well, so that GetExpectedNum has an answer without an inner set.
  expected_ = count;
  if (rep_ != nullptr) rep_->SetExpectedNum(count);
}
uint32_t ZrObjectSet::GetExpectedNum() { return rep_ != nullptr ? rep_->GetExpectedNum() : expected_; }
int ZrObjectSet::SetReadAhead(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
void* ZrObjectSet::ElementAt(uint32_t position) { return rep_ != nullptr ? rep_->Element(position) : nullptr; }

int ZrObjectSet::GetReferences(std::vector<ZrRef>& references) {
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  const uint32_t count = rep_->GetNum();
  // The references are added behind what the vector already holds: with 5 entries present and 3
  // members, room for 8 is reserved.
  references.reserve(references.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = rep_->Element(i);
    ZrRef at;
    if (method_ == ZrACCESS_ONDEMAND) {
      at = static_cast<ZrOnDemand*>(element)->GetRef();
    } else if (ZrObject* object = *static_cast<ZrObject**>(element)) {
      object->GetRef(at);
    }
    // A null member adds a blank reference instead of being left out, so the nth reference added
    // belongs to the nth member.
    references.push_back(at);
  }
  return 0;
}

// ---- Finding

int ZrObjectSet::baseFind(ZrRef& reference) {
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  const uint32_t count = rep_->GetNum();
  if (count == 0) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  // Runs from the last element to the first: with 3 elements i takes the values 2, 1 and 0. If a
  // reference occurs more than once, the highest position is therefore found.
  for (uint32_t i = count; i-- > 0;) {
    void* element = rep_->Element(i);
    ZrRef at;
    if (method_ == ZrACCESS_ONDEMAND) {
      at = static_cast<ZrOnDemand*>(element)->GetRef();
    } else {
      ZrObject* object = *static_cast<ZrObject**>(element);
      if (object == nullptr) continue;
      object->GetRef(at);
    }
    // Finding also makes the element the current one, so a following baseGet with offset 0 and
    // ZrCURRENT, or a Delete, works on it.
    if ((at == reference) != 0) return rep_->Seek(static_cast<long>(i), ZrSTART);
  }
  return ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

int ZrObjectSet::Find(ZrObject* object) {
  if (object == nullptr) return ERR_ZR_INVALID_REFERENCE;
  ZrTransactionResource* own = resource_.GetTransactionResource();
  ZrTransactionResource* member = object->GetTransactionResource();
  if (own != nullptr && member != nullptr && own != member && TransactionsInUse()) return ERR_ZR_OTHER_TRANSACTION;
  ZrRef reference;
  object->GetRef(reference);
  // For an object of another base the reference gets the number that this set's base has for that
  // base, as the number is part of a reference.
  if (object->GetBase() != nullptr && base_ != nullptr && object->GetBase() != base_) {
    if (rep_ == nullptr) return ERR_ZR_FOREIGN_REFERENCE;
    short number = 0;
    int result = base_->GetDatabaseId(object->GetBase(), number, 0);
    if (result < 0) return result;
    reference.database = static_cast<uint16_t>(number);
  }
  return baseFind(reference);
}

int ZrObjectSet::Find(ZrOnDemand& element) {
  if (!element.GetRef().IsValid()) return ERR_ZR_INVALID_REFERENCE;
  ZrRef reference = element.GetRef();
  return baseFind(reference);
}

int ZrObjectSet::GetReference(ZrRef& reference) {
  if (rep_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  Section<ZrObjectSet> section(this);
  void* element = rep_->Element(rep_->GetCurrentPos());
  if (element == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (method_ == ZrACCESS_ONDEMAND) {
    reference = static_cast<ZrOnDemand*>(element)->GetRef();
    return 0;
  }
  ZrObject* object = *static_cast<ZrObject**>(element);
  // A null member counts as success with a blank reference here, whereas baseGet answers
  // ERR_ZR_INVALID_REFERENCE for it.
  if (object == nullptr)
    reference = ZrRef();
  else
    object->GetRef(reference);
  return 0;
}

namespace {

int CompareIds(const ZrObjIdLayout& a, const ZrObjIdLayout& b) {
  // The high part decides and the low part only breaks a tie: high 1 with low 9 comes before high
  // 2 with low 0.
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return 0;
}

// Pointer elements by their objects' identifiers; a null pointer counts as
// the null identifier.
int ComparePointerElements(const void* a, const void* b) {
  static const ZrObjId kNull;
  const ZrObject* left = *static_cast<ZrObject* const*>(a);
  const ZrObject* right = *static_cast<ZrObject* const*>(b);
  return CompareIds(left != nullptr ? left->GetObjectId() : kNull, right != nullptr ? right->GetObjectId() : kNull);
}

int CompareOnDemandElements(const void* a, const void* b) {
  const ZrRef& left = static_cast<const ZrOnDemand*>(a)->GetRef();
  const ZrRef& right = static_cast<const ZrOnDemand*>(b)->GetRef();
  const int byId = CompareIds(left.id, right.id);
  if (byId != 0) return byId;
  // Objects of different databases can carry the same identifier; the database number then gives
  // them a fixed order.
  if (left.database != right.database) return left.database < right.database ? -1 : 1;
  return 0;
}

}  // namespace

// ---- Dictionary

ZrMetaTypeHandle* ZrObjectSet::LookUp(ZrMetaTypeHandle*& cache, const ZrClassIdentifier& identifier, bool record) {
  // Only a handle that was found is cached, so a class missing from the dictionary is looked for
  // again on the next call. A failure gives the address of ZrNoMetaTypeHandle, not null, which
  // lets GetClassId and GetDescId use the result without a test.
  if (cache != nullptr) return cache;
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  if (dict == nullptr) return &ZrNoMetaTypeHandle;
  ZrMetaTypeHandle* handle = nullptr;
  const int error = dict->GetHandle(handle, identifier);
  if (error < 0 || handle == nullptr) {
    // The error is recorded at the base for the element class alone, as GetMetaTypeHandle passes
    // false for record.
    if (record && error < 0) base_->SetLastBaseError(error);
    return &ZrNoMetaTypeHandle;
  }
  cache = handle;
  return handle;
}

ZrMetaTypeHandle* ZrObjectSet::GetMetaTypeHandle() { return LookUp(classHandle_, GetClassIdentifier(), false); }

ZrMetaType* ZrObjectSet::GetMetaType() {
  ZrMetaTypeHandle* handle = GetMetaTypeHandle();
  return handle != &ZrNoMetaTypeHandle ? handle->GetClassDesc() : nullptr;
}

ZrMetaTypeHandle* ZrObjectSet::GetDescMetaTypeHandle() { return LookUp(descHandle_, GetDescIdentifier(), true); }

ZrMetaClass* ZrObjectSet::GetDescClass() {
  ZrMetaTypeHandle* handle = GetDescMetaTypeHandle();
  return handle != &ZrNoMetaTypeHandle ? handle->GetClass() : nullptr;
}

const ZrClassId& ZrObjectSet::GetClassId() { return GetMetaTypeHandle()->GetDescId(); }
const ZrClassId& ZrObjectSet::GetDescId() { return GetDescMetaTypeHandle()->GetDescId(); }

int ZrObjectSet::SortByRef() {
  if (rep_ == nullptr || type_ == ZrSET_NONE) return ERR_ZR_ILLEGAL_CALL;
  ZrElementCompare compare = nullptr;
  // The comparison must fit the layout of the slots: one reads each slot as a ZrOnDemand, the
  // other as a pointer to an object.
  if (method_ == ZrACCESS_ONDEMAND)
    compare = CompareOnDemandElements;
  else if (method_ == ZrACCESS_POINTER)
    compare = ComparePointerElements;
  else
    return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  return rep_->Sort(compare);
}

const ZrClassIdentifier& ZrObjectSet::GetClassIdentifier() const { return kNoClass; }
const ZrClassIdentifier& ZrObjectSet::GetDescIdentifier() const { return kNoClass; }

// ---- Locks and watches of the whole set

int ZrObjectSet::LockMember(uint32_t position, const ZrLockSpec* lock, const ZrWatchSpec* watch, bool take) {
  void* element = rep_->Element(position);
  // Empty slots, null pointers and invalid references count as done, so they do not break off a
  // walk over the whole set.
  if (element == nullptr) return 0;
  if (method_ == ZrACCESS_ONDEMAND) {
    auto* od = static_cast<ZrOnDemand*>(element);
    if (!od->GetRef().IsValid()) return 0;
    return take ? od->Lock(OrNoLock(lock), OrNoWatch(watch)) : od->Unlock(OrNoLock(lock), OrNoWatch(watch));
  }
  ZrObject* object = *static_cast<ZrObject**>(element);
  if (object == nullptr) return 0;
  return take ? object->Lock(OrNoLock(lock), OrNoWatch(watch)) : object->Unlock(OrNoLock(lock), OrNoWatch(watch));
}

int ZrObjectSet::Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  if (rep_ == nullptr || (useLock == nullptr && useWatch == nullptr)) return 0;
  // The new masks are built in local copies and stored at the end. A Lock that fails therefore
  // leaves lockMask_ and watchMask_ as they were, and later members do not receive a lock the set
  // does not have.
  uint32_t locks = lockMask_, watches = watchMask_;
  if (useLock != nullptr) {
    int encoded = useLock->Encode(locks);
    if (encoded < 0) return encoded;
  }
  ZrWatchSpec watchCopy;
  if (useWatch != nullptr) {
    watchCopy = SetWatch(*useWatch);
    int encoded = watchCopy.Encode(watches);
    if (encoded < 0) return encoded;
  }
  const ZrWatchSpec* sendWatch = useWatch != nullptr ? &watchCopy : nullptr;
  ZrTransactionResource* resource = resource_.GetTransactionResource();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  MTXChecker guard("ZrObjectSet::Lock", 0, base_);
  Section<ZrObjectSet> section(this);
  int result = registry != nullptr ? registry->LockSet(rep_->GetList(), method_ == ZrACCESS_ONDEMAND ? 2 : 1,
                                                         useLock, sendWatch, resource)
                                   : ERR_ZR_NOT_IMPLEMENTED;
  // With these three answers the set is handled member by member instead. A missing registry is
  // given ERR_ZR_NOT_IMPLEMENTED above so that it takes the same path.
  if (result == ERR_ZR_OBJECT_MOVED || result == ERR_ZR_FOREIGN_REFERENCE || result == ERR_ZR_NOT_IMPLEMENTED) {
    // Member by member.
    if (sendWatch != nullptr && registry != nullptr) registry->RegisterWatchOf(*sendWatch, resource);
    result = 0;
    uint32_t done = 0;
    for (; done < rep_->GetNum(); ++done) {
      result = LockMember(done, useLock, sendWatch, true);
      if (result < 0) break;
    }
    // Done stands at the member that refused, and the loop goes back over those before it: if
    // position 2 fails, 1 and 0 are unlocked and 2 is not touched.
    if (result < 0) {
      while (done-- > 0) LockMember(done, useLock, sendWatch, false);
      if (sendWatch != nullptr && registry != nullptr) registry->UnregisterWatchOf(*sendWatch, resource);
      return result;
    }
  }
  if (result < 0) return result;
  // From here on ApplyMasks gives these bits to new members, and RemoveMasks takes them from
  // members that leave.
  lockMask_ = locks;
  watchMask_ = watches;
  return result;
}

int ZrObjectSet::Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  if (rep_ == nullptr || (useLock == nullptr && useWatch == nullptr)) return 0;
  uint32_t lockBits = 0, watchBits = 0;
  // Only what the set's mask contains can be released. With lockMask_ at binary 0001 and a request
  // for 0011, the bit 0010 is left over and the answer is ERR_ZR_DESC_NOT_LOCKED, before a member
  // is touched.
  if (useLock != nullptr && (useLock->Encode(lockBits) < 0 || (lockBits & ~lockMask_) != 0))
    return ERR_ZR_DESC_NOT_LOCKED;
  ZrWatchSpec watchCopy;
  if (useWatch != nullptr) {
    watchCopy = SetWatch(*useWatch);
    if (watchCopy.Encode(watchBits) < 0 || (watchBits & ~watchMask_) != 0) return ERR_ZR_DESC_NOT_WATCHED;
  }
  const ZrWatchSpec* sendWatch = useWatch != nullptr ? &watchCopy : nullptr;
  ZrTransactionResource* resource = resource_.GetTransactionResource();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  MTXChecker guard("ZrObjectSet::Unlock", 0, base_);
  Section<ZrObjectSet> section(this);
  int result = registry != nullptr ? registry->UnlockSet(rep_->GetList(), method_ == ZrACCESS_ONDEMAND ? 2 : 1,
                                                           useLock, sendWatch, resource)
                                   : ERR_ZR_NOT_IMPLEMENTED;
  if (result == ERR_ZR_OBJECT_MOVED || result == ERR_ZR_FOREIGN_REFERENCE || result == ERR_ZR_NOT_IMPLEMENTED) {
    if (sendWatch != nullptr && registry != nullptr) registry->UnregisterWatchOf(*sendWatch, resource);
    // The results are not looked at: one member's refusal does not keep the others locked, and the
    // bits leave the masks afterwards.
    for (uint32_t i = 0; i < rep_->GetNum(); ++i) LockMember(i, useLock, sendWatch, false);
    result = 0;
  }
  if (result < 0) return result;
  lockMask_ &= ~lockBits;
  watchMask_ &= ~watchBits;
  return result;
}

// NoLock() and not null, since null would bring in the default lock along with the watch.
int ZrObjectSet::Watch(const ZrWatchSpec* watch) { return Lock(NoLock(), watch); }
int ZrObjectSet::UnsetWatch(const ZrWatchSpec* watch) { return Unlock(NoLock(), watch); }

// Query: zrsetquery.cpp.

// ---- Workspaces: every member in turn.

namespace {
template <typename Step>
int WalkMembers(ZrObjectSet* set, Step step) {
  ZrObject* object = nullptr;
  // The walk uses the set's own current position: it starts at the first element and then moves on
  // by 1. A step must therefore not move that position, and after the walk it is no longer where
  // the caller had it.
  int result = set->baseGet(&object, 0, ZrSTART, NoLock(), NoWatch());
  while (result == 0 && object != nullptr) {
    int done = step(object);
    // The step's link is given back before its result is checked, so an early stop does not leave
    // a link behind.
    set->Unget(object, NoLock(), NoWatch());
    if (done < 0) return done;
    result = set->baseGet(&object, 1, ZrCURRENT, NoLock(), NoWatch());
  }
  return result == ERR_ZR_NOT_ALLOWED || object == nullptr ? 0 : result;
}
}  // namespace

int ZrObjectSet::CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags) {
  // Held over the whole walk, because another thread that moves the current position would make
  // the walk skip or repeat members.
  Section<ZrObjectSet> section(this);
  return WalkMembers(this, [&](ZrObject* object) {
    int result = object->CheckOut(workspace, depth, flags);
    return result == 2401 ? 0 : result;
  });
}

int ZrObjectSet::UpdateSource(ZrDepthMode depth, unsigned short flags) {
  Section<ZrObjectSet> section(this);
  return WalkMembers(this, [&](ZrObject* object) { return object->UpdateSource(depth, flags); });
}

int ZrObjectSet::CheckIn(ZrDepthMode depth) {
  Section<ZrObjectSet> section(this);
  return WalkMembers(this, [&](ZrObject* object) { return object->CheckIn(depth); });
}

void ZrObjectSet::BeginCriticalSection() {
  // Set and inner set share one lock, and lock_ serves only when there is no inner set. Begin and
  // End must choose the same one, so rep_ may not change while the section is held.
  if (rep_ != nullptr)
    rep_->BeginCriticalSection();
  else
    lock_.BeginCriticalSection();
}

void ZrObjectSet::EndCriticalSection() {
  if (rep_ != nullptr)
    rep_->EndCriticalSection();
  else
    lock_.EndCriticalSection();
}

void* ZrObjectSet::GetAddressPoint(const ZrClassIdentifier&) { return this; }
