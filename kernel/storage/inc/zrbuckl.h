// The bucket of a class in a database opened in this process: the list of
// the class's indexes (the all-set, index 0, and its member indexes), each
// with the description it has in the database's index description list
// and, once open, the open-index handle its index service returned. Indexes
// open on demand; the list is guarded by critical section 7. The bucket's
// registration name is the class's index file name ("00123.idx"), which
// names the bucket only and never a file.
#ifndef ZRBUCKL_H
#define ZRBUCKL_H

#include <cstdint>

#include "zrbucket.h"
#include "zrbucklock.h"
#include "zrdbidxlist.h"
#include "zrstring.h"

class ZrAdmin;
class ZrIndexMP;
class ZrIndexService;
class ZrIndexSpec;
class ZrObject;
class ZrSubObjQueue;
class ZrTransactionResource;

// The key length a bucket reports for an index whose service says none.
const uint32_t ZR_BUCKET_DEFAULT_MAX_KEY = 254;

class ZrLocalBucket : public ZrBucket {
 public:
  // Fills the index list, then registers the bucket.
  ZrLocalBucket(ZrMetaPersClass* desc, ZrBase* base);
  // Empties the index list and unregisters.
  ~ZrLocalBucket() override;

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
  // The logical number of a service-side index name ("%05d_" + index
  // name) in a service: -2020 and -1 when none matches.
  int GetLogicalIndexId(const ZrString& serviceIndexName, const ZrString& serviceName, int16_t& id);
  // The service's maximal key length for the index; 254 without one.
  uint32_t GetMaxKeyLength(int16_t indexNumber);
  // Registers the service of every open index with the resource; stops at
  // the first error.
  int RegisterIndexService(ZrTransactionResource* resource);

  ZrMetaPersClass* GetDesc() const { return desc_; }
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
  int AccumulateAttributeRights(ZrTransactionResource* resource, const ZrRef& ref, ZrObjDesc* desc);
  // Drops the class-access entry of a client that has ended.
  void DropClientAccess(const ZrClient* client);
  // Lock and/or watch (or unlock and/or unwatch) the class and every class
  // derived from it; a class that fails undoes the classes done before.
  virtual int LockWatchClass(const ZrLockSpec* lockSpec, const ZrWatchSpec* watchSpec);
  virtual int UnlockWatchClass(const ZrLockSpec* lockSpec, const ZrWatchSpec* watchSpec);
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
                  int depth, unsigned short lockMode);
  // Errors a set operation may skip become warnings.
  static void MapAccessError(int& error, int& warning, const ZrRef* ref);
  // "traceObjectActions" of section "debug", read once per process.
  static int32_t TraceMask();
  const ZrBucketLockTables& LockTables() const { return lockTables_; }

 private:
  // Table steps without the critical section.
  int nts_AddLock(const ZrLockEntry& lock);
  int nts_DelLock(const ZrLockEntry& lock);
  void RecomputeStrongestClassLock();
  // This class and every derived one, depth first.
  int CollectClasses(std::vector<ZrMetaPersClass*>& classes);
  ZrBucketLockTables lockTables_;

 private:
  ZrAdmin* Admin() const;
  // The all-set part of OpenIndexFile, without its error mapping.
  int OpenAllSet(unsigned short create);
  ZrBkIdxSpecEntry* AllSetEntry();
  // Adds an entry for a new description: handed to the database list, or
  // owned by the entry without one.
  int AddNewEntry(ZrDBIdxDescEntry* description, ZrDBIdxDescList* list);

  ZrMetaPersClass* desc_;
  ZrBkIdxSpecList indexes_;
  ZrString indexFileName_;
  uint16_t indexFileOpened_ = 0;
};

#endif
