// ZrGC: the command line (mandatory address, help without a database), the
// statistics of a trial run and of a real one, the class table at detail
// level, and the program run on a database of the collector's tests.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "gcfixture.h"
#include "ownprocess.h"
#include "toolfixture.h"
#include "zrgcapplication.h"
#include "zrjgc.h"

using gctest::GcDatabase;

namespace {

// Tests ZrGC in two ways: RunProgram starts the built program through a shell and returns its exit
// code and output, while RunApplication calls Main inside the test process, where ConsoleCapture
// collects the text. The database tests first fill a GcDatabase with a known number of objects,
// then run the collector, and compare both the printed figures and the objects that are left.
struct Ran {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

Ran RunProgram(const std::string& arguments, const std::string& environment = "") {
  Ran ran;
  // The macro is a string literal that joins the quotes around it, so the shell sees the program
  // path as one quoted word. The environment text stands in front as an assignment for this
  // command alone.
  const std::string command = environment + " '" ZRGC_PROGRAM "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  std::array<char, 512> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) ran.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  // An exit code exists only after a normal exit. A program ended by a signal reports -1, the same
  // value as a pipe that could not be opened.
  ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The caller owns the application, so a test can end its lifetime in an inner block before it
// reads the captured text. The arguments come by value because the program name is inserted at the
// front.
int RunApplication(std::vector<const char*> args, ZrGCApplication& app) {
  args.insert(args.begin(), "/usr/bin/ZrGC");
  return app.Main(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(ZrGCProgram, WithoutAddressTheMandatoryArgumentIsMissing) {
  const Ran ran = RunProgram("");
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_NE(FlatText(ran.output).find(
                "Mandatory argument <url> was not given; use option '-h' for obtaining a help text."),
            std::string::npos)
      << ran.output;
}

// The exit code is the error count while the exit status can hold it: one
// unknown option per error besides the missing address, up to 512 errors,
// never wraps to the 0 of success.
TEST(ZrGCProgram, AnErrorCountBeyondTheExitStatusStaysAFailure) {
  const struct {
    int unknown;  // options "-x"
    int exitCode;
  } cases[] = {{1, 2}, {254, 255}, {255, 255}, {511, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unknown) + " unknown options");
    std::string arguments;
    for (int i = 0; i < c.unknown; ++i) arguments += "-x ";
    const Ran ran = RunProgram(arguments);
    EXPECT_EQ(ran.exitCode, c.exitCode);
    EXPECT_NE(ran.output.find("Unknown option '-x' specified."), std::string::npos);
  }
}

TEST(ZrGCProgram, HelpPrintsTheUsageAndOpensNoDatabase) {
  // The address names no database: a run would fail.
  const Ran ran = RunProgram("-h //LOCAL/no/such/database");
  EXPECT_EQ(ran.exitCode, 0) << ran.output;
  const std::string flat = FlatText(ran.output);
  EXPECT_NE(flat.find("[-h] [-v[<level>]] [-dontGC] [--] <url>"), std::string::npos) << ran.output;
  EXPECT_NE(flat.find("Don't really delete the objects (useful for test runs)."), std::string::npos);
  EXPECT_NE(flat.find("Do a garbage collection to a Korvex Java database."), std::string::npos);
  EXPECT_NE(flat.find("TMP or TEMP"), std::string::npos);
  EXPECT_EQ(flat.find("Garbage Collector Error"), std::string::npos);
}

TEST(ZrGCApplication, DontGCReportsTheGarbageAndKeepsEveryObject) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  // Four Part objects and two ZrName objects make the six of the expected line; the two names
  // survive and the four parts are garbage.
  ASSERT_EQ(db.Create(4, 0, 2), 0);
  ConsoleCapture capture;
  {
    ZrGCApplication app;
    const std::string url = "//LOCAL/" + db.DatabaseName();
    EXPECT_EQ(RunApplication({"-v2", "-dontGC", url.c_str()}, app), 0);
  }
  const std::string text = capture.Text();
  // Continuation lines of a message are indented under its first.
  EXPECT_NE(text.find("Objects that can be GC'ed 6 - 2 = 4 object(s).\n            Max. stack size 1 element(s).\n"
                      "            Total time "),
            std::string::npos)
      << text;
  // The trial reported four objects as garbage, yet all four parts are still counted.
  EXPECT_EQ(db.Count(100, "Part"), 4);
  EXPECT_EQ(db.Count(102, "ZrName"), 2);
}

TEST(ZrGCApplication, RunRemovesTheGarbageAndListsTheClassesAtDetailLevel) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(3, 0, 1), 0);
  ConsoleCapture capture;
  {
    ZrGCApplication app;
    const std::string url = "zarn://LOCAL/" + db.DatabaseName();
    EXPECT_EQ(RunApplication({"-v3", url.c_str()}, app), 0);
  }
  const std::string text = capture.Text();
  EXPECT_NE(text.find("Objects removed 4 - 1 = 3 object(s).\n"), std::string::npos) << text;
  // "  Weak" is as wide as "Strong", and "inherited" carries one padding blank, hence the two
  // blanks before "class" in the Part line.
  EXPECT_NE(text.find("  Weak predefined class ZrObject\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Strong predefined class ZrName\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Weak inherited  class Part\n"), std::string::npos) << text;
  EXPECT_EQ(db.Count(100, "Part"), 0);
  EXPECT_EQ(db.Count(102, "ZrName"), 1);
}

TEST(ZrGCApplication, AFailedRunPrintsTheCodeAndNoStatistics) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ConsoleCapture capture;
  int exitCode = 0;
  {
    // No database is created in this test; the run has to fail on the address alone.
    ZrGCApplication app;
    exitCode = RunApplication({"-v2", "http://LOCAL/x"}, app);
  }
  const std::string text = capture.Text();
  // Run returns the negative code, but the exit code is only required to be at least 1.
  EXPECT_GE(exitCode, 1);
  EXPECT_NE(text.find("Garbage Collector Error: -2503.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Objects removed"), std::string::npos) << text;
}

// The program itself on a real database: the trial run keeps the objects,
// the real run deletes the garbage.
TEST(ZrGCProgram, CollectsADatabase) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(5, 0, 1), 0);
  // The program is a separate process, so it is pointed at the test's configuration through its
  // environment.
  const std::string env = "ZRINIFILE='" + db.Root() + "/test.cfg'";
  const std::string url = "'//LOCAL/" + db.DatabaseName() + "'";
  // The trial has to come first: the real run can report the same 6 - 1 = 5 only if the trial
  // deleted nothing.
  Ran trial = RunProgram("-v2 -dontGC " + url, env);
  EXPECT_EQ(trial.exitCode, 0) << trial.output;
  EXPECT_NE(trial.output.find("Objects that can be GC'ed 6 - 1 = 5 object(s)."), std::string::npos) << trial.output;
  EXPECT_EQ(db.Count(100, "Part"), 5);
  Ran real = RunProgram("-v2 " + url, env);
  EXPECT_EQ(real.exitCode, 0) << real.output;
  EXPECT_NE(real.output.find("Objects removed 6 - 1 = 5 object(s)."), std::string::npos) << real.output;
  EXPECT_EQ(db.Count(100, "Part"), 0);
  EXPECT_EQ(db.Count(102, "ZrName"), 1);
}
