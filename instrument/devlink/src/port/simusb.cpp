// The simulated instrument: every handle answers the driver requests from
// the device's settings; reads wait on the device's scripted input.
#include "port/simusb.h"

#include <chrono>
#include <cstring>

namespace devlink {

class SimUsbBus::File : public UsbFile {
 public:
  // The handle keeps a reference to the bus, which must outlive it, and finds its device's state
  // by index under the bus's lock.
  File(SimUsbBus& bus, int device) : bus_(bus), device_(device) {}
  ~File() override {
    std::lock_guard<std::mutex> guard(bus_.lock_);
    // Frees the configuration only if this handle held it. The answer is not needed, as there is
    // no interface claim to release.
    bus_.devices_[static_cast<size_t>(device_)].configuration.Closed(this);
    --bus_.openFiles_;
    bus_.changed_.notify_all();
  }

  uint32_t Request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                   uint32_t& returned) override {
    std::lock_guard<std::mutex> guard(bus_.lock_);
    State& s = bus_.devices_[static_cast<size_t>(device_)];
    returned = 0;
    switch (code) {
      case kRequestDriverInfo:
        return AnswerDriverInfo(s.settings.interfaceVersion, out, outSize, returned);
      case kRequestGetDescriptor: {
        if (inSize < kDescriptorRequestSize) return kUsbGeneralFailure;
        std::string descriptor;
        // An 18-byte device descriptor, zero but for its length, its type and the product id, low
        // byte first: 0x0102 is stored as 02 01, the order in which UsbLink::LookUp puts it
        // together again.
        if (in[4] == 1) {
          descriptor.assign(18, '\0');
          descriptor[0] = 18;
          descriptor[1] = 1;
          descriptor[10] = static_cast<char>(s.settings.productId);
          descriptor[11] = static_cast<char>(s.settings.productId >> 8);
        } else if (in[4] == 2) {
          // The size asked for is recorded before the answer is cut, so a test can see a first
          // read and a second one with a larger buffer.
          s.configurationReads.push_back(outSize);
          descriptor = bus_.ConfigurationDescriptor(s.settings);
        } else {
          return kUsbGeneralFailure;
        }
        // A short buffer gets the start of the descriptor and success. For a configuration
        // descriptor the caller learns the full length from bytes 2 and 3.
        returned = static_cast<uint32_t>(descriptor.size() < outSize ? descriptor.size() : outSize);
        std::memcpy(out, descriptor.data(), returned);
        return kUsbOk;
      }
      case kRequestSetConfiguration:
        // The inUse setting refuses every handle, even when no handle of this bus holds the
        // configuration.
        if (s.settings.inUse || !s.configuration.MayConfigure(this) || inSize < kConfigurationRequestSize)
          return kUsbGeneralFailure;
        s.configuration.Configured(this);
        return kUsbOk;
      case kRequestUnconfigure:
        s.configuration.Unconfigured();
        return kUsbOk;
      case kRequestBetweenConfigurations:
        return kUsbOk;
      case kRequestBindPipe:
        if (inSize < 1) return kUsbGeneralFailure;
        endpoint_ = in[0];
        return kUsbOk;
      case kRequestAbortPipe:
        aborted_ = true;  // also refuses later transfers of this handle
        // Wakes a read blocked in Transfer, whose condition tests aborted_.
        bus_.changed_.notify_all();
        return kUsbOk;
    }
    return kUsbGeneralFailure;
  }

  uint32_t Transfer(bool write, uint8_t* data, uint32_t& length, int timeoutMs) override {
    std::unique_lock<std::mutex> guard(bus_.lock_);
    State& s = bus_.devices_[static_cast<size_t>(device_)];
    if (write) {
      // A write goes to 0x03 alone and never waits, so the time-out plays no part. On success
      // length is left as the whole amount.
      if (endpoint_ != 0x03 || s.writeFails) {
        length = 0;
        return kUsbGeneralFailure;
      }
      s.written.emplace_back(reinterpret_cast<const char*>(data), length);
      return kUsbOk;
    }
    std::deque<Packet>* queue = endpoint_ == 0x84 ? &s.in84 : endpoint_ == 0x82 ? &s.in82 : nullptr;
    if (queue == nullptr) {
      length = 0;
      return kUsbGeneralFailure;
    }
    // The counter is chosen once, so the decrement after the wait meets the same one even if the
    // handle is bound to another endpoint meanwhile.
    int& waiting = endpoint_ == 0x84 ? s.waiting84 : s.waiting82;
    ++waiting;
    // Wakes AwaitPendingRead. A read that finds input at once does not let go of the lock in
    // between, so nobody sees it counted as waiting.
    bus_.changed_.notify_all();
    auto ready = [&] { return aborted_ || !queue->empty(); };
    if (timeoutMs == kNoTimeLimit) bus_.changed_.wait(guard, ready);
    else bus_.changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
    --waiting;
    // An abort wins over queued input, which stays for another handle's read.
    if (aborted_) {
      length = 0;
      return kUsbAborted;
    }
    if (queue->empty()) {
      length = 0;
      return kUsbTimeout;
    }
    Packet packet = queue->front();
    queue->pop_front();
    // With length 64, a packet of 100 bytes gives 64 now and leaves 36 at the front of the queue.
    // The stall flag moves to the rest, so only the transfer that takes the last byte reports the
    // time-out.
    if (packet.bytes.size() > length) {  // the rest stays for the next transfer
      queue->push_front({packet.bytes.substr(length), packet.stall});
      packet.bytes.resize(length);
      packet.stall = false;
    }
    length = static_cast<uint32_t>(packet.bytes.size());
    std::memcpy(data, packet.bytes.data(), length);
    return packet.stall ? kUsbTimeout : kUsbOk;
  }

 private:
  SimUsbBus& bus_;
  int device_;
  uint8_t endpoint_ = 0;
  bool aborted_ = false;  // guarded by the bus's lock
};

namespace {
class SimList : public UsbDeviceList {};

// Least significant byte first, 0x0102 as 02 01. The string must already reach past at + 1.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
}  // namespace

std::string SimUsbBus::ConfigurationDescriptor(const Device& d) {
  // The total length at offset 2 stays zero until all parts are added. Without padding it comes to
  // 39: 9 for the configuration, 9 for the interface and three endpoints of 7.
  std::string c(9, '\0');  // configuration descriptor
  c[0] = 9;
  c[1] = 2;
  std::string interface(9, '\0');
  interface[0] = 9;
  interface[1] = 4;
  interface[4] = 3;
  c += interface;
  const struct {
    uint8_t address;
    uint16_t packet;
  } endpoints[] = {{0x84, d.packetIn84}, {0x03, d.packetOut03}, {0x82, d.packetIn82}};
  for (const auto& e : endpoints) {
    std::string endpoint(7, '\0');
    endpoint[0] = 7;
    endpoint[1] = 5;
    endpoint[2] = static_cast<char>(e.address);
    endpoint[3] = 2;
    Put16(endpoint, 4, e.packet);
    c += endpoint;
  }
  // Vendor descriptors of at most 255 bytes each make up the padding.
  for (size_t left = d.configurationPadding; left > 0;) {
    // The length byte limits a descriptor to 255, and length and type need at least 2. Padding of
    // 256 thus gives 255 and then 2, one byte more than asked, and the subtraction below is capped
    // so that left ends at 0 and does not wrap.
    size_t size = left > 255 ? 255 : left < 2 ? 2 : left;
    std::string vendor(size, '\0');
    vendor[0] = static_cast<char>(size);
    vendor[1] = static_cast<char>(0xFF);
    c += vendor;
    left -= size > left ? left : size;
  }
  Put16(c, 2, static_cast<uint16_t>(c.size()));
  return c;
}

// Replaces the settings only; queued input, recorded writes and the configuration holder stay.
void SimUsbBus::Configure(int device, const Device& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  devices_[static_cast<size_t>(device)].settings = settings;
}

void SimUsbBus::SetListFails(bool fails) {
  std::lock_guard<std::mutex> guard(lock_);
  listFails_ = fails;
}

void SimUsbBus::SetNoDeviceNames(bool none) {
  std::lock_guard<std::mutex> guard(lock_);
  noDeviceNames_ = none;
}

void SimUsbBus::Input(int device, uint8_t endpoint, const std::string& bytes, bool stall) {
  std::lock_guard<std::mutex> guard(lock_);
  State& s = devices_[static_cast<size_t>(device)];
  (endpoint == 0x84 ? s.in84 : s.in82).push_back({bytes, stall});
  // Reads and AwaitPendingRead share one condition variable, so all are woken and each tests its
  // own condition.
  changed_.notify_all();
}

void SimUsbBus::SetWriteFails(int device, bool fails) {
  std::lock_guard<std::mutex> guard(lock_);
  devices_[static_cast<size_t>(device)].writeFails = fails;
}

std::vector<std::string> SimUsbBus::Written(int device) {
  std::lock_guard<std::mutex> guard(lock_);
  return devices_[static_cast<size_t>(device)].written;
}

std::vector<uint32_t> SimUsbBus::ConfigurationReadSizes(int device) {
  std::lock_guard<std::mutex> guard(lock_);
  return devices_[static_cast<size_t>(device)].configurationReads;
}

int SimUsbBus::Configured(int device) {
  std::lock_guard<std::mutex> guard(lock_);
  return devices_[static_cast<size_t>(device)].configuration.Held() ? 1 : 0;
}

int SimUsbBus::OpenFiles() {
  std::lock_guard<std::mutex> guard(lock_);
  return openFiles_;
}

// There is no time limit, so the read must come from another thread. The wait gives up the lock,
// which lets Transfer raise the counter.
void SimUsbBus::AwaitPendingRead(int device, uint8_t endpoint) {
  std::unique_lock<std::mutex> guard(lock_);
  State& s = devices_[static_cast<size_t>(device)];
  changed_.wait(guard, [&] { return (endpoint == 0x84 ? s.waiting84 : s.waiting82) > 0; });
}

std::unique_ptr<UsbDeviceList> SimUsbBus::MakeDeviceList() {
  std::lock_guard<std::mutex> guard(lock_);
  if (listFails_) return nullptr;
  return std::make_unique<SimList>();
}

uint32_t SimUsbBus::Open(int index, UsbDeviceList* list, std::unique_ptr<UsbFile>& file) {
  std::lock_guard<std::mutex> guard(lock_);
  if (list == nullptr && noDeviceNames_) return kUsbOpenFailed;
  if (index < 0 || static_cast<size_t>(index) >= devices_.size())
    return list != nullptr ? kUsbNoMoreInterfaces : kUsbOpenFailed;
  // The caller's pointer should come in empty: a File of this bus replaced here would be destroyed
  // under the lock that its destructor takes.
  file = std::make_unique<File>(*this, index);
  ++openFiles_;
  return kUsbOk;
}

}  // namespace devlink
