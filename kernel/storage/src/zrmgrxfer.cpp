// Transferring an object of another database into this one (object move,
// copy, check-out, check-in and the dictionary's and the base's
// transfers): the registry of the destination gives the object its
// identity here, records the pair (source reference, new reference) in the
// run's foot print list and writes the class's transfer image through the
// class's bucket. Each object goes once per run: a marked object is being
// transferred already, one in the foot print list was transferred earlier.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrbuf.h"
#include "zrchecker.h"
#include "zrbucket.h"
#include "zrerrcodes.h"
#include "zrfootprint.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrmgrcodes.h"
#include "zrobjcodes.h"
#include "zrstoragecodes.h"
#include "zrobject.h"
#include "zrtrares.h"
#include "zrtransaction.h"

namespace {

const int kNoDictionary = -2015;     // there is no dictionary for this database
const int kNotStored = -2017;        // the object was deleted or never stored
const int kClassUnverified = -2001;  // the class description is not verified or incomplete

class Section {
 public:
  explicit Section(ZrMgr* mgr) : mgr_(mgr) { mgr_->BeginCriticalSection(); }
  ~Section() { mgr_->EndCriticalSection(); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  ZrMgr* mgr_;
};

class SpaceGuard {
 public:
  explicit SpaceGuard(ZrObjectSpace& space) : space_(space) { space_.Lock(); }
  ~SpaceGuard() { space_.Unlock(); }
  SpaceGuard(const SpaceGuard&) = delete;
  SpaceGuard& operator=(const SpaceGuard&) = delete;

 private:
  ZrObjectSpace& space_;
};

uint64_t Value(const ZrObjId& id) { return (static_cast<uint64_t>(id.high) << 32) | id.low; }

ZrMgr* RegistryOf(ZrBase* base) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  return admin != nullptr ? admin->GetZrMgr() : nullptr;
}

// Another version of the same class in the same dictionary.
bool SameClassOtherVersion(ZrMetaPersClass* own, ZrMetaPersClass* current) {
  return own != current && own->GetDictionary() == current->GetDictionary() &&
         own->GetDatabaseClassId().number == current->GetDatabaseClassId().number;
}

// The description an object is written by: that of its own layout when it
// is another version of the destination's class in the destination's
// dictionary (an object loaded before a newer version was made), as the
// store writes such an object; the current one would read its members at
// the wrong places. Else the destination's current description.
ZrMetaPersClass* OwnLayoutClass(ZrObject* object, ZrMetaPersClass* current) {
  ZrMetaTypeHandle* handle = object->GetMetaTypeHandle();
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  ZrMetaPersClass* own = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  return own != nullptr && SameClassOtherVersion(own, current) ? own : current;
}

}  // namespace

// The record of an object in this database read with the access flag: 0
// and its properties, or the read's failure.
static int ReadStoredProperties(ZrAdmin* admin, const ZrRef& ref, ZrProperties& properties) {
  ZrBase* base = admin->GetBase();
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  auto* buffer = new ZrPersClassBuffer(resource, FLAT);
  ZrRef asked = ref;
  asked.id.base = 0;
  ZrBucket* bucket = nullptr;
  const int result = admin->Get(buffer, asked, nullptr, nullptr, 1, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                0, bucket);
  if (result >= 0 && buffer != nullptr) {
    ZrRecordHeader header;
    buffer->ReadHeader(header);
    properties = header.GetProperties();
  }
  delete buffer;
  return result;
}

// An id lies within the destination's handed-out ids when it is not null
// and below the next surrogate the destination would hand out.
static bool HandedOut(ZrAdmin* admin, const ZrObjId& id) {
  if (admin == nullptr || Value(id) == 0) return false;
  // A destination that has handed out nothing since its open holds no
  // surrogate in memory yet: its next one is fetched from its counter, so
  // that the ids below it (a workspace's parent's among them) count.
  if (Value(admin->GetCurrentSurr()) == 0) admin->GetNextSurr();
  return Value(id) < Value(admin->GetCurrentSurr());
}

int ZrMgr::IsObjectCheckedOut(ZrBase*, ZrObject* object) {
  if (object == nullptr || admin_ == nullptr || object->IsStored() == 0) return 0;
  // The stored record decides: another process may have checked the
  // object out since it was loaded.
  ZrRef ref;
  object->GetRef(ref);
  ZrProperties stored;
  if (ReadStoredProperties(admin_, ref, stored) < 0) return 0;
  return stored.GetCheckOutProperty() != 0 ? 1 : 0;
}

int ZrMgr::TransferObjects(ZrObject* object, ZrDepthMode depth, ZrFootPrintList*& prints, unsigned short flags,
                           unsigned short* lockMode, void* lockArgument) {
  // 1.
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  ZrBase* sourceBase = object->GetBase();
  if (sourceBase == base) return 0;
  if (base == nullptr || base->GetDictionary() == nullptr) return kNoDictionary;
  if (object->IsStored() == 0) return kNotStored;
  if (object->IsMarked() != 0) return 0;
  if ((flags & ZR_TRANSFER_LOCK_SOURCE) != 0 && (lockMode == nullptr || lockArgument == nullptr))
    return ERR_ZR_ILLEGAL_CALL;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  if (prints == nullptr) prints = new ZrFootPrintList;
  object->SetMark();
  ZrRef source;
  object->GetRef(source);
  const ZrObjId formerId = object->GetObjectId();
  ZrTransactionResource* sourceResource = object->GetTransactionResource();
  ZrMgr* sourceMgr = RegistryOf(sourceBase);
  const bool keepId = (flags & ZR_TRANSFER_KEEP_ID) != 0;
  const bool within = (flags & ZR_TRANSFER_ANY_ID) != 0 || HandedOut(admin_, source.id);
  // Unassigning forgets the class the object was bound to; the class
  // number stays what it was.
  ZrMetaTypeHandle* handle = object->GetMetaTypeHandle();
  auto moveTo = [&](const ZrObjId* id) {
    object->UnAssign();
    // The source's space lets the object go also when it had no resource
    // to forget it through.
    if (sourceMgr != nullptr) sourceMgr->ForgetEntry(nullptr, formerId, object);
    // Under several transactions an object is assigned with its transaction
    // named and none current: the destination resource's transaction.
    ZrTransaction* named = nullptr;
    std::optional<ZrCurrentTransactionScope> noneCurrent;
    if (ZrBase::ZARN() != nullptr && ZrBase::ZARN()->GetTransactionBehavior() == ZrMultipleTransactions) {
      named = resource->GetTransaction();
      noneCurrent.emplace(nullptr);
    }
    const int moved = id != nullptr ? object->AssignWithObjectId(*id, base, named) : object->Assign(base, named);
    // An object the destination refused goes back to its source, into the
    // space of the resource it named (else of the source's current one).
    if (moved < 0 && object->GetBase() == nullptr && sourceBase != nullptr) {
      ZrObjId back = formerId;
      if (sourceResource != nullptr && sourceMgr != nullptr &&
          sourceMgr->AssignObjectId(sourceResource, object, back) >= 0) {
        object->Bind(sourceResource);
        object->SetObjectId(formerId);
      } else {
        object->AssignWithObjectId(formerId, sourceBase, named != nullptr && sourceResource != nullptr
                                                             ? sourceResource->GetTransaction()
                                                             : nullptr);
      }
    }
    if (handle != nullptr && handle != &ZrNoMetaTypeHandle) object->SetMetaTypeHandle(handle);
    return moved;
  };

  // 2. Transferred earlier in this run: the object takes its recorded
  // place (unless a fresh surrogate is what it got there).
  ZrFootPrint earlier;
  if (prints->Get(source, earlier) == 0) {
    const bool fresh = keepId && (flags & ZR_TRANSFER_FRESH_ID) != 0 && within;
    ZrObject* inMemory = nullptr;
    if (!fresh && FindObjectIfInMemory(resource, earlier.target.id, 0, inMemory) == 0) moveTo(&earlier.target.id);
    object->ClearMark();
    return 0;
  }

  // 3.
  int result = 0;
  if (keepId && (flags & ZR_TRANSFER_SKIP_PRESENT) != 0 && admin_->IsStored(resource, source) != 0)
    result = WRN_ZR_ALREADY_IN_DESTINATION;
  // The properties of the record an update replaces: its check-out marks
  // stay until the check-out is released.
  ZrProperties stored;
  bool updating = false;
  if (result == 0 && (flags & ZR_TRANSFER_UPDATE) != 0 && HandedOut(admin_, source.id)) {
    // Only an object whose record here carries the check-out property is
    // updated; its record is read first.
    if (ReadStoredProperties(admin_, source, stored) < 0 || stored.GetCheckOutProperty() == 0)
      result = WRN_ZR_ALREADY_IN_DESTINATION;
    else
      updating = true;
  }
  bool locked = false;
  if (result == 0 && (flags & ZR_TRANSFER_LOCK_SOURCE) != 0) {
    // A check-out lasts beyond the transaction: the user's lock, which the
    // source keeps as a persistent lock with the check-out property.
    result = sourceMgr != nullptr ? sourceMgr->LockObject(source, ZrUserLockSpec::Make(*lockMode, FLAT), lockArgument)
                                  : ERR_ZR_INTERNAL;
    locked = result >= 0;
  }

  // 4. The identity in the destination.
  bool fresh = false;
  ZrObjId freshId;
  if (result >= 0 && result != WRN_ZR_ALREADY_IN_DESTINATION) {
    result = 0;
    if (!keepId || !within) {
      result = moveTo(nullptr);
    } else if ((flags & ZR_TRANSFER_FRESH_ID) != 0) {
      // The image is written under an id of the destination and the object
      // stays the source's. An update of a checked-out record keeps that
      // record's id: a fresh one would leave the record as it was and add
      // a copy of the object beside it.
      object->SetTransactionResource(resource);
      object->SetObjectId(ZrObjId());
      if (updating) freshId = formerId;
      result = AssignObjectId(resource, object, freshId);
      if (result >= 0) {
        object->SetObjectId(freshId);
        fresh = true;
      } else {
        object->SetTransactionResource(sourceResource);
        object->SetObjectId(formerId);
      }
    } else {
      result = moveTo(&formerId);
    }
  }

  // 5. The store of the transfer image. The destination's reader lock
  // comes first: the class's transfer code takes it for the object's sets
  // while the object space is locked here, and a commit takes the object
  // space's lock under the base's lock.
  if (result == 0) {
    MTXChecker reader("ZrMgr::TransferObjects", 0, base);
    Section section(this);
    ZrRef target;
    object->GetRef(target);
    uint32_t storing = 0;
    if (AddToStoreSet(resource, target, storing) != 0) {
      result = WRN_ZR_ALREADY_IN_DESTINATION;
    } else {
      const bool outer = storing == 1;
      // The class's transfer loads the objects it reaches from the source
      // (its object space) while this space is held. Transfers run in both
      // directions between two databases (a check-out and a check-in), so
      // the outermost one enters both spaces in one order, by address; the
      // source's space is then entered again by the loads. A dictionary's
      // loads take its loading section before its space, so a dictionary
      // on either side keeps entering its space through its own loads.
      const bool databases = sourceBase != nullptr && sourceBase->IsDictionary() == 0 && base->IsDictionary() == 0;
      ZrObjectSpace& space = GetObjectSpace(resource);
      ZrObjectSpace* sourceSpace =
          databases && sourceMgr != nullptr && sourceMgr != this
              ? &sourceMgr->GetObjectSpace(sourceBase->CurrentTransactionResource())
              : nullptr;
      if (sourceSpace == &space) sourceSpace = nullptr;
      ZrObjectSpace* firstSpace = &space;
      ZrObjectSpace* secondSpace = sourceSpace;
      if (sourceSpace != nullptr && std::less<ZrObjectSpace*>()(sourceSpace, &space))
        std::swap(firstSpace, secondSpace);
      if (outer) {
        firstSpace->Lock();
        if (secondSpace != nullptr) secondSpace->Lock();
      }
      ZrPtr2SurrTuple* entry = nullptr;
      int found = 0;
      space.nts_IsInList(target.id, entry, found);
      ZrBucket* bucket = nullptr;
      ZrMetaPersClass* cls = nullptr;
      if (found == 0 || entry == nullptr) {
        result = ERR_ZR_OBJECT_NOT_ASSIGNED;
      } else if (GetBucket(target.classId, bucket, 1) < 0 || bucket == nullptr) {
        result = ERR_ZR_CLASS_UNUSABLE;
      } else if (bucket->GetClassDesc(target.classId, cls, 0) < 0 || cls == nullptr) {
        result = ERR_ZR_CLASS_DESC_MISSING;
      } else if (cls->IsLinkedOrPrepared() == 0) {
        result = kClassUnverified;
      } else {
        cls = OwnLayoutClass(object, cls);
        entry->handle = cls->GetOwnHandle();
        object->SetMetaTypeHandle(cls->GetOwnHandle());
        if ((flags & (ZR_TRANSFER_LOCK_SOURCE | ZR_TRANSFER_UPDATE | ZR_TRANSFER_KEEP_DBNUM)) == 0 &&
            sourceBase != nullptr) {
          short number = 0;
          if (sourceBase->GetDatabaseId(base, number, 1) >= 0) target.database = static_cast<uint16_t>(number);
        }
        prints->Append(ZrFootPrint(source, target));
        entry->word = static_cast<uint16_t>(entry->word | static_cast<uint16_t>(stored));
        entry->flags |= 0x1;
        result = StoreTransferredObject(resource, object, entry, depth, prints, flags, lockMode, lockArgument);
        entry->flags &= static_cast<uint16_t>(~0x1);
      }
      if (outer) {
        EndStoreSet(resource);
        if (secondSpace != nullptr) secondSpace->Unlock();
        firstSpace->Unlock();
      }
    }
  }

  // 6. A failed transfer gives the source lock back.
  if (result < 0 && locked && sourceMgr != nullptr) {
    ZrFootPrintList one;
    one.Append(ZrFootPrint(source, source));
    sourceMgr->CheckInObjects(&one, ZrUserLockSpec::Make(*lockMode, FLAT), nullptr);
  }
  // 7. A fresh surrogate was only the image's: the object is the source's
  // again.
  if (fresh) {
    ForgetEntry(resource, freshId, object);
    object->SetTransactionResource(sourceResource);
    object->SetObjectId(formerId);
  }
  // 8.
  object->ClearMark();
  return result;
}

int ZrMgr::StoreTransferredObject(ZrTransactionResource* resource, ZrObject* object, ZrPtr2SurrTuple* entry,
                                  ZrDepthMode depth, ZrFootPrintList* prints, unsigned short flags,
                                  unsigned short* lockMode, void* lockArgument) {
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrRef ref;
  object->GetRef(ref);
  ZrBucket* bucket = nullptr;
  if (GetBucket(ref.classId, bucket, 1) < 0 || bucket == nullptr) return ERR_ZR_CLASS_UNUSABLE;
  ZrMetaPersClass* cls = nullptr;
  if (bucket->GetClassDesc(ref.classId, cls, 0) < 0 || cls == nullptr) return ERR_ZR_CLASS_DESC_MISSING;
  if (entry != nullptr && entry->handle != nullptr) {
    ZrMetaType* own = entry->handle->GetClassDesc();
    ZrMetaPersClass* ownClass = own != nullptr ? own->Cast2ZrMetaPersClass() : nullptr;
    if (ownClass != nullptr && SameClassOtherVersion(ownClass, cls)) cls = ownClass;
  }
  if (cls->IsLinkedOrPrepared() == 0) return kClassUnverified;
  if (resource == nullptr) resource = admin_ != nullptr && admin_->GetBase() != nullptr
                                          ? admin_->GetBase()->CurrentTransactionResource()
                                          : nullptr;
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  // The bracket of a store: an internal file transaction when no level of
  // the resource is open.
  ZrBase* base = admin_->GetBase();
  FileTransactionManager* files = base != nullptr ? base->InternalTransaction() : nullptr;
  const bool own = files != nullptr && resource->GetLevel() == 0;
  if (own) {
    const int begun = files->Begin(resource, 0, 1);
    if (begun < 0) return begun;
  }
  ZrObjId id = ref.id;
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(resource, id, cls->GetVariableCount(), cls->GetFixedTotal(), exists, depth);
  ref.classId = cls->GetDatabaseClassId();
  ZrRecordHeader header(ref, ZrProperties{entry != nullptr ? static_cast<uint16_t>(entry->word) : uint16_t(0)});
  buffer.WriteHeader(header);
  const unsigned long mode = lockMode != nullptr ? *lockMode : 0;
  int answer = cls->TransferData(cls->GetObjectAddress(object), &buffer, 0, prints, flags, mode,
                                 reinterpret_cast<uintptr_t>(lockArgument));
  int result = answer < 0 ? answer : 0;
  // An entry read from an older stored version is written back in it.
  if (result >= 0 && entry != nullptr && entry->mark != -1 &&
      static_cast<uint16_t>(entry->mark) != cls->GetClassId().version) {
    ZrMetaPersClass* storedClass = nullptr;
    const ZrClassId storedId(ref.classId.number, static_cast<uint16_t>(entry->mark));
    result = bucket->GetClassDesc(storedId, storedClass, 1);
    if (result >= 0 && storedClass == nullptr) result = ERR_ZR_CLASS_DESC_MISSING;
    if (result >= 0) result = ConvertObject(resource, object, ref, storedClass, &buffer, 2, 0);
  }
  if (result >= 0) {
    auto* local = dynamic_cast<ZrLocalAdmin*>(admin_);
    result = local != nullptr ? local->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket)
                              : admin_->Store(&buffer, ref, nullptr, nullptr, bucket);
  }
  if (result >= 0 && Value(object->GetObjectId()) == 0) object->SetObjectId(ref.id);
  result = EndBracket(own ? files : nullptr, result, ref, nullptr, nullptr, resource, 0);
  if (result < 0) return result;
  return answer;
}

void ZrMgr::DropFootPrints(ZrFootPrintList*& prints) {
  delete prints;
  prints = nullptr;
}
