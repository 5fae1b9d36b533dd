// The type library's entries: the context hook with the default manager,
// the version check and self-description texts, the information entry, and
// the time in milliseconds.
#include <gtest/gtest.h>

#include <cstring>

#include "ownprocess.h"
#include "saveddefaults.h"
#include "zrint64.h"
#include "zrmodule.h"
#include "zrport.h"
#include "zrtypelib.h"
#include "zrtypemgr.h"
#include "zrtypeopts.h"

// Declared by hand with C linkage, which puts no parameter types into the symbol: a wrong order
// here would still link and mix up the results.
extern "C" const char* ZrDescribeDll(unsigned long*, unsigned long*, unsigned long*,
                                     unsigned long*, unsigned long*, const char**, const char**,
                                     const char**, int*, const char**, const char**);
extern "C" int ZrCheckDll(int flags);

namespace {

TEST(TypeLibrary, ContextMakesAndDeletesTheDefaultManager) {
  EXPECT_EQ(DefaultTypeMgr(nullptr), nullptr);
  ___ZrTypemgrContext(1);
  ZrTypeMgr* manager = DefaultTypeMgr(nullptr);
  ASSERT_NE(manager, nullptr);
  // Version 5 selects the newer table, where identifier 37 has a name of its own.
  EXPECT_STREQ(manager->NameGet(37, nullptr), "ZrNull_double");
  EXPECT_EQ(manager->GetVersion(), 5);
  ___ZrTypemgrContext(0);
  EXPECT_EQ(DefaultTypeMgr(nullptr), nullptr);
  ___ZrTypemgrContext(1);  // a second start makes a new one
  EXPECT_NE(DefaultTypeMgr(nullptr), nullptr);
  ___ZrTypemgrContext(0);
}

TEST(TypeLibrary, DefaultTypeMgrReplacesWithoutFreeing) {
  IN_OWN_PROCESS();
  // Both managers are locals, so a default still pointing at one after the test would dangle. Each
  // call returns the manager set before it.
  ZrTypeMgr first(5), second(3);
  EXPECT_EQ(DefaultTypeMgr(&first), nullptr);
  EXPECT_EQ(DefaultTypeMgr(&second), &first);
  EXPECT_EQ(DefaultTypeMgr(nullptr), &second);
  EXPECT_STREQ(first.NameGet(0, nullptr), "char");  // still alive
}

TEST(TypeLibrary, OptionWordStartsAtZero) {
  SavedDefaults defaults;
  EXPECT_EQ(___ZrTypeMgrOptions(), 0);
  // The function returns a reference, so the assignment changes the word itself and the next call
  // reads 1.
  ___ZrTypeMgrOptions() |= 1;
  EXPECT_EQ(___ZrTypeMgrOptions(), 1);
}

TEST(TypeLibrary, SelfDescription) {
  EXPECT_EQ(ZrCheckDll(0), 0);
  // The hotfix starts at 9 because 0 is the expected answer: only a real write can make the check
  // below pass.
  unsigned long major = 0, minor = 0, ifc = 0, build = 0, hotfix = 9;
  const char *module = nullptr, *buildTime = nullptr, *label = nullptr, *toolchain = nullptr,
             *extra = nullptr;
  int toolchainVersion = 0;
  const char* description = ZrDescribeDll(&major, &minor, &ifc, &build, &hotfix, &module,
                                          &buildTime, &label, &toolchainVersion, &toolchain, &extra);
  EXPECT_STREQ(description, "Korvex Typemanager");
  EXPECT_STREQ(module, "zr95types");
  EXPECT_STREQ(buildTime, "Jun 28 2005 01:08:21");
  EXPECT_STREQ(label, "unknown");
  EXPECT_STREQ(extra, "");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(ifc, 23u);
  EXPECT_EQ(build, 262u);
  EXPECT_EQ(hotfix, 0u);
  EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
  EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
}

TEST(TypeLibrary, InformationEntryFillsOnlyWhatIsAsked) {
  // Each result is optional, and a call that asks for nothing must simply return.
  GetZrTypeMgrInfo(nullptr, nullptr, nullptr, nullptr, nullptr);
  const char* text = nullptr;
  GetZrTypeMgrInfo(nullptr, nullptr, &text, nullptr, nullptr);
  // The same numbers as in ZrDescribeDll, joined by dots and followed by a space.
  EXPECT_STREQ(text, "Korvex Typemanager 9.5.23.262.0 ");
  const char *name = nullptr, *date = nullptr, *module = nullptr;
  int version = 0;
  GetZrTypeMgrInfo(&name, &version, nullptr, &date, &module);
  EXPECT_STREQ(date, "Jun 28 2005");
  EXPECT_STREQ(module, "zr95types");
  EXPECT_STRNE(name, "");
  EXPECT_GT(version, 0);
}

// Stands in for the system clock: 1119913701 s * 1000 + 250 ms gives the 1119913701250 expected
// below.
void FixedClock(std::time_t& seconds, uint16_t& milliseconds) {
  seconds = 1119913701;  // 2005-06-28 01:08:21 UTC
  milliseconds = 250;
}

TEST(TypeLibrary, TimeInMillisecondsSinceTheEpoch) {
  ZrInt64 first, second;
  EXPECT_EQ(GetSystemTimeInMSSinceTheEpoch(first), 0);
  EXPECT_EQ(GetSystemTimeInMSSinceTheEpoch(second), 0);
  // Equality is allowed because both readings can fall within one millisecond.
  EXPECT_TRUE(first <= second);
  EXPECT_TRUE(first > ZrInt64(1119913701000L));
  zrport::PreciseClockFunction previous = zrport::SetPreciseClockFunction(FixedClock);
  EXPECT_EQ(GetSystemTimeInMSSinceTheEpoch(first), 0);
  // The clock function outlives the test, so the earlier one goes back right after the reading.
  zrport::SetPreciseClockFunction(previous);
  EXPECT_TRUE(first == ZrInt64(1119913701250L));
}

}  // namespace
