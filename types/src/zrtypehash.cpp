// The hash routines of the fixed-width numbers, the 64-bit integer and the
// boolean: the key of each element read in its own byte order,
// exclusive-ored and multiplied.
#include "zrtypehash.h"

#include <cstring>

#include "zrfixedvalue.h"

namespace {

template <class V, typename Key>
uint32_t HashNumbers(unsigned char format, uint32_t length, const void* values, uint32_t count,
                     int& code, Key key) {
  return ZrHashElements(length, values, count, V::kWidth, code,
                        [format, key](const char* at) { return key(V::Read(at, format)); });
}

// The key of a signed value is the value sign-extended to 32 bits, of an
// unsigned one zero-extended: the conversion to uint32_t gives both.
template <class V>
uint32_t HashIntegers(unsigned char format, uint32_t length, const void* values, uint32_t count,
                      int& code) {
  return HashNumbers<V>(format, length, values, count, code,
                        [](typename V::Value v) { return static_cast<uint32_t>(v); });
}

uint32_t FloatBits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

uint32_t DoubleBits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32);
}

uint32_t Int64Key(const ZrInt64& v) { return v.GetLow() ^ static_cast<uint32_t>(v.GetHigh()); }

uint32_t BooleanKey(const ZrBoolean& v) { return static_cast<unsigned char>(v.GetState()); }

}  // namespace

ZR_HASH_ROUTINE(CharHash) { return HashIntegers<ZrCharValue>(format, length, values, count, code); }
ZR_HASH_ROUTINE(ByteHash) { return HashIntegers<ZrByteValue>(format, length, values, count, code); }
ZR_HASH_ROUTINE(ShortHash) {
  return HashIntegers<ZrShortValue>(format, length, values, count, code);
}
ZR_HASH_ROUTINE(WordHash) { return HashIntegers<ZrWordValue>(format, length, values, count, code); }
ZR_HASH_ROUTINE(IntHash) { return HashIntegers<ZrIntValue>(format, length, values, count, code); }
ZR_HASH_ROUTINE(UnsignedHash) {
  return HashIntegers<ZrUnsignedValue>(format, length, values, count, code);
}
ZR_HASH_ROUTINE(LongHash) { return HashIntegers<ZrLongValue>(format, length, values, count, code); }
ZR_HASH_ROUTINE(DwordHash) {
  return HashIntegers<ZrDwordValue>(format, length, values, count, code);
}
ZR_HASH_ROUTINE(FloatHash) {
  return HashNumbers<ZrFloatValue>(format, length, values, count, code, FloatBits);
}
ZR_HASH_ROUTINE(DoubleHash) {
  return HashNumbers<ZrDoubleValue>(format, length, values, count, code, DoubleBits);
}
ZR_HASH_ROUTINE(Int64Hash) {
  return HashNumbers<ZrInt64Value>(format, length, values, count, code, Int64Key);
}
ZR_HASH_ROUTINE(BooleanHash) {
  return HashNumbers<ZrBooleanValue>(format, length, values, count, code, BooleanKey);
}
