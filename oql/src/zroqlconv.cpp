// Value conversion for query conditions (see zroqlconv.h).
#include "zroqlconv.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Target lengths and where the null flag of a null-capable record sits.
//
// | type   | length | value bytes           | flag at |
// |--------|--------|-----------------------|---------|
// | 0, 10  | 1      | low byte of the int   | -       |
// | 1, 5   | 2      | low half of the int   | -       |
// | 2,6-8  | 4      | the int               | -       |
// | 3      | 8      | the double            | -       |
// | 4      | 4      | the double as float   | -       |
// | 26     | 8      | the 64-bit form       | -       |
// | 27     | 1      | int != 0              | -       |
// | 28, 29 | 2      | low byte              | 1       |
// | 30, 31 | 4      | low half              | 2       |
// | 32-35  | 8      | the int               | 4       |
// | 36     | 8      | the double as float   | 4       |
// | 37     | 16     | the double            | 8       |
// | 38     | 12     | the 64-bit form       | 8       |
struct Target {
  uint32_t length;
  int flagAt;  // -1: no null flag
};

bool TargetOf(int type, Target& out) {
  switch (type) {
    case 0: case 10: case 27: out = {1, -1}; return true;
    case 1: case 5: out = {2, -1}; return true;
    case 2: case 6: case 7: case 8: case 4: out = {4, -1}; return true;
    case 3: case 26: out = {8, -1}; return true;
    case 28: case 29: out = {2, 1}; return true;
    case 30: case 31: out = {4, 2}; return true;
    case 32: case 33: case 34: case 35: case 36: out = {8, 4}; return true;
    case 37: out = {16, 8}; return true;
    case 38: out = {12, 8}; return true;
    default: return false;
  }
}

}  // namespace

int ConvertValue(char fromType, char toType, const void* value, unsigned char*& buffer, uint32_t& length) {
  buffer = nullptr;
  length = 0;
  if (value == nullptr) return kZrOqlConvertError;
  if (fromType == toType) return 0;
  int code = 0;
  int32_t i = 0;
  double d = 0;
  int64_t l = 0;
  switch (static_cast<unsigned char>(fromType)) {
    case 0: { int8_t v; std::memcpy(&v, value, 1); i = v; break; }
    case 1: { int16_t v; std::memcpy(&v, value, 2); i = v; break; }
    case 2: case 6: case 7: case 8: std::memcpy(&i, value, 4); break;
    case 5: { uint16_t v; std::memcpy(&v, value, 2); i = v; break; }
    case 10: { uint8_t v; std::memcpy(&v, value, 1); i = v; break; }
    case 3: std::memcpy(&d, value, 8); break;
    case 4: { float v; std::memcpy(&v, value, 4); d = v; break; }
    case 26: std::memcpy(&l, value, 8); break;
    default: code = kZrOqlConvertError; break;
  }
  switch (static_cast<unsigned char>(fromType)) {
    case 3: case 4: {
      // Truncated toward zero; out-of-range doubles give 0 instead of an
      // undefined conversion.
      double t = std::trunc(d);
      l = (std::isfinite(t) && std::fabs(t) < 9.2e18) ? static_cast<int64_t>(t) : 0;
      i = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(l)));
      break;
    }
    case 26:
      i = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(l)));
      d = static_cast<double>(l);
      break;
    default:
      d = i;
      l = i;
      break;
  }
  Target target;
  if (!TargetOf(static_cast<unsigned char>(toType), target)) return kZrOqlConvertError;
  unsigned char* out = new (std::nothrow) unsigned char[target.length];
  if (out == nullptr) return -2030;
  std::memset(out, 0, target.length);
  int type = static_cast<unsigned char>(toType);
  uint8_t byte = static_cast<uint8_t>(i);
  uint16_t half = static_cast<uint16_t>(i);
  float f = static_cast<float>(d);
  switch (type) {
    case 0: case 10: case 28: case 29: out[0] = byte; break;
    case 1: case 5: case 30: case 31: std::memcpy(out, &half, 2); break;
    case 2: case 6: case 7: case 8: case 32: case 33: case 34: case 35: std::memcpy(out, &i, 4); break;
    case 3: case 37: std::memcpy(out, &d, 8); break;
    case 4: case 36: std::memcpy(out, &f, 4); break;
    case 26: case 38: std::memcpy(out, &l, 8); break;
    case 27: out[0] = i != 0 ? 1 : 0; break;
  }
  // The flag byte stays 0: the converted value is not null.
  buffer = out;
  length = target.length;
  return code;
}
