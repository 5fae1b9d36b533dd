// ZrClient: the server's object of one connected client. It is the
// client's process in the server's process table and executes the client's
// connection-level requests (service kind 0xAA10): the version and
// keep-alive exchange, the login, opening, closing and the open mode of the
// client's one current database; every other request goes to the service
// registered under its record id. Until the client has logged in where the
// server or the database asks for it, its requests are refused unexecuted.
#ifndef ZRCLIENT_H
#define ZRCLIENT_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdint>
#include <typeinfo>

#include "zrcommserver.h"
#include "zrevents.h"
#include "zrserver.h"
#include "zrstring.h"

class ZrBase;
class ZrBaseOpenResult;
class ZrClassDict;
class ZrClientTransactionList;
class ZrConfig;
class ZrDBMgr;
class ZrEncryptionDesc;
class ZrMainServer;
class ZrParameterSet;
class ZrReplica;
class ZrTransaction;
class ZrTransactionModelSpec;
class ZrTypeMgr;
class ZrZarnComJob;

// The client's current database.
struct ZrClientDBEntry {
  ZrClientDBEntry(int16_t id, ZrBase* base, ZrBase* dictionary) : dbId(id), base(base), dictionary(dictionary) {}
  int16_t dbId;
  ZrBase* base;        // the table of opened databases owns it
  ZrBase* dictionary;  // the dictionary given at open time, or none
  uint16_t mode = 0;   // a replica opening's mode as the table registered it
};

// The keep-alive a server settles for a client, in milliseconds. `timeout`
// 0xFFFFFFFF switches keep-alive off; `config` may be none.
struct ZrKeepAlive {
  uint32_t interval = 0;
  uint32_t timeout = 0xFFFFFFFF;
  uint32_t useOS = 0;
};
void ZrNegotiateKeepAlive(ZrConfig* config, uint16_t clientVersion, ZrKeepAlive& keepAlive);

// Seconds of a configuration key as a float text in the section path (a
// null-terminated list of names, none: the top level); 0 when found.
int ZrConfigSeconds(ZrConfig* config, const char* key, const char* const* path, double& seconds);

// Seconds to milliseconds, 0xFFFFFFFE (-2) from 2^32 on.
uint32_t ZrSecondsToMs(double seconds);

// Requests that reach a database's services before the user's Login: the
// kernel's own open and close sequences and the schema reads of a
// dictionary open. 1 when `op` passes.
int ZrPassesBeforeLogin(uint16_t op);
// Connection requests that work on the current database (Change Open
// Mode, External Backup, Properties, shell operations, transaction-block
// transfer) and wait for its Login too. 1 when `op` waits.
int ZrConnectionRequestWaitsForLogin(uint16_t op);

class ZrClient : public ZrProcess, public ZrEventClient {
 public:
  ZrClient(Communication* communication, ZrDBMgr* table, ZrTypeMgr* typeMgr, ZrMainServer* server, uint32_t pid,
           int32_t type);
  ~ZrClient() override;

  // "baseName": the current database's logical name or "<none>"; no key:
  // the client name; any other key "<N/A>".
  const char* GetProcessInfo(const char* key) override;
  void* GetClientDBEntry() override { return entry_; }
  // A transaction for the replica database of the entry (handle 0, flags
  // 0; the id is not handed out). A replica is shared by the primaries of
  // its database and outlives the connection that opened it, so its
  // transaction belongs to no client's list: ReleaseReplicaTxn ends it.
  virtual int RegisterReplicaTxn(ZrTransaction*& transaction, ZrClientDBEntry* replica,
                                 ZrTransactionModelSpec* model);
  static int ReleaseReplicaTxn(ZrTransaction*& transaction);
  // A block of `count` surrogates of the database `name`, opened read-write
  // for the fetch and closed again; its first in `first`. A connection
  // that has a database open gets -2007: its entry stays as it is.
  virtual int FetchSurrogates(const ZrString& name, ZrObjId& first, uint16_t count);

  // One received request; the request's own result is left in `ret`, the
  // result is a failure of the job traffic.
  int ExecuteRequest(ZrTransaction* transaction, ZrZarnComJob*& job, ZrMainServer* server, int& ret);

  // ---- The client's transactions on the server.
  // A new transaction of this client on the base for the model (none: no
  // specifications), recording the client's handle and flags (bit 0: a
  // repair session, -4015 when the base has one already); its id from the
  // list.
  int RegisterTransaction(ZrTransactionModelSpec* model, uint32_t handle, uint32_t flags, ZrBase* base,
                          ZrTransaction*& transaction, uint32_t& id);
  // One use of the transaction given back: 1 while it is still used
  // elsewhere; after its last use it is aborted, its cursors freed (added
  // to `freed`), its locks and watches removed, its resource deregistered
  // (the result) and it is deleted.
  int DeRegisterTransaction(uint32_t id, ZrTransaction* transaction, uint32_t& freed);
  // The start stamp and the time stamp that the model asks for, toward
  // clients from 0x953.
  int SendTransactionStamps(ZrTransactionModelSpec* model, ZrZarnComJob* reply, ZrBase* base);
  ZrClientTransactionList* Transactions() const { return transactions_; }

  // Opening and closing through the table of opened databases.
  int OpenDatabase(const ZrString& name, unsigned char flags, uint16_t mode, uint16_t runningMode,
                   ZrBase* dictionary, const ZrParameterSet* parameters, const ZrEncryptionDesc* encryption,
                   const ZrEncryptionDesc* recoding, uint16_t disableReplication, int16_t& id,
                   ZrBaseOpenResult& result, ZrClientDBEntry*& entry, uint16_t openFlags, uint16_t release);
  // A close waits for the requests that use the client's database.
  int CloseDB(ZrClientDBEntry*& entry);
  // Whether the entry is set, and whether the current entry is the one of
  // the database id, read under the table's lock.
  bool HasEntry(ZrClientDBEntry* const& entry);
  bool IsCurrentDatabase(int16_t id);
  // -2031 unless `id` is the current database's.
  int CloseDB(int16_t id);
  // Closes the current database when there is one; 0 without one, also
  // when another worker closed it meanwhile.
  int CloseCurrent();
  // A replica database opened for the replica manager into its own entry
  // (not the connection's database, whose open mode and communication's
  // base stay as they are), with "isReplicaDb" = "true"; its logical
  // dictionary name.
  int OpenReplicaDB(const ZrString& name, const ZrEncryptionDesc* encryption, ZrClientDBEntry*& entry,
                    uint16_t disableReplication, uint16_t mode, ZrString& dictionaryName);
  // That opening in the table, whoever makes it.
  static int OpenTableEntry(ZrDBMgr* table, const ZrString& name, const ZrEncryptionDesc* encryption,
                            ZrClientDBEntry*& entry, uint16_t disableReplication, uint16_t mode,
                            ZrString& dictionaryName);
  // A replica transaction on a replica's opening in the table, whoever
  // made it.
  static int RegisterTableEntryTxn(ZrDBMgr* table, ZrTransaction*& transaction, ZrClientDBEntry* replica,
                                   ZrTransactionModelSpec* model);
  // Closes a replica's opening in the table, whoever made it, with the
  // mode it was opened in, and deletes its record; -2031 without one.
  static int CloseTableEntry(ZrDBMgr* table, ZrClientDBEntry*& entry);
  int CloseReplicaDB(ZrClientDBEntry*& entry);

  // The replica this connection's primary replicates into (the replica
  // manager links and unlinks it); when the connection ends while linked,
  // the replica hears of it (ClosedFromNetwork).
  void SetReplica(ZrReplica* replica) { replica_ = replica; }
  ZrReplica* GetReplica() const { return replica_; }
  void ReplicaConnectionClosed();
  // Options of the connection: 7 the communication's thread priority, 8
  // marks a replication connection; -2998 for others.
  int SetConnectionOption(unsigned long option, unsigned long value);
  unsigned long ConnectionOption(unsigned long option) const;
  // The server's login is behind the connection: native authentication is
  // off, or the client authenticated.
  bool PassedServerLogin() const { return !NativeAuthOn() || loggedIn_; }

  class ZrCommServer* GetCommServer() override { return comm_; }
  const char* GetClientName() override { return clientName_.StrGet(); }
  uint32_t GetClientNumber() override { return GetPID(); }
  // The handle the client sent when it registered the transaction; 0 for
  // a transaction it did not register.
  uint32_t ClientTransactionId(const ZrTransaction* transaction) override;
  // The client a transaction belongs to, as event delivery looks it up.
  static ZrEventClient* OwnerOf(const ZrTransaction* transaction);

  uint16_t ClientVersion() const { return clientVersion_; }
  uint16_t OpenAccessMode() const { return openMode_; }
  bool LoggedIn() const { return loggedIn_; }
  bool DatabaseLoginPending() const { return databaseLoginPending_.load(); }
  // A user's Login succeeded on the current database: its services work.
  void DatabaseLoginDone() { databaseLoginPending_ = false; }
  // The client's current user on the server; identifier -3 until a login.
  const ZrString& UserName() const { return userName_; }
  int16_t UserId() const { return userId_; }
  void SetUser(const ZrString& name, int16_t id) {
    userName_ = name;
    userId_ = id;
  }
  ZrClientDBEntry* CurrentEntry() const { return entry_; }

  // ---- Service requests.
  // The check of a property request: 0x1071 echoes the set, 0x1072 and
  // 0x1073 ask the base for an index or an index service (strings, two and
  // one of them, else -2998), other codes -2516.
  int CheckOperation(uint32_t code, char type, class ZrSet* set, char& outType, class ZrSet*& outSet);
  // A 0x6006 job on the asynchronous pipe: the request's job id, the
  // operation code and the error.
  int SendOperationFailure(int error, uint32_t jobId, uint32_t code);
  // A connection to the superuser service.
  bool IsSuperuserConnection() const;
  // Test doors: the maker of the server's secure session (none: the
  // encryption factory) and the block writer of transaction-block
  // transfers (none: the file transaction manager's WriteToTB).
  using SecurityFactory = class ZrServerSecurity* (*)(const ZrString& module, const ZrString& type,
                                                      const ZrParameterSet* parameters, int& err);
  static void SetSecurityFactory(SecurityFactory factory);
  using TBWriter = int (*)(class FileTransactionManager* files, uint32_t index, uint32_t block, const void* bytes,
                           uint32_t length);
  static void SetChunkWriter(TBWriter writer);

  // A request's use of the client's current database: taken where the
  // request reads the entry, under the table's lock, and given back when
  // the request is done with the base (at the latest by the destructor). A
  // close of the client's database waits until no request uses it, so the
  // base stays open under the request. None without a current database.
  class EntryUse {
   public:
    EntryUse() = default;
    explicit EntryUse(ZrClient& client) { Take(client); }
    ~EntryUse() { Release(); }
    EntryUse(const EntryUse&) = delete;
    EntryUse& operator=(const EntryUse&) = delete;
    // The use of the client's current entry; `set`, when given, runs first
    // in the same hold of the table's lock (it makes the entry, or reads
    // what goes with it).
    void Take(ZrClient& client, const std::function<void()>& set = nullptr);
    void Release();
    ZrClientDBEntry* Entry() const { return entry_; }
    ZrBase* Base() const { return entry_ != nullptr ? entry_->base : nullptr; }

   private:
    ZrClient* client_ = nullptr;
    ZrClientDBEntry* entry_ = nullptr;
  };

  // A hook that runs around every executed request (test instrumentation
  // of the request path); none by default. Phases: 1 a request begins, 0
  // it ends, 2 it took its use of the client's database, 3 a close of the
  // client's database waits for the requests that use it.
  using RequestHook = void (*)(int phase);
  static void SetRequestHook(RequestHook hook);

 private:
  ZrClient(const ZrClient&) = delete;
  ZrClient& operator=(const ZrClient&) = delete;

  int ExecuteConnectionRequest(uint16_t op, ZrZarnComJob*& job, ZrTransaction*& transaction, int& ret);
  // The transaction requests 0x1010 to 0x1015.
  int BeginTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret);
  int CommitTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret);
  int AbortTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret);
  int RegisterTransactionRequest(ZrZarnComJob*& job, int& ret);
  int DeregisterTransactionRequest(ZrZarnComJob*& job, ZrTransaction*& transaction, int& ret);
  int PrepareTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret);
  // The bucket batches 0x4014 (CStore) and 0x4018 (Transmit Collection).
  int BucketBatch(uint16_t op, ZrZarnComJob*& job, ZrTransaction* transaction, int& ret);
  ZrBase* CurrentBase() const;
  smp_io* Trace(int above) const;
  int ReplyEmpty(int code);
  int Connect(ZrZarnComJob*& job, int& ret);
  int Disconnect(ZrZarnComJob*& job);
  int CheckForEvent(ZrZarnComJob*& job, int& ret);
  int OpenDB(ZrZarnComJob*& job, int& ret);
  int CloseDatabaseRequest(ZrZarnComJob*& job, int& ret);
  int ChangeOpenMode(ZrZarnComJob*& job, int& ret);
  int MapName(ZrZarnComJob*& job, int& ret);
  int IsZARNFile(ZrZarnComJob*& job, int& ret);
  int GetNumClients(ZrZarnComJob*& job, int& ret);
  int GetClNames(ZrZarnComJob*& job, int& ret);
  uint32_t WalkDatabaseClients(const char* label, const std::function<bool(ZrClient*, uint32_t)>& visit);
  int AdjustThreads(ZrZarnComJob*& job, int& ret);
  int Authenticate(ZrZarnComJob*& job, int& ret);
  int Refuse(ZrZarnComJob*& job, int code, int& ret);
  // The service requests.
  int Echo(ZrZarnComJob*& job, int& ret);
  int GetConfiguration(ZrZarnComJob*& job, int& ret);
  int SetConfiguration(ZrZarnComJob*& job, int& ret);
  int DatabaseProperties(ZrZarnComJob*& job, int& ret);
  int ExecuteOperations(uint16_t op, ZrZarnComJob*& job, int& ret);
  int ReceiveTBChunk(ZrZarnComJob*& job, int& ret);
  int StartSecureCommunication(ZrZarnComJob*& job, int& ret);
  int SetSecureSessionInfo(ZrZarnComJob*& job, int& ret);
  int EndSecureCommunication(ZrZarnComJob*& job, int& ret);
  static TBWriter ChunkWriter();
  bool NativeAuthOn() const;

  // ---- Database maintenance (zrmaintenance.cpp). Each handler frees the
  // request, replies (not after a read error) and returns the job
  // traffic's failure; the request's result is left in `ret`.
  struct Maintenance;
  int ExecuteMaintenanceRequest(uint16_t op, ZrZarnComJob*& job, int& ret);
  int DeleteDB(ZrZarnComJob*& job, int& ret);
  int RecoverDB(ZrZarnComJob*& job, int& ret);
  int ReorgDB(ZrZarnComJob*& job, int& ret);
  int ConvertDB(ZrZarnComJob*& job, int& ret);
  int UpdateDB(ZrZarnComJob*& job, int& ret);
  int ReindexDB(ZrZarnComJob*& job, int& ret);
  int VersAll(ZrZarnComJob*& job, int& ret);
  int ExternalBackup(ZrZarnComJob*& job, int& ret);
  int DefragmentDB(ZrZarnComJob*& job, int& ret);
  int CopyDB(ZrZarnComJob*& job, int& ret);
  int GetLockFileInfo(ZrZarnComJob*& job, int& ret);
  int RemoveLockFile(ZrZarnComJob*& job, int& ret);
  int ForceNoRecovery(ZrZarnComJob*& job, int& ret);
  int RestoreBackup(ZrZarnComJob*& job, int& ret);
  int ForceDisableReplication(ZrZarnComJob*& job, int& ret);
  // The maintenance opening of the request's name as the client's current
  // entry, its close, the probe, the exchange of the database file, the
  // final opening that switches recovery on again, and the reply with the
  // names block.
  int MaintenanceOpen(Maintenance& m, uint16_t mode, uint16_t runningMode, ZrClassDict* dictionary = nullptr);
  void MaintenanceClose(Maintenance& m, int& result);
  int MaintenanceProbe(Maintenance& m, bool diskCheck, const char* label);
  int MaintenanceExchange(Maintenance& m, int result, bool exchange);
  int MaintenanceFinal(Maintenance& m, int result, const char* label);
  int MaintenanceReply(const Maintenance& m, int result, bool physicalName, bool always = false);
  bool SuperuserConnection() const;
  // An opening of a database with user authorisation (or one the kernel
  // answered 2308) asks for a login: the request's "userName" and
  // "passWord" log this client in, without both -2309; a superuser
  // connection needs none. The login authorises the request; the work
  // runs as the server's own maintenance, not under the client's rights.
  // `id` is the opening's slot in the table, `opened` its result, which
  // stays the result unless the login fails (2308 becomes 0).
  int MaintenanceLogin(Maintenance& m, ZrBase* base, int16_t id, int opened);
  // Delete and the forced switches open no database for their work: an
  // ordinary connection first opens it as the work would (exclusively,
  // with `runningMode`) and closes it again, so that one with user
  // authorisation asks for its login. 0 when the work may go on, also for
  // a name without a database (-2031); else the refusal.
  int MaintenanceCheck(Maintenance& m, uint16_t runningMode);
  // With the table's lock held: waits, letting the lock go meanwhile,
  // until no request uses the current entry; false when the entry of the
  // database `id` is gone afterwards.
  bool AwaitEntryUses(ZrClientDBEntry*& entry, int16_t id);
  // With the table's lock held: waits, letting the lock go meanwhile, until
  // no close of the current entry is under way on another thread (the
  // requests that read the entry under the table's lock waited for the
  // close, which held it throughout, as they wait now).
  void AwaitEntryClosed();

  ZrDBMgr* table_;
  ZrClientDBEntry* entry_ = nullptr;
  class ZrCommServer* comm_;
  ZrString clientName_;
  uint16_t clientVersion_ = 0;
  uint16_t secondVersion_ = 1;
  int16_t connectionHandle_ = 0;
  ZrMainServer* mainServer_ = nullptr;
  uint16_t openMode_ = 0;
  bool loggedIn_ = false;
  // Open Database requests of the client's workers one at a time: each
  // closes the current database before it opens the next.
  std::mutex opening_;
  // Set by an open, cleared by the Login and the close, read by every
  // request of the client's workers.
  std::atomic<bool> databaseLoginPending_{false};
  ZrString baseName_;
  ZrClientTransactionList* transactions_;
  // The requests that use the current entry (EntryUse). While there are
  // any the entry stays: only a close replaces it, and the close waits.
  std::mutex usesLock_;
  std::condition_variable usesEnded_;
  uint32_t entryUses_ = 0;
  // A close of the current entry is under way with the table's lock let
  // go (CloseDB), or the entry is a surrogate fetch's brief opening, which
  // closes when the fetch ends: set and cleared under the table's lock and
  // usesLock_; meanwhile the entry is no current database and uses of it
  // wait.
  bool entryClosing_ = false;
  std::thread::id entryCloser_;  // the thread of that close
  ZrString userName_;
  int16_t userId_ = -3;
  std::atomic<ZrReplica*> replica_{nullptr};
  std::atomic<unsigned long> priorityOption_{0};
  std::atomic<unsigned long> replicationOption_{0};
};

// The process as a client, or null. Every request asks: a process of
// exactly this class is known by its type at once, any other goes through
// the cast.
inline ZrClient* ZrAsClient(ZrProcess* process) {
  if (process != nullptr && typeid(*process) == typeid(ZrClient)) return static_cast<ZrClient*>(process);
  return dynamic_cast<ZrClient*>(process);
}

#endif
