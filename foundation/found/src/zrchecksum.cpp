// The CRC-32 of ISO 3309 / ITU-T V.42 / IEEE 802.3 over a byte range, with
// one 256-entry table of the reflected polynomial 0xEDB88320, built at
// compile time, and 16 bytes per loop step. A run can continue an earlier one.
#include <array>

#include "zrmemfile.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // 0x04C11DB7 reflected

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

inline uint32_t Step(uint32_t crc, unsigned char byte) {
  return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

uint32_t CalcCheckSum(const unsigned char* bytes, uint32_t length, const uint32_t* previous) {
  const uint32_t start = previous != nullptr ? *previous : 0;
  if (bytes == nullptr || length == 0) return start;
  uint32_t crc = ~start;
  for (; length >= 16; length -= 16, bytes += 16) {
    crc = Step(crc, bytes[0]);
    crc = Step(crc, bytes[1]);
    crc = Step(crc, bytes[2]);
    crc = Step(crc, bytes[3]);
    crc = Step(crc, bytes[4]);
    crc = Step(crc, bytes[5]);
    crc = Step(crc, bytes[6]);
    crc = Step(crc, bytes[7]);
    crc = Step(crc, bytes[8]);
    crc = Step(crc, bytes[9]);
    crc = Step(crc, bytes[10]);
    crc = Step(crc, bytes[11]);
    crc = Step(crc, bytes[12]);
    crc = Step(crc, bytes[13]);
    crc = Step(crc, bytes[14]);
    crc = Step(crc, bytes[15]);
  }
  for (; length != 0; --length) crc = Step(crc, *bytes++);
  return ~crc;
}
