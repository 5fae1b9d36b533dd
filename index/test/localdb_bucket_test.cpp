// Buckets of a real local database over the B+-tree service loaded as the
// kernel loads it: a database made by the administration object opens a
// bucket of a new class with create 1, which makes "objects.idx" beside
// the data file with the data file's creation stamp (the file transaction
// manager refuses a file of the database with another stamp), and its
// all-set and member index open again after a reopen. The database runs
// without a recovery file: a file that joins a database while its recovery
// file is being written is refused (-2254) by the file transactions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "adam.h"
#include "blk.h"
#include "localdb.h"
#include "tbheader.h"
#include "zrbuckl.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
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
    MakePerson();
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  void TearDown() override {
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

  // Class Person (123) with the member index byName (1) of an 8-byte key.
  void MakePerson() {
    auto* desc = new ZrMetaPersClass();
    desc->SetName(ZrString("Person"));
    desc->SetClassId(ZrClassId(kPerson, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, kPerson, 0));
    handle_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(kPerson, 0), desc, Dict()));
    desc->SetOwnHandle(handle_.get());
    auto* key = new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("name"));
    auto* definition = new ZrIdxDesc(Dict(), nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Person"));
    definition->SetIndexName(ZrString("byName"));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(Dict(), nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byName"));
    index->SetDesc(definition);
    desc->AppendIdxDesc(index);
    pathEntry_.reset(new ZrIdxMemberEntry(Dict(), nullptr, ZrNoSurrTuple));
    pathEntry_->SetIndexName(ZrString("byName"));
    path_ = new ZrIndexTypeMP(desc, nullptr, 0);
    path_->SetIdxEntry(pathEntry_.get());
    path_->SetLogicalIndexNumber(1);
    path_->SetKeyLengthValue(8);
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
    return bucket->OpenMemberIndex(ZrString("byName"), ZrString(""), path_, number, create);
  }

  ZrRoot* root_ = nullptr;
  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<ZrMetaTypeHandle> handle_;
  std::unique_ptr<ZrIdxMemberEntry> pathEntry_;
  ZrIndexTypeMP* path_ = nullptr;  // the class's list owns it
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

}  // namespace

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
