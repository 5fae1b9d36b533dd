// The log dump: the backup agent's writing over a replica log that the
// caller opened and keeps. An init entity opens the stream and a deinit
// entity closes it; where the agent writes a trailer the log is flushed.
// The restorer reads such a log back as replication operations.
#include "zrerrcodes.h"
#include "zrincback.h"
#include "zrmemfile.h"
#include "zrreplops.h"
#include "zrrepldesc.h"
#include "zrrepswitch.h"

namespace {

bool Differs(const ZrDateTime& a, const ZrDateTime& b) { return a.Compare(b) != 0; }

// Going back from the end: the tid, sid and stamps of the newest entity.
class LogDumpCheckHandler : public ZrIncrementalBackupHandler {
 public:
  // Both stamps start as null so that ZrLogDump::Init can tell a stamp that was found from one the
  // newest entity does not carry.
  explicit LogDumpCheckHandler(ZrLogDestination* log)
      : ZrIncrementalBackupHandler(log, 0, 0), creation(ZrDateTime::Null()), modification(ZrDateTime::Null()) {}
  int HandleUnknownEntity(const zr_log_entity_header_t&) override { return ZR_LOGDUMP_UNKNOWN_ENTITY; }
  // A log closed by Deinit ends with this entity, so it is the usual first hit when such a log is
  // opened again.
  int HandleLoggable(const ZrReplicationDeInitLoggable& e) override { return Init(e); }
  int HandleLoggable(const ZrReplicationInitLoggable& e) override { return Init(e); }
  // A log whose newest entity is a switch stamp, a trailer or a file header is a backup file, not
  // a log dump, and is refused.
  int HandleLoggable(const ZrReplicationSwitchMediumStamp&) override { return ZR_BACKUP_WRONG_LOG_TYPE; }
  int HandleLoggable(const ZrReplicationBackupFileTrailer&) override { return ZR_BACKUP_WRONG_LOG_TYPE; }
  int HandleLoggable(const ZrReplicationBackupFileHeader&) override { return ZR_BACKUP_WRONG_LOG_TYPE; }
  int HandleLoggable(const ZrReplicationSetModificationStamp& e) override {
    // This entity carries no creation time, so creation stays null and Init skips that comparison.
    modification = e.modification;
    return Found(e);
  }
  int HandleLoggable(const ZrReplicationUpdateDBIdxDescList& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationStoreInternalRecord& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationSetFirstUserSurr& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationRepairDelete& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationRepairUpdate& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationUnIndexMember& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationIndexMember& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationDeleteBuffer& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationStoreBuffer& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationTransactionAborted& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationTransactionCommitted& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationTransactionStartCommitting& e) override { return Found(e); }
  int HandleLoggable(const ZrReplicationTransactionStarted& e) override { return Found(e); }

  uint32_t tid = 0;
  uint32_t sid = 0;
  ZrDateTime creation;
  ZrDateTime modification;

 private:
  // ZR_SCAN_END stops the scan at the first entity met, which is the newest one because the scan
  // runs backwards.
  int Found(const ZrReplicationTransactionBase& entity) {
    tid = entity.tid;
    sid = entity.sid;
    return ZR_SCAN_END;
  }
  // Init and deinit entities carry all four values, so here the creation and modification times
  // can be compared as well as tid and sid.
  int Init(const ZrReplicationInitLoggable& entity) {
    tid = entity.tid;
    sid = entity.sid;
    modification = entity.modification;
    creation = entity.creation;
    return ZR_SCAN_END;
  }
};

}  // namespace

// This encryption holds until Init succeeds with a switch, whose own encryption then replaces it.
ZrLogDump::ZrLogDump(ZrLogDestination* log, ZrEncryption* encryption) {
  log_ = log;
  encryption_ = encryption;
}

ZrLogDump::~ZrLogDump() {
  // The log is the caller's.
  log_ = nullptr;
}

// Just -2770 is translated and reported. Other codes pass unchanged, so -2774 stays -2774 here
// although the backup agent maps it.
int ZrLogDump::MapError(int code) {
  if (code != -2770) return code;
  ZrString text("ZrLogDump mapped ");
  text << -2770 << " to " << ZR_LOGDUMP_MAPPED_RESOURCE;
  Report(text, ZR_LOGDUMP_MAPPED_RESOURCE);
  return ZR_LOGDUMP_MAPPED_RESOURCE;
}

int ZrLogDump::Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
                    const ZrDateTime& creation, const ZrDateTime& modification, uint32_t flags, uint32_t qos) {
  // 1. Opened only to be disabled.
  if ((flags & 0x40000000u) != 0) return 0;
  if (log_ == nullptr) return ZR_BACKUP_NO_LOG;
  switch_ = replicatorSwitch;
  open_ = LoggedTransaction{};
  owed_.clear();
  // 2. The descriptor's name and qos.
  if (descriptor != nullptr) {
    logName_ = descriptor->GetBaseName();
    qos_ = descriptor->GetFlags();
  }
  const int recovery = (flags & 0x80000000u) != 0 ? 1 : 0;
  // 3. An existing log must continue where the database stands.
  if (log_->GetOpenMode() == ZR_LOG_WRITE) {
    LogDumpCheckHandler check(log_);
    int result = check.PrepareScan();
    if (result >= 0) result = log_->Scan(ZrScanFromEnd);
    const char* text = nullptr;
    if (result == ZR_BACKUP_WRONG_LOG_TYPE) {
      ZrString report("ZrLogDump::Init ");
      report << "Replication log file " << " for database " << logName_ << " is of wrong type.";
      Report(report, result);
    } else if (result >= 0) {
      // A newest transaction or data entity carries no stamps: only those
      // found are compared.
      if (check.creation.IsDaTime() && Differs(check.creation, creation)) {
        result = ZR_BACKUP_CREATION_STAMP;
        text = "Inconsistent creation time stamp";
      } else if (check.tid != tid || check.sid != sid) {
        result = ZR_BACKUP_NOT_LAST_FILE;
        text = "Inconsistent tid/sid stamp";
      } else if (check.modification.IsDaTime() && Differs(check.modification, modification)) {
        result = ZR_BACKUP_MODIFICATION_STAMP;
        text = "Inconsistent modification time stamp";
      }
    }
    if (text != nullptr) {
      ZrString report("ZrLogDump::Init ");
      report << text << " of replication log file " << " for database " << logName_ << ".";
      Report(report, result);
    }
    const int positioned = log_->EndPos();
    if (result < 0) return result;
    if (positioned < 0) return MapError(positioned);
  }
  // 4. The stamps.
  creation_ = creation;
  modification_ = pending_ = modification;
  lastTid_ = trailerTid_ = tid;
  lastSid_ = sid;
  // 5. The init entity.
  ZrReplicationInitLoggable init(creation_, modification_, tid, sid, qos_, logName_, recovery, qos, flags == 2);
  const int result = Write(init);
  if (result >= 0 && replicatorSwitch != nullptr) encryption_ = replicatorSwitch->GetEncryption();
  return result;
}

int ZrLogDump::Deinit() {
  // Ends still owed come before the deinit entity, which closes the log's
  // stream.
  int result = Settle();
  ZrReplicationDeInitLoggable deinit(creation_, modification_, lastTid_, lastSid_, qos_, logName_);
  if (result >= 0) result = Write(deinit);
  if (result < 0) {
    ZrString text("ZrLogDump::Deinit ");
    text << "Can not write replica log trailer" << ".";
    Report(text, result);
  }
  return result < 0 ? result : 0;
}

int ZrLogDump::Started(uint32_t tid, uint32_t sid) {
  const int result = ZrIncrBackupAgent::Started(tid, sid);
  // The last tid and sid move on only after the base call succeeded. Deinit writes them, and the
  // next Init compares them, so they must name something that reached the log.
  if (result >= 0) {
    lastTid_ = tid;
    lastSid_ = sid;
  }
  return result;
}

int ZrLogDump::StartCommitting(uint32_t tid, uint32_t sid) {
  const int result = ZrIncrBackupAgent::StartCommitting(tid, sid);
  // From here the deinit entity would name the start of committing, until Committed or Aborted
  // moves the pair on again.
  if (result >= 0) {
    lastTid_ = tid;
    lastSid_ = sid;
  }
  return result;
}

int ZrLogDump::Aborted(uint32_t tid, uint32_t sid) {
  const int result = ZrIncrBackupAgent::Aborted(tid, sid);
  // Unlike Committed, this does not take pending_ over into modification_.
  if (result >= 0) {
    lastTid_ = tid;
    lastSid_ = sid;
  }
  return result;
}

uint32_t ZrLogDump::AbortSid(const OwedEnd& end) const { return end.sid; }

int ZrLogDump::MarkCommits() {
  const int result = log_->Flush();
  return result < 0 ? MapError(result) : 0;
}

// ---- The restorer

ZrLogDumpRestoreHandler::ZrLogDumpRestoreHandler(ZrLogDestination* log, ZrEncryption* encryption,
                                                 int stopAfterFirstStart)
    : ZrIncrementalBackupHandler(log, 1, 0),
      encryption_(encryption),
      stopAfterFirstStart_(stopAfterFirstStart),
      firstModification_(ZrDateTime::Null()),
      modification_(ZrDateTime::Null()),
      creation_(ZrDateTime::Null()) {
  // An entity the replica cannot apply stops the pull: passed over, a
  // commit whose type word was damaged would drop its transaction unnoticed.
  TakeEveryType();
}

// An operation that nobody took still belongs to the handler.
ZrLogDumpRestoreHandler::~ZrLogDumpRestoreHandler() { delete produced_; }

// Hands ownership to the caller and clears the slot, so an entity that makes no operation cannot
// deliver the previous one a second time.
ZrReplicationBaseOperation* ZrLogDumpRestoreHandler::TakeOperation() {
  ZrReplicationBaseOperation* operation = produced_;
  produced_ = nullptr;
  return operation;
}

// Turns an entity into the single operation the handler holds for TakeOperation. With required
// false, an entity that makes no operation counts as success.
int ZrLogDumpRestoreHandler::Produce(const ZrBinaryLoggable& entity, bool required) {
  // The entity is the handler's own, rebuilt for this call.
  ZrShellOperation* made = const_cast<ZrBinaryLoggable&>(entity).CreateOperation();
  if (made == nullptr) return required ? ERR_ZR_OUT_OF_MEMORY : 0;
  ZrReplicationBaseOperation* operation = made->cast2ReplicationOperation();
  if (operation == nullptr) {
    // A shell operation that is no replication operation is dropped without an error, and the
    // restorer reads on.
    delete made;
    return 0;
  }
  // The slot holds one operation, so one that was never taken is freed before it is replaced.
  delete produced_;
  produced_ = operation;
  return 0;
}

// Before the first transaction the stamps describe where the log begins. Later ones move just the
// modification time, and the creation time stays that of the beginning.
void ZrLogDumpRestoreHandler::TakeStamps(const ZrDateTime& creation, const ZrDateTime& modification) {
  if (started_ != 0) {
    modification_ = modification;
  } else {
    firstModification_ = modification_ = modification;
    creation_ = creation;
  }
}

int ZrLogDumpRestoreHandler::HandleUnknownEntity(const zr_log_entity_header_t&) {
  // The code is kept in the handler as well as returned to the scan.
  error_ = ZR_LOGDUMP_UNKNOWN_ENTITY;
  return error_;
}

int ZrLogDumpRestoreHandler::Decrypt(MemFile* input, MemFile*& output) {
  return ZrDecryptBackupBody(encryption_, input, output);
}

int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationTransactionStarted& entity) {
  if (started_ == 0) {
    started_ = 1;
    firstTid_ = entity.tid;
    firstSid_ = entity.sid;
    // In this mode the scan is wanted for the first tid and sid alone, so it ends before an
    // operation is made or the transaction is counted as open.
    if (stopAfterFirstStart_ != 0) return ZR_SCAN_END;
  }
  ++open_;
  return Produce(entity);
}

int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationTransactionStartCommitting& entity) {
  return Produce(entity);
}

int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationTransactionCommitted& entity) {
  lastTid_ = entity.tid;
  lastSid_ = entity.sid;
  // open_ rises with each start handed on and falls with each commit or abort. A start of
  // committing leaves it alone because that transaction has not ended.
  --open_;
  return Produce(entity);
}

int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationTransactionAborted& entity) {
  lastTid_ = entity.tid;
  lastSid_ = entity.sid;
  --open_;
  return Produce(entity);
}

int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationBackupFileHeader& entity) {
  // A file header gives its stamps but no operation, so Next passes over it.
  TakeStamps(entity.creation, entity.modification);
  return 0;
}

int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationInitLoggable& entity) {
  TakeStamps(entity.creation, entity.modification);
  // A scan that just looks for the first start needs the stamps but no operation.
  if (started_ == 0 && stopAfterFirstStart_ != 0) return 0;
  return Produce(entity);
}

int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationSetModificationStamp& entity) {
  if (started_ != 0)
    modification_ = entity.modification;
  else
    firstModification_ = entity.modification;
  // Whichever stamp was updated, the operation is still made, so the reader of the log can apply
  // the new time.
  return Produce(entity);
}

// Trailers and switch stamps have no operation.
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationBackupFileTrailer& entity) {
  return Produce(entity, false);
}
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationSwitchMediumStamp& entity) {
  return Produce(entity, false);
}
// Unlike the trailer, this entity must yield an operation: none is reported as out of memory.
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationDeInitLoggable& entity) { return Produce(entity); }
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationUpdateDBIdxDescList& entity) {
  return Produce(entity);
}
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationStoreInternalRecord& entity) {
  return Produce(entity);
}
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationSetFirstUserSurr& entity) { return Produce(entity); }
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationRepairDelete& entity) { return Produce(entity); }
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationRepairUpdate& entity) { return Produce(entity); }
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationUnIndexMember& entity) { return Produce(entity); }
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationIndexMember& entity) { return Produce(entity); }
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationDeleteBuffer& entity) { return Produce(entity); }
int ZrLogDumpRestoreHandler::HandleLoggable(const ZrReplicationStoreBuffer& entity) { return Produce(entity); }

// Each step runs only if the one before it succeeded: prepare the handler, go to the start of the
// log, begin pulling. The first failure is kept for Next to return.
ZrLogDumpRestorer::ZrLogDumpRestorer(ZrLogDestination* log, ZrEncryption* encryption)
    : log_(log), handler_(log, encryption) {
  if (log_ == nullptr) {
    error_ = ZR_BACKUP_NO_LOG;
    return;
  }
  error_ = handler_.PrepareScan();
  if (error_ >= 0) error_ = log_->StartPos();
  if (error_ >= 0) error_ = log_->StartPulling();
  // Positive results become 0, because the destructor tests for exactly 0 to know that pulling was
  // started.
  if (error_ > 0) error_ = 0;
}

ZrLogDumpRestorer::~ZrLogDumpRestorer() {
  delete waiting_;
  // StopPulling pairs with a successful StartPulling and is left out if the constructor failed.
  if (log_ != nullptr && error_ == 0) log_->StopPulling();
}

// Reads up to the next entity that makes an operation and keeps it for Current. Returns 0 when one
// waits, ZR_OPQUEUE_END at the end, or a negative error.
int ZrLogDumpRestorer::Next(uint32_t& remaining, uint32_t& position) {
  // A waiting operation must be fetched with Current first. The outputs are not touched in this
  // case.
  if (waiting_ != nullptr) return ZR_RESTORER_OPERATION_WAITING;
  remaining = 0;
  if (error_ < 0) return error_;
  int result = 0;
  do {
    result = log_->PullNextHandledEntry(remaining, position);
    // Entities without an operation are passed over: for a file header followed by a start the
    // loop runs twice. The last entity can leave remaining at 0 and still deliver its operation.
    waiting_ = handler_.TakeOperation();
  } while (waiting_ == nullptr && remaining != 0 && result >= 0);
  if (result < 0) return result;
  // Nothing more behind the last entity read.
  return waiting_ != nullptr ? 0 : ZR_OPQUEUE_END;
}

// Gives the operation away, so a second call moves on to the next one. Null can mean the end or an
// error; calling Next directly tells which.
ZrReplicationBaseOperation* ZrLogDumpRestorer::Current() {
  if (waiting_ == nullptr) {
    uint32_t remaining = 0;
    uint32_t position = 0;
    if (Next(remaining, position) != 0) return nullptr;
  }
  ZrReplicationBaseOperation* operation = waiting_;
  waiting_ = nullptr;
  return operation;
}

// The caller owns what Current returned until it is handed back here. Null is allowed.
void ZrLogDumpRestorer::ReleaseOperation(ZrReplicationBaseOperation* operation) { delete operation; }

// The restorer must have been made with new, as the module's entry does, and must not be used
// after this call.
void ZrLogDumpRestorer::Close() { delete this; }
