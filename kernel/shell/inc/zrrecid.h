// Record identifiers of corrupted records: what the database check found
// about one damaged record (its size value, the kind of damage, the nominal
// reference of the object and the 32-bit stamp by which a repair session
// names the record), and the list in which they are handed out. The list
// holds the identifiers themselves in elements of 32 bytes.
#ifndef ZRRECID_H
#define ZRRECID_H

#include <cstdint>
#include <type_traits>

#include "zrobjid.h"
#include "zrvarray.h"

// Damage kinds that a repair tells apart.
const int16_t ZR_RECID_CHECKSUM = -1;  // the record's checksum does not match
const int16_t ZR_RECID_BUFFER = -2;    // the object's buffer cannot be read

class ZrRecordIdentifier {
 public:
  uint32_t size = 0;   // the record's size value
  int16_t kind = 0;    // the damage kind
  ZrRef ref;           // the object the record should hold
  uint32_t stamp = 0;  // the record identifier of the repair calls
};

class ZrRecordIdentifierList : public ZrLList {
 public:
  static const uint16_t kElementSize = 32;

  ZrRecordIdentifierList() : ZrLList(kElementSize) {}

  // Appends a copy of the identifier; the list's error when it cannot grow.
  int Append(const ZrRecordIdentifier& id) { return Insert(GetCount(), &id); }
  // The identifier at the index; null behind the count.
  const ZrRecordIdentifier* At(uint32_t index) {
    return static_cast<const ZrRecordIdentifier*>(Element(index));
  }
  // Appends the records a repair session listed (each with its size, kind,
  // ref and record number); the list's error when it cannot grow.
  template <class Found>
  int AppendFound(const Found& found) {
    for (const auto& entry : found) {
      ZrRecordIdentifier id;
      id.size = entry.size;
      id.kind = entry.kind;
      id.ref = entry.ref;
      id.stamp = entry.record;
      const int appended = Append(id);
      if (appended < 0) return appended;
    }
    return 0;
  }
};

// The list copies whole elements in and out.
static_assert(sizeof(ZrRecordIdentifier) == ZrRecordIdentifierList::kElementSize,
              "a record identifier fills its list element");
static_assert(std::is_trivially_copyable<ZrRecordIdentifier>::value, "record identifiers are copied as bytes");

#endif
