// Tests of module loading: the loader-check flags, the version check and the
// initialisation of a module with their failures, load counts, the module
// manager's end, the kernel's exports and the refusal of names that are no
// module codes. The modules are built by the suite and found through an
// absolute "defaultModulePath".
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "ownprocess.h"
#include "sessionstandins.h"
#include "testconfig.h"
#include "zragentname.h"
#include "zrloadmod.h"
#include "zropqueue.h"
#include "zrmodule.h"
#include "zrreplint.h"

namespace {

// The fixture hands this directory to the kernel as "defaultModulePath" and PathOf builds the
// tests' own dlopen paths from it. Both must name the same files: only then do the tests' handles
// and probes see the very library that the kernel loaded.
const std::string kModuleDir = ZR_TEST_MODULE_DIR;

// "zr95ktestmod" becomes <kModuleDir>/libzr95ktestmod.so.
std::string PathOf(const char* module) { return kModuleDir + "/lib" + module + ".so"; }

// True while the process has the module's library loaded.
bool IsLoaded(const char* module) {
  // RTLD_NOLOAD loads nothing: it yields a handle only for a library already in the process. That
  // handle is a reference of its own, so it is closed again below; otherwise the probe would keep
  // the library loaded and spoil later checks.
  void* handle = dlopen(PathOf(module).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Holds the module's library for the test's length, so that its counters
// can be read after the kernel unloaded it.
class Held {
 public:
  // This reference keeps the library mapped when the kernel closes its own. For the same reason a
  // test that holds a module cannot use the free IsLoaded to see the kernel's unload and has to
  // ask the module object.
  explicit Held(const char* module) : handle_(dlopen(PathOf(module).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Held() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  int Call(const char* entry) {
    auto function = reinterpret_cast<int (*)()>(dlsym(handle_, entry));
    // An entry that is not found gives a number no test expects, so the comparison fails instead
    // of a null call crashing.
    return function != nullptr ? function() : -99999;
  }

 private:
  void* handle_;
};

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() { config_.Set("", "defaultModulePath", kModuleDir); }
  TestConfig config_;
  // Declared after config_, whose address it takes, so it is constructed later and destroyed
  // earlier than the configuration it publishes.
  PublishedConfig published_{&config_};
};

}  // namespace

TEST(LoaderChecks, WordsAnywhereInTheValue) {
  // Each signed word adds one bit: "+build" 0x4 and "-hotfix" 0x40000000 make 0x40000004, whatever
  // the order or separator. A word without sign adds nothing, and "x+ifcy" shows that text around
  // a word does not matter.
  struct Case { const char* value; int32_t flags; } cases[] = {
      {"+build -hotfix", 0x40000004}, {"-hotfix,+build", 0x40000004}, {"", 0},
      {"+ifc+build+hotfix", 0xE},     {"-ifc -build -hotfix", 0x70000000},
      {"build hotfix", 0},            {"x+ifcy", 0x2}};
  for (const Case& c : cases) EXPECT_EQ(ZrLoaderCheckFlags(c.value), c.flags) << c.value;
  EXPECT_EQ(ZrLoaderCheckFlags(nullptr), 0);
}

TEST_F(ModuleTest, VersionCheckGetsTheConfiguredFlags) {
  // The flags are kept for the whole process, so a load in an earlier test would already have
  // fixed them before the key is set here.
  IN_OWN_PROCESS();
  config_.Set("debug", "loaderChecks", "+build -hotfix");
  ZrLoadableModule module("zr95ktestmod");
  ASSERT_EQ(module.Load(0), 0);
  void* entry = nullptr;
  ASSERT_EQ(module.GetEntry("TestLastFlags", entry), 0);
  EXPECT_EQ(reinterpret_cast<int (*)()>(entry)(), 0x40000004);
  // Read once per process: a later change of the key is not seen.
  config_.Set("debug", "loaderChecks", "+ifc");
  EXPECT_EQ(ZrGetLoaderCheckFlags(), 0x40000004);
  EXPECT_EQ(module.Unload(), 0);
}

TEST_F(ModuleTest, NoLoaderChecksKeyGivesFlagsZero) {
  // Needed here too: flags kept from an earlier load in the same process would be reported instead
  // of 0.
  IN_OWN_PROCESS();
  ZrLoadableModule module("zr95ktestmod");
  ASSERT_EQ(module.Load(0), 0);
  void* entry = nullptr;
  ASSERT_EQ(module.GetEntry("TestLastFlags", entry), 0);
  EXPECT_EQ(reinterpret_cast<int (*)()>(entry)(), 0);
  module.Unload();
}

TEST_F(ModuleTest, LoadsCountAndTheLastUnloadEndsTheModule) {
  Held held("zr95ktestmod");
  ZrLoadableModule module("zr95ktestmod");
  ASSERT_EQ(module.Load(0), 0);
  EXPECT_EQ(module.Load(0), 0);
  // Only the first load initialises. The first Unload takes the count from 2 to 1 and leaves the
  // module running; the second takes it to 0 and ends it.
  EXPECT_EQ(module.GetCount(), 2);
  EXPECT_EQ(held.Call("TestInitCalls"), 1);  // ZrInitDll(1, 0) once
  EXPECT_EQ(module.Unload(), 0);
  EXPECT_EQ(held.Call("TestEndCalls"), 0);
  EXPECT_TRUE(module.IsLoaded());
  EXPECT_EQ(module.Unload(), 0);
  EXPECT_EQ(held.Call("TestEndCalls"), 1);  // ZrInitDll(0, 0) at the last
  EXPECT_FALSE(module.IsLoaded());
  EXPECT_EQ(module.GetCount(), 0);
  // The last unload of a module without handle.
  module.SetCount(1);
  EXPECT_EQ(module.Unload(), -5001);
}

TEST_F(ModuleTest, FailedLoadsLeaveTheModuleUnloaded) {
  struct Case { const char* module; int result; } cases[] = {
      {"zr95ktestnocheck", -5005}, {"zr95ktestbadver", -5004}, {"zr95ktestbadinit", -7},
      {"zr95ktestmissing", -5002}};
  for (const Case& c : cases) {
    // No Held in this test: its reference would make the last check of the loop fail even after a
    // proper unload.
    ZrLoadableModule module(c.module);
    EXPECT_EQ(module.Load(0), c.result) << c.module;
    EXPECT_EQ(module.GetCount(), 0) << c.module;
    EXPECT_FALSE(module.IsLoaded()) << c.module;
    // The module object was asked above; this asks the dynamic loader, so a library that was
    // opened and then rejected must have been closed as well.
    EXPECT_FALSE(IsLoaded(c.module)) << c.module;
  }
}

TEST_F(ModuleTest, NoChecksMarkerLoadsWithoutCheckAndInitialisation) {
  Held held("zr95ktestnocheck");
  // The same library without the marker is refused with -5005. With it the load succeeds, and both
  // counters stay at 0 because the end call is left out along with the initialisation.
  ZrLoadableModule module("zr95ktestnocheck", 1);
  EXPECT_TRUE(module.HasNoChecks());
  ASSERT_EQ(module.Load(0), 0);
  EXPECT_EQ(module.GetCount(), 1);
  EXPECT_EQ(held.Call("TestInitCalls"), 0);
  EXPECT_EQ(module.Unload(), 0);
  EXPECT_EQ(held.Call("TestEndCalls"), 0);
}

TEST_F(ModuleTest, ManagerUnloadsStillLoadedModulesOnceAtItsEnd) {
  Held held("zr95ktestmod");
  {
    ZrDllManager manager;
    ZrLoadableModule* module = manager.FindOrRegister("zr95ktestmod");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(manager.FindOrRegister("zr95ktestmod"), module);
    EXPECT_EQ(manager.GetLoadable("zr95KTESTMOD"), nullptr);  // names compare exactly
    ASSERT_EQ(module->Load(0), 0);
    // The count is now 3 and no Unload follows. The manager's end has to release the module
    // completely, yet call its end function once, not three times.
    module->Load(0);
    module->Load(0);
    // Never loaded, so the manager's end also meets a module with count 0.
    manager.RegisterDll(new ZrLoadableModule("zr95ktestnever"));
  }
  EXPECT_EQ(held.Call("TestEndCalls"), 1);
}

TEST_F(ModuleTest, GetModuleEntryCountsAndUngetModuleReleases) {
  RootScope root;
  ZrLoadableModule* module = nullptr;
  // Starts at a value other than 0, so the check below proves that the call wrote it.
  int result = 1;
  void* entry = GetModuleEntry("zr95ktestmod", "TestEntry", module, result, 1, 0);
  ASSERT_EQ(result, 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(entry)(), 4711);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetCount(), 1);  // a new module counts its load only
  EXPECT_EQ(root->GetDllMgr()->GetLoadable("zr95ktestmod"), module);

  ZrLoadableModule* again = nullptr;
  // Found by name through a null pointer, which makes the count 2; the next call passes the
  // pointer already set and makes it 3.
  GetModuleEntry("zr95ktestmod", "TestEntry", again, result, 1, 0);
  EXPECT_EQ(again, module);
  GetModuleEntry("zr95ktestmod", "TestEntry", again, result, 1, 0);
  EXPECT_EQ(module->GetCount(), 3);
  // UngetModule nulls the pointer it is given, so this copy is needed to reach the module for the
  // second release and the counts.
  ZrLoadableModule* first = module;
  UngetModule(again);
  EXPECT_EQ(again, nullptr);
  again = first;
  UngetModule(again);
  EXPECT_EQ(first->GetCount(), 1);
  EXPECT_TRUE(IsLoaded("zr95ktestmod"));

  // An entry the module lacks: -5003, nothing counted.
  again = first;
  EXPECT_EQ(GetModuleEntry("zr95ktestmod", "NoSuchEntry", again, result, 1, 0), nullptr);
  EXPECT_EQ(result, -5003);
  EXPECT_EQ(first->GetCount(), 1);
}

TEST_F(ModuleTest, GetModuleEntryOfANewModuleThatFails) {
  RootScope root;
  ZrLoadableModule* module = nullptr;
  int result = 0;
  // Unlike a module that was already registered, a new one is taken back entirely when the entry
  // is missing: pointer, registration and library.
  EXPECT_EQ(GetModuleEntry("zr95ktestmod", "NoSuchEntry", module, result, 1, 0), nullptr);
  EXPECT_EQ(result, -5003);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(root->GetDllMgr()->GetLoadable("zr95ktestmod"), nullptr);
  EXPECT_FALSE(IsLoaded("zr95ktestmod"));
  EXPECT_EQ(GetModuleEntry("zr95ktestnocheck", "TestEntry", module, result, 1, 0), nullptr);
  EXPECT_EQ(result, -5005);
  // The no-checks marker lets it load.
  EXPECT_NE(GetModuleEntry("zr95ktestnocheck", "TestEntry", module, result, 0, 1), nullptr);
  // The variable still held -5005 from the refused call, so 0 was written by this one.
  EXPECT_EQ(result, 0);
}

// Without the fixture and a RootScope there is no module manager, and the two exports report that
// with different codes.
TEST(ModuleExports, WithoutModuleManager) {
  ZrLoadableModule* module = nullptr;
  int result = 0;
  EXPECT_EQ(GetModuleEntry("zr95ktestmod", "TestEntry", module, result, 1, 0), nullptr);
  EXPECT_EQ(result, -2099);
  EXPECT_EQ(RegisterOperations("ktestmod", 7, nullptr), -5002);
}

TEST_F(ModuleTest, RegisterOperationsRefusesNamesThatAreNoModuleCodes) {
  RootScope root;
  // Path parts, a dot, an empty name and one of 34 characters are refused.
  for (const char* name : {"../x", "a/b", "", "x.so", "0123456789012345678901234567890123"}) {
    EXPECT_EQ(RegisterOperations(name, 0x40000007, nullptr), -5002) << name;
  }
  EXPECT_EQ(root->GetDllMgr()->GetLoadable(""), nullptr);
  // A code names the module zr<code>; its RegisterOperations answers.
  EXPECT_EQ(RegisterOperations("95ktestmod", 0x40000007, nullptr), 7);
  EXPECT_NE(root->GetDllMgr()->GetLoadable("zr95ktestmod"), nullptr);
}

TEST(AgentNames, MapToModuleNames) {
  // Three agents have module names of their own; other valid names get the prefix "zr95", and
  // invalid ones give an empty name.
  struct Case { const char* agent; const char* module; } cases[] = {
      {"traceAgent", "zr95trace"}, {"backupAgent", "zr95incback"},
      {"replicatorAgent", "zr95replica"}, {"myagent", "zr95myagent"},
      {"../evil", ""}, {"a b", ""}, {"", ""}};
  for (const Case& c : cases) {
    DllNameClass name;
    MapAgentName(ZrString(c.agent), name);
    EXPECT_STREQ(name.GetDllName(), c.module) << c.agent;
  }
}

TEST_F(ModuleTest, AgentForwardersReachTheBackupModuleAndRefuseAMissingOne) {
  RootScope root;
  // The backup and the replication modules lie beside the libraries.
  ZrReplicatorInterface* dump = nullptr;
  EXPECT_EQ(CreateLogDumpInKernelDll(dump, nullptr, nullptr), 0);
  ASSERT_NE(dump, nullptr);
  // The dump and the queue are each given back through their own method while the root still
  // exists.
  dump->CallDestructor(nullptr);
  ZrPersistentOperationQueue* queue = nullptr;
  EXPECT_EQ(CreatePersistentOperationQueueInKernelDll(queue, nullptr), 0);
  ASSERT_NE(queue, nullptr);
  queue->Release();
  // A module that is not there.
  void* entry = nullptr;
  EXPECT_EQ(LoadModuleEntry(ZrString("zr95nosuchagent"), "CreateAgent", "test", false, entry, nullptr), -5002);
}

TEST_F(ModuleTest, ControlFactoryModule) {
  RootScope root;
  // The last argument selects the action: 0 loads, 1 unloads, and 2 is refused.
  EXPECT_EQ(_ControlFactoryModule("zr95ktestnocheck", "dict", 2), -2999);
  ASSERT_EQ(_ControlFactoryModule("zr95ktestnocheck", "dict", 0), 0);
  ZrLoadableModule* module = root->GetDllMgr()->GetLoadable("zr95ktestnocheck");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetCount(), 1);
  EXPECT_EQ(_ControlFactoryModule("zr95ktestnocheck", "dict", 1), 0);
  // The module stays registered after its unload, so the pointer remains usable here and further
  // down.
  EXPECT_EQ(module->GetCount(), 0);
  EXPECT_FALSE(IsLoaded("zr95ktestnocheck"));

  // While the dictionary is open nothing is loaded.
  auto* dictionary = new TestDict;
  ASSERT_EQ(dictionary->Connect(""), 0);
  ASSERT_EQ(dictionary->Open("dict", 1, nullptr, 0), 0);
  // The same call succeeded above; the open dictionary of that name now stops it before the count
  // or the library changes.
  EXPECT_EQ(_ControlFactoryModule("zr95ktestnocheck", "dict", 0), -2007);
  EXPECT_EQ(module->GetCount(), 0);
  EXPECT_FALSE(IsLoaded("zr95ktestnocheck"));
  // The dictionary goes back through the root, not by delete.
  EXPECT_EQ(root->UngetDictionary(dictionary), 0);
}
