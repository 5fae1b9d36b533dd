// The repair driver over the kernel's repair session on a real database in
// a temporary directory: a record whose bytes were overwritten in the file
// is listed, read from the data file, checked and stored back, and the
// database reloads with the record readable; the option words decide per
// record on the real session; a driver without a session answers -2999.
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "adam.h"
#include "localdb.h"
#include "zrbuf.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepair.h"
#include "zrrepsession.h"
#include "zrstorageevents.h"

namespace {

// Reads every damaged record from the data file.
class FromDataFile : public ZrRepairCallback {
 public:
  int ReadFromDataFile(unsigned short, const ZrRef&) override { return 1; }
  int RepairStarted(unsigned long count) override {
    started = static_cast<long>(count);
    return 0;
  }
  long started = -1;
};

// Counts the administration texts that announce the end of a committed
// repair.
class FinishedCounter : public ZrEventListener {
 public:
  explicit FinishedCounter(int* count) : count_(count) {}
  int Notify(const ZrEvent* event) override {
    const char* text = event->GetMessageText();
    if (text != nullptr && std::string(text).rfind("Database repair finished at ", 0) == 0) ++*count_;
    return 0;
  }

 private:
  int* count_;
};

class RepairDriver : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    Open(1);
    ASSERT_EQ(db_->Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
  }
  void TearDown() override {
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    DatabaseDirectory::TearDown();
  }
  void Open(unsigned short create) {
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    ASSERT_EQ(db_->Open(dictionary_->GetBase(), create), 0);
  }
  uint32_t Write(const std::string& payload) {
    FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
    EXPECT_GE(manager->Begin(nullptr, 0, 1), 0);
    const uint32_t h = db_->Switch()->GetDataFile()->GetRecordHeaderSize();
    ZrRecordHeader header;
    header.low = 5;
    header.classNumber = 1;
    unsigned char image[ZrRecordHeader::kSize];
    header.Store(image);
    MemFile record;
    EXPECT_EQ(record.SizeSet(static_cast<int32_t>(h + sizeof image + payload.size())), 0);
    record.Put(image, static_cast<int32_t>(h), static_cast<int32_t>(sizeof image));
    record.Put(reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int32_t>(h + sizeof image),
               static_cast<int32_t>(payload.size()));
    uint32_t id = 0;
    EXPECT_EQ(db_->Switch()->NewRecord(nullptr, id, static_cast<uint32_t>(record.GetSize()), &record), 0);
    EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
    return id;
  }
  // Overwrites bytes of the closed data file, then opens it again.
  void Damage(const std::string& marker, const std::string& replacement) {
    const std::string file = db_->Root()->GetPhysicalName().StrGet();
    db_->Close();
    db_.reset();
    std::string bytes = SlurpFile(file);
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, replacement.size(), replacement);
    SpillFile(file, bytes);
    Open(0);
  }
  // A record too short for a record header: listed as a buffer error.
  uint32_t WriteShort() {
    FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
    EXPECT_GE(manager->Begin(nullptr, 0, 1), 0);
    const uint32_t h = db_->Switch()->GetDataFile()->GetRecordHeaderSize();
    MemFile record;
    EXPECT_EQ(record.SizeSet(static_cast<int32_t>(h + 2)), 0);
    uint32_t id = 0;
    EXPECT_EQ(db_->Switch()->NewRecord(nullptr, id, static_cast<uint32_t>(record.GetSize()), &record), 0);
    EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
    return id;
  }
  size_t Listed() {
    ZrRepairSession* session = nullptr;
    EXPECT_EQ(db_->Admin()->BeginRepairSession(session), 0);
    ZrDatabaseRepair repair(session);
    ZrRecordIdentifierList list;
    EXPECT_GE(repair.GetCorruptedRecordIdentifiers(list), 0);
    repair.AbortRepairSession();
    return list.GetCount();
  }
  int ReadBack(uint32_t id) {
    MemFile read;
    uint32_t length = 0;
    return db_->Switch()->ReadRecord(nullptr, id, length, &read, nullptr);
  }

  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<DatabaseSession> db_;
};

}  // namespace

TEST_F(RepairDriver, DamagedRecordIsStoredBackAndTheDatabaseReloads) {
  Write("one sound record");
  const uint32_t broken = Write("VICTIM of a flipped byte");
  Damage("VICTIM", "victim");
  EXPECT_LT(ReadBack(broken), 0);
  ZrRepairSession* session = nullptr;
  ASSERT_EQ(db_->Admin()->BeginRepairSession(session), 0);
  {
    ZrDatabaseRepair repair(session);
    ASSERT_EQ(repair.SupressTruncateLogFile(), 0);
    FromDataFile callback;
    EXPECT_EQ(repair.RepairAll(&callback), 0);
    EXPECT_EQ(callback.started, 1);
    EXPECT_EQ(repair.GetNumCorruptedObjects(), 1);
    EXPECT_EQ(repair.GetNumRepairedObjects(), 1);
    EXPECT_EQ(repair.GetNumDeletedObjects(), 0);
  }
  db_->Close();
  db_.reset();
  Open(0);
  EXPECT_EQ(ReadBack(broken), 0);
  ZrRepairSession* after = nullptr;
  ASSERT_EQ(db_->Admin()->BeginRepairSession(after), 0);
  ZrDatabaseRepair again(after);
  ZrRecordIdentifierList list;
  EXPECT_EQ(again.GetCorruptedRecordIdentifiers(list), 0);
  EXPECT_EQ(list.GetCount(), 0u);
}

ZrParameterSet Options(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  ZrParameterSet set(4);
  for (auto& pair : pairs) set.Append(ZrString(pair.first), ZrString(pair.second), 0);
  return set;
}

// Two records with a failing checksum and one too short for its header,
// repaired under option words with no callback of the caller's; each run
// starts from the same damaged file.
TEST_F(RepairDriver, OptionWordsDecideEachRecordOfARealDatabase) {
  const uint32_t first = Write("FIRST damaged record");
  const uint32_t second = Write("SECOND damaged record");
  WriteShort();
  Damage("FIRST", "first");
  Damage("SECOND", "second");
  ASSERT_EQ(Listed(), 3u);
  const std::string file = db_->Root()->GetPhysicalName().StrGet();
  db_->Close();
  db_.reset();
  const std::string damaged = SlurpFile(file);

  struct Case {
    const char* name;
    std::initializer_list<std::pair<const char*, const char*>> options;
    int stored, deleted, skipped;
    size_t listedAfter;
    bool readable;  // the checksum records after the run
    int finished;   // commits announced ("Database repair finished at ")
  } cases[] = {
      // Every record is left, and the session is aborted: no commit is
      // announced.
      {"leave", {{"repairCorrupted", "leaveCorrupted"}, {"dataFile", "true"}}, 0, 0, 3, 3, false, 0},
      // Committed all the same: still nothing changed.
      {"leave forced",
       {{"repairCorrupted", "leaveCorrupted"}, {"forceCommit", "true"}, {"dataFile", "true"}},
       0, 0, 3, 3, false, 1},
      // The checksum records pass the check and are stored back; the short
      // record fails the check and is deleted.
      {"store and delete",
       {{"repairCorrupted", "allowStore"}, {"repairBuffer", "deleteBuffer"}, {"dataFile", "true"}},
       2, 1, 0, 0, true, 1},
      // Buffer errors are not repaired: the short record is skipped.
      {"checksums only",
       {{"repairOnly", "checksums"}, {"repairCorrupted", "allowStore"}, {"dataFile", "true"}},
       2, 0, 1, 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpillFile(file, damaged);
    Open(0);
    int finished = 0;
    db_->Admin()->GetDispatcher()->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily,
                                                     new FinishedCounter(&finished));
    ZrRepairSession* session = nullptr;
    ASSERT_EQ(db_->Admin()->BeginRepairSession(session), 0);
    {
      ZrDatabaseRepair repair(session);
      ASSERT_EQ(repair.SupressTruncateLogFile(), 0);
      EXPECT_EQ(repair.RepairAll(nullptr, Options(c.options)), 0);
      EXPECT_EQ(repair.GetNumCorruptedObjects(), 3);
      EXPECT_EQ(repair.GetNumRepairedObjects(), c.stored);
      EXPECT_EQ(repair.GetNumDeletedObjects(), c.deleted);
      EXPECT_EQ(repair.GetNumSkippedObjects(), c.skipped);
    }
    EXPECT_EQ(finished, c.finished);
    db_->Close();
    db_.reset();
    Open(0);
    EXPECT_EQ(Listed(), c.listedAfter);
    EXPECT_EQ(ReadBack(first) == 0, c.readable);
    EXPECT_EQ(ReadBack(second) == 0, c.readable);
    db_->Close();
    db_.reset();
  }
}

TEST(RepairDriverWithoutSession, AnswersNotBuilt) {
  ZrDatabaseRepair repair;
  ZrRecordIdentifierList list;
  MemFile image;
  EXPECT_EQ(repair.GetCorruptedRecordIdentifiers(list), -2999);
  EXPECT_EQ(repair.StoreRepairedRecord(1, &image), -2999);
  EXPECT_EQ(repair.CommitRepairSession(), -2999);
}
