// The wire format: word order, both block headers encoded and decoded with
// golden bytes, the ping's descriptor, a foreign magic, and the fixed reply
// to a protocol mismatch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mxpipe.h"
#include "netformat.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Returns exactly the bytes the encoder reports as written. The buffer is larger than the longest
// header, 28 bytes, and its 0xEE filler makes a byte the encoder skipped show up as a mismatch
// against the expected bytes.
Bytes Encode(const BlockHeader& header) {
  unsigned char buffer[32];
  std::memset(buffer, 0xEE, sizeof buffer);
  const int length = MXPipe::EncodeBlockHeader(header, buffer);
  return Bytes(buffer, buffer + length);
}

// The magic is stored already in wire order, as the codec expects it, while the other fields stay
// in host order and are converted during encoding. Length, command and extra keep their defaults
// until a test sets them.
BlockHeader Header(uint32_t magic) {
  BlockHeader header;
  header.magic = H2N(magic);
  header.jobId = 0x01020304;
  header.secondId = 7;
  header.totalSize = 328;
  header.sequence = 1;
  header.position = 0x100;
  return header;
}

TEST(WireOrder, WordsAreLittleEndianAndRoundTrip) {
  const uint32_t word = H2N(0x11223344);
  unsigned char image[4];
  std::memcpy(image, &word, 4);
  // Compares the bytes in memory, not the value, so the check holds whatever the host's own byte
  // order is.
  EXPECT_EQ(Bytes(image, image + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
  for (uint32_t x : {0u, 1u, 0xDEADu, 0xBEEFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u})
    EXPECT_EQ(N2H(H2N(x)), x) << x;
  EXPECT_EQ(netMagicPlainWire, H2N(0xDEAD));
  EXPECT_EQ(netMagicExtendedWire, H2N(0xBEEF));
}

TEST(BlockHeaderCodec, ExtendedDataHeaderHasGoldenBytes) {
  BlockHeader header = Header(NET_MAGIC_EXTENDED);
  header.length = 328;
  header.command = NET_CMD_DATA;
  const Bytes expected = {0xEF, 0xBE, 0x00, 0x00,  // magic
                          0x04, 0x03, 0x02, 0x01,  // job identifier
                          0x07, 0x00, 0x00, 0x00,  // second identifier
                          0x48, 0x01, 0x00, 0x00,  // total size 328
                          0x01, 0x00, 0x00, 0x00,  // sequence
                          0x00, 0x01, 0x00, 0x00,  // position
                          0x48, 0x01, 0x00, 0x00}; // length 328, extra 0, command 0
  EXPECT_EQ(Encode(header), expected);

  // Decodes the golden bytes rather than the encoder's output, so an error made the same way in
  // both directions cannot cancel out.
  BlockHeader decoded;
  ASSERT_EQ(MXPipe::DecodeBlockHeader(expected.data(), decoded), NET_BH_EXTENDED_SIZE);
  EXPECT_EQ(decoded.magic, netMagicExtendedWire);
  EXPECT_EQ(decoded.jobId, 0x01020304u);
  EXPECT_EQ(decoded.secondId, 7u);
  EXPECT_EQ(decoded.totalSize, 328u);
  EXPECT_EQ(decoded.sequence, 1u);
  EXPECT_EQ(decoded.position, 0x100u);
  EXPECT_EQ(decoded.length, 328);
  EXPECT_EQ(decoded.command, 0);
  EXPECT_EQ(decoded.extra, 0);
}

TEST(BlockHeaderCodec, PingDescriptorAndFieldsSplit) {
  BlockHeader ping;
  ping.magic = netMagicExtendedWire;
  ping.sequence = 9;
  ping.length = 128;
  ping.command = NET_CMD_PING;
  const Bytes bytes = Encode(ping);
  ASSERT_EQ(bytes.size(), 28u);
  // The descriptor packs length in the low 16 bits, extra in the next 8 and command in the top 8:
  // 128 + (1 << 24) is 0x01000080, sent lowest byte first as 80 00 00 01.
  EXPECT_EQ(Bytes(bytes.begin() + NET_BH_DESCRIPTOR, bytes.end()), (Bytes{0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ(NetDescriptor(128, 0, NET_CMD_PING), 0x01000080u);
  // The twelve bytes from the job identifier up to the sequence are the three words this ping
  // never set, so they must go out as zero.
  EXPECT_EQ(Bytes(bytes.begin() + NET_BH_JOB_ID, bytes.begin() + NET_BH_SEQUENCE), Bytes(12, 0));

  // Every bit of the descriptor lands in its own field.
  struct Case { uint16_t length; uint8_t extra; uint8_t command; uint32_t word; } cases[] = {
      {0xFFFF, 0, 0, 0x0000FFFF}, {0, 0xFF, 0, 0x00FF0000}, {0, 0, 0xFF, 0xFF000000}, {0x3F00, 3, 1, 0x01033F00}};
  // The first three cases fill one field with ones to expose any spill into a neighbour; the last
  // mixes them: command 1, extra 3 and length 0x3F00 give 0x01033F00.
  for (const Case& c : cases) {
    BlockHeader header;
    header.magic = netMagicExtendedWire;
    header.length = c.length;
    header.extra = c.extra;
    header.command = c.command;
    const Bytes encoded = Encode(header);
    uint32_t word;
    std::memcpy(&word, encoded.data() + NET_BH_DESCRIPTOR, 4);
    EXPECT_EQ(N2H(word), c.word);
    BlockHeader decoded;
    ASSERT_EQ(MXPipe::DecodeBlockHeader(encoded.data(), decoded), 28);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.extra, c.extra);
    EXPECT_EQ(decoded.command, c.command);
  }
}

TEST(BlockHeaderCodec, PlainHeaderIs24BytesAndDecodesAsData) {
  BlockHeader header = Header(NET_MAGIC_PLAIN);
  header.length = 999;  // not carried by the plain form
  header.command = 5;
  header.extra = 2;
  const Bytes bytes = Encode(header);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xAD, 0xDE, 0x00, 0x00}));

  unsigned char buffer[28];
  std::memcpy(buffer, bytes.data(), 24);
  std::memset(buffer + 24, 0x55, 4);  // payload after the header is not a descriptor
  BlockHeader decoded;
  // Preset to non-zero so that the zeros expected below can only come from the decoder; reading on
  // into the filler would give a length of 0x5555 instead.
  decoded.length = 1;
  decoded.command = 1;
  decoded.extra = 1;
  ASSERT_EQ(MXPipe::DecodeBlockHeader(buffer, decoded), NET_BH_PLAIN_SIZE);
  EXPECT_EQ(decoded.magic, netMagicPlainWire);
  EXPECT_EQ(decoded.totalSize, 328u);
  EXPECT_EQ(decoded.length, 0);
  EXPECT_EQ(decoded.command, 0);
  EXPECT_EQ(decoded.extra, 0);
}

TEST(BlockHeaderCodec, ForeignMagicGivesZeroBothWays) {
  unsigned char buffer[32];
  std::memset(buffer, 0xEE, sizeof buffer);
  // Includes near misses: both valid magics joined in one word, and the plain magic with its two
  // bytes swapped. The whole 32-bit word has to match.
  for (uint32_t magic : {0u, 0xDEADBEEFu, 0xADDEu, 0xFACEu, NET_OPENING_WORD}) {
    BlockHeader header = Header(magic);
    EXPECT_EQ(MXPipe::EncodeBlockHeader(header, buffer), 0) << magic;
    EXPECT_EQ(buffer[0], 0xEE) << "nothing written";
    unsigned char wire[28] = {};
    const uint32_t image = H2N(magic);
    std::memcpy(wire, &image, 4);
    BlockHeader decoded;
    EXPECT_EQ(MXPipe::DecodeBlockHeader(wire, decoded), 0) << magic;
    EXPECT_EQ(decoded.length, 0);
  }
}

TEST(WireConstants, MismatchReplyAndOpeningWord) {
  const Bytes expected = {0xCE, 0xFA, 0x01, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x33, 0xF6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(netMismatchReply, netMismatchReply + NET_MR_SIZE), expected);
  // The code is stored low byte first: 0x33 and 0xF6 form 0xF633, or 63027, which the cast to 16
  // signed bits turns into 63027 - 65536 = -2509.
  EXPECT_EQ(static_cast<int16_t>(netMismatchReply[NET_MR_CODE] | netMismatchReply[NET_MR_CODE + 1] << 8), -2509);
  // The opening word can never be taken for the start of a block header.
  EXPECT_NE(NET_OPENING_WORD, NET_MAGIC_PLAIN);
  EXPECT_NE(NET_OPENING_WORD, NET_MAGIC_EXTENDED);
}

}  // namespace
