// The bucket registry of a database (ZrMgr): class numbers mapped to the
// buckets that store their objects, a bucket opened on demand the first
// time a class is used, all buckets closed when the database closes, and
// the moves of buckets to a side table around a reconnect. The table
// (ZrBucketMap) is sorted by class number, searched by halving and fronted
// by a one-entry cache. Also two small growing lists of class-walking code.
#ifndef ZRMGR_H
#define ZRMGR_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "zrlists.h"
#include "zrobjid.h"
#include "zrobjreg.h"
#include "zrobjspace.h"
#include "zrvarray.h"
#include "zrwatch.h"

class ZrBucket;
class ZrClassDict;
class FileTransactionManager;
class ZrFootPrintList;
class ZrPersClassBuffer;
class ZrClassIdentifier;
class ZrAdmin;
class ZrLocalAdmin;
class ZrThreadMgr;
class ZrMetaPersClass;
class ZrTransaction;
class ZrTransactionResource;
class ZrUniqueRefs;
class ZrBase;
class ZrObject;
class ZrObjectNote;
class ZrSeal;
class ZrExceptionCallback;
class ZrVersionInfo;

// One entry of the table: 16 bytes on this build (class id, padding, the
// bucket's address).
struct ZrBucketMapEntry {
  ZrClassId classId;
  ZrBucket* bucket;  // not owned by the table
};

class ZrBucketMap {
 public:
  // `manager`'s critical section 17 guards the table of a registry (none
  // for a side table).
  explicit ZrBucketMap(uint16_t growth = 2, ZrThreadMgr* manager = nullptr);
  ZrBucketMap(const ZrBucketMap&) = delete;
  ZrBucketMap& operator=(const ZrBucketMap&) = delete;
  virtual ~ZrBucketMap();

  // Halving search: 0 and the entry, or -502; `position` is the entry's or
  // where it would be inserted.
  int Find(const ZrClassId& id, ZrBucketMapEntry& entry, uint16_t& position);
  int GetByPosition(uint16_t position, ZrBucketMapEntry& entry);
  // 0, an array code, or -2052 for an id already present.
  int Insert(const ZrClassId& id, ZrBucket* bucket, uint16_t& position);
  // Insert by class number (version 0); -502 and -501 become -2030.
  int Register(const ZrClassId& id, ZrBucket* bucket, uint16_t& position);
  // The bucket of the class number through the cache: -2090 and null
  // when there is none.
  int GetBucket(ZrBucket*& bucket, const ZrClassId& id, uint16_t& position);
  // -502 and null for a position with bit 0x8000 or past the end.
  int GetBucketAt(ZrBucket*& bucket, uint16_t position);
  int Remove(uint16_t position);
  // Empties the table; the buckets are not touched.
  int Clear();

  uint32_t GetCount() const { return table_.GetCount(); }
  ZrThreadMgr* GetThreadMgr() const { return manager_; }

 private:
  ZrCList table_;
  uint16_t growth_;
  ZrBucketMapEntry cache_;  // the last entry found; class number 0xffff for none
  ZrThreadMgr* manager_;
};

// Flag bits of ZrMgr::TransferObjects (ZR_TRANSFER_MOVE and
// ZR_TRANSFER_CHECK_OUT are the object door's); the callers pass: object move 0,
// object copy its own flags with 0x002, check-out 0x01B, check-in of
// deleted objects 0x027 (with 0x080 when the workspace setting bit 0x8 is
// clear), the dictionary's transfer 0x048, the base's object transfer
// 0x041.
const unsigned short ZR_TRANSFER_KEEP_ID = 0x001;       // keep the object id when the destination handed it out
const unsigned short ZR_TRANSFER_WRITE_1 = 0x002;       // handed on to the class's transfer write
const unsigned short ZR_TRANSFER_WRITE_2 = 0x004;       // handed on to the class's transfer write
const unsigned short ZR_TRANSFER_SKIP_PRESENT = 0x008;  // with 0x001: an object in the extent is not copied (2401)
const unsigned short ZR_TRANSFER_LOCK_SOURCE = 0x010;   // lock the object in its source first
const unsigned short ZR_TRANSFER_UPDATE = 0x020;        // update an object that exists in the destination
const unsigned short ZR_TRANSFER_KEEP_DBNUM = 0x040;    // keep the reference's database number
const unsigned short ZR_TRANSFER_FRESH_ID = 0x080;      // with 0x001: a fresh surrogate of the destination
const unsigned short ZR_TRANSFER_ANY_ID = 0x100;        // with 0x001: take the id as handed out
const unsigned short ZR_TRANSFER_CHECK_IN = 0x027;
const unsigned short ZR_TRANSFER_DICTIONARY = 0x048;
const unsigned short ZR_TRANSFER_BASE = 0x041;
const int WRN_ZR_ALREADY_IN_DESTINATION = 2401;  // not copied: it exists in the destination
const int ERR_ZR_OBJECT_NOT_COPIED = -2401;       // the object could not be copied

class ZrMgr : public ZrObjectRegistry {
 public:
  // The table on the base's thread manager, growth 2; `setting` is the
  // first of the three buffer settings of transaction resources.
  ZrMgr(ZrAdmin* admin, uint16_t setting);
  // Copying a registry is refused (assertion "0").
  ZrMgr(const ZrMgr& other);
  ZrMgr& operator=(const ZrMgr&) = delete;
  ~ZrMgr() override;

  // Flag bit: CloseBuckets empties the table without closing the buckets.
  static constexpr uint8_t kKeepBuckets = 0x2;

  // The local administration object, told by it once it is made and
  // cleared as it goes: a load reads through it without a cast each time.
  void SetLocalAdmin(ZrLocalAdmin* local) { local_ = local; }
  ZrLocalAdmin* GetLocalAdmin() const { return local_; }

  // The 32-bit and the 16-bit buffer setting.
  void Init(unsigned long setting3, unsigned short setting2);
  void InitTransactionResource(ZrTransactionResource* resource);
  // The bucket of a class, opened through the administration object when
  // `create` is set and the dictionary has a persistent class for it.
  int GetBucket(const ZrClassId& id, ZrBucket*& bucket, unsigned short create);
  int GetBucket(short position, ZrBucket*& bucket);
  // Lock order of the kernel for critical section 17, the bucket table's
  // section: it is the innermost section. It is taken after any other
  // section or object lock a caller holds (section 11, section 9, the lock
  // of an object set, the dictionary's load locks), and nothing that takes
  // one of those runs while it is held: GetBucket leaves it before it asks
  // the dictionary for the class and the administration object for a new
  // bucket (whose construction reads the class's index sets under their
  // locks). Only the bucket's own index files are closed under it
  // (CloseBuckets, RegisterAllBuckets, DeleteAllBuckets).
  int RegisterBucket(ZrClassId& id, ZrBucket* bucket);
  // A transaction ends: the class locks, class watches and object-lock
  // summaries of the owner go from the registered bucket of the class and
  // then of each derived class; the first error stops. 0 for no class.
  int CleanLockWatch(ZrMetaPersClass* cls, ZrTransaction* owner);
  int CloseBuckets();
  // Reconnect: the buckets moved to a side table and taken back, or
  // deleted.
  int GetAllBuckets(ZrBucketMap& target);
  int RegisterAllBuckets(ZrBucketMap& source);
  void DeleteAllBuckets(ZrBucketMap& map);
  void Deinit();
  // Critical section 11 ("ZrMgr::CS"), the object-access section.
  void BeginCriticalSection();
  void EndCriticalSection();

  void SetFlags(uint8_t bits) { flags_ |= bits; }
  void ClearFlags(uint8_t bits) { flags_ &= static_cast<uint8_t>(~bits); }
  ZrBucketMap* GetBucketMap() const { return map_; }
  const ZrObjId& GetTempSurr() const { return tempSurr_; }
  uint16_t GetSetting1() const { return setting1_; }
  uint16_t GetSetting2() const { return setting2_; }
  uint32_t GetSetting3() const { return setting3_; }

  // ---- Object access (zrmgrobj.cpp). Lock order: critical section 11,
  // the resource, the object space. Each operation offers the work to the
  // class's bucket first and does it itself when the bucket answers -2999.
  // Loads the object of `ref` into the object space: -4004 without a
  // resource (the base's current one is taken when none is given); -2204
  // with `ref` naming the new place when the record is a moved object's
  // foot print.
  int Get(ZrObject** out, ZrRef& ref, ZrBase* base, const ZrLockSpec* lock, const ZrWatchSpec* watch,
          ZrPtr2SurrTuple** tuple, ZrTransactionResource* resource, int loadFlag);
  // Get of each of refs[0, n) in order (out[i], results[i] and refs[i] as
  // Get leaves them, no tuple, load flag 0), with the reader lock, section
  // 11 and the object space's lock taken once for all of them. Ends after a
  // moved object (-2204) or an object that holds no link, which the caller
  // sees to before anything further is loaded; answers how many it loaded.
  size_t GetAll(ZrObject** out, ZrRef* refs, size_t n, ZrBase* base, const ZrLockSpec* lock,
                const ZrWatchSpec* watch, ZrTransactionResource* resource, int* results);
  // A hint before loads of `n` references of this base: what their lookups
  // in the object space read is fetched for all of them at once.
  void PrefetchLoads(ZrTransactionResource* resource, const ZrRef* refs, size_t n);
  // The load worker: reads the record and builds (or refreshes, `*out`
  // given) the object; load flag bit 0x2 leaves it unfilled (entry flag
  // 0x2). The caller holds section 11 and the object space's lock.
  int GetObject(ZrTransactionResource* resource, ZrObject** out, ZrPtr2SurrTuple** tuple, ZrMetaPersClass* cls,
                ZrRef& ref, ZrBase* base, const ZrLockSpec* lock, const ZrWatchSpec* watch, uint16_t loadFlag,
                uint32_t count, ZrRef* further, int* results, const ZrLockSpec* furtherLock,
                const ZrWatchSpec* furtherWatch, uint32_t readFlags);
  // Loads a list of references: each result at its position (-2023 for an
  // all-zero object id), objects in memory taken from the object space;
  // the first reference's result. Each object handed out carries a link
  // the caller gives back with Forget. The base's current resource is used
  // unless one is given.
  int QueryExtent(ZrBase* base, uint16_t count, ZrRef* refs, ZrObject** objects, int* results,
                  const ZrLockSpec* lock, const ZrWatchSpec* watch, const ZrLockSpec* furtherLock,
                  const ZrWatchSpec* furtherWatch, ZrTransactionResource* resource = nullptr);
  // Gives back the link a load through this registry took, without an
  // unlock, under the locks a load takes: a load on another thread takes
  // its link under them, and so cannot take up an object whose last link
  // goes meanwhile.
  void GiveBack(ZrObject* object, ZrBase* base);
  // 1 and the object when the object space holds it, else 0.
  int FindObjectIfInMemory(ZrTransactionResource* resource, const ZrObjId& id, unsigned short flag, ZrObject*& out);
  int RegisterWatch(const ZrWatchSpec& watch, ZrTransactionResource* resource);
  int UnregisterWatch(const ZrWatchSpec& watch, ZrTransactionResource* resource);
  // The elements of `refs` as the administration reads them (`kind`: 1
  // object pointers, 3 references, otherwise on-demand references).
  int LockSet(ZrVArray* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrTransactionResource* resource,
              unsigned short onObject, unsigned long kind = 0);
  int UnlockSet(ZrVArray* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrTransactionResource* resource,
                unsigned short onObject, unsigned long kind = 0);
  // Reads the loaded objects of the references again into their memory
  // (refresh on abort); the first failure, the others still read.
  int ReloadObjects(ZrTransactionResource* resource, const ZrUniqueRefs& references);
  // -4004 without resource; deletes in a transaction bracket of its own.
  // With `flag` set a deleted property for the reference is stored.
  int DeleteObject(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                   const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short flag = 0);
  int DeleteObjectInOwnTransaction(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                                   const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short unregister,
                                   unsigned short flag = 0);
  // The count of deleted objects, or the failure.
  int DeleteAllObjects(ZrClassId& id);
  // An object in the resource's space whose record a delete took, or
  // queued for its level's commit: other resources sharing the space read
  // the record when they load it from now on.
  void MarkRecordDeleted(ZrTransactionResource* resource, const ZrObjId& id);
  // The next surrogate as a seal; -2100 for an all-zero one.
  int GetTransactionSeal(ZrSeal& seal);
  // The store worker: the record written through the class's bucket in an
  // internal file transaction of its own when no level is open. `known` is
  // the object's reference as the caller has just read it.
  int StoreObject(ZrTransactionResource* resource, ZrObject* object, const ZrRef& known, ZrPtr2SurrTuple* tuple,
                  ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short flag);
  // Delivers a note: a watch without origin in a transaction that locks or
  // watches all its objects goes to the transaction's own watch; otherwise
  // to the matching registrations of the watch registry until one answers
  // non-zero (that answer). A note of kind 3 (changed) first re-reads the
  // noted object when it is in memory.
  int Watch(ZrTransaction* transaction, ZrObjectNote* note, const ZrWatchSpec* watch);
  // Under section 11: the class's bucket checks the object out with a lock
  // of mode and depth; `argument` is the workspace's name (ZrString), none
  // for null. The bucket's answer.
  int LockObject(const ZrRef& ref, ZrDepthMode depth, unsigned short mode, void* argument);
  // 0 for an empty list; under section 11 the bucket of the first foot
  // print's class releases the locks of the whole list (lock of mode and
  // depth; `argument` is the check-out record or null).
  int CheckInObjects(ZrFootPrintList* prints, ZrDepthMode depth, unsigned short mode, void* argument);
  // The same with the lock request given whole: a user lock
  // (ZrUserLockSpec) checks the object out into a workspace for good, kept
  // as a persistent lock with its check-out property, and its release
  // removes both again.
  int LockObject(const ZrRef& ref, const ZrLockSpec& lock, void* argument);
  int CheckInObjects(ZrFootPrintList* prints, const ZrLockSpec& lock, void* argument);
  // The bucket of the first foot print's class leaves a persistent foot
  // print at each old place of the list (0 for an empty list).
  int MoveObject(ZrFootPrintList* prints);
  // The resource's buffer cache emptied (the base's current resource when
  // none is given; -4004 without one).
  int ClearBufferCache(ZrTransactionResource* resource);
  // Takes the object of the reference out of the object space (the base's
  // current resource when none is given; -4004 without one), so that the
  // next load reads it again; an object given that is not the one held
  // under the id stays. With `flag` the resource also gives back its
  // reference to the object in the object manager.
  int Drop(const ZrRef& ref, ZrObject* object, ZrTransactionResource* resource, unsigned short flag);
  // The dictionary gets its resource in the transaction of the base's
  // current resource (0 without one, or when it has one already).
  int LinkClassDict(ZrClassDict* dictionary);
  // Converts the record image in `buffer` from the reference's class
  // version into the layout of `target` (mode 4 on a load, 2 on a store):
  // the reference takes the target's version. -2021 for a failed
  // conversion (the class's own code with running-mode bit 0x0080), -2100
  // when no temporary identifier is left, -2000 when the application's
  // exception manager stops it. The temporary surrogate counter is the
  // same afterwards.
  int ConvertObject(ZrTransactionResource* resource, ZrObject* object, ZrRef& ref, ZrMetaPersClass* target,
                    ZrPersClassBuffer* buffer, uint16_t mode, uint32_t flags);
  // The image conversion alone, from the layout of `source` into that of
  // `target`, without asking the application: -2021 for a failed
  // conversion (the class's own code with running-mode bit 0x0080), -2100
  // when no temporary identifier is left.
  // With `application` (an exception callback that answered 6) the image
  // is not replaced: an object of the stored layout, filled from it, is
  // converted by the callback's HandleObjectConversion (the two objects in
  // `info`) into `object`, answer 6, or, without an object, into one made
  // for the reference whose image then replaces the stored one, answer 0.
  int ConvertImage(ZrTransactionResource* resource, ZrRef& ref, ZrMetaPersClass* source, ZrMetaPersClass* target,
                   ZrPersClassBuffer* buffer, ZrExceptionCallback* application = nullptr,
                   ZrVersionInfo* info = nullptr, ZrObject* object = nullptr);
  // ---- Work on many objects (zrmgrconv.cpp).
  // Converts every stored object of the class to the new class's version
  // (one class number, else -2021): each is loaded, which converts it, and
  // stored again, with progress 100 x visited / count and the events 11,
  // then 12 or 13. A progress answer or a stopped service: -2000. An empty
  // extent: 0 and only the starting event. Flag 0 leaves the work to the
  // bucket's own conversion of the old class's extent (ConvertClass of the
  // bucket), whose result is the result.
  int ConvertClass(ZrMetaPersClass* oldClass, ZrMetaPersClass* newClass, unsigned short flag);
  int Convert(ZrMetaPersClass* oldClass, ZrMetaPersClass* newClass);
  // Reports an object that could not be converted: the information
  // "could not convert object : " with the printed reference and the code.
  static void ReportUnconverted(ZrBase* base, ZrRef& ref, int code);
  // ---- Transfers (zrmgrxfer.cpp).
  // Gives an object of another database its place in this one, with the
  // ZR_TRANSFER_* flags. 0 for an object of this database, one already
  // being transferred (marked) or one the foot print list names already;
  // -2015 without dictionary, -2017 for an unstored object, -2998 for
  // ZR_TRANSFER_LOCK_SOURCE without lock mode and argument, 2401 for an
  // object the flags keep from being copied. A null list is made here and
  // given back through DropFootPrints.
  int TransferObjects(ZrObject* object, ZrDepthMode depth, ZrFootPrintList*& prints, unsigned short flags,
                      unsigned short* lockMode, void* lockArgument);
  // The worker of a transfer: -2090 without bucket, -2092 without class,
  // -2001 for a class not ready; the class's transfer image written as the
  // object's record in a store bracket. The store's failure, else the
  // class's answer.
  int StoreTransferredObject(ZrTransactionResource* resource, ZrObject* object, ZrPtr2SurrTuple* entry,
                             ZrDepthMode depth, ZrFootPrintList* prints, unsigned short flags,
                             unsigned short* lockMode, void* lockArgument);
  void DropFootPrints(ZrFootPrintList*& prints) override;
  // The object space through which a resource sees loaded objects: its
  // own (shared with the resources given the same one); the base's current
  // resource's when none is given; objects without any resource are kept
  // in a space of the registry's.
  ZrObjectSpace& GetObjectSpace(const ZrTransactionResource* resource);

  // ---- The object door (ZrObjectRegistry).
  int StoreObjects(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth, const ZrLockSpec* lock,
                   const ZrWatchSpec* watch, unsigned short onObject) override;
  int DeleteObjectOf(ZrTransactionResource* resource, ZrObject* object, ZrDepthMode depth, const ZrLockSpec* lock,
                     const ZrWatchSpec* watch) override;
  int LockWatchObject(ZrTransactionResource* resource, const ZrRef& reference, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch) override;
  int LockRef(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              ZrTransactionResource* resource, unsigned short onObject) override;
  int UnlockObject(const ZrRef& reference, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                   ZrTransactionResource* resource, unsigned short onObject) override;
  int AssignObjectId(ZrTransactionResource* resource, ZrObject* object, ZrObjId& id) override;
  // The entry of the identifier in the object space, null without one.
  ZrPtr2SurrTuple* EntryOf(ZrTransactionResource* resource, const ZrObjId& id);
  int ReleaseObject(ZrTransactionResource* resource, ZrObject* object) override;
  int ForgetEntry(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object) override;
  // One lookup under one section and lock where the release has nothing
  // to fill: the entry of an object not marked unfilled goes at once.
  int ReleaseAndForget(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object, bool release) override;
  // The object of the identifier in the object space (and its entry) takes
  // the record id in the identifier's first word: a record written for it.
  void NoteRecordId(ZrTransactionResource* resource, const ZrObjId& id);
  // The load of a referenced object for the stored images: the registry of
  // the base (or of the resource's base), without lock and watch.
  static int LoadForStream(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource, int flags);
  int IsObjectCheckedOut(ZrBase* base, ZrObject* object) override;
  // The door every object reaches: it forwards to the registry of the
  // object's (or the resource's) base.
  static ZrObjectRegistry* ObjectDoor();
  // Counted install of the door as the process's object registry
  // (ZrSetObjectRegistry): the first join installs it unless another
  // registry stands, the last leave takes it away again unless another
  // registry was installed over it meanwhile.
  static void JoinObjectDoor();
  static void LeaveObjectDoor();
  // The registry of an open application database joins the door once
  // (from its open to its close or its end).
  void JoinDoor();
  void LeaveDoor();

 private:
  // The table lookup of a class under section 17 alone.
  int Lookup(const ZrClassId& id, ZrBucket*& bucket, uint16_t& position);
  // Conversion runs: whether a stored position needs converting, and one
  // object's load and store (an object the application holds stays).
  int NeedsConversion(ZrBucket* bucket, const ZrRef& ref, ZrMetaPersClass* oldClass, ZrMetaPersClass* newClass);
  int ConvertOne(ZrTransactionResource* resource, ZrBase* base, ZrRef& ref);
  int LoadedObject(ZrTransactionResource* resource, ZrObject* object, ZrRef& ref, const ZrLockSpec* lock,
                   const ZrWatchSpec* watch);
  // The read of a load: the record of `ref` into `buffer` through the
  // local administration, else the administration object.
  int ReadBuffer(ZrTransactionResource* resource, ZrPersClassBuffer*& buffer, ZrRef& ref, const ZrLockSpec* lock,
                 const ZrWatchSpec* watch, unsigned short access, uint32_t count, ZrRef* further, int* results,
                 const ZrLockSpec* furtherLock, const ZrWatchSpec* furtherWatch, uint32_t readFlags,
                 ZrBucket*& bucket);
  // Whether the record of an object in memory, whose entry a delete
  // marked, still holds it: 0, else the read's answer (-2017 once the
  // delete is carried out).
  int ReadDeletedEntry(ZrTransactionResource* resource, const ZrPtr2SurrTuple* entry, ZrRef ref);
  // The steps of Get under its locks: the object found in the space or
  // loaded, with copies of the requests given.
  // Runs `load` under the locks of a load (Get's, in their order).
  template <typename Load>
  auto UnderLoadLocks(ZrBase* base, ZrObjectSpace& space, Load&& load);
  // `stored`, when given, tells whether the object was read from storage
  // (it was not in the object space); `readFlags` go to that read.
  int GetHeld(ZrObject** out, ZrRef& ref, ZrBase* base, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              ZrPtr2SurrTuple** tuple, ZrTransactionResource* resource, int loadFlag, bool* stored = nullptr,
              uint32_t readFlags = 0);
  // A loaded persistent foot print: `ref` takes its target, the foot print
  // leaves the object space and is deleted, -2204. 0 for any other object.
  int FollowFootPrint(ZrObjectSpace& space, ZrObject*& object, ZrRef& ref);
  int RefreshNoted(ZrTransactionResource* resource, ZrObjectNote* note, ZrObject*& object);
  int WriteSeal(ZrTransactionResource* resource, ZrMetaPersClass* cls, ZrObject* object);
  int DeleteWorker(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                   const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short unregister, bool bracket,
                   unsigned short flag = 0);
  int EndBracket(FileTransactionManager* files, int result, ZrRef& ref, const ZrLockSpec* lock,
                 const ZrWatchSpec* watch, ZrTransactionResource* resource, unsigned short unregister);
  ZrObjectSpace looseSpace_;
  // The references of the objects one resource is storing in the current
  // operation. The first is kept in place and the hash set is filled only
  // when a nested store brings a second one, so the store of a single
  // object neither allocates nor threads an entry block. The slots and
  // their hash sets stay for the next operations.
  struct StoreSet {
    ZrTransactionResource* resource = nullptr;
    uint32_t count = 0;  // 0: the slot is free
    ZrRef first;
    std::unique_ptr<ZrUniqueRefs> more;
  };
  // Adds the reference to the resource's set of the current operation: 0
  // with the set's size in `count`, else the reference is there already
  // (or no entry could be had) and the set is unchanged.
  int AddToStoreSet(ZrTransactionResource* resource, const ZrRef& ref, uint32_t& count);
  // Empties the resource's set at the end of its outermost store.
  void EndStoreSet(ZrTransactionResource* resource);
  std::vector<StoreSet> storeSets_;
  // Inline: each load and release asks for it for the registry's section.
  ZrThreadMgr* Manager() const { return map_ != nullptr ? map_->GetThreadMgr() : nullptr; }
  // The base whose files this registry reads (the administration object's),
  // else the one given.
  ZrBase* OwnBase(ZrBase* given) const;

  ZrAdmin* admin_;
  ZrLocalAdmin* local_ = nullptr;  // admin_ when it is a local one
  ZrBucketMap* map_;  // owned
  ZrObjId tempSurr_;
  uint8_t flags_ = 0;
  bool doorJoined_ = false;
  uint16_t setting1_;
  uint16_t setting2_ = 0;
  uint32_t setting3_ = 0;
};

// Class numbers, each at most once, in the order added; grows by 32.
class ZrClassNumberList {
 public:
  ZrClassNumberList();
  ZrClassNumberList(const ZrClassNumberList&) = delete;
  ZrClassNumberList& operator=(const ZrClassNumberList&) = delete;
  ~ZrClassNumberList();
  // -1 for a number already present, else 0.
  int Add(uint16_t number);
  int Contains(uint16_t number) const;
  uint32_t GetCount() const { return count_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint16_t Get(uint32_t index) const { return numbers_[index]; }

 private:
  uint32_t capacity_;
  uint32_t count_ = 0;
  uint16_t* numbers_;
};

// The same for class identifiers.
class ZrClassIdentifierList {
 public:
  ZrClassIdentifierList();
  ZrClassIdentifierList(const ZrClassIdentifierList&) = delete;
  ZrClassIdentifierList& operator=(const ZrClassIdentifierList&) = delete;
  ~ZrClassIdentifierList();
  int Add(const ZrClassIdentifier& id);
  int Contains(const ZrClassIdentifier& id) const;
  uint32_t GetCount() const { return count_; }
  const ZrClassIdentifier& Get(uint32_t index) const;

 private:
  uint32_t capacity_;
  uint32_t count_ = 0;
  ZrClassIdentifier* ids_;
};

#endif
