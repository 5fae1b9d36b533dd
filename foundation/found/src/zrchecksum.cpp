// The CRC-32 of ISO 3309 / ITU-T V.42 / IEEE 802.3 over a byte range, with
// the reflected polynomial 0xEDB88320: eight bytes per step through eight
// 256-entry tables built at compile time (table k gives the CRC of a byte
// followed by k zero bytes), the rest byte by byte through the first. A run
// can continue an earlier one.
#include <array>
#include <cstddef>

#include "zrmemfile.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // 0x04C11DB7 reflected

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (std::size_t k = 1; k < 8; ++k) tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  return tables;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Step(uint32_t crc, unsigned char byte) {
  return kTables[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Four bytes as the little-endian word the reflected CRC consumes.
inline uint32_t Word(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

uint32_t CalcCheckSum(const unsigned char* bytes, uint32_t length, const uint32_t* previous) {
  const uint32_t start = previous != nullptr ? *previous : 0;
  if (bytes == nullptr || length == 0) return start;
  uint32_t crc = ~start;
  for (; length >= 8; length -= 8, bytes += 8) {
    const uint32_t low = crc ^ Word(bytes);
    const uint32_t high = Word(bytes + 4);
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; length != 0; --length) crc = Step(crc, *bytes++);
  return ~crc;
}
