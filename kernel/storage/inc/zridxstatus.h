// The status records of a positional index service besides the key layout
// (zridxserv.h): the key layout with the widths of a compound key's
// components (kind 2), the trees of the index file with the name of one
// (kind 4), the index file's block file (kind 5) and the result of a tree
// check or duplicate conversion (kinds 6 and 7). The caller owns a record.
#ifndef ZRIDXSTATUS_H
#define ZRIDXSTATUS_H

#include <cstdint>
#include <vector>

#include "zridxserv.h"

class ADAM;

const unsigned short ZR_INDEX_STATUS_LAYOUT_EXT = 0;
const unsigned short ZR_INDEX_STATUS_LAYOUT = 2;
const unsigned short ZR_INDEX_STATUS_TREES = 4;
const unsigned short ZR_INDEX_STATUS_STORAGE = 5;
const unsigned short ZR_INDEX_STATUS_CHECK = 6;
const unsigned short ZR_INDEX_STATUS_CONVERT = 7;

// Kind 2: the key layout and, for a compound key, the widths of its
// components (empty otherwise).
class ZrIndexLayoutStatus : public ZrIndexKeyStatus {
 public:
  ZrIndexLayoutStatus() : ZrIndexKeyStatus(ZR_INDEX_STATUS_LAYOUT) {}
  std::vector<uint16_t> componentWidths;
};

// Kind 4: how many trees the index file holds; when the request named a
// position below that count, the tree's name and its tree number (-1 when
// the tree is not open).
class ZrIndexTreesStatus : public ZrIndexStatus {
 public:
  ZrIndexTreesStatus() : ZrIndexStatus(ZR_INDEX_STATUS_TREES) {}
  uint32_t treeCount = 0;
  char name[31] = {};  // at most 30 characters
  int16_t treeNumber = -1;
};

// Kind 5: the index file's block file (not owned).
class ZrIndexStorageStatus : public ZrIndexStatus {
 public:
  ZrIndexStorageStatus() : ZrIndexStatus(ZR_INDEX_STATUS_STORAGE) {}
  ADAM* file = nullptr;
};

// Kinds 6 and 7: the result of the check or of the conversion of the tree
// the request names by its position in the index file, as kind 4 does.
class ZrIndexMaintenanceStatus : public ZrIndexStatus {
 public:
  explicit ZrIndexMaintenanceStatus(unsigned short kind) : ZrIndexStatus(kind) {}
  int32_t result = 0;
};

#endif
