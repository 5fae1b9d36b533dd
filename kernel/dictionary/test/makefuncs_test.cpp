// Tests of the make and offsets functions of the description classes: each
// maker builds the class it is named after (in given memory too) as a loaded
// object, and each offsets function answers the field of its own class and
// of its bases, and 0 for other classes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>

#include "dictfixture.h"
#include "zrclassalias.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmakefuncs.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrparset.h"

namespace {

// The distance in bytes from the start of an object to one of its fields, as an int so that it
// compares directly with what an offsets function answers. It is meaningful only when both
// pointers lie in the same object, so the accessors used below must return references to the field
// itself.
int OffsetOf(const void* object, const void* field) {
  return static_cast<int>(static_cast<const char*>(field) - static_cast<const char*>(object));
}

}  // namespace

// Runs every maker through one table, twice per row: first with a null last argument, so that the
// maker allocates, then with a buffer to build in. The class number that the finished object
// reports tells which class was really built.
TEST(MakeFuncs, EachMakerBuildsItsClass) {
  struct Case {
    ZrMakeFunc make;
    uint16_t number;
  } cases[] = {
      {ZrMakeMetaPersClass, 2},       {ZrMakeMetaPersContainer, 48}, {ZrMakeMetaNonPersClass, 3},
      {ZrMakeMetaOnDemand, 4},        {ZrMakeInherit, 21},           {ZrMakeMetaPersClassSet, 15},
      {ZrMakeMetaNonPersClassSet, 16}, {ZrMakeMetaTypeSet, 17},      {ZrMakeMetaOnDemandSet, 18},
      {ZrMakeMetaContainerSet, 19},   {ZrMakeMetaBasicType, 49},     {ZrMakeTypeMember, 27},
      {ZrMakeContainerMember, 29},    {ZrMakePersContainerMember, 50}, {ZrMakePersClassMember, 25},
      {ZrMakeNonPersClassMember, 26}, {ZrMakeOnDemandMember, 28},    {ZrMakeIdxMemberEntry, 31},
      {ZrMakeIdxClassEntry, 40},      {ZrMakeIdxCompoundEntry, 41},  {ZrMakeIdxFulltextEntry, 32},
      {ZrMakeIdxDesc, 33},            {ZrMakeIndexDesc, 34},         {ZrMakeClassNameAlias, 52},
      {ZrMakeParameterSet, 54},
  };
  TestDict dict;
  // One id serves all rows; finding it again in each object shows that the maker passed it on to
  // the constructor.
  ZrObjId id(0, 77, 0);
  for (const Case& c : cases) {
    // The maker returns void*, and a cast from void* adjusts no address, so the pointer must
    // already be that of the ZrObject part. The unique_ptr owns the object and deletes it through
    // this base.
    std::unique_ptr<ZrObject> made(static_cast<ZrObject*>(c.make(&dict, &id, ZrNoSurrTuple, nullptr)));
    ASSERT_NE(made, nullptr) << c.number;
    EXPECT_EQ(made->GetClassIdentifier().GetLocalClassId().number, c.number);
    EXPECT_EQ(made->GetBase(), &dict) << c.number;
    EXPECT_TRUE(made->GetObjectId() == id) << c.number;
    // In the caller's memory.
    alignas(std::max_align_t) static unsigned char memory[2048];
    // All rows share this buffer, and the maker is told no size: 2048 bytes must hold the largest
    // class in the table, and a bigger class needs a bigger buffer.
    void* placed = c.make(&dict, &id, ZrNoSurrTuple, memory);
    EXPECT_EQ(placed, static_cast<void*>(memory)) << c.number;
    EXPECT_EQ(static_cast<ZrObject*>(placed)->GetClassIdentifier().GetLocalClassId().number, c.number);
    // The object lies in static memory, so only its destructor may run, not delete. It must run
    // before the next row builds in the same bytes.
    static_cast<ZrObject*>(placed)->~ZrObject();
  }
  // The meta-class maker and the member makers of the static records.
  std::unique_ptr<ZrMetaType> meta(ZrMakeMetaPersClassDesc(&dict, &id, ZrNoSurrTuple));
  // These makers return typed pointers and take no memory argument, so a successful downcast is
  // enough to identify the class.
  EXPECT_NE(meta->Cast2ZrMetaPersClass(), nullptr);
  struct MemberCase {
    ZrMemberMakeFunc make;
    uint16_t number;
  } members[] = {{ZrMakeTypeMemberDesc, 27},      {ZrMakeContainerMemberDesc, 29},
                 {ZrMakePersContainerMemberDesc, 50}, {ZrMakePersClassMemberDesc, 25},
                 {ZrMakeNonPersClassMemberDesc, 26}, {ZrMakeOnDemandMemberDesc, 28}};
  for (const MemberCase& c : members) {
    // Built without an object id, unlike the rows above; only the class number is compared, for
    // example 27 for both type member makers.
    std::unique_ptr<ZrMember> member(c.make(&dict, nullptr, ZrNoSurrTuple));
    EXPECT_EQ(member->GetClassIdentifier().GetLocalClassId().number, c.number);
  }
}

// Takes the expected offsets from live objects instead of fixed numbers, so the table stays right
// when a class gains or moves fields. The objects only lend their addresses.
TEST(OffsetsFuncs, OwnAndBaseMembersAndNothingElse) {
  // Also stands in for its bases in the rows of ZrOffsetsMetaClass and in the last check, which
  // holds as long as those bases start at the container's own address.
  ZrMetaPersContainer container;
  ZrOnDemandMember onDemand;
  ZrIdxMemberEntry memberEntry;
  ZrIdxDesc definition;
  ZrIndexDesc index;
  ZrClassNameAlias alias;
  ZrInherit inherit;
  struct Case {
    const char* what;
    ZrOffsetsFunc offsets;
    const ZrClassIdentifier* cls;
    // Counts from 0 within the class named by cls, not across the whole object: with the
    // container's function, index 1 is the name for ZrMetaType but the element class id for
    // ZrMetaPersContainer.
    int index;
    int expected;
  } cases[] = {
      // The container answers for ZrMetaClass as ZrMetaClass's own function.
      {"container: ZrMetaClass inherits", ZrOffsetsMetaPersContainer, &ZrMetaClass::ClassIdentifier, 3,
       OffsetOf(&container, &container.Inherits())},
      {"ZrMetaClass: inherits", ZrOffsetsMetaClass, &ZrMetaClass::ClassIdentifier, 3,
       OffsetOf(&container, &container.Inherits())},
      {"container: ZrMetaType typename", ZrOffsetsMetaPersContainer, &ZrMetaType::ClassIdentifier, 1,
       OffsetOf(&container, &container.GetName())},
      {"container: ZrMetaPersClass idxdescs", ZrOffsetsMetaPersContainer, &ZrMetaPersClass::ClassIdentifier, 0,
       OffsetOf(&container, &container.IdxDescs())},
      {"container: own LinkOdReg", ZrOffsetsMetaPersContainer, &ZrMetaPersContainer::ClassIdentifier, 1,
       OffsetOf(&container, &container.GetElementClassId())},
      {"on-demand member: own LinkOdReg", ZrOffsetsOnDemandMember, &ZrOnDemandMember::ClassIdentifier, 0,
       OffsetOf(&onDemand, &onDemand.GetLinkOdReg())},
      {"on-demand member: ZrMember membername", ZrOffsetsOnDemandMember, &ZrMember::ClassIdentifier, 0,
       OffsetOf(&onDemand, &onDemand.GetName())},
      {"member entry: membername", ZrOffsetsIdxMemberEntry, &ZrIdxMemberEntry::ClassIdentifier, 1,
       OffsetOf(&memberEntry, &memberEntry.GetMemberName())},
      {"member entry: ZrIdxEntry serviceName", ZrOffsetsIdxMemberEntry, &ZrIdxEntry::ClassIdentifier, 2,
       OffsetOf(&memberEntry, &memberEntry.GetServiceName())},
      {"definition: indexname", ZrOffsetsIdxDesc, &ZrIdxDesc::ClassIdentifier, 2,
       OffsetOf(&definition, &definition.GetIndexName())},
      {"definition: serviceName", ZrOffsetsIdxDesc, &ZrIdxDesc::ClassIdentifier, 4,
       OffsetOf(&definition, &definition.GetServiceName())},
      {"index: indexname", ZrOffsetsIndexDesc, &ZrIndexDesc::ClassIdentifier, 1,
       OffsetOf(&index, &index.GetIndexName())},
      {"alias: aliasClassName", ZrOffsetsClassNameAlias, &ZrClassNameAlias::ClassIdentifier, 2,
       OffsetOf(&alias, &alias.GetAliasName())},
      {"inherit: classname", ZrOffsetsInherit, &ZrInherit::ClassIdentifier, 1,
       OffsetOf(&inherit, &inherit.GetBaseName())},
      // Unrelated classes and positions past the own members: 0.
      {"container: ZrMember", ZrOffsetsMetaPersContainer, &ZrMember::ClassIdentifier, 0, 0},
      {"ZrMetaType: ZrMetaClass", ZrOffsetsMetaType, &ZrMetaClass::ClassIdentifier, 0, 0},
      {"member entry: ZrIdxDesc", ZrOffsetsIdxMemberEntry, &ZrIdxDesc::ClassIdentifier, 0, 0},
      {"alias: past the members", ZrOffsetsClassNameAlias, &ZrClassNameAlias::ClassIdentifier, 3, 0},
      {"no identifier", ZrOffsetsMetaClass, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.offsets(c.cls, 0, c.index, nullptr), c.expected) << c.what;
    // Checks the table itself: 0 means no such field, so a real field must lie above it, and a
    // negative distance would mean an accessor answered something outside the object.
    if (c.expected != 0) {
      EXPECT_GT(c.expected, 0) << c.what;
    }
  }
  // The version of the identifier does not matter, the number does.
  const ZrClassIdentifier oldClass(0, 8, nullptr);
  // This identifier is a separate object from the static ones, so a function comparing addresses
  // instead of numbers would answer 0 here.
  EXPECT_EQ(ZrOffsetsMetaPersClass(&oldClass, 0, 2, nullptr), OffsetOf(&container, &container.Members()));
}
