// Result set descriptions over a real class dictionary (an opened
// dictionary of the dictionary tests' life-cycle fixture): lookups by the
// descriptions' names, new descriptions assigned, linked, prepared and
// added as temporary descriptions that later lookups find, and the query
// creator making an on-demand result set on that dictionary.
#include <gtest/gtest.h>

#include "dictlife.h"
#include "testconfig.h"
#include "zrmetatype.h"
#include "zrondset.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zroqlresdesc.h"
#include "zrquerycreator.h"

namespace {

// A persistent class that links and prepares without members.
class PlainClass : public ZrMetaPersClass {
 public:
  PlainClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaPersClass(base, id, tuple) {}
  int Link(short) override {
    SetLinkState(1);
    return 0;
  }
  int Prepare() override {
    SetLinkState(2);
    return 0;
  }
};

class ClassDescDictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.Set("", "deferredOpen", "0");
    life.steps.disks["dict"].exists = true;
    ASSERT_EQ(dict.Connect(""), 0);
    ASSERT_EQ(dict.Open("dict", 4, nullptr, 0), 0);
    unsigned short flags = 0;
    person = new PlainClass(&dict, nullptr, ZrNoSurrTuple);
    person->SetName(ZrString("Person"));
    ASSERT_EQ(dict.AddDesc(person, flags, 1, nullptr), 0);
  }
  // A description added to the dictionary as the application would.
  template <typename Kind>
  Kind* Added(const char* name, const char* element, int setType) {
    auto* desc = new Kind(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetLinkName(ZrString(element));
    desc->SetSetType(setType);
    unsigned short flags = 0;
    EXPECT_EQ(desc->Link(0), 0);
    EXPECT_EQ(dict.AddDesc(desc, flags, 1, nullptr), 0);
    return desc;
  }
  ZrMetaType* Named(const char* name) {
    ZrMetaType* desc = nullptr;
    return dict.Get(&desc, ZrString(name)) == 0 ? desc : nullptr;
  }

  TestConfig config;
  PublishedConfig published{&config};
  DictLife life;
  LifeDict dict;
  PlainClass* person = nullptr;
  ZrOqlClassDescDict descs{&dict};
};

TEST_F(ClassDescDictTest, OnDemandSetIsCreatedInTheDictionaryOnce) {
  EXPECT_EQ(descs.GetMetaOnDemandSet(ZrString("Person"), ZrSET_L), nullptr);
  ZrMetaOnDemandSet* first = nullptr;
  ASSERT_EQ(GetOnDemandSetDesc(&descs, first, ZrString("Person")), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName().StrGet(), "PersonOnDemandLSet");
  EXPECT_EQ(first->GetSetType(), ZrSET_L);
  // Both the set's and its element's descriptions are the dictionary's now.
  EXPECT_EQ(Named("PersonOnDemandLSet"), first);
  ZrMetaType* element = Named("PersonOnDemand");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(descs.GetMetaOnDemand(ZrString("Person")), element->Cast2ZrMetaOnDemand());
  ZrMetaOnDemandSet* second = nullptr;
  ASSERT_EQ(GetOnDemandSetDesc(&descs, second, ZrString("Person")), 0);
  EXPECT_EQ(second, first);
}

TEST_F(ClassDescDictTest, LookupsByNameKindAndSetType) {
  ZrMetaPersClassSet* hset = Added<ZrMetaPersClassSet>("PersonIndirectHSet", "Person", ZrSET_H);
  EXPECT_EQ(descs.GetMetaPersClassSet(ZrString("Person"), ZrSET_H), hset);
  EXPECT_EQ(descs.GetMetaPersClassSet(ZrString("Person"), ZrSET_L), nullptr);
  // Another set type than 1 to 3, and a description of another kind.
  EXPECT_EQ(descs.GetMetaPersClassSet(ZrString("Person"), 4), nullptr);
  EXPECT_EQ(descs.GetMetaOnDemandSet(ZrString("PersonIndirect"), ZrSET_H), nullptr);
  EXPECT_EQ(descs.GetMetaType(ZrString("NoSuchClass")), nullptr);
  // The H-set is taken when there is no L-set.
  ZrMetaPersClassSet* found = nullptr;
  ASSERT_EQ(GetPersClassSetDesc(&descs, found, ZrString("Person")), 0);
  EXPECT_EQ(found, hset);
  // The type manager names basic types.
  EXPECT_STRNE(descs.GetTypeName(2).StrGet(), "");
}

// The creator makes a real on-demand result set on the dictionary's
// description; deleting the result before it ran frees it once.
TEST_F(ClassDescDictTest, CreatorMakesAnOnDemandResultSet) {
  ZrOqlErrorMgr errors;
  ZrQueryCreator creator(&dict, nullptr, &errors, &descs);
  creator.SetDeliveryKind(ZrQueryCreator::kOnDemandSet);
  ASSERT_EQ(creator.CreateResultSet(ZrString("Person"), person, nullptr), 0);
  ZrOqlHandle* result = creator.TakeResult();
  ASSERT_NE(result, nullptr);
  ASSERT_NE(result->cast2ZrOnDemandSet(), nullptr);
  EXPECT_EQ(result->GetDesc(), Named("PersonOnDemandLSet"));
  EXPECT_EQ(result->GetNum(), 0);
  EXPECT_EQ(creator.GetOnDemandSet(person->GetClassId()), result->cast2ZrOnDemandSet());
  delete result;
  EXPECT_EQ(creator.GetOnDemandSet(person->GetClassId()), nullptr);
}

}  // namespace
