// Connections of devlink: one per instrument address, each with three pipes
// (0: input 0x84 read on demand, 1: output 0x03, 2: input 0x82 read by a
// thread) and three byte queues, and the process-wide link that maps the
// addresses to their connections. The map is guarded and connections are
// shared, so a connection closed by one thread stays valid for a call that
// another thread is running on it; its pipes are aborted, which ends it.
#ifndef DEVLINK_USBCONNECTION_H
#define DEVLINK_USBCONNECTION_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "usbdriver.h"

namespace devlink {

const int kSlots = 3;
const uint8_t kSlotEndpoints[kSlots] = {0x84, 0x03, 0x82};
const int kFlushTimeoutMs = 10000;
const int32_t kDefaultReadTimeoutMs = 10000;
const uint32_t kOnDemandReadSize = 64;
const uint32_t kReaderBuffers = 5;
const int kReaderErrorLimit = 3;
const int kMaxDevices = 127;
const uint32_t kConfigurationBufferSize = 2048;

// Walks a configuration descriptor of `size` bytes (the descriptors by their
// length bytes) and records the 16-bit maximum packet size of each endpoint
// descriptor (type 5) whose address is that of a slot; other slots keep
// their value. Never reads beyond `size`.
void ParseEndpointPackets(const uint8_t* descriptor, uint32_t size, uint16_t maxPacket[kSlots]);

// A first-in first-out queue of bytes kept in blocks of 64.
class UsbByteQueue {
 public:
  void Append(const uint8_t* data, uint32_t length);
  bool Pop(uint8_t& byte);
  uint32_t Take(uint8_t* data, uint32_t most);
  int64_t Skip(int64_t count);
  uint32_t Size();

 private:
  static const uint32_t kBlock = 64;
  std::mutex lock_;
  std::deque<std::array<uint8_t, kBlock>> blocks_;
  uint32_t head_ = 0;  // offset of the oldest byte in the first block
  uint32_t count_ = 0;
};

class UsbConnection {
 public:
  explicit UsbConnection(int deviceIndex);
  ~UsbConnection();

  bool Open();
  bool OpenPipe(int slot);
  bool HasPipe(int slot);
  void ClosePipe(int slot);
  void Close();
  bool Flush();
  bool ReadOnDemand(int32_t timeoutMs);

  UsbByteQueue& Queue(int slot) { return queues_[slot]; }
  uint16_t MaxPacket(int slot) const { return maxPacket_[slot]; }

 private:
  bool ParseConfiguration();

  int deviceIndex_;
  // The device list of the open, which binds the pipes: the shared one may
  // be released by another connection's close meanwhile, and the device
  // cannot be opened by name on every bus.
  std::shared_ptr<UsbDeviceList> list_;
  std::array<uint16_t, kSlots> maxPacket_{};
  std::mutex slotsLock_;
  std::shared_ptr<UsbPipeHandle> pipes_[2];
  std::shared_ptr<UsbPipeReader> reader_;
  UsbDriverHandle device_;
  UsbByteQueue queues_[kSlots];
};

// An auto-reset event.
class UsbDataEvent {
 public:
  void Set();
  void Wait();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

// The result of a device look-up.
struct UsbDeviceInfo {
  bool found = false;
  uint16_t productId = 0;
  bool inUse = false;
};

// The process-wide state: connection map, connect lock, data event, the
// shared device list and the read time-out.
class UsbLink {
 public:
  static UsbLink& Instance();
  ~UsbLink();

  std::shared_ptr<UsbConnection> Find(int32_t address);
  // Creates, enters and opens the connection when absent, then opens the
  // pipe slot when empty: 0, or 1 with the failure's message when `report`.
  int Connect(int32_t address, int deviceIndex, int slot, bool report);
  void Remove(int32_t address);
  void CloseAll();

  int DeviceCount();
  UsbDeviceInfo LookUp(int index);

  // The shared device list, made anew by each connection open.
  bool RenewDeviceList();
  std::shared_ptr<UsbDeviceList> DeviceList();
  void ReleaseDeviceList();

  std::mutex& ConnectLock() { return connectLock_; }
  UsbDataEvent& DataEvent() { return dataEvent_; }
  std::atomic<int32_t>& ReadTimeout() { return readTimeout_; }

 private:
  std::mutex mapLock_;
  std::map<int32_t, std::shared_ptr<UsbConnection>> map_;
  std::mutex connectLock_;
  UsbDataEvent dataEvent_;
  std::mutex listLock_;
  std::shared_ptr<UsbDeviceList> list_;
  std::atomic<int32_t> readTimeout_{kDefaultReadTimeoutMs};
};

// The message boxes of the natives: written to standard error.
void UsbMessage(const char* text);

}  // namespace devlink

#endif
