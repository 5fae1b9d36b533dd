// The stored-image primitives: byte transfers between memory and images,
// reversed per value when the format asks for most significant byte first,
// with unaligned access on both sides (every value moves through memcpy).
#include "zrimage.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the unchanged image order is the processor's, least significant byte first");

namespace {

bool IntegersReversed(unsigned char format) {
  return (format & kZrFormatIntOrderMask) == kZrFormatMsbFirst;
}

bool FloatsReversed(unsigned char format) {
  return (format & kZrFormatFloatOrderMask) == kZrFormatMsbFirst;
}

uint32_t PlainTransfer(void* destination, const void* source, uint32_t bytes) {
  if (bytes != 0) std::memmove(destination, source, bytes);
  return bytes;
}

// Each value is read whole before it is written, so an in-place conversion
// works as well.
uint32_t Reverse16(void* destination, const void* source, uint32_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (uint32_t i = 0; i < count; ++i, to += 2, from += 2) {
    uint16_t value;
    std::memcpy(&value, from, 2);
    value = __builtin_bswap16(value);
    std::memcpy(to, &value, 2);
  }
  return count * 2;
}

uint32_t Reverse32(void* destination, const void* source, uint32_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (uint32_t i = 0; i < count; ++i, to += 4, from += 4) {
    uint32_t value;
    std::memcpy(&value, from, 4);
    value = __builtin_bswap32(value);
    std::memcpy(to, &value, 4);
  }
  return count * 4;
}

uint32_t Reverse64(void* destination, const void* source, uint32_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (uint32_t i = 0; i < count; ++i, to += 8, from += 8) {
    uint64_t value;
    std::memcpy(&value, from, 8);
    value = __builtin_bswap64(value);
    std::memcpy(to, &value, 8);
  }
  return count * 8;
}

uint32_t Integer32(void* destination, const void* source, unsigned char format, uint32_t count) {
  return IntegersReversed(format) ? Reverse32(destination, source, count)
                                  : PlainTransfer(destination, source, count * 4);
}

}  // namespace

uint32_t CharStore(void* destination, const void* source, unsigned char, uint32_t count) {
  return PlainTransfer(destination, source, count);
}

uint32_t ShortStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return IntegersReversed(format) ? Reverse16(destination, source, count)
                                  : PlainTransfer(destination, source, count * 2);
}

uint32_t LongStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return Integer32(destination, source, format, count);
}

uint32_t IntLoad(void* destination, const void* source, unsigned char format, uint32_t count) {
  return Integer32(destination, source, format, count);
}

uint32_t IntStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return Integer32(destination, source, format, count);
}

uint32_t UnsignedLoad(void* destination, const void* source, unsigned char format, uint32_t count) {
  return Integer32(destination, source, format, count);
}

uint32_t UnsignedStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return Integer32(destination, source, format, count);
}

uint32_t FloatStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return FloatsReversed(format) ? Reverse32(destination, source, count)
                                : PlainTransfer(destination, source, count * 4);
}

uint32_t DoubleStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return FloatsReversed(format) ? Reverse64(destination, source, count)
                                : PlainTransfer(destination, source, count * 8);
}

// ---- Sizes

uint32_t CharSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count; }
uint32_t ShortSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 2; }
uint32_t IntSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 4; }
uint32_t LongSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 4; }
uint32_t FloatSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 4; }
uint32_t DoubleSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 8; }

uint32_t CharNullSizeGet(uint32_t count) { return CharSizeGet(nullptr, 0, 0, count); }
uint32_t ShortNullSizeGet(uint32_t count) { return ShortSizeGet(nullptr, 0, 0, count); }
uint32_t IntNullSizeGet(uint32_t count) { return IntSizeGet(nullptr, 0, 0, count); }
uint32_t LongNullSizeGet(uint32_t count) { return LongSizeGet(nullptr, 0, 0, count); }
uint32_t FloatNullSizeGet(uint32_t count) { return FloatSizeGet(nullptr, 0, 0, count); }
uint32_t DoubleNullSizeGet(uint32_t count) { return DoubleSizeGet(nullptr, 0, 0, count); }

// ---- Field helpers

float ldfloat(const char* image) {
  float value;
  FloatStore(&value, image, kZrFormatMsbFirst, 1);
  return value;
}

void stfloat(float value, char* image) { FloatStore(image, &value, kZrFormatMsbFirst, 1); }

double lddbl(const char* image) {
  double value;
  DoubleStore(&value, image, kZrFormatMsbFirst, 1);
  return value;
}

void stdbl(double value, char* image) { DoubleStore(image, &value, kZrFormatMsbFirst, 1); }

void ldchar(const char* field, int width, char* out) {
  for (int i = 0; i < width; ++i) {
    if (field[i] == ' ') {
      out[i] = 0;
      return;
    }
    out[i] = field[i];
  }
}

void stchar(const char* text, char* field, int width) {
  int i = 0;
  for (; i < width && text[i] != 0; ++i) field[i] = text[i];
  for (; i < width; ++i) field[i] = ' ';
}
