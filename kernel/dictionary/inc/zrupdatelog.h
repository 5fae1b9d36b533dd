// An entry of a revision's update log: one piece of index or class-extent
// work (create, rebuild or remove) that the next update of a database of
// the dictionary carries out. Schema comparisons build entries on the stack
// and hand them to ZrClassDict::AppendUpdateLog, which keeps a copy in
// the branch being compared.
//
// | field             | type      | meaning                                          |
// |-------------------|-----------|--------------------------------------------------|
// | revision          | int16     | revision number; -1 until the revision is written |
// | code              | uint16    | ZR_UPD_* below                                   |
// | class number      | uint16    | the class whose index or extent is meant         |
// | previous revision | int16     | -1 until the revision is written                 |
// | service name      | ZrString  | index service; empty for extents                 |
// | index name        | ZrString  | empty for extents                                |
// | class id          | ZrClassId | 0/0 as written by the comparisons                |
#ifndef ZRUPDATELOG_H
#define ZRUPDATELOG_H

#include <cstdint>

#include "zrobjid.h"
#include "zrstring.h"

// Update-log codes: bit 0x8000 marks extent entries; 0x1 new, 0x2 rebuild,
// 0x4 remove (with 0x4000).
const uint16_t ZR_UPD_NEW_INDEX = 0x0001;
const uint16_t ZR_UPD_REBUILD_INDEX = 0x0002;
const uint16_t ZR_UPD_REMOVE_INDEX = 0x4004;
const uint16_t ZR_UPD_NEW_EXTENT = 0x8001;
const uint16_t ZR_UPD_REBUILD_EXTENT = 0x8002;
const uint16_t ZR_UPD_REMOVE_EXTENT = 0xC004;

class ZrUpdateLogEntry {
 public:
  ZrUpdateLogEntry() = default;
  ZrUpdateLogEntry(uint16_t code, uint16_t classNumber, const ZrString& serviceName, const ZrString& indexName)
      : code(code), classNumber(classNumber), serviceName(serviceName), indexName(indexName) {}

  int16_t revision = -1;
  uint16_t code = 0;
  uint16_t classNumber = 0;
  int16_t previousRevision = -1;
  ZrString serviceName;
  ZrString indexName;
  ZrClassId classId{0, 0};
};

#endif
