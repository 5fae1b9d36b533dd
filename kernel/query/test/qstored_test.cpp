// The full sequential loop of a real local bucket decides on stored images:
// objects of class Aged with a double weight and a string name behind age,
// serial and the seal (the name is variable-length, reached through the
// class image's offset table) are checked without being loaded, and every
// condition finds exactly what a walk over the stored values finds. An
// object in memory is compared as it is there, changed or not, and a query
// that locks loads what it locks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "agedfixture.h"
#include "zrbuckl.h"
#include "zrqbucketops.h"
#include "zrqformat.h"
#include "zrobjmgr.h"
#include "zrqlocal.h"
#include "zrstoragecodes.h"
#include "zrvarray.h"

namespace {

constexpr uint32_t kFirst = 1000;
constexpr uint32_t kCount = 600;
constexpr unsigned short kWeight = 3;  // member numbers after age, serial, seal
constexpr unsigned short kName = 4;

double WeightOf(uint32_t i) { return static_cast<double>(i % 40) * 0.5 - 7.25; }
std::string NameOf(uint32_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "n%03u", (i * 37) % 1000);
  // Some names longer than others, so that records differ in length.
  return i % 3 == 0 ? std::string(text) + "-long-tail" : std::string(text);
}

// A condition as a query builds it, and the objects (by number) it keeps.
struct Case {
  const char* name;
  std::function<void(ZrQuery&)> build;
  std::function<bool(uint32_t)> keep;
};

class StoredImageQueries : public AgedDatabase {
 protected:
  void AddMembers() override {
    AddTypeMember(cls_, "weight", kZrTypeDouble);
    AddTypeMember(cls_, "name", kZrTypeString);
    DestroyStringWithObjects(kName);
  }
  void OpenBucket() override {
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
    ZrBucket* bucket = nullptr;
    ZrClassId id(kAged, 0);
    ASSERT_EQ(Mgr()->GetBucket(id, bucket, 0), 0);
    bucket_ = dynamic_cast<ZrLocalBucket*>(bucket);
    ASSERT_NE(bucket_, nullptr);
  }
  // The door measures into values of the dictionary's type manager: it
  // goes before the database.
  void TearDown() override {
    host_.reset();
    AgedDatabase::TearDown();
  }
  // The room holds a bitwise view of a string the fixture keeps, so that
  // the store reads it and nothing in the room needs destroying.
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* weight = nullptr;
    ZrMemberParam* name = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(weight, kWeight, ZrSTART), 0);
    ASSERT_EQ(cls_->GetMemberParam(name, kName, ZrSTART), 0);
    const double w = WeightOf(i);
    std::memcpy(instance.room + weight->GetOffset(), &w, sizeof w);
    names_.push_back(std::make_unique<ZrString>(NameOf(i).c_str()));
    ASSERT_LE(name->GetOffset() + sizeof(ZrString), sizeof instance.room);
    std::memcpy(instance.room + name->GetOffset(), static_cast<void*>(names_.back().get()), sizeof(ZrString));
  }
  // Object `low` loaded and held, its age changed in memory, not stored.
  void HoldWithAge(uint32_t low, int32_t value, ZrObject*& held) {
    ZrRef ref(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    ASSERT_EQ(Mgr()->Get(&held, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
    ASSERT_NE(held, nullptr);
    ZrMemberParam* age = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    auto* loaded = static_cast<unsigned char*>(cls_->GetObjectAddress(held));
    ASSERT_NE(loaded, nullptr);
    std::memcpy(loaded + age->GetOffset(), &value, sizeof value);
  }
  // Runs `build`'s query through a door of the bucket (the class's
  // indexes: none): the answer and the objects delivered, sorted.
  int Run(const std::function<void(ZrQuery&)>& build, std::vector<uint32_t>& found, ZrQLocalBucketHost*& used,
          const ZrLockSpec* lock = nullptr) {
    list_ = std::make_unique<ZrLList>();
    host_ = std::make_unique<ZrQLocalBucketHost>(bucket_, Base(), resource_.get(), list_.get());
    host_->SetLockWatch(lock, nullptr);
    used = host_.get();
    ZrQuery query(ZrPrefixQuery, 0);
    build(query);
    ZrQBucketQuery run(Base(), Base()->GetTypeMgr(), host_.get(), host_.get(), Base()->GetExcept());
    const int answer = run.Query(cls_, &query, nullptr, lock, nullptr);
    query.FreeSubQueries();
    found.clear();
    for (uint32_t i = 0; i < list_->GetCount(); ++i) {
      ZrRef ref;
      list_->Get(i, &ref);
      found.push_back(ref.id.low);
    }
    return answer;
  }
  // The data file's switch of the base, and the data record of object
  // `low` of the class (0 without a descriptor).
  ZrReplicatorSwitch* Files() const {
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db_->Admin());
    return admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
  }
  uint32_t RecordOf(uint32_t low) const {
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db_->Admin());
    ZrObjectDesc* desc = nullptr;
    const ZrRef ref(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    EXPECT_EQ(admin != nullptr ? admin->GetObjMgr()->FindDescriptor(ref, desc) : -1, 0);
    return desc != nullptr ? desc->GetRecordId() : 0u;
  }
  // The objects whose stored values pass `keep`, in object order.
  std::vector<uint32_t> Walk(const std::function<bool(uint32_t)>& keep) const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < kCount; ++i)
      if (keep(i)) out.push_back(kFirst + i);
    return out;
  }

  ZrLocalBucket* bucket_ = nullptr;  // owned by the registry
  std::vector<std::unique_ptr<ZrString>> names_;
  std::unique_ptr<ZrLList> list_;
  std::unique_ptr<ZrQLocalBucketHost> host_;
};

const ZrClassId kAgedId(kAged, 0);

}  // namespace

// Conditions over fixed and variable-length members, and their
// combinations: the loop finds what a walk over the stored values finds,
// loading no object and checking every one on its image.
TEST_F(StoredImageQueries, ConditionsOnStoredImagesFindWhatAWalkFinds) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(kFirst, kCount));
  int32_t seventeen = 17, sixty = 60;
  double zero = 0.0, lowWeight = -3.25;
  ZrString n370("n370"), n500("n500"), tail("n111-long-tail");
  const Case cases[] = {
      {"age == 17", [&](ZrQuery& q) { q.PutMember(kAgedId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0); },
       [](uint32_t i) { return i % 100 == 17; }},
      {"age != 17", [&](ZrQuery& q) { q.PutMember(kAgedId, 0, kZrTypeLong, 1, &seventeen, 6, 1, 0); },
       [](uint32_t i) { return i % 100 != 17; }},
      {"weight >= 0", [&](ZrQuery& q) { q.PutMember(kAgedId, kWeight, kZrTypeDouble, 1, &zero, 5, 1, 0); },
       [](uint32_t i) { return WeightOf(i) >= 0.0; }},
      {"weight < -3.25", [&](ZrQuery& q) { q.PutMember(kAgedId, kWeight, kZrTypeDouble, 1, &lowWeight, 2, 1, 0); },
       [](uint32_t i) { return WeightOf(i) < -3.25; }},
      {"name < n370", [&](ZrQuery& q) { q.PutMember(kAgedId, kName, kZrTypeString, 1, &n370, 2, 1, 0); },
       [](uint32_t i) { return NameOf(i) < "n370"; }},
      {"name == n111-long-tail", [&](ZrQuery& q) { q.PutMember(kAgedId, kName, kZrTypeString, 1, &tail, 1, 1, 0); },
       [](uint32_t i) { return NameOf(i) == "n111-long-tail"; }},
      {"age < 60 and name >= n500",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryAnd);
         q.PutMember(kAgedId, 0, kZrTypeLong, 1, &sixty, 2, 1, 0);
         q.PutMember(kAgedId, kName, kZrTypeString, 1, &n500, 5, 1, 0);
       },
       [](uint32_t i) { return i % 100 < 60 && NameOf(i) >= "n500"; }},
      {"age == 17 or weight >= 0",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryOr);
         q.PutMember(kAgedId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0);
         q.PutMember(kAgedId, kWeight, kZrTypeDouble, 1, &zero, 5, 1, 0);
       },
       [](uint32_t i) { return i % 100 == 17 || WeightOf(i) >= 0.0; }},
      {"age < 60 xor name < n370",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryXor);
         q.PutMember(kAgedId, 0, kZrTypeLong, 1, &sixty, 2, 1, 0);
         q.PutMember(kAgedId, kName, kZrTypeString, 1, &n370, 2, 1, 0);
       },
       [](uint32_t i) { return (i % 100 < 60) != (NameOf(i) < "n370"); }},
  };
  // First with the descriptors the stores left (the resource is their
  // client), then with none.
  ZrObjMgr* objects = db_->Admin()->GetObjMgr();
  ASSERT_EQ(objects->GetDescriptorCount(), kCount);
  for (bool described : {true, false}) {
    if (!described) {
      ASSERT_GE(objects->Clean(&transaction_), 0);
      ASSERT_EQ(objects->GetDescriptorCount(), 0u);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (described ? ", described" : ", without descriptors"));
      std::vector<uint32_t> found;
      ZrQLocalBucketHost* host = nullptr;
      ASSERT_EQ(Run(c.build, found, host), 0);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, Walk(c.keep));
      EXPECT_FALSE(found.empty());
      EXPECT_EQ(host->Loads(), 0u);
      EXPECT_EQ(host->ImageChecks(), kCount);
      EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
      // A read registers no descriptor that was not there.
      EXPECT_EQ(objects->GetDescriptorCount(), described ? kCount : 0u);
    }
  }
}

// Sorting by a member read from the stored images: the fixture's range
// comes back in serial order without loading.
TEST_F(StoredImageQueries, SortValuesComeFromTheStoredImages) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(kFirst, kCount));
  std::vector<uint32_t> found;
  ZrQLocalBucketHost* host = nullptr;
  ASSERT_EQ(Run([](ZrQuery& q) { Range(q, true); }, found, host), 0);
  EXPECT_EQ(found, Expected(true));
  EXPECT_EQ(host->Loads(), 0u);
}

// An object in memory is compared as it is there: its age changed and not
// stored decides, for it alone; an object whose descriptor says it is
// deleted is skipped; a query that locks loads every object it examines.
TEST_F(StoredImageQueries, ObjectsInMemoryAndLockedQueriesGoTheLoadingWay) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(kFirst, kCount));
  int32_t seventeen = 17;
  auto ageIs17 = [&](ZrQuery& q) { q.PutMember(kAgedId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0); };
  ZrObject* held = nullptr;
  ASSERT_NO_FATAL_FAILURE(HoldWithAge(kFirst + 5, seventeen, held));
  std::vector<uint32_t> found;
  ZrQLocalBucketHost* host = nullptr;
  ASSERT_EQ(Run(ageIs17, found, host), 0);
  std::vector<uint32_t> expected = Walk([](uint32_t i) { return i % 100 == 17 || i == 5; });
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(host->Loads(), 1u);
  EXPECT_EQ(host->ImageChecks(), kCount - 1);
  held->Forget(nullptr, nullptr);
  ForgetLoaded();

  // A descriptor that says its object is deleted sends it the loading
  // way, which skips it with the warning 2017.
  ZrObjectDesc* gone = nullptr;
  const ZrRef deleted(ZrObjId(0, kFirst + 117, 0), 0, kAgedId);
  ASSERT_EQ(db_->Admin()->GetObjMgr()->FindDescriptor(deleted, gone), 0);
  gone->SetStateFlags(ZR_DESC_DELETED);
  EXPECT_EQ(Run(ageIs17, found, host), 2017);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, Walk([](uint32_t i) { return i % 100 == 17 && i != 117; }));
  EXPECT_EQ(host->Loads(), 1u);
  gone->ClearStateFlags(ZR_DESC_DELETED);

  const ZrLockSpec read(READvDELETE, FLAT);
  ASSERT_EQ(Run(ageIs17, found, host, &read), 0);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, Walk([](uint32_t i) { return i % 100 == 17; }));
  EXPECT_EQ(host->Loads(), kCount);
  EXPECT_EQ(host->ImageChecks(), 0u);
  HoldLoaded();
}

// The loading way gives back the link of each load once the object is
// compared. An object another user holds in memory is compared there by
// every query and keeps that user's link alone (each query kept one more:
// the object stayed in memory for good once its user let it go); the
// objects a locking query loads from storage leave the object space again,
// and those it found stay locked.
TEST_F(StoredImageQueries, TheLoadingWayGivesBackTheLinkOfEachLoad) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(kFirst, kCount));
  int32_t seventeen = 17;
  auto ageIs17 = [&](ZrQuery& q) { q.PutMember(kAgedId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0); };
  ZrObject* held = nullptr;
  ASSERT_NO_FATAL_FAILURE(HoldWithAge(kFirst + 5, seventeen, held));
  ASSERT_EQ(held->GetLinkCount(), 1u);
  std::vector<uint32_t> found;
  ZrQLocalBucketHost* host = nullptr;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Run(ageIs17, found, host), 0);
    EXPECT_NE(std::find(found.begin(), found.end(), kFirst + 5), found.end());
    EXPECT_EQ(host->Loads(), 1u);
    EXPECT_EQ(held->GetLinkCount(), 1u);
    EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 1u);
  }
  held->Forget(nullptr, nullptr);
  ForgetLoaded();
  ASSERT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);

  // The links go back without an unlock, also when the resource's own
  // lock is the query's: the objects found stay locked.
  const ZrLockSpec read(READvDELETE, FLAT);
  ASSERT_EQ(resource_->SetLockSpec(&read), 0);
  ASSERT_EQ(Run(ageIs17, found, host, &read), 0);
  EXPECT_EQ(host->Loads(), kCount);
  EXPECT_EQ(Mgr()->GetObjectSpace(resource_.get()).GetNum(), 0u);
  ASSERT_FALSE(found.empty());
  ZrObjectDesc* desc = nullptr;
  ASSERT_EQ(db_->Admin()->GetObjMgr()->FindDescriptor(ZrRef(ZrObjId(0, found[0], 0), 0, kAgedId), desc), 0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->GetLocks().size(), 1u);
  ASSERT_EQ(resource_->SetLockSpec(nullptr), 0);
}

// A record whose header names another object (the next object's record
// written over it) is not compared on its image: the loading way takes it
// and skips it, and every other object is still checked on its image,
// under an integer comparison and under a string comparison with a short
// constant, whose records of short and of long names are decided by
// different tests.
TEST_F(StoredImageQueries, ARecordOfAnotherIdentityGoesTheLoadingWay) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(kFirst, kCount));
  ZrReplicatorSwitch* files = Files();
  ASSERT_NE(files, nullptr);
  const uint32_t target = RecordOf(kFirst + 17), source = RecordOf(kFirst + 18);
  ASSERT_GE(target, 2u);
  ASSERT_GE(source, 2u);
  MemFile image(0, 8);
  uint32_t length = 0;
  ASSERT_GE(files->ReadRecord(resource_.get(), source, length, &image, nullptr), 0);
  ASSERT_GE(files->UpdateRecord(resource_.get(), target, length, &image, nullptr), 0);
  int32_t seventeen = 17;
  ZrString n700("n700");
  const Case cases[] = {
      {"age == 17", [&](ZrQuery& q) { q.PutMember(kAgedId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0); },
       [](uint32_t i) { return i % 100 == 17; }},
      {"name < n700", [&](ZrQuery& q) { q.PutMember(kAgedId, kName, kZrTypeString, 1, &n700, 2, 1, 0); },
       [](uint32_t i) { return NameOf(i) < "n700"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> found;
    ZrQLocalBucketHost* host = nullptr;
    // The load finds no object of that identity there: skipped with 2017.
    EXPECT_EQ(Run(c.build, found, host), 2017);
    EXPECT_EQ(host->Loads(), 1u);
    EXPECT_EQ(host->ImageChecks(), kCount - 1);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, Walk([&c](uint32_t i) { return c.keep(i) && i != 17; }));
  }
}

// Records damaged on the disk (a wrong checksum on a matching object and on
// one that does not match) are not compared on their images: the loop
// reports them exactly as a query that loads every object does, with the
// same answer and the same objects found before it ended.
TEST_F(StoredImageQueries, DamagedRecordsAreReportedAsTheLoadingWayReportsThem) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(kFirst, kCount));
  ZrReplicatorSwitch* files = Files();
  ASSERT_NE(files, nullptr);
  ASSERT_NE(files->GetDataFile(), nullptr);
  blkh_t* blkh = files->GetDataFile()->GetBlkh();
  ASSERT_NE(blkh, nullptr);
  ASSERT_TRUE(blkh->checksums);
  for (const uint32_t low : {kFirst + 117, kFirst + 250}) {
    const uint32_t record = RecordOf(low);
    ASSERT_GE(record, 2u);
    ASSERT_EQ(BlkInvalidateCrc(blkh, record, nullptr), 0);
  }
  int32_t seventeen = 17;
  auto ageIs17 = [&](ZrQuery& q) { q.PutMember(kAgedId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0); };
  std::vector<uint32_t> found, loaded;
  ZrQLocalBucketHost* host = nullptr;
  // The first damaged record's load fails with the checksum error and ends
  // the loop; the objects before it were checked on their images.
  const int answer = Run(ageIs17, found, host);
  EXPECT_EQ(answer, ERR_ZR_RECORD_CHECKSUM);
  EXPECT_EQ(host->Loads(), 1u);
  EXPECT_EQ(host->ImageChecks(), 117u);
  ForgetLoaded();
  const ZrLockSpec read(READvDELETE, FLAT);
  EXPECT_EQ(Run(ageIs17, loaded, host, &read), answer);
  EXPECT_EQ(found, loaded);
  EXPECT_EQ(host->ImageChecks(), 0u);
  HoldLoaded();
}

// The records of the whole class read in one batch, over many pages of the
// data file and with records that cross a page's end, hold byte for byte
// the data single reads give; a record read again after other pages comes
// again, and a place where no record starts answers as a single read does,
// without data.
TEST_F(StoredImageQueries, ABatchOfRecordsHoldsWhatSingleReadsRead) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(kFirst, kCount));
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db_->Admin());
  ASSERT_NE(admin, nullptr);
  ZrReplicatorSwitch* files = admin->GetReplicatorSwitch();
  ASSERT_NE(files, nullptr);
  ADAM* file = files->GetDataFile();
  ASSERT_NE(file, nullptr);
  const blkh_t* blkh = file->GetBlkh();
  ASSERT_NE(blkh, nullptr);
  const uint32_t header = file->GetRecordHeaderSize();
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < kCount; ++i) {
    ZrObjectDesc* desc = nullptr;
    ASSERT_EQ(admin->GetObjMgr()->FindDescriptor(ZrRef(ZrObjId(0, kFirst + i, 0), 0, kAgedId), desc), 0);
    ids.push_back(desc->GetRecordId());
  }
  const uint32_t first = ids.front();
  ids.push_back(first);       // again, after the last page
  ids.push_back(first + 1);   // inside the first record or at the next one
  ids.push_back(0);           // no record
  ids.push_back(0x7FFFFFF0);  // past the file's end
  BlkRecordBatch batch;
  ASSERT_EQ(files->ReadRecords(resource_.get(), ids.data(), static_cast<uint32_t>(ids.size()), batch), 0);
  ASSERT_EQ(batch.Count(), ids.size());
  // The cache's pages are 4 KB (a block where blocks are larger).
  const uint32_t pageBlocks = blkh->blockSize < 4096 ? 4096 / blkh->blockSize : 1;
  uint32_t crossing = 0, read = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(ids[i]));
    MemFile single(0, 8);
    uint32_t length = 0;
    const int answer = files->ReadRecord(resource_.get(), ids[i], length, &single, nullptr);
    const BlkRecordBatch::Entry& entry = batch.At(static_cast<uint32_t>(i));
    if (entry.result != 0) {
      EXPECT_NE(answer, 0);
      EXPECT_EQ(entry.data, nullptr);
      continue;
    }
    ++read;
    ASSERT_EQ(answer, 0);
    ASSERT_EQ(entry.length + header, length);
    uint32_t want = entry.length;
    const unsigned char* bytes = single.GetPtr(static_cast<int32_t>(header), &want);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, entry.data, entry.length), 0);
    const uint32_t blocks = (length + blkh->blockSize - 1) / blkh->blockSize;
    const uint64_t start = uint64_t{ids[i]} + blkh->headerBlocks - 1;
    if (start / pageBlocks != (start + blocks - 1) / pageBlocks) ++crossing;
  }
  EXPECT_GE(read, kCount + 1);
  EXPECT_GT(crossing, 0u);
  EXPECT_NE(batch.At(kCount + 2).result, 0);
  EXPECT_NE(batch.At(kCount + 3).result, 0);
}
