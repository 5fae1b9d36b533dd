// The encryption buffer over a raw buffer that wipes what it owns. Sums of
// length and reserve are taken in 64 bits, so that no request wraps around
// to a smaller size than the one asked for.
#include "zrencbuffer.h"

#include "zrerrcodes.h"

namespace {

// length + reserve, or 0 (no storage) when the sum leaves 32 bits.
uint32_t StorageSize(uint32_t length, uint32_t reserve) {
  uint64_t size = static_cast<uint64_t>(length) + reserve;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

}  // namespace

ZrEncryptionBufferInterface::~ZrEncryptionBufferInterface() = default;

ZrEncryptionBuffer::ZrEncryptionBuffer(void* buffer, uint32_t length, uint32_t reserve,
                                       ZrRawBufferBehavior behaviour)
    : storage_(buffer, StorageSize(length, reserve), behaviour), length_(length), reserve_(reserve) {
  storage_.SetWipe(true);
}

ZrEncryptionBuffer::~ZrEncryptionBuffer() = default;

void* ZrEncryptionBuffer::GetReserveBuf() {
  char* start = static_cast<char*>(storage_.GetBuf());
  return start == nullptr ? nullptr : start + length_;
}

uint32_t ZrEncryptionBuffer::GetReserveLen() { return reserve_; }

int ZrEncryptionBuffer::SetReserveLen(uint32_t n) {
  if (static_cast<uint64_t>(length_) + n > storage_.GetBufLen()) return ERR_ZR_SET_RAM_LIMIT;
  reserve_ = n;
  return 0;
}

int ZrEncryptionBuffer::EnsureReserve(uint32_t n) {
  uint64_t size = static_cast<uint64_t>(length_) + n;
  if (size > UINT32_MAX) return ERR_ZR_OUT_OF_MEMORY;
  return storage_.EnsureCapacity(static_cast<uint32_t>(size));
}
