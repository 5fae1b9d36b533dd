// The entry of ZrGC: the application runs over the command line (the
// database runtime started first) and its error count is the exit code.
#include "zrgcapplication.h"

namespace {
// A process's exit status keeps 8 bits: a count beyond them would wrap, 256
// errors to the 0 of success, so it stops at the highest status.
const int kHighestExitStatus = 255;
}  // namespace

int main(int argc, const char** argv) {
  auto* application = new ZrGCApplication;
  const int result = application->Main(argc, argv);
  delete application;
  return result > kHighestExitStatus ? kHighestExitStatus : result;
}
