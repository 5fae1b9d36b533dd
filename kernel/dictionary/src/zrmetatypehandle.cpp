// Loading, linking, preparing and unloading descriptions through their
// handles, the resolved class id, and the shared invalid handle.
#include "zrmetatypehandle.h"

#include <cstring>

#include "zradmin.h"
#include "zrallset.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrdictcodes.h"
#include "zrfactab.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrnoclass.h"

namespace {

const char kMutexGuard[] = "ZrMetatypeHandle::GetClassPtr";
const char kSectionGuard[] = "ZrMetaTypeHandle::GetClassPtr";
const unsigned short kLinkingMode = 0x4000;

// A negative value means the level has not been read yet. Relaxed ordering is enough, because no
// other data is published through this variable.
std::atomic<int16_t> traceLevel{-1};

// Reads the configuration on first use and caches the result. Two threads may both find -1 and
// both read it, which costs only a second lookup.
int16_t TraceLevel() {
  int16_t level = traceLevel.load(std::memory_order_relaxed);
  if (level >= 0) return level;
  int32_t value = 0;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  const char* debug[] = {"debug", nullptr};
  if (config != nullptr && config->Get("loadClass", value, debug) != 0) value = 0;
  // Only the low 16 bits survive, read as signed: 70000 becomes 4464, while 40000 becomes -25536
  // and is then raised to 0. The stored level is therefore not negative and cannot be mistaken for
  // the unread state.
  level = static_cast<int16_t>(value & 0xFFFF);
  if (level < 0) level = 0;
  traceLevel.store(level, std::memory_order_relaxed);
  return level;
}

// "Class: <name>:v<version>" on the console.
smp_io* ClassLine(ZrMetaType* desc, bool signedVersion) {
  // Leaves the line open so the caller can append its own text and the endl. A null result means
  // there is no console and the caller must print nothing.
  smp_io* console = GetConsole();
  if (console == nullptr) return nullptr;
  *console << "Class: ";
  if (desc != nullptr) {
    *console << desc->GetName() << ":v";
    // The casts decide how a high version looks: 0xFFFF prints as -1 when signed and as 65535 when
    // unsigned.
    if (signedVersion)
      *console << static_cast<short>(desc->GetClassId().version);
    else
      *console << static_cast<unsigned short>(desc->GetClassId().version);
  } else {
    *console << ":v";
  }
  return console;
}

// The locks of loading, linking and preparing, in their order.
class LoadLocks {
 public:
  explicit LoadLocks(ZrClassDict* dict)
      : mutex_(kMutexGuard, 0, static_cast<const ZrBase*>(dict)),
        section11_(kSectionGuard, 11, static_cast<const ZrBase*>(dict)),
        section1_(kSectionGuard, 1, static_cast<const ZrBase*>(dict)) {}

 private:
  // Members are constructed in declaration order and released in reverse, so the mutex comes
  // first, then section 11, then section 1. Moving these fields changes the lock order, whatever
  // the initializer list says.
  MTXChecker mutex_;
  CSChecker section11_;
  CSChecker section1_;
};

// The stored description loaded by reference through the dictionary's
// bucket registry: no lock, no watch, no surrogate tuple, the dictionary's
// current transaction resource.
int LoadByReference(ZrClassDict* dict, ZrRef& ref, ZrObject*& out) {
  out = nullptr;
  ZrAdmin* admin = dict->GetAdmin();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (registry == nullptr) return ERR_ZR_NO_DICTIONARY;
  return registry->Get(&out, ref, dict, nullptr, nullptr, nullptr, nullptr, 0);
}

// The first row of a factory table whose class id equals `id`.
const ZrFactoryTab* FindRow(const ZrFactoryTab* row, const ZrClassId& id) {
  // A row with a null classIdentifier ends the search, so a table must finish with one. A row with
  // a next pointer continues there, otherwise the row directly behind it in memory is taken.
  while (row != nullptr) {
    if (row->classIdentifier == nullptr) return nullptr;
    const ZrClassId& rowId = row->classIdentifier->GetLocalClassId();
    if (rowId.number == id.number && rowId.version == id.version) return row;
    row = row->next != nullptr ? row->next : row + 1;
  }
  return nullptr;
}

}  // namespace

// ---- The shared invalid handle

struct ZrNoMetaTypeHandleMaker {
  static ZrMetaTypeHandle& Get() {
    // Constructed on the first call to Get, so the object exists by the time the reference below
    // is bound to it.
    static ZrMetaTypeHandle handle;
    return handle;
  }
};

ZrMetaTypeHandle& ZrNoMetaTypeHandle = ZrNoMetaTypeHandleMaker::Get();

// Built from the literal value: the shared handle may be made before the
// shared class id.
ZrMetaTypeHandle::ZrMetaTypeHandle() : resolvedId_(&_ZrNoClassId), ownClassId_(0xFFFF, 0xFFFF) {}

// With no object id set, the first load has to search for the description by its class id.
ZrMetaTypeHandle::ZrMetaTypeHandle(const ZrClassId& id, ZrClassDict* dict)
    : resolvedId_(&_ZrNoClassId), ownClassId_(id), dict_(dict) {}

// A description passed in belongs to the handle from here on and is told which handle owns it. The
// handle's destructor deletes it.
ZrMetaTypeHandle::ZrMetaTypeHandle(const ZrObjId& objectId, const ZrClassId& id, ZrMetaType* desc,
                                   ZrClassDict* dict)
    : objectId_(objectId), resolvedId_(&_ZrNoClassId), ownClassId_(id), desc_(desc), dict_(dict) {
  if (desc != nullptr) desc->SetOwnHandle(this);
}

ZrMetaTypeHandle::~ZrMetaTypeHandle() { delete desc_.load(std::memory_order_acquire); }

// Invalid means neither id is set. An object id of zero with a set class id is the different case
// tested below: known by class id, but not yet located as an object.
unsigned short ZrMetaTypeHandle::IsInvalid() const {
  return objectId_.low == 0 && objectId_.high == 0 && ownClassId_.IsUnset();
}

unsigned short ZrMetaTypeHandle::WasNeverLoaded() const {
  return objectId_.low == 0 && objectId_.high == 0 && !ownClassId_.IsUnset();
}

// Can return -1 as long as nothing has read or set the level. Setting a negative level makes the
// next traced operation read the configuration again.
int16_t ZrMetaTypeHandle::GetTraceLevel() { return traceLevel.load(std::memory_order_relaxed); }
void ZrMetaTypeHandle::SetTraceLevel(int16_t level) { traceLevel.store(level, std::memory_order_relaxed); }

void ZrMetaTypeHandle::SetInvalid() {
  // The description is only detached here, not deleted.
  desc_.store(nullptr, std::memory_order_release);
  objectId_ = ZrObjId();
  ownClassId_ = _ZrNoClassId;
  ZrMetaClasses::CountChange();
}

// ---- GetClassPtr

bool ZrMetaTypeHandle::NeedsWork(ZrMetaType* desc, unsigned short mode) const {
  // For linking (mode 2) states 1, 2, 4 and 5 are sufficient; for preparing (mode 3) only 2 and 4
  // are. A description in state 1 thus needs no work for mode 2 but still has to be prepared for
  // mode 3.
  int32_t state = desc->GetLinkState();
  if (mode == 3) return state != 2 && state != 4;
  if (mode == 2) return state != 1 && state != 2 && state != 4 && state != 5;
  return false;
}

ZrMetaType* ZrMetaTypeHandle::LoadLocked(int& error) {
  LoadLocks locks(dict_);
  // Looked up again under the locks, because another thread may have finished the load while this
  // one waited. Without this check the description would be loaded twice and the first pointer
  // overwritten.
  ZrMetaType* desc = desc_.load(std::memory_order_acquire);
  if (desc != nullptr) return desc;
  int16_t level = TraceLevel();
  desc = LoadClassDesc(error);
  desc_.store(desc, std::memory_order_release);
  if (level >= 1) {
    smp_io* console = ClassLine(error >= 0 ? desc : nullptr, true);
    if (console != nullptr) {
      if (error >= 0)
        *console << " was loaded";
      else
        *console << " failed with error " << error;
      *console << endl;
    }
  }
  return desc;
}

// Mode 0 only reports what is already loaded, modes 2 and 3 also link or prepare, and other modes
// stop after loading. On a null result a negative error gives the reason, except in mode 0, where
// null with error 0 just means not loaded.
ZrMetaType* ZrMetaTypeHandle::GetClassPtr(int& error, unsigned short mode) {
  error = 0;
  if (dict_ == nullptr) {
    error = ERR_ZR_NO_DICTIONARY;
    return nullptr;
  }
  if (mode == 0) return desc_.load(std::memory_order_acquire);
  ZrMetaType* desc = desc_.load(std::memory_order_acquire);
  if (desc == nullptr) desc = LoadLocked(error);
  if (desc == nullptr) return nullptr;

  int32_t state = desc->GetLinkState();
  // Quick exits that take no lock. State 4 in mode 3 and state 5 in mode 2 are not listed here;
  // they go through the guarded check below, which finds no work for them.
  if (mode == 3 && state == 2) return desc;
  if (mode == 2 && (state == 1 || state == 2 || state == 4)) return desc;
  if (mode != 2 && mode != 3) return desc;

  bool work;
  {
    // This check takes section 1 alone, so callers with nothing to do avoid the other two locks.
    // The inner scope must end before LoadLocks is built, or section 1 would be held ahead of the
    // mutex and the lock order reversed.
    CSChecker section(kSectionGuard, 1, static_cast<const ZrBase*>(dict_));
    work = NeedsWork(desc, mode);
  }
  if (work) {
    LoadLocks locks(dict_);
    // The state is tested again since another thread may have done the work in between. If the
    // dictionary is already in linking mode, the description is returned as it stands with error
    // 0, so a nested call made during Link or Prepare does not start another round.
    if (NeedsWork(desc, mode) && (dict_->GetRunningMode() & kLinkingMode) == 0) {
      const char* label = mode == 2 ? "linked" : "prepared";
      int16_t level = TraceLevel();
      if (level >= 3) {
        smp_io* console = ClassLine(desc, false);
        if (console != nullptr) *console << " will be " << label << " ..." << endl;
      }
      // The bit must be set for exactly the duration of the call and cleared on failure too; if it
      // stayed set, later calls would skip linking.
      dict_->SetRunningMode(kLinkingMode);
      error = mode == 2 ? desc->Link(0) : desc->Prepare();
      dict_->ResetRunningMode(kLinkingMode);
      if (level >= 2) {
        smp_io* console = ClassLine(desc, false);
        if (console != nullptr) *console << " was " << label << " --> " << error << endl;
      }
    }
  }
  // A failed link or prepare hides the description from this caller but leaves it loaded, so a
  // later call finds it without loading and tries the step again.
  return error < 0 ? nullptr : desc;
}

ZrMetaType* ZrMetaTypeHandle::GetClassDesc() {
  if (dict_ != nullptr) {
    // State 2 is the fully sufficient state for mode 3, so the common case returns without a lock.
    // The error code of the slow path is dropped; callers see only null.
    ZrMetaType* desc = desc_.load(std::memory_order_acquire);
    if (desc != nullptr && desc->GetLinkState() == 2) return desc;
  }
  int error = 0;
  return GetClassPtr(error, 3);
}

// Null means either that the description could not be prepared or that it is of another kind. The
// getters that follow work the same way.
ZrMetaClass* ZrMetaTypeHandle::GetClass() {
  ZrMetaType* desc = GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}
ZrMetaNonPersClass* ZrMetaTypeHandle::GetNonPersClass() {
  ZrMetaType* desc = GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaNonPersClass() : nullptr;
}
ZrMetaOnDemand* ZrMetaTypeHandle::GetOnDemand() {
  ZrMetaType* desc = GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaOnDemand() : nullptr;
}
ZrMetaPersContainer* ZrMetaTypeHandle::GetPersContainer() {
  ZrMetaType* desc = GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaPersContainer() : nullptr;
}
ZrMetaContainer* ZrMetaTypeHandle::GetContainer() {
  ZrMetaType* desc = GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaContainer() : nullptr;
}
ZrMetaBasicType* ZrMetaTypeHandle::GetBasicType() {
  ZrMetaType* desc = GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaBasicType() : nullptr;
}

// ---- GetDescId

const ZrClassId& ZrMetaTypeHandle::GetDescId() {
  const ZrClassId* resolved = resolvedId_.load(std::memory_order_acquire);
  // Pointing at the shared class id marks an id as unresolved, tested by address and not by value.
  // The shared invalid handle is excluded and keeps returning that id.
  if (resolved == &_ZrNoClassId && this != &ZrNoMetaTypeHandle) {
    ZrMasterDict* master = dict_ != nullptr ? dict_->GetMasterDict() : nullptr;
    // Without a master dictionary the result refers to this handle's own member, so the returned
    // reference must not outlive the handle.
    resolved = master != nullptr ? &master->GetUniqueOfHandle(*this) : &ownClassId_;
    resolvedId_.store(resolved, std::memory_order_release);
  }
  return *resolved;
}

// ---- LoadClassDesc

ZrMetaType* ZrMetaTypeHandle::LoadClassDesc(int& error) {
  error = 0;
  if (dict_ == nullptr) {
    error = ERR_ZR_NO_DICTIONARY;
    return nullptr;
  }
  if (IsInvalid()) {
    error = ERR_ZR_DELETED_OBJECT;
    desc_.store(nullptr, std::memory_order_release);
    return nullptr;
  }
  ZrObject* object = nullptr;
  if (WasNeverLoaded()) {
    ZrAllSet* extent = nullptr;
    // A broken link is reported as such, while any other search failure, a missing extent or an
    // empty result becomes ERR_ZR_NO_CLASS.
    int result = dict_->GetMetaTypeSet(extent);
    if (result >= 0 && extent != nullptr) {
      ZrClassId key = ownClassId_;
      ZrSrchSpec spec;
      spec.type = 16;
      spec.value = &key;
      spec.count = 1;
      result = extent->baseSearch(&object, &spec, 3, 1, nullptr, nullptr);
    }
    if (result == ERR_ZR_LINK_BROKEN) {
      error = result;
    } else if (result < 0 || object == nullptr) {
      error = ERR_ZR_NO_CLASS;
    } else {
      auto* found = static_cast<ZrMetaType*>(object);
      const ZrClassId& id = found->GetClassId();
      // The hit is confirmed against both number and version. A mismatch is handed back through
      // the extent that delivered it, and object is cleared so the common failure path below does
      // not release it a second time.
      if (id.number != ownClassId_.number || id.version != ownClassId_.version) {
        extent->Unget(object, nullptr, nullptr);
        object = nullptr;
        error = ERR_ZR_NO_CLASS;
      } else {
        // Remembering the object id makes later loads go by reference instead of searching the
        // extent.
        objectId_ = found->GetObjectId();
        dict_->UnloadHandle(this);
      }
    }
  } else {
    ZrRef reference(objectId_, 0, ZrMetaType::ClassIdentifier.GetLocalClassId());
    if (reference.IsInvalid())
      error = ERR_ZR_INVALID_REFERENCE;
    else
      error = LoadByReference(dict_, reference, object);
  }
  // The object a directory row names is this class's description only
  // when it is a description with the class id of the handle; a damaged
  // row may name any object of the dictionary.
  auto* desc = error < 0 ? nullptr : dynamic_cast<ZrMetaType*>(object);
  // For example, a handle for version 2 whose row leads to a description of version 1 ends here:
  // the object is released with Forget and error 0 turns into ERR_ZR_NO_CLASS.
  if (desc != nullptr && (desc->GetClassId().number != ownClassId_.number ||
                          desc->GetClassId().version != ownClassId_.version))
    desc = nullptr;
  if (desc == nullptr) {
    if (error >= 0 && object != nullptr) object->Forget(nullptr, nullptr);
    if (error >= 0) error = ERR_ZR_NO_CLASS;
    desc_.store(nullptr, std::memory_order_release);
    return nullptr;
  }
  desc->SetOwnHandle(this);
  // A description whose version is 0xFFFF gets no factory row.
  if (desc->GetClassId().version != 0xFFFF) BindHooks(desc);
  desc_.store(desc, std::memory_order_release);
  return desc;
}

void ZrMetaTypeHandle::BindHooks(ZrMetaType* desc) {
  const ZrClassId& id = desc->GetClassId();
  const ZrFactoryTab* rows = nullptr;
  // User and ODMG classes take their rows from the dictionary's own table, others from the kernel
  // table. A missing table or the generic marker leaves the description without a row, which is
  // not an error.
  if (ZrClassDict::IsUserClassId(id) || ZrClassDict::IsODMGClassId(id)) {
    rows = dict_->GetFactoryTab();
    if (rows == ZrClassDict::GenericMarker()) rows = nullptr;
    if (rows == nullptr) return;
  } else {
    rows = ZrKernelFactoryTab();
  }
  const ZrFactoryTab* row = FindRow(rows, id);
  if (row == nullptr) {
    const char* name = desc->GetName().StrGet();
    // These two string sets are also recognised by name when no row carries their class id.
    if (name != nullptr && std::strcmp(name, "ZrStringLSet") == 0) row = ZrKernelStringSetRow(1);
    if (name != nullptr && std::strcmp(name, "ZrStringCSet") == 0) row = ZrKernelStringSetRow(0);
  }
  if (row != nullptr) desc->BindFactoryRow(row);
}

// ---- UnloadClassDesc

int ZrMetaTypeHandle::UnloadClassDesc(ZrDepthMode depth) {
  // Deletes the description and leaves the handle usable, so a later GetClassPtr can load it
  // again. Pointers handed out earlier become invalid, and no lock is taken here.
  ZrMetaType* desc = desc_.load(std::memory_order_acquire);
  if (desc == nullptr) return 0;
  ZrMetaClass* cls = depth == DEEP ? desc->Cast2ZrMetaClass() : nullptr;
  if (cls != nullptr) {
    // Detached for the walk, so that a derived list that leads back here
    // finds nothing to unload.
    desc_.store(nullptr, std::memory_order_release);
    ZrMetaTypeHandle* derived = nullptr;
    // Derived classes go before their base, until GetDerived returns nonzero. A class reached by
    // two paths is unloaded on the first visit and skipped on the second, because its handle then
    // has nothing loaded.
    for (long i = 0; cls->GetDerived(derived, i) == 0; ++i) {
      if (derived != nullptr && derived->GetLoaded() != nullptr) derived->UnloadClassDesc(DEEP);
    }
    desc_.store(desc, std::memory_order_release);
  }
  delete desc;
  desc_.store(nullptr, std::memory_order_release);
  return 0;
}
