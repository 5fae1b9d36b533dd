// The one door between devlink and the USB instrument driver: a device list,
// opening a device by index, and on an open handle the driver's requests and
// transfers on its bound pipe. Two buses stand behind it: libusb-1.0 (the
// default) and a simulated instrument for the tests.
#ifndef DEVLINK_USBPORT_H
#define DEVLINK_USBPORT_H

#include <cstdint>
#include <memory>

namespace devlink {

// Status codes of the driver layer; 0 is success.
const uint32_t kUsbOk = 0;
const uint32_t kUsbOpenFailed = 0xE0001100;        // device open failed
const uint32_t kUsbNotOpen = 0xE0001102;           // device not open
const uint32_t kUsbNoMoreInterfaces = 0xE0001104;  // no more device interfaces
const uint32_t kUsbNoGuid = 0xE0001105;            // no interface GUID given
const uint32_t kUsbOutOfMemory = 0xE0000100;       // out of memory
const uint32_t kUsbTimeout = 0xE000100C;           // transfer time-out
const uint32_t kUsbAborted = 0xE000101B;           // transfer ended by an abort
const uint32_t kUsbVersionMismatch = 0xE000101C;   // driver interface version differs
const uint32_t kUsbGeneralFailure = 31;            // a device that does not answer

// Driver requests (I/O control codes of the driver interface).
const uint32_t kRequestDriverInfo = 0x8094206C;     // out: 12 bytes, version at 0, flags at 8
const uint32_t kRequestGetDescriptor = 0x80942006;  // in: 8 bytes (UsbDescriptorRequest)
const uint32_t kRequestSetConfiguration = 0x80942024;  // in: 260 bytes
const uint32_t kRequestUnconfigure = 0x80942028;
const uint32_t kRequestBetweenConfigurations = 0x80942054;
const uint32_t kRequestBindPipe = 0x80942078;       // in: 1 byte, the endpoint address
const uint32_t kRequestAbortPipe = 0x80942084;

const uint16_t kDriverInterfaceVersion = 321;
const int kNoTimeLimit = -1;

// Get-descriptor request, 8 bytes, least significant byte first:
//   offset 0, 4 bytes: recipient (0 = device)
//   offset 4, 1 byte:  descriptor type (1 device, 2 configuration)
//   offset 5, 1 byte:  descriptor index
//   offset 6, 2 bytes: language
const uint32_t kDescriptorRequestSize = 8;
// Set-configuration request, 260 bytes, least significant byte first:
//   offset 0, 2 bytes: configuration index
//   offset 2, 2 bytes: number of interfaces
//   offset 4 + 8k:     interface k: 2 bytes index, 2 bytes alternate
//                      setting, 4 bytes maximum transfer size; rest zero
const uint32_t kConfigurationRequestSize = 260;

// A list of present devices; what it holds is the bus's.
class UsbDeviceList {
 public:
  virtual ~UsbDeviceList() = default;
};

// One open handle of the driver.
class UsbFile {
 public:
  virtual ~UsbFile() = default;
  virtual uint32_t Request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                           uint32_t outSize, uint32_t& returned) = 0;
  // A read or write of `length` bytes on the bound pipe within `timeoutMs`
  // (kNoTimeLimit: none). A time-out cancels the transfer and answers
  // kUsbTimeout; an abort kUsbAborted. `length` comes back as the bytes
  // transferred in every case.
  virtual uint32_t Transfer(bool write, uint8_t* data, uint32_t& length, int timeoutMs) = 0;
};

// The driver-information answer with interface version `version`, as both
// buses give it.
inline uint32_t AnswerDriverInfo(uint16_t version, uint8_t* out, uint32_t outSize, uint32_t& returned) {
  if (outSize < 12) return kUsbGeneralFailure;
  for (int k = 0; k < 12; ++k) out[k] = 0;
  out[0] = static_cast<uint8_t>(version);
  out[1] = static_cast<uint8_t>(version >> 8);
  returned = 12;
  return kUsbOk;
}

// Which handle of a device holds its configuration, as both buses keep it:
// while one handle holds it, the driver refuses the configuration request
// of every other handle (the device is in use); the holder may configure
// again. The device is free after an unconfigure request or when the
// holder is closed.
class UsbConfigurationHolder {
 public:
  bool MayConfigure(const void* handle) const { return holder_ == nullptr || holder_ == handle; }
  void Configured(const void* handle) { holder_ = handle; }
  void Unconfigured() { holder_ = nullptr; }
  // True when `handle` held the configuration.
  bool Closed(const void* handle) {
    if (holder_ != handle) return false;
    holder_ = nullptr;
    return true;
  }
  bool Held() const { return holder_ != nullptr; }

 private:
  const void* holder_ = nullptr;
};

class UsbBus {
 public:
  virtual ~UsbBus() = default;
  // Null when no list can be made.
  virtual std::unique_ptr<UsbDeviceList> MakeDeviceList() = 0;
  // Opens device `index` of `list` (kUsbNoMoreInterfaces past its end), or
  // without a list by the device's name (kUsbOpenFailed when it has none).
  virtual uint32_t Open(int index, UsbDeviceList* list, std::unique_ptr<UsbFile>& file) = 0;
};

// The bus in use: the one set, else the libusb bus.
UsbBus& CurrentUsbBus();
// Sets the bus (null: back to libusb); for the tests.
void SetUsbBus(UsbBus* bus);
UsbBus& LibusbBus();
// The libusb time-out of a transfer that may take `timeoutMs` (kNoTimeLimit:
// none). libusb reads 0 as no limit, so a time-out of 0 waits the shortest
// time libusb can, 1 ms.
unsigned LibusbTimeout(int timeoutMs);

}  // namespace devlink

#endif
