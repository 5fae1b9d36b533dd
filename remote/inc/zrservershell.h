// The server-side shells of one shell-operation request: ZrServerDatabaseShell
// runs the kernel's database operations on the client's open database under
// the session's locks, ZrRealServerAdminShell carries out the server
// actions an operation asks for (shutdown with countdown, verbose level,
// process list, kill, worker counts, text commands, the operation table,
// dictionaries and database information). ZrBaseOpenResultEx is the open
// result that database information reads its values from.
#ifndef ZRSERVERSHELL_H
#define ZRSERVERSHELL_H

#include <cstdint>
#include <memory>

#include "zrdate.h"
#include "zrdbmgr.h"
#include "zrdbshell.h"
#include "zrdictvers.h"
#include "zrstring.h"
#include "zrsyslog.h"

class ZrClient;
class ZrDBBroadcast;
class ZrLocalAdmin;
class ZrMainServer;
class ZrOVClient;
class ZrParameterSet;

class ZrBaseOpenResultEx : public ZrBaseOpenResult {
 public:
  // The base's own Set and, with a base, its physical name, the stamp
  // data of its administration object and its logical dictionary name.
  void Set(ZrBase* base, int32_t kind) override;

  ZrString physicalName;
  ZrDateTime created;
  ZrDateTime modified;
  uint32_t stamp = 0;
  ZrDictVersInfo version;
  ZrString dictionaryName;
};

class ZrServerDatabaseShell : public ZrLocalDatabaseShell {
 public:
  ZrServerDatabaseShell(ZrBase* base, ZrLocalAdmin* admin) : ZrLocalDatabaseShell(base, admin) {}

  // The name stays as it is; 0.
  int Test(ZrString& text) override;
  // Not offered on the server: -2999.
  int ExecuteOperation(ZrShellOperation* operation) override;
  // Not allowed on the server: an assertion, 0.
  int ManageCallback(_ZrExecutableCollection* collection, int behaviour, const ZrWatchSpec* watch,
                     int unregister) override;
  int EvalLockWatch(const ZrLockSpec*& lock, const ZrWatchSpec*& watch) override;
  int PostDelete(int result, _ZrExecutableCollection* collection, int behaviour) override;

  // Each between Synchronize begin and end with its mask and name.
  int LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                const ZrWatchSpec* watch) override;
  int UnlockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                  const ZrWatchSpec* watch) override;
  int Delete(_ZrExecutableCollection* collection, int behaviour, ZrDepthMode depth, const ZrLockSpec* lock,
             const ZrWatchSpec* watch) override;
  // A dictionary's buffers are read under its critical sections 11 and 1.
  int GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                      int behaviour, ZrPCBufCollection* buffers, int mode) override;
  int PreLoad(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              int behaviour, ZrPCBufCollection* buffers, const ZrString* pattern, unsigned short force) override;
  // With concurrent indexing configured the result comes through the
  // concurrency helper; -4103 becomes -5162.
  int IndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member) override;
  int UnIndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member) override;
  int GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list) override;
  int GetCorruptedRecord(unsigned long identifier, MemFile& file) override;
  int GetCorruptedRecordFromLog(unsigned long identifier, MemFile& file) override;
  int StoreRepairedRecord(unsigned long identifier, MemFile& file) override;
  int DeleteCorruptedRecord(unsigned long identifier) override;
  int ControlRecovery(int on) override;
  // The writer lock when `on` is non-zero, else the reader lock.
  int ConfigureRecovery(int on, ZrParameterSet* parameters) override;
  int ScanEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop, unsigned long include,
                   unsigned long exclude, int format, unsigned long& highestStamp,
                   ZrDatabaseEventList* events) override;
  int SetModificationStamps(const ZrDateTime& modified, unsigned long transactionStamp,
                            unsigned long storageStamp) override;
  int DatabaseTruncate(ZrParameterSet* parameters) override;
  // On the client's database the kernel's rule; a request without one
  // (the connection of a primary's replication agent) comes from a peer
  // that passed the server's login, else -2310.
  int CheckReplicationPeer() override;

  // The "concurrentIndexing" setting, read once per process (1 without
  // the key); tests may reset it (7: not read yet).
  static unsigned short ConcurrentIndexing();
  static void ResetConcurrentIndexing();
  // Mask and name of every Synchronize call, for tests (none by default).
  using SyncHook = void (*)(unsigned long mask, ZrBeginEnd what, const char* name);
  static void SetSyncHook(SyncHook hook);

  int Synchronize(unsigned long mask, ZrBeginEnd what, const char* name) override;
};

class ZrRealServerAdminShell : public ZrServerAdminShell {
 public:
  ZrRealServerAdminShell(ZrClient* client, ZrMainServer* server, ZrOVClient* versioning = nullptr)
      : client_(client), server_(server), versioning_(versioning) {}

  unsigned long GetVersion() override { return 2; }
  // The server's console as the kernel's console object, over the main
  // server's console stream; null without a main server or its console.
  ZrServCons* GetConsole() override;
  // Superuser connections only (-2310): see Algorithms of each.
  int Shutdown(int seconds) override;
  int SetVerboseMode(int level) override;
  int GetVerboseMode() override;
  // "unknown client name" without a client.
  int GetClientName(ZrString& name) override;
  int ListProcesses(short database, ZrProcessInfoList& list) override;
  // -2710 when no process has the id.
  int KillProcess(unsigned long pid) override;
  // The process's new requested worker count replaces `count`; -2710 when
  // no process has the id.
  int ChangeThreadCount(unsigned long pid, int& count) override;
  // The text command of the main server with the client's number.
  int Debug(const ZrString& command) override;
  int GetSystemTime(ZrDateTime& now) override;
  int RegisterOperation(unsigned long code, ZrShellOperationCallback callback) override;
  // Bit 28 of the code is ignored.
  ZrShellOperationCallback GetOperation(unsigned long code) override;
  // One shell operation of a request: the code (asynchronous ones write it
  // into the reply first), the result and the results length patched in
  // after the results. An operation that stays for a second execution is
  // handed back. A codec failure, 2802 for a failed asynchronous
  // operation, else 0.
  int ExecuteOperationStream(ZrDatabaseShell* database, ZrJobAdapter& request, ZrJobAdapter& reply,
                             ZrShellOperation*& operation) override;
  // The process root's replica manager, given the table of opened
  // databases.
  int GetReplicaManager(ZrReplicaManager*& manager) override;
  // The client's replica; -2670 when it has none.
  int GetReplica(ZrReplica*& replica) override;
  // The client's replica databases and their transactions; -2999 without
  // a client.
  int OpenReplicaDB(const ZrString& name, ZrEncryptionDesc* encryption, ZrClientDBEntry*& entry,
                    unsigned short disableReplication, unsigned short mode, ZrString& dictionaryName) override;
  int CloseReplicaDB(ZrClientDBEntry*& entry) override;
  ZrBase* GetReplicaBase(ZrClientDBEntry* entry) override;
  int RegisterReplicaTxn(ZrTransaction*& transaction, ZrClientDBEntry* entry, unsigned long model) override;
  int ReleaseReplicaTxn(ZrTransaction*& transaction) override;
  // The client's replica link and connection options; -2999 without a
  // client.
  int SetReplica(ZrReplica* replica) override;
  int SetConnectionOption(unsigned long option, unsigned long value) override;
  // The main server's online versioning of a replica.
  int BeginOnlineVersioning(ZrReplicaInterface* replica, ZrOVClient*& client) override;
  int EndOnlineVersioning(const ZrString& name) override;
  // A shell of the same server without a client, for a versioning client.
  ZrServerAdminShell* CreateServerAdminShellWith(ZrOVClient* versioning) override;
  ZrOVClient* GetOVClient() const { return versioning_; }
  // A request without a database shell: as the database shell's.
  int CheckReplicationPeer() override;
  // The requesting client's administration right for the operations that
  // change or disclose server state: 0 for a superuser connection and for
  // the server's own versioning client; otherwise the rule of the client's
  // open database (0 with authorisation off, else only for a login as the
  // administrator or a member of the administration group). A client
  // without an open database has nothing that vouches for it: -2310.
  int CheckAdministration() override;
  int GetDictionary(const ZrString& name, ZrClassDict*& dictionary) override;
  int UngetDictionary(ZrClassDict*& dictionary) override;
  int GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption, ZrString& path,
                             ZrDateTime& created, unsigned long& transactionStamp, unsigned long& storageStamp,
                             ZrDateTime& modified, ZrDictVersInfo* version, ZrString& schema,
                             unsigned long& openCount) override;
  int GetClient(ZrClient*& client) override;
  // Superuser only (-2310); kinds above 5 -2999. Kind 0 finds the target
  // in the configuration; with a target kind 1 loads its module, kind 3
  // lets it prepare the database and kind 5 unloads it; 2 and 4 do nothing.
  int UserVersioning(const ZrString& base, const ZrEncryptionDesc* encryption, ZrString& module,
                     unsigned long action, unsigned short& convert) override;
  int ControlFactoryModule(const ZrString& module, const ZrString& schema, int action) override;
  // Bit 0: the lock of the table of opened databases; 0.
  int Synchronize(unsigned long mask, ZrBeginEnd what, const char* name) override;
  int IsServer() override { return 1; }

  // A connection to the superuser service (process kind 2).
  bool IsSuperuser() const;

  // Test doors: the countdown's sleep (seconds) and the delivery of the
  // shutdown broadcast to one client (none: the client's event object).
  using SleepDoor = void (*)(int seconds);
  using BroadcastDoor = int (*)(ZrClient* client, ZrDBBroadcast& broadcast);
  static void SetTestDoors(SleepDoor sleep, BroadcastDoor broadcast);

 private:
  int Broadcast(int seconds);
  // The versioning client of a shell made for one, none otherwise.
  class ZrOVClientImpl* VersioningClient() const;
  // User versioning with a target module: kinds 1, 3 and 5.
  int TargetVersioning(const ZrString& base, const ZrEncryptionDesc* encryption, const ZrString& module,
                       unsigned long action);
  // Kind 3's preparation of the database by the module's versioner.
  int PrepareWithVersioner(const ZrString& base, const ZrEncryptionDesc* encryption, ZrParameterSet& parameters,
                           class ZrVersionDatabaseInterface* versioner);

  ZrClient* client_;
  ZrMainServer* server_;
  ZrOVClient* versioning_;
  // Made on first use; the writer goes with the console.
  std::unique_ptr<_ZrServCons> consoleWriter_;
  std::unique_ptr<ZrServCons> console_;
};

#endif
