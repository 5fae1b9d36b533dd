// The modules as the kernel loads them: a versioning module through its
// "OnlineVersioningFactory", and this module's manager through the process
// root's first GetReplicaManager.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "recjob.h"
#include "replmgrtest.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrinit.h"
#include "zrreplmgrops.h"
#include "zrroot.h"

namespace {

std::string ModuleDirectory() {
  const std::string path = ZR_TEST_VERSIONING_MODULE;
  return path.substr(0, path.rfind('/'));
}

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir_ / "test.cfg") << "defaultModulePath = " << ModuleDirectory() << "\n" << ExtraConfig();
    setenv("ZRINIFILE", (dir_ / "test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
  }
  void TearDown() override { DeinitZARN(); }
  virtual std::string ExtraConfig() const { return ""; }

  // The calls the loaded test module counted.
  static std::string Calls() {
    void* handle = dlopen(ZR_TEST_VERSIONING_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return "<not loaded>";
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(handle, "TestVersioningCalls"));
    const std::string text = calls != nullptr ? calls() : "<no entry>";
    dlclose(handle);
    return text;
  }

  TempDir dir_;
};

TEST_F(LoadingTest, AVersioningModuleComesThroughItsFactoryAndMayNameOnlyNoImplicitLoading) {
  ZrReplicaManagerImpl manager;
  ZrReplicaImpl replica(&manager);
  ZrApplicationSpecificVersioning versioning(&replica);
  ASSERT_EQ(versioning.LoadModule(ZrString(ZR_TEST_VERSIONING_MODULE), ZrString("orders")), 0);
  EXPECT_EQ(versioning.HasValidator(), 1);
  EXPECT_EQ(versioning.GetNoImplicitLoading(), 1);
  EXPECT_EQ(Calls(), "Init ");

  // Another parameter is refused, and the module's interface terminated.
  ZrApplicationSpecificVersioning refused(&replica);
  EXPECT_EQ(refused.LoadModule(ZrString(ZR_TEST_VERSIONING_MODULE), ZrString("badparam1")), -2002);
  EXPECT_EQ(refused.HasValidator(), 0);
  EXPECT_EQ(Calls(), "Init Init Terminate ");

  // Names the loader may not take, or modules that are not there.
  for (const std::string& name : {std::string("/nonexistent/libzrnothing.so"), std::string("relative/libx.so"),
                                  ModuleDirectory() + "/../lib/libzrtestversioning.so", std::string("")}) {
    SCOPED_TRACE(name);
    ZrApplicationSpecificVersioning missing(&replica);
    EXPECT_EQ(missing.LoadModule(ZrString(name.c_str()), ZrString("orders")), -7300);
  }
  // Dropping the validator terminates the interface.
  versioning.DropValidator();
  EXPECT_EQ(Calls(), "<not loaded>");
}

TEST_F(LoadingTest, TheRootMakesTheManagerFromTheModuleOnFirstDemand) {
  ZrReplicaManager* manager = nullptr;
  ASSERT_EQ(ZrBase::ZARN()->GetReplicaManager(manager), 0);
  ASSERT_NE(manager, nullptr);
  ZrReplicaManager* again = nullptr;
  ASSERT_EQ(ZrBase::ZARN()->GetReplicaManager(again), 0);
  EXPECT_EQ(again, manager);
  EXPECT_EQ(manager->GetCount(), 0u);
  EXPECT_EQ(manager->HoldsReplica(ZrString("orders")), 0);
  uint32_t state = 0;
  int error = 0;
  EXPECT_EQ(manager->GetOnlineVersioningState(1, state, error), -7309);
}

// The server's configuration names the module by its path; the kernel
// loads it for the implicit start.
class ConfiguredVersioningTest : public LoadingTest {
 protected:
  std::string ExtraConfig() const override {
    return std::string("[databases\\orders\\onlineVersioning]\nbehavior = implicitUpdateWithModule\nmodule = ") +
           ZR_TEST_VERSIONING_MODULE + "\n";
  }
};

TEST_F(ConfiguredVersioningTest, AnEvolvedDictionaryIsVersionedWithTheConfiguredModule) {
  TestPort port;
  port.realModules = true;
  ServerState server;
  ZrReplicaManagerImpl manager;
  server.manager = &manager;
  TestShell primary(server, "primary");
  TestShell admin(server, "admin");
  server.openAnswers["orders"] = {-2074};
  auto init = InitOf("orders");
  ASSERT_EQ(manager.InitReplica(init.get(), &primary), 7301);
  EXPECT_EQ(port.loaded, std::vector<std::string>{ZR_TEST_VERSIONING_MODULE});
  ZrReplica* replica = nullptr;
  primary.GetReplica(replica);
  for (uint32_t tid = 11; tid <= 13; ++tid) {
    ZrReplicationStartedOperation started(tid, 1);
    ZrReplicationCommittedOperation committed(tid, 2);
    EXPECT_EQ(replica->AddOperation(&started), 0);
    EXPECT_EQ(replica->AddOperation(&committed), 0);
  }
  int error = 0;
  EXPECT_EQ(manager.EndOnlineVersioning(1, &admin, error), 0);
  server.WaitForEndedVersionings(2);
  EXPECT_EQ(port.inlet.Applied(), (std::vector<std::string>{"init 10", "started 11", "committed 11", "started 12",
                                                            "committed 12", "started 13", "committed 13"}));
  EXPECT_EQ(Calls(), "Init VersionDatabase ");
  uint32_t state = 0;
  EXPECT_EQ(manager.GetOnlineVersioningState(1, state, error), 0);
  EXPECT_EQ(state, 6u);
  EXPECT_FALSE(port.logs.Has("orders"));
}

}  // namespace
