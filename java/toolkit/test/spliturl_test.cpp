// Database addresses taken apart.
#include <gtest/gtest.h>

#include "zrjapplication.h"

// In each row, parts equals the number of outputs SplitURL is expected to overwrite, and "-" marks
// one it must leave alone. For "zarn:/dir/base" that is 2: protocol and database change, server
// stays "-".
TEST(ToolAddresses, SplitUrlFollowsItsTable) {
  struct Case {
    const char* url;
    int parts;
    const char* protocol;
    const char* server;
    const char* database;
  } cases[] = {
      {"zarn://host/base", 3, "zarn", "host", "base"},
      {"//host/base", 2, "-", "host", "base"},
      {"/base", 1, "-", "-", "base"},
      {"zarn:/dir/base", 2, "zarn", "-", "dir/base"},
      {"C:\\dir\\base", 2, "C", "-", "dir\\base"},
      {"base", 0, "-", "-", "-"},
      {"zarn:base", 1, "zarn", "-", "-"},
      {"abc/def", 1, "-", "-", "def"},
      {"", 0, "-", "-", "-"},
      {"zarn:", 1, "zarn", "-", "-"},
      {"\\\\srv", 1, "-", "srv", "-"},
  };
  for (const Case& c : cases) {
    // Fresh strings for each row keep one row's result from passing as the next row's untouched
    // "-".
    ZrString protocol("-"), server("-"), database("-");
    EXPECT_EQ(SplitURL(ZrString(c.url), protocol, server, database), c.parts) << c.url;
    EXPECT_STREQ(protocol.StrGet(), c.protocol) << c.url;
    EXPECT_STREQ(server.StrGet(), c.server) << c.url;
    EXPECT_STREQ(database.StrGet(), c.database) << c.url;
  }
}

// Declared by hand with C linkage, so the symbol carries no parameter types and the linker won't
// notice if this list differs from the definition.
extern "C" const char* ZrDescribeDll(unsigned long*, unsigned long*, unsigned long*, unsigned long*, unsigned long*,
                                     const char**, const char**, const char**, int*, const char**, const char**);
extern "C" int ZrCheckDll(int);

TEST(ToolLibrary, DescribesItself) {
  unsigned long major = 0, minor = 0, ifc = 0, build = 0, hotfix = 0;
  const char *module = nullptr, *time = nullptr, *label = nullptr, *tool = nullptr, *extra = nullptr;
  int toolVersion = 0;
  // This call fills the variables checked below, so it must come first.
  EXPECT_STREQ(ZrDescribeDll(&major, &minor, &ifc, &build, &hotfix, &module, &time, &label, &toolVersion, &tool,
                             &extra),
               "Korvex Java Application Helper");
  EXPECT_STREQ(module, "zr95Jtoolkit");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  // Zero and positive results both pass; only a negative one fails.
  EXPECT_GE(ZrCheckDll(0), 0);
}
