// The replication agent: the change stream as replication operations to
// the target, the start in its modes, the creation of a replica, primary
// buffering and the mode changes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "zradmin.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrencdesc.h"
#include "zrcallbk.h"
#include "zrcomfac.h"
#include "zrconfiglookup.h"
#include "zrdbevents.h"
#include "zrdictvers.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrfileinfo.h"
#include "zrinform.h"
#include "zrparset.h"
#include "zrqasem.h"
#include "zrreplica.h"
#include "zrreplops.h"
#include "zrrepswitch.h"
#include "zrsessioncodes.h"
#include "zrroot.h"
#include "zrsyslog.h"
#include "zrthrmgr.h"

using namespace zrreplica;

namespace {

const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// A failure of the communication itself (-2501 to -2599: the link broke,
// timed out, found no partner), not an answer of the replica.
bool LostReplicaServer(int result) { return result <= -2501 && result >= -2599; }

// Executes operations over the replica base's connection.
class ZrConnectionReplicatorTarget : public ZrRemoteReplicatorTarget {
 public:
  explicit ZrConnectionReplicatorTarget(ZrBase* base) : base_(base) {}
  int Execute(ZrReplicationBaseOperation* operation) override {
    // Asked again at each call, so a base whose connection has gone yields kNotSupported here
    // instead of a stale pointer being used.
    ZrBaseConnection* connection = base_ != nullptr ? base_->GetBaseConnection() : nullptr;
    if (connection == nullptr) return kNotSupported;
    return connection->Execute(base_, operation);
  }

 private:
  ZrBase* base_;
};

// The calling thread runs without a current transaction while the agent
// forwards a change; the caller's comes back at the end.
class ContextSwitch {
 public:
  ContextSwitch() : root_(ZrBase::ZARN()) {
    // Nothing is switched when there is no root or the process runs without transaction behaviour.
    // The flag is needed because the saved transaction may itself be null and must still be put
    // back then.
    active_ = root_ != nullptr && root_->GetTransactionBehavior() != ZrNoTransactionBehavior;
    if (active_) saved_ = root_->SetCurrentTransaction(nullptr);
  }
  ~ContextSwitch() {
    if (active_) root_->SetCurrentTransaction(saved_);
  }
  ContextSwitch(const ContextSwitch&) = delete;
  ContextSwitch& operator=(const ContextSwitch&) = delete;

 private:
  ZrRoot* root_;
  bool active_ = false;
  ZrTransaction* saved_ = nullptr;
};

// Signals the test harness's semaphore, when one is installed, at a step
// of Init.
void SignalStep(ZrBase* base, int point) {
  // Without an installed semaphore this is a no-op, so the calls in Init have no effect in
  // ordinary operation.
  ZrQaSemaphore* semaphore = ZrQaSemaphore::GetSemaphore();
  if (semaphore == nullptr) return;
  semaphore->Release(point, base != nullptr ? base->CurrentTransactionResource() : nullptr);
}

}  // namespace

// The agent's exception callback: in the replica base's exception manager
// for the errors of the replica connection, and the messages of a replica's
// creation.
class ZrReplicaExceptionCallback : public ZrExceptionCallback {
 public:
  explicit ZrReplicaExceptionCallback(ZrReplicatorAgent* agent) : agent_(agent) {}
  // Errors of the replica connection arrive here and end in ConnectionError, which clears the
  // connected flag when the link breaks.
  int Error(int code) override { return agent_->ConnectionError(code); }
  int Information(ZrInformation& information) override {
    return agent_->Information(Text(information.text), information.code);
  }

 private:
  ZrReplicatorAgent* agent_;
};

// ---- ZrConcurrentThreadHandler

void ZrConcurrentThreadHandler::Enter() {
  std::lock_guard<std::mutex> guard(section_);
  ++useCount_;
}

// The decrement and the test happen under one lock, so of several leaving threads exactly one sees
// zero. That caller must destroy the agent, as CallDestructor and Init do.
bool ZrConcurrentThreadHandler::Leave() {
  std::lock_guard<std::mutex> guard(section_);
  return --useCount_ == 0;
}

int ZrConcurrentThreadHandler::GetUseCount() {
  std::lock_guard<std::mutex> guard(section_);
  return useCount_;
}

// ---- Sizes

int64_t ZrReplicatorAgent::TransmitLimit(uint32_t clusterSize, uint32_t clusterCount, int32_t percent, int32_t minKB) {
  // The count is divided by 100 before the multiplication, so files below 100 clusters give 0 and
  // the minimum decides. With 512-byte clusters, 1050 of them, 10 percent and 100 KB, the share is
  // 512 * 10 * 10 = 51200, and the floor of 102400 is returned.
  int64_t limit = static_cast<int64_t>(clusterSize) * static_cast<int64_t>(clusterCount / 100) * percent;
  const int64_t floor = static_cast<int64_t>(minKB) * 1024;
  return limit < floor ? floor : limit;
}

// Converts a file's clusters into units of 512 bytes with some room added; a cluster size of zero
// gives zero.
uint32_t ZrReplicatorAgent::InitSize(uint32_t clusterSize, uint32_t clusterCount) {
  if (clusterSize == 0) return 0;
  uint64_t blocks;
  if (clusterSize > 511) {
    // Here the reserve is two clusters: a size of 2048 and a count of 100 give 4 * 102 = 408. The
    // 64-bit arithmetic keeps the product from wrapping before the cap below.
    blocks = static_cast<uint64_t>(clusterSize / 512) * (static_cast<uint64_t>(clusterCount) + 2);
  } else {
    const uint64_t perBlock = 512 / clusterSize;
    // Small clusters share a unit, so the count is rounded up and the reserve is two units: size
    // 128 and count 10 give (10 + 3) / 4 = 3, plus 2 = 5.
    blocks = (clusterCount + perBlock - 1) / perBlock + 2;
  }
  // Saturates at the largest 32-bit value instead of wrapping to a small size.
  return blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
}

// ---- Life

ZrReplicatorAgent::ZrReplicatorAgent() : creation_(ZrDateTime::Null()), handler_(new ZrConcurrentThreadHandler()) {}

ZrReplicatorAgent::~ZrReplicatorAgent() {
  // Deinit clears both pointers, so this runs the shut-down only when Destroy or an earlier Deinit
  // has not done so.
  if (target_ != nullptr || replicaBase_ != nullptr) Deinit();
  delete target_;
  DropReplicaBase();
  delete descriptor_;
  delete handler_;
}

// Releases the agent, but only for a null argument; with an object it does nothing. The stop
// request comes before Leave so that an Init still in its long step can see it. In that case the
// count does not reach zero here, and Init destroys the agent at its end.
int ZrReplicatorAgent::CallDestructor(void* object) {
  if (object != nullptr) return 0;
  handler_->RequestStop();
  if (handler_->Leave()) Destroy();
  return 0;
}

void ZrReplicatorAgent::Destroy() {
  // The shut-down runs before the destruction, while the agent is whole.
  if (target_ != nullptr || replicaBase_ != nullptr) Deinit();
  // No member may be touched after this, by this method or by its callers.
  delete this;
}

bool ZrReplicatorAgent::EndOfStep() { return handler_->Leave(); }

// ---- The environment

int ZrReplicatorAgent::HasTransactionBehaviour() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior;
}

ZrBase* ZrReplicatorAgent::PrimaryBase() { return switch_ != nullptr ? switch_->GetBase() : nullptr; }

int ZrReplicatorAgent::GetStamps(ZrDateTime& time, uint32_t& tid, uint32_t& sid) {
  if (switch_ == nullptr) return kNoTarget;
  return switch_->GetModificationStamps(time, tid, sid);
}

// The switch's creation time wins; the one passed to Init serves when no switch is set.
ZrDateTime ZrReplicatorAgent::GetCreation() {
  return switch_ != nullptr ? switch_->GetCreationTime() : creation_;
}

ZrEncryption* ZrReplicatorAgent::GetEncryption() { return switch_ != nullptr ? switch_->GetEncryption() : nullptr; }

int ZrReplicatorAgent::ConnectReplica() {
  const char* server = Text(replicaServer_);
  // An agent without a server name, or with the name "LOCAL", gets kNoBase without a connection
  // attempt.
  if (*server == '\0' || std::strcmp(server, "LOCAL") == 0) return kNoBase;
  return ConnectReplicaServer();
}

// Creates the base once and returns the same one until DropReplicaBase. The callback is installed
// before any connect, so that errors of the connect itself already reach the agent.
ZrBase* ZrReplicatorAgent::MakeReplicaBase() {
  if (replicaBase_ != nullptr) return replicaBase_;
  replicaBase_ = new (std::nothrow) ZrBase();
  if (replicaBase_ == nullptr) return nullptr;
  if (exceptionCallback_ == nullptr) exceptionCallback_ = new (std::nothrow) ZrReplicaExceptionCallback(this);
  ZrExcMgr* hub = replicaBase_->GetExcMgr(0);
  if (hub != nullptr) hub->SetExceptionCallback(exceptionCallback_);
  return replicaBase_;
}

void ZrReplicatorAgent::DropReplicaBase() {
  if (replicaBase_ != nullptr) {
    ZrExcMgr* hub = replicaBase_->GetExcMgr(0);
    // The callback is taken out of the exception manager before the base is deleted, and freed
    // only after that, so the base never holds a pointer to a freed callback while it is
    // destroyed.
    if (hub != nullptr) hub->SetExceptionCallback(nullptr);
    delete replicaBase_;
    replicaBase_ = nullptr;
  }
  delete exceptionCallback_;
  exceptionCallback_ = nullptr;
}

int ZrReplicatorAgent::ConnectionError(int code) {
  // Only the flag changes here. StartPrimaryBuffering and GetUserState read it later to tell a
  // lost replica from a connected one.
  if (code == ERR_ZR_LINK_BROKEN) connected_ = 0;
  return 0;
}

ZrExcept* ZrReplicatorAgent::ReplicaExcept() { return replicaBase_ != nullptr ? replicaBase_->GetExcept() : nullptr; }

int ZrReplicatorAgent::ConnectReplicaServer() {
  if (MakeReplicaBase() == nullptr) return kNoMemory;
  // Set before Connect, because the exception callback may clear it during the call when the link
  // breaks. Setting it afterwards would overwrite that.
  connected_ = 1;
  int result = replicaBase_->Connect(replicaServer_);
  // The secure channel that the configuration names for the replica server.
  if (result >= 0) {
    const int secured = replicaBase_->HandleCommEncryption(nullptr);
    // A failure to secure the channel fails the whole connect, and the connection is closed below
    // instead of being used unsecured.
    if (secured < 0) result = secured;
  }
  if (result < 0) {
    replicaBase_->Disconnect();
    connected_ = 0;
  }
  return result;
}

void ZrReplicatorAgent::DisconnectReplicaServer() {
  if (replicaBase_ != nullptr) replicaBase_->Disconnect();
  connected_ = 0;
}

ZrRemoteReplicatorTarget* ZrReplicatorAgent::MakeRemoteTarget(int& result) {
  if (replicaBase_ == nullptr || replicaBase_->GetBaseConnection() == nullptr) {
    result = kNotSupported;
    return nullptr;
  }
  ZrRemoteReplicatorTarget* target = new (std::nothrow) ZrConnectionReplicatorTarget(replicaBase_);
  result = target != nullptr ? 0 : kNoMemory;
  return target;
}

int ZrReplicatorAgent::CreateReplicaDatabase() {
  ZrBaseConnection* connection = replicaBase_ != nullptr ? replicaBase_->GetBaseConnection() : nullptr;
  if (connection == nullptr || descriptor_ == nullptr) return kNotSupported;
  uint32_t sizes[4] = {0, 0, 0, 0};
  ZrParameterSet parameters(8);
  char number[16];
  // The sizes are optional: when they cannot be read, the replica is created without these four
  // parameters.
  if (FileInfo(sizes[0], sizes[1], sizes[2], sizes[3]) == 0) {
    const char* keys[4] = {"dataClusterSize", "dataInitSize", "indexClusterSize", "indexInitSize"};
    for (int file = 0; file < 2; ++file) {
      // The array holds data size, data count, index size and index count, so file 0 uses entries
      // 0 and 1, and file 1 uses entries 2 and 3. The key array is laid out the same way.
      const uint32_t size = sizes[2 * file];
      std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(size));
      parameters.Set(ZrString(keys[2 * file]), ZrString(number));
      std::snprintf(number, sizeof number, "%lu",
                    static_cast<unsigned long>(InitSize(size, sizes[2 * file + 1])));
      parameters.Set(ZrString(keys[2 * file + 1]), ZrString(number));
    }
  }
  parameters.Set(ZrString("suppressFullInit"), ZrString("1"));
  const int informed = Information("Creating replica database", 0);
  // A stop asked for by the user or the service ends the creation here, before anything exists on
  // the replica server.
  if (informed < 0) return informed;
  // The copy's progress and messages reach the primary base's exception
  // object through the agent.
  class Progressing : public ZrActionCallback {
   public:
    explicit Progressing(ZrReplicatorAgent* agent) : agent_(agent) {}
    int ActionPending(int percent) override { return agent_->Progress(percent); }

   private:
    ZrReplicatorAgent* agent_;
  };
  // Both callback objects live on this stack frame and are valid only for the duration of the
  // CreateReplica call.
  Progressing progress(this);
  ZrReplicaExceptionCallback messages(this);
  const int result = connection->CreateReplica(PrimaryBase(), descriptor_, &parameters, &progress, &messages, target_);
  // A communication layer that does not drive the target: the replica
  // exists now, so the target buffers and the pending init goes out.
  if (result >= 0 && target_ != nullptr && target_->GetState() == ZrReplicatorTarget::kCreating) {
    target_->SetState(ZrReplicatorTarget::kBuffering);
    const int sent = target_->SendPendingInit();
    if (sent < 0) return sent;
  }
  return result;
}

// Needs the live connection, which is why ShutDown calls it before it disconnects.
int ZrReplicatorAgent::RemoveReplicaDatabase() {
  ZrBaseConnection* connection = replicaBase_ != nullptr ? replicaBase_->GetBaseConnection() : nullptr;
  if (connection == nullptr || descriptor_ == nullptr) return kNotSupported;
  return connection->DeleteDatabase(descriptor_->GetBaseName(), nullptr);
}

ZrPersistentOperationQueue* ZrReplicatorAgent::NewPersistentQueue() {
  return new (std::nothrow) ZrReplicaLogQueue(nullptr);
}

int ZrReplicatorAgent::GetOwnDescriptor(ZrReplicatorDesc& descriptor) {
  if (switch_ == nullptr) return kNoBase;
  uint32_t index = 0xFFFFFFFFu;
  descriptor.SetAgentId(agentId_);
  return switch_->GetReplicationAgent(index, descriptor);
}

int ZrReplicatorAgent::ModifyThroughSwitch(ZrReplicatorDesc& descriptor, uint32_t kind) {
  if (switch_ == nullptr) return kNoBase;
  return switch_->ModReplicationAgent(descriptor, kind);
}

// Fills in the current stamps of the database; tid and sid stay 0 when there is no switch to ask.
void ZrReplicatorAgent::WriteEvent(const char* caller, int code) {
  ZrDateTime time = ZrDateTime::Null();
  uint32_t tid = 0;
  uint32_t sid = 0;
  GetStamps(time, tid, sid);
  WriteEvent(caller, code, tid, sid);
}

void ZrReplicatorAgent::WriteEvent(const char* caller, int code, uint32_t tid, uint32_t sid) {
  ZrAdmin* admin = switch_ != nullptr ? switch_->GetAdmin() : nullptr;
  // Without an admin object the event is dropped silently, so callers need not check for one.
  if (admin == nullptr) return;
  ZrString server = replicaServer_;
  ZrString database = descriptor_ != nullptr ? descriptor_->GetBaseName() : ZrString();
  ZrReplicationEvent event(ZrString(caller), ZrString(""), agentId_, tid, sid, code, 0, server, database, qos_, 0,
                           ZrString("<QoS>"), 0, 0, 0, ZrDateTime().Now());
  admin->Dispatch(&event);
}

// Keeps the message in the agent's list and passes it to the primary base's exception object. The
// result is kStopped when that object asks for a stop or the service has stopped, which is how a
// user interrupts the creation.
int ZrReplicatorAgent::Information(const char* text, int result) {
  std::lock_guard<std::mutex> guard(messagesLock_);
  std::string line = text;
  // Only the stored line carries the code, as in "text (-5)". The exception object receives the
  // text and the code separately.
  if (result != 0) line += " (" + std::to_string(result) + ")";
  messages_.push_back(line);
  ZrExcept* except = primary_ != nullptr ? primary_->GetExcept() : nullptr;
  bool stop = false;
  if (except != nullptr) {
    ZrInformation information(result, ZrString(text), ZrString());
    stop = except->Information(information) != 0;
  }
  return stop || ZARN_Service_hasStopped() != 0 ? kStopped : 0;
}

// Passes the percentage on and, like Information, answers kStopped when the callback or the
// service wants an end.
int ZrReplicatorAgent::Progress(int percent) {
  ZrExcept* except = primary_ != nullptr ? primary_->GetExcept() : nullptr;
  const bool stop = except != nullptr && except->ActionPending(static_cast<short>(percent)) != 0;
  return stop || ZARN_Service_hasStopped() != 0 ? kStopped : 0;
}

int ZrReplicatorAgent::DataFileInfo(uint32_t& clusterSize, uint32_t& clusterCount) {
  uint32_t indexSize = 0;
  uint32_t indexCount = 0;
  return FileInfo(clusterSize, clusterCount, indexSize, indexCount);
}

int ZrReplicatorAgent::FileInfo(uint32_t& dataSize, uint32_t& dataCount, uint32_t& indexSize, uint32_t& indexCount) {
  // Cleared first, so a caller that goes on after a failure sees zeros and not old values.
  dataSize = dataCount = indexSize = indexCount = 0;
  ZrAdmin* admin = switch_ != nullptr ? switch_->GetAdmin() : nullptr;
  if (admin == nullptr) return kNotServed;
  ZrFileInfo data;
  ZrFileInfo index;
  const int result = admin->DatabaseFileInfo(&data, &index);
  if (result < 0) return result;
  // The clusters up to the logical end of each file.
  dataSize = data.clusterSize;
  dataCount = data.totalClusters;
  indexSize = index.clusterSize;
  indexCount = index.totalClusters;
  return 0;
}

int ZrReplicatorAgent::RecoveryEnabled() {
  ZrBase* base = PrimaryBase();
  if (base == nullptr) return 0;
  ZrParameterSet parameters(2);
  const int result = base->RecoveryState(parameters);
  // A state that cannot be read counts as recovery switched off.
  if (result == -2257 || result < 0) return 0;
  unsigned short enabled = 0;
  return parameters.Find(ZrString("enableRecovery"), enabled) == 0 && enabled != 0;
}

ZrEncryptionDesc* ZrReplicatorAgent::PrimaryEncryptionDesc() {
  ZrBase* base = PrimaryBase();
  ZrBaseImpl* impl = base != nullptr ? base->GetBaseImpl() : nullptr;
  return impl != nullptr ? impl->GetEncryptionDesc() : nullptr;
}

// Completes an init with what only this agent knows: its id, the encryption description and the
// schema stamps. BuildInit calls it before cloning, so the clone is made from the completed
// operation.
void ZrReplicatorAgent::FillInit(ZrReplicationInitOperation& operation) {
  operation.agentId = agentId_;
  // The replica opens its copy of an enciphered database with the
  // primary's description; an init read back from a replica log carries
  // none, so every init gets it here.
  ZrEncryptionDesc* own = PrimaryEncryptionDesc();
  if (own != nullptr) {
    auto* copy = new (std::nothrow) ZrEncryptionDesc(*own);
    if (copy != nullptr) {
      // An earlier description is freed only if the operation owned it. The new copy is marked as
      // owned, so it is released with the operation. When the copy cannot be allocated, the
      // operation keeps what it had.
      if ((operation.encryptionOwned & ZR_REPL_OWNS) != 0) delete operation.encryption;
      operation.encryption = copy;
      operation.encryptionOwned |= ZR_REPL_OWNS;
    }
  }
  if (switch_ == nullptr) return;
  ZrDictVersInfo info;
  if (switch_->GetDictVersInfo(info) == 0) {
    operation.schemaCreated = info.time1;
    operation.schemaModified = info.time2;
    operation.schemaRevision = info.version1;
  }
}

// Looks under the database's logical name, then at the top level, and in the descriptor's own
// parameters last and only if the caller asks for that. False means that no place had the key.
bool ZrReplicatorAgent::ConfigLong(const char* key, int32_t& value, bool fromDescriptor) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  ZrBase* base = PrimaryBase();
  if (config != nullptr) {
    const char* path[] = {"databases", base != nullptr ? Text(base->GetLogicalName()) : "", nullptr};
    if (config->Get(key, value, path) == 0 || config->Get(key, value, nullptr) == 0) return true;
  }
  if (fromDescriptor && descriptor_ != nullptr && descriptor_->GetParameters() != nullptr)
    return descriptor_->GetParameters()->Find(ZrString(key), value) == 0;
  return false;
}

namespace {
// Long steps of this thread whose caller held no writer lock (a server's
// open of the database calls Init without it): nothing was given up, so
// nothing is taken back at their end. The steps nest on their thread.
// The count lies in the static thread-local block, as the transport's
// thread state does: a thread's first step allocates no block of this
// module through the dynamic loader, whose blocks of a loaded module the
// address sanitizer's leak check misread at the process's end and died on.
thread_local int releasesWithoutLock __attribute__((tls_model("initial-exec"))) = 0;
}  // namespace

// Gives up whichever lock the caller holds so that others can work during a long step. Each call
// must be paired with TakeCallerLock on the same thread, because the count of steps without a lock
// is kept per thread.
void ZrReplicatorAgent::ReleaseCallerLock(const char* name) {
  if (threadMgr_ == nullptr) return;
  if (threadMgr_->HasOneCS()) {
    threadMgr_->EndCriticalSection(0, name);
  } else if (threadMgr_->HoldsWriter()) {
    threadMgr_->EndWriter(name, 0);
  } else {
    ++releasesWithoutLock;
  }
}

void ZrReplicatorAgent::TakeCallerLock(const char* name) {
  if (threadMgr_ == nullptr) return;
  if (threadMgr_->HasOneCS()) {
    threadMgr_->BeginCriticalSection(0, name);
  } else if (releasesWithoutLock > 0) {
    --releasesWithoutLock;
  } else {
    threadMgr_->BeginWriter(name, 0);
  }
}

// A transmit pass takes the single critical section when the thread manager works with one, else a
// reader lock. ReleasePassLock has to mirror this choice.
void ZrReplicatorAgent::TakePassLock() {
  if (threadMgr_ == nullptr) return;
  if (threadMgr_->HasOneCS()) threadMgr_->BeginCriticalSection(0, "ZrReplicatorAgent::TransmitBufferedOperations");
  else threadMgr_->BeginReader("ZrReplicatorAgent::TransmitBufferedOperations");
}

void ZrReplicatorAgent::ReleasePassLock() {
  if (threadMgr_ == nullptr) return;
  if (threadMgr_->HasOneCS()) threadMgr_->EndCriticalSection(0, "ZrReplicatorAgent::TransmitBufferedOperations");
  else threadMgr_->EndReader("ZrReplicatorAgent::TransmitBufferedOperations");
}

// ---- The change stream

void ZrReplicatorAgent::Track(int result) {
  // Keeps the first error of a transaction. Results of 0, 5, -3 and -7 in a row leave 0, 5, -3 and
  // again -3: a negative value replaces zero or a positive one, but not an earlier negative one.
  if (transactionResult_ == 0 || (result < 0 && transactionResult_ >= 0)) transactionResult_ = result;
}

int ZrReplicatorAgent::Send(ZrReplicationBaseOperation& operation) {
  if (target_ == nullptr) return kNoTarget;
  // Has to stay in scope until ForwardOperation returns; its destructor puts the caller's
  // transaction back.
  ContextSwitch context;
  return target_->ForwardOperation(&operation);
}

int ZrReplicatorAgent::Started(uint32_t tid, uint32_t sid) {
  if (target_ == nullptr) return kNoTarget;
  // A transaction starts without the result of the one before.
  transactionResult_ = 0;
  ZrReplicationStartedOperation operation(tid, sid);
  const int result = Send(operation);
  Track(result);
  return result;
}

// The point where the primary learns whether the replica kept up: errors collected since Started
// come back from here, before the primary has committed.
int ZrReplicatorAgent::StartCommitting(uint32_t tid, uint32_t sid) {
  if (target_ == nullptr) return kNoTarget;
  // An error of an asynchronous stream that the replica reported since
  // (on the replica connection, as its server's 0x6006 job) is this
  // transaction's.
  if (transactionResult_ == 0 && (qos_ & (kLazy | kConfirmedDeferred)) != 0) {
    ZrExcept* except = ReplicaExcept();
    if (except != nullptr) transactionResult_ = except->TakePendingAsyncError();
  }
  ZrReplicationAsyncStartCommittingOperation operation(tid, sid);
  const int sent = Send(operation);
  // A failed send is returned at once. A positive send result gives way to a recorded error: with
  // 1 sent and -7 recorded, the caller gets -7.
  if (sent != 0 && !(sent > 0 && transactionResult_ < 0)) return sent;
  const int result = transactionResult_;
  // Handed over once, so the same error is not reported again for the next transaction.
  transactionResult_ = 0;
  return result;
}

// Sends one of three operations according to the mode; kLazy is tested first and wins when both
// mode flags are set. Without a target the commit counts as done, whereas Started and
// StartCommitting return kNoTarget.
int ZrReplicatorAgent::Committed(uint32_t tid, uint32_t sid) {
  if (target_ == nullptr) return 0;
  int result;
  if ((qos_ & kLazy) != 0) {
    ZrReplicationAsyncCommittedOperation operation(tid, sid);
    result = Send(operation);
  } else if ((qos_ & kConfirmedDeferred) != 0) {
    const int state = target_->GetState();
    // The value is 1 while the target is creating, buffering or halted, and 0 in its other states,
    // such as online.
    const uint16_t now = state == ZrReplicatorTarget::kCreating || state == ZrReplicatorTarget::kBuffering ||
                         state == ZrReplicatorTarget::kHalted;
    ZrReplicationDeferredCommittedOperation operation(tid, sid, now);
    result = Send(operation);
  } else {
    ZrReplicationCommittedOperation operation(tid, sid);
    result = Send(operation);
  }
  Track(result);
  return result;
}

int ZrReplicatorAgent::Aborted(uint32_t tid, uint32_t sid) {
  if (target_ == nullptr) return 0;
  ZrReplicationAbortedOperation operation(tid, sid);
  const int result = Send(operation);
  // An aborted transaction takes its recorded error with it.
  transactionResult_ = 0;
  return result;
}

// Like the other data operations below, it wraps its arguments in an operation on the stack and
// returns what Send gives, without recording it through Track.
int ZrReplicatorAgent::StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) {
  ZrReplicationStoreBufferOperation operation(tid, sid, ref, image, length);
  return Send(operation);
}

int ZrReplicatorAgent::DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) {
  ZrReplicationDeleteBufferOperation operation(tid, sid, ref, depthMode);
  return Send(operation);
}

int ZrReplicatorAgent::IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                   ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  ZrReplicationIndexMemberOperation operation(tid, sid, ref, indexName, keys, data);
  return Send(operation);
}

int ZrReplicatorAgent::UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                     ZrIndexDataStream* data) {
  ZrReplicationUnIndexMemberOperation operation(tid, sid, ref, indexName, data);
  return Send(operation);
}

int ZrReplicatorAgent::RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) {
  ZrReplicationRepairUpdateOperation operation(tid, sid, ref, image, length);
  return Send(operation);
}

int ZrReplicatorAgent::RepairDelete(uint32_t tid, uint32_t sid, const ZrRef& ref) {
  ZrReplicationRepairDeleteOperation operation(tid, sid, ref);
  return Send(operation);
}

int ZrReplicatorAgent::UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) {
  if (target_ == nullptr) return kNoTarget;
  ZrReplicationUpdateDBIdxDescListOperation operation(tid, sid, switch_ != nullptr ? switch_->GetAdmin() : nullptr,
                                                      list, options);
  return Send(operation);
}

int ZrReplicatorAgent::SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) {
  ZrReplicationSetFirstUserSurrOperation operation(tid, sid, id);
  return Send(operation);
}

int ZrReplicatorAgent::StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                           uint32_t length) {
  ZrReplicationStoreInternalRecordOperation operation(tid, sid, recordType, image, length);
  return Send(operation);
}

int ZrReplicatorAgent::SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  // Without a target the stamp is skipped and reported as success, where Send alone would return
  // kNoTarget.
  if (target_ == nullptr) return 0;
  ZrReplicationSetModifyStampOperation operation(tid, sid, time);
  return Send(operation);
}

// ---- Init operations

ZrReplicationInitOperation* ZrReplicatorAgent::BuildInit(uint32_t tid, uint32_t sid, const ZrDateTime& modification,
                                                         uint32_t mode, uint32_t flags) {
  ZrReplicationInitOperation operation(tid, sid, GetCreation(), modification, qos_,
                                       descriptor_ != nullptr ? descriptor_->GetBaseName() : ZrString(),
                                       RecoveryEnabled(), nullptr, mode == kModeCreate ? 1 : 0, flags);
  FillInit(operation);
  // The local operation ends with this method, so a clone is returned, and the caller owns it.
  ZrShellOperation* clone = operation.Clone(1);
  ZrReplicationInitOperation* init = clone != nullptr ? clone->cast2ReplicationOperation() != nullptr
                                                            ? clone->cast2ReplicationOperation()
                                                                  ->cast2ZrReplicationInitOperation()
                                                            : nullptr
                                                      : nullptr;
  if (init == nullptr) {
    // Covers both a failed clone, where delete does nothing, and one that does not cast to an init
    // operation.
    delete clone;
    return nullptr;
  }
  init->owner = switch_;
  return init;
}

int ZrReplicatorAgent::WriteInitToBuffer(const ZrDateTime& time, uint32_t tid, uint32_t sid, uint32_t flags) {
  if (target_ == nullptr || target_->GetBufferLog() == nullptr) return kNotSupported;
  std::unique_ptr<ZrReplicationInitOperation> init(BuildInit(tid, sid, time, kModeBuffering, flags));
  if (!init) return kNoMemory;
  const int result = target_->GetBufferLog()->Append(init.get());
  // An init that the log's dump does not serve is reported as kUnknownInit, the same code that
  // Init uses for a replica server that does not know the operation.
  return result == kNotServed ? kUnknownInit : result;
}

int ZrReplicatorAgent::SendDeinitOperation() {
  if (target_ == nullptr) return 0;
  ZrDateTime time = ZrDateTime::Null();
  uint32_t tid = 0;
  uint32_t sid = 0;
  GetStamps(time, tid, sid);
  ZrBase* base = PrimaryBase();
  // The highest bit is added to the mode flags when the agent was disabled for good, so the
  // receiver can tell that from an ordinary shut-down.
  ZrReplicationDeinitOperation deinit(tid, sid, GetCreation(), time,
                                      qos_ | (permanentlyDisabled_ != 0 ? 0x80000000u : 0u),
                                      base != nullptr ? base->GetLogicalName() : ZrString());
  return target_->SendDeinit(&deinit);
}

// Asks through a temporary queue object, which is released again without opening the log. An error
// from the availability check counts as no log; only a missing base or lack of memory is reported
// as an error.
int ZrReplicatorAgent::BufferLogExists() {
  ZrBase* base = PrimaryBase();
  if (base == nullptr) return kNoBase;
  ZrPersistentOperationQueue* queue = NewPersistentQueue();
  if (queue == nullptr) return kNoMemory;
  const int available = queue->IsAvailable(base, bufferLogName_);
  queue->Release();
  return available == 1 ? 1 : 0;
}

bool ZrReplicatorAgent::ChangeDefaultStandby() {
  // The preset applies when no configuration has the key: the standby flag is then changed by
  // default.
  int32_t value = 1;
  ConfigLong("changeDefaultStandby", value, true);
  return value != 0;
}

// Flags of kStandby and kSynchronise become kBufferingActive alone, or keep kStandby as well when
// changeDefaultStandby is configured as 0.
void ZrReplicatorAgent::AdjustStandbyForBuffering(uint32_t& flags) {
  flags &= ~kSynchronise;
  flags |= kBufferingActive;
  if ((flags & kStandby) != 0 && ChangeDefaultStandby()) flags &= ~kStandby;
}

// ---- Init

int ZrReplicatorAgent::Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid,
                            uint32_t sid, const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode,
                            uint32_t) {
  // 1.
  if (!HasTransactionBehaviour()) return kNoBehaviour;
  if (descriptor == nullptr) return kNotSupported;
  const bool probe = (mode & kModeProbe) != 0;
  // Create wins over buffering when both bits are set, and neither bit means a normal start.
  uint32_t m = (mode & kModeCreate) != 0 ? kModeCreate : (mode & kModeBuffering) != 0 ? kModeBuffering : kModeNormal;
  // 2.
  creation_ = creation;
  switch_ = replicatorSwitch;
  delete descriptor_;
  descriptor_ = new ZrReplicatorDesc(*descriptor);
  primary_ = PrimaryBase();
  replicaServer_ = descriptor->GetServerName();
  agentId_ = descriptor->GetAgentId();
  bufferLogName_ = ZrReplicaLogName(replicaServer_, agentId_);
  qos_ = descriptor->GetFlags();
  if (primary_ != nullptr && threadMgr_ == nullptr) threadMgr_ = primary_->ThreadMgr();
  // 3.
  delete target_;
  target_ = new ZrReplicatorTarget(primary_, qos_, this);
  // 4.
  const int exists = BufferLogExists();
  if (exists < 0) {
    target_->SetState(ZrReplicatorTarget::kDisabled);
    return exists;
  }
  uint32_t flags = descriptor->GetFlags();
  if (exists == 1) {
    // An existing log still holds changes for a replica, so an explicit create or buffering start
    // is refused instead of mixing new changes into it.
    if (m == kModeCreate || m == kModeBuffering) {
      target_->SetState(ZrReplicatorTarget::kDisabled);
      return kLogExists;
    }
    // A normal start that finds a log goes on buffering, because changes sent directly now would
    // overtake those still in the log.
    m = kModeBuffering;
    AdjustStandbyForBuffering(flags);
  }
  // 5.
  if (MakeReplicaBase() == nullptr) {
    target_->SetState(ZrReplicatorTarget::kDisabled);
    return kNoMemory;
  }
  // 6. A replica that cannot be reached in a buffered scenario: the
  // changes go to the buffer log.
  auto bufferForTheLostReplica = [&] {
    m = kModeBuffering;
    AdjustStandbyForBuffering(flags);
    WriteEvent("ZrReplicatorAgent::InitReplicaServerAndSetBufferingOnFault", kEventBuffering);
  };
  // The connection is tried this early so that a failure can still choose the buffering branch
  // below. A probe does not connect.
  if (m == kModeNormal && (qos_ & kBufferedScenario) != 0 && !probe) {
    if (ConnectReplica() < 0) bufferForTheLostReplica();
  }
  // 7.
  if (probe) return 0;
  int result = 0;
  bool initSent = false;
  bool replicaCreated = false;
  // 8.
  if (m == kModeCreate || m == kModeBuffering) {
    result = target_->OpenBufferLog(primary_, bufferLogName_, 0);
    // A log that an earlier process left may hold transactions the database
    // lost when that process ended: they go before the log grows, or the
    // replica would receive them ahead of the database's own transactions
    // of the same tids. A log that cannot be read back is left as it is.
    if (result >= 0 && exists == 1) {
      // The cut is particular to the log queue and not part of the general queue interface, hence
      // the cast. Its result is ignored, so a failed cut does not stop the start.
      if (auto* log = dynamic_cast<ZrReplicaLogQueue*>(target_->GetBufferLog())) log->CutToDatabase(tid);
    }
    if (result >= 0 && m == kModeCreate) result = target_->CreateInitInlet(tid, sid, modification);
    if (result >= 0) {
      target_->SetState(m == kModeCreate ? ZrReplicatorTarget::kCreating : ZrReplicatorTarget::kBuffering);
      if (m == kModeBuffering) {
        result = WriteInitToBuffer(modification, tid, sid, 1);
        // Tells the failure path below that a deinit has to follow the init already written.
        if (result >= 0) initSent = true;
      } else {
        // In create mode the init cannot go out yet, since the replica does not exist. The target
        // holds it until the creation has got far enough; CreateReplicaDatabase sends it if the
        // communication layer has not.
        ZrReplicationInitOperation* init = BuildInit(tid, sid, modification, m, 0);
        if (init == nullptr) result = kNoMemory;
        else target_->SetPendingInit(init);
      }
    }
  }
  // 9.
  const bool longStep = m != kModeNormal;
  // The flag was fixed before the normal branch below, which can still change the mode to
  // buffering. Testing the mode again at the end would then take a lock that was not released and
  // leave a count that was not entered.
  if (longStep) {
    handler_->Enter();
    ReleaseCallerLock("ZrReplicatorAgent::Init");
  }
  // 10, 12.
  SignalStep(primary_, 0x9001);
  // A buffered scenario may have connected in step 6 already, and buffering needs no connection at
  // all.
  if (result >= 0 && m != kModeBuffering && connected_ == 0) {
    result = ConnectReplica();
    if (result >= 0) SignalStep(primary_, 0x9002);
  }
  if (result >= 0 && m == kModeCreate) {
    result = CreateReplicaDatabase();
    if (result >= 0) {
      replicaCreated = true;
      SignalStep(primary_, 0x9003);
    }
  }
  if (result >= 0 && m == kModeNormal) {
    std::unique_ptr<ZrReplicationInitOperation> init(BuildInit(tid, sid, modification, m, 0));
    ZrRemoteReplicatorTarget* remote = nullptr;
    result = init ? target_->RemoteTarget(remote) : kNoMemory;
    // The init goes straight to the remote target and not through ForwardOperation, because the
    // target is not online yet. Its answer decides whether the agent may go online.
    if (result >= 0) result = remote->Execute(init.get());
    if (result == kNotServed) result = kUnknownInit;
    if (result >= 0) {
      initSent = true;
      SignalStep(primary_, 0x9004);
    } else if ((qos_ & kBufferedScenario) != 0 && LostReplicaServer(result)) {
      // The replica server went between the connection and the init's
      // answer: in a buffered scenario that is a replica that cannot be
      // reached, as when the connection fails, and the changes go to the
      // buffer log instead of nowhere.
      DisconnectReplicaServer();
      // The remote target executes over the connection just closed, so it is dropped too before
      // buffering begins.
      target_->DropRemoteTarget();
      bufferForTheLostReplica();
      result = target_->OpenBufferLog(primary_, bufferLogName_, 0);
      if (result >= 0) {
        target_->SetState(ZrReplicatorTarget::kBuffering);
        result = WriteInitToBuffer(modification, tid, sid, 1);
        if (result >= 0) initSent = true;
      }
    }
  }
  // 11.
  if (result >= 0 && m == kModeCreate) {
    // CallDestructor may have run while the creation went on without the lock. The buffered
    // changes are then not transmitted, and the start fails.
    if (handler_->IsStopRequested()) result = kStopRequested;
    else result = TransmitBufferedOperations(0, 0);
    if (result >= 0) SignalStep(primary_, 0x9005);
    Information(result < 0 ? "Creating replica database failed" : "Creating replica database finished", result);
  }
  if (longStep) TakeCallerLock("ZrReplicatorAgent::Init");
  // 13.
  if (result < 0) {
    if (target_ != nullptr) target_->SetState(ZrReplicatorTarget::kDisabled);
    // A log made by this start is deleted with it. One that was there before holds changes not yet
    // delivered, so it stays.
    if (exists != 1) deleteBufferLog_ = 1;
    ShutDown(initSent ? 1 : 0, 0, replicaCreated ? 1 : 0);
    // The failed agent keeps a disabled target: changes are accepted and
    // dropped.
    target_ = new (std::nothrow) ZrReplicatorTarget(primary_, 0, this);
    if (target_ != nullptr) target_->SetState(ZrReplicatorTarget::kDisabled);
  } else {
    if (m != kModeBuffering) target_->SetState(ZrReplicatorTarget::kOnline);
    // These are the adjusted flags: after a fallback to buffering they include kBufferingActive,
    // so the agent, its descriptor copy and the caller's descriptor agree.
    qos_ = flags;
    descriptor_->SetFlags(flags);
    // The kernel keeps the flags as the agent left them (buffering active).
    descriptor->SetFlags(flags);
  }
  // True when CallDestructor already gave up its share during the long step. The result returned
  // below is a local variable, so it stays valid after the agent is gone.
  if (longStep && EndOfStep()) {
    // The agent was released meanwhile.
    Destroy();
  }
  return result;
}

// ---- Shut-down

int ZrReplicatorAgent::ShutDown(int sendDeinit, int activateBufferingOnError, int removeReplica) {
  int result = 0;
  if (sendDeinit != 0) result = SendDeinitOperation();
  if (removeReplica != 0) RemoveReplicaDatabase();
  // A deinit that did not reach the replica leaves it behind, so buffering is started if the
  // scenario allows it, is not buffering yet, and the agent is neither disabled nor being
  // released.
  if (result < 0 && activateBufferingOnError != 0 && (qos_ & kBufferedScenario) != 0 &&
      (qos_ & kBufferingActive) == 0 && target_ != nullptr &&
      target_->GetState() != ZrReplicatorTarget::kDisabled && !handler_->IsStopRequested()) {
    // The 0 suppresses a second deinit, since the one just tried has failed.
    ActivateImplicitBuffering(0);
  }
  DisconnectReplicaServer();
  DropReplicaBase();
  if (deleteBufferLog_ != 0) {
    // The buffer log is closed and deleted through a target, so one is made when none is left.
    if (target_ == nullptr) target_ = new ZrReplicatorTarget(primary_, 0, this);
    target_->CloseBufferLog(primary_, bufferLogName_, permanentlyDisabled_);
    deleteBufferLog_ = 0;
  }
  delete target_;
  target_ = nullptr;
  return result;
}

int ZrReplicatorAgent::Deinit() {
  const int result = ShutDown(1, 1, 0);
  // Cleared only after ShutDown, which still needs the switch for the stamps and the primary base
  // for the log.
  switch_ = nullptr;
  primary_ = nullptr;
  return result;
}

// Only notes what is to happen: the log is deleted and the deinit marked as permanent when
// ShutDown runs later.
int ZrReplicatorAgent::DisablePermanent() {
  if (PrimaryBase() == nullptr && primary_ == nullptr) return kNoBase;
  deleteBufferLog_ = BufferLogExists() == 1 ? 1 : 0;
  permanentlyDisabled_ = 1;
  return 0;
}

// ---- Primary buffering

int ZrReplicatorAgent::ActivateImplicitBuffering(int sendDeinit) {
  if (permanentlyDisabled_ != 0) return 0;
  ZrReplicatorDesc descriptor(0);
  int result = GetOwnDescriptor(descriptor);
  if (result < 0) return result;
  // The halt comes first and runs through Reinit, which stops the target and sets haltRequested_.
  // A StartPrimaryBuffering that follows therefore takes the implicit way. Reinit also clears
  // kHalt in the descriptor again, before kBufferingActive is added.
  descriptor.SetFlags(descriptor.GetFlags() | kHalt);
  result = Reinit(&descriptor);
  if (result < 0) return result;
  descriptor.SetFlags(descriptor.GetFlags() | kBufferingActive);
  result = ModifyThroughSwitch(descriptor, 4);
  if (result >= 0 && sendDeinit != 0) SendDeinitOperation();
  return result;
}

int ZrReplicatorAgent::StartPrimaryBuffering() {
  if (target_ == nullptr) return kNotOnline;
  const int state = target_->GetState();
  // Buffering can begin only from a running or halted stream. In the other states it already
  // buffers, is being created or is disabled.
  if (state != ZrReplicatorTarget::kOnline && state != ZrReplicatorTarget::kHalted) return kNotOnline;
  // Implicit means that the replica was lost or halted, not taken offline on request. Only then
  // must the operations remembered in the transaction buffer be written to the log.
  const bool implicit = haltRequested_ != 0 || (connected_ == 0 && (qos_ & kBufferedScenario) != 0);
  // Sent while the connection is still open; the disconnect follows directly.
  if (!implicit) SendDeinitOperation();
  DisconnectReplicaServer();
  target_->DropRemoteTarget();
  if (permanentlyDisabled_ != 0) return 0;
  int result = target_->OpenBufferLog(primary_, bufferLogName_, 0);
  if (result >= 0) {
    target_->SetState(ZrReplicatorTarget::kBuffering);
    if (implicit) {
      result = PrimaryBufferingOfflineImplicitly();
      if (result >= 0) WriteEvent("ZrReplicatorAgent::PrimaryBufferingOfflineImplicitly", kEventBuffering);
      else result = kImplicitFailed;
    } else {
      ZrDateTime time = ZrDateTime::Null();
      uint32_t tid = 0;
      uint32_t sid = 0;
      GetStamps(time, tid, sid);
      // In the explicit case the replica has everything up to now, so the log starts with a fresh
      // init at the current stamps.
      result = WriteInitToBuffer(time, tid, sid, 1);
    }
  }
  if (result < 0) {
    target_->SetState(ZrReplicatorTarget::kDisabled);
    ShutDown(0, 0, 0);
  }
  return result;
}

// Rebuilds in the buffer log what the replica may have missed: an init, the operations of the
// remembered transactions from oldest to newest, and a closing deinit and init, after which new
// changes are appended.
int ZrReplicatorAgent::PrimaryBufferingOfflineImplicitly() {
  ZrPersistentOperationQueue* log = target_->GetBufferLog();
  if (log == nullptr) return kNotSupported;
  ZrReplicatorTxnBuffer* buffer = target_->GetTxnBuffer();
  int order[2] = {0, 0};
  const int filled = buffer != nullptr ? buffer->Ordered(order) : 0;
  // 1, 2.
  ZrReplicatorTxnBuffer::Stamp first;
  // The first init carries the stamp of the oldest remembered queue, so its position fits the
  // operations written after it. With no transaction buffer, the current stamps serve.
  if (buffer != nullptr) first = buffer->GetStamp(filled > 0 ? order[0] : 0);
  else GetStamps(first.time, first.tid, first.sid);
  int result = WriteInitToBuffer(first.time, first.tid, first.sid, 2);
  // 3.
  for (int i = 0; result >= 0 && i < filled; ++i) {
    // Between the first and the second queue, a deinit and a new init carry the second queue's
    // stamp, so each queue stands under an init of its own.
    if (i == 1) {
      const ZrReplicatorTxnBuffer::Stamp& second = buffer->GetStamp(order[1]);
      ZrReplicationDeinitOperation deinit(second.tid, second.sid, GetCreation(), second.time, qos_);
      result = log->Append(&deinit);
      if (result >= 0) result = WriteInitToBuffer(second.time, second.tid, second.sid, 2);
      if (result < 0) break;
    }
    int made = 0;
    ZrOperationQueueIterator* iterator = buffer->GetQueue(order[i])->CreateIterator(made, nullptr);
    if (iterator == nullptr) {
      result = made;
      break;
    }
    while (result >= 0) {
      // Current fetches by itself, so no Next is needed; null ends the loop.
      ZrReplicationBaseOperation* operation = iterator->Current();
      if (operation == nullptr) break;
      ZrReplicationDeferredCommittedOperation* deferred = operation->cast2ZrReplicationDeferredCommittedOperation();
      if (deferred != nullptr) deferred->executed = 1;
      result = log->Append(operation);
      iterator->ReleaseOperation(operation);
    }
    iterator->Close();
  }
  // The buffer is emptied after a failure as well; the caller then disables the target.
  if (buffer != nullptr) buffer->Clear();
  // 4.
  if (result >= 0) {
    ZrDateTime time = ZrDateTime::Null();
    uint32_t tid = 0;
    uint32_t sid = 0;
    GetStamps(time, tid, sid);
    const uint32_t lastTid = buffer != nullptr ? buffer->GetLastTid() : tid;
    const uint32_t lastSid = buffer != nullptr ? buffer->GetLastSid() : sid;
    // Closes the replayed part at the last remembered tid and sid, and the init after it opens the
    // part for new changes.
    ZrReplicationDeinitOperation deinit(lastTid, lastSid, GetCreation(), time, qos_);
    result = log->Append(&deinit);
    if (result >= 0) result = WriteInitToBuffer(time, lastTid, lastSid, 2);
  }
  return result;
}

// ---- Mode changes

int ZrReplicatorAgent::Reinit(ZrReplicatorDesc* descriptor) {
  if (descriptor == nullptr) return kOtherAgent;
  descriptor->SetFlags(descriptor->GetFlags() & ~kBufferingFailed);
  // The descriptor must be meant for this agent. An empty database or server name is accepted as
  // no statement, while a different one is refused.
  if (target_ == nullptr || descriptor->GetAgentName() != ZrString(kAgentName) ||
      (descriptor_ != nullptr && !descriptor->GetBaseName().IsEmpty() &&
       descriptor->GetBaseName() != descriptor_->GetBaseName()) ||
      (!descriptor->GetServerName().IsEmpty() && descriptor->GetServerName() != replicaServer_))
    return kOtherAgent;
  const uint32_t oldFlags = qos_ & ~kStandby;
  const uint32_t newFlags = descriptor->GetFlags() & ~kStandby;
  // The changed bits choose the action. kStandby is left out on both sides, so a change of that
  // flag alone gives 0 and is simply taken over below.
  const uint32_t difference = oldFlags ^ newFlags;
  int result = 0;
  if (difference == 0) {
    if ((newFlags & kBufferingActive) != 0) return kAlreadyBuffering;
    qos_ = descriptor->GetFlags();
  } else if (difference == kBufferingActive) {
    result = StartPrimaryBuffering();
    if (result >= 0) {
      uint32_t flags = descriptor->GetFlags();
      AdjustStandbyForBuffering(flags);
      descriptor->SetFlags(flags);
      qos_ = flags;
    } else {
      // Tells the caller through the descriptor that the switch to buffering failed. The next
      // Reinit clears this flag on entry.
      descriptor->SetFlags(descriptor->GetFlags() | kBufferingFailed);
    }
  } else if (difference == kSynchronise || (newFlags & kSynchronise) != 0) {
    result = SynchronizeReplicaOnline();
    if (result >= 0) {
      uint32_t flags = descriptor->GetFlags() & ~(kBufferingActive | kSynchronise);
      // The counterpart of AdjustStandbyForBuffering: a replica that is in step again becomes
      // standby, unless the configuration turns that off.
      if ((flags & kStandby) == 0 && ChangeDefaultStandby()) flags |= kStandby;
      descriptor->SetFlags(flags);
      qos_ = flags;
    }
  } else if (difference == kHalt) {
    // A repeated halt leaves the target's state alone, so it cannot push back a target that has
    // moved on since the first one.
    if (haltRequested_ == 0) {
      target_->SetState(ZrReplicatorTarget::kHalted);
      haltRequested_ = 1;
    }
    transactionResult_ = 0;
    // kHalt is a request, not a lasting mode. If it stayed in the flags, the next halt would show
    // no difference.
    descriptor->SetFlags(descriptor->GetFlags() & ~kHalt);
    qos_ = descriptor->GetFlags();
  } else {
    return kOtherAgent;
  }
  // The agent may be gone when a synchronisation ended after its release.
  if (result >= 0 && descriptor_ != nullptr) descriptor_->SetFlags(qos_);
  return result;
}

int ZrReplicatorAgent::GetUserState(ZrReplicatorDesc* descriptor, ZrParameterSet* request) {
  if (descriptor == nullptr) return 0;
  unsigned short asked = 0;
  const ZrString* text = nullptr;
  if (request != nullptr && request->Find(ZrString("GetPrimaryBufferSize"), text) == 0) asked = 1;
  if (asked != 0) {
    uint32_t size = 0;
    int32_t logSize = -1;
    // The size stays at -1 when there is no target or no log to measure.
    if (target_ != nullptr && target_->BufferLogSize(size) >= 0) logSize = static_cast<int32_t>(size);
    ZrParameterSet parameters(2);
    // Starts from the parameters already in the descriptor, so the two sizes are added and the
    // others are kept.
    if (descriptor->GetParameters() != nullptr) parameters = *descriptor->GetParameters();
    char number[16];
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(logSize));
    parameters.Set(ZrString("GetPrimaryBufferSize"), ZrString(number));
    // The remaining size is reported only while it is marked valid; otherwise the whole log counts
    // as remaining.
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(remainingValid_ != 0 ? remainingSize_ : logSize));
    parameters.Set(ZrString("PrimaryBufferRemainingSize"), ZrString(number));
    descriptor->SetParameters(&parameters);
  }
  // A lost connection is shown as buffering when the scenario has a buffer and as failed when it
  // has none. A descriptor that already carries one of the masked bits keeps its flags.
  if (connected_ == 0 && (descriptor->GetFlags() & 0xF0020000u) == 0)
    descriptor->SetFlags(descriptor->GetFlags() |
                         ((qos_ & kBufferedScenario) != 0 ? kBufferingActive : kBufferingFailed));
  return 0;
}
