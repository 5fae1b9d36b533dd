// The bucket of one persistent class in one open database, as every side
// of the system sees it: a servable object (kind 0xAA40) with the type
// handle of its class and a visited mark. The operations that the bucket
// of a local database answers itself (ZrLocalBucket) have their defaults
// here: an index counts as open, the object operations are not supported.
#ifndef ZRBUCKET_H
#define ZRBUCKET_H

#include <cstdint>

#include "zrcomreg.h"
#include "zrobjid.h"

class ZrAllSet;
class ZrBucketCru;
class ZrFootPrintList;
class ZrIndexDataStream;
class ZrLockSpec;
class ZrMetaPersClass;
class ZrMetaType;
class ZrMetaTypeHandle;
class ZrObjDesc;
class ZrPersClassBuffer;
class ZrPCBufCollection;
class ZrQuery;
class ZrSearchCriteria;
class ZrLList;
class ZrLocalBucket;
class ZrSecRef;
struct ZrSrchSpec;
class ZrString;
class ZrTransactionResource;
class ZrWatchSpec;
struct ZrCheckOutRecord;  // zrcheckout.h

class ZrBucket : public ZrComReg {
 public:
  static const unsigned short kRegistration = 0xAA40;
  explicit ZrBucket(ZrBase* base) : ZrComReg(base, kRegistration) {}
  // Takes the class description's own type handle.
  ZrBucket(ZrMetaPersClass* desc, ZrBase* base);
  ~ZrBucket() override;

  // The bucket as a local bucket (null for any other): what a cast to
  // ZrLocalBucket answers, without the cast's walk of the class tree at
  // every store and load.
  virtual ZrLocalBucket* AsLocal() { return nullptr; }
  virtual unsigned short isVisited() { return visited_; }
  virtual void setVisitedFlag() { visited_ = 1; }
  virtual void clearVisitedFlag() { visited_ = 0; }
  // 1 here.
  virtual unsigned short IsIndexOpened(int16_t indexNumber);
  // -2999 here.
  virtual int Lookup();
  // Closes every open index of the bucket; 0 here.
  virtual int CloseIndexes();
  // The prepared description for objects of the bucket: -2092 without a
  // class handle, for another class number or without a persistent
  // description; with `exactVersion` another version is the dictionary's
  // description of that exact identifier.
  virtual int GetClassDesc(const ZrClassId& classId, ZrMetaPersClass*& desc, unsigned short exactVersion);
  // -2999 here.
  virtual int StoreObject();
  virtual int DeleteObject();
  virtual int GetObject();
  virtual int SearchExtent();

  // ---- Index data and cursors. The local bucket answers them; here the
  // cursor operations are illegal calls (-2998, null), RefreshObjRef,
  // InsertIndex and DeleteIndex succeed without doing anything.
  // A new cursor on an index, or null with the reason in `error`.
  virtual ZrBucketCru* CreateCursor(ZrTransactionResource* resource, int* error, int16_t indexNumber);
  virtual int DeleteCursor(ZrBucketCru* cursor);
  virtual int CopyCursor(ZrBucketCru* target, ZrBucketCru* source);
  // The number of entries of an index; 0 with the reason in `error`.
  virtual long GetNum(ZrTransactionResource* resource, int* error, int16_t indexNumber);
  // Moves the cursor (mode 0 from the start, 1 from the current position,
  // 2 from the end; direction 1 backwards) and reads one reference; a
  // member index also hands its key back when `keyLength` is given (in:
  // the room of the buffer, out: the key's length).
  virtual int SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t* keyLength,
                     void* keyBuffer, uint32_t serviceFlag, unsigned short direction);
  // Moves the cursor and reads up to *count references, loading each
  // object into the collection (the first with `lock` and `watch`, later
  // ones with `nextLock` and `nextWatch`); *count gives back the number read.
  virtual int SeekGet(ZrBucketCru* cursor, int32_t offset, int mode, unsigned short direction, uint16_t* count,
                      ZrRef* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrPCBufCollection* collection,
                      const ZrLockSpec* nextLock, const ZrWatchSpec* nextWatch);
  // Whether the object is in the all-set.
  virtual int RefreshObjRef(ZrTransactionResource* resource, ZrRef& ref);
  // One key of a member index with the object's stored reference as data.
  virtual int InsertIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                          const ZrSecRef& secRef);
  virtual int DeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                          const ZrSecRef& secRef);

  // ---- What class extents ask of a bucket.
  // The number of the first index of the class whose key member (or, with
  // `byIndexName`, whose index name) is `name`: -2020 when none has it.
  virtual int FindIndexForMember(const ZrString& name, unsigned short byIndexName, int16_t& indexNumber);
  // Looks up `count` keys on an index, one reference each (an invalid one
  // for a key not found): 0 all found, 2026 some, -2026 none; -2999 here.
  virtual int Lookup(ZrBucketCru* cursor, int16_t indexNumber, ZrSearchCriteria* criteria, uint32_t count,
                     ZrRef* refs);
  // Positions the cursor on the first entry of its index at or after the
  // key of `keyCount` components and gives that entry's reference: 0 on an
  // entry of the key, -2026 when the cursor stopped on the next key (its
  // reference in `found`) and -2005 when no key follows. A remote bucket
  // applies `lock` on its server. -2999 here.
  virtual int SearchCursor(ZrBucketCru* cursor, int16_t indexNumber, ZrSrchSpec* keys, short keyCount,
                           unsigned short searchFlags, ZrRef& found, const ZrLockSpec* lock);
  // Positions the cursor on the first entry of its index at or after a key
  // given as the index stores it (`keyLength` raw bytes) and gives that
  // entry's reference: the answers of SearchCursor. -2999 here.
  virtual int SearchIndex(ZrBucketCru* cursor, short mode, unsigned long keyLength, const void* key, ZrRef* result);
  // Runs `query` over the class extent (narrowed to `queryClass` when that
  // derives from `classId`) and appends the reference of each object found
  // to `result`: a local bucket runs it itself for `resource` (the current
  // transaction's when null), a remote one has its server run it on the
  // cursor's extent. 0, a warning or an error; -2999 here.
  virtual int Query(ZrBucketCru* cursor, const ZrClassId& classId, ZrQuery* query, const ZrClassId& queryClass,
                    const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
                    ZrTransactionResource* resource = nullptr);
  // Checks the objects `source` names against `query` (narrowed to
  // `queryClass` when that derives from `classId`) and appends the
  // references of those that match to `result`: a local bucket checks them
  // itself for `resource` (the current transaction's when null), a remote
  // one has its server check them. 0, a warning or an error; -2999 here.
  virtual int SubQuery(ZrLList* source, const ZrClassId& classId, ZrQuery* query, const ZrClassId& queryClass,
                       const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
                       ZrTransactionResource* resource = nullptr);
  // Installs a key range on the cursor as its filter (both bounds null
  // remove it); -2999 here.
  virtual int SelectRange(ZrBucketCru* cursor, const ZrClassId& classId, ZrSrchSpec* low, ZrSrchSpec* high,
                          unsigned short lowInclusive, unsigned short highInclusive, short keyCount);

  // Class-wide operations: converting the stored objects of the extent's
  // class to the newest description (one object at a time in
  // ConvertObject), recording footprints, checking an object out under a
  // lock and releasing the checked-out objects of a footprint list. -2999
  // here.
  virtual int ConvertClass(ZrAllSet* extent);
  virtual int ConvertObject(ZrTransactionResource* resource, ZrRef& ref, ZrMetaPersClass* desc);
  virtual int ConvertFootPrints(ZrFootPrintList* list);
  virtual int CheckOutObject(ZrRef& ref, const ZrLockSpec* lockSpec, const ZrString& workspaceName);
  virtual int UnCheck(ZrFootPrintList* list, const ZrLockSpec* lockSpec, const ZrCheckOutRecord* record);
  // Takes the persistent lock of an object being loaded again (the
  // buffer holds its record); `notLocked` 0 when the requesting lock gave
  // up its claim for it. -2999 here.
  virtual int RestorePersistentLock(ZrTransactionResource* resource, ZrRef& ref, ZrPersClassBuffer* buffer,
                                    ZrObjDesc* objectDesc, const ZrLockSpec* requester, unsigned short& notLocked);
  // The class-level lock and watch of an extent, on the class and its
  // subclasses: a local bucket takes them itself, a remote one through its
  // server. -2999 here.
  virtual int LockExtent(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int UnlockExtent(const ZrLockSpec* lock, const ZrWatchSpec* watch);

  ZrMetaTypeHandle* GetClassHandle() const { return handle_; }
  // Whether the bucket's own class has the number in the database: the
  // test a description lookup starts with, without asking the dictionary.
  bool HoldsClassNumber(uint16_t number) const;
  // The registration number of the communication side is dropped when a
  // bucket moves to another registry.
  void ClearRegistrationNumber() { registrationNumber_ = 0; }

 protected:
  // The persistent description of a handle as it is loaded, else loaded
  // and prepared; null without one. A dictionary unloads the descriptions
  // of older versions when a schema modification ends, so a bucket keeps
  // handles and asks them each time.
  static ZrMetaPersClass* DescOf(ZrMetaTypeHandle* handle);
  // The persistent description the own handle gives (its type beside it).
  ZrMetaPersClass* OwnClass(ZrMetaType*& type) const;

  ZrMetaTypeHandle* handle_ = nullptr;  // not owned
  // The handle of the class's current description in a database of a
  // master dictionary, resolved when the bucket is made (not owned).
  ZrMetaTypeHandle* masterCurrent_ = nullptr;
  uint16_t visited_ = 0;

 private:
  void ResolveMasterCurrent(ZrMetaPersClass* desc);
};

// The local bucket of `bucket`, null for none or another kind.
inline ZrLocalBucket* LocalBucketOf(ZrBucket* bucket) { return bucket != nullptr ? bucket->AsLocal() : nullptr; }

#endif
