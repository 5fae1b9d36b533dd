// Connections, byte queues and the connection map of devlink.
#include "usbconnection.h"

#include <cstdio>
#include <vector>

namespace devlink {

// --- byte queue ---------------------------------------------------------------

void UsbByteQueue::Append(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(lock_);
  for (uint32_t k = 0; k < length; ++k) {
    // Positions count from the start of the front block: with head_ 5 and count_ 10 the next byte
    // goes to position 15. A block is added when that position reaches the end of the last one,
    // which also covers the first byte of an empty queue.
    uint32_t end = head_ + count_;
    if (end == blocks_.size() * kBlock) blocks_.emplace_back();
    blocks_[end / kBlock][end % kBlock] = data[k];
    ++count_;
  }
}

bool UsbByteQueue::Pop(uint8_t& byte) { return Take(&byte, 1) == 1; }

uint32_t UsbByteQueue::Take(uint8_t* data, uint32_t most) {
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t taken = 0;
  while (taken < most && count_ > 0) {
    data[taken++] = blocks_.front()[head_++];
    --count_;
    // The front block goes when it is read through or when the queue runs empty. An empty queue
    // therefore has no blocks and head_ 0, the state Append starts from.
    if (head_ == kBlock || count_ == 0) {
      blocks_.pop_front();
      head_ = 0;
    }
  }
  return taken;
}

// Moves on as Take does without copying. The result is less than count when the queue runs out,
// and a negative count removes nothing.
int64_t UsbByteQueue::Skip(int64_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  int64_t removed = 0;
  while (removed < count && count_ > 0) {
    ++head_;
    --count_;
    ++removed;
    if (head_ == kBlock || count_ == 0) {
      blocks_.pop_front();
      head_ = 0;
    }
  }
  return removed;
}

uint32_t UsbByteQueue::Size() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

void ParseEndpointPackets(const uint8_t* descriptor, uint32_t size, uint16_t maxPacket[kSlots]) {
  // Steps from descriptor to descriptor by the length in the first byte. A length of 0 ends the
  // walk, which would otherwise stand still, and at + 2 keeps length and type inside the buffer.
  for (uint32_t at = 0; at + 2 <= size && descriptor[at] != 0; at += descriptor[at]) {
    const uint8_t length = descriptor[at], type = descriptor[at + 1];
    if (type != 5 || length < 7 || at + 7 > size) continue;  // endpoint descriptors only
    // The packet size is at offsets 4 and 5, low byte first, so 40 00 in hexadecimal gives 64. A
    // slot whose endpoint does not appear keeps its earlier value.
    for (int slot = 0; slot < kSlots; ++slot)
      if (descriptor[at + 2] == kSlotEndpoints[slot])
        maxPacket[slot] = static_cast<uint16_t>(descriptor[at + 4] | descriptor[at + 5] << 8);
  }
}

// --- connection ---------------------------------------------------------------

UsbConnection::UsbConnection(int deviceIndex) : deviceIndex_(deviceIndex) {}

// Close can run again after an explicit close: it then finds empty slots and a closed device.
UsbConnection::~UsbConnection() { Close(); }

// Walks the configuration descriptor for the packet sizes of the three
// endpoints, then configures the device.
bool UsbConnection::ParseConfiguration() {
  std::vector<uint8_t> buffer(kConfigurationBufferSize);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  if (device_.GetConfigurationDescriptor(buffer.data(), size) != kUsbOk || size < 4) return false;
  // The descriptor's own total length, low byte first: 28 01 in hexadecimal is 296. If that
  // exceeds the first buffer, the descriptor is read again in full; the check for 4 bytes above
  // makes these two readable.
  uint32_t total = static_cast<uint32_t>(buffer[2] | buffer[3] << 8);
  if (total > buffer.size()) {
    buffer.assign(total, 0);
    size = total;
    if (device_.GetConfigurationDescriptor(buffer.data(), size) != kUsbOk) return false;
  }
  // Whatever lies past the stated total is not part of the descriptor and must not be walked.
  if (total < size) size = total;
  ParseEndpointPackets(buffer.data(), size, maxPacket_.data());
  return device_.SetConfiguration() == kUsbOk;
}

bool UsbConnection::Open() {
  UsbLink& link = UsbLink::Instance();
  if (!link.RenewDeviceList()) return false;
  // Taken as a shared pointer, so this connection keeps its list for opening pipes even after the
  // link renews or releases its own.
  std::shared_ptr<UsbDeviceList> list = link.DeviceList();
  uint32_t returned = 0;
  // The chain stops at the first failure. The device is configured, told of the step between and
  // configured again; the second configuration is accepted because this handle is already the
  // holder.
  bool ok = device_.Open(deviceIndex_, list.get()) == kUsbOk && ParseConfiguration() &&
            device_.Request(kRequestBetweenConfigurations, nullptr, 0, nullptr, 0, returned) == kUsbOk &&
            ParseConfiguration();
  if (!ok) device_.Close();
  std::lock_guard<std::mutex> guard(slotsLock_);
  list_ = ok ? list : nullptr;
  return ok;
}

// Slot 2 is served by the background reader and has no entry in use in pipes_.
bool UsbConnection::HasPipe(int slot) {
  std::lock_guard<std::mutex> guard(slotsLock_);
  return slot == 2 ? reader_ != nullptr : pipes_[slot] != nullptr;
}

bool UsbConnection::OpenPipe(int slot) {
  // Held through the whole opening, so two callers cannot open the same slot twice.
  std::lock_guard<std::mutex> guard(slotsLock_);
  UsbDeviceList* list = list_.get();
  if (slot == 2) {
    if (reader_) return true;
    uint16_t size = maxPacket_[2];
    // The callback captures this, so the reader must be stopped before the connection goes; the
    // destructor does so through Close. It takes no slotsLock_ and can run while OpenPipe holds
    // it.
    auto reader = std::make_shared<UsbPipeReader>(
        kReaderBuffers, size, [this](const uint8_t* data, uint32_t length, uint32_t status) {
          if (status != kUsbOk || length == 0) return;
          queues_[2].Append(data, length);
          // Set after the bytes are queued, so a thread woken by the event finds them.
          UsbLink::Instance().DataEvent().Set();
        });
    if (reader->Bind(deviceIndex_, list, kSlotEndpoints[2]) != kUsbOk ||
        !reader->Start(kReaderErrorLimit))
      return false;
    reader_ = reader;
    return true;
  }
  if (pipes_[slot]) return true;
  auto pipe = std::make_shared<UsbPipeHandle>();
  if (pipe->Bind(deviceIndex_, list, kSlotEndpoints[slot]) != kUsbOk) return false;
  pipes_[slot] = pipe;
  return true;
}

void UsbConnection::ClosePipe(int slot) {
  std::shared_ptr<UsbPipeHandle> pipe;
  std::shared_ptr<UsbPipeReader> reader;
  {
    // The slot is emptied under the lock, but stopping and aborting happen outside it, so other
    // callers are not held up meanwhile.
    std::lock_guard<std::mutex> guard(slotsLock_);
    if (slot == 2) reader = std::move(reader_);
    else pipe = std::move(pipes_[slot]);
  }
  if (reader) reader->Stop();
  // A transfer still running on the pipe ends by the abort; the handle
  // closes when the last user lets it go.
  if (pipe) pipe->AbortPipe();
}

void UsbConnection::Close() {
  // Pipes go before the device is unconfigured, so that transfers on them are ended first.
  for (int slot = 0; slot < kSlots; ++slot) ClosePipe(slot);
  if (device_.IsOpen()) {
    device_.Unconfigure();
    device_.Close();
    UsbLink::Instance().ReleaseDeviceList();
  }
  std::lock_guard<std::mutex> guard(slotsLock_);
  list_.reset();
}

bool UsbConnection::Flush() {
  std::shared_ptr<UsbPipeHandle> pipe;
  {
    std::lock_guard<std::mutex> guard(slotsLock_);
    // The copy keeps the pipe handle alive if ClosePipe empties the slot during the writes.
    pipe = pipes_[1];
  }
  // One packet per write: 20 bytes at a packet size of 8 go out as 8, 8 and 4. An unknown size of
  // 0 becomes 1, since taking 0 bytes would never empty the queue.
  uint32_t chunk = maxPacket_[1] > 0 ? maxPacket_[1] : 1;
  std::vector<uint8_t> buffer(chunk);
  while (queues_[1].Size() > 0) {
    uint32_t length = queues_[1].Take(buffer.data(), chunk);
    // A failed transfer's bytes are not put back.
    if (!pipe || pipe->Write(buffer.data(), length, kFlushTimeoutMs) != kUsbOk) return false;
  }
  return true;
}

bool UsbConnection::ReadOnDemand(int32_t timeoutMs) {
  std::shared_ptr<UsbPipeHandle> pipe;
  {
    std::lock_guard<std::mutex> guard(slotsLock_);
    pipe = pipes_[0];
  }
  if (!pipe) return false;
  uint8_t buffer[kOnDemandReadSize];
  // Goes in as the room in the buffer and comes back as the bytes received.
  uint32_t length = kOnDemandReadSize;
  // A read that times out still hands back the bytes received before it:
  // they are queued, and the read fails only when nothing arrived.
  uint32_t status = pipe->Read(buffer, length, timeoutMs);
  queues_[0].Append(buffer, length);
  return status == kUsbOk || length > 0;
}

// --- data event ---------------------------------------------------------------

void UsbDataEvent::Set() {
  std::lock_guard<std::mutex> guard(lock_);
  // The flag stays until a Wait takes it, so a Set before the Wait is not lost. Several Sets in
  // between count as one, and one wake-up may stand for several appends.
  signalled_ = true;
  changed_.notify_one();
}

void UsbDataEvent::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return signalled_; });
  signalled_ = false;
}

// --- link ---------------------------------------------------------------------

UsbLink& UsbLink::Instance() {
  static UsbLink link;
  return link;
}

UsbLink::~UsbLink() { CloseAll(); }

std::shared_ptr<UsbConnection> UsbLink::Find(int32_t address) {
  std::lock_guard<std::mutex> guard(mapLock_);
  auto found = map_.find(address);
  // The shared pointer keeps the connection alive for the caller even if Remove takes it off the
  // map.
  return found != map_.end() ? found->second : nullptr;
}

// Answers 0 for success and 1 for failure. The device index counts only when the address is new; a
// known address keeps its connection and gains at most another pipe.
int UsbLink::Connect(int32_t address, int deviceIndex, int slot, bool report) {
  std::shared_ptr<UsbConnection> connection;
  bool made = false;
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    auto found = map_.find(address);
    if (found != map_.end()) {
      connection = found->second;
    } else {
      connection = std::make_shared<UsbConnection>(deviceIndex);
      map_[address] = connection;
      made = true;
    }
  }
  if (made && !connection->Open()) {
    if (report) UsbMessage("Open failed!");
    std::lock_guard<std::mutex> guard(mapLock_);
    auto found = map_.find(address);
    // The map was unlocked during the opening, so the address may by now belong to another
    // connection, which must stay.
    if (found != map_.end() && found->second == connection) map_.erase(found);
    return 1;
  }
  // If the pipe fails, the connection stays in the map, and a later Connect tries only the pipe
  // again.
  if (!connection->HasPipe(slot) && !connection->OpenPipe(slot)) {
    if (report) UsbMessage("OpenPipe failed!");
    return 1;
  }
  return 0;
}

void UsbLink::Remove(int32_t address) {
  std::shared_ptr<UsbConnection> connection;
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    auto found = map_.find(address);
    if (found == map_.end()) return;
    connection = std::move(found->second);
    map_.erase(found);
  }
  // Closed outside the map lock, because stopping the reader and the device's requests can take
  // time.
  connection->Close();
}

void UsbLink::CloseAll() {
  std::map<int32_t, std::shared_ptr<UsbConnection>> closing;
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    // The swap empties the map in one step, so each connection is closed here once and a Connect
    // meanwhile starts from an empty map.
    closing.swap(map_);
  }
  for (auto& entry : closing) entry.second->Close();
}

int UsbLink::DeviceCount() {
  std::unique_ptr<UsbDeviceList> list = CurrentUsbBus().MakeDeviceList();
  int count = 0;
  // A failed index is passed over, not taken as the end. A null list is passed on too, whereas
  // LookUp gives up on it.
  for (int index = 0; index < kMaxDevices; ++index) {
    UsbDriverHandle handle;
    if (handle.Open(index, list.get()) == kUsbOk) ++count;
  }
  return count;
}

UsbDeviceInfo UsbLink::LookUp(int index) {
  UsbDeviceInfo info;
  std::unique_ptr<UsbDeviceList> list = CurrentUsbBus().MakeDeviceList();
  if (!list || index < 0 || index >= kMaxDevices) return info;
  std::vector<std::unique_ptr<UsbDriverHandle>> opened;
  // Opens the devices from 0 up to index and keeps the earlier handles until the return. The first
  // that fails ends the search with found still false.
  for (int k = 0; k < kMaxDevices && k <= index; ++k) {
    auto handle = std::make_unique<UsbDriverHandle>();
    if (handle->Open(k, list.get()) != kUsbOk) break;
    if (k == index) {
      uint8_t descriptor[18] = {};
      if (handle->GetDeviceDescriptor(descriptor) != kUsbOk) break;
      info.found = true;
      info.productId = static_cast<uint16_t>(descriptor[10] | descriptor[11] << 8);
      // Whether the device is in use is found by trying to configure it. A success is undone at
      // once, so the look-up leaves the device free.
      info.inUse = handle->SetConfiguration() != kUsbOk;
      if (!info.inUse) handle->Unconfigure();
    }
    opened.push_back(std::move(handle));
  }
  return info;
}

bool UsbLink::RenewDeviceList() {
  std::unique_ptr<UsbDeviceList> made = CurrentUsbBus().MakeDeviceList();
  std::lock_guard<std::mutex> guard(listLock_);
  // A failed attempt replaces the earlier list with null. Connections that hold the earlier one
  // keep it.
  list_ = std::move(made);
  return list_ != nullptr;
}

std::shared_ptr<UsbDeviceList> UsbLink::DeviceList() {
  std::lock_guard<std::mutex> guard(listLock_);
  return list_;
}

void UsbLink::ReleaseDeviceList() {
  std::lock_guard<std::mutex> guard(listLock_);
  list_.reset();
}

void UsbMessage(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

}  // namespace devlink
