// The class extent over a bucket whose extent is a list: walks in the
// extent's own order and by an index in either direction, fetching the
// current object again, counts with and without a range, ordering that
// keeps or replaces the cursor, lookups of several keys, the refusals of
// changes and of releasing a class lock never taken, a record that cannot
// be read in the middle of a walk, and an extent of another transaction.
#include <gtest/gtest.h>

#include <functional>

#include "setfixture.h"
#include "zrsetcodes.h"

namespace {

std::vector<int32_t> Walk(ZrAllSet& extent) {
  std::vector<int32_t> values;
  ZrObject* object = nullptr;
  for (int result = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); result == 0;
       result = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    values.push_back(static_cast<Item*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  return values;
}

}  // namespace

TEST(ClassExtent, EmptyExtentAndTheRefusedChanges) {
  SetWorld world;
  ItemExtent extent(&world.base, nullptr);
  EXPECT_EQ(extent.IsAssigned(), 1);
  ZrObject* object = reinterpret_cast<ZrObject*>(0x1);
  EXPECT_EQ(extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr), ERR_ZR_NOT_ALLOWED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(extent.GetNum(), 0u);
  Item* item = world.Add(1, false);
  ZrOnDemand od(world.resource, SetWorld::Ref(item));
  EXPECT_EQ(extent.Insert(item, 0), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(extent.Insert(od), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(extent.Append(item, 0), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(extent.Put(od), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(extent.Delete(0), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(extent.Clear(), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(extent.GetCurrentPos(), ERR_ZR_NOT_IMPLEMENTED);
  const ZrLockSpec lock(READvWRITE, FLAT);
  EXPECT_EQ(extent.Unlock(&lock, nullptr), ERR_ZR_DESC_NOT_LOCKED);
  const ZrWatchSpec watch(1, FLAT);
  EXPECT_EQ(extent.UnsetWatch(&watch), ERR_ZR_DESC_NOT_WATCHED);
  ItemExtent unassigned(nullptr, nullptr);
  EXPECT_EQ(unassigned.IsAssigned(), 0);
  EXPECT_EQ(unassigned.baseGet(&object, 0, ZrSTART, nullptr, nullptr), ERR_ZR_OBJECT_NOT_ASSIGNED);
}

// The extent's own order, then the member index in key order and, with
// sort order 1, reversed; the same index with another order keeps the
// cursor.
TEST(ClassExtent, WalksInIndexOrderBothWays) {
  SetWorld world;
  for (int32_t v : {30, 10, 20, 50, 40}) world.Add(v);
  ItemExtent extent(&world.base, nullptr);
  EXPECT_EQ(Walk(extent), (std::vector<int32_t>{30, 10, 20, 50, 40}));
  EXPECT_EQ(extent.GetNum(), 5u);
  ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)), 0);
  EXPECT_EQ(extent.GetIndexNumber(), 1);
  EXPECT_EQ(Walk(extent), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  const int cursors = world.bucket.cursorsMade;
  ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(1)), 0);
  EXPECT_EQ(world.bucket.cursorsMade, cursors);
  EXPECT_EQ(Walk(extent), (std::vector<int32_t>{50, 40, 30, 20, 10}));
  EXPECT_EQ(world.bucket.lastDirection, 1);
  ASSERT_EQ(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0)), 0);
  EXPECT_EQ(Walk(extent), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  // Mode 2 counts from the last element.
  ZrObject* object = nullptr;
  ASSERT_EQ(extent.baseGet(&object, -1, ZrEND, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<Item*>(object)->value, 40);
  extent.Unget(object, nullptr, nullptr);
  // No index on that member: -2020, the cursor stays.
  EXPECT_EQ(extent.SortBy(ZrString("other"), static_cast<ZrSortOp>(0)), ERR_ZR_NO_INDEX);
  EXPECT_EQ(extent.GetIndexNumber(), 1);
  ASSERT_EQ(extent.SortBy(ZrString(""), static_cast<ZrSortOp>(0)), 0);
  EXPECT_EQ(extent.GetIndexNumber(), -2);
}

// (0, ZrCURRENT) on a valid current reference fetches the same object
// again without moving the cursor; a move outside keeps the position.
TEST(ClassExtent, CurrentObjectFetchedAgainWithoutMoving) {
  SetWorld world;
  for (int32_t v : {1, 2, 3}) world.Add(v);
  ItemExtent extent(&world.base, nullptr);
  ZrObject* first = nullptr;
  ASSERT_EQ(extent.baseGet(&first, 1, ZrSTART, nullptr, nullptr), 0);
  const int seeks = world.bucket.seeks;
  ZrObject* again = nullptr;
  ASSERT_EQ(extent.baseGet(&again, 0, ZrCURRENT, nullptr, nullptr), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(world.bucket.seeks, seeks);
  ZrObject* none = nullptr;
  EXPECT_EQ(extent.baseGet(&none, 5, ZrCURRENT, nullptr, nullptr), ERR_ZR_NOT_ALLOWED);
  ZrObject* next = nullptr;
  ASSERT_EQ(extent.baseGet(&next, 1, ZrCURRENT, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<Item*>(next)->value, 3);
  ZrOnDemand od;
  ASSERT_EQ(extent.odGet(od, -2, ZrCURRENT, nullptr, nullptr), 0);
  EXPECT_EQ(od.GetRef().id.low, SetWorld::Ref(extent.GetCurrentRef().id.low).id.low);
  EXPECT_TRUE(od == world.registry.space.begin()->second);
  for (ZrObject* o : {first, again, next}) extent.Unget(o, nullptr, nullptr);
}

// With a range installed the count is unknown (all bits set) and the
// extent cannot be reordered.
TEST(ClassExtent, RangeMakesTheCountUnknown) {
  SetWorld world;
  for (int32_t v : {1, 2}) world.Add(v);
  ItemExtent extent(&world.base, nullptr);
  int32_t low = 1;
  ZrSrchSpec bound;
  bound.type = 6;
  bound.value = &low;
  ASSERT_EQ(extent.SelectRange(&bound, nullptr, 1, 1, 1), 0);
  EXPECT_EQ(extent.GetNum(), 0xFFFFFFFFu);
  EXPECT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(extent.GetIndexNumber(), -2);
  ASSERT_EQ(extent.SelectRange(nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(extent.GetNum(), 2u);
}

// Three keys with the second missing: 2026, and three elements of which
// the second is an empty reference.
TEST(ClassExtent, LookupMarksKeysNotFound) {
  SetWorld world;
  Item* ten = world.Add(10);
  Item* thirty = world.Add(30);
  ItemExtent extent(&world.base, nullptr);
  ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)), 0);
  int32_t keys[3] = {10, 20, 30};
  ZrSrchSpec specs[3];
  ZrSearchCriteria criteria[3];
  for (int i = 0; i < 3; ++i) {
    specs[i].type = 6;
    specs[i].value = &keys[i];
    criteria[i].keys = &specs[i];
  }
  ZrOnDemandSet result(ZrSET_C, &world.base, 0);
  EXPECT_EQ(extent.Lookup(3, criteria, &result), ZR_WARN_SOME_KEYS_FOUND);
  ASSERT_EQ(result.GetNum(), 3u);
  EXPECT_TRUE(*result.ElementAt(0) == ten);
  EXPECT_FALSE(result.ElementAt(1)->GetRef().IsValid());
  EXPECT_TRUE(*result.ElementAt(2) == thirty);
  int32_t absent = 99;
  specs[0].value = &absent;
  EXPECT_EQ(extent.Lookup(1, criteria, &result), ERR_ZR_INDEX_VALUE_NOT_FOUND);
}

// A record that cannot be read stops that load with the storage error;
// the walk goes on past it.
TEST(ClassExtent, UnreadableRecordInTheMiddleOfAWalk) {
  SetWorld world;
  world.Add(1);
  Item* bad = world.Add(2);
  world.Add(3);
  world.registry.broken[bad->GetObjectId().low] = 1;
  world.registry.brokenAnswer = -301;
  ItemExtent extent(&world.base, nullptr);
  ZrObject* object = nullptr;
  ASSERT_EQ(extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr), 0);
  extent.Unget(object, nullptr, nullptr);
  EXPECT_EQ(extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr), -301);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<Item*>(object)->value, 3);
  extent.Unget(object, nullptr, nullptr);
}

TEST(ClassExtent, FindPositionsOnAReference) {
  SetWorld world;
  for (int32_t v : {1, 2, 3}) world.Add(v);
  ItemExtent extent(&world.base, nullptr);
  ZrRef ref = world.bucket.entries[2].ref;
  ASSERT_EQ(extent.baseFind(ref), 0);
  EXPECT_EQ(extent.GetCurrentRef().id.low, ref.id.low);
  ZrRef missing = SetWorld::Ref(7777);
  EXPECT_EQ(extent.baseFind(missing), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  EXPECT_EQ(extent.GetCurrentRef().id.low, ref.id.low);
}

// An extent of another transaction than the thread's current one: under
// the behaviour of one transaction each operation is refused with -4007
// (the count is unknown) and the current transaction stays; under the
// behaviour of multiple transactions it runs in the extent's transaction,
// and the current one is restored afterwards.
TEST(ClassExtent, AnExtentOfAnotherTransactionIsRefusedUnlessTransactionsAreMultiple) {
  SetWorld world;
  for (int32_t v : {1, 2, 3}) world.Add(v);
  ZrTransaction other;
  auto* theirs = new LevelResource(&world.base, "r2", nullptr, ZrTransactionResource::kBatch);
  ASSERT_EQ(other.AttachResource(theirs), 0);
  ItemExtent extent(&world.base, &other);
  ASSERT_EQ(extent.GetTransactionResourceHandle().GetTransactionResource(), theirs);
  const ZrLockSpec lock(READvWRITE, FLAT);
  ZrRef second = world.bucket.entries[1].ref;
  struct Case {
    const char* call;
    std::function<int()> run;
  } cases[] = {
      {"Seek", [&] { return extent.Seek(0, ZrSTART); }},
      {"baseGet",
       [&] {
         ZrObject* object = nullptr;
         const int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
         if (object != nullptr) extent.Unget(object, nullptr, nullptr);
         return r;
       }},
      {"odGet",
       [&] {
         ZrOnDemand od;
         return extent.odGet(od, 0, ZrSTART, nullptr, nullptr);
       }},
      {"baseFind", [&] { return extent.baseFind(second); }},
      {"SetReadAhead", [&] { return extent.SetReadAhead(0); }},
      {"SortBy", [&] { return extent.SortBy(static_cast<ZrSortOp>(0)); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), -4007) << c.call;
    EXPECT_EQ(world.root->CurrentTransaction(), &world.transaction) << c.call;
  }
  EXPECT_EQ(extent.GetNum(), 0xFFFFFFFFu);
  EXPECT_EQ(extent.Lock(&lock, nullptr), -4007);
  EXPECT_EQ(world.root->CurrentTransaction(), &world.transaction);
  world.root->SetTransactionBehavior(ZrMultipleTransactions);
  for (const Case& c : cases) {
    EXPECT_GE(c.run(), 0) << c.call;
    EXPECT_EQ(world.root->CurrentTransaction(), &world.transaction) << c.call;
  }
  EXPECT_EQ(extent.GetNum(), 3u);
}
