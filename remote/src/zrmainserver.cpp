// The main server: its construction from the configuration (verbose and
// debug modes, native authentication, priorities, the shell operations),
// the client processes of types 1 and 2 with their worker threads, the
// per-request work of a worker (DoWork) with its traces by verbose level,
// and the destructor's wait for every worker. Also the client worker
// thread and the thread status report.
#include "zrmainserver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zradmop.h"
#include "zrauth.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcond.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrdbmgr.h"
#include "zrerror.h"
#include "zrevent.h"
#include "zrevents.h"
#include "zrinit.h"
#include "zrinternalclient.h"
#include "zrloadstate.h"
#include "zroperations.h"
#include "zrqasem.h"
#include "zrroot.h"
#include "zrshopreg.h"
#include "zrstatistics.h"
#include "zrsystem.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrclienttxlist.h"
#include "zrtypemgr.h"
#include "zrversion.h"
#include "zrzarncomjob.h"

namespace {

// Length of a client's label without its terminating zero; the buffer is one larger.
const int kLabelSize = 300;

ZrConfig* ProcessConfig() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetConfig() : nullptr;
}

const char* ConfigStateText(int state) {
  switch (state) {
    case 0: return "ok";
    case 1: return "inactive";
    case 2: return "not found";
    case 3: return "syntax error";
    case 4: return "none";
    default: return "unknown state";
  }
}

// A 32-bit key in the section, else at the top level: 0 when found.
int SectionOrTop(ZrConfig* config, const char* key, const ZrString* section, int32_t& value) {
  // Any nonzero value would do here, as the callers only compare with 0.
  if (config == nullptr) return -2751;
  if (config->Get(ZrString(key), value, section) == 0) return 0;
  return config->Get(ZrString(key), value, nullptr);
}

ZrThreadMgr* ProcessThreadMgr() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->ThreadMgr() : nullptr;
}

// The request line a worker has open: the console it goes to (none while
// no line is open) and its text not yet written.
struct OpenLine {
  smp_io* console = nullptr;
  std::string text;
};
thread_local OpenLine openLine;

// Text that goes out in one write, and is flushed.
void WriteWhole(smp_io* console, const std::string& text) {
  console->Print(text.data(), static_cast<int>(text.size()));
  console->flush();
}

// The writer of the server's console stream. While the calling worker has
// its request line open on the console, what it writes (the request's
// trace, what the request itself prints, the table's and the events'
// traces, the result) is collected and goes out a whole line at a time,
// each in one write with its end: the other workers write to the same
// console meanwhile, and a line written piece by piece would have their
// output in the middle of it. Every other write goes straight through.
class LineWriter : public _smp_io {
 public:
  explicit LineWriter(smp_io* console) : console_(console) {}
  void writeOutput(const ZrString& text) override {
    if (openLine.console != console_) *console_ << text;
    else Collect(text.StrGet(), -1);
  }
  void writeOutput(const char* text, int length) override {
    if (openLine.console != console_) console_->Print(text, length);
    else Collect(text, length);
  }
  // The open line goes out with its end.
  void flush() override {
    if (openLine.console != console_) console_->flush();
  }

 private:
  void Collect(const char* text, int length) {
    if (text == nullptr) return;
    openLine.text.append(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    const size_t end = openLine.text.rfind('\n');
    if (end == std::string::npos) return;
    WriteWhole(console_, openLine.text.substr(0, end + 1));
    openLine.text.erase(0, end + 1);
  }

  smp_io* console_;
};

}  // namespace

void ZrMainServer::OpenRequestLine() {
  openLine.console = console_;
  openLine.text.clear();
}

void ZrMainServer::EndRequestLine() {
  if (openLine.console == nullptr) return;
  smp_io* console = openLine.console;
  openLine.console = nullptr;
  const std::string text = openLine.text + "\n";
  openLine.text.clear();
  WriteWhole(console, text);
}

smp_io* ZrMainServer::Console() const { return lineConsole_ != nullptr ? lineConsole_.get() : console_; }

// Returns a reference, so that the constructor can enter the server and the destructor can clear
// it through the same function.
ZrMainServer*& ZrMainServer::GetZrMainServerContext() {
  static ZrMainServer* server = nullptr;
  return server;
}

namespace {

// The verbose level of the process's main server, -1 without one. A copy of
// its own, so that other threads read it while a server comes and goes.
std::atomic<int> processVerbose{-1};

}  // namespace

// The entry by which loaded modules that do not link this library (the key
// service of the secure channels) ask for the main server's verbose level.
extern "C" __attribute__((visibility("default"))) int ZrMainServerVerboseLevel() { return processVerbose.load(); }

// GetCommInfos is not const, hence the cast. With a null argument only its count is used.
int ZrMainServer::GetNumProtocols() const {
  return const_cast<ZrMainServer*>(this)->GetCommInfos(nullptr);
}

// An index out of range leaves the protocol as the caller passed it; null texts become empty ones.
void ZrMainServer::GetProtocol(int index, ZrLF_Protocol& protocol) const {
  ZrCommInfo* infos = nullptr;
  const int count = const_cast<ZrMainServer*>(this)->GetCommInfos(&infos);
  if (index < 0 || index >= count || infos == nullptr) return;
  const ZrCommInfo& info = infos[index];
  const char* texts[5] = {info.protocol, info.host, info.unused1, info.service, info.unused2};
  for (int i = 0; i < 5; ++i) protocol.text[i] = texts[i] != nullptr ? texts[i] : "";
}

ZrMainServer::ZrMainServer(const char* service, const ZrString& name)
    : ZrServer(service, GetConsole()), name_(name) {
  if (console_ != nullptr) lineConsole_.reset(new (std::nothrow) smp_io(new (std::nothrow) LineWriter(console_)));
  // Step 2.
  GetZrMainServerContext() = this;
  ZrServerProtocols::Current() = this;
  // Notifications and broadcasts of a base go to the clients that own its
  // transactions.
  ZrServerExcept::SetTransactionClient(&ZrClient::OwnerOf);
  // The surrogate fetch operation of a replica's primary runs for a client.
  ZrSetClientSurrogateFetch([](ZrClient* client, const ZrString& base, ZrObjId& first, uint16_t count) {
    return client->FetchSurrogates(base, first, count);
  });
  Statistics()->Enable();
  // Step 3.
  table_ = new ZrDBMgr(ZrString(""));
  typeMgr_ = new ZrTypeMgr(5);
  ZrSetFormatStrings(typeMgr_, "");
  smp_io* out = console_;
  // Step 4.
  if (out != nullptr) {
    ZrString versions;
    GetRuntimeVersionInfo(versions);
    if (versions.Len() > 0) *out << "Using " << versions.StrGet() << endl;
  }
  ReadSettings(service);
  InstallTraces(true);
  // Step 14.
  watcher_ = new ZrResourceWatcher;
  // Step 15: a registration that fails is passed over.
  for (ZrShellOperationReg* node = ZrShellOperations(); node != nullptr; node = node->GetNext()) {
    // The table keeps the kernel's callback as its creator.
    operations_.RegisterOperation(static_cast<uint32_t>(node->GetOperationCode()),
                                  reinterpret_cast<ZrShellOperationCreator>(
                                      reinterpret_cast<void (*)()>(node->GetCallback())));
  }
}

void ZrMainServer::ReadSettings(const char* service) {
  smp_io* out = console_;
  ZrConfig* config = ProcessConfig();
  char line[512];
  // Step 5.
  if (out != nullptr) {
    const int state = config != nullptr ? static_cast<int>(config->GetState()) : 4;
    std::snprintf(line, sizeof line, "Using config file %s (%s).",
                  config != nullptr ? config->GetFileName().StrGet() : "", ConfigStateText(state));
    *out << line << endl;
  }
  // Step 6.
  ZrString section[] = {ZrServersText(), name_, ZrString()};
  if (out != nullptr) {
    std::snprintf(line, sizeof line, "Using [%s\\%s] section.", ZrServersText().StrGet(), name_.StrGet());
    *out << line << endl;
  }
  // Step 7.
  int32_t verbose = 0;
  SectionOrTop(config, ZrVerboseModeText().StrGet(), section, verbose);
  if (verbose < 0) verbose = -verbose;
  const int level = static_cast<int16_t>(verbose & 0xFFFF);
  if (level > 42) ZrPrintThreadStatus();
  if (level >= 0) {
    verbose_ = level;
    processVerbose = level;
    if (out != nullptr) {
      std::snprintf(line, sizeof line, "Verbose mode set to %d.", level);
      *out << line << endl;
      out->flush();
    }
  }
  // Step 8.
  int32_t debug = 0;
  if (SectionOrTop(config, ZrDebugText().StrGet(), section, debug) == 0) {
    if (smp_debug* debugger = GetDebugger()) debugger->flags = debug;
    if (out != nullptr) {
      std::snprintf(line, sizeof line, "Debug mode set to 0x%x.", static_cast<unsigned>(debug));
      *out << line << endl;
      out->flush();
    }
  }
  // Step 9.
  int32_t hours = 0;
  ZrString debugSection[] = {ZrDebugText(), ZrString()};
  if (config != nullptr && config->Get(ZrString("timeOffsetHours"), hours, debugSection) == 0) ZrOffsetHours(hours);
  // Step 10.
  if (ZrGetDeadLockDetectionEnabled() != 0 && out != nullptr) {
    *out << "Deadlock detection enabled." << endl;
    out->flush();
  }
  // Step 11.
  unsigned short nativeAuth = 0;
  if (config == nullptr || config->Get(ZrString("enableNativeAuth"), nativeAuth, nullptr) != 0) {
    if (out != nullptr) *out << "Native auth setting not given." << endl << "Server will terminate." << endl;
    ShutDown();
    nativeAuth = 1;
  }
  if (nativeAuth != 0) {
    const int attached = ZrAuth::Attach();
    if (attached == 2308) {
      nativeAuth_ = true;
      if (out != nullptr) *out << "Native authentication methods will be used." << endl;
    } else if (attached != 0) {
      if (out != nullptr) {
        std::snprintf(line, sizeof line, "Access to native authentication methods failed. (%d)", attached);
        *out << line << endl << "Server will terminate." << endl;
      }
      ShutDown();
    }
  }
  // Step 12.
  if (out != nullptr) {
    std::snprintf(line, sizeof line, "Running on service %s.", service != nullptr ? service : "");
    *out << line << endl;
    ZrThreadMgr* threads = ProcessThreadMgr();
    std::snprintf(line, sizeof line, "Concurrency level is %lu.",
                  static_cast<unsigned long>(threads != nullptr ? threads->GetConcurrencyLevel() : 0));
    *out << line << endl;
    out->flush();
  }
  // Step 13.
  ZrString priorities[] = {ZrString("servers"), ZrString("zrserver"), ZrString()};
  int32_t boost = -3;
  if (config != nullptr) config->Get(ZrString("boostMainServer"), boost, priorities);
  ZrThreadPriority(long2ZrThreadPriority(boost));
  boost = -3;
  if (config != nullptr) config->Get(ZrString("boostClientWorkerThreads"), boost, priorities);
  workerPriority_ = long2ZrThreadPriority(boost);
}

// The order matters. Threads held by the test semaphore are let go first, or the wait for the
// workers might not end. Only after the last worker has gone are the table and the type manager
// deleted, because requests use them.
ZrMainServer::~ZrMainServer() {
  smp_io* out = console_;
  // Step 1: the test semaphore is removed and whatever waits on it let go.
  if (ZrQaSemaphore* semaphore = ZrQaSemaphore::SetSemaphore(nullptr)) semaphore->Release(0, 0);
  // Step 2.
  if (out != nullptr) {
    *out << "Waiting for client threads to be finished." << endl;
    out->flush();
  }
  if (watcher_ != nullptr) watcher_->WaitForZero(ZR_WAIT_FOREVER);
  if (out != nullptr) {
    *out << "All client threads terminated." << endl;
    out->flush();
  }
  delete watcher_;
  watcher_ = nullptr;
  // Step 3 (the table traces the closes of what is still open).
  if (verbose_ > 13) table_->PrintStatus();
  // Deleted while the traces are still installed, so that its closes are written.
  delete table_;
  table_ = nullptr;
  InstallTraces(false);
  // Must follow InstallTraces, which stores the level of this server again.
  processVerbose = -1;
  delete typeMgr_;
  typeMgr_ = nullptr;
  // Step 4.
  if (GetZrMainServerContext() == this) GetZrMainServerContext() = nullptr;
  if (ZrServerProtocols::Current() == this) ZrServerProtocols::Current() = nullptr;
  if (nativeAuth_) ZrAuth::Detach();
}

// Returns the previous level. The 16 bits are read as a signed number, so 0xFFFF means -1: nothing
// is changed and the call only asks for the level. A level above 42 also prints the thread report.
int ZrMainServer::SetVerbose(uint16_t level, uint16_t print) {
  const int previous = verbose_;
  const int wanted = static_cast<int16_t>(level);
  if (wanted > 42) ZrPrintThreadStatus();
  if (wanted < 0) return previous;
  verbose_ = wanted;
  // Passes the new level on to the traces, leaving them on or off as they are.
  InstallTraces(trace_ != nullptr);
  if (print != 0 && console_ != nullptr) {
    char line[64];
    std::snprintf(line, sizeof line, "Verbose mode set to %d.", wanted);
    *console_ << line << endl;
    console_->flush();
  }
  return previous;
}

void ZrMainServer::InstallTraces(bool on) {
  if (on && trace_ == nullptr && console_ != nullptr) {
    traceWriter_.reset(new (std::nothrow) ZrStreamConsole(Console()));
    if (traceWriter_ != nullptr) trace_.reset(new (std::nothrow) ZrServCons(traceWriter_.get()));
  }
  processVerbose = verbose_.load();
  ZrServCons* stream = on ? trace_.get() : nullptr;
  const int level = stream != nullptr ? verbose_.load() : 0;
  ZrDBMgr::SetTrace(stream, level);
  ZrSetEventTrace(stream, level);
}

// The worker is counted before its thread starts: a process whose last
// counted worker ends is deleted with its pipe, which a worker still
// starting would then read.
int ZrMainServer::StartWorker(ZrProcess* process) {
  auto* thread = new (std::nothrow) ZrClientWorkerThread(this, process, watcher_);
  if (thread == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // A size of 0 leaves the thread's own default.
  if (stackSize_ != 0) thread->stackClass = stackSize_;
  thread->priority = workerPriority_;
  process->IncThreadCount();
  if (thread->Start(nullptr) != 0) {
    // Takes back the count for a thread that never ran; otherwise the process would wait for a
    // worker that cannot end.
    process->DecThreadCount();
    delete thread;
    return -2098;
  }
  return 0;
}

// Internal clients get no worker thread here. An ordinary client is returned only if its first
// worker has started; types other than these four give null.
ZrProcess* ZrMainServer::MakeNewProcess(Communication* communication, uint32_t pid, int32_t type) {
  if (type == ZR_PROCESS_EXTERNAL_BACKUP) return new (std::nothrow) ZrExternalBackupClient(this, table_, pid);
  if (type == ZR_PROCESS_ONLINE_VERSIONING) return new (std::nothrow) ZrOVClientImpl(this, table_, pid);
  if (type != ZrProcess::kClient && type != ZrProcess::kSuperuser) return nullptr;
  auto* client = new (std::nothrow) ZrClient(communication, table_, typeMgr_, this, pid, type);
  if (client == nullptr) return nullptr;
  if (StartWorker(client) != 0) {
    // The client has to let go of the communication before it is deleted, since it came from the
    // caller, who only gets null back.
    client->ForgetCommunication();
    delete client;
    return nullptr;
  }
  return client;
}

void ZrMainServer::TraceRequest(ZrProcess* process, const char* label, uint32_t number, ZrZarnComJob* codec) {
  const int level = verbose_;
  if (level == 0 || console_ == nullptr) return;
  ZrCommJob* job = codec->GetJob();
  char line[512];
  const long pid = static_cast<long>(process->GetPID());
  const int db = static_cast<int16_t>(job->dbId);
  if (level == 1)
    std::snprintf(line, sizeof line, "%lu: [%ld], DB%1d, 0x%4x ", static_cast<unsigned long>(number), pid, db,
                  static_cast<unsigned>(job->sc));
  else if (level < 10)
    std::snprintf(line, sizeof line, "%lu: %s[%ld], DB%1d, %s ", static_cast<unsigned long>(number), label, pid, db,
                  ZrOperationName(job->sc));
  else
    std::snprintf(line, sizeof line, "%lu: %s[%ld] 0x%x, DB%1d, %s ", static_cast<unsigned long>(number), label, pid,
                  static_cast<unsigned>(job->transId), db, ZrOperationName(job->sc));
  *Console() << line;
}

int ZrMainServer::DoWork(ZrProcess* process) {
  auto* client = ZrAsClient(process);
  if (client == nullptr) return ZR_COMM_LINK_BROKEN;
  class ZrCommServer* comm = client->GetCommServer();
  // Step 1.
  ZrGetCurrentProcess() = process;
  ZrRoot* root = ZrBase::ZARN();
  ZrTransaction* previous = root != nullptr ? root->CurrentTransaction() : nullptr;
  const int level = verbose_;
  smp_io* out = Console();
  char line[512];
  char errorText[ZR_ERROR_TEXT_SIZE];
  // Step 2.
  const char* label = "?";
  if (level > 1) {
    const char* info = process->GetProcessInfo(nullptr);
    label = info != nullptr && *info != 0 ? info : "unknown";
  }
  // Step 3.
  int result = 0;
  const int adjust = process->HowToAdjustThreadCount();
  if (adjust == -1) result = ZR_COMM_LINK_BROKEN;
  else if (adjust == 1) StartWorker(process);
  // Step 4.
  ZrZarnComJob* codec = nullptr;
  uint32_t number = 0;
  bool inSection = false;
  int ret = -1;
  ZrThreadMgr* threads = ProcessThreadMgr();
  bool received = false;
  ZrTransaction* transaction = nullptr;
  uint32_t transactionId = 0;
  if (result == 0) {
    result = comm->ReceiveRequest(codec, 0);
    received = true;
    // The request's line: it goes out whole when it ends (step 9).
    if (level > 0 && out != nullptr) OpenRequestLine();
    if (threads != nullptr && threads->HasOneCS() != 0) {
      threads->BeginCriticalSection(0, "DoWork");
      inSection = true;
    }
    number = ++requests_;
    // The request's transaction: one use of it is taken, which the request
    // switch gives back; it becomes the thread's current transaction.
    if (result == 0 && codec != nullptr && codec->GetJob()->transId != 0 && client->Transactions() != nullptr) {
      transactionId = codec->GetJob()->transId;
      transaction = client->Transactions()->Acquire(transactionId);
      if (transaction != nullptr && root != nullptr) root->SetCurrentTransaction(transaction);
    }
    if (level > 15 && result == 0 && out != nullptr) {
      char dump[ZrCommJob::kDumpSize];
      codec->GetJob()->Dump(dump);
      std::snprintf(line, sizeof line, "[%ld] %s\n", static_cast<long>(process->GetPID()), dump);
      *out << line;
    }
  }
  bool kill = false;
  if (received && (result == ZR_COMM_PROTOCOL || result == ZR_COMM_CHECKSUM)) {
    // Step 5.
    if (out != nullptr && level == 1) {
      std::snprintf(line, sizeof line, "%lu: [%ld]: %s Error ", static_cast<unsigned long>(number),
                    static_cast<long>(process->GetPID()), result == ZR_COMM_PROTOCOL ? "Protocol" : "Checksum");
      *out << line;
    } else if (out != nullptr && level > 1) {
      std::snprintf(line, sizeof line, "%lu: %s[%ld], %s ", static_cast<unsigned long>(number), label,
                    static_cast<long>(process->GetPID()), ZrError(errorText, "Protocol Error", result, 0));
      *out << line;
    }
    if (codec != nullptr) comm->FreeJob(codec);
    ZrZarnComJob* reply = nullptr;
    const int error = result;
    result = comm->NewJob(reply, nullptr, 0, 0);
    if (result == 0) result = comm->SendReply(reply, static_cast<int16_t>(error));
    // Step 8. A reply that could not be made or sent, for whatever reason,
    // ends the client as a broken link does: it would wait for it for ever.
    kill = result != 0;
  } else if (result == ZR_COMM_LINK_BROKEN) {
    // Step 6.
    if (out != nullptr && level == 1) {
      std::snprintf(line, sizeof line, "%lu: [%ld]: DisConnect ", static_cast<unsigned long>(number),
                    static_cast<long>(process->GetPID()));
      *out << line;
    } else if (out != nullptr && level > 1) {
      std::snprintf(line, sizeof line, "%lu: %s[%ld], DisConnect ", static_cast<unsigned long>(number), label,
                    static_cast<long>(process->GetPID()));
      *out << line;
    }
    if (codec != nullptr) comm->FreeJob(codec);
    kill = true;
  } else if (result != 0) {
    // Step 7: the job is gone; the request number, the client and the code.
    if (codec != nullptr) comm->FreeJob(codec);
    if (out != nullptr && level > 0) {
      std::snprintf(line, sizeof line, "%lu: %s[%ld], receive --> %d ", static_cast<unsigned long>(number), label,
                    static_cast<long>(process->GetPID()), result);
      *out << line;
    }
    result = 0;
  } else if (codec->GetJob()->clrId == 0xAA60) {
    comm->FreeJob(codec);
  } else {
    TraceRequest(process, label, number, codec);
    const int status = client->ExecuteRequest(transaction, codec, this, ret);
    transaction = nullptr;
    if (codec != nullptr) comm->FreeJob(codec);
    if (status != 0) {
      if (out != nullptr) {
        if (level <= 2) std::snprintf(line, sizeof line, "--> %d ", status);
        else std::snprintf(line, sizeof line, " --> %d %s ", status, ZrError(errorText, "Serv-ERROR", status, 0));
        *out << line;
      }
      result = status == ZR_COMM_LINK_BROKEN ? status : 0;
      kill = status == ZR_COMM_LINK_BROKEN;
    } else if (level != 0 && out != nullptr) {
      if (level >= 3 && ret != 0)
        std::snprintf(line, sizeof line, "--(%lu)--> %d %s ", static_cast<unsigned long>(number), ret,
                      ZrError(errorText, "Serv-ERROR", ret, 0));
      else
        std::snprintf(line, sizeof line, "--(%lu)--> %d ", static_cast<unsigned long>(number), ret);
      *out << line;
    }
  }
  // A request that did not reach the switch gives its use back here.
  if (transaction != nullptr) {
    uint32_t freed = 0;
    client->DeRegisterTransaction(transactionId, transaction, freed);
  }
  if (kill) {
    result = ZR_COMM_LINK_BROKEN;
  }
  // Step 9.
  if (level > 0 && out != nullptr && received) EndRequestLine();
  if (root != nullptr) root->SetCurrentTransaction(previous);
  if (inSection && threads != nullptr && threads->HasOneCS() != 0) threads->EndCriticalSection(0, "DoWork");
  Statistics()->IncCSRequests();
  if (ret < 0 && ret != ZR_COMM_LINK_BROKEN) Statistics()->IncFailedCSRequests();
  ZrGetCurrentProcess() = nullptr;
  if (kill) KillProcess(process->GetPID());
  return result;
}

// ---- ZrClientWorkerThread

ZrClientWorkerThread::ZrClientWorkerThread(ZrMainServer* server, ZrProcess* process, ZrResourceWatcher* watcher)
    : ZrThread("Client", "ZrMainServer", 1),
      server_(server),
      communication_(process->GetCommunication()),
      process_(process) {
  // The server's destructor waits on this watcher, so it must be the one the server owns.
  resourceWatcher = watcher;
}

// Waits here, in the derived class, because the running thread still uses this object's members,
// which are gone once this destructor is done.
ZrClientWorkerThread::~ZrClientWorkerThread() { WaitForEnd(); }

void ZrClientWorkerThread::Init(void*) {
  InitZARNThread();
  name_ = new char[kLabelSize + 1];
  // Stands as the name if the client is no longer connected when the thread starts.
  std::snprintf(name_, kLabelSize + 1, "%s", "<dead client>");
  if (communication_ != nullptr && communication_->IsConnected() != 0)
    communication_->NamePartner(name_, kLabelSize);
  smp_debug* debugger = GetDebugger();
  if (debugger != nullptr && debugger->flags != 0 && server_->Console() != nullptr)
    *server_->Console() << static_cast<void*>(this) << " Serving for " << name_ << endl;
}

// Serves requests until DoWork returns nonzero. Setting result to 1 marks a regular end, which
// Cleanup reads.
void* ZrClientWorkerThread::Work(void*) {
  while (communication_ != nullptr) {
    if (server_->DoWork(process_) != 0) break;
  }
  result = 1;
  return reinterpret_cast<void*>(1);
}

void ZrClientWorkerThread::Cleanup(void*) {
  smp_debug* debugger = GetDebugger();
  if (debugger != nullptr && debugger->flags != 0 && server_->Console() != nullptr)
    *server_->Console() << static_cast<void*>(this) << " Cleanup for " << (name_ != nullptr ? name_ : "") << endl;
  delete[] name_;
  name_ = nullptr;
  // A thread that did not come to the end of Work has not dealt with its link, so the disconnect
  // is made here.
  if (result != 1 && communication_ != nullptr) server_->DoDisconnect(communication_);
  // Last, so that the disconnect still runs while the thread is set up for the runtime.
  DeinitZARNThread();
}

// ---- Thread status report

void ZrPrintThreadStatus() {
  ZrRoot* root = ZrBase::ZARN();
  smp_io* out = GetConsole();
  if (root == nullptr || out == nullptr) return;
  // The opens and closes of other threads change the list of bases under
  // the root's section: the report holds it, so that no base leaves
  // meanwhile.
  CSChecker guard("ZrPrintThreadStatus", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
  *out << "ZrThread Status Report :\n";
  // Databases, dictionaries, master dictionaries, workspaces.
  struct Pass {
    const char* heading;
    bool (*takes)(ZrBase* base);
  };
  static const Pass passes[] = {
      {"Database", [](ZrBase* b) { return b->IsDictionary() == 0 && b->IsWorkspace() == 0 && b->IsMasterDict() == 0; }},
      {"Dictionary", [](ZrBase* b) { return b->IsDictionary() != 0 && b->IsMasterDict() == 0; }},
      {"MasterDict", [](ZrBase* b) { return b->IsMasterDict() != 0; }},
      {"Workspace", [](ZrBase* b) { return b->IsWorkspace() != 0; }},
  };
  ZrBaseList& bases = root->GetBaseList();
  for (const Pass& pass : passes) {
    for (ZrBaseListEntry* entry = bases.First(); entry != nullptr; entry = ZrBaseList::Next(entry)) {
      ZrBase* base = entry->base;
      if (base == nullptr || !pass.takes(base)) continue;
      *out << "ZrThread Status Report for " << pass.heading << "(" << base->GetDbName() << ")\n";
      if (ZrThreadMgr* threads = base->ThreadMgr()) threads->PrintStatus();
    }
  }
  *out << "ZrThread Status Report for GLOBAL\n";
  if (ZrThreadMgr* threads = root->ThreadMgr()) threads->PrintStatus();
}
