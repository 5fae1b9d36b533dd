// Fixtures of the replication module's tests: an in-memory replica log
// (50 bytes per operation, shared between agents like a file), a remote
// target that records every operation, and an agent whose environment
// (switch stamps, replica connection, configuration, database lock) the
// test controls.
#ifndef REPLICATEST_H
#define REPLICATEST_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrencdesc.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrreplica.h"
#include "zrreplops.h"
#include "zrthrmgr.h"

// The operations of one log, kept as clones.
struct MemoryLog {
  // Guards the other members. It is not recursive, so code holding it must not call Codes.
  std::mutex lock;
  std::vector<std::unique_ptr<ZrReplicationBaseOperation>> operations;
  // Kept apart from presence in the store, because MemoryLogStore::Get creates an entry for any
  // name it is asked for.
  bool exists = false;
  // Stays in force until the test sets it back to 0; a refused append stores nothing and leaves
  // the queue's last stamps alone.
  int failAppends = 0;  // answer of Append when non-zero

  std::vector<unsigned long> Codes() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<unsigned long> codes;
    for (auto& operation : operations) codes.push_back(operation->OpCode());
    return codes;
  }
};

// The caller owns the result. It is null when the operation cannot be cloned.
static ZrReplicationBaseOperation* CloneOf(ZrReplicationBaseOperation* operation) {
  ZrShellOperation* clone = operation->Clone(1);
  return clone != nullptr ? clone->cast2ReplicationOperation() : nullptr;
}

// Every size and position is a multiple of this, so a test can work out expected values: three
// operations make a log of 150.
constexpr uint32_t kEntrySize = 50;

class MemoryLogIterator : public ZrOperationQueueIterator {
 public:
  explicit MemoryLogIterator(MemoryLog* log) : log_(log) {}
  int Next(uint32_t& remaining, uint32_t& position) override {
    std::lock_guard<std::mutex> guard(log_->lock);
    const size_t count = log_->operations.size();
    // The count is read afresh each time, so an operation appended after the end is found by the
    // next call. The comparison also covers a log that was cleared meanwhile, where next_ is
    // larger than the count and the subtraction below would wrap around.
    if (next_ >= count) {
      remaining = 0;
      return ZR_OPQUEUE_END;
    }
    delete current_;
    // A clone made under the lock, so the reader's operation stays valid when the log is cleared.
    current_ = CloneOf(log_->operations[next_].get());
    ++next_;
    // Computed after the step forward: the first of three operations gives position 50 and
    // remaining 100.
    position = static_cast<uint32_t>(next_ * kEntrySize);
    remaining = static_cast<uint32_t>((count - next_) * kEntrySize);
    return 0;
  }
  // Fetches by itself when nothing is held, so callers may use it without Next. The lock is left
  // to Next, which takes it itself. The caller then owns the operation.
  ZrReplicationBaseOperation* Current() override {
    if (current_ == nullptr) {
      uint32_t remaining = 0, position = 0;
      if (Next(remaining, position) != 0) return nullptr;
    }
    ZrReplicationBaseOperation* operation = current_;
    current_ = nullptr;
    return operation;
  }
  void ReleaseOperation(ZrReplicationBaseOperation* operation) override { delete operation; }
  void Close() override { delete this; }
  ~MemoryLogIterator() override { delete current_; }

 private:
  // A plain pointer that does not keep the log alive. The store never removes an entry, so the log
  // lasts as long as the store does.
  MemoryLog* log_;
  size_t next_ = 0;
  ZrReplicationBaseOperation* current_ = nullptr;
};

// Logs by name, as a database directory would hold them.
struct MemoryLogStore {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<MemoryLog>> logs;
  // Creates the log on first use and never returns null. Equal names give the same object, which
  // is how one agent finds what another wrote. The store's lock is released on return, so callers
  // never hold it while taking a log's lock.
  std::shared_ptr<MemoryLog> Get(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    auto& log = logs[name];
    if (!log) log = std::make_shared<MemoryLog>();
    return log;
  }
};

class MemoryLogQueue : public ZrPersistentOperationQueue {
 public:
  explicit MemoryLogQueue(MemoryLogStore* store) : store_(store) {}
  // Stores a clone, so the operation remains the caller's. Needs a successful Open first. The last
  // stamps follow this queue's own appends; opening a log that already has operations leaves them
  // at 0.
  int Append(ZrReplicationBaseOperation* operation) override {
    if (!log_) return -2099;
    std::lock_guard<std::mutex> guard(log_->lock);
    if (log_->failAppends != 0) return log_->failAppends;
    log_->operations.emplace_back(CloneOf(operation));
    lastTid_ = operation->tid;
    lastSid_ = operation->sid;
    return 0;
  }
  ZrOperationQueueIterator* CreateIterator(int& result, ZrEncryption*) override {
    result = log_ ? 0 : -7201;
    return log_ ? new MemoryLogIterator(log_.get()) : nullptr;
  }
  // Works by name without an open queue and succeeds for an unknown name too. The log object stays
  // in the store, merely emptied and marked absent, so queues that have it open keep a valid
  // pointer.
  int DeleteLog(ZrBase*, const ZrString& name) override {
    auto log = store_->Get(name.StrGet());
    std::lock_guard<std::mutex> guard(log->lock);
    log->operations.clear();
    log->exists = false;
    return 0;
  }
  int CloseAndDelete() override {
    if (!log_) return 0;
    {
      // The inner block ends the guard before log_ is reset, because the guard refers to a mutex
      // inside that log. With log_ empty, a second call returns 0 at once.
      std::lock_guard<std::mutex> guard(log_->lock);
      log_->operations.clear();
      log_->exists = false;
    }
    log_.reset();
    return 0;
  }
  void Release() override { delete this; }
  int Open(ZrBase*, const ZrString& name, int existingOnly) override {
    auto log = store_->Get(name.StrGet());
    std::lock_guard<std::mutex> guard(log->lock);
    // A refusal comes before any change, so the queue keeps whatever log it had open.
    if (!log->exists && existingOnly != 0) return -7201;
    log->exists = true;
    log_ = log;
    return 0;
  }
  int Open(const ZrString&, const ZrString& name, int existingOnly) override {
    // The directory is ignored: logs are told apart by name alone, even when callers pass
    // different directories.
    return Open(static_cast<ZrBase*>(nullptr), name, existingOnly);
  }
  int IsAvailable(ZrBase*, const ZrString& name) override {
    auto log = store_->Get(name.StrGet());
    std::lock_guard<std::mutex> guard(log->lock);
    return log->exists ? 1 : 0;
  }
  int IsAvailable(const ZrString&, const ZrString& name) override { return IsAvailable(nullptr, name); }
  int GetSize(uint32_t& size) override {
    if (!log_) return -7201;
    std::lock_guard<std::mutex> guard(log_->lock);
    size = static_cast<uint32_t>(log_->operations.size() * kEntrySize);
    return 0;
  }
  int Restore(ZrRestoreInlet*) override { return -2999; }
  int GetInfo(ZrString& directory, uint32_t& size, int& reserved) override {
    reserved = 0;
    // The directory and reserved are set even when GetSize then answers -7201 for a queue that is
    // not open.
    directory = ZrString("memory");
    return GetSize(size);
  }
  int GetLastTidSid(uint32_t& tid, uint32_t& sid) override {
    tid = lastTid_;
    sid = lastSid_;
    return 0;
  }

 private:
  MemoryLogStore* store_;
  std::shared_ptr<MemoryLog> log_;
  uint32_t lastTid_ = 0, lastSid_ = 0;
};

// One operation as the replica received it.
struct Received {
  unsigned long code;
  uint32_t tid;
  uint32_t sid;
  uint32_t flags;  // an init's flags
};

// The replica's side: records each operation; an init can be answered as
// a replica that holds later transactions would answer it.
struct Replica {
  std::mutex lock;
  std::vector<Received> received;
  int initAnswer = 0;  // answer to the first init
  // Per init received: "module/type/key" of its encryption description,
  // "" without one.
  std::vector<std::string> initEncryption;
  uint32_t replicaTid = 0, replicaSid = 0;
  int answerOf(unsigned long code) {
    auto it = answers.find(code);
    return it != answers.end() ? it->second : 0;
  }
  std::map<unsigned long, int> answers;
  // With the check, an init that does not start where the last committed
  // transaction received ended is refused with -2654 and that position, as
  // a replica refuses a stream that skips transactions.
  bool checkPosition = false;
  uint32_t committedTid = 0, committedSid = 0;
  // Called after each operation, outside the lock.
  std::function<void(const Received&)> after;

  // Returns a copy taken under the lock, in order of arrival and without the init and deinit
  // operations, so tests can compare just the replicated work.
  std::vector<Received> Changes() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Received> changes;
    for (const Received& r : received)
      if (r.code != zrreplop::kInit && r.code != zrreplop::kDeinit) changes.push_back(r);
    return changes;
  }
};

class RecordingRemote : public ZrRemoteReplicatorTarget {
 public:
  explicit RecordingRemote(Replica* replica) : replica_(replica) {}
  int Execute(ZrReplicationBaseOperation* operation) override {
    Received r{operation->OpCode(), operation->tid, operation->sid, 0};
    int answer = 0;
    {
      std::lock_guard<std::mutex> guard(replica_->lock);
      ZrReplicationInitOperation* init = operation->cast2ZrReplicationInitOperation();
      if (init != nullptr) {
        r.flags = init->flags;
        std::string description;
        if (init->HasEncryption() != 0) {
          const ZrEncryptionKey& key = init->encryption->GetKey();
          description = std::string(init->encryption->GetModule().StrGet()) + "/" +
                        init->encryption->GetType().StrGet() + "/" +
                        std::string(static_cast<const char*>(key.GetBuffer()), key.GetLength());
        }
        replica_->initEncryption.push_back(description);
        if (replica_->initAnswer != 0) {
          answer = replica_->initAnswer;
          replica_->initAnswer = 0;
          init->replicaTid = replica_->replicaTid;
          init->replicaSid = replica_->replicaSid;
        }
        if (answer == 0 && replica_->checkPosition &&
            (init->tid != replica_->committedTid || init->sid != replica_->committedSid)) {
          answer = -2654;
          init->replicaTid = replica_->committedTid;
          init->replicaSid = replica_->committedSid;
        }
      }
      if (answer == 0) answer = replica_->answerOf(r.code);
      if (answer == 0 && (r.code == zrreplop::kCommitted || r.code == zrreplop::kAsyncCommitted ||
                          r.code == zrreplop::kDeferredCommitted)) {
        replica_->committedTid = r.tid;
        replica_->committedSid = r.sid;
      }
      replica_->received.push_back(r);
    }
    if (replica_->after) replica_->after(r);
    return answer;
  }

 private:
  Replica* replica_;
};

// An agent whose environment belongs to the test.
class TestAgent : public ZrReplicatorAgent {
 public:
  struct Env {
    MemoryLogStore logs;
    Replica replica;
    std::shared_mutex databaseLock;  // the primary's writer lock
    std::mutex stampLock;
    uint32_t tid = 0, sid = 0;
    bool reachable = true;
    bool behaviour = true;
    bool hasBase = true;
    uint32_t clusterSize = 4096, clusterCount = 1000;
    std::map<std::string, int32_t> config;
    std::vector<std::pair<std::string, int>> events;
    // The tid and sid of each event.
    std::vector<std::pair<uint32_t, uint32_t>> eventPositions;
    std::vector<int> progress;
    bool* destroyed = nullptr;
    // With a thread manager its reader-writer lock is the database lock.
    ZrThreadMgr* threadMgr = nullptr;
    // The module's own replica logs instead of the in-memory ones.
    bool realLogs = false;
    ZrBase base;
    // The replica base's exception object as the replica connection
    // leaves it (the agent's own replica base's when null).
    ZrExcept* replicaExcept = nullptr;
  };

  // Copied once here, while the lock methods below look at env_->threadMgr on each call. Set it in
  // the environment before making the agent, or the two disagree.
  explicit TestAgent(Env* env) : env_(env) { threadMgr_ = env->threadMgr; }
  ~TestAgent() override {
    if (env_->destroyed != nullptr) *env_->destroyed = true;
  }

  using ZrReplicatorAgent::threadMgr_;
  using ZrReplicatorAgent::replicaBase_;

 protected:
  int HasTransactionBehaviour() override { return env_->behaviour; }
  ZrBase* PrimaryBase() override { return env_->hasBase ? &env_->base : nullptr; }
  ZrExcept* ReplicaExcept() override {
    return env_->replicaExcept != nullptr ? env_->replicaExcept : ZrReplicatorAgent::ReplicaExcept();
  }
  int GetStamps(ZrDateTime& time, uint32_t& tid, uint32_t& sid) override {
    std::lock_guard<std::mutex> guard(env_->stampLock);
    time = ZrDateTime::Null();
    tid = env_->tid;
    sid = env_->sid;
    return 0;
  }
  ZrDateTime GetCreation() override { return ZrDateTime::Null(); }
  ZrEncryption* GetEncryption() override { return nullptr; }
  int ConnectReplicaServer() override {
    if (!env_->reachable) return -2506;
    connected_ = 1;
    return 0;
  }
  void DisconnectReplicaServer() override { connected_ = 0; }
  ZrRemoteReplicatorTarget* MakeRemoteTarget(int& result) override {
    result = 0;
    return new RecordingRemote(&env_->replica);
  }
  // As the communication layer: the replica exists, the target buffers
  // and the init goes out.
  int CreateReplicaDatabase() override {
    GetTarget()->SetState(ZrReplicatorTarget::kBuffering);
    return GetTarget()->SendPendingInit();
  }
  int RemoveReplicaDatabase() override { return 0; }
  ZrPersistentOperationQueue* NewPersistentQueue() override {
    if (env_->realLogs) return ZrReplicatorAgent::NewPersistentQueue();
    return new MemoryLogQueue(&env_->logs);
  }
  int GetOwnDescriptor(ZrReplicatorDesc& descriptor) override {
    descriptor.SetAgentName(ZrString(kAgentName));
    descriptor.SetFlags(GetQos());
    descriptor.SetAgentId(3);
    return 0;
  }
  // The switch applies kind 4 to the agent itself.
  int ModifyThroughSwitch(ZrReplicatorDesc& descriptor, uint32_t) override { return Reinit(&descriptor); }
  void WriteEvent(const char* caller, int code, uint32_t tid, uint32_t sid) override {
    env_->events.emplace_back(caller, code);
    env_->eventPositions.emplace_back(tid, sid);
  }
  int Progress(int percent) override {
    env_->progress.push_back(percent);
    return 0;
  }
  int DataFileInfo(uint32_t& clusterSize, uint32_t& clusterCount) override {
    clusterSize = env_->clusterSize;
    clusterCount = env_->clusterCount;
    return 0;
  }
  int RecoveryEnabled() override { return 0; }
  // The agent's own filling, without a switch to give dictionary stamps.
  void FillInit(ZrReplicationInitOperation& operation) override {
    ZrReplicatorAgent::FillInit(operation);
    operation.agentId = 3;
  }
  bool ConfigLong(const char* key, int32_t& value, bool) override {
    auto it = env_->config.find(key);
    if (it == env_->config.end()) return false;
    value = it->second;
    return true;
  }
  void ReleaseCallerLock(const char* name) override {
    if (env_->threadMgr != nullptr) ZrReplicatorAgent::ReleaseCallerLock(name);
    else env_->databaseLock.unlock();
  }
  void TakeCallerLock(const char* name) override {
    if (env_->threadMgr != nullptr) ZrReplicatorAgent::TakeCallerLock(name);
    else env_->databaseLock.lock();
  }
  void TakePassLock() override {
    if (env_->threadMgr != nullptr) ZrReplicatorAgent::TakePassLock();
    else env_->databaseLock.lock_shared();
  }
  void ReleasePassLock() override {
    if (env_->threadMgr != nullptr) ZrReplicatorAgent::ReleasePassLock();
    else env_->databaseLock.unlock_shared();
  }

 private:
  Env* env_;
};

// The database's writer lock as a writer of the primary holds it.
class WriterLock {
 public:
  // With take false the object does nothing at either end, which lets a test run the same code
  // with and without the lock.
  WriterLock(TestAgent::Env& env, bool take = true) : env_(env), taken_(take) {
    if (!taken_) return;
    if (env_.threadMgr != nullptr) env_.threadMgr->BeginWriter("writer", 0);
    else env_.databaseLock.lock();
  }
  // Unlocks whatever happened in between, so an agent that released the caller's lock must have
  // taken it back by now. The thread manager is looked up again, so it must not change during the
  // object's life.
  ~WriterLock() {
    if (!taken_) return;
    if (env_.threadMgr != nullptr) env_.threadMgr->EndWriter("writer", 0);
    else env_.databaseLock.unlock();
  }

 private:
  TestAgent::Env& env_;
  bool taken_;
};

// A descriptor of the agent for server "a/../b", agent 3.
inline ZrReplicatorDesc AgentDescriptor(uint32_t qos, const char* server = "a/../b") {
  ZrReplicatorDesc descriptor(0);
  descriptor.SetAgentName(ZrString("replicatorAgent"));
  descriptor.SetServerName(ZrString(server));
  descriptor.SetBaseName(ZrString("replicadb"));
  // With the default server text, this id makes the log name replication_a_.._b_3.
  descriptor.SetAgentId(3);
  descriptor.SetFlags(qos);
  return descriptor;
}

#endif
