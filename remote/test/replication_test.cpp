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

namespace {

const uint32_t kSynchronousScenario = 0;
const uint32_t kBufferedScenario = 0xD000000;
const uint32_t kSynchronise = 0x40000;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A copy of the primary's dictionary and database for the replica server.
int CopyNodes(const TempDir& from, const TempDir& to) {
  const std::string command = "cp -a '" + (from / "dict") + "' '" + (from / "db") + "' '" + (from / "stamps") +
                              "' '" + to.path() + "/'";
  if (std::system(command.c_str()) != 0) return -1;
  std::ofstream(to / "made") << "";
  return 0;
}

// Adds the replication agent for the replica server and database to the
// primary's database and enables replication, on the database opened
// locally and exclusively.
std::string ConfigureReplication(const TempDir& dir, const std::string& replicaServer, const std::string& replica,
                                 uint32_t scenario) {
  return AsApplication(dir, "admin", [&] {
    AssociateNodes(dir);
    ZrClassDict dict;
    ZrBase db;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 4, &dict, 0);
    std::string text = "open=" + N(r);
    if (r != 0) return text;
    ZrAdmin* admin = db.GetAdmin();
    ZrReplicatorDesc agent(1);
    agent.SetAgentName(ZrString("replicatorAgent"));
    agent.SetServerName(ZrString(replicaServer.c_str()));
    agent.SetBaseName(ZrString(replica.c_str()));
    agent.SetFlags(scenario);
    {
      MTXChecker guard("ConfigureReplication", 1, &db);
      text += " add=" + N(admin->AddReplicationAgent(agent, 0));
      text += " enable=" + N(admin->EnableReplication());
    }
    text += " close=" + N(db.Close());
    dict.Close();
    return text;
  });
}

// A client's view of a served node database.
struct RemoteNodes {
  ZrClassDict dict;
  ZrBase db;
  int Open(const TempDir& dir, const std::string& port, unsigned short mode) {
    const ZrString server(("127.0.0.1:" + port).c_str());
    int r = dict.Connect(server);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r != 0) return 1000000 + r;
    r = db.Connect(server);
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), mode, &dict, 1);
    return r;
  }
  int Close() {
    const int a = db.Close();
    const int b = dict.Close();
    return a != 0 ? a : b;
  }
};

ZrTransaction* TransactionOf(ZrBase& db) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

// One transaction storing a node of each value; the identifiers with
// their values go into `ids`.
int StoreNodes(ZrBase& db, const std::vector<int32_t>& values, std::map<std::string, int32_t>& ids) {
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return -1;
  int r = transaction->Begin();
  if (r < 0) return 10000 + r;
  std::vector<std::pair<std::string, int32_t>> made;
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    auto* node = new Node(values[i]);
    r = node->Assign(&db, nullptr);
    if (r < 0) r -= 20000;
    if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
    if (r >= 0) made.emplace_back(N(node->GetObjectId().high) + " " + N(node->GetObjectId().low), values[i]);
    node->Forget(nullptr, nullptr);
  }
  if (r < 0) {
    transaction->Abort();
    return r;
  }
  r = transaction->Commit();
  if (r >= 0) ids.insert(made.begin(), made.end());
  return r;
}

// "id value" lines of every node a writer committed.
void WriteIds(const std::string& path, const std::map<std::string, int32_t>& ids) {
  std::ofstream file(path);
  for (const auto& id : ids) file << id.first << " " << id.second << "\n";
}

std::map<std::string, int32_t> ReadIds(const std::vector<std::string>& paths) {
  std::map<std::string, int32_t> ids;
  for (const std::string& path : paths) {
    std::ifstream file(path);
    uint32_t high = 0, low = 0;
    int32_t value = 0;
    while (file >> high >> low >> value) ids[N(high) + " " + N(low)] = value;
  }
  return ids;
}

// The nodes of `ids` loaded by identifier: the identifiers whose value
// differs or that cannot be loaded, with what was found ("" when all
// match).
std::string Mismatches(ZrBase& db, const std::map<std::string, int32_t>& ids) {
  std::string text;
  for (const auto& id : ids) {
    ZrObjId object;
    std::sscanf(id.first.c_str(), "%u %u", &object.high, &object.low);
    ZrOnDemand od(ZrRef(object, 0, ZrClassId(kNodeNumber, 0)), &db);
    ZrObject* loaded = nullptr;
    const int r = od.Get(loaded, nullptr, nullptr, 0);
    if (r != 0 || loaded == nullptr) {
      text += " " + id.first + ":E" + N(r);
      continue;
    }
    const int32_t value = static_cast<Node*>(loaded)->value;
    if (value != id.second) text += " " + id.first + ":" + N(value);
    od.Unget(loaded, nullptr, nullptr);
  }
  return text;
}

// Waits (bounded) until the file exists.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 1500; ++i) {
    if (Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// `writers` processes at once, each committing `transactions`
// transactions of two nodes on the served database; their results, and
// the ids in dir/ids<batch>_<k>. The writers open the database one after
// the other (an open of the dictionary beside the first commits of other
// writers on a replicated database was seen failing with -7001 before the
// stamp reads took the reader lock) and all commit while the others do.
std::string RunWriters(const TempDir& dir, const std::string& port, int writers, int transactions, int batch = 0) {
  std::vector<pid_t> children;
  auto opened = [&](int k) { return dir / ("writer" + N(batch) + "_" + N(k) + ".opened"); };
  for (int k = 0; k < writers; ++k) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string text = AsApplication(dir, "writer" + N(k), [&] {
        AssociateNodes(dir);
        RemoteNodes nodes;
        if (k > 0) AwaitFile(opened(k - 1));
        std::string out = "open=" + N(nodes.Open(dir, port, 2));
        std::ofstream(opened(k)) << "";
        AwaitFile(opened(writers - 1));
        std::map<std::string, int32_t> ids;
        int failed = 0;
        for (int t = 0; t < transactions; ++t) {
          const int32_t base = 100000 * (k + 1) + 1000 * batch + 10 * t;
          if (StoreNodes(nodes.db, {base, base + 1}, ids) < 0) ++failed;
        }
        WriteIds(dir / ("ids" + N(batch) + "_" + N(k)), ids);
        out += " failed=" + N(failed) + " close=" + N(nodes.Close());
        return out;
      });
      std::ofstream(dir / ("writer" + N(k) + ".out")) << text;
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) waitpid(child, nullptr, 0);
  std::string text;
  for (int k = 0; k < writers; ++k) text += "[" + ReadFile(dir / ("writer" + N(k) + ".out")) + "]";
  return text;
}

std::vector<std::string> IdFiles(const TempDir& dir, int writers, int batches = 1) {
  std::vector<std::string> paths;
  for (int batch = 0; batch < batches; ++batch)
    for (int k = 0; k < writers; ++k) paths.push_back(dir / ("ids" + N(batch) + "_" + N(k)));
  return paths;
}

// A reader of the replica server's database: its open, the nodes that do
// not match, its close.
std::string ReadReplica(const TempDir& dir, const std::string& port, const std::map<std::string, int32_t>& ids) {
  return AsApplication(dir, "reader", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port, 1));
    text += " mismatches=[" + Mismatches(nodes.db, ids) + "]";
    text += " close=" + N(nodes.Close());
    return text;
  });
}

// Asks the primary's agent, through a client of the primary server, to
// bring its replica online (the synchronise bit of its flags).
std::string Synchronise(const TempDir& dir, const std::string& port) {
  return AsApplication(dir, "synchroniser", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port, 2));
    ZrAdmin* admin = nodes.db.GetAdmin();
    if (admin == nullptr) return text;
    unsigned long index = 0;
    ZrReplicatorDesc agent(1);
    text += " get=" + N(admin->GetReplicationAgent(index, agent));
    agent.SetFlags(agent.GetFlags() | kSynchronise);
    // Kind 4: a change that the running agent carries out.
    text += " synchronise=" + N(admin->ModReplicationAgent(agent, 4));
    text += " close=" + N(nodes.Close());
    return text;
  });
}

// A client that opens the served database and keeps it open until the
// file `release` appears (bounded wait); its results in `name`.out.
class Holder {
 public:
  Holder(const TempDir& dir, const std::string& port, const std::string& name) : dir_(dir), name_(name) {
    std::remove((dir / (name + ".ready")).c_str());
    pid_ = fork();
    if (pid_ != 0) return;
    const std::string text = AsApplication(dir, name, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string out = "open=" + N(nodes.Open(dir, port, 2));
      std::ofstream(dir / (name + ".ready")) << "";
      for (int i = 0; i < 1500 && !Exists(dir / (name + ".release")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return out + " close=" + N(nodes.Close());
    });
    std::ofstream(dir / (name + ".out")) << text;
    _exit(0);
  }
  ~Holder() { Release(); }
  // Until the client has its database open (bounded).
  bool Ready() const {
    for (int i = 0; i < 1500; ++i) {
      if (Exists(dir_ / (name_ + ".ready"))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Closes and waits for the client; its results.
  std::string Release() {
    if (pid_ <= 0) return result_;
    std::ofstream(dir_ / (name_ + ".release")) << "";
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    result_ = ReadFile(dir_ / (name_ + ".out"));
    return result_;
  }

 private:
  const TempDir& dir_;
  std::string name_;
  pid_t pid_ = -1;
  std::string result_;
};

// An exclusive open of the replica server's database: it succeeds only
// while no replica holds the database open.
std::string OpenExclusively(const TempDir& dir, const std::string& port) {
  return AsApplication(dir, "exclusive", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    const int opened = nodes.Open(dir, port, 4);
    const int closed = opened == 0 ? nodes.Close() : 0;
    return std::string(opened == 0 ? "free" : "held") + (closed != 0 ? " close=" + N(closed) : "");
  });
}

// Adds, reads, changes and removes a replication agent of the served
// database through a client of the server.
std::string AgentsThroughTheServer(const TempDir& dir, const std::string& port) {
  return AsApplication(dir, "agents", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port, 2));
    ZrAdmin* admin = nodes.db.GetAdmin();
    if (admin == nullptr) return text;
    ZrReplicatorDesc agent(1);
    agent.SetAgentName(ZrString("replicatorAgent"));
    agent.SetServerName(ZrString("127.0.0.1:9"));
    agent.SetBaseName(ZrString("copy"));
    agent.SetFlags(kBufferedScenario);
    text += " add=" + N(admin->AddReplicationAgent(agent, 0));
    text += " id=" + N(agent.GetAgentId());
    auto read = [&](unsigned long number) {
      unsigned long index = number;
      ZrReplicatorDesc found(1);
      const int got = admin->GetReplicationAgent(index, found);
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%x", found.GetFlags());
      return " get=" + N(got) + (got < 0 ? std::string()
                                         : " " + std::string(found.GetAgentName().StrGet()) + "@" +
                                               found.GetServerName().StrGet() + "/" + found.GetBaseName().StrGet() +
                                               " " + flags);
    };
    text += read(0);
    agent.SetFlags(kBufferedScenario | 0x100000);
    text += " mod=" + N(admin->ModReplicationAgent(agent, 0));
    text += read(0);
    text += " del=" + N(admin->DelReplicationAgent(agent.GetAgentId(), 0));
    text += read(0);
    text += " close=" + N(nodes.Close());
    return text;
  });
}

const char kReplicaServer[] = "isReplicaDb = 1\n";
const char kAllWritten[] = "[open=0 failed=0 close=0][open=0 failed=0 close=0][open=0 failed=0 close=0]";

}  // namespace

TEST(TwoServers, CommitsOfSeveralWritersReachTheReplicaAndOutliveItsKill) {
  SKIP_NODE_DATABASE_UNDER_TSAN();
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
  SKIP_NODE_DATABASE_UNDER_TSAN();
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
  SKIP_NODE_DATABASE_UNDER_TSAN();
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
  SKIP_NODE_DATABASE_UNDER_TSAN();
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
  SKIP_NODE_DATABASE_UNDER_TSAN();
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
  SKIP_NODE_DATABASE_UNDER_TSAN();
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
  SKIP_NODE_DATABASE_UNDER_TSAN();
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
