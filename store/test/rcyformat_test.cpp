// The recovery file header and the link file byte for byte, and what their
// readers refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bkserrcodes.h"
#include "rcyformat.h"
#include "zrmemfile.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The fields of each stamp differ from one another, so a byte written to the wrong place shows in
// the image. The year takes two bytes, low byte first: 2026 is 0x07EA, stored as EA 07.
const TbStamp kCreated{2026, 3, 4, 5, 6, 7};
const TbStamp kModified{2026, 12, 31, 23, 59, 58};

// Leaves the version unset. The encoded image still carries 0x6103, so a test need not fill it in.
RcyHeader TwoFileHeader() {
  RcyHeader header{};
  header.created = kCreated;
  header.modified = kModified;
  header.initialKB = 12;
  header.maximumKB = 0;
  header.actualKB = 16;
  header.transactionThreshold = 3;
  header.memoryThresholdKB = 1024;
  header.includeUser = 1;
  header.fileCount = 2;
  header.identifiers[0] = 0x9009;
  header.clusterSizes[0] = 512;
  header.identifiers[1] = 0x8008;
  header.clusterSizes[1] = 1024;
  return header;
}

TEST(RcyFormat, TheCrcOfAbcIsTheStandardOne) {
  // The other tests compute their expected checksums with CalcCheckSum itself, so only this fixed
  // value would catch a change in the algorithm.
  EXPECT_EQ(CalcCheckSum(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr), 0x352441C2u);
}

TEST(RcyFormat, HeaderFieldsLieAtTheirOffsets) {
  unsigned char image[RCY_HEADER_SIZE];
  // Filling with a non-zero byte first exposes any byte the encoder leaves unwritten; on a zeroed
  // buffer the check of the tail below would pass regardless.
  std::memset(image, 0xEE, sizeof image);
  RcyEncodeHeader(TwoFileHeader(), image);
  // Words are stored low byte first, so 1024 appears as 0, 4, 0, 0. The fixed part ends at byte 58
  // and each file adds 8 bytes, which gives 58 + 2 * 8 = 74.
  Bytes expected = {0x01, 0x61, 0xAC, 0xAC, 0x03, 0x61, 0, 0,    // magic, version
                    0xEA, 0x07, 3, 4, 5, 6, 7,                     // creation stamp
                    0xEA, 0x07, 12, 31, 23, 59, 58,                // modification stamp
                    1, 0, 0, 0, 0, 0, 0, 0,                        // reserved words
                    12, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0,          // initial, maximum, actual
                    3, 0, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0,            // thresholds, include user
                    2, 0, 0, 0,                                    // N
                    0x09, 0x90, 0, 0, 0, 2, 0, 0,                  // first file
                    0x08, 0x80, 0, 0, 0, 4, 0, 0};                 // second file
  ASSERT_EQ(expected.size(), 74u);
  EXPECT_EQ(Bytes(image, image + 74), expected);
  // The checksum directly follows the last file entry and covers everything before it, so its
  // place moves with the file count.
  EXPECT_EQ(RcyGetWord(image + 74), CalcCheckSum(image, 74, nullptr));
  EXPECT_EQ(Bytes(image + 78, image + RCY_HEADER_SIZE), Bytes(RCY_HEADER_SIZE - 78, 0));

  RcyHeader back{};
  ASSERT_EQ(RcyDecodeHeader(image, back), 0);
  EXPECT_EQ(back.version, RCY_VERSION);
  EXPECT_TRUE(back.created == kCreated);
  EXPECT_TRUE(back.modified == kModified);
  EXPECT_EQ(back.actualKB, 16u);
  EXPECT_EQ(back.memoryThresholdKB, 1024u);
  EXPECT_EQ(back.fileCount, 2u);
  EXPECT_EQ(back.identifiers[1], 0x8008u);
  EXPECT_EQ(back.clusterSizes[1], 1024u);
}

TEST(RcyFormat, OneFileHeaderHasItsChecksumAtByte66) {
  RcyHeader header = TwoFileHeader();
  header.fileCount = 1;
  unsigned char image[RCY_HEADER_SIZE];
  RcyEncodeHeader(header, image);
  // With one file the entries end at 58 + 8 = 66. The second identifier and cluster size are still
  // set in the struct, but the count keeps them out of the image.
  EXPECT_EQ(RcyGetWord(image + 66), CalcCheckSum(image, 66, nullptr));
  EXPECT_EQ(RcyGetWord(image + 70), 0u);
}

TEST(RcyFormat, HeaderReaderRefusals) {
  struct Case {
    const char* what;
    int offset;
    uint32_t word;  // written over the word at offset (checksum left stale unless fixed)
    bool fixChecksum;
    int expected;
  };
  // Rows with a renewed checksum show that the value itself is judged; the changed field keeps the
  // old checksum, and that alone gets it refused.
  const Case cases[] = {
      {"link magic", RCY_OFF_MAGIC, RCY_LINK_MAGIC, true, ERR_RCY_INVALID},
      {"other magic", RCY_OFF_MAGIC, 0x12345678, true, ERR_RCY_INVALID},
      {"other version", RCY_OFF_VERSION, 0x6102, true, ERR_RCY_VERSION},
      {"no files", RCY_OFF_FILE_COUNT, 0, true, ERR_RCY_INVALID},
      {"three files", RCY_OFF_FILE_COUNT, 3, true, ERR_RCY_INVALID},
      {"changed field", RCY_OFF_ACTUAL, 20, false, ERR_RCY_INVALID},
      {"reserved words are not read", RCY_OFF_RESERVED1, 7, true, 0},
  };
  for (const Case& c : cases) {
    unsigned char image[RCY_HEADER_SIZE];
    RcyEncodeHeader(TwoFileHeader(), image);
    RcyPutWord(image + c.offset, c.word);
    // Byte 74 is the checksum's place for two files, the count the image was encoded with, even in
    // the rows that overwrite the count.
    if (c.fixChecksum) RcyPutWord(image + 74, CalcCheckSum(image, 74, nullptr));
    RcyHeader back{};
    EXPECT_EQ(RcyDecodeHeader(image, back), c.expected) << c.what;
  }
}

TEST(RcyFormat, LinkFileLayout) {
  unsigned char image[RCY_LINK_SIZE];
  ASSERT_EQ(RcyEncodeLink(kCreated, kModified, "/srv/rcy/tdd", image), 0);
  EXPECT_EQ(RcyGetWord(image), RCY_LINK_MAGIC);
  EXPECT_EQ(RcyGetWord(image + 4), RCY_VERSION);
  EXPECT_EQ(Bytes(image + 8, image + 22), (Bytes{0xEA, 0x07, 3, 4, 5, 6, 7, 0xEA, 0x07, 12, 31, 23, 59, 58}));
  // The stored length counts the terminating zero: 12 characters and 1. The path starts at byte
  // 26, so the checksum lies at 26 + 13 = 39 and the zero padding begins at 43.
  EXPECT_EQ(RcyGetWord(image + 22), 13u);
  EXPECT_STREQ(reinterpret_cast<const char*>(image + 26), "/srv/rcy/tdd");
  EXPECT_EQ(RcyGetWord(image + 39), CalcCheckSum(image, 39, nullptr));
  EXPECT_EQ(Bytes(image + 43, image + RCY_LINK_SIZE), Bytes(RCY_LINK_SIZE - 43, 0));

  RcyLink link{};
  ASSERT_EQ(RcyDecodeLink(image, link), 0);
  EXPECT_STREQ(link.path, "/srv/rcy/tdd");
  EXPECT_TRUE(link.modified == kModified);

  // Byte 30 is inside the path, and the checksum is not renewed. The link reader answers a stale
  // checksum with a code of its own, where the header reader answers ERR_RCY_INVALID.
  image[30] ^= 1;  // a changed path
  EXPECT_EQ(RcyDecodeLink(image, link), ERR_FT_CHECKSUM);
}

TEST(RcyFormat, LinkPathLengths) {
  unsigned char image[RCY_LINK_SIZE];
  // The longest path that fits: 4065 characters and the zero make 4066 bytes, which end at 26 +
  // 4066 = 4092, leaving the last four bytes of 4096 for the checksum.
  std::string longest(4065, 'p');
  ASSERT_EQ(RcyEncodeLink(kCreated, kModified, longest.c_str(), image), 0);
  EXPECT_EQ(RcyGetWord(image + 22), 4066u);
  EXPECT_EQ(RcyGetWord(image + 4092), CalcCheckSum(image, 4092, nullptr));
  RcyLink link{};
  EXPECT_EQ(RcyDecodeLink(image, link), 0);

  std::memset(image, 0x5A, sizeof image);
  std::string tooLong(4066, 'p');
  EXPECT_EQ(RcyEncodeLink(kCreated, kModified, tooLong.c_str(), image), ERR_RCY_LINK_TOO_LONG);
  EXPECT_EQ(image[0], 0x5A);  // nothing written

  // A stored length above the limit is refused before anything behind it is read.
  ASSERT_EQ(RcyEncodeLink(kCreated, kModified, "/x", image), 0);
  // One above the limit. The checksum is stale as well, so getting ERR_RCY_INVALID and not
  // ERR_FT_CHECKSUM shows that the length is judged first.
  RcyPutWord(image + 22, 4067);
  EXPECT_EQ(RcyDecodeLink(image, link), ERR_RCY_INVALID);
  // A length this large would wrap in 32-bit arithmetic: 26 + 0xFFFFFFF0 gives 10, which would
  // look like a small offset.
  RcyPutWord(image + 22, 0xFFFFFFF0u);
  EXPECT_EQ(RcyDecodeLink(image, link), ERR_RCY_INVALID);
  // The bad length is still in place, so this answer also fixes the order: version before length.
  RcyPutWord(image + 4, 0x6104);
  EXPECT_EQ(RcyDecodeLink(image, link), ERR_RCY_VERSION);
}

TEST(RcyFormat, StartRecordSizes) {
  // The second file adds 12 bytes to the record.
  EXPECT_EQ(RcyStartRecordSize(1), 24u);
  EXPECT_EQ(RcyStartRecordSize(2), 36u);
}

}  // namespace
