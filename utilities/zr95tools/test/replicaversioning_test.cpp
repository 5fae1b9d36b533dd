// The replication administration against two real servers: a primary
// server whose agent replicates the node database to a replica server,
// and the administration of the replica server listing its replicas and
// reading, starting and ending their online versioning through
// ListReplica and ControlReplica.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>

#include "replicapair.h"
#include "textnodes.h"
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

// The copy of the replica server names the primary's dictionary file;
// it names its own copy from now on, so that the two servers never work
// on one dictionary file. The change keeps the copy's modification stamp,
// which must stay the primary's for the replica's first init.
std::string OwnDictionary(const TempDir& dir) {
  return AsApplication(dir, "repoint", [&] {
    AssociateNodes(dir);
    ZrClassDict dict;
    ZrBase db;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 4, &dict, 0);
    std::string text = "open=" + N(r);
    if (r != 0) return text;
    ZrString name, server;
    ZrDateTime created;
    {
      MTXChecker guard("OwnDictionary", 1, &db);
      r = db.GetAdmin()->PreventTidSidModChange(1);
      if (r == 0) r = db.GetAdmin()->GetDBDictionary(name, server, created);
      if (r == 0) r = db.GetAdmin()->SetDBDictionary(ZrString((dir / "dict").c_str()), server, created);
    }
    text += " own=" + N(r) + " close=" + N(db.Close());
    dict.Close();
    return text;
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

// Until the replica's versioning state is `state` (bounded): the last
// state read.
std::string AwaitState(const TempDir& dir, const std::string& port, const std::string& state) {
  std::string now;
  for (int i = 0; i < 100; ++i) {
    now = StateOf(dir, port);
    if (now == state) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return now;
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

namespace {

// A client of the primary server that opens the served database once and
// keeps it open, committing a batch of two transactions of two nodes on
// each request, until it is released; its identifiers per batch in
// "<name>.ids<batch>", its results in "<name>.out".
class Committer {
 public:
  // Its batches are numbered from `first` on.
  Committer(const TempDir& dir, const std::string& port, const std::string& name, int first)
      : dir_(dir), name_(name) {
    pid_ = fork();
    if (pid_ != 0) return;
    const std::string text = AsApplication(dir, name, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string out = "open=" + N(nodes.Open(dir, port, 2));
      std::ofstream(Path("ready")) << "";
      for (int batch = first; batch < first + 10; ++batch) {
        while (!Exists(Path("go" + N(batch))) && !Exists(Path("release")))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Exists(Path("go" + N(batch)))) break;
        std::map<std::string, int32_t> ids;
        int failed = 0;
        for (int t = 0; t < 2; ++t) {
          const int32_t base = 1000 * (batch + 1) + 10 * t + (name == "second" ? 500 : 0);
          if (StoreNodes(nodes.db, {base, base + 1}, ids) < 0) ++failed;
        }
        WriteIds(Path("ids" + N(batch)), ids);
        // Written whole under another name first: the test reads the file
        // as soon as it is there.
        std::ofstream(Path("part" + N(batch))) << "failed=" << failed;
        std::rename(Path("part" + N(batch)).c_str(), Path("done" + N(batch)).c_str());
      }
      return out + " close=" + N(nodes.Close());
    });
    std::ofstream(Path("out")) << text;
    _exit(0);
  }
  ~Committer() { Release(); }
  bool Ready() const { return AwaitFile(Path("ready")); }
  // One batch: its result ("failed=<count>"), or "<none>" when the
  // committer did not answer.
  std::string Commit(int batch) {
    std::ofstream(Path("go" + N(batch))) << "";
    if (!AwaitFile(Path("done" + N(batch)))) return "<none>";
    return ReadFile(Path("done" + N(batch)));
  }
  std::string IdFile(int batch) const { return Path("ids" + N(batch)); }
  std::string Release() {
    if (pid_ <= 0) return result_;
    std::ofstream(Path("release")) << "";
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    result_ = ReadFile(Path("out"));
    return result_;
  }

 private:
  std::string Path(const std::string& what) const { return dir_ / (name_ + "." + what); }

  const TempDir& dir_;
  std::string name_;
  pid_t pid_ = -1;
  std::string result_;
};

// A client process of its own that opens the primary's served database and
// closes it again, as a writer started per batch would.
std::string OpenAndClose(const TempDir& dir, const std::string& port, const std::string& name) {
  return AsApplication(dir, name, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    const std::string out = "open=" + N(nodes.Open(dir, port, 2));
    return out + " close=" + N(nodes.Close());
  });
}

}  // namespace

// The replica server versions its replica online while the primary's
// client goes on committing: the administration starts it (the replica
// logs), the replica is made again for the primary's next init and,
// configured with "implicitUpdateWithModule", versions itself implicitly
// on the server's versioning client with the test versioning module; the
// administration ends it, and the replica is back online with every
// transaction.
TEST(ReplicaServer, VersionsItsReplicaOnlineOnTheServersVersioningClientWhileThePrimaryGoesOn) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  // The repointing closes the copy in a later second than the primary's
  // last close, so a stamp it rewrote would differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(OwnDictionary(replicaDir), "open=0 own=0 close=0");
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
  std::vector<std::string> idFiles;
  {
    // Online: applied at once.
    Committer first(primaryDir, primary.port, "first", 0);
    ASSERT_TRUE(first.Ready());
    EXPECT_EQ(first.Commit(0), "failed=0") << replica.Console();
    // The administration starts versioning with the configured module (a
    // module the configuration does not name is refused): the replica logs
    // into "versioning" from now on. A second start is refused.
    EXPECT_EQ(Administer(replicaDir, replica.port,
                         [](ZrReplicaAdministration& replicas, const ZrReplicaInfo& info) {
                           const ZrString none;
                           const int other = replicas.BeginOnlineVersioning(info.identifier, none,
                                                                            ZrString("zrother"), none, none);
                           const int begun = replicas.BeginOnlineVersioning(info.identifier, none, none, none, none);
                           const int again = replicas.BeginOnlineVersioning(info.identifier, none, none, none, none);
                           return "other=" + N(other) + " begin=" + N(begun) + " again=" + N(again);
                         }),
              "other=-7300 begin=0 again=-7304")
        << replica.Console();
    EXPECT_TRUE(HasVersioningLog(database));
    EXPECT_EQ(StateOf(replicaDir, replica.port), "2");
    EXPECT_EQ(first.Commit(1), "failed=0") << replica.Console() << "\n---\n" << primary.Console();
    // Another client opens the database beside the committer's commits
    // while the replica logs.
    EXPECT_EQ(OpenAndClose(primaryDir, primary.port, "logging"), "open=0 close=0") << primary.Console();
    EXPECT_EQ(first.Release(), "open=0 close=0");
    idFiles = {first.IdFile(0), first.IdFile(1)};
  }
  // The primary released the replica; its next init makes it again, finds
  // the versioning log and starts the versioning thread on the server's
  // versioning client. The module's database versioner holds the thread
  // at state 4 until the gate opens.
  Committer second(primaryDir, primary.port, "second", 2);
  ASSERT_TRUE(second.Ready());
  EXPECT_TRUE(AwaitFile(gate + ".reached")) << replica.Console();
  EXPECT_EQ(StateOf(replicaDir, replica.port), "4");
  // The primary goes on while the database is versioned: logged.
  EXPECT_EQ(second.Commit(2), "failed=0") << replica.Console() << "\n---\n" << primary.Console();
  EXPECT_EQ(OpenAndClose(primaryDir, primary.port, "versioning"), "open=0 close=0") << primary.Console();
  std::ofstream(gate) << "";
  // The replay of the log (state 5) waits for more until the end.
  EXPECT_EQ(AwaitState(replicaDir, replica.port, "5"), "5");
  EXPECT_EQ(second.Commit(3), "failed=0") << replica.Console() << "\n---\n" << primary.Console();
  EXPECT_EQ(OpenAndClose(primaryDir, primary.port, "replaying"), "open=0 close=0") << primary.Console();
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
  EXPECT_EQ(second.Commit(4), "failed=0") << replica.Console() << "\n---\n" << primary.Console();
  EXPECT_EQ(OpenAndClose(primaryDir, primary.port, "online"), "open=0 close=0") << primary.Console();
  EXPECT_EQ(second.Release(), "open=0 close=0");
  for (int batch = 2; batch <= 4; ++batch) idFiles.push_back(second.IdFile(batch));
  const std::map<std::string, int32_t> ids = ReadIds(idFiles);
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids), "open=0 mismatches=[] close=0") << replica.Console();
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}

namespace {

// The replica server's dictionary gets a new revision: the node class
// with a second member. The replica database still records
// the revision it was made with, so its next open finds the dictionary
// evolved.
std::string EvolveDictionary(const TempDir& dir) {
  return AsApplication(dir, "evolve", [&] {
    AssociateNodes(dir);
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 4, nullptr, 0);
    std::string text = "open=" + N(r);
    if (r != 0) return text;
    text += " begin=" + N(dict.BeginModify());
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("Node"));
    auto* value = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    value->SetName(ZrString("value"));
    value->SetTypeId(kZrTypeLong);
    desc->AppendMember(value);
    auto* weight = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    weight->SetName(ZrString("weight"));
    weight->SetTypeId(kZrTypeLong);
    desc->AppendMember(weight);
    for (const char* name : {"byValue"}) {
      auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
      key->SetMemberName(ZrString("value"));
      auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
      definition->SetClassName(ZrString("Node"));
      definition->SetIndexName(ZrString(name));
      definition->AppendIdxEntry(key);
      auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
      index->SetIndexName(ZrString(name));
      index->SetDesc(definition);
      desc->AppendIdxDesc(index);
    }
    unsigned short flags = 0;
    text += " add=" + N(dict.AddDesc(desc, flags, 0, nullptr));
    text += " end=" + N(dict.EndModify());
    text += " close=" + N(dict.Close());
    return text;
  });
}

}  // namespace

// A replica whose server's dictionary evolved, configured with
// "implicitUpdateWithModule": the primary's init finds it evolved, the
// replica logs and versions itself implicitly on the server's versioning
// client (updated, versioned by the test module, the logged transactions
// replayed) while the primary goes on committing; ended by the
// administration, the log is gone, the replica is online again and holds
// every transaction.
TEST(ReplicaServer, AnEvolvedReplicaIsUpdatedAndVersionedImplicitlyWhileThePrimaryGoesOn) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(OwnDictionary(replicaDir), "open=0 own=0 close=0");
  ASSERT_EQ(EvolveDictionary(replicaDir), "open=0 begin=0 add=2020 end=0 close=0");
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
  // Enabling replication sends the primary's first init: the replica is
  // evolved, so it logs, is updated, and starts versioning implicitly
  // (7301); the database versioner holds the thread at state 4 until the
  // gate opens.
  ASSERT_TRUE(AwaitFile(gate + ".reached")) << replica.Console();
  EXPECT_NE(replica.Console().find("[rpl init -> 7301]"), std::string::npos) << replica.Console();
  ServerChild primary(primaryDir, kPlainServer);
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  // The primary's clients go on; their init is logged.
  Committer writer(primaryDir, primary.port, "first", 0);
  ASSERT_TRUE(writer.Ready());
  EXPECT_EQ(StateOf(replicaDir, replica.port), "4");
  EXPECT_TRUE(HasVersioningLog(database));
  EXPECT_EQ(Administer(replicaDir, replica.port,
                       [](ZrReplicaAdministration&, const ZrReplicaInfo& info) {
                         return std::string(info.modeText.StrGet());
                       }),
            "logging");
  EXPECT_EQ(writer.Commit(0), "failed=0") << replica.Console() << "\n---\n" << primary.Console();
  std::ofstream(gate) << "";
  EXPECT_EQ(AwaitState(replicaDir, replica.port, "5"), "5") << replica.Console();
  EXPECT_EQ(writer.Commit(1), "failed=0") << replica.Console() << "\n---\n" << primary.Console();
  // The replay waits for the primary whose init it logged; it ends once
  // that primary has gone.
  EXPECT_EQ(writer.Release(), "open=0 close=0");
  EXPECT_EQ(Administer(replicaDir, replica.port,
                       [](ZrReplicaAdministration& replicas, const ZrReplicaInfo& info) {
                         int error = 0;
                         const int ended = replicas.EndOnlineVersioning(info.identifier, error);
                         return "end=" + N(ended) + "," + N(error);
                       }),
            "end=0,0")
      << replica.Console();
  // Finished, the log is gone, and with it the replica that nobody holds
  // any more.
  EXPECT_FALSE(HasVersioningLog(database));
  EXPECT_EQ(StateOf(replicaDir, replica.port), "list=0:0");
  // The primary's next opening makes it again, online.
  Committer next(primaryDir, primary.port, "second", 2);
  ASSERT_TRUE(next.Ready());
  EXPECT_EQ(next.Commit(2), "failed=0") << replica.Console() << "\n---\n" << primary.Console();
  EXPECT_EQ(next.Release(), "open=0 close=0") << replica.Console();
  const std::map<std::string, int32_t> ids = ReadIds({writer.IdFile(0), writer.IdFile(1), next.IdFile(2)});
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(ReadReplica(replicaDir, replica.port, ids), "open=0 mismatches=[] close=0") << replica.Console();
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
  // The replica database was updated to its dictionary's new revision: it
  // opens for writing again, which the evolved one refused.
  EXPECT_EQ(AsApplication(replicaDir, "after", [&] {
              ZrClassDict dict;
              ZrBase db;
              int r = dict.Connect(ZrString("LOCAL"));
              if (r == 0) r = dict.Open(ZrString((replicaDir / "dict").c_str()), 1, nullptr, 0);
              if (r == 0) r = db.Connect(ZrString("LOCAL"));
              if (r == 0) r = db.Open(ZrString(database.c_str()), 2, &dict, 0);
              std::string text = "open=" + N(r);
              if (r == 0) text += " close=" + N(db.Close());
              dict.Close();
              return text;
            }),
            "open=0 close=0");
}

// A served database whose dictionary evolved: a reader opens it, read-only
// as a local open in mode 1 does, and a writer is refused with -2074 until
// the database is updated; the reader's opening does not let a writer in.
TEST(ReplicaServer, AReaderOpensAServedDatabaseWhoseDictionaryEvolved) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ASSERT_EQ(EvolveDictionary(dir), "open=0 begin=0 add=2020 end=0 close=0");
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string out = AsApplication(dir, "reader", [&] {
    AssociateNodes(dir);
    std::string text;
    for (unsigned short mode : {2, 1, 2}) {
      RemoteNodes nodes;
      const int opened = nodes.Open(dir, server.port, mode);
      text += "mode" + N(mode) + "=" + N(opened) + " ";
      if (opened == 0 && mode == 1) {
        // A writer beside the reader is still refused.
        RemoteNodes writer;
        text += "writer=" + N(writer.Open(dir, server.port, 2)) + " ";
        writer.Close();
        text += "close=" + N(nodes.Close()) + " ";
      }
    }
    return text;
  });
  EXPECT_EQ(out, "mode2=-2074 mode1=0 writer=-2074 close=0 mode2=-2074 ") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// The primary's administration over a replica on a replica server: the
// added replica takes "replicatorAgent" for an empty kind and is listed,
// it is read through the replica server and matches the primary, and mode
// 3 is refused.
TEST(ReplicaServer, ThePrimarysAdministrationAddsAndChecksAReplicaOnTheReplicaServer) {
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer);
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  const std::string database = replicaDir / "db";
  const std::string out = AsApplication(primaryDir, "primaryadmin", [&] {
    AssociateNodes(primaryDir);
    ZrClassDict dict;
    ZrBase db;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((primaryDir / "dict").c_str()), 1, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString((primaryDir / "db").c_str()), 4, &dict, 0);
    std::string text = "open=" + N(r);
    if (r != 0) return text;
    ZrPrimaryDatabaseAdmin admin;
    admin.UseBase(&db);
    ZrReplicatorDesc desc(1);
    desc.SetServerName(ZrString(("127.0.0.1:" + replica.port).c_str()));
    desc.SetBaseName(ZrString(database.c_str()));
    desc.SetFlags(kSynchronousScenario);
    text += " add=" + N(admin.AddReplica(desc, ZrAddReplicaOnline));
    text += std::string(" kind=") + desc.GetAgentName().StrGet();
    text += " reenable=" + N(admin.ReEnableReplication());
    unsigned short count = 0;
    admin.ClearReplicaDatabaseInfo();
    const int counted = admin.GetNumberOfReplica(count);
    text += " count=" + N(counted) + ":" + N(count);
    ZrReplicaDatabaseInfo* info = nullptr;
    text += " info=" + N(admin.GetReplicaDatabaseInfo(0, info));
    if (info != nullptr) {
      text += std::string(" base=") + (std::string(info->GetBaseName().StrGet()) == database ? "replica" : "other");
      // The replica's root block, read through the replica server, equals
      // the primary's: a clean check that leaves the status alone.
      const ZrDatabaseInfo* read = nullptr;
      text += " retrieve=" + N(info->RetrieveDatabaseInfo(read, 1));
      int status = 0;
      unsigned long tolerated = 0;
      const int checked = info->CheckStatus(status, tolerated);
      text += " check=" + N(checked) + ":" + N(status);
    }
    text += " mode3=" + N(admin.AddReplica(desc, static_cast<ZrAddReplicaMode>(3)));
    admin.ReleaseBase();
    text += " close=" + N(db.Close());
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "open=0 add=0 kind=replicatorAgent reenable=0 count=0:1 info=0 base=replica retrieve=0 check=0:0 mode3=-2002 "
            "close=0")
      << replica.Console();
  EXPECT_EQ(replica.Stop(), 0);
}

// The changes of a primary reach a replica whose versioning starts, runs
// and ends while they arrive: batches of stores, updates of the indexed
// value and of the record's size, deletes (one of a node stored in the
// same transaction) and an aborted transaction, applied online, logged
// once the administration started the versioning, logged while the
// database is versioned, replayed, and applied online after the end;
// every node is then found on the replica by identifier and through the
// index once with its last committed value and text, the deleted and
// aborted ones gone.
TEST(ReplicaServer, ChangesAroundAnOnlineVersioningReachTheReplicaByIdentifierAndThroughTheIndex) {
  using namespace textnodes;
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareTextNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(OwnDictionary(replicaDir), "open=0 own=0 close=0");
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
  {
    Holder first(primaryDir, primary.port, "first");
    ASSERT_TRUE(first.Ready());
    EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 1), kBatchDone) << replica.Console();
    EXPECT_EQ(Administer(replicaDir, replica.port,
                         [](ZrReplicaAdministration& replicas, const ZrReplicaInfo& info) {
                           const ZrString none;
                           return "begin=" + N(replicas.BeginOnlineVersioning(info.identifier, none, none, none, none));
                         }),
              "begin=0")
        << replica.Console();
    EXPECT_EQ(StateOf(replicaDir, replica.port), "2");
    EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 2), kBatchDone) << replica.Console() << "\n---\n"
                                                                      << primary.Console();
    EXPECT_EQ(first.Release(), "open=0 close=0");
  }
  // The next init finds the versioning log and starts the versioning
  // thread, held at state 4 until the gate opens.
  Holder second(primaryDir, primary.port, "second");
  ASSERT_TRUE(second.Ready());
  EXPECT_TRUE(AwaitFile(gate + ".reached")) << replica.Console();
  EXPECT_EQ(StateOf(replicaDir, replica.port), "4");
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 3), kBatchDone) << replica.Console() << "\n---\n"
                                                                    << primary.Console();
  std::ofstream(gate) << "";
  EXPECT_EQ(AwaitState(replicaDir, replica.port, "5"), "5");
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 4), kBatchDone) << replica.Console() << "\n---\n"
                                                                    << primary.Console();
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
  EXPECT_EQ(ChangeBatch(primaryDir, primary.port, 5), kBatchDone) << replica.Console() << "\n---\n"
                                                                    << primary.Console();
  EXPECT_EQ(second.Release(), "open=0 close=0");
  EXPECT_EQ(CompareNodes(replicaDir, replica.port, primaryDir), Compared(primaryDir)) << replica.Console();
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}
