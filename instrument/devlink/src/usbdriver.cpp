// Driver handles, pipes, the transfer pool and the reader thread. Requests on
// one handle run one at a time under its lock; transfers run outside it, so
// that an abort can reach a transfer that waits.
#include "usbdriver.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace devlink {
namespace {

// Carries requests and transfers from the connections to the file that the current USB bus opens.
// A handle keeps its file only after the driver's version has been accepted, and a pipe handle
// must then be bound to an endpoint before it transfers data. The reader runs a thread that takes
// a buffer from its pool, fills it by a blocking read, passes it to the handler and gives it back.
// Stopping depends on the abort request getting through while that read waits.
const uint32_t kDriverInfoSize = 12;
const uint32_t kMaximumTransferSize = 4096;

// Stores the low byte first, whatever the byte order of the machine: 4096 becomes 0x00, 0x10.
void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  // The low half goes first; Put16 drops the upper bits by its casts.
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

// Time-critical priority where the system allows it; quietly left otherwise.
void RaisePriority(std::thread& thread) {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
}

}  // namespace

uint32_t UsbDriverHandle::Open(int index, UsbDeviceList* list) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_) return kUsbOk;
  // The file stays local until all checks pass, so each early return closes it and leaves the
  // handle not open.
  std::unique_ptr<UsbFile> file;
  uint32_t status = CurrentUsbBus().Open(index, list, file);
  if (status != kUsbOk) return status;
  uint8_t info[kDriverInfoSize] = {};
  uint32_t returned = 0;
  status = file->Request(kRequestDriverInfo, nullptr, 0, info, sizeof info, returned);
  if (status != kUsbOk) return status;
  // The version is the first two bytes, low byte first: 0x41, 0x01 is 321.
  if (static_cast<uint16_t>(info[0] | info[1] << 8) != kDriverInterfaceVersion) return kUsbVersionMismatch;
  file_ = std::move(file);
  return kUsbOk;
}

void UsbDriverHandle::Close() {
  // Declared before the guard and so destroyed after it: the file is closed once the lock has been
  // released.
  std::unique_ptr<UsbFile> closing;
  std::lock_guard<std::mutex> guard(lock_);
  closing = std::move(file_);
}

bool UsbDriverHandle::IsOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_ != nullptr;
}

uint32_t UsbDriverHandle::Request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                  uint32_t outSize, uint32_t& returned) {
  std::lock_guard<std::mutex> guard(lock_);
  // Set before the check, so callers read 0 on a closed handle too.
  returned = 0;
  if (!file_) return kUsbNotOpen;
  return file_->Request(code, in, inSize, out, outSize, returned);
}

uint32_t UsbDriverHandle::GetDeviceDescriptor(uint8_t descriptor[18]) {
  uint8_t request[kDescriptorRequestSize] = {0, 0, 0, 0, 1, 0, 0, 0};
  uint32_t returned = 0;
  uint32_t status = Request(kRequestGetDescriptor, request, sizeof request, descriptor, 18, returned);
  // A short answer counts as a failure, so on success all 18 bytes are filled.
  return status == kUsbOk && returned < 18 ? kUsbGeneralFailure : status;
}

uint32_t UsbDriverHandle::GetConfigurationDescriptor(uint8_t* buffer, uint32_t& size) {
  uint8_t request[kDescriptorRequestSize] = {0, 0, 0, 0, 2, 0, 0, 0};
  uint32_t returned = 0;
  uint32_t status = Request(kRequestGetDescriptor, request, sizeof request, buffer, size, returned);
  // Set on failure as well, so a caller that wants to repeat the read must set `size` again.
  size = returned;
  return status;
}

uint32_t UsbDriverHandle::SetConfiguration() {
  uint8_t request[kConfigurationRequestSize] = {};
  Put16(request + 0, 0);  // configuration index
  Put16(request + 2, 1);  // one interface
  Put16(request + 4, 0);  // interface 0
  Put16(request + 6, 0);  // alternate setting 0
  Put32(request + 8, kMaximumTransferSize);
  uint32_t returned = 0;
  return Request(kRequestSetConfiguration, request, sizeof request, nullptr, 0, returned);
}

uint32_t UsbDriverHandle::Unconfigure() {
  uint32_t returned = 0;
  return Request(kRequestUnconfigure, nullptr, 0, nullptr, 0, returned);
}

uint32_t UsbPipeHandle::Bind(int index, UsbDeviceList* list, uint8_t endpoint) {
  // An already open handle is kept and only bound, since Open returns kUsbOk for it.
  uint32_t status = Open(index, list);
  if (status != kUsbOk) return status;
  uint32_t returned = 0;
  return Request(kRequestBindPipe, &endpoint, 1, nullptr, 0, returned);
}

uint32_t UsbPipeHandle::AbortPipe() {
  uint32_t returned = 0;
  return Request(kRequestAbortPipe, nullptr, 0, nullptr, 0, returned);
}

uint32_t UsbPipeHandle::Transfer(bool write, uint8_t* data, uint32_t& length, int timeoutMs) {
  // Only the pointer is fetched under the lock. Flush and ReadOnDemand hold a shared reference to
  // the handle during the call, and the reader joins its thread before it closes.
  UsbFile* file;
  {
    std::lock_guard<std::mutex> guard(lock_);
    file = file_.get();
  }
  if (file == nullptr) {
    length = 0;
    return kUsbNotOpen;
  }
  return file->Transfer(write, data, length, timeoutMs);
}

uint32_t UsbPipeHandle::Read(uint8_t* data, uint32_t& length, int timeoutMs) {
  return Transfer(false, data, length, timeoutMs);
}

uint32_t UsbPipeHandle::Write(const uint8_t* data, uint32_t& length, int timeoutMs) {
  return Transfer(true, const_cast<uint8_t*>(data), length, timeoutMs);
}

// Five buffers of 16 bytes start at offsets 0, 16, 32, 48 and 64. The extra byte keeps the storage
// from being empty when size or count is 0.
UsbTransferPool::UsbTransferPool(uint32_t count, uint32_t size)
    : storage_(static_cast<size_t>(size) * count + 1), buffers_(count) {
  for (uint32_t k = 0; k < count; ++k) {
    buffers_[k] = {storage_.data() + static_cast<size_t>(k) * size, size, 0, 0};
    // These pointers stay valid because buffers_ is never resized after construction.
    free_.push_back(&buffers_[k]);
  }
  free_count_ = static_cast<int>(count);
}

UsbTransferPool::Buffer* UsbTransferPool::Take() {
  std::lock_guard<std::mutex> guard(lock_);
  if (free_.empty()) return nullptr;
  Buffer* buffer = free_.back();
  free_.pop_back();
  --free_count_;
  return buffer;
}

void UsbTransferPool::Give(Buffer* buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  free_.push_back(buffer);
  ++free_count_;
}

bool UsbPipeReader::Start(int errorLimit) {
  if (thread_.joinable()) return true;
  errorLimit_ = errorLimit;
  terminate_ = false;
  try {
    thread_ = std::thread(&UsbPipeReader::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  RaisePriority(thread_);
  return true;
}

void UsbPipeReader::Stop() {
  if (!thread_.joinable()) return;
  // The flag must be set before the abort. In the other order the thread could return from the
  // aborted read, find the flag still false and begin another read without a time limit.
  terminate_ = true;
  AbortPipe();
  thread_.join();
}

// One transfer at a time: the transfer waits without limit, so the buffers
// of the pool serve the handler while the next transfer runs.
void UsbPipeReader::Run() {
  int errors = 0;
  // With a limit of 3 the fourth failure in a row ends the loop. A success resets the count; an
  // abort neither raises nor resets it.
  while (!terminate_ && errors <= errorLimit_) {
    UsbTransferPool::Buffer* buffer = pool_.Take();
    // A packet size that was never found gives buffers of size 0, and the thread ends at once.
    if (buffer == nullptr || buffer->size == 0) {
      if (buffer != nullptr) pool_.Give(buffer);
      break;
    }
    std::memset(buffer->data, 0, buffer->size);
    // Passed in as the capacity, returned as the bytes received.
    buffer->transferred = buffer->size;
    buffer->status = Read(buffer->data, buffer->transferred, kNoTimeLimit);
    if (buffer->status == kUsbOk) errors = 0;
    else if (buffer->status != kUsbAborted) ++errors;
    // The handler sees failed transfers too and must copy what it needs: the buffer goes back
    // afterwards and, being last in, is the next one taken.
    handler_(buffer->data, buffer->transferred, buffer->status);
    pool_.Give(buffer);
  }
}

}  // namespace devlink
