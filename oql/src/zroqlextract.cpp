// Extraction set collectors (see zroqlextract.h).
#include "zroqlextract.h"

#include <new>

#include "zrbase.h"
#include "zrcanonobj.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zroqlhandle.h"
#include "zrset.h"

namespace {

// Collects query result elements into a newly made set and hands that set out as a result handle.
// Prepare derives the element class or type from a sample handle, finds or makes the matching set
// description and makes the set; Add then appends single elements or the contents of whole sets;
// TakeResult passes the set to an owning handle. Add refuses to work before preparation, and a set
// not taken is deleted with its collector. The collectors differ in element kind but share this
// sequence through prepared_, set_ and setDesc_.
ZrClassDict* DictionaryOf(ZrBase* base) { return base != nullptr ? base->GetDictionary() : nullptr; }

}  // namespace

// Gives the class that a description finally stands for. A class description is its own answer, an
// on-demand reference or an object set is one link away, and an on-demand set is two: set to
// reference, reference to class. Null comes back when a link is missing or does not end at a
// class.
ZrMetaClass* ZrOqlReferencedClass(ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  if (ZrMetaClass* cls = desc->Cast2ZrMetaClass()) return cls;
  ZrMetaType* target = nullptr;
  if (desc->Cast2ZrMetaOnDemand() != nullptr || desc->Cast2ZrMetaPersClassSet() != nullptr) {
    target = desc->GetLinkDesc();
  } else if (ZrMetaOnDemandSet* set = desc->Cast2ZrMetaOnDemandSet()) {
    ZrMetaType* onDemand = set->GetLinkDesc();
    target = onDemand != nullptr ? onDemand->GetLinkDesc() : nullptr;
  }
  return target != nullptr ? target->Cast2ZrMetaClass() : nullptr;
}

namespace {

// A description found or made for the collector; a new one the dictionary
// did not take is dropped.
template <typename Desc>
int Found(int rc, Desc*& desc) {
  // Nulling desc through the reference keeps the caller from using a deleted description; the code
  // passes through so that callers make the set just on 0.
  if (rc != 0) {
    delete desc;
    desc = nullptr;
  }
  return rc;
}

}  // namespace

// Both members are computed from the parameter, so neither depends on the order in which the
// members are declared; a null base gives a null dictionary.
ZrExtractionSet::ZrExtractionSet(ZrBase* base)
    : base_(base), dictionary_(DictionaryOf(base)), descs_(DictionaryOf(base)) {}

ZrExtractionSet::~ZrExtractionSet() = default;

// ---- Object and on-demand collectors.
ZrExtractObjectSetBase::~ZrExtractObjectSetBase() { delete set_; }

namespace {

// A new set of the description's kind. A description without a factory of
// its own (one the dictionary holds for a class of the database, or one
// made for a result) makes the kernel's own set of its kind.
void* MakeSetOf(ZrMetaType* setDesc, ZrBase* base) {
  if (setDesc == nullptr) return nullptr;
  void* made = setDesc->Make(base, nullptr, ZrNoSurrTuple, nullptr);
  if (made != nullptr) return made;
  if (ZrMetaPersClassSet* objects = setDesc->Cast2ZrMetaPersClassSet())
    return ZrCanonicMakePersClassSet(objects, base, nullptr);
  if (ZrMetaOnDemandSet* references = setDesc->Cast2ZrMetaOnDemandSet())
    return ZrCanonicMakeOnDemandSet(references, base, nullptr);
  if (ZrMetaTypeSet* values = setDesc->Cast2ZrMetaTypeSet())
    return ZrCanonicMakeTypeSet(values, base, base != nullptr ? base->GetTypeMgr() : nullptr, nullptr);
  if (ZrMetaNonPersClassSet* structures = setDesc->Cast2ZrMetaNonPersClassSet())
    return ZrCanonicMakeNonPersClassSet(structures, base, nullptr);
  return nullptr;
}

}  // namespace

int ZrExtractObjectSetBase::MakeFrom(ZrMetaType* setDesc, long expected) {
  void* made = MakeSetOf(setDesc, base_);
  // prepared_ stays 0 on this failure, so Add keeps refusing and Prepare may be tried again.
  if (made == nullptr) return kZrOqlNoSet;
  set_ = static_cast<ZrObjectSet*>(made);
  // A count of zero or less is not passed on, which also keeps -1 from turning into 4294967295 in
  // the unsigned parameter.
  if (expected > 0) set_->SetExpectedNum(static_cast<uint32_t>(expected));
  setDesc_ = setDesc;
  prepared_ = 1;
  return 0;
}

int ZrExtractObjectSetBase::Add(ZrOqlHandle* element) {
  if (prepared_ == 0 || set_ == nullptr) return kZrOqlNotPrepared;
  if (element == nullptr) return kZrOqlCannotAdd;
  // Single elements go to the derived collector, which decides whether the object or a reference
  // to it is stored.
  if (element->isZrObject() || element->isZrOnDemand()) return AddReference(element);
  ZrObjectSet* source = element->cast2ZrObjectSet();
  if (source == nullptr) source = element->cast2ZrOnDemandSet();
  if (source == nullptr) return kZrOqlCannotAdd;
  // Each object of the source set, appended and given back; the first
  // failure ends the walk.
  const long count = static_cast<long>(source->GetNum());
  for (long i = 0; i < count; ++i) {
    ZrObject* object = nullptr;
    int rc = source->baseGet(&object, i, ZrSTART, nullptr, nullptr);
    if (rc < 0) return rc;
    rc = set_->Append(object, 0);
    // Given back before rc is tested, so a failed append does not leave the object held.
    source->Unget(object, nullptr, nullptr);
    if (rc < 0) return rc;
  }
  return 0;
}

int ZrExtractObjectSet::Prepare(ZrOqlHandle* element, long expected) {
  // A second preparation is a successful no-op: the class chosen first stays.
  if (prepared_ != 0) return 0;
  ZrMetaType* desc = element != nullptr ? element->GetDesc() : nullptr;
  ZrMetaClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) return kZrOqlWrongElement;
  return PrepareClass(cls, expected);
}

int ZrExtractObjectSet::PrepareClass(ZrMetaClass* cls, long expected) {
  if (prepared_ != 0) return 0;
  if (cls == nullptr) return kZrOqlWrongElement;
  ZrMetaPersClassSet* setDesc = nullptr;
  int rc = Found(GetPersClassSetDesc(&descs_, setDesc, cls->GetName()), setDesc);
  return rc != 0 ? rc : MakeFrom(setDesc, expected);
}

int ZrExtractObjectSet::AddReference(ZrOqlHandle* element) {
  if (ZrObject* object = element->cast2ZrObject()) return set_->Append(object, 0);
  // A reference is loaded and its object appended.
  ZrOnDemand* reference = element->cast2ZrOnDemand();
  ZrObject* object = nullptr;
  int rc = reference->Get(object, nullptr, nullptr, 0);
  if (rc < 0) return rc;
  rc = set_->Append(object, 0);
  // The append's code is returned after the object has been given back, on success and failure
  // alike.
  reference->Unget(object, nullptr, nullptr);
  return rc;
}

ZrOqlHandle* ZrExtractObjectSet::TakeResult() {
  if (set_ == nullptr) return nullptr;
  ZrOqlHandle* handle = new (std::nothrow) ZrOqlObjectSetHandle(set_, setDesc_, base_, 1, nullptr);
  // Ownership moves to the handle, which is built with autoDelete 1. If it could not be allocated,
  // set_ stays here for the destructor. A second call after success returns null.
  if (handle != nullptr) set_ = nullptr;
  return handle;
}

int ZrExtractOnDemandSet::Prepare(ZrOqlHandle* element, long expected) {
  if (prepared_ != 0) return 0;
  // Unlike the object collector, this one accepts references and sets as the sample element, since
  // ZrOqlReferencedClass follows their links.
  ZrMetaClass* cls = ZrOqlReferencedClass(element != nullptr ? element->GetDesc() : nullptr);
  if (cls == nullptr) return kZrOqlWrongElement;
  return PrepareClass(cls, expected);
}

int ZrExtractOnDemandSet::PrepareClass(ZrMetaClass* cls, long expected) {
  if (prepared_ != 0) return 0;
  if (cls == nullptr) return kZrOqlWrongElement;
  ZrMetaOnDemandSet* setDesc = nullptr;
  int rc = Found(GetOnDemandSetDesc(&descs_, setDesc, cls->GetName()), setDesc);
  return rc != 0 ? rc : MakeFrom(setDesc, expected);
}

int ZrExtractOnDemandSet::AddReference(ZrOqlHandle* element) {
  // A reference is appended as it is, without fetching its object here first.
  if (ZrOnDemand* reference = element->cast2ZrOnDemand()) return set_->Append(*reference);
  return set_->Append(element->cast2ZrObject(), 0);
}

// The downcast to ZrOnDemandSet holds because PrepareClass made set_ from an on-demand set
// description.
ZrOqlHandle* ZrExtractOnDemandSet::TakeResult() {
  if (set_ == nullptr) return nullptr;
  // The on-demand set's own base.
  ZrOqlHandle* handle = new (std::nothrow) ZrOqlOnDemandSetHandle(static_cast<ZrOnDemandSet*>(set_), setDesc_,
                                                                  set_->GetBase(), 1, nullptr);
  if (handle != nullptr) set_ = nullptr;
  return handle;
}

// ---- Value set collectors.
ZrExtractSet::~ZrExtractSet() { delete set_; }

int ZrExtractSet::MakeFrom(ZrMetaType* setDesc) {
  void* made = MakeSetOf(setDesc, base_);
  if (made == nullptr) return kZrOqlNoSet;
  set_ = static_cast<ZrSet*>(made);
  setDesc_ = setDesc;
  prepared_ = 1;
  return 0;
}

ZrOqlHandle* ZrExtractSet::TakeResult() {
  if (set_ == nullptr) return nullptr;
  ZrOqlHandle* handle = new (std::nothrow) ZrOqlSetHandle(set_, setDesc_, base_, name_.StrGet(), 1);
  if (handle != nullptr) set_ = nullptr;
  return handle;
}

int ZrExtractTypeSet::Prepare(ZrOqlHandle* element, long) {
  if (prepared_ != 0) return 0;
  ZrOqlBaseTypeHandle* basic = element != nullptr ? element->cast2BaseTypeHandle() : nullptr;
  if (basic != nullptr) return PrepareType(basic->GetTypeId(), basic->GetName());
  // A set of basic values names its element type by its description.
  ZrMetaType* desc = element != nullptr && element->isZrSet() ? element->GetDesc() : nullptr;
  ZrMetaTypeSet* typeSet = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr;
  if (typeSet == nullptr) return kZrOqlWrongElement;
  // name_ is handed to the method that assigns name_, so parameter and member are the same string
  // here.
  return PrepareType(typeSet->GetTypeId(), name_);
}

int ZrExtractTypeSet::PrepareType(char type, const ZrString& name) {
  if (prepared_ != 0) return 0;
  name_ = name;
  ZrMetaTypeSet* setDesc = nullptr;
  int rc = Found(GetTypeSetDesc(&descs_, setDesc, type), setDesc);
  return rc != 0 ? rc : MakeFrom(setDesc);
}

int ZrExtractTypeSet::AddValue(ZrOqlHandle* element) {
  if (element == nullptr || !element->isBaseType()) return kZrOqlWrongElement;
  if (prepared_ == 0 || set_ == nullptr) return kZrOqlNotPrepared;
  return set_->baseAppend(element->GetVoidPtr());
}

int ZrExtractTypeSet::Add(ZrOqlHandle* element) {
  if (prepared_ == 0 || set_ == nullptr) return kZrOqlNotPrepared;
  if (element == nullptr) return kZrOqlCannotAdd;
  if (element->isBaseType()) return AddValue(element);
  if (!element->isZrSet()) return kZrOqlCannotAdd;
  const long count = element->GetNum();
  for (long i = 0; i < count; ++i) {
    ZrOqlHandle* value = nullptr;
    int rc = element->GetElement(value, i);
    // A failed fetch has delivered no element, so there is nothing to release.
    if (rc != 0) return rc;
    rc = value != nullptr && value->isBaseType() ? AddValue(value) : kZrOqlCannotAdd;
    // Released whether or not the append worked, because a value set's element handles free their
    // value through ReleaseElement.
    element->ReleaseElement(value);
    if (rc != 0) return rc;
  }
  return 0;
}

int ZrExtractClassSet::Prepare(ZrOqlHandle* element, long expected) {
  if (prepared_ != 0) return 0;
  // ClassOf comes from the derived collector and decides which kinds of class are accepted.
  ZrMetaClass* cls = ClassOf(element != nullptr ? element->GetDesc() : nullptr);
  if (cls == nullptr) return kZrOqlWrongElement;
  return PrepareClass(cls, name_, expected);
}

int ZrExtractClassSet::Add(ZrOqlHandle* element) {
  if (prepared_ == 0 || set_ == nullptr) return kZrOqlNotPrepared;
  if (element == nullptr) return kZrOqlWrongElement;
  if (element->isNonPersistentObject()) return set_->baseAppend(element->GetVoidPtr());
  ZrSet* source = element->cast2ZrSet();
  if (source == nullptr) return kZrOqlWrongElement;
  // Just class sets are walked: a set of basic values has no structured instances to copy.
  if (element->GetDesc() == nullptr || element->GetDesc()->Cast2ZrMetaClassSet() == nullptr) return kZrOqlNoSet;
  // Each element copied into one instance and appended, until positioning
  // fails.
  const uint32_t size = source->GetElemSize();
  // One zeroed buffer serves the whole walk; an element size of 0 still allocates 1 byte.
  auto* instance = new (std::nothrow) unsigned char[size > 0 ? size : 1]();
  if (instance == nullptr) return kZrOqlNoMemory;
  int rc = 0;
  // The Seek code that ends the loop is not kept, so reaching the end returns 0, as does an empty
  // source.
  for (long i = 0; source->Seek(i, ZrSTART) == 0; ++i) {
    rc = source->baseGet(instance);
    if (rc == 0) rc = set_->baseAppend(instance);
    if (rc != 0) break;
  }
  delete[] instance;
  return rc;
}

int ZrExtractNonPersSet::PrepareClass(ZrMetaClass* cls, const ZrString& name, long) {
  if (prepared_ != 0) return 0;
  if (cls == nullptr) return kZrOqlWrongElement;
  name_ = name;
  ZrMetaNonPersClassSet* setDesc = nullptr;
  int rc = Found(GetNonPersClassSetDesc(&descs_, setDesc, cls->GetName()), setDesc);
  if (rc != 0) return rc;
  class_ = cls;
  return MakeFrom(setDesc);
}

ZrMetaClass* ZrExtractNonPersSet::ClassOf(ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  // A set description is replaced by its element class, so a single value and a set of such values
  // prepare the same kind of collector.
  if (ZrMetaNonPersClassSet* set = desc->Cast2ZrMetaNonPersClassSet()) desc = set->GetLinkDesc();
  return desc != nullptr ? desc->Cast2ZrMetaNonPersClass() : nullptr;
}

int ZrExtractPersSet::PrepareClass(ZrMetaClass* cls, const ZrString& name, long) {
  if (prepared_ != 0) return 0;
  if (cls == nullptr || cls->Cast2ZrMetaPersClass() == nullptr) return kZrOqlWrongElement;
  name_ = name;
  ZrMetaPersClassSet* setDesc = nullptr;
  int rc = Found(GetPersClassSetDesc(&descs_, setDesc, cls->GetName()), setDesc);
  if (rc != 0) return rc;
  // The persistent class set describes the result, but what it makes is a
  // set of objects: the values go into a transient list of the class's
  // instances, which the result's elements are read from.
  const uint32_t size = cls->GetInstanceSize();
  // The size is passed on as 16 bits: 65535 still fits, while 65536 would become 0, so larger
  // classes and a size of 0 are refused with kZrOqlNoSet.
  ZrSet* made = size > 0 && size <= 0xffff
                    ? ZrCanonicPlaceSet(ZrSET_L, static_cast<uint16_t>(size), 1, base_, nullptr, setDesc, cls)
                    : nullptr;
  if (made == nullptr) return kZrOqlNoSet;
  // MakeFrom is bypassed, so the fields it would set are filled here by hand; Add depends on
  // prepared_.
  set_ = made;
  setDesc_ = setDesc;
  class_ = cls;
  prepared_ = 1;
  return 0;
}

ZrMetaClass* ZrExtractPersSet::ClassOf(ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  if (ZrMetaPersClassSet* set = desc->Cast2ZrMetaPersClassSet()) desc = set->GetLinkDesc();
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}
