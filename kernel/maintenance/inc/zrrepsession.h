// The repair session of a local database: it lists the damaged object
// records of the data file (records whose checksum fails, and records too
// short for a record header or whose object the check walker finds
// damaged, as buffer errors), hands out their stored bytes, and collects
// repaired images and deletions of listed records only. The commit checks
// every repaired image against the object its damaged record named, then
// writes all changes in one internal file transaction, truncates the event
// log unless that was suppressed, and announces the end of the repair. A
// repaired record whose damage the event log holds is logged as repaired.
#ifndef ZRREPSESSION_H
#define ZRREPSESSION_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zrobjid.h"

class MemFile;
class ZrLocalAdmin;

// One damaged record as the session lists it.
struct ZrCorruptedRecordId {
  uint32_t record = 0;
  int16_t kind = 0;   // -1 checksum error, -2 buffer error
  uint32_t size = 0;  // bytes of the stored record without the block header
  ZrRef ref;          // the object its header names (null when it has none)
  // The event log's entry of the damage (0 when the log has none) and the
  // record type it was logged with.
  uint32_t stamp = 0;
  uint16_t loggedType = 0;
};

class ZrRepairSession {
 public:
  explicit ZrRepairSession(ZrLocalAdmin* admin);
  ZrRepairSession(const ZrRepairSession&) = delete;
  ZrRepairSession& operator=(const ZrRepairSession&) = delete;
  // Drops the changes of a session that was not committed.
  ~ZrRepairSession();

  // Walks the data file; the listed records become the only ones the
  // session may change. The number listed, or a failure.
  int GetCorruptedRecordIdentifiers(std::vector<ZrCorruptedRecordId>& list);
  // The stored bytes of a listed record as they are (block header
  // included); -4016 for a record not listed.
  int GetCorruptedRecord(uint32_t record, MemFile* image);
  // The copy of a listed record's bytes that the event log keeps (block
  // header included): -4016 for a record not listed, -2998 without event
  // log, -2099 when the log holds no copy of it.
  int GetCorruptedRecordFromLog(uint32_t record, MemFile* image);
  // The image (block header room included) replaces the record at commit;
  // -4016 for a record not listed.
  int StoreRepairedRecord(uint32_t record, const MemFile& image);
  int DeleteCorruptedRecord(uint32_t record);
  // The check of a record image: -2025 when it is too short for a record
  // header, -2018 when its header names another object than `ref`, else
  // the check walker's finding over the object's members (0 when sound).
  int CheckRecord(const ZrRef& ref, MemFile& image);
  // The commit leaves the event log as it is.
  int SupressTruncateLogFile();
  // 0; -2018, -2017 or -2023 when a repaired image fails the checks of
  // CheckChange (nothing is written; a second image of an object that an
  // earlier change of this commit repairs is dropped); -4011 when no session is open; a storage failure
  // (nothing is written); or the mapped failure of the log truncation after
  // the repair was committed.
  int CommitRepairSession();
  int AbortRepairSession();
  bool IsOpen() const { return open_; }
  bool IsListed(uint32_t record) const { return listed_.count(record) != 0; }
  // The corrupted-record table, keyed by the record number the shell's
  // operations name: an entry made, or its record, kind and object
  // replaced (the event log's stamp stays). -4011 when no session is open.
  int AddRecord(uint32_t key, uint32_t record, int16_t kind, const ZrRef& nominal);
  // The record and kind entered under the key; -4016 and zeros when the
  // table has no such entry.
  int FindRecord(uint32_t key, uint32_t& record, int16_t& kind) const;
  ZrLocalAdmin* GetAdmin() const { return admin_; }
  // The bytes of the data file's record prefix in front of a record header
  // (0 without a data file).
  uint32_t GetRecordPrefix() const;

 private:
  // The record under which the extent of the reference's class keeps the
  // object: 0, or the lookup's failure (-2017 when it is not entered).
  int RecordInExtent(const ZrRef& ref, uint32_t& record);
  // The checks of a repaired image of a listed record before anything is
  // written: -2025 too short for a record header; -2018 it names another
  // object than the damaged record did; -2017 the extent keeps that object
  // under another record; -2023 for a record whose object was not known,
  // the image names none, one beyond the surrogates given out, or one the
  // extent does not keep under this record.
  int CheckChange(uint32_t record, const MemFile& image, uint32_t prefix);
  // The object of a deleted record out of its extents: 0 also when it was
  // not entered there.
  int RemoveFromExtents(const ZrRef& nominal);
  // Every member-index key of the object of a damaged record deleted.
  int RemoveFromIndexes(const ZrRef& nominal);
  // A repaired image of an object entered into its extents and member
  // indexes (with a transaction resource of the base; else nothing).
  int Reindex(const ZrRef& nominal, uint32_t record, MemFile& image, uint32_t prefix);

  struct Change {
    bool remove = false;
    std::string image;
  };
  ZrLocalAdmin* admin_;
  bool open_ = true;
  bool suppressTruncate_ = false;
  std::map<uint32_t, ZrCorruptedRecordId> listed_;
  std::map<uint32_t, Change> changes_;
};

#endif
