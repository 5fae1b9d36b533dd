// ZrBasicContainer::Query: selects the persistent objects that a container's
// on-demand elements reference and that a query accepts, and appends them to
// a result container, reporting progress to the base's action hub.
#include "zrcontquery.h"

#include <atomic>
#include <new>

#include "zrbase.h"
#include "zrbasiccont.h"
#include "zrchecker.h"
#include "zrdictcodes.h"
#include "zrexcept.h"
#include "zrondemand.h"
#include "zrqrecords.h"
#include "zrsessioncodes.h"
#include "zrsyslog.h"

namespace {

// Shared by all threads of the process, hence atomic. Query loads the pointer once and works with
// it to its end, so an evaluator that has been swapped out must stay alive until the queries that
// loaded it have returned.
std::atomic<ZrContainerQueryEvaluator*> evaluator{nullptr};

bool SameClass(const ZrClassId& a, const ZrClassId& b) { return !(a != b); }

// The hub's stop request or the service stop.
bool Stopped(int hubAnswer) { return hubAnswer != 0 || ZARN_Service_hasStopped(); }

// Step 4: the references of classId and of the classes in the list, under
// the container's lock.
void CollectRefs(ZrBasicContainer& container, const ZrClassId& classId, const ZrDerivedList& classes,
                 std::vector<ZrRef>& refs) {
  container.BeginCriticalSection();
  if (ZrBasicIterator* at = container.Begin()) {
    for (; at->NotDone(); at->Next()) {
      auto* element = static_cast<ZrOnDemand*>(at->Current());
      if (element == nullptr) continue;
      const ZrRef& ref = element->GetRef();
      if (SameClass(ref.classId, classId) || classes.IsDerivedFrom(ref.classId) != 0) refs.push_back(ref);
    }
    delete at;
  }
  container.EndCriticalSection();
}

// One hit into the result: an on-demand reference in a new element.
int AppendHit(ZrBasicContainer& result, ZrBase* base, const ZrRef& hit) {
  void* data = nullptr;
  ZrBasicNode* node = nullptr;
  int rc = result.PrepareInsert(data, node, nullptr);
  if (rc != 0) return rc < 0 ? rc : ERR_ZR_SET_RAM_LIMIT;
  // The element is built in the raw storage from PrepareInsert before PostInsert gets the node, so
  // the container is not handed a node with an unbuilt element.
  new (data) ZrOnDemand(base->CurrentTransactionResource(), hit);
  result.PostInsert(node);
  result.IncrLength(1);
  return 0;
}

// Step 6: the hits into the result, with progress from 50 to 100.
int FillResult(ZrBasicContainer& result, ZrBase* base, ZrExcept* hub, ZrContainerQueryEvaluator* engine,
               const std::vector<ZrRef>& hits) {
  result.SetExpectedSize(hits.size());
  int lastHalf = 0;
  ZrClassId lastResolved(0xffff, 0xffff);
  for (size_t i = 0; i < hits.size(); ++i) {
    // Neighbouring hits of one class share a resolution: for classes A, A, B, A the evaluator is
    // asked three times.
    if (lastResolved.IsUnset() || !SameClass(lastResolved, hits[i].classId)) {
      if (engine->ResolveClass(base, hits[i].classId) != 0) return ERR_ZR_NO_CLASS;
      lastResolved = hits[i].classId;
    }
    // Maps the share done to 0..50 and reports only a changed value. With 3 hits the hub gets 66,
    // 83 and 100; with 1000 hits the first report, 51, comes at hit 20.
    int half = static_cast<int>((i + 1) * 100 / hits.size()) / 2;
    if (half != lastHalf) {
      lastHalf = half;
      if (Stopped(hub != nullptr ? hub->ActionPending(static_cast<short>(50 + half)) : 0))
        return ERR_ZR_ACTION_ABORTED;
    }
    int rc = AppendHit(result, base, hits[i]);
    // Hits appended before a failure or a stop stay in the result.
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

ZrContainerQueryEvaluator* ZrSetContainerQueryEvaluator(ZrContainerQueryEvaluator* next) {
  return evaluator.exchange(next);
}

ZrContainerQueryEvaluator* ZrGetContainerQueryEvaluator() {
  ZrContainerQueryEvaluator* installed = evaluator.load();
  return installed != nullptr ? installed : ZrKernelContainerQueryEvaluator();
}

int ZrBasicContainer::Query(ZrBase*, ZrQuery* query, ZrBasicContainer* result, ZrClassId classId) {
  // Step 1.
  if (result == nullptr) return ERR_ZR_NO_RESULT_CONTAINER;
  if (GetNum() == 0) return 0;
  if (base_ == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (result->GetBase() == nullptr) result->Assign(base_);
  ZrContainerQueryEvaluator* engine = ZrGetContainerQueryEvaluator();

  // Step 2.
  ZrExcept* hub = base_->GetExcept();
  if (Stopped(hub != nullptr ? hub->ActionStarting() : 0)) {
    if (hub != nullptr) hub->ActionTerminated();
    return ERR_ZR_ACTION_ABORTED;
  }

  int rc = 0;
  // Step 3.
  ZrDerivedList classes;
  {
    MTXChecker guard("ZrBasicContainert::Query INIT", 0, base_);
    if (engine->DerivedClasses(base_, query, classId, classes) != 0) rc = ERR_ZR_NOT_IMPLEMENTED;
  }
  int warning = 0;
  if (rc == 0) {
    std::vector<ZrRef> refs;
    CollectRefs(*this, classId, classes, refs);  // step 4
    std::vector<ZrRef> hits;
    int evaluated = engine->Evaluate(base_, query, classId, refs, hits);  // step 5
    if (evaluated > 0) warning = evaluated;
    if (evaluated < 0 && evaluated != ERR_ZR_NOT_ALLOWED) rc = evaluated;
    if (rc == 0) rc = FillResult(*result, base_, hub, engine, hits);  // step 6
    // Step 7.
    if (rc == 0) {
      rc = Stopped(hub != nullptr ? hub->ActionPending(100) : 0) ? ERR_ZR_ACTION_ABORTED : warning;
    }
  }
  if (Stopped(hub != nullptr ? hub->ActionTerminated() : 0)) rc = ERR_ZR_ACTION_ABORTED;
  return rc;
}
