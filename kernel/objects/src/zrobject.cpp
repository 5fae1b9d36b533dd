// The persistent object: the hook protocol around every extensible
// operation, the link count (Remember, Forget), the switch to the object's
// transaction for a call, the effective lock and watch requests, and
// the workers that talk to the transaction resource and to the bucket
// registry's object door. Moves, copies and check-outs to another base run
// between internal transactions of both resources; the write-back and the
// check-in of a workspace object run in the workspace's write-back frame;
// the index-member batch waits for the executable collections.
#include "zrobject.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "transact.h"

#include "zradmin.h"
#include "zrbase.h"
#include "zrcbmgr.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrfactab.h"
#include "zrmetatype.h"
#include "zrmemfile.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrnoclass.h"
#include "zrobjcodes.h"
#include "zrobjreg.h"
#include "zrexcoll.h"
#include "zrplainlock.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrstring.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"
#include "zrtrares.h"
#include "zrtls.h"
#include "zrtransaction.h"
#include "zrworkspace.h"

namespace {

const uint32_t kMark = 0x80000000u;
const uint32_t kMaxLinks = 0x7fff;

// Atomic: databases opening at once join the object door, each setting it.
std::atomic<ZrObjectRegistry*>& InstalledRegistry() {
  static std::atomic<ZrObjectRegistry*> registry{nullptr};
  return registry;
}

// The objects' state section (link count, mark, identifier): section 12 of
// the process thread manager; a process without one uses a recursive lock
// of its own.
const char* const kEnterText = "ZrObject::BeginCriticalSection";
const char* const kLeaveText = "ZrObject::EndCriticalSection";

ZrOwnedLock& FallbackSection() {
  static ZrOwnedLock section;
  return section;
}

void EnterSection(ZrThreadMgr* manager) {
  if (manager != nullptr)
    manager->BeginCriticalSection(ZrThreadMgr::ZrCSZrObject, kEnterText);
  else
    FallbackSection().lock();
}

void LeaveSection(ZrThreadMgr* manager) {
  if (manager != nullptr)
    manager->EndCriticalSection(ZrThreadMgr::ZrCSZrObject, kLeaveText);
  else
    FallbackSection().unlock();
}

class StateSection {
 public:
  StateSection() : manager_(ZrRoot::ThreadMgr()) { EnterSection(manager_); }
  ~StateSection() { LeaveSection(manager_); }
  StateSection(const StateSection&) = delete;
  StateSection& operator=(const StateSection&) = delete;

 private:
  ZrThreadMgr* manager_;  // the one entered, also when the root changes meanwhile
};

// The bucket registry's critical section (11) of a base for a scope;
// nothing without a registry.
class RegistrySection {
 public:
  explicit RegistrySection(ZrBase* base) : registry_(RegistryOf(base)) {
    if (registry_ != nullptr) registry_->BeginCriticalSection();
  }
  ~RegistrySection() {
    if (registry_ != nullptr) registry_->EndCriticalSection();
  }
  RegistrySection(const RegistrySection&) = delete;
  RegistrySection& operator=(const RegistrySection&) = delete;

 private:
  static ZrMgr* RegistryOf(ZrBase* base) {
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    return admin != nullptr ? admin->GetZrMgr() : nullptr;
  }
  ZrMgr* registry_;
};

// The base whose reader the thread's innermost ZrForgetReader holds.
thread_local const ZrBase* forgetReader = nullptr;

ZrTransactionBehavior Behaviour() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetTransactionBehavior() : ZrNoTransactionBehavior;
}

// The object's transaction made the base's current one for a call when both
// exist and differ (behaviour 2 only, else -4007); restored on every exit.
class ObjectCall {
 public:
  // With `given` the transaction is made current also when the base has
  // none (assigning with an explicit transaction).
  ObjectCall(ZrBase* base, ZrTransaction* transaction, bool given = false) {
    if (base == nullptr || transaction == nullptr) return;
    ZrTransaction* current = base->CurrentTransaction();
    if ((current == nullptr && !given) || current == transaction) return;
    if (Behaviour() != ZrMultipleTransactions) {
      result_ = ERR_ZR_NOT_CURRENT;
      return;
    }
    base_ = base;
    previous_ = base->SetCurrentTransaction(transaction);
  }
  ~ObjectCall() {
    if (base_ != nullptr) base_->SetCurrentTransaction(previous_);
  }
  int Result() const { return result_; }

 private:
  ZrBase* base_ = nullptr;
  ZrTransaction* previous_ = nullptr;
  int result_ = 0;
};

// Step 3 of the hook protocol: a negative worker result wins, a zero hook
// result takes the worker's.
int Combine(int hook, int worker) { return worker < 0 || hook == 0 ? worker : hook; }
int Public(int result) { return result == ZrObject::kSkip ? 0 : result; }

// A lock or watch request given explicitly is refused by a batch
// resource and by a shadow resource inside a shadow batch.
int RefusesSpecs(const ZrTransactionResource* resource) {
  if (resource == nullptr) return 0;
  return resource->GetKind() != ZrTransactionResource::kShadow || resource->IsInShadowBatch();
}

}  // namespace

ZrObjectRegistry* ZrGetObjectRegistry(ZrBase*) { return InstalledRegistry(); }

ZrObjectRegistry* ZrSetObjectRegistry(ZrObjectRegistry* registry) { return InstalledRegistry().exchange(registry); }

// ---- ZrClassIdentifier

namespace {
bool SameSchema(const ZrString* a, const ZrString* b) {
  if (a == b) return true;
  const ZrString& left = a != nullptr ? *a : ZrString::EmptyString();
  const ZrString& right = b != nullptr ? *b : ZrString::EmptyString();
  if (left.IsEmpty() && right.IsEmpty()) return true;
  return (left == right) != 0;
}
}  // namespace

ZrClassIdentifier::ZrClassIdentifier() : classId_(0, 0), schema_(nullptr) {}

ZrClassIdentifier::ZrClassIdentifier(unsigned short version, unsigned short number, const ZrString* schema)
    : classId_(number, version), schema_(schema) {}

ZrClassIdentifier::ZrClassIdentifier(const ZrClassId& id, const ZrClassDict* dictionary)
    : classId_(id), schema_(dictionary != nullptr ? &dictionary->GetAssocName() : nullptr) {}

int ZrClassIdentifier::operator==(const ZrClassIdentifier& other) const {
  if (classId_.number != other.classId_.number || classId_.version != other.classId_.version) return 0;
  if (!ZrClassDict::IsUserClassId(classId_)) return 1;
  return SameSchema(schema_, other.schema_) ? 1 : 0;
}

int ZrClassIdentifier::EqualWithoutVersion(const ZrClassIdentifier& other) const {
  if (classId_.number != other.classId_.number) return 0;
  if (!ZrClassDict::IsUserClassId(classId_)) return 1;
  return SameSchema(schema_, other.schema_) ? 1 : 0;
}

const ZrString& ZrClassIdentifier::GetSchemaName() const {
  return schema_ != nullptr ? *schema_ : ZrString::EmptyString();
}

// ---- ZrObject: construction

const ZrClassIdentifier ZrObject::ClassIdentifier(0, 0, nullptr);

ZrObject::ZrObject() = default;

ZrObject::ZrObject(ZrBase* base, const ZrObjId* id, ZrPtr2SurrTuple*& tuple) : base_(base) {
  if (id != nullptr) id_ = *id;
  if (base == nullptr) return;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource != nullptr) resource_ = resource;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr || resource == nullptr) return;
  ZrObjId entered = id_;
  if (registry->AssignObjectId(resource, this, entered) == 0) {
    if (id == nullptr) id_ = entered;
    // The entry goes back to the maker's caller (a binding marks an object
    // that stands for its stored self there); the shared "no entry"
    // location is left alone.
    if (&tuple != &ZrNoSurrTuple) tuple = registry->EntryOf(resource, this, id_);
  } else if (id == nullptr) {
    resource_ = static_cast<const ZrTransactionResource*>(nullptr);
  }
}

ZrObject::ZrObject(const ZrObject& other) : ZrCallbackBase(other), typeHandle_(other.typeHandle_) {}

ZrObject::~ZrObject() {
  ZrTransaction* transaction = nullptr;
  ZrTransactionResource* resource = resource_.GetTransactionResource(transaction);
  if (HasObjectId() && base_ != nullptr && resource != nullptr && base_->GetState() == ZrBaseOpened) {
    ObjectCall call(base_, transaction);
    if (call.Result() == 0) {
      ZrRef reference(id_, 0, ZrClassId());
      resource->ForgetObject(reference, this, 0);
    }
  }
  resource_ = ZrTransactionResourceHandle();  // empty, as a null resource makes it
  delete keyImage_;
}

void ZrObject::SetKeyImage(MemFile* image) {
  if (image == keyImage_) return;
  delete keyImage_;
  keyImage_ = image;
}

void ZrObject::Bind(ZrTransactionResource* resource) {
  resource_ = resource;
  base_ = resource != nullptr ? resource->GetBase() : nullptr;
}

ZrMetaTypeHandle* ZrObject::GetMetaTypeHandle() {
  const ZrClassIdentifier& own = GetClassIdentifier();
  const bool generic = &own == &ClassIdentifier;
  ZrMetaTypeHandle* cached = typeHandle_;
  if (cached != nullptr && !generic && cached != &ZrNoMetaTypeHandle &&
      cached->GetOwnClassId().number != own.GetLocalClassId().number)
    cached = nullptr;
  if (cached != nullptr) return cached;
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  if (dict == nullptr || dict->GetHandle(handle, own) < 0 || handle == nullptr) handle = &ZrNoMetaTypeHandle;
  typeHandle_ = handle;
  return handle;
}

ZrMetaType* ZrObject::GetMetaType() {
  ZrMetaTypeHandle* handle = GetMetaTypeHandle();
  return handle != &ZrNoMetaTypeHandle ? handle->GetClassDesc() : nullptr;
}

const ZrClassId& ZrObject::GetClassId() { return GetMetaTypeHandle()->GetDescId(); }

// ---- Identity and base-class answers

ZrRef& ZrObject::GetID(ZrRef& reference) {
  const ZrClassId& classId = GetClassId();
  StateSection section;
  reference.id = id_;
  reference.classId = classId;
  return reference;
}
const ZrClassIdentifier& ZrObject::GetClassIdentifier() const { return ClassIdentifier; }
ZrObject* ZrObject::cast2ZrObject() { return this; }
d_Object* ZrObject::Cast2d_Object() { return nullptr; }
void* ZrObject::GetBaseAddress() { return this; }
void* ZrObject::GetAddressPoint(const ZrClassIdentifier& identifier) {
  return identifier.EqualWithoutVersion(GetClassIdentifier()) ? this : nullptr;
}
void* ZrObject::GetRepAddress() { return nullptr; }
void* ZrObject::GetStartAddress() { return this; }
void ZrObject::Activate() {}
void ZrObject::DeActivate() {}

int ZrObject::GetInfo(ZrString* text) {
  if (text == nullptr) return 0;
  StateSection section;
  if (ZrTypeMgr* types = base_ != nullptr ? base_->GetTypeMgr() : nullptr) {
    *text = ZrString();
    types->PrintToZrString(kZrTypeObjId, *text, &id_, nullptr, 1);
    return 0;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "(%u-%lu#%lu)", static_cast<unsigned>(id_.high),
                static_cast<unsigned long>(id_.low), static_cast<unsigned long>(id_.base));
  *text = buffer;
  return 0;
}

void ZrObject::BeginCriticalSection(ZrBase*) { EnterSection(ZrRoot::ThreadMgr()); }
void ZrObject::EndCriticalSection(ZrBase*) { LeaveSection(ZrRoot::ThreadMgr()); }

void ZrObject::SetMark() {
  StateSection section;
  state_ |= kMark;
}

void ZrObject::ClearMark() {
  StateSection section;
  state_ &= ~kMark;
}

// ---- Link count

int ZrObject::Remember() {
  void* context = nullptr;
  const int hook = PreRemember(&context);
  if (hook < 0) return hook;
  if (hook == kSkip) return static_cast<int>(GetLinkCount());
  int result;
  {
    StateSection section;
    if (GetLinkCount() > kMaxLinks - 1) {
      result = ERR_ZR_LINK_COUNT_MAX;
    } else {
      ++state_;
      result = static_cast<int>(GetLinkCount());
    }
  }
  PostRemember(result, context);
  return result;
}
int ZrObject::PreRemember(void**) { return 0; }
void ZrObject::PostRemember(int, void*) {}

int ZrObject::Forget(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  const int hook = PreForget(lock, watch);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  ZrTransaction* transaction = nullptr;
  ZrTransactionResource* resource = resource_.GetTransactionResource(transaction);
  ObjectCall call(base_, transaction);
  if (call.Result() < 0) return call.Result();
  uint32_t links;
  {
    StateSection section;
    links = GetLinkCount();
  }
  if (links == 0) return -1;
  // Everything that reads the object happens while this call still holds
  // its link: once it is given back, another thread's Forget may destroy
  // the object.
  ZrBase* base = base_;
  const ZrLockSpec* effectiveLock = resource != nullptr ? resource->GetEffectiveLockSpec(lock) : nullptr;
  const ZrWatchSpec* effectiveWatch = resource != nullptr ? resource->GetEffectiveWatchSpec(watch) : nullptr;
  const bool specs = effectiveLock != nullptr || effectiveWatch != nullptr;
  const bool identified = HasObjectId();
  std::optional<MTXChecker> reader;
  std::optional<RegistrySection> registrySection;
  ZrCollectList* collecting = nullptr;
  bool askedForList = false;  // asked with nothing between that could change the answer
  auto guard = [&](bool destroying) {
    if (resource == nullptr) return;
    if (!registrySection) {
      // A null base enters no reader, nor does one whose reader the scope holds.
      if (base != forgetReader) reader.emplace("ZrObject::Forget", 0, base);
      registrySection.emplace(base);
    }
    // The releases of a destroyed object are collected for the resource
    // (remote bases give a collect list) and processed at the end.
    if (destroying && identified && collecting == nullptr && !askedForList) {
      collecting = resource->GetCollectList(ZrTLSMine(), 1);
      if (collecting != nullptr) collecting->StartCollect();
      askedForList = true;
    }
  };
  if (specs || links == 1) guard(links == 1);
  int unlocked = 0;
  if (resource != nullptr && identified && specs) {
    unlocked = Unlock(effectiveLock, effectiveWatch);
    askedForList = false;  // the unlock may have given the thread a list
  }
  int result;
  bool last;  // this call took the last link: only it destroys the object
  {
    StateSection section;
    if (GetLinkCount() == 0) {
      result = -1;  // another caller gave back a link that was not its own
      last = false;
    } else {
      --state_;
      result = static_cast<int>(GetLinkCount());
      last = result == 0;
    }
  }
  if (unlocked < 0 && result >= 0) result = unlocked;
  if (last) {
    guard(true);
    DeActivate();
    // Without any registration there is nothing to remove for the object.
    ZrCallbackMgr* watches = GetWatches();
    if (watches != nullptr && !watches->IsEmpty()) {
      ZrRef reference;
      GetID(reference);
      const bool dictionary = base != nullptr && base->IsDictionary() != 0;
      watches->Forget(reference, dictionary ? nullptr : resource);
    }
    delete this;
  }
  if (collecting != nullptr) collecting->EndCollect(1);
  return result;
}
int ZrObject::PreForget(const ZrLockSpec*, const ZrWatchSpec*) { return 0; }

ZrForgetReader::ZrForgetReader(ZrBase* base) : base_(base), outer_(forgetReader) {
  if (ZrThreadMgr* threads = base != nullptr ? base->ThreadMgr() : nullptr) threads->BeginReader("ZrObject::Forget");
  forgetReader = base;
}

ZrForgetReader::~ZrForgetReader() {
  forgetReader = outer_;
  if (ZrThreadMgr* threads = base_ != nullptr ? base_->ThreadMgr() : nullptr) threads->EndReader("ZrObject::Forget");
}

// ---- Store and delete

int ZrObject::Store(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  // Under behaviour 2 the hooks run in the object's transaction, as the
  // worker does: a hook that reaches the database (a user's store locks
  // the users' extent) would otherwise act for the thread's transaction
  // and conflict with its own object's.
  std::optional<ObjectCall> call;
  if (Behaviour() == ZrMultipleTransactions) call.emplace(base_, GetTransaction(), true);
  void* context = nullptr;
  const int hook = PreStore(depth, lock, watch, &context);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  const int result = Combine(hook, _Store(depth, lock, watch));
  PostStore(result, depth, lock, watch, context);
  return Public(result);
}
int ZrObject::PreStore(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostStore(int, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void*) {}

int ZrObject::_Store(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  // 1. and 2.
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ObjectCall call(base_, GetTransaction());
  if (call.Result() < 0) return call.Result();
  // 3. The requests the store uses.
  ZrTransactionResource* resource = base_->CurrentTransactionResource();
  if (resource == nullptr) resource = GetTransactionResource();
  const ZrLockSpec* effectiveLock = resource != nullptr ? resource->GetEffectiveLockSpec(lock) : base_->EvalLock(lock);
  const ZrWatchSpec* effectiveWatch =
      resource != nullptr ? resource->GetEffectiveWatchSpec(watch) : base_->EvalWatch(watch);
  if ((effectiveLock != nullptr || effectiveWatch != nullptr) && RefusesSpecs(resource))
    return ERR_ZR_BATCH_NOT_SUPPORTED;
  // 4.
  ShareExclusiveChecker guard("ZrObject::_Store", base_, resource, 0, 1);
  if (base_->GetState() != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  // 5. and 6. Inside a transaction the store waits for the commit.
  if (resource != nullptr && resource->GetLevel() > 0) {
    int result = MarkModified();
    if (result == 0) result = resource->CountOperation();
    if (result == 0) return depth != FLAT ? WRN_ZR_STORED_FLAT : 0;
    if (result != WRN_ZR_SHADOW_WRITE_THROUGH) return result;
  }
  // 7. The immediate store.
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrWatchSpec copy = effectiveWatch != nullptr ? *effectiveWatch : ZrWatchSpec();
  unsigned short onObject = 0;
  if (effectiveWatch != nullptr && !copy.watched.IsValid()) {
    GetID(copy.watched);
    onObject = 1;
  }
  return registry->StoreObjects(resource, this, depth, effectiveLock, effectiveWatch != nullptr ? &copy : nullptr,
                                onObject);
}

int ZrObject::Delete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  // The hooks' transaction, as in Store.
  std::optional<ObjectCall> call;
  if (Behaviour() == ZrMultipleTransactions) call.emplace(base_, GetTransaction(), true);
  void* context = nullptr;
  const int hook = PreDelete(depth, lock, watch, &context);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  const int result = Combine(hook, _Delete(depth, lock, watch));
  PostDelete(result, depth, lock, watch, context);
  return Public(result);
}
int ZrObject::PreDelete(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostDelete(int, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void*) {}

int ZrObject::_Delete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (base_ == nullptr || !HasObjectId()) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ObjectCall call(base_, GetTransaction());
  if (call.Result() < 0) return call.Result();
  ZrTransactionResource* resource = base_->CurrentTransactionResource();
  if (resource == nullptr) resource = GetTransactionResource();
  const ZrLockSpec* effectiveLock = resource != nullptr ? resource->GetEffectiveLockSpec(lock) : base_->EvalLock(lock);
  const ZrWatchSpec* effectiveWatch =
      resource != nullptr ? resource->GetEffectiveWatchSpec(watch) : base_->EvalWatch(watch);
  if ((effectiveLock != nullptr || effectiveWatch != nullptr) && RefusesSpecs(resource))
    return ERR_ZR_BATCH_NOT_SUPPORTED;
  ShareExclusiveChecker guard("ZrObject::_Delete", base_, resource, 0, 1);
  if (resource != nullptr && resource->GetLevel() > 0) {
    int result = resource->RegisterDelete(this);
    if (result == 0) {
      if (depth != FLAT) result = WRN_ZR_DELETED_FLAT;
      // A newly added object gives the set one link.
      if (resource->IsOptimistic()) resource->AddReadConsistentObject(this);
    }
    if (result != WRN_ZR_SHADOW_WRITE_THROUGH) return result;
  }
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrWatchSpec copy = effectiveWatch != nullptr ? *effectiveWatch : ZrWatchSpec();
  if (effectiveWatch != nullptr && !copy.watched.IsValid()) GetID(copy.watched);
  const int result =
      registry->DeleteObjectOf(resource, this, depth, effectiveLock, effectiveWatch != nullptr ? &copy : nullptr);
  if (result >= 0) {
    StateSection section;
    id_.base = 0;
  }
  return result;
}

// ---- Refresh, lock, watch

int ZrObject::Refresh(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  void* context = nullptr;
  const int hook = PreRefresh(lock, watch, &context);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  const int result = Combine(hook, _Refresh(lock, watch));
  PostRefresh(result, lock, watch, context);
  return Public(result);
}
int ZrObject::PreRefresh(const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostRefresh(int, const ZrLockSpec*, const ZrWatchSpec*, void*) {}

int ZrObject::_Refresh(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ObjectCall call(base_, GetTransaction());
  if (call.Result() < 0) return call.Result();
  ZrTransactionResource* resource = base_->CurrentTransactionResource();
  if (resource == nullptr) resource = GetTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  ShareExclusiveChecker guard("ZrObject::_Refresh", base_, resource, 1, 0);
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrRef reference;
  return registry->LockWatchObject(resource, GetID(reference), resource->GetEffectiveLockSpec(lock),
                                   resource->GetEffectiveWatchSpec(watch));
}

int ZrObject::Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  void* context = nullptr;
  const int hook = PreLock(lock, watch, &context);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  const int result = Combine(hook, _LockWatch(lock, watch));
  PostLock(result, lock, watch, context);
  return Public(result);
}
int ZrObject::PreLock(const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostLock(int, const ZrLockSpec*, const ZrWatchSpec*, void*) {}

int ZrObject::Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  void* context = nullptr;
  const int hook = PreUnlock(lock, watch, &context);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  const int result = Combine(hook, _UnlockWatch(lock, watch));
  PostUnlock(result, lock, watch, context);
  return Public(result);
}
int ZrObject::PreUnlock(const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostUnlock(int, const ZrLockSpec*, const ZrWatchSpec*, void*) {}

int ZrObject::Watch(const ZrWatchSpec* watch) {
  void* context = nullptr;
  const int hook = PreWatch(watch, &context);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  const int result = Combine(hook, _LockWatch(reinterpret_cast<const ZrLockSpec*>(-1), watch));
  PostWatch(result, watch, context);
  return Public(result);
}
int ZrObject::PreWatch(const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostWatch(int, const ZrWatchSpec*, void*) {}

int ZrObject::UnsetWatch(const ZrWatchSpec* watch) {
  void* context = nullptr;
  const int hook = PreUnsetWatch(watch, &context);
  if (hook < 0) return hook;
  if (hook == kSkip) return 0;
  const int result = Combine(hook, _UnlockWatch(reinterpret_cast<const ZrLockSpec*>(-1), watch));
  PostUnsetWatch(result, watch, context);
  return Public(result);
}
int ZrObject::PreUnsetWatch(const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostUnsetWatch(int, const ZrWatchSpec*, void*) {}

namespace {

// The shared part of _LockWatch and _UnlockWatch: the effective requests of
// the object's resource, the watch copied and pointed at the object.
struct LockWatchCall {
  const ZrLockSpec* lock = nullptr;
  ZrWatchSpec watch;
  bool hasWatch = false;
  unsigned short onObject = 0;
};

LockWatchCall Prepare(ZrObject* object, ZrTransactionResource* resource, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch) {
  LockWatchCall call;
  call.lock = resource->GetEffectiveLockSpec(lock);
  const ZrWatchSpec* effective = resource->GetEffectiveWatchSpec(watch);
  if (effective != nullptr) {
    call.hasWatch = true;
    call.watch = *effective;
    if (!call.watch.watched.IsValid()) {
      object->GetID(call.watch.watched);
      if (call.watch.methodRef.GetObject() == nullptr) call.watch.methodRef = ZrMethodRef(object);
      call.onObject = 1;
    }
  }
  return call;
}

}  // namespace

int ZrObject::_LockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrTransactionResource* resource = GetTransactionResource();
  ShareExclusiveChecker guard("ZrObject::_LockWatch", base_, resource, 1, 0);
  ObjectCall switched(base_, GetTransaction());
  if (switched.Result() < 0) return switched.Result();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  const LockWatchCall call = Prepare(this, resource, lock, watch);
  if (call.lock == nullptr && !call.hasWatch) return 0;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrRef reference;
  return registry->LockRef(GetID(reference), call.lock, call.hasWatch ? &call.watch : nullptr, resource,
                           call.onObject);
}

int ZrObject::_UnlockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrTransactionResource* resource = GetTransactionResource();
  ShareExclusiveChecker guard("ZrObject::_UnlockWatch", base_, resource, 1, 0);
  ObjectCall switched(base_, GetTransaction());
  if (switched.Result() < 0) return switched.Result();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  const LockWatchCall call = Prepare(this, resource, lock, watch);
  if (call.lock == nullptr && !call.hasWatch) return 0;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrRef reference;
  GetID(reference);
  RegistrySection section(base_);
  return registry->UnlockObject(reference, call.lock, call.hasWatch ? &call.watch : nullptr, resource,
                                call.onObject);
}

// ---- Assigning

int ZrObject::CheckBehaviour(ZrTransaction* transaction) {
  ZrRoot* root = ZrBase::ZARN();
  ZrTransaction* current = root != nullptr ? root->CurrentTransaction() : nullptr;
  bool fits;
  switch (Behaviour()) {
    case ZrMultipleTransactions: fits = transaction != nullptr && current == nullptr; break;
    case ZrSingleTransaction: fits = transaction == nullptr && current != nullptr; break;
    case ZrNoTransactionBehavior: fits = transaction == nullptr && current == nullptr; break;
    default: fits = false; break;
  }
  if (fits || ZrClassDict::IsMetaClassId(GetClassIdentifier().GetLocalClassId())) return 0;
  return ERR_ZR_WRONG_BEHAVIOUR;
}

int ZrObject::Assign(ZrBase* base, ZrTransaction* transaction) {
  const int checked = CheckBehaviour(transaction);
  return checked < 0 ? checked : _Assign(base, transaction);
}

int ZrObject::AssignWithObjectId(const ZrObjId& id, ZrBase* base, ZrTransaction* transaction) {
  const int checked = CheckBehaviour(transaction);
  return checked < 0 ? checked : AssignWorker(&id, base, transaction);
}

int ZrObject::_Assign(ZrBase* base, ZrTransaction* transaction) { return AssignWorker(nullptr, base, transaction); }

int ZrObject::AssignWorker(const ZrObjId* id, ZrBase* base, ZrTransaction* transaction) {
  // Until the bucket registry's object door is there, assigning binds the
  // base and its current resource alone (the dictionary's bootstrap
  // objects live so).
  if (ZrGetObjectRegistry(base) == nullptr) {
    StateSection section;
    base_ = base;
    ZrTransactionResource* current = base != nullptr ? base->CurrentTransactionResource() : nullptr;
    if (current != nullptr) resource_ = current;
    if (id != nullptr) id_ = *id;
    return 0;
  }
  // 1. and 2.
  if (id != nullptr && HasObjectId()) return ERR_ZR_ALREADY_ASSIGNED;
  if (base == nullptr) return base_ == nullptr ? ERR_ZR_OBJECT_NOT_ASSIGNED : ERR_ZR_ALREADY_ASSIGNED;
  if (base_ != nullptr) return ERR_ZR_ALREADY_ASSIGNED;
  // 3. The given transaction made current for the call.
  ObjectCall call(base, transaction, true);
  if (call.Result() < 0) return call.Result() == ERR_ZR_NOT_ASSIGNED_TRANSACTION ? ERR_ZR_INVALID_PARAMETER : call.Result();
  ZrObjId entered = id != nullptr ? *id : id_;
  // Where surrogates come in blocks, a new one is drawn from the admin's
  // current block under the reader lock; when that block is used up, the
  // fetch of the next one writes the root block through the
  // file-transaction manager that concurrent loads read through, so it runs
  // under the writer lock, before the reader lock is taken. Unlimited
  // surrogates are left to the registry.
  // A surrogate drawn from the block keeps the reader lock for step 4.
  std::optional<MTXChecker> guard;
  if (entered.low == 0 && entered.high == 0 && base->CurrentTransactionResource() != nullptr) {
    ZrAdmin* admin = base->GetAdmin();
    int drawn = -1;
    if (admin != nullptr) {
      guard.emplace("ZrObject::_Assign", 0, base);
      if (base->GetState() != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
      drawn = admin->TakeSurrFromBlock(entered, false);
    }
    if (drawn == 0) {
      guard.reset();
      MTXChecker writer("ZrObject::_Assign", 1, base);
      if (base->GetState() != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
      entered = admin->GetNextSurr();
      if (entered.low == 0 && entered.high == 0) {
        const int last = base->GetLastBaseError(base->CurrentTransactionResource());
        return last < 0 ? last : ERR_ZR_OBJECT_NOT_ASSIGNED;
      }
    }
  }
  // 4.
  if (!guard) guard.emplace("ZrObject::_Assign", 0, base);
  if (base->GetState() != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  // 5. Into the resource's object space, inside the registry's section.
  RegistrySection registrySection(base);
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry != nullptr) {
    if (resource == nullptr) return ERR_ZR_NOT_ASSIGNED_TRANSACTION;
    if (base->GetAdmin() == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
    const int result = registry->AssignObjectId(resource, this, entered);
    if (result < 0) {
      const int last = base->GetLastBaseError(resource);
      return last < 0 ? last : ERR_ZR_OBJECT_NOT_ASSIGNED;
    }
  }
  // 6. Unless another thread was quicker.
  StateSection section;
  if (base_ != nullptr) {
    if (resource != nullptr) resource->ForgetObject(ZrRef(entered, 0, ZrClassId()), this, 0);
    return ERR_ZR_ALREADY_ASSIGNED;
  }
  base_ = base;
  resource_ = resource;
  typeHandle_ = nullptr;
  id_ = entered;
  return 0;
}

int ZrObject::UnAssign() {
  if (base_ == nullptr) return 0;
  ObjectCall call(base_, GetTransaction());
  if (call.Result() < 0) return call.Result();
  MTXChecker guard("ZrObject::UnAssign", 0, base_);
  RegistrySection registrySection(base_);
  ZrTransactionResource* resource = GetTransactionResource();
  {
    StateSection section;
    resource_ = static_cast<const ZrTransactionResource*>(nullptr);
    base_ = nullptr;
    typeHandle_ = nullptr;
  }
  if (resource != nullptr) resource->ForgetObject(ZrRef(id_, 0, ZrClassId()), this, 0);
  StateSection section;
  id_ = ZrObjId();
  return 0;
}

// ---- Work through the resource

int ZrObject::MarkModified() {
  ZrTransactionResource* resource = GetTransactionResource();
  return resource != nullptr ? resource->RegisterStore(this) : ERR_ZR_NO_RESOURCE;
}

int ZrObject::Load() {
  ZrTransactionResource* resource = GetTransactionResource();
  if (resource == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  return resource->LoadObject(this);
}

int ZrObject::MakeReadConsistent() {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  MTXChecker guard("ZrObject::MakeReadConsistent", 0, base_);
  ObjectCall call(base_, GetTransaction());
  if (call.Result() < 0) return call.Result();
  ZrTransactionResource* resource = base_->CurrentTransactionResource();
  if (resource == nullptr || resource->GetLevel() == 0) return ERR_ZR_LEVEL_ZERO;
  // A newly added object gives the set one link; a known one is left.
  const int added = resource->AddReadConsistentObject(this);
  return added == ERR_ZR_NOT_ALLOWED ? 0 : added;
}

unsigned short ZrObject::IsStored() {
  ZrTransactionResource* resource = GetTransactionResource();
  if (base_ == nullptr || base_->GetAdmin() == nullptr) return 0;
  ZrRef reference;
  return base_->GetAdmin()->IsStored(resource, GetID(reference)) != 0 ? 1 : 0;
}

int ZrObject::GetObjectInfo(ZrObjectState& state) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrAdmin* admin = base_->GetAdmin();
  if (admin == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrRef reference;
  GetID(reference);
  return admin->GetObjectInfo(reference, &state);
}

// ---- Index members: one-element batches of the batch layer.

namespace {

// A one-element batch of the object with an index-member operation: the
// code of the first element that has one stands for a batch warning or
// failure, another positive batch result is success.
template <typename Operation>
int IndexMemberBatch(ZrObject* object, const ZrString& member, const ZrParameterSet* parameters) {
  ZrRoot* root = ZrBase::ZARN();
  const bool explicitTransactions = root != nullptr && root->GetTransactionBehavior() == 2;
  ZrExecutableCollection batch(object->GetBase(), explicitTransactions ? object->GetTransaction() : nullptr);
  int result = batch.Add(object);
  if (result < 0) return result;
  Operation operation(&member, parameters, ZrContinueOnError);
  result = batch.Apply(&operation);
  if (result == WRN_ZR_APPLY || result == ERR_ZR_APPLY) {
    ZrExecutableCollectionIterator elements(batch);
    return elements.SetToFirstNonZero(0) == 0 ? elements.CurrentErrCode() : result;
  }
  return result < 0 ? result : 0;
}

}  // namespace

int ZrObject::IndexMember(const ZrString& member, const ZrParameterSet* parameters) {
  return IndexMemberBatch<ZrIndexMemberOperation>(this, member, parameters);
}
int ZrObject::PreIndexMember(const ZrString&, const ZrParameterSet*, void**) { return 0; }
void ZrObject::PostIndexMember(int, const ZrString&, const ZrParameterSet*, void*) {}
int ZrObject::UnIndexMember(const ZrString& member, const ZrParameterSet* parameters) {
  return IndexMemberBatch<ZrUnIndexMemberOperation>(this, member, parameters);
}
int ZrObject::PreUnIndexMember(const ZrString&, const ZrParameterSet*, void**) { return 0; }
void ZrObject::PostUnIndexMember(int, const ZrString&, const ZrParameterSet*, void*) {}

// ---- Transfers to another base

namespace {

// An internal transaction on one resource: begun through the resource's
// storage transaction manager, committed or aborted once.
class InternalTransaction {
 public:
  explicit InternalTransaction(ZrTransactionResource* resource) : resource_(resource) {}
  ~InternalTransaction() { Abort(); }
  InternalTransaction(const InternalTransaction&) = delete;
  InternalTransaction& operator=(const InternalTransaction&) = delete;

  int Begin() {
    if (resource_ == nullptr) return ERR_ZR_NO_RESOURCE;
    manager_ = resource_->InternalTransaction();
    if (manager_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    const int result = manager_->Begin(resource_, 1, 1);
    if (result < 0) return result;
    open_ = true;
    return 0;
  }
  int Commit() {
    if (!open_) return 0;
    open_ = false;
    return manager_->Commit(resource_, 1, 1);
  }
  void Abort() {
    if (!open_) return;
    open_ = false;
    manager_->Abort(resource_, 1, 1);
  }
  bool IsOpen() const { return open_; }

 private:
  ZrTransactionResource* resource_;
  TransactionManager* manager_ = nullptr;
  bool open_ = false;
};

// The class number of the persistent foot print, the last of the kernel's
// system classes that a workspace writes back.
const uint16_t kFootPrintClass = 99;

bool IsTransferDepth(ZrDepthMode depth) { return depth == NO_ONDEMAND || depth == DEEP; }

// Under behaviour 1 or 2 the object's transaction must hold a resource for
// the other base.
int NeedsResourceFor(ZrTransaction* transaction, ZrBase* other) {
  if (Behaviour() == ZrNoTransactionBehavior) return 0;
  return transaction != nullptr && transaction->GetResource(other) != nullptr ? 0 : ERR_ZR_NO_RESOURCE;
}

}  // namespace

// Move, Copy and CheckOut: the transfer through the target's registry
// between internal transactions of both resources. A move then removes the
// source copies that the foot prints list; a check-out locks each object
// in its source under `lockMode` and lists it in the workspace's round.
int ZrObject::Transfer(ZrBase* target, ZrDepthMode depth, uint32_t options, bool move, ZrWorkspace* checkOut,
                       unsigned short lockMode) {
  // 2.
  ZrTransaction* transaction = GetTransaction();
  const int needs = NeedsResourceFor(transaction, target);
  if (needs < 0) return needs;
  // 3.
  ObjectCall call(base_, transaction);
  if (call.Result() < 0) return call.Result();
  ZrTransactionResource* source = GetTransactionResource();
  // The transfer binds a moved object to the target: the source is named
  // as it was before.
  ZrBase* const from = base_;
  // A workspace's guard comes before its parent's, as in the workspace's
  // own operations (the transfer takes it again for the workspace's
  // lookups).
  std::optional<MTXChecker> workspaceFirst;
  if (checkOut != nullptr) workspaceFirst.emplace("ZrObject::CheckOutD", 1, checkOut);
  ShareExclusiveChecker guard(checkOut != nullptr ? "ZrObject::CheckOut" : move ? "ZrObject::Move" : "ZrObject::Copy",
                              base_, source, 0, 1);
  ZrObjectRegistry* registry = ZrGetObjectRegistry(target);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // A check-out goes through the workspace's object manager, which locks
  // the object in the parent for the workspace.
  ZrAdmin* targetAdmin = checkOut != nullptr ? target->GetAdmin() : nullptr;
  ZrMgr* checkOutMgr = targetAdmin != nullptr ? targetAdmin->GetZrMgr() : nullptr;
  if (checkOut != nullptr && checkOutMgr == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // 4. Internal transactions outside a running transaction and on remote
  // bases.
  const bool idle = transaction == nullptr || transaction->GetLevel() == 0;
  InternalTransaction sourceLevel(source);
  InternalTransaction targetLevel(target->CurrentTransactionResource());
  if (idle || base_->GetCommMode() == ZrCommRemote) {
    const int begun = sourceLevel.Begin();
    if (begun < 0) return begun;
  }
  if (idle || target->GetCommMode() == ZrCommRemote) {
    const int begun = targetLevel.Begin();
    if (begun < 0) return begun;  // the source's level is aborted on the way out
  }
  // 5.
  ZrFootPrintList* prints = nullptr;
  int result = 0;
  if (checkOut != nullptr) {
    // The lock records the workspace by its name: the parent's check-out
    // property takes the identifier of its record of that workspace.
    ZrString name = checkOut->GetLogicalName();
    unsigned short mode = lockMode;
    result = checkOutMgr->TransferObjects(this, depth, checkOut->CheckOutList(), static_cast<unsigned short>(options),
                                          &mode, &name);
    registry->EndTransfer(from);
  } else {
    result = registry->TransferObjects(target, this, depth, prints, options);
    registry->EndTransfer(from);
  }
  // 6.
  if (result >= 0 && move) {
    if (target->GetCommMode() == ZrCommRemote && targetLevel.IsOpen()) {
      const int committed = targetLevel.Commit();
      if (committed < 0) result = committed;
    }
    if (result >= 0) {
      const int removed = registry->MoveObject(from, prints);
      if (removed < 0) result = removed;
    }
  }
  registry->DropFootPrints(prints);
  // 7. Both levels aborted on a failure (by their guards); else committed,
  // the target's first.
  if (result < 0) return result;
  const int targetCommit = targetLevel.Commit();
  if (targetCommit < 0) return targetCommit;
  const int sourceCommit = sourceLevel.Commit();
  // Inside a check-out round the commits leave the round's own levels
  // open and answer them: a check-out answers its transfer's result.
  if (checkOut != nullptr) return sourceCommit < 0 ? sourceCommit : result;
  if (sourceCommit != 0) return sourceCommit;
  return targetCommit != 0 ? targetCommit : result;
}

int ZrObject::Move(ZrBase* target, ZrDepthMode depth) {
  // 1.
  if (base_ == nullptr || target == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (!IsTransferDepth(depth)) return ERR_ZR_INVALID_PARAMETER;
  if (target == base_) return 0;
  return Transfer(target, depth, ZR_TRANSFER_MOVE, true);
}

int ZrObject::Copy(ZrBase* target, ZrDepthMode depth, int mode) {
  if (base_ == nullptr || target == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (!IsTransferDepth(depth)) return ERR_ZR_INVALID_PARAMETER;
  if (target == base_) return 0;
  ZrAdmin* admin = target->GetAdmin();
  if (admin == nullptr || admin->GetZrMgr() == nullptr) return ERR_ZR_INTERNAL;
  uint32_t options = ZR_TRANSFER_COPY;
  if (mode == -1 || mode == -2) options |= 0x1;
  if (mode == -2) depth = FLAT;
  if (mode != -3) options |= ZR_TRANSFER_COPY_FLAG;
  return Transfer(target, depth, options, false);
}

// The check-out runs inside the workspace's check-out round, whose foot
// print list it extends; the object moves into the workspace.
int ZrObject::CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags) {
  // 1.
  if (base_ == nullptr || workspace == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (!IsTransferDepth(depth) || static_cast<ZrBase*>(workspace) == base_) return ERR_ZR_INVALID_PARAMETER;
  if (workspace->GetParent() != base_) return ERR_ZR_WORKSPACE_PARENT_MISMATCH;
  if ((workspace->GetStateFlags() & ZrWorkspace::kCheckOutRunning) == 0) return ERR_ZR_CHECK_OUT_NOT_RUNNING;
  // 2. to 6.
  return Transfer(workspace, depth, ZR_TRANSFER_CHECK_OUT, false, workspace, flags);
}

// The write-back of the object with the check-in flag set, then the
// written-back objects leave the workspace and are released in the parent.
int ZrObject::CheckIn(ZrDepthMode depth) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrWorkspace* workspace = base_->cast2ZrWorkspace();
  if (base_->IsWorkspace() == 0 || workspace == nullptr) return ERR_ZR_NOT_IN_WORKSPACE;
  ZrBase* parent = workspace->GetParent();
  const int needs = NeedsResourceFor(GetTransaction(), parent);
  if (needs < 0) return needs;
  // The transaction's switch comes before the bases' mutexes, as in the
  // write-back.
  ObjectCall call(base_, GetTransaction());
  if (call.Result() < 0) return call.Result();
  MTXChecker sourceGuard("ZrObject::CheckInS", 1, workspace);
  MTXChecker targetGuard("ZrObject::CheckInD", 1, parent);
  const uint16_t flags = workspace->GetStateFlags();
  workspace->SetStateFlags(static_cast<uint16_t>(flags | ZrWorkspace::kSingleCheckIn));
  int result = UpdateSource(depth, ZrWorkspace::kCheckInLockMode);
  // A refused write-back leaves the lists as they were.
  if (result >= 0) {
    const int ended = workspace->EndSingleCheckIn();
    if (ended < 0) result = ended;
  }
  workspace->SetStateFlags(static_cast<uint16_t>(workspace->GetStateFlags() & ~ZrWorkspace::kSingleCheckIn));
  return result;
}

int ZrObject::UpdateSource(ZrDepthMode depth, unsigned short lockMode) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrWorkspace* workspace = base_->cast2ZrWorkspace();
  if (base_->IsWorkspace() == 0 || workspace == nullptr) return ERR_ZR_NOT_IN_WORKSPACE;
  ZrBase* parent = workspace->GetParent();
  if (parent == nullptr || workspace->ParentIsValid(parent) == 0) return ERR_ZR_WORKSPACE_PARENT_MISMATCH;
  if (workspace->GetState() != ZrBaseOpened) return ERR_ZR_WORKSPACE_NOT_OPEN;
  const int needs = NeedsResourceFor(GetTransaction(), parent);
  if (needs < 0) return needs;
  ObjectCall call(base_, GetTransaction());
  if (call.Result() < 0) return call.Result();
  // Writers of both bases: the write-back stores in the parent and, for a
  // check-in, deletes in the workspace.
  MTXChecker sourceGuard("ZrObject::UpdateSourceS", 1, base_);
  MTXChecker targetGuard("ZrObject::UpdateSourceD", 1, parent);
  ZrTransactionResource* own = base_->CurrentTransactionResource();
  ZrTransactionResource* parents = parent->CurrentTransactionResource();
  if ((own != nullptr && own->GetLevel() > 0) || (parents != nullptr && parents->GetLevel() > 0))
    return ERR_ZR_CHECK_OUT_IN_TRANSACTION;
  if (GetClassIdentifier().GetLocalClassId().number <= kFootPrintClass) return ERR_ZR_NOT_USER_CLASS;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry != nullptr) {
    const int checkedOut = registry->IsObjectCheckedOut(base_, this);
    if (checkedOut < 0 && checkedOut != ERR_ZR_NOT_IMPLEMENTED) return checkedOut;
    if (checkedOut > 0) return ERR_ZR_OBJECT_CHECKED_OUT;
  }
  if (!IsTransferDepth(depth)) return ERR_ZR_INVALID_PARAMETER;
  // The write-back runs inside the workspace's update of its parent.
  ZrAdmin* ownAdmin = base_->GetAdmin();
  ZrAdmin* parentAdmin = parent->GetAdmin();
  if (ownAdmin == nullptr || ownAdmin->GetZrMgr() == nullptr || parentAdmin == nullptr ||
      parentAdmin->GetZrMgr() == nullptr)
    return ERR_ZR_NOT_IMPLEMENTED;
  return workspace->UpdateSourceObject(this, depth, lockMode);
}

// ---- The door's transfer operations, for registries without them.

int ZrObjectRegistry::TransferObjects(ZrBase*, ZrObject*, ZrDepthMode, ZrFootPrintList*&, uint32_t) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrObjectRegistry::EndTransfer(ZrBase*) { return 0; }
int ZrObjectRegistry::ReloadObjects(ZrTransactionResource*, const ZrUniqueRefs&) { return 0; }
int ZrObjectRegistry::MoveObject(ZrBase*, ZrFootPrintList*) { return ERR_ZR_NOT_IMPLEMENTED; }
void ZrObjectRegistry::DropFootPrints(ZrFootPrintList*& prints) { prints = nullptr; }
int ZrObjectRegistry::IsObjectCheckedOut(ZrBase*, ZrObject*) { return ERR_ZR_NOT_IMPLEMENTED; }
