// Tests of the database check's pieces: the levels and start text read
// from the parameters, the area type columns, the verdict with its advice
// codes, and the hex dump of the check log against a golden text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zrchecklevels.h"
#include "zrhexdump.h"
#include "zrparset.h"
#include "zrstring.h"

namespace {

const char kNow[] = "01.02.2026 10:11:12";

TEST(CheckLevels, DefaultsWithoutParameters) {
  ZrParameterSet empty;
  // The casts give both entries one pointer type, which the braced list needs. A null set and an
  // empty one must read alike.
  for (const ZrParameterSet* set : {static_cast<const ZrParameterSet*>(nullptr), static_cast<const ZrParameterSet*>(&empty)}) {
    ZrCheckLevels levels;
    levels.Read(set, kNow);
    EXPECT_EQ(levels.record, 0x80000007u);
    EXPECT_EQ(levels.object, 50u);
    EXPECT_EQ(levels.indexRecord, 0x80000007u);
    EXPECT_EQ(levels.index, 10u);
    EXPECT_FALSE(levels.convert);
    EXPECT_EQ(levels.startText, "Database check started at 01.02.2026 10:11:12 (default)");
    // Phases counts the levels that are not zero. All four are set here, which gives 4, and
    // without an index file the two index levels drop out, which leaves 2.
    EXPECT_EQ(levels.Phases(true), 4);
    EXPECT_EQ(levels.Phases(false), 2);
  }
}

// Once one level key is given, the levels not named become 0 instead of taking their defaults.
// With objectLevel schema alone, only object is set, to 20, and Phases(true) is 1.
TEST(CheckLevels, GivenWordsMissingKeysAndWordsOutsideTheList) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> given;
    uint32_t record, object, indexRecord, index;
    int phasesWithIndexFile;
    const char* text;  // after the date
  };
  // The start text lists the keys in a fixed order, not in the order given: the third case passes
  // indexLevel first, yet recordLevel leads the text. The unknown word bogus yields level 0 but is
  // still shown. Each text ends in a blank.
  const Case cases[] = {
      {{{"objectLevel", "schema"}}, 0, 20, 0, 0, 1, "objectLevel schema "},
      {{{"objectLevel", "bogus"}}, 0, 0, 0, 0, 0, "objectLevel bogus "},
      {{{"indexLevel", "indexTrees"}, {"recordLevel", "mergeable"}},
       0x8000000F, 0, 0, 10, 2, "recordLevel mergeable indexLevel indexTrees "},
      {{{"indexRecordLevel", "freeStore"}, {"objectLevel", "checkSums"}}, 0, 10, 1, 0, 2,
       "objectLevel checkSums indexRecordLevel freeStore "},
      {{{"recordLevel", "conflicts"}, {"objectLevel", "objectScan"}}, 0x80000003, 40, 0, 0, 2,
       "recordLevel conflicts objectLevel objectScan "},
  };
  for (const Case& c : cases) {
    ZrParameterSet set(4);
    for (const auto& entry : c.given) set.Append(ZrString(entry.first), ZrString(entry.second), 0);
    ZrCheckLevels levels;
    levels.Read(&set, kNow);
    EXPECT_EQ(levels.record, c.record) << c.text;
    EXPECT_EQ(levels.object, c.object) << c.text;
    EXPECT_EQ(levels.indexRecord, c.indexRecord) << c.text;
    EXPECT_EQ(levels.index, c.index) << c.text;
    EXPECT_EQ(levels.Phases(true), c.phasesWithIndexFile) << c.text;
    EXPECT_EQ(levels.startText, std::string("Database check started at ") + kNow + " " + c.text);
  }
  ZrParameterSet convert(1);
  convert.Append(ZrString("convert2DupTree"), ZrString(""), 0);
  ZrCheckLevels levels;
  levels.Read(&convert, kNow);
  EXPECT_TRUE(levels.convert);
}

TEST(CheckAreaType, ColumnsAndTheFlagThatWins) {
  struct Case {
    uint32_t flags;
    const char* type;
  };
  // Flags of different columns add up, while flags of the same column compete for one letter. So
  // 0x4 with 0x100 gives ----BU, but 0x4 with 0x8 gives only the u in the last column.
  const Case cases[] = {
      {0, "------"},
      {0x4 | 0x100, "----BU"},
      {0x4 | 0x8, "-----u"},
      {0x1 | 0x2, "-----i"},
      {0x8000000 | 0x1000000, "X-----"},
      {0x4000000 | 0x2000000, "-D----"},
      {0x200000 | 0x800000, "--V---"},
      {0x80000000 | 0x40000000 | 0x200, "---Cb-"},
      {0x4000 | 0x20000000, "c-----"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZrCheckAreaType(c.flags), c.type) << std::hex << c.flags;
}

TEST(CheckVerdict, AdviceCodes) {
  struct Case {
    ZrCheckFindings findings;
    // The code passed in and the code expected back, since ZrCheckVerdict takes its result by
    // reference and may replace it.
    int before, after;
    std::vector<std::string> texts;
  };
  // In these rows a nonzero second value asks for a repair, a nonzero third value or the set flag
  // for a reorganisation, and a nonzero fifth value for a re-index. The code names the
  // combination: 2660 repair, 2661 reorganise, 2662 both, 2663 re-index, 2664 re-index and repair.
  // In the last row -2611 goes in and comes out unchanged, while the advice lines are still
  // produced.
  const Case cases[] = {
      {{}, 0, 0, {"The database db has no corruptions."}},
      {{1, 1, 0, false, 0, 0, 0}, 0, 2660, {"The database db has corrupted objects.", "The database needs to be repaired."}},
      {{1, 1, 2, false, 0, 0, 0}, 0, 2662,
       {"The database db is corrupted.", "The database needs to be reorganized and then to be repaired."}},
      {{1, 0, 2, false, 0, 0, 0}, 0, 2661, {"The database db is corrupted.", "The database needs to be reorganized."}},
      {{1, 0, 0, true, 0, 0, 0}, 0, 2661, {"The database db is corrupted.", "The database needs to be reorganized."}},
      {{1, 0, 0, false, 1, 1, 0}, 0, 2663, {"The index of the database db is corrupted.", "The database needs to be reindexed."}},
      {{1, 1, 0, false, 1, 0, 0}, 0, 2664,
       {"The index of the database db is corrupted.", "The database needs to be reindexed and then to be repaired."}},
      // A failed phase keeps its code.
      {{1, 1, 0, false, 0, 0, 0}, -2611, -2611,
       {"The database db has corrupted objects.", "The database needs to be repaired."}},
  };
  for (const Case& c : cases) {
    int result = c.before;
    std::vector<ZrCheckLine> lines = ZrCheckVerdict(c.findings, "db", result);
    EXPECT_EQ(result, c.after) << c.after;
    std::vector<std::string> texts;
    for (const ZrCheckLine& line : lines) texts.push_back(line.text);
    EXPECT_EQ(texts, c.texts) << c.after;
  }
}

std::string Dump(const std::string& bytes) {
  char* text = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&text, &size);
  EXPECT_EQ(_ZrFHexDump(file, const_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size())), 1);
  // The stream sets text and size reliably only once it is flushed or closed, so the copy follows
  // the fclose. The buffer then belongs to the caller and has to be freed.
  std::fclose(file);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(HexDump, FullAndPaddedLines) {
  // The explicit length 4 keeps the leading zero byte, at which a plain C string would end. The 20
  // bytes make one full line of 16 and one of 4.
  const std::string bytes = std::string("0123456789ABCDEF") + std::string("\x00\x7f\x80z", 4);
  // On the short line the hex part is padded with blanks and the text part with dots. Bytes 00 and
  // 80 show as dots, whereas 7f is written as it is.
  const std::string golden =
      "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46   0123456789ABCDEF \n"
      "00 7f 80 7a                                       .\x7f.z............ \n";
  EXPECT_EQ(Dump(bytes), golden);
  // Empty input prints no line at all, though Dump still expects the call to return 1.
  EXPECT_EQ(Dump(""), "");
}

}  // namespace
