// A storage in a real database: its bytes written across clusters and
// stored, then loaded in a later session by its reference and read back.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "tempdir.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrport.h"
#include "zrstorage.h"
#include "zrtransaction.h"

namespace {

class StorageDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "test.cfg") << "";
    setenv("ZRINIFILE", (dir_ / "test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 1), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
  void TearDown() override {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  int CreateAll() {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString((dir_ / "dict").c_str()), 4, 0, nullptr);
    if (r == 0) r = dict.BeginModify();
    if (r == 0) r = dict.Link();
    if (r == 0) r = dict.EndModify();
    ZrBase base;
    if (r == 0) r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Create(ZrString((dir_ / "db").c_str()), ZrString(""), &dict, nullptr);
    if (r == 0) r = base.Close();
    const int closed = dict.Close();
    return r != 0 ? r : closed;
  }
  int OpenAll(ZrClassDict& dict, ZrBase& db) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((root_ + "/dict").c_str()), 4, nullptr, 0);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString((root_ + "/db").c_str()), 2, &dict, 0);
    return r;
  }
  static ZrTransaction* Transaction(ZrBase& db) {
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    return resource != nullptr ? resource->GetTransaction() : nullptr;
  }
  static ZrStorage* NewStorage(ZrBase* db) {
    ZrPtr2SurrTuple* entry = nullptr;
    return new ZrStorage(db, nullptr, entry);
  }
  // One session: a storage that `make` builds for the base gets `bytes`,
  // is flushed and committed; its reference goes to `ref`.
  void WriteNew(ZrStorage* (*make)(ZrBase*), const std::vector<char>& bytes, ZrRef& ref) {
    // Writing, flushing and storing the clusters ask for no access they
    // cannot have (a reader asking to write is refused with a message box).
    zrport::SetMessageBoxEcho(false);
    const int boxes = zrport::LastMessageBox().calls;
    Session(make, bytes, ref);
    EXPECT_EQ(zrport::LastMessageBox().calls, boxes) << zrport::LastMessageBox().text;
    zrport::SetMessageBoxEcho(true);
  }
  void Session(ZrStorage* (*make)(ZrBase*), const std::vector<char>& bytes, ZrRef& ref) {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_NE(transaction, nullptr);
    ASSERT_GE(transaction->Begin(), 0);
    ZrStorage* storage = make(&db);
    // Made for the base, the storage has its identifier already (-2013).
    const int assigned = storage->Assign(&db, nullptr);
    EXPECT_TRUE(assigned >= 0 || assigned == -2013) << assigned;
    const unsigned long size = static_cast<unsigned long>(bytes.size());
    unsigned long written = 0;
    EXPECT_EQ(storage->WriteAt(0, bytes.data(), size, &written), 0);
    EXPECT_EQ(written, size);
    EXPECT_GE(storage->Flush(), 0);
    storage->GetRef(ref);
    storage->Forget(nullptr, nullptr);
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  // One session: the storage of `ref` has `size` bytes and `expected` at
  // `at`.
  void ReadBack(const ZrRef& ref, size_t size, unsigned long at, const std::vector<char>& expected) {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrOnDemand od(ref, &db);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    auto* storage = static_cast<ZrStorage*>(object->GetAddressPoint(object->GetClassIdentifier()));
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->GetSize(), size);
    std::vector<char> got(expected.size());
    unsigned long read = 0;
    EXPECT_EQ(storage->ReadAt(at, got.data(), static_cast<unsigned long>(got.size()), &read), 0);
    EXPECT_EQ(read, got.size());
    size_t same = 0;
    while (same < got.size() && got[same] == expected[same]) ++same;
    EXPECT_EQ(same, got.size()) << "the first byte read otherwise";
    od.Unget(object, nullptr, nullptr);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }

  // dir_ has to stay declared before root_, because members are initialised in that order and
  // root_ copies its path.
  TempDir dir_;
  // The directory of the databases: this test's own, or the one another
  // process wrote.
  std::string root_ = dir_.path();
};

// The variable that hands the second process the directory and reference.
const char kOtherProcess[] = "ZR_STORAGE_OTHER_PROCESS";

}  // namespace

// 9000 bytes over three clusters survive the session that wrote them; the
// storage read again from the database has their size and bytes, and one
// grown and changed in that later session keeps the change too.
TEST_F(StorageDb, ABytesWrittenIntoAStorageAreReadBackInALaterSession) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  std::vector<char> bytes(9000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  ZrRef ref;
  ASSERT_NO_FATAL_FAILURE(WriteNew(NewStorage, bytes, ref));
  ReadBack(ref, 9000, 0, bytes);
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrTransaction* transaction = Transaction(db);
    ASSERT_GE(transaction->Begin(), 0);
    ZrOnDemand od(ref, &db);
    ZrObject* object = nullptr;
    ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
    auto* storage = static_cast<ZrStorage*>(object->GetAddressPoint(ZrStorage::Identifier()));
    ASSERT_NE(storage, nullptr);
    const char tail[] = "tail";
    unsigned long written = 0;
    ASSERT_EQ(storage->WriteAt(12286, tail, 4, &written), 0);
    ASSERT_GE(storage->Flush(), 0);
    od.Unget(object, nullptr, nullptr);
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ReadBack(ref, 12290, 12286, std::vector<char>{'t', 'a', 'i', 'l'});
  ReadBack(ref, 12290, 4000, std::vector<char>(bytes.begin() + 4000, bytes.begin() + 5000));
}

// A storage of fifteen clusters, more than the ten that the storage's own
// cache and an OLE storage's cluster cache hold, written, flushed and
// committed, keeps every byte: read again in a later session, both kinds
// have their size and all their bytes.
TEST_F(StorageDb, AStorageLargerThanItsCacheKeepsEveryCluster) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  const size_t kSize = 15 * 4096 - 100;
  struct Case {
    const char* kind;
    ZrStorage* (*make)(ZrBase*);
  } cases[] = {
      {"storage", NewStorage},
      {"OLE storage", [](ZrBase* db) -> ZrStorage* {
         ZrPtr2SurrTuple* entry = nullptr;
         return new ZrOLEStorage(db, nullptr, entry);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<char> bytes(kSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + c.kind[0]);
    ZrRef ref;
    ASSERT_NO_FATAL_FAILURE(WriteNew(c.make, bytes, ref));
    ReadBack(ref, kSize, 0, bytes);
  }
}

// A storage written, flushed and committed by one process is read back by a
// new process of its own: its size and the bytes of all three clusters come
// from the files alone.
TEST_F(StorageDb, AStorageWrittenByOneProcessIsReadByAnother) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrRef ref;
  std::vector<char> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 + 3);
  ASSERT_NO_FATAL_FAILURE(WriteNew(NewStorage, bytes, ref));
  std::ostringstream handed;
  handed << root_ << ' ' << ref.id.base << ' ' << ref.id.low << ' ' << ref.id.high << ' ' << ref.classId.number << ' '
         << ref.classId.version;
  setenv(kOtherProcess, handed.str().c_str(), 1);
  char self[] = "/proc/self/exe";
  std::string filter = "--gtest_filter=StorageDb.DISABLED_ReadsTheStorageOfAnotherProcess";
  char also[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter.data(), also, nullptr};
  pid_t pid = 0;
  int status = -1;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, environ), 0);
  unsetenv(kOtherProcess);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reading process failed, status " << status;
}

// The second process of the test above.
TEST_F(StorageDb, DISABLED_ReadsTheStorageOfAnotherProcess) {
  const char* handed = std::getenv(kOtherProcess);
  // Without the variable there is no storage to look for, so a run started by hand is skipped and
  // does not fail.
  if (handed == nullptr) GTEST_SKIP() << "run by AStorageWrittenByOneProcessIsReadByAnother";
  std::istringstream in(handed);
  // All numbers are read as 32 bits and the last three narrowed to 16 for the constructors.
  uint32_t base = 0, low = 0, number = 0, version = 0, high = 0;
  in >> root_ >> base >> low >> high >> number >> version;
  const ZrRef ref(ZrObjId(base, low, static_cast<uint16_t>(high)), 0,
                  ZrClassId(static_cast<uint16_t>(number), static_cast<uint16_t>(version)));
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrOnDemand od(ref, &db);
  ZrObject* object = nullptr;
  ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0);
  auto* storage = static_cast<ZrStorage*>(object->GetAddressPoint(ZrStorage::Identifier()));
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->GetSize(), 10000u);
  std::vector<char> got(10000);
  unsigned long read = 0;
  EXPECT_EQ(storage->ReadAt(0, got.data(), 10000, &read), 0);
  EXPECT_EQ(read, 10000u);
  // One flag gathers all comparisons, so a mismatch reports one failure and not up to 10000.
  bool same = true;
  for (size_t i = 0; i < got.size(); ++i) same = same && got[i] == static_cast<char>(i * 11 + 3);
  EXPECT_TRUE(same);
  od.Unget(object, nullptr, nullptr);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}
