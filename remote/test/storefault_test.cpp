// The store road with the server's file calls failed in turn: a client
// process commits new, changed and deleted nodes through a main server in a
// process of its own, while the nth call of a kind on one of the served
// database's files fails in the server. The client's answer must match what
// the database holds afterwards, once the server ended as usual and once
// after a power loss played back in the server (the writes it never synced
// undone, the process gone without closing anything). And a commit stands
// when the power fails while the server closes the database after it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bksport.h"
#include "bucketdb.h"
#include "noderoad.h"
#include "sanitizers.h"
#include "serverchild.h"
#include "zrondemand.h"

using namespace bucketdb;

namespace {

const char kServerConfig[] =
    "enableNativeAuth = 0\n[debug]\niAmZarnObjectServer = 1\n[servers\\%PORT%]\nverboseMode = 0\n";

// The line channel between a client process and the server process: the
// client asks, a thread of the server answers. Made afresh for each server.
class FaultChannel {
 public:
  FaultChannel() {
    if (pipe(ask_) != 0 || pipe(answer_) != 0) ask_[0] = ask_[1] = answer_[0] = answer_[1] = -1;
  }
  ~FaultChannel() {
    for (int fd : {ask_[0], ask_[1], answer_[0], answer_[1]})
      if (fd >= 0) close(fd);
  }
  // In the server's process: answers the questions on a thread of its own.
  //   "arm <kind> <n> <file>": records the writes from now on and fails the
  //     nth call of the kind on the file (none for n 0); "ok".
  //   "met": "1" when the fault was met, else "0"; the fault is disarmed.
  //   "stall <n>": the nth sync from now on waits (until the power
  //     fails); "ok".
  //   "held": "1" while a sync waits in the stall, else "0".
  //   "power": the power fails (every later call fails, the writes not
  //     synced are undone) while the process goes on; "ok".
  //   "exit": ends the process at once.
  //   "lose": the power fails and the process ends at once.
  void Serve() {
    close(ask_[1]);
    close(answer_[0]);
    ask_[1] = answer_[0] = -1;
    std::thread([this] {
      for (std::string line; Line(ask_[0], line);) {
        if (line.rfind("arm ", 0) == 0) {
          int kind = 0, n = 0;
          char file[64] = {0};
          std::sscanf(line.c_str() + 4, "%d %d %63s", &kind, &n, file);
          bksport::RecordWrites(true);
          if (n > 0) bksport::InjectFaultOnFile(static_cast<bksport::Call>(kind), n, bksport::Fault::kFail, EIO, file);
          Say(answer_[1], "ok");
        } else if (line == "met") {
          const bool met = bksport::LastFaultMet() != bksport::Call::kAny;
          bksport::ClearFaults();
          Say(answer_[1], met ? "1" : "0");
        } else if (line == "end") {
          ::kill(getpid(), SIGINT);
          Say(answer_[1], "ok");
        } else if (line.rfind("stall ", 0) == 0) {
          bksport::InjectFault(bksport::Call::kSync, std::atoi(line.c_str() + 6), bksport::Fault::kStall, 60000);
          Say(answer_[1], "ok");
        } else if (line == "held") {
          Say(answer_[1], bksport::Stalled() > 0 ? "1" : "0");
        } else if (line == "power") {
          bksport::LosePower();
          Say(answer_[1], "ok");
        } else if (line == "exit") {
          _exit(0);
        } else if (line == "lose") {
          // The server's workers go on meanwhile (the client's leaving
          // ends its work, which closes the database): no call of theirs
          // counts after the loss.
          bksport::LosePower();
          _exit(0);
        }
      }
    }).detach();
  }
  // In the test's process once the server runs: only the server answers.
  void ServerStarted() {
    close(answer_[1]);
    answer_[1] = -1;
  }
  // In a client's process: the server's answer, "" when it is gone.
  std::string Ask(const std::string& question) {
    Say(ask_[1], question);
    std::string line;
    return Line(answer_[0], line) ? line : "";
  }
  // In a client's process: tells the server to lose its power and end, or
  // only to end, without waiting for anything.
  void Lose() { Say(ask_[1], "lose"); }
  void Exit() { Say(ask_[1], "exit"); }

 private:
  static void Say(int fd, const std::string& text) {
    const std::string line = text + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
  }
  static bool Line(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (read(fd, &c, 1) == 1) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }
  int ask_[2];
  int answer_[2];
};

// An application's runtime in a child of the test, as AsApplication, that
// is left to the child's end instead of being taken down: its end waits for
// threads that are all done by then.
template <typename Body>
std::string AsShortApplication(const TempDir& dir, const std::string& name, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / (name + ".cfg")) << "";
    setenv("ZRINIFILE", (dir / (name + ".cfg")).c_str(), 1);
    if (InitZARN(ZrSingleTransaction, name.c_str(), 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ___ZrCommContext(1);
    return body();
  });
}

ZrTransaction* TransactionOf(NodeSession& nodes) {
  ZrTransactionResource* resource = nodes.db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

ZrRef NodeRef(const ZrObjId& id) { return ZrRef(id, 0, ZrClassId(kNodeNumber, 0)); }

// Loads the node of `id`, gives it the value and stores it again.
int ChangeValue(ZrBase& db, const ZrObjId& id, int32_t value) {
  ZrOnDemand od(NodeRef(id), &db);
  ZrObject* object = nullptr;
  int r = od.Get(object, nullptr, nullptr, 0);
  if (r != 0 || object == nullptr) return r != 0 ? r : -1;
  static_cast<Node*>(object)->value = value;
  r = object->Store(FLAT, nullptr, nullptr);
  od.Unget(object, nullptr, nullptr);
  return r;
}

// The nodes before the road: values 1 to 4, their identifiers in "ids".
const std::vector<int32_t> kBefore = {1, 2, 3, 4};
const char kBeforeText[] = "1,2,3,4";
// The road stores 5 and 6, makes 1 and 2 into 11 and 12 and deletes 3.
const char kAfterText[] = "4,5,6,11,12";

// The road in one transaction: its commit's answer, or the first failing
// step's.
int Road(NodeSession& nodes, const std::vector<ZrObjId>& ids) {
  ZrTransaction* transaction = TransactionOf(nodes);
  if (transaction == nullptr || nodes.db.GetAdmin() == nullptr || ids.size() != kBefore.size()) return -1;
  int r = transaction->Begin();
  std::vector<ZrObjId> made;
  if (r >= 0) r = StoreHere(nodes.db, {5, 6}, made);
  if (r >= 0) r = ChangeValue(nodes.db, ids[0], 11);
  if (r >= 0) r = ChangeValue(nodes.db, ids[1], 12);
  if (r >= 0) {
    ZrBucket* bucket = nullptr;
    ZrRef gone = NodeRef(ids[2]);
    r = nodes.db.GetAdmin()->Delete(gone, FLAT, nullptr, nullptr, 0, bucket);
  }
  if (r < 0) {
    transaction->Abort();
    return r;
  }
  return transaction->Commit();
}

class NodeExtent : public ZrAllSet {
 public:
  NodeExtent(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return NodeClass(); }
};

std::string Join(const std::vector<int32_t>& values) {
  std::string text;
  for (int32_t v : values) text += (text.empty() ? "" : ",") + N(v);
  return text;
}

// The database opened locally: the values of its nodes in ascending order,
// or what is wrong with it (it does not open, the index order does not hold
// the same nodes, the check finds damage).
std::string LocalState(const TempDir& dir) {
  return AsShortApplication(dir, "reader", [&] {
    AssociateNodes(dir);
    NodeSession nodes;
    int r = nodes.OpenAt(dir, "LOCAL");
    if (r != 0) return "unopened " + N(r);
    ZrBase& db = nodes.db;
    std::vector<int32_t> stored, indexed;
    ZrTransaction transaction;
    r = transaction.RegisterResource(&db, nullptr, nullptr);
    if (r == 0 && transaction.Begin() >= 0) {
      NodeExtent extent(&db, &transaction);
      ZrObject* object = nullptr;
      for (r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        stored.push_back(static_cast<Node*>(object)->value);
        extent.Unget(object, nullptr, nullptr);
      }
      const int walked = r;
      r = extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0));
      for (r = r != 0 ? r : extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        indexed.push_back(static_cast<Node*>(object)->value);
        extent.Unget(object, nullptr, nullptr);
      }
      if (walked != r) r = -1;
      transaction.Abort();
    }
    std::sort(stored.begin(), stored.end());
    std::string text = Join(stored);
    if (Join(indexed) != text) text += " indexed " + Join(indexed) + " walk " + N(r);
    const int check = db.DatabaseCheck(nullptr);
    if (check != 0) text += " check " + N(check);
    nodes.Close();
    return text;
  });
}

// Opens the node database in its directory locally and switches its
// recovery on: 0 or the failing code.
std::string EnableRecoveryOf(const TempDir& dir) {
  return AsApplication(dir, "keeper", [&] {
    AssociateNodes(dir);
    NodeSession nodes;
    int r = nodes.OpenAt(dir, "LOCAL");
    if (r == 0) r = nodes.db.EnableRecovery();
    const int closed = nodes.Close();
    return N(r != 0 ? r : closed);
  });
}

// The served database with the nodes before the road, with its recovery on
// or off, made once and copied for each run.
const TempDir& Template(bool recovery) {
  static TempDir made[2];
  static bool ready[2] = {false, false};
  const TempDir& dir = made[recovery];
  if (ready[recovery]) return dir;
  ready[recovery] = true;
  std::string prepared = PrepareNodes(dir);
  if (prepared == "0" && recovery) prepared = EnableRecoveryOf(dir);
  if (prepared == "0") {
    ServerChild server(dir, kServerConfig);
    prepared = AsApplication(dir, [&] {
      AssociateNodes(dir);
      NodeSession nodes;
      int r = nodes.Open(dir, server.port);
      std::vector<ZrObjId> ids;
      ZrTransaction* transaction = TransactionOf(nodes);
      if (r == 0 && transaction != nullptr) {
        r = transaction->Begin();
        if (r >= 0) r = StoreHere(nodes.db, kBefore, ids);
        r = r >= 0 ? transaction->Commit() : r;
      }
      std::ofstream file(dir / "ids");
      for (const ZrObjId& id : ids) file << id.high << " " << id.low << "\n";
      const int closed = nodes.Close();
      return N(r != 0 ? r : closed);
    });
    if (server.Stop() != 0) prepared += " stop";
  }
  if (prepared != "0") ADD_FAILURE() << "the served nodes were not made: " << prepared;
  std::filesystem::remove(dir / "console.txt");
  return dir;
}

// One run: a fresh copy of the nodes, a server over them with the nth call
// of `kind` on `file` failed during `body` (none for n 0), and what the
// database holds afterwards. `body` runs in a client process and says what
// its answers were; `lose` ends the server with a power loss after it.
struct Outcome {
  std::string client;  // what the client said, "" when it said nothing
  std::string closed;  // the answer of the client's close, and what its process added
  bool met = false;    // the fault was met
  std::string state;   // LocalState afterwards
  std::string server;  // "" when the server ended well, else what went wrong
};

using ClientBody = std::function<std::string(NodeSession&, const std::vector<ZrObjId>&)>;

Outcome RunOnce(bool recovery, bksport::Call kind, int n, const char* file, bool lose, const ClientBody& body,
                bool armBeforeOpen = false) {
  Outcome run;
  TempDir dir;
  std::filesystem::copy(Template(recovery).path(), dir.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  FaultChannel channel;
  ServerChild server(dir, kServerConfig, std::string(), [&] { channel.Serve(); });
  channel.ServerStarted();
  if (!server.Ready()) {
    run.server = "unready";
    return run;
  }
  // "<answers> met=<0|1> close=<code>", and what the child added.
  const std::string out = AsShortApplication(dir, "client", [&] {
    AssociateNodes(dir);
    const std::vector<ZrObjId> ids = ReadNodeIds(dir / "ids");
    const std::string arm = "arm " + N(static_cast<int>(kind)) + " " + N(n) + " " + file;
    if (armBeforeOpen && channel.Ask(arm) != "ok") return std::string("unarmed");
    NodeSession nodes;
    const int opened = nodes.Open(dir, server.port);
    if (!armBeforeOpen && channel.Ask(arm) != "ok") return std::string("unarmed");
    std::string text = opened != 0 ? "open " + N(opened) : body(nodes, ids);
    if (lose) {
      text += " met=" + channel.Ask("met");
      channel.Lose();
      return text;
    }
    const int closed = nodes.Close();
    text += " met=" + channel.Ask("met") + " close=" + N(closed);
    channel.Ask("end");
    return text;
  });
  const size_t met = out.find(" met=");
  run.client = out.substr(0, met);
  if (met != std::string::npos) {
    run.met = out.compare(met, 6, " met=1") == 0;
    const size_t close = out.find(" close=", met);
    if (close == std::string::npos) run.client += out.substr(std::min(out.size(), met + 6));
    if (close != std::string::npos) run.closed = out.substr(close + 7);
  }
  // A server asked to end looks at the request between its waits for a
  // connection: a connection made and dropped ends the wait.
  std::atomic<bool> ended{false};
  std::thread knock([&] {
    while (!lose && !ended) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(std::stoi(server.port)));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0) {
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const int status = server.Wait();
  ended = true;
  knock.join();
  if (status != 0) run.server = "status " + N(status);
  run.state = LocalState(dir);
  return run;
}

// One run of the road committed through the server, which then closes the
// database for the client; the nth sync after the commit waits, and the
// power fails while it does, the close going on meanwhile. The client
// says the commit's answer, then " held" when the close met the sync, else
// " closed".
Outcome LoseDuringClose(int n) {
  Outcome run;
  TempDir dir;
  std::filesystem::copy(Template(true).path(), dir.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  FaultChannel channel;
  ServerChild server(dir, kServerConfig, std::string(), [&] { channel.Serve(); });
  channel.ServerStarted();
  if (!server.Ready()) {
    run.server = "unready";
    return run;
  }
  run.client = AsShortApplication(dir, "client", [&] {
    AssociateNodes(dir);
    const std::vector<ZrObjId> ids = ReadNodeIds(dir / "ids");
    NodeSession nodes;
    const int opened = nodes.Open(dir, server.port);
    if (opened != 0) return "open " + N(opened);
    if (channel.Ask("arm 0 0 none") != "ok") return std::string("unarmed");
    std::string text = N(Road(nodes, ids));
    if (channel.Ask("stall " + N(n)) != "ok") return std::string("unstalled");
    // A sync held in the stall waits until the power fails: a close that
    // ends met none.
    std::atomic<bool> closed{false};
    std::atomic<bool> held{false};
    std::thread power([&] {
      while (!closed && !held) {
        if (channel.Ask("held") == "1") held = channel.Ask("power") == "ok";
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    nodes.Close();
    closed = true;
    power.join();
    channel.Exit();
    return text + (held ? " held" : " closed");
  });
  run.met = run.client.find(" held") != std::string::npos;
  const int status = server.Wait();
  if (status != 0) run.server = " status " + N(status);
  run.state = LocalState(dir);
  return run;
}

struct Kind {
  bksport::Call call;
  const char* name;
};
// The calls on a descriptor of the file (its open is none).
const std::vector<Kind> kKinds = {{bksport::Call::kRead, "read"},
                                  {bksport::Call::kWrite, "write"},
                                  {bksport::Call::kSync, "sync"},
                                  {bksport::Call::kSize, "size"},
                                  {bksport::Call::kReserve, "reserve"}};
const char kRecoveryFile[] = "data0000.rcy";
const char* const kFiles[] = {"objects.dat", "objects.idx", kRecoveryFile};

// What is wrong with one run, "" when nothing is.
using Judge = std::function<std::string(const Kind&, const char* file, const Outcome&)>;

// Runs the body with each call of each kind on each file of the database
// failed in turn, n = 1, 2, ... until the run no longer meets the fault:
// first the plain run without a fault ("<client>/<state>"), then
// " [<kind> <file> <n>: <what is wrong>]" for each run the judge faults.
std::string Sweep(bool recovery, bool lose, bool armBeforeOpen, const std::vector<Kind>& kinds, const ClientBody& body,
                  const Judge& judge) {
  const Outcome first = RunOnce(recovery, bksport::Call::kAny, 0, "none", lose, body, armBeforeOpen);
  std::string text = first.client + "/" + first.state + first.server + " |";
  for (const Kind& kind : kinds) {
    for (const char* file : kFiles) {
      if (!recovery && std::string(file) == kRecoveryFile) continue;
      for (int n = 1; n <= 60; ++n) {
        const Outcome run = RunOnce(recovery, kind.call, n, file, lose, body, armBeforeOpen);
        std::string wrong = judge(kind, file, run);
        if (run.closed.find('<') != std::string::npos) wrong += " client " + run.closed;
        if (!run.server.empty()) wrong += " server " + run.server;
        if (!wrong.empty()) text += std::string(" [") + kind.name + " " + file + " " + N(n) + ":" + wrong + "]";
        if (!run.met) break;
      }
    }
  }
  return text;
}

// The road's answer against the state: success with every change, an error
// with none. A failed sync of the recovery file leaves its entry written
// whole and the recovery required: an opening replays it, so that after an
// end as usual the error may come with every change too.
std::string JudgeRoad(const Kind& kind, const char* file, const Outcome& run, bool lose) {
  const bool answered = !run.client.empty() && run.client.find_first_not_of("-0123456789") == std::string::npos;
  if (!answered) return " client " + run.client;
  const int answer = std::atoi(run.client.c_str());
  if (answer >= 0) return run.state == kAfterText ? "" : " " + N(answer) + " " + run.state;
  if (run.state == kBeforeText) return "";
  const bool replayed = !lose && kind.call == bksport::Call::kSync && std::string(file) == kRecoveryFile;
  return replayed && run.state == kAfterText ? "" : " " + N(answer) + " " + run.state;
}

std::string CommitTheRoad(NodeSession& nodes, const std::vector<ZrObjId>& ids) { return N(Road(nodes, ids)); }

// The values of the nodes loaded by identifier, twice: "v,...", "E<code>"
// for a load that failed.
std::string LoadTwice(NodeSession& nodes, const std::vector<ZrObjId>& ids) {
  const std::string first = LoadNodes(nodes.db, ids);
  return first + "," + LoadNodes(nodes.db, ids);
}

// An open that failed, or each load the node's value or an error; the
// database as it was.
std::string JudgeLoads(const Kind&, const char*, const Outcome& run) {
  std::string wrong;
  if (run.client.rfind("open -", 0) != 0) {
    std::stringstream answers(run.client);
    std::string answer;
    int k = 0;
    for (; std::getline(answers, answer, ','); ++k)
      if (answer.empty() || (answer[0] != 'E' && answer != N(kBefore[k % kBefore.size()])))
        wrong += " " + N(k) + ":" + answer;
    if (k != 2 * static_cast<int>(kBefore.size())) wrong += " client " + run.client;
  }
  if (run.state != kBeforeText) wrong += " " + run.state;
  return wrong;
}

}  // namespace

// Each call of a kind on each file of the served database, recovery on,
// fails in turn while a client commits the road through the server, which
// then ends as usual. A commit that answers success leaves every change in
// the database, one that answers an error none, and the database opens
// with its index matching its nodes and no damage found.
TEST(StoreFault, ACommitThroughTheServerAnswersWhatTheDatabaseHoldsAfterTheServersEnd) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const std::string found =
      Sweep(true, false, false, kKinds, CommitTheRoad,
            [](const Kind& k, const char* f, const Outcome& run) { return JudgeRoad(k, f, run, false); });
  EXPECT_EQ(found, std::string("0/") + kAfterText + " |");
}

// As above, the server losing its power after the commit: what it did not
// sync is undone and it ends without closing anything.
TEST(StoreFault, ACommitThroughTheServerAnswersWhatTheDatabaseHoldsAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const std::string found =
      Sweep(true, true, false, kKinds, CommitTheRoad,
            [](const Kind& k, const char* f, const Outcome& run) { return JudgeRoad(k, f, run, true); });
  EXPECT_EQ(found, std::string("0/") + kAfterText + " |");
}

// The road committed through the server, which then closes the database
// for the client: the power fails while the close waits in its nth sync,
// n = 1, 2, ... until the close meets none, and the server goes on
// meanwhile. The commit answered success before, so every change is in
// the database, which opens with its index matching its nodes.
TEST(StoreFault, ACommitThroughTheServerStandsWhenThePowerFailsWhileTheServerClosesTheDatabase) {
  ZR_SKIP_FILE_CALL_SWEEP();
  std::string found;
  int held = 0;
  for (int n = 1; n <= 60; ++n) {
    const Outcome run = LoseDuringClose(n);
    const bool answered = run.client == "0 held" || run.client == "0 closed";
    if (!answered || run.state != kAfterText || !run.server.empty())
      found += " [" + N(n) + ": " + run.client + " / " + run.state + run.server + "]";
    if (!run.met) break;
    ++held;
  }
  EXPECT_EQ(found, "");
  EXPECT_GT(held, 0) << "the close met no sync";
}

// Each call of a kind on each file of the served database, recovery off,
// fails in turn from before a client opens it; the client then loads each
// node twice. The open answers an error, or every load the node's value or
// an error, never other data as found; the database stays as it was and
// opens again.
TEST(StoreFault, AnOpenAndLoadsThroughTheServerAnswerAnErrorOrTheNodes) {
  ZR_SKIP_FILE_CALL_SWEEP();
  EXPECT_EQ(Sweep(false, false, true, kKinds, LoadTwice, JudgeLoads),
            std::string("1,2,3,4,1,2,3,4/") + kBeforeText + " |");
}

// As above, the database's recovery on.
TEST(StoreFault, AnOpenAndLoadsThroughTheServerOfADatabaseWithRecoveryAnswerAnErrorOrTheNodes) {
  ZR_SKIP_FILE_CALL_SWEEP();
  EXPECT_EQ(Sweep(true, false, true, kKinds, LoadTwice, JudgeLoads),
            std::string("1,2,3,4,1,2,3,4/") + kBeforeText + " |");
}
