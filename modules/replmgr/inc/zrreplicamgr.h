// The replica manager of a replica server and its replicas. The manager
// keeps the table of replicas (one per database name, shared by every
// primary that initialises it, reference counted) and hands out
// identifiers; a replica applies the operations of its primaries to the
// replica database through the database's inlet, or appends them to its
// versioning log while the database is versioned online.
#ifndef ZRREPLICAMGR_H
#define ZRREPLICAMGR_H

#include <atomic>
#include <cstdint>

#include "zrdate.h"
#include "zrreplmgr.h"
#include "zrstring.h"

class Condition;
class ZrApplicationSpecificVersioning;
class ZrCritSect;
class ZrEncryption;
class ZrEncryptionDesc;
class ZrInlet;
class ZrPersistentOperationQueue;
class ZrReplicationBaseOperation;
class ZrResourceWatcher;
class ZrTransaction;

// Modes, init states, versioning states and commands of a replica.
namespace zrreplica {
constexpr int kOnline = 1;
constexpr int kLogging = 2;
constexpr int kNoInfo = 3;  // GetInfo left the record empty
constexpr int kNew = 1;
constexpr int kInitialised = 2;
constexpr int kDeinitialised = 3;
constexpr uint32_t kNotStarted = 1, kStateLogging = 2, kUpdating = 3, kVersioningDatabase = 4,
                   kVersioningTransactions = 5, kStateFinished = 6;
constexpr int kRun = 1, kAbort = 2, kEnd = 3, kStopped = 4;
// Versioning behaviours.
constexpr int kNoVersioning = 0, kExplicitWithModule = 1, kImplicitOnly = 2, kImplicitWithModule = 3;
// Open modes and the model of a replica transaction.
constexpr unsigned short kOpenToLearn = 1, kOpenReplica = 516;
constexpr unsigned long kReplicaModel = 0xC0000030;
// Flag bits of an init operation, as the primary's agent sets them: sent
// from its buffer log, and written by its implicit start of buffering (no
// error events for it).
constexpr uint32_t kFromBuffer = 0x1, kNoEvents = 0x2;

// Whether the replica's dictionary is compared with the primary's for an
// evolved replica: the init names a dictionary and carries its revision,
// and the primary runs release 9 or later (9.0 from build 62 on).
bool ComparesDictionaries(const ZrReplicationInitOperation& init);
// The result for an evolved replica (`result`) once the replica's
// dictionary examined the primary's version information (`check`): -7001
// for a wrong branch, -2669 for an older revision (7000), the result for
// an evolved one (-2074); any other answer gives -2671 while the
// primary's revision is at least the replica's, else that answer unless
// it is 0.
int DictionaryComparison(int check, uint16_t primaryRevision, uint16_t replicaRevision, int result);
}  // namespace zrreplica

// What the inlet reported after the last applied operation.
struct ZrReplicaApplied {
  uint32_t tid = 0;
  uint32_t sid = 0;
};

class ZrReplicaManagerImpl;

class ZrReplicaImpl : public ZrReplicaInterface {
 public:
  explicit ZrReplicaImpl(ZrReplicaManagerImpl* manager);
  ~ZrReplicaImpl() override;

  int OpenReplicaDatabase(const ZrString& name, ZrServerAdminShell* shell, ZrEncryptionDesc* encryption,
                          unsigned short create, unsigned short openMode, ZrString& dictionaryName) override;
  int CloseReplicaDatabase(ZrServerAdminShell* shell) override;
  int InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) override;
  int DeinitReplica(ZrServerAdminShell* shell, int kind) override;
  int AddOperation(ZrReplicationBaseOperation* operation) override;
  uint32_t GetId() override { return id_; }
  void SetId(uint32_t id) override { id_ = id; }
  int GetInfo(ZrReplicaInfo& info) override;
  int BeginOnlineVersioning(const ZrString& logName, ZrServerAdminShell* shell, const ZrString& moduleName,
                            const ZrString& primaryBaseName, const ZrString& primaryServerName) override;
  int UpdateDatabase(ZrServerAdminShell* shell) override;
  int VersionDatabase(ZrServerAdminShell* shell) override;
  int VersionTransactions(ZrServerAdminShell* shell, int& error) override;
  int EndOnlineVersioning(ZrServerAdminShell* shell, int& error) override;
  int GetOnlineVersioningProgress(uint32_t& total, uint32_t& remaining, int& error) override;
  int GetOnlineVersioningState(uint32_t& state, int& error) override;
  // A replica whose inlet holds a transaction in doubt keeps the closing
  // client's reference (and its database open) for the next init.
  int ClosedFromNetwork(ZrServerAdminShell* shell) override;
  // 1 when the replica held such a reference, which the caller now takes
  // over for the init it passes on; 0 otherwise. An init the replica
  // refuses before settling gives it back to the hold.
  int TakeInDoubtHold();
  // 1 while the replica holds such a reference.
  int HoldsInDoubt();
  ZrReplicaManagerImpl* GetManager() { return manager_; }
  const ZrString& GetDatabaseName() override { return databaseName_; }
  // The name the manager's table knows the replica by, given once before
  // the replica is shared.
  void SetTableName(const ZrString& name) { databaseName_ = name; }
  ZrEncryptionDesc* GetEncryptionDesc() override { return encryptionDesc_; }
  const ZrReplicaApplied& GetLastApplied() { return lastApplied_; }
  void SetVersioningCommand(int command) override { command_ = command; }
  int GetVersioningCommand() override { return command_; }
  void SetWaiting(int waiting) override;

  // The work of the versioning thread.
  int ConcurrentOVActivities(ZrServerAdminShell* shell, ZrOVClient* client);
  // After the replay went online on the versioning client's opening: that
  // opening is given back and the replica opens the database again,
  // with its transaction and inlet.
  int ReopenOnline(ZrServerAdminShell* shell);

  // For the administration and the tests.
  int GetMode() const { return mode_; }
  int GetInitState() const { return initState_; }
  int GetBehaviour() const { return behaviour_; }
  int IsInfoValid() const { return infoValid_; }
  int GetLastError() const { return lastError_; }
  const ZrString& GetPrimaryName() const { return primaryName_; }
  ZrApplicationSpecificVersioning* GetVersioning() { return versioning_; }

 private:
  ZrReplicaImpl(const ZrReplicaImpl&) = delete;
  ZrReplicaImpl& operator=(const ZrReplicaImpl&) = delete;
  friend class ZrApplicationSpecificVersioning;

  // Init steps.
  // Opens the database once with the init's description to learn it.
  int LearnDictionaryName(ZrServerAdminShell* shell, ZrEncryptionDesc* encryption, unsigned short created);
  int ReadVersioningConfiguration();
  int OpenAndCheck(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell);
  int CompareWithPrimary(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell, int result);
  int CompareDictionaries(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell, int result);
  int ChooseMode(int result, int& startLog);
  int VersioningLogExists();
  // The cipher of the encryption description, made on first use (none for
  // a plain replica); it reads and writes the versioning log.
  int MakeEncryption();
  int StartVersioningLog(int create);
  int GoOnline(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell);
  void AnswerPrimary(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell);
  int LogInitOperation(ZrReplicationInitOperation* operation);
  // Under the lock: whether the inlet takes the init once it has settled
  // its transaction in doubt (see ZrInlet::CheckInDoubtInit); 0 or the
  // refusal.
  int CheckInDoubt(const ZrReplicationInitOperation* operation) const;
  // Under the lock: the inlet's transaction in doubt settled by the init's
  // position (see ZrInlet::SettleInDoubt).
  void SettleInDoubt(ZrReplicationInitOperation* operation);
  void TuneConnection(ZrServerAdminShell* shell);
  int StartImplicitly(ZrServerAdminShell* shell);
  void HandleInitError(int error, int fromApply, ZrServerAdminShell* shell);
  int ApplyOnline(ZrReplicationBaseOperation* operation);
  int AppendToLog(ZrReplicationBaseOperation* operation);
  void ReleaseLog(int deleteIt);
  // The replay of the versioning log into the replica database. With
  // `holdOnline`, a replay that went back online sets it and returns with
  // the replica's lock still held, for the caller to exit.
  int ReplayLog(ZrServerAdminShell* shell, bool* holdOnline = nullptr);
  void WriteEvent(const char* caller, int code, uint32_t tid, uint32_t sid);

  ZrReplicaManagerImpl* manager_;
  ZrBase* base_ = nullptr;
  ZrInlet* inlet_ = nullptr;
  ZrPersistentOperationQueue* log_ = nullptr;
  ZrTransaction* replicaTransaction_ = nullptr;
  ZrReplicaApplied lastApplied_;
  uint32_t lastReceivedTid_ = 0;
  unsigned long total_ = 0, remaining_ = 0, position_ = 0;
  std::atomic<int> progressError_{-7307};
  std::atomic<int> lastError_{0};
  std::atomic<uint32_t> state_{zrreplica::kNotStarted};
  std::atomic<int> mode_{zrreplica::kOnline};
  ZrCritSect* lock_;
  uint32_t id_ = 0;
  ZrString databaseName_;
  ZrString dictionaryName_;
  ZrClientDBEntry* entry_ = nullptr;
  ZrEncryptionDesc* encryptionDesc_ = nullptr;  // owned
  ZrReplicationInitOperation* initCopy_ = nullptr;  // owned
  ZrString primaryName_;
  int initState_ = zrreplica::kNew;
  ZrApplicationSpecificVersioning* versioning_ = nullptr;  // owned
  int behaviour_ = zrreplica::kNoVersioning;
  ZrResourceWatcher* watcher_;
  ZrOVClient* client_ = nullptr;
  Condition* event_ = nullptr;
  std::atomic<int> command_{zrreplica::kRun};
  std::atomic<int> waiting_{0};
  // The reference of a broken primary connection kept for a transaction in
  // doubt (ClosedFromNetwork).
  int heldInDoubt_ = 0;
  // Set while an init runs with that reference taken over.
  int holdTaken_ = 0;
  ZrEncryption* encryption_ = nullptr;  // owned
  std::atomic<int> infoValid_{0};
};

class ZrReplicaManagerImpl : public ZrReplicaManager {
 public:
  ZrReplicaManagerImpl();
  ~ZrReplicaManagerImpl() override;
  void CallDestructor() override;
  int SetServer(void* server) override;
  uint32_t GetCount() override;
  int GetReplicaInfoList(ZrReplicaInfoList* list) override;
  int AddRef(ZrReplicaInterface* replica, void* node) override;
  int Release(ZrReplicaInterface* replica, ZrServerAdminShell* shell, int detach, ZrOVClient* client,
              int kind) override;
  int InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) override;
  int DestroyReplica(ZrReplicaInterface* replica, ZrServerAdminShell* shell, int kind) override;
  int BeginOnlineVersioning(uint32_t id, const ZrString& logName, ZrServerAdminShell* shell,
                            const ZrString& moduleName, const ZrString& primaryBaseName,
                            const ZrString& primaryServerName) override;
  int UpdateDatabase(uint32_t id, ZrServerAdminShell* shell, int& error) override;
  int VersionDatabase(uint32_t id, ZrServerAdminShell* shell, int& error) override;
  int VersionTransactions(uint32_t id, ZrServerAdminShell* shell, int& error) override;
  int EndOnlineVersioning(uint32_t id, ZrServerAdminShell* shell, int& error) override;
  int GetOnlineVersioningProgress(uint32_t id, uint32_t& total, uint32_t& remaining, int& error) override;
  int GetOnlineVersioningState(uint32_t id, uint32_t& state, int& error) override;
  int DeinitReplica(ZrReplica* replica, ZrServerAdminShell* shell, int close, int remove, int recovery) override;
  int HoldsReplica(const ZrString& databaseName) override;

  // The replica of that identifier (null when none has it), with a
  // reference the caller gives back through Release.
  ZrReplicaImpl* Acquire(uint32_t id);
  // The reference count of the replica's node, 0 without one (tests).
  int ReferenceCount(ZrReplicaInterface* replica);
  // Counts the versioning threads from their start to their very end; the
  // manager goes only after the last one.
  ZrResourceWatcher* VersioningThreads() { return threads_; }

 private:
  struct Node {
    ZrReplicaImpl* replica;
    int count;
    Node* next;
  };
  Node* Find(ZrReplicaInterface* replica);
  Node* FindById(uint32_t id);
  void Unlink(Node* node);
  // Calls `call` while holding a reference, given back through `shell`:
  // a replica that goes with it closes its database there.
  template <typename Call>
  int WithReplica(uint32_t id, ZrServerAdminShell* shell, Call call);
  // Gives a reference back without touching the shell's own link.
  int ReleaseHeld(ZrReplicaInterface* replica, ZrServerAdminShell* shell);

  ZrCritSect* lock_;
  ZrResourceWatcher* threads_;
  void* server_ = nullptr;
  Node* first_ = nullptr;
  uint32_t nextId_ = 1;
};

#endif
