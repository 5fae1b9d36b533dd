// Bounded formatting shared by the console stream and the text events: every
// text goes into a fixed buffer and is cut, never overrun; pointers print as
// the system prints them, with at least eight upper-case hexadecimal digits.
#ifndef ZRTEXTFORMAT_H
#define ZRTEXTFORMAT_H

#include <cstdint>

// Number texts of the << operators hold 20 characters and the terminator:
// every integer fits; "%f" of very large values is cut to 20 characters.
const int kNumberTextSize = 21;

// Formats into `buffer` (size > 0), cut to size - 1 characters; returns the
// length stored.
int FormatCut(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The number texts of the << operators of the console and the events:
// "%d", "%u", "%ld", "%lu", and "%f" of floats and doubles. Returns the
// length stored.
int FormatNumber(char* buffer, int size, int value);
int FormatNumber(char* buffer, int size, unsigned int value);
int FormatNumber(char* buffer, int size, short value);
int FormatNumber(char* buffer, int size, unsigned short value);
int FormatNumber(char* buffer, int size, long value);
int FormatNumber(char* buffer, int size, unsigned long value);
int FormatNumber(char* buffer, int size, float value);
int FormatNumber(char* buffer, int size, double value);

// "%p" of the system: "00000000" for null, "00001234", "7F0012345678".
int FormatPointer(char* buffer, int size, const void* pointer);

// A 32-bit word (a thread identifier, a flag word) in the same form.
inline int FormatPointerWord(char* buffer, int size, uint32_t word) {
  return FormatPointer(buffer, size, reinterpret_cast<const void*>(static_cast<uintptr_t>(word)));
}

#endif
