// Runs a piece of a test in a forked child, for tests that change the
// current directory or standard output, or that leave threads deadlocked.
// The child hands back named texts through a pipe and ends at once with
// _exit, whatever its threads are doing; the parent gives up after a time
// and kills it. A child that ends otherwise than with status 0 (a
// sanitizer's report, a crash) fails its test.
#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "forkready.h"

using ChildReport = std::map<std::string, std::string>;

namespace child_detail {

inline void WriteAll(int handle, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(handle, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// name, length and text of each entry; an entry named "." ends the report.
inline std::string Encode(const ChildReport& report) {
  std::string bytes;
  for (const auto& [name, text] : report)
    bytes += name + '\n' + std::to_string(text.size()) + '\n' + text;
  return bytes + ".\n0\n";
}

// Decodes what has arrived; true once the end entry is there.
inline bool Decode(const std::string& bytes, ChildReport& report) {
  size_t at = 0;
  for (;;) {
    size_t nameEnd = bytes.find('\n', at);
    if (nameEnd == std::string::npos) return false;
    size_t lengthEnd = bytes.find('\n', nameEnd + 1);
    if (lengthEnd == std::string::npos) return false;
    std::string name = bytes.substr(at, nameEnd - at);
    size_t length = std::stoul(bytes.substr(nameEnd + 1, lengthEnd - nameEnd - 1));
    if (name == ".") return true;
    if (bytes.size() < lengthEnd + 1 + length) return false;
    report[name] = bytes.substr(lengthEnd + 1, length);
    at = lengthEnd + 1 + length;
  }
}

}  // namespace child_detail

// Runs `body` in a child and returns its report; without a complete report
// within `limitSeconds`, or when the child did not end with status 0, the
// entry "failure" says so. No exit handlers run in the child after its
// report, so threads blocked for good harm nothing.
inline ChildReport RunInChild(const std::function<ChildReport()>& body, int limitSeconds = 30) {
  std::fflush(nullptr);
  int channel[2];
  if (pipe(channel) != 0) return {{"failure", "no pipe"}};
  AwaitForkReady();
  pid_t child = fork();
  if (child < 0) return {{"failure", "no fork"}};
  if (child == 0) {
    close(channel[0]);
    alarm(static_cast<unsigned>(limitSeconds + 30));  // never outlives a lost parent for long
    ChildReport report = body();
    std::fflush(nullptr);
    child_detail::WriteAll(channel[1], child_detail::Encode(report));
    _exit(0);
  }
  close(channel[1]);
  std::string bytes;
  ChildReport report;
  bool complete = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (!complete) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd wait{channel[0], POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    char piece[4096];
    ssize_t n = read(channel[0], piece, sizeof piece);
    if (n <= 0) break;
    bytes.append(piece, static_cast<size_t>(n));
    complete = child_detail::Decode(bytes, report);
  }
  close(channel[0]);
  if (!complete) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!complete) {
    report["failure"] = "the child gave no complete report";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report["failure"] = WIFEXITED(status) ? "the child ended with status " + std::to_string(WEXITSTATUS(status))
                                          : "the child ended by signal " + std::to_string(WTERMSIG(status));
  }
  return report;
}

// Polls `ready` every few milliseconds for at most `limitSeconds`.
inline bool WaitUntil(const std::function<bool()>& ready, int limitSeconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(2000);
  }
  return true;
}

#endif
