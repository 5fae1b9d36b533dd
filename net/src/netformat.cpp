// Word order on the wire and the fixed words of the wire format: the magic
// words in wire form and the protocol-mismatch reply.
#include "netformat.h"

#include <cstring>

uint32_t H2N(uint32_t word) {
  const unsigned char image[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                  static_cast<unsigned char>(word >> 16),
                                  static_cast<unsigned char>(word >> 24)};
  uint32_t result;
  std::memcpy(&result, image, sizeof result);
  return result;
}

uint32_t N2H(uint32_t word) {
  unsigned char image[4];
  std::memcpy(image, &word, sizeof image);
  return static_cast<uint32_t>(image[0]) | static_cast<uint32_t>(image[1]) << 8 |
         static_cast<uint32_t>(image[2]) << 16 | static_cast<uint32_t>(image[3]) << 24;
}

const uint32_t netMagicPlainWire = H2N(NET_MAGIC_PLAIN);
const uint32_t netMagicExtendedWire = H2N(NET_MAGIC_EXTENDED);

const unsigned char netMismatchReply[NET_MR_SIZE] = {
    0xCE, 0xFA,              // NET_MR_MARK 0xFACE
    0x01, 0x00,              // NET_MR_VERSION 1
    0x16, 0x00, 0x00, 0x00,  // NET_MR_LENGTH 22
    0x00, 0x00, 0x00, 0x00,  // NET_MR_ZERO
    0x33, 0xF6,              // NET_MR_CODE -2509
    0, 0, 0, 0, 0, 0, 0, 0,  // NET_MR_RESERVED
};
