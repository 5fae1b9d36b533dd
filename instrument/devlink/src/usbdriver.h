// Driver access of devlink: a driver handle with its serialised requests
// (driver information and its version check, descriptors, configuration,
// pipe binding, aborts), pipe handles with timed transfers, the transfer
// buffer pool and the reader thread of a continuously read pipe.
#ifndef DEVLINK_USBDRIVER_H
#define DEVLINK_USBDRIVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/usbport.h"

namespace devlink {

class UsbDriverHandle {
 public:
  virtual ~UsbDriverHandle() { Close(); }

  // 0 when already open; else opens device `index` (of `list`, or by name)
  // and checks the driver's interface version (kUsbVersionMismatch).
  uint32_t Open(int index, UsbDeviceList* list);
  void Close();
  bool IsOpen();
  uint32_t Request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                   uint32_t& returned);

  uint32_t GetDeviceDescriptor(uint8_t descriptor[18]);
  // Reads the configuration descriptor into `buffer` of `size` bytes; `size`
  // comes back as the bytes read.
  uint32_t GetConfigurationDescriptor(uint8_t* buffer, uint32_t& size);
  // Configuration index 0 with interface 0, alternate setting 0, maximum
  // transfer size 4096.
  uint32_t SetConfiguration();
  uint32_t Unconfigure();

 protected:
  std::mutex lock_;  // serialises the requests of this handle
  std::unique_ptr<UsbFile> file_;
};

class UsbPipeHandle : public UsbDriverHandle {
 public:
  // Binds the handle to an endpoint, opening the device first when needed.
  uint32_t Bind(int index, UsbDeviceList* list, uint8_t endpoint);
  uint32_t AbortPipe();
  uint32_t Read(uint8_t* data, uint32_t& length, int timeoutMs);
  uint32_t Write(const uint8_t* data, uint32_t& length, int timeoutMs);

 private:
  // Runs outside the request lock, so that an abort reaches a waiting
  // transfer; the pipe's owner keeps the handle open meanwhile.
  uint32_t Transfer(bool write, uint8_t* data, uint32_t& length, int timeoutMs);
};

// Transfer buffers carved from one allocation, handed out as a stack.
class UsbTransferPool {
 public:
  struct Buffer {
    uint8_t* data;
    uint32_t size;
    uint32_t transferred;
    uint32_t status;
  };
  UsbTransferPool(uint32_t count, uint32_t size);
  Buffer* Take();  // null when none is free
  void Give(Buffer* buffer);
  int FreeCount() const { return free_count_.load(); }

 private:
  std::mutex lock_;
  std::vector<uint8_t> storage_;
  std::vector<Buffer> buffers_;
  std::vector<Buffer*> free_;
  std::atomic<int> free_count_{0};
};

// A pipe read continuously by a thread of its own, each buffer handed to the
// data handler; it stops after more than `errorLimit` failed transfers in a row.
class UsbPipeReader : public UsbPipeHandle {
 public:
  using Handler = std::function<void(const uint8_t* data, uint32_t length, uint32_t status)>;
  UsbPipeReader(uint32_t buffers, uint32_t size, Handler handler)
      : pool_(buffers, size), handler_(std::move(handler)) {}
  ~UsbPipeReader() override { Stop(); }

  // Starts the thread once; false when it could not be started.
  bool Start(int errorLimit);
  // Stops the thread: terminate flag, abort, join.
  void Stop();

 private:
  void Run();

  UsbTransferPool pool_;
  Handler handler_;
  std::thread thread_;
  std::atomic<bool> terminate_{false};
  int errorLimit_ = 3;
};

}  // namespace devlink

#endif
