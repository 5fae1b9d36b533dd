// The query over the elements of a basic container whose elements are
// on-demand references: the codes it answers and the evaluator it hands the
// class lookups and the bucket's query evaluation to. The process installs
// one evaluator; the query engine and the buckets provide it.
#ifndef ZRCONTQUERY_H
#define ZRCONTQUERY_H

#include <vector>

#include "zrerrcodes.h"
#include "zrobjid.h"

class ZrBase;
class ZrQuery;

#define ERR_ZR_ACTION_ABORTED (-2000)         // a progress callback or a service stop ended the action
#define ERR_ZR_NO_RESULT_CONTAINER (-2140)    // a collection query result set was not found or was incorrect

class ZrContainerQueryEvaluator {
 public:
  virtual ~ZrContainerQueryEvaluator() = default;
  // The class of classId and every class derived from it; from the query's
  // own class instead when it differs and derives from classId. Called
  // under the base's reader lock. -2999 when the dictionary does not know
  // the class.
  virtual int DerivedClasses(ZrBase* base, ZrQuery* query, const ZrClassId& classId,
                             std::vector<ZrClassId>& classes) = 0;
  // The class's bucket evaluates the query over the references: the hits,
  // and a positive warning, a negative failure or 0.
  virtual int Evaluate(ZrBase* base, ZrQuery* query, const ZrClassId& classId, const std::vector<ZrRef>& refs,
                       std::vector<ZrRef>& hits) = 0;
  // 0 when the dictionary resolves the hit's class; -2003 when not.
  virtual int ResolveClass(ZrBase* base, const ZrClassId& classId) = 0;
};

// The process's evaluator (none at start: Query answers -2999); the previous
// one.
ZrContainerQueryEvaluator* ZrSetContainerQueryEvaluator(ZrContainerQueryEvaluator* evaluator);
// The installed evaluator, null when none.
ZrContainerQueryEvaluator* ZrGetContainerQueryEvaluator();

#endif
