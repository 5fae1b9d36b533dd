// The dictionary sets over their inner arrays of element pointers, each
// access under the set's own lock; the typed sets; the class-id array; the
// stored lengths of references, object ids and class ids.
#include "zrdicset.h"

#include "bks.h"
#include "zrbase.h"
#include "zrassert.h"
#include "zrdictcodes.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrtypemgr.h"

#include <vector>

namespace {

// Holds the set's lock for a scope.
class SetLock {
 public:
  // Construct the guard after the null check on the inner array: the refusing return then never
  // touches the lock, and each later return releases it through the destructor.
  explicit SetLock(ZrObjectSet* set) : set_(set) { set_->BeginCriticalSection(); }
  ~SetLock() { set_->EndCriticalSection(); }
  // A copied guard would call EndCriticalSection a second time for one BeginCriticalSection, so
  // copying is ruled out.
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;

 private:
  ZrObjectSet* set_;
};

// Stands in for an empty service name. FindMemberPath applies it both to the name asked for and to
// the name of a path, so that empty and default compare as equal.
const char kDefaultService[] = "MIM-Index-Service";

}  // namespace

// ---- ZrDictSet

ZrDictSet::ZrDictSet(ZrBase* base, int withInner)
    : ZrObjectSet(ZrACCESS_POINTER, ZrSET_NONE, base, 0, nullptr),
      inner_(withInner != 0 ? new ZrCSet(sizeof(ZrObject*), ZrACCESS_POINTER, base, 0) : nullptr) {}

ZrDictSet::~ZrDictSet() { delete inner_; }

// Reads through the inner array's cursor: a successful call leaves the cursor on the element
// returned, and a following Insert, Delete or relative Seek starts from there. Use ElementAt or
// GetAt to look without moving it. `*out` stays null on each failing return.
int ZrDictSet::baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec*, const ZrWatchSpec*) {
  *out = nullptr;
  if (inner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (inner_->GetNum() == 0) return ERR_ZR_NOT_ALLOWED;
  SetLock lock(this);
  if (mode == ZrCURRENT) {
    // The source name and the offset (a 32-bit value widened).
    RunTimeDebug("ZrDictSet::baseGet(ZrCURRENT) %s %ld", "zrdicset", static_cast<long>(offset));
  }
  // Offset 0 with ZrCURRENT means the element under the cursor, so no seek is made; any other pair
  // positions the cursor first, and a failed seek is handed back as it is.
  if (!(offset == 0 && mode == ZrCURRENT)) {
    int result = inner_->Seek(offset, mode);
    if (result != 0) return result;
  }
  ZrObject* element = nullptr;
  if (inner_->baseGet(&element) != 0) return ERR_ZR_NOT_ALLOWED;
  *out = element;
  return 0;
}

// The inner array holds plain object pointers, so the on-demand forms are refused. Unget of an
// object answers success without doing anything.
int ZrDictSet::Unget(ZrOnDemand&, const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrDictSet::Unget(ZrObject*, const ZrLockSpec*, const ZrWatchSpec*) { return 0; }
int ZrDictSet::Insert(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrDictSet::Append(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrDictSet::Put(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }

// The position argument has no effect, as in every object set: the element
// goes in at the inner set's current position, so that Put replaces the
// element it deleted in place.
int ZrDictSet::Insert(ZrObject* element, int) {
  if (inner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  SetLock lock(this);
  // The array's element is itself a pointer, so the address of the parameter is passed and the
  // pointer value is what gets stored.
  return inner_->baseInsert(&element);
}

int ZrDictSet::Append(ZrObject* element, int) {
  if (inner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  SetLock lock(this);
  return inner_->baseAppend(&element);
}

// Delete and Insert each take the set's lock for themselves. If Delete fails, nothing is inserted.
// The replaced element is not told to forget itself here, as Clear does with its elements; a
// caller that holds a reference for it has to see to that.
int ZrDictSet::Put(ZrObject* element, int) {
  int result = Delete(1);
  if (result != 0) return result;
  return Insert(element, 1);
}

int ZrDictSet::Delete(int flag) {
  if (inner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  SetLock lock(this);
  return inner_->Delete(flag);
}

int ZrDictSet::Clear() {
  if (inner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // An empty set answers success here, before a first seek could fail.
  if (inner_->GetNum() == 0) return 0;
  // The elements are taken out under the set's lock and forgotten after
  // it: forgetting enters the object space, whose lock is taken before a
  // set's lock elsewhere (a store walks its sets under it).
  std::vector<ZrObject*> elements;
  int result = 0;
  {
    SetLock lock(this);
    // The walk runs until a seek fails. With three elements the seeks to positions 0, 1 and 2
    // succeed, and the next one ends the loop with ERR_ZR_NOT_ALLOWED, which the last line of the
    // method turns into 0. Any other code is returned to the caller.
    result = inner_->Seek(0, ZrSTART);
    while (result == 0) {
      ZrObject* element = nullptr;
      if (inner_->baseGet(&element) == 0 && element != nullptr) elements.push_back(element);
      result = inner_->Seek(1, ZrCURRENT);
    }
    inner_->Clear();
  }
  // The pointers were copied into the vector, so they outlast the clearing of the inner array.
  for (ZrObject* element : elements) element->Forget(nullptr, nullptr);
  return result == ERR_ZR_NOT_ALLOWED ? 0 : result;
}

int ZrDictSet::Seek(long offset, ZrSeekMode mode) {
  if (inner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  SetLock lock(this);
  return inner_->Seek(offset, mode);
}

uint32_t ZrDictSet::GetNum() { return inner_ != nullptr ? inner_->GetNum() : 0; }

int ZrDictSet::GetCurrentPos() {
  // Without an inner array the answer is an error code in place of a position, so test for it
  // before using the value as an index.
  return inner_ != nullptr ? static_cast<int>(inner_->GetCurrentPos()) : ERR_ZR_NOT_IMPLEMENTED;
}

// Compares addresses, not contents, and removes one entry per call. The search runs from the back,
// so of two equal pointers at positions 1 and 4 the one at 4 goes.
int ZrDictSet::Remove(const void* element) {
  if (element == nullptr || inner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  SetLock lock(this);
  // The decrement sits in the test because the index is unsigned: three elements give 2, 1, 0, and
  // an empty set never enters the loop.
  for (uint32_t i = inner_->GetNum(); i-- > 0;) {
    if (*static_cast<void**>(inner_->Element(i)) != element) continue;
    // Delete works at the cursor, so the cursor must be put on the match first. It is moved only
    // when a match exists.
    int result = inner_->Seek(static_cast<long>(i), ZrSTART);
    return result != 0 ? result : inner_->Delete(1);
  }
  return ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

// Takes no lock and leaves the cursor alone. Negative indexes are turned away before the cast,
// which would make a huge unsigned index of them. A null answer means either no such slot or a
// slot holding null.
ZrObject* ZrDictSet::ElementAt(long i) {
  if (inner_ == nullptr || i < 0) return nullptr;
  void* slot = inner_->Element(static_cast<uint32_t>(i));
  return slot != nullptr ? *static_cast<ZrObject**>(slot) : nullptr;
}

// Positional read that leaves the cursor where it is, unlike baseGet. ZrCURRENT therefore has no
// meaning here: it is asserted against and then handled as ZrSTART.
int ZrDictSet::GetAt(ZrObject** out, long offset, ZrSeekMode mode) {
  *out = nullptr;
  if (mode == ZrCURRENT) {
    ZARN_assert("mode != ZrCURRENT", "src\\zrdicset", __LINE__);
    mode = ZrSTART;
  }
  long index = offset;
  // Offsets from the end count from the last element: with five elements, offset 0 gives index 4
  // and offset -1 gives index 3. An empty set gives -1, which ElementAt answers with null.
  if (mode == ZrEND) index = offset + static_cast<long>(GetNum()) - 1;
  ZrObject* element = ElementAt(index);
  if (element == nullptr) return ERR_ZR_NOT_ALLOWED;
  *out = element;
  return 0;
}

// ---- The typed sets

namespace {

// The cast is unchecked, so a typed Get is only as good as what was appended: a set must hold
// nothing but its own element kind. On failure `*out` is null. The cursor moves as in baseGet.
template <typename T>
int TypedGet(ZrDictSet* set, T** out, long offset, ZrSeekMode mode) {
  ZrObject* element = nullptr;
  int result = set->baseGet(&element, offset, mode, nullptr, nullptr);
  *out = static_cast<T*>(element);
  return result;
}

}  // namespace

// Supplies what the typed sets have in common. The untyped object append is left out because it
// differs: some sets pass it on to the inner array, others refuse it.
#define ZR_TYPED_SET_IDS(Set, number, Element)                                                   \
  const ZrClassIdentifier Set::ClassIdentifier(0, number, nullptr);                              \
  const ZrClassIdentifier& Set::GetClassIdentifier() const { return ClassIdentifier; }           \
  const ZrClassIdentifier& Set::GetDescIdentifier() const { return Element::ClassIdentifier; }   \
  int Set::Append(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }

// The untyped append of the inherit, member, index-entry and
// index-description sets is the one a stored description's load uses for
// each element read back: it goes to the inner array like the typed one
// (the set keeps no links of its own, so an object-set append would lose
// every loaded element).
ZR_TYPED_SET_IDS(ZrMetaClassCSetIndirect, 5, ZrMetaClass)
int ZrMetaClassCSetIndirect::Append(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
// With the untyped append refused, this is the append that keeps the cast in Get valid.
int ZrMetaClassCSetIndirect::Append(ZrMetaClass* element) { return ZrDictSet::Append(element, 0); }
int ZrMetaClassCSetIndirect::Get(ZrMetaClass** out, long offset, ZrSeekMode mode) {
  return TypedGet(this, out, offset, mode);
}

// The untyped append accepts any object without a check; callers must pass the set's element kind,
// since Get casts to it.
ZR_TYPED_SET_IDS(ZrInheritCSetIndirect, 22, ZrInherit)
int ZrInheritCSetIndirect::Append(ZrObject* element, int flag) { return ZrDictSet::Append(element, flag); }
int ZrInheritCSetIndirect::Append(ZrInherit* element) { return ZrDictSet::Append(element, 0); }
int ZrInheritCSetIndirect::Get(ZrInherit** out, long offset, ZrSeekMode mode) {
  return TypedGet(this, out, offset, mode);
}

ZR_TYPED_SET_IDS(ZrMemberCSetIndirect, 23, ZrMember)
int ZrMemberCSetIndirect::Append(ZrObject* element, int flag) { return ZrDictSet::Append(element, flag); }
int ZrMemberCSetIndirect::Append(ZrMember* element) { return ZrDictSet::Append(element, 0); }
int ZrMemberCSetIndirect::Get(ZrMember** out, long offset, ZrSeekMode mode) {
  return TypedGet(this, out, offset, mode);
}

ZR_TYPED_SET_IDS(ZrMemberParamCSetIndirect, 24, ZrObject)
int ZrMemberParamCSetIndirect::Append(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrMemberParamCSetIndirect::Append(ZrMemberParam* element) { return ZrDictSet::Append(element, 0); }

// The destructor names ZrObjectSet::Clear explicitly, which bypasses ZrDictSet::Clear and its
// Forget call on each element.
ZR_TYPED_SET_IDS(ZrIdxEntryCSetIndirect, 37, ZrIdxEntry)
ZrIdxEntryCSetIndirect::~ZrIdxEntryCSetIndirect() { ZrObjectSet::Clear(); }
int ZrIdxEntryCSetIndirect::Append(ZrObject* element, int flag) { return ZrDictSet::Append(element, flag); }
int ZrIdxEntryCSetIndirect::Append(ZrIdxEntry* element) { return ZrDictSet::Append(element, 0); }
int ZrIdxEntryCSetIndirect::Get(ZrIdxEntry** out, long offset, ZrSeekMode mode) {
  return TypedGet(this, out, offset, mode);
}

ZR_TYPED_SET_IDS(ZrIndexDescCSetIndirect, 38, ZrIndexDesc)
ZrIndexDescCSetIndirect::~ZrIndexDescCSetIndirect() { ZrObjectSet::Clear(); }
int ZrIndexDescCSetIndirect::Append(ZrObject* element, int flag) { return ZrDictSet::Append(element, flag); }
int ZrIndexDescCSetIndirect::Append(ZrIndexDesc* element) { return ZrDictSet::Append(element, 0); }
int ZrIndexDescCSetIndirect::Get(ZrIndexDesc** out, long offset, ZrSeekMode mode) {
  return TypedGet(this, out, offset, mode);
}

ZR_TYPED_SET_IDS(ZrIndexMPCSetIndirect, 39, ZrIndexMP)
ZrIndexMPCSetIndirect::~ZrIndexMPCSetIndirect() {
  // This set owns its paths and deletes them. Deleting does not shrink the array, so the index
  // goes up by one each time until baseGet fails. A path must therefore be appended only once, or
  // it would be deleted twice.
  ZrObject* element = nullptr;
  for (long i = 0; baseGet(&element, i, ZrSTART, nullptr, nullptr) == 0; ++i) delete element;
}
int ZrIndexMPCSetIndirect::Append(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrIndexMPCSetIndirect::Append(ZrIndexMP* element) { return ZrDictSet::Append(element, 0); }
int ZrIndexMPCSetIndirect::Get(ZrIndexMP** out, long offset, ZrSeekMode mode) {
  return TypedGet(this, out, offset, mode);
}

// Answers the first path, from the front, that has an index for the resource. The search ends at
// the first null slot, and `out` is null when nothing fits.
int ZrIndexMPCSetIndirect::FindForResource(ZrIndexMP*& out, ZrTransactionResource* resource) {
  out = nullptr;
  for (long i = 0;; ++i) {
    auto* path = static_cast<ZrIndexMP*>(ElementAt(i));
    if (path == nullptr) return ERR_ZR_NOT_ALLOWED;
    if (path->GetIndexForResource(resource) != nullptr) {
      out = path;
      return 0;
    }
  }
}

// Searches from the back, so the path appended last wins among several for the same member and
// service. `service` is also an output: an empty name comes back as the default one. Members are
// compared by address, and a null `member` matches nothing.
int ZrIndexMPCSetIndirect::FindMemberPath(ZrIndexMP*& out, ZrMember* const* member, ZrString& service) {
  out = nullptr;
  if (service.IsEmpty()) service = ZrString(kDefaultService);
  for (long i = static_cast<long>(GetNum()); i-- > 0;) {
    auto* path = static_cast<ZrIndexMP*>(ElementAt(i));
    if (path == nullptr || member == nullptr || path->GetMember() != *member) continue;
    ZrString pathService;
    // A path without an index entry keeps the empty name and so counts as one of the default
    // service.
    if (path->GetIdxEntry() != nullptr) pathService = path->GetIdxEntry()->GetServiceName();
    if (pathService.IsEmpty()) pathService = ZrString(kDefaultService);
    if (pathService == service) {
      out = path;
      return 0;
    }
  }
  return ERR_ZR_NOT_ALLOWED;
}

// ---- ZrClassIdCSet

const ZrClassIdentifier ZrClassIdCSet::ClassIdentifier(0, 51, nullptr);

// Elements are the ids themselves, not pointers to them, so no ownership is involved and Get fills
// the caller's id.
ZrClassIdCSet::ZrClassIdCSet(ZrBase* base) : ZrCSet(sizeof(ZrClassId), 1, base, 0) {}
ZrClassIdCSet::~ZrClassIdCSet() = default;
const ZrClassIdentifier& ZrClassIdCSet::GetClassIdentifier() const { return ClassIdentifier; }
int ZrClassIdCSet::Get(ZrClassId& id) { return baseGet(&id); }
// The const_cast is there for the inner call's non-const parameter; the caller's id is meant as
// input only.
int ZrClassIdCSet::Insert(const ZrClassId& id) { return baseInsert(const_cast<ZrClassId*>(&id)); }
int ZrClassIdCSet::Append(const ZrClassId& id) { return baseAppend(const_cast<ZrClassId*>(&id)); }
int ZrClassIdCSet::Put(const ZrClassId& id) { return basePut(const_cast<ZrClassId*>(&id)); }

// ---- Stored lengths

ZrTypeMgr* ZrDictTypeMgr(ZrBase* base) {
  // The base's own manager comes first, then the runtime's default, and last a static one built on
  // first use and shared from then on. The result is never null, which DiskLen relies on.
  ZrTypeMgr* manager = base != nullptr ? base->GetTypeMgr() : nullptr;
  if (manager == nullptr) manager = DefaultTypeMgr(nullptr);
  if (manager == nullptr) {
    // Without a database and without a runtime: stored format 5.
    static ZrTypeMgr standalone(5);
    manager = &standalone;
  }
  return manager;
}

namespace {

// Asks the type manager for the stored length of `count` values of one type code, instead of using
// sizeof; the answer thus depends on the manager found for `base`, and a null base is allowed.
uint32_t DiskLen(ZrBase* base, char type, uint32_t count) {
  return ZrDictTypeMgr(base)->DiskLenGet(type, nullptr, 1, count, 8);
}

}  // namespace

uint32_t ZrRefDiskLen(ZrBase* base, uint32_t count) { return DiskLen(base, 17, count); }
uint32_t ZrObjIdDiskLen(ZrBase* base, uint32_t count) { return DiskLen(base, 15, count); }
uint32_t ZrClassIdDiskLen(ZrBase* base, uint32_t count) { return DiskLen(base, 16, count); }
// Fixed at a count of one, unlike the three above, so callers with several values must account for
// that themselves.
uint32_t ZrDWordDiskLen(ZrBase* base) { return DiskLen(base, 6, 1); }
