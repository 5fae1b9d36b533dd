// The byte layout of the two records that describe the trees of an index
// file: the file header record (the block file's first record: where the
// dictionary is, per-tree generations, statistics and recount flags) and the
// index dictionary record (one entry per tree). Every number is stored under
// the file's byte-order code; member descriptors are four plain bytes.
// Offsets count from the start of the record's data, after the block file's
// record header.
#ifndef XDICTFORMAT_H
#define XDICTFORMAT_H

#include <cstdint>

// ---- File header record. Files of format 1536 and above start with the
// format number twice; older files (format 0) lack these 8 bytes, and every
// offset below then moves down by XH_FORMAT_BYTES.
const int XH_FORMAT = 0;          // 4: format number (new format only)
const int XH_FORMAT_AGAIN = 4;    // 4: format number again (new format only)
const int XH_FORMAT_BYTES = 8;
const uint32_t XH_NEW_FORMAT = 1536;  // the lowest format with the format words
// After the format words (or at 0 in the old format):
const int XH_DICTIONARY = 0;      // 4: block id of the index dictionary record
const int XH_DICT_LENGTH = 4;     // 2: data length of the dictionary (0 above 0xFFFF)
const int XH_DICT_CHANGES = 6;    // 2: change count of the dictionary
const int XH_RESERVED = 8;        // 2: reserved, kept as read
const int XH_TREE_COUNT = 10;     // 2: tree entries that follow
const int XH_TREES = 12;          // the tree entries, back to back
// Tree entry, new format (17 bytes):
const int XH_N_TREE_ID = 0;       // 2: tree id
const int XH_N_GENERATION = 2;    // 2: generation
const int XH_N_ENTRIES = 4;       // 4: entry count (key/value pairs)
const int XH_N_DUP_VALUES = 8;    // 4: values held in duplicate lists or trees
const int XH_N_DUP_KEYS = 12;     // 4: keys with duplicates
const int XH_N_RECOUNT = 16;      // 1: nonzero: the counts are not trusted, recount at open
const int XH_N_ENTRY = 17;
// Tree entry, old format (9 bytes; the duplicate counts read 0):
const int XH_O_TREE_ID = 0;       // 2: tree id
const int XH_O_ENTRIES = 2;       // 4: entry count
const int XH_O_GENERATION = 6;    // 2: generation
const int XH_O_RECOUNT = 8;       // 1: recount flag
const int XH_O_ENTRY = 9;

// ---- Index dictionary record.
const int XI_COUNT = 0;           // 2: entry count
const int XI_NEXT_ID = 2;         // 2: lowest id to try for the next tree (1 in a new dictionary)
const int XI_ENTRIES = 4;         // the entries, back to back
// Dictionary entry (50 + 4 x member count bytes):
const int XDE_LENGTH = 0;          // 2: entry length
const int XDE_TREE_ID = 2;         // 2: tree id
const int XDE_NODE_SIZE = 4;       // 2: node size
const int XDE_DUP_NODE_SIZE = 6;   // 2: duplicate node size
const int XDE_MEMBERS = 8;         // 2: member descriptor count
const int XDE_ROOT = 10;           // 4: root block id
const int XDE_RESERVED = 14;       // 4: reserved, written 0 in a new entry, kept as read
const int XDE_NAME = 18;           // 30: tree name, NUL-padded; 29 characters significant
const int XDE_NAME_BYTES = 30;
const int XDE_FLAGS = 48;          // 1: tree flags (bit 2 duplicates, bit 3 equal values)
const int XDE_DATA_LENGTH = 49;    // 1: data length
const int XDE_DESCRIPTORS = 50;    // 4 x count: member descriptors
// Member descriptor (4 bytes, whatever the byte-order code):
const int XM_TYPE = 0;            // 1: basic type; bit 7: header of a compound key
const int XM_WIDTH = 1;           // 1: width in the key
const int XM_FLAGS = 2;           // 1: flags; a header's: descriptors it governs, itself included
const int XM_PARAMETER = 3;       // 1: parameter of the compare routine
const int XM_SIZE = 4;

const uint32_t XI_MAX_ENTRIES = 0xFFFF;
const int XI_NAME_SIGNIFICANT = 29;

inline uint32_t XEntryLength(uint32_t members) { return XDE_DESCRIPTORS + XM_SIZE * members; }
inline uint32_t XHeaderLength(uint32_t format, uint32_t trees) {
  return format >= XH_NEW_FORMAT ? XH_FORMAT_BYTES + XH_TREES + XH_N_ENTRY * trees : XH_TREES + XH_O_ENTRY * trees;
}

#endif
