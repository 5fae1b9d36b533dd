// Replication between two real servers: a primary server over the node
// database, whose database is configured with the replication agent of
// the replication module, and a replica server over a copy of it, whose
// replica manager module applies what the primary sends. Writers commit
// on the primary in processes of their own; a reader of the replica
// server loads the same objects.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sys/stat.h>

#include "bucketdb.h"
#include "noderoad.h"
#include "zrservershell.h"
#include "zrchecker.h"
#include "zrondemand.h"
#include "zrrepldesc.h"

using namespace bucketdb;

#include "replicapair.h"

using namespace replicapair;


TEST(TwoServers, CommitsOfSeveralWritersReachTheReplicaAndOutliveItsKill) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  auto replica = std::make_unique<ServerChild>(replicaDir, std::string(kReplicaServer) + kPlainServer +
                                                              "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(replica->Ready()) << replica->Console();
  EXPECT_EQ(ConfigureReplication(primaryDir, "127.0.0.1:" + replica->port, replicaDir / "db", kSynchronousScenario),
            "open=0 add=0 enable=0 close=0")
      << replica->Console();
  ServerChild primary(primaryDir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  const int writers = 3;
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 5), kAllWritten)
      << primary.Console() << "\n---\n" << replica->Console();
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(primaryDir, writers));
  EXPECT_EQ(ids.size(), 30u);
  EXPECT_EQ(ReadReplica(replicaDir, replica->port, ids), "open=0 mismatches=[] close=0") << replica->Console();
  // Every transaction applied before a SIGKILL of the replica server is
  // still there after its restart.
  EXPECT_EQ(replica->Kill(), 128 + SIGKILL);
  replica = std::make_unique<ServerChild>(replicaDir, std::string(kReplicaServer) + kPlainServer);
  ASSERT_TRUE(replica->Ready()) << replica->Console();
  EXPECT_EQ(ReadReplica(replicaDir, replica->port, ids), "open=0 mismatches=[] close=0") << replica->Console();
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica->Stop(), 0);
}

TEST(TwoServers, ABufferingPrimaryBringsTheRestartedReplicaOnlineOnASynchroniseRequest) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  // The replica server is down: the buffered agent keeps every change in
  // its buffer log inside the database's directory.
  const std::string replicaPort = FreePair();
  const std::string replicaServer = "127.0.0.1:" + replicaPort;
  EXPECT_EQ(ConfigureReplication(primaryDir, replicaServer, replicaDir / "db", kBufferedScenario),
            "open=0 add=0 enable=0 close=0");
  const std::string bufferLog = primaryDir / ("db/replication_" + replicaServer + "_1");
  EXPECT_TRUE(Exists(bufferLog));
  ServerChild primary(primaryDir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  const int writers = 3;
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 4), kAllWritten) << primary.Console();
  std::map<std::string, int32_t> ids = ReadIds(IdFiles(primaryDir, writers));
  EXPECT_EQ(ids.size(), 24u);
  // The replica server comes up where the agent knows it; the synchronise
  // request sends the buffer and the replica is online: later commits
  // reach it directly, and the buffer log is gone.
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer, replicaPort);
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  EXPECT_EQ(Synchronise(primaryDir, primary.port), "open=0 get=0 synchronise=0 close=0")
      << primary.Console() << "\n---\n" << replica.Console();
  EXPECT_FALSE(Exists(bufferLog));
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2, 1), kAllWritten) << primary.Console();
  ids = ReadIds(IdFiles(primaryDir, writers, 2));
  EXPECT_EQ(ids.size(), 36u);
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids), "open=0 mismatches=[] close=0")
      << primary.Console() << "\n---\n" << replica.Console();
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}

TEST(TwoServers, TwoPrimariesOfOneDatabaseShareTheReplicaUntilBothReleasedIt) {
  TempDir firstDir, secondDir, replicaDir;
  ASSERT_EQ(PrepareNodes(firstDir), "0");
  ASSERT_EQ(CopyNodes(firstDir, replicaDir), 0);
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  EXPECT_EQ(ConfigureReplication(firstDir, "127.0.0.1:" + replica.port, replicaDir / "db", kSynchronousScenario),
            "open=0 add=0 enable=0 close=0");
  // The second primary holds the same database, agent included.
  ASSERT_EQ(CopyNodes(firstDir, secondDir), 0);
  const std::string config = std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n";
  ServerChild first(firstDir, config), second(secondDir, config);
  ASSERT_TRUE(first.Ready()) << first.Console();
  ASSERT_TRUE(second.Ready()) << second.Console();
  EXPECT_EQ(OpenExclusively(replicaDir, replica.port), "free");
  // The second primary's database is opened and stays open: its replica
  // is made. The first primary's writers join it.
  Holder holder(secondDir, second.port, "holder");
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(OpenExclusively(replicaDir, replica.port), "held");
  const int writers = 2;
  EXPECT_EQ(RunWriters(firstDir, first.port, writers, 3), "[open=0 failed=0 close=0][open=0 failed=0 close=0]")
      << first.Console() << "\n---\n" << replica.Console();
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(firstDir, writers));
  EXPECT_EQ(ids.size(), 12u);
  // The first primary closed its database and released the replica; the
  // second still holds it, and only its release ends the replica.
  EXPECT_EQ(OpenExclusively(replicaDir, replica.port), "held") << replica.Console();
  EXPECT_EQ(holder.Release(), "open=0 close=0");
  EXPECT_EQ(OpenExclusively(replicaDir, replica.port), "free") << replica.Console();
  // What the first primary committed is on the replica. (A reader joining
  // the replica's own opening would meet the dictionary that the copied
  // database names, the first primary's, not the replica directory's.)
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids), "open=0 mismatches=[] close=0") << replica.Console();
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}

// Clients of one server take their object identifiers in blocks from the
// server: two writers never store under the same identifier, so every
// object of each is found with its own value afterwards.
TEST(ServedIdentifiers, WritersOfOneServerStoreUnderIdentifiersOfTheirOwn) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  EXPECT_EQ(RunWriters(dir, server.port, 3, 2), kAllWritten) << server.Console();
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(dir, 3));
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(ReadReplica(dir, server.port, ids), "open=0 mismatches=[] close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// The server administration's replication agent requests (0x3203 to
// 0x3206) on a database that does not replicate yet.
TEST(ServedReplicationAgents, AddReadChangeAndRemoveThroughTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  EXPECT_EQ(AgentsThroughTheServer(dir, server.port),
            "open=0 add=0 id=1 get=0 replicatorAgent@127.0.0.1:9/copy 0xd000000 mod=0"
            " get=0 replicatorAgent@127.0.0.1:9/copy 0xd100000 del=0 get=-2002 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// The replica calls of the server's administration shell: without a client
// behind the shell (a versioning thread's shell) there is nothing to open,
// link or tune; a shell of a client without a replica answers -2670.
TEST(ReplicaShell, CallsWithoutAClientAndWithoutAReplica) {
  ZrRealServerAdminShell shell(nullptr, nullptr);
  ZrClientDBEntry* entry = reinterpret_cast<ZrClientDBEntry*>(&shell);
  ZrString dictionary;
  ZrTransaction* transaction = reinterpret_cast<ZrTransaction*>(&shell);
  ZrReplica* replica = reinterpret_cast<ZrReplica*>(&shell);
  struct Row {
    const char* call;
    int result;
  };
  const Row rows[] = {
      {"OpenReplicaDB", shell.OpenReplicaDB(ZrString("db"), nullptr, entry, 0, 516, dictionary)},
      {"CloseReplicaDB", shell.CloseReplicaDB(entry)},
      {"RegisterReplicaTxn", shell.RegisterReplicaTxn(transaction, nullptr, 0xC0000030)},
      {"SetReplica", shell.SetReplica(nullptr)},
      {"SetConnectionOption", shell.SetConnectionOption(8, 1)},
      {"GetReplica", shell.GetReplica(replica)},
  };
  const int expected[] = {-2999, -2999, -2999, -2999, -2999, -2670};
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) EXPECT_EQ(rows[i].result, expected[i]) << rows[i].call;
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(transaction, nullptr);
  EXPECT_EQ(replica, nullptr);
  EXPECT_EQ(shell.GetReplicaBase(nullptr), nullptr);
  // A request that reaches the replication operations outside a client's
  // worker comes from no peer.
  EXPECT_EQ(shell.CheckReplicationPeer(), -2310);
  ZrServerAdminShell* versioning = shell.CreateServerAdminShellWith(nullptr);
  ASSERT_NE(versioning, nullptr);
  ZrClient* client = reinterpret_cast<ZrClient*>(&shell);
  EXPECT_EQ(versioning->GetClient(client), 0);
  EXPECT_EQ(client, nullptr);
  delete versioning;
}

// The connection of a primary that dies ends on the replica server, and
// the replica it held is released with it.
TEST(TwoServers, TheReplicaOfAPrimaryServerKilledWhileOnlineIsReleased) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer);
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  EXPECT_EQ(ConfigureReplication(primaryDir, "127.0.0.1:" + replica.port, replicaDir / "db", kSynchronousScenario),
            "open=0 add=0 enable=0 close=0");
  auto primary = std::make_unique<ServerChild>(primaryDir, kPlainServer);
  ASSERT_TRUE(primary->Ready()) << primary->Console();
  Holder holder(primaryDir, primary->port, "holder");
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(OpenExclusively(replicaDir, replica.port), "held");
  EXPECT_EQ(primary->Kill(), 128 + SIGKILL);
  // The replica server sees the connection end when it reads from it; the
  // exclusive open is tried until then (bounded).
  std::string state;
  for (int attempt = 0; attempt < 100 && (state = OpenExclusively(replicaDir, replica.port)) != "free"; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(state, "free") << replica.Console();
  holder.Release();
  EXPECT_EQ(replica.Stop(), 0);
}

// A replica server takes replication only into databases its own
// configuration marks as replicas ("isReplicaDb"): an init for another
// database is refused and nothing reaches it.
TEST(TwoServers, AReplicaServerRefusesADatabaseItsConfigurationDoesNotMarkAsReplica) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  ServerChild replica(replicaDir, kPlainServer);
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  EXPECT_EQ(ConfigureReplication(primaryDir, "127.0.0.1:" + replica.port, replicaDir / "db", kSynchronousScenario),
            "open=0 add=0 enable=-2040 close=0");
  EXPECT_EQ(OpenExclusively(replicaDir, replica.port), "free");
  EXPECT_EQ(replica.Stop(), 0);
}
