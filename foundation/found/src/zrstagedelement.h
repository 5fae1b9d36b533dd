// An element handed to an array's insert from inside the array's own
// storage is copied aside first: the storage may move while it grows, and
// the shift of the elements behind the slot would change its bytes.
#ifndef ZRSTAGEDELEMENT_H
#define ZRSTAGEDELEMENT_H

#include <cstdint>
#include <cstring>

#include "zrmemory.h"

class StagedElement {
 public:
  StagedElement(const void* element, const void* storage, uint64_t storageBytes, uint16_t size)
      : bytes_(element) {
    const auto at = reinterpret_cast<uintptr_t>(element);
    const auto begin = reinterpret_cast<uintptr_t>(storage);
    if (element == nullptr || storage == nullptr || at < begin || at - begin >= storageBytes) return;
    if (mmResize(&copy_, size) != 0) {
      failed_ = true;
      return;
    }
    std::memcpy(copy_, element, size);
    bytes_ = copy_;
  }
  StagedElement(const StagedElement&) = delete;
  StagedElement& operator=(const StagedElement&) = delete;
  ~StagedElement() {
    if (copy_ != nullptr) mmResize(&copy_, 0);
  }

  // False when the copy could not get its memory.
  bool Ready() const { return !failed_; }
  const void* Bytes() const { return bytes_; }

 private:
  const void* bytes_;
  void* copy_ = nullptr;
  bool failed_ = false;
};

#endif
