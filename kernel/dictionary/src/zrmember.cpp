// Member descriptions: construction, static filling, linking (the lookup of
// the referenced type and its binding), preparing (stored form, stored and
// memory sizes), the index member-path steps by kind, and the member
// parameter's answers, and the member's share of the query comparison by
// member kind. Storing, loading, walking and converting join with their
// layers and answer -2999 here.
#include "zrmember.h"

#include <new>

#include <cstring>

#include "zrclassdict.h"
#include "zrdicset.h"
#include "zrdictcodes.h"
#include "zrindexmp.h"
#include "zrlinkerr.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrqcompare.h"
#include "zrqtree.h"
#include "zrtypemgr.h"

namespace {

// Set in the dictionary's running mode while a referenced type is being looked up.
const unsigned short kLinkingMode = 0x4000;
const char kStringTypeId = 11;

// "Set": neither the unset id nor the zero id.
bool IsSet(const ZrClassId& id) { return !id.IsUnset() && !(id.number == 0 && id.version == 0); }

}  // namespace

// ---- ZrMember

const ZrClassIdentifier ZrMember::ClassIdentifier(0, 6, nullptr);

ZrMember::ZrMember() = default;
ZrMember::ZrMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrMember::~ZrMember() = default;
const ZrClassIdentifier& ZrMember::GetClassIdentifier() const { return ClassIdentifier; }

// Copies what describes the member, but neither its link state nor its binding nor its computed
// sizes; the target has to be linked and prepared for itself. A null source or the member itself
// changes nothing.
ZrMember* ZrMember::Copy(ZrMember* source) {
  if (source == nullptr || source == this) return this;
  name_ = source->name_;
  linkName_ = source->linkName_;
  accessMethod_ = source->accessMethod_;
  accessSpecifier_ = source->accessSpecifier_;
  storageClass_ = source->storageClass_;
  modifier_ = source->modifier_;
  numArrItems_ = source->numArrItems_;
  return this;
}

ZrMember* ZrMember::Clone() { return nullptr; }
int ZrMember::Link(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMember::Prepare() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMember::IsGenericMember() { return 0; }
ZrMetaType* ZrMember::GetLinkedDesc() { return nullptr; }

// Takes over the fields common to all member kinds. The link name and the type id are left to the
// kinds that use them, and a record without a name keeps the present one.
int ZrMember::ReadStaticDesc(const ZrStaticMember* record) {
  if (record->name != nullptr) name_ = ZrString(record->name);
  accessMethod_ = record->accessMethod;
  accessSpecifier_ = record->accessSpecifier;
  storageClass_ = record->storageClass;
  modifier_ = record->modifier;
  numArrItems_ = record->elementCount;
  return 0;
}

// The query engine has positioned the candidate at this member and hands
// the node that tests it (`argument`, a ZrQTMemberPlace). A basic-type
// member is compared element by element, a reference as its image or
// walked by a sub-query, an embedded class and a container by the
// sub-query's walk over what they hold (a plain comparison of a container
// takes its elements); the truth comes back, failures in `error`.
unsigned short ZrMember::QueryCompare(ZrQueryComparison* comparison, void* argument, int* error) {
  int spare = 0;
  // Callers may pass no error pointer. The value is not reset here, so a negative one brought in
  // by the caller makes the answer 0.
  int& status = error != nullptr ? *error : spare;
  auto* place = static_cast<ZrQTMemberPlace*>(argument);
  if (comparison == nullptr || place == nullptr || place->node == nullptr) {
    status = ERR_ZR_INVALID_PARAMETER;
    return 0;
  }
  ZrSubClassElem* sub = place->node->cast2ZrSubClassElem();
  ZrTypeElem* typed = place->node->cast2ZrTypeElem();
  int truth = 0;
  if (Cast2ZrTypeMember() != nullptr) {
    // A basic value leads nowhere a sub-query could walk.
    if (sub != nullptr || typed == nullptr) {
      status = ERR_ZR_NOT_IMPLEMENTED;
      return 0;
    }
    truth = typed->CompareElements(comparison, 0, place->elements, status, place->at, place->available);
  } else if (Cast2ZrOnDemandMember() != nullptr) {
    if (sub != nullptr)
      truth = sub->CompareSubQuery(comparison, status);
    else if (typed != nullptr)
      truth = typed->CompareReferences(comparison, *place, status);
    else
      status = ERR_ZR_NOT_IMPLEMENTED;
  } else if (Cast2ZrClassMember() != nullptr) {
    // An embedded or referenced class without a bound description offers nothing to compare
    // against.
    if (GetLinkedDesc() == nullptr) {
      status = ERR_ZR_NO_CLASS;
      return 0;
    }
    if (sub != nullptr)
      truth = sub->CompareSubQuery(comparison, status);
    else if (typed != nullptr && accessMethod_ == ZR_BY_POINTER)
      truth = typed->CompareElements(comparison, 0, place->elements, status, place->at, place->available);
    else
      status = ERR_ZR_NOT_IMPLEMENTED;
  } else if (ZrContainerMember* container = Cast2ZrContainerMember()) {
    if (sub != nullptr)
      truth = sub->CompareSubQuery(comparison, status);
    else if (typed != nullptr)
      truth = typed->CompareContainer(comparison, container, *place, status);
    else
      status = ERR_ZR_NOT_IMPLEMENTED;
  } else {
    status = ERR_ZR_NOT_IMPLEMENTED;
  }
  // Any truth other than 0 becomes 1, and a failure counts as no match, whatever the comparison
  // returned.
  return status < 0 ? 0 : static_cast<unsigned short>(truth != 0 ? 1 : 0);
}
int ZrMember::StoreData(void*, ZrBuffer*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMember::TransferData(void*, ZrBuffer*, unsigned long, ZrFootPrintList*, unsigned long, unsigned long,
                           unsigned long) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrMember::LoadData(void*, ZrBuffer*, int, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMember::ConvertData(ZrBuffer*, ZrBuffer*, ZrMember*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMember::WriteDefaultData(ZrBuffer*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMember::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                unsigned long) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
ZrIndexMP* ZrMember::MakeIndexMP(ZrMetaClass*, ZrIndexMP*, unsigned long, int) { return nullptr; }
// LinkReferencing calls this only for the class kind, and the class and basic-type members
// override it. On-demand and container members take the handle directly and do not come here.
int ZrMember::BindType(ZrMetaType*) { return ERR_ZR_ILLEGAL_CALL; }

// Answers 0 for a basic member of the string type and for the three string sets, which are
// recognised by link name. Every other member answers 1; an embedded class is not searched for
// strings inside it.
unsigned short ZrMember::HoldsNoStrings() {
  if (ZrTypeMember* typed = Cast2ZrTypeMember()) return typed->GetTypeId() == kStringTypeId ? 0 : 1;
  if (Cast2ZrContainerMember() != nullptr) {
    const char* name = linkName_.StrGet();
    if (name != nullptr && (std::strcmp(name, "ZrStringLSet") == 0 || std::strcmp(name, "ZrStringCSet") == 0 ||
                            std::strcmp(name, "ZrStringHSet") == 0))
      return 0;
  }
  return 1;
}

// A member belongs to a dictionary through its base. Null means that it is not assigned yet, which
// linking and preparing answer with ERR_ZR_NOT_ASSIGNED.
ZrClassDict* ZrMember::Dictionary() const {
  ZrBase* base = GetBase();
  return base != nullptr ? base->cast2ZrClassDict() : nullptr;
}

// Answers 1 when there is nothing to do and 0 when the caller has to go on. The new state is set
// before the lookup runs, so a lookup that leads back to this member returns at once; callers must
// set ZR_MEMBER_FAILED themselves when the work fails.
int ZrMember::LinkStateCheck(short relink) {
  if (relink == 0) {
    if (linkState_ == ZR_MEMBER_LINKED || linkState_ == ZR_MEMBER_PREPARED) return 1;
    linkState_ = ZR_MEMBER_LINKED;
    return 0;
  }
  // On a relink, linked, prepared and new members are left alone; a failed one goes on and becomes
  // new.
  if (linkState_ == ZR_MEMBER_LINKED || linkState_ == ZR_MEMBER_PREPARED || linkState_ == ZR_MEMBER_NEW) return 1;
  linkState_ = ZR_MEMBER_NEW;
  return 0;
}

// Resolves by id and link name when an id is set, otherwise by name with `exact` switched off.
// `id` is changed in place, so callers pass a copy if they must keep the old one on failure.
int ZrMember::LookUp(ZrClassDict* dict, ZrClassId& id, unsigned short exact, ZrMetaType*& desc, bool keepMode) {
  // An outer lookup may already have set the bit. It is cleared afterwards only if it was clear
  // before, so a nested lookup does not end the outer one's mode.
  bool wasSet = (dict->GetRunningMode() & kLinkingMode) != 0;
  if (!keepMode) dict->SetRunningMode(kLinkingMode);
  int result;
  if (IsSet(id)) {
    result = dict->ResolveClassName(desc, id, linkName_, exact);
  } else {
    id = _ZrNoClassId;
    result = dict->ResolveClassName(desc, id, linkName_, 0);
  }
  if (!keepMode && !wasSet) dict->ResetRunningMode(kLinkingMode);
  return result;
}

// The three checks return nothing to the caller; a mismatch found by them does not stop the
// relink.
void ZrMember::CheckRelinked(ZrMetaType* previous, ZrMetaType* found, const ZrClassIdentifier& kind) {
  ZrLinkErrorMgr::CheckAlreadyLinked(this, previous, found);
  ZrLinkErrorMgr::CheckLinkName(this, found, linkName_);
  ZrLinkErrorMgr::CheckLinkKind(this, found, kind);
}

// The common link step of all kinds but the basic type. It looks the type up, then either binds it
// (relink 0) or checks it against the earlier binding and relinks the description. A failure
// leaves the state at ZR_MEMBER_FAILED, from which Link can be tried again.
int ZrMember::LinkReferencing(short relink, ZrClassId& linkId, const ZrClassIdentifier& kind, unsigned short exact,
                              bool keepMode) {
  const bool classKind = kind.EqualWithoutVersion(ZrMetaClass::ClassIdentifier) != 0;
  ZrClassDict* dict = Dictionary();
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (LinkStateCheck(relink) != 0) return 0;
  ZrMetaTypeHandle* previous = resolved_;
  // The lookup works on a copy; the member's own id is replaced only after a successful first
  // link.
  ZrClassId id = linkId;
  ZrMetaType* desc = nullptr;
  int result = LookUp(dict, id, exact, desc, keepMode);
  if (result >= 0 && desc == nullptr) result = ERR_ZR_NO_CLASS;
  if (result >= 0) {
    if (relink == 0) {
      linkId = id;
      // BindType checks the kind of the description. The other kinds are not checked here, and
      // their accessors cast the bound description and answer null if it does not fit.
      if (classKind)
        result = BindType(desc);
      else
        resolved_ = desc->GetOwnHandle();
    } else if (!classKind && previous == nullptr) {
      // There is no earlier binding to compare with, so a relink cannot go on.
      result = ERR_ZR_NO_CLASS;
    } else {
      CheckRelinked(previous != nullptr ? previous->GetClassDesc() : nullptr, desc, kind);
      result = desc->Link(1);
    }
  }
  if (result < 0) {
    linkState_ = ZR_MEMBER_FAILED;
    return result;
  }
  return result;
}

// Gives the bound description and tries to prepare it unless its state is 2 or 4. Null comes with
// ERR_ZR_NO_CLASS; a description with a result other than 0 means that it exists but is not ready,
// and each caller decides whether its sizes can wait.
ZrMetaType* ZrMember::PreparedDesc(int& result) {
  result = 0;
  ZrMetaType* desc = resolved_ != nullptr ? resolved_->GetClassPtr(result, 1) : nullptr;
  if (desc == nullptr) {
    result = ERR_ZR_NO_CLASS;
    return nullptr;
  }
  int32_t state = desc->GetLinkState();
  result = state == 2 || state == 4 ? 0 : desc->Prepare();
  return desc;
}

// Used for transient members as well as static ones. The memory size is left to the caller,
// because a transient member still takes room in the object.
void ZrMember::SizesStatic() {
  storedForm_ = ZR_FORM_NOT_STORED;
  storedSize_ = 0;
}

// `storedSize` already covers all elements, while the memory size is multiplied here. With 8-byte
// pointers and 3 elements the member takes 24 bytes in memory; a transient one still takes 24 but
// stores 0, and a static one has 0 for both.
void ZrMember::SizesByPointer(uint32_t storedSize) {
  if (storageClass_ == ZR_STORAGE_STATIC || (modifier_ & ZR_MOD_TRANSIENT) != 0) {
    SizesStatic();
  } else {
    storedForm_ = ZR_FORM_FIXED;
    storedSize_ = storedSize;
  }
  // One pointer of this build per element.
  memorySize_ = storageClass_ == ZR_STORAGE_STATIC ? 0 : static_cast<uint32_t>(sizeof(void*)) * numArrItems_;
}

// Needs a prepared description, since form and sizes come from it. With a stored length of 12, an
// instance size of 16 and 3 elements, 36 bytes are stored and 48 are held in memory.
void ZrMember::SizesByValue(ZrMetaType* desc) {
  if (storageClass_ == ZR_STORAGE_STATIC || (modifier_ & ZR_MOD_TRANSIENT) != 0) {
    SizesStatic();
  } else {
    storedForm_ = desc->GetStoredForm();
    storedSize_ = desc->GetStoredLength() * numArrItems_;
  }
  memorySize_ = storageClass_ == ZR_STORAGE_STATIC ? 0 : desc->GetInstanceSize() * numArrItems_;
}

// ---- ZrClassMember

const ZrClassIdentifier ZrClassMember::ClassIdentifier(0, 7, nullptr);

ZrClassMember::ZrClassMember() = default;
ZrClassMember::ZrClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMember(base, id, tuple) {}
ZrClassMember::~ZrClassMember() = default;
const ZrClassIdentifier& ZrClassMember::GetClassIdentifier() const { return ClassIdentifier; }

ZrMetaType* ZrClassMember::GetLinkedDesc() { return resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr; }

int ZrClassMember::ReadStaticDesc(const ZrStaticMember* record) {
  ZrMember::ReadStaticDesc(record);
  if (record->linkName != nullptr) linkName_ = ZrString(record->linkName);
  return 0;
}

// A class held by value is looked up with `exact` set, because its layout becomes part of the
// owner's; a reference does without. The flag counts only when a link id is set, as LookUp drops
// it otherwise.
int ZrClassMember::Link(short relink) {
  unsigned short exact = accessMethod_ == ZR_BY_VALUE ? 1 : 0;
  return LinkReferencing(relink, linkOdReg_, ZrMetaClass::ClassIdentifier, exact, false);
}

// ---- ZrNonPersClassMember

const ZrClassIdentifier ZrNonPersClassMember::ClassIdentifier(0, 26, nullptr);

ZrNonPersClassMember::ZrNonPersClassMember() = default;
ZrNonPersClassMember::ZrNonPersClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrClassMember(base, id, tuple) {}
ZrNonPersClassMember::~ZrNonPersClassMember() = default;
const ZrClassIdentifier& ZrNonPersClassMember::GetClassIdentifier() const { return ClassIdentifier; }

// Accepts only a description of a non-persistent class, checked through the handle that will be
// kept. On a mismatch the old binding is cleared, so no later step works with the previous type.
int ZrNonPersClassMember::BindType(ZrMetaType* desc) {
  ZrMetaTypeHandle* handle = desc != nullptr ? desc->GetOwnHandle() : nullptr;
  ZrMetaType* loaded = handle != nullptr ? handle->GetClassDesc() : nullptr;
  if (loaded == nullptr || loaded->Cast2ZrMetaNonPersClass() == nullptr) {
    resolved_ = nullptr;
    return ERR_ZR_WRONG_DESC_KIND;
  }
  resolved_ = handle;
  return 0;
}

// Sizes come from the embedded class, so the member waits for it. If the class is not ready the
// answer is 0 with the state still linked, and a later call tries again; callers cannot read a 0
// as prepared.
int ZrNonPersClassMember::Prepare() {
  if (Dictionary() == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (linkState_ == ZR_MEMBER_PREPARED) return 0;
  if (linkState_ != ZR_MEMBER_LINKED) return ERR_ZR_NOT_LINKED;
  int result = 0;
  ZrMetaType* desc = PreparedDesc(result);
  if (desc == nullptr) return result;
  if (result != 0) return 0;  // prepared again later
  SizesByValue(desc);
  linkState_ = ZR_MEMBER_PREPARED;
  return 0;
}

ZrIndexMP* ZrNonPersClassMember::MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position,
                                             int flag) {
  ZrIndexMP* path = nullptr;
  if (flag == 1)
    path = new ZrIndexFulltextMP(cls, parent, position);
  else if (accessMethod_ != ZR_BY_POINTER)
    path = new ZrIndexClassMP(cls, parent, position);
  // No path exists for a member held by pointer unless the full-text step was asked for, so
  // callers have to expect null.
  if (path != nullptr) path->SetMember(this);
  return path;
}

// ---- ZrPersClassMember

const ZrClassIdentifier ZrPersClassMember::ClassIdentifier(0, 25, nullptr);

ZrPersClassMember::ZrPersClassMember() = default;
ZrPersClassMember::ZrPersClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrClassMember(base, id, tuple) {}
ZrPersClassMember::~ZrPersClassMember() = default;
const ZrClassIdentifier& ZrPersClassMember::GetClassIdentifier() const { return ClassIdentifier; }

// Only a class held by value can make the member generic; a reference or an unbound member answers
// 0.
int ZrPersClassMember::IsGenericMember() {
  if (accessMethod_ != ZR_BY_VALUE || resolved_ == nullptr) return 0;
  ZrMetaType* desc = resolved_->GetClassDesc();
  return desc != nullptr ? desc->IsGeneric() : 0;
}

int ZrPersClassMember::BindType(ZrMetaType* desc) {
  ZrMetaTypeHandle* handle = desc != nullptr ? desc->GetOwnHandle() : nullptr;
  ZrMetaType* loaded = handle != nullptr ? handle->GetClassDesc() : nullptr;
  if (loaded == nullptr || loaded->Cast2ZrMetaPersClass() == nullptr) {
    resolved_ = nullptr;
    return ERR_ZR_WRONG_DESC_KIND;
  }
  resolved_ = handle;
  return 0;
}

int ZrPersClassMember::Prepare() {
  ZrClassDict* dict = Dictionary();
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (linkState_ == ZR_MEMBER_PREPARED) return 0;
  if (linkState_ != ZR_MEMBER_LINKED) return ERR_ZR_NOT_LINKED;
  int result = 0;
  ZrMetaType* desc = PreparedDesc(result);
  if (desc == nullptr) return result;
  // By value the class has to be ready first. A reference has a size that does not depend on the
  // class it points to, so the result of preparing that class is ignored, and two classes that
  // refer to each other can both be prepared.
  if (accessMethod_ != ZR_BY_POINTER) {
    if (result != 0) return 0;  // prepared again later
    SizesByValue(desc);
  } else {
    SizesByPointer(ZrRefDiskLen(dict, numArrItems_));
  }
  linkState_ = ZR_MEMBER_PREPARED;
  return 0;
}

// Full text goes before the access method. Otherwise a reference makes a reference step and an
// embedded class a class step; one of the three is made in every case, so SetMember needs no null
// check.
ZrIndexMP* ZrPersClassMember::MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) {
  ZrIndexMP* path;
  if (flag == 1)
    path = new ZrIndexFulltextMP(cls, parent, position);
  else if (accessMethod_ == ZR_BY_POINTER)
    path = new ZrIndexRefMP(cls, parent, position);
  else
    path = new ZrIndexClassMP(cls, parent, position);
  path->SetMember(this);
  return path;
}

// ---- ZrTypeMember

const ZrClassIdentifier ZrTypeMember::ClassIdentifier(0, 27, nullptr);

ZrTypeMember::ZrTypeMember() = default;
ZrTypeMember::ZrTypeMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMember(base, id, tuple) {}
ZrTypeMember::~ZrTypeMember() = default;
const ZrClassIdentifier& ZrTypeMember::GetClassIdentifier() const { return ClassIdentifier; }

int ZrTypeMember::ReadStaticDesc(const ZrStaticMember* record) {
  ZrMember::ReadStaticDesc(record);
  // The link name is not taken from the record. Prepare works from the type id alone when the
  // member is held by value.
  typeId_ = record->typeId;
  return 0;
}

// Looked up by name alone; an empty link name leaves nothing to look up.
int ZrTypeMember::Link(short relink) {
  ZrClassDict* dict = Dictionary();
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (LinkStateCheck(relink) != 0) return 0;
  // The state is already linked at this point, so Prepare accepts the member although nothing is
  // bound.
  if (linkName_.IsEmpty()) return 0;
  bool wasSet = (dict->GetRunningMode() & kLinkingMode) != 0;
  dict->SetRunningMode(kLinkingMode);
  ZrMetaType* desc = nullptr;
  int result = dict->Get(&desc, linkName_);
  if (!wasSet) dict->ResetRunningMode(kLinkingMode);
  if (result >= 0 && desc == nullptr) result = ERR_ZR_NO_CLASS;
  if (result >= 0 && relink == 0) {
    result = BindType(desc);
  } else if (result >= 0) {
    // Checked against the class kind, as the class members are.
    CheckRelinked(resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr, desc, ZrMetaClass::ClassIdentifier);
    result = desc->Link(1);
  }
  // Takes back the state LinkStateCheck set in advance, so that Link can be called again.
  if (result < 0) linkState_ = ZR_MEMBER_FAILED;
  return result;
}

// The same check as for the class members, but for a basic type; a wrong kind clears the binding.
int ZrTypeMember::BindType(ZrMetaType* desc) {
  ZrMetaTypeHandle* handle = desc != nullptr ? desc->GetOwnHandle() : nullptr;
  ZrMetaType* loaded = handle != nullptr ? handle->GetClassDesc() : nullptr;
  if (loaded == nullptr || loaded->Cast2ZrMetaBasicType() == nullptr) {
    resolved_ = nullptr;
    return ERR_ZR_WRONG_DESC_KIND;
  }
  resolved_ = handle;
  return 0;
}

int ZrTypeMember::Prepare() {
  ZrClassDict* dict = Dictionary();
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (linkState_ == ZR_MEMBER_PREPARED) return 0;
  if (linkState_ != ZR_MEMBER_LINKED) return ERR_ZR_NOT_LINKED;
  if (accessMethod_ == ZR_BY_POINTER) {
    // A pointer to a basic value is stored as class id plus object id, both lengths taken for all
    // elements at once.
    SizesByPointer(ZrClassIdDiskLen(dict, numArrItems_) + ZrObjIdDiskLen(dict, numArrItems_));
  } else {
    ZrTypeMgr* types = ZrDictTypeMgr(dict);
    // An invalid type id leaves form and sizes as they are.
    bool valid = ZrTypeMgr::IsValidType(typeId_) != 0;
    if (storageClass_ == ZR_STORAGE_STATIC || (modifier_ & ZR_MOD_TRANSIENT) != 0) {
      SizesStatic();
    } else if (valid && types->IsFixed(typeId_) != 0) {
      storedForm_ = ZR_FORM_FIXED;
      // The element count goes into the call, so the result is not multiplied again, unlike the
      // memory size below.
      storedSize_ = types->DiskLenGet(typeId_, nullptr, 1, numArrItems_, 8);
    } else if (valid) {
      storedForm_ = ZR_FORM_VARIABLE;
      // A variable form has no size known in advance; 0 stands for that here, and the form tells
      // it apart from a member that is not stored.
      storedSize_ = 0;
    }
    // Memory is decided apart from storage: a transient member stores nothing but keeps its memory
    // size, and only a static one has none.
    if (storageClass_ == ZR_STORAGE_STATIC)
      memorySize_ = 0;
    else if (valid)
      memorySize_ = static_cast<uint32_t>(types->MemLenGet(typeId_, 1)) * numArrItems_;
  }
  linkState_ = ZR_MEMBER_PREPARED;
  return 0;
}

ZrIndexMP* ZrTypeMember::MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) {
  ZrIndexMP* path;
  if (flag == 1)
    path = new ZrIndexFulltextMP(cls, parent, position);
  else
    path = new ZrIndexTypeMP(cls, parent, position);
  path->SetMember(this);
  return path;
}

// ---- ZrOnDemandMember

const ZrClassIdentifier ZrOnDemandMember::ClassIdentifier(0, 28, nullptr);

ZrOnDemandMember::ZrOnDemandMember() = default;
ZrOnDemandMember::ZrOnDemandMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMember(base, id, tuple) {}
ZrOnDemandMember::~ZrOnDemandMember() = default;
const ZrClassIdentifier& ZrOnDemandMember::GetClassIdentifier() const { return ClassIdentifier; }

// Linking does not check the kind for on-demand members, so the cast here does: a bound
// description of another kind gives null.
ZrMetaType* ZrOnDemandMember::GetLinkedDesc() {
  ZrMetaType* desc = resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaOnDemand() : nullptr;
}

int ZrOnDemandMember::ReadStaticDesc(const ZrStaticMember* record) {
  ZrMember::ReadStaticDesc(record);
  if (record->linkName != nullptr) linkName_ = ZrString(record->linkName);
  // A newly read record makes the old binding meaningless. The link state is not changed here.
  resolved_ = nullptr;
  return 0;
}

int ZrOnDemandMember::Link(short relink) {
  return LinkReferencing(relink, linkOdReg_, ZrMetaOnDemand::ClassIdentifier, 0, false);
}

int ZrOnDemandMember::Prepare() {
  if (Dictionary() == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (linkState_ == ZR_MEMBER_PREPARED) return 0;
  if (linkState_ != ZR_MEMBER_LINKED) return ERR_ZR_NOT_LINKED;
  int result = 0;
  ZrMetaType* desc = PreparedDesc(result);
  if (desc == nullptr) return result;
  // The stored form and length come from the on-demand description, so the member stays linked
  // until that is ready.
  if (result != 0) return 0;  // prepared again later
  SizesByValue(desc);
  linkState_ = ZR_MEMBER_PREPARED;
  return 0;
}

ZrIndexMP* ZrOnDemandMember::MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) {
  ZrIndexMP* path;
  if (flag == 1)
    path = new ZrIndexFulltextMP(cls, parent, position);
  else
    path = new ZrIndexRefMP(cls, parent, position);
  path->SetMember(this);
  return path;
}

// ---- ZrContainerMember

const ZrClassIdentifier ZrContainerMember::ClassIdentifier(0, 29, nullptr);

ZrContainerMember::ZrContainerMember() = default;
ZrContainerMember::ZrContainerMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrMember(base, id, tuple) {}
ZrContainerMember::~ZrContainerMember() = default;
const ZrClassIdentifier& ZrContainerMember::GetClassIdentifier() const { return ClassIdentifier; }

ZrMetaType* ZrContainerMember::GetLinkedDesc() { return GetDesc(); }

// The cast stands in for the kind check that linking leaves out; MakeIndexMP relies on the null
// for a member not bound to a container.
ZrMetaContainer* ZrContainerMember::GetDesc() {
  ZrMetaType* desc = resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaContainer() : nullptr;
}

int ZrContainerMember::ReadStaticDesc(const ZrStaticMember* record) {
  ZrMember::ReadStaticDesc(record);
  if (record->linkName != nullptr) linkName_ = ZrString(record->linkName);
  resolved_ = nullptr;
  return 0;
}

int ZrContainerMember::Link(short relink) {
  // The container is looked up with `exact` set, whatever the member's access method.
  return LinkReferencing(relink, linkOdReg_, ZrMetaContainer::ClassIdentifier, 1, false);
}

int ZrContainerMember::Prepare() {
  ZrClassDict* dict = Dictionary();
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (linkState_ == ZR_MEMBER_PREPARED) return 0;
  if (linkState_ != ZR_MEMBER_LINKED) return ERR_ZR_NOT_LINKED;
  int result = 0;
  ZrMetaType* desc = PreparedDesc(result);
  // Unlike the class members, a container that is not ready hands its result to the caller instead
  // of 0. The state stays linked, so the call can be repeated.
  if (desc == nullptr || result != 0) return result;
  if (accessMethod_ == ZR_BY_POINTER) {
    // Only object ids are stored for a container held by pointer, without the class ids that a
    // pointer to a basic value adds.
    SizesByPointer(ZrObjIdDiskLen(dict, numArrItems_));
  } else {
    SizesByValue(desc);
  }
  linkState_ = ZR_MEMBER_PREPARED;
  return 0;
}

ZrIndexMP* ZrContainerMember::MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) {
  ZrMetaContainer* container = GetDesc();
  if (container == nullptr) return nullptr;
  // This is how the container holds its elements, not how the member holds the container.
  bool byValue = container->GetItemAccessMethod() != ZR_BY_POINTER;
  // The step follows from the elements: basic values give a type step, embedded objects a class
  // step, references a reference step. A set of persistent classes thus gives a class step by
  // value but a reference step by pointer, and an on-demand set by pointer gives none.
  enum { kNone, kType, kClass, kRef } step = kNone;
  if (container->Cast2ZrMetaTypeSet() != nullptr)
    step = kType;
  else if (container->Cast2ZrMetaNonPersClassSet() != nullptr ||
           (container->Cast2ZrMetaPersClassSet() != nullptr && byValue))
    step = kClass;
  else if (container->Cast2ZrMetaPersClassSet() != nullptr ||
           (container->Cast2ZrMetaOnDemandSet() != nullptr && byValue))
    step = kRef;
  // Holds for full text too: a container without a usable element kind gets no path even when flag
  // is 1.
  if (step == kNone) return nullptr;
  ZrIndexMP* path;
  if (flag == 1)
    path = new ZrIndexFulltextMP(cls, parent, position);
  else if (step == kType)
    path = new ZrIndexTypeMP(cls, parent, position);
  else if (step == kClass)
    path = new ZrIndexClassMP(cls, parent, position);
  else
    path = new ZrIndexRefMP(cls, parent, position);
  path->SetMember(this);
  return path;
}

// ---- ZrPersContainerMember

const ZrClassIdentifier ZrPersContainerMember::ClassIdentifier(0, 50, nullptr);

ZrPersContainerMember::ZrPersContainerMember() = default;
ZrPersContainerMember::ZrPersContainerMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrContainerMember(base, id, tuple) {}
ZrPersContainerMember::~ZrPersContainerMember() = default;
const ZrClassIdentifier& ZrPersContainerMember::GetClassIdentifier() const { return ClassIdentifier; }

ZrMetaPersContainer* ZrPersContainerMember::GetDesc() {
  ZrMetaType* desc = resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaPersContainer() : nullptr;
}

// The lookup runs without the linking mode of the dictionary.
int ZrPersContainerMember::Link(short relink) {
  return LinkReferencing(relink, linkOdReg_, ZrMetaPersContainer::ClassIdentifier, 1, true);
}

// By pointer is not a supported combination; it gets the stored length of
// references.
int ZrPersContainerMember::Prepare() {
  ZrClassDict* dict = Dictionary();
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (linkState_ == ZR_MEMBER_PREPARED) return 0;
  if (linkState_ != ZR_MEMBER_LINKED) return ERR_ZR_NOT_LINKED;
  int result = 0;
  ZrMetaType* desc = PreparedDesc(result);
  if (desc == nullptr || result != 0) return result;
  if (accessMethod_ == ZR_BY_POINTER) {
    SizesByPointer(ZrRefDiskLen(dict, numArrItems_));
  } else {
    SizesByValue(desc);
  }
  linkState_ = ZR_MEMBER_PREPARED;
  return 0;
}

// A persistent container makes no index step.
ZrIndexMP* ZrPersContainerMember::MakeIndexMP(ZrMetaClass*, ZrIndexMP*, unsigned long, int) { return nullptr; }

// ---- ZrMemberParam

uint32_t ZrMemberParam::GetStoredForm() const { return member_ != nullptr ? member_->GetStoredForm() : 4; }
// Without a member the parameter answers 0, so it adds nothing to a sum of stored sizes.
uint32_t ZrMemberParam::GetStoredSize() const { return member_ != nullptr ? member_->GetStoredSize() : 0; }

// The copy refers to the same member description and does not duplicate it. Null means that memory
// ran out, which callers have to check because no exception is thrown.
ZrMemberParam* ZrMemberParam::Copy() const {
  auto* copy = new (std::nothrow) ZrMemberParam(member_);
  if (copy == nullptr) return nullptr;
  copy->position_ = position_;
  copy->offset_ = offset_;
  copy->flags_ = flags_;
  return copy;
}

// Gives the address of the member's value inside the instance, or zeroed scratch space for a
// parameter marked as object part, so the instance itself is not touched. A member of 32 bytes
// still fits the scratch; one of 40 gives null.
void* ZrMemberParam::Place(void* classInstance, unsigned char (&scratch)[32]) const {
  if ((flags_ & ZR_PARAM_OBJECT_PART) == 0) return static_cast<char*>(classInstance) + offset_;
  if (GetMemorySize() > sizeof scratch) return nullptr;
  std::memset(scratch, 0, sizeof scratch);
  return scratch;
}

// True for a parameter that takes no part in storing: marked so, without a member, static or
// transient. The null test comes before the member is used.
bool ZrMemberParam::Skipped() const {
  return (flags_ & ZR_PARAM_NOT_STORED) != 0 || member_ == nullptr ||
         member_->GetStorageClass() == ZR_STORAGE_STATIC || (member_->GetModifier() & ZR_MOD_TRANSIENT) != 0;
}
uint32_t ZrMemberParam::GetModifier() const { return member_ != nullptr ? member_->GetModifier() : 0; }
uint32_t ZrMemberParam::GetMemorySize() const { return member_ != nullptr ? member_->GetMemorySize() : 0; }
