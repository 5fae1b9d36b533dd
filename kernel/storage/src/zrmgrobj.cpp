// Object access through the bucket registry: loading objects by reference
// into the database's object space (one or a list), the lock and watch
// requests on loaded objects, identifiers of new objects, deferred loads
// filled on release, deletes in a transaction bracket of their own, stores
// with the transaction's seal, conversions of record images between class
// versions (or by the application's own callback), moved objects followed
// through their foot prints, check-out locks, check-ins and moves through
// the class's bucket, the delivery of watch notes and the door through
// which persistent objects reach the registry of their base.
// Locks are always taken in one order: critical section 11 ("ZrMgr::CS"),
// the transaction resource, the object space. Every operation first offers
// the work to the class's bucket; a bucket that answers -2999 leaves it to
// the registry, which works through the administration object.
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <typeinfo>
#include <vector>

#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrbucket.h"
#include "zrbuckcru.h"
#include "zrcbmgr.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdbevents.h"
#include "zrcontquery.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrexcmgr.h"
#include "zrfootprint.h"
#include "zrmetatype.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrmgrcodes.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjmgr.h"
#include "zrobjmgrcodes.h"
#include "zrobjnote.h"
#include "zrqasem.h"
#include "zrsametype.h"
#include "zrseal.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrtrares.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrversinfo.h"
#include "zrworkspace.h"

namespace {

bool IsZero(const ZrObjId& id) { return id.low == 0 && id.high == 0; }

// The action of a note that reports a changed object.
const int kNoteChanged = 3;
// Running-mode bit: a failed conversion answers the class's own code.
const unsigned short kRunOwnConversionCodes = 0x0080;
// The record header's mark of an object that stands for its stored record.
const uint16_t kPropertyStored = 0x8000;
// The exception manager's answer that stops a conversion.
const int kConversionAborted = 2;
// The conversion's answer when the application converted the object.
const int kConvertedByApplication = 6;
// The load flag of member data read into an object that holds values.
const unsigned long kLoadRefresh = 0x1;

// Section 11 for a scope.
class MgrSection {
 public:
  explicit MgrSection(ZrMgr* mgr) : mgr_(mgr) { mgr_->BeginCriticalSection(); }
  ~MgrSection() { mgr_->EndCriticalSection(); }
  MgrSection(const MgrSection&) = delete;
  MgrSection& operator=(const MgrSection&) = delete;

 private:
  ZrMgr* mgr_;
};

// The object space's lock for a scope.
class SpaceLock {
 public:
  explicit SpaceLock(ZrObjectSpace& space) : space_(space) { space_.Lock(); }
  ~SpaceLock() { space_.Unlock(); }
  SpaceLock(const SpaceLock&) = delete;
  SpaceLock& operator=(const SpaceLock&) = delete;

 private:
  ZrObjectSpace& space_;
};

// A watch request completed for an object: the object's reference as
// origin when none is valid, the object as callback when none is bound.
ZrWatchSpec CompletedWatch(const ZrWatchSpec& watch, ZrObject* object) {
  ZrWatchSpec copy = watch;
  if (object != nullptr && !copy.watched.IsValid()) object->GetRef(copy.watched);
  if (object != nullptr && !copy.methodRef.IsInstalled()) copy.methodRef = ZrMethodRef(object);
  return copy;
}

ZrMgr* RegistryOf(ZrBase* base) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  return admin != nullptr ? admin->GetZrMgr() : nullptr;
}

ZrMgr* RegistryOf(ZrTransactionResource* resource, ZrObject* object) {
  ZrMgr* mgr = object != nullptr ? RegistryOf(object->GetBase()) : nullptr;
  if (mgr == nullptr && resource != nullptr) mgr = RegistryOf(resource->GetBase());
  return mgr;
}

// The "no request at all" mark of a lock or watch argument is no request
// for the registry's workers.
template <typename T>
const T* Requested(const T* spec) {
  return reinterpret_cast<uintptr_t>(spec) == ZR_NO_SPEC_MARK ? nullptr : spec;
}

// A set's elements (1 object pointers, 2 on-demand references) as the
// administration reads them.
unsigned long ElementKind(int setKind) { return setKind == 1 ? 1 : 0; }

// The process-wide door: forwards to the registry of the base.
class MgrDoor : public ZrObjectRegistry {
 public:
  int StoreObjects(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth, const ZrLockSpec* lock,
                   const ZrWatchSpec* watch, unsigned short onObject) override {
    ZrMgr* mgr = RegistryOf(resource, object);
    return mgr != nullptr ? mgr->StoreObjects(resource, object, depth, lock, watch, onObject) : ERR_ZR_NOT_IMPLEMENTED;
  }
  int DeleteObjectOf(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth, const ZrLockSpec* lock,
                     const ZrWatchSpec* watch) override {
    ZrMgr* mgr = RegistryOf(resource, object);
    return mgr != nullptr ? mgr->DeleteObjectOf(resource, object, depth, lock, watch) : ERR_ZR_NOT_IMPLEMENTED;
  }
  // The moved objects' old places are in the source database.
  int MoveObject(ZrBase* source, ZrFootPrintList* prints) override {
    ZrMgr* mgr = RegistryOf(source);
    return mgr != nullptr ? mgr->MoveObject(prints) : ERR_ZR_NOT_IMPLEMENTED;
  }
  int LockWatchObject(ZrTransactionResource* resource, const ZrRef& reference, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->LockWatchObject(resource, reference, lock, watch) : ERR_ZR_NOT_IMPLEMENTED;
  }
  int LockRef(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              ZrTransactionResource* resource, unsigned short onObject) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->LockRef(reference, lock, watch, resource, onObject) : ERR_ZR_NOT_IMPLEMENTED;
  }
  int UnlockObject(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                   ZrTransactionResource* resource, unsigned short onObject) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->UnlockObject(reference, lock, watch, resource, onObject) : ERR_ZR_NOT_IMPLEMENTED;
  }
  int AssignObjectId(ZrTransactionResource* resource, ZrObject* object, ZrObjId& id) override {
    ZrMgr* mgr = RegistryOf(resource, object);
    return mgr != nullptr ? mgr->AssignObjectId(resource, object, id) : ERR_ZR_NOT_IMPLEMENTED;
  }
  ZrPtr2SurrTuple* EntryOf(ZrTransactionResource* resource, ZrObject* object, const ZrObjId& id) override {
    ZrMgr* mgr = RegistryOf(resource, object);
    return mgr != nullptr ? mgr->EntryOf(resource, id) : nullptr;
  }
  int ReleaseObject(ZrTransactionResource* resource, ZrObject* object) override {
    ZrMgr* mgr = RegistryOf(resource, object);
    return mgr != nullptr ? mgr->ReleaseObject(resource, object) : 0;
  }
  int ForgetEntry(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object) override {
    ZrMgr* mgr = RegistryOf(resource, object);
    return mgr != nullptr ? mgr->ForgetEntry(resource, id, object) : 0;
  }
  int ReleaseAndForget(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object, bool release) override {
    ZrMgr* mgr = RegistryOf(resource, object);
    return mgr != nullptr ? mgr->ReleaseAndForget(resource, id, object, release) : 0;
  }
  int GetByRef(ZrObject** out, ZrRef& ref, ZrBase* base, const ZrLockSpec* lock, const ZrWatchSpec* watch,
               ZrTransactionResource* resource) override {
    ZrMgr* mgr = RegistryOf(base);
    if (mgr == nullptr) return ZrObjectRegistry::GetByRef(out, ref, base, lock, watch, resource);
    return mgr->Get(out, ref, base, Requested(lock), Requested(watch), nullptr, resource, 0);
  }
  size_t GetByRefs(ZrObject** out, ZrRef* refs, size_t n, ZrBase* base, const ZrLockSpec* lock,
                   const ZrWatchSpec* watch, ZrTransactionResource* resource, int* results) override {
    ZrMgr* mgr = RegistryOf(base);
    if (mgr == nullptr) return ZrObjectRegistry::GetByRefs(out, refs, n, base, lock, watch, resource, results);
    return mgr->GetAll(out, refs, n, base, Requested(lock), Requested(watch), resource, results);
  }
  void PrefetchRefs(ZrBase* base, const ZrRef* refs, size_t n) override {
    ZrMgr* mgr = RegistryOf(base);
    if (mgr != nullptr) mgr->PrefetchLoads(base != nullptr ? base->CurrentTransactionResource() : nullptr, refs, n);
  }
  int FindInMemory(ZrTransactionResource* resource, const ZrObjId& id, ZrObject*& out) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    out = nullptr;
    return mgr != nullptr ? mgr->FindObjectIfInMemory(resource, id, 0, out) : 0;
  }
  int DeleteByRef(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                  const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short flag) override {
    // Without a base the reference is taken in the resource's database.
    ZrMgr* mgr = base != nullptr ? RegistryOf(base) : RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->DeleteObject(resource, ref, base, depth, Requested(lock), Requested(watch), flag)
                          : ERR_ZR_NOT_IMPLEMENTED;
  }
  int LockSet(ZrVArray* elements, int kind, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              ZrTransactionResource* resource) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->LockSet(elements, Requested(lock), Requested(watch), resource, 1, ElementKind(kind))
                          : ERR_ZR_NOT_IMPLEMENTED;
  }
  int UnlockSet(ZrVArray* elements, int kind, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                ZrTransactionResource* resource) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->UnlockSet(elements, Requested(lock), Requested(watch), resource, 1, ElementKind(kind))
                          : ERR_ZR_NOT_IMPLEMENTED;
  }
  int RegisterWatchOf(const ZrWatchSpec& watch, ZrTransactionResource* resource) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->RegisterWatch(watch, resource) : 0;
  }
  int UnregisterWatchOf(const ZrWatchSpec& watch, ZrTransactionResource* resource) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->UnregisterWatch(watch, resource) : 0;
  }
  int GetClassBucket(ZrBase* base, const ZrClassId& id, ZrBucket*& bucket, unsigned short create) override {
    ZrMgr* mgr = RegistryOf(base);
    bucket = nullptr;
    return mgr != nullptr ? mgr->GetBucket(id, bucket, create) : ERR_ZR_NOT_IMPLEMENTED;
  }
  int ReloadObjects(ZrTransactionResource* resource, const ZrUniqueRefs& references) override {
    ZrMgr* mgr = RegistryOf(resource, nullptr);
    return mgr != nullptr ? mgr->ReloadObjects(resource, references) : 0;
  }
  int IsObjectCheckedOut(ZrBase* base, ZrObject* object) override {
    ZrMgr* mgr = RegistryOf(base != nullptr ? base : object != nullptr ? object->GetBase() : nullptr);
    return mgr != nullptr ? mgr->IsObjectCheckedOut(base, object) : ERR_ZR_NOT_IMPLEMENTED;
  }
  // A transfer runs on the registry of the destination.
  int TransferObjects(ZrBase* target, ZrObject* object, ZrDepthMode depth, ZrFootPrintList*& prints,
                      uint32_t options) override {
    ZrMgr* mgr = RegistryOf(target);
    return mgr != nullptr ? mgr->TransferObjects(object, depth, prints, static_cast<unsigned short>(options), nullptr,
                                                 nullptr)
                          : ERR_ZR_NOT_IMPLEMENTED;
  }
  void DropFootPrints(ZrFootPrintList*& prints) override {
    delete prints;
    prints = nullptr;
  }
};

// The door stands as the process's object registry from the first join to
// the last leave; a registry that another party installed stays.
struct DoorInstall {
  std::mutex mutex;
  unsigned long joins = 0;
  bool installed = false;
};

DoorInstall& Install() {
  static DoorInstall* install = new DoorInstall;
  return *install;
}

}  // namespace

int ZrMgr::LoadForStream(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource, int flags) {
  ZrMgr* mgr = base != nullptr ? RegistryOf(base) : RegistryOf(resource, nullptr);
  if (mgr == nullptr) {
    if (out != nullptr) *out = nullptr;
    return ERR_ZR_NOT_IMPLEMENTED;
  }
  return mgr->Get(out, ref, base, nullptr, nullptr, nullptr, resource, flags);
}

ZrObjectRegistry* ZrMgr::ObjectDoor() {
  static MgrDoor* door = new MgrDoor;
  return door;
}

void ZrMgr::JoinObjectDoor() {
  DoorInstall& install = Install();
  std::lock_guard<std::mutex> guard(install.mutex);
  ++install.joins;
  if (install.installed) return;
  // A registry that stood before the first join, the door itself
  // included, is the installing party's and stays after the last leave.
  ZrObjectRegistry* before = ZrSetObjectRegistry(ObjectDoor());
  if (before != nullptr) {
    if (before != ObjectDoor()) ZrSetObjectRegistry(before);
    return;
  }
  install.installed = true;
}

void ZrMgr::LeaveObjectDoor() {
  DoorInstall& install = Install();
  std::lock_guard<std::mutex> guard(install.mutex);
  if (install.joins > 0) --install.joins;
  if (install.joins > 0 || !install.installed) return;
  ZrObjectRegistry* current = ZrSetObjectRegistry(nullptr);
  // A registry installed over the door meanwhile stays.
  if (current != ObjectDoor()) ZrSetObjectRegistry(current);
  install.installed = false;
}

void ZrMgr::JoinDoor() {
  if (doorJoined_) return;
  doorJoined_ = true;
  JoinObjectDoor();
}

void ZrMgr::LeaveDoor() {
  if (!doorJoined_) return;
  doorJoined_ = false;
  LeaveObjectDoor();
}

// ---- Loading

ZrBase* ZrMgr::OwnBase(ZrBase* given) const {
  ZrBase* own = admin_ != nullptr ? admin_->GetBase() : nullptr;
  return own != nullptr ? own : given;
}

ZrObjectSpace& ZrMgr::GetObjectSpace(const ZrTransactionResource* resource) {
  if (resource == nullptr) {
    ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
    if (base != nullptr) resource = base->CurrentTransactionResource();
  }
  ZrObjectSpace* own = resource != nullptr ? resource->GetObjectSpace() : nullptr;
  return own != nullptr ? *own : looseSpace_;
}

template <typename Load>
auto ZrMgr::UnderLoadLocks(ZrBase* base, ZrObjectSpace& space, Load&& load) {
  // The base's reader lock comes first, as a store or commit takes its
  // writer lock before section 11 and the object space: the record is read
  // from the files the writer changes, and a reader lock taken further in
  // (under the object space) would wait for a writer that waits for the
  // space. A caller that reads or writes the base already only counts it
  // again. In a dictionary, section 1 goes before the object space's lock,
  // as in the outermost store: loading a description holds section 1 while
  // it loads through this registry. A database's space comes before any
  // lock of its dictionary (a load resolves its members' classes under it).
  MTXChecker reader("ZrMgr::Get", 0, OwnBase(base));
  MgrSection section(this);
  std::optional<CSChecker> loading;
  if (base != nullptr && base->IsDictionary()) loading.emplace("ZrMgr::Get", ZrThreadMgr::ZrCSLoadCD, base);
  SpaceLock spaceLock(space);
  return load();
}

int ZrMgr::Get(ZrObject** out, ZrRef& ref, ZrBase* base, const ZrLockSpec* lock, const ZrWatchSpec* watch,
               ZrPtr2SurrTuple** tuple, ZrTransactionResource* resource, int loadFlag) {
  if (out != nullptr) *out = nullptr;
  if (tuple != nullptr) *tuple = nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  // A resource that joined no transaction of this base yet reads into
  // buffers with this registry's settings.
  if (resource->GetBufferCollection() == nullptr) InitTransactionResource(resource);
  return UnderLoadLocks(base, GetObjectSpace(resource),
                        [&] { return GetHeld(out, ref, base, lock, watch, tuple, resource, loadFlag); });
}

void ZrMgr::GiveBack(ZrObject* object, ZrBase* base) {
  if (object == nullptr) return;
  UnderLoadLocks(base, GetObjectSpace(object->GetTransactionResource()), [&] {
    return object->Forget(reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK),
                          reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK));
  });
}

size_t ZrMgr::GetAll(ZrObject** out, ZrRef* refs, size_t n, ZrBase* base, const ZrLockSpec* lock,
                     const ZrWatchSpec* watch, ZrTransactionResource* resource, int* results) {
  if (n == 0) return 0;
  for (size_t i = 0; i < n; ++i) out[i] = nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  if (resource == nullptr) {
    for (size_t i = 0; i < n; ++i) results[i] = ERR_ZR_NO_RESOURCE;
    return n;
  }
  if (resource->GetBufferCollection() == nullptr) InitTransactionResource(resource);
  // The locks of Get, held from the first load to the last.
  // While the loads go to storage, each one's descriptor and record are
  // fetched into the processor's cache during the loads before it: the
  // descriptor's slot and the record's cache entry two loads ahead, the
  // descriptor and the record's bytes (found through them) one load ahead.
  // A load answered from the object space stops the hints until the next
  // load from storage.
  ZrLocalAdmin* local = local_;
  return UnderLoadLocks(base, GetObjectSpace(resource), [&]() -> size_t {
    bool ahead = local != nullptr;
    // Whether the load at hand was hinted so: its read then gives no hints of its own.
    bool hinted = false;
    if (ahead && n > 1) local->PrefetchRead(refs[1]);
    for (size_t i = 0; i < n; ++i) {
      const bool nextHinted = ahead && i + 1 < n;
      if (ahead && i + 2 < n) local->PrefetchRead(refs[i + 2]);
      if (nextHinted) local->PrefetchRecordAndDescriptor(refs[i + 1]);
      bool stored = false;
      results[i] = GetHeld(&out[i], refs[i], base, lock, watch, nullptr, resource, 0, &stored,
                           hinted ? ZrLocalAdmin::kReadHinted : 0);
      hinted = nextHinted;
      ahead = local != nullptr && stored;
      if (results[i] == ERR_ZR_OBJECT_MOVED || (out[i] != nullptr && out[i]->GetLinkCount() == 0)) return i + 1;
    }
    return n;
  });
}

int ZrMgr::GetHeld(ZrObject** out, ZrRef& ref, ZrBase* base, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                   ZrPtr2SurrTuple** tuple, ZrTransactionResource* resource, int loadFlag, bool* stored,
                   uint32_t readFlags) {
  // 1. Copies of the requests given; a load without them makes none.
  std::optional<ZrLockSpec> lockCopy;
  std::optional<ZrWatchSpec> watchCopy;
  if (lock != nullptr) lockCopy.emplace(*lock);
  if (watch != nullptr) watchCopy.emplace(*watch);
  const ZrLockSpec* useLock = lockCopy ? &*lockCopy : nullptr;
  ZrWatchSpec* useWatch = watchCopy ? &*watchCopy : nullptr;
  ZrObjectSpace& space = GetObjectSpace(resource);
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(ref.id, entry, found);
  ZrObject* object = found != 0 && entry != nullptr ? entry->object : nullptr;
  int result = 0;
  if (object == nullptr) {
    // 3.
    if (stored != nullptr) *stored = true;
    const ZrClassId before = ref.classId;
    result = GetObject(resource, &object, &entry, nullptr, ref, base, useLock, useWatch,
                       static_cast<uint16_t>(loadFlag), 0, nullptr, nullptr, nullptr, nullptr, readFlags);
    if (result == ERR_ZR_CLASS_MISMATCH && ref.classId.number != before.number) {
      object = nullptr;
      result = GetObject(resource, &object, &entry, nullptr, ref, base, useLock, useWatch,
                         static_cast<uint16_t>(loadFlag), 0, nullptr, nullptr, nullptr, nullptr, readFlags);
    }
    // A moved object left a foot print: the reference follows it to its
    // new place. This is decided before a watch is bound to the object,
    // which goes again at once.
    if (result >= 0 && object != nullptr) result = FollowFootPrint(space, object, ref);
    if (result >= 0 && object != nullptr) {
      if (useWatch != nullptr && !useWatch->methodRef.IsInstalled()) {
        useWatch->methodRef = ZrMethodRef(object);
        RegisterWatch(*useWatch, resource);
      }
      object->Activate();
    }
    if (result < 0) {
      object = nullptr;
      entry = nullptr;
    }
  } else {
    // A space that resources share (they were given the same one): another
    // resource's load of an object whose record a delete took (or queued)
    // answers what the record says, as a load into a space of its own
    // would; the object's own resource still finds it in memory.
    if ((entry->flags & ZR_SPACE_RECORD_DELETED) != 0 && object->GetTransactionResource() != resource) {
      result = ReadDeletedEntry(resource, entry, ref);
      if (result < 0) return result;
    }
    // 4.
    result = LoadedObject(resource, object, ref, useLock, useWatch);
    // The caller gives the object back with Forget (Unget), as after a
    // load: the hand-out takes its link once the lock is granted.
    if (result < 0)
      object = nullptr;
    else
      object->Remember();
    if (ZrQaSemaphore* semaphore = ZrQaSemaphore::GetSemaphore())
      semaphore->Release(ZR_QA_POINT_LOADED_FROM_MEMORY, resource);
  }
  if (result >= 0) {
    if (out != nullptr) *out = object;
    if (tuple != nullptr) *tuple = entry;
  }
  return result;
}

void ZrMgr::PrefetchLoads(ZrTransactionResource* resource, const ZrRef* refs, size_t n) {
  const size_t kGroup = 32;
  // A space of fewer entries lies in the processor's caches: its lookups
  // do not wait for memory, and the hint would only add work.
  const uint32_t kLeastEntries = 2048;
  ZrObjId ids[kGroup];
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  if (space.nts_GetNum() < kLeastEntries) return;
  for (size_t first = 0; first < n; first += kGroup) {
    const size_t count = n - first < kGroup ? n - first : kGroup;
    for (size_t i = 0; i < count; ++i) ids[i] = refs[first + i].id;
    space.nts_Prefetch(ids, count);
  }
}

// An object found in the object space: its lock and watch applied. The
// hand-out from memory takes no link, so a refused lock gives none back:
// forgetting here would release the link of the object's load while others
// still hold the object.
int ZrMgr::LoadedObject(ZrTransactionResource* resource, ZrObject* object, ZrRef& ref, const ZrLockSpec* lock,
                        const ZrWatchSpec* watch) {
  object->GetRef(ref);
  if (lock == nullptr && watch == nullptr) return 0;
  ZrWatchSpec completed;
  if (watch != nullptr) completed = CompletedWatch(*watch, object);
  return LockRef(ref, lock, watch != nullptr ? &completed : nullptr, resource, 1);
}

namespace {

// A class whose objects are about to be read: one not yet prepared is
// prepared now. A dictionary opened in a fresh process
// prepares its system classes one after the other, and preparing one may
// read a stored description of a system class whose turn has not come
// yet.
bool PreparedForLoad(ZrMetaPersClass* cls) {
  if (cls->IsLinkedOrPrepared() != 0) return true;
  return cls->Prepare() == 0 && cls->IsLinkedOrPrepared() != 0;
}

}  // namespace

int ZrMgr::GetObject(ZrTransactionResource* resource, ZrObject** out, ZrPtr2SurrTuple** tuple,
                     ZrMetaPersClass* cls, ZrRef& ref, ZrBase* base, const ZrLockSpec* lock,
                     const ZrWatchSpec* watch, uint16_t loadFlag, uint32_t count, ZrRef* further, int* results,
                     const ZrLockSpec* furtherLock, const ZrWatchSpec* furtherWatch, uint32_t readFlags) {
  // 1.
  if (base == nullptr) base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  // The object's descriptor slot and its record's cache entry are fetched
  // while the class is found.
  ZrLocalAdmin* local = local_;
  if (local != nullptr && (readFlags & ZrLocalAdmin::kReadHinted) == 0) local->PrefetchRead(ref);
  ZrBucket* bucket = nullptr;
  if (GetBucket(ref.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  // The number that a bucket's class description, when asked here, was
  // found to share with the bucket's own class (0: not asked).
  uint16_t bucketNumber = 0;
  if (cls == nullptr) {
    // The bucket's class: the one the dictionary gave it when it opened.
    const int found = bucket->GetClassDesc(ref.classId, cls, 0);
    if (found < 0) return found;
    bucketNumber = ref.classId.number;
  }
  if (cls == nullptr || !PreparedForLoad(cls)) return ERR_ZR_NOT_PERSISTENT;
  const ZrClassId databaseClass = cls->GetDatabaseClassId();
  ref.classId = databaseClass;
  // The read need not look for the bucket again when it holds the number
  // the reference now carries.
  if (bucketNumber != 0 && databaseClass.number == bucketNumber) readFlags |= ZrLocalAdmin::kReadBucketHoldsClass;
  // 2.
  const bool deferred = (loadFlag & 0x2) != 0;
  uint16_t flag = loadFlag;
  if ((resource->GetModelFlags() & ZR_MODEL_NO_IMPLICIT_LOADING) != 0) flag |= 0x2;
  const unsigned short access = flag == 1 ? 0 : 4;
  // 3.
  ZrWatchSpec watchCopy;
  if (watch != nullptr) {
    watchCopy = *watch;
    if (!watchCopy.watched.IsValid()) {
      if (out != nullptr && *out != nullptr) (*out)->GetRef(watchCopy.watched);
      else watchCopy.watched = ref;
    }
    watch = &watchCopy;
  }
  // 4.
  const int offered = bucket->GetObject();
  if (offered != ERR_ZR_NOT_IMPLEMENTED) return offered;
  // 5. The read fills a buffer on the stack. An administration may hand
  // back another buffer in its place (it never deletes the one it was
  // given): dropBuffer deletes such a one and gives the stack buffer's
  // image back otherwise.
  std::optional<ZrPersClassBuffer> stackBuffer;
  stackBuffer.emplace(resource, NO_ONDEMAND);
  ZrPersClassBuffer* buffer = &*stackBuffer;
  auto dropBuffer = [&] {
    if (stackBuffer && buffer == &*stackBuffer)
      stackBuffer.reset();
    else
      delete buffer;
    buffer = nullptr;
  };
  int result = ReadBuffer(resource, buffer, ref, lock, watch, access, count, further, results, furtherLock,
                          furtherWatch, readFlags, bucket);
  if (result < 0 || buffer == nullptr) {
    dropBuffer();
    return result < 0 ? result : ERR_ZR_INTERNAL;
  }
  // 6.
  ZrRecordHeader header;
  buffer->ReadHeader(header);
  const ZrRef stored = header.GetRef();
  ref.id = stored.id;
  ref.classId = stored.classId;
  const bool refresh = out != nullptr && *out != nullptr;
  if (header.classNumber != databaseClass.number) {
    if (refresh) {
      dropBuffer();
      return ERR_ZR_CLASS_MISMATCH;
    }
    // The record holds an object of another class (a foot print, or one of
    // a derived class): its own bucket's description, else the
    // dictionary's for the number.
    ZrMetaPersClass* storedClass = nullptr;
    ZrBucket* storedBucket = nullptr;
    int found = GetBucket(ref.classId, storedBucket, 1);
    if (found >= 0 && storedBucket != nullptr) found = storedBucket->GetClassDesc(ref.classId, storedClass, 0);
    if (storedClass == nullptr) {
      ZrClassDict* dictionary = base != nullptr ? base->GetDictionary() : nullptr;
      ZrMetaType* type = nullptr;
      if (dictionary != nullptr &&
          dictionary->GetDesc(type, static_cast<unsigned long>(ref.classId.number)) == 0 && type != nullptr) {
        storedClass = type->Cast2ZrMetaPersClass();
        found = 0;
      }
      if (found >= 0 && storedClass == nullptr) found = ERR_ZR_CLASS_DESC_MISSING;
    }
    if (found < 0 || storedClass == nullptr || !PreparedForLoad(storedClass)) {
      dropBuffer();
      return found < 0 ? found : ERR_ZR_NOT_PERSISTENT;
    }
    cls = storedClass;
  }
  // 7.
  ZrObject* object = refresh ? *out : nullptr;
  ZrPtr2SurrTuple* entry = nullptr;
  int inList = 0;
  bool made = false;
  ZrObjectSpace& space = GetObjectSpace(resource);
  if (object == nullptr) {
    ZrObjId id = ref.id;
    // No entry location for the maker: the entry that the object's own
    // registration added to this space is taken as the space holds it, any
    // other is looked up below.
    space.nts_ClearLastAdded();
    // The object enters the space of the base's current resource: a load
    // through another resource (an on-demand reference's own) makes it
    // with that resource's transaction current.
    std::optional<ZrCurrentTransactionScope> loading;
    if (base != nullptr && resource != nullptr && resource->GetTransaction() != nullptr &&
        base->CurrentTransactionResource() != resource)
      loading.emplace(resource->GetTransaction());
    void* instance = cls->Make(base, &id, ZrNoSurrTuple, nullptr);
    loading.reset();
    object = instance != nullptr ? static_cast<ZrObject*>(cls->GetZrObjectAddress(instance)) : nullptr;
    if (object != nullptr) {
      made = true;
      // The lookup's answer for an entry just added: its identifier, its
      // object, and the object still linked.
      auto takeAdded = [&] {
        ZrPtr2SurrTuple* added = space.nts_LastAdded();
        if (added != nullptr && added->object == object && added->id.low == ref.id.low &&
            added->id.high == ref.id.high && object->GetLinkCount() != 0) {
          entry = added;
          inList = -1;
        } else {
          space.nts_IsInList(ref.id, entry, inList);
        }
      };
      takeAdded();
      if (inList == 0 || entry == nullptr) {
        ZrObjId* entered = nullptr;
        space.nts_ClearLastAdded();
        space.nts_Add(ref.id, object, entered);
        takeAdded();
      }
    }
    if (object == nullptr || inList == 0 || entry == nullptr) {
      delete object;
      dropBuffer();
      return ERR_ZR_CANNOT_MAKE_OBJECT;
    }
    entry->handle = cls->GetOwnHandle();
    entry->mark = static_cast<int16_t>(header.classVersion);
    entry->word = header.properties;
  } else {
    space.nts_IsInList(ref.id, entry, inList);
  }
  if (entry != nullptr) entry->flags |= 0x1;
  // 8.
  if (deferred) {
    if (entry != nullptr) entry->flags = static_cast<uint16_t>((entry->flags & ~0x1) | ZR_SPACE_NOT_LOADED);
    dropBuffer();
    if (out != nullptr) *out = object;
    if (tuple != nullptr) *tuple = entry;
    return 0;
  }
  // An object the application converted itself holds its members already;
  // the image, still in the stored layout, is not read into it.
  bool convertedByApplication = false;
  if (header.classVersion != cls->GetClassId().version) {
    result = ConvertObject(resource, object, ref, cls, buffer, 4, 0);
    if (result == kConvertedByApplication) {
      convertedByApplication = true;
      result = 0;
    }
  }
  // 10. A record that cannot be read into the object is reported to the
  // listeners of corrupted buffers with its raw bytes. An object read again
  // holds its members already: the refresh flag lets its sets and
  // containers be emptied first and its pointers be compared.
  if (result >= 0 && !convertedByApplication)
    result = cls->LoadData(cls->GetObjectAddress(object), buffer, 0, refresh ? kLoadRefresh : 0);
  if (result == ERR_ZR_OBJECT_BUFFER_CORRUPTED && admin_ != nullptr &&
      admin_->InterestedListener(static_cast<unsigned long>(ZR_FAMILY_CORRUPTED_BUFFER), 1ul) != 0) {
    ZrCorruptedBufferEvent event(base, result, ref, buffer->GetBIData());
    admin_->Dispatch(&event);
  }
  // 11.
  if (entry != nullptr) entry->flags &= static_cast<uint16_t>(~0x1);
  dropBuffer();
  if (result < 0) {
    if (made) {
      space.nts_Remove(ref.id, object);
      delete object;
    }
    if (out != nullptr && !refresh) *out = nullptr;
    return result;
  }
  if (out != nullptr) *out = object;
  if (tuple != nullptr) *tuple = entry;
  return result;
}

int ZrMgr::ReadBuffer(ZrTransactionResource* resource, ZrPersClassBuffer*& buffer, ZrRef& ref, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch, unsigned short access, uint32_t count, ZrRef* further, int* results,
                      const ZrLockSpec* furtherLock, const ZrWatchSpec* furtherWatch, uint32_t readFlags,
                      ZrBucket*& bucket) {
  if (local_ != nullptr)
    return local_->GetBuf(resource, buffer, ref, lock, watch, access, 0, nullptr, count, further, results,
                          furtherLock, furtherWatch, readFlags | (access != 0 ? 0x400u : 0x408u), bucket, nullptr);
  return admin_->Get(buffer, ref, lock, watch, access, 0, nullptr, count, further, results, furtherLock,
                     furtherWatch, readFlags & ~(ZrLocalAdmin::kReadBucketHoldsClass | ZrLocalAdmin::kReadHinted),
                     bucket);
}

int ZrMgr::ReadDeletedEntry(ZrTransactionResource* resource, const ZrPtr2SurrTuple* entry, ZrRef ref) {
  // The reference as the caller gave it, which names the record it knows;
  // the class of a loaded object is the one of its entry.
  ZrMetaType* desc = entry->handle != nullptr ? entry->handle->GetClassDesc() : nullptr;
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls != nullptr) ref.classId = cls->GetDatabaseClassId();
  ZrBucket* bucket = nullptr;
  if (GetBucket(ref.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  ZrPersClassBuffer image(resource, NO_ONDEMAND);
  ZrPersClassBuffer* buffer = &image;
  const int result = ReadBuffer(resource, buffer, ref, nullptr, nullptr, 4, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                bucket);
  if (buffer != &image) delete buffer;
  return result < 0 ? result : 0;
}

int ZrMgr::FollowFootPrint(ZrObjectSpace& space, ZrObject*& object, ZrRef& ref) {
  // The class is final, so one type comparison replaces a walk of the
  // object's class hierarchy on every load that is not a foot print; most
  // classes are told apart by the first letter of their names.
  if (!ZrSameType(typeid(*object), typeid(ZrPersistentFootPrint))) return 0;
  auto* print = static_cast<ZrPersistentFootPrint*>(object);
  ZrRef stored;
  print->GetRef(stored);
  ref = print->newRef;
  // The load made the foot print and holds its only link.
  space.nts_Remove(stored.id, print);
  delete print;
  object = nullptr;
  return ERR_ZR_OBJECT_MOVED;
}

int ZrMgr::QueryExtent(ZrBase* base, uint16_t count, ZrRef* refs, ZrObject** objects, int* results,
                       const ZrLockSpec* lock, const ZrWatchSpec* watch, const ZrLockSpec* furtherLock,
                       const ZrWatchSpec* furtherWatch, ZrTransactionResource* resource) {
  if (count == 0 || refs == nullptr) return 0;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  // The reader lock before section 11 and the object space, as in Get.
  MTXChecker reader("ZrMgr::QueryExtent", 0, OwnBase(base));
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  int first = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const ZrLockSpec* useLock = i == 0 ? lock : furtherLock;
    const ZrWatchSpec* useWatch = i == 0 ? watch : furtherWatch;
    ZrObject* object = nullptr;
    int result = 0;
    if (IsZero(refs[i].id)) {
      result = ERR_ZR_INVALID_REFERENCE;
    } else if (resource == nullptr) {
      result = ERR_ZR_NO_RESOURCE;
    } else {
      ZrPtr2SurrTuple* entry = nullptr;
      int found = 0;
      space.nts_IsInList(refs[i].id, entry, found);
      if (found != 0 && entry != nullptr && entry->object != nullptr) {
        object = entry->object;
        result = LoadedObject(resource, object, refs[i], useLock, useWatch);
        // Handed out with a link of its own, as a load hands out a new
        // one: the caller gives every object back with Forget.
        if (result >= 0) object->Remember();
      } else {
        const ZrClassId before = refs[i].classId;
        result = GetObject(resource, &object, &entry, nullptr, refs[i], base, useLock, useWatch, 0, 0, nullptr,
                           nullptr, nullptr, nullptr, 0);
        // The record holds another class than the reference named (a moved
        // object's foot print): read again as that class.
        if (result == ERR_ZR_CLASS_MISMATCH && refs[i].classId.number != before.number) {
          object = nullptr;
          result = GetObject(resource, &object, &entry, nullptr, refs[i], base, useLock, useWatch, 0, 0, nullptr,
                             nullptr, nullptr, nullptr, 0);
        }
        if (result >= 0 && object != nullptr) result = FollowFootPrint(space, object, refs[i]);
        if (result >= 0 && object != nullptr) object->Activate();
      }
      if (result < 0) object = nullptr;
    }
    if (results != nullptr) results[i] = result;
    if (objects != nullptr) objects[i] = result >= 0 ? object : nullptr;
    if (i == 0) first = result;
  }
  return first;
}

int ZrMgr::LockWatchObject(ZrTransactionResource* resource, const ZrRef& reference, const ZrLockSpec* lock,
                           const ZrWatchSpec* watch) {
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(reference.id, entry, found);
  if (found == 0 || entry == nullptr || entry->object == nullptr) return 0;
  ZrObject* object = entry->object;
  ZrRef ref = reference;
  ZrWatchSpec completed;
  if (watch != nullptr) completed = CompletedWatch(*watch, object);
  // The class in use is the entry's; an object's own reference may not
  // name it.
  ZrMetaType* desc = entry->handle != nullptr ? entry->handle->GetClassDesc() : nullptr;
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls != nullptr) ref.classId = cls->GetDatabaseClassId();
  int result = GetObject(resource, &object, &entry, cls, ref, object->GetBase(), lock,
                         watch != nullptr ? &completed : nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (result >= 0 && watch != nullptr && !watch->methodRef.IsInstalled()) RegisterWatch(completed, resource);
  return result;
}

int ZrMgr::ReleaseObject(ZrTransactionResource* resource, ZrObject* object) {
  if (object == nullptr) return 0;
  // Only the identifier is looked at before the entry says the object is
  // unfilled: an object may be released while its base goes.
  const ZrObjId id = object->GetObjectId();
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(id, entry, found);
  if (found == 0 || entry == nullptr || (entry->flags & ZR_SPACE_NOT_LOADED) == 0) return 0;
  ZrRef ref;
  object->GetRef(ref);
  const int result = LockWatchObject(resource, ref, nullptr, nullptr);
  if (result >= 0) entry->flags &= static_cast<uint16_t>(~ZR_SPACE_NOT_LOADED);
  return result < 0 ? result : 0;
}

void ZrMgr::NoteRecordId(ZrTransactionResource* resource, const ZrObjId& id) {
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(id, entry, found);
  if (found == 0 || entry == nullptr) return;
  entry->id.base = id.base;
  // The entry holds the written header's properties, as a load's does: the
  // object's next store writes the record again.
  entry->word = static_cast<uint16_t>(entry->word | kPropertyStored);
  if (entry->object != nullptr) {
    ZrObjId known = entry->object->GetObjectId();
    known.base = id.base;
    entry->object->SetObjectId(known);
  }
}

int ZrMgr::ForgetEntry(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object) {
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  return space.nts_Remove(id, object) < 0 ? ERR_ZR_OBJECT_NOT_ASSIGNED : 0;
}

int ZrMgr::ReleaseAndForget(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object, bool release) {
  // The release looks the object up by its own identifier: where that is
  // another, the two steps run apart.
  if (!release) return ForgetEntry(resource, id, object);
  if (object == nullptr || object->GetObjectId().low != id.low || object->GetObjectId().high != id.high)
    return ZrObjectRegistry::ReleaseAndForget(resource, id, object, release);
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  // The release fills only a linked object's entry marked unfilled; any
  // other entry is removed at once, as the removal after a release that
  // did nothing would.
  const int removed = space.nts_RemoveUnless(id, object, ZR_SPACE_NOT_LOADED);
  if (removed != 1) return removed < 0 ? ERR_ZR_OBJECT_NOT_ASSIGNED : 0;
  return ZrObjectRegistry::ReleaseAndForget(resource, id, object, release);
}

int ZrMgr::FindObjectIfInMemory(ZrTransactionResource* resource, const ZrObjId& id, unsigned short, ZrObject*& out) {
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(id, entry, found);
  out = found != 0 && entry != nullptr ? entry->object : nullptr;
  return out != nullptr ? 1 : 0;
}


int ZrMgr::AssignObjectId(ZrTransactionResource* resource, ZrObject* object, ZrObjId& id) {
  if (object == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  MgrSection section(this);
  if (IsZero(id)) {
    if (admin_ == nullptr) return ERR_ZR_NO_OBJECT_ID;
    id = admin_->GetNextSurr();
    if (IsZero(id)) return ERR_ZR_NO_OBJECT_ID;
  }
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  ZrObjId* entered = nullptr;
  const int result = space.nts_Add(id, object, entered);
  return result < 0 ? result : 0;
}

ZrPtr2SurrTuple* ZrMgr::EntryOf(ZrTransactionResource* resource, const ZrObjId& id) {
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(id, entry, found);
  return found != 0 ? entry : nullptr;
}

// ---- Locks and watches

int ZrMgr::RegisterWatch(const ZrWatchSpec& watch, ZrTransactionResource* resource) {
  MgrSection section(this);
  ZrCallbackMgr* watches = GetWatches();
  return watches != nullptr ? watches->Register(watch, resource) : 0;
}

int ZrMgr::UnregisterWatch(const ZrWatchSpec& watch, ZrTransactionResource* resource) {
  MgrSection section(this);
  ZrCallbackMgr* watches = GetWatches();
  return watches != nullptr ? watches->Unregister(watch, resource) : 0;
}

int ZrMgr::LockRef(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                   ZrTransactionResource* resource, unsigned short onObject) {
  if (watch != nullptr && onObject != 0) {
    const int registered = RegisterWatch(*watch, resource);
    if (registered < 0) return registered;
  }
  if (admin_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrRef ref = reference;
  const int result = admin_->LockWatch(ref, lock, watch);
  if (result < 0 && watch != nullptr && onObject != 0) UnregisterWatch(*watch, resource);
  return result;
}

int ZrMgr::UnlockObject(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                        ZrTransactionResource* resource, unsigned short onObject) {
  // Refused before the watch is unregistered.
  const int refused = ZrAdmin::CheckUnlockMode(lock);
  if (refused != 0) return refused;
  int unregistered = 0;
  if (watch != nullptr && onObject != 0) unregistered = UnregisterWatch(*watch, resource);
  if (admin_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrRef ref = reference;
  const int result = admin_->UnlockWatch(ref, lock, watch, nullptr);
  return result < 0 ? result : unregistered;
}

int ZrMgr::LockSet(ZrVArray* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                   ZrTransactionResource* resource, unsigned short onObject, unsigned long kind) {
  if (watch != nullptr && onObject != 0) {
    const int registered = RegisterWatch(*watch, resource);
    if (registered < 0) return registered;
  }
  if (admin_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  const int result = admin_->LockWatch(refs, kind, lock, watch);
  if (result < 0 && watch != nullptr && onObject != 0) UnregisterWatch(*watch, resource);
  return result;
}

int ZrMgr::UnlockSet(ZrVArray* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                     ZrTransactionResource* resource, unsigned short onObject, unsigned long kind) {
  // Refused before the watch is unregistered.
  const int refused = ZrAdmin::CheckUnlockMode(lock);
  if (refused != 0) return refused;
  int unregistered = 0;
  if (watch != nullptr && onObject != 0) unregistered = UnregisterWatch(*watch, resource);
  if (admin_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  const int result = admin_->UnlockWatch(refs, kind, lock, watch, nullptr);
  return result < 0 ? result : unregistered;
}

int ZrMgr::GetTransactionSeal(ZrSeal& seal) {
  MgrSection section(this);
  if (admin_ == nullptr) return ERR_ZR_NO_OBJECT_ID;
  const ZrObjId id = admin_->GetNextSurr();
  seal.ConvertFrom(id);
  return seal == ZrSeal() ? ERR_ZR_NO_OBJECT_ID : 0;
}

// The end of a store's or delete's bracket: the internal file transaction
// (when one was begun) committed on success and aborted on failure; on
// success the lock and watch are released, a watch that was unregistered
// first not handed on. The record is written or deleted by then: a lock
// the object did not hold (-2045), a watch it did not have (-2046) or a
// lock its transaction keeps (-2044) is no failure of the store. Any other
// failure of the release (the descriptor kept busy, -2057) leaves the lock
// standing until the transaction ends, and is the answer.
int ZrMgr::EndBracket(FileTransactionManager* files, int result, ZrRef& ref, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch, ZrTransactionResource* resource, unsigned short unregister) {
  if (files != nullptr) {
    if (result >= 0) {
      const int committed = files->Commit(resource, 0, 1);
      if (committed < 0) result = committed;
    } else {
      files->Abort(resource, 0, 1);
    }
  }
  if (result >= 0 && (lock != nullptr || watch != nullptr)) {
    const ZrWatchSpec* handOn = watch;
    if (watch != nullptr && unregister != 0 && UnregisterWatch(*watch, resource) == 0) handOn = nullptr;
    const int released = admin_->UnlockWatch(ref, lock, handOn, nullptr);
    if (released < 0 && released != ERR_ZR_DESC_NOT_LOCKED && released != ERR_ZR_DESC_NOT_WATCHED &&
        released != ERR_ZR_LOCK_MODE_NOT_ALLOWED)
      result = released;
  }
  return result;
}

// ---- Deletes

int ZrMgr::DeleteObjectOf(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth,
                          const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (object == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrRef ref;
  object->GetRef(ref);
  if (resource == nullptr) resource = object->GetTransactionResource();
  return DeleteObject(resource, ref, object->GetBase(), depth, lock, watch);
}

int ZrMgr::ReloadObjects(ZrTransactionResource* resource, const ZrUniqueRefs& references) {
  if (resource == nullptr) return 0;
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  int first = 0;
  ZrHashIterator iterator;
  for (_ZrUREntry* item = references.FirstUREntry(iterator); item != nullptr;
       item = references.NextUREntry(iterator)) {
    ZrRef ref;
    if (ZrUniqueRefs::GetRef(item, ref) != 0) continue;
    ZrPtr2SurrTuple* entry = nullptr;
    int found = 0;
    space.nts_IsInList(ref.id, entry, found);
    ZrObject* object = found != 0 && entry != nullptr ? entry->object : nullptr;
    // An entry marked not loaded (0x2) is read on its next use anyway.
    if (object == nullptr || (entry->flags & 0x2) != 0) continue;
    // Read again into the same memory, with the class of its entry.
    object->GetRef(ref);
    ZrMetaType* desc = entry->handle != nullptr ? entry->handle->GetClassDesc() : nullptr;
    ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    const int result = GetObject(resource, &object, &entry, cls, ref, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, 0);
    if (result < 0 && first == 0) first = result;
  }
  return first;
}

int ZrMgr::DeleteObject(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                        const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short flag) {
  if (base == nullptr) base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  MgrSection section(this);
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  // The class of a loaded object is the one of its entry.
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(ref.id, entry, found);
  if (found != 0 && entry != nullptr && entry->handle != nullptr) {
    ZrMetaType* desc = entry->handle->GetClassDesc();
    ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    if (cls != nullptr) ref.classId = cls->GetDatabaseClassId();
  }
  const int result = DeleteObjectInOwnTransaction(resource, ref, base, depth, lock, watch, 1, flag);
  if (result >= 0) MarkRecordDeleted(resource, ref.id);
  return result;
}

void ZrMgr::MarkRecordDeleted(ZrTransactionResource* resource, const ZrObjId& id) {
  ZrObjectSpace& space = GetObjectSpace(resource);
  SpaceLock spaceLock(space);
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(id, entry, found);
  if (found != 0 && entry != nullptr) entry->flags |= ZR_SPACE_RECORD_DELETED;
}

int ZrMgr::DeleteObjectInOwnTransaction(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base,
                                        ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                                        unsigned short unregister, unsigned short flag) {
  return DeleteWorker(resource, ref, base, depth, lock, watch, unregister, true, flag);
}

// One delete through the class's bucket; `bracket` puts it into an
// internal file transaction of its own when no level of the resource is
// open.
int ZrMgr::DeleteWorker(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                        const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short unregister, bool bracket,
                        unsigned short flag) {
  if (base == nullptr) base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (admin_ == nullptr || base == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  ZrBucket* bucket = nullptr;
  if (GetBucket(ref.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  ZrMetaPersClass* cls = nullptr;
  if (bucket->GetClassDesc(ref.classId, cls, 0) < 0 || cls == nullptr) return ERR_ZR_CLASS_DESC_MISSING;
  if (cls->IsLinkedOrPrepared() == 0) return ERR_ZR_NOT_PERSISTENT;
  FileTransactionManager* files = base->InternalTransaction();
  const bool own = bracket && files != nullptr && (resource == nullptr || resource->GetLevel() == 0);
  if (own) {
    // In the resource's name: a batch write's storage transaction of the
    // same resource takes it in.
    const int begun = files->Begin(resource, 0, 1);
    if (begun < 0) return begun;
  }
  int result = bucket->DeleteObject();
  if (result == ERR_ZR_NOT_IMPLEMENTED) {
    // In the caller's resource: the base's current one may be none.
    auto* local = local_;
    // A delete asked to leave a deletion mark, or one in a workspace (for
    // the write-back), stores a deleted property for the reference.
    const unsigned short mark = flag != 0 || ZrWorkspace::MarksDeletes(base) != 0 ? 1 : 0;
    result = local != nullptr ? local->DeleteBuffer(resource, ref, depth, nullptr, nullptr, 0, mark, bucket)
                              : admin_->Delete(ref, depth, nullptr, nullptr, mark, bucket);
  }
  return EndBracket(own ? files : nullptr, result, ref, lock, watch, resource, unregister);
}

int ZrMgr::DeleteAllObjects(ZrClassId& id) {
  ZrBucket* bucket = nullptr;
  if (GetBucket(id, bucket, 1) < 0 || bucket == nullptr) return 0;
  ZrMetaPersClass* cls = nullptr;
  if (bucket->GetClassDesc(id, cls, 0) < 0 || cls == nullptr) return ERR_ZR_CLASS_DESC_MISSING;
  if ((cls->GetClassAttributes() & 0x4) != 0) return 0;
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (base == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  // The extent is read first, so that the deletes do not move the cursor.
  std::vector<ZrRef> refs;
  int error = 0;
  ZrBucketCru* cursor = bucket->CreateCursor(resource, &error, -2);
  if (cursor == nullptr) return error < 0 ? error : ERR_ZR_INTERNAL;
  int result = 0;
  for (bool first = true;; first = false) {
    ZrRef ref;
    result = bucket->SeekRd(cursor, first ? 0 : 1, first ? 0 : 1, ref, nullptr, nullptr, 0, 0);
    if (result < 0) break;
    refs.push_back(ref);
  }
  bucket->DeleteCursor(cursor);
  if (result != ERR_ZR_NOT_ALLOWED) return result;
  FileTransactionManager* files = base->InternalTransaction();
  if (files == nullptr) return ERR_ZR_INTERNAL;
  const int begun = files->Begin(nullptr, 0, 1);
  if (begun < 0) return begun;
  int deleted = 0;
  result = 0;
  for (ZrRef& ref : refs) {
    result = DeleteWorker(resource, ref, base, FLAT, nullptr, nullptr, 0, false);
    if (result < 0) break;
    MarkRecordDeleted(resource, ref.id);
    ++deleted;
  }
  if (result < 0) {
    files->Abort(nullptr, 0, 1);
    return result;
  }
  const int committed = files->Commit(nullptr, 0, 1);
  return committed < 0 ? committed : deleted;
}

// ---- Stores

int ZrMgr::AddToStoreSet(ZrTransactionResource* resource, const ZrRef& ref, uint32_t& count) {
  StoreSet* set = nullptr;
  StoreSet* free = nullptr;
  for (StoreSet& slot : storeSets_) {
    if (slot.count != 0 && slot.resource == resource) {
      set = &slot;
      break;
    }
    if (slot.count == 0 && free == nullptr) free = &slot;
  }
  if (set == nullptr) {
    if (free == nullptr) free = &storeSets_.emplace_back();
    free->resource = resource;
    free->first = ref;
    free->count = count = 1;
    return 0;
  }
  // A second reference: the hash set's own comparison decides from here on.
  if (set->more == nullptr) {
    set->more.reset(new (std::nothrow) ZrUniqueRefs());
    if (set->more == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  if (set->more->GetNum() == 0 && set->more->Add(set->first) != 0) return ERR_ZR_OUT_OF_MEMORY;
  const int added = set->more->Add(ref);
  if (added != 0) return added;
  count = ++set->count;
  return 0;
}

void ZrMgr::EndStoreSet(ZrTransactionResource* resource) {
  for (StoreSet& slot : storeSets_) {
    if (slot.count == 0 || slot.resource != resource) continue;
    slot.count = 0;
    slot.resource = nullptr;
    if (slot.more != nullptr && slot.more->GetNum() != 0) slot.more->Clear();
    return;
  }
}

int ZrMgr::StoreObjects(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth, const ZrLockSpec* lock,
                        const ZrWatchSpec* watch, unsigned short flag) {
  if (object == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  // 1.
  ZrBase* base = object->GetBase();
  if (base == nullptr && admin_ != nullptr) base = admin_->GetBase();
  if (base == nullptr || base->GetDictionary() == nullptr) return ERR_ZR_NO_DICTIONARY;
  if (resource == nullptr) resource = object->GetTransactionResource();
  if (resource == nullptr) resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  // 2.
  MgrSection section(this);
  if (object->IsMarked() != 0) return 0;
  ZrRef ref;
  object->GetRef(ref);
  uint32_t storing = 0;
  if (AddToStoreSet(resource, ref, storing) != 0) return 0;
  object->SetMark();
  // 3. The outermost store of the operation holds the object space's lock
  // and empties the set at its end. In a dictionary it takes section 1
  // (loading its descriptions) before it, in the order of a description's
  // load (section 11, section 1, the object space); a database's space
  // comes before any lock of its dictionary, which its stores take while
  // they resolve class descriptions.
  const bool outer = storing == 1;
  std::optional<CSChecker> loading;
  ZrObjectSpace& space = GetObjectSpace(resource);
  if (outer) {
    if (base->IsDictionary()) loading.emplace("ZrMgr::StoreObjects", ZrThreadMgr::ZrCSLoadCD, base);
    space.Lock();
  }
  int result = 0;
  ZrPtr2SurrTuple* entry = nullptr;
  int found = 0;
  space.nts_IsInList(ref.id, entry, found);
  ZrMetaPersClass* cls = nullptr;
  if (found == 0 || entry == nullptr) {
    result = ERR_ZR_OBJECT_NOT_ASSIGNED;
  } else {
    // The entry's class handle follows the class the object names (an
    // object of the generic base class names none and keeps the entry's).
    const bool named = &object->GetClassIdentifier() != &ZrObject::ClassIdentifier;
    ZrMetaTypeHandle* own = named ? object->GetMetaTypeHandle() : nullptr;
    if (own != nullptr && own != &ZrNoMetaTypeHandle &&
        (entry->handle == nullptr || entry->handle->GetOwnClassId() != own->GetOwnClassId()))
      entry->handle = own;
    ZrMetaType* desc = entry->handle != nullptr ? entry->handle->GetClassDesc() : nullptr;
    cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    if (entry->handle == nullptr || desc == nullptr) result = ERR_ZR_NO_CLASS;
    else if (cls == nullptr || cls->IsLinkedOrPrepared() == 0) result = ERR_ZR_NOT_PERSISTENT;
  }
  // 4.
  if (result == 0) {
    entry->flags |= 0x1;
    result = StoreObject(resource, object, ref, entry, depth, lock, watch, flag);
    entry->flags &= static_cast<uint16_t>(~0x1);
  }
  if (outer) {
    EndStoreSet(resource);
    space.Unlock();
    loading.reset();
  }
  // 5.
  if (result == 1) return 0;
  object->ClearMark();
  return result;
}

int ZrMgr::StoreObject(ZrTransactionResource* resource, ZrObject* object, const ZrRef& known, ZrPtr2SurrTuple* entry,
                       ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short onObject) {
  // 1. The reference the caller read under the same section: nothing
  // between its read and here changes the object's identifier or class.
  ZrRef ref = known;
  // The queue's and the descriptors' places of the object, fetched while
  // its image is made.
  if (local_ != nullptr) local_->PrefetchStore(resource, ref);
  ZrMetaType* desc = entry != nullptr && entry->handle != nullptr ? entry->handle->GetClassDesc() : nullptr;
  ZrMetaPersClass* entryClass = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (entryClass != nullptr) ref.classId = entryClass->GetDatabaseClassId();
  ZrBucket* bucket = nullptr;
  if (GetBucket(ref.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  ZrMetaPersClass* cls = nullptr;
  if (bucket->GetClassDesc(ref.classId, cls, 0) < 0 || cls == nullptr) return ERR_ZR_CLASS_DESC_MISSING;
  // An object in the layout of another version than the class's current
  // one (loaded or made before a newer version came) is written by the
  // description of its own version, which its entry's handle holds: the
  // current one would read its members at the wrong places.
  if (entryClass != nullptr && entryClass != cls && entryClass->GetDatabaseClassId().number == cls->GetDatabaseClassId().number)
    cls = entryClass;
  // An object made for a stored identifier to stand for the stored object
  // (its entry marked as that object's copy, as a binding's update marks
  // it) changes that object's record: an identifier without its record id
  // takes it from the class's extent, and the object and its entry learn it.
  if (entry != nullptr && (entry->flags & ZR_SPACE_TRANSACTIONAL_COPY) != 0 && ref.id.base < 2) {
    auto* local = local_;
    ZrRef stored = ref;
    if (local != nullptr && local->RefreshObjRef(resource, stored, nullptr) == 0 && stored.id.base >= 2) {
      ref.id.base = stored.id.base;
      entry->id.base = stored.id.base;
      ZrObjId known = object->GetObjectId();
      known.base = stored.id.base;
      object->SetObjectId(known);
    }
  }
  ZrBase* base = object->GetBase() != nullptr ? object->GetBase() : admin_->GetBase();
  // 2. An internal file transaction when no level of the resource is open.
  FileTransactionManager* files = base != nullptr ? base->InternalTransaction() : nullptr;
  const bool own = files != nullptr && resource->GetLevel() == 0;
  if (own) {
    const int begun = files->Begin(resource, 0, 1);
    if (begun < 0) return begun;
  }
  // 3.
  int result = WriteSeal(resource, cls, object);
  if (result < 0) return EndBracket(own ? files : nullptr, result, ref, nullptr, nullptr, resource, 0);
  // 4.
  result = bucket->StoreObject();
  if (result == ERR_ZR_NOT_IMPLEMENTED) {
    // 5.
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    // The buffer carries the store's depth: it decides which referenced
    // objects are stored with this one.
    ZrPersClassBuffer buffer(resource, id, 0, 0, exists, depth);
    ref.classId = cls->GetDatabaseClassId();
    uint16_t properties = entry != nullptr ? static_cast<uint16_t>(entry->word) : uint16_t(0);
    // A copy of the stored object is written as that object, not as a new one.
    if (entry != nullptr && (entry->flags & ZR_SPACE_TRANSACTIONAL_COPY) != 0) properties |= kPropertyStored;
    ZrRecordHeader header(ref, ZrProperties{properties});
    buffer.WriteHeader(header);
    result = cls->StoreData(cls->GetObjectAddress(object), &buffer, 8);
    // An object read from an older stored version is written back in it.
    if (result >= 0 && entry != nullptr && entry->mark != -1 &&
        static_cast<uint16_t>(entry->mark) != cls->GetClassId().version) {
      ZrMetaPersClass* storedClass = nullptr;
      const ZrClassId storedId(ref.classId.number, static_cast<uint16_t>(entry->mark));
      result = bucket->GetClassDesc(storedId, storedClass, 1);
      if (result >= 0 && storedClass == nullptr) result = ERR_ZR_CLASS_DESC_MISSING;
      // Written back without the object: an application that converts
      // the class itself fills an object of the stored version, whose image
      // is then written.
      if (result >= 0) result = ConvertObject(resource, nullptr, ref, storedClass, &buffer, 2, 0);
    }
    // 6.
    if (result >= 0) {
      auto* local = local_;
      result = local != nullptr ? local->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket)
                                : admin_->Store(&buffer, ref, nullptr, nullptr, bucket);
    }
  }
  // 7. and 8.
  return EndBracket(own ? files : nullptr, result, ref, lock, watch, resource, onObject);
}

// The storing transaction's seal written into the class's seal member; the
// resource takes a fresh seal at its first call, which its later stores
// share until the transaction ends.
int ZrMgr::WriteSeal(ZrTransactionResource* resource, ZrMetaPersClass* cls, ZrObject* object) {
  ZrMemberParam* param = cls->GetSealParam();
  if (param == nullptr || param->GetMember() == nullptr) return 0;
  ZrSeal seal;
  const int sealed = resource->GetTransactionSeal(seal);
  if (sealed < 0) return sealed;
  ZrMemberAccessor accessor(cls, param->GetMember());
  accessor.Of(object->GetStartAddress());
  void* member = nullptr;
  const int found = accessor._Get(member, static_cast<char>(kZrTypeSeal));
  if (found < 0) return found;
  if (member == nullptr) return ERR_ZR_INTERNAL;
  *static_cast<ZrSeal*>(member) = seal;
  return 0;
}

// ---- Notifications

// The noted object, when the object space holds it, read again and its
// link given back; `object` is the object found (null for none).
int ZrMgr::RefreshNoted(ZrTransactionResource* resource, ZrObjectNote* note, ZrObject*& object) {
  object = nullptr;
  const ZrRef& noted = note->object.GetRef();
  // Without a receiving resource, the copy in memory is the one of the
  // resource the note names.
  if (resource == nullptr) resource = note->object.GetOwnHandle().GetTransactionResource();
  if (FindObjectIfInMemory(resource, noted.id, 0, object) == 0 || object == nullptr) return 0;
  object->Remember();
  const int refreshed = object->Refresh(nullptr, nullptr);
  object->Forget(nullptr, nullptr);
  return refreshed < 0 ? refreshed : 0;
}

int ZrMgr::Watch(ZrTransaction* transaction, ZrObjectNote* note, const ZrWatchSpec* watch) {
  if (note == nullptr || watch == nullptr) return 0;
  MgrSection section(this);
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  ZrTransactionResource* resource = nullptr;
  if (transaction != nullptr && base != nullptr) resource = transaction->GetResource(base);
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  // 1. A watch the transaction set for all of its objects: its own watch
  // entry receives the note directly.
  const ZrWatchSpec* own = resource != nullptr ? resource->GetWatchSpec() : nullptr;
  if (IsZero(watch->watched.id) && transaction != nullptr &&
      (transaction->GetFlags() & (ZrTransaction::kModelLock | ZrTransaction::kModelWatch)) != 0 && own != nullptr &&
      own->watchMode == watch->watchMode && own->depthMode == watch->depthMode) {
    ZrMethodRef callback = own->methodRef;
    if (note->action == kNoteChanged || !callback.IsInstalled()) {
      ZrObject* object = nullptr;
      const int refreshed = RefreshNoted(resource, note, object);
      if (refreshed < 0) return refreshed;
      if (!callback.IsInstalled() && object != nullptr) callback = ZrMethodRef(object);
    }
    return callback.IsInstalled() ? callback.Call(note) : 0;
  }
  ZrCallbackMgr* watches = GetWatches();
  if (watches == nullptr) return 0;
  // 2.
  ZrWatchSpec found;
  uint32_t first = 0;
  const int search = watches->SearchSpec(*watch, resource, found, first);
  if (note->action == kNoteChanged) {
    if (search != 0) return search;
    ZrObject* object = nullptr;
    const int refreshed = RefreshNoted(resource, note, object);
    if (refreshed < 0) return refreshed;
  }
  if (search != 0) return 0;
  // 3. The first matching registration, then those before it, then those
  // after it, until a callback answers.
  int answer = found.methodRef.Call(note);
  for (uint32_t at = first; answer == 0 && at > 0; --at) {
    if (watches->SearchAt(at - 1, *watch, resource, &found) != 0) break;
    answer = found.methodRef.Call(note);
  }
  for (uint32_t at = first + 1; answer == 0 && at < watches->GetNum(); ++at) {
    if (watches->SearchAt(at, *watch, resource, &found) != 0) break;
    answer = found.methodRef.Call(note);
  }
  return answer;
}

// ---- Conversions

namespace {

// The temporary surrogate counter stepped for one conversion and put back
// at its end.
class TempSurrStep {
 public:
  explicit TempSurrStep(ZrObjId& counter) : counter_(counter) { ++counter_; }
  ~TempSurrStep() { --counter_; }
  TempSurrStep(const TempSurrStep&) = delete;
  TempSurrStep& operator=(const TempSurrStep&) = delete;

 private:
  ZrObjId& counter_;
};

// The record image of `from` (header and class image) copied over the one
// of `to`.
int CopyImage(ZrPersClassBuffer& from, ZrPersClassBuffer& to) {
  ZrBufInfo* source = from.GetBufInfo();
  ZrBufInfo* target = to.GetBufInfo();
  if (source == nullptr || target == nullptr) return ERR_ZR_INTERNAL;
  const uint32_t length = from.GetAvailableLength();
  if (target->Reserve(length) != 0) return ERR_ZR_OUT_OF_MEMORY;
  to.SetDataLen(length + target->prefixLength);
  unsigned char* image = target->ImageAt(0, length);
  const unsigned char* converted = source->ImageAt(0, length);
  if (length > 0 && (image == nullptr || converted == nullptr)) return ERR_ZR_INTERNAL;
  if (length > 0) std::memcpy(image, converted, length);
  to.SetPos(ZrRecordHeader::kSize);
  return 0;
}

}  // namespace

int ZrMgr::ConvertObject(ZrTransactionResource* resource, ZrObject* object, ZrRef& ref, ZrMetaPersClass* target,
                         ZrPersClassBuffer* buffer, uint16_t mode, uint32_t) {
  if (target == nullptr || buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  // 1. The layout of the stored version, completed when needed, and
  // whether the application converts the class itself.
  ZrBucket* bucket = nullptr;
  ZrMetaPersClass* source = nullptr;
  int prepared = GetBucket(ref.classId, bucket, 1) < 0 || bucket == nullptr ? ERR_ZR_CLASS_UNUSABLE
                                                                          : bucket->GetClassDesc(ref.classId, source, 1);
  if (prepared >= 0 && source == nullptr) prepared = ERR_ZR_CLASS_DESC_MISSING;
  if (prepared >= 0 && source->IsLinkedOrPrepared() == 0) prepared = source->Prepare();
  int answer = 0;
  ZrVersionInfo info;
  ZrExceptionCallback* application = nullptr;
  if (prepared >= 0) {
    info.storedClass = source->GetOwnHandle();
    info.targetClass = target->GetOwnHandle();
    info.mode = mode;
    info.ref = ref;
    ZrExcMgr* exceptions = base != nullptr ? base->GetExcMgr(1) : nullptr;
    if (exceptions != nullptr) {
      answer = exceptions->DetermineObjectConversion(info);
      // An application that answers 6 converts the object itself.
      if (answer == kConvertedByApplication) application = exceptions->FindExceptionCallback();
    }
  }
  // 2. to 4.
  int result = prepared >= 0 ? ConvertImage(resource, ref, source, target, buffer, application, &info, object)
                             : prepared;
  if (prepared >= 0 && result == ERR_ZR_NO_OBJECT_ID) return result;
  // 5.
  if (answer == kConversionAborted) result = ERR_ZR_ACTION_ABORTED;
  return result;
}

int ZrMgr::ConvertImage(ZrTransactionResource* resource, ZrRef& ref, ZrMetaPersClass* source,
                        ZrMetaPersClass* target, ZrPersClassBuffer* buffer, ZrExceptionCallback* application,
                        ZrVersionInfo* info, ZrObject* object) {
  if (source == nullptr || target == nullptr || buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  TempSurrStep step(tempSurr_);
  if (IsZero(tempSurr_)) return ERR_ZR_NO_OBJECT_ID;
  // The image converted into a buffer of the target layout (room for the
  // old image and 64 bytes), which then takes the place of the stored one
  // unless the application converts.
  ZrRecordHeader stored;
  buffer->SetPos(0);
  buffer->ReadHeader(stored);
  ZrObjId temp = tempSurr_;
  const ZrRef asked = ref;
  unsigned short exists = 0;
  ZrPersClassBuffer converted(resource, temp, target->GetVariableCount(), target->GetFixedTotal(), exists, DEEP);
  converted.ReserveData(buffer->GetAvailableLength() + 64);
  buffer->SetPos(ZrRecordHeader::kSize);
  int result = target->ConvertData(buffer, &converted, source);
  if (result >= 0) {
    ref.classId.version = target->GetClassId().version;
    ZrRecordHeader header(ref, stored.GetProperties());
    converted.SetPos(0);
    converted.WriteHeader(header);
    if (application == nullptr) result = CopyImage(converted, *buffer);
  } else if (base == nullptr || (base->GetRunningMode() & kRunOwnConversionCodes) == 0) {
    result = ERR_ZR_VERSION_MISMATCH;
  }
  if (application == nullptr || result < 0) return result;
  // 4. The application converts an object of the stored layout (made for
  // the temporary id, carrying the reference's id meanwhile) into the given
  // object, or into one made here whose image then replaces the stored one.
  ZrObjId oldId = temp;
  ZrPtr2SurrTuple* oldTuple = nullptr;
  void* oldInstance = source->Make(base, &oldId, oldTuple, nullptr);
  auto* old = oldInstance != nullptr ? static_cast<ZrObject*>(source->GetZrObjectAddress(oldInstance)) : nullptr;
  if (old == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  buffer->SetPos(ZrRecordHeader::kSize);
  result = source->LoadData(source->GetObjectAddress(old), buffer, 0, 0);
  ZrObject* made = nullptr;
  ZrObject* into = object;
  ZrObjectSpace& space = GetObjectSpace(resource);
  if (result >= 0 && into == nullptr) {
    ZrObjId newId = asked.id;
    ZrPtr2SurrTuple* newTuple = nullptr;
    // The object being stored holds the reference's id in the object
    // space; the helper then stays outside the database (an id is entered
    // once only).
    ZrPtr2SurrTuple* held = nullptr;
    int inSpace = 0;
    space.nts_IsInList(asked.id, held, inSpace);
    void* newInstance = target->Make(inSpace != 0 ? nullptr : base, &newId, newTuple, nullptr);
    made = newInstance != nullptr ? static_cast<ZrObject*>(target->GetZrObjectAddress(newInstance)) : nullptr;
    if (made == nullptr) result = ERR_ZR_CANNOT_MAKE_OBJECT;
    if (result >= 0) {
      converted.SetPos(ZrRecordHeader::kSize);
      result = target->LoadData(target->GetObjectAddress(made), &converted, 0, 0);
    }
    into = made;
  }
  if (result >= 0) {
    old->SetObjectId(asked.id);
    if (info != nullptr) {
      info->oldObject = old;
      info->newObject = into;
      result = application->HandleObjectConversion(*info);
      info->oldObject = nullptr;
      info->newObject = nullptr;
    }
    old->SetObjectId(temp);
  }
  if (result >= 0 && object == nullptr) {
    // The new object's image, under the header of the converted one.
    ZrBufInfo* image = buffer->GetBufInfo();
    if (image == nullptr) {
      result = ERR_ZR_INTERNAL;
    } else {
      buffer->SetDataLen(image->prefixLength + ZrRecordHeader::kSize);
      buffer->SetPos(0);
      ZrRecordHeader header(ref, stored.GetProperties());
      buffer->WriteHeader(header);
      result = target->StoreData(target->GetObjectAddress(made), buffer, 8);
    }
  }
  // Both helpers go again; neither stays in the object space.
  space.nts_Remove(temp, old);
  delete old;
  if (made != nullptr) {
    space.nts_Remove(asked.id, made);
    delete made;
  }
  if (result < 0) {
    ref = asked;
    return result;
  }
  return object != nullptr ? kConvertedByApplication : 0;
}

// ---- Check-out locks, moves, the buffer cache.

int ZrMgr::LockObject(const ZrRef& ref, ZrDepthMode depth, unsigned short mode, void* argument) {
  return LockObject(ref, ZrLockSpec(mode, depth), argument);
}

int ZrMgr::LockObject(const ZrRef& ref, const ZrLockSpec& lock, void* argument) {
  MgrSection section(this);
  ZrBucket* bucket = nullptr;
  if (GetBucket(ref.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  // The lock argument names the workspace the object is checked out to.
  static const ZrString kNoWorkspace;
  const ZrString& workspace = argument != nullptr ? *static_cast<const ZrString*>(argument) : kNoWorkspace;
  ZrRef asked = ref;
  return bucket->CheckOutObject(asked, &lock, workspace);
}

int ZrMgr::CheckInObjects(ZrFootPrintList* prints, ZrDepthMode depth, unsigned short mode, void* argument) {
  return CheckInObjects(prints, ZrLockSpec(mode, depth), argument);
}

int ZrMgr::CheckInObjects(ZrFootPrintList* prints, const ZrLockSpec& lock, void* argument) {
  if (prints == nullptr || prints->GetCount() == 0) return 0;
  MgrSection section(this);
  ZrFootPrint first;
  const int got = prints->Get(0ul, first);
  if (got < 0) return got;
  ZrBucket* bucket = nullptr;
  if (GetBucket(first.source.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  return bucket->UnCheck(prints, &lock, static_cast<const ZrCheckOutRecord*>(argument));
}

int ZrMgr::MoveObject(ZrFootPrintList* prints) {
  if (prints == nullptr || prints->GetCount() == 0) return 0;
  ZrFootPrint first;
  const int got = prints->Get(0ul, first);
  if (got < 0) return got;
  ZrBucket* bucket = nullptr;
  if (GetBucket(first.source.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  // The bucket leaves a persistent foot print at each old place, handing
  // those of other classes on to their buckets.
  return bucket->ConvertFootPrints(prints);
}

int ZrMgr::ClearBufferCache(ZrTransactionResource* resource) {
  MgrSection section(this);
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  ZrBufferCollection* buffers = resource->GetBufferCollection();
  return buffers != nullptr ? buffers->ClearCache(nullptr) : 0;
}

int ZrMgr::Drop(const ZrRef& ref, ZrObject* object, ZrTransactionResource* resource, unsigned short flag) {
  MgrSection section(this);
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  ZrAutoSync resourceLock(resource);
  int result = 0;
  ZrObjectSpace& space = GetObjectSpace(resource);
  {
    SpaceLock spaceLock(space);
    ZrPtr2SurrTuple* entry = nullptr;
    int found = 0;
    space.nts_IsInList(ref.id, entry, found);
    ZrObject* held = found != 0 && entry != nullptr ? entry->object : nullptr;
    // Another object under the same id is not this one's to drop.
    if (held != nullptr && (object == nullptr || object == held) && space.nts_Remove(ref.id, held) < 0)
      result = ERR_ZR_OBJECT_NOT_ASSIGNED;
  }
  // The resource's reference to the object in the object manager goes too;
  // an object the manager does not know has nothing to give back.
  ZrObjMgr* objects = admin_ != nullptr ? admin_->GetObjMgr() : nullptr;
  if (flag != 0 && objects != nullptr) {
    const int released = objects->UnregisterClient(resource, nullptr, 0, ref, 0, 1);
    if (released < 0 && released != ERR_ZR_NO_DESCRIPTOR && released != ERR_ZR_NO_CLIENT_ENTRY && result == 0)
      result = released;
  }
  return result;
}

int ZrMgr::LinkClassDict(ZrClassDict* dictionary) {
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  if (resource == nullptr) return 0;
  if (dictionary == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The transaction is read under the resource's lock; the registration
  // takes the transaction's own lock, which comes before any resource's.
  ZrTransaction* transaction = nullptr;
  {
    ZrAutoSync resourceLock(resource);
    transaction = resource->GetTransaction();
  }
  if (transaction == nullptr || transaction->GetResource(dictionary) != nullptr) return 0;
  // A link made meanwhile by another thread is the same link.
  const int linked = transaction->RegisterResource(dictionary, nullptr, nullptr);
  return linked < 0 && linked != ERR_ZR_RESOURCE_REGISTERED ? linked : 0;
}
