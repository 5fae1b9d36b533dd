// Online versioning of a replica: the behaviours read from the
// configuration, the versioning log and its resumption, the explicit start
// with the configured module only, the module's parameters, the implicit
// start with the versioning thread while the primary goes on, the end and
// the abort.
#include <gtest/gtest.h>

#include <thread>

#include "replmgrtest.h"

namespace {

class VersioningTest : public ::testing::Test {
 protected:
  VersioningTest() : published_(&config_), primary_(server_, "primary"), admin_(server_, "admin") {
    server_.manager = &manager_;
    port_.versioning = &versioning_;
  }

  ZrReplicaImpl* Replica() {
    ZrReplica* replica = nullptr;
    primary_.GetReplica(replica);
    return static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(replica));
  }
  void Configure(const char* section, const char* behaviour, const char* module = nullptr) {
    config_.Set(section, "behavior", behaviour);
    if (module != nullptr) config_.Set(section, "module", module);
  }
  static void Send(ZrReplicaImpl* replica, uint32_t tid, int expected = 0) {
    ZrReplicationStartedOperation started(tid, 1);
    ZrReplicationCommittedOperation committed(tid, 2);
    EXPECT_EQ(replica->AddOperation(&started), expected);
    EXPECT_EQ(replica->AddOperation(&committed), expected);
  }

  TestConfig config_;
  PublishedConfig published_;
  TestPort port_;
  TestVersioning versioning_;
  ServerState server_;
  ZrReplicaManagerImpl manager_;
  TestShell primary_;
  TestShell admin_;
};

TEST_F(VersioningTest, TheSchemataSettingAppliesWhenTheDatabaseHasNone) {
  // The dictionary name comes with the init; "implicitUpdateOnly" updates
  // an evolved dictionary at once and goes online without logging.
  Configure("schemata\\shopdict\\onlineVersioning", "implicitUpdateOnly");
  config_.Set("databases\\orders\\onlineVersioning", "module", "ignored");
  server_.openAnswers["orders"] = {-2074, 0};
  auto init = InitOf("orders");
  init->schemaName = ZrString("shopdict");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  ZrReplicaImpl* replica = Replica();
  EXPECT_EQ(replica->GetBehaviour(), zrreplica::kImplicitOnly);
  EXPECT_EQ(port_.updated, std::vector<std::string>{"orders"});
  EXPECT_EQ(replica->GetMode(), zrreplica::kOnline);
  EXPECT_FALSE(port_.logs.Has("orders"));

  // The database's own setting wins over the dictionary's.
  Configure("databases\\stock\\onlineVersioning", "explicitUpdateWithModule", "zrtestversioning");
  Configure("schemata\\shopdict\\onlineVersioning", "implicitUpdateOnly");
  TestShell other(server_, "other");
  auto second = InitOf("stock");
  second->schemaName = ZrString("shopdict");
  ASSERT_EQ(manager_.InitReplica(second.get(), &other), 0);
  ZrReplica* stock = nullptr;
  other.GetReplica(stock);
  EXPECT_EQ(static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(stock))->GetBehaviour(),
            zrreplica::kExplicitWithModule);
}

TEST_F(VersioningTest, ARestartedReplicaWithAVersioningLogResumesLoggingEvenWithoutConfiguration) {
  {
    std::lock_guard<std::mutex> guard(port_.logs.mutex);
    port_.logs.logs["orders"];
  }
  auto init = InitOf("orders", 10, 3);
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  ZrReplicaImpl* replica = Replica();
  EXPECT_EQ(replica->GetBehaviour(), zrreplica::kNoVersioning);
  EXPECT_EQ(replica->GetMode(), zrreplica::kLogging);
  EXPECT_EQ(init->replicaState, 2u);
  uint32_t state = 0;
  int error = 0;
  EXPECT_EQ(replica->GetOnlineVersioningState(state, error), 0);
  EXPECT_EQ(state, 2u);
  // Nothing reaches the inlet; the operations go to the log.
  Send(replica, 11);
  Send(replica, 12);
  EXPECT_TRUE(port_.inlet.Applied().empty());
  EXPECT_EQ(port_.logs.Names("orders"),
            (std::vector<std::string>{"rpl init", "rpl txn started", "rpl txn committed", "rpl txn started", "rpl txn committed"}));

  ZrReplicaInfo info;
  EXPECT_EQ(replica->GetInfo(info), zrreplica::kLogging);
  EXPECT_EQ(S(info.modeText), "logging");
  EXPECT_EQ(S(info.logName), "orders/versioning");
  EXPECT_EQ(info.logSize, 500u);
  EXPECT_EQ(info.loggedTransactions, 2u);
  EXPECT_EQ(info.lastTid, 12u);
  EXPECT_EQ(info.agentIdentifier, 3u);

  // An explicit start while logging is refused.
  EXPECT_EQ(manager_.BeginOnlineVersioning(1, ZrString(), &admin_, ZrString(), ZrString(), ZrString()), -7304);
  // Ending with no versioning thread deletes the log.
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), 0);
  EXPECT_FALSE(port_.logs.Has("orders"));
  // Without a log an operation cannot be kept.
  ZrReplicationStartedOperation late(13, 1);
  EXPECT_EQ(replica->AddOperation(&late), -7310);
}

TEST_F(VersioningTest, AnExplicitStartLoadsOnlyTheModuleTheConfigurationNames) {
  Configure("databases\\orders\\onlineVersioning", "explicitUpdateWithModule", "zrtestversioning");
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  ZrReplicaImpl* replica = Replica();
  Send(replica, 11);

  // Another name, or a path, loads nothing.
  for (const char* name : {"othermodule", "/tmp/libevil.so", "zrtestversioning/../x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(manager_.BeginOnlineVersioning(1, ZrString(), &admin_, ZrString(name), ZrString(), ZrString()),
              -7300);
  }
  EXPECT_TRUE(port_.loaded.empty());
  EXPECT_EQ(replica->GetMode(), zrreplica::kOnline);

  // The configured one (named or left empty) starts logging.
  ASSERT_EQ(manager_.BeginOnlineVersioning(1, ZrString("ignored"), &admin_, ZrString("zrtestversioning"),
                                           ZrString(), ZrString()),
            0);
  EXPECT_EQ(port_.loaded, std::vector<std::string>{"zrtestversioning"});
  EXPECT_EQ(versioning_.Calls(), std::vector<std::string>{"Init"});
  EXPECT_EQ(replica->GetVersioning()->GetNoImplicitLoading(), 1);
  EXPECT_EQ(S(replica->GetVersioning()->GetPrimaryServerName()), "LOCAL");
  EXPECT_EQ(S(replica->GetVersioning()->GetPrimaryBaseName()), "orders");
  EXPECT_EQ(replica->GetMode(), zrreplica::kLogging);
  Send(replica, 12);
  EXPECT_EQ(port_.logs.Names("orders"), (std::vector<std::string>{"rpl init", "rpl txn started", "rpl txn committed"}));

  // The administrator's steps: update, version the database, replay.
  int error = 0;
  EXPECT_EQ(manager_.UpdateDatabase(1, &admin_, error), 0);
  EXPECT_EQ(manager_.VersionDatabase(1, &admin_, error), 0);
  EXPECT_EQ(versioning_.Calls(), (std::vector<std::string>{"Init", "VersionDatabase"}));
  EXPECT_EQ(manager_.VersionTransactions(1, &admin_, error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(port_.inlet.Applied(), (std::vector<std::string>{"init 10", "started 11", "committed 11", "init 11",
                                                             "started 12", "committed 12"}));
  uint32_t total = 0, remaining = 0, state = 0;
  EXPECT_EQ(manager_.GetOnlineVersioningProgress(1, total, remaining, error), -7308);
  EXPECT_EQ(manager_.GetOnlineVersioningState(1, state, error), 0);
  EXPECT_EQ(state, 6u);
  // The replica applies again, and the end deletes the log.
  EXPECT_EQ(replica->GetMode(), zrreplica::kOnline);
  Send(replica, 13);
  EXPECT_EQ(port_.inlet.Applied().back(), "committed 13");
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), 0);
  EXPECT_FALSE(port_.logs.Has("orders"));
}

// A transaction half received when the explicit start comes: what the
// inlet holds back of it follows the replica's position into the
// versioning log, and the replay applies the whole transaction. An inlet
// that cannot hand its operations over leaves the replica online.
TEST_F(VersioningTest, AnExplicitStartMovesTheTransactionTheInletHoldsIntoTheLog) {
  Configure("databases\\orders\\onlineVersioning", "explicitUpdateWithModule", "zrtestversioning");
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  ZrReplicaImpl* replica = Replica();
  Send(replica, 11);
  port_.inlet.held.emplace_back(new ZrReplicationStartedOperation(12, 1));

  port_.inlet.moveAnswer = -7201;
  EXPECT_EQ(manager_.BeginOnlineVersioning(1, ZrString(), &admin_, ZrString(), ZrString(), ZrString()), -7201);
  EXPECT_EQ(replica->GetMode(), zrreplica::kOnline);
  EXPECT_FALSE(port_.logs.Has("orders"));

  port_.inlet.moveAnswer = 0;
  ASSERT_EQ(manager_.BeginOnlineVersioning(1, ZrString(), &admin_, ZrString(), ZrString(), ZrString()), 0);
  EXPECT_TRUE(port_.inlet.held.empty());
  ZrReplicationCommittedOperation committed(12, 2);
  EXPECT_EQ(replica->AddOperation(&committed), 0);
  EXPECT_EQ(port_.logs.Names("orders"), (std::vector<std::string>{"rpl init", "rpl txn started", "rpl txn committed"}));
  int error = 0;
  EXPECT_EQ(manager_.VersionTransactions(1, &admin_, error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(port_.inlet.Applied(),
            (std::vector<std::string>{"init 10", "started 11", "committed 11", "init 11", "started 12", "committed 12"}));
}

// The versioning log of an enciphered replica is written and replayed with
// the cipher of the description the primary's init carried; a plain
// replica's log has none.
TEST_F(VersioningTest, AnEncipheredReplicasLogIsWrittenAndReadWithItsCipher) {
  Configure("databases\\orders\\onlineVersioning", "explicitUpdateWithModule", "zrtestversioning");
  Configure("databases\\stock\\onlineVersioning", "explicitUpdateWithModule", "zrtestversioning");
  struct Case {
    const char* database;
    const char* key;  // of the init's description, none when null
  };
  uint32_t id = 0;
  for (const Case& c : {Case{"orders", "k3y"}, Case{"stock", nullptr}}) {
    SCOPED_TRACE(c.database);
    port_.encryptions.clear();
    port_.logs.openedWith.clear();
    port_.logs.readWith.clear();
    auto init = InitOf(c.database);
    if (c.key != nullptr) *init->encryption = ZrEncryptionDesc(ZrString("cipher"), ZrString("aes"), c.key, 3, nullptr);
    TestShell shell(server_, c.database);
    ASSERT_EQ(manager_.InitReplica(init.get(), &shell), 0);
    ++id;
    ASSERT_EQ(manager_.BeginOnlineVersioning(id, ZrString(), &admin_, ZrString(), ZrString(), ZrString()), 0);
    int error = 0;
    EXPECT_EQ(manager_.VersionTransactions(id, &admin_, error), 0);
    ZrEncryption* cipher = nullptr;
    if (c.key != nullptr) {
      ASSERT_EQ(port_.encryptions.size(), 1u);
      EXPECT_EQ(port_.encryptions[0]->description, "cipher/aes/k3y");
      cipher = port_.encryptions[0];
    } else {
      EXPECT_TRUE(port_.encryptions.empty());
    }
    EXPECT_EQ(port_.logs.openedWith, std::vector<ZrEncryption*>{cipher});
    EXPECT_EQ(port_.logs.readWith, std::vector<ZrEncryption*>{cipher});
    EXPECT_EQ(manager_.EndOnlineVersioning(id, &admin_, error), 0);
  }
}

TEST_F(VersioningTest, AModuleThatAsksForAnotherParameterIsRefused) {
  Configure("databases\\orders\\onlineVersioning", "explicitUpdateWithModule", "zrtestversioning");
  versioning_.parameterName = "preloadClasses";
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  EXPECT_EQ(manager_.BeginOnlineVersioning(1, ZrString(), &admin_, ZrString(), ZrString(), ZrString()), -2002);
  EXPECT_EQ(versioning_.Calls(), (std::vector<std::string>{"Init", "Terminate"}));
  EXPECT_EQ(Replica()->GetMode(), zrreplica::kOnline);
  EXPECT_FALSE(port_.logs.Has("orders"));
  int error = 0;
  // Nothing is loaded: the versioning steps are out of context.
  EXPECT_EQ(manager_.VersionDatabase(1, &admin_, error), -2993);
  EXPECT_EQ(manager_.VersionTransactions(1, &admin_, error), -2993);
}

TEST_F(VersioningTest, AnEvolvedDictionaryIsVersionedOnlineWhileThePrimaryGoesOn) {
  Configure("databases\\orders\\onlineVersioning", "implicitUpdateWithModule", "zrtestversioning");
  std::vector<uint32_t> states;
  std::mutex statesMutex;
  auto noteState = [&] {
    uint32_t state = 0;
    int error = 0;
    Replica()->GetOnlineVersioningState(state, error);
    std::lock_guard<std::mutex> guard(statesMutex);
    if (states.empty() || states.back() != state) states.push_back(state);
  };
  // The database conversion waits until the primary sent more.
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  port_.onUpdate = noteState;
  versioning_.onVersionDatabase = [&] {
    noteState();
    std::unique_lock<std::mutex> lock(gate);
    opened.wait(lock, [&] { return open; });
  };
  port_.inlet.onApply = [&](const std::string&) { noteState(); };

  server_.openAnswers["orders"] = {-2074};
  auto init = InitOf("orders");
  EXPECT_EQ(manager_.InitReplica(init.get(), &primary_), 7301);
  ZrReplicaImpl* replica = Replica();
  noteState();
  EXPECT_EQ(init->replicaState, 2u);
  EXPECT_EQ(server_.client.linked.load(), replica);
  for (uint32_t tid = 11; tid <= 15; ++tid) Send(replica, tid);
  {
    std::lock_guard<std::mutex> guard(gate);
    open = true;
  }
  opened.notify_all();
  for (uint32_t tid = 16; tid <= 20; ++tid) Send(replica, tid);
  int error = 0;
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), 0);
  EXPECT_EQ(error, 0);
  server_.WaitForEndedVersionings(2);
  noteState();

  std::vector<std::string> expected{"init 10"};
  for (uint32_t tid = 11; tid <= 20; ++tid) {
    expected.push_back("started " + std::to_string(tid));
    expected.push_back("committed " + std::to_string(tid));
  }
  // Back online, the replica's own opening starts where the replay ended.
  expected.push_back("init 20");
  EXPECT_EQ(port_.inlet.Applied(), expected);
  {
    std::lock_guard<std::mutex> guard(statesMutex);
    EXPECT_EQ(states, (std::vector<uint32_t>{3, 4, 5, 6}));
  }
  EXPECT_EQ(versioning_.Calls(), (std::vector<std::string>{"Init", "VersionDatabase"}));
  EXPECT_FALSE(port_.logs.Has("orders"));
  EXPECT_EQ(replica->GetMode(), zrreplica::kOnline);
  EXPECT_GT(server_.client.reports.load(), 0);
  // The thread gave its reference back; the primary's stays. The client
  // was unlinked first, so that ending it never reaches a released
  // replica; the replica opened the database again for itself.
  EXPECT_EQ(manager_.ReferenceCount(replica), 1);
  EXPECT_EQ(server_.client.linked.load(), nullptr);
  EXPECT_EQ(server_.opens - server_.closes, 1);
  Send(replica, 21);
  EXPECT_EQ(port_.inlet.Applied().back(), "committed 21");
}

// The primary went while its replica was versioned: the end waits for the
// thread, and the replica, held by nobody else then, goes with the end's
// reference and closes the opening it went back online on.
TEST_F(VersioningTest, AReplicaThatGoesWithTheEndClosesItsOwnOpening) {
  Configure("databases\\orders\\onlineVersioning", "implicitUpdateWithModule", "zrtestversioning");
  server_.openAnswers["orders"] = {-2074};
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 7301);
  ZrReplicaImpl* replica = Replica();
  for (uint32_t tid = 11; tid <= 12; ++tid) Send(replica, tid);
  ASSERT_EQ(manager_.DeinitReplica(replica, &primary_, 1, 0, 0), 0);
  EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 1);
  int error = 0;
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), 0);
  server_.WaitForEndedVersionings(2);
  EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 0);
  EXPECT_EQ(manager_.GetCount(), 0u);
  EXPECT_EQ(server_.opens, server_.closes);
  EXPECT_FALSE(port_.logs.Has("orders"));
}

// A primary's transaction that meets the switch back online reaches the
// opening the replica takes for itself: it is never applied to the
// versioning client's opening, which goes (with what its inlet holds back
// of an open transaction) once the replica opens the database again. The
// sender waits for the switch and sends at once, racing the reopen.
TEST(VersioningRace, ATransactionMeetingTheSwitchBackOnlineReachesTheReplicasOwnOpening) {
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TestConfig config;
    PublishedConfig published(&config);
    TestPort port;
    TestVersioning versioning;
    ServerState server;
    ZrReplicaManagerImpl manager;
    TestShell primary(server, "primary");
    TestShell admin(server, "admin");
    server.manager = &manager;
    port.versioning = &versioning;
    config.Set("databases\\orders\\onlineVersioning", "behavior", "implicitUpdateWithModule");
    config.Set("databases\\orders\\onlineVersioning", "module", "zrtestversioning");
    server.openAnswers["orders"] = {-2074};
    // The opening each of the sender's operations was applied to.
    std::mutex notesMutex;
    std::vector<std::pair<std::string, int>> sent;
    std::atomic<std::thread::id> sender{};
    port.inlet.onApply = [&](const std::string& text) {
      if (std::this_thread::get_id() != sender) return;
      int opens = 0;
      {
        std::lock_guard<std::mutex> guard(server.mutex);
        opens = server.opens;
      }
      std::lock_guard<std::mutex> guard(notesMutex);
      sent.emplace_back(text, opens);
    };
    auto init = InitOf("orders");
    ASSERT_EQ(manager.InitReplica(init.get(), &primary), 7301);
    ZrReplica* linked = nullptr;
    primary.GetReplica(linked);
    auto* replica = static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(linked));
    ZrReplicationStartedOperation started(11, 1);
    ZrReplicationCommittedOperation committed(11, 2);
    ASSERT_EQ(replica->AddOperation(&started), 0);
    ASSERT_EQ(replica->AddOperation(&committed), 0);
    std::atomic<bool> ready{false};
    std::thread racing([&] {
      sender = std::this_thread::get_id();
      ready = true;
      while (replica->GetMode() != zrreplica::kOnline) std::this_thread::yield();
      ZrReplicationStartedOperation late(12, 1);
      ZrReplicationCommittedOperation done(12, 2);
      EXPECT_EQ(replica->AddOperation(&late), 0);
      EXPECT_EQ(replica->AddOperation(&done), 0);
    });
    while (!ready) std::this_thread::yield();
    int error = 0;
    EXPECT_EQ(manager.EndOnlineVersioning(1, &admin, error), 0);
    server.WaitForEndedVersionings(2);
    racing.join();
    port.inlet.onApply = nullptr;
    int opens = 0;
    {
      std::lock_guard<std::mutex> guard(server.mutex);
      opens = server.opens;
    }
    const std::vector<std::pair<std::string, int>> expected{{"started 12", opens}, {"committed 12", opens}};
    EXPECT_EQ(sent, expected);
    // The replica's own opening started where the replay ended, before it.
    const std::vector<std::string> applied = port.inlet.Applied();
    ASSERT_GE(applied.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(applied.end() - 3, applied.end()),
              (std::vector<std::string>{"init 11", "started 12", "committed 12"}));
    if (HasFailure()) break;
  }
}

TEST_F(VersioningTest, AnAbortEndsTheReplayWith7300AndRefusesLaterOperations) {
  Configure("databases\\orders\\onlineVersioning", "implicitUpdateWithModule", "zrtestversioning");
  server_.openAnswers["orders"] = {-2074};
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 7301);
  ZrReplicaImpl* replica = Replica();
  Send(replica, 11);
  // Another primary's init while logging only joins the log, after the
  // deinit of the init before it.
  TestShell second(server_, "second");
  auto again = InitOf("orders", 12);
  EXPECT_EQ(manager_.InitReplica(again.get(), &second), 0);
  EXPECT_EQ(again->replicaState, 2u);
  EXPECT_EQ(again->replicaId, 1u);
  EXPECT_EQ(manager_.ReferenceCount(replica), 3);  // two primaries and the thread
  EXPECT_EQ(port_.logs.Names("orders"), (std::vector<std::string>{"rpl init", "rpl txn started", "rpl txn committed",
                                                                   "rpl deinit", "rpl init"}));
  replica->SetVersioningCommand(zrreplica::kAbort);
  replica->SetWaiting(0);
  server_.WaitForEndedVersionings(1);
  EXPECT_EQ(replica->GetLastError(), 7300);
  EXPECT_EQ(replica->GetVersioningCommand(), zrreplica::kStopped);
  ZrReplicationStartedOperation late(12, 1);
  EXPECT_EQ(replica->AddOperation(&late), -7306);
}

// An abort that comes while the last pass of an ending replay runs ends
// the replay as an abort: the replica does not go online with what the
// pass left unapplied (here the commit of a transaction whose start it
// applied), and refuses the primary's next operations.
TEST_F(VersioningTest, AnAbortDuringTheLastPassOfAnEndIsAnAbort) {
  Configure("databases\\orders\\onlineVersioning", "implicitUpdateWithModule", "zrtestversioning");
  server_.openAnswers["orders"] = {-2074};
  // When the replay first finds the log's end, the end is asked for and a
  // transaction of a primary reaches the log; the abort comes with the
  // first pull of the last pass, which runs under the lock.
  ZrReplicaImpl* replica = nullptr;
  bool appended = false;
  bool aborted = false;
  port_.logs.afterNext = [&](int pulled) {
    if (!appended && pulled == -2005) {
      appended = true;
      replica->SetVersioningCommand(zrreplica::kEnd);
      Send(replica, 12);
    } else if (appended && !aborted && pulled == 0) {
      aborted = true;
      replica->SetVersioningCommand(zrreplica::kAbort);
    }
  };
  // The versioning thread goes on once the replica is known here.
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  versioning_.onVersionDatabase = [&] {
    std::unique_lock<std::mutex> lock(gate);
    opened.wait(lock, [&] { return open; });
  };
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 7301);
  replica = Replica();
  {
    std::lock_guard<std::mutex> guard(gate);
    open = true;
  }
  opened.notify_all();
  server_.WaitForEndedVersionings(1);
  port_.logs.afterNext = nullptr;
  ASSERT_TRUE(aborted);
  EXPECT_EQ(replica->GetLastError(), 7300);
  EXPECT_EQ(replica->GetMode(), zrreplica::kLogging);
  EXPECT_EQ(port_.inlet.Applied(), (std::vector<std::string>{"init 10", "started 12"}));
  ZrReplicationCommittedOperation late(12, 2);
  EXPECT_EQ(replica->AddOperation(&late), -7306);
  EXPECT_EQ(port_.inlet.Applied().back(), "started 12");
  int error = 0;
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), -2998);
  EXPECT_EQ(error, 7300);
}

TEST_F(VersioningTest, ALogThatCannotBeReadEndsTheReplayAndTheReplicaKeepsItsLog) {
  Configure("databases\\orders\\onlineVersioning", "implicitUpdateWithModule", "zrtestversioning");
  // The log cannot be read behind the first transaction, once both
  // transactions are in it.
  port_.logs.failAt = 3;
  port_.logs.failFrom = 5;
  server_.openAnswers["orders"] = {-2074};
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 7301);
  ZrReplicaImpl* replica = Replica();
  Send(replica, 11);
  Send(replica, 12);
  server_.WaitForEndedVersionings(1);
  // Nothing behind the unreadable place is skipped: the replica does not
  // go online, and the log keeps every transaction.
  EXPECT_EQ(port_.inlet.Applied(), (std::vector<std::string>{"init 10", "started 11", "committed 11"}));
  EXPECT_EQ(replica->GetLastError(), -2773);
  EXPECT_EQ(replica->GetMode(), zrreplica::kLogging);
  EXPECT_EQ(replica->GetVersioningCommand(), zrreplica::kStopped);
  EXPECT_EQ(port_.logs.Size("orders"), 5u);
  ZrReplicationStartedOperation late(13, 1);
  EXPECT_EQ(replica->AddOperation(&late), -7306);
  // The end answers the failure and leaves the log for the next start.
  int error = 0;
  EXPECT_EQ(manager_.EndOnlineVersioning(1, &admin_, error), -2998);
  EXPECT_EQ(error, -2773);
  EXPECT_EQ(port_.logs.Size("orders"), 5u);
}

TEST_F(VersioningTest, AnImplicitStartWithoutAVersioningThreadIsNoSuccess) {
  Configure("databases\\orders\\onlineVersioning", "implicitUpdateWithModule", "zrtestversioning");
  server_.openAnswers["orders"] = {-2074};
  server_.versioningClient = -2999;
  auto init = InitOf("orders");
  EXPECT_EQ(manager_.InitReplica(init.get(), &primary_), -2999);
  EXPECT_EQ(manager_.GetCount(), 0u);
  EXPECT_EQ(server_.endedVersionings, 0);
}

TEST(VersioningValidator, AcceptsWhatTheModulesVersionerAcceptsAndRejectsWithoutOne) {
  TestPort port;
  TestVersioning versioning;
  port.versioning = &versioning;
  ZrTransactionChangeSet changes(nullptr);
  struct Case {
    bool versioner;
    int answer;
    int expected;
  };
  for (const Case& c : {Case{true, 0, 0}, Case{true, 5, 5}, Case{false, 0, 1}}) {
    versioning.noTransactionVersioner = !c.versioner;
    versioning.versionTransactionResult = c.answer;
    int result = 0;
    ZrLoadableModule* module = nullptr;
    ZrOnlineVersioningValidator validator(port.LoadVersioning(ZrString("zrtestversioning"), result, module), module);
    EXPECT_EQ(validator.Validate(changes), c.expected);
  }
  // The versioner is fetched once per replay and each validator terminates
  // its interface.
  EXPECT_EQ(versioning.Calls(), (std::vector<std::string>{"VersionTransaction", "Terminate", "VersionTransaction",
                                                          "Terminate", "Terminate"}));
}

}  // namespace
