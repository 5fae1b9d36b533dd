// Running a plan: task and node order, the query rules 0001, 0004 and 0005
// with their scale, the sub-reference query and the combination of node
// results along the condition tree.
#include "zrqexec.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>

#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrqoptim.h"
#include "zrqtree.h"
#include "zrstring.h"
#include "zrthrmgr.h"

namespace {

// The negative codes end a run, since the loops below go on only while the result is at least 0.
// kNoEntry is the exception: SubRefQuery turns it back into 0.
const int kStopped = -2000;
const int kNullArgument = -2002;
const int kNoEntry = -2005;
const int kIllegalCall = -2998;
const uint16_t kExact = 0x1;
const uint16_t kNodeByReference = 0x4;
const char kSubRefLabel[] = "ZrQPNode::_SubRefQuery";
const char kIgnoredOpen[] = "(........................................>> \n";
const char kIgnoredClose[] = "<<........................................)\n";

// Guards settingsRead and the filling of settings. The lock is released before callers use the
// reference that ZrQueryExecSettings returns.
std::mutex settingsLock;
bool settingsRead = false;
ZrQExecSettings settings;

// The fallback is assigned again on failure because Get receives the address of value and may have
// written to it before it returned an error.
int32_t Read(ZrConfigLookup* config, const char* key, const char** path, int32_t fallback) {
  int32_t value = fallback;
  if (config == nullptr || config->Get(key, value, path) != 0) value = fallback;
  return value;
}

// Whether an object none of whose elements leads to a match of the
// sub-query can satisfy the sub-query's quantifier: for-all (an object
// without elements), exactly none, fewer than a positive count.
bool NoMatchCanSatisfy(const ZrSubClassElem& sub) {
  // Example: mode 2 with count 3 accepts an object with no match, since 0 is fewer than 3. Mode 5
  // with count 1 does not, as bit 1 asks for a count of 0 here and bit 2 is not set.
  if (sub.quantMode == 0) return false;
  if (sub.quantMode == 1 && sub.quantCount == 0xFFFFFFFFu) return true;
  const uint16_t mode = sub.quantMode & 0x7;
  return ((mode & 1) != 0 && sub.quantCount == 0) || ((mode & 2) != 0 && sub.quantCount > 0);
}

}  // namespace

// Reads the configuration on the first call and returns the same static object afterwards. After
// ZrResetQueryExecSettings the next call refills that object in place, so references taken earlier
// show the new values.
const ZrQExecSettings& ZrQueryExecSettings() {
  std::lock_guard<std::mutex> hold(settingsLock);
  if (settingsRead) return settings;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  const char* debug[] = {"debug", nullptr};
  int32_t numerator = Read(config, "disableScaleNumerator", debug, 3);
  int32_t denominator = Read(config, "disableScaleDenominator", debug, 2);
  // Values below 1 become 1, so neither side of the rule comparisons can turn zero or negative
  // through the configuration.
  settings.numerator = numerator < 1 ? 1u : static_cast<uint32_t>(numerator);
  settings.denominator = denominator < 1 ? 1u : static_cast<uint32_t>(denominator);
  settings.disableRule0001 = Read(config, "disableQRule0001", debug, 0) != 0;
  settings.disableRule0004 = Read(config, "disableQRule0004", debug, 0) != 0;
  settings.disableRule0005 = Read(config, "disableQRule0005", debug, 0) != 0;
  // SubRefQuery uses this number minus one as a bit mask, so only a power of two gives even
  // intervals between two releases.
  settings.subRefConcurrency = static_cast<uint32_t>(Read(config, "subRefQueryConcurrency", nullptr, 128));
  settings.sortByInsert = Read(config, "querySortByInsert", nullptr, 1);
  const int32_t level = Read(config, "query", debug, 0);
  settings.traceLevel = static_cast<uint16_t>(level < 0 ? 0 : level);
  settingsRead = true;
  return settings;
}

// Only the flag is cleared; the configuration is read again by the next ZrQueryExecSettings call.
// A ZrQExecution that already exists keeps the trace level it copied at construction.
void ZrResetQueryExecSettings() {
  std::lock_guard<std::mutex> hold(settingsLock);
  settingsRead = false;
}

// ---- The door's defaults.

ZrQExecHost::~ZrQExecHost() = default;

ZrQObjectListing::~ZrQObjectListing() = default;

namespace {

// ListObjects's whole list, handed over as one piece whatever its size.
class WholeListing final : public ZrQObjectListing {
 public:
  // The swap leaves the member empty, so a second call hands over an empty list, which tells the
  // caller that nothing is left.
  int Next(std::vector<ZrRef>& objects, size_t) override {
    objects.clear();
    objects.swap(all);
    return 0;
  }
  // The count is kept apart from the list because the first Next empties the list.
  uint64_t Expected() const override { return expected; }
  std::vector<ZrRef> all;
  uint64_t expected = 0;
};

}  // namespace

// Lets a host that implements only ListObjects serve callers that read in pieces. The listing is
// set even when ListObjects fails, so the returned code decides whether its content counts.
int ZrQExecHost::ListObjectsInPieces(ZrQPTask* task, std::unique_ptr<ZrQObjectListing>& listing) {
  auto whole = std::make_unique<WholeListing>();
  const int result = ListObjects(task, whole->all);
  whole->expected = whole->all.size();
  listing = std::move(whole);
  return result;
}
// Without a manager ZrQRunGuard does nothing, so a host that keeps this default runs its nodes
// without reader brackets.
ZrThreadMgr* ZrQExecHost::ThreadManager() { return nullptr; }
int ZrQExecHost::ResolveObject(ZrQPTask*, const ZrRef&) { return 0; }
void ZrQExecHost::ExpectResults(ZrQPTask*, unsigned long) {}

// On failure delivered holds the number of references that went through before the failing one. If
// the third of five fails, it is 2 and the error of the third is returned.
int ZrQExecHost::DeliverRefs(ZrQPTask* task, const ZrRef* refs, size_t count, size_t& delivered) {
  delivered = 0;
  for (; delivered < count; ++delivered) {
    const int result = Deliver(task, refs[delivered]);
    if (result < 0) return result;
  }
  return 0;
}
unsigned short ZrQExecHost::HasStopped() { return 0; }

void ZrQExecHost::Upcoming(const ZrRef&) {}
void ZrQExecHost::ReadAhead(ZrQPTask*, ZrQTElem*, const ZrRef*, size_t, uint8_t*) {}

// ---- The guard.

ZrQRunGuard::ZrQRunGuard(ZrThreadMgr* manager, const char* label, const char* sectionLabel)
    : manager_(manager), label_(label) {
  if (manager_ == nullptr) return;
  // The critical section is given up around BeginReader and entered again afterwards, so the
  // thread does not ask for the reader while it holds that section.
  const bool one = manager_->HasOneCS() != 0;
  if (one) manager_->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, sectionLabel);
  manager_->BeginReader(label_);
  if (one) manager_->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, sectionLabel);
}

ZrQRunGuard::~ZrQRunGuard() {
  if (manager_ != nullptr) manager_->EndReader(label_);
}

// ---- The run.

ZrQExecution::ZrQExecution(ZrQPlan* plan, ZrQExecHost* host, ZrTypeMgr* types)
    : plan_(plan), host_(host), types_(types), trace_(ZrQueryExecSettings().traceLevel) {}

ZrQExecution::~ZrQExecution() = default;

// Null means that no result has been recorded for the element. Callers tell this apart from an
// empty list, which is a finished query without hits.
ZrQList* ZrQExecution::ResultOf(const ZrQPlanElem* element) const {
  auto found = results_.find(element);
  return found != results_.end() ? found->second : nullptr;
}

void ZrQExecution::Print(const std::string& text) {
  smp_io* console = GetConsole();
  if (console != nullptr) *console << text.c_str();
}

// The steady clock does not jump when the system time is changed, so differences stay usable. A
// single value has no meaning as a time of day.
uint64_t ZrQExecution::Now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Milliseconds are padded to three digits: 2345 ms gives "2.345s" and 45 ms gives "0.045s".
std::string ZrQExecution::Seconds(uint64_t since) {
  const uint64_t spent = Now() - since;
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%03llus", static_cast<unsigned long long>(spent / 1000),
                static_cast<unsigned long long>(spent % 1000));
  return text;
}

namespace {

// The host's names and the run's result counts for the trace.
class RunNames : public ZrQPrintNames {
 public:
  RunNames(ZrQExecHost* host, const ZrQExecution* run) : host_(host), run_(run) {}
  std::string IndexName(ZrQPNode* node) override { return host_->IndexName(node); }
  std::string IndexServiceName(ZrQPNode* node) override { return host_->IndexServiceName(node); }
  std::string ClassName(ZrQPTask* task) override { return host_->ClassName(task); }
  // Returns -1 for an element without a result, so that the trace can tell it from one that found
  // 0 entries.
  long ResultCount(ZrQPlanElem* element) override {
    ZrQList* list = run_->ResultOf(element);
    return list != nullptr ? static_cast<long>(list->GetNum()) : -1;
  }

 private:
  ZrQExecHost* host_;
  const ZrQExecution* run_;
};

}  // namespace

std::string ZrQExecution::Describe(ZrQPlanElem* element) {
  RunNames names(host_, this);
  if (ZrQPNode* node = element->cast2ZrQPNode()) return ZrQPrintNode(node, trace_, &names);
  if (ZrQPTask* task = element->cast2ZrQPTask()) return ZrQPrintTask(task, trace_, &names);
  return "";
}

std::string ZrQExecution::DescribePlan() {
  RunNames names(host_, this);
  return ZrQPrintPlan(plan_, trace_, &names);
}

// The list belongs to lists_, and callers get a plain pointer that they must not delete. The hint
// is capped at 1000, so an estimate of 250000 passes on 1000. Null is returned when the list
// cannot be allocated.
ZrQList* ZrQExecution::NewList(unsigned long hint) {
  std::unique_ptr<ZrQList> list(new (std::nothrow) ZrQList(types_, hint < 1000 ? hint : 1000));
  if (list == nullptr) return nullptr;
  // Each list gets the plan's sort descriptions, so lists that are later merged agree on their
  // sort members.
  list->SetSortValueDescs(plan_->GetSortValueDescs(), plan_->GetNumSorts());
  lists_.push_back(std::move(list));
  return lists_.back().get();
}

int ZrQExecution::Run(ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived,
                      unsigned short byReference) {
  // With a final task only that one is started here; other tasks run when ExecuteNodes finds that
  // they are needed. Without one, the valid tasks run in list order until the first error. Each
  // starts with limit 0, meaning that no limit is known.
  if (ZrQPTask* final = plan_->GetFinalTask()) return Execute(final, progress, workFlag, derived, byReference, 0);
  int result = 0;
  for (ZrQPTask* task = plan_->GetFirstTask(); task != nullptr && result >= 0;
       task = static_cast<ZrQPTask*>(task->Next()))
    if (task->IsValid()) result = Execute(task, progress, workFlag, derived, byReference, 0);
  return result;
}

// The limit is taken by value: ExecuteNodes changes this call's copy, and a nested task cannot
// alter the limit of the task that started it.
int ZrQExecution::Execute(ZrQPTask* task, ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived,
                          unsigned short byReference, uint32_t limit) {
  const bool final = (task->flags & kZrPlanFinal) != 0;
  const bool timed = trace_ >= 4 && ((task->flags & kZrPlanFilter) == 0 || final);
  const uint64_t started = timed ? Now() : 0;
  if (timed)
    Print("{---------------------------------------->> QPTask-" + std::to_string(task->number) + " starting:\n");
  int result = 0;
  // A task that is not final and has no valid node left is marked as ignored and counts as
  // success. Its condition then has no index result to rely on.
  if (!final && !task->HasValidNode()) {
    task->weight = kZrWeightIgnored;
  } else if (final && task->result == nullptr) {
    // The final task has to have a place for its result before any of its nodes is run.
    result = kNullArgument;
  } else if (task->weight >= kZrWeightValid) {
    result = ExecuteNodes(task, progress, workFlag, derived, byReference, limit);
    // The rules in ExecuteNodes may have dropped the last valid node, so the weight is settled
    // again before CollectResults is considered.
    if (!final && !task->HasValidNode()) task->weight = kZrWeightIgnored;
    if (result >= 0 && task->weight >= kZrWeightValid)
      result = CollectResults(task, progress, workFlag, derived, byReference, limit);
    // Only after CollectResults can the task have its complete list. The final task answers no
    // sub-query, so it lends nothing.
    if (result >= 0 && !final) LendSubResults(task);
  }
  if (timed) {
    Print("QPTask-" + std::to_string(task->number) + " completed in " + Seconds(started) +
          ", err=" + std::to_string(result) + "\n");
    if (trace_ > 29) Print(Describe(task));
    Print("<<----------------------------------------}\n");
  }
  return result;
}

// The sub-query elements answered by the task see its results.
void ZrQExecution::LendSubResults(ZrQPTask* task) {
  // Without a result the elements keep their old subResults. Otherwise the whole condition tree is
  // walked, since more than one element may name this task as its subTask.
  ZrQList* found = ResultOf(task);
  if (found == nullptr) return;
  struct Lender : ZrQTApplier {
    ZrQPTask* task;
    ZrQList* found;
    int Pre(ZrQTElem* e) override {
      if (ZrSubClassElem* sub = e->cast2ZrSubClassElem())
        if (sub->subTask == task) sub->subResults = found;
      return 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } lender;
  lender.task = task;
  lender.found = found;
  lender.Apply(plan_->GetRoot());
}

// Goes through the nodes in list order and decides for each whether an index query is worth its
// cost, given what earlier nodes have found. The order matters: results and the limit of earlier
// nodes feed the rules for later ones.
int ZrQExecution::ExecuteNodes(ZrQPTask* task, ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived,
                               unsigned short byReference, uint32_t& limit) {
  const ZrQExecSettings& rules = ZrQueryExecSettings();
  const float numerator = static_cast<float>(rules.numerator);
  const float denominator = static_cast<float>(rules.denominator);
  int result = 0;
  for (ZrQPNode* node = task->FirstNode(); node != nullptr && result >= 0;
       node = static_cast<ZrQPNode*>(node->Next())) {
    if (node->weight < kZrWeightValid) continue;
    // The results of an and-sibling that is already done.
    ZrQList* sibling = nullptr;
    float siblingEstimate = 0.0f;
    // Climbs from the node's condition as long as the parents are and-operators. Above any other
    // operator a neighbour's result no longer bounds what this condition can contribute. The
    // nearest operand with a result is taken.
    for (ZrQTElem* at = node->condition; at != nullptr && at->parent != nullptr; at = at->parent) {
      ZrBoolOpElem* op = at->parent->cast2ZrBoolOpElem();
      if (op == nullptr || op->cast2ZrAndElem() == nullptr) break;
      ZrQTElem* other = op->GetOtherOperand(at);
      if (other != nullptr && other->planElem != nullptr && (sibling = ResultOf(other->planElem)) != nullptr) {
        siblingEstimate = other->estimate;
        break;
      }
    }
    const float estimate = node->condition != nullptr ? node->condition->estimate : 0.0f;
    const char* ignored = nullptr;
    // Rule 0005 holds the node against the limit that earlier nodes set.
    const uint32_t earlier = limit;
    // A full-text node (weight 10) is never dropped by a rule.
    const bool ruled = node->weight <= kZrWeightNew;
    if (sibling != nullptr && ruled) {
      const float found = static_cast<float>(sibling->GetNum());
      // With the default scale 3 to 2, 100 found entries against an estimate of 200 drop the node,
      // as 300 is less than 400. With 150 found entries 450 is not less than 400 and the node
      // stays.
      if (numerator * found < denominator * estimate) {
        limit = static_cast<uint32_t>(found);
        if (!rules.disableRule0001) ignored = "ignored(#0001):\n";
      } else if (numerator * siblingEstimate < denominator * estimate && node->dependsOn != nullptr) {
        // The limit is set even when the rule itself is disabled, so later nodes can still be held
        // against it by rule 0005.
        limit = static_cast<uint32_t>(found);
        if (!rules.disableRule0004) ignored = "ignored(#0004):\n";
      }
    }
    if (ignored == nullptr) {
      // The task the node needs runs first.
      ZrQPTask* needed = node->dependsOn != nullptr ? node->dependsOn->cast2ZrQPTask() : nullptr;
      while (needed != nullptr && needed->dependsOn != nullptr && needed->dependsOn->cast2ZrQPTask() != nullptr)
        needed = needed->dependsOn->cast2ZrQPTask();
      // A node whose chain leads back to the running task would start that task again inside
      // itself without end.
      if (needed == task) return kIllegalCall;
      if (needed != nullptr && needed->IsValid() && ResultOf(needed) == nullptr)
        result = Execute(needed, progress, workFlag, nullptr, byReference, limit);
      if (result < 0) break;
      // Rule 0005 in wrapping 32-bit products, as the counts are kept.
      const uint32_t scaled = rules.numerator * earlier;
      const uint32_t against = rules.denominator * static_cast<uint32_t>(estimate);
      // An earlier limit of 0 means that none is known, so the rule does not apply. The test comes
      // after the needed task has run, which is why the node's validity is asked again. An earlier
      // limit of 100 against an estimate of 200 drops the node: 300 is less than 400.
      if (ruled && node->IsValid() && earlier != 0 && scaled < against && !rules.disableRule0005)
        ignored = "ignored(#0005):\n";
    }
    if (ignored != nullptr) {
      // The condition of a dropped node is not lost: for a plain leaf GetResult finds no result
      // and answers ZR_QRESULT_MORE, which leaves it to be decided on the objects.
      ZrQPlan::Ignore(node);
      if (trace_ >= 2) Print(std::string(kIgnoredOpen) + ignored + Describe(node) + kIgnoredClose);
      continue;
    }
    if (node->IsValid()) {
      // Only the final task follows the caller's wish; the nodes of other tasks always collect by
      // reference.
      const unsigned short ordered = (task->flags & kZrPlanFinal) != 0 ? byReference : 1;
      // The guard covers this one node. It is created after the needed task has run, so that
      // nested Execute call is not made inside this reader.
      ZrQRunGuard guard(host_->ThreadManager(), "Task::Execute", "Task::Execute");
      result = ExecuteNode(node, progress, derived, sibling, ordered);
    }
  }
  // Tasks of this task's sub-queries that nothing ran yet.
  if (result >= 0 && task->dependsOn != nullptr) {
    // Only valid tasks owned by this task that have no result yet are run, so one already started
    // for a node above and finished with a result is not repeated.
    for (ZrQPTask* other = plan_->GetFirstTask(); other != nullptr && result >= 0;
         other = static_cast<ZrQPTask*>(other->Next())) {
      if (other == task || !other->IsValid() || ResultOf(other) != nullptr || other->owner != task) continue;
      if (trace_ >= 2) Print("execute isolated task:" + Describe(other));
      result = Execute(other, progress, workFlag, nullptr, byReference, limit);
    }
  }
  if (trace_ > 29) {
    if (result < 0) Print("task nodes execution returns :" + std::to_string(result) + "\n");
    else Print("task nodes done :\n" + Describe(task));
  }
  return result;
}

int ZrQExecution::ExecuteNode(ZrQPNode* node, ZrQProgress* progress, ZrDerivedList* derived, ZrQList* source,
                              unsigned short byReference) {
  // States above 1 mark a node that has already been answered, 2 with warnings and 3 without, so
  // it is not queried twice. A failed node has -1.
  if (node->state > 1) return 0;
  const uint64_t started = trace_ >= 4 ? Now() : 0;
  if (trace_ >= 4)
    Print(std::string("(........................................>> QPNode-") + std::to_string(node->number) +
          " starting:\n");
  ZrQPTask* task = node->task;
  std::unique_ptr<ZrQSpec> spec(new (std::nothrow) ZrQSpec(types_, plan_->GetNumSorts(),
                                                            plan_->GetSortValueDescs(), task->classId));
  if (spec == nullptr) return -2030;
  // The and-sibling's result narrows the query: SubRefQuery skips objects that this list does not
  // contain.
  spec->sourceList = source;
  spec->progress = progress;
  spec->traceLevel = trace_;
  spec->filter = node->condition;
  spec->classNumber = task->classId.number;
  spec->derived = derived;
  const float estimate = node->condition != nullptr ? node->condition->estimate : 0.0f;
  // The estimate serves as size hint only for lists by reference; others start with hint 0.
  ZrQList* list = NewList(byReference != 0 ? static_cast<unsigned long>(estimate) : 0);
  if (list == nullptr) return -2030;
  // The compare mode has to be set while the list is empty, since it governs how entries are
  // ordered and found. Sort values are used only if the plan sorts and nothing asks for
  // references.
  if (byReference != 0 || (node->flags & kNodeByReference) != 0) {
    list->SetCompareMode(ZR_QLIST_BY_REFERENCE);
    list->flags |= ZrQList::kByReference;
  } else if (plan_->GetNumSorts() > 0) {
    list->SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
  }
  spec->results = list;
  const int result = IndexQuery(node, *spec);
  // After success the spec is kept with the run. A failed one is freed on return, while its list
  // stays in lists_ either way.
  if (result >= 0) specs_.push_back(std::move(spec));
  if (trace_ >= 4) {
    Print("QPNode-" + std::to_string(node->number) + " completed in " + Seconds(started) +
          ", err=" + std::to_string(result) + "\n");
    Print(kIgnoredClose);
  }
  return result;
}

int ZrQExecution::IndexQuery(ZrQPNode* node, ZrQSpec& spec) {
  if (node->state > 1) return 0;
  ZrQPTask* needed = node->dependsOn != nullptr ? node->dependsOn->cast2ZrQPTask() : nullptr;
  // A node that depends on a valid task is answered from that task's result and not by the host's
  // index query.
  if (needed != nullptr && needed->IsValid()) return SubRefQuery(node, spec);
  int result = 0;
  // Only a condition from the sort tree that sits below another element gets the extra entry, and
  // it goes in before the host adds its hits.
  if (node->condition != nullptr && (node->condition->flags & kZrElemSortTree) != 0 &&
      node->condition->parent != nullptr)
    result = AddOrderEntry(spec);
  if (result >= 0) result = host_->IndexQuery(node, spec);
  if (result >= 0) {
    // A positive scan state reported through the spec is taken over; otherwise the node counts as
    // completely answered with 3.
    node->state = spec.scanState > 0 ? spec.scanState : 3;
    SetResult(node, spec.results);
    // A full-text node's hits decide its condition on stored objects.
    if (node->condition != nullptr)
      if (ZrFullTextElem* fullText = node->condition->cast2ZrFullTextElem()) fullText->hits = spec.results;
    if (spec.EnterNextSection() != 0) result = kStopped;
  } else {
    node->state = -1;
  }
  // A stop replaces whatever code was there, even an error. The state and result recorded above
  // remain.
  if (host_->HasStopped()) result = kStopped;
  return result;
}

// With ordering by the complete result set, an entry without object and
// with empty sort values stands for the objects the sort members miss.
int ZrQExecution::AddOrderEntry(ZrQSpec& spec) {
  if (plan_->OrderByCompleteResultSet() == 0) return 0;
  std::unique_ptr<ZrQSortValue[]> empty(spec.sortCount > 0 ? new (std::nothrow) ZrQSortValue[spec.sortCount]
                                                              : nullptr);
  ZrQListEntry entry(empty.get(), ZrRef());
  const int result = spec.Add(entry, 0);
  // The entry only borrowed the array. Clearing the pointer leaves the local unique_ptr as its
  // sole owner when both go out of scope.
  entry.sortValues = nullptr;
  if (trace_ >= 50) Print("adding : (0-0#0) to result, err=" + std::to_string(result) + "\n");
  return result < 0 ? result : 0;
}

// Turns the objects found by the needed task into the objects that refer to them: each found
// reference is looked up through SeekReferring, and the referring objects that pass the source
// list and the class test go into the node's list.
int ZrQExecution::SubRefQuery(ZrQPNode* node, ZrQSpec& spec) {
  ZrQPTask* needed = node->dependsOn != nullptr ? node->dependsOn->cast2ZrQPTask() : nullptr;
  if (needed == nullptr || !needed->IsValid()) return kIllegalCall;
  ZrQList* source = ResultOf(needed);
  // A needed task without a result counts as 0 objects, so the loop is skipped and the node ends
  // with an empty list.
  const unsigned long total = source != nullptr ? source->GetNum() : 0;
  spec.SetTotalOfSection(total);
  const std::string name = "QPNode-" + std::to_string(node->number);
  if (trace_ >= 3 && node->index != nullptr) Print(name + ": Query uses Index :" + host_->IndexName(node) + "\n");
  ZrQList* list = spec.results;
  if (list == nullptr) return kNullArgument;
  if ((list->flags & 0x8000) == 0 || (node->flags & kNodeByReference) == 0) node->flags |= kNodeByReference;
  if ((list->flags & 0x8000) == 0) {
    // The list can change to comparison by reference only while it is empty; entries already
    // placed under another order would no longer be found reliably.
    if (list->GetNum() != 0) return kNullArgument;
    list->SetCompareMode(ZR_QLIST_BY_REFERENCE);
    list->flags |= ZrQList::kByReference;
  }
  // With the default 128 the mask is 127, so control is released after objects 128, 256 and so on.
  // A setting of 1 gives mask 0 and a release after every object.
  const uint32_t mask = ZrQueryExecSettings().subRefConcurrency - 1u;
  const bool warned = node->condition != nullptr && (node->condition->flags & kZrElemCheck) != 0;
  unsigned long objects = 0, compares = 0, duplicates = 0, hits = 0, warnings = 0;
  int result = 0;
  std::vector<ZrRef> referring;
  for (unsigned long k = 0; k < total && result >= 0; ++k) {
    if (spec.progress != nullptr && spec.progress->Step() != 0) {
      result = kStopped;
      break;
    }
    ZrQListEntry* from = source->Get(k);
    ++objects;
    referring.clear();
    result = host_->SeekReferring(node, from->ref, referring);
    // An object that nothing refers to is normal and must not end the loop.
    if (result == kNoEntry) result = 0;
    for (size_t r = 0; r < referring.size() && result >= 0; ++r) {
      // Counts the referring objects beyond the first for one found object, so three of them add
      // 2.
      if (r > 0) ++duplicates;
      ++compares;
      if (trace_ >= 50) Print("    compare : " + RefText(referring[r]) + ": ");
      int status = 0;
      if (spec.sourceList != nullptr && spec.sourceList->Find(referring[r], status) == nullptr) {
        if (trace_ >= 50) Print("-> is not in source list\n");
        continue;
      }
      // An object of exactly the queried class passes without a lookup. Others must be derived
      // from it, and without a derived list the class is not tested.
      if (spec.derived != nullptr && referring[r].classId.number != spec.classId.number &&
          spec.derived->IsDerivedFrom(referring[r].classId) == 0) {
        if (trace_ >= 50) Print("-> is out of scope\n");
        continue;
      }
      ++hits;
      if (trace_ >= 50) Print(std::string("-> matched ") + (warned ? "with warning" : "") + "\n");
      // The sort values still belong to the entry in the source list, so the pointer is taken out
      // of this temporary entry again after Add.
      ZrQListEntry entry(from->sortValues, referring[r]);
      entry.flags = kExact;
      if (warned) ++warnings;
      const int added = spec.Add(entry, warned ? 1 : 0);
      entry.sortValues = nullptr;
      if (added < 0) result = added;
    }
    // Other threads get the database now and then.
    if (((static_cast<uint32_t>(k) + 1u) & mask) == 0) host_->ReleaseControlTemporary(kSubRefLabel);
  }
  // On failure or stop no result is recorded, so ResultOf keeps answering null for the node and a
  // partly filled list is not used.
  if (result < 0) {
    node->state = -1;
  } else {
    node->state = warnings > 0 ? 2 : 3;
    SetResult(node, list);
  }
  if (trace_ >= 4) {
    Print(name + ": Query statistic : err = " + std::to_string(result) +
          "\n    num of subobjs   : " + std::to_string(objects) +
          "\n    num of compares  : " + std::to_string(compares) +
          "\n    .. of duplicates : " + std::to_string(duplicates) +
          "\n    num of hits      : " + std::to_string(hits) +
          "\n    .. of warnings   : " + std::to_string(warnings) +
          "\n    source list      : " + (spec.sourceList != nullptr ? "YES" : "NO") + " with " +
          std::to_string(spec.sourceList != nullptr ? spec.sourceList->GetNum() : 0) + " entries" +
          "\n    found            : " + std::to_string(list->GetNum()) + "\n");
  } else if (trace_ == 3) {
    Print(name + ": Query found " + std::to_string(list->GetNum()) + " results\n");
  }
  if (result >= 0 && spec.EnterNextSection() != 0) result = kStopped;
  if (host_->HasStopped()) result = kStopped;
  return result;
}

// ---- Combining results along the tree.

int ZrQExecution::GetResult(ZrQTElem* element, unsigned short pass, ZrQPlanElem*& out) {
  // Answers 0 when nothing is left to check here, with out naming the result or null if there is
  // none to narrow by. ZR_QRESULT_MORE leaves the condition to be decided by object, and
  // ZR_QRESULT_NOTHING means that no object can match. Bit 1 of pass allows partial results and
  // late nodes.
  out = nullptr;
  if (element == nullptr) return 0;
  if (element->cast2ZrTrueElem() != nullptr || element->cast2ZrFalseElem() != nullptr ||
      element->kind == kZrKindLeak)
    return 0;
  ZrQPlanElem* own = element->planElem;
  if (ZrSubClassElem* sub = element->cast2ZrSubClassElem()) {
    ZrQPNode* node = own != nullptr ? own->cast2ZrQPNode() : nullptr;
    if (node != nullptr && node->IsAvailable() && ResultOf(node) != nullptr) {
      out = node;
      return 0;
    }
    ZrQList* found = sub->subTask != nullptr ? ResultOf(sub->subTask) : nullptr;
    if (found != nullptr && found->GetNum() == 0) {
      if ((sub->flags & kZrElemSet) != 0 && sub->quantCount == 0) return 0;
      // An empty sub-query result empties the conjunction only where the
      // element needs a match: a negated element, or a quantifier that no
      // match satisfies, is decided object by object.
      if (sub->negated != 0 || NoMatchCanSatisfy(*sub)) return ZR_QRESULT_MORE;
      // Reached, for example, by mode 5 with count 1 and an empty sub-query result: a match is
      // required and there is none.
      sub->flags |= kZrElemNothing;
      sub->estimate = 0.0f;
      return ZR_QRESULT_NOTHING;
    }
    if ((sub->flags & kZrElemEmbedded) == 0 || sub->subTree == nullptr) return ZR_QRESULT_MORE;
    const int answer = GetResult(sub->subTree, pass, out);
    // Remembering the subtree's element lets the next call answer from it at once. It is borrowed,
    // so kZrElemOwnsPlan is not set. For set elements this is limited to count 1 with mode 5, as
    // other quantifiers do not follow from one matching element.
    if (answer == 0 && out != nullptr && (pass & 1) == 0 &&
        ((sub->flags & kZrElemSet) == 0 || (sub->quantCount == 1 && sub->quantMode == 5)))
      sub->planElem = out;
    return answer;
  }
  ZrBoolOpElem* op = element->cast2ZrBoolOpElem();
  if (op == nullptr) {
    ZrQPNode* node = own != nullptr ? own->cast2ZrQPNode() : nullptr;
    if (node != nullptr && node->IsAvailable() && ResultOf(node) != nullptr) {
      out = node;
      return 0;
    }
    return ZR_QRESULT_MORE;
  }
  // An operator merged by an earlier call already has its list and is not merged again.
  if (own != nullptr && ResultOf(own) != nullptr) {
    out = own;
    return 0;
  }
  ZrQPlanElem *left = nullptr, *right = nullptr;
  const int leftAnswer = GetResult(op->left, pass, left);
  const int rightAnswer = GetResult(op->right, pass, right);
  ZrQList* leftList = left != nullptr ? ResultOf(left) : nullptr;
  ZrQList* rightList = right != nullptr ? ResultOf(right) : nullptr;
  const bool isAnd = op->cast2ZrAndElem() != nullptr;
  if (leftAnswer == 0 && rightAnswer == 0 && leftList != nullptr && rightList != nullptr) {
    unsigned short how = 0x8000;
    if (isAnd) how = 0x8001;
    else if (op->cast2ZrOrElem() != nullptr) how = 0x8002;
    else if (op->cast2ZrXorElem() != nullptr) how = 0x8004;
    else if (op->cast2ZrNXorElem() != nullptr) how = 0x8014;
    ZrQPNode* ownerOf = left->cast2ZrQPNode();
    ZrQPTask* task = ownerOf != nullptr ? ownerOf->task : left->cast2ZrQPTask();
    // The unique_ptr frees the node on the early returns below. Only after a successful merge is
    // it released to the operator, and kZrElemOwnsPlan records that ownership.
    std::unique_ptr<ZrQPNode> node(new (std::nothrow) ZrQPNode(task, op, left->bucket, nullptr));
    ZrQList* merged = node != nullptr ? NewList(leftList->GetNum() + rightList->GetNum()) : nullptr;
    if (merged == nullptr) return -2030;
    const int result = merged->AddFrom(leftList, rightList, how);
    if (result < 0) return result;
    node->flags |= kZrPlanByReference;
    node->state = 3;
    node->weight = kZrWeightValid;
    SetResult(node.get(), merged);
    op->planElem = node.release();
    op->flags |= kZrElemOwnsPlan;
    out = op->planElem;
    return 0;
  }
  if (isAnd) {
    // One empty operand is enough to empty a conjunction, whatever the other one answered.
    if (leftAnswer == ZR_QRESULT_NOTHING || rightAnswer == ZR_QRESULT_NOTHING) {
      op->flags |= kZrElemNothing;
      op->estimate = 0.0f;
      return ZR_QRESULT_NOTHING;
    }
    // An operand without a result of its own (true, a leak) narrows nothing.
    if (leftAnswer == 0 && rightAnswer == 0) {
      out = leftList != nullptr ? left : (rightList != nullptr ? right : nullptr);
      return 0;
    }
    // One answered operand of a conjunction contains every possible match, so it can serve as the
    // candidate list. ZR_QRESULT_MORE still tells the caller to check the rest.
    if ((pass & 1) != 0) out = leftAnswer == 0 && leftList != nullptr ? left : (rightAnswer == 0 ? right : nullptr);
    return ZR_QRESULT_MORE;
  }
  // For the other operators one operand's result is not enough, since objects outside it may match
  // through the other operand. The first pass therefore stops here.
  if ((pass & 1) == 0) return ZR_QRESULT_MORE;
  // One operand answered by an index and the other not: a late node for
  // the other, completed by the sequential loop.
  // An operand without a plan element, or with the late node made for it
  // before, next to one with a result.
  auto lacking = [this](ZrQTElem* operand) {
    ZrQPlanElem* elem = operand->planElem;
    if (elem == nullptr) return true;
    ZrQPNode* node = elem->cast2ZrQPNode();
    return (operand->flags & kZrElemOwnsPlan) != 0 && node != nullptr && node->index == nullptr &&
           ResultOf(node) == nullptr;
  };
  ZrQTElem* missing = nullptr;
  ZrQPlanElem* present = nullptr;
  if (lacking(op->left) && rightList != nullptr) {
    missing = op->left;
    present = right;
  } else if (lacking(op->right) && leftList != nullptr) {
    missing = op->right;
    present = left;
  }
  if (missing == nullptr) return ZR_QRESULT_MORE;
  // A late node from an earlier call is handed out again, so an element does not get a second one.
  if (missing->planElem != nullptr) {
    out = missing->planElem;
    return ZR_QRESULT_SEQUENTIAL;
  }
  ZrQPNode* of = present->cast2ZrQPNode();
  ZrQPTask* task = of != nullptr ? of->task : present->cast2ZrQPTask();
  // The late node has no index and no result, which is how the test above recognises it in a later
  // call. The element it stands for becomes its owner through kZrElemOwnsPlan.
  ZrQPNode* late = new (std::nothrow) ZrQPNode(task, missing, present->bucket, nullptr);
  if (late == nullptr) return -2030;
  late->weight = kZrWeightValid;
  missing->planElem = late;
  missing->flags |= kZrElemOwnsPlan;
  out = late;
  return ZR_QRESULT_SEQUENTIAL;
}
