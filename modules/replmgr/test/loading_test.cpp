// The modules as the kernel loads them: a versioning module through its
// "OnlineVersioningFactory", and this module's manager through the process
// root's first GetReplicaManager.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "recjob.h"
#include "replmgrtest.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrinit.h"
#include "zrloadmod.h"
#include "zropqueue.h"
#include "zrreplmgrops.h"
#include "zrroot.h"

namespace {

// Cuts the path at its last slash, so "/b/lib/libx.so" gives "/b/lib". A path without a slash
// comes back whole, because rfind then gives npos and substr takes everything.
std::string ModuleDirectory() {
  const std::string path = ZR_TEST_VERSIONING_MODULE;
  return path.substr(0, path.rfind('/'));
}

class LoadingTest : public ::testing::Test {
 protected:
  // InitZARN comes last because the settings file and the environment have to be in place before
  // it runs. ExtraConfig is called here and not in a constructor, so the override of a derived
  // fixture is the one that answers.
  void SetUp() override {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    // The stream is a temporary that closes at the end of this statement, so the file is
    // completely written before ZRINIFILE names it.
    std::ofstream(dir_ / "test.cfg") << "defaultModulePath = " << ModuleDirectory() << "\n" << ExtraConfig();
    setenv("ZRINIFILE", (dir_ / "test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
  }
  void TearDown() override { DeinitZARN(); }
  // The text goes behind the defaultModulePath line. An override brings its own line ends, and
  // once it opens a section, the lines after that belong to the section.
  virtual std::string ExtraConfig() const { return ""; }

  // The calls the loaded test module counted.
  static std::string Calls() {
    // RTLD_NOLOAD gives a handle only when the module is already in the process, so asking for the
    // calls never loads it. A handle still counts as one reference, which the dlclose below gives
    // back.
    void* handle = dlopen(ZR_TEST_VERSIONING_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return "<not loaded>";
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(handle, "TestVersioningCalls"));
    // The entry returns a pointer into a string owned by the module, so the text is copied before
    // the handle is closed.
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
  // The database name starts with "badparam", which makes the module's Init append
  // "preloadClasses" instead of "noImplicitLoading".
  EXPECT_EQ(refused.LoadModule(ZrString(ZR_TEST_VERSIONING_MODULE), ZrString("badparam1")), -2002);
  EXPECT_EQ(refused.HasValidator(), 0);
  // Both interfaces write to the one static string of the module, which the first versioning still
  // keeps loaded. Hence the first "Init " is followed by the refused one's "Init Terminate ".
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
  // The validator was the last user of the module, so dropping it also unloads the library. The
  // counted calls go with it, and the lookup finds no handle.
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
  // A manager without replicas knows no identifier 1, so the call gives the code for an unknown
  // identifier and not a state.
  EXPECT_EQ(manager->GetOnlineVersioningState(1, state, error), -7309);
}

// The server's configuration names the module by its path; the kernel
// loads it for the implicit start.
class ConfiguredVersioningTest : public LoadingTest {
 protected:
  // The doubled backslashes reach the file as single ones, so the section reads
  // [databases\orders\onlineVersioning] and applies to the database "orders" alone.
  std::string ExtraConfig() const override {
    return std::string("[databases\\orders\\onlineVersioning]\nbehavior = implicitUpdateWithModule\nmodule = ") +
           ZR_TEST_VERSIONING_MODULE + "\n";
  }
};

TEST_F(ConfiguredVersioningTest, AnEvolvedDictionaryIsVersionedWithTheConfiguredModule) {
  // The order of these locals matters: they are destroyed in reverse, the shells before the
  // manager, and the manager before the server and the port. All of them are gone before TearDown
  // calls DeinitZARN.
  TestPort port;
  port.realModules = true;
  ServerState server;
  ZrReplicaManagerImpl manager;
  server.manager = &manager;
  TestShell primary(server, "primary");
  TestShell admin(server, "admin");
  server.openAnswers["orders"] = {-2074};
  auto init = InitOf("orders");
  // The opening answers -2074, an evolved dictionary. With a module configured this becomes 7301
  // and versioning starts, whereas a database without configuration gets the -2074 back.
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
  // The replay runs beside this thread, so the applied operations, the module's calls and the
  // state are read only after this wait.
  server.WaitForEndedVersionings(2);
  // Back online, the replica's own opening starts where the replay ended.
  EXPECT_EQ(port.inlet.Applied(), (std::vector<std::string>{"init 10", "started 11", "committed 11", "started 12",
                                                            "committed 12", "started 13", "committed 13",
                                                            "init 13"}));
  // Three transactions were replayed, yet no "VersionTransaction " appears: only the database
  // versioner was called. "Terminate " is missing too, as the interface is still held here.
  EXPECT_EQ(Calls(), "Init VersionDatabase ");
  uint32_t state = 0;
  EXPECT_EQ(manager.GetOnlineVersioningState(1, state, error), 0);
  EXPECT_EQ(state, 6u);
  EXPECT_FALSE(port.logs.Has("orders"));
}

// The versioning logs of the replication module: replica logs "versioning"
// in the directories of the replica databases below "defaultDatabasePath".
class ReplicaLogVersioningTest : public ConfiguredVersioningTest {
 protected:
  // The database directories exist before the kernel starts, and the manager and its shells are
  // made only after InitZARN.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data/orders");
    std::filesystem::create_directories(dir_ / "data/stock");
    ConfiguredVersioningTest::SetUp();
    replication_ = std::make_unique<Replication>();
  }
  // The replicas go before the modules that their versioning loaded.
  void TearDown() override {
    // Left to the fixture's destructor, the replicas would outlive DeinitZARN, which the base
    // TearDown calls.
    replication_.reset();
    ConfiguredVersioningTest::TearDown();
  }
  // The path line has to stand before the inherited text, because that text opens a section and
  // the line would otherwise become part of it.
  std::string ExtraConfig() const override {
    return "defaultDatabasePath = " + (dir_ / "data") + "\n" + ConfiguredVersioningTest::ExtraConfig();
  }
  // Gives null when the primary's shell has no replica, as the casts keep a null pointer. They are
  // unchecked and rely on the manager handing out ZrReplicaImpl objects.
  ZrReplicaImpl* Replica() {
    ZrReplica* replica = nullptr;
    replication_->primary.GetReplica(replica);
    return static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(replica));
  }
  // One transaction is two operations, with sid 1 for the start and sid 2 for the commit, so after
  // Send(replica, 12) the last position is 12/2.
  static void Send(ZrReplica* replica, uint32_t tid) {
    ZrReplicationStartedOperation started(tid, 1);
    ZrReplicationCommittedOperation committed(tid, 2);
    EXPECT_EQ(replica->AddOperation(&started), 0);
    EXPECT_EQ(replica->AddOperation(&committed), 0);
  }
  // The answer of the log dump restorer for a replica log of the database.
  static int RestorerAnswer(const char* database) {
    // Works on a log of its own, "probe", so that "versioning" stays untouched. A failed Open is
    // the answer itself; otherwise it is what result holds after CreateIterator. Either way the
    // probe log is deleted before the queue is released.
    ZrPersistentOperationQueue* queue = nullptr;
    if (CreatePersistentOperationQueueInKernelDll(queue, nullptr) != 0 || queue == nullptr) return -1;
    int result = queue->Open(ZrString(database), ZrString("probe"), 0);
    if (result >= 0) {
      ZrOperationQueueIterator* iterator = queue->CreateIterator(result, nullptr);
      if (iterator != nullptr) iterator->Close();
    }
    queue->CloseAndDelete();
    queue->Release();
    return result;
  }

  // The members are declared in the order they depend on each other: the shells refer to the
  // server and are destroyed first. The tests unpack this struct by position, so a new or moved
  // member changes their bindings as well.
  struct Replication {
    Replication() {
      port.realQueues = true;
      port.realModules = true;
      server.manager = &manager;
    }
    TestPort port;
    ServerState server;
    ZrReplicaManagerImpl manager;
    TestShell primary{server, "primary"};
    TestShell admin{server, "admin"};
  };
  std::unique_ptr<Replication> replication_;
};

TEST_F(ReplicaLogVersioningTest, AReplicaRestartedWithItsLogWritesTheLogOfTheReplicationModule) {
  auto& [port_, server_, manager_, primary_, admin_] = *replication_;
  const std::string log = dir_ / "data/stock/versioning";
  {
    ZrPersistentOperationQueue* queue = nullptr;
    ASSERT_EQ(CreatePersistentOperationQueueInKernelDll(queue, nullptr), 0);
    ASSERT_NE(queue, nullptr);
    ASSERT_GE(queue->Open(ZrString("stock"), ZrString("versioning"), 0), 0);
    // The log of the replica before its restart ends where the primary
    // starts again.
    auto earlier = InitOf("stock", 10, 3);
    EXPECT_EQ(queue->Append(earlier.get()), 0);
    // Released without CloseAndDelete, so the log stays on disk for InitReplica to find.
    queue->Release();
  }
  ASSERT_TRUE(std::filesystem::is_directory(log));
  // "stock" has no versioning configuration: the log alone makes it log.
  auto init = InitOf("stock", 10, 3);
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  ZrReplicaImpl* replica = Replica();
  ASSERT_NE(replica, nullptr);
  EXPECT_EQ(replica->GetBehaviour(), zrreplica::kNoVersioning);
  EXPECT_EQ(replica->GetMode(), zrreplica::kLogging);
  ZrReplicaInfo before;
  EXPECT_EQ(replica->GetInfo(before), zrreplica::kLogging);
  Send(replica, 11);
  Send(replica, 12);
  // The operations were accepted but neither applied nor put into the port's own logs, which
  // leaves the log of the real module as their only place.
  EXPECT_TRUE(port_.inlet.Applied().empty());
  EXPECT_TRUE(port_.logs.logs.empty());

  ZrReplicaInfo info;
  EXPECT_EQ(replica->GetInfo(info), zrreplica::kLogging);
  EXPECT_EQ(S(info.logName), log);
  EXPECT_GT(info.logSize, before.logSize);
  // Four operations were sent, but the count is of transactions: 11 and 12. The init already in
  // the log is not counted.
  EXPECT_EQ(info.loggedTransactions, 2u);
  EXPECT_EQ(info.lastTid, 12u);
  EXPECT_EQ(info.lastSid, 2u);
  EXPECT_TRUE(std::filesystem::exists(log + "/f0000000.zrd"));

  // Ending without a versioning thread deletes the log of the module.
  int error = 0;
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), 0);
  EXPECT_FALSE(std::filesystem::exists(log));
  ZrReplicationStartedOperation late(13, 1);
  EXPECT_EQ(replica->AddOperation(&late), -7310);
}

TEST_F(ReplicaLogVersioningTest, AnEvolvedDictionaryIsVersionedOverTheLogOfTheReplicationModule) {
  auto& [port_, server_, manager_, primary_, admin_] = *replication_;
  // Asked before any replica exists. Only -2999 skips the test; with any other answer it goes on.
  if (RestorerAnswer("orders") == -2999) GTEST_SKIP() << "the backup module reads no replica log back yet";
  const std::string log = dir_ / "data/orders/versioning";
  std::mutex mutex;
  std::condition_variable applied;
  size_t count = 0;
  // The replay applies operations on another thread, so the count changes under the mutex.
  port_.inlet.onApply = [&](const std::string&) {
    std::lock_guard<std::mutex> guard(mutex);
    ++count;
    applied.notify_all();
  };
  // Waits for a total since the start of the test, not for n further operations. The predicate is
  // checked first, so operations applied before the call are not missed.
  auto waitForApplied = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    applied.wait(lock, [&] { return count >= n; });
  };
  server_.openAnswers["orders"] = {-2074};
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 7301);
  ZrReplicaImpl* replica = Replica();
  ASSERT_NE(replica, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(log));
  // The replay reads what the log holds and waits at its end; each later
  // transaction is appended to the same log and read from there.
  waitForApplied(1);
  for (uint32_t tid = 11; tid <= 15; ++tid) {
    Send(replica, tid);
    // The init counts as one and each transaction as two: tid 11 waits for 3 operations, tid 15
    // for 11.
    waitForApplied(1 + 2 * (tid - 10));
  }
  // These three are sent without waiting, so the end may be asked for while some are still unread.
  // The expected list shows that they are replayed all the same.
  for (uint32_t tid = 16; tid <= 18; ++tid) Send(replica, tid);
  int error = 0;
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), 0);
  EXPECT_EQ(error, 0);
  server_.WaitForEndedVersionings(2);

  std::vector<std::string> expected{"init 10"};
  for (uint32_t tid = 11; tid <= 18; ++tid) {
    expected.push_back("started " + std::to_string(tid));
    expected.push_back("committed " + std::to_string(tid));
  }
  // Back online, the replica's own opening starts where the replay ended.
  expected.push_back("init 18");
  EXPECT_EQ(port_.inlet.Applied(), expected);
  EXPECT_EQ(replica->GetMode(), zrreplica::kOnline);
  EXPECT_FALSE(std::filesystem::exists(log));
  // With the log gone, the operations reach the inlet within AddOperation, so the last one can be
  // checked without a wait.
  Send(replica, 19);
  EXPECT_EQ(port_.inlet.Applied().back(), "committed 19");
}

}  // namespace
