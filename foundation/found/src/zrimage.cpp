// The stored-image primitives: byte transfers between memory and images,
// reversed per value when the format asks for most significant byte first,
// with unaligned access on both sides (every value moves through memcpy).
#include "zrimage.h"

#include <cstring>

// Moves arrays of values between memory and images, and converts single fields to and from a fixed
// layout. The format byte selects, separately for integers and floating-point values, between a
// plain copy and a byte reversal per value. Since reversing twice restores a value, the same
// routine serves both directions, and the typed functions differ only in value width and in the
// order flag they ask for. Each transfer returns the number of bytes moved, and the size functions
// give that number in advance.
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
  // memmove lets the two areas overlap; the test keeps the pointers of an empty transfer out of
  // the library call.
  if (bytes != 0) std::memmove(destination, source, bytes);
  return bytes;
}

// One value, the common case of header fields and single members, moves as
// a word (no library call); more as a block.
template <typename Word>
uint32_t PlainValues(void* destination, const void* source, uint32_t count) {
  if (count != 1) return PlainTransfer(destination, source, count * static_cast<uint32_t>(sizeof(Word)));
  Word value;
  std::memcpy(&value, source, sizeof(Word));
  std::memcpy(destination, &value, sizeof(Word));
  return static_cast<uint32_t>(sizeof(Word));
}

// The overloads let Reverse pick the swap by the width of its Word type.
uint16_t ByteSwap(uint16_t value) { return __builtin_bswap16(value); }
uint32_t ByteSwap(uint32_t value) { return __builtin_bswap32(value); }
uint64_t ByteSwap(uint64_t value) { return __builtin_bswap64(value); }

// Each value is read whole before it is written, so an in-place conversion
// works as well.
template <typename Word>
uint32_t Reverse(void* destination, const void* source, uint32_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  // In place means the same start address. With the destination one value above the source, the
  // second step would read what the first has just written. In a two-byte value 0x0102 the memory
  // bytes 02 01 become 01 02.
  for (uint32_t i = 0; i < count; ++i, to += sizeof(Word), from += sizeof(Word)) {
    Word value;
    std::memcpy(&value, from, sizeof(Word));
    value = ByteSwap(value);
    std::memcpy(to, &value, sizeof(Word));
  }
  return count * static_cast<uint32_t>(sizeof(Word));
}

uint32_t Integer32(void* destination, const void* source, unsigned char format, uint32_t count) {
  return IntegersReversed(format) ? Reverse<uint32_t>(destination, source, count)
                                  : PlainValues<uint32_t>(destination, source, count);
}

}  // namespace

// A single byte has no order, so the format is ignored.
uint32_t CharStore(void* destination, const void* source, unsigned char, uint32_t count) {
  return PlainTransfer(destination, source, count);
}

uint32_t ShortStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return IntegersReversed(format) ? Reverse<uint16_t>(destination, source, count)
                                  : PlainValues<uint16_t>(destination, source, count);
}

// Moves four bytes per value whatever the size of the platform's long, so the memory side must
// hold 32-bit values.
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

// The value travels as a 32-bit pattern and is never loaded as a float, so its bits arrive
// unchanged apart from their order.
uint32_t FloatStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return FloatsReversed(format) ? Reverse<uint32_t>(destination, source, count)
                                : PlainValues<uint32_t>(destination, source, count);
}

// All eight bytes are reversed as one unit, which also exchanges the two 4-byte halves.
uint32_t DoubleStore(void* destination, const void* source, unsigned char format, uint32_t count) {
  return FloatsReversed(format) ? Reverse<uint64_t>(destination, source, count)
                                : PlainValues<uint64_t>(destination, source, count);
}

// ---- Sizes

uint32_t CharSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count; }
// The sizes depend on the count alone, not on the values or the format: 3 shorts take 6 bytes in
// either byte order.
uint32_t ShortSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 2; }
uint32_t IntSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 4; }
uint32_t LongSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 4; }
uint32_t FloatSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 4; }
uint32_t DoubleSizeGet(const void*, unsigned char, unsigned char, uint32_t count) { return count * 8; }

// The size functions ignore their first three arguments, so null and zeros will do, and a null
// value gets the same room as a set one.
uint32_t CharNullSizeGet(uint32_t count) { return CharSizeGet(nullptr, 0, 0, count); }
uint32_t ShortNullSizeGet(uint32_t count) { return ShortSizeGet(nullptr, 0, 0, count); }
uint32_t IntNullSizeGet(uint32_t count) { return IntSizeGet(nullptr, 0, 0, count); }
uint32_t LongNullSizeGet(uint32_t count) { return LongSizeGet(nullptr, 0, 0, count); }
uint32_t FloatNullSizeGet(uint32_t count) { return FloatSizeGet(nullptr, 0, 0, count); }
uint32_t DoubleNullSizeGet(uint32_t count) { return DoubleSizeGet(nullptr, 0, 0, count); }

// ---- Field helpers

float ldfloat(const char* image) {
  float value;
  // The store function also loads, with the image as its source. The order is fixed to most
  // significant byte first, so 1.0f is read from the bytes 3F 80 00 00.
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

// Copies up to the first blank and ends the text there, so "AB CD" gives "AB". A field without a
// blank fills all of width and gets no terminator; the caller must allow for that.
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
  // The width is tested before the character, so a text that fills the field needs no terminator.
  // A longer text is cut, and "AB" in a field of 5 gets three blanks.
  for (; i < width && text[i] != 0; ++i) field[i] = text[i];
  for (; i < width; ++i) field[i] = ' ';
}
