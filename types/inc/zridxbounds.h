// ZrIdxBounds, the index range bounds of the query engine, as far as the
// type library reads and fills them: two owned key images (the index key
// form of the stored images) with their byte lengths, the two inclusive
// flags and the two kind words that the query engine keeps beside them.
// ZrEvalData, the query engine's evaluation data, is only named here.
#ifndef ZRIDXBOUNDS_H
#define ZRIDXBOUNDS_H

#include <cstdint>

class ZrEvalData;

// The longest key image of one bound, in bytes.
const uint32_t ZrINDEX_MAX_KEYLEN = 254;

class ZrIdxBounds {
 public:
  // Empty: no images, lengths 0, flags and kind words 0.
  ZrIdxBounds() = default;
  // Frees both images.
  ~ZrIdxBounds();
  ZrIdxBounds(const ZrIdxBounds&) = delete;
  ZrIdxBounds& operator=(const ZrIdxBounds&) = delete;

  char* lower = nullptr;       // lower bound key image: a heap block (zrport::Allocate), owned
  char* upper = nullptr;       // upper bound key image, likewise
  uint8_t lowerLength = 0;     // bytes of the lower image
  uint8_t upperLength = 0;     // bytes of the upper image
  uint8_t lowerInclusive = 0;  // the query engine's inclusive flags
  uint8_t upperInclusive = 0;
  uint16_t lowerKind = 0;  // the query engine's kind words; 0 until it sets them
  uint16_t upperKind = 0;
};

#endif
