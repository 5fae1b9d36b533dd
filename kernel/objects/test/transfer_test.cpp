// Tests of an object's moves and copies to another base (the internal
// transactions around the transfer, the option words, the removal of the
// moved source copies), of the argument checks of check-out, check-in and
// the write-back of a workspace object, of the class handle that an object
// takes from its base's dictionary, of the reference and the printed
// identifier it gives, of the object state report asked of the
// administration object, and of the object's critical section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "trfixture.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjstate.h"
#include "zrprocess.h"
#include "zrthrmgr.h"
#include "zrworkspace.h"

namespace {

using Log = std::vector<std::string>;

const ZrClassIdentifier kItemClass(0, 300, nullptr);

// An object of a user class that keeps the base class's reference.
class Item : public ZrObject {
 public:
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClass; }
};

// An administration object (with its bucket registry) with a dictionary
// and a recorded object state report.
class RegistryAdmin : public AuthAdmin {
 public:
  RegistryAdmin() : AuthAdmin(false) {}
  void SetDictionary(ZrClassDict* dict) { dict_ = dict; }
  int GetObjectInfo(ZrRef& ref, ZrObjectState* state) override {
    reported = ref;
    reportedState = state;
    return 7;
  }
  using AuthAdmin::GetObjectInfo;

  ZrRef reported;
  ZrObjectState* reportedState = nullptr;
};

// Two bases, each with its resource in one transaction of behaviour 1;
// remote bases take their storage transactions from their connections.
struct TwoBases {
  explicit TwoBases(ZrCommMode mode, int levels = 0) : source(mode, &sourceAdmin), target(mode, &targetAdmin) {
    if (mode == ZrCommRemote) {
      source.SetConnection(&sourceConnection);
      target.SetConnection(&targetConnection);
    }
    EXPECT_EQ(transaction.AttachResource(new LevelResource(&source, "s")), 0);
    EXPECT_EQ(transaction.AttachResource(new LevelResource(&target, "t")), 0);
    root->SetCurrentTransaction(&transaction);
    for (int i = 0; i < levels; ++i) transaction.Begin();
    EXPECT_EQ(object._Assign(&source, nullptr), 0);
    log.clear();
    registry.calls.clear();
  }
  ~TwoBases() {
    object.UnAssign();
    while (transaction.GetLevel() > 0) transaction.Abort();
  }

  TestRoot root{ZrSingleTransaction};
  Log log;
  LogConnection sourceConnection{"s", &log};
  LogConnection targetConnection{"t", &log};
  RegistryAdmin sourceAdmin;
  RegistryAdmin targetAdmin;
  OpenBase source;
  OpenBase target;
  ZrTransaction transaction;
  TestRegistry registry;
  Item object;
};

// A move between remote bases outside a running transaction: both storage
// transactions begin, the transfer runs, the target commits at once and
// the source copies go; every failure aborts what is still open.
TEST(ObjectTransfer, MoveBetweenRemoteBases) {
  struct Case {
    const char* name;
    int sourceBegin, targetBegin, transfer, targetCommit, move;
    int result;
    Log log;
    std::vector<std::string> calls;
  };
  const Log begins = {"s make manager", "s begin", "t make manager", "t begin"};
  auto with = [&](std::initializer_list<std::string> tail) {
    Log all = begins;
    all.insert(all.end(), tail);
    return all;
  };
  const std::vector<std::string> transferred = {"transfer 3 0", "end transfer"};
  const Case cases[] = {
      {"moved", 0, 0, 0, 0, 0, 0, with({"t commit", "s commit"}),
       {"transfer 3 0", "end transfer", "move", "drop prints"}},
      {"transfer fails", 0, 0, -2017, 0, 0, -2017, with({"t abort", "s abort"}),
       {"transfer 3 0", "end transfer", "drop prints"}},
      {"target level refused", 0, -2015, 0, 0, 0, -2015, with({"s abort"}), {}},
      {"source level refused", -2015, 0, 0, 0, 0, -2015, {"s make manager", "s begin"}, {}},
      {"target commit fails", 0, 0, 0, -2040, 0, -2040, with({"t commit", "s abort"}),
       {"transfer 3 0", "end transfer", "drop prints"}},
      {"removal fails", 0, 0, 0, 0, -2204, -2204, with({"t commit", "s abort"}),
       {"transfer 3 0", "end transfer", "move", "drop prints"}},
  };
  for (const Case& c : cases) {
    TwoBases setup(ZrCommRemote);
    setup.sourceConnection.manager.beginAnswer = c.sourceBegin;
    setup.targetConnection.manager.beginAnswer = c.targetBegin;
    setup.targetConnection.manager.commitAnswer = c.targetCommit;
    setup.registry.transferAnswer = c.transfer;
    setup.registry.moveAnswer = c.move;
    EXPECT_EQ(setup.object.Move(&setup.target, DEEP), c.result) << c.name;
    EXPECT_EQ(setup.log, c.log) << c.name;
    EXPECT_EQ(setup.registry.calls, c.calls) << c.name;
    if (!c.calls.empty()) {
      EXPECT_EQ(setup.registry.lastTarget, &setup.target) << c.name;
      EXPECT_EQ(setup.registry.lastSource, &setup.source) << c.name;
    }
    EXPECT_EQ(setup.root->CurrentTransaction(), &setup.transaction) << c.name;
  }
}

// Inside a running transaction local bases need no internal transactions;
// outside one a local base without storage transactions cannot move.
TEST(ObjectTransfer, LocalBasesAndArguments) {
  {
    TwoBases setup(ZrCommLocal, 1);
    EXPECT_EQ(setup.object.Move(&setup.target, NO_ONDEMAND), 0);
    EXPECT_TRUE(setup.log.empty());
    EXPECT_EQ(setup.registry.calls, (std::vector<std::string>{"transfer 2 0", "end transfer", "move", "drop prints"}));
  }
  {
    TwoBases setup(ZrCommLocal);
    EXPECT_EQ(setup.object.Move(&setup.target, DEEP), -2999);
    EXPECT_TRUE(setup.registry.calls.empty());
    EXPECT_EQ(setup.object.Move(&setup.source, FLAT), -2002);
    EXPECT_EQ(setup.object.Move(&setup.source, DEEP), 0);
    EXPECT_EQ(setup.object.Copy(&setup.target, SHALLOW, 0), -2002);
    EXPECT_EQ(setup.object.Move(nullptr, DEEP), -2012);
    EXPECT_EQ(setup.object.Copy(nullptr, DEEP, 0), -2012);
  }
}

// The copy modes give the option words; a copy removes nothing.
TEST(ObjectTransfer, CopyOptionWords) {
  struct Case {
    int mode;
    std::string transfer;
  };
  const Case cases[] = {
      {0, "transfer 3 394"}, {5, "transfer 3 394"}, {-1, "transfer 3 395"},
      {-2, "transfer 0 395"}, {-3, "transfer 3 392"},
  };
  for (const Case& c : cases) {
    TwoBases setup(ZrCommLocal, 1);
    EXPECT_EQ(setup.object.Copy(&setup.target, DEEP, c.mode), 0) << c.mode;
    EXPECT_EQ(setup.registry.calls, (std::vector<std::string>{c.transfer, "end transfer", "drop prints"})) << c.mode;
  }
  // A target without administration object, so without bucket registry,
  // cannot take copies.
  TwoBases setup(ZrCommLocal, 1);
  EXPECT_EQ(setup.object.Copy(&setup.source, DEEP, 0), 0);  // its own base
  RegistryAdmin bare;
  OpenBase plain(ZrCommLocal, nullptr);
  EXPECT_EQ(setup.transaction.AttachResource(new LevelResource(&plain, "p")), 0);
  EXPECT_EQ(setup.object.Copy(&plain, DEEP, 0), -2099);
  EXPECT_TRUE(setup.registry.calls.empty());
  // A base the transaction has no resource for.
  OpenBase stranger(ZrCommLocal, &bare);
  EXPECT_EQ(setup.object.Move(&stranger, DEEP), -4004);
  EXPECT_EQ(setup.transaction.DeregisterResource(&plain), 0);
}

class TestWorkspace : public ZrWorkspace {
 public:
  TestWorkspace(ZrBase* parent, ZrAdmin* admin) : ZrWorkspace(parent) {
    commMode_ = ZrCommLocal;
    admin_ = admin;
    delete threadMgr_;
    threadMgr_ = nullptr;
    state_ = ZrBaseOpened;
  }
  ~TestWorkspace() override {
    admin_ = nullptr;
    state_ = ZrBaseUnconnected;
  }
  void SetState(ZrBaseState state) { state_ = state; }
};

// Check-out, check-in and the write-back of one object: every condition
// that the object itself checks, in order; past them the write-back runs
// in the workspace's frame, whose storage transaction this test workspace
// lacks (-4004).
TEST(ObjectWorkspace, ConditionsInOrder) {
  TestRoot root{ZrSingleTransaction};
  TestRegistry registry;
  RegistryAdmin admin;
  OpenBase parent(ZrCommLocal, &admin);
  OpenBase other(ZrCommLocal, &admin);
  TestWorkspace workspace(&parent, &admin);
  TestWorkspace foreign(&other, &admin);
  ZrTransaction transaction;
  auto* inWorkspace = new LevelResource(&workspace, "w");
  ASSERT_EQ(transaction.AttachResource(inWorkspace), 0);
  root->SetCurrentTransaction(&transaction);

  // Check-out of an object of the parent.
  Item original;
  EXPECT_EQ(original.CheckOut(&workspace, DEEP, 0), -2012);  // unassigned
  auto* inParent = new LevelResource(&parent, "p");
  ASSERT_EQ(transaction.AttachResource(inParent), 0);
  ASSERT_EQ(original._Assign(&parent, nullptr), 0);
  EXPECT_EQ(original.CheckOut(nullptr, DEEP, 0), -2012);
  EXPECT_EQ(original.CheckOut(&workspace, FLAT, 0), -2002);
  EXPECT_EQ(original.CheckOut(&foreign, DEEP, 0), -2403);
  EXPECT_EQ(original.CheckOut(&workspace, DEEP, 0), -2409);  // no check-out round
  EXPECT_EQ(original.CheckIn(DEEP), -2414);
  EXPECT_EQ(original.UpdateSource(DEEP, 8196), -2414);

  // Objects of the workspace.
  Item copy;
  ZrObject system;
  ASSERT_EQ(copy._Assign(&workspace, nullptr), 0);
  ASSERT_EQ(system._Assign(&workspace, nullptr), 0);
  EXPECT_EQ(copy.CheckIn(DEEP), -4004);
  EXPECT_EQ(copy.UpdateSource(DEEP, 8196), -4004);
  EXPECT_EQ(copy.UpdateSource(FLAT, 8196), -2002);
  registry.checkedOut = 1;
  EXPECT_EQ(copy.UpdateSource(DEEP, 8196), -2412);
  registry.checkedOut = 0;
  EXPECT_EQ(system.UpdateSource(DEEP, 8196), -2415);
  ASSERT_EQ(transaction.Begin(), 1);
  EXPECT_EQ(copy.UpdateSource(DEEP, 8196), -2411);
  ASSERT_EQ(transaction.Abort(), 0);
  // Without a resource for the parent.
  ASSERT_EQ(transaction.DeregisterResource(&parent), 0);
  EXPECT_EQ(copy.CheckIn(DEEP), -4004);
  EXPECT_EQ(copy.UpdateSource(DEEP, 8196), -4004);
  workspace.SetState(ZrBaseConnected);
  EXPECT_EQ(copy.UpdateSource(DEEP, 8196), -2413);
  parent.SetState(ZrBaseConnected);
  EXPECT_EQ(copy.UpdateSource(DEEP, 8196), -2403);
  parent.SetState(ZrBaseOpened);
  workspace.SetState(ZrBaseOpened);
  copy.UnAssign();
  system.UnAssign();
  original.UnAssign();
}

// The class handle comes from the base's dictionary by the object's class
// identifier and is cached; a handle of another class is dropped, except on
// an object of the base class; the reference holds identifier and class.
TEST(ObjectClass, HandleFromTheDictionary) {
  TestRoot root{ZrSingleTransaction};
  TestRegistry registry;
  TestDict dict;
  auto* own = dict.Add<ZrMetaPersClass>("Item", ZrClassId(300, 0));
  auto* other = dict.Add<ZrMetaPersClass>("Other", ZrClassId(301, 0));
  RegistryAdmin admin;
  admin.SetDictionary(&dict);
  OpenBase base(ZrCommLocal, &admin);
  ZrTransaction transaction;
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
  root->SetCurrentTransaction(&transaction);

  Item unassigned;
  EXPECT_EQ(unassigned.GetMetaTypeHandle(), &ZrNoMetaTypeHandle);
  EXPECT_EQ(unassigned.GetMetaType(), nullptr);

  Item object;
  ASSERT_EQ(object._Assign(&base, nullptr), 0);
  EXPECT_EQ(object.GetMetaTypeHandle(), own->GetOwnHandle());
  EXPECT_EQ(object.GetMetaType(), own);
  EXPECT_EQ(object.GetClassId().number, 300);
  ZrRef reference(ZrObjId(), 5, ZrClassId());
  object.GetID(reference);
  EXPECT_TRUE(reference.id == object.GetObjectId());
  EXPECT_EQ(reference.id.low, 101u);
  EXPECT_EQ(reference.classId.number, 300);
  EXPECT_EQ(reference.database, 5);  // not the object's to fill
  object.SetMetaTypeHandle(other->GetOwnHandle());
  EXPECT_EQ(object.GetMetaTypeHandle(), own->GetOwnHandle());
  // The base's type manager prints the identifier.
  ZrString text("old");
  EXPECT_EQ(object.GetInfo(&text), 0);
  EXPECT_EQ(std::string(text.StrGet()), "(0-101#0)");

  ZrObject generic;
  generic.SetMetaTypeHandle(other->GetOwnHandle());
  EXPECT_EQ(generic.GetMetaTypeHandle(), other->GetOwnHandle());
  EXPECT_EQ(generic.GetClassId().number, 301);

  // The state report of the administration object, for the reference.
  ZrObjStateLockList report;
  EXPECT_EQ(unassigned.GetObjectInfo(report), -2012);
  EXPECT_EQ(object.GetObjectInfo(report), 7);
  EXPECT_EQ(admin.reportedState, &report);
  EXPECT_EQ(admin.reported.id.low, 101u);
  EXPECT_EQ(admin.reported.classId.number, 300);
  object.UnAssign();
}

// The object's critical section is section 12 of the process thread
// manager: with deadlock detection on, that section shows its owner while
// the object holds it (run in a child process: the switch and the manager
// are process-wide).
TEST(ObjectSection, IsSection12OfTheThreadManager) {
  EXPECT_EXIT(
      {
        if (ZrGetCritSectCritSect() == nullptr) ZrGetCritSectCritSect() = ZrMakeCritSectCritSect();
        ZrGetDeadLockDetectionEnabled() = 1;
        ZrThreadMgr manager(nullptr, 9, 0);
        ZrProcessThreadMgr() = &manager;
        char info[256];
        auto held = [&](uint32_t n) {
          manager.GetCriticalSection(n, 0)->GetInfo(info, sizeof(info));
          return std::string(info).find("owning thread") != std::string::npos;
        };
        Item object;
        int code = held(ZrThreadMgr::ZrCSZrObject) ? 1 : 0;
        object.BeginCriticalSection(nullptr);
        object.BeginCriticalSection(nullptr);  // re-entrant
        if (!held(ZrThreadMgr::ZrCSZrObject)) code = 2;
        if (held(ZrThreadMgr::ZrCSZrMgr)) code = 3;
        object.EndCriticalSection(nullptr);
        if (!held(ZrThreadMgr::ZrCSZrObject)) code = 4;
        object.EndCriticalSection(nullptr);
        if (held(ZrThreadMgr::ZrCSZrObject)) code = 5;
        if (object.Remember() != 2 || held(ZrThreadMgr::ZrCSZrObject)) code = 6;
        ZrProcessThreadMgr() = nullptr;
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
