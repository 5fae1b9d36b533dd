// Two servers replicating the node database, for the tests of the
// communication library and of the replication administration: the
// primary's database with its replication agent, a copy for the replica
// server, writers and readers in processes of their own, and clients that
// hold the served database or ask the agent to synchronise.
#ifndef REPLICAPAIR_H
#define REPLICAPAIR_H

#include <chrono>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "bucketdb.h"
#include "noderoad.h"
#include "zrchecker.h"
#include "zrondemand.h"
#include "zrrepldesc.h"

namespace replicapair {

using namespace bucketdb;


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

// A primary's database that replicates in the buffered scenario to a copy
// of it, served by a replica server whose port stays held until it comes
// up, so that no other server takes it meanwhile. `made` holds the results
// of the copy and of the configuration.
struct BufferedPair {
  TempDir primaryDir, replicaDir;
  std::string replicaPort = HoldFreePair();
  std::string replicaServer = "127.0.0.1:" + replicaPort;
  // The agent's buffer log inside the primary's database directory.
  std::string bufferLog = primaryDir / ("db/replication_" + replicaServer + "_1");
  std::string made;
  BufferedPair() {
    made = PrepareNodes(primaryDir);
    made += " copy=" + N(CopyNodes(primaryDir, replicaDir));
    made += " " + ConfigureReplication(primaryDir, replicaServer, replicaDir / "db", kBufferedScenario);
  }
};
const char kBufferedPairMade[] = "0 copy=0 open=0 add=0 enable=0 close=0";

// The dictionary alone for the replica server's readers; the replica
// database itself is made by the agent.
int CopyDictionary(const TempDir& from, const TempDir& to) {
  const std::string command = "cp -a '" + (from / "dict") + "' '" + (from / "stamps") + "' '" + to.path() + "/'";
  if (std::system(command.c_str()) != 0) return -1;
  std::ofstream(to / "made") << "";
  return 0;
}

// Switches recovery and replication on for the primary's database, opened
// locally and exclusively, and adds the agent with the creation of its
// replica (type 6): the agent copies the database to the replica server
// while it stays open.
std::string CreateReplicaThroughTheAgent(const TempDir& dir, const std::string& replicaServer,
                                         const std::string& replica, uint32_t scenario) {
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
    text += " recovery=" + N(db.EnableRecovery());
    ZrReplicatorDesc agent(1);
    agent.SetAgentName(ZrString("replicatorAgent"));
    agent.SetServerName(ZrString(replicaServer.c_str()));
    agent.SetBaseName(ZrString(replica.c_str()));
    agent.SetFlags(scenario);
    {
      MTXChecker guard("CreateReplicaThroughTheAgent", 1, &db);
      text += " enable=" + N(admin->EnableReplication());
      text += " add=" + N(admin->AddReplicationAgent(agent, 6));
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
  int Open(const TempDir& dir, const std::string& port, unsigned short mode, const std::string& name = "db") {
    const ZrString server(("127.0.0.1:" + port).c_str());
    int r = dict.Connect(server);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r != 0) return 1000000 + r;
    r = db.Connect(server);
    if (r == 0) r = db.Open(ZrString((dir / name).c_str()), mode, &dict, 1);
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
  if (r < 0) return r - 10000;  // a failed begin, marked and still a failure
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
    std::sscanf(id.first.c_str(), "%hu %u", &object.high, &object.low);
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

// A reader of the replica server's database (`name` in `dir`): its open,
// the nodes that do not match, its close.
std::string ReadReplica(const TempDir& dir, const std::string& port, const std::map<std::string, int32_t>& ids,
                        const std::string& name = "db") {
  return AsApplication(dir, "reader", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port, 1, name));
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


}  // namespace replicapair

#endif
