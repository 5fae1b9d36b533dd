// The client side of shell operations against a server: the remote
// database shell ships every operation to the server as a request instead
// of executing it, and the remote server-administration client runs the
// server's own operations (shutdown, processes, verbose level, worker
// counts, text commands, server time) through such a shell.
#ifndef ZRREMOTESHELL_H
#define ZRREMOTESHELL_H

#include "zrdbshell.h"
#include "zrsadmcl.h"

class ZrAdmin;
class ZrBaseConnection;

class ZrRemoteDatabaseShell : public ZrLocalDatabaseShell {
 public:
  // The session's shell: the connection is the session's base connection.
  ZrRemoteDatabaseShell(ZrBase* base, ZrAdmin* admin);
  // A shell of a connection alone, without a session.
  explicit ZrRemoteDatabaseShell(ZrBaseConnection* connection);

  // Appends " Remote"; 0.
  int Test(ZrString& text) override;
  // PreCall; the operation's ExecuteRemote unless PreCall answered 4002
  // or failed; PostCall, whose answer must be the result or 4102.
  int ExecuteOperation(ZrShellOperation* operation) override;
  int IsLocal() override { return 0; }

  // ManageCallback and EvalLockWatch are the local shell's: the watch
  // callbacks of an operation are registered in the issuing process, whose
  // hub delivers the notes the server sends.
  // Direct data operations reach the server only as shell operations:
  // -2998 each.
  int LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                const ZrWatchSpec* watch) override;
  int UnlockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                  const ZrWatchSpec* watch) override;
  int Delete(_ZrExecutableCollection* collection, int behaviour, ZrDepthMode depth, const ZrLockSpec* lock,
             const ZrWatchSpec* watch) override;
  int GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                      int behaviour, ZrPCBufCollection* buffers, int mode) override;
  int PreLoad(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              int behaviour, ZrPCBufCollection* buffers, const ZrString* pattern, unsigned short force) override;
  int IndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member) override;
  int UnIndexMember(_ZrIndexedExecutableCollection* collection, int behaviour, const ZrString* member) override;
  int GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list) override;
  int GetCorruptedRecord(unsigned long identifier, MemFile& file) override;
  int GetCorruptedRecordFromLog(unsigned long identifier, MemFile& file) override;
  int StoreRepairedRecord(unsigned long identifier, MemFile& file) override;
  int DeleteCorruptedRecord(unsigned long identifier) override;
  int SupressTruncateLogFile() override;
  int DatabaseCheck(ZrParameterSet* parameters) override;
  int ControlRecovery(int on) override;
  int ConfigureRecovery(int on, ZrParameterSet* parameters) override;
  int GetReplicationInlet(ZrInlet*& inlet) override;
  int ScanEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop, unsigned long include,
                   unsigned long exclude, int format, unsigned long& highestStamp,
                   ZrDatabaseEventList* events) override;
  int SetModificationStamps(const ZrDateTime& modified, unsigned long transactionStamp,
                            unsigned long storageStamp) override;
  int DatabaseRecoding(ZrParameterSet* parameters) override;
  int VerifySeal(ZrSealVerifyDataList* list, const ZrLockSpec* writeLock, const ZrLockSpec* readLock,
                 ZrLList* results) override;
  int DatabaseTruncate(ZrParameterSet* parameters) override;

  ZrBaseConnection* GetConnection() const { return connection_; }
  ZrAdmin* GetAdmin() const { return remoteAdmin_; }

  // Whether the calling thread is inside a remote shell's ExecuteRemote
  // (the connection then ships the operation instead of making a shell).
  static bool Shipping();

 private:
  ZrAdmin* remoteAdmin_;
  ZrBaseConnection* connection_;
};

// Runs the operation through a temporary remote shell of the connection,
// without a session.
int ZrExecuteWithConnection(ZrShellOperation* operation, ZrBaseConnection* connection);

class _ZrRemoteServerAdminClient : public _ZrServerAdminClient {
 public:
  // Owns a remote database shell over the connection, without a session.
  explicit _ZrRemoteServerAdminClient(ZrBaseConnection* connection);
  ~_ZrRemoteServerAdminClient() override;

  // -2998 each without a shell.
  // The synchronous shutdown; when the server does not know it (-2999)
  // the asynchronous one, then a pause of 1 ms.
  int ShutDown(int seconds) override;
  int ListAllProcesses(ZrProcessInfoList& list) override;
  // -2710 (the item unchanged) when the server lists no such process.
  int ListProcess(unsigned long processId, ZrProcessInfoItem& item) override;
  int KillProcess(unsigned long processId) override;
  // -1 gives the current level; else 0, or the server's refusal.
  int SetVerbose(int level) override;
  int ChangeThreadCount(unsigned long processId, int change) override;
  int Debug(ZrString command) override;
  // With an argument that object's base part goes, without one this
  // object deletes itself.
  int Release(void* self) override;
  int GetSystemTime(ZrDateTime& now) override;
};

#endif
