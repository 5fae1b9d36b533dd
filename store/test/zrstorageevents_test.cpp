// The storage library's entities and events: the stored form of the
// resource failure, the texts of both entities, the stamped base, restoring
// around missing bodies, and the two events with their destinations.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bkserrcodes.h"
#include "logtest.h"
#include "storetest.h"
#include "tempdir.h"
#include "zrstorageevents.h"

namespace {

const uint32_t kEventLogSize = 1u << 20;

// The text is copied into the returned std::string while the local ZrString still lives, so
// callers hold no pointer into it.
std::string Print(ZrStampedBinaryLoggable& loggable) {
  ZrString text;
  return loggable.PrintToZrString(nullptr, text).StrGet();
}

// Restores the loggable from the first entity of the file.
int RestoreFirst(const std::string& path, ZrBinaryLoggable& loggable, zr_log_entity_header_t& header) {
  LogReader reader(path);
  // A negative open result goes straight back and leaves the caller's header as it was, so header
  // may be read only after a result of 0.
  if (reader.opened < 0) return reader.opened;
  int result = reader.ReadHeader();
  // Restore comes after ReadHeader and is skipped when that fails. The header is copied out in
  // either case, so a failed Restore still shows which entity was met.
  if (result == 0) result = reader.file.Restore(&loggable, reader.user);
  header = reader.header;
  return result;
}

TEST(ResourceFailure, TheEntityHoldsTwentyTwoFieldBytes) {
  TempDir dir;
  const std::string path = dir / "log";
  {
    // The inner block ends the writer's life before the file is read back from disk. The other
    // file tests do the same.
    ZrVioLogFile file(kEventLogSize, kTestKind, TestTypeMgr());
    ASSERT_EQ(file.Open(path.c_str(), ZR_LOG_CREATE), BKS_LOG_CREATED);
    // The sixth argument, transaction level 3, is the one value that does not reach the file; the
    // restored entity shows 0 for it below.
    ZrResourceFailureLoggable failure(-2612, -313, 1, 5, 4101, 3, 0x00201009);
    ASSERT_EQ(file.Dump(&failure), 0);
  }
  // The fields are little-endian and unpadded: 4 + 4 + 4 + 2 + 2 + 2 + 4 = 22 bytes. For example
  // -2612 is 0xFFFFF5CC and gives CC F5 FF FF, and step 4101 is 0x1005 and gives 05 10. The
  // explicit length is needed because the literal holds zero bytes, at which the string would
  // otherwise end.
  const std::string fields("\0\0\0\0" "\xCC\xF5\xFF\xFF" "\xC7\xFE\xFF\xFF" "\x01\x00" "\x05\x00"
                           "\x05\x10" "\x09\x10\x20\x00", 22);
  // The comparison starts at byte 16, past what the file holds ahead of its first entity. The 16
  // given to EntityImage is not the event group: the administration entity passes 16 as well,
  // though its group is 2.
  EXPECT_EQ(ReadFile(path).substr(16), EntityImage(13, 16, fields));

  ZrResourceFailureLoggable back;
  zr_log_entity_header_t header;
  ASSERT_EQ(RestoreFirst(path, back, header), 0);
  EXPECT_EQ(header.entityType, 13u);
  EXPECT_EQ(back.errorCode, -2612);
  EXPECT_EQ(back.storageCode, -313);
  EXPECT_EQ(back.fatal, 1);
  EXPECT_EQ(back.operation, 5);
  EXPECT_EQ(back.step, 4101);
  EXPECT_EQ(back.fileFlags, 0x00201009u);
  EXPECT_EQ(back.transactionLevel, 0);
  EXPECT_TRUE(back.GetTimeStamp().IsNull());  // a file without time stamps
  EXPECT_EQ(back.GetErrorCode(), -2612);
  EXPECT_EQ(back.GetEventGroup(), 16u);
  EXPECT_EQ(back.EntityType(), 13u);
  EXPECT_EQ(back.CreateOperation(), nullptr);
  // The string starts non-empty so that the check proves GetCaller clears it, not merely that it
  // leaves it alone.
  ZrString caller("x");
  back.GetCaller(caller);
  EXPECT_TRUE(caller.IsEmpty());
}

TEST(ResourceFailure, StampedFilesGiveTheEntityItsTimeStamp) {
  TempDir dir;
  const std::string path = dir / "log";
  {
    ZrVioLogFile file(kEventLogSize, kTestKind, TestTypeMgr());
    // Stamping is switched on before Open, and the reader below is told of it by its second
    // argument.
    file.SetUseTimestamps();
    ASSERT_EQ(file.Open(path.c_str(), ZR_LOG_CREATE), BKS_LOG_CREATED);
    ZrResourceFailureLoggable failure(-2034, -313, 0, 2, 4097, 1, 0);
    ASSERT_EQ(file.Dump(&failure), 0);
  }
  LogReader reader(path, true);
  ASSERT_EQ(reader.opened, 0);
  ASSERT_EQ(reader.ReadHeader(), 0);
  // The sum is 49. The 22 is the same field size as in the unstamped file, so the time stamp is
  // not one of the entity's fields; the restored entity's stamp is checked against the one in the
  // header.
  EXPECT_EQ(reader.header.length, 16u + 7u + 22u + 4u);
  ZrResourceFailureLoggable back;
  ASSERT_EQ(reader.file.Restore(&back, reader.user), 0);
  EXPECT_FALSE(back.GetTimeStamp().IsNull());
  EXPECT_EQ(back.GetTimeStamp(), reader.header.timeStamp);
  EXPECT_EQ(back.step, 4097);
}

// The text reads "when <step> by <operation>". The storage code appears in brackets only if it is
// neither 0 nor equal to the error code: -313 is shown beside -2612, while 0 and a repeated -2034
// are left out. Any non-zero fatal value counts, hence the case with 7.
TEST(ResourceFailure, Texts) {
  struct Case {
    int32_t errorCode, storageCode;
    int16_t fatal;
    uint16_t operation, step;
    const char* text;
  } cases[] = {
      {-2612, -313, 1, 5, 4101, "FATAL resource failure -2612 (-313) when write recovery by commiting u txn physical"},
      {-2034, 0, 0, 2, 4097, "Resource failure -2034 when cache by writing"},
      {-2034, -2034, 0, 3, 4098, "Resource failure -2034 when grow by commiting ft"},
      {-1, -2, 0, 0, 0, "Resource failure -1 (-2) when unknown by unknown"},
      {-1, 0, 7, 11, 12, "FATAL resource failure -1 when unknown by unknown"},
  };
  for (const Case& c : cases) {
    ZrResourceFailureLoggable failure(c.errorCode, c.storageCode, c.fatal, c.operation, c.step, 0, 0);
    EXPECT_EQ(Print(failure), c.text);
  }
  // The index is the operation number. Entries 0 and 11 lie just outside the named range 1 to 10.
  // Spellings are compared exactly, so a name changed in the library must be changed here too.
  const char* operations[] = {"unknown", "reading from ft", "writing", "commiting ft",
                              "commiting u txn logical", "commiting u txn physical",
                              "commiting ext backup logical", "commiting ext backup physical",
                              "commiting group commit logical", "commiting group commit physical",
                              "writing consistency point", "unknown"};
  for (uint16_t operation = 0; operation <= 11; ++operation)
    EXPECT_STREQ(ZrResourceFailureOperationName(operation), operations[operation]) << operation;
  // Steps have two named ranges, 6 to 11 and 4097 to 4101. The values 5, 12, 4096 and 4102 test
  // the edges of both.
  struct Step { uint16_t step; const char* text; } steps[] = {
      {5, "unknown"}, {6, "ft abort"}, {7, "cb commited"}, {8, "cb aborted"},
      {9, "systen txn begin"}, {10, "systen txn commit"}, {11, "systen txn abort"},
      {12, "unknown"}, {4096, "unknown"}, {4097, "cache"}, {4098, "grow"}, {4099, "write db"},
      {4100, "write pevious level"}, {4101, "write recovery"}, {4102, "unknown"},
  };
  for (const Step& s : steps) EXPECT_STREQ(ZrResourceFailureStepName(s.step), s.text) << s.step;
}

TEST(AdministrationAction, TextsAndTheEntity) {
  // A non-zero code is appended after an arrow; with code 0, as in the next entity, the arrow goes
  // too.
  ZrAdministrationActionLoggable done(ZrString("reorganised"), -2612);
  EXPECT_EQ(Print(done), "Administration event: reorganised --> -2612");
  ZrAdministrationActionLoggable plain(ZrString("reorganised"), 0);
  EXPECT_EQ(Print(plain), "Administration event: reorganised");
  EXPECT_EQ(done.EntityType(), 14u);
  EXPECT_EQ(done.GetEventGroup(), 2u);
  EXPECT_EQ(done.GetErrorCode(), -2612);
  ZrBinaryLoggableDesc** desc = nullptr;
  done.GetDesc(desc);
  ASSERT_NE(desc, nullptr);
  std::vector<uint32_t> types;
  // The descriptor list is an array of pointers ended by a null one. The order of the types is
  // checked along with their values.
  for (ZrBinaryLoggableDesc** field = desc; *field != nullptr; ++field) types.push_back((*field)->typeId);
  EXPECT_EQ(types, (std::vector<uint32_t>{6, 11, 7}));
}

TEST(AdministrationAction, TheEntityHoldsTheCountedText) {
  TempDir dir;
  const std::string path = dir / "log";
  const ZrString text("ab");
  {
    ZrVioLogFile file(kEventLogSize, kTestKind, TestTypeMgr());
    ASSERT_EQ(file.Open(path.c_str(), ZR_LOG_CREATE), BKS_LOG_CREATED);
    ZrAdministrationActionLoggable done(text, -2612);
    ASSERT_EQ(file.Dump(&done), 0);
  }
  // Four zero bytes are followed by a 2-byte count of 6, which covers the code set, the language,
  // "ab" and the closing 00 FF; then comes the error code, 16 bytes in all. The literal is split
  // after \x00 because the c would otherwise be read as a further hex digit.
  std::string fields("\0\0\0\0" "\x06\x00" "cl" "ab" "\x00\xFF" "\xCC\xF5\xFF\xFF", 16);
  // Offsets 6 and 7 follow the 4 zero bytes and the 2-byte count. They are filled from the text
  // itself, so the test does not depend on the default code set or language.
  fields[6] = static_cast<char>(text.GetCodeSet());
  fields[7] = static_cast<char>(text.GetLanguage());
  EXPECT_EQ(ReadFile(path).substr(16), EntityImage(14, 16, fields));

  ZrAdministrationActionLoggable back;
  zr_log_entity_header_t header;
  ASSERT_EQ(RestoreFirst(path, back, header), 0);
  EXPECT_STREQ(back.text.StrGet(), "ab");
  EXPECT_EQ(back.errorCode, -2612);
  EXPECT_TRUE(back.GetTimeStamp().IsNull());
}

// Entities that count their destructions, to show which object goes.
int destructions = 0;
// The override compiles only because the base destructor is virtual, which is also what lets a
// destruction started through the base class be counted here.
struct CountedAction : ZrAdministrationActionLoggable {
  CountedAction(const char* text, int32_t code) : ZrAdministrationActionLoggable(ZrString(text), code) {}
  ~CountedAction() override { ++destructions; }
};
struct CountedFailure : ZrResourceFailureLoggable {
  ~CountedFailure() override { ++destructions; }
};

TEST(Entities, CallDestructorDestroysInPlaceOrDeletesItself) {
  destructions = 0;
  // Raw room runs no destructor of its own, so whatever is placed in it has to be destroyed
  // explicitly before the room is used again or goes away.
  alignas(CountedAction) unsigned char room[sizeof(CountedAction)];
  CountedAction* placed = new (room) CountedAction("a text that owns a buffer", 1);
  // This one must come from new, since it later deletes itself. After that call the pointer is
  // dangling.
  CountedAction* owner = new CountedAction("owner", 0);
  // The placed one is destroyed in place (its string freed, its room kept);
  // the object called stays.
  owner->CallDestructor(placed);
  EXPECT_EQ(destructions, 1);
  EXPECT_STREQ(owner->text.StrGet(), "owner");
  // Null: the object deletes itself (the sanitizer build sees no leak).
  owner->CallDestructor(nullptr);
  EXPECT_EQ(destructions, 2);
  // Held through the base type, so a count of 3 shows that the deletion reaches the derived
  // destructor.
  ZrResourceFailureLoggable* failure = new CountedFailure;
  failure->CallDestructor(nullptr);
  EXPECT_EQ(destructions, 3);
  // The room can take an entity again.
  CountedAction* again = new (room) CountedAction("again", 2);
  EXPECT_EQ(again->errorCode, 2);
  // An object may be passed to itself: the argument is not null, so it is destroyed in place. Null
  // would be wrong here, as it would delete memory that did not come from new.
  again->CallDestructor(again);
  EXPECT_EQ(destructions, 4);
}

// Restoring a loggable whose body is missing or of another type.
TEST(Loggable, RestoreAnswersForTheBodyAfterRestoringTheFields) {
  TempDir dir;
  const std::string path = dir / "log";
  {
    ZrVioLogFile file(kEventLogSize, kTestKind, TestTypeMgr());
    ASSERT_EQ(file.Open(path.c_str(), ZR_LOG_CREATE), BKS_LOG_CREATED);
    // The loggable gets only a raw pointer, so the unique_ptr has to keep the body alive through
    // Dump.
    std::unique_ptr<MemFile> body(NewBody("other"));
    SampleLoggable first(1, 2, 3, 4);
    first.body = body.get();
    // One more than the type the reader asks for below, so the entity that follows the fields is a
    // body of the wrong type.
    first.bodyType = kSampleBodyType + 1;
    ASSERT_EQ(file.Dump(&first), 0);
    SampleLoggable last(5, 6, 7, 8);
    ASSERT_EQ(file.Dump(&last), 0);
  }
  LogReader reader(path);
  ASSERT_EQ(reader.opened, 0);
  MemFile into(0, 8);
  SampleLoggable sample;
  sample.body = &into;
  sample.bodyType = kSampleBodyType;
  ASSERT_EQ(reader.ReadHeader(), 0);
  // The error concerns the body alone; the fields were already restored, as the next two checks
  // show.
  EXPECT_EQ(reader.file.Restore(&sample, reader.user), BKS_LOG_NOT_BODY);
  EXPECT_EQ(sample.dword, 1u);
  EXPECT_EQ(sample.word, 4);
  ASSERT_EQ(reader.ReadHeader(), 0);  // the other body stayed
  EXPECT_EQ(reader.header.entityType, kSampleBodyType + 1);
  // The unclaimed body has to be skipped by hand before the next header read can reach the second
  // loggable.
  ASSERT_EQ(reader.file.Skip(reader.user), 0);
  ASSERT_EQ(reader.ReadHeader(), 0);
  EXPECT_EQ(reader.file.Restore(&sample, reader.user), BKS_LOG_NO_BODY_HEADER);  // the end of the data
  EXPECT_EQ(sample.dword, 5u);
  EXPECT_EQ(sample.small, 7);
}

// A destination of the test: the kernel's destinations are not known here.
struct TestDestination {
  std::vector<uint32_t> types;
};

int WriteToTestDestination(ZrLogDestination* destination, ZrBinaryLoggable* loggable) {
  // The cast is valid only because each destination passed in these tests is really a
  // TestDestination. The 7 returned is an arbitrary non-zero result, used to show that Dump hands
  // back the writer's answer.
  reinterpret_cast<TestDestination*>(destination)->types.push_back(loggable->EntityType());
  return 7;
}

TEST(StorageEvents, ResourceFailureEvent) {
  ZrResourceFailureEvent event(-2612, -313, 1, 5, 4101, 2, 0x40);
  EXPECT_EQ(event.GetType(), 1u);
  EXPECT_EQ(event.GetSeverity(), 0);
  EXPECT_EQ(event.GetFamily(), 0x10012u);
  const char* text = event.GetMessageText();
  EXPECT_STREQ(text, "FATAL resource failure -2612 (-313) when write recovery by commiting u txn physical");
  // Comparing two char pointers compares addresses, so this checks that the same buffer comes back
  // and not just equal text.
  EXPECT_EQ(event.GetMessageText(), text);  // printed once
  auto* failure = static_cast<ZrResourceFailureLoggable*>(event.GetLoggable());
  // The transaction level is kept in memory even though the stored form leaves it out.
  EXPECT_EQ(failure->transactionLevel, 2);
  EXPECT_EQ(failure->fileFlags, 0x40u);

  TestDestination destination;
  ZrLogDestination* opaque = reinterpret_cast<ZrLogDestination*>(&destination);
  EXPECT_EQ(event.Dump(opaque), ERR_ZR_NOT_IMPLEMENTED);
  // The setter returns the writer it replaces. Null here means none was installed before, which
  // the ERR_ZR_NOT_IMPLEMENTED check above also relies on.
  EXPECT_EQ(ZrSetLogDestinationWriter(WriteToTestDestination), nullptr);
  EXPECT_EQ(event.Dump(opaque), 7);
  EXPECT_EQ(destination.types, std::vector<uint32_t>{13});
  // The writer outlives the test unless it is removed, so both event tests set it back to null
  // when done.
  EXPECT_EQ(ZrSetLogDestinationWriter(nullptr), WriteToTestDestination);
}

TEST(StorageEvents, TextMessageEvent) {
  // The event's message is the given text unchanged. Its loggable adds the prefix and the arrow
  // with the code, so -2620 appears twice in that form.
  ZrTextMessageEvent event(ZrString("fsp corrupted. node 17 is no valid fsp node (-2620)"), -2620);
  EXPECT_EQ(event.GetType(), 4u);
  EXPECT_EQ(event.GetSeverity(), 0);
  EXPECT_EQ(event.GetFamily(), 0x10011u);
  EXPECT_STREQ(event.GetMessageText(), "fsp corrupted. node 17 is no valid fsp node (-2620)");
  auto* action = static_cast<ZrAdministrationActionLoggable*>(event.GetLoggable());
  EXPECT_EQ(action->errorCode, -2620);
  EXPECT_EQ(Print(*action), "Administration event: fsp corrupted. node 17 is no valid fsp node (-2620) --> -2620");

  TestDestination destination;
  ZrSetLogDestinationWriter(WriteToTestDestination);
  EXPECT_EQ(event.Dump(reinterpret_cast<ZrLogDestination*>(&destination)), 7);
  ZrSetLogDestinationWriter(nullptr);
  EXPECT_EQ(destination.types, std::vector<uint32_t>{14});
}

}  // namespace
