// The levels, area types and verdict of the database check.
#include "zrchecklevels.h"

#include <cstdio>

#include "zrparset.h"
#include "zrstring.h"

namespace {

// Pairs a parameter value as the caller spells it with the level it selects.
struct Word {
  const char* text;
  uint32_t level;
};

const Word kRecordWords[] = {{"freeStore", ZR_CHECK_FREE_STORE},
                             {"conflicts", ZR_CHECK_CONFLICTS},
                             {"leaks", ZR_CHECK_LEAKS},
                             {"mergeable", ZR_CHECK_MERGEABLE}};
const Word kObjectWords[] = {{"checkSums", ZR_CHECK_CHECKSUMS},
                             {"schema", ZR_CHECK_SCHEMA},
                             {"systemIndex", ZR_CHECK_SYSTEM_INDEX},
                             {"objectScan", ZR_CHECK_OBJECT_SCAN},
                             {"objectWalk", ZR_CHECK_OBJECT_WALK}};
const Word kIndexWords[] = {{"indexTrees", ZR_CHECK_INDEX_TREES}};

// The array's size is deduced, so a table can gain a row without a count to maintain. The match is
// exact and case-sensitive. An unknown word gives 0, the same level as a missing key.
template <size_t N>
uint32_t LevelOf(const std::string& value, const Word (&words)[N]) {
  for (const Word& word : words)
    if (value == word.text) return word.level;
  return 0;
}

// The level of the key (0 without it); the key and its value join the text.
template <size_t N>
uint32_t ReadLevel(ZrParameterSet* set, const char* key, const Word (&words)[N], std::string& text) {
  const ZrString* value = nullptr;
  if (set->Find(ZrString(key), value) != 0 || value == nullptr) return 0;
  const std::string given = value->StrGet();
  // The value joins the text before it is looked up, so a misspelt word still shows in the start
  // text although its level is 0.
  text += key;
  text += ' ';
  text += given;
  text += ' ';
  return LevelOf(given, words);
}

// The format must hold exactly one %s. Text beyond 511 characters is cut off, so a long name can
// lose the end of the sentence.
std::string Named(const char* format, const char* name) {
  char text[512];
  std::snprintf(text, sizeof text, format, name);
  return text;
}

}  // namespace

void ZrCheckLevels::Read(const ZrParameterSet* parameters, const char* now) {
  startText = std::string("Database check started at ") + (now != nullptr ? now : "") + " ";
  auto* set = const_cast<ZrParameterSet*>(parameters);
  // The defaults apply only when no parameter at all is given. A set that holds just one level key
  // leaves the levels of the other keys at 0. The new value is built from startText before the
  // assignment replaces it, so the opening words are kept.
  if (set == nullptr || set->GetNum() == 0) {
    *this = ZrCheckLevels{ZR_CHECK_LEAKS, ZR_CHECK_OBJECT_WALK, ZR_CHECK_LEAKS, ZR_CHECK_INDEX_TREES, false,
                          startText + "(default)"};
    return;
  }
  const ZrString* value = nullptr;
  // Only the key's presence counts; its value is ignored and does not join the text.
  convert = set->Find(ZrString("convert2DupTree"), value) == 0;
  record = ReadLevel(set, "recordLevel", kRecordWords, startText);
  object = ReadLevel(set, "objectLevel", kObjectWords, startText);
  indexRecord = ReadLevel(set, "indexRecordLevel", kRecordWords, startText);
  index = ReadLevel(set, "indexLevel", kIndexWords, startText);
}

// Each level other than 0 is one phase. With all four set the result is 4 for a separate index
// file and 2 without one.
int ZrCheckLevels::Phases(bool separateIndexFile) const {
  int phases = (record != 0 ? 1 : 0) + (object != 0 ? 1 : 0);
  if (separateIndexFile) phases += (indexRecord != 0 ? 1 : 0) + (index != 0 ? 1 : 0);
  return phases;
}

// Gives six columns, '-' where no flag applies. For example 0x4000004 gives "-V---U", and
// 0x8004000 gives "c-----" because 'c' comes after 'K' in the table.
std::string ZrCheckAreaType(uint32_t flags) {
  struct Letter {
    int column;
    uint32_t flag;
    char letter;
  };
  // Within a column a later entry wins.
  static const Letter kLetters[] = {
      {0, 0x8000000, 'K'},  {0, 0x20000000, 'L'}, {0, 0x10000000, 'l'}, {0, 0x1000000, 'X'},
      {0, 0x4000, 'c'},     {1, 0x4000000, 'V'},  {1, 0x2000000, 'D'},  {2, 0x100000, 'C'},
      {2, 0x400000, 'W'},   {2, 0x200000, 'n'},   {2, 0x800000, 'V'},   {3, 0x80000000, 'C'},
      {4, 0x40000000, 'M'}, {4, 0x200, 'b'},      {4, 0x100, 'B'},      {5, 0x4, 'U'},
      {5, 0x8, 'u'},        {5, 0x1, 'f'},        {5, 0x2, 'i'}};
  std::string type(6, '-');
  for (const Letter& entry : kLetters)
    if ((flags & entry.flag) != 0) type[entry.column] = entry.letter;
  return type;
}

std::vector<ZrCheckLine> ZrCheckVerdict(const ZrCheckFindings& findings, const char* logicalName, int& result) {
  const char* name = logicalName != nullptr ? logicalName : "";
  std::vector<ZrCheckLine> lines;
  // Keeps a code the caller already had in the result; the advice then appears only in the lines.
  auto advise = [&](int code) {
    if (result == 0) result = code;
  };
  if (findings.areas == 0 && findings.defectObjects == 0)
    lines.push_back({Named("The database %s has no corruptions.", name), result});
  // The branches run from the gravest finding down, and at most one gives advice. Defect objects
  // together with extent defects skip the second branch and reach the third, which puts reindexing
  // before the repair: 3 defect objects and 1 extent defect without conflicts give
  // ZR_ADVICE_REINDEX_REPAIR.
  if (findings.conflicts != 0 || findings.corruptFlag) {
    lines.push_back({Named("The database %s is corrupted.", name), 0});
    if (findings.defectObjects != 0) {
      lines.push_back({"The database needs to be reorganized and then to be repaired.", ZR_ADVICE_REORGANIZE_REPAIR});
      advise(ZR_ADVICE_REORGANIZE_REPAIR);
    } else {
      lines.push_back({"The database needs to be reorganized.", ZR_ADVICE_REORGANIZE});
      advise(ZR_ADVICE_REORGANIZE);
    }
  } else if (findings.defectObjects != 0 && findings.extentDefects == 0) {
    lines.push_back({Named("The database %s has corrupted objects.", name), 0});
    lines.push_back({"The database needs to be repaired.", ZR_ADVICE_REPAIR});
    advise(ZR_ADVICE_REPAIR);
  } else if (findings.extentDefects != 0 || findings.validNotInExtent != 0 || findings.indexErrors != 0) {
    lines.push_back({Named("The index of the database %s is corrupted.", name), 0});
    if (findings.defectObjects != 0) {
      lines.push_back({"The database needs to be reindexed and then to be repaired.", ZR_ADVICE_REINDEX_REPAIR});
      advise(ZR_ADVICE_REINDEX_REPAIR);
    } else {
      lines.push_back({"The database needs to be reindexed.", ZR_ADVICE_REINDEX});
      advise(ZR_ADVICE_REINDEX);
    }
  }
  return lines;
}
