// The incremental backup agent: every change of the database goes into
// the backup log as an entity; a new log starts with a header, long runs
// of transactions are closed by trailers, and the log continues in a new
// file on request. Opening an existing log checks that its stamps are the
// database's and that it is the last file of its sequence.
#include <cstdint>
#include <memory>
#include <new>

#include "zradmin.h"
#include "zrbase.h"
#include "zrdbevents.h"
#include "zrencbuffer.h"
#include "zrencrypt.h"
#include "zrerrcodes.h"
#include "zrfilelog.h"
#include "zrincback.h"
#include "zrinlet.h"
#include "zrrepldesc.h"
#include "zrmemfile.h"
#include "zrrepldesc.h"
#include "zrreplent.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace {

const char* const kDefaultLogName = "backup";
const char* const kLocalServer = "LOCAL";
// A descriptor path of "." means the same as an empty one: the log is opened under the database's
// own logical and physical names.
const char* const kOwnLog = ".";
// With this bit in the flags Init returns at once and opens no log.
const uint32_t kNothingToOpen = 0x40000000;
// Bit in the database's running mode. Either this or the flag on the current transaction makes
// Init treat the opening as a restore.
const unsigned short kRestoreRunning = 0x2000;
// A transaction that replays a backup carries this flag.
const uint32_t kRestoringTransaction = 0x40;

bool Differs(const ZrDateTime& a, const ZrDateTime& b) { return a.Compare(b) != 0; }

// Restart handler: the tid and sid of the newest entity that carries them.
// It meets every entity, so that one it cannot read stops it (-42), as it
// stops the restore, instead of being passed over for an older one.
class RestartHandler : public ZrIncrementalBackupHandler {
 public:
  explicit RestartHandler(ZrLogDestination* log) : ZrIncrementalBackupHandler(log, 0, 0) { TakeEveryType(); }
  int HandleUnknownEntity(const zr_log_entity_header_t&) override { return ZR_BACKUP_UNKNOWN_ENTITY; }
  int HandleLoggable(const ZrReplicationDeInitLoggable&) override { return 0; }
  int HandleLoggable(const ZrReplicationInitLoggable&) override { return 0; }
  int HandleLoggable(const ZrReplicationSwitchMediumStamp&) override { return 0; }
  int HandleLoggable(const ZrReplicationBackupFileTrailer&) override { return 0; }
  int HandleLoggable(const ZrReplicationBackupFileHeader&) override { return 0; }
  int HandleLoggable(const ZrReplicationSetModificationStamp& e) override { return Found(e); }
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

 private:
  int Found(const ZrReplicationTransactionBase& entity) {
    tid = entity.tid;
    sid = entity.sid;
    return ZR_SCAN_END;
  }
};

// Append check handler: going back from the end, the stamps of the newest
// header, trailer or init entity and the state of the last transaction.
// The newest transaction entity decides the state (older transactions do
// not overwrite it); the modification time is the newest stamp outside an
// aborted transaction and the previous-modification value the one before
// it, which is what a database killed in its last commit still holds.
class AppendCheckHandler : public ZrIncrementalBackupHandler {
 public:
  // The two modification slots start as null values because Record takes a slot that holds no
  // date-time as still free.
  explicit AppendCheckHandler(ZrLogDestination* log)
      : ZrIncrementalBackupHandler(log, 0, 1),
        creation(ZrDateTime::Null()),
        modification(ZrDateTime::Null()),
        previous(ZrDateTime::Null()) {
    modification.SetNullValue();
    previous.SetNullValue();
  }
  int HandleUnknownEntity(const zr_log_entity_header_t&) override { return ZR_BACKUP_UNKNOWN_ENTITY; }
  // Going backwards, the start is the last entity met of a transaction. What follows belongs to an
  // older one, so the aborted mark is cleared and later stamps no longer count as the newest
  // transaction's own.
  int HandleLoggable(const ZrReplicationTransactionStarted&) override {
    aborted_ = false;
    inNewest_ = false;
    return Set(0);
  }
  // The tid and sid are kept just when this is the newest transaction entity, so they stay 0
  // unless the state becomes 2. The aborted mark is left alone, since a transaction can be aborted
  // after it began to commit.
  int HandleLoggable(const ZrReplicationTransactionStartCommitting& entity) override {
    if (!decided_) {
      committingTid = entity.tid;
      committingSid = entity.sid;
    }
    return Set(2);
  }
  int HandleLoggable(const ZrReplicationTransactionCommitted&) override {
    aborted_ = false;
    return Set(1);
  }
  // The scan meets the abort before the stamps of the same transaction, so the mark is set in time
  // for those stamps to be skipped.
  int HandleLoggable(const ZrReplicationTransactionAborted&) override {
    aborted_ = true;
    return Set(3);
  }
  // With stamps M1 and then M2 from two committed transactions, the scan meets M2 first:
  // modification becomes M2 and previous becomes M1.
  int HandleLoggable(const ZrReplicationSetModificationStamp& entity) override {
    if (inNewest_) newestStamped = true;
    if (!aborted_) Record(entity.modification);
    return 0;
  }
  int HandleLoggable(const ZrReplicationBackupFileHeader& e) override { return End(e.creation, e.modification); }
  int HandleLoggable(const ZrReplicationBackupFileTrailer& e) override { return End(e.creation, e.modification); }
  int HandleLoggable(const ZrReplicationInitLoggable& e) override { return End(e.creation, e.modification); }
  int HandleLoggable(const ZrReplicationDeInitLoggable& e) override { return End(e.creation, e.modification); }
  int HandleLoggable(const ZrReplicationSwitchMediumStamp&) override { return 0; }

  ZrDateTime creation;
  ZrDateTime modification;
  ZrDateTime previous;
  int state = 0;
  // State 2: the transaction whose start of committing is the newest entity.
  uint32_t committingTid = 0;
  uint32_t committingSid = 0;
  // The newest transaction set a modification stamp of its own.
  bool newestStamped = false;

 private:
  // The first call fixes the state: 0 started, 1 committed, 2 start of committing, 3 aborted.
  // Later calls come from older entities and change nothing. Without any transaction entity the
  // state is also 0.
  int Set(int value) {
    if (!decided_) state = value;
    decided_ = true;
    return 0;
  }
  // Fills modification first and then previous; once both are set, older stamps are dropped.
  void Record(const ZrDateTime& time) {
    if (!modification.IsDaTime()) {
      modification = time;
    } else if (!previous.IsDaTime()) {
      previous = time;
    }
  }
  // A header, trailer or init entry also carries a modification time, so it goes through Record.
  // With a header at M0 and one transaction stamped M1, modification is M1 and previous M0. Ending
  // here keeps the scan from reading back further than needed.
  int End(const ZrDateTime& created, const ZrDateTime& modified) {
    creation = created;
    Record(modified);
    return ZR_SCAN_END;
  }

  bool decided_ = false;  // the newest transaction entity was met
  bool aborted_ = false;  // the transaction walked through ended aborted
  bool inNewest_ = true;  // the entities met belong to the newest transaction
};

}  // namespace

ZrIncrBackupAgent::ZrIncrBackupAgent()
    : creation_(ZrDateTime::Null()),
      modification_(ZrDateTime::Null()),
      pending_(ZrDateTime::Null()),
      switchMedium_(ZrDateTime::Null()) {}

// The qualified call runs this class's own Deinit, which may still write a trailer before it gives
// the log back.
ZrIncrBackupAgent::~ZrIncrBackupAgent() { ZrIncrBackupAgent::Deinit(); }

// The object deletes itself when the argument is null, so it must come from new and must not be
// touched after that call. Any other argument does nothing.
int ZrIncrBackupAgent::CallDestructor(void* object) {
  if (object == nullptr) delete this;
  return 0;
}

// Folds four log error codes into two backup codes and reports each change. Other values pass
// through unreported: -2773 becomes ZR_BACKUP_MAPPED_LOG_ERROR, while -5 stays -5.
int ZrIncrBackupAgent::MapError(int code) {
  int mapped = code;
  if (code == -2774 || code == -2773 || code == -2771) mapped = ZR_BACKUP_MAPPED_LOG_ERROR;
  if (code == -2770) mapped = ZR_BACKUP_MAPPED_RESOURCE;
  if (mapped != code) {
    ZrString text("ZrIncrBackupAgent mapped ");
    text << code << " to " << mapped;
    Report(text, mapped);
  }
  return mapped;
}

// Without a switch or its admin the message is dropped. The event carries the agent's last tid and
// sid, path and modification time as they stand at the call, so during Init they may still be the
// values from before.
void ZrIncrBackupAgent::Report(const ZrString& text, int code) {
  ZrAdmin* admin = switch_ != nullptr ? switch_->GetAdmin() : nullptr;
  if (admin == nullptr) return;
  ZrReplicationEvent event(text, ZrString("backupAgent"), 0, lastTid_, lastSid_, code, 0, ZrString(), path_, 0, 0,
                           ZrString(), 0, 0, 0, modification_);
  admin->Dispatch(&event);
}

int ZrIncrBackupAgent::ReleaseLog() {
  int result = 0;
  if (log_ != nullptr && ownLog_) {
    result = log_->Close();
    delete log_;
  } else if (log_ != nullptr && manager_ != nullptr) {
    result = manager_->UngetFileLog(log_);
  }
  log_ = nullptr;
  ownLog_ = false;
  return result;
}

int ZrIncrBackupAgent::Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid,
                            uint32_t sid, const ZrDateTime& creation, const ZrDateTime& modification,
                            uint32_t flags, uint32_t) {
  // 1. Opened only to be disabled.
  if ((flags & kNothingToOpen) != 0) return 0;
  // 2. Backups are made on the database's machine only.
  if (descriptor == nullptr) return ERR_ZR_NOT_ALLOWED;
  const ZrString& server = descriptor->GetServerName();
  if (!server.IsEmpty() && !(server == ZrString(kLocalServer))) return ZR_BACKUP_NOT_LOCAL;
  if (log_ != nullptr) Deinit();
  open_ = LoggedTransaction{};
  owed_.clear();
  // 3. The database, the log manager, the restore case and the open mode.
  switch_ = replicatorSwitch;
  ZrBase* base = replicatorSwitch != nullptr ? replicatorSwitch->GetBase() : nullptr;
  ZrRoot* root = ZrBase::ZARN();
  manager_ = root != nullptr ? root->GetFileLogMgr() : nullptr;
  if (manager_ == nullptr) return ZR_BACKUP_NO_LOG;
  ZrTransaction* current = root->CurrentTransaction();
  const bool restoring = (base != nullptr && (base->GetRunningMode() & kRestoreRunning) != 0) ||
                         (current != nullptr && (current->GetFlags() & kRestoringTransaction) != 0);
  ZrBinaryLogFileMode mode = restoring ? ZR_LOG_READ : ZR_LOG_WRITE;
  if (flags != 0) mode = ZR_LOG_CREATE;
  path_ = descriptor->GetBaseName();
  databaseName_ = base != nullptr ? base->GetPhysicalName() : ZrString();
  const uint32_t number =
      descriptor->GetLogNumber() < 0 ? ZrFileLog::kLastFile : static_cast<uint32_t>(descriptor->GetLogNumber());
  // 4. The log. A restore reads it through a log object of its own: the
  // reading position and the scan's handlers belong to one replay, and a
  // log shared by the manager would hand them to every other restore of
  // the same backup in the process.
  auto open = [&]() {
    const bool own = path_.IsEmpty() || path_ == ZrString(kOwnLog);
    if (own && base == nullptr) return ZR_BACKUP_NO_LOG;
    const ZrString logName(kDefaultLogName);
    const ZrString& databaseName = own ? base->GetLogicalName() : databaseName_;
    const ZrString& logPath = own ? base->GetPhysicalName() : path_;
    const int dictionaryFlag = own && base->IsDictionary() != 0 ? 1 : 0;
    ZrLogDestination* log = nullptr;
    int opened;
    if (mode == ZR_LOG_READ) {
      auto* reader = new (std::nothrow) ZrFileLog(ZrFileLog::kDefaultMaxSize);
      if (reader == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      reader->ConfigureFileLog(logName, databaseName);
      opened = reader->Open(logName, logPath, dictionaryFlag, number, mode);
      if (opened < 0) delete reader;
      else log = reader;
    } else {
      opened = manager_->GetFileLog(logName, databaseName, logPath, dictionaryFlag, number, mode, log, 0);
    }
    if (opened < 0) opened = MapError(opened);
    if (opened >= 0) {
      log_ = log;
      ownLog_ = mode == ZR_LOG_READ;
    }
    return opened;
  };
  int result = open();
  if (result < 0) return result;
  // 5. A restore: the newest tid and sid of the log, then the log again.
  if (restoring && flags == 0) {
    creation_ = creation;
    modification_ = pending_ = modification;
    {
      // The handler leaves the log's scan table before the log is released.
      RestartHandler restart(log_);
      result = restart.PrepareScan();
      if (result >= 0) result = log_->Scan(ZrScanFromEnd);
      lastTid_ = restart.tid;
      lastSid_ = restart.sid;
    }
    if (result < 0) {
      ReleaseLog();
      return result;
    }
    ReleaseLog();
    result = open();
    if (result < 0) return result;
    encryption_ = replicatorSwitch != nullptr ? replicatorSwitch->GetEncryption() : nullptr;
    return 0;
  }
  // 6. A new log: its header.
  if (result == 380) {
    creation_ = creation;
    modification_ = pending_ = modification;
    lastTid_ = trailerTid_ = tid;
    const ZrDateTime switched =
        restoring && switchMedium_.IsDaTime() ? switchMedium_ : ZrDateTime::Null();
    ZrReplicationBackupFileHeader header(creation_, modification_, switched);
    result = Write(header);
    if (result >= 0) encryption_ = replicatorSwitch != nullptr ? replicatorSwitch->GetEncryption() : nullptr;
    return result;
  }
  // 7. An existing log, cut back to what the database holds (a restore
  // stops at a store without its body, and would replay transactions the
  // database lost): its newest entity decides.
  result = ZrCutLogToDatabase(log_, tid);
  zr_log_entity_header_t header{};
  if (result >= 0) {
    result = log_->EndPos();
    if (result >= 0) result = log_->PreviousEntity();
    if (result >= 0) result = log_->ReadEntityHeader(&header);
  }
  const uint32_t type = header.entityType & ~ZR_LOG_STAMPED;
  ZrDateTime foundCreation = ZrDateTime::Null();
  ZrDateTime foundModification = ZrDateTime::Null();
  bool stampsOk = true;
  const char* which = nullptr;
  if (result >= 0 && (type == ZR_ENT_BACKUP_FILE_HEADER || type == ZR_ENT_BACKUP_FILE_TRAILER)) {
    if (type == ZR_ENT_BACKUP_FILE_HEADER) {
      ZrReplicationBackupFileHeader entity;
      result = log_->Restore(&entity);
      foundCreation = entity.creation;
      foundModification = entity.modification;
    } else {
      ZrReplicationBackupFileTrailer entity;
      result = log_->Restore(&entity);
      foundCreation = entity.creation;
      foundModification = entity.modification;
    }
    if (result >= 0 && Differs(foundCreation, creation)) {
      result = ZR_BACKUP_CREATION_STAMP;
      which = "creation";
    } else if (result >= 0 && Differs(foundModification, modification)) {
      result = ZR_BACKUP_MODIFICATION_STAMP;
      which = "modification";
    }
    stampsOk = result >= 0;
  } else if (result >= 0 && type == ZR_ENT_SWITCH_MEDIUM_STAMP) {
    result = ZR_BACKUP_NOT_LAST_FILE;
    ZrString text("ZrIncrBackupAgent::Init ");
    text << "Backup file " << path_ << " for database " << databaseName_ << " is not the last file in the sequence.";
    Report(text, result);
  } else if (result >= 0) {
    AppendCheckHandler check(log_);
    result = check.PrepareScan();
    if (result >= 0) result = log_->Scan(ZrScanFromEnd);
    // A process that ended between the data file's commit and the agents'
    // hearing of it leaves the log with a start of committing as its newest
    // transaction entity. The database's runtime record, written inside the
    // committing transaction, tells how it ended: at its tid the data file
    // committed it, else it was not committed. The log gets the missing end
    // here, so that a restore replays exactly what the database holds.
    ZrBinaryLoggable* missingEnd = nullptr;
    ZrReplicationTransactionCommitted committed(check.committingTid, check.committingSid + 1);
    ZrReplicationTransactionAborted aborted(check.committingTid, check.committingSid + 1);
    if (result >= 0 && check.state == 2) {
      if (check.committingTid == tid) {
        missingEnd = &committed;
        check.state = 1;
      } else {
        missingEnd = &aborted;
      }
    }
    if (result >= 0) {
      if (Differs(check.creation, creation)) {
        result = ZR_BACKUP_CREATION_STAMP;
        which = "creation";
      } else {
        const bool modificationDiffers = Differs(check.modification, modification);
        const bool previousDiffers = Differs(check.previous, modification);
        bool failed = false;
        switch (check.state) {
          case 1: failed = modificationDiffers && previousDiffers; break;
          // Not committed (begun only, or not past its start of committing):
          // the database kept the stamp from before that transaction's own
          // stamp, if it set one.
          case 0:
          case 2: failed = check.newestStamped ? previousDiffers : modificationDiffers; break;
          default: failed = false; break;
        }
        if (failed) {
          result = ZR_BACKUP_MODIFICATION_STAMP;
          which = "modification";
        }
      }
    }
    if (result >= 0) result = log_->EndPos();
    if (result >= 0 && missingEnd != nullptr) result = Write(*missingEnd);
  }
  if (which != nullptr) {
    ZrString text("ZrIncrBackupAgent::Init ");
    text << "Inconsistent " << which << " time stamp of backup file " << path_ << " for database " << databaseName_
         << ".";
    Report(text, result);
  }
  (void)stampsOk;
  if (result < 0) {
    ReleaseLog();
    return result;
  }
  if (type == ZR_ENT_BACKUP_FILE_HEADER || type == ZR_ENT_BACKUP_FILE_TRAILER) result = log_->EndPos();
  if (result < 0) {
    ReleaseLog();
    return result;
  }
  lastTid_ = trailerTid_ = tid;
  lastSid_ = sid;
  creation_ = creation;
  modification_ = pending_ = modification;
  encryption_ = replicatorSwitch != nullptr ? replicatorSwitch->GetEncryption() : nullptr;
  return 0;
}

int ZrIncrBackupAgent::Deinit() {
  int trailer = 0;
  if (log_ != nullptr && log_->GetOpenMode() != ZR_LOG_READ && Settle() < 0) {
    ZrString text("ZrIncrBackupAgent::Deinit ");
    text << "Can not write the end of transaction " << owed_.front().transaction.tid << " to backup file " << path_
         << ".";
    Report(text, ZR_BACKUP_MAPPED_LOG_ERROR);
  }
  if (log_ != nullptr && log_->GetOpenMode() != ZR_LOG_READ && trailerTid_ != lastTid_) {
    trailer = WriteTrailer();
    if (trailer < 0) {
      ZrString text("ZrIncrBackupAgent::Deinit ");
      text << "Can not write backup file trailer" << ".";
      Report(text, trailer);
    }
  }
  const int released = ReleaseLog();
  encryption_ = nullptr;
  if (trailer < 0) return trailer;
  return released < 0 ? released : 0;
}

// A running backup can't be given a new descriptor, so this answers with the same code for any
// argument.
int ZrIncrBackupAgent::Reinit(ZrReplicatorDesc*) { return ZR_REPL_REPLICATING; }

// The agent's entities pass through here, which keeps the check for an open log and the mapping of
// errors in one place. Results that aren't negative are returned unchanged.
int ZrIncrBackupAgent::Write(ZrBinaryLoggable& entity) {
  if (log_ == nullptr) return ZR_BACKUP_NO_LOG;
  const int result = log_->Dump(&entity);
  return result < 0 ? MapError(result) : result;
}

// Uses modification_, the last committed stamp, and not pending_, so a caller that has just
// committed must update modification_ first.
int ZrIncrBackupAgent::WriteTrailer() {
  ZrReplicationBackupFileTrailer trailer(creation_, modification_);
  return Write(trailer);
}

// ---- Transactions, and the ends a full disk kept from the log
//
// Every tid the database hands out is in the log, started and ended, for a
// restore takes the transactions in tid order. A write that fails (a full
// disk) leaves the transaction open in the log, and its later entities
// stay out of it; the database refuses that transaction, or has committed
// it when only the commit's own entity failed. The end the agent is told
// of then goes to the log before any later entity, after the start when
// even that is missing.

template <typename Writer>
int ZrIncrBackupAgent::InTransaction(uint32_t tid, uint32_t sid, Writer write) {
  // Its later entities would follow a gap in the log.
  if (tid == open_.tid && open_.Incomplete()) return open_.error;
  const int result = write();
  if (tid == open_.tid && result >= 0) open_.sid = sid;
  if (tid == open_.tid && result < 0) open_.error = result;
  return result;
}

int ZrIncrBackupAgent::WriteEnd(OwedEnd& end) {
  LoggedTransaction& transaction = end.transaction;
  if (!transaction.started) {
    ZrReplicationTransactionStarted started(transaction.tid, transaction.startSid);
    const int result = Write(started);
    if (result < 0) return result;
    transaction.started = true;
    transaction.sid = transaction.startSid;
  }
  if (end.committed) {
    ZrReplicationTransactionCommitted entity(transaction.tid, end.sid);
    return Write(entity);
  }
  ZrReplicationTransactionAborted entity(transaction.tid, AbortSid(end));
  return Write(entity);
}

uint32_t ZrIncrBackupAgent::AbortSid(const OwedEnd& end) const {
  return end.transaction.Incomplete() ? end.transaction.sid + 1 : end.sid;
}

int ZrIncrBackupAgent::Settle() {
  size_t written = 0;
  int result = 0;
  while (written < owed_.size() && (result = WriteEnd(owed_[written])) >= 0) ++written;
  owed_.erase(owed_.begin(), owed_.begin() + static_cast<std::ptrdiff_t>(written));
  return result < 0 ? result : 0;
}

int ZrIncrBackupAgent::Started(uint32_t tid, uint32_t sid) {
  open_ = LoggedTransaction{tid, sid, 0, false, 0};
  int result = Settle();
  if (result >= 0) {
    ZrReplicationTransactionStarted entity(tid, sid);
    result = Write(entity);
  }
  if (result >= 0) {
    open_.started = true;
    open_.sid = sid;
  } else {
    open_.error = result;
  }
  return result;
}

int ZrIncrBackupAgent::StartCommitting(uint32_t tid, uint32_t sid) {
  ZrReplicationTransactionStartCommitting entity(tid, sid);
  return InTransaction(tid, sid, [&] { return Write(entity); });
}

int ZrIncrBackupAgent::End(uint32_t tid, uint32_t sid, bool committed) {
  OwedEnd end{tid == open_.tid ? open_ : LoggedTransaction{tid, 0, 0, true, 0}, sid, committed};
  open_ = LoggedTransaction{};
  int result = Settle();
  if (result >= 0) result = WriteEnd(end);
  if (result < 0) owed_.push_back(end);
  return result;
}

int ZrIncrBackupAgent::Committed(uint32_t tid, uint32_t sid) {
  // The database holds the transaction: its commit is owed when it could
  // not be written, and the agent goes on from it.
  int result = End(tid, sid, true);
  modification_ = pending_;
  lastTid_ = tid;
  lastSid_ = sid;
  if (result < 0) return result;
  if (tid - trailerTid_ > ZR_BACKUP_TRAILER_TIDS || sid > ZR_BACKUP_TRAILER_SIDS) {
    result = MarkCommits();
    if (result < 0) return result;
    trailerTid_ = tid;
  }
  return 0;
}

int ZrIncrBackupAgent::MarkCommits() { return WriteTrailer(); }

int ZrIncrBackupAgent::Aborted(uint32_t tid, uint32_t sid) { return End(tid, sid, false); }

// Without a cipher or a body the entity is written as it is. Otherwise a copy of the body is
// encrypted and written in its place, so the caller's image stays unchanged.
template <typename Entity>
int ZrIncrBackupAgent::WriteBody(Entity& entity, MemFile* image, uint32_t length) {
  if (log_ == nullptr) return ZR_BACKUP_NO_LOG;
  if (encryption_ == nullptr || length == 0 || image == nullptr) return Write(entity);
  // The body's bytes in one piece for the cipher.
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length]);
  if (!bytes) return ERR_ZR_OUT_OF_MEMORY;
  // A short read would encrypt and log an incomplete body, so it ends the call before anything is
  // written.
  if (image->Get(bytes.get(), 0, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
    return ERR_ZR_NOT_ALLOWED;
  // The buffer borrows the bytes; the unique_ptr stays their owner and must outlive it.
  ZrEncryptionBuffer input(bytes.get(), length, 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  // The cipher either works in place and leaves output at the input, or sets output to a buffer of
  // its own. The two cases are copied and released differently below.
  int result = encryption_->Encrypt(&input, output, 0);
  if (result < 0) return result;
  if (output == nullptr) return ZR_BACKUP_CIPHER_LENGTH;
  MemFile fresh(0, 8);
  if (output == &input) {
    // In-place output is stored with the entity's unchanged length, so a result that needs extra
    // reserve bytes is refused.
    if (input.GetReserveLen() != 0) return ZR_BACKUP_CIPHER_LENGTH;
    fresh.SizeSet(static_cast<int32_t>(length));
    fresh.Put(bytes.get(), 0, static_cast<int32_t>(length));
  } else {
    auto* start = static_cast<unsigned char*>(output->GetBuf());
    // The full length is the part before the reserve plus the reserve: a reserve that starts 96
    // bytes in and is 8 long makes 104. A null start makes 0.
    const uint32_t made = start == nullptr ? 0
                                           : static_cast<uint32_t>(static_cast<unsigned char*>(output->GetReserveBuf()) -
                                                                   start) + output->GetReserveLen();
    fresh.SizeSet(static_cast<int32_t>(made));
    if (made != 0) fresh.Put(start, 0, static_cast<int32_t>(made));
    // This buffer came from the cipher and goes back to it, after its bytes were copied into
    // fresh.
    encryption_->Release(output);
    // The logged length must match the encrypted body, which may be longer than the plain one.
    entity.length = made;
  }
  entity.body = &fresh;
  result = Write(entity);
  // fresh ends with this call, so the entity is pointed back at the caller's image, whether or not
  // the write succeeded.
  entity.body = image;
  return result;
}

int ZrIncrBackupAgent::StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) {
  ZrReplicationStoreBuffer entity(tid, sid, ref, image, length);
  return InTransaction(tid, sid, [&] { return WriteBody(entity, image, length); });
}

int ZrIncrBackupAgent::DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) {
  ZrReplicationDeleteBuffer entity(tid, sid, ref, depthMode);
  return InTransaction(tid, sid, [&] { return Write(entity); });
}

int ZrIncrBackupAgent::IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                   ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  ZrReplicationIndexMember entity(tid, sid, ref, indexName, keys, data);
  return InTransaction(tid, sid, [&] { return Write(entity); });
}

int ZrIncrBackupAgent::UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                     ZrIndexDataStream* data) {
  ZrReplicationUnIndexMember entity(tid, sid, ref, indexName, data);
  return InTransaction(tid, sid, [&] { return Write(entity); });
}

int ZrIncrBackupAgent::RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) {
  ZrReplicationRepairUpdate entity(tid, sid, ref, image, length);
  return InTransaction(tid, sid, [&] { return WriteBody(entity, image, length); });
}

int ZrIncrBackupAgent::RepairDelete(uint32_t tid, uint32_t sid, const ZrRef& ref) {
  ZrReplicationRepairDelete entity(tid, sid, ref);
  return InTransaction(tid, sid, [&] { return Write(entity); });
}

int ZrIncrBackupAgent::UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) {
  if (list == nullptr) return ERR_ZR_NOT_ALLOWED;
  ZrReplicationUpdateDBIdxDescList entity(tid, sid, *list, options);
  return InTransaction(tid, sid, [&] { return Write(entity); });
}

int ZrIncrBackupAgent::SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) {
  ZrReplicationSetFirstUserSurr entity(tid, sid, id);
  return InTransaction(tid, sid, [&] { return Write(entity); });
}

int ZrIncrBackupAgent::StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                           uint32_t length) {
  ZrReplicationStoreInternalRecord entity(tid, sid, recordType, image, length);
  return InTransaction(tid, sid, [&] { return WriteBody(entity, image, length); });
}

int ZrIncrBackupAgent::SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  ZrReplicationSetModificationStamp entity(tid, sid, time);
  const int result = InTransaction(tid, sid, [&] { return Write(entity); });
  if (result >= 0) pending_ = time;
  return result;
}

// Gives the agent's last committed position and stamp, not a pending one. After an Init for a
// restore, tid and sid are those found in the log.
int ZrIncrBackupAgent::GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time) {
  tid = lastTid_;
  sid = lastSid_;
  time = modification_;
  return 0;
}

int ZrIncrBackupAgent::SwitchBackup(ZrString& newName, ZrString& secondName, uint32_t& number) {
  if (log_ == nullptr) return ZR_BACKUP_NO_LOG;
  // 1. The switch time.
  ZrReplicationSwitchMediumStamp stamp;
  stamp.time.Now();
  int result = Write(stamp);
  // 2. The next medium; the log names the file it closed and the one it
  // opened, and the caller gets both back.
  if (result >= 0) {
    result = log_->SwitchMedium(newName, secondName, number);
    if (result < 0) result = MapError(result);
  }
  // 3. Its header.
  if (result >= 0) {
    ZrReplicationBackupFileHeader header(creation_, modification_, stamp.time);
    result = Write(header);
  }
  if (result >= 0) trailerTid_ = lastTid_;
  return result < 0 ? result : 0;
}

int ZrIncrBackupAgent::RestoreBackup(ZrRestoreDesc* description, ZrInlet* inlet) {
  if (description == nullptr || inlet == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (log_ == nullptr) return ZR_BACKUP_NO_LOG;
  // The handler starts from the stamps, last tid and sid and cipher that Init left behind, so Init
  // must have opened the log for a restore first.
  ZrInletRestoreHandler handler(log_, inlet, ZrRestoreFlags(*description), creation_, modification_, lastTid_,
                                lastSid_, encryption_);
  const int result = ZrRestoreBackupLog(log_, handler, 1);
  // Kept even if the restore failed. A later Init that creates a log during a restore puts this
  // time in its header.
  if (handler.GetSwitchCount() != 0) switchMedium_ = handler.GetSwitchTime();
  if (result < 0) return result;
  // Moves the descriptor on by the number of files passed, and just on success: log number 3 with
  // two switches becomes 5.
  description->SetLogNumber(description->GetLogNumber() + handler.GetSwitchCount());
  return 0;
}
