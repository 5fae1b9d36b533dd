// The class extent of a real local database for the query tests: class
// Aged with the members age, serial and a seal, laid out in memory behind
// its object, a database over a dictionary of its own, and objects stored
// as records with age = i % 100. A test names the class's bucket and its
// indexes; the query 30 <= age < 40 and its expected results come with it.
#ifndef AGEDFIXTURE_H
#define AGEDFIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "bufresource.h"
#include "localdb.h"
#include "testconfig.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrbuf.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrobjspace.h"
#include "zrqexec.h"
#include "zrquery.h"
#include "zrroot.h"
#include "zrseal.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

inline constexpr uint16_t kAged = 141;

// An object of the test class with room for its laid-out members.
class Aged : public ZrObject {
 public:
  Aged(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
  ~Aged() override {
    if (unmake) unmake(room);
  }
  const ZrClassIdentifier& GetClassIdentifier() const override { return Identifier(); }
  static const ZrClassIdentifier& Identifier() {
    static const ZrClassIdentifier identifier(0, kAged, nullptr);
    return identifier;
  }
  alignas(8) unsigned char room[192] = {};
  // Takes down what a test built in the room (its sets).
  std::function<void(unsigned char*)> unmake;
};

class AgedClass : public ZrMetaPersClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    ++made;
    auto* object = new Aged(base, id, tuple);
    if (makeRoom) makeRoom(*object);
    return object->room;
  }
  // The load numbered `failAt` (from 1) fails with -2030.
  int LoadData(void* instance, ZrBuffer* buffer, int flag, unsigned long loadFlags) override {
    if (++loads == failAt) return -2030;
    return ZrMetaPersClass::LoadData(instance, buffer, flag, loadFlags);
  }
  // Builds what a test lays out in a new object's room (its sets).
  std::function<void(Aged&)> makeRoom;
  int made = 0;
  int loads = 0;
  int failAt = -1;
};

// Appends a member of one value of basic type `type`.
inline void AddTypeMember(ZrMetaClass* cls, const char* name, char type) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(1);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
}

inline void AddLong(ZrMetaClass* cls, const char* name) { AddTypeMember(cls, name, kZrTypeLong); }

inline void AddSeal(ZrMetaClass* cls) { AddTypeMember(cls, "_zr_seal", kZrTypeSeal); }

// The seal an object is stored with: one made from its identifier.
inline ZrSeal SealOf(uint32_t low) {
  ZrSeal seal;
  seal.ConvertFrom(ZrObjId(0, low, 0));
  return seal;
}

inline const ZrClassIdentifier kAgedClass(0, kAged, nullptr);

class AgedExtent : public ZrAllSet {
 public:
  explicit AgedExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kAgedClass; }
};

class AgedDatabase : public DatabaseDirectory {
 protected:
  // Before the root and the dictionary: settings of the test.
  virtual void Configure() {}
  // Before the class is prepared: members after age, serial and the seal.
  virtual void AddMembers() {}
  // After the class is prepared: its indexes.
  virtual void AddIndexes() {}
  // The further members of object i before it is stored.
  virtual void Fill(Aged& instance, uint32_t i) {
    (void)instance;
    (void)i;
  }
  // The class's bucket, opened or registered in the open database.
  virtual void OpenBucket() = 0;
  // An object stored into the extent.
  virtual void Listed(const ZrRef& ref) { (void)ref; }

  void SetUp() override {
    DatabaseDirectory::SetUp();
    Configure();
    if (ZrBase::ZARN() == nullptr) {
      root_ = new ZrRoot(nullptr);
      ZrBase::ZARN() = root_;
    }
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    cls_ = new AgedClass();
    ZrObjectRegistry* door = ZrSetObjectRegistry(nullptr);
    const int assigned = cls_->Assign(Dict(), nullptr);
    ZrSetObjectRegistry(door);
    ASSERT_EQ(assigned, 0);
    cls_->SetName(ZrString("Aged"));
    cls_->SetClassId(ZrClassId(kAged, 0));
    cls_->SetObjectId(ZrObjId(0, kAged, 0));
    AddLong(cls_, "age");
    AddLong(cls_, "serial");
    AddSeal(cls_);
    AddMembers();
    handle_.reset(new ZrMetaTypeHandle(cls_->GetObjectId(), ZrClassId(kAged, 0), cls_, Dict()));
    cls_->SetOwnHandle(handle_.get());
    ASSERT_EQ(cls_->Prepare(), 0);
    Aged sample(nullptr, nullptr, ZrNoSurrTuple);
    cls_->SetObjectOffset(
        static_cast<int16_t>(reinterpret_cast<char*>(sample.room) - static_cast<char*>(sample.GetBaseAddress())));
    cls_->SetClassAttributes(static_cast<uint16_t>(cls_->GetClassAttributes() | ZR_CLASS_OBJECT_OFFSET));
    ASSERT_NO_FATAL_FAILURE(AddIndexes());
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.Close(), 0);
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    ASSERT_EQ(db_->Open(Dict(), 0), 0);
    ASSERT_NO_FATAL_FAILURE(OpenBucket());
    ADAM* file = db_->Switch()->GetDataFile();
    resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
    previousDoor_ = ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ASSERT_NE(ZrBase::ZARN(), nullptr);
    ASSERT_EQ(transaction_.AttachResource(resource_.get()), 0);
    behaviour_ = ZrBase::ZARN()->GetTransactionBehavior();
    ZrBase::ZARN()->SetTransactionBehavior(ZrSingleTransaction);
    previousTransaction_ = ZrBase::ZARN()->CurrentTransaction();
    ZrBase::ZARN()->SetCurrentTransaction(&transaction_);
  }
  void TearDown() override {
    if (ZrBase::ZARN() != nullptr) {
      ZrBase::ZARN()->SetCurrentTransaction(previousTransaction_);
      ZrBase::ZARN()->SetTransactionBehavior(behaviour_);
    }
    ZrSetObjectRegistry(previousDoor_);
    if (db_ != nullptr) ForgetLoaded();
    // Detaching deletes the resource.
    if (db_ != nullptr && resource_ != nullptr && transaction_.DeregisterResource(Base()) == 0) resource_.release();
    resource_.reset();
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    handle_.reset();
    DefaultConfig(nullptr);
    ZrResetQueryExecSettings();
    if (root_ != nullptr) {
      delete root_;
      ZrBase::ZARN() = nullptr;
    }
    DatabaseDirectory::TearDown();
  }
  // The string member `member` of each object the class makes goes with
  // the object: the room is bytes that nothing else destroys.
  void DestroyStringWithObjects(unsigned short member) {
    cls_->makeRoom = [this, member](Aged& object) {
      ZrMemberParam* param = nullptr;
      if (cls_->GetMemberParam(param, member, ZrSTART) != 0 || param == nullptr) return;
      const size_t at = param->GetOffset();
      object.unmake = [at](unsigned char* room) {
        reinterpret_cast<ZrString*>(room + at)->~ZrString();
        std::memset(room + at, 0, sizeof(ZrString));
      };
    };
  }
  // The loaded objects go, so that the next query loads again.
  void ForgetLoaded() {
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

  // Stores objects low..low+count-1 with age = i % 100 and serial =
  // (i * 7919) % count, in one file transaction, and lists them in the
  // extent.
  void StoreObjects(uint32_t low, uint32_t count) {
    FileTransactionManager* files = Base()->InternalTransaction();
    ASSERT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrMemberParam* age = nullptr;
    ZrMemberParam* serial = nullptr;
    ZrMemberParam* seal = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
    ASSERT_EQ(cls_->GetMemberParam(seal, 2, ZrSTART), 0);
    for (uint32_t i = 0; i < count; ++i) {
      ZrRef ref(ZrObjId(0, low + i, 0), 0, ZrClassId(kAged, 0));
      ZrObjId id = ref.id;
      unsigned short exists = 0;
      ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
      ZrRecordHeader header(ref, ZrProperties{0});
      buffer.WriteHeader(header);
      Aged instance(nullptr, nullptr, ZrNoSurrTuple);
      const int32_t a = static_cast<int32_t>(i % 100);
      const int32_t s = static_cast<int32_t>((static_cast<uint64_t>(i) * 7919) % count);
      memcpy(instance.room + age->GetOffset(), &a, sizeof a);
      memcpy(instance.room + serial->GetOffset(), &s, sizeof s);
      const ZrSeal stamp = SealOf(low + i);
      memcpy(instance.room + seal->GetOffset(), &stamp, sizeof stamp);
      Fill(instance, i);
      ASSERT_EQ(cls_->StoreData(instance.room, &buffer, 0), 0);
      ZrBucket* bucket = nullptr;
      ASSERT_EQ(db_->Admin()->StoreBuffer(resource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket), 0);
      Listed(ref);
      ages_[low + i] = a;
      serials_[low + i] = s;
    }
    ASSERT_GE(files->Commit(nullptr, 0, 1), 0);
  }
  // age >= 30 AND age < 40, sorted by serial unless `sorted` is false.
  static void Range(ZrQuery& query, bool sorted = true) {
    query.SetBoolOp(kZrQueryAnd);
    if (sorted) query.SetBoolOp(kZrQueryAnd);
    int32_t low = 30, high = 40;
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &low, 5, 1, 0);
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &high, 2, 1, 0);
    if (sorted) query.PutSortMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, ZrAscending, -1, -1, 0);
  }
  // The expected objects in serial order, or in object order.
  std::vector<uint32_t> Expected(bool sorted = true) {
    std::vector<std::pair<int32_t, uint32_t>> keyed;
    for (auto& [low, a] : ages_)
      if (a >= 30 && a < 40) keyed.push_back({sorted ? serials_[low] : 0, low});
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> out;
    for (auto& k : keyed) out.push_back(k.second);
    return out;
  }
  // The object space does not drop an object whose last link goes: every
  // loaded object keeps one more link until the tear-down removes it.
  void HoldLoaded() {
    ZrObjectSpace& space = Mgr()->GetObjectSpace(resource_.get());
    for (uint32_t i = 0; ZrObject* object = space.GetNth(i); ++i) object->Remember();
  }
  // Declared after the sets of a test, so that it runs before they go.
  struct Hold {
    explicit Hold(AgedDatabase& owner) : owner(owner) {}
    ~Hold() { owner.HoldLoaded(); }
    AgedDatabase& owner;
  };
  // Loads the objects `refs` name into `set`, bound to the fixture's
  // resource, in order; `each` sees every object loaded.
  void LoadObjects(ZrObjectSet& set, const std::vector<ZrRef>& refs,
                   const std::function<void(uint32_t, ZrObject*)>& each = nullptr) {
    ASSERT_EQ(set._Assign(resource_.get()), 0);
    for (const ZrRef& stored : refs) {
      ZrObject* object = nullptr;
      ZrRef ref = stored;
      ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
      ASSERT_EQ(set.Append(object, 0), 0);
      if (each) each(stored.id.low, object);
    }
  }
  static std::vector<uint32_t> Contents(ZrObjectSet& set) {
    std::vector<uint32_t> out;
    ZrObject* object = nullptr;
    for (int r = set.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = set.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      ZrRef ref;
      object->GetRef(ref);
      out.push_back(ref.id.low);
      set.Unget(object, nullptr, nullptr);
    }
    return out;
  }

  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<ZrMetaTypeHandle> handle_;
  AgedClass* cls_ = nullptr;  // owned by the handle
  std::unique_ptr<DatabaseSession> db_;
  std::unique_ptr<BufResource> resource_;
  ZrObjectRegistry* previousDoor_ = nullptr;
  ZrRoot* root_ = nullptr;
  ZrTransaction transaction_;
  ZrTransaction* previousTransaction_ = nullptr;
  ZrTransactionBehavior behaviour_ = ZrNoTransactionBehavior;
  std::map<uint32_t, int32_t> ages_, serials_;
};

#endif
