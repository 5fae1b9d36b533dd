// Tests of the revision-log and update-log lists: duplicate removal and
// merging as tables, trimming to a revision path, and the branches of the
// class list (creation, the current branch, loading from stored revisions
// and the comparison of a class no revision has).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictfixture.h"
#include "zrdictcodes.h"
#include "zrdictvers.h"
#include "zrmetaclasses.h"
#include "zrsamedesc.h"

namespace {

struct Entry {
  int16_t revision;
  uint16_t code;
  const char* index;
};

ZrUpdateLogs Logs(const std::vector<Entry>& entries) {
  ZrUpdateLogs logs(10);
  for (const Entry& e : entries) {
    ZrUpdateLogEntry entry(e.code, 300, ZrString(""), ZrString(e.index));
    entry.revision = e.revision;
    entry.previousRevision = static_cast<int16_t>(e.revision - 1);
    logs.Append(entry);
  }
  return logs;
}

std::vector<std::string> Codes(const ZrUpdateLogs& logs) {
  std::vector<std::string> out;
  for (const ZrUpdateLogEntry& e : logs.entries) {
    char text[40];
    std::snprintf(text, sizeof text, "%d:%04X:%s", e.revision, e.code, e.indexName.StrGet());
    out.push_back(text);
  }
  return out;
}

TEST(UpdateLogs, DuplicateRemoval) {
  struct Case {
    const char* what;
    std::vector<Entry> in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"new then remove index", {{1, 0x0001, "X"}, {1, 0x4004, "X"}}, {}},
      {"remove then new index", {{1, 0x4004, "X"}, {1, 0x0001, "X"}}, {"1:0002:X"}},
      {"new then remove extent", {{1, 0x8001, ""}, {1, 0xC004, ""}}, {}},
      {"remove then new extent", {{1, 0xC004, ""}, {1, 0x8001, ""}}, {}},
      {"two rebuilds", {{1, 0x0002, "X"}, {1, 0x0002, "X"}}, {"1:0002:X"}},
      {"new then rebuild", {{1, 0x0001, "X"}, {1, 0x0002, "X"}}, {"1:0001:X"}},
      {"rebuild then remove", {{1, 0x0002, "X"}, {1, 0x4004, "X"}}, {"1:4004:X"}},
      {"new then new", {{1, 0x0001, "X"}, {1, 0x0001, "X"}}, {"1:0001:X"}},
      {"two removes stay", {{1, 0x4004, "X"}, {1, 0x4004, "X"}}, {"1:4004:X", "1:4004:X"}},
      {"other index", {{1, 0x0001, "X"}, {1, 0x4004, "Y"}}, {"1:0001:X", "1:4004:Y"}},
      {"different revisions", {{1, 0x0001, "X"}, {2, 0x4004, "X"}, {3, 0x0002, "X"}},
       {"1:0001:X", "2:4004:X", "3:0002:X"}},
      {"a later match after a deletion", {{1, 0x0001, "X"}, {1, 0x0002, "X"}, {1, 0x0002, "X"}}, {"1:0001:X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZrUpdateLogs logs = Logs(c.in);
    EXPECT_EQ(logs.DeleteDulicate(0), 0);
    EXPECT_EQ(Codes(logs), c.out);
  }
  // Ignoring revisions, entries of different revisions match.
  ZrUpdateLogs logs = Logs({{1, 0x0001, "X"}, {2, 0x4004, "X"}});
  logs.DeleteDulicate(1);
  EXPECT_TRUE(logs.entries.empty());
}

TEST(UpdateLogs, ListOperationsAnswerOutOfRange) {
  ZrUpdateLogs logs = Logs({{1, 0x0001, "X"}});
  ZrUpdateLogEntry* entry = nullptr;
  EXPECT_EQ(logs.Get(0, entry), 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(logs.Get(1, entry), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(logs.Element(1), nullptr);
  EXPECT_EQ(logs.Insert(2, ZrUpdateLogEntry()), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(logs.Insert(0, ZrUpdateLogEntry(0x0002, 5, ZrString(""), ZrString("Y"))), 0);
  EXPECT_EQ(logs.Element(0)->classNumber, 5);
  EXPECT_EQ(logs.Delete(2, 0), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(logs.Delete(0, 0), 0);
  EXPECT_EQ(logs.GetNum(), 1u);
}

ZrRevisionLogs Revisions(const std::vector<std::vector<uint16_t>>& records) {
  ZrRevisionLogs logs(10);
  for (const auto& r : records) {
    ZrRevisionLog record;
    record.revision = r[0];
    record.second = r[1];
    record.previous = r[2];
    logs.Append(record);
  }
  return logs;
}

TEST(RevisionLogs, MergingTakesTheSecondListsRecordOfARevision) {
  ZrRevisionLogs first = Revisions({{1, 0x8, 0}, {3, 0x8, 2}});
  ZrRevisionLogs second = Revisions({{2, 0x4, 1}, {3, 0x40, 2}});
  ZrRevisionLogs out(10);
  EXPECT_EQ(MergeRevisionLogs(first, &second, out), 0);
  ASSERT_EQ(out.GetNum(), 3u);
  EXPECT_EQ(out.Element(0)->revision, 1);
  EXPECT_EQ(out.Element(1)->revision, 2);
  EXPECT_EQ(out.Element(2)->revision, 3);
  EXPECT_EQ(out.Element(2)->second, 0x40);
  // A null second list counts as empty; the revisions compare unsigned.
  ZrRevisionLogs alone(10);
  EXPECT_EQ(MergeRevisionLogs(first, nullptr, alone), 0);
  EXPECT_EQ(alone.GetNum(), 2u);
  ZrUpdateLogs a = Logs({{1, 0x0001, "X"}, {-1, 0x0001, "Z"}});
  ZrUpdateLogs b = Logs({{2, 0x0002, "Y"}});
  ZrUpdateLogs merged(10);
  EXPECT_EQ(MergeUpdateLogs(a, &b, merged), 0);
  EXPECT_EQ(Codes(merged), (std::vector<std::string>{"1:0001:X", "2:0002:Y", "-1:0001:Z"}));
}

TEST(UpdateLogs, TrimmingKeepsTheEntriesOfThePathAfterTheStart) {
  // Revisions 1 and 2 follow each other from 0; 3 is a branch from 1.
  ZrRevisionLogs path = Revisions({{1, 0x4, 0}, {2, 0x4, 1}, {3, 0x4, 1}});
  ZrUpdateLogs logs(10);
  for (const auto& e : std::vector<std::vector<int16_t>>{{1, 0}, {2, 1}, {3, 1}, {4, 3}}) {
    ZrUpdateLogEntry entry(0x0001, 300, ZrString(""), ZrString("X"));
    entry.revision = e[0];
    entry.previousRevision = e[1];
    logs.Append(entry);
  }
  // From revision 1: the last successor of 1 is 3; revision 1's and 2's
  // entries go, 3's stays, the later one is not touched.
  EXPECT_EQ(logs.TrimToRevisionPath(1, path), 0);
  ASSERT_EQ(logs.GetNum(), 2u);
  EXPECT_EQ(logs.Element(0)->revision, 3);
  EXPECT_EQ(logs.Element(1)->revision, 4);
  // A log of the oldest format is left as it is.
  ZrUpdateLogs old = Logs({{1, 0x0001, "X"}});
  old.format = 0;
  EXPECT_EQ(old.TrimToRevisionPath(5, path), 0);
  EXPECT_EQ(old.GetNum(), 1u);
}

// ---- Branches of the class list

TEST(Branches, CreationIndexesAndTheCurrentBranch) {
  TestDict dict;
  ZrMetaClasses list(&dict, 1);
  EXPECT_EQ(list.GetNumBranches(), 0u);
  EXPECT_EQ(list.GetBranchRevisionLog(0, 0), nullptr);
  EXPECT_EQ(list.AppendUpdateLog(3, ZrUpdateLogEntry()), ERR_ZR_NOT_ALLOWED);
  // Made without a record: revision and previous 0xFFFF, flags 0.
  ZrRevisionLog* record = list.GetBranchRevisionLog(-1, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->revision, 0xFFFF);
  EXPECT_EQ(record->previous, 0xFFFF);
  EXPECT_EQ(record->second, 0);
  ZrRevisionLog* second = list.GetBranchRevisionLog(1, 1);  // the number of branches: appended
  ASSERT_NE(list.GetBranch(1), nullptr);
  EXPECT_EQ(second, &list.GetBranch(1)->holder.record);
  EXPECT_EQ(list.GetNumBranches(), 2u);
  EXPECT_EQ(list.GetBranchRevisionLog(5, 1), nullptr);
  // -2 is the current branch; the update logs come on first request.
  EXPECT_EQ(list.GetBranchUpdateLogs(0, 0), nullptr);
  list.SetCurrentBranch(1);
  EXPECT_EQ(list.AppendUpdateLog(-2, ZrUpdateLogEntry(0x0001, 300, ZrString(""), ZrString("X"))), 0);
  ASSERT_NE(list.GetBranchUpdateLogs(1, 0), nullptr);
  EXPECT_EQ(list.GetBranchUpdateLogs(1, 0)->GetNum(), 1u);
  EXPECT_EQ(list.GetBranchUpdateLogs(0, 0), nullptr);
}

TEST(Branches, ANewClassMarksEveryBranchAsAdded) {
  TestDict dict;
  ZrMetaClasses list(&dict, 1);
  list.GetBranchRevisionLog(-1, 1);
  list.GetBranchRevisionLog(-1, 1);
  ZrObjId id(0, 900, 0);
  ZrMetaPersClass candidate(&dict, &id, ZrNoSurrTuple);
  candidate.SetName(ZrString("Unknown"));
  ZrClassId found(0, 0);
  unsigned short flags = 0;
  EXPECT_EQ(list.CompareWithBranches(&candidate, found, flags), ZR_DIFFERENT_DESC);
  EXPECT_EQ(list.GetBranch(0)->holder.record.second, 0x0008);
  EXPECT_EQ(list.GetBranch(1)->holder.record.second, 0x0008);
  EXPECT_EQ(list.GetCurrentBranch(), -1);
  // Without branches, branch 0 is made first.
  ZrMetaClasses empty(&dict, 1);
  EXPECT_EQ(empty.CompareWithBranches(&candidate, found, flags), ZR_DIFFERENT_DESC);
  ASSERT_EQ(empty.GetNumBranches(), 1u);
  EXPECT_EQ(empty.GetBranch(0)->holder.record.second, 0x0008);
}

TEST(Branches, LoadedFromTheStoredRevisions) {
  TestDict dict;
  ZrMetaClasses list(&dict, 1);
  ZrRevisionLogs none(10);
  EXPECT_EQ(list.LoadBranches(none), 0);
  EXPECT_EQ(list.GetNumBranches(), 0u);
  // The newest revision was no import: one branch on it, flags 0.
  ZrRevisionLogs stored = Revisions({{1, 0x8, 0}, {2, 0x4, 1}});
  EXPECT_EQ(list.LoadBranches(stored), 0);
  ASSERT_EQ(list.GetNumBranches(), 1u);
  EXPECT_EQ(list.GetBranch(0)->holder.record.revision, 2);
  EXPECT_EQ(list.GetBranch(0)->holder.record.previous, 1);
  EXPECT_EQ(list.GetBranch(0)->holder.record.second, 0);
}

}  // namespace
