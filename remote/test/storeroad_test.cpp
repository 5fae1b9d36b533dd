// The store road end to end: a main server in a process of its own over the
// node database, and clients in other processes that open the database on
// the server with its dictionary and store and load nodes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include "bucketdb.h"
#include "noderoad.h"
#include "port/netport.h"
#include "serverprocess.h"
#include "zradmin.h"
#include "zrbasicarray.h"
#include "zrbasiclist.h"
#include "zrbucket.h"
#include "zrbucketrequests.h"
#include "zrcomfac.h"
#include "zrcommtransmgr.h"
#include "zrmempool.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrquery.h"
#include "zrremotebucket.h"
#include "zrvarray.h"
#include "zrwatch.h"

using namespace bucketdb;

namespace {

// Request blocks that went out, seen at the transport's send observer: a
// request carries its service kind and operation code side by side.
std::mutex sentLock;
std::vector<std::string> sentBlocks;
void RecordSend(const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(sentLock);
  sentBlocks.emplace_back(static_cast<const char*>(data), length);
}
int Sent(uint16_t kind, uint16_t op) {
  const char pattern[] = {static_cast<char>(kind & 0xff), static_cast<char>(kind >> 8),
                          static_cast<char>(op & 0xff), static_cast<char>(op >> 8)};
  std::lock_guard<std::mutex> hold(sentLock);
  int count = 0;
  for (const std::string& block : sentBlocks)
    if (block.find(std::string(pattern, 4)) != std::string::npos) ++count;
  return count;
}
void ClearSent() {
  std::lock_guard<std::mutex> hold(sentLock);
  sentBlocks.clear();
}

// The remote bucket of the node class of the served database, or null.
ZrRemoteBucket* NodeBucket(ZrBase& db) {
  ZrMgr* mgr = db.GetAdmin() != nullptr ? db.GetAdmin()->GetZrMgr() : nullptr;
  ZrBucket* found = nullptr;
  if (mgr == nullptr || mgr->GetBucket(ZrClassId(kNodeNumber, 0), found, 1) != 0) return nullptr;
  return dynamic_cast<ZrRemoteBucket*>(found);
}

// A client's view of the served node database.
using RemoteNodes = NodeSession;

ZrTransaction* TransactionOf(ZrBase& db) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

// A second transaction of a client's base beside its own: its write lock
// of a node tells whether a lock of the own transaction refuses it.
class SecondTransaction {
 public:
  explicit SecondTransaction(ZrBase& db) : db_(db), own_(TransactionOf(db)) {}
  // "register=<code> begin=<level>"; the own transaction stays current.
  std::string Begin() {
    std::string text = "register=" + N(second_.RegisterResource(&db_, nullptr, nullptr));
    previous_ = db_.SetCurrentTransaction(&second_);
    text += " begin=" + N(second_.Begin());
    db_.SetCurrentTransaction(own_);
    return text;
  }
  // The answer to its write lock of the object (-2041 when refused); one
  // that it gets goes with its level, which begins again.
  std::string WriteLock(const ZrRef& ref) {
    const ZrLockSpec write(WRITEvWRITE, FLAT);
    db_.SetCurrentTransaction(&second_);
    ZrOnDemand theirs(ref, &db_);
    const int locked = theirs.Lock(&write, nullptr);
    const bool level = locked != 0 || (second_.Abort() == 0 && second_.Begin() == 1);
    db_.SetCurrentTransaction(own_);
    return level ? N(locked) : "no level";
  }
  // "abort=<code> deregister=<code>"; the transaction current before Begin
  // is current again.
  std::string End() {
    db_.SetCurrentTransaction(&second_);
    std::string text = "abort=" + N(second_.Abort());
    db_.SetCurrentTransaction(own_);
    text += " deregister=" + N(second_.DeregisterResource(&db_));
    db_.SetCurrentTransaction(previous_);
    return text;
  }

 private:
  ZrBase& db_;
  ZrTransaction* own_;
  ZrTransaction second_;
  ZrTransaction* previous_ = nullptr;
};

// A client's runtime named `name` in a process the test forked, as an
// application's runtime starts (its own configuration file, the class
// factories, the node association): false when it does not start.
bool StartForkedClient(const TempDir& dir, const std::string& name) {
  unsetenv("ZRPATH");
  unsetenv("ZARNDEBUG");
  std::ofstream(dir / (name + ".cfg")) << "";
  setenv("ZRINIFILE", (dir / (name + ".cfg")).c_str(), 1);
  if (InitZARN(ZrSingleTransaction, name.c_str(), 1) < 0) return false;
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ___ZrCommContext(1);
  AssociateNodes(dir);
  return true;
}

bool Present(const std::string& path) { return std::ifstream(path).good(); }

// Waits (bounded) for the file another process writes; whether it came.
bool Await(const std::string& path) {
  for (int i = 0; i < 1500 && !Present(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Present(path);
}

// Stores a node of each value in one transaction; their identifiers.
int StoreNodes(ZrBase& db, const std::vector<int32_t>& values, std::vector<ZrObjId>& ids) {
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return -1;
  int r = transaction->Begin();
  if (r < 0) return 10000 + r;
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    auto* node = new Node(values[i]);
    r = node->Assign(&db, nullptr);
    if (r < 0) r -= 20000;
    if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
    if (r >= 0) ids.push_back(node->GetObjectId());
    node->Forget(nullptr, nullptr);
  }
  if (r < 0) {
    transaction->Abort();
    return r;
  }
  return transaction->Commit();
}

// Client A in a process of its own stores nodes of the values through the
// server at `port` and writes their identifiers to `ids`.
std::string StoreAsClient(const TempDir& dir, const std::string& port, const std::vector<int32_t>& values,
                          const std::string& ids) {
  return AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port));
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, values, made));
    std::ofstream file(ids);
    for (const ZrObjId& id : made) file << id.high << " " << id.low << "\n";
    text += " close=" + N(nodes.Close());
    return text;
  });
}

// Client B in a process of its own loads the nodes whose identifiers `ids`
// holds through the server at `port`.
std::string LoadAsClient(const TempDir& dir, const std::string& port, const std::string& ids) {
  return AsApplication(dir, [&] {
    AssociateNodes(dir);
    const std::vector<ZrObjId> wanted = ReadNodeIds(ids);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port));
    text += " load=" + LoadNodes(nodes.db, wanted);
    text += " close=" + N(nodes.Close());
    return text;
  });
}

}  // namespace

// A client process opens the served node database with its dictionary
// through the server; the levels of its transaction are begun, committed
// and aborted on the server; stores go out as the client's batching says.
TEST(StoreRoad, OpenAndTransactionLevelsThroughAServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    // The node class's description is loaded from the server on demand.
    ZrMetaType* desc = nullptr;
    nodes.dict.GetDesc(desc, ZrClassId(kNodeNumber, 0));
    std::vector<ZrObjId> ids;
    // Inside one begun level with nothing held each store goes at once.
    ClearSent();
    netport::ObserveSends(&RecordSend);
    text += " store=" + N(StoreNodes(nodes.db, {7, 8, 9}, ids));
    text += " sent=" + N(Sent(0xAA30, 0x3081)) + "/" + N(Sent(0xAA30, 0x3082)) + "/" + N(Sent(0xAA30, 0x3084));
    text += " load=" + LoadNodes(nodes.db, ids);
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr) return text + " no transaction";
    // A commit that stored and deleted nothing transmits nothing.
    ClearSent();
    text += " begin=" + N(transaction->Begin());
    text += " nested=" + N(transaction->Begin());
    text += " inner=" + N(transaction->Commit());
    text += " commit=" + N(transaction->Commit());
    text += " again=" + N(transaction->Begin());
    text += " abort=" + N(transaction->Abort());
    text += " transmitted=" + N(Sent(0xAA30, 0x3082) + Sent(0xAA30, 0x3084));
    netport::ObserveSends(nullptr);
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 store=0 sent=3/0/0 load=7,8,9 begin=1 nested=2 inner=1 commit=0 again=1 abort=0 transmitted=0 close=0") << server.Console();
  const std::string console = server.Console();
  EXPECT_NE(console.find("Begin Transaction"), std::string::npos) << console;
  EXPECT_NE(console.find("Commit Transaction"), std::string::npos) << console;
  EXPECT_NE(console.find("Abort Transaction"), std::string::npos) << console;
  EXPECT_EQ(console.find("-2516"), std::string::npos) << console;
  // The description's object came with a Get of the dictionary database.
  EXPECT_NE(console.find("DB0, Get 0:0:"), std::string::npos) << console;
  EXPECT_EQ(server.Stop(), 0);
}

// Client A stores a node in one process; client B in another loads it
// through the server, and again after the server was killed and started
// anew on the same database.
TEST(StoreRoad, StoredObjectsOutliveTheClientAndTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n";
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string ids = dir / "ids";
  EXPECT_EQ(StoreAsClient(dir, server->port, {41, 42}, ids), "open=0 store=0 close=0") << server->Console();
  auto loadAsB = [&](const std::string& port) { return LoadAsClient(dir, port, ids); };
  EXPECT_EQ(loadAsB(server->port), "open=0 load=41,42 close=0") << server->Console();
  EXPECT_EQ(server->Kill(), 128 + SIGKILL);
  server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  EXPECT_EQ(loadAsB(server->port), "open=0 load=41,42 close=0") << server->Console();
  EXPECT_EQ(server->Stop(), 0);
}

// The server's lookups by identifier answer from the database as it is at
// each request: after client A deleted one of the nodes client B loaded
// and stored another, B's next loads find the deleted node gone and the
// new one there, on the same server.
TEST(StoreRoad, LoadsByIdentifierFollowAnotherClientsDeleteAndStore) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string ids = dir / "ids";
  EXPECT_EQ(StoreAsClient(dir, server.port, {61, 62, 63}, ids), "open=0 store=0 close=0") << server.Console();
  EXPECT_EQ(LoadAsClient(dir, server.port, ids), "open=0 load=61,62,63 close=0") << server.Console();
  const std::string changed = AsApplication(dir, [&] {
    AssociateNodes(dir);
    const std::vector<ZrObjId> known = ReadNodeIds(ids);
    if (known.size() != 3) return std::string("ids=") + N(static_cast<int>(known.size()));
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr || nodes.db.GetAdmin() == nullptr) return text + " no transaction";
    text += " begin=" + N(transaction->Begin());
    ZrRef middle(known[1], 0, ZrClassId(kNodeNumber, 0));
    ZrBucket* bucket = nullptr;
    text += " delete=" + N(nodes.db.GetAdmin()->Delete(middle, FLAT, nullptr, nullptr, 0, bucket));
    text += " commit=" + N(transaction->Commit());
    std::vector<ZrObjId> added;
    text += " store=" + N(StoreNodes(nodes.db, {64}, added));
    std::ofstream out(ids, std::ios::app);
    for (const ZrObjId& id : added) out << id.high << " " << id.low << "\n";
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(changed, "open=0 begin=1 delete=0 commit=0 store=0 close=0") << server.Console();
  EXPECT_EQ(LoadAsClient(dir, server.port, ids), "open=0 load=61,E-2017,63,64 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// Loaders in processes of their own load the same nodes by identifier
// through the server over and over: one is killed while it loads, one
// closes its database after a while, and the server is asked to end while
// the last two are connected and loading. Every answered load gives the
// stored nodes, and the server ends by itself.
TEST(StoreRoad, LoadersLeavingWhileOthersLoadAndAServerEndingUnderLoads) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string ids = dir / "ids";
  ASSERT_EQ(StoreAsClient(dir, server.port, {71, 72, 73}, ids), "open=0 store=0 close=0") << server.Console();
  const std::vector<ZrObjId> known = ReadNodeIds(ids);
  ASSERT_EQ(known.size(), 3u);
  const int count = 4;
  auto mark = [&](int k, const char* what) { return dir / ("loader" + N(k) + "." + what); };
  auto present = [](const std::string& path) { return std::ifstream(path).good(); };
  std::vector<pid_t> loaders;
  for (int k = 0; k < count; ++k) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string text = AsApplication(dir, "loader" + N(k), [&] {
        AssociateNodes(dir);
        RemoteNodes nodes;
        std::string out = "open=" + N(nodes.Open(dir, server.port));
        // Loader 0 closes after 200 rounds; the others load until a load
        // fails (the server ended), within a minute.
        const int rounds = k == 0 ? 200 : 1 << 30;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int wrong = 0;
        bool failed = false;
        for (int round = 0; round < rounds && std::chrono::steady_clock::now() < until; ++round) {
          const std::string got = LoadNodes(nodes.db, known);
          if (round == 20) std::ofstream(mark(k, "loading")) << "";
          if (got == "71,72,73") continue;
          failed = got.find('E') != std::string::npos;
          if (!failed) ++wrong;
          break;
        }
        out += " wrong=" + N(wrong) + (failed ? " failed" : " done");
        if (k == 0) out += " close=" + N(nodes.Close());
        return out;
      });
      std::ofstream(mark(k, "out")) << text;
      _exit(0);
    }
    loaders.push_back(child);
  }
  // Waits (bounded) for a child; true when it ended by itself.
  auto reap = [](pid_t child) {
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(child, nullptr, WNOHANG) == child) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
  };
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < 3000 && !present(mark(k, "loading")) && !present(mark(k, "out")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Killed while it loads.
  ::kill(loaders[3], SIGKILL);
  waitpid(loaders[3], nullptr, 0);
  // Closed after its rounds while the others load on.
  EXPECT_TRUE(reap(loaders[0]));
  EXPECT_EQ(ReadFile(mark(0, "out")), "open=0 wrong=0 done close=0") << server.Console();
  // The server ends under the loads of the two still connected.
  EXPECT_EQ(server.Stop(), 0);
  for (int k = 1; k < 3; ++k) {
    EXPECT_TRUE(reap(loaders[static_cast<size_t>(k)])) << k;
    EXPECT_EQ(ReadFile(mark(k, "out")), "open=0 wrong=0 failed") << k << server.Console();
  }
  EXPECT_NE(server.Console().find("All client threads terminated."), std::string::npos) << server.Console();
}

// Client A registers its transaction (the server's first: id 1) and stores
// one node without beginning a level: exactly one Store goes out. Client B
// in another process loads the node with one Get, and again after the
// server was killed and started anew on the same database.
TEST(StoreRoad, AStoreOutsideABegunLevelIsOneRequestAndOutlivesTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n";
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string ids = dir / "ids";
  // Without transaction behaviour a store needs no begun level.
  std::string out = AsApplication(dir, "client", ZrNoTransactionBehavior, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server->port));
    ZrTransactionResource* resource = nodes.db.CurrentTransactionResource();
    text += " txn=" + N(resource != nullptr ? static_cast<long>(resource->GetServerTransactionId()) : -1);
    ClearSent();
    netport::ObserveSends(&RecordSend);
    auto* node = new Node(0x5A17);
    int r = node->Assign(&nodes.db, nullptr);
    if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
    const ZrObjId id = node->GetObjectId();
    node->Forget(nullptr, nullptr);
    netport::ObserveSends(nullptr);
    text += " store=" + N(r);
    text += " sent=" + N(Sent(0xAA30, 0x3081)) + "/" + N(Sent(0xAA30, 0x3082)) + "/" + N(Sent(0xAA30, 0x3084));
    std::ofstream(ids) << id.high << " " << id.low << "\n";
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 txn=1 store=0 sent=1/0/0 close=0") << server->Console();
  auto loadAsB = [&](const std::string& port) {
    return AsApplication(dir, [&] {
      AssociateNodes(dir);
      ZrObjId id;
      std::ifstream(ids) >> id.high >> id.low;
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      // The class description comes first, so that only the node's Get is counted.
      ZrMetaType* desc = nullptr;
      nodes.dict.GetDesc(desc, ZrClassId(kNodeNumber, 0));
      ClearSent();
      netport::ObserveSends(&RecordSend);
      text += " load=" + LoadNodes(nodes.db, {id});
      netport::ObserveSends(nullptr);
      text += " gets=" + N(Sent(0xAA30, 0x3080));
      text += " close=" + N(nodes.Close());
      return text;
    });
  };
  EXPECT_EQ(loadAsB(server->port), "open=0 load=" + N(0x5A17) + " gets=1 close=0") << server->Console();
  EXPECT_EQ(server->Kill(), 128 + SIGKILL);
  server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  EXPECT_EQ(loadAsB(server->port), "open=0 load=" + N(0x5A17) + " gets=1 close=0") << server->Console();
  EXPECT_EQ(server->Stop(), 0);
}

// The same through the server program: nodes stored before zrserver ends
// on SIGTERM are read after its restart on the same directory.
TEST(StoreRoad, NodesStoredThroughTheServerProgramAreReadAfterItsRestart) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string port = FreePair();
  ASSERT_FALSE(port.empty());
  std::ofstream(dir / "zrserver.cfg") << "service = " << port << "\nlogFile = " << (dir / "server.log") << "\n"
                                      << kPlainServer;
  const std::string ids = dir / "ids";
  {
    ServerProcess server(dir, {"-config", "zrserver.cfg"});
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_EQ(StoreAsClient(dir, port, {7, 8, 9}, ids), "open=0 store=0 close=0") << server.Err();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
  }
  ServerProcess server(dir, {"-config", "zrserver.cfg"});
  ASSERT_TRUE(server.WaitReady()) << server.Err();
  EXPECT_EQ(LoadAsClient(dir, port, ids), "open=0 load=7,8,9 close=0") << server.Err();
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
}

// Client A stores twenty nodes; client B in another process reads them
// through a cursor of the node class's bucket with one SeekGet whose reply
// delivers the objects: afterwards they load without a Get.
TEST(StoreRoad, ObjectsDeliveredWithASeekGetLoadWithoutARequest) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::vector<int32_t> values;
  for (int32_t v = 1; v <= 20; ++v) values.push_back(v * 10);
  const std::string stored = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, values, made));
    text += " close=" + N(nodes.Close());
    return text;
  });
  ASSERT_EQ(stored, "open=0 store=0 close=0") << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrMgr* mgr = nodes.db.GetAdmin() != nullptr ? nodes.db.GetAdmin()->GetZrMgr() : nullptr;
    ZrBucket* bucket = nullptr;
    if (mgr == nullptr || mgr->GetBucket(ZrClassId(kNodeNumber, 0), bucket, 1) != 0 || bucket == nullptr)
      return text + " no bucket";
    int error = 0;
    ZrBucketCru* cursor = bucket->CreateCursor(nodes.db.CurrentTransactionResource(), &error, 0);
    text += " cursor=" + N(error);
    if (cursor == nullptr) return text;
    ClearSent();
    netport::ObserveSends(&RecordSend);
    ZrRef refs[20];
    uint16_t count = 20;
    text += " seekget=" + N(bucket->SeekGet(cursor, 0, 0, 0, &count, refs, nullptr, nullptr, nullptr, nullptr,
                                             nullptr)) + ":" + N(count);
    std::vector<ZrObjId> ids;
    for (uint16_t i = 0; i < count; ++i) ids.push_back(refs[i].id);
    const std::string loaded = LoadNodes(nodes.db, ids);
    int sum = 0;
    for (size_t at = 0; at < loaded.size();) {
      const size_t comma = loaded.find(',', at);
      sum += std::atoi(loaded.substr(at, comma - at).c_str());
      at = comma == std::string::npos ? loaded.size() : comma + 1;
    }
    text += " loaded=" + N(sum);
    text += " sent=" + N(Sent(0xAA40, zrbucketop::kSeekGet)) + "/" + N(Sent(0xAA30, 0x3080));
    netport::ObserveSends(nullptr);
    bucket->DeleteCursor(cursor);
    text += " close=" + N(nodes.Close());
    return text;
  });
  // 10 + 20 + ... + 200: every node came with the SeekGet's reply.
  EXPECT_EQ(out, "open=0 cursor=0 seekget=0:20 loaded=2100 sent=1/0 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A cursor of a client's remote bucket over a running server: a filter is
// set and taken off again (the flag follows, the cursor reads every node
// afterwards), and the cursor's delete goes one way: the requests that
// follow on the same connection get their own replies.
TEST(StoreRoad, ACursorsFilterAndItsOneWayDeleteThroughAServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string stored = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, {10, 20, 30}, made));
    text += " close=" + N(nodes.Close());
    return text;
  });
  ASSERT_EQ(stored, "open=0 store=0 close=0") << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrRemoteBucket* bucket = NodeBucket(nodes.db);
    if (bucket == nullptr) return text + " no remote bucket";
    ZrTransactionResource* resource = nodes.db.CurrentTransactionResource();
    int error = 0;
    ZrBucketCru* cursor = bucket->CreateCursor(resource, &error, 0);
    ZrRemoteBucketCru* remote = cursor != nullptr ? cursor->cast2ZrRemoteBucketCru() : nullptr;
    text += " cursor=" + N(error);
    if (remote == nullptr) return text;
    ClearSent();
    netport::ObserveSends(&RecordSend);
    const ZrClassId node(kNodeNumber, 0);
    ZrQuery query(ZrPrefixQuery, 0x21);
    query.SetConstant(1);
    const int filtered = bucket->SetFilter(cursor, node, &query, node, 1);
    text += " filter=" + N(filtered) + ":" + N(remote->IsFilter());
    const int unfiltered = bucket->SetFilter(cursor, node, nullptr, node, 1);
    text += " unfilter=" + N(unfiltered) + ":" + N(remote->IsFilter());
    ZrRef refs[16];
    uint16_t count = 16;
    const int read = bucket->SeekGet(cursor, 0, 0, 0, &count, refs, nullptr, nullptr, nullptr, nullptr, nullptr);
    text += " seekget=" + N(read) + ":" + N(count);
    text += " delete=" + N(bucket->DeleteCursor(cursor));
    // A new cursor and its read: answered in turn, no stray reply between.
    ZrBucketCru* next = bucket->CreateCursor(resource, &error, 0);
    text += " next=" + N(error);
    count = 16;
    if (next != nullptr) {
      const int again = bucket->SeekGet(next, 0, 0, 0, &count, refs, nullptr, nullptr, nullptr, nullptr, nullptr);
      text += " again=" + N(again) + ":" + N(count);
      bucket->DeleteCursor(next);
    }
    netport::ObserveSends(nullptr);
    text += " sent=" + N(Sent(0xAA40, zrbucketop::kSetFilter)) + "/" + N(Sent(0xAA40, zrbucketop::kDeleteCru));
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 cursor=0 filter=0:1 unfilter=0:0 seekget=0:3 delete=0 next=0 again=0:3 sent=2/2 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A client searches the node index of the server's database with keys as
// the index stores them: each key read back through SeekRd finds its own
// node, a key between two finds the next node with -2026, one past the
// last -2005.
TEST(StoreRoad, RawKeysSearchTheServersIndexThroughACursor) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string stored = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, {30, 10, 20}, made));
    text += " close=" + N(nodes.Close());
    return text;
  });
  ASSERT_EQ(stored, "open=0 store=0 close=0") << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrMgr* mgr = nodes.db.GetAdmin() != nullptr ? nodes.db.GetAdmin()->GetZrMgr() : nullptr;
    ZrBucket* bucket = nullptr;
    if (mgr == nullptr || mgr->GetBucket(ZrClassId(kNodeNumber, 0), bucket, 1) != 0 || bucket == nullptr)
      return text + " no bucket";
    int16_t index = 0;
    text += " index=" + N(bucket->FindIndexForMember(ZrString("value"), 0, index));
    int error = 0;
    ZrBucketCru* walk = bucket->CreateCursor(nodes.db.CurrentTransactionResource(), &error, index);
    ZrBucketCru* search = bucket->CreateCursor(nodes.db.CurrentTransactionResource(), &error, index);
    if (walk == nullptr || search == nullptr) return text + " no cursor " + N(error);
    // The keys in index order with their nodes.
    std::vector<std::vector<unsigned char>> keys;
    std::vector<ZrRef> refs;
    for (int r = 0; r == 0;) {
      unsigned char key[64] = {};
      uint32_t length = sizeof key;
      ZrRef ref;
      r = bucket->SeekRd(walk, keys.empty() ? 0 : 1, keys.empty() ? 0 : 1, ref, &length, key, 0, 0);
      if (r == 0 && length <= sizeof key) {
        keys.emplace_back(key, key + length);
        refs.push_back(ref);
      }
    }
    text += " keys=" + N(keys.size());
    if (keys.size() != 3) return text;
    const std::vector<int32_t> values = {10, 20, 30};
    for (size_t i = 0; i < keys.size(); ++i) {
      ZrRef found;
      const int r = bucket->SearchIndex(search, 0, keys[i].size(), keys[i].data(), &found);
      ZrRef seen;
      bucket->SeekRd(search, 0, 1, seen, nullptr, nullptr, 0, 0);
      text += " " + N(values[i]) + "=" + N(r) + (found.id == refs[i].id ? ":own" : ":other") +
              (seen.id == refs[i].id ? ":there" : ":elsewhere");
    }
    // The stored long is little-endian: 10's key with its first byte raised
    // is 11's, which lies before 20's; 30's raised is 31's, past the last.
    std::vector<unsigned char> between = keys[0];
    ++between.front();
    ZrRef found;
    const int next = bucket->SearchIndex(search, 0, between.size(), between.data(), &found);
    text += " between=" + N(next) + (found.id == refs[1].id ? ":20" : ":other");
    std::vector<unsigned char> past = keys[2];
    ++past.front();
    const int end = bucket->SearchIndex(search, 0, past.size(), past.data(), &found);
    text += " past=" + N(end) + (found.id == ZrObjId() ? ":zero" : ":obj");
    bucket->DeleteCursor(walk);
    bucket->DeleteCursor(search);
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 index=0 keys=3 10=0:own:there 20=0:own:there 30=0:own:there between=-2026:20 past=-2005:zero "
            "close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A client searches the node index of the server's database through a
// cursor and asks for several references: with a delivering flag the
// reply brings the objects from the key found on, which then load without
// a Get; without one only the references come, and their objects are
// fetched when loaded. A key between two gives the references from the
// next key on with -2026 (no objects with that result), a key past the
// last finds nothing (-2005).
TEST(StoreRoad, ASearchGetDeliversTheObjectsFromTheKeyFoundOn) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string stored = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, {50, 10, 40, 20, 30}, made));
    text += " close=" + N(nodes.Close());
    return text;
  });
  ASSERT_EQ(stored, "open=0 store=0 close=0") << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrRemoteBucket* bucket = NodeBucket(nodes.db);
    if (bucket == nullptr) return text + " no remote bucket";
    int16_t index = 0;
    text += " index=" + N(bucket->FindIndexForMember(ZrString("value"), 0, index));
    struct Case {
      int32_t key;
      short wanted;
      unsigned short flags;
    } cases[] = {{45, 2, 0x0001}, {20, 3, 0x8000}, {10, 1, 0}, {60, 3, 0x0001}};
    for (const Case& c : cases) {
      int error = 0;
      ZrBucketCru* cursor = bucket->CreateCursor(nodes.db.CurrentTransactionResource(), &error, index);
      if (cursor == nullptr) return text + " no cursor " + N(error);
      int32_t key = c.key;
      ZrSrchSpec spec;
      spec.type = kZrTypeLong;
      spec.value = &key;
      ZrRef refs[8];
      short count = c.wanted;
      ClearSent();
      netport::ObserveSends(&RecordSend);
      const int r = bucket->SearchGet(cursor, 0, &spec, 1, &count, c.flags, refs, nullptr, nullptr);
      std::vector<ZrObjId> ids;
      for (short i = 0; i < count; ++i) ids.push_back(refs[i].id);
      const std::string loaded = LoadNodes(nodes.db, ids);
      text += " " + N(c.key) + "=" + N(r) + ":" + N(count) + "[" + loaded + "]gets" + N(Sent(0xAA30, 0x3080));
      netport::ObserveSends(nullptr);
      bucket->DeleteCursor(cursor);
    }
    text += " close=" + N(nodes.Close());
    return text;
  });
  // 45 stops after 50, whose object is fetched; 20 delivers 20, 30 and
  // 40; 10 without a delivering flag is fetched.
  EXPECT_EQ(out,
            "open=0 index=0 45=-2026:1[50]gets1 20=0:3[20,30,40]gets0 10=0:1[10]gets1 60=-2005:0[]gets0 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A remote session's index availability questions go to the server as
// property request and come back with the server database's answer.
TEST(StoreRoad, AnIndexServiceQuestionOfARemoteSessionReachesTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    text += " service=" + N(nodes.db.CheckIndexServiceAvailability(ZrString("noSuchService")));
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 service=-5115 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

namespace {

std::string SentCounts() {
  return N(Sent(0xAA30, 0x3081)) + "/" + N(Sent(0xAA30, 0x3082)) + "/" + N(Sent(0xAA30, 0x3084));
}

}  // namespace

// From the second level on the client's transaction manager holds the
// stores: a store back at the first level sends them all in one CStore, the
// outermost commit sends what is still held in one Transmit Collection, an
// abort drops it. Another client process then finds exactly the committed
// nodes on the server.
TEST(StoreRoad, StoresHeldInNestedLevelsTravelAsOneCollection) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string idsFile = dir / "ids";
  const std::string held = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr) return text + " no transaction";
    std::vector<ZrObjId> kept, dropped;
    // Each step's result, then (with `counts`) the requests sent so far,
    // in this order.
    auto step = [&](const char* label, int result, bool counts = false) {
      text += std::string(" ") + label + "=" + N(result);
      if (counts) text += ":" + SentCounts();
    };
    auto levels = [&] {
      const int first = transaction->Begin();
      const int second = transaction->Begin();
      text += " levels=" + N(first) + N(second);
    };
    netport::ObserveSends(&RecordSend);
    // Held at the second level; the store back at the first sends all.
    ClearSent();
    levels();
    step("store", StoreHere(nodes.db, {1, 2}, kept), true);
    step("inner", transaction->Commit(), true);
    step("store", StoreHere(nodes.db, {3}, kept), true);
    step("commit", transaction->Commit(), true);
    // Held to the outermost commit: one Transmit Collection.
    ClearSent();
    levels();
    step("store", StoreHere(nodes.db, {4, 5}, kept));
    step("inner", transaction->Commit(), true);
    step("commit", transaction->Commit(), true);
    // Dropped by the abort: nothing goes out.
    ClearSent();
    levels();
    step("store", StoreHere(nodes.db, {6}, dropped));
    // A delete after a held store is refused and nothing more is held.
    if (!kept.empty() && nodes.db.GetAdmin() != nullptr) {
      ZrRef first(kept[0], 0, ZrClassId(kNodeNumber, 0));
      ZrBucket* bucket = nullptr;
      step("delete", nodes.db.GetAdmin()->Delete(first, FLAT, nullptr, nullptr, 0, bucket));
    }
    step("inner", transaction->Commit());
    step("abort", transaction->Abort(), true);
    // The abort at depth 1 left the client's manager at level 0 with
    // nothing held: its commit gives -1, and neither it nor the
    // transaction's own commit at level 0 sends anything.
    ClearSent();
    ZrTransactionResource* resource = nodes.db.CurrentTransactionResource();
    auto* manager =
        resource != nullptr ? dynamic_cast<ZrCommTransMgr*>(resource->InternalTransaction()) : nullptr;
    if (manager != nullptr) {
      text += " held=" + N(static_cast<long>(manager->HeldStores())) + "/" + N(manager->GetLevel());
      step("later", manager->Commit(resource, 0, 1));
    }
    step("again", transaction->Commit(), true);
    text += "/" + N(Sent(0xAA10, 0x1011));
    netport::ObserveSends(nullptr);
    std::ofstream file(idsFile);
    for (const ZrObjId& id : kept) file << id.high << " " << id.low << "\n";
    for (const ZrObjId& id : dropped) file << id.high << " " << id.low << "\n";
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(held,
            "open=0 levels=12 store=0:0/0/0 inner=1:0/0/0 store=0:0/1/0 commit=0:0/1/0 levels=12 store=0 "
            "inner=1:0/0/0 commit=0:0/0/1 levels=12 store=0 delete=-2998 inner=1 abort=0:0/0/0 held=0/0 later=-1 "
            "again=-4011:0/0/0/0 close=0")
      << server.Console();
  const std::string loaded = AsApplication(dir, [&] {
    AssociateNodes(dir);
    const std::vector<ZrObjId> wanted = ReadNodeIds(idsFile);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    const std::string values = LoadNodes(nodes.db, wanted);
    // The aborted node is not on the server.
    text += " load=" + values.substr(0, values.rfind(',') + 1) +
            (values.substr(values.rfind(',') + 1).rfind("E", 0) == 0 ? "missing" : "found");
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(loaded, "open=0 load=1,2,3,4,5,missing close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A Transmit Collection that fails (its held delete names a class the
// dictionary does not have) fails
// the outermost commit, and the server's level is aborted with it: the store
// sent at once at the first level does not reach the database either.
TEST(StoreRoad, AFailedTransmitAbortsTheLevelOnTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string idsFile = dir / "ids";
  const std::string failed = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr || nodes.db.GetAdmin() == nullptr) return text + " no transaction";
    std::vector<ZrObjId> ids;
    text += " begin=" + N(transaction->Begin());
    text += " direct=" + N(StoreHere(nodes.db, {7}, ids));
    text += " nested=" + N(transaction->Begin());
    if (ids.empty()) return text;
    ZrRef missing(ids[0], 0, ZrClassId(999, 0));
    ZrBucket* bucket = nullptr;
    text += " delete=" + N(nodes.db.GetAdmin()->Delete(missing, FLAT, nullptr, nullptr, 0, bucket));
    text += " held=" + N(StoreHere(nodes.db, {8}, ids));
    text += " inner=" + N(transaction->Commit());
    ClearSent();
    netport::ObserveSends(&RecordSend);
    const int committed = transaction->Commit();
    netport::ObserveSends(nullptr);
    text += std::string(" commit=") + (committed < 0 ? "failed" : N(committed));
    text += " sent=" + N(Sent(0xAA30, 0x3084)) + "/" + N(Sent(0xAA10, 0x1012)) + "/" + N(Sent(0xAA10, 0x1011));
    std::ofstream file(idsFile);
    for (const ZrObjId& id : ids) file << id.high << " " << id.low << "\n";
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(failed, "open=0 begin=1 direct=0 nested=2 delete=0 held=0 inner=1 commit=failed sent=1/1/0 close=0")
      << server.Console();
  const std::string loaded = AsApplication(dir, [&] {
    AssociateNodes(dir);
    const std::vector<ZrObjId> wanted = ReadNodeIds(idsFile);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::string values = LoadNodes(nodes.db, wanted);
    // Neither node is there: each load failed.
    size_t failures = 0;
    for (size_t at = values.find('E'); at != std::string::npos; at = values.find('E', at + 1)) ++failures;
    text += " missing=" + N(static_cast<long>(failures)) + "/" + N(static_cast<long>(wanted.size()));
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(loaded, "open=0 missing=2/2 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

namespace {

// The extent of the served nodes.
class NodeExtent : public ZrAllSet {
 public:
  explicit NodeExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return NodeClass(); }
};

}  // namespace

// The extent of a database opened through the server, ordered by the
// member index, is searched by key on the server: the exact key, the next
// key (-2026 with that object), below and above every key; a key search
// that only positions leaves the walk to go on from the key found.
TEST(StoreRoad, AnExtentOfTheServedDatabaseIsSearchedByKeyOnItsMemberIndex) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, {40, 10, 30, 20}, made));
    {
      NodeExtent extent(&nodes.db);
      text += " sort=" + N(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)));
      for (int32_t wanted : {20, 25, 5, 50}) {
        int32_t key = wanted;
        ZrSrchSpec spec;
        spec.type = kZrTypeLong;
        spec.value = &key;
        ZrObject* object = nullptr;
        text += " " + N(wanted) + ":" + N(extent.baseSearch(&object, &spec, 1, 1, nullptr, nullptr));
        if (object != nullptr) {
          text += "/" + N(static_cast<Node*>(object)->value);
          extent.Unget(object, nullptr, nullptr);
        }
      }
      int32_t key = 30;
      text += " find=" + N(extent.FindKey(kZrTypeLong, &key, 1));
      ZrObject* object = nullptr;
      text += " walk=" + N(extent.baseGet(&object, 0, ZrCURRENT, nullptr, nullptr));
      if (object != nullptr) {
        text += "/" + N(static_cast<Node*>(object)->value);
        extent.Unget(object, nullptr, nullptr);
        object = nullptr;
      }
      text += "," + N(extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr));
      if (object != nullptr) {
        text += "/" + N(static_cast<Node*>(object)->value);
        extent.Unget(object, nullptr, nullptr);
      }
    }
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 store=0 sort=0 20:0/20 25:-2026/30 5:-2026/10 50:-2026 find=0 walk=0/30,0/40 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

namespace {

// A set of on-demand references to nodes.
class NodeRefs : public ZrOnDemandSet {
 public:
  explicit NodeRefs(ZrBase* base) : ZrOnDemandSet(ZrSET_L, base, 0) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return NodeClass(); }
};

// The nodes named by the on-demand references a container holds, by their
// values ("?" for another), in its order.
std::string NodeValues(ZrBasicContainer& container, const std::vector<ZrObjId>& ids,
                       const std::vector<int32_t>& values) {
  std::string text;
  std::unique_ptr<ZrBasicIterator> at(container.Begin());
  for (; at != nullptr && at->NotDone(); at->Next()) {
    const ZrRef& ref = static_cast<ZrOnDemand*>(at->Current())->GetRef();
    std::string value = "?";
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i].low == ref.id.low && ids[i].high == ref.id.high) value = N(values[i]);
    text += (text.empty() ? "" : ",") + value;
  }
  return text;
}

}  // namespace

// A client queries its on-demand references to nodes of the served
// database, a list of them and an on-demand set, and the node extent: each
// query is answered by the server's bucket in one request.
TEST(StoreRoad, OnDemandReferencesOfAClientAreQueriedByTheServersBucket) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    const std::vector<int32_t> values{10, 20, 30, 40};
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, values, made));
    if (made.size() != values.size()) return text;
    const ZrClassId node(kNodeNumber, 0);
    ZrQuery query(&nodes.db, ZrPrefixQuery, 0);
    int32_t least = 30;
    text += " put=" + N(query.PutMember(node, 0, kZrTypeLong, 1, &least, 5, 0, 0));
    ClearSent();
    netport::ObserveSends(&RecordSend);
    // Nodes 10, 30 and 40 in a list.
    ZrMemPool pool(ZrBasicList::NodeSizeFor(sizeof(ZrOnDemand)));
    {
      ZrBasicList source(&pool);
      source.Assign(&nodes.db);
      for (size_t i : {0, 2, 3}) {
        void* data = nullptr;
        ZrBasicNode* at = nullptr;
        if (source.PrepareInsert(data, at, nullptr) != 0) return text + " no room";
        new (data) ZrOnDemand(nodes.db.CurrentTransactionResource(), ZrRef(made[i], 0, node));
        source.PostInsert(at);
      }
      ZrBasicArray found(sizeof(ZrOnDemand), 0);
      const int answer = source.Query(&nodes.db, &query, &found, node);
      text += " list=" + N(answer) + ":" + NodeValues(found, made, values);
      ZrBasicContainer* held[] = {&source, &found};
      for (ZrBasicContainer* container : held) {
        std::unique_ptr<ZrBasicIterator> at(container->Begin());
        for (; at->NotDone(); at->Next()) static_cast<ZrOnDemand*>(at->Current())->~ZrOnDemand();
        container->Clear();
      }
    }
    pool.DeallocateBuffers();
    {
      // Nodes 20, 30 and 40 in an on-demand set, reduced in place.
      NodeRefs set(&nodes.db);
      text += " assign=" + N(set._Assign(nodes.db.CurrentTransactionResource()));
      for (size_t i : {1, 2, 3}) {
        ZrOnDemand element(ZrRef(made[i], 0, node), &nodes.db);
        set.Append(element);
      }
      const int answer = set.Query(&query, nullptr, nullptr, nullptr, nullptr);
      text += " set=" + N(answer) + ":" + N(set.GetNum());
    }
    {
      // The extent, into an on-demand set.
      NodeExtent extent(&nodes.db);
      NodeRefs found(&nodes.db);
      found._Assign(nodes.db.CurrentTransactionResource());
      const int answer = extent.Query(&query, &found, nullptr, nullptr, nullptr);
      text += " extent=" + N(answer) + ":" + N(found.GetNum());
    }
    netport::ObserveSends(nullptr);
    text += " sent=" + N(Sent(0xAA40, zrbucketop::kSubQuery)) + "/" + N(Sent(0xAA40, zrbucketop::kQuery));
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 store=0 put=0 list=0:30,40 assign=0 set=0:2 extent=0:2 sent=2/1 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A second transaction of the application, registered with the served base
// beside the base's own, runs its levels on the server as the base's own
// does: its begin answers the level, its commit ends it, and a store made
// in it outlives the commit.
TEST(StoreRoad, ASecondTransactionOfTheBaseBeginsAndCommitsOnTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrTransaction second;
    text += " register=" + N(second.RegisterResource(&nodes.db, nullptr, nullptr));
    ZrTransaction* previous = nodes.db.SetCurrentTransaction(&second);
    text += " begin=" + N(second.Begin());
    text += " commit=" + N(second.Commit());
    text += " level=" + N(second.GetLevel());
    std::vector<ZrObjId> ids;
    text += " store=" + N(StoreNodes(nodes.db, {21, 22}, ids));
    text += " level=" + N(second.GetLevel());
    nodes.db.SetCurrentTransaction(previous);
    text += " load=" + LoadNodes(nodes.db, ids);
    text += " deregister=" + N(second.DeregisterResource(&nodes.db));
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 register=0 begin=1 commit=0 level=0 store=0 level=0 load=21,22 deregister=0 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A transaction registered and deregistered beside the base's own, while the
// base's own holds an open level, leaves that level to the base's own: its
// commit ends it on the server. The other's deregistration runs while the
// base's own is current, and its request names the other's server
// transaction, not the current one.
TEST(StoreRoad, AnotherTransactionsDeregistrationLeavesTheOwnLevelOnTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrTransaction* own = TransactionOf(nodes.db);
    ZrTransaction* previous = nullptr;
    // Registered while the base's own transaction holds an open level.
    previous = nodes.db.SetCurrentTransaction(own);
    text += " own=" + N(own != nullptr ? own->Begin() : -1);
    ZrTransaction third;
    text += " register=" + N(third.RegisterResource(&nodes.db, nullptr, nullptr));
    nodes.db.SetCurrentTransaction(&third);
    text += " begin=" + N(third.Begin());
    std::vector<ZrObjId> more;
    text += " store=" + N(StoreNodes(nodes.db, {23}, more));
    text += " commit=" + N(third.Commit());
    text += " level=" + N(third.GetLevel());
    nodes.db.SetCurrentTransaction(own);
    text += " deregister=" + N(third.DeregisterResource(&nodes.db));
    text += " own=" + N(own != nullptr ? own->Commit() : -1);
    nodes.db.SetCurrentTransaction(previous);
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 own=1 register=0 begin=1 store=1 commit=0 level=0 deregister=0 own=0 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A load with a lock made for a second transaction while the base's own is
// current takes the lock in the second transaction on the server: the own
// transaction's lock on the object conflicts with it until the second one
// aborts, and is granted then.
TEST(StoreRoad, ALockTakenForAnotherTransactionIsReleasedByItsAbort) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrTransaction* own = TransactionOf(nodes.db);
    std::vector<ZrObjId> ids;
    text += " store=" + N(StoreNodes(nodes.db, {31}, ids));
    if (ids.empty()) return text;
    ZrTransaction second;
    text += " register=" + N(second.RegisterResource(&nodes.db, nullptr, nullptr));
    ZrTransactionResource* theirs = second.GetResource(&nodes.db);
    ZrTransaction* previous = nodes.db.SetCurrentTransaction(&second);
    text += " begin=" + N(second.Begin());
    nodes.db.SetCurrentTransaction(own);
    // Loaded and locked for the second transaction; the own one is current.
    const ZrLockSpec lock(WRITEvWRITE, FLAT);
    ZrRef ref(ids[0], 0, ZrClassId(kNodeNumber, 0));
    ZrObject* loaded = nullptr;
    text += " load=" + N(ZrGetObjectRegistry(&nodes.db)->GetByRef(&loaded, ref, &nodes.db, &lock, nullptr, theirs));
    if (loaded != nullptr) {
      text += "/" + N(static_cast<Node*>(loaded)->value);
      loaded->Forget(nullptr, nullptr);
    }
    ZrOnDemand od(ref, &nodes.db);
    text += " own-lock=" + N(od.Lock(&lock, nullptr));
    nodes.db.SetCurrentTransaction(&second);
    text += " abort=" + N(second.Abort());
    nodes.db.SetCurrentTransaction(own);
    text += " own-lock=" + N(od.Lock(&lock, nullptr));
    text += " unlock=" + N(od.Unlock(&lock, nullptr));
    text += " deregister=" + N(second.DeregisterResource(&nodes.db));
    nodes.db.SetCurrentTransaction(previous);
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 store=0 register=0 begin=1 load=0/31 own-lock=-2041 abort=0 own-lock=0 unlock=0 deregister=0 "
            "close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A client's unlock of a lock that keeps the consistency check (the mode of
// a transaction's own write lock) is refused by the server with -2044, for
// one reference and for a list: the lock stays, so that another
// transaction's write lock is still refused; the client's own registry
// refuses it as well. A write lock before it is released as usual.
TEST(StoreRoad, TheServerRefusesToReleaseATransactionsWriteLock) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> ids;
    text += " store=" + N(StoreNodes(nodes.db, {41}, ids));
    if (ids.empty() || TransactionOf(nodes.db) == nullptr) return text;
    SecondTransaction second(nodes.db);
    text += " " + second.Begin();
    ZrAdmin* admin = nodes.db.GetAdmin();
    ZrRef ref(ids[0], 0, ZrClassId(kNodeNumber, 0));
    ZrOnDemand od(ref, &nodes.db);
    for (unsigned short mode : {WRITEvWRITE, TRANSACT_WRITE}) {
      const ZrLockSpec lock(mode, FLAT);
      text += " " + N(mode) + ":lock=" + N(admin->LockWatch(ref, &lock, nullptr));
      text += " unlock=" + N(admin->UnlockWatch(ref, &lock, nullptr, nullptr));
      ZrLList list(static_cast<uint16_t>(sizeof(ZrRef)));
      list.Insert(0, &ref);
      list.Insert(1, &ref);
      text += " list=" + N(admin->UnlockWatch(&list, 3, &lock, nullptr, nullptr));
      text += " registry=" + N(od.Unlock(&lock, nullptr));
      text += " other=" + second.WriteLock(ref);
    }
    text += " " + second.End();
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 store=0 register=0 begin=1 4116:lock=0 unlock=0 list=0 registry=-2045 other=0 "
            "4124:lock=0 unlock=-2044 list=-2044 registry=-2044 other=-2041 abort=0 deregister=0 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A client's store and delete outside a begun level that name a lock
// answer the write: the lock the node held is released on the server
// (another transaction then takes it), a transaction's own write lock
// stays, and a lock never held leaves nothing to release. (The server's
// -2045 or -2044 for the release was answered, though the record was
// written.)
TEST(StoreRoad, AStoreOrDeleteWithALockAnswersTheWriteThroughTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    if (TransactionOf(nodes.db) == nullptr) return text;
    SecondTransaction second(nodes.db);
    text += " " + second.Begin();
    for (unsigned short mode : {WRITEvWRITE, TRANSACT_WRITE}) {
      for (bool held : {false, true}) {
        std::vector<ZrObjId> ids;
        text += " " + N(mode) + (held ? ",held" : "") + ":store=" + N(StoreNodes(nodes.db, {41}, ids));
        if (ids.empty()) return text;
        const ZrRef ref(ids[0], 0, ZrClassId(kNodeNumber, 0));
        const ZrLockSpec lock(mode, FLAT);
        ZrOnDemand od(ref, &nodes.db);
        ZrObject* object = nullptr;
        text += " get=" + N(od.Get(object, held ? &lock : nullptr, nullptr, 0));
        if (object == nullptr) return text;
        static_cast<Node*>(object)->value = 42;
        text += " written=" + N(object->Store(FLAT, &lock, nullptr));
        text += " other=" + second.WriteLock(ref) + " value=" + LoadNodes(nodes.db, ids);
        text += " delete=" + N(object->Delete(FLAT, &lock, nullptr));
        od.Unget(object, nullptr, nullptr);
        text += " gone=" + LoadNodes(nodes.db, ids);
      }
    }
    text += " " + second.End();
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 register=0 begin=1 "
            "4116:store=0 get=0 written=0 other=0 value=42 delete=0 gone=E-2017 "
            "4116,held:store=0 get=0 written=0 other=0 value=42 delete=0 gone=E-2017 "
            "4124:store=0 get=0 written=0 other=0 value=42 delete=0 gone=E-2017 "
            "4124,held:store=0 get=0 written=0 other=-2041 value=42 delete=0 gone=E-2017 "
            "abort=0 deregister=0 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A client's lock of every object reaches the server and holds there for
// its transaction: another transaction's write lock of a node is refused
// (-2042) until the client's unlock lets it go; a second unlock answers
// -2045, and a lock with a depth -2002.
TEST(StoreRoad, AClientsLockOfEveryObjectHoldsOnTheServerUntilItsUnlock) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> ids;
    text += " store=" + N(StoreNodes(nodes.db, {41}, ids));
    if (ids.empty() || TransactionOf(nodes.db) == nullptr) return text;
    const ZrRef ref(ids[0], 0, ZrClassId(kNodeNumber, 0));
    SecondTransaction second(nodes.db);
    text += " " + second.Begin();
    for (unsigned short mode : {WRITEvWRITE, EXCLUSIVE}) {
      ZrLockSpec all(mode, FLAT);
      text += " " + N(mode) + ":lock=" + N(nodes.db.Lock(&all));
      text += " other=" + second.WriteLock(ref);
      text += " unlock=" + N(nodes.db.Unlock(&all));
      text += " again=" + N(nodes.db.Unlock(&all));
      text += " other=" + second.WriteLock(ref);
    }
    ZrLockSpec deep(WRITEvWRITE, DEEP);
    text += " deep=" + N(nodes.db.Lock(&deep));
    text += " " + second.End();
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 store=0 register=0 begin=1 "
            "4116:lock=0 other=-2042 unlock=0 again=-2045 other=0 "
            "32768:lock=0 other=-2042 unlock=0 again=-2045 other=0 "
            "deep=-2002 abort=0 deregister=0 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A client killed while its transaction holds a write lock on the server:
// its connection ends, the server aborts the transaction, and another
// client then takes the lock. The holder is a process of its own, killed
// with SIGKILL once it holds the lock.
TEST(StoreRoad, AWriteLockOfAClientKilledWhileItHoldsItGoesToAnotherClient) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const pid_t holder = fork();
  if (holder == 0) {
    if (!StartForkedClient(dir, "holder")) _exit(3);
    RemoteNodes nodes;
    std::vector<ZrObjId> ids;
    if (nodes.Open(dir, server.port) != 0 || StoreNodes(nodes.db, {51}, ids) != 0 || ids.empty()) _exit(4);
    ZrTransaction* own = TransactionOf(nodes.db);
    const ZrLockSpec lock(WRITEvWRITE, FLAT);
    ZrOnDemand od(ZrRef(ids[0], 0, ZrClassId(kNodeNumber, 0)), &nodes.db);
    if (own == nullptr || own->Begin() < 0 || od.Lock(&lock, nullptr) != 0) _exit(5);
    std::ofstream(dir / "held") << ids[0].base << " " << ids[0].low << " " << ids[0].high << "\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  for (int i = 0; i < 1500 && !Present(dir / "held"); ++i) {
    if (waitpid(holder, nullptr, WNOHANG) == holder) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(Present(dir / "held")) << server.Console();
  std::string out = AsApplication(dir, "second", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    ZrObjId id;
    std::ifstream(dir / "held") >> id.base >> id.low >> id.high;
    ZrOnDemand od(ZrRef(id, 0, ZrClassId(kNodeNumber, 0)), &nodes.db);
    const ZrLockSpec lock(WRITEvWRITE, FLAT);
    ZrTransaction* own = TransactionOf(nodes.db);
    text += " begin=" + N(own->Begin());
    text += " held=" + N(od.Lock(&lock, nullptr));
    ::kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // The server sees the connection end when its next read fails.
    int locked = -1;
    for (int i = 0; i < 500 && locked != 0; ++i) {
      locked = od.Lock(&lock, nullptr);
      if (locked != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    text += " after=" + N(locked);
    ZrObject* object = nullptr;
    text += " load=" + N(od.Get(object, nullptr, nullptr, 0));
    if (object != nullptr) {
      text += "/" + N(static_cast<Node*>(object)->value);
      od.Unget(object, nullptr, nullptr);
    }
    text += " unlock=" + N(od.Unlock(&lock, nullptr));
    text += " commit=" + N(own->Commit());
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 begin=1 held=-2041 after=0 load=0/51 unlock=0 commit=0 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A cursor made for a second transaction while the base's own is current
// lives in the second transaction on the server: it reads while that one
// is registered, and goes with its deregistration, while the base's own
// transaction stays.
TEST(StoreRoad, ACursorMadeForAnotherTransactionGoesWithItsDeregistration) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> ids;
    text += " store=" + N(StoreNodes(nodes.db, {10, 20}, ids));
    ZrRemoteBucket* found = NodeBucket(nodes.db);
    if (found == nullptr) return text + " no remote bucket";
    ZrTransaction second;
    text += " register=" + N(second.RegisterResource(&nodes.db, nullptr, nullptr));
    int error = 0;
    ZrBucketCru* cursor = found->CreateCursor(second.GetResource(&nodes.db), &error, 0);
    text += " cursor=" + N(error);
    if (cursor == nullptr) return text;
    ZrRef refs[4];
    uint16_t count = 4;
    text += " read=" + N(found->SeekGet(cursor, 0, 0, 0, &count, refs, nullptr, nullptr, nullptr, nullptr, nullptr));
    text += ":" + N(count);
    text += " deregister=" + N(second.DeregisterResource(&nodes.db));
    count = 4;
    text += " read=" + N(found->SeekGet(cursor, 0, 0, 0, &count, refs, nullptr, nullptr, nullptr, nullptr, nullptr));
    found->DeleteCursor(cursor);
    text += " load=" + LoadNodes(nodes.db, ids);
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 store=0 register=0 cursor=0 read=0:2 deregister=0 read=-2516 load=10,20 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// Objects an extent's walk got delivered with its cursor's replies, ahead
// of the objects it loaded, in a nested level of a transaction that ends;
// then another client changes one of them: a later load of it with a
// write lock, in a transaction of its own, reads the other client's value,
// not the one delivered before. The walking client is a process of its
// own, and each client's step waits for the other's file.
TEST(StoreRoad, AnObjectDeliveredAheadInAnEndedTransactionIsReadAnewAfterAnotherClientsChange) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::vector<int32_t> values;
  for (int32_t v = 0; v < 30; ++v) values.push_back(v);
  const std::string stored = StoreAsClient(dir, server.port, values, dir / "ids");
  const std::vector<ZrObjId> ids = ReadNodeIds(dir / "ids");
  ASSERT_EQ(ids.size(), values.size()) << stored;
  const pid_t walker = fork();
  if (walker == 0) {
    if (!StartForkedClient(dir, "walker")) _exit(3);
    RemoteNodes nodes;
    if (nodes.Open(dir, server.port) != 0) _exit(4);
    ZrTransaction* own = TransactionOf(nodes.db);
    std::string text;
    if (own->Begin() < 0) _exit(5);
    {
      NodeExtent extent(&nodes.db);
      ZrObject* object = nullptr;
      int walked = 0;
      for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        ++walked;
        extent.Unget(object, nullptr, nullptr);
      }
      text += "all=" + N(walked) + " ";
    }
    if (own->Begin() < 0) _exit(5);
    {
      // Two objects loaded of the walk in the index's order; the cursor's
      // replies deliver the next eight as well.
      NodeExtent extent(&nodes.db);
      text += "sort=" + N(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0)));
      text += " ahead=" + N(extent.SetReadAhead(10));
      ZrObject* object = nullptr;
      for (int k = 0; k < 2; ++k) {
        text += " walk=" + N(extent.baseGet(&object, k == 0 ? 0 : 1, k == 0 ? ZrSTART : ZrCURRENT, nullptr, nullptr));
        if (object != nullptr) {
          text += "/" + N(static_cast<Node*>(object)->value);
          extent.Unget(object, nullptr, nullptr);
          object = nullptr;
        }
      }
    }
    text += " abort=" + N(own->Abort());
    text += "," + N(own->Abort());
    std::ofstream(dir / "walked") << text << "\n";
    if (!Await(dir / "changed")) _exit(6);
    // The changed object, write-locked in a transaction of its own.
    text += " begin=" + N(own->Begin());
    ZrOnDemand od(ZrRef(ids[5], 0, ZrClassId(kNodeNumber, 0)), &nodes.db);
    const ZrLockSpec lock(WRITEvWRITE, FLAT);
    ZrObject* object = nullptr;
    text += " locked=" + N(od.Get(object, &lock, nullptr, 0));
    if (object != nullptr) {
      text += "/" + N(static_cast<Node*>(object)->value);
      od.Unget(object, nullptr, nullptr);
    }
    text += " abort=" + N(own->Abort());
    text += " close=" + N(nodes.Close());
    std::ofstream(dir / "seen.tmp") << text << "\n";
    std::rename((dir / "seen.tmp").c_str(), (dir / "seen").c_str());
    ___ZrCommContext(0);
    _exit(0);
  }
  const bool walked = Await(dir / "walked");
  std::string changed;
  if (walked) {
    changed = AsApplication(dir, "changer", [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, server.port));
      ZrTransaction* own = TransactionOf(nodes.db);
      text += " begin=" + N(own->Begin());
      ZrOnDemand od(ZrRef(ids[5], 0, ZrClassId(kNodeNumber, 0)), &nodes.db);
      const ZrLockSpec lock(WRITEvWRITE, FLAT);
      ZrObject* object = nullptr;
      text += " locked=" + N(od.Get(object, &lock, nullptr, 0));
      if (object != nullptr) {
        static_cast<Node*>(object)->value = 77;
        text += " store=" + N(object->Store(FLAT, nullptr, nullptr));
        od.Unget(object, nullptr, nullptr);
      }
      text += " commit=" + N(own->Commit());
      text += " close=" + N(nodes.Close());
      return text;
    });
  }
  std::ofstream(dir / "changed") << "";
  Await(dir / "seen");
  int status = 0;
  waitpid(walker, &status, 0);
  std::string seen;
  std::getline(std::ifstream(dir / "seen"), seen);
  EXPECT_EQ(changed, "open=0 begin=1 locked=0 store=0 commit=0 close=0");
  EXPECT_EQ(seen, "all=30 sort=0 ahead=0 walk=0/0 walk=0/1 abort=1,0 begin=1 locked=0/77 abort=0 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}
