// The static types and the registry under named lock 19 of a process thread
// manager: a thread that holds the lock for a whole parse can make, list
// and clear types (the lock is re-entrant), and another thread gets it
// once the first lets go.
#include <gtest/gtest.h>

#include <thread>

#include "oqltestsupport.h"
#include "zrprocess.h"
#include "zroqltypesys.h"
#include "zrthrmgr.h"

namespace {

class OqlLock : public testing::Test {
 protected:
  void SetUp() override { ZrProcessThreadMgr() = &manager; }
  void TearDown() override { ZrProcessThreadMgr() = nullptr; }
  ZrThreadMgr& manager = OqlTestThreadMgr();
};

TEST_F(OqlLock, TheParseHoldsTheLockWhileTypesAreMade) {
  manager.BeginCriticalSection(ZrThreadMgr::ZrCSOql, "test parse");
  {
    ZrOqlTypeSys system;
    ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
    ZrOqlStruct* s = system.MakeStruct();
    s->AddBaseType(system.MakeTuple(statics->Int(), "a"), 1);
    EXPECT_STREQ(s->GetName().StrGet(), "struct(a : int)");
    RecordingSink sink;
    ZrOqlConsole console(&sink);
    system.Print(console);
    EXPECT_NE(sink.Written().find("| struct(a : int)"), std::string::npos);
    system.Clear();
  }
  manager.EndCriticalSection(ZrThreadMgr::ZrCSOql, "test parse");
  // Free again for another thread.
  bool made = false;
  std::thread other([&made] {
    ZrOqlTypeSys system;
    made = system.MakeSet(ZrOqlStaticTypes::Current()->Int()) != nullptr;
  });
  other.join();
  EXPECT_TRUE(made);
  EXPECT_EQ(ZrOqlStaticTypes::Current(), nullptr);
}

}  // namespace
