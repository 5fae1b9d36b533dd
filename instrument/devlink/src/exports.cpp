// The plain functions of devlink for native callers. `read` and `write` bear
// the C library's names, so they are exported only under devlink's own
// symbol version DEVLINK_1.0 (not as the default version): a caller linked
// against the C library keeps its read and write, and a native caller of
// devlink binds them with dlvsym(handle, "write", "DEVLINK_1.0"). Inside the
// library they are reached by their own names.
#include "devlinkexports.h"

#include <mutex>

#include "usbconnection.h"

using devlink::UsbLink;

extern "C" {

int getDeviceCount(void) { return UsbLink::Instance().DeviceCount(); }

int getProductId(int index, uint16_t* productId) {
  devlink::UsbDeviceInfo info = UsbLink::Instance().LookUp(index);
  if (!info.found) return 1;
  if (productId != nullptr) *productId = info.productId;
  return 0;
}

int isInUse(int index) {
  devlink::UsbDeviceInfo info = UsbLink::Instance().LookUp(index);
  return !info.found || info.inUse ? 1 : 0;
}

int devlink_write(int address, int byte) {
  if (UsbLink::Instance().Connect(address, address, 1, false) != 0) return 1;
  std::shared_ptr<devlink::UsbConnection> connection = UsbLink::Instance().Find(address);
  if (!connection) return 1;
  uint8_t b = static_cast<uint8_t>(byte);
  connection->Queue(1).Append(&b, 1);
  return 0;
}

int flush(int address) {
  std::shared_ptr<devlink::UsbConnection> connection = UsbLink::Instance().Find(address);
  return connection && connection->Flush() ? 0 : 2;
}

int devlink_read(int address, uint8_t* byte) {
  if (UsbLink::Instance().Connect(address, address, 0, false) != 0) return 1;
  std::shared_ptr<devlink::UsbConnection> connection = UsbLink::Instance().Find(address);
  if (!connection) return 1;
  devlink::UsbByteQueue& queue = connection->Queue(0);
  if (queue.Size() == 0 && !connection->ReadOnDemand(UsbLink::Instance().ReadTimeout().load())) return 2;
  uint8_t b = 0;
  if (!queue.Pop(b)) b = 255;
  if (byte != nullptr) *byte = b;
  return 0;
}

int disconnect(int address) {
  UsbLink::Instance().Remove(address);
  return 0;
}

int isConnected(int index) {
  std::unique_ptr<devlink::UsbDeviceList> list = devlink::CurrentUsbBus().MakeDeviceList();
  devlink::UsbDriverHandle handle;
  return handle.Open(index, list.get()) == devlink::kUsbOk ? 1 : 0;
}

}  // extern "C"

__asm__(".symver devlink_write, write@DEVLINK_1.0");
__asm__(".symver devlink_read, read@DEVLINK_1.0");
