// Tests of the class-number ranges (as a table), the transient class
// names, splitting qualified class names, new class ids, and the lookups of
// a dictionary over its two class lists: registration by GetHandle, by
// name, and a class of a schema that is not open.
#include <gtest/gtest.h>

#include <memory>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

// The rows sit on both sides of each range boundary, for example 99 and 100, or 65300 and 65301.
// The flags are not exclusive: the Java range 65311 to 65500 and the ODMG range 65501 to 65534
// count as tool classes too, while a user, internal or meta number sets just its own flag.
TEST(ClassRanges, TestsByNumber) {
  struct Case {
    uint16_t number;
    unsigned short user, java, odmg, tool, internal, meta;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 1},          {54, 0, 0, 0, 0, 0, 1},         {55, 0, 0, 0, 1, 0, 0},
      {70, 0, 0, 0, 1, 0, 0},         {71, 0, 0, 0, 0, 1, 0},         {89, 0, 0, 0, 0, 1, 0},
      {90, 0, 0, 0, 1, 0, 0},         {99, 0, 0, 0, 1, 0, 0},         {100, 1, 0, 0, 0, 0, 0},
      {65300, 1, 0, 0, 0, 0, 0},      {65301, 0, 0, 0, 1, 0, 0},      {65310, 0, 0, 0, 1, 0, 0},
      {65311, 0, 1, 0, 1, 0, 0},      {65500, 0, 1, 0, 1, 0, 0},      {65501, 0, 0, 1, 1, 0, 0},
      {65534, 0, 0, 1, 1, 0, 0},      {0xffff, 0, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    ZrClassId id(c.number, 0);
    EXPECT_EQ(c.user, ZrClassDict::IsUserClassId(id)) << c.number;
    EXPECT_EQ(c.user, ZrClassDict::IsUserClassNumber(c.number)) << c.number;
    EXPECT_EQ(c.java, ZrClassDict::IsJavaClassId(id)) << c.number;
    EXPECT_EQ(c.odmg, ZrClassDict::IsODMGClassId(id)) << c.number;
    EXPECT_EQ(c.tool, ZrClassDict::IsToolClassId(id)) << c.number;
    EXPECT_EQ(c.internal, ZrClassDict::IsInternalClassId(id)) << c.number;
    EXPECT_EQ(c.meta, ZrClassDict::IsMetaClassId(id)) << c.number;
  }
  // The table touches 71 to 89 and 90 to 99 only at their ends, so these two loops sweep the
  // numbers between and would catch a hole inside either range.
  for (uint16_t n = 71; n <= 89; ++n) EXPECT_EQ(0, ZrClassDict::IsToolClassId(ZrClassId(n, 0))) << n;
  for (uint16_t n = 90; n <= 99; ++n) EXPECT_EQ(1, ZrClassDict::IsToolClassId(ZrClassId(n, 0))) << n;
}

// UserClass judges a description through a dictionary instance and differs from the static range
// tests at the top: 65501 and 65534 count as user classes here, though IsUserClassId answers 0 for
// them. 65400, in the Java range, stays a non-user class in both.
TEST(ClassRanges, UserClassOutsideAnOldDictionary) {
  ZrClassDict dict;
  struct Case {
    uint16_t number;
    unsigned short user;
  } cases[] = {{40, 0}, {99, 0}, {100, 1}, {65300, 1}, {65400, 0}, {65501, 1}, {65534, 1}, {0xffff, 0}};
  for (const Case& c : cases) {
    ZrMetaPersClass desc(&dict, nullptr, ZrNoSurrTuple);
    desc.SetClassId(ZrClassId(c.number, 0));
    EXPECT_EQ(c.user, dict.UserClass(&desc)) << c.number;
  }
}

TEST(ClassNames, TransientClassesFoundByName) {
  for (const char* name : {"ZrBaseHandle", "ZrCallback", "ZrCallbackBase", "ZrMetaTypeHandle", "ZrObject",
                           "ZrTransactionResourceHandle"})
    EXPECT_EQ(1, ZrClassDict::IsTransientClass(ZrString(name))) << name;
  // The match is exact and case-sensitive: "ZrBase" is only a prefix of a listed name, "ZrObjectX"
  // extends one, and "zrobject" differs in case.
  for (const char* name : {"", "ZrBase", "ZrObjectX", "zrobject", "ZrUser", "ZZ"})
    EXPECT_EQ(0, ZrClassDict::IsTransientClass(ZrString(name))) << name;
}

// A missing "@" gives -2803, while an "@" with nothing on one side gives -2002. The output strings
// are compared only when the split succeeds.
TEST(ClassNames, SplitQualifiedName) {
  struct Case {
    const char* qualified;
    int result;
    const char* name;
    const char* schema;
  } cases[] = {
      {"a@b", 0, "a", "b"},           {"Person@people", 0, "Person", "people"},
      {"@b", -2002, "", ""},          {"a@", -2002, "", ""},
      {"a", -2803, "", ""},           {"", -2803, "", ""},
  };
  for (const Case& c : cases) {
    ZrString name, schema;
    EXPECT_EQ(c.result, ZrClassDict::SplitClassName(ZrString(c.qualified), name, schema)) << c.qualified;
    if (c.result == 0) {
      EXPECT_STREQ(c.name, name.StrGet());
      EXPECT_STREQ(c.schema, schema.StrGet());
    }
  }
}

class Lookup : public ::testing::Test {
 protected:
  // Files the description by number, below 100 in the system list and from 100 up in the class
  // list, so a test picks the list through the number it passes.
  ZrMetaPersClass* Add(const char* name, uint16_t number, uint16_t version) {
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, version));
    desc->SetLinkState(2);
    ZrMetaClasses* list = number < 100 ? dict.GetSystemClassList() : dict.GetClassList();
    EXPECT_EQ(0, list->AddDesc(desc, nullptr, 0, 0));
    return desc;
  }
  ZrClassDict dict;
};

// The steps build on each other. Number 0 asks for a fresh number, and any other number asks for
// the next version of that class.
TEST_F(Lookup, NewClassIds) {
  ZrClassId id;
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(0, 0)));
  EXPECT_EQ(100, id.number);
  EXPECT_EQ(0, id.version);
  Add("A", 100, 0);
  Add("A", 100, 3);
  // The result follows the newest version in the list, 3 + 1 = 4, and not the version 0 passed in.
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(100, 0)));
  EXPECT_EQ(100, id.number);
  EXPECT_EQ(4, id.version);
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(150, 6)));  // unknown number: the given version plus 1
  EXPECT_EQ(150, id.number);
  EXPECT_EQ(7, id.version);
  // 150 was handed out above but never added, so the next fresh number is still 101, one past the
  // listed 100.
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(0, 0)));
  EXPECT_EQ(101, id.number);
  // 65300 is the last user number. Once it is taken the call still returns 0 but yields number 0,
  // so a caller must check the number as well as the result.
  Add("Last", 65300, 0);
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(0, 0)));
  EXPECT_EQ(0, id.number);
}

TEST_F(Lookup, ClassListFirstThenSystemList) {
  ZrMetaPersClass* sys = Add("ZrUser", 79, 0);
  ZrMetaPersClass* user = Add("Person", 100, 0);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(0, dict.GetClassDesc(handle, ZrString("ZrUser")));
  EXPECT_EQ(sys, handle->GetLoaded());
  ASSERT_EQ(0, dict.GetClassDesc(handle, 100UL));
  EXPECT_EQ(user, handle->GetLoaded());
  ASSERT_EQ(0, dict.FindHandle(handle, ZrClassId(79, 0)));
  // FindHandle wants the exact version: 79 exists only as version 0.
  EXPECT_EQ(ERR_ZR_NO_CLASS, dict.FindHandle(handle, ZrClassId(79, 1)));
  EXPECT_EQ(ERR_ZR_NO_CLASS, dict.GetClassDesc(handle, ZrString("Nobody")));
  // This reserved name succeeds without a handle, so a result of 0 alone does not make the handle
  // usable.
  ASSERT_EQ(0, dict.GetClassDesc(handle, ZrString("__ZrNoLink")));
  EXPECT_EQ(nullptr, handle);

  ZrMetaType* desc = nullptr;
  // Starting from 0xffff shows that the 100 checked below was written by the call.
  ZrClassId id(0xffff, 0xffff);
  ASSERT_EQ(0, dict.ResolveClassName(desc, id, ZrString("Person"), 0));
  EXPECT_EQ(user, desc);
  EXPECT_EQ(100, id.number);
  ZrMetaType* got = nullptr;
  ASSERT_EQ(0, dict.Get(&got, ZrString("ZrUser")));
  EXPECT_EQ(sys, got);
}

TEST_F(Lookup, ByPositionAndStepAndDescriptions) {
  ZrMetaPersClass* v0 = Add("A", 100, 0);
  ZrMetaPersClass* v2 = Add("A", 100, 2);
  ZrMetaTypeHandle* handle = nullptr;
  // The second argument picks the class by position and the third steps back from its newest
  // version: step 0 gives version 2, step 1 gives version 0, and step 2 runs out with -2005, as
  // does a position past the last class.
  ASSERT_EQ(0, dict.Get(handle, 0UL, 0));
  EXPECT_EQ(v2, handle->GetLoaded());
  ASSERT_EQ(0, dict.Get(handle, 0UL, 1));
  EXPECT_EQ(v0, handle->GetLoaded());
  EXPECT_EQ(-2005, dict.Get(handle, 0UL, 2));
  EXPECT_EQ(-2005, dict.Get(handle, 1UL, 0));
  ZrMetaType* desc = nullptr;
  ASSERT_EQ(0, dict.GetDesc(desc, ZrClassId(100, 0)));  // by number: the current version
  EXPECT_EQ(v2, desc);
  ASSERT_EQ(0, dict.FindDesc(desc, ZrClassId(100, 0)));
  EXPECT_EQ(v0, desc);
  ASSERT_EQ(0, dict.GetNewestDesc(desc, 100UL));
  EXPECT_EQ(v2, desc);
  // Version 1 lies between the two listed versions, yet no neighbour is substituted, and desc,
  // which still held v2, is reset to null.
  EXPECT_EQ(ERR_ZR_NO_CLASS, dict.FindDesc(desc, ZrClassId(100, 1)));
  EXPECT_EQ(nullptr, desc);
}

// Asking for an unknown id creates a handle with no description loaded. The second request must
// return the same pointer and leave the count at 1, and FindHandle then sees the handle as well.
TEST_F(Lookup, GetHandleRegistersOnce) {
  ZrMetaTypeHandle* first = nullptr;
  ASSERT_EQ(0, dict.GetHandle(first, ZrClassId(120, 2)));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, first->GetLoaded());
  ZrMetaTypeHandle* again = nullptr;
  ASSERT_EQ(0, dict.GetHandle(again, ZrClassId(120, 2)));
  EXPECT_EQ(first, again);
  EXPECT_EQ(1UL, dict.GetRegisteredHandles());
  ZrMetaTypeHandle* found = nullptr;
  ASSERT_EQ(0, dict.FindHandle(found, ZrClassId(120, 2)));
  EXPECT_EQ(first, found);
}

// The "@other" part sends the lookup to another schema, and the failure has its own code, distinct
// from the ERR_ZR_NO_CLASS expected for an unknown plain name.
TEST_F(Lookup, ClassOfASchemaThatIsNotOpen) {
  ZrMetaType* desc = nullptr;
  ZrClassId id(0xffff, 0xffff);
  EXPECT_EQ(-2813, dict.ResolveClassName(desc, id, ZrString("C@other"), 0));
  EXPECT_EQ(nullptr, desc);
}

}  // namespace
