// A transport connection over one socket: a client's connection to a
// server, a server's listening endpoint, or a connection that a listening
// endpoint accepted. Connections are made and freed under the process-wide
// lock "Connections"; reading and writing take no lock.
#ifndef CONNECTION_H
#define CONNECTION_H

#include <cstdint>

class Communication;
class Protocol;
class Socket;
class ZrCritSect;

class Connection {
 public:
  enum Kind : int32_t { kConnected = 1, kListening = 2, kAccepted = 3 };

  // -2530 for a null out argument. Connects under the lock (connects of a
  // process run one after the other); *connection is set only on success.
  static int Connect(const char* host, const char* service, const char* protocolName,
                     Connection** connection);
  // A listening connection; *connection is null on failure.
  static int Listen(const char* service, const char* protocolName, Connection** connection);
  // Frees the sockets (the write socket when it is another one), destroys
  // the connection and clears the pointer.
  static int FreeConnection(Connection** connection);
  // Answers 0 and does nothing.
  static int Select(int count, Connection** first, Connection** second);

  // The process-wide lock "Connections" (a critical section of the
  // implementation kind), made once on first use.
  static ZrCritSect* ConnectionsLock();
  // Deletes the lock; the next use makes it again.
  static void DeleteConnectionsLock();

  // Accepts on a listening connection; *connection is null when nothing
  // was accepted.
  int Accept(Connection** connection);
  int Read(void* buffer, int32_t size, int32_t* length);
  int Write(const void* data, int32_t length, int flag, int32_t* written);
  // Write without its trace line, for a writer that knows the trace is off.
  int WritePlain(const void* data, int32_t length, int flag, int32_t* written);
  int PhysicalBlockSize();
  int NamePartner(char* buffer, int length);
  const char* NamePartnersHost();
  int SetDefaultTimeout(int32_t seconds);
  int SetKeepAlive(int32_t time, int32_t interval);
  int IsEqual(const void* address, Protocol* protocol);
  void HandleConnectionID() { identified_ = 1; }

  int32_t GetKind() const { return kind_; }
  int32_t IsIdentified() const { return identified_; }
  Socket* ReadSocket() const { return readSocket_; }
  Socket* WriteSocket() const { return writeSocket_; }
  // A listener writes through its read socket as well.
  void SetWriteSocket(Socket* socket) { writeSocket_ = socket; }
  Communication* GetOwner() const { return owner_; }
  void SetOwner(Communication* owner) { owner_ = owner; }

 private:
  Connection(int32_t kind, Socket* readSocket, Socket* writeSocket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  friend struct ConnectionTestAccess;

  int32_t kind_;
  int32_t identified_ = 0;
  Socket* readSocket_;
  Socket* writeSocket_;
  Communication* owner_ = nullptr;
};

#endif
