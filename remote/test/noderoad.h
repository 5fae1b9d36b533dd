// The node database served to clients in processes of their own: made in a
// child of the test, applications' runtimes in children, and their
// association of the node class with the dictionary's stamps.
#ifndef NODEROAD_H
#define NODEROAD_H

#include <fstream>
#include <string>
#include <vector>

#include "bucketdb.h"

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
