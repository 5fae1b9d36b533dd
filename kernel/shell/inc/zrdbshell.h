// The executors of shell operations: ZrDatabaseShell for one open
// database, ZrServerAdminShell for the server process, with the defaults
// of the base classes, and the kernel's local shells of a process without
// a server.
#ifndef ZRDBSHELL_H
#define ZRDBSHELL_H

#include "zrshopreg.h"
#include "zrshoper.h"
#include "zrwatch.h"

class MemFile;
class ZrBase;
class ZrClassDict;
class ZrDateTime;
class ZrDictVersInfo;
class ZrEncryptionDesc;
class ZrDatabaseEventList;
class ZrInlet;
class ZrLList;
class ZrLocalAdmin;
class ZrParameterSet;
class ZrProcessInfoList;
class ZrRecordIdentifierList;
class ZrRepairSession;
class ZrSealVerifyDataList;
class ZrTransactionResource;
class ZrPCBufCollection;
class ZrReplica;
class ZrReplicaManager;
class ZrReplicaInterface;
class ZrClientDBEntry;
class ZrOVClient;
class ZrTransaction;
class ZrRef;
class ZrString;
class ZrShellGetOperation;
class ZrIndexDataStream;
class ZrTransactionResource;
class ZrClient;
class _ZrExecutableCollection;
class _ZrIndexedExecutableCollection;

enum ZrBeginEnd : int32_t { ZrBegin = 0, ZrEnd = 1 };

#define ERR_ZR_SHELL_NOT_IMPLEMENTED (-2999)  // the operation is not yet implemented

class ZrDatabaseShell {
 public:
  explicit ZrDatabaseShell(ZrBase* base) : base_(base) {}
  ZrDatabaseShell(const ZrDatabaseShell&) = delete;
  ZrDatabaseShell& operator=(const ZrDatabaseShell&) = delete;
  virtual ~ZrDatabaseShell();
  virtual int Test(ZrString& text) = 0;
  virtual int ExecuteOperation(ZrShellOperation* operation) = 0;
  // Begin: writer lock (bit 31), reader lock (bit 30), then the critical
  // sections of bits 0 to 23 ascending; end: sections, reader, writer.
  virtual int Synchronize(unsigned long mask, ZrBeginEnd what, const char* name);
  // Registers (unregister 0) or takes back the watch callbacks of the
  // usable references at the process's watch registry.
  virtual int ManageCallback(_ZrExecutableCollection* collection, int behaviour, const ZrWatchSpec* watch,
                             int unregister) = 0;
  virtual int IsLocal() = 0;
  virtual int Unsupported(void*, void*, void*, void*) { return ERR_ZR_SHELL_NOT_IMPLEMENTED; }
  virtual int EvalLockWatch(const ZrLockSpec*& lock, const ZrWatchSpec*& watch) = 0;
  virtual int LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                        const ZrWatchSpec* watch) = 0;
  virtual int UnlockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                          const ZrWatchSpec* watch) = 0;
  virtual int PostDelete(int result, _ZrExecutableCollection* collection, int behaviour);
  virtual int Delete(_ZrExecutableCollection* collection, int behaviour, ZrDepthMode depth, const ZrLockSpec* lock,
                     const ZrWatchSpec* watch);
  // Mode 0 to 5 selects the read flags; -2999 where the shell has none.
  virtual int GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                              const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers, int mode);
  virtual int PreLoad(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                      int behaviour, ZrPCBufCollection* buffers, const ZrString* pattern, unsigned short force);
  virtual int IndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member);
  virtual int UnIndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member);
  virtual int BeginImplicit(ZrTransactionResource* resource);
  virtual int CommitImplicit(ZrTransactionResource* resource);
  virtual int AbortImplicit(ZrTransactionResource* resource);
  virtual int GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list);
  virtual int GetCorruptedRecord(unsigned long identifier, MemFile& file);
  virtual int GetCorruptedRecordFromLog(unsigned long identifier, MemFile& file);
  virtual int StoreRepairedRecord(unsigned long identifier, MemFile& file);
  virtual int DeleteCorruptedRecord(unsigned long identifier);
  virtual int SupressTruncateLogFile();
  virtual int DatabaseCheck(ZrParameterSet* parameters);
  // The operation's PostBindingCall (result, this shell).
  virtual int GetOpPostBindingCall(_ZrIndexedExecutableCollection* collection, int result,
                                   ZrShellGetOperation* operation);
  virtual int ControlRecovery(int) { return 0; }
  virtual int ConfigureRecovery(int, ZrParameterSet*) { return 0; }
  virtual int GetReplicationInlet(ZrInlet*& inlet);
  virtual int ScanEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop,
                           unsigned long include, unsigned long exclude, int format, unsigned long& highestStamp,
                           ZrDatabaseEventList* events);
  virtual int SetModificationStamps(const ZrDateTime& modified, unsigned long transactionStamp,
                                    unsigned long storageStamp);
  virtual int DatabaseRecoding(ZrParameterSet* parameters);
  virtual int VerifySeal(ZrSealVerifyDataList* list, const ZrLockSpec* writeLock, const ZrLockSpec* readLock,
                         ZrLList* results);
  virtual int DatabaseTruncate(ZrParameterSet* parameters);

  // The rights of a request from another process (the server's shells
  // give them; a local shell has nobody else to check): the write right
  // of every class of the collection for the index-member operations, and
  // administration (the administrator or the administration group) for
  // the operations that change or disclose database state. 0, or -2310
  // when authorisation is on and the right is missing: the rights the
  // login of the requesting client (the collection's, else the base's
  // current resource's) collected.
  virtual int CheckClassWrite(_ZrExecutableCollection* collection);
  virtual int CheckAdministration();
  // Whether the requesting client may send replication operations: 0 only
  // for a client logged in with the administrator right (authorization on),
  // else -2310.
  virtual int CheckReplicationPeer();

  // Critical section of mask bit `bit` (0 to 23).
  static unsigned long SectionOfBit(unsigned bit);
  ZrBase* GetBase() const { return base_; }

 protected:
  // The lock calls of Synchronize on the base's thread manager.
  virtual void BeginReader(const char* name);
  virtual void EndReader(const char* name);
  virtual void BeginWriter(const char* name);
  virtual void EndWriter(const char* name);
  virtual void BeginSection(unsigned long section, const char* name);
  virtual void EndSection(unsigned long section, const char* name);

  ZrBase* base_;
};

class ZrServerAdminShell {
 public:
  ZrServerAdminShell() = default;
  ZrServerAdminShell(const ZrServerAdminShell&) = delete;
  ZrServerAdminShell& operator=(const ZrServerAdminShell&) = delete;
  virtual ~ZrServerAdminShell();
  virtual unsigned long GetVersion() = 0;
  virtual ZrServCons* GetConsole() { return nullptr; }
  virtual int GetVerboseMode() = 0;
  virtual int GetClientName(ZrString& name) = 0;
  // Server control: -2999 where the shell offers none.
  virtual int Shutdown(int mode);
  virtual int SetVerboseMode(int mode);
  virtual int ListProcesses(short database, ZrProcessInfoList& list);
  virtual int KillProcess(unsigned long process);
  virtual int ChangeThreadCount(unsigned long count, int& result);
  virtual int Debug(const ZrString& command);
  virtual int GetSystemTime(ZrDateTime& now);
  virtual int RegisterOperation(unsigned long code, ZrShellOperationCallback callback);
  virtual ZrShellOperationCallback GetOperation(unsigned long) { return nullptr; }
  virtual int ExecuteOperationStream(ZrDatabaseShell* database, ZrJobAdapter& request, ZrJobAdapter& reply,
                                     ZrShellOperation*& operation);
  virtual int GetDictionary(const ZrString& name, ZrClassDict*& dictionary);
  virtual int UngetDictionary(ZrClassDict*& dictionary);
  // All outputs cleared, -2998.
  virtual int GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption, ZrString& path,
                                     ZrDateTime& created, unsigned long& transactionStamp,
                                     unsigned long& storageStamp, ZrDateTime& modified, ZrDictVersInfo* version,
                                     ZrString& schema, unsigned long& openCount);
  // The client of the process (surrogate fetching): null and -2998 here.
  virtual int GetClient(ZrClient*& client);
  // -2998 here.
  virtual int UserVersioning(const ZrString& base, const ZrEncryptionDesc* encryption, ZrString& module,
                             unsigned long action, unsigned short& convert);
  virtual int ControlFactoryModule(const ZrString& module, const ZrString& schema, int action);
  virtual int Synchronize(unsigned long, ZrBeginEnd, const char*) { return -2998; }
  // Administration right of the requesting client (see ZrDatabaseShell):
  // 0 here, where nobody else requests; a server's shell checks its client.
  virtual int CheckAdministration() { return 0; }
  // The replication peer of a request without a database shell: nobody may
  // replicate here (-2310); a server's shell checks its client.
  virtual int CheckReplicationPeer() { return -2310; }
  // The replica and the replica manager of the server: none here (null, 0).
  virtual int GetReplica(ZrReplica*& replica) {
    replica = nullptr;
    return 0;
  }
  virtual int GetReplicaManager(ZrReplicaManager*& manager) {
    manager = nullptr;
    return 0;
  }
  // Whether requests come from other processes (a server's shell): names
  // in them are checked before they are opened.
  virtual int IsServer() { return 0; }
  // The replica server's calls of the replica manager module (the server's
  // own shell serves them): -2999 and nothing done here.
  // Opens a replica database for the calling client into its entry.
  virtual int OpenReplicaDB(const ZrString&, ZrEncryptionDesc*, ZrClientDBEntry*& entry, unsigned short,
                            unsigned short, ZrString&) {
    entry = nullptr;
    return ERR_ZR_SHELL_NOT_IMPLEMENTED;
  }
  virtual int CloseReplicaDB(ZrClientDBEntry*& entry) {
    entry = nullptr;
    return ERR_ZR_SHELL_NOT_IMPLEMENTED;
  }
  // The opened database of an entry; null here.
  virtual ZrBase* GetReplicaBase(ZrClientDBEntry*) { return nullptr; }
  // A transaction registered for replication on the entry's database.
  virtual int RegisterReplicaTxn(ZrTransaction*& transaction, ZrClientDBEntry*, unsigned long) {
    transaction = nullptr;
    return ERR_ZR_SHELL_NOT_IMPLEMENTED;
  }
  virtual int ReleaseReplicaTxn(ZrTransaction*& transaction) {
    transaction = nullptr;
    return ERR_ZR_SHELL_NOT_IMPLEMENTED;
  }
  // The versioning client of a replica; the shell that serves it.
  virtual int BeginOnlineVersioning(ZrReplicaInterface*, ZrOVClient*& client) {
    client = nullptr;
    return ERR_ZR_SHELL_NOT_IMPLEMENTED;
  }
  virtual int EndOnlineVersioning(const ZrString&) { return ERR_ZR_SHELL_NOT_IMPLEMENTED; }
  virtual ZrServerAdminShell* CreateServerAdminShellWith(ZrOVClient*) { return nullptr; }
  // The calling client's replica link (null clears it) and its connection
  // options.
  virtual int SetReplica(ZrReplica*) { return ERR_ZR_SHELL_NOT_IMPLEMENTED; }
  virtual int SetConnectionOption(unsigned long, unsigned long) { return ERR_ZR_SHELL_NOT_IMPLEMENTED; }
};

class ZrLocalDatabaseShell : public ZrDatabaseShell {
 public:
  ZrLocalDatabaseShell(ZrBase* base, ZrLocalAdmin* admin) : ZrDatabaseShell(base), admin_(admin) {}
  int Test(ZrString& text) override;
  int ExecuteOperation(ZrShellOperation* operation) override;
  int IsLocal() override { return 1; }
  // The administration's inlet of replicated operations.
  int GetReplicationInlet(ZrInlet*& inlet) override;
  // The administration's (the switch's) modification stamps.
  int SetModificationStamps(const ZrDateTime& modified, unsigned long transactionStamp,
                            unsigned long storageStamp) override;
  // The administration's read of the database's event log.
  int ScanEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop, unsigned long include,
                   unsigned long exclude, int format, unsigned long& highestStamp,
                   ZrDatabaseEventList* events) override;
  int ManageCallback(_ZrExecutableCollection* collection, int behaviour, const ZrWatchSpec* watch,
                     int unregister) override;
  int EvalLockWatch(const ZrLockSpec*& lock, const ZrWatchSpec*& watch) override;
  int LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                const ZrWatchSpec* watch) override;
  int UnlockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                  const ZrWatchSpec* watch) override;
  // One fetch per distinct object: a later reference of the same object
  // applies the lock and watch to itself and takes the first one's code.
  int GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                      int behaviour, ZrPCBufCollection* buffers, int mode) override;
  // Stop mode: one implicit transaction over the batch; go-on mode: one
  // per reference, so that a failing reference leaves the others deleted.
  int Delete(_ZrExecutableCollection* collection, int behaviour, ZrDepthMode depth, const ZrLockSpec* lock,
             const ZrWatchSpec* watch) override;
  // Detaches the deleted objects from their object-space entries.
  int PostDelete(int result, _ZrExecutableCollection* collection, int behaviour) override;
  // A nested level of the resource's open transaction, else the internal
  // storage transaction with the session collect.
  int BeginImplicit(ZrTransactionResource* resource) override;
  int CommitImplicit(ZrTransactionResource* resource) override;
  int AbortImplicit(ZrTransactionResource* resource) override;
  // The buffers with read mode 2 (force) or 1; an access pattern is
  // made active only where the dictionary has a pattern directory, which
  // this build's dictionaries do not have.
  int PreLoad(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              int behaviour, ZrPCBufCollection* buffers, const ZrString* pattern, unsigned short force) override;
  // One storage transaction over the batch; every distinct usable object
  // enters (or removes) the key its reference's data carries.
  int IndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member) override;
  int UnIndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member) override;
  int GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list) override;
  int GetCorruptedRecord(unsigned long identifier, MemFile& file) override;
  int GetCorruptedRecordFromLog(unsigned long identifier, MemFile& file) override;
  int StoreRepairedRecord(unsigned long identifier, MemFile& file) override;
  int DeleteCorruptedRecord(unsigned long identifier) override;
  int SupressTruncateLogFile() override;
  // Each entry's seal checked in the base's current transaction resource:
  // an entry with flag 0x2 is fetched under the write lock, one with 0x1
  // under the read lock, any other without a lock. One 32-bit result per
  // entry is appended (0, -2043 changed meanwhile, else the fetch's code);
  // 4102 when any result is not 0.
  int VerifySeal(ZrSealVerifyDataList* list, const ZrLockSpec* writeLock, const ZrLockSpec* readLock,
                 ZrLList* results) override;
  // Recovery of the database through its administration object: 1
  // enables, 0 disables; ConfigureRecovery with 1 configures, with 0 reads
  // the configuration into the parameters.
  int ControlRecovery(int on) override;
  // The truncation and re-encoding of the administration object.
  int DatabaseCheck(ZrParameterSet* parameters) override;
  int DatabaseTruncate(ZrParameterSet* parameters) override;
  int DatabaseRecoding(ZrParameterSet* parameters) override;
  int ConfigureRecovery(int configure, ZrParameterSet* parameters) override;

  // The read flags of a buffer mode: 0 -> 0x08, 1 -> 0x04, 2 -> 0x0C,
  // 4 -> 0x44, 5 -> 0x80, else 0.
  static unsigned ReadFlags(int mode);

 protected:
  // The buffer read of one object in the resource (the administration's
  // GetBuf with the read flags); a read buffer joins the collection.
  virtual int FetchBuffer(ZrTransactionResource* resource, ZrRef& ref, const ZrLockSpec* lock,
                          const ZrWatchSpec* watch, ZrPCBufCollection* buffers, unsigned flags);
  virtual int LockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int UnlockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  // The watch registry calls of ManageCallback.
  virtual int RegisterWatch(const ZrWatchSpec& watch, ZrTransactionResource* resource, int unregister);
  // The storage transaction of an index-member batch: begin (internal
  // transaction, then the session collect), commit (its answer; the
  // session collect ended, or cancelled when the commit failed) and abort.
  virtual int BeginBatch(ZrTransactionResource* resource);
  virtual int CommitBatch(ZrTransactionResource* resource);
  virtual void AbortBatch(ZrTransactionResource* resource);
  // One object's delete in the administration object.
  virtual int DeleteRef(ZrRef& ref, ZrDepthMode depth, unsigned short workspace);
  // One object's entry or removal in the administration object.
  virtual int IndexRef(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key, ZrIndexDataStream* refStream);
  virtual int UnIndexRef(ZrRef& ref, const ZrString& member, ZrIndexDataStream* refStream);
  // Whether the base's current transaction is a repair transaction; the
  // repair calls need one (-2099 otherwise).
  virtual bool InRepair();
  // The repair session of the base's repair resource in the current
  // transaction; null outside one.
  ZrRepairSession* RepairSession();
  // The session's lookup of a corrupted record: 0 with its block (the
  // record number) when listed, -4016 otherwise; the read of it, of type -2.
  // -2999 without a session.
  virtual int FindCorruptedRecord(unsigned long identifier, unsigned long& block);
  virtual int ReadCorruptedRecord(unsigned long block, MemFile& file, short& type);

 private:
  int IndexMembers(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member, bool enter);
  ZrLocalAdmin* admin_;
};

class ZrLocalServerAdminShell : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 1; }
  int GetVerboseMode() override { return 0; }
  int GetClientName(ZrString& name) override;
  int GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption, ZrString& path,
                             ZrDateTime& created, unsigned long& transactionStamp, unsigned long& storageStamp,
                             ZrDateTime& modified, ZrDictVersInfo* version, ZrString& schema,
                             unsigned long& openCount) override;
};

// A database name from a request stays a name: '/', '\\' or ".." in it
// answers -2031 before anything is opened.
int ZrCheckRequestedDatabaseName(const ZrString& name);

#endif
