// A free pair of ports on 127.0.0.1 for tests that start servers: a
// server's superuser service listens on the port after its own.
#ifndef ZR_FREEPORT_H
#define ZR_FREEPORT_H

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A port P on 127.0.0.1 whose P+1 is free as well; empty when none is found.
inline std::string FreePair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int first = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(first, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(first, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    int second = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = htons(static_cast<uint16_t>(port + 1));
    const bool free = ::bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(first);
    ::close(second);
    if (free && port + 1 < 65536) return std::to_string(port);
  }
  return "";
}

#endif
