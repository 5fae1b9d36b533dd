// The reconnect of an open remote base to its server started anew after a
// SIGKILL: the base, its dictionary and its transaction stay the
// application's, and the locks and watches recorded per transaction are
// taken again on the new server.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "bucketdb.h"
#include "noderoad.h"
#include "zrexcoll.h"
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

struct RemoteNodes {
  ZrClassDict dict;
  ZrBase db;
  int Open(const TempDir& dir, const std::string& port) {
    const ZrString server(("127.0.0.1:" + port).c_str());
    int r = dict.Connect(server);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r != 0) return 1000000 + r;
    r = db.Connect(server);
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &dict, 1);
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

ZrRef NodeRef(const ZrObjId& id) { return ZrRef(id, 0, ZrClassId(kNodeNumber, 0)); }

int StoreNodes(ZrBase& db, const std::vector<int32_t>& values, std::vector<ZrObjId>& ids) {
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return -1;
  int r = transaction->Begin();
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    auto* node = new Node(values[i]);
    r = node->Assign(&db, nullptr);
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

const ZrLockSpec& WriteLock() {
  static const ZrLockSpec lock(WRITEvWRITE, FLAT);
  return lock;
}

int LockNode(ZrBase& db, const ZrObjId& id) {
  ZrOnDemand od(NodeRef(id), &db);
  return od.Lock(&WriteLock(), nullptr);
}

}  // namespace

TEST(ReconnectRoad, Experiment) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string config = std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n";
  auto server = std::make_unique<ServerChild>(dir, config);
  ASSERT_TRUE(server->Ready()) << server->Console();
  const std::string port = server->port;
  std::string out;
  std::thread client([&] {
    out = AsApplication(dir, [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string text = "open=" + N(nodes.Open(dir, port));
      std::vector<ZrObjId> ids;
      text += " store=" + N(StoreNodes(nodes.db, {1, 2}, ids));
      ZrTransaction* transaction = TransactionOf(nodes.db);
      if (transaction == nullptr || ids.size() != 2) return text;
      text += " begin=" + N(transaction->Begin());
      text += " lock=" + N(LockNode(nodes.db, ids[0]));
      Touch(dir / "held");
      if (!AwaitFile(dir / "restarted")) return text + " no restart";
      text += " reconnect=" + N(nodes.db.Reconnect(ZrString(("127.0.0.1:" + port).c_str())));
      text += " state=" + N(nodes.db.GetState()) + " mode=" + N(nodes.db.GetReconnectMode());
      text += " same=" + N(TransactionOf(nodes.db) == transaction);
      text += " level=" + N(transaction->GetLevel());
      text += " lock2=" + N(LockNode(nodes.db, ids[1]));
      text += " close=" + N(nodes.Close());
      return text;
    });
  });
  ASSERT_TRUE(AwaitFile(dir / "held"));
  EXPECT_EQ(server->Kill(), 128 + SIGKILL);
  system(("ss -tan | grep " + port + " >&2; python3 -c \"import socket;s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);s.bind(('127.0.0.1'," + port + "));print('bound')\" >&2").c_str());
  server = std::make_unique<ServerChild>(dir, config, port);
  EXPECT_TRUE(server->Ready()) << server->Console();
  Touch(dir / "restarted");
  client.join();
  EXPECT_EQ(out, "") << server->Console();
}
