// The database server at transport level: it listens on the server's name
// (ordinary clients) and on "_" and the name (superusers) for every
// protocol, turns each accepted connection into a pipe and a process in one
// of 1024 process slots, and runs until a shutdown is asked for and no
// external backup holds it. The main server derives from it and supplies
// its own processes (MakeNewProcess) and their work (DoWork).
#ifndef ZRSERVER_H
#define ZRSERVER_H

#include <atomic>
#include <cstdint>

#include "communication.h"
#include "server.h"
#include "zrsystem.h"

class ZrServer;

// One client process of the server.
class ZrProcess : public ZrCommUser {
 public:
  enum Type : int32_t { kClient = 1, kSuperuser = 2 };

  // Becomes the user of the communication.
  ZrProcess(Communication* communication, ZrServer* server, uint32_t pid, int32_t type);

  // ---- Virtual operations in slot order.
  // The server's DoWork with this process; 0.
  int FlushAllPipes() override;
  // Exec with the server.
  int HandleEvent() override;
  // Clears the communication's user and has the server disconnect it.
  ~ZrProcess() override;
  virtual int RunDoWork();
  virtual int Exec(ZrServer* server);
  // "Generic User" for no key, "<N/A>" for any key; "terminatable" is
  // answered, so a base process may always be killed.
  virtual const char* GetProcessInfo(const char* key);
  virtual void* GetClientDBEntry();
  virtual const char* NamePartnersHost();
  virtual uint32_t GetMessagesR();
  virtual uint32_t GetMessagesS();
  virtual uint32_t GetBytesR();
  virtual uint32_t GetBytesS();
  // Force-closes the communication; 0.
  virtual int ReallyKill();

  uint8_t ThreadCount() const { return threadCount_; }
  uint8_t RequestedThreadCount() const { return requestedThreads_; }
  uint8_t ThreadTarget() const { return threadTarget_; }
  // Under the server lock; the new count (8-bit, wrapping).
  uint8_t IncThreadCount();
  uint8_t DecThreadCount();
  // The requested count changed by `change`, kept within 1 and 255.
  uint8_t AdjustThreadCount(int16_t change);
  // The step (-1, 0, +1) the target moves towards the requested count.
  int HowToAdjustThreadCount();
  int CheckAlive() { return 1; }

  uint32_t GetPID() const { return pid_; }
  int32_t GetType() const { return type_; }
  Communication* GetCommunication() const { return communication_; }
  void ForgetCommunication() { communication_ = nullptr; }
  const btime& StartTime() const { return startTime_; }
  const bdate& StartDate() const { return startDate_; }

 protected:
  uint8_t threadCount_ = 0;
  // Read by HowToAdjustThreadCount before it takes the server lock.
  std::atomic<uint8_t> threadTarget_{1};
  std::atomic<uint8_t> requestedThreads_{1};
  ZrServer* server_;
  uint32_t pid_;
  int32_t type_;
  Communication* communication_;
  btime startTime_;
  bdate startDate_;
};

// What the server listens on per protocol; the third and fifth texts stay
// empty.
struct ZrCommInfo {
  ZrCommInfo() = default;
  ~ZrCommInfo();
  ZrCommInfo(const ZrCommInfo&) = delete;
  ZrCommInfo& operator=(const ZrCommInfo&) = delete;

  char* protocol = nullptr;
  char* host = nullptr;
  char* unused1 = nullptr;
  char* service = nullptr;
  char* unused2 = nullptr;
};

class ZrServer : public Server {
 public:
  static const int kProcessSlots = 1024;
  static const int kNameSize = 64;  // names of at most 62 characters

  ZrServer(const char* name, smp_io* console);
  ~ZrServer() override;

  void OnShutdownListener(void* userData) override;
  Communication* OnAccept(Connection* connection, void* userData) override;
  void OnDisconnect(Communication* communication, void* userData) override;
  // Kills the communication's process; 0.
  int DoDisconnect(Communication* communication) override;
  int OnAbortRequest() override;
  int OnDebugRequest() override;

  // ---- Virtual operations of the database server in slot order.
  virtual Communication* HandleListenRequest(Connection* connection, int32_t type);
  virtual ZrProcess* MakeNewProcess(Communication* communication, uint32_t pid, int32_t type);
  virtual int HeapFunc(int type, const char* path, int32_t* blocks, int32_t* freeBytes, int32_t* usedBytes);
  virtual int DoWork(ZrProcess* process);
  virtual void ShutDown();
  virtual void WaitForEvent();
  // The run's first and last step: this server becomes the current one and
  // its OnAbortRequest takes Ctrl-C (also one that came while it was being
  // made); the second undoes both.
  virtual void InstallHandlers();
  virtual void DeinstallHandlers();
  virtual int GetCommInfos(ZrCommInfo** infos);
  virtual int SetVerbose(uint16_t level, uint16_t flags);
  // "shutdown", "dontKeepAlive" and "keepAlive", matched as whole texts:
  // 0; any other text -1.
  virtual int Command(const char* text, uint32_t pid);

  // ---- The run loop and the process table.
  void Run();
  ZrProcess* FindNewSlot(Communication* communication, int32_t type);
  // The slot of the process with that PID, or a slot that holds none.
  ZrProcess*& GetProcess(uint32_t pid);
  int KillProcess(uint32_t pid);
  int ReallyKillProcess(uint32_t pid);
  void KillAllProcesses();
  int CanBeTerminated();
  void CloseCommunication(uint32_t pid);
  int SetMaxConnections();

  // The slot index of the process with that PID, -1 for none.
  int SlotOf(uint32_t pid);
  int32_t ShutdownCount() const { return shutdown_; }
  // 0 while the server listens on its services; else the failure that
  // keeps it from serving (its name refused, no protocol listened on, or
  // the superuser service taken), so that a program can end with it.
  int ListenFailure() const { return listenFailure_; }
  const char* Name() const { return name_; }
  const char* SuperuserName() const { return superuser_; }
  int32_t Capacity() const { return capacity_; }
  // The process-wide current server (InstallHandlers), or none.
  static ZrServer* Current();

 protected:
  // The server's error line: "Korvex Server : " and the message.
  void ErrorLine(const char* message);
  void ReportListenFailure(const char* name, const char* protocolName, int code);

  char name_[kNameSize] = "";
  char superuser_[kNameSize] = "";
  ZrProcess* slots_[kProcessSlots] = {};
  int32_t capacity_ = 0;
  int infoCount_ = 0;
  ZrCommInfo* infos_ = nullptr;
  std::atomic<int32_t> shutdown_{0};
  int listenFailure_ = 0;
  ZrResourceWatcher* processWatcher_ = nullptr;
};

#endif
