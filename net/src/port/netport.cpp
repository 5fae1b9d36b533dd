// The transport's door to the operating system: POSIX sockets, poll, the
// resolver and the services database, with the counters and injected
// failures that the tests use.
#include "netport.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace netport {
namespace {

// Indexed by Call. Static storage starts the counters at zero and nothing here sets them back,
// ClearFaults included, so a test must compare two readings.
std::atomic<long> callCounts[static_cast<int>(Call::kCount)];

// Pending failures; `armed` lets the common path skip the lock.
std::atomic<bool> armed{false};
// Kept apart from the fault table because the name services report failure as false, without an
// errno, and have no Call kind.
std::atomic<bool> silent{false};
// Guards faults. The flag armed is also written under it, so that the table and the flag change
// together.
std::mutex faultLock;
// One slot per Call kind; a countdown of 0 means that nothing is pending.
struct Fault {
  int countdown = 0;
  int error = 0;
};
Fault faults[static_cast<int>(Call::kCount)];

// Makes an injected failure look like one of the system's: callers read errno right after the -1.
int Fail(int error) {
  errno = error;
  return -1;
}

// Counts the call and answers the error of an injected failure, else 0.
int Enter(Call kind) {
  // Counted before the fault check, so injected failures count too. The repeats inside Retry do
  // not, since each function enters once.
  callCounts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
  // Pairs with the release store in FailCall. The flag stays set after a failure has fired, so
  // calls take the lock until ClearFaults.
  if (!armed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(faultLock);
  Fault& fault = faults[static_cast<int>(kind)];
  // With a countdown of 3, two calls pass (3 to 2, 2 to 1) and the third reaches 0 and fails. At 0
  // the first test stops further counting, so a failure fires once.
  if (fault.countdown > 0 && --fault.countdown == 0) return fault.error;
  return 0;
}

// Repeats a system call that a signal interrupted.
template <typename F>
auto Retry(F call) -> decltype(call()) {
  // The errno is looked at only after a negative result, because a successful call may leave an
  // old EINTR standing.
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

int Socket(int family, int type, int protocol) {
  // An injected failure returns before the system call, so the descriptor's state is as it was.
  // The other functions that call Enter begin the same way.
  if (int error = Enter(Call::kSocket)) return Fail(error);
  // The flag is set together with the creation; a later fcntl would leave a gap in which another
  // thread's fork and exec inherits the descriptor.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int Bind(int fd, const struct sockaddr* address, socklen_t length) {
  if (int error = Enter(Call::kBind)) return Fail(error);
  return ::bind(fd, address, length);
}

int Listen(int fd, int backlog) {
  if (int error = Enter(Call::kListen)) return Fail(error);
  return ::listen(fd, backlog);
}

int Accept(int fd, struct sockaddr* address, socklen_t* length) {
  if (int error = Enter(Call::kAccept)) return Fail(error);
  // An accepted descriptor does not take close-on-exec over from the listening one, so it is asked
  // for again.
  return Retry([&] { return ::accept4(fd, address, length, SOCK_CLOEXEC); });
}

int Connect(int fd, const struct sockaddr* address, socklen_t length) {
  if (int error = Enter(Call::kConnect)) return Fail(error);
  if (::connect(fd, address, length) == 0) return 0;
  // An interrupted connect cannot simply be repeated: the second call would fail with EALREADY
  // while the first is still under way.
  if (errno != EINTR) return -1;
  // The connect goes on in the background: wait for its end, then read its
  // outcome.
  struct pollfd entry = {fd, POLLOUT, 0};
  if (Retry([&] { return ::poll(&entry, 1, -1); }) < 0) return -1;
  // SO_ERROR holds the outcome of the background connect; Fail moves it to errno, so a refusal
  // reads as ECONNREFUSED just as from connect itself.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return -1;
  return error == 0 ? 0 : Fail(error);
}

long Receive(int fd, void* buffer, size_t size, int flags) {
  if (int error = Enter(Call::kRecv)) return Fail(error);
  return Retry([&] { return ::recv(fd, buffer, size, flags); });
}

// Shares the kRecv count and fault with Receive, so a pending failure hits whichever of the two is
// called next.
long ReceiveOnce(int fd, void* buffer, size_t size, int flags) {
  if (int error = Enter(Call::kRecv)) return Fail(error);
  return ::recv(fd, buffer, size, flags);
}

namespace {
std::atomic<SendObserver> sendObserver{nullptr};
}  // namespace

void ObserveSends(SendObserver observer) { sendObserver = observer; }

namespace {

long SendAs(int fd, const void* data, size_t length, int flags, bool retry) {
  if (int error = Enter(Call::kSend)) return Fail(error);
  // Other flag bits are dropped. Without MSG_NOSIGNAL a send on a broken connection would raise
  // SIGPIPE, which by default ends the process, instead of failing with EPIPE.
  const int passed = (flags & (MSG_OOB | MSG_DONTROUTE)) | MSG_NOSIGNAL;
  const auto send = [&] { return ::send(fd, data, length, passed); };
  const long sent = retry ? Retry(send) : send();
  // Read once into a local, so that an observer taken away between the test and the call is not
  // called as null.
  SendObserver observer = sendObserver;
  if (observer != nullptr && sent > 0) observer(data, static_cast<size_t>(sent));
  return sent;
}

}  // namespace

long Send(int fd, const void* data, size_t length, int flags) { return SendAs(fd, data, length, flags, true); }

long SendOnce(int fd, const void* data, size_t length, int flags) { return SendAs(fd, data, length, flags, false); }

int Shutdown(int fd, int how) {
  if (int error = Enter(Call::kShutdown)) return Fail(error);
  return ::shutdown(fd, how);
}

// Neither counted nor open to faults, and not repeated on EINTR: Linux has released the number by
// then, and a second close could hit a descriptor that another thread has just been given.
int Close(int fd) { return ::close(fd); }

int SetBlocking(int fd, bool blocking) {
  if (int error = Enter(Call::kControl)) return Fail(error);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  // Starts from the flags read above, so the other status flags survive; an unchanged mode saves
  // the second call.
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags ? 0 : ::fcntl(fd, F_SETFL, wanted);
}

int PendingBytes(int fd, int* count) {
  if (int error = Enter(Call::kControl)) return Fail(error);
  return ::ioctl(fd, FIONREAD, count);
}

int SetOption(int fd, int level, int option, const void* value, socklen_t length) {
  if (int error = Enter(Call::kOption)) return Fail(error);
  return ::setsockopt(fd, level, option, value, length);
}

int GetName(int fd, struct sockaddr* address, socklen_t* length) {
  if (int error = Enter(Call::kOption)) return Fail(error);
  return ::getsockname(fd, address, length);
}

int Poll(struct pollfd* fds, size_t count, int milliseconds) {
  if (int error = Enter(Call::kPoll)) return Fail(error);
  if (milliseconds < 0) return Retry([&] { return ::poll(fds, count, -1); });
  // A wait that a signal interrupted goes on for what is left of its time
  // only: signals that come often must not keep it from timing out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // A wait of 1000 ms interrupted after 400 goes on with about 600. Once the deadline has passed
  // the wait is 0: one last look, which still reports a descriptor that became ready.
  for (int wait = milliseconds;;) {
    const int ready = ::poll(fds, count, wait);
    if (ready >= 0 || errno != EINTR) return ready;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    wait = left > 0 ? static_cast<int>(left) : 0;
  }
}

bool ResolveIPv4(const char* host, uint32_t* address) {
  if (silent.load()) return false;
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool taken = false;
  for (struct addrinfo* entry = found; entry != nullptr && !taken; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(struct sockaddr_in)) continue;
    *address = reinterpret_cast<const struct sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
    taken = true;
  }
  ::freeaddrinfo(found);
  return taken;
}

bool ServicePort(const char* service, const char* protocol, uint16_t* port) {
  if (silent.load()) return false;
  struct servent entry;
  struct servent* found = nullptr;
  char buffer[1024];
  // The reentrant form keeps its strings in the local buffer, so threads do not share a result.
  // Not found can also be a 0 return with a null entry, hence both tests.
  if (::getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr)
    return false;
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

void FailCall(Call kind, int nth, int error) {
  std::lock_guard<std::mutex> guard(faultLock);
  // Replaces what was pending for this kind, countdown included.
  faults[static_cast<int>(kind)] = {nth, error};
  // Set after the slot is filled, so that a call that sees the flag also finds the fault.
  armed.store(true, std::memory_order_release);
}

void SilenceNameServices(bool on) { silent.store(on); }

void ClearFaults() {
  std::lock_guard<std::mutex> guard(faultLock);
  for (Fault& fault : faults) fault = {};
  armed.store(false, std::memory_order_release);
  silent.store(false);
}

long CallCount(Call kind) { return callCounts[static_cast<int>(kind)].load(); }

}  // namespace netport
