// The physical header at offset 0 of every part of a block file, field by
// field. Numbers are little-endian; the header area is max(512, block size)
// bytes, zero beyond the last field. Versions 2 and 3 use the layout below,
// versions 0 and 1 the old layout after it.
#ifndef TBHEADER_H
#define TBHEADER_H

#include <cstdint>

// ---- Layout of header versions 2 and 3. The names have variable lengths:
// L1 is the length of the own name, L2 of the next part's name (each with
// its terminating zero), and P = 38 + L1 + L2.
const int TB_OFF_LAYOUT = 0;        // 2: layout marker, 0 (nonzero: the old layout)
const int TB_OFF_VERSION = 2;       // 4: header version, 2 or 3
const int TB_OFF_FLAGS = 6;         // 4: flags (TB_FLAG_*)
const int TB_OFF_RESERVED = 10;     // 4: reserved, 0
const int TB_OFF_BLOCK_SIZE = 14;   // 4: block size in bytes
const int TB_OFF_EXTRA = 18;        // 4: header extra, max(512, block size) - block size
const int TB_OFF_SIGNATURE = 22;    // 4: TB_SIGNATURE when TB_FLAG_SIGNATURE is set, else 0
const int TB_OFF_FIRST = 26;        // 4: first block number held by this part
const int TB_OFF_LAST = 30;         // 4: last block number held, TB_NO_LIMIT for none
const int TB_OFF_NAME_LENGTH = 34;  // 2: L1, own base name's length with its zero
const int TB_OFF_NAME = 36;         // L1: base name of this physical file, zero-terminated
// 36+L1, 2: L2, next part's base name's length with its zero (1: no next part)
// 38+L1, L2: base name of the next part, empty for the last part
// P, 7: version 3 only: creation stamp (TB_STAMP_SIZE)
// P+7, 7: version 3 only: modification stamp
// P+14, 4: version 3 only: CRC-32 of bytes 0 .. P+13
const int TB_FIXED_SIZE = 38;         // bytes before the stamps, without the names
const int TB_STAMP_SIZE = 7;          // year (16 bits), month, day, hour, minute, second
const int TB_CHECKSUM_SIZE = 4;
const int TB_MAX_NAMES = 256;         // L1 + L2 at most

// ---- Old layout (header versions 0 and 1).
const int TB_OLD_OFF_FLAGS = 0;       // 2: flags, nonzero
const int TB_OLD_OFF_BLOCK_SIZE = 2;  // 4: block size
const int TB_OLD_OFF_EXTRA = 6;       // 4: header extra
const int TB_OLD_OFF_SIGNATURE = 10;  // 4: signature or 0
const int TB_OLD_SIZE = 14;

// The smallest header area, and the part of it every reader reads.
const int TB_HEADER_AREA = 512;

const uint32_t TB_SIGNATURE = 0xD8CFCDDCu;
const uint32_t TB_NO_LIMIT = 0xFFFFFFFFu;
const uint32_t TB_MIN_BLOCK_SIZE = 2;
const uint32_t TB_MAX_BLOCK_SIZE = 32768;

// ---- Header flags. Other bits come from the creator and are carried.
const uint32_t TB_FLAG_WRITTEN = 0x00000001;       // set on every header written
const uint32_t TB_FLAG_BLOCK_FILE = 0x00000008;    // block-file kind; the block store sets it
const uint32_t TB_FLAG_SIGNATURE = 0x00000040;     // the header carries the signature
const uint32_t TB_FLAG_RECOVERY = 0x00001000;      // recovery enabled (kept in part 0)
const uint32_t TB_FLAG_VERSION2 = 0x00002000;      // header of version 2 or later
const uint32_t TB_FLAG_CONTINUATION = 0x00004000;  // not the first part
const uint32_t TB_FLAG_FIRST_PART = 0x00008000;    // first part of a file of version 2 or later
const uint32_t TB_FLAG_SINGLE_FILE = 0x00200000;   // one-file database covered by its recovery file
const uint32_t TB_FLAG_COMPLETE = 0x01000000;      // control-complete marker
// Bits not handed to the opener, and bits that parts may differ in.
const uint32_t TB_FLAGS_HIDDEN = 0x0000F001;

// A time stamp as the header stores it; all zero is empty.
struct TbStamp {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;

  bool IsEmpty() const { return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0; }
  bool operator==(const TbStamp& other) const {
    return year == other.year && month == other.month && day == other.day && hour == other.hour &&
           minute == other.minute && second == other.second;
  }
};

// A header in memory. An old-layout header is held as version 0 with
// reserved 0, first block 1 and last block TB_NO_LIMIT; a version 2 header
// with empty stamps.
struct TbHeader {
  uint32_t version;
  uint32_t flags;
  uint32_t reserved;
  uint32_t blockSize;
  uint32_t headerExtra;
  uint32_t signature;
  uint32_t firstBlock;
  uint32_t lastBlock;
  char name[TB_MAX_NAMES];      // own base name
  char nextName[TB_MAX_NAMES];  // next part's base name, empty for the last
  TbStamp created;
  TbStamp modified;
};

// The 7-byte stamp image (TB_STAMP_SIZE) that every format of the library
// stores: year (16 bits, little-endian), month, day, hour, minute, second.
void TbPutStamp(unsigned char* at, const TbStamp& stamp);
TbStamp TbGetStamp(const unsigned char* at);

// Size of the header area for a block size: max(512, block size).
uint32_t TbHeaderArea(uint32_t blockSize);
// A block size of the format: a power of two from 2 to 32,768.
bool TbValidBlockSize(uint32_t blockSize);

// Writes `header` into `area` (TbHeaderArea bytes, zeroed here first);
// -311 when the names are too long, with nothing written.
int TbEncodeHeader(const TbHeader& header, unsigned char* area, uint32_t areaSize);
// Reads a header from the first TB_HEADER_AREA bytes of a part: -317 when the
// name lengths, the names' terminators or the block size are not of the
// format, -336 when the checksum of a version 3 header does not match.
int TbDecodeHeader(const unsigned char* area, TbHeader& header);

#endif
