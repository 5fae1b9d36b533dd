// The transport's socket: one operating-system endpoint with its protocol,
// partner address, default time-out and the word a receiver held back. The
// static operations make, free and wait on sockets; the socket layer's
// process-wide settings choose how time-outs are enforced.
#ifndef SOCKET_H
#define SOCKET_H

#include <atomic>
#include <cstdint>

class Protocol;

class Socket {
 public:
  // ---- Instance operations; the base answers -2501 where nothing is
  // implemented.
  virtual int Listen(const char* service, const char* protocolName);
  virtual int Connect(const char* host, const char* service, const char* protocolName);
  // *socket is the accepted socket, or null (the result 0 with no socket:
  // nothing was accepted).
  virtual int Accept(Socket** socket);
  virtual int Read(void* buffer, int32_t size, int32_t* length);
  virtual int Write(const void* data, int32_t length, int flag, int32_t* written);
  virtual int Block(int blocking);
  virtual int PhysicalBlockSize();
  virtual int SetDefaultTimeout(int32_t seconds);
  virtual int WaitForInput(int32_t seconds, int32_t* elapsed);
  virtual int WaitForOutputPossible(int32_t seconds, int32_t* elapsed);
  // Up to `milliseconds` for input, a hang-up or an error: 1 when a read
  // would not block, 0 when the time passed, -1 when this socket cannot
  // tell (the base).
  virtual int InputWithin(int32_t milliseconds);
  // A read that waits no longer than `milliseconds`: 0 with the bytes,
  // NET_WOULD_BLOCK with none when the time passed, else the read's fault.
  // A blocking socket keeps the shorter limit for later calls (one system
  // call a read) until EndReadLimit gives it back its own time-out.
  virtual int ReadWithin(void* buffer, int32_t size, int32_t milliseconds, int32_t* length);
  virtual void EndReadLimit();
  // 1 when the socket has this protocol and its partner address equals
  // `address` under it.
  virtual int IsEqual(Protocol* protocol, const void* address);
  virtual int GetPartner(void** address);
  virtual int GetProtocol(Protocol** protocol);
  // "?" first, then the protocol's name of the partner.
  virtual int NamePartner(char* buffer, int length);
  // "protocol:host", made once and kept.
  virtual const char* NamePartnersHost();
  virtual int SetKeepAlive(int32_t time, int32_t interval);
  virtual int Close();
  virtual ~Socket();

  // ---- Static operations.
  // Make a socket and listen or connect with it; on failure *socket is null.
  static int Listen(const char* service, const char* protocolName, Socket** socket);
  static int Connect(const char* host, const char* service, const char* protocolName, Socket** socket);
  // Clears the owner and deletes the socket, which closes it.
  static int FreeConnection(Socket* socket);
  static const char* ErrorString(int code);
  // Waits up to `seconds` (-1: without limit) for input or an exception on
  // any non-null socket of the array: 0 with *ready their number and their
  // pending flags set, -2510 with *ready 0 when the time passed.
  static int ActionPending(Socket** sockets, int count, int* ready, int32_t seconds);
  // A trace under debug bit 1; returns the text's length.
  static int message(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // ---- Fields that the transport's other parts use.
  // The communication (or, until one exists, the connection) that uses the
  // socket; the server calls it when the socket has input.
  void* GetOwner() const { return owner_; }
  void SetOwner(void* owner) { owner_ = owner; }
  int16_t Pending() const { return pending_; }
  void SetPending(int16_t pending) { pending_ = pending; }
  // Four bytes read ahead, handed out again by the next Read.
  void HoldBack(uint32_t word);
  int32_t DefaultTimeout() const { return defaultTimeout_.load(std::memory_order_relaxed); }
  // The seconds a default time-out stands for: -2 is 30, -1 none.
  static int32_t TimeoutSeconds(int32_t seconds);
  bool IsClosed() const { return closed_ != 0; }

 protected:
  Socket();

  uint32_t heldBackWord_ = 0;
  void* owner_ = nullptr;
  int32_t heldBack_ = 0;
  int16_t pending_ = 0;
  // Seconds, -1 none; set by any thread while the reader waits by it.
  std::atomic<int32_t> defaultTimeout_{-1};
  Protocol* protocol_ = nullptr;
  void* partner_ = nullptr;      // owned, freed through the protocol
  char* partnerHost_ = nullptr;  // owned, made by NamePartnersHost
  // Set while a close is done or running; the closing thread may be
  // another than the reader and the writer.
  std::atomic<int32_t> closed_{0};

 private:
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

// ---- The socket layer's process-wide settings, written at start-up and
// only read afterwards.
enum SocketBlockingMode : int32_t {
  kAlwaysBlocking = 0,    // blocking sockets, no time-outs
  kNonBlocking = 1,       // non-blocking sockets with waits
  kBlockingTimeouts = 2,  // blocking sockets with socket time-outs
};
enum SocketTimeoutDirection : int32_t { kReceiveTimeout = 1, kSendTimeout = 2, kBothTimeouts = 3 };

struct SocketLayerSettings {
  int32_t readPolling = 0;       // reads poll the pending byte count
  int32_t sleepInterval = 10;    // milliseconds between two polls
  int32_t blockingMode = kBlockingTimeouts;
  int32_t timeoutDirection = kReceiveTimeout;
};

const SocketLayerSettings& SocketLayer();
// Sets the layer up from the defaults and the keys "sleepTime",
// "socketBlockingMode" and "timeOutOfSocketMode" of the published
// configuration's top level; 0.
int StartSocketLayer();

#endif
