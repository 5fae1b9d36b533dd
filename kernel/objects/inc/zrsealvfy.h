// Entries of a seal verification: the object, the seal the caller expects
// it to carry and the flags of the check, and the list of such entries
// that a batch verifies at once. The list holds the entries themselves.
#ifndef ZRSEALVFY_H
#define ZRSEALVFY_H

#include <cstdint>
#include <type_traits>

#include "zrobjid.h"
#include "zrseal.h"
#include "zrvarray.h"

class ZrSealVerifyData {
 public:
  ZrRef ref;
  ZrSeal seal;
  uint16_t flags = 0;  // how the object is fetched for the check
};

class ZrSealVerifyDataList : public ZrLList {
 public:
  ZrSealVerifyDataList() : ZrLList(sizeof(ZrSealVerifyData)) {}

  // Appends a copy of the entry; the list's error when it cannot grow.
  int Append(const ZrSealVerifyData& entry) { return Insert(GetCount(), &entry); }
  // The entry at the index; null behind the count.
  const ZrSealVerifyData* At(uint32_t index) { return static_cast<const ZrSealVerifyData*>(Element(index)); }
};

static_assert(std::is_trivially_copyable<ZrSealVerifyData>::value, "entries are copied as bytes");

#endif
