// A database of the collector's tests in a fresh directory: the runtime over
// a configuration of its own, a dictionary with the classes "Part" (weak:
// no attribute), "Keeper" (attribute "ZrJWeak" "Keeper=strong") and
// one 32-bit member each, and "Node" (weak), "Head" (attribute "ZrJWeak"
// "Head=strong") and "ZrName" (the name bindings, always roots), each with
// a 32-bit member and two references "leaf" and "next", "Holder" (strong)
// holding a part by pointer, "Crowd" (strong) holding a set of
// references to nodes and "Piece" (weak, derived from "ZrObject", without
// an extent of its own); objects of them, and parameter sets, stored in
// one transaction.
#ifndef GCFIXTURE_H
#define GCFIXTURE_H

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrfactab.h"
#include <memory>
#include "zrclassdict.h"
#include "zrinherit.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrondset.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace gctest {

const ZrClassIdentifier kPart(0, 100, nullptr);
const ZrClassIdentifier kKeeper(0, 101, nullptr);
const ZrClassIdentifier kName(0, 102, nullptr);
const ZrClassIdentifier kNode(0, 103, nullptr);
const ZrClassIdentifier kHead(0, 104, nullptr);
const ZrClassIdentifier kHolder(0, 106, nullptr);
const ZrClassIdentifier kCrowd(0, 108, nullptr);
const ZrClassIdentifier kPiece(0, 109, nullptr);

template <const ZrClassIdentifier* Id>
class Item : public ZrObject {
 public:
  Item() = default;
  explicit Item(int32_t v) : value(v) {}
  Item(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return *Id; }
  int32_t value = 0;
};
using Part = Item<&kPart>;
using Keeper = Item<&kKeeper>;
using Piece = Item<&kPiece>;

template <const ZrClassIdentifier* Id>
class Linked : public ZrObject {
 public:
  Linked() = default;
  explicit Linked(int32_t v) : value(v) {}
  Linked(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return *Id; }
  int32_t value = 0;
  ZrOnDemand leaf;
  ZrOnDemand next;
};
using Node = Linked<&kNode>;
using Head = Linked<&kHead>;
using Name = Linked<&kName>;

// A strong object holding a part by pointer.
class Holder : public ZrObject {
 public:
  Holder() = default;
  Holder(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kHolder; }
  int32_t value = 0;
  ZrObject* part = nullptr;
};

// A strong object holding a set of references to nodes.
class Crowd : public ZrObject {
 public:
  Crowd() = default;
  Crowd(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kCrowd; }
  int32_t value = 0;
  ZrOnDemandSet members{ZrSET_L, nullptr, 0};
};

template <class T>
void* MakeItem(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) T(base, id, entry) : new T(base, id, entry);
}
inline int ItemOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Part sample;
  const Part* item = object != nullptr ? static_cast<const Part*>(object) : &sample;
  return index == 0 ? static_cast<int>(reinterpret_cast<const char*>(&item->value) -
                                       reinterpret_cast<const char*>(item))
                    : 0;
}
inline int LinkedOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Node sample;
  const Node* node = object != nullptr ? static_cast<const Node*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(node);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&node->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&node->leaf) - start);
    case 2: return static_cast<int>(reinterpret_cast<const char*>(&node->next) - start);
    default: return 0;
  }
}
// The offsets of a class of a 32-bit member "value" and one more member.
template <class T, class M, M T::*Second>
int PairOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const T sample;
  const T* holder = object != nullptr ? static_cast<const T*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(holder);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&holder->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&(holder->*Second)) - start);
    default: return 0;
  }
}
inline ZrFactoryTab* Rows() {
  static ZrFactoryTab rows[] = {
      {&kPart, MakeItem<Part>, ItemOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Part), nullptr, nullptr},
      {&kKeeper, MakeItem<Keeper>, ItemOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Keeper), nullptr, nullptr},
      {&kName, MakeItem<Name>, LinkedOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Name), nullptr, nullptr},
      {&kNode, MakeItem<Node>, LinkedOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Node), nullptr, nullptr},
      {&kHead, MakeItem<Head>, LinkedOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Head), nullptr, nullptr},
      {&kHolder, MakeItem<Holder>, PairOffsets<Holder, ZrObject*, &Holder::part>, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Holder), nullptr, nullptr},
      {&kPiece, MakeItem<Piece>, ItemOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Piece), nullptr, nullptr},
      {&kCrowd, MakeItem<Crowd>, PairOffsets<Crowd, ZrOnDemandSet, &Crowd::members>, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Crowd), nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  return rows;
}
inline std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day,
                t.time.hour, t.time.minute, t.time.second);
  return text;
}

inline ZrMetaPersClass* ClassDesc(ZrClassDict* dict, const char* name) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  auto* value = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  return desc;
}

// Adds a class of a 32-bit member and a member of kind M linked to `link`.
template <class M>
int AddPair(ZrClassDict& dict, const char* name, const char* member, const char* link, int32_t access) {
  ZrMetaPersClass* desc = ClassDesc(&dict, name);
  auto* second = new M(&dict, nullptr, ZrNoSurrTuple);
  second->SetName(ZrString(member));
  second->SetLinkName(ZrString(link));
  second->SetAccessMethod(access);
  desc->AppendMember(second);
  unsigned short flags = 0;
  return dict.AddDesc(desc, flags, 0, nullptr);
}

// A class of a 32-bit member and the references "leaf" and "next" to
// nodes (members in that order: the walk pushes "leaf" before "next").
inline ZrMetaPersClass* LinkedDesc(ZrClassDict* dict, const char* name) {
  ZrMetaPersClass* desc = ClassDesc(dict, name);
  for (const char* member : {"leaf", "next"}) {
    auto* reference = new ZrOnDemandMember(dict, nullptr, ZrNoSurrTuple);
    reference->SetName(ZrString(member));
    reference->SetLinkName(ZrString("NodeOnDemand"));
    reference->SetAccessMethod(ZR_BY_VALUE);
    desc->AppendMember(reference);
  }
  return desc;
}

// What Create stores besides the items: `chain` nodes reachable from one
// head, node i holding a leaf node of its own and the next node (so that
// the walk's stack grows by one leaf per node), `named` nodes reachable in
// the same way from one object of "ZrName", and `loose` nodes in a chain of
// their own that nothing reaches.
struct Graph {
  int chain = 0;
  int named = 0;
  int loose = 0;
  int held = 0;  // objects of "Holder" (strong), each holding a part of its own by pointer
  int crowd = 0;  // nodes in the set of one object of "Crowd" (strong)
  // References the crowd's set holds besides them (into other databases).
  std::vector<ZrRef> crowdAlso;
  // Objects of "Piece" (weak, derived from "ZrObject", without an extent of
  // its own) that nothing reaches.
  int pieces = 0;
  // Parameter sets (a class of the system that the dictionary does not
  // list among its classes) that nothing reaches.
  int parameterSets = 0;
};

class GcDatabase {
 public:
  GcDatabase() : root_(dir_.path()) {
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    started_ = InitZARN(ZrSingleTransaction, "gctest", 1) >= 0;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    dictName_ = root_ + "/schema";
    dbName_ = root_ + "/db";
  }
  ~GcDatabase() {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  bool Started() const { return started_; }
  const std::string& Root() const { return root_; }
  const std::string& DatabaseName() const { return dbName_; }

  // Creates the dictionary and the database and stores the objects: 0 or
  // the first failing step's code.
  int Create(int parts, int keepers, int names, Graph graph = Graph()) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString(dictName_.c_str()), 4, 0, nullptr);
    if (r == 0) r = dict.BeginModify();
    for (const char* name : {"Part", "Keeper"}) {
      unsigned short flags = 0;
      if (r == 0) r = dict.AddDesc(ClassDesc(&dict, name), flags, 0, nullptr);
    }
    for (const char* name : {"ZrName", "Node", "Head"}) {  // numbers 102, 103, 104
      unsigned short flags = 0;
      if (r == 0) r = dict.AddDesc(LinkedDesc(&dict, name), flags, 0, nullptr);
    }
    if (r == 0) {
      auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
      od->SetName(ZrString("NodeOnDemand"));
      od->SetLinkName(ZrString("Node"));
      unsigned short flags = 0;
      r = dict.AddDesc(od, flags, 0, nullptr);
    }
    if (r == 0) r = AddPair<ZrPersClassMember>(dict, "Holder", "part", "Part", ZR_BY_POINTER);  // number 106
    if (r == 0) {  // number 107
      auto* set = new ZrMetaOnDemandSet(&dict, nullptr, ZrNoSurrTuple);
      set->SetName(ZrString("NodeOnDemandLSet"));
      set->SetLinkName(ZrString("NodeOnDemand"));
      set->SetSetType(ZrSET_L);
      set->SetItemAccessMethod(ZrACCESS_ONDEMAND);
      unsigned short flags = 0;
      r = dict.AddDesc(set, flags, 0, nullptr);
    }
    if (r == 0) r = AddPair<ZrContainerMember>(dict, "Crowd", "members", "NodeOnDemandLSet", ZR_BY_VALUE);  // 108
    if (r == 0) {  // number 109
      ZrMetaPersClass* desc = ClassDesc(&dict, "Piece");
      auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
      inherit->SetBaseName(ZrString("ZrObject"));
      desc->AppendInherit(inherit);
      desc->SetClassAttributes(static_cast<uint16_t>(desc->GetClassAttributes() | ZR_CLASS_NO_EXTENT));
      unsigned short flags = 0;
      r = dict.AddDesc(desc, flags, 0, nullptr);
    }
    if (r == 0) r = dict.Link();
    if (r == 0) r = dict.EndModify();
    for (const char* name : {"Keeper", "Head", "Holder", "Crowd"}) {
      const std::string verdict = std::string(name) + "=strong";
      if (r == 0) r = dict.RegisterAliasClassName(ZrString(verdict.c_str()), ZrString("ZrJWeak"), ZrString(name));
    }
    ZrDictVersInfo stamps;
    if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
    if (r == 0) {
      created_ = StampText(stamps.time1);
      modified_ = StampText(stamps.time2);
      assoc_ = std::make_unique<ZrAssoc>(&schema_, Rows(), created_.c_str(), modified_.c_str());
    }
    ZrBase base;
    if (r == 0) r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Create(ZrString(dbName_.c_str()), ZrString(""), &dict, nullptr);
    if (r == 0) r = base.Close();
    if (r != 0) return r;
    r = dict.Close();
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 1);
    if (r != 0) return r;
    ZrBase db;
    r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), 2, &dict, 1);
    ZrTransactionResource* resource = r == 0 ? db.CurrentTransactionResource() : nullptr;
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    if (r == 0 && transaction == nullptr) r = -4011;
    if (r == 0) r = transaction->Begin() < 0 ? -4000 : 0;
    auto store = [&](ZrObject* object) {
      int result = object->Assign(&db, nullptr);
      if (result == 0) result = object->Store(FLAT, nullptr, nullptr);
      object->Forget(nullptr, nullptr);
      return result < 0 ? result : 0;
    };
    for (int i = 0; r == 0 && i < parts; ++i) r = store(new Part(i));
    for (int i = 0; r == 0 && i < keepers; ++i) r = store(new Keeper(i));
    for (int i = 0; r == 0 && i < names; ++i) r = store(new Name(i));
    // The chains from their ends; each object stays in memory until the
    // one referring to it is stored.
    auto chain = [&](int count, ZrObject* head, ZrOnDemand* headNext) {
      std::vector<ZrObject*> held;
      ZrObject* next = nullptr;
      for (int i = count; r == 0 && i >= 1; --i) {
        auto* leaf = new Node(-i);
        r = leaf->Assign(&db, nullptr);
        if (r == 0) r = leaf->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
        held.push_back(leaf);
        auto* node = new Node(i);
        node->leaf = ZrOnDemand(leaf, 0);
        if (next != nullptr) node->next = ZrOnDemand(next, 0);
        if (r == 0) r = node->Assign(&db, nullptr);
        if (r == 0) r = node->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
        held.push_back(node);
        next = node;
      }
      if (head != nullptr) {
        if (next != nullptr) *headNext = ZrOnDemand(next, 0);
        if (r == 0) r = head->Assign(&db, nullptr);
        if (r == 0) r = head->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
        held.push_back(head);
      }
      for (ZrObject* object : held) object->Forget(nullptr, nullptr);
    };
    if (graph.chain > 0) {
      auto* head = new Head(0);
      chain(graph.chain, head, &head->next);
    }
    if (graph.named > 0) {
      auto* name = new Name(0);
      chain(graph.named, name, &name->next);
    }
    if (graph.loose > 0) chain(graph.loose, nullptr, nullptr);
    for (int i = 0; r == 0 && i < graph.held; ++i) {
      auto* part = new Part(1000 + i);
      r = part->Assign(&db, nullptr);
      if (r == 0) r = part->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
      auto* holder = new Holder();
      holder->value = i;
      holder->part = part;
      if (r == 0) r = holder->Assign(&db, nullptr);
      if (r == 0) r = holder->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
      holder->Forget(nullptr, nullptr);
      part->Forget(nullptr, nullptr);
    }
    if (r == 0 && (graph.crowd > 0 || !graph.crowdAlso.empty())) {
      auto* crowd = new Crowd();
      std::vector<ZrObject*> held;
      for (int i = 0; r == 0 && i < graph.crowd; ++i) {
        auto* node = new Node(100 + i);
        r = node->Assign(&db, nullptr);
        if (r == 0) r = node->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
        if (r == 0) r = crowd->members.Append(node, 0) < 0 ? -1 : 0;
        held.push_back(node);
      }
      for (const ZrRef& also : graph.crowdAlso) {
        ZrOnDemand element(also, &db);
        if (r == 0) r = crowd->members.Append(element) < 0 ? -1 : 0;
      }
      if (r == 0) r = crowd->Assign(&db, nullptr);
      if (r == 0) r = crowd->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
      held.push_back(crowd);
      for (ZrObject* object : held) object->Forget(nullptr, nullptr);
    }
    for (int i = 0; r == 0 && i < graph.pieces; ++i) r = store(new Piece(i));
    for (int i = 0; r == 0 && i < graph.parameterSets; ++i) {
      auto* parameters = new ZrParameterSet();
      r = parameters->Append(ZrString("index"), ZrString(std::to_string(i).c_str()), 0) < 0 ? -1 : 0;
      if (r == 0) r = store(parameters);
      else parameters->Forget(nullptr, nullptr);
    }
    if (r == 0) r = transaction->Commit();
    if (r >= 0) r = db.Close();
    if (r >= 0) r = dict.Close();
    return r < 0 ? r : 0;
  }

  // The number of objects of each class (-1 when the count fails).
  int Count(uint16_t classNumber, const char* extentClass = "ZrObject") {
    ZrClassDict dict;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 1) != 0) return -1;
    ZrBase db;
    if (db.Connect(ZrString("LOCAL")) != 0 || db.Open(ZrString(dbName_.c_str()), 2, &dict, 1) != 0) return -1;
    int count = 0;
    {
      ZrAllSet* extent = ZrAllSet::Make(&db, ZrString(extentClass));
      if (extent == nullptr) return -1;
      ZrOnDemand element;
      for (int got = extent->Get(element, 0, ZrSTART, nullptr, nullptr); got >= 0;
           got = extent->Get(element, 1, ZrCURRENT, nullptr, nullptr)) {
        if (element.GetRef().classId.number == classNumber) ++count;
      }
      delete extent;
    }
    db.Close();
    dict.Close();
    return count;
  }

 private:
  TempDir dir_;
  std::string root_;
  std::string dictName_;
  std::string dbName_;
  bool started_ = false;
  const ZrString schema_{"schema"};  // the file name of the dictionary
  std::string created_, modified_;
  std::unique_ptr<ZrAssoc> assoc_;
};

}  // namespace gctest

#endif
