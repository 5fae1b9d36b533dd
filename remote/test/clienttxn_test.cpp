// The client's transactions on the server: the transaction list (ids, use
// counts, the closing switch) on its own, and the transaction requests
// 0x1010 to 0x1015 from a raw client over 127.0.0.1: ids, -4004 for a
// transaction that is gone, the stamps of Register Transaction by client
// version, the default access pattern of a registered transaction, a
// Deregister that overtakes a running Commit, a second Deregister and a
// Close while a request of the transaction runs, and a Register while the
// database closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "noderoad.h"
#include "servtest.h"
#include "zrdbrequests.h"
#include "zrclassdict.h"
#include "zrclienttxlist.h"
#include "zrcommserver.h"
#include "zrconfig.h"
#include "openhold.h"
#include "zrdbmgr.h"
#include "zridxstub.h"
#include "zrbuckl.h"
#include "zrlockdesc.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrtrares.h"
#include "zrtransaction.h"

namespace {

const char kInProcessServer[] = "enableNativeAuth = 0\n";

std::string Ids(RawClient& raw, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    uint32_t id = 0;
    const int code = raw.Register(id);
    text += (text.empty() ? "" : " ") + N(code) + ":" + N(id);
  }
  return text;
}

// A Commit with an empty read-consistent set, as a 0x950 client sends it.
int Commit(RawClient& raw, uint32_t id) {
  return raw.Call(0xAA10, 1, 0x1011, id, [](ZrZarnComJob* job) {
    uint32_t none = 0;
    return job->PutData(&none, kZrTypeDWord, 1);
  });
}

// Holds the first request that arrives after arming until released.
std::atomic<bool> armed{false};
std::atomic<bool> held{false};
std::atomic<bool> release{false};
void HoldHook(int phase) {
  if (phase != 1 || !armed.exchange(false)) return;
  held = true;
  for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

TEST(ClientTransactionList, IdsUseCountsAndClosing) {
  ZrClientTransactionList list;
  auto* a = new ZrTransaction;
  auto* b = new ZrTransaction;
  uint32_t first = 0, second = 0;
  ASSERT_EQ(list.Insert(a, first), 0);
  ASSERT_EQ(list.Insert(b, second), 0);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  // Registration 1, one request more.
  EXPECT_EQ(list.Acquire(1), a);
  EXPECT_EQ(list.Release(1, 1), 1);  // the request's use
  EXPECT_EQ(list.Release(1, 0), 0);  // the last use stays without removal
  EXPECT_EQ(list.TransactionAt(1) != nullptr, true);
  EXPECT_EQ(list.Release(1, 1), 0);  // and goes with it
  EXPECT_EQ(list.Acquire(1), nullptr);
  EXPECT_EQ(list.Release(1, 0), -1);
  delete a;
  uint32_t third = 0;
  auto* c = new ZrTransaction;
  ASSERT_EQ(list.Insert(c, third), 0);
  EXPECT_EQ(third, 3u);
  // While closing nothing is found; a use still goes back.
  list.SetClosing(1);
  EXPECT_EQ(list.Acquire(2), nullptr);
  EXPECT_EQ(list.Release(2, 0), 0);
  list.SetClosing(0);
  EXPECT_EQ(list.Acquire(2), b);
  EXPECT_EQ(list.Release(2, 0), 1);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.TransactionAt(3), nullptr);
  EXPECT_EQ(list.DeleteAll(nullptr), 0);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(ClientTransactionList, ManyIdsAreFoundAfterTheTableGrows) {
  ZrClientTransactionList list;
  // Many entries: the table grows and every id is still found.
  std::vector<uint32_t> ids;
  for (int i = 0; i < 40; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(list.Insert(new ZrTransaction, id), 0);
    ids.push_back(id);
  }
  for (uint32_t id : ids) {
    EXPECT_NE(list.Acquire(id), nullptr) << id;
    EXPECT_EQ(list.Release(id, 0), 1);
  }
  EXPECT_EQ(ids.back(), 40u);
  EXPECT_EQ(list.DeleteAll(nullptr), 0);
}

// Uses and givings back of many ids in turn, against a plain model of the
// use counts: entries that go, ids entered anew into the nodes of gone
// ones, a table that grows and shrinks and one emptied whole answer as the
// model does, whichever id was asked for before.
TEST(ClientTransactionList, UsesOfIdsInTurnAnswerAsAModelOfTheCounts) {
  ZrClientTransactionList list;
  std::map<uint32_t, std::pair<ZrTransaction*, uint32_t>> model;  // id: transaction, use count
  std::vector<ZrTransaction*> gone;
  auto insert = [&] {
    auto* transaction = new ZrTransaction;
    uint32_t id = 0;
    ASSERT_EQ(list.Insert(transaction, id), 0);
    ASSERT_EQ(model.count(id), 0u) << id;
    model[id] = {transaction, 1};
  };
  auto acquire = [&](uint32_t id) {
    const auto found = model.find(id);
    ZrTransaction* expected = found != model.end() ? found->second.first : nullptr;
    if (found != model.end()) ++found->second.second;
    EXPECT_EQ(list.Acquire(id), expected) << "acquire " << id;
  };
  auto release = [&](uint32_t id, int remove) {
    const auto found = model.find(id);
    int expected = -1;
    if (found != model.end()) {
      expected = static_cast<int>(found->second.second) - 1;
      if (found->second.second > 1) {
        --found->second.second;
      } else if (remove != 0) {
        gone.push_back(found->second.first);
        model.erase(found);
      }
    }
    EXPECT_EQ(list.Release(id, remove), expected) << "release " << id << "," << remove;
  };
  // id 1: used, given back, removed; asked for again right after.
  insert();
  acquire(1);
  release(1, 0);
  release(1, 1);
  acquire(1);
  release(1, 0);
  // Ids 2 and 3 enter the node id 1 left; the last asked, then the other.
  insert();
  insert();
  acquire(3);
  acquire(2);
  release(3, 1);
  release(3, 1);
  acquire(3);
  acquire(2);
  release(2, 0);
  // A table that grows past its first buckets and shrinks to empty, each
  // id asked for twice in a row and once after another.
  for (int i = 0; i < 40; ++i) insert();
  for (uint32_t id = 1; id <= 45; ++id) {
    acquire(id);
    acquire(id);
    release(id, 1);
    acquire(id > 1 ? id - 1 : 45);
  }
  for (uint32_t id = 45; id >= 1; --id) {
    for (int use = 0; use < 4; ++use) release(id, 1);
    acquire(id);
  }
  EXPECT_EQ(list.Count(), static_cast<uint32_t>(model.size()));
  // Emptied whole: nothing is found, whatever was found last.
  insert();
  const uint32_t last = model.rbegin()->first;
  acquire(last);
  release(last, 0);
  EXPECT_EQ(list.DeleteAll(nullptr), 0);
  model.clear();
  acquire(last);
  release(last, 0);
  EXPECT_EQ(list.Count(), 0u);
  for (ZrTransaction* transaction : gone) delete transaction;
}

// The registration's use goes back once: then no request finds the entry
// and a second giving back finds nothing, while the running request keeps
// the transaction until its last use takes the entry out. DeleteAll
// deletes what only its registration uses and leaves a transaction in use
// to its requests (-2993), whose uses go back also while closing.
TEST(ClientTransactionList, ARegistrationGoesBackOnceAndATransactionInUseOutlivesDeleteAll) {
  ZrClientTransactionList list;
  auto* a = new ZrTransaction;
  auto* b = new ZrTransaction;
  uint32_t id = 0;
  ASSERT_EQ(list.Insert(a, id), 0);
  ASSERT_EQ(list.Insert(b, id), 0);
  ASSERT_EQ(list.Insert(new ZrTransaction, id), 0);
  ASSERT_EQ(id, 3u);
  // 1: a running request, then a Deregister with its own use.
  EXPECT_EQ(list.Acquire(1), a);
  EXPECT_EQ(list.Acquire(1), a);
  EXPECT_EQ(list.ReleaseRegistration(1), 2);
  EXPECT_EQ(list.Release(1, 0), 1);
  EXPECT_EQ(list.Acquire(1), nullptr);          // a second Deregister finds nothing
  EXPECT_EQ(list.ReleaseRegistration(1), -1);   // nor takes the running request's use
  // 2: in use by a request when the database closes; 3 only registered.
  EXPECT_EQ(list.Acquire(2), b);
  list.SetClosing(1);
  EXPECT_EQ(list.DeleteAll(nullptr), -2993);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.ReleaseRegistration(2), -1);
  EXPECT_EQ(list.Release(2, 0), 0);
  EXPECT_EQ(list.Release(2, 1), 0);
  list.SetClosing(0);
  EXPECT_EQ(list.Acquire(2), nullptr);
  EXPECT_EQ(list.Release(1, 0), 0);
  EXPECT_EQ(list.Release(1, 1), 0);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.DeleteAll(nullptr), 0);
  delete a;
  delete b;
}

TEST(ClientTransactions, IdsAndTransactionsThatAreGone) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    text += " reg=" + Ids(raw, 2);
    text += " dereg=" + N(raw.Deregister(1));
    text += " reg=" + Ids(raw, 1);
    text += " commit-gone=" + N(Commit(raw, 1));
    text += " begin=" + N(raw.Call(0x1010, 2));
    text += " commit=" + N(Commit(raw, 2));
    text += " abort=" + N(raw.Call(0x1012, 3));
    text += " prepare-gone=" + N(raw.Call(0x1015, 9));
    text += " begin-none=" + N(raw.Call(0x1010, 0));
    const int first = raw.Deregister(2);
    text += " dereg=" + N(first) + "," + N(raw.Deregister(2));
    // Closing the database aborts and deletes what is left.
    text += " close=" + N(raw.Client().CloseDatabase(1));
    text += " after-close=" + N(Commit(raw, 3));
    return text;
  });
  EXPECT_EQ(out,
            "0,0 reg=0:1 0:2 dereg=0 reg=0:3 commit-gone=-4004 begin=1 commit=0 abort=-4011 prepare-gone=-4004 "
            "begin-none=-4004 dereg=0,-4004 close=0 after-close=-4004");
}

// Each request acts on the transaction its header names: levels begun in
// one stay its own, a commit or abort of the other leaves them, and the
// other's deregistration leaves the first one's level to commit.
TEST(ClientTransactions, TwoTransactionsAreAddressedByTheIdsInTheirRequests) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    text += " reg=" + Ids(raw, 2);
    text += " begin1=" + N(raw.Call(0x1010, 1));
    text += " begin2=" + N(raw.Call(0x1010, 2));
    text += "," + N(raw.Call(0x1010, 2));
    text += " begin1=" + N(raw.Call(0x1010, 1));
    text += " commit2=" + N(Commit(raw, 2));
    text += " abort1=" + N(raw.Call(0x1012, 1));
    text += " dereg2=" + N(raw.Deregister(2));
    text += " commit2-gone=" + N(Commit(raw, 2));
    text += " commit1=" + N(Commit(raw, 1));
    text += " commit1-none=" + N(Commit(raw, 1));
    text += " dereg1=" + N(raw.Deregister(1));
    return text;
  });
  EXPECT_EQ(out,
            "0,0 reg=0:1 0:2 begin1=1 begin2=1,2 begin1=2 commit2=1 abort1=1 dereg2=0 commit2-gone=-4004 "
            "commit1=0 commit1-none=-4011 dereg1=0");
}

// A Commit whose read-consistent set cannot be read commits nothing: the
// reply carries the read error and the level ends, as the client's level
// ends with any failed commit.
TEST(ClientTransactions, ACommitWhoseBodyCannotBeReadEndsTheLevel) {
  struct Case {
    const char* name;
    std::function<int(ZrZarnComJob*)> body;
    int answer;
  };
  auto count = [](uint32_t n, int ids) {
    return [n, ids](ZrZarnComJob* job) {
      int r = job->PutData(&n, kZrTypeDWord, 1);
      ZrObjId id;
      id.low = 5;
      for (int i = 0; r == 0 && i < ids; ++i) r = job->PutData(&id, kZrTypeObjId, 1);
      return r;
    };
  };
  const Case cases[] = {
      {"no body", nullptr, -2503},
      {"half a count",
       [](ZrZarnComJob* job) {
         uint16_t half = 1;
         return job->PutData(&half, kZrTypeWord, 1);
       },
       -2504},
      {"fewer ids than counted", count(2, 1), -2503},
      {"half an id",
       [](ZrZarnComJob* job) {
         uint32_t one = 1;
         uint16_t half = 5;
         int r = job->PutData(&one, kZrTypeDWord, 1);
         return r != 0 ? r : job->PutData(&half, kZrTypeWord, 1);
       },
       -2504},
      {"a count beyond the body", count(0xFFFFFFFF, 1), -2504},
  };
  for (const Case& c : cases) {
    std::string out = WithServer(kInProcessServer, [&](ZrMainServer& server, const TempDir& dir) {
      RawClient raw;
      std::string text = raw.ConnectAndOpen(server, dir);
      text += " reg=" + Ids(raw, 1);
      text += " begin=" + N(raw.Call(0x1010, 1));
      text += " begin=" + N(raw.Call(0x1010, 1));
      text += " unread=" + N(raw.Call(0xAA10, 1, 0x1011, 1, c.body));
      text += " commit=" + N(Commit(raw, 1));
      text += " none=" + N(Commit(raw, 1));
      return text;
    });
    EXPECT_EQ(out, "0,0 reg=0:1 begin=1 begin=2 unread=" + N(c.answer) + " commit=0 none=-4011") << c.name;
  }
}

TEST(ClientTransactions, RegisterWithoutADatabase) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir&) {
    RawClient raw;
    std::string text = N(raw.Connect(server));
    uint32_t id = 99;
    const int code = raw.Register(id);
    text += " reg=" + N(code) + ":" + N(id);
    text += " begin=" + N(raw.Call(0x1010, 1));
    text += " batch=" + N(raw.Call(0xAA40, 2, 0x4018, 1, [](ZrZarnComJob* job) {
      uint32_t none = 0;
      return job->PutData(&none, kZrTypeDWord, 1);
    }));
    return text;
  });
  EXPECT_EQ(out, "0 reg=-2008:0 begin=-2008 batch=-2008");
}

TEST(ClientTransactions, StampsOfRegisterByClientVersionAndModel) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    struct Case {
      uint16_t version;
      uint32_t model;
    };
    // Start stamp 0x20000, time stamp 0x40000; 0x953 is the first version
    // that gets them, 0x900 the first with the last-change stamp.
    const Case cases[] = {{0x956, 0x60000}, {0x956, 0x20000}, {0x956, 0x40000}, {0x956, 0},
                          {0x953, 0x6000C}, {0x952, 0x60000}, {0x900, 0x60000}, {0x8FF, 0x60000}};
    for (const Case& c : cases) {
      raw.SetVersion(c.version);
      uint32_t id = 0;
      int stamps = -9;
      const int code = raw.Register(id, c.model, &stamps);
      text += " " + N(code) + ":" + N(stamps);
    }
    return text;
  });
  EXPECT_EQ(out, "0,0 0:2 0:1 0:1 0:0 0:2 0:0 0:0 0:-1");
}

// A transaction registered on a database whose dictionary names a default
// access pattern works in that pattern (the numbers go from 10 in the order
// of "usedPatterns"); without a default none is active (0).
TEST(ClientTransactions, ARegisteredTransactionWorksInTheDefaultAccessPattern) {
  for (const char* chosen : {"byItems", "byCustomer", ""}) {
    SCOPED_TRACE(chosen);
    std::string out = WithServer(kInProcessServer, [&](ZrMainServer& server, const TempDir& dir) {
      // The dictionary's patterns, in the server's configuration before the
      // first opening reads them.
      ZrClassDict dict;
      int result = dict.Connect(ZrString("LOCAL"));
      if (result == 0) result = dict.Open(ZrString((dir / "dict").c_str()), 4, nullptr, 0);
      const ZrString logical = dict.GetLogicalName();
      if (dict.GetState() == ZrBaseOpened) dict.Close();
      auto* config = dynamic_cast<ZrConfig*>(DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)));
      if (result != 0 || config == nullptr) return "<no dictionary or configuration> " + N(result);
      auto set = [&](const char* key, const char* value, const char* pattern) {
        ZrString path[] = {ZrString("schemata"), logical, ZrString("accessPatterns"), ZrString(pattern), ZrString()};
        config->Set(ZrString(key), ZrString(value), path);
      };
      set("usedPatterns", "byCustomer,byItems", "");
      set("resolveNames", "0", "");
      if (*chosen != 0) set("defaultPattern", chosen, "");
      set("pattern", "*.Order.customer", "byCustomer");
      set("pattern", "*.Order.items[0-$]:2", "byItems");
      RawClient raw;
      std::string text = raw.ConnectAndOpen(server, dir);
      uint32_t id = 0;
      text += " reg=" + N(raw.Register(id));
      // The server's objects are read under its section, which the end of
      // the client's process takes as well.
      ZrClient* client = nullptr;
      server.EnterCS("test");
      for (int slot = 0; slot < ZrServer::kProcessSlots && client == nullptr; ++slot)
        client = dynamic_cast<ZrClient*>(server.ProcessInSlot(slot));
      ZrTransaction* transaction = client != nullptr ? client->Transactions()->TransactionAt(1) : nullptr;
      ZrBase* base = client != nullptr ? client->GetCommServer()->GetBase() : nullptr;
      ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base) : nullptr;
      text += " pattern=" + (resource != nullptr ? N(resource->GetActiveAccessPatternId()) : std::string("<none>"));
      server.LeaveCS("test");
      return text;
    });
    const std::string pattern = *chosen == 0 ? "0" : std::string(chosen) == "byItems" ? "11" : "10";
    EXPECT_EQ(out, "0,0 reg=0 pattern=" + pattern);
  }
}

// Without a begun level the commit gives -4011; with one it commits the
// level (0). Either way the Deregister is answered while the commit runs.
TEST(ClientTransactions, DeregisterOvertakingACommitAnswersAtOnce) {
  for (const bool begun : {false, true}) {
    SCOPED_TRACE(begun ? "begun" : "no level");
    std::string out = WithServer("enableNativeAuth = 0\nverboseMode = 2\n", [&](ZrMainServer& server,
                                                                                  const TempDir& dir) {
      RawClient raw;
      std::string text = raw.ConnectAndOpen(server, dir);
      // A second worker for this client.
      text += " threads=" + N(AddWorker(raw));
      uint32_t id = 0;
      raw.Register(id);
      if (begun) text += " begin=" + N(raw.Call(0x1010, id));
      held = false;
      release = false;
      ZrClient::SetRequestHook(&HoldHook);
      armed = true;
      std::atomic<int> committed{1};
      std::thread commit([&] { committed = Commit(raw, id); });
      for (int i = 0; i < 1000 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      text += held ? " held" : " not-held";
      const int deregistered = raw.Deregister(id);
      // The commit is still held on the server when the Deregister returns.
      text += committed == 1 ? " pending" : " answered";
      release = true;
      commit.join();
      ZrClient::SetRequestHook(nullptr);
      // Which client thread gets which reply is the client communication's
      // matter.
      const int commitResult = committed;
      text += " results=" + N(std::min(deregistered, commitResult)) + "," + N(std::max(deregistered, commitResult));
      // The commit's reply goes before its request gives the transaction
      // back; the console line of the request comes after.
      const std::string line = begun ? "--(6)-->" : "--(5)-->";
      for (int i = 0; i < 1000 && ReadFile(dir / "console.txt").find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      text += " again=" + N(Commit(raw, id));
      text += " next=" + Ids(raw, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return text + "|" + ReadFile(dir / "console.txt");
    });
    EXPECT_EQ(out.substr(0, out.find('|')),
              begun ? "0,0 threads=2 begin=1 held pending results=0,0 again=-4004 next=0:2"
                    : "0,0 threads=2 held pending results=-4011,0 again=-4004 next=0:2");
    // Both requests show their results on the console. Their lines may
    // interleave, and the Deregister's line can follow the commit's, as a
    // request's line is written once it has given its transaction back.
    const std::string console = out.substr(out.find('|'));
    EXPECT_NE(console.find(begun ? "--(7)--> 0" : "--(6)--> 0"), std::string::npos) << out;
    EXPECT_NE(console.find(begun ? "--(6)--> 0" : "--(5)--> -4011"), std::string::npos) << out;
  }
}

namespace {

// A server with a second worker for the raw client, a registered
// transaction and a Begin of it held on the server while `during` runs;
// the Begin's result and what `during` and `after` report.
std::string WhileABeginIsHeld(const std::function<std::string(RawClient&, uint32_t, int16_t)>& during,
                              const std::function<std::string(RawClient&, uint32_t, int16_t)>& after) {
  return WithServer(kInProcessServer, [&](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    int16_t dbid = -1;
    std::string text = raw.ConnectAndOpen(server, dir, "db", 10, &dbid);
    text += " threads=" + N(AddWorker(raw));
    uint32_t id = 0;
    raw.Register(id);
    held = false;
    release = false;
    ZrClient::SetRequestHook(&HoldHook);
    armed = true;
    std::atomic<int> begun{-9};
    std::thread begin([&] { begun = raw.Call(0x1010, id); });
    for (int i = 0; i < 1000 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    text += held ? " held" : " not-held";
    text += during(raw, id, dbid);
    release = true;
    begin.join();
    ZrClient::SetRequestHook(nullptr);
    text += " begin=" + N(begun.load());
    return text + after(raw, id, dbid);
  });
}

int CloseDatabase(RawClient& raw, int16_t dbid) {
  return raw.Call(0xAA10, 1, 0x1004, 0, [&](ZrZarnComJob* job) { return job->PutData(&dbid, kZrTypeShort, 1); });
}

}  // namespace

// A second Deregister of an id while a request of it runs finds no
// transaction; the running request keeps it to the end, and its end
// deletes it.
TEST(ClientTransactions, ASecondDeregisterWhileARequestRunsFindsNoTransaction) {
  const std::string out = WhileABeginIsHeld(
      [](RawClient& raw, uint32_t id, int16_t) {
        const int first = raw.Deregister(id);
        return " dereg=" + N(first) + "," + N(raw.Deregister(id));
      },
      [](RawClient& raw, uint32_t id, int16_t) {
        return " commit-gone=" + N(Commit(raw, id)) + " next=" + Ids(raw, 1);
      });
  EXPECT_EQ(out, "0,0 threads=2 held dereg=0,-4004 begin=1 commit-gone=-4004 next=0:2");
}

// A Close while a request of one of the client's transactions runs: the
// request keeps its transaction, so the database stays open (-2993) and
// the transaction is found by no other request; once the request ended a
// Close closes.
TEST(ClientTransactions, ACloseWhileARequestRunsLeavesTheDatabaseOpen) {
  const std::string out = WhileABeginIsHeld(
      [](RawClient& raw, uint32_t id, int16_t dbid) {
        const int closed = CloseDatabase(raw, dbid);
        const int gone = Commit(raw, id);
        return " close=" + N(closed) + " commit-gone=" + N(gone) + " reg=" + Ids(raw, 1);
      },
      [](RawClient& raw, uint32_t, int16_t dbid) {
        const int closed = CloseDatabase(raw, dbid);
        return " close=" + N(closed) + " reg=" + Ids(raw, 1);
      });
  EXPECT_EQ(out, "0,0 threads=2 held close=-2993 commit-gone=-4004 reg=0:2 begin=1 close=0 reg=-2008:0");
}

// A maintenance request gives back the database the client has open first;
// while a request of one of its transactions runs that database stays open
// (its transactions are gone as at a Close), so the maintenance is refused
// (-2993) and the database is kept for the running request, then closed.
TEST(ClientTransactions, AMaintenanceWhileARequestRunsLeavesTheDatabaseOpen) {
  const std::string out = WhileABeginIsHeld(
      [](RawClient& raw, uint32_t, int16_t) {
        const int reorganised = raw.Call(0xAA10, 1, 0x1022, 0, [](ZrZarnComJob* job) {
          ZrMaintenanceRequest body;
          body.name = "db";
          return ZrPutMaintenanceRequest(job, 0x1022, 0x956, body);
        });
        return " reorg=" + N(reorganised) + " reg=" + Ids(raw, 1);
      },
      [](RawClient& raw, uint32_t id, int16_t dbid) {
        const int committed = Commit(raw, id);
        return " commit=" + N(committed) + " close=" + N(CloseDatabase(raw, dbid));
      });
  EXPECT_EQ(out, "0,0 threads=2 held reorg=-2993 reg=0:2 begin=1 commit=-4004 close=0");
}

namespace {

// A server with a second worker for the raw client, whose close of its
// database (which only this client has open) holds at the physical close
// until `during` sends a request; what `during` reports, the close's result
// and whether the server still answers.
std::string DuringAClose(const std::function<std::string(RawClient&, int16_t, const TempDir&)>& during) {
  return WithServer(kInProcessServer, [&](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    int16_t dbid = -1;
    std::string text = raw.ConnectAndOpen(server, dir, "db", 10, &dbid);
    text += " threads=" + N(AddWorker(raw));
    ArmHoldForARequest();
    ZrDBdsc::SetOpenHook(&HoldForARequest);
    ZrClient::SetRequestHook(&NoteRequestArrival);
    std::atomic<int> closed{1};
    std::thread closer([&] { closed = CloseDatabase(raw, dbid); });
    text += AwaitHolding() ? " closing" : " not-closing";
    text += during(raw, dbid, dir);
    closer.join();
    ZrClient::SetRequestHook(nullptr);
    ZrDBdsc::SetOpenHook(nullptr);
    text += " close=" + N(closed.load());
    text += " event=" + N(raw.Call(0x1006, 0));
    return text;
  });
}

}  // namespace

// A Register Transaction that arrives while another worker closes the
// client's database: it finds no database once the close is through.
TEST(ClientTransactions, ARegisterDuringTheCloseOfTheDatabaseFindsNone) {
  const std::string out = DuringAClose([](RawClient& raw, int16_t, const TempDir&) {
    uint32_t id = 0;
    return " register=" + N(raw.Register(id)) + ":" + N(id);
  });
  EXPECT_EQ(out, "0,0 threads=2 closing register=-2008:0 close=0 event=0");
}

// A second Close of the database, an Open, a Change Open Mode, a Begin and
// a bucket batch without a transaction that arrive while another worker
// closes it: the close and the change find the database gone (-2031), the
// open opens it anew, the Begin and the batch find no database (-2008)
// once the close is through.
TEST(ClientTransactions, ACloseOrAnOpenDuringTheCloseOfTheDatabase) {
  struct Case {
    const char* name;
    std::function<int(RawClient&, int16_t, const TempDir&)> request;
    const char* expected;
  } cases[] = {
      {"close", [](RawClient& raw, int16_t dbid, const TempDir&) { return CloseDatabase(raw, dbid); },
       "0,0 threads=2 closing request=-2031 close=0 event=0"},
      {"open",
       [](RawClient& raw, int16_t, const TempDir& dir) { return OpenRequest(raw, dir, "db"); },
       "0,0 threads=2 closing request=0 close=0 event=0"},
      {"change mode",
       [](RawClient& raw, int16_t dbid, const TempDir&) { return raw.Client().ChangeOpenMode(dbid, ZR_MODE_RD); },
       "0,0 threads=2 closing request=-2031 close=0 event=0"},
      {"begin", [](RawClient& raw, int16_t, const TempDir&) { return raw.Call(0x1010, 0); },
       "0,0 threads=2 closing request=-2008 close=0 event=0"},
      {"bucket batch",
       [](RawClient& raw, int16_t, const TempDir&) { return raw.Call(0xAA40, 1, 0x4014, 0, nullptr); },
       "0,0 threads=2 closing request=-2008 close=0 event=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = DuringAClose(
        [&](RawClient& raw, int16_t dbid, const TempDir& dir) { return " request=" + N(c.request(raw, dbid, dir)); });
    EXPECT_EQ(out, c.expected);
  }
}

namespace {

// An index service whose part of a resource, dropped when the resource is
// cleaned, asks the node class's bucket for another transaction's class
// lock: what that lock meets while the leaving transaction's resource goes.
class ClassLockProbe : public ZrStubIndexService {
 public:
  ClassLockProbe() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  unsigned short HasTransactions() const override { return 1; }
  int DeleteTransaction(ZrTransactionResource*) override {
    if (bucket == nullptr || other == nullptr) return 0;
    const ZrLockEntry lock(other, WRITEvWRITE);
    answer = bucket->AddLock(lock);
    if (answer == 0) bucket->DelLock(lock);
    return 0;
  }
  ZrLocalBucket* bucket = nullptr;
  ZrTransaction* other = nullptr;
  int answer = 1;
};

}  // namespace

// The removal of a closing client's transactions takes a transaction's
// object locks off the objects before its counts leave the class's bucket:
// while the leaving transaction still holds its write lock on a node,
// another transaction's class lock on the nodes is refused (-2040).
TEST(ClientTransactionList, TheObjectLocksOfARemovedTransactionBlockClassLocksUntilTheyAreOff) {
  using namespace bucketdb;
  TempDir dir;
  ASSERT_EQ(PrepareNodes(dir), "0");
  const std::string out = AsApplication(dir, [&] {
    AssociateNodes(dir);
    NodeSession nodes;
    std::string text = "open=" + N(nodes.OpenAt(dir, "LOCAL"));
    ZrTransactionResource* own = nodes.db.CurrentTransactionResource();
    ZrTransaction* ownTransaction = own != nullptr ? own->GetTransaction() : nullptr;
    if (ownTransaction == nullptr) return text;
    text += " begin=" + N(ownTransaction->Begin());
    std::vector<ZrObjId> ids;
    text += " store=" + N(StoreHere(nodes.db, {41}, ids));
    text += " commit=" + N(ownTransaction->Commit());
    if (ids.empty()) return text;
    // The leaving client's transaction, as the server registers one.
    auto* leaving = new ZrTransaction;
    text += " register=" + N(leaving->RegisterResource(&nodes.db, nullptr, nullptr));
    ZrTransactionResource* theirs = leaving->GetResource(&nodes.db);
    ClassLockProbe probe;
    ZrBucket* bucket = nullptr;
    nodes.db.GetAdmin()->GetZrMgr()->GetBucket(ZrClassId(kNodeNumber, 0), bucket, 0);
    probe.bucket = dynamic_cast<ZrLocalBucket*>(bucket);
    probe.other = ownTransaction;
    text += " service=" + N(theirs != nullptr ? theirs->AddIndexService(&probe) : -1);
    const ZrLockSpec lock(WRITEvWRITE, FLAT);
    ZrRef ref(ids[0], 0, ZrClassId(kNodeNumber, 0));
    ZrObject* loaded = nullptr;
    text += " load=" + N(ZrGetObjectRegistry(&nodes.db)->GetByRef(&loaded, ref, &nodes.db, &lock, nullptr, theirs));
    if (loaded != nullptr) loaded->Forget(nullptr, nullptr);
    {
      const ZrLockEntry other(ownTransaction, WRITEvWRITE);
      text += " class-lock=" + N(probe.bucket != nullptr ? probe.bucket->AddLock(other) : 1);
    }
    ZrClientTransactionList list;
    uint32_t id = 0;
    text += " insert=" + N(list.Insert(leaving, id));
    text += " delete=" + N(list.DeleteAll(&nodes.db));
    text += " while-leaving=" + N(probe.answer);
    // Once the transaction is gone the class lock is granted.
    const ZrLockEntry other(ownTransaction, WRITEvWRITE);
    text += " after=" + N(probe.bucket != nullptr ? probe.bucket->AddLock(other) : 1);
    if (probe.bucket != nullptr) probe.bucket->DelLock(other);
    text += " close=" + N(nodes.Close());
    return text;
  });
  EXPECT_EQ(out,
            "open=0 begin=1 store=0 commit=0 register=0 service=0 load=0 class-lock=-2040 insert=0 delete=0 "
            "while-leaving=-2040 after=0 close=0");
}
