// Queries on the class extent of a real local database whose class holds a
// member index over the B+-tree service: the extent's query door reports
// the index, the plan's node asks the service for the index range, and the
// results equal those of the full sequential loop over the same extent,
// with fewer objects loaded. An extent query through the set prints no
// sequential loop at trace level 2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrconsole.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrvarray.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrobjspace.h"
#include "zrqbucketops.h"
#include "zrqexec.h"
#include "zrqlocal.h"
#include "zrquery.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

constexpr uint16_t kAged = 151;

class Aged : public ZrObject {
 public:
  Aged(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
  const ZrClassIdentifier& GetClassIdentifier() const override {
    static const ZrClassIdentifier identifier(0, kAged, nullptr);
    return identifier;
  }
  unsigned char room[64] = {};
};

class AgedClass : public ZrMetaPersClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    return static_cast<Aged*>(new Aged(base, id, tuple))->room;
  }
};

const ZrClassIdentifier kAgedClass(0, kAged, nullptr);

class AgedExtent : public ZrAllSet {
 public:
  explicit AgedExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kAgedClass; }
};

// The same door with the class's indexes hidden: the plan runs the full
// sequential loop.
class UnindexedHost : public ZrQLocalBucketHost {
 public:
  using ZrQLocalBucketHost::ZrQLocalBucketHost;
  unsigned short HasIndexes(ZrMetaPersClass*) override { return 0; }
};

// Collects what reaches the console.
class Capture : public _smp_io {
 public:
  void writeOutput(const ZrString& text) override { this->text += text.StrGet() != nullptr ? text.StrGet() : ""; }
  void writeOutput(const char* chars, int length) override {
    text += length < 0 ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
  }
  std::string text;
};

ZrTypeMember* AddLong(ZrMetaClass* cls, const char* name) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(kZrTypeLong);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(1);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

class IndexedExtentQueries : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    SetText("defaultModulePath", ZR_INDEX_MODULE_DIR);
    root_ = new ZrRoot(nullptr);
    ZrBase::ZARN() = root_;
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    ASSERT_NO_FATAL_FAILURE(MakeClass());
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.Close(), 0);
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    ASSERT_EQ(db_->Open(Dict(), 0), 0);
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
    ZrBucket* bucket = nullptr;
    ZrClassId id(kAged, 0);
    ASSERT_EQ(Mgr()->GetBucket(id, bucket, 0), 0);
    bucket_ = dynamic_cast<ZrLocalBucket*>(bucket);
    ASSERT_NE(bucket_, nullptr);
    int16_t number = 1;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byAge"), ZrString(""), path_, number, 1), 0);
    ADAM* file = db_->Switch()->GetDataFile();
    resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
    previousDoor_ = ZrSetObjectRegistry(ZrMgr::ObjectDoor());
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
    if (db_ != nullptr && resource_ != nullptr && transaction_.DeregisterResource(Base()) == 0) resource_.release();
    resource_.reset();
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    handle_.reset();
    DefaultConfig(nullptr);
    ZrResetQueryExecSettings();
    delete root_;
    ZrBase::ZARN() = nullptr;
    DatabaseDirectory::TearDown();
  }
  // Class Aged with the members age and serial and the index byAge (1).
  void MakeClass() {
    cls_ = new AgedClass();
    ZrObjectRegistry* door = ZrSetObjectRegistry(nullptr);
    const int assigned = cls_->Assign(Dict(), nullptr);
    ZrSetObjectRegistry(door);
    ASSERT_EQ(assigned, 0);
    cls_->SetName(ZrString("Aged"));
    cls_->SetClassId(ZrClassId(kAged, 0));
    cls_->SetObjectId(ZrObjId(0, kAged, 0));
    ZrTypeMember* age = AddLong(cls_, "age");
    AddLong(cls_, "serial");
    handle_.reset(new ZrMetaTypeHandle(cls_->GetObjectId(), ZrClassId(kAged, 0), cls_, Dict()));
    cls_->SetOwnHandle(handle_.get());
    ASSERT_EQ(cls_->Prepare(), 0);
    Aged sample(nullptr, nullptr, ZrNoSurrTuple);
    cls_->SetObjectOffset(
        static_cast<int16_t>(reinterpret_cast<char*>(sample.room) - static_cast<char*>(sample.GetBaseAddress())));
    cls_->SetClassAttributes(static_cast<uint16_t>(cls_->GetClassAttributes() | ZR_CLASS_OBJECT_OFFSET));
    auto* key = new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("age"));
    auto* definition = new ZrIdxDesc(Dict(), nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Aged"));
    definition->SetIndexName(ZrString("byAge"));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(Dict(), nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byAge"));
    index->SetDesc(definition);
    cls_->AppendIdxDesc(index);
    pathEntry_.reset(new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple));
    pathEntry_->SetIndexName(ZrString("byAge"));
    path_ = new ZrIndexTypeMP(cls_, nullptr, 0);
    path_->SetIdxEntry(pathEntry_.get());
    path_->SetLogicalIndexNumber(1);
    ASSERT_EQ(path_->Link(cls_, age), 0);
    ASSERT_EQ(path_->SetKeyLength(0), 0);
    cls_->InsertIndexMP(path_);
  }
  void ForgetLoaded() {
    ZrObjectSpace& space = Mgr()->GetObjectSpace();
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

  // Objects low..low+count-1 with age = i % 100 and serial = (i * 7919) %
  // count, stored in one file transaction (extent and index kept by the
  // bucket).
  void StoreObjects(uint32_t low, uint32_t count) {
    FileTransactionManager* files = Base()->InternalTransaction();
    ASSERT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrMemberParam* age = nullptr;
    ZrMemberParam* serial = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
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
      ASSERT_EQ(cls_->StoreData(instance.room, &buffer, 0), 0);
      ZrBucket* bucket = nullptr;
      ASSERT_EQ(db_->Admin()->StoreBuffer(resource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket), 0);
      ages_[low + i] = a;
      serials_[low + i] = s;
    }
    ASSERT_GE(files->Commit(nullptr, 0, 1), 0);
  }
  // The objects of 30 <= age < 40 in object order, or in serial order.
  std::vector<uint32_t> Expected(bool bySerial) {
    std::vector<std::pair<int32_t, uint32_t>> keyed;
    for (auto& [low, a] : ages_)
      if (a >= 30 && a < 40) keyed.push_back({bySerial ? serials_[low] : 0, low});
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> out;
    for (auto& k : keyed) out.push_back(k.second);
    return out;
  }
  static void Range(ZrQuery& query, bool bySerial) {
    query.SetBoolOp(kZrQueryAnd);
    if (bySerial) query.SetBoolOp(kZrQueryAnd);
    int32_t low = 30, high = 40;
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &low, 5, 1, 0);
    query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &high, 2, 1, 0);
    if (bySerial) query.PutSortMember(ZrClassId(kAged, 0), 1, kZrTypeLong, 1, ZrAscending, -1, -1, 0);
  }
  // Runs the query through `host` over the bucket: the answer, the objects
  // delivered in their order and the loads.
  int Run(ZrQLocalBucketHost& host, ZrLList& list, bool bySerial, std::vector<uint32_t>& found) {
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, bySerial);
    ZrQBucketQuery run(Base(), Base()->GetTypeMgr(), &host, &host, Base()->GetExcept());
    const int answer = run.Query(cls_, &query, nullptr, nullptr, nullptr);
    query.FreeSubQueries();
    found.clear();
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      ZrRef ref;
      list.Get(i, &ref);
      found.push_back(ref.id.low);
    }
    if (!bySerial) std::sort(found.begin(), found.end());
    ForgetLoaded();
    return answer;
  }

  ZrRoot* root_ = nullptr;
  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<ZrMetaTypeHandle> handle_;
  std::unique_ptr<ZrIdxMemberEntry> pathEntry_;
  ZrIndexTypeMP* path_ = nullptr;  // the class's list owns it
  AgedClass* cls_ = nullptr;       // owned by the handle
  std::unique_ptr<DatabaseSession> db_;
  std::unique_ptr<BufResource> resource_;
  ZrLocalBucket* bucket_ = nullptr;  // owned by the registry
  ZrObjectRegistry* previousDoor_ = nullptr;
  ZrTransaction transaction_;
  ZrTransaction* previousTransaction_ = nullptr;
  ZrTransactionBehavior behaviour_ = ZrNoTransactionBehavior;
  std::map<uint32_t, int32_t> ages_, serials_;
};

}  // namespace

// The door reports the class's index on age through the B+-tree service:
// the member's index, its entry count and an estimate for a comparison.
TEST_F(IndexedExtentQueries, TheDoorReportsTheBucketsMemberIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 500));
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  EXPECT_EQ(host.HasIndexes(cls_), 1);
  ZrMemberParam* age = nullptr;
  ZrMemberParam* serial = nullptr;
  ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
  ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
  ZrIndexMP* found = nullptr;
  ASSERT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("")), 0);
  EXPECT_EQ(found, path_);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("MIM-Index-Service")), 0);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("verity")), -2005);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, serial->GetMember(), ZrString("")), -2005);
  int error = 0;
  EXPECT_EQ(host.GetIndexCount(path_, error), 500u);
  EXPECT_EQ(error, 0);
  ZrIndexMP* listed = nullptr;
  EXPECT_EQ(host.GetIndexPath(cls_, 0, listed), 0);
  EXPECT_EQ(listed, path_);
  EXPECT_EQ(host.GetIndexPath(cls_, 1, listed), -2005);
}

// 30 <= age < 40, unsorted and sorted by serial: the indexed run and the
// full sequential loop over the same extent deliver the same objects in the
// same order, and the indexed run loads fewer of them.
TEST_F(IndexedExtentQueries, TheIndexedRunFindsWhatTheSequentialLoopFindsWithFewerLoads) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 2000));
  for (bool bySerial : {false, true}) {
    SCOPED_TRACE(bySerial ? "sorted by serial" : "unsorted");
    ZrLList indexedList, sequentialList;
    ZrQLocalBucketHost indexed(bucket_, Base(), resource_.get(), &indexedList);
    UnindexedHost sequential(bucket_, Base(), resource_.get(), &sequentialList);
    std::vector<uint32_t> byIndex, byLoop;
    ASSERT_EQ(Run(indexed, indexedList, bySerial, byIndex), 0);
    ASSERT_EQ(Run(sequential, sequentialList, bySerial, byLoop), 0);
    EXPECT_EQ(byLoop, Expected(bySerial));
    EXPECT_EQ(byIndex, byLoop);
    EXPECT_EQ(sequential.Loads(), 2000u);
    EXPECT_LT(indexed.Loads(), sequential.Loads());
    EXPECT_LE(indexed.Loads(), 200u);
  }
}

// The extent's query through the set: at level 2 the indexed run prints no
// sequential loop, and the results come in serial order.
TEST_F(IndexedExtentQueries, TheExtentsQueryUsesTheIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 1000));
  TestConfig config;
  config.Set("debug", "query", "2");
  DefaultConfig(&config);
  ZrResetQueryExecSettings();
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query, true);
  Capture capture;
  smp_io console(&capture);
  smp_io* previous = Console(&console);
  const int answer = extent.Query(&query, &result, nullptr, nullptr, nullptr);
  Console(previous);
  console.SetWriter(nullptr);
  query.FreeSubQueries();
  EXPECT_EQ(answer, 0);
  std::vector<uint32_t> found;
  ZrObject* object = nullptr;
  for (int r = result.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = result.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ZrRef ref;
    object->GetRef(ref);
    found.push_back(ref.id.low);
    result.Unget(object, nullptr, nullptr);
  }
  EXPECT_EQ(found, Expected(true));
  EXPECT_EQ(capture.text.find("Query does full sequential loop"), std::string::npos) << capture.text;
  EXPECT_NE(capture.text.find("Query found 100 results in "), std::string::npos) << capture.text;
  ZrObjectSpace& space = Mgr()->GetObjectSpace();
  for (uint32_t i = 0; ZrObject* held = space.GetNth(i); ++i) held->Remember();
}
