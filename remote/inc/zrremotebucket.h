// The bucket of a class of a database that lives on a server: every bucket
// operation is one bucket request (0x4001 to 0x4023) through the remote
// administration's communication. The bucket registers under its index
// file name on first use; its cursors (ZrRemoteBucketCru) are client-side
// handles of cursors that live on the server. A request made for a
// transaction resource (a cursor's, a count's, an index entry's) names
// that resource's server transaction; objects that a reading request
// delivers stay in the cursor's resource, else in the current one.
#ifndef ZRREMOTEBUCKET_H
#define ZRREMOTEBUCKET_H

#include <cstdint>

#include "zrbuckcru.h"
#include "zrbucket.h"
#include "zrstring.h"
#include "zrtrhandle.h"

class ZrClientServerComm;
class ZrGenericQuery;
class ZrLList;
class ZrQRefList;
class ZrQuery;
class ZrRemoteBucket;

class ZrRemoteBucketCru : public ZrBucketCru {
 public:
  ZrRemoteBucketCru(ZrBase* base, ZrRemoteBucket* bucket) : ZrBucketCru(base), bucket_(bucket) {}
  ~ZrRemoteBucketCru() override;
  ZrRemoteBucketCru* cast2ZrRemoteBucketCru() override { return this; }
  // 1 after a SetFilter with queries, 0 after one without.
  virtual unsigned short IsFilter() { return filter_; }
  void SetFilterFlag(uint16_t flag) { filter_ = flag; }
  ZrRemoteBucket* GetBucket() const { return bucket_; }
  // The transaction resource the cursor was made for: the requests on the
  // cursor name its server transaction while it lasts. None: the current.
  ZrTransactionResource* GetResource() const { return resource_.GetTransactionResource(); }
  void SetResource(const ZrTransactionResource* resource) { resource_ = resource; }

 private:
  ZrRemoteBucket* bucket_;  // not owned
  uint16_t filter_ = 0;
  ZrTransactionResourceHandle resource_;
};

// Fills a query for SubRefQuery: 0 or the failure, which ends the
// operation without a request.
using ZrQueryBuilder = int (*)(ZrGenericQuery* query, void* context);

class ZrRemoteBucket : public ZrBucket {
 public:
  ZrRemoteBucket(ZrMetaPersClass* desc, ZrBase* base, ZrClientServerComm* comm);
  ~ZrRemoteBucket() override;

  ZrClientServerComm* GetComm() const { return comm_; }
  const ZrString& GetIndexFileName() const { return indexFileName_; }

  // ---- The kernel's bucket operations.
  ZrBucketCru* CreateCursor(ZrTransactionResource* resource, int* error, int16_t indexNumber) override;
  int DeleteCursor(ZrBucketCru* cursor) override;
  // Not available: -2999.
  int CopyCursor(ZrBucketCru* target, ZrBucketCru* source) override;
  // -1 when the reply delivers no count.
  long GetNum(ZrTransactionResource* resource, int* error, int16_t indexNumber) override;
  // The service flag travels as the option word; the key when `keyLength`
  // gives a capacity, which the reply may not exceed (-2503).
  int SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t* keyLength, void* keyBuffer,
             uint32_t serviceFlag, unsigned short direction) override;
  // The direction travels as the option word; *count in: wanted, out:
  // found; a reply of more references than asked for gives -2503 with
  // nothing written past the caller's room.
  int SeekGet(ZrBucketCru* cursor, int32_t offset, int mode, unsigned short direction, uint16_t* count, ZrRef* refs,
              const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrPCBufCollection* collection,
              const ZrLockSpec* nextLock, const ZrWatchSpec* nextWatch) override;
  int RefreshObjRef(ZrTransactionResource* resource, ZrRef& ref) override;
  // The bucket's own class, else the dictionary's description of a class
  // whose objects the bucket holds (a subclass stored in its extent).
  int GetClassDesc(const ZrClassId& classId, ZrMetaPersClass*& desc, unsigned short exactVersion) override;
  int InsertIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                  const ZrSecRef& secRef) override;
  int DeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                  const ZrSecRef& secRef) override;
  // The index number travels as the search mode.
  int Lookup(ZrBucketCru* cursor, int16_t indexNumber, ZrSearchCriteria* criteria, uint32_t count,
             ZrRef* refs) override;
  using ZrBucket::Lookup;
  // A SearchGet of one reference without delivered objects.
  int SearchCursor(ZrBucketCru* cursor, int16_t indexNumber, ZrSrchSpec* keys, short keyCount,
                   unsigned short searchFlags, ZrRef& found, const ZrLockSpec* lock) override;
  int SelectRange(ZrBucketCru* cursor, const ZrClassId& classId, ZrSrchSpec* low, ZrSrchSpec* high,
                  unsigned short lowInclusive, unsigned short highInclusive, short keyCount) override;
  // The extent's class is the source: the bucket of its remote cursor.
  int ConvertClass(ZrAllSet* extent) override;
  int ConvertFootPrints(ZrFootPrintList* list) override;
  // The workspace name travels as the check-out record's first string.
  int CheckOutObject(ZrRef& ref, const ZrLockSpec* lockSpec, const ZrString& workspaceName) override;
  int UnCheck(ZrFootPrintList* list, const ZrLockSpec* lockSpec, const ZrCheckOutRecord* record) override;

  // ---- The requests in the bucket's own terms.
  int OpenIndexFile(unsigned short flag);
  int CloseIndexFile() { return 0; }
  int OpenIndexTree(const ZrString& indexName, const ZrString& serviceName, unsigned short flag);
  int SearchGet(ZrBucketCru* cursor, short mode, ZrSrchSpec* specs, short specCount, short* count,
                unsigned short flags, ZrRef* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int SearchIndex(ZrBucketCru* cursor, short mode, unsigned long keyLength, const void* key, ZrRef* result) override;
  int SelectRange(ZrBucketCru* cursor, const ZrClassId* first, ZrSrchSpec* low, ZrSrchSpec* high,
                  unsigned short firstSwitch, unsigned short secondSwitch, short components,
                  const ZrClassId* second, unsigned short value);
  // The request names the server transaction of the cursor's resource,
  // else of `resource` (the session's current one when both are null).
  int Query(ZrBucketCru* cursor, const ZrClassId& first, ZrQuery* queries, const ZrClassId& second,
            const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
            ZrTransactionResource* resource = nullptr) override;
  // The request names the server transaction of `resource` (the
  // session's current one when null).
  int SubQuery(ZrLList* input, const ZrClassId& first, ZrQuery* queries, const ZrClassId& second,
               const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
               ZrTransactionResource* resource = nullptr) override;
  int SubRefQuery(ZrQRefList* list, const ZrClassId* classId, ZrQuery* queries, ZrQueryBuilder builder,
                  void* builderContext, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short writeBack,
                  short from, short to);
  int SetFilter(ZrBucketCru* cursor, const ZrClassId& first, ZrQuery* queries, const ZrClassId& second,
                unsigned short word);
  int LockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int UnLockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int LockExtent(const ZrLockSpec* lock, const ZrWatchSpec* watch) override { return LockWatch(lock, watch); }
  int UnlockExtent(const ZrLockSpec* lock, const ZrWatchSpec* watch) override { return UnLockWatch(lock, watch); }
  int Convert(ZrBucket* source);

 protected:
  void GetName1(ZrString& name) override;

 private:
  // Step 1 of every request: the registration on first use, then the
  // administration's communication.
  void Prepare();
  uint16_t Version();
  // Where objects delivered for the cursor go: its resource, else the
  // current one.
  ZrTransactionResource* DeliveryResource(ZrBucketCru* cursor) const;

  ZrString indexFileName_;
  ZrClientServerComm* comm_;  // not owned
};

#endif
