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

#include "zrdate.h"
#include "zrobjid.h"
#include "zrreplint.h"
#include "zrstring.h"

class FileTransactionManager;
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
  virtual class ZrRestoreInlet* cast2ZrRestoreInlet() { return nullptr; }
  virtual int SetModifyStampForce(const ZrDateTime&) { return ERR_NOT_SUPPORTED; }
  virtual int IsAsynchronous() const { return (qos_ & kAsynchronousStream) != 0; }
  // Info kind 1: the last tid; any other kind -5004.
  virtual int GetInfo(uint32_t kind, uint32_t& value) const;

  // A time equal to the expected stamp makes the inlet active, a later one
  // is an order error (changes are missing), an earlier one makes it
  // inactive (what follows is held already).
  int CheckModificationStamp(const ZrDateTime& time);
  // Takes last tid and sid from the runtime record: 1, or 0 without one.
  int SetLastTidSid();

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

 private:
  void EndTransaction();

  FileTransactionManager* manager_ = nullptr;
  int locked_ = 0;
};

#endif
