// The driver door on libusb-1.0. Devices are chosen by the vendor and product
// identifier settings (DEVLINK_VENDOR_ID, DEVLINK_PRODUCT_ID; product 0 takes
// every product of the vendor, vendor 0 no device) in place of the driver's
// interface GUID. The handles of one device share one libusb handle, which
// claims interface 0 at the configuration request; the driver information
// reports interface version 321. Transfers are asynchronous, waited for by
// libusb's event handling (poll) up to the time-out, and cancelled after it.
#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "port/usbport.h"

namespace devlink {
namespace {

// Base 0 lets strtoul take decimal, 0x hexadecimal and leading-zero octal, so 0x1A and 26 give the
// same value. An unset variable and text without a number both come out as 0, which MakeDeviceList
// reads as no device for the vendor and as every product for the product.
uint32_t Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 0)) : 0;
}

libusb_context* Context() {
  // The initializer runs once, even when threads race to the first call. A failed libusb_init is
  // kept as null and not tried again, and MakeDeviceList then answers null each time.
  static libusb_context* context = [] {
    libusb_context* made = nullptr;
    return libusb_init(&made) == 0 ? made : nullptr;
  }();
  return context;
}

// One opened device, shared by every handle of it. The handle that
// configured it holds the claim of its interface: a configuration request
// of another handle, such as a look-up's while a connection uses the
// device, finds it in use.
struct SharedDevice {
  libusb_device_handle* handle = nullptr;
  bool claimed = false;
  UsbConfigurationHolder configuration;
  // Runs when the last File of the device lets go. The interface is released first because that
  // needs the handle still open.
  ~SharedDevice() {
    if (claimed) libusb_release_interface(handle, 0);
    if (handle != nullptr) libusb_close(handle);
  }
};

// One lock covers the map, the claim and configuration holder of every SharedDevice, and the abort
// state of every File. Transfer gives it up while it waits, so that an abort from another thread
// can get in.
std::mutex g_devicesLock;
// The weak pointers do not keep a device open: once its last File is gone, lock() gives null and
// Open opens the device again.
std::map<libusb_device*, std::weak_ptr<SharedDevice>> g_devices;

class List : public UsbDeviceList {
 public:
  ~List() override {
    for (libusb_device* d : devices) libusb_unref_device(d);
  }
  std::vector<libusb_device*> devices;
};

class File : public UsbFile {
 public:
  // The File takes its own reference to the device, so it may outlive the List it was opened from;
  // the configuration request still needs device_ then.
  File(libusb_device* device, std::shared_ptr<SharedDevice> shared)
      : device_(libusb_ref_device(device)), shared_(std::move(shared)) {}
  ~File() override {
    {
      std::lock_guard<std::mutex> guard(g_devicesLock);
      // Closed must be asked first, since it also clears the holder. It is true for the holder
      // alone, so closing a look-up's handle leaves a connection's claim in place.
      if (shared_->configuration.Closed(this) && shared_->claimed) {
        libusb_release_interface(shared_->handle, 0);
        shared_->claimed = false;
      }
    }
    libusb_unref_device(device_);
  }

  uint32_t Request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                   uint32_t& returned) override {
    std::lock_guard<std::mutex> guard(g_devicesLock);
    libusb_device_handle* h = shared_->handle;
    returned = 0;
    switch (code) {
      case kRequestDriverInfo:
        return AnswerDriverInfo(kDriverInterfaceVersion, out, outSize, returned);
      case kRequestGetDescriptor: {
        if (inSize < kDescriptorRequestSize) return kUsbGeneralFailure;
        int got = libusb_get_descriptor(h, in[4], in[5], out, static_cast<int>(outSize));
        if (got < 0) return kUsbGeneralFailure;
        returned = static_cast<uint32_t>(got);
        return kUsbOk;
      }
      case kRequestSetConfiguration: {
        if (inSize < kConfigurationRequestSize || !shared_->configuration.MayConfigure(this))
          return kUsbGeneralFailure;
        libusb_config_descriptor* config = nullptr;
        // The request names a configuration by index, while libusb selects it by its
        // bConfigurationValue, so the descriptor translates. Index 0 of a device whose first
        // configuration carries the value 1 selects 1.
        if (libusb_get_config_descriptor(device_, in[0], &config) != 0) return kUsbGeneralFailure;
        int value = config->bConfigurationValue;
        libusb_free_config_descriptor(config);
        int current = 0;
        if (libusb_get_configuration(h, &current) != 0) return kUsbGeneralFailure;
        // Selecting the configuration that is already active would act as a light device reset in
        // libusb, so it is skipped. This matters because the holder may send the request again.
        if (current != value && libusb_set_configuration(h, value) != 0) return kUsbGeneralFailure;
        if (!shared_->claimed) {
          // Set before the claim, because libusb detaches a kernel driver at the claim and
          // attaches it again at the release.
          libusb_set_auto_detach_kernel_driver(h, 1);
          if (libusb_claim_interface(h, in[4] | in[5] << 8) != 0) return kUsbGeneralFailure;
          shared_->claimed = true;
        }
        // The handle becomes holder before the alternate setting is tried, so one whose setting is
        // refused still gives up the claim when it closes.
        shared_->configuration.Configured(this);
        return libusb_set_interface_alt_setting(h, in[4] | in[5] << 8, in[6] | in[7] << 8) == 0
                   ? kUsbOk
                   : kUsbGeneralFailure;
      }
      case kRequestUnconfigure:
        if (shared_->claimed) libusb_release_interface(h, 0);
        shared_->claimed = false;
        shared_->configuration.Unconfigured();
        return kUsbOk;
      case kRequestBetweenConfigurations:
        return kUsbOk;
      case kRequestBindPipe:
        if (inSize < 1) return kUsbGeneralFailure;
        // Binding only notes the address. Each File has its own, although the libusb handle under
        // it is shared.
        endpoint_ = in[0];
        return kUsbOk;
      case kRequestAbortPipe:
        // Nothing resets the flag, so later transfers of this handle answer kUsbAborted too. The
        // cancel is only a request; Transfer still waits for the callback.
        aborted_ = true;
        if (pending_ != nullptr) libusb_cancel_transfer(pending_);
        return kUsbOk;
    }
    return kUsbGeneralFailure;
  }

  uint32_t Transfer(bool write, uint8_t* data, uint32_t& length, int timeoutMs) override {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
      length = 0;
      return kUsbOutOfMemory;
    }
    // The callback sets this flag, so it and the caller's buffer must stay valid until the
    // transfer has ended, which the wait below ensures.
    int completed = 0;
    // libusb takes the direction from bit 7 of the address. A write clears it, so 0x83 becomes
    // 0x03; a read uses the address as bound.
    libusb_fill_bulk_transfer(
        transfer, shared_->handle, write ? static_cast<uint8_t>(endpoint_ & 0x7F) : endpoint_, data,
        static_cast<int>(length), [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; },
        &completed, LibusbTimeout(timeoutMs));
    {
      std::lock_guard<std::mutex> guard(g_devicesLock);
      // The test and the submission share one hold of the lock with setting pending_. An abort
      // therefore either is seen here or finds the transfer to cancel.
      if (aborted_ || libusb_submit_transfer(transfer) != 0) {
        libusb_free_transfer(transfer);
        length = 0;
        return aborted_ ? kUsbAborted : kUsbGeneralFailure;
      }
      pending_ = transfer;
    }
    while (!completed) libusb_handle_events_completed(Context(), &completed);
    uint32_t status;
    {
      std::lock_guard<std::mutex> guard(g_devicesLock);
      // Cleared under the lock before the transfer is freed, so an abort cannot cancel freed
      // memory.
      pending_ = nullptr;
      length = static_cast<uint32_t>(transfer->actual_length);
      switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED: status = kUsbOk; break;
        case LIBUSB_TRANSFER_TIMED_OUT: status = kUsbTimeout; break;
        case LIBUSB_TRANSFER_CANCELLED: status = aborted_ ? kUsbAborted : kUsbTimeout; break;
        default: status = kUsbGeneralFailure;
      }
    }
    libusb_free_transfer(transfer);
    return status;
  }

 private:
  libusb_device* device_;
  std::shared_ptr<SharedDevice> shared_;
  uint8_t endpoint_ = 0;
  bool aborted_ = false;                 // guarded by g_devicesLock
  libusb_transfer* pending_ = nullptr;   // guarded by g_devicesLock
};

class Bus : public UsbBus {
 public:
  std::unique_ptr<UsbDeviceList> MakeDeviceList() override {
    libusb_context* context = Context();
    if (context == nullptr) return nullptr;
    uint32_t vendor = Setting("DEVLINK_VENDOR_ID"), product = Setting("DEVLINK_PRODUCT_ID");
    libusb_device** all = nullptr;
    ssize_t count = libusb_get_device_list(context, &all);
    if (count < 0) return nullptr;
    auto list = std::make_unique<List>();
    for (ssize_t k = 0; k < count; ++k) {
      libusb_device_descriptor d{};
      // The list takes a reference of its own to each match, because freeing the array with 1
      // below drops the array's references.
      if (vendor != 0 && libusb_get_device_descriptor(all[k], &d) == 0 && d.idVendor == vendor &&
          (product == 0 || d.idProduct == product))
        list->devices.push_back(libusb_ref_device(all[k]));
    }
    libusb_free_device_list(all, 1);
    return list;
  }

  uint32_t Open(int index, UsbDeviceList* list, std::unique_ptr<UsbFile>& file) override {
    // The cast gives null for a null list as well as for another bus's list.
    List* devices = dynamic_cast<List*>(list);
    if (devices == nullptr) return kUsbOpenFailed;  // no device names on Linux
    if (index < 0 || static_cast<size_t>(index) >= devices->devices.size()) return kUsbNoMoreInterfaces;
    libusb_device* device = devices->devices[static_cast<size_t>(index)];
    std::lock_guard<std::mutex> guard(g_devicesLock);
    std::shared_ptr<SharedDevice> shared = g_devices[device].lock();
    if (!shared) {
      shared = std::make_shared<SharedDevice>();
      if (libusb_open(device, &shared->handle) != 0) {
        // Keeps the destructor of SharedDevice from closing a handle that was never opened.
        shared->handle = nullptr;
        return kUsbOpenFailed;
      }
      g_devices[device] = shared;
    }
    file = std::make_unique<File>(device, shared);
    return kUsbOk;
  }
};

}  // namespace

// For example, -1 gives 0, 0 gives 1 and 250 gives 250.
unsigned LibusbTimeout(int timeoutMs) {
  if (timeoutMs == kNoTimeLimit) return 0;
  return timeoutMs == 0 ? 1u : static_cast<unsigned>(timeoutMs);
}

UsbBus& LibusbBus() {
  static Bus bus;
  return bus;
}

}  // namespace devlink
