// The database check's parameters, its area type texts and its verdict.
// ZrCheckLevels reads the level words of the caller's parameter set (every
// level at its default when the set is absent or empty; a missing key or a
// word outside the list switches its level off) and builds the start text.
// ZrCheckVerdict turns the counts of a finished check into the closing
// texts and the advice code 2660 to 2664.
#ifndef ZRCHECKLEVELS_H
#define ZRCHECKLEVELS_H

#include <cstdint>
#include <string>
#include <vector>

class ZrParameterSet;

// Record levels: bit sets of the block-file analyser.
const uint32_t ZR_CHECK_FREE_STORE = 0x1;
const uint32_t ZR_CHECK_CONFLICTS = 0x80000003;
const uint32_t ZR_CHECK_LEAKS = 0x80000007;
const uint32_t ZR_CHECK_MERGEABLE = 0x8000000F;
// Added to the data file's level when the database has no index file.
const uint32_t ZR_CHECK_NO_INDEX_FILE = 0x20000000;
// Object levels: cumulative thresholds.
const uint32_t ZR_CHECK_CHECKSUMS = 10;
const uint32_t ZR_CHECK_SCHEMA = 20;
const uint32_t ZR_CHECK_SYSTEM_INDEX = 30;
const uint32_t ZR_CHECK_OBJECT_SCAN = 40;
const uint32_t ZR_CHECK_OBJECT_WALK = 50;
// Index level.
const uint32_t ZR_CHECK_INDEX_TREES = 10;

// Advice codes of the verdict (warnings).
const int ZR_ADVICE_REPAIR = 2660;
const int ZR_ADVICE_REORGANIZE = 2661;
const int ZR_ADVICE_REORGANIZE_REPAIR = 2662;
const int ZR_ADVICE_REINDEX = 2663;
const int ZR_ADVICE_REINDEX_REPAIR = 2664;

struct ZrCheckLevels {
  uint32_t record = ZR_CHECK_LEAKS;
  uint32_t object = ZR_CHECK_OBJECT_WALK;
  uint32_t indexRecord = ZR_CHECK_LEAKS;
  uint32_t index = ZR_CHECK_INDEX_TREES;
  // `convert2DupTree` was given: the index conversion runs instead.
  bool convert = false;
  // "Database check started at " + now + " ", then "(default)" or each
  // given level key and value followed by a blank.
  std::string startText;

  // The levels of the parameter set; `now` is the printed date and time.
  void Read(const ZrParameterSet* parameters, const char* now);
  // The phases that run: the index phases only with a separate index file.
  int Phases(bool separateIndexFile) const;
};

// The six-character type of an analysed area, one column a to f per flag
// group; "-" where no flag of the group is set.
std::string ZrCheckAreaType(uint32_t flags);

// What a finished check found.
struct ZrCheckFindings {
  uint32_t areas = 0;           // areas held by the data file's analyser
  uint32_t defectObjects = 0;
  uint32_t conflicts = 0;       // record conflicts counted by the analyser
  bool corruptFlag = false;     // the analyser flagged the file corrupt
  uint32_t extentDefects = 0;
  uint32_t validNotInExtent = 0;
  uint32_t indexErrors = 0;
};

// One closing line and the value it is informed with.
struct ZrCheckLine {
  std::string text;
  int value;
};

// The closing lines for the database of that logical name; `result` (the
// result of the last phase) takes the advice code when it is 0.
std::vector<ZrCheckLine> ZrCheckVerdict(const ZrCheckFindings& findings, const char* logicalName, int& result);

#endif
