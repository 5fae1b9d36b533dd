// Running a planned query: the final task runs its nodes (each an index
// query, or a sub-reference query over the results of another task) in
// dependency order, with the query rules that drop an index query when an
// and-sibling already found few enough results to check them object by
// object; the node results are combined along the condition tree and the
// task collects its results by one loop at most (sequential over the
// extent, completion of an uncertain index result, or the final match),
// sorts them and delivers them into the caller's result collection.
//
// What lies outside the query engine (the index services, the bucket's
// cursor, loading and checking objects through the object manager, the
// lock and watch of found objects, the database lock and the caller's
// collection) is reached through ZrQExecHost, one small door the bucket's
// query fills in.
#ifndef ZRQEXEC_H
#define ZRQEXEC_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zrobjid.h"
#include "zrqplan.h"
#include "zrqprint.h"
#include "zrqrecords.h"

class ZrQTElem;
class ZrThreadMgr;
class ZrTypeMgr;

// Answers of GetResult.
const int ZR_QRESULT_MORE = 2102;        // a loop must check objects
const int ZR_QRESULT_SEQUENTIAL = 2103;  // only a sequential loop helps
const int ZR_QRESULT_NOTHING = 2111;     // a conjunct is empty: no more possible matches

// The objects of a sequential loop a piece at a time, in the order the
// host's ListObjects lists them, so that the loop holds one piece of the
// references at a time instead of all of them.
class ZrQObjectListing {
 public:
  virtual ~ZrQObjectListing();
  // The next objects, at most `most` of them, into `objects` (emptied
  // first): 0, or an error (with the objects read before it); 0 with none
  // once every object was listed.
  virtual int Next(std::vector<ZrRef>& objects, size_t most) = 0;
  // How many objects the listing expects in all.
  virtual uint64_t Expected() const = 0;
};

class ZrQExecHost : public ZrQPrintNames {
 public:
  ~ZrQExecHost() override;
  // The index query of a node (its index, bounds from the condition): fills
  // spec.results and leaves the scan state in spec.scanState (0 counts as
  // complete). 0 or an error of the index service.
  virtual int IndexQuery(ZrQPNode* node, ZrQSpec& spec) = 0;
  // The names of the node's index and of the task's class for the trace
  // come through ZrQPrintNames.
  // The objects whose reference member (the node's index) holds `target`,
  // in index order: every entry of that key. 0 or an error.
  virtual int SeekReferring(ZrQPNode* node, const ZrRef& target, std::vector<ZrRef>& referring) = 0;
  // The objects of the task's bucket for the sequential loop.
  virtual int ListObjects(ZrQPTask* task, std::vector<ZrRef>& objects) = 0;
  // The same objects as a listing of pieces (`listing` set whatever the
  // answer): 0 or the error of the listing's start. By default the whole
  // list of ListObjects, taken now, is the listing's one piece.
  virtual int ListObjectsInPieces(ZrQPTask* task, std::unique_ptr<ZrQObjectListing>& listing);
  // Loads the entry's object, evaluates the condition on it, computes the
  // entry's sort values (`sortCount` of them, the array is there) and
  // applies the task's lock and watch: `matched` 1 or 0; the result is 0, a
  // warning, or an error (-2017: the object is gone).
  virtual int CompareThroughReference(ZrQPTask* task, ZrQTElem* condition, ZrQListEntry& entry,
                                      unsigned short sortCount, int& matched) = 0;
  // Locks or watches an object accepted without loading it.
  virtual int ResolveObject(ZrQPTask* task, const ZrRef& ref);
  // The object a loop examines a few steps after the current one: the host
  // may start fetching what its check will look up (nothing by default).
  virtual void Upcoming(const ZrRef& ref);
  // The next `count` objects a sequential loop checks against `condition`
  // for the task, before it asks about them one by one: the host may read
  // and check them together, so long as each answer stays the one the
  // single check gives. It sets unmatched[i] (0 on entry) to kBatchNoMatch
  // where refs[i] is known not to match, and the loop does not ask about
  // that object; to kBatchMatch where it is known to match and the single
  // check would take nothing more from it (no lock, watch or sort value
  // asked), and the loop takes it as matched without asking. A count of 0
  // ends what an earlier call kept (nothing by default).
  static constexpr uint8_t kBatchNoMatch = 1;
  static constexpr uint8_t kBatchMatch = 2;
  virtual void ReadAhead(ZrQPTask* task, ZrQTElem* condition, const ZrRef* refs, size_t count, uint8_t* unmatched);
  // Gives the database lock up for a moment and takes it again.
  virtual void ReleaseControlTemporary(const char* label) = 0;
  // The caller's result collection of the final task.
  virtual void ExpectResults(ZrQPTask* task, unsigned long count);
  virtual int Deliver(ZrQPTask* task, const ZrRef& ref) = 0;
  // The references `refs[0..count)` in order, as Deliver takes them one by
  // one up to the first failure, whose answer it gives; `delivered` counts
  // those taken. By default one Deliver each.
  virtual int DeliverRefs(ZrQPTask* task, const ZrRef* refs, size_t count, size_t& delivered);
  // The set service stop flag.
  virtual unsigned short HasStopped();
  // The thread manager of the database whose guards the run takes (the
  // reader lock around node runs and each object of a loop); null takes
  // none.
  virtual ZrThreadMgr* ThreadManager();
};

// A guard of the run: the reader lock of the thread manager under a label.
// When the process runs with one kernel section that section is left while
// the guard is taken and entered again, so a thread waiting for the guard
// never holds the kernel section.
class ZrQRunGuard {
 public:
  ZrQRunGuard(ZrThreadMgr* manager, const char* label, const char* sectionLabel);
  ~ZrQRunGuard();
  ZrQRunGuard(const ZrQRunGuard&) = delete;
  ZrQRunGuard& operator=(const ZrQRunGuard&) = delete;

 private:
  ZrThreadMgr* manager_;
  const char* label_;
};

// The settings of the run, read once per process (section "debug" unless
// noted): disableScaleNumerator (3), disableScaleDenominator (2, below 1
// taken as 1), disableQRule0001/0004/0005 (0), top-level
// subRefQueryConcurrency (128) and querySortByInsert (1), and the trace
// level "query" (0).
struct ZrQExecSettings {
  uint32_t numerator;
  uint32_t denominator;
  unsigned short disableRule0001;
  unsigned short disableRule0004;
  unsigned short disableRule0005;
  uint32_t subRefConcurrency;
  int32_t sortByInsert;
  uint16_t traceLevel;
};
const ZrQExecSettings& ZrQueryExecSettings();
// Makes the settings be read again (tests).
void ZrResetQueryExecSettings();

// The run of one plan: owns the nodes' query requests and result lists it
// makes; results of plan elements are looked up here.
class ZrQExecution {
 public:
  ZrQExecution(ZrQPlan* plan, ZrQExecHost* host, ZrTypeMgr* types);
  ~ZrQExecution();
  ZrQExecution(const ZrQExecution&) = delete;
  ZrQExecution& operator=(const ZrQExecution&) = delete;

  // Runs the final task (every valid task in list order without one).
  int Run(ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived, unsigned short byReference);
  int Execute(ZrQPTask* task, ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived,
              unsigned short byReference, uint32_t limit);
  int ExecuteNodes(ZrQPTask* task, ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived,
                   unsigned short byReference, uint32_t& limit);
  int ExecuteNode(ZrQPNode* node, ZrQProgress* progress, ZrDerivedList* derived, ZrQList* source,
                  unsigned short byReference);
  // Which plan element holds the results of the subtree: 0 (out set, or
  // null where the subtree needs no result), 2102, 2103 or 2111.
  int GetResult(ZrQTElem* element, unsigned short pass, ZrQPlanElem*& out);
  int CollectResults(ZrQPTask* task, ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived,
                     unsigned short byReference, uint32_t limit);
  int SortResult(ZrQPTask* task, ZrQList*& list, unsigned short leftInPlace, uint32_t workFlag);

  // The result list of a plan element, or null while it has none.
  ZrQList* ResultOf(const ZrQPlanElem* element) const;
  // The trace text written so far goes to the console as it is made.
  uint16_t TraceLevel() const { return trace_; }

 private:
  int IndexQuery(ZrQPNode* node, ZrQSpec& spec);
  int SubRefQuery(ZrQPNode* node, ZrQSpec& spec);
  int AddOrderEntry(ZrQSpec& spec);
  void LendSubResults(ZrQPTask* task);
  ZrQList* NewList(unsigned long hint);
  void SetResult(const ZrQPlanElem* element, ZrQList* list) { results_[element] = list; }
  void Print(const std::string& text);
  // A steady clock in milliseconds, and the time since a reading as
  // seconds "." milliseconds.
  static uint64_t Now();
  static std::string Seconds(uint64_t since);
  std::string Describe(ZrQPlanElem* element);
  std::string DescribePlan();
  // A reference as database number "-" object number, as the trace shows it.
  static std::string RefText(const ZrRef& ref);

  ZrQPlan* plan_;
  ZrQExecHost* host_;
  ZrTypeMgr* types_;
  uint16_t trace_;
  std::map<const ZrQPlanElem*, ZrQList*> results_;
  std::vector<std::unique_ptr<ZrQList>> lists_;
  std::vector<std::unique_ptr<ZrQSpec>> specs_;
};

#endif
