// The guard of named lock 19 (ZrCSOql) of the root's thread manager, which
// serialises all parsing and the shared static types. Re-entrant for the
// thread that holds it; takes nothing outside a started runtime.
#ifndef ZROQLLOCK_H
#define ZROQLLOCK_H

#include "zrchecker.h"
#include "zrroot.h"
#include "zrthrmgr.h"

class ZrOqlLock {
 public:
  explicit ZrOqlLock(const char* label) : checker_(label, ZrThreadMgr::ZrCSOql, ZrRoot::ThreadMgr()) {}

 private:
  CSChecker checker_;
};

#endif
