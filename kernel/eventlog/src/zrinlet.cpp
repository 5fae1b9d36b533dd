// The inlets: the order check of a change stream, the application of each
// call to the inlet's database, the error handling that turns errors into
// replication events, and the restore inlet's transactions under the
// writer lock "ZrRestoreInlet".
#include "zrinlet.h"

#include <atomic>
#include <mutex>

#include "adam.h"
#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrconfig.h"
#include "zrdbevents.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrmgr.h"
#include "zrrepldesc.h"
#include "zrrepswitch.h"
#include "zrthrmgr.h"
#include "zrtrares.h"

namespace {

// The kinds passed to _handleErr: kKindOrder when a call does not fit the stream's order,
// kKindDatabase when applying it failed.
const int kKindOrder = 0;
const int kKindDatabase = 8;
const int kGone = -2017;
const uint32_t kWriteFlags = 0x10000000;

// Guards the one reading of the break number from the configuration. SetBreakTid uses up the same
// flag.
std::once_flag breakOnce;
std::atomic<uint32_t> breakTid{0};

}  // namespace

// ---- ZrInlet

ZrInlet::ZrInlet(ZrReplicatorSwitch* replicatorSwitch, uint32_t qos) : switch_(replicatorSwitch), qos_(qos) {
  // Without a switch or a base the thread manager stays null, and the restore inlet then works
  // without its writer lock.
  ZrBase* base = switch_ != nullptr ? switch_->GetBase() : nullptr;
  threadMgr_ = base != nullptr ? base->ThreadMgr() : nullptr;
}

ZrInlet::~ZrInlet() = default;

// Returns 0 for a call to apply, ZR_INLET_SKIPPED for one already passed, or the negative error
// that stands. With lastTid_ 7 and lastSid_ 3, the call (7,4) is in order, (7,3) and (6,9) are
// skipped, and (7,6) and (8,1) are order errors. If error handling lets such an error go, the
// result is 0 and the call is applied in spite of the gap.
int ZrInlet::CheckOrder(uint32_t tid, uint32_t sid) {
  int result = 0;
  if (!IsActive()) return ZR_INLET_SKIPPED;
  if (tid < lastTid_) return ZR_INLET_SKIPPED;
  // What error handling leaves decides, not the caller's result: an inlet
  // that reports errors later must still not apply what is out of order.
  if (tid > lastTid_) {
    const int left = _handleErr(tid, sid, ZR_REPL_ORDER_ERROR, kKindOrder, result, 0);
    return left < 0 ? left : 0;
  }
  if (sid == lastSid_ + 1) return 0;
  if (sid > lastSid_) {
    const int left = _handleErr(tid, sid, ZR_REPL_ORDER_ERROR, kKindOrder, result, 0);
    return left < 0 ? left : 0;
  }
  return ZR_INLET_SKIPPED;
}

// Returns 1 when the caller may apply its change. On 0 the caller must return result at once,
// which then holds the skip code or an error.
int ZrInlet::Admit(uint32_t tid, uint32_t sid, int& result) {
  result = CheckOrder(tid, sid);
  if (result != 0) return 0;
  // A change outside any open transaction is an order error too. Result stays 0 unless that error
  // stands.
  if (openTransactions_ <= 0) {
    int ignored = 0;
    const int left = _handleErr(tid, sid, ZR_REPL_ORDER_ERROR, kKindOrder, ignored, 0);
    if (left < 0) {
      result = left;
      return 0;
    }
  }
  // The position moves on before the change is applied, so a change that then fails is skipped if
  // it is sent again.
  lastSid_ = sid;
  return 1;
}

// Turns a database result into the inlet's result: 0 and above become 0, and a negative one goes
// through error handling, which may let it go as 0.
int ZrInlet::Failed(uint32_t tid, uint32_t sid, int error) {
  int result = 0;
  if (error >= 0) return 0;
  const int left = _handleErr(tid, sid, error, kKindDatabase, result, 0);
  return left < 0 ? left : 0;
}

int ZrInlet::StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  ZrLocalAdmin* admin = switch_->GetLocalAdmin();
  if (admin == nullptr) return Failed(tid, sid, ERR_ZR_INTERNAL);
  // The buffer info takes the image's bytes over.
  auto* info = new (std::nothrow) ZrBufInfo();
  auto* data = new (std::nothrow) MemFile();
  // Either allocation may have failed alone; deleting a null pointer does nothing, so both can be
  // deleted without a test.
  if (info == nullptr || data == nullptr) {
    delete info;
    delete data;
    return Failed(tid, sid, ERR_ZR_OUT_OF_MEMORY);
  }
  if (image != nullptr) *data = *image;
  info->data = data;
  // The image is the record as the sender's buffer held it: the data
  // file's record prefix, then the object's record header and data.
  ADAM* file = switch_->GetDataFile();
  const uint32_t prefix = file != nullptr ? file->GetRecordHeaderSize() : 0;
  // An image shorter than the prefix is taken to have none. With a prefix of 16, a length of 100
  // gives 16 and a length of 10 gives 0.
  info->prefixLength = static_cast<uint16_t>(length >= prefix ? prefix : 0);
  info->SetDataLength(length);
  info->objectId = ref.id;
  // This link is the inlet's own. It keeps the info alive through the write and is dropped after
  // Abandon, where the info is deleted if no other link is left.
  info->IncrementLinkCount();
  ZrPersClassBuffer buffer(resource_, ZrDepthMode());
  buffer.Adopt(info);
  // A copy, so that whatever the write does to its reference does not reach the sender's.
  ZrRef target = ref;
  ZrBucket* bucket = nullptr;
  const int written = admin->WriteObjectBuffer(resource_, &buffer, target, nullptr, nullptr, 0, kWriteFlags, bucket);
  // The info is no buffer of the resource's collection: its link goes
  // here, and it goes with the last one.
  ZrBufInfo* back = buffer.Abandon();
  if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  return Failed(tid, sid, written);
}

int ZrInlet::DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  ZrLocalAdmin* admin = switch_->GetLocalAdmin();
  if (admin == nullptr) return Failed(tid, sid, ERR_ZR_INTERNAL);
  ZrRef target = ref;
  ZrBucket* bucket = nullptr;
  int deleted = admin->DeleteObjectBuffer(resource_, target, depthMode, nullptr, nullptr, 0, 0, bucket);
  if (deleted == kGone) deleted = 0;
  // As a delete of the object marks it in the deleting resource's space.
  if (deleted >= 0 && admin->GetZrMgr() != nullptr) admin->GetZrMgr()->MarkRecordDeleted(resource_, target.id);
  return Failed(tid, sid, deleted);
}

int ZrInlet::IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                         ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  ZrLocalAdmin* admin = switch_->GetLocalAdmin();
  if (admin == nullptr) return Failed(tid, sid, ERR_ZR_INTERNAL);
  ZrRef target = ref;
  return Failed(tid, sid, admin->Index(target, indexName, keys, data));
}

int ZrInlet::UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                           ZrIndexDataStream* data) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  ZrLocalAdmin* admin = switch_->GetLocalAdmin();
  if (admin == nullptr) return Failed(tid, sid, ERR_ZR_INTERNAL);
  ZrRef target = ref;
  return Failed(tid, sid, admin->Unindex(target, indexName, data));
}

// Repairs are refused ahead of the order check, so lastSid_ does not move and no event is raised.
int ZrInlet::RepairUpdate(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrInlet::RepairDelete(uint32_t, uint32_t, const ZrRef&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrInlet::UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  ZrLocalAdmin* admin = switch_->GetLocalAdmin();
  if (admin == nullptr) return Failed(tid, sid, ERR_ZR_INTERNAL);
  const int applied = admin->ApplyDBIdxDescList(list, options);
  // Only a list that must hold reports its error.
  return (options & 0x2) != 0 ? Failed(tid, sid, applied) : 0;
}

int ZrInlet::SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  ZrObjId counter;
  switch_->GetHighWaterMark(counter);
  // An id that compares below the current mark is an order error. The mark then stays as it is,
  // even when error handling lets the error go and the call returns 0.
  if ((id != counter) < 0) {
    const int left = _handleErr(tid, sid, ZR_REPL_ORDER_ERROR, kKindOrder, result, 0);
    return left < 0 ? left : 0;
  }
  return Failed(tid, sid, switch_->UpdateHighWaterMark(id));
}

int ZrInlet::StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image, uint32_t length) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  return Failed(tid, sid, switch_->StoreInternalRecord(image, length, recordType, 0));
}

// Besides storing the new stamp, this is where an inactive inlet wakes up: a stamp equal to stamp_
// sets kActive. The call then still passes the order check, and may itself be skipped as already
// applied.
int ZrInlet::SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  int result = 0;
  if (!IsActive() && time.Compare(stamp_) == 0) {
    // The stream reaches the state of the database: what follows is new.
    if (lastTid_ < tid) {
      // A transaction beyond the last one applied cannot be the meeting point, so the inlet stays
      // inactive here whether or not the error stands.
      const int left = _handleErr(tid, sid, ZR_REPL_ORDER_ERROR, kKindOrder, result, 0);
      return left < 0 ? left : 0;
    }
    flags_ |= kActive;
  }
  // CheckOrder is used rather than Admit, so a stamp needs no open transaction, and lastSid_ has
  // to be moved by hand.
  result = CheckOrder(tid, sid);
  if (result != 0) return result;
  lastSid_ = sid;
  ZrSwitchRootBlock* root = switch_->GetRootBlock();
  if (root == nullptr) return Failed(tid, sid, ERR_ZR_INTERNAL);
  root->SetModificationTime(time);
  root->SetChanged();
  stamp_ = time;
  return 0;
}

// Reports the position kept in the runtime block, not the inlet's own lastTid_ and lastSid_. Where
// a block is absent the values are zeros and the null time, and the result is still 0.
int ZrInlet::GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time) {
  ZrRBRuntime* runtime = switch_ != nullptr ? switch_->GetRBRuntime() : nullptr;
  tid = runtime != nullptr ? runtime->GetTid() : 0;
  sid = runtime != nullptr ? runtime->GetSid() : 0;
  ZrSwitchRootBlock* root = switch_ != nullptr ? switch_->GetRootBlock() : nullptr;
  time = root != nullptr ? root->GetModificationTime() : ZrDateTime::Null();
  return 0;
}

// Kind 1, the last transaction number, is the only one answered; for others value is left
// untouched.
int ZrInlet::GetInfo(uint32_t kind, uint32_t& value) const {
  if (kind != 1) return ERR_ZR_MODULE_VERSION;
  value = lastTid_;
  return 0;
}

// Compares the stream's stamp with the inlet's. Equal stamps activate the inlet, and a smaller one
// makes it skip calls until SetModifyStamp meets the matching stamp. A greater one is an order
// error and leaves the flag alone; it reaches the caller through result, since the return value of
// _handleErr is not used.
int ZrInlet::CheckModificationStamp(const ZrDateTime& time) {
  const int order = time.Compare(stamp_);
  int result = 0;
  if (order == 0) {
    flags_ |= kActive;
  } else if (order > 0) {
    _handleErr(lastTid_, lastSid_, ZR_REPL_ORDER_ERROR, kKindOrder, result, 0);
  } else {
    flags_ &= ~kActive;
  }
  return result;
}

// With no current transaction resource the one already held is kept.
int ZrInlet::SetTxRes() {
  ZrBase* base = switch_ != nullptr ? switch_->GetBase() : nullptr;
  ZrTransactionResource* current = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  if (current != nullptr) resource_ = current;
  return 0;
}

// Returns 1 when the position came from the runtime block. On 0 both numbers are unchanged and the
// caller must choose its own start, as Init does.
int ZrInlet::SetLastTidSid() {
  ZrRBRuntime* runtime = switch_ != nullptr ? switch_->GetRBRuntime() : nullptr;
  if (runtime == nullptr) return 0;
  lastTid_ = runtime->GetTid();
  lastSid_ = runtime->GetSid();
  return 1;
}

// ---- ZrRestoreInlet

ZrRestoreInlet::ZrRestoreInlet(ZrReplicatorSwitch* replicatorSwitch, uint32_t qos) : ZrInlet(replicatorSwitch, qos) {}

// Gives back only the writer lock. Aborting transactions that are still open is the work of
// Deinit.
ZrRestoreInlet::~ZrRestoreInlet() {
  if (locked_ != 0 && threadMgr_ != nullptr) threadMgr_->EndWriter(kLockName, 0);
}

// The configuration is read once per process, at the first call. Without one the number stays 0,
// which Started takes as no break.
uint32_t ZrRestoreInlet::BreakTid() {
  std::call_once(breakOnce, [] {
    ZrConfig* config = ZrBase::ZARN() != nullptr ? ZrBase::ZARN()->GetConfig() : nullptr;
    if (config == nullptr) return;
    ZrString key("RestoreBreakTID");
    breakTid.store(static_cast<uint32_t>(config->GetLong(key, 0)));
  });
  return breakTid.load();
}

void ZrRestoreInlet::SetBreakTid(uint32_t tid) {
  // The empty call uses up the flag, so a later BreakTid cannot overwrite the number set here with
  // the configured one. If a reading is under way, this waits for it and the store below comes
  // last.
  std::call_once(breakOnce, [] {});
  breakTid.store(tid);
}

int ZrRestoreInlet::Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t, uint32_t, const ZrDateTime&,
                         const ZrDateTime& modification, uint32_t, uint32_t) {
  name_ = ZrString("ZrRestoreInlet");
  stamp_ = modification;
  flags_ |= kActive;
  // Without a runtime block the position starts at (1,1), so the first transaction that fits the
  // order is number 2.
  if (SetLastTidSid() == 0) {
    lastTid_ = 1;
    lastSid_ = 1;
  }
  ZrBase* base = switch_ != nullptr ? switch_->GetBase() : nullptr;
  // A resource set earlier through SetTxRes is kept.
  if (resource_ == nullptr && base != nullptr) resource_ = base->CurrentTransactionResource();
  if (switch_ != nullptr) manager_ = switch_->GetInternalTransaction();
  return 0;
}

// The writer lock belongs to the outermost transaction: with two open, the first call lowers the
// count to 1 and keeps the lock, and the second releases it.
void ZrRestoreInlet::EndTransaction() {
  if (--openTransactions_ <= 0) {
    openTransactions_ = 0;
    if (locked_ != 0 && threadMgr_ != nullptr) threadMgr_->EndWriter(kLockName, 0);
    locked_ = 0;
  }
}

// Aborts once for each transaction still open; the last EndTransaction also releases the lock.
int ZrRestoreInlet::Deinit() {
  while (openTransactions_ > 0) {
    if (manager_ != nullptr) manager_->Abort(resource_, 0, 0);
    EndTransaction();
  }
  return 0;
}

int ZrRestoreInlet::Started(uint32_t tid, uint32_t sid) {
  firstError_ = 0;
  firstErrorTid_ = 0;
  // The tid of the transaction before begun again from its first step: the
  // process that logged that transaction ended before its commit (it is
  // still open here, or the log's missing end aborted it), and the database
  // handed the tid out again to its next transaction after the restart.
  // What is open of the earlier one goes; the new one is the tid's.
  if (sid == 1 && tid != 0 && tid == lastTid_ && (openTransactions_ > 0 || abortedTid_ == tid)) {
    if (openTransactions_ > 0) {
      if (manager_ != nullptr) manager_->Abort(resource_, 0, 0);
      EndTransaction();
    }
    lastTid_ = tid - 1;
  }
  // Any other transaction that begins while one is open follows a stream
  // that lost the open one's end (a backup file cut inside its last
  // transaction): begun inside it, the new one would go with it at the
  // close. Unless the stream's QoS ignores order errors the replay stops
  // there; else the open one goes and the new one is applied on its own.
  if (openTransactions_ > 0 && IsActive()) {
    int ignored = 0;
    const int left = _handleErr(tid, sid, ZR_REPL_ORDER_ERROR, kKindOrder, ignored, 0);
    if (left < 0) return left;
    ZrRestoreInlet::Deinit();
  }
  abortedTid_ = 0;
  const uint32_t saved = lastTid_;
  lastTid_ = lastTid_ + 1 == 0 ? 1 : lastTid_ + 1;
  lastSid_ = 0;
  const int order = CheckOrder(tid, sid);
  if (order != 0) {
    lastTid_ = saved;
    lastSid_ = static_cast<uint32_t>(-2);
    return order;
  }
  const uint32_t stop = BreakTid();
  if (stop != 0 && tid >= stop) {
    lastTid_ = saved;
    lastSid_ = static_cast<uint32_t>(-2);
    return ZR_INLET_BREAK;
  }
  if (openTransactions_ == 0 && threadMgr_ != nullptr) {
    threadMgr_->BeginWriter(kLockName, 0);
    locked_ = 1;
  }
  int result = manager_ != nullptr ? manager_->Begin(resource_, 0, 0) : 0;
  if (result < 0) {
    if (openTransactions_ == 0 && locked_ != 0) {
      threadMgr_->EndWriter(kLockName, 0);
      locked_ = 0;
    }
    lastTid_ = saved;
    lastSid_ = static_cast<uint32_t>(-2);
    return result;
  }
  ++openTransactions_;
  lastTid_ = tid;
  lastSid_ = sid;
  return 0;
}

int ZrRestoreInlet::StartCommitting(uint32_t tid, uint32_t sid) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  ZrRBRuntime* runtime = switch_->GetRBRuntime();
  // Records the place of the Committed call that follows, before the commit is made. After
  // StartCommitting at (8,9) the block holds (8,10), so an inlet that starts from it expects
  // transaction 9 next.
  if (runtime != nullptr) runtime->Set(tid, sid + 1);
  return 0;
}

int ZrRestoreInlet::Committed(uint32_t tid, uint32_t sid) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  // An error kept from an earlier call of the transaction turns the commit into an abort, and that
  // error is the result. Positive results of Commit are returned as 0.
  if (firstError_ < 0) {
    result = firstError_;
    if (manager_ != nullptr) manager_->Abort(resource_, 0, 0);
  } else if (manager_ != nullptr) {
    result = manager_->Commit(resource_, 0, 0);
    if (result > 0) result = 0;
  }
  EndTransaction();
  return result;
}

int ZrRestoreInlet::Aborted(uint32_t tid, uint32_t sid) {
  int result = 0;
  if (Admit(tid, sid, result) == 0) return result;
  if (manager_ != nullptr) manager_->Abort(resource_, 0, 0);
  EndTransaction();
  abortedTid_ = tid;
  return 0;
}

// The result is dropped because the sender goes on to the end of the transaction: an error that
// stands is kept in firstError_ by HandleError and comes out of Committed. The overrides down to
// StoreInternalRecord work the same way.
int ZrRestoreInlet::StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) {
  ZrInlet::StoreBuffer(tid, sid, ref, image, length);
  return 0;
}

int ZrRestoreInlet::DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) {
  ZrInlet::DeleteBuffer(tid, sid, ref, depthMode);
  return 0;
}

int ZrRestoreInlet::IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  ZrInlet::IndexMember(tid, sid, ref, indexName, keys, data);
  return 0;
}

int ZrRestoreInlet::UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                  ZrIndexDataStream* data) {
  ZrInlet::UnIndexMember(tid, sid, ref, indexName, data);
  return 0;
}

int ZrRestoreInlet::UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) {
  ZrInlet::UpdateDBIdxDescList(tid, sid, list, options);
  return 0;
}

int ZrRestoreInlet::StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                        uint32_t length) {
  ZrInlet::StoreInternalRecord(tid, sid, recordType, image, length);
  return 0;
}

// Result is written only for an error that stands, so callers may pass a variable already set to 0
// and read it afterwards.
int ZrRestoreInlet::_handleErr(uint32_t tid, uint32_t sid, int error, uint32_t kind, int& result, int noEvent) {
  const int left = HandleError(tid, sid, error, kind, result, noEvent);
  // 6. The restore inlet hands every error that stands to its caller.
  if (left < 0) result = left;
  return left;
}

int ZrRestoreInlet::HandleError(uint32_t tid, uint32_t sid, int error, uint32_t kind, int&, int noEvent) {
  // 1. The stream's quality of service.
  uint32_t reason = 0;
  const int left = handleErrQos(error, qos_, kind, reason);
  // 2.
  if (error == 0) return left;
  // 3. The transaction's first error (the caller's result is the
  // inlet's to set).
  if (left < 0 && firstError_ >= 0) {
    // Later errors do not replace the first: after -5 and then -9, Committed aborts and returns
    // -5. Started clears it for the next transaction.
    firstError_ = left;
    firstErrorTid_ = tid;
  }
  // 4.
  if (error == pendingError_ && left >= 0) return left;
  // 5. The replication event.
  ZrAdmin* admin = switch_ != nullptr ? switch_->GetAdmin() : nullptr;
  // An error that was let go is reported as well, unless it equals pendingError_ and returned
  // above. The event carries the original error, not what was left of it.
  if (admin != nullptr && noEvent == 0 && reportEvents_ != 0) {
    ZrBase* base = switch_->GetBase();
    ZrReplicationEvent event(ZrString(kCaller), name_, 0, tid, sid, error, reason, ZrString(""),
                             base != nullptr ? base->GetLogicalName() : ZrString(""), qos_, 0,
                             ZrString(ZrReplicationScenarioName(qos_ & ~ZR_SCENARIO_IGNORED_BITS)), 0, 0, 0,
                             ZrDateTime().Now());
    admin->Dispatch(&event);
  }
  return left;
}
