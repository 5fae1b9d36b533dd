// The byte layout of the node records of an index file: one record per
// node, the block file's record header followed by the node image. Every
// 16- and 32-bit number of an image is stored under the file's byte-order
// code (2: most significant byte first, else least significant first); keys
// and data values are copied as bytes. A node is always read and written
// whole: record-header length plus node size.
#ifndef XNODEFORMAT_H
#define XNODEFORMAT_H

#include <cstdint>
#include <cstring>

#include "zrimage.h"

// ---- Index node image (IndObj, IndDupObj), node size bytes.
const int XN_TREE_ID = 0;   // 2: tree id
const int XN_KIND = 2;      // 1: kind byte, 0 leaf, 1..254 inner node of that level
const int XN_USED = 3;      // 2: used bytes from offset 0 (header, leading pointer, entries)
const int XN_COUNT = 5;     // 2: entry count; in an inner node the leading pointer is entry 0
const int XN_PREV = 7;      // 4: leaves only: block id of the previous leaf (0: none)
const int XN_NEXT = 11;     // 4: leaves only: block id of the next leaf (0: none)
const int XN_INNER_HEADER = 7;   // header length of an inner node
const int XN_LEAF_HEADER = 15;   // header length of a leaf
const int XN_LEADING = 7;        // 4: inner nodes: the leading pointer (entry 0, no key)
const int XN_INNER_ENTRIES = 11; // inner entry i >= 1 at 11 + (i - 1) x (key length + 4): key, u32 child
// Leaf entry i at 15 + i x (key length + leaf data width): key, leaf data.

// One 16- or 32-bit number of an image under the format byte `order`
// (XByteOrder's), read in line as ShortStore and LongStore read one: the
// read of a node's header fields and child pointers on every search.
inline uint16_t XImageShort(const unsigned char* at, unsigned char order) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return (order & kZrFormatIntOrderMask) == kZrFormatMsbFirst ? __builtin_bswap16(value) : value;
}
inline uint32_t XImageLong(const unsigned char* at, unsigned char order) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return (order & kZrFormatIntOrderMask) == kZrFormatMsbFirst ? __builtin_bswap32(value) : value;
}
// The same numbers written in line as ShortStore and LongStore write one:
// the header fields a node's every write-back stores.
inline void XPutImageShort(unsigned char* at, uint16_t value, unsigned char order) {
  if ((order & kZrFormatIntOrderMask) == kZrFormatMsbFirst) value = __builtin_bswap16(value);
  std::memcpy(at, &value, sizeof value);
}
inline void XPutImageLong(unsigned char* at, uint32_t value, unsigned char order) {
  if ((order & kZrFormatIntOrderMask) == kZrFormatMsbFirst) value = __builtin_bswap32(value);
  std::memcpy(at, &value, sizeof value);
}

// ---- Kind byte values.
const uint8_t XN_KIND_LEAF = 0;
const uint8_t XN_KIND_DUP = 255;  // duplicate list node

// ---- Leaf data of a tree with duplicates: the first byte is the marker.
const uint8_t XN_MARK_INLINE = 0;     // the key's only data value follows (data length bytes)
const uint8_t XN_MARK_DUP_LIST = 1;   // u32 block id of the first node of the duplicate list
const uint8_t XN_MARK_DUP_TREE = 2;   // u32 block id of the root of the duplicate tree

// ---- Duplicate list node image (DupNode), duplicate node size bytes.
// Note the link order: next before previous, unlike an index leaf.
const int XD_TREE_ID = 0;   // 2: tree id
const int XD_KIND = 2;      // 1: kind byte, always 255
const int XD_NEXT = 3;      // 4: block id of the next node of the list (0: none)
const int XD_PREV = 7;      // 4: block id of the previous node of the list (0: none)
const int XD_COUNT = 11;    // 2: value count
const int XD_HEADER = 13;   // the values: count x data length, in duplicate order

// ---- Fill of a new image.
const unsigned char XN_FILL = 0x50;   // new index node
const unsigned char XD_FILL = 0x00;   // new duplicate list node

// The key length of the inner nodes of a duplicate tree, whose keys are data values.
const uint8_t XN_DUP_TREE_KEY_LENGTH = 14;

// The width of the data part of a leaf entry: the data length, plus one
// marker byte with duplicates; below 4 raised to 6.
inline uint8_t XLeafDataWidth(uint8_t dataLength, bool duplicates) {
  unsigned width = dataLength + (duplicates ? 1u : 0u);
  return static_cast<uint8_t>(width < 4 ? 6 : width);
}

// The values a duplicate list node holds.
inline uint32_t XDupCapacity(uint16_t dupNodeSize, uint8_t dataLength) {
  return dataLength == 0 || dupNodeSize < XD_HEADER ? 0 : (dupNodeSize - XD_HEADER) / dataLength;
}

// A walk along the leaf links of an index tree or the links of a duplicate
// list refuses a link back to a node it passed, which a damaged file can
// hold: the node reached after 1, 2, 4, ... further steps is kept, and the
// walk has closed on itself when it comes to the kept node again (found
// within about twice the loop's length). Costs one compare per step.
class XChainGuard {
 public:
  explicit XChainGuard(uint32_t start) : kept_(start) {}
  // Whether the step to `id` leads back into the part walked.
  bool Passed(uint32_t id) {
    if (id == kept_) return true;
    if (++steps_ == span_) {
      kept_ = id;
      span_ <<= 1;
      steps_ = 0;
    }
    return false;
  }

 private:
  uint32_t kept_;
  uint64_t span_ = 1, steps_ = 0;
};

// The order argument of ShortStore/LongStore for a byte-order code.
inline unsigned char XByteOrder(uint8_t code) { return code == 2 ? 2 : 1; }

#endif
