// The administration object of a database on the local disk (local mode
// and the server side), with the I/O router that turns the storage
// library's progress, report and event calls into reports of the base.
// Its members follow the administration object's in their order; the
// storage path, the dictionary, index services, surrogates, recovery and
// the database files fill the operations that answer -2999 here.
#ifndef ZRADMINL_H
#define ZRADMINL_H

#include <cstdio>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "blk.h"
#include "zradmin.h"
#include "zrexcept.h"

class ADAM;
class ZrRepairSession;
class ZrDBIdxDescList;
class ZrUpdateLogEntry;
struct ZrIndexBuildProgress;
class FileTransactionManager;
class ZrTypeMgr;
class ZrEncryption;
class ZrDatabaseEventList;
class ZrFileLog;
class ZrCorruptedRecordListener;
class ZrIndividual;
struct ZrCorruptedRecordId;
class ZrLogDestination;
class ZrIndexDataStream;
class ZrIndexDataStreamContainer;
class ZrIndexServiceList;
class ZrInlet;
class ZrLList;
class ZrLocalAdmin;
class ZrSealVerifyData;
class ZrSealVerifyDataList;
class ZrLocalDatabaseShell;
class ZrMetaPersClass;
class ZrLocalBucket;
class ZrObjectDesc;
struct ZrCheckOutRecord;
class ZrReplicatorSwitch;
class ZrRootBlock;
class ZrSwitchRootBlock;
class ZrStoreDeleteQueue;
class ZrSurrogateIndex;

// The storage format version of a record store, read under the file's
// lock; -2008 when it is not open.
int ZrAdamGetVersion(ADAM* store);

// Forgets the process's "collectIndex" setting, so that the next session
// collect reads it again (for tests that change the configuration).
void ZrForgetSessionCollectSetting();

// The storage library's callback of a local database: progress and
// reports go to the base's exception object, events to the admin.
class ZrIORouter : public ZrIOCallback {
 public:
  ZrIORouter(ZrExcept* except, ZrLocalAdmin* admin);
  ~ZrIORouter() override;
  int Enter() override;
  int Leave() override;
  int Progress(int64_t percent) override;
  int Pause() override;
  int Report(int code, const char* text, const char* step) override;
  int32_t Query() override;
  int TextMessage(const char* text) override;
  int Event(const ZrLoggableEvent* event) override;

  void SetExcept(ZrExcept* except) { except_ = except; }

 private:
  ZrIORouter(const ZrIORouter&) = delete;
  ZrIORouter& operator=(const ZrIORouter&) = delete;

  ZrExcept* except_;
  ZrInformation information_;
  ZrLocalAdmin* admin_;
};

class ZrLocalAdmin : public ZrAdmin {
 public:
  ZrLocalAdmin(ZrBase* base, unsigned short openFlags);
  ~ZrLocalAdmin() override;

  int OpenBucket(ZrMetaPersClass* persClass, unsigned short create) override;
  int UpdateBucket(ZrMetaPersClass* persClass) override;
  int LinkDictionary() override;
  // The scheduler kept while the database is open (none for a dictionary
  // or with "PreventScheduler").
  ZrScheduler* GetScheduler() override;
  int Init() override;
  int Deinit(ZrObjId& next, short remaining) override;
  int FetchSurrs(ZrObjId& next, short count) override;
  int Open(ZrClassDict* dictionary, unsigned short openMode, const ZrBaseLocation& location) override;
  int Close() override;
  int ReallyForget(Resource resource, ZrRef& ref, Lock lock, Watch watch, ZrCollectList* list) override;
  int LockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch) override;
  int LockWatch(ZrRef& ref, Lock lock, Watch watch) override;
  int UnlockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch, ZrCollectList* list) override;
  int UnlockWatch(ZrRef& ref, Lock lock, Watch watch, ZrCollectList* list) override;
  int MakeReadConsistent(Resource resource, const ZrUniqueRefs* refs) override;
  int Get(ZrPersClassBuffer*& buffer, ZrRef& ref, Lock lock, Watch watch, unsigned short access,
          unsigned short flag, void* collection, unsigned long count, ZrRef* further, int* results,
          Lock furtherLock, Watch furtherWatch, uint32_t flags, ZrBucket*& bucket) override;
  int Refresh(ZrRef& ref, Lock lock, Watch watch) override;
  int Delete(ZrRef& ref, int depth, Lock lock, Watch watch, unsigned short flag, ZrBucket*& bucket) override;
  int Store(ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch, ZrBucket*& bucket) override;
  int StoreBaseDirectory(MemFile* file, unsigned short mode) override;
  int LoadBaseDirectory(MemFile* file, unsigned short mode) override;
  int LockBaseDirectory(unsigned short mode) override;
  // In an open level whose model has 0x20 the record goes to the level's
  // queue, taking over the file's contents (DeferringQueue).
  int StoreInternalRecord(MemFile* file, unsigned short type) override;
  int LoadInternalRecord(MemFile* file, unsigned short type) override;
  int ExamineRevLog(ZrDictVersInfo& info, unsigned short mode) override;
  int CreateDatabase(const ZrString& name, const ZrString& server, const ZrString& path,
                     const ZrParameterSet* parameters) override;
  int GetDBDictionary(ZrString& name, ZrString& server, ZrDateTime& time) override;
  int SetDBDictionary(const ZrString& name, const ZrString& server, const ZrDateTime& time) override;
  int GetTypeMgrVersion() override;
  // The walk over the objects in use: an object info (else -2002) filled
  // from the index-th descriptor, or for a negative index from the
  // descriptor of the object the info names (the first one when it names
  // none). With a transaction word in the client id only the descriptors
  // that transaction uses count, and a negative index moves on from the
  // named object to the next such one. -2005 past the last, -2050 for a
  // named object without descriptor.
  int GetObjectInfo(ZrObjectState* state, long index, const ZrClientId* client) override;
  int GetObjectInfo(ZrRef& ref, ZrObjectState* state) override;
  int LogIn(ZrString& login, ZrString& password, ZrClient* client) override;
  int SetCurrentUser(ZrString& name, short id) override;
  int InitializeObjectIdSettings(const ZrObjId& first, const ZrObjId& last) override;
  int GetCurrentObjectIdSettings(ZrObjId& first, ZrObjId& last) override;
  int CompareSurrOfClientWithServer(ZrObjId& surrogate) override;
  int GetParentBase(ZrString& name, ZrDateTime& time) override;
  int SetParentBase(ZrString& name, ZrDateTime& time) override;
  int GetCreationTime(ZrDateTime& time) override;
  int GetModifyTime(ZrDateTime& time) override;
  int GetVersions(unsigned short& a, unsigned short& b, unsigned short& c) override;
  int SetVersions(unsigned short a, unsigned short b, unsigned short c, ZrRevisionLogs* revisions,
                  ZrUpdateLogs* updates) override;
  int GetRevision(unsigned short number, ZrRevisionLogs& revisions, ZrUpdateLogs& updates) override;
  int LockAll(ZrLockSpec* lock) override;
  int UnlockAll(ZrLockSpec* lock) override;
  int DatabaseFileInfo(ZrFileInfo* data, ZrFileInfo* index) override;
  int Begin(unsigned short level) override;
  int Commit(unsigned short level) override;
  int Abort(unsigned short level) override;
  int Prepare(unsigned short level) override;
  int CheckPoint(unsigned short level) override;
  int BeginModify(unsigned short level) override;
  int CommitModify(unsigned short level) override;
  int AbortModify(unsigned short level) override;
  ZrDatabaseShell* GetDatabaseShell() override;
  int ActivateAccessPattern(Resource resource, const ZrString& name) override;
  int SetFileSizeLimit(long data, long index) override;
  int GetDictId(ZrString& id, ZrString& address) override;
  int SetDictId(const ZrString& id, const ZrString& address) override;
  int FillDBIdxDescList(ZrDBIdxDescList& list) override;
  int UpdateDBIdxDescList(ZrDBIdxDescList& list, unsigned long flags) override;

  // Surrogates: the local admin's own counter, a block from the top of the
  // user range, the source of further blocks.
  int SetFirstUserSurr(ZrObjId& first) override;
  int FetchLocalSurrs(ZrObjId& first, short count) override;
  int AllocateSurrogatesVia(ZrSurrogateFactory* factory) override;

  // ---- Recovery, replication, backup and the event log (zradmrecov.cpp).
  // Recovery through the base's file transaction manager (-2099 without
  // one), with the keys "recoveryInitSize" (512), "recoveryMaxSize" (0),
  // "recoveryFilePath", "recoveryTransactionThreshold" (0),
  // "recoveryMemoryThreshold" (1024) and "recoveryIncludeUserTransactions"
  // (0) of the database's section, its dictionary's, then the top level.
  // Success dispatches action 19 (20, 21); a failure its text, except that
  // an enabled recovery (-2258) reports nothing.
  int EnableRecovery();
  int DisableRecovery();
  int ForceNoRecovery() override;
  // The parameters present replace the current ones ("logicalPath" wins
  // over "path"); the manager's 2253 is 0 without a report.
  int ConfigureRecovery(const ZrParameterSet& parameters);
  // "initSize", "maxSize", "actSize", "path", "logicalPath",
  // "transactionThreshold", "memoryThreshold", "includeUserTransactions".
  int GetRecoveryConfiguration(ZrParameterSet* parameters);
  // The name of a replication scenario; "Unknown" outside the table.
  static const char* DataSafetyName(uint32_t scenario);
  int IsReplicationEnabled() override;
  int EnableReplication() override;
  // Only with running-mode bit 0x2000 (forced); else -2996.
  int DisableReplication() override;
  // The switch's work, then a replication event; 2682 sets the reconnect
  // server and gives 0, 7301 adjusts it and is returned.
  int AddReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) override;
  int ModReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) override;
  int DelReplicationAgent(unsigned long agent, unsigned long force) override;
  int GetReplicationAgent(unsigned long& agent, ZrReplicatorDesc& description) override;
  int RestoreBackup(ZrRestoreDesc& description) override;
  int SwitchBackup(ZrString& medium, ZrString& name, unsigned short flag) override;
  // With authorization on only for "KELVOSU" (else -2310).
  // A repair session over the data file's damaged records (owned by the
  // caller); -2310 when authorisation is on and the user is not the
  // built-in administrator.
  int BeginRepairSession(ZrRepairSession*& session);
  int MakeRepairResource(ZrTransactionResource*& resource, ZrBase* base, ZrObjectSpace* space) override;
  // The six letters of a check-log entry: each position is overwritten by
  // the letters of the flag word's bits, a later match winning.
  static void MarkDefectCode(uint32_t flags, char* code);
  // The transaction and storage modification stamps into the switch.
  int SetModificationStamps(const ZrDateTime& modified, uint32_t transactionStamp, uint32_t storageStamp);
  // -2998 without event log.
  int TruncateFileLog();
  // Kind 1 scans to listeners, 2 into the list (else -2002); direction -1
  // with no or a clean event log gives 0 at once.
  int ScanEventLog(int direction, const ZrDateTime& start, uint32_t include, uint32_t exclude, int kind,
                   uint32_t count, ZrDatabaseEventList* events);
  // A corrupted-record entry whose 16-bit length lies in 65280..65284
  // holds no data: -2099, else 0.
  static int CorruptedRecordLength(uint16_t length);

  // ---- Appended virtual operations.
  virtual int Store(ZrRef& ref, Lock lock, Watch watch);
  virtual int PreLoad(ZrRef& ref, Lock lock, Watch watch);
  // In an open level whose model has 0x10 the change goes to the level's
  // queue with copies of the keys (DeferringQueue).
  virtual int IndexMember(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key,
                          ZrIndexDataStream* oldKey);
  virtual int UnIndexMember(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key);
  // The writes the replicator switch makes once a change has passed it
  // (the storage path's): -2999 until that layer replaces them.
  virtual int WriteObjectBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch,
                                int operation, uint32_t flags, ZrBucket*& bucket);
  virtual int DeleteObjectBuffer(Resource resource, ZrRef& ref, int depthMode, Lock lock, Watch watch, int operation,
                                 uint32_t flags, ZrBucket*& bucket);
  // Stores a deleted-object mark naming `ref` in this database (a delete
  // made in a workspace asks for one); objects of the kernel's own classes
  // get none.
  int StoreDeletionMark(const ZrRef& ref);
  // The switch's member indexing: member `indexName` is resolved in the
  // class the bucket of `ref` holds, and every index of the class over it
  // takes the key stream `keys`, respectively gives up the object's entry
  // (under the key of the stored record where the index needs one), in
  // the current transaction resource. `data` is the reference in its
  // stored form, the entry's data (without it the reference itself). A
  // member no index is over changes nothing (0); -2090 without a bucket.
  virtual int Index(ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* keys, ZrIndexDataStream* data);
  virtual int Unindex(ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* data);
  virtual int ApplyDBIdxDescList(ZrDBIdxDescList* list, uint32_t options);
  ZrDBIdxDescList* GetDBIdxDescList() override { return indexDescriptions_; }
  // Opens the database's event log when its listener is configured and
  // the database's directory holds the log's directory ("eventlog", for a
  // dictionary "eventlog.dic"): the log of the database from the root's
  // log-file manager, appended to; the listener writes the events of the
  // admin's dispatcher into it. Otherwise, or when the log cannot be
  // opened, the database has no event log; 0 either way.
  virtual int OpenFileLog();
  // Gives the event log back (the listener stays, writing nothing); the
  // release result.
  int CloseFileLog();
  // Whether the database's directory holds the directory of its event log.
  bool HasEventLogDirectory() const;
  // The event log, null without one.
  ZrLogDestination* GetEventLog() const { return eventLog_; }
  // A read of the event log: format 2 collects the entries into `events`
  // (start stamp 1 all, 0xFFFFFFFF the current log session, another the
  // entries above it; `highest` the highest number seen), format 1 tells
  // them to the base's information callback. -2998 without event log,
  // -2002 for another format.
  // The damaged records the event log holds and no later repair or
  // finished reorganisation took away, newest first, one per record (record
  // number, kind -1 for an object record and -2 for an object buffer, the
  // reference, the log's stamp): the number listed, -2998 without event
  // log.
  int GetCorruptedRecordIdentifiers(std::vector<ZrCorruptedRecordId>& list);
  // The bytes the newest such entry of the record saved: -2998 without
  // event log, -2099 when none holds a copy.
  int GetCorruptedRecordFromLog(uint32_t record, MemFile* image);
  int ReadEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop, unsigned long include,
                   unsigned long exclude, int format, unsigned long& highest, ZrDatabaseEventList* events);
  // Sets (non-zero) or clears the switch's hold of the modification stamp;
  // -2099 without a switch.
  int PreventTidSidModChange(unsigned short prevent) override;

  // ---- Non-virtual operations.
  // The repair of the surrogate counters at open, over the stored objects
  // of the database (the extents of its dictionary's classes), or over the
  // given index.
  int CheckUserSurrogates();
  int CheckUserSurrogates(ZrSurrogateIndex* index);
  // The registered bucket of the root class (class 0, version 0), or null.
  ZrLocalBucket* GetFirstBucket() const;
  // The entries of the root class's extent, open and complete for
  // `resource`, as the base's current transaction sees them: -2090 without
  // the root class's bucket, -2020 while the extent is not open.
  int CountObjects(ZrTransactionResource* resource, uint32_t& objects) const;
  // A reorganisation's second data file is open.
  bool HasSecondRootBlock() const { return secondRootBlock_ != nullptr; }
  ZrRootBlock* GetRootBlock() const;
  int GetReplicationInlet(ZrInlet*& inlet, unsigned short create);
  void GetDiskParms(unsigned long& clusterSize, unsigned short& diskParms) const;
  // The data file's block size (the cluster size, 0 until the database is
  // open); the update queue counts the blocks of new records with it.
  uint16_t GetDataBlockSize() const { return static_cast<uint16_t>(clusterSize_); }
  void SetDataBlockSize(uint16_t size) { clusterSize_ = size; }
  // Asserts that a dictionary is set and links it.
  int DictionaryLink();
  // The data file, then every index service with an open session.
  int Flush();
  // The operations of the database files and the storage path.
  int DemandBucket(const ZrString& fileName, unsigned long& fileId);
  // As above; `bucket` is the bucket the registry keeps for the class (of
  // buckets made at once by several threads, one is kept and the others
  // go again).
  int DemandBucket(const ZrString& fileName, unsigned long& fileId, ZrBucket*& bucket);
  // A client has ended: drops its collected rights and the class-access
  // entries every bucket of the registry cached for it: 0.
  int CleanAccess4Client(ZrClient* client);
  int RefreshObjRef(Resource resource, ZrRef& ref, ZrObjDesc* description);
  // RefreshObjRef with the object's descriptor already found (or none in
  // use) and, when given, the bucket of the reference's class.
  int LookUpRecord(Resource resource, ZrRef& ref, ZrObjectDesc* desc, ZrBucket* known);
  // Forwarders to the replicator switch for the database shell and the
  // repair resource: a record's bytes, and a record's repair update and
  // delete, passed to the replication agents (with the object's reference,
  // an empty one when null) before the data file is written. -2008
  // before the database has its switch.
  int ReadRecordToMemFile(ZrTransactionContext* context, uint32_t recordId, uint32_t& length, MemFile* file,
                          BlkAppChecker* checker);
  int UpdateRecordReplicated(ZrTransactionContext* context, uint32_t recordId, const ZrRef* ref, MemFile* file,
                             uint32_t length, BlkAppChecker* checker);
  int DeleteRecordReplicated(ZrTransactionContext* context, uint32_t recordId, const ZrRef* ref,
                             BlkAppChecker* checker);

  // ---- Opening, closing and the dictionary (zradmopen.cpp, zradmdict.cpp).
  int GetDictVersInfo(ZrDictVersInfo& info) override;
  // Refused with -2650 while replication runs.
  int SetDictVersInfo(const ZrDictVersInfo& info) override;

  // ==== Storage path of object buffers (zradmstore.cpp) and index
  // services of the database (zradmidx.cpp).

  // -- Index services.
  // The service of that name from the list, else loaded through its
  // module and appended (joining a running session collect).
  int GetIndexService(const ZrString& name, ZrIndexService*& service) override;
  // The named service with an open session for a bucket; `loaded` tells
  // whether this call added it to the list.
  int AcquireIndexService(const ZrString& name, unsigned short create, ZrIndexService*& service,
                          unsigned short& loaded) override;
  // Closes the named service's session and drops it from the current
  // transaction resource; -5111 when it is not listed.
  int ReleaseIndexService(const ZrString& name) override;
  int BeginSessionCollect() override;
  int EndSessionCollect() override;
  int CancelSessionCollect() override;
  int PrepareSessionTransaction(Resource resource) override;
  int BeginSessionTransaction(Resource resource) override;
  int CommitSessionTransaction(Resource resource) override;
  int AbortSessionTransaction(Resource resource) override;
  int DeleteSessionTransaction(Resource resource) override;
  // Closes every service and returns it to its module, emptying the list;
  // the first failure.
  int CloseIndexServices();
  // Opens the session of the named service on the data file when it has
  // none (`create`: the service may make its files); -2099 without a data
  // file.
  int OpenIndexService(const ZrString& name, ZrIndexService*& service);
  int OpenIndexService(const ZrString& name, ZrIndexService*& service, unsigned short create);
  // Internal record 8: the database's index description list stored, and
  // refreshed from the stored record.
  int StoreDBIdxDescList();
  int RefreshDBIdxDescList();
  // The availability check of the index services (mode 0 before, 1 after
  // the dictionary opened); `save` tells whether the list must be saved.
  int CheckIndexServiceAvailability(unsigned short mode, unsigned short& save);
  // Indexes (mode) or unindexes the object in its class and the classes
  // linked to it. `known`, when given, is the bucket of the reference's
  // class, found by the caller.
  int IndexClassMembers(Resource resource, ZrMetaPersClass* persClass, ZrRef& ref, uint32_t mode,
                        ZrBucket* known = nullptr);
  // IndexClassMembers for an object its own class's all-set holds already
  // (ZrLocalBucket::EnterNewObjRef): the classes linked to it.
  int IndexBaseClassMembers(Resource resource, ZrMetaPersClass* persClass, ZrRef& ref);
  // `ownRecordOnly`: the entries that name the reference's record alone
  // go (the taking back of a store's new record).
  int UnindexClassMembers(Resource resource, ZrMetaPersClass* persClass, ZrRef& ref, bool ownRecordOnly = false);
  // Every member-index key of the object of class `persClass` deleted,
  // found by the object in each index of the class's index paths (each
  // index once): for an object whose stored image cannot tell its keys.
  int DeleteIndexKeysOf(Resource resource, ZrMetaPersClass* persClass, const ZrRef& ref);
  // The online index building scheduled with the delay (kernel/maintenance).
  int OnlineIndexStep(int32_t delay);
  ZrIndexServiceList* GetIndexServiceList() const { return indexServices_; }
  void SetDBIdxDescList(ZrDBIdxDescList* list);

  // -- Object buffers.
  int StoreBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch, int operation,
                  uint32_t flags, ZrBucket*& bucket);
  // A -2017 of the delete is the warning 2017.
  int DeleteBuffer(Resource resource, ZrRef& ref, int depth, Lock lock, Watch watch, int operation,
                   unsigned short flag, ZrBucket*& bucket);
  int GetBuf(Resource resource, ZrPersClassBuffer*& buffer, ZrRef& ref, Lock lock, Watch watch,
             unsigned short access, unsigned short flag, void* collection, unsigned long count, ZrRef* further,
             int* results, Lock furtherLock, Watch furtherWatch, uint32_t flags, ZrBucket*& bucket,
             ZrMetaPersClass* persClass);
  int VerifyReadConsistency(Resource resource, const ZrUniqueRefs* refs);
  // -- Seal verification (kernel/query): each element's object fetched
  // and its stored seal held against the one the caller expects; one
  // result per element appended to `results` (32-bit codes: 0 passed,
  // -2043 changed meanwhile, else the fetch's failure). 4102 when any
  // result is not 0, else 0.
  int VerifySealOfObjects(Resource resource, ZrSealVerifyDataList* list, Lock lock, Watch watch, ZrLList* results);
  // A failing check gives up the lock or watch its fetch took; an object
  // whose seal differs stays registered for the client.
  int VerifySeal(Resource resource, const ZrSealVerifyData& element, Lock lock, Watch watch, ZrBucket*& bucket);
  // The check itself; `fetched` tells whether the object's buffer was
  // fetched (with the lock or watch given).
  int CheckSeal(Resource resource, const ZrSealVerifyData& element, Lock useLock, Watch useWatch, ZrBucket*& bucket,
                bool& fetched);
  // Read flag of GetObjectBuffer: a new descriptor does not take the
  // object's persistent lock again (the lock is being removed).
  static const uint32_t kReadNoPersistentLock = 0x01000000u;
  // Read flag of GetBuf: the bucket given is local and holds the class
  // number of the reference (its class description of that number was
  // found in it), so the read does not look for the bucket again. The
  // further references of the call do not take it.
  static const uint32_t kReadBucketHoldsClass = 0x02000000u;
  // Read flag of GetBuf: the caller gave the hints of PrefetchRead and
  // PrefetchRecordAndDescriptor for the reference some time before, so the
  // read gives none of its own. The further references do not take it.
  static const uint32_t kReadHinted = 0x04000000u;
  // Reads one object into the buffer (flags as the read path names them).
  int GetObjectBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch,
                      unsigned short flag, short level, void* collection, uint32_t flags, ZrBucket*& bucket,
                      short preloadDepth, int32_t budget);
  int ReadObjectRecord(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, ZrObjectDesc* desc,
                       ZrBucket*& bucket);
  int CheckRecordHeader(ZrPersClassBuffer* buffer, ZrRef& ref, ZrObjectDesc* desc, ZrBucket*& bucket);
  // The image that a store of the resource's open levels queued for an
  // object, into the buffer: a transaction reads the objects it made or
  // changed before its commit writes them. -2017 when the levels deleted
  // the object or its queued image cannot be read, 1 when they queued no
  // store or delete of it.
  int ReadQueuedImage(Resource resource, ZrPersClassBuffer* buffer, const ZrRef& ref);
  // Converts the buffer of an object stored under an older version of its
  // class into the layout of `persClass` (the class's current version);
  // the reference and the buffer's header take that version. -2021 when
  // the image does not convert (the class's own code in running mode
  // 0x0080), -2092 when the stored version has no description.
  int ConvertBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrMetaPersClass* persClass, ZrRef& ref,
                    ZrBucket* bucket);
  int ExtractSubObjects(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, ZrObjectDesc* desc,
                        uint32_t flags);
  // Enters a store (kind 0 an update, 1 a new record) or a delete (kind 2,
  // no buffer) at a deeper level into the resource's store and delete
  // queue with the object's version of the level; -2999 for a resource
  // without a queue.
  int QueueOperation(Resource resource, int16_t level, ZrLocalBucket* bucket, ZrPersClassBuffer* buffer,
                     const ZrRef& ref, ZrObjectDesc* desc, unsigned short kind);
  // Whether the current resource's open level defers the work its model
  // bit names (0x10 member indexing, 0x20 internal-record stores) to its
  // commit: 1 with the resource and its queue, 0 when the work is done at
  // once (level 0, the bit clear, or a shadow batch's level), -2099 for a
  // resource without a queue.
  int DeferringQueue(uint32_t modelBit, Resource& resource, ZrStoreDeleteQueue*& queue);
  // The stored image of an object being changed, into `image` (made here,
  // the caller deletes it).
  int PreloadReference(Resource resource, ZrRef& ref, ZrObjectDesc* desc, ZrPersClassBuffer*& image);
  int RegisterBuffer(Resource resource, ZrRef& ref, ZrPersClassBuffer*& buffer, short level);
  // With `persistentLock` set a user lock is taken without transaction
  // and stored as the object's persistent lock, with the check-out's
  // workspace, user and time from `checkOut`; -2412 when it is stored
  // already.
  int ResolveObject(Resource resource, ZrRef& ref, Lock lock, Watch watch, ZrPersClassBuffer* buffer, short level,
                    ZrObjectDesc* parent, unsigned short persistentLock, ZrBucket*& bucket,
                    const ZrCheckOutRecord* checkOut = nullptr);
  int FillObjectState(ZrObjectDesc* desc, uint16_t& flags, uint32_t& recordId, uint32_t& clients);
  int EnsureRecordId(Resource resource, ZrRef& ref, ZrObjectDesc* desc);
  // ==== End of the storage path and index services.

  // ---- Maintenance of the database files (zradmmaint.cpp).
  // The data file and the new file of a reorganisation that is not in
  // place: 1 with both names, 0 when no new file was written.
  int GetReorgFileNames(ZrString& existing, ZrString& created) const;
  // Room for a reorganisation: 0 when the disk or the database cannot tell
  // its size, else -2034 or the file information's result.
  int CheckReorgDiskSpace();
  // Reorganisation (running mode 3) and re-index (67) inside a maintenance
  // open (kernel/maintenance, zrreorg.cpp); 0 and nothing done outside one.
  int Reorg(const ZrParameterSet* parameters, ZrIndexDataStreamContainer* scan);
  int ReIndex(const ZrParameterSet* parameters, ZrIndexDataStreamContainer* scan);
  // The text event of an object a reorganisation or re-index deleted.
  void ReportDeleted(int code, const ZrRef& ref, bool reindex);
  // ---- Maintenance of the files as a whole (kernel/maintenance).
  // Defragmentation bits 0x1 to 0x100; 0 or the first failure.
  int Defragment(unsigned long flags);
  // The parameters are not used; 0 or the mapped failure.
  int DatabaseTruncate(const ZrParameterSet* parameters);
  // -2650 while a replication agent is active (nothing else is done).
  int DatabaseRecoding(const ZrParameterSet* parameters);
  int TruncateLogical(ADAM* store);
  int TruncatePhysical(ADAM* store);
  // The block file of the first index service that answers the storage
  // request when it is not the data file; else null. A failing service's
  // answer.
  int FindIndexFile(ADAM*& index);
  // An information notice through the callback hub.
  int Inform(const char* text, int value);
  // The database check: 0, a positive advice code 2660 to 2664, or the
  // failure of a phase; with "convert2DupTree" among the parameters the
  // index conversion instead.
  int DatabaseCheck(const ZrParameterSet* parameters);
  // Marks the positional index trees for conversion; -2805 unless the
  // database is open exclusively; 0 for a dictionary.
  int Convert2DupTree();
  unsigned short GetRootBlockDBProperties();
  unsigned short IsRootBlockDBPropertySet(unsigned short mask);
  int SetDBPropertyRecoverySuppressed();
  int ClrDBPropertyRecoverySuppressed();
  // ---- Database update and online index building (kernel/maintenance,
  // zrindexbuild.cpp).
  // Brings the database to its dictionary's revision inside a maintenance
  // update: new indexes and extents built, changed ones rebuilt, removed
  // ones deleted; 0 when nothing was to do.
  int UpdateIndex(const ZrParameterSet* parameters);
  // The description entry of a new or changed index or extent of the
  // class takes state 1 (a postponed one stays postponed): 1 when it was
  // in state 1 already, 0, or -2020 when the index cannot be had.
  int MarkIndexForBuild(ZrMetaPersClass* persClass, const ZrUpdateLogEntry& entry, bool changed);
  // The index entries of one object stored; a non-zero `level` is the
  // online building, where an object that violates an index only counts as
  // defect (the update deletes it).
  int ReindexObject(Resource resource, ZrRef& ref, ZrTypeMgr* types, ZrIndexBuildProgress* progress,
                    FileTransactionManager* internal, int level);
  // Schedules the online building of the postponed and running entries on
  // the database's scheduler after the delay (servers: transaction
  // behaviour 1, shared write access, no running mode).
  int ScheduleOnlineIndexing(int delaySeconds);
  // A new container of record references for the data-file scan (the
  // caller deletes it).
  int ListIndexDataStreams(ZrIndexDataStreamContainer*& streams);
  // The class registry's container of index data streams, which a repair
  // commit enters the objects of its changed records in (the caller
  // deletes it); -2099 without class registry or index services.
  int GetIndexDataStreams(ZrIndexDataStreamContainer*& streams);
  // Each damaged record of the scan gets the reference of the object the
  // root class's extent keeps in it.
  int LookUpRecordReferences(ZrIndexDataStreamContainer* streams);
  // `damaged` is the number of records whose checksum failed.
  int ScanDataFile(ZrIndexDataStreamContainer* streams, uint32_t& damaged);
  // Marks (non-zero) or clears the recovery-suppressed flag 0x1000 of the
  // root block and writes it; -2008 without root block.
  int SetRecoverySuppressed(unsigned short on);
  unsigned short IsRecoverySuppressed() const;

  // ---- Re-encoding (zradmrecode.cpp). Rewrites every record of the data
  // store and of the second store (the index store, or none) through the
  // encryption pair, in ascending record id; `database` non-zero for the
  // run over the whole database (its own transaction and action events), 0
  // for the nested run over a separate index store. Commits and begins
  // again when the cached data exceeds `cacheLimit` bytes. 0, -2000 when
  // stopped (work so far committed, resumable), or the first error.
  int RecodeDatabase(ADAM* data, ADAM* second, int database, ZrString& message, uint32_t cacheLimit,
                     int stopOnCorruption, int deleteCorrupted, uint32_t& recoded, uint32_t& deleted,
                     uint32_t& corrupted);

  ZrIORouter* GetIORouter() const { return router_; }
  // A hint some time before a read of the object: its descriptor's slot
  // and the cache entry of its record's page are fetched meanwhile.
  void PrefetchRead(const ZrRef& ref);
  // The next hint, once the slot and the cache entry are at hand: the
  // record's cached bytes and the descriptor itself are fetched.
  void PrefetchRecordAndDescriptor(const ZrRef& ref);
  // A hint some time before a store of the object at a deeper level of
  // the resource: the places of its queue's table of newest operations and
  // of its descriptor's slot are fetched meanwhile.
  void PrefetchStore(Resource resource, const ZrRef& ref);
  ZrReplicatorSwitch* GetReplicatorSwitch() const { return switch_; }
  ZrEncryption* GetEncryption() const { return encryption_; }

 private:
  // The lock and watch of the current resource on the object released
  // without the unlock's mode check: the walk over an array gives back
  // what it set itself.
  int ReleaseLockWatch(ZrRef& ref, Lock lock, Watch watch);
  // The password check and rights collection of a login, for an
  // individual found or given.
  int LogInFound(ZrBase* base, ZrIndividual* user, ZrString& password, ZrClient* client);
  int ReportAction(uint16_t action);
  int ReportFailure(const char* text, int code);
  int MapStorageCode(int code);
  int SwitchRecoveryOff(int force);
  // Recovery on with the database's recovery keys, without events: 0 or
  // the mapped failure.
  int SwitchRecoveryOn();
  // A recovery file for one maintenance run: switched on unless the
  // database has one already (`enabled` tells), and off again after the
  // run; 0 or the mapped failure.
  int EnableRunRecovery(bool& enabled);
  int DisableRunRecovery();
  // GetObjectBuffer; with `bucketFound` the bucket is the one FindBucket
  // just gave for `ref`, and is not looked for again.
  int ReadObjectBuffer(Resource resource, ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch,
                       unsigned short flag, short level, void* collection, uint32_t flags, ZrBucket*& bucket,
                       short preloadDepth, int32_t budget, bool bucketFound);
  void ReportAgent(const char* operation, const ZrReplicatorDesc& description, int result);
  int AgentWarnings(const ZrReplicatorDesc& description, int result);
  // Open's steps 1 to 10; the failure handling is Open's.
  int OpenSteps(ZrClassDict* dictionary, unsigned short create, const ZrBaseLocation& location, bool isDictionary);
  // The encryption of the files from the base's descriptions (a pair while
  // re-encoding); released through its module.
  int CreateEncryption();
  void ReleaseEncryption();
  // Whether a data-file record is one of the root block's internal records.
  bool IsInternalRecord(uint32_t id) const;
  friend class ZrRepairSession;
  struct CheckState;
  // The object level of the check over the data file's records.
  int CheckObjects(ADAM* data, uint32_t level, CheckState& state, std::FILE* log);
  // The first record of a store read through its encryption and written
  // under `fresh` alone; `whole` for a store whose run walked every user
  // record (a separate index store).
  int RewriteFirstRecord(ADAM* store, ZrEncryption* fresh, ZrTransactionContext* context, bool whole);
  // The second data file of a reorganisation that is not in place.
  int OpenSecondRootBlock(const ZrBaseLocation& location);

  ZrReplicatorSwitch* switch_ = nullptr;     // owned; made with the replication core
  uint32_t clusterSize_ = 0;
  uint16_t localDiskParms_ = 0;
  ZrSwitchRootBlock* secondRootBlock_ = nullptr;  // owned; only during a reorganisation
  ZrIndexServiceList* indexServices_ = nullptr;  // made with the index services
  ZrIORouter* router_;                       // owned
  ZrLocalDatabaseShell* shell_ = nullptr;    // owned; made with the shell layer
  ZrLogDestination* eventLog_ = nullptr;     // from the root's log-file manager, given back at close
  ZrCorruptedRecordListener* eventListener_ = nullptr;  // the admin's dispatcher holds it
  ZrString eventLogName_;                    // the database name the listener writes for
  ZrInlet* replicationInlet_ = nullptr;
  ZrEncryption* encryption_ = nullptr;       // released through its module
  ZrSurrogateFactory* surrogateFactory_ = nullptr;  // not owned
  ZrDBIdxDescList* indexDescriptions_ = nullptr;    // owned

  // A session that could not open because its index file was missing (and
  // was not to be made): while that file is still missing and nothing the
  // open depends on changed, the same open fails the same way, so it is
  // answered after one look at the file instead of another attempt.
  struct MissingIndexFile {
    ZrIndexService* service = nullptr;  // none: nothing remembered
    int result = 0;
    uint32_t epoch = 0;
    const void* runtime = nullptr;
    unsigned short running = 0;
    uint16_t flags = 0;
    // What the index file's name is made of: the base's names and kind and
    // the configuration in use (a change of its keys moves the epoch).
    std::string physical;
    std::string logical;
    bool dictionary = false;
    const void* config = nullptr;
    std::string path;
  };
  // The remembered answer for `service`, or 0 to try the open.
  int RememberedMissingIndexFile(ZrIndexService* service, unsigned short create);
  void RememberMissingIndexFile(ZrIndexService* service, unsigned short create, int result, uint32_t epoch);
  void ForgetMissingIndexFile();
  std::mutex missingIndexFileMutex_;
  MissingIndexFile missingIndexFile_;
};

#endif
