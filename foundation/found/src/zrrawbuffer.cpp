// The raw buffer: copies, borrows or adopts memory, and replaces its storage
// on demand without keeping the contents. Owned blocks come from and go back
// to the heap through mmResize; a wiping buffer clears them with
// explicit_bzero first, which the compiler may not drop.
#include "zrrawbuffer.h"

#include <cstring>
#include <string.h>

#include "zrerrcodes.h"
#include "zrmemory.h"

ZrRawBuffer::ZrRawBuffer(void* memory, uint32_t size, ZrRawBufferBehavior behaviour)
    : buffer_(size != 0 ? memory : nullptr),
      length_(memory != nullptr ? size : 0),
      behaviour_(behaviour) {
  if (behaviour_ == ZrRawBufferAdopt && buffer_ == nullptr && memory != nullptr) {
    // An adopted block of size 0 holds nothing the buffer could use; it is
    // freed now rather than lost.
    mmResize(&memory, 0);
  }
  if (behaviour_ == ZrRawBufferCopy && buffer_ != nullptr) CopyFrom(memory);
}

ZrRawBuffer::ZrRawBuffer(const ZrRawBuffer& other)
    : buffer_(other.buffer_), length_(other.length_), behaviour_(other.behaviour_), wipe_(other.wipe_) {
  if (Owns() && buffer_ != nullptr) CopyFrom(other.buffer_);
}

ZrRawBuffer::~ZrRawBuffer() { ReleaseOwned(); }

void ZrRawBuffer::CopyFrom(const void* source) {
  void* block = nullptr;
  if (length_ == 0 || length_ > INT32_MAX || mmResize(&block, static_cast<int>(length_)) != 0) {
    buffer_ = nullptr;
    length_ = 0;
    return;
  }
  std::memcpy(block, source, length_);
  buffer_ = block;
}

void ZrRawBuffer::ReleaseOwned() {
  if (Owns() && buffer_ != nullptr) {
    if (wipe_) explicit_bzero(buffer_, length_);
    mmResize(&buffer_, 0);
  }
  buffer_ = nullptr;
  length_ = 0;
}

int ZrRawBuffer::EnsureCapacity(uint32_t size) {
  if (length_ >= size) return 0;
  ReleaseOwned();
  behaviour_ = ZrRawBufferCopy;
  if (size > INT32_MAX || mmResize(&buffer_, static_cast<int>(size)) != 0) {
    buffer_ = nullptr;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  length_ = size;
  return 0;
}
