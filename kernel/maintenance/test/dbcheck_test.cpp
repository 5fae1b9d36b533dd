// Tests of the database check over real databases in a temporary
// directory: a clean database, the object phase alone, records whose bytes
// were overwritten in the file (checksum and class defects with their log
// lines, events and advice code), the check log named by the process
// configuration, the shell's check and the exclusive-only index conversion.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adam.h"
#include "localdb.h"
#include "mainthub.h"
#include "zrtransaction.h"
#include "zrrecid.h"
#include "zrcrop.h"
#include "trfixture.h"
#include "zridxstr.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrconfiglookup.h"
#include "zrdbevents.h"
#include "zrdbshell.h"
#include "zrexcept.h"
#include "zrinform.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepsession.h"
#include "zrreptrares.h"
#include "zrrecrefs.h"
#include "zrrepswitch.h"
#include "zrfilexchange.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrbuckl.h"
#include "zrmgr.h"
#include "blk.h"
#include "blkscan.h"
#include "fspwalk.h"
#include "bkserrcodes.h"

namespace {


class Recorder : public ZrEventListener {
 public:
  explicit Recorder(std::vector<std::string>* seen) : seen_(seen) {}
  int Notify(const ZrEvent* event) override {
    if (auto* record = dynamic_cast<const ZrCorruptedObjectEvent*>(event)) {
      seen_->push_back("corrupted " + std::to_string(record->GetSeverity()));
      return 0;
    }
    const char* text = event->GetMessageText();
    seen_->push_back("text " + std::string(text != nullptr ? text : "") + " " + std::to_string(event->GetSeverity()));
    return 0;
  }

 private:
  std::vector<std::string>* seen_;
};


std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DatabaseCheckTest : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    previousConfig_ = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    config_.reset(new ZrConfig);
    config_->Set("adminLogFile", ZrString(Path("check.log").c_str()));
    DefaultConfig(config_.get());
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    ASSERT_EQ(OpenDatabase(1), 0);
    ASSERT_EQ(Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
  }
  void TearDown() override {
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    DefaultConfig(previousConfig_);
    DatabaseDirectory::TearDown();
  }
  int OpenDatabase(unsigned short create, unsigned short running = 0) {
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    db_->GetBase()->SetExcept(&hub_);
    if (running != 0) db_->GetBase()->SetRunningMode(running);
    const int opened = db_->Open(dictionary_->GetBase(), create);
    if (opened < 0) return opened;
    ZrEventMessageDispatcher* dispatcher = Admin()->GetDispatcher();
    dispatcher->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily, new Recorder(&seen_));
    dispatcher->RegisterListener(0xFFFFFFFF, ZR_FAMILY_CORRUPTED_OBJECT_RECORD, new Recorder(&seen_));
    return opened;
  }
  int Reopen() {
    db_->Close();
    db_.reset();
    return OpenDatabase(0);
  }
  ZrLocalAdmin* Admin() const { return db_->Admin(); }
  ADAM* Data() const { return db_->Switch()->GetDataFile(); }

  // Stores one object record: a record header naming `classNumber`, then
  // `payload`; its record id.
  uint32_t Write(uint16_t classNumber, const std::string& payload, uint32_t low = 77) {
    FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
    EXPECT_GE(manager->Begin(nullptr, 0, 1), 0);
    const uint32_t h = Data()->GetRecordHeaderSize();
    ZrRecordHeader header;
    header.low = low;
    header.classNumber = classNumber;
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
  // Overwrites the first occurrence of `marker` in the closed data file
  // with `replacement`, then opens the database again.
  void Damage(const std::string& marker, const std::string& replacement) {
    const std::string file = Text(db_->Root()->GetPhysicalName());
    db_->Close();
    db_.reset();
    std::string bytes = FileText(file);
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, replacement.size(), replacement);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(OpenDatabase(0), 0);
  }
  static std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }
  std::string Log() { return FileText(Path("check.log")); }

  MaintenanceHub hub_;
  ZrConfigLookup* previousConfig_ = nullptr;
  std::unique_ptr<ZrConfig> config_;
  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<DatabaseSession> db_;
  std::vector<std::string> seen_;
};

}  // namespace

// The records of the tests name classes the test dictionary does not hold:
// the checks that read records go as far as the checksums.
ZrParameterSet* Checksums() {
  static ZrParameterSet parameters(4);
  parameters.Set(ZrString("recordLevel"), ZrString("leaks"));
  parameters.Set(ZrString("objectLevel"), ZrString("checkSums"));
  return &parameters;
}

TEST_F(DatabaseCheckTest, CleanDatabaseHasNoCorruptions) {
  EXPECT_EQ(Admin()->DatabaseCheck(nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "Logfile : " + Path("check.log") + " used"));
  // No separate index file: two phases of the data file.
  EXPECT_TRUE(Contains(hub_.notices, "starting phase : 1 of 2")) << ::testing::PrintToString(hub_.notices);
  EXPECT_TRUE(Contains(hub_.notices, "starting phase : 2 of 2"));
  EXPECT_FALSE(Contains(hub_.notices, "Checking the index file."));
  EXPECT_TRUE(Contains(hub_.notices, "The database db has no corruptions."));
  EXPECT_NE(Log().find("The database db has no corruptions."), std::string::npos);
  EXPECT_TRUE(Contains(seen_, "text Database check started at "));
  EXPECT_TRUE(Contains(seen_, "(default)"));
  EXPECT_TRUE(Contains(seen_, "text Database check finished. 0"));
  // Sound records read at the checksum level.
  Write(1, "sound object one");
  Write(1, "sound object two");
  hub_.notices.clear();
  EXPECT_EQ(Admin()->DatabaseCheck(Checksums()), 0);
  EXPECT_TRUE(Contains(hub_.notices, "The database db has no corruptions."));
  EXPECT_NE(Log().find("total number of objects           : 2 --> 0"), std::string::npos) << Log();
}

TEST_F(DatabaseCheckTest, SchemaAloneRunsTheObjectPhaseOnly) {
  ZrParameterSet parameters(4);
  parameters.Set(ZrString("objectLevel"), ZrString("schema"));
  EXPECT_EQ(Admin()->DatabaseCheck(&parameters), 0);
  EXPECT_TRUE(Contains(hub_.notices, "starting phase : 1 of 1"));
  EXPECT_FALSE(Contains(hub_.notices, "starting phase : 1 of 2"));
  EXPECT_TRUE(Contains(seen_, "objectLevel schema "));
  // A word outside the list switches its level off but shows in the text.
  seen_.clear();
  hub_.notices.clear();
  ZrParameterSet odd(4);
  odd.Set(ZrString("objectLevel"), ZrString("schema"));
  odd.Set(ZrString("recordLevel"), ZrString("everything"));
  EXPECT_EQ(Admin()->DatabaseCheck(&odd), 0);
  EXPECT_TRUE(Contains(hub_.notices, "starting phase : 1 of 1"));
  EXPECT_TRUE(Contains(seen_, "recordLevel everything "));
}

TEST_F(DatabaseCheckTest, LogNamedInTheRequestIsNotWritten) {
  ZrParameterSet parameters(4);
  parameters.Set(ZrString("objectLevel"), ZrString("checkSums"));
  parameters.Set(ZrString("adminLogFile"), ZrString(Path("chosen.log").c_str()));
  ZrLocalDatabaseShell shell(db_->GetBase(), Admin());
  EXPECT_EQ(shell.DatabaseCheck(&parameters), 0);
  struct stat status {};
  EXPECT_NE(stat(Path("chosen.log").c_str(), &status), 0);
  EXPECT_NE(Log().find("The database db has no corruptions."), std::string::npos);
}

TEST_F(DatabaseCheckTest, OverwrittenRecordBytesAreDefects) {
  Write(1, "a sound object");
  const uint32_t broken = Write(1, "MARKER-checksum-victim");
  Damage("MARKER-checksum-victim", "XXXXXX");
  EXPECT_EQ(Admin()->DatabaseCheck(Checksums()), 2660);
  const std::string log = Log();
  EXPECT_NE(log.find("unable to read record : #" + std::to_string(broken) + " --> -2611"), std::string::npos) << log;
  EXPECT_NE(log.find("K"), std::string::npos);
  EXPECT_NE(log.find("type legend [abcdef]:"), std::string::npos);
  EXPECT_NE(log.find("The database db has corrupted objects."), std::string::npos);
  EXPECT_NE(log.find("The database needs to be repaired."), std::string::npos);
  EXPECT_TRUE(Contains(seen_, "corrupted -2611"));
  EXPECT_TRUE(Contains(seen_, "text Database check finished with ")) << ::testing::PrintToString(seen_);
}

TEST_F(DatabaseCheckTest, RecordOfAnUnknownClassIsADefect) {
  Write(0xFFF0, "object of a class nobody knows");
  EXPECT_EQ(Admin()->DatabaseCheck(nullptr), 2660);
  const std::string log = Log();
  EXPECT_NE(log.find("no class"), std::string::npos) << log;
  EXPECT_NE(log.find("... objects without class         : 1 --> 0"), std::string::npos) << log;
}

// A block of a record that a free-store list names as well: the record's
// area and the conflict's are listed, each with the start and clusters of
// the other, and the advice is to reorganise (2661).
TEST_F(DatabaseCheckTest, AConflictsListingLineNamesTheOtherAreasStartAndClusters) {
  const uint32_t blockSize = FspImage(Text(db_->Root()->GetPhysicalName())).blockSize;
  const uint32_t a = Write(1, std::string(2 * blockSize + blockSize / 2, 'a'));
  const uint32_t b = Write(1, "freed again");
  Write(1, "after");
  FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  ASSERT_EQ(db_->Switch()->DeleteRecord(nullptr, b, nullptr), 0);
  ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
  const std::string file = Text(db_->Root()->GetPhysicalName());
  db_->Close();
  db_.reset();
  {
    FspImage image(file);
    const uint32_t node = image.Root(1);
    ASSERT_NE(node, 0u);
    const uint32_t count = image.Count(node);
    // The list names a block inside record a as well.
    image.SetWord(image.At(node) + image.h + BLK_NODE_ENTRIES + 4 * count, a + 1);
    image.SetNode(node, count + 1, image.Next(node));
    image.Save();
  }
  ASSERT_EQ(OpenDatabase(0), 0);
  ZrParameterSet levels(4);
  levels.Set(ZrString("recordLevel"), ZrString("conflicts"));
  EXPECT_EQ(Admin()->DatabaseCheck(&levels), 2661);
  const std::string log = Log();
  // The record's line and the conflict's, by their starts.
  auto line = [&](uint32_t start) {
    char head[32];
    std::snprintf(head, sizeof head, ">  %8lu,", static_cast<unsigned long>(start));
    const size_t at = log.find(head);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  };
  const std::string record = line(a), conflict = line(a + 1);
  ASSERT_FALSE(record.empty()) << log;
  ASSERT_FALSE(conflict.empty()) << log;
  unsigned long clusters = 0;
  ASSERT_EQ(std::sscanf(record.c_str(), ">  %*u,  %lu,", &clusters), 1) << record;
  char expected[64];
  std::snprintf(expected, sizeof expected, ",  %8lu,  %4lu", static_cast<unsigned long>(a + 1), 1ul);
  EXPECT_NE(record.find(expected), std::string::npos) << log;
  std::snprintf(expected, sizeof expected, ",  %8lu,  %4lu", static_cast<unsigned long>(a), clusters);
  EXPECT_NE(conflict.find(expected), std::string::npos) << log;
}

TEST_F(DatabaseCheckTest, ShellRunsTheCheckAndConversionNeedsExclusiveAccess) {
  ZrLocalDatabaseShell shell(db_->GetBase(), Admin());
  EXPECT_EQ(shell.DatabaseCheck(nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "The database db has no corruptions."));
  // Opened shared: -2805 and no log written.
  std::remove(Path("check.log").c_str());
  db_->GetBase()->SetOpenMode(2);
  ZrParameterSet convert(4);
  convert.Set(ZrString("convert2DupTree"), ZrString("1"));
  EXPECT_EQ(Admin()->DatabaseCheck(&convert), -2805);
  struct stat status {};
  EXPECT_NE(stat(Path("check.log").c_str(), &status), 0);
  db_->GetBase()->SetOpenMode(4);
  EXPECT_EQ(Admin()->Convert2DupTree(), 0);
  EXPECT_EQ(db_->Root()->GetConvert2DupTree(), 1u);
  EXPECT_TRUE(Contains(seen_, "text Convert2DupTree started at "));
}

// ---- The repair session over the same damaged records.

namespace {

class RepairSessionTest : public DatabaseCheckTest {
 protected:
  // One damaged record (its checksum fails) beside a sound one.
  void SetUp() override {
    DatabaseCheckTest::SetUp();
    sound_ = Write(1, "a sound object");
    broken_ = Write(1, "MARKER-checksum-victim");
    Damage("MARKER-checksum-victim", "XXXXXX");
  }
  std::unique_ptr<ZrRepairSession> Begin() {
    ZrRepairSession* session = nullptr;
    EXPECT_EQ(Admin()->BeginRepairSession(session), 0);
    return std::unique_ptr<ZrRepairSession>(session);
  }
  // The damaged record as the session hands it out.
  void Listed(ZrRepairSession& session, MemFile& image) {
    std::vector<ZrCorruptedRecordId> list;
    ASSERT_EQ(session.GetCorruptedRecordIdentifiers(list), 1);
    ASSERT_EQ(list[0].record, broken_);
    EXPECT_EQ(list[0].kind, -1);
    EXPECT_EQ(list[0].ref.id.low, 77u);
    ASSERT_EQ(session.GetCorruptedRecord(broken_, &image), 0);
    EXPECT_EQ(session.CheckRecord(list[0].ref, image), 0);
  }
  uint32_t sound_ = 0, broken_ = 0;
};

}  // namespace

TEST_F(RepairSessionTest, StoredBackTheRecordReadsAndTheCheckIsClean) {
  std::unique_ptr<ZrRepairSession> session = Begin();
  MemFile image;
  Listed(*session, image);
  EXPECT_EQ(session->StoreRepairedRecord(sound_, image), -4016);
  EXPECT_EQ(session->DeleteCorruptedRecord(sound_), -4016);
  EXPECT_EQ(session->StoreRepairedRecord(broken_, image), 0);
  EXPECT_EQ(session->SupressTruncateLogFile(), 0);
  EXPECT_EQ(session->CommitRepairSession(), 0);
  EXPECT_TRUE(Contains(seen_, "text Database repair finished at ")) << ::testing::PrintToString(seen_);
  EXPECT_EQ(session->CommitRepairSession(), -4011);
  // Reloaded: the record reads with its stored bytes and the check is clean.
  ASSERT_EQ(Reopen(), 0);
  MemFile read;
  uint32_t length = 0;
  ASSERT_EQ(db_->Switch()->ReadRecord(nullptr, broken_, length, &read, nullptr), 0);
  const uint32_t h = Data()->GetRecordHeaderSize();
  std::string text(length - h - ZrRecordHeader::kSize, '\0');
  read.Get(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int32_t>(h + ZrRecordHeader::kSize),
           static_cast<int32_t>(text.size()));
  EXPECT_EQ(text, "XXXXXX-checksum-victim");
  EXPECT_EQ(Admin()->DatabaseCheck(Checksums()), 0);
}

TEST_F(RepairSessionTest, ImageOfAnotherObjectFailsTheCommitAndChangesNothing) {
  std::unique_ptr<ZrRepairSession> session = Begin();
  MemFile image;
  Listed(*session, image);
  // The header names object 78 instead of 77.
  const uint32_t h = Data()->GetRecordHeaderSize();
  ZrRecordHeader other;
  other.low = 78;
  other.classNumber = 1;
  unsigned char header[ZrRecordHeader::kSize];
  other.Store(header);
  image.Put(header, static_cast<int32_t>(h), static_cast<int32_t>(sizeof header));
  std::vector<ZrCorruptedRecordId> list;
  EXPECT_EQ(session->StoreRepairedRecord(broken_, image), 0);
  EXPECT_EQ(session->SupressTruncateLogFile(), 0);
  EXPECT_EQ(session->CommitRepairSession(), -2018);
  // Still damaged.
  ASSERT_EQ(Reopen(), 0);
  EXPECT_EQ(Admin()->DatabaseCheck(Checksums()), 2660);
  std::unique_ptr<ZrRepairSession> again = Begin();
  ASSERT_EQ(again->GetCorruptedRecordIdentifiers(list), 1);
  EXPECT_EQ(again->CheckRecord(list[0].ref, image), -2018);
}

TEST_F(RepairSessionTest, FailedLogTruncationIsTheAnswerButTheRepairStays) {
  std::unique_ptr<ZrRepairSession> session = Begin();
  std::vector<ZrCorruptedRecordId> list;
  ASSERT_EQ(session->GetCorruptedRecordIdentifiers(list), 1);
  EXPECT_EQ(session->DeleteCorruptedRecord(broken_), 0);
  // Every listed record handled and the truncation not suppressed: this
  // database has no event log to truncate.
  const int committed = session->CommitRepairSession();
  EXPECT_EQ(committed, db_->GetBase()->MapOperationalErrorCodes(-2998));
  EXPECT_LT(committed, 0);
  EXPECT_TRUE(Contains(seen_, "text Database repair finished at "));
  ASSERT_EQ(Reopen(), 0);
  MemFile read;
  uint32_t length = 0;
  EXPECT_LT(db_->Switch()->ReadRecord(nullptr, broken_, length, &read, nullptr), 0);
  EXPECT_EQ(Admin()->DatabaseCheck(Checksums()), 0);
}

TEST_F(RepairSessionTest, DestroyedWithoutCommitChangesNothing) {
  {
    std::unique_ptr<ZrRepairSession> session = Begin();
    MemFile image;
    Listed(*session, image);
    EXPECT_EQ(session->StoreRepairedRecord(broken_, image), 0);
  }
  EXPECT_EQ(Admin()->DatabaseCheck(Checksums()), 2660);
}

// ---- Reorganisation and re-index inside a maintenance open.

namespace {

class ReorgTest : public DatabaseCheckTest {
 protected:
  void SetUp() override {
    DatabaseCheckTest::SetUp();
    person_.reset(Handle("Person", 1));
    Classes();
  }
  void TearDown() override {
    DatabaseCheckTest::TearDown();
    person_.reset();
  }
  // A persistent class of the test with its own type handle (which owns it).
  ZrMetaTypeHandle* Handle(const char* name, uint16_t number) {
    auto* desc = new ZrMetaPersClass();
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, number + 1000, 0));
    auto* handle = new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(number, 0), desc, dictionary_->GetBase());
    desc->SetOwnHandle(handle);
    return handle;
  }
  // The bucket of the test's class in the open database (the dictionary
  // has no root class: no extent is kept).
  void Classes() {
    ZrMetaPersClass* cls = person_->GetClassDesc()->Cast2ZrMetaPersClass();
    ZrClassId id = cls->GetClassId();
    ASSERT_EQ(Admin()->GetZrMgr()->RegisterBucket(id, new ZrLocalBucket(cls, db_->GetBase())), 0);
  }
  // Opened again for administration in running mode `running` (3
  // reorganises, 67 re-indexes).
  void OpenForMaintenance(unsigned short running) {
    db_->Close();
    db_.reset();
    hub_.notices.clear();
    seen_.clear();
    ASSERT_EQ(OpenDatabase(0, static_cast<unsigned short>(0x1000 | running)), 0);
    Classes();
  }
  std::unique_ptr<ZrMetaTypeHandle> person_;
  // Closes a reorganisation, puts its new file in place of the data file
  // and opens the database plainly again.
  void FinishReorg() {
    ZrString existing, created;
    ASSERT_EQ(Admin()->GetReorgFileNames(existing, created), 1);
    ASSERT_EQ(db_->Close(), 0);
    db_.reset();
    ASSERT_EQ(ZrExchangeDataFile(Text(existing), Text(created)), 0);
    ASSERT_EQ(OpenDatabase(0), 0);
    Classes();
  }
  // Every user record of the data file: its header's object number and
  // the read's code (payload for a sound read).
  std::vector<std::string> Records() {
    std::vector<std::string> found;
    ADAM* data = Data();
    const uint8_t kind = static_cast<uint8_t>((data->GetFlags() & BLK_KIND_CLASSES) | BLK_KIND_USER);
    ADAMIterator records(nullptr, data, kind);
    const uint32_t prefix = data->GetRecordHeaderSize();
    while (records.Next() >= 0) {
      if (db_->Root()->IsInternalRecord(records.id)) continue;
      MemFile image(1024, 512);
      uint32_t length = 0;
      const int read = BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr);
      std::string bytes(static_cast<size_t>(image.GetSize()), '\0');
      if (!bytes.empty()) image.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, image.GetSize());
      ZrRecordHeader header;
      if (bytes.size() >= prefix + ZrRecordHeader::kSize)
        ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(bytes.data()) + prefix);
      found.push_back(std::to_string(header.low) + ":" +
                      (read < 0 ? std::to_string(read) : bytes.substr(prefix + ZrRecordHeader::kSize)));
    }
    return found;
  }
};

}  // namespace

TEST_F(ReorgTest, OutsideAMaintenanceOpenNothingIsDoneOrWritten) {
  Write(1, "a sound object", 1);
  ZrParameterSet parameters(4);
  parameters.Set(ZrString("adminLogFile"), ZrString(Path("reorg.log").c_str()));
  std::remove(Path("check.log").c_str());
  hub_.notices.clear();
  seen_.clear();
  EXPECT_EQ(Admin()->Reorg(&parameters, nullptr), 0);
  EXPECT_EQ(Admin()->ReIndex(nullptr, nullptr), 0);
  struct stat status {};
  EXPECT_NE(stat(Path("reorg.log").c_str(), &status), 0);
  EXPECT_NE(stat(Path("check.log").c_str(), &status), 0);
  EXPECT_TRUE(hub_.notices.empty()) << ::testing::PrintToString(hub_.notices);
  EXPECT_TRUE(seen_.empty()) << ::testing::PrintToString(seen_);
  EXPECT_EQ(Records(), (std::vector<std::string>{"1:a sound object"}));
}

TEST_F(ReorgTest, RecordWithABrokenChecksumIsCopiedAsItIsAndAnnounced) {
  // Identifiers up to 100 were given out.
  FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  db_->Root()->SetHighestSurr(ZrObjId(0, 100, 0));
  ASSERT_EQ(db_->Root()->Flush(), 0);
  ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
  Write(1, "first sound object", 1);
  Write(1, "MARKER-checksum-victim", 2);
  Write(1, "MARKER-beyond-the-range", 500);
  Write(1, "second sound object", 3);
  Damage("MARKER-checksum-victim", "XXXXXX");
  Damage("MARKER-beyond-the-range", "XXXXXX");
  OpenForMaintenance(3);
  ZrParameterSet parameters(4);
  parameters.Set(ZrString("adminLogFile"), ZrString(Path("reorg.log").c_str()));
  EXPECT_EQ(Admin()->Reorg(&parameters, nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "Logfile : " + Path("reorg.log") + " used"));
  EXPECT_TRUE(Contains(hub_.notices, "Cache of : 16384KB used"));
  EXPECT_TRUE(Contains(hub_.notices, "starting phase : 1 of 2")) << ::testing::PrintToString(hub_.notices);
  EXPECT_TRUE(Contains(hub_.notices, "starting phase : 2 of 2"));
  EXPECT_TRUE(Contains(hub_.notices, "Number of objects with checksum error: 2"));
  EXPECT_TRUE(Contains(hub_.notices, "Number of deleted Objects : 1"));
  EXPECT_TRUE(Contains(hub_.notices, "Total number of Objects : 2"));
  EXPECT_TRUE(Contains(hub_.notices, "The data record has an incorrect checksum."));
  // The record beyond the range goes; the other is announced after the run.
  EXPECT_TRUE(Contains(seen_, "text Object (0:0-500#")) << ::testing::PrintToString(seen_);
  EXPECT_TRUE(Contains(seen_, ") has been deleted by reorg"));
  EXPECT_TRUE(Contains(seen_, "corrupted -2611")) << ::testing::PrintToString(seen_);
  const std::string log = FileText(Path("reorg.log"));
  EXPECT_EQ(log.rfind("Reorg of base db (", 0), 0u) << log;
  EXPECT_NE(log.find("could not copy record : "), std::string::npos) << log;
  EXPECT_NE(log.find("Number of objects with checksum error: 2 --> 0"), std::string::npos) << log;
  FinishReorg();
  // The new file holds the others; the damaged one still fails its checksum.
  EXPECT_EQ(Records(), (std::vector<std::string>{"1:first sound object", "2:" + std::to_string(BLK_CHECKSUM),
                                                 "3:second sound object"}));
  EXPECT_EQ(db_->Root()->GetHighestSurr().low, 100u);
}

TEST_F(ReorgTest, ObjectsWithoutClassAreDefectsOfAReindexAndGoInAReorganisation) {
  Write(1, "kept object", 1);
  Write(0xFFF0, "object of a class nobody knows", 2);
  // A re-index keeps it and counts a defect.
  OpenForMaintenance(67);
  EXPECT_EQ(Admin()->ReIndex(nullptr, nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "starting phase : 1 of 1")) << ::testing::PrintToString(hub_.notices);
  EXPECT_TRUE(Contains(hub_.notices, "maximum number of cached objects during re-indexing: 7999"));
  EXPECT_TRUE(Contains(hub_.notices, "Number of defect Objects : 1"));
  EXPECT_TRUE(Contains(hub_.notices, "Number of refreshed Objects : 1"));
  EXPECT_EQ(Records(), (std::vector<std::string>{"1:kept object", "2:object of a class nobody knows"}));
  // Asked to, it deletes it.
  OpenForMaintenance(67);
  ZrParameterSet deleting(4);
  deleting.Set(ZrString("adminDeleteOnError"), ZrString("1"));
  EXPECT_EQ(Admin()->ReIndex(&deleting, nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "reindex will delete corrupted objects"));
  EXPECT_TRUE(Contains(hub_.notices, "Number of deleted Objects : 1"));
  EXPECT_TRUE(Contains(seen_, ") has been deleted by reindex")) << ::testing::PrintToString(seen_);
  EXPECT_EQ(Records(), (std::vector<std::string>{"1:kept object"}));
  // A reorganisation always deletes it.
  Write(0xFFF0, "another object of no class", 3);
  OpenForMaintenance(3);
  EXPECT_EQ(Admin()->Reorg(nullptr, nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "Number of deleted Objects : 1"));
  EXPECT_TRUE(Contains(seen_, ") has been deleted by reorg"));
  FinishReorg();
  EXPECT_EQ(Records(), (std::vector<std::string>{"1:kept object"}));
}

TEST_F(ReorgTest, RemovedClassUnderConversionAndAnUpdateRun) {
  Write(1, "kept object", 1);
  Write(0xFFF0, "object of a removed class", 2);
  OpenForMaintenance(3);
  ZrParameterSet converting(4);
  converting.Set(ZrString("implicitObjectVersioning"), ZrString("1"));
  EXPECT_EQ(Admin()->Reorg(&converting, nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "objects have to be converted"));
  EXPECT_TRUE(Contains(hub_.notices, "class :(65520v0) no more exists : (0:0-2#")) << ::testing::PrintToString(hub_.notices);
  EXPECT_TRUE(Contains(hub_.notices, "Number of deleted Objects : 1"));
  FinishReorg();
  EXPECT_EQ(Records(), (std::vector<std::string>{"1:kept object"}));
  // Inside a maintenance update the run is refused.
  OpenForMaintenance(3);
  db_->GetBase()->SetRunningMode(0x200);
  EXPECT_EQ(Admin()->Reorg(nullptr, nullptr), -2997);
  db_->GetBase()->ResetRunningMode(0x200);
}

TEST_F(ReorgTest, ReindexOfTenThousandObjectsLeavesACleanDatabase) {
  FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  db_->Root()->SetHighestSurr(ZrObjId(0, 20000, 0));
  ASSERT_EQ(db_->Root()->Flush(), 0);
  ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
  for (uint32_t n = 1; n <= 10000; ++n) Write(1, "object number " + std::to_string(n), n);
  OpenForMaintenance(67);
  EXPECT_EQ(Admin()->ReIndex(nullptr, nullptr), 0);
  EXPECT_TRUE(Contains(hub_.notices, "Total number of Objects : 10000"));
  EXPECT_TRUE(Contains(hub_.notices, "Number of refreshed Objects : 10000"));
  db_->Close();
  db_.reset();
  ASSERT_EQ(OpenDatabase(0), 0);
  hub_.notices.clear();
  EXPECT_EQ(Admin()->DatabaseCheck(Checksums()), 0);
  EXPECT_TRUE(Contains(hub_.notices, "The database db has no corruptions."));
}

TEST_F(ReorgTest, DiskSpaceForTheInitialSizeAndForTheData) {
  Write(1, "an object", 1);
  hub_.notices.clear();
  EXPECT_GE(Admin()->CheckReorgDiskSpace(), 0);
  // An initial size beyond any disk: 0x7FFFFFFF blocks of 512 bytes.
  config_->Set("dataInitSize", ZrString("2147483647"));
  EXPECT_EQ(Admin()->CheckReorgDiskSpace(), -2034);
  EXPECT_TRUE(Contains(hub_.notices, "dataInitSize of 2147483647 requires at least 1048575 MByte free disk space"))
      << ::testing::PrintToString(hub_.notices);
  config_->Set("dataInitSize", ZrString("4096"));
  hub_.notices.clear();
  EXPECT_GE(Admin()->CheckReorgDiskSpace(), 0);
  EXPECT_FALSE(Contains(hub_.notices, "free disk space"));
}

namespace {

// Keeps the references handed to it as damaged.
class DamagedRecords : public ZrIndexDataStreamContainer {
 public:
  int AddData(const ZrRef& ref, ZrIndexDataStream*) override {
    records.push_back(ref.id.base);
    return 0;
  }
  std::vector<uint32_t> records;
};

// Keeps every progress report; from report `stopAt` on (counted from 1)
// it asks to stop.
class ProgressHub : public MaintenanceHub {
 public:
  int ActionPending(short percent) override {
    reports.push_back(percent);
    return stopAt != 0 && reports.size() >= stopAt ? 1 : 0;
  }
  std::vector<short> reports;
  size_t stopAt = 0;
};

}  // namespace

// The scan of the data file finds exactly the records whose checksum fails,
// hands them to the container by record number, reports its progress up to
// 100 percent in steps that never go back, and ends with -2000 when the
// callbacks ask it to stop.
TEST_F(DatabaseCheckTest, TheDataFileScanHandsOnTheRecordsWhoseChecksumFails) {
  std::vector<uint32_t> broken;
  for (int i = 0; i < 40; ++i) {
    const bool damage = i == 5 || i == 31;
    const uint32_t id = Write(1, std::string(damage ? "DAMAGED-" : "sound---") + std::to_string(100 + i));
    if (damage) broken.push_back(id);
  }
  Damage("DAMAGED-105", "damaged-105");
  Damage("DAMAGED-131", "damaged-131");
  ProgressHub progress;
  db_->GetBase()->SetExcept(&progress);
  DamagedRecords container;
  uint32_t damaged = 0;
  EXPECT_EQ(Admin()->ScanDataFile(&container, damaged), 0);
  EXPECT_EQ(damaged, 2u);
  EXPECT_EQ(container.records, broken);
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.back(), 100);
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    EXPECT_LE(progress.reports[i - 1], progress.reports[i]);
    EXPECT_LE(progress.reports[i], 100);
  }
  // Without a container the records are counted all the same.
  EXPECT_EQ(Admin()->ScanDataFile(nullptr, damaged), 0);
  EXPECT_EQ(damaged, 2u);
  // Stopped at the first report.
  ProgressHub stopping;
  stopping.stopAt = 1;
  db_->GetBase()->SetExcept(&stopping);
  DamagedRecords none;
  EXPECT_EQ(Admin()->ScanDataFile(&none, damaged), -2000);
  EXPECT_EQ(damaged, 0u);
  EXPECT_TRUE(none.records.empty());
  db_->GetBase()->SetExcept(&hub_);
}

// The corrupted-record operations of the database shell need a repair
// transaction (-2099 outside one) and run in the repair session of its
// resource: they list the damaged records by record number, read one,
// refuse one that is not listed (-4016), and store and delete into the
// session, which the transaction's commit writes.
TEST_F(DatabaseCheckTest, TheShellsCorruptedRecordOperationsRunInARepairTransaction) {
  TestRoot root{ZrMultipleTransactions};
  const uint32_t sound = Write(1, "sound record");
  const uint32_t first = Write(1, "FIRST damaged");
  const uint32_t second = Write(1, "SECOND damaged");
  Damage("FIRST", "first");
  Damage("SECOND", "second");
  ZrDatabaseShell* shell = Admin()->GetDatabaseShell();
  ASSERT_NE(shell, nullptr);
  ZrRecordIdentifierList outside;
  ZrShellCRIdentifierOperation refused(&outside);
  EXPECT_EQ(shell->ExecuteOperation(&refused), -2099);

  {
    ZrTransaction repair;
    repair.SetFlags(ZrTransaction::kRepair);
    ASSERT_EQ(repair.RegisterResource(db_->GetBase(), nullptr, nullptr), 0);
    root->SetCurrentTransaction(&repair);
    ASSERT_EQ(repair.Begin(), 1);
    ZrRecordIdentifierList ids;
    ZrShellCRIdentifierOperation list(&ids);
    EXPECT_EQ(shell->ExecuteOperation(&list), 2);
    ASSERT_EQ(ids.GetCount(), 2u);
    EXPECT_EQ(ids.At(0)->stamp, first);
    EXPECT_EQ(ids.At(1)->stamp, second);
    EXPECT_EQ(ids.At(0)->kind, -1);
    MemFile image(0, 64);
    ZrShellCRGetOperation get(first, &image);
    EXPECT_EQ(shell->ExecuteOperation(&get), 0);
    EXPECT_GT(image.GetSize(), 0);
    MemFile other(0, 64);
    ZrShellCRGetOperation unlisted(sound, &other);
    EXPECT_EQ(shell->ExecuteOperation(&unlisted), -4016);
    EXPECT_EQ(other.GetSize(), 0);
    ZrShellCRStoreOperation store(first, &image);
    EXPECT_EQ(shell->ExecuteOperation(&store), 0);
    ZrShellCRStoreOperation storeUnlisted(sound, &image);
    EXPECT_EQ(shell->ExecuteOperation(&storeUnlisted), -4016);
    ZrShellCRDeleteOperation remove(second);
    EXPECT_EQ(shell->ExecuteOperation(&remove), 0);
    ZrShellCRSupressTruncateOperation keep;
    EXPECT_EQ(shell->ExecuteOperation(&keep), 0);
    EXPECT_EQ(repair.Commit(), 0);
    root->SetCurrentTransaction(nullptr);
  }

  // The stored record reads again, the deleted one is gone.
  MemFile read;
  uint32_t length = 0;
  EXPECT_EQ(db_->Switch()->ReadRecord(nullptr, first, length, &read, nullptr), 0);
  EXPECT_LT(db_->Switch()->ReadRecord(nullptr, second, length, &read, nullptr), 0);
  EXPECT_EQ(db_->Switch()->ReadRecord(nullptr, sound, length, &read, nullptr), 0);
  // Closed while the runtime root is there.
  EXPECT_EQ(db_->Close(), 0);
  db_.reset();
}

// The repair resource's corrupted-record table: the listing fills it, the
// shell's operations find their records in it, and a record entered by
// hand becomes one the shell may store back. Outside the level the table
// takes nothing and answers nothing.
TEST_F(DatabaseCheckTest, TheRepairResourcesRecordTableServesTheShellsOperations) {
  TestRoot root{ZrMultipleTransactions};
  const uint32_t sound = Write(1, "sound record");
  const uint32_t damaged = Write(1, "DAMAGED record");
  Damage("DAMAGED", "damaged");
  ZrDatabaseShell* shell = Admin()->GetDatabaseShell();
  ASSERT_NE(shell, nullptr);
  {
    ZrTransaction repair;
    repair.SetFlags(ZrTransaction::kRepair);
    ASSERT_EQ(repair.RegisterResource(db_->GetBase(), nullptr, nullptr), 0);
    root->SetCurrentTransaction(&repair);
    auto* resource = dynamic_cast<ZrRepairTransactionResource*>(db_->GetBase()->CurrentTransactionResource());
    ASSERT_NE(resource, nullptr);
    unsigned long record = 99;
    short kind = 99;
    ZrRef object;
    object.classId.number = 1;
    object.id.low = 77;
    EXPECT_EQ(resource->AddRecord(sound, sound, -2, object), -4011);
    EXPECT_EQ(resource->FindRecord(damaged, record, kind), -4016);
    EXPECT_EQ(record, 0u);
    EXPECT_EQ(kind, 0);

    ASSERT_EQ(repair.Begin(), 1);
    ZrRecordIdentifierList ids;
    ZrShellCRIdentifierOperation list(&ids);
    EXPECT_EQ(shell->ExecuteOperation(&list), 1);
    EXPECT_EQ(resource->FindRecord(damaged, record, kind), 0);
    EXPECT_EQ(record, damaged);
    EXPECT_EQ(kind, -1);
    record = kind = 99;
    EXPECT_EQ(resource->FindRecord(sound, record, kind), -4016);
    EXPECT_EQ(record, 0u);
    EXPECT_EQ(kind, 0);
    MemFile image(0, 64);
    ZrShellCRGetOperation unlisted(sound, &image);
    EXPECT_EQ(shell->ExecuteOperation(&unlisted), -4016);

    // Entered by hand, the sound record is one the table knows.
    EXPECT_EQ(resource->AddRecord(sound, sound, -2, object), 0);
    EXPECT_EQ(resource->FindRecord(sound, record, kind), 0);
    EXPECT_EQ(record, sound);
    EXPECT_EQ(kind, -2);
    ZrShellCRGetOperation get(sound, &image);
    EXPECT_EQ(shell->ExecuteOperation(&get), 0);
    EXPECT_GT(image.GetSize(), 0);
    ZrShellCRStoreOperation store(sound, &image);
    EXPECT_EQ(shell->ExecuteOperation(&store), 0);
    EXPECT_EQ(repair.Abort(), 0);
    EXPECT_EQ(resource->FindRecord(damaged, record, kind), -4016);
    root->SetCurrentTransaction(nullptr);
  }
  // Closed while the runtime root is there.
  EXPECT_EQ(db_->Close(), 0);
  db_.reset();
}

// The class registry's container of index data streams: a new empty one
// for each caller, which holds a record once.
TEST_F(DatabaseCheckTest, TheClassRegistryGivesEachCallerItsOwnEmptyContainer) {
  ZrIndexDataStreamContainer* first = nullptr;
  ZrIndexDataStreamContainer* second = nullptr;
  ASSERT_EQ(Admin()->GetIndexDataStreams(first), 0);
  std::unique_ptr<ZrIndexDataStreamContainer> ownFirst(first);
  ASSERT_EQ(Admin()->GetIndexDataStreams(second), 0);
  std::unique_ptr<ZrIndexDataStreamContainer> ownSecond(second);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, second);
  EXPECT_EQ(first->GetNumData(), 0u);
  ZrRef object;
  object.classId.number = 1;
  object.id.low = 77;
  object.id.base = 12;
  EXPECT_EQ(first->AddData(object, nullptr), 0);
  EXPECT_EQ(first->AddData(object, nullptr), -2005);
  ASSERT_NE(first->GetData(object), nullptr);
  EXPECT_EQ(first->GetData(object)->id.low, 77u);
  EXPECT_EQ(second->GetNumData(), 0u);
}
