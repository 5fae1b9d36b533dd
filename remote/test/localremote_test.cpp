// One application script run twice: against the node database opened
// locally and against the same kind of database opened through a main
// server over loopback TCP. Each step's answer codes, values, sets and
// orders are set side by side, so that a step the two roads answer
// differently shows by its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bucketdb.h"
#include "noderoad.h"
#include "serverprocess.h"
#include "zrbasicarray.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrquery.h"

using namespace bucketdb;

namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;

ZrTransaction* TransactionOf(ZrBase& db) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

ZrRef NodeRef(const ZrObjId& id) { return ZrRef(id, 0, ZrClassId(kNodeNumber, 0)); }

class NodeExtent : public ZrAllSet {
 public:
  explicit NodeExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return NodeClass(); }
};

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

int DeleteNode(ZrBase& db, const ZrObjId& id) {
  ZrRef ref = NodeRef(id);
  ZrBucket* bucket = nullptr;
  return db.GetAdmin()->Delete(ref, FLAT, nullptr, nullptr, 0, bucket);
}

// The values of a walk of the extent from its start, then the answer that
// ended the walk: "10,20,30 end=<code>".
std::string Walk(NodeExtent& extent) {
  std::string text;
  int r = 0;
  for (long offset = 0, step = 0; step < 20; offset = 1, ++step) {
    ZrObject* object = nullptr;
    r = extent.baseGet(&object, offset, step == 0 ? ZrSTART : ZrCURRENT, nullptr, nullptr);
    if (r != 0 || object == nullptr) break;
    text += (text.empty() ? "" : ",") + N(static_cast<Node*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  return text + " end=" + N(r);
}

// The extent walked in the order of the member index, ascending and
// reversed, and its count.
std::string Ordered(ZrBase& db, int order) {
  NodeExtent extent(&db);
  std::string text = "sort=" + N(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order)));
  return text + " " + Walk(extent);
}

std::string Count(ZrBase& db) {
  NodeExtent extent(&db);
  const int sorted = extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0));
  return "sort=" + N(sorted) + " num=" + N(static_cast<int64_t>(extent.GetNum()));
}

// The nodes of the index range [low, high] (with its bounds as asked).
std::string Range(ZrBase& db, int32_t low, int32_t high, unsigned short lowIn, unsigned short highIn) {
  NodeExtent extent(&db);
  std::string text = "sort=" + N(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)));
  ZrSrchSpec from, to;
  from.type = to.type = kZrTypeLong;
  from.value = &low;
  to.value = &high;
  text += " range=" + N(extent.SelectRange(&from, &to, lowIn, highIn, 1));
  return text + " " + Walk(extent);
}

// The extent in the order asked walked back from its end.
std::string Backward(ZrBase& db, int order) {
  NodeExtent extent(&db);
  std::string text = "sort=" + N(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order)));
  int r = 0;
  std::string values;
  for (int step = 0; step < 20; ++step) {
    ZrObject* object = nullptr;
    r = extent.baseGet(&object, step == 0 ? 0 : -1, step == 0 ? ZrEND : ZrCURRENT, nullptr, nullptr);
    if (r != 0 || object == nullptr) break;
    values += (values.empty() ? "" : ",") + N(static_cast<Node*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  return text + " " + values + " end=" + N(r);
}

// A range of the index in the order asked, and its count.
std::string OrderedRange(ZrBase& db, int order, int32_t low, int32_t high) {
  NodeExtent extent(&db);
  std::string text = "sort=" + N(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order)));
  ZrSrchSpec from, to;
  from.type = to.type = kZrTypeLong;
  from.value = &low;
  to.value = &high;
  text += " range=" + N(extent.SelectRange(&from, &to, 1, 1, 1));
  text += " num=" + N(static_cast<int64_t>(extent.GetNum()));
  return text + " " + Walk(extent);
}

// Searches of the index for each key, the found node's value after the
// answer, and the walk on from the last one found.
std::string Searches(ZrBase& db, int order, const std::vector<int32_t>& keys) {
  NodeExtent extent(&db);
  std::string text = "sort=" + N(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order)));
  for (int32_t wanted : keys) {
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
  ZrObject* object = nullptr;
  text += " next=" + N(extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr));
  if (object != nullptr) {
    text += "/" + N(static_cast<Node*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  return text;
}

class NodeRefs : public ZrOnDemandSet {
 public:
  explicit NodeRefs(ZrBase* base) : ZrOnDemandSet(ZrSET_L, base, 0) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return NodeClass(); }
};

// A lookup of the keys on the member index: its answer, the count of the
// result and each element's value ("E<code>" for one that does not load).
std::string Lookups(ZrBase& db, std::vector<int32_t> keys) {
  NodeExtent extent(&db);
  std::string text = "sort=" + N(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)));
  std::vector<ZrSrchSpec> specs(keys.size());
  std::vector<ZrSearchCriteria> criteria(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    specs[i].type = kZrTypeLong;
    specs[i].value = &keys[i];
    criteria[i].keys = &specs[i];
    criteria[i].keyCount = 1;
  }
  NodeRefs found(&db);
  found._Assign(db.CurrentTransactionResource());
  text += " lookup=" + N(extent.Lookup(static_cast<uint32_t>(keys.size()), criteria.data(), &found));
  const uint32_t count = found.GetNum();
  text += " num=" + N(static_cast<int64_t>(count)) + " ";
  for (uint32_t i = 0; i < count; ++i) {
    ZrObject* object = nullptr;
    const int r = found.baseGet(&object, static_cast<long>(i), ZrSTART, nullptr, nullptr);
    text += i == 0 ? "" : ",";
    if (r != 0 || object == nullptr) {
      text += "E" + N(r);
      continue;
    }
    text += N(static_cast<Node*>(object)->value);
    found.Unget(object, nullptr, nullptr);
  }
  return text;
}

// The values of the nodes a query with one member condition finds in the
// extent, as a sorted set.
std::string QueryValues(ZrBase& db, int32_t operand, short op) {
  const ZrClassId node(kNodeNumber, 0);
  ZrQuery query(&db, ZrPrefixQuery, 0);
  std::string text = "put=" + N(query.PutMember(node, 0, kZrTypeLong, 1, &operand, op, 0, 0));
  NodeExtent extent(&db);
  ZrBasicArray found(sizeof(ZrOnDemand), 0);
  text += " query=" + N(extent.Query(&query, &found, nullptr, nullptr, nullptr));
  std::vector<int32_t> values;
  std::string failed;
  {
    std::unique_ptr<ZrBasicIterator> at(found.Begin());
    for (; at != nullptr && at->NotDone(); at->Next()) {
      ZrOnDemand od(static_cast<ZrOnDemand*>(at->Current())->GetRef(), &db);
      ZrObject* object = nullptr;
      const int r = od.Get(object, nullptr, nullptr, 0);
      if (r != 0 || object == nullptr) {
        failed += " E" + N(r);
        continue;
      }
      values.push_back(static_cast<Node*>(object)->value);
      od.Unget(object, nullptr, nullptr);
    }
    std::unique_ptr<ZrBasicIterator> held(found.Begin());
    for (; held != nullptr && held->NotDone(); held->Next()) static_cast<ZrOnDemand*>(held->Current())->~ZrOnDemand();
    found.Clear();
  }
  std::sort(values.begin(), values.end());
  text += " found=";
  for (size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : ",") + N(values[i]);
  return text + failed;
}

// A second transaction registered with the base beside its own: its write
// lock of a node tells whether the own transaction's lock refuses it.
std::string SecondWriteLock(ZrBase& db, const ZrRef& ref) {
  ZrTransaction* own = TransactionOf(db);
  ZrTransaction second;
  std::string text = "register=" + N(second.RegisterResource(&db, nullptr, nullptr));
  ZrTransaction* previous = db.SetCurrentTransaction(&second);
  text += " begin=" + N(second.Begin());
  const ZrLockSpec write(WRITEvWRITE, FLAT);
  {
    ZrOnDemand theirs(ref, &db);
    text += " lock=" + N(theirs.Lock(&write, nullptr));
  }
  text += " abort=" + N(second.Abort());
  db.SetCurrentTransaction(own);
  text += " deregister=" + N(second.DeregisterResource(&db));
  db.SetCurrentTransaction(previous);
  return text;
}

// The script: every step's name and its answers.
Steps Script(NodeSession& nodes, const TempDir& dir, const std::string& where) {
  Steps steps;
  auto step = [&](const std::string& name, const std::string& text) { steps.emplace_back(name, text); };
  step("open", N(nodes.OpenAt(dir, where)));
  ZrBase& db = nodes.db;
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr || db.GetAdmin() == nullptr) {
    step("transaction", "none");
    return steps;
  }
  // Nodes 40, 10, 30, 20 and 50 stored in one transaction.
  std::vector<ZrObjId> ids;
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " store=" + N(StoreHere(db, {40, 10, 30, 20, 50}, ids));
    text += " commit=" + N(transaction->Commit());
    step("store", text);
  }
  if (ids.size() != 5) {
    step("ids", N(static_cast<int>(ids.size())));
    return steps;
  }
  step("load", LoadNodes(db, ids));
  step("ascending", Ordered(db, 0));
  step("descending", Ordered(db, 1));
  step("count", Count(db));
  step("range [20,40]", Range(db, 20, 40, 1, 1));
  step("range (20,40)", Range(db, 20, 40, 0, 0));
  step("range empty", Range(db, 41, 49, 1, 1));
  step("query >= 30", QueryValues(db, 30, 5));
  step("query >= 60", QueryValues(db, 60, 5));
  step("backward", Backward(db, 0));
  step("backward descending", Backward(db, 1));
  step("descending range [20,40]", OrderedRange(db, 1, 20, 40));
  step("searches", Searches(db, 0, {20, 25, 5, 50, 30}));
  step("searches descending", Searches(db, 1, {20, 25, 5, 50, 30}));
  step("lookups", Lookups(db, {30, 25, 10}));
  step("lookups all found", Lookups(db, {50, 20}));
  // The node of 30 becomes 35; the node of 20 is deleted; the changes and
  // the count seen inside the transaction, then after its commit.
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " update=" + N(ChangeValue(db, ids[2], 35));
    text += " delete=" + N(DeleteNode(db, ids[3]));
    text += " load=" + LoadNodes(db, ids);
    text += " " + Count(db);
    text += " | " + Ordered(db, 0);
    text += " commit=" + N(transaction->Commit());
    step("update and delete", text);
  }
  step("load after delete", LoadNodes(db, ids));
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " delete=" + N(DeleteNode(db, ids[3]));
    text += " abort=" + N(transaction->Abort());
    step("delete again", text);
  }
  step("ascending after delete", Ordered(db, 0));
  step("count after delete", Count(db));
  step("range after update", Range(db, 30, 40, 1, 1));
  step("query after update", QueryValues(db, 30, 5));
  // A write lock of the own transaction refuses another transaction's.
  {
    const ZrLockSpec write(WRITEvWRITE, FLAT);
    ZrOnDemand od(NodeRef(ids[0]), &db);
    std::string text = "begin=" + N(transaction->Begin());
    text += " lock=" + N(od.Lock(&write, nullptr));
    text += " | " + SecondWriteLock(db, NodeRef(ids[0]));
    text += " | abort=" + N(transaction->Abort());
    text += " | " + SecondWriteLock(db, NodeRef(ids[0]));
    step("lock conflict", text);
  }
  // A class lock of the own transaction refuses another transaction's
  // object lock, until the own abort.
  {
    const ZrLockSpec write(WRITEvWRITE, FLAT);
    std::string text = "begin=" + N(transaction->Begin());
    {
      NodeExtent extent(&db);
      text += " class-lock=" + N(extent.Lock(&write, nullptr));
      text += " | " + SecondWriteLock(db, NodeRef(ids[1]));
      text += " | unlock=" + N(extent.Unlock(&write, nullptr));
    }
    text += " abort=" + N(transaction->Abort());
    text += " | " + SecondWriteLock(db, NodeRef(ids[1]));
    step("class lock conflict", text);
  }
  // An abort takes back a store, an update and a delete.
  std::vector<ZrObjId> added;
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " store=" + N(StoreHere(db, {60}, added));
    text += " update=" + N(ChangeValue(db, ids[1], 15));
    text += " delete=" + N(DeleteNode(db, ids[4]));
    text += " " + Count(db);
    text += " abort=" + N(transaction->Abort());
    step("abort", text);
  }
  std::vector<ZrObjId> all = ids;
  all.insert(all.end(), added.begin(), added.end());
  step("load after abort", LoadNodes(db, all));
  step("ascending after abort", Ordered(db, 0));
  step("count after abort", Count(db));
  // An inner level's abort takes back its changes alone; the outer
  // level's commit keeps its own.
  std::vector<ZrObjId> inner;
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " update=" + N(ChangeValue(db, ids[1], 12));
    text += " nested=" + N(transaction->Begin());
    text += " delete=" + N(DeleteNode(db, ids[4]));
    text += " store=" + N(StoreHere(db, {70}, inner));
    text += " update=" + N(ChangeValue(db, ids[1], 16));
    text += " abort=" + N(transaction->Abort());
    text += " load=" + LoadNodes(db, ids);
    text += " commit=" + N(transaction->Commit());
    step("nested abort", text);
  }
  all = ids;
  all.insert(all.end(), inner.begin(), inner.end());
  step("load after nested abort", LoadNodes(db, all));
  step("ascending after nested abort", Ordered(db, 0));
  // The same node changed in a committed inner level and again in an
  // aborted one: the outer commit keeps the first change.
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " nested=" + N(transaction->Begin());
    text += " update=" + N(ChangeValue(db, ids[2], 36));
    text += " inner=" + N(transaction->Commit());
    text += " nested=" + N(transaction->Begin());
    text += " update=" + N(ChangeValue(db, ids[2], 37));
    text += " abort=" + N(transaction->Abort());
    text += " load=" + LoadNodes(db, {ids[2]});
    text += " commit=" + N(transaction->Commit());
    step("same node in two inner levels", text);
  }
  step("load after two inner levels", LoadNodes(db, {ids[2]}));
  // A commit, then the nodes read again in a new transaction.
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " update=" + N(ChangeValue(db, ids[0], 45));
    text += " commit=" + N(transaction->Commit());
    step("commit", text);
  }
  {
    std::string text = "begin=" + N(transaction->Begin());
    text += " load=" + LoadNodes(db, ids);
    text += " " + Ordered(db, 1);
    text += " " + Count(db);
    text += " commit=" + N(transaction->Commit());
    step("reload", text);
  }
  step("close", N(nodes.Close()));
  return steps;
}

std::string Encode(const Steps& steps) {
  std::string text;
  for (const auto& s : steps) text += s.first + "\t" + s.second + "\n";
  return text;
}

Steps Decode(const std::string& text) {
  Steps steps;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      steps.emplace_back("?", line);
    } else {
      steps.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    at = end + 1;
  }
  return steps;
}

}  // namespace

// The same script against a local database and a served one: every step
// answers alike, and the local answers are those of the nodes stored.
TEST(LocalAndRemote, OneScriptAnswersAlikeLocallyAndThroughAServer) {
  TempDir localDir;
  ASSERT_EQ(PrepareNodes(localDir), "0");
  const std::string local = AsApplication(localDir, [&] {
    AssociateNodes(localDir);
    NodeSession nodes;
    return Encode(Script(nodes, localDir, "LOCAL"));
  });
  TempDir servedDir;
  ASSERT_EQ(PrepareNodes(servedDir), "0");
  ServerChild server(servedDir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 0\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string remote = AsApplication(servedDir, [&] {
    AssociateNodes(servedDir);
    NodeSession nodes;
    return Encode(Script(nodes, servedDir, "127.0.0.1:" + server.port));
  });
  EXPECT_EQ(server.Stop(), 0);
  const Steps localSteps = Decode(local);
  const Steps remoteSteps = Decode(remote);
  ASSERT_EQ(localSteps.size(), remoteSteps.size()) << "local:\n" << local << "remote:\n" << remote;
  for (size_t i = 0; i < localSteps.size(); ++i) {
    SCOPED_TRACE(localSteps[i].first);
    EXPECT_EQ(localSteps[i].first, remoteSteps[i].first);
    EXPECT_EQ(localSteps[i].second, remoteSteps[i].second);
  }
  // The answers of the steps outside a transaction, and of the levels whose
  // end the script checks, as the nodes stored make them.
  const Steps expected = {
      {"store", "begin=1 store=0 commit=0"},
      {"load", "40,10,30,20,50"},
      {"ascending", "sort=0 10,20,30,40,50 end=-2005"},
      {"descending", "sort=0 50,40,30,20,10 end=-2005"},
      {"count", "sort=0 num=5"},
      {"range [20,40]", "sort=0 range=0 20,30,40 end=-2005"},
      {"range (20,40)", "sort=0 range=0 30 end=-2005"},
      {"range empty", "sort=0 range=0  end=-2005"},
      {"query >= 30", "put=0 query=0 found=30,40,50"},
      {"query >= 60", "put=0 query=0 found="},
      {"backward", "sort=0 50,40,30,20,10 end=-2005"},
      {"backward descending", "sort=0 10,20,30,40,50 end=-2005"},
      {"descending range [20,40]", "sort=0 range=0 num=4294967295 40,30,20 end=-2005"},
      {"searches", "sort=0 20:0/20 25:-2026/30 5:-2026/10 50:0/50 30:0/30 next=0/40"},
      {"searches descending", "sort=0 20:0/20 25:-2026/30 5:-2026/10 50:0/50 30:0/30 next=0/20"},
      {"lookups", "sort=0 lookup=2026 num=3 30,E-2023,10"},
      {"lookups all found", "sort=0 lookup=0 num=2 50,20"},
      {"load after delete", "40,10,35,E-2017,50"},
      {"ascending after delete", "sort=0 10,35,40,50 end=-2005"},
      {"count after delete", "sort=0 num=4"},
      {"range after update", "sort=0 range=0 35,40 end=-2005"},
      {"query after update", "put=0 query=0 found=35,40,50"},
      {"lock conflict",
       "begin=1 lock=0 | register=0 begin=1 lock=-2041 abort=0 deregister=0 | abort=0 | "
       "register=0 begin=1 lock=0 abort=0 deregister=0"},
      {"class lock conflict",
       "begin=1 class-lock=0 | register=0 begin=1 lock=-2042 abort=0 deregister=0 | unlock=0 abort=0 | "
       "register=0 begin=1 lock=0 abort=0 deregister=0"},
      {"load after abort", "40,10,35,E-2017,50,E-2017"},
      {"ascending after abort", "sort=0 10,35,40,50 end=-2005"},
      {"count after abort", "sort=0 num=4"},
      {"nested abort",
       "begin=1 update=0 nested=2 delete=0 store=0 update=0 abort=1 load=40,12,35,E-2017,50 commit=0"},
      {"load after nested abort", "40,12,35,E-2017,50,E-2017"},
      {"ascending after nested abort", "sort=0 12,35,40,50 end=-2005"},
      {"commit", "begin=1 update=0 commit=0"},
      {"same node in two inner levels",
       "begin=1 nested=2 update=0 inner=1 nested=2 update=0 abort=1 load=36 commit=0"},
      {"load after two inner levels", "36"},
      {"reload", "begin=1 load=45,12,36,E-2017,50 sort=0 50,45,36,12 end=-2005 sort=0 num=4 commit=0"},
      {"close", "0"},
  };
  for (const auto& want : expected) {
    SCOPED_TRACE(want.first);
    auto found = std::find_if(localSteps.begin(), localSteps.end(),
                              [&](const auto& s) { return s.first == want.first; });
    ASSERT_NE(found, localSteps.end());
    EXPECT_EQ(found->second, want.second);
  }
}
