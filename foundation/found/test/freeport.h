// A free pair of ports on 127.0.0.1 for tests that start servers: a
// server's superuser service listens on the port after its own.
//
// The pair is drawn at random below the kernel's ephemeral range, so the
// outgoing connections of tests running in parallel cannot take it between
// the check here and the server's listen.
#ifndef ZR_FREEPORT_H
#define ZR_FREEPORT_H

#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Whether a listening socket can bind the port now.
inline bool PortIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// A port P on 127.0.0.1 whose P+1 is free as well; empty when none is found.
inline std::string FreePair() {
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = 10000, high = ephemeralLow > low + 100 ? ephemeralLow - 2 : 30000;
  static std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<int> pick(low, high);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(draw);
    if (PortIsFree(port) && PortIsFree(port + 1)) return std::to_string(port);
  }
  return "";
}

#endif
