// Tests of the meta factories: members by kind with their array rule, sets
// by element kind, on-demand references, classes with bases, members and
// indexes, index member chains and the shared index definition, and the
// default type descriptions of a dictionary.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetafactory.h"
#include "zrmetatypehandle.h"
#include "zrtypemgr.h"

namespace {

// Gives up an object made by a factory through Forget instead of delete. It accepts null, so a
// test can pass on whatever Make returned.
template <typename T>
void Release(T* object) {
  if (object != nullptr) object->Forget(nullptr, nullptr);
}

}  // namespace

TEST(MemberFactory, KindsAndArrays) {
  TestDict dict;
  struct Case {
    std::unique_ptr<ZrMemberFactory> factory;
    const char* kind;
    uint32_t items;
    bool array;
  };
  // Filled by push_back, because the unique_ptr makes a case movable but not copyable, and an
  // initializer list would have to copy.
  std::vector<Case> cases;
  // A char as the fourth argument selects the constructor for basic types; an int there, followed
  // by a class name, selects the one for linked kinds. An item count of 0 becomes 1 and makes no
  // array.
  cases.push_back({std::make_unique<ZrMemberFactory>(1, 0, 0, char{11}, ZrString("s"), 0), "type", 1, false});
  cases.push_back(
      {std::make_unique<ZrMemberFactory>(2, 0, ZR_MOD_ARRAY, char{0}, ZrString("data"), 4096), "type", 4096, true});
  // No array modifier is passed, but a count of 3 is enough: the member made has the array bit
  // set.
  cases.push_back({std::make_unique<ZrMemberFactory>(1, 0, 0, char{2}, ZrString("n"), 3), "type", 3, true});
  cases.push_back({std::make_unique<ZrMemberFactory>(1, 0, 0, 1, ZrString("T"), 1, ZrString("od"), 0), "ondemand", 1,
                   false});
  cases.push_back({std::make_unique<ZrMemberFactory>(1, 0, 0, 2, ZrString("E"), 1, ZrString("e"), 0), "nonpers", 1,
                   false});
  cases.push_back({std::make_unique<ZrMemberFactory>(1, 0, 0, 4, ZrString("P"), 2, ZrString("p"), 0), "pers", 1,
                   false});
  cases.push_back({std::make_unique<ZrMemberFactory>(1, 0, 0, 8, ZrString("C"), 1, ZrString("c"), 0), "container", 1,
                   false});
  for (Case& c : cases) {
    ZrMember* member = c.factory->Make(&dict);
    ASSERT_NE(member, nullptr) << c.kind;
    // The casts serve as the type test. The first one that is not null names the kind, and a
    // member that fits none of them shows up as "?".
    std::string kind = member->Cast2ZrTypeMember() != nullptr         ? "type"
                       : member->Cast2ZrOnDemandMember() != nullptr   ? "ondemand"
                       : member->Cast2ZrNonPersClassMember() != nullptr ? "nonpers"
                       : member->Cast2ZrPersClassMember() != nullptr  ? "pers"
                       : member->Cast2ZrContainerMember() != nullptr  ? "container"
                                                                      : "?";
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(member->GetNumArrItems(), c.items) << c.kind;
    EXPECT_EQ((member->GetModifier() & ZR_MOD_ARRAY) != 0, c.array) << c.kind;
    EXPECT_EQ(member->GetBase(), &dict);
    Release(member);
  }
  // The modifier passed is 0x408. The made member keeps 0x8 and loses 0x400.
  ZrMemberFactory basic(1, 0, 0x8 | 0x400, char{11}, ZrString("s"), 0);
  ZrMember* member = basic.Make(&dict);
  EXPECT_EQ(member->GetName(), ZrString("s"));
  EXPECT_EQ(member->Cast2ZrTypeMember()->GetTypeId(), 11);
  EXPECT_EQ(member->GetAccessMethod(), 1);
  EXPECT_EQ(member->GetAccessSpecifier(), 1);
  // Only the listed modifier bits are copied.
  EXPECT_EQ(member->GetModifier(), 0x8u);
  Release(member);
  // For a linked kind the class name becomes the member's link name, and the member's own name
  // comes after it.
  ZrMemberFactory pointer(2, 0, 0, 4, ZrString("ZrUser"), 2, ZrString("pUser"), 0);
  member = pointer.Make(&dict);
  EXPECT_EQ(member->GetLinkName(), ZrString("ZrUser"));
  EXPECT_EQ(member->GetAccessMethod(), 2);
  Release(member);
  // The linked kinds are 1, 2, 4 and 8. For any other value, such as 16 here, Make returns null,
  // so its result must be tested before use.
  ZrMemberFactory unknown(1, 0, 0, 16, ZrString("X"), 1, ZrString("x"), 0);
  EXPECT_EQ(unknown.Make(&dict), nullptr);
}

TEST(SetFactory, KindsLinksAndAccessMethods) {
  TestDict dict;
  struct Case {
    int32_t kind;
    const char* link;
    int32_t access;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    bool (*is)(ZrMetaType*);
  };
  const Case cases[] = {
      {1, "ZrUserOnDemand", 1, [](ZrMetaType* t) { return t->Cast2ZrMetaOnDemandSet() != nullptr; }},
      {2, "ZrUser", 1, [](ZrMetaType* t) { return t->Cast2ZrMetaNonPersClassSet() != nullptr; }},
      {4, "ZrUser", 2, [](ZrMetaType* t) { return t->Cast2ZrMetaPersClassSet() != nullptr; }},
  };
  for (const Case& c : cases) {
    // The element name and the access argument are the same for every kind, so the differing links
    // and item access methods come from the kind alone. On-demand elements link to
    // "ZrUserOnDemand", the other two to "ZrUser", and persistent elements are accessed by method
    // 2.
    ZrMetaSetFactory factory(ZrClassId(77, 0), ZrSET_L, ZrACCESS_ONDEMAND, c.kind, ZrString("ZrUser"),
                             ZrString("Set"));
    ZrMetaType* desc = factory.Make(&dict);
    ASSERT_NE(desc, nullptr) << c.kind;
    EXPECT_TRUE(c.is(desc)) << c.kind;
    EXPECT_STREQ(desc->GetLinkName(), c.link);
    EXPECT_EQ(desc->Cast2ZrMetaContainer()->GetItemAccessMethod(), c.access);
    EXPECT_EQ(desc->Cast2ZrMetaSet()->GetSetType(), 2);
    EXPECT_EQ(desc->GetName(), ZrString("Set"));
    EXPECT_EQ(desc->GetClassId().number, 77);
    Release(desc);
  }
  // Kind 8 makes a container member in the member factory, but a set of it cannot be made, and the
  // result is null.
  ZrMetaSetFactory other(ZrClassId(1, 0), ZrSET_C, ZrACCESS_ONDEMAND, 8, ZrString("X"), ZrString("S"));
  EXPECT_EQ(other.Make(&dict), nullptr);
  // A char in place of the access method and kind makes a set of a basic type. The type code 2 is
  // kept as its type id, and the items get access method 1.
  ZrMetaSetFactory basic(ZrClassId(2, 0), ZrSET_H, char{2}, ZrString("ignored"), ZrString("longHSet"));
  ZrMetaType* desc = basic.Make(&dict);
  ASSERT_NE(desc->Cast2ZrMetaTypeSet(), nullptr);
  EXPECT_EQ(desc->Cast2ZrMetaTypeSet()->GetTypeId(), 2);
  EXPECT_EQ(desc->Cast2ZrMetaContainer()->GetItemAccessMethod(), 1);
  EXPECT_EQ(desc->Cast2ZrMetaSet()->GetSetType(), 3);
  Release(desc);
}

TEST(OnDemandFactory, NameAndTarget) {
  TestDict dict;
  ZrMetaOnDemandFactory factory(ZrClassId(78, 0), ZrString("ZrUser"));
  // The name is the target's name with "OnDemand" appended and is known before Make is called. The
  // description links to the target without the suffix.
  EXPECT_EQ(factory.GetTypeName(), ZrString("ZrUserOnDemand"));
  ZrMetaType* desc = factory.Make(&dict);
  ASSERT_NE(desc->Cast2ZrMetaOnDemand(), nullptr);
  EXPECT_STREQ(desc->GetLinkName(), "ZrUser");
  EXPECT_EQ(desc->GetName(), ZrString("ZrUserOnDemand"));
  Release(desc);
}

TEST(IndexMemberFactory, ChainOfClassEntriesEndsInAMemberEntry) {
  TestDict dict;
  const ZrString names[] = {ZrString("a"), ZrString("b"), ZrString("c")};
  // The count has to match the names passed. Three names give two nested class entries and a
  // member entry at the end, so the chain follows the path a, b, c.
  ZrIndexMemberFactory chain(3, names, 12);
  ZrIdxEntry* first = chain.Make(&dict);
  auto* a = dynamic_cast<ZrIdxClassEntry*>(first);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetMemberName(), ZrString("a"));
  auto* b = dynamic_cast<ZrIdxClassEntry*>(a->GetSubEntry());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetMemberName(), ZrString("b"));
  auto* c = dynamic_cast<ZrIdxMemberEntry*>(b->GetSubEntry());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetMemberName(), ZrString("c"));
  // The significance belongs to the member entry at the end of the chain, not to the class entries
  // that lead to it.
  EXPECT_EQ(c->GetSignificance(), 12);
  // Releasing the head is enough, since the other two entries hang below it as sub-entries.
  Release(first);
  // The same array with a count of 1 uses just "a", so the first entry is already the member
  // entry.
  ZrIndexMemberFactory single(1, names, 5);
  ZrIdxEntry* only = single.Make(&dict);
  ASSERT_NE(dynamic_cast<ZrIdxMemberEntry*>(only), nullptr);
  EXPECT_EQ(only->GetSignificance(), 5);
  Release(only);
}

TEST(IndexFactory, OneDefinitionForEveryDescription) {
  TestDict dict;
  const ZrString a[] = {ZrString("a")};
  const ZrString b[] = {ZrString("b")};
  ZrIndexMemberFactory first(1, a, 0);
  ZrIndexMemberFactory second(1, b, 0);
  ZrIndexMemberFactory* const single[] = {&first};
  ZrIndexMemberFactory* const both[] = {&first, &second};
  ZrIndexFactory simple(ZrString("byA"), ZrString("MIM-Index-Service"), 1, single);
  ZrIndexDesc* one = simple.Make(&dict);
  ZrIndexDesc* two = simple.Make(&dict);
  ASSERT_NE(one->GetDesc(), nullptr);
  // Descriptions made by one factory point to the same definition, so a change made through one of
  // them is seen through the other.
  EXPECT_EQ(one->GetDesc(), two->GetDesc());
  EXPECT_EQ(one->GetIndexName(), ZrString("byA"));
  ZrIdxDesc* definition = one->GetDesc();
  EXPECT_EQ(definition->GetIndexName(), ZrString("byA"));
  EXPECT_EQ(definition->GetServiceName(), ZrString("MIM-Index-Service"));
  ZrIdxEntry* entry = nullptr;
  ASSERT_EQ(definition->GetIdxEntry(entry), 0);
  // With a single member factory the definition holds that factory's entry directly. Two of them,
  // as in the index below, are wrapped in a compound entry.
  EXPECT_NE(dynamic_cast<ZrIdxMemberEntry*>(entry), nullptr);
  Release(one);
  Release(two);
  ZrIndexFactory compound(ZrString("byAB"), ZrString(""), 2, both);
  ZrIndexDesc* desc = compound.Make(&dict);
  ASSERT_EQ(desc->GetDesc()->GetIdxEntry(entry), 0);
  auto* components = dynamic_cast<ZrIdxCompoundEntry*>(entry);
  ASSERT_NE(components, nullptr);
  EXPECT_EQ(components->GetNumEntry(), 2u);
  Release(desc);
}

TEST(ClassFactory, PersistentAndEmbeddedClasses) {
  TestDict dict;
  // The argument is 1 | 2 = 3, while the kind read back below is 1, so the second bit does not
  // count towards the kind.
  ZrInheritFactory base(1 | 2, ZrString("ZrObject"));
  ZrInheritFactory* const bases[] = {&base};
  ZrMemberFactory x(1, 0, 0, char{2}, ZrString("x"), 0);
  ZrMemberFactory y(1, 0, 0, char{11}, ZrString("y"), 0);
  ZrMemberFactory* const members[] = {&x, &y};
  const ZrString names[] = {ZrString("x")};
  ZrIndexMemberFactory key(1, names, 0);
  ZrIndexMemberFactory* const keys[] = {&key};
  ZrIndexFactory index(ZrString("byX"), ZrString(""), 1, keys);
  ZrIndexFactory* const indexes[] = {&index};

  // The 4 after the class id asks for a persistent class. Each list of factories is given as a
  // count and a pointer array, and the factories themselves stay with this test.
  ZrClassFactory persistent(ZrClassId(500, 1), 4, 1, ZrString("P"), 7 | 8, 1, bases, 2, members, 1, indexes);
  ZrMetaType* desc = persistent.Make(&dict);
  ZrMetaPersClass* cls = desc->Cast2ZrMetaPersClass();
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->GetName(), ZrString("P"));
  EXPECT_EQ(cls->GetClassId().number, 500);
  EXPECT_EQ(cls->GetClassId().version, 1);
  EXPECT_EQ(cls->GetClassType(), 1);
  // 7 | 8 = 15 is passed, but the low four bits read back as 7, so the bit 8 is not kept.
  EXPECT_EQ(cls->GetClassAttributes() & 0xF, 7);
  EXPECT_EQ(cls->GetNumMember(), 2u);
  EXPECT_EQ(cls->GetNumIdxDescs(), 1u);
  ZrInherit* inherit = nullptr;
  ASSERT_EQ(cls->GetInherit(inherit, 0, ZrSTART), 0);
  EXPECT_EQ(inherit->GetBaseName(), ZrString("ZrObject"));
  EXPECT_EQ(inherit->GetKind(), 1);
  ZrMember* second = nullptr;
  ASSERT_EQ(cls->GetMember(second, 1, ZrSTART), 0);
  // Members keep the order of the factory array, so position 1 is "y".
  EXPECT_EQ(second->GetName(), ZrString("y"));
  Release(desc);

  // Attribute bit 2: an embedded class; its index factories are not used.
  ZrIndexFactory unused(ZrString("byX"), ZrString(""), 1, keys);
  ZrIndexFactory* const unusedIndexes[] = {&unused};
  ZrClassFactory embedded(ZrClassId(501, 0), 2, 1, ZrString("E"), 0, 0, nullptr, 2, members, 1, unusedIndexes);
  desc = embedded.Make(&dict);
  ASSERT_NE(desc->Cast2ZrMetaNonPersClass(), nullptr);
  EXPECT_EQ(desc->Cast2ZrMetaClass()->GetNumMember(), 2u);
  // A null definition shows that the index factory never ran, although it was passed with a count
  // of 1. It needs a factory of its own, because the one used for the persistent class already has
  // a definition.
  EXPECT_EQ(unused.GetIdxDesc(), nullptr);
  EXPECT_EQ(desc->Cast2ZrMetaClass()->GetClassAttributes() & 0x7, 0);
  Release(desc);
}

// Covers the whole default set in a fresh dictionary: the numbers by name, the link state, the
// array member of ZrCluster, and a repeated call.
TEST(DefaultTypeDescs, EighteenDescriptionsLinkedAndPrepared) {
  ZrClassDict dict;
  ASSERT_EQ(ZrMetaTypeFactory::MakeDefaultTypeDescs(&dict), 0);
  ZrMetaClasses* list = dict.GetClassList();
  EXPECT_EQ(list->GetNumEntries(), 18u);
  // The table holds 17 of the 18 descriptions. The one not listed is ZrObject.
  struct Case {
    const char* name;
    uint16_t number;
  };
  const Case cases[] = {
      {"ZrUser", 79},          {"ZrUserOnDemand", 78},        {"ZrUserOnDemandCSet", 77},
      {"ZrIndividual", 75},    {"ZrIndividualIndirectCSet", 74}, {"ZrGroup", 73},
      {"ZrGroupOnDemand", 72}, {"ZrGroupOnDemandCSet", 71},   {"ZrRight", 89},
      {"ZrRightOnDemand", 88}, {"ZrRightOnDemandCSet", 87},   {"ZrClassRight", 86},
      {"ZrAttributeRight", 85}, {"ZrCluster", 98},            {"ZrClusterOnDemand", 97},
      {"ZrClusterOnDemandLSet", 96}, {"ZrStorage", 95},
  };
  for (const Case& c : cases) {
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(list->FindByName(ZrString(c.name), handle), 0) << c.name;
    // Checked apart from the result, since a lookup by name can succeed and still yield a null
    // handle.
    ASSERT_NE(handle, nullptr) << c.name;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 0);
    ASSERT_NE(desc, nullptr) << c.name;
    EXPECT_EQ(desc->GetClassId().number, c.number) << c.name;
    // Either state is accepted. Both are among those that IsLinkedOrPrepared counts as linked.
    EXPECT_TRUE(desc->GetLinkState() == 2 || desc->GetLinkState() == 4) << c.name << " " << desc->GetLinkState();
  }
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(list->FindByName(ZrString("ZrCluster"), handle), 0);
  int error = 0;
  auto* cluster = handle->GetClassPtr(error, 0)->Cast2ZrMetaClass();
  ZrMember* data = nullptr;
  ASSERT_EQ(cluster->GetMember(data, 0, ZrSTART), 0);
  EXPECT_EQ(data->GetName(), ZrString("data"));
  // The count and the array modifier belong together: the factory has to set both for a member of
  // 4096 items.
  EXPECT_EQ(data->GetNumArrItems(), 4096u);
  EXPECT_NE(data->GetModifier() & ZR_MOD_ARRAY, 0u);

  // A second call finds loaded descriptions and changes nothing.
  ZrMetaType* before = handle->GetClassPtr(error, 0);
  EXPECT_EQ(ZrMetaTypeFactory::MakeDefaultTypeDescs(&dict), 0);
  EXPECT_EQ(list->GetNumEntries(), 18u);
  // Comparing pointers shows that the loaded description itself was kept and not replaced by an
  // equal one.
  EXPECT_EQ(handle->GetClassPtr(error, 0), before);
}
