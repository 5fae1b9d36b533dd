// A test program runs many tests in one process, and threads that an earlier
// test ended may still be winding down when a later one forks. Under
// AddressSanitizer a child forked while such a thread holds the allocator's
// lock hangs at its first allocation (that allocator has no fork handler),
// so the fixtures that fork first wait a little for those threads to end.
// A test that forks beside threads of its own only waits the limit.
#ifndef FORKREADY_H
#define FORKREADY_H

#include <chrono>
#include <dirent.h>
#include <thread>

inline int ThreadsOfThisProcess() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  int count = 0;
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

inline void AwaitForkReady(int limitMilliseconds = 2000) {
#if defined(__SANITIZE_ADDRESS__)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
  while (ThreadsOfThisProcess() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
#else
  (void)limitMilliseconds;
#endif
}

#endif
