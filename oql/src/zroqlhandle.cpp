// Result handles and their ownership rules (see zroqlhandle.h).
#include "zroqlhandle.h"

#include <new>
#include <string>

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
#include "zroqlconsole.h"
#include "zroqlextract.h"
#include "zroqlprint.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

// Wraps query results of different kinds (objects, structured and basic values, references, sets
// and extents) behind one interface for cloning, printing, element access and collecting.
// autoDelete_ decides ownership: an owning handle gives up its value when destroyed, while a clone
// merely borrows it and must not outlive it. Set handles may be tied to a list entry through
// association_, and their destructors settle with that entry first so that the set is deleted
// once. Elements from GetElement go back through ReleaseElement of the same handle. Printing
// builds a form of columns and sends rows through a flat printer.
constexpr int kNoValue = -3011;
constexpr int kNoDesc = -3012;
constexpr int kNotProjectable = -3029;
constexpr int kNotProjectableClass = -3027;
constexpr int kNotSupported = -2999;
constexpr int kBadIndex = -2005;

// The single-value kinds: index 0 gives a non-owning clone.
int SingleElement(const ZrOqlHandle& self, ZrOqlHandle*& out, long index) {
  // Index 0 is the sole valid one. When the clone cannot be allocated, out is null although the
  // code is 0, so the pointer needs its own test.
  if (index != 0) return kBadIndex;
  out = self.Clone();
  return 0;
}

// A fetch that found the object not loaded counts as success.
constexpr int kNotLoaded = -2310;

std::string FetchError(int rc) { return "could not get object, err=" + std::to_string(rc); }

// The form's base: the handle's, else the description's.
ZrBase* FormBase(ZrBase* base, ZrMetaType* desc) {
  return base != nullptr ? base : desc != nullptr ? desc->GetBase() : nullptr;
}

ZrMetaClass* ClassOfObject(ZrObject* object) {
  ZrMetaType* meta = object != nullptr ? object->GetMetaType() : nullptr;
  return meta != nullptr ? meta->Cast2ZrMetaClass() : nullptr;
}

// The element class of an object set's or on-demand set's description.
ZrMetaClass* ElementClassOf(ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  if (ZrMetaPersClassSet* set = desc->Cast2ZrMetaPersClassSet()) {
    // The element handle's class is preferred; the link description is the substitute when the
    // handle or its class is missing.
    ZrMetaTypeHandle* element = set->GetElementHandle();
    ZrMetaType* cls = element != nullptr ? element->GetClassDesc() : nullptr;
    if (cls == nullptr) cls = set->GetLinkDesc();
    return cls != nullptr ? cls->Cast2ZrMetaClass() : nullptr;
  }
  if (ZrMetaOnDemandSet* set = desc->Cast2ZrMetaOnDemandSet()) {
    // Two links here: the set leads to the on-demand description, and that one to the class.
    ZrMetaType* onDemand = set->GetLinkDesc();
    ZrMetaType* cls = onDemand != nullptr ? onDemand->GetLinkDesc() : nullptr;
    return cls != nullptr ? cls->Cast2ZrMetaClass() : nullptr;
  }
  // Another kind of description counts if it is itself a class; otherwise the result is null.
  return desc->Cast2ZrMetaClass();
}

// The address of an object's part of its class.
void* PartOf(ZrObject* object, ZrMetaClass* cls) {
  // The class computes the address inside the object, so the result is null for a class that is
  // not persistent as well as for a null object.
  ZrMetaPersClass* pers = cls != nullptr ? cls->Cast2ZrMetaPersClass() : nullptr;
  return object != nullptr && pers != nullptr ? pers->GetObjectAddress(object) : nullptr;
}

// A form for the class, printed by the handle's own form printer.
template <typename Handle>
int PrintClass(Handle& handle, ZrOqlConsole& console, ZrBase* base, ZrMetaClass* cls) {
  ZrObjectForm form(base);
  // With a class its columns are added. Without one the form gets no class columns, as happens for
  // an empty extent, and then a base is required.
  if (cls != nullptr) {
    int rc = form.AddClass(cls, 0, 0);
    if (rc < 0) return rc;
  } else if (base == nullptr) {
    return kZrOqlNoBuilder;
  }
  return handle.PrintWithForm(console, form);
}

// The header and one row per element of an object set, each fetched by
// position and given back; a failed fetch prints an error row and the
// listing goes on. The code of the last fetch.
int PrintObjectRows(ZrOqlConsole& console, ZrObjectForm& form, ZrObjectSet* set, ZrMetaClass* cls) {
  form.PrintHeader(console);
  ZrFlatPrt printer(form.GetBase(), &console);
  int rc = 0;
  const long count = static_cast<long>(set->GetNum());
  for (long i = 0; i < count; ++i) {
    ZrObject* object = nullptr;
    rc = set->baseGet(&object, i, ZrSTART, nullptr, nullptr);
    if (rc < 0) {
      printer.PrintErrorRow(&form, i + 1, FetchError(rc));
      // An object that is not loaded still gets an error row but must not turn the listing into a
      // failure; another error stays in rc until the next fetch overwrites it.
      if (rc == kNotLoaded) rc = 0;
      continue;
    }
    // An extent passes a null cls; each object then supplies its own class, while the columns stay
    // those of the form.
    ZrMetaClass* own = cls != nullptr ? cls : ClassOfObject(object);
    // Position 0 is passed as 1, here and in the error row, so both kinds of row share one
    // numbering.
    printer.PrintObject(PartOf(object, own), own, &form, i + 1, 0, 0);
    set->Unget(object, nullptr, nullptr);
  }
  return rc;
}

const char* NameOr(const char* name) { return name != nullptr ? name : "no_name"; }

}  // namespace

// ---- Base.
ZrOqlHandle::~ZrOqlHandle() {
  // Owning set handles have already let go of their entry in their own destructors, so
  // association_ is null by now for them.
  if (autoDelete_ != 0) ReleaseAssociation();
}

// The default answer for handle kinds that cannot start a collector; out is left untouched.
int ZrOqlHandle::CreateExtractionSet(ZrExtractionSet*&, long) { return kNotProjectable; }

// The collector, prepared with the handle: its code, the collector in
// `out` (null when it could not be allocated).
static int PrepareCollector(ZrExtractionSet* collector, ZrOqlHandle* element, ZrExtractionSet*& out, long expected) {
  if (collector == nullptr) return -2030;
  // out is set before Prepare runs, so after a failed preparation the caller still receives the
  // collector and has to delete it.
  out = collector;
  return collector->Prepare(element, expected);
}

// An on-demand collector for the class the description refers to.
static int OnDemandCollector(ZrOqlHandle* self, ZrBase* base, ZrMetaType* desc, ZrExtractionSet*& out,
                             long expected) {
  // The class is checked before allocating, so an unusable description reports kNoDesc rather than
  // the collector's own code and leaves out unset.
  if (ZrOqlReferencedClass(desc) == nullptr) return kNoDesc;
  return PrepareCollector(new (std::nothrow) ZrExtractOnDemandSet(base), self, out, expected);
}

int ZrOqlObjectHandle::CreateExtractionSet(ZrExtractionSet*& out, long expected) {
  if (value_ == nullptr) return kNoValue;
  if (desc_ == nullptr) return kNoDesc;
  if (desc_->Cast2ZrMetaPersClass() == nullptr) return kNotProjectableClass;
  return PrepareCollector(new (std::nothrow) ZrExtractObjectSet(base_), this, out, expected);
}

int ZrOqlNPObjectHandle::CreateExtractionSet(ZrExtractionSet*& out, long expected) {
  if (value_ == nullptr) return kNoValue;
  if (desc_ == nullptr) return kNoDesc;
  // The persistent class is tested first: transient values of such a class go into
  // ZrExtractPersSet, which keeps them as copied instances, not as objects.
  if (desc_->Cast2ZrMetaPersClass() != nullptr)
    return PrepareCollector(new (std::nothrow) ZrExtractPersSet(base_), this, out, expected);
  if (desc_->Cast2ZrMetaNonPersClass() != nullptr)
    return PrepareCollector(new (std::nothrow) ZrExtractNonPersSet(base_), this, out, expected);
  return kNotProjectableClass;
}

int ZrOqlBaseTypeHandle::CreateExtractionSet(ZrExtractionSet*& out, long expected) {
  if (value_ == nullptr) return kNoValue;
  // No description is needed, because the collector takes type and name from this handle.
  return PrepareCollector(new (std::nothrow) ZrExtractTypeSet(base_), this, out, expected);
}

int ZrOqlOnDemandHandle::CreateExtractionSet(ZrExtractionSet*& out, long expected) {
  if (value_ == nullptr) return kNoValue;
  return OnDemandCollector(this, base_, desc_, out, expected);
}

int ZrOqlObjectSetHandle::CreateExtractionSet(ZrExtractionSet*& out, long expected) {
  if (value_ == nullptr) return kNoValue;
  // Objects of a set are collected into an on-demand set, unlike a single object, which starts an
  // object set.
  return OnDemandCollector(this, base_, desc_, out, expected);
}

int ZrOqlOnDemandSetHandle::CreateExtractionSet(ZrExtractionSet*& out, long expected) {
  if (value_ == nullptr) return kNoValue;
  return OnDemandCollector(this, base_, desc_, out, expected);
}

int ZrOqlSetHandle::CreateExtractionSet(ZrExtractionSet*& out, long expected) {
  if (value_ == nullptr) return kNoValue;
  if (desc_ == nullptr) return kNoDesc;
  if (desc_->Cast2ZrMetaTypeSet() != nullptr)
    return PrepareCollector(new (std::nothrow) ZrExtractTypeSet(base_), this, out, expected);
  // Sets of basic values are settled above. From here on the element class picks the collector,
  // and a class set whose element class is missing is not projectable.
  ZrMetaType* element = desc_->GetLinkDesc();
  if (desc_->Cast2ZrMetaClassSet() != nullptr && element != nullptr) {
    if (element->Cast2ZrMetaPersClass() != nullptr)
      return PrepareCollector(new (std::nothrow) ZrExtractPersSet(base_), this, out, expected);
    if (element->Cast2ZrMetaNonPersClass() != nullptr)
      return PrepareCollector(new (std::nothrow) ZrExtractNonPersSet(base_), this, out, expected);
  }
  return kNotProjectable;
}

void ZrOqlHandle::ReleaseAssociation() {
  if (association_ == nullptr) return;
  VList* list = association_->list;
  VListObj* entry = association_->entry;
  // Unlinked and deleted just when the list still holds the entry; one already removed must not be
  // deleted a second time.
  if (list != nullptr && entry != nullptr && list->Find(entry) == entry) {
    list->Unlink(entry);
    delete entry;
  }
  // The association record belongs to the handle and goes in either case.
  delete association_;
  association_ = nullptr;
}

// Tells a set handle's destructor who deals with the set. 1 means that the entry still owned it,
// so its deletion was left to the entry's destructor. 0 leaves it to the handle, which is the case
// without an entry, with an entry of another kind or after handedOver was raised.
int ZrOqlHandle::DropOwnedAssociation() {
  if (autoDelete_ == 0 || association_ == nullptr) return 0;
  int owned = 0;
  VList* list = association_->list;
  VListObj* entry = association_->entry;
  if (list != nullptr && entry != nullptr && list->Find(entry) == entry) {
    // The flag has to be read before ReleaseAssociation destroys the entry.
    auto* setEntry = dynamic_cast<ZrQCListObj*>(entry);
    owned = setEntry != nullptr && setEntry->handedOver == 0 ? 1 : 0;
  }
  ReleaseAssociation();
  return owned;
}

int RememberObject(ZrOqlHandle* handle) {
  // A null handle and handles of other kinds count as success with nothing done.
  ZrObject* object = handle != nullptr ? handle->cast2ZrObject() : nullptr;
  return object != nullptr ? object->Remember() : 0;
}

int ReleaseObject(ZrOqlHandle* handle) {
  ZrObject* object = handle != nullptr ? handle->cast2ZrObject() : nullptr;
  if (object == nullptr) return 0;
  // With more than one link, just a link is given up and the handle itself stays; otherwise the
  // handle is deleted.
  if (object->GetLinkCount() > 1) return object->Forget(nullptr, nullptr);
  delete handle;
  return 0;
}

ZrOqlHandle* ZrOqlOwnedValue(ZrOqlBaseTypeHandle* handle) {
  ZrBase* base = handle->GetBase();
  ZrTypeMgr* types = base != nullptr ? base->GetTypeMgr() : nullptr;
  const char type = handle->GetTypeId();
  ZrTypeAssignFunc assign = types != nullptr ? types->AssignmentPtrGet(type) : nullptr;
  void* copy = assign != nullptr && handle->GetVoidPtr() != nullptr ? types->Create(type, 1) : nullptr;
  if (copy == nullptr) return nullptr;
  assign(copy, handle->GetVoidPtr(), 1, 0);
  auto* owned = new (std::nothrow) ZrOqlBaseTypeHandle(copy, type, base, handle->GetName().StrGet(), 1);
  if (owned == nullptr) types->Delete(type, copy, 0);
  return owned;
}

// ---- Persistent object.
ZrOqlObjectHandle::ZrOqlObjectHandle(ZrObject* object, ZrMetaPersClass* desc, ZrBase* base,
                                     unsigned short autoDelete)
    : ZrOqlHandle(base, autoDelete), value_(object), desc_(desc) {
  // Taken just when owning, to match the Forget in the destructor; a borrowing handle does
  // neither.
  if (autoDelete != 0 && object != nullptr) object->Remember();
}

ZrOqlObjectHandle::ZrOqlObjectHandle(ZrObject* object, ZrBase* base, unsigned short autoDelete)
    : ZrOqlObjectHandle(object, nullptr, base, autoDelete) {
  // The constructor delegated to has already taken the link, so this body just fills in the class
  // from the object; it stays null for a class that is not persistent.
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
  // autoDelete 0 makes the clone a borrower: deleting it leaves the object's link count alone.
  return new (std::nothrow) ZrOqlObjectHandle(value_, desc_, base_, 0);
}

int ZrOqlObjectHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  if (desc_ == nullptr) return kNoDesc;
  return PrintClass(*this, console, FormBase(base_, desc_), desc_);
}

int ZrOqlObjectHandle::PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form) {
  form.PrintHeader(console);
  ZrFlatPrt printer(form.GetBase(), &console);
  return printer.PrintObject(PartOf(value_, desc_), desc_, &form, 0, 0, 0);
}
int ZrOqlObjectHandle::GetElement(ZrOqlHandle*& out, long index) { return SingleElement(*this, out, index); }
int ZrOqlObjectHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}
void* ZrOqlObjectHandle::GetVoidPtr() { return value_ != nullptr ? value_->GetBaseAddress() : nullptr; }
ZrMetaType* ZrOqlObjectHandle::GetDesc() { return desc_; }

// ---- Transient structured value.
ZrOqlNPObjectHandle::~ZrOqlNPObjectHandle() {
  // The value is a raw byte block, as ZrOqlSetHandle::GetElement allocates it, so it goes with
  // array delete and no destructor of the described class runs.
  if (autoDelete_ != 0) delete[] static_cast<unsigned char*>(value_);
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlNPObjectHandle::Clone() const {
  return new (std::nothrow) ZrOqlNPObjectHandle(value_, size_, desc_, base_, 0);
}

int ZrOqlNPObjectHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  ZrMetaClass* cls = desc_ != nullptr ? desc_->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return kNoDesc;
  return PrintClass(*this, console, FormBase(base_, desc_), cls);
}

int ZrOqlNPObjectHandle::PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form) {
  form.PrintHeader(console);
  ZrFlatPrt printer(form.GetBase(), &console);
  return printer.PrintObject(value_, desc_ != nullptr ? desc_->Cast2ZrMetaClass() : nullptr, &form, 0, 0, 0);
}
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
  // Values go back to the type manager, matching types->Create in ZrOqlSetHandle::GetElement; an
  // owning handle therefore needs a base that has one.
  if (autoDelete_ != 0 && value_ != nullptr && base_ != nullptr && base_->GetTypeMgr() != nullptr)
    base_->GetTypeMgr()->Delete(type_, value_, 0);
  value_ = nullptr;
}

ZrOqlHandle* ZrOqlBaseTypeHandle::Clone() const {
  return new (std::nothrow) ZrOqlBaseTypeHandle(value_, type_, base_, name_.StrGet(), 0);
}

int ZrOqlBaseTypeHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  if (base_ == nullptr) return kZrOqlNoBuilder;
  // The form gets a single column from the value's type and name, since a basic value has no class
  // to take columns from.
  ZrObjectForm form(base_);
  form.AddBaseTypeColumn(type_, name_);
  form.PrintHeader(console);
  ZrFlatPrt printer(base_, &console);
  return printer.PrintValue(value_, type_, &form, 0);
}
int ZrOqlBaseTypeHandle::GetElement(ZrOqlHandle*& out, long index) { return SingleElement(*this, out, index); }
int ZrOqlBaseTypeHandle::ReleaseElement(ZrOqlHandle* element) {
  delete element;
  return 0;
}

// ---- On-demand reference.
ZrOqlOnDemandHandle::ZrOqlOnDemandHandle(ZrOnDemand* value, ZrMetaOnDemand* desc, ZrBase* base,
                                         unsigned short autoDelete)
    : ZrOqlHandle(base, autoDelete), value_(value), desc_(desc) {
  // The pin is taken as the reference takes it: a reference that holds no
  // link of its object is left so, and UnpinObject then releases nothing
  // (a raised flag alone would drop a link the handle never took).
  if (autoDelete != 0 && value != nullptr) value->_Remember();
}

ZrOqlOnDemandHandle::~ZrOqlOnDemandHandle() {
  if (autoDelete_ != 0 && value_ != nullptr) value_->UnpinObject(nullptr);
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlOnDemandHandle::Clone() const {
  return new (std::nothrow) ZrOqlOnDemandHandle(value_, desc_, base_, 0);
}

int ZrOqlOnDemandHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  // The columns come from the class referred to, not from the reference's own description, so a
  // description without a target class cannot print.
  ZrMetaType* target = desc_ != nullptr ? desc_->GetLinkDesc() : nullptr;
  ZrMetaClass* cls = target != nullptr ? target->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return kNoDesc;
  return PrintClass(*this, console, FormBase(base_, desc_), cls);
}

int ZrOqlOnDemandHandle::PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form) {
  form.PrintHeader(console);
  ZrFlatPrt printer(form.GetBase(), &console);
  ZrObject* object = nullptr;
  int rc = value_->Get(object, nullptr, nullptr, 0);
  // The header is already out, so the failure appears as a row beneath it; a target that is not
  // loaded is still reported as success.
  if (rc < 0) {
    printer.PrintErrorRow(&form, 1, FetchError(rc));
    return rc == kNotLoaded ? 0 : rc;
  }
  ZrMetaType* target = desc_ != nullptr ? desc_->GetLinkDesc() : nullptr;
  // Without a target description the loaded object supplies its class.
  ZrMetaClass* cls = target != nullptr ? target->Cast2ZrMetaClass() : ClassOfObject(object);
  rc = printer.PrintObject(PartOf(object, cls), cls, &form, 0, 0, 0);
  value_->Unget(object, nullptr, nullptr);
  return rc;
}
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
  // DropOwnedAssociation must come before the delete: on 1 the entry has dealt with the set, and a
  // delete here would be a second one. For example, an unmarked entry gives 1, while an entry
  // passed through ZrQCList::Mark gives 0 and the set is deleted here.
  if (autoDelete_ != 0 && DropOwnedAssociation() == 0) delete value_;
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlObjectSetHandle::Clone() const {
  // The clone shares the association pointer but, with autoDelete 0, does not release it.
  return new (std::nothrow) ZrOqlObjectSetHandle(value_, desc_, base_, 0, association_);
}

int ZrOqlObjectSetHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  ZrMetaClass* cls = ElementClassOf(desc_);
  if (cls == nullptr) return kNoDesc;
  return PrintClass(*this, console, FormBase(base_, cls), cls);
}

int ZrOqlObjectSetHandle::PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form) {
  if (value_ == nullptr) return kNoValue;
  return PrintObjectRows(console, form, value_, ElementClassOf(desc_));
}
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
  // The handle's link replaces the one of the fetch.
  if (object != nullptr) set->Unget(object, nullptr, nullptr);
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
  // Same order as for object sets: the entry is settled before the set, and its answer prevents a
  // double delete.
  if (autoDelete_ != 0 && DropOwnedAssociation() == 0) delete value_;
  value_ = nullptr;
}

ZrOqlHandle* ZrOqlAllSetHandle::Clone() const {
  return new (std::nothrow) ZrOqlAllSetHandle(value_, base_, 0, association_);
}

// The extent has no description: its columns come from the class of its
// first object.
int ZrOqlAllSetHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  ZrMetaClass* cls = nullptr;
  // An empty extent, or one whose first object cannot be fetched, leaves cls null; PrintClass then
  // needs base_ and adds no class columns.
  if (value_->GetNum() > 0) {
    ZrObject* first = nullptr;
    if (value_->baseGet(&first, 0, ZrSTART, nullptr, nullptr) >= 0) {
      // Read while the object is still held; afterwards just the class description is used.
      cls = ClassOfObject(first);
      value_->Unget(first, nullptr, nullptr);
    }
  }
  return PrintClass(*this, console, FormBase(base_, cls), cls);
}

int ZrOqlAllSetHandle::PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form) {
  if (value_ == nullptr) return kNoValue;
  // Null instead of a class makes each row use its own object's class, since an extent has no
  // element description.
  return PrintObjectRows(console, form, value_, nullptr);
}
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

int ZrOqlOnDemandSetHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  ZrMetaClass* cls = ElementClassOf(desc_);
  if (cls == nullptr) return kNoDesc;
  return PrintClass(*this, console, FormBase(base_, cls), cls);
}

int ZrOqlOnDemandSetHandle::PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form) {
  if (value_ == nullptr) return kNoValue;
  return PrintObjectRows(console, form, value_, ElementClassOf(desc_));
}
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

// Containers cannot be printed at all; the two codes just tell a missing description from an
// unsupported kind.
int ZrOqlBasicContainerHandle::Print(ZrOqlConsole&) { return desc_ != nullptr ? kNotSupported : kNoDesc; }
int ZrOqlBasicContainerHandle::PrintWithForm(ZrOqlConsole&, ZrObjectForm&) { return kNotSupported; }
int ZrOqlBasicContainerHandle::CreateExtractionSet(ZrExtractionSet*&, long) { return kNotSupported; }
long ZrOqlBasicContainerHandle::GetNum() { return value_ != nullptr ? static_cast<long>(value_->GetNum()) : 0; }
ZrMetaType* ZrOqlBasicContainerHandle::GetDesc() { return desc_; }

// The index is ignored: a container with a value answers each call with a new handle that has
// neither object nor class, to be returned through ReleaseElement.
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
  // Value sets carry no list association, so the flag alone decides.
  if (autoDelete_ != 0) delete value_;
  value_ = nullptr;
  desc_ = nullptr;
}

ZrOqlHandle* ZrOqlSetHandle::Clone() const {
  return new (std::nothrow) ZrOqlSetHandle(value_, desc_, base_, name_.StrGet(), 0);
}

// The class of the structured elements of a class set description.
static ZrMetaClass* SetElementClass(ZrMetaType* desc) {
  // Both kinds of class set lead through their element handle to a class description, which counts
  // if it is persistent or non-persistent. A missing step gives null, which Print reports as
  // kNoDesc.
  ZrMetaClassSet* classSet = desc != nullptr ? desc->Cast2ZrMetaClassSet() : nullptr;
  if (classSet == nullptr) return nullptr;
  ZrMetaTypeHandle* elementHandle = nullptr;
  if (ZrMetaPersClassSet* pers = classSet->Cast2ZrMetaPersClassSet()) elementHandle = pers->GetElementHandle();
  else if (ZrMetaNonPersClassSet* np = classSet->Cast2ZrMetaNonPersClassSet()) elementHandle = np->GetElementHandle();
  ZrMetaType* elementClass = elementHandle != nullptr ? elementHandle->GetClassDesc() : nullptr;
  if (elementClass == nullptr ||
      (elementClass->Cast2ZrMetaPersClass() == nullptr && elementClass->Cast2ZrMetaNonPersClass() == nullptr))
    return nullptr;
  return elementClass->Cast2ZrMetaClass();
}

int ZrOqlSetHandle::Print(ZrOqlConsole& console) {
  if (value_ == nullptr) return kNoValue;
  if (desc_ == nullptr) return kNoDesc;
  ZrBase* base = FormBase(base_, desc_);
  ZrFlatPrt printer(base, &console);
  int rc = 0;
  if (ZrMetaTypeSet* typeSet = desc_->Cast2ZrMetaTypeSet()) {
    // Basic elements need the type manager for a buffer of the right type, so without one printing
    // stops here, before the header.
    ZrTypeMgr* types = base != nullptr ? base->GetTypeMgr() : nullptr;
    if (types == nullptr) return kZrOqlNoBuilder;
    const char type = typeSet->GetTypeId();
    ZrObjectForm form(base);
    form.AddBaseTypeColumn(type, name_);
    form.PrintHeader(console);
    // One buffer is created and refilled for each element, and goes back to the type manager after
    // the loop.
    void* element = types->Create(type, 0);
    if (element == nullptr) return -2030;
    // Until positioning fails; an unreadable element ends the listing.
    for (long i = 0; value_->Seek(i, ZrSTART) == 0; ++i) {
      rc = value_->baseGet(element);
      if (rc < 0) {
        printer.PrintErrorRow(&form, i + 1, FetchError(rc));
        // An element that is not loaded costs one row and the listing goes on, with rc reset so
        // that it does not count as a failure; another error breaks off and is returned.
        if (rc != kNotLoaded) break;
        rc = 0;
        continue;
      }
      printer.PrintValue(element, type, &form, i + 1);
    }
    types->Delete(type, element, 0);
    return rc;
  }
  ZrMetaClass* cls = SetElementClass(desc_);
  if (cls == nullptr) return kNoDesc;
  ZrObjectForm form(base);
  rc = form.AddClass(cls, 0, 0);
  if (rc < 0) return rc;
  form.PrintHeader(console);
  const uint32_t size = value_->GetElemSize();
  // Zeroed and at least 1 byte long, so an element size of 0 still gives a valid allocation.
  auto* instance = new (std::nothrow) unsigned char[size > 0 ? size : 1]();
  if (instance == nullptr) return -2030;
  // Until positioning fails; a failed copy prints an error row.
  for (long i = 0; value_->Seek(i, ZrSTART) == 0; ++i) {
    rc = value_->baseGet(instance);
    if (rc < 0) {
      printer.PrintErrorRow(&form, i + 1, FetchError(rc));
      // Unlike with the basic values above, no error ends this loop; a later element's code
      // replaces rc, so the result is that of the last one.
      if (rc == kNotLoaded) rc = 0;
      continue;
    }
    printer.PrintObject(instance, cls, &form, i + 1, 0, 0);
  }
  delete[] instance;
  return rc;
}
long ZrOqlSetHandle::GetNum() { return value_ != nullptr ? static_cast<long>(value_->GetNum()) : 0; }

// Copies one element into fresh memory and wraps it: basic values through the type manager,
// structures into a byte block. The handle starts with autoDelete 0, so it must go back through
// ReleaseElement, which switches ownership on before deleting; deleting it directly would leave
// the copy allocated.
int ZrOqlSetHandle::GetElement(ZrOqlHandle*& out, long index) {
  if (value_ == nullptr) return kNoValue;
  if (desc_ == nullptr) return kNoDesc;
  if (ZrMetaTypeSet* typeSet = desc_->Cast2ZrMetaTypeSet()) {
    ZrTypeMgr* types = base_ != nullptr ? base_->GetTypeMgr() : nullptr;
    if (types == nullptr) return kNotSupported;
    char type = typeSet->GetTypeId();
    void* element = types->Create(type, 0);
    if (element == nullptr) return -2030;
    // Seek and baseGet share rc, so the read runs just when positioning worked, and one exit frees
    // the buffer for either failure.
    int rc = value_->Seek(index, ZrSTART);
    if (rc == 0) rc = value_->baseGet(element);
    if (rc != 0) {
      types->Delete(type, element, 0);
      return rc;
    }
    ZrOqlHandle* handle = new (std::nothrow) ZrOqlBaseTypeHandle(element, type, base_, name_.StrGet(), 0);
    // No handle means no owner for the value, so it is deleted here.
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
  // The same conditions as in SetElementClass, but reported as kNotProjectableClass.
  if (elementClass == nullptr ||
      (elementClass->Cast2ZrMetaPersClass() == nullptr && elementClass->Cast2ZrMetaNonPersClass() == nullptr))
    return kNotProjectableClass;
  uint32_t size = value_->GetElemSize();
  // The block must come from array new of unsigned char, since ZrOqlNPObjectHandle frees it in
  // that form.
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
  // These are the two kinds GetElement makes here, each around a copy of its own.
  if (element->cast2BaseTypeHandle() != nullptr || element->cast2NPObjectHandle() != nullptr) {
    // Ownership is switched on just before the delete, so the destructor frees the copy: through
    // the type manager for a basic value, with array delete for a structure.
    element->AutoDeleteResultValue(1);
    delete element;
    return 0;
  }
  if (element->cast2ZrObject() != nullptr) return ReleaseObject(element);
  delete element;
  return 0;
}
