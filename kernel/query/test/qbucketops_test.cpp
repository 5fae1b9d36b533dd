// Tests of the bucket's query helpers: the sub-query reference list and
// its positions, the sections and percent values of a plan run's
// progress, the cached class-description look-up, checking a reference
// list against a condition with keepAll 0 and 1, and the bucket's queries
// over an extent (by index or sequentially) and over a list of references.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "dictfixture.h"
#include "ownprocess.h"
#include "querytestutil.h"
#include "testconfig.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrexcept.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrqbucket.h"
#include "zrqbucketops.h"
#include "zrqcompare.h"
#include "zrqtree.h"
#include "zrquerycodes.h"
#include "zrset.h"

namespace {

ZrRef RefOf(uint32_t object, uint16_t database = 0) {
  return ZrRef(ZrObjId(0, object, 0), database, ZrClassId(7, 0));
}

ZrQRef Entry(uint32_t object, uint16_t database = 1) {
  ZrQRef entry;
  entry.ref = RefOf(object, database);
  entry.entry = static_cast<int32_t>(object);
  return entry;
}

// An exception hub that records the percent values and may cancel.
class Hub : public ZrExcept {
 public:
  Hub() : ZrExcept(nullptr) {}
  int ActionStarting() override { return 0; }
  int ActionPending(short percent) override {
    reported.push_back(percent);
    return cancelAt >= 0 && percent >= cancelAt ? 1 : 0;
  }
  int ActionTerminated() override { return 0; }
  int Watch(const ZrTransaction*, ZrObjectNote*, ZrWatchSpec*, ZrPersClassBuffer*) override { return 0; }
  int Information(ZrInformation&) override { return 0; }
  int Broadcast(ZrDBBroadcast&) override { return 0; }
  std::vector<short> reported;
  int cancelAt = -1;
  // A count of pending steps left from an earlier action.
  void LeaveSteps(uint32_t steps) { pendingCounter_ = steps; }
};

}  // namespace

// Positions: mode 0 absolute, mode 1 relative (0 reads the current
// entry), mode 2 from the end; outside the list -2005 and the position
// stays.
TEST(QueryRefList, PositionsAppendPutDeleteAndTruncate) {
  ZrQRefList list;
  ZrQRef entry = Entry(1, 0);
  ASSERT_EQ(list.Append(entry), 0);
  EXPECT_EQ(list.flags & ZrQRefList::kSeveralDatabases, 0);
  for (uint32_t object : {2u, 3u, 4u}) ASSERT_EQ(list.Append(Entry(object)), 0);
  EXPECT_NE(list.flags & ZrQRefList::kSeveralDatabases, 0);
  ASSERT_EQ(list.GetNum(), 4);
  struct Case {
    long position;
    int mode;
    int result;
    uint32_t object;  // read, or the one at the kept position
  } cases[] = {
      {2, ZrSTART, 0, 3}, {0, ZrCURRENT, 0, 3}, {-1, ZrCURRENT, 0, 2}, {0, ZrEND, 0, 4},
      {-3, ZrEND, 0, 1},  {4, ZrSTART, -2005, 1}, {-1, ZrCURRENT, -2005, 1}, {1, ZrEND, -2005, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " mode " << c.mode);
    ZrQRef read;
    EXPECT_EQ(list.Get(read, c.position, c.mode), c.result);
    ZrQRef current;
    ASSERT_EQ(list.Get(current, 0, ZrCURRENT), 0);
    EXPECT_EQ(current.ref.id.low, c.object);
  }
  // Put replaces the current entry; Delete moves the next one in.
  ZrQRef read;
  ASSERT_EQ(list.Get(read, 1, ZrSTART), 0);
  read.flags = 0x2;
  ASSERT_EQ(list.Put(read), 0);
  ASSERT_EQ(list.Get(read, 0, ZrCURRENT), 0);
  EXPECT_EQ(read.flags, 0x2);
  ASSERT_EQ(list.Delete(), 0);
  ASSERT_EQ(list.Get(read, 0, ZrCURRENT), 0);
  EXPECT_EQ(read.ref.id.low, 3u);
  EXPECT_EQ(list.GetNum(), 3);
  // Truncating from the current entry back to the mark: 1 [3 4] -> 1.
  list.SetMark();
  ASSERT_EQ(list.Get(read, 2, ZrSTART), 0);
  EXPECT_EQ(list.TruncateToMark(), 0);
  EXPECT_EQ(list.GetNum(), 1);
  list.database = 3;
  list.Reset();
  EXPECT_EQ(list.GetNum(), 0);
  EXPECT_EQ(list.database, 0);
  EXPECT_EQ(list.flags, 0);
  EXPECT_EQ(list.Put(read), -2005);
  EXPECT_EQ(list.Delete(), -2005);
}

// The execution counter gives the sections: 12 -> 14, below 10 one more.
TEST(QueryProgress, SectionsAndPercentValues) {
  EXPECT_EQ(ZrQExecSections(12), 14u);
  EXPECT_EQ(ZrQExecSections(9), 10u);
  EXPECT_EQ(ZrQExecSections(0), 1u);
  Hub hub;
  ZrIdxProgress progress(&hub, ZrQExecSections(3));  // 4 sections
  ASSERT_EQ(progress.Sections(), 4u);
  progress.SetTotal(10);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(progress.Step(), 0);
  // Steps at 0..9 of 10: 0 % to 90 % of the first quarter.
  EXPECT_EQ(hub.reported, (std::vector<short>{0, 2, 5, 7, 10, 12, 15, 17, 20, 22}));
  hub.reported.clear();
  ASSERT_EQ(progress.EnterNextSection(), 0);  // completes the first section
  EXPECT_EQ(hub.reported, (std::vector<short>{25}));
  EXPECT_EQ(progress.Index(), 1);
  // A joined section spans two: 50 % of the total reports one quarter.
  hub.reported.clear();
  progress.JoinSection();
  progress.SetTotal(4);  // 4 x weight 2
  ASSERT_EQ(progress.SetProgress(4), 0);
  EXPECT_EQ(hub.reported, (std::vector<short>{50}));
  // The same percent again is not reported; a position beyond the total
  // reports nothing.
  ASSERT_EQ(progress.SetProgress(4), 0);
  ASSERT_EQ(progress.SetProgress(9), 0);
  EXPECT_EQ(hub.reported.size(), 1u);
  // The last section: entering beyond it changes nothing.
  ASSERT_EQ(progress.EnterNextSection(), 0);
  EXPECT_EQ(progress.Index(), 3);
  ASSERT_EQ(progress.EnterNextSection(), 0);
  EXPECT_EQ(progress.Index(), 3);
  hub.cancelAt = 90;
  progress.SetTotal(2);
  EXPECT_EQ(progress.SetProgress(1), 0);  // 75 + 12
  EXPECT_EQ(progress.SetProgress(2), -2000);
}

// The percent values reported over positions that step, jump, repeat and
// go back, across totals that change between steps (none a multiple of
// 100, some below 100), are those of position x 100 / total rising above
// the last one reported, which a new total keeps: a value is reported at
// the first position that reaches it and never twice. The same where each
// position is first offered to Quiet, as an index scan offers it, and
// SetProgress is called only where Quiet declines it.
TEST(QueryProgress, PercentsAreReportedWhereTheyRise) {
  struct Phase {
    unsigned long total;
    std::vector<unsigned long> positions;
  };
  auto steps = [](unsigned long from, unsigned long to, unsigned long by) {
    std::vector<unsigned long> positions;
    for (unsigned long at = from; at <= to; at += by) positions.push_back(at);
    return positions;
  };
  const std::vector<Phase> phases = {
      {7, steps(0, 3, 1)},
      {333, steps(0, 200, 3)},
      {1001, {5, 9, 9, 10, 610, 611, 4, 620, 619, 1002, 650}},
      {250001, steps(0, 200000, 97)},
      {60, steps(10, 70, 5)},
      {3, {3, 0, 1, 2, 3}},
  };
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "offered to Quiet first" : "SetProgress alone");
    Hub hub;
    ZrIdxProgress progress(&hub, 1);
    std::vector<short> expected;
    for (const Phase& phase : phases) {
      progress.SetTotal(phase.total);
      for (unsigned long at : phase.positions) {
        if (!offered || !progress.Quiet(at)) {
          ASSERT_EQ(progress.SetProgress(at), 0);
        }
        if (at > phase.total) continue;
        const auto percent = static_cast<short>(at * 100 / phase.total);
        if (expected.empty() || percent > expected.back()) expected.push_back(percent);
      }
      EXPECT_EQ(hub.reported, expected) << "total " << phase.total;
    }
  }
}

// Consecutive positions offered as an index scan offers them, a run of
// QuietAhead's positions passed over and its last one taken through Quiet,
// SetProgress called where none is quiet, report what SetProgress alone
// reports at each, and leave the position where it leaves it: the steps
// that go on from there report alike. Totals below 100 and above, a
// position past the total, and no total.
TEST(QueryProgress, QuietRunsReportAsEachPositionWould) {
  const struct {
    unsigned long total, from, to;
  } cases[] = {{7, 0, 9}, {333, 0, 400}, {1001, 5, 1001}, {250001, 0, 6000}, {0, 0, 50}, {60, 70, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE("total " + std::to_string(c.total));
    Hub each, runs;
    ZrIdxProgress alone(&each, 1), offered(&runs, 1);
    alone.SetTotal(c.total);
    offered.SetTotal(c.total);
    for (unsigned long at = c.from; at <= c.to; ++at) ASSERT_EQ(alone.SetProgress(at), 0);
    unsigned long quiet = 0, last = 0;
    bool untaken = false;
    for (unsigned long at = c.from; at <= c.to; ++at) {
      if (quiet == 0) {
        if (untaken) {
          EXPECT_TRUE(offered.Quiet(last));
        }
        untaken = false;
        quiet = offered.QuietAhead(at);
      }
      if (quiet != 0) {
        --quiet;
        last = at;
        untaken = true;
      } else {
        EXPECT_FALSE(offered.Quiet(at));
        ASSERT_EQ(offered.SetProgress(at), 0);
      }
    }
    if (untaken) {
      EXPECT_TRUE(offered.Quiet(last));
    }
    EXPECT_EQ(runs.reported, each.reported);
    for (int step = 0; step < 30; ++step) {
      ASSERT_EQ(alone.Step(), 0);
      ASSERT_EQ(offered.Step(), 0);
    }
    EXPECT_EQ(runs.reported, each.reported);
  }
}

namespace {

// Objects match when listed; some are gone, locked, or lead into another
// database.
class Objects : public ZrQRefHost {
 public:
  int CompareThroughReference(ZrQTElem*, const ZrRef& ref, ZrRef& reached) override {
    compared.push_back(ref.id.low);
    if (gone.count(ref.id.low) != 0) return -2017;
    if (locked.count(ref.id.low) != 0) return -2041;
    if (failing.count(ref.id.low) != 0) return -2030;
    if (elsewhere.count(ref.id.low) != 0) {
      reached = RefOf(ref.id.low + 1000, 9);
      return -2204;
    }
    return matching.count(ref.id.low) != 0 ? 1 : 0;
  }
  std::set<uint32_t> matching, gone, locked, failing, elsewhere;
  std::vector<uint32_t> compared;
};

}  // namespace

// keepAll 0 leaves only the matching entries in their order; keepAll 1
// keeps every entry marked 0x1 or 0x2. An entry leading into another
// database is marked 0x4 with the reference reached; gone and locked
// objects are warnings, other failures end the check.
TEST(QueryRefQuery, KeepAllZeroReducesKeepAllOneMarks) {
  struct Case {
    const char* name;
    uint16_t keepAll;
    std::set<uint32_t> gone, locked, failing, elsewhere;
    int result;
    std::vector<uint32_t> left;
    std::vector<uint8_t> marks;
  } cases[] = {
      {"reduce", 0, {}, {}, {}, {}, 0, {2, 4}, {0, 0}},
      {"mark", 1, {}, {}, {}, {}, 0, {1, 2, 3, 4, 5}, {2, 1, 2, 1, 2}},
      {"a gone object", 0, {3}, {}, {}, {}, 2017, {2, 4}, {0, 0}},
      {"a locked object", 1, {}, {2}, {}, {}, 2041, {1, 2, 3, 4, 5}, {2, 2, 2, 1, 2}},
      {"another database", 1, {}, {}, {}, {3}, 0, {1, 2, 1003, 4, 5}, {2, 1, 4, 1, 2}},
      {"a failure ends it", 0, {}, {}, {3}, {}, -2030, {2, 3, 4, 5}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQRefList list;
    for (uint32_t object = 1; object <= 5; ++object) ASSERT_EQ(list.Append(Entry(object)), 0);
    Objects objects;
    objects.matching = {2, 4};
    objects.gone = c.gone;
    objects.locked = c.locked;
    objects.failing = c.failing;
    objects.elsewhere = c.elsewhere;
    Hub hub;
    ZrTrueElem tree;
    EXPECT_EQ(ZrQRefQuery(list, &tree, objects, c.keepAll, 20, 70, &hub), c.result);
    std::vector<uint32_t> left;
    std::vector<uint8_t> marks;
    ZrQRef entry;
    for (long i = 0; list.Get(entry, i, ZrSTART) == 0; ++i) {
      left.push_back(entry.ref.id.low);
      marks.push_back(entry.flags);
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ((list.flags & ZrQRefList::kSeveralDatabases) != 0, true);
    if (c.result >= 0) {
      EXPECT_EQ(hub.reported, (std::vector<short>{20, 30, 40, 50, 60}));
    }
  }
  // A cancel through the hub ends the check.
  ZrQRefList list;
  ASSERT_EQ(list.Append(Entry(1)), 0);
  Objects objects;
  Hub hub;
  hub.cancelAt = 0;
  ZrTrueElem tree;
  EXPECT_EQ(ZrQRefQuery(list, &tree, objects, 0, 0, 100, &hub), -2000);
  EXPECT_TRUE(objects.compared.empty());
}

// The cached look-up asks the dictionary only when the class changes.
TEST(QueryClassDesc, TheLastClassIsNotLookedUpAgain) {
  ZrMetaType* desc = reinterpret_cast<ZrMetaType*>(&desc);  // any description held
  ZrClassId last(5, 0);
  EXPECT_EQ(ZrGetClassDescCached(nullptr, ZrClassId(5, 0), desc, &last), 0);
  EXPECT_EQ(ZrGetClassDescCached2(nullptr, ZrClassId(6, 0), desc, &last), -2003);
  ZrMetaType* none = nullptr;
  EXPECT_EQ(ZrGetClassDescCached(nullptr, ZrClassId(5, 0), none, &last), -2003);
}

// ---------------------------------------------------------------- bucket queries

namespace {

const ZrClassId kItem(101, 0);
constexpr char kDWord = 6;

class Path : public ZrIndexMP {
 public:
  Path() : ZrIndexMP(nullptr, nullptr, 0) {}
  ZrIndexMP* Clone(ZrIndexMP*) override { return nullptr; }
};

// The extent of Item: objects 1..n with x = i % 50 and y = i; the member
// x has an index when `indexed`.
class Extent : public ZrQueryBucket, public ZrQExecHost {
 public:
  struct Object {
    uint32_t x, y;
  };
  // ---- the bucket
  uint32_t CountObjects(int& error) override { return error = 0, static_cast<uint32_t>(objects.size()); }
  unsigned short HasIndexes(ZrMetaPersClass*) override { return indexed ? 1 : 0; }
  int FindIndexForMember(ZrMetaPersClass*, ZrIndexMP*& found, ZrMember* member, const ZrString&) override {
    found = indexed && member == x ? &path : nullptr;
    return found != nullptr ? 0 : -2005;
  }
  uint32_t GetIndexCount(ZrIndexMP*, int& error) override { return error = 0, static_cast<uint32_t>(objects.size()); }
  int SearchIndex(ZrIndexMP*, char, unsigned short&, const void*, uint16_t, float& estimate) override {
    estimate = 20.0f;
    return 0;
  }
  // ---- the door
  int IndexQuery(ZrQPNode* node, ZrQSpec& spec) override {
    ++indexQueries;
    for (auto& [number, object] : objects) {
      ZrQListEntry entry(nullptr, RefOf(number));
      int matched = 0;
      if (Evaluate(node->condition, entry, matched, false) < 0) return -2030;
      if (matched == 0) continue;
      const int added = spec.Add(entry, 1);  // the object is checked again
      if (added < 0) return added;
    }
    return 0;
  }
  int SeekReferring(ZrQPNode*, const ZrRef&, std::vector<ZrRef>&) override { return -2005; }
  int ListObjects(ZrQPTask*, std::vector<ZrRef>& refs) override {
    ++extentReads;
    for (auto& [number, object] : objects) refs.push_back(RefOf(number, ClassOf(number)));
    for (uint32_t number : foreign) refs.push_back(RefOf(number, 300));
    return 0;
  }
  // With `piece`, the loop is handed the list in pieces of that many.
  int ListObjectsInPieces(ZrQPTask* task, std::unique_ptr<ZrQObjectListing>& listing) override {
    if (piece == 0) return ZrQExecHost::ListObjectsInPieces(task, listing);
    struct Pieces : ZrQObjectListing {
      std::vector<ZrRef> all;
      size_t at = 0, piece = 0;
      int Next(std::vector<ZrRef>& objects, size_t most) override {
        const size_t end = std::min(all.size(), at + std::min(piece, most));
        objects.assign(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(end));
        at = end;
        return 0;
      }
      uint64_t Expected() const override { return all.size(); }
    };
    auto pieces = std::make_unique<Pieces>();
    pieces->piece = piece;
    const int result = ListObjects(task, pieces->all);
    listing = std::move(pieces);
    return result;
  }
  int CompareThroughReference(ZrQPTask*, ZrQTElem* condition, ZrQListEntry& entry, unsigned short,
                              int& matched) override {
    ++loads;
    if (deleted.count(entry.ref.id.low) != 0) return -2017;
    return Evaluate(condition, entry, matched, true);
  }
  void ReleaseControlTemporary(const char*) override {}
  // With `batching`, every object of a batch is decided ahead as the
  // single check would decide it, as a host reading the stored images does.
  // The objects in `undecided` are left to the single check.
  void ReadAhead(ZrQPTask*, ZrQTElem* condition, const ZrRef* refs, size_t count, uint8_t* unmatched) override {
    for (size_t i = 0; batching && i < count; ++i) {
      ZrQListEntry entry(nullptr, refs[i]);
      int matched = 0;
      if (deleted.count(refs[i].id.low) != 0 || undecided.count(refs[i].id.low) != 0 ||
          Evaluate(condition, entry, matched, false) < 0)
        continue;
      unmatched[i] = matched > 0 ? kBatchMatch : kBatchNoMatch;
    }
  }
  // A derived class's objects lie in this extent too.
  int GetBucket(const ZrClassId&, ZrQueryBucket*& bucket) override {
    bucket = this;
    return 0;
  }
  // An object of `refusals` is not taken: the delivery answers its code.
  int Deliver(ZrQPTask*, const ZrRef& ref) override {
    auto refused = refusals.find(ref.id.low);
    if (refused != refusals.end()) return refused->second;
    delivered.push_back(ref.id.low);
    return 0;
  }

  uint16_t ClassOf(uint32_t number) const {
    auto found = classes.find(number);
    return found != classes.end() ? found->second : 101;
  }
  static ZrRef RefOf(uint32_t number, uint16_t classNumber = 101) {
    return ZrRef(ZrObjId(0, number, 0), 1, ZrClassId(classNumber, 0));
  }

  // The condition on the object's stored members (x is member 0, y 1).
  int Evaluate(ZrQTElem* condition, ZrQListEntry& entry, int& matched, bool withEntry) {
    struct Members : ZrQTMemberAccess {
      unsigned char bytes[2][4];
      int Locate(ZrQueryComparison*, const ZrMemberElem& node, const unsigned char*& at, uint32_t& available,
                 uint32_t& elements) override {
        if (node.memberNumber > 1) return -2105;
        at = bytes[node.memberNumber];
        available = 4;
        elements = 1;
        return 0;
      }
    } members;
    auto found = objects.find(entry.ref.id.low);
    if (found == objects.end()) return -2017;
    for (int m = 0; m < 2; ++m) {
      const uint32_t v = m == 0 ? found->second.x : found->second.y;
      for (int i = 0; i < 4; ++i) members.bytes[m][i] = static_cast<unsigned char>(v >> (8 * i));
    }
    ZrQTBufCmpArgs args(nullptr, 0, entry.ref, &members);
    if (withEntry) args.entry = &entry;
    int status = 0;
    const int answer = condition->Match(&args, &status);
    matched = answer > 0 ? 1 : 0;
    return status < 0 ? status : (answer < 0 ? answer : 0);
  }

  std::map<uint32_t, Object> objects;
  std::set<uint32_t> deleted;
  std::set<uint32_t> undecided;
  std::map<uint32_t, int> refusals;
  std::map<uint32_t, uint16_t> classes;  // objects of a class other than Item
  std::vector<uint32_t> foreign;  // objects of another class in the cursor
  std::vector<uint32_t> delivered;
  bool indexed = false;
  bool batching = false;
  ZrMember* x = nullptr;
  Path path;
  int loads = 0, extentReads = 0, indexQueries = 0;
  size_t piece = 0;
};

class BucketQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    item = dict.Add<ZrMetaPersClass>("Item", kItem);
    for (const char* name : {"x", "y"}) {
      auto* member = new ZrTypeMember;
      member->SetName(ZrString(name));
      member->SetTypeId(kDWord);
      item->AppendMember(member);
      members.push_back(member);
    }
    extent.x = members[0];
    for (uint32_t i = 1; i <= 200; ++i) extent.objects[i] = {i % 50, i};
  }
  static void Cmp(ZrQuery& q, uint16_t member, unsigned short bits, uint32_t value) {
    q.PutMember(kItem, member, kDWord, 1, &value, bits, 1, 0);
  }
  // 30 <= x < 40, sorted by y descending when `sorted`.
  void Range(ZrQuery& q, bool sorted) {
    if (sorted) q.SetBoolOp(kZrQueryAnd);
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, 5, 30);
    Cmp(q, 0, 2, 40);
    if (sorted) q.PutSortMember(kItem, 1, kDWord, 1, ZrDescending, -1, -1, 0);
  }
  TestDict dict;
  ZrMetaPersClass* item = nullptr;
  std::vector<ZrTypeMember*> members;
  Extent extent;
};

}  // namespace

// 30 <= x < 40 sorted by y descending: with an index on x and without it
// the same results in the same order; only the run without index reads the
// extent ("Query does full sequential loop" above level 1); both print the
// summary line above level 0.
TEST_F(BucketQueries, IndexedAndSequentialRunsGiveTheSameOrderedResults) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "query", "2");
  DefaultConfig(&config);
  ZrResetQueryExecSettings();
  std::vector<uint32_t> expected;
  for (uint32_t i = 200; i >= 1; --i)
    if (i % 50 >= 30 && i % 50 < 40) expected.push_back(i);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    extent.indexed = indexed;
    extent.delivered.clear();
    extent.extentReads = 0;
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, true);
    ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
    Traced traced;
    EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(extent.delivered, expected);
    EXPECT_EQ(run.Delivered(), expected.size());
    EXPECT_EQ(extent.extentReads, indexed ? 0 : 1);
    EXPECT_EQ(extent.indexQueries > 0, indexed);
    const std::string text = traced.Text();
    EXPECT_EQ(text.find("Query does full sequential loop\n") != std::string::npos, !indexed) << text;
    EXPECT_NE(text.find("Query found " + std::to_string(expected.size()) + " results in "), std::string::npos)
        << text;
  }
  DefaultConfig(nullptr);
}

// A query counts its pending steps from its own start: the hub's count is
// reset once the plan is made, so that an earlier action's steps do not
// shift which of the query's steps reach the application.
TEST_F(BucketQueries, AQueryResetsTheHubsPendingCount) {
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query, false);
  Hub hub;
  hub.LeaveSteps(7);
  ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, &hub);
  EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(hub.GetPendingCounter(), 0u);
  EXPECT_FALSE(hub.reported.empty());
}

// A sub-query over a list of references and a check of a reference list
// count their pending steps from their own start too, with a tree of
// their own or one given.
TEST_F(BucketQueries, SubQueriesAndReferenceListsResetTheHubsPendingCount) {
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query, false);
  const std::vector<ZrRef> source = {Extent::RefOf(31), Extent::RefOf(2)};
  ZrTrueElem given;
  const char* const runs[] = {"sub-query", "reference list", "reference list with a tree"};
  for (const char* name : runs) {
    SCOPED_TRACE(name);
    Hub hub;
    hub.LeaveSteps(7);
    ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, &hub);
    if (name == runs[0]) {
      EXPECT_EQ(run.SubQuery(source, item, &query, nullptr, nullptr, nullptr), 0);
    } else {
      ZrQRefList list;
      for (const ZrRef& ref : source) {
        ZrQRef entry;
        entry.ref = ref;
        ASSERT_EQ(list.Append(entry), 0);
      }
      Objects objects;
      EXPECT_EQ(run.QRefQuery(list, item, &query, name == runs[2] ? &given : nullptr, objects, 0, 0, 100), 0);
    }
    EXPECT_EQ(hub.GetPendingCounter(), 0u);
    EXPECT_FALSE(hub.reported.empty());
  }
  query.FreeSubQueries();
}

// A condition that folds to false finds nothing without reading an object.
TEST_F(BucketQueries, AFalseConditionReadsNothing) {
  for (bool indexed : {false, true}) {
    extent.indexed = indexed;
    ZrQuery query(ZrPrefixQuery, 0);
    query.SetBoolOp(kZrQueryAnd);
    Cmp(query, 0, 1, 5);
    Cmp(query, 0, 1, 6);
    ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
    EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(extent.loads, 0);
    EXPECT_EQ(extent.extentReads, 0);
    EXPECT_EQ(extent.indexQueries, 0);
    EXPECT_TRUE(extent.delivered.empty());
  }
}

// The sequential loop skips a vanished object with 2017 and delivers the
// others; a cancel through the hub stops it with -2000 keeping what was
// delivered.
TEST_F(BucketQueries, SequentialLoopWarningsAndCancel) {
  extent.deleted = {31, 82};
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query, false);
  ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
  EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), 2017);
  EXPECT_EQ(extent.delivered.size(), 40u - 2u);
  EXPECT_EQ(extent.loads, 200);
  Hub hub;
  hub.cancelAt = 25;
  extent.delivered.clear();
  ZrQBucketQuery cancelled(nullptr, nullptr, &extent, &extent, &hub);
  EXPECT_EQ(cancelled.Query(item, &query, nullptr, nullptr, nullptr), -2000);
  query.FreeSubQueries();
  EXPECT_FALSE(extent.delivered.empty());
  EXPECT_LT(extent.delivered.size(), 38u);
  EXPECT_EQ(hub.reported.back(), 25);
}

// The sequential loop reports each new percent (i * 100 / n) / 2 at the
// object where it begins, whatever the extent's size against the loop's
// batches, and a cancel stops it right there: the objects before it are
// the ones checked. Objects the host decided for the whole batch are
// passed over without passing a percent's object, also where long runs of
// them do not match (one in 700). The same where the host lists the
// objects in pieces shorter than a batch or spanning several.
TEST_F(BucketQueries, SequentialLoopProgressBeginsAtTheObjectOfEachPercent) {
  struct Case {
    bool batching;
    uint32_t every;  // x = i % every, else 35 for each 700th object
    size_t piece;    // the host's pieces (0: the whole list)
  };
  for (const Case c : {Case{false, 50, 0}, Case{true, 50, 0}, Case{true, 0, 0}, Case{false, 50, 7},
                       Case{true, 50, 300}, Case{true, 0, 1000}}) {
    extent.piece = c.piece;
    for (uint32_t n : {1u, 7u, 49u, 50u, 51u, 64u, 65u, 129u, 200u, 3333u}) {
      SCOPED_TRACE(testing::Message() << n << (c.batching ? " decided in batches" : " checked singly") << " x % "
                                      << c.every << ", pieces of " << c.piece);
      const auto xOf = [&c](uint32_t i) { return c.every != 0 ? i % c.every : (i % 700 == 0 ? 35u : 0u); };
      const auto matches = [&xOf](uint32_t i) { return xOf(i) >= 30 && xOf(i) < 40 ? 1u : 0u; };
      extent.batching = c.batching;
      extent.objects.clear();
      for (uint32_t i = 1; i <= n; ++i) extent.objects[i] = {xOf(i), i};
      std::vector<short> expected;
      for (uint32_t i = 0; i < n; ++i) {
        const short percent = static_cast<short>(static_cast<int>(i * 100 / n) / 2);
        if (expected.empty() || expected.back() != percent) expected.push_back(percent);
      }
      ZrQuery query(ZrPrefixQuery, 0);
      Range(query, false);
      Hub hub;
      extent.delivered.clear();
      extent.loads = 0;
      ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, &hub);
      EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(hub.reported, expected);
      EXPECT_EQ(extent.loads, c.batching ? 0 : static_cast<int>(n));
      size_t all = 0;
      for (uint32_t i = 1; i <= n; ++i) all += matches(i);
      EXPECT_EQ(extent.delivered.size(), all);
      // Cancelled at the first percent of 13 or more: the objects before it.
      if (expected.back() < 13) {
        query.FreeSubQueries();
        continue;
      }
      uint32_t first = 0;
      while (static_cast<int>(first * 100 / n) / 2 < 13) ++first;
      size_t before = 0;
      for (uint32_t i = 1; i <= first; ++i) before += matches(i);
      Hub cancelling;
      cancelling.cancelAt = 13;
      extent.delivered.clear();
      extent.loads = 0;
      ZrQBucketQuery cancelled(nullptr, nullptr, &extent, &extent, &cancelling);
      EXPECT_EQ(cancelled.Query(item, &query, nullptr, nullptr, nullptr), -2000);
      query.FreeSubQueries();
      EXPECT_EQ(extent.loads, c.batching ? 0 : static_cast<int>(first));
      EXPECT_EQ(extent.delivered.size(), before);
      EXPECT_EQ(cancelling.reported.back(), static_cast<short>(static_cast<int>(first * 100 / n) / 2));
    }
  }
}

// Matches that the batches decided and matches the single check found,
// over three batches, reach the caller in the extent's order; a delivery
// that fails with a warning passes over its object (the first warning is
// the answer), one that fails with an error ends the loop there: nothing
// behind it is delivered or loaded.
TEST_F(BucketQueries, SequentialLoopDeliversInOrderAndStopsAtAFailedDelivery) {
  const uint32_t n = 600;
  extent.objects.clear();
  for (uint32_t i = 1; i <= n; ++i) extent.objects[i] = {i % 50, i};
  extent.batching = true;
  // Matches (x from 30 to 39) and others left to the single check, in the
  // first batch, at the second one's start and in the last one.
  extent.undecided = {3, 32, 35, 36, 81, 150, 257, 280, 333, 585};
  const struct Case {
    const char* label;
    std::map<uint32_t, int> refusals;
    int answer;
    uint32_t stop;  // the object whose failed delivery ends the loop (0: none)
  } cases[] = {
      {"all taken", {}, 0, 0},
      {"warnings", {{31, -2041}, {35, -2017}, {83, -2310}, {281, -2105}}, 2041, 0},
      {"an error at a decided match", {{134, -2016}}, -2016, 134},
      {"an error at a checked match", {{36, -2999}}, -2999, 36},
      {"an error at the second batch's first match", {{280, -2016}, {581, -2041}}, -2016, 280},
      {"a warning, then an error", {{33, -2041}, {583, -2016}}, -2016, 583},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    extent.refusals = c.refusals;
    extent.delivered.clear();
    extent.loads = 0;
    std::vector<uint32_t> expected;
    int loads = 0;
    for (uint32_t i = 1; i <= n && (c.stop == 0 || i <= c.stop); ++i) {
      loads += extent.undecided.count(i) != 0 ? 1 : 0;
      if (i % 50 >= 30 && i % 50 < 40 && c.refusals.count(i) == 0) expected.push_back(i);
    }
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, false);
    ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
    EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), c.answer);
    query.FreeSubQueries();
    EXPECT_EQ(extent.delivered, expected);
    EXPECT_EQ(run.Delivered(), expected.size());
    EXPECT_EQ(extent.loads, loads);
  }
}

// A sub-query checks the listed objects in list order: an empty reference
// warns 2017, objects outside a narrowed class are left out.
TEST_F(BucketQueries, SubQueryChecksTheListedObjects) {
  std::vector<ZrRef> source = {Extent::RefOf(35), Extent::RefOf(2), ZrRef(), Extent::RefOf(131), Extent::RefOf(36)};
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query, false);
  ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
  EXPECT_EQ(run.SubQuery(source, item, &query, nullptr, nullptr, nullptr), 2017);
  EXPECT_EQ(extent.delivered, (std::vector<uint32_t>{35, 131, 36}));
  extent.delivered.clear();
  ZrQuery sorted(ZrPrefixQuery, 0);
  Range(sorted, true);
  source.erase(source.begin() + 2);
  EXPECT_EQ(run.SubQuery(source, item, &sorted, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(extent.delivered, (std::vector<uint32_t>{131, 36, 35}));
  query.FreeSubQueries();
  sorted.FreeSubQueries();
}

// Sub derives from Item, SubSub from Sub and Other from Item, and their
// objects lie in Item's extent. A query for Sub, over the extent and over
// a list of references, keeps the objects of Sub and SubSub and drops
// those of Item and Other.
TEST_F(BucketQueries, ADerivedQueryClassKeepsItsClassAndTheClassesDerivedFromIt) {
  // The base lists the class as derived, as the dictionary does.
  auto derive = [this](const char* name, uint16_t number, ZrMetaPersClass* base) {
    auto* cls = dict.Add<ZrMetaPersClass>(name, ZrClassId(number, 0));
    auto* inherit = new ZrInherit;
    inherit->Assign(&dict, nullptr);
    inherit->SetBaseName(base->GetName());
    inherit->SetBaseClassId(base->GetClassId());
    cls->AppendInherit(inherit);
    EXPECT_EQ(base->AppendDerived(cls->GetOwnHandle()), 0);
    return cls;
  };
  ZrMetaPersClass* sub = derive("Sub", 102, item);
  derive("SubSub", 103, sub);
  derive("Other", 104, item);
  const uint16_t classOf[4] = {101, 102, 103, 104};
  for (auto& [number, object] : extent.objects) {
    (void)object;
    if (classOf[number % 4] != 101) extent.classes[number] = classOf[number % 4];
  }
  std::vector<uint32_t> expected;
  std::vector<ZrRef> source;
  for (auto& [number, object] : extent.objects) {
    const uint16_t cls = extent.ClassOf(number);
    source.push_back(Extent::RefOf(number, cls));
    if (object.x >= 30 && object.x < 40 && (cls == 102 || cls == 103)) expected.push_back(number);
  }
  ASSERT_FALSE(expected.empty());
  {
    SCOPED_TRACE("the extent");
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, false);
    ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
    EXPECT_EQ(run.Query(item, &query, sub, nullptr, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(extent.delivered, expected);
    // Objects out of scope are not even compared.
    EXPECT_EQ(extent.loads, 100);
  }
  {
    SCOPED_TRACE("a list of references");
    extent.delivered.clear();
    extent.loads = 0;
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, false);
    ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
    EXPECT_EQ(run.SubQuery(source, item, &query, sub, nullptr, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(extent.delivered, expected);
    EXPECT_EQ(extent.loads, 100);
  }
  {
    // Not narrowed: Item's query keeps every class.
    SCOPED_TRACE("the set's own class");
    extent.delivered.clear();
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, false);
    ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
    EXPECT_EQ(run.SubQuery(source, item, &query, item, nullptr, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(extent.delivered.size(), 40u);
  }
}

namespace {

// The objects of the extent checked through the reference list's door.
class ExtentObjects : public ZrQRefHost {
 public:
  explicit ExtentObjects(Extent& extent) : extent_(extent) {}
  int CompareThroughReference(ZrQTElem* tree, const ZrRef& ref, ZrRef&) override {
    ZrQListEntry entry(nullptr, ref);
    int matched = 0;
    const int result = extent_.Evaluate(tree, entry, matched, false);
    return result < 0 ? result : matched;
  }

 private:
  Extent& extent_;
};

}  // namespace

// Without a tree of its own the reference check builds one from the query.
TEST_F(BucketQueries, ReferenceListsAgainstAQuery) {
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query, false);
  ZrQRefList list;
  for (uint32_t object : {31u, 2u, 132u, 99u}) {
    ZrQRef entry;
    entry.ref = Extent::RefOf(object);
    ASSERT_EQ(list.Append(entry), 0);
  }
  ExtentObjects objects(extent);
  ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
  EXPECT_EQ(run.QRefQuery(list, item, &query, nullptr, objects, 0, 0, 100), 0);
  query.FreeSubQueries();
  std::vector<uint32_t> left;
  ZrQRef entry;
  for (long i = 0; list.Get(entry, i, ZrSTART) == 0; ++i) left.push_back(entry.ref.id.low);
  EXPECT_EQ(left, (std::vector<uint32_t>{31, 132}));
  EXPECT_EQ(run.QRefQuery(list, nullptr, nullptr, nullptr, objects, 0, 0, 100), -2003);
}

// Queries written in infix order (x >= 30 and x < 40; x < 3 or x >= 48,
// whose or the writer puts between the comparisons) are put into prefix
// order before their tree is built: the extent's query, with the index on
// x and without it, the sub-query over a list of references and the check
// of a reference list find what the whole condition selects.
TEST_F(BucketQueries, InfixQueriesAreConvertedBeforeTheyRun) {
  struct Case {
    const char* name;
    void (*write)(ZrQuery&);
    bool (*selects)(uint32_t x);
  } cases[] = {
      {"x >= 30 and x < 40",
       [](ZrQuery& q) {
         Cmp(q, 0, 5, 30);
         q.SetBoolOp(kZrQueryAnd);
         Cmp(q, 0, 2, 40);
       },
       [](uint32_t x) { return x >= 30 && x < 40; }},
      {"x < 3 or x >= 48",
       [](ZrQuery& q) {
         Cmp(q, 0, 2, 3);
         q.SetBoolOp(kZrQueryOr);
         Cmp(q, 0, 5, 48);
       },
       [](uint32_t x) { return x < 3 || x >= 48; }},
  };
  std::vector<ZrRef> source;
  for (auto& [number, object] : extent.objects) source.push_back(Extent::RefOf(number));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> expected;
    for (auto& [number, object] : extent.objects)
      if (c.selects(object.x)) expected.push_back(number);
    ZrQuery query(ZrInfixQuery, 0);
    c.write(query);
    for (bool indexed : {false, true}) {
      SCOPED_TRACE(indexed ? "the extent by index" : "the extent");
      extent.indexed = indexed;
      extent.delivered.clear();
      ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
      EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), 0);
      std::vector<uint32_t> found = extent.delivered;
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected);
    }
    extent.indexed = false;
    {
      SCOPED_TRACE("a list of references");
      extent.delivered.clear();
      ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
      EXPECT_EQ(run.SubQuery(source, item, &query, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(extent.delivered, expected);
    }
    {
      SCOPED_TRACE("a reference list");
      ZrQRefList list;
      for (const ZrRef& ref : source) {
        ZrQRef entry;
        entry.ref = ref;
        ASSERT_EQ(list.Append(entry), 0);
      }
      ExtentObjects objects(extent);
      ZrQBucketQuery run(nullptr, nullptr, &extent, &extent, nullptr);
      EXPECT_EQ(run.QRefQuery(list, item, &query, nullptr, objects, 0, 0, 100), 0);
      std::vector<uint32_t> left;
      ZrQRef entry;
      for (long i = 0; list.Get(entry, i, ZrSTART) == 0; ++i) left.push_back(entry.ref.id.low);
      EXPECT_EQ(left, expected);
    }
    query.FreeSubQueries();
  }
}

namespace {

// A database whose dictionary is a master dictionary.
class MasterBase : public ZrBase {
 public:
  ZrClassDict* GetDictionary() override { return &master; }
  ZrMasterDict master;
};

}  // namespace

// A database with a master dictionary takes only queries bound to it: the
// extent's query, the sub-query and the check of a reference list refuse
// one bound to no database (-2810) or to another (-2811).
TEST_F(BucketQueries, AMasterDictionaryDatabaseTakesOnlyItsOwnQueries) {
  MasterBase base, other;
  struct Case {
    const char* name;
    ZrBase* bound;
    int result;
  } cases[] = {{"no database", nullptr, -2810}, {"another database", &other, -2811}, {"the database", &base, 0}};
  const std::vector<ZrRef> source = {Extent::RefOf(31)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (ZrQueryType type : {ZrInfixQuery, ZrPrefixQuery}) {
      ZrQuery query(c.bound, type, 0);
      Cmp(query, 0, 5, 30);
      ZrQBucketQuery run(&base, nullptr, &extent, &extent, nullptr);
      EXPECT_EQ(run.Query(item, &query, nullptr, nullptr, nullptr), c.result);
      EXPECT_EQ(run.SubQuery(source, item, &query, nullptr, nullptr, nullptr), c.result);
      ZrQRefList list;
      ZrQRef entry;
      entry.ref = source[0];
      ASSERT_EQ(list.Append(entry), 0);
      ExtentObjects objects(extent);
      EXPECT_EQ(run.QRefQuery(list, item, &query, nullptr, objects, 0, 0, 100), c.result);
      query.FreeSubQueries();
    }
  }
}
