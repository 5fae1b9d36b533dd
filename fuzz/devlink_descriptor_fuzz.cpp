// libFuzzer target of devlink's configuration descriptor walk: any bytes a
// device reports, walked for the endpoint packet sizes without reading
// beyond them (the input is copied to a buffer of its exact size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "usbconnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> descriptor(data, data + size);
  uint16_t packets[devlink::kSlots] = {};
  devlink::ParseEndpointPackets(descriptor.data(), static_cast<uint32_t>(descriptor.size()), packets);
  return 0;
}
