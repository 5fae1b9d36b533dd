// The results of plan elements and their iterators. A finished task or
// node owns either a result set over a result list, or a result filter
// that produces its entries on demand by filtering another element's
// result (the source) through its own index or condition: a node's index
// range (leaf filter), the references of a task's results looked up in a
// node's index (sub-reference filter), or the task's whole condition
// (task filter). Filter iterators count what they compare and find and
// report their totals to the progress object.
#ifndef ZRQRESULT_H
#define ZRQRESULT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrobjid.h"
#include "zrqvalues.h"

class ZrDerivedList;
class ZrFilterData;
class ZrFilterSeekDoor;
class ZrQFilterStatistic;
class ZrQList;
class ZrQListIterator;
class ZrQPNode;
class ZrQPTask;
class ZrQPlanElem;
class ZrQPrintNames;
class ZrQProgress;
class ZrQPResultFilter;
class ZrQPResultIter;
class ZrQPResultIterFilter;
class ZrQPResultIterSet;
class ZrQPResultSet;
class ZrQP_RIF_Leaf;
class ZrQP_RIF_SubRef;
class ZrQP_RIF_Task;
class ZrQueryBucket;
class ZrTypeMgr;

// The key of a reference index for `ref`: its stored image in the index
// key form.
std::vector<unsigned char> ZrQRefKey(ZrTypeMgr* types, const ZrRef& ref);

class ZrQPResult {
 public:
  virtual ~ZrQPResult();
  virtual ZrQPResultSet* cast2ZrQPResultSet() { return nullptr; }
  virtual ZrQPResultFilter* cast2ZrQPResultFilter() { return nullptr; }
  // A new iterator over the result (the caller owns it), or null.
  virtual ZrQPResultIter* CreateIterator() = 0;
};

class ZrQPResultSet : public ZrQPResult {
 public:
  // The list is deleted with the set unless `notOwner` is set.
  ZrQPResultSet(ZrQPlanElem* owner, ZrQList* list, unsigned short notOwner);
  ~ZrQPResultSet() override;
  ZrQPResultSet(const ZrQPResultSet&) = delete;
  ZrQPResultSet& operator=(const ZrQPResultSet&) = delete;
  ZrQPResultSet* cast2ZrQPResultSet() override { return this; }
  ZrQPResultIter* CreateIterator() override;
  // Fills the list with the merge of the lists of two set iterators
  // (ZrQList::AddFrom with `operation`); -2999 for other iterators.
  int AddFrom(ZrQPResultIter* a, ZrQPResultIter* b, unsigned short operation);
  ZrQList* GetList() const { return list_; }
  ZrQPlanElem* GetOwner() const { return owner_; }

 private:
  ZrQPlanElem* owner_;
  ZrQList* list_;
  unsigned short notOwner_;
};

// What the filter iterators need beside the plan: the door of the owner's
// bucket for an index (null: the extent), the names for the texts and the
// settings of the run.
class ZrQPFilterHost {
 public:
  virtual ~ZrQPFilterHost();
  // The walks of `index` in the bucket: null with -5115 when the index
  // offers no positional interface, -2099 when no cursor can be made.
  virtual ZrFilterSeekDoor* CreateDoor(ZrQueryBucket* bucket, ZrQPNode* node, int& error) = 0;
  // The service stop flag.
  virtual unsigned short HasStopped();
  // The class name of a task ("ZrObject" when it cannot be found).
  virtual std::string ClassName(ZrQPTask* task);
  // The classes in the task's scope (null: the task's class alone).
  virtual ZrDerivedList* DerivedClasses(ZrQPTask* task);
};

class ZrQPResultFilter : public ZrQPResult {
 public:
  // `source` (may be null) is owned by the filter.
  ZrQPResultFilter(ZrQPlanElem* owner, ZrQPResultIter* source, ZrQPFilterHost* host);
  ~ZrQPResultFilter() override;
  ZrQPResultFilter(const ZrQPResultFilter&) = delete;
  ZrQPResultFilter& operator=(const ZrQPResultFilter&) = delete;
  ZrQPResultFilter* cast2ZrQPResultFilter() override { return this; }
  // A task gives a task filter, a node that depends on a task a
  // sub-reference filter, any other node a leaf filter; null when its
  // initialisation fails (the reason in LastError).
  ZrQPResultIter* CreateIterator() override;
  int LastError() const { return lastError_; }

  ZrQPlanElem* GetOwner() const { return owner_; }
  ZrQueryBucket* GetBucket() const { return bucket_; }
  ZrQPResultIter* GetSource() const { return source_; }
  ZrQPFilterHost* GetHost() const { return host_; }

 private:
  ZrQPlanElem* owner_;
  ZrQueryBucket* bucket_;
  ZrQPResultIter* source_;
  ZrQPFilterHost* host_;
  int lastError_ = 0;
};

class ZrQPResultIter {
 public:
  explicit ZrQPResultIter(ZrQPResult* result) : result_(result) {}
  virtual ~ZrQPResultIter();
  ZrQPResultIter(const ZrQPResultIter&) = delete;
  ZrQPResultIter& operator=(const ZrQPResultIter&) = delete;
  virtual ZrQPResultIterSet* cast2ZrQPResultIterSet() { return nullptr; }
  virtual ZrQPResultIterFilter* cast2ZrQPResultIterFilter() { return nullptr; }
  virtual uint32_t GetTotal() = 0;
  virtual uint32_t GetCount() = 0;
  // The first entry (the last with `backwards`), null at the end; `entry`
  // is the buffer a filter fills. `error` is 0 at the end, else the
  // failure (-2998 without a result).
  virtual ZrQListEntry* First(ZrQProgress* progress, ZrQListEntry* entry, int& error, unsigned short backwards) = 0;
  virtual ZrQListEntry* Next(ZrQListEntry* entry, int& error) = 0;
  // Appends the iterator's text at the trace level.
  virtual void Print(std::string& text, uint16_t level) = 0;
  ZrQPResult* GetResult() const { return result_; }

 protected:
  ZrQPResult* result_;
};

class ZrQPResultIterSet : public ZrQPResultIter {
 public:
  explicit ZrQPResultIterSet(ZrQPResultSet* set);
  ~ZrQPResultIterSet() override;
  ZrQPResultIterSet* cast2ZrQPResultIterSet() override { return this; }
  uint32_t GetTotal() override;
  uint32_t GetCount() override;
  ZrQListEntry* First(ZrQProgress* progress, ZrQListEntry* entry, int& error, unsigned short backwards) override;
  ZrQListEntry* Next(ZrQListEntry* entry, int& error) override;
  // Removes the current entry (forwards the position moves back, so that
  // Next reaches the entry behind it).
  int DeleteCurrent();
  ZrQList* GetList() const;
  // Entries whose exact bit (0x1) is clear.
  uint32_t GetWarnings() const;
  ZrQListEntry* Find(const ZrRef& ref) const;
  // "has %ld results".
  void Print(std::string& text, uint16_t level) override;

 private:
  ZrQListEntry* At();
  int32_t position_ = -1;
  int step_ = 1;
  std::unique_ptr<ZrQListIterator> iterator_;
};

class ZrQPResultIterFilter : public ZrQPResultIter {
 public:
  static constexpr uint32_t kFinished = 0x1;
  static constexpr uint32_t kWholeCondition = 0x2;

  explicit ZrQPResultIterFilter(ZrQPResultFilter* filter);
  ZrQPResultIterFilter* cast2ZrQPResultIterFilter() override { return this; }
  virtual ZrQP_RIF_Leaf* cast2ZrQP_RIF_Leaf() { return nullptr; }
  virtual ZrQP_RIF_SubRef* cast2ZrQP_RIF_SubRef() { return nullptr; }
  virtual ZrQP_RIF_Task* cast2ZrQP_RIF_Task() { return nullptr; }
  // The objects of the owner's class extent.
  uint32_t GetTotal() override;
  // The entries found.
  uint32_t GetCount() override { return found_; }
  virtual int Init() = 0;
  bool IsFinished() const { return (flags_ & kFinished) != 0; }
  uint32_t GetWarnings() const { return warnings_; }
  uint32_t GetDuplicates() const { return duplicates_; }

 protected:
  ZrQPResultFilter* Filter() const { return static_cast<ZrQPResultFilter*>(result_); }
  // Marks the iterator finished and prints its text at level 2 and above.
  void Finish(const std::string& who);
  void Trace(const std::string& text) const;
  // Progress step and service stop: -2000 when either says stop.
  int Step();
  // "Filter is %s" with "active", or the finished head.
  std::string Head(const std::string& className) const;

  ZrQProgress* progress_ = nullptr;
  ZrQListEntry sourceEntry_{nullptr, ZrRef()};  // the buffer of the source's entries
  uint32_t found_ = 0;
  uint32_t warnings_ = 0;
  uint32_t duplicates_ = 0;
  uint32_t flags_ = 0;
  uint16_t trace_ = 0;
  bool initialised_ = false;
};

class ZrQP_RIF_Leaf : public ZrQPResultIterFilter {
 public:
  explicit ZrQP_RIF_Leaf(ZrQPResultFilter* filter);
  ~ZrQP_RIF_Leaf() override;
  ZrQP_RIF_Leaf* cast2ZrQP_RIF_Leaf() override { return this; }
  int Init() override;
  ZrQListEntry* First(ZrQProgress* progress, ZrQListEntry* entry, int& error, unsigned short backwards) override;
  ZrQListEntry* Next(ZrQListEntry* entry, int& error) override;
  void Print(std::string& text, uint16_t level) override;
  const ZrQFilterStatistic* GetStatistic() const { return statistic_.get(); }

 private:
  ZrQListEntry* Seek(int mode, ZrQListEntry* entry, int& error);
  ZrQPNode* Node() const;
  std::unique_ptr<ZrFilterData> cursor_;  // the index range and its walks
  std::unique_ptr<ZrQFilterStatistic> statistic_;
  bool backwards_ = false;
};

class ZrQP_RIF_SubRef : public ZrQPResultIterFilter {
 public:
  explicit ZrQP_RIF_SubRef(ZrQPResultFilter* filter);
  ~ZrQP_RIF_SubRef() override;
  ZrQP_RIF_SubRef* cast2ZrQP_RIF_SubRef() override { return this; }
  int Init() override;
  ZrQListEntry* First(ZrQProgress* progress, ZrQListEntry* entry, int& error, unsigned short backwards) override;
  ZrQListEntry* Next(ZrQListEntry* entry, int& error) override;
  void Print(std::string& text, uint16_t level) override;
  uint32_t GetCompares() const { return compares_; }
  uint32_t GetSourceRefs() const { return sourceRefs_; }

 private:
  ZrQPNode* Node() const;
  // From the source entry `source` on: the first one with an entry in the
  // index that is in scope.
  ZrQListEntry* Search(ZrQListEntry* source, ZrQListEntry* entry, int& error);
  ZrQListEntry* Build(const ZrRef& found, ZrQListEntry* entry, bool duplicate);
  bool InScope(const ZrRef& ref) const;

  uint32_t compares_ = 0;
  uint32_t sourceRefs_ = 0;
  std::unique_ptr<ZrFilterSeekDoor> door_;
  std::vector<unsigned char> key_;  // the current source reference as key
  int16_t index_ = -1;
  uint16_t sortCount_ = 0;
  uint32_t refSize_ = 0;
  uint32_t maxKeyLength_ = 0;
  uint16_t taskClass_ = 0;
  ZrDerivedList* derived_ = nullptr;  // the host's, null for the task's class alone
  ZrQListEntry* current_ = nullptr;   // the source entry being looked up
};

class ZrQP_RIF_Task : public ZrQPResultIterFilter {
 public:
  explicit ZrQP_RIF_Task(ZrQPResultFilter* filter);
  ~ZrQP_RIF_Task() override;
  ZrQP_RIF_Task* cast2ZrQP_RIF_Task() override { return this; }
  int Init() override;
  ZrQListEntry* First(ZrQProgress* progress, ZrQListEntry* entry, int& error, unsigned short backwards) override;
  ZrQListEntry* Next(ZrQListEntry* entry, int& error) override;
  void Print(std::string& text, uint16_t level) override;
  uint32_t GetCompares() const { return compares_; }
  uint32_t GetSeen() const { return seen_; }
  bool Covers() const { return covers_; }

 private:
  ZrQPTask* Task() const;
  ZrQListEntry* Search(ZrQListEntry* source, ZrQListEntry* entry, int& error);

  uint32_t seen_ = 0;
  uint32_t compares_ = 0;
  bool covers_ = false;
  unsigned short matchFlags_ = 1;
  std::unique_ptr<ZrFilterSeekDoor> door_;
};

#endif
