// What the query engine hands an index service: the result list in
// insertion order and keyed by reference, the entry merge, the
// specification's add with a not-compared entry and its progress
// forwarding, the bounds records and the pre-trees of a range, the
// derived-class list and hiding an element.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "zrqspec.h"
#include "zrqtree.h"

namespace {

// Checks the records passed between the query engine and an index service one at a time, without a
// database or an index. Each test builds its own objects, and many pass null where a real caller
// would give a type dictionary or sort values. References made here differ in object and database
// number and share one class. Sort values filled by Hold are copied by the lists, and ZrQSpec puts
// entries into a list and passes progress calls on to a Recorder. Negative results are errors,
// while 0 and 1 are normal answers.
ZrRef RefOf(uint32_t object, uint16_t database = 1) { return ZrRef(ZrObjId(0, object, 0), database, ZrClassId(7, 0)); }

// Frees the buffer held before, so a value can be filled again. It must hold null or memory from
// malloc. The text is stored without its terminating zero, so only length tells where it ends.
void Hold(ZrQSortValue& value, const char* text, uint16_t flags = 0) {
  std::free(value.value);
  value.length = static_cast<uint16_t>(std::strlen(text));
  value.value = std::malloc(value.length);
  std::memcpy(value.value, text, value.length);
  value.flags = flags;
}

// Reads by length because the bytes have no terminator; a value without a buffer gives an empty
// string.
std::string Text(const ZrQSortValue& value) {
  return value.value != nullptr ? std::string(static_cast<const char*>(value.value), value.length) : "";
}

// Accepts positions up to 4 and answers -2000 from 5 on, so a test can tell whether the
// specification returns the object's answer or one of its own.
class Recorder : public ZrQProgress {
 public:
  int SetTotal(unsigned long total) override {
    this->total = total;
    return 0;
  }
  int SetProgress(unsigned long position) override { return position >= 5 ? -2000 : 0; }
  // The comma counts the section first and then returns 0, not the new count.
  int EnterNextSection() override { return ++sections, 0; }
  unsigned long total = 0;
  int sections = 0;
};

}  // namespace

TEST(QueryResultList, InsertionOrderOrOneEntryPerReference) {
  ZrQList plain(nullptr, 4);
  ZrQListEntry a(nullptr, RefOf(1)), b(nullptr, RefOf(2));
  EXPECT_EQ(plain.Add(a), 0);
  EXPECT_EQ(plain.Add(b), 0);
  EXPECT_EQ(plain.Add(a), 0);  // equal references twice
  EXPECT_EQ(plain.GetNum(), 3u);
  EXPECT_EQ(plain.Get(1)->ref.id.low, 2u);
  int status = 0;
  EXPECT_EQ(plain.Find(RefOf(2), status), plain.Get(1));
  EXPECT_EQ(status, 0);
  // The object number matches an entry, but the database is part of the identity, so nothing is
  // found.
  EXPECT_EQ(plain.Find(RefOf(2, 9), status), nullptr);  // another database
  EXPECT_EQ(status, -2005);

  ZrQList keyed(nullptr, 4);
  // Set while the list is still empty, so that each entry is checked for its reference as it is
  // added.
  keyed.flags = ZrQList::kByReference;
  EXPECT_EQ(keyed.Add(a), 0);
  // A reference already held is answered with 1, not with an error, and the list stays at one
  // entry.
  EXPECT_EQ(keyed.Add(a), 1);
  EXPECT_EQ(keyed.GetNum(), 1u);
}

TEST(QueryResultList, EntriesAreCopiedWithTheirSortValues) {
  ZrQSortValue values[2];
  Hold(values[0], "alpha");
  Hold(values[1], "beta");
  ZrQListEntry entry(values, RefOf(3));
  ZrQList list(nullptr, 1);
  // The 2 is the number of sort values to copy; the entry itself has only a pointer to them.
  ASSERT_EQ(list.Add(entry, 2), 0);
  // Hold frees the buffer with "alpha", so a list that had kept the pointer would not give the old
  // text below.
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
  ZrQListEntry target(mine, ZrRef());
  ZrQListEntry source(theirs, RefOf(4));
  source.flags = 3;
  // With 0 here, the 3 expected below can only be the source's flags taken over whole; combining
  // both by AND would give 0.
  target.flags = 0;
  ASSERT_EQ(target.Assign(source, 2), 0);
  EXPECT_EQ(target.ref.id.low, 4u);  // an invalid reference takes the other's
  EXPECT_EQ(Text(mine[0]), "kept");
  // This value was empty, so it is filled from the source, while the one held in front of it
  // stays.
  EXPECT_EQ(Text(mine[1]), "second");
  EXPECT_EQ(target.flags, 3);  // its reference was invalid

  ZrQListEntry valid(nullptr, RefOf(5));
  valid.flags = 1;
  ZrQListEntry other(nullptr, RefOf(6));
  other.flags = 3;
  // Both references are valid, so the target keeps its own and the flags 1 and 3 give 1: a bit
  // missing in the target is not added.
  valid.Assign(other, 0);
  EXPECT_EQ(valid.ref.id.low, 5u);
  EXPECT_EQ(valid.flags, 1);  // bit 1 was not set here
}

TEST(QuerySpec, AddMarksNotComparedEntriesAndForwardsProgress) {
  ZrQSpec spec(nullptr, 0, nullptr, ZrClassId(7, 0));
  ZrQListEntry entry(nullptr, RefOf(1));
  // Without a result list an add fails, whereas the progress calls below succeed and do nothing
  // when there is no progress object.
  EXPECT_EQ(spec.Add(entry, 0), -2002);  // no result list
  EXPECT_EQ(spec.SetTotalOfSection(10), 0);  // no progress object
  EXPECT_EQ(spec.SetProgressOfSection(10), 0);
  ZrQList results(nullptr, 2);
  spec.results = &results;
  // The 1 says that the entry was not compared, which clears bit 1 of the flags in the list.
  ASSERT_EQ(spec.Add(entry, 1), 0);
  EXPECT_EQ(results.count, 1u);
  EXPECT_EQ(results.Get(0)->flags & 1, 0);
  ZrQListEntry exact(nullptr, RefOf(2));
  ASSERT_EQ(spec.Add(exact, 0), 0);
  // The list holds two entries by now, but count stays at 1: it counts those not compared, not the
  // length.
  EXPECT_EQ(results.count, 1u);
  EXPECT_EQ(results.Get(1)->flags & 1, 1);

  Recorder progress;
  spec.progress = &progress;
  EXPECT_EQ(spec.SetTotalOfSection(42), 0);
  EXPECT_EQ(progress.total, 42u);
  EXPECT_EQ(spec.SetProgressOfSection(4), 0);
  // The -2000 is the Recorder's answer, returned unchanged, which is how a cancel gets back to the
  // index service.
  EXPECT_EQ(spec.SetProgressOfSection(5), -2000);
  EXPECT_EQ(spec.EnterNextSection(), 0);
  EXPECT_EQ(progress.sections, 1);
}

TEST(QueryBounds, RangesAreCopiedWithTheirKindsAndElements) {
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
  // Emptied before the range is read back, so the "abc" found below must be a copy held by the
  // arguments. The kind returns to its default of 5.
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
  // The element is not copied: the same pointer comes back, so the element must outlive the
  // arguments.
  EXPECT_EQ(got.element, &element);
  // Two ranges were appended, so 0 and 1 are valid and 2 is the first index outside.
  EXPECT_EQ(args.Get(2, got), -2005);

  // A key above the longest is cut to it.
  std::string longKey(300, 'k');
  // The call succeeds although it cuts the key; only upperLength shows that fewer than 300 bytes
  // were kept.
  ASSERT_EQ(got.SetUpper(longKey.data(), 300, 3), 0);
  EXPECT_EQ(got.upperLength, ZrINDEX_MAX_KEYLEN);

  ZrQTree *first = nullptr, *last = nullptr, *covering = nullptr;
  ASSERT_EQ(args.CalcPreQTrees(0), 0);
  args.GetPreQTrees(first, last, covering);
  EXPECT_EQ(first, &element);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(covering, nullptr);
  // Range 1 has no element. The pointer left from range 0 must be replaced by null, not kept.
  ASSERT_EQ(args.CalcPreQTrees(1), 0);
  args.GetPreQTrees(first, last, covering);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(args.CalcPreQTrees(5), -2005);
}

TEST(QueryScope, DerivedClassesAndHiddenElements) {
  ZrDerivedList derived;
  derived.Add(ZrClassId(8, 0));
  // Version 0 was added and version 3 is asked for, so only the class number decides.
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(8, 3)), 1);  // any version
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(9, 0)), 0);
  derived.Clear();
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(8, 0)), 0);

  ZrTrueElem element;
  element.Hide(1);
  // Masked, so that other flags of the element do not matter to the check.
  EXPECT_EQ(element.flags & kZrElemHidden, kZrElemHidden);
  element.Hide(0);
  EXPECT_EQ(element.flags & kZrElemHidden, 0u);
}
