// Queries on the class extent of a real local database whose class holds a
// member index over the B+-tree service: the extent's query door reports
// the index, the plan's node asks the service for the index range, and the
// results equal those of the full sequential loop over the same extent,
// with fewer objects examined. An extent query through the set prints no
// sequential loop at trace level 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "agedfixture.h"
#include "querytestutil.h"
#include "zradmin.h"
#include "zrbucklock.h"
#include "zrbuckl.h"
#include "zrindexmp.h"
#include "zrondset.h"
#include "zrqbucketops.h"
#include "zrqfilter.h"
#include "zrqlocal.h"
#include "zrqplan.h"
#include "zrvarray.h"

namespace {

// The same door with the class's indexes hidden: the plan runs the full
// sequential loop.
class UnindexedHost : public ZrQLocalBucketHost {
 public:
  using ZrQLocalBucketHost::ZrQLocalBucketHost;
  unsigned short HasIndexes(ZrMetaPersClass*) override { return 0; }
};

// Class Aged with the index byAge (1) on age, in the bucket the database
// opens for it over the B+-tree service.
class IndexedExtentQueries : public AgedDatabase {
 protected:
  void Configure() override { SetText("defaultModulePath", ZR_INDEX_MODULE_DIR); }
  void AddIndexes() override {
    ZrMemberParam* age = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    path_ = AddMemberIndex(cls_, Dict(), age->GetMember(), "byAge", 1, pathEntry_);
    ASSERT_NE(path_, nullptr);
  }
  void OpenBucket() override {
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
    ZrBucket* bucket = nullptr;
    ZrClassId id(kAged, 0);
    ASSERT_EQ(Mgr()->GetBucket(id, bucket, 0), 0);
    bucket_ = dynamic_cast<ZrLocalBucket*>(bucket);
    ASSERT_NE(bucket_, nullptr);
    int16_t number = 1;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byAge"), ZrString(""), path_, number, 1), 0);
  }
  // Runs `query` through `host` over the bucket: the answer and the
  // objects delivered, in their order or, with `sort`, sorted.
  int RunQuery(ZrQLocalBucketHost& host, ZrQuery& query, ZrLList& list, bool sort, std::vector<uint32_t>& found) {
    ZrQBucketQuery run(Base(), Base()->GetTypeMgr(), &host, &host, Base()->GetExcept());
    const int answer = run.Query(cls_, &query, nullptr, nullptr, nullptr);
    query.FreeSubQueries();
    found.clear();
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      ZrRef ref;
      list.Get(i, &ref);
      found.push_back(ref.id.low);
    }
    if (sort) std::sort(found.begin(), found.end());
    ForgetLoaded();
    return answer;
  }
  // Runs the query through `host` over the bucket: the answer and the
  // objects delivered, in their order when sorted.
  int Run(ZrQLocalBucketHost& host, ZrLList& list, bool sorted, std::vector<uint32_t>& found) {
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, sorted);
    return RunQuery(host, query, list, !sorted, found);
  }

  // A comparison of member `member` (a 32-bit number): the value and the
  // operator bits (1 equal, 2 less, 4 greater).
  struct Condition {
    unsigned short member;
    int32_t value;
    unsigned short bits;
    bool Holds(int32_t v) const {
      return (v == value && (bits & 1)) || (v < value && (bits & 2)) || (v > value && (bits & 4));
    }
  };
  // Runs the comparisons joined by and through `host` over the bucket: the
  // answer and the objects delivered, sorted.
  int RunJoined(ZrQLocalBucketHost& host, ZrLList& list, const std::vector<Condition>& conditions,
                std::vector<uint32_t>& found) {
    const ZrClassId id(kAged, 0);
    ZrQuery query(ZrPrefixQuery, 0);
    for (size_t i = 1; i < conditions.size(); ++i) query.SetBoolOp(kZrQueryAnd);
    for (const Condition& c : conditions) {
      int32_t value = c.value;
      query.PutMember(id, c.member, kZrTypeLong, 1, &value, c.bits, 1, 0);
    }
    return RunQuery(host, query, list, true, found);
  }
  // The comparisons joined by and deliver `expected` (sorted) through the
  // class's indexes and in the full sequential loop.
  void ExpectAsTheLoop(const std::vector<Condition>& conditions, const std::vector<uint32_t>& expected) {
    ZrLList indexedList, sequentialList;
    ZrQLocalBucketHost indexed(bucket_, Base(), resource_.get(), &indexedList);
    UnindexedHost sequential(bucket_, Base(), resource_.get(), &sequentialList);
    std::vector<uint32_t> byIndex, byLoop;
    ASSERT_EQ(RunJoined(indexed, indexedList, conditions, byIndex), 0);
    ASSERT_EQ(RunJoined(sequential, sequentialList, conditions, byLoop), 0);
    EXPECT_EQ(byLoop, expected);
    EXPECT_EQ(byIndex, expected);
  }

  // The objects a filtered extent's cursor walks from its start, in the
  // walk's order; a walk longer than the extent stops there.
  std::vector<uint32_t> WalkedInOrder(ZrAllSet& extent) {
    std::vector<uint32_t> walked;
    ZrObject* object = nullptr;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0 && walked.size() <= ages_.size();
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      ZrRef ref;
      object->GetRef(ref);
      walked.push_back(ref.id.low);
      extent.Unget(object, nullptr, nullptr);
    }
    return walked;
  }
  // The same, sorted.
  std::vector<uint32_t> Walked(ZrAllSet& extent) {
    std::vector<uint32_t> walked = WalkedInOrder(extent);
    std::sort(walked.begin(), walked.end());
    return walked;
  }

  // A filtered cursor walked from its start and from its end, one match at
  // a time, gives `expected` (sorted) each way and ends with -2005; a walk
  // longer than the extent stops there.
  void ExpectWalkedBothWays(ZrBucketCru* cursor, const std::vector<uint32_t>& expected) {
    for (bool backwards : {false, true}) {
      SCOPED_TRACE(backwards ? "backwards" : "forwards");
      std::vector<uint32_t> walked;
      ZrQListEntry entry(nullptr, ZrRef());
      int ended = bucket_->_FilteredSeek(cursor, 0, backwards ? kZrSeekFromEnd : kZrSeekFromStart, entry, 1, 0,
                                         nullptr, nullptr);
      while (ended == 0 && walked.size() <= ages_.size()) {
        walked.push_back(entry.ref.id.low);
        ended = bucket_->_FilteredSeek(cursor, backwards ? -1 : 1, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr);
      }
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(ended, -2005);
    }
  }

  std::unique_ptr<ZrIdxMemberEntry> pathEntry_;
  ZrIndexTypeMP* path_ = nullptr;    // the class's list owns it
  ZrLocalBucket* bucket_ = nullptr;  // owned by the registry
};

}  // namespace

// The door reports the class's index on age through the B+-tree service:
// the member's index, its entry count and an estimate for a comparison.
TEST_F(IndexedExtentQueries, TheDoorReportsTheBucketsMemberIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 500));
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  EXPECT_EQ(host.HasIndexes(cls_), 1);
  ZrMemberParam* age = nullptr;
  ZrMemberParam* serial = nullptr;
  ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
  ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
  ZrIndexMP* found = nullptr;
  ASSERT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("")), 0);
  EXPECT_EQ(found, path_);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("MIM-Index-Service")), 0);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("verity")), -2005);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, serial->GetMember(), ZrString("")), -2005);
  int error = 0;
  EXPECT_EQ(host.GetIndexCount(path_, error), 500u);
  EXPECT_EQ(error, 0);
  ZrIndexMP* listed = nullptr;
  EXPECT_EQ(host.GetIndexPath(cls_, 0, listed), 0);
  EXPECT_EQ(listed, path_);
  EXPECT_EQ(host.GetIndexPath(cls_, 1, listed), -2005);
}

// 30 <= age < 40, unsorted and sorted by serial: the indexed run and the
// full sequential loop over the same extent deliver the same objects in the
// same order, and the indexed run examines fewer of them.
TEST_F(IndexedExtentQueries, TheIndexedRunFindsWhatTheSequentialLoopFindsExaminingFewer) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10000));
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted by serial" : "unsorted");
    ZrLList indexedList, sequentialList;
    ZrQLocalBucketHost indexed(bucket_, Base(), resource_.get(), &indexedList);
    UnindexedHost sequential(bucket_, Base(), resource_.get(), &sequentialList);
    std::vector<uint32_t> byIndex, byLoop;
    ASSERT_EQ(Run(indexed, indexedList, sorted, byIndex), 0);
    ASSERT_EQ(Run(sequential, sequentialList, sorted, byLoop), 0);
    EXPECT_EQ(byLoop, Expected(sorted));
    EXPECT_EQ(byIndex, byLoop);
    ASSERT_EQ(byLoop.size(), 1000u);
    // The loop examines every object once, on its stored image: none is
    // loaded.
    EXPECT_EQ(sequential.Loads(), 0u);
    EXPECT_EQ(sequential.ImageChecks(), 10000u);
    // At most the objects of the index range are examined.
    EXPECT_LE(indexed.Loads() + indexed.ImageChecks(), byLoop.size());
  }
}

// The extent's query through the set: at level 2 the indexed run prints no
// sequential loop, and the results come in serial order.
TEST_F(IndexedExtentQueries, TheExtentsQueryUsesTheIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 1000));
  TestConfig config;
  config.Set("debug", "query", "2");
  DefaultConfig(&config);
  ZrResetQueryExecSettings();
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  Traced traced;
  EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(Contents(result), Expected());
  const std::string text = traced.Text();
  EXPECT_EQ(text.find("Query does full sequential loop"), std::string::npos) << text;
  EXPECT_NE(text.find("Query found 100 results in "), std::string::npos) << text;
}

// A cursor with a query filter walks and searches only entries that pass
// the filter: the walk over the index range of age visits every entry of
// each key; a key search by identifier on the extent's cursor, and by age
// on a cursor over the index on age, where the entries of one key are
// taken in turn until one passes; a key none of whose entries passes is
// not found.
TEST_F(IndexedExtentQueries, AFilteredCursorWalksAndSearchesOnlyWhatPasses) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  Hold hold(*this);
  {
    SCOPED_TRACE("by identifier");
    AgedExtent extent(Base());
    ASSERT_EQ(extent._Assign(resource_.get()), 0);
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, false);
    ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
    query.FreeSubQueries();
    // The filtered walk visits the range, every entry of each key, also
    // when it starts afresh after an earlier walk (a query naming no class
    // keeps the extent's scope).
    ZrObject* object = nullptr;
    const int firstGet = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
    EXPECT_EQ(firstGet, 0);
    if (firstGet == 0) extent.Unget(object, nullptr, nullptr);
    EXPECT_EQ(Walked(extent), Expected(false));
    ZrObjId inRange(0, 1035, 0), outside(0, 1005, 0);
    EXPECT_EQ(extent.FindKey(kZrTypeObjId, &inRange, 1), 0);
    EXPECT_EQ(extent.FindKey(kZrTypeObjId, &outside, 1), -2026);
    ASSERT_EQ(extent.UnsetFilter(), 0);
    EXPECT_EQ(extent.FindKey(kZrTypeObjId, &outside, 1), 0);
  }
  SCOPED_TRACE("by age");
  // For each age the objects whose serial is below 50.
  std::map<int32_t, std::vector<uint32_t>> passing, all;
  for (auto& [low, a] : ages_) {
    all[a].push_back(low);
    if (serials_[low] < 50) passing[a].push_back(low);
  }
  int32_t some = -1, none = -1;  // an age whose first object fails but another passes; one none passes
  for (auto& [a, objects] : all) {
    const std::vector<uint32_t>& pass = passing[a];
    if (some < 0 && !pass.empty() && pass.front() != objects.front()) some = a;
    if (none < 0 && pass.empty()) none = a;
  }
  ASSERT_GE(some, 0);
  ASSERT_GE(none, 0);
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ASSERT_EQ(extent.SortByIndex(ZrString("byAge"), ZrAscending), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t limit = 50;
  query.PutMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, &limit, 2, 1, 0);
  ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
  query.FreeSubQueries();
  auto search = [&](int32_t age, uint32_t& low) {
    ZrSrchSpec spec;
    spec.type = kZrTypeLong;
    spec.value = &age;
    spec.count = 1;
    ZrObject* object = nullptr;
    const int answer = extent.baseSearch(&object, &spec, 1, 1, nullptr, nullptr);
    low = 0;
    if (object != nullptr) {
      ZrRef ref;
      object->GetRef(ref);
      low = ref.id.low;
      extent.Unget(object, nullptr, nullptr);
    }
    return answer;
  };
  uint32_t low = 0;
  EXPECT_EQ(search(some, low), 0);
  const std::vector<uint32_t>& pass = passing[some];
  EXPECT_NE(std::find(pass.begin(), pass.end(), low), pass.end()) << low;
  EXPECT_EQ(search(none, low), -2026);
  EXPECT_EQ(low, 0u);
}

// A filter 30 <= age < 40 (and one with the lower bound exclusive) on a
// cursor over the index on age walks the range both ways, visiting every
// entry of each key in range, and compares no entry outside it.
TEST_F(IndexedExtentQueries, AFilterOnTheIndexComparesOnlyTheEntriesInItsRange) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  const ZrClassId id(kAged, 0);
  const struct {
    unsigned short lowBits;  // 5 at least, 4 above
    int32_t firstAge;
  } cases[] = {{5, 30}, {4, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lowBits);
    std::vector<uint32_t> expected;
    for (auto& [low, a] : ages_)
      if (a >= c.firstAge && a < 40) expected.push_back(low);
    int error = 0;
    ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, 1);
    ASSERT_NE(cursor, nullptr) << error;
    ZrQuery query(ZrPrefixQuery, 0);
    query.SetBoolOp(kZrQueryAnd);
    int32_t low = 30, high = 40;
    query.PutMember(id, 0, kZrTypeLong, 1, &low, c.lowBits, 1, 0);
    query.PutMember(id, 0, kZrTypeLong, 1, &high, 2, 1, 0);
    uint16_t sorts = 0;
    ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
    query.FreeSubQueries();
    for (bool backwards : {false, true}) {
      SCOPED_TRACE(backwards ? "backwards" : "forwards");
      ZrQFilterStatistic statistic(0, "age");
      std::vector<uint32_t> walked;
      std::vector<int32_t> keys;
      ZrQListEntry entry(nullptr, ZrRef());
      int result = bucket_->_FilteredSeek(cursor, 0, backwards ? kZrSeekFromEnd : kZrSeekFromStart, entry, 1, 0,
                                          nullptr, &statistic);
      while (result == 0 && walked.size() <= expected.size()) {
        walked.push_back(entry.ref.id.low);
        keys.push_back(ages_[entry.ref.id.low]);
        result = bucket_->_FilteredSeek(cursor, backwards ? -1 : 1, kZrSeekFromCurrent, entry, 1, 0, nullptr,
                                        &statistic);
      }
      EXPECT_EQ(result, -2005);
      // The seek that found nothing more left the position on the last
      // match: count 0 from the current entry gives it again.
      ASSERT_FALSE(walked.empty());
      const uint32_t last = walked.back();
      EXPECT_EQ(bucket_->_FilteredSeek(cursor, 0, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr), 0);
      EXPECT_EQ(entry.ref.id.low, last);
      // The index's order, one way or the other.
      EXPECT_TRUE(backwards ? std::is_sorted(keys.rbegin(), keys.rend()) : std::is_sorted(keys.begin(), keys.end()));
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(statistic.compares, expected.size());
      EXPECT_EQ(statistic.hits, expected.size());
    }
    bucket_->DeleteCursor(cursor);
  }
}

namespace {

// A comparison of age: the value and the operator bits (1 equal, 2 less,
// 4 greater).
struct Compare {
  int32_t value;
  unsigned short bits;
};

}  // namespace

// Comparisons of age joined by and: some that the index's range gives
// exactly (the filter may then go unasked on its keys) and some that narrow
// it further (a third comparison, two on one side, an inequality, an empty
// range, inequalities beside another comparison): the indexed run delivers
// what the full sequential loop delivers.
TEST_F(IndexedExtentQueries, ComparisonsOfTheIndexedMemberAgreeWithTheSequentialLoop) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 2000));
  const std::vector<std::vector<Compare>> cases = {
      {{30, 5}, {40, 2}}, {{30, 4}, {40, 3}}, {{40, 2}, {30, 5}},           {{30, 5}, {40, 2}, {35, 6}},
      {{70, 5}},          {{25, 3}},          {{30, 5}, {50, 5}, {60, 2}}, {{30, 5}, {40, 2}, {33, 4}},
      {{30, 4}, {31, 2}}, {{0, 5}, {99, 3}},  {{98, 4}},          {{30, 5}, {35, 6}},
      {{35, 6}, {40, 2}}, {{33, 6}, {35, 6}}, {{35, 6}, {38, 1}},
  };
  for (const auto& compares : cases) {
    std::string name;
    for (const Compare& c : compares) name += std::to_string(c.bits) + ":" + std::to_string(c.value) + " ";
    SCOPED_TRACE(name);
    std::vector<Condition> conditions;
    for (const Compare& c : compares) conditions.push_back({0, c.value, c.bits});
    std::vector<uint32_t> expected;
    for (auto& [low, a] : ages_) {
      bool all = true;
      for (const Condition& c : conditions) all = all && c.Holds(a);
      if (all) expected.push_back(low);
    }
    ExpectAsTheLoop(conditions, expected);
  }
}

// NOT over a comparison of age that keeps its negation (a quantifier, or
// the compare bit 0x8000): the index's range holds the objects the
// comparison excludes, so the plan checks the objects themselves; with and
// without the index the query delivers the objects whose age is not 35.
TEST_F(IndexedExtentQueries, ANegationKeptOutsideAComparisonOfTheIndexedMemberSelectsTheOthers) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 2000));
  const ZrClassId id(kAged, 0);
  std::vector<uint32_t> expected;
  for (auto& [low, a] : ages_)
    if (a != 35) expected.push_back(low);
  ASSERT_EQ(expected.size(), 1980u);
  struct Case {
    const char* name;
    unsigned short compare;
    uint32_t quantCount;
    unsigned short quantMode;
  } cases[] = {{"not age {exists} = 35", 1, 1, 5}, {"not age = 35 with bit 0x8000", 0x8001, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool useIndex : {false, true}) {
      SCOPED_TRACE(useIndex ? "indexed" : "loop");
      ZrLList list;
      ZrQLocalBucketHost indexedHost(bucket_, Base(), resource_.get(), &list);
      UnindexedHost loopHost(bucket_, Base(), resource_.get(), &list);
      ZrQLocalBucketHost& host = useIndex ? indexedHost : static_cast<ZrQLocalBucketHost&>(loopHost);
      ZrQuery query(ZrPrefixQuery, 0);
      query.SetBoolOp(kZrQueryNot);
      int32_t value = 35;
      query.PutMember(id, 0, kZrTypeLong, 1, &value, c.compare, c.quantCount, c.quantMode);
      ZrQBucketQuery plan(Base(), Base()->GetTypeMgr(), &host, &host, Base()->GetExcept());
      EXPECT_EQ(plan.Query(cls_, &query, nullptr, nullptr, nullptr), 0);
      query.FreeSubQueries();
      std::vector<uint32_t> found;
      for (uint32_t i = 0; i < list.GetCount(); ++i) {
        ZrRef ref;
        list.Get(i, &ref);
        found.push_back(ref.id.low);
      }
      std::sort(found.begin(), found.end());
      ForgetLoaded();
      EXPECT_EQ(found, expected);
    }
  }
}

// The extent's filter from a query written in infix order (age < 3 or
// age >= 97, the or between the comparisons): the filtered walk gives the
// objects of both comparisons.
TEST_F(IndexedExtentQueries, AnInfixQueryFiltersTheExtentWithItsWholeCondition) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  Hold hold(*this);
  std::vector<uint32_t> expected;
  for (auto& [low, a] : ages_)
    if (a < 3 || a >= 97) expected.push_back(low);
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrQuery query(ZrInfixQuery, 0);
  int32_t low = 3, high = 97;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &low, 2, 1, 0);
  query.SetBoolOp(kZrQueryOr);
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &high, 5, 1, 0);
  ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(Walked(extent), expected);
}

// The flag of an extent's filter keeps the filter to the extent's own
// order: with it, 30 <= age < 40 on an extent in the order of its objects
// walks them in that order (the index on age does not serve), where
// without it the index on age serves and gives them by age; and a query
// that sorts is refused with -2002 with the flag as without it, since the
// extent's moves could not walk it.
TEST_F(IndexedExtentQueries, TheFilterFlagKeepsTheFilterToTheExtentsOwnOrder) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  Hold hold(*this);
  std::vector<std::pair<int32_t, uint32_t>> byAge;
  for (uint32_t low : Expected(false)) byAge.emplace_back(ages_[low], low);
  std::sort(byAge.begin(), byAge.end());
  std::vector<uint32_t> inAgeOrder;
  for (auto& [a, low] : byAge) inAgeOrder.push_back(low);
  ASSERT_NE(inAgeOrder, Expected(false));
  for (unsigned short flag : {0, 1, 8}) {
    SCOPED_TRACE(flag);
    AgedExtent extent(Base());
    ASSERT_EQ(extent._Assign(resource_.get()), 0);
    {
      ZrQuery sorted(ZrPrefixQuery, 0);
      Range(sorted, true);
      EXPECT_EQ(extent.SetFilter(&sorted, flag, nullptr), -2002);
      sorted.FreeSubQueries();
    }
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, false);
    ASSERT_EQ(extent.SetFilter(&query, flag, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(WalkedInOrder(extent), flag != 0 ? Expected(false) : inAgeOrder);
  }
}

// A move after a key search on a filtered extent goes on from the object
// found, either way: by identifier on an extent in the order of its
// objects whose filter the index on age answers (30 <= age < 40) or the
// extent's own walk answers (serial < 50), and by age on an extent in the
// order of the index on age. A search for a key that no object passing
// the filter holds (held by other objects only, by none, or beyond the
// last key) is not found (-2026) and hands no object back; the extent's
// position stays where the last move left it, and a lookup leaves it too.
TEST_F(IndexedExtentQueries, AMoveAfterAKeySearchGoesOnFromTheObjectFound) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  Hold hold(*this);
  const struct {
    const char* name;
    bool byAge;            // the extent ordered by the index on age, searched by age
    bool serialBelow50;    // the filter serial < 50, else 30 <= age < 40
    int32_t missing[3];    // keys no passing object holds: an age, or an identifier's low word
  } cases[] = {
      {"by identifier, the filter through the index on age", false, false, {1005, 999, 5000}},
      {"by identifier, the filter on the extent's own walk", false, true, {1001, 999, 5000}},
      {"by age, the filter through the index on age", true, false, {5, -1, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgedExtent extent(Base());
    ASSERT_EQ(extent._Assign(resource_.get()), 0);
    if (c.byAge) {
      ASSERT_EQ(extent.SortByIndex(ZrString("byAge"), ZrAscending), 0);
    }
    ZrQuery query(ZrPrefixQuery, 0);
    int32_t limit = 50;
    if (c.serialBelow50) {
      query.PutMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, &limit, 2, 1, 0);
    } else {
      Range(query, false);
    }
    ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
    query.FreeSubQueries();
    // The walk ends where the search does not start; a search by age
    // finds the first object of the age that passes.
    const std::vector<uint32_t> walk = WalkedInOrder(extent);
    ASSERT_GT(walk.size(), 4u);
    size_t k = walk.size() / 2;
    while (c.byAge && k > 1 && ages_[walk[k - 1]] == ages_[walk[k]]) --k;
    int answer = 0;
    auto at = [&](long position, ZrSeekMode mode) {
      ZrObject* object = nullptr;
      answer = extent.baseGet(&object, position, mode, nullptr, nullptr);
      if (answer != 0 || object == nullptr) return 0u;
      ZrRef ref;
      object->GetRef(ref);
      extent.Unget(object, nullptr, nullptr);
      return ref.id.low;
    };
    auto search = [&](int32_t key) {
      if (c.byAge) return extent.FindKey(kZrTypeLong, &key, 1);
      ZrObjId id(0, static_cast<uint32_t>(key), 0);
      return extent.FindKey(kZrTypeObjId, &id, 1);
    };
    const int32_t target = c.byAge ? ages_[walk[k]] : static_cast<int32_t>(walk[k]);
    EXPECT_EQ(search(target), 0);
    EXPECT_EQ(at(0, ZrCURRENT), walk[k]);
    EXPECT_EQ(at(1, ZrCURRENT), walk[k + 1]);
    EXPECT_EQ(at(-1, ZrCURRENT), walk[k]);
    EXPECT_EQ(search(target), 0);
    EXPECT_EQ(at(-1, ZrCURRENT), walk[k - 1]);
    EXPECT_EQ(at(1, ZrCURRENT), walk[k]);
    for (int32_t missing : c.missing) {
      SCOPED_TRACE(missing);
      ZrObject* object = nullptr;
      ZrSrchSpec spec;
      ZrObjId id(0, static_cast<uint32_t>(missing), 0);
      spec.type = c.byAge ? kZrTypeLong : kZrTypeObjId;
      spec.value = c.byAge ? static_cast<void*>(&missing) : static_cast<void*>(&id);
      spec.count = 1;
      EXPECT_EQ(extent.baseSearch(&object, &spec, 1, 1, nullptr, nullptr), -2026);
      EXPECT_EQ(object, nullptr);
      if (object != nullptr) extent.Unget(object, nullptr, nullptr);
      EXPECT_EQ(at(0, ZrCURRENT), walk[k]);
      EXPECT_EQ(at(1, ZrCURRENT), walk[k + 1]);
      EXPECT_EQ(at(-1, ZrCURRENT), walk[k]);
    }
    // A lookup answers through its references alone: the position stays.
    int32_t last = c.byAge ? ages_[walk.back()] : static_cast<int32_t>(walk.back());
    ZrObjId lastId(0, static_cast<uint32_t>(last), 0);
    ZrSrchSpec key;
    key.type = c.byAge ? kZrTypeLong : kZrTypeObjId;
    key.value = c.byAge ? static_cast<void*>(&last) : static_cast<void*>(&lastId);
    key.count = 1;
    ZrSearchCriteria criteria;
    criteria.keys = &key;
    ZrOnDemandSet looked(ZrSET_C, Base(), 0);
    EXPECT_EQ(extent.Lookup(1, &criteria, &looked), 0);
    EXPECT_EQ(at(1, ZrCURRENT), walk[k + 1]);
  }
}

// Comparisons of age joined by or whose ranges on the index overlap, touch
// or nest: the filtered cursor gives every object once, both ways.
TEST_F(IndexedExtentQueries, RangesJoinedByOrGiveEachObjectOnce) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  const ZrClassId id(kAged, 0);
  const struct {
    const char* name;
    std::vector<Compare> compares;
    std::function<bool(int32_t)> keep;
  } cases[] = {
      {"age < 50 or age >= 40", {{50, 2}, {40, 5}}, [](int32_t a) { return a < 50 || a >= 40; }},
      {"age < 60 or age < 20", {{60, 2}, {20, 2}}, [](int32_t a) { return a < 60; }},
      {"age <= 50 or age >= 50", {{50, 3}, {50, 5}}, [](int32_t) { return true; }},
      {"age > 70 or age == 80 or age < 10", {{70, 4}, {80, 1}, {10, 2}},
       [](int32_t a) { return a > 70 || a < 10; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> expected;
    for (auto& [low, a] : ages_)
      if (c.keep(a)) expected.push_back(low);
    int error = 0;
    ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, 1);
    ASSERT_NE(cursor, nullptr) << error;
    ZrQuery query(ZrPrefixQuery, 0);
    for (size_t k = 1; k < c.compares.size(); ++k) query.SetBoolOp(kZrQueryOr);
    std::vector<int32_t> values;
    for (const Compare& compare : c.compares) values.push_back(compare.value);
    for (size_t k = 0; k < c.compares.size(); ++k)
      query.PutMember(id, 0, kZrTypeLong, 1, &values[k], c.compares[k].bits, 1, 0);
    uint16_t sorts = 0;
    ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
    query.FreeSubQueries();
    ExpectWalkedBothWays(cursor, expected);
    bucket_->DeleteCursor(cursor);
  }
}

namespace {

// Refuses the class to every client: no object of it may be read.
class ReadRefused : public ZrClassRightsLoader {
 public:
  ReadRefused() : previous_(ZrSetClassRightsLoader(this)) {}
  ~ReadRefused() override { ZrSetClassRightsLoader(previous_); }
  int Load(ZrTransactionResource*, ZrLocalBucket*, ZrClassAccessEntry&) override { return -2310; }

 private:
  ZrClassRightsLoader* previous_;
};

}  // namespace

// With user authorisation on and the class's objects not readable by the
// user, 30 <= age < 40 and serial < 1000 (checked on each object the index
// finds), by index, by the full loop and over a list of references: the
// objects are skipped with the warning 2310 and the query goes on.
TEST_F(IndexedExtentQueries, ObjectsTheUserMayNotReadAreSkippedWithWarning2310) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 2000));
  const uint16_t flags = db_->Admin()->GetFlags();
  db_->Admin()->SetFlags(static_cast<uint16_t>(flags | ZR_ADMIN_AUTHORIZATION));
  ReadRefused refused;
  auto write = [](ZrQuery& query) {
    query.SetBoolOp(kZrQueryAnd);
    Range(query, false);
    int32_t limit = 1000;
    query.PutMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, &limit, 2, 1, 0);
  };
  std::vector<ZrRef> source;
  for (auto& [low, a] : ages_)
    if (a >= 30 && a < 40) source.push_back(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0)));
  struct Case {
    const char* name;
    bool indexed;
    bool overList;
  } cases[] = {{"by index", true, false}, {"full loop", false, false}, {"list of references", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrLList list;
    ZrQLocalBucketHost indexedHost(bucket_, Base(), resource_.get(), &list);
    UnindexedHost loopHost(bucket_, Base(), resource_.get(), &list);
    ZrQLocalBucketHost& host = c.indexed ? indexedHost : static_cast<ZrQLocalBucketHost&>(loopHost);
    ZrQuery query(ZrPrefixQuery, 0);
    write(query);
    ZrQBucketQuery run(Base(), Base()->GetTypeMgr(), &host, &host, Base()->GetExcept());
    const int answer = c.overList ? run.SubQuery(source, cls_, &query, nullptr, nullptr, nullptr)
                                  : run.Query(cls_, &query, nullptr, nullptr, nullptr);
    query.FreeSubQueries();
    EXPECT_EQ(answer, 2310);
    EXPECT_EQ(list.GetCount(), 0u);
    // The index's objects were asked for, one by one.
    if (c.indexed) {
      EXPECT_GT(indexedHost.Loads(), 0u);
    }
    ForgetLoaded();
  }
  db_->Admin()->SetFlags(flags);
}

namespace {

// Class Aged with a reference member owner (object i refers to object
// 1000 + i % 5) and its index byOwner (2) beside byAge.
class ReferringExtentQueries : public IndexedExtentQueries {
 protected:
  void AddMembers() override { AddTypeMember(cls_, "owner", kZrTypeRef); }
  void AddIndexes() override {
    IndexedExtentQueries::AddIndexes();
    ZrMemberParam* owner = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(owner, 3, ZrSTART), 0);
    ASSERT_STREQ(owner->GetMember()->GetName().StrGet(), "owner");
    ownerPath_ = AddMemberIndex(cls_, Dict(), owner->GetMember(), "byOwner", 2, ownerEntry_);
    ASSERT_NE(ownerPath_, nullptr);
  }
  void OpenBucket() override {
    IndexedExtentQueries::OpenBucket();
    int16_t number = 2;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byOwner"), ZrString(""), ownerPath_, number, 1), 0);
  }
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* owner = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(owner, 3, ZrSTART), 0);
    const ZrRef target = Owner(1000 + i % 5);
    std::memcpy(instance.room + owner->GetOffset(), &target, sizeof target);
  }
  static ZrRef Owner(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0)); }

  std::unique_ptr<ZrIdxMemberEntry> ownerEntry_;
  ZrIndexTypeMP* ownerPath_ = nullptr;  // the class's list owns it
};

}  // namespace

// The objects that refer to a target through the reference index: every
// entry of the target's key and no other; a target nobody refers to gives
// none.
TEST_F(ReferringExtentQueries, TheReferringObjectsComeFromTheReferenceIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 50));
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  ZrQPNode node(nullptr, nullptr, &host, ownerPath_);
  struct Case {
    uint32_t target;
    size_t referring;
  } cases[] = {{1000, 10}, {1002, 10}, {1004, 10}, {1005, 0}, {999, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<ZrRef> referring;
    ASSERT_EQ(host.SeekReferring(&node, Owner(c.target), referring), 0);
    std::vector<uint32_t> found;
    for (const ZrRef& ref : referring) found.push_back(ref.id.low);
    std::sort(found.begin(), found.end());
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 50; ++i)
      if (1000 + i % 5 == c.target) expected.push_back(1000 + i);
    EXPECT_EQ(found.size(), c.referring);
    EXPECT_EQ(found, expected);
  }
  ZrQPNode unindexed(nullptr, nullptr, &host, nullptr);
  std::vector<ZrRef> none;
  EXPECT_EQ(host.SeekReferring(&unindexed, Owner(1000), none), -5103);
}

// A filter on the extent's cursor over age and owner, both indexed,
// joined by and (30 <= age < 40 and owner = 1001): the filtered walk gives
// each passing object once.
TEST_F(ReferringExtentQueries, AFilterOverTwoIndexesJoinedByAndGivesEachObjectOnce) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  Hold hold(*this);
  const ZrClassId id(kAged, 0);
  std::vector<uint32_t> expected;
  for (auto& [low, a] : ages_)
    if (a >= 30 && a < 40 && 1000 + (low - 1000) % 5 == 1001) expected.push_back(low);
  ASSERT_FALSE(expected.empty());
  for (bool ownerFirst : {false, true}) {
    SCOPED_TRACE(ownerFirst ? "owner first" : "age first");
    AgedExtent extent(Base());
    ASSERT_EQ(extent._Assign(resource_.get()), 0);
    ZrQuery query(ZrPrefixQuery, 0);
    query.SetBoolOp(kZrQueryAnd);
    const ZrRef target = Owner(1001);
    if (ownerFirst) query.PutMember(id, 3, kZrTypeRef, 1, &target, 1, 1, 0);
    Range(query, false);
    if (!ownerFirst) query.PutMember(id, 3, kZrTypeRef, 1, &target, 1, 1, 0);
    ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(Walked(extent), expected);
  }
}

namespace {

// The object number i's name: unique, in an order unlike age and serial,
// some longer than others.
std::string NameOf(uint32_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "n%05u", (i * 3001) % 10000);
  return i % 3 == 0 ? std::string(text) + "-tail" : std::string(text);
}

constexpr unsigned short kName = 3;  // after age, serial and the seal

// Class Aged with a string member name, with the index byAge on age
// (parameter true) or without any index.
class NamedExtentQueries : public IndexedExtentQueries, public testing::WithParamInterface<bool> {
 protected:
  void AddMembers() override {
    AddTypeMember(cls_, "name", kZrTypeString);
    DestroyStringWithObjects(kName);
  }
  void AddIndexes() override {
    if (GetParam()) IndexedExtentQueries::AddIndexes();
  }
  void OpenBucket() override {
    if (GetParam()) return IndexedExtentQueries::OpenBucket();
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
  }
  // The room holds a bitwise view of a string the fixture keeps, so that
  // the store reads it and nothing in the room needs destroying.
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* name = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(name, kName, ZrSTART), 0);
    names_.push_back(std::make_unique<ZrString>(NameOf(i).c_str()));
    ASSERT_LE(name->GetOffset() + sizeof(ZrString), sizeof instance.room);
    std::memcpy(instance.room + name->GetOffset(), static_cast<void*>(names_.back().get()), sizeof(ZrString));
  }
  // 30 <= age < 40 sorted by name, through the extent's query at trace
  // level `level`: the answer, the objects in the result set's order and
  // the trace.
  int Run(const char* level, std::vector<uint32_t>& found, std::string& text) {
    TestConfig config;
    config.Set("debug", "query", level);
    DefaultConfig(&config);
    ZrResetQueryExecSettings();
    AgedExtent extent(Base());
    EXPECT_EQ(extent._Assign(resource_.get()), 0);
    ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
    EXPECT_EQ(result._Assign(resource_.get()), 0);
    Hold hold(*this);
    ZrQuery query(ZrPrefixQuery, 0);
    query.SetBoolOp(kZrQueryAnd);
    Range(query, false);
    query.PutSortMember(ZrClassId(kAged, 0), kName, kZrTypeString, 1, ZrAscending, -1, -1, 0);
    Traced traced;
    const int answer = extent.Query(&query, &result, nullptr, nullptr, nullptr);
    query.FreeSubQueries();
    found = Contents(result);
    text = traced.Text();
    DefaultConfig(nullptr);
    ZrResetQueryExecSettings();
    return answer;
  }
  // The objects of the range in name order.
  std::vector<uint32_t> ByName() {
    std::vector<std::pair<std::string, uint32_t>> named;
    for (auto& [low, a] : ages_)
      if (a >= 30 && a < 40) named.push_back({NameOf(low - 1000), low});
    std::sort(named.begin(), named.end());
    std::vector<uint32_t> out;
    for (auto& n : named) out.push_back(n.second);
    return out;
  }

  std::vector<std::unique_ptr<ZrString>> names_;
};

}  // namespace

// 30 <= age < 40 sorted by name over 10,000 stored objects through the
// extent's query: with the index on age and without any index the result
// set holds the same 1,000 objects in name order. At level 2 only the
// run without index prints the full sequential loop; at level 1 both
// print the summary line.
TEST_P(NamedExtentQueries, TheExtentsQueryGivesTheSameOrderedResultsWithAndWithoutTheIndex) {
  const bool indexed = GetParam();
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10000));
  const std::vector<uint32_t> expected = ByName();
  ASSERT_EQ(expected.size(), 1000u);
  std::vector<uint32_t> found;
  std::string text;
  ASSERT_EQ(Run("2", found, text), 0);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(text.find("Query does full sequential loop") != std::string::npos, !indexed) << text;
  ASSERT_EQ(Run("1", found, text), 0);
  EXPECT_EQ(found, expected);
  EXPECT_NE(text.find("Query found 1000 results in "), std::string::npos) << text;
  EXPECT_EQ(text.find("Query does full sequential loop"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(IndexOnAge, NamedExtentQueries, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Indexed" : "Unindexed");
                         });


namespace {

// Class Aged with the index byAge (1) on age and bySerial (2) on serial.
class TwoIndexedExtentQueries : public IndexedExtentQueries {
 protected:
  void AddIndexes() override {
    IndexedExtentQueries::AddIndexes();
    ZrMemberParam* serial = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
    serialPath_ = AddMemberIndex(cls_, Dict(), serial->GetMember(), "bySerial", 2, serialEntry_);
    ASSERT_NE(serialPath_, nullptr);
  }
  void OpenBucket() override {
    IndexedExtentQueries::OpenBucket();
    int16_t number = 2;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("bySerial"), ZrString(""), serialPath_, number, 1), 0);
  }

  std::unique_ptr<ZrIdxMemberEntry> serialEntry_;
  ZrIndexTypeMP* serialPath_ = nullptr;  // the class's list owns it
};

}  // namespace

// age < 50 or serial < 50, each answered by its own index: the filtered
// cursor walks the ranges of both indexes and gives an object both hold
// once, both ways, and so does the extent's filter.
TEST_F(TwoIndexedExtentQueries, ConditionsOnTwoIndexesJoinedByOrGiveEachObjectOnce) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  const ZrClassId id(kAged, 0);
  std::vector<uint32_t> expected;
  for (auto& [low, a] : ages_)
    if (a < 50 || serials_[low] < 50) expected.push_back(low);
  int32_t fifty = 50;
  auto build = [&](ZrQuery& query) {
    query.PutMember(id, 0, kZrTypeLong, 1, &fifty, 2, 1, 0);
    query.SetBoolOp(kZrQueryOr);
    query.PutMember(id, 1, kZrTypeLong, 1, &fifty, 2, 1, 0);
  };
  int error = 0;
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, 1);
  ASSERT_NE(cursor, nullptr) << error;
  {
    ZrQuery query(ZrInfixQuery, 0);
    build(query);
    uint16_t sorts = 0;
    ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
    query.FreeSubQueries();
  }
  ExpectWalkedBothWays(cursor, expected);
  bucket_->DeleteCursor(cursor);
  Hold hold(*this);
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrQuery query(ZrInfixQuery, 0);
  build(query);
  ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(Walked(extent), expected);
}

namespace {

// Class Aged with a 32-bit member extra = i % 7 behind the seal and, beside
// byAge, the compound index byAgeSerialExtra (2) over age, serial and extra.
class CompoundExtentQueries : public IndexedExtentQueries {
 protected:
  static constexpr unsigned short kExtra = 3;
  void AddMembers() override { AddLong(cls_, "extra"); }
  void AddIndexes() override {
    IndexedExtentQueries::AddIndexes();
    const unsigned short members[] = {0, 1, kExtra};
    auto* key = new ZrIdxCompoundEntry(Dict(), nullptr, ZrNoSurrTuple);
    compound_ = new ZrIndexCompoundMP(cls_, nullptr);
    entry_.reset(new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple));
    entry_->SetIndexName(ZrString("byAgeSerialExtra"));
    for (unsigned short m : members) {
      ZrMemberParam* param = nullptr;
      ASSERT_EQ(cls_->GetMemberParam(param, m, ZrSTART), 0);
      auto* part = new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple);
      part->SetMemberName(param->GetMember()->GetName());
      key->Append(part);
      auto* component = new ZrIndexTypeMP(cls_, compound_, 0);
      component->SetIdxEntry(entry_.get());
      component->SetLogicalIndexNumber(2);
      ASSERT_EQ(component->Link(cls_, param->GetMember()), 0);
      ASSERT_EQ(component->SetKeyLength(0), 0);
      ASSERT_EQ(compound_->AddSubPath(component), 0);
    }
    auto* definition = new ZrIdxDesc(Dict(), nullptr, ZrNoSurrTuple);
    definition->SetClassName(cls_->GetName());
    definition->SetIndexName(ZrString("byAgeSerialExtra"));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(Dict(), nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byAgeSerialExtra"));
    index->SetDesc(definition);
    cls_->AppendIdxDesc(index);
    compound_->SetIdxEntry(entry_.get());
    compound_->SetLogicalIndexNumber(2);
    compound_->SetKeyLengthValue(12);
    cls_->InsertIndexMP(compound_);
  }
  void OpenBucket() override {
    IndexedExtentQueries::OpenBucket();
    int16_t number = 2;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byAgeSerialExtra"), ZrString(""), compound_, number, 1), 0);
  }
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* extra = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(extra, kExtra, ZrSTART), 0);
    const int32_t value = static_cast<int32_t>(i % 7);
    std::memcpy(instance.room + extra->GetOffset(), &value, sizeof value);
  }

  std::unique_ptr<ZrIdxMemberEntry> entry_;
  ZrIndexCompoundMP* compound_ = nullptr;  // the class's list owns it
};

}  // namespace

// Conditions on age joined by and with conditions on the compound index's
// later components (serial, next to it, or extra behind an unconstrained
// serial) run through the compound index, which tests each later one on
// its own part of every key in age's range: the indexed run delivers
// exactly what the full sequential loop delivers.
TEST_F(CompoundExtentQueries, ConditionsOnLaterComponentsAreTestedOnTheirPartOfTheKey) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 2000));
  const std::vector<std::vector<Condition>> cases = {
      {{0, 3, 1}, {1, 1000, 4}}, {{0, 3, 1}, {1, 1000, 3}}, {{0, 95, 5}, {1, 500, 2}},
      {{0, 3, 1}, {kExtra, 2, 1}}, {{0, 7, 1}, {1, 200, 4}, {kExtra, 4, 2}}, {{0, 50, 2}, {kExtra, 6, 1}},
  };
  for (const auto& conditions : cases) {
    std::string name;
    for (const Condition& c : conditions)
      name += std::to_string(c.member) + ":" + std::to_string(c.bits) + ":" + std::to_string(c.value) + " ";
    SCOPED_TRACE(name);
    std::vector<uint32_t> expected;
    for (auto& [low, a] : ages_) {
      const int32_t values[] = {a, serials_[low], 0, static_cast<int32_t>((low - 1000) % 7)};
      bool all = true;
      for (const Condition& c : conditions) all = all && c.Holds(values[c.member]);
      if (all) expected.push_back(low);
    }
    EXPECT_FALSE(expected.empty());
    ExpectAsTheLoop(conditions, expected);
  }
}

namespace {

// A condition over age (member 0, indexed) and serial (member 1, not):
// a comparison, or not, and, or over the operands.
struct Cond {
  char op;  // 'c' comparison, '!' not, '&' and, '|' or
  unsigned short member = 0;
  int32_t value = 0;
  unsigned short bits = 0;  // 1 equal, 2 less, 4 greater
  std::vector<Cond> operands;

  bool Holds(int32_t age, int32_t serial) const {
    switch (op) {
      case 'c': {
        const int32_t v = member == 0 ? age : serial;
        return (v == value && (bits & 1)) || (v < value && (bits & 2)) || (v > value && (bits & 4));
      }
      case '!':
        return !operands[0].Holds(age, serial);
      case '&':
        for (const Cond& c : operands)
          if (!c.Holds(age, serial)) return false;
        return true;
      default:
        for (const Cond& c : operands)
          if (c.Holds(age, serial)) return true;
        return false;
    }
  }
  // Comparisons joined by and only, some on age and none of those an
  // inequality: the index answers them by one range, walked in its order
  // (the ranges of an or are walked one after the other, and a condition
  // the index does not answer walks the extent in its own order).
  bool OneRange() const {
    if (op == 'c') return member == 0 && bits != 6;
    if (op != '&') return false;
    bool onAge = false;
    for (const Cond& c : operands) {
      if (c.op == 'c' && c.member != 0) continue;
      if (!c.OneRange()) return false;
      onAge = true;
    }
    return onAge;
  }
  // Written into a query in prefix order.
  void Put(ZrQuery& query) const {
    if (op == 'c') {
      int32_t v = value;
      query.PutMember(ZrClassId(kAged, 0), member, kZrTypeLong, 1, &v, bits, 1, 0);
      return;
    }
    if (op == '!') {
      query.SetBoolOp(kZrQueryNot);
    } else {
      for (size_t i = 1; i < operands.size(); ++i) query.SetBoolOp(op == '&' ? kZrQueryAnd : kZrQueryOr);
    }
    for (const Cond& c : operands) c.Put(query);
  }
};

Cond Age(unsigned short bits, int32_t value) { return Cond{'c', 0, value, bits, {}}; }
Cond Serial(unsigned short bits, int32_t value) { return Cond{'c', 1, value, bits, {}}; }
Cond And(std::vector<Cond> operands) { return Cond{'&', 0, 0, 0, std::move(operands)}; }
Cond Or(std::vector<Cond> operands) { return Cond{'|', 0, 0, 0, std::move(operands)}; }
Cond Not(Cond operand) { return Cond{'!', 0, 0, 0, {std::move(operand)}}; }

constexpr unsigned short kEq = 1, kLt = 2, kLe = 3, kGt = 4, kGe = 5, kNe = 6;

// 400 objects whose ages a fixed seed draws from the ends of the type, the
// byte boundaries of the key image and a small band of signed values, so
// that many repeat; serial as the fixture stores it.
class DrawnAgeQueries : public IndexedExtentQueries {
 protected:
  static constexpr uint32_t kCount = 400;
  void SetUp() override {
    static const int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -65536, -256, -129, -128, -1, 0, 1,
                                     127,       128,           255,    256,  65535, 65536, INT32_MAX - 1, INT32_MAX};
    std::mt19937 draw(4711);
    for (uint32_t i = 0; i < kCount; ++i)
      drawn_.push_back(draw() % 3 == 0 ? kEdges[draw() % (sizeof kEdges / sizeof kEdges[0])]
                                       : static_cast<int32_t>(draw() % 41) - 20);
    IndexedExtentQueries::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, kCount));
    for (uint32_t i = 0; i < kCount; ++i) ages_[1000 + i] = drawn_[i];
  }
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* age = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    std::memcpy(instance.room + age->GetOffset(), &drawn_[i], sizeof(int32_t));
  }
  std::vector<uint32_t> Expected(const Cond& c) {
    std::vector<uint32_t> out;
    for (auto& [low, a] : ages_)
      if (c.Holds(a, serials_[low])) out.push_back(low);
    return out;
  }
  // The ages of `objects`, in their order.
  std::vector<int32_t> AgesOf(const std::vector<uint32_t>& objects) {
    std::vector<int32_t> out;
    for (uint32_t low : objects) out.push_back(ages_[low]);
    return out;
  }

  std::vector<int32_t> drawn_;
};

// The table of conditions: on the indexed member alone at the type's ends
// and across zero, ranges open and closed on either side, empty ranges,
// several bounds on the member merged, or, not, and both members together.
std::vector<std::pair<const char*, Cond>> DrawnCases() {
  return {
      {"age = 0", Age(kEq, 0)},
      {"age = -1", Age(kEq, -1)},
      {"age = min", Age(kEq, INT32_MIN)},
      {"age = max", Age(kEq, INT32_MAX)},
      {"age <> 0", Age(kNe, 0)},
      {"age <> min", Age(kNe, INT32_MIN)},
      {"age <> max", Age(kNe, INT32_MAX)},
      {"age < 0", Age(kLt, 0)},
      {"age <= 0", Age(kLe, 0)},
      {"age > 0", Age(kGt, 0)},
      {"age >= 0", Age(kGe, 0)},
      {"age < -128", Age(kLt, -128)},
      {"age > -129", Age(kGt, -129)},
      {"age >= 128", Age(kGe, 128)},
      {"age > 255", Age(kGt, 255)},
      {"age <= 65535", Age(kLe, 65535)},
      {"age < min", Age(kLt, INT32_MIN)},
      {"age <= min", Age(kLe, INT32_MIN)},
      {"age > min", Age(kGt, INT32_MIN)},
      {"age >= min", Age(kGe, INT32_MIN)},
      {"age < max", Age(kLt, INT32_MAX)},
      {"age <= max", Age(kLe, INT32_MAX)},
      {"age > max", Age(kGt, INT32_MAX)},
      {"age >= max", Age(kGe, INT32_MAX)},
      {"-20 <= age <= 20", And({Age(kGe, -20), Age(kLe, 20)})},
      {"-20 < age < 20", And({Age(kGt, -20), Age(kLt, 20)})},
      {"-5 <= age < 5", And({Age(kGe, -5), Age(kLt, 5)})},
      {"-5 < age <= 5", And({Age(kGt, -5), Age(kLe, 5)})},
      {"upper first: age < 5 and age >= -5", And({Age(kLt, 5), Age(kGe, -5)})},
      {"min < age < max", And({Age(kGt, INT32_MIN), Age(kLt, INT32_MAX)})},
      {"min <= age <= -1", And({Age(kGe, INT32_MIN), Age(kLe, -1)})},
      {"1 <= age <= max", And({Age(kGe, 1), Age(kLe, INT32_MAX)})},
      {"-129 < age < 128", And({Age(kGt, -129), Age(kLt, 128)})},
      {"-65536 <= age <= 65536", And({Age(kGe, -65536), Age(kLe, 65536)})},
      {"empty: 5 < age < 5", And({Age(kGt, 5), Age(kLt, 5)})},
      {"empty: 6 <= age <= 5", And({Age(kGe, 6), Age(kLe, 5)})},
      {"empty: 5 < age < 6", And({Age(kGt, 5), Age(kLt, 6)})},
      {"empty: age = 5 and age = 6", And({Age(kEq, 5), Age(kEq, 6)})},
      {"empty: age = 5 and age > 5", And({Age(kEq, 5), Age(kGt, 5)})},
      {"empty: age > max and age < min", And({Age(kGt, INT32_MAX), Age(kLt, INT32_MIN)})},
      {"merged: age > -10, > 3, < 100, <= 12",
       And({Age(kGt, -10), Age(kGt, 3), Age(kLt, 100), Age(kLe, 12)})},
      {"merged: age >= 3, > 3, <= 12, < 12", And({Age(kGe, 3), Age(kGt, 3), Age(kLe, 12), Age(kLt, 12)})},
      {"merged: age > 3, >= 3, < 12, <= 12", And({Age(kGt, 3), Age(kGe, 3), Age(kLt, 12), Age(kLe, 12)})},
      {"merged: age = 7, >= 7, <= 7", And({Age(kEq, 7), Age(kGe, 7), Age(kLe, 7)})},
      {"merged: age <= 7 and age >= 7", And({Age(kLe, 7), Age(kGe, 7)})},
      {"merged: -3 <= age <= 3, age <> 0", And({Age(kGe, -3), Age(kLe, 3), Age(kNe, 0)})},
      {"merged: age < 0 and age > min", And({Age(kLt, 0), Age(kGt, INT32_MIN)})},
      {"age < -100 or age > 100", Or({Age(kLt, -100), Age(kGt, 100)})},
      {"age <= -1 or age >= 1", Or({Age(kLe, -1), Age(kGe, 1)})},
      {"age = min or age = max or age = 0", Or({Age(kEq, INT32_MIN), Age(kEq, INT32_MAX), Age(kEq, 0)})},
      {"overlapping ors", Or({And({Age(kGe, -10), Age(kLe, 10)}), And({Age(kGe, 5), Age(kLe, 300)})})},
      {"ors apart", Or({And({Age(kGe, -10), Age(kLt, 0)}), And({Age(kGt, 0), Age(kLe, 10)})})},
      {"or of an empty range", Or({And({Age(kGt, 5), Age(kLt, 5)}), Age(kEq, -1)})},
      {"not -10 <= age <= 10", Not(And({Age(kGe, -10), Age(kLe, 10)}))},
      {"not age < 0", Not(Age(kLt, 0))},
      {"not (age = 0 or age = -1)", Not(Or({Age(kEq, 0), Age(kEq, -1)}))},
      {"age < 0 and serial < 200", And({Age(kLt, 0), Serial(kLt, 200)})},
      {"-1 <= age <= 1 and serial <> 7", And({Age(kGe, -1), Age(kLe, 1), Serial(kNe, 7)})},
      {"age > 10 or serial >= 350", Or({Age(kGt, 10), Serial(kGe, 350)})},
      {"(age < -5 or age > 5) and (serial < 50 or serial > 300)",
       And({Or({Age(kLt, -5), Age(kGt, 5)}), Or({Serial(kLt, 50), Serial(kGt, 300)})})},
      {"age >= 0 and not (age > 20 and serial < 100)",
       And({Age(kGe, 0), Not(And({Age(kGt, 20), Serial(kLt, 100)}))})},
      {"merged: age >= 5 and age <> 5", And({Age(kGe, 5), Age(kNe, 5)})},
      {"merged: age <= 5 and age <> 5", And({Age(kLe, 5), Age(kNe, 5)})},
      {"age <> 5 and age <> 6", And({Age(kNe, 5), Age(kNe, 6)})},
      {"empty: age = 5 and age <> 5", And({Age(kEq, 5), Age(kNe, 5)})},
      {"merged: age <> 5 and age = 6", And({Age(kNe, 5), Age(kEq, 6)})},
      {"empty: age < 3 and age > 7", And({Age(kLt, 3), Age(kGt, 7)})},
      {"merged: age < 7 and age > 3", And({Age(kLt, 7), Age(kGt, 3)})},
      {"merged: age <= -1 and age < 0", And({Age(kLe, -1), Age(kLt, 0)})},
      {"not (3 < age < 7)", Not(And({Age(kGt, 3), Age(kLt, 7)}))},
      {"serial > 10 and serial > 200", And({Serial(kGt, 10), Serial(kGt, 200)})},
      {"10 < serial < 200 and age >= 0", And({Serial(kGt, 10), Serial(kLt, 200), Age(kGe, 0)})},
      {"age < 0 or age < -5", Or({Age(kLt, 0), Age(kLt, -5)})},
      {"age >= 0 or age <= 0", Or({Age(kGe, 0), Age(kLe, 0)})},
      {"(age < 0 or age > 10) and age < 20", And({Or({Age(kLt, 0), Age(kGt, 10)}), Age(kLt, 20)})},
      {"age > -3 and (age = -2 or age = 5 or age = -10)",
       And({Age(kGt, -3), Or({Age(kEq, -2), Age(kEq, 5), Age(kEq, -10)})})},
      {"three overlapping ors", Or({And({Age(kGt, 0), Age(kLt, 10)}), And({Age(kGt, 5), Age(kLt, 15)}), Age(kEq, 7)})},
      {"min <= age <= max", And({Age(kGe, INT32_MIN), Age(kLe, INT32_MAX)})},
      {"empty: max - 1 < age < max", And({Age(kGt, INT32_MAX - 1), Age(kLt, INT32_MAX)})},
      {"age = 3 or serial = 3", Or({Age(kEq, 3), Serial(kEq, 3)})},
      {"age = 3 and age = 3", And({Age(kEq, 3), Age(kEq, 3)})},
      {"serial < 100 and age >= -20 and serial > 10 and age < 20",
       And({Serial(kLt, 100), Age(kGe, -20), Serial(kGt, 10), Age(kLt, 20)})},
  };
}

}  // namespace

// Every condition of the table runs through the index on age and in the
// full sequential loop, unsorted and sorted by age either way, and as a
// filter on the extent's cursor, on a cursor over the index on age
// (ascending and descending) and on a bucket cursor walked both ways: each
// gives the objects the stored values select, the sorted runs and the
// walk of one range of the index in the signed order of age.
TEST_F(DrawnAgeQueries, EveryPathSelectsWhatTheStoredValuesSelect) {
  Hold hold(*this);
  const ZrClassId id(kAged, 0);
  for (const auto& [name, cond] : DrawnCases()) {
    SCOPED_TRACE(name);
    const std::vector<uint32_t> expected = Expected(cond);
    for (int sort : {0, 1, 2}) {
      SCOPED_TRACE(sort == 0 ? "unsorted" : sort == 1 ? "by age ascending" : "by age descending");
      for (bool useIndex : {true, false}) {
        SCOPED_TRACE(useIndex ? "indexed" : "loop");
        ZrLList list;
        ZrQLocalBucketHost indexedHost(bucket_, Base(), resource_.get(), &list);
        UnindexedHost loopHost(bucket_, Base(), resource_.get(), &list);
        ZrQLocalBucketHost& host = useIndex ? indexedHost : static_cast<ZrQLocalBucketHost&>(loopHost);
        ZrQuery query(ZrPrefixQuery, 0);
        if (sort != 0) query.SetBoolOp(kZrQueryAnd);
        cond.Put(query);
        if (sort != 0) query.PutSortMember(id, 0, kZrTypeLong, 1, sort == 1 ? ZrAscending : ZrDescending, -1, -1, 0);
        std::vector<uint32_t> found;
        ASSERT_EQ(RunQuery(host, query, list, false, found), 0);
        if (sort != 0) {
          const std::vector<int32_t> ages = AgesOf(found);
          if (sort == 1) {
            EXPECT_TRUE(std::is_sorted(ages.begin(), ages.end()));
          } else {
            EXPECT_TRUE(std::is_sorted(ages.rbegin(), ages.rend()));
          }
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
      }
    }
    {
      SCOPED_TRACE("extent filter");
      AgedExtent extent(Base());
      ASSERT_EQ(extent._Assign(resource_.get()), 0);
      ZrQuery query(ZrPrefixQuery, 0);
      cond.Put(query);
      ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
      query.FreeSubQueries();
      EXPECT_EQ(Walked(extent), expected);
    }
    for (ZrSortOp order : {ZrAscending, ZrDescending}) {
      SCOPED_TRACE(order == ZrAscending ? "filter on the index on age" : "filter on the index on age, descending");
      AgedExtent extent(Base());
      ASSERT_EQ(extent._Assign(resource_.get()), 0);
      ASSERT_EQ(extent.SortByIndex(ZrString("byAge"), order), 0);
      ZrQuery query(ZrPrefixQuery, 0);
      cond.Put(query);
      ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
      query.FreeSubQueries();
      std::vector<uint32_t> walked = WalkedInOrder(extent);
      const std::vector<int32_t> ages = AgesOf(walked);
      if (cond.OneRange()) {
        EXPECT_TRUE(order == ZrAscending ? std::is_sorted(ages.begin(), ages.end())
                                         : std::is_sorted(ages.rbegin(), ages.rend()));
      }
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected);
    }
    {
      SCOPED_TRACE("bucket cursor filter");
      int error = 0;
      ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, 1);
      ASSERT_NE(cursor, nullptr) << error;
      ZrQuery query(ZrPrefixQuery, 0);
      cond.Put(query);
      uint16_t sorts = 0;
      ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
      query.FreeSubQueries();
      if (expected.empty()) {
        ZrQListEntry entry(nullptr, ZrRef());
        EXPECT_EQ(bucket_->_FilteredSeek(cursor, 0, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr), -2005);
        EXPECT_EQ(bucket_->_FilteredSeek(cursor, 0, kZrSeekFromEnd, entry, 1, 0, nullptr, nullptr), -2005);
      } else {
        ExpectWalkedBothWays(cursor, expected);
      }
      bucket_->DeleteCursor(cursor);
    }
    ForgetLoaded();
  }
}

// A range selected on the index on age, ascending or descending, bounds
// at the type's ends and across zero, inclusive or not on either side,
// walked from either end: the objects whose age lies within it, in the
// signed order of age the index's direction gives.
TEST_F(DrawnAgeQueries, ARangeOfTheIndexHoldsTheAgesBetweenItsBounds) {
  Hold hold(*this);
  const struct {
    int32_t low, high;
  } bounds[] = {{INT32_MIN, INT32_MAX}, {-1, 0}, {-128, 127}, {-129, 128}, {INT32_MIN, -1},
                {0, INT32_MAX},         {-20, 20}, {255, 65536}, {5, 5},     {INT32_MIN, INT32_MIN},
                {INT32_MAX, INT32_MAX}};
  for (const auto& b : bounds) {
    for (unsigned short lowInclusive : {0, 1}) {
      for (unsigned short highInclusive : {0, 1}) {
        SCOPED_TRACE(std::string(lowInclusive ? "[" : "(") + std::to_string(b.low) + " .. " + std::to_string(b.high) +
                     (highInclusive ? "]" : ")"));
        std::vector<uint32_t> expected;
        for (auto& [low, a] : ages_)
          if ((a > b.low || (lowInclusive && a == b.low)) && (a < b.high || (highInclusive && a == b.high)))
            expected.push_back(low);
        for (int way : {0, 1, 2, 3}) {
          const bool backwards = (way & 1) != 0;
          const ZrSortOp order = (way & 2) != 0 ? ZrDescending : ZrAscending;
          SCOPED_TRACE(std::string(backwards ? "backwards" : "forwards") +
                       (order == ZrDescending ? ", descending" : ""));
          AgedExtent extent(Base());
          ASSERT_EQ(extent._Assign(resource_.get()), 0);
          ASSERT_EQ(extent.SortByIndex(ZrString("byAge"), order), 0);
          int32_t lowValue = b.low, highValue = b.high;
          ZrSrchSpec low, high;
          low.type = high.type = kZrTypeLong;
          low.value = &lowValue;
          high.value = &highValue;
          ASSERT_EQ(extent.SelectRange(&low, &high, lowInclusive, highInclusive, 1), 0);
          std::vector<uint32_t> walked;
          ZrObject* object = nullptr;
          for (int r = extent.baseGet(&object, 0, backwards ? ZrEND : ZrSTART, nullptr, nullptr);
               r == 0 && walked.size() <= ages_.size();
               r = extent.baseGet(&object, backwards ? -1 : 1, ZrCURRENT, nullptr, nullptr)) {
            ZrRef ref;
            object->GetRef(ref);
            walked.push_back(ref.id.low);
            extent.Unget(object, nullptr, nullptr);
          }
          if (backwards != (order == ZrDescending)) std::reverse(walked.begin(), walked.end());
          const std::vector<int32_t> ages = AgesOf(walked);
          EXPECT_TRUE(std::is_sorted(ages.begin(), ages.end()));
          std::sort(walked.begin(), walked.end());
          EXPECT_EQ(walked, expected);
        }
      }
    }
    ForgetLoaded();
  }
}

// A filtered seek that passes several matches at once, from either end and
// from the current entry, lands where single steps over the same filter
// land: on every k-th match, across the ranges of an or and the entries of
// one key.
TEST_F(DrawnAgeQueries, ASeekOverSeveralMatchesLandsWhereSingleStepsLand) {
  Hold hold(*this);
  const ZrClassId id(kAged, 0);
  for (const auto& [name, cond] : DrawnCases()) {
    SCOPED_TRACE(name);
    int error = 0;
    ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, 1);
    ASSERT_NE(cursor, nullptr) << error;
    ZrQuery query(ZrPrefixQuery, 0);
    cond.Put(query);
    uint16_t sorts = 0;
    ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
    query.FreeSubQueries();
    ZrQListEntry entry(nullptr, ZrRef());
    std::vector<uint32_t> steps;
    for (int r = bucket_->_FilteredSeek(cursor, 0, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr);
         r == 0 && steps.size() <= ages_.size();
         r = bucket_->_FilteredSeek(cursor, 1, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr))
      steps.push_back(entry.ref.id.low);
    const long n = static_cast<long>(steps.size());
    for (long k : {2L, 3L, 7L}) {
      SCOPED_TRACE(k);
      // From the start k matches on, then k at a time.
      std::vector<uint32_t> got, expected;
      for (long i = k; i < n; i += k) expected.push_back(steps[static_cast<size_t>(i)]);
      int r = bucket_->_FilteredSeek(cursor, k, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr);
      while (r == 0 && got.size() <= ages_.size()) {
        got.push_back(entry.ref.id.low);
        r = bucket_->_FilteredSeek(cursor, k, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr);
      }
      EXPECT_EQ(r, -2005);
      EXPECT_EQ(got, expected) << "forwards";
      // From the end k matches back, then k at a time.
      got.clear();
      expected.clear();
      for (long i = n - 1 - k; i >= 0; i -= k) expected.push_back(steps[static_cast<size_t>(i)]);
      r = bucket_->_FilteredSeek(cursor, -k, kZrSeekFromEnd, entry, 1, 0, nullptr, nullptr);
      while (r == 0 && got.size() <= ages_.size()) {
        got.push_back(entry.ref.id.low);
        r = bucket_->_FilteredSeek(cursor, -k, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr);
      }
      EXPECT_EQ(r, -2005);
      EXPECT_EQ(got, expected) << "backwards";
    }
    bucket_->DeleteCursor(cursor);
    ForgetLoaded();
  }
}

namespace {

// An indexed member of one basic type: its name, memory size, the width of
// its value (the rest of a nullable value's memory is its null flag and
// padding), whether it is nullable, and the values the objects hold, from
// the type's ends, across zero and the sign bits, repeated; a floating
// member holds each value times the scale.
struct TypedCase {
  const char* name;
  char type;
  size_t memory;
  size_t width;
  bool nullable;
  std::vector<int64_t> values;
  double scale = 1;
};

std::ostream& operator<<(std::ostream& out, const TypedCase& c) { return out << c.name; }

// A value of the member; nothing for null.
using Value = std::optional<int64_t>;

// The member's order: null before every value (and equal to null), values
// by number.
int Order(const Value& a, const Value& b) {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

// A comparison of the member with a value, or an and or or over such.
struct TypedCond {
  char op;  // 'c', '&', '|'
  Value value;
  unsigned short bits = 0;
  std::vector<TypedCond> operands;
  bool Holds(const Value& v) const {
    if (op == 'c') {
      const int order = Order(v, value);
      return (order == 0 && (bits & 1)) || (order < 0 && (bits & 2)) || (order > 0 && (bits & 4));
    }
    for (const TypedCond& c : operands)
      if (c.Holds(v) != (op == '&')) return op != '&';
    return op == '&';
  }
  std::string Text() const {
    if (op == 'c') {
      static const char* const kOps[] = {"?", "=", "<", "<=", ">", ">=", "<>", "any"};
      return std::string("v ") + kOps[bits & 7] + " " + (value ? std::to_string(*value) : "null");
    }
    std::string out = "(";
    for (size_t i = 0; i < operands.size(); ++i) out += (i ? op == '&' ? " and " : " or " : "") + operands[i].Text();
    return out + ")";
  }
};

class TypedIndexQueries : public AgedDatabase, public testing::WithParamInterface<TypedCase> {
 protected:
  static constexpr unsigned short kMember = 3;  // after age, serial and the seal
  static constexpr uint32_t kCount = 300;
  void Configure() override { SetText("defaultModulePath", ZR_INDEX_MODULE_DIR); }
  void AddMembers() override { AddTypeMember(cls_, "v", GetParam().type); }
  void AddIndexes() override {
    ZrMemberParam* v = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(v, kMember, ZrSTART), 0);
    path_ = AddMemberIndex(cls_, Dict(), v->GetMember(), "byV", 1, pathEntry_);
    ASSERT_NE(path_, nullptr);
  }
  void OpenBucket() override {
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
    ZrBucket* bucket = nullptr;
    ZrClassId id(kAged, 0);
    ASSERT_EQ(Mgr()->GetBucket(id, bucket, 0), 0);
    bucket_ = dynamic_cast<ZrLocalBucket*>(bucket);
    ASSERT_NE(bucket_, nullptr);
    int16_t number = 1;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byV"), ZrString(""), path_, number, 1), 0);
  }
  void SetUp() override {
    const TypedCase& c = GetParam();
    std::mt19937 draw(17);
    for (uint32_t i = 0; i < kCount; ++i) {
      const uint32_t pick = draw() % (c.values.size() + (c.nullable ? 2 : 0));
      drawn_.push_back(pick < c.values.size() ? Value(c.values[pick]) : Value());
    }
    AgedDatabase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, kCount));
  }
  // The memory image of a value: the value's low bytes, then for a
  // nullable type its null flag.
  std::vector<unsigned char> Image(const Value& v) const {
    const TypedCase& c = GetParam();
    std::vector<unsigned char> image(c.memory, 0);
    const int64_t number = v.value_or(0);
    if (c.type == kZrTypeDouble || c.type == kZrTypeNullDouble) {
      const double d = static_cast<double>(number) * c.scale;
      std::memcpy(image.data(), &d, sizeof d);
    } else if (c.type == kZrTypeFloat || c.type == kZrTypeNullFloat) {
      const float f = static_cast<float>(number);
      std::memcpy(image.data(), &f, sizeof f);
    } else {
      std::memcpy(image.data(), &number, c.width);
    }
    if (c.nullable) image[c.width] = v ? 0 : 1;
    return image;
  }
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* v = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(v, kMember, ZrSTART), 0);
    const std::vector<unsigned char> image = Image(drawn_[i]);
    std::memcpy(instance.room + v->GetOffset(), image.data(), image.size());
  }
  void Put(ZrQuery& query, const TypedCond& c) {
    if (c.op == 'c') {
      const std::vector<unsigned char> image = Image(c.value);
      query.PutMember(ZrClassId(kAged, 0), kMember, GetParam().type, 1, image.data(), c.bits, 1, 0);
      return;
    }
    for (size_t i = 1; i < c.operands.size(); ++i) query.SetBoolOp(c.op == '&' ? kZrQueryAnd : kZrQueryOr);
    for (const TypedCond& o : c.operands) Put(query, o);
  }
  std::vector<uint32_t> Expected(const TypedCond& c) const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < kCount; ++i)
      if (c.Holds(drawn_[i])) out.push_back(1000 + i);
    return out;
  }
  // The conditions: every comparison with each value held (and null for a
  // nullable type), ranges between neighbouring values closed and open,
  // and an or of the two ends.
  std::vector<TypedCond> Conditions() const {
    const TypedCase& c = GetParam();
    std::vector<Value> pivots(c.values.begin(), c.values.end());
    if (c.nullable) pivots.push_back(Value());
    std::vector<TypedCond> out;
    for (const Value& p : pivots)
      for (unsigned short bits : {1, 2, 3, 4, 5, 6}) out.push_back({'c', p, bits, {}});
    std::vector<Value> sorted = pivots;
    std::sort(sorted.begin(), sorted.end(), [](const Value& a, const Value& b) { return Order(a, b) < 0; });
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
      for (size_t j : {i, i + 1, sorted.size() - 1})
        for (unsigned short low : {4, 5})
          for (unsigned short high : {2, 3})
            out.push_back({'&', Value(), 0, {{'c', sorted[i], low, {}}, {'c', sorted[j], high, {}}}});
    out.push_back({'|', Value(), 0, {{'c', sorted.front(), 3, {}}, {'c', sorted.back(), 5, {}}}});
    out.push_back({'|', Value(), 0, {{'c', sorted.back(), 1, {}}, {'c', sorted.front(), 1, {}}}});
    return out;
  }

  std::vector<Value> drawn_;
  std::unique_ptr<ZrIdxMemberEntry> pathEntry_;
  ZrIndexTypeMP* path_ = nullptr;    // the class's list owns it
  ZrLocalBucket* bucket_ = nullptr;  // owned by the registry
};

// The index with its range from the conditions, the full sequential loop,
// the index sorting the results by the member, and a filter on a cursor
// walked both ways give the objects whose stored value the condition
// keeps, the sorted run in the member's order.
TEST_P(TypedIndexQueries, EveryPathSelectsWhatTheStoredValuesSelect) {
  Hold hold(*this);
  const ZrClassId id(kAged, 0);
  for (const TypedCond& cond : Conditions()) {
    SCOPED_TRACE(cond.Text());
    const std::vector<uint32_t> expected = Expected(cond);
    for (int run : {0, 1, 2}) {
      SCOPED_TRACE(run == 0 ? "indexed" : run == 1 ? "loop" : "indexed, sorted by v");
      ZrLList list;
      ZrQLocalBucketHost indexedHost(bucket_, Base(), resource_.get(), &list);
      UnindexedHost loopHost(bucket_, Base(), resource_.get(), &list);
      ZrQLocalBucketHost& host = run != 1 ? indexedHost : static_cast<ZrQLocalBucketHost&>(loopHost);
      ZrQuery query(ZrPrefixQuery, 0);
      if (run == 2) query.SetBoolOp(kZrQueryAnd);
      Put(query, cond);
      if (run == 2) query.PutSortMember(id, kMember, GetParam().type, 1, ZrAscending, -1, -1, 0);
      ZrQBucketQuery plan(Base(), Base()->GetTypeMgr(), &host, &host, Base()->GetExcept());
      ASSERT_EQ(plan.Query(cls_, &query, nullptr, nullptr, nullptr), 0);
      query.FreeSubQueries();
      std::vector<uint32_t> found;
      for (uint32_t i = 0; i < list.GetCount(); ++i) {
        ZrRef ref;
        list.Get(i, &ref);
        found.push_back(ref.id.low);
      }
      ForgetLoaded();
      if (run == 2) {
        for (size_t i = 1; i < found.size(); ++i)
          EXPECT_LE(Order(drawn_[found[i - 1] - 1000], drawn_[found[i] - 1000]), 0) << "at " << i;
      }
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected);
    }
    int error = 0;
    ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, 1);
    ASSERT_NE(cursor, nullptr) << error;
    ZrQuery query(ZrPrefixQuery, 0);
    Put(query, cond);
    uint16_t sorts = 0;
    ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
    query.FreeSubQueries();
    for (bool backwards : {false, true}) {
      SCOPED_TRACE(backwards ? "filter backwards" : "filter forwards");
      std::vector<uint32_t> walked;
      ZrQListEntry entry(nullptr, ZrRef());
      int r = bucket_->_FilteredSeek(cursor, 0, backwards ? kZrSeekFromEnd : kZrSeekFromStart, entry, 1, 0, nullptr,
                                     nullptr);
      while (r == 0 && walked.size() <= kCount) {
        walked.push_back(entry.ref.id.low);
        r = bucket_->_FilteredSeek(cursor, backwards ? -1 : 1, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr);
      }
      EXPECT_EQ(r, -2005);
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected);
    }
    bucket_->DeleteCursor(cursor);
    ForgetLoaded();
  }
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, TypedIndexQueries,
    testing::Values(
        TypedCase{"short", kZrTypeShort, 2, 2, false, {INT16_MIN, -129, -128, -1, 0, 1, 127, 128, 255, 256, INT16_MAX}},
        TypedCase{"word", kZrTypeWord, 2, 2, false, {0, 1, 127, 128, 255, 256, 0x7FFF, 0x8000, 0xFFFF}},
        TypedCase{"int", kZrTypeInt, 4, 4, false, {INT32_MIN, -65536, -1, 0, 1, 255, 256, INT32_MAX}},
        TypedCase{"dword", kZrTypeDWord, 4, 4, false, {0, 1, 255, 256, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFELL,
                                                         0xFFFFFFFFLL}},
        TypedCase{"unsigned", kZrTypeUnsigned, 4, 4, false, {0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL}},
        TypedCase{"int64", kZrTypeInt64, 8, 8, false, {INT64_MIN, INT64_MIN + 1, -4294967296LL, -1, 0, 1,
                                                         4294967295LL, 4294967296LL, INT64_MAX - 1, INT64_MAX}},
        TypedCase{"byte", kZrTypeByte, 1, 1, false, {0, 1, 127, 128, 255}},
        TypedCase{"boolean", kZrTypeBoolean, 1, 1, false, {-1, 0, 1}},
        TypedCase{"enum", kZrTypeEnum, 4, 4, false, {INT32_MIN, -1, 0, 1, 7, INT32_MAX}},
        TypedCase{"char", kZrTypeChar, 1, 1, false, {-128, -1, 0, 1, 65, 127}},
        TypedCase{"null char", kZrTypeNullChar, 2, 1, true, {-128, -1, 0, 1, 127}},
        TypedCase{"null uchar", kZrTypeNullUChar, 2, 1, true, {0, 1, 127, 128, 255}},
        TypedCase{"null ushort", kZrTypeNullUShort, 4, 2, true, {0, 1, 0x7FFF, 0x8000, 0xFFFF}},
        TypedCase{"null int", kZrTypeNullInt, 8, 4, true, {INT32_MIN, -1, 0, 1, INT32_MAX}},
        TypedCase{"null unsigned", kZrTypeNullUnsigned, 8, 4, true, {0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL}},
        TypedCase{"double", kZrTypeDouble, 8, 8, false, {-1000000000000LL, -65536, -2, -1, 0, 1, 2, 3, 65536,
                                                           9007199254740992LL}},
        TypedCase{"float", kZrTypeFloat, 4, 4, false, {-16777216, -65536, -2, -1, 0, 1, 2, 65536, 16777216}},
        TypedCase{"null double", kZrTypeNullDouble, 16, 8, true, {-65536, -1, 0, 1, 65536}},
        TypedCase{"wide double", kZrTypeDouble, 8, 8, false, {-65536, -1, 0, 1, 65536}, 1e290},
        TypedCase{"wide null double", kZrTypeNullDouble, 16, 8, true, {-65536, -1, 0, 1, 65536}, 1e290},
        TypedCase{"null float", kZrTypeNullFloat, 8, 4, true, {-65536, -1, 0, 1, 65536}},
        TypedCase{"null short", kZrTypeNullShort, 4, 2, true, {INT16_MIN, -1, 0, 1, INT16_MAX}},
        TypedCase{"null long", kZrTypeNullLong, 8, 4, true, {INT32_MIN, -1, 0, 1, INT32_MAX}},
        TypedCase{"null ulong", kZrTypeNullULong, 8, 4, true, {0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL}},
        TypedCase{"null int64", kZrTypeNullInt64, 12, 8, true,
                  {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX}}),
    [](const testing::TestParamInfo<TypedCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

}  // namespace

namespace {

// The compound index over age, serial and extra, whose ages and extras a
// fixed seed draws from the type's ends and a small signed band.
class DrawnCompoundQueries : public CompoundExtentQueries {
 protected:
  static constexpr uint32_t kCount = 400;
  void SetUp() override {
    static const int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -129, -128,          -1,       0,
                                     1,         127,           128,  INT32_MAX - 1, INT32_MAX};
    std::mt19937 draw(99);
    for (uint32_t i = 0; i < kCount; ++i) {
      for (std::vector<int32_t>* values : {&ages, &extras})
        values->push_back(draw() % 3 == 0 ? kEdges[draw() % (sizeof kEdges / sizeof kEdges[0])]
                                          : static_cast<int32_t>(draw() % 9) - 4);
    }
    CompoundExtentQueries::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, kCount));
    for (uint32_t i = 0; i < kCount; ++i) ages_[1000 + i] = ages[i];
  }
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* age = nullptr;
    ZrMemberParam* extra = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    ASSERT_EQ(cls_->GetMemberParam(extra, kExtra, ZrSTART), 0);
    std::memcpy(instance.room + age->GetOffset(), &ages[i], sizeof(int32_t));
    std::memcpy(instance.room + extra->GetOffset(), &extras[i], sizeof(int32_t));
  }
  std::vector<int32_t> ages, extras;
};

}  // namespace

// Conditions on age and on extra, the compound index's first and last
// components, over signed values at the type's ends: the index tests the
// later component on its part of every key, and where a further condition
// (a second one on age, an inequality) is left to the objects, the final
// match compares each loaded object with the whole tree, the compound
// element among it; a filter on a cursor, which walks the compound
// index's range of age and tests the rest of each key, walked both ways,
// and a filter on the extent in the order of either index give the same
// objects, in the compound index's order where it serves: the answers
// equal the stored values'.
TEST_F(DrawnCompoundQueries, SignedComponentsAndTheFinalMatchSelectAsTheStoredValues) {
  const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const std::vector<std::vector<Condition>> cases = {
      {{0, 0, 1}, {kExtra, 0, 2}},       {{0, 0, 1}, {kExtra, -1, 3}},     {{0, -1, 1}, {kExtra, 0, 4}},
      {{0, kMin, 1}, {kExtra, 0, 5}},    {{0, kMax, 1}, {kExtra, kMax, 1}}, {{0, 0, 5}, {kExtra, -128, 2}},
      {{0, -4, 5}, {0, 4, 3}, {kExtra, 0, 2}}, {{0, 0, 2}, {kExtra, kMin, 4}}, {{0, 1, 1}, {kExtra, kMin, 1}},
      {{0, -2, 1}, {kExtra, 2, 6}},       {{0, 3, 1}, {1, 100, 2}, {kExtra, -1, 5}},
      {{0, kMin, 5}, {0, kMax, 3}, {kExtra, kMax, 3}, {kExtra, kMin, 4}},
      {{0, 0, 1}, {kExtra, 0, 2}, {1, 5, 6}}, {{0, 0, 1}, {kExtra, 0, 2}, {kExtra, 1, 6}},
      {{0, 0, 5}, {kExtra, 0, 2}, {0, 2, 6}},
  };
  const ZrClassId id(kAged, 0);
  for (const auto& conditions : cases) {
    std::string name;
    size_t onAge = 0;
    for (const Condition& c : conditions) {
      name += std::to_string(c.member) + ":" + std::to_string(c.bits) + ":" + std::to_string(c.value) + " ";
      onAge += c.member == 0 ? 1 : 0;
    }
    SCOPED_TRACE(name);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < kCount; ++i) {
      const int32_t values[] = {ages[i], serials_[1000 + i], 0, extras[i]};
      bool all = true;
      for (const Condition& c : conditions) all = all && c.Holds(values[c.member]);
      if (all) expected.push_back(1000 + i);
    }
    const auto put = [&conditions](ZrQuery& query) {
      for (size_t k = 1; k < conditions.size(); ++k) query.SetBoolOp(kZrQueryAnd);
      for (const Condition& c : conditions) {
        int32_t value = c.value;
        query.PutMember(ZrClassId(kAged, 0), c.member, kZrTypeLong, 1, &value, c.bits, 1, 0);
      }
    };
    ExpectAsTheLoop(conditions, expected);
    {
      SCOPED_TRACE("bucket cursor");
      int error = 0;
      ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, 1);
      ASSERT_NE(cursor, nullptr) << error;
      ZrQuery query(ZrPrefixQuery, 0);
      put(query);
      uint16_t sorts = 0;
      ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
      query.FreeSubQueries();
      ExpectWalkedBothWays(cursor, expected);
      bucket_->DeleteCursor(cursor);
      ForgetLoaded();
    }
    for (const char* index : {"byAgeSerialExtra", "byAge"}) {
      Hold hold(*this);
      AgedExtent extent(Base());
      ASSERT_EQ(extent._Assign(resource_.get()), 0);
      ASSERT_EQ(extent.SortByIndex(ZrString(index), ZrAscending), 0);
      ZrQuery query(ZrPrefixQuery, 0);
      put(query);
      for (unsigned short flag : {0, 8}) {
        SCOPED_TRACE(testing::Message() << "extent in the order of " << index << ", filter flag " << flag);
        ASSERT_EQ(extent.SetFilter(&query, flag, nullptr), 0);
        std::vector<uint32_t> walked = WalkedInOrder(extent);
        std::vector<int32_t> keys;
        for (uint32_t low : walked) keys.push_back(ages[low - 1000]);
        // The compound index serves where it may, in its order; with the
        // flag only as the extent's own index and for one range, which a
        // single comparison of age gives.
        if (flag == 0 || (std::string(index) == "byAgeSerialExtra" && onAge == 1)) {
          EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        }
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked, expected);
      }
      query.FreeSubQueries();
    }
    ForgetLoaded();
  }
}
