// Nested levels of a transaction on a local database: stores, updates and
// deletes of objects and an internal record made inside nested levels are
// kept by the transaction's queue, handed to the parent level at a nested
// commit, dropped at a nested abort and written by the outermost commit
// alone, each once; a process killed before the outermost commit leaves
// none of them in the database after its recovery.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

// The application's class: the first class the dictionary numbers (100).
const ZrClassIdentifier kItemClass(0, 100, nullptr);

class Item : public ZrObject {
 public:
  Item() = default;
  explicit Item(int32_t v) : value(v) {}
  Item(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClass; }
  int32_t value = 0;
};

class ItemExtent : public ZrAllSet {
 public:
  ItemExtent(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

void* MakeItem(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Item(base, id, entry) : new Item(base, id, entry);
}
int ItemOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Item sample;
  const Item* item = object != nullptr ? static_cast<const Item*>(object) : &sample;
  return index == 0 ? static_cast<int>(reinterpret_cast<const char*>(&item->value) -
                                       reinterpret_cast<const char*>(item))
                    : 0;
}
ZrFactoryTab kItemRows[] = {
    {&kItemClass, MakeItem, ItemOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Item), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("items");  // the file name of the dictionary

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// "Item": the 32-bit member "value" with the index "byValue".
ZrMetaPersClass* ItemDesc(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Item"));
  auto* value = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("value"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Item"));
  definition->SetIndexName(ZrString("byValue"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byValue"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

// A free internal record of a database (not a dictionary): the test's note.
const unsigned short kNoteRecord = 9;

// Writes `text` as the note, behind the record header.
int StoreNote(ZrBase& db, const char* text) {
  ZrAdmin* admin = db.GetAdmin();
  if (admin == nullptr) return -1;
  const int32_t header = admin->GetDiskParmWord();
  MemFile file(0, 512);
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  if (file.SizeSet(header + length) != 0) return -2;
  file.Put(reinterpret_cast<const unsigned char*>(text), header, length);
  return admin->StoreInternalRecord(&file, kNoteRecord);
}

// The stored note, or "(none)" when the database holds none.
std::string StoredNote(ZrBase& db) {
  ZrAdmin* admin = db.GetAdmin();
  if (admin == nullptr) return "(no administration)";
  const int32_t header = admin->GetDiskParmWord();
  MemFile file(0, 512);
  const int loaded = admin->LoadInternalRecord(&file, kNoteRecord);
  if (loaded < 0 || file.GetSize() <= header) return "(none)";
  std::string text(static_cast<size_t>(file.GetSize() - header), '\0');
  file.Get(reinterpret_cast<unsigned char*>(&text[0]), header, file.GetSize() - header);
  return text;
}

class NestedCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(behaviour_, "app", 1), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    dictName_ = root_ + "/items";
    dbName_ = root_ + "/db";
  }
  void TearDown() override {
    assoc_.reset();
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }

  // The dictionary with the class and the database, with its recovery log.
  void Create() {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(ZrString(dictName_.c_str()), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    ASSERT_EQ(dict.AddDesc(ItemDesc(&dict), flags, 0, nullptr), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ZrDictVersInfo stamps;
    ASSERT_EQ(dict.GetAdmin()->GetDictVersInfo(stamps), 0);
    assoc_.reset(new ZrAssoc(&kSchema, kItemRows, StampText(stamps.time1).c_str(), StampText(stamps.time2).c_str()));
    ZrBase base;
    ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(base.Create(ZrString(dbName_.c_str()), ZrString(""), &dict, nullptr), 0);
    // A kill leaves the files as the recovery log puts them back.
    ASSERT_EQ(base.EnableRecovery(), 0);
    ASSERT_EQ(base.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }

  int Open(ZrClassDict& dict, ZrBase& db) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), 2, &dict, 1);
    return r;
  }

  // The values of the extent walked by identifier and by the member index.
  struct Walks {
    std::vector<int32_t> byId, byIndex;
  };
  static Walks Walk(ZrBase& db, ZrTransaction* transaction = nullptr) {
    Walks walks;
    ItemExtent extent(&db, transaction);
    ZrObject* object = nullptr;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      walks.byId.push_back(static_cast<Item*>(object)->value);
      extent.Unget(object, nullptr, nullptr);
    }
    if (extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)) != 0) return walks;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      walks.byIndex.push_back(static_cast<Item*>(object)->value);
      extent.Unget(object, nullptr, nullptr);
    }
    return walks;
  }

  // After reopening, the extent holds `values`, in that order by the member
  // index; then the database check finds no damage.
  void ExpectReopenedWith(const std::vector<int32_t>& values) {
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(Open(dict, db), 0);
      const Walks walks = Walk(db);
      EXPECT_EQ(walks.byIndex, values);
      std::vector<int32_t> byId = walks.byId;
      std::sort(byId.begin(), byId.end());
      EXPECT_EQ(byId, values);
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    ZrBase checked;
    ASSERT_EQ(checked.Connect(ZrString("LOCAL")), 0);
    EXPECT_EQ(checked.DatabaseCheck(ZrString(dbName_.c_str()), 0, nullptr), 0);
  }

  ZrTransactionBehavior behaviour_ = ZrSingleTransaction;
  TempDir dir_;
  std::string root_, dictName_, dbName_;
  std::unique_ptr<ZrAssoc> assoc_;
};

// Three levels of work on an open database, up to the outermost commit:
// an empty text when every step answered as expected, else the step and
// its answer. Level 1 stores 1, 2 and 3; a nested level stores 4 and 5,
// changes 2 into 22, deletes 3 and notes "kept", and commits; a second
// nested level stores 6, changes 1 into 11, deletes 4, notes "dropped",
// commits a third level that stores 7 into it, and aborts.
struct NestedWork {
  std::vector<Item*> items;
  std::string failed;

  bool Expect(const char* step, int answer, bool ok) {
    if (!ok && failed.empty()) failed = std::string(step) + " answered " + std::to_string(answer);
    return ok;
  }
  Item* Stored(ZrBase& db, int32_t value, ZrTransaction* transaction = nullptr) {
    auto* item = new Item(value);
    items.push_back(item);
    const int assigned = item->Assign(&db, transaction);
    Expect("assign", assigned, assigned == 0);
    const int stored = item->Store(FLAT, nullptr, nullptr);
    Expect("store", stored, stored >= 0);
    return item;
  }
  void Change(Item* item, int32_t value) {
    item->value = value;
    const int stored = item->Store(FLAT, nullptr, nullptr);
    Expect("store of a change", stored, stored >= 0);
  }
  void Delete(Item* item) {
    const int deleted = item->Delete(FLAT, nullptr, nullptr);
    Expect("delete", deleted, deleted >= 0);
  }
  void Note(ZrBase& db, const char* text) {
    const int noted = StoreNote(db, text);
    Expect("note", noted, noted >= 0);
  }

  // Runs the levels; the transaction stays at level 1.
  void Run(ZrBase& db, ZrTransaction* transaction) {
    int r = transaction->Begin();
    if (!Expect("begin 1", r, r == 1)) return;
    Item* one = Stored(db, 1);
    Item* two = Stored(db, 2);
    Item* three = Stored(db, 3);
    r = transaction->Begin();
    if (!Expect("begin 2", r, r == 2)) return;
    Item* four = Stored(db, 4);
    Stored(db, 5);
    Change(two, 22);
    Delete(three);
    Note(db, "kept");
    r = transaction->Commit();
    if (!Expect("nested commit", r, r == 1)) return;
    r = transaction->Begin();
    if (!Expect("begin 2 again", r, r == 2)) return;
    Stored(db, 6);
    Change(one, 11);
    Delete(four);
    Note(db, "dropped");
    r = transaction->Begin();
    if (!Expect("begin 3", r, r == 3)) return;
    Stored(db, 7);
    r = transaction->Commit();
    if (!Expect("commit 3", r, r == 2)) return;
    r = transaction->Abort();
    Expect("nested abort", r, r == 1);
  }
  void Forget() {
    for (Item* item : items) item->Forget(nullptr, nullptr);
    items.clear();
  }
};

// The transaction of the database's resource, with a model whose open
// levels keep their internal records (0x20), and with `model` 0x30 also
// their member index changes (0x10), until the outermost commit.
ZrTransaction* DeferringTransaction(ZrBase& db, uint32_t flags = 0x20) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  if (resource == nullptr) return nullptr;
  ZrTransactionModelSpec model(flags);
  if (resource->SetModelSpec(&model) != 0) return nullptr;
  return resource->GetTransaction();
}

}  // namespace

// The nested levels' work reaches the files only with the outermost commit:
// the committed level's stores, change, delete and note, none of the
// aborted levels', each object once by identifier and by the index; after
// reopening the same, and the database check finds no damage.
TEST_F(NestedCommit, TheOutermostCommitWritesWhatTheNestedLevelsCommittedOnce) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(Open(dict, db), 0);
    ZrTransaction* transaction = DeferringTransaction(db);
    ASSERT_NE(transaction, nullptr);
    NestedWork work;
    work.Run(db, transaction);
    ASSERT_EQ(work.failed, "");
    // The delete of 3, which never reached the files, answers the warning
    // 2017.
    EXPECT_EQ(transaction->Commit(), 2017);
    work.Forget();
    const Walks walks = Walk(db);
    EXPECT_EQ(walks.byIndex, (std::vector<int32_t>{1, 4, 5, 22}));
    EXPECT_EQ(walks.byId.size(), 4u);
    EXPECT_EQ(StoredNote(db), "kept");
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(Open(dict, db), 0);
    const Walks walks = Walk(db);
    EXPECT_EQ(walks.byIndex, (std::vector<int32_t>{1, 4, 5, 22}));
    std::vector<int32_t> byId = walks.byId;
    std::sort(byId.begin(), byId.end());
    EXPECT_EQ(byId, (std::vector<int32_t>{1, 4, 5, 22}));
    EXPECT_EQ(StoredNote(db), "kept");
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrBase checked;
  ASSERT_EQ(checked.Connect(ZrString("LOCAL")), 0);
  EXPECT_EQ(checked.DatabaseCheck(ZrString(dbName_.c_str()), 0, nullptr), 0);
}

// A child runs the same levels and is killed before the outermost commit:
// the reopened database holds none of its objects and no note, and the
// database check finds no damage.
TEST_F(NestedCommit, AKillBeforeTheOutermostCommitLeavesNothing) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  const std::string failure = root_ + "/failure";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZrClassDict dict;
    ZrBase db;
    if (Open(dict, db) != 0) _exit(2);
    ZrTransaction* transaction = DeferringTransaction(db);
    if (transaction == nullptr) _exit(3);
    NestedWork work;
    work.Run(db, transaction);
    if (!work.failed.empty()) {
      std::ofstream(failure) << work.failed;
      _exit(4);
    }
    raise(SIGKILL);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::string failed;
  std::getline(std::ifstream(failure), failed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << " " << failed;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(Open(dict, db), 0);
    const Walks walks = Walk(db);
    EXPECT_TRUE(walks.byId.empty()) << walks.byId.size();
    EXPECT_TRUE(walks.byIndex.empty()) << walks.byIndex.size();
    EXPECT_EQ(StoredNote(db), "(none)");
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrBase checked;
  ASSERT_EQ(checked.Connect(ZrString("LOCAL")), 0);
  EXPECT_EQ(checked.DatabaseCheck(ZrString(dbName_.c_str()), 0, nullptr), 0);
}

// A database closed after a session that committed work leaves its
// recovery file empty: the read-only database check opens it at once
// without asking for a recovery, and a second session (which creates the
// member index at its first walk) closes the same way.
TEST_F(NestedCommit, ACloseAfterCommitsLeavesNoRecoveryToDo) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(Open(dict, db), 0);
      ZrTransaction* transaction = DeferringTransaction(db);
      ASSERT_NE(transaction, nullptr);
      if (session == 1) { EXPECT_EQ(Walk(db).byIndex, (std::vector<int32_t>{10})); }
      ASSERT_EQ(transaction->Begin(), 1);
      auto* item = new Item(10 + session);
      ASSERT_EQ(item->Assign(&db, nullptr), 0);
      ASSERT_GE(item->Store(FLAT, nullptr, nullptr), 0);
      ASSERT_GE(StoreNote(db, session == 0 ? "first" : "second"), 0);
      EXPECT_GE(transaction->Commit(), 0);
      item->Forget(nullptr, nullptr);
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    ZrBase checked;
    ASSERT_EQ(checked.Connect(ZrString("LOCAL")), 0);
    EXPECT_EQ(checked.DatabaseCheck(ZrString(dbName_.c_str()), 0, nullptr), 0);
  }
}

// The deferred work of an open level: the note and the member index
// changes wait in the level's queue as their own operations (internal
// record, index, unindex) and go with an aborted level; outside a
// transaction and in a shadow batch's level the note is written at once.
// A resource without a queue (a batch transaction's) refuses to defer
// with -2099.
TEST_F(NestedCommit, DeferredWorkWaitsInTheLevelsQueueOrIsRefusedWithoutOne) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(Open(dict, db), 0);
  ZrTransaction* transaction = DeferringTransaction(db, 0x30);
  ASSERT_NE(transaction, nullptr);
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  ASSERT_NE(admin, nullptr);
  char bytes[] = "k1";
  ZrSimpleIndexDataStream key(0, bytes, 2);
  ZrRef ref(ZrObjId(0, 500, 0), 0, ZrClassId(100, 0));
  const ZrString member("value");

  ASSERT_EQ(StoreNote(db, "at once"), 0);
  EXPECT_EQ(StoredNote(db), "at once");
  ASSERT_EQ(transaction->Begin(), 1);
  ASSERT_EQ(transaction->Begin(), 2);
  EXPECT_EQ(StoreNote(db, "waits"), 0);
  EXPECT_EQ(admin->IndexMember(ref, member, &key, nullptr), 0);
  EXPECT_EQ(admin->UnIndexMember(ref, member, &key), 0);
  EXPECT_EQ(StoredNote(db), "at once");
  ZrStoreDeleteQueue* queue = db.CurrentTransactionResource()->GetStoreDeleteQueue();
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->GetCount(), 3u);
  const int kinds[] = {ZR_OP_STORE_INT_REC, ZR_OP_INDEX_MEMBER, ZR_OP_UNINDEX_MEMBER};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_NE(queue->At(i), nullptr) << i;
    EXPECT_EQ(queue->At(i)->Kind(), kinds[i]) << i;
    EXPECT_EQ(queue->At(i)->GetLevel(), 2) << i;
  }
  EXPECT_EQ(transaction->Abort(), 1);
  EXPECT_EQ(queue->GetCount(), 0u);
  // A shadow batch's level keeps nothing in the queue: its note is
  // written at once, as without the model bit.
  db.CurrentTransactionResource()->SetShadowState(1);
  ASSERT_EQ(transaction->Begin(), 2);
  ASSERT_NE(db.CurrentTransactionResource()->IsInShadowBatch(), 0);
  EXPECT_EQ(StoreNote(db, "batch"), 0);
  EXPECT_EQ(queue->GetCount(), 0u);
  EXPECT_EQ(transaction->Abort(), 1);
  EXPECT_EQ(transaction->Abort(), 0);
  EXPECT_EQ(StoredNote(db), "batch");

  // Batch resources keep no queue.
  ASSERT_EQ(transaction->SetUseShadowIndexes(0), 0);
  ASSERT_EQ(DeferringTransaction(db, 0x30), transaction);
  ASSERT_EQ(transaction->Begin(), 1);
  EXPECT_EQ(db.CurrentTransactionResource()->GetStoreDeleteQueue(), nullptr);
  EXPECT_EQ(StoreNote(db, "refused"), ERR_ZR_INTERNAL);
  EXPECT_EQ(admin->IndexMember(ref, member, &key, nullptr), ERR_ZR_INTERNAL);
  EXPECT_EQ(admin->UnIndexMember(ref, member, &key), ERR_ZR_INTERNAL);
  // So are a store and a delete of an object at the nested level: nothing
  // reaches the files.
  {
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    auto* item = new Item(9);
    ASSERT_EQ(item->Assign(&db, nullptr), 0);
    ZrRef itemRef;
    item->GetRef(itemRef);
    ZrMetaPersClass* cls = item->GetMetaType()->Cast2ZrMetaPersClass();
    ASSERT_NE(cls, nullptr);
    ZrObjId id = itemRef.id;
    unsigned short exists = 0;
    ZrBucket* bucket = nullptr;
    {
      ZrPersClassBuffer buffer(resource, id, 0, 0, exists, FLAT);
      ZrRecordHeader header(itemRef, ZrProperties{0});
      buffer.WriteHeader(header);
      ASSERT_GE(cls->StoreData(cls->GetObjectAddress(item), &buffer, 8), 0);
      EXPECT_EQ(admin->StoreBuffer(resource, &buffer, itemRef, nullptr, nullptr, 0, 0, bucket), ERR_ZR_INTERNAL);
    }
    EXPECT_EQ(admin->DeleteBuffer(resource, itemRef, FLAT, nullptr, nullptr, 0, 0, bucket), ERR_ZR_INTERNAL);
    item->Forget(nullptr, nullptr);
  }
  EXPECT_GE(transaction->Commit(), 0);
  EXPECT_EQ(StoredNote(db), "batch");
  EXPECT_TRUE(Walk(db).byId.empty());
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

namespace {

// A validator that writes down what its change sets hold: per set (new,
// updated, deleted) the getter's answer and the names of its elements.
struct ChangeRecorder : ZrTransactionValidatorInterface {
  int Validate(ZrTransactionChangeSet& changes) override {
    using Getter = int (ZrTransactionChangeSet::*)(ZrOnDemandSet*&);
    for (Getter get : {&ZrTransactionChangeSet::GetNewObjects, &ZrTransactionChangeSet::GetUpdatedObjects,
                       &ZrTransactionChangeSet::GetDeletedObjects}) {
      ZrOnDemandSet* set = reinterpret_cast<ZrOnDemandSet*>(1);
      const int r = (changes.*get)(set);
      seen += "[" + std::to_string(r);
      if (set == nullptr) seen += " none";
      ZrOnDemand element;
      for (int g = set != nullptr ? set->odGet(element, 0, ZrSTART, nullptr, nullptr) : -1; g == 0;
           g = set->odGet(element, 1, ZrCURRENT, nullptr, nullptr))
        seen += " " + names[element.GetRef().id.low];
      seen += "]";
    }
    return answer;
  }
  std::map<uint32_t, std::string> names;
  std::string seen;
  int answer = 0;
};

}  // namespace

// A validator at the outermost commit sees the level's queued work from
// the last operation to the first: the new objects (also those of a
// committed nested level), the changed ones and the deleted ones; its
// rejection (-4018) leaves the files as they were. A shadow batch and a
// batch resource keep no queue to tell their work: their change sets
// answer -2999.
TEST_F(NestedCommit, AValidatorSeesTheNewChangedAndDeletedObjectsOfTheCommit) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(Open(dict, db), 0);
  ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
  ChangeRecorder recorder;
  NestedWork work;
  ASSERT_EQ(transaction->Begin(), 1);
  Item* one = work.Stored(db, 1);
  Item* two = work.Stored(db, 2);
  Item* three = work.Stored(db, 3);
  ASSERT_EQ(transaction->Commit(), 0);
  auto name = [&](Item* item, const char* text) { recorder.names[item->GetObjectId().low] = text; };
  name(one, "one");
  name(two, "two");
  name(three, "three");
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  resource->SetValidator(&recorder);

  ASSERT_EQ(transaction->Begin(), 1);
  name(work.Stored(db, 4), "four");
  work.Change(two, 22);
  work.Delete(three);
  ASSERT_EQ(transaction->Begin(), 2);
  name(work.Stored(db, 5), "five");
  ASSERT_EQ(transaction->Commit(), 1);
  ASSERT_EQ(work.failed, "");
  EXPECT_EQ(recorder.seen, "");
  EXPECT_EQ(transaction->Commit(), 0);
  EXPECT_EQ(recorder.seen, "[0 five four][0 two][0 three]");
  {
    Walks walks = Walk(db);
    EXPECT_EQ(walks.byIndex, (std::vector<int32_t>{1, 4, 5, 22}));
    std::sort(walks.byId.begin(), walks.byId.end());
    EXPECT_EQ(walks.byId, (std::vector<int32_t>{1, 4, 5, 22}));
  }

  // Rejected: nothing of the level reaches the files.
  recorder.seen.clear();
  recorder.answer = 1;
  ASSERT_EQ(transaction->Begin(), 1);
  work.Change(one, 11);
  ASSERT_EQ(work.failed, "");
  EXPECT_EQ(transaction->Commit(), -4018);
  EXPECT_EQ(recorder.seen, "[0][0 one][0]");
  work.Forget();
  EXPECT_EQ(Walk(db).byIndex, (std::vector<int32_t>{1, 4, 5, 22}));

  // A shadow batch keeps its work out of the queue.
  recorder.seen.clear();
  recorder.answer = 0;
  resource->SetShadowState(1);
  ASSERT_EQ(transaction->Begin(), 1);
  ASSERT_NE(resource->IsInShadowBatch(), 0);
  work.Stored(db, 8);
  ASSERT_EQ(work.failed, "");
  EXPECT_GE(transaction->Commit(), 0);
  EXPECT_EQ(recorder.seen, "[-2999 none][-2999 none][-2999 none]");
  resource->SetValidator(nullptr);
  work.Forget();
  EXPECT_EQ(Walk(db).byIndex, (std::vector<int32_t>{1, 4, 5, 8, 22}));

  // A batch resource.
  ASSERT_EQ(transaction->SetUseShadowIndexes(0), 0);
  resource = db.CurrentTransactionResource();
  ASSERT_EQ(resource->GetKind(), ZrTransactionResource::kBatch);
  recorder.seen.clear();
  recorder.answer = 0;
  resource->SetValidator(&recorder);
  ASSERT_EQ(transaction->Begin(), 1);
  work.Stored(db, 6);
  ASSERT_EQ(work.failed, "");
  EXPECT_GE(transaction->Commit(), 0);
  EXPECT_EQ(recorder.seen, "[-2999 none][-2999 none][-2999 none]");
  resource->SetValidator(nullptr);
  work.Forget();
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// A transactional copy is a second in-memory instance of a stored object:
// refused (-2014) while the object space holds the object, made from the
// stored record and marked in the space once the space let it go; bad
// arguments first.
TEST_F(NestedCommit, ATransactionalCopyIsMadeOnlyForAnObjectTheSpaceDoesNotHold) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(Open(dict, db), 0);
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ZrTransaction* transaction = resource->GetTransaction();
  NestedWork work;
  ASSERT_EQ(transaction->Begin(), 1);
  Item* item = work.Stored(db, 7);
  ASSERT_EQ(transaction->Commit(), 0);
  ASSERT_EQ(work.failed, "");

  ZrObject* copy = reinterpret_cast<ZrObject*>(1);
  EXPECT_EQ(ZrCreateTransactionalObject(nullptr, transaction, copy), -2002);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(ZrCreateTransactionalObject(item, nullptr, copy), -2002);
  Item unassigned(1);
  EXPECT_EQ(ZrCreateTransactionalObject(&unassigned, transaction, copy), -2012);
  EXPECT_EQ(ZrCreateTransactionalObject(item, transaction, copy), -2014);
  EXPECT_EQ(copy, nullptr);

  ZrMgr* mgr = db.GetAdmin()->GetZrMgr();
  ZrRef ref;
  item->GetRef(ref);
  item->value = 70;
  ASSERT_EQ(mgr->Drop(ref, item, resource, 0), 0);
  ASSERT_EQ(ZrCreateTransactionalObject(item, transaction, copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, static_cast<ZrObject*>(item));
  EXPECT_EQ(static_cast<Item*>(copy)->value, 7);
  EXPECT_EQ(mgr->GetObjectSpace(resource).GetEntryFlags(ref.id) & 0x80, 0x80);
  copy->Forget(nullptr, nullptr);
  work.items.clear();
  delete item;
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// An object made at an open level has no record until the outermost
// commit. Dropped from the object space it loads from the image its level
// queued, at that level and at a nested one; made at a nested level that
// is then aborted it is gone; after the commit it loads from its record.
TEST_F(NestedCommit, AnObjectMadeAtAnOpenLevelLoadsFromTheImageTheLevelQueued) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(Open(dict, db), 0);
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ZrTransaction* transaction = resource->GetTransaction();
  ZrMgr* mgr = db.GetAdmin()->GetZrMgr();
  NestedWork work;
  // Made and stored, then dropped from the space: its reference.
  auto madeAndDropped = [&](int32_t value) {
    Item* item = work.Stored(db, value);
    ZrRef ref;
    item->GetRef(ref);
    work.items.pop_back();
    if (mgr->Drop(ref, item, resource, 0) == 0) delete item;
    return ref;
  };
  auto load = [&](ZrRef ref) {
    ZrObject* object = nullptr;
    const int got = mgr->Get(&object, ref, &db, nullptr, nullptr, nullptr, resource, 0);
    if (got != 0 || object == nullptr) return std::to_string(got);
    const std::string text = std::to_string(static_cast<Item*>(object)->value);
    object->Forget(nullptr, nullptr);
    return text;
  };
  std::string text = "begin " + std::to_string(transaction->Begin());
  const ZrRef seven = madeAndDropped(7);
  text += " load " + load(seven);
  text += " | nested " + std::to_string(transaction->Begin());
  const ZrRef eight = madeAndDropped(8);
  text += " load " + load(seven);
  text += " abort " + std::to_string(transaction->Abort());
  text += " load " + load(seven) + " " + load(eight);
  text += " | commit " + std::to_string(transaction->Commit()) + " load " + load(seven);
  EXPECT_EQ(work.failed, "");
  EXPECT_EQ(text, "begin 1 load 7 | nested 2 load 7 abort 1 load 7 -2017 | commit 0 load 7");
  EXPECT_EQ(Walk(db).byId, (std::vector<int32_t>{7}));
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// An object with a record that an open level changed, released from the
// object space and loaded again at that level and at nested ones, keeps
// the level's change at every load; a nested abort of the changing level
// gives the value before back; the outermost commit writes the change, not
// the committed record that a load at the level could have read over the
// queued image, and the database opened again holds it. Each step is a
// statement of its own, so that the steps run in the order written.
TEST_F(NestedCommit, LoadsAtOpenLevelsKeepTheChangeTheLevelQueuedForTheCommit) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  ZrRef ref;
  // Loaded through the registry and given back, which releases it from the
  // space (the next load reads the record or the queued image): its value.
  auto load = [&ref](ZrBase& db) {
    ZrObject* object = nullptr;
    const int got = db.GetAdmin()->GetZrMgr()->Get(&object, ref, &db, nullptr, nullptr, nullptr,
                                                   db.CurrentTransactionResource(), 0);
    if (got != 0 || object == nullptr) return std::to_string(got);
    const std::string text = std::to_string(static_cast<Item*>(object)->value);
    object->Forget(nullptr, nullptr);
    return text;
  };
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(Open(dict, db), 0);
    ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
    NestedWork work;
    ASSERT_EQ(transaction->Begin(), 1);
    Item* item = work.Stored(db, 7);
    ASSERT_EQ(transaction->Commit(), 0);
    item->GetRef(ref);
    ASSERT_GE(ref.id.base, 2u);
    work.items.clear();
    item->Forget(nullptr, nullptr);
    std::string text;
    auto note = [&text](const char* step, int answer) { text += std::string(" ") + step + " " + std::to_string(answer); };
    // Two loads in a row: the first and a later one at the same level.
    auto loads = [&]() {
      text += " load " + load(db);
      text += " " + load(db);
    };
    // Changed to `value` by the current level and released.
    auto change = [&](int32_t value) {
      ZrObject* object = nullptr;
      int got = db.GetAdmin()->GetZrMgr()->Get(&object, ref, &db, nullptr, nullptr, nullptr,
                                               db.CurrentTransactionResource(), 0);
      if (got == 0 && object != nullptr) {
        static_cast<Item*>(object)->value = value;
        got = object->Store(FLAT, nullptr, nullptr);
        object->Forget(nullptr, nullptr);
      }
      note("change", got < 0 ? got : 0);
    };
    note("begin", transaction->Begin());
    loads();
    note("| nested", transaction->Begin());
    change(70);
    loads();
    note("abort", transaction->Abort());
    loads();
    text += " |";
    change(70);
    loads();
    note("| nested", transaction->Begin());
    loads();
    note("abort", transaction->Abort());
    loads();
    note("| nested", transaction->Begin());
    loads();
    note("commit", transaction->Commit());
    loads();
    note("| commit", transaction->Commit());
    loads();
    EXPECT_EQ(work.failed, "");
    EXPECT_EQ(text,
              " begin 1 load 7 7 | nested 2 change 0 load 70 70 abort 1 load 7 7 | change 0 load 70 70"
              " | nested 2 load 70 70 abort 1 load 70 70 | nested 2 load 70 70 commit 1 load 70 70"
              " | commit 0 load 70 70");
    EXPECT_EQ(Walk(db).byId, (std::vector<int32_t>{70}));
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(Open(dict, db), 0);
  EXPECT_EQ(load(db), "70");
  const Walks walks = Walk(db);
  EXPECT_EQ(walks.byId, (std::vector<int32_t>{70}));
  EXPECT_EQ(walks.byIndex, (std::vector<int32_t>{70}));
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// A new object stored at an open level is in its class's extent at that
// level: a walk, a count and a find show it, a nested level's abort and
// the outermost abort take it out again, a delete at the level takes it
// (or a committed object) out until that level aborts, and the outermost
// commit enters what the levels committed once, also after reopening.
TEST_F(NestedCommit, AWalkAtAnOpenLevelShowsTheObjectsTheLevelsStoredAndDeleted) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  // The values of the extent walked by identifier, sorted, then its count.
  auto walk = [](ZrBase& db) {
    ItemExtent extent(&db, nullptr);
    std::vector<int32_t> values;
    ZrObject* object = nullptr;
    int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
    for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      values.push_back(static_cast<Item*>(object)->value);
      extent.Unget(object, nullptr, nullptr);
    }
    std::sort(values.begin(), values.end());
    std::string text;
    for (int32_t v : values) text += std::to_string(v) + " ";
    return text + "(" + std::to_string(r) + ", count " + std::to_string(extent.GetNum()) + ")";
  };
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(Open(dict, db), 0);
    ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
    NestedWork work;
    ASSERT_EQ(transaction->Begin(), 1);
    work.Stored(db, 1);
    EXPECT_EQ(walk(db), "1 (-2005, count 1)");
    ASSERT_EQ(transaction->Begin(), 2);
    Item* two = work.Stored(db, 2);
    work.Delete(work.Stored(db, 3));
    EXPECT_EQ(walk(db), "1 2 (-2005, count 2)");
    ZrRef ref;
    two->GetRef(ref);
    auto find = [&db](ZrRef& ref) {
      ItemExtent extent(&db, nullptr);
      return extent.baseFind(ref);
    };
    EXPECT_EQ(find(ref), 0);
    EXPECT_EQ(transaction->Abort(), 1);
    EXPECT_EQ(walk(db), "1 (-2005, count 1)");
    EXPECT_EQ(find(ref), -2026);
    ASSERT_EQ(transaction->Begin(), 2);
    work.Stored(db, 4);
    EXPECT_EQ(transaction->Commit(), 1);
    EXPECT_EQ(walk(db), "1 4 (-2005, count 2)");
    EXPECT_EQ(work.failed, "");
    EXPECT_EQ(transaction->Commit(), 0);
    EXPECT_EQ(walk(db), "1 4 (-2005, count 2)");

    // A committed object deleted at a nested level, a new one stored at
    // the outermost open level: both undone by the aborts.
    ASSERT_EQ(transaction->Begin(), 1);
    work.Stored(db, 5);
    ASSERT_EQ(transaction->Begin(), 2);
    work.Delete(work.items[0]);
    EXPECT_EQ(walk(db), "4 5 (-2005, count 2)");
    EXPECT_EQ(transaction->Abort(), 1);
    EXPECT_EQ(walk(db), "1 4 5 (-2005, count 3)");
    EXPECT_EQ(transaction->Abort(), 0);
    EXPECT_EQ(walk(db), "1 4 (-2005, count 2)");
    EXPECT_EQ(work.failed, "");
    work.Forget();
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(Open(dict, db), 0);
    EXPECT_EQ(walk(db), "1 4 (-2005, count 2)");
    EXPECT_EQ(Walk(db).byIndex, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrBase checked;
  ASSERT_EQ(checked.Connect(ZrString("LOCAL")), 0);
  EXPECT_EQ(checked.DatabaseCheck(ZrString(dbName_.c_str()), 0, nullptr), 0);
}

// Two transactions of one database, as a server runs them: while the
// database's first transaction A has a nested level open with a new object
// of its own, a second transaction B stores a new object and commits it.
// B's object is in the extent and found by the index at once, after A
// ends its levels (aborting or committing them) and after reopening; A's
// objects are there only when A committed.
class TwoTransactions : public NestedCommit {
 protected:
  TwoTransactions() { behaviour_ = ZrMultipleTransactions; }

  // A, the open database's first transaction, stores 1 at level 1 and 2
  // at a nested level 2; then B, registered with the database after it,
  // stores 10 at its level 1. Each call makes its transaction current for
  // its length, as a server's call for a client does.
  static void OpenLevels(ZrBase& db, ZrTransaction*& a, ZrTransaction& b, NestedWork& work) {
    a = db.CurrentTransactionResource()->GetTransaction();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(b.RegisterResource(&db, nullptr, nullptr), 0);
    ZrTransactionResource* first = nullptr;
    ASSERT_EQ(db.GetTransactionResource(first, 0), 0);
    ASSERT_EQ(first, db.TransactionResourceOf(a));
    ASSERT_EQ(a->Begin(), 1);
    work.Stored(db, 1, a);
    ASSERT_EQ(a->Begin(), 2);
    work.Stored(db, 2, a);
    ASSERT_EQ(b.Begin(), 1);
    work.Stored(db, 10, &b);
  }

  // A ends its levels with commits or with aborts; `after` is what the
  // index then shows.
  void Run(bool commit, const std::vector<int32_t>& after) {
    ASSERT_NO_FATAL_FAILURE(Create());
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(Open(dict, db), 0);
      ZrTransaction* a = nullptr;
      ZrTransaction b;
      NestedWork work;
      ASSERT_NO_FATAL_FAILURE(OpenLevels(db, a, b, work));
      EXPECT_EQ(b.Commit(), 0);
      ASSERT_EQ(work.failed, "");
      // A's walk at its open level: B's object by the index and by
      // identifier, A's own by identifier.
      Walks open = Walk(db, a);
      std::sort(open.byId.begin(), open.byId.end());
      EXPECT_EQ(open.byId, (std::vector<int32_t>{1, 2, 10}));
      EXPECT_EQ(std::count(open.byIndex.begin(), open.byIndex.end(), 10), 1);
      if (commit) {
        EXPECT_EQ(a->Commit(), 1);
        EXPECT_EQ(a->Commit(), 0);
      } else {
        EXPECT_EQ(a->Abort(), 1);
        EXPECT_EQ(a->Abort(), 0);
      }
      work.Forget();
      const Walks walks = Walk(db);
      EXPECT_EQ(walks.byIndex, after);
      EXPECT_EQ(walks.byId.size(), after.size());
      EXPECT_EQ(b.DeregisterResource(&db), 0);
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    ExpectReopenedWith(after);
  }
};

TEST_F(TwoTransactions, ASecondTransactionsCommitOutlivesTheAbortOfTheFirstOnesLevels) {
  IN_OWN_PROCESS();
  Run(false, {10});
}

TEST_F(TwoTransactions, ASecondTransactionsCommitOutlivesTheCommitOfTheFirstOnesLevels) {
  IN_OWN_PROCESS();
  Run(true, {1, 2, 10});
}

// Both transactions with open levels: a walk of each shows the committed
// objects and its own levels' new ones, never the other's; B's abort takes
// its object out of its own view alone, and what B then commits shows in
// A's walk at once and stays past A's commit.
TEST_F(TwoTransactions, EachTransactionsOpenLevelsShowOnlyItsOwnNewObjects) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Create());
  auto byId = [](ZrBase& db, ZrTransaction* transaction) {
    std::vector<int32_t> values = Walk(db, transaction).byId;
    std::sort(values.begin(), values.end());
    return values;
  };
  using Values = std::vector<int32_t>;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(Open(dict, db), 0);
    ZrTransaction* a = nullptr;
    ZrTransaction b;
    NestedWork work;
    ASSERT_NO_FATAL_FAILURE(OpenLevels(db, a, b, work));
    ASSERT_EQ(work.failed, "");
    EXPECT_EQ(byId(db, a), (Values{1, 2}));
    EXPECT_EQ(byId(db, &b), (Values{10}));
    EXPECT_EQ(b.Abort(), 0);
    EXPECT_EQ(byId(db, &b), (Values{}));
    EXPECT_EQ(byId(db, a), (Values{1, 2}));
    ASSERT_EQ(b.Begin(), 1);
    work.Stored(db, 11, &b);
    EXPECT_EQ(byId(db, &b), (Values{11}));
    EXPECT_EQ(b.Commit(), 0);
    ASSERT_EQ(work.failed, "");
    EXPECT_EQ(byId(db, a), (Values{1, 2, 11}));
    EXPECT_EQ(byId(db, &b), (Values{11}));
    EXPECT_EQ(a->Commit(), 1);
    EXPECT_EQ(a->Commit(), 0);
    work.Forget();
    EXPECT_EQ(Walk(db).byIndex, (Values{1, 2, 11}));
    EXPECT_EQ(byId(db, &b), (Values{1, 2, 11}));
    // The close lets go of B's resource too, which had a view of its own.
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ExpectReopenedWith({1, 2, 11});
}
