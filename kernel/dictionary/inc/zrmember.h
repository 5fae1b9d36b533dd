// Member descriptions: one data member of a described class, with its
// name, the name of the type it refers to, how it is held (by value or by
// pointer), its declaration's access specifier and storage class, its
// modifier bits and element count. One class per kind of member; linking
// binds the referenced type through a type handle, preparing computes the
// stored form and the stored and memory sizes. Also the member parameter,
// the position of one member in the instances of a class.
#ifndef ZRMEMBER_H
#define ZRMEMBER_H

#include <atomic>
#include <cstdint>

#include "zrfactab.h"
#include "zrobject.h"
#include "zrstring.h"

class ZrBuffer;
class ZrBufferWalker;
class ZrClassDict;
class ZrMetaBasicType;
class ZrFootPrintList;
class ZrIndexMP;
class ZrMemberFunctor;
class ZrMetaClass;
class ZrMetaContainer;
class ZrMetaNonPersClass;
class ZrMetaPersContainer;
class ZrMetaType;
class ZrMetaTypeHandle;
class ZrObjectWalker;
class ZrQueryComparison;
class ZrSubObjQueue;
class ZrSubObjQueuePosition;

class ZrClassMember;
class ZrPersClassMember;
class ZrNonPersClassMember;
class ZrTypeMember;
class ZrOnDemandMember;
class ZrContainerMember;
class ZrPersContainerMember;

// Access methods of a member.
const int32_t ZR_BY_VALUE = 1;
const int32_t ZR_BY_POINTER = 2;
// Storage class of a member that takes no room and is never stored.
const int32_t ZR_STORAGE_STATIC = 2;
// Modifier bits the dictionary interprets; the others are the application's.
const uint32_t ZR_MOD_TRANSIENT = 0x4;
const uint32_t ZR_MOD_ARRAY = 0x100;
// Link states of a member.
const int32_t ZR_MEMBER_FAILED = 0;
const int32_t ZR_MEMBER_LINKED = 1;
const int32_t ZR_MEMBER_PREPARED = 2;
const int32_t ZR_MEMBER_NEW = 3;
// Stored forms.
const uint32_t ZR_FORM_FIXED = 1;
const uint32_t ZR_FORM_VARIABLE = 2;
const uint32_t ZR_FORM_NOT_STORED = 3;
// The type id that marks a type that is not basic.
const char ZR_NOT_BASIC = 100;

class ZrMember : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMember();
  ZrMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // ---- Virtual operations in slot order after those of ZrObject.
  using ZrObject::Copy;
  // The stored fields of another member of the same kind; this.
  virtual ZrMember* Copy(ZrMember* source);
  virtual ZrMember* Clone();
  virtual int Link(short relink);
  virtual int Prepare();
  virtual int SameDescription(ZrMember* other, unsigned short& changes);
  virtual int IsGenericMember();
  virtual ZrMetaType* GetLinkedDesc();
  virtual ZrClassMember* Cast2ZrClassMember() { return nullptr; }
  virtual ZrPersClassMember* Cast2ZrPersClassMember() { return nullptr; }
  virtual ZrPersContainerMember* Cast2ZrPersContainerMember() { return nullptr; }
  virtual ZrNonPersClassMember* Cast2ZrNonPersClassMember() { return nullptr; }
  virtual ZrOnDemandMember* Cast2ZrOnDemandMember() { return nullptr; }
  virtual ZrTypeMember* Cast2ZrTypeMember() { return nullptr; }
  virtual ZrContainerMember* Cast2ZrContainerMember() { return nullptr; }
  virtual int Accept(ZrMemberFunctor* functor);
  virtual int VisitMemberPredicate(ZrMetaClass* cls, unsigned long pattern, void* result);
  virtual int ReadStaticDesc(const ZrStaticMember* record);
  virtual unsigned short QueryCompare(ZrQueryComparison* comparison, void* argument, int* error);
  virtual int StoreData(void* memberAddress, ZrBuffer* view);
  virtual int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                           unsigned long transferFlags, unsigned long first, unsigned long second);
  virtual int LoadData(void* memberAddress, ZrBuffer* view, int reserved, unsigned long loadFlags);
  virtual int ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember);
  virtual int WriteDefaultData(ZrBuffer* newView);
  virtual int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                                unsigned long unused, unsigned long flags);
  // The index member-path step for this member (flag 1: full text); null
  // when the kind makes none.
  virtual ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag);
  virtual int ApplyWalker(void* address, ZrObjectWalker* walker);
  virtual int ApplyBufferWalker(unsigned long position, ZrBufferWalker* walker);
  // Binds a found description (class kinds and basic-type members).
  virtual int BindType(ZrMetaType* desc);

  // 0 for a member that holds strings, 1 otherwise.
  unsigned short HoldsNoStrings();

  // ---- Fields.
  const ZrString& GetName() const { return name_; }
  void SetName(const ZrString& name) { name_ = name; }
  const ZrString& GetLinkName() const { return linkName_; }
  void SetLinkName(const ZrString& name) { linkName_ = name; }
  int32_t GetAccessMethod() const { return accessMethod_; }
  void SetAccessMethod(int32_t method) { accessMethod_ = method; }
  int32_t GetAccessSpecifier() const { return accessSpecifier_; }
  void SetAccessSpecifier(int32_t specifier) { accessSpecifier_ = specifier; }
  int32_t GetStorageClass() const { return storageClass_; }
  void SetStorageClass(int32_t storage) { storageClass_ = storage; }
  uint32_t GetModifier() const { return modifier_; }
  void SetModifierBits(uint32_t bits) { modifier_ |= bits; }
  void ClearModifierBits(uint32_t bits) { modifier_ &= ~bits; }
  uint32_t GetNumArrItems() const { return numArrItems_; }
  void SetNumArrItems(uint32_t count) { numArrItems_ = count; }
  int32_t GetLinkError() const { return linkError_; }
  void SetLinkError(int32_t code) { linkError_ = code; }
  const ZrClassIdentifier& GetDeclaringClass() const { return declaringClass_; }
  void SetDeclaringClass(const ZrClassIdentifier& cls) { declaringClass_ = cls; }
  int32_t GetLinkState() const { return linkState_; }
  void SetLinkState(int32_t state) { linkState_ = state; }
  ZrMetaTypeHandle* GetResolvedType() const { return resolved_; }
  void SetResolvedType(ZrMetaTypeHandle* handle) { resolved_ = handle; }
  uint32_t GetStoredForm() const { return storedForm_; }
  uint32_t GetStoredSize() const { return storedSize_; }
  uint32_t GetMemorySize() const { return memorySize_; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  // The member's dictionary (its base), null when it has none.
  ZrClassDict* Dictionary() const;
  // Step 1 of Link: 1 when the member is left alone, else 0 (the state
  // changed as the flag asks).
  int LinkStateCheck(short relink);
  // The dictionary lookup of the referenced type, under running-mode bit
  // 0x4000 unless `keepMode` is set.
  int LookUp(ZrClassDict* dict, ZrClassId& id, unsigned short exact, ZrMetaType*& desc, bool keepMode);
  // Link of the kinds that keep "LinkOdReg": class, on-demand, container;
  // `kind` is the kind of description the member refers to.
  int LinkReferencing(short relink, ZrClassId& linkId, const ZrClassIdentifier& kind, unsigned short exact,
                      bool keepMode);
  // The link-error checks of a relink that found `found`, the member
  // having referred to `previous` before.
  void CheckRelinked(ZrMetaType* previous, ZrMetaType* found, const ZrClassIdentifier& kind);
  // The distance between two elements of an array member.
  uint32_t Stride() const { return numArrItems_ > 1 ? memorySize_ / numArrItems_ : memorySize_; }
  // Steps 3 to 5 of Prepare for a member held by value through `desc`.
  void SizesByValue(ZrMetaType* desc);
  void SizesStatic();
  // Steps 3 to 5 of Prepare for a member held by pointer, whose stored
  // form has `storedSize` bytes.
  void SizesByPointer(uint32_t storedSize);
  // Step 2 of Prepare for the referencing kinds: the resolved description
  // prepared; `result` its answer.
  ZrMetaType* PreparedDesc(int& result);

  ZrString name_;                             // stored "membername"
  ZrString linkName_;                         // stored "linkname"
  int32_t accessMethod_ = 0;                  // stored "accmeth"
  int32_t accessSpecifier_ = 0;               // stored "accspec"
  int32_t storageClass_ = 1;                  // stored "storageclass"
  uint32_t modifier_ = 0;                     // stored "modifier"
  uint32_t numArrItems_ = 1;                  // stored "NumArrItems"
  int32_t linkError_ = 0;
  ZrClassIdentifier declaringClass_{0xFFFF, 0xFFFF, nullptr};
  int32_t linkState_ = ZR_MEMBER_NEW;
  ZrMetaTypeHandle* resolved_ = nullptr;
  uint32_t storedForm_ = 0;
  uint32_t storedSize_ = 0;
  uint32_t memorySize_ = 0;
};

class ZrClassMember : public ZrMember {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrClassMember();
  ZrClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrClassMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrClassMember* Cast2ZrClassMember() override { return this; }
  ZrMetaType* GetLinkedDesc() override;
  int ReadStaticDesc(const ZrStaticMember* record) override;
  int Link(short relink) override;
  int SameDescription(ZrMember* other, unsigned short& changes) override;

  const ZrClassId& GetLinkOdReg() const { return linkOdReg_; }
  void SetLinkOdReg(const ZrClassId& id) { linkOdReg_ = id; }
  // The linked description as an embedded class; null when unresolved.
  ZrMetaNonPersClass* GetLinkedNonPersClass();

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrClassId linkOdReg_{0xFFFF, 0xFFFF};       // stored "LinkOdReg"
};

class ZrNonPersClassMember : public ZrClassMember {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrNonPersClassMember();
  ZrNonPersClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrNonPersClassMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMember* Clone() override;
  ZrNonPersClassMember* Cast2ZrNonPersClassMember() override { return this; }
  int StoreData(void* memberAddress, ZrBuffer* view) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* memberAddress, ZrBuffer* view, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) override;
  int WriteDefaultData(ZrBuffer* newView) override;
  int Prepare() override;
  int BindType(ZrMetaType* desc) override;
  ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) override;
};

class ZrPersClassMember : public ZrClassMember {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrPersClassMember();
  ZrPersClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrPersClassMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMember* Clone() override;
  ZrPersClassMember* Cast2ZrPersClassMember() override { return this; }
  int StoreData(void* memberAddress, ZrBuffer* view) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* memberAddress, ZrBuffer* view, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) override;
  int WriteDefaultData(ZrBuffer* newView) override;
  int IsGenericMember() override;
  int Prepare() override;
  int BindType(ZrMetaType* desc) override;
  ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) override;
};

class ZrTypeMember : public ZrMember {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  // Type id 100 (not basic).
  ZrTypeMember();
  ZrTypeMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrTypeMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMember* Clone() override;
  ZrTypeMember* Cast2ZrTypeMember() override { return this; }
  int StoreData(void* memberAddress, ZrBuffer* view) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* memberAddress, ZrBuffer* view, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) override;
  int WriteDefaultData(ZrBuffer* newView) override;
  ZrMetaType* GetLinkedDesc() override { return nullptr; }
  int ReadStaticDesc(const ZrStaticMember* record) override;
  int Link(short relink) override;
  int SameDescription(ZrMember* other, unsigned short& changes) override;
  int Prepare() override;
  int BindType(ZrMetaType* desc) override;
  ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) override;

  char GetTypeId() const { return typeId_; }
  void SetTypeId(char id) { typeId_ = id; }
  // True when a load reads the member as one run of its items, plain values
  // of its type: held by value, with items, of a valid type and without a
  // basic description of its own.
  bool LoadsPlainly() const;

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  // The basic description the member's items go through, else null.
  ZrMetaBasicType* ItemDesc() const;
  char typeId_ = ZR_NOT_BASIC;                // stored "typeid" (one byte)
};

class ZrOnDemandMember : public ZrMember {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrOnDemandMember();
  ZrOnDemandMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrOnDemandMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMember* Clone() override;
  ZrOnDemandMember* Cast2ZrOnDemandMember() override { return this; }
  int StoreData(void* memberAddress, ZrBuffer* view) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* memberAddress, ZrBuffer* view, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) override;
  int WriteDefaultData(ZrBuffer* newView) override;
  ZrMetaType* GetLinkedDesc() override;
  int ReadStaticDesc(const ZrStaticMember* record) override;
  int Link(short relink) override;
  int SameDescription(ZrMember* other, unsigned short& changes) override;
  int Prepare() override;
  ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) override;

  const ZrClassId& GetLinkOdReg() const { return linkOdReg_; }
  void SetLinkOdReg(const ZrClassId& id) { linkOdReg_ = id; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrClassId linkOdReg_{0xFFFF, 0xFFFF};       // stored "LinkOdReg"
};

class ZrContainerMember : public ZrMember {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrContainerMember();
  ZrContainerMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrContainerMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // Also the clone of a persistent container member.
  ZrMember* Clone() override;
  ZrContainerMember* Cast2ZrContainerMember() override { return this; }
  int StoreData(void* memberAddress, ZrBuffer* view) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* memberAddress, ZrBuffer* view, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) override;
  int WriteDefaultData(ZrBuffer* newView) override;
  ZrMetaType* GetLinkedDesc() override;
  int ReadStaticDesc(const ZrStaticMember* record) override;
  int Link(short relink) override;
  int SameDescription(ZrMember* other, unsigned short& changes) override;
  int Prepare() override;
  ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) override;

  // The container description, null while the type is not resolved.
  ZrMetaContainer* GetDesc();
  const ZrClassId& GetLinkOdReg() const { return linkOdReg_; }
  void SetLinkOdReg(const ZrClassId& id) { linkOdReg_ = id; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrClassId linkOdReg_{0xFFFF, 0xFFFF};       // stored "LinkOdReg"
};

class ZrPersContainerMember : public ZrContainerMember {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrPersContainerMember();
  ZrPersContainerMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrPersContainerMember() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrPersContainerMember* Cast2ZrPersContainerMember() override { return this; }
  int StoreData(void* memberAddress, ZrBuffer* view) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* memberAddress, ZrBuffer* view, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldView, ZrBuffer* newView, ZrMember* oldMember) override;
  int WriteDefaultData(ZrBuffer* newView) override;
  int Link(short relink) override;
  int SameDescription(ZrMember* other, unsigned short& changes) override;
  int Prepare() override;
  ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, unsigned long position, int flag) override;

  // The persistent container description, null while not resolved.
  ZrMetaPersContainer* GetDesc();
};

// The position of one member in the instances of a class: the member, its
// place in the stored record and its byte offset in the class's part of an
// object (filled by preparation).
class ZrClassBuffer;

// Flag of a member parameter that takes no room in the stored record.
const uint32_t ZR_PARAM_NOT_STORED = 0x4;
// Flag of a member parameter declared by ZrObject itself (the identifier,
// base and link count slots of every record). A class's offsets function
// gives these no place in the object (its answer would be the object's
// first bytes, its virtual table pointer), so the slot is written as zeros
// and read into nothing: the object's identity comes from the record
// header and its link count and base are its own in each process.
const uint32_t ZR_PARAM_OBJECT_PART = 0x8;

struct ZrMemberAccessPatternSpec;

class ZrMemberParam : public ZrObject {
 public:
  explicit ZrMemberParam(ZrMember* member = nullptr) : member_(member) {}
  ~ZrMemberParam() override;

  using ZrObject::Copy;
  // A new parameter of the same member, position, offset and flags (null
  // without memory).
  ZrMemberParam* Copy() const;
  // Positions the view at the member and stores or loads it at
  // instance + offset (skipped: 0 for parameters and members that take no
  // room).
  int StoreData(void* classInstance, ZrClassBuffer* view);
  // The parameter's share of a transfer and of collecting references: the
  // member positioned in the view, skipped as in StoreData.
  int TransferData(void* classInstance, ZrClassBuffer* view, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second);
  int CollectSubObjects(ZrBufferWalker* walker, ZrClassBuffer* view, ZrSubObjQueue* queue,
                        ZrSubObjQueuePosition* position, unsigned long flags);
  int LoadData(void* classInstance, ZrClassBuffer* view, unsigned long loadFlags);

  ZrMember* GetMember() const { return member_; }
  // The member's stored form, 4 without member.
  uint32_t GetStoredForm() const;
  uint32_t GetStoredSize() const;
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  uint32_t GetModifier() const;
  uint32_t GetMemorySize() const;
  uint32_t GetPosition() const { return position_; }
  void SetPosition(uint32_t position) { position_ = position; }
  uint32_t GetOffset() const { return offset_; }
  void SetOffset(uint32_t offset) { offset_ = offset; }
  // 1 when neither the parameter nor its member takes room.
  bool Skipped() const;

  // The index member-path step of the member at this parameter's position
  // (the member's MakeIndexMP); null without member.
  ZrIndexMP* MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, int flag);

  // The predicate test of access patterns: `applies` becomes 1 when a path
  // step of pattern `pattern` applies at `depth` to the element at
  // `position` (`last`: it is the last element). The steps are taken from
  // the dictionary's access-pattern directory once per pattern number and
  // cached. 0, or -2030 when the cache cannot take a step.
  int VisitMemberPredicate(ZrClassDict* dict, uint16_t pattern, uint16_t depth, uint32_t position, int last,
                           uint16_t& applies, ZrMetaClass* cls, ZrMember* member);

 private:
  // Where the member's value is in memory: instance + offset, or, for a
  // parameter of ZrObject's own part, the zeroed `scratch` (null when the
  // member's memory does not fit it).
  void* Place(void* classInstance, unsigned char (&scratch)[32]) const;

  ZrMember* member_;  // not owned
  uint32_t position_ = 0;
  uint32_t offset_ = 0;
  uint32_t flags_ = 0;
  // The cached pattern entries, filled under critical section 21; read
  // without a lock.
  std::atomic<ZrMemberAccessPatternSpec*> predicates_{nullptr};
};

#endif
