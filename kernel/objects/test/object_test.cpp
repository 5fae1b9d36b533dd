// Tests of the persistent object: the hook protocol, the link count and the
// mark, the deferred and immediate store and delete, the refusal of
// explicit requests by batch resources, the transaction-behaviour rule
// of Assign and the printed identifier. A test registry stands behind the
// bucket registry's object door and records what reached it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trfixture.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrstring.h"
#include "zrtls.h"

namespace {

// Hooks that answer what the test sets and record that they ran.
const ZrClassIdentifier kUserClass(0, 200, nullptr);

class Hooked : public ZrObject {
 public:
  ~Hooked() override { ++destroyed; }
  const ZrClassIdentifier& GetClassIdentifier() const override { return kUserClass; }
  ZrRef& GetID(ZrRef& out) override {
    out = ZrRef(GetObjectId(), 1, ZrClassId(200, 0));
    return out;
  }
  int PreStore(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void** context) override {
    *context = &preAnswer;
    return preAnswer;
  }
  void PostStore(int result, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void* context) override {
    postResult = result;
    postContext = context;
    ++posts;
  }
  int PreForget(const ZrLockSpec*, const ZrWatchSpec*) override { return forgetAnswer; }
  int PreRemember(void**) override { return rememberAnswer; }

  int preAnswer = 0;
  int forgetAnswer = 0;
  int rememberAnswer = 0;
  int posts = 0;
  int postResult = 12345;
  void* postContext = nullptr;
  static int destroyed;
};
int Hooked::destroyed = 0;

// One open base whose transaction holds a counting resource at a level.
struct OneBase {
  explicit OneBase(unsigned short kind = ZrTransactionResource::kBatch, int levels = 1) {
    resource = new LevelResource(&base, "r", nullptr, kind);
    EXPECT_EQ(transaction.AttachResource(resource), 0);
    root->SetCurrentTransaction(&transaction);
    for (int i = 0; i < levels; ++i) transaction.Begin();
  }
  TestRoot root{ZrSingleTransaction};
  AuthAdmin admin{false};
  OpenBase base{ZrCommLocal, &admin};
  ZrTransaction transaction;
  LevelResource* resource;
};

}  // namespace

TEST(ObjectHooks, SkipAndWarnings) {
  TestRegistry registry;
  struct Case {
    int pre;
    int store;  // the immediate store's answer (level 0)
    int result;
    int posts;
  };
  const Case cases[] = {
      {4103, 0, 0, 0},        // skipped: no worker, no Post hook
      {-7, 0, -7, 0},         // a negative hook answer is returned at once
      {2000, 0, 2000, 1},     // a positive warning survives a worker that answers 0
      {2000, -2030, -2030, 1},  // a worker error wins
      {0, 4001, 4001, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pre);
    Hooked object;
    OneBase level0(ZrTransactionResource::kBatch, 0);
    ASSERT_EQ(object._Assign(&level0.base, nullptr), 0);
    registry.calls.clear();
    registry.storeAnswer = c.store;
    object.preAnswer = c.pre;
    EXPECT_EQ(object.Store(FLAT, nullptr, nullptr), c.result);
    EXPECT_EQ(object.posts, c.posts);
    EXPECT_EQ(registry.calls.size(), c.pre == 4103 || c.pre < 0 ? 0u : 1u);
    if (c.posts != 0) {
      EXPECT_EQ(object.postResult, c.result);
      EXPECT_EQ(object.postContext, &object.preAnswer);  // the hook's context word
    }
    object.UnAssign();
  }
}

TEST(ObjectLinks, RememberForgetAndTheMark) {
  Hooked::destroyed = 0;
  auto* object = new Hooked;
  EXPECT_EQ(object->GetLinkCount(), 1u);
  object->SetMark();
  EXPECT_EQ(object->Remember(), 2);
  EXPECT_EQ(object->IsMarked(), 1);
  object->rememberAnswer = 4103;  // skipped: the current count
  EXPECT_EQ(object->Remember(), 2);
  object->rememberAnswer = 0;
  for (int i = 2; i < 32767; ++i) object->Remember();
  EXPECT_EQ(object->GetLinkCount(), 32767u);
  EXPECT_EQ(object->Remember(), -2994);
  EXPECT_EQ(object->GetLinkCount(), 32767u);
  EXPECT_EQ(object->IsMarked(), 1);
  object->forgetAnswer = 4103;
  EXPECT_EQ(object->Forget(nullptr, nullptr), 0);
  EXPECT_EQ(object->GetLinkCount(), 32767u);
  object->forgetAnswer = -9;
  EXPECT_EQ(object->Forget(nullptr, nullptr), -9);
  object->forgetAnswer = 0;
  EXPECT_EQ(object->Forget(nullptr, nullptr), 32766);
  EXPECT_EQ(object->IsMarked(), 1);
  object->ClearMark();
  EXPECT_EQ(object->IsMarked(), 0);
  while (object->GetLinkCount() > 1) object->Forget(nullptr, nullptr);
  EXPECT_EQ(Hooked::destroyed, 0);
  EXPECT_EQ(object->Forget(nullptr, nullptr), 0);  // destroyed
  EXPECT_EQ(Hooked::destroyed, 1);
}

// A count of 0 is seen only while the object goes (DeActivate): Forget
// there answers -1.
TEST(ObjectLinks, ForgetAtZeroAndANewObject) {
  struct Going : Hooked {
    void DeActivate() override { atZero = Forget(nullptr, nullptr); }
    int atZero = 0;
    int* seen = nullptr;
    ~Going() override { *seen = atZero; }
  };
  Hooked::destroyed = 0;
  int seen = 0;
  auto* going = new Going;
  going->seen = &seen;
  EXPECT_EQ(going->Forget(nullptr, nullptr), 0);
  EXPECT_EQ(seen, -1);
  EXPECT_EQ(Hooked::destroyed, 1);
  auto* fresh = new Hooked;
  EXPECT_EQ(fresh->Forget(nullptr, nullptr), 0);  // a new object has one link
  EXPECT_EQ(Hooked::destroyed, 2);
}

// Two threads dropping the last two links at once: only the one that took
// the last link destroys the object.
TEST(ObjectLinks, ConcurrentForgetsDestroyOnce) {
  struct Counted : ZrObject {
    explicit Counted(std::atomic<int>* count) : count_(count) {}
    ~Counted() override { ++*count_; }
    std::atomic<int>* count_;
  };
  std::atomic<int> destroyed{0};
  const int rounds = 300;
  for (int i = 0; i < rounds; ++i) {
    auto* object = new Counted(&destroyed);
    ASSERT_EQ(object->Remember(), 2);
    std::atomic<int> ready{0};
    int answers[2] = {-5, -5};
    auto drop = [&](int n) {
      ++ready;
      while (ready.load() < 2) {
      }
      answers[n] = object->Forget(nullptr, nullptr);
    };
    std::thread first(drop, 0);
    std::thread second(drop, 1);
    first.join();
    second.join();
    EXPECT_EQ(answers[0] + answers[1], 1) << i;  // one saw 1, the other 0
  }
  EXPECT_EQ(destroyed.load(), rounds);
}

// The last Forget of an object of a remote base collects its releases for
// the resource; the administration object processes them once at the end.
TEST(ObjectLinks, DestroyingOnARemoteBaseCollects) {
  struct SyncAdmin : AuthAdmin {
    SyncAdmin() : AuthAdmin(false) {}
    int Sync(ZrCollectList* list) override {
      ++syncs;
      nesting = list->GetNesting();
      return 0;
    }
    int syncs = 0;
    int nesting = -1;
  };
  TestRoot root{ZrSingleTransaction};
  std::vector<std::string> log;
  LogConnection connection("c", &log);
  SyncAdmin admin;
  OpenBase base(ZrCommRemote, &admin);
  base.SetConnection(&connection);
  ZrTransaction transaction;
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
  root->SetCurrentTransaction(&transaction);
  TestRegistry registry;
  Hooked::destroyed = 0;
  auto* object = new Hooked;
  ASSERT_EQ(object->_Assign(&base, nullptr), 0);
  object->Remember();
  EXPECT_EQ(object->Forget(nullptr, nullptr), 1);
  EXPECT_EQ(admin.syncs, 0);
  EXPECT_EQ(object->Forget(nullptr, nullptr), 0);
  EXPECT_EQ(Hooked::destroyed, 1);
  EXPECT_EQ(admin.syncs, 1);
  EXPECT_EQ(admin.nesting, 0);  // processed when the outermost collecting ends
  EXPECT_EQ(ZrTLS::GetThreadLocalStorage()->collectList, nullptr);  // given back
}

// The readers of its base that an object sees while its last Forget
// destroys it are the ones it sees outside any ZrForgetReader: a scope of
// its base stands for the reader the Forget would enter, a scope of
// another base and an ended scope for none.
TEST(ObjectLinks, AForgetReaderStandsForTheReaderOfItsBaseOnly) {
  // A base whose thread manager locks with the reader-writer mutex, so
  // that the readers the thread holds show.
  struct LockingBase : OpenBase {
    explicit LockingBase(ZrAdmin* admin) : OpenBase(ZrCommLocal, admin) {
      threadMgr_ = new ZrThreadMgr(nullptr, 9, 0);
    }
  };
  struct Seeing : Hooked {
    ~Seeing() override { *oneReader = GetBase()->ThreadMgr()->HoldsOneReader() ? 1 : 0; }
    int* oneReader = nullptr;
  };
  enum Scope { kNone, kSame, kOther, kEnded };
  struct Case {
    const char* what;
    bool callerReader;  // the caller holds a reader of the base itself
    Scope scope;
    int oneReader;  // what the destroyed object saw
  };
  const Case cases[] = {
      {"alone", false, kNone, 1},
      {"in the caller's reader", true, kNone, 0},
      {"in a scope of the base", false, kSame, 1},
      {"in the caller's reader and a scope of the base", true, kSame, 0},
      {"in a scope of another base", false, kOther, 1},
      {"in the caller's reader and a scope of another base", true, kOther, 0},
      {"after a scope of the base", false, kEnded, 1},
  };
  TestRoot root{ZrSingleTransaction};
  AuthAdmin admin{false};
  LockingBase base(&admin);
  LockingBase other(&admin);
  ZrTransaction transaction;
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
  root->SetCurrentTransaction(&transaction);
  TestRegistry registry;
  ZrThreadMgr* threads = base.ThreadMgr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hooked::destroyed = 0;
    int oneReader = -1;
    auto* object = new Seeing;
    object->oneReader = &oneReader;
    ASSERT_EQ(object->_Assign(&base, nullptr), 0);
    object->Remember();
    if (c.callerReader) threads->BeginReader("test");
    {
      std::optional<ZrForgetReader> scope;
      if (c.scope != kNone) scope.emplace(c.scope == kOther ? &other : &base);
      if (c.scope == kEnded) scope.reset();
      EXPECT_EQ(object->Forget(nullptr, nullptr), 1);
      EXPECT_EQ(Hooked::destroyed, 0);
      EXPECT_EQ(object->Forget(nullptr, nullptr), 0);
    }
    if (c.callerReader) threads->EndReader("test");
    EXPECT_EQ(Hooked::destroyed, 1);
    EXPECT_EQ(oneReader, c.oneReader);
    // Every reader was given back.
    EXPECT_TRUE(threads->HoldsNoReaderOrWriter());
    EXPECT_TRUE(other.ThreadMgr()->HoldsNoReaderOrWriter());
  }
}

TEST(ObjectStore, DeferredInATransaction) {
  Hooked object;  // outlives the resource, whose lists hold links on it
  OneBase setup;
  TestRegistry registry;
  ASSERT_EQ(object._Assign(&setup.base, nullptr), 0);
  EXPECT_EQ(object.GetObjectId().low, 101u);
  EXPECT_EQ(object.GetTransactionResource(), setup.resource);
  registry.calls.clear();
  EXPECT_EQ(object.Store(FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(object.Store(SHALLOW, nullptr, nullptr), 9000);
  EXPECT_TRUE(registry.calls.empty());  // nothing written before the commit
  EXPECT_EQ(setup.resource->GetStoreList().GetCount(), 1u);
  EXPECT_EQ(object.GetLinkCount(), 2u);  // the store list's link
  EXPECT_EQ(object.Delete(DEEP, nullptr, nullptr), 9003);
  EXPECT_EQ(setup.resource->GetStoreList().GetCount(), 0u);
  EXPECT_EQ(setup.resource->GetDeleteList().GetCount(), 1u);
  EXPECT_EQ(object.GetLinkCount(), 1u);
  EXPECT_TRUE(registry.calls.empty());
  setup.transaction.Abort();
  object.UnAssign();
}

TEST(ObjectStore, ShadowResourceWritesThrough) {
  OneBase setup(ZrTransactionResource::kShadow);
  TestRegistry registry;
  Hooked object;
  ASSERT_EQ(object._Assign(&setup.base, nullptr), 0);
  registry.calls.clear();
  const ZrWatchSpec watch(0x1, FLAT);
  EXPECT_EQ(object.Store(FLAT, nullptr, &watch), 0);
  EXPECT_EQ(registry.calls, (std::vector<std::string>{"store 0"}));
  // The watch is pointed at the object itself.
  EXPECT_EQ(registry.lastOnObject, 1);
  EXPECT_EQ(registry.lastWatched.id.low, object.GetObjectId().low);
  registry.calls.clear();
  EXPECT_EQ(object.Delete(FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(registry.calls, (std::vector<std::string>{"delete"}));
  EXPECT_EQ(object.GetObjectId().base, 0u);
  // Watch and Lock reach the registry with the object as callback.
  registry.calls.clear();
  EXPECT_EQ(object.Watch(&watch), 0);
  EXPECT_EQ(registry.lastCallback, &object);
  const ZrLockSpec none(NONE, FLAT);
  EXPECT_EQ(object.Lock(&none, nullptr), 0);  // nothing remains: no call
  EXPECT_EQ(registry.calls, (std::vector<std::string>{"lock"}));
  setup.transaction.Abort();
  object.UnAssign();
}

TEST(ObjectStore, BatchResourceRefusesExplicitSpecs) {
  for (int levels : {0, 1}) {
    SCOPED_TRACE(levels);
    Hooked object;
    OneBase setup(ZrTransactionResource::kBatch, levels);
    TestRegistry registry;
    ASSERT_EQ(object._Assign(&setup.base, nullptr), 0);
    ZrTransaction* before = ZrBase::ZARN()->CurrentTransaction();
    const ZrLockSpec lock(WRITEvWRITE, FLAT);
    const ZrWatchSpec watch(0x4, FLAT);
    EXPECT_EQ(object.Store(FLAT, &lock, nullptr), -4012);
    EXPECT_EQ(object.Delete(FLAT, nullptr, &watch), -4012);
    EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), before);
    // Requests that count as none pass.
    const ZrLockSpec none(NONE, DEEP);
    EXPECT_GE(object.Store(FLAT, &none, nullptr), 0);
    // A shadow resource inside a shadow batch refuses them too.
    setup.resource->SetShadowState(2);
    EXPECT_EQ(object.Store(FLAT, &lock, nullptr), -4012);
    if (levels > 0) setup.transaction.Abort();
    object.UnAssign();
  }
}

TEST(ObjectAssign, TransactionBehaviourRule) {
  TestRegistry registry;
  struct Case {
    ZrTransactionBehavior behaviour;
    bool argument;
    bool current;
    int result;
  };
  const Case cases[] = {
      {ZrSingleTransaction, true, true, -4009},  {ZrSingleTransaction, false, false, -4009},
      {ZrSingleTransaction, false, true, 0},     {ZrMultipleTransactions, false, false, -4009},
      {ZrMultipleTransactions, true, true, -4009}, {ZrMultipleTransactions, true, false, 0},
      // Behaviour 0 passes the rule; the base then has no resource.
      {ZrNoTransactionBehavior, false, false, -4006}, {ZrNoTransactionBehavior, true, false, -4009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.behaviour) + " " + std::to_string(c.argument) + " " + std::to_string(c.current));
    TestRoot root(ZrMultipleTransactions);
    AuthAdmin admin(false);
    OpenBase base(ZrCommLocal, &admin);
    ZrTransaction transaction;
    ASSERT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
    if (c.current) root->SetCurrentTransaction(&transaction);
    root->SetTransactionBehavior(c.behaviour);
    Hooked object;
    EXPECT_EQ(object.Assign(&base, c.argument ? &transaction : nullptr), c.result);
    EXPECT_EQ(object.GetBase() != nullptr, c.result == 0);
    object.UnAssign();
    root->SetTransactionBehavior(ZrMultipleTransactions);
    root->SetCurrentTransaction(nullptr);
  }
}

TEST(ObjectAssign, AssignedObjectsAndIdentifiers) {
  Hooked object;
  OneBase setup;
  TestRegistry registry;
  EXPECT_EQ(object._Assign(nullptr, nullptr), -2012);
  ASSERT_EQ(object.AssignWithObjectId(ZrObjId(0, 77, 2), &setup.base, nullptr), 0);
  EXPECT_EQ(object.GetObjectId().low, 77u);
  EXPECT_EQ(object.GetObjectId().high, 2);
  EXPECT_EQ(object._Assign(&setup.base, nullptr), -2013);
  EXPECT_EQ(object._Assign(nullptr, nullptr), -2013);
  EXPECT_EQ(object.AssignWithObjectId(ZrObjId(0, 78, 0), &setup.base, nullptr), -2013);
  EXPECT_EQ(object.UnAssign(), 0);
  EXPECT_EQ(object.GetBase(), nullptr);
  EXPECT_FALSE(object.HasObjectId());
  ZrBase closed;
  EXPECT_EQ(object._Assign(&closed, nullptr), -2008);
  setup.transaction.Abort();
}

TEST(ObjectMisc, UnassignedAnswers) {
  Hooked object;
  ZrString text;
  EXPECT_EQ(object.GetInfo(&text), 0);
  EXPECT_EQ(std::string(text.StrGet()), "(0-0#0)");
  object.SetObjectId(ZrObjId(9, 4000000000u, 7));
  object.GetInfo(&text);
  EXPECT_EQ(std::string(text.StrGet()), "(7-4000000000#9)");
  EXPECT_EQ(object.GetInfo(nullptr), 0);
  object.SetObjectId(ZrObjId());
  EXPECT_EQ(object.Store(FLAT, nullptr, nullptr), -2012);
  EXPECT_EQ(object.Delete(FLAT, nullptr, nullptr), -2012);
  EXPECT_EQ(object.Refresh(nullptr, nullptr), -2012);
  EXPECT_EQ(object.Lock(nullptr, nullptr), -2012);
  EXPECT_EQ(object.MarkModified(), -4004);
  EXPECT_EQ(object.Load(), -2012);
  EXPECT_EQ(object.MakeReadConsistent(), -2012);
  EXPECT_EQ(object.IsStored(), 0);
  EXPECT_EQ(object.UnAssign(), 0);
  EXPECT_EQ(object.Move(nullptr, DEEP), -2012);
}

TEST(ObjectMisc, MoveArgumentsAndReadConsistency) {
  Hooked object;
  OneBase setup;
  TestRegistry registry;
  ASSERT_EQ(object._Assign(&setup.base, nullptr), 0);
  EXPECT_EQ(object.Move(&setup.base, DEEP), 0);  // its own base
  EXPECT_EQ(object.Move(&setup.base, FLAT), -2002);
  OpenBase other;
  EXPECT_EQ(object.Move(&other, DEEP), -4004);
  EXPECT_EQ(object.MakeReadConsistent(), 0);
  EXPECT_EQ(object.GetLinkCount(), 2u);  // remembered once for the set
  EXPECT_EQ(object.MakeReadConsistent(), 0);
  EXPECT_EQ(object.GetLinkCount(), 2u);
  EXPECT_EQ(setup.resource->GetNumReadConsistentObjects(), 1u);
  // The set's link is the resource's to give back.
  setup.transaction.Abort();
  object.UnAssign();
}

// Loading on request and forgetting: model 0x40 loads through the registry,
// model 0x1 keeps the server's copy unless forced.
TEST(ObjectLoad, ExplicitLoadingAndKeptServerCopies) {
  Hooked object;
  OneBase setup;
  TestRegistry registry;
  ASSERT_EQ(object._Assign(&setup.base, nullptr), 0);
  registry.calls.clear();
  EXPECT_EQ(object.Load(), 0);
  EXPECT_TRUE(registry.calls.empty());
  ZrTransactionModelSpec model(0x40 | 0x1);
  setup.resource->SetModelSpec(&model);
  EXPECT_EQ(object.Load(), 0);
  EXPECT_EQ(registry.calls, (std::vector<std::string>{"release"}));
  registry.calls.clear();
  ZrRef reference;
  object.GetID(reference);
  EXPECT_EQ(setup.resource->ForgetObject(reference, &object, 0), 0);
  EXPECT_TRUE(registry.calls.empty());
  EXPECT_EQ(setup.resource->ForgetObject(reference, &object, 1), 0);
  EXPECT_EQ(registry.calls, (std::vector<std::string>{"release"}));
  ZrPersClassBuffer* buffer = reinterpret_cast<ZrPersClassBuffer*>(1);
  EXPECT_EQ(setup.resource->GetObjectBuffer(reference, buffer, 0), -2999);
  EXPECT_EQ(buffer, nullptr);
  setup.transaction.Abort();
  object.UnAssign();
}
