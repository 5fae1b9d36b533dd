// Result handles and their ownership rules (see zroqlhandle.h).
#include "zroqlhandle.h"

#include <new>

#include "zrallset.h"
#include "zrbase.h"
#include "zrbasiccont.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zroqlcondlist.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

constexpr int kNoValue = -3011;
constexpr int kNoDesc = -3012;
constexpr int kNotProjectable = -3029;
constexpr int kNotProjectableClass = -3027;
constexpr int kNotSupported = -2999;
constexpr int kBadIndex = -2005;

// The single-value kinds: index 0 gives a non-owning clone.
int SingleElement(const ZrOqlHandle& self, ZrOqlHandle*& out, long index) {
  if (index != 0) return kBadIndex;
  out = self.Clone();
  return 0;
}

// Printing of results belongs to the result printer; until it is built the
// kinds answer their value and description checks, then "not supported".
int PrintChecks(bool hasValue, bool hasDesc) {
  if (!hasValue) return kNoValue;
  if (!hasDesc) return kNoDesc;
  return kNotSupported;
}

const char* NameOr(const char* name) { return name != nullptr ? name : "no_name"; }

}  // namespace

// ---- Base.
ZrOqlHandle::~ZrOqlHandle() {
  if (autoDelete_ != 0) ReleaseAssociation();
}

int ZrOqlHandle::CreateExtractionSet(ZrExtractionSet*&, long) { return kNotProjectable; }

void ZrOqlHandle::ReleaseAssociation() {
  if (association_ == nullptr) return;
  VList* list = association_->list;
  VListObj* entry = association_->entry;
  if (list != nullptr && entry != nullptr && list->Find(entry) == entry) {
    list->Unlink(entry);
    delete entry;
  }
  delete association_;
  association_ = nullptr;
}

int ZrOqlHandle::DropOwnedAssociation() {
  if (autoDelete_ == 0 || association_ == nullptr) return 0;
  int owned = 0;
  VList* list = association_->list;
  VListObj* entry = association_->entry;
  if (list != nullptr && entry != nullptr && list->Find(entry) == entry) {
    auto* setEntry = dynamic_cast<ZrQCListObj*>(entry);
    owned = setEntry != nullptr && setEntry->handedOver == 0 ? 1 : 0;
  }
  ReleaseAssociation();
  return owned;
}

int RememberObject(ZrOqlHandle* handle) {
  ZrObject* object = handle != nullptr ? handle->cast2ZrObject() : nullptr;
  return object != nullptr ? object->Remember() : 0;
}

int ReleaseObject(ZrOqlHandle* handle) {
  ZrObject* object = handle != nullptr ? handle->cast2ZrObject() : nullptr;
  if (object == nullptr) return 0;
  if (object->GetLinkCount() > 1) return object->Forget(nullptr, nullptr);
  delete handle;
  return 0;
}

// ---- Persistent object.
ZrOqlObjectHandle::ZrOqlObjectHandle(ZrObject* object, ZrMetaPersClass* desc, ZrBase* base,
                                     unsigned short autoDelete)
    : ZrOqlHandle(base, autoDelete), value_(object), desc_(desc) {
  if (autoDelete != 0 && object != nullptr) object->Remember();
}

ZrOqlObjectHandle::ZrOqlObjectHandle(ZrObject* object, ZrBase* base, unsigned short autoDelete)
    : ZrOqlObjectHandle(object, nullptr, base, autoDelete) {
  ZrMetaType* meta = object != nullptr ? object->GetMetaType() : nullptr;
  desc_ = meta != nullptr ? meta->Cast2ZrMetaPersClass() : nullptr;
}

ZrOqlObjectHandle::~ZrOqlObjectHandle() {
  // Null lock and watch specifications: the transaction's defaults.
  if (autoDelete_ != 0 && value_ != nullptr) value_->Forget(nullptr, nullptr);
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlObjectHandle::Clone() const {
  return new (std::nothrow) ZrOqlObjectHandle(value_, desc_, base_, 0);
}

int ZrOqlObjectHandle::Print(ZrOqlConsole&) { return PrintChecks(value_ != nullptr, desc_ != nullptr); }
int ZrOqlObjectHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
int ZrOqlObjectHandle::GetElement(ZrOqlHandle*& out, long index) { return SingleElement(*this, out, index); }
int ZrOqlObjectHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}
void* ZrOqlObjectHandle::GetVoidPtr() { return value_ != nullptr ? value_->GetBaseAddress() : nullptr; }
ZrMetaType* ZrOqlObjectHandle::GetDesc() { return desc_; }

// ---- Transient structured value.
ZrOqlNPObjectHandle::~ZrOqlNPObjectHandle() {
  if (autoDelete_ != 0) delete[] static_cast<unsigned char*>(value_);
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlNPObjectHandle::Clone() const {
  return new (std::nothrow) ZrOqlNPObjectHandle(value_, size_, desc_, base_, 0);
}

int ZrOqlNPObjectHandle::Print(ZrOqlConsole&) { return PrintChecks(value_ != nullptr, desc_ != nullptr); }
int ZrOqlNPObjectHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
int ZrOqlNPObjectHandle::GetElement(ZrOqlHandle*& out, long index) { return SingleElement(*this, out, index); }
int ZrOqlNPObjectHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}

// ---- Basic value.
ZrOqlBaseTypeHandle::ZrOqlBaseTypeHandle(void* value, char type, ZrBase* base, const char* name,
                                         unsigned short autoDelete)
    : ZrOqlHandle(base, autoDelete), value_(value), type_(type), name_(NameOr(name)) {}

ZrOqlBaseTypeHandle::~ZrOqlBaseTypeHandle() {
  if (autoDelete_ != 0 && value_ != nullptr && base_ != nullptr && base_->GetTypeMgr() != nullptr)
    base_->GetTypeMgr()->Delete(type_, value_, 0);
  value_ = nullptr;
}

ZrOqlHandle* ZrOqlBaseTypeHandle::Clone() const {
  return new (std::nothrow) ZrOqlBaseTypeHandle(value_, type_, base_, name_.StrGet(), 0);
}

int ZrOqlBaseTypeHandle::Print(ZrOqlConsole&) { return value_ != nullptr ? kNotSupported : kNoValue; }
int ZrOqlBaseTypeHandle::GetElement(ZrOqlHandle*& out, long index) { return SingleElement(*this, out, index); }
int ZrOqlBaseTypeHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}

// ---- On-demand reference.
ZrOqlOnDemandHandle::ZrOqlOnDemandHandle(ZrOnDemand* value, ZrMetaOnDemand* desc, ZrBase* base,
                                         unsigned short autoDelete)
    : ZrOqlHandle(base, autoDelete), value_(value), desc_(desc) {
  // The reference has no pin operation of its own yet: the pinned flag is
  // what UnpinObject releases.
  if (autoDelete != 0 && value != nullptr) value->SetFlags(value->GetFlags() | ZrOnDemand::kPinned);
}

ZrOqlOnDemandHandle::~ZrOqlOnDemandHandle() {
  if (autoDelete_ != 0 && value_ != nullptr) value_->UnpinObject(nullptr);
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlOnDemandHandle::Clone() const {
  return new (std::nothrow) ZrOqlOnDemandHandle(value_, desc_, base_, 0);
}

int ZrOqlOnDemandHandle::Print(ZrOqlConsole&) { return PrintChecks(value_ != nullptr, desc_ != nullptr); }
int ZrOqlOnDemandHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
int ZrOqlOnDemandHandle::GetElement(ZrOqlHandle*& out, long index) { return SingleElement(*this, out, index); }
int ZrOqlOnDemandHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}

void* ZrOqlOnDemandHandle::GetVoidPtr() {
  if (value_ == nullptr) return nullptr;
  ZrObject* object = nullptr;
  if (value_->Get(object, nullptr, nullptr, 0) < 0 || object == nullptr) return nullptr;
  return object->GetBaseAddress();
}

ZrMetaType* ZrOqlOnDemandHandle::GetDesc() { return desc_; }

// ---- Object set.
ZrOqlObjectSetHandle::ZrOqlObjectSetHandle(ZrObjectSet* value, ZrMetaType* desc, ZrBase* base,
                                           unsigned short autoDelete, ZrQueryCreatorAssociation* association)
    : ZrOqlHandle(base, autoDelete, association), value_(value), desc_(desc) {}

ZrOqlObjectSetHandle::~ZrOqlObjectSetHandle() {
  if (autoDelete_ != 0 && DropOwnedAssociation() == 0) delete value_;
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlObjectSetHandle::Clone() const {
  return new (std::nothrow) ZrOqlObjectSetHandle(value_, desc_, base_, 0, association_);
}

int ZrOqlObjectSetHandle::Print(ZrOqlConsole&) { return PrintChecks(value_ != nullptr, desc_ != nullptr); }
int ZrOqlObjectSetHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
long ZrOqlObjectSetHandle::GetNum() { return value_ != nullptr ? static_cast<long>(value_->GetNum()) : 0; }

// The element at `index` of an object set or extent as a new owning
// object handle of the object's own base and class.
static int ObjectSetElement(ZrObjectSet* set, ZrOqlHandle*& out, long index) {
  if (set == nullptr) return kNoValue;
  ZrObject* object = nullptr;
  int rc = set->baseGet(&object, index, ZrSTART, nullptr, nullptr);
  if (rc != 0) return rc;
  // The element handle holds one link of the object.
  ZrOqlHandle* handle =
      new (std::nothrow) ZrOqlObjectHandle(object, object != nullptr ? object->GetBase() : nullptr, 1);
  if (handle == nullptr) return -2030;
  out = handle;
  return 0;
}

int ZrOqlObjectSetHandle::GetElement(ZrOqlHandle*& out, long index) { return ObjectSetElement(value_, out, index); }
int ZrOqlObjectSetHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}

// ---- Class extent.
ZrOqlAllSetHandle::ZrOqlAllSetHandle(ZrAllSet* value, ZrBase* base, unsigned short autoDelete,
                                     ZrQueryCreatorAssociation* association)
    : ZrOqlHandle(base, autoDelete, association), value_(value) {}

ZrOqlAllSetHandle::~ZrOqlAllSetHandle() {
  if (autoDelete_ != 0 && DropOwnedAssociation() == 0) delete value_;
  value_ = nullptr;
}

ZrOqlHandle* ZrOqlAllSetHandle::Clone() const {
  return new (std::nothrow) ZrOqlAllSetHandle(value_, base_, 0, association_);
}

int ZrOqlAllSetHandle::Print(ZrOqlConsole&) { return PrintChecks(value_ != nullptr, false); }
int ZrOqlAllSetHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
long ZrOqlAllSetHandle::GetNum() { return value_ != nullptr ? static_cast<long>(value_->GetNum()) : 0; }
int ZrOqlAllSetHandle::GetElement(ZrOqlHandle*& out, long index) { return ObjectSetElement(value_, out, index); }
int ZrOqlAllSetHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}

// ---- On-demand set.
ZrOqlOnDemandSetHandle::~ZrOqlOnDemandSetHandle() {
  if (autoDelete_ != 0 && DropOwnedAssociation() == 0) delete value_;
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlOnDemandSetHandle::Clone() const {
  return new (std::nothrow) ZrOqlOnDemandSetHandle(value_, desc_, base_, 0, association_);
}

int ZrOqlOnDemandSetHandle::Print(ZrOqlConsole&) { return PrintChecks(value_ != nullptr, desc_ != nullptr); }
int ZrOqlOnDemandSetHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
long ZrOqlOnDemandSetHandle::GetNum() { return value_ != nullptr ? static_cast<long>(value_->GetNum()) : 0; }
int ZrOqlOnDemandSetHandle::GetElement(ZrOqlHandle*& out, long index) {
  return ObjectSetElement(value_, out, index);
}
int ZrOqlOnDemandSetHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}

// ---- Container.
ZrOqlBasicContainerHandle::~ZrOqlBasicContainerHandle() {
  if (autoDelete_ != 0 && DropOwnedAssociation() == 0) delete value_;
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlBasicContainerHandle::Clone() const {
  return new (std::nothrow) ZrOqlBasicContainerHandle(value_, desc_, base_, 0, association_);
}

int ZrOqlBasicContainerHandle::Print(ZrOqlConsole&) { return desc_ != nullptr ? kNotSupported : kNoDesc; }
int ZrOqlBasicContainerHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
int ZrOqlBasicContainerHandle::CreateExtractionSet(ZrExtractionSet*&, long) { return kNotSupported; }
long ZrOqlBasicContainerHandle::GetNum() { return value_ != nullptr ? static_cast<long>(value_->GetNum()) : 0; }
ZrMetaType* ZrOqlBasicContainerHandle::GetDesc() { return desc_; }

int ZrOqlBasicContainerHandle::GetElement(ZrOqlHandle*& out, long) {
  if (value_ == nullptr) return kNoValue;
  // Container elements are not delivered one by one: an empty handle.
  ZrOqlHandle* handle = new (std::nothrow) ZrOqlObjectHandle(nullptr, nullptr, base_, 1);
  if (handle == nullptr) return -2030;
  out = handle;
  return 0;
}

int ZrOqlBasicContainerHandle::ReleaseElement(ZrOqlHandle* element) {
  if (value_ == nullptr) return kNoValue;
  delete element;
  return 0;
}

// ---- Set of values.
ZrOqlSetHandle::ZrOqlSetHandle(ZrSet* value, ZrMetaType* desc, ZrBase* base, const char* name,
                               unsigned short autoDelete)
    : ZrOqlHandle(base, autoDelete), value_(value), desc_(desc), name_(NameOr(name)) {}

ZrOqlSetHandle::~ZrOqlSetHandle() {
  if (autoDelete_ != 0) delete value_;
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlSetHandle::Clone() const {
  return new (std::nothrow) ZrOqlSetHandle(value_, desc_, base_, name_.StrGet(), 0);
}

int ZrOqlSetHandle::Print(ZrOqlConsole&) { return PrintChecks(value_ != nullptr, desc_ != nullptr); }
long ZrOqlSetHandle::GetNum() { return value_ != nullptr ? static_cast<long>(value_->GetNum()) : 0; }

int ZrOqlSetHandle::GetElement(ZrOqlHandle*& out, long index) {
  if (value_ == nullptr) return kNoValue;
  if (desc_ == nullptr) return kNoDesc;
  if (ZrMetaTypeSet* typeSet = desc_->Cast2ZrMetaTypeSet()) {
    ZrTypeMgr* types = base_ != nullptr ? base_->GetTypeMgr() : nullptr;
    if (types == nullptr) return kNotSupported;
    char type = typeSet->GetTypeId();
    void* element = types->Create(type, 0);
    if (element == nullptr) return -2030;
    int rc = value_->Seek(index, ZrSTART);
    if (rc == 0) rc = value_->baseGet(element);
    if (rc != 0) {
      types->Delete(type, element, 0);
      return rc;
    }
    ZrOqlHandle* handle = new (std::nothrow) ZrOqlBaseTypeHandle(element, type, base_, name_.StrGet(), 0);
    if (handle == nullptr) {
      types->Delete(type, element, 0);
      return -2030;
    }
    out = handle;
    return 0;
  }
  ZrMetaClassSet* classSet = desc_->Cast2ZrMetaClassSet();
  if (classSet == nullptr) return kNoDesc;
  // A structured element: its class is the persistent or non-persistent
  // element class of the set description.
  ZrMetaTypeHandle* elementHandle = nullptr;
  if (ZrMetaPersClassSet* pers = classSet->Cast2ZrMetaPersClassSet()) elementHandle = pers->GetElementHandle();
  else if (ZrMetaNonPersClassSet* np = classSet->Cast2ZrMetaNonPersClassSet()) elementHandle = np->GetElementHandle();
  ZrMetaType* elementClass = elementHandle != nullptr ? elementHandle->GetClassDesc() : nullptr;
  if (elementClass == nullptr ||
      (elementClass->Cast2ZrMetaPersClass() == nullptr && elementClass->Cast2ZrMetaNonPersClass() == nullptr))
    return kNotProjectableClass;
  uint32_t size = value_->GetElemSize();
  auto* block = new (std::nothrow) unsigned char[size > 0 ? size : 1]();
  if (block == nullptr) return -2030;
  int rc = value_->Seek(index, ZrSTART);
  if (rc == 0) rc = value_->baseGet(block);
  if (rc != 0) {
    delete[] block;
    return rc;
  }
  ZrOqlHandle* handle = new (std::nothrow) ZrOqlNPObjectHandle(block, size, elementClass, base_, 0);
  if (handle == nullptr) {
    delete[] block;
    return -2030;
  }
  out = handle;
  return 0;
}

int ZrOqlSetHandle::ReleaseElement(ZrOqlHandle* element) {
  if (value_ == nullptr) return kNoValue;
  if (element == nullptr) return 0;
  if (element->cast2BaseTypeHandle() != nullptr || element->cast2NPObjectHandle() != nullptr) {
    element->AutoDeleteResultValue(1);
    delete element;
    return 0;
  }
  if (element->cast2ZrObject() != nullptr) return ReleaseObject(element);
  delete element;
  return 0;
}
