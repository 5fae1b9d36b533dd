// The on-demand reference: construction and copying with pins, loading
// through the object door with the foot prints of moved objects followed,
// foreign databases opened through the directory of bases and workspace
// references followed into the parent, locks, watches, deleting without
// loading, pinning, pre-loading and check-out through the reference.
#include "zrondemand.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "zradmin.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrexcoll.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrpropquery.h"
#include "zrroot.h"
#include "zrsetaccess.h"
#include "zrsetcodes.h"
#include "zrsysclass.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrworkspace.h"

using namespace zrsetaccess;

namespace {
// GetClassIdentifier and GetDescIdentifier of this class both return this value.
// GetDescMetaTypeHandle tests for the number 0xFFFF and then answers the no-class handle without
// asking a dictionary, so the value here and that test must stay in step.
const ZrClassIdentifier kNoClass(0xFFFF, 0xFFFF, nullptr);

// Answers of the link-repair callback for a database it cannot offer: its
// files are missing, or the reference is to be dropped.
const int kRepairFilesMissing = 2;
const int kRepairDropReference = 4;

// How many foot prints one access follows: a chain that goes on (a foot
// print naming itself, or two naming each other, in a damaged database)
// ends with -2204 at the place reached.
const int kMovesFollowed = 8;

// The deleted-object marks of a workspace.
class DeletedMarks : public ZrAllSet {
 public:
  explicit DeletedMarks(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return ZrDeletedProperty::Identifier(); }
};

// The object of `id` when the resource holds it in memory, with one link
// for the caller; else null.
ZrObject* LoadedObject(ZrBase* base, ZrTransactionResource* resource, const ZrObjId& id) {
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return nullptr;
  // The access is held over both the lookup and Remember, so the link is taken before anyone kept
  // out by it can go on.
  ObjectAccess access("ZrOnDemand::Delete", 0, base);
  ZrObject* found = nullptr;
  if (registry->FindInMemory(resource, id, found) != 1 || found == nullptr) return nullptr;
  // FindInMemory gives no link of its own, as its other callers here show, so this one belongs to
  // the caller. Delete gives it back with Forget once this access has ended.
  found->Remember();
  return found;
}

// The open workspace of the process that `object` of `base` is checked
// out into: the one whose identifier (its creation time) the object's
// check-out property records, other than `base` and belonging to it; null
// when the object is not checked out or no such workspace is open.
ZrBase* CheckedOutInto(ZrBase* base, ZrObject* object, ZrObjectRegistry* registry) {
  if (base == nullptr || object == nullptr || registry == nullptr) return nullptr;
  // A negative answer, an error, counts as "not checked out" here, so the caller simply keeps the
  // copy it has.
  if (registry->IsObjectCheckedOut(base, object) <= 0) return nullptr;
  ZrRef ref;
  object->GetRef(ref);
  // The property search runs inside `base`, so the reference is made local first.
  // IsDeletedInWorkspace does the same before its search.
  ref.database = 0;
  ZrCheckOutPropertyAllSet properties(base);
  ZrPersistentProperty* found[1] = {nullptr};
  int count = 0;
  const int searched = ZrFindPersistentProperties(properties, ref, found, 1, count);
  ZrDateTime identifier = ZrDateTime::Null();
  bool named = false;
  if (searched >= 0 && count > 0 && found[0] != nullptr) {
    if (auto* property = dynamic_cast<ZrCheckOutProperty*>(found[0])) {
      identifier = property->GetWorkspaceId();
      named = true;
    }
  }
  // The search hands its property over with a link, which has to go back even when the cast above
  // failed or the search reported an error.
  if (found[0] != nullptr) found[0]->Forget(nullptr, nullptr);
  ZrRoot* root = ZrBase::ZARN();
  // `named` tells a recorded identifier from the null date set above. Without it, a search that
  // found nothing would still go on to compare the null date with the creation times of open
  // workspaces.
  if (!named || root == nullptr) return nullptr;
  // The array has room for 64 workspaces and the loop runs to the returned count, so the count
  // must stay within that room.
  const int kRoom = 64;
  ZrWorkspace* open[kRoom];
  const int n = root->OpenWorkspaces(open, kRoom);
  for (int i = 0; i < n; ++i) {
    ZrWorkspace* workspace = open[i];
    if (static_cast<ZrBase*>(workspace) == base || workspace->GetParent() != base) continue;
    ZrDateTime created;
    if (workspace->GetCreationTime(created) >= 0 && created.Compare(identifier) == 0) return workspace;
  }
  return nullptr;
}

// "oldOndemandMode" of the top level, read once.
void ReadOldMode() {
  static std::once_flag once;
  // The setting is read once per process, so a later change of the configuration has no effect. It
  // can only switch the mode on: a missing or zero value leaves OldMode as it is.
  std::call_once(once, [] {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    int32_t value = 0;
    if (config != nullptr && config->Get("oldOndemandMode", value, nullptr) == 0 && value != 0)
      ZrOnDemand::OldMode() = 1;
  });
}

// In old mode PinObject and UnpinObject report success without touching a link, and the
// constructor and SetReference do not set kPinned. Callers therefore can't take a 0 from PinObject
// as proof that a link is held.
bool PinningOff() { return ZrOnDemand::OldMode() != 0; }

// Critical section 10 for a scope.
class ReferenceSection {
 public:
  // The section guards ref_ and flags_. It is asked for by number, not by reference, so all
  // references share it, and slow work such as opening a database is best done after copying what
  // is needed. SetRef enters it and can reach BeNotResponsible, which enters it again on the same
  // thread, so it has to be re-entrant.
  explicit ReferenceSection(const ZrOnDemand* reference) : reference_(reference) { reference_->BeginCriticalSection(); }
  ~ReferenceSection() { reference_->EndCriticalSection(); }
  ReferenceSection(const ReferenceSection&) = delete;
  ReferenceSection& operator=(const ReferenceSection&) = delete;

 private:
  const ZrOnDemand* reference_;
};

// The watch of a lock or watch call: the effective one copied, with this
// reference as origin and callback where it has none.
struct PreparedWatch {
  // `spec` is either null, meaning there is nothing to watch, or points at `copy` in the same
  // struct. A copied PreparedWatch would still point into the first one, which is why PrepareWatch
  // fills the caller's struct in place.
  ZrWatchSpec copy;
  const ZrWatchSpec* spec = nullptr;
  unsigned short onItself = 0;
};

void PrepareWatch(PreparedWatch& prepared, const ZrWatchSpec* watch, ZrBase* base, ZrOnDemand* self) {
  const ZrWatchSpec* effective = base != nullptr ? base->EvalWatch(watch) : nullptr;
  if (effective == nullptr) return;
  prepared.copy = *effective;
  // A watch that names its own watched object is passed on unchanged. One without gets this
  // reference, plus a method on `self` if it has none, and `onItself` becomes 1 so that the
  // registry learns which of the two cases it has.
  if (!prepared.copy.watched.IsValid()) {
    prepared.copy.watched = self->GetRef();
    if (!prepared.copy.methodRef.IsInstalled()) prepared.copy.methodRef = ZrMethodRef(self);
    prepared.onItself = 1;
  }
  prepared.spec = &prepared.copy;
}

}  // namespace

// own_ stands for the base that holds the object. It may be empty while the database is still
// unopened, so the result can be null and callers test it.
ZrBase* ZrOnDemand::OwnBase() const {
  ZrTransactionResource* resource = own_.GetTransactionResource();
  return resource != nullptr ? resource->GetBase() : own_.GetBase();
}

ZrBase* ZrOnDemand::ParentBase() const {
  ZrTransactionResource* resource = parent_.GetTransactionResource();
  return resource != nullptr ? resource->GetBase() : parent_.GetBase();
}

// A reference to a database not yet opened has no own transaction. When transactions are in use,
// the one of parent_ answers instead, which is also the transaction OpenForeignBase will carry
// over to the opened base.
ZrTransaction* ZrOnDemand::GetTransaction() const {
  ZrTransaction* own = own_.GetTransaction();
  return own != nullptr || !TransactionsInUse() ? own : parent_.GetTransaction();
}

int& ZrOnDemand::OldMode() {
  static int mode = 0;
  return mode;
}

// ---- Construction and assignment

ZrOnDemand::ZrOnDemand() = default;

ZrOnDemand::ZrOnDemand(const ZrTransactionResource* resource) { own_ = resource; }

ZrOnDemand::ZrOnDemand(ZrBase* base) { own_ = ResourceOf(base, nullptr); }

// A database number other than 0 has a meaning only in the directory of the base it was recorded
// in, so that base becomes parent_ and own_ stays empty until OpenForeignBase fills it. With
// number 0 the object lives in the given base itself. For example, number 3 with resource R gives
// parent_ = R, and the first Get asks the base of R for database 3.
ZrOnDemand::ZrOnDemand(const ZrTransactionResource* resource, const ZrRef& reference) : ref_(reference) {
  if (reference.database != 0)
    parent_ = resource;
  else
    own_ = resource;
}

ZrOnDemand::ZrOnDemand(const ZrRef& reference, ZrBase* base) : ZrOnDemand(ResourceOf(base, nullptr), reference) {}

ZrOnDemand::ZrOnDemand(const ZrRef& reference, ZrBase* base, ZrTransaction* transaction)
    : ZrOnDemand(ResourceOf(base, transaction), reference) {}

// An object that is null, has no base or has no identifier yet leaves the reference empty, with no
// error given. Otherwise the reference is local, with database number 0, and bound to the object's
// own resource. The optional pin takes one link, which UnpinObject gives back.
ZrOnDemand::ZrOnDemand(ZrObject* object, int pin) {
  ReadOldMode();
  if (object == nullptr || object->GetBase() == nullptr || !object->HasObjectId()) return;
  ref_ = ZrRef(object->GetObjectId(), 0, object->GetClassId());
  own_ = object->GetTransactionResource();
  descHandle_ = object->GetMetaTypeHandle();
  if (pin != 0 && !PinningOff()) {
    object->Remember();
    flags_ |= kPinned;
  }
}

ZrOnDemand::ZrOnDemand(const ZrOnDemand& other)
    : ZrCallbackBase(other),
      classHandle_(other.classHandle_),
      descHandle_(other.descHandle_),
      parent_(other.parent_),
      own_(other.own_),
      ref_(other.ref_) {
  // flags_ is left out of the copied members on purpose of the count: each pinned reference holds
  // a link of its own. PinObject returns at once when kPinned is set, so a copied flag would claim
  // a link that was never taken.
  if (other.IsResponsible()) PinObject();
}

// The copy keeps its bases and only changes the transaction. parent_ is rebound only while own_ is
// empty, because then it is the handle from which OpenForeignBase will take the transaction.
ZrOnDemand::ZrOnDemand(const ZrOnDemand& other, ZrTransaction* transaction) : ZrOnDemand(other) {
  if (own_.GetTransactionResource() != nullptr)
    own_ = ResourceOf(OwnBase(), transaction);
  else if (parent_.GetTransactionResource() != nullptr)
    parent_ = ResourceOf(ParentBase(), transaction);
}

ZrOnDemand& ZrOnDemand::operator=(const ZrOnDemand& other) {
  SetReference(other, other.IsResponsible());
  classHandle_ = other.classHandle_;
  descHandle_ = other.descHandle_;
  return *this;
}

ZrOnDemand& ZrOnDemand::operator=(ZrObject* object) {
  // Assigning an object asks for a pin, so the object gains a link unless old mode is on.
  SetReference(object, 1);
  return *this;
}

ZrOnDemand::~ZrOnDemand() {
  // Only a reference that pins its object has anything to give back; it
  // does so in its own transaction under every behaviour, as a destructor
  // cannot be refused.
  if (IsResponsible() && ref_.IsValid()) {
    TransactionSwitch current(OwnBase(), own_.GetTransaction(), true);
    UnpinObject();
  }
  // The handles are emptied only after the unpin, which needs own_, or parent_ to open the base,
  // to find the object.
  own_ = ZrTransactionResourceHandle();
  parent_ = ZrTransactionResourceHandle();
}

ZrRef& ZrOnDemand::GetID(ZrRef& reference) {
  reference = ref_;
  return reference;
}

const ZrClassIdentifier& ZrOnDemand::GetClassIdentifier() const { return kNoClass; }
const ZrClassIdentifier& ZrOnDemand::GetDescIdentifier() const { return kNoClass; }
void* ZrOnDemand::GetAddressPoint(const ZrClassIdentifier&) { return &ref_; }

int ZrOnDemand::SetRef(const ZrRef& reference) {
  ReferenceSection section(this);
  return nts_SetRef(reference);
}

int ZrOnDemand::nts_SetRef(const ZrRef& reference) {
  // Setting an equal reference keeps an existing pin. For a different one the old object is
  // unpinned first, since UnpinObject finds it through ref_; if that fails, ref_ stays unchanged.
  // The handles are not touched, so the new reference is read in the bases already bound. This
  // function takes no section for its own accesses, SetRef does that.
  if ((ref_ == reference) == 0) {
    int result = UnpinObject();
    if (result < 0) return result;
  }
  ref_ = reference;
  return 0;
}

int ZrOnDemand::SetReference(ZrObject* object, int pin) {
  // The unpin comes before anything is overwritten, as it still needs the old ref_ and own_. When
  // it fails, the reference is left as it was.
  int result = UnpinObject();
  if (result < 0) return result;
  ReferenceSection section(this);
  if (object != nullptr && object->GetBase() != nullptr && object->HasObjectId()) {
    ref_ = ZrRef(object->GetObjectId(), 0, object->GetClassId());
    // The object is at hand and the new reference is local to its base, so no directory is needed
    // to find it.
    parent_ = static_cast<const ZrTransactionResource*>(nullptr);
    own_ = object->GetTransactionResource();
    if (pin != 0 && !PinningOff()) {
      object->Remember();
      flags_ |= kPinned;
    }
    return 0;
  }
  ref_ = ZrRef();
  own_ = static_cast<const ZrTransactionResource*>(nullptr);
  // Both a null object and one without a base or identifier clear the reference, but only the
  // second is reported as an error.
  return object != nullptr ? ERR_ZR_OBJECT_NOT_ASSIGNED : 0;
}

int ZrOnDemand::SetReference(const ZrOnDemand& other, int pin) {
  // Without this test a self-assignment would unpin the object first, and the link could be the
  // last one keeping it in memory.
  if (this == &other) return 0;
  if (ref_.IsValid()) {
    int result = UnpinObject();
    if (result < 0) return result;
  }
  // From here the old binding is gone, so the unpin has to be finished. The new reference is
  // complete before PinObject runs, because that works from own_, parent_ and ref_. If only the
  // pin fails, its code is returned and the assignment stands.
  own_ = other.own_;
  ZrBase* base = OwnBase();
  ObjectAccess access("ZrOnDemand::SetReference", 0, base);
  {
    ReferenceSection section(this);
    parent_ = other.parent_;
    ref_ = other.ref_;
  }
  return pin != 0 ? PinObject() : 0;
}

int ZrOnDemand::nts_Assign(const ZrOnDemand& other) {
  if (this == &other) return 0;
  if (ref_.IsValid()) UnpinObject();
  own_ = other.own_;
  parent_ = other.parent_;
  ref_ = other.ref_;
  return other.IsResponsible() ? PinObject() : 0;
}

void ZrOnDemand::Assign(ZrBase* base) { own_ = ResourceOf(base, nullptr); }
void ZrOnDemand::AssignParent(ZrBase* base) { parent_ = ResourceOf(base, nullptr); }

int ZrOnDemand::operator==(const ZrObject* object) const {
  if (object == nullptr) return 0;
  // Only the object identifier is compared. The database number and the class held in ref_ play no
  // part.
  return (ref_.id == object->GetObjectId()) != 0;
}

void ZrOnDemand::SetTypeHandles(ZrMetaTypeHandle* classHandle, ZrMetaTypeHandle* descHandle) {
  classHandle_ = classHandle;
  descHandle_ = descHandle;
}

// Without a thread manager both calls do nothing.
void ZrOnDemand::BeginCriticalSection() const {
  if (ZrThreadMgr* threads = ZrRoot::ThreadMgr())
    threads->BeginCriticalSection(ZrThreadMgr::ZrCSOnDemand, "ZrOnDemand::BeginCriticalSection");
}

void ZrOnDemand::EndCriticalSection() const {
  if (ZrThreadMgr* threads = ZrRoot::ThreadMgr())
    threads->EndCriticalSection(ZrThreadMgr::ZrCSOnDemand, "ZrOnDemand::EndCriticalSection");
}

// ---- Foreign bases and moved objects

int ZrOnDemand::OpenForeignBase() {
  // On success own_ is bound to the opened base and 0 is returned, while parent_ stays, as it is
  // still needed to read database numbers of later foot prints. On failure own_ is left as it was.
  ZrBase* parent = ParentBase();
  if (parent == nullptr) return ERR_ZR_FOREIGN_REFERENCE;
  int16_t number;
  {
    ReferenceSection section(this);
    // The number is copied under the section, and the database is opened after it is left. The
    // cast restores the signed form that the directory works with.
    number = static_cast<int16_t>(ref_.database);
  }
  // The parent's directory of bases names the database; the parent opens
  // it, offering a database it cannot find to the link-repair callback.
  int error = 0;
  int answer = 0;
  ZrBase* opened = parent->GetBase1(number, error, &answer);
  // Three things must hold: a base was returned, no error was set, and the base is really in the
  // opened state. Otherwise the answer of the callback decides on the error code below.
  if (opened != nullptr && error >= 0 && opened->GetState() == ZrBaseOpened) {
    ZrTransactionResource* resource = nullptr;
    if (TransactionsInUse()) {
      // The reference's own transaction reaches the opened base as well.
      ZrTransaction* transaction = parent_.GetTransaction();
      if (transaction != nullptr) {
        // The transaction may know the opened base already. It is registered only if it does not,
        // and then asked again, since RegisterResource returns a code and not the resource.
        resource = transaction->GetResource(opened);
        if (resource == nullptr && transaction->RegisterResource(opened, nullptr, nullptr) >= 0)
          resource = transaction->GetResource(opened);
      }
    } else if (ZrTransaction* transaction = opened->GetDefaultTransaction()) {
      resource = transaction->GetResource(opened);
    }
    if (resource == nullptr) return ERR_ZR_FOREIGN_REFERENCE;
    own_ = resource;
    return 0;
  }
  if (answer == kRepairFilesMissing) return ERR_ZR_BASE_MISSING;
  if (answer == kRepairDropReference) {
    // Identifier and database number are reset while the class is kept. The current call still
    // ends with ERR_ZR_FOREIGN_REFERENCE, so its caller sees that nothing was opened.
    ReferenceSection section(this);
    ref_.id = ZrObjId();
    ref_.database = 0;
  }
  return ERR_ZR_FOREIGN_REFERENCE;
}

// ---- Dictionary

namespace {

// Looks a class up in the base's dictionary; the "no class" handle when
// there is no dictionary or the lookup fails (its code in error).
ZrMetaTypeHandle* LookUpHandle(ZrBase* base, const ZrClassIdentifier& identifier, int& error) {
  // The result is never null, so callers may call through it and compare it with
  // &ZrNoMetaTypeHandle. A missing dictionary leaves `error` at 0; only a failing lookup sets it.
  error = 0;
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  if (dict != nullptr) error = dict->GetHandle(handle, identifier);
  return dict == nullptr || error < 0 || handle == nullptr ? &ZrNoMetaTypeHandle : handle;
}

}  // namespace

// Asking for class information can open a database: a reference bound only to its parent goes
// through OpenForeignBase here. Null is the answer when that fails.
ZrBase* ZrOnDemand::DictionaryBase() {
  if (own_.GetTransactionResource() == nullptr && parent_.GetTransactionResource() != nullptr &&
      OpenForeignBase() != 0)
    return nullptr;
  return OwnBase();
}

ZrMetaTypeHandle* ZrOnDemand::GetMetaTypeHandle() {
  if (classHandle_ != nullptr) return classHandle_;
  int error = 0;
  ZrMetaTypeHandle* handle = LookUpHandle(DictionaryBase(), GetClassIdentifier(), error);
  // Only a real handle is kept. The no-class answer is not stored, so a reference that is bound to
  // a base later gets a new lookup.
  if (handle != &ZrNoMetaTypeHandle) classHandle_ = handle;
  return handle;
}

ZrMetaType* ZrOnDemand::GetMetaType() {
  ZrMetaTypeHandle* handle = GetMetaTypeHandle();
  if (handle == &ZrNoMetaTypeHandle) return nullptr;
  // The cast gives null when the class found is not described by a ZrMetaOnDemand.
  return dynamic_cast<ZrMetaOnDemand*>(handle->GetClassDesc());
}

ZrMetaTypeHandle* ZrOnDemand::GetDescMetaTypeHandle() {
  if (descHandle_ != nullptr) return descHandle_;
  const ZrClassIdentifier& identifier = GetDescIdentifier();
  // This test comes before DictionaryBase so that a reference without a described class does not
  // open a foreign database for nothing.
  if (identifier.GetLocalClassId().number == 0xFFFF) return &ZrNoMetaTypeHandle;
  ZrBase* base = DictionaryBase();
  int error = 0;
  ZrMetaTypeHandle* handle = LookUpHandle(base, identifier, error);
  // The caller only sees the no-class handle, so the reason for a failed lookup is left with the
  // base.
  if (error < 0 && base != nullptr) base->SetLastBaseError(error);
  if (handle != &ZrNoMetaTypeHandle) descHandle_ = handle;
  return handle;
}

// The class looked up is the one stored in ref_, not the one of GetDescIdentifier, and it may
// differ from reference to reference. The result is therefore not kept in descHandle_.
ZrMetaClass* ZrOnDemand::GetDescClass() {
  ZrBase* base = DictionaryBase();
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) return nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  if (dict->GetHandle(handle, ref_.classId) < 0 || handle == nullptr) return nullptr;
  return handle->GetClass();
}

const ZrClassId& ZrOnDemand::GetClassId() { return GetMetaTypeHandle()->GetDescId(); }
const ZrClassId& ZrOnDemand::GetDescId() { return GetDescMetaTypeHandle()->GetDescId(); }

ZrString ZrOnDemand::GetServerName() {
  // A reference bound only to its parent opens the foreign database to learn the name. An empty
  // string stands for failure, whatever the cause, with no code given. GetDatabaseName follows the
  // same path.
  if (own_.GetTransactionResource() == nullptr &&
      (parent_.GetTransactionResource() == nullptr || OpenForeignBase() != 0))
    return ZrString();
  ZrBase* base = OwnBase();
  return base != nullptr ? base->GetServer() : ZrString();
}

ZrString ZrOnDemand::GetDatabaseName() {
  if (own_.GetTransactionResource() == nullptr &&
      (parent_.GetTransactionResource() == nullptr || OpenForeignBase() != 0))
    return ZrString();
  ZrBase* base = OwnBase();
  return base != nullptr ? base->GetLogicalName() : ZrString();
}

int ZrOnDemand::CalculateAndSetDatabaseId(ZrBase* base) {
  if (own_.GetTransactionResource() == nullptr &&
      (parent_.GetTransactionResource() == nullptr || OpenForeignBase() != 0))
    return ERR_ZR_INVALID_PARAMETER;
  ZrBase* own = OwnBase();
  if (base == nullptr || own == nullptr) return ERR_ZR_INVALID_PARAMETER;
  short number = 0;
  // The number asked for is the one that the object's own base has in the directory of `base`.
  // Stored in ref_, it can only be read through that directory; parent_ is not changed here.
  const int result = base->GetDatabaseId(own, number, 1);
  if (result < 0) return result;
  ReferenceSection section(this);
  // The directory uses signed numbers and ref_ unsigned ones. The casts here and in
  // OpenForeignBase cancel out: -1 would be stored as 65535 and read back as -1.
  ref_.database = static_cast<uint16_t>(number);
  return result;
}

// Moves own_ to another opened base while leaving ref_ and parent_ alone. The transaction already
// in use is preferred: its resource for the base, then a newly registered one. Only after that
// comes the default transaction of the base. If none of them has a resource, own_ is unchanged.
int ZrOnDemand::BindToBase(ZrBase* base) {
  if (base == nullptr || base->GetState() != ZrBaseOpened) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrTransaction* transaction = own_.GetTransaction();
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base) : nullptr;
  if (resource == nullptr && TransactionsInUse() && transaction != nullptr &&
      transaction->RegisterResource(base, nullptr, nullptr) >= 0)
    resource = transaction->GetResource(base);
  if (resource == nullptr) {
    ZrTransaction* own = base->GetDefaultTransaction();
    resource = own != nullptr ? own->GetResource(base) : nullptr;
  }
  if (resource == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  own_ = resource;
  return 0;
}

// Each failure is given as ERR_ZR_DELETED_OBJECT, the same code that sent Passes here, so the
// caller of Get sees the object as deleted and not a problem with the parent.
int ZrOnDemand::BindToWorkspaceParent(ZrBase* base, const ZrRef& ref) {
  ZrWorkspace* workspace = base != nullptr ? base->cast2ZrWorkspace() : nullptr;
  if (workspace == nullptr) return ERR_ZR_DELETED_OBJECT;
  // An object deleted in the workspace stays deleted there.
  if (IsDeletedInWorkspace(base, ref)) return ERR_ZR_DELETED_OBJECT;
  ZrBase* parent = workspace->GetParent();
  if (parent == nullptr || parent->GetState() != ZrBaseOpened) {
    // The database the workspace belongs to, by the name the workspace
    // recorded for it: open in the process already, else opened on the
    // workspace's server as a child of the workspace (closed with it). It
    // must be the database the workspace was made of.
    ZrString name;
    ZrDateTime created;
    ZrAdmin* admin = workspace->GetAdmin();
    // The name recorded by the workspace comes first. The logical name of a known but closed
    // parent is used only when there is no such record.
    if ((admin == nullptr || admin->GetParentBase(name, created) < 0) && parent != nullptr)
      name = parent->GetLogicalName();
    // The old pointer is dropped once its name has been read. From here on, `parent` is set only
    // to a database found open or opened below.
    parent = nullptr;
    ZrRoot* root = ZrBase::ZARN();
    ZrBase* open = nullptr;
    if (!name.IsEmpty() && root != nullptr) {
      if (root->IsOpen(base->GetServer(), name, &open) != 0) {
        parent = open;
      } else if (base->GetBase(base->GetServer(), name, open) >= 0 && open != nullptr) {
        parent = open;
        // The list of children is changed under the checker of the workspace. Testing for an entry
        // first keeps the base from being listed twice.
        MTXChecker guard("ZrOnDemand::BindToWorkspaceParent", 1, base);
        ZrBaseList& children = base->GetChildren();
        if (children.EntryOf(open) == nullptr) children.Append(open, open->GetState());
      }
    }
    if (parent != nullptr && workspace->ParentIsValid(parent) == 0) parent = nullptr;
  }
  // A workspace that came out as its own parent is refused, since the next pass would search the
  // same base again.
  if (parent == nullptr || parent == base) return ERR_ZR_DELETED_OBJECT;
  return BindToBase(parent) == 0 ? 0 : ERR_ZR_DELETED_OBJECT;
}

bool ZrOnDemand::IsDeletedInWorkspace(ZrBase* workspace, const ZrRef& ref) {
  DeletedMarks marks(workspace);
  ZrPersistentProperty* found[1] = {nullptr};
  int count = 0;
  ZrRef local = ref;
  local.database = 0;
  const int result = ZrFindPersistentProperties(marks, local, found, 1, count);
  if (found[0] != nullptr) found[0]->Forget(nullptr, nullptr);
  // One mark is enough to prove the deletion. A failed search counts as "not deleted", and the
  // parent is then looked at.
  return result >= 0 && count > 0;
}

int ZrOnDemand::FollowMove(const ZrRef& target, uint16_t database) {
  {
    // The section ends before Resolve, which may open a database. `database` is the number used
    // before the move: for 0 the foot print was in the directly bound base. If its target then has
    // number 5, ref_ takes 5, the old own_ becomes parent_, and database 5 of that base's
    // directory is opened.
    ReferenceSection section(this);
    ref_.id = target.id;
    ref_.database = target.database;
  }
  return Resolve(database == 0 ? 1 : 0);
}

int ZrOnDemand::BindOwn() {
  // Lock and Unlock share this step. Any failure to open the foreign database becomes
  // ERR_ZR_OBJECT_NOT_ASSIGNED here, while Get and Delete pass on the code of OpenForeignBase.
  if (!ref_.IsValid()) return ERR_ZR_INVALID_REFERENCE;
  if (own_.GetTransactionResource() != nullptr) return 0;
  if (parent_.GetTransactionResource() == nullptr || OpenForeignBase() != 0) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  return 0;
}

int ZrOnDemand::Resolve(unsigned short wasLocal) {
  if (wasLocal != 0) {
    if (ref_.database == 0) return 0;  // moved within the same base
    // The new database number comes from the directory of the base that held the foot print, so
    // that base must be saved as parent_ before own_ is emptied.
    parent_ = own_;
    own_ = static_cast<const ZrTransactionResource*>(nullptr);
    return OpenForeignBase();
  }
  // Without a parent base there is no directory to read the target's number in, so the move is
  // reported instead of followed.
  if (ParentBase() == nullptr) return ERR_ZR_OBJECT_MOVED;
  own_ = static_cast<const ZrTransactionResource*>(nullptr);
  return OpenForeignBase();
}

// ---- Loading

int ZrOnDemand::Get(ZrObject*& object, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short follow) {
  // `object` is set to null only after these two checks, so it must not be read after an error
  // unless the caller set it beforehand.
  if (!ref_.IsValid()) return ERR_ZR_INVALID_REFERENCE;
  if (own_.GetTransactionResource() == nullptr && parent_.GetTransactionResource() == nullptr)
    return ERR_ZR_OBJECT_NOT_ASSIGNED;
  object = nullptr;
  if (own_.GetTransactionResource() == nullptr) {
    int opened = OpenForeignBase();
    if (opened != 0) return opened;
  }
  ZrTransactionResource* resource = own_.GetTransactionResource();
  // The switch lasts for the whole call, so every pass in the first resource runs in its
  // transaction. If the change is refused, nothing has been loaded yet.
  TransactionSwitch current(OwnBase(), resource != nullptr ? resource->GetTransaction() : nullptr);
  if (current.Result() < 0) return current.Result();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(OwnBase());
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  return Passes(object, lock, watch, follow, registry, resource);
}

// Each turn of the loop loads from the base own_ is bound to at that moment. A foot print, an open
// workspace holding the checked-out object, or the workspace's parent rebinds the reference and
// starts another turn. own_ must be bound on entry and the transaction of `first` must be current,
// as Get and OwnAnswer arrange.
int ZrOnDemand::Passes(ZrObject*& object, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short follow,
                       ZrObjectRegistry* registry, ZrTransactionResource* first) {
  ZrTransactionResource* resource = first;
  // These two flags limit the detours: the parent and the check-out target are each tried at most
  // once, and one excludes the other. Without them a workspace and its parent could send the
  // search back and forth.
  bool parentTried = false;
  bool checkOutTried = false;
  // The object of an earlier pass, and the resource it was loaded in.
  ZrObject* earlier = nullptr;
  ZrTransactionResource* earlierResource = nullptr;
  int result = 0;
  int moves = 0;
  for (;;) {
    resource = own_.GetTransactionResource();
    ZrBase* base = OwnBase();
    // A pass in another base (the workspace's parent) runs in the
    // transaction of that base's resource; a pass in the first resource
    // runs in the transaction made current above.
    std::optional<TransactionSwitch> pass;
    // This switch ends with the turn, also on `continue`, so the transaction of `first` is in
    // force again before the next turn decides.
    if (resource != first) pass.emplace(base, resource != nullptr ? resource->GetTransaction() : nullptr);
    if (pass && pass->Result() < 0) {
      result = pass->Result();
      break;
    }
    ZrRef ref;
    uint16_t database;
    {
      ReferenceSection section(this);
      ref = ref_;
    }
    // The registry searches within one base and gets number 0. The real number is kept apart,
    // because it is needed to restore ref_ and tells FollowMove whether the reference was local.
    database = ref.database;
    ref.database = 0;
    ZrObject* loaded = nullptr;
    {
      // The registry's load takes the base's reader lock and the bucket
      // registry's section itself, in that order.
      const ZrLockSpec* useLock = resource != nullptr ? resource->GetEffectiveLockSpec(lock) : nullptr;
      const ZrWatchSpec* useWatch = resource != nullptr ? resource->GetEffectiveWatchSpec(watch) : nullptr;
      // When the object has moved, the call writes the target into `ref`. That is why a local copy
      // is passed and not ref_.
      result = registry->GetByRef(&loaded, ref, base, useLock, useWatch, resource);
    }
    if (result == 0 && loaded != nullptr) {
      if (earlier != nullptr) {
        // The later pass succeeded, so the earlier object is given back with the lock and watch it
        // was loaded with.
        earlier->Forget(lock, watch);
        earlier = nullptr;
      }
      {
        ReferenceSection section(this);
        // The base part of the identifier is taken from the object really loaded, and the database
        // number of this pass is kept.
        ref_.id.base = loaded->GetObjectId().base;
        ref_.database = database;
      }
      object = loaded;
      // An object checked out of the workspace is taken from the open
      // workspace it went to, once; without one this copy is the result.
      if (follow != 0 && !parentTried && !checkOutTried && database == 0 && base != nullptr &&
          base->IsWorkspace() != 0) {
        checkOutTried = true;
        ZrBase* into = CheckedOutInto(base, loaded, registry);
        if (into != nullptr && BindToBase(into) == 0) {
          // The link on the workspace's copy is held on to until the next pass has an answer. If
          // that pass fails, this object is still the result.
          earlier = loaded;
          earlierResource = resource;
          object = nullptr;
          continue;
        }
      }
      break;
    }
    if (result == ERR_ZR_OBJECT_MOVED) {
      // Eight moves are followed. The ninth answer makes the counter 9 and ends the loop with
      // ERR_ZR_OBJECT_MOVED, while ref_ names the eighth target.
      if (++moves > kMovesFollowed) break;
      // The foot print's target: identifier and database number.
      result = FollowMove(ref, database);
      if (result == 0) continue;
      break;
    }
    // Not in the workspace: the object is looked for in its parent, once.
    if (follow != 0 && !parentTried && earlier == nullptr && result == ERR_ZR_DELETED_OBJECT && database == 0 &&
        base != nullptr && base->IsWorkspace() != 0) {
      parentTried = true;
      // Only success starts another turn. Otherwise `result` still holds ERR_ZR_DELETED_OBJECT
      // from the load.
      if (BindToWorkspaceParent(base, ref) == 0) continue;
    }
    break;
  }
  // A later pass that found nothing leaves the earlier pass's object the
  // result, bound to its base again.
  if (earlier != nullptr) {
    // An earlier object exists only if its reference was local, so 0 is the right database number
    // to restore. The later pass's error is dropped because the copy at hand is a valid answer.
    own_ = earlierResource;
    ReferenceSection section(this);
    ref_.id.base = earlier->GetObjectId().base;
    ref_.database = 0;
    object = earlier;
    result = 0;
  }
  return result;
}

int ZrOnDemand::GetOwn(const ZrTransactionResource* given, const ZrRef& reference, ZrObject*& object) {
  if (reference.database != 0) {
    // The temporary reference is not pinned, so its destructor gives nothing back and the loaded
    // object's link stays with the caller. Passing 0 for `follow` keeps the search out of
    // workspace parents and check-out targets.
    ZrOnDemand element(given, reference);
    return element.Get(object, nullptr, nullptr, 0);
  }
  // The checks and passes of Get for a reference made of the two, which
  // nothing else sees: its own critical section and its stored reference
  // are left out, and a reference is made only to follow a foot print into
  // another database.
  if (!reference.IsValid()) return ERR_ZR_INVALID_REFERENCE;
  ZrTransactionResourceHandle own;
  own = given;
  ZrTransactionResource* resource = own.GetTransactionResource();
  if (resource == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  object = nullptr;
  ZrBase* base = resource->GetBase();
  TransactionSwitch current(base, resource->GetTransaction());
  if (current.Result() < 0) return current.Result();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // The registry may replace this copy by a foot print's target. OwnAnswer needs both, the target
  // and the unchanged `reference`.
  ZrRef ref = reference;
  ZrObject* loaded = nullptr;
  const int result = registry->GetByRef(&loaded, ref, base, resource->GetEffectiveLockSpec(nullptr),
                                        resource->GetEffectiveWatchSpec(nullptr), resource);
  return OwnAnswer(given, reference, ref, result, loaded, object, registry, base, resource);
}

// Takes over after the first load and turns its answer into a result. The caller must still hold
// the transaction switch for `resource`, since further loads happen here. As in Passes, eight
// moves are followed, and `object` is written only on success or by Passes.
int ZrOnDemand::OwnAnswer(const ZrTransactionResource* given, const ZrRef& reference, ZrRef& ref, int result,
                          ZrObject* loaded, ZrObject*& object, ZrObjectRegistry* registry, ZrBase* base,
                          ZrTransactionResource* resource) {
  for (int moves = 0;; ++moves) {
    if (result == 0 && loaded != nullptr) {
      object = loaded;
      return 0;
    }
    if (result != ERR_ZR_OBJECT_MOVED || moves >= kMovesFollowed) return result;
    if (ref.database != 0) {
      ZrOnDemand element(given, reference);
      // The 0 says that the reference was local before this move, so its base becomes the parent
      // in whose directory the target's number is read. Passes then starts its own count of moves.
      const int followed = element.FollowMove(ref, 0);
      if (followed != 0) return followed;
      return element.Passes(object, nullptr, nullptr, 0, registry, resource);
    }
    // A foot print's target in the same database, with the reference's class.
    ZrRef target = reference;
    target.id = ref.id;
    ref = target;
    loaded = nullptr;
    result = registry->GetByRef(&loaded, ref, base, resource->GetEffectiveLockSpec(nullptr),
                                resource->GetEffectiveWatchSpec(nullptr), resource);
  }
}

// Returns how many references from the start have been answered. That is less than `n` when an
// object with link count 0 comes up: the function stops right behind it, and later entries of
// `results` are not valid yet.
size_t ZrOnDemand::GetOwnAll(const ZrTransactionResource* given, const ZrRef* refs, size_t n, ZrObject** objects,
                             int* results) {
  ZrTransactionResourceHandle own;
  own = given;
  ZrTransactionResource* resource = own.GetTransactionResource();
  ZrBase* base = resource != nullptr ? resource->GetBase() : nullptr;
  ZrObjectRegistry* registry = resource != nullptr ? ZrGetObjectRegistry(base) : nullptr;
  const size_t kRun = 128;
  ZrRef run[kRun];
  ZrObject* loaded[kRun];
  int answers[kRun];
  size_t done = 0;
  while (done < n) {
    // The references GetOwn would hand to the registry at once.
    size_t count = 0;
    // A run holds only valid local references, at most 128. Others are answered singly by GetOwn,
    // which finds the right error code for them. For local, local, foreign, local that gives a run
    // of two, one GetOwn and a run of one; 300 local references give runs of 128, 128 and 44.
    while (registry != nullptr && count < kRun && done + count < n && refs[done + count].database == 0 &&
           refs[done + count].IsValid()) {
      // The registry may overwrite an entry with a foot print's target, so it gets copies and
      // `refs` stays usable for OwnAnswer.
      run[count] = refs[done + count];
      ++count;
    }
    if (count == 0) {
      results[done] = GetOwn(given, refs[done], objects[done]);
      ++done;
    } else {
      TransactionSwitch current(base, resource->GetTransaction());
      if (current.Result() < 0) {
        // Each reference of the run answers as its GetOwn would.
        for (size_t i = 0; i < count; ++i) {
          objects[done + i] = nullptr;
          results[done + i] = current.Result();
        }
        done += count;
        continue;
      }
      // `got` may be smaller than `count`; the rest is then asked for again in the next round. As
      // `done` grows by `got` alone, at least one answer is needed for the loop to go on.
      const size_t got = registry->GetByRefs(loaded, run, count, base, resource->GetEffectiveLockSpec(nullptr),
                                             resource->GetEffectiveWatchSpec(nullptr), resource, answers);
      for (size_t i = 0; i < got; ++i) {
        const size_t at = done + i;
        // OwnAnswer leaves the object alone when it fails, so the null has to be set here.
        objects[at] = nullptr;
        if (answers[i] == 0 && loaded[i] != nullptr) {
          objects[at] = loaded[i];
          results[at] = 0;
        } else {
          results[at] = OwnAnswer(given, refs[at], run[i], answers[i], loaded[i], objects[at], registry, base,
                                  resource);
        }
        if (results[at] == 0 && objects[at] != nullptr && objects[at]->GetLinkCount() == 0) return at + 1;
      }
      done += got;
      continue;
    }
    // `done` was already counted up for the single reference, so its answer is one place back.
    const size_t at = done - 1;
    if (results[at] == 0 && objects[at] != nullptr && objects[at]->GetLinkCount() == 0) return done;
  }
  return n;
}

// The counterpart of Get: it gives back one link with the lock and watch passed in. An unbound
// reference takes over the resource of the object. That the object is the one ref_ names is not
// checked.
int ZrOnDemand::Unget(ZrObject* object, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (object == nullptr || !ref_.IsValid()) return ERR_ZR_INVALID_REFERENCE;
  if (own_.GetTransactionResource() == nullptr && parent_.GetTransactionResource() == nullptr &&
      object->GetBase() == nullptr)
    return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (own_.GetTransactionResource() == nullptr) own_ = object->GetTransactionResource();
  return object->Forget(lock, watch);
}

// ---- Locks and watches

int ZrOnDemand::Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  // The object is locked or watched by reference, without being loaded here. An unopened foreign
  // database is opened first.
  int bound = BindOwn();
  if (bound != 0) return bound;
  ZrTransactionResource* resource = own_.GetTransactionResource();
  TransactionSwitch current(OwnBase(), resource != nullptr ? resource->GetTransaction() : nullptr);
  if (current.Result() < 0) return current.Result();
  ZrBase* base = OwnBase();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  for (int moves = 0;; ++moves) {
    ZrRef ref;
    uint16_t database;
    int result;
    {
      ObjectAccess access("ZrOnDemand::LockWatch", 0, base);
      const ZrLockSpec* effective = base != nullptr ? base->EvalLock(lock) : nullptr;
      PreparedWatch prepared;
      PrepareWatch(prepared, watch, base, this);
      // When neither a lock nor a watch remains after evaluation, the call succeeds without asking
      // the registry, so it does not show that the object exists.
      if (effective == nullptr && prepared.spec == nullptr) return 0;
      {
        ReferenceSection section(this);
        ref = ref_;
      }
      database = ref.database;
      ref.database = 0;
      result = registry->LockRef(ref, effective, prepared.spec, resource, prepared.onItself);
    }
    // A moved object is followed outside the locks: the database it went
    // to may have to be opened.
    if (result == ERR_ZR_OBJECT_MOVED && moves < kMovesFollowed) {
      result = FollowMove(ref, database);
      if (result == 0) {
        // The target may be in another base, so resource and base are read again before the next
        // try.
        resource = own_.GetTransactionResource();
        base = OwnBase();
        continue;
      }
    }
    return result;
  }
}

int ZrOnDemand::Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  int bound = BindOwn();
  if (bound != 0) return bound;
  ZrTransactionResource* resource = own_.GetTransactionResource();
  TransactionSwitch current(OwnBase(), resource != nullptr ? resource->GetTransaction() : nullptr);
  if (current.Result() < 0) return current.Result();
  ZrBase* base = OwnBase();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ObjectAccess access("ZrOnDemand::UnLockWatch", 0, base);
  // Lock and watch are evaluated as in Lock, so that the same arguments stand for the same lock
  // and watch in both calls. Unlike Lock, this call follows no foot prints and returns the
  // registry's answer directly.
  const ZrLockSpec* effective = base != nullptr ? base->EvalLock(lock) : nullptr;
  PreparedWatch prepared;
  PrepareWatch(prepared, watch, base, this);
  if (effective == nullptr && prepared.spec == nullptr) return 0;
  ZrRef ref;
  {
    ReferenceSection section(this);
    ref = ref_;
  }
  ref.database = 0;
  return registry->UnlockObject(ref, effective, prepared.spec, resource, prepared.onItself);
}

// NoLock() is an explicit choice of no lock. A null would leave the choice to EvalLock.
int ZrOnDemand::Watch(const ZrWatchSpec* watch) { return Lock(NoLock(), watch); }
int ZrOnDemand::UnsetWatch(const ZrWatchSpec* watch) { return Unlock(NoLock(), watch); }

// ---- Deleting without loading

int ZrOnDemand::Delete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (!ref_.IsValid()) return ERR_ZR_INVALID_REFERENCE;
  if (own_.GetTransactionResource() == nullptr && parent_.GetTransactionResource() == nullptr)
    return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (own_.GetTransactionResource() == nullptr) {
    int opened = OpenForeignBase();
    if (opened != 0) return opened;
  }
  ZrTransactionResource* resource = own_.GetTransactionResource();
  TransactionSwitch current(OwnBase(), resource != nullptr ? resource->GetTransaction() : nullptr);
  if (current.Result() < 0) return current.Result();
  // While a batch or shadow batch collects, the delete is only registered with the resource and
  // the registry is not asked to delete now.
  const bool collecting = resource != nullptr && ((resource->GetKind() == ZrTransactionResource::kBatch &&
                                                   resource->GetLevel() > 0) ||
                                                  resource->IsInShadowBatch() != 0);
  int result = 0;
  ZrRef ref;
  {
    ReferenceSection section(this);
    ref = ref_;
  }
  if (collecting) {
    // Null and NoLock() both count as "no lock asked for", and likewise for the watch. Anything
    // else is refused, since a collected delete records only the reference.
    const bool explicitLock = lock != nullptr && lock != NoLock();
    const bool explicitWatch = watch != nullptr && watch != NoWatch();
    if (explicitLock || explicitWatch) return ERR_ZR_BATCH_NOT_SUPPORTED;
    ref.database = 0;
    int registered = resource->RegisterDeleteRef(ref);
    if (registered < 0) return registered;
    if (resource->IsOptimistic()) {
      // A loaded object joins the read-consistent set, as the object's own
      // delete has it join; the lookup's link goes back outside the locks.
      if (ZrObject* loaded = LoadedObject(OwnBase(), resource, ref.id)) {
        resource->AddReadConsistentObject(loaded);
        loaded->Forget(NoLock(), NoWatch());
      }
    }
    // The reference has been registered even when the warning is returned. The warning tells the
    // caller that a depth other than FLAT was asked for, which the registered entry does not
    // carry.
    return depth != FLAT ? ZR_WARN_COLLECTED_DEEP_DELETE : 0;
  }
  ZrBase* base = OwnBase();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  for (int moves = 0;; ++moves) {
    // The number is saved before it is set to 0 for the registry. With number 3, DeleteByRef
    // searches with 0, may write a target into `ref`, and FollowMove then gets that target
    // together with the old 3.
    const uint16_t database = ref.database;
    {
      // The writer's scope ends before FollowMove, which may have to open another database.
      MTXChecker writer("ZrOnDemand::Delete", 1, base);
      const ZrLockSpec* effective = resource != nullptr ? resource->GetEffectiveLockSpec(lock) : nullptr;
      PreparedWatch prepared;
      PrepareWatch(prepared, watch, base, this);
      ref.database = 0;
      result = registry->DeleteByRef(resource, ref, base, depth, effective, prepared.spec, 0);
    }
    if (result == ERR_ZR_OBJECT_MOVED && moves < kMovesFollowed) {
      result = FollowMove(ref, database);
      // `ref` is read back from ref_, because the next try needs the number of the new place, and
      // the registry has changed the local copy.
      ref = ref_;
      if (result == 0) {
        resource = own_.GetTransactionResource();
        base = OwnBase();
        continue;
      }
    }
    return result;
  }
}

// ---- Pinning

int ZrOnDemand::BeResponsible() {
  // Only an object already in memory is pinned; nothing is loaded. If it is not there, the result
  // is still 0 but the flag stays clear, so IsResponsible and not the return value tells whether
  // there is a pin.
  ZrTransactionResource* resource = own_.GetTransactionResource();
  ZrBase* base = OwnBase();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return 0;
  ObjectAccess access("ZrOnDemand::_BeResponsible", 0, base);
  ZrObject* found = nullptr;
  ZrObjId id;
  {
    ReferenceSection section(this);
    id = ref_.id;
  }
  if (registry->FindInMemory(resource, id, found) == 1 && found != nullptr) {
    // The link comes first and the flag after it, so that a set kPinned stands for one link really
    // held.
    found->Remember();
    ReferenceSection section(this);
    flags_ |= kPinned;
  }
  return 0;
}

int ZrOnDemand::BeNotResponsible() {
  ZrTransactionResource* resource = own_.GetTransactionResource();
  ZrBase* base = OwnBase();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  ZrObject* found = nullptr;
  {
    ObjectAccess access("ZrOnDemand::_BeNotResponsible", 0, base);
    ZrObjId id;
    {
      ReferenceSection section(this);
      // The flag goes even if the object is no longer found, in which case there is no link to
      // drop.
      flags_ &= static_cast<uint16_t>(~kPinned);
      id = ref_.id;
    }
    if (registry != nullptr) registry->FindInMemory(resource, id, found);
  }
  // The link dropped without an unlock, outside every lock.
  if (found != nullptr) found->Forget(NoLock(), NoWatch());
  return 0;
}

int ZrOnDemand::PinObject(ZrObject*) {
  // The object parameter is not used; the object is found through ref_. A second call on a pinned
  // reference does nothing, so one reference holds at most one pin link.
  if (PinningOff() || IsResponsible()) return 0;
  if (own_.GetTransactionResource() == nullptr && parent_.GetTransactionResource() != nullptr) {
    int opened = OpenForeignBase();
    if (opened != 0) return opened;
  }
  if (!ref_.IsValid() || OwnBase() == nullptr) {
    flags_ &= static_cast<uint16_t>(~kPinned);
    return ERR_ZR_OBJECT_NOT_ASSIGNED;
  }
  TransactionSwitch current(OwnBase(), own_.GetTransaction());
  // A transaction that can't be made current gives ERR_ZR_OTHER_TRANSACTION, whatever the exact
  // code of the switch was.
  if (current.Result() < 0) return ERR_ZR_OTHER_TRANSACTION;
  return BeResponsible();
}

int ZrOnDemand::UnpinObject(ZrObject*) {
  // With nothing to give back the call succeeds, so callers can use it before any change. They
  // must call it while ref_ and own_ still name the old object.
  if (!IsResponsible() || !ref_.IsValid() || PinningOff()) return 0;
  if (own_.GetTransactionResource() == nullptr) {
    if (parent_.GetTransactionResource() == nullptr || OpenForeignBase() != 0) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  }
  TransactionSwitch current(OwnBase(), own_.GetTransaction());
  if (current.Result() < 0) return ERR_ZR_OTHER_TRANSACTION;
  return BeNotResponsible();
}

int ZrOnDemand::_Remember() {
  if (!IsResponsible() || PinningOff()) return 0;
  // A flag that is already set gets a fresh link. Clearing it first means that it is set again
  // only if BeResponsible finds the object in memory.
  flags_ &= static_cast<uint16_t>(~kPinned);
  return BeResponsible();
}

void ZrOnDemand::ReleaseSetLoad(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  ZrObject* found = nullptr;
  uint16_t flags;
  {
    ReferenceSection section(this);
    flags = flags_;
    if ((flags & kSetLoaded) == 0) return;
    ZrObjectRegistry* registry = ZrGetObjectRegistry(OwnBase());
    if (registry == nullptr || registry->FindInMemory(own_.GetTransactionResource(), ref_.id, found) != 1 ||
        found == nullptr)
      return;
    // The flag is cleared only once the object is found, so the link of a set load is given back
    // once and a repeated call returns early.
    flags_ &= static_cast<uint16_t>(~kSetLoaded);
  }
  // The lock and watch are released only if the set load recorded having taken them. Forget runs
  // after the section has been left, using the copied flags.
  found->Forget((flags & kSetLocked) != 0 ? lock : NoLock(), (flags & kSetWatched) != 0 ? watch : NoWatch());
}

unsigned short ZrOnDemand::IsInMemory() {
  // Each failure is answered with 0, so 0 does not prove that the object exists only on disk. The
  // check may open a foreign database. It takes no link, so a 1 may no longer hold when the caller
  // uses it.
  if (!ref_.IsValid()) return 0;
  if (own_.GetTransactionResource() == nullptr &&
      (parent_.GetTransactionResource() == nullptr || OpenForeignBase() != 0))
    return 0;
  ZrBase* base = OwnBase();
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return 0;
  TransactionSwitch current(base, own_.GetTransaction());
  if (current.Result() < 0) return 0;
  ObjectAccess access("ZrOnDemand::IsInMemory", 0, base);
  ZrObject* found = nullptr;
  return registry->FindInMemory(own_.GetTransactionResource(), ref_.id, found) == 1 && found != nullptr ? 1 : 0;
}

// ---- Batches and check-out through the reference

int ZrOnDemand::PreLoad(const ZrString& accessPattern, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                        unsigned short force) {
  if (!ref_.IsValid()) return ERR_ZR_INVALID_REFERENCE;
  if (own_.GetTransactionResource() == nullptr && parent_.GetTransactionResource() == nullptr)
    return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (own_.GetTransactionResource() == nullptr) {
    int opened = OpenForeignBase();
    if (opened != 0) return opened;
  }
  ZrRoot* root = ZrBase::ZARN();
  const bool explicitTransactions = root != nullptr && root->GetTransactionBehavior() == 2;
  ZrExecutableCollection batch(OwnBase(), explicitTransactions ? own_.GetTransaction() : nullptr);
  // The pre-load operation works on collections, so a batch with this reference as its one element
  // is made for it.
  int result = batch.Add(this);
  if (result < 0) return result;
  ZrPreLoadOperation operation(lock, watch, &accessPattern, force, ZrContinueOnError);
  result = batch.Apply(&operation);
  if (result == WRN_ZR_APPLY || result == ERR_ZR_APPLY) {
    // The code of the first element that has one.
    ZrExecutableCollectionIterator elements(batch);
    // The two apply codes only say that some element had a problem. The element's own code is more
    // exact and replaces them if there is one.
    return elements.SetToFirstNonZero(0) == 0 ? elements.CurrentErrCode() : result;
  }
  // Positive results are turned into 0; errors are passed on.
  return result < 0 ? result : 0;
}

int ZrOnDemand::CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags) {
  if (workspace == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  // Both bases stay locked for the whole check-out, target first and source second. Code that
  // locks both must keep this order to avoid a deadlock. The running check-out is tested only
  // under the target's lock.
  MTXChecker target("ZrOnDemand::CheckOutD", 1, workspace);
  MTXChecker source("ZrOnDemand::CheckOutS", 1, OwnBase());
  if ((workspace->GetStateFlags() & ZrWorkspace::kCheckOutRunning) == 0) return ERR_ZR_CHECK_OUT_NOT_RUNNING;
  ZrObject* object = nullptr;
  // With `follow` 0 the object comes from this reference's base, not from a workspace it is
  // already checked out into.
  int result = Get(object, nullptr, nullptr, 0);
  if (result != 0) return result;
  result = object->CheckOut(workspace, depth, flags);
  // The link from Get is returned whether or not the check-out worked.
  const int given = Unget(object, nullptr, nullptr);
  // An error of the check-out comes before one of Unget: -3 and -5 give -3, 0 and -5 give -5. A
  // positive result survives a successful Unget.
  return result < 0 || given >= 0 ? result : given;
}

int ZrOnDemand::CheckIn(ZrDepthMode depth) {
  ZrObject* object = nullptr;
  // The object is loaded for the length of the call and given back afterwards, with the same
  // choice between the two result codes as in CheckOut. UpdateSource works the same way.
  int result = Get(object, nullptr, nullptr, 0);
  if (result != 0) return result;
  result = object->CheckIn(depth);
  const int given = Unget(object, nullptr, nullptr);
  return result < 0 || given >= 0 ? result : given;
}

int ZrOnDemand::UpdateSource(ZrDepthMode depth, unsigned short lockMode) {
  ZrObject* object = nullptr;
  int result = Get(object, nullptr, nullptr, 0);
  if (result != 0) return result;
  result = object->UpdateSource(depth, lockMode);
  const int given = Unget(object, nullptr, nullptr);
  return result < 0 || given >= 0 ? result : given;
}

// ---- The object state report

int ZrOnDemand::GetObjectInfo(ZrObjectState& state) {
  if (own_.GetTransactionResource() == nullptr && parent_.GetTransactionResource() == nullptr)
    return ERR_ZR_OBJECT_NOT_ASSIGNED;
  // Any failure to open the foreign database is reported with this one code, also when its files
  // are missing.
  if (own_.GetTransactionResource() == nullptr && OpenForeignBase() != 0) return ERR_ZR_FOREIGN_REFERENCE;
  ZrBase* base = OwnBase();
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  MTXChecker guard("ZrOnDemand::GetObjectInfo", 0, base);
  ZrRef reference = ref_;
  // The administration of the object's own base is asked, so the reference has to be local. The
  // object itself is not loaded here.
  reference.database = 0;
  return admin->GetObjectInfo(reference, &state);
}
