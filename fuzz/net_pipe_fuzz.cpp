// libFuzzer target of the pipe's receiver: the input is the byte stream a
// peer writes into a server-side pipe over 127.0.0.1 (opening word, block
// headers, payloads in any order), once read by the receiver alone and once
// with callers waiting for jobs, who read the stream themselves while the
// reading turn is free. Whatever it holds, the reading must end or go on
// without reading or writing outside its buffers and jobs, and the pipe
// must close and go cleanly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "communication.h"
#include "connection.h"
#include "job.h"
#include "mxpipe.h"
#include "protocol.h"
#include "socket.h"
#include "zrcond.h"
#include "zrmemfile.h"

namespace {

const size_t kLargestInput = 1 << 16;

// A step of the harness itself failed: says which, with its code, and
// stops (the log then tells a failing set-up from a fault the input found).
[[noreturn]] void SetUpFailed(const char* step, int code) {
  std::fprintf(stderr, "net_pipe fuzz target: %s failed: %d (errno %d, %s)\n", step, code, errno, std::strerror(errno));
  std::abort();
}

// The listening connection of the target, made once.
Connection* Listening(uint16_t* port) {
  static Connection* listening = nullptr;
  static uint16_t listeningPort = 0;
  if (listening == nullptr) {
    StartSocketLayer();
    Communication::Init();
    if (int result = Connection::Listen("0", "tcp", &listening)) SetUpFailed("listen", result);
    void* address = nullptr;
    listening->ReadSocket()->GetPartner(&address);
    listeningPort = ntohs(static_cast<sockaddr_in*>(address)->sin_port);
  }
  *port = listeningPort;
  return listening;
}

// Connects the peer. libFuzzer's timer signal can interrupt a connect that
// waits for its handshake (one to a port still in TIME_WAIT waits for a
// retransmission): the connect then goes on in the background.
bool ConnectPeer(int peer, const sockaddr_in& address) {
  if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR) return false;
  pollfd entry = {peer, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0)
    if (errno != EINTR) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(peer, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  errno = error;
  return error == 0;
}

// A caller on a thread of its own that waits for up to three jobs of
// second identifier 1, with job identifier `jobId` (0: any), until the pipe
// closes.
std::thread Waiter(Communication* pipe, uint32_t jobId) {
  return std::thread([pipe, jobId] {
    Condition* condition = Condition::MakeCondition("net_pipe fuzz waiter");
    for (int round = 0; round < 3; ++round) {
      CommJob job(condition, new MemFile(0, 64));
      job.jobId = jobId;
      job.secondId = 1;
      const int result = pipe->Receive(&job, 1);
      delete job.GetData();
      if (result != 0) break;
    }
    delete condition;
  });
}

// The input through a new server-side pipe with `waiters` callers waiting.
void Feed(const uint8_t* data, size_t size, int waiters) {
  uint16_t port = 0;
  Connection* listening = Listening(&port);
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (peer < 0) SetUpFailed("socket", peer);
  if (!ConnectPeer(peer, address)) SetUpFailed("connect", -1);
  Connection* accepted = nullptr;
  if (int result = listening->Accept(&accepted)) SetUpFailed("accept", result);
  Communication* pipe = nullptr;
  if (int result = Communication::Use(accepted, &pipe)) SetUpFailed("use", result);
  std::thread callers[2];
  for (int i = 0; i < waiters && i < 2; ++i) callers[i] = Waiter(pipe, i == 0 ? 1 : 0);

  size_t written = 0;
  while (written < size) {
    const ssize_t sent = ::send(peer, data + written, size - written, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;  // the receiver closed the connection
    written += static_cast<size_t>(sent);
  }
  ::shutdown(peer, SHUT_WR);
  // The receiver ends at the end of the stream, if not before.
  char discard[256];
  for (;;) {
    const ssize_t got = ::recv(peer, discard, sizeof discard, 0);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    break;
  }
  for (int i = 0; i < 5000 && pipe->IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A pipe still open (its stream never ended for the reader) closes here,
  // which ends the waits.
  pipe->ForceClose();
  for (std::thread& caller : callers)
    if (caller.joinable()) caller.join();
  pipe->Release();
  ::close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargestInput) return 0;
  Feed(data, size, 0);
  Feed(data, size, 2);
  return 0;
}
