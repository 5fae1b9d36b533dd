// The block header codec of the multiplexed pipe: a header in host form to
// and from its 24- or 28-byte wire form, field by field in the order of
// netformat.h.
#include "mxpipe.h"

#include <cstring>

#include "zrimage.h"

namespace {

void PutWord(unsigned char* buffer, int offset, uint32_t value) {
  LongStore(buffer + offset, &value, kZrFormatNative, 1);
}

uint32_t GetWord(const unsigned char* buffer, int offset) {
  uint32_t value;
  LongStore(&value, buffer + offset, kZrFormatNative, 1);
  return value;
}

}  // namespace

int MXPipe::EncodeBlockHeader(const BlockHeader& header, unsigned char* buffer) {
  const bool extended = header.magic == netMagicExtendedWire;
  if (!extended && header.magic != netMagicPlainWire) return 0;
  std::memcpy(buffer + NET_BH_MAGIC, &header.magic, 4);  // already in wire form
  PutWord(buffer, NET_BH_JOB_ID, header.jobId);
  PutWord(buffer, NET_BH_SECOND_ID, header.secondId);
  PutWord(buffer, NET_BH_TOTAL_SIZE, header.totalSize);
  PutWord(buffer, NET_BH_SEQUENCE, header.sequence);
  PutWord(buffer, NET_BH_POSITION, header.position);
  if (!extended) return NET_BH_PLAIN_SIZE;
  PutWord(buffer, NET_BH_DESCRIPTOR, NetDescriptor(header.length, header.extra, header.command));
  return NET_BH_EXTENDED_SIZE;
}

int MXPipe::DecodeBlockHeader(const unsigned char* buffer, BlockHeader& header) {
  std::memcpy(&header.magic, buffer + NET_BH_MAGIC, 4);  // compared in wire form
  header.jobId = GetWord(buffer, NET_BH_JOB_ID);
  header.secondId = GetWord(buffer, NET_BH_SECOND_ID);
  header.totalSize = GetWord(buffer, NET_BH_TOTAL_SIZE);
  header.sequence = GetWord(buffer, NET_BH_SEQUENCE);
  header.position = GetWord(buffer, NET_BH_POSITION);
  if (header.magic == netMagicExtendedWire) {
    const uint32_t descriptor = GetWord(buffer, NET_BH_DESCRIPTOR);
    header.length = static_cast<uint16_t>(descriptor);
    header.extra = static_cast<uint8_t>(descriptor >> 16);
    header.command = static_cast<uint8_t>(descriptor >> 24);
    return NET_BH_EXTENDED_SIZE;
  }
  header.length = 0;
  header.command = 0;
  header.extra = 0;
  return header.magic == netMagicPlainWire ? NET_BH_PLAIN_SIZE : 0;
}
