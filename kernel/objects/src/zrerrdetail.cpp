// The per-thread list of error details, kept in the thread's record.
#include "zrerrdetail.h"

#include <new>

#include "zrtls.h"

ZrErrorDetail::~ZrErrorDetail() = default;

ZrErrorDetails::~ZrErrorDetails() {
  Clear();
  delete[] details_;
}

ZrErrorDetails* ZrErrorDetails::GetTLSErrorDetails() {
  ZrTLS* thread = ZrTLS::GetThreadLocalStorage();
  if (thread == nullptr) return nullptr;
  if (thread->errorDetails == nullptr) thread->errorDetails = new (std::nothrow) ZrErrorDetails;
  return static_cast<ZrErrorDetails*>(thread->errorDetails);
}

void ZrErrorDetails::Clear() {
  for (uint32_t i = 0; i < count_; ++i) delete details_[i];
  count_ = 0;
}

void ZrErrorDetails::AddErrorDetail(ZrErrorDetail* detail) {
  if (detail == nullptr) return;
  if (count_ == capacity_) {
    uint32_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
    auto** grown = new (std::nothrow) ZrErrorDetail*[capacity];
    if (grown == nullptr) {
      delete detail;  // the detail is lost, the operation's code still stands
      return;
    }
    for (uint32_t i = 0; i < count_; ++i) grown[i] = details_[i];
    delete[] details_;
    details_ = grown;
    capacity_ = capacity;
  }
  details_[count_++] = detail;
}

const ZrErrorDetail* ZrErrorDetails::Get(uint32_t index) const {
  return index < count_ ? details_[index] : nullptr;
}
