// ZrMainServer: the database server that a server program constructs once
// and runs. On the transport's process table it makes a ZrClient and its
// worker threads for every accepted connection, executes each received
// request on a worker (DoWork) under the configured locking, keeps the
// server-wide settings (verbose level, console, table of opened databases,
// native authentication) and waits for every worker at shut-down.
// ZrClientWorkerThread is such a worker; ZrPrintThreadStatus reports the
// state of the thread managers' locks.
#ifndef ZRMAINSERVER_H
#define ZRMAINSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "zrconsole.h"
#include "zrlockfile.h"
#include "zroperations.h"
#include "zrserver.h"
#include "zrstring.h"
#include "zrsyslog.h"
#include "zrthread.h"

class ZrBase;
class ZrDBMgr;
class ZrResourceWatcher;
class ZrTypeMgr;

// It is also the process's current server for the lock files of the
// databases it opens, which list the protocols it listens on.
class ZrMainServer : public ZrServer, public ZrServerProtocols {
 public:
  // Listens on the service; its own keys are those of section
  // servers\<name>, falling back to the top level.
  ZrMainServer(const char* service, const ZrString& name = ZrString("zrserver"));
  ~ZrMainServer() override;

  // The protocols of the transport's listeners (ZrServer::GetCommInfos).
  int GetNumProtocols() const override;
  void GetProtocol(int index, ZrLF_Protocol& protocol) const override;

  ZrProcess* MakeNewProcess(Communication* communication, uint32_t pid, int32_t type) override;
  int DoWork(ZrProcess* process) override;
  // The previous level; a negative level changes nothing, above 42 the
  // thread status report is printed first.
  int SetVerbose(uint16_t level, uint16_t print) override;
  int SetVerbose(int level, int print) { return SetVerbose(static_cast<uint16_t>(level), static_cast<uint16_t>(print)); }
  int GetVerbose() const { return verbose_; }
  int32_t SetStackSize(int32_t size) {
    stackSize_ = size;
    return size;
  }
  int32_t GetStackSize() const { return stackSize_; }

  bool NativeAuthentication() const { return nativeAuth_; }
  ZrDBMgr* DBMgr() const { return table_; }
  ZrTypeMgr* TypeMgr() const { return typeMgr_; }
  // The server's console stream: a worker's request line on it goes out
  // whole (see DoWork).
  smp_io* Console() const;
  ZrResourceWatcher* ClientThreadWatcher() const { return watcher_; }
  int ClientWorkerPriority() const { return workerPriority_; }
  ZrShellOperationTable& Operations() { return operations_; }
  // The process of a slot of the process table (0 to 1023), or none; the
  // caller holds the server's section (EnterCS), under which the table
  // changes.
  ZrProcess* ProcessInSlot(int slot) const {
    return slot >= 0 && slot < kProcessSlots ? slots_[slot] : nullptr;
  }
  // The text commands of the server; 0 recognised, 1 not.
  int Command(const char* text, uint32_t pid) override;
  // Starts one more worker for the process: 0, or the failure.
  int StartWorker(ZrProcess* process);

  // The process's main server, or none.
  static ZrMainServer*& GetZrMainServerContext();

  // Loads the class-factory modules of "factoryModules" in servers\zrserver
  // (each by the "name" of its section servers\zrserver\factoryModule\<item>,
  // else by its item), announces every schema of the process's factory
  // associations to the root and sets "checkDictNewerFactory" to 1: the
  // result of that, 0 without a list, -7301 when a module fails to load.
  // The server programs call it before they make the main server.
  static int LoadFactoryModule();
  // Opens the dictionary ahead of the first client through the table of
  // opened databases; it stays open until the table goes with the server.
  int PreloadDictionary(const ZrString& name, class ZrClassDict*& dictionary);

  // External backups through internal client processes (type 3), each
  // under the server lock. A database is named by its base (may be none)
  // or its name. Begin: -2065 when one runs, -2066 when no process can be
  // had; a failed begin kills the new process. End: -2066 when none runs.
  int BeginExternalBackup(ZrBase* base, const ZrString& name, ZrString& directory, ZrString& file);
  int EndExternalBackup(ZrBase* base, const ZrString& name);
  // 1 when one runs, 0 when none does.
  int IsExternalBackupRunning(ZrBase* base, const ZrString& name);
  // The first external backup client of the database: 0, or -2066.
  int FindExternalBackupClient(ZrBase* base, const ZrString& name, class ZrExternalBackupClient*& client);
  // Online versioning of a replica through a client process of type 4:
  // Begin makes the process and opens the replica's database (the process
  // goes again when that fails; no slot: 0 and no client); End ends the
  // client of the name and kills its process (-2002 when none).
  int BeginOnlineVersioning(class ZrReplicaInterface* replica, class ZrOVClient*& client);
  int EndOnlineVersioning(const ZrString& name);
  // The online-versioning client serving the name; -2002 when none.
  int FindOVClient(const ZrString& name, class ZrOVClientImpl*& client);

 private:
  void ReadSettings(const char* service);
  // Points the table's and the events' traces at the console stream with
  // the current verbose level (none: they go silent).
  void InstallTraces(bool on);
  // The openings of the entry `id` of the table (whose base is `base`)
  // that the processes of the server hold as their database or its
  // dictionary; the caller holds the server's section and the table's lock.
  int32_t OwnedOpenings(int16_t id, const ZrBase* base) const;
  void TraceRequest(ZrProcess* process, const char* label, uint32_t number, class ZrZarnComJob* job);
  // The calling worker's request line on the console: opened when its
  // request is received, ended (and written with its end) at the end of
  // DoWork.
  void OpenRequestLine();
  static void EndRequestLine();

  ZrString name_;
  ZrDBMgr* table_ = nullptr;
  ZrTypeMgr* typeMgr_ = nullptr;
  std::atomic<int> verbose_{0};
  int32_t stackSize_ = 0;
  int workerPriority_ = ZrThreadPriorityNone;
  bool nativeAuth_ = false;
  ZrResourceWatcher* watcher_ = nullptr;
  std::atomic<uint32_t> requests_{0};
  ZrShellOperationTable operations_;
  // The console stream over the console that collects the workers'
  // request lines; before the traces' streams, which write through it.
  std::unique_ptr<smp_io> lineConsole_;
  // The server console stream over the console, for the traces.
  std::unique_ptr<_ZrServCons> traceWriter_;
  std::unique_ptr<ZrServCons> trace_;
};

// The server console writer over a console stream.
class ZrStreamConsole : public _ZrServCons {
 public:
  explicit ZrStreamConsole(smp_io* stream) : stream_(stream) {}
  void write(const ZrString& text) override { *stream_ << text; }
  void write(const char* text, int length) override { stream_->Print(text, length); }
  void terminateLine() override { *stream_ << "\n"; }
  void flush() override { stream_->flush(); }

 private:
  smp_io* stream_;
};

class ZrClientWorkerThread : public ZrThread {
 public:
  ZrClientWorkerThread(ZrMainServer* server, ZrProcess* process, ZrResourceWatcher* watcher);
  ~ZrClientWorkerThread() override;
  void* Work(void* argument) override;
  void Init(void* argument) override;
  void Cleanup(void* argument) override;

 private:
  ZrMainServer* server_;
  Communication* communication_;
  ZrProcess* process_;
  char* name_ = nullptr;
};

// The thread status report on the process console.
void ZrPrintThreadStatus();

#endif
