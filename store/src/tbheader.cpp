// Reading and writing the physical header of a block file part, field by
// field through the stored-image primitives (little-endian). A header read
// from disk is checked for the format's lengths and terminators before its
// checksum is computed.
#include "tbheader.h"

#include <cstring>

#include "bkserrcodes.h"
#include "zrimage.h"
#include "zrmemfile.h"

namespace {

const unsigned char kLittleEndian = kZrFormatNative;

uint32_t Get32(const unsigned char* at) {
  uint32_t value = 0;
  LongStore(&value, at, kLittleEndian, 1);
  return value;
}

uint16_t Get16(const unsigned char* at) {
  uint16_t value = 0;
  ShortStore(&value, at, kLittleEndian, 1);
  return value;
}

void Put32(unsigned char* at, uint32_t value) { LongStore(at, &value, kLittleEndian, 1); }
void Put16(unsigned char* at, uint16_t value) { ShortStore(at, &value, kLittleEndian, 1); }

// A name field of `length` bytes that ends in its only zero byte.
bool TerminatedAt(const unsigned char* name, uint16_t length) {
  // The first zero must be the last byte, which refuses both a missing terminator and an early
  // one. For length 4, "abc" with its zero passes, but a zero at the second byte fails.
  return length >= 1 && std::memchr(name, 0, length) == name + length - 1;
}

}  // namespace

// The stamp takes seven bytes, the year in the first two and one byte for each other field.
// TbGetStamp reads the same positions, so the two must change together.
void TbPutStamp(unsigned char* at, const TbStamp& stamp) {
  Put16(at, stamp.year);
  at[2] = stamp.month;
  at[3] = stamp.day;
  at[4] = stamp.hour;
  at[5] = stamp.minute;
  at[6] = stamp.second;
}

TbStamp TbGetStamp(const unsigned char* at) {
  return TbStamp{Get16(at), at[2], at[3], at[4], at[5], at[6]};
}

uint32_t TbHeaderArea(uint32_t blockSize) {
  return blockSize > static_cast<uint32_t>(TB_HEADER_AREA) ? blockSize : TB_HEADER_AREA;
}

// A power of two shares no bit with the number below it: 512 & 511 is 0, but 768 & 767 is 512.
// Zero would pass that test too, so only the lower limit can refuse it.
bool TbValidBlockSize(uint32_t blockSize) {
  return blockSize >= TB_MIN_BLOCK_SIZE && blockSize <= TB_MAX_BLOCK_SIZE && (blockSize & (blockSize - 1)) == 0;
}

// The area must have room for the fixed fields, both names and, from version 3, the stamps and
// checksum; areaSize only sets how much is cleared. Names that are too long are refused before the
// area is touched.
int TbEncodeHeader(const TbHeader& header, unsigned char* area, uint32_t areaSize) {
  size_t nameLength = std::strlen(header.name) + 1;
  size_t nextLength = std::strlen(header.nextName) + 1;
  if (header.version >= 2 && nameLength + nextLength > static_cast<size_t>(TB_MAX_NAMES))
    return BKS_NAME_TOO_LONG;
  std::memset(area, 0, areaSize);
  // The old layout has no place for names, block limits or a version, and keeps only the low 16
  // bits of the flags.
  if (header.version < 2) {
    Put16(area + TB_OLD_OFF_FLAGS, static_cast<uint16_t>(header.flags));
    Put32(area + TB_OLD_OFF_BLOCK_SIZE, header.blockSize);
    Put32(area + TB_OLD_OFF_EXTRA, header.headerExtra);
    Put32(area + TB_OLD_OFF_SIGNATURE, header.signature);
    return 0;
  }
  // A zero here is how TbDecodeHeader recognizes this layout; anything else is taken as the flags
  // of an old header.
  Put16(area + TB_OFF_LAYOUT, 0);
  Put32(area + TB_OFF_VERSION, header.version);
  Put32(area + TB_OFF_FLAGS, header.flags);
  Put32(area + TB_OFF_RESERVED, header.reserved);
  Put32(area + TB_OFF_BLOCK_SIZE, header.blockSize);
  Put32(area + TB_OFF_EXTRA, header.headerExtra);
  Put32(area + TB_OFF_SIGNATURE, header.signature);
  Put32(area + TB_OFF_FIRST, header.firstBlock);
  Put32(area + TB_OFF_LAST, header.lastBlock);
  unsigned char* at = area + TB_OFF_NAME_LENGTH;
  // Stored lengths include the terminating zero. Names of 8 and 3 characters are stored as lengths
  // 9 and 4, so the fields after them begin 17 bytes past TB_OFF_NAME_LENGTH.
  Put16(at, static_cast<uint16_t>(nameLength));
  std::memcpy(at + 2, header.name, nameLength);
  at += 2 + nameLength;
  Put16(at, static_cast<uint16_t>(nextLength));
  std::memcpy(at + 2, header.nextName, nextLength);
  at += 2 + nextLength;
  if (header.version >= 3) {
    TbPutStamp(at, header.created);
    TbPutStamp(at + TB_STAMP_SIZE, header.modified);
    at += 2 * TB_STAMP_SIZE;
    // The sum covers everything from the start of the area up to its own position, so it must be
    // written last.
    Put32(at, CalcCheckSum(area, static_cast<uint32_t>(at - area), nullptr));
  }
  return 0;
}

// On an error the header may already be partly filled, so its values count only when 0 is
// returned. Version 2 has no stamps, and they stay zero from the clearing.
int TbDecodeHeader(const unsigned char* area, TbHeader& header) {
  std::memset(&header, 0, sizeof header);
  uint16_t marker = Get16(area + TB_OFF_LAYOUT);
  if (marker != 0) {
    header.version = 0;
    header.flags = marker;
    header.blockSize = Get32(area + TB_OLD_OFF_BLOCK_SIZE);
    header.headerExtra = Get32(area + TB_OLD_OFF_EXTRA);
    header.signature = Get32(area + TB_OLD_OFF_SIGNATURE);
    // An old header stores no block range, so it gets one that starts at block 1 and has no upper
    // limit.
    header.firstBlock = 1;
    header.lastBlock = TB_NO_LIMIT;
    return TbValidBlockSize(header.blockSize) ? 0 : BKS_NOT_BLOCK_FILE;
  }
  header.version = Get32(area + TB_OFF_VERSION);
  header.flags = Get32(area + TB_OFF_FLAGS);
  header.reserved = Get32(area + TB_OFF_RESERVED);
  header.blockSize = Get32(area + TB_OFF_BLOCK_SIZE);
  header.headerExtra = Get32(area + TB_OFF_EXTRA);
  header.signature = Get32(area + TB_OFF_SIGNATURE);
  header.firstBlock = Get32(area + TB_OFF_FIRST);
  header.lastBlock = Get32(area + TB_OFF_LAST);
  if ((header.version != 2 && header.version != 3) || !TbValidBlockSize(header.blockSize))
    return BKS_NOT_BLOCK_FILE;

  // Lengths and terminators are checked before anything relies on them.
  const unsigned char* at = area + TB_OFF_NAME_LENGTH;
  uint16_t nameLength = Get16(at);
  // The upper bound leaves at least one byte for the second name. It also limits how far into the
  // area the next length is read, since that position depends on this value.
  if (nameLength < 1 || nameLength > TB_MAX_NAMES - 1) return BKS_NOT_BLOCK_FILE;
  uint16_t nextLength = Get16(at + 2 + nameLength);
  // The sum is computed as int, so two large 16-bit lengths cannot wrap around to a small total.
  if (nextLength < 1 || nameLength + nextLength > TB_MAX_NAMES) return BKS_NOT_BLOCK_FILE;
  if (!TerminatedAt(at + 2, nameLength) || !TerminatedAt(at + 4 + nameLength, nextLength))
    return BKS_NOT_BLOCK_FILE;
  std::memcpy(header.name, at + 2, nameLength);
  std::memcpy(header.nextName, at + 4 + nameLength, nextLength);
  at += 4 + nameLength + nextLength;
  if (header.version == 3) {
    header.created = TbGetStamp(at);
    header.modified = TbGetStamp(at + TB_STAMP_SIZE);
    at += 2 * TB_STAMP_SIZE;
    // The sum is taken over the same span as in TbEncodeHeader. A mismatch has its own error code,
    // which tells a damaged header from a file of another kind.
    if (CalcCheckSum(area, static_cast<uint32_t>(at - area), nullptr) != Get32(at)) return BKS_HEADER_CHECKSUM;
  }
  return 0;
}
