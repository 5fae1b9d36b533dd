// Heap statistics for debugging: two values that callers keep here, and a
// one-line report of the run-time heap (bytes and blocks in use, growth
// since the last report, stack depth) written to the debugger output.
#ifndef ZRHEAP_H
#define ZRHEAP_H

#include <cstdint>

// The usage value kept for the caller: Set stores and returns it.
uint32_t ZrHeapMemSet(uint32_t value);
uint32_t ZrHeapMemGet();
// The maximum value kept for the caller.
uint32_t ZrHeapMemMaxSet(uint32_t value);
uint32_t ZrHeapMemMaxGet();
// The usage value minus the one seen by the previous call (0 before the
// first); remembers the current one.
uint32_t ZrHeapMemDiffGet();

// Measures and reports the heap; returns the growth in bytes since the
// previous report.
int32_t HEAP();
int32_t ZrHeapMemShow();

#endif
