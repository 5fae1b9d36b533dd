// The reconnect of an open remote base to its server started anew after a
// SIGKILL: the base, its dictionary and its transaction stay the
// application's, and the locks and watches recorded per transaction are
// taken again on the new server.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <thread>

#include "bucketdb.h"
#include "noderoad.h"
#include "zrallset.h"
#include "zrbuckcru.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrexcoll.h"
#include "zrinform.h"
#include "zrobjnote.h"
#include "zrondemand.h"
#include "zrreconnect.h"
#include "zrtransaction.h"

using namespace bucketdb;

namespace {

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Waits (bounded) until the file exists.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 1500; ++i) {
    if (Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Touch(const std::string& path) { std::ofstream(path) << ""; }

// The configuration of a plain server that prints nothing.
std::string QuietServer() { return std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n"; }

// Kills the server and starts a new one on its port.
void Restart(const TempDir& dir, std::unique_ptr<ServerChild>& server, const std::string& config,
             const std::string& port) {
  EXPECT_EQ(server->Kill(), 128 + SIGKILL);
  server = std::make_unique<ServerChild>(dir, config, port);
  EXPECT_TRUE(server->Ready()) << server->Console();
}

// Once the client says it holds what it made ("held"), the server is
// restarted; the client is told ("restarted") and awaited.
void RestartWhenHeld(const TempDir& dir, std::unique_ptr<ServerChild>& server, const std::string& config,
                     const std::string& port, pid_t client) {
  const bool held = AwaitFile(dir / "held");
  EXPECT_TRUE(held);
  if (held) Restart(dir, server, config, port);
  Touch(dir / "restarted");
  waitpid(client, nullptr, 0);
}

// A client's view of the served node database.
using RemoteNodes = NodeSession;

ZrTransaction* TransactionOf(ZrBase& db) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

ZrRef NodeRef(const ZrObjId& id) { return ZrRef(id, 0, ZrClassId(kNodeNumber, 0)); }

int StoreNodes(ZrBase& db, const std::vector<int32_t>& values, std::vector<ZrObjId>& ids) {
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return -1;
  int r = transaction->Begin();
  if (r >= 0) r = StoreHere(db, values, ids);
  if (r < 0) {
    transaction->Abort();
    return r;
  }
  return transaction->Commit();
}

const ZrLockSpec& WriteLock() {
  static const ZrLockSpec lock(WRITEvWRITE, FLAT);
  return lock;
}

int LockNode(ZrBase& db, const ZrObjId& id) {
  ZrOnDemand od(NodeRef(id), &db);
  return od.Lock(&WriteLock(), nullptr);
}

void WriteIds(const std::string& path, const std::vector<ZrObjId>& ids) {
  std::ofstream file(path);
  for (const ZrObjId& id : ids) file << id.high << " " << id.low << "\n";
}

// The extent of the served nodes.
class NodeExtent : public ZrAllSet {
 public:
  explicit NodeExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return NodeClass(); }
};

// A move of the extent: its code and the node's value.
std::string Move(NodeExtent& extent, long offset, ZrSeekMode mode) {
  ZrObject* object = nullptr;
  std::string text = N(extent.baseGet(&object, offset, mode, nullptr, nullptr));
  if (object != nullptr) {
    text += "/" + N(static_cast<Node*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  return text;
}

// Another client in a process of its own tries to write-lock each node.
std::string LockAsOtherClient(const TempDir& dir, const std::string& port) {
  return AsApplication(dir, "other", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    const int opened = nodes.Open(dir, port);
    if (opened != 0) return "open=" + N(opened);
    std::string text;
    for (const ZrObjId& id : ReadNodeIds(dir / "ids")) text += (text.empty() ? "" : ",") + N(LockNode(nodes.db, id));
    nodes.Close();
    return text;
  });
}

// The other client changes the second node's value and commits.
std::string UpdateAsOtherClient(const TempDir& dir, const std::string& port) {
  return AsApplication(dir, "other", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port));
    const std::vector<ZrObjId> ids = ReadNodeIds(dir / "ids");
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr || ids.size() != 2) return text;
    text += " begin=" + N(transaction->Begin());
    ZrOnDemand od(NodeRef(ids[1]), &nodes.db);
    ZrObject* object = nullptr;
    text += " get=" + N(od.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    static_cast<Node*>(object)->value = 77;
    text += " store=" + N(object->Store(FLAT, nullptr, nullptr));
    text += " commit=" + N(transaction->Commit());
    od.Unget(object, nullptr, nullptr);
    text += " close=" + N(nodes.Close());
    return text;
  });
}

// The application's watch callback: the action of every note.
class NoteRecorder : public ZrCallback {
 public:
  int Notify(ZrObjectNote* note) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_ += (seen_.empty() ? "" : ",") + N(note->action);
    ++count_;
    return 0;
  }
  // Waits (bounded) for `count` notes; what was heard.
  std::string Await(int count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (count_ >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::string seen_;
  int count_ = 0;
};

// The element codes of a collection, "c,c,...".
std::string Codes(const ZrExecutableCollection& collection) {
  std::string text;
  ZrExecutableCollectionIterator at(collection);
  for (at.Reset(); at.IsFinished() == 0; at.Advance()) text += (text.empty() ? "" : ",") + N(at.CurrentErrCode());
  return text;
}

// Records an operation over the references for the base's current
// transaction in the context.
ZrTxnReConnectOps* Record(ZrBaseReConnectContext& context, ZrBase& db, ZrOperation* operation,
                          const std::vector<ZrRef>& refs) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ZrTransactionResourceHandle handle;
  handle = resource;
  ZrTxnReConnectContext* txn = context.GetTxnContext(handle, resource, 1);
  auto* ops = new ZrTxnReConnectOps(handle, operation);
  for (const ZrRef& ref : refs) ops->GetCollection()->Add(ref);
  txn->AppendOp(ops);
  return ops;
}

}  // namespace

// A client holds a write lock on one node in an open level and watches
// another; the server is killed and started anew on its port. The lock is
// gone with the old server (another client takes it); the reconnect keeps
// the base and its transaction, which stands at level 0 again, and the
// recorded lock and watch are taken on the new server: the other client is
// refused the locked node until the first client's base closes, and its
// update of the watched node is heard by the first client's callback. An
// extent walked before goes on from its node in its order.
TEST(ReconnectRoad, LocksAndWatchesRecordedPerTransactionAreTakenAgainOnTheRestartedServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  // The first client runs in a child of its own, forked before any thread
  // of this process, while this process restarts the server.
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {1, 2}, ids));
      ZrTransaction* transaction = TransactionOf(nodes.db);
      if (transaction == nullptr || ids.size() != 2) return text;
      WriteIds(dir / "ids", ids);
      text += " begin=" + N(transaction->Begin());
      text += " lock=" + N(LockNode(nodes.db, ids[0]));
      ZrBaseReConnectContext context(&nodes.db);
      NoteRecorder recorder;
      const ZrWatchSpec watch(0x3 | 0x4, FLAT, ZrMethodRef(&recorder));
      ZrTxnReConnectOps* locks =
          Record(context, nodes.db, new ZrLockOperation(&WriteLock(), nullptr, ZrStopOnError), {NodeRef(ids[0])});
      ZrTxnReConnectOps* watches = Record(context, nodes.db, new ZrWatchOperation(&watch), {NodeRef(ids[1])});
      text += " recorded=" + N(locks->GetCtrErr()) + "/" + N(watches->GetCtrErr());
      // An extent in the order of the member index, standing on the first node.
      auto extent = std::make_unique<NodeExtent>(&nodes.db);
      text += " sort=" + N(extent->SortBy(ZrString("value"), static_cast<ZrSortOp>(1)));
      text += " first=" + Move(*extent, 0, ZrSTART);
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      // The dictionary's connection went with the old server: it must
      // reconnect first.
      const ZrString target(("127.0.0.1:" + port).c_str());
      text += " check=" + N(nodes.dict.CheckReconnect(target));
      text += " reconnect=" + N(nodes.db.baseReConnect(target, &context));
      text += " again=" + N(nodes.dict.CheckReconnect(target));
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      text += " same=" + N(TransactionOf(nodes.db) == transaction) + " level=" + N(transaction->GetLevel());
      text += " applied=" + Codes(*locks->GetCollection()) + "/" + Codes(*watches->GetCollection());
      // The extent's cursor is made anew on the new server, in its order
      // (reversed), on the node it stood on: the next move meets the other.
      text += " next=" + Move(*extent, 1, ZrCURRENT);
      extent.reset();
      Touch(dir / "reconnected");
      if (!AwaitFile(dir / "checked")) return text + " not checked";
      text += " notes=" + recorder.Await(1);
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  const bool held = AwaitFile(dir / "held");
  EXPECT_TRUE(held);
  if (held) {
    EXPECT_EQ(LockAsOtherClient(dir, port), "-2041,0");
    Restart(dir, server, config, port);
    // Nothing of the first client is held on the new server yet.
    EXPECT_EQ(LockAsOtherClient(dir, port), "0,0");
  }
  Touch(dir / "restarted");
  if (AwaitFile(dir / "reconnected")) {
    EXPECT_EQ(LockAsOtherClient(dir, port), "-2041,0");
    EXPECT_EQ(UpdateAsOtherClient(dir, port), "open=0 begin=1 get=0 store=0 commit=0 close=0");
  }
  Touch(dir / "checked");
  waitpid(client, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "client.out"), "open=0 store=0 begin=1 lock=0 recorded=0/0 sort=0 first=0/2 check=1 reconnect=0 again=0 state=2 "
                 "mode=0 same=1 level=0 applied=0/0 next=0/1 "
                 "notes=3 close=0") << server->Console();
  EXPECT_EQ(LockAsOtherClient(dir, port), "0,0");
  EXPECT_EQ(server->Stop(), 0);
}

// A recorded operation that fails on the new server makes the reconnect
// answer -2680; the base stays open there and does not enter reconnect
// mode, and each element keeps its own code (a watch without a callback
// object: -2061); the operations after it are applied still (a refresh).
TEST(ReconnectRoad, AFailingRecordedOperationGivesARegistrationFailure) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, QuietServer());
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, server.port));
    std::vector<ZrObjId> ids;
    text += " store=" + N(StoreNodes(nodes.db, {1, 2}, ids));
    if (ids.size() != 2) return text;
    ZrBaseReConnectContext context(&nodes.db);
    const ZrWatchSpec uncalled(0x3, FLAT);
    ZrTxnReConnectOps* locks =
        Record(context, nodes.db, new ZrLockOperation(&WriteLock(), nullptr, ZrStopOnError), {NodeRef(ids[0])});
    ZrTxnReConnectOps* watches = Record(context, nodes.db, new ZrWatchOperation(&uncalled), {NodeRef(ids[1])});
    ZrTxnReConnectOps* refreshes = Record(context, nodes.db, new ZrFailoverRefreshOperation(nullptr, nullptr, 0),
                                          {NodeRef(ids[0]), NodeRef(ids[1])});
    const ZrString target(("127.0.0.1:" + server.port).c_str());
    // A live connection to the same server: the dictionary stays.
    text += " check=" + N(nodes.dict.CheckReconnect(target));
    text += " reconnect=" + N(nodes.db.baseReConnect(target, &context));
    text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
    text += " applied=" + Codes(*locks->GetCollection()) + "/" + Codes(*watches->GetCollection()) + "/" +
            Codes(*refreshes->GetCollection());
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out, "open=0 store=0 check=0 reconnect=-2680 state=2 mode=0 applied=0/-2061/0,0 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

namespace {

// The value of the node, or the code of its load.
std::string ValueOf(ZrBase& db, const ZrObjId& id) {
  ZrOnDemand od(NodeRef(id), &db);
  ZrObject* object = nullptr;
  const int got = od.Get(object, nullptr, nullptr, 0);
  if (object == nullptr) return "get=" + N(got);
  const std::string text = N(static_cast<Node*>(object)->value);
  od.Unget(object, nullptr, nullptr);
  return text;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

// The server is killed and started anew, and another client holds the
// database there for exclusive writing. The reconnect's check opens the
// database read-only and passes; the reopen for writing is refused
// (-2032): the base keeps its saved state in reconnect mode 3, closed.
// Once the other client has closed, a Reconnect without a server text goes
// on from the reopen on the server it had, without checking the target
// again (no request of the checking client reaches the server), and the
// base reads its nodes there.
TEST(ReconnectRoad, AFailedReopenKeepsReconnectModeAndTheNextReconnectSkipsTheCheck) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 2\n";
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {5, 6}, ids));
      if (ids.size() != 2) return text;
      // While open, the administration's reconnect server (none set).
      text += " server=" + std::string(nodes.db.GetReconnectServer().StrGet() ? nodes.db.GetReconnectServer().StrGet() : "");
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      const ZrString target(("127.0.0.1:" + port).c_str());
      text += " reconnect=" + N(nodes.db.Reconnect(target));
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      // Another context than the held one is refused.
      ZrBaseReConnectContext other(&nodes.db);
      text += " other=" + N(nodes.db.baseReConnect(target, &other));
      // The held context keeps the server; a server set there is the one
      // a Reconnect without a server text goes to.
      text += " kept=" + N(nodes.db.GetReconnectServer() == target);
      nodes.db.SetReconnectServer(ZrString("127.0.0.1:1"));
      text += " elsewhere=" + N(nodes.db.Reconnect()) + "/" + N(nodes.db.GetReconnectMode());
      // The dictionary, asked to move first, could not check that server:
      // it stays open where it is.
      text += " dict=" + N(nodes.dict.GetState());
      nodes.db.SetReconnectServer(target);
      Touch(dir / "failed");
      if (!AwaitFile(dir / "released")) return text + " not released";
      text += " again=" + N(nodes.db.Reconnect());
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      text += " values=" + ValueOf(nodes.db, ids[0]) + "," + ValueOf(nodes.db, ids[1]);
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  pid_t blocker = -1;
  const bool held = AwaitFile(dir / "held");
  EXPECT_TRUE(held);
  if (held) {
    Restart(dir, server, config, port);
    // The other client opens the database for exclusive writing (readers
    // admitted) and keeps it until it is told to go.
    AwaitForkReady();
    blocker = fork();
    if (blocker == 0) {
      const std::string text = AsApplication(dir, "other", [&] {
        AssociateNodes(dir);
        RemoteNodes nodes;
        const ZrString target(("127.0.0.1:" + port).c_str());
        int r = nodes.dict.Connect(target);
        if (r == 0) r = nodes.dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
        if (r == 0) r = nodes.db.Connect(target);
        if (r == 0) r = nodes.db.Open(ZrString((dir / "db").c_str()), 0x204, &nodes.dict, 1);
        std::string text = "open=" + N(r);
        Touch(dir / "blocking");
        if (!AwaitFile(dir / "release")) return text + " not released";
        text += " close=" + N(nodes.Close());
        return text;
      });
      std::ofstream(dir / "other.out") << text;
      _exit(0);
    }
    EXPECT_TRUE(AwaitFile(dir / "blocking"));
  }
  Touch(dir / "restarted");
  EXPECT_TRUE(AwaitFile(dir / "failed"));
  const size_t checks = CountOf(server->Console(), "check4ReConnect-");
  Touch(dir / "release");
  if (blocker > 0) waitpid(blocker, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "other.out"), "open=0 close=0");
  Touch(dir / "released");
  waitpid(client, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "client.out"),
            "open=0 store=0 server=127.0.0.1 reconnect=-2032 state=1 mode=3 other=-2993 kept=1 elsewhere=-2523/3 dict=2 "
            "again=0 state=2 mode=0 values=5,6 close=0")
      << server->Console();
  EXPECT_GT(checks, 0u) << server->Console();
  EXPECT_EQ(CountOf(server->Console(), "check4ReConnect-"), checks);
  EXPECT_EQ(server->Stop(), 0);
}

// The application holds two nodes loaded before the server is killed and
// started anew; another client changes one of them there. After the
// reconnect both objects are the base's again: the changed one shows the
// new server's value (the transaction refreshes on an abort), a load of
// either reference hands out the object held, and a stored change of a
// held object reaches the server.
TEST(ReconnectRoad, ObjectsInUseAreEnteredAgainAndRefreshedFromTheNewServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {1, 2}, ids));
      ZrTransaction* transaction = TransactionOf(nodes.db);
      if (transaction == nullptr || ids.size() != 2) return text;
      text += " refresh=" + N(transaction->SetRefreshOnAbort(1));
      WriteIds(dir / "ids", ids);
      // Both nodes held; a third object is loaded and let go.
      std::vector<ZrObject*> held(2, nullptr);
      for (size_t i = 0; i < 2; ++i) {
        ZrOnDemand od(NodeRef(ids[i]), &nodes.db);
        text += " get=" + N(od.Get(held[i], nullptr, nullptr, 0));
        if (held[i] == nullptr) return text;
        held[i]->Remember();
        od.Unget(held[i], nullptr, nullptr);
      }
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      const ZrString target(("127.0.0.1:" + port).c_str());
      text += " reconnect=" + N(nodes.db.Reconnect(target));
      text += " values=" + N(static_cast<Node*>(held[0])->value) + "," + N(static_cast<Node*>(held[1])->value);
      // The object table: each reference loads the object held.
      for (size_t i = 0; i < 2; ++i) {
        ZrOnDemand od(NodeRef(ids[i]), &nodes.db);
        ZrObject* object = nullptr;
        const int got = od.Get(object, nullptr, nullptr, 0);
        text += " same=" + N(got) + "/" + N(object == held[i]);
        if (object != nullptr) od.Unget(object, nullptr, nullptr);
      }
      text += " begin=" + N(transaction->Begin());
      static_cast<Node*>(held[0])->value = 11;
      text += " store=" + N(held[0]->Store(FLAT, nullptr, nullptr));
      text += " commit=" + N(transaction->Commit());
      for (ZrObject* object : held) text += " forget=" + N(object->Forget(nullptr, nullptr));
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  const bool held = AwaitFile(dir / "held");
  EXPECT_TRUE(held);
  if (held) {
    Restart(dir, server, config, port);
    EXPECT_EQ(UpdateAsOtherClient(dir, port), "open=0 begin=1 get=0 store=0 commit=0 close=0");
  }
  Touch(dir / "restarted");
  waitpid(client, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "client.out"),
            "open=0 store=0 refresh=0 get=0 get=0 reconnect=0 values=1,77 same=0/1 same=0/1 begin=1 store=0 commit=0 "
            "forget=0 forget=0 close=0")
      << server->Console();
  // The stored change is the new server's.
  const std::string values = AsApplication(dir, "other", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port));
    const std::vector<ZrObjId> ids = ReadNodeIds(dir / "ids");
    if (ids.size() != 2) return text;
    text += " values=" + ValueOf(nodes.db, ids[0]) + "," + ValueOf(nodes.db, ids[1]);
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(values, "open=0 values=11,77 close=0");
  EXPECT_EQ(server->Stop(), 0);
}

namespace {

// The moves walking the extent forwards from its start, up to the first
// that meets no node.
std::string Walk(NodeExtent& extent) {
  std::string text = Move(extent, 0, ZrSTART);
  for (std::string last = text; last.find('/') != std::string::npos && text.size() < 200;) {
    last = Move(extent, 1, ZrCURRENT);
    text += " " + last;
  }
  return text;
}

}  // namespace

// Two extents in the order of the member index select the values 2 to 3;
// the range of the second is selected while the resource saves ranges for
// a reconnect. After the server is killed and started anew and the base
// reconnected, the second extent walks its range on the new server still,
// the first (not saved) walks every node.
TEST(ReconnectRoad, ARangeSavedForTheReconnectIsSelectedAgainOnTheNewCursor) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {4, 1, 3, 2}, ids));
      ZrTransactionResource* resource = nodes.db.CurrentTransactionResource();
      if (resource == nullptr || ids.size() != 4) return text;
      int32_t low = 2, high = 3;
      ZrSrchSpec lowSpec, highSpec;
      lowSpec.type = kZrTypeLong;
      lowSpec.value = &low;
      highSpec.type = kZrTypeLong;
      highSpec.value = &high;
      std::vector<std::unique_ptr<NodeExtent>> extents;
      for (int saved = 0; saved < 2; ++saved) {
        if (saved == 1) {
          ZrTransactionModelSpec model;
          model.SetSaveFilterForReconnect(1);
          text += " model=" + N(resource->SetModelSpec(&model));
        }
        extents.emplace_back(new NodeExtent(&nodes.db));
        text += " sort=" + N(extents.back()->SortBy(ZrString("value"), static_cast<ZrSortOp>(0)));
        text += " range=" + N(extents.back()->SelectRange(&lowSpec, &highSpec, 1, 1, 1));
        text += " [" + Walk(*extents.back()) + "]";
      }
      // The bounds given are the caller's: the saved range holds copies.
      low = 0;
      high = 0;
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      text += " reconnect=" + N(nodes.db.Reconnect(ZrString(("127.0.0.1:" + port).c_str())));
      for (auto& extent : extents) text += " [" + Walk(*extent) + "]";
      extents.clear();
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  RestartWhenHeld(dir, server, config, port, client);
  EXPECT_EQ(ReadFile(dir / "client.out"),
            "open=0 store=0 sort=0 range=0 [0/2 0/3 -2005] model=0 sort=0 range=0 [0/2 0/3 -2005] reconnect=0 "
            "[0/1 0/2 0/3 0/4 -2005] [0/2 0/3 -2005] close=0")
      << server->Console();
  EXPECT_EQ(server->Stop(), 0);
}

// Three extents walk the nodes; the server is killed and started anew and
// the base reconnected. The second extent walks again and a fourth one is
// made: both get cursors of the new server. The first is never used
// again: its cursor names one of the old server, whose number the new one
// has given the fourth's, and the first's end gives nothing back to the
// server, so the fourth still walks after it; the end also takes the first
// out of the resource's extent table, which the base's close walks. The
// third, unused since the reconnect, is kept over the close and walks
// after the base is opened again.
TEST(ReconnectRoad, AnExtentUnusedSinceTheReconnectGivesNoCursorOfTheOldServerBack) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {4, 1, 3, 2}, ids));
      auto first = std::make_unique<NodeExtent>(&nodes.db);
      NodeExtent second(&nodes.db);
      auto third = std::make_unique<NodeExtent>(&nodes.db);
      for (NodeExtent* extent : {first.get(), &second, third.get()}) {
        text += " sort=" + N(extent->SortBy(ZrString("value"), static_cast<ZrSortOp>(0)));
        text += " [" + Walk(*extent) + "]";
      }
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      text += " reconnect=" + N(nodes.db.Reconnect(ZrString(("127.0.0.1:" + port).c_str())));
      text += " [" + Walk(second) + "]";
      NodeExtent fourth(&nodes.db);
      text += " [" + Walk(fourth) + "]";
      // The server numbers a connection's registrations in turn: the new
      // one has given the fourth extent's cursor the first one's number.
      text += " same=" + N(first->GetCursor()->GetRegistrationNumber() == fourth.GetCursor()->GetRegistrationNumber());
      first.reset();
      text += " [" + Walk(second) + "] [" + Walk(fourth) + "]";
      text += " close=" + N(nodes.Close());
      text += " open=" + N(nodes.Reopen(dir));
      text += " [" + Walk(*third) + "]";
      third.reset();
      text += " [" + Walk(second) + "]";
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  RestartWhenHeld(dir, server, config, port, client);
  const std::string walk = "[0/1 0/2 0/3 0/4 -2005]", stored = "[0/4 0/1 0/3 0/2 -2005]";
  EXPECT_EQ(ReadFile(dir / "client.out"), "open=0 store=0 sort=0 " + walk + " sort=0 " + walk + " sort=0 " + walk +
                                              " reconnect=0 " + walk + " " + stored + " same=1 " + walk + " " +
                                              stored + " close=0 open=0 " + walk + " " + walk + " close=0")
      << server->Console();
  EXPECT_EQ(server->Stop(), 0);
}

namespace {

// With the server down: the database is put aside as "db.saved" and one
// made anew in its place (another creation stamp, no nodes).
std::string PutAsideAndMakeAnew(const TempDir& dir) {
  if (std::rename((dir / "db").c_str(), (dir / "db.saved").c_str()) != 0) return "no rename";
  // Creation stamps count whole seconds: the new database is made after
  // the second in which the old one was last written.
  struct stat written;
  if (::stat((dir / "db.saved/objects.dat").c_str(), &written) != 0) return "no data file";
  for (int i = 0; i < 100 && std::time(nullptr) <= written.st_mtime; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return AsApplication(dir, "maker", [&] {
    AssociateNodes(dir);
    ZrClassDict dict;
    ZrBase made;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r == 0) r = made.Connect(ZrString("LOCAL"));
    if (r == 0) r = made.Create(ZrString((dir / "db").c_str()), ZrString(""), &dict, nullptr);
    if (r == 0) r = made.Close();
    const int closed = dict.Close();
    return N(r != 0 ? r : closed);
  });
}

// With the server down: the database put aside comes back.
int PutBack(const TempDir& dir) {
  if (std::system(("rm -rf '" + (dir / "db") + "'").c_str()) != 0) return -1;
  return std::rename((dir / "db.saved").c_str(), (dir / "db").c_str());
}

}  // namespace

// A base in reconnect mode (its reopen was refused, as above) goes on from
// the reopen without checking the target first; the database it reopens
// is compared with the saved stamps then. While the database on the
// server is one made anew (another creation stamp) the reconnect gives
// -2687, the base is closed again and stays in reconnect mode 3; once the
// old database is back the next Reconnect opens it and reads the nodes.
TEST(ReconnectRoad, AReconnectFromReconnectModeComparesTheStampsOfTheDatabaseItReopens) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {5, 6}, ids));
      if (ids.size() != 2) return text;
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      text += " reconnect=" + N(nodes.db.Reconnect(ZrString(("127.0.0.1:" + port).c_str())));
      text += " mode=" + N(nodes.db.GetReconnectMode());
      Touch(dir / "failed");
      if (!AwaitFile(dir / "replaced")) return text + " not replaced";
      text += " other=" + N(nodes.db.Reconnect());
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      Touch(dir / "compared");
      if (!AwaitFile(dir / "restored")) return text + " not restored";
      text += " again=" + N(nodes.db.Reconnect());
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      text += " values=" + ValueOf(nodes.db, ids[0]) + "," + ValueOf(nodes.db, ids[1]);
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  if (AwaitFile(dir / "held")) {
    Restart(dir, server, config, port);
    // The other client holds the database for exclusive writing.
    AwaitForkReady();
    const pid_t blocker = fork();
    if (blocker == 0) {
      AsApplication(dir, "other", [&] {
        AssociateNodes(dir);
        RemoteNodes nodes;
        const ZrString target(("127.0.0.1:" + port).c_str());
        int r = nodes.dict.Connect(target);
        if (r == 0) r = nodes.dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
        if (r == 0) r = nodes.db.Connect(target);
        if (r == 0) r = nodes.db.Open(ZrString((dir / "db").c_str()), 0x204, &nodes.dict, 1);
        Touch(dir / "blocking");
        AwaitFile(dir / "release");
        nodes.Close();
        return std::string();
      });
      _exit(0);
    }
    EXPECT_TRUE(AwaitFile(dir / "blocking"));
    Touch(dir / "restarted");
    EXPECT_TRUE(AwaitFile(dir / "failed"));
    Touch(dir / "release");
    waitpid(blocker, nullptr, 0);
    // The server goes; the database is put aside and one made anew in its
    // place.
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(PutAsideAndMakeAnew(dir), "0");
    server = std::make_unique<ServerChild>(dir, config, port);
    EXPECT_TRUE(server->Ready()) << server->Console();
    Touch(dir / "replaced");
    EXPECT_TRUE(AwaitFile(dir / "compared"));
    // The old database comes back.
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(PutBack(dir), 0);
    server = std::make_unique<ServerChild>(dir, config, port);
    EXPECT_TRUE(server->Ready()) << server->Console();
  }
  Touch(dir / "restored");
  waitpid(client, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "client.out"),
            "open=0 store=0 reconnect=-2032 mode=3 other=-2687 state=1 mode=3 again=0 state=2 mode=0 values=5,6 "
            "close=0")
      << server->Console();
  EXPECT_EQ(server->Stop(), 0);
}

// The server is killed and started anew over a database made anew in the
// place of the base's: the check of the target refuses it (-2687) and the
// base stays as it was, open on its old state and not in reconnect mode.
// Once the old database is back, a reconnect to the same server opens it
// and reads the nodes.
TEST(ReconnectRoad, ATargetWithAnotherCreationStampIsRefusedAndTheBaseStaysAsItWas) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {7, 8}, ids));
      if (ids.size() != 2) return text;
      Touch(dir / "held");
      if (!AwaitFile(dir / "replaced")) return text + " not replaced";
      const ZrString target(("127.0.0.1:" + port).c_str());
      text += " reconnect=" + N(nodes.db.Reconnect(target));
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      Touch(dir / "compared");
      if (!AwaitFile(dir / "restored")) return text + " not restored";
      text += " again=" + N(nodes.db.Reconnect(target));
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      text += " values=" + ValueOf(nodes.db, ids[0]) + "," + ValueOf(nodes.db, ids[1]);
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  if (AwaitFile(dir / "held")) {
    EXPECT_EQ(server->Kill(), 128 + SIGKILL);
    EXPECT_EQ(PutAsideAndMakeAnew(dir), "0");
    server = std::make_unique<ServerChild>(dir, config, port);
    EXPECT_TRUE(server->Ready()) << server->Console();
    Touch(dir / "replaced");
    EXPECT_TRUE(AwaitFile(dir / "compared"));
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(PutBack(dir), 0);
    server = std::make_unique<ServerChild>(dir, config, port);
    EXPECT_TRUE(server->Ready()) << server->Console();
  }
  Touch(dir / "restored");
  waitpid(client, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "client.out"),
            "open=0 store=0 reconnect=-2687 state=2 mode=0 again=0 state=2 mode=0 values=7,8 close=0")
      << server->Console();
  EXPECT_EQ(server->Stop(), 0);
}

namespace {

// The information texts the application's callback hears.
class HeardTexts : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    std::lock_guard<std::mutex> hold(lock_);
    heard_ += (heard_.empty() ? "" : ",") + std::string(information.text.StrGet() ? information.text.StrGet() : "");
    return 0;
  }
  std::string Heard() {
    std::lock_guard<std::mutex> hold(lock_);
    return heard_;
  }

 private:
  std::mutex lock_;
  std::string heard_;
};

// An information told through the base's except, the way an event from
// the server reaches the application.
void Tell(ZrBase& db, const char* text) {
  ZrInformation information(1, ZrString(text), ZrString(""));
  if (ZrExcept* except = db.GetExcept()) except->Information(information);
}

// A recorded operation that, while the reconnect applies it on the new
// server, notes whether the base's except delivers and tells a text.
class TellWhileApplied : public ZrOperation {
 public:
  explicit TellWhileApplied(ZrBase& db) : ZrOperation(ZrStopOnError), db_(db) {}
  int Execute(ZrExecutableCollection*) override {
    ZrExcept* except = db_.GetExcept();
    delivering = except != nullptr ? static_cast<int>(except->GetFlags() & ZrExcept::kDeliveryOn) : -1;
    Tell(db_, "during");
    return 0;
  }
  int delivering = -2;

 private:
  ZrBase& db_;
};

}  // namespace

// No event reaches the application while its base reconnects: a text told
// through the base's except while the reconnect applies what was recorded
// (on the server started anew after a SIGKILL) is not heard, and delivery
// is on again afterwards, on the new connection's except. A reconnect
// refused by its check (no server at the target) gives delivery back too.
TEST(ReconnectRoad, NoEventIsDeliveredWhileTheBaseReconnects) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {1}, ids));
      if (ids.size() != 1) return text;
      HeardTexts heard;
      ZrExceptionCallback* before = nodes.db.GetExcMgr(0)->ChangeExceptionCallback(&heard);
      Tell(nodes.db, "before");
      const ZrExcept* first = nodes.db.GetExcept();
      text += " refused=" + N(nodes.db.baseReConnect(ZrString("127.0.0.1:1"), nullptr) < 0);
      Tell(nodes.db, "refused");
      ZrBaseReConnectContext context(&nodes.db);
      auto* tell = new TellWhileApplied(nodes.db);
      Record(context, nodes.db, tell, {NodeRef(ids[0])});
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      const ZrString target(("127.0.0.1:" + port).c_str());
      text += " reconnect=" + N(nodes.db.baseReConnect(target, &context));
      text += " delivering=" + N(tell->delivering);
      text += " newExcept=" + N(nodes.db.GetExcept() != first);
      Tell(nodes.db, "after");
      text += " heard=" + heard.Heard();
      nodes.db.GetExcMgr(0)->ChangeExceptionCallback(before);
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  if (AwaitFile(dir / "held")) {
    Restart(dir, server, config, port);
  }
  Touch(dir / "restarted");
  waitpid(client, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "client.out"),
            "open=0 store=0 refused=1 reconnect=0 delivering=0 newExcept=1 heard=before,refused,after close=0")
      << server->Console();
  EXPECT_EQ(server->Stop(), 0);
}

// The base's transaction resources are the same objects after a reconnect
// to the server started anew: the default transaction's and a second
// transaction's resource each belong to their transaction again, and a
// collection the application made over the default transaction before the
// server was lost takes write locks on the new server (another client is
// refused them).
TEST(ReconnectRoad, TheBasesTransactionResourcesAreKeptAcrossAReconnect) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = QuietServer();
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  AwaitForkReady();
  const pid_t client = fork();
  if (client == 0) {
    const std::string text = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {1, 2}, ids));
      ZrTransaction* first = TransactionOf(nodes.db);
      if (first == nullptr || ids.size() != 2) return text;
      WriteIds(dir / "ids", ids);
      ZrTransactionResource* firstResource = nodes.db.CurrentTransactionResource();
      ZrTransaction second;
      text += " second=" + N(second.RegisterResource(&nodes.db, nullptr, nullptr));
      ZrTransactionResource* secondResource = second.GetResource(&nodes.db);
      ZrExecutableCollection own(&nodes.db, nullptr);
      for (const ZrObjId& id : ids) own.Add(NodeRef(id));
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      const ZrString target(("127.0.0.1:" + port).c_str());
      text += " reconnect=" + N(nodes.db.baseReConnect(target, nullptr));
      text += " same=" + N(TransactionOf(nodes.db) == first) + N(nodes.db.CurrentTransactionResource() == firstResource) +
              N(second.GetResource(&nodes.db) == secondResource) +
              N(secondResource != nullptr && secondResource->GetTransaction() == &second);
      ZrLockOperation lock(&WriteLock(), nullptr, ZrStopOnError);
      text += " lock=" + N(lock.Execute(&own)) + "/" + Codes(own);
      Touch(dir / "reconnected");
      if (!AwaitFile(dir / "checked")) return text + " not checked";
      text += " close=" + N(nodes.Close());
      return text;
    });
    std::ofstream(dir / "client.out") << text;
    _exit(0);
  }
  if (AwaitFile(dir / "held")) {
    Restart(dir, server, config, port);
  }
  Touch(dir / "restarted");
  if (AwaitFile(dir / "reconnected")) { EXPECT_EQ(LockAsOtherClient(dir, port), "-2041,-2041"); }
  Touch(dir / "checked");
  waitpid(client, nullptr, 0);
  EXPECT_EQ(ReadFile(dir / "client.out"),
            "open=0 store=0 second=0 reconnect=0 same=1111 lock=0/0,0 close=0")
      << server->Console();
  EXPECT_EQ(LockAsOtherClient(dir, port), "0,0");
  EXPECT_EQ(server->Stop(), 0);
}
