// The tree check's report sink and counts. A check walks one tree of an
// index file with the duplicate lists and trees below its leaves, reports
// every fault as a line through the sink attached to the file, and answers
// the code of the fault that stopped the walk (0 when none did).
#ifndef IMCHECK_H
#define IMCHECK_H

#include <cstdint>

// A routine taking a code and a text, with the caller's value.
struct XReportSink {
  int (*report)(void* user, int code, const char* text) = nullptr;
  void* user = nullptr;
};

// What a check saw.
struct XCheckResults {
  uint32_t leafDepth = 0;      // the depth of the tree's leaves (the root is depth 0)
  uint32_t minDepth = 0;       // the smallest and largest leaf depth met
  uint32_t maxDepth = 0;
  uint32_t nodes = 0;          // index nodes and nodes of duplicate structures
  uint32_t entries = 0;        // key/value pairs (the values of a duplicate structure each)
  uint32_t dupValues = 0;      // values held in duplicate structures
  uint32_t dupStructures = 0;  // duplicate lists and trees (keys with duplicates)
};

#endif
