// The kernel's evaluator of the query over a basic container's on-demand
// references: the classes in scope come from the base's dictionary, and the
// bucket of the queried class checks the collected references as an
// on-demand set's query has them checked.
#include <vector>

#include "zrbase.h"
#include "zrcontquery.h"
#include "zrmetatype.h"
#include "zrqbucketops.h"
#include "zrqrecords.h"
#include "zrquery.h"
#include "zrsessioncodes.h"
#include "zrsetquery.h"
#include "zrvarray.h"

namespace {

// The meta class of `classId` in the base's dictionary, null when it has
// none.
ZrMetaClass* MetaClass(ZrBase* base, const ZrClassId& classId) {
  ZrMetaType* desc = nullptr;
  if (ZrGetClassDescCached(base, classId, desc, nullptr) != 0 || desc == nullptr) return nullptr;
  return desc->Cast2ZrMetaClass();
}

// The class the query is put on; `classId` for a query without one.
ZrClassId QueryClass(ZrQuery* query, const ZrClassId& classId) {
  if (query == nullptr) return classId;
  const ZrClassId& own = query->GetClassId();
  return own.number != 0 ? own : classId;
}

class KernelEvaluator : public ZrContainerQueryEvaluator {
 public:
  int DerivedClasses(ZrBase* base, ZrQuery* query, const ZrClassId& classId, ZrDerivedList& classes) override {
    ZrMetaClass* cls = MetaClass(base, classId);
    if (cls == nullptr) return ERR_ZR_NO_CLASS;
    const ZrClassId own = QueryClass(query, classId);
    if (own.number != classId.number) {
      ZrMetaClass* narrower = MetaClass(base, own);
      ZrClassId root = cls->GetDatabaseClassId();
      if (narrower != nullptr && narrower->IsDerivedFrom(root, 0) > 0) cls = narrower;
    }
    // Every derived class entered now, under the caller's lock of the
    // dictionary.
    return classes.BuildCompleteDerivedClassesFrom(cls);
  }

  int Evaluate(ZrBase* base, ZrQuery* query, const ZrClassId& classId, const std::vector<ZrRef>& refs,
               std::vector<ZrRef>& hits) override {
    ZrLList source(static_cast<uint16_t>(sizeof(ZrRef)), static_cast<uint32_t>(refs.size()));
    for (const ZrRef& ref : refs)
      if (source.Insert(source.GetCount(), &ref) != 0) return ERR_ZR_OUT_OF_MEMORY;
    ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)), 20);
    const int result = ZrSetSubQuery(base, base->CurrentTransactionResource(), source, classId, query,
                                     QueryClass(query, classId), nullptr, nullptr, found);
    if (result < 0) return result;
    hits.resize(found.GetCount());
    for (uint32_t i = 0; i < found.GetCount(); ++i) found.Get(i, &hits[i]);
    return result;
  }

  int ResolveClass(ZrBase* base, const ZrClassId& classId) override {
    return MetaClass(base, classId) != nullptr ? 0 : ERR_ZR_NO_CLASS;
  }
};

}  // namespace

ZrContainerQueryEvaluator* ZrKernelContainerQueryEvaluator() {
  static KernelEvaluator kernel;
  return &kernel;
}
