// Result set descriptions over a test dictionary: the order of the kind
// tries, the reuse of found descriptions, the names and settings of
// created ones and the order of the steps that add them.
#include <gtest/gtest.h>

#include <string>

#include "handletestsets.h"
#include "resdescfixture.h"

namespace {

TEST(ResultDescTest, HSetIsFoundWhenThereIsNoLSet) {
  TestDescDict dict;
  auto* hset = dict.Own(new ZrMetaPersClassSet());
  hset->SetName(ZrString("PersonHSet"));
  dict.persSets[{"Person", 3}] = hset;
  ZrMetaPersClassSet* out = nullptr;
  EXPECT_EQ(GetPersClassSetDesc(&dict, out, ZrString("Person")), 0);
  EXPECT_EQ(out, hset);
  EXPECT_EQ(dict.lookups, (std::vector<std::string>{"pers Person 2", "pers Person 3"}));
  EXPECT_TRUE(dict.steps.empty());
}

TEST(ResultDescTest, MissingObjectSetDescriptionIsCreatedAndAdded) {
  TestDescDict dict;
  ZrMetaPersClassSet* out = nullptr;
  ASSERT_EQ(GetPersClassSetDesc(&dict, out, ZrString("Person")), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(dict.lookups, (std::vector<std::string>{"pers Person 2", "pers Person 3", "pers Person 1"}));
  EXPECT_STREQ(out->GetName().StrGet(), "PersonIndirectLSet");
  EXPECT_STREQ(out->GetLinkName(), "Person");
  EXPECT_EQ(out->GetSetType(), 2);
  EXPECT_EQ(out->GetItemAccessMethod(), 2);
  EXPECT_EQ(dict.steps, (std::vector<std::string>{"assign PersonIndirectLSet", "link PersonIndirectLSet",
                                                  "prepare PersonIndirectLSet", "add PersonIndirectLSet"}));
}

TEST(ResultDescTest, OnDemandSetIsCreatedOnceForTwoQueries) {
  TestDescDict dict;
  ZrMetaOnDemandSet* first = nullptr;
  ZrMetaOnDemandSet* second = nullptr;
  ASSERT_EQ(GetOnDemandSetDesc(&dict, first, ZrString("Person")), 0);
  ASSERT_EQ(GetOnDemandSetDesc(&dict, second, ZrString("Person")), 0);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first->GetName().StrGet(), "PersonOnDemandLSet");
  // Its element is the class's on-demand description, made first.
  EXPECT_STREQ(first->GetLinkName(), "PersonOnDemand");
  EXPECT_EQ(first->GetItemAccessMethod(), 1);
  EXPECT_EQ(dict.steps, (std::vector<std::string>{"assign PersonOnDemand", "link PersonOnDemand",
                                                  "prepare PersonOnDemand", "add PersonOnDemand",
                                                  "assign PersonOnDemandLSet", "link PersonOnDemandLSet",
                                                  "prepare PersonOnDemandLSet", "add PersonOnDemandLSet"}));
}

TEST(ResultDescTest, ContainerKindNamesAndBagFallback) {
  TestDescDict dict;
  auto* bag = dict.Own(new ZrMetaPersContainer());
  bag->SetName(ZrString("d_Bag < d_Ref < d_Object > >"));
  dict.named["d_Bag < d_Ref < d_Object > >"] = bag;
  int deaths = 0;
  CountingContainer set(&deaths, 2);
  ZrMetaPersContainer* out = nullptr;
  ASSERT_EQ(GetContainerDesc(&dict, out, ZrString("d_Ref < d_Object >"), &set), 0);
  EXPECT_EQ(out, bag);
  EXPECT_EQ(dict.lookups, (std::vector<std::string>{"name d_Set < d_Ref < d_Object > >",
                                                    "name d_Bag < d_Ref < d_Object > >"}));
  // A list target: no bag fallback, a new collection description.
  dict.lookups.clear();
  CountingContainer list(&deaths, 1);
  ASSERT_EQ(GetContainerDesc(&dict, out, ZrString("d_Ref < d_Object >"), &list), 0);
  EXPECT_EQ(dict.lookups, (std::vector<std::string>{"name d_List < d_Ref < d_Object > >"}));
  EXPECT_STREQ(out->GetName().StrGet(), "d_Collection < d_Ref < d_Object > >");
  // An array target.
  dict.lookups.clear();
  CountingContainer array(&deaths, 3);
  ASSERT_EQ(GetContainerDesc(&dict, out, ZrString("d_Ref < d_Object >"), &array), 0);
  EXPECT_EQ(dict.lookups.front(), "name d_Varray < d_Ref < d_Object > >");
}

TEST(ResultDescTest, NamedSetsAndFailures) {
  TestDescDict dict;
  // A found name of the wrong kind is not used: "longLSet" is a class set.
  auto* wrong = dict.Own(new ZrMetaPersClassSet());
  wrong->SetName(ZrString("longLSet"));
  dict.named["longLSet"] = wrong;
  auto* hset = dict.Own(new ZrMetaTypeSet());
  hset->SetName(ZrString("longHSet"));
  dict.named["longHSet"] = hset;
  ZrMetaTypeSet* types = nullptr;
  ASSERT_EQ(GetTypeSetDesc(&dict, types, 2), 0);
  EXPECT_EQ(types, hset);
  EXPECT_EQ(GetTypeSetDesc(nullptr, types, 2), -1);
  EXPECT_EQ(types, nullptr);
  // A new non-persistent class set; the failing step's code, the new
  // description still in the out argument.
  dict.failAt = "link";
  dict.failCode = -2506;
  ZrMetaNonPersClassSet* np = nullptr;
  EXPECT_EQ(GetNonPersClassSetDesc(&dict, np, ZrString("Address")), -2506);
  ASSERT_NE(np, nullptr);
  EXPECT_STREQ(np->GetName().StrGet(), "AddressLSet");
  EXPECT_EQ(dict.steps.back(), "link AddressLSet");
  delete np;
}

// A dictionary step that fails for the class's new on-demand description,
// made on the way to its set description, ends the operation with that
// step's code and no description; the one made is not left behind (the
// leak check of the address sanitizer's build finds it). A step failing
// for the set description itself leaves that one to the caller.
TEST(ResultDescTest, FailedOnDemandDescriptionOfASetIsNotKept) {
  for (const char* step : {"assign", "link", "prepare", "add"}) {
    SCOPED_TRACE(step);
    TestDescDict dict;
    dict.failAt = step;
    dict.failCode = -2506;
    ZrMetaOnDemandSet* out = nullptr;
    EXPECT_EQ(GetOnDemandSetDesc(&dict, out, ZrString("Person")), -2506);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dict.steps.back(), std::string(step) + " PersonOnDemand");
    EXPECT_TRUE(dict.added.empty());
    // Without the failure both are made and added.
    dict.failAt.clear();
    dict.steps.clear();
    ASSERT_EQ(GetOnDemandSetDesc(&dict, out, ZrString("Person")), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->GetLinkName(), "PersonOnDemand");
    EXPECT_EQ(dict.added.size(), 2u);
  }
  TestDescDict dict;
  dict.failAt = "add";
  dict.failCode = -2506;
  auto* element = dict.Own(new ZrMetaOnDemand());
  element->SetName(ZrString("PersonOnDemand"));
  dict.named["PersonOnDemand"] = element;
  ZrMetaOnDemandSet* out = nullptr;
  EXPECT_EQ(GetOnDemandSetDesc(&dict, out, ZrString("Person")), -2506);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(dict.steps.back(), "add PersonOnDemandLSet");
  delete out;
}

}  // namespace
