// The meta types' own answers: identifiers, construction, the kind casts,
// Make by kind, DestroyObject, the set addresses, ReadStaticDesc and the
// slots that later layers fill (they answer -2999 or nothing here).
#include "zrmetatype.h"

#include <cstdlib>
#include <new>

#include "zrcanon.h"
#include "zrcanonobj.h"
#include "zrcanonops.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatypehandle.h"

// SameDescription tells kinds apart by the number held in these identifiers, so no two meta types
// may share one. ZrMetaTypeHandle also puts the identifier of ZrMetaType into the reference by
// which it loads a stored description.
const ZrClassIdentifier ZrMetaType::ClassIdentifier(0, 1, nullptr);
const ZrClassIdentifier ZrMetaClass::ClassIdentifier(1, 8, nullptr);
const ZrClassIdentifier ZrMetaPersClass::ClassIdentifier(1, 2, nullptr);
const ZrClassIdentifier ZrMetaPersContainer::ClassIdentifier(1, 48, nullptr);
const ZrClassIdentifier ZrMetaNonPersClass::ClassIdentifier(1, 3, nullptr);
const ZrClassIdentifier ZrMetaOnDemand::ClassIdentifier(0, 4, nullptr);
const ZrClassIdentifier ZrMetaContainer::ClassIdentifier(0, 20, nullptr);
const ZrClassIdentifier ZrMetaSet::ClassIdentifier(0, 9, nullptr);
const ZrClassIdentifier ZrMetaClassSet::ClassIdentifier(0, 10, nullptr);
const ZrClassIdentifier ZrMetaPersClassSet::ClassIdentifier(0, 15, nullptr);
const ZrClassIdentifier ZrMetaNonPersClassSet::ClassIdentifier(0, 16, nullptr);
const ZrClassIdentifier ZrMetaTypeSet::ClassIdentifier(0, 17, nullptr);
const ZrClassIdentifier ZrMetaOnDemandSet::ClassIdentifier(0, 18, nullptr);
const ZrClassIdentifier ZrMetaContainerSet::ClassIdentifier(0, 19, nullptr);
const ZrClassIdentifier ZrMetaBasicType::ClassIdentifier(0, 49, nullptr);

namespace {

// Both results of SameDescription are nonzero, so a caller has to compare with the code and cannot
// test the result as a truth value.
const int kSameDescription = 2021;
const int kDifferentClass = 2019;

// True in link states 2 and 4, the same two that ZrMetaTypeHandle::NeedsWork accepts as already
// prepared.
bool Prepared(const ZrMetaType* desc) {
  int32_t state = desc->GetLinkState();
  return state == 2 || state == 4;
}

// The generic makers: the canonical factory of the description's kind.
void* MakeGeneric(ZrMetaType* desc, ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  const ZrCanonicFactoryTable& factories = ZrCanonicFactories();
  // ZrMetaPersContainer derives from ZrMetaPersClass, so the container test has to come before the
  // class test. In the other order a container could be taken for a plain class and built by
  // makeObject.
  if (ZrMetaPersContainer* container = desc->Cast2ZrMetaPersContainer())
    return factories.makePersContainer(container, base, id, tuple, memory);
  if (ZrMetaPersClass* cls = desc->Cast2ZrMetaPersClass()) return factories.makeObject(cls, base, id, tuple, memory);
  if (ZrMetaOnDemand* onDemand = desc->Cast2ZrMetaOnDemand()) return factories.makeOnDemand(onDemand, base, memory);
  if (ZrMetaPersClassSet* set = desc->Cast2ZrMetaPersClassSet()) return factories.makePersClassSet(set, base, memory);
  if (ZrMetaOnDemandSet* set = desc->Cast2ZrMetaOnDemandSet()) return factories.makeOnDemandSet(set, base, memory);
  // The type set's factory is the one here that also needs a type manager, which is looked up from
  // the base.
  if (ZrMetaTypeSet* set = desc->Cast2ZrMetaTypeSet())
    return factories.makeTypeSet(set, base, ZrCanonicTypeMgr(base), memory);
  if (ZrMetaNonPersClassSet* set = desc->Cast2ZrMetaNonPersClassSet())
    return factories.makeNonPersClassSet(set, base, memory);
  // An instance of an embedded class is a bare data block. DestroyObject takes it apart with
  // CanonicDestructor and std::free instead of a C++ delete.
  if (desc->Cast2ZrMetaNonPersClass() != nullptr) return factories.makeDataBlock(desc, base, memory);
  // A description that passes none of the casts above has no generic maker, and the callers hand
  // this null on as their own result.
  return nullptr;
}

}  // namespace

// ---- ZrMetaType

ZrMetaType::ZrMetaType() = default;
ZrMetaType::ZrMetaType(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrMetaType::~ZrMetaType() = default;
const ZrClassIdentifier& ZrMetaType::GetClassIdentifier() const { return ClassIdentifier; }

// Carries over the name and nothing else. A null target is passed straight back.
ZrMetaType* ZrMetaType::Copy(ZrMetaType* target) {
  if (target != nullptr) target->name_ = name_;
  return target;
}
ZrMetaType* ZrMetaType::Clone() { return nullptr; }
void ZrMetaType::SetLinkName(const ZrString&) {}

// Kind number and name must both agree. Version, attributes and members are not looked at, so two
// versions of one class under the same name give 2021. The unsigned short argument is left
// unwritten.
int ZrMetaType::SameDescription(ZrMetaType* candidate, unsigned short&) {
  if (candidate == nullptr) return kDifferentClass;
  bool sameKind = candidate->GetClassIdentifier().GetLocalClassId().number ==
                  GetClassIdentifier().GetLocalClassId().number;
  return sameKind && candidate->name_ == name_ ? kSameDescription : kDifferentClass;
}

int ZrMetaType::IsGeneric() { return 0; }
const char* ZrMetaType::GetLinkName() { return nullptr; }
ZrMetaType* ZrMetaType::GetLinkDesc() { return nullptr; }
// The casts double as kind tests: null means "not of this kind", and a non-null result is the
// typed pointer. MakeGeneric, DestroyObject and the SetElementDesc methods all branch on them, so
// a new kind needs its own override to be recognised.
ZrMetaClass* ZrMetaType::Cast2ZrMetaClass() { return nullptr; }
ZrMetaPersClass* ZrMetaType::Cast2ZrMetaPersClass() { return nullptr; }
ZrMetaNonPersClass* ZrMetaType::Cast2ZrMetaNonPersClass() { return nullptr; }
ZrMetaPersContainer* ZrMetaType::Cast2ZrMetaPersContainer() { return nullptr; }
ZrMetaOnDemand* ZrMetaType::Cast2ZrMetaOnDemand() { return nullptr; }
ZrMetaContainer* ZrMetaType::Cast2ZrMetaContainer() { return nullptr; }
ZrMetaSet* ZrMetaType::Cast2ZrMetaSet() { return nullptr; }
ZrMetaClassSet* ZrMetaType::Cast2ZrMetaClassSet() { return nullptr; }
ZrMetaPersClassSet* ZrMetaType::Cast2ZrMetaPersClassSet() { return nullptr; }
ZrMetaNonPersClassSet* ZrMetaType::Cast2ZrMetaNonPersClassSet() { return nullptr; }
ZrMetaOnDemandSet* ZrMetaType::Cast2ZrMetaOnDemandSet() { return nullptr; }
ZrMetaTypeSet* ZrMetaType::Cast2ZrMetaTypeSet() { return nullptr; }
ZrMetaContainerSet* ZrMetaType::Cast2ZrMetaContainerSet() { return nullptr; }
ZrMetaBasicType* ZrMetaType::Cast2ZrMetaBasicType() { return nullptr; }

// Without a bound make function this version gives null. The fallback to the canonical factories
// is added by the overrides of derived kinds.
void* ZrMetaType::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  return make_ != nullptr ? make_(base, id, tuple, memory) : nullptr;
}

int ZrMetaType::ReadAttributes(ZrConfig*, ZrClassDict*) { return 0; }
int ZrMetaType::WriteAttributes(ZrConfigTree*, ZrClassDict*) { return 0; }

// Answers 1 when this call sets the mark and 0 when it was already set, so the first deletion can
// be told from a repeat.
int ZrMetaType::MarkDeleted() {
  if ((attributes_ & ZR_DESC_PURGED) != 0) return 0;
  attributes_ |= ZR_DESC_PURGED;
  return 1;
}

// There are three outcomes: ERR_ZR_NO_CLASS when no linked description can be had, 0 when the
// linked one is not marked deleted, and 1 when it is. `out` is written in the last case only.
int ZrMetaType::FindDeletedReference(ZrMetaType*& out) {
  ZrMetaType* linked = GetLinkDesc();
  if (linked == nullptr) return ERR_ZR_NO_CLASS;
  if (!linked->IsMarkedDeleted()) return 0;
  out = linked;
  return 1;
}


// A null name or class identifier in the static description leaves the present value in place,
// while make, offsets and instance size are overwritten even by null. Derived kinds call this
// first and then add their own parts.
int ZrMetaType::ReadStaticDesc(const ZrStaticClassDesc* desc) {
  if (desc->name != nullptr) name_ = ZrString(desc->name);
  make_ = desc->make;
  offsets_ = desc->offsets;
  instanceSize_ = desc->instanceSize;
  if (desc->classIdentifier != nullptr) classId_ = desc->classIdentifier->GetLocalClassId();
  // The hooks now come from the static description and not from a factory table row. With no row,
  // ZrMetaPersContainer::GetContainerAddress works out the address from the container offset.
  factoryRow_ = nullptr;
  // State 0 counts as unfinished in both modes of ZrMetaTypeHandle::NeedsWork, so the next request
  // for a linked or prepared description does that work.
  SetLinkState(0);
  storedLength_ = 0;
  storedForm_ = 0;
  return 0;
}

void ZrMetaType::SetGeneric() {}
void ZrMetaType::ClearGeneric() {}
int ZrMetaType::IsPersistent() { return 0; }

// The returned 0 is no comparison result by itself. The failure is reported through `error`, which
// may be null.
unsigned short ZrMetaType::QueryCompare(ZrQueryComparison*, void*, int* error) {
  if (error != nullptr) *error = ERR_ZR_NOT_IMPLEMENTED;
  return 0;
}
int ZrMetaType::StoreData(void*, ZrBuffer*, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaType::TransferData(void*, ZrBuffer*, unsigned long, ZrFootPrintList*, unsigned long, unsigned long,
                             unsigned long) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrMetaType::LoadData(void*, ZrBuffer*, int, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaType::ConvertData(ZrBuffer*, ZrBuffer*, ZrMetaType*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaType::WriteDefaultData(ZrBuffer*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaType::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                  unsigned long) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

// The result is a reference into this description or to an id reached through its handle, so a
// caller that needs it for longer should copy it.
const ZrClassId& ZrMetaType::GetDatabaseClassId() const {
  // The own handle resolves (and keeps) the master's id of exactly this
  // class version.
  if (ownHandle_ == nullptr || ownHandle_->GetOwnClassId().number != classId_.number ||
      ownHandle_->GetOwnClassId().version != classId_.version)
    return classId_;
  return ownHandle_->GetDescId();
}

// Null stands for two cases, a description without a base and a base that is not a class
// dictionary, so callers have to test the result.
ZrClassDict* ZrMetaType::GetDictionary() const {
  ZrBase* base = GetBase();
  return base != nullptr ? base->cast2ZrClassDict() : nullptr;
}

// ZrMetaTypeHandle::BindHooks calls this when a description has just been loaded. The hooks are
// replaced together because make, cast, destroy, offsets and size must describe one and the same
// class layout. The row is kept by pointer and has to outlive the description.
void ZrMetaType::BindFactoryRow(const ZrFactoryTab* row) {
  make_ = row->make;
  offsets_ = row->offsets;
  cast_ = row->cast;
  destroy_ = row->destroy;
  instanceSize_ = row->instanceSize;
  factoryRow_ = row;
}

// A description that belongs to no dictionary is refused, as there is nobody to grant generic
// access.
bool ZrMetaType::MayMakeGenerically() const {
  ZrClassDict* dict = GetDictionary();
  return dict != nullptr && dict->AllowsGenericAccess();
}

void* ZrMetaType::MakePersistent(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory,
                                 bool forceGeneric) {
  ZrMetaPersClass* cls = Cast2ZrMetaPersClass();
  if (make_ != nullptr) {
    void* instance = make_(base, id, tuple, memory);
    if (instance != nullptr && Prepared(this) && cls != nullptr) {
      auto* object = static_cast<ZrObject*>(cls->GetZrObjectAddress(instance));
      if (object != nullptr) object->SetMetaTypeHandle(ownHandle_);
    }
    return instance;
  }
  if (!forceGeneric && !MayMakeGenerically()) return nullptr;
  // A persistent class that is no container goes straight to the object
  // factory, the kind MakeGeneric would find for it.
  void* instance = cls != nullptr && Cast2ZrMetaPersContainer() == nullptr
                       ? ZrCanonicFactories().makeObject(cls, base, id, tuple, memory)
                       : MakeGeneric(this, base, id, tuple, memory);
  if (instance != nullptr && cls != nullptr) {
    auto* object = static_cast<ZrObject*>(cls->GetZrObjectAddress(instance));
    if (object != nullptr) object->SetMetaTypeHandle(ownHandle_);
  }
  return instance;
}

// The way of release has to match the way of making. A bound destroy function comes first and its
// result is passed on; the generic branches choose by kind, as MakeGeneric does, and return null.
void* ZrMetaType::DestroyObject(void* object) {
  if (object == nullptr) return nullptr;
  if (destroy_ != nullptr) return destroy_(object);
  ZrClassDict* dict = GetDictionary();
  if (dict == nullptr || !dict->AllowsGenericAccess()) {
    ::operator delete(object);
    return nullptr;
  }
  // Instances of these four kinds are deleted as ZrCallbackBase. The pointer must therefore be the
  // one the maker returned, not an address shifted to another part of the object, since the cast
  // from void* corrects nothing.
  if (Cast2ZrMetaPersClass() != nullptr || Cast2ZrMetaOnDemand() != nullptr ||
      Cast2ZrMetaPersClassSet() != nullptr || Cast2ZrMetaOnDemandSet() != nullptr) {
    delete static_cast<ZrCallbackBase*>(object);
  } else if (Cast2ZrMetaTypeSet() != nullptr || Cast2ZrMetaNonPersClassSet() != nullptr) {
    auto* set = static_cast<ZrSet*>(object);
    set->Clear();
    delete set;
  } else {
    // An embedded class's block: its members destroyed, then released.
    CanonicDestructor(nullptr, this, object, 1);
    std::free(object);
  }
  return nullptr;
}

// ---- ZrMetaClass (the set operations are those of the description sets)

ZrMetaClass::ZrMetaClass() : derived_(sizeof(ZrMetaTypeHandle*)) {}
// derived_ is told the size of its entries, here one pointer: it lists handles and does not
// contain them.
ZrMetaClass::ZrMetaClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaType(base, id, tuple), members_(base), inherits_(base), derivedIds_(base), memberParams_(base),
      derived_(sizeof(ZrMetaTypeHandle*)) {}
ZrMetaClass::~ZrMetaClass() {
  memberParams_.Clear();
  members_.Clear();
  inherits_.Clear();
}
const ZrClassIdentifier& ZrMetaClass::GetClassIdentifier() const { return ClassIdentifier; }

// Refuses for class descriptions whatever the depth, lock or watch arguments say.
int ZrMetaClass::PreDelete(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) {
  return ERR_ZR_ILLEGAL_CALL;
}

// A class is generic when its run flag says so, or when it is instantiable but has no make
// function. A class that is not instantiable and has no make function, with the flag clear,
// answers 0.
int ZrMetaClass::IsGeneric() {
  if ((runFlags_ & ZR_CLASS_RUN_GENERIC) != 0) return 1;
  return make_ == nullptr && (classAttr_ & ZR_CLASS_INSTANTIABLE) != 0 ? 1 : 0;
}

// The result of the base call is not tested because that method returns 0 on every path. When a
// later step fails, entries already appended stay in the lists, so after an error the description
// is only partly filled.
int ZrMetaClass::ReadStaticDesc(const ZrStaticClassDesc* desc) {
  ZrMetaType::ReadStaticDesc(desc);
  classType_ = desc->classType;
  classAttr_ = static_cast<uint16_t>(desc->classAttributes);
  // A static description names at most one base class; a null class name means there is none.
  if (desc->base.className != nullptr) {
    auto* inherit = new ZrInherit;
    inherit->Assign(GetBase(), nullptr);
    inherit->ReadStaticDesc(&desc->base);
    // On 0 the list keeps the entry. On any other result it still belongs to this method and is
    // deleted before the code is returned.
    int result = AppendInherit(inherit);
    if (result != 0) {
      delete inherit;
      return result;
    }
  }
  for (uint32_t i = 0; i < desc->memberCount; ++i) {
    const ZrStaticMember* record = desc->members[i];
    // The record's own make function chooses the concrete member type, and the same record then
    // fills it. Members are appended in the order of the static records.
    ZrMember* member = record->make(GetBase(), nullptr, ZrNoSurrTuple);
    if (member == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    member->ReadStaticDesc(record);
    int result = AppendMember(member);
    // Ownership follows the same rule as for the inherit entry: a refused member is deleted here,
    // an accepted one is left to members_.
    if (result != 0) {
      delete member;
      return result;
    }
  }
  return 0;
}

int ZrMetaClass::ClassLevelOperation() { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- ZrMetaPersClass

ZrMetaPersClass::ZrMetaPersClass() = default;
ZrMetaPersClass::ZrMetaPersClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaClass(base, id, tuple), idxDescs_(base), indexMPs_(base) {}
ZrMetaPersClass::~ZrMetaPersClass() { idxDescs_.Clear(); }
const ZrClassIdentifier& ZrMetaPersClass::GetClassIdentifier() const { return ClassIdentifier; }

// Passing false makes the dictionary's permission necessary whenever no make function is bound.
void* ZrMetaPersClass::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  return MakePersistent(base, id, tuple, memory, false);
}

// A nonzero forceGeneric lets a caller make a canonical instance even where the dictionary does
// not allow generic access.
void* ZrMetaPersClass::_Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory,
                             unsigned short forceGeneric) {
  return MakePersistent(base, id, tuple, memory, forceGeneric != 0);
}

// The extent comes from the canonical factory table's all-set factory; a
// class without extent (class attribute 0x4) has none to make.
ZrAllSet* ZrMetaPersClass::MakeExtent(ZrBase* base) {
  if ((classAttr_ & ZR_CLASS_NO_EXTENT) != 0) return nullptr;
  return ZrCanonicFactories().makeAllSet(this, base);
}

// The offset is added only for classes that carry the attribute. With a base address of 0x1000 and
// an objectOffset_ of 16 the result is 0x1010; without the attribute it stays 0x1000. A null
// object or base address gives null.
void* ZrMetaPersClass::GetObjectAddress(ZrObject* object) {
  if (object == nullptr) return nullptr;
  auto* address = static_cast<char*>(object->GetBaseAddress());
  if (address != nullptr && (classAttr_ & ZR_CLASS_OBJECT_OFFSET) != 0) address += objectOffset_;
  return address;
}

// Goes from the start of an instance to its ZrObject part. A bound cast_ is preferred; otherwise
// objectOffset_ is subtracted, so a start of 0x1010 with an offset of 16 gives 0x1000. If neither
// attribute bit is set, both addresses are the same.
void* ZrMetaPersClass::GetZrObjectAddress(void* start) {
  if ((classAttr_ & 0x20) != 0 || ((classAttr_ & 0x10) != 0 && start != nullptr)) {
    if (cast_ != nullptr) return cast_(start);
    return static_cast<char*>(start) - objectOffset_;
  }
  return start;
}

// ---- ZrMetaPersContainer

ZrMetaPersContainer::ZrMetaPersContainer() = default;
ZrMetaPersContainer::ZrMetaPersContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaPersClass(base, id, tuple) {}
ZrMetaPersContainer::~ZrMetaPersContainer() = default;
const ZrClassIdentifier& ZrMetaPersContainer::GetClassIdentifier() const { return ClassIdentifier; }

// GetClassDesc loads and prepares the element description when needed, so this call can take locks
// and read from the database. Null means that no element is set or that it could not be prepared.
ZrMetaType* ZrMetaPersContainer::GetLinkDesc() {
  return elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
}

void* ZrMetaPersContainer::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  return MakePersistent(base, id, tuple, memory, false);
}

// The class-level check runs first, and any nonzero result, a find or an error, ends the search.
// The element is then checked through ZrMetaType's version, named explicitly because a plain call
// would come back to this override.
int ZrMetaPersContainer::FindDeletedReference(ZrMetaType*& out) {
  int result = ZrMetaClass::FindDeletedReference(out);
  if (result != 0) return result;
  return ZrMetaType::FindDeletedReference(out);
}

int ZrMetaPersContainer::ClassLevelOperation() { return ERR_ZR_NOT_IMPLEMENTED; }

// With a factory row the representation is the object's own; generically
// it lies at the container offset plus its canonical padding.
void* ZrMetaPersContainer::GetContainerAddress(ZrObject* object) {
  if (object == nullptr) return nullptr;
  if (factoryRow_ != nullptr) return object->GetRepAddress();
  // The padding is worked out from the offset and added to it. If the offset is 20 and
  // CanonicPadding(20) gives 4, the container lies 24 bytes after the start of the object.
  const int offset = static_cast<int>(containerOffset_);
  return reinterpret_cast<char*>(object) + offset + CanonicPadding(offset);
}

// Any kind of element is accepted as long as it has its own handle. A refusal also clears the
// element set before, so the container does not keep the old one after an error.
int ZrMetaPersContainer::SetElementDesc(ZrMetaType* desc) {
  if (desc == nullptr || desc->GetOwnHandle() == nullptr) {
    elementHandle_ = nullptr;
    return ERR_ZR_WRONG_DESC_KIND;
  }
  elementHandle_ = desc->GetOwnHandle();
  return 0;
}

// ---- ZrMetaNonPersClass

ZrMetaNonPersClass::ZrMetaNonPersClass() { classAttr_ |= ZR_CLASS_NO_EXTENT; }
ZrMetaNonPersClass::ZrMetaNonPersClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaClass(base, id, tuple) {
  // ZrMetaClass::ReadStaticDesc assigns classAttr_ as a whole, so after that call this attribute
  // is whatever the static description says.
  classAttr_ |= ZR_CLASS_NO_EXTENT;
}
ZrMetaNonPersClass::~ZrMetaNonPersClass() = default;
const ZrClassIdentifier& ZrMetaNonPersClass::GetClassIdentifier() const { return ClassIdentifier; }

// Unlike MakePersistent, this stores no type handle in the instance it returns.
void* ZrMetaNonPersClass::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  if (make_ != nullptr) return make_(base, id, tuple, memory);
  return MayMakeGenerically() ? MakeGeneric(this, base, id, tuple, memory) : nullptr;
}

int ZrMetaNonPersClass::ClassLevelOperation() { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- ZrMetaOnDemand

ZrMetaOnDemand::ZrMetaOnDemand() = default;
ZrMetaOnDemand::ZrMetaOnDemand(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaType(base, id, tuple) {}
ZrMetaOnDemand::~ZrMetaOnDemand() = default;
const ZrClassIdentifier& ZrMetaOnDemand::GetClassIdentifier() const { return ClassIdentifier; }

// The linked description is the class the reference points to. Asking for it may load and prepare
// that class.
ZrMetaType* ZrMetaOnDemand::GetLinkDesc() {
  return targetHandle_ != nullptr ? targetHandle_->GetClassDesc() : nullptr;
}

// The made reference receives its type handles through the on-demand
// reference itself, which joins with the object layer.
void* ZrMetaOnDemand::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  if (make_ != nullptr) return make_(base, id, tuple, memory);
  return MayMakeGenerically() ? MakeGeneric(this, base, id, tuple, memory) : nullptr;
}

// ---- ZrMetaContainer and the sets

ZrMetaContainer::ZrMetaContainer() = default;
ZrMetaContainer::ZrMetaContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaType(base, id, tuple) {}
ZrMetaContainer::~ZrMetaContainer() = default;
const ZrClassIdentifier& ZrMetaContainer::GetClassIdentifier() const { return ClassIdentifier; }

ZrMetaSet::ZrMetaSet() = default;
ZrMetaSet::ZrMetaSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaContainer(base, id, tuple) {}
ZrMetaSet::~ZrMetaSet() = default;
const ZrClassIdentifier& ZrMetaSet::GetClassIdentifier() const { return ClassIdentifier; }

// The kind is tested before setType_, so for on-demand and object sets the set type has no
// influence. A set type outside 1 to 3 gives 0, which callers have to take as "no canonical size".
int ZrMetaSet::GetCanonicalSize() {
  const ZrCanonicSizes& sizes = ZrCanonicTable();
  if (Cast2ZrMetaOnDemandSet() != nullptr) return sizes.onDemandSet;
  if (Cast2ZrMetaPersClassSet() != nullptr) return sizes.objectSet;
  switch (setType_) {
    case 1:
      return sizes.arraySet;
    case 2:
      return sizes.listSet;
    case 3:
      return sizes.hashSet;
    default:
      return 0;
  }
}

// Moves the address back by this set's own objectOffset_, but only if the element class carries
// the offset attribute. With 0x2010 and an offset of 16 the result is 0x2000. A null address stays
// null, and without an element class the address is unchanged.
void* ZrMetaSet::SetAddress(void* address, ZrMetaClass* elementClass) const {
  if (address == nullptr) return nullptr;
  if (elementClass != nullptr && (elementClass->GetClassAttributes() & ZR_CLASS_OBJECT_OFFSET) != 0)
    return static_cast<char*>(address) - objectOffset_;
  return address;
}

// The made set receives its type handles through the object set, which
// joins with the object layer.
void* ZrMetaSet::MakeSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory, ZrMetaTypeHandle*) {
  // A bound make function needs no permission from the dictionary; the canonical factory does.
  if (make_ != nullptr) return make_(base, id, tuple, memory);
  return MayMakeGenerically() ? MakeGeneric(this, base, id, tuple, memory) : nullptr;
}

ZrMetaClassSet::ZrMetaClassSet() = default;
ZrMetaClassSet::ZrMetaClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaSet(base, id, tuple) {}
ZrMetaClassSet::~ZrMetaClassSet() = default;
const ZrClassIdentifier& ZrMetaClassSet::GetClassIdentifier() const { return ClassIdentifier; }
// A class set that is neither of persistent nor of embedded classes takes no element. The two
// derived sets replace this with a check of the element's kind.
int ZrMetaClassSet::SetElementDesc(ZrMetaType*) { return ERR_ZR_WRONG_DESC_KIND; }

ZrMetaPersClassSet::ZrMetaPersClassSet() = default;
ZrMetaPersClassSet::ZrMetaPersClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaClassSet(base, id, tuple) {}
ZrMetaPersClassSet::~ZrMetaPersClassSet() = default;
const ZrClassIdentifier& ZrMetaPersClassSet::GetClassIdentifier() const { return ClassIdentifier; }
ZrMetaType* ZrMetaPersClassSet::GetLinkDesc() {
  return elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
}
void* ZrMetaPersClassSet::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  return MakeSet(base, id, tuple, memory, elementHandle_);
}
// The kind is checked on the description obtained through the handle, so the element gets loaded
// and prepared here if it was not before. A null argument, a missing handle, a failed preparation
// and a wrong kind all clear the element and return the same code.
int ZrMetaPersClassSet::SetElementDesc(ZrMetaType* desc) {
  ZrMetaTypeHandle* handle = desc != nullptr ? desc->GetOwnHandle() : nullptr;
  ZrMetaType* prepared = handle != nullptr ? handle->GetClassDesc() : nullptr;
  if (prepared == nullptr || prepared->Cast2ZrMetaPersClass() == nullptr) {
    elementHandle_ = nullptr;
    return ERR_ZR_WRONG_DESC_KIND;
  }
  elementHandle_ = handle;
  return 0;
}
// If the element is not set or cannot be prepared, the address comes back unshifted and no error
// is reported.
void* ZrMetaPersClassSet::Cast2ZrObjectSet(void* address) {
  ZrMetaType* element = elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
  return SetAddress(address, element != nullptr ? element->Cast2ZrMetaClass() : nullptr);
}

ZrMetaNonPersClassSet::ZrMetaNonPersClassSet() = default;
ZrMetaNonPersClassSet::ZrMetaNonPersClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaClassSet(base, id, tuple) {}
ZrMetaNonPersClassSet::~ZrMetaNonPersClassSet() = default;
const ZrClassIdentifier& ZrMetaNonPersClassSet::GetClassIdentifier() const { return ClassIdentifier; }
ZrMetaType* ZrMetaNonPersClassSet::GetLinkDesc() {
  return elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
}
void* ZrMetaNonPersClassSet::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  return MakeSet(base, id, tuple, memory, elementHandle_);
}
// Follows the same steps as the persistent set, but the element has to be an embedded class.
int ZrMetaNonPersClassSet::SetElementDesc(ZrMetaType* desc) {
  ZrMetaTypeHandle* handle = desc != nullptr ? desc->GetOwnHandle() : nullptr;
  ZrMetaType* prepared = handle != nullptr ? handle->GetClassDesc() : nullptr;
  if (prepared == nullptr || prepared->Cast2ZrMetaNonPersClass() == nullptr) {
    elementHandle_ = nullptr;
    return ERR_ZR_WRONG_DESC_KIND;
  }
  elementHandle_ = handle;
  return 0;
}
// The shift depends on the attributes of the embedded class, read from its prepared description.
void* ZrMetaNonPersClassSet::Cast2ZrSet(void* address) {
  ZrMetaType* element = elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
  return SetAddress(address, element != nullptr ? element->Cast2ZrMetaClass() : nullptr);
}

ZrMetaTypeSet::ZrMetaTypeSet() = default;
ZrMetaTypeSet::ZrMetaTypeSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaSet(base, id, tuple) {}
ZrMetaTypeSet::~ZrMetaTypeSet() = default;
const ZrClassIdentifier& ZrMetaTypeSet::GetClassIdentifier() const { return ClassIdentifier; }
void* ZrMetaTypeSet::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  return MakeSet(base, id, tuple, memory, elementHandle_);
}
// Answers 0 outright. The inherited check would give ERR_ZR_NO_CLASS whenever GetLinkDesc has no
// description to offer.
int ZrMetaTypeSet::FindDeletedReference(ZrMetaType*&) { return 0; }
// Only basic types are accepted as elements; as in the class sets, a refusal clears the previous
// element.
int ZrMetaTypeSet::SetElementDesc(ZrMetaType* desc) {
  ZrMetaTypeHandle* handle = desc != nullptr ? desc->GetOwnHandle() : nullptr;
  ZrMetaType* prepared = handle != nullptr ? handle->GetClassDesc() : nullptr;
  if (prepared == nullptr || prepared->Cast2ZrMetaBasicType() == nullptr) {
    elementHandle_ = nullptr;
    return ERR_ZR_WRONG_DESC_KIND;
  }
  elementHandle_ = handle;
  return 0;
}

ZrMetaOnDemandSet::ZrMetaOnDemandSet() = default;
ZrMetaOnDemandSet::ZrMetaOnDemandSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaSet(base, id, tuple) {}
ZrMetaOnDemandSet::~ZrMetaOnDemandSet() = default;
const ZrClassIdentifier& ZrMetaOnDemandSet::GetClassIdentifier() const { return ClassIdentifier; }
ZrMetaType* ZrMetaOnDemandSet::GetLinkDesc() {
  return elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
}
void* ZrMetaOnDemandSet::Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  return MakeSet(base, id, tuple, memory, elementHandle_);
}
// Takes two steps, from the set to its on-demand element and from there to the class referred to,
// because it is that class whose attribute decides about the shift. If either step fails, the
// address is returned as given.
void* ZrMetaOnDemandSet::Cast2ZrObjectSet(void* address) {
  ZrMetaType* element = elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
  ZrMetaOnDemand* onDemand = element != nullptr ? element->Cast2ZrMetaOnDemand() : nullptr;
  ZrMetaType* target = onDemand != nullptr ? onDemand->GetLinkDesc() : nullptr;
  return SetAddress(address, target != nullptr ? target->Cast2ZrMetaPersClass() : nullptr);
}

ZrMetaContainerSet::ZrMetaContainerSet() = default;
ZrMetaContainerSet::ZrMetaContainerSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaSet(base, id, tuple) {}
ZrMetaContainerSet::~ZrMetaContainerSet() = default;
const ZrClassIdentifier& ZrMetaContainerSet::GetClassIdentifier() const { return ClassIdentifier; }
ZrMetaType* ZrMetaContainerSet::GetLinkDesc() {
  return elementHandle_ != nullptr ? elementHandle_->GetClassDesc() : nullptr;
}

// ---- ZrMetaBasicType

ZrMetaBasicType::ZrMetaBasicType() = default;
ZrMetaBasicType::ZrMetaBasicType(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMetaType(base, id, tuple), typeId_(100) {}
ZrMetaBasicType::~ZrMetaBasicType() = default;
const ZrClassIdentifier& ZrMetaBasicType::GetClassIdentifier() const { return ClassIdentifier; }
// Nothing is allocated or initialised for a basic type: the caller's memory is the instance, so
// passing null gives null.
void* ZrMetaBasicType::Make(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void* memory) { return memory; }
// There is no linked description to look at, so the answer is 0 and `out` stays unwritten.
int ZrMetaBasicType::FindDeletedReference(ZrMetaType*&) { return 0; }
