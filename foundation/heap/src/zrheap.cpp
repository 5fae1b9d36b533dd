// Heap statistics: the caller's usage and maximum values, and HEAP(), which
// measures the run-time heap and writes one report line to the debugger
// output. The line is formatted into a fixed buffer, so a report does not
// itself change the heap it measures.
#include "zrheap.h"

#include <cstdio>

#include "port/heapport.h"

namespace {

uint32_t usage = 0;
uint32_t maximum = 0;
uint32_t usageAtLastDiff = 0;
uint32_t bytesAtLastReport = 0;
uint32_t blocksAtLastReport = 0;
uintptr_t stackAtLastReport = 0;
bool reportedBefore = false;

const int kLineSize = 160;

// Runs when the library is loaded.
struct LoadTime {
  LoadTime() { zrheapport::LibraryLoaded(); }
} loadTime;

}  // namespace

namespace zrheapport {

void LibraryLoaded() {
  if (EnvironmentSet("TESTMEMORY")) {
    DisableSmallBlocks();
    DebugOutput("Q225099 work around\n");
  }
  // Only from the library's own directory: a bare name would search the
  // linker's path of the hosting process.
  if (EnvironmentSet("ZARNMDBG")) LoadDebugLibrary(OwnDirectory());
}

}  // namespace zrheapport

uint32_t ZrHeapMemSet(uint32_t value) { return usage = value; }
uint32_t ZrHeapMemGet() { return usage; }
uint32_t ZrHeapMemMaxSet(uint32_t value) { return maximum = value; }
uint32_t ZrHeapMemMaxGet() { return maximum; }

uint32_t ZrHeapMemDiffGet() {
  uint32_t difference = usage - usageAtLastDiff;
  usageAtLastDiff = usage;
  return difference;
}

int32_t HEAP() {
  // Step 1: the first report announces itself and fixes the stack origin.
  if (!reportedBefore) {
    reportedBefore = true;
    zrheapport::DebugOutput("Korvex heap statistics\n");
    zrheapport::DebugOutput("Disabling small memory allocation optimizations\n");
    stackAtLastReport = zrheapport::StackPosition();
    zrheapport::DisableSmallBlocks();
  }
  // Step 2: measure.
  uint32_t bytes = 0;
  uint32_t blocks = 0;
  if (!zrheapport::MeasureHeap(&bytes, &blocks)) bytes = blocks = 0;
  uintptr_t stack = zrheapport::StackPosition();

  // Step 3: report.
  int32_t byteGrowth = static_cast<int32_t>(bytes - bytesAtLastReport);
  int32_t blockGrowth = static_cast<int32_t>(blocks - blocksAtLastReport);
  int32_t deeper = static_cast<int32_t>(stackAtLastReport - stack);
  char line[kLineSize];
  std::snprintf(line, sizeof line, "HEAP %ld bytes in %lu areas (diff:%d / %d areas),  STACK %d\n",
                static_cast<long>(bytes), static_cast<unsigned long>(blocks), byteGrowth,
                blockGrowth, deeper);
  zrheapport::DebugOutput(line);

  // Step 4: remember.
  bytesAtLastReport = bytes;
  blocksAtLastReport = blocks;
  stackAtLastReport = stack;
  return byteGrowth;
}

int32_t ZrHeapMemShow() { return HEAP(); }
