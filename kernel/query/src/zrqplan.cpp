// The query plan, its tasks and nodes: numbering, the list operations that
// keep their counts, and the weight rules (a weight below 2 reaches up to
// the owning task unless that task stays needed).
#include "zrqplan.h"

#include <atomic>
#include <new>

#include "zrconfiglookup.h"
#include "zrqbucket.h"
#include "zrqtree.h"

namespace {

// Builds and edits the query plan: a plan holds a list of tasks, each task a list of nodes, and
// both keep a counter beside the list, so inserts and removals have to go through the methods
// here. A new plan starts with one final task, and SetRoot hands that task the condition tree.
// Lowering a weight through SetWeight can also lower the owners, and CountWork sums only what is
// still valid. Two settings are cached for the whole process, with -1 meaning not read yet.
std::atomic<int32_t> orderByComplete{-1};
std::atomic<int32_t> tryToFilter{-1};

// A missing configuration, a failed Get and a negative value all end as a cached 0. Storing a
// negative would look like the unread mark and force a new lookup on each call. Two threads may
// both find the slot unread; both then read, and the later store stays.
int32_t ReadOnce(std::atomic<int32_t>& slot, const char* key) {
  int32_t value = slot.load();
  if (value >= 0) return value;
  int32_t read = 0;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config != nullptr && config->Get(key, read, nullptr) != 0) read = 0;
  if (read < 0) read = 0;
  slot.store(read);
  return read;
}

}  // namespace

int32_t ZrQueryTry2Filter() { return ReadOnce(tryToFilter, "queryTry2Filter"); }

int32_t ZrQueryOrderByComplete() { return ReadOnce(orderByComplete, "enableOrderByCompleteResultset"); }

// The next ReadOnce looks the settings up again. A plan built earlier works with the copy of the
// order setting that its constructor took.
void ZrResetQueryPlanSettings() {
  orderByComplete.store(-1);
  tryToFilter.store(-1);
}

// ---------------------------------------------------------------- elements

int ZrQPlanElem::CompareEstimate(const ZrQPlanElem* other) const {
  // An element without a condition compares as equal to everything, as does a NaN estimate, since
  // both comparisons below are then false. Estimates 0.2 against 0.5 give -1.
  if (other == nullptr || condition == nullptr || other->condition == nullptr) return 0;
  const float mine = condition->estimate;
  const float theirs = other->condition->estimate;
  return mine < theirs ? -1 : mine > theirs ? 1 : 0;
}

// Sets the task pointer but links nothing: the node joins the task's list, and gets its owner,
// only through InsertNodeAfter or InsertNodeFirst.
ZrQPNode::ZrQPNode(ZrQPTask* owningTask, ZrQTElem* element, ZrQueryBucket* searched, ZrIndexMP* usedIndex)
    : task(owningTask), index(usedIndex) {
  condition = element;
  bucket = searched;
}

ZrQPTask::ZrQPTask(ZrQPlan* owningPlan, const ZrClassId& searched, ZrQTElem* element, ZrQueryBucket* classBucket,
                   ZrBasicContainer* collection, unsigned short final, const ZrLockSpec* lockSpec,
                   const ZrWatchSpec* watchSpec)
    : plan(owningPlan), classId(searched), lock(lockSpec), watch(watchSpec), result(collection) {
  condition = element;
  bucket = classBucket;
  if (final != 0) flags |= kZrPlanFinal;
  // Without a plan there is no number source, so such a task gets 0.
  number = plan != nullptr ? plan->NextTaskNumber() : 0;
}

ZrQPTask::~ZrQPTask() {
  // A node that a condition element owns goes with that element.
  while (ZrQPNode* node = FirstNode()) {
    nodes_.RemoveFirst();
    // The element's back pointer is cleared before the delete, so it never points to a freed node.
    if (node->condition != nullptr && node->condition->planElem == node) node->condition->planElem = nullptr;
    delete node;
  }
}

// A null `after` appends at the end. With nodes A B C and N going after A, C and then B move to
// `rest`, which keeps their order; N is appended, then B and C, giving A N B C. The count rises by
// one only, because the moved nodes bypass the counting methods.
void ZrQPTask::InsertNodeAfter(ZrQPNode* node, ZrQPNode* after) {
  if (after == nullptr || after == nodes_.Last()) {
    nodes_.Append(node);
  } else {
    // The list links at its ends only: the nodes behind `after` step aside.
    ZrLinkedList rest;
    while (nodes_.Last() != nullptr && nodes_.Last() != after) {
      ZrLinkedListItem* last = nodes_.Last();
      nodes_.RemoveLast();
      rest.InsertFirst(last);
    }
    nodes_.Append(node);
    while (ZrLinkedListItem* item = rest.First()) {
      rest.RemoveFirst();
      nodes_.Append(item);
    }
  }
  node->owner = this;
  node->task = this;
  ++numNodes_;
}

void ZrQPTask::InsertNodeFirst(ZrQPNode* node, ZrQPNode* before) {
  if (before == nullptr || before == nodes_.First()) {
    nodes_.InsertFirst(node);
    node->owner = this;
    node->task = this;
    ++numNodes_;
    return;
  }
  InsertNodeAfter(node, static_cast<ZrQPNode*>(before->Previous()));
}

// Unlinks without deleting, so the caller has to keep hold of the node. An empty list leaves the
// count alone, which would otherwise wrap or go negative.
void ZrQPTask::RemoveFirst() {
  if (nodes_.First() == nullptr) return;
  nodes_.RemoveFirst();
  --numNodes_;
}

void ZrQPTask::RemoveLast() {
  if (nodes_.Last() == nullptr) return;
  nodes_.RemoveLast();
  --numNodes_;
}

int ZrQPTask::RemoveItem(ZrQPNode* node) {
  int result = nodes_.RemoveItem(node);
  // Zero from the list means the node was unlinked; on another result the count must stay.
  if (result == 0) --numNodes_;
  return result;
}

uint16_t ZrQPTask::GetNumValidNodes() const {
  uint16_t valid = 0;
  for (ZrLinkedListItem* item = nodes_.First(); item != nullptr; item = item->Next())
    if (static_cast<ZrQPNode*>(item)->IsValid()) ++valid;
  return valid;
}

// Follows the dependsOn chain past elements that are not tasks and returns the first task, or null
// at the end.
ZrQPTask* ZrQPTask::GetDependency() {
  for (ZrQPlanElem* element = dependsOn; element != nullptr; element = element->dependsOn)
    if (ZrQPTask* task = element->cast2ZrQPTask()) return task;
  return nullptr;
}

ZrQPTask* ZrQPTask::GetOwnerTask() {
  for (ZrQPlanElem* element = owner; element != nullptr; element = element->owner)
    if (ZrQPTask* task = element->cast2ZrQPTask()) return task;
  return nullptr;
}

// Refuses with -2998 and leaves the flags unchanged when the setting is off, the task has the must
// weight, or it works by reference or checks each object.
int ZrQPTask::TryFilterMode() {
  if (ZrQueryTry2Filter() == 0 || weight == kZrWeightMust ||
      (flags & (kZrPlanByReference | kZrPlanCheckEach)) != 0)
    return -2998;
  flags |= kZrPlanFilter;
  return 0;
}

// Adds to `sum` and only ever raises `flag`, so the caller must initialise both. On an error `sum`
// keeps what earlier nodes added.
int ZrQPTask::CountObjects(uint32_t& sum, unsigned short& flag) {
  bool counted = false;
  for (ZrLinkedListItem* item = nodes_.First(); item != nullptr; item = item->Next()) {
    ZrQPNode* node = static_cast<ZrQPNode*>(item);
    if (!node->IsValid()) continue;
    // A node's own bucket goes before the task's.
    ZrQueryBucket* searched = node->bucket != nullptr ? node->bucket : bucket;
    if (searched != nullptr) {
      int error = 0;
      const uint32_t entries = searched->GetIndexCount(node->index, error);
      if (error < 0) return error;
      sum += entries;
      counted = true;
    }
    if (((node->flags & kZrPlanByReference) != 0 && (node->flags & kZrPlanSubUnused) == 0) ||
        node->condition != condition)
      flag = 1;
  }
  // A final task with no valid node has no index count to offer, so all objects of its bucket are
  // counted instead.
  if (!counted && (flags & kZrPlanFinal) != 0 && !HasValidNode() && bucket != nullptr) {
    int error = 0;
    const uint32_t objects = bucket->CountObjects(error);
    if (error < 0) return error;
    sum += objects;
  }
  return 0;
}

// ---------------------------------------------------------------- plan

ZrQPlan::ZrQPlan(const ZrClassId& classId, ZrQueryBucket* bucket) {
  orderByComplete_ = static_cast<unsigned short>(ReadOnce(orderByComplete, "enableOrderByCompleteResultset") != 0);
  auto* main = new ZrQPTask(this, classId, nullptr, bucket, nullptr, 1, nullptr, nullptr);
  InsertFirst(main);
}

ZrQPlan::~ZrQPlan() {
  delete root_;
  root_ = nullptr;
  delete[] sortDescs_;
  while (ZrLinkedListItem* item = tasks_.First()) {
    tasks_.RemoveFirst();
    delete static_cast<ZrQPTask*>(item);
  }
}

void ZrQPlan::SetRoot(ZrQTElem* root) {
  root_ = root;
  if (ZrQPTask* final = GetFinalTask()) final->condition = root;
}

// Searches by flag, not position, because InsertFirst can put other tasks ahead of the final one.
ZrQPTask* ZrQPlan::GetFinalTask() const {
  for (ZrLinkedListItem* item = tasks_.First(); item != nullptr; item = item->Next())
    if ((static_cast<ZrQPTask*>(item)->flags & kZrPlanFinal) != 0) return static_cast<ZrQPTask*>(item);
  return nullptr;
}

uint16_t ZrQPlan::GetNumValidTasks() const {
  uint16_t valid = 0;
  for (ZrLinkedListItem* item = tasks_.First(); item != nullptr; item = item->Next())
    if (static_cast<ZrQPTask*>(item)->IsValid()) ++valid;
  return valid;
}

void ZrQPlan::InsertFirst(ZrQPTask* task) {
  tasks_.InsertFirst(task);
  ++numTasks_;
}

void ZrQPlan::Append(ZrQPTask* task) {
  tasks_.Append(task);
  ++numTasks_;
}

void ZrQPlan::RemoveFirst() {
  if (tasks_.First() == nullptr) return;
  tasks_.RemoveFirst();
  --numTasks_;
}

void ZrQPlan::RemoveLast() {
  if (tasks_.Last() == nullptr) return;
  tasks_.RemoveLast();
  --numTasks_;
}

int ZrQPlan::RemoveItem(ZrQPTask* task) {
  int result = tasks_.RemoveItem(task);
  if (result == 0) --numTasks_;
  return result;
}

int ZrQPlan::CountWork(uint32_t& objects, uint32_t& nodes, unsigned short& flag) {
  for (ZrLinkedListItem* item = tasks_.First(); item != nullptr; item = item->Next()) {
    ZrQPTask* task = static_cast<ZrQPTask*>(item);
    if (!task->IsValid()) continue;
    // The task itself counts as one: a valid task with 3 valid nodes adds 4.
    nodes += 1u + task->GetNumValidNodes();
    int result = task->CountObjects(objects, flag);
    if (result < 0) return result;
  }
  return 0;
}

void ZrQPlan::MarkSortTree() {
  if (orderByComplete_ != 0 && root_ != nullptr) root_->MarkSortTree();
}

ZrQSortValueDesc* ZrQPlan::GetSortValueDescs() {
  if (numSorts_ == 0) return nullptr;
  // The array is sized on the first call and reused, so the sorts must all be counted before it. A
  // failed allocation returns null, and the next call tries again.
  if (sortDescs_ == nullptr) sortDescs_ = new (std::nothrow) ZrQSortValueDesc[numSorts_];
  return sortDescs_;
}

// ---------------------------------------------------------------- weights

void ZrQPlan::SetWeight(ZrQPlanElem* element, uint16_t weight) {
  if (element == nullptr) return;
  // Stored before the walk, so that the owners are judged with the new weight in place.
  element->weight = weight;
  if (weight >= kZrWeightValid) return;
  // The walk ends at the first must element, final task or task that still has a valid node. Other
  // owners become ignored, even when the element itself was switched off. Raising a weight does
  // not bring owners back.
  for (ZrQPlanElem* up = element->owner; up != nullptr; up = up->owner) {
    if (up->weight == kZrWeightMust) return;
    if (ZrQPTask* task = up->cast2ZrQPTask())
      if ((task->flags & kZrPlanFinal) != 0 || task->HasValidNode()) return;
    up->weight = kZrWeightIgnored;
  }
}

void ZrQPlan::Ignore(ZrQPlanElem* element) {
  if (element != nullptr && element->weight != kZrWeightMust) SetWeight(element, kZrWeightIgnored);
}

void ZrQPlan::IgnoreChain(ZrQPlanElem* element) {
  // Stops at the first must element, leaving what lies behind it untouched. The chain must not
  // loop.
  for (ZrQPlanElem* e = element; e != nullptr && e->weight != kZrWeightMust; e = e->dependsOn) Ignore(e);
}

// Unlike Ignore, this also overrides a must weight on the element itself.
void ZrQPlan::Reset(ZrQPlanElem* element) { SetWeight(element, kZrWeightOff); }

void ZrQPlan::Demote(ZrQPlanElem* element) {
  // Written directly, so no owner is affected.
  if (element != nullptr && element->IsValid() && element->weight != kZrWeightMust) element->weight = kZrWeightDemoted;
}
