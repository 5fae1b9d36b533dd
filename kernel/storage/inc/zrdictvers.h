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

// One entry of a dictionary's revision log: the revision, a second word
// fixed by the schema change, the revision it follows and when it was made.
class ZrRevisionLog {
 public:
  uint16_t revision = 0;
  uint16_t second = 0;
  uint16_t previous = 0;
  ZrDateTime time = ZrDateTime::Null();
};

// The entries of a revision log from a revision on, with the log's format
// and entry count as stored.
class ZrRevisionLogs {
 public:
  uint32_t format = 1;
  uint32_t count = 0;
  std::vector<ZrRevisionLog> entries;
};

class ZrUpdateLogs {
 public:
  uint32_t format = 1;
  uint32_t count = 0;
  std::vector<ZrUpdateLogEntry> entries;
};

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

#endif
