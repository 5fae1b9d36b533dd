// The translation of fixed-width values that every such type shares: the
// four cases of memory and image on either side, over the type's store and
// load routines.
#ifndef ZRFIXEDTRANS_H
#define ZRFIXEDTRANS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrimage.h"

using ZrTypeTransfer = uint32_t (*)(void* destination, const void* source, unsigned char format,
                                    uint32_t count);

inline bool ZrInMemory(unsigned char format) { return (format & kZrFormatInMemory) != 0; }

// `copy` moves count values in memory (an assignment for class values);
// `load` and `store` are the type's image routines.
template <typename Copy>
uint32_t ZrTranslateFixed(void* destination, unsigned char destinationFormat,
                          uint32_t destinationSize, const void* source, unsigned char sourceFormat,
                          uint32_t sourceSize, uint32_t count, uint32_t memoryWidth, Copy copy,
                          ZrTypeTransfer load, ZrTypeTransfer store) {
  const bool toMemory = ZrInMemory(destinationFormat);
  const bool fromMemory = ZrInMemory(sourceFormat);
  if (toMemory && fromMemory) {
    copy(destination, source, count);
    return count * memoryWidth;
  }
  if (toMemory) return load(destination, source, sourceFormat, count);
  if (fromMemory) return store(destination, source, destinationFormat & 0x0F, count);
  const uint32_t n = std::min(destinationSize, sourceSize);
  if (destinationSize > sourceSize) std::memset(destination, 0, destinationSize);
  std::memmove(destination, source, n);
  return n;
}

// An image of `needed` bytes that store(buffer) writes, put into a
// destination of `size` bytes: cut when it is larger, the rest zeroed when
// it is smaller. Returns the bytes put.
template <typename Store>
uint32_t ZrStoreWithin(unsigned char* destination, uint32_t size, uint32_t needed, Store store) {
  std::memset(destination, 0, size);
  if (needed <= size) {
    store(destination);
    return needed;
  }
  std::vector<unsigned char> image(needed);
  store(image.data());
  std::memcpy(destination, image.data(), size);
  return size;
}

#endif
