// Tests of the extents of the description classes over a dictionary, the
// offsets functions against the table of which classes each one answers
// for, and the small class-id operations of descriptions, index entries and
// index meta-paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmakefuncs.h"
#include "zrmember.h"
#include "zrmetaallset.h"
#include "zrmetafactory.h"
#include "zrmetatype.h"

namespace {

// Walks an extent by index from its start and returns the names in that order. Desc must be the
// pointer type the extent's Get fills in, such as ZrMetaClass for ZrMetaClassAllSet. A nonzero
// result ends the loop. Running past the end has to give -2005, so another code fails the
// expectation but still stops the walk.
template <typename Extent, typename Desc>
std::vector<std::string> Names(Extent& extent) {
  std::vector<std::string> names;
  for (long i = 0;; ++i) {
    Desc* desc = nullptr;
    int result = extent.Get(desc, i, ZrSTART);
    if (result != 0) {
      EXPECT_EQ(result, -2005);
      break;
    }
    names.push_back(desc->GetName().StrGet());
  }
  return names;
}

}  // namespace

TEST(MetaAllSets, ExtentsByKindOverTheDefaultDescriptions) {
  ZrClassDict dict;
  ASSERT_EQ(ZrMetaTypeFactory::MakeDefaultTypeDescs(&dict), 0);
  ZrMetaTypeAllSet all;
  ZrMetaClassAllSet classes;
  ZrMetaPersClassAllSet persistent;
  ZrMetaNonPersClassAllSet embedded;
  ZrMetaType* desc = nullptr;
  // Not assigned yet.
  EXPECT_EQ(all.Get(desc, 0, ZrSTART), -2015);
  // The sets are bound to the dictionary through their common base ZrAllSet. The check for -2015
  // has to stay above this loop, because it needs a set that has no dictionary yet.
  for (ZrAllSet* set : std::vector<ZrAllSet*>{&all, &classes, &persistent, &embedded}) set->Assign(&dict, nullptr);

  // The extent of all types counts every default description. Nine of the 18 are classes, so the
  // other nine are sets and on-demand references.
  EXPECT_EQ(all.GetNum(), 18u);
  const std::vector<std::string> classNames = Names<ZrMetaClassAllSet, ZrMetaClass>(classes);
  EXPECT_EQ(classNames.size(), 9u);
  // The persistent extent gives the same nine names in the same order, so no default class is an
  // embedded one. That is why the next extent has to be empty.
  EXPECT_EQ((Names<ZrMetaPersClassAllSet, ZrMetaPersClass>(persistent)), classNames);
  EXPECT_TRUE((Names<ZrMetaNonPersClassAllSet, ZrMetaNonPersClass>(embedded).empty()));
  for (const char* name : {"ZrUser", "ZrCluster", "ZrStorage", "ZrObject"})
    EXPECT_NE(std::find(classNames.begin(), classNames.end(), name), classNames.end()) << name;

  ZrMetaClass* cls = nullptr;
  // Nine classes take the positions 0 to 8 from the start, so 9 is the first one past the end, and
  // the output pointer stays null.
  EXPECT_EQ(classes.Get(cls, 9, ZrSTART), -2005);
  EXPECT_EQ(cls, nullptr);
  // A negative position from the start is out of range. It does not wrap round to the end.
  EXPECT_EQ(classes.Get(cls, -1, ZrSTART), -2005);
  // From ZrEND the positions run backwards: 0 is the last class and -8 the first of nine, while 1
  // would lie past the end.
  ASSERT_EQ(classes.Get(cls, 0, ZrEND), 0);
  EXPECT_EQ(std::string(cls->GetName().StrGet()), classNames.back());
  ASSERT_EQ(classes.Get(cls, -8, ZrEND), 0);
  EXPECT_EQ(std::string(cls->GetName().StrGet()), classNames.front());
  EXPECT_EQ(classes.Get(cls, 1, ZrEND), -2005);

  // Addresses are compared, so an extent must hand out the static identifier object itself and not
  // an equal copy.
  EXPECT_EQ(&all.GetDescIdentifier(), &ZrMetaType::ClassIdentifier);
  EXPECT_EQ(&classes.GetDescIdentifier(), &ZrMetaClass::ClassIdentifier);
  EXPECT_EQ(&persistent.GetDescIdentifier(), &ZrMetaPersClass::ClassIdentifier);
  EXPECT_EQ(&embedded.GetDescIdentifier(), &ZrMetaNonPersClass::ClassIdentifier);
}

// Asks a class's offsets function about one of its bases and expects the answer that the base's
// own function gives. No offset is written down here, so a changed class layout needs no change to
// the table.
TEST(OffsetsFuncs, EachAnswersForItsBasesAsTheyDo) {
  // Per function: its own class and every class it also answers for, with
  // the base's own function; index 0 of each base and of the class itself.
  struct Base {
    const ZrClassIdentifier* id;
    ZrOffsetsFunc own;
  };
  struct Row {
    const char* name;
    ZrOffsetsFunc offsets;
    // Lists the ancestors at every level, not just the direct base: ZrMetaClassSet names set,
    // container and type. An ancestor left out here is not tested.
    std::vector<Base> bases;
  };
  const Base type{&ZrMetaType::ClassIdentifier, ZrOffsetsMetaType};
  const Base cls{&ZrMetaClass::ClassIdentifier, ZrOffsetsMetaClass};
  const Base pers{&ZrMetaPersClass::ClassIdentifier, ZrOffsetsMetaPersClass};
  const Base container{&ZrMetaContainer::ClassIdentifier, ZrOffsetsMetaContainer};
  const Base set{&ZrMetaSet::ClassIdentifier, ZrOffsetsMetaSet};
  const Base member{&ZrMember::ClassIdentifier, ZrOffsetsMember};
  const Base entry{&ZrIdxEntry::ClassIdentifier, ZrOffsetsIdxEntry};
  const std::vector<Row> rows = {
      {"ZrMetaClass", ZrOffsetsMetaClass, {type}},
      {"ZrMetaPersClass", ZrOffsetsMetaPersClass, {cls, type}},
      {"ZrMetaPersContainer", ZrOffsetsMetaPersContainer, {pers, cls, type}},
      {"ZrMetaNonPersClass", ZrOffsetsMetaNonPersClass, {cls, type}},
      {"ZrMetaOnDemand", ZrOffsetsMetaOnDemand, {type}},
      {"ZrMetaContainer", ZrOffsetsMetaContainer, {type}},
      {"ZrMetaSet", ZrOffsetsMetaSet, {container, type}},
      {"ZrMetaClassSet", ZrOffsetsMetaClassSet, {set, container, type}},
      {"ZrMetaTypeSet", ZrOffsetsMetaTypeSet, {set, container, type}},
      {"ZrMetaOnDemandSet", ZrOffsetsMetaOnDemandSet, {set, container, type}},
      {"ZrMetaContainerSet", ZrOffsetsMetaContainerSet, {set, container, type}},
      {"ZrMetaBasicType", ZrOffsetsMetaBasicType, {type}},
      {"ZrClassMember", ZrOffsetsClassMember, {member}},
      {"ZrOnDemandMember", ZrOffsetsOnDemandMember, {member}},
      {"ZrTypeMember", ZrOffsetsTypeMember, {member}},
      {"ZrContainerMember", ZrOffsetsContainerMember, {member}},
      {"ZrIdxMemberEntry", ZrOffsetsIdxMemberEntry, {entry}},
      {"ZrIdxClassEntry", ZrOffsetsIdxClassEntry, {entry}},
      {"ZrIdxCompoundEntry", ZrOffsetsIdxCompoundEntry, {entry}},
      {"ZrIdxFulltextEntry", ZrOffsetsIdxFulltextEntry, {entry}},
  };
  for (const Row& row : rows) {
    for (const Base& base : row.bases) {
      // Index 1 is compared as well. There a zero is accepted as long as both functions agree on
      // it.
      for (int index = 0; index < 2; ++index) {
        const int expected = base.own(base.id, 0, index, nullptr);
        EXPECT_EQ(row.offsets(base.id, 0, index, nullptr), expected) << row.name << " for base member " << index;
      }
      // Zero is also the answer for an unrelated class, so without this check a base that no
      // function knows would pass as 0 == 0.
      EXPECT_NE(base.own(base.id, 0, 0, nullptr), 0) << row.name;
    }
    // An unrelated class.
    EXPECT_EQ(row.offsets(&ZrInherit::ClassIdentifier, 0, 0, nullptr), 0) << row.name;
    EXPECT_EQ(row.offsets(&ZrIdxDesc::ClassIdentifier, 0, 1, nullptr), 0) << row.name;
  }
}

TEST(ClassIdOperations, MetaAndUserClassesAndLinkState) {
  struct Case {
    uint16_t number;
    unsigned short meta, user;
  };
  // The numbers sit on both sides of each limit: 0 to 54 are meta classes, 100 to 65300 are user
  // classes, and 55, 99 and 65301 are neither.
  const Case cases[] = {{0, 1, 0}, {54, 1, 0}, {55, 0, 0}, {99, 0, 0}, {100, 0, 1}, {65300, 0, 1}, {65301, 0, 0}};
  for (const Case& c : cases) {
    ZrMetaPersClass cls;
    cls.SetClassId(ZrClassId(c.number, 0));
    EXPECT_EQ(cls.MetaClassDesc(), c.meta) << c.number;
    EXPECT_EQ(cls.UserClassDesc(), c.user) << c.number;
  }
  ZrMetaPersClass cls;
  // Indexed by link state: 1, 2 and 4 count as linked or prepared, while 0, 3 and 5 do not.
  const int linked[] = {0, 1, 1, 0, 1, 0};
  for (int state = 0; state <= 5; ++state) {
    cls.SetLinkState(state);
    EXPECT_EQ(cls.IsLinkedOrPrepared(), linked[state]) << state;
  }
}

TEST(ClassIdOperations, IndexPositionsAndHandles) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaPersClass>("P", ZrClassId(600, 0));
  for (const char* name : {"first", "second"}) {
    auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString(name));
    // The order of appending fixes the positions that the lookups below expect.
    cls->AppendIdxDesc(index);
  }
  ZrIdxMemberEntry entry;
  entry.SetIndexName(ZrString("second"));
  // With no parent path the position is found by index name and counts from 1, so the second index
  // appended gives 2. An unknown name gives -1.
  EXPECT_EQ(entry.FindIdxDescPos(nullptr, cls), 2);
  entry.SetIndexName(ZrString("first"));
  EXPECT_EQ(entry.FindIdxDescPos(nullptr, cls), 1);
  entry.SetIndexName(ZrString("none"));
  EXPECT_EQ(entry.FindIdxDescPos(nullptr, cls), -1);
  ZrIndexTypeMP parent(cls, nullptr, 0);
  parent.SetLogicalIndexNumber(7);
  // The entry still carries the unknown name "none", yet the answer is 7: the parent's logical
  // index number takes precedence over the search by name.
  EXPECT_EQ(entry.FindIdxDescPos(&parent, cls), 7);

  // The setter takes a description, but the getter returns that description's own handle. Null
  // clears it.
  parent.SetClassHandle(cls);
  EXPECT_EQ(parent.GetClassHandle(), cls->GetOwnHandle());
  parent.SetClassHandle(nullptr);
  EXPECT_EQ(parent.GetClassHandle(), nullptr);

  auto* embedded = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(601, 0));
  ZrNonPersClassMember member;
  EXPECT_EQ(member.GetLinkedNonPersClass(), nullptr);
  member.SetResolvedType(embedded->GetOwnHandle());
  EXPECT_EQ(member.GetLinkedNonPersClass(), embedded);
  // The handle is resolved, but it leads to a persistent class, so the member reports null just as
  // it did before it was resolved.
  member.SetResolvedType(cls->GetOwnHandle());
  EXPECT_EQ(member.GetLinkedNonPersClass(), nullptr);
}
