// A workspace of a real parent database with an application class, in a
// child process with the runtime started: an object checked out of the
// parent into the workspace, changed there and checked in again.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "itemclass.h"
#include "runtimechild.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrdictvers.h"
#include "zrfactab.h"
#include "zrfootprint.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrodmgbind.h"
#include "zrondemand.h"
#include "zrpropquery.h"
#include "zrsysclass.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrwkspstore.h"
#include "zrworkspace.h"

namespace {

std::string N(long value) { return std::to_string(value); }


// The values of the stored items, in extent order, and the walk's end.
std::string Values(ZrBase* base) {
  std::string text;
  ItemExtent extent(base);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    text += N(static_cast<Item*>(object)->value) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}


// The dictionary "dict" with the item class and the database "db" of it in
// `dir`: 0 or the first failure; the dictionary's stamps for the class
// association.
int MakeItemDatabase(const std::string& dir, std::string& created, std::string& modified) {
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
  if (r == 0) r = dict.BeginModify();
  if (r == 0) r = DeclareItem(dict);
  if (r == 0) r = dict.Link();
  if (r == 0) r = dict.EndModify();
  ZrDictVersInfo stamps;
  if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
  created = StampText(stamps.time1);
  modified = StampText(stamps.time2);
  ZrBase base;
  if (r == 0) r = base.Connect(ZrString("LOCAL"));
  if (r == 0) r = base.Create(ZrString((dir + "/db").c_str()), ZrString(""), &dict, nullptr);
  if (r == 0) r = base.Close();
  dict.Close();
  return r;
}

// The deleted-object marks of a base.
class MarkExtent : public ZrAllSet {
 public:
  explicit MarkExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return ZrDeletedProperty::Identifier(); }
};

// The number of objects of an extent of `base`, and the walk's end.
template <typename Extent>
std::string Count(ZrBase* base) {
  Extent extent(base);
  int count = 0;
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ++count;
    extent.Unget(object, nullptr, nullptr);
  }
  return N(count) + "/" + N(r);
}

// How many items of `base` its object manager reports as checked out.
std::string CheckedOut(ZrBase* base) {
  ZrMgr* mgr = base->GetAdmin() != nullptr ? base->GetAdmin()->GetZrMgr() : nullptr;
  if (mgr == nullptr) return "no manager";
  int count = 0;
  ItemExtent extent(base);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    count += mgr->IsObjectCheckedOut(base, object);
    extent.Unget(object, nullptr, nullptr);
  }
  return N(count);
}

// How many check-out properties of `parent` name the workspace `name` by
// the identifier of its record there.
std::string PropertiesNaming(ZrBase* parent, const std::string& name) {
  ZrPersistentWorkspace* record = nullptr;
  int count = 0;
  const int found = ZrFindWorkspaceRecords(parent, ZrString(name.c_str()), record, count);
  if (found < 0 || count != 1 || record == nullptr) return "record " + N(found) + "/" + N(count);
  int naming = 0;
  ZrCheckOutPropertyAllSet extent(parent);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* property = dynamic_cast<ZrCheckOutProperty*>(object);
    if (property != nullptr && property->GetWorkspaceId().Compare(record->GetWorkspaceId()) == 0) ++naming;
    extent.Unget(object, nullptr, nullptr);
  }
  record->Forget(nullptr, nullptr);
  return N(naming);
}

// InRuntime for a process that uses the factories of its classes, in a
// directory that several such processes may share.
template <typename Body>
std::string InFactoryRuntime(const TempDir& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 1) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

template <typename Body>
std::string InFactoryRuntime(Body body) {
  TempDir dir;
  return InFactoryRuntime(dir, body);
}

}  // namespace

TEST(WorkspaceCheckOut, AnObjectCheckedOutIntoAWorkspaceIsChangedThereAndTheCheckInDiscardsTheWorkspace) {
  TempDir shared;
  std::string out = InFactoryRuntime(shared, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    std::string text, created, modified;
    const std::string dictName = dir + "/dict", dbName = dir + "/db", wsName = dir + "/ws";
    {
      ZrClassDict dict;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr);
      if (r == 0) r = dict.BeginModify();
      if (r == 0) r = DeclareItem(dict);
      if (r == 0) r = dict.Link();
      if (r == 0) r = dict.EndModify();
      ZrDictVersInfo stamps;
      if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      ZrBase base;
      if (r == 0) r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = base.Close();
      dict.Close();
      text += "made " + N(r);
    }
    ZrAssoc assoc(&schema, kItemRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    text += " open " + N(dict.Connect(ZrString("LOCAL")));
    text += N(dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1));
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString(dbName.c_str()), 2, &dict, 1));
    ZrRef refs[2];
    for (int v : {1, 2}) {
      auto* item = new Item(v);
      text += " item " + N(item->Assign(&parent, nullptr));
      text += N(item->Store(FLAT, nullptr, nullptr));
      item->GetRef(refs[v - 1]);
      item->Forget(nullptr, nullptr);
    }
    text += " parent " + Values(&parent);
    text += " | create " + N(parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent);
    text += " open " + N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1));
    text += " empty " + Values(&workspace);
    // A check-out round takes both items over, with their identities.
    text += " | begin " + N(workspace.BeginCheckOut());
    ItemExtent extent(&parent);
    ZrObject* object = nullptr;
    ZrObject* second = nullptr;
    text += " get " + N(extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr));
    text += N(extent.baseGet(&second, 1, ZrCURRENT, nullptr, nullptr));
    const ZrObjId id = object->GetObjectId();
    ZrFootPrintList* prints = nullptr;
    unsigned short mode = ZrWorkspace::kCheckOutLockMode;
    ZrString name = workspace.GetLogicalName();
    ZrMgr* mgr = workspace.GetAdmin()->GetZrMgr();
    text += " out " + N(mgr->TransferObjects(object, FLAT, prints, ZrWorkspace::kTransferCheckOutAgain, &mode, &name));
    text += N(mgr->TransferObjects(second, FLAT, prints, ZrWorkspace::kTransferCheckOutAgain, &mode, &name));
    // They keep their identity: the workspace numbers its own objects
    // above its parent's, also before it has numbered any.
    text += " moved " + N(object->GetBase() == &workspace) + N(object->GetObjectId() == id);
    text += " commit " + N(workspace.CommitCheckOut());
    text += " workspace " + Values(&workspace);
    // The parent keeps the check-outs: a persistent lock and its property
    // each.
    text += " locks " + Count<ZrPersistentLockAllSet>(&parent) + " " + Count<ZrCheckOutPropertyAllSet>(&parent);
    text += " naming " + PropertiesNaming(&parent, wsName);
    text += " checked out " + CheckedOut(&parent) + CheckedOut(&workspace);
    // The first is changed in the workspace only.
    static_cast<Item*>(object)->value = 11;
    text += " | store " + N(object->Store(FLAT, nullptr, nullptr));
    extent.Unget(object, nullptr, nullptr);
    text += " workspace " + Values(&workspace) + " parent " + Values(&parent);
    mgr->DropFootPrints(prints);
    // An object made in the workspace.
    {
      auto* made = new Item(3);
      text += " new " + N(made->Assign(&workspace, nullptr));
      text += N(made->Store(FLAT, nullptr, nullptr));
      made->Forget(nullptr, nullptr);
    }
    // Written back: the parent's records take the change in place, and
    // the objects stay checked out.
    // The new object goes to the parent under an id of the parent's and is
    // checked out again under it: a second write-back adds nothing.
    for (int round = 0; round < 2; ++round) {
      text += " | update " + N(workspace.UpdateSource(ZrWorkspace::kCheckOutLockMode));
      text += " workspace " + Values(&workspace) + " parent " + Values(&parent);
      text += " locks " + Count<ZrPersistentLockAllSet>(&parent) + " " + Count<ZrCheckOutPropertyAllSet>(&parent);
    }
    // The second is deleted in the workspace, which leaves a mark naming
    // it; the mark itself is deleted without a mark of its own.
    text += " | delete " + N(second->Delete(FLAT, nullptr, nullptr));
    second->Forget(nullptr, nullptr);
    text += " marks " + Count<MarkExtent>(&workspace) + " workspace " + Values(&workspace);
    {
      MarkExtent marks(&workspace);
      ZrObject* found = nullptr;
      text += " named " + N(marks.baseGet(&found, 0, ZrSTART, nullptr, nullptr));
      auto* mark = dynamic_cast<ZrDeletedProperty*>(found);
      text += N(mark != nullptr && mark->GetObjRef().id.low == refs[1].id.low &&
                   mark->GetObjRef().id.high == refs[1].id.high && mark->GetObjRef().id.base == 0);
      if (found != nullptr) marks.Unget(found, nullptr, nullptr);
    }
    text += " | check in " + N(workspace.CheckIn());
    text += " state " + N(workspace.GetState());
    // The check-in discarded the workspace: its record and its database.
    ZrPersistentWorkspace* record = nullptr;
    int count = -1;
    const int found = ZrFindWorkspaceRecords(&parent, ZrString(wsName.c_str()), record, count);
    text += " records " + N(found) + N(count) + " files " + N(access(wsName.c_str(), F_OK) == 0);
    // The parent holds the changed value, not the deleted item, and no
    // check-out any more.
    text += " parent " + Values(&parent);
    text += " locks " + Count<ZrPersistentLockAllSet>(&parent) + " " + Count<ZrCheckOutPropertyAllSet>(&parent);
    text += " checked out " + CheckedOut(&parent);
    text += " | close " + N(workspace.Close());
    text += N(parent.Close());
    text += N(dict.Close());
    return text;
  });
  EXPECT_EQ(out,
            "made 0 open 0000 item 00 item 00 parent 1 2 -2005 | create 0 open 00 empty -2005"
            " | begin 0 get 00 out 00 moved 11 commit 0 workspace 1 2 -2005 locks 2/-2005 2/-2005 naming 2 checked out 20"
            " | store 0 workspace 11 2 -2005 parent 1 2 -2005 new 00"
            " | update 0 workspace 11 2 3 -2005 parent 11 2 3 -2005 locks 3/-2005 3/-2005"
            " | update 0 workspace 11 2 3 -2005 parent 11 2 3 -2005 locks 3/-2005 3/-2005"
            " | delete 0 marks 1/-2005 workspace 11 3 -2005 named 01"
            " | check in 0 state 0 records 00 files 0 parent 11 3 -2005 locks 0/-2005 0/-2005 checked out 0"
            " | close -200800");
  // Another process finds the checked-in state stored.
  out = InFactoryRuntime(shared, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    const std::string dictName = dir + "/dict", dbName = dir + "/db";
    // The item class's factory goes with the dictionary's stamps.
    std::string created, modified;
    {
      ZrClassDict dict;
      ZrDictVersInfo stamps;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 0);
      if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      dict.Close();
      if (r != 0) return "stamps " + N(r);
    }
    ZrAssoc assoc(&schema, kItemRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    std::string text = "open " + N(dict.Connect(ZrString("LOCAL")));
    text += N(dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1));
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString(dbName.c_str()), 2, &dict, 1));
    text += " parent " + Values(&parent);
    text += " locks " + Count<ZrPersistentLockAllSet>(&parent) + " " + Count<ZrCheckOutPropertyAllSet>(&parent);
    // One close after the other: the operands of + run in no fixed order.
    text += " close ";
    text += N(parent.Close());
    text += N(dict.Close());
    return text;
  });
  EXPECT_EQ(out, "open 0000 parent 11 3 -2005 locks 0/-2005 0/-2005 close 00");
}

// Which deletes leave a deleted-object mark: a delete in a workspace does,
// also inside a level of its transaction (the mark goes with the level);
// a single object's write-back (0x4) or check-in (0x8), a delete in the
// parent and the delete of a mark itself leave none.
TEST(WorkspaceCheckOut, ADeleteInAWorkspaceLeavesAMarkUnlessASingleObjectIsWrittenBack) {
  std::string out = InFactoryRuntime([](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    std::string text, created, modified;
    const std::string dictName = dir + "/dict", dbName = dir + "/db", wsName = dir + "/ws";
    const int made = MakeItemDatabase(dir, created, modified);
    if (made != 0) return "made " + N(made);
    ZrAssoc assoc(&schema, kItemRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
    if (r == 0) r = parent.Connect(ZrString("LOCAL"));
    if (r == 0) r = parent.Open(ZrString(dbName.c_str()), 2, &dict, 1);
    if (r == 0) r = parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr);
    ZrWorkspace workspace(&parent);
    if (r == 0) r = workspace.Connect(ZrString("LOCAL"));
    if (r == 0) r = workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1);
    if (r != 0) return "open " + N(r);
    auto make = [](ZrBase* base, int32_t value) {
      auto* item = new Item(value);
      if (item->Assign(base, nullptr) < 0 || item->Store(FLAT, nullptr, nullptr) < 0) {
        item->Forget(nullptr, nullptr);
        return static_cast<Item*>(nullptr);
      }
      return item;
    };
    auto drop = [](Item* item) {
      const int deleted = item != nullptr ? item->Delete(FLAT, nullptr, nullptr) : -1;
      if (item != nullptr) item->Forget(nullptr, nullptr);
      return N(deleted);
    };
    struct Case {
      const char* name;
      uint16_t stateFlags;
      int level;  // 0 none, 1 committed, 2 aborted
    };
    const Case cases[] = {{"plain", 0, 0},
                          {"single-update", ZrWorkspace::kSingleUpdate, 0},
                          {"single-checkin", ZrWorkspace::kSingleCheckIn, 0},
                          {"committed", 0, 1},
                          {"aborted", 0, 2}};
    int32_t value = 1;
    for (const Case& c : cases) {
      Item* item = make(&workspace, value++);
      text += std::string(c.name) + " ";
      workspace.SetStateFlags(c.stateFlags);
      if (c.level != 0) text += N(workspace.BeginTransaction());
      text += drop(item);
      if (c.level == 1) text += N(workspace.CommitTransaction());
      if (c.level == 2) text += N(workspace.AbortTransaction());
      workspace.SetStateFlags(0);
      text += " " + Count<MarkExtent>(&workspace) + " | ";
    }
    // A delete in the parent leaves none there.
    text += "parent " + drop(make(&parent, 9)) + " " + Count<MarkExtent>(&parent);
    // Deleting a mark leaves no mark of the mark.
    MarkExtent marks(&workspace);
    ZrObject* mark = nullptr;
    text += " | mark " + N(marks.baseGet(&mark, 0, ZrSTART, nullptr, nullptr));
    if (mark != nullptr) {
      text += N(mark->Delete(FLAT, nullptr, nullptr));
      marks.Unget(mark, nullptr, nullptr);
    }
    text += " " + Count<MarkExtent>(&workspace) + " workspace " + Values(&workspace);
    // One close after the other: the operands of + run in no fixed order.
    text += " | close ";
    text += N(workspace.Close());
    text += N(parent.Close());
    text += N(dict.Close());
    return text;
  });
  EXPECT_EQ(out,
            "plain 0 1/-2005 | single-update 0 1/-2005 | single-checkin 0 1/-2005 | committed 000 2/-2005"
            " | aborted 000 2/-2005 | parent 0 0/-2005 | mark 00 1/-2005 workspace 5 -2005 | close 000");
}

// A workspace whose objects are checked out of it into a workspace of its
// own: its object manager reports them checked out, its write-back to its
// parent passes over them, and its check-in is refused (-2408) until they
// are checked in.
TEST(WorkspaceCheckOut, ObjectsCheckedOutOfAWorkspaceAreNotWrittenBackAndKeepItFromCheckingIn) {
  TempDir shared;
  std::string out = InFactoryRuntime(shared, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    std::string created, modified;
    const std::string dictName = dir + "/dict", dbName = dir + "/db", wsName = dir + "/ws", innerName = dir + "/inner";
    const int made = MakeItemDatabase(dir, created, modified);
    if (made != 0) return "made " + N(made);
    ZrAssoc assoc(&schema, kItemRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
    if (r == 0) r = parent.Connect(ZrString("LOCAL"));
    if (r == 0) r = parent.Open(ZrString(dbName.c_str()), 2, &dict, 1);
    for (int32_t v = 1; r == 0 && v <= 2; ++v) {
      auto* item = new Item(v);
      r = item->Assign(&parent, nullptr);
      if (r == 0) r = item->Store(FLAT, nullptr, nullptr);
      item->Forget(nullptr, nullptr);
    }
    if (r == 0) r = parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr);
    ZrWorkspace workspace(&parent);
    if (r == 0) r = workspace.Connect(ZrString("LOCAL"));
    if (r == 0) r = workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1);
    if (r != 0) return "open " + N(r);
    // Both items into the workspace; each is changed there.
    auto checkOut = [](ZrBase* from, ZrWorkspace& into) {
      std::string text = N(into.BeginCheckOut());
      ItemExtent extent(from);
      std::vector<ZrObject*> objects;
      ZrObject* object = nullptr;
      for (int got = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); got == 0;
           got = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr))
        objects.push_back(object);
      ZrFootPrintList* prints = nullptr;
      unsigned short mode = ZrWorkspace::kCheckOutLockMode;
      ZrString name = into.GetLogicalName();
      ZrMgr* mgr = into.GetAdmin()->GetZrMgr();
      for (ZrObject* one : objects) {
        text += N(mgr->TransferObjects(one, FLAT, prints, ZrWorkspace::kTransferCheckOutAgain, &mode, &name));
        static_cast<Item*>(one)->value += 10;
        text += N(one->Store(FLAT, nullptr, nullptr));
        one->Forget(nullptr, nullptr);
      }
      mgr->DropFootPrints(prints);
      text += N(into.CommitCheckOut());
      return text;
    };
    std::string text = "out " + checkOut(&parent, workspace);
    text += " workspace " + Values(&workspace);
    // The workspace's own workspace takes both over and changes them again.
    r = workspace.CreateWorkspace(ZrString(innerName.c_str()), 0, nullptr);
    ZrWorkspace inner(&workspace);
    if (r == 0) r = inner.Connect(ZrString("LOCAL"));
    if (r == 0) r = inner.Open(ZrString(innerName.c_str()), 2, &dict, 1);
    text += " | inner " + N(r) + " out " + checkOut(&workspace, inner);
    text += " inner " + Values(&inner) + " checked out " + CheckedOut(&workspace);
    // The write-back passes over them; the check-in is refused.
    text += " | update " + N(workspace.UpdateSource(ZrWorkspace::kCheckOutLockMode));
    text += " parent " + Values(&parent);
    text += " check in " + N(workspace.CheckIn()) + " state " + N(workspace.GetState());
    // Once the inner workspace has checked in, the outer one goes as well.
    text += " | inner check in " + N(inner.CheckIn());
    text += " check in " + N(workspace.CheckIn());
    // This process walked the parent before: its walks right after the
    // check-in show the checked-in values at once.
    text += " first " + Values(&parent) + " second " + Values(&parent);
    // One close after the other: the operands of + run in no fixed order.
    text += " | close ";
    text += N(parent.Close());
    text += N(dict.Close());
    return text;
  });
  EXPECT_EQ(out,
            "out 000000 workspace 11 12 -2005"
            " | inner 0 out 000000 inner 21 22 -2005 checked out 2"
            " | update 0 parent 1 2 -2005 check in -2408 state 2"
            " | inner check in 0 check in 0 first 21 22 -2005 second 21 22 -2005 | close 00");
  // The changes of the inner workspace reached the parent through the
  // outer one.
  out = InFactoryRuntime(shared, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    std::string created, modified;
    {
      ZrClassDict dict;
      ZrDictVersInfo stamps;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0);
      if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      dict.Close();
      if (r != 0) return "stamps " + N(r);
    }
    ZrAssoc assoc(&schema, kItemRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 1);
    if (r == 0) r = parent.Connect(ZrString("LOCAL"));
    if (r == 0) r = parent.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
    std::string text = "open " + N(r) + " parent " + Values(&parent) + " checked out " + CheckedOut(&parent);
    // One close after the other: the operands of + run in no fixed order.
    text += " close ";
    text += N(parent.Close());
    text += N(dict.Close());
    return text;
  });
  EXPECT_EQ(out, "open 0 parent 21 22 -2005 checked out 0 close 00");
}

// The ODMG interface's delete by reference with its flag set leaves a mark
// naming the deleted object in the database; without it none.
TEST(OdmgDeleteRef, TheFlagLeavesADeletionMark) {
  std::string out = InFactoryRuntime([](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    std::string text, created, modified;
    const int made = MakeItemDatabase(dir, created, modified);
    if (made != 0) return "made " + N(made);
    ZrAssoc assoc(&schema, kItemRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase base;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 1);
    if (r == 0) r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
    if (r != 0) return "open " + N(r);
    const int flags[] = {0, 1};
    int32_t value = 1;
    for (int flag : flags) {
      auto* item = new Item(value++);
      ZrRef ref;
      int stored = item->Assign(&base, nullptr);
      if (stored >= 0) stored = item->Store(FLAT, nullptr, nullptr);
      item->GetRef(ref);
      item->Forget(nullptr, nullptr);
      text += "flag " + N(flag) + " stored " + N(stored);
      text += " delete " + N(ZrODMGBindingInterface::DeleteRef(ref, FLAT, &base, nullptr, nullptr, flag));
      text += " marks " + Count<MarkExtent>(&base);
      MarkExtent marks(&base);
      ZrObject* found = nullptr;
      for (int at = marks.baseGet(&found, 0, ZrSTART, nullptr, nullptr); at == 0;
           at = marks.baseGet(&found, 1, ZrCURRENT, nullptr, nullptr)) {
        auto* mark = dynamic_cast<ZrDeletedProperty*>(found);
        if (mark != nullptr && mark->GetObjRef().id.low == ref.id.low && mark->GetObjRef().id.high == ref.id.high)
          text += " naming it";
        marks.Unget(found, nullptr, nullptr);
      }
      text += " items " + Values(&base) + " | ";
    }
    text += "close ";
    text += N(base.Close());
    text += N(dict.Close());
    return text;
  });
  EXPECT_EQ(out,
            "flag 0 stored 0 delete 0 marks 0/-2005 items -2005 | "
            "flag 1 stored 0 delete 0 marks 1/-2005 naming it items -2005 | close 00");
}
