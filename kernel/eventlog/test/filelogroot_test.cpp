// The process root's file log manager in a started runtime: the event log
// of a database handed out under the root's lock with the maximum size of
// the configuration file, and freed when the runtime stops. The runtime
// starts in a fresh run of this program, so that no state of other tests
// reaches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tempdir.h"
#include "zrbase.h"
#include "zrfilelog.h"
#include "zrinit.h"
#include "zrroot.h"

namespace {

const char kDirectoryVariable[] = "ZR_FILELOG_ROOT_DIRECTORY";
const char kFilter[] = "--gtest_filter=FileLogRoot.TheRootHandsOutConfiguredLogs";

void StartedRuntimeBody(const std::string& dir) {
  unsetenv("ZRPATH");
  unsetenv("ZARNDEBUG");
  std::ofstream(dir + "/test.cfg") << "[databases\\base\\fileLogs\\eventlog]\nmaximumFileSize = 5000\n";
  setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
  ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
  ZrFileLogMgr* manager = ZrBase::ZARN()->GetFileLogMgr();
  ASSERT_NE(nullptr, manager);
  ZrLogDestination* log = nullptr;
  EXPECT_EQ(380, manager->GetFileLog("eventlog", "base", ZrString((dir + "/base.pdb").c_str()), 0, 0,
                                     ZR_LOG_CREATE, log, 0));
  auto* fileLog = dynamic_cast<ZrFileLog*>(log);
  ASSERT_NE(nullptr, fileLog);
  EXPECT_EQ(5000u, fileLog->GetMaxSize());
  // Left handed out: the stop frees it.
  EXPECT_EQ(0, DeinitZARN());
}

}  // namespace

TEST(FileLogRoot, TheRootHandsOutConfiguredLogs) {
  if (const char* given = getenv(kDirectoryVariable)) {
    StartedRuntimeBody(given);
    return;
  }
  TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kDirectoryVariable, dir.path().c_str(), 1);
    execl("/proc/self/exe", "zr95kernel_test", kFilter, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(std::ifstream(dir / "eventlog/base.pdb/f0000000.zrd").good());
}
