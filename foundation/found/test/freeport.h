// Free ports on 127.0.0.1 for tests that start servers.
//
// A pair (a server's superuser service listens on the port after its own)
// is drawn at random below the kernel's ephemeral range, so the outgoing
// connections of tests running in parallel cannot take it between the
// check here and the server's listen, and it is claimed among the test
// processes of the machine, so that none of them draws it meanwhile.
//
// A single port (HeldPort) is drawn by the kernel and stays bound while the
// test runs, so that nothing can be given it before its peer binds it.
#ifndef ZR_FREEPORT_H
#define ZR_FREEPORT_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A socket bound to the port on 127.0.0.1, not listening; -1 when the port
// is taken.
inline int BindLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a listening socket can bind the port now.
inline bool PortIsFree(int port) {
  const int fd = BindLoopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// A claim on a port among the test processes of this machine: a lock on a
// file of its own, taken without waiting and held while this process (and
// the children it forks without exec) lives. A test that stops a server and
// starts the next one on the same port leaves it free for a moment; a
// claimed port is not drawn by another test meanwhile. The newest claims
// are held; the oldest go beyond kHeldClaims, whose tests ended long ago.
// Without the directory nothing is claimed and the bind check stands alone.
inline bool ClaimPort(int port) {
  constexpr size_t kHeldClaims = 64;
  static const std::string dir = [] {
    const std::string path = "/tmp/zr-test-ports-" + std::to_string(::getuid());
    ::mkdir(path.c_str(), 0700);
    return path;
  }();
  static std::mutex heldLock;
  static std::deque<int> held;
  std::lock_guard<std::mutex> hold(heldLock);
  const int fd = ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  held.push_back(fd);
  if (held.size() > kHeldClaims) {
    ::close(held.front());
    held.pop_front();
  }
  return true;
}

// A port P on 127.0.0.1 whose P+1 is free as well, both claimed; empty when
// none is found.
inline std::string FreePair() {
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = 10000, high = ephemeralLow > low + 100 ? ephemeralLow - 2 : 30000;
  static std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<int> pick(low, high);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(draw);
    if (ClaimPort(port) && ClaimPort(port + 1) && PortIsFree(port) && PortIsFree(port + 1))
      return std::to_string(port);
  }
  return "";
}

// Pairs held bound from their draw until a server is started on them, by
// port; the two sockets of each.
inline std::map<std::string, std::pair<int, int>>& HeldPairs() {
  static std::map<std::string, std::pair<int, int>> held;
  return held;
}

// Gives a held pair up, so that a server can listen on it; nothing for a
// pair not held.
inline void ReleasePair(const std::string& port) {
  auto& held = HeldPairs();
  const auto found = held.find(port);
  if (found == held.end()) return;
  ::close(found->second.first);
  ::close(found->second.second);
  held.erase(found);
}

// A free pair, as FreePair, that stays bound until ReleasePair: for a
// server that starts long after its port is made known, so that the
// servers of other tests cannot take the port meanwhile. A child forked
// meanwhile closes its copies of the held sockets.
inline std::string HoldFreePair() {
  static const int registered = pthread_atfork(nullptr, nullptr, [] {
    for (const auto& entry : HeldPairs()) {
      ::close(entry.second.first);
      ::close(entry.second.second);
    }
    HeldPairs().clear();
  });
  (void)registered;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string port = FreePair();
    if (port.empty()) break;
    const int first = BindLoopback(std::stoi(port));
    const int second = first < 0 ? -1 : BindLoopback(std::stoi(port) + 1);
    if (second >= 0) {
      HeldPairs()[port] = {first, second};
      return port;
    }
    if (first >= 0) ::close(first);
  }
  return "";
}

// A port of 127.0.0.1 that the kernel picked (a bind to port 0), kept
// bound while the object lives, so that neither another test nor an
// outgoing connection can be given it between its draw and its use: a port
// merely looked up and let go is in the ephemeral range, where any process
// can be handed it first. A shared port (SO_REUSEADDR, never listening)
// lets a listener that sets SO_REUSEADDR too, as the servers' and the key
// service's do, bind and listen on it meanwhile; a port that is not shared
// has nobody listening for as long as it is held. A child forked meanwhile
// holds a copy of the socket until it ends.
class HeldPort {
 public:
  explicit HeldPort(bool shared) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int on = 1;
    if (shared) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  // The port; 0 when none could be bound.
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

#endif
