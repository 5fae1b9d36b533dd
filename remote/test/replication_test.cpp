// Replication between two real servers: a primary server over the node
// database, whose database is configured with the replication agent of
// the replication module, and a replica server over a copy of it (made by
// hand, or by the agent's creation of the replica), whose replica manager
// module applies what the primary sends. Writers commit
// on the primary in processes of their own; a reader of the replica
// server loads the same objects.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bucketdb.h"
#include "noderoad.h"
#include "zrservershell.h"
#include "zrcallbk.h"
#include "zrchecker.h"
#include "zrcomfac.h"
#include "zrconfig.h"
#include "zrinform.h"
#include "zrondemand.h"
#include "zropqueue.h"
#include "zrrepldesc.h"

using namespace bucketdb;

#include "replicapair.h"
#include "tbheader.h"
#include "textnodes.h"

using namespace textnodes;

using namespace replicapair;


TEST(TwoServers, CommitsOfSeveralWritersReachTheReplicaAndOutliveItsKill) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyDictionary(primaryDir, replicaDir), 0);
  auto replica = std::make_unique<ServerChild>(replicaDir, std::string(kReplicaServer) + kPlainServer +
                                                              "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(replica->Ready()) << replica->Console();
  const std::string config = std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n";
  const int writers = 3;
  // Nodes committed before replication: the agent's copy carries them.
  {
    ServerChild primary(primaryDir, config);
    ASSERT_TRUE(primary.Ready()) << primary.Console();
    EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2), kAllWritten) << primary.Console();
    EXPECT_EQ(primary.Stop(), 0);
  }
  // The agent creates the replica database on the replica server from the
  // primary's files; no file of the primary is copied by hand.
  EXPECT_FALSE(Exists(replicaDir / "db"));
  EXPECT_EQ(CreateReplicaThroughTheAgent(primaryDir, "127.0.0.1:" + replica->port, replicaDir / "db",
                                         kSynchronousScenario),
            "open=0 recovery=0 enable=0 add=0 close=0")
      << replica->Console();
  EXPECT_TRUE(Exists(replicaDir / "db"));
  ServerChild primary(primaryDir, config);
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 5, 1), kAllWritten)
      << primary.Console() << "\n---\n" << replica->Console();
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(primaryDir, writers, 2));
  EXPECT_EQ(ids.size(), 42u);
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
  // The replica server is down: the buffered agent keeps every change in
  // its buffer log inside the database's directory.
  BufferedPair pair;
  ASSERT_EQ(pair.made, kBufferedPairMade);
  const TempDir& primaryDir = pair.primaryDir;
  const TempDir& replicaDir = pair.replicaDir;
  const std::string& replicaPort = pair.replicaPort;
  const std::string& bufferLog = pair.bufferLog;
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

// A synchronisation ends the agent's buffering for good: when the database
// is opened again its agent replicates online, and when the replica server
// is killed under it the commits go to the buffer, which the next
// synchronisation brings to the restarted replica. (The stored descriptor
// had kept the bits of buffering and synchronising, so the reopened agent
// was closed at the replica's loss, the commits never reached the replica
// and every later synchronisation was refused with -2654.)
TEST(TwoServers, AReplicaKilledAfterASynchronisationGetsTheCommitsOfItsAbsenceFromTheNextOne) {
  BufferedPair pair;
  ASSERT_EQ(pair.made, kBufferedPairMade);
  const std::string replicaConfig = std::string(kReplicaServer) + kPlainServer;
  auto replica = std::make_unique<ServerChild>(pair.replicaDir, replicaConfig, pair.replicaPort);
  ASSERT_TRUE(replica->Ready()) << replica->Console();
  ServerChild primary(pair.primaryDir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  EXPECT_EQ(Synchronise(pair.primaryDir, primary.port), "open=0 get=0 synchronise=0 close=0") << primary.Console();
  EXPECT_FALSE(Exists(pair.bufferLog));
  const int writers = 3;
  EXPECT_EQ(RunWriters(pair.primaryDir, primary.port, writers, 2), kAllWritten) << primary.Console();
  // The database opened again and held; the replica server goes, and the
  // writers commit while it is away.
  Holder holder(pair.primaryDir, primary.port, "holder");
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(replica->Kill(), 128 + SIGKILL);
  EXPECT_EQ(RunWriters(pair.primaryDir, primary.port, writers, 3, 1), kAllWritten) << primary.Console();
  EXPECT_EQ(primary.Console().find("disabled."), std::string::npos) << primary.Console();
  EXPECT_TRUE(Exists(pair.bufferLog));
  replica = std::make_unique<ServerChild>(pair.replicaDir, replicaConfig, pair.replicaPort);
  ASSERT_TRUE(replica->Ready()) << replica->Console();
  EXPECT_EQ(Synchronise(pair.primaryDir, primary.port), "open=0 get=0 synchronise=0 close=0")
      << primary.Console() << "\n---\n" << replica->Console();
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(pair.primaryDir, writers, 2));
  EXPECT_EQ(ids.size(), 30u);
  EXPECT_EQ(ReadReplica(pair.replicaDir, replica->port, ids), "open=0 mismatches=[] close=0")
      << primary.Console() << "\n---\n" << replica->Console();
  EXPECT_EQ(holder.Release(), "open=0 close=0");
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica->Stop(), 0);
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

// A backup begun through the server goes to the directory its request
// names: an ordinary connection names none outside the database
// directory (an absolute path is refused, and no file is made there; such
// a request once put the backup files wherever it said), the server's
// superuser connection may.
TEST(ServedReplicationAgents, AnOrdinaryConnectionPutsNoBackupOutsideTheDatabaseDirectory) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  auto begin = [&](const std::string& port, const std::string& backup) {
    return AsApplication(dir, "agents", [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port, 2));
      const int begun = nodes.db.BeginIncrementalBackup(ZrString(backup.c_str()));
      text += " begin=" + N(begun);
      if (begun == 0) text += " end=" + N(nodes.db.EndIncrementalBackup());
      text += " close=" + N(nodes.Close());
      return text;
    });
  };
  const std::string superuser = std::to_string(std::stoi(server.port) + 1);
  // Each request before the files are looked at.
  std::string out = begin(server.port, dir / "outside");
  out += " | made " + N(Exists(dir / "backup/outside"));
  out += " | superuser " + begin(superuser, dir / "outside");
  out += " | made " + N(Exists(dir / "backup/outside/f0000000.zrd"));
  EXPECT_EQ(out,
            "open=0 begin=-2031 close=0 | made 0"
            " | superuser open=0 begin=0 end=0 close=0 | made 1")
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

// The mark may name the database alone, by its logical name: the init names
// the database, the changes of the stream that follows name none and reach
// the replica the init made. (They were refused, -2040, while the primary's
// writers went on committing, and nothing reached the replica.)
TEST(TwoServers, AReplicaServerTakesTheStreamIntoTheDatabaseItsConfigurationMarks) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  const std::string marked = std::string("[databases\\copy]\nname = ") + (replicaDir / "db") + "\nisReplicaDb = 1\n";
  ServerChild replica(replicaDir, std::string(kPlainServer) + marked + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  EXPECT_EQ(ConfigureReplication(primaryDir, "127.0.0.1:" + replica.port, "copy", kSynchronousScenario),
            "open=0 add=0 enable=0 close=0");
  ServerChild primary(primaryDir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  const int writers = 2;
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 3), "[open=0 failed=0 close=0][open=0 failed=0 close=0]")
      << primary.Console();
  EXPECT_EQ(primary.Stop(), 0);
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(primaryDir, writers));
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids), "open=0 mismatches=[] close=0") << replica.Console();
  EXPECT_EQ(replica.Stop(), 0);
}


namespace {

// The target of a replica creation: the states it is given and the
// pending init it is asked to send, in order; it asks to stop when told.
class RecordingTarget : public ZrReplicatorTargetInterface {
 public:
  explicit RecordingTarget(int stop) : stop_(stop) {}
  int SetState(int state) override {
    calls += " state" + N(state);
    return 0;
  }
  int SendPendingInit() override {
    calls += " init";
    return 0;
  }
  int IsStopRequested() override { return stop_; }
  std::string calls;

 private:
  int stop_;
};

class RecordingProgress : public ZrActionCallback {
 public:
  int ActionPending(int percent) override {
    reports += " " + N(percent);
    return 0;
  }
  std::string reports;
};

class RecordingMessages : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    texts += std::string("[") + (information.text.StrGet() != nullptr ? information.text.StrGet() : "") + "]";
    return 0;
  }
  std::string texts;
};

}  // namespace

namespace {

// "same" when both database directories hold byte for byte the same data
// and index blocks, else the first file that differs. Each file's header
// area is its own: it carries the stamp of its last physical write.
std::string CompareDatabaseFiles(const std::string& left, const std::string& right) {
  for (const char* file : {"/objects.dat", "/objects.idx"}) {
    std::ifstream a(left + file, std::ios::binary), b(right + file, std::ios::binary);
    const std::string x((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string y((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    if (x.size() <= TB_HEADER_AREA || x.size() != y.size() ||
        x.compare(TB_HEADER_AREA, std::string::npos, y, TB_HEADER_AREA, std::string::npos) != 0)
      return std::string(file + 1) + " differs";
  }
  return "same";
}

}  // namespace

// The client's copy of a local database into a new replica on a server,
// called the way the agent calls it: in chunks of 128 KB the node
// database's files make four chunks, the first chunk of the data file is
// held back and sent last; the target buffers from the moment the files
// are in external backup mode. A primary without recovery cannot enter
// backup mode, and a stop asked during the transfer ends it: either way
// the replica that was opened is deleted again.
TEST(ReplicaCreation, ReportsProgressAndStatesAndDeletesAFailedCopy) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  // The replicas go by logical names that the server maps: a client may
  // delete no database named by an absolute path.
  std::string mapping;
  for (const char* name : {"copy", "norecovery", "stopped"})
    mapping += std::string("[databases\\") + name + "]\nname = " + (replicaDir / name) + "\n";
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer + mapping +
                                      "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  struct Case {
    const char* name;
    bool recovery;
    int stop;
    const char* expected;
  };
  const Case cases[] = {
      {"copy", true, 0,
       "created=0 progress= 0 9 10 30 50 70 72 target= state3 init messages=[Database in external backup mode]"
       "[Before end external backup][After end external backup][After closing replica database] nice=10 same files=11"},
      {"norecovery", false, 0,
       "created=-2257 progress= 0 9 target= state6 state6 messages=[Database in external backup mode]"
       "[Before end external backup][After end external backup][After closing replica database] nice=10 files=00"},
      {"stopped", true, 1,
       "created=-2655 progress= 0 9 10 target= state3 init state6 messages=[Database in external backup mode]"
       "[Before end external backup][After end external backup][After closing replica database] nice=10 files=00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string replicaName = replicaDir / c.name;
    const std::string text = AsApplication(primaryDir, "creator", [&] {
      AssociateNodes(primaryDir);
      ZrConfig* config = ZrBase::ZARN()->GetConfig();
      config->Set(ZrString("addReplicaChunkInKB"), static_cast<int32_t>(128));
      config->Set(ZrString("addReplicaSleepMilliSecs"), static_cast<int32_t>(0));
      config->Set(ZrString("addReplicaVerbose"), static_cast<unsigned short>(1));
      config->Set(ZrString("addReplicaThreadPriority"), static_cast<int32_t>(-2));
      ZrClassDict dict;
      ZrBase db, replicaBase;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString((primaryDir / "dict").c_str()), 1, nullptr, 1);
      if (r == 0) r = db.Connect(ZrString("LOCAL"));
      if (r == 0) r = db.Open(ZrString((primaryDir / "db").c_str()), 4, &dict, 0);
      if (r == 0 && c.recovery) r = db.EnableRecovery();
      if (r == 0) r = replicaBase.Connect(ZrString(("127.0.0.1:" + replica.port).c_str()));
      if (r != 0) return "setup=" + N(r);
      ZrReplicatorDesc description(1);
      description.SetBaseName(ZrString(c.name));
      ZrParameterSet parameters;
      parameters.Set(ZrString("suppressFullInit"), ZrString("1"));
      RecordingTarget target(c.stop);
      RecordingProgress progress;
      RecordingMessages messages;
      const int created = replicaBase.GetBaseConnection()->CreateReplica(&db, &description, &parameters, &progress,
                                                                         &messages, &target);
      // The lowest priority is the thread's nice value 10.
      const int niceAfter = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      std::string out = "created=" + N(created) + " progress=" + progress.reports + " target=" + target.calls +
                        " messages=" + messages.texts + " nice=" + N(niceAfter);
      // The replica the server closed again holds the source's files.
      if (created == 0) out += " " + CompareDatabaseFiles(primaryDir / "db", replicaName);
      if (c.recovery) db.DisableRecovery();
      replicaBase.Disconnect();
      db.Close();
      dict.Close();
      return out;
    });
    EXPECT_EQ(text + " files=" + N(Exists(replicaName + "/objects.dat")) + N(Exists(replicaName + "/objects.idx")),
              c.expected)
        << replica.Console();
  }
  EXPECT_EQ(replica.Stop(), 0);
}

// A primary that replicates already gets a second replica created by the
// agent on the same server: the copy carries the first replica's agent,
// which the replica's first opens switch off, and both replicas take the
// commits that follow. (The second copy was refused with -2656, a replica
// that replicates itself, and deleted again.)
TEST(TwoServers, ASecondReplicaCreatedThroughTheAgentTakesTheCommitsLikeTheFirst) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyDictionary(primaryDir, replicaDir), 0);
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  const std::string server = "127.0.0.1:" + replica.port;
  EXPECT_EQ(CreateReplicaThroughTheAgent(primaryDir, server, replicaDir / "db", kSynchronousScenario),
            "open=0 recovery=0 enable=0 add=0 close=0")
      << replica.Console();
  // Recovery and replication are on already.
  EXPECT_EQ(CreateReplicaThroughTheAgent(primaryDir, server, replicaDir / "db2", kSynchronousScenario),
            "open=0 recovery=-2258 enable=-2650 add=0 close=0")
      << replica.Console();
  ServerChild primary(primaryDir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  const int writers = 3;
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2), kAllWritten)
      << primary.Console() << "\n---\n" << replica.Console();
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(primaryDir, writers));
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids), "open=0 mismatches=[] close=0") << replica.Console();
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids, "db2"), "open=0 mismatches=[] close=0") << replica.Console();
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}

// The round trip of a buffered primary: batches of stores, updates of the
// indexed value and of the record's size (one node twice in a
// transaction), deletes (one of a node stored in the same transaction) and
// an aborted transaction, first into the primary's buffer while the
// replica server is down and sent by the synchronisation, then online,
// then into the buffer again while the replica server is stopped, then
// online after the next synchronisation. After each phase every node is
// compared by identifier and through the index: each live one found once
// with its last committed value and text, the deleted and aborted ones
// gone.
TEST(TwoServers, EveryCommittedChangeReachesTheReplicaByIdentifierAndThroughTheIndex) {
  TextNodePair pair;
  ASSERT_EQ(pair.made, kBufferedPairMade);
  const TempDir& primaryDir = pair.primaryDir;
  const TempDir& replicaDir = pair.replicaDir;
  const std::string replicaConfig = std::string(kReplicaServer) + kPlainServer;
  ServerChild primary(primaryDir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 1), kBatchDone) << primary.Console();
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 2), kBatchDone) << primary.Console();
  EXPECT_TRUE(Exists(pair.bufferLog));
  EXPECT_EQ(CompareNodes(primaryDir, primary.port, primaryDir), Compared(primaryDir)) << primary.Console();

  auto replica = std::make_unique<ServerChild>(replicaDir, replicaConfig, pair.replicaPort);
  ASSERT_TRUE(replica->Ready()) << replica->Console();
  EXPECT_EQ(Synchronise(primaryDir, primary.port), "open=0 get=0 synchronise=0 close=0")
      << primary.Console() << "\n---\n" << replica->Console();
  EXPECT_FALSE(Exists(pair.bufferLog));
  EXPECT_EQ(CompareNodes(replicaDir, replica->port, primaryDir), Compared(primaryDir))
      << primary.Console() << "\n---\n" << replica->Console();
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 3), kBatchDone) << primary.Console();
  EXPECT_EQ(CompareNodes(replicaDir, replica->port, primaryDir), Compared(primaryDir))
      << primary.Console() << "\n---\n" << replica->Console();

  // The replica server stops between two batches; the primary, held open,
  // buffers the next one, which the synchronisation after the restart
  // brings: nothing twice, nothing skipped.
  Holder holder(primaryDir, primary.port, "holder");
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(replica->Stop(), 0);
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 4), kBatchDone) << primary.Console();
  EXPECT_TRUE(Exists(pair.bufferLog));
  replica = std::make_unique<ServerChild>(replicaDir, replicaConfig, pair.replicaPort);
  ASSERT_TRUE(replica->Ready()) << replica->Console();
  EXPECT_EQ(Synchronise(primaryDir, primary.port), "open=0 get=0 synchronise=0 close=0")
      << primary.Console() << "\n---\n" << replica->Console();
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 5), kBatchDone) << primary.Console();
  EXPECT_EQ(CompareNodes(replicaDir, replica->port, primaryDir), Compared(primaryDir))
      << primary.Console() << "\n---\n" << replica->Console();
  EXPECT_EQ(CompareNodes(primaryDir, primary.port, primaryDir), Compared(primaryDir)) << primary.Console();
  EXPECT_EQ(holder.Release(), "open=0 close=0");
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica->Stop(), 0);
}
