// What the query entries of the sets share: progress and cancellation
// through the base's exception hub, the warnings of skipped objects, and
// the query of a list of references through the class's bucket.
#ifndef ZRSETQUERY_H
#define ZRSETQUERY_H

#include <cstdint>

#include "zrobjid.h"
#include "zrobjset.h"

class ZrBase;
class ZrExcept;
class ZrExcMgr;
class ZrLList;
class ZrLockSpec;
class ZrQuery;
class ZrTransactionResource;
class ZrWatchSpec;

// Progress through the base's exception object (its callback hub when the
// base has none); each answers -2000 when the application cancels or the
// service has stopped, else 0.
class ZrSetQueryProgress {
 public:
  explicit ZrSetQueryProgress(ZrBase* base);
  int Starting();
  int Pending(short percent);
  int Terminated();

 private:
  ZrExcept* except_;
  ZrExcMgr* hub_;
};

// The warning a skipped object of a delivery leaves: 2310 access denied,
// 2041 locked, 2017 gone; 0 for other failures (ignored).
int ZrSetQuerySkipWarning(int error);

// Runs `query` over the objects `source` names through the bucket of
// `classId` (narrowed to `queryClass` when derived from it) and appends
// the references that match to `found`. -2005 (nothing) counts as 0.
int ZrSetSubQuery(ZrBase* base, ZrTransactionResource* resource, ZrLList& source, const ZrClassId& classId,
                  ZrQuery* query, const ZrClassId& queryClass, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                  ZrLList& found);

// The temporary source of a query whose result set cannot be reduced in
// place: a set of loaded objects that remembers the result set's class
// and element class.
class ZrGenObjectSet : public ZrObjectSet {
 public:
  ZrGenObjectSet(const ZrClassId& classId, const ZrClassId& elementClassId, ZrAccessMethod method, ZrSetType type,
                 ZrBase* base, int expectedSize)
      : ZrObjectSet(method, type, base, expectedSize, nullptr), classId_(classId), elementClassId_(elementClassId) {}
  virtual const ZrClassId& GetClassId() const { return classId_; }
  virtual const ZrClassId& GetElementClassId() const { return elementClassId_; }

 private:
  ZrClassId classId_;
  ZrClassId elementClassId_;
};

#endif
