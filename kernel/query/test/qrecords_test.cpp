// What the query engine hands an index service: the result list in
// insertion order and keyed by reference, the entry merge, the
// request's add with a not-compared entry and its progress
// forwarding, the bounds records and the pre-trees of a range, the
// derived-class list and hiding an element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ownprocess.h"
#include "testconfig.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrtypemgr.h"

namespace {

// The object number goes into the part of the id that the tests read back as ref.id.low. Class 7
// is fixed and the database defaults to 1, so RefOf(2, 9) differs from RefOf(2) by its database
// alone.
ZrRef RefOf(uint32_t object, uint16_t database = 1) { return ZrRef(ZrObjId(0, object, 0), database, ZrClassId(7, 0)); }

// Replaces the held bytes with a malloc copy. The old pointer is freed first, so it must be null
// or come from malloc. No terminating zero is stored, which means readers must go by the length.
void Hold(ZrQSortValue& value, const char* text, uint16_t flags = 0) {
  std::free(value.value);
  value.length = static_cast<uint16_t>(std::strlen(text));
  value.value = std::malloc(value.length);
  std::memcpy(value.value, text, value.length);
  value.flags = flags;
}

// Builds the string from the length because the bytes have no terminator. A value that holds
// nothing reads as an empty string, just like a held empty one.
std::string Text(const ZrQSortValue& value) {
  return value.value != nullptr ? std::string(static_cast<const char*>(value.value), value.length) : "";
}

// Stores what is forwarded to it and refuses positions from 5 upwards with -2000, so a test can
// see whether the code travels back to the caller.
class Recorder : public ZrQProgress {
 public:
  int SetTotal(unsigned long total) override {
    this->total = total;
    return 0;
  }
  int SetProgress(unsigned long position) override { return position >= 5 ? -2000 : 0; }
  // The comma expression counts the section and then returns 0 for success.
  int EnterNextSection() override { return ++sections, 0; }
  unsigned long total = 0;
  int sections = 0;
};

}  // namespace

TEST(QueryResultList, InsertionOrderOrOneEntryPerReference) {
  ZrQList plain(nullptr, 4);
  plain.SetCompareMode(ZR_QLIST_INSERTION);
  ZrQListEntry a(nullptr, RefOf(1)), b(nullptr, RefOf(2));
  EXPECT_EQ(plain.Add(a), 0);
  EXPECT_EQ(plain.Add(b), 0);
  EXPECT_EQ(plain.Add(a), 0);  // equal references twice
  EXPECT_EQ(plain.GetNum(), 3u);
  EXPECT_EQ(plain.Get(1)->ref.id.low, 2u);
  int status = 0;
  // Find goes by reference even in a list kept in insertion order, and returns the stored entry
  // itself. A miss gives null and sets the status to -2005.
  EXPECT_EQ(plain.Find(RefOf(2), status), plain.Get(1));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(plain.Find(RefOf(2, 9), status), nullptr);  // another database
  EXPECT_EQ(status, -2005);

  ZrQList keyed(nullptr, 4);
  // With this flag a second entry of the same reference is left out. Add reports that with 1,
  // which is neither success (0) nor a negative error code.
  keyed.flags = ZrQList::kByReference;
  EXPECT_EQ(keyed.Add(a), 0);
  EXPECT_EQ(keyed.Add(a), 1);
  EXPECT_EQ(keyed.GetNum(), 1u);
}

TEST(QueryResultList, EntriesAreCopiedWithTheirSortValues) {
  ZrQSortValue values[2];
  Hold(values[0], "alpha");
  Hold(values[1], "beta");
  ZrQListEntry entry(values, RefOf(3));
  ZrQList list(nullptr, 1);
  // The second argument is the number of sort values to copy along with the entry.
  ASSERT_EQ(list.Add(entry, 2), 0);
  // Hold frees the old buffer, so a list that had kept only the pointer would now read released
  // memory.
  Hold(values[0], "changed");  // the list holds its own copy
  ASSERT_NE(list.Get(0)->sortValues, nullptr);
  EXPECT_EQ(Text(list.Get(0)->sortValues[0]), "alpha");
  EXPECT_EQ(Text(list.Get(0)->sortValues[1]), "beta");
}

TEST(QueryResultList, AssignMergesReferenceSortValuesAndFlags) {
  ZrQSortValue mine[2], theirs[2];
  Hold(mine[0], "kept", 1);  // held and extracted: stays
  Hold(theirs[0], "other");
  Hold(theirs[1], "second");
  // A default reference is invalid, which is what lets the source's reference and flags come in.
  // The entry works on the array mine directly, so the checks below can read the merged values
  // there.
  ZrQListEntry target(mine, ZrRef());
  ZrQListEntry source(theirs, RefOf(4));
  source.flags = 3;
  target.flags = 0;
  ASSERT_EQ(target.Assign(source, 2), 0);
  EXPECT_EQ(target.ref.id.low, 4u);  // an invalid reference takes the other's
  EXPECT_EQ(Text(mine[0]), "kept");
  EXPECT_EQ(Text(mine[1]), "second");
  EXPECT_EQ(target.flags, 3);  // its reference was invalid

  ZrQListEntry valid(nullptr, RefOf(5));
  valid.flags = 1;
  ZrQListEntry other(nullptr, RefOf(6));
  other.flags = 3;
  // A valid reference is kept, and the source's flags 3 do not add their second bit to the 1 held
  // here.
  valid.Assign(other, 0);
  EXPECT_EQ(valid.ref.id.low, 5u);
  EXPECT_EQ(valid.flags, 1);  // bit 1 was not set here
}

TEST(QuerySpec, AddMarksNotComparedEntriesAndForwardsProgress) {
  ZrQSpec spec(nullptr, 0, nullptr, ZrClassId(7, 0));
  ZrQListEntry entry(nullptr, RefOf(1));
  EXPECT_EQ(spec.Add(entry, 0), -2002);  // no result list
  // Without a progress object these calls succeed and do nothing, so a caller can report progress
  // without checking for one.
  EXPECT_EQ(spec.SetTotalOfSection(10), 0);  // no progress object
  EXPECT_EQ(spec.SetProgressOfSection(10), 0);
  ZrQList results(nullptr, 2);
  spec.results = &results;
  // A nonzero second argument marks the entry as not compared: flag bit 1 is cleared in the stored
  // entry and count goes up. The later entry added with 0 keeps the bit and leaves count at 1, so
  // count is the number of uncertain entries and not the list size.
  ASSERT_EQ(spec.Add(entry, 1), 0);
  EXPECT_EQ(results.count, 1u);
  EXPECT_EQ(results.Get(0)->flags & 1, 0);
  ZrQListEntry exact(nullptr, RefOf(2));
  ASSERT_EQ(spec.Add(exact, 0), 0);
  EXPECT_EQ(results.count, 1u);
  EXPECT_EQ(results.Get(1)->flags & 1, 1);

  Recorder progress;
  spec.progress = &progress;
  EXPECT_EQ(spec.SetTotalOfSection(42), 0);
  EXPECT_EQ(progress.total, 42u);
  EXPECT_EQ(spec.SetProgressOfSection(4), 0);
  EXPECT_EQ(spec.SetProgressOfSection(5), -2000);
  EXPECT_EQ(spec.EnterNextSection(), 0);
  EXPECT_EQ(progress.sections, 1);
}

TEST(QueryBounds, RangesAreCopiedWithTheirKindsAndElements) {
  // An unset range has no keys but does have kinds: 5 below, which is greater and inclusive
  // together, and 3 above. Reset brings the lower kind back to the same 5.
  ZrTreeBounds empty;
  EXPECT_EQ(empty.lowerKind, 5);
  EXPECT_EQ(empty.upperKind, 3);
  ZrTrueElem element;
  ZrTreeBounds range;
  ASSERT_EQ(range.SetLower("abc", 3, ZR_BOUND_KIND_GREATER | ZR_BOUND_KIND_INCLUSIVE), 0);
  range.element = &element;
  ZrIdxTreeArgs args(nullptr, 2, 11, 3);
  ASSERT_EQ(args.AppendRange(range), 0);
  ASSERT_EQ(args.AppendRange(empty), 0);
  // The range is cleared after it was appended. Reading "abc" from args below therefore shows that
  // AppendRange copied the key bytes.
  range.Reset();
  EXPECT_EQ(range.lower, nullptr);
  EXPECT_EQ(range.lowerKind, 5);

  ZrTreeBounds got;
  ASSERT_EQ(args.Get(0, got), 0);
  ASSERT_NE(got.lower, nullptr);
  EXPECT_EQ(std::string(got.lower, got.lowerLength), "abc");
  EXPECT_EQ(got.lowerKind, 5);
  EXPECT_EQ(got.lowerInclusive, 1);
  EXPECT_EQ(got.upper, nullptr);
  EXPECT_EQ(got.element, &element);
  // Two ranges were appended, so index 2 is the first one out of range.
  EXPECT_EQ(args.Get(2, got), -2005);

  // A key above the longest is cut to it.
  std::string longKey(300, 'k');
  // An overlong key is not an error: the call returns 0 and shortens the key.
  ASSERT_EQ(got.SetUpper(longKey.data(), 300, 3), 0);
  EXPECT_EQ(got.upperLength, ZrINDEX_MAX_KEYLEN);

  ZrQTree *first = nullptr, *last = nullptr, *covering = nullptr;
  // CalcPreQTrees works out the trees for one range and GetPreQTrees hands out the result, so they
  // are called in that order. Range 0 brings its element as the first tree. Range 1 has none, and
  // the first tree goes back to null instead of keeping the one from range 0.
  ASSERT_EQ(args.CalcPreQTrees(0), 0);
  args.GetPreQTrees(first, last, covering);
  EXPECT_EQ(first, &element);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(covering, nullptr);
  ASSERT_EQ(args.CalcPreQTrees(1), 0);
  args.GetPreQTrees(first, last, covering);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(args.CalcPreQTrees(5), -2005);
}

TEST(QueryScope, DerivedClassesAndHiddenElements) {
  ZrDerivedList derived;
  derived.Add(ZrClassId(8, 0));
  // Only the first number of the class id is compared: 8, 3 matches the added 8, 0.
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(8, 3)), 1);  // any version
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(9, 0)), 0);
  derived.Clear();
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(8, 0)), 0);

  ZrTrueElem element;
  element.Hide(1);
  EXPECT_EQ(element.flags & kZrElemHidden, kZrElemHidden);
  element.Hide(0);
  EXPECT_EQ(element.flags & kZrElemHidden, 0u);
}

namespace {

// A list of the configured kind with one sort key per entry (null: none).
struct Keyed {
  ZrRef ref;
  const char* key;
};

// Adds one entry per item, in the given order. A failed ASSERT leaves only this helper, and the
// calling test runs on.
void AddAll(ZrQList& list, std::initializer_list<Keyed> entries) {
  for (const Keyed& k : entries) {
    ZrQSortValue value;
    if (k.key != nullptr) Hold(value, k.key);
    ZrQListEntry entry(&value, k.ref);
    ASSERT_EQ(list.Add(entry), 0);
    // The sort value is a local of this loop and the list has its own copy by now, so the entry
    // lets go of it before both are destroyed.
    entry.sortValues = nullptr;
  }
}

std::vector<uint32_t> Objects(const ZrQList& list) {
  std::vector<uint32_t> objects;
  for (unsigned long i = 0; i < list.GetNum(); ++i) objects.push_back(list.Get(i)->ref.id.low);
  return objects;
}

// A list keyed by reference (the entry of `clearExact` not exact).
std::unique_ptr<ZrQList> ByReference(std::initializer_list<uint32_t> objects, uint16_t clearExact = 0) {
  std::unique_ptr<ZrQList> made(new ZrQList(nullptr, 4));
  ZrQList& list = *made;
  list.SetCompareMode(ZR_QLIST_BY_REFERENCE);
  list.flags = ZrQList::kByReference;
  for (uint32_t object : objects) {
    ZrQListEntry entry(nullptr, RefOf(object));
    // An entry with flag bit 1 cleared counts as uncertain. No test uses object 0, so the default
    // leaves all entries exact.
    if (object == clearExact) entry.flags = 0;
    list.Add(entry);
  }
  return made;
}

}  // namespace

TEST(QueryResultList, ContainerKindIsReadOncePerProcess) {
  // The container kind is held for the whole process, so changing it here must not reach other
  // tests.
  IN_OWN_PROCESS();
  struct Case {
    const char* setting;  // null: not configured
    int kind;
  };
  // Only "1" selects kind 1. A missing setting and the out-of-range values "0" and "7" all end at
  // kind 2.
  const Case cases[] = {{nullptr, 2}, {"1", 1}, {"2", 2}, {"7", 2}, {"0", 2}};
  for (const Case& c : cases) {
    TestConfig config;
    if (c.setting != nullptr) config.Set("", "queryResultListImpl", c.setting);
    DefaultConfig(&config);
    // The reset has to come after the new configuration is in place and before the first list,
    // because that list reads the setting and fixes the kind.
    ZrResetQueryResultListImpl();
    ZrQList list(nullptr, 10);
    EXPECT_EQ(list.GetContainer()->GetKind(), c.kind) << (c.setting ? c.setting : "default");
    // Read once: a changed setting reaches no later list.
    config.Set("", "queryResultListImpl", c.kind == 1 ? "2" : "1");
    ZrQList later(nullptr, 10);
    EXPECT_EQ(later.GetContainer()->GetKind(), c.kind);
    // The configuration object ends with this loop pass, so the global pointer to it is withdrawn
    // first.
    DefaultConfig(nullptr);
  }
  ZrResetQueryResultListImpl();
}

// A list by reference holds its entries in the references' three-way order
// (identifier high part, low part, then database), equal references in
// insertion order, in both container kinds.
TEST(QueryResultList, ReferenceOrderOnBothContainers) {
  IN_OWN_PROCESS();
  auto ref = [](uint16_t high, uint32_t low, uint16_t database, uint16_t classNumber) {
    return ZrRef(ZrObjId(0, low, high), database, ZrClassId(classNumber, 0));
  };
  // Given in this order; the class number tells the entries apart.
  const std::vector<ZrRef> given = {ref(1, 5, 1, 1),          ref(0, 0xfffffff0u, 2, 2), ref(0, 7, 1, 3),
                                    ref(0, 0xfffffff0u, 1, 4), ref(2, 0, 0, 5),          ref(0, 7, 1, 6),
                                    ref(0, 0x80000000u, 1, 7), ref(1, 5, 0xffff, 8),     ref(0, 3, 0xffff, 9)};
  const std::vector<uint16_t> expected = {9, 3, 6, 7, 4, 2, 1, 8, 5};
  for (const char* kind : {"1", "2"}) {
    TestConfig config;
    config.Set("", "queryResultListImpl", kind);
    DefaultConfig(&config);
    ZrResetQueryResultListImpl();
    ZrQList list(nullptr, 4);
    for (const ZrRef& r : given) {
      ZrQListEntry entry(nullptr, r);
      ASSERT_EQ(list.Add(entry), 0);
    }
    std::vector<uint16_t> order;
    for (unsigned long i = 0; i < list.GetNum(); ++i) order.push_back(list.Get(i)->ref.classId.number);
    EXPECT_EQ(order, expected) << "container " << kind;
    int status = 0;
    EXPECT_NE(list.Find(ref(0, 0xfffffff0u, 2, 0), status), nullptr) << "container " << kind;
    EXPECT_EQ(list.Find(ref(0, 0xfffffff0u, 3, 0), status), nullptr) << "container " << kind;
    DefaultConfig(nullptr);
  }
  ZrResetQueryResultListImpl();
}

// Every ordering case over both container kinds.
TEST(QueryResultList, SortValueOrderOnBothContainers) {
  IN_OWN_PROCESS();
  for (const char* kind : {"1", "2"}) {
    TestConfig config;
    config.Set("", "queryResultListImpl", kind);
    DefaultConfig(&config);
    ZrResetQueryResultListImpl();
    ZrQSortValueDesc descs[1];
    struct Case {
      const char* name;
      uint8_t order;
      std::vector<uint32_t> expected;
    };
    // Objects 1 and 4 share the key "2". Ascending gives 5 (empty), 3 ("1"), 1 and 4, then 2
    // ("3"). Descending is not the exact mirror, since equal keys still go by rising reference: 2,
    // then 1 and 4, then 3 and 5.
    const Case cases[] = {{"ascending: empty key first, equal keys by reference", ZrAscending, {5, 3, 1, 4, 2}},
                          {"descending 3, 2, 1; equal keys by reference", ZrDescending, {2, 1, 4, 3, 5}}};
    for (const Case& c : cases) {
      ZrQSortDescSet(descs[0], 0, 1, c.order, -1, -1, 0);
      ZrQList list(nullptr, 8);
      list.SetSortValueDescs(descs, 1);
      list.SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
      AddAll(list, {{RefOf(4), "2"}, {RefOf(2), "3"}, {RefOf(3), "1"}, {RefOf(1), "2"}, {RefOf(5), ""}});
      EXPECT_EQ(Objects(list), c.expected) << kind << ": " << c.name;
      // The same entry twice is admitted by a list ordered by sort values.
      AddAll(list, {{RefOf(3), "1"}});
      EXPECT_EQ(list.GetNum(), 6u);
    }
    // Keys longer than the maximal length compare over their first bytes.
    ZrQSortDescSet(descs[0], 0, 1, ZrAscending, -1, 2, 0);
    ZrQList cut(nullptr, 4);
    cut.SetSortValueDescs(descs, 1);
    cut.SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
    AddAll(cut, {{RefOf(2), "abz"}, {RefOf(1), "aby"}, {RefOf(3), "aa"}});
    EXPECT_EQ(Objects(cut), (std::vector<uint32_t>{3, 1, 2})) << kind;
    // An entry without sort values turns the list to insertion order.
    ZrQList mixed(nullptr, 4);
    mixed.SetSortValueDescs(descs, 1);
    mixed.SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
    ZrQListEntry bare(nullptr, RefOf(9));
    // Adding the bare entry succeeds but changes the mode for good. The later keys "b" and "a" are
    // then simply appended, giving 9, 1, 2 and not 9, 2, 1.
    ASSERT_EQ(mixed.Add(bare), 0);
    AddAll(mixed, {{RefOf(1), "b"}, {RefOf(2), "a"}});
    EXPECT_EQ(mixed.GetCompareMode(), ZR_QLIST_INSERTION);
    EXPECT_EQ(Objects(mixed), (std::vector<uint32_t>{9, 1, 2})) << kind;
    // Sorting in place.
    ZrQList later(nullptr, 4);
    later.SetSortValueDescs(descs, 1);
    // Descriptions may be set on a list in insertion order. They have no effect on Add, and
    // SortInPlace uses them later: "a", "b", "c" gives 2, 3, 1.
    later.SetCompareMode(ZR_QLIST_INSERTION);
    AddAll(later, {{RefOf(1), "c"}, {RefOf(2), "a"}, {RefOf(3), "b"}});
    EXPECT_EQ(Objects(later), (std::vector<uint32_t>{1, 2, 3}));
    later.SortInPlace();
    EXPECT_EQ(Objects(later), (std::vector<uint32_t>{2, 3, 1})) << kind;
    DefaultConfig(nullptr);
  }
  ZrResetQueryResultListImpl();
}

TEST(QueryResultList, AddFromMergesByTheFlagWord) {
  struct Case {
    unsigned short flags;
    int result;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {0x8001, 0, {2}}, {0x8000, 0, {1, 2, 3}}, {0x8004, 0, {1, 3}}, {0x8002, 0, {1, 2, 3}},
      {0x0001, -2999, {}}, {0x8010, -2999, {}},
  };
  for (const Case& c : cases) {
    auto a = ByReference({1, 2}), b = ByReference({2, 3});
    ZrQList merged(nullptr, 4);
    EXPECT_EQ(merged.AddFrom(a.get(), b.get(), c.flags), c.result) << std::hex << c.flags;
    EXPECT_EQ(Objects(merged), c.expected) << std::hex << c.flags;
  }
  // Lists in insertion order or of different modes cannot be merged.
  ZrQList plain(nullptr, 4);
  auto keyed = ByReference({1});
  plain.SetCompareMode(ZR_QLIST_INSERTION);
  ZrQList into(nullptr, 4);
  EXPECT_EQ(into.AddFrom(&plain, &plain, 0x8000), -2998);
  EXPECT_EQ(into.AddFrom(keyed.get(), &plain, 0x8000), -2998);
  // Uncertain entries are counted; of a common entry the first list's
  // uncertain one stays unless flag 2 takes the second list's exact one.
  auto first = ByReference({1, 2}, 2), second = ByReference({2, 3}, 3);
  ZrQList both(nullptr, 4), preferring(nullptr, 4);
  ASSERT_EQ(both.AddFrom(first.get(), second.get(), 0x8000), 0);
  EXPECT_EQ(both.count, 2u);  // 2 and 3 could not be compared
  int status = 0;
  EXPECT_EQ(both.Find(RefOf(2), status)->flags & 1, 0);
  ASSERT_EQ(preferring.AddFrom(first.get(), second.get(), 0x8002), 0);
  EXPECT_EQ(preferring.count, 1u);
  EXPECT_EQ(preferring.Find(RefOf(2), status)->flags & 1, 1);
  // Flag 4 leaves out a common entry only when both lists decided it; one
  // that either list holds uncertain stays, uncertain, for the object's
  // own check.
  for (bool firstUncertain : {true, false}) {
    auto left = ByReference({1, 2}, firstUncertain ? 2 : 0), right = ByReference({2, 3}, firstUncertain ? 0 : 2);
    ZrQList either(nullptr, 4);
    ASSERT_EQ(either.AddFrom(left.get(), right.get(), 0x8004), 0);
    EXPECT_EQ(Objects(either), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_NE(either.Find(RefOf(2), status), nullptr);
    EXPECT_EQ(either.Find(RefOf(2), status)->flags & 1, 0);
    EXPECT_EQ(either.count, 1u);
  }
}

TEST(QueryResultList, IteratorDeletesAndMovesOn) {
  auto held = ByReference({1, 2, 3, 4});
  ZrQList& list = *held;
  ZrQListIterator walk(&list);
  ZrQListEntry* entry = nullptr;
  ASSERT_EQ(walk.First(), 0);
  ASSERT_EQ(walk.Next(), 0);
  ASSERT_EQ(walk.Get(entry), 0);
  EXPECT_EQ(entry->ref.id.low, 2u);
  // Deleting leaves the iterator without a current entry, so Get fails until the next move. Next
  // then lands on 3, the direct follower, and does not skip it.
  ASSERT_EQ(walk.Delete(), 0);
  EXPECT_EQ(walk.Get(entry), -2005);
  ASSERT_EQ(walk.Next(), 0);
  ASSERT_EQ(walk.Get(entry), 0);
  EXPECT_EQ(entry->ref.id.low, 3u);
  EXPECT_EQ(walk.Next(), 0);
  // The walk has run off the end after 4. Last still works from there, so the iterator remains
  // usable.
  EXPECT_EQ(walk.Next(), -2005);
  EXPECT_EQ(walk.Last(), 0);
  EXPECT_EQ(walk.Previous(), 0);
  EXPECT_EQ(Objects(list), (std::vector<uint32_t>{1, 3, 4}));
  ZrQList empty(nullptr, 1);
  ZrQListIterator none(&empty);
  EXPECT_EQ(none.First(), -2005);
}

TEST(QueryResultList, SortKeysCompareThroughTheTypeManager) {
  // Little-endian key images of 256 and 1: byte by byte 256 would come first.
  ZrTypeMgr types(5);
  ZrQSortValueDesc descs[1];
  ZrQSortDescSet(descs[0], kZrTypeInt, 1, ZrAscending, -1, -1, 0);
  ZrQList list(&types, 4);
  list.SetSortValueDescs(descs, 1);
  list.SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
  // Read with the lowest byte first, big is 0 + 1 * 256 = 256 and small is 1.
  const unsigned char big[4] = {0x00, 0x01, 0x00, 0x00}, small[4] = {0x01, 0x00, 0x00, 0x00};
  // The larger number gets the lower reference and is added first. Order by bytes, by reference or
  // by arrival would all give 1, 2, so only a comparison as integers yields 2, 1.
  for (const auto& key : {std::make_pair(1u, big), std::make_pair(2u, small)}) {
    ZrQSortValue value;
    // The arrays have become plain pointers inside the pairs, so the size of 4 must be written
    // out.
    value.length = 4;
    value.value = std::malloc(4);
    std::memcpy(value.value, key.second, 4);
    ZrQListEntry entry(&value, RefOf(key.first));
    ASSERT_EQ(list.Add(entry), 0);
    entry.sortValues = nullptr;
  }
  EXPECT_EQ(Objects(list), (std::vector<uint32_t>{2, 1}));
}

// Rows that arrive in reference order, in reverse, or mixed with repeats
// land in the same order on both container kinds; a list keyed by
// reference keeps the first of equal references, another list keeps all of
// them in insertion order. Removing entries and adding again reuses their
// room without disturbing the order. The class number tells entries apart.
TEST(QueryResultList, ArrivalOrderAndRepeatsOnBothContainers) {
  IN_OWN_PROCESS();
  struct Case {
    const char* name;
    std::vector<uint32_t> objects;  // the rows' object numbers, in arrival order
  };
  std::vector<uint32_t> ascending, descending, mixed;
  for (uint32_t i = 0; i < 100; ++i) {
    ascending.push_back(10 + i);
    descending.push_back(300 - 2 * i);
    mixed.push_back(i % 3 == 0 ? 50 + i / 2 : 90 - i % 40);  // runs up and down, with repeats
  }
  mixed.push_back(5);    // before every held entry
  mixed.push_back(500);  // behind every held entry
  mixed.push_back(500);
  const Case cases[] = {{"ascending", ascending}, {"descending", descending}, {"mixed", mixed}};
  for (const char* kind : {"1", "2"}) {
    TestConfig config;
    config.Set("", "queryResultListImpl", kind);
    DefaultConfig(&config);
    ZrResetQueryResultListImpl();
    for (const Case& c : cases)
      for (bool keyed : {false, true}) {
        const std::string what = std::string("container ") + kind + ", " + c.name + (keyed ? ", keyed" : "");
        // The expected order: by object, equal objects in arrival order,
        // of which a keyed list holds only the first.
        std::vector<std::pair<uint32_t, uint16_t>> expected;
        ZrQList list(nullptr, 4);
        if (keyed) list.flags = ZrQList::kByReference;
        for (size_t i = 0; i < c.objects.size(); ++i) {
          const uint32_t object = c.objects[i];
          const bool held = std::any_of(expected.begin(), expected.end(),
                                        [object](const std::pair<uint32_t, uint16_t>& e) { return e.first == object; });
          ZrQListEntry entry(nullptr, ZrRef(ZrObjId(0, object, 0), 1, ZrClassId(static_cast<uint16_t>(i + 1), 0)));
          ASSERT_EQ(list.Add(entry), keyed && held ? 1 : 0) << what << " row " << i;
          if (!(keyed && held)) expected.emplace_back(object, static_cast<uint16_t>(i + 1));
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const std::pair<uint32_t, uint16_t>& a, const std::pair<uint32_t, uint16_t>& b) {
                           return a.first < b.first;
                         });
        auto order = [&list]() {
          std::vector<std::pair<uint32_t, uint16_t>> held;
          for (unsigned long i = 0; i < list.GetNum(); ++i)
            held.emplace_back(list.Get(i)->ref.id.low, list.Get(i)->ref.classId.number);
          return held;
        };
        EXPECT_EQ(order(), expected) << what;
        int status = 0;
        for (uint32_t absent : {0u, 7u, 1000u})
          EXPECT_EQ(list.Find(RefOf(absent), status), nullptr) << what << " object " << absent;
        for (const auto& e : expected) {
          const ZrQListEntry* found = list.Find(RefOf(e.first), status);
          ASSERT_NE(found, nullptr) << what << " object " << e.first;
          EXPECT_EQ(found->ref.id.low, e.first) << what;
        }
        // Every other entry out, then the same rows in again behind the
        // rest: the list reads as before but for the class numbers.
        std::vector<std::pair<uint32_t, uint16_t>> removed;
        for (unsigned long i = list.GetNum(); i-- > 0;)
          if (i % 2 == 1) {
            removed.push_back(expected[i]);
            ASSERT_EQ(list.Remove(i), 0) << what;
            expected.erase(expected.begin() + static_cast<long>(i));
          }
        for (const auto& e : removed) {
          const uint16_t again = static_cast<uint16_t>(e.second + 1000);
          ZrQListEntry entry(nullptr, ZrRef(ZrObjId(0, e.first, 0), 1, ZrClassId(again, 0)));
          const bool held = std::any_of(expected.begin(), expected.end(),
                                        [&e](const std::pair<uint32_t, uint16_t>& x) { return x.first == e.first; });
          ASSERT_EQ(list.Add(entry), keyed && held ? 1 : 0) << what;
          if (!(keyed && held)) expected.emplace_back(e.first, again);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const std::pair<uint32_t, uint16_t>& a, const std::pair<uint32_t, uint16_t>& b) {
                           return a.first < b.first;
                         });
        EXPECT_EQ(order(), expected) << what << ", added again";
        list.Clear();
        EXPECT_EQ(list.GetNum(), 0u) << what;
        EXPECT_EQ(list.Find(RefOf(c.objects.front()), status), nullptr) << what;
      }
    DefaultConfig(nullptr);
  }
  ZrResetQueryResultListImpl();
}

// A list by reference that takes rows, is read, takes more, loses some,
// is searched or changes its mode between reads holds the same entries in
// the same order on both container kinds. The references differ in every
// byte of their order (high part, low part, database) and repeat; the
// class number tells the rows apart. Some rows are not exact, some carry
// a sort value (among rows without), and some entries are asked for and
// marked before the rest are read: flags and sort values read alike too.
TEST(QueryResultList, RowsBetweenReadsOnBothContainers) {
  IN_OWN_PROCESS();
  enum Op { kAdd, kAddSorted, kRead, kMarkSome, kRemoveEveryThird, kFind, kToInsertion, kToSortValues, kClear };
  struct Step {
    Op op;
    uint32_t count;  // rows to add
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one batch", {{kAdd, 300}, {kRead, 0}}},
      {"few rows", {{kAdd, 5}, {kRead, 0}}},
      {"more after a read", {{kAdd, 100}, {kRead, 0}, {kAdd, 100}, {kRead, 0}}},
      {"removed, then more", {{kAdd, 150}, {kRemoveEveryThird, 0}, {kRead, 0}, {kAdd, 50}, {kRead, 0}}},
      {"searched, then more", {{kAdd, 120}, {kFind, 0}, {kAdd, 30}, {kRead, 0}}},
      {"insertion order before a read", {{kAdd, 90}, {kToInsertion, 0}, {kAdd, 20}, {kRead, 0}}},
      {"cleared, then more", {{kAdd, 80}, {kClear, 0}, {kAdd, 70}, {kRead, 0}}},
      {"read, cleared, then more", {{kAdd, 80}, {kRead, 0}, {kClear, 0}, {kAdd, 70}, {kRead, 0}}},
      {"many, cleared, then more", {{kAdd, 600}, {kClear, 0}, {kAdd, 900}, {kRead, 0}}},
      {"rows with sort values among others", {{kAdd, 60}, {kAddSorted, 40}, {kAdd, 60}, {kRead, 0}}},
      {"sorted rows first, then more after a read",
       {{kAddSorted, 70}, {kAdd, 10}, {kRead, 0}, {kAddSorted, 5}, {kAdd, 5}, {kRead, 0}}},
      {"some marked before the read", {{kAdd, 200}, {kMarkSome, 0}, {kRead, 0}}},
      {"some marked, then more", {{kAdd, 90}, {kMarkSome, 0}, {kAdd, 40}, {kRead, 0}}},
      {"some marked, then insertion order", {{kAdd, 100}, {kMarkSome, 0}, {kToInsertion, 0}, {kAdd, 10}, {kRead, 0}}},
      {"by sort values before a read", {{kAdd, 70}, {kAddSorted, 30}, {kToSortValues, 0}, {kAdd, 20}, {kRead, 0}}},
      {"removed after a mark", {{kAdd, 120}, {kMarkSome, 0}, {kRemoveEveryThird, 0}, {kRead, 0}}},
  };
  // A pool of references, drawn from with repeats.
  std::vector<ZrRef> pool;
  std::mt19937 random(12345);
  auto next = [&random]() { return static_cast<uint32_t>(random()); };
  const uint16_t highs[] = {0, 1, 2, 0xffff}, databases[] = {0, 1, 7, 0xffff};
  for (int i = 0; i < 200; ++i) {
    const uint32_t low = next() % 4 == 0 ? next() | 0x80000000u : next() % 5000;
    pool.emplace_back(ZrObjId(0, low, highs[next() % 4]), databases[next() % 4], ZrClassId(0, 0));
  }
  using Row = std::vector<uint32_t>;  // high, low, database, class number
  auto transcript = [&](const char* kind, const Case& c) {
    TestConfig config;
    config.Set("", "queryResultListImpl", kind);
    DefaultConfig(&config);
    ZrResetQueryResultListImpl();
    std::vector<Row> seen;
    ZrQList list(nullptr, 4);
    uint16_t arrived = 0;
    random.seed(777);
    for (const Step& step : c.steps) {
      switch (step.op) {
        case kAdd:
        case kAddSorted:
          for (uint32_t i = 0; i < step.count; ++i) {
            ZrRef ref = pool[next() % pool.size()];
            ref.classId = ZrClassId(++arrived, 0);
            ZrQSortValue value;
            const bool sorted = step.op == kAddSorted;
            if (sorted) Hold(value, std::to_string(arrived).c_str());
            ZrQListEntry entry(sorted ? &value : nullptr, ref);
            if (arrived % 5 == 0) entry.flags = 0;  // not exact
            EXPECT_EQ(list.Add(entry, sorted ? 1 : 0), 0) << kind << " " << c.name;
            entry.sortValues = nullptr;
          }
          break;
        case kRead:
          for (unsigned long i = 0; i < list.GetNum(); ++i) {
            const ZrQListEntry* entry = list.Get(i);
            const ZrRef& ref = entry->ref;
            const std::string value = entry->sortValues != nullptr ? Text(entry->sortValues[0]) : "";
            seen.push_back({ref.id.high, ref.id.low, ref.database, ref.classId.number, entry->flags,
                            value.empty() ? 0u : static_cast<uint32_t>(std::stoul(value))});
          }
          break;
        case kMarkSome:
          // Every seventh entry asked for and marked in place.
          for (unsigned long i = 0; i < list.GetNum(); i += 7) list.Get(i)->flags |= 0x100;
          break;
        case kRemoveEveryThird:
          for (unsigned long i = list.GetNum(); i-- > 0;) {
            if (i % 3 == 0) {
              EXPECT_EQ(list.Remove(i), 0) << kind << " " << c.name;
            }
          }
          break;
        case kFind:
          for (size_t p = 0; p < pool.size(); p += 7) {
            int status = 0;
            const ZrQListEntry* found = list.Find(pool[p], status);
            seen.push_back({found != nullptr ? found->ref.classId.number : 0u});
          }
          break;
        case kToInsertion:
          list.SetCompareMode(ZR_QLIST_INSERTION);
          break;
        case kToSortValues:
          list.SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
          break;
        case kClear:
          list.Clear();
          break;
      }
      seen.push_back({static_cast<uint32_t>(list.GetNum())});
    }
    DefaultConfig(nullptr);
    return seen;
  };
  for (const Case& c : cases) {
    const std::vector<Row> vector = transcript("1", c), tree = transcript("2", c);
    EXPECT_EQ(tree, vector) << c.name;
  }
  // The first batch read in the references' order, equal ones in arrival
  // order, as its own check of the order both kinds share.
  const std::vector<Row> batch = transcript("2", cases[0]);
  ASSERT_EQ(batch.size(), 302u);
  std::vector<Row> rows(batch.begin() + 1, batch.begin() + 301);
  std::vector<Row> expected = rows;
  std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
    return std::make_tuple(a[0], a[1], a[2], a[3]) < std::make_tuple(b[0], b[1], b[2], b[3]);
  });
  EXPECT_EQ(rows, expected);
  ZrResetQueryResultListImpl();
}

// A list by reference reads a run of rows in the references' order, equal
// ones in arrival order, whichever bits of the order (high part, low part,
// database) the references of the run differ in: a few low bits, one bit,
// bits across two parts, the top bits, none, all; runs short and long;
// rows that arrive in the references' order (with repeats), or in it but
// for one row at the end or at the start.
TEST(QueryResultList, RunsDifferingInSomeBitsReadInReferenceOrder) {
  IN_OWN_PROCESS();
  enum Arrival { kAsDrawn, kInOrder, kLastOutOfOrder, kFirstOutOfOrder };
  struct Case {
    const char* name;
    uint32_t rows;
    uint16_t highs[2];       // the high part: the first, or either
    uint32_t lowBase;        // the low part: the base plus a draw
    uint32_t lowChoices[2];  // 0: any draw below lowRange
    uint32_t lowRange;
    uint16_t databases[2];
    Arrival arrival = kAsDrawn;
  };
  const Case cases[] = {
      {"a few low bits", 100, {0, 0}, 0, {0, 0}, 200, {1, 1}},
      {"a few low bits, long", 3000, {0, 0}, 5000, {0, 0}, 200, {1, 1}},
      {"one bit", 150, {0, 0}, 4096, {0, 1u << 20}, 0, {1, 1}},
      {"an identifier's 18 bits", 2000, {0, 0}, 0, {0, 0}, 200000, {3, 3}},
      {"the low part and the database", 1500, {0, 0}, 0, {0, 0}, 64, {0, 0xffff}},
      {"the high part's top bit", 80, {0, 0x8000}, 7, {0, 0}, 3, {2, 2}},
      {"the low part's ends", 1100, {0, 0}, 0, {1, 0x80000000u}, 0, {0, 0x8000}},
      {"none", 100, {5, 5}, 42, {0, 0}, 1, {9, 9}},
      {"every bit", 2500, {0, 0xffff}, 0, {0, 0}, 0xffffffffu, {0, 0xffff}},
      {"shorter than a digit run", 40, {0, 1}, 0, {0, 0}, 1000, {0, 1}},
      {"in order, with repeats", 3000, {0, 1}, 0, {0, 0}, 900, {1, 2}, kInOrder},
      {"in order, short", 30, {0, 0}, 0, {0, 0}, 10, {1, 1}, kInOrder},
      {"in order but the last row", 500, {0, 0}, 0, {0, 0}, 100000, {1, 1}, kLastOutOfOrder},
      {"in order but the first row", 70, {0, 0}, 0, {0, 0}, 5000, {1, 3}, kFirstOutOfOrder},
  };
  TestConfig config;
  config.Set("", "queryResultListImpl", "2");
  DefaultConfig(&config);
  ZrResetQueryResultListImpl();
  std::mt19937 random(31);
  using Row = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;  // high, low, database, arrival
  for (const Case& c : cases) {
    ZrQList list(nullptr, 4);
    std::vector<Row> drawn, expected;
    for (uint32_t i = 0; i < c.rows; ++i) {
      const uint16_t high = c.highs[random() % 2];
      const uint32_t low = c.lowBase + (c.lowChoices[1] != 0 ? c.lowChoices[random() % 2]
                                                              : static_cast<uint32_t>(random() % c.lowRange));
      drawn.emplace_back(high, low, c.databases[random() % 2], 0);
    }
    if (c.arrival != kAsDrawn) std::sort(drawn.begin(), drawn.end());
    if (c.arrival == kLastOutOfOrder) std::rotate(drawn.begin(), drawn.begin() + 1, drawn.end());
    if (c.arrival == kFirstOutOfOrder) std::rotate(drawn.begin(), drawn.end() - 1, drawn.end());
    for (uint32_t i = 0; i < c.rows; ++i) {
      const uint16_t high = static_cast<uint16_t>(std::get<0>(drawn[i]));
      const uint32_t low = std::get<1>(drawn[i]);
      const uint16_t database = static_cast<uint16_t>(std::get<2>(drawn[i]));
      const uint16_t arrival = static_cast<uint16_t>(i + 1);
      ZrQListEntry entry(nullptr, ZrRef(ZrObjId(0, low, high), database, ZrClassId(arrival, 0)));
      ASSERT_EQ(list.Add(entry), 0) << c.name;
      expected.emplace_back(high, low, database, arrival);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<Row> read;
    for (unsigned long i = 0; i < list.GetNum(); ++i) {
      const ZrRef& ref = list.Get(i)->ref;
      read.emplace_back(ref.id.high, ref.id.low, ref.database, ref.classId.number);
    }
    EXPECT_EQ(read, expected) << c.name;
  }
  DefaultConfig(nullptr);
  ZrResetQueryResultListImpl();
}

// Rows added a stretch at a time hold what adding them one by one holds,
// in the same order and with the same flags, and the count of adds that
// answered 0 is the same: on both container kinds, for a fresh run, for a
// list read before (its later rows go to the tree), one in insertion order
// and one keyed by reference (a repeat answers 1 and is not added);
// stretches of one row, around the run's first room, and long ones.
TEST(QueryResultList, RowsAddedByTheStretchAsOneByOne) {
  IN_OWN_PROCESS();
  enum State { kFresh, kReadBefore, kInsertion, kByReference };
  std::mt19937 random(4242);
  std::vector<ZrRef> rows;
  for (int i = 0; i < 1500; ++i)
    rows.push_back(RefOf(static_cast<uint32_t>(random() % 900), static_cast<uint16_t>(1 + random() % 2)));
  auto prepare = [](ZrQList& list, State state) {
    if (state == kByReference) {
      list.SetCompareMode(ZR_QLIST_BY_REFERENCE);
      list.flags = ZrQList::kByReference;
    }
    if (state == kInsertion) list.SetCompareMode(ZR_QLIST_INSERTION);
    if (state == kReadBefore) {
      ZrQListEntry first(nullptr, RefOf(5000));
      ASSERT_EQ(list.Add(first), 0);
      ASSERT_NE(list.Get(0), nullptr);
    }
  };
  using Entry = std::vector<uint32_t>;  // low, database, flags
  auto entries = [](const ZrQList& list) {
    std::vector<Entry> held;
    for (unsigned long i = 0; i < list.GetNum(); ++i) {
      const ZrQListEntry* entry = list.Get(i);
      held.push_back({entry->ref.id.low, entry->ref.database, entry->flags});
    }
    return held;
  };
  for (const char* kind : {"1", "2"}) {
    TestConfig config;
    config.Set("", "queryResultListImpl", kind);
    DefaultConfig(&config);
    ZrResetQueryResultListImpl();
    for (State state : {kFresh, kReadBefore, kInsertion, kByReference})
      for (size_t stretch : {size_t{1}, size_t{63}, size_t{65}, size_t{1000}}) {
        const std::string what = std::string("container ") + kind + ", state " + std::to_string(state) +
                                 ", stretch " + std::to_string(stretch);
        ZrQList single(nullptr, 4), stretched(nullptr, 4);
        prepare(single, state);
        prepare(stretched, state);
        const uint16_t flags = ZrQListEntry(nullptr, ZrRef()).flags;
        uint32_t one = 0, many = 0;
        for (size_t at = 0; at < rows.size(); at += stretch) {
          const size_t count = std::min(stretch, rows.size() - at);
          for (size_t i = at; i < at + count; ++i) {
            ZrQListEntry entry(nullptr, rows[i]);
            if (single.Add(entry) == 0) ++one;
          }
          many += stretched.AddRows(rows.data() + at, static_cast<uint32_t>(count), flags);
        }
        EXPECT_EQ(many, one) << what;
        EXPECT_EQ(entries(stretched), entries(single)) << what;
      }
    DefaultConfig(nullptr);
  }
  ZrResetQueryResultListImpl();
}

// Copying the references out a stretch at a time gives what reading the
// entries one by one gives, in the same order, on both container kinds:
// for a run not yet read (its first copy sorts it), a list that took rows
// after a read, one in insertion order, and one of which some entries were
// asked for and changed in place before the copy; stretches that split the
// list unevenly or reach past its end copy only what is there.
TEST(QueryResultList, CopiedReferencesReadAsTheEntries) {
  IN_OWN_PROCESS();
  enum State { kFreshRun, kMoreAfterRead, kInsertionOrder, kSomeChanged };
  std::mt19937 random(99);
  std::vector<ZrRef> rows;
  for (uint16_t i = 1; i <= 300; ++i)
    rows.emplace_back(ZrObjId(0, static_cast<uint32_t>(random() % 400), static_cast<uint16_t>(random() % 2)),
                      static_cast<uint16_t>(1 + random() % 2), ZrClassId(i, 0));
  auto fill = [&rows](ZrQList& list, State state) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (state == kMoreAfterRead && i == rows.size() / 2) {
        ASSERT_NE(list.Get(0), nullptr);
      }
      if (state == kInsertionOrder && i == 10) list.SetCompareMode(ZR_QLIST_INSERTION);
      ZrQListEntry entry(nullptr, rows[i]);
      ASSERT_EQ(list.Add(entry), 0);
    }
    if (state == kSomeChanged)
      for (unsigned long i = 0; i < list.GetNum(); i += 5) list.Get(i)->ref.classId.version = 9;
  };
  for (const char* kind : {"1", "2"}) {
    TestConfig config;
    config.Set("", "queryResultListImpl", kind);
    DefaultConfig(&config);
    ZrResetQueryResultListImpl();
    for (State state : {kFreshRun, kMoreAfterRead, kInsertionOrder, kSomeChanged})
      for (unsigned long stretch : {1ul, 7ul, 256ul, 1000ul}) {
        const std::string what = std::string("container ") + kind + ", state " + std::to_string(state) +
                                 ", stretch " + std::to_string(stretch);
        // The expected order from a twin list read entry by entry.
        ZrQList twin(nullptr, 4), list(nullptr, 4);
        fill(twin, state);
        fill(list, state);
        std::vector<std::vector<uint32_t>> expected, copied;
        for (unsigned long i = 0; i < twin.GetNum(); ++i) {
          const ZrRef& r = twin.Get(i)->ref;
          expected.push_back({r.id.high, r.id.low, r.id.base, r.database, r.classId.number, r.classId.version});
        }
        std::vector<ZrRef> out(stretch);
        for (unsigned long i = 0;;) {
          const unsigned long taken = list.CopyRefs(i, stretch, out.data());
          ASSERT_LE(taken, stretch) << what;
          ASSERT_EQ(taken, std::min(stretch, list.GetNum() - i)) << what;
          if (taken == 0) break;
          for (unsigned long k = 0; k < taken; ++k)
            copied.push_back({out[k].id.high, out[k].id.low, out[k].id.base, out[k].database, out[k].classId.number,
                              out[k].classId.version});
          i += taken;
        }
        EXPECT_EQ(copied, expected) << what;
        EXPECT_EQ(list.CopyRefs(list.GetNum() + 3, stretch, out.data()), 0u) << what;
      }
    DefaultConfig(nullptr);
  }
  ZrResetQueryResultListImpl();
}
