// The free ports of tests that start servers: a pair held from its draw
// is taken for every other socket until it is released, also while a
// child forked meanwhile still runs; a held port goes to no other socket
// while it is held.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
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

// While held, a port is handed to no other socket (a draw of port 0, with
// or without SO_REUSEADDR, as a test server listening on port 0 makes it;
// a bind without SO_REUSEADDR), and a shared one still takes a listener
// made as the servers make theirs (SO_REUSEADDR, any address).
TEST(FreePorts, AHeldPortGoesToNoOtherSocket) {
  // The port a socket so made is bound to; -1 when it cannot be.
  auto bindTo = [](int port, uint32_t host, bool reuse, bool listens) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       (!listens || ::listen(fd, 1) == 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return bound ? static_cast<int>(ntohs(address.sin_port)) : -1;
  };
  const HeldPort shared(true), plain(false);
  ASSERT_NE(shared.Port(), 0);
  ASSERT_NE(plain.Port(), 0);
  EXPECT_FALSE(PortIsFree(shared.Port()));
  EXPECT_FALSE(PortIsFree(plain.Port()));
  EXPECT_EQ(bindTo(plain.Port(), INADDR_ANY, true, true), -1);
  EXPECT_EQ(bindTo(shared.Port(), INADDR_ANY, true, true), shared.Port());
  EXPECT_EQ(bindTo(shared.Port(), INADDR_LOOPBACK, true, true), shared.Port());
  for (int draw = 0; draw < 1000; ++draw) {
    for (const bool reuse : {false, true}) {
      const int port = bindTo(0, INADDR_LOOPBACK, reuse, reuse);
      ASSERT_NE(port, shared.Port()) << reuse;
      ASSERT_NE(port, plain.Port()) << reuse;
    }
  }
}
