// The query over the elements of a basic container whose elements are
// on-demand references: the codes it answers and the evaluator it hands the
// class lookups and the bucket's query evaluation to. The kernel provides
// one over the base's dictionary and bucket registry; a process may install
// another in its place.
#ifndef ZRCONTQUERY_H
#define ZRCONTQUERY_H

#include <vector>

#include "zrerrcodes.h"
#include "zrobjid.h"

class ZrBase;
class ZrDerivedList;
class ZrQuery;

#define ERR_ZR_ACTION_ABORTED (-2000)         // a progress callback or a service stop ended the action
#define ERR_ZR_NO_RESULT_CONTAINER (-2140)    // a collection query result set was not found or was incorrect

class ZrContainerQueryEvaluator {
 public:
  virtual ~ZrContainerQueryEvaluator() = default;
  // The class of classId and every class derived from it; from the query's
  // own class instead when it differs and derives from classId. Called
  // under the base's reader lock. Non-zero (Query answers -2999) when the
  // dictionary does not know the class.
  virtual int DerivedClasses(ZrBase* base, ZrQuery* query, const ZrClassId& classId, ZrDerivedList& classes) = 0;
  // The class's bucket evaluates the query over the references: the hits,
  // and a positive warning, a negative failure or 0.
  virtual int Evaluate(ZrBase* base, ZrQuery* query, const ZrClassId& classId, const std::vector<ZrRef>& refs,
                       std::vector<ZrRef>& hits) = 0;
  // 0 when the dictionary resolves the hit's class; -2003 when not.
  virtual int ResolveClass(ZrBase* base, const ZrClassId& classId) = 0;
};

// Installs the process's evaluator (null: the kernel's again); the one
// installed before, null when none was.
ZrContainerQueryEvaluator* ZrSetContainerQueryEvaluator(ZrContainerQueryEvaluator* evaluator);
// The installed evaluator, the kernel's own when none is installed.
ZrContainerQueryEvaluator* ZrGetContainerQueryEvaluator();
// The kernel's evaluator: the classes from the base's dictionary, the
// references checked by the class's bucket from the base's registry.
ZrContainerQueryEvaluator* ZrKernelContainerQueryEvaluator();

#endif
