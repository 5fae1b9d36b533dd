// The communication base and the transport's process-wide state: the start
// and stop of the transport with its pipe table under "allMXPipes" and its
// keep-alive thread, the opening of client pipes, the wrapping of accepted
// connections, and the dump of all pipes.
#include "communication.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "connection.h"
#include "job.h"
#include "mxpipe.h"
#include "neterrcodes.h"
#include "nettrace.h"
#include "pipethreads.h"
#include "protocol.h"
#include "socket.h"
#include "zrcond.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrmemfile.h"
#include "zrsystem.h"
#include "zrthrmgr.h"

namespace {

// The transport's state; changed only by Init and DeInit, which the users
// call one at a time (the module's context entry).
std::atomic<int32_t> initCount{0};
// Init sets this before the lock and the table are ready, so a true value alone does not prove
// that allMXPipes exists; DeInit and the dump test the pointer as well.
std::atomic<bool> initialized{false};
// Guards pipeTable. It is null before a successful Init and again after DeInit.
ZrCritSect* allMXPipes = nullptr;
// A null entry is a free one. Pipes still in the table when the transport stops are closed and
// deleted by DeInit.
MXPipe* pipeTable[Communication::kPipeTableSize];
ZrResourceWatcher* keepAliveWatcher = nullptr;
ZrKeepAliveThread* keepAliveThread = nullptr;
Condition* keepAliveCond = nullptr;

const int kPartnerText = 300;
// Starting value of the keep-alive priority; it stands when there is no configuration to ask.
const int32_t kNoPriority = -3;

// Holds "allMXPipes" for a scope.
class PipesGuard {
 public:
  // Init must have succeeded first, because the pointer is used without a test.
  PipesGuard() { allMXPipes->Begin(); }
  ~PipesGuard() { allMXPipes->Exit(); }
  PipesGuard(const PipesGuard&) = delete;
  PipesGuard& operator=(const PipesGuard&) = delete;
};

// Stores the pipe in the first free entry: its index, or -1.
int StoreInTable(MXPipe* pipe) {
  // The caller must hold "allMXPipes", otherwise two threads could pick the same free entry. The
  // lowest free index wins.
  for (int i = 0; i < Communication::kPipeTableSize; ++i) {
    if (pipeTable[i] == nullptr) {
      pipeTable[i] = pipe;
      return i;
    }
  }
  return -1;
}

}  // namespace

ZrCritSect* AllMXPipes() { return allMXPipes; }
MXPipe** PipeTable() { return pipeTable; }

void WakeKeepAlive() {
  // The test allows a call while no condition exists, before Init or after DeInit; it then does
  // nothing.
  if (keepAliveCond != nullptr) keepAliveCond->Set();
}

// ---- ZrCommUser

ZrCommUser::ZrCommUser() = default;
ZrCommUser::~ZrCommUser() = default;
int ZrCommUser::FlushAllPipes() { return 0; }
int ZrCommUser::HandleEvent() { return 0; }

// ---- Communication: the base answers

Communication::Communication(Connection* connection) : connection_(connection) {}
Communication::~Communication() = default;

int Communication::Release() { return 0; }

int Communication::IsEqual(const void* address, Protocol* protocol) {
  return connection_ != nullptr ? connection_->IsEqual(address, protocol) : 0;
}

int Communication::IsMyPartner(const char* host, const char* service, const char* protocolName) {
  void* address = nullptr;
  Protocol* protocol = nullptr;
  // A failure of Resolve is returned unchanged in place of the comparison's answer, so a nonzero
  // result does not by itself mean a match.
  int result = Resolve(host, service, protocolName, &address, &protocol);
  if (result == 0) {
    result = IsEqual(address, protocol);
    // The address goes back through the protocol that Resolve supplied, and only on the path where
    // Resolve succeeded.
    protocol->FreeAddress(&address);
  }
  NetTrace(NET_TRACE_PIPE_OPEN, "Communication::IsMyPartner ", service != nullptr ? service : "", "@",
           host != nullptr ? host : "", "/", protocolName != nullptr ? protocolName : "", " ", result);
  return result;
}

int Communication::IsConnected() { return state_ == kConnected ? 1 : 0; }

int Communication::NamePartner(char* buffer, int length) {
  if (IsConnected() && connection_ != nullptr && connection_->WriteSocket() != nullptr)
    return connection_->WriteSocket()->NamePartner(buffer, length);
  // Three characters and the terminator need 4 bytes; a shorter buffer is left untouched. The call
  // returns -2530 even when the placeholder was written, so callers that want just a text can
  // ignore the result.
  if (buffer != nullptr && length >= 4) std::strcpy(buffer, "???");
  return NET_INVALID_PARAMETER;
}

const char* Communication::NamePartnersHost() {
  if (IsConnected() && connection_ != nullptr && connection_->ReadSocket() != nullptr)
    return connection_->ReadSocket()->NamePartnersHost();
  return "not connected";
}

int Communication::Send(CommJob*, int) { return NET_NO_LINK; }
int Communication::Receive(CommJob*, int) { return NET_NO_LINK; }
int Communication::HasBeenReceived(uint32_t, uint32_t, int*) { return NET_NO_LINK; }

int Communication::ForceClose() {
  state_ = kClosed;
  return 0;
}

int Communication::HandleNetworkInput() {
  // One read into a local makes sure that the pointer tested is also the pointer called.
  ZrCommUser* user = user_;
  return user != nullptr ? user->HandleEvent() : 0;
}

int Communication::GetStat() {
  // 0 means connected, 3 closed by a thread, and 1 covers the remaining states, including the one
  // that ForceClose sets here.
  switch (state_) {
    case kConnected: return 0;
    case kClosedByThread: return 3;
    default: return 1;
  }
}

int Communication::SetProperty(int, void*, int32_t) { return NET_NOT_IMPLEMENTED; }
int Communication::GetProperty(int, void*, int32_t*) { return NET_NOT_IMPLEMENTED; }
int Communication::ControlCommand(int, void*, int) { return NET_NOT_IMPLEMENTED; }

uint32_t Communication::NextID() {
  // Restarts the counter at 2 from 0 or 65535. Starting from 0, the calls return 2, 3 and so on up
  // to 65534; that call leaves 65535 behind, so the next one returns 2 again. Identifiers
  // therefore repeat on a long-lived communication.
  if (nextId_ == 0 || nextId_ == 0xFFFF) nextId_ = 2;
  return nextId_++;
}

uint32_t Communication::AsyncID() { return kAsyncId; }

int Communication::defaultTimeoutHandler(Communication* communication, int direction) {
  // The partner's name is looked up only when the trace is on. The handler itself changes nothing
  // on the communication.
  if (NetTracing(NET_TRACE_PIPE)) {
    char partner[kPartnerText] = "";
    if (communication != nullptr) communication->NamePartner(partner, sizeof partner);
    NetTrace(NET_TRACE_PIPE, "Connection with ", static_cast<const char*>(partner), "timed out for ",
             direction == 1 ? "send" : "recv");
  }
  return 0;
}

int Communication::SetDefaultTimeout(Communication* communication, int32_t seconds) {
  if (communication == nullptr) return NET_NO_LINK;
  // Zero becomes one second; other values, such as -1 for no time-out, pass through unchanged.
  if (seconds == 0) seconds = 1;
  // Stored before the connection is tested, so the new value stays even when the call answers
  // NET_NO_LINK.
  communication->defaultTimeout_ = seconds;
  if (communication->connection_ == nullptr) return NET_NO_LINK;
  return communication->connection_->SetDefaultTimeout(seconds);
}

const char* Communication::ErrorString(int code) { return Socket::ErrorString(code); }

// ---- The transport's start and stop

std::atomic<int32_t>& Communication::InitCount() { return initCount; }
bool Communication::IsInitialized() { return initialized; }

int Communication::Init() {
  // Makes repeated calls harmless: Connect and UsePipe call Init each time, and only the first
  // successful one does the work.
  if (initialized) return 0;
  initCount = 1;
  initialized = true;
  // Counterpart of DeleteConnectionsLock at the end of DeInit.
  Connection::ConnectionsLock();
  NetTrace(NET_TRACE_PIPE, "Initializing MX Pipes");
  allMXPipes = ZrCritSect::MakeImplementation("allMXPipes");
  if (allMXPipes == nullptr) {
    initialized = false;
    initCount = 0;
    return 1;
  }
  for (MXPipe*& entry : pipeTable) entry = nullptr;

  int32_t priority = kNoPriority;
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
    config->Get("boostKeepAlive", priority, nullptr);
  keepAliveWatcher = new (std::nothrow) ZrResourceWatcher;
  keepAliveCond = Condition::MakeCondition("KeepAliveCond");
  // From here on a failure still returns 0: the transport then works without a keep-alive thread,
  // and only a missing "allMXPipes" makes Init fail.
  if (keepAliveWatcher == nullptr || keepAliveCond == nullptr) return 0;
  keepAliveThread = new (std::nothrow) ZrKeepAliveThread(keepAliveWatcher, keepAliveCond);
  if (keepAliveThread == nullptr) return 0;
  // Priority and flags are set before Start, so they are in place when the thread begins to run.
  keepAliveThread->priority = long2ZrThreadPriority(priority);
  if (GetDisableWin32PriorityBoost()) keepAliveThread->flags |= 1;
  if (keepAliveThread->Start(nullptr) != 0) {
    // A thread that did not start cannot delete itself, so it is deleted here. The null pointer
    // then keeps DeInit from waiting for it.
    delete keepAliveThread;
    keepAliveThread = nullptr;
  }
  return 0;
}

void Communication::DeInit() {
  if (!initialized || allMXPipes == nullptr) return;
  // The keep-alive thread has to end first, because the steps below delete the watcher, the pipes,
  // the lock and the condition.
  if (keepAliveThread != nullptr) {
    // Set before the condition is signalled, so that the woken thread finds the request to stop.
    keepAliveThread->stop = 1;
    keepAliveCond->Set();
    keepAliveWatcher->WaitForZero(ZR_WAIT_FOREVER);  // the thread deletes itself
    keepAliveThread = nullptr;
    ZrThreadSwitchWithDelay(250);
  }
  delete keepAliveWatcher;
  keepAliveWatcher = nullptr;
  allMXPipes->Begin();
  for (MXPipe*& entry : pipeTable) {
    if (entry == nullptr) continue;
    entry->ForceClose();
    delete entry;
    entry = nullptr;
  }
  // The lock is left before it is deleted; no other thread may be using the transport by now.
  allMXPipes->Exit();
  delete allMXPipes;
  allMXPipes = nullptr;
  delete keepAliveCond;
  keepAliveCond = nullptr;
  Connection::DeleteConnectionsLock();
  initialized = false;
  initCount = 0;
}

// ---- Opening pipes

int Communication::Connect(const char* host, const char* service, const char* protocolName,
                           Communication** communication, const char* serverName, int replication) {
  if (communication == nullptr) return NET_INVALID_PARAMETER;
  *communication = nullptr;
  if (host == nullptr || service == nullptr || protocolName == nullptr) return NET_INVALID_PARAMETER;
  // The first connection starts the transport. Any failure of Init is reported as out of memory.
  if (Init() != 0) return NET_OUT_OF_MEMORY;
  NetTrace(NET_TRACE_PIPE_OPEN, "MXP::Connect host=", host, " service=", service, " proto=", protocolName);
  Connection* connection = nullptr;
  // Connecting may take long, so it happens before the table's lock is taken and other pipes are
  // not held up.
  if (int result = Connection::Connect(host, service, protocolName, &connection)) {
    NetTrace(NET_TRACE_PIPE_FAULT, "error ", result);
    return result;
  }
  // Held until the return, so the free index found below is still free when the pipe is stored in
  // it.
  PipesGuard guard;
  int index = -1;
  for (int i = 0; i < kPipeTableSize && index < 0; ++i)
    if (pipeTable[i] == nullptr) index = i;
  if (index < 0) {
    NetTrace(NET_TRACE_PIPE_FAULT, "number of MXP reached");
    // This connection was made here, so every path that yields no pipe must free it.
    Connection::FreeConnection(&connection);
    return NET_OUT_OF_MEMORY;
  }
  int error = 0;
  auto* pipe = new (std::nothrow) MXPipe(connection, 1, true, host, serverName, replication, &error);
  if (pipe == nullptr) {
    NetTrace(NET_TRACE_PIPE_ALLOC, "no mxpipe created (OOM?) ");
    Connection::FreeConnection(&connection);
    return NET_OUT_OF_MEMORY;
  }
  pipeTable[index] = pipe;
  pipe->referenceCount_ = 1;
  // The owner is what gets called when a socket has input, so both sockets must lead to the new
  // pipe.
  if (connection->ReadSocket() != nullptr) connection->ReadSocket()->SetOwner(pipe);
  if (connection->WriteSocket() != nullptr) connection->WriteSocket()->SetOwner(pipe);
  NetTrace(NET_TRACE_PIPE, "MXP ", static_cast<void*>(pipe), " with conn ", static_cast<void*>(connection));
  *communication = pipe;
  // The constructor's error is returned while *communication already holds the pipe, so a caller
  // has to look at both.
  return error;
}

namespace {

// The common part of Use and UseSimple.
int UsePipe(Connection* connection, Communication** communication, bool withThreads) {
  if (Communication::Init() != 0) {
    if (communication != nullptr) *communication = nullptr;
    return NET_OUT_OF_MEMORY;
  }
  NetTrace(NET_TRACE_PIPE_OPEN, withThreads ? "MXP::Use socket=" : "MXP::UseSimple socket=",
           static_cast<void*>(connection));
  // Without a place for the result the call only starts the transport.
  if (communication == nullptr) return 0;
  *communication = nullptr;
  if (connection == nullptr) return 0;
  int error = 0;
  auto* pipe = new (std::nothrow) MXPipe(connection, 0, withThreads, nullptr, nullptr, 0, &error);
  if (pipe == nullptr) return NET_OUT_OF_MEMORY;
  // A pipe without threads is put into the connected state by hand.
  if (!withThreads) pipe->ForceConnectedState();
  pipe->SetReferenceCount(1);
  int index;
  {
    // The lock covers just the store; a pipe that found no room is deleted after the lock is
    // released.
    PipesGuard guard;
    index = StoreInTable(pipe);
  }
  if (index < 0) {
    // No room: the pipe goes again; the connection stays the caller's.
    NetTrace(NET_TRACE_PIPE_FAULT, "number of MXP reached");
    // Must come before the delete, so that the pipe's end leaves the caller's connection alone.
    pipe->KeepConnection();
    delete pipe;
    return NET_OUT_OF_MEMORY;
  }
  *communication = pipe;
  return error;
}

}  // namespace

int Communication::Use(Connection* connection, Communication** communication) {
  return UsePipe(connection, communication, true);
}

int Communication::UseSimple(Connection* connection, Communication** communication) {
  return UsePipe(connection, communication, false);
}

// ---- The dump of all pipes

void Communication::_Debug() {
  // All bits set, so the dump runs when any trace category is on.
  const uint32_t anyBit = 0xFFFFFFFF;
  if (!NetTracing(anyBit) || allMXPipes == nullptr) return;
  ZrDebugEvent event(NET_TRACE_PIPE);
  event << "max. number of MXP: " << static_cast<int>(kPipeTableSize) << endl;
  PipesGuard guard;
  for (int i = 0; i < kPipeTableSize; ++i) {
    MXPipe* pipe = pipeTable[i];
    if (pipe == nullptr) continue;
    char partner[kPartnerText] = "";
    pipe->NamePartner(partner, sizeof partner);
    event << "MXPipe[" << i << "] Connection=" << static_cast<void*>(pipe->GetConnection()) << " ("
          << static_cast<const char*>(partner) << ")" << endl;
    // The job lists are printed only for pipes that have threads.
    if (!pipe->HasThreads()) continue;
    event << "  waiting/ready: ";
    // Taken inside "allMXPipes", and left before SendCS is taken, so the two pipe locks are never
    // held together here. Code that nests these locks must keep the same order.
    pipe->ReadCS()->Begin();
    // Walks two lists in turn, the receive list itself and then its waiting list; the output does
    // not mark where one ends.
    for (ZrLinkedList* list : {static_cast<ZrLinkedList*>(pipe->ReceiveList()), &pipe->ReceiveList()->Waiting()}) {
      for (ZrLinkedListItem* item = list->First(); item != nullptr; item = item->Next()) {
        auto* job = static_cast<CommJob*>(item);
        event << "  [" << job->jobId << "/" << job->secondId << "," << job->Size() << ":"
              << Job::StrStatus(job->GetState()) << "] ";
      }
    }
    pipe->ReadCS()->Exit();
    event << endl << "  sending: ";
    pipe->SendCS()->Begin();
    for (ZrLinkedListItem* item = pipe->SendQueue()->First(); item != nullptr; item = item->Next()) {
      auto* job = static_cast<CommJob*>(item);
      event << "  [" << job->jobId << "/" << job->secondId << "," << job->position << "of " << job->Size()
            << "] ";
    }
    pipe->SendCS()->Exit();
    event << endl;
  }
  NetSend(event);
}
