// The bucket of a class in a database opened in this process: the list of
// the class's indexes (the all-set, index 0, and its member indexes), each
// with the description it has in the database's index description list
// and, once open, the open-index handle its index service returned. Indexes
// open on demand; the list is guarded by critical section 7. The bucket's
// registration name is the class's index file name ("00123.idx"), which
// names the bucket only and never a file.
#ifndef ZRBUCKL_H
#define ZRBUCKL_H

#include <atomic>
#include <cstdint>
#include <vector>
#include <memory>

#include "zrbucket.h"
#include "zrbucklock.h"
#include "zrdbidxlist.h"
#include "zrstring.h"

class ZrAdmin;
class ZrIdxBounds;
class ZrIndexMP;
class ZrProcess;
class ZrServBucket;
class ZrIndexService;
class ZrIndexSpec;
class ZrRecordReferences;
class ZrLocalBucketCru;
class ZrPositionalIndexService;
class ZrLList;
class ZrQRefList;
class ZrQTElem;
class ZrQuery;
class ZrFilterSeekDoor;
class ZrFootPrint;
class ZrQFilterStatistic;
class ZrQListEntry;
class ZrQPlan;
class ZrQProgress;
class ZrQSortValueDesc;
class ZrObject;
class ZrPersClassBuffer;
class ZrSubObjQueue;
class ZrTransactionResource;

// A persistent lock as the restore of an object's lock reads it.
struct ZrStoredLock {
  uint16_t mode = 0;
  ZrDepthMode depth = FLAT;
  int16_t user = -3;
  bool readable = true;
};

// The key length a bucket reports for an index whose service says none.
const uint32_t ZR_BUCKET_DEFAULT_MAX_KEY = 254;

// A reorganisation of a database runs in this process while the count is
// above 0: an object already in the all-set is then stored again without
// error.
void ZrBeginReorganisation();
void ZrEndReorganisation();
bool ZrIsReorganisationRunning();

class ZrLocalBucket : public ZrBucket {
 public:
  // Fills the index list, then registers the bucket.
  ZrLocalBucket(ZrMetaPersClass* desc, ZrBase* base);
  // Empties the index list and unregisters.
  ~ZrLocalBucket() override;

  ZrLocalBucket* AsLocal() override { return this; }
  // The index file name.
  void GetName1(ZrString& name) override;

  // Asks the index's service whether the index is open; 0 when the index
  // is not listed or has no service.
  unsigned short IsIndexOpened(int16_t indexNumber) override;
  // 0: indexes open on demand.
  virtual int OpenIndexTree();
  virtual int OpenExtentIndex() { return OpenIndexFile(0); }
  virtual int CreateExtentIndex() { return OpenIndexFile(1); }
  int CloseIndexes() override { return CloseIndexTree(); }
  int GetClassDesc(const ZrClassId& classId, ZrMetaPersClass*& desc, unsigned short exactVersion) override;

  // The description for a stored record of reference `ref`, as the
  // administration's object paths ask: a description of another class
  // identifier (or none) is reloaded from the handle, then asked of the
  // dictionary (by exact identifier with `byVersion`, else by number);
  // -2092 with a null description when none is found.
  int GetClassDesc(const ZrRef& ref, ZrMetaPersClass*& desc, unsigned short byVersion);

  // Opens (or creates) the all-set in the default index service.
  virtual int OpenIndexFile(unsigned short create);
  // Releases the all-set and the default service once, when it was opened.
  virtual int CloseIndexFile();
  // Closes every open index through its service, in list order; stops at
  // the first error.
  virtual int CloseIndexTree();
  // Deletes the trees of the class's all-set and member indexes from their
  // index services (a tree that is not there counts as deleted), so that a
  // reorganisation builds them anew; they are made again on their next use.
  // The all-set tree is shared by the classes of a database: every bucket
  // closes its trees before any is dropped.
  int DropIndexTrees();
  // Opens or creates a member index as "%05d_%s" in the named service (""
  // for the default one); the entry is found by number, else by name.
  virtual int OpenMemberIndex(const ZrString& indexName, const ZrString& serviceName, ZrIndexMP* path,
                              int16_t& indexNumber, unsigned short create);

  // Fills the index list when it is empty (critical section 7 with a
  // database list or `lock`); 0 or the list lookup's error.
  int InitBkIdxSpecs(unsigned short lock);
  void DeinitBkIdxSpecs(unsigned short lock);
  // The entry of an index number without opening anything (-2 is 0).
  ZrBkIdxSpecEntry* GetIdxSpec(int16_t indexNumber);
  // The open-index handle of an index and its entry; with `open` a
  // missing one is opened (the all-set is created when it does not
  // exist). Null when there is none; `error` tells why.
  ZrIndexSpec* GetIdxSpecs(int16_t indexNumber, ZrBkIdxSpecEntry*& entry, unsigned short open, int& error);
  // The index member path of a logical number: -2020 for -2 and 0 and when
  // none has it. From the root (or with class attribute 0x80) the last
  // path of that number owned by this class.
  int GetIndexMP(ZrIndexMP*& path, int16_t indexNumber, unsigned short fromRoot);
  int GetIndexMP(ZrIndexMP*& path, const ZrString& indexName, unsigned short fromRoot);
  // The index member path whose key member (or index name) is `name`.
  int FindIndexForMember(const ZrString& name, unsigned short byIndexName, int16_t& indexNumber) override;
  // The logical number of a service-side index name ("%05d_" + index
  // name) in a service: -2020 and -1 when none matches.
  int GetLogicalIndexId(const ZrString& serviceIndexName, const ZrString& serviceName, int16_t& id);
  // The service's maximal key length for the index; 254 without one.
  uint32_t GetMaxKeyLength(int16_t indexNumber);
  // Registers the service of every open index with the resource; stops at
  // the first error.
  int RegisterIndexService(ZrTransactionResource* resource);

  // ---- Index data and cursors (zrbuckidx.cpp).
  // The object's identifier with its class identifier into the all-set:
  // -2028 when it is there already (success during a reorganisation).
  int StoreObjRef(ZrTransactionResource* resource, ZrRef& ref);
  // StoreObjRef for a new object, as the test that its identifier is not
  // in the all-set: `entered` when the all-set, complete and kept, took
  // it. Anything else (the identifier there, an index not kept or not
  // complete, a failure) enters nothing and leaves no error detail.
  int EnterNewObjRef(ZrTransactionResource* resource, ZrRef& ref, bool& entered);
  int DeleteObjRef(ZrTransactionResource* resource, ZrRef& ref);
  // Every key of index `indexNumber` that names the object of `ref`
  // deleted, whatever the key: for an object whose record cannot tell its
  // keys. 0 also for an index the bucket does not keep.
  int DeleteKeysOf(ZrTransactionResource* resource, int16_t indexNumber, const ZrRef& ref);
  // Walks the bucket's extent and gives every reference the container
  // holds for an entry's record (the base word) the entry's full
  // reference (ZrRecordReferences).
  int FindExtentRefs(ZrTransactionResource* resource, ZrRecordReferences& references);
  // -2017 when the all-set does not hold the object.
  int RefreshObjRef(ZrTransactionResource* resource, ZrRef& ref) override;
  int InsertIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                  const ZrSecRef& secRef) override;
  int DeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                  const ZrSecRef& secRef) override;
  // The raw forms over key bytes. A failed raw delete is dropped while the
  // base runs with bit 0x400, else reported to the administration.
  int InsertIndex(ZrTransactionResource* resource, int16_t indexNumber, uint32_t keyLength, const void* keyBytes,
                  const ZrSecRef& secRef);
  int DeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, uint32_t keyLength, const void* keyBytes,
                  const ZrSecRef& secRef);
  ZrBucketCru* CreateCursor(ZrTransactionResource* resource, int* error, int16_t indexNumber) override;
  int DeleteCursor(ZrBucketCru* cursor) override;
  int CopyCursor(ZrBucketCru* target, ZrBucketCru* source) override;
  long GetNum(ZrTransactionResource* resource, int* error, int16_t indexNumber) override;
  int SearchCursor(ZrBucketCru* cursor, int16_t indexNumber, ZrSrchSpec* keys, short keyCount,
                   unsigned short searchFlags, ZrRef& found, const ZrLockSpec* lock) override;
  int SearchIndex(ZrBucketCru* cursor, short mode, unsigned long keyLength, const void* key, ZrRef* result) override;
  // Searches the key of each of `count` criteria through the cursor,
  // honouring its filter: found[i] gets the entry of criterion i, a null
  // reference where there is none (the search stopped on the next key or
  // behind the last). 0 when every key is found, 2026 when some are not,
  // -2026 when none is; any other failure ends the list with its error.
  int SearchKeys(ZrBucketCru* cursor, int16_t indexNumber, const ZrSearchCriteria* criteria, uint32_t count,
                 unsigned short searchFlags, ZrRef* found, const ZrLockSpec* lock);
  // The key searches of SearchKeys on the cursor's own index, the cursor
  // left where it stood: -2039 without a cursor of this kind.
  int Lookup(ZrBucketCru* cursor, int16_t indexNumber, ZrSearchCriteria* criteria, uint32_t count,
             ZrRef* refs) override;
  using ZrBucket::Lookup;
  int SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t* keyLength, void* keyBuffer,
             uint32_t serviceFlag, unsigned short direction) override;
  // Reads on from a positioned cursor as SeekRd by 1 forwards repeated
  // until the end would: the reference of every following entry is
  // appended to `refs`, the cursor ends on the last one. 0 at the end;
  // -2999 when the cursor has no index service of the bucket or its
  // service cannot read on (nothing appended: the caller seeks instead);
  // another error stops with what was read. The reading also stops, with
  // 0, once `refs` holds `most` references: it reads on from there at the
  // next call.
  int ReadOn(ZrBucketCru* cursor, std::vector<ZrRef>& refs, size_t most = SIZE_MAX);
  int SeekGet(ZrBucketCru* cursor, int32_t offset, int mode, unsigned short direction, uint16_t* count, ZrRef* refs,
              const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrPCBufCollection* collection,
              const ZrLockSpec* nextLock, const ZrWatchSpec* nextWatch) override;

  // The open-index handle of an index by name and its entry; with `open` a
  // missing one is opened, the all-set (empty name) created only with
  // `create`.
  ZrIndexSpec* GetIdxSpecs(const ZrString& indexName, ZrBkIdxSpecEntry*& entry, unsigned short open,
                           unsigned short create, int& error);
  // The query optimiser's estimate of a search on an index (-1: the type
  // manager's estimate for the value alone).
  int EvaluateIndexBounds(ZrTransactionResource* resource, int16_t indexNumber, char type, uint16_t& flags,
                          const void* value, uint8_t op, unsigned long length, ZrIdxBounds* bounds, float* fraction);
  // The server process the bucket works for: the served bucket's slot on
  // a server, else one slot of the process.
  ZrProcess*& GetCurrentProcessSlot();
  // Hands a request to the served bucket; -2998 without one.
  int Serve(ZrTransaction* transaction, job*& request, int& error) override;
  ZrServBucket* GetServBucket() const { return servBucket_; }
  // ---- Object indexing (zrindexobj.cpp): the class's index member paths
  // keep the indexes up to date from each object's key image. `desc` null
  // is the bucket's description; the buffer holds the object's record.
  // A store: the new key image, compared with the old one when there is.
  // A failure keeps the old image and the changes the paths made before
  // it, which a ZrIndexChanges in force notes for taking back.
  int IndexBuffer(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrPersClassBuffer* buffer,
                  ZrObject* object);
  // A store of an object that keeps no key image (one without an old
  // image, made for the store alone): every key of the buffer goes in, as
  // IndexBuffer puts them, for the object of identifier `id`; the image
  // is built in a scratch file of the calling thread and kept by no one.
  int InsertBufferKeys(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrPersClassBuffer* buffer,
                       const ZrObjId& id);
  // The keys of an object that no index holds yet (its entries made again
  // by a rebuild), all or none: when an index refuses its key (a unique
  // key another object holds), the keys the indexes before it took go
  // again and the refusal is answered.
  int InsertAllBufferKeys(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrPersClassBuffer* buffer,
                          ZrObject* object);
  // A delete: the keys of the object's key image; -2017 without one.
  int IndexStoredObject(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrObject* object);
  // After a load: the key image without touching the indexes.
  int BuildKeyImage(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrPersClassBuffer* buffer,
                    ZrObject* object);
  // The key of one index (found by number and owning class number) into
  // `key` of `length` bytes, from the buffer or, without one, from the key
  // image; `length` returns the bytes copied.
  int IndexObject(ZrTransactionResource* resource, ZrMetaPersClass* desc, int16_t indexNumber, uint16_t classNumber,
                  uint32_t& length, unsigned char* key, ZrPersClassBuffer* buffer, ZrObject* object);

  // ---- Query operations (the query engine's zrqlocal.cpp). Query runs
  // the query over the class extent (narrowed to the query's class when
  // that derives from the class; the cursor is not used) and appends the
  // reference of each object found to `result`; SubQuery checks the
  // objects `source` names; QRefQuery checks or marks the entries of a
  // sub-query's reference list (keepAll 0 removes, 1 marks 0x1 or 0x2).
  // 0, the first warning (2017, 2041, 2310) or an error. Objects load for
  // `resource`, the current transaction's resource when null.
  int Query(ZrBucketCru* cursor, const ZrClassId& classId, ZrQuery* query, const ZrClassId& queryClass,
            const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
            ZrTransactionResource* resource = nullptr) override;
  int SubQuery(ZrLList* source, const ZrClassId& classId, ZrQuery* query, const ZrClassId& queryClass,
               const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
               ZrTransactionResource* resource = nullptr) override;
  virtual int QRefQuery(ZrQRefList& list, const ZrClassId& classId, ZrQuery* query, ZrQTElem* tree,
                        const ZrLockSpec* lock, const ZrWatchSpec* watch, uint16_t keepAll, uint16_t from,
                        uint16_t to, ZrTransactionResource* resource = nullptr);

  // ---- Filters of cursors (the query engine's zrqlocal.cpp). SetFilter
  // installs the optimised tree of `query` as the cursor's filter (the
  // settings word: 0x1 sorting allowed, 0x8 only the cursor's own index
  // may serve), or without query removes the filter and resets the
  // cursor's total to its index's count. -2002 for a sorting query that
  // the settings do not allow. SetFilterRange installs a tree (taken over)
  // with its index bounds, or an extent walk when no positional index
  // serves; `door` null walks the bucket's own cursors.
  virtual int SetFilter(ZrBucketCru* cursor, const ZrClassId& classId, ZrQuery* query, const ZrClassId& queryClass,
                        uint16_t* sortCount, uint16_t settings);
  virtual int SetFilterRange(ZrBucketCru* cursor, const ZrClassId& classId, ZrQTElem* root,
                             const ZrClassId& queryClass, ZrQSortValueDesc* descs, uint16_t sortCount,
                             uint16_t settings, ZrQPlan* plan, std::unique_ptr<ZrFilterSeekDoor> door = nullptr);
  // Range selection on the cursor's index: any filter goes; without bounds
  // the cursor's total is the index's count again; else the service of
  // the cursor's index selects the range (-5103 when it is not
  // positional), an exclusive bound skipping the keys equal to it. The key
  // of each bound is made of `keyCount` components.
  int SelectRange(ZrBucketCru* cursor, const ZrClassId& classId, ZrSrchSpec* low, ZrSrchSpec* high,
                  unsigned short lowInclusive, unsigned short highInclusive, short keyCount) override;
  // The filtered seek of the cursor's query filter (-2998 without one).
  int _FilteredSeek(ZrBucketCru* cursor, int32_t count, int mode, ZrQListEntry& entry, unsigned short matchFlag,
                    unsigned short planFlag, ZrQProgress* progress, ZrQFilterStatistic* statistic);
  // The same with match flag 1 and the reference found; -2002 for a
  // sorting filter when `flag` is 0.
  int FilteredSeek(ZrBucketCru* cursor, int32_t count, int mode, ZrRef& ref, unsigned short flag);

  // ---- Class conversion (zrbuckconv.cpp). ConvertClass walks the all-set
  // and converts every object not stored in the newest version of its
  // class (objects of derived classes through their own buckets), each in
  // a nested storage transaction; a failed object is reported and counted
  // and the walk goes on. "adminCacheSize" kilobytes (16384 by default)
  // bound an outer storage transaction around the run; 0 runs without one.
  // -2003 without the descriptions, -2021 for two class numbers, -2000
  // when the progress callback or a stopped service ends the walk.
  int ConvertClass(ZrAllSet* extent) override;
  // Reads the stored object of `ref` (seen with `desc`), converts its image
  // to the newest description and stores it: 0 at once when `desc` is the
  // newest, -2201 for a reference into another database.
  int ConvertObject(ZrTransactionResource* resource, ZrRef& ref, ZrMetaPersClass* desc) override;

  // ---- Check-out (zrbuckcheck.cpp). CheckOutObject locks the object for
  // the current transaction with the lock that the lock request describes (user -3,
  // -4 when the resource needs authorisation): 0 or the lock's error
  // (-2041 for a conflict). UnCheck releases that lock from the object of
  // every footprint's source in list order, reading an object the object
  // manager does not know first; the first failure ends the walk.
  int CheckOutObject(ZrRef& ref, const ZrLockSpec* lockSpec, const ZrString& workspaceName) override;
  int UnCheck(ZrFootPrintList* list, const ZrLockSpec* lockSpec, const ZrCheckOutRecord* record) override;
  // Stores a persistent footprint for every footprint of the list, from the
  // last to the first (one of another class through that class's bucket),
  // in a storage transaction of its own when the resource runs none: 0 or
  // the first error.
  int ConvertFootPrints(ZrFootPrintList* list) override;
  // One persistent footprint: the source's identifier with the target as
  // its reference, stored through the registry.
  int StoreFootPrint(ZrTransactionResource* resource, const ZrFootPrint& print);
  // The persistent lock of an object being loaded, taken again: nothing
  // without the persistent-lock flag in the buffer's record header; the
  // flags of the lock and the check-out cleared (and the header written
  // back) when no lock is stored any more; -2055 for more than one or one
  // that cannot be read; else the stored lock is taken as a user lock,
  // after a requesting lock that is a user lock or conflicts with it gave
  // up its claim (`notLocked` 0).
  int RestorePersistentLock(ZrTransactionResource* resource, ZrRef& ref, ZrPersClassBuffer* buffer,
                            ZrObjDesc* objectDesc, const ZrLockSpec* requester, unsigned short& notLocked) override;

 protected:
  // The persistent locks stored for the object (up to `room`) and their
  // count, found in the persistent-lock extent by the property query.
  virtual int QueryPersistentLocks(ZrTransactionResource* resource, const ZrRef& ref, ZrStoredLock* found,
                                   int room, int& count);

 public:
  // The description of the bucket's class version, through its handle.
  ZrMetaPersClass* GetDesc() const { return handle_ != nullptr ? DescOf(handle_) : unhandled_; }
  ZrBkIdxSpecList& IndexList() { return indexes_; }
  unsigned short IsIndexFileOpened() const { return indexFileOpened_; }

  // ---- Class locks and watches, object-lock summaries, access tests and
  // object actions (zrbucklock.cpp). The nine table operations run inside
  // critical section 5 for their whole length.
  int AddLock(const ZrLockEntry& lock);
  int DelLock(const ZrLockEntry& lock);
  int AddWatch(const ZrWatchDesc& watch);
  int DelWatch(const ZrWatchDesc& watch);
  int AddObjLock(const ZrLockEntry& lock);
  int DelObjLock(const ZrLockEntry& lock);
  void ResetObjMaxLock();
  int CleanLockWatch(ZrTransaction* owner);
  // Access bits 1 delete, 2 store, 4 load: 0, -2040, -2310 or -2003.
  int TestAccess(ZrTransactionResource* resource, unsigned short accessBits, void** rights,
                 unsigned short* propertyFlags);
  // The client's right alone (no class locks) for the access bits on the
  // object of `ref`: the class right, widened by the attribute rights whose
  // range holds the object when it falls short. 0, -2310 or -2003.
  int TestRights(ZrTransactionResource* resource, unsigned short accessBits, const ZrRef& ref);
  // The rights a lock or watch on the object of `ref` needs: reading the
  // object, and the right the lock mode stands for (NONE: reading alone).
  int TestLockRights(ZrTransactionResource* resource, unsigned short lockMode, const ZrRef& ref);
  int AccumulateAttributeRights(ZrTransactionResource* resource, const ZrRef& ref, ZrObjDesc* desc);
  // Drops the class-access entry of a client that has ended.
  void DropClientAccess(const ZrClient* client);
  // Lock and/or watch (or unlock and/or unwatch) the class and every class
  // derived from it; a class that fails undoes the classes done before.
  virtual int LockWatchClass(const ZrLockSpec* lockSpec, const ZrWatchSpec* watchSpec);
  virtual int UnlockWatchClass(const ZrLockSpec* lockSpec, const ZrWatchSpec* watchSpec);
  int LockExtent(const ZrLockSpec* lock, const ZrWatchSpec* watch) override { return LockWatchClass(lock, watch); }
  int UnlockExtent(const ZrLockSpec* lock, const ZrWatchSpec* watch) override {
    return UnlockWatchClass(lock, watch);
  }
  // The class-level step over buckets in walk order, undone on failure.
  static int StepClasses(ZrLocalBucket* const* buckets, uint32_t count, const ZrLockEntry* lock,
                         const ZrWatchDesc* watch, bool unlock);
  int AdjustSubObjLockWatch(ZrTransactionResource* resource, ZrObjDesc* desc, ZrSubObjQueue* newQueue,
                            ZrSubObjQueue* oldQueue);
  int LockSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrLockDesc* lock, ZrSubObjQueue* queue);
  int UnlockSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrLockDesc* lock, ZrSubObjQueue* queue);
  int WatchSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrWatchDesc* watch, ZrSubObjQueue* queue);
  int UnwatchSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrWatchDesc* watch, ZrSubObjQueue* queue);
  // Trace and class-watch notification of one object action.
  int TraceAction(ZrTransactionResource* resource, const ZrRef& ref, unsigned long actionFlags, ZrObject* object,
                  ZrTransaction* ownerFilter, ZrObjDesc* desc, ZrTransaction* excluded, unsigned short isNew,
                  int depth, unsigned short lockMode, ZrPersClassBuffer* image = nullptr);
  // Errors a set operation may skip become warnings.
  static void MapAccessError(int& error, int& warning, const ZrRef* ref);
  // "traceObjectActions" of section "debug", read once per process.
  static int32_t TraceMask();
  const ZrBucketLockTables& LockTables() const { return lockTables_; }

 private:
  // Table steps without the critical section; `inUse` is the answer of
  // TestClassesInUse, asked before.
  int nts_AddLock(const ZrLockEntry& lock, int inUse);
  // For an EXCLUSIVE lock: -2040 while an object of the class or of a
  // derived one is in use (or the class walk's error), else 0.
  int TestClassesInUse(const ZrLockEntry& lock);
  int nts_DelLock(const ZrLockEntry& lock);
  void RecomputeStrongestClassLock();
  // The rights a lock carried to the referenced object needs, tested by
  // the bucket of the object's class.
  int TestSubObjectLockRights(ZrTransactionResource* resource, const ZrRef& ref, unsigned short lockMode);
  // The client's class right for the access bits, its entry loaded when
  // missing; the caller holds section 5.
  int TestClientRight(ZrTransactionResource* resource, unsigned short accessBits, void** rights,
                      unsigned short* propertyFlags);
  // This class and every derived one, depth first. Every class derives
  // from ZrObject, whose description lists none of them: ZrObject's are
  // the classes of every bucket of the registry.
  int CollectClasses(std::vector<ZrMetaPersClass*>& classes);
  ZrBucketLockTables lockTables_;

 private:
  ZrAdmin* Admin() const;
  // The index member path that `match` accepts: the first of the class,
  // or from the root the last one this class owns.
  template <typename Match>
  int FindIndexMP(ZrIndexMP*& path, unsigned short fromRoot, Match match);
  // The all-set part of OpenIndexFile, without its error mapping.
  int OpenAllSet(unsigned short create);
  ZrBkIdxSpecEntry* AllSetEntry();
  // Adds an entry for a new description: handed to the database list, or
  // owned by the entry without one.
  int AddNewEntry(ZrDBIdxDescEntry* description, ZrDBIdxDescList* list);

  // ---- Index data and cursors (zrbuckidx.cpp).
 protected:
  // Reads an object's stored buffer into the collection with the lock and
  // watch (the administration's buffer read); -2099 without a local
  // database's administration.
  virtual int ReadObjectBuffer(ZrTransactionResource* resource, ZrRef& ref, const ZrLockSpec* lock,
                               const ZrWatchSpec* watch, ZrPCBufCollection* collection);

 private:
  // The shared checks of the data operations: the entry (opened), the
  // index state test, a valid open index with a service. False with
  // `result` (0 for a silent skip) when the operation stops.
  enum class StateTest { kMaintain, kComplete };
  bool CheckIndex(ZrTransactionResource* resource, int16_t indexNumber, const ZrObjId& id, StateTest test,
                  short request, ZrBkIdxSpecEntry*& entry, ZrIndexSpec*& spec, int& result);
  // The index of a cursor, checked for a seek: -2099, -5103, -5115.
  int CursorIndex(ZrBucketCru* cursor, ZrLocalBucketCru*& position, ZrIndexSpec*& spec,
                  ZrPositionalIndexService*& service);
  // The key search of SearchCursor and SearchIndex over a key image.
  int SeekKeyBytes(ZrLocalBucketCru* position, ZrIndexSpec* spec, ZrPositionalIndexService* service,
                   const std::vector<unsigned char>& key, ZrRef& found);
  // The reference of an entry of index `indexNumber` from its key and data.
  int EntryRef(int16_t indexNumber, const void* keyBytes, uint32_t keySize, const void* dataBytes, uint32_t dataSize,
               ZrRef& ref);
  // One seek of a cursor with the reference it reaches.
  int Seek(ZrLocalBucketCru* position, ZrIndexSpec* spec, ZrPositionalIndexService* service, int32_t offset,
           int mode, int step, ZrRef& ref, uint32_t* keyLength, void* keyBuffer, uint32_t serviceFlag);
  int StoreDeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                       const ZrSecRef& secRef, bool insert, bool raw);
  // "class::index" ("class::AllSet" for the all-set) and the operation.
  void AddErrorDetail(int error, const ZrRef& ref, const ZrBkIdxSpecEntry* entry, const char* operation);
  int MapOperational(int result);
  // Asks the connection factory for the served bucket when the bucket
  // registered with a number (server side only).
  void MakeServedBucket();

  ZrServBucket* servBucket_ = nullptr;  // owned

  // A description without a handle belongs to no dictionary's class list,
  // which alone unloads descriptions: kept as given (not owned).
  ZrMetaPersClass* unhandled_;
  ZrBkIdxSpecList indexes_;
  ZrString indexFileName_;
  uint16_t indexFileOpened_ = 0;
  // The all-set's last open that found no index service: its answer, the
  // module epoch one above the one it failed at (0: none remembered) and
  // the process runtime it failed under. Until one of them moves, every
  // store and extent lookup answers it again at once instead of asking for
  // the service (a load attempt each time). Written under the index list's
  // section, read without it.
  std::atomic<uint32_t> allSetMissingEpoch_{0};
  std::atomic<const void*> allSetMissingRoot_{nullptr};
  std::atomic<int> allSetMissingResult_{0};
  // The all-set's entry at that failure and the length of the index list
  // then: entries are only appended (or all cleared, which forgets the
  // failure), so while the length holds the entry is the one a lookup by
  // its empty name finds.
  std::atomic<ZrBkIdxSpecEntry*> allSetMissingEntry_{nullptr};
  std::atomic<uint32_t> allSetMissingCount_{0};
  // The remembered answer when it still holds, else 0.
  int RememberedAllSetFailure() const;
  void ForgetAllSetFailure() { allSetMissingEpoch_.store(0, std::memory_order_release); }
};

#endif
