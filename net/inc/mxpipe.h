// The multiplexed pipe's block header codec: the header in host form and its
// encoding to and decoding from the wire form of netformat.h. The pipe that
// sends and receives the blocks joins this class later.
#ifndef MXPIPE_H
#define MXPIPE_H

#include <cstdint>

#include "netformat.h"

// A block header in host form; the magic stays in wire form.
struct BlockHeader {
  uint32_t magic = 0;
  uint32_t jobId = 0;
  uint32_t secondId = 0;
  uint32_t totalSize = 0;
  uint32_t sequence = 0;
  uint32_t position = 0;
  uint16_t length = 0;
  uint8_t command = 0;
  uint8_t extra = 0;
};

class MXPipe {
 public:
  // Writes the header's wire form into `buffer` (28 bytes for the extended
  // magic, 24 for the plain one) and returns its length; 0 and nothing
  // written for any other magic.
  static int EncodeBlockHeader(const BlockHeader& header, unsigned char* buffer);
  // Reads a header from the first 28 bytes of `buffer` (24 suffice for a
  // plain one): 28 or 24, or 0 for a foreign magic. A plain header has
  // length, command and extra count 0.
  static int DecodeBlockHeader(const unsigned char* buffer, BlockHeader& header);
};

#endif
