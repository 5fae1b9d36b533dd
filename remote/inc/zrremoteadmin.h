// ZrRemoteAdmin: the administration object of a database opened on a
// server. The kernel calls it as it calls the local administration object;
// each operation that needs the server becomes one administration request
// over the base's client/server communication. Stores and deletes inside a
// transaction are held by the client transaction manager and travel with
// its CStore or Transmit Collection; releases of locks, watches and objects
// collected for a transaction resource go in one AdminSync; every changing
// reply feeds the stamp data and the thread's error details.
#ifndef ZRREMOTEADMIN_H
#define ZRREMOTEADMIN_H

#include <cstdint>

#include "zradmin.h"
#include "zrdate.h"
#include "zrstring.h"

class ZrClientServerComm;
class ZrCommTransMgr;
class ZrRemoteCall;
class ZrZarnComJob;
struct CLEnt;
struct ZrLoginRequest;

// Administration operation codes.
namespace zradminop {
constexpr uint16_t kInit = 0x3001;
constexpr uint16_t kDeinit = 0x3002;
constexpr uint16_t kFetch = 0x3003;
constexpr uint16_t kSync = 0x3009;
constexpr uint16_t kStoreBaseDir = 0x300a;
constexpr uint16_t kLoadBaseDir = 0x300b;
constexpr uint16_t kLockBaseDir = 0x300c;
constexpr uint16_t kGetObjectInfo = 0x300d;
// Bit 16 of its kind word: the walk's form for one client.
constexpr int32_t kObjectInfoWalk = 0x10000;
constexpr uint16_t kLinkDict = 0x3010;
constexpr uint16_t kCreateDatabase = 0x3011;
constexpr uint16_t kLogin = 0x3012;
constexpr uint16_t kSetSurrogate = 0x3013;
constexpr uint16_t kGetParent = 0x3014;
constexpr uint16_t kSetParent = 0x3015;
constexpr uint16_t kGetCreation = 0x3016;
constexpr uint16_t kGetVersions = 0x3017;
constexpr uint16_t kSetVersions = 0x3018;
constexpr uint16_t kGetRevision = 0x3019;
constexpr uint16_t kSetDictionary = 0x301a;
constexpr uint16_t kInitObjectIds = 0x301b;
constexpr uint16_t kGetObjectIds = 0x301c;
constexpr uint16_t kLockAll = 0x3020;
constexpr uint16_t kUnlockAll = 0x3021;
constexpr uint16_t kForget = 0x3022;
constexpr uint16_t kLockWatch = 0x3023;
constexpr uint16_t kUnlockWatch = 0x3024;
constexpr uint16_t kDatabaseFileInfo = 0x3030;
constexpr uint16_t kStoreInternalRecord = 0x3040;
constexpr uint16_t kLoadInternalRecord = 0x3041;
constexpr uint16_t kExamineRevLog = 0x3050;
constexpr uint16_t kActivateAccessPattern = 0x3073;
constexpr uint16_t kSetFileSizeLimit = 0x3074;
constexpr uint16_t kCheckClientSurrogate = 0x3075;
constexpr uint16_t kGet = 0x3080;
constexpr uint16_t kStore = 0x3081;
constexpr uint16_t kDelete = 0x3083;
constexpr uint16_t kIsReplicationEnabled = 0x3200;
constexpr uint16_t kEnableReplication = 0x3201;
constexpr uint16_t kDisableReplication = 0x3202;
constexpr uint16_t kAddReplicationAgent = 0x3203;
constexpr uint16_t kModReplicationAgent = 0x3204;
constexpr uint16_t kDelReplicationAgent = 0x3205;
constexpr uint16_t kGetReplicationAgent = 0x3206;
constexpr uint16_t kSwitchBackup = 0x3208;
}  // namespace zradminop

// Bits of the database property word that the server reports.
constexpr uint16_t ZR_PROPERTY_MASTER_DICTIONARY = 0x08;
constexpr uint16_t ZR_PROPERTY_DICTIONARY = 0x40;

// 0x3001 AdminInit reply from a server of version v. The property word
// and the dictionary date are read only while data remains; from 0x900 the
// stamp data (its version information taking the modification time and the
// dictionary date) and the reconnect server follow.
struct ZrAdminInitReply {
  uint32_t format = 0;
  uint32_t format2 = 0;
  uint32_t diskParm1 = 0;
  uint16_t diskParm2 = 0;
  ZrString dictionaryName;
  ZrString dictionaryServer;
  uint16_t property = 0;
  ZrDateTime dictionaryDate{ZrDate(), ZrTime()};
  uint16_t typeMgrVersion = 0;  // 4 for a format above 11, else 3, unless the server says
  ZrDateTime modifyTime{ZrDate(), ZrTime()};
  ZrAdminStampData stamp;
  ZrString reconnectServer;
  bool hasStamp = false;
};
// The server writes every value that a client of version v reads (the
// reader's `hasStamp` is not written); the client reads them.
int ZrPutAdminInitReply(ZrZarnComJob* codec, uint16_t v, const ZrAdminInitReply& reply);
int ZrGetAdminInitReply(ZrZarnComJob* codec, uint16_t v, ZrAdminInitReply& reply);

class ZrRemoteAdmin : public ZrAdmin {
 public:
  // Keeps the communication (not owned) and registers the object.
  ZrRemoteAdmin(ZrBase* base, unsigned short databaseId, ZrClientServerComm* comm);
  // Closes the buckets of the bucket registry.
  ~ZrRemoteAdmin() override;

  // Registers a remote bucket of the class on this communication (a class
  // registered already keeps its bucket); -2092 without a class.
  int OpenBucket(ZrMetaPersClass* persClass, unsigned short create) override;
  int UpdateBucket(ZrMetaPersClass* persClass) override;
  int LinkDictionary() override;
  int Init() override;
  // Nothing is sent for a count below 1.
  int Deinit(ZrObjId& next, short remaining) override;
  int FetchSurrs(ZrObjId& next, short count) override;
  int Open(ZrClassDict* dictionary, unsigned short openMode, const ZrBaseLocation& location) override;
  int Close() override;
  int Sync(ZrCollectList* list) override;
  int ReallyForget(Resource resource, ZrRef& ref, Lock lock, Watch watch, ZrCollectList* list) override;
  // Array kinds: 3 references, 1 persistent objects (ZrObject*), otherwise
  // on-demand references (ZrOnDemand*).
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
  int StoreInternalRecord(MemFile* file, unsigned short type) override;
  int LoadInternalRecord(MemFile* file, unsigned short type) override;
  int ExamineRevLog(ZrDictVersInfo& info, unsigned short mode) override;
  int GetDictVersInfo(ZrDictVersInfo& info) override;
  int CreateDatabase(const ZrString& name, const ZrString& server, const ZrString& path,
                     const ZrParameterSet* parameters) override;
  int GetDBDictionary(ZrString& name, ZrString& server, ZrDateTime& time) override;
  // The server as the base was connected to, with its service: the
  // recorded dictionary is opened on that server.
  int GetDictionaryServer(ZrString& server) override;
  int SetDBDictionary(const ZrString& name, const ZrString& server, const ZrDateTime& time) override;
  int GetTypeMgrVersion() override;
  // The form for one client only for the object-info kind (64), else
  // -2002; it is not offered (-2999).
  int GetObjectInfo(ZrObjectState* state, long index, const ZrClientId* client) override;
  int GetObjectInfo(ZrRef& ref, ZrObjectState* state) override;
  int LogIn(ZrString& login, ZrString& password, ZrClient* client) override;
  // -2304 unless user authorisation is enabled.
  int SetCurrentUser(ZrString& name, short id) override;
  int SetFirstUserSurr(ZrObjId& first) override;
  int InitializeObjectIdSettings(const ZrObjId& first, const ZrObjId& last) override;
  int GetCurrentObjectIdSettings(ZrObjId& first, ZrObjId& last) override;
  int CompareSurrOfClientWithServer(ZrObjId& surrogate) override;
  int GetParentBase(ZrString& name, ZrDateTime& time) override;
  int SetParentBase(ZrString& name, ZrDateTime& time) override;
  int GetCreationTime(ZrDateTime& time) override;
  int SetDictVersInfo(const ZrDictVersInfo& info) override;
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
  // The remote database shell is not built yet: null.
  ZrDatabaseShell* GetDatabaseShell() override;
  int ActivateAccessPattern(Resource resource, const ZrString& name) override;
  int SetFileSizeLimit(long data, long index) override;
  // A repair resource for the base (the administration's own without one)
  // and object space; its levels are the server's transaction, begun,
  // committed and aborted through the base's connection.
  int MakeRepairResource(ZrTransactionResource*& resource, ZrBase* base, ZrObjectSpace* space) override;
  int IsReplicationEnabled() override;
  int EnableReplication() override;
  int DisableReplication() override;
  // A description that cannot be stored fails before any request.
  int AddReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) override;
  int ModReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) override;
  int DelReplicationAgent(unsigned long agent, unsigned long flags) override;
  int GetReplicationAgent(unsigned long& agent, ZrReplicatorDesc& description) override;
  int RestoreBackup(ZrRestoreDesc& description) override;
  int SwitchBackup(ZrString& from, ZrString& to, unsigned short mode) override;
  int GetDictId(ZrString& id, ZrString& address) override;
  int SetDictId(const ZrString& id, const ZrString& address) override;
  // -2516 below 0x904; the list travels in its stored form.
  int FillDBIdxDescList(ZrDBIdxDescList& list) override;
  int UpdateDBIdxDescList(ZrDBIdxDescList& list, unsigned long flags) override;

  ZrClientServerComm* GetComm() const { return comm_; }
  unsigned short GetDatabaseNumber() const { return databaseId_; }

 private:
  // Starts a request of this object (registering it on first use).
  int Start(ZrRemoteCall& call, uint16_t op);
  // A request whose values `put` writes and `get` reads, on behalf of the
  // resource when one is given (else in the session's current transaction).
  template <typename Put, typename Get>
  int Request(uint16_t op, Put put, Get get, const ZrTransactionResource* resource = nullptr);
  // The resource of this base that a buffer was made for, or null.
  ZrTransactionResource* OwnResource(const ZrPersClassBuffer* buffer) const;
  // The client transaction manager of the resource (the base's current
  // one when none is given), or null.
  ZrCommTransMgr* Descriptor(ZrTransactionResource* resource = nullptr) const;
  // The collect list in use for a release, or null.
  ZrCollectList* CollectList(ZrTransactionResource* resource, ZrCollectList* given) const;
  // The references of an array form: -2201 for a reference of another
  // database when `collecting`; other databases' number 0 goes as 255.
  int ArrayRefs(ZrVArray* array, unsigned long kind, bool collecting, std::vector<ZrRef>& refs) const;
  int SendLockWatch(uint16_t op, Lock lock, Watch watch, const std::vector<ZrRef>& refs);
  int CollectRelease(ZrCollectList* list, const ZrRef& ref, Lock lock, Watch watch);
  // An agent description request: the description, then from 0x804 the
  // flags; the reply's agent number when asked for.
  int SendAgent(uint16_t op, ZrReplicatorDesc& description, unsigned long flags, uint32_t* agent);
  // The word that selects the record, then the record's memory file.
  int StoreRecord(uint16_t op, MemFile* file, unsigned short selector);
  // Login; the reply's user becomes the current user.
  int SendLogin(const ZrLoginRequest& body);

  ZrClientServerComm* comm_;  // not owned
  unsigned short databaseId_;
  ZrString dictionaryName_;
  ZrString dictionaryServer_;
  ZrDateTime dictionaryDate_{ZrDate(), ZrTime()};
  uint16_t typeMgrVersion_ = 0;
  ZrDateTime modifyTime_{ZrDate(), ZrTime()};
  ZrDatabaseShell* shell_ = nullptr;  // the remote database shell, made on first use
};

#endif
