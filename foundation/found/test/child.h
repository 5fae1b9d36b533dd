// Runs a piece of a test in a forked child and hands back the text it
// returns, so that each case gets fresh once-per-process values (time zone,
// settings read once) and its own environment. A child that a signal ended
// adds "<killed N>", one that failed otherwise "<child failed>".
#ifndef CHILD_H
#define CHILD_H

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "forkready.h"

template <typename Body>
std::string InChild(Body body) {
  int channel[2];
  if (pipe(channel) != 0) return "<no pipe>";
  AwaitForkReady();
  pid_t child = fork();
  if (child < 0) return "<no fork>";
  if (child == 0) {
    close(channel[0]);
    std::string text = body();
    ssize_t ignored = write(channel[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(channel[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    text += "<killed " + std::to_string(WTERMSIG(status)) + ">";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    text += "<child failed>";
  return text;
}

#endif
