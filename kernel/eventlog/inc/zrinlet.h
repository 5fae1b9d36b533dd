// The receiving end of a change stream: an inlet implements the agent
// interface by applying every call to its own database. It checks that the
// transaction and sequence numbers arrive in order, skips what the database
// already holds (warning 2650) and records the first error of the applied
// transaction. The restore inlet applies the stream of backup files inside
// transactions of the switch's internal transaction manager, holding the
// writer lock "ZrRestoreInlet" from the first begun transaction to the end
// of the last one.
#ifndef ZRINLET_H
#define ZRINLET_H

#include <cstdint>
#include <vector>

#include "zrdate.h"
#include "zrobjid.h"
#include "zrreplint.h"
#include "zrstring.h"

class FileTransactionManager;
class ZrOperationQueue;
class ZrReplicationBaseOperation;
class ZrReplicationInitOperation;
class ZrReplicatorInletBuffer;
class ZrThreadMgr;
class ZrTransactionResource;

const int ZR_INLET_SKIPPED = 2650;
const int ZR_INLET_BREAK = -2772;

class ZrInlet : public ZrReplicatorInterface {
 public:
  static constexpr uint32_t kActive = 0x1;
  static constexpr uint32_t kReported = 0x2;
  static constexpr uint32_t kAsynchronousStream = 0x100000;

  ZrInlet(ZrReplicatorSwitch* replicatorSwitch, uint32_t qos);
  ~ZrInlet() override;

  int Deinit() override { return 0; }
  int Reinit(ZrReplicatorDesc*) override { return ZR_REPL_NOT_ALLOWED; }
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override;
  int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) override;
  int IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* keys,
                  ZrIndexDataStream* data) override;
  int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                    ZrIndexDataStream* data) override;
  // -2999 in every inlet.
  int RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override;
  int RepairDelete(uint32_t tid, uint32_t sid, const ZrRef& ref) override;
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) override;
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) override;
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image, uint32_t length) override;
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) override;
  // The switch's runtime tid and sid and the root block's modification time.
  int GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time) override;

  // The error handling of one error (kind 0 order, 1 opening, 8 database).
  virtual int _handleErr(uint32_t tid, uint32_t sid, int error, uint32_t kind, int& result, int noEvent) = 0;
  // The init operation that describes where the inlet stands; the caller
  // owns it (null: the inlet has none).
  virtual ZrReplicationInitOperation* CreateInitOperation() { return nullptr; }
  virtual class ZrRestoreInlet* cast2ZrRestoreInlet() { return nullptr; }
  virtual int SetModifyStampForce(const ZrDateTime&) { return ERR_NOT_SUPPORTED; }
  virtual int IsAsynchronous() const { return (qos_ & kAsynchronousStream) != 0; }
  // Hands the operations held back to a queue (the queue copies them).
  virtual int MoveOperations2Log(ZrOperationQueue*) { return ERR_NOT_SUPPORTED; }
  virtual ZrReplicatorInletBuffer* cast2ReplicatorInletBuffer() { return nullptr; }
  // 1 while the inlet holds a transaction whose commit began and whose
  // end never came, with its tid and the sid its commit comes with; 0
  // here.
  virtual int InDoubt(uint32_t& /*tid*/, uint32_t& /*sid*/) const { return 0; }
  // Settles such a transaction by where a new stream of the primary starts:
  // a primary that stands at the transaction's commit committed it, and it
  // is committed here; one that stands one past it aborted it, and it is
  // aborted here; one that stands anywhere else never wrote it, and it is
  // dropped. 0, or what the commit or the abort answered.
  virtual int SettleInDoubt(uint32_t /*tid*/, uint32_t /*sid*/) { return 0; }
  // Whether an init of the primary that starts at tid and sid with these
  // times and QoS flags is taken once it has settled such a transaction: 0,
  // else the refusal the init then meets (-2656, -2618, -2619, -2654) that
  // the flags do not absorb. Settles nothing; 0 without a transaction in
  // doubt.
  virtual int CheckInDoubtInit(uint32_t /*tid*/, uint32_t /*sid*/, const ZrDateTime& /*creation*/,
                               const ZrDateTime& /*modification*/, uint32_t /*qos*/) const {
    return 0;
  }
  // Info kind 1: the last tid; any other kind -5004.
  virtual int GetInfo(uint32_t kind, uint32_t& value) const;

  // A time equal to the expected stamp makes the inlet active, a later one
  // is an order error (changes are missing), an earlier one makes it
  // inactive (what follows is held already).
  int CheckModificationStamp(const ZrDateTime& time);
  // Takes last tid and sid from the runtime record: 1, or 0 without one.
  int SetLastTidSid();
  // The base's current transaction resource becomes the inlet's (kept
  // when the base has none); 0.
  int SetTxRes();
  // 0 suppresses the replication events of errors.
  void SetReportEvents(uint16_t on) { reportEvents_ = on; }
  // The modification stamp to apply at the next commit (flag 0x1 when set).
  int HasReceivedStamp() const { return (receivedFlags_ & 0x1) != 0; }
  const ZrDateTime& GetReceivedStamp() const { return receivedStamp_; }

  int IsActive() const { return (flags_ & kActive) != 0; }
  uint32_t GetLastTid() const { return lastTid_; }
  uint32_t GetLastSid() const { return lastSid_; }
  uint32_t GetQos() const { return qos_; }
  int GetFirstError() const { return firstError_; }
  // The error of an asynchronous operation still to be reported.
  int GetPendingError() const { return pendingError_; }
  void SetPendingError(int error, uint32_t tid) {
    pendingError_ = error;
    pendingErrorTid_ = tid;
  }
  int IsReported() const { return (flags_ & kReported) != 0; }
  void SetReported() { flags_ |= kReported; }
  const ZrString& GetName() const { return name_; }
  ZrReplicatorSwitch* GetSwitch() const { return switch_; }
  void SetResource(ZrTransactionResource* resource) { resource_ = resource; }

 protected:
  static constexpr int ERR_NOT_SUPPORTED = -2099;

  // 0 in order, 2650 skipped, or what error handling left of -2654.
  int CheckOrder(uint32_t tid, uint32_t sid);
  // The order check and the open applied transaction that a change needs;
  // 1 when the change is to be applied, else its result in `result`.
  int Admit(uint32_t tid, uint32_t sid, int& result);
  // A database error of an applied change.
  int Failed(uint32_t tid, uint32_t sid, int error);

  ZrReplicatorSwitch* switch_;
  ZrThreadMgr* threadMgr_ = nullptr;
  ZrTransactionResource* resource_ = nullptr;
  int32_t openTransactions_ = 0;
  uint32_t lastTid_ = 0;
  uint32_t lastSid_ = 0;
  uint32_t qos_;
  uint32_t flags_ = 0;
  ZrDateTime stamp_;
  ZrString name_;
  int firstError_ = 0;
  uint32_t firstErrorTid_ = 0;
  int pendingError_ = 0;
  uint32_t pendingErrorTid_ = 0;
  ZrDateTime receivedStamp_;
  uint32_t receivedFlags_ = 0;
  uint16_t reportEvents_ = 1;
};

class ZrRestoreInlet : public ZrInlet {
 public:
  static constexpr const char* kLockName = "ZrRestoreInlet";
  static constexpr const char* kCaller = "ZrInlet::_handleErr";

  ZrRestoreInlet(ZrReplicatorSwitch* replicatorSwitch, uint32_t qos);
  ~ZrRestoreInlet() override;

  ZrRestoreInlet* cast2ZrRestoreInlet() override { return this; }
  int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
           const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode, uint32_t flags) override;
  // Aborts every open transaction and gives the writer lock back.
  int Deinit() override;
  int Started(uint32_t tid, uint32_t sid) override;
  int StartCommitting(uint32_t tid, uint32_t sid) override;
  int Committed(uint32_t tid, uint32_t sid) override;
  int Aborted(uint32_t tid, uint32_t sid) override;
  // The changes keep their errors as the transaction's first error: 0.
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override;
  int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) override;
  int IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* keys,
                  ZrIndexDataStream* data) override;
  int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                    ZrIndexDataStream* data) override;
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) override;
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image, uint32_t length) override;

  int _handleErr(uint32_t tid, uint32_t sid, int error, uint32_t kind, int& result, int noEvent) override;
  void SetTransactionManager(FileTransactionManager* manager) { manager_ = manager; }

  // "RestoreBreakTID" of the process configuration, read once per process
  // (0: none).
  static uint32_t BreakTid();
  // Tests set the value as if read.
  static void SetBreakTid(uint32_t tid);

 protected:
  // Steps 1 to 5 of the error handling: what the stream's QoS leaves of
  // the error (the caller's result untouched).
  int HandleError(uint32_t tid, uint32_t sid, int error, uint32_t kind, int& result, int noEvent);

  FileTransactionManager* manager_ = nullptr;

 private:
  void EndTransaction();

  int locked_ = 0;
  // The tid of the transaction that ended aborted last (0: the last one
  // committed, or none ended yet).
  uint32_t abortedTid_ = 0;
};

// The inlet of a replica database: applies what its primary sends, inside
// transactions of the resource's transaction object or of the storage
// transaction manager. Errors of changes of an asynchronous stream are kept
// as the pending error and reported later; the modification stamp and the
// first user surrogate sent in a transaction are applied at its commit.
class ZrReplicatorInlet : public ZrRestoreInlet {
 public:
  static constexpr const char* kCheckName = "ZrReplicatorInlet";
  // Flag of a transaction whose errors are reported synchronously.
  static constexpr uint32_t kSynchronousErrors = 0x40;

  ZrReplicatorInlet(ZrReplicatorSwitch* replicatorSwitch, uint32_t qos, uint16_t useTransactionObjects);
  ~ZrReplicatorInlet() override;

  // Refuses a database that replicates itself (-2656), another creation
  // (-2618) or modification time (-2619) and a stream that does not start
  // where the runtime record stands (-2654).
  int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
           const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode, uint32_t flags) override;
  // Aborts one open transaction.
  int Deinit() override;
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
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) override;
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image, uint32_t length) override;
  // Kept and applied at commit.
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) override;
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) override;
  int SetModifyStampForce(const ZrDateTime& time) override;
  ZrReplicationInitOperation* CreateInitOperation() override;

  int _handleErr(uint32_t tid, uint32_t sid, int error, uint32_t kind, int& result, int noEvent) override;

  // 1 when a stream that starts at tid and sid goes on from where the
  // replica stands: its runtime record, or its position from before the
  // aborts since its last commit.
  int TakesStart(uint32_t tid, uint32_t sid) const;

  // Clusters to reserve for the next applied transaction.
  void AddStorageClusters(uint32_t count) { storageClusters_ += count; }
  uint32_t GetStorageClusters() const { return storageClusters_; }
  const ZrObjId& GetPendingFirstUserSurr() const { return pendingFirstUserSurr_; }
  int UsesTransactionObjects() const { return useTransactionObjects_; }

 private:
  // Whether the applying transaction reports its errors synchronously.
  bool Synchronous() const;
  // A change's error that error handling left becomes the pending error.
  int Changed(uint32_t tid, int result);
  int BeginTransaction();
  int CommitTransaction();
  void AbortTransaction();
  // The received stamp into the root block and the stamp data; 0 or the
  // root record's write error.
  int ApplyReceivedStamp();
  // The end of an applied transaction: the pending error takes the first
  // error once the last one ends.
  void Ended(uint32_t tid, bool aborted);

  uint16_t useTransactionObjects_;
  uint32_t storageClusters_ = 0;
  int clusterOpen_ = 0;
  int hasPendingSurr_ = 0;
  ZrObjId pendingFirstUserSurr_;
  // The runtime record's position before the transaction's start of
  // committing, put back when its commit fails.
  int committing_ = 0;
  uint32_t committingTid_ = 0;
  uint32_t committingSid_ = 0;
  // The runtime record's position before the aborted transactions applied
  // since the last commit (set while `aborted_` is): a primary opened
  // again starts there, its aborts never having reached its disk.
  int aborted_ = 0;
  uint32_t abortedFromTid_ = 0;
  uint32_t abortedFromSid_ = 0;
};

// Holds back every call of a transaction and applies the whole transaction
// to the wrapped replicator inlet at its commit. Its position (last tid and
// sid) is the wrapped inlet's: what has been applied.
class ZrReplicatorInletBuffer : public ZrReplicatorInlet {
 public:
  static constexpr const char* kCheckName = "ZrReplicatorInletBuffer";

  // Owns the inlet.
  explicit ZrReplicatorInletBuffer(ZrReplicatorInlet* inlet);
  ~ZrReplicatorInletBuffer() override;

  ZrReplicatorInletBuffer* cast2ReplicatorInletBuffer() override { return this; }
  int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
           const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode, uint32_t flags) override;
  int Deinit() override;
  ZrReplicationInitOperation* CreateInitOperation() override;
  int SetModifyStampForce(const ZrDateTime& time) override;
  int IsAsynchronous() const override;
  int GetInfo(uint32_t kind, uint32_t& value) const override;
  int GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time) override;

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
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) override;
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image, uint32_t length) override;
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) override;
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) override;
  // Passes the buffered operations in order to the queue's add call until
  // one fails, then drops them; the first failure or 0.
  int MoveOperations2Log(ZrOperationQueue* queue) override;
  // The transaction held back up to its start of committing.
  int InDoubt(uint32_t& tid, uint32_t& sid) const override;
  int SettleInDoubt(uint32_t tid, uint32_t sid) override;
  // A commit or an abort of the held transaction applies the stamp it
  // brings; a drop leaves the replica where it stands.
  int CheckInDoubtInit(uint32_t tid, uint32_t sid, const ZrDateTime& creation, const ZrDateTime& modification,
                       uint32_t qos) const override;

  ZrReplicatorInlet* GetInlet() const { return inlet_; }
  size_t GetBufferedCount() const { return operations_.size(); }
  // The position of the wrapped inlet.
  uint32_t GetAppliedTid() const { return inlet_->GetLastTid(); }
  uint32_t GetAppliedSid() const { return inlet_->GetLastSid(); }

 private:
  int Append(ZrReplicationBaseOperation* operation);
  void Clear();

  ZrReplicatorInlet* inlet_;  // owned
  std::vector<ZrReplicationBaseOperation*> operations_;  // owned
};

// A buffer owning the replicator inlet; null when out of memory (the inlet
// is then freed).
ZrReplicatorInletBuffer* CreateReplicatorInletBuffer(ZrReplicatorInlet* inlet);

#endif
