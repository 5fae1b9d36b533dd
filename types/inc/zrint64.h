// ZrInt64, the signed 64-bit integer value of the type table (type 26): a
// pair of 32-bit words with two's-complement arithmetic that wraps modulo
// 2^64, a seven-digit conversion from double, and its type-table routines
// (create, delete, store, load and sizes). Division by zero asserts.
#ifndef ZRINT64_H
#define ZRINT64_H

#include <cstdint>

class MemFile;
class ZrString;

class ZrInt64 {
 public:
  ZrInt64() = default;
  ZrInt64(const ZrInt64& other) = default;
  ZrInt64& operator=(const ZrInt64& other) = default;
  // Sign-extended; the native long is taken whole.
  ZrInt64(long value);
  ZrInt64(int value);
  // The native unsigned long is taken whole.
  ZrInt64(unsigned long value);
  ZrInt64(uint32_t low, int32_t high) : low_(low), high_(high) {}
  // Seven significant digits, the fraction dropped; beyond the largest
  // double below 2^63 the largest value (negated for negative x); NaN 0.
  explicit ZrInt64(double x);

  ZrInt64& operator=(long value);
  ZrInt64& operator=(int value);
  ZrInt64& operator=(unsigned long value);

  uint32_t GetLow() const { return low_; }
  int32_t GetHigh() const { return high_; }

  // ---- Comparison: 1 or 0.
  int operator==(const ZrInt64& b) const;
  int operator!=(const ZrInt64& b) const;
  int operator>(const ZrInt64& b) const;
  int operator<(const ZrInt64& b) const;
  int operator>=(const ZrInt64& b) const;
  int operator<=(const ZrInt64& b) const;

  // ---- Arithmetic modulo 2^64; division truncates toward zero.
  ZrInt64 operator-() const;
  ZrInt64 operator+(const ZrInt64& b) const;
  ZrInt64 operator-(const ZrInt64& b) const;
  ZrInt64 operator*(const ZrInt64& b) const;
  ZrInt64 operator/(const ZrInt64& b) const;
  ZrInt64 operator%(const ZrInt64& b) const;
  // Shifts by 64 or more give 0 (left) or the sign in every bit (right).
  ZrInt64 operator<<(unsigned int n) const;
  ZrInt64 operator>>(unsigned int n) const;
  ZrInt64 operator|(const ZrInt64& b) const;
  ZrInt64 operator&(const ZrInt64& b) const;
  ZrInt64 operator~() const;
  // MIN stays MIN.
  ZrInt64 Abs() const;

  // The assigning forms return a copy of the new value.
  ZrInt64 operator+=(const ZrInt64& b);
  ZrInt64 operator-=(const ZrInt64& b);
  ZrInt64 operator*=(const ZrInt64& b);
  ZrInt64 operator/=(const ZrInt64& b);
  ZrInt64 operator%=(const ZrInt64& b);
  ZrInt64 operator<<=(unsigned int n);
  ZrInt64 operator>>=(unsigned int n);
  ZrInt64 operator++();
  ZrInt64 operator--();

  // ---- Text, through the type manager's print and scan routines of type
  // 26 (default format "%S").
  ZrString& PrintToZrString(ZrString& s, const char* format) const;
  void ScanFromZrString(const ZrString& s, const char* format);

 private:
  uint64_t Bits() const;
  static ZrInt64 FromBits(uint64_t bits);
  // Quotient and remainder of the truncating division.
  void Divide(const ZrInt64& divisor, ZrInt64& quotient, ZrInt64& remainder) const;

  uint32_t low_ = 0;  // bits 0 to 31
  int32_t high_ = 0;  // bits 32 to 63
};

// ---- Type-table routines of type 26.
void* Int64Create(uint32_t count);
int Int64Delete(void* values, uint32_t count);
// The low word, then the high word, each in the format's byte order.
uint32_t Int64Store(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t Int64Load(void* values, const void* image, unsigned char format, uint32_t count);
uint32_t Int64NullSizeGet(uint32_t count);
uint32_t Int64SizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t Int64SizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);

#endif
