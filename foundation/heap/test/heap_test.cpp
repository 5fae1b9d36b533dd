// Heap statistics: the caller's values, the report line and its
// differences, and what the library does when it is loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "ownprocess.h"
#include "port/heapport.h"
#include "savedenv.h"
#include "tempdir.h"
#include "zrheap.h"

namespace {

// Copies each text into fixed storage, so that capturing does not change
// the heap being measured.
struct LineCapture {
  // Texts from the seventeenth on are counted but not stored, and each stored text is cut to 199
  // characters plus its terminator.
  static const int kLines = 16;
  char lines[kLines][200] = {};
  int count = 0;

  // The writer gets this object's address, so the capture must stay where it was made. Two
  // captures must not overlap, because the destructor of either one clears the writer for both.
  LineCapture() { zrheapport::SetDebugWriter(&LineCapture::Write, this); }
  ~LineCapture() { zrheapport::SetDebugWriter(nullptr, nullptr); }

  static void Write(const char* text, void* self) {
    LineCapture* capture = static_cast<LineCapture*>(self);
    if (capture->count < kLines) {
      std::snprintf(capture->lines[capture->count], sizeof capture->lines[0], "%s", text);
    }
    // Counting goes on past the storage, so count can exceed kLines. Tests therefore assert the
    // exact count before they index into lines.
    ++capture->count;
  }
};

// The five numbers of a report line, in the order in which Parse reads them.
struct Report {
  long bytes;
  unsigned long areas;
  int byteDiff;
  int areaDiff;
  int stack;
};

// A line that does not match fails the test without ending it. The fields that were not read stay
// 0, because the report starts zeroed.
Report Parse(const char* line) {
  Report report{};
  // A blank or line feed in a scanf format matches any run of white space, even none, so this call
  // does not prove the exact spacing. The first report test checks that separately.
  int fields = std::sscanf(line, "HEAP %ld bytes in %lu areas (diff:%d / %d areas),  STACK %d\n",
                           &report.bytes, &report.areas, &report.byteDiff, &report.areaDiff,
                           &report.stack);
  EXPECT_EQ(fields, 5) << line;
  return report;
}

// The caller's values are the process's: each test starts them from zero.
class HeapValues : public testing::Test {
 protected:
  void TearDown() override {
    ZrHeapMemSet(0);
    ZrHeapMemMaxSet(0);
    // Reading the difference makes the current value the new base, so this must follow the reset
    // to 0. After a test that ends at 200, it uses up the -200 and leaves the base at 0.
    ZrHeapMemDiffGet();
  }
};

TEST_F(HeapValues, SetGetAndDifference) {
  EXPECT_EQ(ZrHeapMemGet(), 0u);
  EXPECT_EQ(ZrHeapMemMaxGet(), 0u);
  EXPECT_EQ(ZrHeapMemDiffGet(), 0u);
  EXPECT_EQ(ZrHeapMemSet(500), 500u);
  EXPECT_EQ(ZrHeapMemGet(), 500u);
  EXPECT_EQ(ZrHeapMemDiffGet(), 500u);
  EXPECT_EQ(ZrHeapMemDiffGet(), 0u);
  ZrHeapMemSet(200);
  // The base is 500 from the earlier read, so 200 - 500 wraps to 4294966996 in 32 bits.
  EXPECT_EQ(ZrHeapMemDiffGet(), static_cast<uint32_t>(-300));
  EXPECT_EQ(ZrHeapMemMaxSet(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(ZrHeapMemMaxGet(), 0xFFFFFFFFu);
  EXPECT_EQ(ZrHeapMemGet(), 200u);
}

TEST(HeapReport, FirstReportAnnouncesItselfAndCountsTheWholeHeap) {
  IN_OWN_PROCESS();
  LineCapture capture;
  int32_t growth = HEAP();
  ASSERT_EQ(capture.count, 3);
  EXPECT_STRNE(capture.lines[0], "");
  EXPECT_STREQ(capture.lines[1], "Disabling small memory allocation optimizations\n");
  Report first = Parse(capture.lines[2]);
  // With no earlier report to compare with, the differences equal the totals.
  EXPECT_EQ(first.byteDiff, static_cast<int>(first.bytes));
  EXPECT_EQ(first.areaDiff, static_cast<int>(first.areas));
  EXPECT_EQ(first.stack, 0);
  EXPECT_EQ(growth, first.byteDiff);
  // Two blanks before STACK, a line feed at the end.
  EXPECT_NE(std::strstr(capture.lines[2], " areas),  STACK "), nullptr);
  EXPECT_EQ(capture.lines[2][std::strlen(capture.lines[2]) - 1], '\n');
}

TEST(HeapReport, NoAllocationBetweenReportsGivesNoDifference) {
  IN_OWN_PROCESS();
  LineCapture capture;
  HEAP();
  int32_t growth = HEAP();
  ASSERT_EQ(capture.count, 4);  // title lines only once
  Report second = Parse(capture.lines[3]);
  EXPECT_EQ(second.byteDiff, 0);
  EXPECT_EQ(second.areaDiff, 0);
  EXPECT_EQ(second.stack, 0);
  EXPECT_EQ(growth, 0);
  EXPECT_EQ(ZrHeapMemShow(), 0);
  ASSERT_EQ(capture.count, 5);
  EXPECT_EQ(Parse(capture.lines[4]).byteDiff, 0);
}

// Each level keeps at least 512 bytes of stack. The attribute prevents inlining, and reading the
// volatile array after the call keeps the frame alive during the recursion.
__attribute__((noinline)) int32_t ReportFromDeeper(int depth) {
  volatile char padding[512];
  padding[0] = static_cast<char>(depth);
  int32_t result = depth == 0 ? HEAP() : ReportFromDeeper(depth - 1);
  return result + padding[0] - padding[0];
}

TEST(HeapReport, StackShowsHowMuchDeeperTheReportIs) {
  IN_OWN_PROCESS();
  LineCapture capture;
  HEAP();
  ReportFromDeeper(4);
  HEAP();
  ASSERT_EQ(capture.count, 5);
  int deeper = Parse(capture.lines[3]).stack;
  // Depths 4 down to 0 make five frames, at least 2560 bytes of padding, which is above the 2048
  // required here.
  EXPECT_GT(deeper, 4 * 512);
  // STACK is relative to the previous report, so returning to the first level gives the same
  // distance with the opposite sign.
  EXPECT_EQ(Parse(capture.lines[4]).stack, -deeper);
}

TEST(HeapReport, LargeBlockShowsAsGrowth) {
  IN_OWN_PROCESS();
#ifdef ZR_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#else
  LineCapture capture;
  HEAP();
  // The volatile pointer keeps the compiler from dropping the unused allocation. The block is
  // freed only after the second report, which must still count its 4194304 bytes.
  void* volatile block = std::malloc(4 << 20);  // beyond the mapping threshold
  int32_t growth = HEAP();
  std::free(block);
  ASSERT_EQ(capture.count, 4);
  Report report = Parse(capture.lines[3]);
  EXPECT_GE(report.byteDiff, 4 << 20);
  EXPECT_EQ(report.areaDiff, 1);
  EXPECT_EQ(growth, report.byteDiff);
#endif
}

// The variables the library reads when it is loaded are put back after
// each test.
class HeapLoad : public testing::Test {
 protected:
  SavedEnvironment environment_{"TESTMEMORY", "ZARNMDBG", "LD_LIBRARY_PATH"};
};

TEST_F(HeapLoad, TestMemoryWritesTheWorkAroundLine) {
  LineCapture capture;
  // Both variables are cleared first, so that settings inherited from the caller cannot add a line
  // to the silent case.
  unsetenv("TESTMEMORY");
  unsetenv("ZARNMDBG");
  zrheapport::LibraryLoaded();
  EXPECT_EQ(capture.count, 0);
  setenv("TESTMEMORY", "", 1);
  zrheapport::LibraryLoaded();
  ASSERT_EQ(capture.count, 1);
  EXPECT_STREQ(capture.lines[0], "Q225099 work around\n");
}

// RTLD_NOLOAD yields a handle only when the library is already in the process. That handle adds a
// reference, which dlclose gives back, so asking changes nothing.
bool DebugLibraryLoaded() {
  void* handle = dlopen(ZR_HEAP_TEST_MODULE_DIR "/libZARNMDBG.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST_F(HeapLoad, DebugLibraryOnlyByAbsolutePath) {
  TempDir empty;
  EXPECT_EQ(zrheapport::LoadDebugLibrary(empty.path().c_str()), nullptr);
  EXPECT_EQ(zrheapport::LoadDebugLibrary("heaptestmodules"), nullptr);
  EXPECT_EQ(zrheapport::LoadDebugLibrary(nullptr), nullptr);
  // Checked before the successful load below, since afterwards the library would be present
  // anyway.
  EXPECT_FALSE(DebugLibraryLoaded());
  void* library = zrheapport::LoadDebugLibrary(ZR_HEAP_TEST_MODULE_DIR);
  EXPECT_NE(library, nullptr);
  EXPECT_TRUE(DebugLibraryLoaded());
  // Gives back the reference, as the next test expects the library not to be loaded.
  if (library != nullptr) dlclose(library);
}

TEST_F(HeapLoad, DebugLibraryComesFromTheOwnDirectory) {
  std::string own = zrheapport::OwnDirectory();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own[0], '/');
  EXPECT_TRUE(std::filesystem::exists(own + "/libzr95heap.so")) << own;
  // The debugging library lies elsewhere, also on the linker's path: set
  // or not, it is not found there and nothing fails.
  setenv("LD_LIBRARY_PATH", ZR_HEAP_TEST_MODULE_DIR, 1);
  setenv("ZARNMDBG", "1", 1);
  zrheapport::LibraryLoaded();
  EXPECT_FALSE(DebugLibraryLoaded());
}

}  // namespace
