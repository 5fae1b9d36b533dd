// The in-memory layout of the object identity values: object identifier,
// class identifier and reference. Libraries below the value types (the hash
// table's surrogate keys) read these fields; the value classes keep exactly
// this layout by deriving from these records.
#ifndef ZRIDLAYOUT_H
#define ZRIDLAYOUT_H

#include <cstddef>
#include <cstdint>

// Object identifier: a base word and the 48-bit surrogate high:low.
struct ZrObjIdLayout {
  uint32_t base;  // carried along; no part of equality, order or hash
  uint32_t low;   // low 32 bits of the surrogate
  uint16_t high;  // high 16 bits of the surrogate
};

// Class identifier: class number and version; (0xffff, 0xffff) is unset.
struct ZrClassIdLayout {
  uint16_t number;
  uint16_t version;
};

// Persistent reference: identifier, database number (0xffff none), class.
struct ZrRefLayout {
  ZrObjIdLayout id;
  uint16_t database;
  ZrClassIdLayout classId;
};

static_assert(sizeof(ZrObjIdLayout) == 12, "object identifier takes 12 bytes in memory");
static_assert(sizeof(ZrClassIdLayout) == 4, "class identifier takes 4 bytes in memory");
static_assert(offsetof(ZrRefLayout, database) == 12, "database follows the identifier");
static_assert(offsetof(ZrRefLayout, classId) == 14, "class identifier follows the database");
static_assert(sizeof(ZrRefLayout) == 20, "reference takes 20 bytes in memory");

#endif
