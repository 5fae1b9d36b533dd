// A simulated instrument behind the driver door, for the tests: devices with
// a settable driver interface version, product id and endpoint packet sizes
// (0x84 and 0x82 in, 0x03 out), scripted input per endpoint, the chunks
// written, and latches that tell a test when a transfer waits for input.
#ifndef DEVLINK_SIMUSB_H
#define DEVLINK_SIMUSB_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "port/usbport.h"

namespace devlink {

class SimUsbBus : public UsbBus {
 public:
  struct Device {
    uint16_t interfaceVersion = kDriverInterfaceVersion;
    uint16_t productId = 0x0102;
    bool inUse = false;  // configuration requests fail (in use by another process)
    uint16_t packetIn84 = 64, packetOut03 = 8, packetIn82 = 64;
    uint16_t configurationPadding = 0;  // extra bytes in the configuration descriptor
  };

  explicit SimUsbBus(int devices) : devices_(static_cast<size_t>(devices)) {}

  // Settings and scripts; call before or between the library's calls.
  void Configure(int device, const Device& settings);
  void SetListFails(bool fails);
  // Refuses opens without a device list, as a bus without device names does.
  void SetNoDeviceNames(bool none);
  // One input packet on endpoint 0x84 or 0x82; with `stall` the transfer
  // that takes it delivers the bytes and then times out.
  void Input(int device, uint8_t endpoint, const std::string& bytes, bool stall = false);
  void SetWriteFails(int device, bool fails);

  // Observations.
  std::vector<std::string> Written(int device);
  std::vector<uint32_t> ConfigurationReadSizes(int device);
  int Configured(int device);  // 1 while a handle holds the configuration
  int OpenFiles();
  // Blocks until a transfer on the endpoint waits for input.
  void AwaitPendingRead(int device, uint8_t endpoint);

  std::unique_ptr<UsbDeviceList> MakeDeviceList() override;
  uint32_t Open(int index, UsbDeviceList* list, std::unique_ptr<UsbFile>& file) override;

 private:
  class File;
  struct Packet {
    std::string bytes;
    bool stall;
  };
  struct State {
    Device settings;
    std::deque<Packet> in84, in82;
    std::vector<std::string> written;
    std::vector<uint32_t> configurationReads;
    bool writeFails = false;
    UsbConfigurationHolder configuration;
    int waiting84 = 0, waiting82 = 0;
  };

  std::string ConfigurationDescriptor(const Device& d);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<State> devices_;
  bool listFails_ = false;
  bool noDeviceNames_ = false;
  int openFiles_ = 0;
};

}  // namespace devlink

#endif
