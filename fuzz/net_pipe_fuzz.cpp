// libFuzzer target of the pipe's receiver: the input is the byte stream a
// peer writes into a server-side pipe over 127.0.0.1 (opening word, block
// headers, payloads in any order). Whatever it holds, the receiver must end
// or go on without reading or writing outside its buffers and jobs, and the
// pipe must close and go cleanly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "communication.h"
#include "connection.h"
#include "mxpipe.h"
#include "protocol.h"
#include "socket.h"

namespace {

const size_t kLargestInput = 1 << 16;

// The listening connection of the target, made once.
Connection* Listening(uint16_t* port) {
  static Connection* listening = nullptr;
  static uint16_t listeningPort = 0;
  if (listening == nullptr) {
    StartSocketLayer();
    Communication::Init();
    if (Connection::Listen("0", "tcp", &listening) != 0) std::abort();
    void* address = nullptr;
    listening->ReadSocket()->GetPartner(&address);
    listeningPort = ntohs(static_cast<sockaddr_in*>(address)->sin_port);
  }
  *port = listeningPort;
  return listening;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargestInput) return 0;
  uint16_t port = 0;
  Connection* listening = Listening(&port);
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  Connection* accepted = nullptr;
  if (listening->Accept(&accepted) != 0) std::abort();
  Communication* pipe = nullptr;
  if (Communication::Use(accepted, &pipe) != 0) std::abort();

  size_t written = 0;
  while (written < size) {
    const ssize_t sent = ::send(peer, data + written, size - written, MSG_NOSIGNAL);
    if (sent <= 0) break;  // the receiver closed the connection
    written += static_cast<size_t>(sent);
  }
  ::shutdown(peer, SHUT_WR);
  // The receiver ends at the end of the stream, if not before.
  char discard[256];
  while (::recv(peer, discard, sizeof discard, 0) > 0) {
  }
  for (int i = 0; i < 5000 && pipe->IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pipe->Release();
  ::close(peer);
  return 0;
}
