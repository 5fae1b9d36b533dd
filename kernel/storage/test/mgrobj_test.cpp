// Object access through the bucket registry over a real local database:
// objects stored as records and loaded by reference into the object space
// (once; a second load hands out the same object), a list of references
// with some already in memory and one naming nothing, a deferred load that
// a release fills, and the refusals without a transaction resource and for
// a lock mode that cannot be released; on-demand references and the class
// extent over the object door, with a record that is cut short.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "bufresource.h"
#include "localdb.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrcbmgr.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrallset.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrseal.h"

namespace {

constexpr uint16_t kThing = 131;

// An object of the test class: counts how often its members were filled.
class Thing : public ZrObject {
 public:
  Thing(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
  int fills = 0;
};

// A Thing that names its class.
const ZrClassIdentifier kThingIdentifier(0, kThing, nullptr);
class NamedThing : public Thing {
 public:
  NamedThing(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : Thing(base, id, tuple) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kThingIdentifier; }
};

// The test class: makes Things and fills them (its records have no members).
class ThingClass : public ZrMetaPersClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    ++made;
    return static_cast<ZrObject*>(new Thing(base, id, tuple));
  }
  int LoadData(void* instance, ZrBuffer*, int, unsigned long) override {
    ++static_cast<Thing*>(static_cast<ZrObject*>(instance))->fills;
    return 0;
  }
  int StoreData(void*, ZrBuffer*, unsigned long) override {
    ++stored;
    return 0;
  }
  int made = 0;
  int stored = 0;
};

// A local bucket whose extent is a list the test keeps (the database of
// the fixture opens no extent index for its class).
class ListBucket : public ZrLocalBucket {
 public:
  ListBucket(ZrMetaPersClass* desc, ZrBase* base) : ZrLocalBucket(desc, base), base_(base) {}
  struct Cursor : ZrBucketCru {
    explicit Cursor(ZrBase* base) : ZrBucketCru(base) {}
    size_t at = 0;
  };
  ZrBucketCru* CreateCursor(ZrTransactionResource*, int* error, int16_t) override {
    if (error != nullptr) *error = 0;
    return new Cursor(base_);
  }
  int DeleteCursor(ZrBucketCru* cursor) override {
    delete cursor;
    return 0;
  }
  int SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t*, void*, uint32_t,
             unsigned short) override {
    auto* list = static_cast<Cursor*>(cursor);
    list->at = mode == 0 ? static_cast<size_t>(offset) : list->at + static_cast<size_t>(offset);
    if (list->at >= extent.size()) return -2005;
    ref = extent[list->at];
    return 0;
  }
  std::vector<ZrRef> extent;

 private:
  ZrBase* base_;
};

class MgrObjects : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    auto* desc = new ThingClass();
    desc->SetName(ZrString("Thing"));
    desc->SetClassId(ZrClassId(kThing, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, kThing, 0));
    handle_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(kThing, 0), desc, Dict()));
    desc->SetOwnHandle(handle_.get());
    cls_ = desc;
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.Close(), 0);
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    ASSERT_EQ(db_->Open(Dict(), 0), 0);
    ZrClassId id = cls_->GetClassId();
    bucket_ = new ListBucket(cls_, db_->GetBase());
    ASSERT_EQ(Mgr()->RegisterBucket(id, bucket_), 0);
    ADAM* file = db_->Switch()->GetDataFile();
    resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
  }
  void TearDown() override {
    if (db_ != nullptr) {
      // The objects made by loads go with the test.
      ZrObjectSpace& space = Mgr()->GetObjectSpace();
      while (ZrObject* object = space.GetNth(0)) {
        ZrRef ref;
        object->GetRef(ref);
        if (space.Remove(ref.id, object) != 0) break;
        delete object;
      }
    }
    resource_.reset();
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    handle_.reset();
    DatabaseDirectory::TearDown();
  }
  ZrClassDict* Dict() const { return dictionary_->GetBase(); }
  ZrMgr* Mgr() const { return db_->Admin()->GetZrMgr(); }
  ZrBase* Base() const { return db_->GetBase(); }

  // Stores an empty record of the class under a fresh object number; the
  // reference names its record.
  ZrRef StoreRecord(uint32_t low) {
    ZrRef ref(ZrObjId(0, low, 0), 0, ZrClassId(kThing, 0));
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(ref, ZrProperties{0});
    buffer.WriteHeader(header);
    FileTransactionManager* files = Base()->InternalTransaction();
    EXPECT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrBucket* bucket = nullptr;
    EXPECT_EQ(db_->Admin()->StoreBuffer(resource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket), 0);
    EXPECT_GE(files->Commit(nullptr, 0, 1), 0);
    return ref;
  }
  // A stored record of the class whose bytes are then cut short of a
  // whole record header.
  ZrRef StoreCutRecord(uint32_t low) {
    ZrRef ref = StoreRecord(low);
    ZrRef stored = ref;
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(ref, ZrProperties{0});
    buffer.WriteHeader(header);
    FileTransactionManager* files = Base()->InternalTransaction();
    EXPECT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrBucket* bucket = nullptr;
    EXPECT_EQ(db_->Admin()->StoreBuffer(resource_.get(), &buffer, stored, nullptr, nullptr, 0, 0, bucket), 0);
    // The image starts with the block store's own record header.
    const uint32_t cut = db_->Switch()->GetDataFile()->GetRecordHeaderSize() + ZrRecordHeader::kSize - 1;
    MemFile image(static_cast<int32_t>(cut));
    const std::vector<unsigned char> bytes(cut, 0);
    image.Put(bytes.data(), 0, static_cast<int32_t>(cut));
    image.SetLogicalSize(static_cast<int32_t>(cut));
    EXPECT_GE(stored.id.base, 2u);
    EXPECT_GE(db_->Switch()->UpdateRecord(nullptr, stored.id.base, cut, &image, nullptr), 0);
    EXPECT_GE(files->Commit(nullptr, 0, 1), 0);
    return ref;
  }
  uint16_t EntryFlags(ZrObject* object) {
    ZrRef ref;
    object->GetRef(ref);
    return Mgr()->GetObjectSpace().GetEntryFlags(ref.id);
  }

  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<ZrMetaTypeHandle> handle_;
  ThingClass* cls_ = nullptr;  // owned by the handle
  std::unique_ptr<DatabaseSession> db_;
  std::unique_ptr<BufResource> resource_;
  ListBucket* bucket_ = nullptr;  // owned by the registry
};

}  // namespace

TEST_F(MgrObjects, GetLoadsAnObjectOnceAndHandsOutTheSameObjectFromMemory) {
  ZrRef ref = StoreRecord(500);
  ZrObject* object = nullptr;
  ZrPtr2SurrTuple* tuple = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, &tuple, resource_.get(), 0), 0);
  ASSERT_NE(object, nullptr);
  ASSERT_NE(tuple, nullptr);
  EXPECT_EQ(tuple->object, object);
  EXPECT_EQ(tuple->flags & 0x3, 0);  // neither being loaded nor deferred
  EXPECT_EQ(ref.id.low, 500u);
  ZrObject* found = nullptr;
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(resource_.get(), ref.id, 0, found), 1);
  EXPECT_EQ(found, object);

  ZrRef again = ref;
  ZrObject* second = nullptr;
  ASSERT_EQ(Mgr()->Get(&second, again, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(second, object);
  EXPECT_EQ(static_cast<Thing*>(object)->fills, 1);
  EXPECT_EQ(cls_->made, 1);
  EXPECT_EQ(Mgr()->GetObjectSpace().GetNum(), 1u);
}

TEST_F(MgrObjects, RefusalsWithoutResourceAndForALockModeThatCannotBeReleased) {
  ZrRef ref = StoreRecord(501);
  ZrObject* object = reinterpret_cast<ZrObject*>(0x1);
  // The base has no current transaction, so no resource is found.
  EXPECT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, nullptr, 0), -4004);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Mgr()->GetObjectSpace().GetNum(), 0u);

  ZrCallbackMgr* watches = GetWatches();
  const uint32_t before = watches != nullptr ? watches->GetNum() : 0;
  ZrLockSpec lock(0x8, FLAT);
  ZrWatchSpec watch;
  EXPECT_EQ(Mgr()->UnlockObject(ref, &lock, &watch, resource_.get(), 1), -2044);
  EXPECT_EQ(watches != nullptr ? watches->GetNum() : 0, before);
  EXPECT_EQ(Mgr()->UnlockSet(nullptr, &lock, &watch, resource_.get(), 1), -2044);
}

TEST_F(MgrObjects, QueryExtentGivesObjectsAtTheirPositionsAndMinus2023ForAZeroId) {
  ZrRef stored[4] = {StoreRecord(601), StoreRecord(602), StoreRecord(603), StoreRecord(604)};
  // Two of them are in memory before the list is read.
  ZrObject* inMemory[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    ZrRef ref = stored[i * 2 + 1];
    ASSERT_EQ(Mgr()->Get(&inMemory[i], ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  }
  ASSERT_EQ(Mgr()->GetObjectSpace().GetNum(), 2u);
  ZrRef refs[5] = {stored[0], stored[1], ZrRef(ZrObjId(), 0, ZrClassId(kThing, 0)), stored[2], stored[3]};
  ZrObject* objects[5] = {};
  int results[5] = {1, 1, 1, 1, 1};
  const int made = cls_->made;
  EXPECT_EQ(Mgr()->QueryExtent(Base(), 5, refs, objects, results, nullptr, nullptr, nullptr, nullptr,
                               resource_.get()),
            0);
  EXPECT_EQ(results[2], -2023);
  EXPECT_EQ(objects[2], nullptr);
  for (int i : {0, 1, 3, 4}) {
    EXPECT_EQ(results[i], 0) << i;
    ASSERT_NE(objects[i], nullptr) << i;
    ZrRef ref;
    objects[i]->GetRef(ref);
    EXPECT_EQ(ref.id.low, refs[i].id.low) << i;
  }
  // The two in memory are handed out as they are; only the other two were made.
  EXPECT_EQ(objects[1], inMemory[0]);
  EXPECT_EQ(objects[4], inMemory[1]);
  EXPECT_EQ(cls_->made, made + 2);
  EXPECT_EQ(Mgr()->GetObjectSpace().GetNum(), 4u);

  // Without a resource every slot but the zero id answers -4004.
  ZrRef again[2] = {ZrRef(ZrObjId(), 0, ZrClassId(kThing, 0)), stored[0]};
  int noResource[2] = {1, 1};
  EXPECT_EQ(Mgr()->QueryExtent(Base(), 2, again, nullptr, noResource, nullptr, nullptr, nullptr, nullptr), -2023);
  EXPECT_EQ(noResource[1], -4004);
}

TEST_F(MgrObjects, ADeferredLoadLeavesTheObjectUnfilledUntilReleased) {
  ZrRef ref = StoreRecord(700);
  ZrObject* object = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 2), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(EntryFlags(object), 0x2);
  EXPECT_EQ(static_cast<Thing*>(object)->fills, 0);
  EXPECT_EQ(Mgr()->ReleaseObject(resource_.get(), object), 0);
  EXPECT_EQ(EntryFlags(object), 0);
  EXPECT_EQ(static_cast<Thing*>(object)->fills, 1);
  // A second release has nothing left to fill.
  EXPECT_EQ(Mgr()->ReleaseObject(resource_.get(), object), 0);
  EXPECT_EQ(Mgr()->ReleaseObject(resource_.get(), nullptr), 0);
}

TEST_F(MgrObjects, DeleteAllObjectsCountsTheExtentAndEmptiesIt) {
  ZrClassId id(kThing, 0);
  EXPECT_EQ(Mgr()->DeleteAllObjects(id), 0);
  ZrRef refs[3] = {StoreRecord(901), StoreRecord(902), StoreRecord(903)};
  bucket_->extent.assign(refs, refs + 3);
  EXPECT_EQ(Mgr()->DeleteAllObjects(id), 3);
  EXPECT_EQ(Base()->InternalTransaction()->GetTransactionLevel(), 0);
  // The records are gone.
  ZrObject* object = nullptr;
  EXPECT_LT(Mgr()->Get(&object, refs[1], Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Mgr()->GetObjectSpace().GetNum(), 0u);
}

TEST_F(MgrObjects, DeleteObjectRemovesTheRecordInATransactionOfItsOwn) {
  ZrRef ref = StoreRecord(950);
  ZrRef kept = StoreRecord(951);
  ZrRef target = ref;
  EXPECT_EQ(Mgr()->DeleteObject(nullptr, target, Base(), FLAT, nullptr, nullptr), -4004);
  EXPECT_GE(Mgr()->DeleteObject(resource_.get(), target, Base(), FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(Base()->InternalTransaction()->GetTransactionLevel(), 0);
  ZrObject* object = nullptr;
  ZrRef again = ref;
  EXPECT_LT(Mgr()->Get(&object, again, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(Mgr()->Get(&object, kept, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
}

TEST_F(MgrObjects, StoreObjectsWritesALoadedObjectBackUnlessItIsMarked) {
  ZrRef ref = StoreRecord(980);
  ZrObject* object = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(Mgr()->StoreObjects(resource_.get(), object, FLAT, nullptr, nullptr, 0), 0);
  EXPECT_EQ(cls_->stored, 1);
  EXPECT_EQ(object->IsMarked(), 0);
  EXPECT_EQ(EntryFlags(object) & 0x1, 0);
  EXPECT_EQ(Base()->InternalTransaction()->GetTransactionLevel(), 0);
  // The record is still there and loads into a fresh object space entry.
  ZrObjectSpace& space = Mgr()->GetObjectSpace();
  ZrRef again = ref;
  ASSERT_EQ(space.Remove(ref.id, object), 0);
  delete object;
  ZrObject* reloaded = nullptr;
  ASSERT_EQ(Mgr()->Get(&reloaded, again, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(again.id.low, 980u);

  // A marked object is being stored already: nothing is written.
  reloaded->SetMark();
  EXPECT_EQ(Mgr()->StoreObjects(resource_.get(), reloaded, FLAT, nullptr, nullptr, 0), 0);
  EXPECT_EQ(cls_->stored, 1);
  reloaded->ClearMark();
  // An object the object space does not hold, and one without resource.
  ZrPtr2SurrTuple* none = nullptr;
  Thing loose(nullptr, nullptr, none);
  EXPECT_EQ(Mgr()->StoreObjects(resource_.get(), &loose, FLAT, nullptr, nullptr, 0), -2012);
  EXPECT_EQ(loose.IsMarked(), 0);
}

TEST_F(MgrObjects, AStoredObjectsEntryTakesTheClassTheObjectNames) {
  // Entered by identifier only, the entries have no class handle yet.
  ZrPtr2SurrTuple* none = nullptr;
  NamedThing named(Base(), nullptr, none);
  Thing generic(Base(), nullptr, none);
  ZrObjId namedId, genericId;
  ASSERT_EQ(Mgr()->AssignObjectId(resource_.get(), &named, namedId), 0);
  ASSERT_EQ(Mgr()->AssignObjectId(resource_.get(), &generic, genericId), 0);
  named.SetObjectId(namedId);
  named.SetMetaTypeHandle(handle_.get());  // as the dictionary resolves the name
  generic.SetObjectId(genericId);
  // The object that names class Thing is stored as one; the object of the
  // generic base class names no class and its entry has none: -2003.
  EXPECT_EQ(Mgr()->StoreObjects(resource_.get(), &named, FLAT, nullptr, nullptr, 0), 0);
  EXPECT_EQ(cls_->stored, 1);
  EXPECT_EQ(Mgr()->StoreObjects(resource_.get(), &generic, FLAT, nullptr, nullptr, 0), -2003);
  EXPECT_EQ(cls_->stored, 1);
  ZrObject* out = nullptr;
  EXPECT_EQ(Mgr()->GetObjectSpace().Remove(namedId, out), 0);
  EXPECT_EQ(Mgr()->GetObjectSpace().Remove(genericId, out), 0);
}

TEST_F(MgrObjects, TheObjectDoorReachesTheRegistryOfTheResourcesBase) {
  ZrObjectRegistry* previous = ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrObjectRegistry* door = ZrGetObjectRegistry(Base());
  ZrPtr2SurrTuple* none = nullptr;
  auto* thing = new Thing(nullptr, nullptr, none);
  ZrObjId id;
  const int assigned = door->AssignObjectId(resource_.get(), thing, id);
  ZrSetObjectRegistry(previous);
  ASSERT_EQ(assigned, 0);
  EXPECT_FALSE(id.low == 0 && id.high == 0);  // a fresh surrogate of the database
  ZrObject* found = nullptr;
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(resource_.get(), id, 0, found), 1);
  EXPECT_EQ(found, thing);
  EXPECT_EQ(Mgr()->GetObjectSpace().Remove(id, thing), 0);
  delete thing;
}

TEST_F(MgrObjects, TransactionSealsAreFreshSurrogates) {
  ZrSeal first;
  ZrSeal second;
  ASSERT_EQ(Mgr()->GetTransactionSeal(first), 0);
  ASSERT_EQ(Mgr()->GetTransactionSeal(second), 0);
  EXPECT_FALSE(first == ZrSeal());
  EXPECT_FALSE(first == second);
}

TEST_F(MgrObjects, OperationsNotInThisBuildAnswerNotImplemented) {
  ZrRef ref = StoreRecord(800);
  ZrPersClassBuffer* buffer = nullptr;
  EXPECT_EQ(Mgr()->ConvertObject(resource_.get(), nullptr, ref, cls_, buffer, 4, 0), -2999);
}

namespace {

class ThingExtent : public ZrAllSet {
 public:
  explicit ThingExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kThingClass; }
  static const ZrClassIdentifier kThingClass;
};
const ZrClassIdentifier ThingExtent::kThingClass(0, kThing, nullptr);

}  // namespace

// Through the object door an on-demand reference loads a stored object;
// a record cut short fails the load with the storage error instead of a
// crash, and the extent walk goes on past it.
TEST_F(MgrObjects, OnDemandAndExtentLoadThroughTheDoorAndACutRecordFails) {
  ZrRef first = StoreRecord(610);
  ZrRef cut = StoreCutRecord(611);
  ZrRef last = StoreRecord(612);
  bucket_->extent = {first, cut, last};
  ZrObjectRegistry* previous = ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrOnDemand od(resource_.get(), first);
  ZrObject* object = nullptr;
  EXPECT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(od.IsInMemory(), 1);
  ZrOnDemand broken(resource_.get(), cut);
  ZrObject* none = nullptr;
  const int failed = broken.Get(none, nullptr, nullptr, 0);
  EXPECT_EQ(failed, -2025);  // shorter than a record header
  {
    ZrRef again = cut;
    ZrObject* direct = nullptr;
    EXPECT_EQ(Mgr()->Get(&direct, again, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), -2025);
  }
  EXPECT_EQ(none, nullptr);
  {
    ThingExtent extent(Base());
    ASSERT_EQ(extent._Assign(resource_.get()), 0);
    std::vector<int> results;
    std::vector<uint32_t> loaded;
    ZrObject* at = nullptr;
    int result = extent.baseGet(&at, 0, ZrSTART, nullptr, nullptr);
    for (int step = 0; step < 3; ++step) {
      results.push_back(result);
      if (result == 0) loaded.push_back(extent.GetCurrentRef().id.low);
      result = extent.baseGet(&at, 1, ZrCURRENT, nullptr, nullptr);
    }
    EXPECT_EQ(result, -2005);
    EXPECT_EQ(results, (std::vector<int>{0, failed, 0}));
    EXPECT_EQ(loaded, (std::vector<uint32_t>{610, 612}));
  }
  ZrSetObjectRegistry(previous);
}
