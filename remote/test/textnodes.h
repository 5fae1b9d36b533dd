// A class of its own for the replication round trips: numbered and named
// as the node class (so that the helpers of the replicating pair serve it
// as they are), with a text beside the indexed value whose length follows
// the value, so that a change of the value makes the record grow or
// shrink; batches of changes of the primary with the state they leave,
// and the comparison of a served database with that state.
#ifndef TEXTNODES_H
#define TEXTNODES_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "replicapair.h"

namespace textnodes {

using namespace bucketdb;
using namespace replicapair;

class TextNode : public ZrObject {
 public:
  TextNode() = default;
  TextNode(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return NodeClass(); }
  int32_t value = 0;
  ZrString text;
};

inline std::string TextOf(int32_t value) {
  return std::string(static_cast<size_t>((value * 37) % 101) * 3 + 1, static_cast<char>('a' + value % 26));
}

inline void* MakeTextNode(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) TextNode(base, id, entry) : new TextNode(base, id, entry);
}
inline int TextNodeOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const TextNode sample;
  const TextNode* node = object != nullptr ? static_cast<const TextNode*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(node);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&node->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&node->text) - start);
    default: return 0;
  }
}
inline ZrFactoryTab* TextNodeRows() {
  static ZrFactoryTab rows[] = {
      {&NodeClass(), MakeTextNode, TextNodeOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(TextNode), nullptr,
       nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  return rows;
}

inline int DeclareTextNode(ZrClassDict& dict) { return DeclareNodeClass(dict, true); }

// The dictionary and the empty database of the class, with the stamps
// file of the pair's helpers: "0" or the failing code.
inline std::string PrepareTextNodes(const TempDir& dir) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "app.cfg") << "";
    setenv("ZRINIFILE", (dir / "app.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no application runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string created, modified;
    const int made = MakeDictionaryAndDatabase(dir.path(), DeclareTextNode, created, modified);
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    if (made != 0) return N(made);
    std::ofstream(dir / "made") << "";
    std::ofstream(dir / "stamps") << created << "\n" << modified << "\n";
    return std::string("0");
  });
}

inline void AssociateTextNodes(const TempDir& dir) {
  static const ZrString schema("dict");
  static ZrAssoc* assoc = nullptr;
  if (assoc != nullptr) return;
  std::ifstream file(dir / "stamps");
  std::string created, modified;
  std::getline(file, created);
  std::getline(file, modified);
  assoc = new ZrAssoc(&schema, TextNodeRows(), created.c_str(), modified.c_str());
}

inline std::string IdText(const ZrObjId& id) { return N(id.high) + " " + N(id.low); }

inline ZrObjId IdOfText(const std::string& text) {
  ZrObjId id;
  std::sscanf(text.c_str(), "%hu %u", &id.high, &id.low);
  return id;
}

inline ZrRef TextNodeRef(const std::string& id) { return ZrRef(IdOfText(id), 0, ZrClassId(kNodeNumber, 0)); }

// What the primary's committed transactions left, kept in dir/"state"
// between the processes that change the primary: the live nodes with their
// values by identifier ("high low"), and the identifiers deleted.
struct NodeState {
  std::map<std::string, int32_t> live;
  std::vector<std::string> gone;

  void Load(const std::string& path) {
    std::ifstream file(path);
    std::string kind;
    uint32_t high = 0, low = 0;
    int32_t value = 0;
    while (file >> kind >> high >> low >> value) {
      const std::string id = N(high) + " " + N(low);
      if (kind == "live") live[id] = value;
      else gone.push_back(id);
    }
  }
  void Save(const std::string& path) const {
    std::ofstream file(path);
    for (const auto& node : live) file << "live " << node.first << " " << node.second << "\n";
    for (const std::string& id : gone) file << "gone " << id << " 0\n";
  }
  // The values in ascending order, as the index on them walks them.
  std::string Values() const {
    std::vector<int32_t> values;
    for (const auto& node : live) values.push_back(node.second);
    std::sort(values.begin(), values.end());
    std::string text;
    for (int32_t v : values) text += (text.empty() ? "" : ",") + N(v);
    return text;
  }
};

// New nodes of the values, stored in the running transaction.
inline int StoreTextNodes(ZrBase& db, const std::vector<int32_t>& values, std::vector<std::string>& ids) {
  int r = 0;
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    auto* node = new TextNode;
    node->value = values[i];
    node->text = ZrString(TextOf(values[i]).c_str());
    r = node->Assign(&db, nullptr);
    if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
    if (r >= 0) ids.push_back(IdText(node->GetObjectId()));
    node->Forget(nullptr, nullptr);
  }
  return r;
}

// Loads the node of `id` in the running transaction, gives it the value
// (and its text) and stores it again.
inline int ChangeTextNode(ZrBase& db, const std::string& id, int32_t value) {
  ZrOnDemand od(TextNodeRef(id), &db);
  ZrObject* object = nullptr;
  int r = od.Get(object, nullptr, nullptr, 0);
  if (r != 0 || object == nullptr) return r != 0 ? r : -1;
  static_cast<TextNode*>(object)->value = value;
  static_cast<TextNode*>(object)->text = ZrString(TextOf(value).c_str());
  r = object->Store(FLAT, nullptr, nullptr);
  od.Unget(object, nullptr, nullptr);
  return r;
}

inline int DeleteTextNode(ZrBase& db, const std::string& id) {
  ZrBucket* bucket = nullptr;
  ZrRef ref = TextNodeRef(id);
  return db.GetAdmin()->Delete(ref, FLAT, nullptr, nullptr, 0, bucket);
}

// One batch of changes on the primary through its server, in three
// transactions, the values made from the batch's number b:
//  1. stores four new nodes b+1 .. b+4;
//  2. changes the first to b+11, the second twice (b+21, then b+22),
//     deletes the third, stores a node b+30 and deletes it again, changes
//     the oldest live node of the earlier batches to b+60 and deletes the
//     newest one of them;
//  3. changes the fourth to b+40, deletes the first, stores b+50, and
//     aborts.
// The state of what committed is kept in dir/"state".
inline std::string ChangeBatch(const TempDir& dir, const std::string& port, int batch) {
  return AsApplication(dir, "changer" + N(batch), [&] {
    AssociateTextNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port, 2));
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr || nodes.db.GetAdmin() == nullptr) return text;
    NodeState state;
    state.Load(dir / "state");
    const int32_t b = 1000 * batch;
    // The nodes of the earlier batches, before this one adds its own.
    std::vector<std::string> earlier;
    for (const auto& node : state.live) earlier.push_back(node.first);
    auto ending = [&](int r) { return r >= 0 ? std::string("ok") : N(r); };

    std::vector<std::string> ids;
    int r = transaction->Begin();
    if (r >= 0) r = StoreTextNodes(nodes.db, {b + 1, b + 2, b + 3, b + 4}, ids);
    if (r >= 0 && ids.size() == 4) {
      r = transaction->Commit();
    } else {
      transaction->Abort();
      r = r < 0 ? r : -1;
    }
    text += " stored=" + ending(r);
    if (r < 0) return text;
    for (size_t i = 0; i < ids.size(); ++i) state.live[ids[i]] = b + 1 + static_cast<int32_t>(i);

    NodeState next = state;
    r = transaction->Begin();
    if (r >= 0) r = ChangeTextNode(nodes.db, ids[0], b + 11);
    if (r >= 0) r = ChangeTextNode(nodes.db, ids[1], b + 21);
    if (r >= 0) r = ChangeTextNode(nodes.db, ids[1], b + 22);
    if (r >= 0) r = DeleteTextNode(nodes.db, ids[2]);
    std::vector<std::string> passing;
    if (r >= 0) r = StoreTextNodes(nodes.db, {b + 30}, passing);
    if (r >= 0 && passing.size() == 1) r = DeleteTextNode(nodes.db, passing[0]);
    if (r >= 0 && earlier.size() >= 2) r = ChangeTextNode(nodes.db, earlier.front(), b + 60);
    if (r >= 0 && earlier.size() >= 2) r = DeleteTextNode(nodes.db, earlier.back());
    if (r >= 0) {
      r = transaction->Commit();
    } else {
      transaction->Abort();
    }
    text += " changed=" + ending(r);
    if (r < 0) return text;
    next.live[ids[0]] = b + 11;
    next.live[ids[1]] = b + 22;
    next.live.erase(ids[2]);
    next.gone.push_back(ids[2]);
    if (passing.size() == 1) next.gone.push_back(passing[0]);
    if (earlier.size() >= 2) {
      next.live[earlier.front()] = b + 60;
      next.live.erase(earlier.back());
      next.gone.push_back(earlier.back());
    }

    r = transaction->Begin();
    std::vector<std::string> aborted;
    if (r >= 0) r = ChangeTextNode(nodes.db, ids[3], b + 40);
    if (r >= 0) r = DeleteTextNode(nodes.db, ids[0]);
    if (r >= 0) r = StoreTextNodes(nodes.db, {b + 50}, aborted);
    const int abort = transaction->Abort();
    text += " aborted=" + (r < 0 ? N(r) : ending(abort));
    next.gone.insert(next.gone.end(), aborted.begin(), aborted.end());
    next.Save(dir / "state");
    text += " close=" + N(nodes.Close());
    return text;
  });
}
const char kBatchDone[] = "open=0 stored=ok changed=ok aborted=ok close=0";

// The served database of `dir` compared with the state the primary's
// commits left (read from `stateDir`): the live nodes whose value or text
// differs by identifier, the deleted ones that still load, the values of
// the extent walk and of the walk through the index on the value.
inline std::string CompareNodes(const TempDir& dir, const std::string& port, const TempDir& stateDir) {
  NodeState state;
  state.Load(stateDir / "state");
  return AsApplication(dir, "comparer", [&] {
    AssociateTextNodes(dir);
    RemoteNodes nodes;
    std::string text = "open=" + N(nodes.Open(dir, port, 1));
    ZrTransaction* transaction = TransactionOf(nodes.db);
    if (transaction == nullptr) return text;
    std::string differing, found;
    for (const auto& node : state.live) {
      ZrOnDemand od(TextNodeRef(node.first), &nodes.db);
      ZrObject* object = nullptr;
      const int r = od.Get(object, nullptr, nullptr, 0);
      if (r != 0 || object == nullptr) {
        differing += " " + node.first + ":E" + N(r);
        continue;
      }
      const TextNode* loaded = static_cast<TextNode*>(object);
      const char* stored = loaded->text.StrGet();
      if (loaded->value != node.second || TextOf(node.second) != (stored != nullptr ? stored : ""))
        differing += " " + node.first + ":" + N(loaded->value);
      od.Unget(object, nullptr, nullptr);
    }
    for (const std::string& id : state.gone) {
      ZrOnDemand od(TextNodeRef(id), &nodes.db);
      ZrObject* object = nullptr;
      if (od.Get(object, nullptr, nullptr, 0) == 0 && object != nullptr) {
        found += " " + id + ":" + N(static_cast<TextNode*>(object)->value);
        od.Unget(object, nullptr, nullptr);
      }
    }
    text += " ids=[" + differing + "] gone=[" + found + "]";
    for (bool indexed : {false, true}) {
      if (transaction->Begin() < 0) return text + " <no transaction>";
      std::vector<int32_t> values;
      int r = 0;
      {
        class Extent : public ZrAllSet {
         public:
          explicit Extent(ZrBase* base) : ZrAllSet(base, nullptr) {}
          const ZrClassIdentifier& GetDescIdentifier() const override { return NodeClass(); }
        } extent(&nodes.db);
        if (indexed) r = extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0));
        ZrObject* object = nullptr;
        for (r = r != 0 ? r : extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
             r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
          values.push_back(static_cast<TextNode*>(object)->value);
          extent.Unget(object, nullptr, nullptr);
        }
      }
      transaction->Abort();
      if (!indexed) std::sort(values.begin(), values.end());
      std::string list;
      for (int32_t v : values) list += (list.empty() ? "" : ",") + N(v);
      text += std::string(indexed ? " index=" : " extent=") + list;
    }
    text += " close=" + N(nodes.Close());
    return text;
  });
}

inline std::string Compared(const TempDir& stateDir) {
  NodeState state;
  state.Load(stateDir / "state");
  return "open=0 ids=[] gone=[] extent=" + state.Values() + " index=" + state.Values() + " close=0";
}

// A primary's database of the class that replicates in the buffered
// scenario to a copy of it, as the buffered pair of the node class.
struct TextNodePair {
  TempDir primaryDir, replicaDir;
  std::string replicaPort = HoldFreePair();
  std::string replicaServer = "127.0.0.1:" + replicaPort;
  std::string bufferLog = primaryDir / ("db/replication_" + replicaServer + "_1");
  std::string made;
  TextNodePair() {
    made = PrepareTextNodes(primaryDir);
    made += " copy=" + N(CopyNodes(primaryDir, replicaDir));
    made += " " + ConfigureReplication(primaryDir, replicaServer, replicaDir / "db", kBufferedScenario);
  }
};

}  // namespace textnodes

#endif
