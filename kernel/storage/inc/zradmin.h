// The administration object ZrAdmin: the interface through which the kernel
// reaches the stored side of one database (surrogates, dictionary, buckets,
// locks and watches, internal records, the current user, versions, index
// services, transactions, recovery, replication and backup). The local
// implementation is ZrLocalAdmin; the communication library supplies the
// remote one, which answers every pure operation by a request. The virtual
// operations keep their slot order. Also the administration stamp data.
#ifndef ZRADMIN_H
#define ZRADMIN_H

#include <cstdint>
#include <utility>
#include <vector>

#include "zrcomreg.h"
#include "zrdate.h"
#include "zrdictvers.h"
#include "zrint64.h"
#include "zrobjid.h"
#include "zrstring.h"

class MemFile;
class ZrBaseLocation;
class ZrBucket;
class ZrClassDict;
class ZrClient;
class ZrClientClassRight;
class ZrLinkedList;
class ZrMetaClass;
class ZrClientId;
class ZrCollectList;
class ZrDatabaseShell;
class ZrDBIdxDescList;
class ZrEvent;
class ZrEventMessageDispatcher;
class ZrFileInfo;
class ZrIndexService;
class ZrLockFileInfo;
class ZrLockSpec;
class ZrMetaPersClass;
class ZrMgr;
class ZrObjDesc;
struct ZrCheckOutRecord;
class ZrObject;
class ZrObjectSpace;
class ZrObjectState;
class ZrObjMgr;
class ZrParameterSet;
class ZrPersClassBuffer;
class ZrReplicatorDesc;
class ZrRestoreDesc;
class ZrRevisionLog;
class ZrRevisionLogs;
class ZrSurrogateFactory;
class ZrTransactionResource;
class ZrScheduler;
class ZrUniqueRefs;
class ZrUpdateLogs;
class ZrVArray;
class ZrWatchSpec;

// The transaction-bound object a database may keep (released through its
// own operation, then deleted).
class ZrTransactionBound {
 public:
  virtual ~ZrTransactionBound();
  virtual void Release() = 0;
};

// The stamp data of an administration object: the dictionary version
// information, an object identifier, three date-times and two words whose
// meaning the replication core gives; this class stores and copies them.
class ZrAdminStampData {
 public:
  ZrAdminStampData();
  void CopyFrom(const ZrAdminStampData& other);

  ZrDictVersInfo versions;
  ZrObjId objectId;
  ZrDateTime time1;
  ZrDateTime time2;
  uint32_t word1 = 0;
  ZrDateTime time3;
  uint32_t word2 = 0;
};

// Bits of the database's flag word (taken from the root block at Init).
const uint16_t ZR_ADMIN_AUTHORIZATION = 0x02;   // user authorisation is enabled
const uint16_t ZR_ADMIN_NO_REINDEX = 0x04;      // re-indexing is forbidden
// The same bit: the index trees live in the data file itself.
const uint16_t ZR_ADMIN_TREES_IN_DATA_FILE = 0x04;
const uint16_t ZR_ADMIN_WORKSPACE = 0x10;       // the database is a workspace
const uint16_t ZR_ADMIN_EVOLVED_READONLY = 0x20; // dictionary evolved, opened read-only
// Bit of the admin's state word: a session collect of the index services runs.
const uint16_t ZR_ADMIN_SESSION_COLLECT = 0x8000;

class ZrAdmin : public ZrComReg {
 public:
  static const unsigned short kRegistration = 0xAA30;
  using Lock = const ZrLockSpec*;
  using Watch = const ZrWatchSpec*;
  using Resource = ZrTransactionResource*;

  ZrAdmin(ZrBase* base, unsigned short openFlags);

  // ---- Virtual operations in slot order.
  void GetName1(ZrString& name) override;
  // CallDestructor is ZrComReg's.
  ~ZrAdmin() override;
  // Serve is ZrComReg's.
  virtual int OpenBucket(ZrMetaPersClass* persClass, unsigned short create) = 0;
  virtual int UpdateBucket(ZrMetaPersClass* persClass) = 0;
  virtual int LinkDictionary() = 0;
  virtual int Init() = 0;
  virtual int Deinit(ZrObjId& next, short remaining) = 0;
  virtual int FetchSurrs(ZrObjId& next, short count) = 0;
  virtual int Open(ZrClassDict* dictionary, unsigned short openMode, const ZrBaseLocation& location) = 0;
  virtual int Close() = 0;
  // Processes the releases a collect list gathered: nothing to do here, 0.
  virtual int Sync(ZrCollectList* list);
  virtual int ReallyForget(Resource resource, ZrRef& ref, Lock lock, Watch watch, ZrCollectList* list) = 0;
  virtual int LockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch) = 0;
  virtual int LockWatch(ZrRef& ref, Lock lock, Watch watch) = 0;
  virtual int UnlockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch, ZrCollectList* list) = 0;
  virtual int UnlockWatch(ZrRef& ref, Lock lock, Watch watch, ZrCollectList* list) = 0;
  virtual int MakeReadConsistent(Resource resource, const ZrUniqueRefs* refs) = 0;
  virtual int Get(ZrPersClassBuffer*& buffer, ZrRef& ref, Lock lock, Watch watch, unsigned short access,
                  unsigned short flag, void* collection, unsigned long count, ZrRef* further,
                  int* results, Lock furtherLock, Watch furtherWatch, uint32_t flags, ZrBucket*& bucket) = 0;
  virtual int Refresh(ZrRef& ref, Lock lock, Watch watch) = 0;
  virtual int Delete(ZrRef& ref, int depth, Lock lock, Watch watch, unsigned short flag, ZrBucket*& bucket) = 0;
  virtual int Store(ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch, ZrBucket*& bucket) = 0;
  virtual int StoreBaseDirectory(MemFile* file, unsigned short mode) = 0;
  virtual int LoadBaseDirectory(MemFile* file, unsigned short mode) = 0;
  virtual int LockBaseDirectory(unsigned short mode) = 0;
  virtual int StoreInternalRecord(MemFile* file, unsigned short type) = 0;
  virtual int LoadInternalRecord(MemFile* file, unsigned short type) = 0;
  // Takes the given dictionary (which must be open), or opens the recorded
  // one, and checks the versions; positive warnings pass.
  virtual int OpenDictionary(ZrClassDict*& dictionary);
  virtual int CloseDictionary();
  // A database opened by the server: the dictionary's access-pattern
  // directory, made once from the configuration.
  void CreateAccessPatterns(ZrClassDict* dictionary);
  virtual int OpenSubSchema(ZrClassDict*& dictionary, const ZrString& name);
  // Releases the base through the process root and answers its result.
  virtual int CloseBase();
  virtual int ExamineRevLog(ZrDictVersInfo& info, unsigned short mode) = 0;
  // Copies the version information of the stamp data; 0.
  virtual int GetDictVersInfo(ZrDictVersInfo& info);
  virtual int CreateDatabase(const ZrString& name, const ZrString& server, const ZrString& path,
                             const ZrParameterSet* parameters) = 0;
  virtual int GetDBDictionary(ZrString& name, ZrString& server, ZrDateTime& time) = 0;
  virtual int SetDBDictionary(const ZrString& name, const ZrString& server, const ZrDateTime& time) = 0;
  virtual int GetTypeMgrVersion() = 0;
  virtual int GetObjectInfo(ZrObjectState* state, long index, const ZrClientId* client) = 0;
  virtual int GetObjectInfo(ZrRef& ref, ZrObjectState* state) = 0;
  virtual int LogIn(ZrString& login, ZrString& password, ZrClient* client) = 0;
  virtual int SetCurrentUser(ZrString& name, short id) = 0;
  // The user identifier: 0, or -2308 when it is 0.
  virtual int GetCurrentUser(short& id);
  virtual int GetCurrentUser(ZrString& name, short& id);
  // Under critical section 13: the next surrogate, when below the user
  // surrogate limit (else -2100); the block is used up.
  virtual int SetFirstUserSurr(ZrObjId& first);
  virtual int InitializeObjectIdSettings(const ZrObjId& first, const ZrObjId& last) = 0;
  virtual int GetCurrentObjectIdSettings(ZrObjId& first, ZrObjId& last) = 0;
  virtual int CompareSurrOfClientWithServer(ZrObjId& surrogate) = 0;
  virtual int GetParentBase(ZrString& name, ZrDateTime& time) = 0;
  virtual int SetParentBase(ZrString& name, ZrDateTime& time) = 0;
  virtual int GetCreationTime(ZrDateTime& time) = 0;
  // Copies into the stamp data; 0.
  virtual int SetDictVersInfo(const ZrDictVersInfo& info);
  virtual int GetModifyTime(ZrDateTime& time) = 0;
  virtual int GetVersions(unsigned short& a, unsigned short& b, unsigned short& c) = 0;
  virtual int SetVersions(unsigned short a, unsigned short b, unsigned short c, ZrRevisionLogs* revisions,
                          ZrUpdateLogs* updates) = 0;
  virtual int GetRevision(unsigned short number, ZrRevisionLogs& revisions, ZrUpdateLogs& updates) = 0;
  virtual int LockAll(ZrLockSpec* lock) = 0;
  virtual int UnlockAll(ZrLockSpec* lock) = 0;
  virtual int DatabaseFileInfo(ZrFileInfo* data, ZrFileInfo* index) = 0;
  // Null; 0.
  virtual int GetIndexService(const ZrString& name, ZrIndexService*& service);
  // The named service for a bucket: the open one, else loaded and opened
  // (`create` passed on); `loaded` tells whether it was loaded for this
  // call. Here GetIndexService's answer, never loaded.
  virtual int AcquireIndexService(const ZrString& name, unsigned short create, ZrIndexService*& service,
                                  unsigned short& loaded);
  // Gives back a service that a bucket acquired: its session is closed and
  // it leaves the current transaction resource. 0 here.
  virtual int ReleaseIndexService(const ZrString& name);
  // The database's index description list; null here.
  virtual ZrDBIdxDescList* GetDBIdxDescList();
  virtual int BeginSessionCollect();
  virtual int EndSessionCollect();
  virtual int CancelSessionCollect();
  virtual int PrepareSessionTransaction(Resource resource);
  virtual int BeginSessionTransaction(Resource resource);
  virtual int CommitSessionTransaction(Resource resource);
  virtual int AbortSessionTransaction(Resource resource);
  virtual int DeleteSessionTransaction(Resource resource);
  virtual int Begin(unsigned short level) = 0;
  virtual int Commit(unsigned short level) = 0;
  virtual int Abort(unsigned short level) = 0;
  virtual int Prepare(unsigned short level) = 0;
  virtual int CheckPoint(unsigned short level) = 0;
  virtual int BeginModify(unsigned short level) = 0;
  virtual int CommitModify(unsigned short level) = 0;
  virtual int AbortModify(unsigned short level) = 0;
  // 1 when the object of the reference has a stored record, else 0.
  virtual int IsStored(Resource resource, const ZrRef& ref);
  // The base's server (nothing without a base); 0.
  virtual int GetDictionaryServer(ZrString& server);
  virtual ZrDatabaseShell* GetDatabaseShell() = 0;
  virtual int ActivateAccessPattern(Resource resource, const ZrString& name) = 0;
  virtual int SetFileSizeLimit(long data, long index) = 0;
  // The admin's own dispatcher, then the process dispatcher; the answers
  // combine as CombineDispatch says.
  virtual int Dispatch(const ZrEvent* event);
  virtual int InterestedListener(int code, unsigned long type);
  virtual int InterestedListener(unsigned long family, unsigned long type);
  // Recovery, replication and backup: -2999 here.
  virtual int MakeRepairResource(ZrTransactionResource*& resource, ZrBase* base, ZrObjectSpace* space);
  virtual int ForceNoRecovery();
  virtual int IsReplicationEnabled();
  virtual int EnableReplication();
  virtual int DisableReplication();
  virtual int AddReplicationAgent(ZrReplicatorDesc& description, unsigned long flags);
  virtual int ModReplicationAgent(ZrReplicatorDesc& description, unsigned long flags);
  virtual int DelReplicationAgent(unsigned long agent, unsigned long flags);
  virtual int GetReplicationAgent(unsigned long& agent, ZrReplicatorDesc& description);
  virtual int RestoreBackup(ZrRestoreDesc& description);
  virtual int SwitchBackup(ZrString& from, ZrString& to, unsigned short mode);
  // Stores the reconnect server; 0.
  virtual int SetReconnectServer(const ZrString& server, int flag);
  // The text of a broadcast of kind 1 that the base handles; 0, nothing
  // kept here.
  virtual int HandleBroadcast(const ZrString& text);
  virtual int GetDictId(ZrString& id, ZrString& address) = 0;
  virtual int SetDictId(const ZrString& id, const ZrString& address) = 0;
  // -2998 here.
  virtual int AllocateSurrogatesVia(ZrSurrogateFactory* factory);
  // Clears the identifier; -2998.
  virtual int FetchLocalSurrs(ZrObjId& next, short count);
  // 0 here.
  virtual int PreventTidSidModChange(unsigned short prevent);
  virtual int FillDBIdxDescList(ZrDBIdxDescList& list) = 0;
  virtual int UpdateDBIdxDescList(ZrDBIdxDescList& list, unsigned long flags) = 0;

  // ---- Non-virtual operations.
  // ---- The dictionary check (zradmdict.cpp).
  // Whether the database may be used with the dictionary: 0, a warning
  // (7000 an older revision) or the failure.
  int CheckVersions(ZrClassDict* dictionary);
  // CheckVersions, whose failure "disableFixZARN00005552" turns into 0 with
  // a text event; 0 for no dictionary.
  int CheckVersionsEx(ZrClassDict* dictionary);
  // The codes of a failed dictionary open that reach the application.
  int MapOpenDictionaryErrorCodes(int code);
  // SetVersions with a one-entry revision list (its revision 0xFFFF taken
  // from `c`) or none.
  int SetVersionsWithLog(unsigned short a, unsigned short b, unsigned short c, ZrRevisionLog* entry,
                         ZrUpdateLogs* updates);
  // The process dispatcher's answer when the admin's was 0, or positive
  // against a negative one; else the admin's.
  static int CombineDispatch(int own, int process) { return own == 0 || (own > 0 && process < 0) ? process : own; }
  // The bucket of a class from the bucket registry (opened on demand).
  int GetBucket(const ZrClassId& classId, ZrBucket*& bucket);
  // ---- Surrogates, under critical section 13.
  // The next surrogate of the current block (a new block fetched when it
  // is used up); null when none could be fetched.
  ZrObjId GetNextSurr();
  // The next surrogate of the current block into `out` (1), never fetching
  // a new block, which writes the root block and so needs the base's writer
  // lock: 0 when the block is used up; -1 when surrogates are unlimited (no
  // block is ever fetched), and with `drawUnlimited` false nothing is drawn
  // then. `out` is untouched unless 1 is returned.
  int TakeSurrFromBlock(ZrObjId& out, bool drawUnlimited = true);
  // A surrogate fetched on its own as a 64-bit number.
  int GenerateUniqueId(ZrInt64& number);
  // -1, or the 64-bit value of the next surrogate.
  ZrInt64 GetTransactionStartStamp();
  // Milliseconds since 1970-01-01 from the platform clock, -1 without one.
  ZrInt64 GetTransactionTimeStamp();
  // The last surrogate of the current block; null without one.
  ZrObjId GetLastSurrOfBlock();
  // The index file name of a class ("%05d.%s", "_%05d.%s" for a dictionary)
  // and the file name of its bucket ("%05d_%s", "_%05d_%s").
  int GenIXFileName(ZrClassId& classId, ZrString& name);
  int GenBucketFileName(ZrClassId& classId, const ZrString& second, ZrString& name);
  // Bit 0x02 of the flag word.
  unsigned short AuthorizationEnabled() const { return (flags_ & ZR_ADMIN_AUTHORIZATION) != 0; }
  // The stored reconnect server; an empty one of a remote base becomes the
  // base's server first.
  const ZrString& GetReconnectServer();
  // The password's one-way form, under critical section 3 of the process.
  static ZrString Crypt(ZrString& password);
  // -2044 for a lock whose mode has bit 0x8 (the locks a transaction takes
  // when it writes or deletes), which no unlock request releases; else 0.
  static int CheckUnlockMode(Lock lock);
  // 1 when the name is no database file of this system (or cannot be
  // resolved), else 0.
  static int IsZARNFile(const ZrString& name);
  // The lock file of a base's database (its own layer): -2999 until then.
  static int GetLockFileInfo(ZrBase* base, ZrLockFileInfo& info);
  static int RemoveDatabaseLockFile(ZrBase* base);
  static int IsLockFilePresent(ZrBase* base);
  // The persistent lock of a checked-out object: the one lock of the
  // description stored as a ZrPersistentLock with its ZrCheckOutProperty
  // (workspace, user and time from `checkOut` when given), and both marks
  // set in the object's record; 2702 when both are set already, -2053
  // without exactly one lock.
  static int StorePersistentLock(ZrRef& ref, ZrBase* base, ZrObjDesc* description, ZrObject* object,
                                 const ZrCheckOutRecord* checkOut = nullptr);
  // The reverse: the object's check-out property deleted with its lock and
  // both marks cleared; 2703 when neither is set, -2054 unless exactly one
  // property is stored.
  static int ReleasePersistentLock(ZrRef& ref, ZrBase* base, ZrObjDesc* description);

  // A change of the open mode from 516 to one with bits 0x06 lets the
  // modification stamps change again (PreventTidSidModChange(0)); 0.
  int SetOpenMode(unsigned short previous, unsigned short mode);

  // The two words of the database's file format.
  void GetFileFormat(uint32_t& format, uint32_t& second) const {
    format = fileFormat_;
    second = fileFormat2_;
  }

  void GetAdminStampData(ZrAdminStampData& data) const;
  void SetZrAdminStampData(const ZrAdminStampData& data);
  ZrAdminStampData* GetAdminStampDataPtr() { return stampData_; }

  ZrBase* GetBase() const { return base_; }
  int32_t GetState() const { return state_; }
  ZrClassDict* GetDictionary() const { return dict_; }
  ZrMgr* GetZrMgr() const { return mgr_; }
  ZrObjMgr* GetObjMgr() const { return objMgr_; }
  ZrEventMessageDispatcher* GetDispatcher() const { return dispatcher_; }
  // The scheduler of the open database; null here and while none is kept.
  virtual ZrScheduler* GetScheduler();
  const ZrObjId& GetUserSurrLimit() const { return userSurrLimit_; }
  const ZrObjId& GetCurrentSurr() const { return nextSurr_; }
  int16_t GetRemainingSurrs() const { return remainingSurrs_; }
  // The current block is given up: the next surrogate fetches a new one.
  void DropSurrBlock();
  uint16_t GetSurrBlockSize() const { return surrBlockSize_; }
  int16_t GetUserId() const { return userId_; }
  // The user of the last successful login on behalf of a server's client.
  const ZrString& GetLastLoginName() const { return lastLoginName_; }
  int16_t GetLastLoginId() const { return lastLoginId_; }
  const ZrString& GetUserName() const { return userName_; }
  uint16_t GetFlags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  uint16_t GetStateWord() const { return stateWord_; }
  uint16_t GetDiskParmWord() const { return diskParms_; }

  // The rights a login collected for a client (null: the application in
  // this process): the list of ZrClientClassRight items is taken over and
  // replaces the client's earlier one.
  void SetClientRights(const ZrClient* client, ZrLinkedList* items);
  // Drops a client's collected rights, its administrator mark and the
  // class-access entries every registered bucket cached for it.
  void DropClientRights(const ZrClient* client);
  // The item that governs a class for a client: the class's own, else the
  // nearest base class's, else for a user class (number 100 and above) the
  // one of class id {0, 0}. Null when none; `loggedIn` tells whether the
  // client has collected rights at all.
  const ZrClientClassRight* FindClientRight(const ZrClient* client, ZrMetaClass* cls, bool& loggedIn) const;
  // With authorization on: 0 when the client's collected rights allow the
  // access kind (4 read, 2 update, 1 delete) on the class, else -2310; 0
  // with authorization off.
  int CheckClassRight(const ZrClient* client, const ZrClassId& classId, uint16_t kind);
  // With authorization on: 0 for the administrator and the members of the
  // administrator group (directly or through groups), else -2310.
  int CheckAdministrationRight(const ZrClient* client) const;
  // Whether the client may send replication operations: 0 only for a
  // client logged in with the administrator right, and only with
  // authorization on (nobody is authenticated without it), else -2310.
  int CheckReplicationRight(const ZrClient* client) const;

 protected:
  ZrAdmin(const ZrAdmin&) = delete;
  ZrAdmin& operator=(const ZrAdmin&) = delete;
  // Drops the class-access entries of a client from every registered bucket.
  void DropCachedAccess(const ZrClient* client);

  ZrMgr* mgr_ = nullptr;        // the bucket registry; owned (made once its layer exists)
  ZrObjMgr* objMgr_ = nullptr;  // made by the local admin; owned
  int32_t state_ = 0;           // 0 closed, 2 open
  ZrClassDict* dict_ = nullptr;
  uint32_t fileFormat_ = 0;     // the root block's file format number
  uint32_t fileFormat2_ = 0;
  ZrObjId nextSurr_;
  ZrObjId userSurrLimit_;
  int16_t remainingSurrs_ = -1;  // -1 unlimited, 0 a new block is due
  uint16_t surrBlockSize_ = 100;
  uint16_t stateWord_ = 0;
  uint16_t diskParms_ = 0;
  uint16_t flags_ = 0;
  ZrString userName_;
  int16_t userId_ = -3;          // -3: nobody logged in
  ZrString lastLoginName_;
  int16_t lastLoginId_ = -3;
  ZrEventMessageDispatcher* dispatcher_;  // owned
  ZrAdminStampData* stampData_;           // owned
  ZrString reconnectServer_;
  ZrTransactionBound* transactionBound_ = nullptr;
  ZrBase* base_;
  unsigned short openFlags_;
  std::vector<std::pair<const ZrClient*, ZrLinkedList*>> clientRights_;  // lists owned
  std::vector<const ZrClient*> administrators_;  // logged in as the administrator or its group
};

#endif
