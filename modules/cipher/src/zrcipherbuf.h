// Helpers of both ciphers over the kernel's encryption buffers: the data
// length of a buffer, and a new buffer of the cipher's own holding a copy.
#ifndef ZRCIPHERBUF_H
#define ZRCIPHERBUF_H

#include <cstdint>

#include "zrencbuffer.h"

namespace zrcipher {

// The data bytes of a buffer: its data length and the reserve in use.
inline uint32_t Length(ZrEncryptionBufferInterface* buffer) {
  auto* in = static_cast<ZrEncryptionBuffer*>(buffer);
  auto* start = static_cast<unsigned char*>(in->GetBuf());
  if (start == nullptr) return 0;
  return static_cast<uint32_t>(static_cast<unsigned char*>(in->GetReserveBuf()) - start) + in->GetReserveLen();
}

inline unsigned char* Bytes(ZrEncryptionBufferInterface* buffer) {
  return static_cast<unsigned char*>(static_cast<ZrEncryptionBuffer*>(buffer)->GetBuf());
}

// A new buffer of `size` bytes: the first `copied` from `source`, zeros
// after them; null without memory.
ZrEncryptionBuffer* NewBuffer(const unsigned char* source, uint32_t copied, uint32_t size);

}  // namespace zrcipher

#endif
