// The incremental backup module: the backup agent, which writes a
// database's change stream into numbered backup files with headers,
// trailers and medium switches; the restore handler, which replays a
// backup into a target checking the chain of time stamps; the log dump,
// which writes the same stream into a replica log that the caller keeps;
// the restorer, which reads such a log back as replication operations; and
// the text dump of a backup file.
#ifndef ZRINCBACK_H
#define ZRINCBACK_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "zrdate.h"
#include "zrincbackhdl.h"
#include "zropqueue.h"
#include "zrreplint.h"
#include "zrstring.h"

class MemFile;
class ZrEncryption;
class ZrFileLogMgr;
class ZrLogDestination;
class ZrOperationQueueIterator;
class ZrRestoreInlet;

// Codes of the module.
const int ZR_BACKUP_NOT_LOCAL = -2002;
const int ZR_BACKUP_MODIFICATION_STAMP = -2614;
const int ZR_BACKUP_SECOND_INIT = -2615;
const int ZR_BACKUP_WRONG_LOG_TYPE = -2616;
const int ZR_BACKUP_CREATION_STAMP = -2617;
const int ZR_BACKUP_CIPHER_LENGTH = -2642;
const int ZR_BACKUP_NOT_LAST_FILE = -2654;
const int ZR_BACKUP_MAPPED_LOG_ERROR = -2653;
const int ZR_BACKUP_MAPPED_RESOURCE = -2655;
const int ZR_LOGDUMP_MAPPED_RESOURCE = -7200;
const int ZR_LOGDUMP_UNKNOWN_ENTITY = -7203;

// A trailer (a flush of a replica log) follows a commit whose tid passed
// the last one by more than this, or whose sid is larger than the next.
const uint32_t ZR_BACKUP_TRAILER_TIDS = 5000;
const uint32_t ZR_BACKUP_TRAILER_SIDS = 10000;

class ZrIncrBackupAgent : public ZrBackupInterface {
 public:
  ZrIncrBackupAgent();
  // Runs Deinit first.
  ~ZrIncrBackupAgent() override;

  // With null deletes the agent.
  int CallDestructor(void* object) override;
  // Opens the backup log: created (with a header), appended to after the
  // stamp checks, or read for a restore. Flags bit 0x40000000: nothing.
  int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
           const ZrDateTime& creation, const ZrDateTime& modification, uint32_t flags, uint32_t qos) override;
  int Deinit() override;
  // Refused: -2650.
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
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                          uint32_t length) override;
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) override;
  int GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time) override;
  // A switch medium stamp, the next file, a header in it.
  int SwitchBackup(ZrString& newName, ZrString& secondName, uint32_t& number) override;
  // Replays the agent's log from its current position into an inlet; the
  // description's log number grows by the medium switches met.
  int RestoreBackup(ZrRestoreDesc* description, ZrInlet* inlet) override;
  // -2774, -2773, -2771 to -2653; -2770 to -2655.
  virtual int MapError(int code);

  ZrLogDestination* GetLog() const { return log_; }
  uint32_t GetLastTid() const { return lastTid_; }
  uint32_t GetTrailerTid() const { return trailerTid_; }
  const ZrDateTime& GetSwitchMediumTime() const { return switchMedium_; }
  void SetSwitchMediumTime(const ZrDateTime& time) { switchMedium_ = time; }

 protected:
  // Dumps an entity: -2998 without a log; errors through MapError.
  int Write(ZrBinaryLoggable& entity);
  int WriteTrailer();
  // What a commit writes after more than 5000 tids or above sid 10000 since
  // the last: a trailer with the stamps.
  virtual int MarkCommits();
  // A body entity with its bytes encrypted when the agent has a cipher.
  template <typename Entity>
  int WriteBody(Entity& entity, MemFile* image, uint32_t length);
  // Reports a message of the agent (the pieces joined) to the listeners.
  void Report(const ZrString& text, int code);
  // Gives the log back to the manager it came from, or closes and deletes
  // the restore's own reader.
  int ReleaseLog();

  // The transaction whose entities go to the log: the sids of its start
  // and of its newest entity there, whether the start is there, and the
  // failure of the first entity of it that did not get there (negative:
  // the log lacks part of it).
  struct LoggedTransaction {
    uint32_t tid = 0;
    uint32_t startSid = 0;
    uint32_t sid = 0;
    bool started = false;
    int error = 0;
    bool Incomplete() const { return error < 0; }
  };
  // The end of a transaction that the agent was told of and could not
  // write: the log gets it before any later entity, so that it goes on
  // from a finished transaction. `sid` is the end's own sid.
  struct OwedEnd {
    LoggedTransaction transaction;
    uint32_t sid = 0;
    bool committed = false;
  };
  // Writes an entity (tid, sid) by `write`, kept for the open transaction:
  // one that the log lacks an entity of takes no later one and answers its
  // failure.
  template <typename Writer>
  int InTransaction(uint32_t tid, uint32_t sid, Writer write);
  int WriteEnd(OwedEnd& end);
  // The end of transaction (tid, sid) the agent is told of, after the ends
  // owed before it; owed itself when it finds no room.
  int End(uint32_t tid, uint32_t sid, bool committed);
  // The sid of a refused transaction's abort in the log: right after its
  // newest entity there when it lacks one, so that a restore finds its
  // steps without a gap; else the abort's own.
  virtual uint32_t AbortSid(const OwedEnd& end) const;
  // Writes the owed ends, oldest first: 0 or the first failure.
  int Settle();
  LoggedTransaction open_;
  std::vector<OwedEnd> owed_;

  ZrReplicatorSwitch* switch_ = nullptr;
  ZrDateTime creation_;
  ZrDateTime modification_;
  ZrDateTime pending_;
  ZrDateTime switchMedium_;
  uint32_t lastTid_ = 0;
  uint32_t lastSid_ = 0;
  uint32_t trailerTid_ = 0;
  ZrEncryption* encryption_ = nullptr;  // the database's, not owned
  ZrLogDestination* log_ = nullptr;
  ZrFileLogMgr* manager_ = nullptr;     // the manager the log came from
  bool ownLog_ = false;                 // log_ is this restore's reader, not the manager's
  ZrString path_;                       // the descriptor's name, for messages
  ZrString databaseName_;
};

// Writes a database's change stream into a replica log that the caller
// opened and keeps; opened by an init entity, closed by a deinit entity.
class ZrLogDump : public ZrIncrBackupAgent {
 public:
  ZrLogDump(ZrLogDestination* log, ZrEncryption* encryption);
  // Detaches the log: nothing is closed or given back.
  ~ZrLogDump() override;

  int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
           const ZrDateTime& creation, const ZrDateTime& modification, uint32_t flags, uint32_t qos) override;
  // Writes the deinit entity; the log stays open.
  int Deinit() override;
  int Started(uint32_t tid, uint32_t sid) override;
  int StartCommitting(uint32_t tid, uint32_t sid) override;
  int Aborted(uint32_t tid, uint32_t sid) override;
  // -2770 to -7200.
  int MapError(int code) override;

 protected:
  // Flushes the log where the agent writes a trailer.
  int MarkCommits() override;
  // The abort's own sid: a replica log holds the primary's operations.
  uint32_t AbortSid(const OwedEnd& end) const override;

 private:
  ZrString logName_;
  uint32_t qos_ = 0;
};

// Replays backup files into a target: checks the creation time of every
// header and init entity, the chain of modification and switch times, hands
// every operation to the target (bodies decrypted) and reports progress.
class ZrRestoreBackupHandler : public ZrIncrementalBackupHandler {
 public:
  static constexpr uint32_t kAcceptOlderSwitch = 0x2;  // restore flag bit 1

  ZrRestoreBackupHandler(ZrLogDestination* log, ZrReplicatorInterface* target, uint32_t flags,
                         const ZrDateTime& creation, const ZrDateTime& modification, uint32_t referenceTid,
                         uint32_t referenceSid, ZrEncryption* encryption);
  ~ZrRestoreBackupHandler() override;

  int HandleUnknownEntity(const zr_log_entity_header_t& header) override;
  int Decrypt(MemFile* input, MemFile*& output) override;

  int HandleLoggable(const ZrReplicationDeInitLoggable& entity) override;
  int HandleLoggable(const ZrReplicationInitLoggable& entity) override;
  int HandleLoggable(const ZrReplicationSwitchMediumStamp& entity) override;
  int HandleLoggable(const ZrReplicationBackupFileTrailer& entity) override;
  int HandleLoggable(const ZrReplicationBackupFileHeader& entity) override;
  int HandleLoggable(const ZrReplicationSetModificationStamp& entity) override;
  int HandleLoggable(const ZrReplicationUpdateDBIdxDescList& entity) override;
  int HandleLoggable(const ZrReplicationStoreInternalRecord& entity) override;
  int HandleLoggable(const ZrReplicationSetFirstUserSurr& entity) override;
  int HandleLoggable(const ZrReplicationRepairDelete& entity) override;
  int HandleLoggable(const ZrReplicationRepairUpdate& entity) override;
  int HandleLoggable(const ZrReplicationUnIndexMember& entity) override;
  int HandleLoggable(const ZrReplicationIndexMember& entity) override;
  int HandleLoggable(const ZrReplicationDeleteBuffer& entity) override;
  int HandleLoggable(const ZrReplicationStoreBuffer& entity) override;
  int HandleLoggable(const ZrReplicationTransactionAborted& entity) override;
  int HandleLoggable(const ZrReplicationTransactionCommitted& entity) override;
  int HandleLoggable(const ZrReplicationTransactionStartCommitting& entity) override;
  int HandleLoggable(const ZrReplicationTransactionStarted& entity) override;

  // The per cent of the reference tid that the tid reached: 0 for a
  // reference tid 0, at most 100.
  static int Percentage(uint32_t tid, uint32_t referenceTid);

  int GetSwitchCount() const { return switches_; }
  const ZrDateTime& GetSwitchTime() const { return switchTime_; }
  int GetState() const { return state_; }
  const ZrString& GetLastReport() const { return lastReport_; }
  // The target refused a transaction with the break code (-2772).
  int IsStopped() const { return stopped_; }

 protected:
  // Whether the target accepts a backup's modification stamp; here every
  // stamp (0).
  virtual int CheckModificationStamp(const ZrDateTime& time);
  // The progress notification of the target's database; here 0.
  virtual int NotifyProgress(int percent);
  // Tells the target's listeners of a failed check (its text and code);
  // here nobody.
  virtual void Report(const ZrString& text, int code);

 private:
  int Failed(int code);
  int Progress(uint32_t tid);
  int CheckCreationAndModification(const ZrDateTime& creation, const ZrDateTime& modification);

  ZrReplicatorInterface* target_;
  uint32_t flags_;
  ZrDateTime creation_;
  ZrDateTime modification_;
  ZrDateTime switchTime_;
  int state_ = 0;
  int switches_ = 0;
  uint32_t referenceTid_;
  uint32_t referenceSid_;
  int counter_ = 0;
  int lastPercent_ = -1;
  int stopped_ = 0;
  ZrEncryption* encryption_;
  ZrString lastReport_;
};

// A body as read from a backup or replica log, decrypted: the input itself
// without an encryption or for an empty body, else the plain bytes put into
// `output` (or into the input when `output` is null). An encryption that
// works in place may not make the data longer (-2642).
int ZrDecryptBackupBody(ZrEncryption* encryption, MemFile* input, MemFile*& output);

const int ZR_RESTORER_OPERATION_WAITING = -2099;

// Reads a replica log written by the log dump and turns each entity into
// its replay operation; entities without one (headers, trailers, switch
// stamps) produce nothing.
class ZrLogDumpRestoreHandler : public ZrIncrementalBackupHandler {
 public:
  // With stopAfterFirstStart the pull ends (-2772) at the first
  // transaction started, before its operation.
  ZrLogDumpRestoreHandler(ZrLogDestination* log, ZrEncryption* encryption, int stopAfterFirstStart = 0);
  ~ZrLogDumpRestoreHandler() override;

  // Hands the operation made last over to the caller (null when none).
  ZrReplicationBaseOperation* TakeOperation();

  int HandleUnknownEntity(const zr_log_entity_header_t& header) override;
  int Decrypt(MemFile* input, MemFile*& output) override;

  int HandleLoggable(const ZrReplicationDeInitLoggable& entity) override;
  int HandleLoggable(const ZrReplicationInitLoggable& entity) override;
  int HandleLoggable(const ZrReplicationSwitchMediumStamp& entity) override;
  int HandleLoggable(const ZrReplicationBackupFileTrailer& entity) override;
  int HandleLoggable(const ZrReplicationBackupFileHeader& entity) override;
  int HandleLoggable(const ZrReplicationSetModificationStamp& entity) override;
  int HandleLoggable(const ZrReplicationUpdateDBIdxDescList& entity) override;
  int HandleLoggable(const ZrReplicationStoreInternalRecord& entity) override;
  int HandleLoggable(const ZrReplicationSetFirstUserSurr& entity) override;
  int HandleLoggable(const ZrReplicationRepairDelete& entity) override;
  int HandleLoggable(const ZrReplicationRepairUpdate& entity) override;
  int HandleLoggable(const ZrReplicationUnIndexMember& entity) override;
  int HandleLoggable(const ZrReplicationIndexMember& entity) override;
  int HandleLoggable(const ZrReplicationDeleteBuffer& entity) override;
  int HandleLoggable(const ZrReplicationStoreBuffer& entity) override;
  int HandleLoggable(const ZrReplicationTransactionAborted& entity) override;
  int HandleLoggable(const ZrReplicationTransactionCommitted& entity) override;
  int HandleLoggable(const ZrReplicationTransactionStartCommitting& entity) override;
  int HandleLoggable(const ZrReplicationTransactionStarted& entity) override;

  int IsStarted() const { return started_; }
  uint32_t GetFirstTid() const { return firstTid_; }
  uint32_t GetFirstSid() const { return firstSid_; }
  uint32_t GetLastTid() const { return lastTid_; }
  uint32_t GetLastSid() const { return lastSid_; }
  int GetOpenTransactions() const { return open_; }
  const ZrDateTime& GetCreation() const { return creation_; }
  const ZrDateTime& GetFirstModification() const { return firstModification_; }
  const ZrDateTime& GetModification() const { return modification_; }
  int GetError() const { return error_; }

 private:
  // Keeps the entity's operation as the one made; `required` when the
  // entity always has one, so that a failed allocation is an error rather
  // than a silently missing operation.
  int Produce(const ZrBinaryLoggable& entity, bool required = true);
  void TakeStamps(const ZrDateTime& creation, const ZrDateTime& modification);

  ZrEncryption* encryption_;
  int stopAfterFirstStart_;
  uint32_t firstTid_ = 0;
  uint32_t firstSid_ = 0;
  uint32_t lastTid_ = 0;
  uint32_t lastSid_ = 0;
  ZrDateTime firstModification_;
  ZrDateTime modification_;
  ZrDateTime creation_;
  int started_ = 0;
  int open_ = 0;
  int error_ = 0;
  ZrReplicationBaseOperation* produced_ = nullptr;  // owned until taken
};

// The iterator over a replica log: the operations of its entities in file
// order, from the log's start. The log stays the caller's.
class ZrLogDumpRestorer : public ZrOperationQueueIterator {
 public:
  ZrLogDumpRestorer(ZrLogDestination* log, ZrEncryption* encryption);
  // Ends the pulling and takes the handler's registrations back.
  ~ZrLogDumpRestorer() override;

  // Pulls entities until one gives an operation; `remaining` is what the
  // log holds behind it, `position` where it ends. -2099 while a fetched
  // operation waits, -2005 at the end of the log.
  int Next(uint32_t& remaining, uint32_t& position) override;
  ZrReplicationBaseOperation* Current() override;
  void ReleaseOperation(ZrReplicationBaseOperation* operation) override;
  void Close() override;

 private:
  ZrLogDestination* log_;
  ZrLogDumpRestoreHandler handler_;
  ZrReplicationBaseOperation* waiting_ = nullptr;  // fetched, not yet handed out
  int error_ = 0;                                   // of the construction
};

// Prints a backup file or replica log as text, one line or block per
// entity, to the standard output or to the file of OutFile.
class ZrBackupScan : public ZrIncrementalBackupHandler {
 public:
  ZrBackupScan(ZrLogDestination* log, uint16_t verbose);
  // Closes the file of OutFile.
  ~ZrBackupScan() override;

  // Mode "w+"; -1 when the file cannot be opened (output stays where it was).
  int OutFile(const char* path);

  int HandleUnknownEntity(const zr_log_entity_header_t& header) override;
  int HandleLoggable(const ZrReplicationDeInitLoggable& entity) override;
  int HandleLoggable(const ZrReplicationInitLoggable& entity) override;
  int HandleLoggable(const ZrReplicationSwitchMediumStamp& entity) override;
  int HandleLoggable(const ZrReplicationBackupFileTrailer& entity) override;
  int HandleLoggable(const ZrReplicationBackupFileHeader& entity) override;
  int HandleLoggable(const ZrReplicationSetModificationStamp& entity) override;
  int HandleLoggable(const ZrReplicationUpdateDBIdxDescList& entity) override;
  int HandleLoggable(const ZrReplicationStoreInternalRecord& entity) override;
  int HandleLoggable(const ZrReplicationSetFirstUserSurr& entity) override;
  int HandleLoggable(const ZrReplicationRepairDelete& entity) override;
  int HandleLoggable(const ZrReplicationRepairUpdate& entity) override;
  int HandleLoggable(const ZrReplicationUnIndexMember& entity) override;
  int HandleLoggable(const ZrReplicationIndexMember& entity) override;
  int HandleLoggable(const ZrReplicationDeleteBuffer& entity) override;
  int HandleLoggable(const ZrReplicationStoreBuffer& entity) override;
  int HandleLoggable(const ZrReplicationTransactionAborted& entity) override;
  int HandleLoggable(const ZrReplicationTransactionCommitted& entity) override;
  int HandleLoggable(const ZrReplicationTransactionStartCommitting& entity) override;
  int HandleLoggable(const ZrReplicationTransactionStarted& entity) override;

 protected:
  int HandleLoggable(const ZrReplicationTransactionBase& entity, uint32_t type);
  int HandleLoggable(const ZrReplicationOperationBase& entity, uint32_t type);
  int HandleLoggable(const ZrReplicationIndexMemberBase& entity, uint32_t type);
  int Dump(ZrIndexDataStream* stream);

 private:
  uint16_t verbose_;
  FILE* out_;
  FILE* file_ = nullptr;  // owned
};

extern "C" {
ZrBackupInterface* CreateAgent();
ZrReplicatorInterface* CreateLogDumpInIncrBackupDll(ZrLogDestination* log, ZrEncryption* encryption);
// A new restorer over the log (null when out of memory); 0.
int CreateLogDumpRestorerInIncrBackupDll(ZrLogDestination* log, ZrOperationQueueIterator*& out,
                                         ZrEncryption* encryption);
// Replays a whole backup log that the caller opened into the inlet, from
// the inlet's own stamp; the description's log number grows by the medium
// switches met.
int RestoreLogDumpInIncrBackupDll(ZrLogDestination* log, ZrRestoreInlet* inlet, ZrRestoreDesc& description);
}

// The restore handler of an inlet: the inlet judges the backup's
// modification stamps, and the progress goes to its database's exception
// manager.
class ZrInletRestoreHandler : public ZrRestoreBackupHandler {
 public:
  ZrInletRestoreHandler(ZrLogDestination* log, ZrInlet* inlet, uint32_t flags, const ZrDateTime& creation,
                        const ZrDateTime& modification, uint32_t referenceTid, uint32_t referenceSid,
                        ZrEncryption* encryption);

 protected:
  int CheckModificationStamp(const ZrDateTime& time) override;
  int NotifyProgress(int percent) override;
  // A replication event of the restored database.
  void Report(const ZrString& text, int code) override;

 private:
  ZrInlet* inlet_;
};

// The restore flags of a description: its whole scenario word.
uint32_t ZrRestoreFlags(const ZrRestoreDesc& description);

// Replays a backup log from its start (or, with fromCurrent, from its
// current position) into the target with the restore handler; the switch
// medium stamps met are counted by the handler. -2772 when the target
// stopped at its break transaction.
int ZrRestoreBackupLog(ZrLogDestination* log, ZrRestoreBackupHandler& handler, int fromCurrent);

#endif
