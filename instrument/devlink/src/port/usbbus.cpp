// The choice of the bus behind the driver door.
#include <atomic>

#include "port/usbport.h"

namespace devlink {
namespace {
std::atomic<UsbBus*> g_bus{nullptr};
}

UsbBus& CurrentUsbBus() {
  UsbBus* bus = g_bus.load();
  return bus != nullptr ? *bus : LibusbBus();
}

void SetUsbBus(UsbBus* bus) { g_bus.store(bus); }

}  // namespace devlink
