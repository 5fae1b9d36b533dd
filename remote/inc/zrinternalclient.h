// Internal clients of the server: processes in the server's process table
// without a connection, which hold a database open through the table of
// opened databases for server work that no client drives. An external
// backup client keeps its database in external-backup mode from Begin to
// End; while that runs its process cannot be terminated, so the server
// refuses to shut down.
#ifndef ZRINTERNALCLIENT_H
#define ZRINTERNALCLIENT_H

#include <cstdint>

#include <mutex>

#include "zrclient.h"
#include "zrreplmgr.h"
#include "zrserver.h"
#include "zrstring.h"

class Condition;
class ZrClientTransactionList;
class ZrDBMgr;
class ZrEncryptionDesc;
class ZrResourceWatcher;
class ZrTransaction;
class ZrTransactionModelSpec;
class ZrMainServer;

// Process type of an external backup client.
const int32_t ZR_PROCESS_EXTERNAL_BACKUP = 3;
// Process type of an online-versioning client.
const int32_t ZR_PROCESS_ONLINE_VERSIONING = 4;

class ZrInternalClient : public ZrProcess {
 public:
  // Counts one thread, so that the server sees the process busy.
  ZrInternalClient(ZrServer* server, ZrDBMgr* table, uint32_t pid, int32_t type);
  // Closes its opening under the table lock and deletes its transaction
  // list.
  ~ZrInternalClient() override;

  // No key: "InternalClient"; any key: "<N/A>".
  const char* GetProcessInfo(const char* key) override;
  void* GetClientDBEntry() override { return entry_; }
  // 1 when its open base is the database of that name: the name equals the
  // base's database name, or both map to the same physical name (compared
  // exactly: names differing in case are different files here).
  virtual int UsesDatabase(const ZrString& name);

  // Opens through the table and keeps the record and the mode.
  int OpenDB(int16_t id, const ZrString& name, uint16_t mode, const ZrEncryptionDesc* encryption,
             uint16_t openFlags);
  // -2031 unless `id` is that of its record. Every transaction of its list
  // is aborted (its bucket cursors on the base freed) and removed, then the
  // opening is closed and the record deleted; a failure of the removal
  // keeps both.
  int CloseDB(int16_t id);
  ZrBase* GetBase() const { return entry_ != nullptr ? entry_->base : nullptr; }
  // The server transactions that work on its opening.
  ZrClientTransactionList* GetTransactionList() const { return transactions_; }

 protected:
  ZrDBMgr* table_;
  ZrClientDBEntry* entry_ = nullptr;
  uint16_t mode_ = 0;
  ZrClientTransactionList* transactions_;
};

class ZrExternalBackupClient : public ZrInternalClient {
 public:
  ZrExternalBackupClient(ZrServer* server, ZrDBMgr* table, uint32_t pid);
  // Ends a running external backup first (its result is ignored).
  ~ZrExternalBackupClient() override;

  // No key: "ExternalBackup"; "baseName"; "terminatable" (no text while
  // its backup runs); "endBackup"; any other key "<N/A>".
  const char* GetProcessInfo(const char* key) override;

  // Opens the database read-write and starts its external backup, which
  // fills the two texts.
  int Begin(ZrBase* base, const ZrString& name, ZrString& directory, ZrString& file);
  // -2066 without an open base; else ends the backup and, on success,
  // closes the database.
  int End();
  bool BackupRunning();

 private:
  char text_[300] = "";
};

// The online-versioning client (process type 4) of one replica: it holds
// the replica database open exclusively for writing while the replica's
// versioning thread updates it, converts it and replays its versioning
// log, and it is the versioning client through which that thread reaches
// the server (stack size, progress, watcher, event).
class ZrOVClientImpl : public ZrInternalClient, public ZrOVClient {
 public:
  ZrOVClientImpl(ZrServer* server, ZrDBMgr* table, uint32_t pid);
  // Ends (below) first.
  ~ZrOVClientImpl() override;

  // ---- Its own operations, in the slot order of an online-versioning
  // client after those of a process.
  // No key: "OnlineVersioning"; "baseName"; "endOV"; any other "<N/A>".
  const char* GetProcessInfo(const char* key) override;
  virtual const char* GetLogName() const { return "versioning log"; }
  virtual uint32_t GetValue1() const { return values_[0]; }
  virtual uint32_t GetValue2() const { return values_[1]; }
  virtual uint32_t GetValue3() const { return values_[2]; }
  virtual uint32_t GetValue4() const { return values_[3]; }
  // Command 1 (run) of the replica becomes 2 (abort); the event is set.
  virtual int Stop();
  // As an internal client's while it holds its opening; after giving it
  // back, 1 for the name of the replica database it was begun for.
  int UsesDatabase(const ZrString& name) override;
  // -2008 without an open base; else a transaction "ZrOVClient" registered
  // on the base.
  virtual int RegisterReplicaTxn(ZrTransaction*& transaction, ZrTransactionModelSpec* model);
  virtual void SetValues(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  virtual ZrResourceWatcher* GetResourceWatcher() { return watcher_; }
  virtual Condition* GetCondition() { return condition_; }

  // Keeps the replica and, when no database is open yet, opens the
  // replica's database in mode 0x204 (EXCL-WR) by name.
  int Begin(ZrReplicaInterface* replica);
  // Stop, wait for the watcher, close an opening still held; the close's
  // result, 0 without one.
  int End();
  void SetStackSize(int32_t size) { stackSize_ = size; }

  // The versioning thread's view (the kernel's versioning client).
  int GetStackSize() override { return stackSize_; }
  void ReportProgress(uint32_t value, uint32_t tid, uint32_t position, uint32_t total) override {
    SetValues(value, tid, position, total);
  }
  ZrResourceWatcher* GetWatcher() override { return watcher_; }
  Condition* GetEvent() override { return condition_; }
  void SetReplica(ZrReplicaInterface* replica) override;
  // The thread works on this client's own opening: nothing to keep.
  void SetDatabase(ZrBase*) override {}
  // The client's opening lent to the versioning thread's shell, none
  // without one.
  ZrClientDBEntry* LendEntry() { return entry_; }
  // The thread is done with the opening: it is closed.
  int GiveBack();

 private:
  std::mutex replicaLock_;
  ZrReplicaInterface* replica_ = nullptr;
  ZrString served_;
  std::atomic<uint32_t> values_[4] = {{0}, {0}, {0}, {0}};
  int32_t stackSize_ = 0;
  ZrResourceWatcher* watcher_;
  Condition* condition_;
};

#endif
