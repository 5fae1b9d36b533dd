// Object transfer: writing an object's member data into the image of its
// copy in another database, by type kind, member kind and member parameter.
// By the transfer's depth mode the objects that members reference are
// transferred too (each once: the footprint list of the transfer records
// what was already moved) and the references rewritten to the copies; the
// references that become references into another database are tested and
// numbered here.
#include <cstdint>

#include "zradmin.h"
#include "zrbasiccont.h"
#include "zrbuf.h"
#include "zrdictcodes.h"
#include "zrfootprint.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrodimage.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrtypemgr.h"

using namespace zrodimage;

namespace {

const char kTypeDWord = 6;
const char kTypeRef = 17;
const unsigned long kFollow = 0x08;             // follow flag of a member's modifier
const unsigned long kKeepSameDatabase = 0x02;   // transfer flag: keep references into the same database
const unsigned long kReportPresent = 0x20;      // transfer flag: report already-present objects as 2401
const int kUnresolvedForeign = 2201;            // a query found unresolved foreign references
const int kAlreadyPresent = 2401;               // the object exists in the destination
const int ERR_ZR_OBJECT_DELETED = -2017;

char* At(void* address, uint32_t offset) { return static_cast<char*>(address) + offset; }

// Pointers and sets of persistent objects: modes 2 and 3, or 1 with 0x08.
bool FollowsPointers(ZrDepthMode depth, unsigned long follow) {
  return StoresReferenced(depth, static_cast<uint32_t>(follow & kFollow));
}
// On-demand references: mode 3, or 1 and 2 with 0x08.
bool FollowsOnDemand(ZrDepthMode depth, unsigned long follow) {
  return StoresOnDemand(depth, static_cast<uint32_t>(follow & kFollow));
}

// The results of a walk: a negative one ends it, a positive one is kept
// for the end, the end of a list (-2005) is success.
class Outcome {
 public:
  // False when the walk must stop.
  bool Add(int result) {
    if (result == ERR_ZR_NOT_ALLOWED) return true;
    if (result < 0) {
      error_ = result;
      return false;
    }
    if (result > 0) note_ = result;
    return true;
  }
  int Result() const { return error_ != 0 ? error_ : note_; }

 private:
  int error_ = 0;
  int note_ = 0;
};

template <typename Each>
int TransferWalk(uint32_t count, Each each) {
  Outcome outcome;
  for (uint32_t i = 0; i < count; ++i)
    if (!outcome.Add(each(i))) break;
  return outcome.Result();
}

// The transfer flag that locks every object in its source first (a
// check-out): the lock mode and its argument go along.
const unsigned long kLockSourceFlag = 0x10;

// Transfers one object through the target database's object manager. A
// transfer that locks its objects in their source hands the lock mode and
// argument to the manager itself: the object door's transfer carries none.
int TransferThroughManager(ZrBase* target, ZrObject* object, ZrDepthMode depth, ZrFootPrintList* list,
                           unsigned long transferFlags, unsigned long lockMode, unsigned long lockArgument) {
  if ((transferFlags & kLockSourceFlag) != 0) {
    ZrAdmin* admin = target != nullptr ? target->GetAdmin() : nullptr;
    ZrMgr* manager = admin != nullptr ? admin->GetZrMgr() : nullptr;
    if (manager == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    unsigned short mode = static_cast<unsigned short>(lockMode);
    ZrFootPrintList* prints = list;
    return manager->TransferObjects(object, depth, prints, static_cast<unsigned short>(transferFlags), &mode,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(lockArgument)));
  }
  ZrObjectRegistry* registry = ZrGetObjectRegistry(target);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrFootPrintList* prints = list;
  return registry->TransferObjects(target, object, depth, prints, static_cast<uint32_t>(transferFlags));
}

// One referenced persistent object: followed by the depth rule (once per
// transfer) and written as its reference.
int TransferReferenced(ZrObject* object, ZrBuffer* buffer, unsigned long follow, ZrFootPrintList* list,
                       unsigned long transferFlags, unsigned long lockMode, unsigned long lockArgument) {
  ZrRef ref;
  int result = 0;
  if (object != nullptr) {
    ZrBase* target = buffer->GetBase();
    const ZrDepthMode depth = buffer->GetDepthMode();
    if (FollowsPointers(depth, follow)) {
      if (!HasBaseAndIdentity(object)) object->Assign(target, nullptr);
      const ZrRef source = RefOf(object);
      ZrFootPrint print;
      if (list != nullptr && list->Get(source, print) == 0) {
        ref = print.target;
      } else if (object->IsMarked() == 0) {
        // A marked object is being transferred in this operation already.
        result = TransferThroughManager(target, object, depth, list, transferFlags, lockMode, lockArgument);
        ref = RefOf(object);
      } else {
        ref = RefOf(object);
      }
    } else {
      ref = RefOf(object);
    }
  }
  buffer->Put(&ref, kTypeRef, 1);
  return result;
}

ZrObject* PointedObject(ZrMetaPersClass* desc, void* slot) {
  void* pointer = *static_cast<void**>(slot);
  if (pointer == nullptr) return nullptr;
  auto* object = static_cast<ZrObject*>(desc->GetZrObjectAddress(pointer));
  return object != nullptr ? object : static_cast<ZrObject*>(pointer);
}

}  // namespace

// ---- Class kinds and member parameters

int ZrMetaClass::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList* list,
                              unsigned long transferFlags, unsigned long first, unsigned long second) {
  ZrClassBuffer view(buffer, variableCount_, fixedTotal_, 0);
  Outcome outcome;
  const uint32_t params = memberParams_.GetNum();
  for (uint32_t i = 0; i < params; ++i) {
    ZrMemberParam* param = nullptr;
    if (GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    if (!outcome.Add(param->TransferData(data, &view, 0, list, transferFlags, first, second))) break;
  }
  view.WriteEnd();
  return outcome.Result();
}

int ZrMemberParam::TransferData(void* classInstance, ZrClassBuffer* view, unsigned long, ZrFootPrintList* list,
                                unsigned long transferFlags, unsigned long first, unsigned long second) {
  if (Skipped()) return 0;
  alignas(16) unsigned char scratch[32];
  void* place = Place(classInstance, scratch);
  if (place == nullptr) return ERR_ZR_INTERNAL;
  int result = view->WriteMemberStart(position_);
  if (result < 0) return result;
  return member_->TransferData(place, view, member_->GetModifier(), list, transferFlags, first, second);
}

// ---- Member kinds (each element in turn, stepping by the element's memory)

int ZrTypeMember::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList*, unsigned long,
                               unsigned long, unsigned long) {
  if (accessMethod_ == ZR_BY_POINTER) return ERR_ZR_NOT_IMPLEMENTED;
  return StoreData(data, buffer);
}

int ZrPersClassMember::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList* list,
                                    unsigned long transferFlags, unsigned long first, unsigned long second) {
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaPersClass() : nullptr;
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (accessMethod_ != ZR_BY_POINTER) {
    return TransferWalk(numArrItems_, [&](uint32_t i) {
      return desc->TransferData(At(data, i * Stride()), buffer, modifier_, list, transferFlags, first, second);
    });
  }
  return TransferWalk(numArrItems_, [&](uint32_t i) {
    return TransferReferenced(PointedObject(desc, At(data, i * sizeof(void*))), buffer, modifier_, list,
                              transferFlags, first, second);
  });
}

int ZrNonPersClassMember::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList* list,
                                       unsigned long transferFlags, unsigned long first, unsigned long second) {
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaNonPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaNonPersClass() : nullptr;
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return TransferWalk(numArrItems_, [&](uint32_t i) {
    return desc->TransferData(At(data, i * Stride()), buffer, modifier_, list, transferFlags, first, second);
  });
}

int ZrOnDemandMember::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList* list,
                                   unsigned long transferFlags, unsigned long first, unsigned long second) {
  ZrMetaType* desc = GetLinkedDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return TransferWalk(numArrItems_, [&](uint32_t i) {
    return desc->TransferData(At(data, i * Stride()), buffer, modifier_, list, transferFlags, first, second);
  });
}

int ZrContainerMember::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList* list,
                                    unsigned long transferFlags, unsigned long first, unsigned long second) {
  if (accessMethod_ == ZR_BY_POINTER) return ERR_ZR_NOT_IMPLEMENTED;
  ZrMetaContainer* desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return TransferWalk(numArrItems_, [&](uint32_t i) {
    return desc->TransferData(At(data, i * Stride()), buffer, modifier_, list, transferFlags, first, second);
  });
}

int ZrPersContainerMember::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList* list,
                                        unsigned long transferFlags, unsigned long first, unsigned long second) {
  ZrMetaPersContainer* desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return TransferWalk(numArrItems_, [&](uint32_t i) {
    return desc->TransferData(At(data, i * Stride()), buffer, modifier_, list, transferFlags, first, second);
  });
}

// ---- Type kinds

int ZrMetaBasicType::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList*, unsigned long,
                                  unsigned long, unsigned long) {
  buffer->Put(data, typeId_, 1);
  return 0;
}

int ZrMetaTypeSet::TransferData(void* data, ZrBuffer* buffer, unsigned long, ZrFootPrintList*, unsigned long,
                                unsigned long, unsigned long) {
  auto* set = static_cast<ZrSet*>(data);
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  set->Assign(buffer->GetBase());
  const uint32_t count = set->GetNum();
  buffer->Put(&count, kTypeDWord, 1);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    void* slot = set->Element(i);
    if (slot == nullptr) break;
    void* value = set->GetAccMethod() == ZR_BY_VALUE ? slot : *static_cast<void**>(slot);
    if (buffer->Put(value, typeId_, 1) != 0) ++written;
  }
  return written != count ? ERR_ZR_INTERNAL : 0;
}

int ZrMetaNonPersClassSet::TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags,
                                        ZrFootPrintList* list, unsigned long transferFlags, unsigned long first,
                                        unsigned long second) {
  auto* set = static_cast<ZrSet*>(Cast2ZrSet(data));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  set->Assign(buffer->GetBase());
  ZrMetaType* linked = GetLinkDesc();
  ZrMetaClass* element = linked != nullptr ? linked->Cast2ZrMetaClass() : nullptr;
  const uint32_t count = element != nullptr ? set->GetNum() : 0;
  buffer->Put(&count, kTypeDWord, 1);
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  Outcome outcome;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    void* slot = set->Element(i);
    if (slot == nullptr) break;
    void* value = set->GetAccMethod() == ZR_BY_VALUE ? slot : *static_cast<void**>(slot);
    if (!outcome.Add(element->TransferData(value, buffer, followFlags, list, transferFlags, first, second))) break;
    ++written;
  }
  if (outcome.Result() < 0 || written != count) return ERR_ZR_INTERNAL;
  return outcome.Result();
}

int ZrMetaPersClassSet::TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                                     unsigned long transferFlags, unsigned long first, unsigned long second) {
  auto* set = static_cast<ZrObjectSet*>(Cast2ZrObjectSet(data));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  set->Assign(buffer->GetBase(), nullptr);
  const uint32_t n = set->GetNum();
  const uint32_t e = set->GetExpectedNum();
  buffer->Put(&n, kTypeDWord, 1);
  ReserveReferences(buffer, n > e ? n : e);
  Outcome outcome;
  uint32_t written = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ZrObject* object = nullptr;
    int result = set->baseGet(&object, static_cast<long>(i), ZrSTART, nullptr, nullptr);
    if (result == ERR_ZR_NOT_ALLOWED) break;
    if (!outcome.Add(result)) break;
    result = TransferReferenced(object, buffer, followFlags, list, transferFlags, first, second);
    ++written;
    set->Unget(object, nullptr, nullptr);
    if (!outcome.Add(result)) break;
  }
  if (written < e) buffer->AddBlanks((e - written) * kRefLength);
  return outcome.Result();
}

int ZrMetaOnDemandSet::TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                                    unsigned long transferFlags, unsigned long first, unsigned long second) {
  auto* set = static_cast<ZrObjectSet*>(Cast2ZrObjectSet(data));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = GetLinkDesc();
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  set->Assign(buffer->GetBase(), nullptr);
  const uint32_t n = set->GetNum();
  const uint32_t e = set->GetExpectedNum();
  buffer->Put(&n, kTypeDWord, 1);
  ReserveReferences(buffer, n > e ? n : e);
  Outcome outcome;
  uint32_t written = 0;
  // Each element is taken under the set's own lock (odGet), but that lock
  // is not held across the element's transfer: the transfer loads the
  // element, which takes its object space's lock, and a load fills the
  // sets of an object under that lock, so holding both here inverted the
  // order.
  for (uint32_t i = 0; i < n; ++i) {
    ZrOnDemand od;
    int result = set->odGet(od, static_cast<long>(i), ZrSTART, nullptr, nullptr);
    if (result == ERR_ZR_NOT_ALLOWED) break;
    if (!outcome.Add(result)) break;
    result = element->TransferData(&od, buffer, followFlags, list, transferFlags, first, second);
    ++written;
    set->Unget(od, nullptr, nullptr);
    if (!outcome.Add(result)) break;
  }
  if (written < e) buffer->AddBlanks((e - written) * kRefLength);
  return outcome.Result();
}

int ZrMetaPersContainer::TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                                      unsigned long transferFlags, unsigned long first, unsigned long second) {
  Outcome outcome;
  if (!outcome.Add(ZrMetaClass::TransferData(data, buffer, followFlags, list, transferFlags, first, second)))
    return outcome.Result();
  ZrMetaType* element = GetLinkDesc();
  auto* container = static_cast<ZrBasicContainer*>(GetContainerAddress(static_cast<ZrObject*>(data)));
  const uint32_t count = element != nullptr && container != nullptr ? container->GetNum() : 0;
  buffer->Put(&count, kTypeDWord, 1);
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  if (count == 0) return outcome.Result();
  const bool selfAddressed = factoryRow_ == nullptr && element->GetFactoryRow() == nullptr &&
                             element->Cast2ZrMetaPersClass() != nullptr;
  ZrBasicIterator* at = container->Begin();
  if (at == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (; at->NotDone() != 0; at->Next()) {
    void* value = at->Current();
    if (selfAddressed) value = static_cast<ZrObject*>(value)->GetStartAddress();
    if (!outcome.Add(element->TransferData(value, buffer, followFlags, list, transferFlags, first, second))) break;
  }
  delete at;
  return outcome.Result();
}

int ZrMetaContainerSet::TransferData(void*, ZrBuffer*, unsigned long, ZrFootPrintList*, unsigned long, unsigned long,
                                     unsigned long) {
  return -1;
}

// The cross-database step of one on-demand reference.
int ZrMetaOnDemand::TransferData(void* data, ZrBuffer* buffer, unsigned long followFlags, ZrFootPrintList* list,
                                 unsigned long transferFlags, unsigned long first, unsigned long second) {
  auto* od = static_cast<ZrOnDemand*>(data);
  if (od == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* target = buffer->GetBase();
  const ZrDepthMode depth = buffer->GetDepthMode();
  // 1. Bound to its database (the foreign one, else the target); the target
  // becomes its parent.
  if (od->GetBase() == nullptr && (od->OpenForeignBase() != 0 || od->GetBase() == nullptr)) od->Assign(target);
  od->AssignParent(target);
  ZrRef ref = od->GetRef();
  const bool valid = ref.IsValid() != 0;
  int result = 0;
  // 2. Followed by the depth rule; a reference into another database never.
  if (valid && FollowsOnDemand(depth, followFlags)) {
    if (ref.database != 0) {
      result = kUnresolvedForeign;
    } else {
      ZrFootPrint print;
      if (list != nullptr && list->Get(ref, print) == 0) {
        ref.id = print.target.id;
        od->Assign(target);
      } else {
        ZrObject* object = nullptr;
        result = od->Get(object, nullptr, nullptr, 0);
        if (result >= 0 && object != nullptr) {
          result = TransferThroughManager(target, object, depth, list, transferFlags, first, second);
          if (result >= 0) {
            ref.id = object->GetObjectId();
            od->Assign(object->GetBase());
          }
          od->Unget(object, nullptr, nullptr);
        }
      }
    }
  }
  // 3. Objects already present reported as such.
  if (valid && (transferFlags & kReportPresent) != 0 &&
      ((result == ERR_ZR_OBJECT_DELETED && ref.database == 0) || result == kUnresolvedForeign))
    result = kAlreadyPresent;
  // 4. The database number the target knows the referenced database by.
  if (valid && ref.database == 0 && (transferFlags & kKeepSameDatabase) != 0) {
    // kept as it is
  } else if (valid && ref.database == 0 && od->GetBase() != target && CrossDatabaseReferencesDisabled(target)) {
    // A new reference into the source database, refused by the target's
    // setting (a reference that now names the target's own copy is none).
    if (result >= 0) result = ERR_ZR_FOREIGN_REFERENCE;
  } else if (valid) {
    ZrBase* foreign = od->GetBase();
    if (foreign == nullptr && od->OpenForeignBase() == 0) foreign = od->GetBase();
    short number = 0;
    if (foreign != nullptr && target != nullptr && target->GetDatabaseId(foreign, number, 1) < 0) number = 0;
    ref.database = static_cast<uint16_t>(number);
  }
  // 5. Stored back and written.
  od->nts_SetRef(ref);
  buffer->Put(&ref, kTypeRef, 1);
  return result;
}
