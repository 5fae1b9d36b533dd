// Bounded formatting of numbers and pointers for the console stream and the
// text events.
#include "zrtextformat.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

// Each formatter here ends in FormatCut, which lets vsnprintf write at most size bytes, terminator
// included, and turns its result into the length really stored. Short values are widened and
// floats become doubles, because variadic arguments travel promoted. A null buffer or a size below
// 1 gives 0 and writes nothing.
int FormatCut(char* buffer, int size, const char* format, ...) {
  if (buffer == nullptr || size <= 0) return 0;
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  if (length < 0) {
    buffer[0] = 0;
    return 0;
  }
  // vsnprintf returns the length the whole text would have had: 25 characters into a size of 21
  // give 25, and 20 is returned.
  return length < size ? length : size - 1;
}

int FormatPointer(char* buffer, int size, const void* pointer) {
  return FormatCut(buffer, size, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
}

int FormatNumber(char* buffer, int size, int value) { return FormatCut(buffer, size, "%d", value); }
int FormatNumber(char* buffer, int size, unsigned int value) { return FormatCut(buffer, size, "%u", value); }
int FormatNumber(char* buffer, int size, short value) {
  return FormatCut(buffer, size, "%d", static_cast<int>(value));
}
int FormatNumber(char* buffer, int size, unsigned short value) {
  return FormatCut(buffer, size, "%u", static_cast<unsigned>(value));
}
int FormatNumber(char* buffer, int size, long value) { return FormatCut(buffer, size, "%ld", value); }
int FormatNumber(char* buffer, int size, unsigned long value) { return FormatCut(buffer, size, "%lu", value); }
int FormatNumber(char* buffer, int size, float value) {
  return FormatCut(buffer, size, "%f", static_cast<double>(value));
}
int FormatNumber(char* buffer, int size, double value) { return FormatCut(buffer, size, "%lf", value); }
