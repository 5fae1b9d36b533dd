// Check-out of a local bucket's objects: one object locked for the current
// transaction under a lock of the user any user (-3), or of the user to be
// authorised (-4) when the resource needs authorisation, and the release of
// the locks of every object a footprint list names; the footprints of a
// transfer stored as persistent footprints; and the persistent lock of a
// loaded object taken again.
#include <new>

#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrwkspstore.h"
#include "zrbuf.h"
#include "zrexcept.h"
#include "zrfootprint.h"
#include "zrlockdesc.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrcheckout.h"
#include "zrobjmgr.h"
#include "zrpropquery.h"
#include "zrstring.h"
#include "zrtrares.h"

namespace {

const int kInvalid = -2002;
const int kNoResource = -4004;
const int kOutOfMemory = -2030;
const int kNotModifiable = -2040;
const int kLockConflict = -2041;
const int kLockNotRestored = -2055;  // "The persistent lock could not be restored."
const int16_t kAnyUser = -3;
const uint16_t kPersistentLockFlag = 0x1;
const uint16_t kCheckOutFlag = 0x2;
const int16_t kUserToAuthorise = -4;

// The lock entry of the lock request for the resource's transaction.
ZrLockDesc CheckOutLock(ZrTransactionResource* resource, const ZrLockSpec* lockSpec) {
  const int16_t user = resource->NeedsAuthorization() != 0 ? kUserToAuthorise : kAnyUser;
  return ZrLockDesc(lockSpec != nullptr ? *lockSpec : ZrLockSpec(), resource->GetTransaction(), user);
}

// What the check-out property records as its workspace: the identifying
// time stamp of the base's one record of that workspace; the time of the
// check-out for a name the base does not record (or records twice).
ZrDateTime CheckOutIdentifier(ZrBase* base, const ZrString& workspaceName) {
  ZrDateTime identifier;
  ZrPersistentWorkspace* record = nullptr;
  int count = 0;
  const int found = workspaceName.IsEmpty() ? -1 : ZrFindWorkspaceRecords(base, workspaceName, record, count);
  if (found >= 0 && count == 1 && record != nullptr) identifier = record->GetWorkspaceId();
  else identifier.Now();
  if (record != nullptr) record->Forget(nullptr, nullptr);
  return identifier;
}

}  // namespace

int ZrLocalBucket::CheckOutObject(ZrRef& ref, const ZrLockSpec* lockSpec, const ZrString& workspaceName) {
  ZrBase* base = registeredBase_;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(Admin());
  ZrObjMgr* objects = admin != nullptr ? admin->GetObjMgr() : nullptr;
  if (base == nullptr || objects == nullptr || lockSpec == nullptr) return kInvalid;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr) return kNoResource;
  if (ref.IsInvalid()) return kInvalid;
  // A user lock outlives the transaction and the process: it is resolved
  // as a persistent lock that records the workspace, the user and the
  // time of the check-out in the database.
  if (lockSpec->IsUserLock() != 0 && lockSpec->GetMode() != NONE) {
    ZrCheckOutRecord record;
    record.time = CheckOutIdentifier(base, workspaceName);
    record.first = workspaceName;
    short user = kAnyUser;
    admin->GetCurrentUser(record.second, user);
    ZrBucket* bucket = this;
    return admin->ResolveObject(resource, ref, lockSpec, nullptr, nullptr, 0, nullptr, 1, bucket, &record);
  }
  // The lock needs the client's rights on the object, as every lock does.
  if (lockSpec->GetMode() != NONE) {
    const int tested = TestLockRights(resource, lockSpec->GetMode(), ref);
    if (tested < 0) return tested;
  }
  ZrLockDesc lock = CheckOutLock(resource, lockSpec);
  // The resource becomes a client of the object with the lock.
  ZrObjectDesc* desc = nullptr;
  ZrLockDesc* useLock = lockSpec->GetMode() != NONE ? &lock : nullptr;
  ZrWatchDesc* watch = nullptr;
  ZrClientInfo* client = nullptr;
  int result = objects->RegisterClient(resource, nullptr, nullptr, ref, desc, useLock, watch, 4, 0, 0, 1, this, client);
  if (result == kNotModifiable) result = kLockConflict;
  return result > 0 ? 0 : result;
}

int ZrLocalBucket::UnCheck(ZrFootPrintList* list, const ZrLockSpec* lockSpec, const ZrCheckOutRecord* record) {
  (void)record;
  ZrBase* base = registeredBase_;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(Admin());
  ZrObjMgr* objects = admin != nullptr ? admin->GetObjMgr() : nullptr;
  if (base == nullptr || objects == nullptr || list == nullptr || lockSpec == nullptr) return kInvalid;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr) return kNoResource;
  ZrLockDesc lock = CheckOutLock(resource, lockSpec);
  for (unsigned long position = 0; position < list->GetCount(); ++position) {
    ZrFootPrint print;
    const int got = list->Get(position, print);
    if (got < 0) return got;
    ZrRef ref = print.source;
    // An object the object manager does not know is read first.
    ZrObjectDesc* known = nullptr;
    if (objects->FindDescriptor(ref, known) < 0) {
      ZrPersClassBuffer buffer(resource, FLAT);
      ZrPersClassBuffer* read = &buffer;
      ZrBucket* bucket = nullptr;
      const int loaded = admin->GetBuf(resource, read, ref, nullptr, nullptr, 4, 0, nullptr, 0, nullptr, nullptr,
                                       nullptr, nullptr, 0x400u, bucket, nullptr);
      if (loaded < 0) return loaded;
    }
    // Releasing a user lock deeply also deletes the object's persistent lock.
    const unsigned short deep = lock.userLock != 0 ? 1 : 0;
    const int released =
        objects->UnLockWatchTreeForThread(resource, nullptr, ref, &lock, nullptr, nullptr, 1, deep);
    if (released < 0) return released;
  }
  return 0;
}

int ZrLocalBucket::StoreFootPrint(ZrTransactionResource* resource, const ZrFootPrint& print) {
  ZrBase* base = registeredBase_;
  ZrAdmin* admin = Admin();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (base == nullptr || registry == nullptr) return kInvalid;
  // The footprint takes the identifier of the object it stands for and
  // names where that object is now.
  ZrObjId id = print.source.id;
  ZrPtr2SurrTuple* tuple = nullptr;
  auto* footPrint = new (std::nothrow) ZrPersistentFootPrint(base, &id, tuple);
  if (footPrint == nullptr) return kOutOfMemory;
  footPrint->newRef = print.target;
  int result = registry->StoreObjects(resource, footPrint, FLAT, nullptr, nullptr, 0);
  if (result > 0) result = 0;
  // The stored footprint leaves memory again.
  ZrObjectSpace& space = registry->GetObjectSpace(footPrint->GetTransactionResource());
  if (space.Remove(id, footPrint) == 0 || space.GetObject(id, 0) != footPrint) delete footPrint;
  return result;
}

int ZrLocalBucket::ConvertFootPrints(ZrFootPrintList* list) {
  ZrMetaPersClass* const classDesc = GetDesc();
  ZrBase* base = registeredBase_;
  ZrAdmin* admin = Admin();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (base == nullptr || registry == nullptr || list == nullptr || classDesc == nullptr) return kInvalid;
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  if (resource == nullptr) return kNoResource;
  // 1. A storage transaction of its own outside a transaction level.
  FileTransactionManager* files = base->InternalTransaction();
  const bool own = files != nullptr && resource->GetLevel() == 0;
  if (own) {
    const int begun = files->Begin(resource, 0, 1);
    if (begun < 0) return begun;
  }
  // 2. From the last footprint to the first; one of another class goes to
  // the bucket of that class.
  int result = 0;
  for (unsigned long position = list->GetCount(); result >= 0 && position > 0; --position) {
    ZrFootPrint print;
    result = list->Get(position - 1, print);
    if (result < 0) break;
    if (print.source.classId.number == classDesc->GetDatabaseClassId().number) {
      result = StoreFootPrint(resource, print);
    } else {
      ZrBucket* bucket = nullptr;
      result = registry->GetBucket(print.source.classId, bucket, 1);
      if (result >= 0 && bucket == nullptr) result = kInvalid;
      if (result >= 0) {
        if (auto* local = dynamic_cast<ZrLocalBucket*>(bucket)) {
          result = local->StoreFootPrint(resource, print);
        } else {
          ZrFootPrintList one;
          result = one.Append(print);
          if (result >= 0) result = bucket->ConvertFootPrints(&one);
        }
      }
    }
    if (result > 0) result = 0;
  }
  // 3.
  if (own) {
    if (result < 0) {
      files->Abort(resource, 0, 1);
    } else {
      const int committed = files->Commit(resource, 0, 1);
      if (committed < 0) result = committed;
    }
  }
  return result;
}

int ZrLocalBucket::QueryPersistentLocks(ZrTransactionResource*, const ZrRef& ref, ZrStoredLock* found, int room,
                                        int& count) {
  count = 0;
  ZrBase* base = registeredBase_;
  if (base == nullptr) return kInvalid;
  ZrPersistentLockAllSet extent(base);
  ZrPersistentProperty* properties[2] = {nullptr, nullptr};
  const int result = ZrFindPersistentProperties(extent, ref, properties, 2, count);
  if (result < 0) return result;
  for (int i = 0; i < count && i < 2; ++i) {
    auto* lock = dynamic_cast<ZrPersistentLock*>(properties[i]);
    if (i < room) {
      found[i] = ZrStoredLock();
      found[i].readable = lock != nullptr;
      if (lock != nullptr) {
        found[i].mode = lock->GetMode();
        found[i].depth = lock->GetDepth();
        found[i].user = lock->GetUserId();
      }
    }
    if (properties[i] != nullptr) properties[i]->Forget(nullptr, nullptr);
  }
  return 0;
}

int ZrLocalBucket::RestorePersistentLock(ZrTransactionResource* resource, ZrRef& ref, ZrPersClassBuffer* buffer,
                                         ZrObjDesc* objectDesc, const ZrLockSpec* requester,
                                         unsigned short& notLocked) {
  (void)objectDesc;
  // 1.
  notLocked = 1;
  ZrBase* base = registeredBase_;
  ZrAdmin* admin = Admin();
  ZrObjMgr* objects = admin != nullptr ? admin->GetObjMgr() : nullptr;
  if (buffer == nullptr || base == nullptr || objects == nullptr) return kInvalid;
  if (resource == nullptr) resource = base->CurrentTransactionResource();
  ZrRecordHeader header;
  buffer->SetPos(0);
  buffer->ReadHeader(header);
  if ((header.properties & kPersistentLockFlag) == 0) return 0;
  // 2. The stored locks of the object, without events meanwhile.
  ZrStoredLock found[2];
  int count = 0;
  ZrExcept* except = base->GetExcept();
  const uint32_t flags = except != nullptr ? except->GetFlags() : 0;
  if (except != nullptr) except->SetFlags(flags & ~1u);
  const int queried = QueryPersistentLocks(resource, ref, found, 2, count);
  if (except != nullptr) except->SetFlags(flags);
  if (queried < 0) return queried;
  // 3. None any more: the object is no longer locked nor checked out.
  if (count == 0) {
    header.properties &= static_cast<uint16_t>(~(kPersistentLockFlag | kCheckOutFlag));
    buffer->SetPos(0);
    buffer->WriteHeader(header);
    buffer->SetPos(ZrRecordHeader::kSize);
    return 0;
  }
  // 4.
  if (count > 1 || !found[0].readable) return kLockNotRestored;
  // 5. The stored lock is the user's; a request that is a user lock or
  // conflicts with it gives up its claim first.
  ZrLockDesc stored(ZrLockSpec(found[0].mode, found[0].depth), nullptr, found[0].user);
  stored.userLock = 1;
  if (requester != nullptr && requester->GetMode() != NONE) {
    ZrLockDesc requested(*requester, resource != nullptr ? resource->GetTransaction() : nullptr, kAnyUser);
    if (requester->IsUserLock() != 0 || stored.CompareOwner(requested) < 0) {
      objects->UnLockWatchTree(resource, ref, &requested, nullptr, nullptr, 1);
      notLocked = 0;
    }
  }
  ZrObjectDesc* desc = nullptr;
  ZrLockDesc* useLock = &stored;
  ZrWatchDesc* watch = nullptr;
  ZrClientInfo* client = nullptr;
  int result = objects->RegisterClient(resource, nullptr, nullptr, ref, desc, useLock, watch, 4, 0, 0, 1, this, client);
  if (result == kNotModifiable) result = kLockConflict;
  return result > 0 ? 0 : result;
}
