// Runs a test body in a forked child that reports words on a pipe, so that
// a crash, a kill or a played-back power loss ends the child and not the
// test, and process-wide state (faults, stop points) stays in the child.
#ifndef CHILDRUN_H
#define CHILDRUN_H

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "forkready.h"

// What the child wrote (words) and how it ended.
struct ChildResult {
  std::vector<int> words;
  int status = 0;
  bool Killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

// Runs `body` with the write end of the pipe; with `killAfterMicroseconds`
// the child is killed that long after its start.
template <typename Body>
ChildResult RunChild(Body body, int killAfterMicroseconds = -1) {
  ChildResult result;
  int channel[2];
  if (pipe(channel) != 0) return result;
  AwaitForkReady();
  pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    body(channel[1]);
    _exit(0);
  }
  close(channel[1]);
  if (killAfterMicroseconds >= 0) {
    usleep(static_cast<useconds_t>(killAfterMicroseconds));
    kill(pid, SIGKILL);
  }
  int word = 0;
  while (read(channel[0], &word, sizeof word) == sizeof word) result.words.push_back(word);
  close(channel[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

inline void Say(int fd, int word) { (void)!write(fd, &word, sizeof word); }

#endif
