// The version information of a database's dictionary: two time stamps and
// three 16-bit version words, compared and copied as one value; and the
// entries of a dictionary's revision and update logs as they are read.
#ifndef ZRDICTVERS_H
#define ZRDICTVERS_H

#include <cstdint>

#include <vector>

#include "zrdate.h"
#include "zrupdatelog.h"

class ZrDictVersInfo {
 public:
  // Everything cleared: both times the "never" time, the words 0.
  ZrDictVersInfo();
  ZrDictVersInfo(const ZrDictVersInfo& other) = default;
  ZrDictVersInfo& operator=(const ZrDictVersInfo& other) = default;

  // 1 when all five fields are equal.
  int operator==(const ZrDictVersInfo& other) const;
  int operator!=(const ZrDictVersInfo& other) const { return !(*this == other); }

  ZrDateTime time1;
  ZrDateTime time2;
  uint16_t version1 = 0;
  uint16_t version2 = 0;
  uint16_t version3 = 0;
};

// One record of a dictionary's revision log:
//
// | field             | type       | meaning                                         |
// |-------------------|------------|-------------------------------------------------|
// | revision          | uint16     | revision number (0xFFFF none)                   |
// | second            | uint16     | change flags (ZR_REV_* below)                   |
// | previous          | uint16     | the revision it follows (0xFFFF none)           |
// | time              | ZrDateTime | when the revision was made                      |
class ZrRevisionLog {
 public:
  uint16_t revision = 0;
  uint16_t second = 0;  // the change flags
  uint16_t previous = 0;
  ZrDateTime time = ZrDateTime::Null();
};

// Change flags of a revision: an index or extent changed; a class was added
// or changed; the revision came from an imported schema; descriptions were
// deleted or branches were joined.
const uint16_t ZR_REV_INDEX_CHANGED = 0x0004;
const uint16_t ZR_REV_CLASS_CHANGED = 0x0008;
const uint16_t ZR_REV_IMPORTED = 0x0040;
const uint16_t ZR_REV_JOINED = 0x0080;

// The records of a revision log, ordered by revision number, with the
// stored log's format and record count (a list built in memory: format 1,
// count 0). Positions out of range answer -502.
class ZrRevisionLogs {
 public:
  explicit ZrRevisionLogs(unsigned long growth = 10);
  ~ZrRevisionLogs();
  ZrRevisionLogs(const ZrRevisionLogs&) = default;
  ZrRevisionLogs& operator=(const ZrRevisionLogs&) = default;

  int Append(const ZrRevisionLog& record);
  int Insert(unsigned long index, const ZrRevisionLog& record);
  int Get(unsigned long index, ZrRevisionLog*& out);
  // The record, or null.
  ZrRevisionLog* Element(unsigned long index);
  const ZrRevisionLog* Element(unsigned long index) const;
  int Delete(unsigned long index, int mode);
  unsigned long GetNum() const { return static_cast<unsigned long>(entries.size()); }

  uint32_t format = 1;
  uint32_t count = 0;
  std::vector<ZrRevisionLog> entries;
};

// The entries of an update log, in the order appended; as ZrRevisionLogs.
class ZrUpdateLogs {
 public:
  explicit ZrUpdateLogs(unsigned long growth = 10);
  ~ZrUpdateLogs();
  ZrUpdateLogs(const ZrUpdateLogs&) = default;
  ZrUpdateLogs& operator=(const ZrUpdateLogs&) = default;

  int Append(const ZrUpdateLogEntry& entry);
  int Insert(unsigned long index, const ZrUpdateLogEntry& entry);
  int Get(unsigned long index, ZrUpdateLogEntry*& out);
  ZrUpdateLogEntry* Element(unsigned long index);
  const ZrUpdateLogEntry* Element(unsigned long index) const;
  int Delete(unsigned long index, int mode);
  unsigned long GetNum() const { return static_cast<unsigned long>(entries.size()); }

  // Removes entries that later entries of the same class, index and
  // service make pointless (with ignoreRevision 0 only entries of the same
  // revision and previous revision match): a rebuild after a new entry
  // goes, a rebuild before a rebuild or removal goes, a new entry followed
  // by its removal goes with it, a removal followed by a new index entry
  // becomes one rebuild (for an extent both go). Always 0.
  int DeleteDulicate(unsigned short ignoreRevision);
  // Keeps only the entries a database at revision `start` needs on its way
  // along the revision path of `revisions`. 0 or a delete error.
  int TrimToRevisionPath(unsigned short start, const ZrRevisionLogs& revisions);

  uint32_t format = 1;
  uint32_t count = 0;
  std::vector<ZrUpdateLogEntry> entries;
};

// Merge two lists ordered by revision number into out: of two records of
// the same revision the second list's is taken. A null second list counts
// as empty.
int MergeRevisionLogs(const ZrRevisionLogs& first, const ZrRevisionLogs* second, ZrRevisionLogs& out);
int MergeUpdateLogs(const ZrUpdateLogs& first, const ZrUpdateLogs* second, ZrUpdateLogs& out);

class ZrTypeMgr;

// The stored revision log (internal record 2) and update log (internal
// record 4) of `length` bytes, whose values begin at `offset`, in the
// type manager's stored forms of byte order `order`: the entries from
// revision `from` on are appended. 0; -2601 for a format above 1; -2611 for
// a record cut short.
int ZrParseRevisionLog(const unsigned char* bytes, uint32_t length, uint32_t offset, ZrTypeMgr* types,
                       unsigned char order, unsigned short from, ZrRevisionLogs& revisions);
int ZrParseUpdateLog(const unsigned char* bytes, uint32_t length, uint32_t offset, ZrTypeMgr* types,
                     unsigned char order, unsigned short from, ZrUpdateLogs& updates);

class MemFile;

// The stored forms the readers read into `out` after `offset` bytes left
// for the record header (an update entry's revision and previous revision
// as unsigned words), zero-padded to at least 512 bytes: for a file format
// of 2323 and above the wide form (the revision log's marker and version 1,
// the previous revision of every entry, 0xFFFF stored as the revision
// minus 1; the update log's wide flag 1), else the narrow form. The
// record's length, or -2008 without a type manager, -2030 without memory.
int32_t ZrStoreRevisionLog(const ZrRevisionLogs& revisions, uint32_t offset, ZrTypeMgr* types, unsigned char order,
                           uint32_t fileFormat, MemFile& out);
int32_t ZrStoreUpdateLog(const ZrUpdateLogs& updates, uint32_t offset, ZrTypeMgr* types, unsigned char order,
                         uint32_t fileFormat, MemFile& out);

#endif
