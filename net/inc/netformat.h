// The transport's wire format: byte order of words, the two block headers
// with their magic words, the block commands, the opening word that a peer
// may send to probe a connection, and the fixed reply to a peer whose block
// header cannot be read. Every word is little-endian on the wire.
#ifndef NETFORMAT_H
#define NETFORMAT_H

#include <cstdint>

// The value whose memory image is the wire image of `word` (low byte first),
// and back. Both are the identity on a little-endian host.
uint32_t H2N(uint32_t word);
uint32_t N2H(uint32_t word);

// ---- Magic words (the first word of a block header).
const uint32_t NET_MAGIC_PLAIN = 0xDEAD;     // plain header, 24 bytes
const uint32_t NET_MAGIC_EXTENDED = 0xBEEF;  // extended header, 28 bytes
// The same in wire form, computed once when the library is loaded; headers
// in host form keep their magic in this form.
extern const uint32_t netMagicPlainWire;
extern const uint32_t netMagicExtendedWire;

// ---- Block header, each field an unsigned 32-bit little-endian word.
const int NET_BH_MAGIC = 0;        // 4: NET_MAGIC_PLAIN or NET_MAGIC_EXTENDED
const int NET_BH_JOB_ID = 4;       // 4: job identifier of the job the block belongs to
const int NET_BH_SECOND_ID = 8;    // 4: second identifier of that job
const int NET_BH_TOTAL_SIZE = 12;  // 4: total size of the job's data in bytes
const int NET_BH_SEQUENCE = 16;    // 4: the sender's block counter on the connection, 1 for the first block (data and pings alike)
const int NET_BH_POSITION = 20;    // 4: offset in the job's data of the block's first payload byte
const int NET_BH_DESCRIPTOR = 24;  // 4: extended form only: bits 0-15 block length with the header, 16-23 extra header bytes, 24-31 command
const int NET_BH_PLAIN_SIZE = 24;     // length of the plain header
const int NET_BH_EXTENDED_SIZE = 28;  // length of the extended header
// After the header: the extra header bytes (this system writes none), the
// payload, then filler up to the block's length.

// The descriptor word of the extended header.
inline uint32_t NetDescriptor(uint16_t length, uint8_t extra, uint8_t command) {
  return static_cast<uint32_t>(length) | (static_cast<uint32_t>(extra | command << 8) << 16);
}

// ---- Commands (descriptor bits 24-31; a plain header always means data).
const uint8_t NET_CMD_DATA = 0;  // payload of the job named by the two identifiers
const uint8_t NET_CMD_PING = 1;  // keep-alive block without payload: extended form, extra 0,
                                 // length the sender's minimum block size, identifiers,
                                 // total size and position 0

// ---- Opening word: a probe a peer may send as the first four bytes of a
// connection; the receiver echoes it. Sent on the wire as this number,
// little-endian.
const uint32_t NET_OPENING_WORD = 0x5A4E4554;

// ---- Protocol-mismatch reply: written to a peer whose block header carries
// neither magic word, before the connection is closed.
const int NET_MR_MARK = 0;       // 2: 0xFACE
const int NET_MR_VERSION = 2;    // 2: 1
const int NET_MR_LENGTH = 4;     // 4: 22, the length of the reply
const int NET_MR_ZERO = 8;       // 4: 0
const int NET_MR_CODE = 12;      // 2: -2509 (0xF633), "There is a mismatch in the communication protocol version."
const int NET_MR_RESERVED = 14;  // 8: 0
const int NET_MR_SIZE = 22;
// The reply's bytes, laid out as above.
extern const unsigned char netMismatchReply[NET_MR_SIZE];

#endif
