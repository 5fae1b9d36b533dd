// The meta types: the persistent description of one version of one type in
// a class dictionary, one class per kind (persistent, embedded and
// container classes, on-demand references, the set kinds, basic types),
// single inheritance from ZrObject. Every other part of the kernel reaches a
// description through its type handle and works with it through the virtual
// operations below, which keep their slot order: loaded modules and the
// static tables depend on it. Operations whose work belongs to linking,
// preparing, storing, loading, converting, walking and copying answer the
// "not supported" code until those layers join.
#ifndef ZRMETATYPE_H
#define ZRMETATYPE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zrdate.h"
#include "zrdicset.h"
#include "zrfactab.h"
#include "zrobject.h"
#include "zrstring.h"
#include "zrtypemgr.h"
#include "zrvarray.h"

class ZrAllSet;
class ZrBuffer;
class ZrBufferWalker;
class ZrClassDict;
class ZrConfig;
class ZrConfigTree;
class ZrFootPrintList;
class ZrMemberParamVisitor;
class ZrIndexMPVisitor;
class ZrMetaTypeFunctor;
class ZrMemberPath;
class ZrMetaTypeHandle;
class ZrObjectWalker;
class ZrPersClassBuffer;
class ZrQueryComparison;
class ZrSubObjQueue;
class ZrSubObjQueuePosition;

class ZrMetaClass;
class ZrMetaPersClass;
class ZrMetaNonPersClass;
class ZrMetaPersContainer;
class ZrMetaOnDemand;
class ZrMetaContainer;
class ZrMetaSet;
class ZrMetaClassSet;
class ZrMetaPersClassSet;
class ZrMetaNonPersClassSet;
class ZrMetaOnDemandSet;
class ZrMetaTypeSet;
class ZrMetaContainerSet;
class ZrMetaBasicType;

// Attribute bits of a description.
const uint16_t ZR_DESC_PURGED = 0x8000;          // the description is being purged
const uint16_t ZR_DESC_DERIVED_CHANGED = 0x4000; // a purge changed the derived list
// Class attribute bits of a class description.
const uint16_t ZR_CLASS_INSTANTIABLE = 0x1;
const uint16_t ZR_CLASS_NO_EXTENT = 0x4;
const uint16_t ZR_CLASS_OBJECT_OFFSET = 0x30;    // 0x10 and 0x20: ZrObject part not at the start
// Run-time flag of a class description: instances are handled generically.
const uint16_t ZR_CLASS_RUN_GENERIC = 0x8;
// Run-time flag of a class: a derived class was appended to it by a schema
// modification in this process.
const uint16_t ZR_CLASS_RUN_DERIVED_ADDED = 0x40;

class ZrMetaType : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaType();
  ZrMetaType(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaType() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // ---- Operations 1 to 42.
  using ZrObject::Copy;
  // Copies this description's data (here: the name) into target.
  virtual ZrMetaType* Copy(ZrMetaType* target);
  virtual ZrMetaType* Clone();
  virtual void SetLinkName(const ZrString& name);
  // The base step of every kind: -2012 without dictionary; a linked
  // description answers 0; with relink a loaded one is resolved through
  // the dictionary (state 3).
  virtual int Link(short relink);
  // The base step: a linked description (state 1, 2, 4 or 5) gets state 4;
  // another is linked first (-2506 passed on, other errors -2006).
  virtual int Prepare();
  // 2021 for the same kind and name, else 2019.
  virtual int SameDescription(ZrMetaType* candidate, unsigned short& changes);
  virtual int IsGeneric();
  virtual const char* GetLinkName();
  virtual ZrMetaType* GetLinkDesc();
  virtual ZrMetaClass* Cast2ZrMetaClass();
  virtual ZrMetaPersClass* Cast2ZrMetaPersClass();
  virtual ZrMetaNonPersClass* Cast2ZrMetaNonPersClass();
  virtual ZrMetaPersContainer* Cast2ZrMetaPersContainer();
  virtual ZrMetaOnDemand* Cast2ZrMetaOnDemand();
  virtual ZrMetaContainer* Cast2ZrMetaContainer();
  virtual ZrMetaSet* Cast2ZrMetaSet();
  virtual ZrMetaClassSet* Cast2ZrMetaClassSet();
  virtual ZrMetaPersClassSet* Cast2ZrMetaPersClassSet();
  virtual ZrMetaNonPersClassSet* Cast2ZrMetaNonPersClassSet();
  virtual ZrMetaOnDemandSet* Cast2ZrMetaOnDemandSet();
  virtual ZrMetaTypeSet* Cast2ZrMetaTypeSet();
  virtual ZrMetaContainerSet* Cast2ZrMetaContainerSet();
  virtual ZrMetaBasicType* Cast2ZrMetaBasicType();
  virtual int Accept(ZrMetaTypeFunctor* functor);
  // An instance in `memory` (new memory when null): the make function's.
  virtual void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
  virtual int ReadAttributes(ZrConfig* config, ZrClassDict* dict);
  virtual int WriteAttributes(ZrConfigTree* tree, ZrClassDict* dict);
  // Sets attribute bit 15: 1 when newly set, 0 when it was set already.
  virtual int MarkDeleted();
  virtual int FindDeletedReference(ZrMetaType*& out);
  virtual int ApplyWalker(void* address, ZrObjectWalker* walker);
  virtual int ApplyBuffer(ZrBuffer* buffer, ZrBufferWalker* walker, unsigned long count);
  virtual int ReadStaticDesc(const ZrStaticClassDesc* desc);
  virtual void SetGeneric();
  virtual void ClearGeneric();
  virtual int IsPersistent();
  virtual unsigned short QueryCompare(ZrQueryComparison* comparison, void* argument, int* error);
  virtual int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags);
  virtual int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                           unsigned long transferFlags, unsigned long first, unsigned long second);
  virtual int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags);
  virtual int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc);
  virtual int WriteDefaultData(ZrBuffer* newBuffer);
  virtual int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                                unsigned long unused, unsigned long flags);

  // ---- Non-virtual operations.
  // Destroys an instance: the destroy function's result, else null.
  void* DestroyObject(void* object);
  unsigned short IsMarkedDeleted() const { return (attributes_ & ZR_DESC_PURGED) != 0; }
  // 1 when the link state is 1 to 5.
  int IsLinked() const {
    int32_t state = GetLinkState();
    return state >= 1 && state <= 5;
  }
  // 1 when the link state is 1, 2 or 4 (linked and settled).
  int IsLinkedOrPrepared() const {
    int32_t state = GetLinkState();
    return state == 1 || state == 2 || state == 4;
  }
  // The dictionary the description belongs to (its base), or null.
  ZrClassDict* GetDictionary() const;
  // The description of the next older version of the class, through the
  // own handle's chain; null when there is none.
  ZrMetaType* GetOlderVersionDesc();

  // ---- Fields.
  const ZrString& GetName() const { return name_; }
  void SetName(const ZrString& name) { name_ = name; }
  const ZrClassId& GetClassId() const { return classId_; }
  void SetClassId(const ZrClassId& id) { classId_ = id; }
  // The class id databases and objects know the class by: under a master
  // dictionary the master's unique id (sub-dictionaries number their
  // classes each on its own), else the description's own class id.
  const ZrClassId& GetDatabaseClassId() const;
  int16_t GetObjectOffset() const { return objectOffset_; }
  void SetObjectOffset(int16_t offset) { objectOffset_ = offset; }
  uint16_t GetAttributes() const { return attributes_; }
  void SetAttributes(uint16_t attributes) { attributes_ = attributes; }
  const ZrDateTime& GetCreationTime() const { return ctime_; }
  void SetCreationTime(const ZrDateTime& time) { ctime_ = time; }
  // Read without locks by the handle's first tests.
  int32_t GetLinkState() const { return linkState_.load(std::memory_order_acquire); }
  // Every change of the link state also counts a new link generation: what
  // was computed from a prepared description holds while it stays the same.
  void SetLinkState(int32_t state) {
    linkGeneration_.fetch_add(1, std::memory_order_acq_rel);
    linkState_.store(state, std::memory_order_release);
  }
  uint32_t GetLinkGeneration() const { return linkGeneration_.load(std::memory_order_acquire); }
  // The link-error code of the last failed link check (0: none).
  int32_t GetLinkError() const { return linkError_; }
  void SetLinkError(int32_t code) { linkError_ = code; }
  uint32_t GetLinkWord() const { return linkWord_; }
  void SetLinkWord(uint32_t word) { linkWord_ = word; }
  uint32_t GetInstanceSize() const { return instanceSize_; }
  void SetInstanceSize(uint32_t size) { instanceSize_ = size; }
  uint32_t GetStoredLength() const { return storedLength_; }
  void SetStoredLength(uint32_t length) { storedLength_ = length; }
  uint32_t GetStoredForm() const { return storedForm_; }
  void SetStoredForm(uint32_t form) { storedForm_ = form; }
  ZrMetaTypeHandle* GetOwnHandle() const { return ownHandle_; }
  void SetOwnHandle(ZrMetaTypeHandle* handle) { ownHandle_ = handle; }
  ZrOffsetsFunc GetOffsetsFunc() const { return offsets_; }
  ZrCastFunc GetCastFunc() const { return cast_; }
  ZrMakeFunc GetMakeFunc() const { return make_; }
  ZrDestroyFunc GetDestroyFunc() const { return destroy_; }
  const ZrFactoryTab* GetFactoryRow() const { return factoryRow_; }
  // The application's container handler of the factory row, or null.
  void* GetContainerHandler() const { return factoryRow_ != nullptr ? factoryRow_->containerHandler : nullptr; }
  // Takes the four hooks and the instance size of a factory row and keeps
  // the row.
  void BindFactoryRow(const ZrFactoryTab* row);
  // The class operations a compiled class registered (not owned), or null.
  const ZrClassOperations* GetClassOperations() const { return classOperations_; }
  void SetClassOperations(const ZrClassOperations* operations) { classOperations_ = operations; }
  void SetHooks(ZrMakeFunc make, ZrOffsetsFunc offsets, ZrCastFunc cast, ZrDestroyFunc destroy) {
    make_ = make;
    offsets_ = offsets;
    cast_ = cast;
    destroy_ = destroy;
  }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  // The generic-access rule: the description's dictionary exists and allows
  // generic access.
  bool MayMakeGenerically() const;
  // The object offset measured on a sample instance made with link state 1
  // (when the description has a cast function and the class lacks
  // a compiled layout or has its object part elsewhere).
  void MeasureObjectOffset(ZrMetaClass* targetClass);
  // The shared Make of persistent classes and containers.
  void* MakePersistent(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory, bool forceGeneric);

  ZrOffsetsFunc offsets_ = nullptr;
  ZrCastFunc cast_ = nullptr;
  ZrMakeFunc make_ = nullptr;
  ZrDestroyFunc destroy_ = nullptr;
  const ZrFactoryTab* factoryRow_ = nullptr;  // not owned
  const ZrClassOperations* classOperations_ = nullptr;  // not owned
  ZrString name_;                             // stored "typename"
  ZrClassId classId_;                         // stored "descid"
  int16_t objectOffset_ = 0;
  uint16_t attributes_ = 0;                   // stored "attr"
  ZrDateTime ctime_;                          // stored "ctime"
  std::atomic<int32_t> linkState_{0};
  std::atomic<uint32_t> linkGeneration_{0};
  uint32_t linkWord_ = 0;
  int32_t linkError_ = 0;
  uint32_t instanceSize_ = 0;
  uint32_t storedLength_ = 0;
  uint32_t storedForm_ = 0;
  ZrMetaTypeHandle* ownHandle_ = nullptr;     // not owned
};

// One member parameter of a prepared class as the generic construction,
// destruction and load of its instances take it: computed once per
// preparation, so that an instance does not ask the parameter and its
// member for the same values again.
struct ZrMemberStep {
  ZrMemberParam* param;  // the parameter, in position order
  ZrMember* member;      // its member
  uint32_t offset;       // the member's place in an instance
  uint32_t position;     // its stored position in the class image
  uint32_t count;        // a basic member: the items constructed and destroyed (at least 1)
  uint32_t items;        // a plainly loaded member: the items read
  char type;             // a basic member: its type id
  bool basic;            // a ZrTypeMember: built and destroyed by its type's functions
  bool skipped;          // not stored: a load leaves it as it is
  bool plain;            // loaded by one read of `items` values of `type` at its stored position
};

// The construction and destruction routines of a plan's steps as one type
// table gives them, when every step is a basic member of a valid type (else
// `direct` is false and the walks go member by member). A null routine has
// nothing to do: construct on zero-filled memory, destruct at all.
struct ZrStepRoutines {
  const ZrTypeDescriptor* const* table = nullptr;
  bool direct = false;
  std::unique_ptr<ZrTypeConstructFunc[]> construct;  // after a zero fill
  std::unique_ptr<ZrTypeConstructFunc[]> build;      // on memory of any content
  std::unique_ptr<ZrTypeDestructFunc[]> destruct;
};

// The steps of every member parameter of a prepared class (up to the first
// missing one) and the link generation they were computed in.
struct ZrMemberPlan {
  uint32_t generation = 0;
  uint32_t count = 0;
  std::unique_ptr<ZrMemberStep[]> steps;

  // The routines of the steps on the manager's table (computed once per
  // table and kept with the plan); nullptr when memory runs out.
  const ZrStepRoutines* RoutinesFor(const ZrTypeMgr& types) const {
    const ZrStepRoutines* current = routines_.load(std::memory_order_acquire);
    if (current != nullptr && current->table == types.Table()) return current;
    return BuildRoutines(types);
  }

 private:
  const ZrStepRoutines* BuildRoutines(const ZrTypeMgr& types) const;

  mutable std::atomic<const ZrStepRoutines*> routines_{nullptr};
  mutable std::vector<std::unique_ptr<ZrStepRoutines>> allRoutines_;
  mutable std::mutex routinesLock_;
};

class ZrMetaClass : public ZrMetaType {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaClass();
  ZrMetaClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaClass() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // Name, class type and attributes; clones of the members and inherit
  // entries (appended) when the target is a class.
  ZrMetaType* Copy(ZrMetaType* target) override;
  // Rebuilds the derived list from the stored class ids.
  void Activate() override;
  // Writes the derived list back into the stored class ids.
  int PreStore(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;
  // A class description is not deleted as an object: -2998.
  int PreDelete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;

  int IsGeneric() override;
  // Links the bases, marks repeated bases (0x40) and links the members.
  int Link(short relink) override;
  // Base step, gathering of the member parameters, offsets.
  int Prepare() override;
  // The class rule: extent flag, bases, members.
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  // Member matching by name and declaring class; a default image.
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  ZrMetaClass* Cast2ZrMetaClass() override { return this; }
  int MarkDeleted() override;
  int FindDeletedReference(ZrMetaType*& out) override;
  int ReadStaticDesc(const ZrStaticClassDesc* desc) override;
  void SetGeneric() override { runFlags_ |= ZR_CLASS_RUN_GENERIC; }
  void ClearGeneric() override { runFlags_ &= static_cast<uint16_t>(~ZR_CLASS_RUN_GENERIC); }

  // ---- Operations 43 to 46.
  virtual int AssignAll(ZrBase* base);
  virtual int SameInheritance(ZrMetaClass* other);
  virtual void* VisitMemberParams(ZrMemberParamVisitor* visitor);
  virtual int ClassLevelOperation();

  // ---- Members, inherit entries, derived classes, member parameters.
  uint32_t GetNumMember() { return members_.GetNum(); }
  int GetMember(ZrMember*& member, long position, ZrSeekMode mode);
  int AppendMember(ZrMember* member);
  int RemoveMember(ZrMember* member);
  // The identifier field of the member at the position, or a shared null
  // identifier when there is none.
  const ZrObjId& GetMemberId(unsigned short position);
  uint32_t GetNumInherit() { return inherits_.GetNum(); }
  int GetInherit(ZrInherit*& inherit, long position, ZrSeekMode mode);
  int AppendInherit(ZrInherit* inherit);
  int RemoveInherit(ZrInherit* inherit);
  uint32_t GetNumDerived() const { return derived_.GetCount(); }
  int GetDerived(ZrMetaTypeHandle*& handle, long position);
  int GetDerived(ZrMetaClass*& cls, long position);
  int AppendDerived(ZrMetaTypeHandle* handle);
  // Removes the derived handle at the position (-2005 when there is none).
  int DeleteDerived(long position);
  uint32_t GetNumMemberParam() { return memberParams_.GetNum(); }
  int GetMemberParam(ZrMemberParam*& param, long position, ZrSeekMode mode);
  // The gathered member parameters in position order once they are
  // published and the set still holds that many (`count` set), else
  // nullptr: a walk over every parameter reads them without a call each.
  ZrMemberParam* const* GatheredParams(uint32_t& count) {
    const uint32_t gathered = gatheredCount_.load(std::memory_order_acquire);
    if (gathered == 0 || gathered != memberParams_.GetNum()) return nullptr;
    count = gathered;
    return gathered_.get();
  }
  // The parameter at `position` of a walk that took `gathered` from
  // GatheredParams (nullptr: through the set); nullptr past the end.
  ZrMemberParam* ParamAt(ZrMemberParam* const* gathered, uint32_t position) {
    if (gathered != nullptr) return gathered[position];
    ZrMemberParam* param = nullptr;
    return GetMemberParam(param, static_cast<long>(position), ZrSTART) == 0 ? param : nullptr;
  }
  // The member plan of the class while it is prepared and its parameters
  // are published, else nullptr (the parameters serve). A plan is built
  // again once the link state changed (a relink, a schema change); the
  // plans built before stay readable until the description goes.
  const ZrMemberPlan* MemberPlan() {
    const int32_t state = GetLinkState();
    if (state != 2 && state != 4) return nullptr;
    const ZrMemberPlan* plan = plan_.load(std::memory_order_acquire);
    if (plan != nullptr && plan->generation == GetLinkGeneration()) return plan;
    return BuildMemberPlan();
  }
  // The first member parameter whose member carries the identifier; -2005.
  int GetMemberParamOf(ZrMemberParam*& param, const ZrObjId& memberId);
  // Link state 0 for this class and, recursively, its loaded derived
  // classes.
  void ResetLinkState();
  // Resolves a dotted member name into `path` (dict null: the class's
  // own dictionary); containers are followed only with followContainers.
  int ResolveMember(const ZrString& name, ZrMemberPath& path, int followContainers, ZrClassDict* dict);
  // 1 when the class id is a meta-class id, respectively a user class id.
  unsigned short MetaClassDesc();
  unsigned short UserClassDesc();
  // 1 when the class id is an internal, respectively a tool class id.
  unsigned short InternalClassDesc();
  unsigned short ToolClassDesc();
  // 1 when the class derives, directly or through its bases, from the
  // class with id's number (and, with sameVersion, exactly its version:
  // the first base with that number decides), else 0.
  int IsDerivedFrom(ZrClassId& id, unsigned short sameVersion);

  ZrMemberCSetIndirect& Members() { return members_; }
  ZrInheritCSetIndirect& Inherits() { return inherits_; }
  ZrClassIdCSet& DerivedIds() { return derivedIds_; }
  ZrMemberParamCSetIndirect& MemberParams() { return memberParams_; }

  int32_t GetClassType() const { return classType_; }
  void SetClassType(int32_t type) { classType_ = type; }
  uint16_t GetClassAttributes() const { return classAttr_; }
  void SetClassAttributes(uint16_t attributes) { classAttr_ = attributes; }
  uint16_t GetRunFlags() const { return runFlags_; }
  void SetRunFlags(uint16_t bits) { runFlags_ |= bits; }
  uint32_t GetFixedTotal() const { return fixedTotal_; }
  uint16_t GetVariableCount() const { return variableCount_; }
  uint16_t GetFirstOwnParam() const { return firstOwnParam_; }

  // The class image of an instance (all stored member parameters).
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  // Builds the member parameters (inherited first) and the stored form.
  int GatherMemberParams();
  // Its worker, which leaves the set partly filled when it fails.
  int GatherAllMemberParams();
  // Stored positions and memory offsets of the member parameters, and the
  // instance size of a generic class.
  int ComputeOffsets();
  // The gathered member parameters copied into `gathered_` for reading
  // without the set's lock.
  void PublishGathered();
  // Computes and publishes the plan of the current link generation; nullptr
  // when the parameters are not published or memory runs out.
  const ZrMemberPlan* BuildMemberPlan();

  int32_t classType_ = 1;                     // stored "classtype"
  uint16_t classAttr_ = 0;                    // stored "classattr"
  ZrMemberCSetIndirect members_;              // stored "member"
  ZrInheritCSetIndirect inherits_;            // stored "inherits"
  ZrClassIdCSet derivedIds_;                  // stored "derivedIds" (version 1)
  ZrMemberParamCSetIndirect memberParams_;    // not stored
  ZrLList derived_;                           // ZrMetaTypeHandle* elements, not owned
  uint32_t fixedTotal_ = 0;
  uint16_t variableCount_ = 0;
  uint16_t prepare16_ = 0;
  uint16_t firstOwnParam_ = 0;
  uint16_t runFlags_ = 0;
  // The instance size a generic class's layout starts from and the size it
  // ended with.
  bool laidOut_ = false;
  uint32_t layoutStart_ = 0;
  uint32_t layoutEnd_ = 0;
  // The member parameters as gathered, published once by their count: every
  // load and walk of an instance reads them, and the set takes its lock for
  // each element. Used while the set still holds that many.
  std::unique_ptr<ZrMemberParam*[]> gathered_;
  std::atomic<uint32_t> gatheredCount_{0};
  // The current member plan and every plan built, owned until the
  // description is destroyed (a walk on another thread may still read an
  // older one); built under planLock_.
  std::atomic<const ZrMemberPlan*> plan_{nullptr};
  std::vector<std::unique_ptr<ZrMemberPlan>> plans_;
  std::mutex planLock_;
};

class ZrMetaPersClass : public ZrMetaClass {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaPersClass();
  ZrMetaPersClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaPersClass() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // The class copy; clones of the index descriptions (appended) when the
  // target is a persistent class. Null when an index description cannot
  // be cloned (an entry nested in itself); so is the clone.
  ZrMetaType* Copy(ZrMetaType* target) override;
  ZrMetaType* Clone() override;

  ZrMetaPersClass* Cast2ZrMetaPersClass() override { return this; }
  // The indexes, extent switch and null-value members of the class from
  // section "schemata\<dict>\classes\<class>": 0 without config or
  // dictionary, else the first error of an index definition.
  int ReadAttributes(ZrConfig* config, ZrClassDict* dict) override;
  // The index descriptions into the same sections of the tree; 0.
  int WriteAttributes(ZrConfigTree* tree, ZrClassDict* dict) override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;
  int IsPersistent() override { return 1; }
  int Prepare() override;
  // The class rule, then the index descriptions by name.
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  // The parameter of the seal member "_zr_seal" (type 39), null without.
  ZrMemberParam* GetSealParam() const { return sealParam_; }

  // ---- Operations 47 to 50.
  virtual int VisitIndexMPs(ZrIndexMPVisitor* visitor);
  virtual ZrAllSet* MakeExtent(ZrBase* base);
  virtual void* GetObjectAddress(ZrObject* object);
  virtual void* GetZrObjectAddress(void* start);

  // Walks a stored record of this class: -2002 when its header names
  // another class.
  int ApplyPersClassBuffer(ZrPersClassBuffer* buffer, ZrBufferWalker* walker);

  // Make with the choice to use the generic maker without asking the
  // dictionary.
  void* _Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory, unsigned short forceGeneric);

  // ---- Index descriptions and index member paths.
  uint32_t GetNumIdxDescs() { return idxDescs_.GetNum(); }
  int GetIdxDesc(ZrIndexDesc*& desc, long position, ZrSeekMode mode);
  int AppendIdxDesc(ZrIndexDesc* desc);
  // Removes the entry at the set's current position.
  int RemoveIdxDesc();
  uint32_t GetNumIndexMPs() { return indexMPs_.GetNum(); }
  int GetIndexMP(ZrIndexMP*& path, long position);
  // The path of that member and index service ("" stands for
  // "MIM-Index-Service").
  int FindIndexMP(ZrIndexMP*& path, ZrMember* const* member, ZrString& service);
  // Appends, or inserts before the trailing paths of the same class with
  // a larger logical index number.
  int InsertIndexMP(ZrIndexMP* path);
  // -2089 when two default-service index names agree in their first 23
  // characters.
  int CheckIndexNames();

  ZrIndexDescCSetIndirect& IdxDescs() { return idxDescs_; }
  ZrIndexMPCSetIndirect& IndexMPs() { return indexMPs_; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  // Takes over the bases' index member paths and prepares the paths and
  // index descriptions (state 2 on success, 1 on failure).
  int PrepareIndexes();

  ZrIndexDescCSetIndirect idxDescs_;          // stored "idxdescs"
  ZrIndexMPCSetIndirect indexMPs_;            // not stored
  ZrMemberParam* sealParam_ = nullptr;        // not owned
};

class ZrMetaPersContainer : public ZrMetaPersClass {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaPersContainer();
  ZrMetaPersContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaPersContainer() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // The class clone plus element handle (shared), link name and set type.
  ZrMetaType* Clone() override;

  void SetLinkName(const ZrString& name) override { linkName_ = name; }
  const char* GetLinkName() override { return linkName_.StrGet(); }
  ZrMetaType* GetLinkDesc() override;
  // Links as a class, then resolves the element class.
  int Link(short relink) override;
  ZrMetaPersContainer* Cast2ZrMetaPersContainer() override { return this; }
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;
  int Prepare() override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;
  int FindDeletedReference(ZrMetaType*& out) override;
  int ClassLevelOperation() override;

  // ---- Operations 51 and 52.
  virtual void* GetContainerAddress(ZrObject* object);
  virtual int SetElementDesc(ZrMetaType* desc);
  // Takes the description's handle and class id as the element class's;
  // -2084 without a description.
  int PreLinkWith(ZrMetaBasicType* desc);

  ZrMetaTypeHandle* GetElementHandle() const { return elementHandle_; }
  const ZrClassId& GetElementClassId() const { return elementClassId_; }
  void SetElementClassId(const ZrClassId& id) { elementClassId_ = id; }
  int32_t GetSetType() const { return setType_; }
  void SetSetType(int32_t type) { setType_ = type; }
  uint32_t GetContainerOffset() const { return containerOffset_; }
  void SetContainerOffset(uint32_t offset) { containerOffset_ = offset; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrMetaTypeHandle* elementHandle_ = nullptr;
  ZrString linkName_;                         // stored "linkname"
  ZrClassId elementClassId_;                  // stored "LinkOdReg"
  int32_t setType_ = 0;                       // stored "_SetType"
  uint32_t containerOffset_ = 0;
};

class ZrMetaNonPersClass : public ZrMetaClass {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  // Both constructors set class attribute bit 0x4 (no extent).
  ZrMetaNonPersClass();
  ZrMetaNonPersClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaNonPersClass() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMetaType* Clone() override;

  ZrMetaNonPersClass* Cast2ZrMetaNonPersClass() override { return this; }
  int Prepare() override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;
  int ClassLevelOperation() override;
};

class ZrMetaOnDemand : public ZrMetaType {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaOnDemand();
  ZrMetaOnDemand(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaOnDemand() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // Name, link name and target handle (shared).
  ZrMetaType* Clone() override;

  void SetLinkName(const ZrString& name) override { linkName_ = name; }
  const char* GetLinkName() override { return linkName_.StrGet(); }
  ZrMetaType* GetLinkDesc() override;
  // Resolves the target class.
  int Link(short relink) override;
  ZrMetaOnDemand* Cast2ZrMetaOnDemand() override { return this; }
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;
  int Prepare() override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;

  ZrMetaTypeHandle* GetTargetHandle() const { return targetHandle_; }
  void SetTargetHandle(ZrMetaTypeHandle* handle) { targetHandle_ = handle; }
  const ZrClassId& GetTargetClassId() const { return targetClassId_; }
  void SetTargetClassId(const ZrClassId& id) { targetClassId_ = id; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrMetaTypeHandle* targetHandle_ = nullptr;
  ZrString linkName_;                         // stored "linkname"
  ZrClassId targetClassId_;                   // stored "LinkOdReg"
};

class ZrMetaContainer : public ZrMetaType {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaContainer();
  ZrMetaContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaContainer() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // Name; link name and element access method into a container.
  ZrMetaType* Copy(ZrMetaType* target) override;

  void SetLinkName(const ZrString& name) override { linkName_ = name; }
  const char* GetLinkName() override { return linkName_.StrGet(); }
  ZrMetaContainer* Cast2ZrMetaContainer() override { return this; }
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;

  int32_t GetItemAccessMethod() const { return itemAccessMethod_; }
  void SetItemAccessMethod(int32_t method) { itemAccessMethod_ = method; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrString linkName_;                         // stored "linkname"
  int32_t itemAccessMethod_ = 0;              // stored "itemaccmeth"
};

class ZrMetaSet : public ZrMetaContainer {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaSet();
  ZrMetaSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // The container copy; the set type into a set.
  ZrMetaType* Copy(ZrMetaType* target) override;
  ZrMetaSet* Cast2ZrMetaSet() override { return this; }
  int Prepare() override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;

  // ---- Operation 43: the canonical instance size of a set of this kind
  // (76 for on-demand sets, 68 for persistent-object sets, else by set
  // type: 76 for 1, 2 and 3, 0 otherwise).
  virtual int GetCanonicalSize();

  int32_t GetSetType() const { return setType_; }
  void SetSetType(int32_t type) { setType_ = type; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  // The address of the set inside an element, given the element class.
  void* SetAddress(void* address, ZrMetaClass* elementClass) const;
  // The shared Make of the set kinds: the set object receives the own
  // handle and the element handle in link state 2 or 4.
  void* MakeSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory, ZrMetaTypeHandle* element);

  int32_t setType_ = 0;                       // stored "settype"
};

class ZrMetaClassSet : public ZrMetaSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaClassSet();
  ZrMetaClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaClassSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMetaClassSet* Cast2ZrMetaClassSet() override { return this; }
  // Resolves the element class; "__ZrNoLink" needs none.
  int Link(short relink) override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;

  // ---- Operation 44.
  virtual int SetElementDesc(ZrMetaType* desc);

  const ZrClassId& GetElementClassId() const { return elementClassId_; }
  void SetElementClassId(const ZrClassId& id) { elementClassId_ = id; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrClassId elementClassId_;                  // stored "LinkOdReg"
};

class ZrMetaPersClassSet : public ZrMetaClassSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaPersClassSet();
  ZrMetaPersClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaPersClassSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMetaType* Clone() override;
  ZrMetaType* GetLinkDesc() override;
  ZrMetaPersClassSet* Cast2ZrMetaPersClassSet() override { return this; }
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;
  int SetElementDesc(ZrMetaType* desc) override;

  // The object set inside an element at `address`.
  void* Cast2ZrObjectSet(void* address);
  ZrMetaTypeHandle* GetElementHandle() const { return elementHandle_; }

 protected:
  ZrMetaTypeHandle* elementHandle_ = nullptr;
};

class ZrMetaNonPersClassSet : public ZrMetaClassSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaNonPersClassSet();
  ZrMetaNonPersClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaNonPersClassSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMetaType* Clone() override;
  ZrMetaType* GetLinkDesc() override;
  ZrMetaNonPersClassSet* Cast2ZrMetaNonPersClassSet() override { return this; }
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;
  int SetElementDesc(ZrMetaType* desc) override;

  // The transient set inside an element at `address`.
  void* Cast2ZrSet(void* address);
  ZrMetaTypeHandle* GetElementHandle() const { return elementHandle_; }

 protected:
  ZrMetaTypeHandle* elementHandle_ = nullptr;
};

class ZrMetaTypeSet : public ZrMetaSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaTypeSet();
  ZrMetaTypeSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaTypeSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // Container copy, set type and element type id; not the type handle.
  ZrMetaType* Clone() override;
  ZrMetaTypeSet* Cast2ZrMetaTypeSet() override { return this; }
  // Resolves the element type by name.
  int Link(short relink) override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;
  int FindDeletedReference(ZrMetaType*& out) override;

  // ---- Operation 44.
  virtual int SetElementDesc(ZrMetaType* desc);

  char GetTypeId() const { return typeId_; }
  void SetTypeId(char id) { typeId_ = id; }
  ZrMetaTypeHandle* GetElementHandle() const { return elementHandle_; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  char typeId_ = 0;                           // stored "typeid" (one byte)
  ZrMetaTypeHandle* elementHandle_ = nullptr;
};

class ZrMetaOnDemandSet : public ZrMetaSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaOnDemandSet();
  ZrMetaOnDemandSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaOnDemandSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMetaType* Clone() override;
  ZrMetaType* GetLinkDesc() override;
  ZrMetaOnDemandSet* Cast2ZrMetaOnDemandSet() override { return this; }
  // Resolves the on-demand element.
  int Link(short relink) override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;

  // The object set inside an element at `address`.
  void* Cast2ZrObjectSet(void* address);
  const ZrClassId& GetElementClassId() const { return elementClassId_; }
  void SetElementClassId(const ZrClassId& id) { elementClassId_ = id; }
  ZrMetaTypeHandle* GetElementHandle() const { return elementHandle_; }
  void SetElementHandle(ZrMetaTypeHandle* handle) { elementHandle_ = handle; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrClassId elementClassId_;                  // stored "LinkOdReg"
  ZrMetaTypeHandle* elementHandle_ = nullptr;
};

class ZrMetaContainerSet : public ZrMetaSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrMetaContainerSet();
  ZrMetaContainerSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaContainerSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMetaType* Clone() override;
  ZrMetaType* GetLinkDesc() override;
  ZrMetaContainerSet* Cast2ZrMetaContainerSet() override { return this; }
  // Resolves the container element.
  int Link(short relink) override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;

  const ZrClassId& GetElementClassId() const { return elementClassId_; }
  void SetElementClassId(const ZrClassId& id) { elementClassId_ = id; }
  ZrMetaTypeHandle* GetElementHandle() const { return elementHandle_; }
  void SetElementHandle(ZrMetaTypeHandle* handle) { elementHandle_ = handle; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  ZrClassId elementClassId_;                  // stored "LinkOdReg"
  ZrMetaTypeHandle* elementHandle_ = nullptr;
};

class ZrMetaBasicType : public ZrMetaType {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  // Type id 0.
  ZrMetaBasicType();
  // Type id 100 (not basic) until the stored form is read.
  ZrMetaBasicType(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrMetaBasicType() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrMetaType* Clone() override;
  ZrMetaBasicType* Cast2ZrMetaBasicType() override { return this; }
  // The base step, then state 1.
  int Link(short relink) override;
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) override;
  int TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                   unsigned long transferFlags, unsigned long first, unsigned long second) override;
  int CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long unused, unsigned long flags) override;
  int LoadData(void* instance, ZrBuffer* buffer, int reserved, unsigned long loadFlags) override;
  int Prepare() override;
  int SameDescription(ZrMetaType* candidate, unsigned short& changes) override;
  int ConvertData(ZrBuffer* oldBuffer, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override;
  int WriteDefaultData(ZrBuffer* newBuffer) override;
  // The memory itself.
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) override;
  int FindDeletedReference(ZrMetaType*& out) override;

  char GetTypeId() const { return typeId_; }
  void SetTypeId(char id) { typeId_ = id; }

 protected:
  friend struct ZrDescLayout;  // the member offsets of the description classes
  char typeId_ = 0;                           // stored "typeid" (one byte)
};

#endif
