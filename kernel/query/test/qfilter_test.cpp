// Tests of the filters of bucket cursors over an index held in a list: a
// filter x >= 3 and x < 7 on the index of x over the keys 0 to 9 walks 3,
// 4, 5, 6 forwards and 6, 5, 4, 3 backwards and compares no key outside
// the range; an exclusive lower bound skips the keys equal to it; seeks
// with count 0 from the start, the end and the current entry; the
// constant-false filter; the lock given up every `filteredSeekConcurrency`
// entries; the extent walk without index; the statistics text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "querytestutil.h"
#include "testconfig.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "qfilterdoor.h"
#include "zrqbucket.h"
#include "zrqfilter.h"
#include "zrqoptim.h"
#include "zrqplan.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrtypemgr.h"

namespace {

constexpr unsigned short kEq = 1, kLess = 2, kGreater = 4;

class Filters : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultConfig(&config);
    ZrResetFilterSettings();
    item = dict.Add<ZrMetaPersClass>("Item", kItem);
    for (const char* name : {"x", "y"}) {
      auto* member = new ZrTypeMember;
      member->SetName(ZrString(name));
      member->SetTypeId(kDWord);
      item->AppendMember(member);
      members.push_back(member);
    }
    bucket.indexed = members[0];
  }
  void TearDown() override {
    DefaultConfig(nullptr);
    ZrResetFilterSettings();
  }

  // Builds and optimises the tree of the query, collects its bounds on
  // the index of x and installs it in a filter over a list door.
  template <typename Write>
  void Install(Write write, bool withIndex = true) {
    ZrQuery query(ZrPrefixQuery, 0);
    write(query);
    ZrQTree* tree = nullptr;
    unsigned short sorts = 0;
    ASSERT_GE(BuildQTree(item, &query, 0, sorts, tree, nullptr), 0);
    query.FreeSubQueries();
    plan = std::make_unique<ZrQPlan>(kItem, &bucket);
    plan->SetRoot(tree->cast2ZrQTElem());
    ZrQTreeOptimizer optimiser(nullptr, &Types(), nullptr);
    ASSERT_EQ(optimiser.OptimizePlan(plan.get()), 0);
    ZrQTElem* root = plan->GetRoot();
    std::unique_ptr<ZrIdxTrees> bounds;
    if (withIndex) {
      bounds = std::make_unique<ZrIdxTrees>(&Types(), ZrIdxTrees::kStrict);
      ASSERT_EQ(ZrQCollectBounds(root, *bounds, nullptr, kIndexX, kDWord, 4), 0);
    }
    auto own = std::make_unique<ListDoor>();
    door = own.get();
    filter = std::make_unique<ZrFilterData>(&cursor, 0);
    // The plan keeps the tree; the filter borrows it.
    ASSERT_EQ(filter->Install(root, std::move(bounds), 1, std::move(own), 0), 0);
  }

  static void Cmp(ZrQuery& q, uint16_t member, unsigned short bits, uint32_t value) {
    q.PutMember(kItem, member, kDWord, 1, &value, bits, 1, 0);
  }
  void Range(unsigned short lowBits, uint32_t low, unsigned short highBits, uint32_t high) {
    Install([&](ZrQuery& q) {
      q.SetBoolOp(kZrQueryAnd);
      Cmp(q, 0, lowBits, low);
      Cmp(q, 0, highBits, high);
    });
  }

  int32_t X(const ZrQListEntry& entry) { return door->values[entry.ref.id.low]; }

  // Every match, one seek after the other, from the start or the end.
  std::vector<int32_t> Walk(bool backwards, ZrQFilterStatistic* statistic = nullptr) {
    std::vector<int32_t> seen;
    ZrQListEntry entry(nullptr, ZrRef());
    int result = filter->FilteredSeek(0, backwards ? kZrSeekFromEnd : kZrSeekFromStart, entry, 1, 0, nullptr,
                                      statistic);
    while (result == 0 && seen.size() < 20) {
      seen.push_back(X(entry));
      result = filter->FilteredSeek(backwards ? -1 : 1, kZrSeekFromCurrent, entry, 1, 0, nullptr, statistic);
    }
    EXPECT_EQ(result, -2005);
    EXPECT_EQ(entry.ref.IsValid(), 0);
    return seen;
  }

  TestConfig config;
  TestDict dict;
  ZrMetaPersClass* item = nullptr;
  std::vector<ZrTypeMember*> members;
  PlanBucket bucket;
  std::unique_ptr<ZrQPlan> plan;
  ZrLocalBucketCru cursor{nullptr, kIndexX};
  std::unique_ptr<ZrFilterData> filter;
  ListDoor* door = nullptr;
};

}  // namespace

TEST_F(Filters, RangeIsWalkedInBothDirectionsWithoutComparingKeysOutside) {
  Range(kGreater | kEq, 3, kLess, 7);
  ASSERT_NE(filter->Bounds(), nullptr);
  EXPECT_EQ(filter->total, 10u);
  ZrQFilterStatistic forwards(0, "x");
  EXPECT_EQ(Walk(false, &forwards), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(forwards.compares, 4u);
  EXPECT_EQ(forwards.hits, 4u);
  EXPECT_EQ(forwards.warnings, 0u);
  ZrQFilterStatistic backwards(0, "x");
  EXPECT_EQ(Walk(true, &backwards), (std::vector<int32_t>{6, 5, 4, 3}));
  EXPECT_EQ(backwards.compares, 4u);
  // The key decides: no object was loaded.
  EXPECT_EQ(door->loads, 0);
  EXPECT_EQ(forwards.Print(), "    compares    : 4 of 0\n    num of hits : 4\n    .. of warns : 0");
}

TEST_F(Filters, ExclusiveAndInclusiveBoundsOfTheRange) {
  struct Case {
    const char* name;
    unsigned short lowBits;
    uint32_t low;
    unsigned short highBits;
    uint32_t high;
    std::vector<int32_t> forwards;
  };
  const Case cases[] = {
      {"3 < x < 7", kGreater, 3, kLess, 7, {4, 5, 6}},
      {"3 <= x <= 7", kGreater | kEq, 3, kLess | kEq, 7, {3, 4, 5, 6, 7}},
      {"3 < x <= 9", kGreater, 3, kLess | kEq, 9, {4, 5, 6, 7, 8, 9}},
      {"0 <= x < 1", kGreater | kEq, 0, kLess, 1, {0}},
  };
  for (const Case& c : cases) {
    Range(c.lowBits, c.low, c.highBits, c.high);
    ZrQFilterStatistic statistic(0, "x");
    EXPECT_EQ(Walk(false, &statistic), c.forwards) << c.name;
    EXPECT_EQ(statistic.compares, c.forwards.size()) << c.name;
    std::vector<int32_t> reversed(c.forwards.rbegin(), c.forwards.rend());
    EXPECT_EQ(Walk(true), reversed) << c.name;
  }
}

TEST_F(Filters, CountsFromTheStartTheEndAndTheCurrentEntry) {
  Range(kGreater | kEq, 3, kLess, 7);
  ZrQListEntry entry(nullptr, ZrRef());
  struct Step {
    int32_t count;
    int mode;
    int result;
    int32_t x;
  };
  const Step steps[] = {
      {0, kZrSeekFromEnd, 0, 6},       // the last match
      {0, kZrSeekFromCurrent, 0, 6},   // the current one again
      {0, kZrSeekFromStart, 0, 3},     // the first match
      {2, kZrSeekFromStart, 0, 5},     // two matches further
      {0, kZrSeekFromCurrent, 0, 5},
      {-1, kZrSeekFromCurrent, 0, 4},  // one back
      {-2, kZrSeekFromEnd, 0, 4},      // two back from the last
      {5, kZrSeekFromCurrent, -2005, -1},
      {0, kZrSeekFromCurrent, 0, 4},   // a failed seek left the state alone
      {-1, kZrSeekFromStart, -2005, -1},
      {1, kZrSeekFromEnd, -2005, -1},
      {7, kZrSeekFromStart, -2005, -1},
  };
  for (const Step& s : steps) {
    const int result = filter->FilteredSeek(s.count, s.mode, entry, 1, 0, nullptr, nullptr);
    EXPECT_EQ(result, s.result) << "mode " << s.mode << " count " << s.count;
    if (result == 0) {
      EXPECT_EQ(X(entry), s.x) << "mode " << s.mode << " count " << s.count;
    } else {
      EXPECT_EQ(entry.ref.IsValid(), 0);
    }
  }
}

// In a plan run (plan flag) a range whose condition estimates no object
// is passed over without positioning.
TEST_F(Filters, PlanRunsSkipRangesEstimatedEmpty) {
  Range(kGreater | kEq, 3, kLess, 7);
  ZrTreeBounds range;
  ASSERT_EQ(filter->Bounds()->Get(0, 0)->Get(0, range), 0);
  ZrQTElem* own = range.element->cast2ZrQTElem();
  ASSERT_NE(own, nullptr);
  own->estimate = 0.0f;
  ZrQListEntry entry(nullptr, ZrRef());
  ZrQFilterStatistic statistic(0, "x");
  EXPECT_EQ(filter->FilteredSeek(0, kZrSeekFromStart, entry, 1, 1, nullptr, &statistic), -2005);
  EXPECT_EQ(statistic.compares, 0u);
  ASSERT_EQ(filter->FilteredSeek(0, kZrSeekFromStart, entry, 1, 0, nullptr, &statistic), 0);
  EXPECT_EQ(X(entry), 3);
}

// Over an index that keeps a key of each value an object holds (a member
// holding many values), an object several of whose keys lie in the
// filter's ranges comes once, at the first of them that a forward walk
// meets and whose key does not rule it out (of two equal entries, the
// first met): walked forwards and backwards, by count from the start and
// from the end, and one step either way from each of those positions,
// also after a key search found it at any of its entries.
// Object n holds x = n - 1 and the further values listed.
TEST_F(Filters, AnObjectWithSeveralKeysInTheRangesComesOnce) {
  bucket.path.SetMultiValued();
  struct Case {
    const char* name;
    std::function<void(ZrQuery&)> write;
    std::vector<std::pair<int32_t, uint32_t>> more;  // further (x, object)
    std::vector<uint32_t> objects;                   // the walk forwards
  };
  const auto threeToSeven = [](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kGreater | kEq, 3);
    Cmp(q, 0, kLess, 7);
  };
  const Case cases[] = {
      {"3 <= x < 7", threeToSeven, {{4, 2}, {5, 5}, {6, 4}, {8, 5}}, {4, 2, 5, 6, 7}},
      {"3 <= x < 7: an object holding one value twice", threeToSeven, {{5, 8}, {5, 8}}, {4, 5, 6, 8, 7}},
      {"x < 2 or x > 7: an object in both ranges",
       [](ZrQuery& q) {
         q.SetBoolOp(kZrQueryOr);
         Cmp(q, 0, kLess, 2);
         Cmp(q, 0, kGreater, 7);
       },
       {{9, 1}, {8, 2}, {9, 5}},
       {1, 2, 9, 5, 10}},
      {"x < 5 or x >= 3: overlapping ranges",
       [](ZrQuery& q) {
         q.SetBoolOp(kZrQueryOr);
         Cmp(q, 0, kLess, 5);
         Cmp(q, 0, kGreater | kEq, 3);
       },
       {{4, 1}, {7, 2}, {3, 9}},
       {1, 2, 3, 4, 9, 5, 6, 7, 8, 10}},
      {"(x < 3 or x > 6) and (x < 2 or x > 7): a key in a range that the condition rules out",
       [](ZrQuery& q) {
         q.SetBoolOp(kZrQueryAnd);
         q.SetBoolOp(kZrQueryOr);
         Cmp(q, 0, kLess, 3);
         Cmp(q, 0, kGreater, 6);
         q.SetBoolOp(kZrQueryOr);
         Cmp(q, 0, kLess, 2);
         Cmp(q, 0, kGreater, 7);
       },
       {{9, 3}},
       {1, 2, 9, 3, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.write);
    for (const auto& [x, object] : c.more) {
      ZrFilterEntry added{KeyOf(x), ZrRef(ZrObjId(0, object, 0), 0, kItem)};
      auto at = std::find_if(door->index.begin(), door->index.end(), [&](const ZrFilterEntry& e) {
        return e.key > added.key || (e.key == added.key && e.ref.id.low > object);
      });
      door->index.insert(at, added);
    }
    auto objectAt = [&](int32_t count, int mode, int& result) {
      ZrQListEntry entry(nullptr, ZrRef());
      result = filter->FilteredSeek(count, mode, entry, 1, 0, nullptr, nullptr);
      return result == 0 ? entry.ref.id.low : 0u;
    };
    int result = 0;
    std::vector<uint32_t> forwards, backwards;
    for (uint32_t o = objectAt(0, kZrSeekFromStart, result); result == 0 && forwards.size() < 20;
         o = objectAt(1, kZrSeekFromCurrent, result))
      forwards.push_back(o);
    EXPECT_EQ(result, -2005);
    EXPECT_EQ(forwards, c.objects);
    for (uint32_t o = objectAt(0, kZrSeekFromEnd, result); result == 0 && backwards.size() < 20;
         o = objectAt(-1, kZrSeekFromCurrent, result))
      backwards.push_back(o);
    EXPECT_EQ(result, -2005);
    EXPECT_EQ(backwards, std::vector<uint32_t>(c.objects.rbegin(), c.objects.rend()));
    const auto n = static_cast<int32_t>(c.objects.size());
    for (int32_t k = 0; k < n; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(objectAt(k, kZrSeekFromStart, result), c.objects[k]);
      EXPECT_EQ(objectAt(1, kZrSeekFromCurrent, result), k + 1 < n ? c.objects[k + 1] : 0u);
      EXPECT_EQ(objectAt(-k, kZrSeekFromEnd, result), c.objects[n - 1 - k]);
      EXPECT_EQ(objectAt(-1, kZrSeekFromCurrent, result), k + 1 < n ? c.objects[n - 2 - k] : 0u);
    }
    EXPECT_EQ(objectAt(n, kZrSeekFromStart, result), 0u);
    EXPECT_EQ(result, -2005);
    // A key search that found an object at any of its entries, on a cursor
    // over this index or over the extent, puts the seek's position on the
    // object: one step either way gives its neighbours in the walk.
    for (int16_t searched : {kIndexX, static_cast<int16_t>(-2)}) {
      ZrLocalBucketCru owner(nullptr, searched);
      for (int32_t k = 0; k < n; ++k) {
        for (const ZrFilterEntry& found : std::vector<ZrFilterEntry>(door->index)) {
          if (found.ref.id.low != c.objects[k]) continue;
          SCOPED_TRACE(testing::Message() << "searched " << searched << ", object " << c.objects[k] << " at key "
                                          << static_cast<int>(found.key.empty() ? -1 : found.key.back()));
          const unsigned char* key = searched > 0 ? found.key.data() : nullptr;
          const auto length = static_cast<uint32_t>(searched > 0 ? found.key.size() : 0);
          ASSERT_EQ(filter->Reached(&owner, key, length, found.ref), 0);
          EXPECT_EQ(objectAt(1, kZrSeekFromCurrent, result), k + 1 < n ? c.objects[k + 1] : 0u);
          ASSERT_EQ(filter->Reached(&owner, key, length, found.ref), 0);
          EXPECT_EQ(objectAt(-1, kZrSeekFromCurrent, result), k > 0 ? c.objects[k - 1] : 0u);
        }
      }
    }
  }
}

TEST_F(Filters, ConstantFalseAnswersEverySeekWithEnd) {
  Install([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kGreater, 7);
    Cmp(q, 0, kLess, 3);
  });
  ASSERT_EQ(filter->Tree()->kind, kZrKindFalse);
  ZrQListEntry entry(nullptr, ZrRef());
  for (int mode : {kZrSeekFromStart, kZrSeekFromEnd, kZrSeekFromCurrent})
    EXPECT_EQ(filter->FilteredSeek(0, mode, entry, 1, 0, nullptr, nullptr), -2005) << mode;
  ZrRef ref;
  EXPECT_EQ(filter->Seek(&cursor, 0, kZrSeekFromStart, 1, ref), -2005);
  EXPECT_EQ(door->loads + door->releases, 0);
  // A filter without tree is no query filter.
  ZrFilterData empty(&cursor, 0);
  EXPECT_EQ(empty.FilteredSeek(0, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr), -2998);
  EXPECT_EQ(empty.Seek(&cursor, 0, kZrSeekFromStart, 1, ref), -2998);
}

TEST_F(Filters, LockIsGivenUpEveryConcurrencyEntries) {
  struct Case {
    const char* value;
    int concurrency;
    int releases;
  };
  // The walk over 3..9 looks at entries 3, 4, 5, 6 before stopping on 7
  // (x > 6 asked for the first match after them): four examined entries.
  // A value below 1 counts as 1 (as it stood, it left a mask of all bits
  // and the lock was never given up).
  const Case cases[] = {{"1", 1, 4}, {"2", 2, 2}, {"0", 1, 4}, {"-3", 1, 4}, {nullptr, 128, 0}};
  for (const Case& c : cases) {
    TestConfig own;
    if (c.value != nullptr) own.Set("", "filteredSeekConcurrency", c.value);
    DefaultConfig(&own);
    ZrResetFilterSettings();
    EXPECT_EQ(ZrFilteredSeekConcurrency(), c.concurrency);
    Install([&](ZrQuery& q) {
      q.SetBoolOp(kZrQueryAnd);
      Cmp(q, 0, kGreater | kEq, 3);
      Cmp(q, 0, kLess | kEq, 9);
    });
    door->objectTest = [](int32_t x) { return x > 6 ? 1 : 0; };
    ZrQListEntry entry(nullptr, ZrRef());
    // The key cannot decide y, so the objects decide.
    filter->Tree()->flags &= ~kZrElemIndexed;
    ASSERT_EQ(filter->FilteredSeek(0, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(X(entry), 7);
    EXPECT_EQ(door->releases, c.releases) << (c.value != nullptr ? c.value : "default");
    if (c.releases > 0) {
      EXPECT_EQ(door->lastLabel, "ZrLocalBucket::_FilteredSeek");
    }
  }
  DefaultConfig(&config);
}

TEST_F(Filters, WithoutIndexTheExtentIsWalkedAndTheObjectsDecide) {
  TestConfig traced;
  DefaultConfig(&traced);
  Traced console;
  Install(
      [&](ZrQuery& q) {
        q.SetBoolOp(kZrQueryAnd);
        Cmp(q, 0, kGreater | kEq, 3);
        Cmp(q, 0, kLess, 7);
      },
      false);
  EXPECT_EQ(filter->Bounds(), nullptr);
  door->objectTest = [](int32_t x) { return x >= 3 && x < 7 ? 1 : 0; };
  ZrQFilterStatistic statistic(0, "");
  EXPECT_EQ(Walk(false, &statistic), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(statistic.compares, 10u);
  EXPECT_EQ(door->loads, 10);
  DefaultConfig(&config);
}

TEST_F(Filters, TraceLevelAnnouncesTheExtentWalk) {
  ZrFilterData traced(&cursor, 0);
  Traced console;
  auto* root = new ZrTrueElem;
  ASSERT_EQ(traced.Install(root, nullptr, 0, std::make_unique<ListDoor>(), 1), 0);
  EXPECT_EQ(console.Text(), "Filter : index not used for compare\n");
  EXPECT_EQ(traced.total, 10u);
  // A true tree matches every object of the extent without loading it.
  ZrQListEntry entry(nullptr, ZrRef());
  ASSERT_EQ(traced.FilteredSeek(9, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(entry.ref.id.low, 10u);
  EXPECT_EQ(static_cast<ListDoor*>(traced.Door())->loads, 0);
  Traced quiet;
  ZrFilterData silent(&cursor, 0);
  ASSERT_EQ(silent.Install(new ZrTrueElem, nullptr, 0, std::make_unique<ListDoor>(), 0), 0);
  EXPECT_EQ(quiet.Text(), "");
}

TEST_F(Filters, ProgressIsReportedAndCancels) {
  Install([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kGreater | kEq, 0);
    Cmp(q, 0, kLess | kEq, 9);
  });
  ZrQListEntry entry(nullptr, ZrRef());
  ASSERT_EQ(filter->FilteredSeek(4, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(X(entry), 4);
  EXPECT_EQ(door->percents, (std::vector<int16_t>{10, 20, 30, 40}));
  door->cancelAt = 60;
  EXPECT_EQ(filter->FilteredSeek(4, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr), -2000);
  EXPECT_EQ(entry.ref.IsValid(), 0);
  // The cancelled seek kept the entry of the last one.
  door->cancelAt = -1;
  ASSERT_EQ(filter->FilteredSeek(0, kZrSeekFromCurrent, entry, 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(X(entry), 4);
}

TEST(FilterStatistic, BoundsAsTextsByLevel) {
  ZrTreeBounds bounds;
  std::vector<unsigned char> three = KeyOf(3), seven = KeyOf(7);
  ASSERT_EQ(bounds.SetLower(three.data(), static_cast<uint32_t>(three.size()), kGreater | kEq), 0);
  ASSERT_EQ(bounds.SetUpper(seven.data(), static_cast<uint32_t>(seven.size()), kLess), 0);
  ZrQFilterStatistic low(3, "x");
  low.SetBounds(bounds, &Types(), kDWord);
  EXPECT_EQ(low.lower, "???");
  EXPECT_EQ(low.upper, "???");
  ZrQFilterStatistic high(4, "x");
  high.SetBounds(bounds, &Types(), kDWord);
  high.total = 10;
  high.compares = 4;
  high.hits = 4;
  high.warnings = 1;
  EXPECT_EQ(high.Print(),
            "    compares    : 4 of 10\n    num of hits : 4\n    .. of warns : 1"
            "\n    lower bound : " + high.lower + "\n    upper bound : " + high.upper);
  EXPECT_EQ(high.lower.substr(high.lower.size() - 3), ">= ");
  EXPECT_EQ(high.upper.substr(high.upper.size() - 2), "< ");
  EXPECT_EQ(ZrQBoundText(nullptr, 0, kLess | kEq, nullptr, kDWord), "<nil><= ");
}

// Above level 3 each range is traced with its preconditions, the index and
// its bounds; an empty range says so.
TEST_F(Filters, RangesAreTracedAboveLevelThree) {
  Range(kGreater | kEq, 3, kLess, 7);
  filter->trace = 4;
  Traced console;
  ZrQListEntry entry(nullptr, ZrRef());
  ASSERT_EQ(filter->FilteredSeek(0, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr), 0);
  const std::string text = console.Text();
  EXPECT_NE(text.find("Index-Precondition :\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Precondition of boundary 0 :\n"), std::string::npos) << text;
  EXPECT_NE(text.find("using index : x of class Item\n"), std::string::npos) << text;
  EXPECT_NE(text.find("start bound : 3>= \n"), std::string::npos) << text;
  EXPECT_NE(text.find("end bound   : 7< \n"), std::string::npos) << text;
  EXPECT_EQ(text.find("--> no possible match"), std::string::npos) << text;
  Range(kGreater | kEq, 20, kLess, 30);
  filter->trace = 4;
  Traced empty;
  EXPECT_EQ(filter->FilteredSeek(0, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr), -2005);
  EXPECT_NE(empty.Text().find("--> no possible match\n"), std::string::npos) << empty.Text();
}
