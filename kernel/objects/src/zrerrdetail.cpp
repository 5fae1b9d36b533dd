// The per-thread list of error details, kept in the thread's record as a
// chain from the first detail to the last.
#include "zrerrdetail.h"

#include <new>

#include "zrtls.h"

ZrErrorDetail::ZrErrorDetail(int32_t detailCode, const ZrLocalRef& reference) : code(detailCode) { ref = reference; }

ZrErrorDetail::~ZrErrorDetail() = default;

// The thread's record is cleared only if it still points to this list, so the record neither keeps
// a dangling pointer nor loses another list.
ZrErrorDetails::~ZrErrorDetails() {
  Clear();
  if (thread_ != nullptr && thread_->errorDetails == this) thread_->errorDetails = nullptr;
}

ZrErrorDetails* ZrErrorDetails::GetTLSErrorDetails(ZrTLS* thread, unsigned short create) {
  if (thread == nullptr) thread = ZrTLSMine();
  if (thread == nullptr) return nullptr;
  if (thread->errorDetails == nullptr && create != 0) {
    auto* details = new (std::nothrow) ZrErrorDetails;
    if (details == nullptr) return nullptr;
    details->thread_ = thread;
    thread->errorDetails = details;
  }
  return static_cast<ZrErrorDetails*>(thread->errorDetails);
}

void ZrErrorDetails::Clear() {
  while (first_ != nullptr) {
    // Read before the delete, because the link lies in the detail being freed.
    ZrErrorDetail* next = first_->next_;
    delete first_;
    first_ = next;
  }
  last_ = nullptr;
  count_ = 0;
}

// The list takes ownership, and Clear deletes the detail. It must come from new and be added once
// only, since its link is reset here.
void ZrErrorDetails::AddErrorDetail(ZrErrorDetail* detail) {
  if (detail == nullptr) return;
  detail->next_ = nullptr;
  if (last_ != nullptr)
    last_->next_ = detail;
  else
    first_ = detail;
  last_ = detail;
  ++count_;
}

// Compares with the last detail only; earlier ones are not searched.
unsigned short ZrErrorDetails::HasDetail(const ZrRef& reference) const {
  return last_ != nullptr && last_->ref == reference ? 1 : 0;
}

const ZrErrorDetail* ZrErrorDetails::Get(uint32_t index) const {
  const ZrErrorDetail* detail = first_;
  for (uint32_t i = 0; detail != nullptr && i < index; ++i) detail = detail->next_;
  return detail;
}
