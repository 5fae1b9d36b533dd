// The free ports of tests that start servers: a pair held from its draw
// is taken for every other socket until it is released, also while a
// child forked meanwhile still runs.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "freeport.h"

TEST(FreePorts, AHeldPairIsTakenUntilReleasedEvenWhileAForkedChildRuns) {
  const std::string held = HoldFreePair();
  ASSERT_FALSE(held.empty());
  const int port = std::stoi(held);
  EXPECT_FALSE(PortIsFree(port));
  EXPECT_FALSE(PortIsFree(port + 1));
  // A pair drawn meanwhile is another one.
  const std::string other = FreePair();
  ASSERT_FALSE(other.empty());
  EXPECT_NE(std::stoi(other), port);
  EXPECT_NE(std::stoi(other) + 1, port);
  // A child that outlives the release holds no copy of the sockets.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(PortIsFree(port));
  ReleasePair(held);
  EXPECT_TRUE(PortIsFree(port));
  EXPECT_TRUE(PortIsFree(port + 1));
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Releasing a pair not held changes nothing.
  ReleasePair(held);
  EXPECT_TRUE(PortIsFree(port));
}
