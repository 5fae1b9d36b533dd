// Runs the body of the current test in a fresh process of its own, for tests
// of settings and states that the libraries take once per process and that
// no tear-down can put back. IN_OWN_PROCESS(); as the first statement of a
// test body starts the test program again on this one test and reports the
// child's failures, skips and crashes as the test's own; the body then ends
// in the parent. Where the test is the only one its process runs (CTest runs
// one test per process, and so does the child), the body runs in place.
#ifndef OWNPROCESS_H
#define OWNPROCESS_H

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "forkready.h"

extern char** environ;

namespace own_process_detail {

// The test's lines of the child's output, from its start line to its end.
inline std::string TestLines(const std::string& output, const std::string& name) {
  size_t from = output.find("[ RUN      ] " + name);
  if (from == std::string::npos) return output;
  size_t end = output.find("] " + name + " (", from + 1);
  if (end != std::string::npos) end = output.find('\n', end);
  return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

inline std::string Status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace own_process_detail

// True when a test body that starts with IN_OWN_PROCESS() will run in a
// child rather than in place: a fixture whose set-up takes what the
// libraries read once per process skips it here, so that the parent keeps
// nothing of it for the tests it runs next.
inline bool WillRunInOwnProcess() {
  return !(testing::UnitTest::GetInstance()->test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1);
}

// True when the test has run in a child and the body is to end here.
inline bool RanInOwnProcess() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (!WillRunInOwnProcess()) return false;
  std::string name = std::string(test->test_suite_name()) + "." + test->name();

  // The running program itself, even when its file was replaced meanwhile.
  const char program[] = "/proc/self/exe";
  char path[PATH_MAX];
  ssize_t length = readlink(program, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  std::vector<std::string> words = {path, "--gtest_filter=" + name, "--gtest_repeat=1",
                                    "--gtest_shuffle=0", "--gtest_color=no",
                                    "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The parent's report file stays the parent's.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "GTEST_OUTPUT=", 13) != 0) envp.push_back(*entry);
  envp.push_back(nullptr);

  std::fflush(nullptr);
  int channel[2];
  if (pipe(channel) != 0) {
    ADD_FAILURE() << "no pipe for the test's own process";
    return true;
  }
  AwaitForkReady();
  pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    ADD_FAILURE() << "no process for the test";
    return true;
  }
  if (child == 0) {
    dup2(channel[1], 1);
    dup2(channel[1], 2);
    close(channel[0]);
    close(channel[1]);
    execve(program, argv.data(), envp.data());
    _exit(127);
  }
  close(channel[1]);
  std::string output;
  char piece[4096];
  for (;;) {
    ssize_t got = read(channel[0], piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(piece, static_cast<size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  std::string lines = own_process_detail::TestLines(output, name);
  bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (passed && output.find("[       OK ] " + name + " (") == std::string::npos &&
      output.find("[  SKIPPED ] " + name + " (") == std::string::npos)
    ADD_FAILURE() << "the test did not run in its own process:\n" << output;
  else if (!passed)
    ADD_FAILURE() << "in its own process (" << own_process_detail::Status(status) << "):\n"
                  << lines;
  else if (output.find("[  SKIPPED ] " + name + " (") != std::string::npos)
    [&] { GTEST_SKIP() << lines; }();
  return true;
}

#define IN_OWN_PROCESS() \
  if (RanInOwnProcess()) return

#endif
