// The door between zr95net and the operating system's sockets and name
// services. Every socket, poll and resolver call of the transport goes
// through these functions, so the socket layer reads like Windows Sockets code, and
// tests use the same door to inject faults: fail the Nth call of a kind with
// an errno, or make the resolver and the services database answer nothing.
#ifndef NETPORT_H
#define NETPORT_H

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

namespace netport {

// Kinds of calls, for counting and for injected failures.
enum class Call : int {
  kSocket,    // Socket
  kBind,      // Bind
  kListen,    // Listen
  kAccept,    // Accept
  kConnect,   // Connect
  kRecv,      // Receive
  kSend,      // Send
  kShutdown,  // Shutdown
  kControl,   // SetBlocking, PendingBytes
  kPoll,      // Poll
  kOption,    // SetOption, GetName
  kCount
};

// Each call is one system call (a real EINTR is retried); -1 on failure with
// errno set. Descriptors are made close-on-exec.
int Socket(int family, int type, int protocol);
int Bind(int fd, const struct sockaddr* address, socklen_t length);
int Listen(int fd, int backlog);
// The partner's address goes to `address` (its size in *length).
int Accept(int fd, struct sockaddr* address, socklen_t* length);
// A blocking connect; an interrupted one is waited for to its end.
int Connect(int fd, const struct sockaddr* address, socklen_t length);
// Bytes received, 0 when the peer closed, -1 on failure; with MSG_DONTWAIT
// among the flags a receive that would wait fails with EAGAIN.
long Receive(int fd, void* buffer, size_t size, int flags = 0);
// One receive, as Receive but failing with EINTR when a signal interrupts
// it: for a receive under a socket time-out, which an interrupted receive
// would begin again.
long ReceiveOnce(int fd, void* buffer, size_t size, int flags = 0);
// Sends with MSG_NOSIGNAL (and the given MSG_OOB / MSG_DONTROUTE bits).
long Send(int fd, const void* data, size_t length, int flags);
// One send, as Send but failing with EINTR when a signal interrupts it
// before any byte went: for a send under a socket time-out.
long SendOnce(int fd, const void* data, size_t length, int flags);
int Shutdown(int fd, int how);
int Close(int fd);
int SetBlocking(int fd, bool blocking);
// Bytes waiting to be read (FIONREAD).
int PendingBytes(int fd, int* count);
int SetOption(int fd, int level, int option, const void* value, socklen_t length);
int GetName(int fd, struct sockaddr* address, socklen_t* length);
// poll over `count` entries; milliseconds -1 waits without limit.
int Poll(struct pollfd* fds, size_t count, int milliseconds);

// ---- Name services.
// The first IPv4 address of `host` in network order (getaddrinfo with
// AF_INET); false when the resolver finds none.
bool ResolveIPv4(const char* host, uint32_t* address);
// The port of `service` for `protocol` in host order (getservbyname); false
// when the services database does not name it.
bool ServicePort(const char* service, const char* protocol, uint16_t* port);

// ---- Fault injection, for tests.

// The `nth` next call of `kind` (1: the very next) fails with `error` and
// changes nothing. One pending failure per kind; nth 0 disarms it.
void FailCall(Call kind, int nth, int error);
// While silent, the resolver and the services database answer nothing.
void SilenceNameServices(bool silent);
// Disarms every failure and makes the name services answer again.
void ClearFaults();
// Calls of a kind made so far (failed ones included).
long CallCount(Call kind);
// Sees the bytes of every successful send of the process (none: off), so
// that tests can look at the framing that went out.
using SendObserver = void (*)(const void* data, size_t length);
void ObserveSends(SendObserver observer);

}  // namespace netport

#endif
