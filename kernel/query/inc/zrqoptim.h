// The optimiser of condition trees and plans: it rewrites a tree into a
// simpler equivalent one (constants folded, comparisons on one member
// merged into one condition or one range, conditions on one reference
// joined into one sub-query, conditions on one member brought under one
// operator), then improves every task of a plan: index queries on the
// same index become one, sort members below operators lose their index,
// and the remaining index queries run in ascending order of estimate.
// Also the index bounds of a whole tree (ZrIdxTrees: the ranges per index
// over and/or), the tree visitor and the guard that serialises building
// and optimising trees process-wide.
#ifndef ZRQOPTIM_H
#define ZRQOPTIM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zrqrecords.h"
#include "zrqtree.h"

class ZrBase;
class ZrIndexCompoundMP;
class ZrIndexMP;
class ZrQueryBucket;
class ZrThreadMgr;
class ZrTypeMgr;

// Internal answer of a transformation: the tree changed, run it again.
const int ZR_QTREE_CHANGED = 2002;

// A visitor of a condition tree: Pre first (negative stops), then the
// operands (left, right), the sub-query's tree, then Post. The result is
// the first negative answer, else the largest answer.
class ZrQTApplier {
 public:
  virtual ~ZrQTApplier() = default;
  virtual int Pre(ZrQTElem* element) = 0;
  virtual int Post(ZrQTElem* element) = 0;
  int Apply(ZrQTElem* element);
};

// Plans with one index every element on the member of `element` that
// belongs to the same part of the tree: its nearest common ancestor with
// `element` is `ancestor`, or it reaches `ancestor` through boolean
// operators only. Used where an embedded sub-query reaches the index
// through another element.
class ZrQTApplierPrepareSame : public ZrQTApplier {
 public:
  ZrQTApplierPrepareSame(ZrBase* base, ZrQPTask* task, ZrIndexMP* index, ZrQueryBucket* bucket,
                         ZrMemberElem* element, ZrQTElem* ancestor)
      : base_(base), task_(task), index_(index), bucket_(bucket), element_(element), ancestor_(ancestor) {}
  int Pre(ZrQTElem* element) override;
  int Post(ZrQTElem*) override { return 0; }
  // The elements planned so far.
  int Planned() const { return planned_; }

 private:
  ZrBase* base_;
  ZrQPTask* task_;
  ZrIndexMP* index_;
  ZrQueryBucket* bucket_;
  ZrMemberElem* element_;
  ZrQTElem* ancestor_;
  int planned_ = 0;
};

class ZrQTreeOptimizer {
 public:
  // `indexService` null: any service may answer.
  ZrQTreeOptimizer(ZrBase* base, ZrTypeMgr* types, const char* indexService);
  // Deletes the elements discarded during the run.
  ~ZrQTreeOptimizer();
  ZrQTreeOptimizer(const ZrQTreeOptimizer&) = delete;
  ZrQTreeOptimizer& operator=(const ZrQTreeOptimizer&) = delete;

  // Trees over object sets: planned in estimate-only mode (sub-query
  // elements numbered into `subQueries`) and transformed.
  int OptimizeSet(ZrQTElem*& tree, int16_t& subQueries);
  // Sub-query and reference trees: planned without task, transformed.
  int OptimizeTree(ZrQTElem*& tree);
  // A whole plan: transformed to a fixed point, planned against the final
  // task, transformed once more, then every task optimised.
  int OptimizePlan(ZrQPlan* plan);
  // One pass of the transformation over the tree at `element` (replaced
  // in place): 0, 2002 when the shape changed, or an error.
  int Transform(ZrQTElem*& element, ZrQPTask* task);
  // Merges the index queries of one task and orders them.
  int OptimizeTask(ZrQPTask* task);
  // Sort members of an or: pairs on both sides that sort the same member
  // with the same type and order share one position; `sorts` becomes the
  // number of positions. 0, or -2104 for a sort member left alone below
  // an or.
  int UnifySorts(ZrQTElem* tree, unsigned short& sorts);

 private:
  int TransformElement(ZrQTElem*& element, ZrQPTask* task);
  int TransformOperator(ZrQTElem*& element, ZrQPTask* task);
  int MergeSameMember(ZrQTElem*& element, ZrQPTask* task);
  int Exchange(ZrMemberElem* element);
  int DistributeEmbedded(ZrQTElem*& element);
  // Puts `replacement` where `old` hangs and deletes `old` (with the
  // operands it still holds); the plan element moves along when the
  // replacement has none.
  void Replace(ZrQTElem* old, ZrQTElem* replacement);
  void Forget(ZrQTElem* element);
  int MergeSameIndex(ZrQPTask* task, unsigned short& changed);
  // One compound index for a comparison and the comparisons joined to it
  // by and: 0 when none was made, 2002 when the tree changed.
  int SearchCompound(ZrQPTask* task);
  int MakeCompound(ZrQPTask* task, ZrTypeElem* element, ZrIndexCompoundMP* path,
                   const std::vector<ZrTypeElem*>& joined, ZrQueryBucket* bucket);
  int ReadyToPlanAgain(ZrQTElem* element, ZrQPTask* task);

  ZrBase* base_;
  ZrTypeMgr* types_;
  const char* service_;
  ZrQPlan* plan_ = nullptr;
  unsigned short estimateOnly_ = 0;
  std::vector<ZrMemberElem*> work_;  // member elements met in this pass
};

// The ranges that a condition tree adds up to, one ZrIdxTreeArgs per index.
class ZrIdxTrees {
 public:
  static constexpr uint8_t kStrict = 0x1;
  static constexpr uint8_t kMixed = 0x2;

  explicit ZrIdxTrees(ZrTypeMgr* types, uint8_t flags = 0) : types_(types), flags_(flags) {}
  ZrIdxTrees(const ZrIdxTrees&) = delete;
  ZrIdxTrees& operator=(const ZrIdxTrees&) = delete;

  // A range of `index` joined by the operator `kind` (520 counts as and).
  int Add(ZrBucket* bucket, short index, char keyType, unsigned long keyLength, short kind, ZrTreeBounds& range,
          uint8_t flag);
  // The kind of the operator above the next operands; a kind other than
  // and forgets the kind met so far. Returns the kind.
  short SetOperator(short kind);
  // The args at position i (taken out of the list with `remove`), null
  // when none; marked mixed when the trees are.
  ZrIdxTreeArgs* Get(long i, unsigned short remove);
  ZrIdxTreeArgs* Find(short index);
  long GetNum() const { return static_cast<long>(args_.size()); }
  short GetKindMet() const { return kindMet_; }
  short GetIndexMet() const { return indexMet_; }
  uint8_t GetFlags() const { return flags_; }

 private:
  ZrIdxTreeArgs* Mark(ZrIdxTreeArgs* args);
  ZrTypeMgr* types_;
  std::vector<std::unique_ptr<ZrIdxTreeArgs>> args_;
  short kindMet_ = 0;
  short operator_ = 0;
  short indexMet_ = -1;
  uint8_t flags_;
};

// The ranges of one index that the condition `condition` (a node's)
// adds up to, collected into `trees`: each comparison on the index gives
// its bounds, joined by the operators above it.
int ZrQCollectBounds(ZrQTElem* condition, ZrIdxTrees& trees, ZrBucket* bucket, short index, char keyType,
                     unsigned long keyLength);

// Serialises building and optimising condition trees process-wide
// (critical section 4). In a process that runs with one kernel section
// the guard is taken with that section left and entered again afterwards,
// so that a thread waiting for the guard never holds the kernel section.
class ZrQBuildGuard {
 public:
  explicit ZrQBuildGuard(ZrThreadMgr* manager);
  // The process's thread manager.
  ZrQBuildGuard();
  ~ZrQBuildGuard();
  ZrQBuildGuard(const ZrQBuildGuard&) = delete;
  ZrQBuildGuard& operator=(const ZrQBuildGuard&) = delete;

 private:
  void Take();
  ZrThreadMgr* manager_;
  bool own_ = false;
};

#endif
