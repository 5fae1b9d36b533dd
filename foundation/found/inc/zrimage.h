// The stored-image primitives: every fixed-width number that goes to disk or
// the network is copied between memory and its image here, in the byte order
// that the format byte names. Store and load are the same byte transfer;
// neither side needs an aligned address, and values follow without padding.
#ifndef ZRIMAGE_H
#define ZRIMAGE_H

#include <cstdint>

// ---- The format byte: an argument of every store, load and size operation,
// never a byte of the image itself.
//   bits 0-3  byte order of 16- and 32-bit integers: 2 most significant byte
//             first (reversed), any other value least significant byte first
//   bits 0-6  byte order of floats and doubles, tested the same way, so that
//             0x12 reverses integers but not floats, 2 and 0x82 reverse both
//   0x08      values in memory (least significant byte first)
//   0x20,0x40 code-set choices of the index key form (the type manager's)
//   0x80      the index key form
constexpr unsigned char kZrFormatNative = 0x01;         // what the system writes
constexpr unsigned char kZrFormatMsbFirst = 0x02;       // most significant byte first
constexpr unsigned char kZrFormatInMemory = 0x08;       // values in memory
constexpr unsigned char kZrFormatKey = 0x80;            // index key form
constexpr unsigned char kZrFormatIntOrderMask = 0x0F;   // order bits of integers
constexpr unsigned char kZrFormatFloatOrderMask = 0x7F; // order bits of floats

// ---- Transfers of `count` values from `source` to `destination`; each
// returns the number of image bytes, count x width. Source and destination
// may be the same address (conversion in place).
uint32_t CharStore(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t ShortStore(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t LongStore(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t IntLoad(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t IntStore(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t UnsignedLoad(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t UnsignedStore(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t FloatStore(void* destination, const void* source, unsigned char format, uint32_t count);
uint32_t DoubleStore(void* destination, const void* source, unsigned char format, uint32_t count);

// ---- Image sizes: count x width, whatever the image and the formats.
uint32_t CharSizeGet(const void* image, unsigned char format, unsigned char, uint32_t count);
uint32_t ShortSizeGet(const void* image, unsigned char format, unsigned char, uint32_t count);
uint32_t IntSizeGet(const void* image, unsigned char format, unsigned char, uint32_t count);
uint32_t LongSizeGet(const void* image, unsigned char format, unsigned char, uint32_t count);
uint32_t FloatSizeGet(const void* image, unsigned char format, unsigned char, uint32_t count);
uint32_t DoubleSizeGet(const void* image, unsigned char format, unsigned char, uint32_t count);
uint32_t CharNullSizeGet(uint32_t count);
uint32_t ShortNullSizeGet(uint32_t count);
uint32_t IntNullSizeGet(uint32_t count);
uint32_t LongNullSizeGet(uint32_t count);
uint32_t FloatNullSizeGet(uint32_t count);
uint32_t DoubleNullSizeGet(uint32_t count);

// ---- Field helpers for applications.
// One float or double whose image is most significant byte first.
float ldfloat(const char* image);
void stfloat(float value, char* image);
double lddbl(const char* image);
void stdbl(double value, char* image);
// Copies a space-padded field of `width` characters into `out`, stopping at
// the first space; the terminator is written only when a space ended the
// copy, so a full field comes without one.
void ldchar(const char* field, int width, char* out);
// Copies `text` into the field (at most `width` characters) and pads the
// rest with spaces; no terminator.
void stchar(const char* text, char* field, int width);

#endif
