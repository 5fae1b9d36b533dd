// Connections over sockets: connect, listen and accept make them, free ends
// them, the rest passes on to the read or the write socket. Making and
// freeing run under the lock "Connections".
#include "connection.h"

#include <mutex>
#include <new>

#include "neterrcodes.h"
#include "nettrace.h"
#include "socket.h"
#include "zrcrits.h"

namespace {

// Guards the making and deleting of connectionsLock itself, so that two threads asking for it
// first get the same section and not one each.
std::mutex lockMaking;
ZrCritSect* connectionsLock = nullptr;

// Inline: every read and write asks; the line itself is made out of line.
inline void Trace(const char* text, const void* connection) {
  NetTrace(NET_TRACE_CONNECTION, text, const_cast<void*>(connection));
}

// Holds "Connections" for a scope.
class ConnectionsGuard {
 public:
  ConnectionsGuard() : lock_(Connection::ConnectionsLock()) {
    if (lock_ != nullptr) lock_->Begin();
  }
  ~ConnectionsGuard() {
    if (lock_ != nullptr) lock_->Exit();
  }

 private:
  // Kept from the constructor, so that Exit goes to the section that Begin entered. A null one
  // makes both ends do nothing.
  ZrCritSect* lock_;
};

}  // namespace

// Connect and Accept pass one socket in both roles, Listen passes no write socket. The methods
// below rest on this: they test writeSocket_ for null and compare it with readSocket_ before doing
// something to both.
Connection::Connection(int32_t kind, Socket* readSocket, Socket* writeSocket)
    : kind_(kind), readSocket_(readSocket), writeSocket_(writeSocket) {
  Trace("Connection::Connection ", this);
}

Connection::~Connection() { Trace("~Connection ", this); }

// Made on the first call and then shared. Where making it gave null, the next call tries again,
// and after DeleteConnectionsLock a call makes a new section.
ZrCritSect* Connection::ConnectionsLock() {
  std::lock_guard<std::mutex> guard(lockMaking);
  if (connectionsLock == nullptr) connectionsLock = ZrCritSect::MakeImplementation("Connections");
  return connectionsLock;
}

// No ConnectionsGuard may be alive here: its destructor would call Exit on the deleted section.
void Connection::DeleteConnectionsLock() {
  std::lock_guard<std::mutex> guard(lockMaking);
  delete connectionsLock;
  connectionsLock = nullptr;
}

int Connection::Connect(const char* host, const char* service, const char* protocolName,
                        Connection** connection) {
  if (connection == nullptr) return NET_INVALID_PARAMETER;
  Trace("Connection::Connect ", nullptr);
  // Held through the whole of Socket::Connect, so a slow partner keeps other threads from
  // connecting, freeing or finishing an accept until the call returns.
  ConnectionsGuard guard;
  Socket* socket = nullptr;
  if (int result = Socket::Connect(host, service, protocolName, &socket)) return result;
  auto* made = new (std::nothrow) Connection(kConnected, socket, socket);
  if (made == nullptr) {
    // No connection has taken the socket over yet, so it must be freed here or it would stay open.
    Socket::FreeConnection(socket);
    return NET_OUT_OF_MEMORY;
  }
  made->identified_ = 1;
  socket->SetOwner(made);
  *connection = made;
  return 0;
}

int Connection::Listen(const char* service, const char* protocolName, Connection** connection) {
  if (connection == nullptr) return NET_INVALID_PARAMETER;
  Trace("Connection::Listen ", nullptr);
  *connection = nullptr;
  Socket* socket = nullptr;
  if (int result = Socket::Listen(service, protocolName, &socket)) return result;
  auto* made = new (std::nothrow) Connection(kListening, socket, nullptr);
  if (made == nullptr) {
    Socket::FreeConnection(socket);
    return NET_OUT_OF_MEMORY;
  }
  socket->SetOwner(made);
  *connection = made;
  return 0;
}

int Connection::Accept(Connection** connection) {
  if (connection == nullptr) return NET_INVALID_PARAMETER;
  Trace("Connection::Accept ", this);
  *connection = nullptr;
  if (readSocket_ == nullptr) return NET_BAD_HANDLE;
  Socket* socket = nullptr;
  const int result = readSocket_->Accept(&socket);
  // Nothing accepted can come with the result 0, so a caller has to test *connection as well as
  // the result.
  if (socket == nullptr) return result;
  // Taken after the socket's Accept has returned: waiting for a client under the lock would stop
  // connects and frees for as long as nobody calls.
  ConnectionsGuard guard;
  auto* made = new (std::nothrow) Connection(kAccepted, socket, socket);
  if (made == nullptr) {
    Socket::FreeConnection(socket);
    return NET_OUT_OF_MEMORY;
  }
  socket->SetOwner(made);
  made->HandleConnectionID();
  if (NetTracing(NET_TRACE_ACCEPT)) {
    ZrDebugEvent event(NET_TRACE_ACCEPT);
    event << "Connection::Accept client" << endl;
    NetSend(event);
  }
  *connection = made;
  return 0;
}

// Takes the address of the caller's pointer to set it to null, since the object is gone
// afterwards. The result is that of freeing the read socket; one from a separate write socket is
// dropped.
int Connection::FreeConnection(Connection** connection) {
  if (connection == nullptr || *connection == nullptr) return NET_INVALID_PARAMETER;
  ConnectionsGuard guard;
  Connection* freed = *connection;
  Trace("Connection::FreeConnection ", freed);
  // With one socket in both roles the comparison keeps it from being freed twice.
  if (freed->writeSocket_ != nullptr && freed->writeSocket_ != freed->readSocket_)
    Socket::FreeConnection(freed->writeSocket_);
  int result = 0;
  if (freed->readSocket_ != nullptr) result = Socket::FreeConnection(freed->readSocket_);
  freed->readSocket_ = nullptr;
  freed->writeSocket_ = nullptr;
  freed->owner_ = nullptr;
  delete freed;
  *connection = nullptr;
  return result;
}

int Connection::Select(int, Connection**, Connection**) { return 0; }

int Connection::Read(void* buffer, int32_t size, int32_t* length) {
  Trace("Connection::Read ", this);
  if (readSocket_ == nullptr) return NET_LINK_BROKEN;
  return readSocket_->Read(buffer, size, length);
}

int Connection::Write(const void* data, int32_t length, int flag, int32_t* written) {
  Trace("Connection::Write ", this);
  return WritePlain(data, length, flag, written);
}

int Connection::WritePlain(const void* data, int32_t length, int flag, int32_t* written) {
  if (writeSocket_ == nullptr) return NET_LINK_BROKEN;
  return writeSocket_->Write(data, length, flag, written);
}

int Connection::PhysicalBlockSize() {
  Trace("Connection::PhysicalBlockSize ", this);
  if (writeSocket_ == nullptr) return NET_LINK_BROKEN;
  return writeSocket_->PhysicalBlockSize();
}

int Connection::NamePartner(char* buffer, int length) {
  Trace("Connection::NamePartner ", this);
  if (readSocket_ == nullptr) return NET_NO_PARTNER;
  return readSocket_->NamePartner(buffer, length);
}

const char* Connection::NamePartnersHost() {
  Trace("Connection::NamePartnersHost ", this);
  if (readSocket_ == nullptr) return "not connected";
  return readSocket_->NamePartnersHost();
}

int Connection::SetDefaultTimeout(int32_t seconds) {
  Trace("Connection::SetDefaultTimeout ", this);
  if (readSocket_ != nullptr) readSocket_->SetDefaultTimeout(seconds);
  if (writeSocket_ != nullptr && writeSocket_ != readSocket_) writeSocket_->SetDefaultTimeout(seconds);
  return 0;
}

int Connection::SetKeepAlive(int32_t time, int32_t interval) {
  Trace("Connection::SetKeepAlive ", this);
  int result = 0;
  if (readSocket_ != nullptr) {
    result = readSocket_->SetKeepAlive(time, interval);
    // A negative result ends the call before a separate write socket is touched. Otherwise that
    // socket's result replaces this one, and with a shared socket this one stands.
    if (result < 0) return result;
  }
  if (writeSocket_ != nullptr && writeSocket_ != readSocket_) result = writeSocket_->SetKeepAlive(time, interval);
  return result;
}

// Asks the write socket, so a listening connection, which has none, equals no address. The two
// arguments change places on the way to the socket.
int Connection::IsEqual(const void* address, Protocol* protocol) {
  Trace("Connection::IsEqual ", this);
  if (writeSocket_ == nullptr) return 0;
  return writeSocket_->IsEqual(protocol, address) != 0 ? 1 : 0;
}
