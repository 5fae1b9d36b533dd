// Buckets of a real local database over the B+-tree service loaded as the
// kernel loads it: a database made by the administration object opens a
// bucket of a new class with create 1, which makes "objects.idx" beside
// the data file with the data file's creation stamp (the file transaction
// manager refuses a file of the database with another stamp), and its
// all-set and member index open again after a reopen. With a recovery file
// running, the new index file joins it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "bksport.h"
#include "bkserrcodes.h"
#include "blk.h"
#include "blkcheck.h"
#include "bufresource.h"
#include "localdb.h"
#include "mainthub.h"
#include "tbfile.h"
#include "tbheader.h"
#include "zrbuckl.h"
#include "zrdbevents.h"
#include "zrstorageevents.h"
#include "zrparset.h"
#include "zridxbounds.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxservlist.h"
#include "zridxstatus.h"
#include "zrmimidx.h"
#include "zrrootblk.h"
#include "zridxstr.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmember.h"
#include "zrmgr.h"
#include "zrbuf.h"
#include "zrtypeeval.h"
#include "zrtypemgr.h"
#include "zrroot.h"
#include "transact.h"
#include "zrbuflst.h"
#include "zrcommitpoint.h"
#include "zridxstub.h"
#include "zrobjdoor.h"
#include "zrobjmgr.h"
#include "zrobjreg.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrprocess.h"
#include "zrthrmgr.h"

namespace {

constexpr uint16_t kPerson = 123;

// The creation stamp of a block file, read through a plain open.
bool CreationStamp(const std::string& path, TbStamp& stamp) {
  ADAM file;
  BlkOpenParam param;
  param.mode = BLK_READ;
  BlkOpenParam* open = &param;
  if (file.Open(path.c_str(), open, nullptr) < 0) return false;
  BlkStateParam state;
  BlkStateParam* status = &state;
  const bool read = file.Status(nullptr, status) >= 0;
  stamp = state.created;
  file.Close();
  return read;
}

// The size limit and the parts of a block file as its header keeps them.
struct FileLimit {
  int result = -1;
  int32_t limitMB = 0;
  int32_t parts = 0;
  uint32_t blocks = 0;
};
FileLimit LimitOf(ADAM* file) {
  FileLimit limit;
  TbStatusInfo status{};
  if (file == nullptr || file->GetBlkh() == nullptr) return limit;
  limit.result = TbStatus(file->GetBlkh()->tbh, status);
  limit.limitMB = status.limitMB;
  limit.parts = status.partCount;
  limit.blocks = status.totalBlocks;
  return limit;
}


class LocalDbBuckets : public DatabaseDirectory {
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
    ASSERT_NO_FATAL_FAILURE(MakePerson());
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  void TearDown() override {
    resource_.reset();
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    handle_.reset();
    delete root_;
    ZrBase::ZARN() = nullptr;
    DatabaseDirectory::TearDown();
  }
  ZrClassDict* Dict() const { return dictionary_->GetBase(); }
  ZrMetaPersClass* Person() const { return handle_->GetClassDesc()->Cast2ZrMetaPersClass(); }

  // Class Person (123) with the member age (a long) and its index byAge (1).
  void MakePerson() {
    auto* desc = new ZrMetaPersClass(Dict(), nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("Person"));
    desc->SetClassId(ZrClassId(kPerson, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, kPerson, 0));
    handle_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(kPerson, 0), desc, Dict()));
    desc->SetOwnHandle(handle_.get());
    age_ = new ZrTypeMember(Dict(), nullptr, ZrNoSurrTuple);
    age_->SetTypeId(kZrTypeLong);
    age_->SetAccessMethod(ZR_BY_VALUE);
    age_->SetNumArrItems(1);
    age_->SetName(ZrString("age"));
    age_->SetLinkState(ZR_MEMBER_LINKED);
    desc->AppendMember(age_);
    // Prepared while unlinked: the member parameters give the record layout.
    desc->SetLinkState(1);
    ASSERT_EQ(desc->Prepare(), 0);
    desc->SetLinkState(2);
    path_ = AddMemberIndex(desc, Dict(), age_, "byAge", 1, pathEntry_);
    ASSERT_NE(path_, nullptr);
  }
  int OpenDb() {
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    return db_->Open(Dict(), 0);
  }
  ZrLocalBucket* Bucket() {
    ZrBucket* bucket = nullptr;
    ZrClassId id(kPerson, 0);
    if (db_->Admin()->GetZrMgr()->GetBucket(id, bucket, 0) != 0) return nullptr;
    return dynamic_cast<ZrLocalBucket*>(bucket);
  }
  int OpenMemberIndex(ZrLocalBucket* bucket, unsigned short create) {
    int16_t number = 1;
    return bucket->OpenMemberIndex(ZrString("byAge"), ZrString(""), path_, number, create);
  }

  // Opens the database with Person's bucket, its all-set and its member
  // index, and a resource for object buffers.
  int OpenWithIndexes(unsigned short create) {
    int result = OpenDb();
    if (result == 0) result = db_->Admin()->OpenBucket(Person(), create);
    ZrLocalBucket* bucket = result == 0 ? Bucket() : nullptr;
    if (result == 0 && bucket == nullptr) result = -1;
    if (result == 0 && create == 0) result = bucket->OpenExtentIndex();
    if (result == 0) result = OpenMemberIndex(bucket, create);
    ADAM* file = result == 0 ? db_->Switch()->GetDataFile() : nullptr;
    if (result == 0 && file == nullptr) result = -1;
    if (result == 0)
      resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
    return result;
  }
  int CloseWithIndexes() {
    resource_.reset();
    int result = db_->Close();
    db_.reset();
    return result;
  }
  uint32_t PositionOf(ZrMember* member) {
    for (uint32_t i = 0; i < Person()->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      Person()->GetMemberParam(param, static_cast<long>(i), ZrSTART);
      if (param->GetMember() == member) return param->GetPosition();
    }
    return 0;
  }
  FileTransactionManager* Files() { return db_->GetBase()->InternalTransaction(); }
  // Stores a Person of that age through the resource's store path.
  int StoreIn(ZrTransactionResource* resource, ZrRef& ref, int32_t age) {
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource, id, Person()->GetVariableCount(), Person()->GetFixedTotal(), exists, FLAT);
    ZrRecordHeader header(ref, ZrProperties{0});
    buffer.WriteHeader(header);
    {
      ZrClassBuffer view(&buffer, Person()->GetVariableCount(), Person()->GetFixedTotal(), 0);
      view.WriteMemberStart(PositionOf(age_));
      view.Put(&age, kZrTypeLong, 1);
      view.WriteEnd();
    }
    ZrBucket* bucket = nullptr;
    return db_->Admin()->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket);
  }
  // Stores a Person of that age at level 0 in a committing file transaction.
  int Store(ZrRef& ref, int32_t age) {
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    const int result = StoreIn(resource_.get(), ref, age);
    if (result < 0) {
      Files()->Abort(nullptr, 0, 1);
      return result;
    }
    return Files()->Commit(nullptr, 0, 1) < 0 ? -2 : result;
  }
  int Delete(ZrRef ref) {
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    ZrBucket* bucket = nullptr;
    const int result = db_->Admin()->DeleteBuffer(resource_.get(), ref, FLAT, nullptr, nullptr, 0, 0, bucket);
    if (Files()->Commit(nullptr, 0, 1) < 0) return -2;
    return result;
  }
  // The first object the member index holds under that age: 0 and its
  // number, else the service's answer.
  int Indexed(int32_t age, uint32_t& object) {
    object = 0;
    ZrBkIdxSpecEntry* entry = Bucket()->GetIdxSpec(1);
    ZrIndexSpec* spec = entry != nullptr ? entry->GetIndexSpec() : nullptr;
    if (spec == nullptr) return -1;
    unsigned char key[4] = {};
    db_->GetBase()->GetTypeMgr()->Translate(kZrTypeLong, key, path_->KeyForm(), 4, &age, kZrFormatInMemory, 4, 1);
    ZrSimpleIndexDataStream stream(0, key, 4);
    ZrRef ref;
    const int result = spec->GetService()->SearchKey(spec, &stream, ref);
    if (result == 0) object = ref.id.low;
    return result;
  }

  ZrRoot* root_ = nullptr;
  std::unique_ptr<BufResource> resource_;
  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<ZrMetaTypeHandle> handle_;
  std::unique_ptr<ZrIdxMemberEntry> pathEntry_;
  ZrIndexTypeMP* path_ = nullptr;  // the class's list owns it
  ZrTypeMember* age_ = nullptr;    // the class owns it
  std::unique_ptr<DatabaseSession> db_;
};

TEST_F(LocalDbBuckets, ANewClassCreatesItsIndexFilesWithTheDataFilesStamp) {
  ASSERT_EQ(OpenDb(), 0);
  ASSERT_EQ(db_->Admin()->OpenBucket(Person(), 1), 0);
  ZrLocalBucket* bucket = Bucket();
  ASSERT_NE(bucket, nullptr);
  ASSERT_EQ(OpenMemberIndex(bucket, 1), 0);
  ASSERT_EQ(db_->Close(), 0);
  db_.reset();

  TbStamp data{}, index{};
  ASSERT_TRUE(CreationStamp(Path("db") + "/objects.dat", data));
  ASSERT_TRUE(CreationStamp(Path("db") + "/objects.idx", index));
  EXPECT_TRUE(index == data);
  EXPECT_FALSE(data == TbStamp{});

  // Reopened: the all-set and the member index open without creation.
  ASSERT_EQ(OpenDb(), 0);
  ASSERT_EQ(db_->Admin()->OpenBucket(Person(), 0), 0);
  bucket = Bucket();
  ASSERT_NE(bucket, nullptr);
  ASSERT_EQ(bucket->OpenExtentIndex(), 0);
  EXPECT_EQ(OpenMemberIndex(bucket, 0), 0);
}


// A database whose root block keeps the index trees in the data file: the
// service makes them there (no index file beside it), and a reopen finds
// the extent again through the header's place that the root block keeps.
TEST_F(LocalDbBuckets, TreesKeptInTheDataFileAreMadeThereAndFoundAgain) {
  ASSERT_EQ(OpenDb(), 0);
  db_->Root()->SetFlags(ZR_ADMIN_TREES_IN_DATA_FILE);
  ASSERT_EQ(db_->Close(), 0);
  ASSERT_EQ(OpenDb(), 0);
  ASSERT_NE(db_->Admin()->GetFlags() & ZR_ADMIN_TREES_IN_DATA_FILE, 0);
  EXPECT_EQ(db_->Admin()->OpenBucket(Person(), 1), 0);
  // The index file is the data file: an index limit leaves it alone.
  EXPECT_EQ(db_->Admin()->SetFileSizeLimit(0, 5), 0);
  EXPECT_EQ(LimitOf(db_->Switch()->GetDataFile()).limitMB, -1);
  ASSERT_EQ(db_->Close(), 0);
  EXPECT_FALSE(FileThere(Path("db") + "/objects.idx"));
  ASSERT_EQ(OpenDb(), 0);
  ASSERT_EQ(db_->Admin()->OpenBucket(Person(), 0), 0);
  ZrLocalBucket* bucket = Bucket();
  ASSERT_NE(bucket, nullptr);
  EXPECT_EQ(bucket->OpenExtentIndex(), 0);
  EXPECT_EQ(bucket->GetNum(nullptr, nullptr, 0), 0);
  // A session of the service by itself: without the data file -2099;
  // with it, but no trees made and none to be made, -5121; a header where
  // the root block keeps it opens.
  const uint32_t header = static_cast<uint32_t>(db_->Root()->GetInternalRecordId(ZR_ROOT_TREES_HEADER_SLOT));
  EXPECT_NE(header, 0u);
  const struct {
    bool dataFile;
    uint32_t header;
    int result;
  } sessions[] = {{false, 0, -2099}, {true, 0, -5121}, {true, header, 0}};
  for (const auto& c : sessions) {
    ZrBPlusTreeIndexService service;
    ZrIndexSessionContext context(db_->GetBase(), 0);
    if (c.dataFile) context.dataFile = db_->Switch()->GetDataFile();
    context.treesHeader = c.header;
    EXPECT_EQ(service.OpenSession(&context), c.result) << c.dataFile << " " << c.header;
    if (c.result == 0) { EXPECT_EQ(service.CloseSession(nullptr), 0); }
  }
  ASSERT_EQ(db_->Close(), 0);
  EXPECT_FALSE(FileThere(Path("db") + "/objects.idx"));
}

// Objects stored through the administration object enter the all-set and
// the member index with their records; an update replaces the object's key
// and a delete takes it out of both. A new process finds the committed
// state. (Walking the indexes in order needs the service's positional
// cursors, which this build lacks; the keys are looked up one by one.)
TEST_F(LocalDbBuckets, StoredObjectsAreFoundThroughTheAllSetAndTheMemberIndexAfterAReopen) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  const int32_t ages[] = {40, 20, 30, 20, 50};
  std::vector<ZrRef> refs;
  for (uint32_t i = 0; i < 5; ++i) {
    ZrRef ref(ZrObjId(0, 100 + i, 0), 0, ZrClassId(kPerson, 0));
    ASSERT_EQ(Store(ref, ages[i]), 0) << i;
    ASSERT_GE(ref.id.base, 2u);
    refs.push_back(ref);
  }
  ZrRef moved = refs[2];
  ASSERT_EQ(Store(moved, 10), 0);             // 30 becomes 10
  EXPECT_EQ(moved.id.base, refs[2].id.base);  // in the same record
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 5);  // the key replaced, not added
  ASSERT_EQ(Delete(refs[4]), 0);                        // 50 goes
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 4);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 4);
  EXPECT_EQ(Delete(refs[4]), 2017);                     // gone already
  ASSERT_EQ(CloseWithIndexes(), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    auto fail = [&](const char* what, long value) {
      if (failures++ == 0) std::fprintf(stderr, "%s: %ld\n", what, value);
    };
    if (OpenWithIndexes(0) != 0) _exit(2);
    ZrLocalBucket* bucket = Bucket();
    int error = 0;
    const long all = bucket->GetNum(nullptr, &error, 0);
    if (all != 4 || error != 0) fail("all-set entries", all);
    const long members = bucket->GetNum(nullptr, &error, 1);
    if (members != 4 || error != 0) fail("member index entries", members);
    for (uint32_t i = 0; i < 5; ++i) {
      ZrRef ref(ZrObjId(0, 100 + i, 0), 0, ZrClassId(0, 0));
      const int result = bucket->RefreshObjRef(nullptr, ref);
      if (i == 4 ? result != -2017 : (result != 0 || ref.classId.number != kPerson || ref.id.base != refs[i].id.base))
        fail("refreshed object", 100 + i);
    }
    // The objects under their ages (20 holds 101 first); neither the old
    // age of the moved object nor the deleted one's is there.
    const struct {
      int32_t age;
      bool found;
      uint32_t object;
    } keys[] = {{40, true, 100}, {20, true, 101}, {10, true, 102}, {30, false, 0}, {50, false, 0}};
    for (const auto& key : keys) {
      uint32_t object = 0;
      const int result = Indexed(key.age, object);
      if ((result == 0) != key.found || object != key.object) fail("age", key.age);
    }
    if (CloseWithIndexes() != 0) fail("close", 0);
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A store refused by a unique member index aborts its storage transaction,
// in which the store opened the class's all-set and member index first:
// both keep their trees, so the next stores of the class are indexed and
// counted, and the refused one is in neither.
TEST_F(LocalDbBuckets, IndexesOpenedByAStoreThatAUniqueKeyAbortsServeTheNextStores) {
  path_->SetUnique();
  ASSERT_EQ(OpenWithIndexes(1), 0);
  const auto ref = [](uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(kPerson, 0)); };
  ZrRef first = ref(100), refused = ref(101), next = ref(102);
  ASSERT_EQ(Store(first, 40), 0);
  ASSERT_EQ(CloseWithIndexes(), 0);
  ASSERT_EQ(OpenDb(), 0);
  ASSERT_EQ(db_->Admin()->OpenBucket(Person(), 0), 0);
  ADAM* file = db_->Switch()->GetDataFile();
  ASSERT_NE(file, nullptr);
  resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
  ASSERT_EQ(Bucket()->GetIdxSpec(1), nullptr);
  EXPECT_EQ(Store(refused, 40), -2028);
  ASSERT_EQ(Store(next, 50), 0);
  int error = 0;
  EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 0), 2);
  EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 1), 2);
  uint32_t object = 0;
  EXPECT_EQ(Indexed(50, object), 0);
  EXPECT_EQ(object, 102u);
  EXPECT_EQ(Indexed(40, object), 0);
  EXPECT_EQ(object, 100u);
  ASSERT_EQ(CloseWithIndexes(), 0);
  ASSERT_EQ(OpenWithIndexes(0), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 0), 2);
  EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 1), 2);
}

// The optimiser's estimate goes from the bucket to the B+-tree service in
// the one condition record both read: the service fills the bounds record
// the bucket hands it (a second layout of that record had the service read
// the bucket's length as the bounds pointer).
TEST_F(LocalDbBuckets, TheEstimateOfAMemberIndexReachesTheBoundsRecord) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  for (uint32_t i = 0; i < 5; ++i) {
    ZrRef ref(ZrObjId(0, 100 + i, 0), 0, ZrClassId(kPerson, 0));
    ASSERT_EQ(Store(ref, static_cast<int32_t>(10 * i)), 0) << i;
  }
  int32_t age = 25;
  uint16_t flags = ZR_EVAL_LESS;
  ZrIdxBounds bounds;
  float fraction = -1;
  EXPECT_EQ(Bucket()->EvaluateIndexBounds(nullptr, 1, kZrTypeLong, flags, &age, 0x08, 1, &bounds, &fraction), 0);
  EXPECT_EQ(bounds.upperKind, ZR_EVAL_LESS);  // the flags without "greater"
  EXPECT_GE(fraction, 0.0f);
  ASSERT_EQ(CloseWithIndexes(), 0);
}

// With the recovery file on, the index file the new bucket makes joins
// it (before, its creation was refused), and a process killed after its
// commits leaves a database whose all-set and member index hold them.
TEST_F(LocalDbBuckets, AnIndexFileMadeWhileRecoveryRunsJoinsTheRecoveryFile) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (OpenDb() != 0 || db_->EnableRecovery() != 0) _exit(2);
    if (db_->Admin()->OpenBucket(Person(), 1) != 0 || Bucket() == nullptr) _exit(3);
    if (OpenMemberIndex(Bucket(), 1) != 0) _exit(4);
    ADAM* file = db_->Switch()->GetDataFile();
    resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
    const int32_t ages[] = {40, 20, 30};
    for (uint32_t i = 0; i < 3; ++i) {
      ZrRef ref(ZrObjId(0, 100 + i, 0), 0, ZrClassId(kPerson, 0));
      if (Store(ref, ages[i]) != 0) _exit(5);
    }
    kill(getpid(), SIGKILL);
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  ASSERT_EQ(OpenWithIndexes(0), 0);
  int error = 0;
  EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 0), 3);
  EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 1), 3);
  const struct {
    int32_t age;
    uint32_t object;
  } keys[] = {{40, 100}, {20, 101}, {30, 102}};
  for (const auto& key : keys) {
    uint32_t object = 0;
    EXPECT_EQ(Indexed(key.age, object), 0) << key.age;
    EXPECT_EQ(object, key.object) << key.age;
  }
  EXPECT_EQ(CloseWithIndexes(), 0);
}


// ---- The outermost commit of a shadow resource

// An index service with transactions: its commit answers what the test
// sets, or kills the process.
class CommitService : public ZrStubIndexService {
 public:
  CommitService() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  int CommitTransaction(ZrTransactionResource*) override {
    if (kill) raise(SIGKILL);
    ++commits;
    return answer;
  }
  int AbortTransaction(ZrTransactionResource*) override {
    ++aborts;
    return 0;
  }
  unsigned short HasTransactions() const override { return 1; }
  int answer = 0;
  bool kill = false;
  int commits = 0;
  int aborts = 0;
};

// The data file's storage-commit callback: refuses with the test's answer
// while it is negative, or kills the process.
class CommitGate : public TransactionCallback {
 public:
  CommitGate(const int* answer, bool kill) : answer_(answer), kill_(kill) {}
  int StartCommitting(ZrTransactionContext* context, int result) override {
    if (kill_) raise(SIGKILL);
    if (*answer_ < 0) return *answer_;
    return TransactionCallback::StartCommitting(context, result);
  }

 private:
  const int* answer_;
  bool kill_;
};

// The object manager's door as installed, with one step changed: the n-th
// level change of a mode fails with a code, or kills the process.
class StepDoor : public ZrObjectManagerDoor {
 public:
  StepDoor(int mode, int at, int code) : real_(&ZrObjectManager()), mode_(mode), at_(at), code_(code) {
    ZrSetObjectManagerDoor(this);
  }
  ~StepDoor() override { ZrSetObjectManagerDoor(real_); }
  int Level(ZrObjDesc* desc) override { return real_->Level(desc); }
  ZrObjDesc* CurrentHolder(ZrObjDesc* desc, ZrTransactionResource* resource) override {
    return real_->CurrentHolder(desc, resource);
  }
  ZrObjDesc* ChangeLevel(ZrObjDesc* desc, ZrTransactionResource* resource, int level, int mode, int& result,
                         ZrErrorDetails* details) override {
    if (mode == mode_ && ++seen_ == at_) {
      if (code_ == 0) raise(SIGKILL);
      result = code_;
      return nullptr;
    }
    return real_->ChangeLevel(desc, resource, level, mode, result, details);
  }
  uint16_t Flags(ZrObjDesc* desc) override { return real_->Flags(desc); }
  void SetFlags(ZrObjDesc* desc, uint16_t flags) override { real_->SetFlags(desc, flags); }
  ZrLockDesc* GetLockAt(ZrObjDesc* desc, uint32_t n) override { return real_->GetLockAt(desc, n); }
  ZrWatchDesc* GetWatchAt(ZrObjDesc* desc, uint32_t n) override { return real_->GetWatchAt(desc, n); }
  int NotifyWatchers(ZrObjDesc* desc, unsigned long action, ZrTransaction* ownerFilter, ZrTransaction* excluded,
                     int depth, unsigned short lockMode, ZrPersClassBuffer* image) override {
    return real_->NotifyWatchers(desc, action, ownerFilter, excluded, depth, lockMode, image);
  }
  int UnregisterClient(ZrTransactionResource* resource, const ZrRef& ref) override {
    return real_->UnregisterClient(resource, ref);
  }
  int TestClassesInUse(ZrBase* base, const ZrClassNumberList& classes) override {
    return real_->TestClassesInUse(base, classes);
  }
  int UnLockWatchTree(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock, ZrWatchDesc* watch,
                      ZrObjDesc* origin, int flag) override {
    return real_->UnLockWatchTree(resource, ref, lock, watch, origin, flag);
  }
  int ResolveObject(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock, ZrWatchDesc* watch,
                    ZrObjDesc* origin, ZrLocalBucket* bucket) override {
    return real_->ResolveObject(resource, ref, lock, watch, origin, bucket);
  }

 private:
  ZrObjectManagerDoor* real_;
  int mode_;
  int at_;
  int code_;
  int seen_ = 0;
};

class ShadowCommits : public LocalDbBuckets {
 protected:
  void TearDown() override {
    shadow_.reset();
    LocalDbBuckets::TearDown();
  }
  // A shadow resource of the open database with its buffer collection.
  ZrShadowTransaction* Shadow() {
    shadow_.reset(new ZrShadowTransaction(db_->GetBase()));
    const uint32_t prefix = db_->Switch()->GetDataFile()->GetRecordHeaderSize();
    if (shadow_->InitBufferCollection(4, 8, prefix, 0) != 0) return nullptr;
    return shadow_.get();
  }
  static ZrRef Ref(uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(kPerson, 0)); }
  // What a grouped writer hears when its begin or store failed.
  static constexpr int kStoreFailed = INT_MIN;
  // In a forked child, on the open database: `writers` threads, each with a
  // shadow resource of its own, commit one new object per transaction, the
  // objects numbered first + writer * each + k; `answer(number, result)`
  // hears each commit's result, or kStoreFailed. A resource that cannot be
  // made ends the child with 4.
  void CommitInGroups(uint32_t writers, uint32_t first, uint32_t each,
                      const std::function<void(uint32_t, int)>& answer) {
    const uint32_t prefix = db_->Switch()->GetDataFile()->GetRecordHeaderSize();
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        ZrShadowTransaction shadow(db_->GetBase());
        if (shadow.InitBufferCollection(4, 8, prefix, 0) != 0) _exit(4);
        for (uint32_t k = 0; k < each; ++k) {
          const uint32_t number = first + w * each + k;
          ZrRef ref = Ref(number);
          const bool stored = shadow.Begin() == 1 && StoreIn(&shadow, ref, static_cast<int32_t>(number)) == 0;
          answer(number, stored ? shadow.Commit() : kStoreFailed);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // What a commit may leave behind: the data file's blocks and the two
  // indexes' entries.
  struct Footprint {
    uint32_t highest, free;
    long all, members;
    bool operator==(const Footprint& o) const {
      return highest == o.highest && free == o.free && all == o.all && members == o.members;
    }
  };
  Footprint Now() {
    BlkStateParam state;
    BlkStateParam* status = &state;
    db_->Switch()->GetDataFile()->Status(nullptr, status);
    int error = 0;
    return {state.highest, state.freeBlocks, Bucket()->GetNum(nullptr, &error, 0), Bucket()->GetNum(nullptr, &error, 1)};
  }
  // The block store's analysis of the data file: no overlapping areas, no
  // block that belongs to nothing.
  void ExpectSoundDataFile() {
    BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
    ASSERT_EQ(analysis.Analyse(db_->Switch()->GetDataFile()->GetBlkh()), 0);
    EXPECT_EQ(analysis.GetCounters().conflicts, 0u);
    EXPECT_EQ(analysis.GetCounters().leaks, 0u);
  }
  std::unique_ptr<ZrShadowTransaction> shadow_;
};

// Stores and deletes at level 1 go to the queue and reach the data file
// and both indexes only at the outermost commit; a nested level's store
// joins its parent at its commit and an aborted level's store is dropped.
TEST_F(ShadowCommits, TheOutermostCommitWritesTheQueuedStoresAndDeletes) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ZrShadowTransaction* shadow = Shadow();
  ASSERT_NE(shadow, nullptr);
  ASSERT_EQ(shadow->Begin(), 1);
  const int32_t ages[] = {40, 20, 30};
  for (uint32_t i = 0; i < 3; ++i) {
    ZrRef ref = Ref(100 + i);
    ASSERT_EQ(StoreIn(shadow, ref, ages[i]), 0) << i;
  }
  ASSERT_NE(shadow->GetStoreDeleteQueue(), nullptr);
  EXPECT_EQ(shadow->GetStoreDeleteQueue()->GetCount(), 3u);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 0);
  ASSERT_EQ(shadow->Begin(), 2);
  ZrRef kept = Ref(103);
  ASSERT_EQ(StoreIn(shadow, kept, 60), 0);
  EXPECT_EQ(shadow->Commit(), 1);
  ASSERT_EQ(shadow->Begin(), 2);
  ZrRef dropped = Ref(104);
  ASSERT_EQ(StoreIn(shadow, dropped, 70), 0);
  EXPECT_EQ(shadow->Abort(), 1);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 0);
  EXPECT_EQ(shadow->Commit(), 0);
  EXPECT_EQ(shadow->GetStoreDeleteQueue()->GetCount(), 0u);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 4);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 4);
  uint32_t object = 0;
  EXPECT_EQ(Indexed(60, object), 0);
  EXPECT_EQ(object, 103u);
  EXPECT_NE(Indexed(70, object), 0);

  // A second transaction: a delete and an update, written at its commit.
  ASSERT_EQ(shadow->Begin(), 1);
  ZrRef gone = Ref(101);
  ZrBucket* bucket = nullptr;
  ASSERT_EQ(db_->Admin()->DeleteBuffer(shadow, gone, FLAT, nullptr, nullptr, 0, 0, bucket), 0);
  ZrRef moved = Ref(102);
  ASSERT_EQ(StoreIn(shadow, moved, 10), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 4);
  EXPECT_EQ(shadow->Commit(), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 3);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 3);
  EXPECT_EQ(Indexed(10, object), 0);
  EXPECT_EQ(object, 102u);
  EXPECT_NE(Indexed(30, object), 0);
  EXPECT_NE(Indexed(20, object), 0);
  shadow_.reset();
  ASSERT_EQ(CloseWithIndexes(), 0);

  ASSERT_EQ(OpenWithIndexes(0), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 3);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 3);
}

// Each failing step of the outermost commit leaves no record and no index
// entry behind, and the commit answers that step's error; a positive
// index answer does not hide a failed flush. A storage commit whose data
// file write (when its group goes to the files) fails once its recovery
// entry is synchronised cannot be undone (the entry keeps only the new
// contents) and is replayed by the next open: that commit answers 0, and
// the reopened database holds its records and index entries.
TEST_F(ShadowCommits, AFailingStepLeavesNothingAndAnswersItsError) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ASSERT_EQ(db_->EnableRecovery(), 0);
  ZrRef first = Ref(90);
  ASSERT_EQ(Store(first, 99), 0);  // the files hold something already
  ZrBase* base = db_->GetBase();
  enum Step { kBegin, kCheck, kIndex, kFlush, kStorage, kAfterLog };
  const int refused = -4711;
  const struct {
    const char* name;
    Step step;
    int index;  // the index services' commit answer
    int expected;
  } cases[] = {
      {"storage begin", kBegin, 0, base->MapOperationalErrorCodes(ERR_FT_OTHER_CONTEXT)},
      {"queue check", kCheck, 0, -2043},
      {"index commit", kIndex, -5115, -5115},
      {"flush after a positive index answer", kFlush, 1, -2040},
      {"storage commit", kStorage, 0, base->MapOperationalErrorCodes(refused)},
      // Last: the manager asks for recovery until the database is reopened.
      {"storage commit fails after the log is complete", kAfterLog, 0, 0},
  };
  int gate = 0;
  ASSERT_EQ(db_->Switch()->GetDataFile()->SetCallback(new CommitGate(&gate, false)), 0);
  uint32_t number = 200;
  long kept = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZrShadowTransaction* shadow = Shadow();
    ASSERT_NE(shadow, nullptr);
    CommitService service;
    service.answer = c.index;
    shadow->AddIndexService(&service);
    const Footprint before = Now();
    ASSERT_EQ(shadow->Begin(), 1);
    const uint32_t row = number;
    for (int i = 0; i < 3; ++i) {
      ZrRef ref = Ref(number++);
      ASSERT_EQ(StoreIn(shadow, ref, 500 + i), 0);
    }
    BufResource other(base);
    std::unique_ptr<StepDoor> door;
    if (c.step == kBegin) {
      ASSERT_GE(Files()->Begin(&other, 0, 1), 1);
    }
    if (c.step == kCheck) door.reset(new StepDoor(ZR_LEVEL_CHECK, 2, -2043));
    // The second record fails after the first one was written.
    if (c.step == kFlush) door.reset(new StepDoor(ZR_FLUSH_COMMIT, 2, -2040));
    if (c.step == kStorage) gate = refused;
    // The data file's first write of the commit comes after its entry.
    if (c.step == kAfterLog)
      bksport::InjectFaultOnFile(bksport::Call::kWrite, 1, bksport::Fault::kFail, EIO, "objects.dat");
    EXPECT_EQ(shadow->Commit(), c.expected);
    // The committed blocks follow their synchronised entry into the data
    // file when their group is written, here by a consistency point, which
    // answers the failed write and leaves the manager inconsistent.
    if (c.step == kAfterLog) {
      EXPECT_LT(Files()->ConsistencyPoint(), 0);
    }
    const bool met = bksport::LastFaultMet() == bksport::Call::kWrite;
    bksport::ClearFaults();
    gate = 0;
    door.reset();
    if (c.step == kBegin) Files()->Abort(&other, 0, 1);
    EXPECT_EQ(shadow->GetLevel(), 0);
    EXPECT_EQ(shadow->GetStoreDeleteQueue()->GetCount(), 0u);
    EXPECT_EQ(service.commits, c.step == kBegin || c.step == kCheck ? 0 : 1);
    // A failed storage commit comes after the index services committed.
    EXPECT_EQ(service.aborts > 0, c.step != kStorage && c.step != kAfterLog);
    shadow->RemoveIndexService(&service);
    shadow_.reset();
    if (c.step == kAfterLog) {
      EXPECT_TRUE(met);
      EXPECT_NE(Files()->GetRecoveryMode() & FileTransactionManager::INCONSISTENT, 0);
      CloseWithIndexes();
      ASSERT_EQ(OpenWithIndexes(0), 0);
      kept += 3;
      EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), kept);
      EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), kept);
      for (int i = 0; i < 3; ++i) {
        uint32_t object = 0;
        EXPECT_EQ(Indexed(500 + i, object), 0) << i;
        EXPECT_EQ(object, row + static_cast<uint32_t>(i)) << i;
      }
      ExpectSoundDataFile();
      continue;
    }
    EXPECT_TRUE(Now() == before);
    uint32_t object = 0;
    for (int i = 0; i < 3; ++i) EXPECT_NE(Indexed(500 + i, object), 0) << i;
    ExpectSoundDataFile();
  }
  // The same stores then commit.
  ZrShadowTransaction* shadow = Shadow();
  ASSERT_EQ(shadow->Begin(), 1);
  for (int i = 0; i < 3; ++i) {
    ZrRef ref = Ref(number++);
    ASSERT_EQ(StoreIn(shadow, ref, 500 + i), 0);
  }
  EXPECT_EQ(shadow->Commit(), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), kept + 3);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), kept + 3);
}

// A child commits 1,000 stores in one outermost commit and is killed at a
// point of it; the reopened database holds all of them with their index
// entries and all-set members, or none, and its data file is sound.
TEST_F(ShadowCommits, AProcessKilledDuringTheCommitLeavesAllOrNothing) {
  const uint32_t kCount = 1000;
  enum Point { kAfterIndexCommit, kDuringFlush, kBeforeStorageCommit, kAfterCommit };
  const struct {
    const char* name;
    Point point;
    long found;
  } cases[] = {
      {"after the index commit", kAfterIndexCommit, 0},
      {"during the flush", kDuringFlush, 0},
      {"before the storage commit", kBeforeStorageCommit, 0},
      {"after the commit", kAfterCommit, kCount},
  };
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ASSERT_EQ(CloseWithIndexes(), 0);
  uint32_t base = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (OpenWithIndexes(0) != 0) _exit(2);
      // On from the first child on.
      const int recovery = db_->EnableRecovery();
      if (recovery != 0 && recovery != ERR_RCY_ALREADY_ON) _exit(8);
      ZrShadowTransaction* shadow = Shadow();
      if (shadow == nullptr || shadow->Begin() != 1) _exit(3);
      for (uint32_t i = 0; i < kCount; ++i) {
        ZrRef ref = Ref(base + i);
        if (StoreIn(shadow, ref, static_cast<int32_t>(base + i)) != 0) _exit(4);
      }
      CommitService service;
      service.kill = c.point == kAfterIndexCommit;
      shadow->AddIndexService(&service);
      int gate = 0;
      if (c.point == kBeforeStorageCommit &&
          db_->Switch()->GetDataFile()->SetCallback(new CommitGate(&gate, true)) != 0)
        _exit(5);
      // Half of the records are written when the process goes.
      std::unique_ptr<StepDoor> door;
      if (c.point == kDuringFlush) door.reset(new StepDoor(ZR_FLUSH_COMMIT, kCount / 2, 0));
      if (shadow->Commit() != 0) _exit(6);
      raise(SIGKILL);
      _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    ASSERT_EQ(OpenWithIndexes(0), 0);
    int error = 0;
    EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 0), c.found);
    EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 1), c.found);
    for (uint32_t i : {0u, kCount / 2, kCount - 1}) {
      uint32_t object = 0;
      const int result = Indexed(static_cast<int32_t>(base + i), object);
      EXPECT_EQ(result == 0, c.found != 0) << i;
      if (result == 0) {
        EXPECT_EQ(object, base + i);
      }
      ZrRef ref(ZrObjId(0, base + i, 0), 0, ZrClassId(0, 0));
      EXPECT_EQ(Bucket()->RefreshObjRef(nullptr, ref) == 0, c.found != 0) << i;
    }
    ExpectSoundDataFile();
    ASSERT_EQ(CloseWithIndexes(), 0);
    base += kCount;
  }
}


// The point of the local commit at which the observer kills the process.
ZrLocalCommitPoint killPoint = ZR_COMMIT_INDEXES_COMMITTED;
uint32_t killAfterOperations = 0;
void KillAtThePoint(ZrLocalCommitPoint point, uint32_t operations) {
  if (point == killPoint && operations == killAfterOperations) raise(SIGKILL);
}

// A child commits 1,000 stores in one outermost commit and the commit's
// observer kills it at each of its points in turn: after the index
// commit, halfway through the flush, and just before the storage commit.
// The storage transaction had not committed, so the reopened database
// holds none of the records, no index entry and no all-set member, and
// the analysis finds its data file sound.
TEST_F(ShadowCommits, AProcessKilledAtEachPointOfTheCommitLeavesNothing) {
  const uint32_t kCount = 1000;
  const struct {
    const char* name;
    ZrLocalCommitPoint point;
    uint32_t operations;
  } cases[] = {
      {"after the index commit", ZR_COMMIT_INDEXES_COMMITTED, 0},
      {"during the flush", ZR_COMMIT_OPERATION_FLUSHED, kCount / 2},
      {"before the storage commit", ZR_COMMIT_BEFORE_STORAGE_COMMIT, 0},
  };
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ASSERT_EQ(db_->EnableRecovery(), 0);
  ZrRef first = Ref(90);
  ASSERT_EQ(Store(first, 90), 0);  // one committed record stays
  ASSERT_EQ(CloseWithIndexes(), 0);
  uint32_t base = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (OpenWithIndexes(0) != 0) _exit(2);
      ZrShadowTransaction* shadow = Shadow();
      if (shadow == nullptr || shadow->Begin() != 1) _exit(3);
      for (uint32_t i = 0; i < kCount; ++i) {
        ZrRef ref = Ref(base + i);
        if (StoreIn(shadow, ref, static_cast<int32_t>(base + i)) != 0) _exit(4);
      }
      CommitService service;
      shadow->AddIndexService(&service);
      killPoint = c.point;
      killAfterOperations = c.operations;
      ZrSetLocalCommitObserver(KillAtThePoint);
      shadow->Commit();
      _exit(5);  // the point was not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    ASSERT_EQ(OpenWithIndexes(0), 0);
    int error = 0;
    EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 0), 1);
    EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 1), 1);
    for (uint32_t i : {0u, kCount / 2 - 1, kCount / 2, kCount - 1}) {
      uint32_t object = 0;
      EXPECT_NE(Indexed(static_cast<int32_t>(base + i), object), 0) << i;
      ZrRef ref(ZrObjId(0, base + i, 0), 0, ZrClassId(0, 0));
      EXPECT_NE(Bucket()->RefreshObjRef(nullptr, ref), 0) << i;
    }
    uint32_t object = 0;
    EXPECT_EQ(Indexed(90, object), 0);
    EXPECT_EQ(object, 90u);
    ExpectSoundDataFile();
    ASSERT_EQ(CloseWithIndexes(), 0);
    base += kCount;
  }
}


// The pass of a point of the local commit, counted over every writer
// thread, at which the observer kills the process; with a power loss every
// later file call fails and every file write not yet synchronised is
// undone first, or, with a seed, each 512-byte page not yet synchronised
// is kept or undone as a generator of that seed says.
ZrLocalCommitPoint groupedKillPoint = ZR_COMMIT_ENTRY_APPENDED;
uint32_t groupedKillPass = 0;
bool groupedPowerLoss = false;
uint32_t groupedKeepSeed = 0;
std::atomic<uint32_t> groupedPasses{0};
// Held from the kill on: no writer records an answer after the power loss
// (the other threads run on until the signal lands, and a sync finishing
// then would cover writes that the loss already undid).
std::mutex answerGate;
void KillAtTheNthPass(ZrLocalCommitPoint point, uint32_t) {
  if (point != groupedKillPoint || ++groupedPasses != groupedKillPass) return;
  answerGate.lock();
  if (groupedPowerLoss) {
    // The power fails for good: a write or sync another thread has under
    // way ends before the writes never synchronised go (all of them, or the
    // pages not kept), and no later call reaches a file.
    if (groupedKeepSeed == 0) {
      bksport::LosePower();
    } else {
      // A seed of 100 + n loses only the nth page of the recovery file
      // not yet synchronised: an entry on its way torn, later ones whole.
      std::mt19937 random(groupedKeepSeed);
      uint32_t seen = 0;
      bksport::LosePowerKeeping(512, [&](const std::string& path, size_t) {
        if (groupedKeepSeed < 100) return (random() & 1) != 0;
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".rcy") != 0) return true;
        return ++seen != groupedKeepSeed - 100;
      });
    }
  }
  raise(SIGKILL);
}

// Eight writers commit one store per outermost commit and share the
// synchronisation of their recovery entries; each writes the number of
// every commit that answered 0 to a file at once. The observer kills the
// process at a pass of a point of the grouped commit: under the base's
// lock before the storage commit, with the entry appended once the lock is
// let go, with the entry durable just before the commit answers (the
// group's blocks are then still held back from the data file), each also
// with a power loss that drops what was not synchronised, or keeps any
// part of it. After each reopen (no damage inside the recovery file) every
// answered store is there with its index entry and extent member, each
// other store is there whole or not at all, and the data file is sound.
TEST_F(ShadowCommits, AProcessKilledDuringGroupedCommitsKeepsEveryAnsweredOne) {
  const uint32_t kWriters = 8;
  const uint32_t kEach = 25;
  const struct {
    const char* name;
    ZrLocalCommitPoint point;
    uint32_t pass;
    bool powerLoss;
    uint32_t keepSeed;
  } cases[] = {
      {"before the storage commit", ZR_COMMIT_BEFORE_STORAGE_COMMIT, 60, false, 0},
      {"entry appended", ZR_COMMIT_ENTRY_APPENDED, 60, false, 0},
      {"entry durable", ZR_COMMIT_ENTRY_DURABLE, 60, false, 0},
      {"entry durable, first commit", ZR_COMMIT_ENTRY_DURABLE, 1, false, 0},
      {"before the storage commit, power loss", ZR_COMMIT_BEFORE_STORAGE_COMMIT, 60, true, 0},
      {"entry appended, power loss", ZR_COMMIT_ENTRY_APPENDED, 60, true, 0},
      {"entry durable, power loss", ZR_COMMIT_ENTRY_DURABLE, 60, true, 0},
      {"before the storage commit, power loss keeping some pages", ZR_COMMIT_BEFORE_STORAGE_COMMIT, 60, true, 6},
      {"entry appended, power loss of one page on its way", ZR_COMMIT_ENTRY_APPENDED, 60, true, 103},
      {"entry appended, power loss of another page on its way", ZR_COMMIT_ENTRY_APPENDED, 80, true, 105},
      {"entry durable, power loss of one page on its way", ZR_COMMIT_ENTRY_DURABLE, 100, true, 104},
      {"entry durable, power loss of another page on its way", ZR_COMMIT_ENTRY_DURABLE, 70, true, 108},
      {"entry appended, power loss keeping some pages", ZR_COMMIT_ENTRY_APPENDED, 60, true, 2},
      {"entry appended, power loss keeping other pages", ZR_COMMIT_ENTRY_APPENDED, 90, true, 3},
      {"entry durable, power loss keeping some pages", ZR_COMMIT_ENTRY_DURABLE, 60, true, 4},
      {"entry durable, power loss keeping other pages", ZR_COMMIT_ENTRY_DURABLE, 120, true, 5},
  };
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ASSERT_EQ(db_->EnableRecovery(), 0);
  ASSERT_EQ(CloseWithIndexes(), 0);
  uint32_t base = 1000;
  long stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answeredPath = Path("answered");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The process's lock set at the runtime's default level, before the
      // base is made: the writers' commits take the base's writer lock.
      ZrProcessThreadMgr() = new ZrThreadMgr(nullptr, 9, 0);
      if (OpenWithIndexes(0) != 0) _exit(2);
      const int answered = open(answeredPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      if (answered < 0) _exit(3);
      groupedKillPoint = c.point;
      groupedKillPass = c.pass;
      groupedPowerLoss = c.powerLoss;
      groupedKeepSeed = c.keepSeed;
      if (c.powerLoss) bksport::RecordWrites(true);
      ZrSetLocalCommitObserver(KillAtTheNthPass);
      CommitInGroups(kWriters, base, kEach, [&](uint32_t number, int result) {
        // After the kill began (a call failing after the power loss too)
        // the thread waits here for the signal.
        std::lock_guard<std::mutex> gate(answerGate);
        if (result != 0) _exit(result == kStoreFailed ? 5 : 6);
        if (write(answered, &number, sizeof number) != sizeof number) _exit(7);
      });
      _exit(8);  // the pass was not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    std::set<uint32_t> answered;
    {
      std::ifstream in(answeredPath, std::ios::binary);
      uint32_t number = 0;
      while (in.read(reinterpret_cast<char*>(&number), sizeof number)) answered.insert(number);
    }
    ASSERT_EQ(OpenWithIndexes(0), 0);
    long present = 0;
    for (uint32_t number = base; number < base + kWriters * kEach; ++number) {
      ZrRef ref(ZrObjId(0, number, 0), 0, ZrClassId(0, 0));
      const bool record = Bucket()->RefreshObjRef(nullptr, ref) == 0;
      uint32_t object = 0;
      const bool indexed = Indexed(static_cast<int32_t>(number), object) == 0;
      EXPECT_EQ(record, indexed) << number;
      if (indexed) {
        EXPECT_EQ(object, number);
      }
      if (answered.count(number) != 0) {
        EXPECT_TRUE(record) << "answered " << number;
      }
      if (record) ++present;
    }
    stored += present;
    int error = 0;
    EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 0), stored);
    EXPECT_EQ(Bucket()->GetNum(nullptr, &error, 1), stored);
    ExpectSoundDataFile();
    ASSERT_EQ(CloseWithIndexes(), 0);
    base += kWriters * kEach;
  }
}

// Refuses the nth start of a commit of the file (counted over every
// thread) with `code`, once.
class OneRefusal : public TransactionCallback {
 public:
  OneRefusal(uint32_t at, int code) : at_(at), code_(code) {}
  int StartCommitting(ZrTransactionContext* context, int result) override {
    if (++starts_ == at_) return code_;
    return TransactionCallback::StartCommitting(context, result);
  }

 private:
  std::atomic<uint32_t> starts_{0};
  uint32_t at_;
  int code_;
};

// Eight writers commit one store each time and share their groups' entries;
// one commit, refused while others meet in its group, answers the mapped
// refusal and leaves nothing, and every other commit answers 0 and is
// there after a reopen with its index entry.
TEST_F(ShadowCommits, ACommitFailingInAGroupFailsAloneAndTheOthersStand) {
  const uint32_t kWriters = 8;
  const uint32_t kEach = 25;
  const uint32_t kFirst = 5000;
  const int refused = -4711;
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ASSERT_EQ(db_->EnableRecovery(), 0);
  const int expected = db_->GetBase()->MapOperationalErrorCodes(refused);
  ASSERT_EQ(CloseWithIndexes(), 0);
  const std::string answersPath = Path("answers");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writers' commits take the base's writer lock (see above).
    ZrProcessThreadMgr() = new ZrThreadMgr(nullptr, 9, 0);
    if (OpenWithIndexes(0) != 0) _exit(2);
    if (db_->Switch()->GetDataFile()->SetCallback(new OneRefusal(77, refused)) != 0) _exit(3);
    std::vector<int> answers(kWriters * kEach, 1);
    CommitInGroups(kWriters, kFirst, kEach, [&](uint32_t number, int result) {
      if (result == kStoreFailed) _exit(5);
      answers[number - kFirst] = result;
    });
    if (CloseWithIndexes() != 0) _exit(6);
    std::ofstream out(answersPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(answers.data()), static_cast<std::streamsize>(answers.size() * sizeof(int)));
    out.close();
    _exit(out ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<int> answers(kWriters * kEach, 1);
  {
    std::ifstream in(answersPath, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(answers.data()),
                        static_cast<std::streamsize>(answers.size() * sizeof(int))));
  }
  ASSERT_EQ(OpenWithIndexes(0), 0);
  uint32_t failed = 0;
  for (uint32_t i = 0; i < kWriters * kEach; ++i) {
    const uint32_t number = kFirst + i;
    EXPECT_TRUE(answers[i] == 0 || answers[i] == expected) << number << " answered " << answers[i];
    if (answers[i] != 0) ++failed;
    ZrRef ref(ZrObjId(0, number, 0), 0, ZrClassId(0, 0));
    uint32_t object = 0;
    EXPECT_EQ(Bucket()->RefreshObjRef(nullptr, ref) == 0, answers[i] == 0) << number;
    EXPECT_EQ(Indexed(static_cast<int32_t>(number), object) == 0, answers[i] == 0) << number;
  }
  EXPECT_EQ(failed, 1u);
  ExpectSoundDataFile();
  ASSERT_EQ(CloseWithIndexes(), 0);
}

// A batch deletes by reference through the bucket registry's object door
// at its outermost commit, in its own storage transaction: the records
// leave the data file and both indexes.
TEST_F(ShadowCommits, ABatchDeletesByReferenceAtItsCommit) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  std::vector<ZrRef> refs;
  for (uint32_t i = 0; i < 3; ++i) {
    ZrRef ref = Ref(300 + i);
    ASSERT_EQ(Store(ref, 70 + static_cast<int32_t>(i)), 0);
    refs.push_back(ref);
  }
  ZrObjectRegistry* previous = ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  {
    ZrBatchTransaction batch(db_->GetBase());
    ASSERT_EQ(batch.Begin(), 1);
    EXPECT_EQ(batch.RegisterDeleteRef(refs[0]), 0);
    EXPECT_EQ(batch.RegisterDeleteRef(refs[2]), 0);
    EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 3);
    EXPECT_EQ(batch.Commit(), 0);
  }
  ZrSetObjectRegistry(previous);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 1);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 1);
  uint32_t object = 0;
  EXPECT_NE(Indexed(70, object), 0);
  EXPECT_EQ(Indexed(71, object), 0);
  EXPECT_EQ(object, 301u);
  EXPECT_NE(Indexed(72, object), 0);
  ExpectSoundDataFile();
}


// A resource that leaves its transaction cleans up after itself: the
// object manager drops the client entries and locks of its transaction,
// so the object is free for the next client.
TEST_F(ShadowCommits, CleaningAResourceDropsItsLocksAndClientEntries) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ZrRef ref = Ref(400);
  ASSERT_EQ(Store(ref, 1), 0);
  ZrTransaction transaction;
  ASSERT_EQ(transaction.RegisterResource(db_->GetBase(), nullptr, nullptr), 0);
  ZrTransactionResource* resource = transaction.GetResource(db_->GetBase());
  ASSERT_NE(resource, nullptr);
  ZrLockSpec lock(READvWRITE, FLAT);
  ZrBucket* bucket = nullptr;
  ASSERT_GE(db_->Admin()->ResolveObject(resource, ref, &lock, nullptr, nullptr, 0, nullptr, 0, bucket), 0);
  ZrObjMgr* manager = db_->Admin()->GetObjMgr();
  ZrObjectDesc* desc = nullptr;
  ASSERT_EQ(manager->FindDescriptor(ref, desc), 0);
  ASSERT_NE(desc->FindClient(resource), nullptr);
  EXPECT_EQ(desc->GetMaxLock().mode, READvWRITE);
  EXPECT_EQ(transaction.DeregisterResource(db_->GetBase()), 0);
  // Its only client gone, the descriptor went too.
  EXPECT_NE(manager->FindDescriptor(ref, desc), 0);
}


// A commit that fails after its delete reached the data file rolls the
// record back, and the object's descriptor, kept by another client's
// watch, no longer tells it deleted: the object reads as before.
TEST_F(ShadowCommits, ADeleteRolledBackLeavesTheObjectReadable) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ZrRef kept = Ref(500);
  ASSERT_EQ(Store(kept, 5), 0);
  ZrWatchSpec watch(0x20, FLAT);
  ZrBucket* bucket = nullptr;
  ZrRef watched = kept;
  ASSERT_GE(db_->Admin()->ResolveObject(resource_.get(), watched, nullptr, &watch, nullptr, 0, nullptr, 0, bucket), 0);
  ZrShadowTransaction* shadow = Shadow();
  ASSERT_NE(shadow, nullptr);
  ASSERT_EQ(shadow->Begin(), 1);
  ZrRef gone = kept;
  ASSERT_EQ(db_->Admin()->DeleteBuffer(shadow, gone, FLAT, nullptr, nullptr, 0, 0, bucket), 0);
  ZrRef added = Ref(501);
  ASSERT_EQ(StoreIn(shadow, added, 6), 0);
  {
    StepDoor door(ZR_FLUSH_COMMIT, 2, -2040);
    EXPECT_EQ(shadow->Commit(), -2040);
  }
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 1);
  ZrPersClassBuffer* buffer = nullptr;
  ZrRef read = kept;
  EXPECT_EQ(db_->Admin()->GetBuf(resource_.get(), buffer, read, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                 nullptr, nullptr, 0x408, bucket, nullptr),
            0);
  delete buffer;
}

}  // namespace

namespace {

// A store or delete without a transaction resource of a class with a
// member index fails before anything is written (the member index finds
// its bucket through the resource): the record, the all-set and the index
// stay as they were, and a store with the resource then keeps all three.
TEST_F(LocalDbBuckets, AStoreOrDeleteWithoutResourceFailsBeforeWriting) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ASSERT_EQ(db_->GetBase()->CurrentTransactionResource(), nullptr);
  auto storeWithoutResource = [&](ZrRef& ref, int32_t age) {
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, Person()->GetVariableCount(), Person()->GetFixedTotal(), exists,
                             FLAT);
    ZrRecordHeader header(ref, ZrProperties{0});
    buffer.WriteHeader(header);
    {
      ZrClassBuffer view(&buffer, Person()->GetVariableCount(), Person()->GetFixedTotal(), 0);
      view.WriteMemberStart(PositionOf(age_));
      view.Put(&age, kZrTypeLong, 1);
      view.WriteEnd();
    }
    ZrBucket* bucket = nullptr;
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    const int result = db_->Admin()->Store(&buffer, ref, nullptr, nullptr, bucket);
    return Files()->Commit(nullptr, 0, 1) < 0 ? -2 : result;
  };
  ZrRef fresh(ZrObjId(0, 100, 0), 0, ZrClassId(kPerson, 0));
  EXPECT_EQ(storeWithoutResource(fresh, 40), -4004);
  EXPECT_LT(fresh.id.base, 2u);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 0);
  ZrRef kept(ZrObjId(0, 101, 0), 0, ZrClassId(kPerson, 0));
  ASSERT_EQ(Store(kept, 20), 0);
  ZrRef update = kept;
  EXPECT_EQ(storeWithoutResource(update, 30), -4004);
  ASSERT_GE(Files()->Begin(nullptr, 0, 1), 0);
  ZrBucket* bucket = nullptr;
  EXPECT_EQ(db_->Admin()->Delete(kept, FLAT, nullptr, nullptr, 0, bucket), -4004);
  ASSERT_GE(Files()->Commit(nullptr, 0, 1), 0);
  // The object stands as the resource's store left it.
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 0), 1);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 1);
  uint32_t object = 0;
  ASSERT_EQ(Indexed(20, object), 0);
  EXPECT_EQ(object, 101u);
  EXPECT_NE(Indexed(30, object), 0);
  EXPECT_EQ(Delete(kept), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 0);
}

}  // namespace

// The administration object sets the index file's limit through the file
// the B+-tree service hands out as its storage status; the data file keeps
// its own. A file that reaches its limit goes on in a next part.
TEST_F(LocalDbBuckets, TheIndexFilesSizeLimitReachesTheFileOfTheIndexService) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  ZrIndexService* service = db_->Admin()->GetIndexServiceList()->GetService(0u);
  ASSERT_NE(service, nullptr);
  ZrIndexStatus* status = nullptr;
  ASSERT_EQ(service->GetStatus(nullptr, ZR_INDEX_STATUS_STORAGE, status, nullptr), 0);
  std::unique_ptr<ZrIndexStatus> owned(status);
  ADAM* indexFile = dynamic_cast<ZrIndexStorageStatus*>(status)->file;
  ADAM* dataFile = db_->Switch()->GetDataFile();
  ASSERT_NE(indexFile->GetBlkh(), dataFile->GetBlkh());

  EXPECT_EQ(db_->Admin()->SetFileSizeLimit(0, 0), 0);
  EXPECT_EQ(LimitOf(indexFile).limitMB, -1);
  EXPECT_EQ(db_->Admin()->SetFileSizeLimit(0, 1), 0);
  EXPECT_EQ(LimitOf(indexFile).limitMB, 1);
  EXPECT_EQ(LimitOf(dataFile).limitMB, -1);
  EXPECT_EQ(db_->Admin()->SetFileSizeLimit(3, 2), 0);
  EXPECT_EQ(LimitOf(indexFile).limitMB, 2);
  EXPECT_EQ(LimitOf(dataFile).limitMB, 3);
  EXPECT_EQ(db_->Admin()->SetFileSizeLimit(0, 1), 0);

  // Objects stored until the index file passes its megabyte: the file goes
  // on in "objects.id1" and every object is still found by its key.
  uint32_t next = 100;
  for (int batch = 0; batch < 400 && LimitOf(indexFile).parts < 2; ++batch) {
    ASSERT_GE(Files()->Begin(nullptr, 0, 1), 0);
    for (int i = 0; i < 500; ++i, ++next) {
      ZrRef ref(ZrObjId(0, next, 0), 0, ZrClassId(kPerson, 0));
      ASSERT_EQ(StoreIn(resource_.get(), ref, static_cast<int32_t>(next)), 0) << next;
    }
    ASSERT_GE(Files()->Commit(nullptr, 0, 1), 0);
  }
  const FileLimit after = LimitOf(indexFile);
  EXPECT_EQ(after.parts, 2);
  EXPECT_GT(after.blocks, 1u * 1048576 / 512);
  EXPECT_TRUE(FileThere(Path("db") + "/objects.id1"));
  EXPECT_FALSE(FileThere(Path("db") + "/objects.da1"));
  ZrRef last(ZrObjId(0, next, 0), 0, ZrClassId(kPerson, 0));
  ASSERT_EQ(Store(last, 7), 0);
  uint32_t object = 0;
  EXPECT_EQ(Indexed(7, object), 0);
  EXPECT_EQ(object, last.id.low);
  EXPECT_EQ(Indexed(100, object), 0);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), static_cast<long>(next - 100 + 1));
  // A file of two parts takes no new limit.
  EXPECT_EQ(db_->Admin()->SetFileSizeLimit(0, 4), -2610);
  EXPECT_EQ(LimitOf(indexFile).limitMB, 1);
  owned.reset();
  ASSERT_EQ(CloseWithIndexes(), 0);

  // Reopened, the two parts are one index file again.
  ASSERT_EQ(OpenWithIndexes(0), 0);
  EXPECT_EQ(Indexed(7, object), 0);
  EXPECT_EQ(object, last.id.low);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), static_cast<long>(next - 100 + 1));
}

// A damaged node of an index tree is reported to the database: its
// listeners of corrupted index records hear of the node's block, with the
// code -2611, and the lookup that met it fails with that code.
TEST_F(LocalDbBuckets, ADamagedIndexNodeIsReportedToTheDatabasesListeners) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  for (uint32_t i = 0; i < 5; ++i) {
    ZrRef ref(ZrObjId(0, 100 + i, 0), 0, ZrClassId(kPerson, 0));
    ASSERT_EQ(Store(ref, static_cast<int32_t>(10 * i)), 0) << i;
  }
  struct Heard {
    uint32_t family;
    int code;
    uint32_t block;
  };
  std::vector<Heard> heard;
  struct Corrupted : ZrEventListener {
    explicit Corrupted(std::vector<Heard>* seen) : seen(seen) {}
    int Notify(const ZrEvent* event) override {
      const auto* record = dynamic_cast<const ZrCorruptedRecordEvent*>(event);
      seen->push_back({event->GetFamily(), event->GetSeverity(), record != nullptr ? record->GetBlockId() : 0});
      return 0;
    }
    std::vector<Heard>* seen;
  };
  db_->Admin()->GetDispatcher()->RegisterListener(0xFFFFFFFF, ZR_FAMILY_CORRUPTED_INDEX_RECORD,
                                                  new Corrupted(&heard));
  auto* service = dynamic_cast<ZrBPlusTreeIndexService*>(db_->Admin()->GetIndexServiceList()->GetService(0u));
  ASSERT_NE(service, nullptr);
  auto* spec = dynamic_cast<ZrMIMIndexSpec*>(Bucket()->GetIdxSpec(1)->GetIndexSpec());
  ASSERT_NE(spec, nullptr);
  MIM& mim = service->GetManager()->GetMIM();
  IM* tree = mim.Tree(spec->tree);
  ASSERT_NE(tree, nullptr);
  const uint32_t root = tree->Tree()->root;
  uint32_t object = 0;
  ASSERT_EQ(Indexed(20, object), 0);
  EXPECT_TRUE(heard.empty());
  // The node goes from the cache and is read again from the file.
  ASSERT_EQ(mim.ShrinkMemory(), 0);
  ASSERT_EQ(BlkInvalidateCrc(mim.GetDataFile()->GetBlkh(), root, nullptr), 0);
  EXPECT_EQ(Indexed(20, object), -2611);  // not an absent key
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].family, ZR_FAMILY_CORRUPTED_INDEX_RECORD);
  EXPECT_EQ(heard[0].code, -2611);
  EXPECT_EQ(heard[0].block, root);
  // A lookup of key and object meets the node too.
  unsigned char key[4] = {};
  const int32_t age = 20;
  db_->GetBase()->GetTypeMgr()->Translate(kZrTypeLong, key, path_->KeyForm(), 4, &age, kZrFormatInMemory, 4, 1);
  ZrSimpleIndexDataStream stream(0, key, 4);
  EXPECT_EQ(service->SearchData(spec, &stream, ZrRef(ZrObjId(0, 102, 0), 0, ZrClassId(kPerson, 0))), -2611);
}

// The index phase of the database check: the B+-tree service checks every
// tree of the index file, the all-set's and the member index's, each
// announced by its name and position. Statistics of the member index that
// disagree with a walk of its tree make it an index error with its text
// event, and the advice is to re-index (2663); the sound trees give 0.
TEST_F(LocalDbBuckets, TheDatabaseCheckHasTheServiceCheckEveryTree) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  for (uint32_t i = 0; i < 5; ++i) {
    ZrRef ref(ZrObjId(0, 100 + i, 0), 0, ZrClassId(kPerson, 0));
    ASSERT_EQ(Store(ref, static_cast<int32_t>(10 * i)), 0) << i;
  }
  MaintenanceHub hub;
  db_->GetBase()->SetExcept(&hub);
  std::vector<std::string> events;
  struct Texts : ZrEventListener {
    explicit Texts(std::vector<std::string>* seen) : seen(seen) {}
    int Notify(const ZrEvent* event) override {
      const char* text = event->GetMessageText();
      seen->push_back(std::string(text != nullptr ? text : "") + " " + std::to_string(event->GetSeverity()));
      return 0;
    }
    std::vector<std::string>* seen;
  };
  db_->Admin()->GetDispatcher()->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily, new Texts(&events));
  auto* service = dynamic_cast<ZrBPlusTreeIndexService*>(db_->Admin()->GetIndexServiceList()->GetService(0u));
  ASSERT_NE(service, nullptr);
  auto* spec = dynamic_cast<ZrMIMIndexSpec*>(Bucket()->GetIdxSpec(1)->GetIndexSpec());
  ASSERT_NE(spec, nullptr);
  IM* tree = service->GetManager()->GetMIM().Tree(spec->tree);
  ASSERT_NE(tree, nullptr);
  ZrParameterSet trees(1);
  trees.Set(ZrString("indexLevel"), ZrString("indexTrees"));
  const struct {
    bool damaged;
    int expected;
  } cases[] = {{false, 0}, {true, 2663}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged ? "damaged" : "sound");
    hub.notices.clear();
    events.clear();
    uint32_t stats[3];
    tree->GetStats(stats);
    const uint32_t more[3] = {1, 0, 0};
    if (c.damaged) tree->AddStats(more);
    EXPECT_EQ(db_->Admin()->DatabaseCheck(&trees), c.expected);
    tree->SetStats(stats);
    std::string all;
    for (const std::string& notice : hub.notices) all += notice + "\n";
    EXPECT_TRUE(Contains(hub.notices, "Checking the index file.")) << all;
    EXPECT_TRUE(Contains(hub.notices, "starting phase : 1 of 1")) << all;
    EXPECT_TRUE(Contains(hub.notices, "checking index service MIM-Index-Service")) << all;
    EXPECT_TRUE(Contains(hub.notices, "checking index _00123_Person (1 of 2)")) << all;
    EXPECT_TRUE(Contains(hub.notices, "checking index 00123_byAge (2 of 2)")) << all;
    EXPECT_EQ(Contains(hub.notices, "error in index 00123_byAge"), c.damaged) << all;
    EXPECT_FALSE(Contains(hub.notices, "error in index _00123_Person")) << all;
    EXPECT_EQ(Contains(events, "error in index 00123_byAge"), c.damaged) << ::testing::PrintToString(events);
    EXPECT_EQ(Contains(hub.notices, "The database needs to be reindexed."), c.damaged) << all;
  }
  db_->GetBase()->SetExcept(nullptr);
}

// The conversion of the positional index trees, asked for through the
// check's parameters under exclusive access: the B+-tree service turns the
// duplicate list of every key of the member index into a duplicate tree,
// each index announced by its name and position, and every object is still
// found under its key.
TEST_F(LocalDbBuckets, TheConversionTurnsTheDuplicateListsOfEveryIndexIntoDuplicateTrees) {
  ASSERT_EQ(OpenWithIndexes(1), 0);
  auto* service = dynamic_cast<ZrBPlusTreeIndexService*>(db_->Admin()->GetIndexServiceList()->GetService(0u));
  ASSERT_NE(service, nullptr);
  // Lists kept as lists however long they grow, as a database written
  // before duplicate trees holds them: age 20 gets a list of several nodes.
  service->GetManager()->GetMIM().SetConvert2DupTree(0);
  ASSERT_GE(Files()->Begin(nullptr, 0, 1), 0);
  for (uint32_t i = 0; i < 400; ++i) {
    ZrRef ref(ZrObjId(0, 100 + i, 0), 0, ZrClassId(kPerson, 0));
    ASSERT_EQ(StoreIn(resource_.get(), ref, i % 20 == 1 ? 30 : 20), 0) << i;
  }
  ASSERT_GE(Files()->Commit(nullptr, 0, 1), 0);
  MaintenanceHub hub;
  db_->GetBase()->SetExcept(&hub);
  auto* spec = dynamic_cast<ZrMIMIndexSpec*>(Bucket()->GetIdxSpec(1)->GetIndexSpec());
  ASSERT_NE(spec, nullptr);
  // The member index as the tree printer shows it: a duplicate tree's
  // nodes name their children ("NILREF -> D..."), a list's do not.
  const auto printed = [&] {
    std::string text;
    service->GetManager()->GetMIM().OutTree(nullptr, spec->tree, [](void* user, const char* line) {
      *static_cast<std::string*>(user) += line;
      return 0;
    }, &text);
    return text;
  };
  const std::string before = printed();
  ASSERT_NE(before.find("DBlock"), std::string::npos) << before;
  EXPECT_EQ(before.find("NILREF -> D"), std::string::npos) << before;
  db_->GetBase()->SetOpenMode(4);
  ZrParameterSet convert(1);
  convert.Set(ZrString("convert2DupTree"), ZrString("1"));
  EXPECT_EQ(db_->Admin()->DatabaseCheck(&convert), 0);
  const std::string after = printed();
  EXPECT_NE(after.find("NILREF -> D"), std::string::npos) << after;
  std::string all;
  for (const std::string& notice : hub.notices) all += notice + "\n";
  EXPECT_TRUE(Contains(hub.notices, "index _00123_Person (1 of 2)")) << all;
  EXPECT_TRUE(Contains(hub.notices, "index 00123_byAge (2 of 2)")) << all;
  EXPECT_FALSE(Contains(hub.notices, "error in index")) << all;
  EXPECT_EQ(db_->Root()->GetConvert2DupTree(), 1u);
  EXPECT_EQ(Bucket()->GetNum(nullptr, nullptr, 1), 400);
  uint32_t object = 0;
  EXPECT_EQ(Indexed(30, object), 0);
  EXPECT_EQ(object, 101u);
  db_->GetBase()->SetExcept(nullptr);
}
