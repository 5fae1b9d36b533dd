// The communication of the transport: a channel through which a client and
// a server exchange jobs. This base answers for channels without pipes (a
// server's listener); the multiplexed pipe (mxpipe.h) implements it over one
// connection. The static operations start and stop the transport, open
// client pipes and wrap accepted connections into pipes.
#ifndef COMMUNICATION_H
#define COMMUNICATION_H

#include <atomic>
#include <cstdint>

class CommJob;
class Communication;
class Connection;
class Protocol;
class ZrResourceWatcher;

// The owner of communications that handles their network events (the
// server's process object).
class ZrCommUser {
 public:
  ZrCommUser();
  // The base answers 0 to both.
  virtual int FlushAllPipes();
  virtual int HandleEvent();
  virtual ~ZrCommUser();
};

// Called when a read (direction 0) or a write (1) would block; 1 asks the
// transport to abort the jobs that wait on that direction.
using CommTimeoutHandler = int (*)(Communication* communication, int direction);

class Communication {
 public:
  // States of a communication.
  enum State : int32_t {
    kConnected = 0,       // in use
    kClosedByThread = 1,  // closed by one of its transport threads
    kClosed = 3,          // closed by its user or a forced close, or not yet connected
  };
  static const int32_t kPipeTableSize = 1538;
  static const uint32_t kAsyncId = 0xFFFF;  // jobs a server sends unasked

  // The connection is not freed by this base.
  explicit Communication(Connection* connection);
  Communication(const Communication&) = delete;
  Communication& operator=(const Communication&) = delete;

  // ---- Virtual operations in slot order.
  virtual int Release();
  virtual int IsEqual(const void* address, Protocol* protocol);
  // Resolves the three texts and compares the partner's address with them.
  virtual int IsMyPartner(const char* host, const char* service, const char* protocolName);
  virtual int IsConnected();
  // "???" and -2530 when not connected.
  virtual int NamePartner(char* buffer, int length);
  virtual const char* NamePartnersHost();
  virtual int Send(CommJob* job, int blocking);
  virtual int Receive(CommJob* job, int blocking);
  virtual int HasBeenReceived(uint32_t jobId, uint32_t secondId, int* flag);
  virtual int ForceClose();
  virtual int HandleNetworkInput();
  // State 0 gives 0, 1 gives 3, 3 gives 1.
  virtual int GetStat();
  virtual int SetProperty(int number, void* data, int32_t value);
  virtual int GetProperty(int number, void* data, int32_t* value);
  virtual int ControlCommand(int number, void* data, int length);
  // 1, 2, ... 0xFFFE, then 2, 3, ...
  virtual uint32_t NextID();
  virtual uint32_t AsyncID();
  virtual ~Communication();

  // ---- The transport.
  // Starts the transport once (the lock "Connections", the pipe table under
  // "allMXPipes", the keep-alive thread); 0, or 1 when "allMXPipes" cannot
  // be made. Further calls answer 0.
  static int Init();
  // Stops the keep-alive thread, closes and destroys every pipe, deletes
  // the locks.
  static void DeInit();
  static bool IsInitialized();
  // The context counter of the module entry: 0 while stopped.
  static std::atomic<int32_t>& InitCount();

  // Opens a client pipe to host/service over the protocol. With a server
  // name, the thread priority is looked up under servers\<server name>.
  static int Connect(const char* host, const char* service, const char* protocolName,
                     Communication** communication, const char* serverName, int replication);
  // Wraps an accepted connection into a pipe with threads (server side).
  static int Use(Connection* connection, Communication** communication);
  // Wraps a connection into a pipe without lists, locks or threads.
  static int UseSimple(Connection* connection, Communication** communication);
  // 0 seconds is taken as 1.
  static int SetDefaultTimeout(Communication* communication, int32_t seconds);
  static const char* ErrorString(int code);
  // Finds the protocol (-2522 when there is none of that name), makes an
  // address and resolves the host and then the service into it. On success
  // the caller frees *address with the protocol's FreeAddress; on failure
  // the address is freed again and the failure returned.
  static int Resolve(const char* host, const char* service, const char* protocolName,
                     void** address, Protocol** protocol);
  // A dump of every pipe through the debug channel, when any debug bit is on.
  static void _Debug();

  ZrResourceWatcher* ResourceWatcher() const { return resourceWatcher_; }
  Connection* GetConnection() const { return connection_; }
  ZrCommUser* GetUser() const { return user_.load(); }
  void SetUser(ZrCommUser* user) { user_ = user; }
  void SetTimeoutHandler(CommTimeoutHandler handler) { timeoutHandler_ = handler; }
  CommTimeoutHandler GetTimeoutHandler() const { return timeoutHandler_.load(); }
  int32_t GetDefaultTimeout() const { return defaultTimeout_; }
  int32_t IsClient() const { return client_; }
  int32_t GetState() const { return state_.load(); }
  uint32_t MessagesReceived() const { return messagesReceived_; }
  uint32_t MessagesSent() const { return messagesSent_; }
  uint32_t BytesReceived() const { return bytesReceived_; }
  uint32_t BytesSent() const { return bytesSent_; }

  // Traces "Connection with <partner>timed out for send|recv" and answers 0.
  static int defaultTimeoutHandler(Communication* communication, int direction);

 protected:
  // Property flag bits.
  static const uint32_t kExtendedHeaders = 0x1;  // property 1
  static const uint32_t kKeepAliveTrace = 0x8;   // property 8

  int32_t client_ = 0;
  int32_t defaultTimeout_ = -1;  // seconds, -1 none
  std::atomic<CommTimeoutHandler> timeoutHandler_{&Communication::defaultTimeoutHandler};
  std::atomic<ZrCommUser*> user_{nullptr};
  Connection* connection_;
  uint32_t nextId_ = 1;
  int32_t referenceCount_ = 0;  // under "allMXPipes"
  std::atomic<uint32_t> messagesReceived_{0};
  std::atomic<uint32_t> messagesSent_{0};
  std::atomic<uint32_t> bytesReceived_{0};
  std::atomic<uint32_t> bytesSent_{0};
  std::atomic<int32_t> state_{kClosed};
  ZrResourceWatcher* resourceWatcher_ = nullptr;
  std::atomic<uint32_t> propertyFlags_{0};

  friend class MXPipe;
};

#endif
