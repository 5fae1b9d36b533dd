// Object access through the bucket registry over a real local database:
// objects stored as records and loaded by reference into the object space
// (once; a second load hands out the same object), a list of references
// with some already in memory and one naming nothing, a deferred load that
// a release fills, and the refusals without a transaction resource and for
// a lock mode that cannot be released; on-demand references and the class
// extent over the object door, with a record that is cut short.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "bufresource.h"
#include "localdb.h"
#include "testconfig.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrcbmgr.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrexcept.h"
#include "zrobjcodes.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrsurrfac.h"
#include "zrallset.h"
#include "zrdbevents.h"
#include "zrexcmgr.h"
#include "zrfootprint.h"
#include "zrlockdesc.h"
#include "zrobjmgr.h"
#include "zrmgrcodes.h"
#include "zrobject.h"
#include "zrobjnote.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrprocess.h"
#include "zrqasem.h"
#include "zrseal.h"
#include "zrsyslog.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrversinfo.h"

namespace {

constexpr uint16_t kThing = 131;

// An object of the test class: counts how often its members were filled.
class Thing : public ZrObject {
 public:
  Thing(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
  // Counts the refreshes asked for and skips them.
  int PreRefresh(const ZrLockSpec*, const ZrWatchSpec*, void**) override {
    ++refreshes;
    return WRN_ZR_HOOK_SKIP;
  }
  int fills = 0;
  int refreshes = 0;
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
    if (loadAnswer != 0) return loadAnswer;
    ++static_cast<Thing*>(static_cast<ZrObject*>(instance))->fills;
    return 0;
  }
  int StoreData(void* instance, ZrBuffer*, unsigned long) override {
    ++stored;
    ++storesOf[instance];
    if (onStore) onStore(instance);
    return 0;
  }
  int TransferData(void*, ZrBuffer*, unsigned long, ZrFootPrintList*, unsigned long flags, unsigned long,
                   unsigned long) override {
    ++transferred;
    transferFlags = flags;
    return transferAnswer;
  }
  int made = 0;
  int stored = 0;
  int transferred = 0;
  unsigned long transferFlags = 0;
  int transferAnswer = 0;
  int loadAnswer = 0;  // what filling answers; 0 fills
  // The writes of each object's image, and what a write does besides
  // (the stores of the objects it reaches, as a deep store makes them).
  std::map<void*, int> storesOf;
  std::function<void(void*)> onStore;
};

constexpr uint16_t kSealed = 132;

// An object of the sealed class, with room behind it for the members the
// class lays out.
class SealedThing : public Thing {
 public:
  using Thing::Thing;
  unsigned char room[256] = {};
};

// A class with the seal member "_zr_seal" (basic type 39) beside a long.
class SealedClass : public ThingClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    ++made;
    auto* object = new SealedThing(base, id, tuple);
    // With the object offset set the instance starts at the laid-out
    // members, the object part lying that far before them.
    if ((GetClassAttributes() & ZR_CLASS_OBJECT_OFFSET) != 0) return object->room;
    return static_cast<ZrObject*>(object);
  }
  // Its records carry no members to fill.
  int LoadData(void*, ZrBuffer*, int, unsigned long) override { return 0; }
};

void AddTyped(ZrMetaClass* cls, const char* name, char type) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
}

constexpr uint16_t kConverted = 133;
constexpr int32_t kMarker = 0x5a5a1234;

// An object of the converted class: the long its record carried.
class Carrier : public Thing {
 public:
  using Thing::Thing;
  int32_t value = 0;
};

// Two versions of a class: version 1 converts images of version 0 by
// writing one long (or answers `failure`), and reads that long back.
class CarrierClass : public ThingClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    ++made;
    return static_cast<ZrObject*>(new Carrier(base, id, tuple));
  }
  int LoadData(void* instance, ZrBuffer* buffer, int, unsigned long) override {
    int32_t value = 0;
    if (buffer->Get(&value, kZrTypeLong, 1) == 0) return -2025;
    static_cast<Carrier*>(static_cast<ZrObject*>(instance))->value = value;
    return 0;
  }
  int StoreData(void* instance, ZrBuffer* buffer, unsigned long mode) override {
    if (!writes) return ThingClass::StoreData(instance, buffer, mode);
    ++stored;
    const int32_t value = static_cast<Carrier*>(static_cast<ZrObject*>(instance))->value;
    return buffer->Put(&value, kZrTypeLong, 1) != 0 ? 0 : -1;
  }
  int ConvertData(ZrBuffer*, ZrBuffer* newBuffer, ZrMetaType* oldDesc) override {
    ++conversions;
    from = oldDesc;
    if (failure != 0) return failure;
    if (failFirst > 0) {
      --failFirst;
      return -5;
    }
    return newBuffer->Put(&kMarker, kZrTypeLong, 1) != 0 ? 0 : -1;
  }
  int conversions = 0;
  int failure = 0;
  int failFirst = 0;  // conversions that fail (-5) before the others succeed
  ZrMetaType* from = nullptr;
  bool writes = false;  // whether a store writes the long
};

// An application that converts objects itself: the new object's long is
// the old one's plus one.
class OwnConversions : public ZrExceptionCallback {
 public:
  int DetermineObjectConversion(ZrVersionInfo&) override { return 6; }
  int HandleObjectConversion(ZrVersionInfo& information) override {
    auto* from = dynamic_cast<Carrier*>(information.oldObject);
    auto* into = dynamic_cast<Carrier*>(information.newObject);
    if (from == nullptr || into == nullptr) return -7;
    ++calls;
    oldIds.push_back(from->GetObjectId().low);
    modes.push_back(information.mode);
    into->value = from->value + 1;
    return answer;
  }
  int calls = 0;
  int answer = 0;
  std::vector<uint32_t> oldIds;
  std::vector<int32_t> modes;
};

// An application that stops every conversion.
class StoppingConversions : public ZrExceptionCallback {
 public:
  int DetermineObjectConversion(ZrVersionInfo& information) override {
    seen = information;
    return 2;
  }
  ZrVersionInfo seen;
};

// Counts the signals of the test semaphore with their point and resource.
class CountingSemaphore : public ZrQaSemaphore {
 public:
  int Wait(int, void*) override { return 0; }
  int Release(int point, void* resource) override {
    ++signals;
    lastPoint = point;
    lastResource = resource;
    return 0;
  }
  int Reset() override { return 0; }
  int signals = 0;
  int lastPoint = 0;
  void* lastResource = nullptr;
};

// Records the corrupted-buffer events dispatched to it.
struct Corruptions {
  int count = 0;
  uint32_t family = 0;
  uint32_t blockId = 0;
};
class CorruptionListener : public ZrEventListener {
 public:
  explicit CorruptionListener(Corruptions* seen) : seen_(seen) {}
  int Notify(const ZrEvent* event) override {
    ++seen_->count;
    seen_->family = event->GetFamily();
    if (auto* corrupted = dynamic_cast<const ZrCorruptedObjectEvent*>(event)) seen_->blockId = corrupted->GetBlockId();
    return 0;
  }

 private:
  Corruptions* seen_;
};

// A watch callback: records the notes it gets and answers `answer`.
class NoteTaker : public ZrCallbackBase {
 public:
  NoteTaker(uint32_t id, std::vector<uint32_t>* order, int answer) : id_(id), order_(order), answer_(answer) {}
  ZrRef& GetID(ZrRef& reference) override {
    reference = ZrRef(ZrObjId(0, id_, 0), 0, ZrClassId(kThing, 0));
    return reference;
  }
  int Notify(ZrObjectNote*) override {
    order_->push_back(id_);
    return answer_;
  }

 private:
  uint32_t id_;
  std::vector<uint32_t>* order_;
  int answer_;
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
  long GetNum(ZrTransactionResource*, int* error, int16_t) override {
    if (error != nullptr) *error = 0;
    return static_cast<long>(extent.size());
  }
  // With `answersRecords` the record-id lookup is answered from the list.
  int RefreshObjRef(ZrTransactionResource* resource, ZrRef& ref) override {
    if (!answersRecords) return ZrLocalBucket::RefreshObjRef(resource, ref);
    for (const ZrRef& known : extent)
      if (known.id == ref.id) {
        ref.id.base = known.id.base;
        ref.classId = known.classId;
        return 0;
      }
    return -2017;
  }
  std::vector<ZrRef> extent;
  bool answersRecords = false;

 private:
  ZrBase* base_;
};

// The bucket of the two versions: the exact version asked for, else the
// current one.
class VersionBucket : public ListBucket {
 public:
  VersionBucket(ZrMetaPersClass* current, ZrMetaPersClass* older, ZrBase* base)
      : ListBucket(current, base), current_(current), older_(older) {}
  int GetClassDesc(const ZrClassId& id, ZrMetaPersClass*& desc, unsigned short exactVersion) override {
    desc = exactVersion != 0 && id.version == older_->GetClassId().version ? older_ : current_;
    return 0;
  }

 private:
  ZrMetaPersClass* current_;
  ZrMetaPersClass* older_;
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
    TearDownDatabase();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    handle_.reset();
    DatabaseDirectory::TearDown();
  }
  void TearDownDatabase() {
    if (db_ != nullptr) TearDownObjects();
    resource_.reset();
    if (db_ != nullptr) db_->Close();
    db_.reset();
  }
  // The objects made by loads go with the test.
  void TearDownObjects() {
    ZrObjectSpace& space = Mgr()->GetObjectSpace(resource_.get());
    while (ZrObject* object = space.GetNth(0)) {
      ZrRef ref;
      object->GetRef(ref);
      if (space.Remove(ref.id, object) != 0) break;
      delete object;
    }
  }
  ZrClassDict* Dict() const { return dictionary_->GetBase(); }
  ZrMgr* Mgr() const { return db_->Admin()->GetZrMgr(); }
  ZrBase* Base() const { return db_->GetBase(); }

  // Stores an empty record of the class under a fresh object number; the
  // reference names its record.
  ZrRef StoreRecord(uint32_t low, ZrClassId classId = ZrClassId(kThing, 0), uint16_t properties = 0) {
    ZrRef ref(ZrObjId(0, low, 0), 0, classId);
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(ref, ZrProperties{properties});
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
    return Mgr()->GetObjectSpace(resource_.get()).GetEntryFlags(ref.id);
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
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 1u);
  // The entry goes with its object; another object or a second removal
  // finds none.
  EXPECT_EQ(Mgr()->ForgetEntry(resource_.get(), ref.id, reinterpret_cast<ZrObject*>(0x8)), -2012);
  EXPECT_EQ(Mgr()->ForgetEntry(resource_.get(), ref.id, object), 0);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
  EXPECT_EQ(Mgr()->ForgetEntry(resource_.get(), ref.id, object), -2012);
  delete object;  // no longer the space's to free
}

// A bucket whose class description has another number than its own class.
class RenumberingBucket : public ListBucket {
 public:
  RenumberingBucket(ZrMetaPersClass* own, ZrMetaPersClass* answer, ZrBase* base)
      : ListBucket(own, base), answer_(answer) {}
  int GetClassDesc(const ZrClassId&, ZrMetaPersClass*& desc, unsigned short) override {
    desc = answer_;
    return 0;
  }

 private:
  ZrMetaPersClass* answer_;
};

// A load reads the record through the bucket of the class number the
// reference carries once its class is known: the bucket asked for the
// class when the description it gave keeps that bucket's number, else the
// bucket registered for the description's number. The object's descriptor
// names that bucket, and a load of the same record under either number
// answers alike.
TEST_F(MgrObjects, ALoadReadsThroughTheBucketOfTheNumberItsClassDescriptionCarries) {
  constexpr uint16_t kOther = 132, kAsked = 133;
  struct Made {
    std::unique_ptr<ZrMetaTypeHandle> handle;
    ThingClass* desc = nullptr;
  };
  auto make = [&](uint16_t number) {
    Made made;
    made.desc = new ThingClass();
    made.desc->SetName(ZrString(number == kOther ? "Other" : "Asked"));
    made.desc->SetClassId(ZrClassId(number, 0));
    made.desc->SetLinkState(2);
    made.desc->SetObjectId(ZrObjId(0, number, 0));
    made.handle.reset(new ZrMetaTypeHandle(made.desc->GetObjectId(), ZrClassId(number, 0), made.desc, Dict()));
    made.desc->SetOwnHandle(made.handle.get());
    return made;
  };
  Made other = make(kOther), asked = make(kAsked);
  ZrClassId otherId(kOther, 0), askedId(kAsked, 0);
  auto* otherBucket = new ListBucket(other.desc, Base());
  ASSERT_EQ(Mgr()->RegisterBucket(otherId, otherBucket), 0);
  const ZrRef thing = StoreRecord(560);
  const ZrRef stored = StoreRecord(561, ZrClassId(kOther, 0));
  // Opened again, so that the loads make the objects' descriptors (the
  // stores made some with the buckets they wrote through).
  TearDownDatabase();
  db_.reset(new DatabaseSession(Path("db"), "db", 2));
  ASSERT_EQ(db_->Open(Dict(), 0), 0);
  ZrClassId thingId(kThing, 0);
  bucket_ = new ListBucket(cls_, Base());
  otherBucket = new ListBucket(other.desc, Base());
  auto* renumbering = new RenumberingBucket(asked.desc, other.desc, Base());
  ASSERT_EQ(Mgr()->RegisterBucket(thingId, bucket_), 0);
  ASSERT_EQ(Mgr()->RegisterBucket(otherId, otherBucket), 0);
  ASSERT_EQ(Mgr()->RegisterBucket(askedId, renumbering), 0);
  ADAM* file = db_->Switch()->GetDataFile();
  resource_.reset(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
  struct Case {
    const char* what;
    ZrRef ref;
    ZrBucket* bucket;    // the descriptor's
    ThingClass* filled;  // the class that made and filled the object
  } cases[] = {
      {"the class's own bucket", thing, bucket_, cls_},
      {"asked under another number", ZrRef(stored.id, 0, ZrClassId(kAsked, 0)), otherBucket, other.desc},
      {"asked under its own number", stored, otherBucket, other.desc},
  };
  for (const Case& c : cases) {
    ZrRef ref = c.ref;
    ZrObject* object = nullptr;
    const int made = c.filled->made;
    ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0) << c.what;
    ASSERT_NE(object, nullptr) << c.what;
    EXPECT_EQ(c.filled->made, made + 1) << c.what;
    EXPECT_EQ(static_cast<Thing*>(object)->fills, 1) << c.what;
    EXPECT_EQ(ref.id.base, c.ref.id.base) << c.what;
    EXPECT_EQ(ref.classId.number, c.filled->GetClassId().number) << c.what;
    ZrObjectDesc* desc = nullptr;
    ASSERT_EQ(db_->Admin()->GetObjMgr()->FindDescriptor(ref, desc), 0) << c.what;
    ASSERT_NE(desc, nullptr) << c.what;
    EXPECT_EQ(static_cast<ZrBucket*>(desc->GetBucket()), c.bucket) << c.what;
    ASSERT_EQ(Mgr()->GetObjectSpace(resource_.get()).Remove(ref.id, object), 0) << c.what;
    delete object;
  }
  // The objects and buckets go before their classes.
  TearDownDatabase();
}

// A lock refused for an object already in memory fails the Get and leaves
// the object as it was: the hand-out from memory took no link, so none is
// given back (the object had been freed under its other holders).
TEST_F(MgrObjects, ARefusedLockOnAnObjectInMemoryLeavesItInTheObjectSpace) {
  ZrRef ref = StoreRecord(502);
  ZrObject* object = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  ASSERT_NE(object, nullptr);
  ZrRef again = ref;
  ZrObject* second = reinterpret_cast<ZrObject*>(0x1);
  ZrLockSpec refused(0x8, FLAT);
  EXPECT_LT(Mgr()->Get(&second, again, Base(), &refused, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(second, nullptr);
  ZrObject* found = nullptr;
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(resource_.get(), ref.id, 0, found), 1);
  EXPECT_EQ(found, object);
  EXPECT_EQ(static_cast<Thing*>(object)->fills, 1);
  ZrRef third = ref;
  ZrObject* back = nullptr;
  ASSERT_EQ(Mgr()->Get(&back, third, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(back, object);
  EXPECT_EQ(cls_->made, 1);
}

TEST_F(MgrObjects, RefusalsWithoutResourceAndForALockModeThatCannotBeReleased) {
  ZrRef ref = StoreRecord(501);
  ZrObject* object = reinterpret_cast<ZrObject*>(0x1);
  // The base has no current transaction, so no resource is found.
  EXPECT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, nullptr, 0), -4004);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);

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
  ASSERT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 2u);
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
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 4u);
  // Each comes with a link of its own, which the caller gives back: the
  // two in memory keep their holder's link after that.
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(objects[i]->GetLinkCount(), i == 1 || i == 4 ? 2u : 1u) << i;
  for (int i : {1, 4}) objects[i]->Forget(nullptr, nullptr);
  EXPECT_EQ(inMemory[0]->GetLinkCount(), 1u);
  EXPECT_EQ(inMemory[1]->GetLinkCount(), 1u);

  // Without a resource every slot but the zero id answers -4004.
  ZrRef again[2] = {ZrRef(ZrObjId(), 0, ZrClassId(kThing, 0)), stored[0]};
  int noResource[2] = {1, 1};
  EXPECT_EQ(Mgr()->QueryExtent(Base(), 2, again, nullptr, noResource, nullptr, nullptr, nullptr, nullptr), -2023);
  EXPECT_EQ(noResource[1], -4004);
}

// A batch answers each reference as its own Get would, in order: a stored
// record is made once and handed out again from memory further on in the
// same batch, an object loaded before comes as it is, and a missing and a
// cut record give Get's codes and no object without ending the batch;
// without a resource every slot answers -4004.
TEST_F(MgrObjects, GetAllAnswersEachReferenceAsItsOwnGet) {
  const ZrRef stored[3] = {StoreRecord(801), StoreRecord(802), StoreRecord(803)};
  const ZrRef cut = StoreCutRecord(804);
  const ZrRef missing(ZrObjId(0, 899, 0), 0, ZrClassId(kThing, 0));
  ZrObject* before = nullptr;
  ZrRef first = stored[1];
  ASSERT_EQ(Mgr()->Get(&before, first, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  int codes[2] = {};
  for (int i = 0; i < 2; ++i) {
    ZrRef ref = i == 0 ? missing : cut;
    ZrObject* object = nullptr;
    codes[i] = Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
    EXPECT_LT(codes[i], 0) << i;
    EXPECT_EQ(object, nullptr) << i;
  }
  ZrRef refs[6] = {stored[0], stored[1], missing, stored[0], cut, stored[2]};
  ZrObject* objects[6] = {};
  int results[6] = {1, 1, 1, 1, 1, 1};
  const int made = cls_->made;
  EXPECT_EQ(Mgr()->GetAll(objects, refs, 6, Base(), nullptr, nullptr, resource_.get(), results), 6u);
  EXPECT_EQ(results[2], codes[0]);
  EXPECT_EQ(objects[2], nullptr);
  EXPECT_EQ(results[4], codes[1]);
  EXPECT_EQ(objects[4], nullptr);
  for (int i : {0, 1, 3, 5}) {
    EXPECT_EQ(results[i], 0) << i;
    ASSERT_NE(objects[i], nullptr) << i;
    ZrRef ref;
    objects[i]->GetRef(ref);
    EXPECT_EQ(ref.id.low, refs[i].id.low) << i;
  }
  EXPECT_EQ(objects[1], before);
  EXPECT_EQ(objects[3], objects[0]);
  EXPECT_EQ(objects[0]->GetLinkCount(), 2u);  // made with one link, handed out again with another
  EXPECT_EQ(before->GetLinkCount(), 2u);
  EXPECT_EQ(cls_->made, made + 2);

  ZrRef again[2] = {stored[0], stored[2]};
  ZrObject* none[2] = {before, before};
  int refused[2] = {1, 1};
  EXPECT_EQ(Mgr()->GetAll(none, again, 2, Base(), nullptr, nullptr, nullptr, refused), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(refused[i], -4004) << i;
    EXPECT_EQ(none[i], nullptr) << i;
  }
}

// A long run of loads from storage answers each reference as its own Get:
// missing and cut records within the run, after it, and at its end give
// Get's codes, an object loaded before and a repeat come from memory, and
// each stored record is made once.
TEST_F(MgrObjects, GetAllOfALongRunFromStorageAnswersEachAsItsOwnGet) {
  enum Kind { kStored, kMissing, kCut, kLoaded, kRepeat };
  const Kind kinds[] = {kStored, kStored, kStored, kStored, kMissing, kStored, kCut,    kStored, kStored,
                        kLoaded, kStored, kStored, kStored, kRepeat, kStored, kMissing, kCut};
  const size_t n = sizeof kinds / sizeof kinds[0];
  std::vector<ZrRef> refs(n);
  std::vector<int> expected(n, 0);
  ZrObject* loaded = nullptr;
  uint32_t low = 1001;
  for (size_t i = 0; i < n; ++i) {
    switch (kinds[i]) {
      case kStored:
      case kLoaded:
        refs[i] = StoreRecord(low++);
        break;
      case kCut:
        refs[i] = StoreCutRecord(low++);
        break;
      case kMissing:
        refs[i] = ZrRef(ZrObjId(0, 1900 + static_cast<uint32_t>(i), 0), 0, ZrClassId(kThing, 0));
        break;
      case kRepeat:
        refs[i] = refs[0];
        break;
    }
    if (kinds[i] == kMissing || kinds[i] == kCut) {
      ZrRef ref = refs[i];
      ZrObject* object = nullptr;
      expected[i] = Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
      EXPECT_LT(expected[i], 0) << i;
      EXPECT_EQ(object, nullptr) << i;
    }
    if (kinds[i] == kLoaded) {
      ZrRef ref = refs[i];
      ASSERT_EQ(Mgr()->Get(&loaded, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
    }
  }
  std::vector<ZrObject*> objects(n, nullptr);
  std::vector<int> results(n, 1);
  const int made = cls_->made;
  EXPECT_EQ(Mgr()->GetAll(objects.data(), refs.data(), n, Base(), nullptr, nullptr, resource_.get(), results.data()),
            n);
  int stored = 0;
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], expected[i]);
    if (expected[i] < 0) {
      EXPECT_EQ(objects[i], nullptr);
      continue;
    }
    ASSERT_NE(objects[i], nullptr);
    ZrRef ref;
    objects[i]->GetRef(ref);
    EXPECT_EQ(ref.id.low, refs[i].id.low);
    if (kinds[i] == kStored) ++stored;
  }
  EXPECT_EQ(objects[9], loaded);
  EXPECT_EQ(objects[13], objects[0]);
  EXPECT_EQ(objects[0]->GetLinkCount(), 2u);
  EXPECT_EQ(loaded->GetLinkCount(), 2u);
  EXPECT_EQ(cls_->made, made + stored);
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

// The release and the removal in one request answer as the two requests
// one after the other: an unfilled object is filled before its entry goes,
// a filled one is not read again, and a request that names another loaded
// object for the identifier takes no entry.
TEST_F(MgrObjects, ReleaseAndForgetFillsAnUnfilledObjectBeforeItsEntryGoes) {
  struct Case {
    const char* name;
    int loadFlag;   // 2: deferred, the entry marked unfilled
    bool release;
    bool other;     // the request names another loaded object
    int answer;
    int fills;      // of the object of the identifier after the request
    uint32_t left;  // entries left in the space
  };
  const Case cases[] = {
      {"unfilled, released", 2, true, false, 0, 1, 0},
      {"filled, released", 0, true, false, 0, 1, 0},
      {"unfilled, kept", 2, false, false, 0, 0, 0},
      {"another object", 0, true, true, -2012, 1, 2},
      {"another object, unfilled", 2, true, true, -2012, 0, 2},
  };
  uint32_t low = 720;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrRef ref = StoreRecord(low++);
    ZrObject* object = nullptr;
    ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), c.loadFlag), 0);
    ASSERT_NE(object, nullptr);
    ZrObject* other = nullptr;
    if (c.other) {
      ZrRef otherRef = StoreRecord(low++);
      ASSERT_EQ(Mgr()->Get(&other, otherRef, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
      ASSERT_NE(other, nullptr);
    }
    const ZrObjId id = object->GetObjectId();
    EXPECT_EQ(Mgr()->ReleaseAndForget(resource_.get(), id, c.other ? other : object, c.release), c.answer);
    EXPECT_EQ(static_cast<Thing*>(object)->fills, c.fills);
    EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), c.left);
    if (other != nullptr) {
      EXPECT_EQ(Mgr()->ForgetEntry(resource_.get(), other->GetObjectId(), other), 0);
      EXPECT_EQ(Mgr()->ForgetEntry(resource_.get(), id, object), 0);
      delete other;
    }
    // A second request finds no entry.
    EXPECT_EQ(Mgr()->ReleaseAndForget(resource_.get(), id, object, c.release), -2012);
    EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
    delete object;
  }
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
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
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
  ZrObjectSpace& space = Mgr()->GetObjectSpace(resource_.get());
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
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).Remove(namedId, out), 0);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).Remove(genericId, out), 0);
}

// The stores an object's write makes share the operation's set of the
// resource: each object is written once, also when another object of the
// same identity comes again (its base word and class are no part of the
// identity), and the next operation starts with an empty set.
TEST_F(MgrObjects, NestedStoresWriteEachObjectOnceAndEachOperationStartsAfresh) {
  ZrPtr2SurrTuple* none = nullptr;
  NamedThing a(Base(), nullptr, none), b(Base(), nullptr, none), c(Base(), nullptr, none);
  NamedThing* things[] = {&a, &b, &c};
  for (NamedThing* thing : things) {
    ZrObjId id;
    ASSERT_EQ(Mgr()->AssignObjectId(resource_.get(), thing, id), 0);
    thing->SetObjectId(id);
    thing->SetMetaTypeHandle(handle_.get());
  }
  // Objects outside the object space that carry a's and b's identity.
  NamedThing twinA(Base(), nullptr, none), twinB(Base(), nullptr, none);
  ZrObjId twinAId = a.GetObjectId();
  twinAId.base += 7;
  twinA.SetObjectId(twinAId);
  twinB.SetObjectId(b.GetObjectId());
  for (NamedThing* twin : {&twinA, &twinB}) twin->SetMetaTypeHandle(handle_.get());
  auto address = [this](ZrObject& object) { return cls_->GetObjectAddress(&object); };
  auto store = [this](ZrObject& object) {
    return Mgr()->StoreObjects(resource_.get(), &object, DEEP, nullptr, nullptr, 0);
  };
  // a reaches its twin, b and itself; b reaches a, c and b's twin; c
  // reaches b's twin, which reaches b.
  cls_->onStore = [&](void* instance) {
    if (instance == address(a)) {
      EXPECT_EQ(store(twinA), 0);
      EXPECT_EQ(store(b), 0);
      EXPECT_EQ(store(a), 0);
    } else if (instance == address(b)) {
      EXPECT_EQ(store(a), 0);
      EXPECT_EQ(store(c), 0);
      EXPECT_EQ(store(twinB), 0);
    } else if (instance == address(c)) {
      EXPECT_EQ(store(twinB), 0);
    } else if (instance == address(twinB)) {
      EXPECT_EQ(store(b), 0);
    }
  };
  struct Round {
    NamedThing* start;
    std::map<NamedThing*, int> writes;  // of this round
  };
  const Round rounds[] = {
      {&a, {{&a, 1}, {&b, 1}, {&c, 1}, {&twinA, 0}, {&twinB, 0}}},
      {&a, {{&a, 1}, {&b, 1}, {&c, 1}, {&twinA, 0}, {&twinB, 0}}},
      {&c, {{&a, 0}, {&b, 0}, {&c, 1}, {&twinA, 0}, {&twinB, 1}}},
      {&b, {{&a, 1}, {&b, 1}, {&c, 1}, {&twinA, 0}, {&twinB, 0}}},
  };
  int round = 0;
  for (const Round& r : rounds) {
    SCOPED_TRACE(::testing::Message() << "round " << round++);
    cls_->storesOf.clear();
    EXPECT_EQ(store(*r.start), 0);
    for (const auto& [thing, writes] : r.writes) EXPECT_EQ(cls_->storesOf[address(*thing)], writes);
    for (NamedThing* thing : {&a, &b, &c, &twinA, &twinB}) EXPECT_EQ(thing->IsMarked(), 0);
  }
  cls_->onStore = nullptr;
  ZrObject* out = nullptr;
  for (NamedThing* thing : things) EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).Remove(thing->GetObjectId(), out), 0);
}

TEST_F(MgrObjects, TheObjectDoorReachesTheRegistryOfTheResourcesBase) {
  // The open application database installed the door for every base.
  ZrObjectRegistry* door = ZrGetObjectRegistry(Base());
  ASSERT_EQ(door, ZrMgr::ObjectDoor());
  ZrPtr2SurrTuple* none = nullptr;
  auto* thing = new Thing(nullptr, nullptr, none);
  ZrObjId id;
  const int assigned = door->AssignObjectId(resource_.get(), thing, id);
  ASSERT_EQ(assigned, 0);
  EXPECT_FALSE(id.low == 0 && id.high == 0);  // a fresh surrogate of the database
  ZrObject* found = nullptr;
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(resource_.get(), id, 0, found), 1);
  EXPECT_EQ(found, thing);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).Remove(id, thing), 0);
  delete thing;
}

TEST_F(MgrObjects, TheDoorStandsFromTheFirstJoinToTheLastLeaveAndYieldsToOtherRegistries) {
  // The application database's registry joined at the open and leaves at
  // the close; the dictionary's never joins.
  ASSERT_EQ(ZrGetObjectRegistry(nullptr), ZrMgr::ObjectDoor());
  TearDownDatabase();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), nullptr);

  ZrMgr::JoinObjectDoor();
  ZrMgr::JoinObjectDoor();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), ZrMgr::ObjectDoor());
  ZrMgr::LeaveObjectDoor();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), ZrMgr::ObjectDoor());
  ZrMgr::LeaveObjectDoor();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), nullptr);

  // A registry installed while the door stands is kept when the door goes.
  ZrMgr::JoinObjectDoor();
  ASSERT_EQ(ZrGetObjectRegistry(nullptr), ZrMgr::ObjectDoor());
  struct Other : ZrObjectRegistry {
    int StoreObjects(ZrTransactionResource*, ZrObject*, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*,
                     unsigned short) override { return 0; }
    int DeleteObjectOf(ZrTransactionResource*, ZrObject*, ZrDepthMode, const ZrLockSpec*,
                       const ZrWatchSpec*) override { return 0; }
    int LockWatchObject(ZrTransactionResource*, const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*) override {
      return 0;
    }
    int LockRef(const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*,
                unsigned short) override { return 0; }
    int UnlockObject(const ZrRef&, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*,
                     unsigned short) override { return 0; }
    int AssignObjectId(ZrTransactionResource*, ZrObject*, ZrObjId&) override { return 0; }
    int ReleaseObject(ZrTransactionResource*, ZrObject*) override { return 0; }
  } other;
  ZrObjectRegistry* previous = ZrSetObjectRegistry(&other);
  EXPECT_EQ(previous, ZrMgr::ObjectDoor());
  ZrMgr::LeaveObjectDoor();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), &other);
  // And a registry that stood first is not replaced by a joining one.
  ZrMgr::JoinObjectDoor();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), &other);
  ZrMgr::LeaveObjectDoor();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), &other);
  // The door installed by the application before the first join stays
  // after the last leave (a dictionary alone never joins and stores
  // through it).
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrMgr::JoinObjectDoor();
  ZrMgr::LeaveObjectDoor();
  EXPECT_EQ(ZrGetObjectRegistry(nullptr), ZrMgr::ObjectDoor());
  ZrSetObjectRegistry(nullptr);
}

TEST_F(MgrObjects, ALoadFromMemorySignalsTheTestSemaphoreWithTheResource) {
  CountingSemaphore semaphore;
  ZrQaSemaphore* previous = ZrQaSemaphore::SetSemaphore(&semaphore);
  ZrRef ref = StoreRecord(520);
  ZrObject* object = nullptr;
  const int first = Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
  const int afterStorage = semaphore.signals;
  ZrRef again = ref;
  ZrObject* second = nullptr;
  const int fromMemory = Mgr()->Get(&second, again, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
  ZrQaSemaphore::SetSemaphore(previous);
  ASSERT_EQ(first, 0);
  ASSERT_EQ(fromMemory, 0);
  EXPECT_EQ(afterStorage, 0);  // a load from the record signals nothing
  EXPECT_EQ(semaphore.signals, 1);
  EXPECT_EQ(semaphore.lastPoint, ZR_QA_POINT_LOADED_FROM_MEMORY);
  EXPECT_EQ(semaphore.lastResource, resource_.get());
}

TEST_F(MgrObjects, ACorruptedBufferIsReportedToItsListenersAndLeavesNoObject) {
  ZrRef ref = StoreRecord(530);
  cls_->loadAnswer = -2025;
  ZrObject* object = nullptr;
  // Nobody listens: the failure alone.
  ZrRef quiet = ref;
  EXPECT_EQ(Mgr()->Get(&object, quiet, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), -2025);
  Corruptions seen;
  ASSERT_EQ(db_->Admin()->GetDispatcher()->RegisterListener(0x1, ZR_FAMILY_CORRUPTED_BUFFER,
                                                            new CorruptionListener(&seen)),
            0);
  EXPECT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), -2025);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.family, ZR_FAMILY_CORRUPTED_BUFFER);
  // The event names the object's record, the base word of its id.
  EXPECT_GE(ref.id.base, 2u);
  EXPECT_NE(ref.id.base, 530u);
  EXPECT_EQ(seen.blockId, ref.id.base);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
  // Other failures of filling are not reported.
  cls_->loadAnswer = -2001;
  EXPECT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), -2001);
  EXPECT_EQ(seen.count, 1);
  cls_->loadAnswer = 0;
}

// A watch registry of the test's own for a scope (the runtime is not
// started).
class OwnWatchRegistry {
 public:
  OwnWatchRegistry() : previous_(ZrProcessWatches()) { ZrProcessWatches() = &registry_; }
  ~OwnWatchRegistry() { ZrProcessWatches() = previous_; }
  OwnWatchRegistry(const OwnWatchRegistry&) = delete;
  OwnWatchRegistry& operator=(const OwnWatchRegistry&) = delete;

 private:
  ZrCallbackMgr registry_;
  ZrCallbackMgr* previous_;
};

TEST_F(MgrObjects, AWatchNoteGoesToTheMatchingRegistrationsUntilOneAnswers) {
  OwnWatchRegistry registry;
  ZrRef watched(ZrObjId(0, 540, 0), 0, ZrClassId(kThing, 0));
  std::vector<uint32_t> order;
  NoteTaker quiet(1, &order, 0);
  NoteTaker answering(2, &order, 7);
  NoteTaker late(3, &order, 0);
  NoteTaker elsewhere(4, &order, 5);
  ZrWatchSpec spec(1, FLAT);
  spec.watched = watched;
  ZrWatchSpec other(1, FLAT);
  other.watched = ZrRef(ZrObjId(0, 541, 0), 0, ZrClassId(kThing, 0));
  for (NoteTaker* taker : {&quiet, &answering, &late}) {
    ZrWatchSpec registered = spec;
    registered.methodRef = ZrMethodRef(taker);
    ASSERT_EQ(Mgr()->RegisterWatch(registered, resource_.get()), 0);
  }
  ZrWatchSpec otherRegistered = other;
  otherRegistered.methodRef = ZrMethodRef(&elsewhere);
  ASSERT_EQ(Mgr()->RegisterWatch(otherRegistered, resource_.get()), 0);

  ZrOnDemand noted(resource_.get(), watched);
  ZrObjectNote note(noted, noted, 1, FLAT, 0);
  // Delivery stops at the first callback that answers non-zero; the
  // registration of the other object is never asked.
  const int answer = Mgr()->Watch(nullptr, &note, &spec);
  std::vector<uint32_t> delivered = order;
  // A note nobody registered for reaches no one.
  order.clear();
  ZrWatchSpec unmatched(2, FLAT);
  unmatched.watched = watched;
  const int none = Mgr()->Watch(nullptr, &note, &unmatched);
  for (NoteTaker* taker : {&quiet, &answering, &late}) {
    ZrWatchSpec registered = spec;
    registered.methodRef = ZrMethodRef(taker);
    Mgr()->UnregisterWatch(registered, resource_.get());
  }
  Mgr()->UnregisterWatch(otherRegistered, resource_.get());
  EXPECT_EQ(answer, 7);
  EXPECT_NE(std::find(delivered.begin(), delivered.end(), 2u), delivered.end());
  EXPECT_EQ(std::find(delivered.begin(), delivered.end(), 4u), delivered.end());
  EXPECT_LE(delivered.size(), 3u);
  EXPECT_EQ(delivered.back(), 2u);
  EXPECT_EQ(none, 0);
  EXPECT_TRUE(order.empty());
}

TEST_F(MgrObjects, TheBasesHubDeliversAWatchNoteThroughTheRegistry) {
  OwnWatchRegistry registry;
  std::vector<uint32_t> order;
  NoteTaker taker(5, &order, 6);
  ZrRef watched(ZrObjId(0, 560, 0), 0, ZrClassId(kThing, 0));
  ZrWatchSpec spec(0x3, FLAT);
  spec.watched = watched;
  ZrWatchSpec registered = spec;
  registered.methodRef = ZrMethodRef(&taker);
  ASSERT_EQ(Mgr()->RegisterWatch(registered, resource_.get()), 0);
  ZrOnDemand noted(resource_.get(), watched);
  // An update of an object that is not loaded: nothing to refresh first.
  ZrObjectNote note(noted, noted, 3, FLAT, 0);
  ZrLocalExcept hub(Base());
  const int delivered = hub.Watch(nullptr, &note, &spec, nullptr);
  hub.SetFlags(0);
  const int off = hub.Watch(nullptr, &note, &spec, nullptr);
  Mgr()->UnregisterWatch(registered, resource_.get());
  EXPECT_EQ(delivered, 6);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(order, (std::vector<uint32_t>{5}));
  // Without administration object or bucket registry nothing is delivered.
  ZrLocalExcept none(nullptr);
  EXPECT_EQ(none.Watch(nullptr, &note, &spec, nullptr), 0);
}

TEST_F(MgrObjects, AnUpdateNoteRefreshesTheLoadedObjectBeforeItIsDelivered) {
  OwnWatchRegistry registry;
  ZrRef ref = StoreRecord(570);
  ZrObject* object = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  auto* thing = static_cast<Thing*>(object);
  std::vector<uint32_t> order;
  NoteTaker taker(6, &order, 0);
  ZrWatchSpec spec(0x3, FLAT);
  spec.watched = ref;
  ZrWatchSpec registered = spec;
  registered.methodRef = ZrMethodRef(&taker);
  ASSERT_EQ(Mgr()->RegisterWatch(registered, resource_.get()), 0);
  ZrOnDemand noted(resource_.get(), ref);
  ZrObjectNote note(noted, noted, 1, FLAT, 0);
  EXPECT_EQ(Mgr()->Watch(nullptr, &note, &spec), 0);
  const int afterStore = thing->refreshes;
  note.action = 3;
  EXPECT_EQ(Mgr()->Watch(nullptr, &note, &spec), 0);
  const int afterUpdate = thing->refreshes;
  Mgr()->UnregisterWatch(registered, resource_.get());
  EXPECT_EQ(afterStore, 0);
  EXPECT_EQ(afterUpdate, 1);
  EXPECT_EQ(order, (std::vector<uint32_t>{6, 6}));
}

TEST_F(MgrObjects, AWatchWithoutOriginInAWatchingTransactionGoesToItsOwnWatch) {
  std::vector<uint32_t> order;
  NoteTaker own(9, &order, 4);
  ZrTransaction transaction;
  transaction.SetFlags(ZrTransaction::kModelWatch);
  ASSERT_EQ(transaction.AttachResource(resource_.get()), 0);
  ZrWatchSpec mine(1, FLAT, ZrMethodRef(&own));
  resource_->SetWatchSpec(&mine);
  ZrRef ref(ZrObjId(0, 550, 0), 0, ZrClassId(kThing, 0));
  ZrOnDemand noted(resource_.get(), ref);
  ZrObjectNote note(noted, noted, 1, FLAT, 0);
  ZrWatchSpec request(1, FLAT);  // no origin
  const int direct = Mgr()->Watch(&transaction, &note, &request);
  // Another mode is not the transaction's watch: the registry has none.
  ZrWatchSpec otherMode(2, FLAT);
  const int registry = Mgr()->Watch(&transaction, &note, &otherMode);
  resource_->SetWatchSpec(nullptr);
  // Detaching deletes the resource.
  transaction.DeregisterResource(Base());
  resource_.release();
  EXPECT_EQ(direct, 4);
  EXPECT_EQ(order, (std::vector<uint32_t>{9}));
  EXPECT_EQ(registry, 0);
}

TEST_F(MgrObjects, AStoreWritesTheTransactionsSealIntoTheSealMember) {
  auto* sealed = new SealedClass();
  // Bound to the dictionary alone, as its own descriptions are.
  ZrObjectRegistry* door = ZrSetObjectRegistry(nullptr);
  const int assigned = sealed->Assign(Dict(), nullptr);
  ZrSetObjectRegistry(door);
  ASSERT_EQ(assigned, 0);
  sealed->SetName(ZrString("Sealed"));
  sealed->SetClassId(ZrClassId(kSealed, 0));
  sealed->SetObjectId(ZrObjId(0, kSealed, 0));
  AddTyped(sealed, "x", kZrTypeLong);
  AddTyped(sealed, "_zr_seal", kZrTypeSeal);
  ZrMetaTypeHandle handle(sealed->GetObjectId(), ZrClassId(kSealed, 0), sealed, Dict());
  sealed->SetOwnHandle(&handle);
  ASSERT_EQ(sealed->Prepare(), 0);
  ZrMemberParam* param = sealed->GetSealParam();
  ASSERT_NE(param, nullptr);
  // The laid-out members lie in the object's room.
  SealedThing sample(nullptr, nullptr, ZrNoSurrTuple);
  sealed->SetObjectOffset(static_cast<int16_t>(reinterpret_cast<char*>(sample.room) -
                                               static_cast<char*>(sample.GetBaseAddress())));
  sealed->SetClassAttributes(static_cast<uint16_t>(sealed->GetClassAttributes() | ZR_CLASS_OBJECT_OFFSET));
  ZrClassId id = sealed->GetClassId();
  ASSERT_EQ(Mgr()->RegisterBucket(id, new ListBucket(sealed, Base())), 0);

  ZrRef ref = StoreRecord(560, ZrClassId(kSealed, 0));
  ZrObject* object = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  ASSERT_NE(dynamic_cast<SealedThing*>(object), nullptr);
  auto* member = reinterpret_cast<ZrSeal*>(static_cast<char*>(sealed->GetObjectAddress(object)) + param->GetOffset());
  ASSERT_LE(param->GetOffset() + sizeof(ZrSeal), sizeof(SealedThing::room));
  EXPECT_TRUE(*member == ZrSeal());
  // Asked before any store, the resource takes a fresh seal, which the
  // store then writes.
  EXPECT_EQ(resource_->IsTransactionSealSet(), 0);
  ZrSeal seal;
  ASSERT_EQ(resource_->GetTransactionSeal(seal), 0);
  EXPECT_FALSE(seal == ZrSeal());
  EXPECT_EQ(resource_->IsTransactionSealSet(), 1);
  ZrSeal again;
  ASSERT_EQ(resource_->GetTransactionSeal(again), 0);
  EXPECT_TRUE(again == seal);
  ASSERT_EQ(Mgr()->StoreObjects(resource_.get(), object, FLAT, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(*member == seal);
  // A second store of the transaction writes the same seal again.
  *member = ZrSeal();
  ASSERT_EQ(Mgr()->StoreObjects(resource_.get(), object, FLAT, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(*member == seal);
  // The objects of the class go before its description.
  ZrObjectSpace& space = Mgr()->GetObjectSpace(resource_.get());
  ZrRef loaded;
  object->GetRef(loaded);
  ASSERT_EQ(space.Remove(loaded.id, object), 0);
  delete object;
  sealed->SetOwnHandle(nullptr);
}

class MgrConversions : public MgrObjects {
 protected:
  void SetUp() override {
    MgrObjects::SetUp();
    if (HasFatalFailure()) return;
    for (uint16_t version : {0, 1}) {
      auto* desc = new CarrierClass();
      desc->SetName(ZrString("Carrier"));
      desc->SetClassId(ZrClassId(kConverted, version));
      desc->SetLinkState(2);
      desc->SetObjectId(ZrObjId(0, kConverted, version));
      handles_[version].reset(new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, Dict()));
      desc->SetOwnHandle(handles_[version].get());
      classes_[version] = desc;
    }
    ZrClassId id(kConverted, 0);
    versions_ = new VersionBucket(classes_[1], classes_[0], Base());
    ASSERT_EQ(Mgr()->RegisterBucket(id, versions_), 0);
  }
  void TearDown() override {
    TearDownDatabase();
    for (auto& handle : handles_) handle.reset();
    MgrObjects::TearDown();
  }
  // A record of version 0 with an empty class image and properties 0x21.
  ZrRef StoreOld(uint32_t low) { return StoreRecord(low, ZrClassId(kConverted, 0), 0x21); }
  CarrierClass* classes_[2] = {nullptr, nullptr};  // owned by the handles
  std::unique_ptr<ZrMetaTypeHandle> handles_[2];
  VersionBucket* versions_ = nullptr;  // owned by the registry
};

TEST_F(MgrConversions, ALoadOfAnOlderVersionConvertsTheImageIntoTheCurrentLayout) {
  ZrRef ref = StoreOld(570);
  const ZrObjId counter = Mgr()->GetTempSurr();
  ZrObject* object = nullptr;
  ZrPtr2SurrTuple* tuple = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, &tuple, resource_.get(), 0), 0);
  auto* carrier = dynamic_cast<Carrier*>(object);
  ASSERT_NE(carrier, nullptr);
  EXPECT_EQ(carrier->value, kMarker);  // filled from the converted image
  EXPECT_EQ(classes_[1]->conversions, 1);
  EXPECT_EQ(classes_[1]->from, classes_[0]);
  EXPECT_EQ(ref.classId.version, 1);
  // The entry keeps the stored version, so that a store writes it back so.
  ASSERT_NE(tuple, nullptr);
  EXPECT_EQ(tuple->mark, 0);
  EXPECT_TRUE(Mgr()->GetTempSurr() == counter);
  // A store converts the current layout back into the stored version.
  EXPECT_EQ(Mgr()->StoreObjects(resource_.get(), object, FLAT, nullptr, nullptr, 0), 0);
  EXPECT_EQ(classes_[0]->conversions, 1);
  EXPECT_EQ(classes_[0]->from, classes_[1]);
  EXPECT_EQ(tuple->mark, 0);
  EXPECT_TRUE(Mgr()->GetTempSurr() == counter);
}

TEST_F(MgrConversions, TheConvertedImageCarriesTheNewVersionAndTheStoredProperties) {
  ZrRef ref(ZrObjId(0, 571, 0), 0, ZrClassId(kConverted, 0));
  ZrObjId id = ref.id;
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, FLAT);
  ZrRecordHeader old(ref, ZrProperties{0x21});
  buffer.WriteHeader(old);
  ASSERT_EQ(Mgr()->ConvertObject(resource_.get(), nullptr, ref, classes_[1], &buffer, 4, 0), 0);
  ZrRecordHeader header;
  buffer.SetPos(0);
  buffer.ReadHeader(header);
  EXPECT_EQ(header.GetRef().classId.version, 1);
  EXPECT_EQ(header.GetRef().id.low, 571u);
  EXPECT_EQ(header.GetProperties().flags, 0x21);
  int32_t value = 0;
  EXPECT_NE(buffer.Get(&value, kZrTypeLong, 1), 0u);
  EXPECT_EQ(value, kMarker);
}

TEST_F(MgrConversions, AFailedConversionAnswersMinus2021UnlessTheRunningModeAsksForTheClasssCode) {
  ZrRef stored = StoreOld(572);
  classes_[1]->failure = -5;
  const ZrObjId counter = Mgr()->GetTempSurr();
  ZrObject* object = nullptr;
  ZrRef ref = stored;
  EXPECT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), -2021);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);  // the failed load leaves no object
  Base()->SetRunningMode(0x0080);
  ref = stored;
  const int own = Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
  Base()->ResetRunningMode(0x0080);
  EXPECT_EQ(own, -5);
  EXPECT_TRUE(Mgr()->GetTempSurr() == counter);
}

TEST_F(MgrConversions, AnApplicationThatStopsTheConversionInterruptsIt) {
  ZrRef ref = StoreOld(573);
  ZrExcMgr* exceptions = Base()->GetExcMgr(1);
  ASSERT_NE(exceptions, nullptr);
  StoppingConversions stopping;
  ZrExceptionCallback* previous = exceptions->ChangeExceptionCallback(&stopping);
  ZrObject* object = nullptr;
  const int result = Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
  exceptions->ChangeExceptionCallback(previous);
  EXPECT_EQ(result, -2000);
  ASSERT_NE(stopping.seen.storedClass, nullptr);
  ASSERT_NE(stopping.seen.targetClass, nullptr);
  EXPECT_EQ(stopping.seen.storedClass->GetOwnClassId().version, 0);
  EXPECT_EQ(stopping.seen.targetClass->GetOwnClassId().version, 1);
  EXPECT_EQ(stopping.seen.mode, 4);
  EXPECT_EQ(stopping.seen.ref.id.low, ref.id.low);
}

TEST_F(MgrConversions, AnApplicationThatConvertsItselfFillsTheObjectOnLoadAndTheStoredVersionOnStore) {
  // A version-0 record carrying the long 41.
  ZrRef ref(ZrObjId(0, 575, 0), 0, ZrClassId(kConverted, 0));
  {
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(ref, ZrProperties{0x21});
    buffer.WriteHeader(header);
    const int32_t value = 41;
    buffer.Put(&value, kZrTypeLong, 1);
    FileTransactionManager* files = Base()->InternalTransaction();
    ASSERT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrBucket* bucket = nullptr;
    ASSERT_EQ(db_->Admin()->StoreBuffer(resource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket), 0);
    ASSERT_GE(files->Commit(nullptr, 0, 1), 0);
  }
  for (CarrierClass* cls : classes_) cls->writes = true;
  ZrExcMgr* exceptions = Base()->GetExcMgr(1);
  ASSERT_NE(exceptions, nullptr);
  OwnConversions own;
  ZrExceptionCallback* previous = exceptions->ChangeExceptionCallback(&own);
  const ZrObjId counter = Mgr()->GetTempSurr();
  // The load: the application's object is not read over from the image.
  ZrRef asked = ref;
  ZrObject* object = nullptr;
  ZrPtr2SurrTuple* tuple = nullptr;
  const int loaded = Mgr()->Get(&object, asked, Base(), nullptr, nullptr, &tuple, resource_.get(), 0);
  auto* carrier = dynamic_cast<Carrier*>(object);
  int stored = -1;
  if (carrier != nullptr) stored = Mgr()->StoreObjects(resource_.get(), object, FLAT, nullptr, nullptr, 0);
  // Read again: the stored version-0 image holds what the application
  // wrote into the object of that version.
  int32_t reread = 0;
  if (carrier != nullptr) {
    EXPECT_EQ(carrier->value, 42);
    ASSERT_EQ(Mgr()->GetObjectSpace(resource_.get()).Remove(ref.id, object), 0);
    delete object;
    ZrRef again = ref;
    ZrObject* second = nullptr;
    EXPECT_EQ(Mgr()->Get(&second, again, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
    if (auto* back = dynamic_cast<Carrier*>(second)) reread = back->value;
  }
  exceptions->ChangeExceptionCallback(previous);
  ASSERT_EQ(loaded, 0);
  ASSERT_NE(carrier, nullptr);
  EXPECT_EQ(asked.classId.version, 1);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(reread, 44);  // 41 + 1 loaded, + 1 stored back as version 0, + 1 loaded again
  EXPECT_EQ(own.calls, 3);
  // The old object carries the reference's id while the application sees it.
  EXPECT_EQ(own.oldIds, std::vector<uint32_t>({575, 575, 575}));
  EXPECT_EQ(own.modes, std::vector<int32_t>({4, 2, 4}));
  // The helpers are gone and the counter is back.
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 1u);
  EXPECT_TRUE(Mgr()->GetTempSurr() == counter);
  // A failing application fails the load and leaves nothing.
  TearDownObjects();
  own.answer = -9;
  previous = exceptions->ChangeExceptionCallback(&own);
  ZrRef failing = ref;
  ZrObject* none = nullptr;
  const int failed = Mgr()->Get(&none, failing, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
  exceptions->ChangeExceptionCallback(previous);
  EXPECT_EQ(failed, -9);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
  EXPECT_TRUE(Mgr()->GetTempSurr() == counter);
}

TEST_F(MgrObjects, TransactionSealsAreFreshSurrogates) {
  ZrSeal first;
  ZrSeal second;
  ASSERT_EQ(Mgr()->GetTransactionSeal(first), 0);
  ASSERT_EQ(Mgr()->GetTransactionSeal(second), 0);
  EXPECT_FALSE(first == ZrSeal());
  EXPECT_FALSE(first == second);
}

TEST_F(MgrObjects, ADropOfAnObjectNotInMemoryAndAConversionWithoutBufferChangeNothing) {
  ZrRef ref = StoreRecord(800);
  ZrObject* found = nullptr;
  EXPECT_EQ(Mgr()->Drop(ref, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(resource_.get(), ref.id, 0, found), 0);
  EXPECT_EQ(Mgr()->LinkClassDict(nullptr), 0);  // the base has no current resource
  // A conversion needs a class and a buffer.
  ZrPersClassBuffer* buffer = nullptr;
  EXPECT_EQ(Mgr()->ConvertObject(resource_.get(), nullptr, ref, cls_, buffer, 4, 0), -2002);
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

namespace {

// The administration actions dispatched while it is registered.
class ActionListener : public ZrEventListener {
 public:
  explicit ActionListener(std::shared_ptr<std::vector<uint16_t>> seen) : seen_(std::move(seen)) {}
  int Notify(const ZrEvent* event) override {
    if (auto* reorg = dynamic_cast<const ZrReorgActionEvent*>(event))
      seen_->push_back(static_cast<ZrReorgLoggable*>(reorg->GetLoggable())->action);
    return 0;
  }

 private:
  std::shared_ptr<std::vector<uint16_t>> seen_;
};

// Records the progress it is told and answers `answer` from the given call.
class ProgressRecorder : public ZrActionCallback {
 public:
  int ActionPending(int count) override {
    percents.push_back(count);
    if (probe) probe();
    return static_cast<int>(percents.size()) >= stopAt && stopAt > 0 ? 1 : 0;
  }
  std::vector<int> percents;
  int stopAt = 0;
  std::function<void()> probe;  // called at each report
};

}  // namespace

class MgrConvertClass : public MgrConversions {
 protected:
  void SetUp() override {
    MgrConversions::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(db_->Admin()->GetDispatcher()->RegisterListener(0xF, ZR_FAMILY_REORG_ACTION, new ActionListener(actions_)),
              0);
    exceptions_ = Base()->GetExcMgr(1);
    ASSERT_NE(exceptions_, nullptr);
    previous_ = exceptions_->ChangeActionCallback(&progress_);
  }
  void TearDown() override {
    if (exceptions_ != nullptr) exceptions_->ChangeActionCallback(previous_);
    MgrConversions::TearDown();
  }
  std::shared_ptr<std::vector<uint16_t>> actions_ = std::make_shared<std::vector<uint16_t>>();
  ProgressRecorder progress_;
  ZrExcMgr* exceptions_ = nullptr;
  ZrActionCallback* previous_ = nullptr;
};

TEST_F(MgrConvertClass, TwoClassNumbersAreRefusedAndAnEmptyExtentOnlyStarts) {
  EXPECT_EQ(Mgr()->ConvertClass(cls_, classes_[1], 1), -2021);
  EXPECT_TRUE(actions_->empty());
  EXPECT_EQ(Mgr()->ConvertClass(classes_[0], classes_[1], 1), 0);
  EXPECT_EQ(*actions_, std::vector<uint16_t>({11}));
  EXPECT_TRUE(progress_.percents.empty());
}

TEST_F(MgrConvertClass, EveryOlderObjectIsLoadedAndStoredWithProgress) {
  versions_->extent = {StoreOld(701), StoreOld(702), StoreRecord(703, ZrClassId(kConverted, 1))};
  // The run loads and stores through the base's current resource.
  ADAM* file = db_->Switch()->GetDataFile();
  ZrTransaction transaction;
  ASSERT_EQ(transaction.AttachResource(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize()))), 0);
  ZrTransaction* previous = Base()->SetDefaultTransaction(&transaction);
  const int result = Mgr()->ConvertClass(classes_[0], classes_[1], 1);
  Base()->SetDefaultTransaction(previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(classes_[1]->conversions, 2);  // the one in the current version is skipped
  EXPECT_EQ(progress_.percents, std::vector<int>({0, 33, 66, 100}));
  EXPECT_EQ(*actions_, std::vector<uint16_t>({11, 12}));
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);  // the loaded objects are gone again
}

// An object that the application holds in memory stays there through the
// run, with the links it had: the run's load of it is given back.
TEST_F(MgrConvertClass, AnObjectHeldInMemoryKeepsItsLinksThroughTheRun) {
  ZrRef ref = StoreOld(705);
  versions_->extent = {ref};
  ADAM* file = db_->Switch()->GetDataFile();
  ZrTransaction transaction;
  ASSERT_EQ(transaction.AttachResource(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize()))), 0);
  ZrTransaction* previous = Base()->SetDefaultTransaction(&transaction);
  ZrObject* held = nullptr;
  ASSERT_EQ(Mgr()->Get(&held, ref, Base(), nullptr, nullptr, nullptr, Base()->CurrentTransactionResource(), 0), 0);
  ASSERT_NE(held, nullptr);
  const uint32_t links = held->GetLinkCount();
  const int result = Mgr()->ConvertClass(classes_[0], classes_[1], 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(held->GetLinkCount(), links);
  ZrObject* again = nullptr;
  ZrRef same = ref;
  EXPECT_EQ(Mgr()->Get(&again, same, Base(), nullptr, nullptr, nullptr, Base()->CurrentTransactionResource(), 0), 0);
  EXPECT_EQ(again, held);  // still the application's object
  ZrRef loaded;
  held->GetRef(loaded);
  ZrObject* out = held;
  EXPECT_EQ(Mgr()->GetObjectSpace(Base()->CurrentTransactionResource()).Remove(loaded.id, out), 0);
  delete held;
  Base()->SetDefaultTransaction(previous);
}

TEST_F(MgrConvertClass, AProgressAnswerStopsTheRunWithMinus2000) {
  versions_->extent = {StoreOld(711), StoreOld(712)};
  progress_.stopAt = 1;
  EXPECT_EQ(Mgr()->ConvertClass(classes_[0], classes_[1], 1), -2000);
  EXPECT_EQ(classes_[1]->conversions, 0);  // stopped before the first object
  EXPECT_EQ(progress_.percents, std::vector<int>({0}));
  EXPECT_EQ(*actions_, std::vector<uint16_t>({11, 13}));
}

TEST_F(MgrConvertClass, TransferEntryChecksAndTheWorkerWithoutBucket) {
  ZrFootPrintList* prints = nullptr;
  ZrObject loose;
  EXPECT_EQ(Mgr()->TransferObjects(&loose, FLAT, prints, ZR_TRANSFER_CHECK_OUT, nullptr, nullptr), -2017);
  ZrRef ref = StoreRecord(720);
  ZrObject* object = nullptr;
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  EXPECT_EQ(Mgr()->TransferObjects(object, FLAT, prints, 0, nullptr, nullptr), 0);  // already this database's
  // The worker needs the bucket of the object's class (here the base
  // class, which has none).
  EXPECT_EQ(Mgr()->StoreTransferredObject(resource_.get(), object, nullptr, FLAT, prints, 0, nullptr, nullptr), -2090);
}

namespace {

// Keeps the information records it is given.
class InformationTaker : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    texts.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    codes.push_back(information.code);
    return 0;
  }
  std::vector<std::string> texts;
  std::vector<int> codes;
};

}  // namespace

TEST_F(MgrConvertClass, AnObjectThatFailsIsReportedAndEndsTheRun) {
  versions_->extent = {StoreOld(731), StoreOld(732)};
  classes_[1]->failure = -5;
  InformationTaker taker;
  ZrExceptionCallback* previous = exceptions_->ChangeExceptionCallback(&taker);
  ADAM* file = db_->Switch()->GetDataFile();
  ZrTransaction transaction;
  ASSERT_EQ(transaction.AttachResource(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize()))), 0);
  ZrTransaction* before = Base()->SetDefaultTransaction(&transaction);
  const int result = Mgr()->ConvertClass(classes_[0], classes_[1], 1);
  Base()->SetDefaultTransaction(before);
  exceptions_->ChangeExceptionCallback(previous);
  EXPECT_EQ(result, -2021);
  EXPECT_EQ(classes_[1]->conversions, 1);  // the second object is not tried
  ASSERT_EQ(taker.texts.size(), 1u);
  EXPECT_EQ(taker.texts[0].rfind("could not convert object : ", 0), 0u) << taker.texts[0];
  EXPECT_GT(taker.texts[0].size(), std::string("could not convert object : ").size());
  EXPECT_EQ(taker.codes[0], -2021);
  EXPECT_EQ(*actions_, std::vector<uint16_t>({11, 13}));
}

namespace {

constexpr uint16_t kDerived = 134;

// The extent of one class identifier.
class ClassIdExtent : public ZrAllSet {
 public:
  ClassIdExtent(ZrBase* base, const ZrClassId& id) : ZrAllSet(base, nullptr), identifier_(id.version, id.number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return identifier_; }

 private:
  ZrClassIdentifier identifier_;
};

// Publishes a configuration with "adminCacheSize" for a scope and puts the
// one before it back.
class CacheSizeConfig {
 public:
  explicit CacheSizeConfig(const char* kilobytes) : previous_(DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))) {
    config_.Set("", "adminCacheSize", kilobytes);
    DefaultConfig(&config_);
  }
  ~CacheSizeConfig() { DefaultConfig(previous_); }

 private:
  TestConfig config_;
  ZrConfigLookup* previous_;
};

}  // namespace

// The bucket's own conversion of an extent, over the records of the local
// database: the registry's Convert hands it the old class's extent.
class BucketConvertClass : public MgrConvertClass {
 protected:
  void SetUp() override {
    MgrConvertClass::SetUp();
    if (HasFatalFailure()) return;
    previousCallback_ = exceptions_->ChangeExceptionCallback(&taker_);
    ADAM* file = db_->Switch()->GetDataFile();
    transaction_.reset(new ZrTransaction());
    ASSERT_EQ(transaction_->AttachResource(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize()))),
              0);
    previousTransaction_ = Base()->SetDefaultTransaction(transaction_.get());
    files_ = Base()->InternalTransaction();
    ASSERT_NE(files_, nullptr);
  }
  void TearDown() override {
    // The callbacks go back before the database closes.
    if (exceptions_ != nullptr) {
      exceptions_->ChangeExceptionCallback(previousCallback_);
      exceptions_->ChangeActionCallback(previous_);
      exceptions_ = nullptr;
    }
    EndTransaction();
    TearDownDatabase();
    derivedHandle_.reset();
    MgrConvertClass::TearDown();
  }
  // A class of another number (derived from the converted one) with a
  // bucket of its own; its records are in its only version.
  void AddDerivedClass() {
    auto* desc = new ThingClass();
    desc->SetName(ZrString("Derived"));
    desc->SetClassId(ZrClassId(kDerived, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, kDerived, 0));
    derivedHandle_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, Dict()));
    desc->SetOwnHandle(derivedHandle_.get());
    ZrClassId id(kDerived, 0);
    ASSERT_EQ(Mgr()->RegisterBucket(id, new ListBucket(desc, Base())), 0);
  }
  // The class version and the first long of a stored record, read through
  // the administration. The records carry properties 0x21, whose bit 0x1
  // marks a persistent lock; the inspection does not take it.
  std::pair<uint16_t, int32_t> Stored(ZrRef ref) {
    ZrPersClassBuffer* buffer = new ZrPersClassBuffer(resource_.get(), FLAT);
    ZrBucket* bucket = nullptr;
    EXPECT_GE(db_->Admin()->GetBuf(resource_.get(), buffer, ref, nullptr, nullptr, 4, 0, nullptr, 0, nullptr, nullptr,
                                   nullptr, nullptr, 0x400u | ZrLocalAdmin::kReadNoPersistentLock, bucket, nullptr),
              0);
    ZrRecordHeader header;
    buffer->SetPos(0);
    buffer->ReadHeader(header);
    int32_t value = 0;
    if (buffer->Get(&value, kZrTypeLong, 1) == 0) value = 0;
    delete buffer;
    return {header.classVersion, value};
  }
  std::vector<std::string> Texts() const { return taker_.texts; }
  // The run's transaction goes before the database closes.
  void EndTransaction() {
    if (db_ != nullptr && transaction_ != nullptr) Base()->SetDefaultTransaction(previousTransaction_);
    transaction_.reset();
  }

  InformationTaker taker_;
  ZrExceptionCallback* previousCallback_ = nullptr;
  std::unique_ptr<ZrTransaction> transaction_;
  ZrTransaction* previousTransaction_ = nullptr;
  FileTransactionManager* files_ = nullptr;
  std::unique_ptr<ZrMetaTypeHandle> derivedHandle_;
};

TEST_F(BucketConvertClass, AnEmptyExtentReportsTheCacheAndConvertsNothing) {
  EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>({"Cache of : 16384KB used"}));
  EXPECT_EQ(*actions_, std::vector<uint16_t>({11, 12}));
  EXPECT_EQ(progress_.percents, std::vector<int>({100}));  // only the closing report
  EXPECT_EQ(classes_[1]->conversions, 0);
  EXPECT_EQ(files_->GetTransactionLevel(), 0);  // no outer transaction left open
  // Without extent; an extent of a class the bucket has no description of.
  EXPECT_EQ(versions_->ConvertClass(nullptr), -2002);
  ClassIdExtent converted(Base(), ZrClassId(kConverted, 0));
  EXPECT_EQ(bucket_->ConvertClass(&converted), -2003);
  EXPECT_EQ(Texts().size(), 1u);  // nothing reported for the refusals
}

TEST_F(BucketConvertClass, OlderObjectsAreConvertedInNestedTransactionsOfTheOuterOne) {
  AddDerivedClass();
  if (HasFatalFailure()) return;
  const ZrRef first = StoreOld(701);
  const ZrRef second = StoreOld(702);
  const ZrRef current = StoreRecord(703, ZrClassId(kConverted, 1));
  const ZrRef derived = StoreRecord(704, ZrClassId(kDerived, 0));
  versions_->extent = {first, second, current, derived};
  std::vector<int> levels;
  progress_.probe = [&] { levels.push_back(files_->GetTransactionLevel()); };
  EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), 0);
  EXPECT_EQ(classes_[1]->conversions, 2);
  EXPECT_EQ(classes_[1]->from, classes_[0]);
  EXPECT_EQ(progress_.percents, std::vector<int>({0, 25, 50, 75, 100}));
  // Between the objects the outer transaction stands; it is committed at the end.
  EXPECT_EQ(levels, std::vector<int>({1, 1, 1, 1, 0}));
  EXPECT_EQ(Texts(), std::vector<std::string>({"Cache of : 16384KB used", "Number of Objects : 4",
                                               "Number of converted Objects : 2"}));
  EXPECT_EQ(*actions_, std::vector<uint16_t>({11, 12}));
  EXPECT_EQ(Stored(first), std::make_pair(uint16_t{1}, kMarker));
  EXPECT_EQ(Stored(second), std::make_pair(uint16_t{1}, kMarker));
  EXPECT_EQ(Stored(current).first, 1);
  EXPECT_EQ(Stored(derived).first, 0);  // the derived class's only version is left alone
  // A second run finds nothing to convert.
  taker_.texts.clear();
  EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), 0);
  EXPECT_EQ(classes_[1]->conversions, 2);
}

// An object in the layout of one version of the class (one made before a
// newer version came keeps the older one) is written by the class of that
// version, whichever version is current, and its record names it.
TEST_F(BucketConvertClass, AnObjectIsWrittenByTheClassOfTheVersionItsEntryNames) {
  for (auto* cls : classes_) cls->writes = true;
  for (const uint16_t version : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(version);
    const int before[2] = {classes_[0]->stored, classes_[1]->stored};
    ZrPtr2SurrTuple* none = nullptr;
    auto* carrier = new Carrier(nullptr, nullptr, none);
    carrier->value = 40 + version;
    ZrObjId id;
    ASSERT_EQ(Mgr()->AssignObjectId(resource_.get(), carrier, id), 0);
    carrier->SetObjectId(id);
    ZrPtr2SurrTuple* entry = nullptr;
    int found = 0;
    Mgr()->GetObjectSpace(resource_.get()).nts_IsInList(id, entry, found);
    ASSERT_NE(entry, nullptr);
    entry->handle = handles_[version].get();
    EXPECT_EQ(Mgr()->StoreObjects(resource_.get(), carrier, FLAT, nullptr, nullptr, 0), 0);
    EXPECT_EQ(classes_[version]->stored - before[version], 1);
    EXPECT_EQ(classes_[1 - version]->stored - before[1 - version], 0);
    EXPECT_EQ(classes_[0]->conversions + classes_[1]->conversions, 0);  // written as it is
    EXPECT_EQ(Stored(ZrRef(id, 0, ZrClassId(kConverted, version))), std::make_pair(version, int32_t{40 + version}));
    ZrObject* out = carrier;
    EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).Remove(id, out), 0);
    delete carrier;
  }
}

TEST_F(BucketConvertClass, CacheSizeZeroConvertsEachObjectInItsOwnTransaction) {
  CacheSizeConfig config("0");
  versions_->extent = {StoreOld(711), StoreOld(712)};
  std::vector<int> levels;
  progress_.probe = [&] { levels.push_back(files_->GetTransactionLevel()); };
  EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), 0);
  EXPECT_EQ(levels, std::vector<int>({0, 0, 0}));
  EXPECT_EQ(classes_[1]->conversions, 2);
  EXPECT_EQ(Texts(), std::vector<std::string>({"Cache of : 0KB used", "Number of Objects : 2",
                                               "Number of converted Objects : 2"}));
  EXPECT_EQ(Stored(versions_->extent[1]), std::make_pair(uint16_t{1}, kMarker));
}

// The byte limit is the setting times 1024 in 64 bits: 4194304 KB is 2^32
// bytes, which 32 bits would make a limit of 0 and commit after every
// object. The storage cache seen at each progress report grows under the
// large limit and falls again under a limit of 1 KB.
TEST_F(BucketConvertClass, TheOuterTransactionIsCommittedPastTheByteLimit) {
  const struct {
    const char* kilobytes;
    bool committedBetween;
  } cases[] = {{"4194304", false}, {"1", true}};
  uint32_t low = 721;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kilobytes);
    CacheSizeConfig config(c.kilobytes);
    versions_->extent.clear();
    for (int i = 0; i < 10; ++i) versions_->extent.push_back(StoreOld(low++));
    std::vector<uint32_t> cached;
    progress_.percents.clear();
    progress_.probe = [&] { cached.push_back(files_->MemoryInUse(1, 0)); };
    EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), 0);
    ASSERT_EQ(cached.size(), 11u);
    EXPECT_EQ(cached[0], 0u);
    EXPECT_EQ(cached[10], 0u);  // the final commit
    bool fell = false;
    for (size_t i = 2; i < 10; ++i) fell = fell || cached[i] < cached[i - 1];
    EXPECT_EQ(fell, c.committedBetween);
    if (!c.committedBetween) {
      EXPECT_GT(cached[1], 0u);
      EXPECT_GT(cached[9], cached[1]);
      EXPECT_GT(cached[9], 1024u);
    } else {
      // Committed past the limit, not after every object.
      EXPECT_NE(std::count(cached.begin() + 1, cached.begin() + 10, 0u), 9);
    }
    for (const ZrRef& ref : versions_->extent) EXPECT_EQ(Stored(ref).first, 1);
  }
}

TEST_F(BucketConvertClass, FailuresAreReportedAndCountedAndTheWalkGoesOn) {
  const ZrRef failing = StoreOld(731);
  const ZrRef converted = StoreOld(732);
  versions_->extent = {failing, converted};
  classes_[1]->failFirst = 1;
  EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), 0);
  EXPECT_EQ(classes_[1]->conversions, 2);
  // No report after a failed step: the 50 % of the second object is skipped.
  EXPECT_EQ(progress_.percents, std::vector<int>({0, 100}));
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Cache of : 16384KB used");
  EXPECT_EQ(texts[1].rfind("could not convert object : ", 0), 0u) << texts[1];
  EXPECT_GT(texts[1].size(), std::string("could not convert object : ").size());
  EXPECT_EQ(taker_.codes[1], -2021);
  EXPECT_EQ(texts[2], "Number of Objects : 2");
  EXPECT_EQ(texts[3], "Number of converted Objects : 1");
  EXPECT_EQ(texts[4], "Number of Object conversion failures : 1");
  EXPECT_EQ(Stored(failing).first, 0);  // left as it was
  EXPECT_EQ(Stored(converted), std::make_pair(uint16_t{1}, kMarker));
  // With running-mode bit 0x80 the class's own code is reported.
  classes_[1]->failFirst = 1;
  taker_.codes.clear();
  Base()->SetRunningMode(0x0080);
  EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), 0);
  Base()->ResetRunningMode(0x0080);
  ASSERT_GE(taker_.codes.size(), 2u);
  EXPECT_EQ(taker_.codes[1], -5);
}

TEST_F(BucketConvertClass, AProgressStopAtHalfLeavesTheFirstHalfConverted) {
  const std::vector<ZrRef> refs = {StoreOld(741), StoreOld(742), StoreOld(743), StoreOld(744)};
  versions_->extent = refs;
  progress_.stopAt = 3;  // 0, 25, then 50 stops
  EXPECT_EQ(Mgr()->Convert(classes_[0], classes_[1]), -2000);
  EXPECT_EQ(progress_.percents, std::vector<int>({0, 25, 50}));
  EXPECT_EQ(classes_[1]->conversions, 2);
  EXPECT_EQ(files_->GetTransactionLevel(), 0);
  EXPECT_EQ(*actions_, std::vector<uint16_t>({11, 13}));
  EXPECT_EQ(Texts(), std::vector<std::string>({"Cache of : 16384KB used", "Number of Objects : 2",
                                               "Number of converted Objects : 2"}));
  // The database closed and opened again in another process holds the
  // first half converted.
  EndTransaction();
  exceptions_->ChangeExceptionCallback(previousCallback_);
  exceptions_->ChangeActionCallback(previous_);
  exceptions_ = nullptr;
  TearDownDatabase();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    ZrClassId id(kConverted, 0);
    if (db_->Open(Dict(), 0) == 0 && Mgr()->RegisterBucket(id, new VersionBucket(classes_[1], classes_[0], Base())) == 0) {
      ADAM* file = db_->Switch()->GetDataFile();
      resource_.reset(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
      std::vector<uint16_t> versions;
      for (const ZrRef& ref : refs) versions.push_back(Stored(ref).first);
      code = versions == std::vector<uint16_t>({1, 1, 0, 0}) ? 0 : 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(BucketConvertClass, AStoppedServiceEndsTheWalk) {
  versions_->extent = {StoreOld(761), StoreOld(762)};
  // The service stop cannot be undone: in a child.
  EXPECT_EXIT(
      {
        StopZARN_Service();
        const int result = Mgr()->Convert(classes_[0], classes_[1]);
        std::_Exit(result == -2000 && classes_[1]->conversions == 0 && progress_.percents == std::vector<int>({0}) ? 0
                                                                                                                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BucketConvertClass, ConvertObjectLeavesTheNewestAndForeignReferencesAlone) {
  ZrRef ref = StoreOld(751);
  EXPECT_EQ(versions_->ConvertObject(resource_.get(), ref, classes_[1]), 0);
  EXPECT_EQ(classes_[1]->conversions, 0);
  EXPECT_EQ(Stored(ref).first, 0);
  ZrRef foreign = ref;
  foreign.database = 3;
  EXPECT_EQ(versions_->ConvertObject(resource_.get(), foreign, classes_[0]), -2201);
  EXPECT_EQ(classes_[1]->conversions, 0);
  // Seen with the old description the object is converted and stored.
  EXPECT_EQ(versions_->ConvertObject(resource_.get(), ref, classes_[0]), 0);
  EXPECT_EQ(ref.classId.version, 1);
  EXPECT_EQ(Stored(ref), std::make_pair(uint16_t{1}, kMarker));
}

// Check-out through the bucket: the object locked for the current
// transaction, and released again for every footprint of a list.
namespace {

constexpr uint16_t kFootPrint = 99;

// The foot-print class of the test: its records carry the new place as
// three longs (object number, database, class number).
class FootPrintClass : public ThingClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    ++made;
    return static_cast<ZrObject*>(new ZrPersistentFootPrint(base, id, tuple));
  }
  int LoadData(void* instance, ZrBuffer* buffer, int, unsigned long) override {
    int32_t words[3] = {0, 0, 0};
    if (buffer->Get(words, kZrTypeLong, 3) == 0) return -2025;
    auto* print = static_cast<ZrPersistentFootPrint*>(static_cast<ZrObject*>(instance));
    print->newRef = ZrRef(ZrObjId(0, static_cast<uint32_t>(words[0]), 0), static_cast<uint16_t>(words[1]),
                          ZrClassId(static_cast<uint16_t>(words[2]), 0));
    return 0;
  }
};

class MovedObjects : public MgrObjects {
 protected:
  void SetUp() override {
    MgrObjects::SetUp();
    if (HasFatalFailure()) return;
    auto* desc = new FootPrintClass();
    desc->SetName(ZrString("ZrPersistentFootPrint"));
    desc->SetClassId(ZrClassId(kFootPrint, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, kFootPrint, 0));
    printHandle_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, Dict()));
    desc->SetOwnHandle(printHandle_.get());
    prints_ = desc;
    ZrClassId id(kFootPrint, 0);
    ASSERT_EQ(Mgr()->RegisterBucket(id, new ListBucket(desc, Base())), 0);
  }
  void TearDown() override {
    TearDownDatabase();
    printHandle_.reset();
    MgrObjects::TearDown();
  }
  // The record at `low` becomes a foot print naming `target`; the returned
  // reference is the old one (of class Thing).
  ZrRef LeaveFootPrint(uint32_t low, const ZrRef& target) {
    ZrRef old(ZrObjId(0, low, 0), 0, ZrClassId(kThing, 0));
    ZrRef print(ZrObjId(0, low, 0), 0, ZrClassId(kFootPrint, 0));
    ZrObjId id = print.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(print, ZrProperties{0});
    buffer.WriteHeader(header);
    const int32_t words[3] = {static_cast<int32_t>(target.id.low), static_cast<int32_t>(target.database),
                              static_cast<int32_t>(target.classId.number)};
    buffer.Put(words, kZrTypeLong, 3);
    FileTransactionManager* files = Base()->InternalTransaction();
    EXPECT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrBucket* bucket = nullptr;
    EXPECT_EQ(db_->Admin()->StoreBuffer(resource_.get(), &buffer, print, nullptr, nullptr, 0, 0, bucket), 0);
    EXPECT_GE(files->Commit(nullptr, 0, 1), 0);
    return old;
  }

  std::unique_ptr<ZrMetaTypeHandle> printHandle_;
  FootPrintClass* prints_ = nullptr;  // owned by its handle
};

}  // namespace

TEST_F(MovedObjects, AGetOfAMovedObjectAnswersMinus2204AndTheReferenceNamesItsNewPlace) {
  ZrRef target(ZrObjId(0, 1850, 0), 3, ZrClassId(kThing, 0));
  ZrRef ref = LeaveFootPrint(850, target);
  ZrObject* object = reinterpret_cast<ZrObject*>(0x1);
  ZrPtr2SurrTuple* tuple = reinterpret_cast<ZrPtr2SurrTuple*>(0x1);
  EXPECT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, &tuple, resource_.get(), 0), -2204);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(tuple, nullptr);
  EXPECT_EQ(ref.id.low, 1850u);
  EXPECT_EQ(ref.database, 3u);
  EXPECT_EQ(ref.classId.number, kThing);
  // The foot print was made for the load and is gone again.
  EXPECT_EQ(prints_->made, 1);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
  // A watch is not bound to the foot print.
  ZrCallbackMgr* watches = GetWatches();
  const uint32_t before = watches != nullptr ? watches->GetNum() : 0;
  ZrRef again(ZrObjId(0, 850, 0), 0, ZrClassId(kThing, 0));
  ZrWatchSpec watch(1, FLAT);
  EXPECT_EQ(Mgr()->Get(&object, again, Base(), nullptr, &watch, nullptr, resource_.get(), 0), -2204);
  EXPECT_EQ(watches != nullptr ? watches->GetNum() : 0, before);
  EXPECT_EQ(again.id.low, 1850u);
}

TEST_F(MovedObjects, QueryExtentFollowsAFootPrintInItsSlotAndLoadsTheOthers) {
  ZrRef kept = StoreRecord(861);
  ZrRef target(ZrObjId(0, 1862, 0), 0, ZrClassId(kThing, 0));
  ZrRef refs[3] = {kept, LeaveFootPrint(862, target), StoreRecord(863)};
  ZrObject* objects[3] = {};
  int results[3] = {1, 1, 1};
  EXPECT_EQ(Mgr()->QueryExtent(Base(), 3, refs, objects, results, nullptr, nullptr, nullptr, nullptr,
                               resource_.get()),
            0);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], -2204);
  EXPECT_EQ(results[2], 0);
  EXPECT_NE(objects[0], nullptr);
  EXPECT_EQ(objects[1], nullptr);
  EXPECT_NE(objects[2], nullptr);
  EXPECT_EQ(refs[1].id.low, 1862u);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 2u);
}

class BucketCheckOut : public MgrObjects {
 protected:
  void SetUp() override {
    MgrObjects::SetUp();
    if (HasFatalFailure()) return;
    ADAM* file = db_->Switch()->GetDataFile();
    for (auto& transaction : transactions_) {
      transaction.reset(new ZrTransaction());
      ASSERT_EQ(transaction->AttachResource(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize()))),
                0);
    }
    previous_ = Base()->SetDefaultTransaction(transactions_[0].get());
  }
  void TearDown() override {
    if (db_ != nullptr) Base()->SetDefaultTransaction(previous_);
    for (auto& transaction : transactions_) transaction.reset();
    TearDownDatabase();
    lockedHandle_.reset();
    MgrObjects::TearDown();
  }
  // The locks the object manager holds on the object.
  std::vector<std::pair<uint16_t, int16_t>> Locks(const ZrRef& ref) {
    std::vector<std::pair<uint16_t, int16_t>> locks;
    ZrObjectDesc* desc = nullptr;
    if (db_->Admin()->GetObjMgr()->FindDescriptor(ref, desc) != 0 || desc == nullptr) return locks;
    for (const ZrLockListEntry* entry : desc->GetLocks()) {
      EXPECT_EQ(entry->owner, transactions_[0].get());
      locks.emplace_back(entry->mode, entry->user);
    }
    return locks;
  }
  // A lock asked for by the second transaction.
  int LockFromOther(ZrRef ref, unsigned short mode) {
    Base()->SetDefaultTransaction(transactions_[1].get());
    ZrLockSpec lock(mode, FLAT);
    const int result = db_->Admin()->LockWatch(ref, &lock, nullptr);
    if (result >= 0) db_->Admin()->UnlockWatch(ref, &lock, nullptr, nullptr);
    Base()->SetDefaultTransaction(transactions_[0].get());
    return result;
  }

  std::unique_ptr<ZrTransaction> transactions_[2];
  ZrTransaction* previous_ = nullptr;
  std::unique_ptr<ZrMetaTypeHandle> lockedHandle_;  // goes after the database
};

TEST_F(BucketCheckOut, AnObjectIsLockedUntilItsFootprintIsUnchecked) {
  ZrRef first = StoreRecord(801);
  ZrRef second = StoreRecord(802);
  const ZrLockSpec exclusive(WRITEvWRITE, FLAT);
  EXPECT_EQ(bucket_->CheckOutObject(first, &exclusive, ZrString("workspace")), 0);
  EXPECT_EQ(bucket_->CheckOutObject(second, &exclusive, ZrString("workspace")), 0);
  using LockList = std::vector<std::pair<uint16_t, int16_t>>;
  EXPECT_EQ(Locks(first), LockList({{WRITEvWRITE, -3}}));
  EXPECT_EQ(LockFromOther(first, WRITEvWRITE), -2041);
  ZrFootPrintList prints;
  ASSERT_EQ(prints.Append(ZrFootPrint(first, ZrRef(ZrObjId(0, 901, 0), 0, first.classId))), 0);
  ASSERT_EQ(prints.Append(ZrFootPrint(second, ZrRef(ZrObjId(0, 902, 0), 0, second.classId))), 0);
  EXPECT_EQ(bucket_->UnCheck(&prints, &exclusive, nullptr), 0);
  EXPECT_TRUE(Locks(first).empty());
  EXPECT_TRUE(Locks(second).empty());
  EXPECT_EQ(LockFromOther(first, WRITEvWRITE), 0);
  // A lock of another transaction refuses the check-out.
  Base()->SetDefaultTransaction(transactions_[1].get());
  ZrLockSpec write(READvWRITE, FLAT);
  ASSERT_EQ(db_->Admin()->LockWatch(second, &write, nullptr), 0);
  Base()->SetDefaultTransaction(transactions_[0].get());
  EXPECT_EQ(bucket_->CheckOutObject(second, &exclusive, ZrString("workspace")), -2041);
  // Without a lock request nothing is done.
  EXPECT_EQ(bucket_->CheckOutObject(first, nullptr, ZrString("workspace")), -2002);
  EXPECT_EQ(bucket_->UnCheck(&prints, nullptr, nullptr), -2002);
  // A resource that needs authorisation checks out for the user -4 (its
  // rights allow the lock).
  struct AllRights : ZrClassRightsLoader {
    AllRights() : previous(ZrSetClassRightsLoader(this)) {}
    ~AllRights() override { ZrSetClassRightsLoader(previous); }
    int Load(ZrTransactionResource*, ZrLocalBucket*, ZrClassAccessEntry& entry) override {
      entry.right = ZR_ACCESS_LOAD | ZR_ACCESS_STORE | ZR_ACCESS_DELETE;
      return 0;
    }
    ZrClassRightsLoader* previous;
  } rights;
  ZrRef third = StoreRecord(803);
  const uint16_t flags = db_->Admin()->GetFlags();
  db_->Admin()->SetFlags(static_cast<uint16_t>(flags | ZR_ADMIN_AUTHORIZATION));
  EXPECT_EQ(bucket_->CheckOutObject(third, &exclusive, ZrString("workspace")), 0);
  EXPECT_EQ(Locks(third), LockList({{WRITEvWRITE, -4}}));
  ZrFootPrintList thirds;
  ASSERT_EQ(thirds.Append(ZrFootPrint(third, third)), 0);
  EXPECT_EQ(bucket_->UnCheck(&thirds, &exclusive, nullptr), 0);
  EXPECT_TRUE(Locks(third).empty());
  db_->Admin()->SetFlags(flags);
}

TEST_F(BucketCheckOut, TheRegistryLocksChecksInAndMovesThroughTheBucketOfTheClass) {
  ZrRef first = StoreRecord(841);
  ZrRef second = StoreRecord(842);
  ZrString workspace("workspace");
  EXPECT_EQ(Mgr()->LockObject(first, FLAT, WRITEvWRITE, &workspace), 0);
  EXPECT_EQ(Mgr()->LockObject(second, FLAT, WRITEvWRITE, nullptr), 0);
  using LockList = std::vector<std::pair<uint16_t, int16_t>>;
  EXPECT_EQ(Locks(first), LockList({{WRITEvWRITE, -3}}));
  EXPECT_EQ(Locks(second), LockList({{WRITEvWRITE, -3}}));
  EXPECT_EQ(LockFromOther(first, WRITEvWRITE), -2041);
  // A class without a bucket cannot be locked.
  const ZrRef unknown(ZrObjId(0, 843, 0), 0, ZrClassId(140, 0));
  EXPECT_EQ(Mgr()->LockObject(unknown, FLAT, WRITEvWRITE, &workspace), -2090);
  // The check-in releases the locks of the whole list.
  ZrFootPrintList prints;
  ASSERT_EQ(prints.Append(ZrFootPrint(first, first)), 0);
  ASSERT_EQ(prints.Append(ZrFootPrint(second, second)), 0);
  EXPECT_EQ(Mgr()->CheckInObjects(&prints, FLAT, WRITEvWRITE, nullptr), 0);
  EXPECT_TRUE(Locks(first).empty());
  EXPECT_TRUE(Locks(second).empty());
  EXPECT_EQ(LockFromOther(first, WRITEvWRITE), 0);
  ZrFootPrintList empty;
  EXPECT_EQ(Mgr()->CheckInObjects(&empty, FLAT, WRITEvWRITE, nullptr), 0);
  EXPECT_EQ(Mgr()->CheckInObjects(nullptr, FLAT, WRITEvWRITE, nullptr), 0);
  ZrFootPrintList unknowns;
  ASSERT_EQ(unknowns.Append(ZrFootPrint(unknown, unknown)), 0);
  EXPECT_EQ(Mgr()->CheckInObjects(&unknowns, FLAT, WRITEvWRITE, nullptr), -2090);
  // A buffer cache without a resource: -4004.
  EXPECT_EQ(Mgr()->ClearBufferCache(resource_.get()), 0);
  Base()->SetDefaultTransaction(nullptr);
  EXPECT_EQ(Mgr()->ClearBufferCache(nullptr), -4004);
  Base()->SetDefaultTransaction(transactions_[0].get());
}

// A check-out under a user lock stores a persistent lock; this database's
// dictionary describes no persistent-lock class, so the store fails and
// the lock taken for it is given up again.
TEST_F(BucketCheckOut, AUserLockWhosePersistentLockCannotBeStoredIsGivenUpAgain) {
  ZrRef stored = StoreRecord(805);
  const ZrLockSpec user = ZrUserLockSpec::Make(WRITEvWRITE, FLAT);
  EXPECT_LT(bucket_->CheckOutObject(stored, &user, ZrString("workspace")), 0);
  EXPECT_TRUE(Locks(stored).empty());
  EXPECT_EQ(LockFromOther(stored, WRITEvWRITE), 0);
}

TEST_F(BucketCheckOut, UncheckingStopsAtTheFirstObjectThatCannotBeRead) {
  ZrRef stored = StoreRecord(811);
  const ZrLockSpec exclusive(WRITEvWRITE, FLAT);
  ASSERT_EQ(bucket_->CheckOutObject(stored, &exclusive, ZrString("workspace")), 0);
  const ZrRef missing(ZrObjId(0, 899, 0), 0, stored.classId);
  ZrFootPrintList prints;
  ASSERT_EQ(prints.Append(ZrFootPrint(missing, missing)), 0);
  ASSERT_EQ(prints.Append(ZrFootPrint(stored, stored)), 0);
  EXPECT_EQ(bucket_->UnCheck(&prints, &exclusive, nullptr), -2017);
  using LockList = std::vector<std::pair<uint16_t, int16_t>>;
  EXPECT_EQ(Locks(stored), LockList({{WRITEvWRITE, -3}}));  // not reached
  ZrFootPrintList empty;
  EXPECT_EQ(bucket_->UnCheck(&empty, &exclusive, nullptr), 0);
}

namespace {

constexpr uint16_t kElsewhere = 135;

// A bucket of another side (not a local one) that records the footprints
// handed to it.
class RecordingBucket : public ZrBucket {
 public:
  explicit RecordingBucket(ZrBase* base, std::vector<uint32_t>* seen) : ZrBucket(base), seen_(seen) {}
  int ConvertFootPrints(ZrFootPrintList* list) override {
    for (unsigned long i = 0; i < list->GetCount(); ++i) {
      ZrFootPrint print;
      if (list->Get(i, print) != 0) return -1;
      seen_->push_back(print.source.id.low);
    }
    return 7;  // a warning counts as success
  }

 private:
  std::vector<uint32_t>* seen_;
};

}  // namespace

// Footprints go from the last to the first, each of another class to the
// bucket of that class; the storage transaction of the call is committed on
// success and aborted on failure. The persistent footprint (system class
// 99) has no description in this database's dictionary: its store answers
// -2003.
TEST_F(BucketCheckOut, AMoveHandsTheFootPrintsToTheBucketOfTheFirstOnesClass) {
  std::vector<uint32_t> seen;
  ZrClassId elsewhere(kElsewhere, 0);
  ASSERT_EQ(Mgr()->RegisterBucket(elsewhere, new RecordingBucket(Base(), &seen)), 0);
  ZrFootPrintList prints;
  for (uint32_t low : {871u, 872u}) {
    const ZrRef from(ZrObjId(0, low, 0), 0, elsewhere);
    ASSERT_EQ(prints.Append(ZrFootPrint(from, ZrRef(ZrObjId(0, low + 1000, 0), 2, elsewhere))), 0);
  }
  EXPECT_EQ(Mgr()->MoveObject(&prints), 7);  // the bucket's answer
  EXPECT_EQ(seen, std::vector<uint32_t>({871, 872}));
  // The object door reaches the registry of the source database.
  seen.clear();
  ZrFootPrintList one;
  ASSERT_EQ(one.Append(ZrFootPrint(ZrRef(ZrObjId(0, 873, 0), 0, elsewhere), ZrRef())), 0);
  EXPECT_EQ(ZrMgr::ObjectDoor()->MoveObject(Base(), &one), 7);
  EXPECT_EQ(seen, std::vector<uint32_t>({873}));
  ZrFootPrintList empty;
  EXPECT_EQ(Mgr()->MoveObject(&empty), 0);
  EXPECT_EQ(Mgr()->MoveObject(nullptr), 0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(BucketCheckOut, FootprintsGoLastToFirstToTheBucketOfTheirClass) {
  std::vector<uint32_t> seen;
  ZrClassId elsewhere(kElsewhere, 0);
  ASSERT_EQ(Mgr()->RegisterBucket(elsewhere, new RecordingBucket(Base(), &seen)), 0);
  auto print = [](uint32_t low, uint16_t number) {
    return ZrFootPrint(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(number, 0)),
                       ZrRef(ZrObjId(0, low + 1000, 0), 2, ZrClassId(number, 0)));
  };
  FileTransactionManager* files = Base()->InternalTransaction();
  ZrFootPrintList others;
  ASSERT_EQ(others.Append(print(821, kElsewhere)), 0);
  ASSERT_EQ(others.Append(print(822, kElsewhere)), 0);
  ASSERT_EQ(others.Append(print(823, kElsewhere)), 0);
  EXPECT_EQ(bucket_->ConvertFootPrints(&others), 0);
  EXPECT_EQ(seen, std::vector<uint32_t>({823, 822, 821}));
  EXPECT_EQ(files->GetTransactionLevel(), 0);
  // The bucket's own footprint is stored through the registry.
  seen.clear();
  ZrFootPrintList mixed;
  ASSERT_EQ(mixed.Append(print(831, kThing)), 0);
  ASSERT_EQ(mixed.Append(print(832, kElsewhere)), 0);
  ASSERT_EQ(mixed.Append(print(833, kThing)), 0);
  EXPECT_EQ(bucket_->ConvertFootPrints(&mixed), -2003);
  EXPECT_TRUE(seen.empty());  // the last footprint failed first
  EXPECT_EQ(files->GetTransactionLevel(), 0);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetObject(ZrObjId(0, 833, 0), 0), nullptr);  // nothing left in memory
  ZrFootPrintList empty;
  EXPECT_EQ(bucket_->ConvertFootPrints(&empty), 0);
  EXPECT_EQ(bucket_->ConvertFootPrints(nullptr), -2002);
}

namespace {

// A local bucket whose stored persistent locks are the test's.
class LockedBucket : public ListBucket {
 public:
  LockedBucket(ZrMetaPersClass* desc, ZrBase* base) : ListBucket(desc, base), base_(base) {}
  int QueryPersistentLocks(ZrTransactionResource*, const ZrRef&, ZrStoredLock* found, int room,
                           int& count) override {
    ++queries;
    ZrExcept* except = base_->GetExcept();
    eventsDuringQuery = except != nullptr ? static_cast<int>(except->GetFlags() & 1u) : -1;
    count = static_cast<int>(locks.size());
    for (int i = 0; i < count && i < room; ++i) found[i] = locks[static_cast<size_t>(i)];
    return 0;
  }
  std::vector<ZrStoredLock> locks;
  int queries = 0;
  int eventsDuringQuery = -1;

 private:
  ZrBase* base_;
};

}  // namespace

TEST_F(BucketCheckOut, APersistentLockIsTakenAgainWhenItsObjectIsLoaded) {
  constexpr uint16_t kLocked = 136;
  auto* desc = new ThingClass();
  desc->SetName(ZrString("Locked"));
  desc->SetClassId(ZrClassId(kLocked, 0));
  desc->SetLinkState(2);
  desc->SetObjectId(ZrObjId(0, kLocked, 0));
  lockedHandle_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, Dict()));
  desc->SetOwnHandle(lockedHandle_.get());
  auto* bucket = new LockedBucket(desc, Base());
  ZrClassId id(kLocked, 0);
  ASSERT_EQ(Mgr()->RegisterBucket(id, bucket), 0);
  ZrExcept* except = Base()->GetExcept();
  const struct {
    const char* name;
    uint16_t properties;
    std::vector<ZrStoredLock> locks;
    const ZrLockSpec* requester;
    int result;
    unsigned short notLocked;
    uint16_t propertiesAfter;
    std::vector<std::pair<uint16_t, int16_t>> held;  // of the object afterwards
  } cases[] = {
      {"no persistent lock flag", 0x22, {}, nullptr, 0, 1, 0x22, {}},
      {"no lock stored any more", 0x23, {}, nullptr, 0, 1, 0x20, {}},
      {"two locks", 0x01, {{WRITEvWRITE, FLAT, 5, true}, {READvWRITE, FLAT, 6, true}}, nullptr, -2055, 1, 0x01, {}},
      {"an unreadable lock", 0x01, {{WRITEvWRITE, FLAT, 5, false}}, nullptr, -2055, 1, 0x01, {}},
      {"one lock", 0x03, {{WRITEvWRITE, FLAT, 5, true}}, nullptr, 0, 1, 0x03, {{WRITEvWRITE, 5}}},
  };
  uint32_t low = 861;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZrRef ref(ZrObjId(0, low++, 0), 0, id);
    ZrObjId objectId = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), objectId, 0, 0, exists, FLAT);
    ZrRecordHeader header(ref, ZrProperties{c.properties});
    buffer.WriteHeader(header);
    bucket->locks = c.locks;
    bucket->queries = 0;
    ZrRef asked = ref;
    unsigned short notLocked = 7;
    EXPECT_EQ(bucket->RestorePersistentLock(resource_.get(), asked, &buffer, nullptr, c.requester, notLocked), c.result);
    EXPECT_EQ(notLocked, c.notLocked);
    EXPECT_EQ(bucket->queries, (c.properties & 0x1) != 0 ? 1 : 0);
    if (bucket->queries != 0 && except != nullptr) {
      EXPECT_EQ(bucket->eventsDuringQuery, 0);
      EXPECT_EQ(except->GetFlags() & 1u, 1u);  // delivered again afterwards
    }
    ZrRecordHeader after;
    buffer.SetPos(0);
    buffer.ReadHeader(after);
    EXPECT_EQ(after.properties, c.propertiesAfter);
    std::vector<std::pair<uint16_t, int16_t>> held;
    ZrObjectDesc* object = nullptr;
    if (db_->Admin()->GetObjMgr()->FindDescriptor(ref, object) == 0 && object != nullptr) {
      for (const ZrLockListEntry* entry : object->GetLocks()) {
        EXPECT_EQ(entry->userLock, 1);
        EXPECT_EQ(entry->owner, nullptr);
        held.emplace_back(entry->mode, entry->user);
      }
    }
    EXPECT_EQ(held, c.held);
  }
  // A requesting lock gives up its claim when it conflicts with the stored
  // lock, or when it is a user lock.
  const ZrLockSpec reading(READvWRITE, FLAT);
  const ZrLockSpec compatible(READvDELETE, FLAT);
  const struct {
    const ZrLockSpec* requester;
    unsigned short notLocked;
  } requests[] = {{&reading, 0}, {&compatible, 1}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.requester->GetMode());
    const ZrRef ref(ZrObjId(0, low++, 0), 0, id);
    ZrObjId objectId = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), objectId, 0, 0, exists, FLAT);
    ZrRecordHeader header(ref, ZrProperties{0x01});
    buffer.WriteHeader(header);
    bucket->locks = {{WRITEvWRITE, FLAT, 5, true}};
    ZrRef asked = ref;
    unsigned short notLocked = 7;
    EXPECT_EQ(bucket->RestorePersistentLock(resource_.get(), asked, &buffer, nullptr, r.requester, notLocked), 0);
    EXPECT_EQ(notLocked, r.notLocked);
  }
}

namespace {

// Two databases of one dictionary: the fixture's is the source, "away" the
// destination, whose base has a current transaction resource. Both
// buckets answer the record-id lookup from their lists.
class MgrTransfer : public MgrObjects {
 protected:
  void SetUp() override {
    MgrObjects::SetUp();
    if (HasFatalFailure()) return;
    bucket_->answersRecords = true;
    ASSERT_EQ(mkdir(Path("away").c_str(), 0700), 0);
    {
      DatabaseSession created(Path("away"), "away", 2);
      ASSERT_EQ(created.Open(Dict(), 1), 0);
      ASSERT_EQ(created.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
      ASSERT_EQ(created.Close(), 0);
    }
    away_.reset(new DatabaseSession(Path("away"), "away", 2));
    ASSERT_EQ(away_->Open(Dict(), 0), 0);
    ZrClassId id = cls_->GetClassId();
    awayBucket_ = new ListBucket(cls_, Away());
    awayBucket_->answersRecords = true;
    ASSERT_EQ(AwayMgr()->RegisterBucket(id, awayBucket_), 0);
    const auto header = static_cast<uint16_t>(away_->Switch()->GetDataFile()->GetRecordHeaderSize());
    awayResource_.reset(new BufResource(Away(), header));
    transaction_.reset(new ZrTransaction);
    ASSERT_EQ(transaction_->AttachResource(new BufResource(Away(), header)), 0);
    previous_ = Away()->SetDefaultTransaction(transaction_.get());
  }
  void TearDown() override {
    if (away_ != nullptr) {
      AwayMgr()->DropFootPrints(prints_);
      // A moved object lives in the space of the destination's current
      // resource, which goes with the transaction below.
      ZrObjectSpace& space = AwayMgr()->GetObjectSpace(nullptr);
      while (ZrObject* object = space.GetNth(0)) {
        ZrRef ref;
        object->GetRef(ref);
        if (space.Remove(ref.id, object) != 0) break;
        delete object;
      }
      Away()->SetDefaultTransaction(previous_);
      transaction_.reset();
      awayResource_.reset();
      away_->Close();
      away_.reset();
    }
    MgrObjects::TearDown();
  }
  ZrBase* Away() const { return away_->GetBase(); }
  ZrMgr* AwayMgr() const { return away_->Admin()->GetZrMgr(); }
  // A record of the class in the destination under the given number.
  ZrRef StoreAway(uint32_t low, uint16_t properties = 0) {
    ZrRef ref(ZrObjId(0, low, 0), 0, ZrClassId(kThing, 0));
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(awayResource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(ref, ZrProperties{properties});
    buffer.WriteHeader(header);
    FileTransactionManager* files = Away()->InternalTransaction();
    EXPECT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrBucket* bucket = nullptr;
    EXPECT_EQ(away_->Admin()->StoreBuffer(awayResource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket), 0);
    EXPECT_GE(files->Commit(nullptr, 0, 1), 0);
    return ref;
  }
  // A stored source object, loaded.
  ZrObject* Source(uint32_t low) {
    ZrRef ref = StoreRecord(low);
    bucket_->extent.push_back(ref);
    ZrObject* object = nullptr;
    EXPECT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
    // The object names its class, as an application's objects do, and the
    // resource that loaded it, as a load under that resource's transaction
    // makes it.
    if (object != nullptr) object->SetMetaTypeHandle(handle_.get());
    if (object != nullptr) object->SetTransactionResource(resource_.get());
    return object;
  }

  std::unique_ptr<DatabaseSession> away_;
  ListBucket* awayBucket_ = nullptr;  // owned by the destination's registry
  std::unique_ptr<BufResource> awayResource_;
  std::unique_ptr<ZrTransaction> transaction_;
  ZrTransaction* previous_ = nullptr;
  ZrFootPrintList* prints_ = nullptr;
};

}  // namespace

TEST_F(MgrTransfer, IsStoredAsksTheBucketForARecordOfTheObject) {
  const ZrRef ref = StoreRecord(730);
  bucket_->extent = {ref};
  EXPECT_GE(ref.id.base, 2u);
  ZrRef asked(ZrObjId(0, 730, 0), 0, ref.classId);  // without record id
  EXPECT_EQ(db_->Admin()->IsStored(resource_.get(), asked), 1);
  EXPECT_EQ(db_->Admin()->IsStored(resource_.get(), ZrRef(ZrObjId(0, 731, 0), 0, ref.classId)), 0);
  EXPECT_EQ(db_->Admin()->IsStored(resource_.get(), ZrRef(ZrObjId(5, 0, 0), 0, ref.classId)), 0);
  EXPECT_EQ(away_->Admin()->IsStored(nullptr, asked), 0);  // the other database has no such record
}

TEST_F(MgrTransfer, ACheckOutOfAnObjectAlreadyInTheDestinationCopiesNothing) {
  ZrObject* object = Source(740);
  ASSERT_NE(object, nullptr);
  // A source lock needs its mode and argument.
  EXPECT_EQ(AwayMgr()->TransferObjects(object, FLAT, prints_, ZR_TRANSFER_CHECK_OUT, nullptr, nullptr), -2998);
  unsigned short mode = 4116;
  int argument = 0;
  awayBucket_->extent = {StoreAway(740)};
  EXPECT_EQ(AwayMgr()->TransferObjects(object, FLAT, prints_, ZR_TRANSFER_CHECK_OUT, &mode, &argument), 2401);
  EXPECT_EQ(cls_->transferred, 0);
  ASSERT_NE(prints_, nullptr);
  EXPECT_EQ(prints_->GetCount(), 0u);
  EXPECT_EQ(object->GetBase(), Base());
  EXPECT_EQ(object->GetObjectId().low, 740u);
  EXPECT_EQ(object->IsMarked(), 0);
  // An object the destination already holds, and an unstored one.
  EXPECT_EQ(AwayMgr()->TransferObjects(object, FLAT, prints_, ZR_TRANSFER_KEEP_ID | ZR_TRANSFER_SKIP_PRESENT, nullptr,
                                       nullptr),
            2401);
  ZrObject loose;
  EXPECT_EQ(AwayMgr()->TransferObjects(&loose, FLAT, prints_, 0, nullptr, nullptr), -2017);
}

TEST_F(MgrTransfer, AMovedObjectGetsAnIdOfTheDestinationAndItsFootPrint) {
  ZrObject* object = Source(750);
  ASSERT_NE(object, nullptr);
  ZrRef source;
  object->GetRef(source);
  cls_->transferAnswer = 2201;  // a warning of the class's image is the result
  EXPECT_EQ(AwayMgr()->TransferObjects(object, FLAT, prints_, ZR_TRANSFER_WRITE_1, nullptr, nullptr), 2201);
  EXPECT_EQ(cls_->transferred, 1);
  EXPECT_EQ(cls_->transferFlags, ZR_TRANSFER_WRITE_1);
  EXPECT_EQ(object->GetBase(), Away());
  EXPECT_EQ(object->IsMarked(), 0);
  ASSERT_NE(prints_, nullptr);
  ASSERT_EQ(prints_->GetCount(), 1u);
  ZrFootPrint print;
  ASSERT_EQ(prints_->Get(0ul, print), 0);
  EXPECT_EQ(print.source.id.low, 750u);
  EXPECT_TRUE(print.target.id == object->GetObjectId());
  EXPECT_FALSE(print.target.id == source.id);  // a new id of the destination
  EXPECT_EQ(print.target.classId.number, kThing);
  // The new reference carries the number under which the source knows the
  // destination.
  short number = -1;
  EXPECT_GE(Base()->GetDatabaseId(Away(), number, 0), 0);
  EXPECT_EQ(print.target.database, static_cast<uint16_t>(number));
  EXPECT_GT(number, 0);
  ZrObject* found = nullptr;
  EXPECT_EQ(AwayMgr()->FindObjectIfInMemory(nullptr, object->GetObjectId(), 0, found), 1);
  EXPECT_EQ(found, object);
  // The source holds it no more, in the space of the resource that loaded
  // it nor in its base's.
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(resource_.get(), source.id, 0, found), 0);
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(nullptr, source.id, 0, found), 0);
  EXPECT_GE(object->GetObjectId().base, 2u);  // the record written for it
  // It is the destination's object now.
  EXPECT_EQ(AwayMgr()->TransferObjects(object, FLAT, prints_, 0, nullptr, nullptr), 0);
  EXPECT_EQ(cls_->transferred, 1);
}

// A move that the destination refuses (it may hand out no surrogate, as a
// replica without a source of them) puts the object back into the object
// space it came from: that of the resource it was loaded through, not that
// of the source's current resource. (It landed in the current one's space.)
TEST_F(MgrTransfer, AMoveTheDestinationRefusesPutsTheObjectBackIntoItsOwnSpace) {
  const auto header = static_cast<uint16_t>(db_->Switch()->GetDataFile()->GetRecordHeaderSize());
  ZrTransaction current;
  ASSERT_EQ(current.AttachResource(new BufResource(Base(), header)), 0);
  ZrTransaction* before = Base()->SetDefaultTransaction(&current);
  ZrTransactionResource* other = Base()->CurrentTransactionResource();
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, resource_.get());
  ZrObject* object = Source(770);
  ASSERT_NE(object, nullptr);
  const ZrObjId id = object->GetObjectId();
  ZrSurrogateFactoryImplDisallow none;
  ASSERT_EQ(away_->Admin()->AllocateSurrogatesVia(&none), 0);
  EXPECT_LT(AwayMgr()->TransferObjects(object, FLAT, prints_, 0, nullptr, nullptr), 0);
  away_->Admin()->AllocateSurrogatesVia(nullptr);
  EXPECT_EQ(object->GetBase(), Base());
  EXPECT_EQ(object->GetTransactionResource(), resource_.get());
  EXPECT_TRUE(object->GetObjectId() == id);
  ZrObject* found = nullptr;
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(resource_.get(), id, 0, found), 1);
  EXPECT_EQ(found, object);
  EXPECT_EQ(Mgr()->FindObjectIfInMemory(other, id, 0, found), 0);
  if (found == object) Mgr()->GetObjectSpace(other).Remove(id, object);
  Base()->SetDefaultTransaction(before);
}

TEST_F(MgrTransfer, AnObjectTransferredTwiceInOneRunIsWrittenOnce) {
  ZrObject* object = Source(760);
  ASSERT_NE(object, nullptr);
  // A copy under a fresh surrogate: the object stays the source's.
  const unsigned short copy = static_cast<unsigned short>(ZR_TRANSFER_COPY | ZR_TRANSFER_COPY_FLAG | 0x1);
  EXPECT_EQ(AwayMgr()->TransferObjects(object, FLAT, prints_, copy, nullptr, nullptr), 0);
  EXPECT_EQ(cls_->transferred, 1);
  EXPECT_EQ(object->GetBase(), Base());
  EXPECT_EQ(object->GetObjectId().low, 760u);
  ASSERT_NE(prints_, nullptr);
  ASSERT_EQ(prints_->GetCount(), 1u);
  ZrFootPrint print;
  ASSERT_EQ(prints_->Get(0ul, print), 0);
  EXPECT_NE(print.target.id.low, 760u);
  ZrObject* found = nullptr;
  EXPECT_EQ(AwayMgr()->FindObjectIfInMemory(nullptr, print.target.id, 0, found), 0);  // the image's id went again
  EXPECT_EQ(AwayMgr()->TransferObjects(object, FLAT, prints_, copy, nullptr, nullptr), 0);
  EXPECT_EQ(cls_->transferred, 1);
  EXPECT_EQ(prints_->GetCount(), 1u);
  // Through the object door a run without list gets one, given back by
  // the registry.
  ZrObject* other = Source(761);
  ZrFootPrintList* run = nullptr;
  EXPECT_EQ(ZrMgr::ObjectDoor()->TransferObjects(Away(), other, FLAT, run, copy), 0);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->GetCount(), 1u);
  EXPECT_EQ(cls_->transferred, 2);
  ZrMgr::ObjectDoor()->DropFootPrints(run);
  EXPECT_EQ(run, nullptr);
}

TEST_F(MgrTransfer, AnUpdateWritesOnlyAnObjectCheckedOutOfTheDestination) {
  // Two ids the destination handed out; its records of them, one with the
  // check-out property.
  const ZrObjId plain = away_->Admin()->GetNextSurr();
  const ZrObjId checkedOut = away_->Admin()->GetNextSurr();
  ASSERT_EQ(plain.high, 0);
  ZrRef kept = StoreAway(plain.low);
  ZrRef property = StoreAway(checkedOut.low, 0x2);
  awayBucket_->extent = {kept, property};
  ZrObject* first = Source(plain.low);
  ZrObject* second = Source(checkedOut.low);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(AwayMgr()->TransferObjects(first, FLAT, prints_, ZR_TRANSFER_CHECK_IN, nullptr, nullptr), 2401);
  EXPECT_EQ(cls_->transferred, 0);
  EXPECT_EQ(first->GetBase(), Base());
  EXPECT_EQ(AwayMgr()->TransferObjects(second, FLAT, prints_, ZR_TRANSFER_CHECK_IN, nullptr, nullptr), 0);
  EXPECT_EQ(cls_->transferred, 1);
  EXPECT_EQ(cls_->transferFlags, ZR_TRANSFER_CHECK_IN);
  // The object keeps its id in the destination.
  EXPECT_EQ(second->GetBase(), Away());
  EXPECT_EQ(second->GetObjectId().low, checkedOut.low);
  ASSERT_NE(prints_, nullptr);
  ASSERT_EQ(prints_->GetCount(), 1u);
  ZrFootPrint print;
  ASSERT_EQ(prints_->Get(0ul, print), 0);
  EXPECT_EQ(print.target.id.low, checkedOut.low);
  EXPECT_EQ(print.target.database, 0);  // the number stays with 0x020
}
