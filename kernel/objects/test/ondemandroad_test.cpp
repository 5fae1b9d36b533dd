// On-demand references and class extents over real local databases, each
// case in a child process with the runtime started: a reference into
// another database opened through the directory of bases (and the
// link-repair answers when it cannot be opened), a reference in a
// workspace that goes on into the workspace's parent, check-out through a
// reference, and the extent table of a transaction resource.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "child.h"
#include "itemclass.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrdictvers.h"
#include "zrfactab.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobjreg.h"
#include "zrobjstate.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrworkspace.h"
#include "zradminl.h"
#include "zrbuf.h"
#include "zrfootprint.h"
#include "zrfootprint.h"

namespace {

std::string N(long value) { return std::to_string(value); }


// The dictionary "dict" with "Item" ("value", 32 bits, with the index
// `index` over it when one is named) and the databases "a" and "b" of it
// in `dir`: 0 or the first failure, and the dictionary's stamps for the
// class association.
int MakeDatabases(const std::string& dir, std::string& created, std::string& modified, const char* index) {
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
  if (r == 0) r = dict.BeginModify();
  if (r == 0) r = DeclareItem(dict, index);
  if (r == 0) r = dict.Link();
  if (r == 0) r = dict.EndModify();
  ZrDictVersInfo stamps;
  if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
  created = StampText(stamps.time1);
  modified = StampText(stamps.time2);
  for (const char* name : {"/a", "/b"}) {
    ZrBase base;
    if (r == 0) r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Create(ZrString((dir + name).c_str()), ZrString(""), &dict, nullptr);
    if (r == 0) r = base.Close();
  }
  dict.Close();
  return r;
}

// The runtime in a child process with the databases made, the item
// class's factory associated and the dictionary open; the body gets the
// directory and the dictionary.
template <typename Body>
std::string WithDatabases(ZrTransactionBehavior behaviour, Body body, const char* index = nullptr) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(behaviour, "app", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text;
    {
      std::string created, modified;
      const int made = MakeDatabases(dir.path(), created, modified, index);
      if (made != 0) {
        text = "made " + N(made);
      } else {
        const ZrString schema("dict");
        ZrAssoc assoc(&schema, kItemRows, created.c_str(), modified.c_str());
        ZrClassDict dict;
        int r = dict.Connect(ZrString("LOCAL"));
        if (r == 0) r = dict.Open(ZrString((dir.path() + "/dict").c_str()), 4, nullptr, 1);
        text = r == 0 ? body(dir.path(), dict) : "dict " + N(r);
        dict.Close();
      }
    }
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
}

// A stored item of `base` with the value, in its own transaction level
// when transactions are in use: its reference.
ZrRef StoreItem(ZrBase& base, int32_t value, std::string& text) {
  ZrTransactionResource* resource = base.CurrentTransactionResource();
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  ZrRoot* root = ZrBase::ZARN();
  const bool levels = root->GetTransactionBehavior() != ZrNoTransactionBehavior && transaction != nullptr;
  if (levels) text += N(transaction->Begin() >= 0);
  auto* item = new Item(value);
  ZrRef ref;
  text += N(item->Assign(&base, nullptr));
  text += N(item->Store(FLAT, nullptr, nullptr) >= 0);
  item->GetRef(ref);
  item->Forget(nullptr, nullptr);
  if (levels) text += N(transaction->Commit() >= 0);
  return ref;
}

// The value of the object a reference loads (and where it came from), or
// the load's code.
std::string Load(ZrOnDemand& od, unsigned short follow, ZrBase* expected) {
  ZrObject* object = nullptr;
  const int r = od.Get(object, nullptr, nullptr, follow);
  if (r != 0) return N(r);
  std::string text = "value " + N(static_cast<Item*>(object)->value);
  if (expected != nullptr) text += object->GetBase() == expected ? " here" : " elsewhere";
  od.Unget(object, nullptr, nullptr);
  return text;
}

int repairAnswer = 0;
std::string repairSeen;
int Repair(ZrString&, ZrString& name, int) {
  repairSeen += std::string(" asked ") + (std::string(name.StrGet()).find("/gone") != std::string::npos ? "gone" : "?");
  return repairAnswer;
}

}  // namespace

// A reference stored with the number under which database "a" lists
// database "b": loading it through "a" opens "b" (closed before) through
// a's directory of bases, with and without transactions in use.
TEST(ForeignReference, AReferenceIntoAnotherDatabaseOpensThatDatabaseThroughTheDirectoryOfBases) {
  for (ZrTransactionBehavior behaviour : {ZrNoTransactionBehavior, ZrSingleTransaction}) {
    SCOPED_TRACE(behaviour);
    std::string out = WithDatabases(behaviour, [behaviour](const std::string& dir, ZrClassDict& dict) {
      std::string text = "open ";
      ZrBase a;
      text += N(a.Connect(ZrString("LOCAL")));
      text += N(a.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
      ZrRef inB;
      short number = 0;
      {
        ZrBase b;
        text += N(b.Connect(ZrString("LOCAL")));
        text += N(b.Open(ZrString((dir + "/b").c_str()), 2, &dict, 1));
        text += " store ";
        inB = StoreItem(b, 42, text);
        text += " number " + N(a.GetDatabaseId(&b, number, 1));
        text += N(number);
        // A reference of b's numbered as a keeps it.
        ZrOnDemand inOwnBase(inB, &b);
        text += " calculated " + N(inOwnBase.CalculateAndSetDatabaseId(&a));
        text += N(inOwnBase.GetRef().database == number);
        text += N(inOwnBase.CalculateAndSetDatabaseId(nullptr));
        ZrOnDemand unbound;
        text += N(unbound.CalculateAndSetDatabaseId(&a));
        text += " close " + N(b.Close());
      }
      ZrRef foreign = inB;
      foreign.database = static_cast<uint16_t>(number);
      ZrOnDemand od(foreign, &a);
      text += " bound " + N(od.GetOwnHandle().GetTransactionResource() == nullptr) +
              N(od.GetParentHandle().GetTransactionResource() == a.CurrentTransactionResource());
      // Before it is opened, the reference works in the transaction of the
      // database it is kept in while transactions are in use.
      ZrTransaction* kept = a.CurrentTransactionResource()->GetTransaction();
      text += " transaction " + N(od.GetTransaction() == (behaviour != ZrNoTransactionBehavior ? kept : nullptr));
      text += " | " + Load(od, 0, nullptr);
      ZrBase* opened = od.OwnBase();
      text += " in " + N(opened != nullptr && opened != &a &&
                         std::string(opened->GetLogicalName().StrGet()).find("/b") != std::string::npos);
      text += " kept " + N(od.GetRef().database == number) + N(od.GetRef().id.low == inB.id.low);
      text += " names " + std::string(od.GetServerName().StrGet()) + " " +
              N(std::string(od.GetDatabaseName().StrGet()) == std::string(opened->GetLogicalName().StrGet()));
      // Once resolved, the reference loads from there again.
      text += " | " + Load(od, 0, opened);
      // A state report opens the database as well.
      ZrOnDemand fresh(foreign, &a);
      ZrObjStateMaxLock state;
      text += " info " + N(fresh.GetObjectInfo(state));
      text += N(fresh.OwnBase() == opened);
      // A number the directory does not list.
      ZrRef unlisted = inB;
      unlisted.database = 77;
      ZrOnDemand nowhere(unlisted, &a);
      text += " | unlisted " + Load(nowhere, 0, nullptr);
      text += " close " + N(a.Close());
      return text;
    });
    const std::string levels = behaviour == ZrNoTransactionBehavior ? "" : "1";
    EXPECT_EQ(out, "open 0000 store " + levels + "01" + levels + " number 01 calculated 01-2002-2002 close 0 bound 11 transaction 1 | value 42 in 1 kept 11 names LOCAL 1"
                   " | value 42 here info 01 | unlisted -2201 close 0");
  }
}

// A listed database that cannot be opened goes to the link-repair
// callback, whose answer decides the result: files missing -2031, drop
// the reference -2201 with its identifier and number cleared, anything
// else -2201 with the reference kept. A reference without the database it
// is kept in cannot be resolved at all.
TEST(ForeignReference, ALinkRepairAnswerDecidesForADatabaseThatCannotBeOpened) {
  std::string out = WithDatabases(ZrNoTransactionBehavior, [](const std::string& dir, ZrClassDict& dict) {
    std::string text = "open ";
    ZrBase a;
    text += N(a.Connect(ZrString("LOCAL")));
    text += N(a.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
    short number = 0;
    text += " listed " + N(a.GetBaseDirectory().GetId(ZrString("LOCAL"), ZrString((dir + "/gone").c_str()), number,
                                                      &a, 1));
    ZrRoot::RepairLinkFunction previous = ZrBase::ZARN()->SetRepairLink(Repair);
    struct Case {
      int answer;
      const char* name;
    };
    for (Case c : {Case{2, "missing"}, Case{4, "drop"}, Case{6, "other"}}) {
      repairAnswer = c.answer;
      repairSeen.clear();
      ZrOnDemand od(ZrRef(ZrObjId(0, 5, 0), static_cast<uint16_t>(number), ZrClassId(100, 0)), &a);
      text += std::string(" | ") + c.name + " " + Load(od, 0, nullptr) + repairSeen;
      text += " ref " + N(od.GetRef().id.low) + "/" + N(od.GetRef().database == number);
    }
    ZrBase::ZARN()->SetRepairLink(previous);
    ZrRef foreign(ZrObjId(0, 5, 0), 3, ZrClassId(100, 0));
    ZrOnDemand orphan(static_cast<const ZrTransactionResource*>(nullptr), foreign);
    text += " | orphan " + N(orphan.OpenForeignBase());
    text += " named '" + std::string(orphan.GetDatabaseName().StrGet()) + "'";
    text += " close " + N(a.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open 00 listed 0"
            " | missing -2031 asked gone ref 5/1"
            " | drop -2201 asked gone ref 0/0"
            " | other -2201 asked gone ref 5/1"
            " | orphan -2201 named '' close 0");
}

// A workspace of database "a" holds only what was checked out into it. A
// reference in the workspace to an object that only the parent holds
// loads the parent's object when asked to follow, and answers -2017 when
// not; an object that the workspace deleted (its deleted-object mark) is
// not taken from the parent.
TEST(WorkspaceReference, ALoadInAWorkspaceGoesOnInTheParentUnlessTheWorkspaceDeletedTheObject) {
  std::string out = WithDatabases(ZrNoTransactionBehavior, [](const std::string& dir, ZrClassDict& dict) {
    std::string text = "open ";
    const std::string wsName = dir + "/ws";
    ZrBase parent;
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
    text += " store ";
    const ZrRef onlyThere = StoreItem(parent, 1, text);
    const ZrRef deletedHere = StoreItem(parent, 2, text);
    text += " create " + N(parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent);
    text += N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1));
    // The second item is checked out into the workspace and deleted there.
    text += " | out " + N(workspace.BeginCheckOut());
    {
      ZrOnDemand second(deletedHere, &parent);
      ZrObject* object = nullptr;
      text += N(second.Get(object, nullptr, nullptr, 0));
      ZrFootPrintList* prints = nullptr;
      unsigned short mode = ZrWorkspace::kCheckOutLockMode;
      ZrString name = workspace.GetLogicalName();
      ZrMgr* mgr = workspace.GetAdmin()->GetZrMgr();
      text += N(mgr->TransferObjects(object, FLAT, prints, ZrWorkspace::kTransferCheckOutAgain, &mode, &name));
      text += N(workspace.CommitCheckOut());
      mgr->DropFootPrints(prints);
      text += " delete " + N(object->GetBase() == &workspace) + N(object->Delete(FLAT, nullptr, nullptr));
      object->Forget(nullptr, nullptr);
    }
    struct Case {
      const char* name;
      ZrRef ref;
      unsigned short follow;
    };
    for (Case c : {Case{"only there", onlyThere, 0}, Case{"only there, followed", onlyThere, 1},
                   Case{"deleted here", deletedHere, 0}, Case{"deleted here, followed", deletedHere, 1}}) {
      // Named by identifier, as the workspace's own marks and properties
      // name their objects, and with the parent's record id still in the
      // reference: that id names no record of the object in the workspace.
      ZrRef named = c.ref;
      named.id.base = 0;
      ZrOnDemand od(named, &workspace);
      text += std::string(" | ") + c.name + " " + Load(od, c.follow, &parent);
      ZrOnDemand kept(c.ref, &workspace);
      text += " / " + Load(kept, c.follow, &parent);
    }
    // The parent still holds the deleted one.
    ZrOnDemand inParent(deletedHere, &parent);
    text += " | parent " + Load(inParent, 0, &parent);
    // One close after the other: the operands of + run in no fixed order.
    text += " close ";
    text += N(workspace.Close());
    text += N(parent.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open 00 store 0101 create 000 | out 0000 delete 10"
            " | only there -2017 / -2017 | only there, followed value 1 here / value 1 here"
            " | deleted here -2017 / -2017 | deleted here, followed -2017 / -2017"
            " | parent value 2 here close 00");
}

// Check-out, write-back and check-in through a reference: a check-out
// into a workspace that runs none is refused before anything is loaded;
// otherwise the loaded object's own operation answers (an object outside
// any workspace cannot be written back or checked in), and a reference
// that loads nothing answers with the load's code.
TEST(OnDemandCheckOut, TheWorkspaceOperationsRunOnTheObjectTheReferenceLoads) {
  std::string out = WithDatabases(ZrNoTransactionBehavior, [](const std::string& dir, ZrClassDict& dict) {
    std::string text = "open ";
    const std::string wsName = dir + "/ws";
    ZrBase parent;
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
    text += " store ";
    const ZrRef ref = StoreItem(parent, 1, text);
    text += " create " + N(parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent);
    text += N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1));
    ZrOnDemand inParent(ref, &parent);
    text += " | no round " + N(inParent.CheckOut(&workspace, FLAT, 0));
    text += " loaded " + N(inParent.IsInMemory());
    text += " | outside " + N(inParent.CheckIn(FLAT));
    text += " " + N(inParent.UpdateSource(FLAT, ZrWorkspace::kCheckOutLockMode));
    ZrRef missing = ref;
    missing.id.low += 1000;
    missing.id.base = 0;
    ZrOnDemand gone(missing, &parent);
    text += " | gone " + N(gone.CheckIn(FLAT));
    text += " " + N(gone.UpdateSource(FLAT, ZrWorkspace::kCheckOutLockMode));
    text += " | " + Load(inParent, 0, &parent);
    text += " close " + N(workspace.Close());
    text += N(parent.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open 00 store 01 create 000 | no round -2409 loaded 0 | outside -2414 -2414 | gone -2017 -2017"
            " | value 1 here close 00");
}

// The extent table of a transaction resource: an extent enters it at its
// first preparation, once however often it is prepared, leaves it when
// destroyed, and has its cursor marked when the resource resets the
// cursors of its extents.
TEST(ExtentTable, AnExtentIsEnteredAtItsFirstUseOnceAndLeavesWhenDestroyed) {
  std::string out = WithDatabases(ZrSingleTransaction, [](const std::string& dir, ZrClassDict& dict) {
    std::string text = "open ";
    ZrBase a;
    text += N(a.Connect(ZrString("LOCAL")));
    text += N(a.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
    text += " store ";
    StoreItem(a, 3, text);
    ZrTransactionResource* resource = a.CurrentTransactionResource();
    if (resource == nullptr) return text + " no resource";
    auto entered = [&](const ZrAllSet* extent) {
      return N(resource->IsExtentRegistered(extent)) + "/" + N(resource->GetNumExtents());
    };
    {
      ItemExtent first(&a);
      text += " | new " + entered(&first);
      ZrObject* object = nullptr;
      text += " walk " + N(first.baseGet(&object, 0, ZrSTART, nullptr, nullptr));
      if (object != nullptr) first.Unget(object, nullptr, nullptr);
      text += N(first.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr));
      text += " entered " + entered(&first);
      // A second entry is refused, or tolerated when asked.
      text += " again " + N(resource->RegisterExtent(&first, 0));
      text += " " + N(resource->RegisterExtent(&first, 1));
      text += " " + N(resource->RegisterExtent(nullptr, 1));
      text += " " + entered(&first);
      ItemExtent second(&a);
      text += " count " + N(second.GetNum());
      text += " entered " + entered(&second);
      text += " | reset " + N(first.IsCursorReset());
      text += N(resource->ResetExtentCursors());
      text += N(first.IsCursorReset());
      text += N(second.IsCursorReset());
    }
    text += " | gone " + N(resource->GetNumExtents());
    {
      ItemExtent third(&a);
      ZrObject* object = nullptr;
      text += " | third " + N(third.baseGet(&object, 0, ZrSTART, nullptr, nullptr));
      if (object != nullptr) third.Unget(object, nullptr, nullptr);
      text += " entered " + entered(&third);
      text += " removed " + N(resource->UnregisterExtent(&third));
      text += N(resource->UnregisterExtent(&third));
      text += " " + entered(&third);
    }
    text += " | gone " + N(resource->GetNumExtents());
    text += " close " + N(a.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open 00 store 1011 | new 0/0 walk 0-2005 entered 1/1 again -2005 0 -2002 1/1 count 1 entered 1/2"
            " | reset 0011 | gone 0 | third 0 entered 1/1 removed 10 0/0 | gone 0 close 0");
}

namespace {

// The item `ref` names in `from` checked out into `workspace` in a round
// of its own, then changed there to `value`: the codes.
std::string CheckOutAndChange(ZrBase& from, ZrWorkspace& workspace, const ZrRef& ref, int32_t value) {
  std::string text = N(workspace.BeginCheckOut());
  ZrOnDemand od(ref, &from);
  text += N(od.CheckOut(&workspace, DEEP, ZrWorkspace::kCheckOutLockMode));
  text += N(workspace.CommitCheckOut());
  ZrRef here = ref;
  here.id.base = 0;
  ZrOnDemand copy(here, &workspace);
  ZrObject* object = nullptr;
  text += N(copy.Get(object, nullptr, nullptr, 0));
  if (object == nullptr) return text;
  text += N(object->GetBase() == &workspace);
  static_cast<Item*>(object)->value = value;
  text += N(object->Store(FLAT, nullptr, nullptr));
  copy.Unget(object, nullptr, nullptr);
  return text;
}

}  // namespace

// A workspace whose parent object was closed: a reference followed out of
// the workspace opens the parent database again by the name the workspace
// recorded for it.
TEST(WorkspaceReference, AFollowedReferenceOpensTheClosedParentByName) {
  std::string out = WithDatabases(ZrNoTransactionBehavior, [](const std::string& dir, ZrClassDict& dict) {
    std::string text = "open ";
    const std::string wsName = dir + "/ws";
    ZrBase parent;
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
    text += " store ";
    ZrRef onlyThere = StoreItem(parent, 7, text);
    onlyThere.id.base = 0;
    text += " create " + N(parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent);
    text += N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1));
    text += " | closed " + N(parent.Close());
    ZrOnDemand od(onlyThere, &workspace);
    text += " | not followed " + Load(od, 0, nullptr);
    text += " | followed " + Load(od, 1, &parent);
    ZrBase* opened = od.OwnBase();
    text += " in " + N(opened != nullptr && opened != &workspace && opened->GetState() == ZrBaseOpened &&
                       std::string(opened->GetLogicalName().StrGet()).find("/a") != std::string::npos);
    text += " close " + N(workspace.Close());
    return text;
  });
  EXPECT_EQ(out, "open 00 store 01 create 000 | closed 0 | not followed -2017 | followed value 7 elsewhere in 1 close 0");
}

// A workspace of a workspace: an object checked out of the first workspace
// into the second is loaded, when asked to follow, from the second (open
// in the process, found by the identifier the check-out recorded) with its
// value there; without following, the first workspace's copy, which it
// cannot write back (-2412). An object the first workspace holds without a
// check-out stays its own.
TEST(WorkspaceReference, AFollowedReferenceToACheckedOutObjectLoadsItFromTheWorkspaceItWentTo) {
  std::string out = WithDatabases(ZrNoTransactionBehavior, [](const std::string& dir, ZrClassDict& dict) {
    std::string text = "open ";
    const std::string outerName = dir + "/outer";
    const std::string innerName = dir + "/inner";
    ZrBase parent;
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
    text += " store ";
    const ZrRef first = StoreItem(parent, 1, text);
    const ZrRef second = StoreItem(parent, 2, text);
    text += " outer " + N(parent.CreateWorkspace(ZrString(outerName.c_str()), 0, nullptr));
    ZrWorkspace outer(&parent);
    text += N(outer.Connect(ZrString("LOCAL")));
    text += N(outer.Open(ZrString(outerName.c_str()), 2, &dict, 1));
    text += " out " + CheckOutAndChange(parent, outer, first, 11);
    text += " " + CheckOutAndChange(parent, outer, second, 12);
    text += " | inner " + N(outer.CreateWorkspace(ZrString(innerName.c_str()), 0, nullptr));
    ZrWorkspace inner(&outer);
    text += N(inner.Connect(ZrString("LOCAL")));
    text += N(inner.Open(ZrString(innerName.c_str()), 2, &dict, 1));
    ZrRef firstHere = first;
    firstHere.id.base = 0;
    text += " out " + CheckOutAndChange(outer, inner, firstHere, 21);
    struct Case {
      const char* name;
      ZrRef ref;
      unsigned short follow;
      ZrBase* from;
    };
    ZrRef secondHere = second;
    secondHere.id.base = 0;
    for (Case c : {Case{"checked out", firstHere, 0, &outer}, Case{"checked out, followed", firstHere, 1, &inner},
                   Case{"own, followed", secondHere, 1, &outer}}) {
      ZrOnDemand od(c.ref, &outer);
      text += std::string(" | ") + c.name + " " + Load(od, c.follow, c.from);
    }
    // The first workspace's copy of an object it checked out further is
    // not written back from there.
    {
      ZrOnDemand od(firstHere, &outer);
      text += " | write-back " + N(od.UpdateSource(DEEP, ZrWorkspace::kCheckOutLockMode));
    }
    text += " | close ";
    text += N(inner.Close());
    text += N(outer.Close());
    text += N(parent.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open 00 store 0101 outer 000 out 000010 000010 | inner 000 out 000010"
            " | checked out value 11 here | checked out, followed value 21 here | own, followed value 12 here"
            " | write-back -2412 | close 000");
}

// Foot prints of a damaged database that lead round in a circle, one
// naming itself and two naming each other: a reference that loads through
// them follows a few and answers -2204 without an object, instead of
// following for ever; the foot prints stay for the next load.
TEST(MovedReference, AFootPrintCircleEndsWithMinus2204) {
  std::string out = WithDatabases(ZrNoTransactionBehavior, [](const std::string& dir, ZrClassDict& dict) {
    ZrBase a;
    std::string text = "open " + N(a.Connect(ZrString("LOCAL")));
    text += N(a.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
    // A foot print stored at each place, naming the next place round.
    auto circle = [&](size_t length) {
      std::vector<ZrPersistentFootPrint*> prints;
      std::vector<ZrRef> places;
      for (size_t i = 0; i < length; ++i) {
        prints.push_back(new ZrPersistentFootPrint());
        text += N(prints.back()->Assign(&a, nullptr));
        ZrRef place;
        prints.back()->GetRef(place);
        places.push_back(place);
      }
      for (size_t i = 0; i < length; ++i) {
        prints[i]->newRef = places[(i + 1) % length];
        text += N(prints[i]->Store(FLAT, nullptr, nullptr));
        prints[i]->Forget(nullptr, nullptr);
      }
      return places.front();
    };
    for (size_t length : {size_t{1}, size_t{2}}) {
      text += " | circle of " + N(static_cast<long>(length)) + " ";
      const ZrRef start = circle(length);
      ZrOnDemand loaded(start, &a);
      ZrObject* object = nullptr;
      text += " get " + N(loaded.Get(object, nullptr, nullptr, 0)) + N(object == nullptr);
      ZrOnDemand again(start, &a);
      text += " again " + N(again.Get(object, nullptr, nullptr, 0)) + N(object == nullptr);
    }
    text += " | close " + N(a.Close());
    return text;
  });
  EXPECT_EQ(out, "open 00 | circle of 1 00 get -22041 again -22041 | circle of 2 0000 get -22041 again -22041 | close 0");
}

// A move of a stored item from "a" to "b", outside transactions and in
// one: the item is in the extent and the index of "b" and no longer in
// those of "a", whose other item stays there; its record in "a" is its
// foot print, through which its old reference, with or without the
// record's id, loads it from "b". (The foot print was written into "b",
// the object's base once it had moved, and the item stayed in "a" as
// well.)
TEST(MovedReference, AMovedObjectLeavesItsFootPrintAndNothingElseInItsSource) {
  for (const ZrTransactionBehavior behaviour : {ZrNoTransactionBehavior, ZrSingleTransaction}) {
  SCOPED_TRACE(behaviour);
  std::string out = WithDatabases(
      behaviour,
      [](const std::string& dir, ZrClassDict& dict) {
        ZrBase a, b;
        std::string text = "open " + N(a.Connect(ZrString("LOCAL")));
        text += N(a.Open(ZrString((dir + "/a").c_str()), 2, &dict, 1));
        text += N(b.Connect(ZrString("LOCAL")));
        text += N(b.Open(ZrString((dir + "/b").c_str()), 2, &dict, 1));
        text += " store ";
        std::string stores;
        const ZrRef moved = StoreItem(a, 5, stores);
        StoreItem(a, 6, stores);
        text += stores == "0101" || stores == "10111011" ? "0" : stores;
        // The move runs in a transaction that holds both bases when there
        // are transactions.
        ZrTransactionResource* resource = a.CurrentTransactionResource();
        ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
        if (transaction != nullptr && transaction->GetResource(&b) == nullptr &&
            transaction->RegisterResource(&b, nullptr, nullptr) < 0)
          return text + " <b not registered>";
        if (transaction != nullptr && transaction->Begin() < 0) return text + " <no begin>";
        {
          ZrOnDemand od(moved, &a);
          ZrObject* object = nullptr;
          text += " get " + N(od.Get(object, nullptr, nullptr, 0));
          if (object == nullptr) return text;
          text += " move " + N(object->Move(&b, DEEP));
          text += N(object->GetBase() == &b);
          object->Forget(nullptr, nullptr);
        }
        if (transaction != nullptr && transaction->Commit() < 0) text += " <no commit>";
        // The values of a base's items: in the extent's order, then in the
        // order of the index.
        auto values = [](ZrBase& base) {
          std::string listed;
          for (const bool sorted : {false, true}) {
            ItemExtent extent(&base);
            listed += sorted ? " by index" : "";
            if (sorted && extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)) != 0) return listed + " <no sort>";
            ZrObject* object = nullptr;
            int read = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
            for (; read == 0 && object != nullptr; read = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
              listed += " " + N(static_cast<Item*>(object)->value);
              extent.Unget(object, nullptr, nullptr);
              object = nullptr;
            }
            if (read != 0 && read != -2005) listed += " end " + N(read);
          }
          return listed;
        };
        text += " | a" + values(a) + " | b" + values(b);
        {
          auto* admin = dynamic_cast<ZrLocalAdmin*>(a.GetAdmin());
          ZrRef probe = moved;
          ZrPersClassBuffer buffer(a.CurrentTransactionResource(), FLAT);
          ZrPersClassBuffer* into = &buffer;
          ZrBucket* bucket = nullptr;
          text += " | record " + N(admin->GetBuf(a.CurrentTransactionResource(), into, probe, nullptr, nullptr, 4, 0,
                                                nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0x400u, bucket,
                                                nullptr));
          ZrRecordHeader header;
          buffer.SetPos(0);
          buffer.ReadHeader(header);
          text += " class " + N(header.classNumber);
        }
        {
          ZrOnDemand old(moved, &a);
          ZrObject* object = nullptr;
          text += " | old " + N(old.Get(object, nullptr, nullptr, 0));
          if (object != nullptr) {
            text += " " + N(static_cast<Item*>(object)->value) + N(object->GetBase() == &b);
            old.Unget(object, nullptr, nullptr);
          }
        }
        text += " | close " + N(a.Close());
        return text;
      },
      "byValue");
  EXPECT_EQ(out,
            "open 0000 store 0 get 0 move 01 | a 6 by index 6 | b 5 by index 5 | record 0 class 99 | old 0 51 | "
            "close 0");
  }
}
