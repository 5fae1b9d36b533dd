// The canonical instances: the generic objects, references and sets through
// which a process without compiled classes holds instances of described
// types. A canonical object keeps its member data in a zero-filled block laid
// out as its description says (inline behind the object when the factory
// allocated both); a canonical persistent container adds the list, tree or
// array structure behind the class members. The factory table routes the
// descriptions' generic makers to the factories of this file.
#ifndef ZRCANONOBJ_H
#define ZRCANONOBJ_H

#include <cstddef>
#include <cstdint>

#include "zrallset.h"
#include "zrcanon.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrset.h"

class ZrMetaNonPersClassSet;
class ZrMetaOnDemand;
class ZrMetaOnDemandSet;
class ZrMetaPersClass;
class ZrMetaPersClassSet;
class ZrMetaPersContainer;
class ZrMetaType;
class ZrMetaTypeSet;
class ZrTypeMgr;

// The class identifier of a description (its class id, no schema); the
// no-class identifier for none. A description outside a dictionary is an
// assertion failure.
ZrClassIdentifier ZrCanonicIdentifierOf(ZrMetaType* desc);

class ZrCanonicObject : public ZrObject {
 public:
  ZrCanonicObject(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  // Walks the data with the canonical destructor, wherever the object was
  // made; frees a separately allocated block.
  ~ZrCanonicObject() override;
  // An inline object's memory is one block, the data behind the object,
  // taken from the canonical objects' pools by size (the heap beyond them);
  // a word before the object names where the block goes back.
  static void* operator new(size_t size);
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* memory) noexcept;

  const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }
  void* GetBaseAddress() override { return data_; }
  void* GetStartAddress() override { return data_; }
  void* GetAddressPoint(const ZrClassIdentifier&) override { return this; }

  void* GetData() const { return data_; }
  bool HasInlineData() const { return inline_; }
  uint8_t GetFlags() const { return flags_; }
  void SetIdentifier(const ZrClassIdentifier& identifier) { identifier_ = identifier; }

 private:
  friend void* ZrCanonicMakeObject(ZrMetaPersClass*, ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*);
  void* data_ = nullptr;
  bool inline_ = false;
  uint8_t flags_ = 0;
  ZrClassIdentifier identifier_{0, 0, nullptr};
};

class ZrCanonicPersContainer : public ZrObject {
 public:
  ZrCanonicPersContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  // Walks the data with the canonical destructor (which disposes of the
  // structure and its node pool) and frees them.
  ~ZrCanonicPersContainer() override;

  const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }
  const ZrClassIdentifier& GetElementIdentifier() const { return element_; }
  void* GetBaseAddress() override { return data_; }
  void* GetStartAddress() override { return data_; }
  void* GetRepAddress() override { return rep_; }

  void* GetData() const { return data_; }
  uint32_t GetDataSize() const { return size_; }
  // The data block (owned) and the structure inside it; the structure's
  // node pool goes with the structure when the data are destroyed.
  void SetData(void* data, uint32_t size, void* rep) {
    data_ = data;
    size_ = size;
    rep_ = rep;
  }
  void SetIdentifiers(const ZrClassIdentifier& own, const ZrClassIdentifier& element) {
    identifier_ = own;
    element_ = element;
  }

 private:
  void* data_ = nullptr;
  uint32_t size_ = 0;
  void* rep_ = nullptr;
  ZrClassIdentifier identifier_{0, 0, nullptr};
  ZrClassIdentifier element_{0, 0, nullptr};
};

class ZrCanonicOnDemand : public ZrOnDemand {
 public:
  explicit ZrCanonicOnDemand(ZrBase* base);
  explicit ZrCanonicOnDemand(const ZrTransactionResource* resource);
  ~ZrCanonicOnDemand() override;
  const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }
  const ZrClassIdentifier& GetDescIdentifier() const override { return target_; }
  void SetIdentifiers(const ZrClassIdentifier& own, const ZrClassIdentifier& target) {
    identifier_ = own;
    target_ = target;
  }

 private:
  ZrClassIdentifier identifier_{0, 0, nullptr};
  ZrClassIdentifier target_{0, 0, nullptr};
};

class ZrCanonicObjectSet : public ZrObjectSet {
 public:
  ZrCanonicObjectSet(ZrSetType type, ZrBase* base);
  ~ZrCanonicObjectSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }
  const ZrClassIdentifier& GetDescIdentifier() const override { return element_; }
  void SetIdentifiers(const ZrClassIdentifier& own, const ZrClassIdentifier& element) {
    identifier_ = own;
    element_ = element;
  }

 private:
  ZrClassIdentifier identifier_{0, 0, nullptr};
  ZrClassIdentifier element_{0, 0, nullptr};
};

class ZrCanonicOnDemandSet : public ZrOnDemandSet {
 public:
  ZrCanonicOnDemandSet(ZrSetType type, ZrBase* base);
  ~ZrCanonicOnDemandSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }
  const ZrClassIdentifier& GetDescIdentifier() const override { return element_; }
  void SetIdentifiers(const ZrClassIdentifier& own, const ZrClassIdentifier& element) {
    identifier_ = own;
    element_ = element;
  }

 private:
  ZrClassIdentifier identifier_{0, 0, nullptr};
  ZrClassIdentifier element_{0, 0, nullptr};
};

// The three transient set kinds with the identifiers of the set type and
// its element type.
template <typename Set>
class ZrCanonicTransientSet : public Set {
 public:
  template <typename... Args>
  explicit ZrCanonicTransientSet(Args&&... args) : Set(args...) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }
  const ZrClassIdentifier& GetDescIdentifier() const override { return element_; }
  void SetIdentifiers(const ZrClassIdentifier& own, const ZrClassIdentifier& element) {
    identifier_ = own;
    element_ = element;
  }

 private:
  ZrClassIdentifier identifier_{0, 0, nullptr};
  ZrClassIdentifier element_{0, 0, nullptr};
};
using ZrCanonicCSet = ZrCanonicTransientSet<ZrCSet>;
using ZrCanonicLSet = ZrCanonicTransientSet<ZrLSet>;
using ZrCanonicHSet = ZrCanonicTransientSet<ZrHSet>;

class ZrCanonicAllSet : public ZrAllSet {
 public:
  explicit ZrCanonicAllSet(ZrBase* base);
  ~ZrCanonicAllSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }
  // The extent's class is also the class its bucket selects.
  const ZrClassIdentifier& GetDescIdentifier() const override { return identifier_; }
  void SetIdentifier(const ZrClassIdentifier& identifier) { identifier_ = identifier; }

 private:
  ZrClassIdentifier identifier_{0, 0, nullptr};
};

// ---- The factories: each answers the new instance or null. Memory given by
// the caller is used for the instance and stays with the caller on failure.
void* ZrCanonicMakeObject(ZrMetaPersClass* desc, ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrCanonicMakeOnDemand(ZrMetaOnDemand* desc, ZrBase* base, void* memory);
void* ZrCanonicMakePersClassSet(ZrMetaPersClassSet* desc, ZrBase* base, void* memory);
void* ZrCanonicMakeOnDemandSet(ZrMetaOnDemandSet* desc, ZrBase* base, void* memory);
void* ZrCanonicMakeTypeSet(ZrMetaTypeSet* desc, ZrBase* base, ZrTypeMgr* types, void* memory);
void* ZrCanonicMakeNonPersClassSet(ZrMetaNonPersClassSet* desc, ZrBase* base, void* memory);
// Null for a container kind other than 1 (list), 2 (tree) or 3 (array).
void* ZrCanonicMakePersContainer(ZrMetaPersContainer* desc, ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple,
                                 void* memory);
ZrAllSet* ZrCanonicMakeAllSet(ZrMetaPersClass* desc, ZrBase* base);
// A canonical transient set of kind 1 to 3 (else null) with elements of
// `elementSize` bytes and the identifiers of the set and element types.
ZrSet* ZrCanonicPlaceSet(int setType, uint16_t elementSize, int accessMethod, ZrBase* base, void* memory,
                         ZrMetaType* desc, ZrMetaType* element);
// A raw block of the description's object size, zero-filled and constructed
// member by member.
void* ZrCanonicMakeDataBlock(ZrMetaType* desc, ZrBase* base, void* memory);
// Object size plus its padding for link states 1 and 4; -1 otherwise and
// without description.
int ZrCanonicSize(ZrMetaType* desc);

// The process-wide canonical factory table, in its fixed entry order.
struct ZrCanonicFactoryTable {
  void* (*makeObject)(ZrMetaPersClass*, ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*);
  void* (*makeOnDemand)(ZrMetaOnDemand*, ZrBase*, void*);
  void* (*makePersClassSet)(ZrMetaPersClassSet*, ZrBase*, void*);
  void* (*makeOnDemandSet)(ZrMetaOnDemandSet*, ZrBase*, void*);
  void* (*makeTypeSet)(ZrMetaTypeSet*, ZrBase*, ZrTypeMgr*, void*);
  void* (*makeNonPersClassSet)(ZrMetaNonPersClassSet*, ZrBase*, void*);
  void* (*makePersContainer)(ZrMetaPersContainer*, ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*);
  int (*canonicSize)(ZrMetaType*);
  ZrCanonicSizes sizes;
  ZrAllSet* (*makeAllSet)(ZrMetaPersClass*, ZrBase*);
  void* (*makeDataBlock)(ZrMetaType*, ZrBase*, void*);
};
const ZrCanonicFactoryTable& ZrCanonicFactories();

#endif
