// Tests of making sets by class name: a missing set description is made,
// linked, prepared and added once (set type 7 becomes a list set), a
// second call finds it; lookups by set type outside 1 to 3 make nothing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zrlookupname.h"
#include "zrmetatype.h"
#include "zrobjset.h"
#include "zrset.h"

namespace {

// The maker the dictionary gives a persistent-object set description.
void* MakeListSet(ZrBase* base, ZrObjId*, ZrPtr2SurrTuple*&, void*) {
  return new ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr);
}

// A dictionary that keeps what AddDesc receives, gives it its maker and
// finds it by name.
class AddingDict : public TestDict {
 public:
  int AddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig*) override {
    flags = 0;
    desc->SetHooks(MakeListSet, nullptr, nullptr, nullptr);
    added.push_back(desc);
    temporaries.push_back(temporary);
    owned.emplace_back(desc);
    return 0;
  }
  int Get(ZrMetaType** desc, const ZrString& name) override {
    for (ZrMetaType* made : added)
      if (std::string(made->GetName().StrGet()) == name.StrGet()) {
        *desc = made;
        return 0;
      }
    return TestDict::Get(desc, name);
  }
  std::vector<ZrMetaType*> added;
  std::vector<int> temporaries;
  std::vector<std::unique_ptr<ZrMetaType>> owned;
};

TEST(MakeByName, ObjectSetDescriptionIsMadeOnce) {
  AddingDict dict;
  dict.Add<ZrMetaPersClass>("Order", ZrClassId(100, 0));
  std::unique_ptr<ZrObjectSet> set(ZrObjectSet::Make(&dict, ZrString("Order"), 7));
  ASSERT_EQ(dict.added.size(), 1u);
  ZrMetaType* desc = dict.added[0];
  EXPECT_STREQ(desc->GetName().StrGet(), "OrderIndirectLSet");
  ASSERT_NE(desc->Cast2ZrMetaPersClassSet(), nullptr);
  EXPECT_EQ(desc->Cast2ZrMetaPersClassSet()->GetSetType(), 2);
  EXPECT_EQ(dict.temporaries[0], 1);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetNum(), 0u);
  std::unique_ptr<ZrObjectSet> again(ZrObjectSet::Make(&dict, ZrString("Order"), 7));
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(dict.added.size(), 1u);
  EXPECT_EQ(GetMetaPersClassSet(&dict, ZrString("Order"), 2), desc->Cast2ZrMetaPersClassSet());
}

TEST(MakeByName, NothingWithoutDictionaryOrClass) {
  EXPECT_EQ(ZrObjectSet::Make(nullptr, ZrString("Order"), 1), nullptr);
  EXPECT_EQ(ZrObject::Make(nullptr, ZrString("Order")), nullptr);
  AddingDict dict;
  EXPECT_EQ(ZrSet::Make(&dict, ZrString("Point"), 4), nullptr);
  EXPECT_EQ(ZrSet::Make(&dict, ZrString("Point"), 1), nullptr);
  EXPECT_TRUE(dict.added.empty());
}

}  // namespace
