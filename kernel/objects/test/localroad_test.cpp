// The local database road in one process: a dictionary and a database
// created in a fresh directory with an application class that holds a
// 32-bit member with an index and an on-demand reference to its own class.
// Class name aliases in a fresh dictionary, storing and reloading
// on-demand references, a plain base open of a database without its
// dictionary, key searches and lookups on the class extent, and the links
// the read-consistent set holds until the end of a transaction.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "adam.h"
#include "blkscan.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrrepswitch.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjdesc.h"
#include "zrobjmgr.h"
#include "zrobjreg.h"
#include "zrobjspace.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrport.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrsetcodes.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrclassalias.h"
#include "zrbucket.h"
#include "zrbuckl.h"
#include "zridxdesc.h"
#include "zrindexmp.h"

namespace {

const ZrClassIdentifier kNodeClass(0, 100, nullptr);
// The store's flag for a reference that names the record to update (a
// reference without the id is completed from the extent).
const uint32_t kWithRecordId = 0x10000000;

// The application's class: a value with an index and a reference to
// another node.
class Node : public ZrObject {
 public:
  Node() = default;
  explicit Node(int32_t v) : value(v) {}
  Node(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kNodeClass; }
  int32_t value = 0;
  ZrOnDemand next;
};

class NodeExtent : public ZrAllSet {
 public:
  NodeExtent(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kNodeClass; }
};

void* MakeNode(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Node(base, id, entry) : new Node(base, id, entry);
}
int NodeOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Node sample;
  const Node* node = object != nullptr ? static_cast<const Node*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(node);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&node->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&node->next) - start);
    default: return 0;
  }
}
ZrFactoryTab kNodeRows[] = {
    {&kNodeClass, MakeNode, NodeOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Node), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

const ZrClassIdentifier kLeafClass(0, 102, nullptr);

// A class derived from Node with a member of its own.
class Leaf : public Node {
 public:
  Leaf() = default;
  explicit Leaf(int32_t v) : Node(v) {}
  Leaf(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : Node(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kLeafClass; }
  int32_t weight = 0;
};

class LeafExtent : public ZrAllSet {
 public:
  LeafExtent(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kLeafClass; }
};

void* MakeLeaf(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Leaf(base, id, entry) : new Leaf(base, id, entry);
}
// The members come by their declaring class, each class's counted from 0:
// Node's lie where Node's offsets put them, Leaf's one is "weight".
int LeafOffsets(const ZrClassIdentifier* owner, int, int index, void* object) {
  if (owner != nullptr && owner->GetLocalClassId().number == kNodeClass.GetLocalClassId().number)
    return NodeOffsets(nullptr, 0, index, object);
  static const Leaf sample;
  const Leaf* leaf = object != nullptr ? static_cast<const Leaf*>(object) : &sample;
  return static_cast<int>(reinterpret_cast<const char*>(&leaf->weight) -
                          reinterpret_cast<const char*>(static_cast<const Node*>(leaf)));
}
ZrFactoryTab kNodeLeafRows[] = {
    {&kNodeClass, MakeNode, NodeOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Node), nullptr, nullptr},
    {&kLeafClass, MakeLeaf, LeafOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Leaf), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// "Node": "value" (32 bits, index "byValue", unique when asked) and "next"
// (on demand Node).
int DeclareNode(ZrClassDict& dict, bool uniqueValue = false) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Node"));
  auto* value = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  auto* next = new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple);
  next->SetName(ZrString("next"));
  next->SetLinkName(ZrString("NodeOnDemand"));
  next->SetAccessMethod(ZR_BY_VALUE);
  desc->AppendMember(next);
  auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("value"));
  if (uniqueValue) key->SetUnique();
  auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Node"));
  definition->SetIndexName(ZrString("byValue"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byValue"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  unsigned short flags = 0;
  int r = dict.AddDesc(desc, flags, 0, nullptr);
  if (r != 0) return r;
  auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
  od->SetName(ZrString("NodeOnDemand"));
  od->SetLinkName(ZrString("Node"));
  flags = 0;
  return dict.AddDesc(od, flags, 0, nullptr);
}

// "Leaf", derived from "Node": "weight" (32 bits; with an index of its own,
// "byWeight", when asked, unique when asked).
int DeclareLeaf(ZrClassDict& dict, bool weightIndex = false, bool uniqueWeight = false) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Leaf"));
  auto* weight = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  weight->SetName(ZrString("weight"));
  weight->SetTypeId(kZrTypeLong);
  desc->AppendMember(weight);
  if (weightIndex) {
    auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("weight"));
    if (uniqueWeight) key->SetUnique();
    auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Leaf"));
    definition->SetIndexName(ZrString("byWeight"));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byWeight"));
    index->SetDesc(definition);
    desc->AppendIdxDesc(index);
  }
  auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
  inherit->SetBaseName(ZrString("Node"));
  desc->AppendInherit(inherit);
  unsigned short flags = 0;
  return dict.AddDesc(desc, flags, 0, nullptr);
}

// The runtime over a configuration of its own in a fresh directory.
class LocalRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 1), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    dictName_ = root_ + "/nodes";
    dbName_ = root_ + "/db";
  }
  void TearDown() override {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  // Creates the dictionary with Node and the database: 0 or the failing code.
  int CreateAll(bool withLeaf = false, bool uniqueValue = false, bool weightIndex = false, bool uniqueWeight = false) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString(dictName_.c_str()), 4, 0, nullptr);
    if (r == 0) r = dict.BeginModify();
    if (r == 0) r = DeclareNode(dict, uniqueValue);
    if (r == 0 && withLeaf) r = DeclareLeaf(dict, weightIndex, uniqueWeight);
    if (r == 0) r = dict.Link();
    if (r == 0) r = dict.EndModify();
    ZrDictVersInfo stamps;
    if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
    if (r != 0) return r;
    created_ = StampText(stamps.time1);
    modified_ = StampText(stamps.time2);
    ZrBase base;
    r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Create(ZrString(dbName_.c_str()), ZrString(""), &dict, nullptr);
    if (r == 0) r = base.Close();
    int closed = dict.Close();
    return r != 0 ? r : closed;
  }
  int OpenAll(ZrClassDict& dict, ZrBase& db) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), 2, &dict, 1);
    return r;
  }
  static ZrTransaction* Transaction(ZrBase& db) {
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    return resource != nullptr ? resource->GetTransaction() : nullptr;
  }

  // Stores a new node of each value in the open transaction: the references
  // of the nodes stored (their record ids come with the commit), fewer when
  // one fails.
  static std::vector<ZrRef> StoreNodes(ZrBase& db, const std::vector<int32_t>& values) {
    std::vector<ZrRef> refs;
    for (int32_t v : values) {
      auto* node = new Node(v);
      const bool stored = node->Assign(&db, nullptr) == 0 && node->Store(FLAT, nullptr, nullptr) >= 0;
      ZrRef ref;
      node->GetRef(ref);
      node->Forget(nullptr, nullptr);
      if (!stored) break;
      refs.push_back(ref);
    }
    return refs;
  }

  // Stores `count` new nodes of the values 1000, 1001, ... in transactions
  // of 50 each: the references of the nodes stored; every failed begin,
  // store or commit counts in `failures`.
  static std::vector<ZrRef> StoreNodesBy50(ZrBase& db, ZrTransaction* transaction, int count, int& failures) {
    std::vector<ZrRef> refs;
    for (int i = 0; i < count; i += 50) {
      if (transaction->Begin() < 0) ++failures;
      std::vector<int32_t> values;
      for (int k = i; k < i + 50 && k < count; ++k) values.push_back(1000 + k);
      const std::vector<ZrRef> stored = StoreNodes(db, values);
      failures += static_cast<int>(values.size() - stored.size());
      refs.insert(refs.end(), stored.begin(), stored.end());
      if (transaction->Commit() < 0) ++failures;
    }
    return refs;
  }

  // Loads each node by its reference: the i-th holds the value 10 + i.
  static void ExpectNodesFrom10(ZrBase& db, const std::vector<ZrObjId>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      ZrOnDemand od(ZrRef(ids[i], 0, ZrClassId(100, 0)), &db);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      EXPECT_EQ(static_cast<Node*>(object)->value, static_cast<int32_t>(i) + 10);
      od.Unget(object, nullptr, nullptr);
    }
  }

  // The prepared description of the class of that name.
  static ZrMetaPersClass* ClassNamed(ZrBase& db, const char* name) {
    ZrMetaTypeHandle* handle = nullptr;
    if (db.GetDictionary()->GetClassDesc(handle, ZrString(name)) < 0 || handle == nullptr) return nullptr;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 3);
    return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  }
  // The session opened again after the test's own closed, for its
  // expectations on what the files hold, and closed after them.
  template <typename Expect>
  void ExpectReopened(Expect expect) {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    expect(db);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  // The prepared descriptions of Node and of Leaf.
  static void NodeAndLeafClasses(ZrBase& db, ZrMetaPersClass*& nodeClass, ZrMetaPersClass*& leafClass) {
    nodeClass = ClassNamed(db, "Node");
    leafClass = ClassNamed(db, "Leaf");
    ASSERT_NE(nodeClass, nullptr);
    ASSERT_NE(leafClass, nullptr);
  }
  // A file transaction begun on the base's resource, at level 0.
  static void BeginFileTransaction(ZrBase& db, ZrTransactionResource*& resource, FileTransactionManager*& files) {
    resource = db.CurrentTransactionResource();
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(resource->GetLevel(), 0);
    files = db.InternalTransaction();
    ASSERT_GE(files->Begin(resource, 0, 1), 0);
  }
  // The file transaction committed and the session closed.
  static void CommitAndClose(ZrClassDict& dict, ZrBase& db, ZrTransactionResource* resource,
                             FileTransactionManager* files) {
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  // The records of the data file.
  static uint32_t DataRecords(ZrBase& db) {
    ADAM* file = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->GetReplicatorSwitch()->GetDataFile();
    BlkRecordIterator each(nullptr, file->GetBlkh(), file->GetRecordKind());
    uint32_t count = 0;
    while (each.Next() == 0) ++count;
    return count;
  }
  // The objects the extents of Node and of Leaf count.
  static std::pair<uint32_t, uint32_t> ExtentCounts(ZrBase& db) {
    NodeExtent nodes(&db, nullptr);
    LeafExtent leaves(&db, nullptr);
    return std::make_pair(nodes.GetNum(), leaves.GetNum());
  }

  // The keys member index `number` of the class `classNumber` holds, or
  // the error of its count.
  static long IndexEntries(ZrBase& db, uint16_t classNumber, int16_t number) {
    ZrBucket* bucket = nullptr;
    if (db.GetAdmin()->GetBucket(ZrClassId(classNumber, 0), bucket) != 0 || bucket == nullptr) return -1;
    int error = 0;
    const long count = bucket->GetNum(db.CurrentTransactionResource(), &error, number);
    return error != 0 ? error : count;
  }
  // What the index of that name over the extent answers for the 32-bit
  // key: the search's result and the identifier (low word) of the object
  // found, 0 when none.
  template <class Extent>
  static std::pair<int, uint32_t> FoundByKey(ZrBase& db, const char* index, int32_t key) {
    Extent extent(&db, nullptr);
    const int sorted = extent.SortByIndex(ZrString(index), static_cast<ZrSortOp>(0));
    if (sorted != 0) return {sorted, 0};
    const int found = extent.FindKey(kZrTypeLong, &key, 1);
    if (found != 0) return {found, 0};
    ZrObject* object = nullptr;
    const int got = extent.baseGet(&object, 0, ZrCURRENT, nullptr, nullptr);
    if (got != 0) return {got, 0};
    const uint32_t low = object->GetObjectId().low;
    extent.Unget(object, nullptr, nullptr);
    return {0, low};
  }

  // Stores the image of `object` (a node, or a leaf as its Node part) as a
  // buffer of the class `cls` for the identifier `id` (its record id too)
  // at the resource's level, as a bulk store writes it: the store's result;
  // a refused buffer keeps the header it was given.
  // With `failFirstAllocation` the store's first allocation from the heap
  // (after the buffer's own) fails.
  static int StoreImage(ZrBase& db, ZrMetaPersClass* cls, Node* object, const ZrObjId& id, uint32_t flags = 0,
                        bool failFirstAllocation = false) {
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    if (admin == nullptr || resource == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
    ZrRef ref(id, 0, cls->GetDatabaseClassId());
    ZrObjId given = id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource, given, 0, 0, exists, FLAT);
    ZrRecordHeader header(ref);
    buffer.WriteHeader(header);
    const int image = cls->StoreData(cls->GetObjectAddress(object), &buffer, 8);
    if (image < 0) return image;
    ZrBucket* bucket = nullptr;
    // Disarmed however the store ends.
    struct Disarm {
      ~Disarm() { zrport::FailNextAllocations(0); }
    } disarm;
    if (failFirstAllocation) zrport::FailNextAllocations(1);
    const int stored = admin->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, flags, bucket);
    if (stored != 0) {
      ZrRecordHeader after;
      buffer.ReadHeader(after);
      EXPECT_EQ(after.properties, header.properties);
      EXPECT_EQ(after.baseWord, header.baseWord);
    }
    return stored;
  }
  // The image of a leaf with that value and weight, or of a node with that
  // value, stored by StoreImage under the identifier `low` with the record
  // id `record` (0: none).
  static int StoreNodeOrLeaf(ZrBase& db, uint32_t low, bool leaf, int32_t value, int32_t weight, uint32_t record,
                             uint32_t flags = 0) {
    Leaf leafImage(value);
    leafImage.weight = weight;
    Node nodeImage(value);
    const ZrObjId id(record, low, 0);
    return leaf ? StoreImage(db, ClassNamed(db, "Leaf"), &leafImage, id, flags)
                : StoreImage(db, ClassNamed(db, "Node"), &nodeImage, id, flags);
  }

  TempDir dir_;
  std::string root_, dictName_, dbName_, created_, modified_;
  const ZrString schema_{"nodes"};
};

}  // namespace

TEST_F(LocalRoad, AliasesRegisterAndLookUpInAFreshDictionary) {
  IN_OWN_PROCESS();
  ZrClassDict dict;
  ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(dict.Create(ZrString(dictName_.c_str()), 4, 0, nullptr), 0);
  ZrString found;
  EXPECT_EQ(dict.GetAliasClassName(ZrString("Node"), ZrString("java"), found), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  ASSERT_EQ(dict.RegisterAliasClassName(ZrString("Node"), ZrString("java"), ZrString("org.x.Node")), 0);
  ASSERT_EQ(dict.GetAliasClassName(ZrString("Node"), ZrString("java"), found), 0);
  EXPECT_STREQ(found.StrGet(), "org.x.Node");
  ASSERT_EQ(dict.GetZARNClassName(ZrString("org.x.Node"), ZrString("java"), found), 0);
  EXPECT_STREQ(found.StrGet(), "Node");
  EXPECT_EQ(dict.Close(), 0);
}

TEST_F(LocalRoad, OnDemandMembersStoreAndReload) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrObjId firstId, secondId;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    auto* first = new Node(1);
    auto* second = new Node(2);
    ASSERT_EQ(first->Assign(&db, nullptr), 0);
    ASSERT_EQ(second->Assign(&db, nullptr), 0);
    second->next = ZrOnDemand(first, 0);
    ASSERT_GE(first->Store(FLAT, nullptr, nullptr), 0);
    ASSERT_GE(second->Store(FLAT, nullptr, nullptr), 0);
    firstId = first->GetObjectId();
    secondId = second->GetObjectId();
    first->Forget(nullptr, nullptr);
    second->Forget(nullptr, nullptr);
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrOnDemand od(ZrRef(secondId, 0, ZrClassId(100, 0)), &db);
  ZrObject* object = nullptr;
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  auto* second = static_cast<Node*>(object);
  EXPECT_EQ(second->value, 2);
  ZrObject* target = nullptr;
  ASSERT_EQ(second->next.Get(target, nullptr, nullptr, 0), 0);
  EXPECT_EQ(static_cast<Node*>(target)->value, 1);
  EXPECT_TRUE(target->GetObjectId() == firstId);
  second->next.Unget(target, nullptr, nullptr);
  od.Unget(object, nullptr, nullptr);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// The same base and dictionary objects closed after a commit of the
// default transaction and opened again: the reopened base's transaction is
// a new one (the old one, the thread's current transaction, went with the
// reopen), and it stores, commits and loads.
TEST_F(LocalRoad, ABaseOpenedAgainAfterACommitWorksInItsNewTransaction) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  std::vector<ZrObjId> ids;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      ASSERT_EQ(dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 1), 0);
      ASSERT_EQ(db.Open(ZrString(dbName_.c_str()), 2, &dict, 1), 0);
    }
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    auto* node = new Node(10 + round);
    ASSERT_EQ(node->Assign(&db, nullptr), 0);
    ASSERT_GE(node->Store(FLAT, nullptr, nullptr), 0);
    ids.push_back(node->GetObjectId());
    node->Forget(nullptr, nullptr);
    ASSERT_GE(transaction->Commit(), 0);
    ExpectNodesFrom10(db, ids);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
}

// A session that uses no class of the database still raises the stamp of
// its files: the index file must follow, or the next session that stores
// finds it refused (-2020 from every extent). Each way of opening is
// followed by a session that stores three nodes and walks them.
TEST_F(LocalRoad, ASessionThatUsesNoClassLeavesTheIndexesUsable) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  const char* const kWays[] = {"plain open without dictionary", "open with the dictionary"};
  int stored = 0;
  for (const char* way : kWays) {
    SCOPED_TRACE(way);
    if (way == kWays[0]) {
      ZrBase plain;
      ASSERT_EQ(plain.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(plain.Open(ZrString(dbName_.c_str()), 4, nullptr, 0), 0);
      EXPECT_EQ(plain.Close(), 0);
    } else {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenAll(dict, db), 0);
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    for (int i = 0; i < 3; ++i, ++stored) {
      auto* node = new Node(stored);
      ASSERT_EQ(node->Assign(&db, nullptr), 0);
      ASSERT_GE(node->Store(FLAT, nullptr, nullptr), 0);
      node->Forget(nullptr, nullptr);
    }
    ASSERT_GE(transaction->Commit(), 0);
    {
      NodeExtent extent(&db, nullptr);
      EXPECT_EQ(extent.GetNum(), static_cast<uint32_t>(stored));
      ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)), 0);
      int seen = 0;
      ZrObject* object = nullptr;
      for (int got = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); got == 0;
           got = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        EXPECT_EQ(static_cast<Node*>(object)->value, seen);
        ++seen;
        extent.Unget(object, nullptr, nullptr);
      }
      EXPECT_EQ(seen, stored);
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
}

// Storing and loading read the base and ask the bucket whether an object
// is stored: the question needs no write access, and none is asked for
// (a reader asking to write is refused with a message box).
TEST_F(LocalRoad, StoringAndLoadingAskNoWriteAccessWhileReading) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  zrport::SetMessageBoxEcho(false);
  const int boxes = zrport::LastMessageBox().calls;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    std::vector<ZrObjId> ids;
    for (int i = 0; i < 5; ++i) {
      auto* node = new Node(i);
      ASSERT_EQ(node->Assign(&db, nullptr), 0);
      ASSERT_GE(node->Store(FLAT, nullptr, nullptr), 0);
      // Stored again in the same transaction: the bucket is asked.
      node->value += 10;
      ASSERT_GE(node->Store(FLAT, nullptr, nullptr), 0);
      ids.push_back(node->GetObjectId());
      node->Forget(nullptr, nullptr);
    }
    ASSERT_GE(transaction->Commit(), 0);
    ExpectNodesFrom10(db, ids);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  EXPECT_EQ(zrport::LastMessageBox().calls, boxes) << zrport::LastMessageBox().text;
  zrport::SetMessageBoxEcho(true);
}

// Key searches on the extent ordered by the member index: an exact key
// loads its object, a missing key stops on the next one (-2026, that
// object handed back), a key above all gives -2026 with nothing; FindKey
// only positions, and the walk goes on from there.
TEST_F(LocalRoad, ExtentSearchesByKeyOnTheMemberIndex) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  ASSERT_EQ(StoreNodes(db, {40, 10, 30, 20}).size(), 4u);
  ASSERT_GE(transaction->Commit(), 0);
  {
    NodeExtent extent(&db, nullptr);
    ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)), 0);
    struct Case {
      int32_t key;
      int result;
      int32_t loaded;  // -1: nothing
    };
    const Case kCases[] = {{20, 0, 20}, {25, ERR_ZR_INDEX_VALUE_NOT_FOUND, 30}, {5, ERR_ZR_INDEX_VALUE_NOT_FOUND, 10},
                           {50, ERR_ZR_INDEX_VALUE_NOT_FOUND, -1}};
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.key);
      int32_t key = c.key;
      ZrSrchSpec spec;
      spec.type = kZrTypeLong;
      spec.value = &key;
      ZrObject* object = nullptr;
      EXPECT_EQ(extent.baseSearch(&object, &spec, 1, 1, nullptr, nullptr), c.result);
      if (c.loaded < 0) {
        EXPECT_EQ(object, nullptr);
        continue;
      }
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(static_cast<Node*>(object)->value, c.loaded);
      extent.Unget(object, nullptr, nullptr);
    }
    // FindKey positions only: the current object is the found one, and
    // the next read is the following key.
    int32_t key = 30;
    EXPECT_EQ(extent.FindKey(kZrTypeLong, &key, 1), 0);
    ZrObject* object = nullptr;
    ASSERT_EQ(extent.baseGet(&object, 0, ZrCURRENT, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<Node*>(object)->value, 30);
    extent.Unget(object, nullptr, nullptr);
    ASSERT_EQ(extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<Node*>(object)->value, 40);
    extent.Unget(object, nullptr, nullptr);
    // A value of another type than the member's is refused.
    int16_t small = 20;
    EXPECT_EQ(extent.FindKey(kZrTypeShort, &small, 1), ERR_ZR_INVALID_PARAMETER);
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// Lookups of several keys on the extent: through the member index by
// value, and in the extent's own order by object identifier. Each element
// of the result answers its key in order, an empty reference for a key not
// there (2026 when some are missing, -2026 when all are); the walk the
// extent had begun goes on from where it stood.
TEST_F(LocalRoad, ExtentLookupsOfSeveralKeysKeepTheWalksPlace) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  const std::vector<ZrRef> refs = StoreNodes(db, {40, 10, 30, 20});
  ASSERT_EQ(refs.size(), 4u);
  ASSERT_GE(transaction->Commit(), 0);
  // The stored references: the commit gave the nodes their record ids.
  std::vector<ZrRef> stored;
  {
    NodeExtent extent(&db, nullptr);
    ZrObject* object = nullptr;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      ZrRef ref;
      object->GetRef(ref);
      stored.push_back(ref);
      extent.Unget(object, nullptr, nullptr);
    }
  }
  ASSERT_EQ(stored.size(), 4u);
  const ZrObjId missingId(stored[0].id.high, 777777, stored[0].id.base);
  struct Case {
    const char* name;
    bool byValue;               // sorted by the member index, else the own order
    std::vector<int32_t> keys;  // values, or positions of `stored` (-1: an id not stored)
    int answer;
    std::vector<int32_t> found;  // the value each element names, 0 for an empty one
  };
  const Case cases[] = {
      {"values, one missing", true, {10, 25, 30}, ZR_WARN_SOME_KEYS_FOUND, {10, 0, 30}},
      {"values, all there", true, {40, 20}, 0, {40, 20}},
      {"values, none there", true, {5, 99}, ERR_ZR_INDEX_VALUE_NOT_FOUND, {}},
      {"identifiers, one missing", false, {1, -1, 3}, ZR_WARN_SOME_KEYS_FOUND, {10, 0, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeExtent extent(&db, nullptr);
    if (c.byValue) {
      ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)), 0);
    }
    ZrObject* object = nullptr;
    ASSERT_EQ(extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr), 0);
    const int32_t first = static_cast<Node*>(object)->value;
    extent.Unget(object, nullptr, nullptr);
    std::vector<int32_t> values(c.keys);
    std::vector<ZrObjId> ids;
    if (!c.byValue)
      for (int32_t k : c.keys) ids.push_back(k < 0 ? missingId : stored.at(static_cast<size_t>(k)).id);
    std::vector<ZrSrchSpec> specs(c.keys.size());
    std::vector<ZrSearchCriteria> criteria(c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      specs[i].type = c.byValue ? kZrTypeLong : kZrTypeObjId;
      specs[i].value = c.byValue ? static_cast<void*>(&values[i]) : static_cast<void*>(&ids[i]);
      criteria[i].keys = &specs[i];
    }
    ZrOnDemandSet result(ZrSET_C, &db, 0);
    EXPECT_EQ(extent.Lookup(static_cast<uint32_t>(criteria.size()), criteria.data(), &result), c.answer);
    std::vector<int32_t> found;
    for (uint32_t i = 0; i < result.GetNum(); ++i) {
      auto* element = static_cast<ZrOnDemand*>(result.ElementAt(i));
      if (!element->GetRef().IsValid()) {
        found.push_back(0);
        continue;
      }
      ZrObject* named = nullptr;
      ASSERT_EQ(element->Get(named, nullptr, nullptr, 0), 0);
      found.push_back(static_cast<Node*>(named)->value);
      element->Unget(named, nullptr, nullptr);
    }
    EXPECT_EQ(found, c.found);
    // The walk goes on from its first object.
    ASSERT_EQ(extent.baseGet(&object, 0, ZrCURRENT, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<Node*>(object)->value, first);
    extent.Unget(object, nullptr, nullptr);
    ASSERT_EQ(extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<Node*>(object)->value, c.byValue ? 20 : 10);
    extent.Unget(object, nullptr, nullptr);
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

namespace {

// The values of the nodes an extent walks to its end, sorted.
std::vector<int32_t> ExtentValues(NodeExtent& extent) {
  std::vector<int32_t> values;
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    values.push_back(static_cast<Node*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  EXPECT_EQ(r, ERR_ZR_NOT_ALLOWED);  // the end of the set
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

// An extent kept while its base is closed and opened again: the close gives
// its cursor back while the buckets are still there (a cursor left to the
// extent's end, when the base was closed, was lost with its index state),
// and after the reopen the extent walks the class again through a cursor of
// the reopened base.
TEST_F(LocalRoad, AnExtentKeptOverACloseOfItsBaseWalksAgainAfterTheReopen) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  ASSERT_EQ(StoreNodes(db, {40, 10, 30}).size(), 3u);
  ASSERT_GE(transaction->Commit(), 0);
  {
    NodeExtent extent(&db, nullptr);
    EXPECT_EQ(ExtentValues(extent), (std::vector<int32_t>{10, 30, 40}));
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
    ASSERT_EQ(dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 1), 0);
    ASSERT_EQ(db.Open(ZrString(dbName_.c_str()), 2, &dict, 1), 0);
    EXPECT_EQ(ExtentValues(extent), (std::vector<int32_t>{10, 30, 40}));
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
}

// A change of the transaction's shadow setting replaces its resources, and
// the new resource takes over the extent table. An extent walked before
// walks again in the new resource, and its end takes it out of that table
// (it stayed there, and the base's close then read the freed extent); the
// same again after a second replacement with the extent unused meanwhile.
TEST_F(LocalRoad, AnExtentEndedAfterItsResourceWasReplacedLeavesTheExtentTable) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  ASSERT_EQ(StoreNodes(db, {40, 10, 30}).size(), 3u);
  ASSERT_GE(transaction->Commit(), 0);
  auto count = [](NodeExtent& extent) { return ExtentValues(extent).size(); };
  auto walked = std::make_unique<NodeExtent>(&db, nullptr);
  auto unused = std::make_unique<NodeExtent>(&db, nullptr);
  EXPECT_EQ(count(*walked), 3u);
  EXPECT_EQ(count(*unused), 3u);
  ZrTransactionResource* first = db.CurrentTransactionResource();
  ASSERT_EQ(transaction->SetUseShadowIndexes(0), 0);
  ZrTransactionResource* second = db.CurrentTransactionResource();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->GetNumExtents(), 2u);
  EXPECT_EQ(count(*walked), 3u);
  walked.reset();
  EXPECT_EQ(second->GetNumExtents(), 1u);
  ASSERT_EQ(transaction->SetUseShadowIndexes(1), 0);
  ZrTransactionResource* third = db.CurrentTransactionResource();
  EXPECT_EQ(third->GetNumExtents(), 1u);
  unused.reset();
  EXPECT_EQ(third->GetNumExtents(), 0u);
  NodeExtent fresh(&db, nullptr);
  EXPECT_EQ(count(fresh), 3u);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// One thread loads a stored node again and again through the bare object
// door, dropping it from the object space each time so that every load
// reads the data file; another changes a second node and commits it. The
// loader takes the base's reader lock before the registry's section and
// the object space, in the committer's order (writer lock, section 11,
// object space); the load read the data file under no reader lock at all,
// while the commit wrote it. Both threads finish, and every load sees the
// first node's value.
TEST_F(LocalRoad, ALoadThroughTheObjectDoorAndACommitTakeTheLocksInOneOrder) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  const std::vector<ZrRef> refs = StoreNodes(db, {7, 7});
  ASSERT_EQ(refs.size(), 2u);
  const ZrRef loaded = refs[0], changed = refs[1];
  ASSERT_GE(transaction->Commit(), 0);
  ZrMgr* mgr = db.GetAdmin()->GetZrMgr();
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ASSERT_NE(mgr, nullptr);
  ASSERT_NE(resource, nullptr);
  ZrObjectRegistry* door = ZrGetObjectRegistry(&db);
  ASSERT_NE(door, nullptr);
  const int kRounds = 300;
  std::atomic<int> loadFailures{0};
  std::atomic<int> wrongValues{0};
  std::thread loader([&] {
    for (int i = 0; i < kRounds; ++i) {
      ZrRef ref = loaded;
      ZrObject* object = nullptr;
      if (door->GetByRef(&object, ref, &db, nullptr, nullptr, resource) != 0 || object == nullptr) {
        ++loadFailures;
        continue;
      }
      if (static_cast<Node*>(object)->value != 7) ++wrongValues;
      object->Forget(nullptr, nullptr);
      mgr->Drop(loaded, nullptr, resource, 0);
    }
  });
  int storeFailures = 0;
  ZrOnDemand second(changed, &db);
  for (int i = 0; i < kRounds; ++i) {
    if (transaction->Begin() < 0) ++storeFailures;
    ZrObject* object = nullptr;
    if (second.Get(object, nullptr, nullptr, 0) != 0 || object == nullptr) {
      ++storeFailures;
    } else {
      static_cast<Node*>(object)->value = 100 + i;
      if (object->Store(FLAT, nullptr, nullptr) < 0) ++storeFailures;
      second.Unget(object, nullptr, nullptr);
    }
    if (transaction->Commit() < 0) ++storeFailures;
  }
  loader.join();
  EXPECT_EQ(loadFailures.load(), 0);
  EXPECT_EQ(wrongValues.load(), 0);
  EXPECT_EQ(storeFailures, 0);
  ZrObject* object = nullptr;
  ASSERT_EQ(second.Get(object, nullptr, nullptr, 0), 0);
  EXPECT_EQ(static_cast<Node*>(object)->value, 100 + kRounds - 1);
  second.Unget(object, nullptr, nullptr);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// Assigning new objects fetches a fresh identifier block every 100 objects,
// which writes the root block; a load through the object door meanwhile
// reads the data file.
TEST_F(LocalRoad, ALoadThroughTheObjectDoorAndAssignsThatUseUpIdentifierBlocksDoNotRace) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  const std::vector<ZrRef> first = StoreNodes(db, {7});
  ASSERT_EQ(first.size(), 1u);
  const ZrRef loaded = first[0];
  ASSERT_GE(transaction->Commit(), 0);
  ZrMgr* mgr = db.GetAdmin()->GetZrMgr();
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ASSERT_NE(mgr, nullptr);
  ASSERT_NE(resource, nullptr);
  ZrObjectRegistry* door = ZrGetObjectRegistry(&db);
  ASSERT_NE(door, nullptr);
  const int kObjects = 450;
  std::atomic<bool> done{false};
  std::atomic<int> loadFailures{0};
  std::atomic<int> wrongValues{0};
  std::thread loader([&] {
    while (!done.load()) {
      ZrRef ref = loaded;
      ZrObject* object = nullptr;
      if (door->GetByRef(&object, ref, &db, nullptr, nullptr, resource) != 0 || object == nullptr) {
        ++loadFailures;
        continue;
      }
      if (static_cast<Node*>(object)->value != 7) ++wrongValues;
      object->Forget(nullptr, nullptr);
      mgr->Drop(loaded, nullptr, resource, 0);
    }
  });
  int storeFailures = 0;
  const std::vector<ZrRef> refs = StoreNodesBy50(db, transaction, kObjects, storeFailures);
  done = true;
  loader.join();
  EXPECT_EQ(loadFailures.load(), 0);
  EXPECT_EQ(wrongValues.load(), 0);
  EXPECT_EQ(storeFailures, 0);
  ASSERT_EQ(refs.size(), static_cast<size_t>(kObjects));
  std::set<std::pair<uint32_t, uint16_t>> ids;
  for (const ZrRef& ref : refs) ids.insert({ref.id.low, ref.id.high});
  EXPECT_EQ(ids.size(), static_cast<size_t>(kObjects));
  for (int k : {0, kObjects / 2, kObjects - 1}) {
    ZrOnDemand od(refs[k], &db);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    EXPECT_EQ(static_cast<Node*>(object)->value, 1000 + k);
    od.Unget(object, nullptr, nullptr);
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// A member index that is not unique holds one entry per object, and every
// walk meets each object once: forwards, backwards, from a key that two
// objects share and over a range that starts on that key.
TEST_F(LocalRoad, WalksOfAnIndexWithEqualKeysMeetEveryObjectOnce) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  const std::vector<int32_t> values = {1, 2, 3, 4, 2, 5};
  const std::vector<ZrRef> refs = StoreNodes(db, values);
  ASSERT_EQ(refs.size(), values.size());
  std::vector<std::pair<int32_t, uint32_t>> stored;  // value, identifier
  for (size_t i = 0; i < values.size(); ++i) stored.emplace_back(values[i], refs[i].id.low);
  ASSERT_GE(transaction->Commit(), 0);
  // Reads the object at `offset` from `mode`, then steps by `step` to the
  // end: the values met and the objects met.
  struct Met {
    std::vector<int32_t> values;
    std::multiset<uint32_t> ids;
  };
  auto walk = [](NodeExtent& extent, long offset, ZrSeekMode mode, long step) {
    Met met;
    ZrObject* object = nullptr;
    for (int got = extent.baseGet(&object, offset, mode, nullptr, nullptr); got == 0;
         got = extent.baseGet(&object, step, ZrCURRENT, nullptr, nullptr)) {
      met.values.push_back(static_cast<Node*>(object)->value);
      met.ids.insert(object->GetObjectId().low);
      extent.Unget(object, nullptr, nullptr);
    }
    return met;
  };
  // Each object whose value lies in [low, high], once.
  auto objectsIn = [&stored](int32_t low, int32_t high) {
    std::multiset<uint32_t> ids;
    for (const auto& s : stored)
      if (s.first >= low && s.first <= high) ids.insert(s.second);
    return ids;
  };
  const std::multiset<uint32_t> once = objectsIn(1, 5);
  ASSERT_EQ(std::set<uint32_t>(once.begin(), once.end()).size(), stored.size());
  {
    NodeExtent extent(&db, nullptr);
    ASSERT_EQ(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0)), 0);
    EXPECT_EQ(extent.GetNum(), 6u);
    Met forwards = walk(extent, 0, ZrSTART, 1);
    EXPECT_EQ(forwards.values, (std::vector<int32_t>{1, 2, 2, 3, 4, 5}));
    EXPECT_EQ(forwards.ids, once);
    Met backwards = walk(extent, 0, ZrEND, -1);
    EXPECT_EQ(backwards.values, (std::vector<int32_t>{5, 4, 3, 2, 2, 1}));
    EXPECT_EQ(backwards.ids, once);
  }
  {
    NodeExtent extent(&db, nullptr);
    ASSERT_EQ(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(1)), 0);
    Met reversed = walk(extent, 0, ZrSTART, 1);
    EXPECT_EQ(reversed.values, (std::vector<int32_t>{5, 4, 3, 2, 2, 1}));
    EXPECT_EQ(reversed.ids, once);
  }
  {
    NodeExtent extent(&db, nullptr);
    ASSERT_EQ(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0)), 0);
    int32_t key = 2;
    ASSERT_EQ(extent.FindKey(kZrTypeLong, &key, 1), 0);
    Met fromKey = walk(extent, 0, ZrCURRENT, 1);
    EXPECT_EQ(fromKey.values, (std::vector<int32_t>{2, 2, 3, 4, 5}));
    EXPECT_EQ(fromKey.ids, objectsIn(2, 5));
  }
  // Ranges that start or end on the shared key, walked from either end.
  struct Range {
    int32_t low;
    unsigned short lowInclusive;
    int32_t high;
    unsigned short highInclusive;
    std::vector<int32_t> values;  // forwards
    int32_t first, last;          // the values whose objects are met
  };
  const Range kRanges[] = {
      {2, 1, 4, 1, {2, 2, 3, 4}, 2, 4}, {2, 1, 2, 1, {2, 2}, 2, 2}, {1, 0, 3, 0, {2, 2}, 2, 2},
      {2, 0, 5, 1, {3, 4, 5}, 3, 5},    {1, 1, 2, 0, {1}, 1, 1},    {0, 1, 2, 1, {1, 2, 2}, 1, 2},
  };
  for (const Range& r : kRanges) {
    SCOPED_TRACE(std::to_string(r.low) + (r.lowInclusive != 0 ? " <= x " : " < x ") +
                 (r.highInclusive != 0 ? "<= " : "< ") + std::to_string(r.high));
    NodeExtent extent(&db, nullptr);
    ASSERT_EQ(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0)), 0);
    int32_t low = r.low, high = r.high;
    ZrSrchSpec lowSpec, highSpec;
    lowSpec.type = kZrTypeLong;
    lowSpec.value = &low;
    highSpec.type = kZrTypeLong;
    highSpec.value = &high;
    ASSERT_EQ(extent.SelectRange(&lowSpec, &highSpec, r.lowInclusive, r.highInclusive, 1), 0);
    Met forwards = walk(extent, 0, ZrSTART, 1);
    EXPECT_EQ(forwards.values, r.values);
    EXPECT_EQ(forwards.ids, objectsIn(r.first, r.last));
    Met backwards = walk(extent, 0, ZrEND, -1);
    EXPECT_EQ(backwards.values, std::vector<int32_t>(r.values.rbegin(), r.values.rend()));
    EXPECT_EQ(backwards.ids, objectsIn(r.first, r.last));
    // Without the range the whole index is walked again.
    ASSERT_EQ(extent.SelectRange(nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(walk(extent, 0, ZrSTART, 1).ids, once);
    EXPECT_EQ(walk(extent, 0, ZrEND, -1).ids, once);
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

namespace {

// "Node" of the open database's dictionary, as a persistent class.
ZrMetaPersClass* NodeClass(ZrBase& db) {
  ZrMetaTypeHandle* handle = nullptr;
  if (db.GetDictionary() == nullptr || db.GetDictionary()->GetClassDesc(handle, ZrString("Node")) < 0 ||
      handle == nullptr)
    return nullptr;
  int error = 0;
  ZrMetaType* desc = handle->GetClassPtr(error, 3);
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

const ZrLockSpec* UnchangedLock() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

int32_t ValueOf(ZrObject* object) {
  ZrMemberAccessor access(object, ZrString("value"));
  int32_t value = -1;
  return access.Get(value) == 0 ? value : -1;
}

}  // namespace

// A node stored and committed; in a later session a second in-memory node
// is made for its identifier the way a binding builds an object member by
// member (the class's generic maker with the identifier, nothing loaded),
// given another value, stored and committed. As an insert over an
// identifier given without its record id the store is refused with -2028
// and nothing is written: before, it answered 0 and wrote a second record
// that neither the identifier nor the extent reached (the new value lost)
// while the member index took its key. With the record id in the
// identifier it is refused the same (it changed the stored record as if
// it were an update). A second store of a refused object in the same
// transaction is refused too. Marked in its entry as standing for the
// stored object (an update), it changes the record, which an identifier
// without its record id finds through the extent. Read back after a
// reopen: the record, the extent and the member index agree.
TEST_F(LocalRoad, ANewObjectForAStoredIdentifierIsRefusedUnlessItStandsForTheStoredOne) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  struct Case {
    const char* what;
    bool update;      // the entry marked as the stored object's copy
    bool withRecord;  // the identifier carries its record id
    int store;
    bool changed;
  };
  const Case kCases[] = {
      {"insert by identifier", false, false, ERR_ZR_UNIQUE_KEY, false},
      {"insert by identifier and record", false, true, ERR_ZR_UNIQUE_KEY, false},
      {"update by identifier", true, false, 0, true},
      {"update by identifier and record", true, true, 0, true},
  };
  auto open = [this](ZrClassDict& dict, ZrBase& db) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), 2, &dict, 0);
    return r;
  };
  int32_t first = 0;
  size_t stored = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    first += 100;
    const int32_t second = first + 50;
    ZrObjId id;
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(open(dict, db), 0);
      ZrTransaction* transaction = Transaction(db);
      ASSERT_GE(transaction->Begin(), 0);
      ZrMetaPersClass* cls = NodeClass(db);
      ASSERT_NE(cls, nullptr);
      ZrPtr2SurrTuple* entry = nullptr;
      auto* node = static_cast<ZrObject*>(cls->GetZrObjectAddress(cls->_Make(&db, nullptr, entry, nullptr, 1)));
      ASSERT_NE(node, nullptr);
      ASSERT_EQ(ZrMemberAccessor(node, ZrString("value")).Set(first), 0);
      ASSERT_EQ(node->Store(FLAT, nullptr, nullptr), 0);
      ASSERT_GE(transaction->Commit(), 0);
      id = node->GetObjectId();
      ASSERT_GE(id.base, 2u);
      node->Forget(nullptr, nullptr);
      ++stored;
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(open(dict, db), 0);
      ZrTransaction* transaction = Transaction(db);
      ASSERT_GE(transaction->Begin(), 0);
      ZrMetaPersClass* cls = NodeClass(db);
      ASSERT_NE(cls, nullptr);
      ZrObjId given = id;
      if (!c.withRecord) given.base = 0;
      ZrPtr2SurrTuple* entry = nullptr;
      auto* object = static_cast<ZrObject*>(cls->GetZrObjectAddress(cls->_Make(&db, &given, entry, nullptr, 1)));
      ASSERT_NE(object, nullptr);
      // The maker hands back the object's entry in the object space.
      ASSERT_NE(entry, nullptr);
      EXPECT_TRUE(entry->object == object);
      if (c.update) entry->flags |= ZR_SPACE_TRANSACTIONAL_COPY;
      ASSERT_EQ(ZrMemberAccessor(object, ZrString("value")).Set(second), 0);
      EXPECT_EQ(object->Store(FLAT, UnchangedLock(), UnchangedWatch()), c.store);
      // Stored again in the same transaction, a refused object is refused
      // again: the first refusal leaves the transaction as it found it.
      if (c.store != 0) {
        EXPECT_EQ(object->Store(FLAT, UnchangedLock(), UnchangedWatch()), c.store);
      }
      EXPECT_EQ(object->Forget(UnchangedLock(), UnchangedWatch()), 0);
      EXPECT_EQ(transaction->Commit(), 0);
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(open(dict, db), 0);
    const int32_t now = c.changed ? second : first;
    for (uint32_t base : {id.base, 0u}) {
      ZrOnDemand od(ZrRef(ZrObjId(base, id.low, id.high), 0, ZrClassId(100, 0)), &db);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      EXPECT_EQ(ValueOf(object), now);
      EXPECT_EQ(object->GetObjectId().base, id.base);
      od.Unget(object, nullptr, nullptr);
    }
    {
      // The extent holds the identifier once, with the record's value.
      NodeExtent extent(&db, nullptr);
      EXPECT_EQ(extent.GetNum(), static_cast<uint32_t>(stored));
      std::vector<int32_t> values;
      ZrObject* object = nullptr;
      for (int got = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); got == 0;
           got = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        if (object->GetObjectId() == id) values.push_back(ValueOf(object));
        extent.Unget(object, nullptr, nullptr);
      }
      EXPECT_EQ(values, std::vector<int32_t>{now});
    }
    {
      // The member index has the record's key and no other.
      NodeExtent extent(&db, nullptr);
      ASSERT_EQ(extent.SortByIndex(ZrString("byValue"), static_cast<ZrSortOp>(0)), 0);
      for (int32_t key : {first, second}) {
        SCOPED_TRACE(key);
        ZrSrchSpec spec;
        spec.type = kZrTypeLong;
        spec.value = &key;
        ZrObject* found = nullptr;
        const int searched = extent.baseSearch(&found, &spec, 1, 1, nullptr, nullptr);
        EXPECT_EQ(searched, key == now ? 0 : ERR_ZR_INDEX_VALUE_NOT_FOUND);
        if (searched == 0 && found != nullptr) { EXPECT_EQ(ValueOf(found), key); }
        if (found != nullptr) extent.Unget(found, nullptr, nullptr);
      }
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
}

// Leaves and nodes stored new inside a transaction enter the extent of
// their class and that of its base at once: in the transaction, Node's
// extent counts every leaf and node and Leaf's only the leaves; a leaf for
// the identifier of a stored leaf is refused with -2028 and enters
// neither. After the commit and a reopen the extents count the same.
TEST_F(LocalRoad, ANewObjectOfADerivedClassEntersItsBaseExtentAtOnce) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  ZrObjId stored;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_GE(transaction->Begin(), 0);
    ASSERT_EQ(StoreNodes(db, {1, 2}).size(), 2u);
    for (int32_t v : {3, 4, 5}) {
      auto* leaf = new Leaf(v);
      leaf->weight = v * 10;
      ASSERT_EQ(leaf->Assign(&db, nullptr), 0);
      ASSERT_EQ(leaf->Store(FLAT, nullptr, nullptr), 0);
      leaf->Forget(nullptr, nullptr);
    }
    EXPECT_EQ(ExtentCounts(db), std::make_pair(5u, 3u));
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(5u, 3u));
    {
      LeafExtent leaves(&db, nullptr);
      ZrObject* object = nullptr;
      ASSERT_EQ(leaves.baseGet(&object, 0, ZrSTART, nullptr, nullptr), 0);
      stored = object->GetObjectId();
      leaves.Unget(object, nullptr, nullptr);
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  EXPECT_EQ(ExtentCounts(db), std::make_pair(5u, 3u));
  ZrTransaction* transaction = Transaction(db);
  ASSERT_GE(transaction->Begin(), 0);
  ZrObjId given = stored;
  given.base = 0;
  ZrPtr2SurrTuple* entry = nullptr;
  auto* again = new Leaf(&db, &given, entry);
  again->weight = 99;
  EXPECT_EQ(again->Store(FLAT, UnchangedLock(), UnchangedWatch()), ERR_ZR_UNIQUE_KEY);
  again->Forget(UnchangedLock(), UnchangedWatch());
  auto* fresh = new Leaf(6);
  ASSERT_EQ(fresh->Assign(&db, nullptr), 0);
  ASSERT_EQ(fresh->Store(FLAT, nullptr, nullptr), 0);
  fresh->Forget(nullptr, nullptr);
  EXPECT_EQ(ExtentCounts(db), std::make_pair(6u, 4u));
  ASSERT_GE(transaction->Commit(), 0);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
  ZrClassDict dict2;
  ZrBase db2;
  ASSERT_EQ(OpenAll(dict2, db2), 0);
  EXPECT_EQ(ExtentCounts(db2), std::make_pair(6u, 4u));
  EXPECT_EQ(db2.Close(), 0);
  EXPECT_EQ(dict2.Close(), 0);
}

// Buffers of new nodes and leaves stored at level 0 inside a file
// transaction, as a bulk store writes them (the image by the class's store
// of its data): each enters the extent of its class and of its base. In a
// later session each, a new object's buffer for an identifier stored
// before, given alone or with its record id, is refused with -2028 and
// leaves no record in the data file, and a new identifier is stored. Two
// such buffers in a row in one session are refused alike, each form after
// each, and after a refusal a buffer with the flag that names the stored
// record updates it as in a session of its own: the refusal leaves nothing
// behind that turns the next buffer into a second record or into the
// object's next image. After a reopen the extents count the objects stored
// and each identifier loads its first image, or the image of its update.
TEST_F(LocalRoad, ABufferStoredAtLevel0ForAStoredIdentifierIsRefusedAndLeavesNoRecord) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  struct Case {
    uint32_t low;
    bool leaf;
    int32_t value;
    bool withRecord;  // the identifier carries the record id stored before
    int store;
    uint32_t flags = 0;  // of the store
  };
  // One session's stores in one file transaction.
  std::map<uint32_t, uint32_t> stored;  // identifier -> record id
  std::map<uint32_t, int32_t> kept;     // identifier -> value of its stored image
  uint32_t before = 0;
  auto session = [&](const std::vector<Case>& cases, bool first) {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrMetaPersClass* nodeClass = nullptr;
    ZrMetaPersClass* leafClass = nullptr;
    ASSERT_NO_FATAL_FAILURE(NodeAndLeafClasses(db, nodeClass, leafClass));
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ASSERT_NE(admin, nullptr);
    if (first) before = DataRecords(db);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.low << " value " << c.value << " record " << c.withRecord << " flags "
                                      << c.flags);
      ZrMetaPersClass* cls = c.leaf ? leafClass : nodeClass;
      Leaf leaf(c.value);
      leaf.weight = c.value * 10;
      Node node(c.value);
      Node* image = c.leaf ? static_cast<Node*>(&leaf) : &node;
      ZrRef ref(ZrObjId(c.withRecord ? stored[c.low] : 0, c.low, 0), 0, cls->GetDatabaseClassId());
      ZrObjId id = ref.id;
      unsigned short exists = 0;
      ZrPersClassBuffer buffer(resource, id, 0, 0, exists, FLAT);
      ZrRecordHeader header(ref);
      buffer.WriteHeader(header);
      ASSERT_GE(cls->StoreData(cls->GetObjectAddress(image), &buffer, 8), 0);
      ZrBucket* bucket = nullptr;
      EXPECT_EQ(admin->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, c.flags, bucket), c.store);
      if (c.store == 0) {
        EXPECT_GE(ref.id.base, 2u);
        // A stored identifier's record is updated, none added.
        const auto known = stored.find(c.low);
        if (known != stored.end()) {
          EXPECT_EQ(ref.id.base, known->second);
        }
        stored[c.low] = ref.id.base;
        kept[c.low] = c.value;
      } else {
        // A refused buffer keeps its header as given (no stored mark).
        ZrRecordHeader after;
        buffer.ReadHeader(after);
        EXPECT_EQ(after.properties, header.properties);
        EXPECT_EQ(after.baseWord, header.baseWord);
      }
    }
    ASSERT_NO_FATAL_FAILURE(CommitAndClose(dict, db, resource, files));
  };
  session({{1, false, 10, false, 0}, {2, true, 20, false, 0}}, true);
  session({{1, false, 11, false, ERR_ZR_UNIQUE_KEY}}, false);
  session({{1, false, 12, true, ERR_ZR_UNIQUE_KEY}}, false);
  session({{2, true, 21, false, ERR_ZR_UNIQUE_KEY}}, false);
  session({{2, true, 22, true, ERR_ZR_UNIQUE_KEY}}, false);
  // Two refused buffers in one session, alone or with the record id, each
  // after each; then a refusal followed by a buffer with the flag, its
  // record id given or completed from the extent, which updates the record.
  int32_t value = 40;
  for (const uint32_t low : {1u, 2u}) {
    const bool leaf = low == 2;
    for (const bool firstWithRecord : {false, true}) {
      for (const bool secondWithRecord : {false, true}) {
        SCOPED_TRACE(testing::Message() << "first with record " << firstWithRecord << ", second with record "
                                        << secondWithRecord);
        session({{low, leaf, value, firstWithRecord, ERR_ZR_UNIQUE_KEY},
                 {low, leaf, value + 1, secondWithRecord, ERR_ZR_UNIQUE_KEY}},
                false);
        value += 2;
      }
    }
    for (const bool refusedWithRecord : {false, true}) {
      SCOPED_TRACE(testing::Message() << "update after a refusal with record " << refusedWithRecord);
      session({{low, leaf, value, refusedWithRecord, ERR_ZR_UNIQUE_KEY},
               {low, leaf, value + 1, !refusedWithRecord, 0, kWithRecordId}},
              false);
      value += 2;
    }
  }
  session({{3, false, 30, false, 0}}, false);
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before + 3);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(3u, 1u));
    EXPECT_EQ(kept.size(), 3u);
    for (const auto& image : kept) {
      SCOPED_TRACE(image.first);
      ZrOnDemand od(ZrRef(ZrObjId(0, image.first, 0), 0, ZrClassId(image.first == 2 ? 102 : 100, 0)), &db);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      EXPECT_EQ(static_cast<Node*>(object)->value, image.second);
      if (image.first == 2) {
        EXPECT_EQ(static_cast<Leaf*>(object)->weight, image.second * 10);
      }
      od.Unget(object, nullptr, nullptr);
    }
  });
}

// A new object's buffer stored at level 0 whose value a unique member index
// holds already for another object is refused with -2028 after its record
// and its extent entries were written: both go again inside the file
// transaction, so the data file and the extents hold the first object
// alone, and the refused identifier, stored again in the same transaction
// with a value of its own, is a new object (no descriptor or extent entry
// left behind) and loads that value after a reopen.
TEST_F(LocalRoad, ABufferRefusedByAUniqueMemberIndexAtLevel0LeavesNoRecordAndNoExtentEntry) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  struct Case {
    uint32_t low;
    bool leaf;
    int32_t value;
    int store;
  };
  uint32_t before = 0;
  // One session's stores in one file transaction; after a reopen the data
  // file holds `added` records more than before the first session and the
  // extents of Node and Leaf count `extents`.
  auto session = [&](const std::vector<Case>& cases, bool first, uint32_t added,
                     std::pair<uint32_t, uint32_t> extents) {
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenAll(dict, db), 0);
      ZrMetaPersClass* nodeClass = nullptr;
      ZrMetaPersClass* leafClass = nullptr;
      ASSERT_NO_FATAL_FAILURE(NodeAndLeafClasses(db, nodeClass, leafClass));
      auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
      ASSERT_NE(admin, nullptr);
      if (first) before = DataRecords(db);
      ZrTransactionResource* resource = nullptr;
      FileTransactionManager* files = nullptr;
      ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " value " << c.value);
        ZrMetaPersClass* cls = c.leaf ? leafClass : nodeClass;
        Leaf leaf(c.value);
        leaf.weight = c.value * 10;
        Node node(c.value);
        Node* image = c.leaf ? static_cast<Node*>(&leaf) : &node;
        ZrRef ref(ZrObjId(0, c.low, 0), 0, cls->GetDatabaseClassId());
        ZrObjId id = ref.id;
        unsigned short exists = 0;
        ZrPersClassBuffer buffer(resource, id, 0, 0, exists, FLAT);
        ZrRecordHeader header(ref);
        buffer.WriteHeader(header);
        ASSERT_GE(cls->StoreData(cls->GetObjectAddress(image), &buffer, 8), 0);
        ZrBucket* bucket = nullptr;
        EXPECT_EQ(admin->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket), c.store);
        if (c.store != 0) {
          // A refused buffer keeps its header as given (no stored mark).
          ZrRecordHeader after;
          buffer.ReadHeader(after);
          EXPECT_EQ(after.properties, header.properties);
          EXPECT_EQ(after.baseWord, header.baseWord);
        }
      }
      ASSERT_NO_FATAL_FAILURE(CommitAndClose(dict, db, resource, files));
    }
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    EXPECT_EQ(DataRecords(db), before + added);
    EXPECT_EQ(ExtentCounts(db), extents);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  };
  // Two nodes of one value: the second is refused and leaves nothing.
  session({{1, false, 7, 0}, {2, false, 7, ERR_ZR_UNIQUE_KEY}}, true, 1, {1, 0});
  // Two leaves of one value (the second refused after its entries in the
  // extents of its class and of its base), then both refused identifiers
  // stored with values of their own.
  session({{3, true, 8, 0}, {4, true, 8, ERR_ZR_UNIQUE_KEY}, {4, true, 11, 0}, {2, false, 9, 0}}, false, 4, {4, 2});
  ExpectReopened([&](ZrBase& db) {
    const std::pair<uint32_t, int32_t> kImages[] = {{1, 7}, {2, 9}, {3, 8}, {4, 11}};
    for (const auto& image : kImages) {
      SCOPED_TRACE(image.first);
      const bool leaf = image.first >= 3;
      ZrOnDemand od(ZrRef(ZrObjId(0, image.first, 0), 0, ZrClassId(leaf ? 102 : 100, 0)), &db);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      EXPECT_EQ(static_cast<Node*>(object)->value, image.second);
      if (leaf) {
        EXPECT_EQ(static_cast<Leaf*>(object)->weight, image.second * 10);
      }
      od.Unget(object, nullptr, nullptr);
    }
  });
}

// Each stored object {identifier, value, weight (0: a node)} loads by its
// identifier, with the record id `records` holds for it (none: 0), with its
// value, and a leaf with its weight.
template <size_t N>
void ExpectLoaded(ZrBase& db, const std::tuple<uint32_t, int32_t, int32_t> (&objects)[N],
                  const std::map<uint32_t, uint32_t>& records = {}) {
  for (const auto& stored : objects) {
    SCOPED_TRACE(std::get<0>(stored));
    const bool leaf = std::get<2>(stored) != 0;
    const auto record = records.find(std::get<0>(stored));
    ZrOnDemand od(ZrRef(ZrObjId(record != records.end() ? record->second : 0, std::get<0>(stored), 0), 0,
                        ZrClassId(leaf ? 102 : 100, 0)),
                  &db);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    EXPECT_EQ(static_cast<Node*>(object)->value, std::get<1>(stored));
    if (leaf) {
      EXPECT_EQ(static_cast<Leaf*>(object)->weight, std::get<2>(stored));
    }
    od.Unget(object, nullptr, nullptr);
  }
}

namespace {

// The reference of a stored object {identifier, value, weight (0: a node)},
// without its record id.
ZrRef RefOf(const std::tuple<uint32_t, int32_t, int32_t>& o) {
  return ZrRef(ZrObjId(0, std::get<0>(o), 0), 0, ZrClassId(std::get<2>(o) != 0 ? 102 : 100, 0));
}

}  // namespace

// Leaves under two unique member indexes: Node's "byValue", which Leaf
// takes over (a leaf's value goes into Node's index, beside the nodes'),
// and Leaf's own "byWeight". A new leaf's buffer stored at level 0 whose
// value a node or another leaf holds, or whose weight another leaf holds,
// is refused with -2028. A refusal by the second index takes back the key
// the first took; one by the first leaves the second untouched: in the
// session and after a reopen each index holds the keys of the objects
// stored alone, a later object takes a key a refused one had asked for,
// the data file holds the records of the objects stored alone and the
// extents count them alone.
TEST_F(LocalRoad, ALeafRefusedByAnInheritedOrAnOwnUniqueIndexLeavesNoKeyInEither) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, true, true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  struct Case {
    uint32_t low;
    bool leaf;
    int32_t value;
    int32_t weight;
    int store;
  };
  const Case kCases[] = {
      {1, false, 7, 0, 0},
      {2, true, 7, 1, ERR_ZR_UNIQUE_KEY},   // the value of a node
      {3, true, 8, 1, 0},
      {4, true, 8, 2, ERR_ZR_UNIQUE_KEY},   // the value of a leaf
      {5, true, 9, 1, ERR_ZR_UNIQUE_KEY},   // the weight, after the value 9 went in
      {6, false, 9, 0, 0},                  // 9 went again
      {7, true, 10, 2, 0},                  // 2 never went in
      {8, true, 12, 2, ERR_ZR_UNIQUE_KEY},  // the weight, after the value 12 went in
      {2, true, 11, 3, 0},                  // a refused identifier, with keys of its own
  };
  // The objects stored: identifier, value, weight (0 for a node).
  const std::tuple<uint32_t, int32_t, int32_t> kStored[] = {{1, 7, 0}, {3, 8, 1}, {6, 9, 0}, {7, 10, 2}, {2, 11, 3}};
  // Each index's keys, and a key a refused leaf alone had asked for.
  auto expectIndexes = [&](ZrBase& db) {
    EXPECT_EQ(IndexEntries(db, 100, 1), 5);
    EXPECT_EQ(IndexEntries(db, 102, 1), 3);
    for (const auto& stored : kStored) {
      SCOPED_TRACE(std::get<0>(stored));
      EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", std::get<1>(stored)), std::make_pair(0, std::get<0>(stored)));
      if (std::get<2>(stored) != 0) {
        EXPECT_EQ(FoundByKey<LeafExtent>(db, "byWeight", std::get<2>(stored)),
                  std::make_pair(0, std::get<0>(stored)));
      }
    }
    EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", 12).second, 0u);
    EXPECT_NE(FoundByKey<NodeExtent>(db, "byValue", 12).first, 0);
  };
  uint32_t before = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrMetaPersClass* nodeClass = nullptr;
    ZrMetaPersClass* leafClass = nullptr;
    ASSERT_NO_FATAL_FAILURE(NodeAndLeafClasses(db, nodeClass, leafClass));
    before = DataRecords(db);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.low << " value " << c.value << " weight " << c.weight);
      Leaf leaf(c.value);
      leaf.weight = c.weight;
      Node node(c.value);
      EXPECT_EQ(c.leaf ? StoreImage(db, leafClass, &leaf, ZrObjId(0, c.low, 0))
                       : StoreImage(db, nodeClass, &node, ZrObjId(0, c.low, 0)),
                c.store);
    }
    expectIndexes(db);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(5u, 3u));
    ASSERT_NO_FATAL_FAILURE(CommitAndClose(dict, db, resource, files));
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before + 5);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(5u, 3u));
    expectIndexes(db);
    ExpectLoaded(db, kStored);
  });
}

// A leaf's buffer stored at level 0 for the identifier of a stored node
// enters the leaves' extent and finds the identifier in the nodes' extent
// already; refused then by the leaves' unique index, it takes back the
// entry it made and leaves the node's own one: the node is still found by
// its identifier, in the session and after a reopen.
TEST_F(LocalRoad, ALeafRefusedForTheIdentifierOfAStoredNodeLeavesTheNodesExtentEntry) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, true, true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  auto expectNode = [&](ZrBase& db) {
    EXPECT_EQ(ExtentCounts(db), std::make_pair(2u, 1u));
    EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", 7), std::make_pair(0, 1u));
    EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", 20).second, 0u);
    ZrOnDemand od(ZrRef(ZrObjId(0, 1, 0), 0, ZrClassId(100, 0)), &db);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    EXPECT_EQ(static_cast<Node*>(object)->value, 7);
    od.Unget(object, nullptr, nullptr);
  };
  uint32_t before = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrMetaPersClass* nodeClass = nullptr;
    ZrMetaPersClass* leafClass = nullptr;
    ASSERT_NO_FATAL_FAILURE(NodeAndLeafClasses(db, nodeClass, leafClass));
    before = DataRecords(db);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    Node node(7);
    ASSERT_EQ(StoreImage(db, nodeClass, &node, ZrObjId(0, 1, 0)), 0);
    Leaf leaf(8);
    leaf.weight = 1;
    ASSERT_EQ(StoreImage(db, leafClass, &leaf, ZrObjId(0, 3, 0)), 0);
    ASSERT_NO_FATAL_FAILURE(CommitAndClose(dict, db, resource, files));
  }
  {
    // A session that holds no descriptor of the node.
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrMetaPersClass* leafClass = ClassNamed(db, "Leaf");
    ASSERT_NE(leafClass, nullptr);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    // The node's identifier, a value of its own and the weight of leaf 3.
    Leaf refused(20);
    refused.weight = 1;
    EXPECT_EQ(StoreImage(db, leafClass, &refused, ZrObjId(0, 1, 0)), ERR_ZR_UNIQUE_KEY);
    EXPECT_EQ(DataRecords(db), before + 2);
    expectNode(db);
    ASSERT_NO_FATAL_FAILURE(CommitAndClose(dict, db, resource, files));
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before + 2);
    expectNode(db);
  });
}

// A buffer whose reference carries a record id the data file does not hold
// (as a replay of another database's records gives it), stored at level 0
// with the flag that names the record to update, is written as a new record
// when the extent does not hold its identifier either. Refused there by a
// unique member index, inherited or its own, it leaves neither that record
// nor its extent entries nor the key the other index took: in the session
// and after a reopen the data file, the extents and both indexes hold the
// objects stored alone, a later object takes the key a refused one asked
// for, and a refused identifier stored so again with keys of its own is
// stored and loads them.
TEST_F(LocalRoad, AnUpdateOfARecordTheFileLacksRefusedByAUniqueIndexLeavesNoNewRecord) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, true, true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  const uint32_t kForeign = 5000;  // a record id the data file lacks
  struct Case {
    uint32_t low;
    bool leaf;
    int32_t value;
    int32_t weight;
    uint32_t record;
    int store;
  };
  const Case kCases[] = {
      {1, false, 7, 0, 0, 0},
      {2, false, 7, 0, kForeign, ERR_ZR_UNIQUE_KEY},  // the value of a node
      {3, true, 8, 1, kForeign, 0},
      {4, true, 9, 1, kForeign, ERR_ZR_UNIQUE_KEY},   // the weight, after the value 9 went in
      {5, false, 9, 0, 0, 0},                         // 9 went again
      {2, false, 10, 0, kForeign, 0},
      {4, true, 11, 2, kForeign, 0},
  };
  // The objects stored: identifier, value, weight (0 for a node).
  const std::tuple<uint32_t, int32_t, int32_t> kStored[] = {{1, 7, 0}, {3, 8, 1}, {5, 9, 0}, {2, 10, 0}, {4, 11, 2}};
  auto expectStored = [&](ZrBase& db) {
    EXPECT_EQ(ExtentCounts(db), std::make_pair(5u, 2u));
    EXPECT_EQ(IndexEntries(db, 100, 1), 5);
    EXPECT_EQ(IndexEntries(db, 102, 1), 2);
    for (const auto& stored : kStored) {
      SCOPED_TRACE(std::get<0>(stored));
      EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", std::get<1>(stored)), std::make_pair(0, std::get<0>(stored)));
      if (std::get<2>(stored) != 0) {
        EXPECT_EQ(FoundByKey<LeafExtent>(db, "byWeight", std::get<2>(stored)),
                  std::make_pair(0, std::get<0>(stored)));
      }
    }
  };
  uint32_t before = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrMetaPersClass* nodeClass = nullptr;
    ZrMetaPersClass* leafClass = nullptr;
    ASSERT_NO_FATAL_FAILURE(NodeAndLeafClasses(db, nodeClass, leafClass));
    before = DataRecords(db);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    uint32_t records = before;
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.low << " value " << c.value << " weight " << c.weight << " record "
                                      << c.record);
      Leaf leaf(c.value);
      leaf.weight = c.weight;
      Node node(c.value);
      const ZrObjId id(c.record, c.low, 0);
      const uint32_t flags = c.record != 0 ? kWithRecordId : 0;
      EXPECT_EQ(c.leaf ? StoreImage(db, leafClass, &leaf, id, flags) : StoreImage(db, nodeClass, &node, id, flags),
                c.store);
      if (c.store == 0) ++records;
      EXPECT_EQ(DataRecords(db), records);
    }
    expectStored(db);
    ASSERT_NO_FATAL_FAILURE(CommitAndClose(dict, db, resource, files));
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before + 5);
    expectStored(db);
    ExpectLoaded(db, kStored);
  });
}

// A stored object held in memory whose record went by another road (the
// switch's delete, which leaves its extent entries) is written as a new
// record when its buffer is stored at level 0, the record's id given out
// again or another one (the id that went taken by a new object first).
// Refused there by a unique member index, inherited or its own, the store
// leaves no record, the extents hold what they held, and the descriptor of
// the object in memory keeps the record it knew; the object stored again
// in the same transaction with keys of its own is stored and loads them
// after a reopen.
TEST_F(LocalRoad, AHeldObjectWhoseRecordWentRefusedByAUniqueIndexLeavesNoRecordAndItsDescriptor) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, true, true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  struct Case {
    uint32_t low;
    bool leaf;
    int32_t value;
    int32_t weight;
    int store;
  };
  auto store = [&](ZrBase& db, const Case& c, uint32_t record) {
    return StoreNodeOrLeaf(db, c.low, c.leaf, c.value, c.weight, record);
  };
  uint32_t before = 0;
  // Identifier, record: the records of node 2 and leaf 4, read by the
  // record after the reopen (the extents name the record that went).
  std::map<uint32_t, uint32_t> records;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    for (const Case& c : {Case{1, false, 7, 0, 0}, Case{2, false, 8, 0, 0}, Case{3, true, 20, 1, 0},
                          Case{4, true, 21, 2, 0}})
      ASSERT_EQ(store(db, c, 0), 0);
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    before = DataRecords(db);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ASSERT_NE(admin, nullptr);
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ASSERT_NE(resource, nullptr);
    // Node 2 and leaf 4 held in memory.
    ZrOnDemand held[] = {ZrOnDemand(ZrRef(ZrObjId(0, 2, 0), 0, ZrClassId(100, 0)), &db),
                         ZrOnDemand(ZrRef(ZrObjId(0, 4, 0), 0, ZrClassId(102, 0)), &db)};
    ZrObject* objects[2] = {};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(held[i].Get(objects[i], nullptr, nullptr, 0), 0);
      records[objects[i]->GetObjectId().low] = objects[i]->GetObjectId().base;
    }
    FileTransactionManager* files = db.InternalTransaction();
    ASSERT_GE(files->Begin(resource, 0, 1), 0);
    uint32_t count = before;
    std::pair<uint32_t, uint32_t> extents(4, 2);
    const struct {
      Case refused;
      bool taken;  // node 5 is stored first and takes the id that went
    } kRefusals[] = {
        {{4, true, 22, 1, ERR_ZR_UNIQUE_KEY}, true},   // leaf 3's weight
        {{2, false, 7, 0, ERR_ZR_UNIQUE_KEY}, false},  // node 1's value
    };
    for (const auto& r : kRefusals) {
      const Case& c = r.refused;
      SCOPED_TRACE(testing::Message() << c.low << " value " << c.value << " weight " << c.weight);
      ASSERT_GE(admin->GetReplicatorSwitch()->DeleteRecord(resource, records[c.low], nullptr), 0);
      --count;
      if (r.taken) {
        ZrRef fifth(ZrObjId(0, 5, 0), 0, ZrClassId(100, 0));
        ASSERT_EQ(store(db, Case{5, false, 30, 0, 0}, 0), 0);
        ASSERT_EQ(admin->RefreshObjRef(resource, fifth, nullptr), 0);
        ASSERT_EQ(fifth.id.base, records[c.low]);
        ++count;
        ++extents.first;
      }
      EXPECT_EQ(store(db, c, records[c.low]), c.store);
      EXPECT_EQ(DataRecords(db), count);
      EXPECT_EQ(ExtentCounts(db), extents);
      // The descriptor in memory still names the record it knew.
      ZrRef known(ZrObjId(0, c.low, 0), 0, ZrClassId(c.leaf ? 102 : 100, 0));
      ASSERT_EQ(admin->RefreshObjRef(resource, known, nullptr), 0);
      EXPECT_EQ(known.id.base, records[c.low]);
    }
    for (const Case& c : {Case{2, false, 9, 0, 0}, Case{4, true, 23, 5, 0}}) {
      SCOPED_TRACE(c.low);
      EXPECT_EQ(store(db, c, records[c.low]), 0);
      EXPECT_EQ(DataRecords(db), ++count);
      ZrRef stored(ZrObjId(0, c.low, 0), 0, ZrClassId(c.leaf ? 102 : 100, 0));
      ASSERT_EQ(admin->RefreshObjRef(resource, stored, nullptr), 0);
      records[c.low] = stored.id.base;
    }
    records[1] = records[3] = records[5] = 0;
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    for (int i = 0; i < 2; ++i) held[i].Unget(objects[i], nullptr, nullptr);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before + 1);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(5u, 2u));
    EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", 7), std::make_pair(0, 1u));
    EXPECT_EQ(FoundByKey<LeafExtent>(db, "byWeight", 1), std::make_pair(0, 3u));
    const std::tuple<uint32_t, int32_t, int32_t> kStored[] = {{1, 7, 0}, {2, 9, 0}, {3, 20, 1}, {4, 23, 5}, {5, 30, 0}};
    ExpectLoaded(db, kStored, records);
  });
}

// A stored node and a stored leaf held in memory whose records went by
// another road (the switch's delete, which leaves their extent entries),
// each record's id then taken by a new node, are written as new records
// with ids of their own when stored at level 0. The extents of their class
// and of its base name the new records: after a reopen each loads by its
// identifier alone with the values of that store, and the nodes that took
// the ids load their own (before, the extents named the records that
// went, and the identifiers alone answered -2017).
TEST_F(LocalRoad, AHeldObjectWhoseRecordIdWasTakenLoadsByItsIdentifierAfterItsNewRecord) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  // Identifier, value, weight (0 for a node).
  using Object = std::tuple<uint32_t, int32_t, int32_t>;
  auto store = [&](ZrBase& db, const Object& o, uint32_t record) {
    return StoreNodeOrLeaf(db, std::get<0>(o), std::get<2>(o) != 0, std::get<1>(o), std::get<2>(o), record);
  };
  const Object kFirst[] = {{1, 7, 0}, {2, 8, 1}};
  // The held object stored again, and the node that took its record's id.
  const std::pair<Object, Object> kAgain[] = {{{1, 9, 0}, {3, 30, 0}}, {{2, 10, 3}, {4, 40, 0}}};
  const Object kLoaded[] = {{1, 9, 0}, {2, 10, 3}, {3, 30, 0}, {4, 40, 0}};
  uint32_t before = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    for (const Object& o : kFirst) ASSERT_EQ(store(db, o, 0), 0);
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    before = DataRecords(db);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ASSERT_NE(admin, nullptr);
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ASSERT_NE(resource, nullptr);
    ZrOnDemand held[] = {ZrOnDemand(RefOf(kFirst[0]), &db), ZrOnDemand(RefOf(kFirst[1]), &db)};
    ZrObject* objects[2] = {};
    FileTransactionManager* files = db.InternalTransaction();
    ASSERT_GE(files->Begin(resource, 0, 1), 0);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::get<0>(kFirst[i]));
      ASSERT_EQ(held[i].Get(objects[i], nullptr, nullptr, 0), 0);
      const uint32_t record = objects[i]->GetObjectId().base;
      ASSERT_GE(admin->GetReplicatorSwitch()->DeleteRecord(resource, record, nullptr), 0);
      const Object& taker = kAgain[i].second;
      ASSERT_EQ(store(db, taker, 0), 0);
      ZrRef taken = RefOf(taker);
      ASSERT_EQ(admin->RefreshObjRef(resource, taken, nullptr), 0);
      ASSERT_EQ(taken.id.base, record);
      EXPECT_EQ(store(db, kAgain[i].first, record), 0);
      ZrRef stored = RefOf(kAgain[i].first);
      ASSERT_EQ(admin->RefreshObjRef(resource, stored, nullptr), 0);
      EXPECT_NE(stored.id.base, record);
    }
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    for (int i = 0; i < 2; ++i) held[i].Unget(objects[i], nullptr, nullptr);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before + 2);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(4u, 1u));
    ExpectLoaded(db, kLoaded);
  });
}

// Nodes and leaves under two unique member indexes, Node's "byValue" that
// Leaf takes over and Leaf's own "byWeight". A stored object's buffer
// stored at level 0 as an update of its record (the reference carries the
// record id, or the object is held in memory) that gives it the value or
// the weight another object holds is refused with -2028: by the first
// index, or by the second after the first changed its key. The refusal
// leaves the stored record byte for byte, both indexes with the keys they
// held (the object's own old ones and the holder's) and the record the
// identifier names; after the file transaction the objects load as they
// were stored in a new transaction, a later update with keys of their own
// is stored, and after a reopen the records and keys are those of that
// update.
TEST_F(LocalRoad, AnUpdateRefusedByAUniqueIndexLeavesTheRecordAndBothKeys) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, true, true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  // Identifier, value, weight (0 for a node).
  using Object = std::tuple<uint32_t, int32_t, int32_t>;
  auto store = [&](ZrBase& db, const Object& o, uint32_t record, uint32_t flags) {
    return StoreNodeOrLeaf(db, std::get<0>(o), std::get<2>(o) != 0, std::get<1>(o), std::get<2>(o), record, flags);
  };
  // Each object's keys find it and no other key is there.
  auto expectKeys = [](ZrBase& db, const Object (&objects)[4]) {
    EXPECT_EQ(IndexEntries(db, 100, 1), 4);
    EXPECT_EQ(IndexEntries(db, 102, 1), 2);
    for (const Object& o : objects) {
      SCOPED_TRACE(std::get<0>(o));
      EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", std::get<1>(o)), std::make_pair(0, std::get<0>(o)));
      if (std::get<2>(o) != 0) {
        EXPECT_EQ(FoundByKey<LeafExtent>(db, "byWeight", std::get<2>(o)), std::make_pair(0, std::get<0>(o)));
      }
    }
  };
  const Object kStored[4] = {{1, 7, 0}, {2, 8, 0}, {3, 20, 1}, {4, 21, 2}};
  const Object kUpdated[4] = {{1, 7, 0}, {2, 9, 0}, {3, 20, 1}, {4, 31, 5}};
  uint32_t before = 0;
  std::map<uint32_t, uint32_t> records;  // identifier, record
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    for (const Object& o : kStored) ASSERT_EQ(store(db, o, 0, 0), 0);
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    before = DataRecords(db);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ASSERT_NE(admin, nullptr);
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(resource->GetLevel(), 0);
    // The bytes of each object's record.
    std::map<uint32_t, std::string> bytes;
    auto recordBytes = [&](uint32_t record) {
      MemFile file;
      uint32_t length = 0;
      if (admin->GetReplicatorSwitch()->ReadRecord(resource, record, length, &file, nullptr) < 0) return std::string();
      std::string bytes(length, '\0');
      file.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, static_cast<int32_t>(length));
      return bytes;
    };
    for (const Object& o : kStored) {
      ZrRef ref = RefOf(o);
      ASSERT_EQ(admin->RefreshObjRef(resource, ref, nullptr), 0);
      records[std::get<0>(o)] = ref.id.base;
      bytes[std::get<0>(o)] = recordBytes(ref.id.base);
      ASSERT_FALSE(bytes[std::get<0>(o)].empty());
    }
    const struct {
      const char* what;
      Object asked;
    } kRefusals[] = {
        {"a node given node 1's value", {2, 7, 0}},
        {"a leaf given node 1's value, its weight kept", {4, 7, 2}},
        {"a leaf given a free value and leaf 3's weight", {4, 30, 1}},
    };
    FileTransactionManager* files = db.InternalTransaction();
    ASSERT_GE(files->Begin(resource, 0, 1), 0);
    // Node 2 and leaf 4 held in memory for the second round.
    ZrOnDemand held[] = {ZrOnDemand(RefOf(kStored[1]), &db), ZrOnDemand(RefOf(kStored[3]), &db)};
    ZrObject* objects[2] = {};
    for (bool holding : {false, true}) {
      if (holding) {
        for (int i = 0; i < 2; ++i) ASSERT_EQ(held[i].Get(objects[i], nullptr, nullptr, 0), 0);
      }
      for (const auto& r : kRefusals) {
        SCOPED_TRACE(testing::Message() << r.what << (holding ? ", held in memory" : ", by its record id"));
        const uint32_t low = std::get<0>(r.asked);
        EXPECT_EQ(store(db, r.asked, records[low], holding ? 0 : kWithRecordId), ERR_ZR_UNIQUE_KEY);
        EXPECT_EQ(DataRecords(db), before);
        EXPECT_EQ(recordBytes(records[low]), bytes[low]);
        ZrRef named = RefOf(r.asked);
        ASSERT_EQ(admin->RefreshObjRef(resource, named, nullptr), 0);
        EXPECT_EQ(named.id.base, records[low]);
        expectKeys(db, kStored);
      }
    }
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    for (int i = 0; i < 2; ++i) held[i].Unget(objects[i], nullptr, nullptr);
    {
      SCOPED_TRACE("a new transaction");
      ZrTransaction* transaction = Transaction(db);
      ASSERT_NE(transaction, nullptr);
      ASSERT_GE(transaction->Begin(), 0);
      ExpectLoaded(db, kStored);
      ASSERT_GE(transaction->Commit(), 0);
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  {
    SCOPED_TRACE("reopened");
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    EXPECT_EQ(DataRecords(db), before);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(4u, 2u));
    expectKeys(db, kStored);
    ExpectLoaded(db, kStored);
    ZrTransactionResource* resource = nullptr;
    FileTransactionManager* files = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginFileTransaction(db, resource, files));
    for (const Object& o : {kUpdated[1], kUpdated[3]}) {
      SCOPED_TRACE(std::get<0>(o));
      EXPECT_EQ(store(db, o, records[std::get<0>(o)], kWithRecordId), 0);
    }
    EXPECT_EQ(DataRecords(db), before);
    expectKeys(db, kUpdated);
    ASSERT_NO_FATAL_FAILURE(CommitAndClose(dict, db, resource, files));
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(4u, 2u));
    expectKeys(db, kUpdated);
    ExpectLoaded(db, kUpdated);
  });
}

// A leaf in memory stored at level 0, deleted and stored again in the same
// transaction (its reference carries the record id that went, so the
// store's new descriptor stands for the stored object) fails after its new
// record and the leaves' extent entry were written: Node's extent cannot
// take an entry (its index state is one the table does not know), also
// while a reorganisation runs (whose stores are not asked about the
// extent), or the unique weight index refuses a weight another leaf holds.
// The record goes with its id and the entries that name it, so the data
// file and both extents hold what the delete left, and the leaf stored
// again with a weight of its own is written once; after a reopen the data
// file holds that record alone for it, both extents count it, it loads by
// its identifier and its weight finds it.
TEST_F(LocalRoad, ANewRecordWhoseExtentEntriesFailGoesWithItsRecordId) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, false, true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  const ZrClassId kLeafId(102, 0);
  const struct {
    const char* what;
    bool noExtentEntry;
    bool reorganising;  // the failing store made while a reorganisation runs
    int32_t first, failed, again;  // the weights stored
    int store;
  } kCases[] = {
      {"Node's extent takes no entry", true, false, 1, 2, 3, ERR_ZR_INDEX_INCOMPLETE},
      {"the holder's weight", false, false, 4, 7, 5, ERR_ZR_UNIQUE_KEY},
      {"Node's extent takes no entry in a reorganisation", true, true, 11, 12, 13, ERR_ZR_INDEX_INCOMPLETE},
  };
  uint32_t before = 0;
  std::vector<std::pair<ZrObjId, int32_t>> stored;  // identifier, weight
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ASSERT_NE(admin, nullptr);
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ASSERT_NE(resource, nullptr);
    ZrMetaPersClass* cls = ClassNamed(db, "Leaf");
    ASSERT_NE(cls, nullptr);
    ZrBucket* found = nullptr;
    ASSERT_EQ(admin->GetBucket(ZrClassId(100, 0), found), 0);
    auto* nodes = dynamic_cast<ZrLocalBucket*>(found);
    ASSERT_NE(nodes, nullptr);
    uint32_t position = 0;
    ZrBkIdxSpecEntry* allSet = nodes->IndexList().Find(static_cast<int16_t>(0), position);
    ASSERT_NE(allSet, nullptr);
    ASSERT_NE(allSet->GetDescription(), nullptr);
    auto make = [&] {
      ZrPtr2SurrTuple* entry = nullptr;
      return static_cast<ZrObject*>(cls->GetZrObjectAddress(cls->_Make(&db, nullptr, entry, nullptr, 1)));
    };
    auto store = [&](ZrObject* object, int32_t weight) {
      Leaf leaf(weight * 10);
      leaf.weight = weight;
      return StoreImage(db, cls, &leaf, object->GetObjectId());
    };
    FileTransactionManager* files = db.InternalTransaction();
    before = DataRecords(db);
    // The leaf that holds the weight 7.
    ZrObject* holder = make();
    ASSERT_NE(holder, nullptr);
    ASSERT_GE(files->Begin(resource, 0, 1), 0);
    ASSERT_EQ(store(holder, 7), 0);
    ASSERT_GE(files->Commit(resource, 0, 1), 0);
    stored.emplace_back(holder->GetObjectId(), 7);
    holder->Forget(nullptr, nullptr);
    uint32_t count = before + 1;
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.what);
      ZrObject* made = make();
      ASSERT_NE(made, nullptr);
      ASSERT_GE(files->Begin(resource, 0, 1), 0);
      ASSERT_EQ(store(made, c.first), 0);
      ASSERT_EQ(DataRecords(db), count + 1);
      // The object in memory learnt its record.
      ZrRef gone(made->GetObjectId(), 0, kLeafId);
      ASSERT_GE(gone.id.base, 2u);
      ZrBucket* bucket = nullptr;
      ASSERT_EQ(admin->DeleteBuffer(resource, gone, FLAT, nullptr, nullptr, 0, 0, bucket), 0);
      ASSERT_EQ(DataRecords(db), count);
      const auto extents = ExtentCounts(db);
      if (c.noExtentEntry) allSet->GetDescription()->SetState(0x77);
      if (c.reorganising) ZrBeginReorganisation();
      EXPECT_EQ(store(made, c.failed), c.store);
      if (c.reorganising) ZrEndReorganisation();
      allSet->GetDescription()->SetState(ZrDBIdxDescEntry::kOk);
      EXPECT_EQ(DataRecords(db), count);
      EXPECT_EQ(ExtentCounts(db), extents);
      EXPECT_EQ(store(made, c.again), 0);
      EXPECT_EQ(DataRecords(db), ++count);
      EXPECT_EQ(ExtentCounts(db), std::make_pair(extents.first + 1, extents.second + 1));
      ASSERT_GE(files->Commit(resource, 0, 1), 0);
      stored.emplace_back(made->GetObjectId(), c.again);
      made->Forget(nullptr, nullptr);
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(DataRecords(db), before + 4);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(4u, 4u));
    for (const auto& leaf : stored) {
      SCOPED_TRACE(leaf.second);
      ZrOnDemand od(ZrRef(ZrObjId(0, leaf.first.low, leaf.first.high), 0, kLeafId), &db);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
      EXPECT_EQ(static_cast<Leaf*>(object)->value, leaf.second * 10);
      EXPECT_EQ(static_cast<Leaf*>(object)->weight, leaf.second);
      od.Unget(object, nullptr, nullptr);
      EXPECT_EQ(FoundByKey<LeafExtent>(db, "byWeight", leaf.second), std::make_pair(0, leaf.first.low));
    }
  });
}

// A new leaf stored inside a transaction enters the extents of Leaf and of
// Node at once, in the transaction's view of them. While Node's extent
// cannot take an entry (its index state is one the table does not know)
// the store fails, as an object stored member by member and as a buffer
// (whose insert into the leaves' extent asks for its identifier), and
// leaves neither extent holding the leaf: the counts in the transaction
// stay those before the store, the leaf stored again once the extent
// takes entries is counted once in each, and after the commit and a
// reopen the extents count it once.
TEST_F(LocalRoad, ALeafWhoseBaseExtentEntryFailsInsideATransactionLeavesNoExtentEntry) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  const struct {
    const char* what;
    bool buffer;  // stored as a buffer, else as an object
  } kCases[] = {{"an object", false}, {"a buffer", true}};
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ASSERT_NE(admin, nullptr);
    ZrBucket* found = nullptr;
    ASSERT_EQ(admin->GetBucket(ZrClassId(100, 0), found), 0);
    auto* nodes = dynamic_cast<ZrLocalBucket*>(found);
    ASSERT_NE(nodes, nullptr);
    uint32_t position = 0;
    ZrBkIdxSpecEntry* allSet = nodes->IndexList().Find(static_cast<int16_t>(0), position);
    ASSERT_NE(allSet, nullptr);
    ASSERT_NE(allSet->GetDescription(), nullptr);
    ZrMetaPersClass* cls = ClassNamed(db, "Leaf");
    ASSERT_NE(cls, nullptr);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    ASSERT_EQ(StoreNodes(db, {1}).size(), 1u);
    int32_t value = 10;
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.what);
      const auto before = ExtentCounts(db);
      ZrPtr2SurrTuple* entry = nullptr;
      auto* leaf = static_cast<Leaf*>(
          static_cast<Node*>(static_cast<ZrObject*>(cls->GetZrObjectAddress(cls->_Make(&db, nullptr, entry, nullptr, 1)))));
      ASSERT_NE(leaf, nullptr);
      leaf->value = ++value;
      leaf->weight = value;
      auto store = [&] {
        if (!c.buffer) return leaf->Store(FLAT, nullptr, nullptr);
        Leaf image(leaf->value);
        image.weight = leaf->weight;
        return StoreImage(db, cls, &image, leaf->GetObjectId());
      };
      allSet->GetDescription()->SetState(0x77);
      EXPECT_EQ(store(), ERR_ZR_INDEX_INCOMPLETE);
      allSet->GetDescription()->SetState(ZrDBIdxDescEntry::kOk);
      EXPECT_EQ(ExtentCounts(db), before);
      EXPECT_EQ(store(), 0);
      EXPECT_EQ(ExtentCounts(db), std::make_pair(before.first + 1, before.second + 1));
      leaf->Forget(nullptr, nullptr);
    }
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(ExtentCounts(db), std::make_pair(3u, 2u));
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(ExtentCounts(db), std::make_pair(3u, 2u));
  });
}

// New leaves stored in a transaction under two unique member indexes,
// Node's "byValue" that Leaf takes over and Leaf's own "byWeight", enter
// their records and keys at the commit. A commit that a unique index
// refuses (-2028: a leaf's value that a node holds, stored before or in the
// same transaction; a leaf's weight that another leaf of the transaction
// holds, after the value went in) answers so and leaves nothing of its
// transaction: the data file, the extents and both indexes hold what they
// held before it, and a later transaction stores the values and weights
// the refused one asked for.
TEST_F(LocalRoad, ACommitThatAUniqueIndexRefusesLeavesNothingOfItsTransaction) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true, true, true, true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  // A new object of each value and weight (0: a node).
  struct Object {
    int32_t value;
    int32_t weight;
  };
  auto store = [](ZrBase& db, const std::vector<Object>& objects) {
    for (const Object& o : objects) {
      Node* object = new Node(o.value);
      if (o.weight != 0) {
        auto* leaf = new Leaf(o.value);
        leaf->weight = o.weight;
        delete object;
        object = leaf;
      }
      ASSERT_EQ(object->Assign(&db, nullptr), 0);
      ASSERT_GE(object->Store(FLAT, nullptr, nullptr), 0);
      object->Forget(nullptr, nullptr);
    }
  };
  struct Expected {
    uint32_t records;  // more than after the creation
    std::pair<uint32_t, uint32_t> extents;
    long values, weights;  // the keys of byValue and byWeight
  };
  uint32_t created = 0;
  auto expectHeld = [&](ZrBase& db, const Expected& e) {
    EXPECT_EQ(DataRecords(db), created + e.records);
    EXPECT_EQ(ExtentCounts(db), e.extents);
    EXPECT_EQ(IndexEntries(db, 100, 1), e.values);
    EXPECT_EQ(IndexEntries(db, 102, 1), e.weights);
  };
  struct Case {
    const char* name;
    std::vector<Object> objects;
    int commit;
    Expected after;
  };
  const Case kCases[] = {
      {"stored", {{7, 0}, {8, 1}}, 0, {2, {2, 1}, 2, 1}},
      {"a value a node held before", {{9, 0}, {7, 2}}, ERR_ZR_UNIQUE_KEY, {2, {2, 1}, 2, 1}},
      {"a value a node of the transaction holds", {{10, 0}, {10, 3}}, ERR_ZR_UNIQUE_KEY, {2, {2, 1}, 2, 1}},
      {"a weight a leaf of the transaction holds", {{11, 4}, {12, 4}}, ERR_ZR_UNIQUE_KEY, {2, {2, 1}, 2, 1}},
      {"a weight a leaf held before", {{13, 1}}, ERR_ZR_UNIQUE_KEY, {2, {2, 1}, 2, 1}},
      {"the keys asked for", {{9, 0}, {10, 2}, {11, 3}, {12, 4}}, 0, {6, {6, 4}, 6, 4}},
  };
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    created = DataRecords(db);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      ASSERT_GE(transaction->Begin(), 0);
      store(db, c.objects);
      EXPECT_EQ(transaction->Commit(), c.commit);
      expectHeld(db, c.after);
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ExpectReopened([&](ZrBase& db) {
    expectHeld(db, kCases[std::size(kCases) - 1].after);
  });
}

// A node new in the open transaction is forgotten, and a second in-memory
// node made for its identifier (as a binding makes one, nothing loaded) is
// stored in the same transaction, around nested levels, an aborted level
// and a delete: the transaction still knows the identifier, so the second
// store is taken as the node's next image, not as a second node. After the
// commit and a reopen the extent holds the identifier once, with the value
// of the second store.
TEST_F(LocalRoad, AnIdentifierNewInTheOpenTransactionIsStoredOnceWhateverItsLevels) {
  IN_OWN_PROCESS();
  enum Step { kStoreFirst, kBegin, kCommit, kAbort, kDeleteFirst, kStoreSecond };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int second;    // the second store
    int32_t kept;  // the value the extent holds afterwards
  };
  const int32_t kFirst = 7, kSecond = 8;
  const Case kCases[] = {
      {"same level", {kStoreFirst, kStoreSecond}, 0, kSecond},
      {"inner level committed", {kBegin, kStoreFirst, kCommit, kStoreSecond}, 0, kSecond},
      {"deeper level", {kStoreFirst, kBegin, kStoreSecond, kCommit}, 0, kSecond},
      {"inner level aborted", {kBegin, kStoreFirst, kAbort, kStoreSecond}, 0, kSecond},
      {"deleted first", {kStoreFirst, kDeleteFirst, kStoreSecond}, 0, kSecond},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root_ + "/r" + std::to_string(++round);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    dbName_ = dir + "/db";
    dictName_ = dir + "/nodes";
    ASSERT_EQ(CreateAll(), 0);
    ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
    ZrObjId id;
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenAll(dict, db), 0);
      ZrTransaction* transaction = Transaction(db);
      ASSERT_GE(transaction->Begin(), 0);
      ZrMetaPersClass* cls = NodeClass(db);
      ASSERT_NE(cls, nullptr);
      // Other nodes around the identifier keep the extent's search honest.
      ASSERT_EQ(StoreNodes(db, {1, 2}).size(), 2u);
      ZrObject* first = nullptr;
      for (Step step : c.steps) {
        switch (step) {
          case kStoreFirst: {
            ZrPtr2SurrTuple* entry = nullptr;
            first = static_cast<ZrObject*>(cls->GetZrObjectAddress(cls->_Make(&db, nullptr, entry, nullptr, 1)));
            ASSERT_NE(first, nullptr);
            ASSERT_EQ(ZrMemberAccessor(first, ZrString("value")).Set(kFirst), 0);
            ASSERT_EQ(first->Store(FLAT, nullptr, nullptr), 0);
            id = first->GetObjectId();
            break;
          }
          case kBegin:
            ASSERT_GE(transaction->Begin(), 0);
            break;
          case kCommit:
            ASSERT_GE(transaction->Commit(), 0);
            break;
          case kAbort:
            ASSERT_GE(transaction->Abort(), 0);
            break;
          case kDeleteFirst:
            ASSERT_EQ(first->Delete(FLAT, nullptr, nullptr), 0);
            break;
          case kStoreSecond: {
            ASSERT_NE(first, nullptr);
            first->Forget(nullptr, nullptr);
            first = nullptr;
            ZrObjId given = id;
            given.base = 0;
            ZrPtr2SurrTuple* entry = nullptr;
            auto* second = static_cast<ZrObject*>(cls->GetZrObjectAddress(cls->_Make(&db, &given, entry, nullptr, 1)));
            ASSERT_NE(second, nullptr);
            ASSERT_EQ(ZrMemberAccessor(second, ZrString("value")).Set(kSecond), 0);
            EXPECT_EQ(second->Store(FLAT, UnchangedLock(), UnchangedWatch()), c.second);
            second->Forget(UnchangedLock(), UnchangedWatch());
            break;
          }
        }
      }
      if (first != nullptr) first->Forget(nullptr, nullptr);
      ASSERT_GE(transaction->Commit(), 0);
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    {
      NodeExtent extent(&db, nullptr);
      EXPECT_EQ(extent.GetNum(), 3u);
      std::vector<int32_t> values;
      ZrObject* object = nullptr;
      for (int got = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); got == 0;
           got = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        if (object->GetObjectId().low == id.low && object->GetObjectId().high == id.high)
          values.push_back(ValueOf(object));
        extent.Unget(object, nullptr, nullptr);
      }
      EXPECT_EQ(values, std::vector<int32_t>{c.kept});
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
}

// Stored nodes A, B and C committed; in a later session one transaction
// makes nodes the way a binding does, for A's identifier, a new one, B's, a
// new one and C's (without record ids), and stores each: the extent lookup
// of each new node finds A, B and C (-2028, nothing written) and misses the
// new ones in turn, including right after a new identifier entered the
// transaction's view. After a reopen the extent holds the five nodes, A, B
// and C with their first values.
TEST_F(LocalRoad, ExtentLookupsOfNewNodesAlternateBetweenStoredAndNewIdentifiers) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  std::vector<ZrObjId> stored;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_GE(transaction->Begin(), 0);
    const std::vector<ZrRef> refs = StoreNodes(db, {10, 11, 12});
    ASSERT_EQ(refs.size(), 3u);
    for (const ZrRef& ref : refs) stored.push_back(ref.id);
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_GE(transaction->Begin(), 0);
    ZrMetaPersClass* cls = NodeClass(db);
    ASSERT_NE(cls, nullptr);
    const int kNew = -1;
    const int kOrder[] = {0, kNew, 1, kNew, 2};
    for (int which : kOrder) {
      SCOPED_TRACE(which);
      ZrObjId given = which == kNew ? ZrObjId() : stored[static_cast<size_t>(which)];
      given.base = 0;
      ZrPtr2SurrTuple* entry = nullptr;
      auto* node = static_cast<ZrObject*>(
          cls->GetZrObjectAddress(cls->_Make(&db, which == kNew ? nullptr : &given, entry, nullptr, 1)));
      ASSERT_NE(node, nullptr);
      ASSERT_EQ(ZrMemberAccessor(node, ZrString("value")).Set(99), 0);
      EXPECT_EQ(node->Store(FLAT, UnchangedLock(), UnchangedWatch()), which == kNew ? 0 : ERR_ZR_UNIQUE_KEY);
      node->Forget(UnchangedLock(), UnchangedWatch());
    }
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  {
    NodeExtent extent(&db, nullptr);
    EXPECT_EQ(extent.GetNum(), 5u);
  }
  ExpectNodesFrom10(db, stored);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// The extent searched for stored identifiers (their record ids wanted) on
// three threads while the main thread stores new nodes, whose stores search
// the same extent for their own identifiers: every search finds its node's
// record and every store succeeds.
TEST_F(LocalRoad, ExtentSearchesOnSeveralThreadsWhileNewNodesAreStored) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  const std::vector<ZrRef> loaded = StoreNodes(db, {10, 11, 12});
  ASSERT_EQ(loaded.size(), 3u);
  ASSERT_GE(transaction->Commit(), 0);
  ZrMgr* mgr = db.GetAdmin()->GetZrMgr();
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ASSERT_NE(mgr, nullptr);
  ASSERT_NE(resource, nullptr);
  ZrBucket* bucket = nullptr;
  ASSERT_EQ(mgr->GetBucket(loaded[0].classId, bucket, 0), 0);
  ASSERT_NE(bucket, nullptr);
  // The record ids the commit gave, as one thread finds them.
  std::vector<uint32_t> records;
  for (const ZrRef& stored : loaded) {
    ZrRef ref = stored;
    ref.id.base = 0;
    ASSERT_EQ(bucket->RefreshObjRef(resource, ref), 0);
    ASSERT_GE(ref.id.base, 2u);
    records.push_back(ref.id.base);
  }
  std::atomic<bool> done{false};
  std::atomic<int> loads{0}, loadFailures{0}, wrongValues{0};
  std::vector<std::thread> loaders;
  for (size_t t = 0; t < loaded.size(); ++t) {
    loaders.emplace_back([&, t] {
      while (!done.load()) {
        ZrRef ref = loaded[t];
        ref.id.base = 0;
        if (bucket->RefreshObjRef(resource, ref) != 0) {
          ++loadFailures;
          continue;
        }
        if (ref.id.base != records[t]) ++wrongValues;
        ++loads;
      }
    });
  }
  const int kObjects = 300;
  int storeFailures = 0;
  const std::vector<ZrRef> refs = StoreNodesBy50(db, transaction, kObjects, storeFailures);
  // The searchers may have waited out the stores: a few more searches
  // (bounded in time).
  for (int wait = 0; wait < 500 && loads.load() < 10; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done = true;
  for (std::thread& loader : loaders) loader.join();
  EXPECT_GT(loads.load(), 0);
  EXPECT_EQ(loadFailures.load(), 0);
  EXPECT_EQ(wrongValues.load(), 0);
  EXPECT_EQ(storeFailures, 0);
  ASSERT_EQ(refs.size(), static_cast<size_t>(kObjects));
  {
    NodeExtent extent(&db, nullptr);
    EXPECT_EQ(extent.GetNum(), static_cast<uint32_t>(kObjects + 3));
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// The read-consistent set keeps its objects loaded with a link of its own
// until the outermost level ends: a node whose other links went meanwhile
// leaves the memory with the commit or the abort, in either kind of
// transaction.
TEST_F(LocalRoad, TheReadConsistentSetLetsItsObjectsGoAtTheEndOfTheTransaction) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  const std::vector<ZrRef> refs = StoreNodes(db, {10});
  ASSERT_GE(transaction->Commit(), 0);
  ASSERT_EQ(refs.size(), 1u);
  ZrObjectSpace& space = db.GetAdmin()->GetZrMgr()->GetObjectSpace(db.CurrentTransactionResource());
  struct Case {
    const char* name;
    unsigned short shadow;
    bool commit;
  };
  const Case cases[] = {
      {"shadow commit", 1, true}, {"shadow abort", 1, false}, {"batch commit", 0, true}, {"batch abort", 0, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(Transaction(db)->SetUseShadowIndexes(c.shadow), 0) << c.name;
    transaction = Transaction(db);
    ASSERT_EQ(transaction->Begin(), 1) << c.name;
    ZrOnDemand od(refs[0], &db);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0) << c.name;
    EXPECT_EQ(object->MakeReadConsistent(), 0) << c.name;
    od.Unget(object, nullptr, nullptr);
    EXPECT_EQ(space.GetObject(refs[0].id, 0), object) << c.name;
    const int ended = c.commit ? transaction->Commit() : transaction->Abort();
    EXPECT_GE(ended, 0) << c.name;
    EXPECT_EQ(space.GetObject(refs[0].id, 0), nullptr) << c.name;
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// New nodes stored as buffers inside a transaction, each store first with
// its first allocation from the heap failing: where the store needs one
// (the level's queue growing its table of objects), it answers the
// out-of-memory code (-2030), throws nothing and leaves the transaction as
// it was: the queue holds the operations it held, the node no version of
// the level, and the extent the nodes stored before. The store made again is taken, and after the commit and a
// reopen the extent and the index hold each node once.
TEST_F(LocalRoad, AStoreInsideATransactionThatFindsNoMemoryAnswersSoAndLeavesTheTransaction) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  const uint32_t kNodes = 40;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrMetaPersClass* cls = ClassNamed(db, "Node");
    ASSERT_NE(cls, nullptr);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    ZrStoreDeleteQueue* queue = db.CurrentTransactionResource()->GetStoreDeleteQueue();
    ASSERT_NE(queue, nullptr);
    uint32_t refused = 0;
    for (uint32_t n = 0; n < kNodes; ++n) {
      SCOPED_TRACE(n);
      const uint32_t queued = queue->GetCount();
      Node image(static_cast<int32_t>(n));
      const ZrObjId id(0, 5000 + n, 0);
      int first = 0;
      EXPECT_NO_THROW(first = StoreImage(db, cls, &image, id, 0, true));
      if (first != 0) {
        ++refused;
        EXPECT_EQ(first, ERR_ZR_OUT_OF_MEMORY);
        EXPECT_EQ(queue->GetCount(), queued);
        EXPECT_EQ(NodeExtent(&db, nullptr).GetNum(), n);
        // Nor a version of the node at the level.
        ZrObjectDesc* desc = nullptr;
        if (db.GetAdmin()->GetObjMgr()->FindDescriptor(ZrRef(id, 0, cls->GetDatabaseClassId()), desc) == 0) {
          EXPECT_EQ(desc->GetFirstVersion(), nullptr);
        }
        EXPECT_EQ(StoreImage(db, cls, &image, id), 0);
      }
      EXPECT_EQ(NodeExtent(&db, nullptr).GetNum(), n + 1);
    }
    // The table grew more than once on the way.
    EXPECT_GT(refused, 1u);
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ExpectReopened([&](ZrBase& db) {
    EXPECT_EQ(NodeExtent(&db, nullptr).GetNum(), kNodes);
    EXPECT_EQ(IndexEntries(db, 100, 1), static_cast<long>(kNodes));
  });
}

// A leaf's buffer stored inside a transaction for the identifier of a
// stored node enters the leaves' extent and finds the identifier in the
// nodes' extent already; when its queueing then finds no memory (-2030),
// the store takes back the entry it made and leaves the node's own one:
// the transaction's nodes' extent still counts the node, and the node is
// found by its key, in the transaction and after its abort.
TEST_F(LocalRoad, ALeafWhoseQueueingFindsNoMemoryLeavesTheStoredNodesExtentEntry) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(true), 0);
  ZrAssoc assoc(&schema_, kNodeLeafRows, created_.c_str(), modified_.c_str());
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    Node node(7);
    ASSERT_EQ(StoreImage(db, ClassNamed(db, "Node"), &node, ZrObjId(0, 1, 0)), 0);
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  // A session of its own, whose queue has not grown yet.
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrMetaPersClass* nodeClass = nullptr;
  ZrMetaPersClass* leafClass = nullptr;
  ASSERT_NO_FATAL_FAILURE(NodeAndLeafClasses(db, nodeClass, leafClass));
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  // The transaction's first store, a leaf of its own, makes the level's
  // view of both extents and is not failed. New nodes follow up to the one
  // whose queueing needs the queue's table of objects to grow (refused
  // while the heap fails, stored once the leaf was refused).
  Leaf first(30);
  first.weight = 3;
  ASSERT_EQ(StoreImage(db, leafClass, &first, ZrObjId(0, 2, 0)), 0);
  Node filler(0);
  uint32_t low = 100;
  for (;; ++low) {
    filler.value = static_cast<int32_t>(low);
    const int stored = StoreImage(db, nodeClass, &filler, ZrObjId(0, low, 0), 0, true);
    if (stored == ERR_ZR_OUT_OF_MEMORY) break;
    ASSERT_EQ(stored, 0);
    ASSERT_LT(low, 200u);
  }
  // The stored node, the first leaf and the nodes before the refused one.
  const uint32_t nodes = 2 + low - 100;
  EXPECT_EQ(ExtentCounts(db), std::make_pair(nodes, 1u));
  Leaf leaf(20);
  leaf.weight = 1;
  EXPECT_EQ(StoreImage(db, leafClass, &leaf, ZrObjId(0, 1, 0), 0, true), ERR_ZR_OUT_OF_MEMORY);
  EXPECT_EQ(ExtentCounts(db), std::make_pair(nodes, 1u));
  EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", 7), std::make_pair(0, 1u));
  EXPECT_EQ(StoreImage(db, nodeClass, &filler, ZrObjId(0, low, 0)), 0);
  EXPECT_EQ(ExtentCounts(db), std::make_pair(nodes + 1, 1u));
  ASSERT_GE(transaction->Abort(), 0);
  EXPECT_EQ(ExtentCounts(db), std::make_pair(1u, 0u));
  EXPECT_EQ(FoundByKey<NodeExtent>(db, "byValue", 7), std::make_pair(0, 1u));
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// Nodes of the values given stored and committed: their references in the
// extent's own order (with the record ids the commit gave them), by value.
namespace {

std::map<int32_t, ZrRef> CommittedNodes(ZrBase& db, ZrTransaction* transaction, const std::vector<int32_t>& values) {
  std::map<int32_t, ZrRef> byValue;
  if (transaction->Begin() < 0) return byValue;
  for (int32_t v : values) {
    auto* node = new Node(v);
    const bool stored = node->Assign(&db, nullptr) == 0 && node->Store(FLAT, nullptr, nullptr) >= 0;
    node->Forget(nullptr, nullptr);
    if (!stored) return byValue;
  }
  if (transaction->Commit() < 0) return byValue;
  NodeExtent extent(&db, nullptr);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ZrRef ref;
    object->GetRef(ref);
    byValue[static_cast<Node*>(object)->value] = ref;
    extent.Unget(object, nullptr, nullptr);
  }
  return byValue;
}

int DeleteNode(ZrBase& db, ZrRef ref) {
  ZrBucket* bucket = nullptr;
  return db.GetAdmin()->Delete(ref, FLAT, nullptr, nullptr, 0, bucket);
}

// The extent in the order of the member index "value" (0 ascending, 1
// descending): its count, the values walked and the answer that ended the
// walk: "num=4 20,30,40,50 end=-2005".
std::string ByValue(ZrBase& db, int order) {
  NodeExtent extent(&db, nullptr);
  const int sorted = extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order));
  if (sorted != 0) return "sort=" + std::to_string(sorted);
  std::string text = "num=" + std::to_string(extent.GetNum()) + " ";
  std::string values;
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    values += (values.empty() ? "" : ",") + std::to_string(static_cast<Node*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  return text + values + " end=" + std::to_string(r);
}

}  // namespace

// A node deleted inside a transaction leaves the member index in the
// transaction's view at once, as it leaves the extent's own order: the
// count leaves it out and walks in both orders pass over it; an inner
// level's delete goes with that level's abort, and the outer commit
// deletes the keys for good.
TEST_F(LocalRoad, ANodeDeletedInATransactionLeavesTheMemberIndexOfItsView) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  const std::map<int32_t, ZrRef> nodes = CommittedNodes(db, transaction, {40, 10, 30, 20, 50});
  ASSERT_EQ(nodes.size(), 5u);
  ASSERT_GE(transaction->Begin(), 0);
  EXPECT_EQ(DeleteNode(db, nodes.at(10)), 0);
  EXPECT_EQ(ByValue(db, 0), "num=4 20,30,40,50 end=-2005");
  EXPECT_EQ(ByValue(db, 1), "num=4 50,40,30,20 end=-2005");
  {
    // The key of the deleted node is not found; the search stands on the
    // next one.
    NodeExtent extent(&db, nullptr);
    ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)), 0);
    int32_t key = 10;
    ZrSrchSpec spec;
    spec.type = kZrTypeLong;
    spec.value = &key;
    ZrObject* object = nullptr;
    EXPECT_EQ(extent.baseSearch(&object, &spec, 1, 1, nullptr, nullptr), ERR_ZR_INDEX_VALUE_NOT_FOUND);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<Node*>(object)->value, 20);
    extent.Unget(object, nullptr, nullptr);
  }
  ASSERT_EQ(transaction->Begin(), 2);
  EXPECT_EQ(DeleteNode(db, nodes.at(30)), 0);
  EXPECT_EQ(ByValue(db, 0), "num=3 20,40,50 end=-2005");
  ASSERT_GE(transaction->Abort(), 0);
  EXPECT_EQ(ByValue(db, 0), "num=4 20,30,40,50 end=-2005");
  ASSERT_EQ(transaction->Commit(), 0);
  EXPECT_EQ(ByValue(db, 0), "num=4 20,30,40,50 end=-2005");
  // An aborted delete leaves the keys.
  ASSERT_GE(transaction->Begin(), 0);
  EXPECT_EQ(DeleteNode(db, nodes.at(50)), 0);
  EXPECT_EQ(ByValue(db, 1), "num=3 40,30,20 end=-2005");
  ASSERT_EQ(transaction->Abort(), 0);
  EXPECT_EQ(ByValue(db, 1), "num=4 50,40,30,20 end=-2005");
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// A delete of a node whose delete was committed before answers the warning
// 2017, outside a transaction as inside one and at its inner level; the
// transaction commits after it and the extent keeps its other nodes.
TEST_F(LocalRoad, ADeleteOfANodeDeletedBeforeAnswersTheWarning) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  const std::map<int32_t, ZrRef> nodes = CommittedNodes(db, transaction, {10, 20, 30});
  ASSERT_EQ(nodes.size(), 3u);
  ASSERT_GE(transaction->Begin(), 0);
  ASSERT_EQ(DeleteNode(db, nodes.at(20)), 0);
  ASSERT_EQ(transaction->Commit(), 0);
  const struct {
    const char* where;
    int levels;  // open transaction levels around the delete
  } kCases[] = {{"outside a transaction", 0}, {"in a transaction", 1}, {"at an inner level", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.where);
    for (int level = 1; level <= c.levels; ++level) {
      ASSERT_EQ(transaction->Begin(), level);
    }
    EXPECT_EQ(DeleteNode(db, nodes.at(20)), 2017);
    for (int level = c.levels; level >= 1; --level) {
      EXPECT_EQ(transaction->Commit(), level - 1);
    }
    EXPECT_EQ(ByValue(db, 0), "num=2 10,30 end=-2005");
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// A node deleted, stored again from memory and deleted again in one
// transaction (the store and the second delete at the same level or at an
// inner one) is deleted by the second delete: it answers 0, and after the
// commit the node is gone.
TEST_F(LocalRoad, ANodeStoredAgainAfterItsDeleteInATransactionIsDeletedAgain) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kNodeRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction* transaction = Transaction(db);
  ASSERT_NE(transaction, nullptr);
  const std::map<int32_t, ZrRef> nodes = CommittedNodes(db, transaction, {10, 20, 30});
  ASSERT_EQ(nodes.size(), 3u);
  const struct {
    const char* where;
    int32_t node;
    int levels;  // the level of the store and the second delete
    const char* afterDelete;
    const char* afterCommit;
  } kCases[] = {
      {"at the delete's level", 10, 1, "num=2 20,30 end=-2005", "num=2 20,30 end=-2005"},
      {"at an inner level", 20, 2, "num=1 30 end=-2005", "num=1 30 end=-2005"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.where);
    ASSERT_EQ(transaction->Begin(), 1);
    ZrOnDemand od(nodes.at(c.node), &db);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    EXPECT_EQ(DeleteNode(db, nodes.at(c.node)), 0);
    if (c.levels == 2) {
      ASSERT_EQ(transaction->Begin(), 2);
    }
    static_cast<Node*>(object)->value += 5;
    EXPECT_EQ(object->Store(FLAT, nullptr, nullptr), 0);
    EXPECT_EQ(DeleteNode(db, nodes.at(c.node)), 0);
    EXPECT_EQ(ByValue(db, 0), c.afterDelete);
    od.Unget(object, nullptr, nullptr);
    for (int level = c.levels; level >= 1; --level) {
      EXPECT_EQ(transaction->Commit(), level - 1);
    }
    EXPECT_EQ(ByValue(db, 0), c.afterCommit);
    ZrOnDemand again(ZrRef(nodes.at(c.node).id, 0, ZrClassId(100, 0)), &db);
    EXPECT_EQ(again.Get(object, nullptr, nullptr, 0), ERR_ZR_DELETED_OBJECT);
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}
