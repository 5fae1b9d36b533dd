// The object walker's and buffer walker's handlers, and the dispatch of
// descriptions and members to them: ApplyWalker, ApplyBuffer and
// ApplyBufferWalker by kind, ApplyPersClassBuffer, and the two visitor
// entries of class descriptions (member parameters, index member paths).
#include "zrwalker.h"

#include <algorithm>
#include <cassert>

#include "zrbasiccont.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

// The offset counts bytes, hence the step through char*.
void* At(void* address, uint32_t offset) { return static_cast<char*>(address) + offset; }

// Lets the two visitor entries at the end skip Prepare() for a description whose link state is
// already 2 or 4; with any other state they prepare it first.
bool Prepared(const ZrMetaType* desc) {
  int32_t state = desc->GetLinkState();
  return state == 2 || state == 4;
}

// The description behind a set's or container's element handle.
ZrMetaType* ElementDesc(ZrMetaTypeHandle* handle) { return handle != nullptr ? handle->GetClassDesc() : nullptr; }

// Step 1 of walking an object: the member parameters of the walker's range
// in position order; the first negative answer ends the walk, -2005 from
// the last handler counts as 0.
int WalkMemberParams(ZrMetaClass* cls, void* address, ZrObjectWalker* walker) {
  int result = 0;
  uint32_t count = 0;
  ZrMemberParam* const* gathered = cls->GatheredParams(count);
  if (gathered == nullptr) count = cls->GetNumMemberParam();
  const uint32_t end = std::min<uint32_t>(walker->GetRangeEnd(), count);
  for (uint32_t i = walker->GetRangeStart(); i < end; ++i) {
    ZrMemberParam* param = cls->ParamAt(gathered, i);
    if (param == nullptr) break;
    result = walker->HandleMember(At(address, param->GetOffset()), param->GetMember());
    if (result < 0) break;
  }
  return result == ERR_ZR_NOT_ALLOWED ? 0 : result;
}

// The part of a pointed object that a member of class `cls` holds: user
// classes through their class identifier, system classes through the
// description's object address.
void* ClassPart(ZrObject* object, ZrMetaPersClass* cls) {
  if (object == nullptr) return nullptr;
  // A user class may be one of several parts of the object, so its part is looked up by version
  // and number, in that order. If the object knows no such part, the description's own address
  // calculation below decides, as it does for system classes.
  const ZrClassId& id = cls->GetClassId();
  if (ZrClassDict::IsUserClassId(id)) {
    void* part = object->GetAddressPoint(ZrClassIdentifier(id.version, id.number, nullptr));
    if (part != nullptr) return part;
  }
  return cls->GetObjectAddress(object);
}

}  // namespace

// ---- ZrObjectWalker

ZrObjectWalker::ZrObjectWalker(ZrTypeMgr* types) : types_(types) {}
// Where assertions are compiled out, the copy takes over the type manager but not the range of the
// other walker.
ZrObjectWalker::ZrObjectWalker(const ZrObjectWalker& other) : types_(other.types_) {
  assert(!"a walker is not copied");
}
ZrObjectWalker::~ZrObjectWalker() = default;

// Stores the half-open range of member parameter positions that WalkMemberParams reads. It applies
// to each class description the walk enters, nested ones included, until it is set again.
int ZrObjectWalker::SetRange(unsigned short start, unsigned short end) {
  rangeStart_ = start;
  rangeEnd_ = end;
  return 0;
}

// Entry for an object known by its ZrObject. Member offsets count from the class part, so the
// address is converted first, which needs a persistent class; other classes must come in through
// the address form below.
int ZrObjectWalker::operator()(ZrMetaClass* cls, ZrObject* object) {
  if (cls == nullptr || object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaPersClass* persistent = cls->Cast2ZrMetaPersClass();
  if (persistent == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return (*this)(cls, persistent->GetObjectAddress(object));
}

// Starts the walk at an address that is already that of the class part. The description calls back
// into the walker's handlers, and these call ApplyWalker again for whatever they reach.
int ZrObjectWalker::operator()(ZrMetaClass* cls, void* address) {
  if (cls == nullptr || address == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return cls->ApplyWalker(address, this);
}

// A plain member goes straight to its own dispatch. An array is split here into elements, so that
// ZrMember::ApplyWalker deals with one element at a time.
int ZrObjectWalker::HandleMember(void* address, ZrMember* member) {
  if (member == nullptr || address == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if ((member->GetModifier() & ZR_MOD_ARRAY) == 0) return member->ApplyWalker(address, this);
  const uint32_t count = member->GetNumArrItems();
  // The member's memory size covers the whole array: 12 bytes for 3 items give a stride of 4 and
  // elements at 0, 4 and 8. The test for 0 prevents a division by zero, and such an array is then
  // walked as empty.
  const uint32_t stride = count != 0 ? member->GetMemorySize() / count : 0;
  int result = 0;
  // The first nonzero answer ends the array, a positive one too; ERR_ZR_NOT_ALLOWED stops the
  // remaining elements but reaches the caller as 0, so the members after the array are still
  // walked.
  for (uint32_t i = 0; i < count && result == 0; ++i) result = HandleArrayElement(At(address, i * stride), member, i);
  return result == ERR_ZR_NOT_ALLOWED ? 0 : result;
}

int ZrObjectWalker::HandleArrayElement(void* address, ZrMember* member, unsigned long) {
  if (member == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return member->ApplyWalker(address, this);
}

// End point of the walk for plain values: nothing lies behind them, and 0 lets the caller go on.
int ZrObjectWalker::HandleBaseType(void*, char, unsigned long) { return 0; }

// Follows the pointer into the object it names; a null pointer is an ordinary end and gives 0,
// even without a class. This handler leaves *object as it is, so the write-back in
// ZrMember::ApplyWalker has nothing to do after it.
int ZrObjectWalker::HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) {
  if (object == nullptr || *object == nullptr) return 0;
  if (cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return cls->ApplyWalker(cls->GetObjectAddress(*object), this);
}

int ZrObjectWalker::HandleEmbeddedObject(void* address, ZrMetaClass* cls) {
  if (cls == nullptr || address == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return cls->ApplyWalker(address, this);
}

// Loads the referenced object for the time of the visit: Get, walk, Unget. An invalid reference
// means that there is nothing to visit and gives 0, before the link to the target class is
// examined.
int ZrObjectWalker::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) {
  if (reference == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (reference->GetRef().IsInvalid()) return 0;
  ZrMetaType* target = desc->GetLinkDesc();
  ZrMetaPersClass* cls = target != nullptr ? target->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  ZrObject* object = nullptr;
  // A failed Get returns at once, without an Unget; from here on each path reaches the Unget
  // below.
  int result = reference->Get(object, nullptr, nullptr, 0);
  if (result < 0) return result;
  int handled = HandleZrObjectPtr(&object, cls);
  int released = reference->Unget(object, nullptr, nullptr);
  // The walk's own answer comes before that of the release, so a failing Unget shows up only when
  // the walk gave 0.
  return handled != 0 ? handled : released;
}

int ZrObjectWalker::HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) {
  if (types_ == nullptr) return 0;
  if (set == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const char type = desc->GetTypeId();
  if (!types_->IsValidType(type)) return ERR_ZR_NOT_LINKED;
  for (uint32_t i = 0; i < set->GetNum(); ++i) {
    // A set holding its values by pointer hands over the value itself.
    void* value = set->Element(i);
    if (set->GetAccMethod() == ZR_BY_POINTER && value != nullptr) value = *static_cast<void**>(value);
    int result = HandleBaseType(value, type, 1);
    if (result != 0) return result;
  }
  return 0;
}

// An empty or null set gives 0 before the description is looked at, so an unlinked element class
// is reported for sets with elements.
int ZrObjectWalker::HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) {
  if (set == nullptr || set->GetNum() == 0) return 0;
  ZrMetaType* element = desc != nullptr ? ElementDesc(desc->GetElementHandle()) : nullptr;
  ZrMetaClass* cls = element != nullptr ? element->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  for (uint32_t i = 0; i < set->GetNum(); ++i) {
    void* address = set->Element(i);
    // With ZR_BY_POINTER the element slot holds a pointer to the object, so one more step is
    // needed to reach the object; otherwise the slot is the object itself.
    if (set->GetAccMethod() == ZR_BY_POINTER && address != nullptr) address = *static_cast<void**>(address);
    int result = HandleEmbeddedObject(address, cls);
    if (result != 0) return result;
  }
  return 0;
}

int ZrObjectWalker::HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) {
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = desc != nullptr ? ElementDesc(desc->GetElementHandle()) : nullptr;
  ZrMetaPersClass* cls = element != nullptr ? element->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  // The loop has no count to go by: baseGet ends it, with ERR_ZR_NOT_ALLOWED taken as the position
  // after the last element and any other negative result returned as an error.
  for (long position = 0;; ++position) {
    ZrObject* object = nullptr;
    int result = set->baseGet(&object, position, ZrSTART, nullptr, nullptr);
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result < 0) return result;
    HandleZrObjectPtr(&object, cls);
    // Each object fetched by baseGet is given back before the next one is fetched, so the walk
    // holds one element of the set at a time.
    set->Unget(object, nullptr, nullptr);
  }
}

int ZrObjectWalker::HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) {
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = desc != nullptr ? ElementDesc(desc->GetElementHandle()) : nullptr;
  ZrMetaOnDemand* onDemand = element != nullptr ? element->Cast2ZrMetaOnDemand() : nullptr;
  if (onDemand == nullptr) return ERR_ZR_NOT_LINKED;
  for (long position = 0;; ++position) {
    // A fresh reference for each position, so nothing of the previous element is carried into the
    // next odGet. The loop ends in the same way as in HandlePersClassSet.
    ZrOnDemand reference;
    int result = set->odGet(reference, position, ZrSTART, nullptr, nullptr);
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result < 0) return result;
    HandleOnDemand(&reference, onDemand);
    set->Unget(reference, nullptr, nullptr);
  }
}

int ZrObjectWalker::HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) {
  if (container == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = ElementDesc(desc->GetElementHandle());
  if (element == nullptr) return ERR_ZR_NOT_LINKED;
  auto* elements = static_cast<ZrBasicContainer*>(desc->GetContainerAddress(container));
  ZrBasicIterator* it = elements != nullptr ? elements->Begin() : nullptr;
  if (it == nullptr) return 0;
  ZrMetaPersClass* persistent = element->Cast2ZrMetaPersClass();
  int result = 0;
  for (; result == 0 && it->NotDone(); it->Next()) {
    void* address = it->Current();
    // A persistent element is an object held in its slot, not a pointer to
    // one: it is walked from its class part, as a pointed object is.
    if (persistent != nullptr && address != nullptr)
      address = persistent->GetObjectAddress(static_cast<ZrObject*>(persistent->GetZrObjectAddress(address)));
    if (address != nullptr) result = element->ApplyWalker(address, this);
  }
  delete it;
  return result;
}

// ---- The walker dispatch of descriptions and members

int ZrMetaType::ApplyWalker(void* address, ZrObjectWalker* walker) {
  if (address == nullptr || walker == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A container description is a class description too, so it must be tested before the class
  // branch, which would walk its member parameters and leave out its elements.
  if (ZrMetaPersContainer* container = Cast2ZrMetaPersContainer()) {
    int result = WalkMemberParams(container, address, walker);
    // Any nonzero answer from the members, positive ones included, keeps the elements from being
    // visited.
    if (result != 0) return result;
    // The address in hand is that of the class part, while the handler expects the whole ZrObject,
    // so it is converted back.
    return walker->HandlePersContainer(static_cast<ZrObject*>(container->GetZrObjectAddress(address)), container);
  }
  if (ZrMetaClass* cls = Cast2ZrMetaClass()) return WalkMemberParams(cls, address, walker);
  if (ZrMetaOnDemand* onDemand = Cast2ZrMetaOnDemand())
    return walker->HandleOnDemand(static_cast<ZrOnDemand*>(address), onDemand);
  if (ZrMetaTypeSet* set = Cast2ZrMetaTypeSet()) return walker->HandleTypeSet(static_cast<ZrSet*>(address), set);
  // The address is that of the concrete set; the description converts it to the common set base
  // that the handler works on.
  if (ZrMetaPersClassSet* set = Cast2ZrMetaPersClassSet())
    return walker->HandlePersClassSet(static_cast<ZrObjectSet*>(set->Cast2ZrObjectSet(address)), set);
  if (ZrMetaNonPersClassSet* set = Cast2ZrMetaNonPersClassSet())
    return walker->HandleNonPersClassSet(static_cast<ZrSet*>(set->Cast2ZrSet(address)), set);
  if (ZrMetaOnDemandSet* set = Cast2ZrMetaOnDemandSet())
    return walker->HandleOnDemandSet(static_cast<ZrObjectSet*>(set->Cast2ZrObjectSet(address)), set);
  if (ZrMetaBasicType* basic = Cast2ZrMetaBasicType()) return walker->HandleBaseType(address, basic->GetTypeId(), 0);
  return 0;
}

// Dispatches one value, a plain member or one array element. The order matters: basic types need
// no linked description, members that are not class members leave the choice to their description,
// and class members are split into embedded and pointed ones.
int ZrMember::ApplyWalker(void* address, ZrObjectWalker* walker) {
  if (address == nullptr || walker == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (ZrTypeMember* typed = Cast2ZrTypeMember()) return walker->HandleBaseType(address, typed->GetTypeId(), 0);
  ZrMetaType* desc = GetLinkedDesc();
  if (desc == nullptr) return ERR_ZR_NOT_LINKED;
  if (Cast2ZrClassMember() == nullptr) return desc->ApplyWalker(address, walker);
  ZrMetaClass* cls = desc->Cast2ZrMetaClass();
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  // An embedded object lies in the member itself, so the member's address is already the object's.
  // Pointed objects need a persistent class, since the conversions below exist there.
  if (accessMethod_ != ZR_BY_POINTER) return walker->HandleEmbeddedObject(address, cls);
  ZrMetaPersClass* persistent = cls->Cast2ZrMetaPersClass();
  if (persistent == nullptr) return ERR_ZR_NOT_LINKED;
  // The member holds the class part of the pointed object; the walker sees
  // its ZrObject, and a replaced object is written back.
  void** slot = static_cast<void**>(address);
  // A null slot stays null and is still handed to the walker, which may put an object there.
  ZrObject* object = *slot != nullptr ? static_cast<ZrObject*>(persistent->GetZrObjectAddress(*slot)) : nullptr;
  ZrObject* before = object;
  int result = walker->HandleZrObjectPtr(&object, persistent);
  // Writes just when the handler exchanged the pointer, so an unchanged member is not touched. The
  // ZrObject must be converted back to its class part, the form in which the slot is read above; a
  // null replacement clears the slot.
  if (object != before) *slot = ClassPart(object, persistent);
  return result;
}

// ---- ZrBufferWalker

ZrBufferWalker::ZrBufferWalker(const ZrBufferWalker& other) : types_(other.types_) {
  assert(!"a walker is not copied");
}
ZrBufferWalker::~ZrBufferWalker() = default;

int ZrBufferWalker::SetRange(unsigned short start, unsigned short end) {
  rangeStart_ = start;
  rangeEnd_ = end;
  return 0;
}

// Starts at a complete object record; the header check in ApplyPersClassBuffer comes before any
// handler is called.
int ZrBufferWalker::operator()(ZrMetaPersClass* cls, ZrPersClassBuffer* buffer) {
  if (cls == nullptr || buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return cls->ApplyPersClassBuffer(buffer, this);
}

// The reading handlers are in the objects' buffer walker source.

// ---- The buffer dispatch of descriptions and members

int ZrMetaPersClass::ApplyPersClassBuffer(ZrPersClassBuffer* buffer, ZrBufferWalker* walker) {
  if (buffer == nullptr || walker == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrRecordHeader header;
  if (buffer->ReadHeader(header) != ZrRecordHeader::kSize) return ERR_ZR_INVALID_PARAMETER;
  if (header.classNumber != classId_.number || header.classVersion != classId_.version)
    return ERR_ZR_INVALID_PARAMETER;
  return walker->HandleEmbeddedObject(buffer, this, 1);
}

int ZrMetaType::ApplyBuffer(ZrBuffer* buffer, ZrBufferWalker* walker, unsigned long count) {
  if (buffer == nullptr || walker == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (ZrMetaClass* cls = Cast2ZrMetaClass()) {
    // Step 2: every member parameter of the range, the buffer positioned
    // at the member; a positive answer is kept unless a later one fails.
    ZrClassBuffer view(buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
    int kept = 0;
    int result = 0;
    const uint32_t params = cls->GetNumMemberParam();
    // Same half-open range as in WalkMemberParams, so a restricted walk covers the same positions
    // in buffers and in objects.
    for (uint32_t i = walker->GetRangeStart(); i < walker->GetRangeEnd() && i < params; ++i) {
      ZrMemberParam* param = nullptr;
      if (cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
      int position = view.ReadMemberStart(param->GetPosition());
      result = walker->HandleMember(&view, param->GetMember(), position);
      if (result < 0) break;
      if (result > 0) kept = result;
    }
    // Runs after a break as well, so the buffer's position does not depend on how many members
    // were read.
    view.SeekEnd();
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    // If the members answer 0, 3, 0, the result is 3; if they answer 3 and then a negative code,
    // that code is returned, except that ERR_ZR_NOT_ALLOWED ends the loop and still gives 3.
    return result < 0 ? result : kept;
  }
  if (ZrMetaOnDemand* onDemand = Cast2ZrMetaOnDemand()) return walker->HandleOnDemand(buffer, onDemand, count);
  if (ZrMetaTypeSet* set = Cast2ZrMetaTypeSet()) return walker->HandleTypeSet(buffer, set, count);
  if (ZrMetaPersClassSet* set = Cast2ZrMetaPersClassSet()) return walker->HandlePersClassSet(buffer, set, count);
  if (ZrMetaNonPersClassSet* set = Cast2ZrMetaNonPersClassSet())
    return walker->HandleNonPersClassSet(buffer, set, count);
  if (ZrMetaOnDemandSet* set = Cast2ZrMetaOnDemandSet()) return walker->HandleOnDemandSet(buffer, set, count);
  if (ZrMetaContainerSet* set = Cast2ZrMetaContainerSet()) return walker->HandleContainerSet(buffer, set, count);
  if (ZrMetaBasicType* basic = Cast2ZrMetaBasicType()) return walker->HandleBaseType(buffer, basic->GetTypeId(), count);
  return 0;
}

// The counterpart of ZrMember::ApplyWalker for buffers. Arrays are not split here: the handler
// receives the item count and has to deal with all the items itself. The buffer is the walker's
// current one, so that must be set before the call.
int ZrMember::ApplyBufferWalker(unsigned long, ZrBufferWalker* walker) {
  if (walker == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBuffer* buffer = walker->GetCurrentBuffer();
  const unsigned long count = numArrItems_;
  if (ZrTypeMember* typed = Cast2ZrTypeMember()) return walker->HandleBaseType(buffer, typed->GetTypeId(), count);
  ZrMetaType* desc = GetLinkedDesc();
  if (desc == nullptr) return ERR_ZR_NOT_LINKED;
  if (Cast2ZrClassMember() != nullptr) {
    ZrMetaClass* cls = desc->Cast2ZrMetaClass();
    if (cls == nullptr) return ERR_ZR_NOT_LINKED;
    if (accessMethod_ == ZR_BY_POINTER) {
      ZrMetaPersClass* persistent = cls->Cast2ZrMetaPersClass();
      if (persistent == nullptr) return ERR_ZR_NOT_LINKED;
      return walker->HandleZrObjectPtr(buffer, persistent, count);
    }
    return walker->HandleEmbeddedObject(buffer, cls, count);
  }
  // ApplyBuffer has no container branch and would treat a container as a plain class, so it is
  // caught here first.
  if (ZrMetaPersContainer* container = desc->Cast2ZrMetaPersContainer())
    return walker->HandlePersContainer(buffer, container, count);
  return desc->ApplyBuffer(buffer, walker, count);
}

// ---- The visitor entries of class descriptions

void* ZrMetaClass::VisitMemberParams(ZrMemberParamVisitor* visitor) {
  if (visitor == nullptr) return nullptr;
  if (!Prepared(this)) Prepare();
  for (long position = 0;; ++position) {
    ZrMemberParam* param = nullptr;
    if (GetMemberParam(param, position, ZrSTART) != 0 || param == nullptr) break;
    // Set before the call because the visitor is passed just the member; through current it can
    // reach the parameter too.
    visitor->current = param;
    (*visitor)(param->GetMember());
  }
  return nullptr;
}

// Works like VisitMemberParams for the index member paths, but hands on the result of the lookup
// that ended the loop.
int ZrMetaPersClass::VisitIndexMPs(ZrIndexMPVisitor* visitor) {
  if (visitor == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!Prepared(this)) Prepare();
  for (uint16_t position = 0;; ++position) {
    ZrIndexMP* path = nullptr;
    int result = GetIndexMP(path, position);
    if (result != 0 || path == nullptr) return result;
    // The call passes the index entry alone, so the path it belongs to is made available through
    // current first.
    visitor->current = path;
    (*visitor)(path->GetIdxEntry());
  }
}
