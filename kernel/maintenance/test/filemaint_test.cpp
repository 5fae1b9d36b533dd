// Tests of the maintenance of a database's files over real databases in a
// temporary directory: the file information by revision, the kernel's
// version texts and the run-time libraries' versions, the defragmentation's
// phases and final text, the truncation (the file shrinks and every record
// still reads), the re-encoding's log, and the update from the
// dictionary's versions.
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
#include "zrdbevents.h"
#include "zrexcept.h"
#include "zrfileinfo.h"
#include "zrinform.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrroot.h"
#include "zrversion.h"

namespace {

// The fixture registers one recorder for this family and another for the text family, both writing
// to the same vector, so the relative order of actions and texts is kept.
const uint32_t kActionFamily = 0x10004;


// Flattens each event into a short string, so that a test can compare a whole sequence of events
// with one vector. It stores through a pointer it does not own, so the vector has to outlive every
// event delivered here.
class Recorder : public ZrEventListener {
 public:
  explicit Recorder(std::vector<std::string>* seen) : seen_(seen) {}
  int Notify(const ZrEvent* event) override {
    if (auto* action = dynamic_cast<const ZrReorgActionEvent*>(event)) {
      // The cast of the loggable is static, so it relies on each action event carrying a
      // ZrReorgLoggable. Action number 7, for example, is recorded as "action 7".
      seen_->push_back("action " + std::to_string(static_cast<ZrReorgLoggable*>(action->GetLoggable())->action));
      return 0;
    }
    const char* text = event->GetMessageText();
    // A null text is recorded as "text " with nothing behind it, since a std::string must not be
    // constructed from a null pointer.
    seen_->push_back("text " + std::string(text != nullptr ? text : ""));
    return 0;
  }

 private:
  std::vector<std::string>* seen_;
};


// Gives every test a fresh dictionary and a fresh database in sibling directories, both open, with
// notices collected in hub_ and events in seen_.
class FileMaintenance : public DatabaseDirectory {
 protected:
  // The order matters: the dictionary is opened first because the database's open takes its base,
  // hub_ is set before that open, and the listeners come last because the dispatcher is reached
  // through the database's admin. A failed ASSERT here skips the test body but not TearDown.
  void SetUp() override {
    DatabaseDirectory::SetUp();
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    db_->GetBase()->SetExcept(&hub_);
    ASSERT_EQ(db_->Open(dictionary_->GetBase(), 1), 0);
    ASSERT_EQ(Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ZrEventMessageDispatcher* dispatcher = Admin()->GetDispatcher();
    ASSERT_EQ(dispatcher->RegisterListener(0xFFFFFFFF, kActionFamily, new Recorder(&seen_)), 0);
    ASSERT_EQ(dispatcher->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily, new Recorder(&seen_)), 0);
  }
  // Closes the database before the dictionary it was opened with. The null checks cover a SetUp
  // that stopped before a session was made.
  void TearDown() override {
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    DatabaseDirectory::TearDown();
  }
  ZrLocalAdmin* Admin() const { return db_->Admin(); }
  ADAM* Data() const { return db_->Switch()->GetDataFile(); }

  // Writes `count` records of `size` payload bytes; their ids.
  std::vector<uint32_t> Write(int count, size_t size, char fill) {
    std::vector<uint32_t> ids;
    FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
    EXPECT_GE(manager->Begin(nullptr, 0, 1), 0);
    // A record's image starts with h header bytes and the payload follows them, so both the image
    // size and the length given to NewRecord are h plus the payload.
    const uint32_t h = Data()->GetRecordHeaderSize();
    for (int i = 0; i < count; ++i) {
      // The fill character cycles every 20 records, so neighbours differ and a mixed-up read
      // shows. With fill 'a', record 0 holds 'a', record 19 't' and record 20 'a' again. Tests
      // rebuild the expected text with the same formula.
      const std::string text(size, static_cast<char>(fill + i % 20));
      MemFile image;
      EXPECT_EQ(image.SizeSet(static_cast<int32_t>(h + text.size())), 0);
      image.Put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(h),
                static_cast<int32_t>(text.size()));
      uint32_t id = 0;
      EXPECT_EQ(db_->Switch()->NewRecord(nullptr, id, static_cast<uint32_t>(h + text.size()), &image), 0);
      ids.push_back(id);
    }
    EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
    return ids;
  }
  // Returns the payload without the header. A failed read comes back as "error <code>", so a
  // comparison with the expected text fails and prints the code.
  std::string Read(uint32_t id) {
    MemFile image;
    uint32_t length = 0;
    const int result = db_->Switch()->ReadRecord(nullptr, id, length, &image, nullptr);
    if (result < 0) return "error " + std::to_string(result);
    const uint32_t h = Data()->GetRecordHeaderSize();
    // The length from ReadRecord counts the header too: a record written with 300 payload bytes
    // has length h + 300, and 300 characters are left here.
    std::string text(length - h, '\0');
    image.Get(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int32_t>(h), static_cast<int32_t>(length - h));
    return text;
  }
  // Asks the file system instead of the kernel's own counters, so the truncation is checked on the
  // file itself. The name is taken from the open root, so a database must be open; a failing stat
  // gives -1.
  long FileSize() const {
    struct stat status {};
    const ZrString& name = db_->Root()->GetPhysicalName();
    return stat(name.StrGet(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
  }

  // The database's base is given this object's address in SetUp. It is declared before the
  // sessions, so it is destroyed after them.
  MaintenanceHub hub_;
  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<DatabaseSession> db_;
  // Both recorders write here through a pointer. TearDown drops the session before this member is
  // destroyed. Tests clear it just before the step they want to observe.
  std::vector<std::string> seen_;
};

}  // namespace

// The revision passed to an information object's constructor decides which fields DatabaseFileInfo
// fills: the same database is asked with revisions 2, 4 and 0, and fields above the requested
// revision stay zero.
TEST_F(FileMaintenance, FileInformationFollowsTheRevision) {
  ZrFileInfoRootBlock second(2);
  ZrFileInfo index(4);
  index.usedClusters = 77;  // untouched without a separate index file
  ASSERT_EQ(Admin()->DatabaseFileInfo(&second, &index), 0);
  EXPECT_EQ(index.usedClusters, 77u);
  EXPECT_EQ(second.Kind(), 5);
  EXPECT_GT(second.totalClusters, 0u);
  EXPECT_GT(second.clusterSize, 0u);
  // The file is 512 bytes longer than its clusters: 100 clusters of 4096 bytes would give 409600 +
  // 512 = 410112.
  EXPECT_EQ(second.fileSize, second.totalClusters * second.clusterSize + 512u);
  EXPECT_EQ(second.storeVersion, static_cast<uint32_t>(ZrAdamGetVersion(Data())));
  EXPECT_EQ(second.headerFormat, 3u);
  EXPECT_EQ(second.created.date.year, second.modified.date.year);
  // Equal years alone would also hold for two unfilled dates; this rules that out.
  EXPECT_NE(second.created.date.year, 0);
  // Revision 3 and 4 fields stay zero.
  EXPECT_EQ(second.convert2DupTree, 0u);
  EXPECT_EQ(second.freeStoreKind, 0u);
  EXPECT_EQ(second.storeFlags, 0u);
  // The root block part.
  EXPECT_EQ(std::string(second.name.StrGet()), std::string(db_->Root()->GetPhysicalName().StrGet()));
  EXPECT_EQ(second.properties, db_->Root()->GetFlags());
  EXPECT_EQ(Admin()->GetRootBlockDBProperties(), db_->Root()->GetFlags());

  ZrFileInfo fourth(4);
  ASSERT_EQ(Admin()->DatabaseFileInfo(&fourth, nullptr), 0);
  // The field that stayed zero at revision 2 is filled at revision 4, which shows that the zero
  // above came from the revision and not from the database.
  EXPECT_NE(fourth.freeStoreKind, 0u);
  EXPECT_EQ(fourth.IsEncrypted(), 0);

  ZrFileInfo zeroth(0);
  ASSERT_EQ(Admin()->DatabaseFileInfo(&zeroth, nullptr), 0);
  EXPECT_EQ(zeroth.storeVersion, 0u);
  EXPECT_EQ(zeroth.headerFormat, 0u);

  // The extended form needs revision 4: with 3 the call is refused with -2002, not answered in
  // part.
  ZrFileInfoExtended tooOld(3);
  EXPECT_EQ(Admin()->DatabaseFileInfo(&tooOld, nullptr), -2002);
  ZrFileInfoExtended extended(4);
  ASSERT_EQ(Admin()->DatabaseFileInfo(&extended, nullptr), 0);
  EXPECT_GT(extended.extended[0] + extended.extended[2], 0u);  // nodes or user records
}

TEST_F(FileMaintenance, RootBlockPropertyBits) {
  ZrFileInfoRootBlock info(4);
  ASSERT_EQ(Admin()->SetDBPropertyRecoverySuppressed(), 0);
  // The same bit is checked by two routes, directly in the root block and through the properties
  // that DatabaseFileInfo copies out.
  EXPECT_EQ(Admin()->IsRootBlockDBPropertySet(0x1000), 1);
  ASSERT_EQ(Admin()->DatabaseFileInfo(&info, nullptr), 0);
  EXPECT_EQ(info.IsRecoverySupressed(), 1);
  EXPECT_EQ(info.IsUpdateStarted(), 0);
  ASSERT_EQ(Admin()->ClrDBPropertyRecoverySuppressed(), 0);
  EXPECT_EQ(Admin()->IsRootBlockDBPropertySet(0x1000), 0);
  // From here on the accessors are tested on hand-set values, without asking the database again.
  // 0x8000 is read as update started and 0x4 as one file; the reindex bit is left clear to show
  // that the accessors do not overlap.
  info.properties = 0x8000 | 0x4;
  EXPECT_EQ(info.IsUpdateStarted(), 1);
  EXPECT_EQ(info.IsOneFile(), 1);
  EXPECT_EQ(info.IsReindexStarted(), 0);
  // The build number is packed into 32 bits: 9 in the top four, 5 in the next four, 23 in the next
  // eight and 262 in the low sixteen, together 0x95170106.
  info.neededBuild = (9u << 28) | (5u << 24) | (23u << 16) | 262u;
  int a = 0, b = 0, c = 0, d = 0;
  info.GetNeededBuild(a, b, c, d);
  EXPECT_EQ(std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d),
            "9.5.23.262");
}

TEST(KernelVersion, TextsAndNumbers) {
  const char *tool = nullptr, *text = nullptr, *date = nullptr;
  int number = 0;
  GetZrVersionInfo(&tool, &number, &text, &date);
  // The comparison is exact, with the fifth part and the trailing blank. A new kernel version has
  // to change this text together with the four numbers checked below.
  EXPECT_STREQ(text, "Korvex Core 9.5.23.262.0 ");
  EXPECT_STREQ(date, "Jun 28 2005");
  EXPECT_NE(tool, nullptr);
  GetZrVersionInfo(nullptr, nullptr, nullptr, nullptr);  // does nothing
  unsigned major = 0, minor = 0, level = 0, build = 0;
  GetZrVersionNumber(&major, &minor, &level, &build);
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(level, 23u);
  EXPECT_EQ(build, 262u);
}

TEST(KernelVersion, RuntimeLibrariesWithAbsolutePathsAndVersions) {
  ZrString text("");
  EXPECT_EQ(GetRuntimeVersionInfo(text), 0);
  const std::string listed = text.StrGet() != nullptr ? text.StrGet() : "";
  const size_t libc = listed.find("/libc.so.6");
  ASSERT_NE(libc, std::string::npos) << listed;
  EXPECT_EQ(listed[0], '/');
  // The search starts at libc's position, so a version mark of a library listed earlier does not
  // satisfy it.
  EXPECT_NE(listed.find(" (VERSION ", libc), std::string::npos);
  EXPECT_NE(listed.find("libstdc++.so.6"), std::string::npos) << listed;

  // The version is what follows ".so.", and it must be made of digits and dots:
  // "libstdc++.so.6.0.30" gives "6.0.30". Nothing behind ".so", an empty rest or a letter as in
  // "6a" gives "unknown".
  struct Case {
    const char* path;
    const char* version;
  } cases[] = {{"/usr/lib/libstdc++.so.6.0.30", "6.0.30"},
               {"/lib/x86_64-linux-gnu/libc.so.6", "6"},
               {"/lib/libgcc_s.so.1", "1"},
               {"/lib/libc-2.31.so", "unknown"},
               {"/lib/libc.so.", "unknown"},
               {"/lib/libx.so.6a", "unknown"}};
  for (const Case& c : cases) {
    char buffer[32];
    EXPECT_STREQ(ZrRuntimeFileVersion(c.path, buffer, sizeof buffer), c.version) << c.path;
  }
}

TEST_F(FileMaintenance, DefragmentationPhasesFollowTheFormat) {
  // The expected texts below hold for this format or later; with an older one the conversion and
  // merge rows would do real work.
  ASSERT_GE(ZrAdamGetVersion(Data()), 7);
  struct Case {
    unsigned long flags;
    const char* text;
    bool phaseNotice;
  } cases[] = {
      {0x1, "text Performed nothing.", false},         // format 7 needs no conversion
      {0x2 | 0x8, "text Performed nothing.", false},   // merge only below format 4
      {0x10 | 0x20, "text Performed nothing.", false}, // no separate index file
      {0x2, "text Performed dataMerge.", true},
      {0x2 | 0x4, "text Performed dataMerge dataCompress.", true},
  };
  for (const Case& c : cases) {
    // Both records are cleared for each row, so that a row is judged by its own events and
    // notices.
    seen_.clear();
    hub_.notices.clear();
    EXPECT_EQ(Admin()->Defragment(c.flags), 0) << c.flags;
    const std::vector<std::string> expected = {"action 7", c.text, "action 8"};
    EXPECT_EQ(seen_, expected) << c.flags;
    // The total is left out of the pattern because it depends on the flags: 0x2 alone has one
    // phase, 0x2 | 0x4 has two.
    EXPECT_EQ(Contains(hub_.notices, "(phase 1 of"), c.phaseNotice) << c.flags;
    EXPECT_EQ(Contains(hub_.notices, "KB cache used"), c.phaseNotice) << c.flags;
  }
  // The notices still held here are those of the last row, the one with two phases. A row added
  // behind it would change what these two checks see.
  EXPECT_TRUE(Contains(hub_.notices, "compressing free store management entries (phase 2 of 2)"));
  EXPECT_TRUE(Contains(hub_.notices, "clustersize of datafile: "));
}

TEST_F(FileMaintenance, MergeCountsAndRecordsSurvive) {
  std::vector<uint32_t> ids = Write(40, 300, 'a');
  FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  // Deleting every second record leaves 20 freed places between 20 live records, which gives the
  // merge entries to work on and neighbours it must not damage.
  for (size_t i = 0; i < ids.size(); i += 2) ASSERT_EQ(db_->Switch()->DeleteRecord(nullptr, ids[i], nullptr), 0);
  ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
  hub_.notices.clear();
  ASSERT_EQ(Admin()->Defragment(0x2), 0);
  EXPECT_TRUE(Contains(hub_.notices, "merging free store management entries (phase 1 of 1)"));
  EXPECT_TRUE(Contains(hub_.notices, "former number of entries: "));
  EXPECT_TRUE(Contains(hub_.notices, "current number of entries: "));
  // The odd positions are the survivors. The letter follows the position in the original list, so
  // ids[21] must still read as 300 times 'b'.
  for (size_t i = 1; i < ids.size(); i += 2) EXPECT_EQ(Read(ids[i]), std::string(300, static_cast<char>('a' + i % 20)));
}

TEST_F(FileMaintenance, TruncationShrinksTheFileAndKeepsEveryRecord) {
  std::vector<uint32_t> kept = Write(10, 200, 'k');
  // These 60 large records are written after the small ones and then deleted, so that the file has
  // free clusters to give up.
  std::vector<uint32_t> dropped = Write(60, 2000, 'd');
  ASSERT_EQ(db_->Root()->FlushDataFile(), 0);
  FileTransactionManager* manager = db_->GetBase()->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  for (uint32_t id : dropped) ASSERT_EQ(db_->Switch()->DeleteRecord(nullptr, id, nullptr), 0);
  ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
  const long before = FileSize();
  ZrFileInfo info(4);
  ASSERT_EQ(Admin()->DatabaseFileInfo(&info, nullptr), 0);
  // Without free clusters there would be nothing to cut off, and the size check below would prove
  // nothing.
  ASSERT_LT(info.usedClusters, info.totalClusters);
  seen_.clear();
  ASSERT_EQ(Admin()->DatabaseTruncate(nullptr), 0);
  ASSERT_EQ(seen_.size(), 2u);
  // Position 0 means that the message starts with this text; the cluster figures behind it vary
  // and are not compared.
  EXPECT_EQ(seen_[0].find("text Database truncate started. data usedcluster: "), 0u) << seen_[0];
  EXPECT_EQ(seen_[1], "text Database truncate finished.");
  EXPECT_LT(FileSize(), before);
  ZrFileInfo after(4);
  ASSERT_EQ(Admin()->DatabaseFileInfo(&after, nullptr), 0);
  EXPECT_EQ(after.totalClusters, after.usedClusters);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(Read(kept[i]), std::string(200, static_cast<char>('k' + i % 20)));
  // Still so after closing and opening again.
  ASSERT_EQ(db_->Close(), 0);
  db_->Drop();
  // A new session on the same directory reads the records from the shortened file, not through the
  // state of the closed session. It has neither hub_ nor the recorders attached, so no later check
  // here may rely on notices or events.
  db_.reset(new DatabaseSession(Path("db"), "db", 2));
  ASSERT_EQ(db_->Open(dictionary_->GetBase(), 0), 0);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(Read(kept[i]), std::string(200, static_cast<char>('k' + i % 20)));
}

TEST_F(FileMaintenance, RecodingWritesItsLogAndKeepsTheRecords) {
  std::vector<uint32_t> ids = Write(12, 100, 'r');
  const std::string logName = Path("recode.log");
  ZrParameterSet parameters;
  ASSERT_EQ(parameters.Append(ZrString("adminLogFile"), ZrString(logName.c_str()), 0), 0);
  // The value is given as text and comes back in the notice below as "64KB".
  ASSERT_EQ(parameters.Append(ZrString("adminCacheSize"), ZrString("64"), 0), 0);
  hub_.notices.clear();
  ASSERT_EQ(Admin()->DatabaseRecoding(&parameters), 0);
  EXPECT_TRUE(Contains(hub_.notices, "TransactionCache of : 64KB used"));
  EXPECT_TRUE(Contains(hub_.notices, "Logfile : " + logName + " used"));
  EXPECT_TRUE(Contains(hub_.notices, "total number of records : "));
  std::ifstream in(logName);
  std::stringstream content;
  content << in.rdbuf();
  const std::string log = content.str();
  // The log is compared in pieces, since the path, time and counts in it differ from run to run;
  // only its beginning is tied to a position.
  EXPECT_EQ(log.find("Encryption of base db ("), 0u) << log;
  EXPECT_NE(log.find(") at 20"), std::string::npos) << log;
  EXPECT_NE(log.find("\ntotal number of records : "), std::string::npos) << log;
  EXPECT_NE(log.find(" --> 0\n"), std::string::npos) << log;
  // The identifiers from before the recoding are used again, so this checks that records keep both
  // their identifiers and their contents.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Read(ids[i]), std::string(100, static_cast<char>('r' + i % 20)));
}

TEST_F(FileMaintenance, UpdateRunsOnlyInAMaintenanceUpdateAndFollowsTheDictionarysVersions) {
  ZrLocalAdmin* dictionary = dictionary_->Admin();
  // The database was made with this dictionary.
  ZrDictVersInfo info;
  ASSERT_EQ(dictionary->GetDictVersInfo(info), 0);
  ASSERT_EQ(Admin()->SetDictVersInfo(info), 0);
  // Third version number 3, version 4, revision 0.
  ASSERT_EQ(dictionary->SetVersions(3, 4, 0, nullptr, nullptr), 0);
  seen_.clear();
  EXPECT_EQ(Admin()->UpdateIndex(nullptr), 0);  // no maintenance update: nothing happens
  // The nines are values that the database does not hold, so a GetVersions that left its arguments
  // alone would be noticed.
  unsigned short a = 9, b = 9, c = 9;
  ASSERT_EQ(Admin()->GetVersions(a, b, c), 0);
  // The dictionary already has version 4 at this point, so a 0 here shows that the refused run
  // copied nothing.
  EXPECT_EQ(b, 0);

  // Puts the base into the maintenance update that UpdateIndex requires; the same call returned 0
  // without effect just before.
  db_->GetBase()->SetRunning(0x200);
  // Only the version numbers differ: recorded, nothing else.
  EXPECT_EQ(Admin()->UpdateIndex(nullptr), 0);
  ASSERT_EQ(Admin()->GetVersions(a, b, c), 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(c, 0);
  // The same revision and versions: 0 without events.
  EXPECT_EQ(Admin()->UpdateIndex(nullptr), 0);
  // The list was last cleared before the first UpdateIndex, so this covers all three calls so far.
  EXPECT_TRUE(seen_.empty());
  // A new revision whose logs the dictionary does not hold: the update is
  // cancelled, and the update-started flag of the root block goes again.
  ASSERT_EQ(dictionary->SetVersions(3, 4, 1, nullptr, nullptr), 0);
  // Revision 1 was set with null logs, so the update finds nothing that describes the step from 0
  // to 1.
  EXPECT_EQ(Admin()->UpdateIndex(nullptr), -2097);
  EXPECT_EQ(seen_, (std::vector<std::string>{"action 14", "text Database Update canceled (UpdateLog missing)"}));
  EXPECT_EQ(Admin()->GetRootBlock()->GetFlags() & 0x8000, 0);
  ASSERT_EQ(Admin()->GetVersions(a, b, c), 0);
  // The cancelled update leaves the old revision in place, so the database still counts as not
  // updated.
  EXPECT_EQ(c, 0);
  db_->GetBase()->SetRunning(0);
}

// A new revision that changes neither indexes (flag 4) nor classes (flag
// 8), here one that only joined branches (0x80): nothing to build, but the
// database takes the revision, so that a read-write open passes its version
// check afterwards; the update-started flag goes again.
TEST_F(FileMaintenance, ARevisionWithoutIndexOrClassChangesIsOnlyRecorded) {
  ZrLocalAdmin* dictionary = dictionary_->Admin();
  ZrDictVersInfo info;
  ASSERT_EQ(dictionary->GetDictVersInfo(info), 0);
  ASSERT_EQ(Admin()->SetDictVersInfo(info), 0);
  ZrRevisionLogs revisions;
  ZrRevisionLog joined;
  // Must equal the revision passed to SetVersions below, since the update looks for the log of the
  // step from 0 to 1.
  joined.revision = 1;
  joined.second = ZR_REV_JOINED;
  ASSERT_EQ(revisions.Append(joined), 0);
  ASSERT_EQ(dictionary->SetVersions(0, 0, 1, &revisions, nullptr), 0);
  db_->GetBase()->SetRunning(0x200);
  seen_.clear();
  EXPECT_EQ(Admin()->UpdateIndex(nullptr), 0);
  // Action 14 opens the update and action 15 closes it; the cancelled update in the test above has
  // 14 without 15.
  EXPECT_EQ(seen_, (std::vector<std::string>{"action 14", "text Updating Database from revision 0 to revision 1",
                                             "action 15"}));
  EXPECT_EQ(Admin()->GetRootBlock()->GetFlags() & 0x8000, 0);
  unsigned short a = 9, b = 9, c = 9;
  ASSERT_EQ(Admin()->GetVersions(a, b, c), 0);
  EXPECT_EQ(c, 1);
  db_->GetBase()->SetRunning(0);
}

TEST_F(FileMaintenance, RecodingIsRefusedWhileAReplicationAgentIsActiveAndWritesNoLog) {
  SetText("defaultModulePath", ZR_TEST_MODULE_DIR);
  ZrRoot root(nullptr);
  ZrRoot* previous = ZrBase::ZARN();
  // ZARN() yields a reference to the global root pointer, so this assignment installs the local
  // root for the whole process. The previous one is put back at the end, before the local root is
  // destroyed.
  ZrBase::ZARN() = &root;
  ZrReplicatorDesc agent(1);
  agent.SetAgentName("ktestrepl");
  agent.SetServerName("hostA");
  agent.SetBaseName("one");
  ASSERT_EQ(Admin()->AddReplicationAgent(agent, 4), 0);
  // The refusal depends on an active agent; without this check, a failed activation would show up
  // as a puzzling result of the recoding.
  ASSERT_NE(db_->Switch()->IsReplicationActive(), 0);
  const std::string logName = Path("refused.log");
  ZrParameterSet parameters;
  ASSERT_EQ(parameters.Append(ZrString("adminLogFile"), ZrString(logName.c_str()), 0), 0);
  hub_.notices.clear();
  EXPECT_EQ(Admin()->DatabaseRecoding(&parameters), -2650);
  // No notices and no log file together show that the refusal comes before the recoding reports
  // its cache or creates its log.
  EXPECT_TRUE(hub_.notices.empty());
  struct stat status {};
  EXPECT_NE(stat(logName.c_str(), &status), 0);
  // The agents are released while the root under which they were added is still installed.
  db_->Switch()->ReleaseAgents();
  ZrBase::ZARN() = previous;
}
