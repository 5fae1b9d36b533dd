// Tests of the main server's factory modules: the list of
// "factoryModules" with empty and padded items, a module's own file name
// from its section, a module that cannot be loaded, the schemas of the
// loaded factories announced to the root and "checkDictNewerFactory".
// Each case runs in a child with its own runtime and configuration.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <string>

#include "child.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrconfig.h"
#include "zrinit.h"
#include "zrmainserver.h"
#include "zrroot.h"

namespace {

bool Loaded(const char* file) {
  void* handle = dlopen((std::string(ZR_FACTORY_MODULE_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Loads the modules of the configuration's list: the result, the modules
// a and b loaded, their schemas known and "checkDictNewerFactory".
std::string LoadWith(const std::string& section) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    std::ofstream(dir / "test.cfg") << "defaultModulePath = " << ZR_FACTORY_MODULE_DIR << "\n" << section;
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "client", 0) < 0) return std::string("<no runtime>");
    std::string text = std::to_string(ZrMainServer::LoadFactoryModule());
    text += std::string(" a=") + (Loaded("liba.so") ? "1" : "0") + " b=" + (Loaded("libb.so") ? "1" : "0");
    ZrRoot* root = ZrBase::ZARN();
    text += " schemas=" + std::to_string(root->HasSchemaWithLoadedFactory(ZrString("Schema_a"))) +
            std::to_string(root->HasSchemaWithLoadedFactory(ZrString("Schema_b")));
    unsigned short check = 0;
    const int found = root->GetConfig()->Get(ZrString("checkDictNewerFactory"), check, nullptr);
    text += " check=" + (found == 0 ? std::to_string(check) : std::string("none"));
    DeinitZARN();
    return text;
  });
}

}  // namespace

TEST(FactoryModules, ListsAndNames) {
  struct Case {
    const char* section;
    const char* expected;
  } cases[] = {
      // Empty items and blanks around them, a trailing separator.
      {"[servers\\zrserver]\nfactoryModules = ,,a , b,\n", "0 a=1 b=1 schemas=11 check=1"},
      // A module's section names its file; without one its item is loaded.
      {"[servers\\zrserver]\nfactoryModules = other\n[servers\\zrserver\\factoryModule\\other]\nname = b\n",
       "0 a=0 b=1 schemas=01 check=1"},
      // One that cannot be loaded ends the walk.
      {"[servers\\zrserver]\nfactoryModules = missing, a\n", "-7301 a=0 b=0 schemas=00 check=none"},
      // Without a list nothing is done.
      {"", "0 a=0 b=0 schemas=00 check=none"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadWith(c.section), c.expected) << c.section;
}
