// The socket base: its default answers, the partner naming, the static
// operations that make and free sockets, and the socket layer's settings
// read from the configuration at start-up.
#include "socket.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "neterrcodes.h"
#include "nettrace.h"
#include "port/winsocket.h"
#include "protocol.h"
#include "zrconfiglookup.h"
#include "zrerror.h"

namespace {

// Replaced and filled by StartSocketLayer without a lock, while SocketLayer hands out a reference
// to this same object. The settings must therefore be in place before other threads use sockets;
// ___ZrCommContext loads them ahead of Communication::Init.
SocketLayerSettings settings;

const int kMessageSize = 1024;
const int kHostTextSize = 256;

// A trace under the socket-operation bit: the text and a value.
template <typename Value>
void TraceSetting(const char* text, Value value) {
  if (!NetTracing(NET_TRACE_SOCKET_OPERATION)) return;
  ZrDebugEvent event(NET_TRACE_SOCKET_OPERATION);
  event << text << value << endl;
  NetSend(event);
}

}  // namespace

Socket::Socket() = default;

Socket::~Socket() {
  // The address goes back through the protocol it belongs to, so protocol_ must still be alive
  // when the socket is destroyed.
  if (partner_ != nullptr && protocol_ != nullptr) protocol_->FreeAddress(&partner_);
  delete[] partnerHost_;
}

int Socket::Listen(const char*, const char*) { return NET_NO_LINK; }
int Socket::Connect(const char*, const char*, const char*) { return NET_NO_LINK; }
int Socket::Accept(Socket**) { return NET_NO_LINK; }
int Socket::Read(void*, int32_t, int32_t*) { return NET_NO_LINK; }
int Socket::Write(const void*, int32_t, int, int32_t*) { return NET_NO_LINK; }
int Socket::Block(int) { return NET_NO_LINK; }
int Socket::PhysicalBlockSize() { return 0; }
int Socket::SetDefaultTimeout(int32_t) { return 0; }

// Just -2 is translated; other values, -1 and 0 included, pass through unchanged.
int32_t Socket::TimeoutSeconds(int32_t seconds) {
  const int32_t kDefaultTimeoutSeconds = 30;  // what -2 stands for
  return seconds == -2 ? kDefaultTimeoutSeconds : seconds;
}

int Socket::WaitForInput(int32_t, int32_t*) { return NET_NO_LINK; }
// A negative answer means the socket cannot wait for input. ZrReceiver::Work tests for it and then
// never offers its reading turn to a caller.
int Socket::InputWithin(int32_t) { return -1; }

int Socket::ReadWithin(void* buffer, int32_t size, int32_t milliseconds, int32_t* length) {
  if (length != nullptr) *length = 0;
  // An elapsed wait and a failed one both come back as NET_WOULD_BLOCK with a length of 0; a
  // broken link shows up only once Read itself is reached.
  if (InputWithin(milliseconds) != 1) return NET_WOULD_BLOCK;
  return Read(buffer, size, length);
}

void Socket::EndReadLimit() {}
int Socket::WaitForOutputPossible(int32_t, int32_t*) { return NET_NO_LINK; }
int Socket::SetKeepAlive(int32_t, int32_t) { return NET_NOT_IMPLEMENTED; }
int Socket::Close() { return NET_NO_LINK; }

int Socket::IsEqual(Protocol* protocol, const void* address) {
  // Addresses are compared only under the very same Protocol object, since their layout is known
  // to the protocol alone.
  if (protocol == nullptr || protocol != protocol_ || partner_ == nullptr || address == nullptr) return 0;
  return protocol_->IsEqual(partner_, address) != 0 ? 1 : 0;
}

int Socket::GetPartner(void** address) {
  // The caller gets the socket's own pointer, not a copy: it must not free it, and it ends with
  // the socket.
  if (address != nullptr) *address = partner_;
  return 0;
}

int Socket::GetProtocol(Protocol** protocol) {
  if (protocol != nullptr) *protocol = protocol_;
  return 0;
}

int Socket::NamePartner(char* buffer, int length) {
  if (buffer == nullptr) return NET_INVALID_PARAMETER;
  // The placeholder needs two bytes with its terminator. It is written before the partner check,
  // so a caller that ignores NET_NO_PARTNER still has a printable text.
  if (length >= 2) std::strcpy(buffer, "?");
  if (protocol_ == nullptr || partner_ == nullptr) return NET_NO_PARTNER;
  return protocol_->NamePartner(partner_, buffer, length);
}

// The composed text is built once and kept until the destructor, even when the host came out as
// "unresolvable". The fixed answers are not kept, so a call made before the partner is known does
// not spoil later ones.
const char* Socket::NamePartnersHost() {
  if (partnerHost_ != nullptr) return partnerHost_;
  if (protocol_ == nullptr) return "not connected";
  if (partner_ == nullptr) return "unknown";
  char host[kHostTextSize];
  if (protocol_->HostToText(partner_, host, sizeof host) != 0) std::strcpy(host, "unresolvable");
  // Name, colon, host and terminator: a name of 3 characters and a host of 9 need 14 bytes.
  const size_t size = std::strlen(protocol_->Name()) + 1 + std::strlen(host) + 1;
  char* text = new (std::nothrow) char[size];
  if (text == nullptr) return "no memory";
  std::snprintf(text, size, "%s:%s", protocol_->Name(), host);
  partnerHost_ = text;
  return partnerHost_;
}

void Socket::HoldBack(uint32_t word) {
  // There is room for one word; a second call before it is consumed replaces the first.
  heldBackWord_ = word;
  heldBack_ = 1;
}

int Socket::Listen(const char* service, const char* protocolName, Socket** socket) {
  if (service == nullptr || protocolName == nullptr || socket == nullptr) return NET_INVALID_PARAMETER;
  *socket = nullptr;
  auto* made = new (std::nothrow) WINSocket;
  if (made == nullptr) return NET_OUT_OF_MEMORY;
  // A non-zero result is the error. The half-made socket is deleted here and the caller's pointer
  // stays null; on success the caller owns the socket and releases it with FreeConnection.
  if (int result = made->Listen(service, protocolName)) {
    delete made;
    return result;
  }
  *socket = made;
  return 0;
}

int Socket::Connect(const char* host, const char* service, const char* protocolName, Socket** socket) {
  if (host == nullptr || service == nullptr || protocolName == nullptr || socket == nullptr)
    return NET_INVALID_PARAMETER;
  *socket = nullptr;
  auto* made = new (std::nothrow) WINSocket;
  if (made == nullptr) return NET_OUT_OF_MEMORY;
  if (int result = made->Connect(host, service, protocolName)) {
    delete made;
    return result;
  }
  *socket = made;
  return 0;
}

int Socket::FreeConnection(Socket* socket) {
  if (socket == nullptr) return NET_BAD_HANDLE;
  socket->owner_ = nullptr;
  delete socket;
  return 0;
}

const char* Socket::ErrorString(int code) { return ZrError(nullptr, nullptr, code, 1); }

int Socket::message(const char* format, ...) {
  char text[kMessageSize];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return 0;
  // vsnprintf reports the length the whole text would have had: for 3000 characters the buffer
  // holds 1023, and that is what is returned.
  if (length >= kMessageSize) length = kMessageSize - 1;
  if (NetTracing(NET_TRACE_SOCKET_FAILURE)) {
    ZrDebugEvent event(NET_TRACE_SOCKET_FAILURE);
    event << text;
    NetSend(event);
  }
  return length;
}

const SocketLayerSettings& SocketLayer() { return settings; }

int StartSocketLayer() {
  // Starting again after a stop begins from the defaults, so a key since removed from the
  // configuration leaves no old value behind.
  settings = SocketLayerSettings();
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return 0;
  const char* top[] = {nullptr};

  int32_t sleepTime = 0;
  if (config->Get("sleepTime", sleepTime, top) == 0) {
    TraceSetting("Installing workaround with value ", static_cast<long>(sleepTime));
    settings.readPolling = 1;
    if (sleepTime == -1) {
      settings.blockingMode = kAlwaysBlocking;
    } else {
      settings.blockingMode = kNonBlocking;
      // Values below 1, other than the -1 handled above, become 10: 0 gives 10, 25 stays 25.
      settings.sleepInterval = sleepTime < 1 ? 10 : sleepTime;
    }
  }

  char text[1025] = "";
  const char* value = text;
  // Read after sleepTime, so it wins over the mode chosen there, but polling and the interval
  // stay: sleepTime 25 with "A" ends as always blocking, readPolling 1, sleepInterval 25.
  if (config->Get("socketBlockingMode", value, top) == 0) {
    TraceSetting("Update SocketBlockingMode to  ", text);
    // The first letter decides, in either case; any other text keeps the mode set so far.
    switch (text[0]) {
      case 'A': case 'a': settings.blockingMode = kAlwaysBlocking; break;
      case 'N': case 'n': settings.blockingMode = kNonBlocking; break;
      case 'T': case 't': settings.blockingMode = kBlockingTimeouts; break;
      default: break;
    }
  }

  // Clears the mode word, which shares this buffer with the next lookup.
  text[0] = '\0';
  if (settings.blockingMode == kBlockingTimeouts && config->Get("timeOutOfSocketMode", value, top) == 0) {
    TraceSetting("Update TimeOutOfSocketMode to  ", text);
    // Unlike the mode, the direction must match in full and in case; otherwise the default
    // direction remains.
    if (std::strcmp(text, "ReceiverTimeOut") == 0) settings.timeoutDirection = kReceiveTimeout;
    else if (std::strcmp(text, "SenderTimeOut") == 0) settings.timeoutDirection = kSendTimeout;
    else if (std::strcmp(text, "ReceiverAndSenderTimeOut") == 0) settings.timeoutDirection = kBothTimeouts;
  }
  return 0;
}
