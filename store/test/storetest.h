// Helpers of the storage library's tests: running a step in a real second
// process, and reading or writing whole test files.
#ifndef STORETEST_H
#define STORETEST_H

#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bks.h"
#include "tbfile.h"
#include "forkready.h"

// Runs `body` in a forked child and returns the int it answered (INT_MIN
// when the child died).
template <typename Body>
int InChild(Body body) {
  int channel[2];
  if (pipe(channel) != 0) return INT_MIN;
  AwaitForkReady();
  pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    int answer = body();
    ssize_t ignored = write(channel[1], &answer, sizeof answer);
    (void)ignored;
    _exit(0);
  }
  close(channel[1]);
  int answer = INT_MIN;
  if (read(channel[0], &answer, sizeof answer) != sizeof answer) answer = INT_MIN;
  close(channel[0]);
  waitpid(pid, nullptr, 0);
  return answer;
}

// The growth-fill switch is the process's, and every block file opened sets
// it from "initializeFile": tests that count on its starting value (-1, no
// fill) hold this for their length, and the value before comes back after.
class UnfilledGrowth {
 public:
  UnfilledGrowth() : previous_(bksSetGrowthFill(-1)) {}
  ~UnfilledGrowth() { bksSetGrowthFill(previous_); }
  UnfilledGrowth(const UnfilledGrowth&) = delete;
  UnfilledGrowth& operator=(const UnfilledGrowth&) = delete;

 private:
  int32_t previous_;
};

// Files opened while this is held keep no read cache, so that every read of
// their blocks reaches the file; the budget before comes back after.
class NoBlockCache {
 public:
  NoBlockCache() : previous_(TbSetBlockCacheBudget(0)) {}
  ~NoBlockCache() { TbSetBlockCacheBudget(previous_); }
  NoBlockCache(const NoBlockCache&) = delete;
  NoBlockCache& operator=(const NoBlockCache&) = delete;

 private:
  uint64_t previous_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

#endif
