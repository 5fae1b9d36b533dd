// The out-of-memory handler, the resize helpers through the allocation door,
// the C++ new handler and the memory-check hook.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "capture.h"
#include "ownprocess.h"
#include "testconfig.h"
#include "zrmemory.h"
#include "zrport.h"

namespace {

// Checks how allocation failures travel from the low-level allocation door up to the installable
// out-of-memory handler, and how the memory-check hook is chosen. A test arms a failure by count,
// makes the call and looks at its result, the old block and what the handler was told.
// RecordingHandler and the globals beside it hold that record, so a test sets them before use and
// puts the previous handler back at its end. The choice of the memory check is made at the first
// call and kept, so those tests start with IN_OWN_PROCESS.
int handlerCalls = 0;
char* volatile keep = nullptr;  // keeps the compiler from removing the allocation
unsigned long handlerSize = 0;
int handlerAnswers = 0;  // how many calls answer non-zero before 0
int RecordingHandler(unsigned long size) {
  ++handlerCalls;
  handlerSize = size;
  // The count is compared before it is lowered: from 2 the answers are 1, 1 and 0, and later calls
  // answer 0 too as the count goes below zero.
  return handlerAnswers-- > 0 ? 1 : 0;
}

TEST(MemoryHandler, ResizeAllocatesGrowsAndFrees) {
  void* block = nullptr;
  EXPECT_EQ(mmResize(&block, 0), 0);
  EXPECT_EQ(block, nullptr);
  ASSERT_EQ(mmResize(&block, 16), 0);
  std::memcpy(block, "0123456789abcdef", 16);
  ASSERT_EQ(mmFarResize(&block, 4096), 0);
  EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
  EXPECT_EQ(mmResize(&block, 0), 0);
  EXPECT_EQ(block, nullptr);
}

TEST(AllocationDoor, OneFailureAfterTheCallsLetPass) {
  long before = zrport::AllocationCount();
  // 2 lets Allocate and the null Reallocate pass, then fails the third request. The failed one
  // still counts, which is why four requests give 4.
  zrport::FailAllocationAfter(2);
  void* first = zrport::Allocate(8);
  void* second = zrport::Reallocate(nullptr, 8);
  void* third = zrport::Allocate(8);
  void* fourth = zrport::Allocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);  // once only
  EXPECT_EQ(zrport::AllocationCount() - before, 4);
  zrport::FailAllocationAfter(0);
  zrport::FailAllocationAfter(-1);  // disarmed
  void* fifth = zrport::Allocate(8);
  EXPECT_NE(fifth, nullptr);
  for (void* block : {first, second, fourth, fifth}) zrport::Free(block);
}

// A zeroed block is blank also where the heap hands back a block just
// written and freed, and it passes the door as every other allocation does.
TEST(AllocationDoor, ZeroedBlocksAreBlankCountedAndFailable) {
  const size_t sizes[] = {24, 4096, size_t{1} << 20};
  for (size_t size : sizes) {
    void* dirty = zrport::Allocate(size);
    ASSERT_NE(dirty, nullptr);
    // Without this fill, untouched memory from the system would read as zero and the check would
    // pass with no clearing done.
    std::memset(dirty, 0xA5, size);
    zrport::Free(dirty);
    const long before = zrport::AllocationCount();
    auto* zeroed = static_cast<unsigned char*>(zrport::AllocateZeroed(size));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zrport::AllocationCount() - before, 1);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += zeroed[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, 0u) << size;
    zrport::Free(zeroed);
    zrport::FailNextAllocations(1);
    EXPECT_EQ(zrport::AllocateZeroed(size), nullptr) << size;
    void* after = zrport::AllocateZeroed(size);  // the failure is used up
    EXPECT_NE(after, nullptr) << size;
    zrport::Free(after);
  }
}

// An aligned block starts on its alignment, is counted and fails as every
// other allocation does, and Free takes it back.
TEST(AllocationDoor, AlignedBlocksStartOnTheirAlignmentCountedAndFailable) {
  const struct {
    size_t alignment, size;
  } cases[] = {{64, 192}, {4096, 8192}, {size_t{2} << 20, size_t{2} << 20}};
  for (const auto& c : cases) {
    const long before = zrport::AllocationCount();
    void* block = zrport::AllocateAligned(c.alignment, c.size);
    ASSERT_NE(block, nullptr) << c.alignment;
    EXPECT_EQ(zrport::AllocationCount() - before, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u) << c.alignment;
    std::memset(block, 0x5A, c.size);
    zrport::Free(block);
    zrport::FailNextAllocations(1);
    EXPECT_EQ(zrport::AllocateAligned(c.alignment, c.size), nullptr) << c.alignment;
    void* after = zrport::AllocateAligned(c.alignment, c.size);  // the failure is used up
    EXPECT_NE(after, nullptr) << c.alignment;
    zrport::Free(after);
  }
}

// Making pages present changes no byte of the block, whatever part of it
// is named (a part inside one page, ends off the page boundaries, nothing
// at all); where the system does it, the whole pages named are present
// afterwards.
TEST(AllocationDoor, PopulatedPagesKeepTheirBytesAndArePresent) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = 64 * page;
  const struct {
    size_t from, length;
  } cases[] = {{0, 64}, {0, 64 * 4096}, {100, 20 * 4096 + 7}, {4096, 0}, {3 * 4096 + 1, 4096}};
  for (const auto& c : cases) {
    // The cases are written for 4096-byte pages and rescaled: on 16384-byte pages {100, 20 * 4096
    // + 7} becomes offset 100 and length 20 * 16384 + 7.
    const size_t from = c.from / 4096 * page + c.from % 4096;
    const size_t length = c.length / 4096 * page + c.length % 4096;
    // Mapped directly, not taken from the heap, since a heap block may already have its pages
    // present and mincore would then prove nothing.
    auto* fresh = static_cast<unsigned char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(fresh, MAP_FAILED);
    // Writing just the upper half leaves 32 untouched pages and 32 that hold data, so the case
    // covering the full block must both bring pages in and preserve written ones.
    std::memset(fresh + size / 2, 0x3C, size / 2);
    zrport::PopulatePages(fresh + from, length);
    // Asked before the bytes are read: a read of an untouched page maps it.
#ifdef MADV_POPULATE_WRITE
    std::vector<unsigned char> present(size / page);
    ASSERT_EQ(mincore(fresh, size, present.data()), 0);
    // The last page was already written above, so the probe changes nothing. On a kernel that
    // rejects the request the presence check is skipped and only the bytes are compared.
    const bool supported = madvise(fresh + size - page, page, MADV_POPULATE_WRITE) == 0;
    // The first page is rounded up and the last rounded down, so only pages wholly inside the
    // range are asked. With 4096-byte pages, {100, 20 * 4096 + 7} gives pages 1 to 19, and {3 *
    // 4096 + 1, 4096} gives 4 and 4, so none.
    const size_t first = (from + page - 1) / page, last = (from + length) / page;
    for (size_t n = first; supported && n < last; ++n) EXPECT_TRUE(present[n] & 1) << c.from << " page " << n;
#endif
    size_t changed = 0;
    for (size_t i = 0; i < size; ++i) changed += fresh[i] != (i < size / 2 ? 0 : 0x3C) ? 1 : 0;
    EXPECT_EQ(changed, 0u) << c.from << "+" << c.length;
    munmap(fresh, size);
  }
  zrport::PopulatePages(nullptr, size);
}

TEST(MemoryHandler, FailedResizeCallsHandlerOnceAndKeepsTheBlock) {
  handlerCalls = 0;
  handlerAnswers = 0;
  ZrMemoryHandler original = mmZrSetHandler(RecordingHandler);
  EXPECT_NE(original, nullptr);
  EXPECT_NE(original, RecordingHandler);
  void* block = nullptr;
  ASSERT_EQ(mmResize(&block, 8), 0);
  std::memcpy(block, "keepme!", 8);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(mmResize(&block, 1000), -1);
  // handlerAnswers is 0, so the handler answers 0 and mmResize gives up with -1. The block must
  // still be the old 8 bytes, so the caller can go on using it or free it.
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(handlerSize, 1000u);
  EXPECT_STREQ(static_cast<char*>(block), "keepme!");
  void* none = nullptr;
  zrport::FailNextAllocations(1);
  EXPECT_EQ(mmResize(&none, 77), -1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(handlerSize, 77u);
  mmResize(&block, 0);
  EXPECT_EQ(mmZrSetHandler(original), RecordingHandler);
}

TEST(MemoryHandler, DefaultHandlerReportsOnEveryChannel) {
  IN_OWN_PROCESS();
  TestConfig config;
  // In this mode the handler returns after reporting and mmResize can answer -1; the next test,
  // which publishes nothing, expects the process to die.
  config.Set("debug", "assertMode", "1");
  PublishedConfig published(&config);
  EventCapture events;
  zrport::SetMessageBoxEcho(false);
  const char expected[] = "\nKorvex runs out of memory.\nTried to allocate 123 bytes of memory.\n";
  testing::internal::CaptureStderr();
  void* block = nullptr;
  zrport::FailNextAllocations(1);
  EXPECT_EQ(mmResize(&block, 123), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].id, 0xC000000Au);
  // Only the start is compared, so the event text may go on after the message. The other two
  // channels must match exactly.
  EXPECT_EQ(events.events[0].text.rfind(expected, 0), 0u);
  EXPECT_EQ(zrport::LastMessageBox().text, expected);
}

TEST(MemoryHandler, DefaultHandlerAssertsAndAbortsInModeZero) {
  IN_OWN_PROCESS();
  zrport::SetMessageBoxEcho(false);
  void* block = nullptr;
  // The failure is armed inside the statement, which runs in a child process, so the parent is
  // left with none pending.
  EXPECT_DEATH(
      {
        zrport::FailNextAllocations(1);
        mmResize(&block, 5);
      },
      "Out of memory. Aborting!");
}

TEST(MemoryHandler, FailingOperatorNewCallsTheHandlerWithZero) {
#ifdef ZR_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator does not call the new handler";
#else
  ZrMemoryHandler original = mmZrSetHandler(RecordingHandler);
  handlerCalls = 0;
  handlerAnswers = 2;  // two retries, then give up
  // 2^62 lies below the largest object size of a 64-bit system, so new[] does not refuse it up
  // front and the allocator's failure reaches the handler. The volatile hides the value from the
  // compiler.
  volatile size_t huge = static_cast<size_t>(1) << 62;
  EXPECT_THROW(
      {
        keep = new char[huge];
        delete[] keep;
      },
      std::bad_alloc);
  EXPECT_EQ(handlerCalls, 3);
  // A C++ new handler takes no arguments, so the wanted size is unknown and 0 is passed on.
  EXPECT_EQ(handlerSize, 0u);
  mmZrSetHandler(original);
#endif
}

TEST(MemoryCheck, NoConfigurationAtFirstCallMeansNeverAHook) {
  IN_OWN_PROCESS();
  EXPECT_EQ(ZarnCheckMemory(5), -1);
  TestConfig config;
  config.Set("debug", "memory", "true");
  PublishedConfig published(&config);
  EXPECT_EQ(ZarnCheckMemory(5), -1);
}

TEST(MemoryCheck, DisabledWhenTheKeyIsFalseOrMissing) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "memory", "false");
  PublishedConfig published(&config);
  DebugCapture debug;
  EXPECT_EQ(ZarnCheckMemory(5), -1);
  EXPECT_TRUE(debug.texts.empty());
}

TEST(MemoryCheck, DefaultsLookInTheLoadedCLibrary) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "memory", "1");
  PublishedConfig published(&config);
  DebugCapture debug;
  EXPECT_EQ(ZarnCheckMemory(5), -1);
  ASSERT_EQ(debug.texts.size(), 1u);
  EXPECT_EQ(debug.texts[0], "unable to get the memory check function");
}

TEST(MemoryCheck, NamedLibraryFromAnAbsoluteDirectory) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "memory", "1")
      .Set("debug\\memory", "library", std::string(ZR_TEST_MODULE_DIR) + "/libzr95testmod.so")
      .Set("debug\\memory", "function", "TestModuleAddOne");
  PublishedConfig published(&config);
  DebugCapture debug;
  EventCapture events;
  EXPECT_EQ(ZarnCheckMemory(5), 6);
  EXPECT_EQ(ZarnCheckMemory(-1), 0);
  // Two calls leave one text and one event, so the lookup ran once and its function was reused.
  // The results come straight from it: 5 gives 6 and -1 gives 0.
  ASSERT_EQ(debug.texts.size(), 1u);
  EXPECT_EQ(debug.texts[0], "memory checking enabled");
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].id, 0x40000002u);
  EXPECT_NE(events.events[0].text.find("libzr95testmod.so"), std::string::npos);
}

TEST(MemoryCheck, RelativeLibraryDirectoryGivesNoHook) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "memory", "1").Set("debug\\memory", "library", "sub/libzr95testmod.so");
  PublishedConfig published(&config);
  DebugCapture debug;
  EXPECT_EQ(ZarnCheckMemory(5), -1);
  // The text differs from that of a failed function lookup: a relative directory already stops at
  // the loading step.
  ASSERT_EQ(debug.texts.size(), 1u);
  EXPECT_EQ(debug.texts[0], "unable to load the memory checking dll");
}

}  // namespace
