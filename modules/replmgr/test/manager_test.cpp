// The replica table: sharing by database name, references, releases, init
// failures, the online path through the inlet, the listing record, broken
// connections and the versioning calls by identifier.
#include <gtest/gtest.h>

#include "replmgrtest.h"

namespace {

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() : published_(&config_), primaryA_(server_, "primaryA"), primaryB_(server_, "primaryB") {
    server_.manager = &manager_;
  }

  ZrReplicaImpl* Replica(ZrServerAdminShell& shell) {
    ZrReplica* replica = nullptr;
    shell.GetReplica(replica);
    return static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(replica));
  }

  // Transaction 11 up to its start of committing: the replica holds it in
  // doubt.
  static void StartCommitting(ZrReplicaImpl* replica) {
    ZrReplicationStartedOperation started(11, 1);
    ZrReplicationStartCommittingOperation committing(11, 2);
    ASSERT_EQ(replica->AddOperation(&started), 0);
    ASSERT_EQ(replica->AddOperation(&committing), 0);
  }

  TestConfig config_;
  PublishedConfig published_;
  TestPort port_;
  ServerState server_;
  ZrReplicaManagerImpl manager_;
  TestShell primaryA_;
  TestShell primaryB_;
};

TEST_F(ManagerTest, TwoPrimariesShareOneReplicaUntilBothReleasedIt) {
  auto initA = InitOf("orders");
  auto initB = InitOf("orders", 12);
  ASSERT_EQ(manager_.InitReplica(initA.get(), &primaryA_), 0);
  ASSERT_EQ(manager_.InitReplica(initB.get(), &primaryB_), 0);
  ZrReplicaImpl* replica = Replica(primaryA_);
  ASSERT_NE(replica, nullptr);
  EXPECT_EQ(Replica(primaryB_), replica);
  EXPECT_EQ(replica->GetId(), 1u);
  EXPECT_EQ(initA->replicaId, 1u);
  EXPECT_EQ(initA->replicaState, 1u);  // online
  EXPECT_EQ(manager_.GetCount(), 1u);
  EXPECT_EQ(manager_.ReferenceCount(replica), 2);
  EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 1);
  // The same primary again takes no second reference.
  auto again = InitOf("orders", 13);
  ASSERT_EQ(manager_.InitReplica(again.get(), &primaryA_), 0);
  EXPECT_EQ(manager_.ReferenceCount(replica), 2);

  // Another database gets the next identifier.
  TestShell other(server_, "primaryC");
  auto initC = InitOf("stock");
  ASSERT_EQ(manager_.InitReplica(initC.get(), &other), 0);
  EXPECT_EQ(Replica(other)->GetId(), 2u);

  // The first primary's deinit leaves the replica to the second.
  EXPECT_EQ(manager_.DeinitReplica(replica, &primaryA_, 1, 0, 0), 0);
  EXPECT_EQ(primaryA_.linked, nullptr);
  EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 1);
  EXPECT_EQ(manager_.ReferenceCount(replica), 1);
  // The second one's broken connection ends it.
  EXPECT_EQ(replica->ClosedFromNetwork(&primaryB_), 0);
  EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 0);
  EXPECT_EQ(manager_.GetCount(), 1u);
  EXPECT_EQ(manager_.Release(replica, nullptr, 0, nullptr, 0), ZR_RM_NO_NODE);
  EXPECT_EQ(manager_.AddRef(replica, nullptr), ZR_RM_NO_NODE);
}

// The replica database opens with the description the primary's init
// carried; the next init's description replaces it, an init without one
// leaves the replica without.
TEST_F(ManagerTest, TheReplicaOpensWithTheDescriptionThePrimarysInitCarried) {
  struct Step {
    const char* name;
    const char* key;  // of the init's description, none when null
    const char* expected;
  } steps[] = {
      {"enciphered primary", "k3y", "cipher/aes/k3y"},
      {"new key", "n3w", "cipher/aes/n3w"},
      {"plain primary", nullptr, ""},
  };
  uint32_t tid = 10;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto init = InitOf("orders", tid++);
    if (step.key != nullptr)
      *init->encryption = ZrEncryptionDesc(ZrString("cipher"), ZrString("aes"), step.key, 3, nullptr);
    server_.openedWith.clear();
    ASSERT_EQ(manager_.InitReplica(init.get(), &primaryA_), 0);
    ZrReplicaImpl* replica = Replica(primaryA_);
    ASSERT_NE(replica, nullptr);
    ASSERT_FALSE(server_.openedWith.empty());
    for (const std::string& description : server_.openedWith) EXPECT_EQ(step.expected, description);
    if (step.key != nullptr) {
      ASSERT_NE(replica->GetEncryptionDesc(), nullptr);
      EXPECT_EQ(*replica->GetEncryptionDesc(), *init->encryption);
    } else {
      EXPECT_EQ(replica->GetEncryptionDesc(), nullptr);
    }
  }
}

TEST_F(ManagerTest, ABrokenConnectionWhileOnlineLogsEvent2683OnceAndReleases) {
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primaryA_), 0);
  ZrReplicaImpl* replica = Replica(primaryA_);
  EXPECT_EQ(replica->ClosedFromNetwork(&primaryA_), 0);
  const auto events = port_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].caller, "ZrReplicaImpl::ClosedFromNetwork");
  EXPECT_EQ(events[0].code, 2683);
  EXPECT_EQ(events[0].replicaId, 1u);
  EXPECT_EQ(events[0].primary, "primaryA");
  EXPECT_EQ(events[0].database, "orders");
  EXPECT_EQ(manager_.GetCount(), 0u);
  EXPECT_EQ(primaryA_.linked, nullptr);
}

// A primary whose connection broke between its transaction's start of
// committing and its commit may have committed it: the replica keeps that
// connection's reference and its transaction until the primary's next init,
// whose position settles it. At the commit's position (tid 11, the sid
// after the start of committing's) it is committed; at the position before
// it, it is dropped. Either way the next init's client holds the one
// reference, and its broken connection, with nothing in doubt, releases
// the replica.
TEST_F(ManagerTest, ABrokenConnectionDuringACommitKeepsTheReplicaUntilTheNextInitSettlesIt) {
  struct Case {
    const char* name;
    uint32_t tid, sid;  // of the next init
    const char* settled;
  };
  for (const Case& c : {Case{"the primary committed", 11, 3, "committed 11"}, Case{"it did not", 10, 1, "dropped 11"}}) {
    SCOPED_TRACE(c.name);
    auto first = InitOf("orders", 10);
    ASSERT_EQ(manager_.InitReplica(first.get(), &primaryA_), 0);
    ZrReplicaImpl* replica = Replica(primaryA_);
    ASSERT_NO_FATAL_FAILURE(StartCommitting(replica));
    EXPECT_EQ(replica->ClosedFromNetwork(&primaryA_), 0);
    EXPECT_EQ(primaryA_.linked, nullptr);
    EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 1);
    EXPECT_EQ(manager_.ReferenceCount(replica), 1);

    port_.inlet.applied.clear();
    auto next = InitOf("orders", c.tid);
    next->sid = c.sid;
    ASSERT_EQ(manager_.InitReplica(next.get(), &primaryA_), 0);
    EXPECT_EQ(Replica(primaryA_), replica);
    EXPECT_EQ(port_.inlet.Applied(), (std::vector<std::string>{c.settled, "init " + std::to_string(c.tid)}));
    EXPECT_EQ(manager_.ReferenceCount(replica), 1);
    EXPECT_EQ(replica->ClosedFromNetwork(&primaryA_), 0);
    EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 0);
  }
}

// An init the replica refuses settles nothing: the transaction in doubt, the
// database and the reference the broken connection left stay for the next
// init, which settles it; the refusal is in the replica's event log. The
// refused init may come from the broken primary or from another one that
// shares the replica, which gives its own reference back.
TEST_F(ManagerTest, ARefusedInitLeavesTheTransactionInDoubtToTheNextInit) {
  struct Case {
    const char* what;
    bool shared;
  };
  for (const Case& c : {Case{"the broken primary again", false}, Case{"a primary sharing the replica", true}}) {
    SCOPED_TRACE(c.what);
    auto first = InitOf("orders", 10);
    ASSERT_EQ(manager_.InitReplica(first.get(), &primaryA_), 0);
    auto second = InitOf("orders", 10);
    if (c.shared) {
      ASSERT_EQ(manager_.InitReplica(second.get(), &primaryB_), 0);
    }
    TestShell& refusing = c.shared ? primaryB_ : primaryA_;
    ZrReplicaImpl* replica = Replica(primaryA_);
    ASSERT_NO_FATAL_FAILURE(StartCommitting(replica));
    EXPECT_EQ(replica->ClosedFromNetwork(&primaryA_), 0);
    port_.inlet.applied.clear();
    const int closes = server_.closes;

    port_.inlet.refuseInit = -2618;
    auto refused = InitOf("orders", 11);
    refused->sid = 3;
    EXPECT_EQ(manager_.InitReplica(refused.get(), &refusing), -2618);
    EXPECT_EQ(refused->replicaState, 3u);
    EXPECT_TRUE(port_.inlet.Applied().empty());
    EXPECT_EQ(server_.closes, closes);
    EXPECT_EQ(refusing.linked, nullptr);
    EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 1);
    EXPECT_EQ(manager_.ReferenceCount(replica), 1);
    const auto events = port_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().caller, "ZrReplicaImpl::HandleInitError");
    EXPECT_EQ(events.back().code, -2618);

    port_.inlet.refuseInit = 0;
    auto next = InitOf("orders", 11);
    next->sid = 3;
    ASSERT_EQ(manager_.InitReplica(next.get(), &primaryA_), 0);
    EXPECT_EQ(port_.inlet.Applied(), (std::vector<std::string>{"committed 11", "init 11"}));
    EXPECT_EQ(manager_.ReferenceCount(replica), 1);
    EXPECT_EQ(replica->ClosedFromNetwork(&primaryA_), 0);
    EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 0);
  }
}

// Two primaries share the replica; the first one's connection breaks with a
// transaction in doubt. The second, which holds the replica already, inits
// again: the kept reference ends with the settling, the second's stays, and
// its broken connection releases the replica.
TEST_F(ManagerTest, AnInitOfAClientThatHoldsTheReplicaEndsTheKeptReference) {
  auto first = InitOf("orders", 10);
  auto second = InitOf("orders", 10);
  ASSERT_EQ(manager_.InitReplica(first.get(), &primaryA_), 0);
  ASSERT_EQ(manager_.InitReplica(second.get(), &primaryB_), 0);
  ZrReplicaImpl* replica = Replica(primaryA_);
  ASSERT_NO_FATAL_FAILURE(StartCommitting(replica));
  EXPECT_EQ(replica->ClosedFromNetwork(&primaryA_), 0);
  EXPECT_EQ(manager_.ReferenceCount(replica), 2);
  port_.inlet.applied.clear();
  auto again = InitOf("orders", 11);
  again->sid = 3;
  ASSERT_EQ(manager_.InitReplica(again.get(), &primaryB_), 0);
  EXPECT_EQ(port_.inlet.Applied(), (std::vector<std::string>{"committed 11", "init 11"}));
  EXPECT_EQ(manager_.ReferenceCount(replica), 1);
  EXPECT_EQ(replica->ClosedFromNetwork(&primaryB_), 0);
  EXPECT_EQ(manager_.HoldsReplica(ZrString("orders")), 0);
}

TEST_F(ManagerTest, OperationsOnlineGoThroughTheInletAndTheRecordShowsThem) {
  config_.Set("servers\\zrserver", "boostReplicationCommunication", "3");
  auto init = InitOf("orders", 10, 42);
  ASSERT_EQ(manager_.InitReplica(init.get(), &primaryA_), 0);
  EXPECT_EQ(primaryA_.options[8], 1u);
  EXPECT_EQ(primaryA_.options[7], 3u);
  ZrReplicaImpl* replica = Replica(primaryA_);
  ZrReplicationStartedOperation started(11, 1);
  ZrReplicationCommittedOperation committed(11, 2);
  EXPECT_EQ(replica->AddOperation(&started), 0);
  EXPECT_EQ(replica->AddOperation(&committed), 0);
  EXPECT_EQ(port_.inlet.Applied(), (std::vector<std::string>{"init 10", "started 11", "committed 11"}));

  ZrReplicaInfoList list;
  ASSERT_EQ(manager_.GetReplicaInfoList(&list), 0);
  ASSERT_EQ(list.GetNum(), 1u);
  ZrReplicaInfo* info = nullptr;
  ASSERT_EQ(list.Get(0, info), 0);
  EXPECT_EQ(info->identifier, 1u);
  EXPECT_EQ(S(info->databaseName), "orders");
  EXPECT_EQ(S(info->physicalName), "<closed>");
  EXPECT_EQ(S(info->logName), "<closed>");
  EXPECT_EQ(info->logSize, 0u);
  EXPECT_EQ(info->loggedTransactions, 0u);
  EXPECT_EQ(info->lastTid, 11u);
  EXPECT_EQ(info->lastSid, 2u);
  EXPECT_EQ(S(info->modeText), "online");
  EXPECT_EQ(S(info->primaryName), "primaryA");
  EXPECT_EQ(info->agentIdentifier, 42u);
  EXPECT_EQ(info->reserved, 0);

  // A failing operation is reported as a replication event of the replica
  // (an asynchronous one leaves its error pending at the inlet).
  port_.inlet.failTid = 12;
  ZrReplicationStartedOperation pending(12, 1);
  EXPECT_EQ(replica->AddOperation(&pending), 0);
  EXPECT_TRUE(port_.Events().empty());
  ZrReplicationCommittedOperation failing(12, 2);
  EXPECT_EQ(replica->AddOperation(&failing), -2654);
  const auto events = port_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].caller, "ZrReplicaImpl::AddOperation");
  EXPECT_EQ(events[0].code, -2654);
}

// The flags of a primary's init: 1, sent from its buffer log, forces the
// inlet's modification stamp to the init's time; 2, written by its
// implicit start of buffering, keeps the inlet's refusal out of the event
// log.
TEST_F(ManagerTest, TheInitsFlagsMarkAnInitFromTheBufferAndOneWithoutEvents) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool refused;
    int result;
    int forced;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"plain", 0, false, 0, 0, {}},
      {"from the buffer", 1, false, 0, 1, {}},
      {"no events", 2, false, 0, 0, {}},
      {"implicit buffering, from the buffer", 3, false, 0, 1, {}},
      {"plain, refused", 0, true, -2654, 0, {"ZrReplicaImpl::AddOperation"}},
      {"from the buffer, refused", 1, true, -2654, 0, {"ZrReplicaImpl::AddOperation"}},
      {"no events, refused", 2, true, -2654, 0, {}},
      {"implicit buffering, from the buffer, refused", 3, true, -2654, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> guard(port_.mutex);
      port_.events.clear();
    }
    port_.inlet.forced = 0;
    port_.inlet.failTid = c.refused ? 10 : 0;
    auto init = InitOf(c.what, 10);
    init->flags = c.flags;
    TestShell shell(server_, "primary");
    EXPECT_EQ(manager_.InitReplica(init.get(), &shell), c.result);
    EXPECT_EQ(port_.inlet.forced, c.forced);
    std::vector<std::string> callers;
    for (const EventNote& event : port_.Events()) callers.push_back(event.caller);
    EXPECT_EQ(callers, c.events);
  }
}

TEST_F(ManagerTest, AnEvolvedDictionaryWithoutConfigurationFailsAndClearsTheRecord) {
  auto first = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(first.get(), &primaryA_), 0);
  ZrReplicaImpl* replica = Replica(primaryA_);
  server_.openAnswers["orders"] = {-2074};
  auto second = InitOf("orders", 20);
  EXPECT_EQ(manager_.InitReplica(second.get(), &primaryB_), -2074);
  EXPECT_EQ(second->replicaState, 3u);
  EXPECT_EQ(primaryB_.linked, nullptr);
  // The replica stays for the first primary, but lists nothing.
  EXPECT_EQ(manager_.ReferenceCount(replica), 1);
  EXPECT_EQ(replica->IsInfoValid(), 0);
  ZrReplicaInfo info;
  EXPECT_EQ(replica->GetInfo(info), zrreplica::kNoInfo);
  ZrReplicaInfoList list;
  ASSERT_EQ(manager_.GetReplicaInfoList(&list), 0);
  EXPECT_EQ(list.GetNum(), 0u);

  // A lone primary's failed init leaves no replica.
  server_.openAnswers["stock"] = {-2074};
  auto lone = InitOf("stock");
  EXPECT_EQ(manager_.InitReplica(lone.get(), &primaryB_), -2074);
  EXPECT_EQ(manager_.HoldsReplica(ZrString("stock")), 0);
}

// The init's answer carries the replica dictionary's modification stamp and
// revision in the fields its reply sends ("schemaModified", "schemaRevision");
// the request's "schemaCreated" is not part of the reply.
TEST_F(ManagerTest, TheInitAnswersTheReplicaDictionarysStampInTheRepliedFields) {
  ZrDateTime dictionaryCreated;
  dictionaryCreated.Now();
  ZrDateTime dictionaryModified = dictionaryCreated;
  dictionaryModified.AddSeconds(30);
  server_.databaseInformation = 0;
  server_.dictionary.time1 = dictionaryCreated;
  server_.dictionary.time2 = dictionaryModified;
  server_.dictionary.version1 = 4;
  server_.tid = 10;
  server_.sid = 1;
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primaryA_), 0);
  const ZrStreamDesc* const* reply = nullptr;
  const ZrStreamDesc* const* request = nullptr;
  ASSERT_EQ(init->StreamDescs(reply, request), 0);
  std::vector<std::string> replied;
  for (const ZrStreamDesc* const* field = reply; *field != nullptr; ++field) replied.push_back((*field)->name);
  EXPECT_EQ(replied, (std::vector<std::string>{"replicaId", "replicaState", "schemaModified", "schemaRevision",
                                               "backupMajor", "backupMinor", "backupIfc", "backupBuild",
                                               "replicaTid", "replicaSid", "replicaModified"}));
  EXPECT_EQ(init->schemaModified.Compare(dictionaryModified), 0);
  EXPECT_EQ(init->schemaRevision, 4);
}

TEST_F(ManagerTest, AReplicaThatDiffersFromThePrimaryIsRefused) {
  struct Case {
    const char* what;
    int createdShift, modifiedShift;
    unsigned long tid, sid;
    int expected;
  };
  const Case cases[] = {
      {"same position", 0, 0, 10, 1, -2074},
      {"other creation", 1, 0, 10, 1, -2618},
      {"other modification", 0, 1, 10, 1, -2619},
      {"other tid", 0, 0, 11, 1, -2654},
      {"other sid", 0, 0, 10, 2, -2654},
  };
  ZrDateTime created;
  created.Now();
  ZrDateTime later = created;
  later.AddSeconds(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto init = InitOf(c.what, 10);
    init->created = created;
    init->modified = created;
    server_.openAnswers[c.what] = {-2074};
    server_.databaseInformation = 0;
    server_.created = c.createdShift != 0 ? later : created;
    server_.modified = c.modifiedShift != 0 ? later : created;
    server_.tid = c.tid;
    server_.sid = c.sid;
    {
      std::lock_guard<std::mutex> guard(port_.mutex);
      port_.events.clear();
    }
    TestShell shell(server_, "primary");
    EXPECT_EQ(manager_.InitReplica(init.get(), &shell), c.expected);
    // The refusal is in the replica's event log, and the database is
    // closed after it.
    const auto events = port_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].caller, "ZrReplicaImpl::HandleInitError");
    EXPECT_EQ(events[0].code, c.expected);
    EXPECT_EQ(events[0].database, c.what);
    EXPECT_EQ(server_.opens, server_.closes);
  }
  EXPECT_EQ(manager_.GetCount(), 0u);

  // A primary's init marked to write no events (its implicit start of
  // buffering) is refused without one; a replica database without an
  // inlet is refused with -2030.
  struct Quiet {
    const char* what;
    uint32_t flags;
    bool noInlet;
    int expected;
    size_t events;
  };
  for (const Quiet& q : {Quiet{"no events", 2, false, -2654, 0}, Quiet{"no inlet", 0, true, ZR_RM_NO_INLET, 1}}) {
    SCOPED_TRACE(q.what);
    {
      std::lock_guard<std::mutex> guard(port_.mutex);
      port_.events.clear();
    }
    auto init = InitOf(q.what, 10);
    init->created = created;
    init->modified = created;
    init->flags = q.flags;
    server_.openAnswers[q.what] = {q.noInlet ? 0 : -2074};
    server_.created = created;
    server_.modified = created;
    server_.tid = 11;
    port_.noInlet = q.noInlet;
    TestShell shell(server_, "primary");
    EXPECT_EQ(manager_.InitReplica(init.get(), &shell), q.expected);
    EXPECT_EQ(port_.Events().size(), q.events);
    EXPECT_EQ(server_.opens, server_.closes);
  }
}

// An evolved replica at the primary's position compares dictionaries
// only when the primary's init names its dictionary with a revision and
// comes from release 9 (9.0 from build 62) or later; the replica's
// dictionary (learnt from its database) is the one asked for.
TEST_F(ManagerTest, AnEvolvedReplicaComparesDictionariesOnlyForAPrimaryThatDescribesItsOwn) {
  struct Case {
    const char* what;
    const char* schema;
    uint16_t revision;
    uint32_t major, minor, build;
    bool compared;
  };
  const Case cases[] = {
      {"current release", "primarydict", 3, 9, 5, 262, true},
      {"release 9.0 build 62", "primarydict", 3, 9, 0, 62, true},
      {"release 9.0 build 61", "primarydict", 3, 9, 0, 61, false},
      {"release 8", "primarydict", 3, 8, 9, 900, false},
      {"release 10", "primarydict", 3, 10, 0, 0, true},
      {"no dictionary name", "", 3, 9, 5, 262, false},
      {"no revision", "primarydict", 0, 9, 5, 262, false},
  };
  ZrDateTime created;
  created.Now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto init = InitOf(c.what, 10);
    init->created = init->modified = created;
    init->schemaName = ZrString(c.schema);
    init->schemaRevision = c.revision;
    init->major = c.major;
    init->minor = c.minor;
    init->build = c.build;
    server_.openAnswers[c.what] = {-2074};
    server_.databaseInformation = 0;
    server_.created = server_.modified = created;
    server_.tid = 10;
    server_.sid = 1;
    TestShell shell(server_, "primary");
    EXPECT_EQ(zrreplica::ComparesDictionaries(*init), c.compared);
    // A dictionary the server cannot give leaves the evolved result.
    EXPECT_EQ(manager_.InitReplica(init.get(), &shell), -2074);
    EXPECT_EQ(shell.dictionariesAsked, c.compared ? std::vector<std::string>{"replicadict"} : std::vector<std::string>{});
  }
}

// What the examination of the primary's dictionary by the replica's makes
// of an evolved replica.
TEST(DictionaryComparison, TheExaminationDecidesTheResult) {
  struct Case {
    int check;
    uint16_t primary, replica;
    int expected;
  };
  const Case cases[] = {
      {-7001, 4, 3, -7001},  // wrong branch
      {-7001, 2, 3, -7001},
      {7000, 4, 3, -2669},   // the replica's is older
      {-2074, 4, 3, -2074},  // evolved: stays
      {-2074, 2, 3, -2074},
      {0, 4, 3, -2671},      // the primary's at least the replica's
      {0, 3, 3, -2671},
      {-2077, 5, 3, -2671},
      {0, 2, 3, -2074},      // the replica's newer: the answer unless 0
      {-2077, 2, 3, -2077},
      {2020, 2, 3, 2020},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrreplica::DictionaryComparison(c.check, c.primary, c.replica, -2074), c.expected)
        << c.check << " " << c.primary << " " << c.replica;
}

TEST_F(ManagerTest, VersioningCallsForAnUnknownIdentifierGive7309) {
  uint32_t total = 0, remaining = 0, state = 0;
  int error = 0;
  EXPECT_EQ(manager_.BeginOnlineVersioning(5, ZrString(), &primaryA_, ZrString(), ZrString(), ZrString()), -7309);
  EXPECT_EQ(manager_.UpdateDatabase(5, &primaryA_, error), -7309);
  EXPECT_EQ(manager_.VersionDatabase(5, &primaryA_, error), -7309);
  EXPECT_EQ(manager_.VersionTransactions(5, &primaryA_, error), -7309);
  EXPECT_EQ(manager_.EndOnlineVersioning(5, &primaryA_, error), -7309);
  EXPECT_EQ(manager_.GetOnlineVersioningProgress(5, total, remaining, error), -7309);
  EXPECT_EQ(manager_.GetOnlineVersioningState(5, state, error), -7309);

  // A known one answers for itself: before any versioning the progress
  // error is -7307 and the state 1.
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primaryA_), 0);
  EXPECT_EQ(manager_.GetOnlineVersioningProgress(1, total, remaining, error), -7307);
  EXPECT_EQ(manager_.GetOnlineVersioningState(1, state, error), 0);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(manager_.ReferenceCount(Replica(primaryA_)), 1);
}

}  // namespace
