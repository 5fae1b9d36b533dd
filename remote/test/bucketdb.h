// A served database with one application class for the bucket tests: the
// dictionary "dict" with "Node" (a 32-bit "value" with the index
// "byValue"), the database "db" holding the nodes of the values given, and
// the main server over them on a thread of the test's child.
#ifndef BUCKETDB_H
#define BUCKETDB_H

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "servtest.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace bucketdb {

const uint16_t kNodeNumber = 100;  // the dictionary's first application class
const char kNodeIndexFile[] = "00100.idx";

inline const ZrClassIdentifier& NodeClass() {
  static const ZrClassIdentifier id(0, kNodeNumber, nullptr);
  return id;
}

class Node : public ZrObject {
 public:
  Node() = default;
  explicit Node(int32_t v) : value(v) {}
  Node(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return NodeClass(); }
  int32_t value = 0;
};

inline void* MakeNode(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Node(base, id, entry) : new Node(base, id, entry);
}
inline int NodeOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Node sample;
  const Node* node = object != nullptr ? static_cast<const Node*>(object) : &sample;
  return index == 0 ? static_cast<int>(reinterpret_cast<const char*>(&node->value) -
                                       reinterpret_cast<const char*>(node))
                    : 0;
}
inline ZrFactoryTab* NodeRows() {
  static ZrFactoryTab rows[] = {
      {&NodeClass(), MakeNode, NodeOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Node), nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  return rows;
}

// The class Node {value (32-bit, index "byValue")}, with `text` also a
// string member "text" behind it.
inline int DeclareNodeClass(ZrClassDict& dict, bool text) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Node"));
  auto* value = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  if (text) {
    auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString("text"));
    member->SetTypeId(kZrTypeString);
    desc->AppendMember(member);
  }
  auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("value"));
  auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Node"));
  definition->SetIndexName(ZrString("byValue"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byValue"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  unsigned short flags = 0;
  return dict.AddDesc(desc, flags, 0, nullptr);
}

inline int DeclareNode(ZrClassDict& dict) { return DeclareNodeClass(dict, false); }

inline std::string Stamp(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// The dictionary "dict" with the classes `declare` adds and an empty
// database "db" over it in `dir` (with `oneFile` a database of one file,
// its index trees in its data file); the dictionary's creation and
// modification stamps. 0 or the failing code.
template <typename Declare>
int MakeDictionaryAndDatabase(const std::string& dir, Declare declare, std::string& created, std::string& modified,
                              bool oneFile = false) {
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
  if (r == 0) r = dict.BeginModify();
  if (r == 0) r = declare(dict);
  if (r == 0) r = dict.Link();
  if (r == 0) r = dict.EndModify();
  ZrDictVersInfo stamps;
  if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
  if (r != 0) return r;
  created = Stamp(stamps.time1);
  modified = Stamp(stamps.time2);
  ZrBase base;
  r = base.Connect(ZrString("LOCAL"));
  ZrParameterSet parameters;
  parameters.Set(ZrString("OneFileDatabase"), ZrString("1"));
  if (r == 0) r = base.Create(ZrString((dir + "/db").c_str()), ZrString(""), &dict, oneFile ? &parameters : nullptr);
  if (r == 0) r = base.Close();
  const int closed = dict.Close();
  return r != 0 ? r : closed;
}

// The dictionary, the database and the nodes: 0 or the failing code.
// With `authorization` the database's user authorization is enabled
// (administrator password "secret").
inline int MakeNodeDatabase(const std::string& dir, const std::vector<int32_t>& values, bool authorization,
                            bool oneFile = false) {
  std::string created, modified;
  if (const int made = MakeDictionaryAndDatabase(dir, DeclareNode, created, modified, oneFile)) return made;
  static const ZrString schema("dict");  // the dictionary's name
  static ZrAssoc* assoc = nullptr;
  if (assoc == nullptr) assoc = new ZrAssoc(&schema, NodeRows(), created.c_str(), modified.c_str());
  ZrClassDict dict;
  ZrBase db;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 1);
  if (r == 0) r = db.Connect(ZrString("LOCAL"));
  if (r == 0) r = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  if (r != 0) return 100000 + r;
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  if (transaction == nullptr) return -1;
  r = transaction->Begin();
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    auto* node = new Node(values[i]);
    r = node->Assign(&db, nullptr);
    if (r == 0) r = node->Store(FLAT, nullptr, nullptr);
    node->Forget(nullptr, nullptr);
  }
  if (r < 0) return 200000 + r;
  if (r >= 0) r = transaction->Commit();
  if (r >= 0 && authorization) r = db.EnableAuthorization(ZrString("secret"), 1, 0, 0);
  const int closed = db.Close();
  const int dictClosed = dict.Close();
  if (r < 0) return r;
  return closed != 0 ? closed : dictClosed;
}

// The test's child runs a server over the node database; `body` talks to it.
template <typename Body>
std::string WithNodeServer(const std::string& config, const std::vector<int32_t>& values, Body body,
                           bool authorization = false, bool oneFile = false) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << config;
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    // The database is made by an application runtime of its own.
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no application runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const int made = MakeNodeDatabase(dir.path(), values, authorization, oneFile);
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    if (made != 0) return "<no database: " + N(made) + ">";
    if (StartServerRuntime() < 0) return std::string("<no runtime>");
    ___ZrCommContext(1);
    FileConsole* writer = new FileConsole(dir / "console.txt");
    _smp_io* previous = GetConsole()->SetWriter(writer);
    std::string text;
    {
      ZrMainServer server(FreePair().c_str());
      std::thread loop([&] { server.Run(); });
      text = body(server, dir);
      server.ShutDown();
      loop.join();
    }
    GetConsole()->SetWriter(previous);
    delete writer;
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
}

}  // namespace bucketdb

#endif
