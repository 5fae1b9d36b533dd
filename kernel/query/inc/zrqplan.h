// The query plan of one run: the condition tree, a task for every class
// to search (the queried class's task is the final task, one more per
// sub-query class) and under each task the nodes, one per condition that
// an index answers. Tasks and nodes carry numbers and weights: 5 when
// made, 10 must run, 1 ignored, 0 switched off, 2 and more valid.
#ifndef ZRQPLAN_H
#define ZRQPLAN_H

#include <cstdint>

#include "zrlinkedlist.h"
#include "zrobjid.h"
#include "zrqvalues.h"

class ZrBasicContainer;
class ZrIndexMP;
class ZrLockSpec;
class ZrQPlan;
class ZrQPNode;
class ZrQPTask;
class ZrQTElem;
class ZrQueryBucket;
class ZrWatchSpec;
class ZrSortElem;

// Weights.
constexpr uint16_t kZrWeightNew = 5;
constexpr uint16_t kZrWeightMust = 10;
constexpr uint16_t kZrWeightDemoted = 6;
constexpr uint16_t kZrWeightIgnored = 1;
constexpr uint16_t kZrWeightOff = 0;
constexpr uint16_t kZrWeightValid = 2;

// Flags of a plan element.
constexpr uint16_t kZrPlanBorrowedResult = 0x1;
constexpr uint16_t kZrPlanSubUnused = 0x2;
constexpr uint16_t kZrPlanByReference = 0x4;
constexpr uint16_t kZrPlanFinal = 0x10;
constexpr uint16_t kZrPlanFilter = 0x20;
constexpr uint16_t kZrPlanBorrowedIterator = 0x40;
constexpr uint16_t kZrPlanCheckEach = 0x80;


class ZrQPlanElem : public ZrLinkedListItem {
 public:
  ZrQPlanElem() = default;
  ~ZrQPlanElem() override = default;
  virtual ZrQPNode* cast2ZrQPNode() { return nullptr; }
  virtual ZrQPTask* cast2ZrQPTask() { return nullptr; }

  // -1, 0 or 1 by the estimates of the two condition elements; 0 when
  // either is missing.
  int CompareEstimate(const ZrQPlanElem* other) const;
  int IsValid() const { return weight >= kZrWeightValid ? 1 : 0; }

  ZrQPlanElem* owner = nullptr;      // the task a node or sub-task belongs to
  ZrQPlanElem* dependsOn = nullptr;  // the task whose results this element needs
  ZrQTElem* condition = nullptr;     // the condition element it evaluates
  ZrQueryBucket* bucket = nullptr;   // the bucket it searches
  uint16_t flags = 0;
  uint16_t weight = kZrWeightNew;
  int16_t number = 0;
};

class ZrQPNode : public ZrQPlanElem {
 public:
  ZrQPNode(ZrQPTask* task, ZrQTElem* condition, ZrQueryBucket* bucket, ZrIndexMP* index);
  ZrQPNode* cast2ZrQPNode() override { return this; }
  // State 2 or more, or filter mode with a result iterator.
  int IsAvailable() const { return state >= 2 ? 1 : 0; }

  ZrQPTask* task;
  ZrIndexMP* index;
  int16_t state = 0;  // -1 error, 0 new, 1 running, 2 done with warnings, 3 complete
};

class ZrQPTask : public ZrQPlanElem {
 public:
  // Weight 5, the plan's next task number; the caller links it in.
  ZrQPTask(ZrQPlan* plan, const ZrClassId& classId, ZrQTElem* condition, ZrQueryBucket* bucket,
           ZrBasicContainer* result, unsigned short final, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  ~ZrQPTask() override;
  ZrQPTask* cast2ZrQPTask() override { return this; }

  void InsertNodeAfter(ZrQPNode* node, ZrQPNode* after);
  void InsertNodeFirst(ZrQPNode* node, ZrQPNode* before);
  void RemoveFirst();
  void RemoveLast();
  int RemoveItem(ZrQPNode* node);
  ZrQPNode* FirstNode() const { return static_cast<ZrQPNode*>(nodes_.First()); }
  uint16_t GetNumNodes() const { return numNodes_; }
  uint16_t GetNumValidNodes() const;
  int HasValidNode() const { return GetNumValidNodes() != 0 ? 1 : 0; }
  // Along the depended-on links to the first task, and along the owners.
  ZrQPTask* GetDependency();
  ZrQPTask* GetOwnerTask();
  // Filter mode for the task; -2998 when refused.
  int TryFilterMode();
  // The entries of the valid nodes' indexes (the extent's objects for a
  // final task without valid nodes); `flag` is set when a node is ordered
  // by reference without 0x2 or evaluates another element than the task.
  int CountObjects(uint32_t& sum, unsigned short& flag);

  ZrQPlan* plan;
  ZrClassId classId;
  const ZrLockSpec* lock;
  const ZrWatchSpec* watch;
  ZrBasicContainer* result;

 private:
  ZrLinkedList nodes_;
  uint16_t numNodes_ = 0;
};

class ZrQPlan {
 public:
  // The main task (final) for the class and bucket, numbered 1.
  ZrQPlan(const ZrClassId& classId, ZrQueryBucket* bucket);
  // Deletes the tree, the sort value descriptions and the tasks.
  ~ZrQPlan();

  void SetRoot(ZrQTElem* root);
  ZrQTElem* GetRoot() const { return root_; }
  ZrQPTask* GetFinalTask() const;
  ZrQPTask* GetFirstTask() const { return static_cast<ZrQPTask*>(tasks_.First()); }
  uint16_t GetNumTasks() const { return numTasks_; }
  uint16_t GetNumValidTasks() const;
  int HasValidTask() const { return GetNumValidTasks() != 0 ? 1 : 0; }
  void InsertFirst(ZrQPTask* task);
  void Append(ZrQPTask* task);
  void RemoveFirst();
  void RemoveLast();
  int RemoveItem(ZrQPTask* task);
  // For each valid task 1 plus its valid nodes, and its objects.
  int CountWork(uint32_t& objects, uint32_t& nodes, unsigned short& flag);
  // Marks the sort trees of the condition when ordering by the complete
  // result set is configured.
  void MarkSortTree();
  // Null without sort elements; the same array on every later call.
  ZrQSortValueDesc* GetSortValueDescs();
  uint16_t GetNumSorts() const { return numSorts_; }
  void SetNumSorts(uint16_t count) { numSorts_ = count; }
  // The next task and node numbers.
  int16_t NextTaskNumber() { return ++taskCounter_; }
  int16_t NextNodeNumber() { return ++nodeCounter_; }
  unsigned short OrderByCompleteResultSet() const { return orderByComplete_; }

  // ---- Weights.
  static void SetWeight(ZrQPlanElem* element, uint16_t weight);
  static void Ignore(ZrQPlanElem* element);
  static void IgnoreChain(ZrQPlanElem* element);
  static void Reset(ZrQPlanElem* element);
  static void Demote(ZrQPlanElem* element);

 private:
  ZrQPlan(const ZrQPlan&) = delete;
  ZrQPlan& operator=(const ZrQPlan&) = delete;

  ZrLinkedList tasks_;
  uint16_t numTasks_ = 0;
  int16_t taskCounter_ = 0;
  uint16_t numSorts_ = 0;
  ZrQSortValueDesc* sortDescs_ = nullptr;  // owned, the count in front
  ZrQTElem* root_ = nullptr;               // owned
  int16_t nodeCounter_ = 0;
  unsigned short orderByComplete_ = 0;
};

// The setting keys read once per process (tests set them back to unread).
void ZrResetQueryPlanSettings();
// `queryTry2Filter` (top level, default 0): a lone index query may run as
// a filter.
int32_t ZrQueryTry2Filter();
// "enableOrderByCompleteResultset", read once per process (0 when unset).
int32_t ZrQueryOrderByComplete();

#endif
