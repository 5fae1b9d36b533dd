// The extents of the kernel's persistent properties (the persistent locks
// and the check-out properties of a database) and the query that selects
// the properties of one object by their member `obj`.
#ifndef ZRPROPQUERY_H
#define ZRPROPQUERY_H

#include "zrallset.h"
#include "zrgenquery.h"
#include "zrsysclass.h"

class ZrBase;
class ZrOnDemand;

// The extent of the persistent locks (class 65 of ZrPersistentLock).
class ZrPersistentLockAllSet : public ZrAllSet {
 public:
  explicit ZrPersistentLockAllSet(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrPersistentLock*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};

// The extent of the check-out properties (class 63 of ZrCheckOutProperty).
class ZrCheckOutPropertyAllSet : public ZrAllSet {
 public:
  explicit ZrCheckOutPropertyAllSet(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrCheckOutProperty*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
          const ZrWatchSpec* watch);
};

// A query on the persistent properties: `Setobj` appends the condition
// "obj equals" (member 0 of ZrPersistentProperty, comparison 1), so that
// it selects a property of any kind by its object.
class ZrPersistentPropertyQuery : public ZrGenericQuery {
 public:
  ZrPersistentPropertyQuery(ZrBase* base, ZrQueryType type);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int Setobj(const ZrRef& ref);
  int Setobj(const ZrOnDemand& object);
  int Setobj(const ZrObject* object);
};

// The properties in `extent` that belong to `ref`, found through a
// ZrPersistentPropertyQuery: their count, and up to `room` of them in
// `found`, each with one link the caller forgets. 0 or the query's error.
int ZrFindPersistentProperties(ZrAllSet& extent, const ZrRef& ref, ZrPersistentProperty** found, int room,
                               int& count);

#endif
