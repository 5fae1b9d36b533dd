// Records the calls of the out-of-memory handler for one test, in place of
// the default handler (which reports and asserts), and clears any pending
// allocation failures of the door when the test ends.
#ifndef HANDLERRECORDER_H
#define HANDLERRECORDER_H

#include <vector>

#include "zrmemory.h"
#include "zrport.h"

class HandlerRecorder {
 public:
  HandlerRecorder() : previous_(mmZrSetHandler(Record)) { Sizes().clear(); }
  ~HandlerRecorder() {
    zrport::FailNextAllocations(0);
    mmZrSetHandler(previous_);
  }
  HandlerRecorder(const HandlerRecorder&) = delete;
  HandlerRecorder& operator=(const HandlerRecorder&) = delete;

  // The size of every call, in order.
  static std::vector<unsigned long>& Sizes() {
    static std::vector<unsigned long> sizes;
    return sizes;
  }

 private:
  static int Record(unsigned long size) {
    Sizes().push_back(size);
    return 0;
  }
  ZrMemoryHandler previous_;
};

#endif
