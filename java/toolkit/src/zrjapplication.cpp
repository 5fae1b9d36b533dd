// ZrJApplication: the frame of native tools that work on databases; the
// database runtime is started before the frame runs.
#include "zrjapplication.h"

#include "zrinit.h"
#include "zrparset.h"

ZrJApplication::~ZrJApplication() = default;

int ZrJApplication::RegisterOptions() { return ZrApplication::RegisterOptions(); }

int ZrJApplication::Main(int argc, const char** argv) {
  ZrParameterSet parameters;
  InitZARN(ZrSingleTransaction, parameters, 0);
  return ZrApplication::Main(argc, argv);
}

int ZrJApplication::Parse(int argc, const char** argv) { return ZrApplication::Parse(argc, argv); }
