// Result handles: one value of one of nine kinds (a persistent object, a
// transient structured value, a basic value, an on-demand reference, an
// object set, a class extent, an on-demand set, a container, a set of
// values) with its database and type description. A handle with
// auto-delete owns its value; a handle the query creator made for a result
// set also carries the creator's list entry of that set, so that deleting
// the result removes the entry and the set is deleted exactly once.
// ZrOqlResult is the exported wrapper the application sees.
#ifndef ZROQLHANDLE_H
#define ZROQLHANDLE_H

#include <cstdint>

#include "zrstring.h"
#include "zrsymtab.h"

class VList;
class VListObj;
class ZrAllSet;
class ZrBase;
class ZrBasicContainer;
class ZrExtractionSet;
class ZrMetaOnDemand;
class ZrMetaPersClass;
class ZrMetaPersContainer;
class ZrMetaType;
class ZrObject;
class ZrObjectForm;
class ZrObjectSet;
class ZrOnDemand;
class ZrOnDemandSet;
class ZrOqlConsole;
class ZrSet;

// The base class names these kinds as return types of its handle casts, ahead of their
// definitions, so they have to be declared here first.
class ZrOqlObjectHandle;
class ZrOqlNPObjectHandle;
class ZrOqlBaseTypeHandle;
class ZrOqlOnDemandHandle;
class ZrOqlObjectSetHandle;
class ZrOqlAllSetHandle;
class ZrOqlSetHandle;
class ZrOqlOnDemandSetHandle;
class ZrOqlBasicContainerHandle;

// The creator's list entry of a result set.
struct ZrQueryCreatorAssociation {
  // Only pairs the two pointers: there is no destructor, so deleting an association frees neither
  // the list nor the entry. ReleaseAssociation does that work, and it asks the list whether it
  // still holds the entry, so the list must be alive at that moment.
  ZrQueryCreatorAssociation(VList* list, VListObj* entry) : list(list), entry(entry) {}
  VList* list;
  VListObj* entry;
};

// The base answers every cast with null and every kind test with 0; a kind overrides just the ones
// that are true for it. Callers can thus ask any handle any question and go by the answer, without
// knowing its class. The virtual functions form a fixed table, so inserting or reordering one
// shifts the slots for code already compiled against this header.
class ZrOqlHandle : public ZrOqlValueHandle {
 public:
  // Only stores its arguments: a link, a pin or any other claim on the value is the business of
  // the derived constructor. Kinds that never come from the creator's lists leave the association
  // null.
  ZrOqlHandle(ZrBase* base, unsigned short autoDelete, ZrQueryCreatorAssociation* association = nullptr)
      : autoDelete_(autoDelete), base_(base), association_(association) {}
  // Operations in slot order. The destructor releases an owned association.
  virtual ~ZrOqlHandle();
  // A non-owning copy, null when it cannot be allocated.
  virtual ZrOqlHandle* Clone() const = 0;
  virtual int Print(ZrOqlConsole& console) = 0;
  // Not pure, unlike its neighbours: the class extent handle does not override it and so uses this
  // version, while the other eight kinds choose a collector of their own. The expected count is
  // the one a collector's Prepare takes.
  virtual int CreateExtractionSet(ZrExtractionSet*& out, long expected);
  // Pure for single values as well as collections, so each kind has to decide what an index means
  // to it. The element comes back as a handle through out; the int is the status.
  virtual int GetElement(ZrOqlHandle*& out, long index) = 0;
  virtual int ReleaseElement(ZrOqlHandle* element) = 0;
  // The four single-value kinds keep this 1, and the five collection kinds override it, so a
  // caller can count any handle without testing its kind first.
  virtual long GetNum() { return 1; }
  // Overridden by the four single-value kinds only. The collections keep null here and give out
  // their value through the typed casts below.
  virtual void* GetVoidPtr() { return nullptr; }
  // Each value cast is answered by one kind, with the stored pointer itself. Null therefore means
  // either another kind or the right kind holding a null value; the matching kind test tells the
  // two apart. Structured and basic values have no typed cast and are reached through GetVoidPtr.
  virtual ZrObject* cast2ZrObject() { return nullptr; }
  virtual ZrOnDemand* cast2ZrOnDemand() { return nullptr; }
  virtual ZrObjectSet* cast2ZrObjectSet() { return nullptr; }
  virtual ZrAllSet* cast2ZrAllSet() { return nullptr; }
  virtual ZrSet* cast2ZrSet() { return nullptr; }
  virtual ZrOnDemandSet* cast2ZrOnDemandSet() { return nullptr; }
  virtual ZrBasicContainer* cast2ZrBasicContainer() { return nullptr; }
  // The handle casts answer this, so for the right kind they are never null, even when the value
  // inside is. They lead to what the base does not offer, such as PrintWithForm or GetName.
  virtual ZrOqlObjectHandle* cast2ObjectHandle() { return nullptr; }
  virtual ZrOqlNPObjectHandle* cast2NPObjectHandle() { return nullptr; }
  virtual ZrOqlBaseTypeHandle* cast2BaseTypeHandle() { return nullptr; }
  virtual ZrOqlOnDemandHandle* cast2OnDemandHandle() { return nullptr; }
  virtual ZrOqlObjectSetHandle* cast2ObjectSetHandle() { return nullptr; }
  virtual ZrOqlAllSetHandle* cast2AllSetHandle() { return nullptr; }
  virtual ZrOqlSetHandle* cast2SetHandle() { return nullptr; }
  virtual ZrOqlOnDemandSetHandle* cast2OnDemandSetHandle() { return nullptr; }
  // The ninth handle cast: no kind answers it.
  virtual ZrOqlHandle* cast2ReservedHandle() { return nullptr; }
  virtual unsigned short isZrObject() { return 0; }
  virtual unsigned short isZrOnDemand() { return 0; }
  virtual unsigned short isZrObjectSet() { return 0; }
  virtual unsigned short isZrAllSet() { return 0; }
  virtual unsigned short isZrSet() { return 0; }
  virtual unsigned short isZrOnDemandSet() { return 0; }
  // The way to recognise a container from a base pointer, since no handle cast in this table leads
  // to ZrOqlBasicContainerHandle.
  virtual unsigned short isBasicContainer() { return 0; }
  virtual unsigned short isBaseType() { return 0; }
  virtual unsigned short isCollection() { return 0; }
  virtual unsigned short isNonPersistentObject() { return 0; }
  // Null is a regular answer: basic values and class extents have no description. Callers must
  // check it even when the handle holds a value.
  virtual ZrMetaType* GetDesc() = 0;
  // Only a basic value has a type character of its own; the other kinds keep 100, which is also
  // what ZrOqlResult answers without a handle.
  virtual char GetTypeId() { return 100; }
  // Stores the flag and does nothing else, and no kind overrides it, so the call itself neither
  // takes nor gives up a link or pin. With 0 the value is no longer the handle's to release, and
  // whoever cleared the flag must see to it.
  virtual void AutoDeleteResultValue(unsigned short flag) { autoDelete_ = flag; }

  // Unlinks and deletes the creator's entry (when its list still holds it)
  // and frees the association, whatever the auto-delete flag.
  void ReleaseAssociation();
  unsigned short GetAutoDelete() const { return autoDelete_; }
  ZrBase* GetBase() const { return base_; }
  ZrQueryCreatorAssociation* GetAssociation() const { return association_; }

 protected:
  // A copied handle would carry the same auto-delete flag and the same pointers, and both would
  // release one value. Clone is the way to a second handle, because its copy owns nothing.
  ZrOqlHandle(const ZrOqlHandle&) = delete;
  ZrOqlHandle& operator=(const ZrOqlHandle&) = delete;
  // For the collection kinds' release: with auto-delete, drops the owned
  // association; answers 1 when the creator's entry still owned the value
  // (and so deleted it with the entry), 0 otherwise.
  int DropOwnedAssociation();

  // What ownership means depends on the kind: a link on a persistent object, a pin on an on-demand
  // reference, the block or value itself for structured and basic values, and the set together
  // with its association for the creator's results.
  unsigned short autoDelete_;
  ZrBase* base_;                               // not owned
  ZrQueryCreatorAssociation* association_;     // owned with autoDelete
};

// Adds a link to the handle's object; the link's answer, 0 without one.
int RememberObject(ZrOqlHandle* handle);
// Forgets the handle's object once when it has more links than the
// handle's, else deletes the handle; Forget's answer or 0.
int ReleaseObject(ZrOqlHandle* handle);

class ZrOqlBaseTypeHandle;
// A basic value handle over a copy of the handle's value, made by the type
// manager of the handle's base so that the new handle owns it (auto-delete
// on); null when no copy can be made.
ZrOqlHandle* ZrOqlOwnedValue(ZrOqlBaseTypeHandle* handle);

// Ownership here is one link on the object, not the object as such: other holders may have links
// too, so the object can outlive an owning handle.
class ZrOqlObjectHandle : public ZrOqlHandle {
 public:
  // With auto-delete the handle holds one link of the object.
  ZrOqlObjectHandle(ZrObject* object, ZrMetaPersClass* desc, ZrBase* base, unsigned short autoDelete);
  ZrOqlObjectHandle(ZrObject* object, ZrBase* base, unsigned short autoDelete);
  ~ZrOqlObjectHandle() override;
  // The copy holds no link, so something else, such as this handle, must keep the object alive
  // while the copy is in use.
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  void* GetVoidPtr() override;
  // Lends the pointer without adding a link. A caller that wants the object beyond the life of an
  // owning handle has to take its own link first, for example with RememberObject.
  ZrObject* cast2ZrObject() override { return value_; }
  ZrOqlObjectHandle* cast2ObjectHandle() override { return this; }
  unsigned short isZrObject() override { return 1; }
  // Not inline because turning the stored pointer into a ZrMetaType pointer needs the full
  // definition of ZrMetaPersClass, which this header only forward-declares.
  ZrMetaType* GetDesc() override;
  // Introduced by the kind itself and not part of the base's table, so it is reached through the
  // concrete handle, for instance after a handle cast. Basic values and sets of values have no
  // such function.
  virtual int PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form);

 private:
  ZrObject* value_;
  ZrMetaPersClass* desc_;
};

// Holds the value as untyped bytes. The description and the size travel with the pointer because
// the block itself tells neither its class nor its length.
class ZrOqlNPObjectHandle : public ZrOqlHandle {
 public:
  // value: a block from new[] (unsigned char) when the handle owns it.
  ZrOqlNPObjectHandle(void* value, uint32_t size, ZrMetaType* desc, ZrBase* base, unsigned short autoDelete)
      : ZrOqlHandle(base, autoDelete), value_(value), desc_(desc), size_(size) {}
  // An owned block has to be freed as the unsigned char array it was allocated as; delete[] on a
  // plain void pointer is undefined in C++.
  ~ZrOqlNPObjectHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  void* GetVoidPtr() override { return value_; }
  ZrOqlNPObjectHandle* cast2NPObjectHandle() override { return this; }
  unsigned short isNonPersistentObject() override { return 1; }
  ZrMetaType* GetDesc() override { return desc_; }
  virtual int PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form);
  uint32_t GetSize() const { return size_; }

 private:
  void* value_;
  ZrMetaType* desc_;
  uint32_t size_;
};

// The value is an untyped pointer that only the type character explains. An owned value also
// belongs to the base's type manager, so the base must still exist when an owning handle is
// destroyed.
class ZrOqlBaseTypeHandle : public ZrOqlHandle {
 public:
  // value: made by the base's type manager for `type` when owned; a null
  // name gives "no_name".
  ZrOqlBaseTypeHandle(void* value, char type, ZrBase* base, const char* name, unsigned short autoDelete);
  ~ZrOqlBaseTypeHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  void* GetVoidPtr() override { return value_; }
  ZrOqlBaseTypeHandle* cast2BaseTypeHandle() override { return this; }
  unsigned short isBaseType() override { return 1; }
  // A basic type is described by its type character instead; ask GetTypeId.
  ZrMetaType* GetDesc() override { return nullptr; }
  char GetTypeId() override { return type_; }
  const ZrString& GetName() const { return name_; }

 private:
  // May point into storage of someone else. The handles ZrOqlCalculator answers are of this sort:
  // their bytes hold only until the calculator's next operation, so a result needed longer must be
  // copied out first.
  void* value_;
  char type_;
  ZrString name_;
};

// Auto-delete means a pin on the reference here. A clone is non-owning and adds none, so it relies
// on another holder for as long as it is used.
class ZrOqlOnDemandHandle : public ZrOqlHandle {
 public:
  // With auto-delete the reference is pinned.
  ZrOqlOnDemandHandle(ZrOnDemand* value, ZrMetaOnDemand* desc, ZrBase* base, unsigned short autoDelete);
  ~ZrOqlOnDemandHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  void* GetVoidPtr() override;
  ZrOnDemand* cast2ZrOnDemand() override { return value_; }
  ZrOqlOnDemandHandle* cast2OnDemandHandle() override { return this; }
  unsigned short isZrOnDemand() override { return 1; }
  ZrMetaType* GetDesc() override;
  virtual int PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form);

 private:
  ZrOnDemand* value_;
  ZrMetaOnDemand* desc_;
};

class ZrOqlObjectSetHandle : public ZrOqlHandle {
 public:
  ZrOqlObjectSetHandle(ZrObjectSet* value, ZrMetaType* desc, ZrBase* base, unsigned short autoDelete,
                       ZrQueryCreatorAssociation* association);
  // Releasing the set has two possible owners to consider. When DropOwnedAssociation answers 1,
  // the creator's entry still owned the set and deleted it, and a second delete here would free it
  // twice. When it answers 0 under auto-delete, for example because the entry was already marked
  // as handed over, the set is the handle's own to delete. The derived destructor runs before the
  // base's, so the association is still available for this question.
  ~ZrOqlObjectSetHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  long GetNum() override;
  ZrObjectSet* cast2ZrObjectSet() override { return value_; }
  ZrOqlObjectSetHandle* cast2ObjectSetHandle() override { return this; }
  unsigned short isZrObjectSet() override { return 1; }
  unsigned short isCollection() override { return 1; }
  ZrMetaType* GetDesc() override { return desc_; }
  virtual int PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form);

 private:
  ZrObjectSet* value_;
  ZrMetaType* desc_;
};

// The one kind without an extraction set of its own and, of the collections, the only one without
// a description.
class ZrOqlAllSetHandle : public ZrOqlHandle {
 public:
  ZrOqlAllSetHandle(ZrAllSet* value, ZrBase* base, unsigned short autoDelete,
                    ZrQueryCreatorAssociation* association);
  ~ZrOqlAllSetHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  long GetNum() override;
  // Same answer as the base: an extent does not pass for an object set. Code that accepts both
  // must also ask cast2ZrAllSet.
  ZrObjectSet* cast2ZrObjectSet() override { return nullptr; }
  ZrAllSet* cast2ZrAllSet() override { return value_; }
  ZrOqlAllSetHandle* cast2AllSetHandle() override { return this; }
  unsigned short isZrAllSet() override { return 1; }
  unsigned short isCollection() override { return 1; }
  // The class of the extent cannot be learnt here; for a set from the creator, the list entry
  // keeps it as ZrAllSetListObj::classId.
  ZrMetaType* GetDesc() override { return nullptr; }
  virtual int PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form);

 private:
  ZrAllSet* value_;
};

// Its list entry starts with handedOver 0, so the creator's list owns the set until the entry is
// marked, and the release has to ask the association first, as for object sets.
class ZrOqlOnDemandSetHandle : public ZrOqlHandle {
 public:
  ZrOqlOnDemandSetHandle(ZrOnDemandSet* value, ZrMetaType* desc, ZrBase* base, unsigned short autoDelete,
                         ZrQueryCreatorAssociation* association)
      : ZrOqlHandle(base, autoDelete, association), value_(value), desc_(desc) {}
  ~ZrOqlOnDemandSetHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  long GetNum() override;
  ZrOnDemandSet* cast2ZrOnDemandSet() override { return value_; }
  ZrOqlOnDemandSetHandle* cast2OnDemandSetHandle() override { return this; }
  unsigned short isZrOnDemandSet() override { return 1; }
  unsigned short isCollection() override { return 1; }
  ZrMetaType* GetDesc() override { return desc_; }
  virtual int PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form);

 private:
  ZrOnDemandSet* value_;
  ZrMetaType* desc_;
};

class ZrOqlBasicContainerHandle : public ZrOqlHandle {
 public:
  ZrOqlBasicContainerHandle(ZrBasicContainer* value, ZrMetaPersContainer* desc, ZrBase* base,
                            unsigned short autoDelete, ZrQueryCreatorAssociation* association)
      : ZrOqlHandle(base, autoDelete, association), value_(value), desc_(desc) {}
  ~ZrOqlBasicContainerHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  long GetNum() override;
  ZrBasicContainer* cast2ZrBasicContainer() override { return value_; }
  unsigned short isBasicContainer() override { return 1; }
  unsigned short isCollection() override { return 1; }
  // Out of line for the same reason as in the object handle: ZrMetaPersContainer is only
  // forward-declared here.
  ZrMetaType* GetDesc() override;
  virtual int PrintWithForm(ZrOqlConsole& console, ZrObjectForm& form);
  // A new virtual function of this class, not an override. It cannot be called through a
  // ZrOqlHandle pointer, so test isBasicContainer there and convert the pointer.
  virtual ZrOqlBasicContainerHandle* cast2ContainerHandle() { return this; }

 private:
  ZrBasicContainer* value_;
  ZrMetaPersContainer* desc_;
};

class ZrOqlSetHandle : public ZrOqlHandle {
 public:
  // Takes no association, unlike the other collection kinds: the creator's lists have no entry
  // type for a ZrSet, so auto-delete alone decides who deletes the set. The filled sets of the
  // value collectors leave in owning handles of this kind.
  ZrOqlSetHandle(ZrSet* value, ZrMetaType* desc, ZrBase* base, const char* name, unsigned short autoDelete);
  ~ZrOqlSetHandle() override;
  ZrOqlHandle* Clone() const override;
  int Print(ZrOqlConsole& console) override;
  int CreateExtractionSet(ZrExtractionSet*& out, long expected) override;
  int GetElement(ZrOqlHandle*& out, long index) override;
  int ReleaseElement(ZrOqlHandle* element) override;
  long GetNum() override;
  ZrSet* cast2ZrSet() override { return value_; }
  ZrOqlSetHandle* cast2SetHandle() override { return this; }
  unsigned short isZrSet() override { return 1; }
  unsigned short isCollection() override { return 1; }
  ZrMetaType* GetDesc() override { return desc_; }

 private:
  ZrSet* value_;
  ZrMetaType* desc_;
  ZrString name_;
};

// The result of an OQL statement as the application sees it.
class ZrOqlResult {
 public:
  // Takes ownership of the handle (null allowed).
  explicit ZrOqlResult(ZrOqlHandle* handle) : handle_(handle) {}
  // The handle is deleted in any case; whether its value goes too depends on the auto-delete flag
  // at that time. To keep the value, call AutoDeleteResultValue(0) before the result is destroyed.
  ~ZrOqlResult() { delete handle_; }
  void AutoDeleteResultValue(unsigned short flag) {
    if (handle_ != nullptr) handle_->AutoDeleteResultValue(flag);
  }
  // -1 stands for a result without a handle; otherwise the answer is the handle's own.
  int Print(ZrOqlConsole& console) const { return handle_ != nullptr ? handle_->Print(console) : -1; }
  // The pointers answered here and below are lent. With auto-delete on, they must not be used
  // after the result is gone unless the caller has secured the value separately.
  ZrObject* cast2ZrObject() const { return handle_ != nullptr ? handle_->cast2ZrObject() : nullptr; }
  ZrOnDemand* cast2ZrOnDemand() const { return handle_ != nullptr ? handle_->cast2ZrOnDemand() : nullptr; }
  ZrObjectSet* cast2ZrObjectSet() const { return handle_ != nullptr ? handle_->cast2ZrObjectSet() : nullptr; }
  ZrAllSet* cast2ZrAllSet() const { return handle_ != nullptr ? handle_->cast2ZrAllSet() : nullptr; }
  ZrSet* cast2ZrSet() const { return handle_ != nullptr ? handle_->cast2ZrSet() : nullptr; }
  ZrOnDemandSet* cast2ZrOnDemandSet() const {
    return handle_ != nullptr ? handle_->cast2ZrOnDemandSet() : nullptr;
  }
  // Null for collections too, not just for an empty result; use the typed casts for those.
  void* GetVoidPtr() const { return handle_ != nullptr ? handle_->GetVoidPtr() : nullptr; }
  ZrMetaType* GetDesc() const { return handle_ != nullptr ? handle_->GetDesc() : nullptr; }
  unsigned short isZrObject() const { return handle_ != nullptr ? handle_->isZrObject() : 0; }
  unsigned short isZrOnDemand() const { return handle_ != nullptr ? handle_->isZrOnDemand() : 0; }
  unsigned short isZrObjectSet() const { return handle_ != nullptr ? handle_->isZrObjectSet() : 0; }
  unsigned short isZrAllSet() const { return handle_ != nullptr ? handle_->isZrAllSet() : 0; }
  unsigned short isZrSet() const { return handle_ != nullptr ? handle_->isZrSet() : 0; }
  unsigned short isZrOnDemandSet() const { return handle_ != nullptr ? handle_->isZrOnDemandSet() : 0; }
  unsigned short isBaseType() const { return handle_ != nullptr ? handle_->isBaseType() : 0; }
  // Also 1 for a container, for which the other kind tests of this wrapper all answer 0.
  unsigned short isCollection() const { return handle_ != nullptr ? handle_->isCollection() : 0; }
  unsigned short isNonPersistentObject() const {
    return handle_ != nullptr ? handle_->isNonPersistentObject() : 0;
  }
  char GetTypeId() const { return handle_ != nullptr ? handle_->GetTypeId() : 100; }

 private:
  // Two results with the same handle would both delete it in their destructors.
  ZrOqlResult(const ZrOqlResult&) = delete;
  ZrOqlResult& operator=(const ZrOqlResult&) = delete;
  // Owned, and null for a statement without a value. Each function above checks for that and falls
  // back to null, 0, -1 for Print or 100 for GetTypeId, so a new forwarding function needs the
  // same check.
  ZrOqlHandle* handle_;
};

#endif
