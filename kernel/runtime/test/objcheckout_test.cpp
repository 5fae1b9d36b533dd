// Single objects checked out of a real parent database into a workspace,
// written back and checked in on their own, each step in a process of its
// own with the runtime started: the check-out's persistent lock outlives
// the process, other writers and check-outs are refused meanwhile, and the
// object's check-in writes its workspace version back, releases the lock
// and takes the copy out of the workspace, which can then be discarded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "child.h"
#include "itemclass.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrassoc.h"
#include "zrbase.h"
#include "zrcheckout.h"
#include "zrclassdict.h"
#include "zrdictvers.h"
#include "zrfootprint.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrpropquery.h"
#include "zrsysclass.h"
#include "zrwkspstore.h"
#include "zrworkspace.h"

namespace {

std::string N(long value) { return std::to_string(value); }

const unsigned short kLockMode = ZrWorkspace::kCheckOutLockMode;

// One step in a child process over `dir`, with the item class's factory.
template <typename Body>
std::string Step(const std::string& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 1) < 0) return std::string("<no runtime>");
    std::string text = body();
    DeinitZARN();
    return text;
  });
}

// The dictionary "dict" with the item class and the database "db" of it,
// with the items 1 and 2 stored.
int MakeDatabase(const std::string& dir) {
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
  if (r == 0) r = dict.BeginModify();
  if (r == 0) r = DeclareItem(dict);
  if (r == 0) r = dict.Link();
  if (r == 0) r = dict.EndModify();
  ZrBase base;
  if (r == 0) r = base.Connect(ZrString("LOCAL"));
  if (r == 0) r = base.Create(ZrString((dir + "/db").c_str()), ZrString(""), &dict, nullptr);
  if (r == 0) r = base.Close();
  dict.Close();
  return r;
}

// The parent database opened with the item class associated by the
// dictionary's stamps.
struct Parent {
  explicit Parent(const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str());
    {
      ZrClassDict plain;
      ZrDictVersInfo stamps;
      result = plain.Connect(ZrString("LOCAL"));
      if (result == 0) result = plain.Open(dictName, 4, nullptr, 0);
      if (result == 0) result = plain.GetAdmin()->GetDictVersInfo(stamps);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      plain.Close();
    }
    assoc = new ZrAssoc(&schema, kItemRows, created.c_str(), modified.c_str());
    if (result == 0) result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(dictName, 4, nullptr, 1);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  }
  ~Parent() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
    delete assoc;
  }
  // One close after the other.
  std::string Close() {
    std::string text = N(base.Close());
    return text + N(dict.Close());
  }
  const ZrString schema{"dict"};
  std::string created, modified;
  ZrAssoc* assoc = nullptr;
  ZrClassDict dict;
  ZrBase base;
  int result = 0;
};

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

// The first item of `base` with one link of the caller's, or null.
Item* First(ZrBase* base) {
  ItemExtent extent(base);
  ZrObject* object = nullptr;
  if (extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr) != 0) return nullptr;
  object->Remember();
  extent.Unget(object, nullptr, nullptr);
  return static_cast<Item*>(object);
}

template <typename Extent>
int Count(ZrBase* base) {
  Extent extent(base);
  int count = 0;
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ++count;
    extent.Unget(object, nullptr, nullptr);
  }
  return count;
}

// "locks/properties/checked-out items" of the parent, the items counted
// by the object manager and by the base.
std::string CheckOuts(ZrBase* parent) {
  ZrMgr* mgr = parent->GetAdmin()->GetZrMgr();
  int checkedOut = 0, byProperty = 0;
  ItemExtent extent(parent);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    checkedOut += mgr->IsObjectCheckedOut(parent, object);
    ZrRef ref;
    object->GetRef(ref);
    byProperty += parent->IsCheckedOut(ref);
    extent.Unget(object, nullptr, nullptr);
  }
  // The base's check by the check-out properties agrees with the object
  // manager's by the records' marks; a difference shows both counts.
  return N(Count<ZrPersistentLockAllSet>(parent)) + "/" + N(Count<ZrCheckOutPropertyAllSet>(parent)) + "/" +
         N(checkedOut) + (byProperty != checkedOut ? " properties " + N(byProperty) : std::string());
}

// The deleted-object marks of a workspace.
class MarkExtent : public ZrAllSet {
 public:
  explicit MarkExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return ZrDeletedProperty::Identifier(); }
};

}  // namespace

TEST(ObjectCheckOut, TheLockOutlivesTheProcessUntilTheObjectIsCheckedInAndTheWorkspaceGoes) {
  TempDir shared;
  const std::string dir = shared.path();
  // 1. The first item is checked out into the workspace and changed there.
  std::string out = Step(dir, [&] {
    std::string text = "made " + N(MakeDatabase(dir));
    Parent parent(dir);
    text += " open " + N(parent.result);
    for (int32_t v : {1, 2}) {
      auto* item = new Item(v);
      text += N(item->Assign(&parent.base, nullptr));
      text += N(item->Store(FLAT, nullptr, nullptr));
      item->Forget(nullptr, nullptr);
    }
    const std::string wsName = dir + "/ws";
    text += " create " + N(parent.base.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent.base);
    text += N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &parent.dict, 1));
    Item* item = First(&parent.base);
    if (item == nullptr) return text + " no item";
    text += " | outside a round " + N(item->CheckOut(&workspace, DEEP, kLockMode));
    text += " begin " + N(workspace.BeginCheckOut());
    text += " flat " + N(item->CheckOut(&workspace, FLAT, kLockMode));
    text += " out " + N(item->CheckOut(&workspace, DEEP, kLockMode));
    text += " here " + N(item->GetBase() == &workspace);
    text += " again " + N(item->CheckOut(&workspace, DEEP, kLockMode));
    text += " commit " + N(workspace.CommitCheckOut());
    text += " check-outs " + CheckOuts(&parent.base);
    item->value = 11;
    text += " | store " + N(item->Store(FLAT, nullptr, nullptr));
    text += " workspace " + Values(&workspace) + " parent " + Values(&parent.base);
    item->Forget(nullptr, nullptr);
    text += " | close " + N(workspace.Close()) + " ";
    return text + parent.Close();
  });
  EXPECT_EQ(out,
            "made 0 open 00000 create 000"
            " | outside a round -2409 begin 0 flat -2002 out 0 here 1 again -2002 commit 0 check-outs 1/1/1"
            " | store 0 workspace 11 -2005 parent 1 2 -2005 | close 0 00");

  // 2. After a reopen the parent still holds the check-out: a check-out
  // into another workspace is refused, and discarding another workspace
  // leaves the check-out alone, also one whose identifier (its creation
  // time to the second) is the first's. The workspace writes the object
  // back, then checks it in.
  out = Step(dir, [&] {
    Parent parent(dir);
    std::string text = "open " + N(parent.result) + " check-outs " + CheckOuts(&parent.base);
    Item* item = First(&parent.base);
    if (item == nullptr) return text + " no item";
    const std::string otherName = dir + "/other";
    text += " | other " + N(parent.base.CreateWorkspace(ZrString(otherName.c_str()), 0, nullptr));
    {
      ZrWorkspace other(&parent.base);
      text += N(other.Connect(ZrString("LOCAL")));
      text += N(other.Open(ZrString(otherName.c_str()), 2, &parent.dict, 1));
      text += " begin " + N(other.BeginCheckOut());
      text += " out " + N(item->CheckOut(&other, DEEP, kLockMode));
      text += " abort " + N(other.AbortCheckOut());
      text += " check in " + N(other.CheckIn());
    }
    item->Forget(nullptr, nullptr);
    text += " parent " + Values(&parent.base) + " check-outs " + CheckOuts(&parent.base);
    // A record of another workspace with the same identifier as the
    // first's: discarding it leaves the check-out alone.
    const std::string wsName = dir + "/ws";
    {
      ZrPersistentWorkspace* first = nullptr;
      int count = 0;
      const int found = ZrFindWorkspaceRecords(&parent.base, ZrString(wsName.c_str()), first, count);
      text += " | twin " + N(found) + N(count);
      if (first == nullptr) return text;
      ZrDateTime id = first->GetWorkspaceId();
      first->Forget(nullptr, nullptr);
      const std::string twinName = dir + "/twin";
      auto* twin = new ZrPersistentWorkspace(id, ZrString(twinName.c_str()), ZrString("LOCAL"), ZrString("someone"));
      text += N(twin->Assign(&parent.base, nullptr));
      text += N(twin->Store(FLAT, nullptr, nullptr));
      twin->Forget(nullptr, nullptr);
      // Its database does not exist: only the removal of its files fails.
      text += " discard " + N(parent.base.DiscardWorkspace(ZrString(twinName.c_str())));
      text += " check-outs " + CheckOuts(&parent.base);
    }
    ZrWorkspace workspace(&parent.base);
    text += " | open " + N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &parent.dict, 1));
    Item* copy = First(&workspace);
    if (copy == nullptr) return text + " no copy";
    text += " copy " + N(copy->value);
    text += " | update " + N(copy->UpdateSource(DEEP, kLockMode));
    text += " parent " + Values(&parent.base) + " check-outs " + CheckOuts(&parent.base);
    copy->value = 12;
    text += " | store " + N(copy->Store(FLAT, nullptr, nullptr));
    text += " check in " + N(copy->CheckIn(DEEP));
    text += " in parent " + N(copy->GetBase() == &parent.base);
    text += " parent " + Values(&parent.base) + " check-outs " + CheckOuts(&parent.base);
    text += " workspace " + Values(&workspace) + " marks " + N(Count<MarkExtent>(&workspace));
    copy->Forget(nullptr, nullptr);
    // Nothing is checked out any more: the workspace checks in and goes.
    text += " | workspace check in " + N(workspace.CheckIn());
    ZrPersistentWorkspace* record = nullptr;
    int count = -1;
    const int found = ZrFindWorkspaceRecords(&parent.base, ZrString(wsName.c_str()), record, count);
    text += " records " + N(found) + N(count) + " files " + N(access(wsName.c_str(), F_OK) == 0);
    text += " | close ";
    return text + parent.Close();
  });
  EXPECT_EQ(out,
            "open 0 check-outs 1/1/1"
            " | other 000 begin 0 out -2412 abort 0 check in 0 parent 1 2 -2005 check-outs 1/1/1"
            " | twin 0100 discard -2031 check-outs 1/1/1 | open 00 copy 11"
            " | update 0 parent 11 2 -2005 check-outs 1/1/1"
            " | store 0 check in 0 in parent 1 parent 12 2 -2005 check-outs 0/0/0 workspace -2005 marks 0"
            " | workspace check in 0 records 00 files 0 | close 00");

  // 3. Another process finds the checked-in value and writes the object.
  out = Step(dir, [&] {
    Parent parent(dir);
    std::string text = "open " + N(parent.result) + " parent " + Values(&parent.base);
    text += " check-outs " + CheckOuts(&parent.base);
    Item* item = First(&parent.base);
    if (item == nullptr) return text + " no item";
    item->value = 13;
    text += " | writer " + N(item->Store(FLAT, nullptr, nullptr));
    item->Forget(nullptr, nullptr);
    text += " parent " + Values(&parent.base) + " | close ";
    return text + parent.Close();
  });
  EXPECT_EQ(out,
            "open 0 parent 12 2 -2005 check-outs 0/0/0 | writer 0 parent 13 2 -2005 | close 00");
}

// Through references: both items are checked out into one round; a
// write-back is refused while a round runs; the item deleted in the
// workspace (loaded there by the parent's reference, whose record id is
// the parent's) is deleted in the parent by its own write-back, with its
// mark and its check-out; the other is checked in through a reference of
// the workspace, after which the workspace checks in.
TEST(ObjectCheckOut, ReferencesCheckOutAndInAndAWriteBackOfADeletedObjectDeletesItInTheParent) {
  TempDir shared;
  const std::string dir = shared.path();
  std::string out = Step(dir, [&] {
    std::string text = "made " + N(MakeDatabase(dir));
    Parent parent(dir);
    text += " open " + N(parent.result);
    ZrRef refs[2];
    for (int32_t v : {1, 2}) {
      auto* item = new Item(v);
      text += N(item->Assign(&parent.base, nullptr));
      text += N(item->Store(FLAT, nullptr, nullptr));
      item->GetRef(refs[v - 1]);
      item->Forget(nullptr, nullptr);
    }
    const std::string wsName = dir + "/ws";
    text += " create " + N(parent.base.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent.base);
    text += N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &parent.dict, 1));
    text += " | begin " + N(workspace.BeginCheckOut());
    for (const ZrRef& ref : refs) {
      ZrOnDemand od(ref, &parent.base);
      text += " out " + N(od.CheckOut(&workspace, DEEP, kLockMode));
    }
    Item* first = First(&workspace);
    if (first == nullptr) return text + " no copy";
    text += " update in the round " + N(first->UpdateSource(DEEP, kLockMode));
    text += " commit " + N(workspace.CommitCheckOut());
    text += " check-outs " + CheckOuts(&parent.base) + " workspace " + Values(&workspace);
    // The second is deleted in the workspace and written back on its own.
    // The parent's reference, whose record id is the parent's.
    ZrOnDemand second(refs[1], &workspace);
    ZrObject* object = nullptr;
    text += " | get " + N(second.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    object->Remember();
    second.Unget(object, nullptr, nullptr);
    text += " delete " + N(object->Delete(FLAT, nullptr, nullptr));
    text += " marks " + N(Count<MarkExtent>(&workspace));
    text += " update " + N(object->UpdateSource(DEEP, kLockMode));
    object->Forget(nullptr, nullptr);
    text += " marks " + N(Count<MarkExtent>(&workspace)) + " parent " + Values(&parent.base);
    text += " check-outs " + CheckOuts(&parent.base);
    // The first is changed and checked in through a reference.
    first->value = 21;
    text += " | store " + N(first->Store(FLAT, nullptr, nullptr));
    first->Forget(nullptr, nullptr);
    ZrOnDemand inWorkspace(refs[0], &workspace);
    text += " check in " + N(inWorkspace.CheckIn(DEEP));
    text += " parent " + Values(&parent.base) + " check-outs " + CheckOuts(&parent.base);
    text += " workspace " + Values(&workspace);
    Item* back = First(&parent.base);
    if (back != nullptr) {
      text += " | in the parent " + N(back->CheckIn(DEEP)) + N(back->UpdateSource(DEEP, kLockMode));
      back->Forget(nullptr, nullptr);
    }
    text += " | workspace check in " + N(workspace.CheckIn());
    text += " | close ";
    return text + parent.Close();
  });
  EXPECT_EQ(out,
            "made 0 open 00000 create 000"
            " | begin 0 out 0 out 0 update in the round -2408 commit 0 check-outs 2/2/2 workspace 1 2 -2005"
            " | get 0 delete 0 marks 1 update 0 marks 0 parent 1 -2005 check-outs 1/1/1"
            " | store 0 check in 0 parent 21 -2005 check-outs 0/0/0 workspace -2005"
            " | in the parent -2414-2414 | workspace check in 0 | close 00");
}

namespace {

const ZrClassIdentifier kNodeClass(0, 100, nullptr);

// A value and a reference to another node.
class Node : public ZrObject {
 public:
  Node() = default;
  explicit Node(int32_t v) : value(v) {}
  Node(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kNodeClass; }
  int32_t value = 0;
  ZrOnDemand next;
};

class NodeExtent : public ZrAllSet {
 public:
  explicit NodeExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kNodeClass; }
};

void* MakeNode(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Node(base, id, entry) : new Node(base, id, entry);
}
int NodeOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Node sample;
  const Node* node = object != nullptr ? static_cast<const Node*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(node);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&node->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&node->next) - start);
    default: return 0;
  }
}
ZrFactoryTab kNodeRows[] = {
    {&kNodeClass, MakeNode, NodeOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Node), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

// "Node": "value" (32 bits) and "next" (on demand Node).
int DeclareNode(ZrClassDict& dict) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Node"));
  auto* value = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  auto* next = new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple);
  next->SetName(ZrString("next"));
  next->SetLinkName(ZrString("NodeOnDemand"));
  next->SetAccessMethod(ZR_BY_VALUE);
  desc->AppendMember(next);
  unsigned short flags = 0;
  int r = dict.AddDesc(desc, flags, 0, nullptr);
  if (r != 0) return r;
  auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
  od->SetName(ZrString("NodeOnDemand"));
  od->SetLinkName(ZrString("Node"));
  flags = 0;
  return dict.AddDesc(od, flags, 0, nullptr);
}

// The node values of `base` in extent order, and the walk's end.
std::string NodeValues(ZrBase* base) {
  std::string text;
  NodeExtent extent(base);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    text += N(static_cast<Node*>(object)->value) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// The stored persistent locks and check-out properties of `base`.
std::string Held(ZrBase* base) {
  return N(Count<ZrPersistentLockAllSet>(base)) + "/" + N(Count<ZrCheckOutPropertyAllSet>(base));
}

}  // namespace

// A deep check-out takes the object and the node it references into the
// workspace, each locked in the parent (the referenced one through its
// class's transfer, which hands the lock on); the deep check-in of the
// first writes both back and releases both.
TEST(ObjectCheckOut, ADeepCheckOutAndCheckInTakeTheReferencedObjectAlong) {
  TempDir shared;
  const std::string dir = shared.path();
  std::string out = Step(dir, [&] {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string created, modified;
    int r = 0;
    {
      ZrClassDict dict;
      r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
      if (r == 0) r = dict.BeginModify();
      if (r == 0) r = DeclareNode(dict);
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
    }
    std::string text = "made " + N(r);
    const ZrString schema("dict");
    ZrAssoc assoc(&schema, kNodeRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    text += " open " + N(dict.Connect(ZrString("LOCAL")));
    text += N(dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 1));
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1));
    auto* target = new Node(1);
    auto* first = new Node(2);
    text += " store " + N(target->Assign(&parent, nullptr)) + N(first->Assign(&parent, nullptr));
    first->next = ZrOnDemand(target, 0);
    text += N(target->Store(FLAT, nullptr, nullptr));
    text += N(first->Store(FLAT, nullptr, nullptr));
    target->Forget(nullptr, nullptr);
    const std::string wsName = dir + "/ws";
    text += " create " + N(parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent);
    text += N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1));
    text += " | begin " + N(workspace.BeginCheckOut());
    text += " out " + N(first->CheckOut(&workspace, DEEP, kLockMode));
    text += " commit " + N(workspace.CommitCheckOut());
    text += " held " + Held(&parent) + " workspace " + NodeValues(&workspace);
    // Both are changed in the workspace.
    first->value = 20;
    text += " | store " + N(first->Store(FLAT, nullptr, nullptr));
    ZrObject* next = nullptr;
    text += " next " + N(first->next.Get(next, nullptr, nullptr, 0));
    if (next == nullptr) return text;
    text += " there " + N(next->GetBase() == &workspace);
    static_cast<Node*>(next)->value = 10;
    text += N(next->Store(FLAT, nullptr, nullptr));
    first->next.Unget(next, nullptr, nullptr);
    text += " | check in " + N(first->CheckIn(DEEP));
    text += " parent " + NodeValues(&parent) + " held " + Held(&parent);
    text += " workspace " + NodeValues(&workspace);
    first->Forget(nullptr, nullptr);
    text += " | workspace check in " + N(workspace.CheckIn());
    text += " | close ";
    text += N(parent.Close());
    return text + N(dict.Close());
  });
  EXPECT_EQ(out,
            "made 0 open 0000 store 0000 create 000 | begin 0 out 0 commit 0 held 2/2 workspace 2 1 -2005"
            " | store 0 next 0 there 10 | check in 0 parent 20 10 -2005 held 0/0 workspace -2005"
            " | workspace check in 0 | close 00");
}

// A check-out that the parent gave up meanwhile (its lock released there):
// the workspace's version of the object is no longer written back, and
// its write-back and check-in say so with -2401 instead of succeeding;
// the parent keeps its own value, the check-out is not taken again, and
// the copy stays in the workspace.
TEST(ObjectCheckOut, AWriteBackOfACheckOutThatIsGoneFails) {
  TempDir shared;
  const std::string dir = shared.path();
  std::string out = Step(dir, [&] {
    std::string text = "made " + N(MakeDatabase(dir));
    Parent parent(dir);
    text += " open " + N(parent.result);
    for (int32_t v : {1, 2}) {
      auto* item = new Item(v);
      text += N(item->Assign(&parent.base, nullptr));
      text += N(item->Store(FLAT, nullptr, nullptr));
      item->Forget(nullptr, nullptr);
    }
    const std::string wsName = dir + "/ws";
    text += " create " + N(parent.base.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent.base);
    text += N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &parent.dict, 1));
    Item* item = First(&parent.base);
    if (item == nullptr) return text + " no item";
    ZrRef inParent;
    item->GetRef(inParent);
    inParent.id.base = 0;
    text += " | out " + N(workspace.BeginCheckOut());
    text += N(item->CheckOut(&workspace, DEEP, kLockMode));
    text += N(workspace.CommitCheckOut());
    item->value = 11;
    text += " store " + N(item->Store(FLAT, nullptr, nullptr));
    text += " check-outs " + CheckOuts(&parent.base);
    // The parent releases the check-out.
    ZrFootPrintList prints;
    prints.Append(ZrFootPrint(inParent, inParent));
    ZrCheckOutRecord record;
    record.time.Now();
    record.first = workspace.GetClientName();
    text += " | released " +
            N(parent.base.GetAdmin()->GetZrMgr()->CheckInObjects(&prints, ZrUserLockSpec::Make(kLockMode, FLAT), &record));
    text += " check-outs " + CheckOuts(&parent.base);
    text += " | update " + N(item->UpdateSource(DEEP, kLockMode));
    text += " check in " + N(item->CheckIn(DEEP));
    text += " here " + N(item->GetBase() == &workspace);
    text += " parent " + Values(&parent.base) + " check-outs " + CheckOuts(&parent.base);
    text += " workspace " + Values(&workspace);
    item->Forget(nullptr, nullptr);
    text += " | close " + N(workspace.Close()) + " ";
    return text + parent.Close();
  });
  EXPECT_EQ(out,
            "made 0 open 00000 create 000 | out 000 store 0 check-outs 1/1/1 | released 0 check-outs 0/0/0"
            " | update -2401 check in -2401 here 1 parent 1 2 -2005 check-outs 0/0/0 workspace 11 -2005"
            " | close 0 00");
}

// Copies between two database files of one dictionary, by depth: without
// on-demands (the member has no follow modifier) and with copy mode -3,
// which does not keep references as they are, the object goes alone and
// its reference becomes one into the source database, naming the source's
// node; a deep copy takes the referenced node along, and the copy's
// reference names the node's copy in the target.
TEST(ObjectCopy, TheDepthDecidesWhatGoesAlongIntoTheOtherDatabase) {
  struct Case {
    ZrDepthMode depth;
    int mode;
    const char* expected;
  };
  const Case cases[] = {
      {NO_ONDEMAND, -3, "copy 0 target 2 -2005 next 1 in source 1"},
      {DEEP, 0, "copy 0 target 2 1 -2005 next 1 in source 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    TempDir shared;
    const std::string dir = shared.path();
    std::string out = Step(dir, [&] {
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      std::string created, modified;
      int r = 0;
      {
        ZrClassDict dict;
        r = dict.Connect(ZrString("LOCAL"));
        if (r == 0) r = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
        if (r == 0) r = dict.BeginModify();
        if (r == 0) r = DeclareNode(dict);
        if (r == 0) r = dict.Link();
        if (r == 0) r = dict.EndModify();
        ZrDictVersInfo stamps;
        if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
        created = StampText(stamps.time1);
        modified = StampText(stamps.time2);
        for (const char* name : {"/db", "/db2"}) {
          ZrBase base;
          if (r == 0) r = base.Connect(ZrString("LOCAL"));
          if (r == 0) r = base.Create(ZrString((dir + name).c_str()), ZrString(""), &dict, nullptr);
          if (r == 0) r = base.Close();
        }
        dict.Close();
      }
      if (r != 0) return "made " + N(r);
      const ZrString schema("dict");
      ZrAssoc assoc(&schema, kNodeRows, created.c_str(), modified.c_str());
      ZrClassDict dict;
      ZrBase source, target;
      r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 1);
      if (r == 0) r = source.Connect(ZrString("LOCAL"));
      if (r == 0) r = source.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
      if (r == 0) r = target.Connect(ZrString("LOCAL"));
      if (r == 0) r = target.Open(ZrString((dir + "/db2").c_str()), 2, &dict, 1);
      if (r != 0) return "open " + N(r);
      auto* node = new Node(1);
      auto* first = new Node(2);
      node->Assign(&source, nullptr);
      first->Assign(&source, nullptr);
      first->next = ZrOnDemand(node, 0);
      r = node->Store(FLAT, nullptr, nullptr);
      if (r == 0) r = first->Store(FLAT, nullptr, nullptr);
      node->Forget(nullptr, nullptr);
      if (r != 0) return "store " + N(r);
      std::string text = "copy " + N(first->Copy(&target, c.depth, c.mode));
      first->Forget(nullptr, nullptr);
      text += " target " + NodeValues(&target);
      // The copy of node 2 and where its reference leads.
      NodeExtent extent(&target);
      ZrObject* object = nullptr;
      if (extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr) != 0) return text + " no copy";
      auto* copy = static_cast<Node*>(object);
      ZrObject* next = nullptr;
      const int got = copy->next.Get(next, nullptr, nullptr, 0);
      text += " next " + (got == 0 && next != nullptr ? N(static_cast<Node*>(next)->value) : "error " + N(got));
      if (next != nullptr) {
        text += " in source " + N(next->GetBase() == &source);
        copy->next.Unget(next, nullptr, nullptr);
      }
      extent.Unget(object, nullptr, nullptr);
      target.Close();
      source.Close();
      dict.Close();
      return text;
    });
    EXPECT_EQ(out, c.expected);
  }
}
