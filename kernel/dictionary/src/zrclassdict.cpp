// The kind answers of dictionaries, generic access, the class-number
// ranges, and the lookups over the dictionary's two class lists: by
// number, version, name, position and meta kind.
#include "zrclassdict.h"

#include <cstring>

#include "zrdictcodes.h"

#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zrfactab.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrroot.h"
#include "zrthrmgr.h"

namespace {

// Sorted for the binary search by plain byte comparison.
const char* const kTransientClasses[] = {
    "ZrBaseHandle",     "ZrCallback", "ZrCallbackBase", "ZrMetaTypeHandle",
    "ZrObject",         "ZrTransactionResourceHandle",
};

// The prepared description of a lookup's handle (read after the lookup
// filled it).
int DescOf(int lookup, ZrMetaTypeHandle* const& handle, ZrMetaType*& desc) {
  // A negative lookup code passes through unchanged. A lookup of 0 that left the handle null also
  // returns here, as success with desc untouched, which is why the callers clear desc first. The
  // handle comes by reference because callers run the lookup in the same argument list, where a
  // copy could be made too early.
  if (lookup < 0 || handle == nullptr) return lookup;
  int error = 0;
  desc = handle->GetClassPtr(error, 3);
  return error;
}

// A thread's recent answers by class number (its current version) and by
// class id, each with the class-list change count read before it was found:
// the handle, or none for a class that neither list held. An answer serves
// again only while no class list has changed since and none is changing;
// lookups made while a change is under way neither use nor fill it. Plain
// data, so that a thread finds it zeroed without a guard.
struct LookupSlot {
  const ZrClassDict* dict;
  uint64_t key;
  uint64_t changes;
  ZrMetaTypeHandle* handle;
};
const uint64_t kCurrentOfNumber = uint64_t{1} << 48;
const unsigned kLookupSlots = 16;  // the hash's top 4 bits
thread_local LookupSlot lookupSlots[kLookupSlots];

// The slot of a key: the top bits of a multiplicative hash, so that the two
// kinds of lookup of one class number land apart.
LookupSlot& SlotOf(const ZrClassDict* dict, uint64_t key) {
  const uint64_t mixed = (key ^ (reinterpret_cast<uintptr_t>(dict) >> 4)) * 0x9E3779B97F4A7C15u;
  return lookupSlots[mixed >> 60];
}

uint64_t ExactKey(const ZrClassId& id) { return (uint64_t{id.version} << 32) | id.number; }
uint64_t CurrentKey(unsigned long number) { return kCurrentOfNumber | static_cast<uint32_t>(number); }

// The slot that keeps an answer for the key while `changes` still holds,
// else null.
const LookupSlot* Kept(const ZrClassDict* dict, uint64_t key, uint64_t changes) {
  if ((changes & kZrClassListChangesUnderWay) != 0) return nullptr;
  const LookupSlot& slot = SlotOf(dict, key);
  return slot.dict == dict && slot.key == key && slot.changes == changes ? &slot : nullptr;
}

// Keeps the answer of a lookup that read `changes` first: the handle found,
// or null when neither list held the class.
void Remember(const ZrClassDict* dict, uint64_t key, uint64_t changes, ZrMetaTypeHandle* handle) {
  if ((changes & kZrClassListChangesUnderWay) != 0) return;
  SlotOf(dict, key) = LookupSlot{dict, key, changes, handle};
}

// The answer of a lookup through both lists, kept or found: 0 with the
// handle, or the lists' ERR_ZR_NO_CLASS with none.
template <typename Find>
int RememberedLookup(const ZrClassDict* dict, uint64_t key, ZrMetaTypeHandle*& handle, Find&& find) {
  const uint64_t changes = ZrClassListChanges.load(std::memory_order_acquire);
  const LookupSlot* kept = Kept(dict, key, changes);
  handle = kept != nullptr ? kept->handle : nullptr;
  if (handle != nullptr) return 0;
  if (kept != nullptr) return ERR_ZR_NO_CLASS;
  const int found = find();
  Remember(dict, key, changes, found == 0 ? handle : nullptr);
  return found;
}

}  // namespace

ZrStaticDescEntry::~ZrStaticDescEntry() = default;

// The second argument tells the two tables apart: 0 for the system classes, 1 for the dictionary's
// own. Both are raw owning pointers that the destructor deletes.
ZrClassDict::ZrClassDict() : systemClasses_(new ZrMetaClasses(this, 0)), classes_(new ZrMetaClasses(this, 1)) {}

ZrClassDict::~ZrClassDict() {
  DeleteAliasAllSets();
  // Unloading a description forgets its members and inherit entries, and
  // each of those looks its class up in both class tables: every
  // description goes while both tables are whole.
  classes_->UnloadAllClassDesc(1);
  systemClasses_->UnloadAllClassDesc(1);
  delete classes_;
  // Cleared at once, so that while the system table is torn down classes_ reads as null and not as
  // a freed table.
  classes_ = nullptr;
  delete systemClasses_;
  systemClasses_ = nullptr;
  // The directory is an untyped pointer, so it can only be released through the function
  // registered with it. Without such a function it stays with whoever supplied it.
  if (destroyAccessPatterns_ != nullptr && accessPatterns_ != nullptr) destroyAccessPatterns_(accessPatterns_);
}

void ZrClassDict::SetAccessPatternDir(void* directory, void (*destroy)(void*)) {
  // The old directory goes through its own destroy function before both are replaced. Passing the
  // same directory again keeps it alive and only exchanges the function.
  if (destroyAccessPatterns_ != nullptr && accessPatterns_ != nullptr && accessPatterns_ != directory)
    destroyAccessPatterns_(accessPatterns_);
  accessPatterns_ = directory;
  destroyAccessPatterns_ = destroy;
}
unsigned short ZrClassDict::IsDictionary() { return 1; }
ZrClassDict* ZrClassDict::cast2ZrClassDict() { return this; }

// ---- Lookups

int ZrClassDict::GetClassDesc(ZrMetaTypeHandle*& handle, unsigned long number) {
  return RememberedLookup(this, CurrentKey(number), handle, [&] {
    const int found = classes_->GetCurrentHandle(static_cast<uint32_t>(number), handle);
    return found == 0 ? found : systemClasses_->GetCurrentHandle(static_cast<uint32_t>(number), handle);
  });
}

int ZrClassDict::GetNewestVersion(ZrMetaTypeHandle*& handle, unsigned long number) {
  if (classes_->GetNewestHandle(static_cast<uint32_t>(number), handle) == 0) return 0;
  return systemClasses_->GetNewestHandle(static_cast<uint32_t>(number), handle);
}

int ZrClassDict::GetClassDesc(ZrMetaTypeHandle*& handle, const ZrString& name) {
  if (classes_->FindByName(name, handle) == 0) return 0;
  return systemClasses_->FindByName(name, handle);
}

int ZrClassDict::FindHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) {
  return RememberedLookup(this, ExactKey(id), handle, [&] {
    const int found = classes_->FindHandle(id, handle);
    return found == 0 ? found : systemClasses_->FindHandle(id, handle);
  });
}

int ZrClassDict::GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) {
  if (FindHandle(handle, id) == 0) return 0;
  ZrThreadMgr* threads = ZrRoot::ThreadMgr();
  CSChecker outer("ZrClassDict::Get", 11, threads);
  CSChecker inner("ZrClassDict::Get", 1, threads);
  if (classes_->FindHandle(id, handle) == 0) return 0;
  // With the application's classes open every user class has its handle
  // already; an id of none comes from outside (a reference's class, a
  // stored record's header) and gets a handle without a name, whose
  // description does not load.
  auto* fresh = new ZrMetaTypeHandle(id, this);
  ZrString* name = nullptr;
  int error = classes_->InsertHandle(fresh, name);
  if (error < 0) {
    classes_->FreeUnchained(fresh);
    handle = nullptr;
    return error;
  }
  ++registeredHandles_;
  handle = fresh;
  return 0;
}

int ZrClassDict::Get(ZrMetaType** desc, const ZrString& name) {
  if (desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  *desc = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  return DescOf(GetClassDesc(handle, name), handle, *desc);
}

// The position picks a class in the dictionary's own table and step follows the links from its
// newest handle. Step 0 gives the newest and step 1 the one after it; with two handles in the
// chain, step 2 runs off the end and gives ERR_ZR_NOT_ALLOWED. System classes are not reached this
// way.
int ZrClassDict::Get(ZrMetaTypeHandle*& handle, unsigned long position, unsigned short step) {
  handle = nullptr;
  ZrMetaClEntry* entry = nullptr;
  if (classes_->GetEntry(static_cast<uint32_t>(position), entry, nullptr) != 0) return ERR_ZR_NOT_ALLOWED;
  ZrMetaTypeHandle* at = entry->newest;
  for (unsigned short i = 0; i < step && at != nullptr; ++i) at = at->GetNext();
  if (at == nullptr) return ERR_ZR_NOT_ALLOWED;
  handle = at;
  return 0;
}

// Only the number is used, so the current version comes back whatever version the id names.
// FindDesc is the lookup that honours the version.
int ZrClassDict::GetDesc(ZrMetaType*& desc, const ZrClassId& id) { return GetDesc(desc, id.number); }

int ZrClassDict::GetDesc(ZrMetaType*& desc, unsigned long number) {
  desc = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  return DescOf(GetClassDesc(handle, number), handle, desc);
}

int ZrClassDict::GetNewestDesc(ZrMetaType*& desc, unsigned long number) {
  desc = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  return DescOf(GetNewestVersion(handle, number), handle, desc);
}

int ZrClassDict::FindDesc(ZrMetaType*& desc, const ZrClassId& id) {
  desc = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  return DescOf(FindHandle(handle, id), handle, desc);
}

int ZrClassDict::NewClassId(ZrClassId& out, const ZrClassId& given) {
  // A given number is kept and its version raised: if the newest handle of class 200 is version 3,
  // the result is 200 version 4. If the own table does not know the number, the given version is
  // raised instead, so 200 version 0 becomes version 1. Number 0 asks the table for its next user
  // id.
  if (given.number != 0) {
    ZrMetaTypeHandle* newest = nullptr;
    uint16_t version = classes_->GetNewestHandle(given.number, newest) == 0 && newest != nullptr
                           ? newest->GetOwnClassId().version
                           : given.version;
    out = ZrClassId(given.number, static_cast<uint16_t>(version + 1));
    return 0;
  }
  return classes_->NextUserClassId(out);
}

// Cuts at the first '@': in "Person@Shop" it stands at 6, so the name is the first 6 characters
// and the schema starts at 7. No '@' and an empty half give different errors, and the outputs are
// written only on success.
int ZrClassDict::SplitClassName(const ZrString& qualified, ZrString& name, ZrString& schema) {
  const char* text = qualified.StrGet();
  const char* at = text != nullptr ? std::strchr(text, '@') : nullptr;
  if (at == nullptr) return ERR_ZR_NOT_QUALIFIED;
  if (at == text || at[1] == 0) return ERR_ZR_INVALID_PARAMETER;
  name = qualified.Left(static_cast<unsigned short>(at - text));
  schema = qualified.Copy(static_cast<unsigned short>(at - text + 1), -1);
  return 0;
}

unsigned short ZrClassDict::IsTransientClass(const ZrString& name) {
  const char* text = name.StrGet();
  if (text == nullptr) return 0;
  // The range is half open, low included and high not. For "ZrObject" the six names are probed at
  // 3 (smaller, low becomes 4), at 5 (greater, high becomes 5) and at 4, which matches. A name
  // added out of byte order could be missed.
  size_t low = 0, high = sizeof kTransientClasses / sizeof kTransientClasses[0];
  while (low < high) {
    size_t middle = (low + high) / 2;
    int order = std::strcmp(kTransientClasses[middle], text);
    if (order == 0) return 1;
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return 0;
}

unsigned short ZrClassDict::UserClass(ZrMetaType* desc) {
  if (desc == nullptr) return 0;
  const uint16_t n = desc->GetClassId().number;
  ZrBase* base = desc->GetBase();
  // Starting first at 1 makes a missing base or a failed version query fall through to the later
  // ranges. Number 50 is a user class only when first is 0. Number 65400 lies in the gap between
  // the two later ranges, so it too counts only then.
  unsigned long first = 1, second = 0;
  if (base != nullptr && base->GetDBVersion(first, second) == 0 && first == 0) return n >= 40;
  return (n >= 100 && n <= 65300) || (n >= 65501 && n <= 65534);
}
const ZrClassId& ZrClassDict::GetUniqueOfHandle(const ZrMetaTypeHandle& handle) {
  return handle.GetOwnClassId();
}
int ZrClassDict::ResolveClassName(ZrMetaType*& desc, ZrClassId& id, const ZrString& name, unsigned short exact) {
  desc = nullptr;
  ZrString className, schema;
  // The left part holds no '@' any more, so the call on the other dictionary cannot hand over
  // again. A name that does not split, for whatever reason, is looked up as it stands.
  if (SplitClassName(name, className, schema) == 0) {
    // A schema named by stored data is only used when it is open already:
    // nothing is opened on its behalf.
    ZrRoot* root = ZrBase::ZARN();
    // IsOpen answers non-zero for an open base, the reverse of the lookups here, where 0 is
    // success.
    ZrBase* open = nullptr;
    if (root == nullptr || root->IsOpen(GetServer(), schema, ZR_KIND_DICTIONARY, &open) == 0 || open == nullptr ||
        open->cast2ZrClassDict() == nullptr)
      return ERR_ZR_SCHEMA_NOT_OPEN;
    return open->cast2ZrClassDict()->ResolveClassName(desc, id, className, exact);
  }
  ZrMetaTypeHandle* handle = nullptr;
  int error = 0;
  // A kernel class resolves to its static description while that is in
  // memory: its stored copy can only be read through the kernel classes.
  ZrMetaTypeHandle* kernel = nullptr;
  // A set id takes precedence over the name; exact then decides between the very version and the
  // current one of that number.
  const int inKernel = !id.IsUnset() ? (exact ? systemClasses_->FindHandle(id, kernel)
                                              : systemClasses_->GetCurrentHandle(static_cast<uint32_t>(id.number), kernel))
                                     : systemClasses_->FindByName(name, kernel);
  // This reverses the usual order for loaded kernel classes only. One that is not loaded goes
  // through the general lookup below, own table first.
  if (inKernel == 0 && kernel != nullptr && kernel->GetLoaded() != nullptr) {
    // An id the caller supplied is left as it was, even when exact is 0 and the description found
    // has another version.
    if (id.IsUnset()) id = kernel->GetOwnClassId();
    return DescOf(0, kernel, desc);
  }
  if (!id.IsUnset()) {
    error = exact ? FindHandle(handle, id) : GetClassDesc(handle, id.number);
  } else {
    error = GetClassDesc(handle, name);
    // The id is filled in before the description is fetched, so it can be set even though the call
    // then fails.
    if (error == 0 && handle != nullptr) id = handle->GetOwnClassId();
  }
  return DescOf(error, handle, desc);
}
ZrMasterDict* ZrClassDict::GetMasterDict() { return master_; }
const ZrClassId& ZrClassDict::GetUnique(const ZrClassIdentifier& id) { return id.GetLocalClassId(); }

int ZrClassDict::GetHandle(ZrMetaTypeHandle*& handle, const ZrClassIdentifier& id) {
  return GetHandle(handle, id.GetLocalClassId());
}

// ---- Iteration by meta kind

int ZrClassDict::GetOfKind(ZrObject** out, const ZrClassId& kind, ZrSeekMode mode, short offset) {
  if (out == nullptr) return ERR_ZR_INVALID_PARAMETER;
  *out = nullptr;
  ZrObject* found = nullptr;
  // Only the dictionary's own table is walked; system classes do not appear in an iteration by
  // kind.
  int error = classes_->GetOfKind(found, kind, mode, offset);
  if (error == 0) *out = found;
  return error;
}

namespace {
// A kind's Get: the class list's walk for the kind's class id, cast back.
template <typename Kind>
int GetKind(ZrClassDict* dict, Kind** out, ZrSeekMode mode, short offset) {
  if (out == nullptr) return ERR_ZR_INVALID_PARAMETER;
  *out = nullptr;
  ZrObject* found = nullptr;
  // Filtering by the kind's own class id is what makes the static_cast below valid. Each Get
  // overload picks Kind through the type of its output pointer.
  int error = dict->GetOfKind(&found, Kind::ClassIdentifier.GetLocalClassId(), mode, offset);
  if (error == 0) *out = static_cast<Kind*>(found);
  return error;
}
}  // namespace

int ZrClassDict::Get(ZrMetaPersContainer** desc, ZrSeekMode mode, short offset) {
  return GetKind(this, desc, mode, offset);
}
int ZrClassDict::Get(ZrMetaTypeSet** desc, ZrSeekMode mode, short offset) { return GetKind(this, desc, mode, offset); }
int ZrClassDict::Get(ZrMetaPersClassSet** desc, ZrSeekMode mode, short offset) {
  return GetKind(this, desc, mode, offset);
}
int ZrClassDict::Get(ZrMetaPersClass** desc, ZrSeekMode mode, short offset) { return GetKind(this, desc, mode, offset); }
int ZrClassDict::Get(ZrMetaOnDemandSet** desc, ZrSeekMode mode, short offset) {
  return GetKind(this, desc, mode, offset);
}
int ZrClassDict::Get(ZrMetaOnDemand** desc, ZrSeekMode mode, short offset) { return GetKind(this, desc, mode, offset); }
int ZrClassDict::Get(ZrMetaNonPersClassSet** desc, ZrSeekMode mode, short offset) {
  return GetKind(this, desc, mode, offset);
}
int ZrClassDict::Get(ZrMetaNonPersClass** desc, ZrSeekMode mode, short offset) {
  return GetKind(this, desc, mode, offset);
}
int ZrClassDict::UnloadHandle(ZrMetaTypeHandle* handle) {
  if (handle == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Unlike the lookups, only ERR_ZR_NO_CLASS moves on to the system table. Any other failure is
  // returned, so it is not hidden by the second call.
  int error = classes_->Rename(handle);
  return error == ERR_ZR_NO_CLASS ? systemClasses_->Rename(handle) : error;
}
ZrFactoryTab* ZrClassDict::GetFactoryTab() { return factoryTab_; }
// The extent of the descriptions joins with the dictionary's class extents.
int ZrClassDict::GetMetaTypeSet(ZrAllSet*& set) {
  // The output is written even on failure, when it becomes null.
  set = metaTypeSet_;
  return set != nullptr ? 0 : ERR_ZR_NOT_IMPLEMENTED;
}

ZrFactoryTab* ZrClassDict::GenericMarker() {
  // Only the address of this object matters: IsGeneric compares it with factoryTab_ and never
  // looks inside. Being static, it is the same address for all dictionaries.
  static ZrFactoryTab marker{};
  return &marker;
}
unsigned short ZrClassDict::IsGeneric() const {
  return factoryTab_ == nullptr || factoryTab_ == GenericMarker();
}
// Bit 0x1 grants generic access to a dictionary that has a real factory table.
unsigned short ZrClassDict::AllowsGenericAccess() const { return IsGeneric() || (flags_ & 0x1) != 0; }

