// The canonical instance classes and their factories, the canonical size of
// a type and the process-wide canonical factory table. The factories build
// the instance, allocate and construct its data block, and undo everything
// they allocated themselves when a step fails.
#include "zrcanonobj.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "zrassert.h"
#include "zrbasicarray.h"
#include "zrbasiclist.h"
#include "zrbasictree.h"
#include "zrblockpool.h"
#include "zrcanonops.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrmgrcodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrtypemgr.h"

namespace {

// Rounds up to a multiple of 8: 20 gives 27 / 8 * 8 = 24, and 24 stays 24.
constexpr int32_t Rounded(size_t size) { return static_cast<int32_t>((size + 7) / 8 * 8); }

// Passing null through lets callers hand the result straight to ZrCanonicIdentifierOf, which
// accepts null.
ZrMetaType* LinkDesc(ZrMetaType* desc) { return desc != nullptr ? desc->GetLinkDesc() : nullptr; }

// The class the elements of an on-demand set refer to: the target of its
// on-demand element type, the element description itself when that is no
// on-demand type or has no target.
ZrMetaType* ReferencedClass(ZrMetaType* desc) {
  ZrMetaType* element = LinkDesc(desc);
  ZrMetaType* target = element != nullptr && element->Cast2ZrMetaOnDemand() != nullptr ? LinkDesc(element) : nullptr;
  return target != nullptr ? target : element;
}

// A zero-filled block of `size` bytes (at least one, so that a class without
// members still has an address of its own).
void* NewBlock(size_t size) { return std::calloc(size != 0 ? size : 1, 1); }

// The data part of a canonical object: a type manager (the base's, else the
// default one), a class of size
// 0 has no member parameters, every member constructed.
int ConstructData(ZrMetaPersClass* desc, ZrBase* base, void* data) {
  if (ZrCanonicTypeMgr(base) == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  if (desc->GetInstanceSize() == 0 && desc->GetNumMemberParam() != 0) return ERR_ZR_CANNOT_MAKE_OBJECT;
  return CanonicConstructZeroFilled(base, desc, data, 1);
}

// Builds a set in the caller's memory or, without one, on the heap. On failure it returns null and
// frees the heap block, while the caller's memory stays with the caller.
template <typename Set>
ZrSet* PlaceTransientSet(uint16_t elementSize, int accessMethod, ZrBase* base, void* memory,
                         ZrMetaType* desc, ZrMetaType* element) {
  void* where = memory != nullptr ? memory : ::operator new(sizeof(Set), std::nothrow);
  if (where == nullptr) return nullptr;
  Set* set = nullptr;
  // This set class reports a failed construction through an extra argument, so it needs a branch
  // of its own; the other two are constructed without one.
  if constexpr (std::is_same_v<Set, ZrCanonicHSet>) {
    int error = 0;
    set = new (where) Set(elementSize, accessMethod, base, 0u, error);
    if (error != 0) {
      // Placement new has no matching delete expression: the destructor is called by hand, and the
      // memory is returned only if it was allocated here.
      set->~Set();
      if (memory == nullptr) ::operator delete(where);
      return nullptr;
    }
  } else {
    set = new (where) Set(elementSize, accessMethod, base, 0u);
  }
  set->SetIdentifiers(ZrCanonicIdentifierOf(desc), ZrCanonicIdentifierOf(element));
  return set;
}

}  // namespace

// ---- Identifiers

ZrClassIdentifier ZrCanonicIdentifierOf(ZrMetaType* desc) {
  if (desc == nullptr) return _ZrNoClassIdentifier;
  ZrClassDict* dictionary = desc->GetDictionary();
  if (dictionary == nullptr) ZARN_assert("the description must come from a dictionary", "zrcanon", __LINE__);
  const ZrClassId& id = desc->GetClassId();
  // Under a master the sub-dictionary's name tells the master which of its
  // dictionaries a user class number belongs to.
  if (dictionary != nullptr && dictionary->GetMasterDict() != nullptr && ZrClassDict::IsUserClassId(id))
    return ZrClassIdentifier(id.version, id.number, &dictionary->GetLogicalName());
  return ZrClassIdentifier(id.version, id.number, nullptr);
}

// ---- The blocks of canonical objects
//
// A load makes one canonical object and its release destroys it again: a
// batch of loads and releases would take every block through the heap's
// slow path, so blocks of up to kPoolCount * kPoolStep bytes come from
// pools by size, in steps of kPoolStep, and return there. Each block starts with a header
// word, the number of its pool (0: a heap block), and the object follows
// kObjectHeader bytes in.

namespace {

constexpr size_t kObjectHeader = alignof(std::max_align_t);
constexpr size_t kPoolStep = 16;
constexpr size_t kPoolCount = 32;

struct CanonicBlocks;
using Pools = ZrSizeClassPools<kPoolStep, kPoolCount, CanonicBlocks>;

// The object's place in a new block of `size` bytes behind the header,
// or null.
void* NewObjectBlock(size_t size) noexcept {
  if (size > SIZE_MAX - kObjectHeader - kPoolStep) return nullptr;
  const size_t whole = kObjectHeader + size;
  const size_t pool = Pools::ClassOf(whole);  // beyond kPoolCount: the heap
  void* block = Pools::Pooled(pool) ? Pools::Take(pool) : ::operator new(whole, std::nothrow);
  if (block == nullptr) return nullptr;
  *static_cast<uint32_t*>(block) = Pools::Pooled(pool) ? static_cast<uint32_t>(pool) : 0u;
  return static_cast<char*>(block) + kObjectHeader;
}

void FreeObjectBlock(void* object) noexcept {
  if (object == nullptr) return;
  void* block = static_cast<char*>(object) - kObjectHeader;
  const uint32_t pool = *static_cast<uint32_t*>(block);
  if (pool != 0)
    Pools::Give(pool, block);
  else
    ::operator delete(block);
}

}  // namespace

// ---- ZrCanonicObject

void* ZrCanonicObject::operator new(size_t size) {
  void* object = NewObjectBlock(size);
  if (object == nullptr) throw std::bad_alloc();
  return object;
}

void ZrCanonicObject::operator delete(void* memory) noexcept { FreeObjectBlock(memory); }

ZrCanonicObject::ZrCanonicObject(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}

ZrCanonicObject::~ZrCanonicObject() {
  // Every object's members are destroyed here, in a database or not: the
  // data of a failed construction were freed and cleared by the factory.
  if (data_ != nullptr) {
    ZrMetaType* desc = GetMetaType();
    if (desc != nullptr) CanonicDestructor(GetBase(), desc, data_, 1);
  }
  // Inline data belong to the object's own allocation and disappear with it; a separate block came
  // from calloc and needs free.
  if (!inline_) std::free(data_);
  data_ = nullptr;
}

void* ZrCanonicMakeObject(ZrMetaPersClass* desc, ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  if (desc == nullptr) return nullptr;
  const size_t size = desc->GetInstanceSize();
  void* where = memory;
  if (where == nullptr) {
    // Object and data in one block, the data directly behind the object.
    where = NewObjectBlock(sizeof(ZrCanonicObject) + size);
    if (where == nullptr) return nullptr;
  }
  auto* object = new (where) ZrCanonicObject(base, id, tuple);
  if (memory == nullptr) {
    object->data_ = static_cast<char*>(where) + sizeof(ZrCanonicObject);
    std::memset(object->data_, 0, size);
    object->inline_ = true;
  } else {
    object->data_ = NewBlock(size);
  }
  int result = object->data_ != nullptr ? ConstructData(desc, base, object->data_) : ERR_ZR_CANNOT_MAKE_OBJECT;
  if (result != 0) {
    // The data were never complete: they are freed, not walked.
    if (!object->inline_) std::free(object->data_);
    object->data_ = nullptr;
    object->~ZrCanonicObject();
    if (memory == nullptr) FreeObjectBlock(where);
    return nullptr;
  }
  object->identifier_ = ZrCanonicIdentifierOf(desc);
  object->SetMetaTypeHandle(desc->GetOwnHandle());
  return object;
}

// ---- ZrCanonicPersContainer

ZrCanonicPersContainer::ZrCanonicPersContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrObject(base, id, tuple) {}

// The walk reads the block, so it runs before the free. rep_ points into the same block and is
// cleared together with it.
ZrCanonicPersContainer::~ZrCanonicPersContainer() {
  if (data_ != nullptr) {
    ZrMetaType* desc = GetMetaType();
    if (desc != nullptr) CanonicDestructor(GetBase(), desc, data_, 1);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  rep_ = nullptr;
}

// Builds the container object and a separate data block that holds the class instance, padding and
// the structure. An unlinked element type or an unsupported set type gives null before anything is
// allocated.
void* ZrCanonicMakePersContainer(ZrMetaPersContainer* desc, ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple,
                                 void* memory) {
  if (desc == nullptr) return nullptr;
  ZrMetaType* element = LinkDesc(desc);
  if (element == nullptr) return nullptr;
  const ZrCanonicSizes& sizes = ZrCanonicTable();
  int structure = 0;
  switch (desc->GetSetType()) {
    case 1: structure = sizes.list; break;
    case 2: structure = sizes.tree; break;
    case 3: structure = sizes.array; break;
    default: return nullptr;  // no canonical form for other kinds
  }
  void* where = memory != nullptr ? memory : ::operator new(sizeof(ZrCanonicPersContainer), std::nothrow);
  if (where == nullptr) return nullptr;
  auto* container = new (where) ZrCanonicPersContainer(base, id, tuple);
  container->SetIdentifiers(ZrCanonicIdentifierOf(desc), ZrCanonicIdentifierOf(element));
  container->SetMetaTypeHandle(desc->GetOwnHandle());
  const int objectSize = static_cast<int>(desc->GetInstanceSize());
  // The structure must begin on a multiple of 8. An instance of 20 bytes with a structure of 40
  // gives 20 + 4 + 40 = 64.
  const uint32_t size = static_cast<uint32_t>(objectSize + CanonicPadding(objectSize) + structure);
  void* data = NewBlock(size);
  if (data == nullptr) return container;  // stays without data
  // The structure lies where the walks of the description find it.
  const int offset = static_cast<int>(desc->GetContainerOffset());
  // The offset is padded by the same rule as the size: an offset of 20 puts the structure at 24.
  container->SetData(data, size, static_cast<char*>(data) + offset + CanonicPadding(offset));
  // A failed construction still returns the container, but without data, so a non-null return does
  // not prove that there is a block to use.
  if (CanonicConstructor(base, desc, data, 1) != 0) {
    std::free(data);
    container->SetData(nullptr, 0, nullptr);
  }
  return container;
}

// ---- References and sets

ZrCanonicOnDemand::ZrCanonicOnDemand(ZrBase* base) : ZrOnDemand(base) {}
ZrCanonicOnDemand::ZrCanonicOnDemand(const ZrTransactionResource* resource) : ZrOnDemand(resource) {}
ZrCanonicOnDemand::~ZrCanonicOnDemand() = default;

ZrCanonicObjectSet::ZrCanonicObjectSet(ZrSetType type, ZrBase* base)
    : ZrObjectSet(ZrACCESS_POINTER, type, base, 0, nullptr) {}
ZrCanonicObjectSet::~ZrCanonicObjectSet() = default;

ZrCanonicOnDemandSet::ZrCanonicOnDemandSet(ZrSetType type, ZrBase* base) : ZrOnDemandSet(type, base, 0) {}
ZrCanonicOnDemandSet::~ZrCanonicOnDemandSet() = default;

ZrCanonicAllSet::ZrCanonicAllSet(ZrBase* base) : ZrAllSet(base, nullptr) {}
ZrCanonicAllSet::~ZrCanonicAllSet() = default;

// Binds the new reference to the base's current transaction resource if there is one, else to the
// base itself, which may be null. Given memory, it builds in place and allocates nothing, which is
// how the walkers construct members.
void* ZrCanonicMakeOnDemand(ZrMetaOnDemand* desc, ZrBase* base, void* memory) {
  if (desc == nullptr) return nullptr;
  void* where = memory != nullptr ? memory : ::operator new(sizeof(ZrCanonicOnDemand), std::nothrow);
  if (where == nullptr) return nullptr;
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  auto* reference = resource != nullptr ? new (where) ZrCanonicOnDemand(resource) : new (where) ZrCanonicOnDemand(base);
  reference->SetIdentifiers(ZrCanonicIdentifierOf(desc), ZrCanonicIdentifierOf(LinkDesc(desc)));
  return reference;
}

void* ZrCanonicMakePersClassSet(ZrMetaPersClassSet* desc, ZrBase* base, void* memory) {
  if (desc == nullptr) return nullptr;
  const int type = desc->GetSetType();
  // The kind is checked before the allocation, so this exit has nothing to undo.
  if (type < 1 || type > 3) return nullptr;
  void* where = memory != nullptr ? memory : ::operator new(sizeof(ZrCanonicObjectSet), std::nothrow);
  if (where == nullptr) return nullptr;
  auto* set = new (where) ZrCanonicObjectSet(static_cast<ZrSetType>(type), base);
  set->SetIdentifiers(ZrCanonicIdentifierOf(desc), ZrCanonicIdentifierOf(LinkDesc(desc)));
  return set;
}

void* ZrCanonicMakeOnDemandSet(ZrMetaOnDemandSet* desc, ZrBase* base, void* memory) {
  if (desc == nullptr) return nullptr;
  const int type = desc->GetSetType();
  if (type < 1 || type > 3) return nullptr;
  void* where = memory != nullptr ? memory : ::operator new(sizeof(ZrCanonicOnDemandSet), std::nothrow);
  if (where == nullptr) return nullptr;
  auto* set = new (where) ZrCanonicOnDemandSet(static_cast<ZrSetType>(type), base);
  set->SetIdentifiers(ZrCanonicIdentifierOf(desc), ZrCanonicIdentifierOf(ReferencedClass(desc)));
  return set;
}

// The transient set of `setType` with elements of `elementSize` bytes.
ZrSet* ZrCanonicPlaceSet(int setType, uint16_t elementSize, int accessMethod, ZrBase* base, void* memory,
                         ZrMetaType* desc, ZrMetaType* element) {
  switch (setType) {
    case 1: return PlaceTransientSet<ZrCanonicCSet>(elementSize, accessMethod, base, memory, desc, element);
    case 2: return PlaceTransientSet<ZrCanonicLSet>(elementSize, accessMethod, base, memory, desc, element);
    case 3: return PlaceTransientSet<ZrCanonicHSet>(elementSize, accessMethod, base, memory, desc, element);
    default: return nullptr;
  }
}

// The element size comes from the type manager, the caller's or else the canonical one for the
// base. Without a manager or with an invalid type id no set is made.
void* ZrCanonicMakeTypeSet(ZrMetaTypeSet* desc, ZrBase* base, ZrTypeMgr* types, void* memory) {
  if (desc == nullptr) return nullptr;
  if (types == nullptr) types = ZrCanonicTypeMgr(base);
  const char type = desc->GetTypeId();
  if (types == nullptr || !ZrTypeMgr::IsValidType(type)) return nullptr;
  ZrSet* set = ZrCanonicPlaceSet(desc->GetSetType(), types->MemLenGet(type, 1), desc->GetItemAccessMethod(), base,
                                 memory, desc, LinkDesc(desc));
  // The set starts out knowing just the element size; this step makes it fit for the element type.
  if (set != nullptr) set->SetupForType(type);
  return set;
}

// Accepts sets that hold their elements by value, with access method 1. The element size is passed
// as 16 bits, so 65535 is the largest allowed; 65536 would be cut to 0.
void* ZrCanonicMakeNonPersClassSet(ZrMetaNonPersClassSet* desc, ZrBase* base, void* memory) {
  if (desc == nullptr || desc->GetItemAccessMethod() != 1) return nullptr;
  ZrMetaType* element = LinkDesc(desc);
  if (element == nullptr || element->GetInstanceSize() > 0xffff) return nullptr;
  ZrSet* set = ZrCanonicPlaceSet(desc->GetSetType(), static_cast<uint16_t>(element->GetInstanceSize()), 1, base,
                                 memory, desc, element);
  if (set != nullptr) set->SetupForType(element);
  return set;
}

// The set comes from the heap and belongs to the caller; null means no description or no memory.
ZrAllSet* ZrCanonicMakeAllSet(ZrMetaPersClass* desc, ZrBase* base) {
  if (desc == nullptr) return nullptr;
  auto* set = new (std::nothrow) ZrCanonicAllSet(base);
  if (set != nullptr) set->SetIdentifier(ZrCanonicIdentifierOf(desc));
  return set;
}

void* ZrCanonicMakeDataBlock(ZrMetaType* desc, ZrBase* base, void* memory) {
  if (desc == nullptr) return nullptr;
  void* block = memory != nullptr ? memory : NewBlock(desc->GetInstanceSize());
  if (block == nullptr) return nullptr;
  if (memory != nullptr) std::memset(block, 0, desc->GetInstanceSize());
  if (CanonicConstructZeroFilled(base, desc, block, 1) != 0) {
    if (memory == nullptr) std::free(block);
    return nullptr;
  }
  return block;
}

// Gives the padded size, for example 24 for an instance of 20, or -1 when the description is null
// or its link state is neither 1 nor 4.
int ZrCanonicSize(ZrMetaType* desc) {
  if (desc == nullptr) return -1;
  const int32_t state = desc->GetLinkState();
  if (state != 1 && state != 4) return -1;
  const int size = static_cast<int>(desc->GetInstanceSize());
  return size + CanonicPadding(size);
}

// The table is built on the first call and shared afterwards; C++ guarantees that a local static
// is initialised once, even with concurrent callers. The entries are positional, so their order
// must follow the fields of ZrCanonicFactoryTable, with the sizes between ZrCanonicSize and the
// last two factories.
const ZrCanonicFactoryTable& ZrCanonicFactories() {
  static const ZrCanonicFactoryTable table = {
      ZrCanonicMakeObject,
      ZrCanonicMakeOnDemand,
      ZrCanonicMakePersClassSet,
      ZrCanonicMakeOnDemandSet,
      ZrCanonicMakeTypeSet,
      ZrCanonicMakeNonPersClassSet,
      ZrCanonicMakePersContainer,
      ZrCanonicSize,
      {Rounded(sizeof(ZrCanonicOnDemand)), Rounded(sizeof(ZrCanonicObjectSet)), Rounded(sizeof(ZrCanonicOnDemandSet)),
       Rounded(sizeof(ZrCanonicCSet)), Rounded(sizeof(ZrCanonicLSet)), Rounded(sizeof(ZrCanonicHSet)),
       Rounded(sizeof(ZrCanonicPersContainer)), Rounded(sizeof(ZrBasicList)), Rounded(sizeof(ZrBasicTree)),
       Rounded(sizeof(ZrBasicArray))},
      ZrCanonicMakeAllSet,
      ZrCanonicMakeDataBlock,
  };
  return table;
}
