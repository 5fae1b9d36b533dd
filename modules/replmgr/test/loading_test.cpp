// The modules as the kernel loads them: a versioning module through its
// "OnlineVersioningFactory", and this module's manager through the process
// root's first GetReplicaManager.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bksport.h"
#include "child.h"
#include "filecalls.h"
#include "recjob.h"
#include "replmgrtest.h"
#include "sanitizers.h"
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

// A replica server's manager and its shells for a primary and an
// administrator, with the versioning logs of the replication module and
// the versioning modules through the kernel's loader.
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

// ---- The versioning log with its file calls failed in turn

// The runtime of a replica server's process over `dir`, with the modules
// beside this one and the databases below "data".
void StartServerRuntime(const TempDir& dir, const std::string& extra = "") {
  unsetenv("ZRPATH");
  unsetenv("ZARNDEBUG");
  std::ofstream(dir / "test.cfg") << "defaultModulePath = " << ModuleDirectory() << "\n"
                                  << "defaultDatabasePath = " << (dir / "data") << "\n"
                                  << extra;
  setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
  InitZARN(ZrSingleTransaction, "app", 0);
}

// "<tid>/<sid> <operation>" of each operation of the replica log of
// "stock", in order; "open <answer>" or "read <answer>" where that failed.
std::string LoggedOperations(const TempDir& dir) {
  return InChild([&] {
    StartServerRuntime(dir);
    std::string text;
    ZrPersistentOperationQueue* queue = nullptr;
    if (CreatePersistentOperationQueueInKernelDll(queue, nullptr) != 0 || queue == nullptr)
      return std::string("<no queue>");
    int result = queue->Open(ZrString("stock"), ZrString("versioning"), 1);
    ZrOperationQueueIterator* iterator = result >= 0 ? queue->CreateIterator(result, nullptr) : nullptr;
    if (iterator == nullptr) text = "open " + std::to_string(result);
    while (iterator != nullptr) {
      uint32_t remaining = 0, position = 0;
      result = iterator->Next(remaining, position);
      if (result != 0) {
        if (result != ZR_OPQUEUE_END && result != -2005) text += "read " + std::to_string(result);
        break;
      }
      ZrReplicationBaseOperation* operation = iterator->Current();
      if (operation == nullptr) break;
      text += std::to_string(operation->tid) + "/" + std::to_string(operation->sid) + " " + operation->OpName() + "\n";
      iterator->ReleaseOperation(operation);
    }
    if (iterator != nullptr) iterator->Close();
    queue->Release();
    DeinitZARN();
    return text;
  });
}

// A replica of "stock" restarted with its versioning log (which ends with
// the primary's init of tid 10) logs the primary's init and three
// transactions (an object stored, stored again and another deleted; one
// with a change the replica refused is aborted by the primary); the
// calls of the kind are counted from the init to the replica's release,
// and the nth fails when n > 0. With `powerLoss` the writes not synced are
// undone and the process ends without closing anything.
// "<calls>\n" and the operations sent as LoggedOperations gives them, each
// after "+" when the replica answered success, else "-"; for a replica
// that applied online "online:" and what its inlet applied.
std::string LogThree(const TempDir& dir, bksport::Call call, int n, bool powerLoss) {
  return InChild([&] {
    StartServerRuntime(dir);
    {
      ZrPersistentOperationQueue* queue = nullptr;
      if (CreatePersistentOperationQueueInKernelDll(queue, nullptr) != 0 || queue == nullptr)
        return std::string("<no queue>");
      auto earlier = InitOf("stock", 10, 3);
      const int opened = queue->Open(ZrString("stock"), ZrString("versioning"), 0);
      const int appended = opened >= 0 ? queue->Append(earlier.get()) : opened;
      queue->Release();
      if (appended != 0) return "<no log " + std::to_string(appended) + ">";
    }
    auto replication = std::make_unique<Replication>();
    ZrReplicaManagerImpl* manager = &replication->manager;
    TestShell* primary = &replication->primary;
    const long before = bksport::CallCount(call);
    bksport::RecordWrites(true);
    if (n > 0) bksport::FailCall(call, n, EIO);
    // Each operation sent, marked "+" when the replica answered success.
    std::string sent;
    auto init = InitOf("stock", 10, 3);
    bool online = false;
    sent += std::string(manager->InitReplica(init.get(), primary) >= 0 ? "+" : "-") + "10/1 " + init->OpName() + "\n";
    if (sent[0] == '+') {
      ZrReplica* replica = nullptr;
      primary->GetReplica(replica);
      MemFile image(0, 8);
      image.SizeSet(3);
      image.Put(reinterpret_cast<const unsigned char*>("abc"), 0, 3);
      for (uint32_t tid = 11; tid <= 13; ++tid) {
        const ZrRef stored(ZrObjId(0, tid, 0), 1, ZrClassId());
        const ZrRef deleted(ZrObjId(0, 100 + tid, 0), 1, ZrClassId());
        std::unique_ptr<ZrReplicationBaseOperation> operations[] = {
            std::make_unique<ZrReplicationStartedOperation>(tid, 1),
            std::make_unique<ZrReplicationStoreBufferOperation>(tid, 2, stored, &image, 3),
            std::make_unique<ZrReplicationStoreBufferOperation>(tid, 3, stored, &image, 3),
            std::make_unique<ZrReplicationDeleteBufferOperation>(tid, 4, deleted, 0),
            std::make_unique<ZrReplicationStartCommittingOperation>(tid, 5),
            std::make_unique<ZrReplicationCommittedOperation>(tid, 6)};
        // A change the replica refused fails the primary's commit, which
        // then aborts.
        bool refused = false;
        for (auto& operation : operations) {
          if (refused && operation->sid == 6) operation = std::make_unique<ZrReplicationAbortedOperation>(tid, 6);
          const bool took = replica != nullptr && replica->AddOperation(operation.get()) >= 0;
          refused = refused || !took;
          sent += std::string(took ? "+" : "-") + std::to_string(operation->tid) + "/" +
                  std::to_string(operation->sid) + " " + operation->OpName() + "\n";
        }
      }
      // Without a log to be found the replica applies online.
      online = replica != nullptr &&
               static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(replica))->GetMode() == zrreplica::kOnline;
    }
    if (online) {
      sent += "online:";
      for (const std::string& applied : replication->port.inlet.Applied()) sent += " " + applied;
      sent += "\n";
    }
    if (!powerLoss) replication.reset();
    const std::string text = std::to_string(bksport::CallCount(call) - before) + "\n" + sent;
    bksport::ClearFaults();
    if (powerLoss) {
      bksport::DropUnsyncedWrites();
      replication.release();
      return text;
    }
    bksport::RecordWrites(false);
    DeinitZARN();
    return text;
  });
}

// A replica that logs for its versioning: what it answered with success is
// in its log afterwards, in order, with nothing but the primary's
// operations in their order, whichever file call of the log failed; after
// a power loss the log reads back a part from its start. A replica that
// found no log applies online and leaves the log as it was.
TEST(VersioningLogFaults, TheLogHoldsWhatTheReplicaAnsweredWithSuccess) {
  ZR_SKIP_FILE_CALL_SWEEP();
  std::string text;
  for (const bool powerLoss : {false, true}) {
    text += SweepFileCalls([&](const FileCallKind& kind, int n, long& calls) {
      TempDir dir;
      std::filesystem::create_directories(dir / "data/stock");
      const std::string logged = LogThree(dir, kind.call, n, powerLoss);
      const size_t line = logged.find('\n');
      const std::string label = std::string(powerLoss ? " power " : " ") + kind.name + " " + std::to_string(n);
      if (line == std::string::npos || logged[0] == '<') return label + ": " + logged;
      if (n == 0) calls = std::stol(logged.substr(0, line));
      const std::string sent = logged.substr(line + 1);
      const std::string found = LoggedOperations(dir);
      // What the replica took, and what it could have: the earlier log's
      // init comes first.
      std::string taken = "10/1 rpl init\n", offered = taken, applied;
      std::istringstream lines(sent);
      for (std::string entry; std::getline(lines, entry);) {
        if (entry.rfind("online:", 0) == 0) {
          applied = entry;
          continue;
        }
        if (entry[0] == '+') taken += entry.substr(1) + "\n";
        offered += entry.substr(1) + "\n";
      }
      // Each line of `part` is in `whole`, in order.
      auto within = [](const std::string& part, const std::string& whole) {
        std::istringstream parts(part), wholes(whole);
        std::string wanted, line;
        while (std::getline(parts, wanted)) {
          bool met = false;
          while (!met && std::getline(wholes, line)) met = line == wanted;
          if (!met) return false;
        }
        return true;
      };
      bool fault = found.find("10/1 rpl init\n") != 0 || !within(found, offered);
      if (applied.empty()) {
        // All it took is in the log, or after a power loss what it took
        // up to some point.
        const bool part = powerLoss && taken.compare(0, found.size(), found) == 0;
        if (!part && !within(taken, found)) fault = true;
      } else {
        // Online instead: the log stays as it was, the inlet applied the
        // transactions the replica took.
        if (found != "10/1 rpl init\n") fault = true;
        for (uint32_t tid = 11; tid <= 13; ++tid)
          if (taken.find(std::to_string(tid) + "/6 ") != std::string::npos &&
              applied.find("committed " + std::to_string(tid)) == std::string::npos)
            fault = true;
      }
      return fault ? label + " sent [" + sent + "] found [" + found + "]" : std::string();
    });
  }
  EXPECT_EQ("", text);
}

// The versioning of "stock" configured with the test module: a replica
// restarted with its log starts it implicitly and replays the log.
const std::string kStockVersioning = std::string("[databases\\stock\\onlineVersioning]\n") +
                                     "behavior = implicitUpdateWithModule\nmodule = " + ZR_TEST_VERSIONING_MODULE +
                                     "\n";

// The replica of "stock" restarted with the log LogThree wrote, its
// versioning started implicitly by the primary's init of tid 13 and
// ended; the calls of the kind are counted from the init to the end of
// the versioning thread, and the nth fails when n > 0.
// "<calls> <init> <end> <error> <mode> <log kept>: <what the inlet applied>".
std::string ReplayThree(const TempDir& dir, bksport::Call call, int n) {
  return InChild([&] {
    StartServerRuntime(dir, kStockVersioning);
    std::string text;
    {
      Replication replication;
      auto& [port, server, manager, primary, admin] = replication;
      const long before = bksport::CallCount(call);
      if (n > 0) bksport::FailCall(call, n, EIO);
      auto init = InitOf("stock", 13, 3);
      init->sid = 6;
      const int started = manager.InitReplica(init.get(), &primary);
      int error = 0;
      const int ended = manager.EndOnlineVersioning(1, &admin, error);
      manager.VersioningThreads()->WaitForZero(ZR_WAIT_FOREVER);
      const long calls = bksport::CallCount(call) - before;
      bksport::ClearFaults();
      ZrReplica* replica = nullptr;
      primary.GetReplica(replica);
      const int mode =
          replica != nullptr ? static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(replica))->GetMode() : 0;
      text = std::to_string(calls) + " " + std::to_string(started) + " " + std::to_string(ended) + " " +
             std::to_string(error) + " " + std::to_string(mode) + " " +
             (std::filesystem::exists(dir / "data/stock/versioning") ? "1" : "0") + ":";
      for (const std::string& applied : port.inlet.Applied()) text += " " + applied;
    }
    DeinitZARN();
    return text;
  });
}

// The versioning of a replica that logged three transactions, with each
// file call failed in turn: an end that answers success leaves the replica
// online with the three applied, each once and in order; one that answers
// a failure, here or in its error, applied whole transactions from the
// first on, without a gap, and keeps the log, from which the replica
// server's next start applies the three.
TEST(VersioningLogFaults, AReplayAppliesTheLoggedTransactionsInOrderOrAnswersTheFailure) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const std::string text = SweepFileCalls([&](const FileCallKind& kind, int n, long& calls) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data/stock");
    const std::string logged = LogThree(dir, bksport::Call::kAny, 0, false);
    const std::string label = std::string(" ") + kind.name + " " + std::to_string(n);
    if (logged.find("+13/6 rpl txn committed") == std::string::npos) return label + " logging: " + logged;
    const std::string replayed = ReplayThree(dir, kind.call, n);
    std::istringstream fields(replayed);
    long count = 0;
    int started = 0, ended = 0, error = 0, mode = 0;
    fields >> count >> started >> ended >> error >> mode;
    if (!fields) return label + ": " + replayed;
    if (n == 0) calls = count;
    // The committed transactions in the order applied.
    auto commits = [](const std::string& applied) {
      std::string tids;
      for (size_t at = applied.find("committed "); at != std::string::npos; at = applied.find("committed ", at + 1))
        tids += applied.substr(at + 10, 2) + " ";
      return tids;
    };
    const std::string committed = commits(replayed);
    const bool succeeded = started >= 0 && ended >= 0 && error >= 0;
    bool fault = std::string("11 12 13 ").compare(0, committed.size(), committed) != 0;
    if (succeeded && (committed != "11 12 13 " || mode != zrreplica::kOnline)) fault = true;
    if (n == 0 && !succeeded) fault = true;
    std::string again;
    if (!succeeded) {
      // The replica server started again resumes from the log it kept
      // and applies the three.
      again = ReplayThree(dir, bksport::Call::kAny, 0);
      if (again.find(" 7301 0 0 1 0:") == std::string::npos || commits(again) != "11 12 13 ") fault = true;
    }
    return fault ? label + " [" + replayed + "] [" + again + "]" : std::string();
  });
  EXPECT_EQ("", text);
}

}  // namespace
