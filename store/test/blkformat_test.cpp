// The block store's byte layout: record headers in every storage format, node
// capacities, the variable size classes and the record checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blkformat.h"
#include "zrmemfile.h"

namespace {

// Writes one header in each storage format, compares the raw bytes, then reads it back, so a
// matching error in writer and reader still shows up in the byte comparison.
TEST(BlkFormat, RecordHeaderBytesPerStorageFormat) {
  // The four bytes within each 32-bit field differ, so a wrong byte order cannot pass.
  const rechead head{0x01020304, 0x0A0B0C0D, 0x11223344, 0x5A, 0x44};
  struct Case {
    uint8_t format;
    uint32_t size;
    unsigned char bytes[16];
  } cases[] = {
      {BLK_FORMAT_NATIVE, 16, {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0x44, 0x33, 0x22, 0x11, 0x5A, 0x44, 0, 0}},
      {BLK_FORMAT_LITTLE, 14, {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0x44, 0x33, 0x22, 0x11, 0x5A, 0x44}},
      {BLK_FORMAT_SWAPPED, 14, {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0x33, 0x44, 0x5A, 0x44}},
      {BLK_FORMAT_RAW, 14, {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0x44, 0x33, 0x22, 0x11, 0x5A, 0x44}},
  };
  for (const Case& c : cases) {
    // Room for the longest header, 16 bytes, plus the guard byte checked behind it.
    unsigned char image[18];
    std::memset(image, 0xEE, sizeof image);
    EXPECT_EQ(BlkRecordHeaderSize(c.format), c.size);
    BlkPutRecordHeader(image, head, c.format);
    // For the native format this covers the two padding bytes as well: they must be written as 0,
    // not left at 0xEE.
    EXPECT_EQ(std::memcmp(image, c.bytes, c.size), 0) << int(c.format);
    EXPECT_EQ(image[c.size], 0xEE) << "nothing beyond the header, format " << int(c.format);
    rechead back{};
    BlkGetRecordHeader(image, back, c.format);
    EXPECT_EQ(back.id, head.id);
    EXPECT_EQ(back.tail, head.tail);
    EXPECT_EQ(back.length, head.length);
    EXPECT_EQ(back.check, head.check);
    EXPECT_EQ(back.kind, head.kind);
  }
}

TEST(BlkFormat, NodeCapacitiesAndVersionOneLimit) {
  // (max(512, B) - h) / 4 - 2 ids and / 8 - 1 pairs.
  EXPECT_EQ(BlkFixedCapacity(64, 14), 122u);
  // (512 - 14) / 8 = 62, less 1 gives 61; blocks under 512 bytes count as 512.
  EXPECT_EQ(BlkVariableCapacity(64, 14), 61u);
  EXPECT_EQ(BlkFixedCapacity(4, 16), 122u);
  EXPECT_EQ(BlkVariableCapacity(4, 16), 61u);
  EXPECT_EQ(BlkFixedCapacity(4096, 14), 1018u);
  EXPECT_EQ(BlkVariableCapacity(4096, 14), 509u);
  // Root items of version 1 from offset 28: (512 - 28) / 8 - 2.
  EXPECT_EQ(BlkV1FixedLimit(64), 58u);
  // Here the block itself counts: (1024 - 28) / 8 = 124, less 2.
  EXPECT_EQ(BlkV1FixedLimit(1024), 122u);
}

TEST(BlkFormat, VariableClassAndSubList) {
  // Classes start at 64, 256, 1024, 4096, 16384 and 65536 blocks. In class 0 a sub-list spans 4
  // blocks: (255 - 64) / 4 = 47.
  struct Case { uint32_t blocks, cls, subList; } cases[] = {
      {64, 0, 0},      {67, 0, 0},       {70, 0, 1},         {255, 0, 47},
      {256, 1, 0},     {1023, 1, 47},    {1024, 2, 0},       {4096, 3, 0},
      {16384, 4, 0},   {65535, 4, 47},   {65536, 5, 0},      {0xFFFFFFFFu, 5, 63},
  };
  for (const Case& c : cases) {
    // 99 is no expected result, so an output left unset fails.
    uint32_t cls = 99, subList = 99;
    BlkVariableSlot(c.blocks, cls, subList);
    EXPECT_EQ(cls, c.cls) << c.blocks;
    EXPECT_EQ(subList, c.subList) << c.blocks;
  }
}

TEST(BlkFormat, ChecksumIsTheTopByteOfTheCrc) {
  const std::string text = "123456789";  // CRC-32 0xCBF43926
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_EQ(ZrChecksum(bytes, 9), 0xCB);
  MemFile file;
  ASSERT_EQ(file.Put(reinterpret_cast<const unsigned char*>("xx123456789yy"), 0, 13), 13);
  // Nine bytes from offset 2: neither the leading nor the trailing filler may enter the sum.
  EXPECT_EQ(ZrChecksum(file, 9, 2), 0xCB);
}

}  // namespace
