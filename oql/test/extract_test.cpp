// Extraction sets: the collector each result kind chooses, a collector
// prepared twice keeping its first set, objects and values collected and
// taken out as a new owning result handle, and the codes of wrong,
// unprepared and unaddable elements.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dictfixture.h"
#include "handletestsets.h"
#include "zrmetatype.h"
#include "zroqlextract.h"
#include "zroqlhandle.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

// An object set that keeps what is appended and counts its deletions.
class CollectingSet : public ZrObjectSet {
 public:
  CollectingSet() : ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, nullptr, 0, nullptr) {}
  // The count is static because the tests need it after the set itself is gone.
  ~CollectingSet() override { ++deaths; }
  // Keeps only the pointer, so the tests can compare identity and order. The elements stay owned
  // by the test.
  int Append(ZrObject* element, int) override {
    appended.push_back(element);
    return 0;
  }
  using ZrObjectSet::Append;
  std::vector<ZrObject*> appended;
  static int deaths;
};
int CollectingSet::deaths = 0;

// Creation hooks for the set descriptions. They ignore their arguments and return a new set that
// the caller has to own.
void* MakeCollectingSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return new CollectingSet(); }
// The element size of 4 fits the int32_t values that the tests collect.
void* MakeLongSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return new ZrCSet(4, 2, nullptr, 0); }

class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest() {
    // The counter outlives a single test, so each fixture starts it again from zero.
    CollectingSet::deaths = 0;
    person = dict.Add<ZrMetaPersClass>("P", ZrClassId(300, 0));
    personSet = dict.Add<ZrMetaPersClassSet>("PIndirectLSet", ZrClassId(301, 0));
    personSet->SetSetType(ZrSET_L);
    personSet->SetElementDesc(person);
    // With this hook, an object set made through the description is a CollectingSet, which the
    // tests rely on when they cast the collector's set.
    personSet->SetHooks(&MakeCollectingSet, nullptr, nullptr, nullptr);
    char buffer[64] = {};
    // The set's name is built from the type manager's own name for the type, so it stays in step
    // with whatever that name is.
    std::string longSetName = std::string(dict.GetTypeMgr()->NameGet(kZrTypeLong, buffer)) + "LSet";
    longSet = dict.Add<ZrMetaTypeSet>(longSetName.c_str(), ZrClassId(302, 0));
    longSet->SetTypeId(kZrTypeLong);
    longSet->SetHooks(&MakeLongSet, nullptr, nullptr, nullptr);
    address = dict.Add<ZrMetaNonPersClass>("A", ZrClassId(303, 0));
    addressSet = dict.Add<ZrMetaNonPersClassSet>("ALSet", ZrClassId(304, 0));
    // This description gets no creation hook, unlike the two before it.
    addressSet->SetElementDesc(address);
  }

  TestDict dict;
  // These point to descriptions added to dict. The fixture never deletes them itself.
  ZrMetaPersClass* person;
  ZrMetaPersClassSet* personSet;
  ZrMetaTypeSet* longSet;
  ZrMetaNonPersClass* address;
  ZrMetaNonPersClassSet* addressSet;
};

TEST_F(ExtractTest, ObjectsAreCollectedIntoANewObjectSetResult) {
  CountingObject a, b;
  ZrOqlObjectHandle first(&a, person, &dict, 0), second(&b, person, &dict, 0);
  ZrExtractionSet* collector = nullptr;
  // Creating the collector also prepares it with the handle's class, which is why IsPrepared gives
  // 1 below without a call of Prepare.
  ASSERT_EQ(first.CreateExtractionSet(collector, 2), 0);
  // Owns the collector from here on, so a failing assertion further down does not leak it.
  std::unique_ptr<ZrExtractionSet> owned(collector);
  auto* objects = dynamic_cast<ZrExtractObjectSet*>(collector);
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->IsPrepared(), 1);
  ZrObjectSet* set = objects->GetSet();
  ASSERT_NE(set, nullptr);
  // A second prepare keeps the first set.
  EXPECT_EQ(collector->Prepare(&second, 5), 0);
  EXPECT_EQ(objects->GetSet(), set);
  EXPECT_EQ(collector->Add(&first), 0);
  EXPECT_EQ(collector->Add(&second), 0);
  // The static cast holds because the person set's hook made this set. The order of the Add calls
  // is kept.
  EXPECT_EQ(static_cast<CollectingSet*>(set)->appended, (std::vector<ZrObject*>{&a, &b}));
  int32_t value = 1;
  ZrOqlBaseTypeHandle basic(&value, kZrTypeLong, &dict, nullptr, 0);
  // A prepared object collector refuses a basic value, and the two objects already collected
  // remain in the result.
  EXPECT_EQ(collector->Add(&basic), kZrOqlCannotAdd);
  ZrOqlHandle* result = collector->TakeResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->cast2ZrObjectSet(), set);
  EXPECT_EQ(result->GetDesc(), personSet);
  // Auto-delete shows that the result now owns the set. Hence destroying the collector leaves the
  // count at 0, and only deleting the result raises it to 1.
  EXPECT_EQ(result->GetAutoDelete(), 1);
  EXPECT_EQ(collector->TakeResult(), nullptr);  // the set went with the result
  owned.reset();
  EXPECT_EQ(CollectingSet::deaths, 0);
  delete result;
  EXPECT_EQ(CollectingSet::deaths, 1);
}

TEST_F(ExtractTest, ObjectSetElementsAreWalkedAndGivenBack) {
  CountingObject a, b;
  ZrOqlObjectHandle first(&a, person, &dict, 0);
  ZrExtractObjectSet collector(&dict);
  // Prepare takes only the class from the handle and does not add its object: the set later holds
  // a and b, not a second a.
  ASSERT_EQ(collector.Prepare(&first, 0), 0);
  int deaths = 0;
  CountingSet source(&deaths);
  source.elements = {&a, &b};
  ZrOqlObjectSetHandle sourceHandle(&source, personSet, &dict, 0, nullptr);
  // Adding a set handle appends the set's elements one by one, not the set as a single element.
  EXPECT_EQ(collector.Add(&sourceHandle), 0);
  EXPECT_EQ(static_cast<CollectingSet*>(collector.GetSet())->appended, (std::vector<ZrObject*>{&a, &b}));
  // Each object given back once (the object set's Unget forgets it).
  EXPECT_EQ(a.forgets, 1);
  EXPECT_EQ(b.forgets, 1);
  // The collector deletes a set that was never taken.
}

TEST_F(ExtractTest, UnpreparedWrongAndSetlessCollectors) {
  CountingObject a;
  ZrOqlObjectHandle object(&a, person, &dict, 0);
  ZrExtractObjectSet unprepared(&dict);
  // Add before Prepare is refused with a code, and TakeResult then has nothing to hand out.
  EXPECT_EQ(unprepared.Add(&object), kZrOqlNotPrepared);
  EXPECT_EQ(unprepared.TakeResult(), nullptr);
  int32_t value = 1;
  ZrOqlBaseTypeHandle basic(&value, kZrTypeLong, &dict, nullptr, 0);
  // The wrong kind of handle is already refused by Prepare: a basic value for the object collector
  // here, an object for the type collector below.
  EXPECT_EQ(unprepared.Prepare(&basic, 0), kZrOqlWrongElement);
  ZrExtractTypeSet values(&dict);
  EXPECT_EQ(values.AddValue(&basic), kZrOqlNotPrepared);
  EXPECT_EQ(values.Prepare(&object, 0), kZrOqlWrongElement);
  // A set description that makes no set.
  auto* bare = dict.Add<ZrMetaPersClass>("Q", ZrClassId(310, 0));
  auto* bareSet = dict.Add<ZrMetaPersClassSet>("QIndirectLSet", ZrClassId(311, 0));
  // The description has its element class but no creation hook, so Prepare accepts the object's
  // class and fails only when the set is to be made. The collector then stays unprepared.
  bareSet->SetElementDesc(bare);
  CountingObject q;
  ZrOqlObjectHandle qHandle(&q, bare, &dict, 0);
  ZrExtractObjectSet setless(&dict);
  EXPECT_EQ(setless.Prepare(&qHandle, 0), kZrOqlNoSet);
  EXPECT_EQ(setless.IsPrepared(), 0);
}

TEST_F(ExtractTest, BasicValuesAreCollectedIntoATypeSet) {
  int32_t seven = 7, nine = 9;
  ZrOqlBaseTypeHandle first(&seven, kZrTypeLong, &dict, "n", 0), second(&nine, kZrTypeLong, &dict, "n", 0);
  ZrExtractionSet* collector = nullptr;
  ASSERT_EQ(first.CreateExtractionSet(collector, 2), 0);
  std::unique_ptr<ZrExtractionSet> owned(collector);
  ASSERT_NE(dynamic_cast<ZrExtractTypeSet*>(collector), nullptr);
  EXPECT_EQ(collector->Add(&first), 0);
  EXPECT_EQ(collector->Add(&second), 0);
  // A value set whose elements are not basic values stops at its first.
  ZrCSet structured(8, 2, nullptr, 0);
  unsigned char block[8] = {};
  ASSERT_EQ(structured.baseAppend(block), 0);
  ASSERT_EQ(structured.baseAppend(block), 0);
  // Describes the 8-byte blocks as elements of a non-persistent class, which the collector of
  // basic values cannot take.
  ZrOqlSetHandle notBasic(&structured, addressSet, &dict, nullptr, 0);
  EXPECT_EQ(collector->Add(&notBasic), kZrOqlCannotAdd);
  ZrOqlHandle* result = collector->TakeResult();
  ASSERT_NE(result, nullptr);
  ASSERT_NE(result->cast2ZrSet(), nullptr);
  // Still seven and nine only: the refused set added none of its two elements.
  EXPECT_EQ(result->GetNum(), 2);
  EXPECT_EQ(result->GetDesc(), longSet);
  EXPECT_STREQ(result->cast2SetHandle()->GetDesc()->GetName().StrGet(), longSet->GetName().StrGet());
  ZrOqlHandle* element = nullptr;
  // Positions count from 0, so 1 is the second value, nine. The element handle is given back with
  // ReleaseElement, not deleted.
  ASSERT_EQ(result->GetElement(element, 1), 0);
  EXPECT_EQ(*static_cast<int32_t*>(element->GetVoidPtr()), 9);
  EXPECT_EQ(result->ReleaseElement(element), 0);
  delete result;
}

// Transient values of a persistent class: the collector fills a list of
// the class's instances described by the class's persistent class set,
// from single values and from a value set of the class, and the result's
// elements read back what was added.
TEST_F(ExtractTest, PersistentValuesAreCollectedIntoAValueSetOfTheirClass) {
  // The collector's list takes its element size from the class: GetElemSize gives 8 below, while
  // class E, whose size is never set, gets no set.
  person->SetInstanceSize(8);
  // The second pattern has a non-zero first and last byte, so an element copied short of its 8
  // bytes would fail the comparison.
  unsigned char one[8] = {1, 1, 1, 1, 1, 1, 1, 1}, two[8] = {2, 0, 0, 0, 0, 0, 0, 2}, three[8] = {3};
  ZrOqlNPObjectHandle first(one, 8, person, &dict, 0), second(two, 8, person, &dict, 0);
  ZrExtractionSet* collector = nullptr;
  ASSERT_EQ(first.CreateExtractionSet(collector, 3), 0);
  std::unique_ptr<ZrExtractionSet> owned(collector);
  auto* values = dynamic_cast<ZrExtractPersSet*>(collector);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->IsPrepared(), 1);
  ZrSet* set = values->GetSet();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetElemSize(), 8u);
  EXPECT_EQ(values->GetSetDesc(), personSet);
  // A second prepare keeps the first set.
  EXPECT_EQ(collector->Prepare(&second, 0), 0);
  EXPECT_EQ(values->GetSet(), set);
  EXPECT_EQ(collector->Add(&first), 0);
  EXPECT_EQ(collector->Add(&second), 0);
  ZrCSet source(8, 1, nullptr, 0);
  ASSERT_EQ(source.baseAppend(three), 0);
  ZrOqlSetHandle sourceHandle(&source, personSet, &dict, nullptr, 0);
  // The source set holds one element, which brings the result to 3 together with the two single
  // values.
  EXPECT_EQ(collector->Add(&sourceHandle), 0);
  int32_t basic = 1;
  ZrOqlBaseTypeHandle notAValue(&basic, kZrTypeLong, &dict, nullptr, 0);
  EXPECT_EQ(collector->Add(&notAValue), kZrOqlWrongElement);
  ZrOqlHandle* result = collector->TakeResult();
  ASSERT_NE(result, nullptr);
  // The result is a handle of its own, which the test must free separately from the collector.
  std::unique_ptr<ZrOqlHandle> ownedResult(result);
  EXPECT_EQ(result->cast2ZrSet(), set);
  EXPECT_EQ(result->GetDesc(), personSet);
  EXPECT_EQ(result->GetAutoDelete(), 1);
  ASSERT_EQ(result->GetNum(), 3);
  const unsigned char* expected[] = {one, two, three};
  // The values must come back in the order added, whether they came from a single value or from a
  // set.
  for (long i = 0; i < 3; ++i) {
    ZrOqlHandle* element = nullptr;
    ASSERT_EQ(result->GetElement(element, i), 0);
    ASSERT_NE(element->GetVoidPtr(), nullptr);
    EXPECT_EQ(std::memcmp(element->GetVoidPtr(), expected[i], 8), 0) << i;
    EXPECT_EQ(result->ReleaseElement(element), 0);
  }
  // A class without instances to hold makes no set.
  auto* empty = dict.Add<ZrMetaPersClass>("E", ZrClassId(320, 0));
  // The handle itself carries a valid block and the length 8, so the refusal can come only from
  // the class.
  ZrOqlNPObjectHandle nothing(one, 8, empty, &dict, 0);
  ZrExtractPersSet setless(&dict);
  EXPECT_EQ(setless.Prepare(&nothing, 0), kZrOqlNoSet);
  EXPECT_EQ(setless.IsPrepared(), 0);
  // A non-persistent class is the other collector's.
  EXPECT_EQ(setless.PrepareClass(address, ZrString("x"), 0), kZrOqlWrongElement);
}

// The collector each kind chooses, and the kinds that cannot be projected.
TEST_F(ExtractTest, KindsAndTheirCodes) {
  CountingObject a;
  unsigned char block[8] = {};
  int deaths = 0;
  auto* extent = new CountingAllSet(&deaths);
  ZrOqlAllSetHandle all(extent, &dict, 1, nullptr);
  CountingContainer container(&deaths);
  ZrMetaPersContainer containerDesc;
  ZrOqlBasicContainerHandle containerHandle(&container, &containerDesc, &dict, 0, nullptr);
  struct Case {
    const char* what;
    ZrOqlHandle* handle;
    int expected;
  };
  ZrOqlObjectHandle noObject(nullptr, person, &dict, 0);
  ZrOqlObjectHandle noDesc(&a, nullptr, &dict, 0);
  // The value is present, but its description is a set of basic values and not a class, which
  // gives -3027 and not a missing value or description.
  ZrOqlNPObjectHandle notAClass(block, 8, longSet, &dict, 0);
  ZrOqlNPObjectHandle noValue(nullptr, 0, address, &dict, 0);
  // Only a non-null address is needed here, as block is no real object set. The missing
  // description has to be reported before the set is touched.
  ZrOqlObjectSetHandle noElementClass(reinterpret_cast<ZrObjectSet*>(block), nullptr, &dict, 0, nullptr);
  ZrOqlSetHandle noSet(nullptr, longSet, &dict, nullptr, 0);
  // A missing value gives -3011 and a missing description -3012, whatever the kind of handle. The
  // all-set and the container are complete and are refused for their kind.
  const Case cases[] = {
      {"object without value", &noObject, -3011},
      {"object without description", &noDesc, -3012},
      {"transient value of no class", &notAClass, -3027},
      {"transient value without value", &noValue, -3011},
      {"object set without description", &noElementClass, -3012},
      {"value set without set", &noSet, -3011},
      {"all-set", &all, -3029},
      {"container", &containerHandle, -2999},
  };
  for (const Case& c : cases) {
    ZrExtractionSet* collector = nullptr;
    EXPECT_EQ(c.handle->CreateExtractionSet(collector, 0), c.expected) << c.what;
    // On failure the caller's pointer stays null, so there is no collector to delete.
    EXPECT_EQ(collector, nullptr) << c.what;
  }
  // A transient value of a non-persistent class gets a class set collector.
  ZrOqlNPObjectHandle value(block, 8, address, &dict, 0);
  ZrExtractionSet* collector = nullptr;
  // Only the kind of collector is checked, not the return code, because the address set's
  // description has no hook to make a set.
  value.CreateExtractionSet(collector, 0);
  EXPECT_NE(dynamic_cast<ZrExtractNonPersSet*>(collector), nullptr);
  delete collector;
}

}  // namespace
