// The generic listening server: it listens on services, lets the owner's
// loop wait on the listening sockets (ForceActiveCommunication), hands each
// accepted connection to the OnAccept hook and keeps the communications it
// serves so that it can disconnect them. A Listener is the communication of
// one listening connection; its network input accepts one connection.
#ifndef SERVER_H
#define SERVER_H

#include <cstdint>
#include <mutex>

#include "communication.h"

class Connection;
class Server;
class Socket;
class ZrCritSect;
class ZrLinkedList;
class smp_io;

// One listening connection and the user data given to DoListen.
struct ListenerItem;
// One served communication, the listener it came through and that
// listener's user data.
struct CommunicationItem;

class Listener : public Communication {
 public:
  // Makes the listening connection's read socket its write socket as well
  // and becomes the owner of that socket.
  Listener(Server* server, ListenerItem* item, Connection* connection);
  ~Listener() override;
  // Accepts one connection: 2 after an accept, else 0.
  int HandleNetworkInput() override;

 private:
  Server* server_;
  ListenerItem* item_;
};

class Server {
 public:
  static const int kSocketArraySize = 256;

  explicit Server(smp_io* console);
  virtual ~Server();

  // ---- Virtual operations in slot order.
  // Listens on the service; the last argument is not used.
  virtual int DoListen(const char* service, const char* protocolName, void* userData, int unused);
  // The number of listeners shut.
  virtual int DoShutdownListeners();
  virtual void OnShutdownListener(void* userData);
  // Turns an accepted connection into a communication; the base: none.
  virtual Communication* OnAccept(Connection* connection, void* userData);
  virtual void OnDisconnect(Communication* communication, void* userData);
  // 1 in every case.
  virtual int DoDisconnect(Communication* communication);
  // The number of communications disconnected.
  virtual int DoDisconnectAll();
  virtual int OnAbortRequest();
  virtual int OnDebugRequest();
  virtual int RemoveCommunication(Communication* communication);
  virtual int InsertCommunication(Communication* communication);
  // Waits up to `seconds` on the socket array and serves the ready sockets:
  // 0, -2510 when the time passed, or the wait's failure.
  virtual int ForceActiveCommunication(int32_t seconds);
  virtual void EnterCS(const char* label);
  virtual void LeaveCS(const char* label);

  // ---- The socket array, kept packed.
  // 1 when added, 0 when the array is full.
  int InsertSocket(Socket* socket);
  // 1 when removed (the last entry moves into its place), else 0.
  int RemoveSocket(Socket* socket);
  Socket** FindSocket(Socket* socket);
  int SocketCount() const { return socketCount_; }
  Socket* SocketAt(int index) const { return sockets_[index]; }

  smp_io* Console() const { return console_; }

 protected:
  // The abortion handler, registered for the server's whole life, reaches
  // OnAbortRequest only between these two calls, which a derived server
  // makes while it is complete (ZrServer: as its run loop starts and ends):
  // a Ctrl-C must never call into an object whose construction or
  // destruction runs on another thread. Ctrl-Cs while closed are taken and
  // held, and the opening hands them to OnAbortRequest; the closing waits
  // for a handler that runs.
  void OpenAbortRequests();
  void CloseAbortRequests();

  smp_io* console_;
  ZrCritSect* serverCS_;
  ZrLinkedList* communications_;
  ZrLinkedList* listeners_;
  Socket** sockets_;
  int socketCount_ = 0;

 private:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  static int AbortionHandler(void* server);
  // One OnAbortRequest with its trace; under abortLock_.
  int DeliverAbortRequest();
  // The four steps of a disconnect; under the lock.
  void Disconnect(CommunicationItem* item);

  std::mutex abortLock_;
  bool abortsOpen_ = false;
  int heldAborts_ = 0;

  friend class Listener;
};

#endif
