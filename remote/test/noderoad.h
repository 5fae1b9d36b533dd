// The node database served to clients in processes of their own: made in a
// child of the test, applications' runtimes in children, and their
// association of the node class with the dictionary's stamps.
#ifndef NODEROAD_H
#define NODEROAD_H

#include <fstream>
#include <string>
#include <vector>

#include "bucketdb.h"
#include "zrondemand.h"

extern "C" int ___ZrCommContext(int flag);

namespace bucketdb {

// Makes the node database in a child of its own; the server child then
// finds it and makes none.
inline std::string PrepareNodes(const TempDir& dir) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "app.cfg") << "";
    setenv("ZRINIFILE", (dir / "app.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no application runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    int made = MakeNodeDatabase(dir.path(), {}, false);
    // The dictionary's stamps, which the clients' class association names.
    ZrDictVersInfo stamps;
    if (made == 0) {
      ZrClassDict dict;
      made = dict.Connect(ZrString("LOCAL"));
      if (made == 0) made = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
      if (made == 0) made = dict.GetAdmin()->GetDictVersInfo(stamps);
      if (made == 0) made = dict.Close();
    }
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    if (made != 0) return N(made);
    std::ofstream(dir / "made") << "";
    std::ofstream(dir / "stamps") << Stamp(stamps.time1) << "\n" << Stamp(stamps.time2) << "\n";
    return std::string("0");
  });
}

// An application's runtime named `name` (its configuration "<name>.cfg",
// holding `config`) in a child of the test, with the transaction behaviour
// given: it works with the class factories of its process.
template <typename Body>
std::string AsConfiguredApplication(const TempDir& dir, const std::string& name, ZrTransactionBehavior behaviour,
                                    const std::string& config, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / (name + ".cfg")) << config;
    setenv("ZRINIFILE", (dir / (name + ".cfg")).c_str(), 1);
    if (InitZARN(behaviour, name.c_str(), 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ___ZrCommContext(1);
    std::string text = body();
    ___ZrCommContext(0);
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
}

template <typename Body>
std::string AsApplication(const TempDir& dir, const std::string& name, ZrTransactionBehavior behaviour,
                          Body body) {
  return AsConfiguredApplication(dir, name, behaviour, "", body);
}

template <typename Body>
std::string AsApplication(const TempDir& dir, const std::string& name, Body body) {
  return AsApplication(dir, name, ZrSingleTransaction, body);
}

template <typename Body>
std::string AsApplication(const TempDir& dir, Body body) {
  return AsApplication(dir, "client", body);
}

// The client process's association of the node class with the dictionary.
inline void AssociateNodes(const TempDir& dir) {
  static const ZrString schema("dict");
  static ZrAssoc* assoc = nullptr;
  if (assoc != nullptr) return;
  std::ifstream file(dir / "stamps");
  std::string created, modified;
  std::getline(file, created);
  std::getline(file, modified);
  assoc = new ZrAssoc(&schema, NodeRows(), created.c_str(), modified.c_str());
}

// The node database with its dictionary opened at `where`: "LOCAL", or a
// server's address for a client's view of the served database.
struct NodeSession {
  ZrClassDict dict;
  ZrBase db;
  int OpenAt(const TempDir& dir, const std::string& where) {
    const ZrString server(where.c_str());
    int r = dict.Connect(server);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r != 0) return 1000000 + r;
    r = db.Connect(server);
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &dict, 1);
    return r;
  }
  // Through the server on 127.0.0.1 at `port`.
  int Open(const TempDir& dir, const std::string& port) { return OpenAt(dir, "127.0.0.1:" + port); }
  // Opened again after a close, on the connections it has.
  int Reopen(const TempDir& dir) {
    int r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r != 0) return 1000000 + r;
    return db.Open(ZrString((dir / "db").c_str()), 2, &dict, 1);
  }
  int Close() {
    const int a = db.Close();
    const int b = dict.Close();
    return a != 0 ? a : b;
  }
};

// Stores a node of each value at the transaction's current level.
inline int StoreHere(ZrBase& db, const std::vector<int32_t>& values, std::vector<ZrObjId>& ids) {
  int r = 0;
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    auto* node = new Node(values[i]);
    r = node->Assign(&db, nullptr);
    if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
    if (r >= 0) ids.push_back(node->GetObjectId());
    node->Forget(nullptr, nullptr);
  }
  return r;
}

// The values of the nodes loaded by identifier, "v,v,..." with "E<code>"
// for one that failed.
inline std::string LoadNodes(ZrBase& db, const std::vector<ZrObjId>& ids) {
  std::string text;
  for (const ZrObjId& id : ids) {
    ZrOnDemand od(ZrRef(id, 0, ZrClassId(kNodeNumber, 0)), &db);
    ZrObject* object = nullptr;
    const int r = od.Get(object, nullptr, nullptr, 0);
    if (!text.empty()) text += ",";
    if (r != 0 || object == nullptr) {
      text += "E" + N(r);
      continue;
    }
    text += N(static_cast<Node*>(object)->value);
    od.Unget(object, nullptr, nullptr);
  }
  return text;
}

// The identifiers in a file of "high low" lines.
inline std::vector<ZrObjId> ReadNodeIds(const std::string& path) {
  std::vector<ZrObjId> ids;
  std::ifstream file(path);
  uint32_t high = 0, low = 0;
  while (file >> high >> low) {
    ZrObjId id;
    id.high = high;
    id.low = low;
    ids.push_back(id);
  }
  return ids;
}

}  // namespace bucketdb

#endif
