// The database server's process table and run loop: listening on the
// server's two services per protocol, making a pipe and a process for every
// accepted client in one of 1024 slots, killing processes, the server's text
// commands, the heap report, and the run loop that ends only when no
// external backup holds it.
#include "zrserver.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <malloc.h>
#include <new>

#include "connection.h"
#include "mxpipe.h"
#include "neterrcodes.h"
#include "nettrace.h"
#include "protocol.h"
#include "zrcond.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrmodule.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace {

const char kConsolePrefix[] = "Korvex Server";
const char kEventSource[] = "Korvex Server";
const int kHostText = 256;
const int kMessageText = 512;
const int32_t kConnections = 1024;

// Numbers the processes of the process, from 1.
std::atomic<uint32_t> pidCounter{1};
std::atomic<ZrServer*> currentServer{nullptr};
// GetProcess returns a reference, so it needs a real variable to refer to when no slot has the
// PID.
ZrProcess* noProcess = nullptr;

// The caller owns the result and frees it with delete[]. It is null when memory runs out, and the
// size counts the terminating zero.
char* Copy(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Brings allocator sums into the 32-bit range of the heap report: 3,000,000,000 becomes
// 2,147,483,647 instead of turning negative.
int32_t Clamp(size_t value) { return value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(value); }

}  // namespace

// ---- ZrProcess

ZrProcess::ZrProcess(Communication* communication, ZrServer* server, uint32_t pid, int32_t type)
    : server_(server), pid_(pid), type_(type), communication_(communication) {
  bksgettime(&startTime_);
  bksgetdate(&startDate_);
  // The pipe points back to its process from here on. DoDisconnect finds the process through this
  // link, and the destructor takes it away again.
  if (communication_ != nullptr) communication_->SetUser(this);
}

// The user link is cleared before DoDisconnect is called. DoDisconnect then finds no process
// behind the pipe and only traces, where otherwise it would call KillProcess for an object that is
// already being destroyed.
ZrProcess::~ZrProcess() {
  if (communication_ == nullptr) return;
  NetTrace(NET_TRACE_PROCESS_END, "ZrProcess::~ZrProcess with UserPipe");
  communication_->SetUser(nullptr);
  server_->DoDisconnect(communication_);
  communication_ = nullptr;
}

int ZrProcess::FlushAllPipes() {
  server_->DoWork(this);
  return 0;
}

int ZrProcess::HandleEvent() { return Exec(server_); }
int ZrProcess::RunDoWork() { return 1; }
int ZrProcess::Exec(ZrServer*) { return 0; }
// The server asks for "terminatable" and tests the answer against null only. This version answers
// with text for any key, so a generic process may be killed and does not hold up a shutdown.
const char* ZrProcess::GetProcessInfo(const char* key) { return key == nullptr ? "Generic User" : "<N/A>"; }
void* ZrProcess::GetClientDBEntry() { return nullptr; }

const char* ZrProcess::NamePartnersHost() {
  return communication_ != nullptr ? communication_->NamePartnersHost() : "not connected";
}

uint32_t ZrProcess::GetMessagesR() { return communication_ != nullptr ? communication_->MessagesReceived() : 0; }
uint32_t ZrProcess::GetMessagesS() { return communication_ != nullptr ? communication_->MessagesSent() : 0; }
uint32_t ZrProcess::GetBytesR() { return communication_ != nullptr ? communication_->BytesReceived() : 0; }
uint32_t ZrProcess::GetBytesS() { return communication_ != nullptr ? communication_->BytesSent() : 0; }

int ZrProcess::ReallyKill() {
  if (communication_ != nullptr) communication_->ForceClose();
  return 0;
}

// The new count is copied under the lock, so the caller gets the value of its own step even when
// another thread changes the count right after.
uint8_t ZrProcess::IncThreadCount() {
  server_->EnterCS("IncThreadCount");
  const uint8_t count = ++threadCount_;
  server_->LeaveCS("IncThreadCount");
  return count;
}

// A result of 0 tells KillProcess that the last thread is gone and the process can be deleted. The
// count is an unsigned byte, so a call at 0 would give 255.
uint8_t ZrProcess::DecThreadCount() {
  server_->EnterCS("DecThreadCount");
  const uint8_t count = --threadCount_;
  server_->LeaveCS("DecThreadCount");
  return count;
}

// The sum is formed as an int and limited to 1 to 255 before it goes back into a byte. With 250
// requested, a change of 10 gives 260 and is stored as 255, where the bare cast would give 4. With
// 3 requested, a change of -5 is stored as 1.
uint8_t ZrProcess::AdjustThreadCount(int16_t change) {
  server_->EnterCS("AdjustThreadCount");
  int wanted = requestedThreads_ + change;
  if (wanted <= 0) wanted = 1;
  if (wanted >= 256) wanted = 255;
  requestedThreads_ = static_cast<uint8_t>(wanted);
  server_->LeaveCS("AdjustThreadCount");
  return requestedThreads_;
}

// Moves threadTarget_ one step towards requestedThreads_ and returns that step, so the caller
// starts or ends one thread per call. With a target of 2 and 5 requested, three calls return 1 and
// the fourth returns 0.
int ZrProcess::HowToAdjustThreadCount() {
  if (threadTarget_ == requestedThreads_) return 0;
  server_->EnterCS("HowToAdjustThreadCount");
  const int step = requestedThreads_ < threadTarget_ ? -1 : 1;
  threadTarget_ = static_cast<uint8_t>(threadTarget_ + step);
  server_->LeaveCS("HowToAdjustThreadCount");
  return step;
}

ZrCommInfo::~ZrCommInfo() {
  // The server's constructor fills these strings through Copy, so whatever is stored here has to
  // come from new[].
  for (char* text : {protocol, host, unused1, service, unused2}) delete[] text;
}

// ---- ZrServer: making and ending

ZrServer::ZrServer(const char* name, smp_io* console) : Server(console) {
  NetTrace(NET_TRACE_SERVER, "ZrServer::ZrServer");
  int protocols = 0;
  Protocol::Get(0, &protocols);
  infos_ = new (std::nothrow) ZrCommInfo[protocols > 0 ? protocols : 1];
  // The 2 leaves room for the underscore in front of the superuser name and for the terminating
  // zero.
  if (name == nullptr || std::strlen(name) > kNameSize - 2) {
    // The name would not fit its buffers: no listener, Run ends at once.
    ErrorLine(Communication::ErrorString(NET_INVALID_PARAMETER));
    listenFailure_ = NET_INVALID_PARAMETER;
    shutdown_ = 1;
  } else {
    // Both buffers must be filled before DoListen. They are passed as the service name and also as
    // the user data by which OnAccept tells the two services apart.
    std::snprintf(name_, sizeof name_, "%s", name);
    std::snprintf(superuser_, sizeof superuser_, "_%s", name);
    ZrSystemLog()->Open(kEventSource);
    ZrSystemLog()->Log(7, "Starting on %s", name_);
    bool listening = false;
    // This code stays in place when there is no protocol at all, since the loop below then never
    // runs.
    int failure = NET_NO_PROTOCOL;
    for (int i = 0; i < protocols; ++i) {
      Protocol* protocol = Protocol::Get(i, nullptr);
      // A protocol that cannot listen on the main service is reported and skipped; the server
      // still starts if another one succeeds.
      if (int result = DoListen(name_, protocol->Name(), name_, 0)) {
        ReportListenFailure(name_, protocol->Name(), result);
        failure = result;
        continue;
      }
      listening = true;
      if (infos_ != nullptr) {
        // The index rises only for protocols that listen, so the entries have no gaps and
        // infoCount_ cannot pass the size of the array.
        ZrCommInfo& info = infos_[infoCount_++];
        char host[kHostText] = "";
        ZrGetHostname(host, sizeof host);
        info.protocol = Copy(protocol->Name());
        info.host = Copy(host);
        info.service = Copy(name_);
      }
      NetTrace(NET_TRACE_SERVER, "Listening using protocol ", protocol->Name());
      // Unlike the main service, a failure here ends the whole start. With shutdown_ at 1, Run
      // skips its loop and goes straight to the cleanup.
      if (int result = DoListen(superuser_, protocol->Name(), superuser_, 0)) {
        ReportListenFailure(superuser_, protocol->Name(), result);
        listenFailure_ = result;
        shutdown_ = 1;
        break;
      }
    }
    if (!listening) {
      listenFailure_ = failure;
      shutdown_ = 1;
    }
  }
  SetMaxConnections();
  processWatcher_ = new (std::nothrow) ZrResourceWatcher;
}

ZrServer::~ZrServer() {
  if (console_ != nullptr) *console_ << "All processes signaled, waiting for all processes terminating." << endl;
  // FindNewSlot counts the watcher up for a new process and KillProcess counts it down after the
  // delete. The wait has no time limit, so a process that stays in its slot keeps the destructor
  // here.
  if (processWatcher_ != nullptr) processWatcher_->WaitForZero(ZR_WAIT_FOREVER);
  delete processWatcher_;
  if (console_ != nullptr) *console_ << "All processes killed." << endl;
  ZrSystemLog()->Log(8, "Stopped");
  delete[] infos_;
  infos_ = nullptr;
}

void ZrServer::ErrorLine(const char* message) {
  if (console_ != nullptr) *console_ << kConsolePrefix << " : " << message << endl;
}

// The text goes to the console, the system log and the message output. It is passed on as an
// argument of "%s", so a percent sign in a name is not read as a format.
void ZrServer::ReportListenFailure(const char* name, const char* protocolName, int code) {
  char text[kMessageText];
  std::snprintf(text, sizeof text, "Could not listen on %s/%s: %s (%d)", name, protocolName,
                Communication::ErrorString(code), code);
  if (console_ != nullptr) *console_ << text << endl;
  ZrSystemLog()->Log(9, "%s", text);
  ZrMessage()->Message(kConsolePrefix, 0, "%s", text);
}

int ZrServer::SetMaxConnections() {
  // FindNewSlot does not look at this value; its search is bounded by kProcessSlots.
  capacity_ = kConnections;
  NetTrace(NET_TRACE_PROCESS, "Version for ", kConnections, " connections.");
  return 0;
}

ZrServer* ZrServer::Current() { return currentServer; }
// The pointer is set before abort requests are opened, and DeinstallHandlers clears it after they
// are closed. Current() therefore has a server for as long as requests can come in, and is null
// outside Run.
void ZrServer::InstallHandlers() {
  currentServer = this;
  OpenAbortRequests();
}

void ZrServer::DeinstallHandlers() {
  CloseAbortRequests();
  currentServer = nullptr;
}

int ZrServer::GetCommInfos(ZrCommInfo** infos) {
  if (infos != nullptr) *infos = infos_;
  return infoCount_;
}

int ZrServer::SetVerbose(uint16_t, uint16_t) { return 0; }

// ---- The run loop

void ZrServer::Run() {
  InstallHandlers();
  // A failed start has set shutdown_ already; no event is waited for then, and no backup is asked
  // about.
  if (shutdown_ <= 0) {
    for (;;) {
      WaitForEvent();
      if (shutdown_ <= 0) continue;
      // When a backup refuses the end, shutdown_ stays above 0. The test is thus made again after
      // each later event, and the server ends without a second shutdown request once the backup is
      // over.
      if (CanBeTerminated() == 0) break;
      if (console_ != nullptr) {
        *console_ << "Cannot terminate server, as some databases are beeing backed up." << endl;
        *console_ << "End the external backup and shut down then." << endl;
      }
    }
  }
  if (console_ != nullptr) *console_ << "Shutdown server." << endl;
  KillAllProcesses();
  NetTrace(NET_TRACE_SERVER, "all Processes killed");
  DeinstallHandlers();
}

void ZrServer::WaitForEvent() {
  // Only this one result ends the server; any other is dropped and Run waits again.
  if (ForceActiveCommunication(2) == NET_INVALID_PARAMETER) ShutDown();
}

void ZrServer::ShutDown() { ++shutdown_; }

int ZrServer::OnAbortRequest() {
  if (console_ != nullptr) *console_ << "Control-C caught, aborting." << endl;
  // Nothing is torn down here. Run sees the count after WaitForEvent returns and does the cleanup
  // on its own thread of control.
  ++shutdown_;
  return 1;
}

int ZrServer::OnDebugRequest() {
  if (!NetTracing(0xFFFFFFFF)) return 0;
  if (console_ != nullptr) *console_ << "On Debug Request" << endl;
  Communication::_Debug();
  return 1;
}

void ZrServer::OnShutdownListener(void* userData) {
  if (console_ != nullptr)
    *console_ << "Shutting service " << static_cast<const char*>(userData) << " down." << endl;
}

// ---- Accepting clients

Communication* ZrServer::OnAccept(Connection* connection, void* userData) {
  Communication* communication = nullptr;
  // The addresses are compared, not the texts: userData is the very buffer that the constructor
  // gave to DoListen.
  if (userData == name_) {
    communication = HandleListenRequest(connection, ZrProcess::kClient);
  } else if (userData == superuser_) {
    communication = HandleListenRequest(connection, ZrProcess::kSuperuser);
    if (communication != nullptr && console_ != nullptr)
      *console_ << "Superuser from " << communication->NamePartnersHost() << endl;
  } else {
    NetTrace(NET_TRACE_UNEXPECTED, "Something is wrong");
    return nullptr;
  }
  if (communication != nullptr)
    NetTrace(NET_TRACE_PROCESS, "accepting client on ", static_cast<const char*>(userData));
  return communication;
}

void ZrServer::OnDisconnect(Communication*, void*) {}

Communication* ZrServer::HandleListenRequest(Connection* connection, int32_t type) {
  Communication* communication = nullptr;
  if (int result = Communication::Use(connection, &communication)) {
    if (console_ != nullptr)
      *console_ << "Error when accepting client: " << Communication::ErrorString(result) << endl;
    // If a pipe was made despite the error, releasing it is enough; otherwise the bare connection
    // is still ours to free.
    if (communication != nullptr) communication->Release();
    else Connection::FreeConnection(&connection);
    return nullptr;
  }
  if (communication == nullptr) return nullptr;
  communication->SetUser(nullptr);
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))) {
    const char* section[] = {"servers", "zrserver", nullptr};
    int32_t seconds = 0;
    // Without a "timeOut" entry the pipe keeps the timeout it has.
    if (config->Get("timeOut", seconds, section) == 0) Communication::SetDefaultTimeout(communication, seconds);
  }
  // On success the process has made itself the user of the pipe. On failure nothing refers to the
  // pipe yet, so it is released here.
  if (FindNewSlot(communication, type) == nullptr) {
    communication->Release();
    return nullptr;
  }
  return communication;
}

ZrProcess* ZrServer::MakeNewProcess(Communication* communication, uint32_t pid, int32_t type) {
  return new (std::nothrow) ZrProcess(communication, this, pid, type);
}

ZrProcess* ZrServer::FindNewSlot(Communication* communication, int32_t type) {
  // Other types may come without a pipe; KillAllProcesses ends such processes in its first pass.
  if ((type == ZrProcess::kClient || type == ZrProcess::kSuperuser) && communication == nullptr) {
    ErrorLine("Internal error.");
    return nullptr;
  }
  // The counter is atomic and is taken before the lock. A PID is used up even when no slot is
  // free, so the numbers can have gaps.
  const uint32_t pid = pidCounter++;
  EnterCS("FindNewSlot");
  int slot = 0;
  while (slot < kProcessSlots && slots_[slot] != nullptr) ++slot;
  ZrProcess* process = nullptr;
  if (slot == kProcessSlots) {
    ErrorLine("Out of process slots.");
  } else {
    // Search and store happen under one lock, so two accepts cannot take the same slot. If
    // creation fails, null is stored and the slot remains free.
    process = slots_[slot] = MakeNewProcess(communication, pid, type);
    NetTrace(NET_TRACE_SERVER, "new process slot ", slot, " (PID ", pid, ")");
    if (process == nullptr) ErrorLine("The process or its threads cannot be created.");
    else if (processWatcher_ != nullptr) processWatcher_->IncrementCounter();
  }
  LeaveCS("FindNewSlot");
  return process;
}

int ZrServer::SlotOf(uint32_t pid) {
  for (int slot = 0; slot < kProcessSlots; ++slot)
    if (slots_[slot] != nullptr && slots_[slot]->GetPID() == pid) return slot;
  return -1;
}

ZrProcess*& ZrServer::GetProcess(uint32_t pid) {
  const int slot = SlotOf(pid);
  if (slot >= 0) return slots_[slot];
  // Reset on each miss, because an earlier caller may have written through the reference.
  noProcess = nullptr;
  return noProcess;
}

// ---- Killing processes

int ZrServer::KillProcess(uint32_t pid) {
  ZrProcess* killed = nullptr;
  int result = 0;
  EnterCS("KillProcess");
  const int slot = SlotOf(pid);
  if (slot < 0) {
    result = ERR_ZR_INVALID_PARAMETER;
  } else if (slots_[slot]->GetProcessInfo("terminatable") != nullptr) {
    if (slots_[slot]->DecThreadCount() == 0) {
      killed = slots_[slot];
      slots_[slot] = nullptr;
    }
  } else {
    if (console_ != nullptr)
      *console_ << "Killing process " << static_cast<unsigned long>(pid)
                << " rejected because an external backup is runing." << endl;
    result = NET_BACKUP_RUNNING;
  }
  LeaveCS("KillProcess");
  if (killed != nullptr) {
    // The pipe is fetched before the delete, as the process is the only way to it here. It is
    // closed first, then the process goes, and Release comes last because the disconnect still
    // uses the pipe.
    Communication* communication = killed->GetCommunication();
    if (communication != nullptr) communication->ForceClose();
    delete killed;
    if (communication != nullptr) {
      // The base class is named on purpose: this class's own DoDisconnect would look for a process
      // to kill, and that one is gone.
      Server::DoDisconnect(communication);
      communication->Release();
    }
    if (processWatcher_ != nullptr) processWatcher_->DecrementCounter();
  }
  return result;
}

// Closes the pipe through the process but leaves the process in its slot with its thread count
// unchanged.
int ZrServer::ReallyKillProcess(uint32_t pid) {
  EnterCS("ReallyKillProcess");
  int result = -1;
  const int slot = SlotOf(pid);
  if (slot >= 0) {
    NetTrace(NET_TRACE_PROCESS, "killing process PID ", pid);
    slots_[slot]->ReallyKill();
    result = 0;
  } else {
    NetTrace(NET_TRACE_PROCESS, "PID ", pid, " is not valid");
  }
  LeaveCS("ReallyKillProcess");
  return result;
}

// KillProcess takes the same lock again, so the lock must allow nested entry by one thread.
// Processes without a pipe go first. One that still has threads after that pass is met again in
// the second and loses another.
void ZrServer::KillAllProcesses() {
  EnterCS("KillAllProcesses");
  for (ZrProcess* process : slots_)
    if (process != nullptr && process->GetCommunication() == nullptr) KillProcess(process->GetPID());
  for (ZrProcess* process : slots_) {
    if (process == nullptr) continue;
    Communication* communication = process->GetCommunication();
    if (communication == nullptr || communication->GetUser() != nullptr) KillProcess(process->GetPID());
    else ReallyKillProcess(process->GetPID());
  }
  LeaveCS("KillAllProcesses");
}

int ZrServer::CanBeTerminated() {
  EnterCS("CanBeTerminated");
  int result = 0;
  // The loop does not stop at the first backup, so the console names each database that holds up
  // the shutdown.
  for (ZrProcess* process : slots_) {
    if (process == nullptr || process->GetProcessInfo("terminatable") != nullptr) continue;
    if (console_ != nullptr)
      *console_ << "External backup running on database " << process->GetProcessInfo("baseName") << endl;
    result = NET_BACKUP_RUNNING;
  }
  LeaveCS("CanBeTerminated");
  return result;
}

void ZrServer::CloseCommunication(uint32_t pid) {
  EnterCS("CloseCommunication");
  const int slot = SlotOf(pid);
  if (slot >= 0 && slots_[slot]->GetCommunication() != nullptr) slots_[slot]->GetCommunication()->ForceClose();
  LeaveCS("CloseCommunication");
}

int ZrServer::DoDisconnect(Communication* communication) {
  // The cast gives null both for a pipe without a user and for a user that is not a ZrProcess.
  auto* process = dynamic_cast<ZrProcess*>(communication->GetUser());
  if (process != nullptr) {
    NetTrace(NET_TRACE_PROCESS, "Disconnecting PID ", process->GetPID());
    KillProcess(process->GetPID());
  } else {
    NetTrace(NET_TRACE_PROCESS, "Disconnecting without Process!");
  }
  return 0;
}

// ---- Commands

int ZrServer::Command(const char* text, uint32_t pid) {
  if (text == nullptr) return -1;
  if (std::strcmp(text, "shutdown") == 0) {
    // The result is ignored: even if a backup protects this process, the shutdown is requested and
    // Run waits for the backup to end.
    KillProcess(pid);
    ShutDown();
    return 0;
  }
  if (std::strcmp(text, "dontKeepAlive") == 0) {
    if (console_ != nullptr) *console_ << "Disabling keepAlive" << endl;
    SetKeepAliveCloseMode(kKeepAliveSwitchOff);
    return 0;
  }
  if (std::strcmp(text, "keepAlive") == 0) {
    if (console_ != nullptr) *console_ << "Re-enabling keepAlive" << endl;
    SetKeepAliveCloseMode(kKeepAliveClose);
    return 0;
  }
  return -1;
}

int ZrServer::DoWork(ZrProcess*) {
  if (console_ != nullptr) *console_ << "DoWork" << endl;
  return 0;
}

// ---- The heap report. Linux has no heap walk: the totals come from the
// allocator's statistics and no per-block lines are written.

int ZrServer::HeapFunc(int type, const char* path, int32_t* blocks, int32_t* freeBytes, int32_t* usedBytes) {
  if (type == 1) {
    if (console_ != nullptr) *console_ << "HeapMin request" << endl;
    malloc_trim(0);
    return 0;
  }
  if (type < 2 || type > 4) return 1;
  if (console_ != nullptr) *console_ << "HeapWalk request " << endl;
  FILE* file = nullptr;
  if (type == 4 && path != nullptr) {
    // "-" writes to standard output, which is flushed at the end and not closed. If the file
    // cannot be opened, the report still reaches the console and the out parameters.
    file = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "w");
    if (file != nullptr) {
      std::fprintf(file, "Timestamp: 0x%x\n", static_cast<unsigned>(zrport::TickCount()));
    }
  }
  const struct mallinfo2 info = mallinfo2();
  // Memory that the allocator maps separately is kept in its own fields, hblks and hblkhd, so it
  // is added to the block count here and to the used bytes below.
  const int32_t count = Clamp(info.ordblks + info.smblks + info.hblks);
  const int32_t free = Clamp(info.fordblks + info.fsmblks);
  const int32_t used = Clamp(info.uordblks + info.hblkhd);
  if (blocks != nullptr) *blocks = count;
  if (freeBytes != nullptr) *freeBytes = free;
  if (usedBytes != nullptr) *usedBytes = used;
  char line[kMessageText];
  std::snprintf(line, sizeof line, "HeapWalk: %d Blocks, FREE %d, USED %d Bytes", count, free, used);
  if (console_ != nullptr) *console_ << line << endl;
  if (file != nullptr) {
    std::fprintf(file, "%s\n", line);
    if (file != stdout) std::fclose(file);
    else std::fflush(file);
  }
  return 0;
}
