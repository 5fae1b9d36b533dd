// The storage path of object buffers of a local database: storing a buffer
// as a new or updated record of the data file (with the retry when the
// record was recycled), deleting an object's record flat or with its
// sub-objects, reading a record into a buffer with the class checks, the
// lock-and-watch resolution of one object and its tree, and the
// read-consistency check. Every record operation passes the replicator
// switch, which runs it under the data file's lock; the object buffer's
// image is the data file's record header room followed by the 12-byte
// stored record header and the class images.
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "adam.h"
#include "bkserrcodes.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbucklock.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrbuflst.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrdbevents.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zridxserv.h"
#include "zrindexmp.h"
#include "zrobjcodes.h"
#include "zrlists.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrmgrcodes.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjmgr.h"
#include "zrondemand.h"
#include "zrrepswitch.h"
#include "zrrights.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrstorepathcodes.h"
#include "zrsysclass.h"
#include "zrtls.h"
#include "zrsubobjq.h"
#include "zrtrares.h"
#include "zrwalker.h"
#include "zrwatch.h"

namespace {

// Flag bits of a store.
const uint32_t kStoreWithRecordId = 0x10000000;  // the reference carries the record id to update
const uint32_t kStoreForceWrite = 0x4;
const uint32_t kStoreIndexFlags = 0x202;
const uint32_t kStoreSkipWrite = 0x200;
// Running-mode bits read by the path.
const unsigned short kRunNoAccessTest = 0x0001;
const unsigned short kRunRebuild = 0x0002 | 0x0200;
const unsigned short kRunRefreshDelete = 0x2000;
// Resource flag counted as running-mode bit 0x0200.
const uint32_t kResourceRebuild = 0x10000;
// The class attribute of a class that keeps no all-set.
const uint16_t kClassAbstract = 0x04;
// The stored-object mark of the record header's property word.
const uint16_t kPropertyStored = 0x8000;
// Read flags.
const uint32_t kReadForced = 0x1;
const uint32_t kReadNoExtract = 0x2;
const uint32_t kReadPreload = 0x4;
const uint32_t kReadAskPreload = 0x8;
const uint32_t kReadSubObjects = 0x20;  // a lock or watch with depth
const uint32_t kReadConvert = 0x100;
const unsigned short kLockNone = 1015;

bool NoLock(ZrAdmin::Lock lock) {
  return lock == nullptr || lock == reinterpret_cast<ZrAdmin::Lock>(-1) || lock->GetMode() == kLockNone;
}
bool NoWatch(ZrAdmin::Watch watch) {
  return watch == nullptr || watch == reinterpret_cast<ZrAdmin::Watch>(-1) || watch->watchMode == 0;
}


// The record image of a buffer: the header room, the header and the data.
uint32_t RecordLength(const ZrPersClassBuffer* buffer) {
  const ZrBufInfo* info = buffer->GetBufInfo();
  return info != nullptr ? info->prefixLength + info->dataLength : 0;
}

ZrTLS* ThisThread() { return ZrTLSMine(); }

// Depth rules of a sub-object reference: shallow takes embedded ones only,
// no-on-demand skips on-demand ones.
bool TakesDepth(int depth, uint16_t entryFlags) {
  if (depth == FLAT) return false;
  if (depth == SHALLOW && (entryFlags & ZR_SUBOBJ_EMBEDDED) == 0) return false;
  if (depth == NO_ONDEMAND && (entryFlags & ZR_SUBOBJ_ONDEMAND) != 0) return false;
  return true;
}

// Running-mode bits that suppress the sub-object queue of a store.
const unsigned short kRunNoSubObjects = 0x0040;
const unsigned short kRunRebuildImage = 0x0200;
const unsigned short kRunReorganise = 0x0002;

// The references of a record image, collected by the class's walk into a
// queue of the class (each entry with the member that holds it). The image
// keeps its position.
int CollectReferences(ZrMetaPersClass* persClass, ZrPersClassBuffer* image, ZrSubObjQueue& queue) {
  const uint32_t at = image->GetPosition();
  image->SetHeaderSize();
  ZrBufferWalker walker;
  walker.SetCurrentBuffer(image);
  ZrSubObjQueuePosition position;
  const int result = persClass->CollectSubObjects(&walker, &queue, &position, 0, 0);
  image->SetPos(at - static_cast<uint32_t>(image->GetBaseOffset()));
  return result < 0 ? result : 0;
}

// A queue of references as the descriptor's sub-object queue: a member
// with modifier bit 0x08 marks an embedded part (0x8), an on-demand
// reference or a set element 0x200. Each entry keeps its member's handle.
void InstallSubObjects(ZrSubObjQueue& queue, ZrObjDesc* desc) {
  std::vector<ZrSubObjEntry> entries;
  ZrSubObjQueuePosition read;
  if (queue.InitR(queue.GetClass(), &read) == 0) {
    ZrMember* member = nullptr;
    ZrRef ref;
    uint32_t flags = 0;
    while (queue.GetNextEntry(read, member, ref, flags) == 0)
      entries.push_back(ZrSubObjEntry{ref, static_cast<uint16_t>(flags & (ZR_SUBOBJ_EMBEDDED | ZR_SUBOBJ_ONDEMAND)),
                                      ZrSubObjQueue::MemberHandle(member)});
  }
  desc->SwapSubObjQueue(entries);
}

// The descriptor's sub-object queue as a queue of the class, appended to
// `queue`.
void QueueOfEntries(const ZrObjDesc* desc, ZrSubObjQueue& queue) {
  ZrSubObjQueuePosition at{queue.GetSize()};
  for (const ZrSubObjEntry& entry : desc->GetSubObjQueue())
    if (queue.AddEntry(at, ZrSubObjQueue::MemberOf(entry.member), entry.ref) != 0) break;
}

// The collected references as the descriptor's new sub-object queue; the
// bucket carries the object's depth locks and watches from the references
// of the queue held before onto the new ones. A lock refused there puts the
// queue held before back, which names the references the locks still
// stand on; the refusal is the result.
int ReplaceSubObjects(ZrTransactionResource* resource, ZrLocalBucket* bucket, ZrSubObjQueue& references,
                      ZrObjDesc* desc) {
  if (bucket == nullptr) {
    InstallSubObjects(references, desc);
    return 0;
  }
  std::vector<ZrSubObjEntry> held = desc->GetSubObjQueue();
  ZrSubObjQueue previous(references.GetClass());
  QueueOfEntries(desc, previous);
  InstallSubObjects(references, desc);
  const int result = bucket->AdjustSubObjLockWatch(resource, desc, &references, &previous);
  if (result < 0) desc->SwapSubObjQueue(held);
  return result;
}

// The version of the object's newest store queued before `op` (a delete's
// version keeps the references of the object as it was and is passed
// over), where the object's depth locks and watches stand, or null when
// they stand on the outermost descriptor's references. `below` becomes the
// version of the newest of those stores below the level of `op`'s version,
// or the outermost descriptor.
const ZrObjDesc* EarlierStore(const ZrStoreDeleteOp* op, ZrObjDesc* version, const ZrObjDesc*& below) {
  const ZrObjDesc* standing = nullptr;
  below = version->GetObjectDesc();
  for (const ZrStoreDeleteOp* earlier = op->GetOlder(); earlier != nullptr; earlier = earlier->GetOlder()) {
    const ZrObjDesc* stored = earlier->GetObjectDesc();
    if (stored == nullptr || stored == version || earlier->Kind() == ZR_OP_DELETE) continue;
    if (standing == nullptr) standing = stored;
    if (stored->GetLevel() < version->GetLevel()) {
      below = stored;
      break;
    }
  }
  return standing;
}

// The object's newest queued operation, whose version, when it keeps a
// sub-object queue, takes the references the object's depth locks and
// watches stand on: a delete's, so that the commit leaves them with the
// object and its unlock finds them; a store's, which carries them from
// there. `version` is null without a queued operation; `below` as for
// EarlierStore.
ZrStoreDeleteOp* TakeStandingReferences(ZrTransactionResource* resource, const ZrRef& ref, ZrObjDesc*& version,
                                        const ZrObjDesc*& below) {
  ZrStoreDeleteQueue* queue = resource != nullptr ? resource->GetStoreDeleteQueue() : nullptr;
  ZrStoreDeleteOp* op = queue != nullptr ? queue->NewestOfObject(ref.id) : nullptr;
  version = op != nullptr ? op->GetObjectDesc() : nullptr;
  if (version == nullptr || !version->HasStateFlags(ZR_DESC_SUBOBJ_QUEUE)) return op;
  if (const ZrObjDesc* standing = EarlierStore(op, version, below)) {
    std::vector<ZrSubObjEntry> entries = standing->GetSubObjQueue();
    version->SwapSubObjQueue(entries);
  }
  return op;
}

// The queued operation keeps what its version's references add to those
// of `below` and what they drop.
void KeepLevelChange(ZrStoreDeleteOp* op, const ZrObjDesc* version, const ZrObjDesc* below,
                     ZrMetaPersClass* persClass) {
  auto added = std::make_unique<ZrSubObjQueue>(persClass);
  auto dropped = std::make_unique<ZrSubObjQueue>(persClass);
  QueueOfEntries(version, *added);
  QueueOfEntries(below, *dropped);
  added->RemoveCommon(*dropped);
  op->SetQueues(added->IsEmpty() ? nullptr : added.release(), dropped->IsEmpty() ? nullptr : dropped.release());
}

// A store queued at an open level: the level's version of the object takes
// the references of the queued image as its sub-object queue, and the
// object's depth locks and watches follow them at once, from the
// references they stand on: those of the version of the object's newest
// earlier store in the levels, else those of its outermost descriptor.
// The queued operation keeps what the version's references add to those
// the object had below the store's level and what they drop, so that an
// abort of the level takes the locks and watches off the added ones and
// puts them back on the dropped ones.
int AdjustLevelSubObjects(ZrTransactionResource* resource, ZrLocalBucket* bucket, ZrMetaPersClass* persClass,
                          ZrPersClassBuffer* image, const ZrRef& ref) {
  if (bucket == nullptr) return 0;
  ZrObjDesc* version = nullptr;
  const ZrObjDesc* below = nullptr;
  ZrStoreDeleteOp* op = TakeStandingReferences(resource, ref, version, below);
  if (version == nullptr || !version->HasStateFlags(ZR_DESC_SUBOBJ_QUEUE)) return 0;
  ZrSubObjQueue references(persClass);
  int result = CollectReferences(persClass, image, references);
  if (result != 0) return result;
  result = ReplaceSubObjects(resource, bucket, references, version);
  KeepLevelChange(op, version, below, persClass);
  return result;
}

// The store just queued for the object at the level, taken back out of
// the resource's queue, and the level's version of the object made for it
// dropped with it.
// Takes back the object's outermost version of the level that a store
// made and no queued operation holds, with the transaction lock it took:
// the object is as free for other transactions as before the store.
void EndUnqueuedVersion(ZrTransactionResource* resource, ZrObjDesc* version, int16_t level) {
  ZrTransObjDesc* made = version != nullptr ? version->AsTransObjDesc() : nullptr;
  if (made == nullptr || made->GetLevel() != level || made->GetParent() == nullptr ||
      made->GetParent()->AsTransObjDesc() != nullptr)
    return;
  made->Withdraw(resource);
}

void WithdrawLevelStore(ZrTransactionResource* resource, const ZrRef& ref, int16_t level) {
  ZrStoreDeleteQueue* queue = resource != nullptr ? resource->GetStoreDeleteQueue() : nullptr;
  ZrStoreDeleteOp* op = queue != nullptr ? queue->NewestOfObject(ref.id) : nullptr;
  ZrObjDesc* version = op != nullptr ? op->GetObjectDesc() : nullptr;
  if (op == nullptr || op->Kind() == ZR_OP_DELETE || !queue->Withdraw(op)) return;
  EndUnqueuedVersion(resource, version, level);
}

// The references of a record image as the descriptor's new sub-object
// queue.
int RebuildSubObjects(ZrMetaPersClass* persClass, ZrPersClassBuffer* image, ZrObjectDesc* desc) {
  if (persClass == nullptr || image == nullptr || desc == nullptr) return 0;
  ZrSubObjQueue queue(persClass);
  const int result = CollectReferences(persClass, image, queue);
  if (result < 0) return result;
  InstallSubObjects(queue, desc);
  return 0;
}

// The references of an image read for the object as the descriptor's
// sub-object queue. The object's locks and watches with depth follow them
// when it holds any; a refused lock leaves the queue as it was and the
// read goes on.
int LoadSubObjects(ZrTransactionResource* resource, ZrLocalBucket* bucket, ZrMetaPersClass* persClass,
                   ZrPersClassBuffer* image, ZrObjectDesc* desc) {
  if (desc->GetLocks().empty() && desc->GetWatches().empty()) return RebuildSubObjects(persClass, image, desc);
  ZrSubObjQueue references(persClass);
  const int result = CollectReferences(persClass, image, references);
  if (result != 0) return result;
  ReplaceSubObjects(resource, bucket, references, desc);
  return 0;
}

}  // namespace

// ---- Public operations

int ZrLocalAdmin::Store(ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch, ZrBucket*& bucket) {
  Resource resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  return StoreBuffer(resource, buffer, ref, lock, watch, 0, 0, bucket);
}

int ZrLocalAdmin::StoreBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch,
                              int operation, uint32_t flags, ZrBucket*& bucket) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  return switch_->ReplicateStore(resource, buffer, ref, lock, watch, operation, flags, bucket);
}

int ZrLocalAdmin::Delete(ZrRef& ref, int depth, Lock lock, Watch watch, unsigned short flag, ZrBucket*& bucket) {
  Resource resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  return DeleteBuffer(resource, ref, depth, lock, watch, 0, flag, bucket);
}

int ZrLocalAdmin::DeleteBuffer(Resource resource, ZrRef& ref, int depth, Lock lock, Watch watch, int operation,
                               unsigned short flag, ZrBucket*& bucket) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  const int result = switch_->ReplicateDelete(resource, ref, depth, lock, watch, operation, flag, bucket);
  return result == ERR_ZR_DELETED_OBJECT ? ZR_WARN_OBJECT_DELETED : result;
}

int ZrLocalAdmin::Get(ZrPersClassBuffer*& buffer, ZrRef& ref, Lock lock, Watch watch, unsigned short access,
                      unsigned short flag, void* collection, unsigned long count, ZrRef* further, int* results,
                      Lock furtherLock, Watch furtherWatch, uint32_t flags, ZrBucket*& bucket) {
  Resource resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  flags |= access != 0 ? 0x400u : 0x408u;
  return GetBuf(resource, buffer, ref, lock, watch, access, flag, collection, count, further, results, furtherLock,
                furtherWatch, flags, bucket, nullptr);
}

// ---- Buckets and references

namespace {

// The bucket of the reference's class: the given one when its class number
// matches, else the registry's (created on demand).
int FindBucket(ZrAdmin* admin, const ZrRef& ref, ZrBucket*& bucket) {
  if (bucket != nullptr) {
    // A local bucket tells by its own class, which every description it
    // answers for shares the number of: the dictionary is not asked on
    // each read.
    if (ZrLocalBucket* local = LocalBucketOf(bucket)) {
      if (local->HoldsClassNumber(ref.classId.number)) return 0;
    } else {
      ZrMetaPersClass* held = nullptr;
      if (bucket->GetClassDesc(ref.classId, held, 0) == 0 && held != nullptr &&
          held->GetDatabaseClassId().number == ref.classId.number)
        return 0;
    }
  }
  bucket = nullptr;
  ZrMgr* registry = admin->GetZrMgr();
  if (registry == nullptr) return ERR_ZR_NO_CLASS;
  return registry->GetBucket(ref.classId, bucket, 1);
}

// The bucket's access test of a delete (1), store (2) or load (4, 0 when
// no lock is asked) of the object of `ref`: class locks of other
// transactions and the client's class right. A class right that falls short
// (-2310) and comes with attribute rights is widened by those whose range
// the object lies in, and the access is tested on the widened flags.
int TestBucketAccess(ZrBucket* bucket, ZrTransactionResource* resource, unsigned short accessBits, const ZrRef& ref) {
  auto* local = LocalBucketOf(bucket);
  if (local == nullptr) return 0;
  void* rights = nullptr;
  const int result = local->TestAccess(resource, accessBits, &rights, nullptr);
  if (result != ERR_ZR_PERMISSION_DENIED || rights == nullptr) return result;
  return ZrClientClassRight::TestObject(static_cast<ZrClientClassRight*>(rights), accessBits, resource, &ref);
}

// The persistent class of the reference through its bucket.
int ClassOf(ZrBucket* bucket, const ZrRef& ref, ZrMetaPersClass*& persClass) {
  persClass = nullptr;
  auto* local = LocalBucketOf(bucket);
  int result = local != nullptr ? local->GetClassDesc(ref, persClass, 0)
                                : bucket->GetClassDesc(ref.classId, persClass, 0);
  if (result == 0 && persClass == nullptr) return ERR_ZR_NO_CLASS;
  return result;
}

// The class whose layout a record image of the class id `id` has: `cls`
// when it is of that version, else the description of exactly that
// version. A bucket answers its class's oldest or current description for
// any version, whose members lie elsewhere in the image of another
// version: the keys of the image would be read at the wrong places.
ZrMetaPersClass* LayoutClass(ZrBucket* bucket, const ZrClassId& id, ZrMetaPersClass* cls) {
  if (cls == nullptr || bucket == nullptr || cls->GetDatabaseClassId().version == id.version) return cls;
  ZrMetaPersClass* exact = nullptr;
  if (bucket->GetClassDesc(id, exact, 1) != 0 || exact == nullptr ||
      exact->GetDatabaseClassId().number != id.number || exact->GetDatabaseClassId().version != id.version)
    return cls;
  if (exact->IsLinkedOrPrepared() == 0 && (exact->Prepare() != 0 || exact->IsLinkedOrPrepared() == 0)) return cls;
  return exact;
}

// The layout class of a stored record image.
ZrMetaPersClass* ImageClass(ZrBucket* bucket, ZrPersClassBuffer* image, ZrMetaPersClass* cls) {
  if (image == nullptr || cls == nullptr) return cls;
  ZrRecordHeader header;
  image->SetPos(0);
  image->ReadHeader(header);
  if (header.classNumber != cls->GetDatabaseClassId().number) return cls;
  return LayoutClass(bucket, ZrClassId(header.classNumber, header.classVersion), cls);
}

// ---- The object manager's descriptors

ZrObjectDesc* FindDesc(ZrObjMgr* manager, const ZrRef& ref) {
  ZrObjectDesc* desc = nullptr;
  return manager->FindDescriptor(ref, desc) == 0 ? desc : nullptr;
}

// Registers the resource as a client with the access (taking the object's
// stamp as the one it saw); the calling thread keeps the descriptor
// occupied. 2701 for a new descriptor. A refused registration (a lock that
// conflicts) leaves the descriptor as this call found it: its callers give
// up at once, and an occupation kept by a thread that goes on to other
// objects held every other thread's access to the object off until that
// thread touched it again (each of them waiting out its attempts).
int RegisterWith(ZrObjMgr* manager, ZrTransactionResource* resource, const ZrRef& ref, ZrObjectDesc*& desc,
                 unsigned short access, ZrBucket* bucket) {
  int occupied = -1;
  ZrLockDesc* lock = nullptr;
  ZrWatchDesc* watch = nullptr;
  ZrClientInfo* client = nullptr;
  const int result = manager->RegisterClient(resource, nullptr, &occupied, ref, desc, lock, watch, access, 0, 0, 1,
                                             LocalBucketOf(bucket), client);
  if (result < 0 && occupied == 0 && desc != nullptr) desc->Release(nullptr);
  return result;
}

// Applies a lock and a watch request to an occupied descriptor, spread from
// the parent's object when one is given.
int ApplyLockWatch(ZrObjectDesc* desc, ZrTransactionResource* resource, const ZrLockSpec* lock,
                   const ZrWatchSpec* watch, unsigned short access, ZrObjectDesc* parent) {
  ZrTransaction* owner = resource != nullptr ? resource->GetTransaction() : nullptr;
  ZrLockDesc lockDesc(lock != nullptr ? *lock : ZrLockSpec(), owner, -3);
  ZrWatchDesc watchDesc(watch != nullptr ? *watch : ZrWatchSpec(), owner);
  if (parent != nullptr) lockDesc.target = parent;
  ZrLockDesc* useLock = lock != nullptr && lock->GetMode() != NONE ? &lockDesc : nullptr;
  ZrWatchDesc* useWatch = watch != nullptr && watch->watchMode != 0 ? &watchDesc : nullptr;
  if (useWatch != nullptr && useWatch->mode == 0x2) useWatch->mode = 0x3;
  ZrClientInfo* client = nullptr;
  return desc->LockWatch(resource, useLock, useWatch, access, 0, 0, 0, parent, client);
}

// The user of a check-out's persistent lock: the user to be authorised
// (-4) when the resource needs authorisation, else any user (-3).
int16_t PersistentLockUser(ZrTransactionResource* resource) {
  return resource != nullptr && resource->NeedsAuthorization() != 0 ? -4 : -3;
}

}  // namespace

namespace {

// The most buffer prefix a level 0 store of a new object keeps aside while
// its extent entry tells whether the identifier is new.
const uint16_t kPrefixKept = 64;

// The record of an object as the extent of its class holds it, found by
// the object's identifier alone: the descriptor is not asked, as its
// record may be the one just found wanting. `known`, when given, is the
// bucket of the reference's class, which the caller found already.
int FindRecordInExtent(ZrAdmin* admin, ZrTransactionResource* resource, ZrRef& ref, ZrBucket* known = nullptr) {
  ZrBucket* bucket = known;
  if (ref.classId.number == 0) return ERR_ZR_DELETED_OBJECT;
  if (bucket == nullptr && FindBucket(admin, ref, bucket) != 0) return ERR_ZR_DELETED_OBJECT;
  auto* local = LocalBucketOf(bucket);
  if (local == nullptr) return ERR_ZR_DELETED_OBJECT;
  ZrRef found = ref;
  const int result = local->RefreshObjRef(resource, found);
  if (result < 0) return result;
  ref.id.base = found.id.base;
  return 0;
}

// The record id of a delete need not be this database's (a restore or a
// replica replays the ids of the database the stream comes from), and the
// descriptor made from it knows no other: the object's own record is looked
// up by its id, and then in the extent. True when another record was found;
// the reference and the descriptor take it.
bool OwnRecordOf(ZrLocalAdmin* admin, ZrTransactionResource* resource, ZrRef& ref, ZrObjectDesc* desc) {
  ZrRef own = ref;
  own.id.base = 0;
  const int refreshed = admin->RefreshObjRef(resource, own, nullptr);
  if (refreshed != 0 || own.id.base < 2 || own.id.base == ref.id.base) {
    own.id.base = 0;
    if (FindRecordInExtent(admin, resource, own) != 0) own.id.base = 0;
  }
  if (own.id.base < 2 || own.id.base == ref.id.base) return false;
  ref.id.base = own.id.base;
  if (desc != nullptr) desc->SetRecordId(own.id.base);
  return true;
}

// The index services keep the entries of an open level in the view of the
// resource of the calling thread's transaction; a resource that is not
// that one would reach another's view, so its objects enter and leave the
// extents at its outermost commit.
bool HasLevelView(ZrBase* base, ZrTransactionResource* resource) {
  return base != nullptr && resource != nullptr && ZrIndexService::ViewResource(base) == resource;
}

}  // namespace

int ZrLocalAdmin::RefreshObjRef(Resource resource, ZrRef& ref, ZrObjDesc*) {
  // The object manager's descriptor knows the record and class of an object
  // in use; any other object is looked up in the extent of its class.
  ZrObjectDesc* desc = objMgr_ != nullptr ? FindDesc(objMgr_, ref) : nullptr;
  return LookUpRecord(resource, ref, desc, nullptr);
}

int ZrLocalAdmin::LookUpRecord(Resource resource, ZrRef& ref, ZrObjectDesc* desc, ZrBucket* known) {
  if (desc != nullptr) {
    if (ref.classId.number == 0) ref.classId = desc->GetRef().classId;
    if (desc->GetRecordId() >= 2) {
      ref.id.base = desc->GetRecordId();
      return 0;
    }
  }
  if (ref.classId.number == 0) return ERR_ZR_DELETED_OBJECT;
  // A known bucket is taken when it holds the reference's class.
  ZrBucket* bucket = known;
  if (FindBucket(this, ref, bucket) != 0) return ERR_ZR_DELETED_OBJECT;
  auto* local = LocalBucketOf(bucket);
  if (local == nullptr) return ERR_ZR_DELETED_OBJECT;
  ZrRef found = ref;
  const int result = local->RefreshObjRef(resource, found);
  if (result < 0) return result;
  ref.id.base = found.id.base;
  if (found.classId.number != 0) ref.classId = found.classId;
  return 0;
}

// ---- Store

namespace {

// The buffer of the object at the level for a read: the one the resource
// holds, else a new one; a buffer of a deleted object gives -2017.
int RegisterForRead(ZrPersClassBuffer* buffer, unsigned short& found, ZrObjId& id, unsigned short& exists,
                    short level) {
  // One pass through the collection (mode 0, then mode 2, took two).
  return buffer->Register(found, id, exists, level, ZR_BUFREG_READ, 0);
}

// A record image read for its old keys: a buffer of its own, in no
// resource's list.
class StoredImage : public ZrPersClassBuffer {
 public:
  explicit StoredImage(uint16_t prefix) : ZrPersClassBuffer(nullptr, SHALLOW) {
    info_.Init(8, prefix, 0);
    Adopt(&info_);
  }
  ~StoredImage() override { Abandon(); }

 private:
  ZrBufInfo info_;
};

}  // namespace

int ZrLocalAdmin::QueueOperation(Resource resource, int16_t level, ZrLocalBucket* bucket, ZrPersClassBuffer* buffer,
                                 const ZrRef& ref, ZrObjectDesc* desc, unsigned short kind) {
  // A resource without a queue (a batch resource, a remote base) keeps no
  // work of a deeper level: the store or delete is refused before anything
  // is written, as the level's internal records and member index changes
  // are. Without a descriptor there is no version to queue.
  ZrStoreDeleteQueue* queue = resource != nullptr ? resource->GetStoreDeleteQueue() : nullptr;
  if (queue == nullptr || desc == nullptr) return ERR_ZR_INTERNAL;
  int made = 0;
  const unsigned short access = kind == 2 ? ZR_DESC_ACCESS_DELETE : ZR_DESC_ACCESS_WRITE;
  ZrObjDesc* version = desc->MakeVersion(resource, level, access, made, desc->FindClient(resource));
  if (version == nullptr) return made < 0 ? made : ERR_ZR_OUT_OF_MEMORY;
  const int queued = kind == 2 ? queue->AddDelete(level, bucket, nullptr, ref, version)
                               : queue->AddStore(level, bucket, *buffer, ref, version, kind);
  // A refused queueing (no memory) leaves no version behind.
  if (queued < 0) EndUnqueuedVersion(resource, version, level);
  return queued;
}

int ZrLocalAdmin::PreloadReference(Resource resource, ZrRef& ref, ZrObjectDesc*, ZrPersClassBuffer*& image) {
  image = nullptr;
  if (ref.id.base < 2) return ERR_ZR_DELETED_OBJECT;
  // The stored image itself, read into a buffer of the caller's outside
  // the resource's buffers (the object's own buffer may hold the image
  // being stored): the old keys and sub-objects come from it.
  ADAM* file = switch_->GetDataFile();
  auto* stored =
      new (std::nothrow) StoredImage(static_cast<uint16_t>(file != nullptr ? file->GetRecordHeaderSize() : 0));
  ZrBufInfo* info = stored != nullptr ? stored->GetBufInfo() : nullptr;
  if (info == nullptr || info->data == nullptr) {
    delete stored;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  uint32_t length = 0;
  ZrADAMChecker checker(ref.id, ref.classId.number);
  int result = switch_->ReadRecord(resource, ref.id.base, length, info->data, &checker);
  if (result < 0) {
    delete stored;
    return result == ERR_ZR_RECORD_RECYCLED || result == BLK_CORRUPT ? ERR_ZR_DELETED_OBJECT : result;
  }
  info->SetDataLength(length);
  stored->SetDataLen(length);
  image = stored;
  return 0;
}

int ZrLocalAdmin::WriteObjectBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch,
                                    int operation, uint32_t flags, ZrBucket*& bucket) {
  if (buffer == nullptr || buffer->GetBufInfo() == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // 1.
  unsigned short running = base_ != nullptr ? base_->GetRunningMode() : 0;
  if (resource != nullptr && (resource->GetFlagWord() & kResourceRebuild) != 0) running |= 0x0200;
  // 2.
  if (ref.classId.number == 0 || (ref.id.base < 2 && (flags & kStoreWithRecordId) != 0)) {
    ZrRef refreshed = ref;
    if (RefreshObjRef(resource, refreshed, nullptr) == 0) ref = refreshed;
  }
  if (ref.classId.number == 0) return ERR_ZR_NO_CLASS;
  // A store at a deeper level ends in the level's queue, which looks the
  // object up in its table of newest operations, and a new object's
  // registration looks for its descriptor: both places, far apart in
  // large tables, are fetched while the bucket, the class and the access
  // are asked for (the object manager's store asked for them before it
  // wrote the image).
  if (operation == 0) PrefetchStore(resource, ref);
  // 3.
  int result = FindBucket(this, ref, bucket);
  if (result != 0) return result;
  // 4.
  if ((running & kRunNoAccessTest) == 0) {
    result = TestBucketAccess(bucket, resource, ZR_ACCESS_STORE, ref);
    if (result != 0) return result;
  }
  // 5.
  ZrRecordHeader header;
  buffer->ReadHeader(header);
  ref.classId.version = header.classVersion;
  ZrMetaPersClass* persClass = nullptr;
  result = ClassOf(bucket, ref, persClass);
  if (result != 0) return result;
  // The keys of the image are read by the class of its version.
  ZrMetaPersClass* const keyClass = LayoutClass(bucket, ref.classId, persClass);
  // The member indexes find their buckets through the resource: without
  // one the record would be written without its keys.
  if (resource == nullptr && (persClass->GetNumIndexMPs() != 0 || keyClass->GetNumIndexMPs() != 0))
    return ERR_ZR_NO_RESOURCE;
  // 6.
  ZrObjectDesc* desc = nullptr;
  int registered = 0;
  if (operation == 0) {
    registered = RegisterWith(objMgr_, resource, ref, desc, 2, bucket);
    if (registered < 0) return registered;
  } else {
    desc = FindDesc(objMgr_, ref);
  }
  const bool created = registered == ZR_NEW_OBJECT_DESC;
  // 7.
  bool isNew = !((header.properties & kPropertyStored) != 0 ||
                 (created && (flags & kStoreWithRecordId) != 0 && ref.id.base >= 2));
  if (!created && desc != nullptr && desc->GetRecordId() >= 2 && !desc->IsDeleted()) {
    if (ref.id.base < 2) ref.id.base = desc->GetRecordId();
    isNew = false;
  }
  if (desc != nullptr && desc->IsDeleted()) isNew = true;
  if (!isNew && ref.id.base < 2) isNew = true;
  // An update asked for: one that finds no record to update writes a new
  // one below.
  const bool updateAsked = !isNew;
  // A new object (neither loaded nor marked as the stored object's copy)
  // for an identifier whose record the class's extent holds already: a
  // second record would leave the extent and the stored record as they
  // were, the new values lost and the new keys naming a record no extent
  // knows. The extent takes an identifier once (-2028, as its unique index
  // answers); refused before anything is written, whether the identifier
  // carries a record id or not. A rebuild and a reorganisation enter
  // stored objects again and are not asked.
  // A store queued at a deeper level that enters a new object into the
  // extents at once asks its own class's all-set first: an insert that
  // succeeds shows the identifier absent, which the lookup would have
  // answered, and leaves only the base classes to the entry below; any
  // other answer (the identifier there, or no insert made) is asked by the
  // lookup as before.
  const int16_t level = resource != nullptr ? static_cast<int16_t>(resource->GetLevelCount()) : 0;
  bool ownExtentEntered = false;
  // A new object written at once (level 0) is asked of its own class's
  // all-set by the insert of its entry, right after its new record: an
  // insert that succeeds shows the identifier absent, which the lookup
  // would have answered; any other answer asks the lookup then, and a
  // refusal takes the new record back and leaves the buffer as it came.
  bool extentAskedByInsert = false;
  // Whether the resource holds the index services' view, asked once.
  std::optional<bool> levelView;
  auto hasLevelView = [&] {
    if (!levelView) levelView = HasLevelView(base_, resource);
    return *levelView;
  };
  // A new object whose identifier its class's extent was found not to hold,
  // or an update that finds no record: a level 0 store that fails after its
  // new record was written takes the record and the entries it made back,
  // as a refusal before the write leaves nothing.
  bool identifierNew = false;
  const uint32_t recordGiven = ref.id.base;
  // The record the extent named for the identifier before the write (0:
  // none), and what a descriptor the store did not make (an object in
  // memory) knew of the stored record: a store taken back leaves both.
  uint32_t heldRecord = 0;
  const uint16_t kStoreMarks = ZR_DESC_INDEXED | ZR_DESC_DELETED | ZR_DESC_STORED;
  const uint32_t descRecord = desc != nullptr ? desc->GetRecordId() : 0;
  const ZrClassId descClass = desc != nullptr ? desc->GetRef().classId : ZrClassId();
  const uint16_t descVersion = desc != nullptr ? desc->GetStoredVersion() : 0;
  const uint16_t descMarks = desc != nullptr ? static_cast<uint16_t>(desc->GetStateFlags() & kStoreMarks) : 0;
  if (operation == 0 && isNew && created && (header.properties & kPropertyStored) == 0 &&
      (running & kRunRebuild) == 0 && !ZrIsReorganisationRunning()) {
    // The test of step 9's new object, with isNew holding.
    const bool newObject = !(created && desc != nullptr && !desc->IsDeleted() && desc->GetRecordId() >= 2 &&
                             desc->GetRecordId() == ref.id.base);
    if (level > 0 && newObject && hasLevelView() && LocalBucketOf(bucket) != nullptr &&
        (persClass->GetClassAttributes() & kClassAbstract) == 0 &&
        persClass->GetDatabaseClassId().number == ref.classId.number) {
      ZrRef entering = ref;
      LocalBucketOf(bucket)->EnterNewObjRef(resource, entering, ownExtentEntered);
    }
    const ZrBufInfo* info = buffer->GetBufInfo();
    extentAskedByInsert = level == 0 && newObject && LocalBucketOf(bucket) != nullptr &&
                          (persClass->GetClassAttributes() & kClassAbstract) == 0 &&
                          persClass->GetDatabaseClassId().number == ref.classId.number && info != nullptr &&
                          info->data != nullptr && info->prefixLength <= kPrefixKept;
    ZrRef entered = ref;
    const int looked =
        !ownExtentEntered && !extentAskedByInsert ? FindRecordInExtent(this, resource, entered, bucket) : 1;
    if (looked == 0 && entered.id.base >= 2) {
      // The descriptor made for this store goes with the resource's
      // registration, whatever the flags: one kept registered would tell
      // the next store of the identifier in this transaction that the
      // object is the transaction's own, and that store, not asked here,
      // would write a second record (a descriptor without a record id) or
      // update the stored record with its image (one holding the record
      // id the refused buffer carried).
      objMgr_->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
      return ERR_ZR_UNIQUE_KEY;
    }
    // A descriptor made for this store that stands for the stored object
    // (its reference carries the record id, as an object in memory deleted
    // in the transaction and stored again carries it) is taken back as a
    // new object's where the extent was found not to hold the identifier.
    identifierNew = newObject || looked == ERR_ZR_DELETED_OBJECT;
  }
  // The stored image tells the old keys and sub-objects; a record that is
  // gone makes the store a new one.
  // The keys of the stored image are the old keys of the object.
  const bool indexed = keyClass->GetNumIndexMPs() != 0;
  auto* local = LocalBucketOf(bucket);
  // The class of the stored image's version, whose keys the indexes hold.
  ZrMetaPersClass* oldKeyClass = keyClass;
  // The object that carries the key images, made only where an old key
  // image is built or the member indexes are written: a store queued at a
  // deeper level does neither.
  std::optional<ZrObject> keyedObject;
  const ZrObjId keyedId = ref.id;
  auto keyed = [&]() -> ZrObject& {
    if (!keyedObject) {
      keyedObject.emplace();
      keyedObject->SetObjectId(keyedId);
    }
    return *keyedObject;
  };
  int prepared = 0;
  // A foot print written over the record of an object that moved: that
  // object, of another class, leaves the extents and the member indexes
  // of its class here with the update.
  const bool footprint = ref.classId.number == ZrADAMChecker::FootprintClassId();
  ZrRef replaced;
  ZrBucket* replacedBucket = nullptr;
  ZrMetaPersClass* replacedClass = nullptr;
  std::optional<ZrObject> replacedKeys;
  // The stored image of the record an update rewrites, and that record's
  // id: an update that fails after the write gives the record its image
  // back.
  std::unique_ptr<ZrPersClassBuffer> storedImage;
  uint32_t storedRecord = 0;
  // A locked object whose descriptor keeps its references (none so far) may
  // have the lock of a new reference refused once the record is written.
  const bool lockedQueue = level == 0 && desc != nullptr && desc->HasStateFlags(ZR_DESC_SUBOBJ_QUEUE) &&
                           !desc->GetLocks().empty();
  if (!isNew && (persClass->GetNumIdxDescs() != 0 || indexed || persClass->GetNumIndexMPs() != 0 || footprint ||
                 (desc != nullptr && desc->HasSubObjects()) || lockedQueue)) {
    ZrPersClassBuffer* image = nullptr;
    int preloaded = PreloadReference(resource, ref, desc, image);
    if (preloaded == ERR_ZR_DELETED_OBJECT) {
      // The record id need not be this database's: an object transferred
      // from another database (a workspace's check-in) carries the id of
      // its record there. The object's own record is looked up by its id;
      // taken for new, the store left the old record and its keys behind.
      ZrRef own = ref;
      own.id.base = 0;
      const int refreshed = RefreshObjRef(resource, own, nullptr);
      // A descriptor made from this very reference knows no other record:
      // the extent is asked.
      if (refreshed == 0 && own.id.base == ref.id.base) {
        own.id.base = 0;
        if (FindRecordInExtent(this, resource, own) != 0) own.id.base = 0;
      }
      if (own.id.base >= 2 && own.id.base != ref.id.base) {
        ref.id.base = own.id.base;
        preloaded = PreloadReference(resource, ref, desc, image);
      }
    }
    if (preloaded == ERR_ZR_DELETED_OBJECT) isNew = true;
    if (preloaded == 0 && local != nullptr) {
      oldKeyClass = ImageClass(bucket, image, keyClass);
      if (oldKeyClass->GetNumIndexMPs() != 0) prepared = local->BuildKeyImage(resource, oldKeyClass, image, &keyed());
    }
    if (preloaded == 0 && footprint && prepared == 0) {
      ZrRecordHeader stored;
      image->SetPos(0);
      image->ReadHeader(stored);
      replaced = ZrRef(ref.id, ref.database, ZrClassId(stored.classNumber, stored.classVersion));
      ZrMetaPersClass* cls = nullptr;
      if (stored.classNumber != ref.classId.number && FindBucket(this, replaced, replacedBucket) == 0 &&
          ClassOf(replacedBucket, replaced, cls) == 0) {
        replacedClass = LayoutClass(replacedBucket, replaced.classId, cls);
        auto* own = LocalBucketOf(replacedBucket);
        if (replacedClass->GetNumIndexMPs() != 0 && own != nullptr) {
          replacedKeys.emplace();
          replacedKeys->SetObjectId(ref.id);
          prepared = own->BuildKeyImage(resource, replacedClass, image, &*replacedKeys);
        }
      }
    }
    if (preloaded == 0 && !footprint) {
      storedImage.reset(image);
      storedRecord = ref.id.base;
    } else {
      delete image;
    }
  }
  // 8.
  ZrRecordHeader written(ref, ZrProperties{static_cast<uint16_t>(header.properties | kPropertyStored)});
  buffer->WriteHeader(written);
  int finished = 0;
  // 9. A deeper level queues the store with the object's version of the
  // level; a call from the queue is done.
  if (prepared != 0) {
    finished = prepared;
  } else if (level > 0) {
    // The queued kind tells a change set new objects from changed ones: an
    // object whose descriptor, made anew for this store, took the record
    // id its reference carries is a stored one (the outermost flush decides
    // about the record again).
    const bool newObject = isNew && !(created && desc != nullptr && !desc->IsDeleted() && desc->GetRecordId() >= 2 &&
                                      desc->GetRecordId() == ref.id.base);
    // A new object joins the extents of its class and base classes at
    // once, in the resource's view of them: a walk at this level shows it,
    // an abort of the level takes it out again, and the outermost commit,
    // which drops that view, enters it with its record.
    if (operation == 0) {
      const bool enters = newObject && hasLevelView();
      finished = !enters               ? 0
                 : ownExtentEntered ? IndexBaseClassMembers(resource, persClass, ref)
                                    : IndexClassMembers(resource, persClass, ref, flags, bucket);
      // A store that fails after its entries (an extent that could not take
      // one, a base class's or the class's own, a queueing that found no
      // memory, or a refused depth lock) takes them back from the level's
      // view: left, the extents showed an object the level never stored.
      // An entry naming another record stays, and so do the entries of an
      // earlier store of the object queued in the levels, which stand for
      // that store.
      auto takeBackEntries = [&] {
        ZrStoreDeleteQueue* queue = resource->GetStoreDeleteQueue();
        const ZrStoreDeleteOp* earlier = queue != nullptr ? queue->NewestOfObject(ref.id) : nullptr;
        if (ownExtentEntered || earlier == nullptr || earlier->Kind() == ZR_OP_DELETE)
          UnindexClassMembers(resource, persClass, ref, true);
      };
      if (finished < 0 && enters) takeBackEntries();
      if (finished >= 0) {
        ZrBufInfo* info = buffer->GetBufInfo();
        void* const infoDesc = info->objectDesc;
        const uint16_t infoDeleted = info->flags & ZR_BUF_DELETED;
        finished = QueueOperation(resource, level, local, buffer, ref, desc, newObject ? 1 : 0);
        if (finished < 0 && enters) takeBackEntries();
        // 13. The object's depth locks and watches follow the references
        // of the level's image at once. A lock refused there takes the
        // store back out of the level's queue with the version it made:
        // left there, the commit wrote the store that answered a failure.
        if (finished >= 0 && (running & (kRunNoSubObjects | kRunRebuildImage)) == 0) {
          finished = AdjustLevelSubObjects(resource, local, persClass, buffer, ref);
          if (finished < 0) {
            WithdrawLevelStore(resource, ref, level);
            info->objectDesc = infoDesc;
            info->flags = static_cast<uint16_t>((info->flags & ~ZR_BUF_DELETED) | infoDeleted);
            if (enters) takeBackEntries();
          }
        }
      }
      // A failed store leaves the buffer with the header it came with.
      if (finished < 0) buffer->WriteHeader(header);
    }
  } else {
    unsigned char prefix[kPrefixKept];
    int32_t prefixBytes = 0;
    bool prefixKept = false;
    // The buffer's prefix, where the record's write leaves the record's own
    // header: an update that gives the record its stored image back puts
    // it back too.
    const ZrBufInfo* kept = buffer->GetBufInfo();
    if (storedImage && kept->data != nullptr && kept->prefixLength <= kPrefixKept) {
      prefixBytes = kept->data->Get(prefix, 0, kept->prefixLength);
      prefixKept = true;
    }
    // Whether the update wrote the record in place.
    bool rewritten = false;
    // 10. The update loop.
    if (!isNew) {
      for (int rounds = 0;; ++rounds) {
        if ((flags & kStoreForceWrite) != 0 ||
            ((running & kRunRebuild) == 0 && (flags & kStoreSkipWrite) == 0)) {
          ZrADAMChecker checker(ref.id, ref.classId.number);
          result = switch_->UpdateRecord(resource, ref.id.base, RecordLength(buffer), buffer->GetBIData(), &checker);
          rewritten = result >= 0;
        } else {
          result = 0;
        }
        if (result == ERR_ZR_RECORD_RECYCLED || result == BLK_CORRUPT) {
          const uint32_t tried = ref.id.base;
          if (desc != nullptr && desc->GetRecordId() >= 2 && desc->GetRecordId() != tried && rounds < 8) {
            ref.id.base = desc->GetRecordId();
            continue;
          }
          ref.id.base = 0;
          ZrRef refreshed = ref;
          if (rounds < 8 && RefreshObjRef(resource, refreshed, nullptr) == 0 && refreshed.id.base >= 2 &&
              refreshed.id.base != tried) {
            ref.id.base = refreshed.id.base;
            continue;
          }
          // The record id need not be this database's (a restore or a
          // replica replays the ids of the database the stream comes
          // from), and the descriptor made from it knows no other: the
          // object's own record is looked up in the extent by its id.
          refreshed = ref;
          refreshed.id.base = 0;
          if (rounds < 8 && FindRecordInExtent(this, resource, refreshed) == 0 && refreshed.id.base >= 2 &&
              refreshed.id.base != tried) {
            ref.id.base = refreshed.id.base;
            if (desc != nullptr) desc->SetRecordId(refreshed.id.base);
            continue;
          }
          isNew = true;
          result = 0;
        } else if (result < 0) {
          result = base_ != nullptr ? base_->MapOperationalErrorCodes(result) : result;
          if ((result == ERR_ZR_RECORD_RECYCLED || result == ERR_ZR_DELETED_OBJECT) && desc != nullptr &&
              desc->HasStateFlags(ZR_DESC_STORED)) {
            isNew = true;
            result = 0;
          }
        }
        break;
      }
      // 12.
      if (result >= 0 && !isNew) {
        const bool sameVersion = desc == nullptr || desc->GetStoredVersion() == ref.classId.version;
        if ((flags & 0x2) != 0 || (sameVersion && (flags & kStoreForceWrite) == 0)) {
          if ((flags & kStoreIndexFlags) != 0) result = IndexClassMembers(resource, persClass, ref, flags, bucket);
        } else {
          result = UnindexClassMembers(resource, persClass, ref);
          if (result >= 0) result = IndexClassMembers(resource, persClass, ref, flags, bucket);
        }
      }
      if (result >= 0 && !isNew && replacedClass != nullptr) {
        if (replacedKeys && replacedKeys->GetKeyImage() != nullptr)
          result = LocalBucketOf(replacedBucket)->IndexStoredObject(resource, replacedClass, &*replacedKeys);
        const int left = result >= 0 ? UnindexClassMembers(resource, replacedClass, replaced) : 0;
        if (left < 0) result = left;
        // The foot print enters its own extent, where a reference without
        // the record's id finds it.
        if (result >= 0) result = IndexClassMembers(resource, persClass, ref, flags, bucket);
      }
    }
    // 11. A new record.
    uint32_t newRecord = 0;
    // The extent entries that named the record that went, taken out for
    // those of the new record.
    bool heldEntriesOut = false;
    if (result >= 0 && isNew) {
      uint32_t id = 0;
      // The header of step 8 stands unless the update loop changed the
      // reference since.
      if (written.low != ref.id.low || written.high != ref.id.high || written.baseWord != ref.id.base ||
          written.database != ref.database || written.classNumber != ref.classId.number ||
          written.classVersion != ref.classId.version) {
        written = ZrRecordHeader(ref, ZrProperties{static_cast<uint16_t>(header.properties | kPropertyStored)});
        buffer->WriteHeader(written);
      }
      // An update that found no record writes a new one, for a descriptor
      // made by this store or one registered before (an object in memory
      // whose record went by another road): where the extent does not hold
      // the identifier (a replayed or restored record id of another
      // database), or names the record that went, that record and what
      // follows it are all the store leaves, and a failure below takes them
      // back as for a new object.
      if (updateAsked && operation == 0 && (running & kRunRebuild) == 0 && !ZrIsReorganisationRunning()) {
        ZrRef absent = ref;
        absent.id.base = 0;
        const int held = FindRecordInExtent(this, resource, absent, bucket);
        identifierNew = held == ERR_ZR_DELETED_OBJECT || held == 0;
        if (held == 0) heldRecord = absent.id.base;
      }
      // The buffer's prefix, where the new record's write leaves the
      // record's own header: a refusal below puts it back, and so does the
      // taking back of a record whose extent entries failed.
      const ZrBufInfo* info = buffer->GetBufInfo();
      prefixKept = extentAskedByInsert || (info->data != nullptr && info->prefixLength <= kPrefixKept);
      if (prefixKept)
        prefixBytes = buffer->GetBufInfo()->data->Get(prefix, 0, buffer->GetBufInfo()->prefixLength);
      result = switch_->NewRecord(resource, id, RecordLength(buffer), buffer->GetBIData());
      if (result < 0) {
        result = base_ != nullptr ? base_->MapOperationalErrorCodes(result) : result;
      } else if (extentAskedByInsert) {
        ZrRef entering = ref;
        entering.id.base = id;
        local->EnterNewObjRef(resource, entering, ownExtentEntered);
        ZrRef entered = ref;
        if (!ownExtentEntered && FindRecordInExtent(this, resource, entered, bucket) == 0 && entered.id.base >= 2) {
          // The identifier's record is there already: the new record goes
          // again, the buffer gets its header back and the store is
          // refused, as before the write.
          const int removed = switch_->DeleteRecord(resource, id, nullptr);
          buffer->GetBufInfo()->data->Put(prefix, 0, prefixBytes);
          buffer->WriteHeader(header);
          // The descriptor made for this store goes, as for a refusal
          // before the write.
          objMgr_->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
          if (removed < 0) return base_ != nullptr ? base_->MapOperationalErrorCodes(removed) : removed;
          return ERR_ZR_UNIQUE_KEY;
        }
      }
      if (result >= 0) {
        result = 0;
        ref.id.base = id;
        newRecord = id;
        if (desc != nullptr) desc->SetRecordId(id);
        // An update whose record went and whose new record has another id:
        // the extents' entries for the identifier name the record that
        // went (an entry the identifier has is not entered again), so the
        // identifier alone would find that record, or the object that took
        // its id; they go, and the new record's come.
        int indexed = 0;
        if (heldRecord >= 2 && heldRecord != id) {
          ZrRef held = ref;
          held.id.base = heldRecord;
          heldEntriesOut = true;
          indexed = UnindexClassMembers(resource, persClass, held, true);
        }
        if (indexed >= 0) {
          indexed = ownExtentEntered ? IndexBaseClassMembers(resource, persClass, ref)
                                     : IndexClassMembers(resource, persClass, ref, flags, bucket);
        }
        if (indexed < 0) {
          ref.id.base = 0;
          if (desc != nullptr) desc->SetRecordId(0);
          result = indexed;
          if (!identifierNew) {
            // Where nothing below takes the new record back, it goes here
            // with its id, and so do the extent entries that name it: left,
            // it stood for nothing, and the object's next store in the
            // transaction, its descriptor without a record id, wrote a
            // second record for the identifier. The buffer gets its header
            // back, as at a refusal.
            ZrRef entered = ref;
            entered.id.base = id;
            UnindexClassMembers(resource, persClass, entered, true);
            const int removed = switch_->DeleteRecord(resource, id, nullptr);
            if (prefixKept) buffer->GetBufInfo()->data->Put(prefix, 0, prefixBytes);
            buffer->WriteHeader(header);
            newRecord = 0;
            if (removed < 0) result = base_ != nullptr ? base_->MapOperationalErrorCodes(removed) : removed;
          }
        }
      }
    }
    // 13.
    bool referencesReplaced = false;
    // Whether a lock the new references need was refused (the queue and
    // the locks stay as they were).
    bool referencesFailed = false;
    if (result >= 0 && desc != nullptr && (running & (kRunNoSubObjects | kRunRebuildImage)) == 0 &&
        (desc->HasStateFlags(ZR_DESC_SUBOBJ_QUEUE) || (running & kRunReorganise) != 0)) {
      // The new references replace the descriptor's queue, and the
      // object's depth locks and watches follow them: onto the references
      // added, off those dropped. A lock refused there fails the store.
      ZrSubObjQueue references(persClass);
      int rebuilt = CollectReferences(persClass, buffer, references);
      if (rebuilt == 0) rebuilt = ReplaceSubObjects(resource, local, references, desc);
      if (rebuilt < 0) result = rebuilt;
      referencesReplaced = rebuilt >= 0;
      referencesFailed = rebuilt < 0;
    }
    const bool descUpdated = result >= 0 && desc != nullptr;
    if (descUpdated) {
      desc->SetRecordId(ref.id.base);
      desc->SetClassId(ref.classId);
      desc->SetStoredVersion(ref.classId.version);
      if (isNew || desc->HasStateFlags(ZR_DESC_INDEXED) || (running & kRunRebuild) != 0)
        desc->SetStateFlags(ZR_DESC_INDEXED);
      // 14.
      desc->ClearStateFlags(ZR_DESC_DELETED);
      desc->SetStateFlags(ZR_DESC_STORED);
    }
    // The member indexes: a new record's keys go in; an update changes
    // the keys that differ from those of the stored image.
    const bool oldKeys = keyedObject && keyedObject->GetKeyImage() != nullptr;
    // Whether the key changes failed (and went back).
    bool keysFailed = false;
    if (result >= 0 && local != nullptr && (indexed || oldKeys) &&
        (isNew || oldKeys || (running & kRunRebuild) != 0)) {
      // An update's key changes are noted: a key an index refuses (a
      // unique index that holds it for another object) takes back those
      // made before it, of every path, and the old keys stand.
      std::optional<ZrIndexChanges> changes;
      if (!isNew) changes.emplace();
      // Without an old key image every key goes in, and the new image
      // would go with the object made here: the keys need no object then.
      if (oldKeys && oldKeyClass == keyClass) {
        keyed().SetObjectId(ref.id);
        result = local->IndexBuffer(resource, keyClass, buffer, &keyed());
      } else {
        // The old keys of another version's image are not this version's
        // to compare with: they all go, and the new ones come.
        if (oldKeys) {
          keyed().SetObjectId(ref.id);
          result = local->IndexStoredObject(resource, oldKeyClass, &keyed());
        }
        if (result >= 0 && indexed)
          result = local->InsertBufferKeys(resource, keyClass, buffer, ref.id);  // with a new record's id
      }
      keysFailed = result < 0;
      if (keysFailed && changes)
        changes->TakeBack(resource, storedImage && storedRecord == ref.id.base ? storedImage.get() : nullptr);
    }
    if ((keysFailed || referencesFailed) && rewritten && !isNew && storedImage && storedRecord == ref.id.base) {
      // An update whose keys an index refused, or whose new references a
      // lock refused, once its record was written gives the record its
      // stored image back inside the same file transaction: the old keys
      // (which a refused reference leaves unchanged) stand, and the record,
      // the descriptor's references and what it knows of the stored record
      // agree with them again. The buffer gets its header back, as at a
      // refusal.
      ZrADAMChecker checker(ref.id, ref.classId.number);
      const int restored = switch_->UpdateRecord(resource, ref.id.base, RecordLength(storedImage.get()),
                                                 storedImage->GetBIData(), &checker);
      if (referencesReplaced) {
        ZrSubObjQueue references(persClass);
        if (CollectReferences(persClass, storedImage.get(), references) == 0)
          ReplaceSubObjects(resource, local, references, desc);
      }
      if (descUpdated) {
        desc->SetRecordId(descRecord);
        desc->SetClassId(descClass);
        desc->SetStoredVersion(descVersion);
        desc->ClearStateFlags(kStoreMarks);
        desc->SetStateFlags(descMarks);
      }
      if (prefixKept) buffer->GetBufInfo()->data->Put(prefix, 0, prefixBytes);
      buffer->WriteHeader(header);
      if (restored < 0) result = base_ != nullptr ? base_->MapOperationalErrorCodes(restored) : restored;
    }
    if (result < 0 && newRecord >= 2 && identifierNew) {
      // The new record stands for nothing now (a member index refused its
      // key, the extents or the references could not take it): the keys
      // were taken back by their insert, the extent entries and the record
      // go here inside the same file transaction, the buffer gets its
      // header back, and the descriptor made for this store goes, as at a
      // refusal before the write. A base class's extent that held the
      // identifier before (another object's record) keeps its entry, and
      // so do the extents where the new record took the id of the record
      // that went, which they named before the write.
      ZrRef entered = ref;
      entered.id.base = newRecord;
      if (newRecord != heldRecord) UnindexClassMembers(resource, persClass, entered, true);
      if (heldEntriesOut) {
        // The entries that named the record that went come again.
        entered.id.base = heldRecord;
        IndexClassMembers(resource, persClass, entered, flags, bucket);
      }
      const int removed = switch_->DeleteRecord(resource, newRecord, nullptr);
      if (prefixKept) buffer->GetBufInfo()->data->Put(prefix, 0, prefixBytes);
      buffer->WriteHeader(header);
      ref.id.base = recordGiven;
      if (created) {
        if (desc != nullptr) desc->SetRecordId(0);
        objMgr_->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
      } else if (desc != nullptr) {
        // A descriptor registered before the store knows again what it
        // knew of the stored record, and the registration of step 6 goes
        // as at step 17.
        desc->SetRecordId(descRecord);
        desc->SetClassId(descClass);
        desc->SetStoredVersion(descVersion);
        desc->ClearStateFlags(kStoreMarks);
        desc->SetStateFlags(descMarks);
        if ((flags & kStoreWithRecordId) != 0) objMgr_->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
        else desc->Release(nullptr);
      }
      if (removed < 0) return base_ != nullptr ? base_->MapOperationalErrorCodes(removed) : removed;
      return result;
    }
    // The object in memory learns its record: a later store updates it.
    if (result >= 0 && newRecord >= 2 && mgr_ != nullptr) mgr_->NoteRecordId(resource, ref.id);
    // The object's stamp rises once the store stands: a store taken back
    // (its keys or references refused) changed nothing another client of
    // an optimistic transaction has to find in conflict.
    if (result >= 0 && descUpdated) desc->StampClient(desc->FindClient(resource));
    finished = result;
  }
  // 15. The bucket traces the store once, when the record is written (a
  // new object is an insert for class watches), with the stored image for
  // the watchers' update notes. A store queued at a deeper level is traced
  // by the write at its commit: a second note to the transaction's own
  // watches while a remote client waits for that commit's reply could be
  // read in its place.
  if (finished >= 0 && local != nullptr && level == 0) {
    local->TraceAction(resource, ref, ZR_ACTION_STORE, nullptr, nullptr, desc, nullptr, isNew ? 1 : 0, FLAT, 0,
                       buffer);
  }
  // 16.
  if (finished >= 0 && (!NoLock(lock) || !NoWatch(watch))) UnlockWatch(ref, lock, watch, nullptr);
  // 17. The descriptor may go with its last client: its record is read
  // before.
  const bool unrecorded = desc != nullptr && desc->GetRecordId() < 2;
  if (operation == 0) {
    if ((flags & kStoreWithRecordId) != 0) objMgr_->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
    else if (desc != nullptr) desc->Release(nullptr);
  }
  if (finished >= 0 && created && unrecorded && level == 0) return ERR_ZR_NO_STORED_RECORD;
  return finished;
}

// ---- Delete

namespace {
// The persistent foot print's number, the last of the kernel's own classes.
const uint16_t kLastKernelClass = 99;
}  // namespace

int ZrLocalAdmin::StoreDeletionMark(const ZrRef& ref) {
  // The kernel's own classes are never marked: deleting a mark would
  // leave a mark of the mark behind.
  if (base_ == nullptr || ref.classId.number <= kLastKernelClass) return 0;
  // By identifier and class: the record id is this database's own, and the
  // parent the mark is carried to keeps the object under another.
  ZrRef named(ZrObjId(0, ref.id.low, ref.id.high), ref.database, ref.classId);
  auto* mark = new (std::nothrow) ZrDeletedProperty(named);
  if (mark == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = mark->Assign(base_, nullptr);
  if (result >= 0) result = mark->Store(FLAT, nullptr, nullptr);
  mark->Forget(nullptr, nullptr);
  return result < 0 ? result : 0;
}

int ZrLocalAdmin::DeleteObjectBuffer(Resource resource, ZrRef& ref, int depthMode, Lock lock, Watch watch,
                                     int operation, uint32_t flags, ZrBucket*& bucket) {
  // 1.
  const unsigned short running = base_ != nullptr ? base_->GetRunningMode() : 0;
  if (ref.classId.number == 0 || ref.id.base < 2 || (running & kRunRefreshDelete) != 0 ||
      (resource != nullptr && (resource->GetModelFlags() & 0x40) != 0)) {
    ZrRef refreshed = ref;
    if (RefreshObjRef(resource, refreshed, nullptr) == 0) ref = refreshed;
  }
  if (ref.classId.number == 0) return ERR_ZR_NO_CLASS;
  int result = FindBucket(this, ref, bucket);
  if (result != 0) return result;
  ZrMetaPersClass* persClass = nullptr;
  result = ClassOf(bucket, ref, persClass);
  if (result != 0) return result;
  // As for a store: the record goes only with its keys.
  if (resource == nullptr && persClass->GetNumIndexMPs() != 0) return ERR_ZR_NO_RESOURCE;
  // 2.
  result = TestBucketAccess(bucket, resource, ZR_ACCESS_DELETE, ref);
  if (result != 0) return result;
  // 3.
  ZrObjectDesc* desc = nullptr;
  if (operation == 0) {
    result = RegisterWith(objMgr_, resource, ref, desc, 1, bucket);
    if (result < 0) return result;
  } else {
    desc = FindDesc(objMgr_, ref);
  }
  auto finish = [&](int code) {
    if (operation == 0) objMgr_->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
    return code;
  };
  if (desc != nullptr && desc->IsDeleted()) return finish(ERR_ZR_DELETED_OBJECT);
  if (desc != nullptr && desc->GetRecordId() >= 2 && ref.id.base < 2) ref.id.base = desc->GetRecordId();
  const int16_t level = resource != nullptr ? static_cast<int16_t>(resource->GetLevelCount()) : 0;
  // 4. A descriptor that holds no sub-objects learns them from the stored
  // image: a deep delete in a process that never read the object reaches
  // its parts.
  if (depthMode != FLAT && !(operation != 0 && level == 0) && desc != nullptr && !desc->HasSubObjects() &&
      ref.id.base >= 2) {
    ZrPersClassBuffer* image = nullptr;
    const int read = PreloadReference(resource, ref, desc, image);
    const int rebuilt = read == 0 ? RebuildSubObjects(persClass, image, desc) : 0;
    delete image;
    if (rebuilt < 0) return finish(rebuilt);
  }
  // The sub-objects deleted below are marked in the resource's object space
  // once this delete has let its descriptor go, as a delete of the object
  // itself marks it.
  struct MarkOnExit {
    ZrMgr* mgr;
    Resource resource;
    std::vector<ZrObjId> ids;
    ~MarkOnExit() {
      if (mgr != nullptr)
        for (const ZrObjId& id : ids) mgr->MarkRecordDeleted(resource, id);
    }
  } deletedSubs{GetZrMgr(), resource, {}};
  // 5. The sub-objects.
  if (depthMode != FLAT && !(operation != 0 && level == 0) && desc != nullptr) {
    uint32_t position = 0;
    desc->InitSubObjReader(position);
    ZrRef sub;
    uint16_t entryFlags = 0;
    while (desc->GetNextSubObj(position, sub, entryFlags) == 0) {
      if (sub.IsInvalid() || !TakesDepth(depthMode, entryFlags)) continue;
      if (sub.database != 0) return finish(ERR_ZR_FOREIGN_REFERENCE);
      ZrBucket* subBucket = nullptr;
      const int deleted = DeleteObjectBuffer(resource, sub, depthMode, nullptr, nullptr, 0, 0, subBucket);
      if (deleted >= 0) deletedSubs.ids.push_back(sub.id);
      if (deleted < 0 && deleted != ERR_ZR_DELETED_OBJECT && deleted != ERR_ZR_CLASS_UNUSABLE)
        return finish(deleted);
    }
  }
  // 8. A deeper level queues the delete; the client entry stays for the
  // queue's operation, which lets it go when it is carried out or undone.
  if (level > 0) {
    if (operation != 0) return 0;
    // The object leaves its extents in the resource's view of them at
    // once, as a new object of the level entered them.
    const bool leaves = HasLevelView(base_, resource);
    auto* local = LocalBucketOf(bucket);
    // A resource without a queue refuses the delete below: it reads nothing
    // before.
    const bool queues = resource != nullptr && resource->GetStoreDeleteQueue() != nullptr;
    // An object stored again at the levels after a delete queued there has
    // neither its extent entries nor its stored image's keys in the view
    // (that delete took them out, the store brings none): its store is what
    // this delete takes back.
    const ZrStoreDeleteOp* newest = queues ? resource->GetStoreDeleteQueue()->NewestOfObject(ref.id) : nullptr;
    bool deleteQueued = false;
    for (const ZrStoreDeleteOp* op = newest; op != nullptr && !deleteQueued; op = op->GetOlder())
      deleteQueued = op->Kind() == ZR_OP_DELETE;
    const bool storedAfterDelete = deleteQueued && newest->Kind() != ZR_OP_DELETE;
    // An object its class's extent no longer holds in that view is gone
    // already (deleted by an earlier transaction or by this one): there is
    // nothing to queue.
    if (leaves && queues && local != nullptr && !storedAfterDelete) {
      ZrRef held = ref;
      held.id.base = 0;
      if (local->RefreshObjRef(resource, held) == ERR_ZR_DELETED_OBJECT) return finish(ERR_ZR_DELETED_OBJECT);
    }
    // The keys of the stored image leave the member indexes in the same
    // view: a walk of the level in an index's order passes over the object
    // as one in the extent's own order does; the level's abort brings them
    // back and the outermost commit, which drops the view, deletes them
    // with the record.
    std::unique_ptr<ZrPersClassBuffer> stored;
    ZrMetaPersClass* keyClass = persClass;
    bool keysLeft = false;
    if (leaves && queues && local != nullptr && ref.id.base >= 2 && !deleteQueued &&
        (persClass->GetNumIndexMPs() != 0 || LayoutClass(bucket, ref.classId, persClass)->GetNumIndexMPs() != 0)) {
      // A record that cannot be read has no keys to take out; the queued
      // delete meets it at the commit.
      ZrPersClassBuffer* image = nullptr;
      if (PreloadReference(resource, ref, desc, image) == 0) {
        stored.reset(image);
        keyClass = ImageClass(bucket, image, persClass);
      }
      if (stored && keyClass->GetNumIndexMPs() != 0) {
        ZrObject keyed;
        keyed.SetObjectId(ref.id);
        int keys = local->BuildKeyImage(resource, keyClass, image, &keyed);
        if (keys == 0) keys = local->IndexStoredObject(resource, keyClass, &keyed);
        // Keys an earlier delete of the level took out already are none.
        if (keys < 0 && keys != ERR_ZR_DELETED_OBJECT) return finish(keys);
        keysLeft = keys == 0;
      }
    }
    const int unindexed = leaves ? UnindexClassMembers(resource, persClass, ref) : 0;
    result = unindexed < 0 ? unindexed : QueueOperation(resource, level, LocalBucketOf(bucket), nullptr, ref, desc, 2);
    // The delete's version keeps the references the object's depth locks
    // and watches stand on, and its operation what they differ by from
    // those below the level, for the abort.
    if (result >= 0) {
      ZrObjDesc* version = nullptr;
      const ZrObjDesc* below = nullptr;
      ZrStoreDeleteOp* op = TakeStandingReferences(resource, ref, version, below);
      if (version != nullptr && below != nullptr) KeepLevelChange(op, version, below, persClass);
    }
    if (result >= 0 && unindexed > 0) result = unindexed;
    if (result < 0 && leaves && unindexed >= 0) IndexClassMembers(resource, persClass, ref, 0);
    if (result < 0 && keysLeft) local->InsertBufferKeys(resource, keyClass, stored.get(), ref.id);
    if (desc != nullptr) desc->Release(nullptr);
    // The mark joins the same level: it is written or dropped with the
    // queued delete.
    if (result >= 0 && flags != 0) {
      const int marked = StoreDeletionMark(ref);
      if (marked < 0) return marked;
    }
    return result;
  }
  // The keys of the stored image, to be taken out of the member indexes.
  auto* local = LocalBucketOf(bucket);
  ZrObject keyed;
  keyed.SetObjectId(ref.id);
  // The keys of the stored image, read by the class of its version.
  ZrMetaPersClass* keyClass = persClass;
  if (local != nullptr && ref.id.base >= 2 &&
      (persClass->GetNumIndexMPs() != 0 || LayoutClass(bucket, ref.classId, persClass)->GetNumIndexMPs() != 0)) {
    ZrPersClassBuffer* image = nullptr;
    result = PreloadReference(resource, ref, desc, image);
    if (result == ERR_ZR_DELETED_OBJECT && OwnRecordOf(this, resource, ref, desc)) {
      result = PreloadReference(resource, ref, desc, image);
    }
    if (result == 0) keyClass = ImageClass(bucket, image, persClass);
    if (result == 0 && keyClass->GetNumIndexMPs() != 0) result = local->BuildKeyImage(resource, keyClass, image, &keyed);
    delete image;
    if (result != 0 && result != ERR_ZR_DELETED_OBJECT) return finish(result);
  }
  const bool indexed = keyClass->GetNumIndexMPs() != 0;
  // 6.
  uint16_t deletedProperties = 0;
  if (ref.id.base < 2) {
    result = ERR_ZR_DELETED_OBJECT;
  } else {
    for (int rounds = 0;; ++rounds) {
      ZrADAMChecker checker(ref.id, ref.classId.number);
      result = switch_->DeleteRecord(resource, ref.id.base, &checker);
      if (result >= 0) deletedProperties = checker.GetProperties();
      // A record of another class or one too short for a header is not
      // the object's either: the record id need not be this database's (an
      // object checked out into a workspace carries the id of its record
      // in the parent), and its own record is looked up.
      const bool notItsRecord = result == ERR_ZR_CLASS_MISMATCH || result == ERR_ZR_RECORD_TOO_SHORT;
      if ((result == ERR_ZR_RECORD_RECYCLED || result == BLK_CORRUPT || notItsRecord) && rounds < 8) {
        const uint32_t tried = ref.id.base;
        if (desc != nullptr && desc->GetRecordId() >= 2 && desc->GetRecordId() != tried) {
          ref.id.base = desc->GetRecordId();
          continue;
        }
        ZrRef refreshed = ref;
        refreshed.id.base = 0;
        if (RefreshObjRef(resource, refreshed, nullptr) == 0 && refreshed.id.base >= 2 && refreshed.id.base != tried) {
          ref.id.base = refreshed.id.base;
          continue;
        }
        if (OwnRecordOf(this, resource, ref, desc)) continue;
      }
      break;
    }
    if (result == BLK_CORRUPT || result == ERR_ZR_RECORD_RECYCLED) {
      const int last = switch_->GetFileError();
      if (result == ERR_ZR_RECORD_RECYCLED || last == BLK_IS_FREE || last == BLK_IS_FREE_TAIL)
        result = desc != nullptr && desc->HasStateFlags(ZR_DESC_STORED) ? 0 : ERR_ZR_DELETED_OBJECT;
    }
    if (result < 0 && result != ERR_ZR_DELETED_OBJECT && base_ != nullptr)
      result = base_->MapOperationalErrorCodes(result);
  }
  if (result < 0) return finish(result);
  // The check-out property and the persistent lock of a checked-out
  // object go with its record; marks that no stored property backs
  // (-2054) leave nothing to delete.
  if ((deletedProperties & 0x2) != 0) {
    ZrProperties word{deletedProperties};
    ZrOnDemand object(ref, base_);
    const int removed = word.DeleteIfCheckedOut(object);
    if (removed < 0 && removed != ERR_ZR_PROPERTY_NOT_DELETED) return finish(removed);
  }
  // 7.
  if (flags != 0) {
    result = StoreDeletionMark(ref);
    if (result < 0) return finish(result);
  }
  // 9.
  if (indexed && local != nullptr && keyed.GetKeyImage() != nullptr) {
    result = local->IndexStoredObject(resource, keyClass, &keyed);
    if (result < 0) return finish(result);
  }
  const int unindexed = UnindexClassMembers(resource, persClass, ref);
  if (unindexed < 0) return finish(unindexed);
  // 10. The mark belongs to the storage transaction: when that aborts,
  // the object manager marks the descriptor (0x80) and the deleted mark
  // no longer counts.
  if (desc != nullptr) {
    desc->ClearStateFlags(ZR_DESC_INVALIDATED);
    desc->SetStateFlags(ZR_DESC_DELETED);
    desc->SetRecordId(0);
    desc->SetStateWord(objMgr_->GetStorageTransaction());
    // The stamp rises as for a store: a client of an optimistic transaction
    // that read the object before finds the delete in conflict and cannot
    // bring the object back, whatever the model of the deleting one.
    desc->StampClient(desc->FindClient(resource));
  }
  if (local != nullptr)
    local->TraceAction(resource, ref, ZR_ACTION_DELETE, nullptr, nullptr, desc, nullptr, 0, depthMode, 0);
  if (!NoLock(lock) || !NoWatch(watch)) UnlockWatch(ref, lock, watch, nullptr);
  return finish(unindexed > 0 ? unindexed : 0);
}

// ---- Read

int ZrLocalAdmin::CheckRecordHeader(ZrPersClassBuffer* buffer, ZrRef& ref, ZrObjectDesc* desc, ZrBucket*& bucket) {
  ZrRecordHeader header;
  buffer->ReadHeader(header);
  if (header.low != ref.id.low || header.high != ref.id.high) return ERR_ZR_RECORD_RECYCLED;
  if (header.classNumber == ref.classId.number) {
    ref.classId.version = header.classVersion;
    return 0;
  }
  const uint16_t footprint = ZrADAMChecker::FootprintClassId();
  if (header.classNumber == footprint || ref.classId.number == footprint) return 0;
  // A stored class derived from the asked one: the reference follows it.
  ZrClassId stored(header.classNumber, header.classVersion);
  ZrMetaType* storedDesc = nullptr;
  bool derived = false;
  if (dict_ != nullptr && dict_->GetDesc(storedDesc, stored) == 0 && storedDesc != nullptr) {
    ZrMetaClass* cls = storedDesc->Cast2ZrMetaClass();
    ZrClassId asked = ref.classId;
    derived = cls != nullptr && cls->IsDerivedFrom(asked, 0) != 0;
  }
  ref.classId = stored;
  if (desc != nullptr) desc->SetClassId(stored);
  if (!derived) return ERR_ZR_OTHER_CLASS;
  bucket = nullptr;
  return FindBucket(this, ref, bucket);
}

int ZrLocalAdmin::ReadObjectRecord(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, ZrObjectDesc* desc,
                                   ZrBucket*& bucket) {
  ZrBufInfo* info = buffer->GetBufInfo();
  if (info == nullptr || info->data == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int result = 0;
  // A reference written before its object had a record finds the record
  // through the object's descriptor or the extent of its class.
  if (ref.id.base < 2) {
    ZrRef refreshed = ref;
    // The descriptor and the bucket that the read found already serve it.
    const int found = desc != nullptr ? LookUpRecord(resource, refreshed, desc, bucket)
                                      : RefreshObjRef(resource, refreshed, nullptr);
    if (found == 0 && refreshed.id.base >= 2) ref.id.base = refreshed.id.base;
    // A database that asks for its recovery or its check after a failed
    // write could not search the extent: that says nothing of the object,
    // and is no "deleted".
    if (found == ERR_FT_RECOVERY_REQUIRED || found == ERR_FT_NEEDS_CHECK) return found;
    // An object that moved to another database left the extent of its
    // class; its foot print, in the foot prints' extent under the object's
    // identifier, holds its record.
    const uint16_t footprint = ZrADAMChecker::FootprintClassId();
    if (ref.id.base < 2 && footprint != 0 && ref.classId.number != footprint) {
      ZrRef print = ref;
      print.classId = ZrClassId(footprint, 0);
      if (FindRecordInExtent(this, resource, print) == 0 && print.id.base >= 2) ref.id.base = print.id.base;
    }
  }
  for (int rounds = 0;; ++rounds) {
    if (ref.id.base < 2) return ERR_ZR_DELETED_OBJECT;
    uint32_t length = 0;
    // The checker takes any class: the header check tells derived classes
    // from unrelated ones.
    ZrADAMChecker checker(ref.id, 0);
    result = switch_->ReadRecord(resource, ref.id.base, length, info->data, &checker);
    if (result >= 0) {
      info->SetDataLength(length);
      buffer->SetDataLen(length);
      result = CheckRecordHeader(buffer, ref, desc, bucket);
    }
    if (result == 0 || result == ERR_ZR_OTHER_CLASS) break;
    if (rounds >= 8) break;
    // The record id may have moved on meanwhile.
    const uint32_t tried = ref.id.base;
    const uint32_t known = desc != nullptr ? desc->GetRecordId() : 0;
    if (known >= 2 && known != tried) {
      ref.id.base = known;
      continue;
    }
    // A record of another object, or one too short for a header, is not
    // the object's: the record id need not be this database's (a reference
    // in a workspace may carry the id of the object's record in the
    // parent), so the object's own record is looked up by its identifier.
    // A short record that the object's identifier leads to stays a damaged
    // record of it (-2025); one that it does not lead to is not its record.
    if (result == ERR_ZR_RECORD_RECYCLED || result == BLK_CORRUPT || result == ERR_ZR_RECORD_TOO_SHORT) {
      ZrRef refreshed = ref;
      refreshed.id.base = 0;
      bool found = RefreshObjRef(resource, refreshed, nullptr) == 0 && refreshed.id.base >= 2;
      // The descriptor made for this read took the reference's record id
      // (one of another database, as a copied object's reference keeps
      // it): the extent answers by the identifier alone, as for a store.
      if (!found || refreshed.id.base == tried) {
        ZrRef inExtent = ref;
        inExtent.id.base = 0;
        if (FindRecordInExtent(this, resource, inExtent, bucket) == 0 && inExtent.id.base >= 2 &&
            inExtent.id.base != tried) {
          refreshed = inExtent;
          found = true;
          if (desc != nullptr) desc->SetRecordId(inExtent.id.base);
        }
      }
      if (found && refreshed.id.base != tried) {
        ref.id.base = refreshed.id.base;
        continue;
      }
      if (!found && result == ERR_ZR_RECORD_TOO_SHORT) result = ERR_ZR_DELETED_OBJECT;
    }
    break;
  }
  if (result == ERR_ZR_RECORD_RECYCLED || result == BLK_CORRUPT) return ERR_ZR_DELETED_OBJECT;
  if (result == BLK_CHECKSUM) return ERR_ZR_RECORD_CHECKSUM;
  if (result < 0 && result != ERR_ZR_OTHER_CLASS && base_ != nullptr) return base_->MapOperationalErrorCodes(result);
  return result;
}

int ZrLocalAdmin::ReadQueuedImage(Resource resource, ZrPersClassBuffer* buffer, const ZrRef& ref) {
  ZrStoreDeleteQueue* queue =
      resource != nullptr && resource->GetLevelCount() > 0 ? resource->GetStoreDeleteQueue() : nullptr;
  ZrBufInfo* into = buffer != nullptr ? buffer->GetBufInfo() : nullptr;
  // The last store or delete of the object tells its state at the levels;
  // the queue's index finds it without walking the queue.
  ZrStoreDeleteOp* op = queue != nullptr ? queue->NewestOfObject(ref.id) : nullptr;
  if (op == nullptr) return 1;
  if (op->Kind() == ZR_OP_DELETE || into == nullptr || into->data == nullptr) return ERR_ZR_DELETED_OBJECT;
  ZrPersClassBuffer* image = op->GetBuffer();
  ZrBufInfo* from = image != nullptr ? image->GetBufInfo() : nullptr;
  if (from == nullptr || from->data == nullptr || from->prefixLength != into->prefixLength)
    return ERR_ZR_DELETED_OBJECT;
  const uint32_t total = from->dataLength + from->prefixLength;
  if (from != into) *into->data = *from->data;
  into->SetDataLength(total);
  buffer->SetDataLen(total);
  return 0;
}

int ZrLocalAdmin::ConvertBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrMetaPersClass* persClass, ZrRef& ref,
                                ZrBucket* bucket) {
  if (buffer == nullptr || persClass == nullptr || bucket == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (mgr_ == nullptr) return ERR_ZR_NOT_OPEN;
  // The description of the stored version, exactly that one.
  ZrRecordHeader header;
  buffer->SetPos(0);
  buffer->ReadHeader(header);
  const ZrClassId stored = header.GetRef().classId;
  ZrMetaPersClass* source = nullptr;
  int result = bucket->GetClassDesc(stored, source, 1);
  if (result >= 0 && (source == nullptr || source->GetClassId().version != stored.version))
    result = ERR_ZR_CLASS_DESC_MISSING;
  if (result >= 0 && source->IsLinkedOrPrepared() == 0) result = source->Prepare();
  if (result < 0) return result;
  // The registry converts the image into a second buffer of the current
  // layout, which then takes the place of this one's image.
  ref.classId = stored;
  return mgr_->ConvertImage(resource, ref, source, persClass, buffer);
}

namespace {

// "extractBehavior" of the top level, read once.
int16_t ExtractBehavior() {
  static const int16_t behavior = [] {
    int32_t value = 0;
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config != nullptr) config->Get("extractBehavior", value, nullptr);
    return static_cast<int16_t>(value);
  }();
  return behavior;
}

// Whether the object's locks or watches follow its sub-object queue: the
// descriptor keeps one and holds a lock or a watch.
bool FollowsSubObjects(const ZrObjectDesc* desc) {
  return desc != nullptr && desc->HasStateFlags(ZR_DESC_SUBOBJ_QUEUE) &&
         (!desc->GetLocks().empty() || !desc->GetWatches().empty());
}

// Whether a read with the flags rebuilds the object's sub-object queue: when
// "extractBehavior" asks for it, the read serves a lock or watch with
// depth (flag 0x20), or the object's locks and watches follow its queue.
bool Extracts(uint32_t flags, const ZrObjectDesc* desc) {
  return ExtractBehavior() != 0 || (flags & kReadSubObjects) != 0 || FollowsSubObjects(desc);
}

}  // namespace

int ZrLocalAdmin::ExtractSubObjects(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, ZrObjectDesc* desc,
                                    uint32_t flags) {
  if (!Extracts(flags, desc)) return 0;
  if (desc == nullptr || buffer == nullptr) return 0;
  ZrBucket* bucket = nullptr;
  ZrMetaPersClass* persClass = nullptr;
  if (FindBucket(this, ref, bucket) != 0 || ClassOf(bucket, ref, persClass) != 0) return 0;
  return LoadSubObjects(resource, LocalBucketOf(bucket), persClass, buffer, desc);
}

int ZrLocalAdmin::EnsureRecordId(Resource resource, ZrRef& ref, ZrObjectDesc* desc) {
  if (ref.id.base >= 2) return 0;
  ZrObjectDesc* version = desc != nullptr ? desc->GetCurrentVersion(resource)->GetObjectDesc() : nullptr;
  if (version != nullptr && version->GetRecordId() >= 2) {
    ref.id.base = version->GetRecordId();
    return 0;
  }
  const int result = RefreshObjRef(resource, ref, nullptr);
  if (result == 0 && ref.id.base != 0 && version != nullptr) version->SetRecordId(ref.id.base);
  return result;
}

int ZrLocalAdmin::RegisterBuffer(Resource resource, ZrRef& ref, ZrPersClassBuffer*& buffer, short level) {
  if (buffer == nullptr) buffer = new ZrPersClassBuffer(resource, SHALLOW);
  unsigned short found = 0, exists = 0;
  ZrObjId id = ref.id;
  return RegisterForRead(buffer, found, id, exists, level);
}

void ZrLocalAdmin::PrefetchRead(const ZrRef& ref) {
  if (objMgr_ != nullptr) objMgr_->Prefetch(ref);
  if (ref.id.base >= 2 && switch_ != nullptr) switch_->PrefetchRecordEntry(ref.id.base);
}

void ZrLocalAdmin::PrefetchStore(Resource resource, const ZrRef& ref) {
  if (resource == nullptr || resource->GetLevelCount() == 0) return;
  if (const ZrStoreDeleteQueue* queue = resource->GetStoreDeleteQueue()) queue->PrefetchNewest(ref.id);
  if (objMgr_ != nullptr) objMgr_->Prefetch(ref);
}

void ZrLocalAdmin::PrefetchRecordAndDescriptor(const ZrRef& ref) {
  if (objMgr_ != nullptr) objMgr_->Prefetch(ref);
  if (ref.id.base >= 2 && switch_ != nullptr) switch_->PrefetchRecord(ref.id.base);
  if (objMgr_ != nullptr) objMgr_->PrefetchDescriptor(ref);
}

int ZrLocalAdmin::GetObjectBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch,
                                  unsigned short flag, short level, void* collection, uint32_t flags,
                                  ZrBucket*& bucket, short preloadDepth, int32_t budget) {
  return ReadObjectBuffer(resource, buffer, ref, lock, watch, flag, level, collection, flags, bucket, preloadDepth,
                          budget, false);
}

int ZrLocalAdmin::ReadObjectBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch,
                                   unsigned short, short level, void* collection, uint32_t flags, ZrBucket*& bucket,
                                   short preloadDepth, int32_t budget, bool bucketFound) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // 1. A lock or watch with depth reaches the references of the image read.
  if ((!NoLock(lock) && lock->GetDepth() != FLAT) || (!NoWatch(watch) && watch->depthMode != FLAT))
    flags |= kReadSubObjects;
  // The record's cached bytes and the descriptor are fetched into the
  // processor's cache while the bucket and buffer are found (the
  // descriptor's slot first, while the record's page is looked up).
  if ((flags & kReadHinted) == 0) PrefetchRecordAndDescriptor(ref);
  flags &= ~kReadHinted;
  // 1. Preloading needs a buffer collection, a depth and a budget.
  if (collection == nullptr || preloadDepth <= 0 || budget == 0) flags &= ~kReadAskPreload;
  // 2.
  int pending = 0;
  if (ref.classId.number == 0) {
    ZrRef refreshed = ref;
    if (RefreshObjRef(resource, refreshed, nullptr) == 0) ref = refreshed;
    if (ref.classId.number == 0) pending = ERR_ZR_NO_CLASS;
  }
  if (pending == 0) {
    int found = bucketFound ? 0 : FindBucket(this, ref, bucket);
    if (found != 0) return found;
    found = TestBucketAccess(bucket, resource, NoLock(lock) ? 0 : ZR_ACCESS_LOAD, ref);
    if (found != 0) return found;
  }
  // 3.
  unsigned short registeredFound = 0, exists = 0;
  ZrObjId id = ref.id;
  if (RegisterForRead(buffer, registeredFound, id, exists, level) != 0) return ERR_ZR_DELETED_OBJECT;
  ZrBufInfo* info = buffer->GetBufInfo();
  // 4.
  ZrObjectDesc* desc = nullptr;
  int registered = RegisterWith(objMgr_, resource, ref, desc, NoLock(lock) ? 0 : 4, bucket);
  if (registered < 0) return registered;
  if (desc != nullptr && desc->HasStateFlags(ZR_DESC_STORED)) flags |= kReadForced;
  auto done = [&](int code) {
    if (code < 0 && info != nullptr && exists == 0) info->ClrWaitForOtherThreads(ThisThread());
    if (desc != nullptr) desc->Release(nullptr);
    return code;
  };
  if (exists != 0 && info != nullptr && info->dataLength >= ZrRecordHeader::kSize) {
    ZrRecordHeader header;
    buffer->ReadHeader(header);
    // A buffer with another object's header holds what an earlier read
    // found at a record id that the caller (a peer, say) gave: the object
    // is not there, as that read answered, and the process goes on.
    if (header.low != ref.id.low || header.high != ref.id.high) return done(ERR_ZR_DELETED_OBJECT);
  }
  if (pending != 0) return done(pending);
  if (desc != nullptr && desc->IsDeleted()) return done(ERR_ZR_DELETED_OBJECT);
  if (ref.id.base < 2 && desc != nullptr && desc->GetRecordId() >= 2) ref.id.base = desc->GetRecordId();
  // 5. An object that an open level of the resource made or changed is
  // read from the image the level queued: the record holds the committed
  // image (a new object has none until the outermost commit), and reading
  // it into the level's buffer would also undo the queued change.
  const int fromQueue = ReadQueuedImage(resource, buffer, ref);
  const bool queued = fromQueue == 0;
  int result = fromQueue < 0   ? fromQueue
               : queued        ? CheckRecordHeader(buffer, ref, desc, bucket)
                               : ReadObjectRecord(resource, buffer, ref, desc, bucket);
  // 6.
  if (result == ERR_ZR_RECORD_CHECKSUM &&
      InterestedListener(static_cast<unsigned long>(ZR_FAMILY_CORRUPTED_OBJECT_RECORD), 1ul) != 0) {
    ZrCorruptedObjectEvent event(base_, result, ref.id.base, 0, ref, ZR_FAMILY_CORRUPTED_OBJECT_RECORD,
                                 info != nullptr ? info->data : nullptr);
    Dispatch(&event);
  }
  if (result != 0) return done(result);
  if (desc != nullptr && (!queued || ref.id.base >= 2)) {
    desc->SetRecordId(ref.id.base);
    desc->SetClassId(ref.classId);
    desc->SetStoredVersion(ref.classId.version);
    desc->SetStateFlags(ZR_DESC_STORED);
  }
  // 7.
  if ((flags & kReadConvert) != 0) {
    ZrMetaPersClass* persClass = nullptr;
    if (ClassOf(bucket, ref, persClass) == 0 && persClass->GetClassId().version != ref.classId.version) {
      result = ConvertBuffer(resource, buffer, persClass, ref, bucket);
      if (result < 0) return done(result);
    }
  }
  // 8. A new descriptor of an object with a persistent lock takes that
  // lock again; a refused one gives -2041. Per-object rights join with
  // their layer.
  if (registered == ZR_NEW_OBJECT_DESC && desc != nullptr && !queued && (flags & kReadNoPersistentLock) == 0) {
    const uint32_t position = buffer->GetPosition();
    ZrRecordHeader stored;
    buffer->SetPos(0);
    buffer->ReadHeader(stored);
    if (ZrProperties{stored.properties}.GetPersistentLock() != 0) {
      unsigned short notLocked = 1;
      result = bucket->RestorePersistentLock(resource, ref, buffer, desc, lock, notLocked);
      if (result == ERR_ZR_NOT_MODIFIABLE) result = ERR_ZR_LOCK_CONFLICT;
      if (result > 0) result = 0;
      if (result < 0) return done(result);
    }
    buffer->SetPos(position);
  }
  // 9. A read that rebuilds no queue makes no call for it.
  if ((flags & kReadNoExtract) == 0 && Extracts(flags, desc)) {
    result = ExtractSubObjects(resource, buffer, ref, desc, flags);
    if (result == ERR_ZR_DELETED_OBJECT && desc != nullptr) {
      desc->SetRecordId(0);
      desc->SetStateFlags(ZR_DESC_DELETED);
    }
    if (result < 0) return done(result);
  }
  // 10. Preloading joins with the buffer collection.
  (void)kReadPreload;
  done(0);
  // The object's own rights for the client entry: its class right widened
  // by the attribute rights whose range holds it. The check reads the
  // object, so the descriptor is no longer occupied; the read itself has
  // succeeded, and a failed check leaves the entry's rights as they were.
  if (ZrLocalBucket* local = LocalBucketOf(bucket); local != nullptr && desc != nullptr)
    local->AccumulateAttributeRights(resource, ref, desc);
  return 0;
}

int ZrLocalAdmin::GetBuf(Resource resource, ZrPersClassBuffer*& buffer, ZrRef& ref, Lock lock, Watch watch,
                         unsigned short access, unsigned short flag, void* collection, unsigned long count,
                         ZrRef* further, int* results, Lock furtherLock, Watch furtherWatch, uint32_t flags,
                         ZrBucket*& bucket, ZrMetaPersClass*) {
  auto readOne = [&](ZrPersClassBuffer*& into, ZrRef& target, Lock l, Watch w, uint32_t f) -> int {
    if (target.classId.number == 0 && (target.id.low == 0 && target.id.high == 0)) return ERR_ZR_INVALID_REFERENCE;
    // A bucket that the caller found to hold the reference's class number
    // is the one FindBucket would keep for it.
    const bool held =
        (f & kReadBucketHoldsClass) != 0 && target.classId.number != 0 && LocalBucketOf(bucket) != nullptr;
    f &= ~kReadBucketHoldsClass;
    if (target.classId.number == 0) {
      ZrRef refreshed = target;
      const int refreshedResult = RefreshObjRef(resource, refreshed, nullptr);
      if (refreshedResult != 0) return refreshedResult;
      if (refreshed.classId.number == 0) return ERR_ZR_NO_CLASS;
      target = refreshed;
    }
    // A plain read into a given buffer leaves the bucket to GetObjectBuffer,
    // which finds it first; a lock or watch is resolved on it before the
    // read, and no buffer is made for a class without one. The bucket found
    // here for a plain read is the one GetObjectBuffer would find again for
    // the same reference, so it is not looked for twice.
    const bool resolve = !NoLock(l) || !NoWatch(w);
    const bool found = resolve || into == nullptr;
    if (found) {
      const int result = FindBucket(this, target, bucket);
      if (result != 0) return result;
    }
    if (resolve) {
      const int resolved = ResolveObject(resource, target, l, w, nullptr, 0, nullptr, 0, bucket);
      if (resolved < 0) return resolved;
    }
    if (into == nullptr) into = new ZrPersClassBuffer(resource, SHALLOW);
    return ReadObjectBuffer(resource, into, target, l, w, flag, 0, collection, f, bucket, 0, 0,
                            found ? !resolve : held);
  };
  (void)access;
  const int first = readOne(buffer, ref, lock, watch, flags);
  for (unsigned long n = 0; further != nullptr && n < count; ++n) {
    ZrPersClassBuffer* fresh = nullptr;
    const int result =
        readOne(fresh, further[n], furtherLock, furtherWatch, (flags & ~(kReadBucketHoldsClass | kReadHinted)) | 0x4);
    if (results != nullptr) results[n] = result;
    delete fresh;
  }
  return first;
}

// ---- Lock and watch resolution

int ZrLocalAdmin::ResolveObject(Resource resource, ZrRef& ref, Lock lock, Watch watch, ZrPersClassBuffer* buffer,
                                short level, ZrObjectDesc* parent, unsigned short persistentLock, ZrBucket*& bucket,
                                const ZrCheckOutRecord* checkOut) {
  // 1.
  if (ref.IsInvalid()) return ERR_ZR_INVALID_REFERENCE;
  if (!NoWatch(watch) && watch->watchMode == 8) return ERR_ZR_WATCH_MODE;
  if (NoLock(lock) && NoWatch(watch)) return 0;
  // 2.
  int result = FindBucket(this, ref, bucket);
  if (result != 0) return result;
  ZrMetaPersClass* persClass = nullptr;
  result = ClassOf(bucket, ref, persClass);
  if (result != 0) return result;
  // 4.
  ZrObjectDesc* desc = nullptr;
  const int registered = RegisterWith(objMgr_, resource, ref, desc, 4, bucket);
  if (registered < 0) return registered;
  if (ZrLocalBucket* local = LocalBucketOf(bucket)) {
    // 6. The client may read the object, and a lock needs the right its
    // mode stands for; the entry the registration made has not been tested
    // against either. A watch alone is a load: another transaction's class
    // lock that leaves no read refuses it (-2040), as a lock is refused by
    // the class lock's conflict when it is applied (-2042).
    if (NoLock(lock)) {
      result = TestBucketAccess(bucket, resource, ZR_ACCESS_LOAD, ref);
    } else {
      result = local->TestLockRights(resource, static_cast<unsigned short>(lock->GetMode()), ref);
    }
    if (result < 0) {
      desc->Release(nullptr);
      return result;
    }
    // 8. The object's own rights, which the lock is tested against.
    result = local->AccumulateAttributeRights(resource, ref, desc);
    if (result < 0) {
      desc->Release(nullptr);
      return result;
    }
  }
  // 7. A lock or watch with depth reaches the references of the stored
  // image: a descriptor that keeps no sub-object queue learns them from the
  // record first (an object without one has none to reach).
  const int lockDepth = NoLock(lock) ? FLAT : lock->GetDepth();
  const int watchDepth = NoWatch(watch) ? FLAT : watch->depthMode;
  if ((lockDepth != FLAT || watchDepth != FLAT) && !desc->HasStateFlags(ZR_DESC_SUBOBJ_QUEUE)) {
    ZrRef stored = ref;
    if (stored.id.base < 2) stored.id.base = desc->GetRecordId();
    ZrPersClassBuffer* image = nullptr;
    result = stored.id.base >= 2 ? PreloadReference(resource, stored, desc, image) : ERR_ZR_DELETED_OBJECT;
    if (result == 0) result = LoadSubObjects(resource, LocalBucketOf(bucket), persClass, image, desc);
    delete image;
    if (result == ERR_ZR_DELETED_OBJECT) result = 0;
    if (result < 0) {
      desc->Release(nullptr);
      return result;
    }
  }
  // 5. and 9. A persistent lock (a user lock with the persistent-lock
  // flag) loses its transaction before it is applied.
  const bool persistent = persistentLock != 0 && !NoLock(lock) && lock->IsUserLock() != 0;
  ZrLockDesc persistentDesc(persistent ? *lock : ZrLockSpec(), nullptr, PersistentLockUser(resource));
  bool persistentHeld = false, persistentStored = false;
  if (persistent) {
    ZrLockDesc* useLock = &persistentDesc;
    ZrWatchDesc* noWatch = nullptr;
    ZrClientInfo* client = nullptr;
    if (parent != nullptr) persistentDesc.target = parent;
    result = desc->LockWatch(resource, useLock, noWatch, 4, 0, 0, 0, parent, client);
    persistentHeld = result >= 0;
    if (result >= 0 && !NoWatch(watch)) result = ApplyLockWatch(desc, resource, nullptr, watch, 4, parent);
  } else {
    result = ApplyLockWatch(desc, resource, NoLock(lock) ? nullptr : lock, NoWatch(watch) ? nullptr : watch, 4,
                            parent);
  }
  if (result == ERR_ZR_NOT_MODIFIABLE) result = ERR_ZR_LOCK_CONFLICT;
  if (result > 0) result = 0;
  // 7.
  if (result == 0 && buffer != nullptr && !desc->HasStateFlags(ZR_DESC_STORED)) {
    ZrBucket* readBucket = bucket;
    result = GetObjectBuffer(resource, buffer, ref, nullptr, nullptr, 0, level, nullptr, 0x20, readBucket, 0, 0);
  }
  // 10. The persistent lock is stored with the object's database; one
  // stored already means the object is checked out.
  if (result == 0 && persistent) {
    result = ZrAdmin::StorePersistentLock(ref, base_, desc, nullptr, checkOut);
    if (result == WRN_ZR_PROPERTIES_STORED) result = ERR_ZR_CHECKED_OUT;
    if (result > 0) result = 0;
    persistentStored = result == 0;
  }
  // 11. The tree.
  if (result == 0 && (lockDepth != FLAT || watchDepth != FLAT)) {
    uint32_t position = 0;
    desc->InitSubObjReader(position);
    ZrRef sub;
    uint16_t entryFlags = 0;
    while (result == 0 && desc->GetNextSubObj(position, sub, entryFlags) == 0) {
      if (sub.IsInvalid() || (!TakesDepth(lockDepth, entryFlags) && !TakesDepth(watchDepth, entryFlags))) continue;
      if (sub.database != 0) {
        result = ERR_ZR_FOREIGN_REFERENCE;
        break;
      }
      ZrBucket* subBucket = nullptr;
      result = ResolveObject(resource, sub, lock, watch, nullptr, 0, desc, persistentLock, subBucket);
      if (result == ERR_ZR_DELETED_OBJECT) result = 0;
    }
  }
  // 12. A failed persistent lock of the tree's first object is given up
  // again, and with it every persistent lock the call stored on the tree.
  if (result < 0 && persistent && (parent == nullptr || !persistentStored)) {
    if (persistentHeld)
      objMgr_->UnLockWatchTreeForThread(resource, nullptr, ref, &persistentDesc, nullptr, nullptr, 0,
                                        persistentStored ? 1 : 0);
    if (parent == nullptr && !NoWatch(watch)) objMgr_->UnLockWatch(resource, ref, nullptr, watch);
  } else if (result < 0 && parent == nullptr) {
    objMgr_->UnLockWatch(resource, ref, NoLock(lock) ? nullptr : lock, NoWatch(watch) ? nullptr : watch);
  }
  desc->Release(nullptr);
  return result;
}

int ZrLocalAdmin::LockWatch(ZrRef& ref, Lock lock, Watch watch) {
  if (NoLock(lock) && NoWatch(watch)) return 0;
  Resource resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  ZrBucket* bucket = nullptr;
  return ResolveObject(resource, ref, lock, watch, nullptr, 0, nullptr, 0, bucket);
}

int ZrLocalAdmin::UnlockWatch(ZrRef& ref, Lock lock, Watch watch, ZrCollectList*) {
  const int refused = CheckUnlockMode(lock);
  return refused != 0 ? refused : ReleaseLockWatch(ref, lock, watch);
}

int ZrLocalAdmin::ReleaseLockWatch(ZrRef& ref, Lock lock, Watch watch) {
  Resource resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  if (objMgr_ == nullptr) return 0;
  return objMgr_->UnLockWatch(resource, ref, NoLock(lock) ? nullptr : lock, NoWatch(watch) ? nullptr : watch);
}

namespace {

// The reference of element `index` of an array of `kind`: 3 references,
// 1 persistent objects (an empty element gives an invalid reference),
// otherwise on-demand references, which must name an object of `base`
// (-2201 for another database's).
int ElementRef(ZrVArray* array, uint32_t index, unsigned long kind, ZrBase* base, ZrRef& ref) {
  ref = ZrRef();
  void* element = array->Element(index);
  if (element == nullptr) return 0;
  if (kind == 3) {
    ref = *static_cast<ZrRef*>(element);
  } else if (kind == 1) {
    if (ZrObject* object = *static_cast<ZrObject**>(element)) object->GetRef(ref);
  } else {
    auto* od = static_cast<ZrOnDemand*>(element);
    ref = od->GetRef();
    if (ref.IsValid() && (ref.database != 0 || od->GetBase() != base)) return ERR_ZR_FOREIGN_REFERENCE;
  }
  return 0;
}

}  // namespace

// Each element in turn; the first non-zero answer stops the walk and the
// locks and watches set so far go again, last first: those of the earlier
// elements after an error, and of the answering one too after a warning.
int ZrLocalAdmin::LockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch) {
  if ((NoLock(lock) && NoWatch(watch)) || array == nullptr) return 0;
  const uint32_t count = array->GetCount();
  uint32_t done = 0;
  int result = 0;
  for (; done < count && result == 0; ++done) {
    ZrRef ref;
    result = ElementRef(array, done, kind, base_, ref);
    if (result == 0 && ref.IsValid()) result = LockWatch(ref, lock, watch);
  }
  if (result == 0) return 0;
  // `done` counts the answering element.
  uint32_t undo = result > 0 ? done : done - 1;
  while (undo-- > 0) {
    ZrRef ref;
    if (ElementRef(array, undo, kind, base_, ref) == 0 && ref.IsValid()) ReleaseLockWatch(ref, lock, watch);
  }
  return result;
}

// Each element in turn; only a moved object (-2204) stops the walk. The
// first failure is answered.
int ZrLocalAdmin::UnlockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch, ZrCollectList* list) {
  const int refused = CheckUnlockMode(lock);
  if (refused != 0 || array == nullptr) return refused;
  int first = 0;
  for (uint32_t i = 0; i < array->GetCount(); ++i) {
    ZrRef ref;
    int result = ElementRef(array, i, kind, base_, ref);
    if (result == 0 && ref.IsValid()) result = UnlockWatch(ref, lock, watch, list);
    if (result < 0 && first == 0) first = result;
    if (result == ERR_ZR_OBJECT_MOVED) return result;
  }
  return first;
}

// ---- Object state and read consistency

int ZrLocalAdmin::FillObjectState(ZrObjectDesc* desc, uint16_t& flags, uint32_t& recordId, uint32_t& clients) {
  if (desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  flags = desc->GetStateFlags();
  recordId = desc->GetRecordId();
  clients = static_cast<uint32_t>(desc->GetClients().size());
  return 0;
}

int ZrLocalAdmin::VerifyReadConsistency(Resource resource, const ZrUniqueRefs* refs) {
  if (refs == nullptr) return 0;
  ZrBucket* bucket = nullptr;
  ZrMgr* registry = GetZrMgr();
  int result = registry != nullptr ? registry->GetBucket(ZrClassId(0, 0), bucket, 1) : ERR_ZR_NO_CLASS;
  if (result < 0) return result;
  const bool goOn = resource != nullptr && (resource->GetModelFlags() & 0x1) != 0;
  int first = 0;
  ZrHashIterator iterator;
  for (const _ZrUREntry* entry = refs->FirstUREntry(iterator); entry != nullptr; entry = refs->NextUREntry(iterator)) {
    ZrRef ref;
    if (ZrUniqueRefs::GetRef(entry, ref) != 0) continue;
    ZrObjectDesc* desc = nullptr;
    int checked = RegisterWith(objMgr_, resource, ref, desc, 8, bucket);
    objMgr_->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
    if (checked > 0) checked = 0;
    if (checked < 0) {
      if (first == 0) first = checked;
      if (!goOn) break;
    }
  }
  return first;
}
