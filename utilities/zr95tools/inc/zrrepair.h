// The repair driver of damaged object records: ZrRepairCallback decides
// what happens to each record, ZrParametrizedRepairCallback answers from
// option words, and ZrDatabaseRepair runs one record (Repair) or all that
// the session lists (RepairAll) and counts the outcome. The session's own
// operations (listing, reading, storing and deleting records, commit and
// abort, the check of a record by the check walker) are the kernel's repair
// session, which a driver made with one uses; the rebuild of a damaged
// record member by member is the repair walker's (zrrepwalker.h). Without a
// session they answer -2999.
#ifndef ZRREPAIR_H
#define ZRREPAIR_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"
#include "zrrecid.h"

class MemFile;
class ZrBase;
class ZrParameterSet;
class ZrRepairSession;
class ZrTransaction;

// Warnings of a rebuild, passed to ReadBufferError.
const int ZR_WARN_REBUILT_WITH_LOSSES = 7102;
const int ZR_WARN_MEMBER_DROPPED = 7103;
const int ZR_WARN_CLASS_REPLACED = 7104;
const int ZR_WARN_REFERENCE_KEPT = 7106;
const int ZR_WARN_REFERENCE_CLEARED = 7107;

// Reference-check flags of the rebuild.
const uint32_t ZR_REPAIR_CHECK_REFERENCES = 0x1;
const uint32_t ZR_REPAIR_WARN_REFERENCES = 0x2;
const uint32_t ZR_REPAIR_CLEAR_REFERENCES = 0x4;
const uint32_t ZR_REPAIR_FOREIGN_BROKEN = 0x8;


class ZrRepairCallback {
 public:
  ZrRepairCallback();
  virtual ~ZrRepairCallback();
  virtual int RepairStarted(unsigned long count);
  // -2 for kind -2, 0 for kind -1, 1 (skip) otherwise. -1 deletes, 2 only
  // shows the record, -3 stops.
  virtual int CorruptedRecord(unsigned short kind, const ZrRef& ref);
  // Non-zero reads the record from the data file, else from the log.
  virtual int ReadFromDataFile(unsigned short kind, const ZrRef& ref);
  virtual int OldContentCallback(unsigned short kind, unsigned long size, const ZrRef& ref, MemFile& image);
  virtual int CheckBufferError(int error, const ZrRef& ref);
  virtual int ReadBufferError(int error, const ZrRef& ref);
  virtual int AskCommit(int result);
};

class ZrParametrizedRepairCallback : public ZrRepairCallback {
 public:
  // The option word starts as 0x3000008; the options are read only from a
  // set that is not empty.
  explicit ZrParametrizedRepairCallback(const ZrParameterSet& options);
  int CorruptedRecord(unsigned short kind, const ZrRef& ref) override;
  int ReadFromDataFile(unsigned short kind, const ZrRef& ref) override;
  int OldContentCallback(unsigned short kind, unsigned long size, const ZrRef& ref, MemFile& image) override;
  int CheckBufferError(int error, const ZrRef& ref) override;
  int ReadBufferError(int error, const ZrRef& ref) override;
  int AskCommit(int result) override;
  // 1 when the log file is to be kept (0x20000000).
  int SupressTruncateLogFile() const;
  uint32_t GetOptions() const { return options_; }

 private:
  uint32_t options_ = 0x3000008;
};

class ZrDatabaseShell;
class ZrDatabaseRepair {
 public:
  ZrDatabaseRepair();
  // Over the kernel's session, which the driver owns from now on.
  explicit ZrDatabaseRepair(ZrRepairSession* session);
  ZrDatabaseRepair(const ZrDatabaseRepair&) = delete;
  ZrDatabaseRepair& operator=(const ZrDatabaseRepair&) = delete;
  // Aborts a session that was not committed; one of a base's repair
  // transaction also makes the thread's previous transaction current again
  // and deletes the transaction.
  virtual ~ZrDatabaseRepair();

  // ---- The session (the kernel's; -2999 without one). Over a base's
  // repair transaction every operation needs its one open level (-4011
  // after the commit or abort).
  virtual int GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list);
  virtual int GetCorruptedRecord(unsigned long record, MemFile* image);
  virtual int GetCorruptedRecordFromLog(unsigned long record, MemFile* image);
  virtual int StoreRepairedRecord(unsigned long record, MemFile* image);
  virtual int DeleteCorruptedRecord(unsigned long record);
  virtual int SupressTruncateLogFile();
  virtual int CommitRepairSession();
  virtual int AbortRepairSession();
  // The check of a record image by the kernel's check walker: 0 when it
  // passes, else the check's error.
  virtual int CheckRecord(const ZrRef& ref, MemFile& image);
  // The rebuild of a damaged image member by member with the reference
  // flags, written back into `image`: 0, a warning (7102 to 7107) or an
  // error; `made` tells whether an object was made and written (-4011
  // without an open session or a transaction resource of the database).
  virtual int RebuildRecord(const ZrRef& ref, MemFile& image, uint32_t referenceFlags, int& made);
  // Whether the base's identifier table has entries.
  virtual int HasIdTableEntries();

  // ---- The driver.
  int Repair(const ZrRecordIdentifier& id, ZrRepairCallback* callback);
  int RepairAll(ZrRepairCallback* callback, const ZrParameterSet& options);
  int RepairAll(ZrRepairCallback* callback);

  int GetNumCorruptedObjects() const { return static_cast<int>(listed_); }
  int GetNumRepairedObjects() const { return static_cast<int>(stored_); }
  int GetNumDeletedObjects() const { return static_cast<int>(deleted_); }
  int GetNumSkippedObjects() const { return static_cast<int>(listed_ - deleted_ - stored_); }
  uint32_t GetReferenceFlags() const { return referenceFlags_; }

 private:
  friend class ZrRepairSessionMakerRegistration;
  // The session of the base's repair transaction (ZrBase::BeginRepairSession):
  // the transaction becomes the thread's current one for the session's time.
  ZrDatabaseRepair(ZrBase* base, ZrTransaction* transaction);
  static ZrDatabaseRepair* Make(ZrBase* base, ZrTransaction* transaction);
  // The kernel's session when one is open: 0, -4011 for a repair
  // transaction outside its level, -2999 without a session.
  int Session(ZrRepairSession*& session) const;
  // The database shell of a remote base while its repair transaction is
  // open: the session's record operations run on the server. Null for a
  // local base.
  ZrDatabaseShell* RemoteShell() const;
  // The thread's transaction of before the session is current again.
  void RestoreCurrent();

  // The session's store and delete, counted when they succeed.
  int Store(unsigned long record, MemFile* image);
  int Delete(unsigned long record);

  uint32_t stored_ = 0;
  uint32_t deleted_ = 0;
  uint32_t referenceFlags_ = 0;
  uint32_t listed_ = 0;
  ZrRepairSession* session_ = nullptr;  // owned (the driver over an administration's session)
  ZrBase* base_ = nullptr;
  ZrTransaction* transaction_ = nullptr;  // owned
  ZrTransaction* previous_ = nullptr;
  bool current_ = false;
};

#endif
