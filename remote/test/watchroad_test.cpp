// Watch notes end to end: a main server in a process of its own over the
// node database; client A in another process watches a node through a
// batch of the served database, client B in a third process updates and
// deletes it, and A's own callback hears both actions.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "bucketdb.h"
#include "noderoad.h"
#include "zrexcoll.h"
#include "zrobjnote.h"
#include "zrobjstate.h"
#include "zrondemand.h"

using namespace bucketdb;

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Waits (bounded) until the file exists.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 1500 && !Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Exists(path);
}

// A client's view of the served node database.
using RemoteNodes = NodeSession;

ZrTransaction* TransactionOf(ZrBase& db) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

ZrOnDemand NodeRef(ZrBase& db, const ZrObjId& id) { return ZrOnDemand(ZrRef(id, 0, ZrClassId(kNodeNumber, 0)), &db); }

// The application's callback: the action of every note, with whether the
// note says it was caused by this client.
class NoteRecorder : public ZrCallback {
 public:
  int Notify(ZrObjectNote* note) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_ += (seen_.empty() ? "" : ",") + std::to_string(note->action) + "/" +
             std::to_string(note->TriggeredBySameClient());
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

// Stores one node of the value; its identifier.
int StoreNode(ZrBase& db, int32_t value, ZrObjId& id) {
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return -1;
  int r = transaction->Begin();
  if (r < 0) return r;
  auto* node = new Node(value);
  r = node->Assign(&db, nullptr);
  if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
  id = node->GetObjectId();
  node->Forget(nullptr, nullptr);
  if (r < 0) {
    transaction->Abort();
    return r;
  }
  return transaction->Commit();
}

// In one transaction each: the node's value changed and stored, then the
// node deleted.
std::string UpdateAndDelete(ZrBase& db, const ZrObjId& id) {
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return "no transaction";
  ZrOnDemand od = NodeRef(db, id);
  std::string text = "begin=" + std::to_string(transaction->Begin());
  ZrObject* object = nullptr;
  int r = od.Get(object, nullptr, nullptr, 0);
  text += " get=" + std::to_string(r);
  if (r != 0 || object == nullptr) return text;
  static_cast<Node*>(object)->value = 77;
  text += " store=" + std::to_string(object->Store(FLAT, nullptr, nullptr));
  text += " commit=" + std::to_string(transaction->Commit());
  text += " begin=" + std::to_string(transaction->Begin());
  text += " delete=" + std::to_string(object->Delete(FLAT, nullptr, nullptr));
  text += " commit=" + std::to_string(transaction->Commit());
  od.Unget(object, nullptr, nullptr);
  return text;
}

}  // namespace

// A watches two nodes for updates and deletes through a batch; B changes
// the first and then deletes it. A's callback receives an update note
// (action 3) and a delete note (action 4), each caused by another client;
// A's own store of the second node, made in a nested level of its
// transaction, comes back as a store (action 1) caused by this client when
// the commit writes it.
TEST(WatchRoad, AClientsCallbackHearsAnotherClientUpdateAndDeleteTheWatchedObject) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  // At verbose level 5 the server traces each note it sends.
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 5\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string stored = AsApplication(dir, "maker", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + std::to_string(nodes.Open(dir, server.port));
    ZrObjId id, mine;
    text += " store=" + std::to_string(StoreNode(nodes.db, 5, id));
    text += "," + std::to_string(StoreNode(nodes.db, 6, mine));
    std::ofstream(dir / "id") << id.high << " " << id.low << " " << mine.high << " " << mine.low << "\n";
    text += " close=" + std::to_string(nodes.Close());
    return text;
  });
  ASSERT_EQ(stored, "open=0 store=0,0 close=0") << server.Console();
  ZrObjId id, mine;
  {
    std::ifstream file(dir / "id");
    file >> id.high >> id.low >> mine.high >> mine.low;
  }

  const pid_t watcher = fork();
  if (watcher == 0) {
    const std::string text = AsApplication(dir, "watcher", [&] {
      AssociateNodes(dir);
      RemoteNodes nodes;
      std::string out = "open=" + std::to_string(nodes.Open(dir, server.port));
      NoteRecorder recorder;
      ZrWatchSpec watch(0x3 | 0x4, FLAT, ZrMethodRef(&recorder));
      ZrOnDemand od = NodeRef(nodes.db, id);
      ZrOnDemand own = NodeRef(nodes.db, mine);
      // The watch belongs to A's transaction, which stays open meanwhile.
      ZrTransaction* transaction = TransactionOf(nodes.db);
      out += " begin=" + std::to_string(transaction != nullptr ? transaction->Begin() : -1);
      ZrExecutableCollection batch(&nodes.db, nullptr);
      out += " add=" + std::to_string(batch.Add(&od)) + "," + std::to_string(batch.Add(&own));
      ZrWatchOperation operation(&watch);
      out += " watch=" + std::to_string(batch.Apply(&operation));
      std::ofstream(dir / "watching") << "";
      AwaitFile(dir / "changed");
      out += " notes=" + recorder.Await(2);
      // A's own store of its other node is heard as caused by this client.
      ZrObject* object = nullptr;
      out += " get=" + std::to_string(own.Get(object, nullptr, nullptr, 0));
      if (object != nullptr) {
        static_cast<Node*>(object)->value = 66;
        out += " store=" + std::to_string(object->Store(FLAT, nullptr, nullptr));
      }
      out += " commit=" + std::to_string(transaction != nullptr ? transaction->Commit() : -1);
      out += " own=" + recorder.Await(3);
      // The object in memory holds the watch registrations that name it.
      if (object != nullptr) own.Unget(object, nullptr, nullptr);
      out += " close=" + std::to_string(nodes.Close());
      return out;
    });
    std::ofstream(dir / "watcher.out") << text;
    _exit(0);
  }
  ASSERT_TRUE(AwaitFile(dir / "watching")) << server.Console();
  const std::string changed = AsApplication(dir, "changer", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + std::to_string(nodes.Open(dir, server.port));
    text += " " + UpdateAndDelete(nodes.db, id);
    text += " close=" + std::to_string(nodes.Close());
    return text;
  });
  std::ofstream(dir / "changed") << "";
  waitpid(watcher, nullptr, 0);
  EXPECT_EQ(changed, "open=0 begin=1 get=0 store=0 commit=0 begin=1 delete=0 commit=0 close=0") << server.Console();
  EXPECT_EQ(ReadFile(dir / "watcher.out"), "open=0 begin=1 add=0,0 watch=0 notes=3/0,4/0 get=0 store=0 commit=0 own=3/0,4/0,1/1 close=0") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
  const std::string console = server.Console();
  for (const char* note : {"] with 3 to watcher[", "] with 4 to watcher["})
    EXPECT_NE(console.find(note), std::string::npos) << note << "\n" << console;
  // The note names the object with its class number.
  const std::string object = "-" + std::to_string(id.high) + "#" + std::to_string(id.low) + ",";
  EXPECT_NE(console.find(object), std::string::npos) << object << "\n" << console;
  EXPECT_NE(console.find("\n\tNotify of ["), std::string::npos) << console;
}

// The walk over the state reports of the objects in use runs on the server:
// a client watching two nodes sees both reported, each with its watch and
// its one client, in the order they came into use, and again when the walk
// counts only the objects of its transaction; past the last the walk gives
// -2005.
TEST(WatchRoad, TheObjectStateWalkReportsTheWatchedObjectsThroughTheServer) {
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string out = AsApplication(dir, "walker", [&] {
    AssociateNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + std::to_string(nodes.Open(dir, server.port));
    ZrObjId first, second;
    text += " store=" + std::to_string(StoreNode(nodes.db, 1, first));
    text += "," + std::to_string(StoreNode(nodes.db, 2, second));
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr) return text + " no transaction";
    text += " begin=" + std::to_string(transaction->Begin());
    NoteRecorder recorder;
    ZrWatchSpec watch(0x3 | 0x4, FLAT, ZrMethodRef(&recorder));
    ZrOnDemand a = NodeRef(nodes.db, first), b = NodeRef(nodes.db, second);
    ZrExecutableCollection batch(&nodes.db, nullptr);
    batch.Add(&a);
    batch.Add(&b);
    ZrWatchOperation operation(&watch);
    text += " watch=" + std::to_string(batch.Apply(&operation));
    auto walk = [&](ZrTransaction* of) {
      std::string seen;
      for (long index = 0; index < 10; ++index) {
        ZrObjStateObjectInfo info;
        const int result = of != nullptr ? nodes.db.GetNextObjectInfo(&info, index, of)
                                         : nodes.db.GetNextObjectInfo(&info, index);
        if (result != 0) return seen + "end " + std::to_string(result);
        const ZrObjId id = info.object.GetRef().id;
        const ZrObjStateWatchEntry* entry = info.watchList.GetWatchEntry(0);
        seen += std::string(id == first ? "first" : id == second ? "second" : "other") + "/" +
                std::to_string(info.watchList.GetCount()) + "/" +
                std::to_string(entry != nullptr ? entry->watchMode : 0) + "/" +
                std::to_string(info.GetClientCount()) + " ";
      }
      return seen + "no end";
    };
    text += " all=[" + walk(nullptr) + "]";
    text += " mine=[" + walk(transaction) + "]";
    text += " commit=" + std::to_string(transaction->Commit());
    text += " close=" + std::to_string(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 store=0,0 begin=1 watch=0 all=[first/1/7/1 second/1/7/1 end -2005] "
            "mine=[first/1/7/1 second/1/7/1 end -2005] commit=0 close=0")
      << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}
