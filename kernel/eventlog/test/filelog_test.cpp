// Tests of the numbered file log: where logs are put and which directories
// are made, the first entity of every file, reading and scanning across
// files in both directions, the size limit, truncation, deletion, the
// damaged end of an event log, the code mapping with its trace, the
// configured maximum size and the synchronised wrapper.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "eventlogtest.h"
#include "testconfig.h"
#include "zrerrcodes.h"
#include "zrevlogerrcodes.h"
#include "zrfilelog.h"
#include "zrstorageevents.h"

namespace {

using Entities = std::vector<SeenEntity>;

// Pads the number with zeros to seven digits, so 2 gives "f0000002.zrd". The name is simply
// appended, so the directory has to end with a slash. The buffer holds even a ten digit number:
// one letter, ten digits, four characters of extension and the terminator make 16.
std::string FileOf(const std::string& directory, int number) {
  char name[16];
  std::snprintf(name, sizeof name, "f%07d.zrd", number);
  return directory + name;
}

// Hands back the log's own answer, so callers can check failures such as -2773 or -2775 as well as
// 0.
int DumpNumber(ZrLogDestination& log, int32_t number) {
  NumberedLoggable entity(number);
  return log.Dump(&entity);
}

// A log in <dir>/logs/ with three files: 1, 2 in f0, 3, 4 in f1, 5, 6 in f2.
class ThreeFiles : public FileLogTest {
 protected:
  void SetUp() override {
    FileLogTest::SetUp();
    directory = dir / "logs/";
    ASSERT_EQ(380, log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE));
    for (int32_t number = 1; number <= 6; ++number) {
      ASSERT_EQ(0, DumpNumber(log, number));
      // Switching after 2 and 4 makes the three files. For 2 the old file is 2 / 2 - 1 = 0 and the
      // new one 1; for 4 they are 1 and 2. After 6 there is no switch, so f2 stays the file being
      // written.
      if (number == 2 || number == 4) {
        ZrString oldName, newName;
        // A value that no switch produces, so an output left untouched would show.
        uint32_t newNumber = 99;
        ASSERT_EQ(380, log.SwitchMedium(oldName, newName, newNumber));
        EXPECT_EQ(FileOf(directory, number / 2 - 1), oldName.StrGet());
        EXPECT_EQ(FileOf(directory, number / 2), newName.StrGet());
        EXPECT_EQ(static_cast<uint32_t>(number / 2), newNumber);
      }
    }
  }
  // Each file begins with an entity holding its own name, so the six numbers are read as nine
  // entities. Tests that compare complete readings rely on this order.
  Entities All() const {
    return {FileNameOf(FileOf(directory, 0)), Numbered(1), Numbered(2),
            FileNameOf(FileOf(directory, 1)), Numbered(3), Numbered(4),
            FileNameOf(FileOf(directory, 2)), Numbered(5), Numbered(6)};
  }

  std::string directory;
  ZrFileLog log{ZrFileLog::kDefaultMaxSize};
};

}  // namespace

// ---- Where logs lie

TEST_F(FileLogTest, AnEventLogBesideTheDatabaseIsMadeWithItsFirstFile) {
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  const std::string path = dir / "base.pdb";
  // The database file itself is never made in this test. The log only takes its name, for a
  // directory below "eventlog", and 380 reports that a new file was made there.
  ASSERT_EQ(380, log.Open(ZrString("eventlog"), ZrString(path.c_str()), 0, 0, ZR_LOG_CREATE));
  const std::string directory = dir / "eventlog/base.pdb/";
  EXPECT_EQ(directory, log.GetDirectory());
  EXPECT_EQ(ZR_LOG_CREATE, log.GetOpenMode());
  EXPECT_EQ(0u, log.GetLastFileNumber());
  ASSERT_EQ(0, DumpNumber(log, 42));
  EXPECT_EQ(0, log.Close());
  EXPECT_EQ((Entities{FileNameOf(directory + "f0000000.zrd"), Numbered(42)}), ReadLogFile(directory + "f0000000.zrd"));

  // Opened again: the file exists, the note is gone.
  ZrFileLog again(ZrFileLog::kDefaultMaxSize);
  // kLastFile leaves finding the file number to the log. The answer is 0 instead of 380 because
  // the file was already there.
  EXPECT_EQ(0, again.Open(ZrString("eventlog"), ZrString(path.c_str()), 0, ZrFileLog::kLastFile, ZR_LOG_WRITE));
  EXPECT_EQ(0u, again.GetCurrentFileNumber());
}

TEST_F(FileLogTest, LogDirectoriesByName) {
  ASSERT_EQ(0, mkdir((dir / "db").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir / "db2").c_str(), 0700));
  std::ofstream(dir / "plain") << "x";
  ASSERT_EQ(0, mkdir((dir / "eventlog").c_str(), 0700));
  // An ordinary file stands where the log directory of taken.pdb would have to be. In the same way
  // "plain" is a file, so no "eventlog" can be made below it.
  std::ofstream(dir / "eventlog/taken.pdb") << "x";
  struct Case {
    const char* name;
    std::string path;
    // A value other than 0 changes "eventlog" to "eventlog.dic", but only when the path is a
    // directory. With a file path, as in "file mode 2", the plain name is used.
    int dictionary;
    ZrBinaryLogFileMode mode;
    int result;
    std::string directory;  // made, when the result is not negative
    const char* trace;
  } cases[] = {
      // A directory as path: the log lies in it, made only in mode 2.
      {"dir mode 2", dir / "db", 0, ZR_LOG_CREATE, 380, dir / "db/eventlog/", nullptr},
      {"dir with separator", dir / "db/", 1, ZR_LOG_CREATE, 380, dir / "db/eventlog.dic/", nullptr},
      {"dir mode 1", dir / "db2", 1, ZR_LOG_WRITE, -2771, "", " does not exist"},
      {"dir mode 0", dir / "db2", 0, ZR_LOG_READ, -2771, "", " does not exist"},
      // A file path: the log directory is made in every mode; the flag
      // plays no part.
      {"file mode 2", dir / "base.pdb", 1, ZR_LOG_CREATE, 380, dir / "eventlog/base.pdb/", nullptr},
      {"file mode 0", dir / "other.pdb", 0, ZR_LOG_READ, -2774, dir / "eventlog/other.pdb/", nullptr},
      {"no extension", dir / "plainbase", 0, ZR_LOG_CREATE, 380, dir / "eventlog/plainbase/", nullptr},
      {"backslashes", dir.path() + "\\third.pdb", 0, ZR_LOG_CREATE, 380, dir / "eventlog/third.pdb/", nullptr},
      {"not a directory", dir / "taken.pdb", 0, ZR_LOG_CREATE, -2771, "", " is not a directory"},
      {"log name taken", dir / "plain/x.pdb", 0, ZR_LOG_CREATE, -2771, "", "can not create directory "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before Open is called, as it hears only what is traced while it lives. A new
    // one for each case keeps the texts of earlier cases out.
    DumperTraces traces(1);
    ZrFileLog log(ZrFileLog::kDefaultMaxSize);
    EXPECT_EQ(c.result, log.Open(ZrString("eventlog"), ZrString(c.path.c_str()), c.dictionary, 0, c.mode));
    // This is checked after some failures too: "file mode 0" ends with -2774 because there is no
    // log file to read, yet its directory has been made.
    if (!c.directory.empty()) {
      EXPECT_EQ(c.directory, log.GetDirectory());
      EXPECT_TRUE(IsDirectory(c.directory));
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(traces.Heard(c.trace)) << (traces.texts.empty() ? "" : traces.texts[0]);
    }
  }
  // Both refused opens in db2 must leave nothing behind, neither with the dictionary flag nor
  // without it.
  EXPECT_FALSE(PathExists(dir / "db2/eventlog.dic"));
  EXPECT_FALSE(PathExists(dir / "db2/eventlog"));
}

TEST_F(FileLogTest, LogDirectoriesByDirectory) {
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  // No last-file form, and nothing is made for it.
  EXPECT_EQ(-2998, log.Open(ZrString((dir / "a").c_str()), ZrFileLog::kLastFile, ZR_LOG_CREATE));
  // The refusal has to come before any directory is made. Otherwise the next check, which expects
  // a missing directory, would find one.
  EXPECT_FALSE(PathExists(dir / "a"));
  // Missing: refused for reading, made (one level) for writing.
  EXPECT_EQ(-2771, log.Open(ZrString((dir / "a").c_str()), 0, ZR_LOG_READ));
  // Write mode makes the directory but not the file, hence -2774 although the directory exists
  // afterwards. The same object can be used for the next attempts, since a failed open leaves it
  // closed.
  EXPECT_EQ(-2774, log.Open(ZrString((dir / "a").c_str()), 0, ZR_LOG_WRITE));
  EXPECT_TRUE(IsDirectory(dir / "a"));
  // The parent "b" is missing. Only the last level is ever made, so this fails even in create
  // mode.
  EXPECT_EQ(-2771, log.Open(ZrString((dir / "b/c").c_str()), 0, ZR_LOG_CREATE));
  // A log can start with any file number: f2 is made although f0 and f1 do not exist. The
  // directory is given without a slash, and GetDirectory shows that one has been added.
  EXPECT_EQ(380, log.Open(ZrString((dir / "a").c_str()), 2, ZR_LOG_CREATE));
  EXPECT_EQ(dir / "a/", log.GetDirectory());
  EXPECT_TRUE(PathExists(dir / "a/f0000002.zrd"));
  // A second Open while a file is open is refused.
  EXPECT_EQ(-2998, log.Open(ZrString((dir / "a").c_str()), 0, ZR_LOG_CREATE));
}

TEST_F(FileLogTest, DirectoriesBeyondThePlatformLimitAreRefusedNotCut) {
  // Each round adds 27 characters, a slash and 26 letters, so the path ends up at least PATH_MAX
  // long and at most 26 characters longer. None of these directories exist.
  std::string deep = dir.path();
  while (deep.size() < PATH_MAX) deep += "/abcdefghijklmnopqrstuvwxyz";
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  EXPECT_EQ(-2771, log.Open(ZrString(deep.c_str()), 0, ZR_LOG_CREATE));
  EXPECT_EQ(-2771, log.Open(ZrString("eventlog"), ZrString((deep + "/base.pdb").c_str()), 0, 0, ZR_LOG_CREATE));
  // The first level is where a path made step by step would begin, so its absence shows that the
  // length was refused before anything was made.
  EXPECT_FALSE(PathExists(dir / "abcdefghijklmnopqrstuvwxyz"));
}

// ---- Reading and scanning across files

TEST_F(ThreeFiles, ReadingForwardGoesThroughTheFilesInOrder) {
  // The setup ends in f2. StartPos therefore has to change the file and not only the position
  // within it.
  EXPECT_EQ(2u, log.GetCurrentFileNumber());
  ASSERT_EQ(0, log.StartPos());
  EXPECT_EQ(0u, log.GetCurrentFileNumber());
  int end = 0;
  EXPECT_EQ(All(), ReadLog(&log, &end));
  EXPECT_EQ(-2772, end);
  // At the end the answer stays -2772 however often it is asked, and a null header is accepted
  // here.
  EXPECT_EQ(-2772, log.ReadEntityHeader(nullptr));
  // The writer went on in the last file.
  EXPECT_EQ(2u, log.GetCurrentFileNumber());
  EXPECT_EQ(0, DumpNumber(log, 7));
  // The reader kept its place at the old end, so it finds just the entity added since. Neither the
  // end of the log nor the dump made it start again.
  EXPECT_EQ((Entities{Numbered(7)}), ReadLog(&log));
}

TEST_F(ThreeFiles, ScansForwardAndBackward) {
  RecordingHandler handler;
  // Handlers are chosen by entity type. The file name entities have no handler here, so the scans
  // pass over them and the handler sees only the numbers.
  ASSERT_EQ(0, log.RegisterScanHandler(kNumberedType, &handler));
  EXPECT_EQ(0, log.Scan(ZrScanFromStart));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), handler.numbers);

  handler.numbers.clear();
  EXPECT_EQ(0, log.Scan(ZrScanFromEnd));
  EXPECT_EQ((std::vector<int32_t>{6, 5, 4, 3, 2, 1}), handler.numbers);
  EXPECT_EQ(0u, log.GetCurrentFileNumber());
  // The start of the log is reported with the same code as its end, so -2772 means that nothing is
  // left in the direction asked for.
  EXPECT_EQ(-2772, log.PreviousEntity());

  // Forward from the current position, which a backward scan left at the
  // start.
  handler.numbers.clear();
  EXPECT_EQ(0, log.Scan(ZrScanForward));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), handler.numbers);

  // Backward from the current position: from the middle of f1.
  ASSERT_EQ(0, log.EndPos());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, log.PreviousEntity());  // 6, 5, f2's name, 4
  handler.numbers.clear();
  // The entity at the current position is handled before the scan steps back, so 4 comes first,
  // followed by 3 and then f0.
  EXPECT_EQ(0, log.Scan(ZrScanBackward));
  EXPECT_EQ((std::vector<int32_t>{4, 3, 2, 1}), handler.numbers);

  // A null handler takes the registration away.
  ASSERT_EQ(0, log.RegisterScanHandler(kNumberedType, nullptr));
  handler.numbers.clear();
  EXPECT_EQ(0, log.Scan(ZrScanFromStart));
  // Entities without a handler are passed over. The scan still runs to the end and gives 0.
  EXPECT_TRUE(handler.numbers.empty());
}

TEST_F(ThreeFiles, HandlerAnswersSteerTheScan) {
  struct Case {
    const char* name;
    ZrLogDestinationScanMode mode;
    // Stands for what a real handler would return for each number. The handler records the number
    // it answers for too, so a scan stopped at 3 leaves 1, 2, 3.
    std::function<int(int32_t)> answer;
    int result;
    std::vector<int32_t> numbers;
  } cases[] = {
      // A negative answer stops the scan with it; -2772 stops it as a
      // normal end.
      {"stop forward", ZrScanFromStart, [](int32_t n) { return n == 3 ? -5 : 0; }, -5, {1, 2, 3}},
      {"end forward", ZrScanFromStart, [](int32_t n) { return n == 4 ? -2772 : 0; }, 0, {1, 2, 3, 4}},
      {"stop backward", ZrScanFromEnd, [](int32_t n) { return n == 4 ? -7 : 0; }, -7, {6, 5, 4}},
      // Positive answers go on; the end of the log gives 0.
      {"positive", ZrScanFromStart, [](int32_t) { return 5; }, 0, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHandler handler;
    handler.answer = c.answer;
    // Replaces the handler of the previous round, which was destroyed when that round ended. The
    // registration therefore has to come before the scan in each round.
    log.RegisterScanHandler(kNumberedType, &handler);
    EXPECT_EQ(c.result, log.Scan(c.mode));
    EXPECT_EQ(c.numbers, handler.numbers);
  }
}

// The handler for every other type meets the entities of the types that
// have no handler of their own, in both directions and when pulling, but
// never the file name entity that starts each file.
TEST_F(ThreeFiles, AHandlerForEveryOtherTypeTakesWhatNoOtherHandlerTakes) {
  RecordingHandler others;
  ASSERT_EQ(0, log.RegisterScanHandler(ZR_SCAN_ANY_OTHER_TYPE, &others));
  EXPECT_EQ(0, log.Scan(ZrScanFromStart));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), others.numbers);
  EXPECT_EQ(std::vector<uint32_t>(6, kNumberedType), others.types);
  others.numbers.clear();
  EXPECT_EQ(0, log.Scan(ZrScanFromEnd));
  EXPECT_EQ((std::vector<int32_t>{6, 5, 4, 3, 2, 1}), others.numbers);
  others.numbers.clear();
  others.answer = [](int32_t n) { return n == 3 ? 0 : 2; };
  ASSERT_EQ(0, log.StartPos());
  uint32_t distance = 0, position = 0;
  EXPECT_EQ(0, log.PullNextHandledEntry(distance, position));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), others.numbers);
  // A stop of the handler stops the scan as any handler's does.
  others.numbers.clear();
  others.answer = [](int32_t n) { return n == 2 ? -42 : 0; };
  EXPECT_EQ(-42, log.Scan(ZrScanFromStart));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), others.numbers);

  // A type's own handler comes first.
  RecordingHandler own;
  ASSERT_EQ(0, log.RegisterScanHandler(kNumberedType, &own));
  others.numbers.clear();
  EXPECT_EQ(0, log.Scan(ZrScanFromStart));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), own.numbers);
  EXPECT_TRUE(others.numbers.empty());

  // Without either the entities are passed over.
  ASSERT_EQ(0, log.RegisterScanHandler(kNumberedType, nullptr));
  ASSERT_EQ(0, log.RegisterScanHandler(ZR_SCAN_ANY_OTHER_TYPE, nullptr));
  EXPECT_EQ(0, log.Scan(ZrScanFromStart));
  EXPECT_TRUE(others.numbers.empty());
}

TEST_F(ThreeFiles, PullingStopsAtTheFirstEntityTakenWithZero) {
  RecordingHandler handler;
  // Pulling reads the answers differently from Scan: 0 means the entity was taken and ends the
  // call, while a positive answer means it was not taken and the pull goes on. So 1, 2 and 3 are
  // offered and passed, and 4 ends it.
  handler.answer = [](int32_t n) { return n == 4 ? 0 : 3; };
  log.RegisterScanHandler(kNumberedType, &handler);
  ASSERT_EQ(0, log.StartPos());
  // Both start at a value other than the expected distance of 0, so an output that is never set
  // would fail the checks.
  uint32_t distance = 99, position = 99;
  EXPECT_EQ(0, log.PullNextHandledEntry(distance, position));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), handler.numbers);
  EXPECT_EQ(1u, log.GetCurrentFileNumber());
  // The reader stands behind entity 4, at the writer's end of f1.
  EXPECT_EQ(0u, distance);
  EXPECT_GT(position, 16u);
  // Then on to the end of the log: 0, with the position there.
  handler.answer = [](int32_t) { return 3; };
  // With no entity taken, the call runs to the end of the log. Its 0 looks the same as that for a
  // taken entity, so a caller has to tell the two apart by what its handler has seen.
  EXPECT_EQ(0, log.PullNextHandledEntry(distance, position));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), handler.numbers);
  EXPECT_EQ(0u, distance);
  // A negative answer is handed back.
  handler.answer = [](int32_t) { return -9; };
  // The reader stands at the end of the log. Without going back to the start, no entity would be
  // offered and the negative answer would never be given.
  ASSERT_EQ(0, log.StartPos());
  EXPECT_EQ(-9, log.PullNextHandledEntry(distance, position));
}

TEST_F(ThreeFiles, PullingFlagAndCleanness) {
  EXPECT_EQ(0, log.IsClean());
  EXPECT_EQ(0, log.StartPulling());
  // The flag can be set only once and cleared only once. StartPulling and StopPulling have to come
  // in pairs, and the surplus call is refused with -2998.
  EXPECT_EQ(-2998, log.StartPulling());
  EXPECT_EQ(0, log.StopPulling());
  EXPECT_EQ(-2998, log.StopPulling());
  // Closing and opening again does not make the object clean.
  EXPECT_EQ(0, log.Close());
  EXPECT_EQ(0, log.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
  // The dumps of the setup were made through this object, and it keeps that knowledge across Close
  // and Open. A new object on the same files starts clean, as shown below.
  EXPECT_EQ(0, log.IsClean());
  ZrFileLog fresh(ZrFileLog::kDefaultMaxSize);
  EXPECT_EQ(1, fresh.IsClean());
  // Opened at file 1, the log is read from there on: f0 is left out, while f2 still follows f1.
  EXPECT_EQ(0, fresh.Open(ZrString(directory.c_str()), 1, ZR_LOG_READ));
  EXPECT_EQ(Entities({FileNameOf(FileOf(directory, 1)), Numbered(3), Numbered(4),
                      FileNameOf(FileOf(directory, 2)), Numbered(5), Numbered(6)}),
            ReadLog(&fresh));
  EXPECT_EQ(1, fresh.IsClean());
}

TEST_F(ThreeFiles, EndPosFindsTheLastFileAndPreviousEntityCrossesBack) {
  EXPECT_EQ(0, log.Close());
  ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
  // The reader was opened at f0 and has not seen the other files, so EndPos has to find the last
  // one by itself.
  ASSERT_EQ(0, reader.EndPos());
  EXPECT_EQ(2u, reader.GetCurrentFileNumber());
  EXPECT_EQ(2u, reader.GetLastFileNumber());
  std::vector<uint32_t> types;
  zr_log_entity_header_t header;
  for (int i = 0; i < 4; ++i) {
    // PreviousEntity only moves the position, and reading the header does not undo that. The two
    // can therefore alternate without losing an entity, even where the step leads from f2 into f1.
    ASSERT_EQ(0, reader.PreviousEntity());
    ASSERT_EQ(0, reader.ReadEntityHeader(&header));
    types.push_back(header.entityType);
  }
  // 6, 5, the file name of f2, then 4 from f1.
  EXPECT_EQ((std::vector<uint32_t>{7, 7, 3, 7}), types);
  EXPECT_EQ(1u, reader.GetCurrentFileNumber());
  // The header read last in the loop belongs to this entity, and the reader stands at its content.
  // The content can only be restored from there, directly after the header.
  EXPECT_EQ(Numbered(4), RestoreSeen(header.entityType, &reader));
}

TEST_F(ThreeFiles, AFileThatCannotBeOpenedEndsTheReadingInThePreviousOne) {
  EXPECT_EQ(0, log.Close());
  // Another writer holds f1, so a writer cannot take it over.
  ZrFileLog holder(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(0, holder.Open(ZrString(directory.c_str()), 1, ZR_LOG_WRITE));
  ZrFileLog writer(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(0, writer.Open(ZrString(directory.c_str()), 0, ZR_LOG_WRITE));
  ASSERT_EQ(0, writer.StartPos());
  int end = 0;
  // The reading ends after f0 with the code of a normal end, although f1 and f2 exist. A caller
  // cannot tell from -2772 that later files were left out.
  EXPECT_EQ((Entities{FileNameOf(FileOf(directory, 0)), Numbered(1), Numbered(2)}), ReadLog(&writer, &end));
  EXPECT_EQ(-2772, end);
  // Back on f0, at its end, and still writing there.
  EXPECT_EQ(0u, writer.GetCurrentFileNumber());
  EXPECT_EQ(0, DumpNumber(writer, 9));
  EXPECT_EQ(0, writer.Close());
  EXPECT_EQ((Entities{FileNameOf(FileOf(directory, 0)), Numbered(1), Numbered(2), Numbered(9)}),
            ReadLogFile(FileOf(directory, 0)));
}

// A process killed while it made the log's next file leaves that file
// shorter than a file header: it holds nothing. For a reader the log ends
// before it; a writer makes it again. (A reader's walk past the previous
// file failed with -2770 and was left without a file, and a backward scan
// and an open of the last file failed with it: a restore from such a
// backup could not begin.)
// A walk back stops at an entity it cannot step over, as a walk forward
// stops at a damaged entity: the walk back from f1 over a trailer that a
// damage made larger than its position went on in f0 and passed over the
// rest of f1 as if it had reached the file's first entity, and the scan
// answered 0.
TEST_F(ThreeFiles, AWalkBackStopsAtADamagedTrailer) {
  EXPECT_EQ(0, log.Close());
  // f1: the file name entity, 3, 4; the trailer is the last word of 3.
  const std::string f1 = FileOf(directory, 1);
  std::fstream bytes(f1, std::ios::in | std::ios::out | std::ios::binary);
  auto word = [&bytes](uint32_t at) {
    unsigned char image[4] = {};
    bytes.seekg(at);
    bytes.read(reinterpret_cast<char*>(image), 4);
    return static_cast<uint32_t>(image[0] | image[1] << 8 | image[2] << 16 | image[3] << 24);
  };
  const uint32_t third = 16 + word(16 + 8);
  bytes.seekp(third + word(third + 8) - 4);
  bytes.write("\xff\xff\xff\x7f", 4);
  bytes.close();
  struct Case {
    ZrLogDestinationScanMode mode;
    std::vector<int32_t> numbers;
  } cases[] = {{ZrScanFromStart, {1, 2}}, {ZrScanFromEnd, {6, 5, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
    ASSERT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
    RecordingHandler handler;
    reader.RegisterScanHandler(kNumberedType, &handler);
    EXPECT_EQ(-2777, reader.Scan(c.mode));
    EXPECT_EQ(c.numbers, handler.numbers);
  }
}

// Entities that overlap: in f2 entity 5 becomes one of a type without a
// class, as long as 5 and 6 together, so that it ends where 6 ends. A walk
// back over 6 lands on 5, which its handler passes over to the end of 6; the
// walk back from there led to 6 and to 5 again, for ever. It stops at 5 now.
TEST_F(ThreeFiles, AWalkBackThatLeadsIntoTheEntityHandledStops) {
  EXPECT_EQ(0, log.Close());
  const std::string f2 = FileOf(directory, 2);
  std::fstream bytes(f2, std::ios::in | std::ios::out | std::ios::binary);
  auto word = [&bytes](uint32_t at) {
    unsigned char image[4] = {};
    bytes.seekg(at);
    bytes.read(reinterpret_cast<char*>(image), 4);
    return static_cast<uint32_t>(image[0] | image[1] << 8 | image[2] << 16 | image[3] << 24);
  };
  auto put = [&bytes](uint32_t at, uint32_t value) {
    const unsigned char image[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    bytes.seekp(at);
    bytes.write(reinterpret_cast<const char*>(image), 4);
  };
  const uint32_t fifth = 16 + word(16 + 8);
  const uint32_t length = word(fifth + 8);
  put(fifth + 4, 0x4242);
  put(fifth + 8, length + word(fifth + length + 8));
  bytes.close();

  // Passes the entities it takes over; a handler that is called without end
  // stops the scan.
  struct Passing : ZrLogDestinationScanHandler {
    int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) override {
      positions.push_back(header.position);
      if (positions.size() > 8) return -99;
      const int skipped = destination->Skip();
      return skipped < 0 ? skipped : 0;
    }
    std::vector<uint32_t> positions;
  };
  ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
  RecordingHandler numbered;
  Passing others;
  reader.RegisterScanHandler(kNumberedType, &numbered);
  reader.RegisterScanHandler(ZR_SCAN_ANY_OTHER_TYPE, &others);
  EXPECT_EQ(-2777, reader.Scan(ZrScanFromEnd));
  EXPECT_EQ(std::vector<int32_t>{6}, numbered.numbers);
  EXPECT_EQ(std::vector<uint32_t>{fifth}, others.positions);
  // Forward the long entity is passed over whole.
  numbered.numbers.clear();
  others.positions.clear();
  EXPECT_EQ(0, reader.Scan(ZrScanFromStart));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), numbered.numbers);
  EXPECT_EQ(std::vector<uint32_t>{fifth}, others.positions);
}

// The last file as a killed writer may leave it: open for writing, its
// header's end past what reached the file. A reader's walk back started at
// the header's end, found no trailer there and passed over the whole file.
TEST_F(ThreeFiles, AHeaderAheadOfItsDataIsReadBackWhole) {
  EXPECT_EQ(0, log.Close());
  const std::string f2 = FileOf(directory, 2);
  struct stat status;
  ASSERT_EQ(0, stat(f2.c_str(), &status));
  const uint32_t ahead = static_cast<uint32_t>(status.st_size) + 40;
  {
    std::fstream bytes(f2, std::ios::in | std::ios::out | std::ios::binary);
    const unsigned char words[8] = {static_cast<unsigned char>(ahead), static_cast<unsigned char>(ahead >> 8),
                                    static_cast<unsigned char>(ahead >> 16), static_cast<unsigned char>(ahead >> 24),
                                    0, 0, 0, 0};
    bytes.seekp(8);
    bytes.write(reinterpret_cast<const char*>(words), 8);
  }
  ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
  RecordingHandler handler;
  reader.RegisterScanHandler(kNumberedType, &handler);
  EXPECT_EQ(0, reader.Scan(ZrScanFromEnd));
  EXPECT_EQ((std::vector<int32_t>{6, 5, 4, 3, 2, 1}), handler.numbers);
  handler.numbers.clear();
  EXPECT_EQ(0, reader.Scan(ZrScanFromStart));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), handler.numbers);
}

TEST_F(ThreeFiles, ANextFileShorterThanItsHeaderEndsTheLogForAReader) {
  EXPECT_EQ(0, log.Close());
  const Entities firstTwo{FileNameOf(FileOf(directory, 0)), Numbered(1), Numbered(2),
                          FileNameOf(FileOf(directory, 1)), Numbered(3), Numbered(4)};
  for (const off_t length : {off_t{0}, off_t{7}}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(0, truncate(FileOf(directory, 2).c_str(), length));
    ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
    ASSERT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
    int end = 0;
    EXPECT_EQ(firstTwo, ReadLog(&reader, &end));
    EXPECT_EQ(-2772, end);
    EXPECT_EQ(1u, reader.GetCurrentFileNumber());
    zr_log_entity_header_t header;
    EXPECT_EQ(-2772, reader.ReadEntityHeader(&header));
    RecordingHandler handler;
    reader.RegisterScanHandler(kNumberedType, &handler);
    EXPECT_EQ(0, reader.Scan(ZrScanFromEnd));
    EXPECT_EQ((std::vector<int32_t>{4, 3, 2, 1}), handler.numbers);
    ZrFileLog last(ZrFileLog::kDefaultMaxSize);
    EXPECT_EQ(0, last.Open(ZrString("logs"), ZrString(dir.path().c_str()), 0, ZrFileLog::kLastFile, ZR_LOG_READ));
    EXPECT_EQ(1u, last.GetCurrentFileNumber());
  }
  ZrFileLog writer(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(380, writer.Open(ZrString("logs"), ZrString(dir.path().c_str()), 0, ZrFileLog::kLastFile, ZR_LOG_WRITE));
  EXPECT_EQ(2u, writer.GetCurrentFileNumber());
  ASSERT_EQ(0, DumpNumber(writer, 7));
  EXPECT_EQ(0, writer.Close());
  ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
  Entities all = firstTwo;
  all.push_back(FileNameOf(FileOf(directory, 2)));
  all.push_back(Numbered(7));
  EXPECT_EQ(all, ReadLog(&reader));
}

TEST_F(FileLogTest, OperationsThatNeedAnOpenFile) {
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  ZrString oldName, newName;
  uint32_t number = 5;
  // Two codes tell the cases apart: switching, deleting and truncating without a log are refused
  // as wrong use with -2998, while positioning, reading and dumping report with -2773 that no file
  // is open.
  EXPECT_EQ(-2998, log.SwitchMedium(oldName, newName, number));
  EXPECT_EQ(-2998, log.Delete());
  EXPECT_EQ(-2998, log.Truncate());
  EXPECT_EQ(-2773, log.StartPos());
  EXPECT_EQ(-2773, log.EndPos());
  EXPECT_EQ(-2773, log.ReadEntityHeader(nullptr));
  EXPECT_EQ(-2773, DumpNumber(log, 1));
  // Purging is no error without a log; there is simply nothing to remove.
  EXPECT_EQ(0, log.Purge(3));
  // The path is relative on purpose. A log that was never opened has no directory, so a file made
  // by mistake would appear in the working directory.
  EXPECT_FALSE(PathExists("f0000000.zrd"));
  // Opened once, the log finds its first file again after a close.
  ASSERT_EQ(380, log.Open(ZrString((dir / "later").c_str()), 0, ZR_LOG_CREATE));
  ASSERT_EQ(0, log.Close());
  // There is no Open in between: the log remembers its directory and first file and opens it again
  // for this call. Before the first Open the same call gave -2773.
  EXPECT_EQ(0, log.StartPos());
  EXPECT_EQ((Entities{FileNameOf(dir / "later/f0000000.zrd")}), ReadLog(&log));
}

// ---- The size limit

TEST_F(FileLogTest, ADumpBeyondTheMaximumSizeFailsAndTheLogStaysOnItsFile) {
  // Room for the file name entity and a few numbers below size - 256.
  ZrFileLog log(256 + 16 + 200);
  ASSERT_EQ(380, log.Open(ZrString((dir / "small").c_str()), 0, ZR_LOG_CREATE));
  int dumped = 0;
  int result = 0;
  while ((result = DumpNumber(log, dumped + 1)) == 0) ++dumped;
  // The loop ends with the first dump that is refused. At least two dumps must have gone well, or
  // the limit would have been met before any useful content.
  EXPECT_EQ(-2775, result);
  EXPECT_GE(dumped, 2);
  EXPECT_EQ(-2775, DumpNumber(log, 99));
  // A full file does not lead to the next one. The log changes files only when SwitchMedium is
  // called, so the caller has to act on -2775.
  EXPECT_EQ(0u, log.GetCurrentFileNumber());
  EXPECT_FALSE(PathExists(dir / "small/f0000001.zrd"));
  ASSERT_EQ(0, log.StartPos());
  // The refused dumps must leave no partial entity behind: the file holds its name and exactly the
  // numbers that were accepted, and then ends normally.
  Entities expected{FileNameOf(dir / "small/f0000000.zrd")};
  for (int i = 1; i <= dumped; ++i) expected.push_back(Numbered(i));
  int end = 0;
  EXPECT_EQ(expected, ReadLog(&log, &end));
  EXPECT_EQ(-2772, end);
  uint32_t size = 0;
  EXPECT_EQ(0, log.GetSize(size));
  // The limit is 256 + 16 + 200 = 472 bytes for the whole file, including the file name entity.
  EXPECT_LE(size, 256u + 16 + 200);
}

// ---- Truncation and deletion

TEST_F(ThreeFiles, TruncateStartsAgainWithFileZero) {
  // Turned on after the files were made and before the truncation, to show that the setting
  // outlives the file it was made for.
  log.SetUseTimestamps();
  ASSERT_EQ(380, log.Truncate());
  EXPECT_EQ(0u, log.GetCurrentFileNumber());
  ASSERT_EQ(0, DumpNumber(log, 10));
  ASSERT_EQ(0, DumpNumber(log, 11));
  // Looked at after the two dumps, so files that writing had brought back would be found as well.
  // Number 3 was never made and must not appear either.
  for (int number = 1; number <= 3; ++number) EXPECT_FALSE(PathExists(FileOf(directory, number))) << number;
  RecordingHandler handler;
  log.RegisterScanHandler(kNumberedType, &handler);
  ASSERT_EQ(0, log.StartPos());
  EXPECT_EQ(0, log.Scan(ZrScanForward));
  EXPECT_EQ((std::vector<int32_t>{10, 11}), handler.numbers);
  // The time stamps go on after the truncation.
  ASSERT_EQ(0, log.StartPos());
  zr_log_entity_header_t header;
  ASSERT_EQ(0, log.ReadEntityHeader(&header));
  EXPECT_TRUE(header.timeStamp.IsNull());  // the file name entity comes before the setting
  // Passes over the content of the file name entity, so the next header is that of number 10. It
  // was written after the truncation and does carry a time.
  ASSERT_EQ(0, log.Skip());
  ASSERT_EQ(0, log.ReadEntityHeader(&header));
  EXPECT_FALSE(header.timeStamp.IsNull());
}

TEST_F(ThreeFiles, DeleteNeedsAClosedLogAndRemovesEverything) {
  // Refused while the log is open, and the loop below makes sure that no file was removed before
  // the refusal.
  EXPECT_EQ(-2998, log.Delete());
  for (int number = 0; number <= 2; ++number) EXPECT_TRUE(PathExists(FileOf(directory, number)));
  EXPECT_EQ(0, log.Close());
  // The log still knows its directory after closing, and this call needs that. It removes the
  // files and then the directory itself.
  EXPECT_EQ(0, log.Delete());
  EXPECT_FALSE(PathExists(directory));
  // Nothing is open any more: the readers say so.
  uint32_t size = 7;
  // The size is set to 0 even though the call fails; the 7 before it makes that visible. Closing
  // and flushing a closed log, by contrast, give 0.
  EXPECT_EQ(-2773, log.GetSize(size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0, log.Close());
  EXPECT_EQ(0, log.Flush());
}

TEST_F(ThreeFiles, AForeignFileKeepsTheDirectoryAndTruncationGoesOn) {
  std::ofstream(directory + "notes.txt") << "kept";
  // The foreign file keeps the directory from being removed. That must not end the truncation: the
  // log's own files go, f0 is made again and the answer is 380 as usual.
  EXPECT_EQ(380, log.Truncate());
  EXPECT_TRUE(PathExists(directory + "notes.txt"));
  EXPECT_TRUE(PathExists(FileOf(directory, 0)));
  EXPECT_FALSE(PathExists(FileOf(directory, 1)));
}

// ---- Damaged ends

TEST_F(FileLogTest, AnEventLogCutInsideItsLastEntityReopensWithANotice) {
  const std::string path = dir / "base.pdb";
  const std::string file = dir / "eventlog/base.pdb/f0000000.zrd";
  {
    // The inner block ends the life of this log, and with it the hold on the file, before the file
    // is cut and opened again.
    ZrFileLog log(ZrFileLog::kDefaultMaxSize);
    ASSERT_EQ(380, log.Open(ZrString("eventlog"), ZrString(path.c_str()), 0, 0, ZR_LOG_CREATE));
    ASSERT_EQ(0, DumpNumber(log, 1));
    ASSERT_EQ(0, DumpNumber(log, 2));
  }
  struct stat status;
  ASSERT_EQ(0, stat(file.c_str(), &status));
  // Taking 5 bytes off the end leaves entity 2 incomplete, while entity 1 before it stays whole.
  ASSERT_EQ(0, truncate(file.c_str(), status.st_size - 5));

  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  // The code 381 sets this opening apart from a new file with 380 and an undamaged one with 0. The
  // log can be written at once.
  EXPECT_EQ(381, log.Open(ZrString("eventlog"), ZrString(path.c_str()), 0, 0, ZR_LOG_CREATE));
  ASSERT_EQ(0, DumpNumber(log, 3));
  ASSERT_EQ(0, log.StartPos());
  // The incomplete entity 2 is gone and a text message with code -2777 stands in its place, so a
  // later reader can see where entries were lost. New entries follow after it.
  EXPECT_EQ((Entities{FileNameOf(file), Numbered(1), {14, "possible loss of eventlog entries", -2777}, Numbered(3)}),
            ReadLog(&log));
}

// A log other than an event log whose last entity its end cuts short (its
// process ended in the middle of writing it): readers get the good part;
// a writer cuts the entity from the file and goes on there. So it does with
// a last entity whose CRC fails behind the end its header records (a page
// that a power loss lost of a group never synced); the same damage in
// front of that end is still refused for writing. (The writer refused the
// cut entity, -2772, and with it the open of the database whose backup or
// replica log it was.)
TEST_F(FileLogTest, OtherLogsCutAnEntityTheirEndCutShortForWriting) {
  const std::string directory = dir / "replica/";
  const std::string file = directory + "f0000000.zrd";
  {
    ZrFileLog log(ZrFileLog::kDefaultMaxSize);
    ASSERT_EQ(380, log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE));
    ASSERT_EQ(0, DumpNumber(log, 1));
  }
  struct stat status;
  ASSERT_EQ(0, stat(file.c_str(), &status));
  const off_t whole = status.st_size;
  ASSERT_EQ(0, truncate(file.c_str(), whole - 5));
  {
    ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
    EXPECT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
    EXPECT_EQ((Entities{FileNameOf(file)}), ReadLog(&reader));
  }
  {
    ZrFileLog writer(ZrFileLog::kDefaultMaxSize);
    EXPECT_EQ(381, writer.Open(ZrString(directory.c_str()), 0, ZR_LOG_WRITE));
    ASSERT_EQ(0, stat(file.c_str(), &status));
    EXPECT_LT(status.st_size, whole - 5);
    ASSERT_EQ(0, DumpNumber(writer, 2));
  }
  ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
  EXPECT_EQ(0, reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
  EXPECT_EQ((Entities{FileNameOf(file), Numbered(2)}), ReadLog(&reader));
  // A last entity whose bytes are all there but whose CRC fails, in a file
  // left open for writing: behind the recorded end it is cut, in front of
  // it (a header that names an end past the file's) it is refused.
  ASSERT_EQ(0, stat(file.c_str(), &status));
  const off_t good = status.st_size;
  const auto damage = [&](uint32_t recordedEnd) {
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(good - 6);
    bytes.put('\x5a');
    // The header as a writer leaves it: open, at the end given.
    const char words[8] = {static_cast<char>(recordedEnd & 0xFF), static_cast<char>((recordedEnd >> 8) & 0xFF),
                           static_cast<char>((recordedEnd >> 16) & 0xFF), static_cast<char>(recordedEnd >> 24),
                           0, 0, 0, 0};
    bytes.seekp(8);
    bytes.write(words, 8);
  };
  damage(16);
  {
    ZrFileLog cutting(ZrFileLog::kDefaultMaxSize);
    EXPECT_EQ(381, cutting.Open(ZrString(directory.c_str()), 0, ZR_LOG_WRITE));
    ASSERT_EQ(0, DumpNumber(cutting, 3));
  }
  {
    ZrFileLog after(ZrFileLog::kDefaultMaxSize);
    EXPECT_EQ(0, after.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ));
    EXPECT_EQ((Entities{FileNameOf(file), Numbered(3)}), ReadLog(&after));
  }
  ASSERT_EQ(0, stat(file.c_str(), &status));
  ASSERT_EQ(good, status.st_size);
  damage(static_cast<uint32_t>(good) + 100);
  ZrFileLog refused(ZrFileLog::kDefaultMaxSize);
  EXPECT_EQ(-2777, refused.Open(ZrString(directory.c_str()), 0, ZR_LOG_WRITE));
}

// ---- Codes

TEST(FileLogCodes, MapErrCodes) {
  // Codes from 0 upwards and the log's own codes from -400 downwards pass unchanged. Of the
  // others, -386 becomes the end of the log, -385 to -381 become damage, and -350, -305 and -302
  // have codes of their own. What remains becomes -2770: -399 is mapped, while its neighbour -400
  // is not.
  const struct {
    int code, mapped;
  } cases[] = {
      {0, 0},        {380, 380},    {381, 381},    {7, 7},        {-400, -400},  {-401, -401},
      {-2999, -2999}, {-386, -2772}, {-385, -2777}, {-384, -2777}, {-383, -2777}, {-382, -2777},
      {-381, -2777}, {-380, -2770}, {-387, -2770}, {-350, -2775}, {-305, -2773}, {-302, -2774},
      {-301, -2770}, {-326, -2770}, {-1, -2770},   {-399, -2770},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mapped, ZrFileLog::MapErrCodes(c.code)) << c.code;
}

TEST(FileLogCodes, MappingIsTracedForDebugListenersOnly) {
  {
    DumperTraces traces(8);
    EXPECT_EQ(-2775, ZrFileLog::MapErrCodes(-350));
    // This code passes unchanged, so it must not be traced. The count of one text below belongs to
    // -350 alone.
    EXPECT_EQ(-401, ZrFileLog::MapErrCodes(-401));
    ASSERT_EQ(1u, traces.texts.size());
    EXPECT_TRUE(traces.Heard("ZrFileLog::MapErrCodes mapped -350 to -2775"));
  }
  // The debug listener went away with its block. Only a listener for errors is left, and the same
  // mapping must not reach it.
  DumperTraces errors(1);
  ZrFileLog::MapErrCodes(-350);
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(FileLogTest, OpeningIsTracedForInformationListeners) {
  DumperTraces traces(4);
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(380, log.Open(ZrString((dir / "t").c_str()), 0, ZR_LOG_CREATE));
  // The result is part of the text, so the trace can only be written after the file has been
  // opened.
  EXPECT_TRUE(traces.Heard("ZrFileLog opening: " + dir / "t/f0000000.zrd" + " --> 380"));
}

// ---- The configured size

TEST(FileLogConfiguration, MaximumFileSizeSections) {
  struct Case {
    const char* name;
    // The most specific section wins, from the empty name over "fileLogs", "databases\fileLogs"
    // and the database to the single log of that database. Each case sets the winner of the case
    // before together with the next stronger one. A value for "replica" does not count for
    // "eventlog".
    std::vector<std::pair<std::string, std::string>> settings;  // section, value
    // 0x16000000 applies when no section matches. The upper limit 0x7FFF0000 is 2147418112:
    // exactly that value is kept, and one more is cut down to it. The setting -1 ends at the limit
    // too, not at a small size.
    uint32_t size;
  } cases[] = {
      {"none", {}, 0x16000000},
      {"top", {{"", "1000"}}, 1000},
      {"fileLogs", {{"", "1000"}, {"fileLogs", "2000"}}, 2000},
      {"databases", {{"fileLogs", "2000"}, {"databases\\fileLogs", "3000"}}, 3000},
      {"database", {{"databases\\fileLogs", "3000"}, {"databases\\base", "4000"}}, 4000},
      {"log", {{"databases\\base", "4000"}, {"databases\\base\\fileLogs\\eventlog", "5000"}}, 5000},
      {"other log", {{"databases\\base\\fileLogs\\replica", "5000"}}, 0x16000000},
      {"capped", {{"", "4000000000"}}, 0x7FFF0000},
      {"negative", {{"", "-1"}}, 0x7FFF0000},
      {"limit", {{"", "2147418112"}}, 0x7FFF0000},
      {"above", {{"", "2147418113"}}, 0x7FFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestConfig config;
    for (const auto& setting : c.settings) config.Set(setting.first, "maximumFileSize", setting.second);
    // Declared after the configuration it points to, so it is destroyed first. The settings have
    // to be complete before ConfigureFileLog reads them.
    PublishedConfig published(&config);
    // 17 is a size that no case expects, so a configuration that left the constructor's value in
    // place would be noticed.
    ZrFileLog log(17);
    EXPECT_EQ(0, log.ConfigureFileLog(ZrString("eventlog"), ZrString("base")));
    EXPECT_EQ(c.size, log.GetMaxSize());
  }
  // No configuration is published here. That is no failure: the answer is 0 and the default size
  // is taken.
  ZrFileLog unconfigured(17);
  EXPECT_EQ(0, unconfigured.ConfigureFileLog(ZrString("eventlog"), ZrString("base")));
  EXPECT_EQ(0x16000000u, unconfigured.GetMaxSize());
}

// ---- Sharing and the storage library's events

TEST_F(FileLogTest, ASynchronisedDestinationSerialisesItsWriters) {
  // The plain pointer is kept because the log is opened through ZrFileLog itself. After that the
  // test goes through the wrapper alone, as the writers must for their dumps to be serialised.
  auto* inner = new ZrFileLog(ZrFileLog::kDefaultMaxSize);
  ZrSynchronizedLogDestination log(inner);
  ASSERT_EQ(380, inner->Open(ZrString((dir / "shared").c_str()), 0, ZR_LOG_CREATE));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&log, t] {
      // The numbers do not overlap: thread 0 writes 0 to 49, thread 1 writes 100 to 149, and so
      // on. The answers are not checked here, but a failed dump would be missing from the count
      // below.
      for (int i = 0; i < 50; ++i) DumpNumber(log, t * 100 + i);
    });
  // The scan may begin only when all writers are done. The threads also refer to the wrapper,
  // which has to outlive them.
  for (std::thread& writer : writers) writer.join();
  RecordingHandler handler;
  ASSERT_EQ(0, log.RegisterScanHandler(kNumberedType, &handler));
  EXPECT_EQ(0, log.Scan(ZrScanFromStart));
  // Four threads with 50 numbers each make 200. Only the count is compared, since the order
  // depends on how the threads ran.
  EXPECT_EQ(200u, handler.numbers.size());
  EXPECT_EQ(ZR_LOG_CREATE, log.GetOpenMode());
  EXPECT_EQ(0, log.IsClean());
}

TEST_F(FileLogTest, StorageEventsDumpIntoAFileLog) {
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  ASSERT_EQ(380, log.Open(ZrString((dir / "events").c_str()), 0, ZR_LOG_CREATE));
  // The event writes itself as a text message entity of type 14 with its text and code. The notice
  // about a damaged end has the same type, so both are read back in the same way.
  ZrTextMessageEvent event(ZrString("repaired a node"), 5);
  EXPECT_EQ(0, event.Dump(&log));
  ASSERT_EQ(0, log.StartPos());
  EXPECT_EQ((Entities{FileNameOf(dir / "events/f0000000.zrd"), {14, "repaired a node", 5}}), ReadLog(&log));
}
