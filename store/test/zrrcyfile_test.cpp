// The recovery file object: the bytes it writes, what its open answers for
// each kind of file, growth, the scan of every record kind, and creating,
// configuring, copying and deleting it in place and through a link file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bkserrcodes.h"
#include "port/bksport.h"
#include "rcytest.h"
#include "storetest.h"
#include "tempdir.h"
#include "vio.h"
#include "zrevent.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"

namespace {

// kLater is one second after kModified and equal to it otherwise. The two can therefore be told
// apart by their seconds, 10 and 11, which is what the expected text "stamp(10,11)" relies on.
const TbStamp kCreated{2026, 1, 2, 3, 4, 5};
const TbStamp kModified{2026, 6, 7, 8, 9, 10};
const TbStamp kLater{2026, 6, 7, 8, 9, 11};
// The recording handler prints identifiers in decimal, so 0x9009 appears as 36873 and 0x8008 as
// 32776 in the expected call lists.
const uint32_t kFirstId = 0x9009;
const uint32_t kSecondId = 0x8008;

// The length is passed explicitly because most small values contain zero bytes, at which a string
// built from a plain char pointer would end.
std::string Word(uint32_t value) {
  unsigned char image[4];
  RcyPutWord(image, value);
  return std::string(reinterpret_cast<char*>(image), 4);
}

// Sums a whole string in one call. To get the value of a checksum that runs over several parts,
// the tests join those parts first and pass the result.
uint32_t Crc(const std::string& bytes) {
  return CalcCheckSum(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), nullptr);
}

// A one-phase entry of one file's runs, as the file holds it.
std::string OnePhaseBytes(uint32_t number, const TestRuns& runs) {
  std::string start = Word(RCY_TAG_START) + Word(number) + Word(kFirstId) + Word(static_cast<uint32_t>(runs.runs.size())) +
                      Word(runs.highest + 1);
  std::string redo;
  for (const ZrRecoveryRun& run : runs.runs) redo += Word(run.first);
  for (const ZrRecoveryRun& run : runs.runs) redo += Word(run.count);
  for (const std::string& contents : runs.contents) redo += contents;
  return start + Word(Crc(start)) + redo + Word(RCY_TAG_ONE_PHASE) + Word(Crc(start + redo + Word(RCY_TAG_ONE_PHASE)));
}

// Keeps the text of each event it is notified of, in order of arrival, so that a test can check
// both how many messages were sent and their exact wording.
class TraceListener : public ZrEventListener {
 public:
  int Notify(const ZrEvent* event) override {
    texts.push_back(event->GetMessageText());
    return 0;
  }
  std::vector<std::string> texts;
};

class RcyFile : public ::testing::Test {
 protected:
  void TearDown() override {
    ZrEventMessageDispatcher::SetDispatcher(nullptr);
    bksport::ClearFaults();
  }

  std::string Dir() const { return dir_ / "recovery"; }
  std::string FilePath() const { return Dir() + "/data0000.rcy"; }

  std::unique_ptr<ZrRecoveryFile> Make(uint32_t files = 1, uint32_t cluster = 512, const std::string& directory = "",
                                       const TbStamp& modified = kModified) {
    uint32_t ids[] = {kFirstId, kSecondId};
    uint32_t clusters[] = {cluster, cluster};
    return std::make_unique<ZrRecoveryFile>(directory.empty() ? Dir().c_str() : directory.c_str(), 0, files, ids,
                                            clusters, kCreated, modified);
  }
  std::unique_ptr<ZrRecoveryFile> Created(uint32_t files = 1, uint32_t cluster = 512, uint32_t threshold = 0) {
    auto file = Make(files, cluster);
    EXPECT_EQ(file->Create(10, 0, "", threshold, 1024, 0), 0);
    return file;
  }
  RcyHeader HeaderOnDisk() {
    std::string bytes = ReadFile(FilePath());
    RcyHeader header{};
    EXPECT_EQ(RcyDecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), header), 0);
    return header;
  }
  // A file that a failed move left closed refuses an entry, and opened
  // again it is whole: redirected or not, with `initialKB` as its initial
  // size and an empty body.
  std::unique_ptr<ZrRecoveryFile> ExpectClosedThenWhole(ZrRecoveryFile& file, int redirected, uint32_t initialKB) {
    EXPECT_FALSE(file.IsOpen());
    TestRuns runs;
    runs.Add(3, 1, 'a');
    EXPECT_EQ(file.OnePhaseTransaction(1, ListOf(runs)), ERR_ZR_ILLEGAL_CALL);
    file.Close();
    auto again = Make();
    EXPECT_EQ(again->Open(kCreated, kModified, 0), 0);
    EXPECT_EQ(again->IsRedirected(), redirected);
    uint32_t initial = 0, maximum, actual, threshold, memory;
    uint16_t include;
    EXPECT_EQ(again->GetConfiguration(initial, maximum, actual, nullptr, nullptr, threshold, memory, include), 0);
    EXPECT_EQ(initial, initialKB);
    return again;
  }
  TraceListener* Listen() {
    ZrEventMessageDispatcher::SetDispatcher(&dispatcher_);
    auto* listener = new TraceListener;
    EXPECT_EQ(dispatcher_.RegisterListener(3, 0x1000A, listener), 0);
    return listener;
  }

  // The reconfigurations that make a new file: moves to another place, back
  // and from one place to another, and a file made anew below its maximum
  // in the recovery directory and elsewhere.
  struct Reconfiguration {
    const char* what;
    bool startRedirected;
    std::string to;
    uint32_t initialKB;
    uint32_t maximumKB;
    int redirected;  // afterwards, when the call succeeded
  };
  std::string Elsewhere() const { return dir_ / "elsewhere"; }
  std::string Other() const { return dir_ / "other"; }
  std::vector<Reconfiguration> Reconfigurations() const {
    return {{"to another place", false, Elsewhere(), 12, 0, 1},
            {"back to the recovery directory", true, "", 12, 0, 0},
            {"from one place to another", true, Other(), 12, 0, 1},
            {"made anew below its maximum", false, "", 8, 12, 0},
            {"made anew below its maximum elsewhere", true, Elsewhere(), 8, 12, 1}};
  }
  // A file created anew where `c` starts, with the places "elsewhere" and
  // "other" empty beside it.
  std::unique_ptr<ZrRecoveryFile> CreatedFor(const Reconfiguration& c) {
    std::filesystem::remove_all(Dir());
    for (const std::string& place : {Elsewhere(), Other()}) {
      std::filesystem::remove_all(place);
      std::filesystem::create_directory(place);
    }
    auto file = Make();
    EXPECT_EQ(file->Create(16, 0, c.startRedirected ? Elsewhere().c_str() : "", 2, 100, 0), 0);
    return file;
  }

  TempDir dir_;
  ZrEventMessageDispatcher dispatcher_;
};

TEST_F(RcyFile, ANewFileIsItsHeaderAnEndMarkerAndZeros) {
  auto file = Created();
  std::string bytes = ReadFile(FilePath());
  // The 10 KB asked for are rounded up to whole pages of 4 KB, which makes 12 KB. The header keeps
  // both numbers, the wish as initialKB and the result as actualKB.
  ASSERT_EQ(bytes.size(), 12u * 1024);
  RcyHeader header = HeaderOnDisk();
  EXPECT_EQ(header.initialKB, 10u);
  EXPECT_EQ(header.actualKB, 12u);
  EXPECT_EQ(header.maximumKB, 0u);
  EXPECT_EQ(header.memoryThresholdKB, 1024u);
  EXPECT_EQ(header.fileCount, 1u);
  EXPECT_EQ(header.identifiers[0], kFirstId);
  EXPECT_EQ(header.clusterSizes[0], 512u);
  EXPECT_TRUE(header.created == kCreated);
  EXPECT_TRUE(header.modified == kModified);
  // The body starts at byte 128, right behind the header. An empty body is an end marker there,
  // and the position of that marker is where the first entry will go.
  EXPECT_EQ(bytes.substr(128, 4), Word(RCY_TAG_END));
  EXPECT_EQ(bytes.substr(132), std::string(12 * 1024 - 132, '\0'));
  // Starts at 1 so that the 0 expected below proves that CheckState has set it; the next test
  // starts from 0 for the same reason.
  int hasEntries = 1;
  uint32_t files = 0;
  EXPECT_EQ(file->CheckState(hasEntries, files), 0);
  EXPECT_EQ(hasEntries, 0);
  EXPECT_EQ(files, 1u);
  // A second file of the same name is refused.
  EXPECT_EQ(Make()->Create(10, 0, "", 0, 0, 0), ERR_RCY_EXISTS);
}

TEST_F(RcyFile, AOnePhaseEntryForOneFile) {
  auto file = Created();
  TestRuns runs;
  runs.Add(5, 2, 'a');
  ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(runs), 0), 0);
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  // Words of the start record: tag, transaction number, file identifier, number of runs, and one
  // more than the highest block. The run covers blocks 5 and 6, so the last word is 7. With its
  // checksum the record takes 6 x 4 = 24 bytes.
  std::string start = Word(RCY_TAG_START) + Word(1) + Word(kFirstId) + Word(1) + Word(7);
  // A run is its first block, its count and its contents. The test data moves on one letter with
  // each block, hence 512 times 'a' and then 512 times 'b'.
  std::string redo = Word(5) + Word(2) + std::string(512, 'a') + std::string(512, 'b');
  // The entry's checksum runs on from the start record's over the redo data
  // and the commit tag.
  std::string entry = start + Word(Crc(start)) + redo + Word(RCY_TAG_ONE_PHASE);
  // The checksum word stored at the end of the start record is not itself part of the sum: the sum
  // goes from the start record's five words straight to the redo data.
  entry += Word(Crc(start + redo + Word(RCY_TAG_ONE_PHASE)));
  ASSERT_EQ(entry.size(), 24u + 8 + 1024 + 8);
  std::string bytes = ReadFile(FilePath());
  EXPECT_EQ(bytes.substr(128, entry.size()), entry);
  EXPECT_EQ(bytes.substr(128 + entry.size(), 4), Word(RCY_TAG_END));
  int hasEntries = 0;
  uint32_t files = 0;
  file->CheckState(hasEntries, files);
  EXPECT_EQ(hasEntries, 1);
}

// An entry of more runs than fill a page with their block numbers: the
// numbers, then the counts, then the contents, and one checksum running
// over them all.
TEST_F(RcyFile, AnEntryOfManyRunsListsTheirNumbersAndCountsInOrder) {
  auto file = Created(1, 64);
  TestRuns runs;
  const uint32_t kRuns = 1500;
  // First blocks lie 3 apart and runs are 1 or 2 blocks long: 2, then 5 and 6, then 8. The gap
  // between neighbours keeps them separate runs. 1500 block numbers take 6000 bytes, more than a
  // page of 4096.
  for (uint32_t r = 0; r < kRuns; ++r) runs.Add(3 * r + 2, 1 + r % 2, static_cast<char>('a' + r % 20), 64);
  // The entry comes to 24 + 12,000 + 2250 x 64 + 8 = 156,032 bytes, far beyond the 12 KB of the
  // new file, so the space is made before the entry is logged.
  ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(runs), 1), 0);
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  std::string start = Word(RCY_TAG_START) + Word(1) + Word(kFirstId) + Word(kRuns) + Word(runs.highest + 1);
  std::string redo;
  for (const ZrRecoveryRun& run : runs.runs) redo += Word(run.first);
  for (const ZrRecoveryRun& run : runs.runs) redo += Word(run.count);
  for (const std::string& contents : runs.contents) redo += contents;
  std::string entry = start + Word(Crc(start)) + redo + Word(RCY_TAG_ONE_PHASE);
  entry += Word(Crc(start + redo + Word(RCY_TAG_ONE_PHASE)));
  std::string bytes = ReadFile(FilePath());
  // Guards the comparisons below, which would run past the end of a file that is too short. The
  // entry is compared as a truth value, so a mismatch does not print all of its bytes.
  ASSERT_GE(bytes.size(), 128 + entry.size() + 4);
  EXPECT_TRUE(bytes.compare(128, entry.size(), entry) == 0);
  EXPECT_EQ(bytes.substr(128 + entry.size(), 4), Word(RCY_TAG_END));
}

TEST_F(RcyFile, ATwoFileStartRecordIs36Bytes) {
  auto file = Created(2);
  // Stays empty on purpose. A covered file without changes still has its three words in the start
  // record, with 0 runs and 1 as the bound, but adds nothing to the redo data.
  TestRuns first;
  TestRuns second;
  second.Add(3, 1, 'x');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(first, second)), 0);
  std::string start = Word(RCY_TAG_START) + Word(1) + Word(kFirstId) + Word(0) + Word(1) + Word(kSecondId) + Word(1) +
                      Word(4);
  std::string rest = Word(3) + Word(1) + std::string(512, 'x') + Word(RCY_TAG_ONE_PHASE);
  // Eight words and the checksum: 9 x 4 = 36. Each further file adds three words, 12 bytes, to the
  // 24 of a one-file record.
  ASSERT_EQ((start + Word(Crc(start))).size(), 36u);
  std::string entry = start + Word(Crc(start)) + rest + Word(Crc(start + rest));
  EXPECT_EQ(ReadFile(FilePath()).substr(128, entry.size() + 4), entry + Word(RCY_TAG_END));
}

TEST_F(RcyFile, AnEndMarkerAtPageByte4094IsSplitTwoAndTwo) {
  // Blocks of 2 bytes: 24 + 8 + 2 x 1,963 + 8 bytes end the entry at 4,094.
  auto file = Created(1, 2);
  TestRuns runs;
  runs.Add(1, 1963, 'a', 2);
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  std::string bytes = ReadFile(FilePath());
  // With the 128 bytes of the header the entry ends at 128 + 24 + 8 + 3926 + 8 = 4094. The marker
  // covers bytes 4094 to 4097, and the page boundary at 4096 cuts it in the middle, so it takes
  // both pages to write it.
  EXPECT_EQ(bytes.substr(4094, 4), Word(RCY_TAG_END));
  EXPECT_EQ(bytes.substr(4098, 4), std::string(4, '\0'));
  // The next entry starts where the marker stood.
  TestRuns more;
  more.Add(9, 1, 'z', 2);
  ASSERT_EQ(file->OnePhaseTransaction(2, ListOf(more)), 0);
  bytes = ReadFile(FilePath());
  // The start tag is split over the two pages just as the marker was, and must replace both halves
  // of it. The new entry is 42 bytes long, which puts the next marker at 4136.
  EXPECT_EQ(bytes.substr(4094, 4), Word(RCY_TAG_START));
  EXPECT_EQ(bytes.substr(4094 + 24 + 8 + 2 + 8, 4), Word(RCY_TAG_END));
}

TEST_F(RcyFile, AnEntrysFirstPageIsWrittenLast) {
  auto file = Created();
  TestRuns small;
  small.Add(1, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(small)), 0);
  // An entry over three pages: the last two go first, the first page last;
  // when that write fails, the old end marker still ends the body.
  TestRuns big;
  // The small entry takes 24 + 8 + 512 + 8 = 552 bytes, so this one starts at 128 + 552 = 680 in
  // the first page. Its 16 blocks carry it on to byte 8912, in the third page.
  big.Add(2, 16, 'b');
  long writes = bksport::CallCount(bksport::Call::kWrite);
  // The third write from here is the one of the first page, which would have replaced the end
  // marker at 680. Up to that write nothing in the file leads to the new pages.
  bksport::FailCall(bksport::Call::kWrite, 3, EIO);
  EXPECT_LT(file->OnePhaseTransaction(2, ListOf(big)), 0);
  bksport::ClearFaults();
  EXPECT_EQ(bksport::CallCount(bksport::Call::kWrite) - writes, 3);
  file->Close();
  auto again = Make();
  // The small entry has survived the failed write, so the file still asks for recovery. The scan
  // hands out that entry and ends at 680, without a trace of the second one.
  ASSERT_EQ(again->Open(kCreated, kModified, 1), ERR_FT_RECOVERY_REQUIRED);
  RecordingHandler handler;
  ASSERT_EQ(again->Scan(&handler), 0);
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"start(1,1)", "file(36873,1,2)", "startsums(ok)",
                                                     "redo(36873,1,1)", "commit1(ok)", "end(680)"}));
}

TEST_F(RcyFile, TheWholePagesOfALargeEntryGoInWritesOf1024Pages) {
  // Runs of one block of 512 bytes, each behind its run header: the head
  // page, the whole pages and the last page. On a write-through file every
  // write is a synchronous one.
  struct Case {
    uint32_t runs;
    long writes;
  };
  const Case cases[] = {
      {1200, 3},  // 151 whole pages, the last, the head
      {9000, 4},  // 1141 whole pages: 1024 and 117, the last, the head
  };
  for (const Case& c : cases) {
    // Every round uses the same file name, and Create refuses a name that is taken, so the
    // previous round's directory has to go first.
    std::filesystem::remove_all(Dir());
    auto file = Created();
    TestRuns big;
    // Every second block is left out, so neighbouring runs never touch and each stays a run of its
    // own.
    for (uint32_t run = 0; run < c.runs; ++run) big.Add(2 + 2 * run, 1, static_cast<char>('a' + run % 26));
    // The counter is a running total. It is read after Created(), so the writes that made the file
    // are not counted against the entry.
    long writes = bksport::CallCount(bksport::Call::kWrite);
    ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(big)), 0);
    EXPECT_EQ(bksport::CallCount(bksport::Call::kWrite) - writes, c.writes) << c.runs;
    file->Close();
    auto again = Make();
    ASSERT_EQ(again->Open(kCreated, kModified, 1), ERR_FT_RECOVERY_REQUIRED);
    RecordingHandler handler;
    ASSERT_EQ(again->Scan(&handler), 0);
    // The handler gets one piece of redo data for each run, in the order logged. Equality with the
    // test's own contents shows that no page was lost or swapped where one write ends and the next
    // begins.
    EXPECT_EQ(handler.redo, big.contents) << c.runs;
    EXPECT_EQ(handler.calls.back().substr(0, 4), "end(") << c.runs;
  }
}

// Entries of many sizes in a row, ending anywhere in their last page, on
// the page after their first one or further on, some with a split end
// marker: the body is every entry's bytes back to back, the end marker,
// and zeros up to the file's end, whatever the pages held before; the
// same with the pages written past the page cache (read back through it),
// every other entry so, and after a consistency point that emptied the
// body, where the scan finds the entries written since.
TEST_F(RcyFile, ARowOfEntriesLeavesTheirBytesBackToBackAndZerosBehind) {
  enum Direct { kNever, kAlways, kEveryOther };
  for (Direct direct : {kNever, kAlways, kEveryOther}) {
    std::filesystem::remove_all(Dir());
    auto file = Created(1, 2);
    for (int pass = 0; pass < 2; ++pass) {
      std::string body;
      std::vector<std::string> calls;
      const uint32_t first = 1 + 60 * pass;
      for (uint32_t number = first; number < first + 60; ++number) {
        TestRuns runs;
        const uint32_t count = 1 + number % 4;
        for (uint32_t r = 0; r < count; ++r)
          runs.Add(1 + 5000 * r, 1 + (number * 997 + r * 331) % (number % 3 == 0 ? 4000 : 900),
                   static_cast<char>('a' + (number + r) % 26), 2);
        file->SetDirectPages(direct == kAlways || (direct == kEveryOther && number % 2 == 0));
        ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(runs), 1), 0) << number;
        ASSERT_EQ(file->OnePhaseTransaction(number, ListOf(runs)), 0) << number;
        body += OnePhaseBytes(number, runs);
        std::string bytes = ReadFile(FilePath());
        ASSERT_GE(bytes.size(), 128 + body.size() + 4) << number;
        ASSERT_EQ(bytes.substr(128, body.size()), body) << direct << " " << number;
        ASSERT_EQ(bytes.substr(128 + body.size(), 4), Word(RCY_TAG_END)) << direct << " " << number;
        // Behind the end marker zeros, to the end of the file before any
        // consistency point, to the end of the marker's page after one.
        const size_t end = 132 + body.size();
        const size_t zeros = pass == 0 ? bytes.size() - end : (RCY_PAGE_SIZE - end % RCY_PAGE_SIZE) % RCY_PAGE_SIZE;
        ASSERT_EQ(bytes.substr(end, zeros), std::string(zeros, '\0')) << direct << " " << number;
        calls.push_back("start(" + std::to_string(number) + ",1)");
      }
      EXPECT_GT(body.size(), 30u * RCY_PAGE_SIZE);
      RecordingHandler handler;
      handler.blockSize = 2;
      ASSERT_EQ(file->SeekBegin(), 0);
      ASSERT_EQ(file->Scan(&handler), 0);
      std::vector<std::string> starts;
      for (const std::string& call : handler.calls)
        if (call.rfind("start(", 0) == 0) starts.push_back(call);
      EXPECT_EQ(starts, calls) << direct;
      EXPECT_EQ(handler.calls.back(), "end(" + std::to_string(128 + body.size()) + ")") << direct;
      ASSERT_EQ(file->ConsistencyPoint(first + 59), 0);
    }
  }
}

// A run whose contents start on a page boundary behind the entry's first
// page goes to the file as whole pages straight from the run: its bytes and
// the entry's checksum are those of any other run.
TEST_F(RcyFile, ARunStartingOnAPageGoesWholeToTheFileUnderTheSameChecksum) {
  auto file = Created(1, 2);
  // 128 + 24 + 16 + 2 x 4,012 = 8,192: the second run starts page 2.
  TestRuns runs;
  runs.Add(1, 4012, 'a', 2).Add(6000, 5000, 'k', 2);
  ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(runs), 1), 0);
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  std::string entry = OnePhaseBytes(1, runs);
  std::string bytes = ReadFile(FilePath());
  EXPECT_EQ(bytes.substr(128, entry.size()), entry);
  EXPECT_EQ(bytes.substr(128 + entry.size(), 4), Word(RCY_TAG_END));
  file->Close();
  auto again = Make(1, 2);
  ASSERT_EQ(again->Open(kCreated, kModified, 1), ERR_FT_RECOVERY_REQUIRED);
  RecordingHandler handler;
  handler.blockSize = 2;
  ASSERT_EQ(again->Scan(&handler), 0);
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"start(1,1)", "file(36873,2,11000)", "startsums(ok)",
                                                     "redo(36873,1,4012)", "redo(36873,6000,5000)", "commit1(ok)",
                                                     "end(" + std::to_string(128 + entry.size()) + ")"}));
}

TEST_F(RcyFile, NumbersAndLengthsOfEntries) {
  auto file = Created();
  TestRuns runs;
  runs.Add(1, 1, 'a');
  FileTransactionList list = ListOf(runs);
  // The first number need not be 1. After that a number must be higher than the last one logged,
  // with 1 as the exception.
  EXPECT_EQ(file->OnePhaseTransaction(5, list), 0);
  EXPECT_EQ(file->OnePhaseTransaction(5, list), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(file->OnePhaseTransaction(4, list), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(file->OnePhaseTransaction(1, list), 0);  // 1 starts again
  unsigned char data[6] = {};
  // Number 2 would be in order after 1, so it is the length that is refused: 6 bytes are not
  // accepted, while the 8 bytes in the scan test below are.
  EXPECT_EQ(file->TwoPhaseTransaction(2, list, 6, data), ERR_ZR_INVALID_PARAMETER);
  TestRuns none;
  EXPECT_EQ(file->VerifySpaceOnePhase(ListOf(none), 1), WARN_RCY_NOTHING);
  EXPECT_EQ(file->OnePhaseTransaction(2, ListOf(runs, none)), ERR_ZR_INVALID_PARAMETER);  // two lists, one file
  // Never opened or created, so each call that would write to the body is refused.
  ZrRecoveryFile closed(Dir().c_str(), 0, 1, &kFirstId, nullptr, kCreated, kModified);
  EXPECT_EQ(closed.OnePhaseTransaction(1, list), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(closed.Flush(), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(closed.ConsistencyPoint(0), ERR_ZR_ILLEGAL_CALL);
}

TEST_F(RcyFile, ConsistencyPointsEmptyOrAppend) {
  auto file = Created();
  TestRuns runs;
  runs.Add(1, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  ASSERT_EQ(file->OnePhaseTransaction(2, ListOf(runs)), 0);
  EXPECT_FALSE(file->IsBodyEmpty());
  // Another number than the last one logged appends its record.
  ASSERT_EQ(file->ConsistencyPoint(7), 0);
  std::string bytes = ReadFile(FilePath());
  // One entry of a single block takes 552 bytes. Two of them put the consistency record at 128 +
  // 1104 = 1232.
  size_t entry = 24 + 8 + 512 + 8;
  std::string record = Word(RCY_TAG_CONSISTENCY) + Word(7);
  record += Word(Crc(record));
  EXPECT_EQ(bytes.substr(128 + 2 * entry, 16), record + Word(RCY_TAG_END));
  // The last number logged empties the body.
  ASSERT_EQ(file->ConsistencyPoint(2), 0);
  EXPECT_TRUE(file->IsBodyEmpty());
  bytes = ReadFile(FilePath());
  EXPECT_EQ(bytes.substr(128, 4), Word(RCY_TAG_END));
  EXPECT_EQ(bytes.substr(132, 4096 - 132), std::string(4096 - 132, '\0'));
  ASSERT_EQ(file->OnePhaseTransaction(3, ListOf(runs)), 0);
  // 0 empties the body whatever the last number was, here 3.
  ASSERT_EQ(file->ConsistencyPoint(0), 0);
  EXPECT_TRUE(file->IsBodyEmpty());
}

TEST_F(RcyFile, GrowthInAdvance) {
  // Blocks of 8 bytes. The first entry (48 bytes) puts the position at 176;
  // each next entry takes 40 bytes beside its blocks.
  struct Case {
    uint32_t blocks;
    uint32_t expectedKB;
  };
  const Case cases[] = {
      {10469, 140},  // ends 70 KB beyond 12 KB: the least step of 128 KB
      {27109, 216},  // ends 200 KB beyond: the need and 4 KB
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto file = Make(1, 8, dir / "recovery");
    ASSERT_EQ(file->Create(10, 0, "", 0, 0, 0), 0);
    TestRuns first;
    first.Add(1, 1, 'a', 8);
    ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(first)), 0);
    TestRuns big;
    big.Add(1, c.blocks, 'b', 8);
    EXPECT_EQ(file->VerifySpaceOnePhase(ListOf(big), 0), ERR_RCY_SPACE);  // not without leave to grow
    const std::string before = ReadFile(dir / "recovery/data0000.rcy");
    ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(big), 1), 0);
    // The growth keeps the body behind the header and reads back as zeros.
    const std::string grown = ReadFile(dir / "recovery/data0000.rcy");
    ASSERT_EQ(grown.size(), c.expectedKB * 1024u);
    EXPECT_EQ(grown.substr(RCY_HEADER_SIZE, before.size() - RCY_HEADER_SIZE), before.substr(RCY_HEADER_SIZE));
    EXPECT_EQ(grown.find_first_not_of('\0', before.size()), std::string::npos);
    uint32_t initial, maximum, actual, threshold, memory;
    uint16_t include;
    ASSERT_EQ(file->GetConfiguration(initial, maximum, actual, nullptr, nullptr, threshold, memory, include), 0);
    EXPECT_EQ(actual, c.expectedKB);
    EXPECT_EQ(std::filesystem::file_size(dir / "recovery/data0000.rcy"), c.expectedKB * 1024u);
    ASSERT_EQ(file->OnePhaseTransaction(2, ListOf(big)), 0);
    file->Close();
    RcyHeader header{};
    std::string bytes = ReadFile(dir / "recovery/data0000.rcy");
    ASSERT_EQ(RcyDecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), header), 0);
    EXPECT_EQ(header.actualKB, c.expectedKB);
  }
}

TEST_F(RcyFile, GrowthOfAnEmptyBodyAndTheMaximum) {
  auto file = Make(1, 512);
  ASSERT_EQ(file->Create(10, 100, "", 0, 0, 0), 0);
  TestRuns runs;
  // 128 + 40 + 30 x 512 = 15,528 bytes, against the 12,288 the file has.
  runs.Add(1, 30, 'a');  // 15 KB and more: beyond 12 KB
  ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(runs), 0), 0);  // an empty body may grow
  EXPECT_EQ(std::filesystem::file_size(FilePath()), 76u * 1024);  // at least 64 KB more
  TestRuns huge;
  huge.Add(1, 300, 'b');  // 150 KB: beyond the maximum of 100 KB
  EXPECT_EQ(file->VerifySpaceOnePhase(ListOf(huge), 1), ERR_RCY_SPACE);
  EXPECT_EQ(file->IsAlmostFull(), 0);
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  TestRuns more;
  // 15,528 + 40 + 130 x 512 = 82,128 bytes, beyond the 77,824 of 76 KB. Another 64 KB would make
  // 140, so the maximum of 100 KB limits the growth; the entry still fits.
  more.Add(1, 130, 'c');  // to 80 KB and more: beyond 76 KB
  ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(more), 1), 0);
  EXPECT_EQ(std::filesystem::file_size(FilePath()), 100u * 1024);  // capped at the maximum
  ASSERT_EQ(file->OnePhaseTransaction(2, ListOf(more)), 0);
  // The body now ends at 82,128 bytes, just above 80 KB or 81,920 bytes. Before the two entries
  // the same call answered 0.
  EXPECT_EQ(file->IsAlmostFull(), 1);  // past 80 of 100 KB
}

// Whether an entry could ever be logged: within the maximum, and without
// one within the 32-bit byte range the file may grow to (4,194,300 KB in
// whole pages); the space check of an empty body agrees. The runs' contents
// are never read by either.
TEST_F(RcyFile, AnEntryBeyondWhatTheFileMayGrowToCanNeverBeHeld) {
  struct Case {
    uint32_t maximumKB;
    uint32_t blocks;  // of 512 bytes, one run
    bool held;
  };
  // 128 header bytes, 24 of the start record, 8 of the run's words, 8 of
  // the commit record and the 4-byte end marker beside the blocks.
  const uint64_t range = 4194300ull * 1024;
  const uint32_t most = static_cast<uint32_t>((range - 128 - 24 - 8 - 8 - 4) / 512);
  const Case cases[] = {
      {100, 30, true}, {100, 300, false}, {0, most, true}, {0, most + 1, false}, {0, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximumKB) + " " + std::to_string(c.blocks));
    auto file = Make(1, 512);
    ASSERT_EQ(file->Create(10, c.maximumKB, "", 0, 0, 0), 0);
    ZrRecoveryRun run{1, c.blocks, nullptr};
    FileTransactionList list{};
    list.count = 1;
    list.files[0] = FileTransactionListEntry{&run, 1, c.blocks};
    EXPECT_EQ(file->CanHoldOnePhase(list), c.held);
    // (A held entry near the range would grow the file to 4 GiB here.)
    if (!c.held || c.blocks < 1000) {
      EXPECT_EQ(file->VerifySpaceOnePhase(list, 1), c.held ? 0 : ERR_RCY_SPACE);
    }
    ASSERT_EQ(file->Delete(0), 0);
  }
}

// Entries of each size from 1 to 20 blocks are appended while FitsOnePhase
// says the next one fits (some end a word short of the actual size): each then has room without growth, the file keeps its size,
// and the first one it refuses is refused by a space check that may not
// grow as well.
TEST_F(RcyFile, AnEntryFitsWhenItNeedsNoGrowth) {
  for (uint32_t blocks = 1; blocks <= 20; ++blocks) {
    SCOPED_TRACE(blocks);
    auto file = Make(1, 512);
    ASSERT_EQ(file->Create(10, 0, "", 0, 0, 0), 0);
    const auto size = std::filesystem::file_size(FilePath());
    TestRuns runs;
    runs.Add(1, blocks, 'a');
    uint32_t number = 0;
    while (file->FitsOnePhase(ListOf(runs))) {
      ASSERT_EQ(file->VerifySpaceOnePhase(ListOf(runs), 0), 0) << number;
      ASSERT_EQ(file->OnePhaseTransaction(++number, ListOf(runs)), 0);
    }
    EXPECT_GT(number, 0u);
    EXPECT_EQ(file->VerifySpaceOnePhase(ListOf(runs), 0), ERR_RCY_SPACE);
    EXPECT_EQ(std::filesystem::file_size(FilePath()), size);
    ASSERT_EQ(file->Delete(0), 0);
  }
}

TEST_F(RcyFile, ScanHandsOutEveryRecord) {
  auto file = Created(2);
  TestRuns first;
  first.Add(2, 1, 'a');
  TestRuns second;
  // Two runs, blocks 7 to 8 and block 20. The handler therefore sees 2 runs and the bound 21 for
  // this file, then one redo call for each run.
  second.Add(7, 2, 'p').Add(20, 1, 'q');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(first, second)), 0);
  unsigned char data[8] = {'d', 'a', 't', 'a', 'm', 'o', 'r', 'e'};
  TestRuns empty;
  ASSERT_EQ(file->TwoPhaseTransaction(2, ListOf(first, empty), 8, data), 0);
  ASSERT_EQ(file->TwoPhaseCommit(2), 0);
  // No transaction 3 was prepared; the abort is logged as a record of its own all the same.
  ASSERT_EQ(file->TwoPhaseAbort(3), 0);
  ASSERT_EQ(file->ConsistencyPoint(9), 0);
  file->Close();

  auto again = Make(2);
  ASSERT_EQ(again->Open(kCreated, kModified, 1), ERR_FT_RECOVERY_REQUIRED);
  RecordingHandler handler;
  ASSERT_EQ(again->Scan(&handler), 0);
  // A one-phase commit and a prepare report the result of their checksum in the call itself. The
  // short records (commit of the second phase, abort, consistency point) are handed out first, and
  // their checksum follows as a separate "sums" call. A file without runs gets its "file" call but
  // no redo.
  const std::vector<std::string> expected = {
      "start(1,2)", "file(36873,1,3)", "file(32776,2,21)", "startsums(ok)", "redo(36873,2,1)", "redo(32776,7,2)",
      "redo(32776,20,1)", "commit1(ok)", "start(2,2)", "file(36873,1,3)", "file(32776,0,1)", "startsums(ok)",
      "redo(36873,2,1)", "prepare(ok)", "commit2(2)", "sums(ok)", "abort(3)", "sums(ok)", "cp(9)", "sums(ok)",
  };
  // Keeps the range taken from the calls below inside the vector when the scan has stopped early.
  ASSERT_GE(handler.calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(handler.calls.begin(), handler.calls.begin() + expected.size()), expected);
  EXPECT_EQ(handler.calls.back().substr(0, 4), "end(");
  EXPECT_EQ(handler.redo[1], std::string(512, 'p') + std::string(512, 'q'));
  EXPECT_EQ(handler.prepared, "datamore");
}

TEST_F(RcyFile, ScanReportsDamageAndCutEntries) {
  auto file = Created();
  TestRuns runs;
  runs.Add(3, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  ASSERT_EQ(file->OnePhaseTransaction(2, ListOf(runs)), 0);
  file->Close();
  const size_t entry = 24 + 8 + 512 + 8;
  std::string bytes = ReadFile(FilePath());

  // A byte of the first entry's blocks changed: its commit sums differ.
  std::string damaged = bytes;
  // Bytes 0 to 23 of an entry are its start record and 24 to 31 its run, so byte 40 lies in the
  // block contents. The start record's own checksum still holds, and the damage shows up at the
  // commit.
  damaged[128 + 40] ^= 1;
  WriteFile(FilePath(), damaged);
  {
    auto again = Make();
    ASSERT_EQ(again->Open(kCreated, kModified, 1), ERR_FT_RECOVERY_REQUIRED);
    RecordingHandler handler;
    ASSERT_EQ(again->Scan(&handler), 0);
    ASSERT_GE(handler.calls.size(), 10u);
    // Each entry makes five calls, which puts the commits at 4 and 9. The scan does not stop at a
    // wrong sum: it reports it to the handler and goes on to the next entry.
    EXPECT_EQ(handler.calls[4], "commit1(bad)");
    EXPECT_EQ(handler.calls[9], "commit1(ok)");
  }
  // The last entry cut in its blocks: an unexpected end where it starts.
  std::string cut = bytes;
  // Clears the second entry from its byte 100 to its end, commit record included. The start record
  // and the run before that stay whole, so the scan enters the entry and reads the zeroed contents
  // as blocks.
  std::memset(&cut[128 + entry + 100], 0, entry - 100);
  WriteFile(FilePath(), cut);
  {
    auto again = Make();
    ASSERT_EQ(again->Open(kCreated, kModified, 1), ERR_FT_RECOVERY_REQUIRED);
    RecordingHandler handler;
    EXPECT_EQ(again->Scan(&handler), 0);  // the handler's -2259 is a normal end
    // The position is that of the missing commit tag: 128 + 2 x 552 - 8 = 1224. The end marker at
    // 1232 is still there, but the scan does not skip ahead to look for it.
    EXPECT_EQ(handler.calls.back(), "unexpected(2259," + std::to_string(128 + 2 * entry - 8) + ")");
    handler.calls.clear();
    // The handler decides how the scan ends: -2259 turns into 0, while another answer comes back
    // as the scan's own result. SeekBegin puts the reading position back to the first record for
    // the second pass.
    handler.unexpectedAnswer = -2263;
    ASSERT_EQ(again->SeekBegin(), 0);
    EXPECT_EQ(again->Scan(&handler), -2263);
  }
  // A start record whose run table would reach beyond the actual size is
  // refused with -2253 before anything is read or allocated.
  std::string wide = bytes;
  // 0x10000000 runs at 8 bytes each would need a table of 2 GB. The checksum is made to fit, so it
  // is the size check that refuses the record; the handler has by then seen the start, the file
  // and the good sum.
  std::string start = Word(RCY_TAG_START) + Word(1) + Word(kFirstId) + Word(0x10000000) + Word(4);
  start += Word(Crc(start));
  wide.replace(128, 24, start);
  WriteFile(FilePath(), wide);
  {
    auto again = Make();
    ASSERT_EQ(again->Open(kCreated, kModified, 1), ERR_FT_RECOVERY_REQUIRED);
    RecordingHandler handler;
    EXPECT_EQ(again->Scan(&handler), 0);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"start(1,1)", "file(36873,268435456,4)", "startsums(ok)",
                                                       "unexpected(2253,128)"}));
  }
}

TEST_F(RcyFile, OpenAnswersByTheFileItFinds) {
  struct Case {
    const char* what;
    TbStamp created;
    TbStamp modified;
    int expected;
  };
  // An empty body.
  Created()->Close();
  const Case empty[] = {
      {"matching", kCreated, kModified, 0},
      {"no stamps given", TbStamp{}, TbStamp{}, 0},
      {"other modification stamp", kCreated, kLater, ERR_FT_STAMP},
      {"other creation stamp", kLater, kModified, ERR_FT_CREATION_STAMP},
  };
  // Each case opens through a new object, so an answer cannot depend on the state a previous open
  // left behind.
  for (const Case& c : empty) EXPECT_EQ(Make()->Open(c.created, c.modified, 0), c.expected) << c.what;

  // Only a stamp change in the body: 2602 with either stamp.
  {
    auto file = Make();
    ASSERT_EQ(file->Open(kCreated, kModified, 0), 0);
    // Writes the stamp change into the body and the new stamp into the header. Someone who still
    // has the old stamp and someone who already has the new one both get the warning below instead
    // of a stamp error.
    ASSERT_EQ(file->DbVersionUpdate(kLater), 0);
    EXPECT_EQ(file->DbVersionUpdate(kLater), ERR_ZR_ILLEGAL_CALL);  // the body is no longer empty
    EXPECT_TRUE(HeaderOnDisk().modified == kLater);
  }
  EXPECT_EQ(Make()->Open(kCreated, kModified, 0), WARN_RCY_STAMP_ONLY);
  EXPECT_EQ(Make()->Open(kCreated, kLater, 0), WARN_RCY_STAMP_ONLY);

  std::string bytes = ReadFile(FilePath());
  // Another version, and another magic.
  std::string other = bytes;
  other.replace(4, 4, Word(0x6102));
  // The checksum stands at byte 66 and covers the 66 bytes before it. It is renewed here so that
  // the answer is about the version and not about a broken header.
  other.replace(74 - 8, 4, Word(Crc(other.substr(0, 66))));
  WriteFile(FilePath(), other);
  EXPECT_EQ(Make()->Open(kCreated, kModified, 0), ERR_RCY_VERSION);
  other = bytes;
  other[0] = 0;
  WriteFile(FilePath(), other);
  EXPECT_EQ(Make()->Open(kCreated, kModified, 0), ERR_RCY_INVALID);
  // A file shorter than its header says.
  WriteFile(FilePath(), bytes.substr(0, 8192));
  TraceListener* listener = Listen();
  // kLater is the modification stamp the header holds by now, so the stamps agree and it is the
  // length that makes the file invalid.
  EXPECT_EQ(Make()->Open(kCreated, kLater, 0), ERR_RCY_INVALID);
  ASSERT_EQ(listener->texts.size(), 1u);
  EXPECT_EQ(listener->texts[0],
            "ZrRecoveryFile:HandlePhysicalFileSize UnexpectedFileSize; physical: 8192 actual: 12288.\n");
  std::filesystem::remove(FilePath());
  EXPECT_EQ(Make()->Open(kCreated, kModified, 0), ERR_RCY_MISSING);
}

TEST_F(RcyFile, ALargerFileKeepsItsBody) {
  auto file = Created();
  TestRuns runs;
  runs.Add(3, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  file->Close();
  // 9 KB more than the header's 12 KB: 20 KB in whole pages.
  std::string bytes = ReadFile(FilePath());
  // 12 + 9 = 21 KB is 21,504 bytes, the physical size in the message. The header takes over 20 KB,
  // and the odd 1 KB stays behind the last whole page.
  WriteFile(FilePath(), bytes + std::string(9 * 1024, '\0'));
  TraceListener* listener = Listen();
  auto again = Make();
  EXPECT_EQ(again->Open(kCreated, kModified, 0), ERR_FT_RECOVERY_REQUIRED);  // the entry stays for the replay
  EXPECT_EQ(HeaderOnDisk().actualKB, 20u);
  ASSERT_EQ(listener->texts.size(), 1u);
  EXPECT_EQ(listener->texts[0],
            "ZrRecoveryFile:HandlePhysicalFileSize UnexpectedFileSize; physical: 21504 actual: 12288.\n");
  RecordingHandler handler;
  ASSERT_EQ(again->Scan(&handler), 0);
  ASSERT_GE(handler.calls.size(), 5u);
  EXPECT_EQ(handler.calls[4], "commit1(ok)");
  // Empties the body so that the next open can answer with the warning about the size. With an
  // entry in the body, the need for recovery takes precedence, as the open above shows.
  ASSERT_EQ(again->ConsistencyPoint(0), 0);
  again->Close();
  EXPECT_EQ(Make()->Open(kCreated, kModified, 0), WARN_RCY_LARGER);  // still 1 KB more than 20
}

TEST_F(RcyFile, StampRecords) {
  auto file = Created();
  ASSERT_EQ(file->DbVersionUpdateBit(), 0);
  TestRuns runs;
  runs.Add(3, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  EXPECT_EQ(file->DbVersionUpdateBit(), ERR_ZR_ILLEGAL_CALL);  // after an entry
  // 1 is the last number logged, so the body is emptied and may take a stamp change again. The new
  // record then starts at byte 128.
  ASSERT_EQ(file->ConsistencyPoint(1), 0);
  ASSERT_EQ(file->DbVersionUpdate(kLater), 0);
  // The record is the tag, the old stamp, the new stamp and a checksum over all of these: 4 + 14 +
  // 4 = 22 bytes. The end marker behind it makes the 26 compared below.
  std::string record = Word(RCY_TAG_STAMP);
  unsigned char stamps[14];
  TbPutStamp(stamps, kModified);
  TbPutStamp(stamps + 7, kLater);
  record += std::string(reinterpret_cast<char*>(stamps), 14);
  record += Word(Crc(record));
  EXPECT_EQ(ReadFile(FilePath()).substr(128, 26), record + Word(RCY_TAG_END));
  file->Close();
  auto again = Make();
  ASSERT_EQ(again->Open(kCreated, kModified, 1), WARN_RCY_STAMP_ONLY);
  RecordingHandler handler;
  ASSERT_EQ(again->Scan(&handler), 0);
  EXPECT_EQ(handler.calls[0], "stamp(10,11)");
  EXPECT_EQ(handler.calls[1], "sums(ok)");
}

TEST_F(RcyFile, RedirectedThroughALinkFile) {
  std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  auto file = Make();
  // The subdirectory is named by the initials of the recovery directory's
  // components ("recovery" left out); when taken, a number follows.
  std::string initials;
  // Builds the expected name from the first character of each component, leaving out the root: a
  // parent of /tmp/abc gives "ta". The name depends on where the temporary directory lies and
  // cannot be a constant.
  for (auto& part : std::filesystem::path(Dir()).parent_path()) {
    std::string text = part.string();
    if (text != "/" && !text.empty()) initials += text[0];
  }
  std::filesystem::create_directory(elsewhere + "/" + initials);
  ASSERT_EQ(file->Create(10, 0, elsewhere.c_str(), 3, 64, 1), 0);
  std::string target = elsewhere + "/" + initials + "1";
  EXPECT_TRUE(std::filesystem::exists(target + "/data0000.rcy"));
  std::string link = ReadFile(FilePath());
  ASSERT_EQ(link.size(), 4096u);
  RcyLink decoded{};
  ASSERT_EQ(RcyDecodeLink(reinterpret_cast<const unsigned char*>(link.data()), decoded), 0);
  // The link holds the directory the file was put in, not the path of the file; the object adds
  // the file name itself.
  EXPECT_EQ(std::string(decoded.path), target);
  EXPECT_STREQ(file->FilePath(), (target + "/data0000.rcy").c_str());

  uint32_t initial, maximum, actual, threshold, memory;
  uint16_t include;
  char path[BKS_MAX_PATH];
  char redirection[BKS_MAX_PATH];
  ASSERT_EQ(file->GetConfiguration(initial, maximum, actual, path, redirection, threshold, memory, include), 0);
  // Two different directories come back: the subdirectory that holds the file, and the redirection
  // as the caller gave it.
  EXPECT_EQ(std::string(path), target);
  EXPECT_EQ(std::string(redirection), elsewhere);
  EXPECT_EQ(threshold, 3u);
  EXPECT_EQ(include, 1);
  TestRuns runs;
  runs.Add(3, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  file->Close();

  // Opened through the link; a later modification stamp in the link does
  // not matter, the header's decides.
  auto again = Make();
  EXPECT_EQ(again->Open(kCreated, kModified, 0), ERR_FT_RECOVERY_REQUIRED);
  EXPECT_EQ(again->IsRedirected(), 1);
  ASSERT_EQ(again->ConsistencyPoint(0), 0);
  ASSERT_EQ(again->Delete(1), 0);
  // Deleting through the link removes the link file, the subdirectory made for the target and the
  // recovery directory.
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(Dir()));
}

TEST_F(RcyFile, ALinkPathOf4066CharactersWritesNothing) {
  std::string base = "/";
  while (base.size() < 4066 - 6) base += "abcdefghij/";
  base.resize(4066 - 6);
  auto file = Make();
  // The joined path is at least 4,066 characters.
  EXPECT_EQ(file->Create(10, 0, base.c_str(), 0, 0, 0), ERR_RCY_LINK_TOO_LONG);
  // Create normally makes the recovery directory. Its absence shows that the refusal leaves
  // nothing behind, and the object is not open either.
  EXPECT_FALSE(std::filesystem::exists(Dir()));
  EXPECT_FALSE(file->IsOpen());
}

TEST_F(RcyFile, CreationFailuresAreTraced) {
  TraceListener* listener = Listen();
  std::filesystem::create_directories(Dir());
  // Any file of that name blocks the creation; that these five bytes are no recovery file makes no
  // difference.
  WriteFile(FilePath(), "there");
  EXPECT_EQ(Make()->Create(10, 0, "", 0, 0, 0), ERR_RCY_EXISTS);
  ASSERT_EQ(listener->texts.size(), 1u);
  EXPECT_EQ(listener->texts[0], "ZrRecoveryFile:Create Can not create recovery file\n");
}

TEST_F(RcyFile, ConfigureInPlace) {
  auto file = Created(1, 512, 3);
  EXPECT_EQ(file->Configure(10, 0, "", 3, 1024, 0), WARN_RCY_UNCHANGED);
  // An initial size of 0 and a maximum below the initial size are both refused; a maximum of 0 is
  // accepted.
  EXPECT_EQ(file->Configure(0, 0, "", 3, 1024, 0), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(file->Configure(20, 10, "", 3, 1024, 0), ERR_ZR_INVALID_PARAMETER);
  // Threshold 0 means write-through; the header takes the new values.
  ASSERT_EQ(file->Configure(10, 0, ".", 0, 512, 1), 0);
  RcyHeader header = HeaderOnDisk();
  EXPECT_EQ(header.transactionThreshold, 0u);
  EXPECT_EQ(header.memoryThresholdKB, 512u);
  EXPECT_EQ(header.includeUser, 1u);
  // A larger initial size grows the file.
  ASSERT_EQ(file->Configure(30, 0, "", 0, 512, 1), 0);
  EXPECT_EQ(std::filesystem::file_size(FilePath()), 32u * 1024);
  EXPECT_EQ(HeaderOnDisk().actualKB, 32u);
  // A maximum below the actual size makes the file anew at its initial size.
  ASSERT_EQ(file->Configure(8, 16, "", 0, 512, 1), 0);
  EXPECT_EQ(std::filesystem::file_size(FilePath()), 8u * 1024);
  EXPECT_EQ(HeaderOnDisk().maximumKB, 16u);
  // Not with entries in the body.
  TestRuns runs;
  runs.Add(3, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  EXPECT_EQ(file->Configure(10, 0, "", 0, 512, 1), ERR_ZR_ILLEGAL_CALL);
}

TEST_F(RcyFile, ConfigureToAnotherPlaceAndBack) {
  auto file = Created();
  std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ASSERT_EQ(file->Configure(10, 0, elsewhere.c_str(), 2, 100, 0), 0);
  EXPECT_EQ(file->IsRedirected(), 1);
  // Copied into a string because the object's own path changes when the file moves back; the old
  // one is needed to check that the file there is gone.
  std::string moved = file->FilePath();
  EXPECT_EQ(moved.substr(0, elsewhere.size()), elsewhere);
  EXPECT_TRUE(std::filesystem::exists(moved));
  EXPECT_EQ(std::filesystem::file_size(FilePath()), 4096u);  // the link file took the place
  TestRuns runs;
  runs.Add(3, 1, 'a');
  ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(runs)), 0);
  // Configure is refused while entries are in the body, so the logged transaction has to be
  // cleared before the file can move back.
  ASSERT_EQ(file->ConsistencyPoint(1), 0);

  ASSERT_EQ(file->Configure(12, 0, "", 0, 100, 0), 0);
  EXPECT_EQ(file->IsRedirected(), 0);
  EXPECT_FALSE(std::filesystem::exists(moved));
  // Decoding succeeds at the original path, so the link file has been replaced there by the
  // recovery file itself.
  EXPECT_EQ(HeaderOnDisk().initialKB, 12u);
  file->Close();
  EXPECT_EQ(Make()->Open(kCreated, kModified, 0), 0);
}

// The first page of a moved file, read back after its reopen, carries the
// header that the next entry's first page writes again: a failed read
// leaves the file closed and answers the error, so that no entry can write
// a page without its header.
TEST_F(RcyFile, AMovedFileWhoseFirstPageCannotBeReadIsClosed) {
  std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  struct Case {
    const char* what;
    bool startRedirected;
    const char* to;
  };
  const Case cases[] = {
      {"to another place", false, elsewhere.c_str()},
      {"back to the recovery directory", true, ""},
  };
  auto check = [&](const Case& c) {
    auto file = Make();
    ASSERT_EQ(file->Create(10, 0, c.startRedirected ? elsewhere.c_str() : "", 2, 100, 0), 0);
    // The reopened file's first read is that of its first page.
    bksport::InjectFaultOnFile(bksport::Call::kRead, 1, bksport::Fault::kFail, EIO, "data0000.rcy");
    EXPECT_EQ(file->Configure(12, 0, c.to, 2, 100, 0), BKS_DEVICE_FAILURE);
    bksport::ClearFaults();
    // The file at its new place, with the new values.
    auto again = ExpectClosedThenWhole(*file, c.startRedirected ? 0 : 1, 12);
    ASSERT_EQ(again->Delete(1), 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
    // What a failed case left goes before the next one creates its file.
    std::filesystem::remove_all(Dir());
  }
}

// A move whose new file cannot be made goes back to the old file; when the
// old file's first page cannot be read back either, the file is left
// closed, so that no entry writes that page without its header.
TEST_F(RcyFile, AFailedMoveWhoseOldFirstPageCannotBeReadLeavesTheFileClosed) {
  std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  auto file = Make();
  ASSERT_EQ(file->Create(10, 0, "", 2, 100, 0), 0);
  // The new file's creation reserves its size first: with no room it fails,
  // and the old file is opened again and its first page read.
  bksport::FailCall(bksport::Call::kReserve, 1, ENOSPC);
  bksport::InjectFaultOnFile(bksport::Call::kRead, 1, bksport::Fault::kFail, EIO, "data0000.rcy");
  EXPECT_EQ(file->Configure(12, 0, elsewhere.c_str(), 2, 100, 0), ERR_RCY_SPACE);
  bksport::ClearFaults();
  // The old file, in its place, with its old values.
  ExpectClosedThenWhole(*file, 0, 10);
}

// A reconfiguration that makes a new file (a move to another place or back,
// or a file made anew at a smaller maximum) switches the recovery
// directory's file over in one rename: whichever call fails, the recovery
// directory holds a whole file afterwards, the old one until the switch and
// the new one behind it, and the next open finds it with an empty body.
TEST_F(RcyFile, AReconfigurationFailedAtAnyCallLeavesAWholeFileInPlace) {
  for (const Reconfiguration& c : Reconfigurations()) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(nth));
      auto file = CreatedFor(c);
      const long before = bksport::CallCount(bksport::Call::kAny);
      bksport::FailCall(bksport::Call::kAny, nth, EIO);
      const int answer = file->Configure(c.initialKB, c.maximumKB, c.to.c_str(), 2, 100, 0);
      const long used = bksport::CallCount(bksport::Call::kAny) - before;
      bksport::ClearFaults();
      file->Close();
      auto again = Make();
      // A file that got less than its size may be larger than its header says
      // (2251); its body is empty all the same.
      const int opened = again->Open(kCreated, kModified, 0);
      ASSERT_TRUE(opened == 0 || opened == WARN_RCY_LARGER) << opened << ", configure answered " << answer;
      uint32_t initial = 0, maximum, actual, threshold, memory;
      uint16_t include;
      ASSERT_EQ(again->GetConfiguration(initial, maximum, actual, nullptr, nullptr, threshold, memory, include), 0);
      if (answer >= 0) {
        EXPECT_EQ(again->IsRedirected(), c.redirected);
        EXPECT_EQ(initial, c.initialKB);
      } else {
        EXPECT_TRUE(initial == 16 || initial == c.initialKB) << initial;
      }
      again->Close();
      if (nth > used) {
        EXPECT_GE(answer, 0);
        break;
      }
    }
  }
}

// A reconfiguration makes its new file or link file under the name with
// ".new" and renames it into place, and records a place it leaves (that a
// link file named) under the name with ".old" until that place is gone. A
// crash or a power loss can stop it at any call: the next open removes what
// it made or left, so that no ".new" or ".old" file stays beside the live
// file, no directory elsewhere but the live file's, and the recovery
// directory goes with the file.
TEST_F(RcyFile, TheOpenAfterACrashInAReconfigurationRemovesWhatItMade) {
  // Every file and directory under the test's directory.
  auto listing = [&]() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(dir_ / "")))
      names.push_back(entry.path().string());
    return names;
  };
  for (const bool powerLoss : {false, true}) {
    for (const Reconfiguration& c : Reconfigurations()) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(c.what) + (powerLoss ? ", power lost at call " : ", crash at call ") +
                     std::to_string(nth));
        auto file = CreatedFor(c);
        const long before = bksport::CallCount(bksport::Call::kAny);
        // The call and every one after it do nothing; a power loss also takes
        // back what was not made durable.
        bksport::RecordWrites(powerLoss);
        bksport::InjectFault(bksport::Call::kAny, nth, bksport::Fault::kPowerLoss, 0);
        file->Configure(c.initialKB, c.maximumKB, c.to.c_str(), 2, 100, 0);
        const long used = bksport::CallCount(bksport::Call::kAny) - before;
        file->Close();
        file.reset();
        if (powerLoss) bksport::DropUnsyncedWrites();
        bksport::RecordWrites(false);
        bksport::ClearFaults();
        auto again = Make();
        const int opened = again->Open(kCreated, kModified, 0);
        ASSERT_TRUE(opened == 0 || opened == WARN_RCY_LARGER) << opened;
        const std::string live = again->FilePath();
        const std::string liveDirectory = std::filesystem::path(live).parent_path().string();
        for (const std::string& name : listing()) {
          EXPECT_EQ(name.find(".new"), std::string::npos) << name;
          EXPECT_EQ(name.find(".old"), std::string::npos) << name;
          // Elsewhere only the live file's directory stays.
          for (const std::string& base : {Elsewhere(), Other()})
            if (name.compare(0, base.size() + 1, base + "/") == 0) {
              EXPECT_EQ(name.compare(0, liveDirectory.size(), liveDirectory), 0) << name << " beside " << live;
            }
        }
        // The file goes with its directories, nothing left in them.
        ASSERT_EQ(again->Delete(1), 0);
        EXPECT_FALSE(std::filesystem::exists(Dir()));
        if (nth > used) break;
      }
    }
  }
}

TEST_F(RcyFile, CopyAndDelete) {
  auto file = Created();
  std::string copies = dir_ / "copies/one";
  ASSERT_EQ(file->Copy(copies.c_str()), 0);  // one covered file: the parent is made too
  EXPECT_EQ(ReadFile(copies + "/data0000.rcy"), ReadFile(FilePath()));
  EXPECT_FALSE(file->IsOpen());
  // Copy leaves the object closed, so it is opened again before the next operations.
  ASSERT_EQ(file->Open(kCreated, kModified, 0), 0);
  ASSERT_EQ(file->DeletePhysicalFile(0), 0);
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
  EXPECT_TRUE(std::filesystem::exists(Dir()));
  // DeletePhysicalFile(0) took the file but left its directory. Delete reports the missing file
  // and still clears the directory away, so an error from it does not mean that nothing was done.
  EXPECT_EQ(file->Delete(1), ERR_RCY_MISSING);
  EXPECT_FALSE(std::filesystem::exists(Dir()));  // removed even so
}

TEST_F(RcyFile, HeaderInfoAndClusterSizes) {
  // An identifier of 0 marks a free slot. The file is created for two files of which one is known
  // so far; the other comes in later through AddClusterSize.
  uint32_t ids[] = {kFirstId, 0};
  uint32_t clusters[] = {512, 0};
  ZrRecoveryFile file(Dir().c_str(), 1, 2, ids, clusters, kCreated, kModified);
  ASSERT_EQ(file.Create(10, 0, "", 0, 0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/dict0000.rcy"));
  uint32_t size = 0;
  EXPECT_EQ(file.GetClusterSize(kSecondId, size), ERR_ZR_ILLEGAL_CALL);
  ASSERT_EQ(file.AddClusterSize(kSecondId, 1024), 0);
  // The one free slot went to kSecondId, so a third identifier finds none, although its cluster
  // size is a valid one.
  EXPECT_EQ(file.AddClusterSize(0x7007, 64), ERR_ZR_ILLEGAL_CALL);  // no free slot
  ASSERT_EQ(file.GetClusterSize(kSecondId, size), 0);
  EXPECT_EQ(size, 1024u);
  uint32_t version = 0, files = 0;
  TbStamp created{}, modified{};
  uint32_t gotIds[2], gotClusters[2];
  // The arrays are declared to hold 1 element while the file covers 2, so the call is refused.
  // With room for both, the identifier added later comes back in its slot.
  EXPECT_EQ(file.GetHeaderInfo(version, created, modified, files, 1, gotIds, gotClusters), ERR_ZR_INVALID_PARAMETER);
  ASSERT_EQ(file.GetHeaderInfo(version, created, modified, files, 2, gotIds, gotClusters), 0);
  EXPECT_EQ(version, 0x6103u);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(gotIds[1], kSecondId);
  EXPECT_TRUE(created == kCreated);
}

}  // namespace
