// The on-demand set: on-demand records held in place by the inner set's
// element functions (copy pins as the source does, destruction unpins),
// with the object set's masks, checks and locks.
#include "zrondset.h"

#include <new>
#include <type_traits>
#include <typeinfo>

#include "zrassert.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zradmin.h"
#include "zrmgr.h"
#include "zrroot.h"
#include "zrsetaccess.h"
#include "zrsetcodes.h"
#include "zrtrares.h"

using namespace zrsetaccess;

namespace {

void ConstructElements(void* data, uint32_t count, int) {
  auto* elements = static_cast<ZrOnDemand*>(data);
  for (uint32_t i = 0; i < count; ++i) new (&elements[i]) ZrOnDemand();
}
static_assert(std::is_trivially_destructible<ZrTransactionResourceHandle>::value &&
                  std::is_trivially_destructible<ZrRef>::value,
              "an element that pins nothing holds nothing to destroy");
void DestructElements(void* data, uint32_t count, int) {
  auto* elements = static_cast<ZrOnDemand*>(data);
  // Every element was made here as a ZrOnDemand: its own destructor
  // without the virtual call, for an element that pins its object. One
  // that pins nothing has nothing to give back (its handles and type
  // handles are plain words, its bases' destructors empty): its room is
  // freed or made anew without the call, which a query's result set would
  // pay for every row.
  for (uint32_t i = 0; i < count; ++i)
    if (elements[i].IsResponsible()) elements[i].ZrOnDemand::~ZrOnDemand();
}
void AssignElements(void* target, const void* source, uint32_t count, int fill) {
  auto* to = static_cast<ZrOnDemand*>(target);
  const auto* from = static_cast<const ZrOnDemand*>(source);
  for (uint32_t i = 0; i < count; ++i) to[i].nts_Assign(from[fill ? 0 : i]);
}
void CopyElements(void* target, const void* source, uint32_t count, int fill) {
  auto* to = static_cast<ZrOnDemand*>(target);
  const auto* from = static_cast<const ZrOnDemand*>(source);
  for (uint32_t i = 0; i < count; ++i) new (&to[i]) ZrOnDemand(from[fill ? 0 : i]);
}

}  // namespace

ZrOnDemandSet::ZrOnDemandSet(ZrSetType type, ZrBase* base, int initialCount)
    : ZrObjectSet(ZrACCESS_ONDEMAND, type, base, initialCount, nullptr) {
  // The base constructor can leave no inner set, which is why the methods test rep_. The element
  // functions have to be in place before the first record enters.
  if (rep_ != nullptr) {
    ZrElementFunctions functions;
    functions.construct = ConstructElements;
    functions.destruct = DestructElements;
    functions.assign = AssignElements;
    functions.copy = CopyElements;
    rep_->SetElementFunctions(functions);
  }
}

ZrOnDemandSet::ZrOnDemandSet(const ZrOnDemandSet& other) : ZrObjectSet(other) {
  ZARN_assert("0", "src\\zrondset", __LINE__);
}

ZrOnDemandSet::~ZrOnDemandSet() {
  if (rep_ != nullptr) {
    Section<ZrObjectSet> section(this);
    // Without locks or watches of the set there is nothing to take back
    // from its elements.
    if (lockMask_ != 0 || watchMask_ != 0)
      for (uint32_t i = 0; i < rep_->GetNum(); ++i) RemoveMasks(*ElementAt(i));
    // The set's own element functions take any count.
    if (rep_->GetElementFunctions().destruct == DestructElements)
      rep_->ClearAtOnce();
    else
      rep_->Clear();
  }
  delete rep_;
  rep_ = nullptr;
}

// Only an object that has both a base and an object id can be named by a record; otherwise the
// record is left as it was.
int ZrOnDemandSet::FromObject(ZrObject* object, ZrOnDemand& element) {
  if (object == nullptr || object->GetBase() == nullptr || !object->HasObjectId()) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  return element.SetReference(object, 0);
}

// The member's own handle decides, and its parent handle stands in when that has no resource. A
// set with no resource yet adopts the member's. A bound set compares transactions, not resources,
// so two resources of one transaction are accepted.
int ZrOnDemandSet::CheckOnDemandTransaction(const ZrOnDemand& element) {
  ZrTransactionResource* member = element.GetOwnHandle().GetTransactionResource();
  if (member == nullptr) member = element.GetParentHandle().GetTransactionResource();
  ZrTransactionResource* own = resource_.GetTransactionResource();
  if (own == nullptr) {
    if (member != nullptr) return _Assign(member);
    return 0;
  }
  if (member != nullptr && member->GetTransaction() != own->GetTransaction() && TransactionsInUse())
    return ERR_ZR_OTHER_TRANSACTION;
  return 0;
}

// ---- Members

int ZrOnDemandSet::Admit(ZrOnDemand& element) {
  // A record without a valid reference enters unchecked and gets no masks.
  if (!element.GetRef().IsValid()) return 0;
  int result = CheckType(element.GetRef().classId);
  // The type is checked before masks are applied, so a refused type leaves nothing to undo.
  return result < 0 ? result : ApplyMasks(element);
}

// Takes no section and checks no transaction; Append does both before calling it. Without an inner
// set it answers 0 and stores nothing.
int ZrOnDemandSet::nts_Append(ZrOnDemand& element) {
  if (rep_ == nullptr) return 0;
  int admitted = Admit(element);
  if (admitted < 0) return admitted;
  // The copy pins as its source does.
  int result = rep_->baseAppend(&element);
  // Admit has already applied the masks, so they must come off again or they would stay in force
  // for a record that is no member.
  if (result != 0) {
    RemoveMasks(element);
    return result;
  }
  return 0;
}

int ZrOnDemandSet::nts_AppendRef(const ZrTransactionResource* resource, const ZrRef& reference) {
  // A derived set, a set with locks or watches to apply, or one whose
  // elements are copied otherwise takes the element as any other.
  if (typeid(*this) != typeid(ZrOnDemandSet) || rep_ == nullptr || lockMask_ != 0 || watchMask_ != 0 ||
      rep_->GetElementFunctions().copy != CopyElements) {
    ZrOnDemand element(resource, reference);
    return nts_Append(element);
  }
  // Admitted as nts_Append admits it (no masks to apply); a new element
  // pins nothing, so making it in its slot equals copying it there.
  if (reference.IsValid()) {
    const int result = CheckType(reference.classId);
    if (result < 0) return result;
  }
  void* slot = rep_->AppendElement();
  if (slot == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  new (slot) ZrOnDemand(resource, reference);
  return 0;
}

int ZrOnDemandSet::nts_AppendRefs(const ZrTransactionResource* resource, const ZrRef* refs, uint32_t count) {
  if (typeid(*this) != typeid(ZrOnDemandSet) || rep_ == nullptr || lockMask_ != 0 || watchMask_ != 0 ||
      rep_->GetElementFunctions().copy != CopyElements) {
    for (uint32_t i = 0; i < count; ++i) {
      const int result = nts_AppendRef(resource, refs[i]);
      if (result < 0) return result;
    }
    return 0;
  }
  // Admitted as nts_Append admits them (no masks to apply): those before
  // the first refused are made in their slots under one hold of the inner
  // set; a new element pins nothing, so making it there equals copying it.
  // The type check answers alike for one class: a reference of the class
  // admitted last is admitted without asking again.
  uint32_t admitted = 0;
  int refused = 0;
  bool passed = false;
  ZrClassId last;
  for (; admitted < count; ++admitted) {
    const ZrRef& ref = refs[admitted];
    // A reference of the class admitted last passes whether it is valid or
    // not, so that its class is compared before its validity is asked.
    if (passed && ref.classId.number == last.number && ref.classId.version == last.version) continue;
    if (!ref.IsValid()) continue;
    refused = CheckType(ref.classId);
    if (refused < 0) break;
    passed = true;
    last = ref.classId;
  }
  ZrTransactionResourceHandle handle;
  handle = resource;
  const uint32_t made = rep_->AppendElements(
      admitted, [&handle, refs](void* slot, uint32_t i) { new (slot) ZrOnDemand(handle, refs[i]); });
  if (made < admitted) return ERR_ZR_SET_RAM_LIMIT;
  return refused < 0 ? refused : 0;
}

// The temporary record ends with this call; the set keeps its own copy. Only negative codes stop
// the call, so a positive one from FromObject still leads to the append.
int ZrOnDemandSet::nts_Append(ZrObject* element, int) {
  ZrOnDemand od;
  int result = FromObject(element, od);
  return result < 0 ? result : nts_Append(od);
}

int ZrOnDemandSet::Append(ZrOnDemand& element) {
  int result = CheckOnDemandTransaction(element);
  if (result < 0) return result;
  if (rep_ == nullptr) return 0;
  ObjectAccess access("ZrOnDemandSet::Append", 0, base_);
  Section<ZrObjectSet> section(this);
  return nts_Append(element);
}

int ZrOnDemandSet::Append(ZrObject* element, int) {
  ZrOnDemand od;
  int result = FromObject(element, od);
  return result < 0 ? result : Append(od);
}

// Follows the order of Append, but a missing inner set is an error here. Every nonzero answer of
// baseInsert, positive ones included, takes the masks back.
int ZrOnDemandSet::Insert(ZrOnDemand& element) {
  int result = CheckOnDemandTransaction(element);
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ObjectAccess access("ZrOnDemandSet::Insert", 0, base_);
  Section<ZrObjectSet> section(this);
  result = Admit(element);
  if (result < 0) return result;
  result = rep_->baseInsert(&element);
  if (result != 0) RemoveMasks(element);
  return result;
}

int ZrOnDemandSet::Insert(ZrObject* element, int) {
  ZrOnDemand od;
  int result = FromObject(element, od);
  return result < 0 ? result : Insert(od);
}

// Replaces the record at the current position and needs one there. The new record is admitted
// first, so a refusal leaves the old one and its masks untouched.
int ZrOnDemandSet::nts_Put(ZrOnDemand& element) {
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrOnDemand* old = ElementAt(rep_->GetCurrentPos());
  if (old == nullptr) return ERR_ZR_NOT_ALLOWED;
  int admitted = Admit(element);
  if (admitted < 0) return admitted;
  // basePut overwrites the old record in place, so a copy is kept for taking back its masks
  // afterwards.
  ZrOnDemand previous(*old);
  int result = rep_->basePut(&element);
  // Exactly one record loses its masks: the replaced one on success, the new one on failure.
  RemoveMasks(result == 0 ? previous : element);
  return result;
}

int ZrOnDemandSet::Put(ZrOnDemand& element) {
  int result = CheckOnDemandTransaction(element);
  if (result < 0) return result;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ObjectAccess access("ZrOnDemandSet::Put", 0, base_);
  Section<ZrObjectSet> section(this);
  return nts_Put(element);
}

int ZrOnDemandSet::Put(ZrObject* element, int) {
  ZrOnDemand od;
  int result = FromObject(element, od);
  return result < 0 ? result : Put(od);
}

// If the masks cannot be taken back, the record stays in the set and the error is returned.
int ZrOnDemandSet::Delete(int flag) {
  if (rep_ == nullptr) return 0;
  ObjectAccess access("ZrOnDemandSet::Delete", 0, base_);
  Section<ZrObjectSet> section(this);
  ZrOnDemand* element = ElementAt(rep_->GetCurrentPos());
  if (element == nullptr) return ERR_ZR_NOT_ALLOWED;
  int result = RemoveMasks(*element);
  if (result < 0) return result;
  // Destroying the record unpins it.
  return rep_->Delete(flag);
}

int ZrOnDemandSet::Clear() {
  if (rep_ == nullptr || (base_ != nullptr && base_->GetState() != ZrBaseOpened) || rep_->GetNum() == 0) return 0;
  ObjectAccess access("ZrOnDemandSet::Clear", 0, base_);
  Section<ZrObjectSet> section(this);
  int first = 0;
  for (uint32_t i = 0; i < rep_->GetNum(); ++i) {
    int removed = RemoveMasks(*ElementAt(i));
    if (removed < 0 && first == 0) first = removed;
  }
  if (rep_->GetElementFunctions().destruct == DestructElements)
    rep_->ClearAtOnce();
  else
    rep_->Clear();
  windowStart_ = -1;
  windowCount_ = 0;
  return first;
}

// ---- Access

int ZrOnDemandSet::baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                           const ZrWatchSpec* watch) {
  // Cleared first, so a caller sees null and no stale pointer on every early return.
  if (out != nullptr) *out = nullptr;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  LoadAccess access("ZrOnDemandSet::baseGet", base_);
  Section<ZrObjectSet> section(this);
  // Offset 0 from ZrCURRENT means the record already under the cursor, so no seek is made. Any
  // other combination moves the cursor for later calls too.
  if (!(offset == 0 && mode == ZrCURRENT)) {
    int sought = rep_->Seek(offset, mode);
    if (sought != 0) return sought;
  }
  ZrOnDemand* element = ElementAt(rep_->GetCurrentPos());
  if (element == nullptr) return ERR_ZR_NOT_ALLOWED;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  ZrObject* object = nullptr;
  int result = element->Get(object, OrNoLock(useLock), OrNoWatch(useWatch), 1);
  if (out != nullptr) *out = object;
  return result;
}

int ZrOnDemandSet::odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                         const ZrWatchSpec* watch) {
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The caller's record gives up its old pin before it is overwritten, and it stays unpinned even
  // if the seek below fails.
  int result = out.UnpinObject();
  if (result < 0) return result;
  ObjectAccess access("ZrOnDemandSet::odGet", 0, base_);
  Section<ZrObjectSet> section(this);
  if (!(offset == 0 && mode == ZrCURRENT)) {
    int sought = rep_->Seek(offset, mode);
    if (sought != 0) return sought;
  }
  ZrOnDemand* element = ElementAt(rep_->GetCurrentPos());
  if (element == nullptr) return ERR_ZR_NOT_ALLOWED;
  result = out.nts_Assign(*element);
  if (result < 0) return result;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  // Locks only when a lock or watch is in effect and the reference is valid. If locking fails, out
  // still holds the element's reference.
  if ((useLock != nullptr || useWatch != nullptr) && out.GetRef().IsValid())
    return out.Lock(OrNoLock(useLock), OrNoWatch(useWatch));
  return 0;
}

// Undoes odGet on the caller's record without touching the set. Unpinning is tried even after a
// failed unlock, and the unlock error wins: -5 and -3 give -5, 0 and -3 give -3, 2 and 0 give 2.
int ZrOnDemandSet::Unget(ZrOnDemand& element, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  int unlocked = 0;
  if ((useLock != nullptr || useWatch != nullptr) && element.GetRef().IsValid())
    unlocked = element.Unlock(OrNoLock(useLock), OrNoWatch(useWatch));
  int unpinned = element.UnpinObject();
  if (unlocked < 0) return unlocked;
  return unpinned == 0 ? unlocked : unpinned;
}

int ZrOnDemandSet::Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (element == nullptr) return 0;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  return element->Forget(OrNoLock(useLock), OrNoWatch(useWatch));
}

int ZrOnDemandSet::SetReadAhead(unsigned short count) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  // Only 0 to 32767 pass. The test precedes the one for a remote base, so a bad count is refused
  // for local bases as well, where a good one is accepted but not stored.
  if ((count & 0x8000) != 0) return ERR_ZR_INVALID_PARAMETER;
  if (base_->GetCommMode() != ZrCommRemote) return 0;
  // The window of a remote base is the server's read-ahead.
  readAhead_ = count;
  return 0;
}

int ZrOnDemandSet::PinObject(ZrObject* object) {
  if (object != nullptr && (object->GetBase() == nullptr || !object->HasObjectId())) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  ZrOnDemand* element = ElementAt(rep_->GetCurrentPos());
  if (element == nullptr) return ERR_ZR_NOT_SET_ELEMENT;
  // The set is not searched: a given object must be the one at the current position. Null skips
  // this test and pins whatever record is there.
  if (object != nullptr && !(*element == object)) return ERR_ZR_NOT_SET_ELEMENT;
  return element->PinObject(object);
}

// Applies the same position and identity rules as PinObject.
int ZrOnDemandSet::UnpinObject(ZrObject* object) {
  if (object != nullptr && (object->GetBase() == nullptr || !object->HasObjectId())) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (rep_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  Section<ZrObjectSet> section(this);
  ZrOnDemand* element = ElementAt(rep_->GetCurrentPos());
  if (element == nullptr) return ERR_ZR_NOT_SET_ELEMENT;
  if (object != nullptr && !(*element == object)) return ERR_ZR_NOT_SET_ELEMENT;
  return element->UnpinObject(object);
}
