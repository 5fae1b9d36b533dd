// Result handles over test values: the empty result, the answers of each
// kind, ownership with and without auto-delete, the creator's list entry
// released first, clones that free nothing, and element handles that hold
// one link of their object.
#include <gtest/gtest.h>

#include "handletestsets.h"
#include "zroqlcondlist.h"
#include "zroqlconsole.h"
#include "zroqlhandle.h"
#include "oqltestsupport.h"

namespace {

TEST(OqlResultTest, WithoutHandleAnswersNeutrally) {
  ZrOqlResult result(nullptr);
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  EXPECT_EQ(result.Print(console), -1);
  // Handles of every kind in the table below except the base type give the same 100, so this id
  // alone does not tell an empty result from, say, an object.
  EXPECT_EQ(result.GetTypeId(), 100);
  EXPECT_EQ(result.cast2ZrObject(), nullptr);
  EXPECT_EQ(result.cast2ZrOnDemand(), nullptr);
  EXPECT_EQ(result.cast2ZrObjectSet(), nullptr);
  EXPECT_EQ(result.cast2ZrAllSet(), nullptr);
  EXPECT_EQ(result.cast2ZrSet(), nullptr);
  EXPECT_EQ(result.cast2ZrOnDemandSet(), nullptr);
  EXPECT_EQ(result.GetVoidPtr(), nullptr);
  EXPECT_EQ(result.GetDesc(), nullptr);
  // One sum checks all nine tests at once; it is 0 only if each answers 0, given that none answers
  // with a negative number.
  EXPECT_EQ(result.isZrObject() + result.isZrOnDemand() + result.isZrObjectSet() + result.isZrAllSet() +
                result.isZrSet() + result.isZrOnDemandSet() + result.isBaseType() + result.isCollection() +
                result.isNonPersistentObject(),
            0);
  result.AutoDeleteResultValue(1);  // nothing to forward to
}

// The tests and casts each kind answers, as one row per kind.
struct KindRow {
  const char* name;
  ZrOqlHandle* handle;
  // The rows below fill these flags by position, so a new flag needs a value at the same place in
  // every row. Each is 0 or 1 and is compared with the matching test; most also decide whether the
  // matching casts must give a pointer.
  int object, onDemand, objectSet, allSet, set, onDemandSet, container, baseType, collection, transient;
  char typeId;
};

TEST(OqlHandleTest, EachKindAnswersItsOwnTestsAndCasts) {
  int deaths = 0;
  CountingObject object;
  CountingSet objectSet(&deaths);
  CountingAllSet allSet(&deaths);
  CountingContainer container(&deaths);
  ZrOnDemand reference;
  int32_t number = 42;
  unsigned char block[8] = {};
  // Every handle is created with auto-delete 0, because the values are local variables: an owning
  // handle would delete an object that was never allocated with new. Only the basic row has a type
  // id of its own, the 2 passed to its constructor.
  KindRow rows[] = {
      {"object", new ZrOqlObjectHandle(&object, nullptr, nullptr, 0), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100},
      {"transient", new ZrOqlNPObjectHandle(block, 8, nullptr, nullptr, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 100},
      {"basic", new ZrOqlBaseTypeHandle(&number, 2, nullptr, nullptr, 0), 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2},
      {"on-demand", new ZrOqlOnDemandHandle(&reference, nullptr, nullptr, 0), 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 100},
      {"object set", new ZrOqlObjectSetHandle(&objectSet, nullptr, nullptr, 0, nullptr), 0, 0, 1, 0, 0, 0, 0, 0, 1, 0,
       100},
      {"all-set", new ZrOqlAllSetHandle(&allSet, nullptr, 0, nullptr), 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100},
      {"container", new ZrOqlBasicContainerHandle(&container, nullptr, nullptr, 0, nullptr), 0, 0, 0, 0, 0, 0, 1, 0,
       1, 0, 100},
  };
  for (KindRow& row : rows) {
    SCOPED_TRACE(row.name);
    ZrOqlHandle* h = row.handle;
    EXPECT_EQ(h->isZrObject(), row.object);
    EXPECT_EQ(h->isZrOnDemand(), row.onDemand);
    EXPECT_EQ(h->isZrObjectSet(), row.objectSet);
    EXPECT_EQ(h->isZrAllSet(), row.allSet);
    EXPECT_EQ(h->isZrSet(), row.set);
    EXPECT_EQ(h->isZrOnDemandSet(), row.onDemandSet);
    EXPECT_EQ(h->isBasicContainer(), row.container);
    EXPECT_EQ(h->isBaseType(), row.baseType);
    // This is the one test that several kinds share: object set, all-set and container answer 1
    // here beside their own test.
    EXPECT_EQ(h->isCollection(), row.collection);
    EXPECT_EQ(h->isNonPersistentObject(), row.transient);
    EXPECT_EQ(h->GetTypeId(), row.typeId);
    // No kind in the table answers this cast, so the row has no column for it.
    EXPECT_EQ(h->cast2ReservedHandle(), nullptr);
    // Both sides are bool: a cast must give a pointer for its own kind and null for every other,
    // so a caller can use the cast itself as the test.
    EXPECT_EQ(h->cast2ZrObject() != nullptr, row.object == 1);
    EXPECT_EQ(h->cast2ZrObjectSet() != nullptr, row.objectSet == 1);
    EXPECT_EQ(h->cast2ZrAllSet() != nullptr, row.allSet == 1);
    EXPECT_EQ(h->cast2ZrBasicContainer() != nullptr, row.container == 1);
    EXPECT_EQ(h->cast2ObjectHandle() != nullptr, row.object == 1);
    EXPECT_EQ(h->cast2ObjectSetHandle() != nullptr, row.objectSet == 1);
    EXPECT_EQ(h->cast2AllSetHandle() != nullptr, row.allSet == 1);
    EXPECT_EQ(h->cast2BaseTypeHandle() != nullptr, row.baseType == 1);
    EXPECT_EQ(h->cast2NPObjectHandle() != nullptr, row.transient == 1);
    EXPECT_EQ(h->cast2OnDemandHandle() != nullptr, row.onDemand == 1);
    // The handle goes at the end of its own pass; the value behind it stays, which the counters
    // below confirm.
    delete h;
  }
  // None of them owned anything.
  EXPECT_EQ(deaths, 0);
  // A handle without auto-delete took no link of the object, so it must not give one back.
  EXPECT_EQ(object.forgets, 0);
}

TEST(OqlHandleTest, SingleValues) {
  int32_t number = 300;
  ZrOqlBaseTypeHandle value(&number, 2, nullptr, nullptr, 0);
  EXPECT_EQ(value.GetNum(), 1);
  EXPECT_EQ(value.GetVoidPtr(), &number);
  // A handle created with a null name answers with this placeholder.
  EXPECT_STREQ(value.GetName().StrGet(), "no_name");
  EXPECT_EQ(value.GetDesc(), nullptr);
  // The pointer starts with a known value, so the failed call below can be seen to leave it alone.
  ZrOqlHandle* out = &value;
  // A single value acts like a collection of one element: index 0 is valid, and index 1 is already
  // out of range with -2005.
  EXPECT_EQ(value.GetElement(out, 1), -2005);
  EXPECT_EQ(out, &value);
  ASSERT_EQ(value.GetElement(out, 0), 0);
  ASSERT_NE(out, nullptr);
  // The element refers to the same integer and does not own it; its handle goes back through
  // ReleaseElement of the handle that gave it.
  EXPECT_EQ(out->GetVoidPtr(), &number);
  EXPECT_EQ(out->GetAutoDelete(), 0);
  EXPECT_EQ(value.ReleaseElement(out), 0);

  CountingObject object;
  ZrOqlObjectHandle handle(&object, nullptr, nullptr, 0);
  EXPECT_EQ(handle.GetNum(), 1);
  // For an object the void pointer is its base address, which need not equal the pointer given to
  // the constructor.
  EXPECT_EQ(handle.GetVoidPtr(), object.GetBaseAddress());
  out = nullptr;
  EXPECT_EQ(handle.GetElement(out, 1), -2005);
  EXPECT_EQ(out, nullptr);
  // The extraction set of an extent is refused.
  CountingAllSet* none = nullptr;
  ZrOqlAllSetHandle all(none, nullptr, 0, nullptr);
  ZrExtractionSet* set = nullptr;
  EXPECT_EQ(all.CreateExtractionSet(set, 0), -3029);
  // The missing set is reported before the index matters: -3011, not the -2005 of an index out of
  // range.
  EXPECT_EQ(all.GetElement(out, 0), -3011);
}

TEST(OqlHandleTest, ErrorsOfCollectionsAndValueSets) {
  ZrOqlHandle* out = nullptr;
  ZrOqlBasicContainerHandle noContainer(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(noContainer.GetElement(out, 0), -3011);
  EXPECT_EQ(noContainer.ReleaseElement(nullptr), -3011);
  ZrExtractionSet* set = nullptr;
  // The error code depends on the operation and the kind. Without a collection, element access
  // gives -3011 for all three kinds here, but the container answers -2999 for an extraction set
  // and -3012 for Print, where the object set's Print gives -3011.
  EXPECT_EQ(noContainer.CreateExtractionSet(set, 0), -2999);
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  EXPECT_EQ(noContainer.Print(console), -3012);
  ZrOqlSetHandle noSet(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(noSet.GetElement(out, 0), -3011);
  EXPECT_EQ(noSet.ReleaseElement(nullptr), -3011);
  ZrOqlObjectSetHandle noObjects(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(noObjects.GetElement(out, 0), -3011);
  EXPECT_EQ(noObjects.Print(console), -3011);
  // None of the three failed GetElement calls may have written to the output pointer.
  EXPECT_EQ(out, nullptr);
  // Nothing reached the console.
  EXPECT_TRUE(sink.Written().empty());
}

TEST(OqlHandleTest, AutoDeleteOwnsTheSetOnce) {
  int deaths = 0;
  {
    // The result owns the handle, and the handle owns the set through auto-delete 1. Leaving the
    // block runs both destructors, and a count of exactly 1 also rules out a second deletion.
    ZrOqlResult result(new ZrOqlObjectSetHandle(new CountingSet(&deaths), nullptr, nullptr, 1, nullptr));
    EXPECT_NE(result.cast2ZrObjectSet(), nullptr);
  }
  EXPECT_EQ(deaths, 1);
  // Without auto-delete the set survives the result and is the caller's.
  deaths = 0;
  auto* kept = new CountingSet(&deaths);
  {
    ZrOqlResult result(new ZrOqlObjectSetHandle(kept, nullptr, nullptr, 1, nullptr));
    // The flag can still change after construction: the result forwards the 0 to its handle, which
    // overrides the 1 given above. The handle itself still goes with the result.
    result.AutoDeleteResultValue(0);
  }
  EXPECT_EQ(deaths, 0);
  delete kept;
  EXPECT_EQ(deaths, 1);
}

TEST(OqlHandleTest, CloneFreesNothing) {
  int deaths = 0;
  ZrOqlHandle* owner = new ZrOqlAllSetHandle(new CountingAllSet(&deaths), nullptr, 1, nullptr);
  // The clone points to the same set but has auto-delete 0. It must therefore not be used once the
  // owner is gone, since the set goes with the owner.
  ZrOqlHandle* clone = owner->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetAutoDelete(), 0);
  EXPECT_EQ(clone->cast2ZrAllSet(), owner->cast2ZrAllSet());
  delete clone;
  EXPECT_EQ(deaths, 0);
  delete owner;
  EXPECT_EQ(deaths, 1);

  CountingObject object;
  auto* objectHandle = new ZrOqlObjectHandle(&object, nullptr, nullptr, 1);
  // For a persistent object auto-delete means a link, not a deletion: the constructor remembers
  // the object once, and the destructor forgets it once. That is why a local object can be used
  // with auto-delete 1 here.
  EXPECT_EQ(object.remembers, 1);
  // The clone took no link, so its end must not give back the one the original still holds.
  delete objectHandle->Clone();
  EXPECT_EQ(object.forgets, 0);
  delete objectHandle;
  EXPECT_EQ(object.forgets, 1);
}

// A result set registered with the creator's list: the entry owns the set
// until the query ran.
TEST(OqlHandleTest, ResultDeletedBeforeItsQueryRanRemovesTheEntryFirst) {
  struct Row {
    const char* name;
    uint16_t handedOver;
  };
  // The flag of the entry decides who deletes the set. With 0 the entry still owns it, and the set
  // goes when the entry is removed; with 1 the entry leaves it, and the handle deletes it. Both
  // ways must end with one deletion.
  for (Row row : {Row{"before the run", 0}, Row{"after the run", 1}}) {
    SCOPED_TRACE(row.name);
    int deaths = 0;
    ZrQCList list;
    auto* set = new CountingSet(&deaths);
    auto* entry = new ZrObjectSetListObj(set, ZrClassId(100, 0), 0, row.handedOver);
    list.Add(entry);
    // Set, entry and list are tied together by the association, which the handle owns. It lets the
    // handle's destructor find and remove the entry in the creator's list.
    auto* handle = new ZrOqlObjectSetHandle(set, nullptr, nullptr, 1, new ZrQueryCreatorAssociation(&list, entry));
    // A clone carries the association but does not own it.
    ZrOqlHandle* clone = handle->Clone();
    EXPECT_EQ(clone->GetAssociation(), handle->GetAssociation());
    delete clone;
    // The entry must still be listed after the clone has gone; removing it here would, in the
    // first row, delete the set under the original handle.
    EXPECT_EQ(list.Count(), 1);
    // The entry has to be dealt with before the handle decides about the set. Deleting the set
    // first would leave the list with an entry that points to freed memory.
    delete handle;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(deaths, 1);
  }
}

TEST(OqlHandleTest, ReleaseAssociationLeavesAHandedOverSetToTheHandle) {
  int deaths = 0;
  ZrQCList list;
  auto* set = new CountingSet(&deaths);
  // The last argument marks the set as handed over, so removing the entry must not delete it.
  auto* entry = new ZrObjectSetListObj(set, ZrClassId(100, 0), 0, 1);
  list.Add(entry);
  ZrOqlObjectSetHandle* handle =
      new ZrOqlObjectSetHandle(set, nullptr, nullptr, 0, new ZrQueryCreatorAssociation(&list, entry));
  // Without auto-delete too.
  handle->ReleaseAssociation();
  EXPECT_EQ(handle->GetAssociation(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(deaths, 0);
  // With the entry gone and auto-delete 0, nobody would delete the set; turning the flag on makes
  // the handle its only owner.
  handle->AutoDeleteResultValue(1);
  delete handle;
  EXPECT_EQ(deaths, 1);
}

TEST(OqlHandleTest, ElementsOfAnObjectSetHoldOneLinkEach) {
  int deaths = 0;
  // The objects are local and are only counted, never deleted. They have to outlive the element
  // handles, which touch them again on release.
  CountingObject first, second;
  CountingSet set(&deaths);
  set.elements = {&first, &second};
  ZrOqlObjectSetHandle handle(&set, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(handle.GetNum(), 2);
  ZrOqlHandle* a = nullptr;
  ZrOqlHandle* b = nullptr;
  ASSERT_EQ(handle.GetElement(a, 0), 0);
  ASSERT_EQ(handle.GetElement(b, 1), 0);
  EXPECT_EQ(a->cast2ZrObject(), &first);
  // An element handle owns a link even though the set's handle was created without auto-delete;
  // the two flags are independent.
  EXPECT_EQ(a->GetAutoDelete(), 1);
  // The fetch's link is given back for the handle's own.
  EXPECT_EQ(first.remembers - first.forgets, 1);
  EXPECT_EQ(second.remembers - second.forgets, 1);
  // A fetch error passes through unchanged.
  ZrOqlHandle* c = nullptr;
  EXPECT_EQ(handle.GetElement(c, 5), -2005);
  EXPECT_EQ(c, nullptr);
  // Releasing the element ends its handle and with it the link, so the difference falls back to 0.
  // An element that is not released keeps its object linked.
  EXPECT_EQ(handle.ReleaseElement(a), 0);
  EXPECT_EQ(handle.ReleaseElement(b), 0);
  EXPECT_EQ(first.remembers - first.forgets, 0);
  EXPECT_EQ(second.remembers - second.forgets, 0);
}

TEST(OqlHandleTest, RememberAndReleaseObject) {
  CountingObject object;
  auto* handle = new ZrOqlObjectHandle(&object, nullptr, nullptr, 0);
  // An explicit link is taken even though the handle has auto-delete 0, which took none in its
  // constructor.
  EXPECT_EQ(RememberObject(handle), 1);
  EXPECT_EQ(object.remembers, 1);
  // The test object keeps its link count at 1: the handle goes.
  EXPECT_EQ(ReleaseObject(handle), 0);
  EXPECT_EQ(object.forgets, 0);
  int32_t v = 1;
  ZrOqlBaseTypeHandle value(&v, 2, nullptr, "v", 0);
  // A base type has no object to link, so both calls answer 0. This handle is a local variable, so
  // ReleaseObject must not delete it either.
  EXPECT_EQ(RememberObject(&value), 0);
  EXPECT_EQ(ReleaseObject(&value), 0);
}

TEST(OqlHandleTest, TransientValueOwnsItsBlockWithAutoDelete) {
  // Under AddressSanitizer a leak or double free of the block shows here.
  auto* owned = new ZrOqlNPObjectHandle(new unsigned char[16], 16, nullptr, nullptr, 1);
  // The clone shares the block without owning it, so it can go first and leave the block for the
  // original, which frees it once.
  delete owned->Clone();
  delete owned;
}

}  // namespace

namespace {

// The on-demand set is deleted once, and only by an owner.
TEST(OqlHandleTest, OnDemandSetIsDeletedOnceByItsOwner) {
  int deaths = 0;
  auto* set = new CountingOnDemandSet(&deaths);
  {
    ZrQCList list;
    // Without the handed-over argument the entry keeps owning the set, so both the entry and the
    // handle with auto-delete 1 have a claim on it. Removing the entry must settle that claim, or
    // the set would be deleted twice.
    auto* entry = new ZrOnDemandSetListObj(set, ZrClassId(100, 0), 0);
    list.Add(entry);
    auto* handle = new ZrOqlOnDemandSetHandle(set, nullptr, nullptr, 1, new ZrQueryCreatorAssociation(&list, entry));
    EXPECT_EQ(handle->isZrOnDemandSet(), 1);
    EXPECT_EQ(handle->isCollection(), 1);
    EXPECT_EQ(handle->cast2ZrOnDemandSet(), set);
    EXPECT_EQ(handle->cast2OnDemandSetHandle(), handle);
    // Deleting a clone must leave set and entry alone, also for this kind.
    delete handle->Clone();
    EXPECT_EQ(deaths, 0);
    delete handle;  // the entry still owned it: deleted with the entry
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list.Count(), 0);
  }
  int kept = 0;
  // One set serves both handles below: the first, with auto-delete 0, must leave it alive for the
  // second, which deletes it.
  auto* survivor = new CountingOnDemandSet(&kept);
  { ZrOqlOnDemandSetHandle notOwning(survivor, nullptr, nullptr, 0, nullptr); }
  EXPECT_EQ(kept, 0);
  { ZrOqlOnDemandSetHandle owning(survivor, nullptr, nullptr, 1, nullptr); }
  EXPECT_EQ(kept, 1);
}

// Elements of an on-demand set: its count, one owning object handle per
// element holding one link of its object, errors of the set unchanged.
TEST(OqlHandleTest, OnDemandSetElementsHoldALinkEach) {
  CountingObject first, second;
  int deaths = 0;
  CountingOnDemandSet set(&deaths);
  set.elements = {&first, &second};
  ZrOqlOnDemandSetHandle handle(&set, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(handle.GetNum(), 2);
  ZrOqlHandle* out = nullptr;
  // Index 1 is used so that a handle which always gives the first element would fail the check of
  // the object below.
  ASSERT_EQ(handle.GetElement(out, 1), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cast2ZrObject(), &second);
  EXPECT_EQ(second.remembers - second.forgets, 1);
  EXPECT_EQ(handle.ReleaseElement(out), 0);
  EXPECT_EQ(second.remembers - second.forgets, 0);
  ZrOqlHandle* untouched = nullptr;
  // Index 2 equals the count and is the first one out of range; the set's own -2005 comes through,
  // and no handle is created.
  EXPECT_EQ(handle.GetElement(untouched, 2), -2005);
  EXPECT_EQ(untouched, nullptr);
  // Auto-delete 1 with a null set also makes the destructor cope with having nothing to delete.
  // The count is 0, yet index 0 gives -3011 for the missing set and not -2005.
  ZrOqlOnDemandSetHandle empty(nullptr, nullptr, nullptr, 1, nullptr);
  EXPECT_EQ(empty.GetNum(), 0);
  EXPECT_EQ(empty.GetElement(untouched, 0), -3011);
}

}  // namespace
