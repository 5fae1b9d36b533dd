// What the class extent's bucket needs to answer queries beyond the plan
// run: the lists of references a sub-query collects (ZrQRefList, whose
// entries come back marked as matching, not matching or leading into
// another database), the progress object that maps a plan's sections
// onto one percent value for the base's exception hub (ZrIdxProgress),
// the class-description look-up with its one-entry cache, and the check
// of a reference list against a condition tree (ZrQRefQuery), which
// reaches the objects through the small door ZrQRefHost.
#ifndef ZRQBUCKETOPS_H
#define ZRQBUCKETOPS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrobjid.h"
#include "zrqexec.h"
#include "zrqrecords.h"
#include "zrvarray.h"

class ZrBase;
class ZrExcept;
class ZrLockSpec;
class ZrMetaClass;
class ZrMetaType;
class ZrQPlan;
class ZrQuery;
class ZrQueryBucket;
class ZrTypeMgr;
class ZrWatchSpec;
class ZrQTElem;
class ZrSubClassElem;

// One collected reference: flags 0x1 the object matched, 0x2 it did not,
// 0x4 it must be resolved in another database; the entry of the set being
// reduced it belongs to.
struct ZrQRef {
  ZrRef ref;
  uint8_t flags = 0;
  int32_t entry = 0;
};

class ZrQRefList {
 public:
  static constexpr uint8_t kSeveralDatabases = 0x1;

  ZrQRefList();
  explicit ZrQRefList(int count);
  ~ZrQRefList();
  ZrQRefList(const ZrQRefList&) = delete;
  ZrQRefList& operator=(const ZrQRefList&) = delete;

  // Mode 0 (ZrSTART) at `position`, 1 (ZrCURRENT) relative to the current
  // entry (0 reads it), 2 at count + position - 1. Outside the list: -2005
  // and the position stays.
  int Get(ZrQRef& out, long position, int mode);
  // At the end; -2016 when it cannot be inserted. A database number sets
  // flag 0x1.
  int Append(const ZrQRef& entry);
  // Replaces the entry at the current position (-2005 without one).
  int Put(const ZrQRef& entry);
  // Removes the entry at the current position; the next one moves into it.
  int Delete(int shrink = 0);
  // Removes the entries from the current position back down to the mark.
  int TruncateToMark();
  void SetMark() { mark_ = position_; }
  // Empties the list; position, mark, database and flags start again.
  void Reset();

  long GetNum() const { return static_cast<long>(list_.GetCount()); }
  long GetPosition() const { return position_; }
  void SetPosition(long position) { position_ = position; }

  ZrSubClassElem* element = nullptr;  // the sub-query element that collects
  uint16_t database = 0;              // common to the entries, 0 while none
  uint8_t flags = 0;

 private:
  ZrLList list_;
  long position_ = 0;
  long mark_ = 0;
};

// The reference lists of a two-pass check of objects in memory, one per
// sub-query element of the tree, each claimed by its element on first
// use.
class ZrQRefLists {
 public:
  // The lists held go; `count` new, empty ones are made.
  void SetCount(uint16_t count);
  uint16_t Count() const { return static_cast<uint16_t>(lists_.size()); }
  ZrQRefList* At(uint16_t i) { return i < lists_.size() ? lists_[i].get() : nullptr; }
  // The element's list, else the first one not claimed yet (now the
  // element's); null when every list belongs to another element.
  ZrQRefList* For(ZrSubClassElem* element);

 private:
  std::vector<std::unique_ptr<ZrQRefList>> lists_;
};

// The sections a plan's run is reported over, from its execution counter:
// below 10 one more, else counter x 10 / 9 + 1.
uint32_t ZrQExecSections(uint32_t counter);

// Progress of a plan run as one percent value over `sections` sections,
// reported through the hub's ActionPending; a cancel (non-zero answer) or
// the service stop flag gives -2000.
class ZrIdxProgress : public ZrQProgress {
 public:
  ZrIdxProgress(ZrExcept* hub, uint32_t sections);
  int SetTotal(unsigned long total) override;
  int SetProgress(unsigned long position) override;
  bool Quiet(unsigned long position) override;
  unsigned long QuietAhead(unsigned long position) const override;
  int EnterNextSection() override;
  int JoinSection() override;
  int Step() override;

  uint32_t Sections() const { return sections_; }
  int16_t Index() const { return index_; }
  int16_t LastReported() const { return last_; }

 private:
  ZrExcept* hub_;
  uint32_t sections_;
  int16_t index_ = 0;
  unsigned long total_ = 0;
  int16_t last_ = -1;
  uint32_t weight_ = 1;
  unsigned long position_ = 0;
  unsigned long quiet_ = 0;  // positions below it report nothing new
};

// The class description of `classId` from the base's dictionary; 0 at once
// when `last` (may be null) already names it and `desc` is set. -2003
// when the dictionary holds none.
int ZrGetClassDescCached(ZrBase* base, const ZrClassId& classId, ZrMetaType*& desc, ZrClassId* last);
int ZrGetClassDescCached2(ZrBase* base, const ZrClassId& classId, ZrMetaType*& desc, ZrClassId* last);

// Per-object failures of a query loop that let it go on: a missing object
// or member (2017, -2017, -2105, an invalid reference) becomes warning
// 2017, a lock conflict (-2040, -2041) warning 2041; anything else stays.
int ZrQMapAccessError(int error, const ZrRef& ref);

// What checking a reference list needs of the bucket.
class ZrQRefHost {
 public:
  virtual ~ZrQRefHost();
  // Loads the object `ref` names under the query's lock and watch and
  // evaluates the tree on it: 1 match, 0 no match, or an error; -2204 when
  // the path leads into another database, with the reference reached in
  // `reached`.
  virtual int CompareThroughReference(ZrQTElem* tree, const ZrRef& ref, ZrRef& reached) = 0;
  // The bucket's mapping of access errors: missing objects 2017, lock
  // conflicts 2041, access denial 2310, anything else unchanged.
  virtual int MapAccessError(int error, const ZrRef& ref);
};

// Checks each entry of `list` (as many as it holds at the start) against
// `tree`: with keepAll 0 entries that do not match are removed, with 1
// every entry stays marked 0x1 or 0x2; an entry leading into another
// database is marked 0x4. Progress runs from `from` to `to` percent. The
// answer is the error, else the first warning.
int ZrQRefQuery(ZrQRefList& list, ZrQTElem* tree, ZrQRefHost& host, uint16_t keepAll, uint16_t from, uint16_t to,
                ZrExcept* hub);

// The query operations of a class extent's bucket: Query builds and
// optimises the plan of a kernel query under the build guard and answers
// it by the plan run or, when no index helps, by the full sequential loop
// over the extent; SubQuery checks the objects of a list of references.
// Objects, cursors and the caller's result collection are reached through
// the run's door; results are delivered in order (sorted when the query
// sorts).
class ZrQBucketQuery {
 public:
  ZrQBucketQuery(ZrBase* base, ZrTypeMgr* types, ZrQueryBucket* bucket, ZrQExecHost* host, ZrExcept* hub);
  ZrQBucketQuery(const ZrQBucketQuery&) = delete;
  ZrQBucketQuery& operator=(const ZrQBucketQuery&) = delete;

  // Runs `query` over the extent of `cls` (narrowed to `queryClass` when
  // that is derived from it) and delivers every object found.
  int Query(ZrMetaClass* cls, ZrQuery* query, ZrMetaClass* queryClass, const ZrLockSpec* lock,
            const ZrWatchSpec* watch);
  // Checks the objects `source` names against `query` and delivers those
  // that match, in source order (sorted when the query sorts).
  int SubQuery(const std::vector<ZrRef>& source, ZrMetaClass* cls, ZrQuery* query, ZrMetaClass* queryClass,
               const ZrLockSpec* lock, const ZrWatchSpec* watch);
  // Checks the list's entries against `tree`, or, without one, the
  // optimised tree of `query` for `cls` (built here and deleted after);
  // see ZrQRefQuery.
  int QRefQuery(ZrQRefList& list, ZrMetaClass* cls, ZrQuery* query, ZrQTElem* tree, ZrQRefHost& objects,
                uint16_t keepAll, uint16_t from, uint16_t to);
  // The full sequential loop over the extent for the plan's final task.
  int SequentialQuery(ZrQPlan& plan, ZrDerivedList* derived, uint32_t& counter);
  // The plan run with progress over its sections.
  int ExecutePlan(ZrQPlan& plan, ZrDerivedList* derived, uint32_t& counter);
  // The objects delivered by the last operation.
  unsigned long Delivered() const { return delivered_; }
  // The sort value descriptions of the tree's sort members.
  static void DescribeSorts(ZrQTElem* tree, ZrQSortValueDesc* descs, unsigned short sorts);

 private:
  class Counting;
  // The tree of `query` for `cls`, optimised (0 or an error; the warning
  // 2104 unifies the sort members first). `plan` null: a tree of its own.
  int Prepare(ZrMetaClass* cls, ZrQuery* query, ZrQPlan* plan, ZrQTElem*& tree, unsigned short& sorts);
  // Delivers `list` in order; in a sorted query entries without sort
  // values are left out.
  int DeliverSorted(ZrQPTask* task, ZrQList& list, unsigned short sorts);
  int Deliver(ZrQPTask* task, const ZrRef& ref);
  int DeliverRefs(ZrQPTask* task, const ZrRef* refs, size_t count, size_t& delivered);
  void Print(const std::string& text);

  ZrBase* base_;
  ZrTypeMgr* types_;
  ZrQueryBucket* bucket_;
  ZrQExecHost* host_;
  ZrExcept* hub_;
  uint16_t trace_;
  unsigned long delivered_ = 0;
};

#endif
