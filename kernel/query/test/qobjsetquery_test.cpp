// Queries over a set of loaded objects of a real local database: the set
// is checked as its objects stand in memory, changes not stored included,
// and is reduced in place (sorted when the query sorts) or delivers into a
// result set, directly when that is empty and through a temporary set when
// it already holds elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agedfixture.h"
#include "qlocalbucket.h"
#include "zrmember.h"
#include "zrmgr.h"
#include "zrobjset.h"
#include "zrquery.h"

namespace {

class AgedObjectSet : public ZrObjectSet {
 public:
  explicit AgedObjectSet(ZrBase* base) : ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kAgedClass; }
};

class ObjectSetQueries : public AgedDatabase {
 protected:
  void OpenBucket() override {
    bucket_ = new QueryListBucket(cls_, db_->GetBase());
    ZrClassId id = cls_->GetClassId();
    ASSERT_EQ(Mgr()->RegisterBucket(id, bucket_), 0);
  }
  void Listed(const ZrRef& ref) override { bucket_->extent.push_back(ref); }

  // Loads every stored object into `set`, in object order.
  void LoadInto(ZrObjectSet& set) {
    LoadObjects(set, bucket_->extent,
                [this](uint32_t low, ZrObject* object) { loaded_[low] = static_cast<Aged*>(object); });
  }
  // Changes member 0 (age) or 1 (serial) of a loaded object without
  // storing it.
  void Change(uint32_t low, unsigned short member, int32_t value) {
    ZrMemberParam* param = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(param, member, ZrSTART), 0);
    memcpy(loaded_.at(low)->room + param->GetOffset(), &value, sizeof value);
    (member == 0 ? ages_ : serials_)[low] = value;
  }

  // Runs `query` over `set`, in place or into `result`, bound here.
  int RunOn(ZrObjectSet& set, ZrQuery& query, bool inPlace, ZrObjectSet& result) {
    EXPECT_EQ(result._Assign(resource_.get()), 0);
    const int answer = set.Query(&query, inPlace ? nullptr : &result, nullptr, nullptr, nullptr);
    query.FreeSubQueries();
    return answer;
  }

  QueryListBucket* bucket_ = nullptr;  // owned by the registry
  std::map<uint32_t, Aged*> loaded_;
};

}  // namespace

// 30 <= age < 40 over 100 loaded objects of which two changed in memory:
// object 1005 moved into the range and 1035 out of it, neither stored.
// Sorted by serial (1033's serial changed to the smallest) and unsorted,
// reduced in place and into an empty result set, the memory decides.
TEST_F(ObjectSetQueries, ChangesInMemoryDecideAndTheSetIsReducedInOrder) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 100));
  for (bool sorted : {true, false}) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + (inPlace ? " in place" : " into a result set"));
      Hold hold(*this);
      AgedObjectSet set(Base());
      ASSERT_NO_FATAL_FAILURE(LoadInto(set));
      ASSERT_NO_FATAL_FAILURE(Change(1005, 0, 31));
      ASSERT_NO_FATAL_FAILURE(Change(1035, 0, 77));
      ASSERT_NO_FATAL_FAILURE(Change(1033, 1, -5));
      const std::vector<uint32_t> expected = Expected(sorted);
      ASSERT_EQ(expected.size(), 10u);
      if (sorted) {
        EXPECT_EQ(expected.front(), 1033u);
      } else {
        EXPECT_EQ(expected.front(), 1005u);
      }
      ZrQuery query(ZrPrefixQuery, 0);
      Range(query, sorted);
      AgedObjectSet result(Base());
      ASSERT_EQ(result._Assign(resource_.get()), 0);
      EXPECT_EQ(set.Query(&query, inPlace ? nullptr : &result, nullptr, nullptr, nullptr), 0);
      query.FreeSubQueries();
      if (inPlace) {
        EXPECT_EQ(Contents(set), expected);
      } else {
        EXPECT_EQ(Contents(result), expected);
        EXPECT_EQ(set.GetNum(), 100u);
      }
      // Nothing was loaded again: the objects in memory were compared.
      EXPECT_EQ(cls_->loads, 100);
      Change(1005, 0, 5);
      Change(1035, 0, 35);
      Change(1033, 1, static_cast<int32_t>((33u * 7919u) % 100u));
      set.Clear();
      result.Clear();
      ForgetLoaded();
      cls_->loads = 0;
    }
  }
}

// A result set that holds elements already gets the results behind them
// (through a temporary source), sorted; the queried set is unchanged.
TEST_F(ObjectSetQueries, AResultSetWithElementsGetsTheResultsBehindThem) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 200));
  Hold hold(*this);
  AgedObjectSet set(Base());
  ASSERT_NO_FATAL_FAILURE(LoadInto(set));
  AgedObjectSet result(Base());
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  ASSERT_EQ(result.Append(loaded_.at(1003), 0), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  EXPECT_EQ(set.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  std::vector<uint32_t> expected = Expected();
  ASSERT_EQ(expected.size(), 20u);
  expected.insert(expected.begin(), 1003);
  EXPECT_EQ(Contents(result), expected);
  EXPECT_EQ(set.GetNum(), 200u);
}

// Two operands of an or, each sorted by serial (the tree builder's warning
// that sort criteria of sub-queries should be equal): the sorts are made
// one and the query filters the set, into a result set and in place.
TEST_F(ObjectSetQueries, OperandsOfAnOrSortedAlikeStillFilterTheSet) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 100));
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "into a result set");
    Hold hold(*this);
    AgedObjectSet set(Base());
    ASSERT_NO_FATAL_FAILURE(LoadInto(set));
    std::vector<std::pair<int32_t, uint32_t>> keyed;
    for (auto& [low, a] : ages_)
      if (a < 10 || a >= 90) keyed.push_back({serials_[low], low});
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> expected;
    for (auto& k : keyed) expected.push_back(k.second);
    ASSERT_EQ(expected.size(), 20u);
    ZrQuery query(ZrPrefixQuery, 0);
    int32_t low = 10, high = 90;
    query.SetBoolOp(kZrQueryOr);
    query.SetBoolOp(kZrQueryAnd);
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &low, 2, 1, 0);
    query.PutSortMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, ZrAscending, -1, -1, 0);
    query.SetBoolOp(kZrQueryAnd);
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &high, 5, 1, 0);
    query.PutSortMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, ZrAscending, -1, -1, 0);
    AgedObjectSet result(Base());
    EXPECT_EQ(RunOn(set, query, inPlace, result), 0);
    EXPECT_EQ(Contents(inPlace ? set : result), expected);
    set.Clear();
    result.Clear();
    ForgetLoaded();
  }
}

// A query that no object satisfies empties the set in place and leaves a
// result set without elements; a set without elements answers 0 at once.
TEST_F(ObjectSetQueries, NoMatchEmptiesTheSet) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 20));  // ages 0 to 19
  Hold hold(*this);
  AgedObjectSet set(Base());
  ASSERT_NO_FATAL_FAILURE(LoadInto(set));
  AgedObjectSet result(Base());
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  EXPECT_EQ(set.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(result.GetNum(), 0u);
  EXPECT_EQ(set.Query(&query, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(set.GetNum(), 0u);
  EXPECT_EQ(set.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(result.GetNum(), 0u);
}

// A query that fails (an and without its second operand: -2104) leaves the
// result set as it was, empty or holding an element, and the queried set
// whole: the objects gathered for the check were not selected.
TEST_F(ObjectSetQueries, AFailedQueryLeavesTheResultSetAsItWas) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 30));
  for (bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "a result set with an element" : "an empty result set");
    Hold hold(*this);
    AgedObjectSet set(Base());
    ASSERT_NO_FATAL_FAILURE(LoadInto(set));
    AgedObjectSet result(Base());
    ASSERT_EQ(result._Assign(resource_.get()), 0);
    if (holding) {
      ASSERT_EQ(result.Append(loaded_.at(1003), 0), 0);
    }
    ZrQuery query(ZrPrefixQuery, 0);
    int32_t three = 3;
    query.SetBoolOp(kZrQueryAnd);
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &three, 1, 1, 0);
    EXPECT_EQ(set.Query(&query, &result, nullptr, nullptr, nullptr), -2104);
    query.FreeSubQueries();
    EXPECT_EQ(Contents(result), holding ? std::vector<uint32_t>{1003} : std::vector<uint32_t>{});
    EXPECT_EQ(set.GetNum(), 30u);
    set.Clear();
    result.Clear();
    ForgetLoaded();
  }
}


// New objects not yet assigned to a base, sorted by serial (descending
// with age): each is assigned to the set's base on the way, and the set,
// in place or through a result set, holds every one of them once, in
// serial order.
TEST_F(ObjectSetQueries, SortedQueryOverNewObjectsKeepsEachObject) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 3));
  ZrMemberParam* age = nullptr;
  ZrMemberParam* serial = nullptr;
  ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
  ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
  for (bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "into a result set");
    Hold hold(*this);
    AgedObjectSet set(Base());
    ASSERT_EQ(set._Assign(resource_.get()), 0);
    std::vector<ZrObject*> made;
    for (int32_t i = 0; i < 4; ++i) {
      ZrPtr2SurrTuple* tuple = nullptr;
      auto* object = new Aged(nullptr, nullptr, tuple);
      const int32_t a = 10 + i, s = 100 - i;
      memcpy(object->room + age->GetOffset(), &a, sizeof a);
      memcpy(object->room + serial->GetOffset(), &s, sizeof s);
      ASSERT_EQ(set.Append(object, 0), 0);
      made.push_back(object);
    }
    ZrQuery query(ZrPrefixQuery, 0);
    int32_t low = 0;
    query.SetBoolOp(kZrQueryAnd);
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &low, 5, 1, 0);
    query.PutSortMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, ZrAscending, -1, -1, 0);
    AgedObjectSet result(Base());
    EXPECT_EQ(RunOn(set, query, inPlace, result), 0);
    std::vector<ZrObject*> held;
    ZrObjectSet& answered = inPlace ? set : result;
    ZrObject* object = nullptr;
    for (int r = answered.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = answered.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      held.push_back(object);
      answered.Unget(object, nullptr, nullptr);
    }
    EXPECT_EQ(held, std::vector<ZrObject*>(made.rbegin(), made.rend()));
    std::set<uint32_t> ids;
    for (ZrObject* m : made) {
      EXPECT_EQ(m->GetBase(), Base());
      ZrRef ref;
      m->GetRef(ref);
      ids.insert(ref.id.low);
    }
    EXPECT_EQ(ids.size(), made.size());
    set.Clear();
    result.Clear();
    // Objects left without a base belong to no object space.
    for (ZrObject* m : made)
      if (m->GetBase() == nullptr) delete m;
    ForgetLoaded();
  }
}

// Objects of two databases with the same identifiers in one set, sorted by
// serial: the matches of the second database (made there with the
// identifiers of the first's matches, their serials between the others')
// come back each once, in serial order, in place and through a result set.
TEST_F(ObjectSetQueries, SortedQueryKeepsObjectsOfTwoDatabasesApart) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 100));
  ASSERT_EQ(mkdir(Path("db2").c_str(), 0700), 0);
  DatabaseSession other(Path("db2"), "db2", 2);
  ASSERT_EQ(other.Open(Dict(), 1), 0);
  ZrMemberParam* age = nullptr;
  ZrMemberParam* serial = nullptr;
  ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
  ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
  for (bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "into a result set");
    std::vector<std::unique_ptr<Aged>> made;
    {
      Hold hold(*this);
      AgedObjectSet set(Base());
      ASSERT_NO_FATAL_FAILURE(LoadInto(set));
      // Serial and object of every match, of both databases.
      std::vector<std::pair<int64_t, ZrObject*>> expected;
      for (auto& [low, a] : ages_) {
        if (a < 30 || a >= 40) continue;
        expected.push_back({2 * int64_t{serials_[low]}, loaded_.at(low)});
        ZrObjId id(0, low, 0);
        ZrPtr2SurrTuple* tuple = nullptr;
        made.emplace_back(new Aged(other.GetBase(), &id, tuple));
        Aged& twin = *made.back();
        const int32_t s = 2 * serials_[low] + 1;
        memcpy(twin.room + age->GetOffset(), &a, sizeof a);
        memcpy(twin.room + serial->GetOffset(), &s, sizeof s);
        ASSERT_EQ(twin.GetBase(), other.GetBase());
        ASSERT_EQ(set.Append(&twin, 0), 0);
        expected.push_back({s, &twin});
      }
      ASSERT_EQ(expected.size(), 20u);
      std::sort(expected.begin(), expected.end());
      // The first database's serials doubled, so that each twin sorts
      // right behind its namesake.
      for (auto& [low, object] : loaded_) Change(low, 1, 2 * serials_[low]);
      ZrQuery query(ZrPrefixQuery, 0);
      Range(query);
      AgedObjectSet result(Base());
      EXPECT_EQ(RunOn(set, query, inPlace, result), 0);
      std::vector<ZrObject*> held;
      ZrObjectSet& answered = inPlace ? set : result;
      ZrObject* object = nullptr;
      for (int r = answered.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = answered.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        held.push_back(object);
        answered.Unget(object, nullptr, nullptr);
      }
      std::vector<ZrObject*> wanted;
      for (auto& e : expected) wanted.push_back(e.second);
      EXPECT_EQ(held, wanted);
      for (auto& [low, object] : loaded_) Change(low, 1, serials_[low] / 2);
      set.Clear();
      result.Clear();
      ForgetLoaded();
      loaded_.clear();
    }
  }
  EXPECT_EQ(other.Close(), 0);
}
