// A check-out workspace of a database opened through a main server in
// another process: made on the parent's server (the workspace list's
// extent locked through the server), opened there against its parent, a
// check-out round whose internal transactions run on the server, a change
// written back while the object stays checked out, and the check-in that
// leaves the parent with the change and without the workspace.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "noderoad.h"
#include "serverchild.h"
#include "zrfootprint.h"
#include "zrmgr.h"
#include "zrpropquery.h"
#include "zrwkspstore.h"
#include "zrworkspace.h"

namespace {

class NodeExtent : public ZrAllSet {
 public:
  explicit NodeExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return bucketdb::NodeClass(); }
};

// The values of the nodes of a base in extent order, and the walk's end.
std::string Values(ZrBase* base) {
  std::string text;
  NodeExtent nodes(base);
  ZrObject* object = nullptr;
  int r = nodes.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = nodes.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    text += N(static_cast<bucketdb::Node*>(object)->value) + " ";
    nodes.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// The number of objects of an extent of `base`.
template <typename Extent>
std::string Count(ZrBase* base) {
  Extent extent(base);
  int count = 0;
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ++count;
    extent.Unget(object, nullptr, nullptr);
  }
  return N(count);
}

// The parent's workspace records of the name.
std::string Records(ZrBase* parent, const ZrString& name) {
  ZrPersistentWorkspace* record = nullptr;
  int count = 0;
  const int found = ZrFindWorkspaceRecords(parent, name, record, count);
  if (record != nullptr) record->Forget(nullptr, nullptr);
  return N(found) + "/" + N(count);
}

// An application's runtime under `behaviour` with the configuration
// `config` in a child of the test, working with the node class of its
// process.
template <typename Body>
std::string AsNodeApplication(const TempDir& dir, ZrTransactionBehavior behaviour, const std::string& config,
                              Body body) {
  return bucketdb::AsConfiguredApplication(dir, "client", behaviour, config, [&] {
    bucketdb::AssociateNodes(dir);
    return body();
  });
}

}  // namespace

// Under each transaction behaviour: without one the bases run their own
// transactions (the write-back begins one on each, the check-out again
// one on the workspace); under 1 and 2 the write-back runs in a level of
// the application's transaction over both bases.
TEST(RemoteWorkspace, AWorkspaceOfAServedDatabaseChecksOutWritesBackAndChecksIn) {
  for (const ZrTransactionBehavior behaviour :
       {ZrNoTransactionBehavior, ZrSingleTransaction, ZrMultipleTransactions}) {
    const bool inTransaction = behaviour != ZrNoTransactionBehavior;
    TempDir dir;
    ASSERT_EQ(bucketdb::PrepareNodes(dir), "0");
    // The server maps the workspace's plain name into the test's directory.
    ServerChild server(dir, "defaultDatabasePath = " + dir.path() + "\n" + kPlainServer);
    ASSERT_TRUE(server.Ready()) << server.Console();
    // The server's address as the configuration names it: the workspace's
    // server text, this base's server ("127.0.0.1"), reaches the same server.
    const ZrString host("127.0.0.1");
    const ZrString ws("ws");
    const std::string config = "[servers\\127.0.0.1]\nservice = " + server.port + "\n";
    std::string out = AsNodeApplication(dir, behaviour, config, [&] {
      ZrClassDict dict;
      ZrBase parent;
      int r = dict.Connect(host);
      if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
      if (r == 0) r = parent.Connect(host);
      if (r == 0) r = parent.Open(ZrString((dir / "db").c_str()), 2, &dict, 1);
      std::string text = "open " + N(r);
      if (r != 0) return text;
      // Two nodes in the parent; under a behaviour in one transaction over
      // it and the workspace made next, the thread's current one (named
      // to the objects under several transactions).
      ZrTransaction both;
      ZrTransaction* named = behaviour == ZrMultipleTransactions ? &both : nullptr;
      auto assign = [named](ZrObject* object, ZrBase* base) {
        if (named == nullptr) return object->Assign(base, nullptr);
        ZrTransaction* current = base->SetCurrentTransaction(nullptr);
        const int assigned = object->Assign(base, named);
        base->SetCurrentTransaction(current);
        return assigned;
      };
      ZrTransaction* previous = nullptr;
      if (inTransaction) {
        r = both.RegisterResource(&parent, nullptr, nullptr);
        previous = parent.SetCurrentTransaction(&both);
        if (r >= 0) r = both.Begin();
      }
      for (int v : {1, 2}) {
        auto* node = new bucketdb::Node(v);
        if (r >= 0) r = assign(node, &parent);
        if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
        node->Forget(nullptr, nullptr);
      }
      if (r >= 0 && inTransaction) r = both.Commit();
      text += " nodes " + N(r) + " parent " + Values(&parent);
      text += " | create " + N(parent.CreateWorkspace(ws, 1, nullptr));
      text += " records " + Records(&parent, ws);
      text += " made " + N(!!std::ifstream(dir / "ws/objects.dat"));
      ZrWorkspace workspace(&parent);
      text += " open " + N(workspace.Connect(host));
      text += N(workspace.Open(ws, 2, &dict, 1));
      if (inTransaction) text += N(both.RegisterResource(&workspace, nullptr, nullptr));
      text += " empty " + Values(&workspace);
      // A check-out round takes the first node over.
      text += " | begin " + N(workspace.BeginCheckOut());
      NodeExtent nodes(&parent);
      ZrObject* object = nullptr;
      text += " get " + N(nodes.baseGet(&object, 0, ZrSTART, nullptr, nullptr));
      if (object == nullptr || workspace.GetAdmin() == nullptr) return text;
      ZrFootPrintList* prints = nullptr;
      unsigned short mode = ZrWorkspace::kCheckOutLockMode;
      ZrString name = workspace.GetLogicalName();
      ZrMgr* mgr = workspace.GetAdmin()->GetZrMgr();
      text += " out " +
              N(mgr->TransferObjects(object, FLAT, prints, ZrWorkspace::kTransferCheckOutAgain, &mode, &name));
      text += " moved " + N(object->GetBase() == &workspace);
      text += " commit " + N(workspace.CommitCheckOut());
      mgr->DropFootPrints(prints);
      text += " workspace " + Values(&workspace) + " parent " + Values(&parent);
      text += " checkouts " + Count<ZrPersistentLockAllSet>(&parent) + Count<ZrCheckOutPropertyAllSet>(&parent);
      // Changed in the workspace, written back, and still checked out.
      static_cast<bucketdb::Node*>(object)->value = 11;
      text += " | store " + N(object->Store(FLAT, nullptr, nullptr));
      nodes.Unget(object, nullptr, nullptr);
      text += " parent " + Values(&parent);
      text += " | update " + N(workspace.UpdateSource(ZrWorkspace::kCheckOutLockMode));
      text += " workspace " + Values(&workspace) + " parent " + Values(&parent);
      text += " checkouts " + Count<ZrPersistentLockAllSet>(&parent) + Count<ZrCheckOutPropertyAllSet>(&parent);
      // A node made in the workspace reaches the parent once, however often
      // it is written back, and stays checked out to the workspace.
      auto* made = new bucketdb::Node(3);
      int stored = assign(made, &workspace);
      if (stored >= 0) stored = made->Store(FLAT, nullptr, nullptr);
      made->Forget(nullptr, nullptr);
      text += " | new " + N(stored);
      for (int round : {1, 2}) {
        text += " update" + N(round) + " " + N(workspace.UpdateSource(ZrWorkspace::kCheckOutLockMode));
        text += " workspace " + Values(&workspace) + " parent " + Values(&parent);
        text += " checkouts " + Count<ZrPersistentLockAllSet>(&parent) + Count<ZrCheckOutPropertyAllSet>(&parent);
      }
      // The check-in writes back, releases the check-outs and discards the
      // workspace with its database.
      text += " | checkin " + N(workspace.CheckIn());
      text += " parent " + Values(&parent) + " records " + Records(&parent, ws);
      text += " checkouts " + Count<ZrPersistentLockAllSet>(&parent) + Count<ZrCheckOutPropertyAllSet>(&parent);
      text += " gone " + N(!std::ifstream(dir / "ws/objects.dat"));
      if (inTransaction) parent.SetCurrentTransaction(previous);
      text += " | close " + N(parent.Close()) + N(dict.Close());
      return text;
    });
    const std::string opened = inTransaction ? "open 000" : "open 00";
    EXPECT_EQ(out,
              "open 0 nodes 0 parent 1 2 -2005 | create 0 records 0/1 made 1 " + opened + " empty -2005 | "
              "begin 0 get 0 out 0 moved 1 commit 0 workspace 1 -2005 parent 1 2 -2005 checkouts 11 | "
              "store 0 parent 1 2 -2005 | update 0 workspace 11 -2005 parent 11 2 -2005 checkouts 11 | "
              "new 0 update1 0 workspace 11 3 -2005 parent 11 2 3 -2005 checkouts 22 "
              "update2 0 workspace 11 3 -2005 parent 11 2 3 -2005 checkouts 22 | "
              "checkin 0 parent 11 2 3 -2005 records 0/0 checkouts 00 gone 1 | close 00")
        << "behaviour " << behaviour << "\n" << server.Console();
  }
}
