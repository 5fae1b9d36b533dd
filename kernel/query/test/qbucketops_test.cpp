// Tests of the bucket's query helpers: the sub-query reference list and
// its positions, the sections and percent values of a plan run's
// progress, the cached class-description look-up, and checking a
// reference list against a condition with keepAll 0 and 1.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "zrexcept.h"
#include "zrqbucketops.h"
#include "zrqtree.h"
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
