// The five canonical memory operations and their walkers. The walkers get
// member addresses from the object walker's class walk; the copy and
// assignment walkers find the destination of a member at the same offset in
// the destination block. Set operations that fail are reported through the
// assertion handler and, when it returns, end the walk with a code so that
// no set is left half-copied without the caller knowing.
#include "zrcanonops.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "zrassert.h"
#include "zrbase.h"
#include "zrbasicarray.h"
#include "zrbasiclist.h"
#include "zrbasictree.h"
#include "zrcanonobj.h"
#include "zrdictcodes.h"
#include "zrmember.h"
#include "zrmempool.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgrcodes.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrset.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

// Builds, destroys, assigns, copies and clears instances known only by their dictionary
// description: classes, basic values, on-demand references, and the sets and containers inside
// objects. The Canonic functions near the end step over a block of instances and start a walker
// for an instance that needs one; construction and destruction try a shortcut first. The walker's
// handlers treat the members and may call the Canonic functions again for nested elements. The
// copy walker derives from the assignment walker: it builds an empty set, reference or container
// first and lets the inherited handler fill it. Except when clearing, a nonzero result stops the
// loop over instances.
const char kSource[] = "zrcanon";

// The operations a compiled class registered for objects held in place,
// used unless the description works generically.
const ZrClassOperations* CompiledOperations(ZrMetaClass* cls) {
  // Null sends the caller to the member walk. A table that is returned may still have empty
  // entries, so callers test the one routine they want before calling it.
  if (cls == nullptr || cls->GetClassOperations() == nullptr || cls->IsGeneric() != 0) return nullptr;
  return cls->GetClassOperations();
}

// A failed set operation: the assertion, then the code that ends the walk.
int SetFailure(const char* expression, int line, int code) {
  ZARN_assert(expression, kSource, line);
  return code;
}
// These are macros so that __LINE__ is expanded at the failed step and the assertion names that
// line, not one in here.
#define ZR_CANON_APPEND(expr) SetFailure(expr, __LINE__, ERR_ZR_OUT_OF_MEMORY)
#define ZR_CANON_SET_OP(expr) SetFailure(expr, __LINE__, ERR_ZR_INTERNAL)

// Works on bytes, so an offset needs no scaling: offset 24 on address 0x1000 gives 0x1018.
char* At(void* address, size_t offset) { return static_cast<char*>(address) + offset; }

ZrMetaType* Linked(ZrMetaType* desc) { return desc != nullptr ? desc->GetLinkDesc() : nullptr; }

// The range matches the cases of BuildContainer: 1 is a list, 2 a tree, 3 an array. The destructor
// walker applies the same test, so it leaves alone a set that the constructor walker refused to
// build.
bool ValidSetType(int type) { return type >= 1 && type <= 3; }

// A basic member's values: its type id and element count.
bool BasicMember(ZrMember* member, char& type, unsigned long& count) {
  // On false, type and count are left untouched and the member belongs to the general dispatch.
  // The type id is not checked here; the handlers do that.
  ZrTypeMember* typed = member != nullptr ? member->Cast2ZrTypeMember() : nullptr;
  if (typed == nullptr) return false;
  type = typed->GetTypeId();
  // A member that is not an array reports 0 items but still holds one value, so 0 becomes 1, while
  // an array of 5 stays 5.
  count = member->GetNumArrItems() != 0 ? member->GetNumArrItems() : 1;
  return true;
}

// A member holding pointers to persistent objects.
ZrMetaPersClass* PointerMember(ZrMember* member) {
  // Null also covers an embedded class member, a description that is not linked and a class that
  // is not persistent. The assignment walker sends such members on to the general dispatch.
  if (member == nullptr || member->Cast2ZrClassMember() == nullptr) return nullptr;
  if (member->GetAccessMethod() != ZR_BY_POINTER) return nullptr;
  ZrMetaType* desc = member->GetLinkedDesc();
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

// The slot stores the address of the part that cls describes, which need not be the start of the
// object. Links are counted on the ZrObject, so the class converts one address into the other. An
// empty slot gives null.
ZrObject* PointedObject(void* slot, ZrMetaPersClass* cls) {
  void* part = *static_cast<void**>(slot);
  return part != nullptr ? static_cast<ZrObject*>(cls->GetZrObjectAddress(part)) : nullptr;
}

// Forgets an object with the marker for no lock and no watch: nothing is
// unlocked.
void Release(ZrObject* object) {
  // Null is accepted, so a caller can pass on what it found in a slot without testing it.
  if (object != nullptr)
    object->Forget(reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK),
                   reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK));
}

// Destroys the embedded elements a set holds by value; the set keeps its
// slots until it is cleared.
void DestroyElements(ZrBase* base, ZrSet* set, ZrMetaType* element) {
  // Sets by pointer are left out because their slots hold addresses, not elements.
  if (set == nullptr || element == nullptr || set->GetAccMethod() == ZR_BY_POINTER) return;
  // A set set up for its element class destroys its elements itself when
  // it is cleared.
  if (set->GetElementFunctions().destruct != nullptr) return;
  const ZrClassOperations* ops = CompiledOperations(element->Cast2ZrMetaClass());
  // The elements stay counted while this runs, so the caller has to clear the set afterwards;
  // otherwise a later pass would destroy the same elements again.
  for (uint32_t i = 0; i < set->GetNum(); ++i) {
    if (ops != nullptr && ops->destruct != nullptr)
      ops->destruct(set->Element(i), 1, 0);
    else
      CanonicDestructor(base, element, set->Element(i), 1);
  }
}

// Element size of a persistent container's structure: persistent elements
// are canonical objects unless the container or the element class has
// compiled operations of its own.
uint32_t ContainerElementSize(ZrMetaType* container, ZrMetaType* element) {
  // This size fixes the node size of lists and trees and the element size of arrays, so it must
  // match what HandlePersContainer later puts into a slot. An operations table on either the
  // container or the element class is enough to select the instance size instead.
  if (element->Cast2ZrMetaPersClass() != nullptr &&
      (container == nullptr || container->GetClassOperations() == nullptr) && element->GetClassOperations() == nullptr)
    return sizeof(ZrCanonicObject);
  return element->GetInstanceSize();
}

// Destroys one element of a container's structure.
void DestroyElement(ZrBase* base, ZrMetaType* element, void* slot) {
  // Ends the element in place and frees nothing, since the memory belongs to the container's nodes
  // or array.
  if (slot == nullptr) return;
  if (element->Cast2ZrMetaPersClass() != nullptr)
    static_cast<ZrObject*>(slot)->~ZrObject();
  else
    CanonicDestructor(base, element, slot, 1);
}

// Destroys every element and empties the structure.
int EmptyContainer(ZrBase* base, ZrBasicContainer* structure, ZrMetaType* element) {
  // The elements are destroyed while the structure can still be iterated, and the iterator is
  // deleted before Clear takes away what it points into. Codes of single elements are dropped; the
  // result is that of Clear.
  ZrBasicIterator* it = structure->Begin();
  if (it != nullptr) {
    for (; it->NotDone(); it->Next()) DestroyElement(base, element, it->Current());
    delete it;
  }
  return structure->Clear();
}

// Builds the container structure of `desc` at its place in the block.
int BuildContainer(ZrObject* block, ZrMetaPersContainer* desc) {
  // The place in the block must be raw memory. Placement new does not look at what was there, so
  // building over a live structure would lose its elements and its pool. Without a linked element
  // type no node size can be worked out, hence the failure.
  ZrMetaType* element = Linked(desc);
  if (element == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  const uint32_t size = ContainerElementSize(desc, element);
  void* rep = desc->GetContainerAddress(block);
  switch (desc->GetSetType()) {
    case 1: {
      // Lists and trees get a pool of their own, with nodes sized for the element plus the node's
      // own data. DisposeContainer frees it.
      auto* pool = new (std::nothrow) ZrMemPool(ZrBasicList::NodeSizeFor(size));
      if (pool == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      new (rep) ZrBasicList(pool);
      return 0;
    }
    case 2: {
      auto* pool = new (std::nothrow) ZrMemPool(ZrBasicTree::NodeSizeFor(size));
      if (pool == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      new (rep) ZrBasicTree(pool);
      return 0;
    }
    case 3:
      new (rep) ZrBasicArray(size, 0);
      return 0;
    default:
      return ERR_ZR_CANNOT_MAKE_OBJECT;
  }
}

void FreePool(ZrMemPool* pool) {
  // Must run after the structure's destructor, because the nodes were taken from this pool.
  if (pool == nullptr) return;
  pool->DeallocateBuffers();
  delete pool;
}

// Empties and destroys the container structure of `desc` in the block.
int DisposeContainer(ZrBase* base, ZrObject* block, ZrMetaPersContainer* desc) {
  ZrMetaType* element = Linked(desc);
  if (element == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  void* rep = desc->GetContainerAddress(block);
  switch (desc->GetSetType()) {
    case 1: {
      auto* list = static_cast<ZrBasicList*>(rep);
      // The order matters: the elements go while their nodes exist, the pool pointer is read
      // before the destructor ends the list, and the pool is freed last. The tree case keeps the
      // same order.
      EmptyContainer(base, list, element);
      ZrMemPool* pool = list->GetPool();
      list->~ZrBasicList();
      FreePool(pool);
      return 0;
    }
    case 2: {
      auto* tree = static_cast<ZrBasicTree*>(rep);
      EmptyContainer(base, tree, element);
      ZrMemPool* pool = tree->GetPool();
      tree->~ZrBasicTree();
      FreePool(pool);
      return 0;
    }
    case 3: {
      auto* array = static_cast<ZrBasicArray*>(rep);
      EmptyContainer(base, array, element);
      array->~ZrBasicArray();
      return 0;
    }
    default:
      // BuildContainer refuses such a type, so no structure stands here and leaving the bytes
      // alone counts as success.
      return 0;
  }
}

// A new element slot at the end of a structure: arrays grow first when
// they are full. Committed with CommitSlot.
void* NewSlot(ZrBasicContainer* structure, ZrBasicNode*& node) {
  void* data = nullptr;
  int result = structure->PrepareInsert(data, node, nullptr);
  // Code 2 is taken as the answer of a full structure. Doubling plus one also works from empty: 0
  // becomes 1, 1 becomes 3, 3 becomes 7. There is one retry; if that fails too, the caller gets
  // null.
  if (result == 2 && structure->SetExpectedSize(structure->GetNum() * 2 + 1) == 0)
    result = structure->PrepareInsert(data, node, nullptr);
  return result == 0 ? data : nullptr;
}

void CommitSlot(ZrBasicContainer* structure, ZrBasicNode* node) {
  // An array's slot already lies in its final place, so raising the length is enough. A list or
  // tree hands out a loose node that still has to be linked.
  if (structure->GetKind() == 3)
    structure->IncrLength(1);
  else
    structure->PostInsert(node);
}

// Takes a slot that could not be filled out again.
void DropSlot(ZrBasicContainer* structure, ZrBasicNode* node) {
  if (structure->GetKind() == 3) return;  // an array's slot is not counted yet
  // Delete works on a node that is part of the structure, so the node is linked first and taken
  // out at once.
  structure->PostInsert(node);
  structure->Delete(node);
}

// The instances of a block and a loop over them.
template <typename Step>
int ForEachInstance(ZrMetaType* type, unsigned long count, Step step) {
  // With an instance size of 24 and a count of 3 the step sees the offsets 0, 24 and 48. A count
  // of 0 makes no call and returns 0, and the first nonzero result is handed back unchanged.
  const size_t size = type->GetInstanceSize();
  for (unsigned long i = 0; i < count; ++i) {
    int result = step(i * size);
    if (result != 0) return result;
  }
  return 0;
}

// One instance of a class without a container part, walked straight from
// its published member parameters in position order, as the class walk of
// a fresh walker goes (the first negative code ends it, -2005 from the last
// member counts as 0) without its dispatch for each instance. False, with
// nothing done, where the parameters are not published or the class has a
// container part: the caller walks as usual.
template <typename Walker>
bool WalkPlainClass(ZrMetaType* type, void* address, Walker& walker, int& result) {
  ZrMetaClass* cls = type->Cast2ZrMetaClass();
  if (cls == nullptr || type->Cast2ZrMetaPersContainer() != nullptr) return false;
  if (const ZrMemberPlan* plan = cls->MemberPlan()) {
    // A basic member goes straight to the walker's basic-type step, as its
    // HandleMember would send it, with the type and count of the plan.
    result = 0;
    for (uint32_t i = 0; i < plan->count && i < walker.GetRangeEnd(); ++i) {
      const ZrMemberStep& step = plan->steps[i];
      void* at = At(address, step.offset);
      // The calls name the Walker class and so bypass virtual dispatch. An override in a class
      // derived further than Walker would not be reached this way.
      result = step.basic ? walker.Walker::HandleBaseType(at, step.type, step.count)
                          : walker.Walker::HandleMember(at, step.member);
      // Positive codes do not stop the loop, and the caller gets the code of the last member
      // handled.
      if (result < 0) break;
    }
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    return true;
  }
  // Without a plan the gathered parameters are the second source. Each member then goes through
  // HandleMember, which finds out for itself whether it is basic.
  uint32_t count = 0;
  ZrMemberParam* const* params = cls->GatheredParams(count);
  if (params == nullptr) return false;
  result = 0;
  for (uint32_t i = 0; i < count && i < walker.GetRangeEnd(); ++i) {
    ZrMemberParam* param = params[i];
    // An empty entry ends the walk with the result reached so far.
    if (param == nullptr) break;
    result = walker.Walker::HandleMember(At(address, param->GetOffset()), param->GetMember());
    if (result < 0) break;
  }
  if (result == ERR_ZR_NOT_ALLOWED) result = 0;
  return true;
}

}  // namespace

ZrTypeMgr* ZrCanonicTypeMgr(ZrBase* base) {
  // With no base, or a base without a type manager, the default manager is used, so values can be
  // handled outside a database. The walkers still test types_ for null.
  ZrTypeMgr* types = base != nullptr ? base->GetTypeMgr() : nullptr;
  return types != nullptr ? types : DefaultTypeMgr(nullptr);
}

// Handles a single element and neither allocates nor frees it. For construct and copy the target
// must be raw memory of at least the instance size, since it is overwritten with zeros; for
// destruct and assign it must be a live element.
int ZrCanonicElement(ZrCanonicElementOp op, ZrBase* base, ZrMetaType* elementType, void* target, const void* source) {
  if (elementType == nullptr || target == nullptr) return ERR_ZR_INVALID_PARAMETER;
  switch (op) {
    case ZrCanonicElementConstruct: {
      // The walker leaves a basic member alone when its type has no construct routine, so this
      // zero fill is what gives such a member its first value.
      std::memset(target, 0, elementType->GetInstanceSize());
      ZrCanonicConstructor walker(base);
      return elementType->ApplyWalker(target, &walker);
    }
    case ZrCanonicElementDestruct: {
      ZrCanonicDestructor walker(base);
      return elementType->ApplyWalker(target, &walker);
    }
    case ZrCanonicElementAssign:
    case ZrCanonicElementCopy: {
      if (source == nullptr) return ERR_ZR_INVALID_PARAMETER;
      // The walkers travel over the source and work out the destination from it, which needs a
      // non-const address. The source is not strictly read-only: positions of object sets are
      // moved and put back, and a copied reference may open its foreign base.
      void* from = const_cast<void*>(source);
      if (op == ZrCanonicElementAssign) {
        ZrCanonicAssignment walker(base, target, from);
        return elementType->ApplyWalker(from, &walker);
      }
      // The pointer step of the walker reads the destination slot even when it copies, so the slot
      // has to read as a null pointer by then.
      std::memset(target, 0, elementType->GetInstanceSize());
      ZrCanonicCopyConstructor walker(base, target, from);
      return elementType->ApplyWalker(from, &walker);
    }
  }
  // Reached only with an operation value outside the four cases.
  return ERR_ZR_INVALID_PARAMETER;
}

// ---- ZrCanonicConstructor

ZrCanonicConstructor::ZrCanonicConstructor(ZrBase* base)
    : ZrObjectWalker(ZrCanonicTypeMgr(base)), base_(base) {}

// A basic array is handled by one call with its element count instead of one call per element, and
// it does not pass through the inherited dispatch.
int ZrCanonicConstructor::HandleMember(void* address, ZrMember* member) {
  char type = 0;
  unsigned long count = 0;
  if (BasicMember(member, type, count)) return HandleBaseType(address, type, count);
  return ZrObjectWalker::HandleMember(address, member);
}

int ZrCanonicConstructor::HandleBaseType(void* address, char type, unsigned long count) {
  if (types_ == nullptr || !ZrTypeMgr::IsValidType(type)) return ERR_ZR_CANNOT_MAKE_OBJECT;
  // No routine means that there is nothing to construct for this type, and the bytes stay as the
  // caller left them.
  ZrTypeConstructFunc construct = types_->ConstructorPtrGet(type);
  if (construct != nullptr) construct(address, static_cast<uint32_t>(count != 0 ? count : 1), 0);
  return 0;
}

int ZrCanonicConstructor::HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) {
  // Null is written without releasing anything: before construction these bytes are raw memory and
  // hold no counted link.
  if (object != nullptr) *object = nullptr;
  return 0;
}

int ZrCanonicConstructor::HandleEmbeddedObject(void* address, ZrMetaClass* cls) {
  // A compiled routine builds the whole embedded object, so walking its members as well would
  // build them twice. If the table or the entry is missing, the inherited step takes over.
  if (const ZrClassOperations* ops = CompiledOperations(cls)) {
    if (ops->construct != nullptr) {
      ops->construct(address, 1, 0);
      return 0;
    }
  }
  return ZrObjectWalker::HandleEmbeddedObject(address, cls);
}

int ZrCanonicConstructor::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) {
  if (reference == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return ZrCanonicMakeOnDemand(desc, base_, reference) != nullptr ? 0 : ERR_ZR_CANNOT_MAKE_OBJECT;
}

int ZrCanonicConstructor::HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!ZrTypeMgr::IsValidType(desc->GetTypeId()) || !ValidSetType(desc->GetSetType())) return ERR_ZR_CANNOT_MAKE_OBJECT;
  return ZrCanonicMakeTypeSet(desc, base_, types_, set) != nullptr ? 0 : ERR_ZR_CANNOT_MAKE_OBJECT;
}

int ZrCanonicConstructor::HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (desc->GetItemAccessMethod() != 1) return ERR_ZR_CANNOT_MAKE_OBJECT;
  ZrMetaType* element = Linked(desc);
  if (element == nullptr || element->Cast2ZrMetaClass() == nullptr) return ERR_ZR_NOT_LINKED;
  // The element size has to fit in 16 bits: 65535 bytes pass, 65536 are refused before anything is
  // made.
  if (element->GetInstanceSize() > 0xffff || !ValidSetType(desc->GetSetType())) return ERR_ZR_CANNOT_MAKE_OBJECT;
  return ZrCanonicMakeNonPersClassSet(desc, base_, set) != nullptr ? 0 : ERR_ZR_CANNOT_MAKE_OBJECT;
}

int ZrCanonicConstructor::HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (desc->GetItemAccessMethod() != ZR_BY_POINTER || !ValidSetType(desc->GetSetType()))
    return ERR_ZR_CANNOT_MAKE_OBJECT;
  return ZrCanonicMakePersClassSet(desc, base_, set) != nullptr ? 0 : ERR_ZR_CANNOT_MAKE_OBJECT;
}

int ZrCanonicConstructor::HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!ValidSetType(desc->GetSetType())) return ERR_ZR_CANNOT_MAKE_OBJECT;
  return ZrCanonicMakeOnDemandSet(desc, base_, set) != nullptr ? 0 : ERR_ZR_CANNOT_MAKE_OBJECT;
}

int ZrCanonicConstructor::HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) {
  if (container == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return BuildContainer(container, desc);
}

// ---- ZrCanonicDestructor

ZrCanonicDestructor::ZrCanonicDestructor(ZrBase* base) : ZrObjectWalker(ZrCanonicTypeMgr(base)), base_(base) {}

int ZrCanonicDestructor::HandleMember(void* address, ZrMember* member) {
  char type = 0;
  unsigned long count = 0;
  if (BasicMember(member, type, count)) return HandleBaseType(address, type, count);
  return ZrObjectWalker::HandleMember(address, member);
}

int ZrCanonicDestructor::HandleBaseType(void* address, char type, unsigned long count) {
  // A type id that made construction fail is passed over with 0 here, so tearing an object down
  // does not stop at a member that was never built.
  if (types_ == nullptr || !ZrTypeMgr::IsValidType(type)) return 0;
  ZrTypeDestructFunc destruct = types_->DestructorPtrGet(type);
  if (destruct != nullptr) destruct(address, static_cast<uint32_t>(count != 0 ? count : 1), 0);
  return 0;
}

int ZrCanonicDestructor::HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) {
  if (object == nullptr || *object == nullptr) return 0;
  // The slot is emptied before the link is given back, so code that runs during the release no
  // longer finds a pointer to an object that may be going away.
  ZrObject* held = *object;
  *object = nullptr;
  Release(held);
  return 0;
}

int ZrCanonicDestructor::HandleEmbeddedObject(void* address, ZrMetaClass* cls) {
  if (const ZrClassOperations* ops = CompiledOperations(cls)) {
    if (ops->destruct != nullptr) {
      ops->destruct(address, 1, 0);
      return 0;
    }
  }
  return ZrObjectWalker::HandleEmbeddedObject(address, cls);
}

int ZrCanonicDestructor::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand*) {
  // Ends the reference in place; its bytes belong to the surrounding block.
  if (reference != nullptr) reference->~ZrOnDemand();
  return 0;
}

int ZrCanonicDestructor::HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The slots hold addresses of separately created values. They are deleted now, while the
  // addresses can still be read, because DisposeSet drops them.
  if (types_ != nullptr && set->GetAccMethod() == ZR_BY_POINTER && ZrTypeMgr::IsValidType(desc->GetTypeId())) {
    for (uint32_t i = 0; i < set->GetNum(); ++i) {
      void* value = *static_cast<void**>(set->Element(i));
      if (value != nullptr) types_->Delete(desc->GetTypeId(), value, 1);
    }
  }
  return DisposeSet(set, desc->GetSetType());
}

int ZrCanonicDestructor::HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The elements go first, since they live in the slots that DisposeSet clears. The type test
  // keeps the loop away from a set that was never built.
  if (ValidSetType(desc->GetSetType())) DestroyElements(base_, set, Linked(desc));
  return DisposeSet(set, desc->GetSetType());
}

int ZrCanonicDestructor::HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet*) {
  if (set != nullptr) set->~ZrObjectSet();
  return 0;
}

int ZrCanonicDestructor::HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet*) {
  if (set != nullptr) set->~ZrObjectSet();
  return 0;
}

int ZrCanonicDestructor::HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) {
  if (container == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return DisposeContainer(base_, container, desc);
}

int ZrCanonicDestructor::DisposeSet(ZrSet* set, int setType) {
  // The set is emptied and ended in place, and its memory stays part of the object. Afterwards the
  // place counts as raw and has to be built again before it is used.
  if (set == nullptr || !ValidSetType(setType)) return 0;
  set->Clear();
  set->~ZrSet();
  return 0;
}

// ---- ZrCanonicAssignment

ZrCanonicAssignment::ZrCanonicAssignment(ZrBase* base, void* destination, void* source)
    : ZrObjectWalker(ZrCanonicTypeMgr(base)), base_(base), destination_(destination), source_(source) {}

// The address lies in the source block and Target gives the matching place: with a source at
// 0x1000 and a destination at 0x2000, the member at 0x1010 is written to 0x2010. The copy walker
// inherits this method, and Constructs() tells the two operations apart.
int ZrCanonicAssignment::HandleMember(void* address, ZrMember* member) {
  if (member == nullptr || address == nullptr) return ERR_ZR_INVALID_PARAMETER;
  char type = 0;
  unsigned long count = 0;
  if (BasicMember(member, type, count)) {
    if (ZrTypeMgr::IsValidType(type)) return HandleBaseType(address, type, count);
    // A type id the manager does not know has no routines, so the member's bytes are taken as they
    // stand; HandleBaseType would refuse it.
    std::memcpy(Target(address), address, member->GetMemorySize());
    return 0;
  }
  if (ZrMetaPersClass* cls = PointerMember(member)) {
    // Pointer members are copied slot by slot: the walk's own dispatch
    // hands the handler a copy of the pointer, not the slot.
    const uint32_t n = member->GetNumArrItems() != 0 ? member->GetNumArrItems() : 1;
    // An array of three pointers is three slots, at offsets 0, 8 and 16 with 8-byte pointers, and
    // the links are counted for each slot separately.
    for (uint32_t i = 0; i < n; ++i) {
      void* slot = At(address, i * sizeof(void*));
      ZrObject* source = PointedObject(slot, cls);
      ZrObject* held = PointedObject(Target(slot), cls);
      // Both slots already hold a link to the same object, so nothing changes. A copy must not
      // skip here: its destination has no counted link yet and has to reach Remember.
      if (source == held && !Constructs()) continue;
      // An assignment gives up the link it is about to overwrite, while a copy has none to give
      // up.
      if (!Constructs()) Release(held);
      *static_cast<void**>(Target(slot)) = *static_cast<void**>(slot);
      // The copied pointer is one more link to the same object. It is counted here, and the
      // release in the destructor walker is its counterpart.
      if (source != nullptr) source->Remember();
    }
    return 0;
  }
  return ZrObjectWalker::HandleMember(address, member);
}

int ZrCanonicAssignment::HandleBaseType(void* address, char type, unsigned long count) {
  if (types_ == nullptr || !ZrTypeMgr::IsValidType(type)) return ERR_ZR_CANNOT_MAKE_OBJECT;
  const uint32_t n = static_cast<uint32_t>(count != 0 ? count : 1);
  // A type without an assign routine is copied as bytes: three elements of length 4 make 12 bytes.
  ZrTypeAssignFunc assign = types_->AssignmentPtrGet(type);
  if (assign != nullptr)
    assign(Target(address), address, n, 0);
  else
    std::memcpy(Target(address), address, size_t{n} * types_->MemLenGet(type, 1));
  return 0;
}

// Nothing is left to do here, because HandleMember has already copied such pointers slot by slot.
int ZrCanonicAssignment::HandleZrObjectPtr(ZrObject**, ZrMetaPersClass*) { return 0; }

int ZrCanonicAssignment::HandleEmbeddedObject(void* address, ZrMetaClass* cls) {
  if (const ZrClassOperations* ops = CompiledOperations(cls)) {
    // A copy constructs the destination object, an assignment overwrites it.
    auto routine = Constructs() ? ops->copyConstruct : ops->assign;
    // If the entry is missing, the object goes to the inherited step. Target stays right there,
    // because the embedded object lies inside the source block.
    if (routine != nullptr) {
      routine(Target(address), address, 1, 0);
      return 0;
    }
  }
  return ZrObjectWalker::HandleEmbeddedObject(address, cls);
}

int ZrCanonicAssignment::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand*) {
  if (reference == nullptr) return ERR_ZR_INVALID_PARAMETER;
  *static_cast<ZrOnDemand*>(Target(reference)) = *reference;
  return 0;
}

// elementClass and type exclude each other: for class elements the type is not used, and for basic
// values the class is null. The destination must already be a built set, which the copy walker
// sees to before it comes here. The first nonzero result ends the loop.
int ZrCanonicAssignment::CopySetElements(ZrSet* destination, ZrSet* source, ZrMetaType* elementClass, char type) {
  const bool byPointer = source->GetAccMethod() == ZR_BY_POINTER;
  // Embedded elements held by value own their members: the old ones are
  // destroyed and each new one is copy-constructed, never shared bytewise.
  const bool embedded = !byPointer && elementClass != nullptr;
  // Comes before Clear, which takes the slots away, and before the element functions are replaced,
  // because DestroyElements asks the destination's old functions whether the set destroys its
  // elements itself.
  if (embedded) DestroyElements(base_, destination, elementClass);
  destination->Clear();
  destination->Assign(source->GetBase());
  // The functions are taken over before the first append, so that the new elements enter the set
  // under the source's rules.
  destination->SetElementFunctions(source->GetElementFunctions(), source->GetElementType());
  int result = 0;
  for (uint32_t i = 0; i < source->GetNum() && result == 0; ++i) {
    void* element = source->Element(i);
    if (embedded) {
      void* slot = destination->AppendElement();
      if (slot == nullptr) return ZR_CANON_APPEND("dest->Append(PtrS) == 0");
      std::memset(slot, 0, elementClass->GetInstanceSize());
      const ZrClassOperations* ops = CompiledOperations(elementClass->Cast2ZrMetaClass());
      if (ops != nullptr && ops->copyConstruct != nullptr) {
        ops->copyConstruct(slot, element, 1, 0);
        continue;
      }
      // Needs a walker of its own: Target works from the two block addresses given at
      // construction, and this element lies in the set's storage, outside the block the outer
      // walker was given.
      ZrCanonicCopyConstructor copy(base_, slot, element);
      result = elementClass->ApplyWalker(element, &copy);
      continue;
    }
    if (!byPointer) {
      if (destination->baseAppend(element) != 0) return ZR_CANON_APPEND("dest->Append(PtrS) == 0");
      continue;
    }
    // The slot holds an address. The destination gets a new value instead of the same address,
    // because the destructor walker deletes the values of a type set and a shared one would be
    // deleted twice.
    void* from = *static_cast<void**>(element);
    void* value = nullptr;
    if (elementClass != nullptr) {
      value = elementClass->Make(source->GetBase(), nullptr, ZrNoSurrTuple, nullptr);
      if (value == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
      // CanonicAssignment refuses a null base, so the walker's base steps in when the source set
      // has none.
      result = CanonicAssignment(source->GetBase() != nullptr ? source->GetBase() : base_, elementClass, value, from,
                                 1, 0);
    } else {
      value = types_->Create(type, 1);
      if (value == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      const ZrElementFunctions& functions = source->GetElementFunctions();
      if (functions.copy != nullptr)
        functions.copy(value, from, 1, 0);
      else
        std::memcpy(value, from, types_->MemLenGet(type, 1));
    }
    // The element is appended even when its assignment failed.
    if (destination->baseAppend(&value) != 0) return ZR_CANON_APPEND("dest->Append(PtrS) == 0");
  }
  // The destination takes over the source's current position if it has an element there. When a
  // failure at the second of five elements leaves two in the destination, a source position of 4
  // is not sought, and the earlier code is returned.
  const uint32_t position = source->GetCurrentPos();
  if (position < destination->GetNum() && destination->Seek(static_cast<long>(position), ZrSTART) != 0)
    return ZR_CANON_SET_OP("dest->Seek(orgPos,ZrSTART) == 0");
  return result;
}

int ZrCanonicAssignment::HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (types_ == nullptr || !ZrTypeMgr::IsValidType(desc->GetTypeId())) return ERR_ZR_CANNOT_MAKE_OBJECT;
  auto* destination = static_cast<ZrSet*>(Target(set));
  // By-value slots are handed to the destination as they are, so two sets with slots of different
  // width cannot be matched.
  if (destination->GetElemSize() != set->GetElemSize()) return ERR_ZR_INTERNAL;
  return CopySetElements(destination, set, nullptr, desc->GetTypeId());
}

int ZrCanonicAssignment::HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = Linked(desc);
  if (element == nullptr || element->Cast2ZrMetaNonPersClass() == nullptr) return ERR_ZR_INTERNAL;
  return CopySetElements(static_cast<ZrSet*>(Target(set)), set, element, 0);
}

int ZrCanonicAssignment::HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (desc->GetItemAccessMethod() != ZR_BY_POINTER || !ValidSetType(desc->GetSetType()))
    return ERR_ZR_CANNOT_MAKE_OBJECT;
  ZrMetaType* element = Linked(desc);
  auto* dest = static_cast<ZrObjectSet*>(Target(set));
  ZrObjectSet* pObjSet = set;
  // Reading the entries moves the current position of the source. It is kept here so that the
  // source ends up where its owner left it.
  const int orgPos = pObjSet->GetCurrentPos();
  // The destination takes the source's size: surplus entries go from the
  // end, missing ones are new instances made without a database.
  while (dest->GetNum() > pObjSet->GetNum()) {
    // Working from the end shifts no other entry: with five entries in the destination and two in
    // the source, positions 4, 3 and 2 go in that order.
    if (dest->Seek(static_cast<long>(dest->GetNum()) - 1, ZrSTART) != 0 || dest->Delete(0) != 0)
      return ZR_CANON_SET_OP("dest->Delete(0) == 0");
  }
  while (dest->GetNum() < pObjSet->GetNum()) {
    // These instances only fill places; the loop further down puts the source's objects over them.
    void* made = element != nullptr ? element->Make(nullptr, nullptr, ZrNoSurrTuple, nullptr) : nullptr;
    auto* empty = made != nullptr ? static_cast<ZrObject*>(made) : nullptr;
    if (empty == nullptr || dest->Append(empty, 0) != 0) {
      // An object that did not get into the set has no other holder and is deleted here. If Make
      // gave nothing, deleting null does nothing.
      delete empty;
      return ZR_CANON_APPEND("dest->Append(empty) == 0");
    }
    Release(empty);  // the set holds the link now
  }
  // The entries are written by index below, so the two sizes have to agree first.
  if (pObjSet->GetNum() != dest->GetNum()) return ZR_CANON_SET_OP("pObjSet->GetNum() == dest->GetNum()");
  for (uint32_t i = 0; i < pObjSet->GetNum(); ++i) {
    ZrObject* dummy = nullptr;
    if (pObjSet->Get(dummy, static_cast<long>(i), ZrSTART, nullptr, nullptr) != 0)
      return ZR_CANON_SET_OP("pObjSet->Get(dummy,i,ZrSTART) == 0");
    if (dest->Seek(static_cast<long>(i), ZrSTART) != 0) return ZR_CANON_SET_OP("dest->Seek(i,ZrSTART) == 0");
    // The destination takes a link of its own; the one of the read goes.
    const int put = dest->Put(dummy, 0);
    // Runs before the result of Put is looked at, so the link taken by Get is given back on
    // failure too.
    pObjSet->Unget(dummy, nullptr, nullptr);
    if (put != 0) return ZR_CANON_SET_OP("dest->Put(dummy) == 0");
  }
  // An empty set has no position to return to, so the seeks are left out and cannot be reported as
  // failures.
  if (pObjSet->GetNum() != 0) {
    if (pObjSet->Seek(orgPos, ZrSTART) != 0) return ZR_CANON_SET_OP("pObjSet->Seek(orgPos,ZrSTART) == 0");
    if (dest->Seek(orgPos, ZrSTART) != 0) return ZR_CANON_SET_OP("dest->Seek(orgPos,ZrSTART) == 0");
  }
  // A source without a base leaves the destination's base as it was.
  if (pObjSet->GetBase() != nullptr) dest->Assign(pObjSet->GetBase(), nullptr);
  return 0;
}

// Follows the steps of HandlePersClassSet, but the elements are references held by value. Default
// references fill the missing places, and since the referenced objects are not loaded here, there
// is no object link to give back.
int ZrCanonicAssignment::HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) {
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!ValidSetType(desc->GetSetType())) return ERR_ZR_CANNOT_MAKE_OBJECT;
  auto* dest = static_cast<ZrObjectSet*>(Target(set));
  ZrObjectSet* pOndSet = set;
  const int orgPos = pOndSet->GetCurrentPos();
  while (dest->GetNum() > pOndSet->GetNum()) {
    if (dest->Seek(static_cast<long>(dest->GetNum()) - 1, ZrSTART) != 0 || dest->Delete(0) != 0)
      return ZR_CANON_SET_OP("dest->Delete(0) == 0");
  }
  while (dest->GetNum() < pOndSet->GetNum()) {
    ZrOnDemand empty;
    if (dest->Append(empty) != 0) return ZR_CANON_APPEND("dest->Append(empty) == 0");
  }
  if (pOndSet->GetNum() != dest->GetNum()) return ZR_CANON_SET_OP("pOndSet->GetNum() == dest->GetNum()");
  for (uint32_t i = 0; i < pOndSet->GetNum(); ++i) {
    if (dest->Seek(static_cast<long>(i), ZrSTART) != 0) return ZR_CANON_SET_OP("dest->Seek(i,ZrSTART) == 0");
    if (pOndSet->Seek(static_cast<long>(i), ZrSTART) != 0) return ZR_CANON_SET_OP("pOndSet->Seek(i,ZrSTART) == 0");
    ZrOnDemand dummy;
    // Offset 0 from the current position reads the element that the Seek above has just chosen.
    if (pOndSet->Get(dummy, 0, ZrCURRENT, nullptr, nullptr) != 0) return ZR_CANON_SET_OP("pOndSet->Get(dummy) == 0");
    auto* slot = static_cast<ZrOnDemandSet*>(dest)->ElementAt(i);
    // An empty source element is written as it is: the set's own Put
    // refuses references that name no object.
    if (!dummy.GetRef().IsValid() && slot != nullptr)
      *slot = dummy;
    else if (dest->Put(dummy) != 0)
      return ZR_CANON_SET_OP("dest->Put(dummy) == 0");
  }
  if (pOndSet->GetNum() != 0) {
    if (pOndSet->Seek(orgPos, ZrSTART) != 0) return ZR_CANON_SET_OP("pOndSet->Seek(orgPos,ZrSTART) == 0");
    if (dest->Seek(orgPos, ZrSTART) != 0) return ZR_CANON_SET_OP("dest->Seek(orgPos,ZrSTART) == 0");
  }
  if (pOndSet->GetBase() != nullptr) dest->Assign(pOndSet->GetBase(), nullptr);
  return 0;
}

int ZrCanonicAssignment::HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) {
  if (container == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = Linked(desc);
  if (element == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  // Both structures are reached through their common base class, so lists, trees and arrays share
  // the loop below.
  auto* source = static_cast<ZrBasicContainer*>(desc->GetContainerAddress(container));
  auto* dest = static_cast<ZrBasicContainer*>(desc->GetContainerAddress(static_cast<ZrObject*>(Target(container))));
  // The old elements are destroyed and new ones appended; no old element is reused for a new
  // value.
  EmptyContainer(base_, dest, element);
  ZrMetaPersClass* persistent = element->Cast2ZrMetaPersClass();
  ZrBasicIterator* it = source->Begin();
  int result = 0;
  for (; it != nullptr && it->NotDone() && result == 0; it->Next()) {
    ZrBasicNode* node = nullptr;
    // A slot is taken, filled and only then committed. After a failure the destination therefore
    // holds the elements that were finished before it, and the slot in progress is dropped.
    void* data = NewSlot(dest, node);
    if (data == nullptr) {
      result = ZR_CANON_APPEND("dest->PrepareInsert(data) == 0");
      break;
    }
    if (persistent != nullptr) {
      // Persistent elements are canonical objects held in the slot, known
      // to no database of their own.
      result = ZrCanonicMakeObject(persistent, nullptr, nullptr, ZrNoSurrTuple, data) != nullptr
                   ? CanonicAssignment(base_, persistent, data, it->Current(), 1, 0)
                   : ERR_ZR_CANNOT_MAKE_OBJECT;
      if (result != 0 && result != ERR_ZR_CANNOT_MAKE_OBJECT) static_cast<ZrObject*>(data)->~ZrObject();
    } else {
      // The slot may hold old bytes, and the copy walker's pointer step reads the destination
      // before it writes.
      std::memset(data, 0, element->GetInstanceSize());
      result = CanonicCopyConstructor(base_, element, data, it->Current(), 1, 0);
    }
    if (result != 0) {
      DropSlot(dest, node);
      break;
    }
    CommitSlot(dest, node);
  }
  // The breaks lead here as well, so the iterator is freed after a failure too.
  delete it;
  return result;
}

// ---- ZrCanonicCopyConstructor

ZrCanonicCopyConstructor::ZrCanonicCopyConstructor(ZrBase* base, void* destination, void* source)
    : ZrCanonicAssignment(base, destination, source) {}

int ZrCanonicCopyConstructor::HandleBaseType(void* address, char type, unsigned long count) {
  if (types_ == nullptr || !ZrTypeMgr::IsValidType(type)) return ERR_ZR_CANNOT_MAKE_OBJECT;
  const uint32_t n = static_cast<uint32_t>(count != 0 ? count : 1);
  // The copy routine is used rather than the assign routine, because the destination does not yet
  // hold a value that could be replaced.
  ZrTypeCopyFunc copy = types_->CopyPtrGet(type);
  if (copy != nullptr)
    copy(Target(address), address, n, 0);
  else
    std::memcpy(Target(address), address, size_t{n} * types_->MemLenGet(type, 1));
  return 0;
}

int ZrCanonicCopyConstructor::HandleZrObjectPtr(ZrObject**, ZrMetaPersClass*) { return 0; }

int ZrCanonicCopyConstructor::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) {
  if (reference == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The new reference is tied to the base of its source, which may differ from the walker's. A
  // reference that names an object but has no base gets one try at opening it; if that fails, the
  // base stays null.
  ZrBase* base = reference->GetBase();
  if (base == nullptr && reference->GetRef().IsValid() && reference->OpenForeignBase() == 0)
    base = reference->GetBase();
  // The inherited step uses operator=, which needs a live reference on its left side, so one is
  // built there first.
  if (ZrCanonicMakeOnDemand(desc, base, Target(reference)) == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  return ZrCanonicAssignment::HandleOnDemand(reference, desc);
}

int ZrCanonicCopyConstructor::HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) {
  // The constructor walker serves for its handler alone; no walk is started. It turns the raw
  // destination into an empty set, which the inherited assignment can then clear and fill. The
  // other set handlers below work the same way.
  ZrCanonicConstructor constructor(base_);
  int result = constructor.HandleTypeSet(static_cast<ZrSet*>(Target(set)), desc);
  return result != 0 ? result : ZrCanonicAssignment::HandleTypeSet(set, desc);
}

int ZrCanonicCopyConstructor::HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) {
  ZrCanonicConstructor constructor(base_);
  int result = constructor.HandleNonPersClassSet(static_cast<ZrSet*>(Target(set)), desc);
  return result != 0 ? result : ZrCanonicAssignment::HandleNonPersClassSet(set, desc);
}

int ZrCanonicCopyConstructor::HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) {
  ZrCanonicConstructor constructor(base_);
  int result = constructor.HandlePersClassSet(static_cast<ZrObjectSet*>(Target(set)), desc);
  return result != 0 ? result : ZrCanonicAssignment::HandlePersClassSet(set, desc);
}

int ZrCanonicCopyConstructor::HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) {
  ZrCanonicConstructor constructor(base_);
  int result = constructor.HandleOnDemandSet(static_cast<ZrObjectSet*>(Target(set)), desc);
  return result != 0 ? result : ZrCanonicAssignment::HandleOnDemandSet(set, desc);
}

int ZrCanonicCopyConstructor::HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) {
  if (container == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Must come first, because the inherited step begins by emptying the destination structure and
  // needs one that exists.
  int result = BuildContainer(static_cast<ZrObject*>(Target(container)), desc);
  return result != 0 ? result : ZrCanonicAssignment::HandlePersContainer(container, desc);
}

// ---- ZrCanonicClearer

ZrCanonicClearer::ZrCanonicClearer(ZrBase* base) : ZrObjectWalker(ZrCanonicTypeMgr(base)), base_(base) {}

int ZrCanonicClearer::HandleMember(void* address, ZrMember* member) {
  char type = 0;
  unsigned long count = 0;
  if (BasicMember(member, type, count)) return HandleBaseType(address, type, count);
  return ZrObjectWalker::HandleMember(address, member);
}

int ZrCanonicClearer::HandleBaseType(void* address, char type, unsigned long count) {
  if (types_ == nullptr || !ZrTypeMgr::IsValidType(type)) return 0;
  ZrTypeAssignFunc assign = types_->AssignmentPtrGet(type);
  // A type without an assign routine keeps its values, and so does a member whose fresh value
  // cannot be allocated. Both answer 0, so the walk goes on to the next member.
  if (assign == nullptr) return 0;
  // The fresh value is built as the constructor walk builds a member, in
  // zero-filled memory: the type's create routine leaves numbers as the
  // heap gave them, which would be written over the cleared values.
  const size_t length = types_->MemLenGet(type, 1);
  // calloc may return null for a size of 0, which would look like a failed allocation, so at least
  // one byte is requested.
  void* fresh = std::calloc(length != 0 ? length : 1, 1);
  if (fresh == nullptr) return 0;
  if (ZrTypeConstructFunc construct = types_->ConstructorPtrGet(type)) construct(fresh, 1, 0);
  // One fresh value serves the whole array: with length 4 and count 3 it is assigned at offsets 0,
  // 4 and 8.
  for (unsigned long i = 0; i < (count != 0 ? count : 1); ++i) assign(At(address, i * length), fresh, 1, 0);
  // The fresh value may own resources after its construction, so it is destructed before its bytes
  // are freed.
  if (ZrTypeDestructFunc destruct = types_->DestructorPtrGet(type)) destruct(fresh, 1, 0);
  std::free(fresh);
  return 0;
}

int ZrCanonicClearer::HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) {
  if (object == nullptr || *object == nullptr) return 0;
  // The slot is emptied first, so if the release comes back to this member along a cycle, it finds
  // null and stops.
  ZrObject* held = *object;
  *object = nullptr;
  held->ForgetCycle(static_cast<ZrDepthMode>(3));
  return 0;
}

int ZrCanonicClearer::HandleEmbeddedObject(void* address, ZrMetaClass* cls) {
  // Compiled operations are not consulted, unlike in the other walkers: the embedded object is to
  // stay built while its contents are cleared.
  return ZrObjectWalker::HandleEmbeddedObject(address, cls);
}

int ZrCanonicClearer::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand*) {
  // Assigning an empty reference keeps the object alive, so it can be used again or destroyed
  // later; the destructor walker ends it instead.
  if (reference != nullptr) *reference = ZrOnDemand();
  return 0;
}

int ZrCanonicClearer::HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) {
  return desc != nullptr ? DisposeSet(set, desc->GetSetType()) : 0;
}

int ZrCanonicClearer::HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) {
  if (desc == nullptr) return 0;
  // The elements are destroyed before their slots go. The set itself stays built, because
  // DisposeSet of this class just clears it.
  DestroyElements(base_, set, Linked(desc));
  return DisposeSet(set, desc->GetSetType());
}

int ZrCanonicClearer::HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet*) {
  if (set != nullptr) set->Clear();
  return 0;
}

int ZrCanonicClearer::HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet*) {
  if (set != nullptr) set->Clear();
  return 0;
}

int ZrCanonicClearer::HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) {
  if (container == nullptr || desc == nullptr) return 0;
  ZrMetaType* element = Linked(desc);
  // A set type that cannot be built has no structure at this address, and EmptyContainer would
  // take unrelated bytes for one.
  if (element == nullptr || !ValidSetType(desc->GetSetType())) return 0;
  EmptyContainer(nullptr, static_cast<ZrBasicContainer*>(desc->GetContainerAddress(container)), element);
  return 0;
}

int ZrCanonicClearer::DisposeSet(ZrSet* set, int) {
  // The set type is not needed, since the set's destructor is not run and a later destructor walk
  // can still dispose of it.
  if (set != nullptr) set->Clear();
  return 0;
}

// ---- The operations

namespace {

// The two build steps take different routine tables from the plan. BuildZeroFilled is meant for
// blocks whose bytes are already zero.
enum class DirectStep { Build, BuildZeroFilled, Destroy };

// One instance of a class whose members are all basic, built or destroyed
// straight by the routines of its plan, as the walkers' basic-type steps
// would (a valid type's step answers 0). False, with nothing done, where
// the plan does not answer every member: the caller walks as usual.
bool DirectInstance(ZrBase* base, ZrMetaType* type, void* address, DirectStep op) {
  ZrMetaClass* cls = type->Cast2ZrMetaClass();
  if (cls == nullptr || type->Cast2ZrMetaPersContainer() != nullptr) return false;
  const ZrMemberPlan* plan = cls->MemberPlan();
  if (plan == nullptr) return false;
  ZrTypeMgr* types = ZrCanonicTypeMgr(base);
  if (types == nullptr) return false;
  // The routines belong to one type manager, so they are asked for with the manager this base
  // resolves to.
  const ZrStepRoutines* routines = plan->RoutinesFor(*types);
  if (routines == nullptr || !routines->direct) return false;
  const uint32_t n = plan->count < ZR_WALK_ALL_END ? plan->count : ZR_WALK_ALL_END;
  const ZrMemberStep* steps = plan->steps.get();
  switch (op) {
    case DirectStep::Build:
      // An empty entry means that the member needs no call in this step.
      for (uint32_t i = 0; i < n; ++i)
        if (ZrTypeConstructFunc construct = routines->build[i]) construct(At(address, steps[i].offset), steps[i].count, 0);
      break;
    case DirectStep::BuildZeroFilled:
      for (uint32_t i = 0; i < n; ++i)
        if (ZrTypeConstructFunc construct = routines->construct[i])
          construct(At(address, steps[i].offset), steps[i].count, 0);
      break;
    case DirectStep::Destroy:
      for (uint32_t i = 0; i < n; ++i)
        if (ZrTypeDestructFunc destruct = routines->destruct[i]) destruct(At(address, steps[i].offset), steps[i].count, 0);
      break;
  }
  return true;
}

int ConstructInstances(ZrBase* base, ZrMetaType* type, void* block, unsigned long count, bool zeroFilled) {
  if (type == nullptr || block == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The ways are tried from the most direct to the most general. Both shortcuts do nothing when
  // they answer false, so the next way can start at the same address. After a failure the
  // instances before it stay built, and the caller has to deal with them.
  return ForEachInstance(type, count, [&](size_t offset) -> int {
    void* address = At(block, offset);
    // The zero-fill promise matters only on this way; the walkers below build the same in both
    // cases.
    if (DirectInstance(base, type, address, zeroFilled ? DirectStep::BuildZeroFilled : DirectStep::Build)) return 0;
    if (type->Cast2ZrMetaClass() != nullptr) {
      ZrCanonicConstructor walker(base);
      int result = 0;
      if (WalkPlainClass(type, address, walker, result)) return result;
      return type->ApplyWalker(address, &walker);
    }
    if (ZrMetaOnDemand* onDemand = type->Cast2ZrMetaOnDemand())
      return ZrCanonicMakeOnDemand(onDemand, base, address) != nullptr ? 0 : ERR_ZR_CANNOT_MAKE_OBJECT;
    if (ZrMetaBasicType* basic = type->Cast2ZrMetaBasicType()) {
      ZrCanonicConstructor walker(base);
      return walker.HandleBaseType(address, basic->GetTypeId(), 1);
    }
    return ERR_ZR_INVALID_PARAMETER;
  });
}

}  // namespace

int CanonicConstructor(ZrBase* base, ZrMetaType* type, void* block, unsigned long count) {
  return ConstructInstances(base, type, block, count, false);
}

// The caller promises that the block is already filled with zero bytes; this is not checked.
int CanonicConstructZeroFilled(ZrBase* base, ZrMetaType* type, void* block, unsigned long count) {
  return ConstructInstances(base, type, block, count, true);
}

int CanonicDestructor(ZrBase* base, ZrMetaType* type, void* block, unsigned long count) {
  if (type == nullptr || block == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The first failing instance ends the loop, so a nonzero result also means that the instances
  // after it were not reached.
  return ForEachInstance(type, count, [&](size_t offset) -> int {
    void* address = At(block, offset);
    if (DirectInstance(base, type, address, DirectStep::Destroy)) return 0;
    ZrCanonicDestructor walker(base);
    int result = 0;
    if (WalkPlainClass(type, address, walker, result)) return result;
    if (type->Cast2ZrMetaClass() != nullptr) return type->ApplyWalker(address, &walker);
    // The description can be null because this handler does not use it.
    if (type->Cast2ZrMetaOnDemand() != nullptr) return walker.HandleOnDemand(static_cast<ZrOnDemand*>(address), nullptr);
    if (ZrMetaBasicType* basic = type->Cast2ZrMetaBasicType())
      return walker.HandleBaseType(address, basic->GetTypeId(), 1);
    return ERR_ZR_INVALID_PARAMETER;
  });
}

namespace {

// The shared dispatch of copy construction and assignment.
template <typename Walker>
int CopyInstances(ZrBase* base, ZrMetaType* type, void* destination, void* source, unsigned long count,
                  int sameSource) {
  if (type == nullptr) return ERR_ZR_NO_CLASS;
  // Construction and destruction accept a null base and fall back to the default type manager;
  // copying and assigning need a real one.
  if (base == nullptr || destination == nullptr || source == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // True when the destination is still to be constructed, false when it holds live values to be
  // replaced.
  constexpr bool kCopy = std::is_same_v<Walker, ZrCanonicCopyConstructor>;
  ZrTypeMgr* types = ZrCanonicTypeMgr(base);
  if (types == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  const size_t size = type->GetInstanceSize();
  for (unsigned long i = 0; i < count; ++i) {
    void* to = At(destination, i * size);
    // With sameSource set, one source instance fills the whole block: for size 16 and count 3 the
    // destinations are at offsets 0, 16 and 32, and the source stays at offset 0.
    void* from = sameSource != 0 ? source : At(source, i * size);
    int result = 0;
    // Tested before the plain class, because a persistent instance is an object whose members are
    // walked from its base address. That address is asked of the destination too, so the
    // destination object must already exist, even for a copy.
    if (ZrMetaPersClass* cls = type->Cast2ZrMetaPersClass()) {
      void* toData = static_cast<ZrObject*>(to)->GetBaseAddress();
      void* fromData = static_cast<ZrObject*>(from)->GetBaseAddress();
      Walker walker(base, toData, fromData);
      result = cls->ApplyWalker(fromData, &walker);
    } else if (ZrMetaClass* plain = type->Cast2ZrMetaClass()) {
      Walker walker(base, to, from);
      result = plain->ApplyWalker(from, &walker);
    } else if (ZrMetaOnDemand* onDemand = type->Cast2ZrMetaOnDemand()) {
      // A copy starts from raw memory, so a reference is built there before the assignment below
      // can work on it.
      if (kCopy && ZrCanonicMakeOnDemand(onDemand, base, to) == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
      *static_cast<ZrOnDemand*>(to) = *static_cast<ZrOnDemand*>(from);
    } else if (ZrMetaBasicType* basic = type->Cast2ZrMetaBasicType()) {
      const char id = basic->GetTypeId();
      if (!ZrTypeMgr::IsValidType(id)) return ERR_ZR_CANNOT_MAKE_OBJECT;
      // If the type lacks the routine for this operation, the bytes are copied. The other
      // operation's routine is not used in its place, since copy and assign expect the destination
      // in different states.
      if (kCopy && types->CopyPtrGet(id) != nullptr)
        types->CopyPtrGet(id)(to, from, 1, 0);
      else if (!kCopy && types->AssignmentPtrGet(id) != nullptr)
        types->AssignmentPtrGet(id)(to, from, 1, 0);
      else
        std::memcpy(to, from, types->MemLenGet(id, 1));
    } else {
      return ERR_ZR_INVALID_PARAMETER;
    }
    // Instances finished before the failing one stay as they are.
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int CanonicCopyConstructor(ZrBase* base, ZrMetaType* type, void* destination, void* source, unsigned long count,
                           int sameSource) {
  return CopyInstances<ZrCanonicCopyConstructor>(base, type, destination, source, count, sameSource);
}

int CanonicAssignment(ZrBase* base, ZrMetaType* type, void* destination, void* source, unsigned long count,
                      int sameSource) {
  return CopyInstances<ZrCanonicAssignment>(base, type, destination, source, count, sameSource);
}

int CanonicClearer(ZrBase* base, ZrMetaType* type, void* block, unsigned long count) {
  if (type == nullptr || block == nullptr) return 0;
  // Clearing reports no errors: the code of the walk is dropped and the step answers 0, so a
  // failing instance does not keep the ones after it from being cleared.
  ForEachInstance(type, count, [&](size_t offset) -> int {
    ZrCanonicClearer walker(base);
    type->ApplyWalker(At(block, offset), &walker);
    return 0;
  });
  return 0;
}
