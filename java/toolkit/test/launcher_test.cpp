// The Java tool launcher run as a program of its own: the stand-in
// "java_g" writes down the arguments it got; the real "java" runs the tiny
// tool class of hello.jar.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tempdir.h"
#include "toolfixture.h"
#include "zrjapplication.h"
#include <fcntl.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// A status of -1 remains when the program could not be started at all.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs the program with the arguments and the environment additions.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& outputFile) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `all`, so the vector must be complete before this loop:
  // adding to it later could move the strings.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment(env);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& mine : env) {
      // Compares the names together with their "=", so an addition "PATH=..." replaces the
      // inherited PATH but not a variable whose name merely begins with PATH.
      if (entry.compare(0, entry.find('=') + 1, mine, 0, mine.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: descriptor 1 must refer to the file before 2 is made a copy of it. Sharing
  // one open file keeps both streams in the order they were written.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An end by a signal becomes 100 plus its number, so signal 6 gives 106 and can't pass for a
    // success.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The file is read only after the wait, when the program has written everything.
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  outcome.output = text.str();
  return outcome;
}

std::vector<std::string> ArgsWritten(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> args;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    size_t length = std::stoul(line.substr(0, colon));
    std::string arg = line.substr(colon + 1);
    while (arg.size() < length && std::getline(in, line)) arg += "\n" + line;
    args.push_back(arg);
  }
  return args;
}

const std::string kLaunchers = ZTK_LAUNCHERS;

}  // namespace

// The name "tool_g" selects "java_g" and the class of "tool". Both "-J" options, one from the
// command line and one from the response file, move before the class name; the other arguments
// keep their order, and those with blanks or quotes stay single arguments.
TEST(JavaLauncher, DebugLauncherRunsJavaGWithRuntimeOptionsFirstAndArgumentsUnchanged) {
  TempDir dir;
  const std::string argsFile = dir.path() + "/args";
  const std::string rsp = dir.path() + "/more.rsp";
  std::ofstream(rsp) << "-J-Dfrom=file \"in quotes\"\n";
  const Outcome run = RunProgram(kLaunchers + "/tool_g",
                                 {"-v", "-J-Xmx64m", "say \"hi\" there", "@" + rsp, "-x"},
                                 {std::string("PATH=") + ZTK_FAKE_JAVA, "ZTK_ARGS_FILE=" + argsFile}, dir.path() + "/out");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ArgsWritten(argsFile),
            (std::vector<std::string>{"java_g", "-Xmx64m", "-Dfrom=file", "com.zarn.tools.tool.Main", "-v",
                                      "say \"hi\" there", "in quotes", "-x"}));
}

// The launcher's own exit code is its error count, so the runtime's 3 arrives as 1.
TEST(JavaLauncher, ExitCodesAndFailedStarts) {
  TempDir dir;
  const std::string argsFile = dir.path() + "/args";
  const Outcome failed = RunProgram(kLaunchers + "/tool_g", {"a"},
                                    {std::string("PATH=") + ZTK_FAKE_JAVA, "ZTK_ARGS_FILE=" + argsFile, "ZTK_EXIT=3"},
                                    dir.path() + "/out");
  EXPECT_EQ(failed.status, 1);
  // PATH names only the test's own directory, which holds no "java_g", so the start itself fails
  // and the system's reason must appear in the message.
  const Outcome missing =
      RunProgram(kLaunchers + "/tool_g", {"a"}, {"PATH=" + dir.path()}, dir.path() + "/out2");
  EXPECT_EQ(missing.status, 1);
  const std::string flat = FlatText(missing.output);  // the message wraps under its prefix
  EXPECT_NE(flat.find("tool_g: Error: Cannot execute 'java_g' on class 'com.zarn.tools.tool.Main' "
                                "because: No such file or directory (2)"),
            std::string::npos)
      << flat;
}

// The marker must reach the runtime as a system property, while "-h" must reach the tool class and
// not bring up the launcher's own help.
TEST(JavaLauncher, RealJavaRunsTheToolClass) {
  TempDir dir;
  const std::string java = ZTK_JAVA;
  // The lookup goes by PATH, so the directory of the given Java program is what the launcher
  // needs.
  const std::string javaDir = java.substr(0, java.rfind('/'));
  const std::vector<std::string> env{"PATH=" + javaDir, std::string("CLASSPATH=") + ZTK_HELLO_JAR};
  const Outcome run =
      RunProgram(kLaunchers + "/hello", {"-J-Dztk.marker=set", "-h", "two words", "-exit0"}, env, dir.path() + "/out");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "[-h]\n[two words]\n[-exit0]\nruntime set\n");
  const Outcome failing = RunProgram(kLaunchers + "/hello", {"-exit7"}, env, dir.path() + "/out2");
  EXPECT_EQ(failing.status, 1) << failing.output;
  EXPECT_EQ(failing.output, "[-exit7]\nruntime none\n");
}

namespace {
// A launcher whose program path is given, run in this process.
class NamedLauncher : public ZrJavaApplication {
 public:
  // Keeps the pointer and not a copy, so the path must outlive the launcher; the tests pass
  // literals.
  NamedLauncher(const char* path, unsigned short parsed) : ZrJavaApplication(parsed), path_(path) {}

 protected:
  const char* GetProgramPath() override { return path_; }

 private:
  const char* path_;
};
}  // namespace

// Runs the launcher inside the test process, so the variables it looks at must be changed here and
// put back at the end.
TEST(JavaLauncher, RawArgumentsPassResponseFilesUnexpandedAndNamesGiveTheClass) {
  TempDir dir;
  const std::string argsFile = dir.path() + "/args";
  const std::string rsp = dir.path() + "/opts.rsp";
  std::ofstream(rsp) << "-J-Dx=1 -v\n";
  const char* oldPath = std::getenv("PATH");
  // Copied before setenv, which may make the pointer from getenv invalid.
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  setenv("PATH", ZTK_FAKE_JAVA, 1);
  setenv("ZTK_ARGS_FILE", argsFile.c_str(), 1);
  const std::string at = "@" + rsp;
  {
    // This path is no link on the disk, so its text is used as it stands: the directory and ".exe"
    // go, and the capitals are lowered before the "_g" is tested.
    NamedLauncher launcher("/opt/tools/Schema_G.exe", 0);
    std::vector<const char*> argv{"Schema_G", at.c_str(), "db"};
    EXPECT_EQ(launcher.Main(3, argv.data()), 0);
    EXPECT_STREQ(launcher.GetRawClassname(), "schema_g");
    EXPECT_STREQ(launcher.GetQualifiedClassname(), "com.zarn.tools.schema.Main");
    // The raw list hands the "@" argument to the tool unexpanded, so the "-v" inside the file
    // doesn't appear. Its "-J" option still does, because runtime options are taken from the
    // parsed list.
    EXPECT_EQ(ArgsWritten(argsFile),
              (std::vector<std::string>{"java_g", "-Dx=1", "com.zarn.tools.schema.Main", at, "db"}));
  }
  {
    // Nothing follows the last slash, so the name is empty. Run then gives up before it starts a
    // program, which counts as one error.
    NamedLauncher nameless("/opt/tools/", 1);
    ConsoleCapture capture;
    std::vector<const char*> argv{"x"};
    EXPECT_EQ(nameless.Main(1, argv.data()), 1);
    EXPECT_NE(capture.Flat().find("Could not retrieve name of Java class to call."), std::string::npos)
        << capture.Text();
  }
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("ZTK_ARGS_FILE");
}
