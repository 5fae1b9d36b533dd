// Buckets of a real local database over the B+-tree service loaded as the
// kernel loads it: a database made by the administration object opens a
// bucket of a new class with create 1, which makes "objects.idx" beside
// the data file with the data file's creation stamp (the file transaction
// manager refuses a file of the database with another stamp), and its
// all-set and member index open again after a reopen. With a recovery file
// running, the new index file joins it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "bufresource.h"
#include "localdb.h"
#include "tbheader.h"
#include "zrbuckl.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmember.h"
#include "zrmgr.h"
#include "zrbuf.h"
#include "zrtypemgr.h"
#include "zrroot.h"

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
    auto* key = new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("age"));
    auto* definition = new ZrIdxDesc(Dict(), nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Person"));
    definition->SetIndexName(ZrString("byAge"));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(Dict(), nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byAge"));
    index->SetDesc(definition);
    desc->AppendIdxDesc(index);
    pathEntry_.reset(new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple));
    pathEntry_->SetIndexName(ZrString("byAge"));
    path_ = new ZrIndexTypeMP(desc, nullptr, 0);
    path_->SetIdxEntry(pathEntry_.get());
    path_->SetLogicalIndexNumber(1);
    ASSERT_EQ(path_->Link(desc, age_), 0);
    ASSERT_EQ(path_->SetKeyLength(0), 0);
    desc->InsertIndexMP(path_);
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
    ADAM* file = db_->Switch()->GetDataFile();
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
  // Stores a Person of that age at level 0 in a committing file transaction.
  int Store(ZrRef& ref, int32_t age) {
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
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    ZrBucket* bucket = nullptr;
    const int result = db_->Admin()->StoreBuffer(resource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket);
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
// trees' file header would have to be the data file's first record (its
// root block), so the service makes none there and answers -2999; no
// index file is made beside it either.
TEST_F(LocalDbBuckets, TreesKeptInTheDataFileAreNotMade) {
  ASSERT_EQ(OpenDb(), 0);
  db_->Root()->SetFlags(ZR_ADMIN_TREES_IN_DATA_FILE);
  ASSERT_EQ(db_->Close(), 0);
  ASSERT_EQ(OpenDb(), 0);
  ASSERT_NE(db_->Admin()->GetFlags() & ZR_ADMIN_TREES_IN_DATA_FILE, 0);
  EXPECT_EQ(db_->Admin()->OpenBucket(Person(), 1), -2999);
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

}  // namespace
