// The socket over the operating system's sockets: a descriptor (-1 none)
// with its blocking state and block size. It keeps the results, messages and
// error table of the transport's socket layer; all system calls go through
// the door netport.h.
#ifndef WINSOCKET_H
#define WINSOCKET_H

#include <atomic>
#include <cstdint>

#include "socket.h"
#include "sockerrors.h"

class WINSocket : public Socket {
 public:
  WINSocket();
  ~WINSocket() override;

  int Listen(const char* service, const char* protocolName) override;
  int Connect(const char* host, const char* service, const char* protocolName) override;
  int Accept(Socket** socket) override;
  int Read(void* buffer, int32_t size, int32_t* length) override;
  int Write(const void* data, int32_t length, int flag, int32_t* written) override;
  int Block(int blocking) override;
  int PhysicalBlockSize() override;
  // The previous time-out; -2 stands for 30 seconds.
  int SetDefaultTimeout(int32_t seconds) override;
  int WaitForInput(int32_t seconds, int32_t* elapsed) override;
  int WaitForOutputPossible(int32_t seconds, int32_t* elapsed) override;
  int InputWithin(int32_t milliseconds) override;
  int ReadWithin(void* buffer, int32_t size, int32_t milliseconds, int32_t* length) override;
  void EndReadLimit() override;
  int SetKeepAlive(int32_t time, int32_t interval) override;
  // Shuts both directions down, which wakes blocked readers and writers;
  // the descriptor is closed by the destructor.
  int Close() override;

  // Records the protocol, takes its block size (or "zrMTU") and makes the
  // descriptor with the default options.
  int CreatePhysical(Protocol* protocol);
  // The number of options that could not be set.
  int SetDefaultOptions();

  int Handle() const { return handle_; }

 private:
  // 1 ready, 0 time-out or exception only, else a select() result.
  int WaitForIO(bool output, int32_t seconds, int32_t* elapsed);
  // Whether the layer's mode lets a time-out end a blocking read.
  static bool ReadsCanTimeOut();
  // The read time-out in force now, in seconds; -1 none.
  int32_t ReadTimeout() const;
  // The send time-out of a blocking socket in mode 2, in milliseconds; 0
  // none.
  int64_t SendTimeoutMs() const;
  // Waits for input in slices, each under the read time-out in force then:
  // 1 input (or the socket's end), 0 the time-out passed since `start`
  // (milliseconds), else the failed wait's select() result.
  int AwaitInput(int64_t start);
  // The would-block rules; 0 asks for another attempt.
  int WouldBlock(bool reading);
  int PollingWait();
  int Fail(SockCall call, int errnoValue);

  int32_t handle_ = -1;
  std::atomic<int32_t> nonBlocking_{0};  // also changed by a closing thread
  int32_t blockSize_ = 0;
  bool listening_ = false;  // listeners may reuse their address
  // Listeners and the sockets they accept reuse their address: an accepted
  // socket that ends in TIME_WAIT would otherwise keep a restarted server
  // from listening on its port again.
  bool reuseAddress_ = false;
  // The receive time-out this socket was given (SetDefaultTimeout), and
  // the shorter one of ReadWithin in force instead (0 none). Both belong
  // to the one thread that reads.
  int32_t ownReadLimitSeconds_ = 0;
  int32_t readLimitMs_ = 0;
};

#endif
