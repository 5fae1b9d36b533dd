// The search key record of the query engine's index seeks and range
// bounds (ZrMimIdxSearchKey): a key ready in the index's stored form, or
// the member values it is to be built from, the format byte of those
// values, the operator word and the boundary kind the optimiser keeps.
// Nothing of it is owned, stored or sent.
#ifndef ZRMIMSEARCHKEY_H
#define ZRMIMSEARCHKEY_H

#include <cstdint>
#include <vector>

// One member value of a key to be built: its basic type, the value and the
// element count.
struct ZrMimIdxSearchValue {
  char type = 0;
  const void* value = nullptr;
  uint32_t count = 1;
};

class ZrMimIdxSearchKey {
 public:
  // Operator word: relation bits, the compare-mode mask (the compare
  // options of a condition, bits 5 to 9 and 12 to 14), prefix and
  // look-ahead search. As a range bound, kEqual makes it inclusive.
  static constexpr uint16_t kEqual = 0x1;
  static constexpr uint16_t kLess = 0x2;
  static constexpr uint16_t kGreater = 0x4;
  static constexpr uint16_t kCompareMask = 0x73E0;
  static constexpr uint16_t kPrefix = 0x400;
  static constexpr uint16_t kLookAhead = 0x800;

  const unsigned char* key = nullptr;  // the ready key (null: build it from the values)
  uint16_t keyLength = 0;
  uint16_t boundaryKind = 5;
  std::vector<ZrMimIdxSearchValue> values;
  uint8_t format = 0;
  uint16_t op = 0;
};

#endif
