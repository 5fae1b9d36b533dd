// The on-demand reference over an object door that keeps items in memory:
// loading with the foot prints of moved objects followed, pinning (and the
// process switch that turns it off, read once from the configuration),
// deleting without loading inside and outside a batch level, comparison,
// the refusals of invalid and unbound references and of references of
// another transaction.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ownprocess.h"
#include "setfixture.h"
#include "testconfig.h"
#include "zrsetcodes.h"

namespace {

// The process switch goes back to "pinning on" after each test.
class OnDemandTest : public ::testing::Test {
 protected:
  void TearDown() override { ZrOnDemand::OldMode() = 0; }
};

}  // namespace

// An object moved twice is found through both foot prints; the reference
// then names the object where it is now.
TEST_F(OnDemandTest, MovedTwiceIsFoundThroughBothFootPrints) {
  SetWorld world;
  Item* item = world.Add(7);
  const uint32_t now = item->GetObjectId().low;
  world.registry.footPrints[900] = SetWorld::Ref(901);
  world.registry.footPrints[901] = SetWorld::Ref(now);
  ZrOnDemand od(world.resource, SetWorld::Ref(900));
  ZrObject* object = nullptr;
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  EXPECT_EQ(object, item);
  EXPECT_EQ(od.GetRef().id.low, now);
  EXPECT_EQ(world.registry.loads, 3);
  EXPECT_EQ(item->GetLinkCount(), 2u);
  EXPECT_GE(od.Unget(object, nullptr, nullptr), 0);
  EXPECT_EQ(item->GetLinkCount(), 1u);
  // A second Get goes to the new place at once.
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  EXPECT_EQ(world.registry.loads, 4);
  od.Unget(object, nullptr, nullptr);
}

// A move into another database needs that database opened through the
// parent's directory of bases, which lists no database under that number
// here.
TEST_F(OnDemandTest, MoveIntoAnotherDatabaseWithoutItsDirectory) {
  SetWorld world;
  ZrRef elsewhere = SetWorld::Ref(5);
  elsewhere.database = 3;
  world.registry.footPrints[910] = elsewhere;
  ZrOnDemand od(world.resource, SetWorld::Ref(910));
  ZrObject* object = reinterpret_cast<ZrObject*>(0x1);
  EXPECT_EQ(od.Get(object, nullptr, nullptr, 0), ERR_ZR_FOREIGN_REFERENCE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(od.GetRef().database, 3);
  EXPECT_EQ(od.GetParentHandle().GetTransactionResource(), world.resource);
  EXPECT_EQ(od.GetOwnHandle().GetTransactionResource(), nullptr);
}

namespace {

// The moves and the damage the batch loads meet: 900 moved twice to
// `target` (through 901), 910 moved into another database, 920 damaged.
void AddMovesAndDamage(SetWorld& world, Item* target) {
  world.registry.footPrints[900] = SetWorld::Ref(901);
  world.registry.footPrints[901] = SetWorld::Ref(target);
  ZrRef elsewhere = SetWorld::Ref(5);
  elsewhere.database = 3;
  world.registry.footPrints[910] = elsewhere;
  world.registry.broken[920] = 1;
  world.registry.brokenAnswer = -2025;
}

}  // namespace

// The load of a batch without a reference of its own answers as Get of a
// reference made of the resource and the identifier: the same code, object,
// loads asked of the door and the same lock request, also through foot
// prints within the database and into another one, for a foreign
// reference, and for refused references.
TEST_F(OnDemandTest, BatchLoadAnswersAsTheReferenceWould) {
  struct Case {
    const char* name;
    uint32_t low;  // 0: the item's own identifier
    uint16_t database;
    bool bound;
    bool valid;
  };
  const Case cases[] = {
      {"loaded", 0, 0, true, true},       {"moved twice", 900, 0, true, true}, {"moved elsewhere", 910, 0, true, true},
      {"missing", 4444, 0, true, true},   {"broken", 920, 0, true, true},      {"foreign", 5, 3, true, true},
      {"unbound", 0, 0, false, true},     {"invalid", 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWorld world;
    Item* item = world.Add(7);
    AddMovesAndDamage(world, item);
    ZrRef ref = c.low == 0 ? SetWorld::Ref(item) : SetWorld::Ref(c.low);
    if (!c.valid) ref = ZrRef();
    ref.database = c.database;
    const ZrTransactionResource* resource = c.bound ? world.resource : nullptr;
    // The reference's Get, GetOwn, and GetOwnAll of the one reference.
    int codes[3] = {};
    int found[3] = {};  // 0 none, 1 left as it was, 2 the item
    int loads[3] = {};
    const ZrLockSpec* locks[3] = {};
    for (int way = 0; way < 3; ++way) {
      const int before = world.registry.loads;
      world.registry.lastLoadLock = reinterpret_cast<const ZrLockSpec*>(0x1);
      ZrObject* object = reinterpret_cast<ZrObject*>(0x1);
      if (way == 0) {
        ZrOnDemand od(resource, ref);
        codes[way] = od.Get(object, nullptr, nullptr, 0);
      } else if (way == 1) {
        codes[way] = ZrOnDemand::GetOwn(resource, ref, object);
      } else {
        EXPECT_EQ(ZrOnDemand::GetOwnAll(resource, &ref, 1, &object, &codes[way]), 1u);
      }
      found[way] = object == nullptr ? 0 : object == item ? 2 : 1;
      loads[way] = world.registry.loads - before;
      locks[way] = world.registry.lastLoadLock;
      if (object == item) item->Forget(nullptr, nullptr);
    }
    for (int way = 1; way < 3; ++way) {
      SCOPED_TRACE(way);
      EXPECT_EQ(codes[way], codes[0]);
      EXPECT_EQ(found[way], found[0]);
      EXPECT_EQ(loads[way], loads[0]);
      EXPECT_EQ(locks[way], locks[0]);
    }
    EXPECT_EQ(item->GetLinkCount(), 1u);
  }
}

// One batch of references of every kind answers, position by position, what
// GetOwn answers for each, with the same loads asked of the door: the
// references in the resource's own database go to the door as runs, the
// others one by one, and foot prints are followed where they stand.
TEST_F(OnDemandTest, BatchLoadOfManyAnswersEachAsItsOwnLoad) {
  SetWorld world;
  Item* first = world.Add(1);
  Item* second = world.Add(2);
  AddMovesAndDamage(world, second);
  ZrRef foreign = SetWorld::Ref(5);
  foreign.database = 3;
  std::vector<ZrRef> refs = {SetWorld::Ref(first), SetWorld::Ref(900),   ZrRef(),
                             SetWorld::Ref(4444),  SetWorld::Ref(910),   foreign,
                             SetWorld::Ref(920),   SetWorld::Ref(second), SetWorld::Ref(first)};
  std::vector<int> expected(refs.size());
  std::vector<ZrObject*> expectedObjects(refs.size(), nullptr);
  const int before = world.registry.loads;
  for (size_t i = 0; i < refs.size(); ++i) {
    expected[i] = ZrOnDemand::GetOwn(world.resource, refs[i], expectedObjects[i]);
    if (expectedObjects[i] != nullptr) expectedObjects[i]->Forget(nullptr, nullptr);
  }
  const int ownLoads = world.registry.loads - before;
  const int batchStart = world.registry.loads;
  std::vector<int> codes(refs.size(), 1);
  std::vector<ZrObject*> objects(refs.size(), nullptr);
  ASSERT_EQ(ZrOnDemand::GetOwnAll(world.resource, refs.data(), refs.size(), objects.data(), codes.data()),
            refs.size());
  EXPECT_EQ(world.registry.loads - batchStart, ownLoads);
  for (size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(codes[i], expected[i]);
    EXPECT_EQ(objects[i], expectedObjects[i]);
    if (objects[i] != nullptr) objects[i]->Forget(nullptr, nullptr);
  }
  EXPECT_EQ(first->GetLinkCount(), 1u);
  EXPECT_EQ(second->GetLinkCount(), 1u);
}

TEST_F(OnDemandTest, RefusalsOfInvalidAndUnboundReferences) {
  SetWorld world;
  ZrObject* object = nullptr;
  ZrOnDemand empty;
  EXPECT_EQ(empty.Get(object, nullptr, nullptr, 0), ERR_ZR_INVALID_REFERENCE);
  EXPECT_EQ(empty.Delete(FLAT, nullptr, nullptr), ERR_ZR_INVALID_REFERENCE);
  EXPECT_EQ(empty.Lock(nullptr, nullptr), ERR_ZR_INVALID_REFERENCE);
  ZrOnDemand unbound(static_cast<const ZrTransactionResource*>(nullptr), SetWorld::Ref(4));
  EXPECT_EQ(unbound.Get(object, nullptr, nullptr, 0), ERR_ZR_OBJECT_NOT_ASSIGNED);
  EXPECT_EQ(unbound.Delete(FLAT, nullptr, nullptr), ERR_ZR_OBJECT_NOT_ASSIGNED);
  ZrOnDemand missing(world.resource, SetWorld::Ref(4444));
  EXPECT_EQ(missing.Get(object, nullptr, nullptr, 0), -2017);
  EXPECT_EQ(object, nullptr);
  // SetReference with an object that is not assigned clears the reference.
  Item loose(1);
  ZrOnDemand od(world.resource, SetWorld::Ref(4));
  EXPECT_EQ(od.SetReference(&loose, 1), ERR_ZR_OBJECT_NOT_ASSIGNED);
  EXPECT_FALSE(od.GetRef().IsValid());
}

// Pinning holds one link on a loaded object; an object that is not loaded
// is not pinned, and that is no error.
TEST_F(OnDemandTest, PinningHoldsOneLinkOnALoadedObject) {
  SetWorld world;
  Item* item = world.Add(1);
  ZrOnDemand unloaded(world.resource, SetWorld::Ref(999));
  EXPECT_EQ(unloaded.PinObject(), 0);
  EXPECT_EQ(unloaded.IsResponsible(), 0);
  EXPECT_EQ(unloaded.IsInMemory(), 0);

  ZrOnDemand od(world.resource, SetWorld::Ref(item));
  EXPECT_EQ(od.IsInMemory(), 1);
  EXPECT_EQ(od.PinObject(), 0);
  EXPECT_EQ(od.IsResponsible(), 1);
  EXPECT_EQ(item->GetLinkCount(), 2u);
  EXPECT_EQ(od.PinObject(), 0);  // pinned already: no second link
  EXPECT_EQ(item->GetLinkCount(), 2u);
  {
    ZrOnDemand copy(od);  // a copy of a pinned reference pins too
    EXPECT_EQ(copy.IsResponsible(), 1);
    EXPECT_EQ(item->GetLinkCount(), 3u);
  }
  EXPECT_EQ(item->GetLinkCount(), 2u);
  EXPECT_EQ(od.UnpinObject(), 0);
  EXPECT_EQ(od.IsResponsible(), 0);
  EXPECT_EQ(item->GetLinkCount(), 1u);
  {
    ZrOnDemand fromObject(item, 1);
    EXPECT_EQ(fromObject.IsResponsible(), 1);
    EXPECT_EQ(fromObject.GetRef().id.low, item->GetObjectId().low);
    EXPECT_EQ(fromObject.GetOwnHandle().GetTransactionResource(), world.resource);
    EXPECT_EQ(item->GetLinkCount(), 2u);
  }
  EXPECT_EQ(item->GetLinkCount(), 1u);  // the destructor unpinned
}

// With the switch set, pinning does nothing at all.
TEST_F(OnDemandTest, OldModeSwitchesPinningOff) {
  SetWorld world;
  Item* item = world.Add(1);
  ZrOnDemand::OldMode() = 1;
  ZrOnDemand od(item, 1);
  EXPECT_EQ(od.IsResponsible(), 0);
  EXPECT_EQ(item->GetLinkCount(), 1u);
  EXPECT_EQ(od.PinObject(), 0);
  EXPECT_EQ(item->GetLinkCount(), 1u);
  od = item;
  EXPECT_EQ(item->GetLinkCount(), 1u);
}

// "oldOndemandMode" of the top level is read at the first construction
// from an object (in a process of its own).
TEST_F(OnDemandTest, OldModeIsReadFromTheConfigurationOnce) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("", "oldOndemandMode", "1");
  PublishedConfig published(&config);
  SetWorld world;
  Item* item = world.Add(1);
  EXPECT_EQ(ZrOnDemand::OldMode(), 0);  // not read before the first construction
  ZrOnDemand od(item, 1);
  EXPECT_EQ(ZrOnDemand::OldMode(), 1);
  EXPECT_EQ(od.IsResponsible(), 0);
  EXPECT_EQ(item->GetLinkCount(), 1u);
}

// Inside a batch level a delete is collected: an explicit lock or watch is
// refused with -4012 and nothing is deleted; at level 0 the delete goes to
// the door at once.
TEST_F(OnDemandTest, DeleteCollectedInABatchLevel) {
  SetWorld world;
  ASSERT_EQ(world.transaction.Begin(), 1);
  ZrOnDemand od(world.resource, SetWorld::Ref(21));
  const ZrLockSpec lock(WRITEvWRITE, FLAT);
  const ZrWatchSpec watch(1, FLAT);
  EXPECT_EQ(od.Delete(FLAT, &lock, nullptr), ERR_ZR_BATCH_NOT_SUPPORTED);
  EXPECT_EQ(od.Delete(FLAT, nullptr, &watch), ERR_ZR_BATCH_NOT_SUPPORTED);
  EXPECT_EQ(world.resource->GetDeleteList().GetCount(), 0u);
  EXPECT_TRUE(world.registry.deleted.empty());
  EXPECT_EQ(od.Delete(FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(world.resource->GetDeleteList().GetCount(), 1u);
  ZrOnDemand deep(world.resource, SetWorld::Ref(22));
  EXPECT_EQ(deep.Delete(DEEP, nullptr, nullptr), ZR_WARN_COLLECTED_DEEP_DELETE);
  EXPECT_EQ(world.resource->GetDeleteList().GetCount(), 2u);
  EXPECT_TRUE(world.registry.deleted.empty());
  world.transaction.Abort();

  ZrOnDemand now(world.resource, SetWorld::Ref(23));
  EXPECT_EQ(now.Delete(FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(world.registry.deleted, (std::vector<uint32_t>{23}));
}

// A collected delete in an optimistic transaction puts the object into the
// read-consistent set when it is loaded, with the set's one link; an object
// not in memory is only collected.
TEST_F(OnDemandTest, ACollectedDeleteOfAnOptimisticTransactionMakesALoadedObjectReadConsistent) {
  SetWorld world;
  Item* item = world.Add(2);
  world.resource->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
  ASSERT_EQ(world.resource->IsOptimistic(), 1);
  ASSERT_EQ(world.transaction.Begin(), 1);
  ZrOnDemand loaded(world.resource, SetWorld::Ref(item));
  EXPECT_EQ(loaded.Delete(FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(world.resource->IsReadConsistentObject(SetWorld::Ref(item)), 1);
  EXPECT_EQ(item->GetLinkCount(), 2u);
  ZrOnDemand stored(world.resource, SetWorld::Ref(31));
  EXPECT_EQ(stored.Delete(FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(world.resource->IsReadConsistentObject(SetWorld::Ref(31)), 0);
  EXPECT_EQ(world.resource->GetDeleteList().GetCount(), 2u);
  EXPECT_EQ(world.resource->GetNumReadConsistentObjects(), 1u);
  EXPECT_TRUE(world.registry.deleted.empty());
  world.transaction.Abort();
}

// A reference of another transaction than the thread's current one: under
// the behaviour of one transaction every call is refused with -4007 and
// pinning with -4008, and the current transaction stays, while a destroyed
// reference still gives its pin back; under the behaviour of multiple
// transactions the call runs in the reference's transaction and the
// current one is restored afterwards.
TEST_F(OnDemandTest, AReferenceOfAnotherTransactionIsRefusedUnlessTransactionsAreMultiple) {
  SetWorld world;
  Item* item = world.Add(2);
  ZrTransaction other;
  auto* theirs = new LevelResource(&world.base, "r2", nullptr, ZrTransactionResource::kBatch);
  ASSERT_EQ(other.AttachResource(theirs), 0);
  const ZrLockSpec lock(READvWRITE, FLAT);
  ZrOnDemand od(theirs, SetWorld::Ref(item));
  ZrOnDemand pinned(theirs, SetWorld::Ref(item));
  world.root->SetTransactionBehavior(ZrMultipleTransactions);
  ASSERT_EQ(pinned.PinObject(), 0);
  ASSERT_EQ(pinned.IsResponsible(), 1);
  struct Case {
    const char* call;
    std::function<int()> run;
    int refused;
  } cases[] = {
      {"Get",
       [&] {
         ZrObject* object = nullptr;
         const int r = od.Get(object, nullptr, nullptr, 0);
         if (object != nullptr) od.Unget(object, nullptr, nullptr);
         return r;
       },
       -4007},
      {"Lock", [&] { return od.Lock(&lock, nullptr); }, -4007},
      {"Unlock", [&] { return od.Unlock(&lock, nullptr); }, -4007},
      {"Delete", [&] { return od.Delete(FLAT, nullptr, nullptr); }, -4007},
      {"PinObject", [&] { return od.PinObject(); }, -4008},
      {"UnpinObject", [&] { return pinned.UnpinObject(); }, -4008},
  };
  Item* theirItem = world.Add(3);
  theirItem->SetTransactionResource(theirs);
  auto* dropped = new ZrOnDemand(theirs, SetWorld::Ref(theirItem));
  ASSERT_EQ(dropped->PinObject(), 0);
  ASSERT_EQ(theirItem->GetLinkCount(), 2u);
  world.root->SetTransactionBehavior(ZrSingleTransaction);
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.refused) << c.call;
    EXPECT_EQ(world.root->CurrentTransaction(), &world.transaction) << c.call;
  }
  EXPECT_EQ(item->GetLinkCount(), 2u);  // the registry's and the pin's
  EXPECT_EQ(pinned.IsResponsible(), 1);
  EXPECT_TRUE(world.registry.deleted.empty());
  // Destroyed, a reference gives its pin back all the same.
  delete dropped;
  EXPECT_EQ(theirItem->GetLinkCount(), 1u);
  EXPECT_EQ(world.root->CurrentTransaction(), &world.transaction);
  theirItem->SetTransactionResource(world.resource);

  world.root->SetTransactionBehavior(ZrMultipleTransactions);
  for (const Case& c : cases) {
    EXPECT_GE(c.run(), 0) << c.call;
    EXPECT_EQ(world.root->CurrentTransaction(), &world.transaction) << c.call;
  }
  EXPECT_EQ(pinned.IsResponsible(), 0);
  EXPECT_EQ(world.registry.deleted, (std::vector<uint32_t>{item->GetObjectId().low}));
  EXPECT_EQ(od.UnpinObject(), 0);
  EXPECT_EQ(item->GetLinkCount(), 1u);
}

TEST_F(OnDemandTest, ComparisonByReference) {
  SetWorld world;
  Item* item = world.Add(1);
  Item* other = world.Add(2);
  ZrOnDemand a(world.resource, SetWorld::Ref(item));
  ZrOnDemand b(world.resource, SetWorld::Ref(item));
  ZrOnDemand c(world.resource, SetWorld::Ref(other));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a != c);
  EXPECT_TRUE(a == item);
  EXPECT_TRUE(a != other);
  EXPECT_FALSE(a == static_cast<const ZrObject*>(nullptr));
  ZrOnDemand empty;
  EXPECT_FALSE(empty == static_cast<const ZrObject*>(nullptr));
}
