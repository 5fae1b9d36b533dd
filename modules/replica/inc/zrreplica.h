// The replication agent of a primary database (module code "replica"):
// every change reaches the agent through the agent interface, becomes a
// replication operation and goes through the agent's target to the replica
// server, into the primary buffer log while the replica is away, or
// nowhere. The module also holds the queues of operations (in memory and
// over a replica log) and brings a buffering replica back online.
#ifndef ZRREPLICA_H
#define ZRREPLICA_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zrdate.h"
#include "zrinlet.h"
#include "zropqueue.h"
#include "zrrepldesc.h"
#include "zrreplint.h"
#include "zrstring.h"

class ZrBase;
class ZrEncryption;
class ZrEncryptionDesc;
class ZrLogDestination;
class ZrReplicationBaseOperation;
class ZrReplicationInitOperation;
class ZrExcept;
class ZrExceptionCallback;
class ZrReplicaExceptionCallback;
class ZrReplicatorAgent;
class ZrThreadMgr;

// Codes of the agent.
namespace zrreplica {
constexpr int kNotSupported = -2099;      // an inconsistent call
constexpr int kNoTarget = -2998;
constexpr int kNotServed = -2999;
constexpr int kNoMemory = -2030;
constexpr int kStopRequested = -2655;
constexpr int kOverLimit = -2658;
constexpr int kUnknownInit = -2660;
constexpr int kNotBuffering = -2662;
constexpr int kConnected = -2663;
constexpr int kImplicitFailed = -2666;
constexpr int kNotSynchronised = -2667;
constexpr int kAlreadyBuffering = -2668;
constexpr int kOtherAgent = -2650;
constexpr int kNotOnline = -2651;
constexpr int kLogExists = -2776;
constexpr int kNoBase = -2993;
constexpr int kNoBehaviour = -4009;
constexpr int kStopped = -2000;
constexpr int kOrder = -2654;
constexpr int kOrderByTime = -2619;

// Events.
constexpr int kEventBuffering = 2685;
constexpr int kEventTxnBufferDropped = 2684;

// QoS bits the agent reads or changes.
constexpr uint32_t kStandby = 0x10000;
constexpr uint32_t kBufferingActive = 0x20000;
constexpr uint32_t kSynchronise = 0x40000;
constexpr uint32_t kHalt = 0x80000;
constexpr uint32_t kLazy = 0x100000;
constexpr uint32_t kConfirmedDeferred = 0x200000;
constexpr uint32_t kBufferedScenario = 0x8000000;
constexpr uint32_t kBufferingFailed = 0x40000000;
constexpr uint32_t kScenarioMask = 0xFF0FFFF;

constexpr uint32_t kBufferedHighAvailability = 0xD000000;
constexpr uint32_t kBufferedConfirmedDeferred = 0xD200000;

// The transmission.
constexpr uint32_t kFirstThreshold = 150;
constexpr int kMaxPasses = 100000;
constexpr int kProgressStep = 101;

// Init modes.
constexpr uint32_t kModeNormal = 0;
constexpr uint32_t kModeCreate = 2;
constexpr uint32_t kModeBuffering = 4;
constexpr uint32_t kModeProbe = 0x40000000;
}  // namespace zrreplica

// "replication_", the server text with each "/" and "\" made "_", "_" and
// the agent identifier in decimal: always one path component.
ZrString ZrReplicaLogName(const ZrString& server, uint32_t agentId);
// The directory of a database's replica log: the database's directory (its
// physical path, or the directory of a physical path that is a file), "/"
// and the log name. -7201 for a log name that is not one component.
int ZrReplicaLogDirectory(const ZrString& physicalPath, const ZrString& logName, ZrString& directory);

// An in-memory queue of operation copies, guarded by critical section 19
// of the thread manager of the base it was opened for.
class ZrTransientOperationQueue : public ZrOperationQueue {
 public:
  static constexpr uint32_t kSection = 19;

  ZrTransientOperationQueue() = default;
  ~ZrTransientOperationQueue() override;

  // Appends a clone; -2998 when the operation cannot be cloned.
  int Execute(ZrReplicationBaseOperation* operation) override;
  ZrOperationQueueIterator* CreateIterator(int& result, ZrEncryption* encryption) override;
  int Clear() override;
  void Release() override { delete this; }
  // Keeps the base's thread manager.
  int Open(ZrBase* base, const ZrString& name, int existingOnly) override;
  int Close();
  int GetCount(uint32_t& count) override;

  // The element at the index (still the queue's); -2005 outside.
  int Get(uint32_t index, ZrReplicationBaseOperation*& operation);
  void SetThreadMgr(ZrThreadMgr* manager) { threadMgr_ = manager; }

 private:
  std::vector<ZrReplicationBaseOperation*> operations_;
  ZrThreadMgr* threadMgr_ = nullptr;
};

class ZrTransientOperationQueueIterator : public ZrOperationQueueIterator {
 public:
  explicit ZrTransientOperationQueueIterator(ZrTransientOperationQueue* queue) : queue_(queue) {}
  int Next(uint32_t& remaining, uint32_t& position) override;
  ZrReplicationBaseOperation* Current() override;
  void ReleaseOperation(ZrReplicationBaseOperation*) override {}
  void Close() override { delete this; }

 private:
  ZrTransientOperationQueue* queue_;
  uint32_t next_ = 0;
  ZrReplicationBaseOperation* current_ = nullptr;
};

// The persistent queue over a replica log of the process's log manager,
// written through the log dump of the backup module.
class ZrReplicaLogQueue : public ZrPersistentOperationQueue {
 public:
  explicit ZrReplicaLogQueue(ZrEncryption* encryption) : encryption_(encryption) {}
  ~ZrReplicaLogQueue() override;

  int Append(ZrReplicationBaseOperation* operation) override;
  ZrOperationQueueIterator* CreateIterator(int& result, ZrEncryption* encryption) override;
  int DeleteLog(ZrBase* base, const ZrString& name) override;
  int CloseAndDelete() override;
  void Release() override { delete this; }
  int Open(ZrBase* base, const ZrString& name, int existingOnly) override;
  int Open(const ZrString& logicalName, const ZrString& name, int existingOnly) override;
  int IsAvailable(ZrBase* base, const ZrString& name) override;
  int IsAvailable(const ZrString& logicalName, const ZrString& name) override;
  int GetSize(uint32_t& size) override;
  int Restore(ZrRestoreInlet* inlet) override;
  int GetInfo(ZrString& directory, uint32_t& size, int& reserved) override;
  int GetLastTidSid(uint32_t& tid, uint32_t& sid) override;
  // A log that an earlier process left, cut back to what the database
  // holds (`tid` is the data file's): see ZrCutLogToDatabase.
  int CutToDatabase(uint32_t tid);

 private:
  int OpenAt(const ZrString& physicalPath, const ZrString& logicalName, const ZrString& name, int existingOnly);
  int Available(const ZrString& physicalPath, const ZrString& name);
  void GiveBack();

  ZrEncryption* encryption_;
  ZrLogDestination* log_ = nullptr;         // from the log manager
  ZrReplicatorInterface* dump_ = nullptr;   // owned
  uint32_t lastTid_ = 0;
  uint32_t lastSid_ = 0;
  ZrString directory_;
};

// The iterator of a replica log: a log dump restorer, so that a reader
// waiting at the end sees what was appended meanwhile, however the
// restorer reads. A restorer that found nothing more while the log grew
// after its making is made again and moved past what it already handed
// out, until one shows that it reads on past an end. An operation goes
// back before the next fetch.
class ZrReplicaLogIterator : public ZrOperationQueueIterator {
 public:
  using Restorer = int (*)(ZrLogDestination*, ZrOperationQueueIterator*&, ZrEncryption*);

  ZrReplicaLogIterator(ZrLogDestination* log, ZrEncryption* encryption, Restorer restorer)
      : log_(log), encryption_(encryption), restorer_(restorer) {}
  ~ZrReplicaLogIterator() override;
  // Makes the first restorer; its result.
  int Start() { return Reopen(); }
  int Next(uint32_t& remaining, uint32_t& position) override;
  ZrReplicationBaseOperation* Current() override;
  void ReleaseOperation(ZrReplicationBaseOperation* operation) override;
  void Close() override { delete this; }

 private:
  uint32_t Size();
  int Reopen();

  ZrLogDestination* log_;
  ZrEncryption* encryption_;
  Restorer restorer_;
  ZrOperationQueueIterator* inner_ = nullptr;  // owned
  uint32_t fetched_ = 0;                       // operations fetched from the log's start
  uint32_t coveredSize_ = 0;                   // the log's size when inner_ was made
  bool pending_ = false;                       // fetched and not yet handed out
  bool atEnd_ = false;                         // inner_ answered the end last
  bool follows_ = false;                       // inner_ read on past an end
};

// The operations of the recent transactions in the buffered scenarios:
// one queue in 0xD000000 (the running transaction), two alternating ones
// in 0xD200000 (the last two transactions).
class ZrReplicatorTxnBuffer {
 public:
  struct Stamp {
    ZrDateTime time = ZrDateTime::Null();
    uint32_t tid = 0;
    uint32_t sid = 0;
  };

  ZrReplicatorTxnBuffer(uint32_t qos, ZrThreadMgr* manager);
  ~ZrReplicatorTxnBuffer();
  ZrReplicatorTxnBuffer(const ZrReplicatorTxnBuffer&) = delete;
  ZrReplicatorTxnBuffer& operator=(const ZrReplicatorTxnBuffer&) = delete;

  // `now` is the switch's current modification time; -2099 in another
  // scenario.
  int Add(ZrReplicationBaseOperation* operation, const ZrDateTime& now);
  // Empties both queues.
  void Clear();

  uint32_t GetScenario() const { return scenario_; }
  int GetCurrent() const { return current_; }
  ZrTransientOperationQueue* GetQueue(int index) const { return queues_[index]; }
  const Stamp& GetStamp(int index) const { return stamps_[index]; }
  // Where the primary stands after the last operation added: its tid and
  // sid, one past an abort that follows a start of committing.
  uint32_t GetLastTid() const { return lastTid_; }
  uint32_t GetLastSid() const { return lastSid_; }
  // The queues in the order of their transactions (older first), and how
  // many hold operations.
  int Ordered(int order[2]) const;

 private:
  static uint32_t Count(ZrTransientOperationQueue* queue);

  ZrTransientOperationQueue* queues_[2] = {nullptr, nullptr};
  int current_ = 0;
  uint32_t scenario_;
  Stamp stamps_[2];
  uint32_t lastTid_ = 0;
  uint32_t lastSid_ = 0;
  // The running transaction's start of committing has been added.
  bool committing_ = false;
};

// The inlet of a creation: every call only notes the last tid and sid
// (and the time of Init and SetModifyStamp).
class ZrInitRecordingInlet : public ZrInlet {
 public:
  ZrInitRecordingInlet(uint32_t tid, uint32_t sid, const ZrDateTime& time);
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t tid, uint32_t sid, const ZrDateTime&,
           const ZrDateTime& modification, uint32_t, uint32_t) override;
  int Deinit() override { return 0; }
  int Reinit(ZrReplicatorDesc*) override { return 0; }
  int Started(uint32_t tid, uint32_t sid) override { return Note(tid, sid); }
  int StartCommitting(uint32_t tid, uint32_t sid) override { return Note(tid, sid); }
  int Committed(uint32_t tid, uint32_t sid) override { return Note(tid, sid); }
  int Aborted(uint32_t tid, uint32_t sid) override { return Note(tid, sid); }
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef&, MemFile*, uint32_t) override { return Note(tid, sid); }
  int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef&, int) override { return Note(tid, sid); }
  int IndexMember(uint32_t tid, uint32_t sid, const ZrRef&, const ZrString&, ZrIndexDataStream*,
                  ZrIndexDataStream*) override {
    return Note(tid, sid);
  }
  int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef&, const ZrString&, ZrIndexDataStream*) override {
    return Note(tid, sid);
  }
  int RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef&, MemFile*, uint32_t) override { return Note(tid, sid); }
  int RepairDelete(uint32_t tid, uint32_t sid, const ZrRef&) override { return Note(tid, sid); }
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList*, uint32_t) override { return Note(tid, sid); }
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId&) override { return Note(tid, sid); }
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t, MemFile*, uint32_t) override {
    return Note(tid, sid);
  }
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) override;
  int GetModifyStamp(uint32_t&, uint32_t&, ZrDateTime&) override { return zrreplica::kNoTarget; }
  int _handleErr(uint32_t, uint32_t, int error, uint32_t, int& result, int) override {
    result = error;
    return error;
  }

  uint32_t RecordedTid() const { return tid_; }
  uint32_t RecordedSid() const { return sid_; }
  const ZrDateTime& RecordedTime() const { return time_; }

 private:
  int Note(uint32_t tid, uint32_t sid) {
    tid_ = tid;
    sid_ = sid;
    return 0;
  }
  uint32_t tid_;
  uint32_t sid_;
  ZrDateTime time_;
};

// The agent's router of operations: by its state to the init inlet, the
// buffer log, the replica (with the transaction buffer) or nowhere.
class ZrReplicatorTarget : public ZrReplicatorTargetInterface {
 public:
  ZrReplicatorTarget(ZrBase* base, uint32_t qos, ZrReplicatorAgent* agent);
  ~ZrReplicatorTarget() override;

  int SetState(int state) override;
  int SendPendingInit() override;
  int IsStopRequested() override;

  int GetState() const { return state_; }
  int ForwardOperation(ZrReplicationBaseOperation* operation);
  // Kind 4 while buffering forwards; else to the remote target of the base.
  int SendOperation(ZrReplicationBaseOperation* operation, ZrBase* base, int kind);
  int SendDeinit(ZrReplicationBaseOperation* operation);
  int OpenBufferLog(ZrBase* base, const ZrString& name, int existingOnly);
  int CloseBufferLog(ZrBase* base, const ZrString& name, int openFirst);
  int CreateInitInlet(uint32_t tid, uint32_t sid, const ZrDateTime& time);
  int RemoteTarget(ZrRemoteReplicatorTarget*& target);
  void DropRemoteTarget();
  int BufferLogSize(uint32_t& size);
  void DisableReplicatorTxnBuffer(ZrReplicationBaseOperation* operation);
  // Takes the operation over.
  void SetPendingInit(ZrReplicationInitOperation* operation);

  ZrPersistentOperationQueue* GetBufferLog() const { return bufferLog_; }
  ZrReplicatorTxnBuffer* GetTxnBuffer() const { return txnBuffer_; }
  ZrInitRecordingInlet* GetInitInlet() const { return initInlet_; }
  ZrRemoteReplicatorTarget* GetRemote() const { return remote_; }

 private:
  ZrBase* base_;
  ZrReplicatorAgent* agent_;
  ZrPersistentOperationQueue* bufferLog_ = nullptr;  // owned
  int state_ = kIdle;
  ZrInitRecordingInlet* initInlet_ = nullptr;        // owned
  ZrRemoteReplicatorTarget* remote_ = nullptr;       // owned
  ZrReplicationInitOperation* pendingInit_ = nullptr;  // owned
  ZrReplicatorTxnBuffer* txnBuffer_ = nullptr;       // owned
};

// The use count and stop flag of the agent's long steps.
class ZrConcurrentThreadHandler {
 public:
  static constexpr const char* kName = "ZrConcurrentThreadHandler";
  // Raises the count.
  void Enter();
  // Lowers the count; true when it reached 0.
  bool Leave();
  void RequestStop() { stop_ = 1; }
  int IsStopRequested() const { return stop_.load(); }
  int GetUseCount();

 private:
  std::mutex section_;
  int useCount_ = 1;
  std::atomic<int> stop_{0};
};

// The transmission's settings.
struct ZrTransmitSettings {
  int32_t maxTransmitBufferSize = 20;
  int32_t minTransmitBufferSizeKB = 5000;
  int32_t thresholdIncInPercent = 100;
  int32_t numLowRounds = 10;
  int32_t verbose = 0;
};

class ZrReplicatorAgent : public ZrReplicatorInterface {
 public:
  static constexpr const char* kAgentName = "replicatorAgent";

  ZrReplicatorAgent();
  ~ZrReplicatorAgent() override;

  int CallDestructor(void* object) override;
  int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
           const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode, uint32_t flags) override;
  int Deinit() override;
  // The mode change (the kernel's ModReplicationAgent of an agent).
  int Reinit(ZrReplicatorDesc* descriptor) override;
  int Started(uint32_t tid, uint32_t sid) override;
  int StartCommitting(uint32_t tid, uint32_t sid) override;
  int Committed(uint32_t tid, uint32_t sid) override;
  int Aborted(uint32_t tid, uint32_t sid) override;
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override;
  int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) override;
  int IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* keys,
                  ZrIndexDataStream* data) override;
  int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                    ZrIndexDataStream* data) override;
  int RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override;
  int RepairDelete(uint32_t tid, uint32_t sid, const ZrRef& ref) override;
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) override;
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) override;
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image, uint32_t length) override;
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) override;
  int SwitchBackup(ZrString&, ZrString&, uint32_t&) override { return 0; }
  int GetUserState(ZrReplicatorDesc* descriptor, ZrParameterSet* request) override;
  int DisablePermanent(ZrReplicatorDesc*) override { return 0; }
  int DisablePermanent() override;

  // Brings a buffering replica online (a mode change with the synchronise
  // bit).
  int SynchronizeReplicaOnline();
  // Sends the primary buffer log to the replica in passes.
  int TransmitBufferedOperations(int keepBufferOnFailure, int applySizeLimit);

  // ---- State.
  ZrReplicatorTarget* GetTarget() const { return target_; }
  uint32_t GetQos() const { return qos_; }
  const ZrString& GetBufferLogName() const { return bufferLogName_; }
  int IsConnected() const { return connected_; }
  // An error that the replica connection reports to the replica base's
  // error callback: a broken link (-2506) clears connected. 0.
  int ConnectionError(int code);
  int IsHaltRequested() const { return haltRequested_; }
  ZrConcurrentThreadHandler* GetThreadHandler() const { return handler_; }
  int64_t GetTransmitLimit() const { return transmitLimit_; }
  int32_t GetRemainingSize() const { return remainingSize_; }
  // The threshold of each pass of the last transmission, from pass 0.
  const std::vector<uint32_t>& GetPassThresholds() const { return passThresholds_; }
  // The pass that was exclusive in the last transmission (-1: none).
  int GetExclusivePass() const { return exclusivePass_; }
  // The information texts sent, in order.
  const std::vector<std::string>& GetMessages() const { return messages_; }

  // The limit of an online synchronisation: cluster size × (count ÷ 100) ×
  // percent, at least minKB × 1024.
  static int64_t TransmitLimit(uint32_t clusterSize, uint32_t clusterCount, int32_t percent, int32_t minKB);
  // The init size of a replica's file in 512-byte blocks.
  static uint32_t InitSize(uint32_t clusterSize, uint32_t clusterCount);

 protected:
  // ---- The agent's environment: the switch, the primary and replica
  // bases, the locks and the messages. Tests replace these.
  virtual int HasTransactionBehaviour();
  virtual ZrBase* PrimaryBase();
  // The exception object of the replica base (where the replica
  // connection leaves the errors of asynchronous operations), or none.
  virtual ZrExcept* ReplicaExcept();
  virtual int GetStamps(ZrDateTime& time, uint32_t& tid, uint32_t& sid);
  virtual ZrDateTime GetCreation();
  virtual ZrEncryption* GetEncryption();
  // Connects the replica base and starts its configured secure channel;
  // sets connected.
  virtual int ConnectReplicaServer();
  virtual void DisconnectReplicaServer();
  virtual ZrRemoteReplicatorTarget* MakeRemoteTarget(int& result);
  virtual int CreateReplicaDatabase();
  virtual int RemoveReplicaDatabase();
  virtual ZrPersistentOperationQueue* NewPersistentQueue();
  virtual int GetOwnDescriptor(ZrReplicatorDesc& descriptor);
  virtual int ModifyThroughSwitch(ZrReplicatorDesc& descriptor, uint32_t kind);
  // A replication event for the change at tid and sid.
  virtual void WriteEvent(const char* caller, int code, uint32_t tid, uint32_t sid);
  // One at the switch's modification stamps.
  void WriteEvent(const char* caller, int code);
  virtual int Information(const char* text, int result);
  virtual int Progress(int percent);
  virtual int DataFileInfo(uint32_t& clusterSize, uint32_t& clusterCount);
  virtual int RecoveryEnabled();
  // The agent identifier, the primary's encryption description (an owned
  // copy) and the dictionary's version information.
  virtual void FillInit(ZrReplicationInitOperation& operation);
  // The description the primary base is opened with, or null.
  virtual ZrEncryptionDesc* PrimaryEncryptionDesc();
  // A key of the database's section, else the top level, else the
  // descriptor's user parameters (when allowed); false without one.
  virtual bool ConfigLong(const char* key, int32_t& value, bool fromDescriptor);
  // The caller's database lock, given up during long steps, and the lock
  // of one pass of the transmission.
  virtual void ReleaseCallerLock(const char* name);
  virtual void TakeCallerLock(const char* name);
  virtual void TakePassLock();
  virtual void ReleasePassLock();

  friend class ZrReplicatorTarget;
  friend class ZrReplicaExceptionCallback;

  ZrBase* primary_ = nullptr;
  ZrString replicaServer_;
  ZrString bufferLogName_;
  ZrDateTime creation_;
  uint32_t qos_ = 0;
  int transactionResult_ = 0;
  ZrReplicatorTarget* target_ = nullptr;  // owned
  ZrReplicatorSwitch* switch_ = nullptr;
  ZrReplicatorDesc* descriptor_ = nullptr;  // owned copy
  uint16_t deleteBufferLog_ = 0;
  uint32_t agentId_ = 0;
  uint16_t haltRequested_ = 0;
  uint16_t permanentlyDisabled_ = 0;
  // Cleared by the replica connection's watcher thread too.
  std::atomic<uint16_t> connected_{0};
  uint16_t replicaBaseMade_ = 0;
  ZrConcurrentThreadHandler* handler_;
  int32_t remainingSize_ = -1;
  uint16_t remainingValid_ = 0;
  ZrThreadMgr* threadMgr_ = nullptr;
  ZrBase* replicaBase_ = nullptr;  // owned
  // Installed in the replica base's exception manager while it lives.
  ZrExceptionCallback* exceptionCallback_ = nullptr;  // owned

 private:
  // -2993 for an empty or "LOCAL" server text, else the connection.
  int ConnectReplica();
  // The replica base, made with the agent's error callback when missing;
  // null without memory.
  ZrBase* MakeReplicaBase();
  // Removes the callback from the replica base and destroys both.
  void DropReplicaBase();
  // The cluster sizes and counts of the primary's data and index files.
  int FileInfo(uint32_t& dataSize, uint32_t& dataCount, uint32_t& indexSize, uint32_t& indexCount);
  int Send(ZrReplicationBaseOperation& operation);
  void Track(int result);
  ZrReplicationInitOperation* BuildInit(uint32_t tid, uint32_t sid, const ZrDateTime& modification, uint32_t mode,
                                        uint32_t flags);
  int WriteInitToBuffer(const ZrDateTime& time, uint32_t tid, uint32_t sid, uint32_t flags);
  int SendDeinitOperation();
  int ShutDown(int sendDeinit, int activateBufferingOnError, int removeReplica);
  int ActivateImplicitBuffering(int sendDeinit);
  int StartPrimaryBuffering();
  int PrimaryBufferingOfflineImplicitly();
  void AdjustStandbyForBuffering(uint32_t& flags);
  bool ChangeDefaultStandby();
  int BufferLogExists();
  int Skip(ZrOperationQueueIterator* iterator, ZrReplicationInitOperation* init, uint32_t& remaining,
           uint32_t& position, ZrRemoteReplicatorTarget* remote, int& synced);
  void ReadSettings(ZrTransmitSettings& settings);
  bool EndOfStep();
  // Shuts down and deletes the agent.
  void Destroy();

  int64_t transmitLimit_ = -1;
  std::vector<uint32_t> passThresholds_;
  int exclusivePass_ = -1;
  std::vector<std::string> messages_;
  std::mutex messagesLock_;
};

#endif
