// The on-disk layout of the block and record store above the physical-file
// layer: the store header in the first data blocks, the record header at the
// start of every record, record kinds, free-space nodes and their root table.
// Numbers are written byte by byte in the file's storage format (BlkFormatOrder).
#ifndef BLKFORMAT_H
#define BLKFORMAT_H

#include <cstdint>

#include "zrimage.h"

class MemFile;

// ---- Storage formats (byte 0 of the store header, chosen at creation).
// Formats 0, 1 and 4 store numbers least significant byte first, format 2
// most significant byte first. Format 0 has the 16-byte record header.
const uint8_t BLK_FORMAT_NATIVE = 0;     // 16-byte record header, little-endian
const uint8_t BLK_FORMAT_LITTLE = 1;     // little-endian (the default)
const uint8_t BLK_FORMAT_SWAPPED = 2;    // byte-swapped (big-endian)
const uint8_t BLK_FORMAT_RAW = 4;        // headers copied as they stand: little-endian here

// The order byte handed to ShortStore and LongStore for a storage format.
inline unsigned char BlkFormatOrder(uint8_t storageFormat) {
  return storageFormat == BLK_FORMAT_SWAPPED ? kZrFormatMsbFirst : kZrFormatNative;
}
// True for the formats above.
bool BlkKnownFormat(uint8_t storageFormat);

// ---- Store header: data blocks 1 .. S (S = max(512, block size) / block
// size), the first max(512, block size) bytes of the data area.
const int BLK_SH_FORMAT = 0;         // 1: storage format
const int BLK_SH_INTERRUPTED = 1;    // 1: nonzero while a maintenance run left the file in an intermediate state
const int BLK_SH_GROWTH = 2;         // 2: growth step in units of 512 bytes (2 .. 0x8000)
const int BLK_SH_VERSION = 4;        // 4: store version, 1 to 7
const int BLK_SH_FORMAT_NUMBER = 8;  // 4: format number, always BLK_FORMAT_NUMBER
const int BLK_SH_DATA_BLOCKS = 12;   // 4: data blocks the file holds (its end, without the store header)
const int BLK_SH_HIGHEST = 16;       // 4: highest block id in use
const int BLK_SH_FREE_BLOCKS = 20;   // 4: number of free blocks
const int BLK_SH_NODE_LENGTH = 24;   // 4: data length of a free-space node: max(512, block size) - record header size
const int BLK_SH_FREE_AREAS = 28;    // 4: version 2 and later: number of free areas
const int BLK_SH_RESERVED = 32;      // 12: version 2 and later: reserved, 0
const int BLK_SH_FSP_KIND = 44;      // 4: version 2 and later: free-space management kind (BLK_FSP_*)
const int BLK_SH_RECODED = 48;       // 4: version 6 and later: last block id re-encoded by a running re-encryption
const int BLK_SH_FLAGS = 52;         // 4: version 7 and later: store flags (BLK_STORE_*)
const int BLK_SH_ROOTS = 224;        // 288: version 2 and later: root table, BLK_ROOT_ENTRIES entries of 4 bytes
const int BLK_SH_V1_ROOTS = 28;      // version 1: root items of 8 bytes (count, head node) from here

const uint32_t BLK_HEADER_AREA = 512;     // the smallest store header
const uint32_t BLK_FORMAT_NUMBER = 500;
const uint32_t BLK_STORE_VERSION = 7;     // the newest store version
const uint32_t BLK_STORE_ENCRYPTED = 0x1; // store flag: the records are encrypted

// Free-space management kinds.
const uint32_t BLK_FSP_V1 = 101;      // version 1: root items from offset 28
const uint32_t BLK_FSP_PLAIN = 103;   // no tail markers, no merge with the preceding area
const uint32_t BLK_FSP_MERGING = 104; // tail markers and merging with both neighbours

// ---- Record header, at the start of a record's first block: 14 bytes, or
// 16 in storage format 0 (the same fields and two zero bytes).
const int BLK_RH_ID = 0;          // 4: own block id; another id than the block's means corrupt
const int BLK_RH_TAIL = 4;        // 4: block id where the rest continues, 0 when it follows the first block
const int BLK_RH_LENGTH = 8;      // 4: data length in bytes; for a free area its blocks x block size
const int BLK_RH_CHECK = 12;      // 1: checksum byte with BLK_KIND_CHECKSUM; else 0, or 1 when compressed
const int BLK_RH_KIND = 13;       // 1: kind and flags (BLK_KIND_*)
const uint32_t BLK_RH_SIZE = 14;
const uint32_t BLK_RH_SIZE_NATIVE = 16;

// Kind byte.
const uint8_t BLK_KIND_FREE = 0x01;         // first block of a free area; tail = the node listing it
const uint8_t BLK_KIND_FREE_TAIL = 0x81;    // last block of a free area of more than one block
const uint8_t BLK_KIND_INTERNAL = 0x02;     // internal record (free-space nodes)
const uint8_t BLK_KIND_USER = 0x04;         // user record
const uint8_t BLK_KIND_HEADER_ONLY = 0x08;  // the first block holds only the header
const uint8_t BLK_KIND_CLASS_1 = 0x10;      // record classes given by the creator
const uint8_t BLK_KIND_CLASS_2 = 0x20;
const uint8_t BLK_KIND_CLASSES = 0x30;
const uint8_t BLK_KIND_CHECKSUM = 0x40;     // byte 12 holds the checksum
const uint8_t BLK_KIND_FREED_HEAD = 0x05;   // a freed first block lying inside a merged free area
const uint8_t BLK_CHECK_COMPRESSED = 1;     // byte 12 without BLK_KIND_CHECKSUM: run-length compressed data

// Fill bytes: behind the data of a new record 'A' + (id mod 16), of an
// updated one 'a' + (id mod 16); behind the header of a free area '_'.
const unsigned char BLK_FILL_FREE = '_';
inline unsigned char BlkFillNew(uint32_t id) { return static_cast<unsigned char>('A' + id % 16); }
inline unsigned char BlkFillUpdate(uint32_t id) { return static_cast<unsigned char>('a' + id % 16); }

// A record header in memory.
struct rechead {
  uint32_t id;
  uint32_t tail;
  uint32_t length;
  uint8_t check;
  uint8_t kind;
};

uint32_t BlkRecordHeaderSize(uint8_t storageFormat);
// The header into the first BlkRecordHeaderSize bytes of `image`, and back.
void BlkPutRecordHeader(unsigned char* image, const rechead& head, uint8_t storageFormat);
void BlkGetRecordHeader(const unsigned char* image, rechead& head, uint8_t storageFormat);

// ---- Free-space node: an internal record of max(512, block size) bytes.
// After the record header (offsets from the end of the record header):
const int BLK_NODE_COUNT = 0;     // 4: entries in use
const int BLK_NODE_NEXT = 4;      // 4: next node of the same list, 0 at the end
const int BLK_NODE_ENTRIES = 8;   // fixed lists: 4-byte block ids; variable lists: pairs (size in blocks, block id)
// Entries a node holds: (max(512, block size) - header size) / 4 - 2 block ids,
// or / 8 - 1 pairs; the rest of the node is zero.
uint32_t BlkFixedCapacity(uint32_t blockSize, uint32_t recHdSize);
uint32_t BlkVariableCapacity(uint32_t blockSize, uint32_t recHdSize);

// ---- Root table (versions 2 to 7).
const int BLK_ROOT_ENTRIES = 72;
const int BLK_ROOT_SPARE = 0;        // top of the stack of spare nodes
const int BLK_ROOT_FIXED = 1;        // 1 .. 63: head node of the list of areas of exactly that size
const uint32_t BLK_FIXED_LIMIT = 63;
const int BLK_ROOT_CLASSES = 64;     // 64 .. 69: class index node of variable class 0 .. 5
const int BLK_VARIABLE_CLASSES = 6;

// A class index node is a fixed-layout node whose entry e is the head node of
// sub-list e of the class (0 when empty) and whose count is the number of
// non-empty sub-lists.
struct BlkVariableClass {
  uint32_t from;      // smallest size of the class, in blocks
  uint32_t width;     // sizes per sub-list
  uint32_t subLists;
};
extern const BlkVariableClass kBlkVariableClasses[BLK_VARIABLE_CLASSES];
// The class and sub-list of a size of at least 64 blocks.
void BlkVariableSlot(uint32_t blocks, uint32_t& cls, uint32_t& subList);

// Version 1: items for sizes 1 .. L, L = (max(512, block size) - 28) / 8 - 2,
// and one last item for all larger sizes, whose nodes hold pairs.
const int BLK_V1_ITEM_SIZE = 8;      // 4: areas listed (0 when empty), 4: head node
uint32_t BlkV1FixedLimit(uint32_t blockSize);

// ---- Record checksum: the most significant byte of the CRC-32 of the data.
uint8_t ZrChecksum(const unsigned char* bytes, uint32_t length);
uint8_t ZrChecksum(const MemFile& file, uint32_t length, uint32_t offset);

#endif
