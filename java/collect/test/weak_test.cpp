// The weak test of classes without a dictionary to ask: the predefined rows
// answer first, a class of the system is strong (origin 1), a user class is
// weak (origin 2); each class is judged once.
#include <gtest/gtest.h>

#include "zrjgc.h"
#include "zrmetatype.h"

TEST(WeakClasses, PredefinedSystemAndUserClasses) {
  ZrJGarbageCollector gc;
  const auto& table = gc.GetWeakClasses();
  ASSERT_EQ(table.size(), 10u);
  const char* names[] = {"ZrObject",       "ZrStorage",           "ZrCluster",          "ZrBagOfObject",
                         "ZrVArrayOfObject", "ZrListOfObject",      "ZrSetOfObject",      "ZrMapOfObjectToObject",
                         "ZrMapOfStringToObject", "ZrName"};
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].className, names[i]);
    EXPECT_EQ(table[i].weak, i < 9 ? 1 : 0) << names[i];
    EXPECT_EQ(table[i].origin, 0);
  }
  struct Case {
    const char* name;
    uint16_t number;
    unsigned short weak;
    unsigned short origin;
  } cases[] = {{"ZrUser", 40, 0, 1}, {"Order", 200, 1, 2}, {"ZrName", 300, 0, 0}, {"ZrCluster", 50, 1, 0}};
  for (const Case& c : cases) {
    ZrMetaPersClass desc;
    desc.SetName(ZrString(c.name));
    desc.SetClassId(ZrClassId(c.number, 0));
    EXPECT_EQ(gc.IsWeak(&desc), c.weak) << c.name;
    const ZrJGarbageCollector::WeakEntry* entry = nullptr;
    for (const auto& row : table) {
      if (row.className == c.name) entry = &row;
    }
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->origin, c.origin) << c.name;
  }
  EXPECT_EQ(table.size(), 12u);  // ZrUser and Order were added, once each
  ZrMetaPersClass again;
  again.SetName(ZrString("Order"));
  again.SetClassId(ZrClassId(40, 0));  // the cached verdict is answered
  EXPECT_EQ(gc.IsWeak(&again), 1);
  EXPECT_EQ(table.size(), 12u);
}

extern "C" const char* ZrDescribeDll(unsigned long*, unsigned long*, unsigned long*, unsigned long*, unsigned long*,
                                     const char**, const char**, const char**, int*, const char**, const char**);

TEST(CollectorLibrary, DescribesItself) {
  unsigned long major = 0, minor = 0, ifc = 0, build = 0, hotfix = 0;
  const char *module = nullptr, *time = nullptr, *label = nullptr, *tool = nullptr, *extra = nullptr;
  int toolVersion = 0;
  EXPECT_STREQ(ZrDescribeDll(&major, &minor, &ifc, &build, &hotfix, &module, &time, &label, &toolVersion, &tool,
                             &extra),
               "Korvex Java GC Helper");
  EXPECT_STREQ(module, "zr95Jcollect");
}
