// Tests of the event-log entities: record type and action names, the texts
// each kind prints (with the text limit), event groups and codes, and the
// stored form read back through a file log: field lengths, the saved record
// bytes behind a corrupted-record entity and the reference before them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventlogtest.h"
#include "zrevlogent.h"
#include "zrfilelog.h"

namespace {

std::string Text(ZrStampedBinaryLoggable& entity) {
  ZrString text;
  entity.PrintToZrString(nullptr, text);
  return text.StrGet();
}

ZrDateTime At(int year, int month, int day, int hour, int minute, int second) {
  // Starting from the null value gives every part that is not set below a defined content. The
  // casts do not check ranges, so callers must pass values that fit.
  ZrDateTime time = ZrDateTime::Null();
  time.date.year = static_cast<int16_t>(year);
  time.date.month = static_cast<signed char>(month);
  time.date.day = static_cast<signed char>(day);
  time.time.hour = static_cast<signed char>(hour);
  time.time.minute = static_cast<signed char>(minute);
  time.time.second = static_cast<signed char>(second);
  return time;
}

MemFile Bytes(const std::string& bytes) {
  MemFile file(0, 8);
  // The file is made empty, so it is grown to the full length before the bytes are put at offset
  // 0.
  file.SizeSet(static_cast<int32_t>(bytes.size()));
  file.Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
  return file;
}

std::string BytesOf(MemFile& file) {
  std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
  // An empty file is not read at all; the string already has the file's size, so Get fills it
  // exactly.
  if (!bytes.empty()) file.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, file.GetSize());
  return bytes;
}

}  // namespace

TEST(EventLogEntities, RecordTypeNames) {
  // The rows sit at the edges of the named ranges: 5 is the last low type and 6 is unknown. Among
  // the index types 0xFF03 is the last with a name, 0xFF04 still prints as an index node of
  // unknown kind, and 0xFF05 is plainly "unknown".
  const struct {
    uint16_t type;
    const char* name;
  } cases[] = {{0, "rootblock"},           {1, "basedir"},
               {2, "revision log"},        {3, "dictionary stub"},
               {4, "revision change log"}, {5, "class id mapping table"},
               {6, "unknown"},             {0xFF00, "index node"},
               {0xFF01, "index dup node"}, {0xFF02, "index dictionary"},
               {0xFF03, "index file header"}, {0xFF04, "unknown index node"},
               {0xFF05, "unknown"},        {0xFFFE, "object buffer"},
               {0xFFFF, "object record"}};
  for (const auto& c : cases) EXPECT_STREQ(c.name, GetRecordTypeFromId(c.type)) << c.type;
}

TEST(EventLogEntities, ActionTextsAndTheReorgText) {
  // Actions 0 and 29 lie just outside the named range, whose last entry is 28, and both give
  // "unknown" instead of reading past the names.
  const struct {
    uint16_t action;
    const char* text;
  } cases[] = {{0, "unknown"},
               {1, "reorg started"},
               {2, "reorg finished"},
               {10, "convert succeeded, starting defragment ..."},
               {17, "backup started"},
               {24, "force disable finished"},
               {28, "recoding finished"},
               {29, "unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(c.text, GetActionText(c.action)) << c.action;
  ZrReorgLoggable finished(2);
  EXPECT_EQ("Database administration: reorg finished", Text(finished));
  // An action without a name is accepted by the constructor and only shows in the text; it does
  // not turn into an error code.
  ZrReorgLoggable beyond(29);
  EXPECT_EQ("Database administration: unknown", Text(beyond));
  EXPECT_EQ(0, beyond.GetErrorCode());
  EXPECT_EQ(ZR_EVENT_GROUP_ADMINISTRATION, beyond.GetEventGroup());
}

TEST(EventLogEntities, TextsGroupsAndCodesOfEveryKind) {
  ZrRecoveryLoggable recovery(At(2026, 1, 2, 3, 4, 5));
  // The constructor's time is the point recovered to and ran is when the recovery took place; the
  // text prints ran first. Times are set by hand so that the texts do not depend on the clock.
  recovery.ran = At(2026, 12, 19, 8, 9, 10);
  EXPECT_EQ("Recovery performed at 2026-12-19T08:09:10 for 2026-01-02T03:04:05", Text(recovery));
  ZrRestoreLoggable restore;
  restore.ran = At(1999, 7, 8, 23, 59, 58);
  EXPECT_EQ("Restore performed at 1999-07-08T23:59:58", Text(restore));
  ZrSystemInfoLoggable start;
  start.started = At(2026, 3, 4, 5, 6, 7);
  EXPECT_EQ("Event log started at 2026-03-04T05:06:07", Text(start));
  EXPECT_EQ(ZR_EVENT_GROUP_LOG_START, start.GetEventGroup());

  // The largest tid checks unsigned printing: a signed format would show -1 instead of 4294967295.
  // The qos is hexadecimal without a 0x here, unlike in the V2 text below.
  ZrReplicationErrorLoggable error(0xFFFFFFFF, 7, -2654, 0x8000002);
  EXPECT_EQ("Replication Error! tid: 4294967295 sid: 7 err: -2654 qos: 8000002", Text(error));
  EXPECT_EQ(-2654, error.GetErrorCode());
  EXPECT_EQ(ZR_EVENT_GROUP_REPLICATION, error.GetEventGroup());

  // Every field gets its own value, so two fields swapped in the long text would make the
  // comparison fail.
  ZrReplicationErrorLoggableV2 information;
  information.tid = 1;
  information.sid = 2;
  information.error = -2655;
  information.ignoreReason = 0x4;
  information.qos = 0x1000004;
  information.agentId = 3;
  information.agentName = "replicatorAgent";
  information.replicaId = 4;
  information.replicaServer = "host";
  information.replicaDatabase = "copy";
  information.replicaTid = 5;
  information.replicaSid = 6;
  information.replicaModification = At(2026, 5, 6, 7, 8, 9);
  information.caller = "caller";
  EXPECT_EQ("Replication Information tid: 1 sid: 2 err: -2655 ignreason: 0x4 qos: 0x1000004 agentId: 3 "
            "agentName: replicatorAgent replicaId: 4 replicaServer: host replicaBase: copy replicaTid: 5 "
            "replicaSid: 6 replicaModification: 2026-05-06T07:08:09 caller: caller",
            Text(information));
  ZrString caller;
  information.GetCaller(caller);
  EXPECT_STREQ("caller", caller.StrGet());

  ZrIndexActionLoggable quiet(ZrString("rebuilt"), 0);
  EXPECT_EQ("Index event: rebuilt", Text(quiet));
  // Only a non-zero code adds the arrow and the number; the entity before, with code 0, ends after
  // its text.
  ZrIndexActionLoggable failed(ZrString("rebuilt"), -5101);
  EXPECT_EQ("Index event: rebuilt --> -5101", Text(failed));
  EXPECT_EQ(ZR_EVENT_GROUP_INDEX, failed.GetEventGroup());
  EXPECT_EQ(-5101, failed.GetErrorCode());
  // This form has no code to fill in, so GetErrorCode answers 0.
  ZrAdministrationActionLoggableV0 old;
  old.text = "compact";
  EXPECT_EQ("Administration event: compact", Text(old));
  EXPECT_EQ(0, old.GetErrorCode());

  ZrCorruptedRecordLoggable record(-336, 77, 0xFF02, nullptr);
  // The number set here is what the text prints as the stamp.
  record.SetEntityNumber(12);
  record.found = At(2026, 2, 3, 4, 5, 6);
  EXPECT_EQ("corrupted record; blk: 77 type: index dictionary stamp: 12 time: 2026-02-03T04:05:06", Text(record));
  EXPECT_EQ(ZR_EVENT_GROUP_CORRUPTED, record.GetEventGroup());
  EXPECT_EQ(-336, record.GetErrorCode());

  const ZrRef ref(ZrObjId(0, 9, 0), 1, ZrClassId());
  ZrString printedRef;
  ref.PrintToZrString(printedRef, nullptr);
  // The type alone chooses the wording: 0xFFFF prints "record" and 0xFFFE "buffer". Both print
  // "stamp 3" without the colon that the plain corrupted record has.
  for (uint16_t type : {uint16_t{0xFFFF}, uint16_t{0xFFFE}}) {
    ZrCorruptedObjectRecordLoggable object(-2611, 5, type, ref, nullptr);
    object.SetEntityNumber(3);
    object.found = At(2026, 2, 3, 4, 5, 6);
    EXPECT_EQ(std::string("corrupted object ") + (type == 0xFFFF ? "record" : "buffer") + "; blk: 5 stamp 3 ref: " +
                  printedRef.StrGet() + " time: 2026-02-03T04:05:06",
              Text(object));
  }
}

TEST(EventLogEntities, PrintedTextsStopAtTheLimit) {
  // 20000 characters are more than the limit allows. The limit covers the whole text with its
  // prefix: "Index event: " takes 13 characters, so the first 16 end in three x.
  ZrIndexActionLoggable longText(ZrString(std::string(20000, 'x').c_str()), 0);
  const std::string text = Text(longText);
  EXPECT_EQ(static_cast<size_t>(ZR_ENTITY_TEXT_LIMIT), text.size());
  EXPECT_EQ("Index event: xxx", text.substr(0, 16));
}

class EventLogEntityFile : public FileLogTest {
 protected:
  void SetUp() override {
    FileLogTest::SetUp();
    directory = dir / "log/";
    // The directory is new, so creating the log answers 380, not 0.
    ASSERT_EQ(380, log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE));
  }
  // Every entity header of the log after the file's name entity.
  std::vector<zr_log_entity_header_t> Headers() {
    std::vector<zr_log_entity_header_t> headers;
    // The walk uses the same log object that wrote the entities, so it has to go back to the start
    // first and leaves the position at the end.
    EXPECT_EQ(0, log.StartPos());
    zr_log_entity_header_t header;
    while (log.ReadEntityHeader(&header) == 0) {
      if (header.entityType != 3) headers.push_back(header);
      // Skip is needed after each header, also for the file's name, because the next read expects
      // to stand at a header. If it fails, the walk ends rather than repeat.
      if (log.Skip() < 0) break;
    }
    return headers;
  }

  std::string directory;
  ZrFileLog log{ZrFileLog::kDefaultMaxSize};
};

// The main entity holds the header (16), the fields and the trailer (4).
TEST_F(EventLogEntityFile, StoredLengthsOfTheFieldLists) {
  ZrRepairedRecordLoggable repaired(5, 2);
  ZrReorgLoggable reorg(1);
  ZrRecoveryLoggable recovery(At(2026, 1, 1, 0, 0, 0));
  ZrRestoreLoggable restore(true);
  ZrReplicationErrorLoggable error(1, 2, -3, 4);
  ZrReplicationErrorLoggableV0 old;
  ZrIndexActionLoggable index(ZrString("ab"), 1);
  ZrReplicationSwitchMediumStamp medium;
  // The order must match the expected rows below, since the two are compared by index.
  std::vector<ZrBinaryLoggable*> entities = {&repaired, &reorg, &recovery, &restore, &error, &old, &index, &medium};
  for (ZrBinaryLoggable* entity : entities) ASSERT_EQ(0, log.Dump(entity)) << entity->EntityType();
  // The leading 4 is the entity number and each 7 is a time: two bytes for the year and one each
  // for month, day, hour, minute and second. The recovery entity thus has 4 + 7 + 7 = 18 bytes of
  // fields and is 16 + 18 + 4 = 38 long. The medium stamp, 0x6011, holds a time but no number.
  const struct {
    uint32_t type;
    uint32_t fields;
  } expected[] = {{4, 4 + 2}, {5, 4 + 2}, {7, 4 + 7 + 7}, {8, 4 + 7}, {12, 4 * 5}, {10, 4 * 4}, {16, 4 + 0 + 4},
                  {0x6011, 7}};
  const std::vector<zr_log_entity_header_t> headers = Headers();
  ASSERT_EQ(sizeof expected / sizeof expected[0], headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(expected[i].type, headers[i].entityType);
    // The index action carries a string, which the row counts as 0, so only its type is compared.
    if (expected[i].type != 16) {
      EXPECT_EQ(16 + expected[i].fields + 4, headers[i].length) << expected[i].type;
    }
  }
}

TEST_F(EventLogEntityFile, ACorruptedObjectStoresItsReferenceBeforeTheSavedBytes) {
  // All bytes of the two numbers differ, so a swapped byte order or a mixed-up half would show
  // when they are read back.
  const ZrRef ref(ZrObjId(0, 0x01020304, 0x0506), 7, ZrClassId());
  MemFile saved = Bytes("record bytes");
  ZrCorruptedObjectRecordLoggable written(-2611, 42, 0xFFFE, ref, &saved);
  written.SetEntityNumber(9);
  ASSERT_EQ(0, log.Dump(&written));
  const std::vector<zr_log_entity_header_t> headers = Headers();
  // One Dump writes two entities, the main one and then a body with the saved bytes.
  ASSERT_EQ(2u, headers.size());
  EXPECT_EQ(0x80000006u, headers[0].entityType);
  // number, error, block, type, time, then the 14-byte reference.
  EXPECT_EQ(16u + 4 + 4 + 4 + 2 + 7 + 14 + 4, headers[0].length);
  EXPECT_EQ(ZR_CORRUPTED_RECORD_BODY, headers[1].entityType);
  // "record bytes" is 12 characters long, which makes the body 16 + 12 + 4 = 32 bytes.
  EXPECT_EQ(16u + 12 + 4, headers[1].length);

  // Headers() has left the log at its end, so the reading starts over and passes the file's name
  // before the entity.
  ASSERT_EQ(0, log.StartPos());
  zr_log_entity_header_t header;
  ASSERT_EQ(0, log.ReadEntityHeader(&header));
  ASSERT_EQ(0, log.Skip());
  ASSERT_EQ(0, log.ReadEntityHeader(&header));
  ZrCorruptedObjectRecordLoggable read;
  // Called before Restore, so that the body entity behind the main one is read into buffer too.
  read.ExpectBuffer();
  ASSERT_EQ(0, log.Restore(&read));
  EXPECT_EQ(9u, read.GetEntityNumber());
  EXPECT_EQ(-2611, read.error);
  EXPECT_EQ(42u, read.blockId);
  EXPECT_EQ(0xFFFEu, read.recordType);
  EXPECT_EQ(0x01020304u, read.ref.id.low);
  EXPECT_EQ(0x0506u, read.ref.id.high);
  EXPECT_EQ(written.found.Compare(read.found), 0);
  ASSERT_NE(nullptr, read.buffer);
  EXPECT_EQ("record bytes", BytesOf(*read.buffer));
}

TEST_F(EventLogEntityFile, ReplicationInformationAndLogStartReadBack) {
  ZrReplicationErrorLoggableV2 written;
  written.SetEntityNumber(4);
  written.tid = 10;
  written.sid = 11;
  written.error = -2654;
  written.ignoreReason = 2;
  written.caller = "ZrReplAgentMultiplexer::handleErr";
  written.qos = 2;
  written.agentId = 1;
  written.agentName = "backupAgent";
  written.replicaModification = At(2026, 4, 5, 6, 7, 8);
  ZrSystemInfoLoggable start;
  start.SetEntityNumber(1);
  // Fill runs before Dump, so the stored entity holds the system texts that are compared after
  // reading.
  start.Fill();
  // The start is dumped first and therefore read first; the checks below depend on that order.
  ASSERT_EQ(0, log.Dump(&start));
  ASSERT_EQ(0, log.Dump(&written));

  ASSERT_EQ(0, log.StartPos());
  zr_log_entity_header_t header;
  ASSERT_EQ(0, log.ReadEntityHeader(&header));  // the file's name
  ASSERT_EQ(0, log.Skip());
  ASSERT_EQ(0, log.ReadEntityHeader(&header));
  ASSERT_EQ(9u, header.entityType);
  ZrSystemInfoLoggable startRead;
  ASSERT_EQ(0, log.Restore(&startRead));
  EXPECT_EQ(1u, startRead.GetEntityNumber());
  EXPECT_EQ(std::string(start.systemInfo.StrGet()), startRead.systemInfo.StrGet());
  // Only the beginning is compared; what follows the last comma is left open.
  EXPECT_EQ(0u, std::string(startRead.productVersion.StrGet()).find("Korvex Core 9.5.23.262.0  (Jun 28 2005), "));
  ASSERT_EQ(0, log.ReadEntityHeader(&header));
  ASSERT_EQ(15u, header.entityType);
  ZrReplicationErrorLoggableV2 read;
  ASSERT_EQ(0, log.Restore(&read));
  EXPECT_EQ(4u, read.GetEntityNumber());
  EXPECT_EQ(written.error, read.error);
  EXPECT_STREQ("ZrReplAgentMultiplexer::handleErr", read.caller.StrGet());
  EXPECT_STREQ("backupAgent", read.agentName.StrGet());
  EXPECT_EQ(0, written.replicaModification.Compare(read.replicaModification));
}
