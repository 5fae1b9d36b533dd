// The socket over POSIX sockets: listen, connect, accept, read and write
// with the layer's blocking modes and time-outs, waits with poll (any
// descriptor number), and every failure mapped through the error table.
#include "winsocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/socket.h>
#include <vector>

#include "neterrcodes.h"
#include "nettrace.h"
#include "netport.h"
#include "protocol.h"
#include "zrconfiglookup.h"
#include "zrthrmgr.h"

namespace {

// These option numbers are only for asking Protocol::UnderstandsOption; the system calls take the
// platform's own constants, which need not have the same values.
const int kTcpLevel = 6;
const int kNagleOption = 1;
const int kKeepAliveOption = 8;
const int kStreamSocket = 1;
// The listening queue holds as many pending connects as the system allows:
// with a queue of 5 a burst of connects overflows it, the dropped ones are
// retried only after a second or more, and since a process's connects run
// one after the other, every later connect of that process waits as well.
const int kBacklog = SOMAXCONN;
const int kLingerSeconds = 1;
const int kHostTextSize = 256;
const int32_t kSmallestBlock = 128;  // the pipes' minimum block size
// How long a waiting read goes before it looks at its time-out again.
const int kReadSliceMs = 250;

template <typename... Parts>
void Trace(uint32_t bit, Parts... parts) {
  NetTrace(bit, parts...);
}

// The steady clock does not follow changes of the wall clock, so deadlines hold. Only differences
// between two values mean anything.
int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// poll takes an int, so longer waits are cut to INT_MAX, about 24.8 days; WaitForIO then loops
// until its real deadline.
int PollMilliseconds(int64_t milliseconds) {
  return static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX));
}

int SetIntOption(int fd, int level, int option, int value) {
  return netport::SetOption(fd, level, option, &value, sizeof value);
}

}  // namespace

WINSocket::WINSocket() = default;

// The only place that gives the descriptor back. Close merely shuts the connection down, so the
// number cannot be reused while another thread is still in a call on it.
WINSocket::~WINSocket() {
  if (handle_ != -1) netport::Close(handle_);
}

// The errno is a parameter, not read here, so that callers can also report conditions they found
// themselves, such as ENOTSOCK or ETIMEDOUT.
int WINSocket::Fail(SockCall call, int errnoValue) { return MapSocketError(call, errnoValue); }

// The common part of Listen and Connect. The caller must have set reuseAddress_ before, since
// SetDefaultOptions reads it here. Failed options are only traced; a failed socket call is the one
// error returned.
int WINSocket::CreatePhysical(Protocol* protocol) {
  protocol_ = protocol;
  blockSize_ = protocol->BlockSize();
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))) {
    // Begins as the protocol's size, which stays in force when the lookup fails. A configured 64
    // is raised to 128; a value from 128 up is taken as it stands.
    int32_t mtu = blockSize_;
    if (config->Get("zrMTU", mtu, nullptr) == 0) {
      // A block below the pipes' minimum block size could not hold the
      // first part of a block that every receiver reads.
      if (mtu < kSmallestBlock) mtu = kSmallestBlock;
      if (mtu != blockSize_) Trace(NET_TRACE_SOCKET_WARNING, "using non standard zrMTU :", static_cast<long>(mtu));
      blockSize_ = mtu;
    }
  }
  const int fd = netport::Socket(protocol->Family(), protocol->SocketType(), protocol->ProtocolNumber());
  if (fd < 0) return Fail(SockCall::kSocket, errno);
  // Must come before the options, which are set on handle_.
  handle_ = fd;
  if (SetDefaultOptions() != 0) Trace(NET_TRACE_SOCKET_WARNING, "socket: setting default options failed");
  return 0;
}

// Answers the number of options that failed. A failure does not stop the later ones, and both
// callers go on with the socket regardless.
int WINSocket::SetDefaultOptions() {
  int failures = 0;
  if (protocol_->UnderstandsOption(kTcpLevel, kNagleOption)) {
    // Turns Nagle's algorithm off, so that a small write goes out at once instead of waiting for
    // the acknowledgement of an earlier one.
    if (SetIntOption(handle_, IPPROTO_TCP, TCP_NODELAY, 1) < 0) {
      message("TCP_NODELAY failed\n");
      ++failures;
    }
  } else {
    Trace(NET_TRACE_SOCKET_WARNING, "protocol doesn't handle nagle algorithm");
  }
  // Must be set before Bind to have an effect there: it lets a restarted listener take a port that
  // still has old connections in TIME_WAIT.
  if (SetIntOption(handle_, SOL_SOCKET, SO_REUSEADDR, reuseAddress_ ? 1 : 0) < 0) {
    message("REUSEADDR failed\n");
    ++failures;
  }
  if (protocol_->SocketType() == kStreamSocket) {
    if (protocol_->UnderstandsOption(kTcpLevel, kKeepAliveOption)) {
      if (SetIntOption(handle_, SOL_SOCKET, SO_KEEPALIVE, 1) < 0) {
        message("KEEPALIVE failed\n");
        ++failures;
      }
    } else {
      Trace(NET_TRACE_SOCKET_WARNING, "protocol doesn't has KEEPALIVE");
    }
    // With linger on, the close in the destructor waits up to one second for unsent data to go
    // out.
    struct linger linger = {1, kLingerSeconds};
    if (netport::SetOption(handle_, SOL_SOCKET, SO_LINGER, &linger, sizeof linger) < 0) {
      message("SO_LINGER failed\n");
      ++failures;
    }
  }
  return failures;
}

// The address is built and the service resolved before a socket exists, so a wrong name costs no
// descriptor. From then on result carries the first failure and the later steps are skipped.
int WINSocket::Listen(const char* service, const char* protocolName) {
  // An object takes one descriptor in its life: Close leaves handle_ set, so a closed socket, or
  // one whose bind or connect failed, is refused here too.
  if (handle_ != -1) return NET_NO_LINK;
  Protocol* protocol = Protocol::Find(protocolName);
  if (protocol == nullptr) {
    message("protocol `%s' unavailable\n", protocolName);
    return NET_NO_PROTOCOL;
  }
  // Held in a local until everything has succeeded; each earlier way out frees it, and partner_
  // stays untouched.
  void* address = nullptr;
  if (protocol->MakeAddress(&address) != 0) {
    message("cannot allocate memory for address\n");
    return NET_OUT_OF_MEMORY;
  }
  if (protocol->ResolveService(service, address) != 0) {
    message("service `%s' not found for protocol `%s'\n", service, protocolName);
    protocol->FreeAddress(&address);
    return NET_SERVICE_UNKNOWN;
  }
  // Both flags precede CreatePhysical, because the reuse option is set in there.
  listening_ = true;
  reuseAddress_ = true;
  int result = CreatePhysical(protocol);
  const socklen_t size = static_cast<socklen_t>(protocol->AddressSize());
  if (result == 0 && netport::Bind(handle_, static_cast<struct sockaddr*>(address), size) < 0)
    result = Fail(SockCall::kBind, errno);
  // A datagram socket is complete once bound; only a stream socket gets a queue.
  if (result == 0 && protocol->SocketType() == kStreamSocket && netport::Listen(handle_, kBacklog) < 0)
    result = Fail(SockCall::kListen, errno);
  if (result != 0) {
    protocol->FreeAddress(&address);
    return result;
  }
  // For a listening socket partner_ holds its own local address, not that of a peer.
  partner_ = address;

  struct sockaddr_in bound = {};
  socklen_t boundSize = sizeof bound;
  if (netport::GetName(handle_, reinterpret_cast<struct sockaddr*>(&bound), &boundSize) < 0) {
    // Not a failure of the call: the socket is already bound and listening, only the check of its
    // address is lost.
    Trace(NET_TRACE_SOCKET_WARNING, "getsockname error=", errno, " ignored");
    return 0;
  }
  auto* asked = static_cast<struct sockaddr_in*>(partner_);
  // Asked for port 0, the system chooses a free one. Both fields are in network order, so the port
  // is copied without conversion.
  if (asked->sin_port == 0) {  // the system picked the port: report it
    asked->sin_port = bound.sin_port;
    return 0;
  }
  // A socket bound to something other than what was asked for is given up, as if the address were
  // taken.
  if (!protocol->IsEqual(&bound, partner_)) {
    Trace(NET_TRACE_SOCKET_FAILURE, "Address already used / not freed");
    Close();
    return NET_ADDRESS_IN_USE;
  }
  return 0;
}

// Unlike Listen it fills partner_ in place. The host is resolved before the service, so when both
// are unknown the answer is NET_HOST_UNKNOWN.
int WINSocket::Connect(const char* host, const char* service, const char* protocolName) {
  if (handle_ != -1) return NET_NO_LINK;
  Protocol* protocol = Protocol::Find(protocolName);
  if (protocol == nullptr) {
    message("protocol `%s' unavailable\n", protocolName);
    return NET_NO_PROTOCOL;
  }
  if (protocol->MakeAddress(&partner_) != 0) return NET_OUT_OF_MEMORY;
  protocol_ = protocol;
  if (protocol->ResolveHost(host, partner_) != 0) {
    message("cannot resolve host `%s'\n", host);
    return NET_HOST_UNKNOWN;
  }
  if (protocol->ResolveService(service, partner_) != 0) {
    message("cannot resolve service `%s'\n", service);
    return NET_SERVICE_UNKNOWN;
  }
  if (int result = CreatePhysical(protocol)) return result;
  const socklen_t size = static_cast<socklen_t>(protocol->AddressSize());
  if (netport::Connect(handle_, static_cast<struct sockaddr*>(partner_), size) < 0) {
    // The errno is mapped before Close, whose own system calls could overwrite it.
    const int result = Fail(SockCall::kConnect, errno);
    Close();
    return result;
  }
  return 0;
}

// Blocks for a connect as long as the listening descriptor is in blocking mode. On success the new
// socket passes to the caller; on failure *socket is null, provided the pointer itself was valid.
int WINSocket::Accept(Socket** socket) {
  if (socket == nullptr) return NET_INVALID_PARAMETER;
  *socket = nullptr;
  if (handle_ == -1 || protocol_ == nullptr) return NET_NO_LINK;
  void* address = nullptr;
  if (protocol_->MakeAddress(&address) != 0) {
    message("cannot allocate memory for address\n");
    return NET_OUT_OF_MEMORY;
  }
  // Address and object are made before the system's accept, so when memory runs out the connect
  // stays in the queue instead of being taken and dropped.
  auto* made = new (std::nothrow) WINSocket;
  if (made == nullptr) {
    Trace(NET_TRACE_SOCKET_FAILURE, "accept: create failed ", NET_OUT_OF_MEMORY);
    protocol_->FreeAddress(&address);
    return NET_OUT_OF_MEMORY;
  }
  made->partner_ = address;
  made->protocol_ = protocol_;
  // Taken from the listener, as CreatePhysical does not run for an accepted socket: zrMTU is not
  // looked up again.
  made->blockSize_ = blockSize_;
  socklen_t size = static_cast<socklen_t>(protocol_->AddressSize());
  const int fd = netport::Accept(handle_, static_cast<struct sockaddr*>(address), &size);
  if (fd < 0) {
    // Mapped before the delete, which may change errno.
    const int result = Fail(SockCall::kAccept, errno);
    delete made;
    return result;
  }
  // From here on the new object's destructor closes the descriptor; SetDefaultOptions needs it set
  // as well.
  made->handle_ = fd;
  made->reuseAddress_ = true;
  if (made->SetDefaultOptions() != 0)
    Trace(NET_TRACE_SOCKET_WARNING, "accept: setting default options failed");
  // The host text serves the trace alone, so it is made only when that trace is on.
  if (NetTracing(NET_TRACE_SOCKET_OPERATION)) {
    char host[kHostTextSize];
    if (protocol_->HostToText(address, host, sizeof host) == 0)
      Trace(NET_TRACE_SOCKET_OPERATION, "connect request from host `", static_cast<const char*>(host), "'");
    else
      Trace(NET_TRACE_SOCKET_OPERATION, "unable to get hostname from partner");
  }
  *socket = made;
  return 0;
}

// One receive that brings at least one byte, not necessarily size bytes: the caller must look at
// *length. The end of the stream is NET_LINK_BROKEN, never a success with length 0.
int WINSocket::Read(void* buffer, int32_t size, int32_t* length) {
  // Comes before *length is cleared, so without a handle the caller's length keeps its old value.
  if (handle_ == -1) return NET_NO_LINK;
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || size < 0) return NET_INVALID_PARAMETER;
  // The held-back word goes out before anything from the socket, and alone: a buffer of 100 bytes
  // gets 4, and the next Read goes to the system.
  if (heldBack_) {
    if (size < 4) return NET_INVALID_PARAMETER;  // the word stays held back
    heldBack_ = 0;
    std::memcpy(buffer, &heldBackWord_, 4);
    if (length != nullptr) *length = 4;
    return 0;
  }
  // A receive of 0 bytes would answer 0, which below means that the peer has closed.
  if (size == 0) return 0;
  // A blocking read that a time-out can end waits for input itself, so
  // that a time-out given while it waits ends it as well: a receive blocked
  // in the system keeps the time-out it began with, and a new pipe's
  // receiver is in its first read before the pipe gets its time-out.
  const bool waitsItself = !nonBlocking_ && ReadsCanTimeOut();
  // Taken once before the loop, so that repeated receives and waits all count against the same
  // start.
  const int64_t start = waitsItself ? NowMilliseconds() : 0;
  for (;;) {
    // The receive is tried before any wait, so data already there costs no poll. MSG_DONTWAIT
    // holds for this one call and leaves the descriptor in blocking mode.
    const long received =
        netport::Receive(handle_, buffer, static_cast<size_t>(size), waitsItself ? MSG_DONTWAIT : 0);
    if (received > 0) {
      if (length != nullptr) *length = static_cast<int32_t>(received);
      return 0;
    }
    if (received == 0) return NET_LINK_BROKEN;
    int error = errno;
    if (waitsItself && (error == EAGAIN || error == EWOULDBLOCK)) {
      // An answer of 1 only means that a receive is worth trying. If another thread took the data,
      // the receive fails with EAGAIN again and the wait goes on from the same start.
      const int waited = AwaitInput(start);
      if (waited == 1) continue;
      if (waited < 0) return NET_LINK_BROKEN;
      // The time-out passed: in mode 1 the read would block, in mode 2 it
      // timed out.
      if (SocketLayer().blockingMode != kBlockingTimeouts) return NET_WOULD_BLOCK;
      // Joins the common error path: ETIMEDOUT becomes 10060, whose recv() cell is -2506, and the
      // socket is closed.
      error = ETIMEDOUT;
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      // A limit left by ReadWithin is still set as the descriptor's receive time-out, so this
      // EAGAIN may have come too early for a plain Read.
      if (readLimitMs_ != 0 && !nonBlocking_) {
        // Only the shorter limit of ReadWithin passed: the rest of what is
        // being read waits as long as this socket's own time-out says.
        struct pollfd entry = {handle_, POLLIN | POLLPRI, 0};
        // An own limit of 30 seconds gives 30000; 0 means none and gives -1, a wait without end.
        // The cut at INT_MAX / 1000 keeps the product within an int.
        const int32_t own = ownReadLimitSeconds_ > 0 ? std::min(ownReadLimitSeconds_, INT_MAX / 1000) * 1000 : -1;
        if (netport::Poll(&entry, 1, own) > 0) continue;
      }
      // A blocking socket with a receive time-out: the time-out passed.
      if (SocketLayer().blockingMode == kBlockingTimeouts && !nonBlocking_) {
        error = ETIMEDOUT;
      } else {
        // A 0 from WouldBlock means that input came within the time-out, so the receive is
        // repeated.
        const int result = WouldBlock(true);
        if (result == 0) continue;
        return result;
      }
    }
    const int result = Fail(SockCall::kRecv, error);
    // Tests the mapped number, so a time-out set above and one that the system reports itself both
    // shut the connection down. The result is computed first and is not changed by Close.
    if (WsaNumber(error) == WSA_ETIMEDOUT) Close();
    return result;
  }
}

// Answers 0 when no send time-out applies. That is the case for a non-blocking socket, in another
// blocking mode, when the direction leaves sends out, or for a time-out of 0 or less.
int64_t WINSocket::SendTimeoutMs() const {
  const SocketLayerSettings& layer = SocketLayer();
  const int32_t seconds = DefaultTimeout();
  if (nonBlocking_ || layer.blockingMode != kBlockingTimeouts || (layer.timeoutDirection & kSendTimeout) == 0 ||
      seconds <= 0)
    return 0;
  // Widened before the multiplication: from 2147484 seconds on, the product no longer fits 32
  // bits.
  return int64_t{seconds} * 1000;
}

// Tells whether Read must do its own waiting. When it answers false, a blocking Read stays in the
// system's receive until data or the end of the stream arrives.
bool WINSocket::ReadsCanTimeOut() {
  const SocketLayerSettings& layer = SocketLayer();
  return layer.blockingMode == kNonBlocking ||
         (layer.blockingMode == kBlockingTimeouts && (layer.timeoutDirection & kReceiveTimeout) != 0);
}

// The limit for AwaitInput in seconds, -1 for none. Outside mode 2 a 0 stays 0, and the wait ends
// at once.
int32_t WINSocket::ReadTimeout() const {
  const int32_t seconds = DefaultTimeout();
  // In mode 2 a time-out of 0 sets no socket time-out.
  if (seconds < 0 || (seconds == 0 && SocketLayer().blockingMode == kBlockingTimeouts)) return -1;
  return seconds;
}

// Answers 1 when a receive is worth trying, 0 when the time-out has passed, and a negative result
// when poll failed.
int WINSocket::AwaitInput(int64_t start) {
  for (;;) {
    // Asked anew in each round: a time-out that another thread sets meanwhile takes effect within
    // one slice of 250 ms, counted from the original start.
    const int32_t seconds = ReadTimeout();
    int wait = kReadSliceMs;
    if (seconds >= 0) {
      // Start 1000, time-out 2 s, now 2900: 100 ms are left, so the last wait is 100 and not 250.
      // If the time-out has meanwhile become 1 s, the rest is -900 and the read ends.
      const int64_t left = start + int64_t{seconds} * 1000 - NowMilliseconds();
      if (left <= 0) return 0;
      wait = static_cast<int>(std::min<int64_t>(left, kReadSliceMs));
    }
    struct pollfd entry = {handle_, POLLIN | POLLPRI, 0};
    const int ready = netport::Poll(&entry, 1, wait);
    // A hangup or an error also counts here; the receive that follows finds out which it was.
    if (ready > 0) return 1;
    if (ready < 0) return Fail(SockCall::kSelect, errno);
  }
}

// Success can mean that only part of the data went, so the caller must go on from *written. A
// time-out here returns the error but, unlike in Read, leaves the connection open.
int WINSocket::Write(const void* data, int32_t length, int flag, int32_t* written) {
  if (handle_ == -1) return NET_NO_LINK;
  if (written != nullptr) *written = 0;
  if (data == nullptr || length < 0) return NET_INVALID_PARAMETER;
  // Under a send time-out a signal that interrupts the send leaves the
  // rest of the time-out to a wait: the send begun again would wait the
  // whole time-out anew.
  const int64_t limitMs = SendTimeoutMs();
  const int64_t deadline = limitMs > 0 ? NowMilliseconds() + limitMs : 0;
  for (;;) {
    // With a limit the send must come back on a signal so that the loop below can reckon the rest;
    // without one, Send repeats it unseen.
    long sent = limitMs > 0 ? netport::SendOnce(handle_, data, static_cast<size_t>(length), flag)
                            : netport::Send(handle_, data, static_cast<size_t>(length), flag);
    while (sent < 0 && errno == EINTR) {
      const int64_t left = deadline - NowMilliseconds();
      struct pollfd entry = {handle_, POLLOUT, 0};
      // With 30 s allowed and a signal after 10, this waits at most 20 s for room. When nothing is
      // left, poll is skipped and the wait counts as timed out.
      const int ready = left > 0 ? netport::Poll(&entry, 1, PollMilliseconds(left)) : 0;
      if (ready < 0) return Fail(SockCall::kSend, errno);
      if (ready == 0) {
        // The same errno that the system gives when SO_SNDTIMEO passes, so both kinds of time-out
        // take the path below.
        errno = EAGAIN;  // the time-out passed
        break;
      }
      // Sending the whole block again duplicates nothing: a send fails with EINTR only when no
      // byte has gone.
      sent = netport::SendOnce(handle_, data, static_cast<size_t>(length), flag);
    }
    // Here 0 is a success, the answer to a length of 0, whereas in Read it means the end of the
    // stream.
    if (sent >= 0) {
      if (written != nullptr) *written = static_cast<int32_t>(sent);
      return 0;
    }
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (SocketLayer().blockingMode == kBlockingTimeouts && !nonBlocking_) {
        // Maps to 10060, whose send() cell is -2506.
        error = ETIMEDOUT;
      } else {
        const int result = WouldBlock(false);
        if (result == 0) continue;
        return result;
      }
    }
    return Fail(SockCall::kSend, error);
  }
}

// Decides what follows a call that would block: 0 tells Read or Write to try again, anything else
// is their result. It waits at most the default time-out.
int WINSocket::WouldBlock(bool reading) {
  // In this mode Read and Write come here only for a socket made non-blocking with Block(0), whose
  // caller wants the answer at once.
  if (SocketLayer().blockingMode == kBlockingTimeouts) return NET_WOULD_BLOCK;
  const int32_t timeout = DefaultTimeout();
  if (timeout == 0) return NET_WOULD_BLOCK;
  // Polling replaces the wait for input only; a write always waits in WaitForIO.
  if (reading && SocketLayer().readPolling) return PollingWait();
  const int ready = WaitForIO(!reading, timeout, nullptr);
  if (ready == 1) {
    Trace(NET_TRACE_SOCKET_IO, reading ? "WINSocket::Read NO timeout" : "WINSocket::Write NO timeout");
    return 0;
  }
  if (ready == 0) return NET_WOULD_BLOCK;
  if (!reading) Trace(NET_TRACE_SOCKET_IO, "sele ", ready);
  // WaitForIO has already mapped and traced the exact cause; the caller just learns that the link
  // is gone.
  return NET_LINK_BROKEN;
}

// Waits by asking for the byte count and sleeping in between, instead of blocking in poll.
int WINSocket::PollingWait() {
  const int32_t interval = SocketLayer().sleepInterval;
  const int32_t timeout = DefaultTimeout();
  // A time-out of 10 s with an interval of 50 ms gives 200 tries. The time spent in the calls
  // themselves is not counted, so the whole wait can last somewhat longer.
  const int64_t tries = timeout < 0 ? 0 : int64_t{timeout} * 1000 / interval;
  for (int64_t i = 0; i < tries; ++i) {
    int count = 0;
    if (netport::PendingBytes(handle_, &count) < 0) {
      const int wsa = WsaNumber(errno);
      // Covers EBADF as well, since the error table gives it the same number as ENOTSOCK.
      if (wsa == WSA_ENOTSOCK) return NET_LINK_BROKEN;
      if (wsa != WSA_EINPROGRESS) return NET_UNEXPECTED;
    } else if (count > 0) {
      return 0;
    }
    ZrThreadSwitchWithDelay(interval);
  }
  // The byte count is 0 both for an idle connection and for one the peer has closed. poll reports
  // the second as readable, so the repeated receive can see the end.
  struct pollfd entry = {handle_, POLLIN | POLLPRI, 0};
  return netport::Poll(&entry, 1, 0) > 0 ? 0 : NET_WOULD_BLOCK;
}

// Answers 1 when ready, 0 when the time has passed or only an exceptional condition showed, and a
// negative result on failure. Negative seconds wait without limit; 0 looks once.
int WINSocket::WaitForIO(bool output, int32_t seconds, int32_t* elapsed) {
  const int64_t start = NowMilliseconds();
  const int64_t deadline = start + int64_t{seconds} * 1000;
  int result = 0;
  for (;;) {
    const int64_t now = NowMilliseconds();
    // Reckoned anew in each round. The lower bound of 0 matters: a deadline just passed would give
    // a negative number, which poll takes as no limit.
    const int wait = seconds < 0 ? -1 : PollMilliseconds(std::max<int64_t>(0, deadline - now));
    struct pollfd entry = {handle_, static_cast<short>((output ? POLLOUT : POLLIN) | POLLPRI), 0};
    const int ready = netport::Poll(&entry, 1, wait);
    if (ready < 0) {
      result = Fail(SockCall::kSelect, errno);
      break;
    }
    if (ready == 0) {
      // A zero before the deadline comes from a wait that was cut to what an int holds; the loop
      // then goes on.
      if (seconds >= 0 && NowMilliseconds() >= deadline) break;
      continue;
    }
    if (entry.revents & POLLNVAL) {
      // poll does not fail for a bad descriptor but marks its entry, so the error is made here:
      // ENOTSOCK becomes 10038 and then -2521.
      result = Fail(SockCall::kSelect, ENOTSOCK);
    } else if (entry.revents & ((output ? POLLOUT : POLLIN) | POLLHUP | POLLERR)) {
      // Hangup and error count as ready, so that the following receive or send meets the failure
      // and reports its cause.
      result = 1;
    } else {
      Trace(NET_TRACE_SOCKET_IO, "select indicates EXCEPTION for fd ", handle_);
    }
    break;
  }
  // Whole seconds, rounded down: 2900 ms are reported as 2. Filled in on failure and time-out too.
  if (elapsed != nullptr) *elapsed = static_cast<int32_t>((NowMilliseconds() - start) / 1000);
  return result;
}

int WINSocket::WaitForInput(int32_t seconds, int32_t* elapsed) {
  // A missing handle goes through the table as 10038 and gives -2521, not NET_NO_LINK as in Read.
  if (handle_ == -1) return Fail(SockCall::kSelect, ENOTSOCK);
  return WaitForIO(false, seconds, elapsed);
}

// A read with a short limit of its own, which leaves the timing to the descriptor's receive
// time-out. When the limit passes it answers NET_WOULD_BLOCK and does not close, so the caller can
// go on with Read. EndReadLimit puts the socket's own time-out back.
int WINSocket::ReadWithin(void* buffer, int32_t size, int32_t milliseconds, int32_t* length) {
  if (handle_ == -1 || heldBack_ || nonBlocking_ || buffer == nullptr || size <= 0 || milliseconds <= 0)
    return Socket::ReadWithin(buffer, size, milliseconds, length);
  if (length != nullptr) *length = 0;
  // The limit is set once and kept while reads within it follow each
  // other, so that the wait costs no call of its own.
  if (readLimitMs_ != milliseconds) {
    // 1500 ms become 1 s and 500000 microseconds.
    struct timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (netport::SetOption(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0)
      return Socket::ReadWithin(buffer, size, milliseconds, length);
    // Noted only after the option was set. Read, EndReadLimit and SetDefaultTimeout rely on this
    // field to tell whose limit the descriptor carries.
    readLimitMs_ = milliseconds;
  }
  // A signal that interrupts the receive leaves the rest of the limit to a
  // wait: the receive begun again would wait the whole limit anew.
  const int64_t deadline = NowMilliseconds() + milliseconds;
  long received = netport::ReceiveOnce(handle_, buffer, static_cast<size_t>(size));
  while (received < 0 && errno == EINTR) {
    const int64_t left = deadline - NowMilliseconds();
    struct pollfd entry = {handle_, POLLIN | POLLPRI, 0};
    // With a limit of 500 ms and a signal after 200, poll waits for the remaining 300; with
    // nothing left it is skipped and the limit has passed.
    const int ready = left > 0 ? netport::Poll(&entry, 1, PollMilliseconds(left)) : 0;
    if (ready == 0) return NET_WOULD_BLOCK;
    if (ready < 0) return Fail(SockCall::kRecv, errno);
    received = netport::ReceiveOnce(handle_, buffer, static_cast<size_t>(size));
  }
  if (received > 0) {
    if (length != nullptr) *length = static_cast<int32_t>(received);
    return 0;
  }
  if (received == 0) return NET_LINK_BROKEN;
  const int error = errno;
  // The system reports a receive time-out that has passed with this errno.
  if (error == EAGAIN || error == EWOULDBLOCK) return NET_WOULD_BLOCK;
  return Fail(SockCall::kRecv, error);
}

void WINSocket::EndReadLimit() {
  if (readLimitMs_ == 0) return;
  // Cleared even when there is no handle, so that the field never outlives the limit it describes.
  readLimitMs_ = 0;
  if (handle_ == -1) return;
  // Zero seconds mean no time-out to the system, which fits a socket that never had one of its
  // own.
  struct timeval own = {ownReadLimitSeconds_, 0};
  if (netport::SetOption(handle_, SOL_SOCKET, SO_RCVTIMEO, &own, sizeof own) < 0)
    Trace(NET_TRACE_SOCKET_WARNING, "SO_RCVTIMEO failed");
}

// Answers 0 only when the time passed without a sign of input. It takes no data and does not
// promise any: a 1 may also stand for a hangup or a failure.
int WINSocket::InputWithin(int32_t milliseconds) {
  if (handle_ == -1 || heldBack_) return 1;  // the read tells at once
  struct pollfd entry = {handle_, POLLIN | POLLPRI, 0};
  const int ready = netport::Poll(&entry, 1, milliseconds);
  return ready == 0 ? 0 : 1;  // a failed poll is left to the read to report
}

int WINSocket::WaitForOutputPossible(int32_t seconds, int32_t* elapsed) {
  if (handle_ == -1) return Fail(SockCall::kSelect, ENOTSOCK);
  return WaitForIO(true, seconds, elapsed);
}

int WINSocket::Block(int blocking) {
  if (handle_ == -1) return NET_NO_LINK;
  const int32_t wanted = blocking ? 0 : 1;
  // The mode is remembered, so asking for the current one makes no system call. It is noted only
  // after the change succeeded, so the field matches the descriptor.
  if (nonBlocking_ == wanted) return 0;
  if (netport::SetBlocking(handle_, blocking != 0) < 0) return Fail(SockCall::kIoctlSocket, errno);
  nonBlocking_ = wanted;
  return 0;
}

int WINSocket::PhysicalBlockSize() { return blockSize_; }

// Answers the previous time-out, even when an option could not be set. Without a handle only the
// number is stored; with one, the blocking mode decides how it takes effect.
int WINSocket::SetDefaultTimeout(int32_t seconds) {
  seconds = TimeoutSeconds(seconds);
  // Atomic because a Read waiting in another thread picks the value up in AwaitInput. Relaxed
  // order is enough, as no other data depends on it.
  const int32_t previous = defaultTimeout_.exchange(seconds, std::memory_order_relaxed);
  if (handle_ == -1) return previous;
  const SocketLayerSettings& layer = SocketLayer();
  // No time-out means a blocking descriptor. In mode 2 the code goes on with 0 seconds, since a
  // limit set earlier would otherwise stay on the descriptor.
  if (seconds == -1 || layer.blockingMode == kAlwaysBlocking) {
    Block(1);
    if (layer.blockingMode != kBlockingTimeouts) return previous;
    seconds = 0;  // no socket time-out either
  } else if (layer.blockingMode == kNonBlocking) {
    // The descriptor is made non-blocking and the time-out is kept by the waits in WouldBlock, so
    // no socket option is needed.
    Block(0);
    return previous;
  }
  struct timeval limit = {seconds, 0};
  if (layer.timeoutDirection & kReceiveTimeout) {
    if (netport::SetOption(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0) {
      Trace(NET_TRACE_SOCKET_WARNING, "SO_RCVTIMEO failed");
    } else {
      // The option has just overwritten any limit from ReadWithin. Clearing readLimitMs_ makes the
      // next ReadWithin set its own again.
      ownReadLimitSeconds_ = seconds;
      readLimitMs_ = 0;
    }
  }
  if ((layer.timeoutDirection & kSendTimeout) &&
      netport::SetOption(handle_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) < 0)
    Trace(NET_TRACE_SOCKET_WARNING, "SO_SNDTIMEO failed");
  return previous;
}

int WINSocket::SetKeepAlive(int32_t time, int32_t interval) {
  if (handle_ == -1) return NET_NO_LINK;
  // The system takes whole seconds and refuses 0: 2500 ms become 2, and 400 ms are raised to 1.
  const int idle = std::max<int32_t>(1, time / 1000);
  const int every = std::max<int32_t>(1, interval / 1000);
  // The steps stop at the first failure, and those already done stay in force.
  if (SetIntOption(handle_, SOL_SOCKET, SO_KEEPALIVE, 1) < 0 ||
      SetIntOption(handle_, IPPROTO_TCP, TCP_KEEPIDLE, idle) < 0 ||
      SetIntOption(handle_, IPPROTO_TCP, TCP_KEEPINTVL, every) < 0) {
    Trace(NET_TRACE_SOCKET_FAILURE, "set KeepAlive with WSAIoctl fail with code", errno);
    return NET_UNEXPECTED;
  }
  return 0;
}

// Shuts both directions down, which wakes a thread blocked on the socket, but keeps the descriptor
// for the destructor.
int WINSocket::Close() {
  if (handle_ == -1) return NET_NO_LINK;
  // Of several threads that close at once, one does the shutdown; the others get 0 straight away,
  // perhaps before it is done.
  if (closed_.exchange(1) != 0) return 0;
  // A socket that was never connected has nothing to shut down.
  if (netport::Shutdown(handle_, SHUT_RDWR) < 0 && errno != ENOTCONN) {
    const int result = Fail(SockCall::kCloseSocket, errno);
    // Taken back after a failure, so that a later Close tries again.
    closed_ = 0;
    return result;
  }
  Block(1);
  return 0;
}

// Waits until at least one of the sockets has something to report, marks those and answers their
// number. Null entries are skipped, but one socket without a handle fails the call before any
// waiting.
int Socket::ActionPending(Socket** sockets, int count, int* ready, int32_t seconds) {
  if (sockets == nullptr || ready == nullptr) return NET_INVALID_PARAMETER;
  *ready = 0;
  std::vector<struct pollfd> entries;
  // Runs parallel to entries, because skipped nulls shift the positions: for a, null, c the second
  // entry belongs to the third socket.
  std::vector<Socket*> waited;
  for (int i = 0; i < count; ++i) {
    if (sockets[i] == nullptr) continue;
    auto* socket = dynamic_cast<WINSocket*>(sockets[i]);
    if (socket == nullptr || socket->Handle() == -1) return MapSocketError(SockCall::kSelect, ENOTSOCK);
    entries.push_back({socket->Handle(), POLLIN | POLLPRI, 0});
    waited.push_back(socket);
  }
  Trace(NET_TRACE_SOCKET_IO, "ActionPending with ", static_cast<int>(entries.size()));
  int found = 0;
  const SocketLayerSettings& layer = SocketLayer();
  if (layer.readPolling) {
    // 2 s with an interval of 100 ms give 21 looks with 20 sleeps between them; 0 s still give one
    // look. A count of -1 goes on without end.
    const int64_t tries = seconds < 0 ? -1 : int64_t{seconds} * 1000 / layer.sleepInterval + 1;
    for (int64_t i = 0; tries < 0 || i < tries; ++i) {
      if (i > 0) ZrThreadSwitchWithDelay(layer.sleepInterval);
      found = netport::Poll(entries.data(), entries.size(), 0);
      // Leaves the loop on a failure as well as on a find; the two are told apart below.
      if (found != 0) break;
    }
  } else {
    found = netport::Poll(entries.data(), entries.size(), seconds < 0 ? -1 : PollMilliseconds(int64_t{seconds} * 1000));
  }
  if (found < 0) return MapSocketError(SockCall::kSelect, errno);
  if (found == 0) {
    Trace(NET_TRACE_SOCKET_IO, "returned ", 0, ":timed out");
    return NET_TIMEOUT;
  }
  int readyCount = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Any event counts, a hangup or an error included, so that the caller's next call on that
    // socket reports it.
    if (entries[i].revents == 0) continue;
    if (entries[i].revents & POLLNVAL) return MapSocketError(SockCall::kSelect, ENOTSOCK);
    // Marks are only set here: a socket that is not ready keeps the mark it had.
    waited[i]->SetPending(1);
    ++readyCount;
  }
  *ready = readyCount;
  Trace(NET_TRACE_SOCKET_IO, "returned ", readyCount);
  return 0;
}
