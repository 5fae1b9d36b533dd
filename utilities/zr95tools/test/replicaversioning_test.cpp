// The replication administration against two real servers: a primary
// server whose agent replicates the node database to a replica server,
// and the administration of the replica server listing its replicas and
// reading, starting and ending their online versioning through
// ListReplica and ControlReplica.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>

#include "replicapair.h"
#include "zrreplicaadmin.h"

using namespace replicapair;

namespace {

// The replica server's replicas as the administration lists them, and
// the state and progress of the first.
std::string ListAndRead(const TempDir& dir, const std::string& port, const std::string& database) {
  return AsApplication(dir, "administration", [&] {
    ZrOnlineVersioningAdmin admin;
    std::string text = "connect=" + N(admin.Connect(ZrString(("127.0.0.1:_" + port).c_str())));
    ZrReplicaAdministration* replicas = admin.GetAdministration();
    if (replicas == nullptr) return text;
    ZrReplicaInfoList list;
    // (Each call before the text that reads its outputs.)
    int r = replicas->ListReplicas(list);
    text += " list=" + N(r) + ":" + N(list.GetNum());
    uint32_t id = 0;
    for (uint32_t i = 0; i < list.GetNum(); ++i) {
      ZrReplicaInfo* info = nullptr;
      if (list.Get(i, info) != 0 || info == nullptr) continue;
      id = info->identifier;
      text += std::string(" [") + (std::string(info->databaseName.StrGet()) == database ? "db" : "other") + " " +
              info->modeText.StrGet() + " " + info->logName.StrGet() + "]";
    }
    int state = 0, error = 0;
    r = replicas->GetState(id, state, error);
    text += " state=" + N(r) + ":" + N(state) + "," + N(error);
    unsigned long total = 0, remaining = 0;
    text += " progress=" + N(replicas->GetReplicaBufferSize(id, total, remaining, error));
    text += " unknown=" + N(replicas->GetState(id + 100, state, error));
    text += " off=" + N(admin.Disconnect());
    return text;
  });
}

}  // namespace

TEST(ReplicaServer, ListsItsReplicasAndReadsTheirVersioningStateThroughTheAdministration) {
  SKIP_NODE_DATABASE_UNDER_TSAN();
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer);
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  const std::string database = replicaDir / "db";
  // No replica yet: the count 0 and nothing else.
  EXPECT_EQ(ListAndRead(replicaDir, replica.port, database), "connect=0 list=0:0 state=-7309:0,0 progress=-7309 unknown=-7309 off=0");
  EXPECT_EQ(ConfigureReplication(primaryDir, "127.0.0.1:" + replica.port, database, kSynchronousScenario),
            "open=0 add=0 enable=0 close=0");
  ServerChild primary(primaryDir, kPlainServer);
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  Holder holder(primaryDir, primary.port, "holder");
  ASSERT_TRUE(holder.Ready());
  // The replica the primary's open made: online, no versioning log; its
  // versioning has not started (state 1) and has no progress yet.
  EXPECT_EQ(ListAndRead(replicaDir, replica.port, database),
            "connect=0 list=0:1 [db online <closed>] state=0:1,0 progress=-7307 unknown=-7309 off=0")
      << replica.Console();
  EXPECT_EQ(holder.Release(), "open=0 close=0");
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}

namespace {

// The shared dictionary evolves by one revision (a changed class) and the
// primary's database follows it (an update); the copy of the replica
// server does not, so its next opening finds the dictionary evolved. The
// stamps that the clients' class association names follow the dictionary.
std::string EvolveDictionary(const TempDir& dir) {
  return AsApplication(dir, "evolver", [&] {
    AssociateNodes(dir);
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 2, nullptr, 1);
    std::string text = "open=" + N(r);
    if (r != 0) return text;
    ZrAdmin* admin = dict.GetAdmin();
    unsigned short a = 0, b = 0, c = 0;
    ZrDictVersInfo stamps;
    {
      MTXChecker guard("EvolveDictionary", 1, &dict);
      admin->GetVersions(a, b, c);
      ZrRevisionLog entry;
      entry.revision = static_cast<uint16_t>(c + 1);
      entry.previous = c;
      entry.second = ZR_REV_CLASS_CHANGED;
      entry.time = ZrDateTime().Now();
      text += " evolve=" + N(admin->SetVersionsWithLog(a, b, static_cast<unsigned short>(c + 1), &entry, nullptr));
      admin->GetDictVersInfo(stamps);
    }
    text += " close=" + N(dict.Close());
    std::ofstream(dir / "stamps") << Stamp(stamps.time1) << "\n" << Stamp(stamps.time2) << "\n";
    ZrBase db;
    r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Update(ZrString((dir / "db").c_str()), 0, nullptr);
    text += " update=" + N(r);
    db.Disconnect();
    return text;
  });
}

// A local opening of a database for writing, closed again at once.
std::string OpenLocally(const TempDir& dir, const std::string& database) {
  return AsApplication(dir, "probe", [&] {
    AssociateNodes(dir);
    ZrBase db;
    int r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(database.c_str()), 2, nullptr, 0);
    if (r >= 0) db.Close();
    db.Disconnect();
    return N(r);
  });
}

}  // namespace

namespace {

// One call of the replica server's administration on its only replica
// (found by listing), in a process of its own.
template <typename Body>
std::string Administer(const TempDir& dir, const std::string& port, Body body) {
  return AsApplication(dir, "administration", [&] {
    ZrOnlineVersioningAdmin admin;
    const int connected = admin.Connect(ZrString(("127.0.0.1:_" + port).c_str()));
    ZrReplicaAdministration* replicas = admin.GetAdministration();
    if (connected != 0 || replicas == nullptr) return "connect=" + N(connected);
    ZrReplicaInfoList list;
    ZrReplicaInfo* info = nullptr;
    const int listed = replicas->ListReplicas(list);
    if (listed != 0 || list.GetNum() != 1 || list.Get(0, info) != 0 || info == nullptr)
      return "list=" + N(listed) + ":" + N(list.GetNum());
    std::string text = body(*replicas, *info);
    admin.Disconnect();
    return text;
  });
}

std::string StateOf(const TempDir& dir, const std::string& port) {
  return Administer(dir, port, [](ZrReplicaAdministration& replicas, const ZrReplicaInfo& info) {
    int state = 0, error = 0;
    const int r = replicas.GetState(info.identifier, state, error);
    return r != 0 ? "E" + N(r) : N(state);
  });
}

// Until the replica's versioning state is `state` (bounded): the states
// seen on the way.
std::string AwaitState(const TempDir& dir, const std::string& port, const std::string& state) {
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    const std::string now = StateOf(dir, port);
    if (seen.empty() || seen.substr(seen.rfind(' ') + 1) != now) seen += " " + now;
    if (now == state) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen.substr(1);
}

bool HasVersioningLog(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing))
    if (std::strstr(entry->d_name, "versioning") != nullptr) found = true;
  closedir(listing);
  return found;
}

}  // namespace

// The replica server versions its replica online while the primary's
// writers go on: the administration starts it (the replica logs), the
// replica is made again for a primary's next init and, configured with
// "implicitUpdateWithModule", versions itself implicitly on the server's
// versioning client with the test versioning module; the administration
// ends it, and the replica is back online with every transaction.
TEST(ReplicaServer, VersionsItsReplicaOnlineOnTheServersVersioningClientWhileThePrimaryGoesOn) {
  SKIP_NODE_DATABASE_UNDER_TSAN();
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  const std::string database = replicaDir / "db";
  const std::string gate = replicaDir / "gate";
  setenv("ZR_TEST_VERSIONING_GATE", gate.c_str(), 1);
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer + "[databases\\\"" + database +
                                      "\"\\onlineVersioning]\nbehavior = implicitUpdateWithModule\nmodule = " +
                                      ZR_TEST_VERSIONING_MODULE + "\n[servers\\%PORT%]\nverboseMode = 3\n");
  unsetenv("ZR_TEST_VERSIONING_GATE");
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  EXPECT_EQ(ConfigureReplication(primaryDir, "127.0.0.1:" + replica.port, database, kSynchronousScenario),
            "open=0 add=0 enable=0 close=0");
  ServerChild primary(primaryDir, kPlainServer);
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  const int writers = 2;
  const std::string allWritten = "[open=0 failed=0 close=0][open=0 failed=0 close=0]";
  {
    // Online: applied at once.
    Holder holder(primaryDir, primary.port, "holder");
    ASSERT_TRUE(holder.Ready());
    EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2, 0), allWritten) << replica.Console();
    // The administration starts versioning with the configured module: the
    // replica logs into "versioning" from now on. A second start is refused.
    EXPECT_EQ(Administer(replicaDir, replica.port,
                         [](ZrReplicaAdministration& replicas, const ZrReplicaInfo& info) {
                           const ZrString none;
                           std::string text = "begin=" + N(replicas.BeginOnlineVersioning(
                                                              info.identifier, none, none, none, none));
                           text += " again=" + N(replicas.BeginOnlineVersioning(info.identifier, none, none, none,
                                                                                none));
                           return text;
                         }),
              "begin=0 again=-7304")
        << replica.Console();
    EXPECT_TRUE(HasVersioningLog(database));
    EXPECT_EQ(StateOf(replicaDir, replica.port), "2");
    EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2, 1), allWritten) << replica.Console();
    EXPECT_EQ(holder.Release(), "open=0 close=0");
  }
  // Every primary released the replica; the next one's init makes it
  // again, finds the versioning log and starts the versioning thread on
  // the server's versioning client. The module's database versioner holds
  // the thread at state 4 until the gate opens.
  Holder holder(primaryDir, primary.port, "holder2");
  ASSERT_TRUE(holder.Ready());
  for (int i = 0; i < 1500 && !Exists(gate + ".reached"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Exists(gate + ".reached")) << replica.Console();
  EXPECT_EQ(StateOf(replicaDir, replica.port), "4");
  // The writers go on while the database is versioned: logged.
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2, 2), allWritten) << replica.Console();
  std::ofstream(gate) << "";
  // The replay of the log (state 5) waits for more until the end.
  EXPECT_EQ(AwaitState(replicaDir, replica.port, "5"), "5");
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2, 3), allWritten) << replica.Console();
  EXPECT_EQ(Administer(replicaDir, replica.port,
                       [](ZrReplicaAdministration& replicas, const ZrReplicaInfo& info) {
                         int error = 0;
                         const int ended = replicas.EndOnlineVersioning(info.identifier, error);
                         return "end=" + N(ended) + "," + N(error);
                       }),
            "end=0,0")
      << replica.Console();
  EXPECT_EQ(StateOf(replicaDir, replica.port), "6");
  EXPECT_FALSE(HasVersioningLog(database));
  // Online again on an opening of its own: later commits are applied.
  EXPECT_EQ(Administer(replicaDir, replica.port,
                       [](ZrReplicaAdministration&, const ZrReplicaInfo& info) {
                         return std::string(info.modeText.StrGet()) + " " + info.logName.StrGet();
                       }),
            "online <closed>");
  EXPECT_EQ(RunWriters(primaryDir, primary.port, writers, 2, 4), allWritten) << replica.Console();
  EXPECT_EQ(holder.Release(), "open=0 close=0");
  const std::map<std::string, int32_t> ids = ReadIds(IdFiles(primaryDir, writers, 5));
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids), "open=0 mismatches=[] close=0") << replica.Console();
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}
