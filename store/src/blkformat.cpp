// The byte images of the block store's layout: record headers in each storage
// format, node capacities, the variable size classes and the record checksum.
// Numbers go through the stored-image primitives in the format's byte order.
#include "blkformat.h"

#include <cstring>

#include "zrimage.h"
#include "zrmemfile.h"

// Ascending, and each class ends where the next begins: 64 + 4 * 48 = 256, 256 + 16 * 48 = 1024.
// The last one spans 64 * 2^26 = 2^32 blocks, so no 32-bit count lies beyond it.
const BlkVariableClass kBlkVariableClasses[BLK_VARIABLE_CLASSES] = {
    {64, 4, 48},       {256, 16, 48},      {1024, 64, 48},
    {4096, 256, 48},   {16384, 1024, 48},  {65536, 1u << 26, 64},
};

bool BlkKnownFormat(uint8_t storageFormat) {
  return storageFormat == BLK_FORMAT_NATIVE || storageFormat == BLK_FORMAT_LITTLE ||
         storageFormat == BLK_FORMAT_SWAPPED || storageFormat == BLK_FORMAT_RAW;
}

uint32_t BlkRecordHeaderSize(uint8_t storageFormat) {
  return storageFormat == BLK_FORMAT_NATIVE ? BLK_RH_SIZE_NATIVE : BLK_RH_SIZE;
}

void BlkPutRecordHeader(unsigned char* image, const rechead& head, uint8_t storageFormat) {
  unsigned char order = BlkFormatOrder(storageFormat);
  if (order == kZrFormatNative) {
    // The native order's words are put as they stand, as LongStore does.
    std::memcpy(image + BLK_RH_ID, &head.id, sizeof head.id);
    std::memcpy(image + BLK_RH_TAIL, &head.tail, sizeof head.tail);
    std::memcpy(image + BLK_RH_LENGTH, &head.length, sizeof head.length);
  } else {
    LongStore(image + BLK_RH_ID, &head.id, order, 1);
    LongStore(image + BLK_RH_TAIL, &head.tail, order, 1);
    LongStore(image + BLK_RH_LENGTH, &head.length, order, 1);
  }
  image[BLK_RH_CHECK] = head.check;
  image[BLK_RH_KIND] = head.kind;
  if (storageFormat == BLK_FORMAT_NATIVE) image[14] = image[15] = 0;
}

void BlkGetRecordHeader(const unsigned char* image, rechead& head, uint8_t storageFormat) {
  unsigned char order = BlkFormatOrder(storageFormat);
  if (order == kZrFormatNative) {
    // The native order's words are taken as they stand, as LongStore does.
    std::memcpy(&head.id, image + BLK_RH_ID, sizeof head.id);
    std::memcpy(&head.tail, image + BLK_RH_TAIL, sizeof head.tail);
    std::memcpy(&head.length, image + BLK_RH_LENGTH, sizeof head.length);
  } else {
    LongStore(&head.id, image + BLK_RH_ID, order, 1);
    LongStore(&head.tail, image + BLK_RH_TAIL, order, 1);
    LongStore(&head.length, image + BLK_RH_LENGTH, order, 1);
  }
  head.check = image[BLK_RH_CHECK];
  head.kind = image[BLK_RH_KIND];
}

namespace {

uint32_t NodeData(uint32_t blockSize, uint32_t recHdSize) {
  uint32_t area = blockSize > BLK_HEADER_AREA ? blockSize : BLK_HEADER_AREA;
  return area - recHdSize;
}

}  // namespace

// A data area of 496 bytes gives 496 / 4 - 2 = 122 here and 496 / 8 - 1 = 61 in
// BlkVariableCapacity.
uint32_t BlkFixedCapacity(uint32_t blockSize, uint32_t recHdSize) {
  return NodeData(blockSize, recHdSize) / 4 - 2;
}

uint32_t BlkVariableCapacity(uint32_t blockSize, uint32_t recHdSize) {
  return NodeData(blockSize, recHdSize) / 8 - 1;
}

// Needs at least 64 blocks, because the subtraction below is unsigned. 300 blocks fall in class 1,
// sub-list (300 - 256) / 16 = 2.
void BlkVariableSlot(uint32_t blocks, uint32_t& cls, uint32_t& subList) {
  cls = 0;
  while (cls + 1 < BLK_VARIABLE_CLASSES && kBlkVariableClasses[cls + 1].from <= blocks) ++cls;
  const BlkVariableClass& c = kBlkVariableClasses[cls];
  subList = (blocks - c.from) / c.width;
  if (subList >= c.subLists) subList = c.subLists - 1;
}

uint32_t BlkV1FixedLimit(uint32_t blockSize) {
  uint32_t area = blockSize > BLK_HEADER_AREA ? blockSize : BLK_HEADER_AREA;
  return (area - BLK_SH_V1_ROOTS) / BLK_V1_ITEM_SIZE - 2;
}

uint8_t ZrChecksum(const unsigned char* bytes, uint32_t length) {
  return static_cast<uint8_t>(CalcCheckSum(bytes, length, nullptr) >> 24);
}

// Length comes before offset here, but CheckSum takes the offset first.
uint8_t ZrChecksum(const MemFile& file, uint32_t length, uint32_t offset) {
  return static_cast<uint8_t>(file.CheckSum(offset, length, nullptr) >> 24);
}
