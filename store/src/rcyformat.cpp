// Reading and writing the recovery file header and the link file field by
// field. A header is accepted only with its magic, version, a file count of
// one or two and a matching checksum; a link file only with a terminated
// path of a length the format allows.
#include "rcyformat.h"

#include <cstring>

#include "bkserrcodes.h"
#include "zrimage.h"
#include "zrmemfile.h"

// Converts the recovery file header and the link file between their structs and byte images in
// memory, leaving file access to the callers. Both encoders clear the image, put the fields at
// fixed offsets and compute the checksum last, over every byte before it. The checksum sits
// directly behind the part of variable length, so its offset follows the file count or the path
// length. The decoders therefore check magic, version and that count or length before they look
// for the checksum.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the file's words are in the processor's order, least significant byte first");

namespace {

// Offset of the header checksum for `files` covered files.
int HeaderChecksumOffset(uint32_t files) { return RCY_OFF_FILES + RCY_FILE_ENTRY_SIZE * static_cast<int>(files); }

}  // namespace

void RcyEncodeHeader(const RcyHeader& header, unsigned char* image) {
  std::memset(image, 0, RCY_HEADER_SIZE);
  RcyPutWord(image + RCY_OFF_MAGIC, RCY_MAGIC);
  RcyPutWord(image + RCY_OFF_VERSION, RCY_VERSION);
  TbPutStamp(image + RCY_OFF_CREATED, header.created);
  TbPutStamp(image + RCY_OFF_MODIFIED, header.modified);
  RcyPutWord(image + RCY_OFF_RESERVED1, 1);
  RcyPutWord(image + RCY_OFF_RESERVED2, 0);
  RcyPutWord(image + RCY_OFF_INITIAL, header.initialKB);
  RcyPutWord(image + RCY_OFF_MAXIMUM, header.maximumKB);
  RcyPutWord(image + RCY_OFF_ACTUAL, header.actualKB);
  RcyPutWord(image + RCY_OFF_TX_THRESHOLD, header.transactionThreshold);
  RcyPutWord(image + RCY_OFF_MEM_THRESHOLD, header.memoryThresholdKB);
  RcyPutWord(image + RCY_OFF_INCLUDE_USER, header.includeUser);
  // Bounds the reads of the identifier and cluster size arrays. A count of zero is written as it
  // is, and RcyDecodeHeader refuses such an image.
  uint32_t files = header.fileCount <= RCY_MAX_FILES ? header.fileCount : RCY_MAX_FILES;
  RcyPutWord(image + RCY_OFF_FILE_COUNT, files);
  for (uint32_t i = 0; i < files; ++i) {
    unsigned char* entry = image + RCY_OFF_FILES + RCY_FILE_ENTRY_SIZE * i;
    RcyPutWord(entry, header.identifiers[i]);
    RcyPutWord(entry + RCY_WORD, header.clusterSizes[i]);
  }
  // With two files the checksum lies two entries behind RCY_OFF_FILES, with one file a single
  // entry behind it. It covers the reserved words too, so anything put into the image after this
  // step would invalidate it.
  int end = HeaderChecksumOffset(files);
  RcyPutWord(image + end, CalcCheckSum(image, static_cast<uint32_t>(end), nullptr));
}

// Fields are stored as they are read, before the checksum is compared, so the header is valid only
// when 0 is returned. After ERR_RCY_VERSION it still holds the version found.
int RcyDecodeHeader(const unsigned char* image, RcyHeader& header) {
  std::memset(&header, 0, sizeof header);
  if (RcyGetWord(image + RCY_OFF_MAGIC) != RCY_MAGIC) return ERR_RCY_INVALID;
  header.version = RcyGetWord(image + RCY_OFF_VERSION);
  if (header.version != RCY_VERSION) return ERR_RCY_VERSION;
  header.created = TbGetStamp(image + RCY_OFF_CREATED);
  header.modified = TbGetStamp(image + RCY_OFF_MODIFIED);
  header.initialKB = RcyGetWord(image + RCY_OFF_INITIAL);
  header.maximumKB = RcyGetWord(image + RCY_OFF_MAXIMUM);
  header.actualKB = RcyGetWord(image + RCY_OFF_ACTUAL);
  header.transactionThreshold = RcyGetWord(image + RCY_OFF_TX_THRESHOLD);
  header.memoryThresholdKB = RcyGetWord(image + RCY_OFF_MEM_THRESHOLD);
  // Only the low 16 bits count: a stored 0x00010001 is read as 1.
  header.includeUser = RcyGetWord(image + RCY_OFF_INCLUDE_USER) & 0xFFFF;
  header.fileCount = RcyGetWord(image + RCY_OFF_FILE_COUNT);
  // The list and its checksum must lie inside the header, and only one or
  // two covered files have a meaning.
  if (header.fileCount < 1 || header.fileCount > RCY_MAX_FILES ||
      HeaderChecksumOffset(header.fileCount) > RCY_HEADER_LIST_LIMIT)
    return ERR_RCY_INVALID;
  for (uint32_t i = 0; i < header.fileCount; ++i) {
    const unsigned char* entry = image + RCY_OFF_FILES + RCY_FILE_ENTRY_SIZE * i;
    header.identifiers[i] = RcyGetWord(entry);
    header.clusterSizes[i] = RcyGetWord(entry + RCY_WORD);
  }
  int end = HeaderChecksumOffset(header.fileCount);
  if (RcyGetWord(image + end) != CalcCheckSum(image, static_cast<uint32_t>(end), nullptr)) return ERR_RCY_INVALID;
  return 0;
}

// The length includes the terminator, so "/a/b" counts as 5. A null directory gives 0 and the same
// error as a path that is too long; in both cases the image is left untouched.
int RcyEncodeLink(const TbStamp& created, const TbStamp& modified, const char* directory,
                  unsigned char* image) {
  size_t length = directory != nullptr ? std::strlen(directory) + 1 : 0;
  if (length == 0 || length > RCY_LINK_MAX_LENGTH) return ERR_RCY_LINK_TOO_LONG;
  std::memset(image, 0, RCY_LINK_SIZE);
  RcyPutWord(image + RCY_LINK_OFF_MAGIC, RCY_LINK_MAGIC);
  RcyPutWord(image + RCY_LINK_OFF_VERSION, RCY_VERSION);
  TbPutStamp(image + RCY_LINK_OFF_CREATED, created);
  TbPutStamp(image + RCY_LINK_OFF_MODIFIED, modified);
  RcyPutWord(image + RCY_LINK_OFF_LENGTH, static_cast<uint32_t>(length));
  std::memcpy(image + RCY_LINK_OFF_PATH, directory, length);
  uint32_t end = RCY_LINK_OFF_PATH + static_cast<uint32_t>(length);
  RcyPutWord(image + end, CalcCheckSum(image, end, nullptr));
  return 0;
}

int RcyDecodeLink(const unsigned char* image, RcyLink& link) {
  std::memset(&link, 0, sizeof link);
  if (RcyGetWord(image + RCY_LINK_OFF_MAGIC) != RCY_LINK_MAGIC) return ERR_RCY_INVALID;
  link.version = RcyGetWord(image + RCY_LINK_OFF_VERSION);
  if (link.version != RCY_VERSION) return ERR_RCY_VERSION;
  uint32_t length = RcyGetWord(image + RCY_LINK_OFF_LENGTH);
  // The length is checked before anything is read behind it.
  if (length == 0 || length > RCY_LINK_MAX_LENGTH) return ERR_RCY_INVALID;
  uint32_t end = RCY_LINK_OFF_PATH + length;
  // A mismatch has its own code here, while RcyDecodeHeader reports it as ERR_RCY_INVALID.
  if (RcyGetWord(image + end) != CalcCheckSum(image, end, nullptr)) return ERR_FT_CHECKSUM;
  // The first zero byte must be the last one counted: with length 5 it has to be at index 4. A
  // path without a terminator or with an earlier zero is refused.
  if (std::memchr(image + RCY_LINK_OFF_PATH, 0, length) != image + end - 1) return ERR_RCY_INVALID;
  link.created = TbGetStamp(image + RCY_LINK_OFF_CREATED);
  link.modified = TbGetStamp(image + RCY_LINK_OFF_MODIFIED);
  // The copy includes the terminator, so link.path is a complete string.
  std::memcpy(link.path, image + RCY_LINK_OFF_PATH, length);
  return 0;
}
