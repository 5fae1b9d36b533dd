// The process root's file log manager in a started runtime: the event log
// of a database handed out under the root's lock with the maximum size of
// the configuration file, and freed when the runtime stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "child.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrfilelog.h"
#include "zrinit.h"
#include "zrroot.h"

TEST(FileLogRoot, TheRootHandsOutConfiguredLogs) {
  TempDir dir;
  const std::string text = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "[databases\\base\\fileLogs\\eventlog]\nmaximumFileSize = 5000\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 0) < 0) return std::string("no start");
    ZrFileLogMgr* manager = ZrBase::ZARN()->GetFileLogMgr();
    if (manager == nullptr) return std::string("no manager");
    ZrLogDestination* log = nullptr;
    const int opened = manager->GetFileLog("eventlog", "base", ZrString((dir / "base.pdb").c_str()), 0, 0,
                                           ZR_LOG_CREATE, log, 0);
    auto* fileLog = dynamic_cast<ZrFileLog*>(log);
    std::string out = std::to_string(opened) + " " + (fileLog ? std::to_string(fileLog->GetMaxSize()) : "-");
    // Left handed out: the stop frees it.
    DeinitZARN();
    return out;
  });
  EXPECT_EQ("380 5000", text);
  EXPECT_TRUE(std::ifstream(dir / "eventlog/base.pdb/f0000000.zrd").good());
}
