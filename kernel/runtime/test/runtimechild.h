// The runtime started in a forked child for one test case: a fresh
// temporary directory with an empty configuration file of its own, the
// body run with the directory's path, and the runtime ended again. The
// body's text comes back to the test (child.h).
#ifndef RUNTIMECHILD_H
#define RUNTIMECHILD_H

#include <cstdlib>
#include <fstream>
#include <string>

#include "child.h"
#include "tempdir.h"
#include "zrinit.h"

template <typename Body>
std::string InRuntime(ZrTransactionBehavior behaviour, Body body) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(behaviour, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

template <typename Body>
std::string InRuntime(Body body) {
  return InRuntime(ZrNoTransactionBehavior, body);
}

#endif
