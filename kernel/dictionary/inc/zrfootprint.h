// Footprints of a transfer between databases: each records an object's
// reference before the transfer (source) and in the destination (target).
// A footprint list lives for one transfer and answers whether an object was
// already transferred; the persistent footprint (system class 99) stores the
// new reference of a moved object in its old database.
#ifndef ZRFOOTPRINT_H
#define ZRFOOTPRINT_H

#include <cstdint>

#include "zrobject.h"
#include "zrobjid.h"
#include "zrvarray.h"

class ZrFootPrint {
 public:
  ZrFootPrint();
  ZrFootPrint(const ZrRef& source, const ZrRef& target);
  ~ZrFootPrint();

  ZrRef source;
  ZrRef target;
};

class ZrFootPrintList : public ZrLList {
 public:
  ZrFootPrintList();
  ~ZrFootPrintList() override;

  // Appends a copy.
  int Append(const ZrFootPrint& footPrint);
  // The footprint at the position, or the list's error.
  int Get(unsigned long position, ZrFootPrint& out);
  // The first footprint whose source is the reference, or the list's error.
  int Get(const ZrRef& source, ZrFootPrint& out);
  // 0 and the position of the first footprint whose source is the reference;
  // the list's error when none matches.
  int FindRef(const ZrRef& source, unsigned long* position = nullptr);

  using ZrLList::Get;
};

// Final: a load tells a foot print from any other object by its exact type.
class ZrPersistentFootPrint final : public ZrObject {
 public:
  ZrPersistentFootPrint();
  ZrPersistentFootPrint(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrPersistentFootPrint() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  ZrRef newRef;
};

#endif
