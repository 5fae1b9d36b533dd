// Binary log files written to real files in a temporary directory: the
// bytes of headers, entities and groups; tails torn inside the last group
// and crafted entities, and what the end scan and the readers make of them;
// the size limit, the readers' walks, users, and failed calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "bks.h"
#include "handlerrecorder.h"
#include "logtest.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrevent.h"
#include "zrport.h"

namespace {

// The first `count` bytes of a file.
std::string ReadPrefix(const std::string& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(count));
  // A file shorter than count leaves the rest of the buffer at zero bytes; cutting to gcount keeps
  // those from passing as file contents.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Writes the groups with a new writer object and leaves it open.
struct Writer {
  // The result of Open is kept rather than checked, because many tests expect a refusal. There is
  // no Close here: the file member's destructor closes the log when the Writer goes out of scope,
  // so the header on disk changes at that moment.
  explicit Writer(const std::string& path, uint32_t maxSize = kBig, bool eventLog = false,
                  ZrBinaryLogFileMode mode = ZR_LOG_CREATE)
      : file(maxSize, kTestKind, TestTypeMgr()) {
    // Must come before Open, since it is Open that scans the tail and decides between continuing
    // at the cut and refusing the file.
    if (eventLog) file.SetIsEventLog();
    opened = file.Open(path.c_str(), mode);
  }
  // Valid only after a successful open; a writer that was refused for a torn tail has no default
  // user, and this would dereference null.
  uint32_t Position() { return file.DefaultUser()->GetPosition(); }
  ZrVioLogFile file;
  int opened;
};

// A new file with one sample (dword 1), closed; the end of its data.
uint32_t WriteClosedSample(const std::string& path) {
  Writer writer(path);
  SampleLoggable sample(1, 0, 0, 0);
  EXPECT_EQ(writer.file.Dump(&sample), 0);
  // The position is taken before the Writer's destructor closes the file, and closing then stores
  // this same value as both ends in the header.
  return writer.Position();
}

// A fresh log is 16 header bytes with a valid end of 16 and a closed end of 0. Closing it without
// a group does not fill in the closed end, and a later writer still opens it with 0 because
// nothing follows the header.
TEST(LogFile, ANewFileIsItsHeaderAndAnUnwrittenCloseKeepsIt) {
  TempDir dir;
  const std::string path = dir / "log";
  {
    Writer writer(path);
    EXPECT_EQ(writer.opened, BKS_LOG_CREATED);
    EXPECT_EQ(ReadFile(path), HeaderImage(kTestKind, 16, 0));
    ZrString name;
    EXPECT_EQ(writer.file.GetMediumName(name), 0);
    EXPECT_STREQ(name.StrGet(), path.c_str());
    EXPECT_EQ(writer.file.Close(), 0);
  }
  EXPECT_EQ(ReadFile(path), HeaderImage(kTestKind, 16, 0));
  Writer again(path, kBig, false, ZR_LOG_WRITE);
  EXPECT_EQ(again.opened, 0);
  EXPECT_EQ(again.Position(), 16u);
  EXPECT_EQ(again.file.Close(), 0);
  EXPECT_EQ(ReadFile(path), HeaderImage(kTestKind, 16, 0));
}

// A file left shorter than its header (its creation killed before the
// header was written) is made again by the modes that write, and stays no
// log for a reader. Before, every later open answered the failed read of
// the header, so that the log could never be written again.
TEST(LogFile, AFileShorterThanItsHeaderIsMadeAgainByAWriter) {
  for (const ZrBinaryLogFileMode mode : {ZR_LOG_CREATE, ZR_LOG_WRITE}) {
    for (const size_t length : {size_t{0}, size_t{7}}) {
      SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(length));
      TempDir dir;
      const std::string path = dir / "log";
      std::ofstream(path, std::ios::binary) << std::string(length, '\x01');
      {
        ZrVioLogFile reader(kBig, kTestKind, TestTypeMgr());
        EXPECT_LT(reader.Open(path.c_str(), ZR_LOG_READ), 0);
      }
      uint32_t end = 0;
      {
        Writer writer(path, kBig, false, mode);
        EXPECT_EQ(writer.opened, BKS_LOG_CREATED);
        SampleLoggable sample(1, 0, 0, 0);
        EXPECT_EQ(writer.file.Dump(&sample), 0);
        end = writer.Position();
        EXPECT_EQ(writer.file.Close(), 0);
      }
      EXPECT_EQ(HeaderOf(ReadFile(path)), (zr_log_file_header_t{kTestKind, 16, end, end}));
      Writer again(path, kBig, false, ZR_LOG_WRITE);
      EXPECT_EQ(again.opened, 0);
      EXPECT_EQ(again.Position(), end);
    }
  }
}

// Compares a group with hand-built bytes. An entity is a 16 byte header, its data and a 4 byte
// trailer that repeats the length, so the 12 bytes of sample fields make 32 and the 10 byte body
// makes 30.
TEST(LogFile, AGroupIsAMainEntityAndItsBodiesByteForByte) {
  TempDir dir;
  const std::string path = dir / "log";
  Writer writer(path);
  SampleLoggable sample(0x11223344, -2, -3, 0xBEEF);
  std::unique_ptr<MemFile> body(NewBody("0123456789"));
  sample.body = body.get();
  sample.bodyType = kSampleBodyType;
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  // 16 for the file header, 32 for the main entity and 30 for the body: the group ends at 78.
  const uint32_t end = 16 + kSampleMainLength + 30;
  EXPECT_EQ(writer.Position(), end);

  std::string image = ReadFile(path);
  ASSERT_EQ(image.size(), end);
  // The first group rewrote the header with the open marker.
  EXPECT_EQ(HeaderOf(image), (zr_log_file_header_t{kTestKind, 16, end, 0}));
  // Numbers are stored low byte first and without padding: 0x11223344 as 44 33 22 11, -2 in four
  // bytes, -3 in two and 0xBEEF as EF BE.
  EXPECT_EQ(image.substr(16, kSampleMainLength),
            EntityImage(kSampleType, 16, std::string("\x44\x33\x22\x11\xFE\xFF\xFF\xFF\xFD\xFF\xEF\xBE", 12)));
  EXPECT_EQ(image.substr(16 + kSampleMainLength),
            EntityImage(kSampleBodyType, 16 + kSampleMainLength, "0123456789"));

  ASSERT_EQ(writer.file.Close(), 0);
  // Closing fills in the closed end, which is how a later open tells a finished file from one
  // whose writer went away. The bytes behind the header do not change.
  EXPECT_EQ(HeaderOf(ReadFile(path)), (zr_log_file_header_t{kTestKind, 16, end, end}));
  EXPECT_EQ(ReadFile(path).substr(16), image.substr(16));
}

// With neither fields nor body there is nothing to write, and the position stays at 16. Once a
// body is attached it becomes the first entity of the group, under the loggable's own type.
TEST(LogFile, ALoggableWithoutFieldsWritesOnlyItsBody) {
  TempDir dir;
  const std::string path = dir / "log";
  Writer writer(path);
  SampleLoggable empty;
  empty.withFields = false;
  ASSERT_EQ(writer.file.Dump(&empty), 0);
  EXPECT_EQ(writer.Position(), 16u);
  std::unique_ptr<MemFile> body(NewBody("only"));
  empty.body = body.get();
  ASSERT_EQ(writer.file.Dump(&empty), 0);  // body type 0: the loggable's own
  EXPECT_EQ(ReadFile(path).substr(16), EntityImage(kSampleType, 16, "only"));
}

// The stamp takes 7 bytes between the entity header and the fields, so the main entity grows from
// 32 to 39 while the 3 byte body keeps its 23.
TEST(LogFile, StampedMainEntitiesAreSevenBytesLongerAndBodiesNeverStamped) {
  TempDir dir;
  const std::string path = dir / "log";
  Writer writer(path);
  writer.file.SetUseTimestamps();
  SampleLoggable sample(5, 6, 7, 8);
  std::unique_ptr<MemFile> body(NewBody("abc"));
  sample.body = body.get();
  sample.bodyType = kSampleBodyType;
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  const std::string image = ReadFile(path);
  // The stamp is announced by a flag in the stored type word, which is why the reader below has to
  // remove it before the type can be compared.
  EXPECT_EQ(WordAt(image, 16 + 4), kSampleType | ZR_LOG_STAMPED);
  EXPECT_EQ(WordAt(image, 16 + 8), kSampleMainLength + 7);
  // 16 + 32 + 7 = 55; a body offset computed without the stamp would land inside the main entity.
  const uint32_t bodyAt = 16 + kSampleMainLength + 7;
  EXPECT_EQ(WordAt(image, bodyAt + 4), kSampleBodyType);
  EXPECT_EQ(WordAt(image, bodyAt + 8), 23u);

  ZrBinaryLogFileUser* reader = nullptr;
  writer.file.Attach(reader);
  // A newly attached user stands at the writer's position, so it has to be sent back to the first
  // entity before it can read.
  writer.file.StartPos(reader);
  zr_log_entity_header_t header;
  ASSERT_EQ(writer.file.ReadEntityHeader(&header, reader), 0);
  EXPECT_EQ(header.entityType, kSampleType);  // the flag is cleared
  EXPECT_FALSE(header.timeStamp.IsNull());
  ZrLogTimeStamp stored;
  // The first 16 skips the file header and the second the entity header; the stamp begins right
  // behind them.
  ZrLogGetStamp(reinterpret_cast<const unsigned char*>(image.data()) + 16 + 16, stored);
  EXPECT_EQ(header.timeStamp, stored);
  SampleLoggable back;
  MemFile backBody(0, 8);
  back.body = &backBody;
  back.bodyType = kSampleBodyType;
  EXPECT_EQ(writer.file.Restore(&back, reader), 0);
  EXPECT_EQ(back.dword, 5u);
  EXPECT_EQ(back.word, 8);
  EXPECT_EQ(BodyText(backBody), "abc");
  // Restore went past the body as well as the fields, so the reader has caught up with the writer.
  EXPECT_EQ(reader->GetPosition(), writer.Position());
  writer.file.Detach(reader);
  // Detach takes the pointer by reference and sets it to null.
  EXPECT_EQ(reader, nullptr);
}

// Three groups: a sample, a sample with a body (type 8), a sample; while the
// writer is still open, so the header holds {kind, 16, end of group 1, 0}.
struct ThreeGroups {
  // The file as it was before the writer closed it. Tests build their damaged files from this
  // string and not from the file on disk, whose header has been completed by then.
  std::string image;
  uint32_t starts[3];
  uint32_t end;
};

// With samples of 32 bytes and a body of 11 + 20 = 31, the groups start at 16, 48 and 111, and the
// data ends at 143.
ThreeGroups WriteThreeGroups(const std::string& path) {
  ThreeGroups groups;
  Writer writer(path);
  std::unique_ptr<MemFile> body(NewBody("body of two"));
  for (uint32_t i = 0; i < 3; ++i) {
    groups.starts[i] = writer.Position();
    SampleLoggable sample(100 + i, 0, 0, 0);
    if (i == 1) {
      sample.entityType = kSampleType + 1;
      sample.body = body.get();
      sample.bodyType = kSampleBodyType;
    }
    EXPECT_EQ(writer.file.Dump(&sample), 0);
  }
  groups.end = writer.Position();
  // Read before the writer's destructor runs; afterwards the header would name the end of the file
  // and a reader would have no reason to scan.
  groups.image = ReadFile(path);
  return groups;
}

// Walking backwards relies on the length in the trailer of the entity before the reader, and goes
// on past body entities until it stands on a main one. One step therefore crosses a whole group,
// however many bodies it has.
TEST(LogFile, ReadersStepBackOverBodiesToTheMainEntity) {
  TempDir dir;
  const std::string path = dir / "log";
  Writer writer(path);
  SampleLoggable sample(1, 0, 0, 0);
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  const uint32_t last = writer.Position();
  std::unique_ptr<MemFile> one(NewBody("one"));
  std::unique_ptr<MemFile> two(NewBody("second"));
  // The group is staged by hand because it needs two bodies. Nothing reaches the file until
  // DumpFinished, which writes the entities together.
  ASSERT_EQ(writer.file.DumpStarted(kSampleType), 0);
  uint32_t value = 2;
  ASSERT_EQ(writer.file.Write(6, &value), 0);
  ASSERT_EQ(writer.file.WriteMemFile(kSampleBodyType, one.get()), 0);
  ASSERT_EQ(writer.file.WriteMemFile(kSampleBodyType + 1, two.get()), 0);
  ASSERT_EQ(writer.file.DumpFinished(), 0);
  // One dword makes a main entity of 4 + 20 = 24 bytes, "one" a body of 3 + 20 = 23 and "second"
  // one of 6 + 20 = 26.
  EXPECT_EQ(writer.Position(), last + 24 + 23 + 26);

  ZrBinaryLogFileUser* reader = nullptr;
  writer.file.Attach(reader);
  EXPECT_EQ(reader->GetPosition(), writer.Position());
  // The reader crosses 26, 23 and 24 bytes in this one call and ends on the main entity.
  ASSERT_EQ(writer.file.PreviousEntity(reader), 0);
  EXPECT_EQ(reader->GetPosition(), last);
  EXPECT_EQ(reader->GetHeader().entityType, kSampleType);
  ASSERT_EQ(writer.file.PreviousEntity(reader), 0);
  EXPECT_EQ(reader->GetPosition(), 16u);
  // At the first entity there is nothing before it; the failed step must leave the reader there
  // rather than inside the file header.
  EXPECT_EQ(writer.file.PreviousEntity(reader), BKS_LOG_NO_ENTITY);
  EXPECT_EQ(reader->GetPosition(), 16u);

  // Forwards again: the bodies in order, then the end of the file.
  ASSERT_EQ(writer.file.StartPos(reader), 0);
  zr_log_entity_header_t header;
  ASSERT_EQ(writer.file.ReadEntityHeader(&header, reader), 0);
  // Skip uses the length from the header just read, so it steps over one entity. In the second
  // group it takes the reader from the main entity to its first body.
  ASSERT_EQ(writer.file.Skip(reader), 0);
  ASSERT_EQ(writer.file.ReadEntityHeader(&header, reader), 0);
  EXPECT_EQ(header.position, last);
  ASSERT_EQ(writer.file.Skip(reader), 0);
  MemFile body(0, 8);
  ASSERT_EQ(writer.file.ReadMemFile(kSampleBodyType, &body, reader), 0);
  EXPECT_EQ(BodyText(body), "one");
  ASSERT_EQ(writer.file.ReadMemFile(kSampleBodyType + 1, &body, reader), 0);
  EXPECT_EQ(BodyText(body), "second");
  EXPECT_EQ(writer.file.ReadEntityHeader(&header, reader), BKS_END_OF_FILE);
  writer.file.Detach(reader);
}

TEST(LogFile, ATornLastGroupIsCutOffWhereItsFirstBadEntityStarts) {
  TempDir dir;
  const std::string path = dir / "log";
  const ThreeGroups groups = WriteThreeGroups(path);
  ASSERT_EQ(HeaderOf(groups.image).validEnd, groups.starts[1]);
  ASSERT_EQ(HeaderOf(groups.image).closedEnd, 0u);
  // The last group holds a main entity only; give the middle one the tear
  // too, by cutting inside group 2 and its body.
  struct Tail { uint32_t groupStart; uint32_t groupLength; uint32_t mainLength; } tails[] = {
      {groups.starts[2], groups.end - groups.starts[2], kSampleMainLength},
      {groups.starts[1], groups.starts[2] - groups.starts[1], kSampleMainLength},
  };
  for (const Tail& tail : tails) {
    for (uint32_t keep = 1; keep < tail.groupLength; ++keep) {
      SCOPED_TRACE("keep " + std::to_string(keep) + " of the group at " + std::to_string(tail.groupStart));
      const std::string torn = groups.image.substr(0, tail.groupStart + keep);
      const uint32_t cut = tail.groupStart + (keep >= tail.mainLength ? tail.mainLength : 0);
      const size_t good = tail.groupStart == groups.starts[2] ? 2 : 1;
      WriteFile(path, torn);
      if (keep == tail.mainLength) {
        // Cut between the main entity and its body: no entity is torn, so
        // the scan sees a file that ends there.
        ZrVioLogFile reader(kBig, kTestKind, TestTypeMgr());
        EXPECT_EQ(reader.Open(path.c_str(), ZR_LOG_READ), 0);
        Writer writer(path, kBig, false, ZR_LOG_WRITE);
        EXPECT_EQ(writer.opened, 0);
        EXPECT_EQ(writer.Position(), cut);
        continue;
      }

      // Readers: 381, and the walk stops at the cut with the end of the data.
      Walk walk = ReadForwards(path);
      EXPECT_EQ(walk.end, BKS_END_OF_FILE);
      EXPECT_EQ(walk.stoppedAt, cut);
      EXPECT_EQ(walk.dwords.size(), good + (cut > tail.groupStart ? 1 : 0));
      {
        ZrVioLogFile reader(kBig, kTestKind, TestTypeMgr());
        EXPECT_EQ(reader.Open(path.c_str(), ZR_LOG_READ), BKS_LOG_TAIL_CUT);
      }
      EXPECT_EQ(ReadFile(path), torn);

      // Writers continue at the cut, the next group behind the good ones:
      // event logs overwrite the tear, other writers cut it from the file
      // first (a backup whose process ended in the middle of an entity
      // opened no more).
      for (const bool eventLog : {false, true}) {
        SCOPED_TRACE(eventLog ? "event log" : "other log");
        WriteFile(path, torn);
        const uint32_t number = eventLog ? 999 : 998;
        {
          Writer writer(path, kBig, eventLog, ZR_LOG_WRITE);
          EXPECT_EQ(writer.opened, BKS_LOG_TAIL_CUT);
          EXPECT_EQ(writer.Position(), cut);
          EXPECT_EQ(ReadFile(path).size(), eventLog ? torn.size() : cut);
          SampleLoggable next(number, 0, 0, 0);
          ASSERT_EQ(writer.file.Dump(&next), 0);
          EXPECT_EQ(writer.file.Close(), 0);
        }
        walk = ReadForwards(path);
        EXPECT_EQ(walk.end, BKS_END_OF_FILE);
        ASSERT_FALSE(walk.dwords.empty());
        EXPECT_EQ(walk.dwords.back(), number);
        EXPECT_EQ(walk.stoppedAt, cut + kSampleMainLength);
      }
    }
  }
}

// A bad entity with a whole one behind it: a reader's scan passes it, so
// that reading stops there with the damage and not with the end of the
// file (the entities behind it are not dropped unnoticed). A writer other
// than an event log cuts the tail at it when it lies behind the end the
// header records, where only groups never synced lie (a power loss lost a
// page of them and kept a later one); in front of that end (here a header
// that names an end past the file's, so that the scan starts at the first
// entity) it is damage to synced data, and the writer refuses the file and
// cuts nothing. An event log takes it as its damaged end either way.
TEST(LogFile, ADamagedEntityWithAWholeOneBehindItIsNoTornEnd) {
  TempDir dir;
  const std::string path = dir / "log";
  const ThreeGroups groups = WriteThreeGroups(path);
  const uint32_t second = groups.starts[1];
  ASSERT_EQ(HeaderOf(groups.image), (zr_log_file_header_t{kTestKind, 16, second, 0}));
  const struct {
    const char* what;
    uint32_t at;     // the word overwritten
    uint32_t word;
    int code;        // what the reader meets
  } cases[] = {
      {"a field", second + 16, 0x5A5A5A5A, BKS_LOG_CHECKSUM},
      {"the length", second + ZR_LOG_ENT_OFF_LENGTH, 0x7FFFFFF0, BKS_LOG_INCONSISTENT},
      {"the stored position", second + ZR_LOG_ENT_OFF_POSITION, second + 1, BKS_LOG_INCONSISTENT},
      {"a lost page", second, 0, BKS_LOG_INCONSISTENT},
  };
  for (const bool synced : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (synced ? ", in front of the recorded end" : ", behind it"));
      std::string damaged = groups.image;
      if (std::string(c.what) == "a lost page") {
        for (uint32_t i = second; i < groups.starts[2]; ++i) damaged[i] = 0;
      } else {
        PutWordAt(damaged, c.at, c.word);
      }
      if (synced) PutWordAt(damaged, ZR_LOG_OFF_VALID_END, groups.end + 100);
      WriteFile(path, damaged);
      {
        ZrVioLogFile reader(kBig, kTestKind, TestTypeMgr());
        EXPECT_EQ(reader.Open(path.c_str(), ZR_LOG_READ), 0);
      }
      const Walk walk = ReadForwards(path);
      EXPECT_EQ(walk.dwords, std::vector<uint32_t>{100});
      EXPECT_EQ(walk.end, c.code);
      {
        Writer writer(path, kBig, false, ZR_LOG_WRITE);
        EXPECT_EQ(writer.opened, synced ? c.code : BKS_LOG_TAIL_CUT);
        if (!synced) {
          EXPECT_EQ(writer.Position(), second);
          SampleLoggable next(200, 0, 0, 0);
          EXPECT_EQ(writer.file.Dump(&next), 0);
        }
      }
      if (synced) {
        EXPECT_EQ(ReadFile(path), damaged);
      } else {
        const Walk after = ReadForwards(path);
        EXPECT_EQ(after.dwords, (std::vector<uint32_t>{100, 200}));
        EXPECT_EQ(after.end, BKS_END_OF_FILE);
      }
      WriteFile(path, damaged);
      Writer events(path, kBig, true, ZR_LOG_WRITE);
      EXPECT_EQ(events.opened, BKS_LOG_TAIL_CUT);
      EXPECT_EQ(events.Position(), second);
    }
  }
}

// A power loss that tears a write of the file header inside its 16 bytes
// (the header a writer writes behind its first group, at a flush and at
// its close) leaves end words that no write made, such as the old clean
// end beside a new open one. The groups it names were synced before it:
// every opener takes the file, readers read each group to the end, and a
// writer goes on there. Before, such a header was refused for good (-382).
TEST(LogFile, AHeaderTornByAPowerLossIsScannedFromTheFirstEntity) {
  TempDir dir;
  const std::string path = dir / "log";
  WriteClosedSample(path);
  const std::string closed = ReadFile(path);
  for (const bool flush : {false, true}) {
    for (long keep = 1; keep < ZR_LOG_FILE_HEADER_SIZE; ++keep) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(flush ? "flushed" : "closed") + ", " + std::to_string(keep) +
                     " bytes kept of write " + std::to_string(nth));
        WriteFile(path, closed);
        bksport::RecordWrites(true);
        const long start = bksport::CallCount(bksport::Call::kWrite);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kPowerLoss, keep, "log");
        {
          Writer writer(path, kBig, false, ZR_LOG_WRITE);
          SampleLoggable second(2, 0, 0, 0);
          writer.file.Dump(&second);
          SampleLoggable third(3, 0, 0, 0);
          writer.file.Dump(&third);
          if (flush) writer.file.Flush();
          writer.file.Close();
        }
        const long used = bksport::CallCount(bksport::Call::kWrite) - start;
        bksport::DropUnsyncedWritesKeeping(512, [](const std::string&, size_t) { return true; });
        bksport::RecordWrites(false);
        bksport::ClearFaults();

        const Walk walk = ReadForwards(path);
        EXPECT_EQ(walk.end, BKS_END_OF_FILE);
        ASSERT_FALSE(walk.dwords.empty());
        for (size_t i = 0; i < walk.dwords.size(); ++i) EXPECT_EQ(walk.dwords[i], i + 1);
        {
          Writer writer(path, kBig, false, ZR_LOG_WRITE);
          EXPECT_GE(writer.opened, 0);
          EXPECT_EQ(writer.Position(), walk.stoppedAt);
          SampleLoggable next(walk.dwords.size() + 1, 0, 0, 0);
          EXPECT_EQ(writer.file.Dump(&next), 0);
          EXPECT_EQ(writer.file.Close(), 0);
        }
        const Walk after = ReadForwards(path);
        EXPECT_EQ(after.end, BKS_END_OF_FILE);
        EXPECT_EQ(after.dwords.size(), walk.dwords.size() + 1);
        if (nth > used) break;
      }
    }
  }
}

// When the last close was clean, the header vouches for its end. Bytes behind that end belong to a
// group that never got into the header, and both readers and ordinary writers pass over them
// without an error, unlike the torn files of an unclosed log.
TEST(LogFile, ACleanFileWhoseFirstNewGroupIsTornKeepsItsEnd) {
  TempDir dir;
  const std::string path = dir / "log";
  const uint32_t end = WriteClosedSample(path);
  const std::string clean = ReadFile(path);
  ASSERT_EQ(HeaderOf(clean), (zr_log_file_header_t{kTestKind, 16, end, end}));
  std::string grown;
  {
    Writer writer(path, kBig, false, ZR_LOG_WRITE);
    ASSERT_EQ(writer.opened, 0);
    SampleLoggable sample(2, 0, 0, 0);
    ASSERT_EQ(writer.file.Dump(&sample), 0);
    // Read while this writer is still open; what is used from it are the bytes of the second
    // group, starting at end.
    grown = ReadFile(path);
  }
  // The crash came before the header of the first group was written.
  for (uint32_t keep : {1u, 15u, 16u, 31u}) {
    SCOPED_TRACE(keep);
    // The old clean header is combined with 1, 15, 16 or 31 bytes of the new 32 byte entity:
    // inside its header, exactly its header, and one byte short of complete.
    WriteFile(path, clean + grown.substr(end, keep));
    Walk walk = ReadForwards(path);
    EXPECT_EQ(walk.end, BKS_END_OF_FILE);
    EXPECT_EQ(walk.stoppedAt, end);
    EXPECT_EQ(walk.dwords, std::vector<uint32_t>{1});
    Writer writer(path, kBig, false, ZR_LOG_WRITE);
    // The answer is 0 even without event-log mode, because no scan of the torn bytes takes place.
    EXPECT_EQ(writer.opened, 0);
    EXPECT_EQ(writer.Position(), end);
  }
}

// A valid end the file does not reach is not used as a starting point. The scan begins at the
// first entity instead and finds the real end at 143, although the header says 243.
TEST(LogFile, AHeaderPointingPastTheEndIsScannedFromTheStart) {
  TempDir dir;
  const std::string path = dir / "log";
  ThreeGroups groups = WriteThreeGroups(path);
  std::string image = groups.image;
  PutWordAt(image, ZR_LOG_OFF_VALID_END, groups.end + 100);
  WriteFile(path, image);
  Writer writer(path, kBig, false, ZR_LOG_WRITE);
  EXPECT_EQ(writer.opened, 0);
  EXPECT_EQ(writer.Position(), groups.end);
  // This writer dumped nothing, yet its close replaces the wrong valid end with the one the scan
  // found.
  writer.file.Close();
  EXPECT_EQ(HeaderOf(ReadFile(path)), (zr_log_file_header_t{kTestKind, 16, groups.end, groups.end}));
}

// The last 256 bytes below the maximum are kept free so that the entity announcing a change of
// medium still fits when ordinary groups no longer do.
TEST(LogFile, GroupsStayOutOfTheLastBytesBelowTheMaximumSize) {
  TempDir dir;
  const std::string path = dir / "log";
  const uint32_t maxSize = 1000;  // groups may end at 744
  Writer writer(path, maxSize);
  SampleLoggable sample(1, 0, 0, 0);
  int result = 0;
  uint32_t groups = 0;
  while ((result = writer.file.Dump(&sample)) == 0) ++groups;
  EXPECT_EQ(result, BKS_LIMIT_TOO_SMALL);
  // 728 / 32 gives 22 groups, which end at 720. One more would end at 752, past 744, and is
  // refused.
  EXPECT_EQ(groups, (744u - 16u) / kSampleMainLength);
  const std::string before = ReadFile(path);
  const uint32_t position = writer.Position();
  // The refusal comes before anything is written, so asking again gives the same answer with file
  // and position untouched.
  EXPECT_EQ(writer.file.Dump(&sample), BKS_LIMIT_TOO_SMALL);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(writer.Position(), position);

  // The switch-medium entity may use them.
  sample.entityType = ZR_LOG_SWITCH_MEDIUM;
  EXPECT_EQ(writer.file.Dump(&sample), 0);
  // From 720 to 752: past the limit for ordinary groups, but below the maximum of 1000.
  EXPECT_EQ(writer.Position(), position + kSampleMainLength);
  EXPECT_EQ(WordAt(ReadFile(path), position + 4), ZR_LOG_SWITCH_MEDIUM);

  // A group larger than the room below the limit is written anyway.
  TempDir other;
  sample.entityType = kSampleType;
  // The limit here is 276 - 256 = 20, which leaves 4 bytes behind the header. Even an empty file
  // could not take the group, so a refusal would repeat in every new file.
  Writer small(other / "log", 256 + 20);
  EXPECT_EQ(small.file.Dump(&sample), 0);
  EXPECT_EQ(small.Position(), 16 + kSampleMainLength);
}

TEST(LogFile, CraftedLengthsAndTrailersAreAnsweredAtOnce) {
  TempDir dir;
  const std::string path = dir / "log";
  const uint32_t end = WriteClosedSample(path);
  const std::string good = ReadFile(path).substr(16);
  struct Case {
    const char* what;
    std::string tail;
    int header;           // ReadEntityHeader at the tail
    bool lengthRefused;   // then nobody may use the length
  };
  std::string zeroLength = EntityImage(kSampleType, end, "abcd");
  PutWordAt(zeroLength, 8, 0);
  std::string hugeLength = EntityImage(kSampleType, end, "abcd");
  PutWordAt(hugeLength, 8, 0xFFFFFFF0);
  std::string shortStamped = EntityImage(kSampleType | ZR_LOG_STAMPED, end, "abc");
  std::string wrongPosition = EntityImage(kSampleType, end + 1, "abcd");
  std::string flipped = EntityImage(kSampleType, end, "abcd");
  flipped[17] ^= 0x01;
  const Case cases[] = {
      {"length 0", zeroLength, BKS_LOG_INCONSISTENT, true},
      // Inside the valid data the file holds every entity whole.
      {"length 0xFFFFFFF0", hugeLength, BKS_LOG_INCONSISTENT, true},
      {"stamped entity of 23 bytes", shortStamped, BKS_LOG_INCONSISTENT, true},
      {"stored position", wrongPosition, BKS_LOG_INCONSISTENT, false},
      {"flipped field byte", flipped, 0, false},
      {"8 bytes of a header", zeroLength.substr(0, 8), BKS_END_OF_FILE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files left open for writing: the scan starts at the first entity.
    const std::string image = HeaderImage(kTestKind, 16, 0) + good + c.tail;
    WriteFile(path, image);
    {
      LogReader reader(path);
      ASSERT_EQ(reader.opened, BKS_LOG_TAIL_CUT);
      EXPECT_EQ(reader.ReadHeader(), 0);
      EXPECT_EQ(reader.file.Skip(reader.user), 0);
      EXPECT_EQ(reader.ReadHeader(), BKS_END_OF_FILE);
    }
    {
      Writer writer(path, kBig, true, ZR_LOG_WRITE);
      EXPECT_EQ(writer.opened, BKS_LOG_TAIL_CUT);
      EXPECT_EQ(writer.Position(), end);
    }
    // A reader of the whole file, as if the header were clean.
    std::string clean = image;
    PutWordAt(clean, ZR_LOG_OFF_VALID_END, static_cast<uint32_t>(image.size()));
    PutWordAt(clean, ZR_LOG_OFF_CLOSED_END, static_cast<uint32_t>(image.size()));
    WriteFile(path, clean);
    LogReader reader(path);
    ASSERT_EQ(reader.opened, 0);
    ASSERT_EQ(reader.ReadHeader(), 0);
    ASSERT_EQ(reader.file.Skip(reader.user), 0);
    EXPECT_EQ(reader.ReadHeader(), c.header);
    if (c.lengthRefused) {
      // The refused length moves nobody and allocates nothing.
      EXPECT_EQ(reader.file.Skip(reader.user), c.header);
      EXPECT_EQ(reader.file.RestoreStarted(reader.user), c.header);
      EXPECT_EQ(reader.user->GetPosition(), end);
    }
    if (c.header == 0) {
      EXPECT_EQ(reader.file.RestoreStarted(reader.user), BKS_LOG_CHECKSUM);
    }
  }
}

TEST(LogFile, SteppingBackChecksTheTrailer) {
  TempDir dir;
  const std::string path = dir / "log";
  const std::string good = EntityImage(kSampleType, 16, "abcd");  // 24 bytes
  struct Case { uint32_t trailer; int result; } cases[] = {
      {0, BKS_LOG_INCONSISTENT},   // would never move
      {19, BKS_LOG_INCONSISTENT},  // shorter than any entity
      {52, BKS_LOG_INCONSISTENT},  // lands inside the file header
      {72, BKS_LOG_NO_ENTITY},     // beyond the start of the file
      {24, BKS_LOG_INCONSISTENT},  // lands on bytes of the valid data that are no entity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trailer);
    std::string tail(24, 'x');
    PutWordAt(tail, 20, c.trailer);
    const uint32_t size = static_cast<uint32_t>(16 + good.size() + tail.size());
    WriteFile(path, HeaderImage(kTestKind, size, size) + good + tail);
    LogReader reader(path);
    ASSERT_EQ(reader.opened, 0);
    ASSERT_EQ(reader.file.EndPos(reader.user), 0);
    EXPECT_EQ(reader.user->GetPosition(), size);
    EXPECT_EQ(reader.file.PreviousEntity(reader.user), c.result);
  }
}

// The kind is compared before the file is used. Even event-log mode, which may continue damaged
// files, and create mode leave its bytes alone.
TEST(LogFile, AFileOfAnotherKindIsNeitherScannedNorWritten) {
  TempDir dir;
  const std::string path = dir / "log";
  WriteThreeGroups(path);
  const std::string before = ReadFile(path);
  for (ZrBinaryLogFileMode mode : {ZR_LOG_READ, ZR_LOG_WRITE, ZR_LOG_CREATE}) {
    ZrVioLogFile file(kBig, kTestKind + 1, TestTypeMgr());
    file.SetIsEventLog();
    // The error does not close the file: the object has to be closed before it can open another
    // one, and that close writes no header.
    EXPECT_EQ(file.Open(path.c_str(), mode), BKS_LOG_KIND);
    EXPECT_EQ(file.Open(path.c_str(), mode), BKS_LOG_STATE);  // it stays open
    SampleLoggable sample;
    EXPECT_EQ(file.Dump(&sample), BKS_LOG_STATE);  // but takes no groups
    EXPECT_EQ(file.Flush(), BKS_LOG_STATE);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadFile(path), before);
  }
}

// An error while staging gives up the whole group, not just the field that failed, so half a group
// can never be finished and written. A new DumpStarted is then accepted at once.
TEST(LogFile, AFailedWriteEndsTheStagedGroup) {
  TempDir dir;
  HandlerRecorder recorder;
  Writer writer(dir / "log");
  TestStream stream;
  stream.values = {std::string(2000, 'k')};
  StreamLoggable big;
  big.stream = &stream;
  ASSERT_EQ(writer.file.DumpStarted(9), 0);
  uint32_t value = 3;
  ASSERT_EQ(writer.file.Write(6, &value), 0);
  // The 2000 byte value needs more staging memory, and this makes that allocation fail in the
  // middle of the group.
  zrport::FailNextAllocations(1);
  EXPECT_EQ(writer.file.Write(280, &big.stream), ERR_ZR_MEMFILE_NO_MEMORY);
  // Takes back the injected failure, so the dumps that follow get their memory.
  zrport::FailNextAllocations(0);
  EXPECT_EQ(writer.file.Write(6, &value), BKS_LOG_STATE);
  EXPECT_EQ(writer.file.DumpStarted(9), 0);
  // Nothing was staged since the restart, so this answers 0 and adds no bytes.
  EXPECT_EQ(writer.file.DumpFinished(), 0);
  EXPECT_EQ(writer.file.Dump(&big), 0);
  // File header 16, entity header 16, dword 4, element count 4, element length 4, the 2000 bytes
  // and the trailer 4 come to 2048. The abandoned group and the empty one left no trace.
  EXPECT_EQ(writer.Position(), 16u + 16u + 4u + 4u + 4u + 2000u + 4u);
}

// Calls made out of turn answer BKS_LOG_STATE and change nothing. The order is Open, DumpStarted,
// the writes, DumpFinished, and Dump goes through the staging steps by itself.
TEST(LogFile, TheStagingProtocolAnswersWrongStates) {
  TempDir dir;
  ZrVioLogFile withoutManager(kBig, kTestKind, nullptr);  // and no default manager
  EXPECT_EQ(withoutManager.Open((dir / "log").c_str(), ZR_LOG_CREATE), BKS_LOG_STATE);
  ZrVioLogFile closed(kBig, kTestKind, TestTypeMgr());
  SampleLoggable sample;
  EXPECT_EQ(closed.Dump(&sample), BKS_LOG_STATE);
  EXPECT_EQ(closed.DumpStarted(1), BKS_LOG_STATE);
  EXPECT_EQ(closed.DumpFinished(), BKS_LOG_STATE);
  EXPECT_EQ(closed.Close(), BKS_LOG_STATE);
  EXPECT_EQ(closed.Flush(), BKS_LOG_STATE);

  Writer writer(dir / "log");
  uint32_t value = 1;
  MemFile body(0, 8);
  EXPECT_EQ(writer.file.Write(6, &value), BKS_LOG_STATE);
  EXPECT_EQ(writer.file.WriteMemFile(kSampleBodyType, &body), BKS_LOG_STATE);
  EXPECT_EQ(writer.file.DumpFinished(), BKS_LOG_STATE);
  EXPECT_EQ(writer.file.Open((dir / "log").c_str(), ZR_LOG_CREATE), BKS_LOG_STATE);
  ASSERT_EQ(writer.file.DumpStarted(1), 0);
  EXPECT_EQ(writer.file.DumpStarted(1), BKS_LOG_STATE);
  // Dump cannot run inside a group begun by hand. The refusal leaves that group standing, as the
  // successful DumpFinished below shows.
  EXPECT_EQ(writer.file.Dump(&sample), BKS_LOG_STATE);
  EXPECT_EQ(writer.file.DumpFinished(), 0);  // nothing staged: nothing written
  EXPECT_EQ(writer.Position(), 16u);
  EXPECT_EQ(writer.file.Dump(&sample), 0);
}

// Hands out no field list, to reach the assertions that guard Dump and Restore.
class NoListLoggable : public SampleLoggable {
 public:
  void GetDesc(ZrBinaryLoggableDesc**& desc) override { desc = nullptr; }
};

// At namespace scope because the callback is a plain function with no argument for a context; the
// test clears it before use.
std::vector<std::string> assertions;
void RecordAssertion(const char* expression, const char* file, int) {
  assertions.push_back(std::string(file) + ": " + expression);
}

// Unknown field types and missing field lists both assert and answer an error. With this setting
// and callback the assertion is recorded and the call returns, so the results can be checked as
// well.
TEST(LogFile, AnUnexpectedTypeIdIsAProgrammingError) {
  assertions.clear();
  TestConfig config;
  config.Set("debug", "assertMode", "1");
  // The default is a pointer to a local object, so it is reset to null at the end, before config
  // goes out of scope.
  DefaultConfig(&config);
  SetFatalErrorCallback(RecordAssertion);
  TempDir dir;
  Writer writer(dir / "log");
  uint32_t value = 0;
  ASSERT_EQ(writer.file.DumpStarted(1), 0);
  EXPECT_EQ(writer.file.Write(281, &value), BKS_LOG_STATE);
  EXPECT_EQ(writer.file.DumpStarted(1), 0);  // the staged entity was given up
  ASSERT_EQ(writer.file.Write(6, &value), 0);
  ASSERT_EQ(writer.file.DumpFinished(), 0);
  ZrBinaryLogFileUser* reader = nullptr;
  writer.file.Attach(reader);
  writer.file.StartPos(reader);
  zr_log_entity_header_t header;
  ASSERT_EQ(writer.file.ReadEntityHeader(&header, reader), 0);
  ASSERT_EQ(writer.file.RestoreStarted(reader), 0);
  // Reading checks the type id just as writing does; this gives the second of the two equal
  // entries in the list.
  EXPECT_EQ(writer.file.Read(1000, &value, reader), BKS_LOG_STATE);
  // A loggable without a field list.
  NoListLoggable noList;
  EXPECT_EQ(writer.file.Dump(&noList), BKS_LOG_STATE);
  EXPECT_EQ(writer.file.Restore(&noList, reader), BKS_LOG_STATE);
  writer.file.Detach(reader);
  SetFatalErrorCallback(nullptr);
  DefaultConfig(nullptr);
  // The texts are the asserted expressions themselves, letter for letter, in the order of the
  // calls. Rewording an assertion in the log code breaks this comparison.
  EXPECT_EQ(assertions, (std::vector<std::string>{"src\\zrlogfil: 0 && \"unexpected type id\"",
                                                   "src\\zrlogfil: 0 && \"unexpected type id\"",
                                                   "src\\zrlogfil: desc && \"need a desription how to Dump\"",
                                                   "src\\zrlogfil: desc && \"need a desription how to Restore\""}));
}

// A stream is stored as a count followed by a length and the bytes for each element. An empty
// element keeps its length word and so comes back as an empty string rather than vanishing.
TEST(LogFile, StreamFieldsHoldCountLengthsAndBytes) {
  TempDir dir;
  Writer writer(dir / "log");
  TestStream stream;
  stream.values = {"ab", "", "cde"};
  StreamLoggable loggable;
  loggable.dword = 0x01020304;
  loggable.stream = &stream;
  ASSERT_EQ(writer.file.Dump(&loggable), 0);
  const std::string image = ReadFile(dir / "log");
  // 4 for the dword, 4 for the count, then 4 + 2, 4 + 0 and 4 + 3 make 25. The length is given
  // because the text holds zero bytes, and the literals are split because a hex escape would
  // swallow the a and b that follow it.
  const std::string fields("\x04\x03\x02\x01" "\x03\x00\x00\x00" "\x02\x00\x00\x00" "ab"
                           "\x00\x00\x00\x00" "\x03\x00\x00\x00" "cde", 25);
  EXPECT_EQ(image.substr(16), EntityImage(9, 16, fields));

  ZrBinaryLogFileUser* reader = nullptr;
  writer.file.Attach(reader);
  writer.file.StartPos(reader);
  zr_log_entity_header_t header;
  ASSERT_EQ(writer.file.ReadEntityHeader(&header, reader), 0);
  TestStream back;
  StreamLoggable restored;
  restored.stream = &back;
  EXPECT_EQ(writer.file.Restore(&restored, reader), 0);
  EXPECT_EQ(restored.dword, 0x01020304u);
  EXPECT_EQ(back.values, stream.values);
  writer.file.Detach(reader);
}

// These entities are well formed and their checksums agree, so Restore gets as far as the fields
// and has to notice by itself that they ask for more bytes than the entity has left. The third
// case claims an element of 65535 bytes with two remaining.
TEST(LogFile, FieldsThatDoNotFitTheEntityAreRefused) {
  TempDir dir;
  const std::string path = dir / "log";
  struct Case { const char* what; std::string fields; } cases[] = {
      {"two of the four sample fields", std::string(5, '\0')},
      {"a stream count without elements", std::string("\0\0\0\0\x09\0\0\0", 8)},
      {"an element longer than the entity", std::string("\0\0\0\0\x01\0\0\0\xFF\xFF\0\0ab", 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string entity = EntityImage(9, 16, c.fields);
    const uint32_t size = static_cast<uint32_t>(16 + entity.size());
    WriteFile(path, HeaderImage(kTestKind, size, size) + entity);
    LogReader reader(path);
    ASSERT_EQ(reader.opened, 0);
    ASSERT_EQ(reader.ReadHeader(), 0);
    TestStream stream;
    StreamLoggable streamed;
    streamed.stream = &stream;
    SampleLoggable sample;
    // The crafted entities have type 9, so the sample takes that type too and the refusal comes
    // from the fields alone.
    sample.entityType = 9;
    // The 5 byte entity is tried against the sample's 12 bytes of fields, the other two against
    // the loggable with a stream. The cast gives both branches one common type.
    ZrBinaryLoggable* target = c.fields.size() == 5 ? static_cast<ZrBinaryLoggable*>(&sample) : &streamed;
    EXPECT_EQ(reader.file.Restore(target, reader.user), BKS_LOG_INCONSISTENT);
  }
}

// A wrong body type and a main entity in the body's place give the same code but leave the reader
// in different places, so a caller has to know which it met before going on.
TEST(LogFile, BodiesThatAreNotTheExpectedOnes) {
  TempDir dir;
  const std::string path = dir / "log";
  Writer writer(path);
  std::unique_ptr<MemFile> body(NewBody("xyz"));
  SampleLoggable withBody(1, 0, 0, 0);
  withBody.body = body.get();
  withBody.bodyType = kSampleBodyType;
  SampleLoggable plain(2, 0, 0, 0);
  ASSERT_EQ(writer.file.Dump(&withBody), 0);
  ASSERT_EQ(writer.file.Dump(&plain), 0);
  const uint32_t bodyAt = 16 + kSampleMainLength;
  // 48 + 23 = 71: the body "xyz" takes 3 + 20 bytes.
  const uint32_t plainAt = bodyAt + 23;

  ZrBinaryLogFileUser* reader = nullptr;
  writer.file.Attach(reader);
  MemFile into(0, 8);
  writer.file.StartPos(reader);
  zr_log_entity_header_t main;
  ASSERT_EQ(writer.file.ReadEntityHeader(&main, reader), 0);
  ASSERT_EQ(writer.file.Skip(reader), 0);
  // A body of another type: the reader stays.
  EXPECT_EQ(writer.file.ReadMemFile(kSampleBodyType + 1, &into, reader), BKS_LOG_NOT_BODY);
  EXPECT_EQ(reader->GetPosition(), bodyAt);
  EXPECT_EQ(writer.file.ReadMemFile(kSampleBodyType, &into, reader), 0);
  EXPECT_EQ(BodyText(into), "xyz");
  EXPECT_EQ(reader->GetPosition(), plainAt);
  // A main entity where a body was expected: stepped over.
  EXPECT_EQ(writer.file.ReadMemFile(kSampleBodyType, &into, reader), BKS_LOG_NOT_BODY);
  EXPECT_EQ(reader->GetPosition(), plainAt + kSampleMainLength);
  // Nothing at all.
  EXPECT_EQ(writer.file.ReadMemFile(kSampleBodyType, &into, reader), BKS_LOG_NO_BODY_HEADER);
  writer.file.Detach(reader);
  // Closing completes the header. The damaged copies then open with 0, and the errors come from
  // reading the body and not from the scan.
  writer.file.Close();

  // A trailer that differs from the length; a body whose CRC fails.
  std::string image = ReadFile(path);
  // The body's data starts 16 bytes into it and its trailer at 19. Flipping the trailer's low bit
  // turns 23 into 22; flipping 0x20 in the first data byte turns x into X.
  struct Case { size_t at; unsigned char flip; int result; } cases[] = {
      {bodyAt + 19, 0x01, BKS_LOG_BODY_TRAILER},
      {bodyAt + 16, 0x20, BKS_LOG_CHECKSUM},
  };
  for (const Case& c : cases) {
    std::string damaged = image;
    damaged[c.at] ^= c.flip;
    WriteFile(path, damaged);
    LogReader reader(path);
    ASSERT_EQ(reader.opened, 0);
    ASSERT_EQ(reader.ReadHeader(), 0);
    SampleLoggable back;
    MemFile backBody(0, 8);
    back.body = &backBody;
    back.bodyType = kSampleBodyType;
    EXPECT_EQ(reader.file.Restore(&back, reader.user), c.result);
    // Fields are restored before the body is read, so a failed Restore may already have changed
    // the object.
    EXPECT_EQ(back.dword, 1u);  // the fields were restored
  }
}

// A user belongs to the file it was attached to. A position from another file would be meaningless
// here, so the calls that read or move by this file's contents compare the owner first; a null
// user is refused with the same code.
TEST(LogFile, UsersOfAnotherFileAreRefused) {
  TempDir dir;
  Writer one(dir / "one");
  Writer two(dir / "two");
  ZrBinaryLogFileUser* foreign = nullptr;
  two.file.Attach(foreign);
  zr_log_entity_header_t header;
  SampleLoggable sample;
  MemFile body(0, 8);
  uint32_t value = 0;
  EXPECT_EQ(one.file.ReadEntityHeader(&header, foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.Restore(&sample, foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.RestoreStarted(foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.Read(6, &value, foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.ReadMemFile(kSampleBodyType, &body, foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.Skip(foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.EndPos(foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.PreviousEntity(foreign), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.GetDistance(foreign, value), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.GetPosition(foreign, value), BKS_LOG_FOREIGN_USER);
  EXPECT_EQ(one.file.ReadEntityHeader(&header, nullptr), BKS_LOG_FOREIGN_USER);
  // These three take any user.
  EXPECT_EQ(one.file.StartPos(foreign), 0);
  EXPECT_EQ(one.file.RestoreFinished(foreign), 0);
  EXPECT_EQ(one.file.Detach(foreign), 0);
  EXPECT_EQ(foreign, nullptr);
}

TEST(LogFile, DistanceAndPositionOfReaders) {
  TempDir dir;
  Writer writer(dir / "log");
  ZrBinaryLogFileUser* reader = nullptr;
  // Attached before the first group, the reader stands at 16 and does not move when the writer
  // does.
  ASSERT_EQ(writer.file.Attach(reader), 0);
  ASSERT_NE(reader, nullptr);
  SampleLoggable sample;
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  uint32_t distance = 0, position = 0;
  EXPECT_EQ(writer.file.GetDistance(reader, distance), 0);
  // Distance is the writer's position minus the reader's: 80 - 16 = 64.
  EXPECT_EQ(distance, 2 * kSampleMainLength);
  EXPECT_EQ(writer.file.GetPosition(reader, position), 0);
  EXPECT_EQ(position, 16u);
  EXPECT_EQ(writer.file.Skip(reader), 0);  // no header read: no move
  zr_log_entity_header_t header;
  ASSERT_EQ(writer.file.ReadEntityHeader(&header, reader), 0);
  ASSERT_EQ(writer.file.Skip(reader), 0);
  EXPECT_EQ(writer.file.GetDistance(reader, distance), 0);
  EXPECT_EQ(distance, kSampleMainLength);
  // Beyond the writer.
  ASSERT_EQ(writer.file.Skip(reader), 0);
  // No new header was read in between, so Skip repeats the length of the last one: the reader goes
  // from 48 to 80 and then to 112, while the writer is at 80.
  ASSERT_EQ(writer.file.Skip(reader), 0);
  EXPECT_EQ(writer.file.GetDistance(reader, distance), -1);
  EXPECT_EQ(writer.file.GetPosition(reader, position), -1);
  EXPECT_EQ(writer.file.DefaultUser()->GetFile(), &writer.file);
  // Released first, since the next Attach writes to the same pointer.
  writer.file.Detach(reader);
  HandlerRecorder recorder;
  zrport::FailNextAllocations(1);
  // The result is 0 even when no user could be allocated; it is the null pointer that tells the
  // caller.
  EXPECT_EQ(writer.file.Attach(reader), 0);
  EXPECT_EQ(reader, nullptr);
}

// Another process knows nothing of the writer's memory and learns the end from the file alone.
// Flush brings the header up to date; before it the valid end still named the first group.
TEST(LogFile, ReadersInOtherProcessesFollowTheWriterThroughTheHeader) {
  TempDir dir;
  const std::string path = dir / "log";
  Writer writer(path);
  SampleLoggable sample(1, 0, 0, 0);
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  ASSERT_EQ(writer.file.Flush(), 0);
  EXPECT_EQ(HeaderOf(ReadFile(path)), (zr_log_file_header_t{kTestKind, 16, writer.Position(), 0}));
  // The child sends its position back as its result, with -1 standing for a failed open, which can
  // never equal the writer's position.
  const int position = InChild([&] {
    ZrVioLogFile reader(kBig, kTestKind, TestTypeMgr());
    if (reader.Open(path.c_str(), ZR_LOG_READ) != 0) return -1;
    ZrBinaryLogFileUser* user = nullptr;
    reader.Attach(user);
    reader.EndPos(user);
    // Having gone to the end, the child must stand where the parent's writer does.
    return static_cast<int>(user->GetPosition());
  });
  EXPECT_EQ(position, static_cast<int>(writer.Position()));
  // Another writer is refused while this one holds the file.
  Writer second(path, kBig, false, ZR_LOG_WRITE);
  EXPECT_EQ(second.opened, BKS_ACCESS_DENIED);
}

// The header is not rewritten with every group, but only once the groups since the last refresh
// add up to more than the limit. After a crash the scan therefore has a bounded stretch to cover.
TEST(LogFile, TheHeaderIsRefreshedEveryTenMegabytesOfGroups) {
  TempDir dir;
  const std::string path = dir / "log";
  // The largest possible maximum, so the size limit stays out of the way.
  Writer writer(path, 0xFFFFFFFFu);
  std::unique_ptr<MemFile> body(NewBody(std::string(65536, 'b')));
  SampleLoggable sample;
  sample.body = body.get();
  sample.bodyType = kSampleBodyType;
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  const uint32_t first = writer.Position();
  // 32 for the main entity and 65536 + 20 for the body: 65588 bytes a group.
  const uint32_t group = first - 16;
  uint32_t since = 0;
  // Counting starts behind the first group, which wrote the header itself. The loop stops when one
  // more group would pass the limit, and a sum exactly at the limit does not yet refresh.
  while (since + group <= ZR_LOG_HEADER_REFRESH) {
    ASSERT_EQ(writer.file.Dump(&sample), 0);
    since += group;
    // Just the 16 header bytes are read, as the file grows by megabytes during the loop.
    ASSERT_EQ(HeaderOf(ReadPrefix(path, 16)).validEnd, first);
  }
  ASSERT_EQ(writer.file.Dump(&sample), 0);
  EXPECT_EQ(HeaderOf(ReadPrefix(path, 16)), (zr_log_file_header_t{kTestKind, 16, writer.Position(), 0}));
}

// Turns an event into one line of severity, type and text, such as -302/1/ followed by the message
// with its newline, so that whole sequences compare as strings.
class RecordingListener : public ZrEventListener {
 public:
  explicit RecordingListener(std::vector<std::string>& texts) : texts_(texts) {}
  int Notify(const ZrEvent* event) override {
    texts_.push_back(std::to_string(event->GetSeverity()) + "/" + std::to_string(event->GetType()) +
                     "/" + event->GetMessageText());
    return 0;
  }

 private:
  std::vector<std::string>& texts_;
};

// Each failed call gives one event and one error code. The position moves forward only after a
// group has been written, so a failure needs no undoing: the next group starts at the same offset.
TEST(LogFile, FailedFileCallsAreReportedAndAFailedGroupIsWrittenOver) {
  TempDir dir;
  const std::string path = dir / "log";
  ZrEventMessageDispatcher dispatcher;
  ZrEventMessageDispatcher::SetDispatcher(&dispatcher);
  std::vector<std::string> texts;
  ASSERT_EQ(dispatcher.RegisterListener(3, 0x10001, new RecordingListener(texts)), 0);

  ZrVioLogFile missing(kBig, kTestKind, TestTypeMgr());
  EXPECT_EQ(missing.Open((dir / "none").c_str(), ZR_LOG_WRITE), BKS_NOT_FOUND);
  {
    Writer writer(path);
    SampleLoggable sample(1, 0, 0, 0);
    ASSERT_EQ(writer.file.Dump(&sample), 0);
    const uint32_t end = writer.Position();
    // The next write fails with a full disk, so the group with dword 2 never counts. The group
    // with 3 takes its place, and the walk at the end finds 1 and 3.
    bksport::FailCall(bksport::Call::kWrite, 1, ENOSPC);
    sample.dword = 2;
    EXPECT_EQ(writer.file.Dump(&sample), BKS_DISK_FULL);
    EXPECT_EQ(writer.Position(), end);
    sample.dword = 3;
    EXPECT_EQ(writer.file.Dump(&sample), 0);
    // Here it is the sync that fails and not a write, so the groups stay readable although Flush
    // answers an error.
    bksport::FailCall(bksport::Call::kSync, 1, EIO);
    EXPECT_EQ(writer.file.Flush(), BKS_DEVICE_FAILURE);
  }
  bksport::ClearFaults();
  // The dispatcher is a local object, so the global pointer to it is cleared before the test ends.
  ZrEventMessageDispatcher::SetDispatcher(nullptr);
  EXPECT_EQ(texts, (std::vector<std::string>{"-302/1/from bksvopen\n", "-313/1/from bksvXwrite\n",
                                              "-308/1/from bksvSyncBuf\n"}));
  Walk walk = ReadForwards(path);
  EXPECT_EQ(walk.dwords, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(walk.end, BKS_END_OF_FILE);
}

// Offsets in the log are 32 bits wide, so a larger file is refused in both modes, event logs
// included, instead of being read with a shortened size.
TEST(LogFile, FilesOfFourGigabytesAreRefused) {
  TempDir dir;
  const std::string path = dir / "log";
  WriteFile(path, HeaderImage(kTestKind, 16, 0));
  // The low 32 bits of this size are 16, exactly the size of an empty log; a check that dropped
  // the high half would take the file for one.
  ASSERT_EQ(truncate(path.c_str(), 0x100000000ll + 16), 0);
  Writer writer(path, kBig, true, ZR_LOG_WRITE);
  EXPECT_EQ(writer.opened, BKS_LOG_INCONSISTENT);
  ZrVioLogFile reader(kBig, kTestKind, TestTypeMgr());
  EXPECT_EQ(reader.Open(path.c_str(), ZR_LOG_READ), BKS_LOG_INCONSISTENT);
  uint32_t size = 0;
  // The refused open leaves the file open, so its size can be asked for. The 1 says that the size
  // does not fit the 32 bit result.
  EXPECT_EQ(reader.GetSize(size), 1);
  reader.Close();
  ASSERT_EQ(truncate(path.c_str(), 1000), 0);
  // Now the size fits, but the 984 bytes behind the header are zeros and hold no entity, so the
  // data is cut at the header.
  ASSERT_EQ(reader.Open(path.c_str(), ZR_LOG_READ), BKS_LOG_TAIL_CUT);
  EXPECT_EQ(reader.GetSize(size), 0);
  EXPECT_EQ(size, 1000u);
}

}  // namespace

// The writer cuts the file back to the start of a group: the file ends
// there, the next group takes its place, and a reopened file holds the
// groups before it and the new one. Outside the data, in a file opened for
// reading, or while an entity is staged, nothing is cut.
TEST(LogFile, ACutEndsTheFileAtAGroupAndTheNextGroupTakesItsPlace) {
  TempDir dir;
  const std::string path = dir / "log";
  const ThreeGroups groups = WriteThreeGroups(path);
  {
    Writer writer(path, kBig, false, ZR_LOG_WRITE);
    ASSERT_EQ(writer.opened, 0);
    EXPECT_EQ(writer.file.CutTail(groups.end + 1), BKS_LOG_STATE);
    EXPECT_EQ(writer.file.CutTail(8), BKS_LOG_STATE);
    ASSERT_EQ(writer.file.DumpStarted(kSampleType), 0);
    EXPECT_EQ(writer.file.CutTail(groups.starts[1]), BKS_LOG_STATE);
    writer.file.DumpFinished();
    ASSERT_EQ(writer.file.CutTail(groups.starts[1]), 0);
    EXPECT_EQ(writer.Position(), groups.starts[1]);
    EXPECT_EQ(ReadFile(path).size(), groups.starts[1]);
    SampleLoggable sample(200, 0, 0, 0);
    ASSERT_EQ(writer.file.Dump(&sample), 0);
  }
  {
    Writer reader(path, kBig, false, ZR_LOG_READ);
    ASSERT_EQ(reader.opened, 0);
    EXPECT_EQ(reader.file.CutTail(16), BKS_LOG_STATE);
    ZrBinaryLogFileUser* user = nullptr;
    reader.file.Attach(user);
    ASSERT_EQ(reader.file.StartPos(user), 0);
    std::vector<uint32_t> values;
    zr_log_entity_header_t header;
    while (reader.file.ReadEntityHeader(&header, user) == 0) {
      SampleLoggable read(0, 0, 0, 0);
      ASSERT_EQ(reader.file.Restore(&read, user), 0);
      values.push_back(read.dword);
    }
    EXPECT_EQ(values, (std::vector<uint32_t>{100, 200}));
    reader.file.Detach(user);
  }
}

// A power loss at any call of a cut, or one that follows the cut before the
// group written in its place was synced, leaves the file reading as it was
// or cut (with the new group or without it): a reader never finds the
// cut-away groups whole again, behind the cut or behind the new group, and
// meets no damage, forwards or stepping back from the end it takes; a
// writer takes the file up where the reader ends. Cut are a file
// closed cleanly, one whose writer was killed, and a torn end that a writer
// cuts when it takes the file up.
TEST(LogFile, APowerLossInACutLeavesTheFileAsItWasOrCut) {
  TempDir dir;
  const std::string path = dir / "log";
  const ThreeGroups groups = WriteThreeGroups(path);
  const std::string closed = ReadFile(path);
  const struct {
    const char* what;
    std::string image;
    uint32_t cut;
    bool torn;  // the writer's open makes the cut
    std::vector<uint32_t> kept;
  } cases[] = {
      {"closed, cut at the group with a body", closed, groups.starts[1], false, {100}},
      {"closed, cut at the last group", closed, groups.starts[2], false, {100, 101}},
      {"left open, cut at the group with a body", groups.image, groups.starts[1], false, {100}},
      {"left open, cut at the last group", groups.image, groups.starts[2], false, {100, 101}},
      {"torn inside the last group", groups.image.substr(0, groups.starts[2] + 10), groups.starts[2], true, {100, 101}},
  };
  for (const auto& c : cases) {
    for (const bool keepPages : {false, true}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(c.what) + (keepPages ? ", unsynced pages kept" : ", unsynced pages lost") +
                     ", power lost at call " + std::to_string(nth));
        WriteFile(path, c.image);
        std::unique_ptr<Writer> writer;
        if (!c.torn) {
          writer = std::make_unique<Writer>(path, kBig, false, ZR_LOG_WRITE);
          ASSERT_EQ(writer->opened, 0);
        }
        const std::vector<uint32_t> before = ReadForwards(path).dwords;
        const long start = bksport::CallCount(bksport::Call::kAny);
        bksport::RecordWrites(true);
        bksport::InjectFault(bksport::Call::kAny, nth, bksport::Fault::kPowerLoss, 0);
        int cut = 0;
        if (c.torn) {
          writer = std::make_unique<Writer>(path, kBig, false, ZR_LOG_WRITE);
          cut = writer->opened == BKS_LOG_TAIL_CUT ? 0 : -1;
        } else {
          cut = writer->file.CutTail(c.cut);
        }
        if (cut == 0) {
          SampleLoggable next(200, 0, 0, 0);
          writer->file.Dump(&next);
        }
        const long used = bksport::CallCount(bksport::Call::kAny) - start;
        // The power fails before the writer's close at the latest.
        if (!bksport::PowerLost()) bksport::InjectFault(bksport::Call::kAny, 1, bksport::Fault::kPowerLoss, 0);
        writer.reset();
        if (keepPages) bksport::DropUnsyncedWritesKeeping(512, [](const std::string&, size_t) { return true; });
        else bksport::DropUnsyncedWrites();
        bksport::RecordWrites(false);
        bksport::ClearFaults();

        std::vector<uint32_t> withNew = c.kept;
        withNew.push_back(200);
        const Walk walk = ReadForwards(path);
        EXPECT_EQ(walk.end, BKS_END_OF_FILE);
        EXPECT_TRUE(walk.dwords == c.kept || walk.dwords == withNew || walk.dwords == before)
            << walk.dwords.size() << " groups read, the last " << (walk.dwords.empty() ? 0 : walk.dwords.back());
        // Backwards from the end the reader takes, to the first group.
        {
          LogReader reader(path);
          EXPECT_GE(reader.opened, 0);
          reader.file.EndPos(reader.user);
          size_t groupsBack = 0;
          while (reader.file.PreviousEntity(reader.user) == 0) ++groupsBack;
          EXPECT_EQ(groupsBack, walk.dwords.size());
          EXPECT_EQ(reader.user->GetPosition(), ZR_LOG_FILE_HEADER_SIZE);
        }
        Writer again(path, kBig, false, ZR_LOG_WRITE);
        EXPECT_GE(again.opened, 0);
        EXPECT_EQ(again.Position(), walk.stoppedAt);
        if (nth > used) break;
      }
    }
  }
}

// Dumps samples with the dwords first .. last, each with a body of 300
// bytes; the results are not looked at.
void DumpSamplesWithBodies(ZrVioLogFile& file, uint32_t first, uint32_t last) {
  for (uint32_t d = first; d <= last; ++d) {
    std::unique_ptr<MemFile> body(NewBody(std::string(300, static_cast<char>('a' + d))));
    SampleLoggable sample(d, 0, 0, 0);
    sample.body = body.get();
    sample.bodyType = kSampleBodyType;
    file.Dump(&sample);
  }
}

// A header names an end only over data that reached the disk: a power loss
// at any sync of a writer, keeping any one or two of the pages not yet made
// durable, leaves no hole inside the end its header names, and a reader
// reads whole groups at least to that end. The writer goes on with a file
// closed cleanly, or takes up the groups that a killed writer left in the
// file without a sync (its open names the end it finds); it writes groups
// over several pages and flushes or closes the file. Before, a kept header
// page over lost group pages named groups that were zeros on the disk, and
// the next writer wrote behind them, out of the readers' reach.
TEST(LogFile, APowerLossLeavesNoHoleBeforeTheEndItsHeaderNames) {
  TempDir dir;
  const std::string path = dir / "log";
  WriteClosedSample(path);
  const std::string closed = ReadFile(path);
  // A writer killed after three groups: its first group's header is on the
  // disk, the two groups behind it only in the file's unsynced pages.
  std::string killed;
  uint32_t recorded = 0;
  {
    const std::string other = dir / "killed";
    Writer writer(other);
    DumpSamplesWithBodies(writer.file, 1, 1);
    recorded = writer.Position();
    DumpSamplesWithBodies(writer.file, 2, 3);
    killed = ReadFile(other);
  }
  ASSERT_EQ(HeaderOf(killed).validEnd, recorded);
  const struct {
    const char* what;
    std::string durable;   // the file on the disk
    std::string unsynced;  // bytes behind it not yet made durable
    uint32_t next;         // the writer's first dword
  } cases[] = {
      {"a file closed cleanly", closed, "", 2},
      {"a killed writer's groups", killed.substr(0, recorded), killed.substr(recorded), 4},
  };
  const int kPages = 8;
  for (const auto& c : cases) {
    for (const bool flush : {false, true}) {
      for (int nth = 1;; ++nth) {
        long used = 0;
        for (int first = -1; first < kPages; ++first) {
          for (int second = first; second < kPages; ++second) {
            SCOPED_TRACE(std::string(c.what) + (flush ? ", flushed" : ", closed") + ", power lost at sync " +
                         std::to_string(nth) + ", pages kept " + std::to_string(first) + " and " +
                         std::to_string(second));
            WriteFile(path, c.durable);
            bksport::RecordWrites(true);
            if (!c.unsynced.empty()) {
              const int fd = bksport::Open(path.c_str(), O_WRONLY, 0);
              ASSERT_GE(fd, 0);
              EXPECT_EQ(bksport::WriteAt(fd, c.unsynced.data(), c.unsynced.size(), recorded),
                        static_cast<long>(c.unsynced.size()));
              bksport::Close(fd);
            }
            const long start = bksport::CallCount(bksport::Call::kSync);
            bksport::InjectFault(bksport::Call::kSync, nth, bksport::Fault::kPowerLoss, 0);
            {
              Writer writer(path, kBig, false, ZR_LOG_WRITE);
              DumpSamplesWithBodies(writer.file, c.next, c.next + 3);
              if (flush) writer.file.Flush();
              writer.file.Close();
            }
            used = bksport::CallCount(bksport::Call::kSync) - start;
            const bool lost = bksport::PowerLost();
            bksport::DropUnsyncedWritesKeeping(
                512, [&](const std::string&, size_t index) { return int(index) == first || int(index) == second; });
            bksport::RecordWrites(false);
            bksport::ClearFaults();
            if (!lost) continue;
            const zr_log_file_header_t header = HeaderOf(ReadFile(path));
            const Walk walk = ReadForwards(path);
            EXPECT_TRUE(walk.end == BKS_END_OF_FILE || walk.stoppedAt >= header.validEnd)
                << "stopped with " << walk.end << " at " << walk.stoppedAt << ", the header's end "
                << header.validEnd << " (" << header.closedEnd << ")";
            ASSERT_FALSE(walk.dwords.empty());
            for (size_t i = 0; i < walk.dwords.size(); ++i) EXPECT_EQ(walk.dwords[i], i + 1);
          }
        }
        if (nth > used) break;
      }
    }
  }
}

// A reader of a file open for writing stops at the writer's end: the bytes
// behind it are no data, whether they are what an event log's writer cut
// off at a damaged entity (whole entities of the old tail among them) or
// the entity of a group whose body could not be written.
TEST(LogFile, ReadersOfAWritersFileStopAtItsEnd) {
  TempDir dir;
  const std::string path = dir / "log";
  const ThreeGroups groups = WriteThreeGroups(path);
  std::unique_ptr<MemFile> body(NewBody("body of the failed group"));
  const struct {
    const char* what;
    bool damageSecond;  // an event log cuts at the damaged second group
    bool failBody;      // the next group's body fails to be written
    std::vector<uint32_t> dwords;
  } cases[] = {
      {"an event log cut at a damaged group", true, false, {100, 200}},
      {"a group whose body failed", false, true, {100, 101, 102}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = groups.image;
    if (c.damageSecond) PutWordAt(image, groups.starts[1] + 16, 0x5A5A5A5A);
    WriteFile(path, image);
    Writer writer(path, kBig, c.damageSecond, ZR_LOG_WRITE);
    ASSERT_EQ(writer.opened, c.damageSecond ? BKS_LOG_TAIL_CUT : 0);
    SampleLoggable next(200, 0, 0, 0);
    if (c.failBody) {
      next.body = body.get();
      next.bodyType = kSampleBodyType;
      bksport::FailCall(bksport::Call::kWrite, 2, ENOSPC);
      EXPECT_EQ(writer.file.Dump(&next), BKS_DISK_FULL);
      bksport::ClearFaults();
    } else {
      ASSERT_EQ(writer.file.Dump(&next), 0);
    }
    ZrBinaryLogFileUser* reader = nullptr;
    writer.file.Attach(reader);
    ASSERT_EQ(reader->GetPosition(), writer.Position());
    writer.file.StartPos(reader);
    std::vector<uint32_t> dwords;
    int read = 0;
    for (;;) {
      zr_log_entity_header_t header;
      if ((read = writer.file.ReadEntityHeader(&header, reader)) != 0) break;
      if ((header.entityType & ZR_LOG_BODY) != 0) {
        ASSERT_EQ(writer.file.Skip(reader), 0);
        continue;
      }
      SampleLoggable sample;
      sample.entityType = header.entityType;
      if ((read = writer.file.Restore(&sample, reader)) != 0) break;
      dwords.push_back(sample.dword);
    }
    EXPECT_EQ(dwords, c.dwords);
    EXPECT_EQ(read, BKS_END_OF_FILE);
    EXPECT_EQ(reader->GetPosition(), writer.Position());
    writer.file.Detach(reader);
  }
}
