// The entry of ZrGC: the application runs over the command line (the
// database runtime started first) and its error count is the exit code.
#include "zrgcapplication.h"

int main(int argc, const char** argv) {
  auto* application = new ZrGCApplication;
  const int result = application->Main(argc, argv);
  delete application;
  return result;
}
