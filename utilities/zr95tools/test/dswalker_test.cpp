// Tests of the consistency walker on real block files written through the
// storage layer in a temporary directory and damaged byte by byte: a file
// whose free space and records account for every cluster, a cluster that
// two free areas claim, a record start that is not one and the leak it
// leaves, a tail beyond the last cluster, a damaged variable table, and
// that the walk leaves the file's bytes unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>

#include "blktest.h"
#include "fspwalk.h"
#include "zrbuf.h"
#include "zrdswalker.h"

namespace {

// A checker that collects its reports.
class Collecting : public ConsistencyWalker {
 public:
  Collecting(blkh_t* file) : ConsistencyWalker(file, 0, nullptr) {}
  void Report(const char* format, va_list values) override {
    char line[512];
    vsnprintf(line, sizeof line, format, values);
    text += line;
  }
  int Check() {
    int result = Scan(1, 0, 0);
    if (result == 0) result = HandleLeaks(0);
    return result;
  }
  std::string text;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Walkers : public BlockFile {
 protected:
  // An object image: record header (object low, class 5 version 1), a
  // variable table whose single entry ends it, then filler, `blocks`
  // clusters in all.
  uint32_t Object(uint32_t low, uint32_t blocks, uint16_t cls = 5, bool badTable = false) {
    const uint32_t length = blocks * blkh_->blockSize - BlkRecHdSize(blkh_);
    std::string data(length, badTable ? '\0' : 'o');
    ZrRecordHeader header;
    header.low = low;
    header.high = 0;
    header.classNumber = cls;
    header.classVersion = 1;
    header.Store(&data[0]);
    const uint32_t end = badTable ? 1 : length - ZrRecordHeader::kSize;
    for (int i = 0; i < 4; ++i) data[12 + i] = static_cast<char>((end >> (8 * i)) & 0xFF);
    return New(data, BLK_KIND_USER);
  }

  std::string Walk() {
    if (blkh_ != nullptr) Close();
    const std::string before = Bytes();
    EXPECT_EQ(Open(BLK_READ), 0);
    Collecting walker(blkh_);
    result = walker.Check();
    Close();
    EXPECT_EQ(Bytes(), before);  // the walk changed nothing
    return walker.text;
  }

  int result = 0;
};

}  // namespace

TEST_F(Walkers, EveryClusterAccountedFor) {
  Create();
  const uint32_t a = Object(1, 1);
  const uint32_t freed = Object(2, 3);
  const uint32_t b = Object(3, 2);
  const uint32_t blkh_size = blkh_->blockSize;
  ASSERT_EQ(Delete(freed), 0);
  const std::string text = Walk();
  EXPECT_EQ(result, 0);
  char expected[1024];
  snprintf(expected, sizeof expected,
           "scanning free store management\n"
           "scanning free store management done\n"
           "scanning user data blocks\n"
           "[%u] contains (0-1,5v1) length=%u tail=0 \n"
           "[%u] contains (0-3,5v1) length=%u tail=0 \n"
           "scanning user data blocks done\n",
           a, blkh_size - 14, b, 2 * blkh_size - 14);
  EXPECT_EQ(text, expected);
}

TEST_F(Walkers, AClusterClaimedByTwoFreeAreas) {
  Create();
  const uint32_t two = Object(1, 2);
  Object(2, 1);
  const uint32_t three = Object(3, 3);
  Object(4, 1);
  ASSERT_EQ(Delete(two), 0);
  ASSERT_EQ(Delete(three), 0);
  Close();
  // The list of 2-cluster areas now names the second and third clusters
  // of the 3-cluster area.
  FspImage image(Path());
  const uint32_t node = image.Root(2);
  ASSERT_NE(node, 0u);
  ASSERT_EQ(image.Entry(node, 0), two);
  image.SetWord(image.At(node) + image.h + BLK_NODE_ENTRIES, three + 1);
  image.Reseal(node);
  image.Save();
  const std::string text = Walk();
  char line[256];
  snprintf(line, sizeof line, "[%u] freed block of size 3, but space at %u is used already\n", three, three + 1);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(Count(text, "freed block of size"), 1u) << text;
  // The area no list names any more is found by the block scan.
  snprintf(line, sizeof line, "[%u] is marked as free, but not referenced from fsm\n", two);
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(Walkers, ARunOfUnmarkedClustersIsOneLeak) {
  Create();
  Object(1, 1);
  const uint32_t lost = Object(2, 3);
  const uint32_t last = Object(3, 1);
  Close();
  // The middle record's own number no longer matches: no record starts
  // there, and its clusters belong to nothing.
  std::string bytes = Bytes();
  FspImage image(Path());
  PutWord(bytes, image.At(lost) + BLK_RH_ID, lost + 100);
  WriteFile(Path(), bytes);
  const std::string text = Walk();
  char line[256];
  snprintf(line, sizeof line, "[%u] potential leak of 3 blocks\n", lost);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(Count(text, "potential leak"), 1u) << text;
  EXPECT_EQ(Count(text, " contains "), 2u) << text;
  // A leak at the very end counts its last cluster too.
  bytes = Bytes();
  PutWord(bytes, image.At(last) + BLK_RH_ID, last + 100);
  WriteFile(Path(), bytes);
  snprintf(line, sizeof line, "[%u] potential leak of 4 blocks\n", lost);
  EXPECT_NE(Walk().find(line), std::string::npos);
}

TEST_F(Walkers, TailBeyondTheLastClusterAndBadVartab) {
  Create();
  const uint32_t first = Object(1, 1);
  const uint32_t second = Object(2, 1, 5, true);
  const uint32_t highest = blkh_->highest;
  Close();
  std::string bytes = Bytes();
  FspImage image(Path());
  PutWord(bytes, image.At(first) + BLK_RH_TAIL, highest + 50);
  WriteFile(Path(), bytes);
  const std::string text = Walk();
  char line[256];
  snprintf(line, sizeof line, "[%u] tail %u refers to invalid space: %u allowed\n", first, highest + 50, highest);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  snprintf(line, sizeof line, "[%u] contains invalid vartab\n", second);
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(Walkers, NotAnObject) {
  Create();
  const uint32_t id = Object(7, 1, 1);
  const std::string text = Walk();
  char line[256];
  snprintf(line, sizeof line, "[%u] heuristic: seems not to be an object (0-7,1v1)\n", id);
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(Walkers, TheCheckerWritesStandardOutput) {
  Create();
  Object(1, 1);
  const std::string collected = Walk();
  ASSERT_EQ(Open(BLK_READ), 0);
  ConsistencyChecker checker(blkh_, 0, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(checker.Check(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), collected);
}
