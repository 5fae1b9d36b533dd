// The local query door walks the embedded values of an object in memory: a
// sub-query over an embedded member compares the embedded value where it
// lies, each element of an embedded array one instance size after the
// other, and each value of a set of structures held in the object, under
// the element's quantifier.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "dictfixture.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrqcompare.h"
#include "zrqlocal.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrset.h"

namespace {

constexpr char kDWord = 6;

// An object of a prepared class in memory of its own.
class Owner : public ZrObject {
 public:
  // Room behind the laid-out members for a set placed in the last one.
  explicit Owner(ZrMetaPersClass* cls) : memory(cls->GetInstanceSize() / 8 + 64, 0) {
    SetMetaTypeHandle(cls->GetOwnHandle());
  }
  void* GetStartAddress() override { return memory.data(); }
  void* GetBaseAddress() override { return memory.data(); }
  std::vector<uint64_t> memory;
};

// Class Addr (zip, a 32-bit value; tag) embedded by value in class Person,
// once as home and twice as the array visits, after a plain member id.
class EmbeddedWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    addr = dict.Add<ZrMetaNonPersClass>("Addr", ZrClassId(201, 0), 1);
    Link(addr, Typed("zip"));
    Link(addr, Typed("tag"));
    ASSERT_EQ(addr->Prepare(), 0);
    ASSERT_GT(addr->GetInstanceSize(), 0u);
    person = dict.Add<ZrMetaPersClass>("Person", ZrClassId(200, 0), 1);
    Link(person, Typed("id"));
    home = Embedded("home", 1);
    visits = Embedded("visits", 2);
    Link(person, home);
    Link(person, visits);
    addrs = dict.Add<ZrMetaNonPersClassSet>("AddrLSet", ZrClassId(202, 0), 1);
    addrs->SetSetType(2);
    addrs->SetItemAccessMethod(1);
    ASSERT_EQ(addrs->SetElementDesc(addr), 0);
    places = new ZrContainerMember(&dict, nullptr, ZrNoSurrTuple);
    places->SetName(ZrString("places"));
    places->SetResolvedType(addrs->GetOwnHandle());
    places->SetNumArrItems(1);
    Link(person, places);
    target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(203, 0), 1);
    Link(target, Typed("zip"));
    ASSERT_EQ(target->Prepare(), 0);
    partners = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    partners->SetName(ZrString("partners"));
    partners->SetResolvedType(target->GetOwnHandle());
    partners->SetNumArrItems(2);
    Link(person, partners);
    partners->SetAccessMethod(ZR_BY_POINTER);
    ASSERT_EQ(person->Prepare(), 0);
  }
  ZrMember* Typed(const char* name) {
    auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetTypeId(kDWord);
    member->SetName(ZrString(name));
    member->SetNumArrItems(1);
    return member;
  }
  ZrNonPersClassMember* Embedded(const char* name, int32_t items) {
    auto* member = new ZrNonPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString(name));
    member->SetResolvedType(addr->GetOwnHandle());
    member->SetNumArrItems(items);
    return member;
  }
  static void Link(ZrMetaClass* cls, ZrMember* member) {
    member->SetAccessMethod(ZR_BY_VALUE);
    member->SetLinkState(ZR_MEMBER_LINKED);
    cls->AppendMember(member);
  }
  // The zip of the embedded value `index` of member `number`.
  void SetZip(Owner& object, long number, uint32_t index, uint32_t zip) {
    ZrMemberParam* param = nullptr;
    ASSERT_EQ(person->GetMemberParam(param, number, ZrSTART), 0);
    ZrMemberParam* inner = nullptr;
    ASSERT_EQ(addr->GetMemberParam(inner, 0, ZrSTART), 0);
    auto* at = reinterpret_cast<char*>(object.memory.data()) + param->GetOffset() + index * addr->GetInstanceSize() +
               inner->GetOffset();
    std::memcpy(at, &zip, sizeof zip);
  }
  // A sub-query over `member` with zip = 5 on its embedded values.
  void Sub(ZrSubClassElem& sub, ZrMember* member, uint32_t count, uint16_t mode) {
    ZrQuery query(ZrPrefixQuery, 0);
    uint32_t five = 5;
    query.PutMember(ZrClassId(201, 0), 0, kDWord, 1, &five, 1, 1, 0);
    ZrQTree* built = nullptr;
    unsigned short sorts = 0;
    ASSERT_EQ(BuildQTree(addr, &query, 0, sorts, built, nullptr), 0);
    query.FreeSubQueries();
    ASSERT_NE(built, nullptr);
    sub.member = member;
    sub.subClassId = ZrClassId(201, 0);
    sub.SetQuantifier(count, mode);
    sub.SetSubTree(built->cast2ZrQTElem());
  }

  TestDict dict;
  ZrMetaNonPersClassSet* addrs = nullptr;
  ZrContainerMember* places = nullptr;
  ZrMetaNonPersClass* addr = nullptr;
  ZrMetaPersClass* person = nullptr;
  ZrNonPersClassMember* home = nullptr;
  ZrNonPersClassMember* visits = nullptr;
  ZrMetaPersClass* target = nullptr;
  ZrPersClassMember* partners = nullptr;
};

}  // namespace

TEST_F(EmbeddedWalk, EmbeddedValuesAreComparedWhereTheyLie) {
  ZrQLocalBucketHost host(nullptr, nullptr, nullptr, nullptr);
  struct Case {
    const char* name;
    bool array;
    uint32_t count;
    uint16_t mode;
    std::vector<uint32_t> zips;  // home, or the two visits
    int truth;
  } cases[] = {
      {"home matches", false, 1, 5, {5}, 1},
      {"home does not match", false, 1, 5, {4}, 0},
      {"one visit of two exists", true, 1, 5, {3, 5}, 1},
      {"no visit", true, 1, 5, {3, 4}, 0},
      {"not every visit", true, 0xFFFFFFFF, 1, {5, 4}, 0},
      {"every visit", true, 0xFFFFFFFF, 1, {5, 5}, 1},
      {"exactly two visits", true, 2, 1, {5, 5}, 1},
      {"fewer than two visits", true, 2, 2, {5, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner object(person);
    SetZip(object, 0, 0, 5);  // the plain member id is not an embedded zip
    for (uint32_t i = 0; i < c.zips.size(); ++i) ASSERT_NO_FATAL_FAILURE(SetZip(object, c.array ? 2 : 1, i, c.zips[i]));
    ZrSubClassElem sub(person);
    ASSERT_NO_FATAL_FAILURE(Sub(sub, c.array ? visits : home, c.count, c.mode));
    ZrQTMemoryCmpArgs candidate(&object, &host);
    int status = 0;
    EXPECT_EQ(sub.Match(&candidate, &status), c.truth);
    EXPECT_EQ(status, 0);
  }
  // A member whose class is not resolved cannot be walked.
  Owner object(person);
  ZrNonPersClassMember* unresolved = Embedded("home", 1);
  unresolved->SetResolvedType(nullptr);
  ZrSubClassElem sub(person);
  ASSERT_NO_FATAL_FAILURE(Sub(sub, unresolved, 1, 5));
  ZrQTMemoryCmpArgs candidate(&object, &host);
  int status = 0;
  EXPECT_LT(sub.Match(&candidate, &status), 0);
  EXPECT_EQ(status, -2003);
  delete unresolved;
}

// A set of Addr values held in the object: each value is compared where it
// lies in the set, under the quantifier; an empty set has none.
TEST_F(EmbeddedWalk, ValuesOfASetInTheObjectAreComparedInPlace) {
  ZrQLocalBucketHost host(nullptr, nullptr, nullptr, nullptr);
  ZrMemberParam* param = nullptr;
  ASSERT_EQ(person->GetMemberParam(param, 3, ZrSTART), 0);
  ASSERT_EQ(param->GetMember(), places);
  ZrMemberParam* inner = nullptr;
  ASSERT_EQ(addr->GetMemberParam(inner, 0, ZrSTART), 0);
  struct Case {
    const char* name;
    uint32_t count;
    uint16_t mode;
    std::vector<uint32_t> zips;
    int truth;
  } cases[] = {
      {"one of three exists", 1, 5, {3, 5, 4}, 1},
      {"none exists", 1, 5, {3, 4}, 0},
      {"an empty set", 1, 5, {}, 0},
      {"every value", 0xFFFFFFFF, 1, {5, 5, 5}, 1},
      {"not every value", 0xFFFFFFFF, 1, {5, 4, 5}, 0},
      {"exactly two", 2, 1, {5, 3, 5}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner object(person);
    char* at = reinterpret_cast<char*>(object.memory.data()) + param->GetOffset();
    auto* set = new (at) ZrCSet(static_cast<uint16_t>(addr->GetInstanceSize()), 1, nullptr, 0);
    std::vector<unsigned char> value(addr->GetInstanceSize(), 0);
    for (uint32_t zip : c.zips) {
      std::memcpy(value.data() + inner->GetOffset(), &zip, sizeof zip);
      ASSERT_EQ(set->baseAppend(value.data()), 0);
    }
    ZrSubClassElem sub(person);
    ASSERT_NO_FATAL_FAILURE(Sub(sub, places, c.count, c.mode));
    ZrQTMemoryCmpArgs candidate(&object, &host);
    int status = 0;
    EXPECT_EQ(sub.Match(&candidate, &status), c.truth);
    EXPECT_EQ(status, 0);
    set->~ZrCSet();
  }
}

// Persistent objects the member points to, in memory: each is compared as
// the object of its class; a null pointer leads to none.
TEST_F(EmbeddedWalk, ObjectsTheMemberPointsToAreComparedInMemory) {
  ZrQLocalBucketHost host(nullptr, nullptr, nullptr, nullptr);
  ZrMemberParam* param = nullptr;
  ASSERT_EQ(person->GetMemberParam(param, 4, ZrSTART), 0);
  ASSERT_EQ(param->GetMember(), partners);
  ZrMemberParam* zip = nullptr;
  ASSERT_EQ(target->GetMemberParam(zip, 0, ZrSTART), 0);
  Owner five(target), four(target);
  const uint32_t values[] = {5, 4};
  Owner* owners[] = {&five, &four};
  for (int i = 0; i < 2; ++i)
    std::memcpy(reinterpret_cast<char*>(owners[i]->memory.data()) + zip->GetOffset(), &values[i], sizeof values[i]);
  struct Case {
    const char* name;
    ZrObject* first;
    ZrObject* second;
    uint32_t count;
    uint16_t mode;
    int truth;
  } cases[] = {
      {"one of two exists", &four, &five, 1, 5, 1},
      {"none exists", &four, nullptr, 1, 5, 0},
      {"after a null pointer", nullptr, &five, 1, 5, 1},
      {"every object", &five, &five, 0xFFFFFFFF, 1, 1},
      {"not every object", &five, &four, 0xFFFFFFFF, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner object(person);
    auto** slots = reinterpret_cast<ZrObject**>(reinterpret_cast<char*>(object.memory.data()) + param->GetOffset());
    slots[0] = c.first;
    slots[1] = c.second;
    ZrQuery query(ZrPrefixQuery, 0);
    uint32_t wanted = 5;
    query.PutMember(ZrClassId(203, 0), 0, kDWord, 1, &wanted, 1, 1, 0);
    ZrQTree* built = nullptr;
    unsigned short sorts = 0;
    ASSERT_EQ(BuildQTree(target, &query, 0, sorts, built, nullptr), 0);
    query.FreeSubQueries();
    ZrSubClassElem sub(person);
    sub.member = partners;
    sub.subClassId = ZrClassId(203, 0);
    sub.SetQuantifier(c.count, c.mode);
    sub.SetSubTree(built->cast2ZrQTElem());
    ZrQTMemoryCmpArgs candidate(&object, &host);
    int status = 0;
    EXPECT_EQ(sub.Match(&candidate, &status), c.truth);
    EXPECT_EQ(status, 0);
  }
}
