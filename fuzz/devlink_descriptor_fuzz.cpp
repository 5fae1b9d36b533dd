// libFuzzer target of devlink's descriptor reading: any bytes a device
// reports, walked for the endpoint packet sizes without reading beyond them
// (the input is copied to a buffer of its exact size), and the same bytes
// answered by a device on the driver door as its configuration descriptor
// (read again at the total length it names) and as its device descriptor
// (the product identifier), through a connection open and a device look-up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "port/usbport.h"
#include "usbconnection.h"

namespace {

// One device whose descriptors are the fuzzer's bytes; everything else the
// driver is asked succeeds, and transfers time out with nothing.
class BytesBus : public devlink::UsbBus {
 public:
  explicit BytesBus(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  std::unique_ptr<devlink::UsbDeviceList> MakeDeviceList() override {
    return std::make_unique<devlink::UsbDeviceList>();
  }
  uint32_t Open(int index, devlink::UsbDeviceList*, std::unique_ptr<devlink::UsbFile>& file) override {
    if (index != 0) return devlink::kUsbNoMoreInterfaces;
    file = std::make_unique<File>(bytes_);
    return devlink::kUsbOk;
  }

 private:
  class File : public devlink::UsbFile {
   public:
    explicit File(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint32_t Request(uint32_t code, const uint8_t*, uint32_t inSize, uint8_t* out, uint32_t outSize,
                     uint32_t& returned) override {
      returned = 0;
      if (code == devlink::kRequestDriverInfo)
        return devlink::AnswerDriverInfo(devlink::kDriverInterfaceVersion, out, outSize, returned);
      if (code != devlink::kRequestGetDescriptor) return devlink::kUsbOk;
      if (inSize < devlink::kDescriptorRequestSize || out == nullptr) return devlink::kUsbGeneralFailure;
      returned = static_cast<uint32_t>(bytes_.size() < outSize ? bytes_.size() : outSize);
      if (returned > 0) std::memcpy(out, bytes_.data(), returned);
      return devlink::kUsbOk;
    }
    uint32_t Transfer(bool, uint8_t*, uint32_t& length, int) override {
      length = 0;
      return devlink::kUsbTimeout;
    }

   private:
    const std::vector<uint8_t>& bytes_;
  };

  const std::vector<uint8_t>& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> descriptor(data, data + size);
  uint16_t packets[devlink::kSlots] = {};
  devlink::ParseEndpointPackets(descriptor.data(), static_cast<uint32_t>(descriptor.size()), packets);

  BytesBus bus(descriptor);
  devlink::SetUsbBus(&bus);
  devlink::UsbLink& link = devlink::UsbLink::Instance();
  link.Connect(0, 0, 1, false);
  link.LookUp(0);
  link.CloseAll();
  devlink::SetUsbBus(nullptr);
  return 0;
}
