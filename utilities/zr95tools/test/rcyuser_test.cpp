// Tests of the recovery file reader on real recovery files written by the
// storage layer in a temporary directory: the open texts (a redirection to
// a missing file included), the summary with
// one- and two-phase transactions, the printed records with the file mask
// and interest marking, the numbers of decoded records for each cluster
// size, the search behind an end mark, a file cut in the middle of a
// record, a header that names a file twice, user records of an index file,
// and that the file read stays unchanged.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bkserrcodes.h"
#include "port/bksport.h"
#include "rcyformat.h"
#include "rcytest.h"
#include "storetest.h"
#include "tempdir.h"
#include "zrbuf.h"
#include "zrrcyuser.h"

namespace {

const TbStamp kCreated{2026, 1, 2, 3, 4, 5};
const uint32_t kDataId = 0x11;   // a data file
const uint32_t kIndexId = 0x21;  // an index file

class RcyUser : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_ / "recovery"; }
  std::string FilePath() const { return Dir() + "/data0000.rcy"; }

  std::unique_ptr<ZrRecoveryFile> Created() {
    uint32_t ids[] = {kDataId, kIndexId};
    uint32_t clusters[] = {512, 512};
    auto file = std::make_unique<ZrRecoveryFile>(Dir().c_str(), 0, 2, ids, clusters, kCreated, kCreated);
    EXPECT_EQ(file->Create(10, 0, "", 0, 1024, 0), 0);
    return file;
  }

  // Transaction 1 one-phase (data blocks 9..11 and 21, index block 5),
  // 2 two-phase committed, 3 two-phase left open.
  void WriteThree() {
    auto file = Created();
    TestRuns data, index;
    data.Add(9, 3, 'a').Add(21, 1, 'x');
    index.Add(5, 1, 'i');
    ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(data, index)), 0);
    TestRuns second, none;
    second.Add(30, 2, 'p');
    const unsigned char prepared[8] = {'t', 'w', 'o', 0, 0, 0, 0, 0};
    ASSERT_EQ(file->TwoPhaseTransaction(2, ListOf(second, none), 8, prepared), 0);
    ASSERT_EQ(file->TwoPhaseCommit(2), 0);
    TestRuns third;
    third.Add(40, 1, 'q');
    ASSERT_EQ(file->TwoPhaseTransaction(3, ListOf(third, none), 8, prepared), 0);
  }

  std::string Run(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  TempDir dir_;
};

}  // namespace

TEST_F(RcyUser, OpenSummaryAndUnchangedFile) {
  WriteThree();
  const std::string before = ReadFile(FilePath());
  ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
  int opened = 1;
  EXPECT_EQ(Run([&] { opened = user.Open(); }), "file containes redo data\n");
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(user.IsClean(), 0);
  int scanned = -1;
  std::string text = Run([&] { scanned = user.Scan(0, nullptr); });
  EXPECT_EQ(scanned, 0);
  // The two-phase commit ends its transaction: only the third is open.
  EXPECT_EQ(text,
            "transactions started=3 commited=1 aborted=0 uncomplete=1\n"
            "Grow sizes : file 0x00000011=41, file 0x00000021=6\n"
            "Total amount of 4096 bytes to recover\n"
            "Has orderly end of file\n");
  // A statistic object of the caller: the three summary lines only.
  ZrRecoveryFileStatistic statistic(0, &user);
  text = Run([&] { scanned = user.Scan(0, &statistic); });
  EXPECT_EQ(text,
            "transactions started=3 commited=1 aborted=0 uncomplete=1\n"
            "Grow sizes : file 0x00000011=41, file 0x00000021=6\n"
            "Total amount of 4096 bytes to recover\n");
  EXPECT_EQ(statistic.prepares, 2u);
  EXPECT_EQ(statistic.commits, 1u);
  text = Run([&] { EXPECT_EQ(user.Info(), 0); });
  EXPECT_NE(text.find("number of file transactions: 2\n [0] file identifier 0x00000011, cluster size 512\n"
                      " [1] file identifier 0x00000021, cluster size 512\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(ReadFile(FilePath()), before);
}

TEST_F(RcyUser, CleanFile) {
  Created();
  ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
  int opened = -1;
  EXPECT_EQ(Run([&] { opened = user.Open(); }), "file is clean\n");
  EXPECT_GE(opened, 0);
  EXPECT_EQ(user.IsClean(), 1);
  ZrRecoveryFileUser missing(ZrString((dir_ / "none").c_str()), 0, 1);
  EXPECT_EQ(Run([&] { opened = missing.Open(); }), "");
  EXPECT_EQ(opened, ERR_RCY_MISSING);
}

// A link file at the default location names a directory that holds no
// recovery file: the target directory is printed and the miss returned.
TEST_F(RcyUser, RedirectedToAMissingFile) {
  std::filesystem::create_directories(Dir());
  const std::string target = dir_ / "moved";
  std::filesystem::create_directories(target);
  unsigned char link[RCY_LINK_SIZE];
  ASSERT_EQ(RcyEncodeLink(kCreated, kCreated, target.c_str(), link), 0);
  {
    std::ofstream out(FilePath(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(link), sizeof link);
  }
  ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
  int opened = 0;
  EXPECT_EQ(Run([&] { opened = user.Open(); }), "The recovery location is redirected to " + target + "\n");
  EXPECT_EQ(opened, ERR_RCY_MISSING);
}

TEST_F(RcyUser, PrintedRecordsWithMaskAndInterest) {
  WriteThree();
  ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
  Run([&] { user.Open(); });
  // Data file only, decoded, interest 10 to 20: block 8 (3 clusters) is
  // marked, block 20 (1 cluster) is not; the index file's run is counted
  // but not printed.
  ZrRecoveryFilePrintf printer(0, &user, 0, 0x10, 0x1, 10, 20);
  std::string text = Run([&] { EXPECT_EQ(user.Scan(0, &printer), 0); });
  EXPECT_NE(text.find("TransactionStart : 1\n"
                      "FileTransaction : fileId 0x11, entries=2, minimal file size=22\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("data: 8 003 c INTEREST\ndata: 20 001 c\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("fileId 0x21"), std::string::npos);
  EXPECT_NE(text.find("OnePhaseCommit .\n"), std::string::npos);
  EXPECT_NE(text.find("Prepare : 2, two\n"), std::string::npos);
  EXPECT_NE(text.find("Commit : 2\n"), std::string::npos);
  EXPECT_NE(text.find("OrderlyEndOfFile at "), std::string::npos);
  EXPECT_NE(text.find("Total amount of 4096 bytes to recover\n"), std::string::npos);
  // Plain lines, and the interest marking switched off by an end of
  // 0xFFFFFFFF.
  ZrRecoveryFilePrintf plain(0, &user, 0, 0x30, 0, 10, 0xFFFFFFFF);
  text = Run([&] { user.Scan(0, &plain); });
  EXPECT_NE(text.find("RedoData : fileId 0x00000011, blockId 9, length 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RedoData : fileId 0x00000021, blockId 5, length 1\n"), std::string::npos);
  ZrRecoveryFilePrintf off(0, &user, 0, 0x10, 0x9, 10, 0xFFFFFFFF);
  text = Run([&] { user.Scan(0, &off); });
  EXPECT_NE(text.find("data: 0x00000008 003 c\n"), std::string::npos) << text;
}

// The store header of a block file takes max(512, cluster size) bytes, so
// record r of a data file is block r + max(512, size) / size of its redo
// images: the runtime record (record 9, its own number and the user tag,
// version 1) is printed under its number and decoded.
TEST_F(RcyUser, DecodedRecordsAreNumberedPastTheStoreHeaderForEveryClusterSize) {
  for (const uint32_t cluster : {64u, 512u, 1024u, 4096u}) {
    SCOPED_TRACE(cluster);
    const std::string path = dir_ / ("c" + std::to_string(cluster));
    const uint32_t headerClusters = (cluster > 512 ? cluster : 512) / cluster;
    {
      uint32_t ids[] = {kDataId};
      uint32_t clusters[] = {cluster};
      ZrRecoveryFile file(path.c_str(), 0, 1, ids, clusters, kCreated, kCreated);
      ASSERT_EQ(file.Create(10, 0, "", 0, 1024, 0), 0);
      TestRuns data;
      data.Add(9 + headerClusters, 1, '\0', cluster);
      std::string& image = data.contents[0];
      image[0] = 9;      // the record's own number
      image[13] = 0x04;  // a user record
      image[14] = 1;     // runtime record version 1: tid 7, sid 8
      image[16] = 7;
      image[20] = 8;
      ASSERT_EQ(file.OnePhaseTransaction(1, ListOf(data)), 0);
    }
    ZrRecoveryFileUser user(ZrString(path.c_str()), 0, 1);
    Run([&] { user.Open(); });
    ZrRecoveryFilePrintf printer(0, &user, 0, 0x10, 0x1, 0xFFFFFFFF, 0xFFFFFFFF);
    const std::string text = Run([&] { EXPECT_EQ(user.Scan(0, &printer), 0); });
    EXPECT_NE(text.find("\ndata: 9 001 U runtime record, tid 7 sid 8\n"), std::string::npos) << text;
  }
}

TEST_F(RcyUser, ResumeBehindTheEndMark) {
  // An end mark written ahead of transaction 1, whose records follow it
  // unchanged: only the search behind the mark finds them.
  {
    auto file = Created();
    TestRuns data, none;
    data.Add(9, 1, 'a');
    ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(data, none)), 0);
  }
  std::string bytes = ReadFile(FilePath());
  const unsigned char end[4] = {0x01, 0x00, 0x61, 0x00};
  bytes = bytes.substr(0, 128) + std::string(reinterpret_cast<const char*>(end), 4) +
          bytes.substr(128, bytes.size() - 132);
  WriteFile(FilePath(), bytes);
  ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
  Run([&] { user.Open(); });
  ZrRecoveryFilePrintf stop(0, &user, 0, 0x30, 0, 0xFFFFFFFF, 0xFFFFFFFF);
  std::string text = Run([&] { user.Scan(0, &stop); });
  EXPECT_EQ(stop.started, 0u);
  ZrRecoveryFilePrintf search(0xFFFFFFFF, &user, 0, 0x30, 0, 0xFFFFFFFF, 0xFFFFFFFF);
  text = Run([&] { user.Scan(0xFFFFFFFF, &search); });
  EXPECT_NE(text.find("OrderlyEndOfFile at 128 (0x00000080)\nNext Txn at 132 (0x00000084)\n"), std::string::npos) << text;
  EXPECT_EQ(search.started, 1u);
  EXPECT_EQ(search.onePhaseCommits, 1u);
}

TEST_F(RcyUser, FileCutInARecord) {
  WriteThree();
  std::string bytes = ReadFile(FilePath());
  // The body up to the middle of the first transaction's redo data, the
  // rest of the file zero: a record that is not there whole.
  const size_t cut = 128 + 40 + 700;
  for (size_t i = cut; i < bytes.size(); ++i) bytes[i] = 0;
  WriteFile(FilePath(), bytes);
  ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
  Run([&] { user.Open(); });
  ZrRecoveryFilePrintf printer(0, &user, 0, 0x30, 0x3, 0xFFFFFFFF, 0xFFFFFFFF);
  std::string text = Run([&] { user.Scan(0, &printer); });
  EXPECT_EQ(printer.unexpectedEnd, 1) << text;
  EXPECT_NE(text.find("UnexpectedEndOfFile at 0x"), std::string::npos) << text;
}

// The summary, the printed records and the printed records with the search
// behind the end mark of a file of three transactions, and the search of a
// file whose end mark lies ahead of its one transaction, with each call of
// each kind the reader makes failed in turn: a reading that answers success
// prints exactly what the faultless one prints; a failed read is its
// error, never taken for the end of the file. The faultless readings
// first, then each offending "road kind n (answer)". A failed read once
// counted as the file's unexpected end, or behind the end mark as nothing
// more to find, and the reading answered 0.
TEST_F(RcyUser, AReadingWhoseFileCallsFailAnswersTheirErrorOrPrintsTheWholeFile) {
  const struct {
    bksport::Call call;
    const char* name;
  } kinds[] = {{bksport::Call::kOpen, "open"}, {bksport::Call::kClose, "close"}, {bksport::Call::kRead, "read"},
               {bksport::Call::kSeek, "seek"}, {bksport::Call::kLock, "lock"},   {bksport::Call::kQuery, "query"}};
  struct Road {
    const char* name;
    bool printed;
    unsigned long resume;
  };
  std::string text;
  auto sweep = [&](const Road& road) {
    // One reading: its answer and what it printed.
    auto reading = [&](std::string& printed) {
      int answer = 0;
      printed = Run([&] {
        ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
        answer = user.Open();
        if (answer < 0) return;
        ZrRecoveryFilePrintf printer(road.resume, &user, 0, 0x30, 0x3, 0xFFFFFFFF, 0xFFFFFFFF);
        answer = user.Scan(road.resume, road.printed ? &printer : nullptr);
      });
      return answer;
    };
    long start[std::size(kinds)];
    for (size_t k = 0; k < std::size(kinds); ++k) start[k] = bksport::CallCount(kinds[k].call);
    std::string whole;
    const int plain = reading(whole);
    long counts[std::size(kinds)];
    for (size_t k = 0; k < std::size(kinds); ++k) counts[k] = bksport::CallCount(kinds[k].call) - start[k];
    text += std::string(road.name) + " " + std::to_string(plain) + " |";
    for (size_t k = 0; k < std::size(kinds); ++k) {
      for (long n = 1; n <= counts[k]; ++n) {
        bksport::FailCall(kinds[k].call, static_cast<int>(n), EIO);
        std::string printed;
        const int answer = reading(printed);
        bksport::ClearFaults();
        if (answer < 0 || printed == whole) continue;
        text += std::string(" ") + kinds[k].name + " " + std::to_string(n) + " (" + std::to_string(answer) + ")";
      }
    }
    text += " ";
  };
  WriteThree();
  std::string before = ReadFile(FilePath());
  for (const Road& road : {Road{"summary", false, 0}, Road{"records", true, 0}, Road{"search", true, 0xFFFFFFFF}})
    sweep(road);
  EXPECT_EQ(ReadFile(FilePath()), before);
  // An end mark written ahead of transaction 1, whose records follow it
  // unchanged, as in ResumeBehindTheEndMark.
  std::filesystem::remove(FilePath());
  {
    auto file = Created();
    TestRuns data, none;
    data.Add(9, 1, 'a');
    ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(data, none)), 0);
  }
  const unsigned char end[4] = {0x01, 0x00, 0x61, 0x00};
  before = ReadFile(FilePath());
  before = before.substr(0, 128) + std::string(reinterpret_cast<const char*>(end), 4) +
           before.substr(128, before.size() - 132);
  WriteFile(FilePath(), before);
  sweep(Road{"behind the mark", true, 0xFFFFFFFF});
  EXPECT_EQ(ReadFile(FilePath()), before);
  EXPECT_EQ(text, "summary 0 | records 0 | search 0 | behind the mark 0 | ");
}

TEST(RecoveryFileName, DirectoryOrFile) {
  struct Case {
    const char* path;
    int isFile;
    const char* name;
  } cases[] = {
      {"/data/base", 0, "/data/base/recovery"},
      {"/data/base/objects.dat", 1, "/data/base/recovery/objects.dat"},
      {"/data\\base\\objects.dat", 1, "/data/base/recovery/objects.dat"},
  };
  for (const Case& c : cases) {
    ZrString name;
    ZrRecoveryFileUser::RecoveryFileNameEx(ZrString(c.path), name, 0, c.isFile);
    EXPECT_STREQ(name.StrGet(), c.name) << c.path;
  }
}

// A damaged header that names the data file twice, with two cluster sizes:
// the redo image of one 64-byte cluster is dumped and decoded as the 64
// bytes the file holds, whichever entry is the larger, never as 4096 bytes
// of what lies behind it in memory.
TEST_F(RcyUser, AFileNamedTwiceInTheHeaderIsReadNoLongerThanItsImage) {
  std::string dump;
  for (int line = 0; line < 4; ++line) {
    for (int i = 0; i < 16; ++i) dump += "7a ";
    dump += "  " + std::string(16, 'z') + " \n";
  }
  for (const bool smallFirst : {false, true}) {
    SCOPED_TRACE(smallFirst);
    const std::string path = dir_ / (smallFirst ? "small" : "large");
    {
      uint32_t ids[] = {kDataId, kDataId};
      uint32_t clusters[] = {smallFirst ? 64u : 4096u, smallFirst ? 4096u : 64u};
      ZrRecoveryFile file(path.c_str(), 0, 2, ids, clusters, kCreated, kCreated);
      ASSERT_EQ(file.Create(10, 0, "", 0, 1024, 0), 0);
      TestRuns none, small;
      small.Add(1, 1, 'z', 64);
      ASSERT_EQ(file.OnePhaseTransaction(1, smallFirst ? ListOf(small, none) : ListOf(none, small)), 0);
    }
    ZrRecoveryFileUser user(ZrString(path.c_str()), 0, 1);
    Run([&] { user.Open(); });
    ZrRecoveryFilePrintf printer(0, &user, 1, 0x10, 0x3, 0xFFFFFFFF, 0xFFFFFFFF);
    const std::string text = Run([&] { EXPECT_EQ(user.Scan(0, &printer), 0); });
    // Too short for the store header's totals and lists: the line ends.
    EXPECT_NE(text.find("data: blk header\n" + dump + "\nOnePhaseCommit .\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("total:"), std::string::npos) << text;
    EXPECT_NE(text.find("Total amount of 64 bytes to recover\n"), std::string::npos) << text;
  }
}

// A user record ('U') is decoded as an object only in a data file: the same
// record in an index file holds no object header, and its line ends after
// the letter.
TEST_F(RcyUser, OnlyADataFilesUserRecordsAreDecodedAsObjects) {
  {
    auto file = Created();
    TestRuns data, index;
    for (TestRuns* runs : {&data, &index}) {
      runs->Add(20, 1, '\0');  // record 19 behind the store header of one cluster
      std::string& image = runs->contents[0];
      image[0] = 19;     // the record's own number
      image[13] = 0x04;  // a user record
      ZrRecordHeader header;  // object 7 of class 5 version 1
      header.low = 7;
      header.classNumber = 5;
      header.classVersion = 1;
      header.Store(&image[14]);
    }
    ASSERT_EQ(file->OnePhaseTransaction(1, ListOf(data, index)), 0);
  }
  ZrRecoveryFileUser user(ZrString(Dir().c_str()), 0, 1);
  Run([&] { user.Open(); });
  for (const unsigned long mode : {0x1ul, 0x3ul}) {
    SCOPED_TRACE(mode);
    ZrRecoveryFilePrintf printer(0, &user, 0, 0x30, mode, 0xFFFFFFFF, 0xFFFFFFFF);
    const std::string text = Run([&] { EXPECT_EQ(user.Scan(0, &printer), 0); });
    EXPECT_NE(text.find("\ndata: 19 001 U  (0:0-7,5v1)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nidx : 19 001 U\n"), std::string::npos) << text;
  }
}
