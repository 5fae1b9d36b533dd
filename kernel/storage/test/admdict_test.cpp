// Tests of the dictionary check when a database opens: the version the
// database records against the dictionary's own version and revision log
// (none recorded, another creation stamp, an older and a newer dictionary,
// a read-only open with an evolved dictionary, a log of a newer format),
// the key that lets a failed check pass with a text event, the mapping of
// the dictionary open's errors, the readers of the revision log, and
// setting the versions: the given revision and update logs merged into the
// stored ones and read back after the files were opened again (a second
// call replaces what it gives again; update entries without a revision
// take the revision), the root block's version information (the last
// revision's time unless imported, a dictionary's creation time), and a
// database's dictionary confirming or refusing it; the class directory
// stored in the dictionary's data file and read back whole.
#include <string>
#include <vector>

#include "localdb.h"
#include "zrdictvers.h"
#include "zrevent.h"
#include "zrmemfile.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrstorageevents.h"
#include "zrtypemgr.h"

namespace {

ZrDateTime At(int16_t year) {
  ZrDateTime time;
  time.date.year = year;
  time.date.month = 3;
  time.date.day = 4;
  time.time.hour = 5;
  time.time.minute = 6;
  time.time.second = 7;
  return time;
}

ZrDictVersInfo Info(int16_t created, int16_t modified, uint16_t revision) {
  ZrDictVersInfo info;
  info.time1 = created != 0 ? At(created) : ZrDateTime::Null();
  info.time2 = modified != 0 ? At(modified) : ZrDateTime::Null();
  info.version1 = revision;
  return info;
}

// A version whose three words say that it is not recorded yet (0xFFFF).
ZrDictVersInfo Unrecorded(int16_t created, int16_t modified) {
  ZrDictVersInfo info = Info(created, modified, 0xFFFF);
  info.version2 = 0xFFFF;
  info.version3 = 0xFFFF;
  return info;
}

ZrRevisionLogs Revisions(const std::vector<ZrRevisionLog>& entries) {
  ZrRevisionLogs logs;
  for (const ZrRevisionLog& entry : entries) logs.Append(entry);
  return logs;
}

ZrRevisionLog Revision(uint16_t revision, uint16_t second, int16_t year) {
  ZrRevisionLog entry;
  entry.revision = revision;
  entry.second = second;
  entry.previous = static_cast<uint16_t>(revision - 1);
  entry.time = At(year);
  return entry;
}

ZrUpdateLogEntry Update(int16_t revision, uint16_t code, uint16_t classNumber, const char* index) {
  ZrUpdateLogEntry entry(code, classNumber, ZrString("btree"), ZrString(index));
  entry.revision = revision;
  entry.previousRevision = static_cast<int16_t>(revision - 1);
  return entry;
}

struct LogEntry {
  uint16_t revision;
  int16_t year;
};

// Records the texts of the events it is told of.
class TextListener : public ZrEventListener {
 public:
  explicit TextListener(std::vector<std::string>* texts) : texts_(texts) {}
  int Notify(const ZrEvent* event) override {
    texts_->push_back(event->GetMessageText() != nullptr ? event->GetMessageText() : "");
    return 0;
  }

 private:
  std::vector<std::string>* texts_;
};

class DictionaryCheck : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  void TearDown() override {
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    DatabaseDirectory::TearDown();
  }
  ZrClassDict* Dict() const { return dictionary_->GetBase(); }

  // The dictionary's own version.
  void Own(const ZrDictVersInfo& info) {
    ASSERT_EQ(dictionary_->Admin()->SetDictVersInfo(info), 0);
    ASSERT_EQ(dictionary_->Switch()->WriteRootBlock(), 0);
  }
  // The version the database records, written into its root block
  // straight (an open would check the version recorded before).
  void Record(const ZrDictVersInfo& info) {
    LocalBase base(Path("db"), "db", 2);
    ZrRootBlock root(&base);
    ASSERT_EQ(root.Open(ZrBaseLocation(&base), nullptr), 0);
    ZrObjId highWater;
    ASSERT_EQ(root.Read(highWater), 0);
    root.SetDictVersInfo(info);
    ASSERT_EQ(root.Write(highWater), 0);
    ASSERT_EQ(root.CloseDataFile(), 0);
  }
  // The dictionary's revision log: head 0xFFAA, format, count, entries.
  void WriteRevisionLog(uint32_t format, const std::vector<LogEntry>& entries) {
    ZrTypeMgr* types = Dict()->GetTypeMgr();
    ASSERT_NE(types, nullptr);
    unsigned long cluster = 0;
    unsigned short header = 0;
    dictionary_->Admin()->GetDiskParms(cluster, header);
    std::string bytes(header, '\0');
    auto put = [&](char id, const void* value) {
      unsigned char image[64];
      uint32_t used = types->Store(id, image, value, 1, 1);
      bytes.append(reinterpret_cast<const char*>(image), used);
    };
    uint32_t mark = 0xFFAA, count = static_cast<uint32_t>(entries.size());
    put(6, &mark);
    put(6, &format);
    put(6, &count);
    for (const LogEntry& e : entries) {
      uint16_t second = 9, previous = static_cast<uint16_t>(e.revision - 1);
      ZrDateTime time = At(e.year);
      put(5, &e.revision);
      put(5, &second);
      if (format == 1) put(5, &previous);
      put(19, &time);
    }
    MemFile file;
    file.SizeSet(static_cast<int32_t>(bytes.size()));
    file.Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(dictionary_->Switch()->WriteInternalRecord(&file, static_cast<uint32_t>(bytes.size()),
                                                         ZR_INTERNAL_REVISION_LOGS),
              0);
  }

  // The dictionary's files closed and opened again.
  void Reopen() {
    ASSERT_EQ(dictionary_->Close(), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 0), 0);
  }
  void ReadBack(ZrRevisionLogs& revisions, ZrUpdateLogs& updates) {
    ASSERT_EQ(dictionary_->Admin()->GetRevision(0, revisions, updates), 0);
  }

  std::unique_ptr<DictionarySession> dictionary_;
};

}  // namespace

TEST_F(DictionaryCheck, TheRecordedVersionAgainstTheDictionarysDecidesTheOpen) {
  struct Case {
    const char* what;
    ZrDictVersInfo own, recorded;
    std::vector<LogEntry> log;
    unsigned short openMode;
    int expected;
    bool evolvedMark;
  } cases[] = {
      {"nothing recorded", Info(2001, 2003, 2), Info(0, 0, 0), {}, 2, 0, false},
      {"another creation stamp", Info(2001, 2003, 2), Info(1999, 2003, 2), {}, 2, -2077, false},
      {"the same revision", Info(2001, 2003, 2), Info(2001, 2003, 2), {{1, 2002}, {2, 2003}}, 2, 0, false},
      {"an older dictionary", Info(2001, 2002, 1), Info(2001, 2003, 2), {{1, 2002}, {2, 2003}}, 2, 7000, false},
      {"a newer dictionary", Info(2001, 2003, 2), Info(2001, 2002, 1), {{1, 2002}, {2, 2003}}, 2, -2074, false},
      {"a newer one, read-only", Info(2001, 2003, 2), Info(2001, 2002, 1), {{1, 2002}, {2, 2003}}, 1, 0, true},
      {"a wrong branch", Info(2001, 2003, 2), Info(2001, 2005, 1), {{1, 2002}, {2, 2003}}, 2, -7001, false},
      // Not recorded: the dictionary's own words stand for the recorded ones,
      // its index-definition stamp too.
      {"not recorded, the same modification", Info(2001, 2003, 2), Unrecorded(2001, 2003), {{1, 2002}, {2, 2003}}, 2,
       0, false},
      {"not recorded, no modification", Info(2001, 2003, 2), Unrecorded(2001, 0), {{1, 2002}, {2, 2003}}, 2, -2074,
       false},
      {"not recorded, no modification, read-only", Info(2001, 2003, 2), Unrecorded(2001, 0), {{1, 2002}, {2, 2003}},
       1, 0, true},
      {"not recorded, another creation stamp", Info(2001, 2003, 2), Unrecorded(1999, 2003), {{1, 2002}, {2, 2003}},
       2, -2077, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Own(c.own);
    if (!c.log.empty()) WriteRevisionLog(1, c.log);
    Record(c.recorded);
    DatabaseSession db(Path("db"), "db", c.openMode);
    EXPECT_EQ(db.Open(Dict(), 0), c.expected);
    EXPECT_EQ((db.Admin()->GetFlags() & ZR_ADMIN_EVOLVED_READONLY) != 0, c.evolvedMark);
    EXPECT_EQ((db.GetBase()->GetRunningMode() & 0x8000) != 0, c.expected < 0);
    db.Close();
  }
}

// The administration's modify time is the modification stamp of the
// dictionary version the database records, which a served database hands
// its clients for their own version check; the database's own modification
// stamp is another value, kept in its root record across a close.
TEST_F(DictionaryCheck, TheModifyTimeIsTheRecordedDictionarysAndTheOwnStampOutlivesTheFiles) {
  Own(Info(2001, 2003, 2));
  WriteRevisionLog(1, {{1, 2002}, {2, 2003}});
  Record(Info(2001, 2003, 2));
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 0), 0);
    ZrDateTime modified, stamp;
    uint32_t tid = 0, sid = 0;
    ASSERT_EQ(db.Admin()->GetModifyTime(modified), 0);
    EXPECT_EQ(modified.Compare(At(2003)), 0);
    if (opening == 0) {
      // The stamp of this opening, kept by the close as a commit's would be.
      db.Switch()->PreventTidSidModChange(1);
      db.Switch()->GetRootBlock()->SetModificationTime(At(2010));
      ASSERT_EQ(db.Switch()->WriteRootBlock(), 0);
      ASSERT_EQ(db.Admin()->GetModifyTime(modified), 0);
      EXPECT_EQ(modified.Compare(At(2003)), 0);
    }
    ASSERT_EQ(db.Switch()->GetModificationStamps(stamp, tid, sid), 0);
    EXPECT_EQ(stamp.Compare(At(2010)), 0);
    ASSERT_EQ(db.Close(), 0);
  }
}

TEST_F(DictionaryCheck, ARevisionLogOfANewerFormatIsRefused) {
  Own(Info(2001, 2003, 2));
  WriteRevisionLog(2, {{1, 2002}, {2, 2003}});
  Record(Info(2001, 2002, 1));
  DatabaseSession db(Path("db"), "db", 2);
  EXPECT_EQ(db.Open(Dict(), 0), -2601);
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
  EXPECT_EQ(dictionary_->Admin()->GetRevision(0, revisions, updates), -2601);
}

TEST_F(DictionaryCheck, TheRevisionLogIsReadFromARevisionOn) {
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
  // Without a log: format 1 and no entries.
  ASSERT_EQ(dictionary_->Admin()->GetRevision(0, revisions, updates), 0);
  EXPECT_EQ(revisions.format, 1u);
  EXPECT_EQ(revisions.count, 0u);
  EXPECT_TRUE(revisions.entries.empty());
  WriteRevisionLog(1, {{1, 2002}, {2, 2003}, {3, 2004}});
  ASSERT_EQ(dictionary_->Admin()->GetRevision(2, revisions, updates), 0);
  EXPECT_EQ(revisions.count, 3u);
  ASSERT_EQ(revisions.entries.size(), 2u);
  EXPECT_EQ(revisions.entries[0].revision, 2);
  EXPECT_EQ(revisions.entries[0].second, 9);
  EXPECT_EQ(revisions.entries[0].previous, 1);
  EXPECT_EQ(revisions.entries[1].time.Compare(At(2004)), 0);
  // Format 0: the previous revision is the revision less one.
  WriteRevisionLog(0, {{5, 2002}});
  ZrRevisionLogs old;
  ASSERT_EQ(dictionary_->Admin()->GetRevision(0, old, updates), 0);
  ASSERT_EQ(old.entries.size(), 1u);
  EXPECT_EQ(old.entries[0].previous, 4);
}

TEST_F(DictionaryCheck, TheKeyOpensDespiteAFailedCheckAndSaysSo) {
  Own(Info(2001, 2003, 2));
  Record(Info(1999, 2003, 2));
  Set("disableFixZARN00005552", 1, "db");
  std::vector<std::string> texts;
  DatabaseSession db(Path("db"), "db", 2);
  // The listener joins the administration object's dispatcher once it exists.
  ASSERT_EQ(PrepareFileTransactions(db.GetBase(), Path("db"), false), 0);
  ZrLocalAdmin* admin = new ZrLocalAdmin(db.GetBase(), 0);
  std::unique_ptr<ZrLocalAdmin> owned(admin);
  db.GetBase()->Attach(admin);
  ASSERT_EQ(admin->GetDispatcher()->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily,
                                                     new TextListener(&texts)),
            0);
  db.GetBase()->SetState(ZrBaseOpened);
  EXPECT_EQ(admin->Open(Dict(), 0, ZrBaseLocation(db.GetBase())), 0);
  EXPECT_EQ(admin->GetState(), 2);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Opened database 'db' without dictionary version check");
  EXPECT_EQ(admin->Close(), 0);
  db.GetBase()->Attach(nullptr);
}

TEST(OpenDictionaryErrors, AreMappedToTheCodesTheApplicationSees) {
  ZrLocalAdmin admin(nullptr, 0);
  struct Case { int incoming, expected; } cases[] = {
      {-2032, -2072}, {-2038, -2078}, {-2039, -2079}, {2210, 0},     {-2004, -2004}, {-2074, -2074},
      {2074, 2074},   {7000, 7000},   {-7002, -7002}, {-7003, -7003}, {-7011, -7011}, {-7028, -7028},
      {-2999, -2999}, {-2801, -2801}, {-2807, -2807}, {-2814, -2814}, {-2506, -2506}, {-2705, -2705},
      {-2073, -2073}, {-5109, -5109}, {-4104, -4104}, {-4105, -4105}, {-4106, -4106}, {-2031, -2071},
      {-1, -2071},    {0, -2071},     {-2071, -2071}};
  for (const Case& c : cases) EXPECT_EQ(admin.MapOpenDictionaryErrorCodes(c.incoming), c.expected) << c.incoming;
}

TEST(OpenDictionaryErrors, ARemappedCodeIsReportedToTheDebugFamily) {
  std::vector<std::string> texts;
  ZrEventMessageDispatcher dispatcher;
  ASSERT_EQ(dispatcher.RegisterListener(0x10008, 8, new TextListener(&texts)), 0);
  ZrEventMessageDispatcher* previous = ZrEventMessageDispatcher::SetDispatcher(&dispatcher);
  ZrLocalAdmin admin(nullptr, 0);
  EXPECT_EQ(admin.MapOpenDictionaryErrorCodes(-2032), -2072);
  EXPECT_EQ(admin.MapOpenDictionaryErrorCodes(-2074), -2074);
  ZrEventMessageDispatcher::SetDispatcher(previous);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "ZrAdmin::MapOpenDictionaryErrorCodes mapped -2032 to -2072");
}

TEST(OpenDictionaryErrors, ADatabaseWithoutADictionaryNameHasNoDictionaryToOpen) {
  LocalBase base("/nonexistent", "db", 2);
  ZrLocalAdmin admin(&base, 0);
  ZrClassDict* dictionary = nullptr;
  // No open files: the recorded name cannot be read.
  EXPECT_LT(admin.OpenDictionary(dictionary), 0);
  EXPECT_EQ(dictionary, nullptr);
}

TEST_F(DictionaryCheck, SetVersionsLogsAndVersionsOutliveTheFiles) {
  ZrRevisionLogs given = Revisions({Revision(1, ZR_REV_CLASS_CHANGED, 2002), Revision(2, ZR_REV_INDEX_CHANGED, 2003)});
  ZrUpdateLogs updates;
  updates.Append(Update(1, 1, 41, "byDate"));
  updates.Append(Update(-1, 2, 40, "byName"));  // takes the revision
  ASSERT_EQ(dictionary_->Admin()->SetVersions(5, 7, 2, &given, &updates), 0);
  Reopen();

  ZrRevisionLogs revisions;
  ZrUpdateLogs stored;
  ReadBack(revisions, stored);
  EXPECT_EQ(revisions.format, 1u);
  EXPECT_EQ(revisions.count, 2u);
  ASSERT_EQ(revisions.entries.size(), 2u);
  EXPECT_EQ(revisions.entries[0].revision, 1);
  EXPECT_EQ(revisions.entries[0].second, ZR_REV_CLASS_CHANGED);
  EXPECT_EQ(revisions.entries[0].previous, 0);
  EXPECT_EQ(revisions.entries[0].time.Compare(At(2002)), 0);
  EXPECT_EQ(revisions.entries[1].revision, 2);
  EXPECT_EQ(revisions.entries[1].previous, 1);
  EXPECT_EQ(revisions.entries[1].time.Compare(At(2003)), 0);
  // The entry without a revision took revision 2.
  EXPECT_EQ(stored.format, 1u);
  ASSERT_EQ(stored.entries.size(), 2u);
  EXPECT_EQ(stored.entries[0].revision, 1);
  EXPECT_EQ(stored.entries[0].code, 1);
  EXPECT_EQ(stored.entries[0].classNumber, 41);
  EXPECT_EQ(stored.entries[0].previousRevision, 0);
  EXPECT_TRUE(stored.entries[0].indexName == ZrString("byDate"));
  EXPECT_EQ(stored.entries[1].revision, 2);
  EXPECT_EQ(stored.entries[1].code, 2);
  EXPECT_EQ(stored.entries[1].classNumber, 40);
  EXPECT_TRUE(stored.entries[1].serviceName == ZrString("btree"));
  EXPECT_TRUE(stored.entries[1].indexName == ZrString("byName"));

  // The root block: the three words, the last revision's time, and for a
  // dictionary its creation time in place of a zero time.
  ZrDictVersInfo info;
  ASSERT_EQ(dictionary_->Admin()->GetDictVersInfo(info), 0);
  EXPECT_EQ(info.version1, 2);
  EXPECT_EQ(info.version2, 7);
  EXPECT_EQ(info.version3, 5);
  EXPECT_EQ(info.time2.Compare(At(2003)), 0);
  ZrDateTime created;
  ASSERT_EQ(dictionary_->Admin()->GetCreationTime(created), 0);
  EXPECT_EQ(info.time1.Compare(created), 0);
  unsigned short a = 0, b = 0, c = 0;
  ASSERT_EQ(dictionary_->Admin()->GetVersions(a, b, c), 0);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 2);
  // The log read back confirms the recorded revision.
  ZrDictVersInfo recorded = info;
  EXPECT_EQ(dictionary_->Admin()->ExamineRevLog(recorded, 0), 0);
  recorded = info;
  recorded.version1 = 1;
  recorded.time2 = At(2002);
  EXPECT_EQ(dictionary_->Admin()->ExamineRevLog(recorded, 0), -2074);  // the dictionary evolved since
}

// The stored forms of both logs follow the file format: from 2323 on the
// revision log has the marker, version 1 and each entry's previous
// revision (0xFFFF stored as the revision minus 1) and the update log the
// wide flag 1; below, neither. Both images are zeroed and 512 bytes long.
TEST(LogStoredForms, FollowTheFileFormatAndFillA512ByteImage) {
  ZrTypeMgr types(5);
  ZrRevisionLog follows = Revision(7, ZR_REV_CLASS_CHANGED, 2002);
  follows.previous = 0xFFFF;
  ZrRevisionLog branch = Revision(9, ZR_REV_INDEX_CHANGED, 2003);
  branch.previous = 5;
  const ZrRevisionLogs revisions = Revisions({follows, branch});
  ZrUpdateLogs updates;
  updates.Append(Update(7, 1, 41, "byDate"));
  const uint32_t offset = 14;
  const struct {
    uint32_t fileFormat;
    uint32_t form;
  } cases[] = {{1297, 0}, {2322, 0}, {2323, 1}, {2325, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileFormat);
    MemFile revisionImage;
    MemFile updateImage;
    const int32_t revisionLength = ZrStoreRevisionLog(revisions, offset, &types, 1, c.fileFormat, revisionImage);
    const int32_t updateLength = ZrStoreUpdateLog(updates, offset, &types, 1, c.fileFormat, updateImage);
    ASSERT_EQ(revisionLength, 512);
    ASSERT_EQ(updateLength, 512);
    for (MemFile* image : {&revisionImage, &updateImage}) {
      std::string bytes(512, 'x');
      image->Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, 512);
      EXPECT_EQ(bytes.substr(0, offset), std::string(offset, '\0'));
      EXPECT_EQ(bytes.substr(128), std::string(512 - 128, '\0'));
    }
    std::string bytes(512, '\0');
    revisionImage.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, 512);
    ZrRevisionLogs read;
    ASSERT_EQ(ZrParseRevisionLog(reinterpret_cast<const unsigned char*>(bytes.data()), 512, offset, &types, 1, 0, read),
              0);
    EXPECT_EQ(read.format, c.form);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].revision, 7);
    EXPECT_EQ(read.entries[0].previous, 6);
    EXPECT_EQ(read.entries[1].revision, 9);
    EXPECT_EQ(read.entries[1].previous, c.form == 1 ? 5 : 8);
    EXPECT_EQ(read.entries[1].time.Compare(At(2003)), 0);
    updateImage.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, 512);
    ZrUpdateLogs readUpdates;
    ASSERT_EQ(ZrParseUpdateLog(reinterpret_cast<const unsigned char*>(bytes.data()), 512, offset, &types, 1, 0,
                               readUpdates),
              0);
    EXPECT_EQ(readUpdates.format, c.form);
    ASSERT_EQ(readUpdates.entries.size(), 1u);
    EXPECT_EQ(readUpdates.entries[0].revision, 7);
    EXPECT_EQ(readUpdates.entries[0].classNumber, 41);
    EXPECT_EQ(readUpdates.entries[0].previousRevision, 6);
    EXPECT_TRUE(readUpdates.entries[0].indexName == ZrString("byDate"));
  }
}

// A revision given as following nothing recorded (0xFFFF) is stored as
// following the revision before it, so that it reads back as no branch.
TEST_F(DictionaryCheck, SetVersionsStoresAnUnknownPreviousRevisionAsTheOneBefore) {
  ZrRevisionLog entry = Revision(3, ZR_REV_CLASS_CHANGED, 2002);
  entry.previous = 0xFFFF;
  ZrRevisionLogs given = Revisions({entry});
  ASSERT_EQ(dictionary_->Admin()->SetVersions(5, 7, 3, &given, nullptr), 0);
  Reopen();
  ZrRevisionLogs revisions;
  ZrUpdateLogs stored;
  ReadBack(revisions, stored);
  EXPECT_EQ(revisions.format, 1u);
  ASSERT_EQ(revisions.entries.size(), 1u);
  EXPECT_EQ(revisions.entries[0].revision, 3);
  EXPECT_EQ(revisions.entries[0].previous, 2);
}

TEST_F(DictionaryCheck, SetVersionsASecondCallMergesAndDoesNotDuplicate) {
  ZrRevisionLogs first = Revisions({Revision(1, ZR_REV_CLASS_CHANGED, 2002), Revision(2, ZR_REV_CLASS_CHANGED, 2003)});
  ZrUpdateLogs updates;
  updates.Append(Update(-1, 2, 40, "byName"));
  ASSERT_EQ(dictionary_->Admin()->SetVersions(0, 0, 2, &first, &updates), 0);
  Reopen();
  // Revision 2 given again with other flags, revision 3 new; the same
  // update entry again for revision 2 and a new one for revision 3.
  ZrRevisionLogs second = Revisions({Revision(2, ZR_REV_INDEX_CHANGED, 2003), Revision(3, ZR_REV_INDEX_CHANGED, 2004)});
  ZrUpdateLogs more;
  more.Append(Update(2, 2, 40, "byName"));
  more.Append(Update(-1, 3, 42, "byCity"));
  ASSERT_EQ(dictionary_->Admin()->SetVersions(0, 0, 3, &second, &more), 0);
  Reopen();

  ZrRevisionLogs revisions;
  ZrUpdateLogs stored;
  ReadBack(revisions, stored);
  ASSERT_EQ(revisions.entries.size(), 3u);
  const uint16_t expectedFlags[] = {ZR_REV_CLASS_CHANGED, ZR_REV_INDEX_CHANGED, ZR_REV_INDEX_CHANGED};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(revisions.entries[i].revision, i + 1);
    EXPECT_EQ(revisions.entries[i].second, expectedFlags[i]);
  }
  ASSERT_EQ(stored.entries.size(), 2u);
  EXPECT_EQ(stored.entries[0].revision, 2);
  EXPECT_EQ(stored.entries[0].classNumber, 40);
  EXPECT_EQ(stored.entries[1].revision, 3);
  EXPECT_EQ(stored.entries[1].classNumber, 42);
  ZrDictVersInfo info;
  ASSERT_EQ(dictionary_->Admin()->GetDictVersInfo(info), 0);
  EXPECT_EQ(info.version1, 3);
  EXPECT_EQ(info.time2.Compare(At(2004)), 0);
  // Nothing given: the logs stay as they are, the words change.
  ASSERT_EQ(dictionary_->Admin()->SetVersions(0, 0, 3, nullptr, nullptr), 0);
  ZrRevisionLogs again;
  ZrUpdateLogs againUpdates;
  ReadBack(again, againUpdates);
  EXPECT_EQ(again.entries.size(), 3u);
  EXPECT_EQ(againUpdates.entries.size(), 2u);
}

TEST_F(DictionaryCheck, SetVersionsAnImportedLastRevisionLeavesTheTime) {
  ZrRevisionLogs first = Revisions({Revision(1, ZR_REV_CLASS_CHANGED, 2002)});
  ASSERT_EQ(dictionary_->Admin()->SetVersions(0, 0, 1, &first, nullptr), 0);
  // 64 alone is the imported mark; with other flags the time is taken.
  struct Case {
    uint16_t second;
    int16_t year;
    int16_t expectedYear;
  } cases[] = {{ZR_REV_IMPORTED, 2005, 2002}, {ZR_REV_IMPORTED | ZR_REV_CLASS_CHANGED, 2006, 2006}};
  uint16_t revision = 2;
  for (const Case& c : cases) {
    ZrRevisionLogs given = Revisions({Revision(revision, c.second, c.year)});
    ASSERT_EQ(dictionary_->Admin()->SetVersions(0, 0, revision, &given, nullptr), 0);
    ZrDictVersInfo info;
    ASSERT_EQ(dictionary_->Switch()->GetDictVersInfo(info), 0);
    EXPECT_EQ(info.version1, revision);
    EXPECT_EQ(info.time2.Compare(At(c.expectedYear)), 0) << c.second;
    ++revision;
  }
}

TEST_F(DictionaryCheck, SetVersionsADatabasesDictionaryConfirmsThem) {
  ZrRevisionLogs log = Revisions({Revision(1, ZR_REV_CLASS_CHANGED, 2002)});
  ASSERT_EQ(dictionary_->Admin()->SetVersions(0, 0, 1, &log, nullptr), 0);
  ZrDictVersInfo own;
  ASSERT_EQ(dictionary_->Admin()->GetDictVersInfo(own), 0);
  struct Case {
    bool sameCreation;
    int expected;
  } cases[] = {{true, 0}, {false, -2077}};
  for (const Case& c : cases) {
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 0), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", c.sameCreation ? own.time1 : At(1999)), 0);
    ZrDictVersInfo before;
    ASSERT_EQ(db.Switch()->GetDictVersInfo(before), 0);
    EXPECT_EQ(db.Admin()->SetVersions(0, 0, 1, &log, nullptr), c.expected);
    ZrDictVersInfo after;
    ASSERT_EQ(db.Switch()->GetDictVersInfo(after), 0);
    EXPECT_EQ(after.version1, c.expected == 0 ? 1 : before.version1);
    if (c.expected == 0) {
      EXPECT_EQ(after.time2.Compare(At(2002)), 0);
    }
    ASSERT_EQ(db.Close(), 0);
  }
}

// The block store writes its record header over the front of an internal
// record: the class directory must begin after the header length the
// dictionary's administration object reserves, or it comes back corrupted.
TEST_F(DictionaryCheck, TheClassDirectoryOutlivesTheDataFile) {
  const uint32_t header = Dict()->InternalRecordHeader();
  EXPECT_EQ(header, 14u);
  struct Desc {
    const char* name;
    uint16_t number, version;
    uint32_t objectLow;
  } descs[] = {{"Person", 100, 0, 7}, {"Person", 100, 1, 8}, {"Car", 101, 0, 9}};
  ZrMetaClasses* list = Dict()->GetClassList();
  for (const Desc& d : descs) {
    ZrObjId objectId(0, d.objectLow, 0);
    auto* desc = new ZrMetaPersClass(Dict(), &objectId, ZrNoSurrTuple);
    desc->SetObjectId(objectId);
    desc->SetName(ZrString(d.name));
    desc->SetClassId(ZrClassId(d.number, d.version));
    desc->SetLinkState(2);
    ASSERT_EQ(list->AddDesc(desc, nullptr, 0, 0), 0);
  }
  ASSERT_EQ(list->StoreClassDirectory(dictionary_->Admin(), header, Dict()->GetTypeMgr()), 0);
  Reopen();
  ZrMetaClasses again(Dict(), 1);
  ASSERT_EQ(again.LoadClassDirectory(dictionary_->Admin(), Dict()->InternalRecordHeader(), Dict()->GetTypeMgr()), 0);
  EXPECT_EQ(again.GetNumEntries(), 2u);
  for (const Desc& d : descs) {
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(again.FindHandle(ZrClassId(d.number, d.version), handle), 0) << d.name << d.version;
    EXPECT_EQ(handle->GetObjectId().low, d.objectLow) << d.name;
  }
  ZrMetaTypeHandle* car = nullptr;
  ASSERT_EQ(again.FindByName(ZrString("Car"), car), 0);
  EXPECT_EQ(car->GetOwnClassId().number, 101);
}

// The modification time a database's administration gives (and a server
// hands its clients as the dictionary's) is the dictionary's as the
// database records it; the database's own modification stamp, which every
// open and commit moves on, does not take its place.
TEST_F(DictionaryCheck, TheModifyTimeIsTheRecordedDictionarysModificationTime) {
  Own(Info(2001, 2003, 2));
  Record(Info(2001, 2003, 2));
  DatabaseSession db(Path("db"), "db", 2);
  ASSERT_EQ(db.Open(Dict(), 0), 0);
  ZrDateTime modified;
  ASSERT_EQ(db.Admin()->GetModifyTime(modified), 0);
  EXPECT_EQ(modified.Compare(At(2003)), 0);
  ZrDateTime stamp;
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(db.Switch()->GetModificationStamps(stamp, tid, sid), 0);
  EXPECT_NE(stamp.Compare(At(2003)), 0);
  db.Close();
}
