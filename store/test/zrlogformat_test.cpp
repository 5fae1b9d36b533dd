// Images of the binary log file format: the file header, the entity header
// words and the 7-byte time stamp, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "zrlogformat.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each word is stored low byte first: kind 1234 is 0x04D2 and becomes D2 04 00 00, and validEnd
// 0x01020304 becomes 04 03 02 01.
TEST(LogFormat, FileHeaderIsFourLittleEndianWords) {
  unsigned char image[ZR_LOG_FILE_HEADER_SIZE] = {};
  ZrLogPutFileHeader(image, {1234, 16, 0x01020304, 0});
  EXPECT_EQ(Bytes(image, image + 16),
            (Bytes{0xD2, 0x04, 0, 0, 16, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}));
  zr_log_file_header_t back{};
  ZrLogGetFileHeader(image, back);
  EXPECT_EQ(back.kind, 1234u);
  EXPECT_EQ(back.headerSize, 16u);
  EXPECT_EQ(back.validEnd, 0x01020304u);
  EXPECT_EQ(back.closedEnd, 0u);
}

TEST(LogFormat, EntityWordsAndStamp) {
  unsigned char image[ZR_LOG_STAMPED_HEADER_SIZE] = {};
  // ZR_LOG_STAMPED is a flag inside the entity type word. 13 with the flag is 0x2000000D, so its
  // 0x20 lands in the fourth byte of that word.
  ZrLogPutEntityWords(image, 0xCAFEBABE, 13 | ZR_LOG_STAMPED, 49, 16);
  ZrLogPutStamp(image + ZR_LOG_ENT_OFF_STAMP, ZrLogTimeStamp{2026, 12, 18, 23, 59, 7});
  EXPECT_EQ(Bytes(image, image + ZR_LOG_STAMPED_HEADER_SIZE),
            (Bytes{0xBE, 0xBA, 0xFE, 0xCA, 13, 0, 0, 0x20, 49, 0, 0, 0, 16, 0, 0, 0,
                   0xEA, 0x07, 12, 18, 23, 59, 7}));
  zr_log_entity_header_t back{};
  ZrLogGetEntityWords(image, back);
  ZrLogGetStamp(image + ZR_LOG_ENT_OFF_STAMP, back.timeStamp);
  EXPECT_EQ(back.checkSum, 0xCAFEBABEu);
  EXPECT_EQ(back.entityType, 13u | ZR_LOG_STAMPED);
  EXPECT_EQ(back.length, 49u);
  EXPECT_EQ(back.position, 16u);
  EXPECT_EQ(back.timeStamp, (ZrLogTimeStamp{2026, 12, 18, 23, 59, 7}));
  EXPECT_FALSE(back.timeStamp.IsNull());
}

TEST(LogFormat, NullStampAndTheSizes) {
  ZrLogTimeStamp null = ZrLogTimeStamp::Null();
  EXPECT_TRUE(null.IsNull());
  unsigned char image[ZR_LOG_STAMP_SIZE] = {};
  // Null has its own bit pattern: 0x8000 in the two-byte year, low byte first, and 0x80 in each of
  // the five one-byte fields.
  ZrLogPutStamp(image, null);
  EXPECT_EQ(Bytes(image, image + 7), (Bytes{0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
  // A stamp of all zeros does not count as null, so zeroing a stamp does not mark it as missing.
  EXPECT_FALSE((ZrLogTimeStamp{0, 0, 0, 0, 0, 0}).IsNull());
  EXPECT_FALSE(ZrLogTimeStamp::Now().IsNull());
  // The sizes hang together through the 7-byte stamp: 16 + 7 = 23 for the stamped header and 20 +
  // 7 = 27 for the shortest stamped length.
  EXPECT_EQ(ZR_LOG_STAMPED_HEADER_SIZE, 23u);
  EXPECT_EQ(ZR_LOG_BODY_OVERHEAD, 20u);
  EXPECT_EQ(ZR_LOG_MIN_STAMPED_LENGTH, 27u);
}

}  // namespace
