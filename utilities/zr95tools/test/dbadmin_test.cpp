// The administration view of a database: binding a caller's base and an
// own one, the event iterator's start and group rules, polling and moving
// on a real local database, and the kind texts of index
// descriptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <fstream>
#include <string>

#include "bucketdb.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zradmin.h"
#include "zrdbadmin.h"
#include "zrfileinfo.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrstorageevents.h"

namespace {

// A runtime and a database "db" in `dir`, of an empty dictionary or of one
// with the class "Node" and its index "byValue".
void MakeDatabase(const TempDir& dir, bool withNode = false) {
  std::ofstream(dir / "zrtest.cfg") << "";
  setenv("ZRINIFILE", (dir / "zrtest.cfg").c_str(), 1);
  ASSERT_GE(InitZARN(ZrSingleTransaction, "admin", 0), 0);
  // Objects reach their databases through the bucket registry's door.
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrClassDict dict;
  ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(dict.Create(ZrString((dir / "dict").c_str()), 4, 0, nullptr), 0);
  ASSERT_EQ(dict.BeginModify(), 0);
  if (withNode) {
    ASSERT_EQ(bucketdb::DeclareNode(dict), 0);
  }
  ASSERT_EQ(dict.Link(), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  ZrBase made;
  ASSERT_EQ(made.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(made.Create(ZrString((dir / "db").c_str()), ZrString(""), &dict, nullptr), 0);
  ASSERT_EQ(made.Close(), 0);
  ASSERT_EQ(dict.Close(), 0);
}

}  // namespace

TEST(DatabaseAdministration, EventIteratorStartsGroupsAndMoves) {
  IN_OWN_PROCESS();
  TempDir dir;
  MakeDatabase(dir);
  ZrBase base;
  ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
  ASSERT_GE(base.Open(ZrString((dir / "db").c_str()), 2, nullptr, 0), 0);
  ZrDatabaseAdministration admin;
  ASSERT_EQ(admin.UseBase(&base), 0);
  EXPECT_EQ(admin.IsOwned(), 0);

  // Starts other than 1 and 0xFFFFFFFF, and groups outside bits 0 to 5,
  // leave the iterator uninitialised.
  const struct {
    unsigned long start, groups;
  } refused[] = {{0, 0x3F}, {2, 0x3F}, {1, 0x40}, {1, 0}};
  for (const auto& one : refused) {
    ZrDatabaseEventIterator it;
    EXPECT_EQ(admin.InitDatabaseEventIterator(it, one.start, one.groups), -2002) << one.start << " " << one.groups;
    ZrDatabaseEvent* event = nullptr;
    unsigned long count = 7;
    EXPECT_EQ(it.GetFirstEvent(event), -2998);
    EXPECT_EQ(it.GetNextEvent(event), -2998);
    EXPECT_EQ(it.Poll(count), -2998);
    EXPECT_EQ(it.GetStart(), 0u);
  }

  ZrDatabaseEventIterator it;
  ASSERT_EQ(admin.InitDatabaseEventIterator(it, 1, 0x3F), 0);
  EXPECT_EQ(it.GetGroups(), 0x3Fu);
  // A poll that reads nothing (this database keeps no event log) reports
  // no new events and keeps the start position.
  unsigned long count = 9;
  it.Poll(count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(it.GetStart(), 1u);
  const uint32_t start = it.GetStart();
  // On an empty list every position is outside, and moving stays allowed.
  ZrDatabaseEvent* event = nullptr;
  EXPECT_EQ(it.GetFirstEvent(event), -2005);
  EXPECT_EQ(it.GetPreviousEvent(event), -2005);
  EXPECT_EQ(it.GetNextEvent(event), -2005);
  EXPECT_EQ(it.GetLastEvent(event), -2005);
  EXPECT_EQ(event, nullptr);
  it.Clear();
  EXPECT_EQ(it.GetFirstEvent(event), -2005);
  EXPECT_EQ(it.GetStart(), start);

  // Index descriptions: none before the fill; the user classes of a
  // dictionary without classes give an empty list; nothing marked writes
  // nothing.
  ZrDBIndexInfoIterator indexes;
  ZrDBIndexInfo* info = nullptr;
  EXPECT_EQ(indexes.GetFirstDBIndexInfo(info), -2998);
  EXPECT_EQ(indexes.GetNextDBIndexInfo(info), -2998);
  EXPECT_EQ(admin.UpdateDBIndexInfo(indexes, 0), 0);
  ASSERT_EQ(admin.InitDBIndexInfoIterator(indexes, 1), 0);
  EXPECT_EQ(indexes.GetCount(), 0u);
  EXPECT_EQ(indexes.GetFirstDBIndexInfo(info), -2005);
  EXPECT_EQ(admin.UpdateDBIndexInfo(indexes, 0), 0);

  // The caller's base stays open after the release.
  EXPECT_EQ(admin.ReleaseBase(), 0);
  EXPECT_EQ(admin.GetBase(), nullptr);
  EXPECT_STREQ(admin.GetDbName().StrGet(), "");
  EXPECT_EQ(base.GetState(), ZrBaseOpened);
  EXPECT_EQ(base.Close(), 0);
}

// The error codes of the events from the one `first` takes onward, moving
// with `step` until it reports an error; that error last.
template <typename First, typename Step>
std::string Walk(First first, Step step) {
  std::string text;
  ZrDatabaseEvent* event = nullptr;
  for (int result = first(event);; result = step(event)) {
    if (result != 0) return text + "(" + std::to_string(result) + ")";
    text += std::to_string(event->GetErrorCode()) + " ";
  }
}

// Over a database that keeps an event log: every poll appends only what
// was written since the last one and moves the start past it, a poll with
// nothing new keeps the start, and the moves run over the collected list.
TEST(DatabaseAdministration, EventIteratorCollectsTheLogsNewEntriesPollByPoll) {
  IN_OWN_PROCESS();
  TempDir dir;
  MakeDatabase(dir);
  // A database directory with "eventlog" in it keeps an event log.
  ASSERT_EQ(mkdir((dir / "db/eventlog").c_str(), 0700), 0);
  ZrBase base;
  ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
  ASSERT_GE(base.Open(ZrString((dir / "db").c_str()), 2, nullptr, 0), 0);
  ZrAdmin* log = base.GetAdmin();
  ASSERT_NE(log, nullptr);
  auto write = [&](int code) {
    ZrTextMessageEvent event(ZrString(("message " + std::to_string(code)).c_str()), code);
    log->Dispatch(&event);
  };
  ZrDatabaseAdministration admin;
  ASSERT_EQ(admin.UseBase(&base), 0);
  ZrDatabaseEventIterator it;
  ASSERT_EQ(admin.InitDatabaseEventIterator(it, 1, 0x3F), 0);

  write(-11);
  write(-12);
  unsigned long count = 0;
  ASSERT_EQ(it.Poll(count), 0);
  // The log's start entry comes first, then the two messages.
  EXPECT_EQ(count, 3u);
  const unsigned long afterFirst = it.GetStart();
  EXPECT_GT(afterFirst, 1u);
  ZrDatabaseEvent* event = nullptr;
  ASSERT_EQ(it.GetLastEvent(event), 0);
  EXPECT_EQ(event->GetErrorCode(), -12);

  // Nothing new: no events, the start stays.
  ASSERT_EQ(it.Poll(count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(it.GetStart(), afterFirst);

  // A second poll after new entries reports only those.
  write(-13);
  ASSERT_EQ(it.Poll(count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(it.GetStart(), afterFirst + 1);
  ASSERT_EQ(it.GetLastEvent(event), 0);
  EXPECT_EQ(event->GetErrorCode(), -13);

  // Previous right after First leaves the list, and Next comes back to the
  // first event; forwards and backwards walk the same events.
  ZrDatabaseEvent* head = nullptr;
  ASSERT_EQ(it.GetFirstEvent(head), 0);
  EXPECT_EQ(it.GetPreviousEvent(event), -2005);
  ASSERT_EQ(it.GetNextEvent(event), 0);
  EXPECT_EQ(event, head);
  const std::string forwards = Walk([&](ZrDatabaseEvent*& e) { return it.GetFirstEvent(e); },
                                    [&](ZrDatabaseEvent*& e) { return it.GetNextEvent(e); });
  const std::string backwards = Walk([&](ZrDatabaseEvent*& e) { return it.GetLastEvent(e); },
                                     [&](ZrDatabaseEvent*& e) { return it.GetPreviousEvent(e); });
  EXPECT_EQ(forwards, "0 -11 -12 -13 (-2005)");
  EXPECT_EQ(backwards, "-13 -12 -11 0 (-2005)");

  // Clear empties the list and keeps the position.
  it.Clear();
  EXPECT_EQ(it.GetFirstEvent(event), -2005);
  EXPECT_EQ(it.GetStart(), afterFirst + 1);
  write(-14);
  ASSERT_EQ(it.Poll(count), 0);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(it.GetFirstEvent(event), 0);
  EXPECT_EQ(event->GetErrorCode(), -14);

  EXPECT_EQ(admin.ReleaseBase(), 0);
  EXPECT_EQ(base.Close(), 0);
}

TEST(DatabaseAdministration, OwnBaseIsClosedOnRelease) {
  IN_OWN_PROCESS();
  TempDir dir;
  MakeDatabase(dir);
  ZrDatabaseAdministration admin;
  EXPECT_LT(admin.UseBase(ZrString("LOCAL"), ZrString((dir / "missing").c_str()), 2, 0, nullptr), 0);
  EXPECT_EQ(admin.GetBase(), nullptr);
  ZrFileInfo data;
  EXPECT_EQ(admin.FileInfo(&data, nullptr), -2993);
  ASSERT_GE(admin.UseBase(ZrString("LOCAL"), ZrString((dir / "db").c_str()), 2, 0, nullptr), 0);
  EXPECT_EQ(admin.IsOwned(), 1);
  ASSERT_NE(admin.GetBase(), nullptr);
  EXPECT_NE(std::string(admin.GetLogicalName().StrGet()).find("db"), std::string::npos);

  // The data file's information: its size is its clusters and the
  // 512-byte header; the root block's form names the database and the
  // dictionary it was made with; the index file alone works as well.
  ZrFileInfo index;
  ASSERT_GE(admin.FileInfo(&data, &index), 0);
  EXPECT_NE(data.clusterSize, 0u);
  EXPECT_EQ(data.fileSize, data.totalClusters * data.clusterSize + 512u);
  EXPECT_NE(index.clusterSize, 0u);
  ZrFileInfoRootBlock root;
  ASSERT_GE(admin.FileInfo(&root, nullptr), 0);
  EXPECT_EQ(root.IsDictionary(), 0);
  EXPECT_NE(std::string(root.dictionaryName.StrGet()).find("dict"), std::string::npos) << root.dictionaryName.StrGet();
  EXPECT_FALSE(root.rootCreated.IsNullValue());
  ZrFileInfo indexOnly;
  EXPECT_GE(admin.FileInfo(nullptr, &indexOnly), 0);
  EXPECT_EQ(indexOnly.totalClusters, index.totalClusters);

  EXPECT_GE(admin.ReleaseBase(), 0);
  EXPECT_EQ(admin.GetBase(), nullptr);
  EXPECT_EQ(admin.IsOwned(), 0);
  EXPECT_EQ(admin.FileInfo(&data, nullptr), -2993);
}

TEST(DatabaseAdministration, IndexKindsAndStateChanges) {
  const struct {
    uint32_t flags;
    const char* kind;
  } kinds[] = {{0x301, "unique;optional;disabled"}, {0x200, "disabled"}, {0x101, "unique;optional"},
               {0x1, "unique"}, {0x0, ""}, {0x80000000, ""}};
  for (const auto& one : kinds) {
    ZrDBIndexInfo info;
    info.flags = one.flags;
    EXPECT_STREQ(info.GetKind().StrGet(), one.kind) << std::hex << one.flags;
  }
  ZrDBIndexInfo info;
  EXPECT_EQ(info.IsMarkModified(), 0);
  const int allowed = ZrDBIndexInfo::CheckState(info.state, 0x40000010);
  EXPECT_EQ(info.ChangeState(0x40000010), allowed);
  EXPECT_EQ(info.IsMarkModified(), allowed >= 0 ? 1 : 0);
  EXPECT_EQ(info.state, allowed >= 0 ? 0x40000010u : 0u);
}

// An iterator over the descriptions of every class, the system classes'
// among them, matches the database's own as one of the user classes does:
// nothing marked writes nothing and answers 0, and a marked state change
// of a user class's index is written back.
TEST(DatabaseAdministration, DescriptionsOfEveryClassAreWrittenBack) {
  IN_OWN_PROCESS();
  TempDir dir;
  MakeDatabase(dir, true);
  ZrBase base;
  ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
  ASSERT_GE(base.Open(ZrString((dir / "db").c_str()), 2, nullptr, 0), 0);
  ZrDatabaseAdministration admin;
  ASSERT_EQ(admin.UseBase(&base), 0);
  // The state of the index "byValue" of "Node", as a fresh fill of the
  // iterator with or without the system classes reads it.
  auto stateOfByValue = [&](unsigned short userClassesOnly) {
    ZrDBIndexInfoIterator indexes;
    EXPECT_EQ(admin.InitDBIndexInfoIterator(indexes, userClassesOnly), 0);
    uint32_t state = 0xFFFFFFFF;
    ZrDBIndexInfo* info = nullptr;
    for (int result = indexes.GetFirstDBIndexInfo(info); result == 0; result = indexes.GetNextDBIndexInfo(info))
      if (std::string(info->indexName.StrGet()) == "byValue" && std::string(info->className.StrGet()) == "Node")
        state = info->state;
    return state;
  };
  const struct {
    unsigned short userClassesOnly;
    uint32_t state;  // the state asked for, then read back
  } cases[] = {{0, 0x80000008}, {1, 0x80000002}};  // paused, then deferred
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userClassesOnly);
    ZrDBIndexInfoIterator indexes;
    ASSERT_EQ(admin.InitDBIndexInfoIterator(indexes, c.userClassesOnly), 0);
    EXPECT_EQ(admin.UpdateDBIndexInfo(indexes, 0), 0);  // nothing marked
    ZrDBIndexInfo* info = nullptr;
    ZrDBIndexInfo* byValue = nullptr;
    uint32_t systemClasses = 0;
    for (int result = indexes.GetFirstDBIndexInfo(info); result == 0; result = indexes.GetNextDBIndexInfo(info)) {
      if (info->classNumber <= 99) ++systemClasses;
      if (std::string(info->indexName.StrGet()) == "byValue") byValue = info;
    }
    EXPECT_EQ(systemClasses != 0, c.userClassesOnly == 0);
    ASSERT_NE(byValue, nullptr);
    ASSERT_EQ(byValue->ChangeState(c.state), 0);
    EXPECT_GE(admin.UpdateDBIndexInfo(indexes, 0), 0);
    EXPECT_EQ(stateOfByValue(0), c.state);
    EXPECT_EQ(stateOfByValue(1), c.state);
  }

  EXPECT_EQ(admin.ReleaseBase(), 0);
  EXPECT_EQ(base.Close(), 0);
}
