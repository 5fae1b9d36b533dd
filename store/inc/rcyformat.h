// The bytes of a recovery file and of its link file, field by field. Every
// number is a little-endian 32-bit word unless a size says otherwise; stamps
// are the 7-byte date-time image of the physical header; every checksum is
// the standard CRC-32, a running one continuing over all it has covered.
#ifndef RCYFORMAT_H
#define RCYFORMAT_H

#include <cstdint>
#include <cstring>

#include "tbheader.h"

// ---- Names and kinds.
#define RCY_DATA_FILE_NAME "data0000.rcy"  // recovery file of a database's data files
#define RCY_DICT_FILE_NAME "dict0000.rcy"  // recovery file of a dictionary
const uint32_t RCY_MAGIC = 0xACAC6101u;       // recovery file
const uint32_t RCY_LINK_MAGIC = 0xACAC6102u;  // link file naming the recovery file's directory
const uint32_t RCY_VERSION = 0x6103;          // format version of both

// ---- Pages. The file is written in pages at multiples of RCY_PAGE_SIZE; the
// first page holds the header and the start of the body.
const uint32_t RCY_PAGE_SIZE = 4096;
const uint32_t RCY_HEADER_SIZE = 128;  // the body starts here
const uint32_t RCY_MAX_FILES = 2;      // database files one recovery file covers

// ---- Header (the first RCY_HEADER_SIZE bytes; zero after the last field).
const int RCY_OFF_MAGIC = 0;          // 4: RCY_MAGIC
const int RCY_OFF_VERSION = 4;        // 4: RCY_VERSION
const int RCY_OFF_CREATED = 8;        // 7: creation stamp of the database files
const int RCY_OFF_MODIFIED = 15;      // 7: modification stamp of the database files
const int RCY_OFF_RESERVED1 = 22;     // 4: written as 1, ignored when read
const int RCY_OFF_RESERVED2 = 26;     // 4: written as 0, ignored when read
const int RCY_OFF_INITIAL = 30;       // 4: initial size in KB
const int RCY_OFF_MAXIMUM = 34;       // 4: maximum size in KB, 0 for no limit
const int RCY_OFF_ACTUAL = 38;        // 4: actual size in KB, the size the file was last given
const int RCY_OFF_TX_THRESHOLD = 42;  // 4: transaction threshold of group commit (0: every commit at once)
const int RCY_OFF_MEM_THRESHOLD = 46; // 4: memory threshold of group commit in KB
const int RCY_OFF_INCLUDE_USER = 50;  // 4: include-user-transactions flag, 0 or 1 (low 16 bits read)
const int RCY_OFF_FILE_COUNT = 54;    // 4: N, number of database files covered, 1 or 2
const int RCY_OFF_FILES = 58;         // 8 x N: per file, its identifier (4) and cluster size in bytes (4)
// 58 + 8N, 4: CRC-32 of bytes 0 .. 57 + 8N
const int RCY_FILE_ENTRY_SIZE = 8;
const int RCY_HEADER_LIST_LIMIT = 124;  // the per-file list is read while it stays inside these bytes

// ---- Link file (exactly RCY_LINK_SIZE bytes, zero after the last field).
const int RCY_LINK_SIZE = 4096;
const int RCY_LINK_OFF_MAGIC = 0;     // 4: RCY_LINK_MAGIC
const int RCY_LINK_OFF_VERSION = 4;   // 4: RCY_VERSION
const int RCY_LINK_OFF_CREATED = 8;   // 7: creation stamp of the database files
const int RCY_LINK_OFF_MODIFIED = 15; // 7: modification stamp of the database files
const int RCY_LINK_OFF_LENGTH = 22;   // 4: L, length of the path that follows with its zero byte
const int RCY_LINK_OFF_PATH = 26;     // L: the recovery file's directory, zero-terminated
// 26 + L, 4: CRC-32 of bytes 0 .. 25 + L
const uint32_t RCY_LINK_MAX_LENGTH = 4066;  // L at most: a path of at most 4,065 characters

// ---- Body records: each starts with its tag; fields are words unless said.
const uint32_t RCY_TAG_END = 0x00610001;         // end marker, alone (4 bytes)
const uint32_t RCY_TAG_START = 0x00610002;       // number; N x (identifier, runs R, minimal file size); CRC
const uint32_t RCY_TAG_ONE_PHASE = 0x00610003;   // running CRC of the entry
const uint32_t RCY_TAG_PREPARE = 0x00610004;     // length P (multiple of 4); P bytes; running CRC
const uint32_t RCY_TAG_ABORT = 0x00610005;       // number; CRC of tag and number
const uint32_t RCY_TAG_COMMIT = 0x00610006;      // number; CRC of tag and number
const uint32_t RCY_TAG_CONSISTENCY = 0x00610007; // consistency point number; CRC of tag and number
const uint32_t RCY_TAG_STAMP = 0x00610008;       // old stamp (7); new stamp (7); CRC of the 18 bytes before
const uint32_t RCY_TAG_STAMP_BIT = 0x00610009;   // CRC of the tag
// Redo data follow a start record directly, per covered file with R > 0 in
// header order: R block numbers, R run lengths in blocks, then the runs'
// contents (length x cluster size bytes each).

const uint32_t RCY_WORD = 4;
const uint32_t RCY_STAMP_SIZE = TB_STAMP_SIZE;
const uint32_t RCY_ONE_PHASE_SIZE = 8;
const uint32_t RCY_PREPARE_FIXED = 12;   // tag, length, CRC; the data come between
const uint32_t RCY_NUMBERED_SIZE = 12;   // abort, commit, consistency point
const uint32_t RCY_STAMP_RECORD_SIZE = 22;
const uint32_t RCY_STAMP_BIT_SIZE = 8;

// A transaction start record for `files` covered files: 24 for one, 36 for two.
inline uint32_t RcyStartRecordSize(uint32_t files) { return 12 + 12 * files; }

// The header as values.
struct RcyHeader {
  uint32_t version;
  TbStamp created;
  TbStamp modified;
  uint32_t initialKB;
  uint32_t maximumKB;
  uint32_t actualKB;
  uint32_t transactionThreshold;
  uint32_t memoryThresholdKB;
  uint32_t includeUser;
  uint32_t fileCount;
  uint32_t identifiers[RCY_MAX_FILES];
  uint32_t clusterSizes[RCY_MAX_FILES];
};

// The link file as values; `path` holds at most RCY_LINK_MAX_LENGTH bytes.
struct RcyLink {
  uint32_t version;
  TbStamp created;
  TbStamp modified;
  char path[RCY_LINK_MAX_LENGTH];
};

// A word of the file in the system's own order (least significant byte
// first, the order of the processor), at any address: inline, as an entry
// puts one per run boundary and count.
inline uint32_t RcyGetWord(const unsigned char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline void RcyPutWord(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Writes the header (magic, version 0x6103, the reserved words 1 and 0)
// into `image` (RCY_HEADER_SIZE bytes, zeroed first).
void RcyEncodeHeader(const RcyHeader& header, unsigned char* image);
// Reads a header: -2253 for another magic (the link magic included), a file
// count other than 1 or 2, or a checksum mismatch; -2252 for another version.
int RcyDecodeHeader(const unsigned char* image, RcyHeader& header);
// The magic word of a file's first bytes.
inline uint32_t RcyMagicOf(const unsigned char* image) { return RcyGetWord(image + RCY_OFF_MAGIC); }

// Writes a link file naming `directory` into `image` (RCY_LINK_SIZE bytes,
// zeroed first); -2250 for a path of 4,066 characters or more, with nothing
// written.
int RcyEncodeLink(const TbStamp& created, const TbStamp& modified, const char* directory,
                  unsigned char* image);
// Reads a link file: -2253 for another magic or a length L of 0, above
// 4,066 or without its terminator, -2252 for another version, -2611 for a
// checksum mismatch.
int RcyDecodeLink(const unsigned char* image, RcyLink& link);

#endif
