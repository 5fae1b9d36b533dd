// The walks that the compare, hash and translate routines of the identity,
// date-time, ODMG and seal types share: values in memory or fixed-size
// images, stepped while both operands hold the next value whole (else the
// warning 2101, "An object cannot be compared."), and the four directions
// of a translation.
#ifndef ZRVALUEWALK_H
#define ZRVALUEWALK_H

#include <cstdint>
#include <cstring>

#include "zrimage.h"

constexpr uint32_t kZrHashMultiplier = 1103515245u;
constexpr int kZrNotComparable = 2101;

// Values in memory: the whole low nibble of the format is 8.
inline bool ZrInMemory(unsigned char format) { return (format & 0x0F) == kZrFormatInMemory; }

// Whether the value of `size` bytes at `position` lies whole within an
// operand of `length` bytes (0: unbounded). A value cut by the length is
// not read, so no byte beyond the operand is touched.
inline bool ZrValueAvailable(uint32_t length, uint32_t position, uint32_t size) {
  return length == 0 || (position < length && length - position >= size);
}

// count values compared in turn while the result is 0: compareValue(i) on
// values in memory (no bounds), compareImage(a, b) on images of `size`
// bytes within the lengths.
template <typename ValueCompare, typename ImageCompare>
int32_t ZrCompareWalk(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, uint32_t count, int& warning,
                      uint32_t size, ValueCompare compareValue, ImageCompare compareImage) {
  warning = 0;
  int32_t result = 0;
  if (ZrInMemory(format)) {
    for (uint32_t i = 0; i < count && result == 0; ++i) result = compareValue(i);
    return result;
  }
  const unsigned char* a = static_cast<const unsigned char*>(values1);
  const unsigned char* b = static_cast<const unsigned char*>(values2);
  for (uint32_t i = 0, position = 0; i < count && result == 0; ++i, position += size) {
    if (!ZrValueAvailable(length1, position, size) || !ZrValueAvailable(length2, position, size)) {
      warning = kZrNotComparable;
      break;
    }
    result = compareImage(a + position, b + position);
  }
  return result;
}

// The exclusive or of the keys of count values (keyOfValue on values in
// memory of memorySize bytes, keyOfImage on images of imageSize bytes),
// times the multiplier.
template <typename ValueKey, typename ImageKey>
uint32_t ZrHashWalk(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning, uint32_t imageSize, uint32_t memorySize, ValueKey keyOfValue,
                    ImageKey keyOfImage) {
  warning = 0;
  const bool inMemory = ZrInMemory(format);
  const uint32_t size = inMemory ? memorySize : imageSize;
  const unsigned char* at = static_cast<const unsigned char*>(values);
  uint32_t hash = 0;
  for (uint32_t i = 0, position = 0; i < count; ++i, position += size) {
    if (!ZrValueAvailable(length, position, size)) {
      warning = kZrNotComparable;
      break;
    }
    hash ^= inMemory ? keyOfValue(at + position) : keyOfImage(at + position);
  }
  return hash * kZrHashMultiplier;
}

// Memory to memory assigns count values of T; image to memory loads;
// memory to image stores with the destination's byte order; image to image
// copies min(lengths) bytes unchanged, clearing the destination first when
// the source is the shorter.
template <typename T, typename Store, typename Load>
uint32_t ZrTranslateWalk(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count,
                         Store store, Load load) {
  const bool toMemory = (destinationFormat & kZrFormatInMemory) != 0;
  const bool fromMemory = (sourceFormat & kZrFormatInMemory) != 0;
  if (toMemory && fromMemory) {
    const T* from = static_cast<const T*>(source);
    T* to = static_cast<T*>(destination);
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
    return count * static_cast<uint32_t>(sizeof(T));
  }
  if (toMemory) return load(destination, source, sourceFormat, count);
  if (fromMemory) return store(destination, source, destinationFormat & 0x0F, count);
  if (sourceLength < destinationLength) std::memset(destination, 0, destinationLength);
  const uint32_t copied = sourceLength < destinationLength ? sourceLength : destinationLength;
  std::memcpy(destination, source, copied);
  return copied;
}

// Signed results of one field: 1, -1 or 0.
template <typename N>
int ZrThreeWay(N a, N b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

#endif
