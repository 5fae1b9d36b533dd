// Workspaces of a real parent database, each case in a child process with
// the runtime started: the records of the workspaces the parent keeps,
// the name checks of creating and discarding one, and the extent lock
// that serialises them between clients.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "numberedextent.h"
#include "runtimechild.h"
#include "zradmin.h"
#include "zrallset.h"
#include "kerneldb.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrsysclass.h"
#include "zrtransaction.h"
#include "zrwkspstore.h"
#include "zrworkspace.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }


// The names and servers of the stored workspace records, in extent order.
std::string Workspaces(ZrBase* base) {
  std::string text;
  NumberedExtent extent(base, ZR_CLASS_PERS_WORKSPACE);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* record = dynamic_cast<ZrPersistentWorkspace*>(object);
    if (record != nullptr)
      text += "[" + Text(record->GetWorkspaceName()) + " " + Text(record->GetWorkspaceServer()) + " " +
              Text(record->GetCreatorName()) + "]";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// A workspace record under the identifier `given` (the current time when
// none is given).
int StoreRecord(ZrBase* base, const char* name, ZrTransaction* transaction = nullptr,
                const ZrDateTime* given = nullptr) {
  ZrDateTime id;
  id.Now();
  if (given != nullptr) id = *given;
  auto* record = new ZrPersistentWorkspace(id, ZrString(name), ZrString("LOCAL"), ZrString("someone"));
  // An explicit transaction is not the thread's current one meanwhile.
  ZrTransaction* current = transaction != nullptr ? base->SetCurrentTransaction(nullptr) : nullptr;
  int result = record->Assign(base, transaction);
  if (result >= 0) result = record->Store(static_cast<ZrDepthMode>(3), nullptr, nullptr);
  record->Forget(nullptr, nullptr);
  if (transaction != nullptr) base->SetCurrentTransaction(current);
  return result;
}

// The number of stored workspace records.
int Count(ZrBase* base) {
  int count = 0;
  NumberedExtent extent(base, ZR_CLASS_PERS_WORKSPACE);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ++count;
    extent.Unget(object, nullptr, nullptr);
  }
  return count;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The high word of the object id of the first stored workspace record.
long FirstHigh(ZrBase* base) {
  NumberedExtent extent(base, ZR_CLASS_PERS_WORKSPACE);
  ZrObject* object = nullptr;
  const int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  if (r != 0) return r;
  const long high = object->GetObjectId().high;
  extent.Unget(object, nullptr, nullptr);
  return high;
}

// Two transactions of the test on the database: the base works in the
// first (the thread's current one); the second is another owner of locks.
struct Transactions {
  explicit Transactions(ZrBase& base) {
    result = other.RegisterResource(&base, nullptr, nullptr);
    if (result == 0) result = mine.RegisterResource(&base, nullptr, nullptr);
    if (result == 0) result = other.Begin();
    if (result == 0) result = mine.Begin();
    base.SetCurrentTransaction(&mine);
  }
  ~Transactions() {
    other.Abort();
    mine.Commit();
  }
  ZrTransaction mine, other;
  int result = 0;
};

// Whether the other transaction can take the lock of the extent of
// workspace records (and gives it back).
int OtherLocks(ZrBase* base, ZrTransaction* other) {
  ZrPersistentWorkspaceAllSet extent(base, other);
  const int result = extent.Lock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr);
  if (result >= 0) extent.Unlock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr);
  return result;
}

// A database of the dictionary: 0 or the first failing step.
int MakeDatabase(ZrClassDict* dict, const std::string& path) {
  ZrBase made;
  int result = made.Connect(ZrString("LOCAL"));
  if (result == 0) result = made.Create(ZrString(path.c_str()), ZrString(""), dict, nullptr);
  if (result == 0) result = made.Close();
  return result;
}

}  // namespace

TEST(BaseWorkspaces, TheNameChecksOfCreatingAndDiscardingAndTheRemovalOfAWorkspace) {
  std::string out = InRuntime(ZrMultipleTransactions, [](const std::string& dir) {
    // Workspaces of relative names are made in the current directory.
    if (chdir(dir.c_str()) != 0) return std::string("<no directory>");
    KernelDatabase db(dir);
    Transactions t(db.base);
    std::string text = "open " + N(db.result) + N(t.result >= 0) + " " + Workspaces(&db.base);
    text += " | unknown " + N(db.base.DiscardWorkspace(ZrString("w")));
    text += " unlocked " + N(OtherLocks(&db.base, &t.other));
    // The workspace database is made as a copy of the parent is made.
    text += " | create " + N(db.base.CreateWorkspace(ZrString("w"), 0, nullptr));
    text += " unlocked " + N(OtherLocks(&db.base, &t.other)) + " " + Workspaces(&db.base);
    text += " database " + N(Exists(dir + "/w/objects.dat"));
    text += " again " + N(db.base.CreateWorkspace(ZrString("w"), 0, nullptr));
    // Two records of one name.
    text += " | twins " + N(StoreRecord(&db.base, "twin", &t.mine));
    text += N(StoreRecord(&db.base, "twin", &t.mine));
    text += " create " + N(db.base.CreateWorkspace(ZrString("twin"), 0, nullptr));
    text += " discard " + N(db.base.DiscardWorkspace(ZrString("twin")));
    text += " unlocked " + N(OtherLocks(&db.base, &t.other)) + " " + Workspaces(&db.base);
    // A workspace database of its own with the one record of its name.
    const std::string path = dir + "/ws";
    text += " | made " + N(MakeDatabase(&db.dict, path));
    text += " " + N(StoreRecord(&db.base, path.c_str(), &t.mine));
    text += " discard " + N(db.base.DiscardWorkspace(ZrString(path.c_str())));
    text += " database " + N(Exists(path + "/objects.dat"));
    text += " again " + N(db.base.DiscardWorkspace(ZrString(path.c_str())));
    text += " unlocked " + N(OtherLocks(&db.base, &t.other));
    text += " " + N(Count(&db.base));
    return text;
  });
  EXPECT_EQ(out,
            "open 01 -2005 | unknown -2407 unlocked 0 | create 0 unlocked 0 [w LOCAL ]-2005 database 1 again -2406"
            " | twins 00 create -2406 discard -2406 unlocked 0 [w LOCAL ][twin LOCAL someone][twin LOCAL someone]-2005"
            " | made 0 0 discard 0 database 0 again -2407 unlocked 0 3");
}

TEST(BaseWorkspaces, TheExtentLockOfAnotherUserRefusesCreationAndIsLeftToItByADiscard) {
  std::string out = InRuntime(ZrMultipleTransactions, [](const std::string& dir) {
    if (chdir(dir.c_str()) != 0) return std::string("<no directory>");
    KernelDatabase db(dir);
    Transactions t(db.base);
    std::string text = "open " + N(db.result) + N(t.result >= 0);
    ZrPersistentWorkspaceAllSet held(&db.base, &t.other);
    text += " held " + N(held.Lock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr));
    text += " | create " + N(db.base.CreateWorkspace(ZrString("w"), 0, nullptr)) + " " + Workspaces(&db.base);
    // The discard goes on under the other user's lock and leaves it.
    text += " | discard " + N(db.base.DiscardWorkspace(ZrString("w")));
    text += " create " + N(db.base.CreateWorkspace(ZrString("w"), 0, nullptr));
    text += " | released " + N(held.Unlock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr));
    text += " database " + N(Exists(dir + "/w"));
    text += " create " + N(db.base.CreateWorkspace(ZrString("w"), 0, nullptr));
    text += " database " + N(Exists(dir + "/w/objects.dat"));
    return text;
  });
  EXPECT_EQ(out, "open 01 held 0 | create -2404 -2005 | discard -2407 create -2404 | released 0 database 0 create 0 database 1");
}

// The base's clean-up of a transaction's locks walks the class tree from
// ZrObject down to the class of workspace records: it drops the extent
// lock of the transaction it names and leaves another's.
TEST(BaseWorkspaces, TheBasesCleanUpDropsTheLocksOfTheNamedTransactionOnly) {
  std::string out = InRuntime(ZrMultipleTransactions, [](const std::string& dir) {
    KernelDatabase db(dir);
    Transactions t(db.base);
    std::string text = "open " + N(db.result) + N(t.result >= 0);
    ZrPersistentWorkspaceAllSet held(&db.base, &t.other);
    text += " held " + N(held.Lock(&ZrPersistentWorkspaceAllSet::ExtentLock(), nullptr));
    text += " mine " + N(OtherLocks(&db.base, &t.mine));
    text += " | clean mine " + N(db.base.CleanLockWatch(&t.mine));
    text += " mine " + N(OtherLocks(&db.base, &t.mine));
    text += " | clean other " + N(db.base.CleanLockWatch(&t.other));
    text += " mine " + N(OtherLocks(&db.base, &t.mine));
    text += " create " + N(db.base.CreateWorkspace(ZrString((dir + "/w").c_str()), 0, nullptr));
    ZrBase closed;
    text += " | closed " + N(closed.CleanLockWatch(&t.other));
    return text;
  });
  EXPECT_EQ(out, "open 01 held 0 mine -2042 | clean mine 0 mine -2042 | clean other 0 mine 0 create 0 | closed 0");
}

TEST(BaseWorkspaces, ACheckInNeedsExactlyOneRecordOfTheWorkspaceInItsParent) {
  std::string out = InRuntime([](const std::string& dir) {
    KernelDatabase db(dir);
    std::string text = "open " + N(db.result);
    // The workspace database records the parent's name and creation time.
    // The parent's record that lets the workspace open carries its
    // creation time under another name.
    const ZrString path((dir + "/ws").c_str());
    {
      ZrBase made;
      ZrDateTime created, own;
      ZrString parentName((dir + "/db").c_str());
      int result = made.Connect(ZrString("LOCAL"));
      if (result == 0) result = made.Create(path, ZrString(""), &db.dict, nullptr);
      if (result == 0) result = db.base.GetCreationTime(created);
      if (result == 0) result = made.GetAdmin()->SetParentBase(parentName, created);
      if (result == 0) result = made.GetCreationTime(own);
      if (result == 0) result = StoreRecord(&db.base, "elsewhere", nullptr, &own);
      if (result == 0) result = made.Close();
      text += " made " + N(result);
    }
    ZrWorkspace workspace(&db.base);
    text += " open " + N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(path, 2, &db.dict, 0));
    text += " | none " + N(workspace.CheckIn());
    text += " twins " + N(StoreRecord(&db.base, path.StrGet()));
    text += N(StoreRecord(&db.base, path.StrGet()));
    text += " checkin " + N(workspace.CheckIn());
    // Nothing was written and the workspace stays open.
    text += " state " + N(workspace.GetState()) + " flags " + N(workspace.GetStateFlags());
    text += " close " + N(workspace.Close());
    return text;
  });
  EXPECT_EQ(out, "open 0 made 0 open 00 | none -2407 twins 00 checkin -2406 state 2 flags 0 close 0");
}

TEST(BaseWorkspaces, AWorkspaceIsMadeAsACloneOfItsParentAndOpensAgainstIt) {
  std::string out = InRuntime([](const std::string& dir) {
    KernelDatabase db(dir);
    std::string text = "open " + N(db.result);
    // An object of the parent to check out later.
    text += " stored " + N(StoreRecord(&db.base, "other"));
    const std::string path = dir + "/ws";
    text += " | create " + N(db.base.CreateWorkspace(ZrString(path.c_str()), 0, nullptr));
    text += " listed " + N(ZrBase::ZARN()->IsOpen(ZrString(path.c_str()), nullptr));
    // The parent's record names the workspace database by its name, its
    // server and its creation time.
    ZrPersistentWorkspace* record = nullptr;
    int count = 0;
    const int found = ZrFindWorkspaceRecords(&db.base, ZrString(path.c_str()), record, count);
    text += " record " + N(found) + N(count);
    ZrWorkspace workspace(&db.base);
    text += " | open " + N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(path.c_str()), 2, &db.dict, 0));
    text += " valid " + N(workspace.ParentIsValid());
    ZrDateTime created, parentCreated, recorded;
    ZrString parentName;
    text += " times " + N(workspace.GetCreationTime(created)) + N(db.base.GetCreationTime(parentCreated));
    text += N(workspace.GetAdmin()->GetParentBase(parentName, recorded));
    text += " parent " + N(Text(parentName) == dir + "/db") + N(recorded.Compare(parentCreated) == 0);
    if (record != nullptr) {
      text += " server " + Text(record->GetWorkspaceServer());
      text += " workspace id " + N(record->GetWorkspaceId().Compare(created) == 0);
      record->Forget(nullptr, nullptr);
    }
    // Identifiers made in the workspace carry its depth: bit 15 and depth
    // 1 in bits 8 to 14 of the high word.
    // The workspace takes no objects of its parent by itself.
    text += " | objects " + N(Count(&workspace)) + N(Count(&db.base));
    text += " stored " + N(StoreRecord(&workspace, "mine"));
    text += " surrogate " + N(FirstHigh(&workspace)) + " parent " + N(FirstHigh(&db.base));
    text += " | close " + N(workspace.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open 0 stored 0 | create 0 listed 0 record 01 | open 00 valid 1 times 000 parent 11 server LOCAL"
            " workspace id 1 | objects 02 stored 0 surrogate " + N(0x8100) + " parent 0 | close 0");
}

TEST(BaseWorkspaces, AWorkspaceThatCannotBeRecordedInItsParentIsDeletedAgain) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    {
      KernelDatabase db(dir);
      text = "made " + N(db.result);
    }
    // The parent opened read-only takes no record of the workspace.
    ZrClassDict dict;
    ZrBase parent;
    text += " open " + N(dict.Connect(ZrString("LOCAL")));
    text += N(dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0));
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString((dir + "/db").c_str()), 1, &dict, 0));
    const std::string path = dir + "/ws";
    const int created = parent.CreateWorkspace(ZrString(path.c_str()), 0, nullptr);
    text += " | create " + N(created < 0) + " files " + N(Exists(path));
    text += " listed " + N(ZrBase::ZARN()->IsOpen(ZrString(path.c_str()), nullptr));
    text += " records " + N(Count(&parent));
    parent.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "made 0 open 0000 | create 1 files 0 listed 0 records 0");
}

TEST(BaseWorkspaces, TheFirstSurrogateOfAWorkspaceCarriesItsNestingDepth) {
  // Parent's next surrogate (first word, low word, 16-bit word) and the
  // workspace's first: first word kept, low word 0, bit 15 and the depth
  // (the parent's bits 8 to 14 plus 1) in bits 8 to 14, low byte 0.
  struct Case {
    ZrObjId parent;
    ZrObjId first;
  } cases[] = {
      {ZrObjId(0, 101, 0), ZrObjId(0, 0, 0x8100)},
      {ZrObjId(7, 0xFFFFFFFF, 0x00FF), ZrObjId(7, 0, 0x8100)},
      {ZrObjId(0, 3, 0x8100), ZrObjId(0, 0, 0x8200)},
      {ZrObjId(0, 3, 0x8542), ZrObjId(0, 0, 0x8600)},
      {ZrObjId(0, 3, 0xFE00), ZrObjId(0, 0, 0xFF00)},
  };
  for (const Case& c : cases) {
    const ZrObjId first = ZrBase::WorkspaceFirstSurr(c.parent);
    EXPECT_EQ(first.base, c.first.base) << c.parent.high;
    EXPECT_EQ(first.low, c.first.low) << c.parent.high;
    EXPECT_EQ(first.high, c.first.high) << c.parent.high;
  }
}
